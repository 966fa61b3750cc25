#pragma once
// Work that quitting waits for: captures, encodes, saves, copies, installs and the end
// of a recording, which would lose the user's data if the process ended under them.
// Each holds an Operation for as long as it runs; the quit sequence waits, up to its
// bound, until none is left, and reports those still running by their message.
//
// Quiet operations (no message) are waited for but never reported: a desktop
// notification on its way, for instance.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace brenvik::inflight {

struct Unfinished {
  std::string tag;      // the diagnostics tag, "capture"
  std::string message;  // "the screenshot could not be saved: …"
};

// Held while the work runs; ends it when dropped. Movable, so a thread can own it.
class Operation {
 public:
  Operation() = default;
  Operation(Operation&& other) noexcept : id_(other.id_) { other.id_ = 0; }
  Operation& operator=(Operation&& other) noexcept;
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;
  ~Operation() { end(); }

  // Ends the operation now (idempotent).
  void end() noexcept;
  explicit operator bool() const { return id_ != 0; }

 private:
  friend Operation begin(std::string tag, std::string message);
  explicit Operation(unsigned long id) : id_(id) {}
  unsigned long id_ = 0;
};

// Starts an operation. `message` is what the user is told when the program quits
// before it ends; empty for a quiet one.
Operation begin(std::string tag = {}, std::string message = {});

// Waits until no operation of that kind runs, or until the deadline passes; answers
// the reported operations still running, oldest first.
enum class Kind { Reported, Quiet };
std::vector<Unfinished> wait_until_idle(std::chrono::steady_clock::time_point deadline, Kind kind);

// How many operations run now (quiet ones included).
std::size_t running();

// The program's orderly quit, installed by start-up: it waits for the operations and
// then ends the process, or starts the program again when `restart` is set. Work
// that wants the program to end (the update after installing) asks here, from any
// thread. Without a handler nothing happens and false is answered.
using QuitHandler = std::function<void(bool restart)>;
void set_quit_handler(QuitHandler handler);
bool request_quit(bool restart);

}  // namespace brenvik::inflight
