// Hotkey texts as settings.json carries them to the hotkey registration at start: an
// answer or a message, never a fault; a shortcut read ends in a listed key and reads
// back the same from its canonical text.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "app/accelerator.h"
#include "require.h"

using namespace brenvik;
using fuzz::require;

namespace {

// The canonical form, as the shortcut facility writes it (its writer lives with the
// X11 code this target does not link).
std::string canonical(const shell::Shortcut& s) {
  std::string text;
  for (auto [bit, name] : {std::pair{shell::kModCtrl, "CmdOrCtrl"}, std::pair{shell::kModSuper, "Super"},
                           std::pair{shell::kModAlt, "Alt"}, std::pair{shell::kModShift, "Shift"}})
    if (s.modifiers & bit) text += std::string(name) + "+";
  return text + s.key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto shortcut = parse_accelerator({reinterpret_cast<const char*>(data), size});
  if (!shortcut) {
    require(!shortcut.error().empty(), "a refusal says why");
    return 0;
  }
  const auto keys = accelerator_keys();
  require(std::find(keys.begin(), keys.end(), shortcut->key) != keys.end(), "the key is a listed one");
  require((shortcut->modifiers & ~(shell::kModCtrl | shell::kModSuper | shell::kModAlt | shell::kModShift)) == 0,
          "only known modifiers");
  auto again = parse_accelerator(canonical(*shortcut));
  require(again.ok() && *again == *shortcut, "the canonical text reads back the same");
  return 0;
}
