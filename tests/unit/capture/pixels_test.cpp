#include <gtest/gtest.h>

#include <cstring>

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
