#pragma once
// A memory mapping's one owner. Header-only, like unique_fd.h, so the capture
// backends and the web-process extension (which links nothing of ours) own their
// mappings the same way.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <utility>

namespace brenvik {

// Owns one mapping and unmaps it once.
class UniqueMapping {
 public:
  UniqueMapping() = default;
  // Takes `addr` as mmap returned it: MAP_FAILED or null owns nothing.
  UniqueMapping(void* addr, std::size_t size) noexcept { reset(addr, size); }
  UniqueMapping(UniqueMapping&& other) noexcept
      : addr_(std::exchange(other.addr_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  UniqueMapping& operator=(UniqueMapping&& other) noexcept {
    if (this != &other) {
      const std::size_t size = other.size_;
      reset(other.release(), size);
    }
    return *this;
  }
  UniqueMapping(const UniqueMapping&) = delete;
  UniqueMapping& operator=(const UniqueMapping&) = delete;
  ~UniqueMapping() { reset(); }

  // mmap's own arguments; an empty owner on failure, with errno as mmap left it.
  static UniqueMapping map(std::size_t size, int prot, int flags, int fd, off_t offset = 0) noexcept {
    return UniqueMapping(::mmap(nullptr, size, prot, flags, fd, offset), size);
  }

  void* get() const noexcept { return addr_; }
  std::uint8_t* bytes() const noexcept { return static_cast<std::uint8_t*>(addr_); }
  std::size_t size() const noexcept { return size_; }
  explicit operator bool() const noexcept { return addr_ != nullptr; }

  void* release() noexcept {
    size_ = 0;
    return std::exchange(addr_, nullptr);
  }
  void reset(void* addr = nullptr, std::size_t size = 0) noexcept {
    if (addr_ && size_) ::munmap(addr_, size_);
    const bool mapped = addr && addr != MAP_FAILED;
    addr_ = mapped ? addr : nullptr;
    size_ = mapped ? size : 0;
  }

 private:
  void* addr_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace brenvik
