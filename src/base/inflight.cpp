/*
 * Keeps a process-wide table of running work so that quitting can wait for it. begin adds an entry
 * and returns an Operation that owns its id; ending or dropping the Operation erases the entry and
 * wakes the waiters in wait_until_idle. The quit handler is stored in the same table under the
 * same mutex.
 */
#include "base/inflight.h"

#include <condition_variable>
#include <map>
#include <mutex>

namespace brenvik::inflight {

namespace {

struct Registry {
  std::mutex mu;
  std::condition_variable changed;
  // Starts at 1 because id 0 marks an Operation that holds nothing.
  unsigned long next_id = 1;
  std::map<unsigned long, Unfinished> running;  // ordered by id: oldest first
  QuitHandler quit;
};

Registry& registry() {
  // Never destroyed: detached threads may end their operations during exit.
  static Registry* r = new Registry;
  return *r;
}

bool is_kind(const Unfinished& u, Kind kind) { return u.message.empty() == (kind == Kind::Quiet); }

}  // namespace

Operation& Operation::operator=(Operation&& other) noexcept {
  if (this != &other) {
    // Ends the work held so far, whose entry would otherwise stay in the table for good.
    end();
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

void Operation::end() noexcept {
  if (!id_) return;
  Registry& r = registry();
  {
    std::lock_guard lock(r.mu);
    r.running.erase(id_);
  }
  id_ = 0;
  r.changed.notify_all();
}

Operation begin(std::string tag, std::string message) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  unsigned long id = r.next_id++;
  r.running.emplace(id, Unfinished{std::move(tag), std::move(message)});
  return Operation(id);
}

std::vector<Unfinished> wait_until_idle(std::chrono::steady_clock::time_point deadline, Kind kind) {
  Registry& r = registry();
  std::unique_lock lock(r.mu);
  auto busy = [&] {
    for (const auto& [_, u] : r.running)
      if (is_kind(u, kind)) return true;
    return false;
  };
  r.changed.wait_until(lock, deadline, [&] { return !busy(); });
  std::vector<Unfinished> left;
  for (const auto& [_, u] : r.running)
    if (!u.message.empty()) left.push_back(u);
  return left;
}

std::size_t running() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  return r.running.size();
}

void set_quit_handler(QuitHandler handler) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.quit = std::move(handler);
}

bool request_quit(bool restart) {
  QuitHandler quit;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    // Copied so that the handler runs without the lock; it waits for the operations, and
    // wait_until_idle takes this same mutex.
    quit = r.quit;
  }
  if (!quit) return false;
  quit(restart);
  return true;
}

}  // namespace brenvik::inflight
