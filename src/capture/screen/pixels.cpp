#include "capture/screen/pixels.h"

#include <sys/mman.h>

#include <cstdlib>
#include <mutex>

namespace brenvik::detail {
namespace {

// Blocks below this size come from malloc's own arenas and stay warm anyway.
constexpr std::size_t kPoolMinBytes = 1u << 20;
// Enough for a few 4K frames in flight (captures, their encodes, a crop).
constexpr std::size_t kPoolMaxBlocks = 4;

struct Block {
  void* p = nullptr;
  std::size_t bytes = 0;
  bool resident = true;  // false once its pages were given back; the header went with them
};

std::mutex g_mu;
Block g_free[kPoolMaxBlocks];
std::size_t g_count = 0;

// Keeps the data 64-byte aligned behind the size header.
constexpr std::size_t kHeader = 64;
constexpr std::size_t kHuge = 2u << 20;

std::size_t mapped_length(std::size_t bytes) { return (bytes + kHuge - 1) / kHuge * kHuge; }

// Large blocks are mapped on huge-page boundaries and advised as huge: on this
// kind of virtual machine faulting a 4K frame in 4 KiB pages costs 300 ms or
// more, in 2 MiB pages about 20 ms.
void* map_block(std::size_t bytes) {
  if (bytes < kPoolMinBytes) {
    void* p = std::malloc(bytes);
    if (!p) throw std::bad_alloc();
    return p;
  }
  const std::size_t len = mapped_length(bytes);
  void* p = mmap(nullptr, len + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  auto addr = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned = (addr + kHuge - 1) & ~std::uintptr_t(kHuge - 1);
  if (aligned > addr) munmap(p, aligned - addr);
  const std::size_t tail = (addr + len + kHuge) - (aligned + len);
  if (tail) munmap(reinterpret_cast<void*>(aligned + len), tail);
  madvise(reinterpret_cast<void*>(aligned), len, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

// `bytes` as given to map_block.
void unmap_block(void* raw, std::size_t bytes) {
  if (bytes < kPoolMinBytes) {
    std::free(raw);
    return;
  }
  munmap(raw, mapped_length(bytes));
}

}  // namespace

void* pooled_alloc(std::size_t bytes) {
  if (bytes >= kPoolMinBytes) {
    std::lock_guard lock(g_mu);
    // The smallest free block that fits and does not waste more than half.
    std::size_t best = g_count;
    for (std::size_t i = 0; i < g_count; ++i) {
      const auto& b = g_free[i];
      if (b.bytes >= bytes && b.bytes / 2 <= bytes && (best == g_count || b.bytes < g_free[best].bytes))
        best = i;
    }
    if (best != g_count) {
      const Block b = g_free[best];
      g_free[best] = g_free[--g_count];
      if (!b.resident) *reinterpret_cast<std::size_t*>(static_cast<char*>(b.p) - kHeader) = b.bytes;
      return b.p;
    }
  }
  // The block's real size travels with it so any fitting block can be reused.
  void* raw = map_block(bytes + kHeader);
  *static_cast<std::size_t*>(raw) = bytes;
  return static_cast<char*>(raw) + kHeader;
}

void pooled_free(void* p, std::size_t) noexcept {
  if (!p) return;
  void* raw = static_cast<char*>(p) - kHeader;
  const std::size_t bytes = *static_cast<std::size_t*>(raw);
  if (bytes >= kPoolMinBytes) {
    std::lock_guard lock(g_mu);
    if (g_count < kPoolMaxBlocks) {
      g_free[g_count++] = Block{p, bytes};
      return;
    }
    // Full: drop the smallest block so the pool keeps the most useful ones.
    std::size_t smallest = 0;
    for (std::size_t i = 1; i < g_count; ++i)
      if (g_free[i].bytes < g_free[smallest].bytes) smallest = i;
    if (g_free[smallest].bytes < bytes) {
      unmap_block(static_cast<char*>(g_free[smallest].p) - kHeader, g_free[smallest].bytes + kHeader);
      g_free[smallest] = Block{p, bytes};
      return;
    }
  }
  unmap_block(raw, bytes + kHeader);
}

}  // namespace brenvik::detail

namespace brenvik {

void release_pooled_pixels() noexcept {
  using namespace detail;
  std::lock_guard lock(g_mu);
  // The free blocks keep their address ranges and give their pages back: taken
  // again, a range refaults in 2 MiB pages for a few milliseconds, where a fresh
  // mapping after a pause costs tens to hundreds (the host has reclaimed the
  // memory freed with it).
  for (std::size_t i = 0; i < g_count; ++i) {
    auto& b = g_free[i];
    if (b.resident) madvise(static_cast<char*>(b.p) - kHeader, mapped_length(b.bytes + kHeader), MADV_DONTNEED);
    b.resident = false;
  }
}

}  // namespace brenvik
