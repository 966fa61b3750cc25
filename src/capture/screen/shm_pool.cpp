/*
 * Lends out mapped memory files and takes them back, so later grabs can reuse them. A take hands
 * out an idle entry or creates and records a new one; a release marks the entry idle or frees it.
 * One mutex guards the list, and a busy entry goes to nobody else until it is released.
 */
#include "capture/screen/shm_pool.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "base/unique_fd.h"

namespace brenvik::screen {
namespace {

constexpr std::size_t kMaxIdle = 4;

struct Entry {
  ShmBuffer buf;
  bool busy = false;
};

std::mutex g_mu;
std::vector<Entry> g_entries;

void destroy(const ShmBuffer& b) {
  munmap(b.ptr, b.size);
  close(b.fd);
}

}  // namespace

Result<ShmBuffer> create_shm_buffer(std::size_t size) {
  UniqueFd fd(memfd_create("brenvik-grab", MFD_CLOEXEC));
  if (!fd) return err("cannot create shared memory: " + system_error_text(errno));
  if (ftruncate(fd.get(), off_t(size)) != 0) return err("cannot size shared memory: " + system_error_text(errno));
  // Allocating the pages in one call is far cheaper than faulting them in one by one.
  (void)fallocate(fd.get(), 0, 0, off_t(size));
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (p == MAP_FAILED) return err("cannot map shared memory: " + system_error_text(errno));
  return ShmBuffer{fd.release(), static_cast<std::uint8_t*>(p), size};
}

Result<ShmBuffer> take_shm_buffer(std::size_t size) {
  {
    std::lock_guard lock(g_mu);
    Entry* best = nullptr;
    // The smallest idle buffer that fits wins, so a small request leaves larger ones for larger
    // frames.
    for (auto& e : g_entries)
      if (!e.busy && e.buf.size >= size && (!best || e.buf.size < best->buf.size)) best = &e;
    if (best) {
      best->busy = true;
      return best->buf;
    }
  }
  // Created outside the lock, so allocating pages does not hold up other threads.
  auto b = create_shm_buffer(size);
  if (!b) return b;
  std::lock_guard lock(g_mu);
  g_entries.push_back(Entry{*b, true});
  return b;
}

void release_shm_buffer(const ShmBuffer& b) {
  std::lock_guard lock(g_mu);
  std::size_t idle = 0;
  for (auto& e : g_entries) idle += !e.busy;
  for (auto it = g_entries.begin(); it != g_entries.end(); ++it) {
    if (it->buf.ptr != b.ptr) continue;
    // The buffer being returned still counts as busy here, so with four already idle it would be
    // the fifth and is unmapped.
    if (idle >= kMaxIdle) {
      destroy(it->buf);
      g_entries.erase(it);
    } else {
      it->busy = false;
    }
    return;
  }
}

}  // namespace brenvik::screen
