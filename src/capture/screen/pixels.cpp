#include "capture/screen/pixels.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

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
  int fd = -1;  // a shareable block's memory file
};

std::mutex g_mu;
Block g_free[kPoolMaxBlocks];
std::size_t g_count = 0;

// Keeps the data 64-byte aligned behind the header.
constexpr std::size_t kHeader = 64;
constexpr std::size_t kHuge = 2u << 20;

struct Header {
  std::size_t bytes;
  int fd;  // -1: anonymous memory
  bool one_off = false;  // mapped under OneOffPixels: unmapped when freed
};
static_assert(sizeof(Header) <= kHeader);

Header& header_of(void* p) { return *reinterpret_cast<Header*>(static_cast<char*>(p) - kHeader); }

thread_local int t_shareable = 0;
thread_local int t_one_off = 0;

std::size_t page_size() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }
std::size_t page_rounded(std::size_t n) { return (n + page_size() - 1) / page_size() * page_size(); }

// A shareable block: one anonymous page whose end holds the header, then the
// data, mapped from offset 0 of its own memory file, so another process maps the
// file and sees the data. A memory file gets no huge pages here; the pages are
// allocated in one call rather than faulted in one by one.
void* map_shared_block(std::size_t bytes) {
  const std::size_t page = page_size();
  const std::size_t len = page_rounded(bytes);
  const int fd = memfd_create("brenvik-frame", MFD_CLOEXEC);
  if (fd < 0) throw std::bad_alloc();
  if (ftruncate(fd, static_cast<off_t>(len)) != 0) {
    close(fd);
    throw std::bad_alloc();
  }
  (void)fallocate(fd, 0, 0, static_cast<off_t>(len));
  auto* base = static_cast<char*>(mmap(nullptr, page + len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (base == MAP_FAILED) {
    close(fd);
    throw std::bad_alloc();
  }
  if (mmap(base + page, len, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED | MAP_POPULATE, fd, 0) == MAP_FAILED) {
    munmap(base, page + len);
    close(fd);
    throw std::bad_alloc();
  }
  void* p = base + page;
  header_of(p) = Header{bytes, fd};
  return p;
}

void unmap_shared_block(void* p, std::size_t bytes, int fd) {
  const std::size_t page = page_size();
  munmap(static_cast<char*>(p) - page, page + page_rounded(bytes));
  close(fd);
}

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

void drop_block(const Block& b) {
  if (b.fd >= 0)
    unmap_shared_block(b.p, b.bytes, b.fd);
  else
    unmap_block(static_cast<char*>(b.p) - kHeader, b.bytes + kHeader);
}

}  // namespace

void* pooled_alloc(std::size_t bytes) {
  const bool shareable = t_shareable > 0 && bytes >= kPoolMinBytes;
  if (bytes >= kPoolMinBytes) {
    std::lock_guard lock(g_mu);
    // The smallest free block of the kind asked for that fits and does not waste
    // more than half.
    std::size_t best = g_count;
    for (std::size_t i = 0; i < g_count; ++i) {
      const auto& b = g_free[i];
      if ((b.fd >= 0) == shareable && b.bytes >= bytes && b.bytes / 2 <= bytes &&
          (best == g_count || b.bytes < g_free[best].bytes))
        best = i;
    }
    if (best != g_count) {
      const Block b = g_free[best];
      g_free[best] = g_free[--g_count];
      if (b.fd >= 0) {
        // Its pages went back to the system: allocated again in one call.
        if (!b.resident) {
          (void)fallocate(b.fd, 0, 0, static_cast<off_t>(page_rounded(b.bytes)));
#ifdef MADV_POPULATE_WRITE
          madvise(b.p, page_rounded(b.bytes), MADV_POPULATE_WRITE);
#endif
        }
      } else if (!b.resident) {
        header_of(b.p) = Header{b.bytes, -1};
      }
      return b.p;
    }
  }
  if (shareable) {
    void* p = map_shared_block(bytes);
    header_of(p).one_off = t_one_off > 0;
    return p;
  }
  // The block's real size travels with it so any fitting block can be reused.
  void* raw = map_block(bytes + kHeader);
  auto* p = static_cast<char*>(raw) + kHeader;
  if (bytes >= kPoolMinBytes) header_of(p) = Header{bytes, -1, t_one_off > 0};
  else *static_cast<std::size_t*>(raw) = bytes;
  return p;
}

void pooled_free(void* p, std::size_t) noexcept {
  if (!p) return;
  void* raw = static_cast<char*>(p) - kHeader;
  const std::size_t bytes = *static_cast<std::size_t*>(raw);
  if (bytes >= kPoolMinBytes) {
    const Header& h = header_of(p);
    const Block freed{p, bytes, true, h.fd};
    if (h.one_off) {
      drop_block(freed);
      return;
    }
    std::lock_guard lock(g_mu);
    if (g_count < kPoolMaxBlocks) {
      g_free[g_count++] = freed;
      return;
    }
    // Full: drop the smallest block so the pool keeps the most useful ones.
    std::size_t smallest = 0;
    for (std::size_t i = 1; i < g_count; ++i)
      if (g_free[i].bytes < g_free[smallest].bytes) smallest = i;
    if (g_free[smallest].bytes < bytes) {
      drop_block(g_free[smallest]);
      g_free[smallest] = freed;
      return;
    }
    drop_block(freed);
    return;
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
    if (b.resident && b.fd >= 0) {
      // The file's pages go, in every process that maps it; the header page stays.
      (void)fallocate(b.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(page_rounded(b.bytes)));
    } else if (b.resident) {
      madvise(static_cast<char*>(b.p) - kHeader, mapped_length(b.bytes + kHeader), MADV_DONTNEED);
    }
    b.resident = false;
  }
}

ShareablePixels::ShareablePixels() noexcept { ++detail::t_shareable; }
ShareablePixels::~ShareablePixels() { --detail::t_shareable; }

OneOffPixels::OneOffPixels() noexcept { ++detail::t_one_off; }
OneOffPixels::~OneOffPixels() { --detail::t_one_off; }

int shareable_fd(const std::uint8_t* data, std::size_t size) noexcept {
  if (!data || size < detail::kPoolMinBytes) return -1;
  const auto& h = detail::header_of(const_cast<std::uint8_t*>(data));
  return h.bytes >= size ? h.fd : -1;
}

}  // namespace brenvik
