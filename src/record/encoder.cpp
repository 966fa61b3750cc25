#include "record/encoder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "base/diag.h"
#include "base/unique_fd.h"
#include "record/ffmpeg.h"

extern char** environ;

namespace brenvik {

namespace detail {

struct EncoderProcess {
  std::mutex mu;
  std::condition_variable cv;
  pid_t pid = -1;
  bool ended = false;  // reaped: `pid` must never be signalled again
  EncoderExit exit;
  std::string err_line;   // a standard-error line not yet complete
  std::deque<std::string> notable;  // the last warnings and errors
  std::uint64_t first_grab_us = 0;
  std::uint64_t last_grab_us = 0;  // the newest frame taken from the grab's queue
  std::string out_line;   // a standard-output line not yet complete
  std::uint64_t frames = 0;
  UniqueFd stdin_fd;
  EncoderExitHook on_exit;
};

}  // namespace detail

using detail::EncoderProcess;

namespace {

constexpr std::size_t kLineMax = 4096;
constexpr std::size_t kNotableKept = 32;

struct Pipe {
  UniqueFd r, w;
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    r.reset(fds[0]);
    w.reset(fds[1]);
    return true;
  }
};

void default_signals() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) {
    if (s != SIGKILL && s != SIGSTOP) (void)::sigaction(s, &dfl, nullptr);
  }
}

void report_errno(int fd) {
  int e = errno;
  (void)!::write(fd, &e, sizeof e);
}

// The forked child of a thread of ours, up to the exec: only async-signal-safe calls.
//
// The kernel sends a death signal each time the child is handed on to another
// thread of a dying process, and ffmpeg abandons its file at a second SIGINT. So
// the child is a keeper that forwards one SIGINT (from its own death signal or a
// stop) to the encoder, which it starts and waits for, and then ends as the
// encoder ended. The encoder dies with the keeper (SIGKILL at the deadline).
[[noreturn]] void run_keeper(const char* program, char* const* argv, pid_t parent, const Pipe& in,
                             const Pipe& out, const Pipe& err, int report_fd) {
  sigset_t all, none, waited;
  sigfillset(&all);
  sigemptyset(&none);
  (void)::sigprocmask(SIG_SETMASK, &all, nullptr);
  default_signals();
  (void)::setpgid(0, 0);
  if (::prctl(PR_SET_PDEATHSIG, SIGINT) != 0 || ::getppid() != parent) ::_exit(127);
  if (::dup2(in.r.get(), STDIN_FILENO) < 0 || ::dup2(out.w.get(), STDOUT_FILENO) < 0 ||
      ::dup2(err.w.get(), STDERR_FILENO) < 0 ||
      ::dup2(report_fd, 3) < 0) {
    report_errno(report_fd);
    ::_exit(127);
  }
  report_fd = 3;
  (void)::fcntl(report_fd, F_SETFD, FD_CLOEXEC);
  // Nothing of this process may stay open in the keeper: not the other end of the
  // encoder's input (its end of file), nor the display or bus connections, which
  // would outlive this process.
  if (::syscall(SYS_close_range, 4u, ~0u, 0u) != 0) {
    for (int fd = 4; fd < 65536; ++fd) ::close(fd);
  }
  const pid_t keeper = ::getpid();
  const pid_t encoder = ::fork();
  if (encoder < 0) {
    report_errno(report_fd);
    ::_exit(127);
  }
  if (encoder == 0) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != keeper) ::_exit(127);
    (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program, argv, environ);
    report_errno(report_fd);
    ::_exit(127);
  }
  ::close(report_fd);  // the exec closes the encoder's copy: end of file means it runs
  sigemptyset(&waited);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&waited, s);
  bool forwarded = false;
  while (true) {
    int got = ::sigwaitinfo(&waited, nullptr);
    if (got == SIGCHLD) {
      int status = 0;
      pid_t r = ::waitpid(encoder, &status, WNOHANG);
      if (r != encoder) continue;
      if (!WIFSIGNALED(status)) ::_exit(WEXITSTATUS(status));
      const int sig = WTERMSIG(status);
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, sig);
      (void)::kill(keeper, sig);
      (void)::sigprocmask(SIG_UNBLOCK, &one, nullptr);
      ::_exit(128 + sig);
    }
    if (got > 0 && !forwarded) {
      forwarded = true;
      (void)::kill(encoder, SIGINT);
    }
  }
}

// Feeds what the child wrote: standard error line by line (its warnings and
// errors kept, and copied to ours when forwarding; the first and the newest
// grab's stamps noted), "frame=N" lines of standard output into the frame count.
void take_output(EncoderProcess& p, bool is_err, const char* buf, std::size_t n, bool forward) {
  std::lock_guard lock(p.mu);
  std::string& pending = is_err ? p.err_line : p.out_line;
  bool advanced = false;
  pending.append(buf, n);
  std::size_t nl;
  while ((nl = pending.find_first_of("\r\n")) != std::string::npos) {
    std::string line = pending.substr(0, nl);
    pending.erase(0, nl + 1);
    if (line.empty()) continue;
    if (is_err) {
      FfmpegLine l = classify_ffmpeg_line(line);
      if (l.grab_stamp_us) {
        if (!p.first_grab_us) p.first_grab_us = l.grab_stamp_us;
        p.last_grab_us = std::max(p.last_grab_us, l.grab_stamp_us);
        advanced = true;
      }
      if (l.kind == FfmpegLine::Kind::Chatter || l.text.empty()) continue;
      if (forward) (void)!::write(STDERR_FILENO, (l.text + "\n").data(), l.text.size() + 1);
      if (l.kind != FfmpegLine::Kind::Error) continue;
      p.notable.push_back(std::move(l.text));
      if (p.notable.size() > kNotableKept) p.notable.pop_front();
    } else if (line.rfind("frame=", 0) == 0) {
      p.frames = std::strtoull(line.c_str() + 6, nullptr, 10);
      advanced = true;
    }
  }
  if (pending.size() > kLineMax) pending.clear();
  if (advanced) p.cv.notify_all();
}

// Reads what is there; answers false at end of file or on an error.
bool drain(EncoderProcess& p, int fd, bool is_err, bool forward) {
  char buf[4096];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      take_output(p, is_err, buf, static_cast<std::size_t>(n), forward);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

bool has_exited(pid_t pid) {
  siginfo_t info{};
  // Without reaping: until the reap below, the pid cannot be reused.
  return ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// The body of the watching thread once the child runs: reads its output until it
// has exited, then reaps it under the lock, so a signal is only ever sent to it
// while it exists.
void watch(const std::shared_ptr<EncoderProcess>& p, int out_fd, int err_fd, bool forward) {
  const pid_t pid = p->pid;
  const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  for (int fd : {out_fd, err_fd}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  bool out_open = true, err_open = true;
  while (true) {
    pollfd fds[3];
    nfds_t n = 0;
    int out_i = -1, err_i = -1;
    if (out_open) fds[out_i = static_cast<int>(n++)] = {out_fd, POLLIN, 0};
    if (err_open) fds[err_i = static_cast<int>(n++)] = {err_fd, POLLIN, 0};
    if (pidfd) fds[n++] = {pidfd.get(), POLLIN, 0};
    // Without a pidfd (old kernels), or once the pipes are closed, look every 100 ms.
    int rc = ::poll(fds, n, pidfd ? -1 : 100);
    if (rc < 0 && errno != EINTR) break;
    if (out_i >= 0 && fds[out_i].revents) out_open = drain(*p, out_fd, false, forward);
    if (err_i >= 0 && fds[err_i].revents) err_open = drain(*p, err_fd, true, forward);
    if (has_exited(pid)) break;
  }
  // A descendant may hold the pipes open: take only what is there.
  if (out_open) drain(*p, out_fd, false, forward);
  if (err_open) drain(*p, err_fd, true, forward);
  take_output(*p, true, "\n", 1, forward);  // a last line without its line feed

  EncoderExitHook hook;
  EncoderExit exit;
  {
    std::lock_guard lock(p->mu);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    p->exit = WIFSIGNALED(status) ? EncoderExit{true, WTERMSIG(status)} : EncoderExit{false, WEXITSTATUS(status)};
    exit = p->exit;
    p->ended = true;
    hook = std::move(p->on_exit);
  }
  p->cv.notify_all();
  if (hook) hook(exit);
}

}  // namespace

Encoder::Encoder(std::shared_ptr<EncoderProcess> p) : p_(std::move(p)) {}

Encoder& Encoder::operator=(Encoder&& o) noexcept {
  if (this != &o) {
    close_stdin();
    p_ = std::move(o.p_);
  }
  return *this;
}

Encoder::~Encoder() { close_stdin(); }

pid_t Encoder::pid() const {
  if (!p_) return -1;
  std::lock_guard lock(p_->mu);
  return p_->ended ? -1 : p_->pid;
}

std::uintptr_t Encoder::id() const { return reinterpret_cast<std::uintptr_t>(p_.get()); }

void Encoder::close_stdin() {
  if (!p_) return;
  std::lock_guard lock(p_->mu);
  p_->stdin_fd.reset();
}

void Encoder::signal(int sig) const {
  if (!p_) return;
  std::lock_guard lock(p_->mu);
  if (!p_->ended && p_->pid > 0) (void)::kill(p_->pid, sig);
}

bool Encoder::ended() const {
  if (!p_) return true;
  std::lock_guard lock(p_->mu);
  return p_->ended;
}

bool Encoder::wait_ended(std::chrono::steady_clock::time_point deadline) const {
  if (!p_) return true;
  std::unique_lock lock(p_->mu);
  return p_->cv.wait_until(lock, deadline, [&] { return p_->ended; });
}

void Encoder::wait_ended() const {
  if (!p_) return;
  std::unique_lock lock(p_->mu);
  p_->cv.wait(lock, [&] { return p_->ended; });
}

std::vector<std::string> Encoder::notable_lines() const {
  if (!p_) return {};
  std::lock_guard lock(p_->mu);
  return {p_->notable.begin(), p_->notable.end()};
}

EncoderWatch Encoder::watch() const {
  EncoderWatch w;
  w.p_ = p_;
  return w;
}

std::uint64_t EncoderWatch::first_grab_us() const {
  if (!p_) return 0;
  std::lock_guard lock(p_->mu);
  return p_->first_grab_us;
}

bool EncoderWatch::wait_first_frame(std::chrono::steady_clock::time_point deadline) const {
  if (!p_) return false;
  std::unique_lock lock(p_->mu);
  p_->cv.wait_until(lock, deadline, [&] { return p_->ended || p_->first_grab_us || p_->frames > 0; });
  return p_->first_grab_us || p_->frames > 0;
}

std::uint64_t Encoder::last_grab_us() const {
  if (!p_) return 0;
  std::lock_guard lock(p_->mu);
  return p_->last_grab_us;
}

bool Encoder::wait_grab_taken(std::uint64_t unix_us, std::chrono::steady_clock::time_point deadline) const {
  if (!p_) return true;
  std::unique_lock lock(p_->mu);
  auto done = [&] { return p_->ended || !p_->first_grab_us || p_->last_grab_us >= unix_us; };
  p_->cv.wait_until(lock, deadline, done);
  return done();
}

std::uint64_t Encoder::frames() const {
  if (!p_) return 0;
  std::lock_guard lock(p_->mu);
  return p_->frames;
}

bool Encoder::wait_frames(std::uint64_t n, std::chrono::steady_clock::time_point deadline) const {
  if (!p_) return false;
  std::unique_lock lock(p_->mu);
  p_->cv.wait_until(lock, deadline, [&] { return p_->ended || p_->frames >= n; });
  return p_->frames >= n;
}

Result<Encoder> spawn_encoder(const std::filesystem::path& program, const std::vector<std::string>& args,
                              bool forward_errors, EncoderExitHook on_exit) {
  auto p = std::make_shared<EncoderProcess>();
  p->on_exit = std::move(on_exit);
  auto started = std::make_shared<std::promise<Result<void>>>();
  std::future<Result<void>> outcome = started->get_future();

  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(program.string());
  owned.insert(owned.end(), args.begin(), args.end());

  try {
    std::thread([p, started, owned = std::move(owned), forward_errors]() mutable {
      Pipe in, out, errp, report;
      if (!in.open() || !out.open() || !errp.open() || !report.open()) {
        started->set_value(err(system_error_text(errno)));
        return;
      }
      std::vector<char*> argv;
      for (auto& a : owned) argv.push_back(a.data());
      argv.push_back(nullptr);
      const pid_t parent = ::getpid();
      // This thread forks and outlives the child: the child's death signal follows
      // the thread that made it, not the process.
      pid_t pid = ::fork();
      if (pid < 0) {
        started->set_value(err(system_error_text(errno)));
        return;
      }
      if (pid == 0) run_keeper(argv[0], argv.data(), parent, in, out, errp, report.w.get());
      report.w.reset();
      in.r.reset();
      out.w.reset();
      errp.w.reset();
      int child_errno = 0;
      ssize_t got;
      while ((got = ::read(report.r.get(), &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
      }
      {
        std::lock_guard lock(p->mu);
        p->pid = pid;
        if (got <= 0) {
          p->stdin_fd = std::move(in.w);
        }
      }
      if (got > 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        {
          std::lock_guard lock(p->mu);
          p->ended = true;
          p->on_exit = nullptr;
        }
        started->set_value(err(system_error_text(child_errno)));
        return;
      }
      started->set_value(ok());
      watch(p, out.r.get(), errp.r.get(), forward_errors);
    }).detach();
  } catch (const std::system_error& e) {
    return err(e.what());
  }
  Result<void> r = outcome.get();
  if (!r) return Error{r.error()};
  return Encoder(std::move(p));
}

void sleep_fully(std::chrono::steady_clock::duration d) {
  if (d <= d.zero()) return;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  timespec left{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

bool stop_encoder(Encoder& encoder, const StopTimings& timings) {
  if (encoder.pid() <= 0) return false;
  encoder.signal(SIGINT);
  const auto deadline = std::chrono::steady_clock::now() + timings.deadline;
  while (true) {
    if (encoder.ended()) return false;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    encoder.wait_ended(std::min(deadline, now + timings.poll));
  }
  log_tagged("record", "encoder did not exit, killing it");
  encoder.signal(SIGKILL);
  encoder.close_stdin();
  encoder.wait_ended();
  return true;
}

}  // namespace brenvik
