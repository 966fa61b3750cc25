// The front door of screen recording: the page commands and the entry points of the
// tray, the hotkey and the command line. Each does only quick work on its own thread
// and hands everything that waits to a detached worker.
#include <optional>
#include <memory>

#include "base/diag.h"
#include "base/ignore_failure.h"
#include "capture/capture.h"
#include "record/record.h"
#include "base/inflight.h"
#include "base/threads.h"
#include "record/geometry.h"
#include "record/start.h"
#include "record/state.h"

namespace brenvik {

namespace {

// A worker's failure: on standard error always, to every window, and on the desktop.
void report(const shell::AppHandle& app, const Result<void>& outcome) {
  if (outcome) return;
  // A toggle that met a start or a stop under way is no failure worth a notification.
  if (outcome.error() == "already recording" || outcome.error() == "not recording") {
    log_tagged("record", outcome.error());
    ignore_failure("capture-error", app.emit("capture-error", outcome.error()));
    return;
  }
  report_record_failure(app, outcome.error());
}

void begin_recording_thread_body(const shell::AppHandle& app, const RecordingTarget& target, std::optional<Bar> bar) {
  report(app, begin_recording(app, target, bar));
}

void finish_recording_thread_body(const shell::AppHandle& app, FinishAction action) {
  report(app, finish_recording(app, action));
}

Result<void> record_primary_monitor_checked(const shell::AppHandle& app) {
  auto monitors = list_monitors();
  if (!monitors) return Error{monitors.error()};
  const MonitorInfo* chosen = &monitors->front();
  for (const auto& m : *monitors) {
    if (m.primary) {
      chosen = &m;
      break;
    }
  }
  return begin_recording(app, whole_monitor(*chosen), std::nullopt);
}

void record_primary_monitor(const shell::AppHandle& app) { report(app, record_primary_monitor_checked(app)); }

}  // namespace

void spawn_finish_recording(const shell::AppHandle& app, FinishAction action) {
  // Quitting waits for the encoder to finish the file.
  auto op = std::make_shared<inflight::Operation>(
      inflight::begin("record", "the recording could not be finished before Brenvik quit; its file may not play"));
  spawn_detached([app, action, op] {
    finish_recording_thread_body(app, action);
    op->end();
  });
}

void start_record_fullscreen(const shell::AppHandle& app) {
  if (is_recording(app)) return spawn_finish_recording(app, FinishAction::Stop);
  spawn_detached([app] { record_primary_monitor(app); });
}

void start_record_region(const shell::AppHandle& app, shell::Responder r) {
  if (is_recording(app)) {
    spawn_finish_recording(app, FinishAction::Stop);
  } else {
    spawn_capture_session(app, false, true);
  }
  r.json(nullptr);
}

void start_record_fullscreen(const shell::AppHandle& app, shell::Responder r) {
  start_record_fullscreen(app);
  r.json(nullptr);
}

void start_recording(const shell::AppHandle& app, const Region& region, std::optional<Bar> bar,
                     shell::Responder r) {
  std::optional<MonitorInfo> monitor = session_monitor(app, region.monitor_id);
  if (!monitor) return r.error("capture session expired");
  RecordingTarget target = target_from_region(*monitor, region);
  spawn_detached([app, target, bar] { begin_recording_thread_body(app, target, bar); });
  r.json(nullptr);
}

void stop_recording(const shell::AppHandle& app, shell::Responder r) {
  spawn_finish_recording(app, FinishAction::Stop);
  r.json(nullptr);
}

void stop_recording_copy(const shell::AppHandle& app, shell::Responder r) {
  spawn_finish_recording(app, FinishAction::StopAndCopy);
  r.json(nullptr);
}

void cancel_recording(const shell::AppHandle& app, shell::Responder r) {
  spawn_finish_recording(app, FinishAction::Cancel);
  r.json(nullptr);
}

}  // namespace brenvik
