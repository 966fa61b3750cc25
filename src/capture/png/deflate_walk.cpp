/*
 * Finds where a deflate stream's last block starts and ends by decoding symbols just to learn how
 * many bits they take. walk_deflate goes from block to block: stored data is jumped over by its
 * length, while compressed blocks run through skip_symbols with a literal and a distance table.
 * One Bits cursor is shared by all steps. It may run past the end, where it reads zeros, so the
 * loops have to test past_end themselves. Match distances are not checked against the data before
 * them.
 */
#include "capture/png/deflate_walk.h"

#include <cstring>
#include <vector>

namespace brenvik::detail {
namespace {

constexpr int kMaxBits = 15;

class Bits {
 public:
  Bits(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
  // The next 56 bits from `pos`, zeros past the end.
  std::uint64_t peek() const {
    const std::size_t byte = pos >> 3;
    std::uint64_t v = 0;
    if (byte + 8 <= n_) {
      std::memcpy(&v, p_ + byte, 8);  // little-endian hosts only (x86-64, arm64)
    } else {
      for (std::size_t i = 0; byte + i < n_ && i < 8; ++i) v |= std::uint64_t(p_[byte + i]) << (8 * i);
    }
    // Up to 7 used bits are dropped from the 64 loaded, which leaves more than the 16 that the
    // longest read here needs.
    return v >> (pos & 7);
  }
  std::uint32_t take(int k) {
    const auto v = std::uint32_t(peek() & ((1ull << k) - 1));
    pos += std::size_t(k);
    return v;
  }
  // Standing exactly at the end is fine, as the last block may use the last bit.
  bool past_end() const { return pos > n_ * 8; }
  std::size_t pos = 0;

 private:
  const std::uint8_t* p_;
  std::size_t n_;
};

// Canonical Huffman lookup indexed by the next `bits` stream bits; an entry is
// symbol << 4 | code length, 0 for bit patterns no code starts with.
struct Table {
  std::vector<std::uint32_t> e;
  int bits = 0;

  // Assigns canonical codes from the lengths alone. Lengths {1, 2, 2} give the codes 0, 10 and 11,
  // so the table has 2 bits and 4 entries.
  bool build(const std::uint8_t* lens, int n) {
    int count[kMaxBits + 1] = {};
    int max = 0;
    for (int i = 0; i < n; ++i) {
      count[lens[i]]++;
      if (lens[i] > max) max = lens[i];
    }
    // Length 0 means an unused symbol; left in, its count would shift the first codes computed
    // below.
    count[0] = 0;
    // Over-subscribed codes are invalid; incomplete ones are allowed (a lone distance code).
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
      // The codes still free at this length: three codes of length 1 give 2 - 3 = -1 and are
      // refused.
      left = (left << 1) - count[len];
      if (left < 0) return false;
    }
    // With no codes at all, a one-bit table of zeros makes every decode answer -1.
    bits = max == 0 ? 1 : max;
    e.assign(std::size_t(1) << bits, 0);
    int next[kMaxBits + 2] = {};
    for (int len = 1, code = 0; len <= kMaxBits; ++len) {
      code = (code + count[len - 1]) << 1;
      next[len] = code;
    }
    for (int sym = 0; sym < n; ++sym) {
      const int len = lens[sym];
      if (!len) continue;
      const int code = next[len]++;
      int rev = 0;
      // Codes arrive highest bit first but peek puts the first bit lowest, so the index is the
      // code reversed.
      for (int i = 0; i < len; ++i) rev |= ((code >> i) & 1) << (len - 1 - i);
      // Fills each index whose low bits match the code: code 0 of length 1 takes entries 0 and 2
      // of 4.
      for (std::size_t j = std::size_t(rev); j < e.size(); j += std::size_t(1) << len)
        e[j] = std::uint32_t(sym) << 4 | std::uint32_t(len);
    }
    return true;
  }

  // -1 for a pattern no code starts with.
  int decode(Bits& b) const {
    const std::uint32_t v = e[b.peek() & ((1u << bits) - 1)];
    if (!v) return -1;
    b.pos += v & 15;
    return int(v >> 4);
  }
};

constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

bool skip_symbols(Bits& b, const Table& lit, const Table& dist) {
  for (;;) {
    // Zeros read past the end can form a valid code, so without this test the loop might never
    // stop.
    if (b.past_end()) return false;
    const int sym = lit.decode(b);
    // The fixed table also has codes for 286 and 287, which would index past kLengthExtra.
    if (sym < 0 || sym > 285) return false;
    if (sym < 256) continue;
    if (sym == 256) return true;
    b.pos += kLengthExtra[sym - 257];
    const int d = dist.decode(b);
    if (d < 0 || d > 29) return false;
    b.pos += kDistExtra[d];
  }
}

bool read_dynamic(Bits& b, Table& lit, Table& dist) {
  const int hlit = int(b.take(5)) + 257, hdist = int(b.take(5)) + 1, hclen = int(b.take(4)) + 4;
  // These limits also keep the run below within lens.
  if (hlit > 286 || hdist > 30) return false;
  std::uint8_t cl[19] = {};
  for (int i = 0; i < hclen; ++i) cl[kCodeLengthOrder[i]] = std::uint8_t(b.take(3));
  Table clt;
  if (!clt.build(cl, 19)) return false;
  std::uint8_t lens[286 + 30] = {};
  // Both tables' lengths form one run, so a repeat may cross from the literal part into the
  // distance part.
  for (int i = 0; i < hlit + hdist;) {
    if (b.past_end()) return false;
    const int sym = clt.decode(b);
    if (sym < 0) return false;
    if (sym < 16) {
      lens[i++] = std::uint8_t(sym);
      continue;
    }
    int rep;
    std::uint8_t val = 0;
    if (sym == 16) {
      if (i == 0) return false;
      val = lens[i - 1];
      rep = 3 + int(b.take(2));
    } else if (sym == 17) {
      rep = 3 + int(b.take(3));
    } else {
      rep = 11 + int(b.take(7));
    }
    if (i + rep > hlit + hdist) return false;
    while (rep--) lens[i++] = val;
  }
  // Without a code for symbol 256 the block could not end.
  if (!lens[256]) return false;
  return lit.build(lens, hlit) && dist.build(lens + hlit, hdist);
}

}  // namespace

bool walk_deflate(const std::uint8_t* data, std::size_t size, DeflateExtent& out) {
  Bits b(data, size);
  Table fixed_lit, fixed_dist;
  bool have_fixed = false;
  for (;;) {
    // The final flag is the first bit of a block, so its position is noted before the read.
    const std::size_t header = b.pos;
    const bool final = b.take(1);
    const std::uint32_t type = b.take(2);
    if (type == 0) {
      // Stored data starts on a byte boundary: bit 11 moves to 16, and 16 stays.
      b.pos = (b.pos + 7) & ~std::size_t(7);
      const std::uint32_t len = b.take(16), nlen = b.take(16);
      if ((len ^ 0xFFFF) != nlen) return false;
      // The jump may land past the end; the check after the branches catches that.
      b.pos += std::size_t(len) * 8;
    } else if (type == 1) {
      if (!have_fixed) {
        std::uint8_t lens[288];
        std::memset(lens, 8, 144);
        std::memset(lens + 144, 9, 112);
        std::memset(lens + 256, 7, 24);
        std::memset(lens + 280, 8, 8);
        std::uint8_t dl[30];
        // 30 codes of 5 bits leave 2 of the 32 patterns unused, and decode answers -1 for those.
        std::memset(dl, 5, 30);
        fixed_lit.build(lens, 288);
        fixed_dist.build(dl, 30);
        have_fixed = true;
      }
      if (!skip_symbols(b, fixed_lit, fixed_dist)) return false;
    } else if (type == 2) {
      Table lit, dist;
      if (!read_dynamic(b, lit, dist) || !skip_symbols(b, lit, dist)) return false;
    } else {
      return false;
    }
    if (b.past_end()) return false;
    if (final) {
      // Filled before the last two checks, so out counts only when the answer is true.
      out.final_flag_bit = header;
      out.end_bit = b.pos;
      break;
    }
  }
  // Exactly the bytes of the stream, and the padding of its last byte is zero.
  if ((out.end_bit + 7) / 8 != size) return false;
  // With end_bit 19 the size must be 3, and the upper 5 bits of the third byte must be zero.
  if (out.end_bit % 8 && (data[size - 1] >> (out.end_bit % 8)) != 0) return false;
  return true;
}

}  // namespace brenvik::detail
