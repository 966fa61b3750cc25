// Version texts as the settings and the release manifest carry them: a version read
// is written back as the same version, and the order is consistent.
#include <compare>
#include <cstdint>
#include <string_view>

#include "base/version.h"
#include "require.h"

using namespace brenvik;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t cut = text.find('\n');
  const std::string_view first = text.substr(0, cut);
  const std::string_view second = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
  auto a = parse_version(first);
  if (a) {
    auto again = parse_semver(a->text());
    require(again.ok() && *again == *a, "a version reads back from its text");
    require(compare_versions(*a, *a) == std::strong_ordering::equal, "a version equals itself");
  }
  (void)parse_semver(first);
  auto b = parse_version(second);
  if (a && b) {
    auto ab = compare_versions(*a, *b), ba = compare_versions(*b, *a);
    require((ab == std::strong_ordering::less) == (ba == std::strong_ordering::greater), "the order is antisymmetric");
    require((ab == std::strong_ordering::equal) == (*a == *b), "equal in order means the same version");
  }
  return 0;
}
