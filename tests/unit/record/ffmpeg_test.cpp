// Finding ffmpeg and the exact command line it gets.
#include "record/ffmpeg.h"

#include <gtest/gtest.h>

#include <set>

namespace brenvik {
namespace {

namespace fs = std::filesystem;

const std::string kNotFoundTail = " (Settings → Recording); leave the field empty to search for it.";
const std::string kMissing =
    "Screen recording needs ffmpeg: install it, or enter its location under Settings → Recording.";

RegularFileProbe files(std::set<std::string> present, std::vector<std::string>* asked = nullptr) {
  return [present, asked](const fs::path& p) {
    if (asked) asked->push_back(p.string());
    return present.count(p.string()) > 0;
  };
}

TEST(Ffmpeg, CandidatesFixedFoldersThenAbsolutePathEntries) {
  std::vector<std::string> got;
  for (auto& p : ffmpeg_candidates(std::string("/opt/x::bin:/usr/bin"))) got.push_back(p.string());
  EXPECT_EQ(got, (std::vector<std::string>{"/usr/bin/ffmpeg", "/usr/local/bin/ffmpeg", "/snap/bin/ffmpeg",
                                           "/var/lib/flatpak/exports/bin/ffmpeg", "/opt/x/ffmpeg",
                                           "/usr/bin/ffmpeg"}));
  EXPECT_EQ(ffmpeg_candidates(std::nullopt).size(), 4u);
  EXPECT_EQ(ffmpeg_candidates(std::string("")).size(), 4u);
}

TEST(Ffmpeg, Locate) {
  struct Case {
    std::string setting;
    std::set<std::string> present;
    std::optional<std::string> path_env;
    std::string want;  // a path, or the whole error text
  } cases[] = {
      {"/opt/ff/ffmpeg", {"/opt/ff/ffmpeg"}, std::nullopt, "/opt/ff/ffmpeg"},
      // A set path is never searched for, and must be absolute even when the file exists.
      {"/opt/ff/ffmpeg", {"/usr/bin/ffmpeg"}, std::nullopt, "ffmpeg not found at /opt/ff/ffmpeg" + kNotFoundTail},
      {"ffmpeg", {"ffmpeg", "/usr/bin/ffmpeg"}, std::nullopt, "ffmpeg not found at ffmpeg" + kNotFoundTail},
      {"", {"/usr/local/bin/ffmpeg", "/opt/x/ffmpeg"}, "/opt/x", "/usr/local/bin/ffmpeg"},
      {"", {"/opt/x/ffmpeg"}, "bin:/opt/x", "/opt/x/ffmpeg"},
      {"", {"bin/ffmpeg"}, "bin", kMissing},  // relative PATH entries are skipped
      {"", {}, std::nullopt, kMissing},
  };
  for (const auto& c : cases) {
    auto got = locate_ffmpeg(c.setting, c.path_env, files(c.present));
    EXPECT_EQ(got ? got->string() : got.error(), c.want) << "setting=" << c.setting;
  }
}

TEST(Ffmpeg, LocateOnTheRealFileSystem) {
  // A folder is not a regular file; a symbolic link to a file is followed.
  fs::path dir = fs::temp_directory_path() / ("bv-ffmpeg-" + std::to_string(::getpid()));
  fs::create_directories(dir / "folder");
  { std::FILE* f = std::fopen((dir / "real").c_str(), "w"); std::fclose(f); }
  fs::create_symlink(dir / "real", dir / "link");
  EXPECT_FALSE(locate_ffmpeg((dir / "folder").string(), std::nullopt).ok());
  EXPECT_EQ(locate_ffmpeg((dir / "link").string(), std::nullopt)->string(), (dir / "link").string());
  EXPECT_FALSE(locate_ffmpeg((dir / "none").string(), std::nullopt).ok());
  fs::remove_all(dir);
}

TEST(Ffmpeg, DisplayName) {
  EXPECT_EQ(x11_display_name(nullptr), ":0");
  EXPECT_EQ(x11_display_name(":42"), ":42");
  EXPECT_EQ(x11_display_name("host:1.0"), "host:1.0");
  EXPECT_EQ(x11_display_name("\xff:1"), ":0");
}

TEST(Ffmpeg, ArgumentsExactly) {
  auto args = ffmpeg_arguments(":5", GrabRect{-1920, 30, 640, 480}, "/home/u/Videos/Brenvik_2026-01-02_03-04-05.mp4",
                               1797423958001016);
  EXPECT_EQ(args, (std::vector<std::string>{
                      "-hide_banner", "-loglevel", "error", "-nostats", "-y", "-f", "x11grab", "-framerate", "30",
                      "-video_size", "640x480", "-i", ":5+-1920,30", "-vf",
                      "setpts=(RTCTIME-1797423958001016)/(TB*1000000)", "-fps_mode", "cfr", "-r", "30", "-c:v",
                      "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-movflags", "+faststart",
                      "-progress", "pipe:1", "-stats_period", "0.1",
                      "/home/u/Videos/Brenvik_2026-01-02_03-04-05.mp4"}));
}

TEST(Ffmpeg, RelativeOutputCannotReadAsAnOptionOrProtocol) {
  for (std::string folder : {"-filter_complex", "pipe:", "Screenshots"}) {
    auto args = ffmpeg_arguments(":0", GrabRect{0, 0, 2, 2}, fs::path(folder) / "B_x.mp4", 0);
    EXPECT_EQ(args.back(), "./" + folder + "/B_x.mp4");
  }
}

}  // namespace
}  // namespace brenvik
