// The async runtime's worker pool.
#include "shell/runtime.h"

namespace brenvik::shell {
namespace {
// Workers take tasks in order from one queue and run them until shutdown sets the stop flag and
// the queue has run dry. Since spawn checks that flag under the same mutex, no task can slip in
// after the last worker has seen an empty queue. The thread-local pointer records which pool a
// thread works for, so two runtimes can tell their threads apart.
thread_local const AsyncRuntime* current_runtime = nullptr;
}

AsyncRuntime::AsyncRuntime(std::size_t threads) {
  if (threads == 0) threads = 1;
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { worker(); });
}

AsyncRuntime::~AsyncRuntime() { shutdown(); }

bool AsyncRuntime::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
  return true;
}

bool AsyncRuntime::on_worker_thread() const { return current_runtime == this; }

void AsyncRuntime::worker() {
  current_runtime = this;
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs without the lock, so a task may call spawn itself.
    task();
  }
}

void AsyncRuntime::shutdown() {
  {
    std::lock_guard lock(mu_);
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) {
    if (t.joinable()) {
      if (t.get_id() == std::this_thread::get_id()) t.detach(); else t.join();
    }
  }
  threads_.clear();
}

}  // namespace brenvik::shell
