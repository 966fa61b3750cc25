// From a page's region to the encoder's grab rectangle, and where the bar window goes.
#include "record/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace brenvik {
namespace {

MonitorInfo monitor(std::int32_t x, std::int32_t y, float scale, std::uint32_t w = 1920, std::uint32_t h = 1080) {
  MonitorInfo m;
  m.name = "M";
  m.id = 7;
  m.x = x;
  m.y = y;
  m.width = w;
  m.height = h;
  m.scale = scale;
  return m;
}

TEST(RecordGeometry, RegionBecomesLogicalTarget) {
  struct Case {
    float scale;
    Region region;
    double x, y, w, h;
  } cases[] = {
      {2.0f, {7, 11, 7, 301, 151}, 5.5, 3.5, 150.5, 75.5},  // fractions stay
      {1.0f, {7, 0, 0, 5000, 10}, 0, 0, 5000, 10},          // nothing clamped to the monitor
      {0.0f, {7, 1, 2, 3, 4}, 10, 20, 30, 40},              // below 0.1: divided by 0.1
      {std::numeric_limits<float>::quiet_NaN(), {7, 1, 2, 3, 4}, 10, 20, 30, 40},
  };
  for (const auto& c : cases) {
    RecordingTarget t = target_from_region(monitor(0, 0, c.scale), c.region);
    EXPECT_DOUBLE_EQ(t.x, c.x);
    EXPECT_DOUBLE_EQ(t.y, c.y);
    EXPECT_DOUBLE_EQ(t.width, c.w);
    EXPECT_DOUBLE_EQ(t.height, c.h);
    // The monitor keeps its own scale; the grab converts with it.
    EXPECT_TRUE(t.monitor.scale == c.scale || (std::isnan(c.scale) && std::isnan(t.monitor.scale)));
  }
}

TEST(RecordGeometry, TooSmallAtUnderTwoLogicalPixels) {
  auto t = [](double w, double h) { return RecordingTarget{monitor(0, 0, 1), 0, 0, w, h}; };
  EXPECT_FALSE(target_too_small(t(2, 2)));
  EXPECT_TRUE(target_too_small(t(1.99, 100)));
  EXPECT_TRUE(target_too_small(t(100, 1.5)));
  EXPECT_TRUE(target_too_small(t(std::nan(""), 100)));
}

TEST(RecordGeometry, GrabRectRoundsAndEvens) {
  struct Case {
    MonitorInfo m;
    double x, y, w, h;
    GrabRect want;
  } cases[] = {
      // 151.5 rounds up to 152; 76.5 rounds to 77, then evened down to 76.
      {monitor(0, 0, 1.5f), 10.3, 20, 101, 51, {15, 30, 152, 76}},
      {monitor(0, 0, 1.0f), 0, 0, 101, 3, {0, 0, 100, 2}},
      {monitor(0, 0, 0.5f), 0, 0, 3, 1, {0, 0, 2, 2}},  // round(1.5) = 2; below 3 becomes 2
      {monitor(-1920, 0, 1.0f), 100, 50, 640, 480, {-1820, 50, 640, 480}},
      {monitor(-1920, -50, 1.0f), -0.5, 0, 640, 480, {-1921, -50, 640, 480}},  // halves away from zero
      {monitor(1920, 0, 2.0f), 0, 0, 1920, 1080, {3840, 0, 3840, 2160}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(grab_rect(RecordingTarget{c.m, c.x, c.y, c.w, c.h}), c.want) << c.x << "," << c.w;
  }
}

TEST(RecordGeometry, RoundingSaturates) {
  EXPECT_EQ(round_saturating(std::nan("")), 0);
  EXPECT_EQ(round_saturating(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(round_saturating(-1e300), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(round_saturating(-2.5), -3);
}

TEST(RecordGeometry, BarOverlapIsStrict) {
  RecordingTarget t{monitor(0, 0, 1), 100, 100, 200, 100};  // x 100..300, y 100..200
  struct Case {
    Bar bar;
    bool overlaps;
  } cases[] = {
      {{300, 150, 400, 44}, false},  // left edge exactly at the target's right edge
      {{299.5, 150, 400, 44}, true},
      {{100, 56, 400, 44}, false},   // bottom edge touches the top
      {{100, 57, 400, 44}, true},
      {{120, 120, 10, 10}, true},    // inside
      {{0, 0, 1000, 1000}, true},    // around
  };
  for (const auto& c : cases) EXPECT_EQ(bar_overlaps(t, c.bar), c.overlaps) << c.bar.x << "," << c.bar.y;
}

TEST(RecordGeometry, BarWindowSurroundsTheToolbar) {
  EXPECT_EQ(bar_window_rect(monitor(-1920, 0, 1), Bar{100, 50, 400, 44}), (Bar{-1840, 30, 440, 84}));
  EXPECT_EQ(bar_window_rect(monitor(1920, 1080, 2), Bar{10.5, 0, 300, 40}), (Bar{1910.5, 1060, 340, 80}));
}

TEST(RecordGeometry, ShortestNumbers) {
  EXPECT_EQ(shortest_number(640.0), "640");
  EXPECT_EQ(shortest_number(212.5), "212.5");
  EXPECT_EQ(shortest_number(0.1), "0.1");
  EXPECT_EQ(shortest_number(-3.0), "-3");
}

// The bar window never reaches into the grabbed pixels: the margin facing the area
// is cut, the others stay; a bar clear of the area keeps its whole margin.
TEST(Geometry, BarFrameCutsTheMarginFacingTheArea) {
  struct Case {
    MonitorInfo m;
    RecordingTarget t;
    Bar bar;
    Bar window;
  };
  const MonitorInfo m1 = monitor(0, 0, 1), m2 = monitor(1920, 0, 2);
  const Case cases[] = {
      // 8 px under the area: the top margin stops at the area's bottom edge.
      {m1, {m1, 100, 100, 400, 300}, {100, 408, 400, 44}, {80, 400, 440, 72}},
      // 8 px above it: the bottom margin stops at its top.
      {m1, {m1, 100, 100, 400, 300}, {100, 48, 400, 44}, {80, 28, 440, 72}},
      // Right of it, at scale 2 on a second monitor (desktop pixels are logical).
      {m2, {m2, 100, 100, 400, 300}, {508, 100, 300, 44}, {2420, 80, 328, 84}},
      // Far from it: nothing is cut.
      {m1, {m1, 100, 100, 400, 300}, {700, 700, 300, 44}, {680, 680, 340, 84}},
  };
  for (const Case& c : cases) {
    BarFrame f = bar_frame(c.t, c.bar);
    EXPECT_EQ(f.window, c.window) << c.bar.x << "," << c.bar.y;
    EXPECT_EQ(f.page, bar_window_rect(c.m, c.bar));
    EXPECT_EQ(f.toolbar, (Bar{c.m.x + c.bar.x, c.m.y + c.bar.y, c.bar.width, c.bar.height}));
  }
}

}  // namespace
}  // namespace brenvik
