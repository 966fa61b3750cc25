// PNG writer over libdeflate: libpng cannot promise the fastest-level zlib
// header (0x78 0x01) for every image size, and is slower at level 1.
#include <libdeflate.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "capture/png/deflate_walk.h"
#include "capture/png/png_codec.h"

namespace brenvik {
namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Rows per filtering job; below two jobs' worth the threads cost more than they save.
constexpr std::uint32_t kRowsPerJob = 64;
constexpr std::uint32_t kMaxFilterThreads = 8;

inline std::uint32_t sad(const std::uint8_t* p, std::size_t n) {
  // Filtered bytes read as signed values, the usual heuristic for choosing.
  std::uint32_t s = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::int8_t v = static_cast<std::int8_t>(p[i]);
    s += static_cast<std::uint32_t>(v < 0 ? -v : v);
  }
  return s;
}

inline std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Filters one row into out[0] (filter type) and out[1..n]. prev is null for the
// first row (the row above counts as zeros). tmp holds 4 * n scratch bytes.
void filter_row(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n,
                std::uint8_t* out, std::uint8_t* tmp) {
  std::uint8_t* sub = tmp;
  std::uint8_t* up = tmp + n;
  std::uint8_t* avg = tmp + 2 * n;
  std::uint8_t* pae = tmp + 3 * n;
  constexpr std::size_t bpp = 4;
  if (prev) {
    for (std::size_t i = 0; i < bpp && i < n; ++i) {
      sub[i] = cur[i];
      up[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
      avg[i] = static_cast<std::uint8_t>(cur[i] - (prev[i] >> 1));
      pae[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);  // Paeth of (0, b, 0) is b
    }
    for (std::size_t i = bpp; i < n; ++i) {
      const int a = cur[i - bpp], b = prev[i], c = prev[i - bpp];
      sub[i] = static_cast<std::uint8_t>(cur[i] - a);
      up[i] = static_cast<std::uint8_t>(cur[i] - b);
      avg[i] = static_cast<std::uint8_t>(cur[i] - ((a + b) >> 1));
      pae[i] = static_cast<std::uint8_t>(cur[i] - paeth(a, b, c));
    }
  } else {
    for (std::size_t i = 0; i < bpp && i < n; ++i) sub[i] = avg[i] = pae[i] = up[i] = cur[i];
    for (std::size_t i = bpp; i < n; ++i) {
      const int a = cur[i - bpp];
      sub[i] = static_cast<std::uint8_t>(cur[i] - a);
      up[i] = cur[i];
      avg[i] = static_cast<std::uint8_t>(cur[i] - (a >> 1));
      pae[i] = static_cast<std::uint8_t>(cur[i] - a);  // Paeth of (a, 0, 0) is a
    }
  }
  // Sub, Up, Average, Paeth; the earlier one wins a tie.
  const std::uint8_t* cand[4] = {sub, up, avg, pae};
  std::uint32_t best_sum = sad(sub, n);
  int best = 0;
  for (int k = 1; k < 4; ++k) {
    const std::uint32_t s = sad(cand[k], n);
    if (s < best_sum) {
      best_sum = s;
      best = k;
    }
  }
  out[0] = static_cast<std::uint8_t>(best + 1);
  std::memcpy(out + 1, cand[best], n);
}

void filter_rows(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t y0, std::uint32_t y1,
                 std::uint8_t* filtered) {
  const std::size_t n = std::size_t(width) * 4;
  std::unique_ptr<std::uint8_t[]> tmp(new std::uint8_t[4 * n]);
  for (std::uint32_t y = y0; y < y1; ++y) {
    const std::uint8_t* cur = rgba + std::size_t(y) * n;
    const std::uint8_t* prev = y ? cur - n : nullptr;
    filter_row(cur, prev, n, filtered + std::size_t(y) * (n + 1), tmp.get());
  }
}

// Filters all rows, `jobs` bands at once.
void filter_in_bands(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, std::uint32_t jobs,
                     std::uint8_t* filtered) {
  const std::uint32_t band = (height + jobs - 1) / jobs;
  std::vector<std::thread> pool;
  pool.reserve(jobs - 1);
  std::uint32_t started = 1;
  try {
    for (; started < jobs; ++started) {
      const std::uint32_t y0 = std::min(height, started * band), y1 = std::min(height, y0 + band);
      pool.emplace_back(filter_rows, rgba, width, y0, y1, filtered);
    }
  } catch (...) {
    // No more threads to be had: this thread does the bands not started.
  }
  for (std::uint32_t j = started; j < jobs; ++j) {
    const std::uint32_t y0 = std::min(height, j * band), y1 = std::min(height, y0 + band);
    filter_rows(rgba, width, y0, y1, filtered);
  }
  filter_rows(rgba, width, 0, std::min(height, band), filtered);
  for (auto& t : pool) t.join();
}

void put_u32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v >> 24);
  p[1] = std::uint8_t(v >> 16);
  p[2] = std::uint8_t(v >> 8);
  p[3] = std::uint8_t(v);
}

// Writes length, type, data (already in place after the type) and CRC.
std::size_t finish_chunk(std::uint8_t* chunk, const char* type, std::size_t data_len) {
  put_u32(chunk, static_cast<std::uint32_t>(data_len));
  std::memcpy(chunk + 4, type, 4);
  const std::uint32_t crc = libdeflate_crc32(0, chunk + 4, 4 + data_len);
  put_u32(chunk + 8 + data_len, crc);
  return 12 + data_len;
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

// Below this much filtered data one stream on one core is fast enough.
constexpr std::size_t kParallelMinBytes = 2u << 20;

// One band of rows, filtered and compressed on its own thread.
struct Band {
  std::uint32_t y0 = 0, y1 = 0;
  std::uint8_t* z = nullptr;  // the band's own stretch of the output buffer
  std::size_t cap = 0;
  std::size_t len = 0;        // raw deflate of the band's filtered bytes
  detail::DeflateExtent extent;
  bool ok = false;
};

// Compressors are kept for the next encode: a fresh one's tables cost page faults.
std::mutex g_compressors_mu;
std::vector<Compressor> g_compressors;

Compressor take_compressor() {
  {
    std::lock_guard lock(g_compressors_mu);
    if (!g_compressors.empty()) {
      Compressor c = std::move(g_compressors.back());
      g_compressors.pop_back();
      return c;
    }
  }
  return Compressor(libdeflate_alloc_compressor(1));
}

void give_back(Compressor c) {
  if (!c) return;
  std::lock_guard lock(g_compressors_mu);
  if (g_compressors.size() < kMaxFilterThreads) g_compressors.push_back(std::move(c));
}

void filter_and_compress(const std::uint8_t* rgba, std::uint32_t width, std::uint8_t* filtered, Band& band) {
  filter_rows(rgba, width, band.y0, band.y1, filtered);
  const std::size_t stride = std::size_t(width) * 4 + 1;
  const std::uint8_t* in = filtered + std::size_t(band.y0) * stride;
  const std::size_t n = std::size_t(band.y1 - band.y0) * stride;
  Compressor c = take_compressor();
  if (!c) return;
  band.len = libdeflate_deflate_compress(c.get(), in, n, band.z, band.cap);
  give_back(std::move(c));
  if (band.len == 0) return;
  band.ok = detail::walk_deflate(band.z, band.len, band.extent);
}

// Joins the bands' streams into one: every final flag but the last is cleared,
// and an empty stored block after each piece brings the next one to a byte
// boundary (a piece holding stored blocks cannot be moved by part of a byte).
// Answers the number of bytes written to out, which may be where the first
// piece already lies.
std::size_t join_streams(std::vector<Band>& bands, std::uint8_t* out) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < bands.size(); ++i) {
    auto& b = bands[i];
    const std::size_t nbytes = (b.extent.end_bit + 7) / 8;
    std::memmove(out + at, b.z, nbytes);  // pieces only ever move down
    if (i + 1 == bands.size()) return at + nbytes;
    out[at + b.extent.final_flag_bit / 8] &= std::uint8_t(~(1u << (b.extent.final_flag_bit % 8)));
    // BFINAL 0 and BTYPE 00 (stored) are three zero bits right after the piece,
    // then zero padding to the byte boundary; the piece's own padding is zero.
    const std::size_t bit = at * 8 + b.extent.end_bit;
    const std::size_t next = (bit + 3 + 7) / 8;
    for (std::size_t k = at + nbytes; k < next; ++k) out[k] = 0;
    at = next;
    out[at + 0] = 0x00;
    out[at + 1] = 0x00;
    out[at + 2] = 0xFF;
    out[at + 3] = 0xFF;
    at += 4;
  }
  return at;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_png(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                             std::uint32_t height) {
  if (width == 0 || height == 0) return err("png encode failed: zero width or height");
  // PNG dimensions are limited to 2^31 - 1.
  if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) return err("png encode failed: image too large");
  const std::size_t row = std::size_t(width) * 4;
  if (rgba.size() / row / height != 1 || rgba.size() != row * height)
    return err("png encode failed: " + std::to_string(rgba.size()) + " bytes do not hold " +
               std::to_string(width) + " x " + std::to_string(height) + " RGBA pixels");

  // Filtered scanlines: one filter byte per row, then the row. Pooled, so a
  // repeat encode at the same size does not fault in fresh pages.
  Pixels filtered;
  filtered.resize((row + 1) * height);
  const std::uint32_t jobs = std::max(1u, std::min<std::uint32_t>({std::thread::hardware_concurrency(),
                                                                    kMaxFilterThreads, height / kRowsPerJob}));

  // Signature, IHDR (25), IDAT framing (12), IEND (12).
  const std::size_t head = 8 + 25 + 8;
  Compressor own = take_compressor();
  if (!own) return err("png encode failed: out of memory");
  const bool parallel = jobs > 1 && filtered.size() >= kParallelMinBytes;
  const std::uint32_t band_rows = (height + jobs - 1) / jobs;
  std::size_t bound = libdeflate_zlib_compress_bound(own.get(), filtered.size());
  std::size_t band_bounds = 0;
  if (parallel)
    for (std::uint32_t j = 0; j < jobs; ++j) {
      const std::uint32_t y0 = std::min(height, j * band_rows), y1 = std::min(height, y0 + band_rows);
      band_bounds += libdeflate_deflate_compress_bound(own.get(), std::size_t(y1 - y0) * (row + 1));
    }
  // The bands compress straight into the output buffer, each in its own stretch.
  bound = std::max(bound, 2 + band_bounds + 4);
  Pixels work;
  work.resize(head + bound + 4 + 12);
  std::uint8_t* out = work.data();
  std::memcpy(out, kSignature, 8);
  std::uint8_t* ihdr = out + 8;
  put_u32(ihdr + 8, width);
  put_u32(ihdr + 12, height);
  ihdr[16] = 8;  // bit depth
  ihdr[17] = 6;  // colour type RGBA
  ihdr[18] = 0;  // deflate
  ihdr[19] = 0;  // adaptive filtering
  ihdr[20] = 0;  // no interlace
  finish_chunk(ihdr, "IHDR", 13);
  std::uint8_t* idat = out + 8 + 25;
  std::size_t zlen = 0;

  bool filtered_all = false;
  if (parallel) {
    // Each band is filtered and compressed on its own core; the pieces are
    // joined bit-exactly into the one zlib stream PNG requires.
    std::vector<Band> bands(jobs);
    std::uint8_t* next = idat + 8 + 2;
    for (std::uint32_t j = 0; j < jobs; ++j) {
      bands[j].y0 = std::min(height, j * band_rows);
      bands[j].y1 = std::min(height, bands[j].y0 + band_rows);
      bands[j].z = next;
      bands[j].cap = libdeflate_deflate_compress_bound(own.get(), std::size_t(bands[j].y1 - bands[j].y0) * (row + 1));
      next += bands[j].cap;
    }
    std::vector<std::thread> pool;
    pool.reserve(jobs - 1);
    std::uint32_t started = 1;
    try {
      for (; started < jobs; ++started)
        pool.emplace_back(filter_and_compress, rgba.data(), width, filtered.data(), std::ref(bands[started]));
    } catch (...) {
      // No more threads to be had: this thread does the bands not started.
    }
    filter_and_compress(rgba.data(), width, filtered.data(), bands[0]);
    for (std::uint32_t j = started; j < jobs; ++j)
      filter_and_compress(rgba.data(), width, filtered.data(), bands[j]);
    for (auto& t : pool) t.join();
    filtered_all = true;
    bool all_ok = true;
    for (auto& b : bands) all_ok = all_ok && b.ok && b.y1 > b.y0;
    // Each piece gains at most 6 bytes of stored block but loses its own stretch's
    // slack, so the joined stream never overtakes a piece not yet moved,
    // provided every stretch has that much room to spare.
    for (auto& b : bands) all_ok = all_ok && b.len + 6 <= b.cap;
    if (all_ok) {
      std::uint8_t* z = idat + 8;
      z[0] = 0x78;  // deflate, 32 KiB window
      z[1] = 0x01;  // fastest level; (0x78 * 256 + 0x01) % 31 == 0
      std::size_t n = 2 + join_streams(bands, z + 2);
      put_u32(z + n, libdeflate_adler32(1, filtered.data(), filtered.size()));
      zlen = n + 4;
    }
  }

  if (zlen == 0) {
    if (!filtered_all) filter_in_bands(rgba.data(), width, height, jobs, filtered.data());
    zlen = libdeflate_zlib_compress(own.get(), filtered.data(), filtered.size(), idat + 8, bound);
  }
  give_back(std::move(own));
  if (zlen == 0 || zlen > 0x7FFFFFFFu) return err("png encode failed: compressed data too large");
  const std::size_t idat_len = finish_chunk(idat, "IDAT", zlen);
  std::uint8_t* iend = idat + idat_len;
  finish_chunk(iend, "IEND", 0);
  const std::size_t total = std::size_t(iend + 12 - out);
  return std::vector<std::uint8_t>(out, out + total);
}

}  // namespace brenvik
