#pragma once
// ASCII case folding for names that are ASCII by definition (key names, header names,
// host names, colours, file extensions): bytes outside A-Z pass unchanged, whatever
// the locale. Header-only, for rooms that link no library of base.
#include <string>
#include <string_view>

namespace brenvik {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

}  // namespace brenvik
