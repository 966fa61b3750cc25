// How long finish_region holds the UI thread: the crop and PNG encoding under the
// monitors lock, for a full 4K region and a typical partial one.
//   bench_finish_region PICTURE.rgba WIDTH HEIGHT [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "capture/output/region_commands.h"

using namespace brenvik;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s PICTURE.rgba WIDTH HEIGHT [RUNS]\n", argv[0]);
    return 2;
  }
  const std::uint32_t w = std::atoi(argv[2]), h = std::atoi(argv[3]);
  // Nine runs by default, so the median at index 4 has four runs on either side.
  const int runs = argc > 4 ? std::atoi(argv[4]) : 9;
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<std::uint8_t> rgba((std::istreambuf_iterator<char>(in)), {});
  // The picture is stored below with w and h as its dimensions, so the byte count must agree with
  // them at four bytes a pixel.
  if (rgba.size() != std::size_t(w) * h * 4) {
    std::fprintf(stderr, "picture has %zu bytes, expected %zu\n", rgba.size(), std::size_t(w) * h * 4);
    return 2;
  }
  AppState state;
  {
    CapturedMonitor m;
    // Both cases below name monitor 1, so the id must match.
    m.info.id = 1;
    m.image_width = w;
    m.image_height = h;
    m.pixels.assign(rgba.begin(), rgba.end());
    // The temporary from lock() ends with this statement, before the timed calls need the
    // monitors.
    state.monitors.lock()->push_back(std::move(m));
  }
  // The partial case spans x 700 to 2300 and y 400 to 1300, so it is meant for a picture at least
  // that large.
  struct Case {
    const char* name;
    Region region;
  } cases[] = {
      {"full", {1, 0, 0, w, h}},
      {"partial 1600x900", {1, 700, 400, 1600, 900}},
  };
  for (const auto& c : cases) {
    std::vector<double> ms;
    std::size_t bytes = 0;
    for (int i = 0; i < runs; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      auto png = crop_and_encode(state, c.region, false);
      auto t1 = std::chrono::steady_clock::now();
      if (!png) {
        std::fprintf(stderr, "%s\n", png.error().c_str());
        return 1;
      }
      bytes = png->png.size();
      ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    // Sorting serves both figures: the middle element is the median and the front one the minimum.
    std::sort(ms.begin(), ms.end());
    std::printf("finish_region %-18s median %7.1f ms  min %7.1f ms  png %zu bytes\n", c.name, ms[ms.size() / 2],
                ms.front(), bytes);
  }
  return 0;
}
