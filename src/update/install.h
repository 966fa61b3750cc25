#pragma once
// Installing a release: one install at a time on a thread of its own, the download
// with its progress, the wording of the updater's failures, and the restart.
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "shell/app.h"
#include "update/release.h"

namespace brenvik {

// Starts an install unless one runs: the phase becomes installing (0 of 0), the
// status goes out, the popover opens, and the install thread starts. Any thread.
void spawn_update_install(const shell::AppHandle& app, const std::string& url);

// The install thread's body: returns only after a failure.
void install_update_and_restart(shell::AppHandle app, std::string url);

// Asks the updater for a release at `url`, downloads, verifies and installs it;
// answers the installed version. Blocking.
Result<std::string> download_and_install_update(const shell::AppHandle& app, const std::string& url);

// Download progress by volume: a publication once at least 262,144 bytes have
// arrived since the previous one.
class ProgressThrottle {
 public:
  static constexpr std::uint64_t kStep = 262144;
  // The count to publish after this chunk, or nothing.
  std::optional<std::uint64_t> add(std::uint64_t chunk) {
    received_ += chunk;
    if (received_ - published_ < kStep) return std::nullopt;
    published_ = received_;
    return received_;
  }

 private:
  std::uint64_t received_ = 0;
  std::uint64_t published_ = 0;
};

// The message for a failure of the updater facility.
std::string describe_updater_error(update::UpdaterError error);

}  // namespace brenvik
