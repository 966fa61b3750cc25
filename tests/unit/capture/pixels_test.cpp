#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "capture/screen/pixels.h"

using brenvik::Pixels;

TEST(Pixels, LargeBlocksComeBackAndKeepTheirContentSafe) {
  const std::size_t frame = 3840u * 2160 * 4 + 12345;  // a size no other test leaves behind
  const std::uint8_t* first;
  {
    Pixels a(frame);
    std::memset(a.data(), 0xAB, a.size());
    first = a.data();
  }
  // A block of about the same size is handed out again instead of fresh memory.
  Pixels b(frame - 100);
  EXPECT_EQ(b.data(), first);
  // Blocks in use are never shared, whatever their sizes.
  Pixels c(frame), d(2 << 20), e(1000);
  EXPECT_NE(c.data(), b.data());
  std::memset(b.data(), 1, b.size());
  std::memset(c.data(), 2, c.size());
  std::memset(d.data(), 3, d.size());
  std::memset(e.data(), 4, e.size());
  EXPECT_EQ(b[b.size() - 1], 1);
  EXPECT_EQ(c[0], 2);
  EXPECT_EQ(d[d.size() - 1], 3);
  EXPECT_EQ(e[999], 4);
  // Blocks near the pooling threshold, and growth by copying, stay sound.
  for (std::size_t n : {std::size_t(1 << 20) - 64, std::size_t(1 << 20) - 1, std::size_t(1 << 20)}) {
    Pixels p(n, 7);
    p.resize(n * 3, 9);
    EXPECT_EQ(p[n - 1], 7);
    EXPECT_EQ(p[n * 3 - 1], 9);
  }
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(c.data()) % 64, 0u);
}

namespace {
// Pages of [p, p + n) that are resident in memory.
std::size_t resident_pages(const void* p, std::size_t n) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(p) & ~(page - 1);
  const std::size_t len = reinterpret_cast<std::uintptr_t>(p) + n - start;
  std::vector<unsigned char> v((len + page - 1) / page);
  if (mincore(reinterpret_cast<void*>(start), len, v.data()) != 0) return SIZE_MAX;
  std::size_t count = 0;
  for (unsigned char c : v) count += c & 1;
  return count;
}
}  // namespace

TEST(Pixels, IdleReleaseGivesPagesBackAndKeepsTheBlockForTheNextCapture) {
  const std::size_t frame = 1920u * 1080 * 4 + 4321;  // a size no other test leaves behind
  const std::uint8_t* first;
  {
    Pixels a(frame);
    std::memset(a.data(), 0xCD, a.size());
    first = a.data();
  }
  ASSERT_GT(resident_pages(first, frame), frame / 2 / sysconf(_SC_PAGESIZE));
  brenvik::release_pooled_pixels();
  EXPECT_EQ(resident_pages(first, frame), 0u);
  for (int round = 0; round < 2; ++round) {
    // The same range comes back, usable, and goes back to the pool intact: twice,
    // so a block taken after a release is known to be freed and reused soundly.
    Pixels b(frame);
    EXPECT_EQ(b.data(), first);
    std::memset(b.data(), 0x5A, b.size());
    EXPECT_EQ(b[b.size() - 1], 0x5A);
    EXPECT_EQ(b[0], 0x5A);
  }
  brenvik::release_pooled_pixels();
  brenvik::release_pooled_pixels();  // twice in a row is harmless
  Pixels c(frame - 1000);
  EXPECT_EQ(c.data(), first);
}

namespace {
// What another process mapping the file would see: the file's bytes from offset 0.
std::vector<std::uint8_t> file_bytes(int fd, std::size_t n) {
  std::vector<std::uint8_t> out(n);
  void* m = mmap(nullptr, n, PROT_READ, MAP_SHARED, fd, 0);
  if (m == MAP_FAILED) return {};
  std::memcpy(out.data(), m, n);
  munmap(m, n);
  return out;
}
}  // namespace

TEST(Pixels, ShareableFramesAreMemoryFilesOthersCanMapAndGoBackAtIdle) {
  const std::size_t frame = 2560u * 1440 * 4 + 777;  // a size no other test leaves behind
  const std::uint8_t* first;
  int kept = -1;  // the file as another process holds it
  {
    brenvik::ShareablePixels scope;
    Pixels a(frame);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = std::uint8_t(i * 7);
    first = a.data();
    const int fd = brenvik::shareable_fd(a.data(), a.size());
    ASSERT_GE(fd, 0);
    kept = dup(fd);
    EXPECT_TRUE(file_bytes(fd, a.size()) == std::vector<std::uint8_t>(a.begin(), a.end()));
    // Small blocks come from malloc and stay private.
    Pixels small(1000, 1);
    EXPECT_EQ(brenvik::shareable_fd(small.data(), small.size()), -1);
  }
  {
    // Outside the scope the same size gets private memory, never the shareable block.
    Pixels plain(frame);
    EXPECT_NE(plain.data(), first);
    EXPECT_EQ(brenvik::shareable_fd(plain.data(), plain.size()), -1);
  }
  brenvik::release_pooled_pixels();
  // At idle the file's pages are gone, for every process that maps it.
  struct stat st {};
  ASSERT_EQ(fstat(kept, &st), 0);
  EXPECT_EQ(st.st_blocks, 0);
  for (int round = 0; round < 2; ++round) {
    brenvik::ShareablePixels scope;
    Pixels b(frame);
    ASSERT_EQ(b.data(), first);
    const int fd = brenvik::shareable_fd(b.data(), b.size());
    ASSERT_GE(fd, 0);
    std::memset(b.data(), 0x3C + round, b.size());
    auto seen = file_bytes(fd, b.size());
    ASSERT_EQ(seen.size(), b.size());
    EXPECT_EQ(seen.front(), 0x3C + round);
    EXPECT_EQ(seen.back(), 0x3C + round);
    EXPECT_EQ(file_bytes(kept, 16).front(), 0x3C + round);
    brenvik::release_pooled_pixels();
  }
  close(kept);
}

namespace {
// Whether [p, p + n) is mapped at all (mincore fails on an unmapped range).
bool mapped(const void* p, std::size_t n) { return resident_pages(p, n) != SIZE_MAX; }
}  // namespace

TEST(Pixels, OneOffBlocksGoBackToTheSystemAndLeaveThePoolAsItWas) {
  const std::size_t picture = 5000u * 3000 * 4 + 999;  // a size no other test leaves behind
  const std::uint8_t* fresh;
  {
    brenvik::OneOffPixels scope;
    Pixels a(picture);
    std::memset(a.data(), 0x11, a.size());
    fresh = a.data();
    ASSERT_TRUE(mapped(fresh, picture));
  }
  // Freed, it is unmapped at once: no idle release needed, nothing kept.
  EXPECT_FALSE(mapped(fresh, picture));

  // A block the pool keeps serves a one-off allocation and comes back to the pool.
  const std::uint8_t* kept;
  {
    Pixels frame(picture);
    kept = frame.data();
  }
  for (int round = 0; round < 2; ++round) {
    brenvik::OneOffPixels scope;
    Pixels b(picture);
    EXPECT_EQ(b.data(), kept);
    std::memset(b.data(), 0x22, b.size());
  }
  EXPECT_TRUE(mapped(kept, picture));
  Pixels c(picture);
  EXPECT_EQ(c.data(), kept);

  // One-off shareable blocks go too, with their memory file.
  int pool_fd = -1;
  const std::uint8_t* shared;
  {
    brenvik::ShareablePixels share;
    brenvik::OneOffPixels scope;
    Pixels d(picture);
    shared = d.data();
    pool_fd = brenvik::shareable_fd(d.data(), d.size());
    ASSERT_GE(pool_fd, 0);
  }
  EXPECT_FALSE(mapped(shared, picture));
  EXPECT_EQ(fcntl(pool_fd, F_GETFD), -1);
}
