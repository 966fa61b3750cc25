#include "capture/screen/x11_scale.h"

#include <cstdlib>
#include <string_view>

namespace brenvik::screen {

int x11_window_scale(const char* gdk_scale_env, std::optional<std::int32_t> xsettings_scale) {
  if (gdk_scale_env) {
    // GDK reads the variable with atol and takes 0 as 1; set, it fixes the
    // scale whatever the settings manager says. Nothing useful lies below 1.
    const long v = std::atol(gdk_scale_env);
    return v >= 1 && v <= 64 ? int(v) : 1;
  }
  if (xsettings_scale && *xsettings_scale >= 1 && *xsettings_scale <= 64) return int(*xsettings_scale);
  return 1;
}

namespace {

// XSETTINGS wire format: byte order, 3 unused, serial, count, then settings of
// type (0 integer, 1 string, 2 colour), 1 unused, name length, name padded to
// 4, last-change serial, value.
class Reader {
 public:
  Reader(std::span<const std::uint8_t> d, bool msb) : d_(d), msb_(msb) {}
  bool skip(std::size_t n) {
    if (d_.size() - at_ < n) return false;
    at_ += n;
    return true;
  }
  std::optional<std::uint32_t> u(int bytes) {
    if (d_.size() - at_ < std::size_t(bytes)) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      const std::uint32_t b = d_[at_ + (msb_ ? i : bytes - 1 - i)];
      v = (v << 8) | b;
    }
    at_ += std::size_t(bytes);
    return v;
  }
  std::optional<std::string_view> text(std::size_t n) {
    if (d_.size() - at_ < n) return std::nullopt;
    std::string_view s(reinterpret_cast<const char*>(d_.data() + at_), n);
    at_ += n;
    return s;
  }

 private:
  std::span<const std::uint8_t> d_;
  std::size_t at_ = 0;
  bool msb_;
};

constexpr std::size_t pad4(std::size_t n) { return (4 - n % 4) % 4; }

}  // namespace

std::optional<std::int32_t> xsettings_window_scale(std::span<const std::uint8_t> data) {
  if (data.size() < 12) return std::nullopt;
  const std::uint8_t order = data[0];
  if (order != 0 && order != 1) return std::nullopt;  // LSBFirst, MSBFirst
  Reader r(data, order == 1);
  if (!r.skip(4) || !r.u(4)) return std::nullopt;
  const auto count = r.u(4);
  if (!count) return std::nullopt;
  std::optional<std::int32_t> found;
  for (std::uint32_t i = 0; i < *count; ++i) {
    const auto type = r.u(1);
    if (!type || !r.skip(1)) return std::nullopt;
    const auto name_len = r.u(2);
    if (!name_len) return std::nullopt;
    const auto name = r.text(*name_len);
    if (!name || !r.skip(pad4(*name_len)) || !r.u(4)) return std::nullopt;
    switch (*type) {
      case 0: {
        const auto v = r.u(4);
        if (!v) return std::nullopt;
        if (*name == "Gdk/WindowScalingFactor") found = static_cast<std::int32_t>(*v);
        break;
      }
      case 1: {
        const auto len = r.u(4);
        if (!len || !r.skip(*len) || !r.skip(pad4(*len))) return std::nullopt;
        if (*name == "Gdk/WindowScalingFactor") found.reset();
        break;
      }
      case 2:
        if (!r.skip(8)) return std::nullopt;
        if (*name == "Gdk/WindowScalingFactor") found.reset();
        break;
      default:
        return std::nullopt;
    }
  }
  return found;
}

}  // namespace brenvik::screen
