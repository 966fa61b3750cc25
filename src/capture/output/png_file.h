#pragma once
// Writing PNG bytes to disk: fresh names claimed by exclusive creation, and explicit
// paths (the x-path header, the save dialog) replaced atomically. No settings, no
// shell: the callers in save.cpp supply the folder, prefix and timestamp.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace brenvik {

// Creates `folder` (with its ancestors), then claims the first free candidate name
// "{prefix}_{timestamp}[_{n}].png" by creating it exclusively, so concurrent saves
// never share a file. A write that fails removes the partial file.
// Failures: "cannot create {folder}: {}", "cannot create {candidate}: {}",
// "cannot write {path}: {}", "too many files named {}_{} in {}".
Result<std::filesystem::path> write_fresh_png(const std::filesystem::path& folder,
                                              std::string_view prefix, std::string_view timestamp,
                                              std::span<const std::uint8_t> png);

// The extension of the path's last component (the part after its last dot), or
// nothing for a component that is "..", ".", begins with its only dot, has no dot,
// or is missing ("a/"-style trailing slashes are ignored, as "a/shot/" names "shot").
std::optional<std::string> path_extension(std::string_view path);

// The explicit-path rules: a path holding a NUL byte is refused; another extension
// than png (any ASCII case) fails with "{} is not a .png file"; a name without one
// gets ".png"; the parent folder is created (its failure is the system's text alone);
// the bytes go to a temporary file beside the target, which is then renamed over it,
// so a failed write leaves any existing file as it was ("cannot write {}: {}").
// A symlink is followed to the file it names; a target that is not a regular file
// (a device, a FIFO) is written in place. Answers the path written.
Result<std::filesystem::path> write_png_to_path(std::string path, std::span<const std::uint8_t> png);

// The explicit path an x-path header value asks for: only a non-empty value of
// tabs and bytes 0x20..0x7E counts; it is percent-decoded ("%" and two hex digits
// of either case; any other "%" stays) and read as UTF-8 with invalid sequences
// replaced by U+FFFD. Nothing when the header does not count.
std::optional<std::string> explicit_path_from_header(const std::optional<std::string>& value);

}  // namespace brenvik
