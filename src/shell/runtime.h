#pragma once
// The async runtime: a small fixed pool of worker threads on which async
// commands run, and on which an ordinary thread can block until one piece of
// work has ended.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/result.h"

namespace brenvik::shell {

class AsyncRuntime {
 public:
  explicit AsyncRuntime(std::size_t threads = 2);
  ~AsyncRuntime();  // finishes queued work, then joins
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  // Queues `task`; false once the runtime is shutting down (the task is dropped).
  bool spawn(std::function<void()> task);

  // Runs `work` on the pool and blocks the calling thread until it has ended,
  // answering its value. Refused from a thread of this runtime (it could wait
  // for itself): "cannot block on the async runtime from one of its own threads".
  template <class F>
  auto block_on(F work) -> Result<std::invoke_result_t<F>>;

  // True on one of this runtime's worker threads.
  bool on_worker_thread() const;

  // Stops taking work, lets queued work finish and joins the workers.
  void shutdown();

 private:
  void worker();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

template <class F>
auto AsyncRuntime::block_on(F work) -> Result<std::invoke_result_t<F>> {
  using T = std::invoke_result_t<F>;
  if (on_worker_thread()) {
    return err("cannot block on the async runtime from one of its own threads");
  }
  auto task = std::make_shared<std::packaged_task<T()>>(std::move(work));
  auto fut = task->get_future();
  if (!spawn([task] { (*task)(); })) return err("the async runtime has shut down");
  if constexpr (std::is_void_v<T>) {
    fut.get();
    return ok();
  } else {
    return Result<T>(fut.get());
  }
}

}  // namespace brenvik::shell
