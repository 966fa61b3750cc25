#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "capture/screen/x11_scale.h"

using brenvik::screen::x11_window_scale;
using brenvik::screen::xsettings_window_scale;

TEST(X11Scale, GdkRule) {
  struct Case {
    const char* gdk_scale;
    std::optional<std::int32_t> xsettings;
    int expected;
  } cases[] = {
      {nullptr, std::nullopt, 1},  // nothing set: 1, whatever Xft.dpi says
      {nullptr, 2, 2},
      {nullptr, 3, 3},
      {nullptr, 0, 1},
      {nullptr, -2, 1},
      {"2", std::nullopt, 2},
      {"2", 3, 2},      // the variable wins over the settings manager
      {"1", 2, 1},      // even when it says 1
      {"", 2, 1},       // set but empty: fixed at 1
      {"abc", 2, 1},
      {"0", 2, 1},
      {"1.5", std::nullopt, 1},  // the integer part, as atol reads it
      {"2.9", std::nullopt, 2},
      {" 3", std::nullopt, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.gdk_scale ? c.gdk_scale : "(unset)") + " | " +
                 (c.xsettings ? std::to_string(*c.xsettings) : "(none)"));
    EXPECT_EQ(x11_window_scale(c.gdk_scale, c.xsettings), c.expected);
  }
}

namespace {

// An _XSETTINGS_SETTINGS value as a settings manager writes it.
struct Settings {
  explicit Settings(bool msb_first = false) : msb(msb_first) {}
  bool msb;
  std::vector<std::uint8_t> body;
  std::uint32_t count = 0;

  void put(std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      const int shift = 8 * (msb ? bytes - 1 - i : i);
      body.push_back(std::uint8_t(v >> shift));
    }
  }
  void pad() {
    while (body.size() % 4) body.push_back(0);
  }
  void head(std::uint8_t type, const std::string& name) {
    body.push_back(type);
    body.push_back(0);
    put(std::uint32_t(name.size()), 2);
    body.insert(body.end(), name.begin(), name.end());
    pad();
    put(7, 4);  // last-change serial
    ++count;
  }
  Settings& integer(const std::string& name, std::int32_t v) {
    head(0, name);
    put(std::uint32_t(v), 4);
    return *this;
  }
  Settings& text(const std::string& name, const std::string& v) {
    head(1, name);
    put(std::uint32_t(v.size()), 4);
    body.insert(body.end(), v.begin(), v.end());
    pad();
    return *this;
  }
  Settings& colour(const std::string& name) {
    head(2, name);
    for (int i = 0; i < 4; ++i) put(0x8000, 2);
    return *this;
  }
  std::vector<std::uint8_t> bytes() const {
    Settings h(msb);
    h.body.push_back(msb ? 1 : 0);
    h.body.insert(h.body.end(), 3, 0);
    h.put(42, 4);  // serial
    h.put(count, 4);
    h.body.insert(h.body.end(), body.begin(), body.end());
    return h.body;
  }
};

}  // namespace

TEST(X11Scale, XSettingsParsing) {
  for (bool msb : {false, true}) {
    SCOPED_TRACE(msb ? "MSB first" : "LSB first");
    // The value among others of every type, as xsettingsd announces it.
    Settings s(msb);
    s.text("Net/ThemeName", "Adwaita").integer("Xft/DPI", 144 * 1024).colour("Gtk/Colour");
    s.integer("Gdk/WindowScalingFactor", 2).text("Gtk/FontName", "Sans 10");
    EXPECT_EQ(xsettings_window_scale(s.bytes()), 2);

    Settings none(msb);
    none.integer("Xft/DPI", 192 * 1024).integer("Gdk/UnscaledDPI", 96 * 1024);
    EXPECT_EQ(xsettings_window_scale(none.bytes()), std::nullopt);

    Settings wrong_type(msb);
    wrong_type.text("Gdk/WindowScalingFactor", "2");
    EXPECT_EQ(xsettings_window_scale(wrong_type.bytes()), std::nullopt);

    // A cut-off property is not read half way.
    auto cut = s.bytes();
    cut.resize(cut.size() - 14);
    EXPECT_EQ(xsettings_window_scale(cut), std::nullopt);
  }
  EXPECT_EQ(xsettings_window_scale({}), std::nullopt);
  auto bad_order = Settings().integer("Gdk/WindowScalingFactor", 2).bytes();
  bad_order[0] = 'l';
  EXPECT_EQ(xsettings_window_scale(bad_order), std::nullopt);
  // A count larger than the data.
  auto short_count = Settings().integer("Gdk/WindowScalingFactor", 2).bytes();
  short_count[8] = 5;
  EXPECT_EQ(xsettings_window_scale(short_count), std::nullopt);
}
