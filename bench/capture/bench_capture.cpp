// Grab and encode timings for bench/capture/run.sh.
//
//   bench_capture encode RGBA_FILE W H RUNS   our encoder against libpng level 1
//   bench_capture grab RUNS                    first grab of this process, then warm grabs
//
// Prints "key value" lines; times in milliseconds (medians), sizes in bytes.
#include <png.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "capture/screen/monitors.h"
#include "capture/png/png_codec.h"

using namespace brenvik;
using Clock = std::chrono::steady_clock;

namespace {

// The steady clock never steps backwards, so a change of the system time during a run cannot
// distort a duration.
double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Processor time of the whole process, summed over its threads. Work spread over several threads
// can therefore show more CPU milliseconds than wall milliseconds.
double cpu_ms() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Takes its own copy, so the caller's run order survives the sort and `ours.front()` is still the
// first run. Four values give index 2, the third smallest, not an average of the middle two. The
// vector must not be empty; both modes see to that by running at least once.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// libpng hands over the file in pieces; each is appended to the vector registered as the I/O
// pointer.
void png_write_cb(png_structp p, png_bytep data, png_size_t len) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
  out->insert(out->end(), data, data + len);
}

// libpng at its fastest deflate level, its default (adaptive) filters.
std::vector<std::uint8_t> libpng_encode(const std::uint8_t* rgba, std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> out;
  // One byte per pixel is a quarter of the raw size, which keeps most regrowth of the vector out
  // of the timing.
  out.reserve(std::size_t(w) * h);
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(p);
  // libpng reports errors by jumping back to this point. The structs are freed and an empty vector
  // is returned.
  if (setjmp(png_jmpbuf(p))) {
    png_destroy_write_struct(&p, &info);
    return {};
  }
  png_set_write_fn(p, &out, png_write_cb, nullptr);
  png_set_compression_level(p, 1);
  png_set_IHDR(p, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(p, info);
  for (std::uint32_t y = 0; y < h; ++y) png_write_row(p, rgba + std::size_t(y) * w * 4);
  png_write_end(p, info);
  png_destroy_write_struct(&p, &info);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "encode" && argc == 6) {
    std::ifstream f(argv[2], std::ios::binary);
    std::vector<std::uint8_t> px((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto w = std::uint32_t(std::stoul(argv[3])), h = std::uint32_t(std::stoul(argv[4]));
    const int runs = std::max(1, std::stoi(argv[5]));
    // libpng_encode walks the pixels by pointer without a bounds check, so the size has to match
    // here. 1920 x 1080 needs 8294400 bytes.
    if (px.size() != std::size_t(w) * h * 4) {
      std::fprintf(stderr, "raw file holds %zu bytes, not %u x %u RGBA\n", px.size(), w, h);
      return 1;
    }
    std::vector<double> ours, lib, ours_cpu, lib_cpu;
    std::size_t ours_size = 0, lib_size = 0;
    for (int i = 0; i < runs; ++i) {
      auto t = Clock::now();
      double c = cpu_ms();
      auto png = encode_png(px, w, h);
      ours.push_back(ms_since(t));
      ours_cpu.push_back(cpu_ms() - c);
      // The comma operator drops the count from fprintf and returns 1.
      if (!png) return std::fprintf(stderr, "%s\n", png.error().c_str()), 1;
      ours_size = png->size();
      t = Clock::now();
      c = cpu_ms();
      auto ref = libpng_encode(px.data(), w, h);
      lib.push_back(ms_since(t));
      lib_cpu.push_back(cpu_ms() - c);
      lib_size = ref.size();
    }
    std::printf("encode_first_ms %.1f\nencode_ms %.1f\nencode_bytes %zu\nlibpng1_ms %.1f\nlibpng1_bytes %zu\n",
                ours.front(), median(ours), ours_size, median(lib), lib_size);
    std::printf("encode_cpu_ms %.1f\nlibpng1_cpu_ms %.1f\n", median(ours_cpu), median(lib_cpu));
    return 0;
  }
  if (mode == "grab" && argc == 3) {
    const int runs = std::max(1, std::stoi(argv[2]));
    std::vector<double> warm;
    double cold = 0;
    // Runs one grab more than asked: RUNS 5 makes 6 grabs, the first kept as cold and the other 5
    // for the warm median.
    for (int i = 0; i <= runs; ++i) {
      const auto t = Clock::now();
      auto caps = capture_all_monitors();
      const double dt = ms_since(t);
      if (!caps) return std::fprintf(stderr, "%s\n", caps.error().c_str()), 1;
      if (i == 0)
        cold = dt;
      else
        warm.push_back(dt);
    }
    std::printf("grab_cold_ms %.1f\ngrab_warm_ms %.1f\n", cold, median(warm));
    return 0;
  }
  std::fprintf(stderr, "usage: bench_capture encode RGBA W H RUNS | grab RUNS\n");
  return 2;
}
