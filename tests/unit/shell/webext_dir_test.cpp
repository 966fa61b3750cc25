// The carried extension's runtime folder: written once per content, reused when whole,
// rewritten when not, and never used when someone else could have put code there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "shell/webext_dir.h"

namespace fs = std::filesystem;
using brenvik::shell::detail::kWebextFile;
using brenvik::shell::detail::write_carried_webext;

namespace {

// mkdtemp overwrites the six X's in the buffer it is given and creates the folder with mode 0700,
// so each test starts from a private parent folder.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "webext-test-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() {
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A file that cannot be opened reads as an empty string, so callers compare the content or check
// its size.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST(CarriedWebext, WrittenOnceIntoAPrivateFolderAndReusedWhole) {
  TempDir run;
  auto dir = write_carried_webext(run.path.string());
  ASSERT_TRUE(dir.ok()) << dir.error();
  fs::path folder(*dir);
  EXPECT_EQ(folder.parent_path(), run.path);
  EXPECT_TRUE(folder.filename().string().starts_with(std::string("brenvik-webext-") + BRENVIK_VERSION + "-"));
  // The mask drops the set-id and sticky bits; what remains must be exactly 0700.
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  const fs::path file = folder / kWebextFile;
  const std::string bytes = slurp(file);
  ASSERT_GT(bytes.size(), 4u);
  // The literal is split because a hex escape takes every hex digit after it: unsplit, the E of
  // ELF would join \x7f.
  EXPECT_EQ(bytes.substr(0, 4), "\x7f" "ELF");
  EXPECT_NE(bytes.find("brenvik-webext-stamp:"), std::string::npos);
  EXPECT_EQ(fs::directory_iterator(folder)->path(), file);  // no temporary left beside it

  // A second start keeps the whole file (same inode); a damaged one is replaced.
  struct stat before {}, after {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  ASSERT_TRUE(write_carried_webext(run.path.string()).ok());
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  // Equal content could not tell a kept file from a rewritten one; the inode can.
  EXPECT_EQ(before.st_ino, after.st_ino);
  {
    // Half the file still begins with the ELF magic, so looking at its head alone would not reveal
    // the damage. The enclosing block closes the stream, which puts the bytes on disk before the
    // next call.
    std::ofstream cut(file, std::ios::binary | std::ios::trunc);
    cut << bytes.substr(0, bytes.size() / 2);
  }
  ASSERT_TRUE(write_carried_webext(run.path.string()).ok());
  EXPECT_EQ(slurp(file), bytes);
  fs::remove(file);
  fs::create_symlink("/etc/hostname", file);  // a link in the file's place is not followed
  ASSERT_TRUE(write_carried_webext(run.path.string()).ok());
  // is_symlink looks at the link itself, while slurp would read through it, so both checks are
  // needed to show that a real file took its place.
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(slurp(file), bytes);
}

TEST(CarriedWebext, RefusesFoldersOthersCouldWriteTo) {
  TempDir probe;
  auto good = write_carried_webext(probe.path.string());
  ASSERT_TRUE(good.ok()) << good.error();
  // The folder's name is learned from a successful run. Every case can then plant its obstacle at
  // the very path the function will choose in a fresh parent.
  const std::string name = fs::path(*good).filename();

  struct Case {
    const char* what;
    void (*prepare)(const fs::path& folder);
    const char* message;
  } cases[] = {
      {"open to others", [](const fs::path& f) { fs::create_directory(f); fs::permissions(f, fs::perms(0755)); },
       "is open to other users"},
      {"a link to a private folder",
       [](const fs::path& f) {
         // The link's target is ours and has mode 0700, which leaves the link as the only ground
         // for refusal.
         fs::create_directory(f.string() + ".real");
         fs::permissions(f.string() + ".real", fs::perms(0700));
         fs::create_directory_symlink(f.string() + ".real", f);
       },
       "is not a folder of ours"},
      {"a file", [](const fs::path& f) { std::ofstream(f) << "x"; }, "is not a folder of ours"},
      {"someone else's",
       [](const fs::path& f) {
         // Mode 0700 rules out the complaint about permissions, so the owner alone decides this
         // case.
         fs::create_directory(f);
         fs::permissions(f, fs::perms(0700));
         if (::geteuid() == 0) (void)::chown(f.c_str(), 4321, 4321);
       },
       "belongs to someone else"},
  };
  for (const auto& c : cases) {
    if (std::string(c.message) == "belongs to someone else" && ::geteuid() != 0) continue;  // needs root to chown
    TempDir run;
    c.prepare(run.path / name);
    auto r = write_carried_webext(run.path.string());
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_NE(r.error().find(c.message), std::string::npos) << c.what << ": " << r.error();
    // Where the obstacle is a plain file, this path runs through it; exists() answers false for
    // that and does not throw.
    EXPECT_FALSE(fs::exists(run.path / name / kWebextFile)) << c.what;
  }
  for (const char* runtime : {"", "relative/run"}) {
    auto r = write_carried_webext(runtime);
    ASSERT_FALSE(r.ok()) << runtime;
    EXPECT_EQ(r.error(), "no runtime folder (XDG_RUNTIME_DIR)");
  }
}
