#pragma once
// Absolute URLs read by the rules of the WHATWG URL Standard, without a base URL:
// what the updater needs to tell a well-formed endpoint from a mistyped one. GLib's
// GUri does the splitting, port and IPv6 checks, IDNA mapping and dot segments; on
// top sit the Standard's own steps (white space, backslashes and slash runs of
// special URLs, host rules and IPv4 number forms, its percent-encode sets) and its
// descriptions of faults.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace brenvik {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username, password;
  std::optional<std::string> host;  // serialised: domain, IPv4 dotted, "[v6]" or opaque
  std::optional<std::uint16_t> port;  // none for the scheme's default port
  std::string path;                   // serialised path ("/a/b", or an opaque path)
  std::optional<std::string> query, fragment;

  // The serialised URL (the Standard's href).
  std::string href() const;
};

// Fails with the description of the first fatal fault: "relative URL without a base",
// "empty host", "invalid port number", "invalid IPv4 address", "invalid IPv6 address",
// "invalid domain character" or "invalid international domain name".
Result<Url> parse_absolute_url(std::string_view input);

}  // namespace brenvik
