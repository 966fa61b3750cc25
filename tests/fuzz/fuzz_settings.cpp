// The settings file as the program meets it at start: read, sanitised, squared with the
// running version, written and read back; and the same record changed by a patch from
// a page. Any exception that escapes, or a rule broken below, ends the run.
#include <cstdint>
#include <string_view>

#include "base/settings.h"
#include "base/version.h"
#include "require.h"

using namespace brenvik;
using fuzz::require;

namespace {

// No folder that exists: the default save folder is worked out without reading a file.
const UserEnv& fuzz_env() {
  static const UserEnv env = [] {
    UserEnv e;
    e.home = "/nonexistent/brenvik-fuzz";
    e.account_home = [] { return std::optional<std::string>(); };
    return e;
  }();
  return env;
}

// What the next start makes of what this one keeps: the same record, nothing to save.
void check_kept(Settings s) {
  sanitize_settings(s, fuzz_env());
  Settings again = s;
  sanitize_settings(again, fuzz_env());
  require(again == s, "sanitising twice changes nothing");
  auto back = parse_settings_text(serialize_settings(s));
  require(back.ok(), "what is written reads back");
  require(*back == s, "what is written reads back unchanged");
  static const Version running = *parse_version("1.0.2");
  apply_version_bookkeeping(s, running);
  require(!apply_version_bookkeeping(s, running).changed, "a second start has nothing to save");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The file.
  if (auto parsed = parse_settings_text(text)) {
    auto back = parse_settings_text(serialize_settings(*parsed));
    require(back.ok() && *back == *parsed, "an unsanitised record reads back unchanged");
    check_kept(*parsed);
  }

  // A patch from a page: the dispatcher hands over what the library parsed.
  auto patch = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (patch.is_object())
    if (auto merged = merge_settings_patch(make_default_settings(), patch)) check_kept(*merged);

  // Raw bytes in every text field (a record made in memory may hold any).
  Settings raw;
  std::string_view rest = text;
  for (std::string* field : {&raw.filePrefix, &raw.saveDir, &raw.ffmpegPath, &raw.annotationColor,
                             &raw.updateAvailable, &raw.lastVersion}) {
    std::size_t cut = rest.find('\n');
    *field = std::string(rest.substr(0, cut));
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }
  raw.annotationStroke = size ? data[0] : 0;
  Settings once = raw;
  sanitize_settings(once, fuzz_env());
  Settings twice = once;
  sanitize_settings(twice, fuzz_env());
  require(twice == once, "sanitising raw bytes twice changes nothing");
  return 0;
}
