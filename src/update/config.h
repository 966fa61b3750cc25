#pragma once
// The fixed values of the update subsystem, and the test build's overrides of them.
#include <chrono>
#include <string>

#include "update/release.h"

namespace brenvik::update {

// "Brenvik/1.0.2": the User-Agent of every update request.
std::string user_agent();

// The version manifest URL, "/version.json" on the update server. Test builds take
// BRENVIK_TEST_UPDATE_URL, and without it a closed port on 127.0.0.1.
std::string manifest_url();

// The updater's configuration: the application's public key (test builds:
// BRENVIK_TEST_UPDATE_PUBKEY), the running version, no insecure transport, and the
// system's trust roots (test builds: BRENVIK_TEST_UPDATE_CA).
update::UpdaterConfig updater_config();

// The periodic check's first delay (20 s) and period (3600 s). Test builds take
// BRENVIK_TEST_UPDATE_DELAYS_MS="first,period".
std::chrono::milliseconds first_check_delay();
std::chrono::milliseconds check_period();

// The time-outs of the manifest and release requests (20 s, each over the whole
// request) and of the package download (900 s). Test builds take
// BRENVIK_TEST_UPDATE_TIMEOUTS_MS="request,download".
std::chrono::milliseconds request_timeout();
std::chrono::milliseconds download_timeout();

// Where the program can be downloaded by hand.
inline constexpr const char* kDownloadPage = "https://brenvik.dev/download";

}  // namespace brenvik::update
