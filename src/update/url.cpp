#include "update/url.h"

#include <arpa/inet.h>
#include <gio/gio.h>

#include <algorithm>

#include "base/ascii.h"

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

int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}

bool is_special(std::string_view scheme) { return default_port(scheme) > 0 || scheme == "file"; }

// The Standard's percent-encode sets, as predicates over one byte. GLib keeps what
// RFC 3986 allows as it is; these add what the Standard encodes beyond that.
bool in_c0(unsigned char c) { return c < 0x20 || c > 0x7E; }
bool in_fragment(unsigned char c) { return in_c0(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`'; }
bool in_query(unsigned char c) { return in_c0(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>'; }
bool in_special_query(unsigned char c) { return in_query(c) || c == '\''; }
bool in_path(unsigned char c) { return in_query(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}'; }
bool in_userinfo(unsigned char c) {
  return in_path(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
         c == '|';
}

std::string encode(const char* s, bool (*set)(unsigned char)) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (; s && *s; ++s) {
    auto c = static_cast<unsigned char>(*s);
    if (set(c)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += char(c);
    }
  }
  return out;
}

bool forbidden_host(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' || c == ':' ||
         c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
}
bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c < 0x20 || c == '%' || c == 0x7F; }

// A domain whose last label is a number is an IPv4 address (decimal, 0x hex and
// leading-zero octal parts, as inet_aton reads them), or invalid.
bool ends_in_number(std::string_view host) {
  if (host.size() > 1 && host.back() == '.') host.remove_suffix(1);
  std::string_view last = host.substr(host.rfind('.') == std::string_view::npos ? 0 : host.rfind('.') + 1);
  if (last.empty()) return false;
  if (std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] | 0x20) == 'x' &&
         std::all_of(last.begin() + 2, last.end(), [](char c) { return g_ascii_isxdigit(c); });
}

Result<std::string> ipv4(std::string host) {
  if (host.size() > 1 && host.back() == '.') host.pop_back();
  in_addr a{};
  if (inet_aton(host.c_str(), &a) == 0) return fail(kBadIpv4);
  char out[INET_ADDRSTRLEN];
  return std::string(inet_ntop(AF_INET, &a, out, sizeof out));
}

Result<std::string> ipv6(const std::string& literal) {
  in6_addr a{};
  if (inet_pton(AF_INET6, literal.c_str(), &a) != 1) return fail(kBadIpv6);
  char out[INET6_ADDRSTRLEN];
  return "[" + std::string(inet_ntop(AF_INET6, &a, out, sizeof out)) + "]";
}

// GLib has split the URL and decoded (and, for a non-ASCII name, IDNA-mapped) the
// host; here it gets the Standard's checks and serialisation.
Result<std::string> host_of(const char* raw, bool special, bool bracketed) {
  std::string h = raw ? raw : "";
  if (bracketed) return ipv6(h);
  if (!special) {
    for (char c : h)
      if (forbidden_host(static_cast<unsigned char>(c))) return fail(kBadDomainChar);
    return encode(h.c_str(), in_c0);
  }
  if (h.empty()) return fail(kEmptyHost);
  if (std::any_of(h.begin(), h.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return fail(kBadIdna);
  }
  h = ascii_lowercase(h);
  for (char c : h)
    if (forbidden_domain(static_cast<unsigned char>(c))) return fail(kBadDomainChar);
  if (ends_in_number(h)) return ipv4(h);
  return h;
}

// What the Standard does before RFC 3986 would see the text: outer C0 controls and
// spaces go, tabs and newlines anywhere go, and a special URL's backslashes and any
// run of slashes after the scheme read as "//".
std::string pre_parse(std::string_view raw, std::string_view scheme) {
  auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!raw.empty() && c0_or_space(raw.front())) raw.remove_prefix(1);
  while (!raw.empty() && c0_or_space(raw.back())) raw.remove_suffix(1);
  std::string s;
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') s += c;
  if (!is_special(scheme)) return s;
  std::size_t end = std::min(s.find('?'), s.find('#'));
  for (std::size_t i = 0; i < s.size() && i < end; ++i)
    if (s[i] == '\\') s[i] = '/';
  if (scheme != "file") {
    std::size_t from = scheme.size() + 1, to = from;
    while (to < s.size() && s[to] == '/') ++to;
    s.replace(from, to - from, "//");
  }
  return s;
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
  const char* scheme = g_uri_peek_scheme(pre_parse(raw, "").c_str());  // interned, lower case
  if (!scheme) return fail(kRelative);
  Url url;
  url.scheme = scheme;
  const bool special = is_special(url.scheme);
  const std::string text = pre_parse(raw, url.scheme);

  // The host as written, for the faults GLib reports only as a bad host.
  std::string_view authority = std::string_view(text).substr(url.scheme.size() + 1);
  if (authority.starts_with("//")) {
    authority.remove_prefix(2);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  } else {
    authority = {};
  }
  const bool bracketed = authority.starts_with("[");
  const bool non_ascii = std::any_of(authority.begin(), authority.end(),
                                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });

  // GLib splits, checks the port and the bracketed form, maps non-ASCII names by
  // IDNA and removes dot segments ("%2e" ones included).
  int flags = G_URI_FLAGS_PARSE_RELAXED | G_URI_FLAGS_HAS_PASSWORD | G_URI_FLAGS_ENCODED |
              G_URI_FLAGS_SCHEME_NORMALIZE;
  if (!special) flags |= G_URI_FLAGS_NON_DNS;
  g_autoptr(GError) e = nullptr;
  g_autoptr(GUri) uri = g_uri_parse(text.c_str(), GUriFlags(flags), &e);
  if (!uri) {
    if (e->code == G_URI_ERROR_BAD_PORT) return fail(kBadPort);
    return fail(bracketed ? kBadIpv6 : non_ascii ? kBadIdna : kBadDomainChar);
  }

  if (const char* host = g_uri_get_host(uri)) {
    if (url.scheme == "file" && (!*host || std::string_view(host) == "localhost")) {
      url.host = "";
    } else {
      auto h = host_of(host, special, bracketed);
      if (!h) return fail(h.error());
      url.host = *h;
    }
    url.username = encode(g_uri_get_user(uri), in_userinfo);
    url.password = encode(g_uri_get_password(uri), in_userinfo);
    // GLib's normalisation reports the scheme's default port; the Standard omits it.
    int port = g_uri_get_port(uri);
    if (port >= 0 && port != default_port(url.scheme)) url.port = std::uint16_t(port);
    if (url.host->empty() && (url.port || !url.username.empty() || !url.password.empty())) return fail(kEmptyHost);
  } else if (url.scheme == "file") {
    url.host = "";
  }
  const char* path = g_uri_get_path(uri);
  url.path = encode(path, (url.host || (path && path[0] == '/')) ? in_path : in_c0);
  if (special && url.path.empty()) url.path = "/";
  if (const char* q = g_uri_get_query(uri)) url.query = encode(q, special ? in_special_query : in_query);
  if (const char* f = g_uri_get_fragment(uri)) url.fragment = encode(f, in_fragment);
  return url;
}

}  // namespace brenvik
