/*
 * Tables of exact inputs and expected texts check how a duration is printed and how a path with
 * invalid UTF-8 is made printable.
 */
#include <gtest/gtest.h>

#include "base/diag.h"

using namespace brenvik;
using namespace std::chrono_literals;

// The value picks the unit, up to seconds, and trailing zeros of the fraction go: 12'345'000ns
// gives 12.345ms, while 90s stays in seconds.
TEST(Diag, DurationForms) {
  const std::pair<std::chrono::nanoseconds, std::string> cases[] = {
      {0ns, "0ns"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1000ns, "1\xC2\xB5s"},
      {1500ns, "1.5\xC2\xB5s"},
      {12'345'000ns, "12.345ms"},
      {12'345'678ns, "12.345678ms"},
      {1'000'000'000ns, "1s"},
      {1'000'000'001ns, "1.000000001s"},
      {90s, "90s"},
      {-1500ns, "-1.5\xC2\xB5s"},
  };
  for (auto& [d, want] : cases) EXPECT_EQ(format_duration(d), want) << d.count();
}

TEST(Diag, LossyPath) {
  const std::pair<std::string, std::string> cases[] = {
      {"/home/u/shot.png", "/home/u/shot.png"},
      {"/home/\xC3\xBC", "/home/\xC3\xBC"},
      {"/a\xFF" "b", "/a\xEF\xBF\xBD" "b"},
      {"/a\xC3", "/a\xEF\xBF\xBD"},
      {"/\xE2\x82" "x", "/\xEF\xBF\xBDx"},             // truncated sequence: one replacement
      {"/\xED\xA0\x80", "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"/\xF0\x9F\x93\xB7", "/\xF0\x9F\x93\xB7"},
      {"/\xC0\xAF", "/\xEF\xBF\xBD\xEF\xBF\xBD"},      // overlong
  };
  // On a failure the raw input is printed, invalid bytes included.
  for (auto& [in, want] : cases) EXPECT_EQ(lossy_path(in), want) << in;
}
