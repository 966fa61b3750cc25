// Finding ffmpeg and the exact command line it gets.
#include "record/ffmpeg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

namespace brenvik {
namespace {

namespace fs = std::filesystem;

// Follows "ffmpeg not found at " and the set path in the expected errors below. The whole text is
// compared, so a change of wording in the locator has to be made here too.
const std::string kNotFoundTail = " (Settings → Recording); leave the field empty to search for it.";
const std::string kMissing =
    "Screen recording needs ffmpeg: install it, or enter its location under Settings → Recording.";

// Builds a probe that answers from a set of names instead of the disk. It matches exact strings,
// so "bin/ffmpeg" and "/usr/bin/ffmpeg" are different files to it. The set is captured by value,
// so the probe stays valid after the case's argument is gone.
RegularFileProbe files(std::set<std::string> present, std::vector<std::string>* asked = nullptr) {
  return [present, asked](const fs::path& p) {
    if (asked) asked->push_back(p.string());
    return present.count(p.string()) > 0;
  };
}

// The PATH value splits into "/opt/x", an empty entry, "bin" and "/usr/bin". The empty and the
// relative entry are dropped, and the other two follow the four fixed folders in PATH order.
// Duplicates stay: /usr/bin is listed twice, which makes six candidates.
TEST(Ffmpeg, CandidatesFixedFoldersThenAbsolutePathEntries) {
  std::vector<std::string> got;
  for (auto& p : ffmpeg_candidates(std::string("/opt/x::bin:/usr/bin"))) got.push_back(p.string());
  EXPECT_EQ(got, (std::vector<std::string>{"/usr/bin/ffmpeg", "/usr/local/bin/ffmpeg", "/snap/bin/ffmpeg",
                                           "/var/lib/flatpak/exports/bin/ffmpeg", "/opt/x/ffmpeg",
                                           "/usr/bin/ffmpeg"}));
  // An unset PATH and an empty one give the same result, the fixed folders alone.
  EXPECT_EQ(ffmpeg_candidates(std::nullopt).size(), 4u);
  EXPECT_EQ(ffmpeg_candidates(std::string("")).size(), 4u);
}

// Each case sets a setting and a PATH against a made-up set of files. With an empty setting the
// first candidate present wins, so /usr/local/bin beats /opt/x from PATH even though both exist.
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
    // Success and failure share one comparison: the path if there is one, otherwise the error
    // text. An unexpected error therefore shows up in full in the test output.
    EXPECT_EQ(got ? got->string() : got.error(), c.want) << "setting=" << c.setting;
  }
}

// No probe is passed here, so the default one runs against real files. The process id in the
// folder name keeps test processes running at the same time apart.
TEST(Ffmpeg, LocateOnTheRealFileSystem) {
  // A folder is not a regular file; a symbolic link to a file is followed.
  fs::path dir = fs::temp_directory_path() / ("bv-ffmpeg-" + std::to_string(::getpid()));
  fs::create_directories(dir / "folder");
  { std::FILE* f = std::fopen((dir / "real").c_str(), "w"); std::fclose(f); }
  fs::create_symlink(dir / "real", dir / "link");
  EXPECT_FALSE(locate_ffmpeg((dir / "folder").string(), std::nullopt).ok());
  // The answer is the link's own path, not the file it points to.
  EXPECT_EQ(locate_ffmpeg((dir / "link").string(), std::nullopt)->string(), (dir / "link").string());
  EXPECT_FALSE(locate_ffmpeg((dir / "none").string(), std::nullopt).ok());
  fs::remove_all(dir);
}

// A missing name falls back to ":0", and so does one holding the byte 0xff, which cannot occur in
// UTF-8. Other names pass through unchanged, host and screen number included.
TEST(Ffmpeg, DisplayName) {
  EXPECT_EQ(x11_display_name(nullptr), ":0");
  EXPECT_EQ(x11_display_name(":42"), ":42");
  EXPECT_EQ(x11_display_name("host:1.0"), "host:1.0");
  EXPECT_EQ(x11_display_name("\xff:1"), ":0");
}

// Builds the expected command line from blocks and compares it whole, so a missing, extra or
// misplaced argument fails. The order matters because ffmpeg applies options to the next input or
// output named after them.
TEST(Ffmpeg, ArgumentsByVersion) {
  // Everything before -i belongs to the screen input. In ":5+-1920,30" the plus sign starts the
  // offset and the minus belongs to x, as for a monitor left of the origin.
  const std::vector<std::string> head = {"-hide_banner", "-loglevel", "level+info", "-nostats", "-debug_ts", "-y",
                                         "-thread_queue_size", "90", "-use_wallclock_as_timestamps", "1", "-f",
                                         "x11grab", "-framerate", "30", "-video_size", "640x480", "-i", ":5+-1920,30"};
  // A source of silence, expected only below 6.0. It makes ffmpeg see more than one input, which
  // is what gives the screen input its own reading thread there.
  const std::vector<std::string> second_input = {"-f", "lavfi", "-i", "anullsrc"};
  // "-map 0:v" takes just the video of the first input, so the silent second input never reaches
  // the file.
  const std::vector<std::string> encode = {"-map", "0:v", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt",
                                           "yuv420p", "-movflags", "+faststart", "-progress", "pipe:1"};
  const std::vector<std::string> rate = {"-r", "30"};
  // Expected from 4.4 on; the 4.3.6 case must do without it.
  const std::vector<std::string> period = {"-stats_period", "0.1"};
  const std::string out = "/home/u/Videos/Brenvik_2026-01-02_03-04-05.mp4";
  auto join = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  struct Case {
    const char* version;
    // The last two versions hold no usable number and get the same arguments as 6.1: an unknown
    // version is treated as new.
    std::vector<std::string> want;
  } cases[] = {
      {"ffmpeg version 4.3.6-0+deb11u1 Copyright", join({head, second_input, encode, rate, {out}})},
      {"ffmpeg version 4.4.2-0ubuntu0.22.04.1 Copyright", join({head, second_input, encode, rate, period, {out}})},
      {"ffmpeg version 5.1.9-0+deb12u1 Copyright", join({head, second_input, encode, rate, period, {out}})},
      // From 6.0 every input is read on a thread of its own already.
      {"ffmpeg version 6.1.1-3ubuntu5 Copyright", join({head, encode, rate, period, {out}})},
      {"ffmpeg version n7.1 Copyright", join({head, encode, rate, period, {out}})},
      {"ffmpeg version N-113000-g1234abcd Copyright", join({head, encode, rate, period, {out}})},
      {"", join({head, encode, rate, period, {out}})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ffmpeg_arguments(":5", GrabRect{-1920, 30, 640, 480}, out, parse_ffmpeg_version(c.version)), c.want)
        << c.version;
  }
  // The queue of raw frames is bounded by memory: 8 at 4K, 90 for small areas.
  auto queue = [](std::int64_t w, std::int64_t h) {
    auto a = ffmpeg_arguments(":0", GrabRect{0, 0, w, h}, "/o.mp4", FfmpegVersion{});
    // Returns the value right after the option's name. The name has to be in the list, otherwise
    // the index would run past its end.
    return a[std::find(a.begin(), a.end(), "-thread_queue_size") - a.begin() + 1];
  };
  // Both large sizes queue the same number of pixels: 3840 x 2160 x 8 and 1920 x 1080 x 32 are
  // each 66,355,200. At 320 x 240 that budget would allow far more frames, so the cap of 90
  // decides.
  EXPECT_EQ(queue(3840, 2160), "8");
  EXPECT_EQ(queue(1920, 1080), "32");
  EXPECT_EQ(queue(320, 240), "90");
}

// ffmpeg would take a leading "-" as an option and "pipe:" as a protocol. The "./" in front rules
// out both, and it is added to a harmless relative folder such as "Screenshots" as well.
TEST(Ffmpeg, RelativeOutputCannotReadAsAnOptionOrProtocol) {
  for (std::string folder : {"-filter_complex", "pipe:", "Screenshots"}) {
    auto args = ffmpeg_arguments(":0", GrabRect{0, 0, 2, 2}, fs::path(folder) / "B_x.mp4", FfmpegVersion{});
    EXPECT_EQ(args.back(), "./" + folder + "/B_x.mp4");
  }
}

// The text is the word after "ffmpeg version ", kept even if no number can be read from it. Major
// and minor are set together or not at all: "4" has no minor, so both stay -1. A leading "n" is
// skipped, so "n6.1.1" gives 6 and 1.
TEST(Ffmpeg, VersionParsed) {
  struct Case {
    const char* out;
    std::string text;
    int major, minor;
  } cases[] = {
      {"ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026\nbuilt with gcc", "5.1.9-0+deb12u1", 5, 1},
      {"ffmpeg version 4.4.2-0ubuntu0.22.04.1 Copyright", "4.4.2-0ubuntu0.22.04.1", 4, 4},
      {"ffmpeg version n6.1.1 Copyright", "n6.1.1", 6, 1},
      {"ffmpeg version 7.0-static https://johnvansickle.com", "7.0-static", 7, 0},
      {"ffmpeg version N-113000-gabc Copyright", "N-113000-gabc", -1, -1},
      {"ffmpeg version 4 Copyright", "4", -1, -1},
      {"not ffmpeg\nversion 1.2", "", -1, -1},
      {"", "", -1, -1},
  };
  for (const auto& c : cases) {
    FfmpegVersion v = parse_ffmpeg_version(c.out);
    EXPECT_EQ(v.text, c.text) << c.out;
    EXPECT_EQ(v.major, c.major) << c.out;
    EXPECT_EQ(v.minor, c.minor) << c.out;
  }
  // 4.3 is below 4.4, while 4.4 itself passes: the bound is inclusive.
  EXPECT_FALSE(parse_ffmpeg_version("ffmpeg version 4.3.1").at_least(4, 4));
  EXPECT_TRUE(parse_ffmpeg_version("ffmpeg version 4.4.1").at_least(4, 4));
  EXPECT_TRUE(FfmpegVersion{}.at_least(6, 0));  // unknown counts as new
}

// A shell script plays ffmpeg and appends a line to a file on each run. Two probes that leave one
// line show that the second answer came from memory.
TEST(Ffmpeg, VersionAskedOnceFromTheBinary) {
  const fs::path dir = fs::temp_directory_path() / ("bv-ffver-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path fake = dir / "ffmpeg", count = dir / "asked";
  {
    // The inner block closes the stream before the script is run; until then its text may still
    // sit in the buffer. Streaming a path writes it in double quotes, so the shell reads it as one
    // word.
    std::ofstream f(fake);
    f << "#!/bin/sh\necho x >> " << count << "\necho 'ffmpeg version 4.4.2-0ubuntu0.22.04.1 Copyright'\n";
  }
  // A file made by a stream is not executable, so the script could not be started without this.
  fs::permissions(fake, fs::perms::owner_all);
  EXPECT_EQ(probe_ffmpeg_version(fake).text, "4.4.2-0ubuntu0.22.04.1");
  EXPECT_EQ(probe_ffmpeg_version(fake).major, 4);
  std::ifstream asked(count);
  std::string all((std::istreambuf_iterator<char>(asked)), {});
  EXPECT_EQ(all, "x\n");
  // A binary that never answers gives an unknown version, in bounded time.
  const fs::path mute = dir / "mute";
  { std::ofstream(mute) << "#!/bin/sh\nexec sleep 30\n"; }
  fs::permissions(mute, fs::perms::owner_all);
  // The limit of 200 ms is far below the script's 30 seconds. Its "exec" turns the shell into the
  // sleeping process, so there is no separate child behind it.
  EXPECT_FALSE(probe_ffmpeg_version(mute, std::chrono::milliseconds(200)).known());
  EXPECT_FALSE(probe_ffmpeg_version(dir / "none").known());
  fs::remove_all(dir);
}

// The level tag picks the kind and is cut from the text, with "fatal" counting as an error. A
// component tag stays but loses its address: "[x11grab @ 0x5]" becomes "[x11grab]".
TEST(Ffmpeg, StandardErrorLinesClassified) {
  using K = FfmpegLine::Kind;
  struct Case {
    const char* line;
    K kind;
    std::string text;
    // Wall clock time in microseconds, or 0 if the line gives none. In the millisecond case
    // 1797462785763 is multiplied by 1000, which agrees with its pkt_pts_time of about 1.79746e+09
    // seconds.
    std::uint64_t stamp;
  } cases[] = {
      {"[x11grab @ 0x55f7f74f1400] [error] Cannot open display :9, error 1.", K::Error,
       "[x11grab] Cannot open display :9, error 1.", 0},
      {"[fatal] Error splitting the argument list: Option not found", K::Error,
       "Error splitting the argument list: Option not found", 0},
      {"[x11grab @ 0x5] [warning] Thread message queue blocking", K::Warning, "[x11grab] Thread message queue blocking",
       0},
      {"[info] Press [q] to stop, [?] for help", K::Chatter, "Press [q] to stop, [?] for help", 0},
      {"Unrecognized option 'fps_mode'.", K::Error, "Unrecognized option 'fps_mode'.", 0},  // no level tags
      {"[info] demuxer -> ist_index:0 type:video next_dts:NOPTS pkt_pts:1797462785763529 pkt_pts_time:1.79746e+09 "
       "pkt_dts:1797462785763529 off:-1797462785763529",
       K::Chatter, "", 1797462785763529},
      // 7.0 numbers the stream too; a millisecond time base is scaled.
      {"[info] demuxer -> ist_index:0:0 type:video pkt_pts:1797462785763 pkt_pts_time:1.79746e+09", K::Chatter, "",
       1797462785763000},
      // The stamp after the start shift, the other input, and a stamp that is no wall clock say nothing.
      {"[info] demuxer+ffmpeg -> ist_index:0 type:video pkt_pts:30585 pkt_pts_time:0.030585", K::Chatter, "", 0},
      {"[info] demuxer -> ist_index:1 type:audio pkt_pts:1797462785763529 pkt_pts_time:1.79746e+09", K::Chatter, "",
       0},
      {"[info] demuxer -> ist_index:0 type:video pkt_pts:3071 pkt_pts_time:3.071", K::Chatter, "", 0},
      {"[info] muxer <- type:video pkt_pts:0", K::Chatter, "", 0},
  };
  for (const auto& c : cases) {
    FfmpegLine l = classify_ffmpeg_line(c.line);
    EXPECT_EQ(l.kind, c.kind) << c.line;
    // An empty expected text means the text is not checked, as for the timestamp lines, where kind
    // and stamp are what count.
    if (!c.text.empty()) {
      EXPECT_EQ(l.text, c.text) << c.line;
    }
    EXPECT_EQ(l.grab_stamp_us, c.stamp) << c.line;
  }
}

// A line that names a cause beats general ones such as "Conversion failed!", even if those come
// later. If there are just general lines, the last one is used, and no lines give an empty reason.
// A refused option is reworded to name the option and the ffmpeg version.
TEST(Ffmpeg, TheMostTellingLineIsTheReason) {
  const FfmpegVersion v44 = parse_ffmpeg_version("ffmpeg version 4.4.2-0ubuntu0.22.04.1");
  struct Case {
    std::vector<std::string> lines;
    std::string want;
  } cases[] = {
      {{"[mp4] av_interleaved_write_frame(): No space left on device",
        "Error initializing output stream 0:0 -- ", "Conversion failed!"},
       "[mp4] av_interleaved_write_frame(): No space left on device"},
      {{"Error writing trailer of /v/a.mp4: No space left on device", "Error closing file /v/a.mp4: Permission denied"},
       "Error closing file /v/a.mp4: Permission denied"},  // two reasons: the later
      {{"[libx264] broken ffmpeg default settings detected", "Error initializing output stream 0:0 -- "},
       "[libx264] broken ffmpeg default settings detected"},
      {{"Error initializing output stream 0:0 -- ", "Conversion failed!"}, "Conversion failed!"},
      {{"[x11grab] Cannot open display :9, error 1.", ":9+0,0: Input/output error"},
       "[x11grab] Cannot open display :9, error 1."},
      {{"Unrecognized option 'fps_mode'.", "Error splitting the argument list: Option not found"},
       "ffmpeg 4.4.2-0ubuntu0.22.04.1 does not take the option -fps_mode"},
      {{"Option stats_period not found."}, "ffmpeg 4.4.2-0ubuntu0.22.04.1 does not take the option -stats_period"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ffmpeg_failure_reason(c.lines, v44), c.want) << c.want;
  // Without a version text the message says so instead of leaving a gap.
  EXPECT_EQ(ffmpeg_failure_reason({"Unrecognized option 'debug_ts'."}, FfmpegVersion{}),
            "ffmpeg (version unknown) does not take the option -debug_ts");
}

}  // namespace
}  // namespace brenvik
