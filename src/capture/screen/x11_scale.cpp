/*
 * Works out a scale factor from two texts, the environment override first and the resource text
 * second. An unusable override falls through to the resources, while a malformed dpi line ends the
 * search with an error. With neither present the result is an error, not 1, so the caller picks
 * the default.
 */
#include "capture/screen/x11_scale.h"

#include <cerrno>
#include <cstdlib>

namespace brenvik::screen {

Result<float> x11_scale(const char* gdk_scale_env, const std::string& resources) {
  if (gdk_scale_env && *gdk_scale_env) {
    // GDK takes the integer value and ignores anything below 1.
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(gdk_scale_env, &end, 10);
    if (errno == 0 && end != gdk_scale_env && *end == '\0' && v >= 1 && v <= 64) return float(v);
  }
  std::size_t pos = 0;
  while (pos < resources.size()) {
    std::size_t eol = resources.find('\n', pos);
    if (eol == std::string::npos) eol = resources.size();
    const std::string line = resources.substr(pos, eol - pos);
    pos = eol + 1;
    static const std::string key = "Xft.dpi:";
    if (line.compare(0, key.size(), key) != 0) continue;
    const char* v = line.c_str() + key.size();
    char* end = nullptr;
    const double dpi = std::strtod(v, &end);
    while (end && (*end == ' ' || *end == '\t')) ++end;
    // The negated comparison also rejects NaN, and 96 * 64 = 6144 dpi caps the result at 64, as
    // for the integer. A value of 144 gives 1.5.
    if (end == v || (end && *end) || !(dpi > 0) || dpi > 96.0 * 64) return err("unreadable Xft.dpi resource");
    return float(dpi / 96.0);
  }
  return err("no scale factor set");
}

}  // namespace brenvik::screen
