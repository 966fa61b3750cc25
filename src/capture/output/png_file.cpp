#include "capture/output/png_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "capture/output/naming.h"
#include "base/ascii.h"
#include "base/diag.h"
#include "base/files.h"

namespace brenvik {

namespace fs = std::filesystem;

namespace {

// New output files are 0666 before the umask, like any file a user makes.
constexpr mode_t kOutputFileMode = 0666;

bool iequals_png(std::string_view ext) { return ascii_iequals(ext, "png"); }

// The last component of `path` as [begin, end) with trailing slashes left out.
std::pair<std::size_t, std::size_t> last_component(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  std::size_t slash = path.substr(0, end).rfind('/');
  std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
  return {begin, end};
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes a device or FIFO in place: there is nothing to replace atomically.
Result<void> write_in_place(const fs::path& target, const std::string& shown, std::span<const std::uint8_t> png) {
  UniqueFd fd(::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY));
  if (!fd) return err("cannot write " + shown + ": " + system_error_text(errno));
  auto written = write_all(fd.get(), png);
  auto closed = fd.close();
  if (!written || !closed) return err("cannot write " + shown + ": " + (written ? closed : written).error());
  return ok();
}

}  // namespace

Result<fs::path> write_fresh_png(const fs::path& folder, std::string_view prefix,
                                 std::string_view timestamp, std::span<const std::uint8_t> png) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return err("cannot create " + lossy_path(folder) + ": " + ec.message());
  // The bytes go whole into a hidden temporary first; a name is only ever given to a
  // complete, synced file, so a kill mid-write leaves no truncated screenshot.
  bool created = false;
  auto staged = StagedFile::write(folder, png, kOutputFileMode, true, &created);
  if (!staged)
    return err((created ? "cannot write " : "cannot create ") +
               lossy_path(folder / candidate_name(prefix, timestamp, "png", 1)) + ": " + staged.error());
  for (std::uint32_t n = 1; n <= kMaxCandidates; ++n) {
    fs::path path = folder / candidate_name(prefix, timestamp, "png", n);
    // Claiming the name and giving it the content are one exclusive step.
    auto linked = staged->link_fresh(path);
    if (!linked) return err("cannot create " + lossy_path(path) + ": " + linked.error());
    if (*linked) return path;
  }
  return err(too_many_files_message(prefix, timestamp, folder));
}

std::optional<std::string> path_extension(std::string_view path) {
  auto [begin, end] = last_component(path);
  std::string_view comp = path.substr(begin, end - begin);
  if (comp.empty() || comp == "." || comp == "..") return std::nullopt;
  std::size_t dot = comp.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(comp.substr(dot + 1));
}

Result<fs::path> write_png_to_path(std::string path, std::span<const std::uint8_t> png) {
  if (path.find('\0') != std::string::npos) return err("invalid path: it contains a NUL byte");
  if (auto ext = path_extension(path)) {
    if (!iequals_png(*ext)) return err(lossy_utf8(path) + " is not a .png file");
  } else {
    auto [begin, end] = last_component(path);
    std::string_view comp = std::string_view(path).substr(begin, end - begin);
    if (!comp.empty() && comp != "." && comp != "..") path = path.substr(0, end) + ".png";
  }
  fs::path target(path);
  const std::string shown = lossy_utf8(path);
  const std::size_t end = last_component(path).second;
  // "a/shot.png/" names a folder: never create one named after the file.
  fs::path parent = fs::path(path.substr(0, end)).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return err(ec.message());
  }
  if (end != path.size()) return err("cannot write " + shown + ": " + system_error_text(EISDIR));
  auto real = resolve_write_target(target);
  if (!real) return err("cannot write " + shown + ": " + real.error());
  // A link is written through only to a PNG: "shot.png" pointing at the user's
  // ~/.bashrc must not replace it with pixels.
  if (real->path != target) {
    auto ext = path_extension(real->path.string());
    if (!ext || !iequals_png(*ext))
      return err(shown + " is a link to " + lossy_path(real->path) + ", which is not a .png file");
  }
  if (real->kind == WriteTarget::Kind::Other) {
    if (auto r = write_in_place(real->path, shown, png); !r) return Error{r.error()};
    return target;
  }
  if (auto r = write_file_atomically(target, png, kOutputFileMode); !r)
    return err("cannot write " + shown + ": " + r.error());
  return target;
}

std::optional<std::string> explicit_path_from_header(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  for (unsigned char c : *value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  }
  const std::string& v = *value;
  std::string bytes;
  bytes.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '%' && i + 2 < v.size() && hex_value(v[i + 1]) >= 0 && hex_value(v[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(v[i + 1]) * 16 + hex_value(v[i + 2])));
      i += 2;
    } else {
      bytes.push_back(v[i]);
    }
  }
  return lossy_utf8(bytes);
}

}  // namespace brenvik
