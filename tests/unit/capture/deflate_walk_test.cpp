/*
 * Checks that walk_deflate finds where a raw DEFLATE stream ends and where its last block's final
 * flag sits. Inputs are compressed with libdeflate into different kinds of block, walked, and then
 * damaged to see the walk refuse them. Positions come back as bit offsets, counted from the lowest
 * bit of a byte.
 */
#include <gtest/gtest.h>
#include <libdeflate.h>

#include <random>
#include <string>
#include <vector>

#include "capture/png/deflate_walk.h"

using brenvik::detail::DeflateExtent;
using brenvik::detail::walk_deflate;

namespace {

// The buffer starts at libdeflate's worst-case bound, which leaves room for any result, and is
// then cut to the size the call returns.
std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& in, int level) {
  auto* c = libdeflate_alloc_compressor(level);
  std::vector<std::uint8_t> out(libdeflate_deflate_compress_bound(c, in.size()));
  out.resize(libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

}  // namespace

TEST(WalkDeflate, FindsTheEndOfEveryKindOfBlock) {
  std::mt19937 rng(5);
  std::vector<std::uint8_t> noise(300000), text, tiny = {'a', 'b'}, empty;
  for (auto& b : noise) b = std::uint8_t(rng());
  // The phrase is 20 characters long; the bump at multiples of 997 keeps the input from being a
  // pure repeat.
  for (int i = 0; i < 20000; ++i) text.push_back(std::uint8_t("the quick brown fox "[i % 20] + (i % 997 == 0)));
  struct Case {
    const char* what;
    const std::vector<std::uint8_t>* data;
  } cases[] = {{"noise: stored blocks", &noise}, {"text: dynamic Huffman", &text},
               {"two bytes: fixed Huffman", &tiny}, {"nothing", &empty}};
  for (const auto& c : cases)
    for (int level : {1, 6, 12}) {
      SCOPED_TRACE(std::string(c.what) + ", level " + std::to_string(level));
      const auto z = compress(*c.data, level);
      ASSERT_FALSE(z.empty());
      DeflateExtent e;
      ASSERT_TRUE(walk_deflate(z.data(), z.size(), e));
      // Rounded up to bytes, an end at bit 17 gives (17 + 7) / 8 = 3, so the stream must reach
      // into the last byte of the buffer.
      EXPECT_EQ((e.end_bit + 7) / 8, z.size());
      // The flag found is the last block's: it is set, and clearing it makes the
      // stream run past its end.
      ASSERT_TRUE(z[e.final_flag_bit / 8] >> (e.final_flag_bit % 8) & 1);
      auto cleared = z;
      cleared[e.final_flag_bit / 8] &= std::uint8_t(~(1u << (e.final_flag_bit % 8)));
      DeflateExtent e2;
      EXPECT_FALSE(walk_deflate(cleared.data(), cleared.size(), e2));
    }
}

TEST(WalkDeflate, RefusesWhatIsNotOneWholeStream) {
  std::vector<std::uint8_t> text;
  for (int i = 0; i < 5000; ++i) text.push_back(std::uint8_t('a' + i % 7 + (i % 101 == 0)));
  const auto z = compress(text, 1);
  DeflateExtent e;
  auto cut = std::vector<std::uint8_t>(z.begin(), z.end() - 3);
  EXPECT_FALSE(walk_deflate(cut.data(), cut.size(), e));
  // One byte after the end is refused too: the walk must account for the whole buffer.
  auto longer = z;
  longer.push_back(0);
  EXPECT_FALSE(walk_deflate(longer.data(), longer.size(), e));
  const std::uint8_t reserved_type[] = {0x07, 0x00};  // BTYPE 11
  EXPECT_FALSE(walk_deflate(reserved_type, sizeof reserved_type, e));
  // A final stored block of length 5, whose complement is FFFA; the zero given here does not
  // match.
  const std::uint8_t bad_stored[] = {0x01, 0x05, 0x00, 0x00, 0x00};  // NLEN is not ~LEN
  EXPECT_FALSE(walk_deflate(bad_stored, sizeof bad_stored, e));
}
