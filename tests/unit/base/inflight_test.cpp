// The work quitting waits for: what is left when the wait ends, and what is only waited for.
#include <gtest/gtest.h>

#include <thread>

#include "base/inflight.h"
#include "deadline.h"

using namespace brenvik;
using Clock = std::chrono::steady_clock;

TEST(Inflight, TheWaitEndsWhenTheWorkEndsOrNamesWhatIsLeft) {
  EXPECT_TRUE(inflight::wait_until_idle(Clock::now(), inflight::Kind::Reported).empty());
  auto save = inflight::begin("capture", "the screenshot could not be saved");
  auto copy = inflight::begin("capture", "the screenshot could not be copied");
  auto note = inflight::begin();  // quiet
  EXPECT_EQ(inflight::running(), 3u);
  auto left = inflight::wait_until_idle(Clock::now() + std::chrono::milliseconds(20), inflight::Kind::Reported);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].message, "the screenshot could not be saved");  // oldest first
  EXPECT_EQ(left[1].tag, "capture");

  // Work that ends on another thread ends the wait well before its deadline, though
  // the quiet one still runs: the quit does not wait for it.
  std::thread worker([save = std::move(save), copy = std::move(copy)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    save.end();
    copy = inflight::Operation();  // moved over: ends too
  });
  const auto deadline = Clock::now() + test::scaled(std::chrono::seconds(10));
  EXPECT_TRUE(inflight::wait_until_idle(deadline, inflight::Kind::Reported).empty());
  EXPECT_LT(Clock::now(), deadline) << "the wait for reported work waited for the quiet work as well";
  worker.join();
  // The quiet one still runs and is waited for on its own, never named.
  EXPECT_EQ(inflight::running(), 1u);
  EXPECT_TRUE(inflight::wait_until_idle(Clock::now() + std::chrono::milliseconds(10), inflight::Kind::Quiet).empty());
  note.end();
  note.end();
  EXPECT_EQ(inflight::running(), 0u);
}

TEST(Inflight, QuitRequestsGoToTheHandler) {
  EXPECT_FALSE(inflight::request_quit(true));
  std::vector<bool> asked;
  inflight::set_quit_handler([&](bool restart) { asked.push_back(restart); });
  EXPECT_TRUE(inflight::request_quit(true));
  EXPECT_TRUE(inflight::request_quit(false));
  inflight::set_quit_handler({});
  EXPECT_EQ(asked, (std::vector<bool>{true, false}));
}
