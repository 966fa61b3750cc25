/*
 * Pins down version handling: which texts parse and how they print back, the exact wording of
 * refusals, the order of versions, and what apply_version_bookkeeping does to the settings. Valid
 * texts mostly pass through the helper v, so parsing must work before the comparison results mean
 * anything. The bookkeeping table leans on running_version() being 1.0.2, which the ordering test
 * checks, so a new program version means revisiting both.
 */
#include <gtest/gtest.h>

#include "base/settings.h"
#include "base/version.h"

using namespace brenvik;

namespace {
// A refused text is recorded as a failure without ending the test, and the default Version
// returned in its place lets the remaining checks run.
Version v(std::string_view s) {
  auto r = parse_version(s);
  EXPECT_TRUE(r) << s << ": " << r.error();
  return r ? *r : Version{};
}
}  // namespace

TEST(ParseVersion, Accepts) {
  // The canonical text drops outer whitespace, here including the no-break space written as the
  // UTF-8 bytes C2 A0, and a prefix of one or two letters v in either case. Build 007 keeps its
  // zeros, and 0a passes because it is not purely numeric. 18446744073709551615 is the largest
  // 64-bit unsigned value.
  struct Case {
    std::string text, canonical;
  } cases[] = {
      {"1.0.2", "1.0.2"},
      {"  V2.0.0\n", "2.0.0"},
      {"vV2.0.0", "2.0.0"},
      {"\xC2\xA0v1.1.0 ", "1.1.0"},
      {"1.0.3-beta.1", "1.0.3-beta.1"},
      {"1.0.2+7", "1.0.2+7"},
      {"1.0.0-rc.1+build.007", "1.0.0-rc.1+build.007"},
      {"18446744073709551615.0.0", "18446744073709551615.0.0"},
      {"1.0.0-0a.-x", "1.0.0-0a.-x"},
  };
  for (const Case& c : cases) EXPECT_EQ(v(c.text).text(), c.canonical) << c.text;
  Version p = v("1.2.3-alpha.1+b.2");
  EXPECT_EQ(p.major, 1u);
  EXPECT_EQ(p.minor, 2u);
  EXPECT_EQ(p.patch, 3u);
  EXPECT_EQ(p.pre, (std::vector<std::string>{"alpha", "1"}));
  EXPECT_EQ(p.build, (std::vector<std::string>{"b", "2"}));
}

TEST(ParseVersion, RefusesWithTheMessage) {
  // Messages quote the input as given, untrimmed, with quote, backslash and newline escaped. One
  // above the 64-bit maximum is refused rather than wrapped.
  const std::pair<std::string, std::string> cases[] = {
      {"", "bad version \"\": empty string, expected a semver version"},
      {"   ", "bad version \"   \": empty string, expected a semver version"},
      {"1.0", "bad version \"1.0\": unexpected end of input while parsing patch version number"},
      {"1.0.0.0", "bad version \"1.0.0.0\": unexpected character '.' after patch version number"},
      {"01.0.0", "bad version \"01.0.0\": invalid leading zero in major version number"},
      {"1.0.0 beta", "bad version \"1.0.0 beta\": unexpected character ' ' after patch version number"},
      {"v 1.0.0", "bad version \"v 1.0.0\": unexpected character ' ' while parsing major version number"},
      {"soon", "bad version \"soon\": unexpected character 's' while parsing major version number"},
      {"18446744073709551616.0.0",
       "bad version \"18446744073709551616.0.0\": value of major version number exceeds u64::MAX"},
      {"1.0.0-", "bad version \"1.0.0-\": empty identifier segment in pre-release identifier"},
      {"1.0.0-a..b", "bad version \"1.0.0-a..b\": empty identifier segment in pre-release identifier"},
      {"1.0.0-01", "bad version \"1.0.0-01\": invalid leading zero in pre-release identifier"},
      {"1.0.0+", "bad version \"1.0.0+\": empty identifier segment in build metadata"},
      {"\"x\\\n", "bad version \"\\\"x\\\\\\n\": unexpected character '\"' while parsing major version number"},
  };
  for (auto& [in, msg] : cases) {
    auto r = parse_version(in);
    ASSERT_FALSE(r) << in;
    EXPECT_EQ(r.error(), msg);
  }
}

TEST(VersionOrder, FullOrderAndPrecedence) {
  // Each strictly below the next.
  const char* ascending[] = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
      "1.0.0-rc.1",  "1.0.0",         "1.0.0+1",          "1.0.0+01",   "1.0.0+2",      "1.0.0+10",
      "1.0.0+a",     "1.0.0+a.1",     "1.0.2-rc.1",       "1.0.2",      "1.0.2+7",      "1.0.3-beta.1",
      "1.0.10",      "1.1.0",         "2.0.0",
  };
  // Neighbours are compared in both directions, so a wrong sign or a false equality on either side
  // shows. The list puts numeric identifiers below alphabetic ones, beta.2 below beta.11 by value,
  // and +1 before +01 before +2 in build metadata.
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_EQ(compare_versions(v(ascending[i]), v(ascending[i + 1])), std::strong_ordering::less)
        << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(compare_versions(v(ascending[i + 1]), v(ascending[i])), std::strong_ordering::greater);
  }
  EXPECT_EQ(compare_versions(v("v1.0.2"), v("1.0.2")), std::strong_ordering::equal);
  // Precedence ignores build metadata, while is_newer counts it: 1.0.2+7 is newer than 1.0.2 yet
  // equal in precedence to 1.0.2+8.
  EXPECT_EQ(compare_precedence(v("1.0.2+7"), v("1.0.2+8")), std::strong_ordering::equal);
  EXPECT_TRUE(is_newer(v("1.0.2+7"), v("1.0.2")));
  EXPECT_FALSE(is_newer(v("1.0.2"), v("1.0.2")));
  EXPECT_EQ(running_version().text(), "1.0.2");
}

TEST(VersionBookkeeping, Cases) {
  struct Case {
    std::string available, last;
    std::string want_available;
    bool changed, just_updated;
  } cases[] = {
      {"", "", "", true, false},                 // first start
      {"", "1.0.2", "", false, false},           // same version: nothing written
      {"v1.0.3", "1.0.2", "v1.0.3", false, false},
      {"v1.1.0", "1.0.2", "v1.1.0", false, false},
      {"1.0.2", "1.0.1", "", true, true},        // updated to the known release
      {"1.0.1", "1.0.2", "", true, false},
      {"soon", "1.0.2", "", true, false},
      {"1.1.0-beta.1", "1.0.2", "1.1.0-beta.1", false, false},
      {"1.0.2+7", "1.0.2", "1.0.2+7", false, false},  // build metadata counts
      {"", "1.0.1", "", true, true},
      {"", "1.0.3", "", true, true},             // a downgrade counts as a change
      {"", "v1.0.2", "", true, true},            // compared as text
  };
  // The changed flag reports that either setting was rewritten; just_updated needs a non-empty
  // last version that differs from the running one. So available 1.0.1 with last 1.0.2 gives
  // changed without just_updated: the stale offer is cleared, but no update took place.
  for (const Case& c : cases) {
    Settings s;
    s.updateAvailable = c.available;
    s.lastVersion = c.last;
    VersionBookkeeping b = apply_version_bookkeeping(s, running_version());
    EXPECT_EQ(s.updateAvailable, c.want_available) << c.available << " / " << c.last;
    EXPECT_EQ(s.lastVersion, "1.0.2");
    EXPECT_EQ(b.changed, c.changed) << c.available << " / " << c.last;
    EXPECT_EQ(b.just_updated, c.just_updated) << c.available << " / " << c.last;
  }
  // A pre-release of the running version is older than it.
  Settings s;
  s.updateAvailable = "1.1.0-beta.1";
  s.lastVersion = "1.1.0";
  apply_version_bookkeeping(s, *parse_version("1.1.0"));
  EXPECT_EQ(s.updateAvailable, "");
}
