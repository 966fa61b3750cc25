#include "record/ffmpeg.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "base/child_output.h"
#include "base/diag.h"

namespace brenvik {

namespace fs = std::filesystem;

bool is_regular_file_followed(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::vector<fs::path> ffmpeg_candidates(const std::optional<std::string>& path_env) {
  std::vector<fs::path> out;
  for (std::string_view folder : kFfmpegFolders) out.push_back(fs::path(folder) / "ffmpeg");
  if (!path_env) return out;
  std::string_view rest = *path_env;
  while (true) {
    std::size_t colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    // Relative entries would make the working folder choose the program.
    if (!entry.empty() && entry.front() == '/') out.push_back(fs::path(entry) / "ffmpeg");
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return out;
}

Result<fs::path> locate_ffmpeg(const std::string& setting, const std::optional<std::string>& path_env,
                               const RegularFileProbe& is_file) {
  if (!setting.empty()) {
    if (setting.front() == '/' && is_file(setting)) return fs::path(setting);
    return err("ffmpeg not found at " + setting +
               " (Settings → Recording); leave the field empty to search for it.");
  }
  for (const fs::path& candidate : ffmpeg_candidates(path_env)) {
    if (is_file(candidate)) return candidate;
  }
  return err("Screen recording needs ffmpeg: install it, or enter its location under Settings → Recording.");
}

std::string x11_display_name(const char* display_env) {
  if (!display_env) return ":0";
  std::string value(display_env);
  return lossy_utf8(value) == value ? value : ":0";
}

namespace {

// A relative save folder could start with '-' (read as an option) or look like
// "proto:" (read as a protocol); "./" keeps it a plain file in the same place.
std::string output_argument(const fs::path& output) {
  if (output.is_absolute()) return output.string();
  return "./" + output.string();
}

}  // namespace

namespace {

int leading_number(std::string_view& s) {
  int n = 0;
  std::size_t i = 0;
  while (i < s.size() && i < 6 && s[i] >= '0' && s[i] <= '9') n = n * 10 + (s[i++] - '0');
  if (i == 0) return -1;
  s.remove_prefix(i);
  return n;
}

// Raw frames the grab may queue while the encoder starts (it stamps them as they
// are grabbed, so none is lost to a slow start): as many as fit in this budget,
// within the bounds below.
constexpr std::int64_t kQueueBytes = 256ll << 20;
constexpr std::int64_t kQueueMin = 8, kQueueMax = 90;

}  // namespace


FfmpegVersion parse_ffmpeg_version(std::string_view out) {
  FfmpegVersion v;
  constexpr std::string_view kLead = "version ";
  std::size_t at = out.find(kLead);
  if (at == std::string_view::npos || out.substr(0, at).find('\n') != std::string_view::npos) return v;
  std::string_view rest = out.substr(at + kLead.size());
  rest = rest.substr(0, rest.find_first_of(" \r\n"));
  v.text = lossy_utf8(rest);
  if (!rest.empty() && rest.front() == 'n') rest.remove_prefix(1);  // release tags from git: n6.1.1
  int major = leading_number(rest);
  if (major < 0 || rest.empty() || rest.front() != '.') return v;
  rest.remove_prefix(1);
  int minor = leading_number(rest);
  if (minor < 0) return v;
  v.major = major;
  v.minor = minor;
  return v;
}

FfmpegVersion probe_ffmpeg_version(const fs::path& program, std::chrono::milliseconds timeout) {
  struct Known {
    fs::path path;
    std::uintmax_t size;
    fs::file_time_type changed;
    FfmpegVersion version;
  };
  static std::mutex mu;
  static std::vector<Known> known;
  std::error_code ec1, ec2;
  const std::uintmax_t size = fs::file_size(program, ec1);
  const fs::file_time_type changed = fs::last_write_time(program, ec2);
  {
    std::lock_guard lock(mu);
    for (const auto& k : known) {
      if (!ec1 && !ec2 && k.path == program && k.size == size && k.changed == changed) return k.version;
    }
  }
  FfmpegVersion v;
  if (auto run = run_for_output(program.string(), {"-version"}, {.timeout = timeout}); run && !run->timed_out)
    v = parse_ffmpeg_version(run->out);
  if (!ec1 && !ec2) {
    std::lock_guard lock(mu);
    known.push_back({program, size, changed, v});
  }
  return v;
}

std::vector<std::string> ffmpeg_arguments(const std::string& display, const GrabRect& grab, const fs::path& output,
                                          const FfmpegVersion& version) {
  const std::int64_t frame_bytes = std::max<std::int64_t>(1, grab.width * grab.height * 4);
  const std::int64_t queue = std::clamp(kQueueBytes / frame_bytes, kQueueMin, kQueueMax);
  // Every frame keeps the wall-clock time it was grabbed at, and the clip begins
  // with the first one: its content runs with the timer, which starts at that
  // first frame (read from the "-debug_ts" line of its packet; the level tags tell
  // those lines from warnings and errors). Before 6.0 ffmpeg reads a single input
  // on its main thread, so the grab would stop while the encoder starts (a frozen
  // first second or two on a loaded machine); an unused second input makes it
  // read each input on a thread of its own, which grabs on time meanwhile.
  std::vector<std::string> a = {"-hide_banner",
                                "-loglevel",
                                "level+info",
                                "-nostats",
                                "-debug_ts",
                                "-y",
                                "-thread_queue_size",
                                std::to_string(queue),
                                "-use_wallclock_as_timestamps",
                                "1",
                                "-f",
                                "x11grab",
                                "-framerate",
                                std::to_string(kFrameRate),
                                "-video_size",
                                std::to_string(grab.width) + "x" + std::to_string(grab.height),
                                "-i",
                                display + "+" + std::to_string(grab.x) + "," + std::to_string(grab.y)};
  if (!version.at_least(6, 0)) {
    for (const char* x : {"-f", "lavfi", "-i", "anullsrc"}) a.emplace_back(x);
  }
  for (const char* x : {"-map", "0:v", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-movflags",
                        "+faststart", "-progress", "pipe:1"}) {
    a.emplace_back(x);
  }
  // An MP4 is written at a constant rate; without one given, the rate is guessed
  // from the first wall-clock stamps (29.58, 57 ...) and frames are repeated to
  // fill it. At the grab's own rate each grabbed frame takes one slot; only a
  // frame that never came is filled by its predecessor.
  a.emplace_back("-r");
  a.push_back(std::to_string(kFrameRate));
  // Progress ("frame=N") every 0.1 s where the binary takes it (4.4 on), else 0.5 s.
  if (version.at_least(4, 4)) {
    a.emplace_back("-stats_period");
    a.emplace_back("0.1");
  }
  a.push_back(output_argument(output));
  return a;
}

namespace {

// The text after " {key}:" up to the next blank.
std::string_view field(std::string_view line, std::string_view key) {
  const std::string needle = " " + std::string(key) + ":";
  std::size_t at = line.find(needle);
  if (at == std::string_view::npos) return {};
  std::string_view rest = line.substr(at + needle.size());
  return rest.substr(0, rest.find(' '));
}

// The stamp of a "demuxer ->" line in microseconds since the Unix epoch, or 0
// when it is not a wall-clock stamp. The count is in the stream's time base,
// which the line gives only through the rounded seconds beside it.
std::uint64_t grab_stamp_us(std::string_view line) {
  const std::string ticks_text(field(line, "pkt_pts")), seconds_text(field(line, "pkt_pts_time"));
  char* end = nullptr;
  const long long ticks = std::strtoll(ticks_text.c_str(), &end, 10);
  if (ticks_text.empty() || *end != '\0' || ticks <= 0) return 0;
  const double seconds = std::strtod(seconds_text.c_str(), &end);
  if (seconds_text.empty() || *end != '\0') return 0;
  // Only a wall-clock stamp (2001 to 5138) says when the frame was grabbed.
  if (!(seconds > 1e9 && seconds < 1e11)) return 0;
  const int digits = static_cast<int>(std::lround(std::log10(static_cast<double>(ticks) / seconds)));
  long double us = static_cast<long double>(ticks);
  for (int d = digits; d < 6; ++d) us *= 10;
  for (int d = digits; d > 6; --d) us /= 10;
  return static_cast<std::uint64_t>(std::llround(us));
}

}  // namespace

FfmpegLine classify_ffmpeg_line(std::string_view line) {
  FfmpegLine out;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) line.remove_suffix(1);
  struct Tag {
    std::string_view tag;
    FfmpegLine::Kind kind;
  };
  static constexpr Tag kTags[] = {{"[panic] ", FfmpegLine::Kind::Error},     {"[fatal] ", FfmpegLine::Kind::Error},
                                  {"[error] ", FfmpegLine::Kind::Error},     {"[warning] ", FfmpegLine::Kind::Warning},
                                  {"[info] ", FfmpegLine::Kind::Chatter},    {"[verbose] ", FfmpegLine::Kind::Chatter},
                                  {"[debug] ", FfmpegLine::Kind::Chatter},   {"[trace] ", FfmpegLine::Kind::Chatter}};
  std::string text(line);
  // A binary without level tags: every line may be the telling one.
  out.kind = FfmpegLine::Kind::Error;
  for (const auto& t : kTags) {
    std::size_t at = text.find(t.tag);
    if (at == std::string::npos) continue;
    out.kind = t.kind;
    text.erase(at, t.tag.size());
    break;
  }
  // "[libx264 @ 0x55d5c7a4e2c0] ..." reads "[libx264] ...".
  if (!text.empty() && text.front() == '[') {
    std::size_t close = text.find(']');
    std::size_t ptr = text.find(" @ 0x");
    if (close != std::string::npos && ptr != std::string::npos && ptr < close) text.erase(ptr, close - ptr);
  }
  // The stamps of -debug_ts: chatter, but the grab's first packet says when the
  // first frame was grabbed. The grab is input 0 ("ist_index:0" before 7.0,
  // "ist_index:0:0" from it).
  const std::string_view t = text;
  for (std::string_view lead : {"demuxer", "decoder ", "encoder ", "muxer <- ", "filter "}) {
    if (t.substr(0, lead.size()) == lead) out.kind = FfmpegLine::Kind::Chatter;
  }
  constexpr std::string_view kGrab = "demuxer -> ist_index:0";
  if (t.substr(0, kGrab.size()) == kGrab && t.size() > kGrab.size() && (t[kGrab.size()] == ' ' || t[kGrab.size()] == ':')) {
    out.grab_stamp_us = grab_stamp_us(t);
  }
  out.text = lossy_utf8(text);
  return out;
}

namespace {

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// An option the binary does not know, from its own words; "" when none.
std::string refused_option(std::string_view line) {
  for (std::string_view lead : {"Unrecognized option '", "Option not found: '"}) {
    std::size_t at = line.find(lead);
    if (at == std::string_view::npos) continue;
    std::string_view rest = line.substr(at + lead.size());
    std::size_t end = rest.find('\'');
    if (end != std::string_view::npos && end > 0) return std::string(rest.substr(0, end));
  }
  constexpr std::string_view kOption = "Option ";
  if (line.rfind(kOption, 0) == 0 && contains(line, " not found")) {
    std::string_view rest = line.substr(kOption.size());
    std::size_t end = rest.find(' ');
    if (end != std::string_view::npos && end > 0) return std::string(rest.substr(0, end));
  }
  return {};
}

// How much a line says about why the encoder ended. A bare "Input/output error"
// follows the line that says what went wrong (ffmpeg's name for a failed open).
int telling(std::string_view line) {
  static constexpr std::string_view kReasons[] = {
      "No space left on device", "Permission denied",      "Read-only file system", "Disk quota exceeded",
      "File too large",          "No such file or directory", "Not a directory",
      "Is a directory",          "Cannot open display",    "Cannot allocate memory",  "Unknown encoder",
      "Too many open files",     "Connection refused",     "Operation not permitted"};
  static constexpr std::string_view kGeneric[] = {"Error initializing output stream", "Conversion failed",
                                                  "Error splitting the argument list", "Exiting normally",
                                                  "Error opening output files", "Error while filtering",
                                                  "Error closing file", "Terminating thread with return code",
                                                  "Nothing was written into output file"};
  for (auto r : kReasons) {
    if (contains(line, r)) return 3;
  }
  for (auto g : kGeneric) {
    if (contains(line, g)) return 0;
  }
  return 1;
}

}  // namespace

std::string ffmpeg_failure_reason(const std::vector<std::string>& lines, const FfmpegVersion& version) {
  for (const auto& l : lines) {
    if (std::string opt = refused_option(l); !opt.empty()) {
      if (opt.front() != '-') opt.insert(0, "-");
      return "ffmpeg " + (version.text.empty() ? std::string("(version unknown)") : version.text) +
             " does not take the option " + opt;
    }
  }
  const std::string* best = nullptr;
  int best_score = -1;
  for (const auto& l : lines) {
    const int score = telling(l);
    if (score >= best_score) {
      best = &l;
      best_score = score;
    }
  }
  return best ? *best : std::string();
}

}  // namespace brenvik
