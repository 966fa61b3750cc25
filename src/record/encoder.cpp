#include "record/encoder.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/diag.h"

extern char** environ;

namespace brenvik {

Encoder::Encoder(Encoder&& o) noexcept : pid_(o.pid_), stdin_fd_(o.stdin_fd_) {
  o.pid_ = -1;
  o.stdin_fd_ = -1;
}

Encoder& Encoder::operator=(Encoder&& o) noexcept {
  if (this != &o) {
    close_stdin();
    pid_ = o.pid_;
    stdin_fd_ = o.stdin_fd_;
    o.pid_ = -1;
    o.stdin_fd_ = -1;
  }
  return *this;
}

Encoder::~Encoder() { close_stdin(); }

void Encoder::close_stdin() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
}

namespace {

// posix_spawn's attributes and file actions, released on every path.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

Result<Encoder> spawn_encoder(const std::filesystem::path& program, const std::vector<std::string>& args,
                              bool inherit_output) {
  int pipe_fds[2];
  // Close-on-exec, so no other child of this process inherits the writing end and
  // keeps the encoder's input open.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return err(std::strerror(errno));

  SpawnSetup s;
  // The encoder must finish its file on SIGINT whatever this process blocks or ignores.
  sigset_t all, none;
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&s.attr, &all);
  posix_spawnattr_setsigmask(&s.attr, &none);
  posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawn_file_actions_adddup2(&s.actions, pipe_fds[0], STDIN_FILENO);
  if (!inherit_output) {
    posix_spawn_file_actions_addopen(&s.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&s.actions, STDOUT_FILENO, STDERR_FILENO);
  }

  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(program.string());
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, owned[0].c_str(), &s.actions, &s.attr, argv.data(), environ);
  ::close(pipe_fds[0]);
  if (rc != 0) {
    ::close(pipe_fds[1]);
    return err(std::strerror(rc));
  }
  return Encoder(pid, pipe_fds[1]);
}

void sleep_fully(std::chrono::steady_clock::duration d) {
  if (d <= d.zero()) return;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  timespec left{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

bool stop_encoder(Encoder& encoder, const StopTimings& timings) {
  const pid_t pid = encoder.pid();
  if (pid <= 0) return false;
  (void)::kill(pid, SIGINT);
  const auto deadline = std::chrono::steady_clock::now() + timings.deadline;
  while (true) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) {
      // Reaped (by us, or it is no child of ours any more): its pid may be reused,
      // so it must never be signalled again.
      encoder.forget_process();
      return false;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;  // cannot tell: treat it as stuck
    if (std::chrono::steady_clock::now() >= deadline) break;
    sleep_fully(timings.poll);
  }
  log_tagged("record", "encoder did not exit, killing it");
  (void)::kill(pid, SIGKILL);
  encoder.close_stdin();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  encoder.forget_process();
  return true;
}

}  // namespace brenvik
