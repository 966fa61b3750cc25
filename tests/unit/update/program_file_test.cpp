// Putting a downloaded program in place: whole or not at all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "update/release.h"

namespace fs = std::filesystem;
using brenvik::update::replace_program_file;

namespace {

struct Folder {
  fs::path dir = fs::temp_directory_path() / ("brenvik-install-" + std::to_string(::getpid()));
  Folder() {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~Folder() { fs::remove_all(dir); }
};

std::string read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}
void write(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

TEST(ProgramFile, ReplacedWholeThroughALinkWithMode0755) {
  Folder f;
  write(f.dir / "brenvik-1.0.2", "old program");
  fs::permissions(f.dir / "brenvik-1.0.2", fs::perms(0700));
  fs::create_symlink("brenvik-1.0.2", f.dir / "brenvik");

  ASSERT_FALSE(replace_program_file((f.dir / "brenvik").string(), bytes("new program")));
  EXPECT_TRUE(fs::is_symlink(f.dir / "brenvik"));
  EXPECT_EQ(read(f.dir / "brenvik-1.0.2"), "new program");
  struct stat st {};
  ASSERT_EQ(::stat((f.dir / "brenvik-1.0.2").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(std::distance(fs::directory_iterator(f.dir), fs::directory_iterator()), 2);  // no temporary left
}

TEST(ProgramFile, FailureLeavesTheOldFileAndNamesTheSystemsReason) {
  Folder f;
  // A folder where the program should be: the rename fails after the write.
  fs::create_directories(f.dir / "brenvik" / "inside");
  auto e = replace_program_file((f.dir / "brenvik").string(), bytes("new"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message, "Cannot install the update at " + (f.dir / "brenvik").string() + ": Is a directory");
  EXPECT_TRUE(fs::is_directory(f.dir / "brenvik" / "inside"));
  EXPECT_EQ(std::distance(fs::directory_iterator(f.dir), fs::directory_iterator()), 1);

  // A file where its folder should be: nothing can be created.
  write(f.dir / "notdir", "x");
  e = replace_program_file((f.dir / "notdir" / "brenvik").string(), bytes("new"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message, "Cannot install the update at " + (f.dir / "notdir" / "brenvik").string() + ": Not a directory");
  EXPECT_EQ(read(f.dir / "notdir"), "x");
}
