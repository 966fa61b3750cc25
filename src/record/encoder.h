#pragma once
// The encoder child process: started from an argument vector (never a shell), with
// a standard-input pipe kept open and unwritten for its whole life, and stopped with
// SIGINT, a bounded wait and SIGKILL as the last resort.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace brenvik {

class Encoder {
 public:
  Encoder() = default;
  Encoder(pid_t pid, int stdin_fd) : pid_(pid), stdin_fd_(stdin_fd) {}
  Encoder(Encoder&& o) noexcept;
  Encoder& operator=(Encoder&& o) noexcept;
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;
  // Closes the pipe; the process is neither signalled nor waited for.
  ~Encoder();

  pid_t pid() const { return pid_; }
  void close_stdin();
  // After the process was reaped: nothing may signal its pid again.
  void forget_process() { pid_ = -1; }

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
};

// Starts `program` with `args`. The child gets default signal dispositions and an
// empty signal mask, the environment and working folder of this process, a pipe on
// standard input, and /dev/null on standard output and error unless
// `inherit_output`. Fails with the system's error text (exec failures included).
Result<Encoder> spawn_encoder(const std::filesystem::path& program, const std::vector<std::string>& args,
                              bool inherit_output);

struct StopTimings {
  std::chrono::steady_clock::duration deadline = std::chrono::seconds(20);
  std::chrono::steady_clock::duration poll = std::chrono::milliseconds(50);
};

// SIGINT, then asks without blocking right away and every `poll` until the
// deadline; past it (or when asking fails) writes "[record] encoder did not exit,
// killing it", sends SIGKILL, closes standard input and waits without a deadline.
// Answers whether it had to kill. The process has been reaped when this returns.
bool stop_encoder(Encoder& encoder, const StopTimings& timings = {});

// Sleeps the whole duration, resuming after signal interruptions.
void sleep_fully(std::chrono::steady_clock::duration d);

}  // namespace brenvik
