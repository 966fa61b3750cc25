#include "capture/output/png_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "capture/output/naming.h"
#include "base/diag.h"

namespace brenvik {

namespace fs = std::filesystem;

namespace {

std::string sys_text(int e) { return std::system_category().message(e); }

// Writes everything; answers the failure's text. A write interrupted by a signal is
// retried; one that makes no progress is a failure.
std::optional<std::string> write_all(int fd, std::span<const std::uint8_t> bytes) {
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys_text(errno);
    }
    if (n == 0) return std::string("the write made no progress");
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

// Closing can be where a deferred write error shows (network file systems).
std::optional<std::string> close_checked(int fd) {
  if (::close(fd) != 0 && errno != EINTR) return sys_text(errno);
  return std::nullopt;
}

bool iequals_png(std::string_view ext) {
  if (ext.size() != 3) return false;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(ext[0]) == 'p' && lower(ext[1]) == 'n' && lower(ext[2]) == 'g';
}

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

// Follows symlinks (at most 40, as the kernel does) to the entry the path names.
fs::path final_target(const fs::path& path) {
  fs::path target = path;
  for (int i = 0; i < 40; ++i) {
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
    std::error_code ec;
    fs::path link = fs::read_symlink(target, ec);
    if (ec) return target;
    target = link.is_absolute() ? link : target.parent_path() / link;
  }
  return target;
}

fs::path temp_name_beside(const fs::path& target) {
  static std::atomic<std::uint64_t> counter{0};
  auto tick = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::uint64_t salt = tick ^ (static_cast<std::uint64_t>(::getpid()) << 40) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(salt));
  return target.parent_path() / ("." + target.filename().string() + "." + hex + ".part");
}

// Writes a device or FIFO in place: there is nothing to replace atomically.
Result<void> write_in_place(const fs::path& target, const std::string& shown,
                            std::span<const std::uint8_t> png) {
  int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return err("cannot write " + shown + ": " + sys_text(errno));
  auto failure = write_all(fd, png);
  auto closed = close_checked(fd);
  if (!failure) failure = closed;
  if (failure) return err("cannot write " + shown + ": " + *failure);
  return ok();
}

Result<void> replace_atomically(const fs::path& target, const std::string& shown,
                                std::span<const std::uint8_t> png, const struct stat* existing) {
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = temp_name_beside(target);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST && errno != EINTR) break;
  }
  if (fd < 0) return err("cannot write " + shown + ": " + sys_text(errno));
  // The replacement keeps the permissions of the file it replaces.
  if (existing) (void)::fchmod(fd, existing->st_mode & 07777);
  auto failure = write_all(fd, png);
  if (!failure && ::fdatasync(fd) != 0) failure = sys_text(errno);
  auto closed = close_checked(fd);
  if (!failure) failure = closed;
  if (!failure && ::rename(temp.c_str(), target.c_str()) != 0) failure = sys_text(errno);
  if (failure) {
    ::unlink(temp.c_str());
    return err("cannot write " + shown + ": " + *failure);
  }
  return ok();
}

}  // namespace

Result<fs::path> write_fresh_png(const fs::path& folder, std::string_view prefix,
                                 std::string_view timestamp, std::span<const std::uint8_t> png) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return err("cannot create " + lossy_path(folder) + ": " + ec.message());
  for (std::uint32_t n = 1; n <= kMaxCandidates; ++n) {
    fs::path path = folder / candidate_name(prefix, timestamp, "png", n);
    int fd;
    do {
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return err("cannot create " + lossy_path(path) + ": " + sys_text(errno));
    }
    auto failure = write_all(fd, png);
    auto closed = close_checked(fd);
    if (!failure) failure = closed;
    if (failure) {
      // Nothing half-written is left under a screenshot's name.
      ::unlink(path.c_str());
      return err("cannot write " + lossy_path(path) + ": " + *failure);
    }
    return path;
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
  if (end != path.size()) return err("cannot write " + shown + ": " + sys_text(EISDIR));
  fs::path real = final_target(target);
  struct stat st;
  bool exists = ::stat(real.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return err("cannot write " + shown + ": " + sys_text(EISDIR));
  Result<void> written = (exists && !S_ISREG(st.st_mode)) ? write_in_place(real, shown, png)
                                                          : replace_atomically(real, shown, png, exists ? &st : nullptr);
  if (!written) return Error{written.error()};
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
