// What decoding one large PNG costs in memory: the peak resident size it adds, beside
// the size of the pixel buffer it answers, and the time it takes.
//   bench_decode_peak [WIDTH HEIGHT [interlaced] [--keep FILE]]   (default 16384 16384: 2^28 pixels, 1 GiB)
// --keep writes the file there too, for a peer decoder to read.
// The file is written row by row first (constant memory) and held in memory, as a
// command body is; the peak is read from VmHWM after clearing it.
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "capture/png/png_codec.h"

using namespace brenvik;

namespace {

// The goal: decoding holds the one buffer it answers, not copies of it.
constexpr double kMaxPeak = 1.2;

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(v >> s));
}

void chunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data, std::size_t n) {
  put32(out, std::uint32_t(n));
  std::size_t at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data, data + n);
  put32(out, std::uint32_t(crc32(0, out.data() + at, uInt(n + 4))));
}

// A screen-like RGBA picture: flat colours with a few edges, so it compresses well
// (about 1 MB at 2^28 pixels), as the biggest file a page could send does.
std::vector<std::uint8_t> make_png(std::uint32_t w, std::uint32_t h, bool interlaced) {
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<std::uint8_t> ihdr;
  put32(ihdr, w);
  put32(ihdr, h);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, std::uint8_t(interlaced ? 1 : 0)});
  chunk(out, "IHDR", ihdr.data(), ihdr.size());
  z_stream z{};
  deflateInit(&z, 9);
  std::vector<std::uint8_t> row, idat(1 << 20);
  auto feed = [&](bool last) {
    z.next_in = row.data();
    z.avail_in = uInt(row.size());
    do {
      z.next_out = idat.data();
      z.avail_out = uInt(idat.size());
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      std::size_t n = idat.size() - z.avail_out;
      if (n) chunk(out, "IDAT", idat.data(), n);
    } while (z.avail_out == 0 || (last && z.avail_in));
  };
  // Adam7 passes as whole rows of their own widths; a plain file is one pass.
  static const int ox[] = {0, 4, 0, 2, 0, 1, 0}, oy[] = {0, 0, 4, 0, 2, 0, 1}, dx[] = {8, 8, 4, 4, 2, 2, 1},
                   dy[] = {8, 8, 8, 4, 4, 2, 2};
  for (int pass = 0; pass < (interlaced ? 7 : 1); ++pass) {
    std::uint32_t pw = interlaced ? (w - ox[pass] + dx[pass] - 1) / dx[pass] : w;
    std::uint32_t ph = interlaced ? (h - oy[pass] + dy[pass] - 1) / dy[pass] : h;
    if (w <= std::uint32_t(ox[pass]) || h <= std::uint32_t(oy[pass])) continue;
    for (std::uint32_t y = 0; y < ph; ++y) {
      row.assign(1 + std::size_t(pw) * 4, 0);
      for (std::uint32_t x = 0; x < pw; ++x) {
        std::uint8_t* p = &row[1 + std::size_t(x) * 4];
        bool band = ((y / 97) + (x / 211)) & 1;
        p[0] = band ? 0x1c : 0xf2, p[1] = band ? 0x1c : 0xf2, p[2] = band ? 0x1e : 0xf7, p[3] = 0xff;
      }
      feed(false);
    }
  }
  row.clear();
  feed(true);
  deflateEnd(&z);
  chunk(out, "IEND", nullptr, 0);
  return out;
}

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t w = argc > 2 ? std::uint32_t(std::atol(argv[1])) : 16384;
  const std::uint32_t h = argc > 2 ? std::uint32_t(std::atol(argv[2])) : 16384;
  bool interlaced = false;
  const char* keep = nullptr;
  for (int i = 3; i < argc; ++i) {
    if (std::string(argv[i]) == "interlaced") interlaced = true;
    if (std::string(argv[i]) == "--keep" && i + 1 < argc) keep = argv[++i];
  }
  std::vector<std::uint8_t> png = make_png(w, h, interlaced);
  if (keep) std::ofstream(keep, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
  std::ofstream("/proc/self/clear_refs") << "5";  // VmHWM back to the current size
  const long before = status_kib("VmRSS:");
  auto t0 = std::chrono::steady_clock::now();
  auto image = decode_png(png);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  const long peak = status_kib("VmHWM:");
  if (!image) {
    std::fprintf(stderr, "decode failed: %s\n", image.error().c_str());
    return 1;
  }
  const double buffer_mib = double(image->pixels.size()) / (1 << 20);
  const double added_mib = double(peak - before) / 1024;
  const double ratio = added_mib / buffer_mib;
  std::printf("%ux%u%s: file %.2f MB, buffer %.1f MiB, peak added %.1f MiB (%.3f x the buffer%s), %.0f ms\n", w, h,
              interlaced ? " interlaced" : "", png.size() / 1e6, buffer_mib, added_mib, ratio,
              ratio > kMaxPeak ? ", OVER the 1.2 x goal" : "", ms);
  return ratio > kMaxPeak ? 3 : 0;
}
