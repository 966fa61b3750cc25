#include "record/ffmpeg.h"

#include <system_error>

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

std::vector<std::string> ffmpeg_arguments(const std::string& display, const GrabRect& grab,
                                          const fs::path& output, std::uint64_t origin_us) {
  // Each frame is stamped with the wall-clock time since `origin_us` (when the
  // encoder was started, as the timer shows it) and the output runs at a constant
  // rate: a start-up delay or a grab that falls behind on a loaded machine repeats
  // frames instead of shortening the clip. Progress lines ("frame=N") go to
  // standard output, so a stop can wait until the clip has caught up with it.
  return {"-hide_banner",
          "-loglevel",
          "error",
          "-nostats",
          "-y",
          "-f",
          "x11grab",
          "-framerate",
          "30",
          "-video_size",
          std::to_string(grab.width) + "x" + std::to_string(grab.height),
          "-i",
          display + "+" + std::to_string(grab.x) + "," + std::to_string(grab.y),
          "-vf",
          "setpts=(RTCTIME-" + std::to_string(origin_us) + ")/(TB*1000000)",
          "-fps_mode",
          "cfr",
          "-r",
          std::to_string(kFrameRate),
          "-c:v",
          "libx264",
          "-preset",
          "veryfast",
          "-pix_fmt",
          "yuv420p",
          "-movflags",
          "+faststart",
          "-progress",
          "pipe:1",
          "-stats_period",
          "0.1",
          output_argument(output)};
}

}  // namespace brenvik
