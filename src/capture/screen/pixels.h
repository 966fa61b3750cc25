#pragma once
// RGBA pixel storage whose large blocks are recycled. A fresh 4K frame costs
// about 100 ms of page faults on first touch; handing the same memory back to
// the next capture or encode avoids paying that every time.
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace brenvik {

namespace detail {
void* pooled_alloc(std::size_t bytes);
void pooled_free(void* p, std::size_t bytes) noexcept;
}  // namespace detail

// Gives back the pages of every block the pool keeps free, keeping their address
// ranges for the next capture; blocks in use are not touched.
void release_pooled_pixels() noexcept;

// While one is alive, the large blocks this thread allocates are memory files
// another process can map (shareable_fd): a frame the overlay pages receive
// without a copy of it being made for them.
class ShareablePixels {
 public:
  ShareablePixels() noexcept;
  ~ShareablePixels();
  ShareablePixels(const ShareablePixels&) = delete;
  ShareablePixels& operator=(const ShareablePixels&) = delete;
};

// While one is alive, the large blocks this thread maps afresh go back to the
// system as soon as they are freed instead of into the pool: a picture a page
// sent, of any size, would otherwise stay resident beside the frames the pool is
// for until the next idle release. A free block the pool already keeps may still
// serve such an allocation, and returns to the pool.
class OneOffPixels {
 public:
  OneOffPixels() noexcept;
  ~OneOffPixels();
  OneOffPixels(const OneOffPixels&) = delete;
  OneOffPixels& operator=(const OneOffPixels&) = delete;
};

// The memory file holding the `size` bytes at `data`, from its offset 0, when
// `data` is the start of a shareable block (the data() of Pixels allocated under
// ShareablePixels); else -1. Owned by the pool: dup it to keep it.
int shareable_fd(const std::uint8_t* data, std::size_t size) noexcept;

// Stateless allocator over the recycling pool. Elements are default-initialised,
// so resize() does not write the whole block before the grab overwrites it.
template <class T>
struct PooledAllocator {
  using value_type = T;
  PooledAllocator() = default;
  template <class U>
  PooledAllocator(const PooledAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(detail::pooled_alloc(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { detail::pooled_free(p, n * sizeof(T)); }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    if constexpr (sizeof...(Args) == 0)
      ::new (static_cast<void*>(p)) U;
    else
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U>
  bool operator==(const PooledAllocator<U>&) const noexcept { return true; }
};

// Bytes of an image: RGBA, 4 per pixel, rows top to bottom without padding.
using Pixels = std::vector<std::uint8_t, PooledAllocator<std::uint8_t>>;

}  // namespace brenvik
