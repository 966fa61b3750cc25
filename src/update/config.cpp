/*
 * Supplies the update code with its addresses, key, user agent, delays and time-outs. A normal
 * build returns constants. A build with BRENVIK_TEST_HOOKS looks at environment variables first,
 * anew on each call, and ignores a value that is unset, empty or malformed.
 */
#include "update/config.h"

#include <cstdlib>
#include <optional>

#include "context/context.h"
#include "base/version.h"

namespace brenvik::update {
namespace {

#if BRENVIK_TEST_HOOKS
std::optional<std::string> test_env(const char* name) {
  const char* v = std::getenv(name);
  // An empty variable counts as unset, so callers fall back to their defaults.
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// "a,b" in milliseconds; nothing when unset or malformed.
std::optional<std::pair<long, long>> test_pair(const char* name) {
  auto v = test_env(name);
  if (!v) return std::nullopt;
  char* end = nullptr;
  long first = std::strtol(v->c_str(), &end, 10);
  // "500,2000" gives 500 and 2000. "500" stops at the end of the string instead of a comma and
  // gives nothing.
  if (!end || *end != ',') return std::nullopt;
  long period = std::strtol(end + 1, &end, 10);
  // Text after the second number is refused. The first number may be 0, the second may not.
  if (*end || first < 0 || period <= 0) return std::nullopt;
  return std::pair{first, period};
}
#endif

}  // namespace

std::string user_agent() { return std::string(kProductName) + "/" + std::string(kVersion); }

std::string manifest_url() {
#if BRENVIK_TEST_HOOKS
  // Test runs never reach the real server: without an override, a closed local port.
  if (auto v = test_env("BRENVIK_TEST_UPDATE_URL")) return *v;
  return "https://127.0.0.1:9/version.json";
#else
  return std::string(kUpdateEndpoint);
#endif
}

update::UpdaterConfig updater_config() {
  update::UpdaterConfig c;
  c.public_key = std::string(kUpdatePublicKey);
  c.current_version = running_version().text();
  c.user_agent = user_agent();
#if BRENVIK_TEST_HOOKS
  if (auto v = test_env("BRENVIK_TEST_UPDATE_PUBKEY")) c.public_key = *v;
  if (auto v = test_env("BRENVIK_TEST_UPDATE_CA")) c.ca_file = *v;
#endif
  return c;
}

std::chrono::milliseconds first_check_delay() {
#if BRENVIK_TEST_HOOKS
  if (auto d = test_pair("BRENVIK_TEST_UPDATE_DELAYS_MS")) return std::chrono::milliseconds(d->first);
#endif
  return std::chrono::seconds(20);
}

std::chrono::milliseconds check_period() {
#if BRENVIK_TEST_HOOKS
  if (auto d = test_pair("BRENVIK_TEST_UPDATE_DELAYS_MS")) return std::chrono::milliseconds(d->second);
#endif
  return std::chrono::seconds(3600);
}

std::chrono::milliseconds request_timeout() {
#if BRENVIK_TEST_HOOKS
  auto t = test_pair("BRENVIK_TEST_UPDATE_TIMEOUTS_MS");
  // test_pair() lets the first number be 0, which suits a delay but not a time-out. "0,5000"
  // therefore keeps the 20 s here, while download_timeout() takes 5 s.
  if (t && t->first > 0) return std::chrono::milliseconds(t->first);
#endif
  return std::chrono::seconds(20);
}

std::chrono::milliseconds download_timeout() {
#if BRENVIK_TEST_HOOKS
  if (auto t = test_pair("BRENVIK_TEST_UPDATE_TIMEOUTS_MS")) return std::chrono::milliseconds(t->second);
#endif
  return std::chrono::seconds(900);
}

}  // namespace brenvik::update
