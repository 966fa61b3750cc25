/*
 * Reads, prints and orders semantic versions, and squares the stored settings with the running
 * one. Reader walks the text once with a single position, and the first fault ends the reading
 * with a message. parse_version only tidies the text around that strict reading. Ordering runs in
 * layers: precedence first, then build metadata as the tie-breaker. The bookkeeping at the end
 * uses both, parsing the stored update text and comparing it with the running version.
 */
#include "base/version.h"

#include <algorithm>

#include "base/identity.h"
#include "base/settings.h"
#include "base/diag.h"
#include "base/unicode_text.h"

namespace brenvik {

std::string Version::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  // Writes nothing for an empty list, so no stray "-" or "+" appears: pre {"rc", "1"} and build
  // {"5"} give "1.2.3-rc.1+5".
  auto join = [&](char lead, const std::vector<std::string>& ids) {
    if (ids.empty()) return;
    out += lead;
    for (size_t i = 0; i < ids.size(); ++i) {
      if (i) out += '.';
      out += ids[i];
    }
  };
  join('-', pre);
  join('+', build);
  return out;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

// One character between single quotes; a non-ASCII character is taken whole.
std::string quoted_char(std::string_view s, size_t i) {
  size_t n = 1;
  // The UTF-8 lead byte tells the length of the character; the min below keeps a sequence cut off
  // by the end of the text within bounds.
  auto c = static_cast<unsigned char>(s[i]);
  if (c >= 0xF0) n = 4;
  else if (c >= 0xE0) n = 3;
  else if (c >= 0xC0) n = 2;
  return "'" + std::string(s.substr(i, std::min(n, s.size() - i))) + "'";
}

// The argument as a quoted string: quotes and backslashes escaped, control characters
// as backslash escapes.
std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static const char* hex = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 15];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

// Holds only a view, so the text must outlive the Reader. Each helper leaves pos_ on the first
// character it did not take, and read() decides from that character what comes next.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  Result<Version> read() {
    if (s_.empty()) return err("empty string, expected a semver version");
    Version v;
    for (int part = 0; part < 3; ++part) {
      static const char* names[] = {"major version number", "minor version number",
                                    "patch version number"};
      auto n = number(names[part]);
      if (!n) return err(n.error());
      (part == 0 ? v.major : part == 1 ? v.minor : v.patch) = *n;
      if (part < 2) {
        if (pos_ >= s_.size()) return err(std::string("unexpected end of input while parsing ") + names[part + 1]);
        if (s_[pos_] != '.')
          return err("unexpected character " + quoted_char(s_, pos_) + " after " + names[part]);
        ++pos_;
      }
    }
    // The pre-release must be tried before the build metadata. In "1.2.3+a-b" the "-" comes after
    // the "+" and is an ordinary identifier character, so it stays in the build part.
    if (pos_ < s_.size() && s_[pos_] == '-') {
      ++pos_;
      auto ids = identifiers("pre-release identifier", true);
      if (!ids) return err(ids.error());
      v.pre = std::move(*ids);
    }
    if (pos_ < s_.size() && s_[pos_] == '+') {
      ++pos_;
      auto ids = identifiers("build metadata", false);
      if (!ids) return err(ids.error());
      v.build = std::move(*ids);
    }
    if (pos_ < s_.size()) {
      const char* after = !v.build.empty() ? "build metadata"
                          : !v.pre.empty() ? "pre-release identifier"
                                           : "patch version number";
      return err("unexpected character " + quoted_char(s_, pos_) + " after " + after);
    }
    return v;
  }

 private:
  Result<uint64_t> number(const std::string& what) {
    if (pos_ >= s_.size()) return err("unexpected end of input while parsing " + what);
    if (!is_digit(s_[pos_]))
      return err("unexpected character " + quoted_char(s_, pos_) + " while parsing " + what);
    size_t start = pos_;
    uint64_t value = 0;
    bool overflow = false;
    while (pos_ < s_.size() && is_digit(s_[pos_])) {
      uint64_t d = static_cast<uint64_t>(s_[pos_] - '0');
      // Tests before multiplying, so value never wraps. The maximum is 18446744073709551615: with
      // value at 1844674407370955161 a next digit 5 still fits, while 6 lowers the bound to
      // 1844674407370955160 and sets overflow. The loop still consumes the remaining digits, so a
      // leading zero can be reported ahead of the overflow.
      if (value > (UINT64_MAX - d) / 10) overflow = true;
      else value = value * 10 + d;
      ++pos_;
    }
    if (s_[start] == '0' && pos_ - start > 1) return err("invalid leading zero in " + what);
    if (overflow) return err("value of " + what + " exceeds u64::MAX");
    return value;
  }

  // Reads dot-separated identifiers up to the end of the text. With numeric_rules, set for the
  // pre-release, a "+" also ends the list and is left for read() to see, and leading zeros are
  // refused.
  Result<std::vector<std::string>> identifiers(const std::string& what, bool numeric_rules) {
    std::vector<std::string> ids;
    while (true) {
      size_t start = pos_;
      while (pos_ < s_.size() && is_ident_char(s_[pos_])) ++pos_;
      std::string_view id = s_.substr(start, pos_ - start);
      // Nothing was taken: either the segment is empty, as in "1.2.3-" or "1.2.3-a..b", or it
      // starts with a character no identifier may hold.
      if (id.empty()) {
        if (pos_ >= s_.size() || s_[pos_] == '.' || s_[pos_] == '+')
          return err("empty identifier segment in " + what);
        return err("unexpected character in " + what);
      }
      // Only all-digit identifiers are held to this: "01" is refused, while "0" and "0a" pass.
      if (numeric_rules && all_digits(id) && id.size() > 1 && id[0] == '0')
        return err("invalid leading zero in " + what);
      ids.emplace_back(id);
      if (pos_ < s_.size() && s_[pos_] == '.') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && !(numeric_rules && s_[pos_] == '+')) {
        return err("unexpected character " + quoted_char(s_, pos_) + " after " + what);
      }
      return ids;
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
};

// Works on the text because identifiers have no length limit and might not fit an integer. "10"
// ranks above "9" since it is longer once stripped.
std::strong_ordering compare_numeric_text(std::string_view a, std::string_view b) {
  // Both all digits: by value, i.e. without leading zeros by length, then bytes.
  auto strip = [](std::string_view s) {
    // Stops before the last character, so "000" becomes "0" and not an empty string.
    size_t i = 0;
    while (i + 1 < s.size() && s[i] == '0') ++i;
    return s.substr(i);
  };
  std::string_view x = strip(a), y = strip(b);
  if (x.size() != y.size()) return x.size() <=> y.size();
  if (auto c = x.compare(y); c != 0) return c <=> 0;
  return std::strong_ordering::equal;
}

// The first differing pair decides, so "rc.2" ranks below "rc.10".
std::strong_ordering compare_ids(const std::vector<std::string>& a, const std::vector<std::string>& b,
                                 bool build) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool da = all_digits(a[i]), db = all_digits(b[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    if (da && db) {
      c = compare_numeric_text(a[i], b[i]);
      // Equal values: more leading zeros rank above.
      if (c == 0 && build) c = a[i].size() <=> b[i].size();
    } else if (da != db) {
      // A numeric identifier ranks below one with letters or hyphens.
      c = da ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      // Compares by ASCII value, so upper case ranks below lower case: "RC" comes before "alpha".
      int r = a[i].compare(b[i]);
      c = r <=> 0;
    }
    if (c != 0) return c;
  }
  // With all shared identifiers equal the longer list wins: "alpha" is below "alpha.1". This also
  // puts an empty build list below any other.
  return a.size() <=> b.size();
}

}  // namespace

Result<Version> parse_semver(std::string_view text) { return Reader(text).read(); }

Result<Version> parse_version(std::string_view text) {
  std::string_view s = trim_unicode(text);
  while (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
  auto v = parse_semver(s);
  // Quotes the text as it was given, before trimming, so the message shows what was really stored
  // or received.
  if (!v) return err("bad version " + debug_quote(text) + ": " + v.error());
  return v;
}

std::strong_ordering compare_precedence(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // Needs its own case, since compare_ids would rank the empty list lowest, whereas "1.0.0" must
  // rank above "1.0.0-rc.1".
  if (a.pre.empty() != b.pre.empty())
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  return compare_ids(a.pre, b.pre, false);
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (auto c = compare_precedence(a, b); c != 0) return c;
  return compare_ids(a.build, b.build, true);
}

const Version& running_version() {
  // Parsed once, on the first call. kVersion must be a strict semantic version, because the result
  // is taken without a check.
  static const Version v = *parse_semver(kVersion);
  return v;
}

VersionBookkeeping apply_version_bookkeeping(Settings& s, const Version& running) {
  VersionBookkeeping out;
  if (!s.updateAvailable.empty()) {
    auto v = parse_version(s.updateAvailable);
    if (!v || !is_newer(*v, running)) {
      s.updateAvailable.clear();
      out.changed = true;
    }
  }
  std::string text = running.text();
  if (s.lastVersion != text) {
    // An empty lastVersion means no version was recorded before, so it is filled in without
    // counting as an update.
    if (!s.lastVersion.empty()) out.just_updated = true;
    s.lastVersion = text;
    out.changed = true;
  }
  return out;
}

}  // namespace brenvik

namespace brenvik {

BookkeepingOutcome run_version_bookkeeping(SettingsState& state, const Version& running) {
  BookkeepingOutcome out;
  // The lock is held from reading the settings to saving them, so a change made under it by
  // another thread cannot be overwritten with an older copy.
  auto held = state.lock();
  Settings s = state.current(held);
  VersionBookkeeping b = apply_version_bookkeeping(s, running);
  if (b.changed)
    if (auto r = save_settings(state, held, s); !r) log_tagged("update", r.error());
  out.just_updated = b.just_updated;
  out.update_available = s.updateAvailable;
  return out;
}

}  // namespace brenvik
