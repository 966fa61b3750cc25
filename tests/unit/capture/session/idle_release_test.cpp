// When the idle release of a session's memory is still due: after every way the
// session's end is reset (once, or again by the page that showed it), until the next
// session starts. The resets are the real ones, on a bare application core.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../../app/app_fixture.h"
#include "capture/capture.h"
#include "capture/session/session.h"

namespace brenvik {
namespace {

class IdleRelease : public testing_app::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    ASSERT_TRUE(app->manage(std::make_shared<AppState>()));
  }
  AppState& st() { return get_app_state(*app); }
  // What a start does on the UI thread before it grabs; answers the session's id.
  std::uint64_t start() {
    EXPECT_FALSE(st().session_active.exchange(true));
    return st().session_counter.fetch_add(1) + 1;
  }
};

TEST_F(IdleRelease, StaysDueThroughRepeatedResetsUntilTheNextStart) {
  struct Case {
    const char* name;
    std::string steps;  // s: a start, r: a reset, f: a direct full-screen capture (active, then reset)
    bool due;           // for the session of the first start, after the steps
  } cases[] = {
      {"one reset", "sr", true},
      {"an in-place save: the save's reset, then the page's cancel", "srr", true},
      {"three resets", "srrr", true},
      {"still open", "s", false},
      {"a new session started", "srs", false},
      {"a new session started and ended", "srsr", false},
      {"a direct full-screen capture after the end", "srf", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    st().session_active.store(false);
    std::uint64_t first = 0;
    for (char step : c.steps) {
      if (step == 's') {
        std::uint64_t id = start();
        if (!first) first = id;
      } else if (step == 'r') {
        (void)reset_capture_session(*app);
      } else {
        ASSERT_FALSE(st().session_active.exchange(true));
        EXPECT_FALSE(capture_idle_since(st(), first));  // not while it grabs
        (void)reset_capture_session(*app);
      }
    }
    EXPECT_EQ(capture_idle_since(st(), first), c.due);
  }
}

TEST_F(IdleRelease, OnlyTheFirstResetOfASessionEndsIt) {
  start();
  EXPECT_TRUE(reset_capture_session(*app));
  EXPECT_FALSE(reset_capture_session(*app));
}

}  // namespace
}  // namespace brenvik
