#include "base/platform.h"

#include <cstdlib>
#include <string_view>

#include "base/ascii.h"

namespace brenvik {

bool session_type_is_wayland() {
  const char* t = std::getenv("XDG_SESSION_TYPE");
  if (!t) return false;
  // Any byte outside ASCII fails the comparison, so text that is not UTF-8 never matches.
  constexpr std::string_view kWord = "wayland";
  return ascii_iequals(t, kWord);
}

bool is_wayland_session() { return session_type_is_wayland() || std::getenv("WAYLAND_DISPLAY") != nullptr; }

}  // namespace brenvik
