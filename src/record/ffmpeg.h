#pragma once
// The external encoder: where to find `ffmpeg`, and the exact command line that
// grabs an area of the X11 display into an MP4 file.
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

// The arguments after the program: x11grab of `grab` on `display`, frames stamped
// from `origin_us` (wall clock, microseconds since the Unix epoch) at a constant
// kFrameRate, libx264, yuv420p, fast start, progress on standard output,
// overwriting `output` (a relative one is given as "./{output}", so it can never
// read as an option or a protocol).
std::vector<std::string> ffmpeg_arguments(const std::string& display, const GrabRect& grab,
                                          const std::filesystem::path& output, std::uint64_t origin_us);

}  // namespace brenvik
