#include <gtest/gtest.h>

#include "update/url.h"

using namespace brenvik;

TEST(AbsoluteUrl, SerialisesAsTheStandardDoes) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://updates.brenvik.dev/version.json", "https://updates.brenvik.dev/version.json"},
      {"  HTTPS://Updates.Brenvik.DEV:443/a/./b/../version.json  ", "https://updates.brenvik.dev/a/version.json"},
      {"https://h\t\nost/x", "https://host/x"},
      {"https://127.0.0.1:8443", "https://127.0.0.1:8443/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://0300.0250.1./", "http://192.168.0.1/"},
      {"https://[::1]:8080/v", "https://[::1]:8080/v"},
      {"https://[2001:DB8:0:0:1:0:0:1]/", "https://[2001:db8::1:0:0:1]/"},
      {"https:\\\\host\\a\\b", "https://host/a/b"},
      {"https:///host/p", "https://host/p"},
      {"https://user:pa ss@host/", "https://user:pa%20ss@host/"},
      {"https://host/a b?q=\"x\"#f g", "https://host/a%20b?q=%22x%22#f%20g"},
      {"https://host/%2e%2E/x/%2e", "https://host/x/"},
      {"file:///tmp/x", "file:///tmp/x"},
      {"file://localhost/etc", "file:///etc"},
      {"mailto:someone@example.org", "mailto:someone@example.org"},
      {"sc://Host/p", "sc://Host/p"},
      {"sc:/.//p", "sc:/.//p"},
      {"https://b\xC3\xBC" "cher.de/", "https://xn--bcher-kva.de/"},
  };
  for (auto [in, want] : cases) {
    auto u = parse_absolute_url(in);
    ASSERT_TRUE(u) << in << ": " << u.error();
    EXPECT_EQ(u->href(), want) << in;
  }
  auto u = parse_absolute_url("https://example.org:8443/v.json?x=1#top");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->host, "example.org");
  EXPECT_EQ(u->port, 8443);
  EXPECT_EQ(u->path, "/v.json");
  EXPECT_EQ(u->query, "x=1");
  EXPECT_EQ(u->fragment, "top");
}

TEST(AbsoluteUrl, RefusesWithTheStandardsDescription) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "relative URL without a base"},
      {"/version.json", "relative URL without a base"},
      {"updates.brenvik.dev/version.json", "relative URL without a base"},
      {"1https://x/", "relative URL without a base"},
      {"https://", "empty host"},
      {"https://user@/x", "empty host"},
      {"https://host:99999/", "invalid port number"},
      {"https://host:8o/", "invalid port number"},
      {"https://256.0.0.1/", "invalid IPv4 address"},
      {"https://1.2.3.4.5/", "invalid IPv4 address"},
      {"https://[::1/", "invalid IPv6 address"},
      {"https://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
      {"https://ho st/", "invalid domain character"},
      {"https://ho%25st/", "invalid domain character"},
      {"https://a%2Fb/", "invalid domain character"},
      {"sc://:80/", "empty host"},
      {"sc://user@/p", "empty host"},
      {"https://b\xFF" "cher.de/", "invalid international domain name"},
  };
  for (auto [in, want] : cases) {
    auto u = parse_absolute_url(in);
    ASSERT_FALSE(u) << in << " parsed as " << u->href();
    EXPECT_EQ(u.error(), want) << in;
  }
}
