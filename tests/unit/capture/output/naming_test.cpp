/*
 * Checks how a capture file gets its folder and its name. A name is built from a prefix, a
 * timestamp, a number and an extension, and the lookup test asks for the same name under rising
 * numbers until one is free. The folder comes from the settings, or from the user's environment
 * when the setting is blank.
 */
#include "capture/output/naming.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace brenvik {
namespace {

namespace fs = std::filesystem;

// Number 1 stands for the bare name, so the visible suffixes start at _2.
TEST(FileNaming, CandidateNamesNeverCarryOne) {
  struct Case {
    std::uint32_t n;
    const char* ext;
    const char* expected;
  } cases[] = {
      {1, "png", "Brenvik_2026-03-07_09-05-02.png"},
      {2, "png", "Brenvik_2026-03-07_09-05-02_2.png"},
      {3, "png", "Brenvik_2026-03-07_09-05-02_3.png"},
      {1000, "mp4", "Brenvik_2026-03-07_09-05-02_1000.mp4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(candidate_name("Brenvik", "2026-03-07_09-05-02", c.ext, c.n), c.expected) << c.n;
  }
}

TEST(FileNaming, TimestampIsLocalTimeWithLeadingZeros) {
  // The time zone is process-wide, so tzset has to follow each change of TZ before the next call.
  // The same second reads 09:05:02 in UTC and 14:35:02 at +05:30.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(format_file_timestamp(1772874302), "2026-03-07_09-05-02");
  setenv("TZ", "Asia/Kolkata", 1);  // +05:30, so a zone is really applied
  tzset();
  EXPECT_EQ(format_file_timestamp(1772874302), "2026-03-07_14-35-02");
  unsetenv("TZ");
  tzset();
}

TEST(FileNaming, SaveDirTrimsBlanksAndFallsBackToTheDefault) {
  UserEnv env;
  env.home = "/home/ann";
  env.xdg_config_home = "/nonexistent-config";
  // With no account home and no config folder to read, env.home alone decides the default.
  env.account_home = [] { return std::optional<std::string>(); };
  const fs::path fallback = resolve_default_save_dir(env);
  struct Case {
    const char* save_dir;
    fs::path expected;
  } cases[] = {
      {"", fallback},
      {"   \t ", fallback},
      {"\u3000\u00a0", fallback},  // Unicode white space only
      {"  /data/shots \n", "/data/shots"},
      {"relative/shots", "relative/shots"},  // stays relative
  };
  for (const auto& c : cases) {
    Settings s;
    s.saveDir = c.save_dir;
    EXPECT_EQ(resolve_save_dir(s, env), c.expected) << '"' << c.save_dir << '"';
  }
  EXPECT_EQ(fallback, fs::path("/home/ann/Screenshots"));
}

TEST(FileNaming, CandidateLookupCountsDanglingLinksAsTaken) {
  fs::path dir = fs::path(testing::TempDir()) / ("naming_lookup_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto at = [&](std::uint32_t n) { return try_candidate_path(dir, "P", "T", "mp4", n); };
  EXPECT_EQ(at(1), dir / "P_T.mp4");
  std::ofstream(dir / "P_T.mp4") << "x";
  fs::create_symlink(dir / "missing-target", dir / "P_T_2.mp4");
  EXPECT_EQ(at(1), std::nullopt);
  // The target of this link is missing, so a check that followed links would wrongly report _2 as
  // free.
  EXPECT_EQ(at(2), std::nullopt);
  EXPECT_EQ(at(3), dir / "P_T_3.mp4");
  EXPECT_FALSE(fs::exists(dir / "P_T_3.mp4"));  // looking claims nothing
  // A folder that cannot be looked into counts as free.
  EXPECT_EQ(try_candidate_path(dir / "P_T.mp4", "P", "T", "mp4", 1), dir / "P_T.mp4" / "P_T.mp4");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace brenvik
