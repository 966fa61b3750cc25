/*
 * Pins down the rule that an application holds at most one state object per C++ type. The first
 * test registers through a live handle and looks up by type, the second goes through the builder.
 * Lookups compare addresses, so a registry that handed out a copy would fail even with equal
 * contents.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "shell/app.h"
#include "shell/core.h"

using namespace brenvik::shell;

namespace {
struct RecordState {
  int n = 0;
};
struct UpdateState {
  std::string phase = "idle";
};
}  // namespace

TEST(ManagedStates, RegisteredOnceAndLookedUpByType) {
  AppHandle app(std::make_shared<detail::Core>());
  EXPECT_EQ(app.try_state<RecordState>(), nullptr);
  auto record = std::make_shared<RecordState>();
  ASSERT_TRUE(app.manage(record).ok());
  ASSERT_TRUE(app.manage(std::make_shared<UpdateState>()).ok());
  EXPECT_EQ(&app.state<RecordState>(), record.get());
  EXPECT_EQ(app.state<UpdateState>().phase, "idle");

  // A second registration is an error and leaves the first in place.
  auto again = app.manage(std::make_shared<RecordState>());
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.error().find("already managed"), std::string::npos);
  EXPECT_EQ(&app.state<RecordState>(), record.get());

  // Copies of the handle see the same registry.
  AppHandle copy = app;
  EXPECT_EQ(copy.try_state<RecordState>(), record.get());
}

TEST(ManagedStates, BuilderRefusesATypeRegisteredTwice) {
  Builder b;
  // The chained calls give no place to report the duplicate, so the error comes out of build().
  b.application_id("dev.brenvik.Test").manage(std::make_shared<RecordState>()).manage(std::make_shared<RecordState>());
  char arg0[] = "test";
  // Like main's, the array ends in a null pointer that argc leaves out.
  char* argv[] = {arg0, nullptr};
  auto app = b.build(1, argv);
  ASSERT_FALSE(app.ok());
  EXPECT_NE(app.error().find("already managed"), std::string::npos);
}
