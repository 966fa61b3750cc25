#include "base/platform.h"

#include <cstdlib>
#include <string_view>

namespace brenvik {

bool session_type_is_wayland() {
  const char* t = std::getenv("XDG_SESSION_TYPE");
  if (!t) return false;
  // Any byte outside ASCII fails the comparison, so text that is not UTF-8 never matches.
  constexpr std::string_view kWord = "wayland";
  std::string_view v(t);
  if (v.size() != kWord.size()) return false;
  for (std::size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kWord[i]) return false;
  }
  return true;
}

bool is_wayland_session() { return session_type_is_wayland() || std::getenv("WAYLAND_DISPLAY") != nullptr; }

}  // namespace brenvik
