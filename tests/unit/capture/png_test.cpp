/*
 * Runs synthetic pixels through encode_png and takes the result apart: the file is split into
 * chunks with their checksums recomputed, the IDAT data is inflated to read each row's filter
 * byte, and libpng decodes the whole file for comparison with the input. decode_png is then fed
 * one of our files, one written by libpng, and input it must refuse. The helpers report problems
 * with EXPECT, so a test carries on after one and later failures may only be consequences of the
 * first.
 */
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <png.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "capture/png/png_codec.h"

using namespace brenvik;

namespace {

// Screen-like content: gradients, flat areas, a noisy band, odd alpha.
std::vector<std::uint8_t> picture(std::uint32_t w, std::uint32_t h, unsigned seed = 1) {
  // Widening w before the multiplication keeps the whole product in size_t instead of 32 bits.
  std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
  std::mt19937 rng(seed);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t(y) * w + x) * 4];
      // Rows 0 to 19 of every 97 are noise in all four channels, so colour under a low or zero
      // alpha must survive too. An image one row high is nothing but noise.
      if (y % 97 < 20) {
        for (int k = 0; k < 4; ++k) p[k] = std::uint8_t(rng());
      } else if ((x / 50 + y / 50) % 3 == 0) {
        p[0] = 30, p[1] = 144, p[2] = 255, p[3] = 255;
      } else {
        // The casts wrap at 256, so x and y make repeating ramps; alpha cycles from 255 down to
        // 249.
        p[0] = std::uint8_t(x), p[1] = std::uint8_t(y), p[2] = std::uint8_t(x ^ y), p[3] = std::uint8_t(255 - x % 7);
      }
    }
  return px;
}

// PNG stores integers with the high byte first. Each byte is widened before its shift, because a
// first byte of 0x80 or more shifted by 24 would not fit in an int.
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

struct Chunk {
  std::string type;
  std::vector<std::uint8_t> data;
  bool crc_ok;
};

// Walks the file from byte 8, just after the signature. Besides its data a chunk takes 12 bytes:
// length, type and CRC, 4 each. The loop condition therefore still admits an empty chunk that ends
// exactly at the end of the file.
std::vector<Chunk> chunks(const std::vector<std::uint8_t>& png) {
  std::vector<Chunk> out;
  std::size_t pos = 8;
  while (pos + 12 <= png.size()) {
    const std::uint32_t len = be32(&png[pos]);
    Chunk c;
    c.type.assign(reinterpret_cast<const char*>(&png[pos + 4]), 4);
    c.data.assign(png.begin() + long(pos + 8), png.begin() + long(pos + 8 + len));
    // The CRC covers the type and the data but not the length, hence the start at pos + 4 and the
    // 4 + len bytes.
    c.crc_ok = libdeflate_crc32(0, &png[pos + 4], 4 + len) == be32(&png[pos + 8 + len]);
    out.push_back(std::move(c));
    pos += 12 + len;
  }
  EXPECT_EQ(pos, png.size()) << "trailing bytes after the last chunk";
  return out;
}

// libpng, not our decoder, reads the file back.
std::vector<std::uint8_t> libpng_decode(const std::vector<std::uint8_t>& png, std::uint32_t& w, std::uint32_t& h) {
  png_image img;
  // libpng's simplified API expects a zeroed structure with its version filled in before the first
  // call.
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&img, png.data(), png.size())) << img.message;
  // The format has to be set between the two calls: PNG_IMAGE_SIZE computes the buffer from it,
  // and the finishing call converts the pixels to it.
  img.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> out(PNG_IMAGE_SIZE(img));
  EXPECT_TRUE(png_image_finish_read(&img, nullptr, out.data(), 0, nullptr)) << img.message;
  w = img.width;
  h = img.height;
  return out;
}

// The raw filtered scanlines of our file.
std::vector<std::uint8_t> inflate_idat(const std::vector<std::uint8_t>& zlib, std::size_t expected) {
  // `expected` must be the exact inflated size. A shorter stream still inflates successfully
  // because `got` is passed, so only the comparison of `got` below catches it.
  std::vector<std::uint8_t> out(expected);
  auto* d = libdeflate_alloc_decompressor();
  std::size_t got = 0;
  const auto r = libdeflate_zlib_decompress(d, zlib.data(), zlib.size(), out.data(), out.size(), &got);
  libdeflate_free_decompressor(d);
  EXPECT_EQ(r, LIBDEFLATE_SUCCESS);
  EXPECT_EQ(got, expected);
  return out;
}

}  // namespace

TEST(EncodePng, FormatAndLosslessRoundTripTable) {
  // Large images are compressed in bands on several cores and joined; pure
  // noise makes those bands stored blocks.
  struct Case {
    std::uint32_t w, h;
    bool noise;
  } sizes[] = {{1, 1, false}, {1, 50, false}, {60, 60, false}, {50, 1, false}, {333, 200, false},
               {1920, 1080, true}, {1366, 769, false}, {3840, 2160, false}};
  for (auto [w, h, noise] : sizes) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + (noise ? " noise" : ""));
    // The seed depends on the size, so each image has its own noise; 1920x1080 gives 60600.
    auto px = picture(w, h, w * 31 + h);
    if (noise) {
      std::mt19937 rng(w);
      for (auto& b : px) b = std::uint8_t(rng());
    }
    auto png = encode_png(px, w, h);
    ASSERT_TRUE(png.ok()) << png.error();
    static const std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    ASSERT_GE(png->size(), 8u);
    EXPECT_EQ(std::memcmp(png->data(), sig, 8), 0);

    auto cs = chunks(*png);
    // One IDAT is required even for the large sizes, so joined bands must form a single zlib
    // stream in a single chunk.
    ASSERT_EQ(cs.size(), 3u);
    EXPECT_EQ(cs[0].type, "IHDR");
    EXPECT_EQ(cs[1].type, "IDAT");
    EXPECT_EQ(cs[2].type, "IEND");
    for (auto& c : cs) EXPECT_TRUE(c.crc_ok) << c.type;
    const auto& ihdr = cs[0].data;
    ASSERT_EQ(ihdr.size(), 13u);
    EXPECT_EQ(be32(&ihdr[0]), w);
    EXPECT_EQ(be32(&ihdr[4]), h);
    EXPECT_EQ(ihdr[8], 8);   // bit depth
    EXPECT_EQ(ihdr[9], 6);   // RGBA
    EXPECT_EQ(ihdr[10], 0);  // compression
    EXPECT_EQ(ihdr[11], 0);  // filter method
    EXPECT_EQ(ihdr[12], 0);  // no interlace
    ASSERT_GE(cs[1].data.size(), 2u);
    // The zlib header: 0x78 is deflate with a 32 KiB window, and 0x01 makes the pair a multiple of
    // 31 (0x7801 = 30721 = 31 * 991).
    EXPECT_EQ(cs[1].data[0], 0x78);
    EXPECT_EQ(cs[1].data[1], 0x01);
    EXPECT_TRUE(cs[2].data.empty());

    std::uint32_t dw = 0, dh = 0;
    const auto back = libpng_decode(*png, dw, dh);
    EXPECT_EQ(dw, w);
    EXPECT_EQ(dh, h);
    EXPECT_TRUE(back == px) << "decoded pixels differ";
  }
}

TEST(EncodePng, PicksTheCheapestFilterPerRow) {
  // Each image makes one filter clearly best for every row after the first.
  struct Case {
    const char* what;
    // The first image ignores y, so Up leaves only zeros after row 0. In the second, pixels side
    // by side differ by 1, so Sub leaves mostly ones, while Up would leave 140 or 116 everywhere
    // (150 - 10, and 10 - 150 modulo 256).
    std::function<std::uint8_t(std::uint32_t x, std::uint32_t y, int k)> value;
    std::uint8_t filter;
  } cases[] = {
      {"vertical stripes of noise repeat row to row: Up",
       [](std::uint32_t x, std::uint32_t, int k) { return std::uint8_t((x * 2654435761u >> (8 * k)) & 0xFF); }, 2},
      {"a ramp shifted far from row to row: Sub",
       [](std::uint32_t x, std::uint32_t y, int) { return std::uint8_t(x + (y % 2 ? 10 : 150)); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint32_t w = 64, h = 16;
    std::vector<std::uint8_t> px(w * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        for (int k = 0; k < 4; ++k) px[(y * w + x) * 4 + k] = c.value(x, y, k);
    auto png = encode_png(px, w, h);
    ASSERT_TRUE(png.ok());
    auto cs = chunks(*png);
    ASSERT_EQ(cs.size(), 3u);
    // Each row is one filter byte and 64 * 4 pixel bytes, 257 in all, so 16 rows inflate to 4112.
    const auto raw = inflate_idat(cs[1].data, (w * 4 + 1) * h);
    // Row 0 is left out because it has no row above it to repeat. Row 1's filter byte is at
    // raw[257].
    for (std::uint32_t y = 1; y < h; ++y) EXPECT_EQ(raw[y * (w * 4 + 1)], c.filter) << "row " << y;
  }
}

// The byte count must match w * h * 4 exactly: 10x1 needs 40, so 39 is refused, and 5x1 needs 20,
// so 40 is too. A zero side is refused although its 0 bytes do match.
TEST(EncodePng, RefusesBadSizes) {
  const std::vector<std::uint8_t> px(4 * 10);
  struct Case {
    std::uint32_t w, h;
    std::size_t bytes;
  } cases[] = {{0, 10, 0}, {10, 0, 0}, {0, 0, 0}, {10, 1, 39}, {5, 1, 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " in " + std::to_string(c.bytes));
    auto r = encode_png(std::span<const std::uint8_t>(px.data(), c.bytes), c.w, c.h);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("png encode failed: ", 0), 0u) << r.error();
  }
}

TEST(DecodePng, ReadsOursAndOthersAndRefusesTheRest) {
  const auto px = picture(37, 23);
  auto ours = encode_png(px, 37, 23);
  ASSERT_TRUE(ours.ok());
  auto d = decode_png(*ours);
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(d->width, 37u);
  EXPECT_EQ(d->height, 23u);
  EXPECT_TRUE(std::vector<std::uint8_t>(d->pixels.begin(), d->pixels.end()) == px);

  // An RGB file from libpng comes back as opaque RGBA.
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = 3;
  img.height = 2;
  img.format = PNG_FORMAT_RGB;
  const std::uint8_t rgb[18] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  png_alloc_size_t len = 0;
  // With no buffer this call only stores the needed size in `len`; the second one writes the file.
  ASSERT_TRUE(png_image_write_to_memory(&img, nullptr, &len, 0, rgb, 0, nullptr));
  std::vector<std::uint8_t> file(len);
  ASSERT_TRUE(png_image_write_to_memory(&img, file.data(), &len, 0, rgb, 0, nullptr));
  auto rd = decode_png(file);
  ASSERT_TRUE(rd.ok()) << rd.error();
  ASSERT_EQ(rd->pixels.size(), 24u);
  // Byte 12 starts the second row (3 pixels of 4 bytes), whose first pixel is bytes 9 to 11 of
  // `rgb`, with an alpha of 255 added.
  EXPECT_EQ(rd->pixels[12], 1);
  EXPECT_EQ(rd->pixels[13], 2);
  EXPECT_EQ(rd->pixels[14], 3);
  EXPECT_EQ(rd->pixels[15], 255);

  EXPECT_EQ(decode_png({}).error(), "not a PNG image");
  const std::string text = "this is not an image at all";
  EXPECT_EQ(decode_png({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}).error(), "not a PNG image");
  // Half the file still has the signature, so the failure must come from decoding and carry the
  // other message.
  std::vector<std::uint8_t> cut(ours->begin(), ours->begin() + long(ours->size() / 2));
  auto rc = decode_png(cut);
  ASSERT_FALSE(rc.ok());
  EXPECT_EQ(rc.error().rfind("cannot decode PNG: ", 0), 0u) << rc.error();
}
