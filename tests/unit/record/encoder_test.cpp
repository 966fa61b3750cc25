// The encoder child: started from an argument vector, stopped with SIGINT within the
// deadline or killed after it, and always reaped.
#include "record/encoder.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <sstream>

#include "deadline.h"

namespace brenvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct TempDir {
  fs::path path = fs::temp_directory_path() / ("bv-encoder-" + std::to_string(::getpid()) + "-" +
                                               std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

std::string read_file(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// A line of /proc/PID/status ("SigIgn:\t...") without its name; empty if none.
std::string status_field(pid_t pid, const std::string& name) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);) {
    if (line.rfind(name + ":", 0) == 0) return line.substr(line.find_first_not_of(" \t", name.size() + 1));
  }
  return {};
}

// The children of `pid`, as the kernel lists them.
std::vector<pid_t> children(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> out;
  for (pid_t c; f >> c;) out.push_back(c);
  return out;
}

// Every process below `pid` (the encoder runs under a keeper of its own).
std::vector<pid_t> descendants(pid_t pid) {
  std::vector<pid_t> out;
  for (pid_t c : children(pid)) {
    out.push_back(c);
    for (pid_t d : descendants(c)) out.push_back(d);
  }
  return out;
}

TEST(Encoder, ArgumentsArriveUnchangedWithoutAShell) {
  TempDir dir;
  fs::path out = dir.path / "args";
  std::vector<std::string> args{"-c", "printf '%s\\n' \"$@\" > \"$0\"", out.string(), "a b", "$(touch x)", ";|&",
                                "-y"};
  auto enc = spawn_encoder("/bin/sh", args, false);
  ASSERT_TRUE(enc.ok()) << enc.error();
  enc->wait_ended();
  EXPECT_EQ(read_file(out), "a b\n$(touch x)\n;|&\n-y\n");
  EXPECT_FALSE(fs::exists("x"));
}

TEST(Encoder, StandardInputStaysOpenUntilClosed) {
  TempDir dir;
  fs::path out = dir.path / "eof";
  // `cat` ends only at end of input.
  auto enc = spawn_encoder("/bin/sh", {"-c", "cat; echo eof > \"$0\"", out.string()}, false);
  ASSERT_TRUE(enc.ok()) << enc.error();
  // `cat` asleep is `cat` waiting for input that has not ended.
  ASSERT_TRUE(test::wait_for_state([&] {
    for (pid_t c : descendants(enc->pid())) {
      if (status_field(c, "Name") == "cat" && status_field(c, "State").rfind("S", 0) == 0) return true;
    }
    return false;
  })) << "cat never waited for its input";
  EXPECT_FALSE(fs::exists(out));
  enc->close_stdin();
  enc->wait_ended();
  EXPECT_EQ(read_file(out), "eof\n");
}

TEST(Encoder, StartFailuresCarryTheSystemText) {
  TempDir dir;
  EXPECT_EQ(spawn_encoder(dir.path / "none", {}, false).error(), "No such file or directory");
  fs::path plain = dir.path / "plain";
  std::ofstream(plain) << "not a program\n";
  EXPECT_EQ(spawn_encoder(plain, {}, false).error(), "Permission denied");
}

// The child must stop on SIGINT even when this process ignores and blocks it.
TEST(Encoder, SigintReachesTheChildWhateverTheParentBlocksOrIgnores) {
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &old);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  auto enc = spawn_encoder("/bin/sleep", {"30"}, false);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGINT, &old, nullptr);
  ASSERT_TRUE(enc.ok()) << enc.error();
  pid_t pid = enc->pid();

  testing::internal::CaptureStderr();
  auto t0 = std::chrono::steady_clock::now();
  bool killed = stop_encoder(*enc, StopTimings{5s, 20ms});
  auto took = std::chrono::steady_clock::now() - t0;
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(killed);
  EXPECT_LT(took, 2s);
  EXPECT_EQ(err, "");
  EXPECT_TRUE(gone(pid));  // reaped, not a zombie
}

TEST(Encoder, OneThatIgnoresSigintIsKilledAtTheDeadline) {
  auto enc = spawn_encoder("/bin/sh", {"-c", "trap '' INT; exec sleep 30"}, false);
  ASSERT_TRUE(enc.ok()) << enc.error();
  pid_t pid = enc->pid();
  // The trap is set once `sleep` runs with SIGINT (bit 2) among its ignored signals.
  pid_t sleeper = -1;
  ASSERT_TRUE(test::wait_for_state([&] {
    for (pid_t c : descendants(pid)) {
      if (status_field(c, "Name") == "sleep" && (std::stoull("0" + status_field(c, "SigIgn"), nullptr, 16) & 2)) {
        sleeper = c;
        return true;
      }
    }
    return false;
  })) << "the child never ignored SIGINT";
  testing::internal::CaptureStderr();
  auto t0 = std::chrono::steady_clock::now();
  bool killed = stop_encoder(*enc, StopTimings{400ms, 50ms});
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[record] encoder did not exit, killing it\n");
  EXPECT_TRUE(killed);
  EXPECT_GE(took, 400ms);
  EXPECT_TRUE(gone(pid));
  // Dead, perhaps not yet reaped by whoever inherited it.
  EXPECT_TRUE(test::wait_for_state([&] { return gone(sleeper) || status_field(sleeper, "State").rfind("Z", 0) == 0; }))
      << "the encoder outlived its keeper";
  // Reaped once: a second stop signals nothing.
  EXPECT_EQ(enc->pid(), -1);
  EXPECT_FALSE(stop_encoder(*enc, StopTimings{100ms, 10ms}));
}

TEST(Encoder, OneThatAlreadyExitedIsFoundEndedAtOnce) {
  auto enc = spawn_encoder("/bin/true", {}, false);
  ASSERT_TRUE(enc.ok());
  ASSERT_TRUE(enc->wait_ended(std::chrono::steady_clock::now() + 10s));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(stop_encoder(*enc, StopTimings{5s, 10ms}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(enc->pid(), -1);  // reaped: nothing signals it again
}

// The watching thread reaps the child, tells the hook how it ended, and keeps the
// last line of its standard error and the progress count of its standard output.
TEST(Encoder, EndOnItsOwnReachesTheHookWithTheLastErrorLine) {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<EncoderExit> seen;
  auto enc = spawn_encoder("/bin/sh",
                           {"-c", "echo '[info] chatter' >&2; echo '[info] demuxer -> ist_index:0 type:video pkt_pts:1797462785763529 "
                            "pkt_pts_time:1.79746e+09 off:0' >&2; echo frame=41; echo frame=42; echo '[warning] a warning' >&2; "
                            "echo '[out @ 0x5f0a] [error] first' >&2; printf 'untagged, no line feed' >&2; exit 3"},
                           false, [&](const EncoderExit& e) {
                             std::lock_guard lock(mu);
                             seen = e;
                             cv.notify_all();
                           });
  ASSERT_TRUE(enc.ok()) << enc.error();
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return seen.has_value(); }));
  }
  EXPECT_FALSE(seen->signalled);
  EXPECT_EQ(seen->code, 3);
  EXPECT_TRUE(enc->ended());
  EXPECT_EQ(enc->pid(), -1);
  // The chatter and the warning are not kept; an untagged line is, even without its line feed.
  EXPECT_EQ(enc->notable_lines(), (std::vector<std::string>{"[out] first", "untagged, no line feed"}));
  EXPECT_EQ(enc->watch().first_grab_us(), 1797462785763529u);
  EXPECT_TRUE(enc->watch().wait_first_frame(std::chrono::steady_clock::now()));
  EXPECT_EQ(enc->frames(), 42u);
  EXPECT_TRUE(enc->wait_frames(42, std::chrono::steady_clock::now()));
}

// A stop waits on the newest grab stamp the encoder has taken from its queue: it
// is not there before that frame is, and the wait ends at once when nothing is
// known of the queue (no stamps) or the process has ended.
TEST(Encoder, WaitsForTheNewestGrabTakenFromTheQueue) {
  const std::string line = "echo '[info] demuxer -> ist_index:0 type:video pkt_pts:%s pkt_pts_time:1.79746e+09' >&2; ";
  auto stamped = [&](const char* us) {
    std::string l = line;
    return l.replace(l.find("%s"), 2, us);
  };
  auto enc = spawn_encoder("/bin/sh", {"-c", stamped("1797462785000000") + stamped("1797462785500000") +
                                                 "echo '[info] muxer <- pkt_pts:9' >&2; exec sleep 30"},
                           false);
  ASSERT_TRUE(enc.ok()) << enc.error();
  const auto soon = [] { return std::chrono::steady_clock::now() + 300ms; };
  ASSERT_TRUE(enc->watch().wait_first_frame(std::chrono::steady_clock::now() + 30s));
  ASSERT_TRUE(enc->wait_grab_taken(1797462785500000u, std::chrono::steady_clock::now() + 30s));
  EXPECT_EQ(enc->last_grab_us(), 1797462785500000u);
  EXPECT_EQ(enc->watch().first_grab_us(), 1797462785000000u);
  EXPECT_FALSE(enc->wait_grab_taken(1797462785500001u, soon()));
  EXPECT_FALSE(stop_encoder(*enc, StopTimings{10s, 10ms}));
  EXPECT_TRUE(enc->wait_grab_taken(1797462785500001u, soon()));  // ended

  auto quiet = spawn_encoder("/bin/sh", {"-c", "echo frame=3; exec sleep 30"}, false);
  ASSERT_TRUE(quiet.ok()) << quiet.error();
  ASSERT_TRUE(quiet->wait_frames(3, std::chrono::steady_clock::now() + 30s));
  EXPECT_TRUE(quiet->wait_grab_taken(~0ull, soon()));
  EXPECT_FALSE(stop_encoder(*quiet, StopTimings{10s, 10ms}));
}

}  // namespace
}  // namespace brenvik
