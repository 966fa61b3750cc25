#pragma once
// Memory-file buffers kept across Wayland captures, so a repeat capture finds
// its pages already faulted in (first touch of a 4K frame costs ~100 ms).
#include <cstddef>
#include <cstdint>

#include "base/result.h"

namespace brenvik::screen {

struct ShmBuffer {
  int fd = -1;
  std::uint8_t* ptr = nullptr;
  std::size_t size = 0;
};

// A new memory file of `size` bytes, mapped; the caller owns fd and mapping.
Result<ShmBuffer> create_shm_buffer(std::size_t size);

// A buffer of at least `size` bytes for the caller alone until released.
Result<ShmBuffer> take_shm_buffer(std::size_t size);
void release_shm_buffer(const ShmBuffer& b);

}  // namespace brenvik::screen
