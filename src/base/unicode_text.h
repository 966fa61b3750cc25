#pragma once
// Small Unicode helpers over UTF-8 texts: white space as Unicode defines it, and
// walking scalar values. Invalid bytes are passed through as single units.
#include <cstdint>
#include <string>
#include <string_view>

namespace brenvik {

bool is_unicode_space(char32_t c);

// Decodes the scalar at s[i]; sets `len` to its byte length (1 for an invalid byte,
// which decodes as 0xFFFD).
char32_t decode_utf8_at(std::string_view s, size_t i, size_t& len);

// The text without Unicode white space at both ends.
std::string_view trim_unicode(std::string_view s);

}  // namespace brenvik
