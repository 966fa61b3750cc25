#pragma once
// The encoder child process: started from an argument vector (never a shell), with
// a standard-input pipe kept open and unwritten for its whole life, watched by a
// thread of its own from start to end, and stopped with SIGINT, a bounded wait and
// SIGKILL as the last resort.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace brenvik {

// How the child ended: its exit code, or the signal that ended it.
struct EncoderExit {
  bool signalled = false;
  int code = 0;  // the exit code, or the signal number when `signalled`
};

// Told once, on the watching thread, when the child has ended and been reaped
// (whether it ended on its own or was stopped).
using EncoderExitHook = std::function<void(const EncoderExit&)>;

namespace detail {
struct EncoderProcess;
}

// A look at an encoder that does not own it: it may be kept while the Encoder
// itself moves on (into a recording, then out to be finished).
class EncoderWatch {
 public:
  // The wall-clock stamp (µs since the Unix epoch) of the first frame grabbed, as
  // ffmpeg's "-debug_ts" line of its packet gives it; 0 until then.
  std::uint64_t first_grab_us() const;
  // Waits until the first frame is known (its stamp, or a "frame=" report) or the
  // process ends, at most until `deadline`; answers whether a frame came.
  bool wait_first_frame(std::chrono::steady_clock::time_point deadline) const;

 private:
  friend class Encoder;
  std::shared_ptr<detail::EncoderProcess> p_;
};

class Encoder {
 public:
  Encoder() = default;
  explicit Encoder(std::shared_ptr<detail::EncoderProcess> p);
  Encoder(Encoder&& o) noexcept = default;
  Encoder& operator=(Encoder&& o) noexcept;
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;
  // Closes the pipe; the process is neither signalled nor waited for.
  ~Encoder();

  // -1 once the process has been reaped, and for an empty handle.
  pid_t pid() const;
  // The identity of the process this handle watches (stays after the reap); 0 when empty.
  std::uintptr_t id() const;
  void close_stdin();
  // Sends `sig` unless the process has been reaped (its pid may be reused then).
  void signal(int sig) const;
  // Whether the process has ended and been reaped.
  bool ended() const;
  // Waits until the process has ended, at most until `deadline`; answers ended().
  bool wait_ended(std::chrono::steady_clock::time_point deadline) const;
  void wait_ended() const;
  // The last errors the child wrote to its standard error (ffmpeg's level tags
  // tell them from its warnings and chatter; untagged lines count), oldest first.
  std::vector<std::string> notable_lines() const;
  EncoderWatch watch() const;
  // The grab stamp (µs since the Unix epoch) of the newest frame the encoder has
  // taken from the grab's queue, as its "-debug_ts" lines give it; 0 until then.
  std::uint64_t last_grab_us() const;
  // Waits until the encoder has taken from the grab's queue a frame grabbed at or
  // after `unix_us` (µs since the Unix epoch, as its "-debug_ts" lines stamp them),
  // at most until `deadline`. Answers at once, true, when the process has ended or
  // no stamp has come (nothing queued is known of); else whether that frame came.
  bool wait_grab_taken(std::uint64_t unix_us, std::chrono::steady_clock::time_point deadline) const;
  // The value of the last "frame=N" line the child wrote to its standard output.
  std::uint64_t frames() const;
  // Waits until frames() reaches `n` or the process ends, at most until `deadline`.
  bool wait_frames(std::uint64_t n, std::chrono::steady_clock::time_point deadline) const;

 private:
  std::shared_ptr<detail::EncoderProcess> p_;
};

// Starts `program` with `args` from a thread that lives as long as the child, so
// the child (which gets SIGINT when that thread, its parent, dies) outlives no
// process of ours: however this process ends, the encoder is told to finish its
// file. The child gets default signal dispositions and an empty signal mask, a
// process group of its own (a terminal's Ctrl-C reaches this process, which stops
// it), the environment and working folder of this process, a pipe on standard
// input, and pipes on standard output and error that the watching thread reads
// (its warnings and errors are also copied to ours when `forward_errors`). Fails with the
// system's error text (exec failures included).
Result<Encoder> spawn_encoder(const std::filesystem::path& program, const std::vector<std::string>& args,
                              bool forward_errors, EncoderExitHook on_exit = {});

struct StopTimings {
  std::chrono::steady_clock::duration deadline = std::chrono::seconds(20);
  std::chrono::steady_clock::duration poll = std::chrono::milliseconds(50);
};

// SIGINT, then waits, looking every `poll`, until the deadline; past it writes
// "[record] encoder did not exit, killing it", sends SIGKILL, closes standard input
// and waits without a deadline. Answers whether it had to kill. The process has
// been reaped when this returns.
bool stop_encoder(Encoder& encoder, const StopTimings& timings = {});

// Sleeps the whole duration, resuming after signal interruptions.
void sleep_fully(std::chrono::steady_clock::duration d);

}  // namespace brenvik
