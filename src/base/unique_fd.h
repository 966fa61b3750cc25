#pragma once
// A file descriptor's one owner, and the system's text for an errno value. Header-only,
// so rooms that link no library of base (screen capture, the launcher) own their
// descriptors the same way.
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/result.h"

namespace brenvik {

// The system's text for an errno value (thread-safe, unlike std::strerror).
inline std::string system_error_text(int e) { return std::system_category().message(e); }

// Owns one file descriptor and closes it once.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now; a deferred write error (network file systems) shows here. After EINTR
  // the descriptor is gone on Linux: it is never closed twice.
  Result<void> close() {
    const int fd = release();
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return err(system_error_text(errno));
    return ok();
  }

 private:
  int fd_ = -1;
};

}  // namespace brenvik
