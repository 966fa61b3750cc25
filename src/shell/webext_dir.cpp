/*
 * Gives the web processes a folder from which they can load the extension linked into this
 * program. locate_webext_dir first has write_carried_webext put the linked bytes into a per-user
 * runtime folder, and looks for an installed copy only when that fails. The write path opens the
 * folder once, checks its owner, mode and mount through that descriptor, and then compares, writes
 * and renames relative to it. Failures travel as error text, which the caller sees only if the
 * fallback finds nothing either.
 */
#include "shell/webext_dir.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/unique_fd.h"
#include "shell/internal.h"

// The extension as built, linked in by the build (webext_blob.S).
extern "C" const unsigned char brenvik_webext_blob[];
extern "C" const unsigned char brenvik_webext_blob_end[];

namespace brenvik::shell::detail {
namespace {

std::size_t blob_size() { return static_cast<std::size_t>(brenvik_webext_blob_end - brenvik_webext_blob); }

// The first 16 hex digits of the copy's SHA-256: any change of the carried bytes,
// a rebuild or a patched copy, gets a folder of its own.
std::string content_key() {
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, brenvik_webext_blob, blob_size());
  // SHA-256 in hex is 64 characters, so the first 16 are there whatever the blob holds.
  std::string key(hex, 16);
  g_free(hex);
  return key;
}

std::string sys_error(const std::string& what, int e) { return what + ": " + system_error_text(e); }

// Closes its descriptor on every early return. Copying is deleted because two owners would close
// the same number twice; a negative value means the open failed and there is nothing to close.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// write may take only part of the data: of 100000 bytes it may accept 65536, and the loop goes on
// with the other 34464. On false, errno is still that of the failed write, which the caller
// reports.
bool write_all(int fd, const unsigned char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// A regular file of ours holding exactly the carried bytes.
bool holds_blob(int dir) {
  Fd f(::openat(dir, kWebextFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (f.fd < 0) return false;
  struct stat st {};
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      static_cast<std::size_t>(st.st_size) != blob_size()) {
    return false;
  }
  std::vector<unsigned char> buf(64 * 1024);
  std::size_t at = 0;
  while (at < blob_size()) {
    ssize_t r = ::read(f.fd, buf.data(), buf.size());
    if (r < 0 && errno == EINTR) continue;
    // A read of 0 means the file shrank after fstat. The sum check catches one that grew, and
    // keeps memcmp from running past the end of the blob.
    if (r <= 0 || at + static_cast<std::size_t>(r) > blob_size()) return false;
    if (std::memcmp(buf.data(), brenvik_webext_blob + at, static_cast<std::size_t>(r)) != 0) return false;
    at += static_cast<std::size_t>(r);
  }
  return true;
}

// For /opt/x/bin/prog this tries /opt/x/bin/webext, then /opt/x/lib/brenvik/webext. With the
// error_code overload, a candidate that cannot be examined counts as absent instead of throwing.
std::string installed_dir() {
  std::filesystem::path exe = executable_path();
  if (exe.empty()) return {};
  std::error_code ec;
  for (auto cand : {exe.parent_path() / "webext", exe.parent_path() / ".." / "lib" / "brenvik" / "webext"}) {
    if (std::filesystem::exists(cand / kWebextFile, ec)) return std::filesystem::weakly_canonical(cand, ec).string();
  }
  return {};
}

bool debug_on() { return std::getenv("BRENVIK_DEBUG") != nullptr; }

}  // namespace

Result<std::string> write_carried_webext(const std::string& runtime_dir) {
  if (runtime_dir.empty() || runtime_dir[0] != '/') return Error{"no runtime folder (XDG_RUNTIME_DIR)"};
  Fd base(::open(runtime_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (base.fd < 0) return Error{sys_error("cannot open " + runtime_dir, errno)};
  const std::string name = std::string("brenvik-webext-") + BRENVIK_VERSION + "-" + content_key();
  const std::string path = runtime_dir + "/" + name;
  // EEXIST is the normal case after an earlier start. The folder found may then be anything, so
  // the checks below run on it just as on a new one.
  if (::mkdirat(base.fd, name.c_str(), 0700) != 0 && errno != EEXIST) {
    return Error{sys_error("cannot create " + path, errno)};
  }
  Fd dir(::openat(base.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.fd < 0) {
    int e = errno;
    if (e == ELOOP || e == ENOTDIR) return Error{path + " is not a folder of ours"};
    return Error{sys_error("cannot open " + path, e)};
  }
  // Anyone who could write here could hand every web process code of their own.
  struct stat st {};
  if (::fstat(dir.fd, &st) != 0) return Error{sys_error("cannot read " + path, errno)};
  if (st.st_uid != ::geteuid()) return Error{path + " belongs to someone else"};
  // Any group or other bit refuses the folder: 0755 & 077 leaves 055, while 0700 leaves 0.
  if ((st.st_mode & 077) != 0) return Error{path + " is open to other users"};
  struct statvfs vfs {};
  if (::fstatvfs(dir.fd, &vfs) == 0 && (vfs.f_flag & ST_NOEXEC)) {
    return Error{runtime_dir + " does not allow mapping code (noexec)"};
  }
  if (holds_blob(dir.fd)) return path;

  // Written aside and renamed into place, so a web process never maps half a file and
  // two starts at once both end with a whole one.
  const std::string tmp = std::string(".") + kWebextFile + "." + std::to_string(::getpid());
  ::unlinkat(dir.fd, tmp.c_str(), 0);
  // O_EXCL fails on an existing name, so a leftover from an earlier process with the same pid has
  // to be unlinked first.
  Fd out(::openat(dir.fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (out.fd < 0) return Error{sys_error("cannot write in " + path, errno)};
  if (!write_all(out.fd, brenvik_webext_blob, blob_size())) {
    // Saved first, since the unlink may overwrite errno.
    int e = errno;
    ::unlinkat(dir.fd, tmp.c_str(), 0);
    return Error{sys_error("cannot write " + path + "/" + kWebextFile, e)};
  }
  if (::renameat(dir.fd, tmp.c_str(), dir.fd, kWebextFile) != 0) {
    int e = errno;
    ::unlinkat(dir.fd, tmp.c_str(), 0);
    return Error{sys_error("cannot write " + path + "/" + kWebextFile, e)};
  }
  return path;
}

std::string locate_webext_dir(std::string& problem) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  auto carried = write_carried_webext(runtime ? runtime : "");
  if (carried) {
    if (debug_on()) std::fprintf(stderr, "[brenvik] web-process extension: %s (carried)\n", carried->c_str());
    return *carried;
  }
  std::string dir = installed_dir();
  if (dir.empty()) {
    problem = carried.error() + ", and none is installed beside the program";
    return {};
  }
  if (debug_on()) {
    std::fprintf(stderr, "[brenvik] web-process extension: %s (installed; the carried copy: %s)\n", dir.c_str(),
                 carried.error().c_str());
  }
  return dir;
}

}  // namespace brenvik::shell::detail
