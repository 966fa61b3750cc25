// The atomic writer: what a target becomes, what is left beside it, what a kill can leave.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <thread>

#include "base/files.h"

using namespace brenvik;
namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& p, std::string_view text, mode_t mode = 0644) {
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, fs::perms(mode));
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Names in the folder that are ours and temporary: none may outlive a write.
int temporaries_in(const fs::path& dir) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += is_temporary_name(e.path().filename().string());
  return n;
}

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    old_umask = ::umask(022);
    dir = fs::temp_directory_path() / ("brenvik-files-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    fs::remove_all(dir);
    ::umask(old_umask);
  }
  fs::path dir;
  mode_t old_umask = 0;
};

}  // namespace

TEST_F(Files, WhatATargetBecomes) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& target)> prepare;
    const char* error;  // nothing: written; else a part of the message
    fs::path written;   // relative to the folder; where the content lands
    mode_t mode;
  };
  const Case cases[] = {
      {"new file", [](const fs::path&) {}, nullptr, "t", 0640},
      {"replaced keeps its mode", [](const fs::path& t) { write_file(t, "old", 0600); }, nullptr, "t", 0600},
      {"mode 000 gets owner rw", [](const fs::path& t) { write_file(t, "old", 0); }, nullptr, "t", 0600},
      {"read-only gets owner w", [](const fs::path& t) { write_file(t, "old", 0444); }, nullptr, "t", 0644},
      {"link to a file", [](const fs::path& t) {
         write_file(t.parent_path() / "real", "old", 0604);
         fs::create_symlink("real", t);
       }, nullptr, "real", 0604},
      {"dangling link", [](const fs::path& t) { fs::create_symlink("later", t); }, nullptr, "later", 0640},
      // A FIFO of our own stands in for a device: a regression must not replace /dev/null.
      {"link to a FIFO", [](const fs::path& t) {
         ASSERT_EQ(::mkfifo((t.parent_path() / "fifo").c_str(), 0600), 0);
         fs::create_symlink("fifo", t);
       }, "fifo is not a regular file", "", 0},
      {"folder", [](const fs::path& t) { fs::create_directory(t); }, "Is a directory", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::path target = dir / "t";
    c.prepare(target);
    auto r = write_file_atomically(target, std::string_view("new"), 0640);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(read_file(dir / c.written), "new");
      EXPECT_EQ(mode_of(dir / c.written), c.mode);
      if (c.written != "t") {
        EXPECT_TRUE(fs::is_symlink(target)) << "the link stays a link";
      }
    }
    EXPECT_EQ(temporaries_in(dir), 0);
    if (fs::exists(fs::symlink_status(dir / "fifo"))) {
      EXPECT_TRUE(fs::is_fifo(dir / "fifo")) << "the FIFO stays a FIFO";
    }
  }
}

TEST_F(Files, AFreshNameNeverReplacesAnything) {
  write_file(dir / "a.png", "theirs");
  fs::create_symlink("nowhere", dir / "b.png");
  auto staged = StagedFile::write(dir, std::span<const std::uint8_t>(), 0666);
  ASSERT_TRUE(staged) << staged.error();
  ASSERT_EQ(temporaries_in(dir), 1) << "the content sits under a hidden temporary name";
  for (const char* taken : {"a.png", "b.png"}) {
    auto linked = staged->link_fresh(dir / taken);
    ASSERT_TRUE(linked) << linked.error();
    EXPECT_FALSE(*linked) << taken;
  }
  EXPECT_EQ(read_file(dir / "a.png"), "theirs");
  EXPECT_TRUE(fs::is_symlink(dir / "b.png"));
  auto linked = staged->link_fresh(dir / "c.png");
  ASSERT_TRUE(linked && *linked);
  EXPECT_TRUE(fs::is_regular_file(dir / "c.png"));
  EXPECT_EQ(mode_of(dir / "c.png"), 0644u) << "0666 through the umask";
  EXPECT_EQ(temporaries_in(dir), 0);
}

TEST_F(Files, MoveAsideKeepsEveryEarlierFile) {
  for (int round = 1; round <= 3; ++round) {
    write_file(dir / "s.json", "round " + std::to_string(round));
    auto aside = move_aside(dir / "s.json", ".bad");
    ASSERT_TRUE(aside) << aside.error();
    EXPECT_EQ(aside->filename(), round == 1 ? "s.json.bad" : "s.json.bad." + std::to_string(round));
    EXPECT_FALSE(fs::exists(dir / "s.json"));
  }
  EXPECT_EQ(read_file(dir / "s.json.bad"), "round 1");
  EXPECT_EQ(read_file(dir / "s.json.bad.3"), "round 3");
}

TEST_F(Files, StaleTemporariesOfOursOnly) {
  const std::pair<const char*, bool> names[] = {
      {".brenvik-a1B2c3.tmp", true},  {".brenvik-zzzzzz.tmp", true},   {".brenvik-a1B2c.tmp", false},
      {"brenvik-a1B2c3.tmp", false},  {".brenvik-a1B2c3.tmp.png", false}, {".brenvik-a1-2c3.tmp", false},
      {"Brenvik_2026.png", false},
  };
  for (auto [name, ours] : names) {
    EXPECT_EQ(is_temporary_name(name), ours) << name;
    write_file(dir / name, "x");
  }
  fs::create_directory(dir / ".brenvik-dir000.tmp");
  write_file(dir / "kept", "x");
  fs::create_symlink("kept", dir / ".brenvik-link00.tmp");
  EXPECT_EQ(remove_stale_temporaries(dir), 2u);
  for (auto [name, ours] : names) EXPECT_EQ(fs::exists(dir / name), !ours) << name;
  EXPECT_TRUE(fs::is_directory(dir / ".brenvik-dir000.tmp"));
  EXPECT_TRUE(fs::is_symlink(dir / ".brenvik-link00.tmp"));
  EXPECT_EQ(remove_stale_temporaries(dir / "missing"), 0u);
}

// The journal names every folder a run put a temporary in, so the next start finds
// what a kill left there; an entry cut by a kill is skipped, and the journal starts
// empty for the new run.
TEST_F(Files, TheJournalLeadsTheNextStartToEveryFolder) {
  const fs::path settings = dir / "settings", away = dir / "away", save = dir / "save";
  for (const auto& d : {settings, away, save}) fs::create_directories(d);
  const fs::path journal = settings / "temporary-folders";
  EXPECT_EQ(clean_up_temporaries(journal, {}), 0u);
  ASSERT_TRUE(write_file_atomically(away / "shot.png", "png"));
  ASSERT_TRUE(write_file_atomically(away / "again.png", "png"));  // one entry per folder
  ASSERT_TRUE(write_file_atomically(settings / "settings.json", "{}"));
  EXPECT_EQ(read_file(journal), away.string() + '\0' + settings.string() + '\0');
  // What kills left: temporaries in each folder, and half an entry.
  std::ofstream(journal, std::ios::app) << (dir / "nowhere").string();
  for (const auto& d : {settings, away, save}) write_file(d / ".brenvik-Killed.tmp", "partial");
  EXPECT_EQ(clean_up_temporaries(journal, {save}), 3u);
  EXPECT_EQ(temporaries_in(settings) + temporaries_in(away) + temporaries_in(save), 0);
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_EQ(read_file(away / "shot.png"), "png");
  ASSERT_TRUE(write_file_atomically(save / "x.png", "png"));
  EXPECT_EQ(read_file(journal), save.string() + '\0');
  // Later tests of this process write elsewhere: their journal's folder is gone.
  fs::remove_all(settings);
  ASSERT_TRUE(write_file_atomically(save / "y.png", "png"));
  EXPECT_FALSE(fs::exists(settings));
}

// Whatever lies where the journal should be, start-up goes on: a FIFO is not waited
// on (its writer would never come) and gives way to this run's journal.
TEST_F(Files, AJournalThatIsNoFileHoldsNothingUp) {
  const fs::path save = dir / "save", journal = dir / "temporary-folders";
  fs::create_directories(save);
  write_file(save / ".brenvik-Killed.tmp", "partial");
  ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0);
  auto cleaned = std::async(std::launch::async, [&] { return clean_up_temporaries(journal, {save}); });
  if (cleaned.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    std::ofstream(journal) << "";  // lets the reader go before the test fails
    FAIL() << "the start waited on a FIFO";
  }
  EXPECT_EQ(cleaned.get(), 1u);
  ASSERT_TRUE(write_file_atomically(save / "x.png", "png"));
  EXPECT_EQ(read_file(journal), save.string() + '\0') << "the journal of this run is a file again";

  fs::remove(journal);
  fs::create_directory(journal);
  EXPECT_EQ(clean_up_temporaries(journal, {save}), 0u);
  EXPECT_TRUE(write_file_atomically(save / "y.png", "png")) << "a journal that cannot be kept costs no save";
}

// Quitting without waiting longer: what is being written goes, nothing new begins.
TEST_F(Files, AbandonedTemporariesAreRemovedAndNoneBegins) {
  EXPECT_EXIT(
      {
        std::vector<std::uint8_t> bytes(1000, 7);
        auto staged = StagedFile::write(dir, bytes);
        if (!staged || temporaries_in(dir) != 1) std::_Exit(10);
        if (abandon_temporaries() != 1 || temporaries_in(dir) != 0) std::_Exit(11);
        auto later = StagedFile::write(dir, bytes);
        if (later || later.error() != "the program is quitting") std::_Exit(12);
        if (write_file_atomically(dir / "a.png", "x") || fs::exists(dir / "a.png")) std::_Exit(13);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A pipe takes 64 KiB at a time and a timer interrupts the writer over and over: every
// byte still arrives once, in order.
TEST(WriteAll, ShortWritesAndInterruptions) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd reader(fds[0]), writer(fds[1]);
  std::vector<std::uint8_t> data(4 << 20);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + (i >> 12));

  struct sigaction sa {}, old {};
  sa.sa_handler = [](int) {};
  sa.sa_flags = 0;  // no SA_RESTART: a blocked write comes back short or with EINTR
  ASSERT_EQ(::sigaction(SIGALRM, &sa, &old), 0);
  itimerval every_ms{{0, 1000}, {0, 1000}}, off{};
  ASSERT_EQ(::setitimer(ITIMER_REAL, &every_ms, nullptr), 0);

  std::vector<std::uint8_t> got;
  std::thread drain([&] {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &block, nullptr);  // the signals go to the writer
    std::uint8_t buf[1000];
    for (;;) {
      ssize_t n = ::read(reader.get(), buf, sizeof buf);
      if (n <= 0) break;
      got.insert(got.end(), buf, buf + n);
    }
  });
  auto r = write_all(writer.get(), data);
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &old, nullptr);
  ASSERT_TRUE(writer.close());
  drain.join();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(got == data);
}
