/*
 * Formats what the program reports about itself: tagged lines for standard error, durations in a
 * readable unit, and arbitrary bytes turned into valid UTF-8. debug goes through log_tagged once
 * the environment switch is found set. lossy_path hands a path's native bytes to lossy_utf8, which
 * walks them with utf8_seq one sequence at a time.
 */
#include "base/diag.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace brenvik {

void log_tagged(std::string_view tag, std::string_view msg) {
  std::string line;
  line.reserve(tag.size() + msg.size() + 4);
  line += '[';
  line += tag;
  line += "] ";
  line += msg;
  line += '\n';
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    // A short write moves p on and the loop sends the rest; any error but EINTR drops what is left
    // of the line.
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

bool debug_enabled() {
  static const bool enabled = std::getenv("BRENVIK_DEBUG") != nullptr;
  return enabled;
}

void debug(std::string_view msg) {
  if (debug_enabled()) log_tagged("brenvik", msg);
}

std::string format_duration(std::chrono::nanoseconds d) {
  struct Unit {
    int64_t ns;
    const char* name;
    int digits;
  };
  static constexpr Unit units[] = {
      {1'000'000'000, "s", 9}, {1'000'000, "ms", 6}, {1'000, "\xC2\xB5s", 3}, {1, "ns", 0}};
  int64_t n = d.count();
  std::string sign;
  uint64_t v;
  if (n < 0) {
    sign = "-";
    // Adding 1 before negating keeps the smallest int64_t from overflowing; the 1 is given back in
    // unsigned arithmetic.
    v = static_cast<uint64_t>(-(n + 1)) + 1;
  } else {
    v = static_cast<uint64_t>(n);
  }
  for (const Unit& u : units) {
    uint64_t scale = static_cast<uint64_t>(u.ns);
    // The last unit has scale 1 and takes whatever is left, zero included.
    if (v < scale && scale != 1) continue;
    std::string out = sign + std::to_string(v / scale);
    uint64_t frac = v % scale;
    if (frac != 0) {
      std::string f = std::to_string(frac);
      // Leading zeros lost by to_string are put back: 1'050'000 ns leaves frac 50000, padded to
      // "050000", trimmed to "05", giving "1.05ms".
      f.insert(0, static_cast<size_t>(u.digits) - f.size(), '0');
      while (!f.empty() && f.back() == '0') f.pop_back();
      out += '.';
      out += f;
    }
    return out + u.name;
  }
  return "0ns";
}

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 with `bad` set to the length of the
// maximal invalid subpart to replace by one U+FFFD.
size_t utf8_seq(std::string_view s, size_t i, size_t& bad) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  bad = 1;
  if (c < 0x80) return 1;
  size_t need;
  // Only the second byte has a narrower range: after E0 and F0 it shuts out overlong forms, after
  // ED the surrogates, after F4 anything above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    unsigned char x = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (x < l || x > h) {
      // The byte that broke the sequence is not counted, so it is read again as a possible start:
      // E2 82 41 gives bad = 2, one U+FFFD, then "A".
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t bad;
    size_t n = utf8_seq(s, i, bad);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      i += bad;
    }
  }
  return out;
}

std::string lossy_path(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

}  // namespace brenvik
