/*
 * Runs small jobs on a runtime with one or two threads and checks how callers wait for results,
 * what is refused, and what shutdown does with queued work.
 */
#include "shell/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using brenvik::shell::AsyncRuntime;

TEST(AsyncRuntime, BlockOnAnswersTheWorksValueFromAnyThread) {
  AsyncRuntime rt(2);
  std::vector<std::thread> callers;
  std::atomic<int> sum{0};
  for (int i = 1; i <= 8; ++i) {
    callers.emplace_back([&, i] {
      auto r = rt.block_on([i] { return i * 10; });
      ASSERT_TRUE(r.ok());
      sum += *r;
    });
  }
  for (auto& t : callers) t.join();
  // 10 x (1 + 2 + ... + 8) = 360, so each caller got its own result.
  EXPECT_EQ(sum.load(), 360);
  auto v = rt.block_on([] {});
  EXPECT_TRUE(v.ok());
}

// With a single thread, the inner call would wait for the very thread it occupies.
TEST(AsyncRuntime, RefusesToBlockFromItsOwnThreadInsteadOfDeadlocking) {
  AsyncRuntime rt(1);
  auto outer = rt.block_on([&rt] {
    auto inner = rt.block_on([] { return 1; });
    return inner.ok() ? std::string("ran") : inner.error();
  });
  ASSERT_TRUE(outer.ok());
  EXPECT_EQ(*outer, "cannot block on the async runtime from one of its own threads");
}

TEST(AsyncRuntime, ShutdownFinishesQueuedWorkThenRefusesMore) {
  AsyncRuntime rt(1);
  std::atomic<int> done{0};
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(rt.spawn([&] { ++done; }));
  rt.shutdown();
  // Holds right after shutdown() returns, so it waits for the queue to empty.
  EXPECT_EQ(done.load(), 50);
  EXPECT_FALSE(rt.spawn([] {}));
  auto r = rt.block_on([] { return 1; });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "the async runtime has shut down");
}
