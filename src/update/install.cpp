/*
 * Runs an update install from the request to the restart. spawn_update_install claims the
 * installing phase and starts a detached thread, which blocks on the async runtime while
 * download_and_install_update finds, downloads and installs the release. The update phase ties the
 * threads together: it carries the progress, and it keeps a second install out. Success ends in a
 * restart, failure in the failed phase with the popover open.
 */
#include "update/install.h"

#include <chrono>
#include <system_error>
#include <thread>
#include <variant>

#include "base/diag.h"
#include "base/ignore_failure.h"
#include "base/inflight.h"
#include "capture/capture.h"
#include "record/record.h"
#include "update/update.h"
#include "update/config.h"
#include "update/state.h"
#include "update/url.h"

namespace brenvik {

std::string describe_updater_error(update::UpdaterError error) {
  using Kind = update::UpdaterError::Kind;
  // These three kinds share one answer that points to the download page, and the error's own
  // message is dropped; other kinds pass theirs on unchanged.
  switch (error.kind) {
    case Kind::Json:
    case Kind::ReleaseNotFound:
    case Kind::TargetNotFound:
      return std::string("There is no automatic update for this platform yet. Get the new version from ") +
             update::kDownloadPage + ".";
    default:
      return std::move(error.message);
  }
}

Result<std::string> download_and_install_update(const shell::AppHandle& app, const std::string& url) {
  auto parsed = parse_absolute_url(url);
  if (!parsed) return err(parsed.error());

  auto updater = update::open_updater(app, {parsed->href()}, update::request_timeout());
  if (auto* e = std::get_if<update::UpdaterError>(&updater)) return err(describe_updater_error(std::move(*e)));

  auto found = update::find_release(std::get<update::Updater>(updater));
  if (auto* e = std::get_if<update::UpdaterError>(&found)) return err(describe_updater_error(std::move(*e)));
  auto& release = std::get<std::optional<update::Release>>(found);
  // No release is not an updater error, but it is reported as a failure here so that the phase
  // leaves installing.
  if (!release) return err("Brenvik is already up to date.");
  release->download_timeout = update::download_timeout();

  ProgressThrottle throttle;
  auto progress = [&](std::size_t chunk, std::optional<std::uint64_t> total) {
    // Chunks of 200,000 and 100,000 bytes publish once, as 300,000. A total the server did not
    // announce goes out as 0.
    if (auto received = throttle.add(chunk)) set_update_phase(app, installing_phase(*received, total.value_or(0)));
  };
  // From the end of the download on, quitting waits for the check and the replacement;
  // a download still running is simply dropped.
  inflight::Operation writing;
  auto downloaded = [&] {
    writing = inflight::begin("update", "the update could not be installed: Brenvik quit before it was written");
  };
  if (auto e = update::install_release(std::get<update::Updater>(updater), *release, progress, downloaded)) {
    return err(describe_updater_error(std::move(*e)));
  }
  return release->version;
}

void install_update_and_restart(shell::AppHandle app, std::string url) {
  auto done = app.runtime().block_on([&] { return download_and_install_update(app, url); });
  // block_on itself can fail (the runtime shutting down): report it like the install.
  Result<std::string> installed = done ? std::move(*done) : Result<std::string>(err(done.error()));
  if (installed) {
    log_tagged("update", "installed " + *installed + ", restarting");
    // The restart quits as "Quit" does: a recording is stopped into a playable file and
    // the work under way gets its time to end whole.
    if (inflight::request_quit(true)) {
      // The quit is under way, so this thread waits for the process to end instead of going on to
      // the restart below.
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    if (is_recording(app)) ignore_failure("record: stop", finish_recording(app, FinishAction::Stop));
    // The lines below read installed.error(), so they rely on restart not returning.
    app.restart();
  }
  log_tagged("update", installed.error());
  set_update_phase(app, failed_phase(installed.error()));
  show_update_popover(app);
}

void spawn_update_install(const shell::AppHandle& app, const std::string& url) {
  // Test and change go in as one call: with a separate read first, two callers could both pass it.
  if (!set_update_phase_if(
          app, [](const UpdatePhase& p) { return p.kind != UpdatePhase::Kind::Installing; },
          installing_phase(0, 0))) {
    return;
  }
  show_update_popover(app);
  try {
    // std::thread copies app and url, so the detached thread does not depend on the caller's
    // references.
    std::thread(install_update_and_restart, app, url).detach();
  } catch (const std::system_error& e) {
    // Nothing else would ever leave the installing phase.
    std::string msg = std::string("Cannot start the update: ") + e.what();
    log_tagged("update", msg);
    set_update_phase(app, failed_phase(msg));
  }
}

void install_update(const shell::AppHandle& app, shell::Responder r) {
  spawn_update_install(app, update::manifest_url());
  // Answers before the install has ended; its outcome shows in the phase, not in this reply.
  r.json(nullptr);
}

}  // namespace brenvik
