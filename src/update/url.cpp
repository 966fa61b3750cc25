#include "update/url.h"

#include <algorithm>
#include <array>
#include <vector>

namespace brenvik {
namespace {

constexpr std::string_view kRelative = "relative URL without a base";
constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kBadPort = "invalid port number";
constexpr std::string_view kBadIpv4 = "invalid IPv4 address";
constexpr std::string_view kBadIpv6 = "invalid IPv6 address";
constexpr std::string_view kBadDomainChar = "invalid domain character";
constexpr std::string_view kBadIdna = "invalid international domain name";

Error fail(std::string_view what) { return err(std::string(what)); }

bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(unsigned char c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

// Percent-encode sets, as predicates over one byte.
bool in_c0(unsigned char c) { return c < 0x20 || c > 0x7E; }
bool in_fragment(unsigned char c) { return in_c0(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`'; }
bool in_query(unsigned char c) { return in_c0(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>'; }
bool in_special_query(unsigned char c) { return in_query(c) || c == '\''; }
bool in_path(unsigned char c) {
  return in_query(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}
bool in_userinfo(unsigned char c) {
  return in_path(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
         c == '|';
}

void encode_into(std::string& out, std::string_view s, bool (*set)(unsigned char)) {
  static const char* hex = "0123456789ABCDEF";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (set(c)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
}

std::string encode(std::string_view s, bool (*set)(unsigned char)) {
  std::string out;
  encode_into(out, s, set);
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += char(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) { return default_port(scheme) || scheme == "file"; }

bool forbidden_host(unsigned char c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c < 0x20 || c == '%' || c == 0x7F; }

// ---- IPv4 ----

// One part: decimal, 0x hex or leading-zero octal; nothing for a malformed one.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    int d;
    if (radix == 16 && is_hex(c)) d = hex_value(c);
    else if (is_digit(c) && c - '0' < radix) d = c - '0';
    else return std::nullopt;
    v = v * radix + d;
    if (v > 0xFFFFFFFFull * 256) v = 0xFFFFFFFFull * 256;  // saturate: too big either way
  }
  return v;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == sep) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool ends_in_number(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_digit(c); })) return true;
  return ipv4_number(last).has_value();  // only the 0x form can pass here
}

Result<std::string> parse_ipv4(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(kBadIpv4);
  std::vector<std::uint64_t> nums;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return fail(kBadIpv4);
    nums.push_back(*n);
  }
  for (size_t i = 0; i + 1 < nums.size(); ++i)
    if (nums[i] > 255) return fail(kBadIpv4);
  std::uint64_t limit = 1ull << (8 * (5 - nums.size()));
  if (nums.back() >= limit) return fail(kBadIpv4);
  std::uint64_t addr = nums.back();
  for (size_t i = 0; i + 1 < nums.size(); ++i) addr += nums[i] << (8 * (3 - i));
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((addr >> (8 * i)) & 255);
    if (i) out += '.';
  }
  return out;
}

// ---- IPv6 ----

Result<std::string> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> a{};
  int piece = 0;
  int compress = -1;
  size_t p = 0;
  auto at = [&](size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail(kBadIpv6);
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return fail(kBadIpv6);
    if (at(p) == ':') {
      if (compress != -1) return fail(kBadIpv6);
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && at(p) != -1 && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return fail(kBadIpv6);
      p -= length;
      if (piece > 6) return fail(kBadIpv6);
      int seen = 0;
      while (at(p) != -1) {
        int v4 = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) ++p;
          else return fail(kBadIpv6);
        }
        if (at(p) == -1 || !is_digit(at(p))) return fail(kBadIpv6);
        while (at(p) != -1 && is_digit(at(p))) {
          int n = at(p) - '0';
          if (v4 == -1) v4 = n;
          else if (v4 == 0) return fail(kBadIpv6);
          else v4 = v4 * 10 + n;
          if (v4 > 255) return fail(kBadIpv6);
          ++p;
        }
        a[piece] = std::uint16_t(a[piece] * 256 + v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return fail(kBadIpv6);
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return fail(kBadIpv6);
    } else if (at(p) != -1) {
      return fail(kBadIpv6);
    }
    a[piece++] = std::uint16_t(value);
  }
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[piece], a[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail(kBadIpv6);
  }
  // Serialise: the first longest run of two or more zero pieces becomes "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) { ++i; continue; }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) { best = i; best_len = j - i; }
    i = j;
  }
  static const char* hex = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += (i == 0) ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    std::string h;
    unsigned v = a[i];
    do { h.insert(h.begin(), hex[v & 15]); v >>= 4; } while (v);
    out += h;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// ---- hosts ----

Result<std::string> parse_host(std::string_view in, bool special) {
  if (!in.empty() && in.front() == '[') {
    if (in.back() != ']' || in.size() < 2) return fail(kBadIpv6);
    return parse_ipv6(in.substr(1, in.size() - 2));
  }
  if (!special) {
    for (char c : in)
      if (forbidden_host(static_cast<unsigned char>(c))) return fail(kBadDomainChar);
    return encode(in, in_c0);
  }
  std::string domain = percent_decode(in);
  for (char c : domain)
    if (static_cast<unsigned char>(c) >= 0x80) return fail(kBadIdna);
  std::transform(domain.begin(), domain.end(), domain.begin(), lower);
  if (domain.empty()) return fail(kEmptyHost);
  for (char c : domain)
    if (forbidden_domain(static_cast<unsigned char>(c))) return fail(kBadDomainChar);
  if (ends_in_number(domain)) return parse_ipv4(domain);
  return domain;
}

// ---- paths ----

bool is_single_dot(std::string_view s) {
  return s == "." || s == "%2e" || s == "%2E";
}
bool is_double_dot(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), lower);
  return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

// The path from just after the authority (or the scheme) to "?", "#" or the end.
std::string parse_path(std::string_view in, bool special) {
  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  std::vector<std::string> segments;
  if (!in.empty() && is_slash(in.front())) in.remove_prefix(1);
  std::string buffer;
  for (size_t i = 0;; ++i) {
    bool end = i == in.size();
    char c = end ? '\0' : in[i];
    if (end || is_slash(c)) {
      if (is_double_dot(buffer)) {
        if (!segments.empty()) segments.pop_back();
        if (end) segments.emplace_back();
      } else if (is_single_dot(buffer)) {
        if (end) segments.emplace_back();
      } else {
        segments.push_back(buffer);
      }
      buffer.clear();
      if (end) break;
    } else {
      encode_into(buffer, std::string_view(&in[i], 1), in_path);
    }
  }
  std::string out;
  for (auto& s : segments) out += "/" + s;
  return out;
}

}  // namespace

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (path.size() > 1 && path[0] == '/' && path[1] == '/') {
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

Result<Url> parse_absolute_url(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go, and so do all tabs and newlines.
  auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!raw.empty() && c0_or_space(raw.front())) raw.remove_prefix(1);
  while (!raw.empty() && c0_or_space(raw.back())) raw.remove_suffix(1);
  std::string input;
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  std::string_view s = input;

  Url url;
  if (s.empty() || !is_alpha(s[0])) return fail(kRelative);
  size_t colon = 0;
  while (colon < s.size() && (is_alpha(s[colon]) || is_digit(s[colon]) || s[colon] == '+' || s[colon] == '-' ||
                              s[colon] == '.'))
    ++colon;
  if (colon == s.size() || s[colon] != ':') return fail(kRelative);
  url.scheme.assign(s.substr(0, colon));
  std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(), lower);
  s.remove_prefix(colon + 1);
  const bool special = is_special(url.scheme);
  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };

  // Fragment and query are cut off first; they end nothing else.
  std::string_view rest = s;
  if (auto h = rest.find('#'); h != std::string_view::npos) {
    url.fragment = encode(rest.substr(h + 1), in_fragment);
    rest = rest.substr(0, h);
  }
  auto cut_query = [&](std::string_view& part) {
    if (auto q = part.find('?'); q != std::string_view::npos) {
      url.query = encode(part.substr(q + 1), special ? in_special_query : in_query);
      part = part.substr(0, q);
    }
  };

  if (url.scheme == "file") {
    cut_query(rest);
    if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
      rest.remove_prefix(2);
      size_t end = 0;
      while (end < rest.size() && !is_slash(rest[end])) ++end;
      std::string_view h = rest.substr(0, end);
      rest.remove_prefix(end);
      if (h.empty()) {
        url.host = "";
      } else {
        auto host = parse_host(h, true);
        if (!host) return fail(host.error());
        url.host = *host == "localhost" ? "" : *host;
      }
    } else {
      url.host = "";
    }
    url.path = parse_path(rest, true);
    if (url.path.empty()) url.path = "/";
    return url;
  }

  bool has_authority = special || (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/');
  if (has_authority) {
    // Special schemes skip any run of slashes before the authority.
    size_t skip = 0;
    if (special) {
      while (skip < rest.size() && is_slash(rest[skip])) ++skip;
    } else {
      skip = 2;
    }
    rest.remove_prefix(skip);
    size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?') ++end;
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    cut_query(rest);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view info = authority.substr(0, at);
      authority.remove_prefix(at + 1);
      auto c = info.find(':');
      url.username = encode(info.substr(0, c), in_userinfo);
      if (c != std::string_view::npos) url.password = encode(info.substr(c + 1), in_userinfo);
      if (authority.empty()) return fail(kEmptyHost);
    }
    // The port follows the last ':' outside brackets.
    std::string_view host = authority, port;
    bool in_brackets = false;
    for (size_t i = 0; i < authority.size(); ++i) {
      if (authority[i] == '[') in_brackets = true;
      else if (authority[i] == ']') in_brackets = false;
      else if (authority[i] == ':' && !in_brackets) {
        host = authority.substr(0, i);
        port = authority.substr(i + 1);
        break;
      }
    }
    if (host.empty() && special) return fail(kEmptyHost);
    if (host.empty() && !port.empty()) return fail(kEmptyHost);
    auto parsed = host.empty() ? Result<std::string>(std::string()) : parse_host(host, special);
    if (!parsed) return fail(parsed.error());
    url.host = *parsed;
    if (!port.empty()) {
      std::uint32_t n = 0;
      for (char c : port) {
        if (!is_digit(c)) return fail(kBadPort);
        n = n * 10 + (c - '0');
        if (n > 65535) return fail(kBadPort);
      }
      if (default_port(url.scheme) != std::optional<std::uint16_t>(std::uint16_t(n))) url.port = std::uint16_t(n);
    }
    url.path = parse_path(rest, special);
    if (special && url.path.empty()) url.path = "/";
    return url;
  }

  cut_query(rest);
  if (!rest.empty() && rest[0] == '/') {
    url.path = parse_path(rest, false);
  } else {
    url.path = encode(rest, in_c0);  // an opaque path
  }
  return url;
}

}  // namespace brenvik
