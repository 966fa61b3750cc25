// Putting a downloaded program in place: whole or not at all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "update/release.h"

namespace fs = std::filesystem;
using brenvik::update::replace_program_file;

namespace {

// The process id keeps test processes running side by side apart. Tests within one process share
// the name, so the constructor first clears what an earlier one may have left.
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
// The temporary stream closes at the end of the statement, so the file is complete before the next
// call looks at it.
void write(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

TEST(ProgramFile, ReplacedWholeThroughALinkKeepingItsMode) {
  Folder f;
  write(f.dir / "brenvik-1.0.2", "old program");
  // An unusual mode for a program, so finding it again afterwards cannot be mistaken for a
  // default.
  fs::permissions(f.dir / "brenvik-1.0.2", fs::perms(0700));
  // The target is relative and resolves from the link's own folder, not from the working
  // directory.
  fs::create_symlink("brenvik-1.0.2", f.dir / "brenvik");

  // The function returns an optional error, so an empty result means success.
  ASSERT_FALSE(replace_program_file((f.dir / "brenvik").string(), bytes("new program")));
  EXPECT_TRUE(fs::is_symlink(f.dir / "brenvik"));
  EXPECT_EQ(read(f.dir / "brenvik-1.0.2"), "new program");
  struct stat st {};
  ASSERT_EQ(::stat((f.dir / "brenvik-1.0.2").c_str(), &st), 0);
  // The mask removes the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // The two entries are the link and the program it points to.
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
  // Only the obstructing folder is left: the file written before the failed rename has been
  // removed.
  EXPECT_EQ(std::distance(fs::directory_iterator(f.dir), fs::directory_iterator()), 1);

  // A file where its folder should be: nothing can be created.
  write(f.dir / "notdir", "x");
  e = replace_program_file((f.dir / "notdir" / "brenvik").string(), bytes("new"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message, "Cannot install the update at " + (f.dir / "notdir" / "brenvik").string() + ": Not a directory");
  EXPECT_EQ(read(f.dir / "notdir"), "x");
}

// The new program is asked, from beside the old one, before it takes the old one's
// place: one that does not answer as Brenvik does is refused and removed.
TEST(ProgramFile, TheNewProgramMustAnswerItsSelfCheck) {
  using brenvik::update::self_check_program;
  Folder f;
  // Writes an executable shell script that stands in for a downloaded program and returns its
  // path.
  auto script = [&](const std::string& name, const std::string& body) {
    write(f.dir / name, "#!/bin/sh\n" + body);
    fs::permissions(f.dir / name, fs::perms(0755));
    return (f.dir / name).string();
  };
  const std::string refused = "The update package does not start on this computer: ";
  // The right answer and a clean exit are both needed: "fails" prints the expected line but ends
  // with 3. "answers" speaks only when given the self-check argument, so it also proves that the
  // argument is passed. In "crashes", $$ is the shell's own process id, and SIGSEGV is signal 11.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {script("answers", "[ \"$1\" = --update-self-check ] && printf 'brenvik self-check ok\\n'"), std::nullopt},
      {script("silent", "exit 0"), refused + "it did not answer as Brenvik does"},
      {script("fails", "printf 'brenvik self-check ok\\n'; exit 3"), refused + "it ended with status 3"},
      {script("crashes", "kill -SEGV $$"), refused + "it ended by signal 11"},
      {(f.dir / "missing").string(), refused + "No such file or directory"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(self_check_program(path), expected) << path;

  write(f.dir / "brenvik", "old program");
  std::string seen;
  auto e = replace_program_file((f.dir / "brenvik").string(), bytes("new program"), [&](const std::string& staged) {
    // The staged file has to be read inside the callback, since after a refusal it is gone. The
    // text returned here becomes the error message unchanged.
    seen = read(staged);
    return std::optional<std::string>("refused");
  });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message, "refused");
  EXPECT_EQ(seen, "new program");  // asked about the whole new file
  EXPECT_EQ(read(f.dir / "brenvik"), "old program");
  // The scripts from the first half are still in this folder, so leftovers are sought by their
  // name prefix and not by counting entries.
  for (const auto& entry : fs::directory_iterator(f.dir))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".brenvik-")) << entry.path();
}
