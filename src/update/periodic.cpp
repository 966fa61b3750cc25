/*
 * Loops for as long as the program runs, reading the settings afresh each round and blocking on
 * check_version_manifest when periodic_check_due says a check is owed, so it needs a thread of its
 * own.
 */
#include "update/periodic.h"

#include <chrono>
#include <thread>

#include "base/diag.h"
#include "capture/capture.h"
#include "record/record.h"
#include "update/update.h"
#include "base/settings.h"
#include "update/config.h"
#include "update/manifest.h"

namespace brenvik {
namespace {

std::optional<std::uint64_t> unix_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // A negative count cast to std::uint64_t would become a huge time and make a check look due;
  // none makes it not due.
  if (s.count() < 0) return std::nullopt;
  return std::uint64_t(s.count());
}

// sleep_until on the steady clock sleeps its full length whatever interrupts it.
void sleep_for(std::chrono::milliseconds d) { std::this_thread::sleep_until(std::chrono::steady_clock::now() + d); }

}  // namespace

void check_updates_periodically(shell::AppHandle app) {
  const std::string url = update::manifest_url();
  sleep_for(update::first_check_delay());
  for (;;) {
    bool due = false;
    if (auto* state = app.try_state<SettingsState>()) {
      Settings s = snapshot_settings(*state);
      due = periodic_check_due(s.checkUpdates, unix_seconds(), s.updateCheckedAt);
    }
    if (due) {
      // Two layers can fail, the runtime call and the check inside it; either is logged and the
      // loop goes on.
      auto done = app.runtime().block_on([app, url] { return check_version_manifest(app, url); });
      if (!done) log_tagged("update", done.error());
      else if (!*done) log_tagged("update", done->error());
    }
    sleep_for(update::check_period());
  }
}

}  // namespace brenvik
