/*
 * Runs a program with its standard output on a pipe, gathers what it prints until the pipe ends or
 * the deadline passes, then reaps it. The parent closes its own write end right after the spawn,
 * since otherwise the read loop would never see end of file. A timeout is still a result, carrying
 * the output read so far; errors come only from the pipe or the spawn.
 */
#include "base/child_output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/files.h"

extern char** environ;

namespace brenvik {

Result<ChildOutput> run_for_output(const std::string& program, const std::vector<std::string>& args,
                                   const ChildOptions& options) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error{system_error_text(errno)};
  UniqueFd reader(fds[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  if (options.discard_stderr) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  reset_child_signals(attr);
  std::vector<std::string> owned{program};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers reach into the strings of owned, which must not change before the spawn.
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  // posix_spawn returns the error number itself instead of setting errno.
  if (rc != 0) return Error{system_error_text(rc)};

  ChildOutput result;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    pollfd p{reader.get(), POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    // When poll runs out of time, the check at the top of the loop records the timeout.
    if (n <= 0) continue;
    char buf[4096];
    ssize_t got = ::read(reader.get(), buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // With max_bytes 10 and 8 bytes kept, room is 2. At 0 the reading goes on, so the child never
    // blocks on a full pipe.
    const std::size_t room = options.max_bytes - std::min(options.max_bytes, result.out.size());
    result.out.append(buf, std::min(room, static_cast<std::size_t>(got)));
  }
  if (result.timed_out) (void)::kill(pid, SIGKILL);
  while (::waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
  }
  return result;
}

}  // namespace brenvik
