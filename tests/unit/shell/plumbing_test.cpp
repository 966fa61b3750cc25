#include <gtest/gtest.h>

#include <glib.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "../deadline.h"
#include "shell/bridge.h"
#include "shell/signals.h"
#include "shell/single_instance.h"

using namespace brenvik::shell;

TEST(SingleInstance, ObjectPathFromApplicationId) {
  struct Case {
    const char* id;
    const char* path;
  } cases[] = {
      {"dev.brenvik.Brenvik", "/dev/brenvik/Brenvik"},
      {"dev.brenvik.Shell-Fixture", "/dev/brenvik/Shell_Fixture"},
      {"a.b_c.D9", "/a/b_c/D9"},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::object_path_for(c.id), c.path) << c.id;
}

// A fatal error's handler runs before the loop's next turn: it must already know
// the program was asked to end (a signal to the process group ends the engine's
// helpers too), and the loop must still run the quit.
TEST(QuitSignals, KnownAtOnceAndStillRunOnTheLoop) {
  static std::atomic<int> ran{0};
  route_quit_signals([] { ++ran; });
  EXPECT_FALSE(quit_signal_received());
  ASSERT_EQ(raise(SIGTERM), 0);
  EXPECT_TRUE(quit_signal_received());
  EXPECT_EQ(ran.load(), 0);
  EXPECT_TRUE(brenvik::test::wait_for_state([] {
    g_main_context_iteration(nullptr, FALSE);
    return ran.load() == 1;
  }));
}

TEST(SharedBuffer, HoldsItsBytesInASizedMemfd) {
  const char text[] = "frame bytes";
  auto b = SharedBuffer::copy_of(reinterpret_cast<const std::uint8_t*>(text), sizeof text);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->size(), sizeof text);
  EXPECT_EQ(std::memcmp(b->data(), text, sizeof text), 0);
  struct stat st {};
  ASSERT_EQ(fstat(b->fd(), &st), 0);
  EXPECT_EQ(static_cast<std::size_t>(st.st_size), sizeof text);
  // Copies share one mapping: a write through one is seen through the other.
  SharedBuffer copy = *b;
  copy.data()[0] = 'F';
  EXPECT_EQ(b->data()[0], 'F');

  auto empty = SharedBuffer::create(0);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->size(), 0u);
}

TEST(Request, HeadersAndBodies) {
  Request r{"save_png", Bytes{1, 2, 3}, {{"x-path", "%2Ftmp%2Fa.png"}}, "editor", nullptr, {}};
  EXPECT_TRUE(r.is_raw());
  EXPECT_EQ(r.bytes().size(), 3u);
  EXPECT_TRUE(r.json().is_null());
  EXPECT_EQ(r.header("x-path").value_or(""), "%2Ftmp%2Fa.png");
  EXPECT_FALSE(r.header("x-other").has_value());
  EXPECT_EQ(command_not_found("Get_Settings"), "Command Get_Settings not found");
}
