#pragma once
// Semantic versions: a strict reader of version texts and the order used to decide
// whether a release is newer. Build metadata is read and takes part in that order.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace brenvik {

struct Settings;

struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers
  std::vector<std::string> build;  // build metadata identifiers

  // "1.2.3", then "-" and the pre-release, then "+" and the build metadata.
  std::string text() const;
  bool operator==(const Version&) const = default;
};

// Trims Unicode white space, drops leading "v"/"V" letters, then reads the rest strictly
// (three numbers without leading zeros, optional pre-release and build identifiers).
// Fails with "bad version \"{text}\": {fault}".
Result<Version> parse_version(std::string_view text);

// Strict reading of one semantic version with no trimming and no "v" prefix; fails
// with the fault description alone.
Result<Version> parse_semver(std::string_view text);

// Full order: major, minor, patch, pre-release (none ranks above any), then build
// metadata (none ranks below any; numeric identifiers by value, more leading zeros
// above for equal values). A version is newer only when strictly greater here.
std::strong_ordering compare_versions(const Version& a, const Version& b);

// Semantic Versioning 2.0.0 precedence, which ignores build metadata.
std::strong_ordering compare_precedence(const Version& a, const Version& b);

inline bool is_newer(const Version& candidate, const Version& than) {
  return compare_versions(candidate, than) == std::strong_ordering::greater;
}

// The running version of this build, parsed from the identity.
const Version& running_version();

// Outcome of squaring the settings with the running version at start-up.
struct VersionBookkeeping {
  bool changed = false;       // the settings must be saved
  bool just_updated = false;  // a different version ran before
};

// Empties an `updateAvailable` that is no version or not newer than `running`, and
// records `running`'s text in `lastVersion` (a change from a non-empty value counts
// as an update, a downgrade too). Pure: the caller saves when `changed`.
VersionBookkeeping apply_version_bookkeeping(Settings& s, const Version& running);

}  // namespace brenvik

namespace brenvik {

class SettingsState;

struct BookkeepingOutcome {
  bool just_updated = false;
  std::string update_available;  // as stored afterwards, empty for none
};

// The start-up step: under the settings lock, apply_version_bookkeeping and save when
// anything changed. A failed save is written as "[update] {}" and the outcome still
// holds what was computed.
BookkeepingOutcome run_version_bookkeeping(SettingsState& state, const Version& running);

}  // namespace brenvik
