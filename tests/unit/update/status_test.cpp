// The update subsystem's pure rules: status JSON, progress throttling, the wording of
// updater failures, when the periodic check is due, and where the popover goes.
#include <gtest/gtest.h>

#include <vector>

#include "update/install.h"
#include "update/periodic.h"
#include "update/popover.h"
#include "update/state.h"

using namespace brenvik;
using Kind = UpdatePhase::Kind;

TEST(UpdateStatus, CompactJsonInOrder) {
  EXPECT_EQ(serialize_update_phase({}), R"({"phase":"idle"})");
  EXPECT_EQ(serialize_update_phase({Kind::Checking, 0, 0, {}}), R"({"phase":"checking"})");
  EXPECT_EQ(serialize_update_phase(installing_phase(0, 0)), R"({"phase":"installing","received":0,"total":0})");
  EXPECT_EQ(serialize_update_phase(installing_phase(18446744073709551615ull, 7)),
            R"({"phase":"installing","received":18446744073709551615,"total":7})");
  EXPECT_EQ(serialize_update_phase(failed_phase("say \"no\"\n")), R"({"phase":"failed","error":"say \"no\"\n"})");

  UpdateStatus s{"1.0.2", "1.0.3", 1700000000, failed_phase("boom"), true};
  EXPECT_EQ(serialize_update_status(s),
            R"({"currentVersion":"1.0.2","available":"1.0.3","checkedAt":1700000000,)"
            R"("phase":{"phase":"failed","error":"boom"},"justUpdated":true})");
}

TEST(ProgressThrottle, PublishesOncePer256KiBSinceTheLastPublication) {
  struct Case {
    std::vector<std::uint64_t> chunks;
    std::vector<std::uint64_t> published;
  } cases[] = {
      {{262144}, {262144}},
      {{262143}, {}},
      {{262143, 1}, {262144}},
      {std::vector<std::uint64_t>(10, 100000), {300000, 600000, 900000}},
      {{200000, 200000, 200000, 200000}, {400000, 800000}},
      {std::vector<std::uint64_t>(4096, 4096), {}},  // 16 MiB in small chunks: every 64th chunk
  };
  cases[5].published.clear();
  for (std::uint64_t n = 64; n <= 4096; n += 64) cases[5].published.push_back(n * 4096);
  for (const Case& c : cases) {
    ProgressThrottle t;
    std::vector<std::uint64_t> got;
    for (auto chunk : c.chunks)
      if (auto r = t.add(chunk)) got.push_back(*r);
    EXPECT_EQ(got, c.published);
  }
}

TEST(DescribeUpdaterError, FixedTextForMissingReleasesElseTheFacilitysOwn) {
  using E = update::UpdaterError::Kind;
  const std::string fixed =
      "There is no automatic update for this platform yet. Get the new version from https://brenvik.dev/download.";
  for (E k : {E::Json, E::ReleaseNotFound, E::TargetNotFound}) {
    EXPECT_EQ(describe_updater_error({k, "inner"}), fixed);
  }
  for (E k : {E::UnsupportedArch, E::UnsupportedOs, E::InsecureTransport, E::DownloadStatus, E::Signature,
              E::Network, E::Install}) {
    EXPECT_EQ(describe_updater_error({k, "own text"}), "own text");
  }
}

TEST(PeriodicCheck, DueAfterADayWhileOn) {
  const std::uint64_t now = 1700000000;
  struct Case {
    bool on;
    std::optional<std::uint64_t> now;
    std::uint64_t checked;
    bool due;
  } cases[] = {
      {true, now, 0, true},           {false, now, 0, false},
      {true, now, now - 86399, false}, {true, now, now - 86400, true},
      {true, now, now + 5, false},    {true, std::nullopt, 0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(periodic_check_due(c.on, c.now, c.checked), c.due) << c.checked;
}

TEST(PopoverPlacement, NextToTheIconElsePrimaryElseFallback) {
  auto at = [](double x, double y) { return PopoverPoint{x, y}; };
  // Relative to an icon and its work area (logical).
  EXPECT_EQ(update_popover_position({1800, 0, 24, 24}, {0, 0, 1920, 1080}), at(1528, 24));
  EXPECT_EQ(update_popover_position({1800, 1056, 24, 24}, {0, 0, 1920, 1048}), at(1528, 878));
  EXPECT_EQ(update_popover_position({10, 1056, 24, 24}, {0, 0, 1920, 1048}), at(0, 878));
  EXPECT_EQ(update_popover_position({5000, 5000, 24, 24}, {40, 30, 300, 100}), at(40, 30));

  PopoverMonitor left{{0, 0, 1920, 1080}, {0, 27, 1920, 1053}, 1.0, true};
  PopoverMonitor hidpi{{0, 0, 3840, 2160}, {0, 54, 3840, 2106}, 2.0, true};
  PopoverMonitor right{{1920, 0, 1920, 1080}, {1920, 0, 1920, 1080}, 1.0, false};
  EXPECT_EQ(place_update_popover({left}, std::nullopt), at(1528, 27));
  EXPECT_EQ(place_update_popover({hidpi}, std::nullopt), at(1528, 27));
  // The icon's monitor decides, not the primary one.
  EXPECT_EQ(place_update_popover({left, right}, PopoverRect{3800, 0, 24, 24}), at(3448, 24));
  // An icon outside every monitor: the primary's corner.
  EXPECT_EQ(place_update_popover({left, right}, PopoverRect{-50, 0, 24, 24}), at(1528, 27));
  // A scale below 0.1 (or 0) counts as 0.1: no division by zero.
  PopoverMonitor zero{{0, 0, 192, 108}, {0, 0, 192, 108}, 0.0, true};
  EXPECT_EQ(place_update_popover({zero}, std::nullopt), at(1920 - 392, 0));
  EXPECT_EQ(place_update_popover({right}, std::nullopt), at(16, 16));
  EXPECT_EQ(place_update_popover({}, std::nullopt), at(16, 16));
}
