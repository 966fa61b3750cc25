#pragma once
// Short child programs whose answer is read back: a version question, a self-check.
#include <spawn.h>
#include <signal.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "base/result.h"

namespace brenvik {

// A child starts with an empty signal mask and default dispositions, whatever
// this process blocks or ignores (its threads block signals for their own use).
inline void reset_child_signals(posix_spawnattr_t& attr) {
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

struct ChildOutput {
  std::string out;         // its standard output, at most the asked bytes
  bool timed_out = false;  // it had not closed its output by the deadline and was killed
  int status = 0;          // waitpid's status once it ended
};

struct ChildOptions {
  std::chrono::milliseconds timeout{15000};
  std::size_t max_bytes = 1u << 20;  // kept of its output; the rest is read and dropped
  bool discard_stderr = true;        // else it writes to ours
};

// Runs `program args...` (argv[0] is the program) with standard input from
// /dev/null and reads its output against one deadline. Fails only when it cannot
// be started, with the system's text.
Result<ChildOutput> run_for_output(const std::string& program, const std::vector<std::string>& args,
                                   const ChildOptions& options = {});

}  // namespace brenvik
