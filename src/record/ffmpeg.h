#pragma once
// The external encoder: where to find `ffmpeg`, and the exact command line that
// grabs an area of the X11 display into an MP4 file.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/geometry.h"
#include "base/result.h"

namespace brenvik {

// Whether a path names a regular file, symbolic links followed; a failed lookup is no.
using RegularFileProbe = std::function<bool(const std::filesystem::path&)>;
bool is_regular_file_followed(const std::filesystem::path& p);

// Searched in this order when `ffmpegPath` is empty, then every absolute PATH entry.
inline constexpr std::string_view kFfmpegFolders[] = {"/usr/bin", "/usr/local/bin", "/snap/bin",
                                                      "/var/lib/flatpak/exports/bin"};

// The candidates for an empty setting: the fixed folders, then each PATH entry
// (raw bytes split at ':') that begins with '/', duplicates kept.
std::vector<std::filesystem::path> ffmpeg_candidates(const std::optional<std::string>& path_env);

// A set `ffmpegPath` must be absolute and a regular file; an empty one is searched for.
Result<std::filesystem::path> locate_ffmpeg(const std::string& setting, const std::optional<std::string>& path_env,
                                            const RegularFileProbe& is_file = is_regular_file_followed);

// DISPLAY when set and valid UTF-8, else ":0". Null for unset.
std::string x11_display_name(const char* display_env);

inline constexpr int kFrameRate = 30;

// The version an ffmpeg binary reports ("ffmpeg version 5.1.9-0+deb12u1 ..."): its
// text as printed, and the release numbers when they can be read (a build from
// the source tree, "N-113000-g...", has none: it counts as the newest).
struct FfmpegVersion {
  std::string text;  // "" when the binary did not say
  int major = -1, minor = -1;
  bool known() const { return major >= 0; }
  bool at_least(int ma, int mi) const { return !known() || major > ma || (major == ma && minor >= mi); }
};
FfmpegVersion parse_ffmpeg_version(std::string_view version_output);

// Asks `program -version` once per binary (path, size and change time), waiting at
// most `timeout`; a binary that does not answer gives an unknown version.
FfmpegVersion probe_ffmpeg_version(const std::filesystem::path& program,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(15));

// The arguments after the program, for the version the binary reported: x11grab
// of `grab` on `display`, each frame stamped with the wall-clock time it was grabbed
// and the clip starting at the first grabbed frame, libx264, yuv420p, fast start,
// progress on standard output, the stamp of every packet read on standard error
// (so the first frame's time can be read: first_frame_us), overwriting `output`
// (a relative one is given as "./{output}", so it can never read as an option or
// a protocol).
std::vector<std::string> ffmpeg_arguments(const std::string& display, const GrabRect& grab,
                                          const std::filesystem::path& output, const FfmpegVersion& version);

// What a line of ffmpeg's standard error is, with `-loglevel level+...`.
struct FfmpegLine {
  enum class Kind { Chatter, Warning, Error } kind = Kind::Chatter;
  std::string text;  // without the level tag
  // The wall-clock stamp (µs since the Unix epoch) of the first packet of the
  // grab, from its "demuxer ->" line; 0 for every other line.
  std::uint64_t grab_stamp_us = 0;
};
FfmpegLine classify_ffmpeg_line(std::string_view line);

// The most telling of the warnings and errors ffmpeg wrote last (a system reason,
// "No space left on device" or "Permission denied", over a generic "Error
// initializing output stream"), an option the binary refused named with its
// version; "" when there is none.
std::string ffmpeg_failure_reason(const std::vector<std::string>& lines, const FfmpegVersion& version);

}  // namespace brenvik
