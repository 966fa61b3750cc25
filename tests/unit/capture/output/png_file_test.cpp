/*
 * Checks the two ways a PNG is saved, against real files in a folder made for each test.
 * write_fresh_png picks the first free numbered name in a folder, while write_png_to_path writes
 * to a path the caller gave and replaces what is there. The path rules are also tested alone,
 * through path_extension and explicit_path_from_header. Failures are provoked with process limits,
 * and the tests then compare both the error text and the folder's full listing, so a leftover
 * temporary shows up too.
 */
#include "capture/output/png_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

namespace brenvik {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

class PngFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps two runs of the suite on one machine out of each other's folders.
    dir_ = fs::path(testing::TempDir()) / ("png_file_" + std::to_string(::getpid()) + "_" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
    // An aborted run may have left this folder behind, and old files in it would shift the numbers
    // the tests expect.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A file that cannot be opened gives an empty result, which then differs from the expected bytes
  // instead of stopping the test.
  static Bytes bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  static void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  // Lists the top level only, whatever the kind of entry, so comparing the whole set also catches
  // files a test did not think of.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
    return names;
  }

  fs::path dir_;
  // Only the start resembles a PNG. The writers are tested on plain bytes, and other tests pass
  // them uniform fills.
  const Bytes png_ = {0x89, 'P', 'N', 'G', 1, 2, 3, 4, 5};
};

// Lowers the file-size limit so writes past `bytes` fail with EFBIG, as on a full disk.
struct FileSizeLimit {
  // By default SIGXFSZ ends the process when a write crosses the limit; ignoring it turns that
  // into an EFBIG error. Only the soft limit is lowered, because an unprivileged process may raise
  // it again up to the hard limit, which the destructor relies on. The limit holds for the whole
  // process, so keep the object's scope to the one call under test.
  explicit FileSizeLimit(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit lower = saved;
    lower.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved); }
  rlimit saved{};
};

TEST_F(PngFileTest, FreshNamesCountUpAndSkipWhatExists) {
  fs::path folder = dir_ / "new" / "shots";  // created with its ancestors
  std::vector<fs::path> got;
  for (int i = 0; i < 3; ++i) got.push_back(write_fresh_png(folder, "Brenvik", "TS", png_).value());
  EXPECT_EQ(got, (std::vector<fs::path>{folder / "Brenvik_TS.png", folder / "Brenvik_TS_2.png",
                                        folder / "Brenvik_TS_3.png"}));
  for (const auto& p : got) EXPECT_EQ(bytes_of(p), png_);

  // A dangling symlink takes its name and is never written through.
  fs::create_symlink(dir_ / "nowhere.png", dir_ / "P_T.png");
  // The link occupies P_T.png although its target is missing, so the save moves on to number 2.
  EXPECT_EQ(write_fresh_png(dir_, "P", "T", png_).value(), dir_ / "P_T_2.png");
  EXPECT_FALSE(fs::exists(dir_ / "nowhere.png"));
}

// The bare name and _2 to _1000 make 1000 taken names, which uses up every number the writer
// tries. It has to give up with an error and leave the last candidate as it was.
TEST_F(PngFileTest, ThousandTakenNamesFail) {
  put(dir_ / "B_T.png", "old");
  for (int n = 2; n <= 1000; ++n) put(dir_ / ("B_T_" + std::to_string(n) + ".png"), "old");
  auto r = write_fresh_png(dir_, "B", "T", png_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "too many files named B_T in " + dir_.string());
  EXPECT_EQ(entries().size(), 1000u);
  EXPECT_EQ(bytes_of(dir_ / "B_T_1000.png"), Bytes({'o', 'l', 'd'}));
}

TEST_F(PngFileTest, ConcurrentSavesInOneSecondGetDistinctIntactFiles) {
  constexpr int kSaves = 50;
  std::vector<Bytes> payloads(kSaves);
  // Each slot starts as an error, so a thread that stored nothing would be noticed. Both vectors
  // have their full size before the first thread starts, so no element moves while threads use it.
  std::vector<Result<fs::path>> results(kSaves, Result<fs::path>(err("not run")));
  std::vector<std::thread> threads;
  for (int i = 0; i < kSaves; ++i) {
    // Length and fill value both depend on i: save 3 writes 20003 bytes of value 3. Mixed or cut
    // files therefore cannot match.
    payloads[i] = Bytes(20000 + i, static_cast<std::uint8_t>(i));
    // i is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, i] { results[i] = write_fresh_png(dir_, "Brenvik", "SAME", payloads[i]); });
  }
  // Joining comes before the assertions, since a failed ASSERT returns at once and destroying a
  // joinable thread terminates the process.
  for (auto& t : threads) t.join();
  std::set<fs::path> paths;
  for (int i = 0; i < kSaves; ++i) {
    ASSERT_TRUE(results[i]) << results[i].error();
    paths.insert(*results[i]);
    EXPECT_EQ(bytes_of(*results[i]), payloads[i]) << *results[i];
  }
  EXPECT_EQ(paths.size(), static_cast<std::size_t>(kSaves));
  EXPECT_EQ(entries().count("Brenvik_SAME_1.png"), 0u);
  // Fifty saves take the bare name and _2 to _50, so the highest suffix equals the number of saves
  // and no number is skipped.
  EXPECT_EQ(entries().count("Brenvik_SAME_50.png"), 1u);
}

TEST_F(PngFileTest, FreshSaveFailuresNameTheObjectAndLeaveNothingPartial) {
  put(dir_ / "file", "x");
  // A plain file stands where a parent folder is needed, so creating the folder fails with
  // ENOTDIR.
  auto r = write_fresh_png(dir_ / "file" / "sub", "B", "T", png_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot create " + (dir_ / "file" / "sub").string() + ": Not a directory");

  Bytes big(4096, 7);
  {
    FileSizeLimit limit(1000);
    r = write_fresh_png(dir_, "B", "T", big);
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot write " + (dir_ / "B_T.png").string() + ": File too large");
  // The name had been claimed before the write failed at 1000 of 4096 bytes, so the writer must
  // remove B_T.png again.
  EXPECT_EQ(entries(), std::set<std::string>{"file"});

  // No file can be made at all (here: no descriptor left): the candidate cannot be created.
  {
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    // dup returns the lowest free descriptor, and that number becomes the limit. If 0 to 2 are
    // open it returns 3, and a limit of 3 allows only 0 to 2, so the next open fails with EMFILE.
    int lowest_free = ::dup(0);
    ASSERT_GE(lowest_free, 0);
    ::close(lowest_free);
    rlimit none = saved;
    none.rlim_cur = static_cast<rlim_t>(lowest_free);
    setrlimit(RLIMIT_NOFILE, &none);
    r = write_fresh_png(dir_, "B", "T", png_);
    // The limit is restored before anything is checked, because listing the folder in entries()
    // needs a descriptor itself.
    setrlimit(RLIMIT_NOFILE, &saved);
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot create " + (dir_ / "B_T.png").string() + ": Too many open files");
  EXPECT_EQ(entries(), std::set<std::string>{"file"});
}

TEST_F(PngFileTest, ExtensionOfTheLastComponent) {
  struct Case {
    const char* path;
    // No value means there is no extension, while an empty string means the name ends in a dot.
    // ExplicitPathRules depends on the difference: "shot" gets .png added, "shot." is refused.
    std::optional<std::string> ext;
  } cases[] = {
      {"/home/ann/shot", std::nullopt}, {"/tmp/a.PNG", "PNG"},      {"/tmp/a.jpg", "jpg"},
      {".hidden", std::nullopt},        {"dir/.hidden", std::nullopt}, {".a.png", "png"},
      {"shot.", ""},                    {"a/..", std::nullopt},     {"/", std::nullopt},
      {"", std::nullopt},               {"dir.d/shot", std::nullopt}, {"a/shot.png/", "png"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_extension(c.path), c.ext) << '"' << c.path << '"';
}

// The raw header is checked before it is decoded: an accented letter passes as %C3%A9 but is
// refused as raw bytes. Malformed escapes such as %zz stay as they are. The literal "a\x7f" is
// kept apart from "b" because a hex escape would swallow the b as another digit.
TEST_F(PngFileTest, XPathHeaderCases) {
  struct Case {
    std::optional<std::string> header;
    std::optional<std::string> path;
  } cases[] = {
      {"%2Fhome%2Fann%2Fshot", "/home/ann/shot"},
      {"%2ftmp%2Fa.PNG", "/tmp/a.PNG"},
      {"a%zzb", "a%zzb"},
      {"50%", "50%"},
      {"%4", "%4"},
      {"tab\there", "tab\there"},
      {"%C3%A9t%C3%A9", "\u00e9t\u00e9"},
      {"%FF.png", "\uFFFD.png"},  // invalid UTF-8 after decoding
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
      {"a\x7f" "b", std::nullopt},
      {"caf\xc3\xa9", std::nullopt},  // raw non-ASCII bytes
      {"a\nb", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(explicit_path_from_header(c.header), c.path) << (c.header ? *c.header : "(absent)");
  }
}

TEST_F(PngFileTest, ExplicitPathRules) {
  struct Case {
    // A std::string keeps the embedded NUL of the last row, where a C string would end at it.
    std::string given;
    std::string written;  // empty: refused
    std::string error;
  } cases[] = {
      {(dir_ / "shot").string(), (dir_ / "shot.png").string(), ""},
      {(dir_ / ".hidden").string(), (dir_ / ".hidden.png").string(), ""},
      {(dir_ / "a.PNG").string(), (dir_ / "a.PNG").string(), ""},
      {(dir_ / "deep/er/x.png").string(), (dir_ / "deep/er/x.png").string(), ""},
      {(dir_ / "trail").string() + "/", (dir_ / "trail.png").string(), ""},
      {(dir_ / "sub/y.png/").string(), "", "cannot write " + (dir_ / "sub/y.png/").string() + ": Is a directory"},
      {(dir_ / "a.jpg").string(), "", (dir_ / "a.jpg").string() + " is not a .png file"},
      {(dir_ / "shot.").string(), "", (dir_ / "shot.").string() + " is not a .png file"},
      {(dir_ / "nul").string() + std::string(1, '\0') + "x.png", "", "invalid path: it contains a NUL byte"},
  };
  for (const auto& c : cases) {
    auto r = write_png_to_path(c.given, png_);
    if (c.written.empty()) {
      ASSERT_FALSE(r) << c.given;
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << c.given << ": " << r.error();
    EXPECT_EQ(*r, fs::path(c.written));
    EXPECT_EQ(bytes_of(c.written), png_);
  }
  EXPECT_FALSE(fs::exists(dir_ / "a.jpg"));
  EXPECT_FALSE(fs::exists(dir_ / "a.jpg.png"));
  EXPECT_FALSE(fs::exists(dir_ / "sub/y.png"));  // no folder named after the file

  // A parent that cannot be created answers the system's text alone.
  put(dir_ / "plain", "x");
  // write_fresh_png puts "cannot create" and the folder before the same system error; here the
  // caller gets the bare text.
  auto r = write_png_to_path((dir_ / "plain/sub/x.png").string(), png_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a directory");
}

TEST_F(PngFileTest, ExplicitPathReplacesAtomicallyAndKeepsTheOldFileOnFailure) {
  fs::path target = dir_ / "keep.png";
  put(target, "original");
  ::chmod(target.c_str(), 0640);
  ASSERT_TRUE(write_png_to_path(target.string(), png_));
  EXPECT_EQ(bytes_of(target), png_);
  // Under the common umask 022 a new file would get 0644, so 0640 shows that the replacement took
  // over the old file's mode.
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));

  Bytes big(4096, 9);
  Result<fs::path> r = err("");
  {
    FileSizeLimit limit(1000);
    r = write_png_to_path(target.string(), big);
  }
  ASSERT_FALSE(r);
  // The message names the path the caller gave, not a temporary file.
  EXPECT_EQ(r.error(), "cannot write " + target.string() + ": File too large");
  EXPECT_EQ(bytes_of(target), png_);  // untouched
  EXPECT_EQ(entries(), std::set<std::string>{"keep.png"});  // no temporary left

  // Through a symlink the file it names is replaced; the link stays.
  fs::create_symlink("keep.png", dir_ / "link.png");
  ASSERT_TRUE(write_png_to_path((dir_ / "link.png").string(), big));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.png"));
  EXPECT_EQ(bytes_of(target), big);

  fs::create_directory(dir_ / "folder.png");
  r = write_png_to_path((dir_ / "folder.png").string(), png_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot write " + (dir_ / "folder.png").string() + ": Is a directory");
}

// A link is written through only to a file with a PNG's name: a link placed (or
// chosen by mistake) under shot.png never replaces the user's notes or a device.
TEST_F(PngFileTest, ALinkToAnythingButAPngIsRefused) {
  put(dir_ / "notes.txt", "my notes");
  put(dir_ / "real.PNG", "old");
  const std::pair<const char*, const char*> links[] = {
      {"notes.png", "notes.txt"}, {"device.png", "/dev/full"}, {"dangling.png", "missing.txt"},
      {"bare.png", "noextension"}, {"chain.png", "notes.png"}};
  // The order matters for chain.png, which points to the notes.png link made in the first round.
  for (auto [link, to] : links) {
    fs::create_symlink(to, dir_ / link);
    auto r = write_png_to_path((dir_ / link).string(), png_);
    ASSERT_FALSE(r) << link;
    // The error names the end of the chain: a relative target is joined to the link's folder, an
    // absolute one stays, and chain.png resolves through notes.png to notes.txt.
    fs::path where = fs::path(to).is_absolute() ? fs::path(to) : dir_ / (std::string(link) == "chain.png" ? "notes.txt" : to);
    EXPECT_EQ(r.error(), (dir_ / link).string() + " is a link to " + where.string() + ", which is not a .png file");
  }
  EXPECT_EQ(bytes_of(dir_ / "notes.txt"), Bytes({'m', 'y', ' ', 'n', 'o', 't', 'e', 's'}));
  EXPECT_FALSE(fs::exists(dir_ / "missing.txt"));
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
  // The extension is compared without regard to case, so real.PNG is an allowed target.
  fs::create_symlink("real.PNG", dir_ / "good.png");
  ASSERT_TRUE(write_png_to_path((dir_ / "good.png").string(), png_));
  EXPECT_EQ(bytes_of(dir_ / "real.PNG"), png_);
  EXPECT_TRUE(fs::is_symlink(dir_ / "good.png"));
}

// A device or FIFO under a PNG's own name is written in place (nothing to replace).
TEST_F(PngFileTest, AFifoNamedLikeAPngIsWrittenInPlace) {
  ASSERT_EQ(::mkfifo((dir_ / "pipe.png").c_str(), 0600), 0);
  Bytes got;
  // Opening a FIFO for writing normally waits for a reader, so one must run in another thread. It
  // sees the end of the data once the writer closes its side.
  std::thread reader([&] { got = bytes_of(dir_ / "pipe.png"); });
  ASSERT_TRUE(write_png_to_path((dir_ / "pipe.png").string(), png_));
  reader.join();
  EXPECT_EQ(got, png_);
  EXPECT_EQ(entries(), std::set<std::string>{"pipe.png"});
}

}  // namespace
}  // namespace brenvik
