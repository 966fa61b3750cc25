// brenvik-grab: lists monitors, captures them and writes PNGs, through the same
// code the program uses. For tests and benchmarks; not installed.
//
//   brenvik-grab list              one JSON line per monitor
//   brenvik-grab capture DIR       every monitor to DIR/<index>.png, one JSON line each
//   brenvik-grab shot FILE         the primary (else first) monitor to FILE
#include <cstdio>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "capture/screen/monitors.h"
#include "base/unique_fd.h"
#include "capture/png/png_codec.h"

using namespace brenvik;

namespace {

nlohmann::json describe(const MonitorInfo& m) {
  return {{"id", m.id},         {"name", m.name},           {"x", m.x},         {"y", m.y},
          {"width", m.width},   {"height", m.height},       {"scale", m.scale}, {"primary", m.primary}};
}

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const std::string tmp = path + ".part";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  const bool good = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (std::fclose(f) != 0 || !good) {
    std::remove(tmp.c_str());
    return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

int fail(const std::string& msg) {
  std::fprintf(stderr, "brenvik-grab: %s\n", msg.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "list" && argc == 2) {
    auto mons = list_monitors();
    if (!mons) return fail(mons.error());
    for (auto& m : *mons) std::printf("%s\n", describe(m).dump().c_str());
    return 0;
  }
  if ((cmd == "capture" || cmd == "shot") && argc == 3) {
    auto caps = capture_all_monitors();
    if (!caps) return fail(caps.error());
    std::size_t first = 0;
    if (cmd == "shot")
      for (std::size_t i = 0; i < caps->size(); ++i)
        if ((*caps)[i].info.primary) {
          first = i;
          break;
        }
    for (std::size_t i = 0; i < caps->size(); ++i) {
      if (cmd == "shot" && i != first) continue;
      const auto& c = (*caps)[i];
      auto png = encode_png(c.pixels, c.image_width, c.image_height);
      if (!png) return fail(png.error());
      const std::string path = cmd == "shot" ? std::string(argv[2]) : std::string(argv[2]) + "/" + std::to_string(i) + ".png";
      if (!write_file(path, *png)) return fail("cannot write " + path + ": " + system_error_text(errno));
      auto j = describe(c.info);
      j["imageWidth"] = c.image_width;
      j["imageHeight"] = c.image_height;
      j["path"] = path;
      std::printf("%s\n", j.dump().c_str());
    }
    return 0;
  }
  std::fprintf(stderr, "usage: brenvik-grab list | capture DIR | shot FILE\n");
  return 2;
}
