/*
 * Tabulates how x11_scale chooses: a whole GDK scale of at least 1 wins, otherwise the Xft.dpi
 * resource divided by 96 decides, and with neither usable the result is an error.
 */
#include <gtest/gtest.h>

#include "capture/screen/x11_scale.h"

using brenvik::screen::x11_scale;

TEST(X11Scale, SourcesTable) {
  struct Case {
    const char* gdk_scale;
    // Other entries may come first: the Xcursor line is passed over and 120 / 96 gives 1.25.
    const char* resources;
    float expected;  // 0: cannot tell
  } cases[] = {
      {"2", "", 2.0f},
      {"2", "Xft.dpi:\t96\n", 2.0f},       // the environment wins
      {"0", "Xft.dpi:\t144\n", 1.5f},      // GDK ignores scales below 1
      {"1.5", "Xft.dpi:\t192\n", 2.0f},    // and anything not an integer
      {"abc", "", 0.0f},
      {nullptr, "Xcursor.size:\t24\nXft.dpi:\t120\n", 1.25f},
      {nullptr, "Xft.dpi: 96", 1.0f},
      {nullptr, "Xft.dpi:\tlarge\n", 0.0f},
      {nullptr, "Xft.dpi:\t-96\n", 0.0f},
      {nullptr, "", 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.gdk_scale ? c.gdk_scale : "(unset)") + " | " + c.resources);
    auto r = x11_scale(c.gdk_scale, c.resources);
    if (c.expected == 0.0f) {
      EXPECT_FALSE(r.ok());
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_FLOAT_EQ(*r, c.expected);
    }
  }
}
