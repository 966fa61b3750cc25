/*
 * Trims white space from UTF-8 text by decoding one scalar at a time from each end; malformed
 * bytes decode as 0xFFFD, which is no space, so trimming stops at them.
 */
#include "base/unicode_text.h"

namespace brenvik {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The caller keeps i below s.size(), as the first byte is read unchecked.
char32_t decode_utf8_at(std::string_view s, size_t i, size_t& len) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  len = 1;
  if (c < 0x80) return c;
  size_t need;
  char32_t cp;
  if ((c & 0xE0) == 0xC0) need = 1, cp = c & 0x1F;
  else if ((c & 0xF0) == 0xE0) need = 2, cp = c & 0x0F;
  else if ((c & 0xF8) == 0xF0) need = 3, cp = c & 0x07;
  else return 0xFFFD;
  if (i + need >= s.size()) return 0xFFFD;
  for (size_t k = 1; k <= need; ++k) {
    unsigned char x = b(i + k);
    if ((x & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (x & 0x3F);
  }
  static constexpr char32_t min_for[] = {0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms, surrogates and values past U+10FFFF: E0 80 A0 yields 0x20, below the
  // three-byte minimum 0x800, so it never passes for a space.
  if (cp < min_for[need] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  len = need + 1;
  return cp;
}

std::string_view trim_unicode(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t len;
    char32_t c = decode_utf8_at(s, start, len);
    if (!is_unicode_space(c)) break;
    start += len;
  }
  size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last scalar.
    size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && end - k < 4) --k;
    size_t len;
    char32_t c = decode_utf8_at(s, k, len);
    // With "a" and a stray 85, k steps back to the "a", whose length 1 ends before the stray byte;
    // that byte alone gives 0xFFFD and stays.
    if (k + len != end) {
      // Not one valid scalar ending here: treat the last byte alone.
      k = end - 1;
      c = decode_utf8_at(s, k, len);
      if (len != 1 || k + len != end) break;
    }
    if (!is_unicode_space(c)) break;
    end = k;
  }
  return s.substr(start, end - start);
}

}  // namespace brenvik
