/*
 * Holds the one running recording and tells the tray, the pages and the desktop what becomes of
 * it. The recording is looked at and taken under RecordState's mutex, while the hook, events and
 * window calls run with the lock released, so a hook may read the status itself without a
 * deadlock.
 */
#include "record/state.h"

#include <memory>

#include "base/diag.h"
#include "base/ignore_failure.h"
#include "capture/capture.h"
#include "record/status.h"
#include "shell/notify.h"

namespace brenvik {

void manage_record_state(shell::Builder& builder, RecordingModeHook on_mode) {
  auto state = std::make_shared<RecordState>();
  state->on_mode = std::move(on_mode);
  builder.manage(state);
}

void notify_recording_mode(const shell::AppHandle& app, bool recording) {
  RecordState& st = get_record_state(app);
  // Read without the lock: the hook is stored before the state is registered.
  if (auto& hook = st.on_mode) hook(app, recording);
  if (recording) return;
  std::optional<std::string> hidden;
  {
    // The label is moved out under the lock, so only one of several end notices gets it, and the
    // window is shown after the lock is released.
    std::lock_guard lock(st.mu);
    hidden = std::move(st.hidden_window);
    st.hidden_window.reset();
  }
  show_hidden_window(app, std::move(hidden));
}

RecordState& get_record_state(const shell::AppHandle& app) { return app.state<RecordState>(); }

bool is_recording(const shell::AppHandle& app) {
  RecordState& st = get_record_state(app);
  std::lock_guard lock(st.mu);
  return st.active.has_value();
}

RecordingStatus read_recording_status(const shell::AppHandle& app) {
  RecordState& st = get_record_state(app);
  // One hold covers all three values, so they belong to the same recording.
  std::lock_guard lock(st.mu);
  if (!st.active) return {};
  return RecordingStatus{true, st.active->started_ms, lossy_path(st.active->path)};
}

std::optional<Recording> take_recording(RecordState& st) {
  std::lock_guard lock(st.mu);
  // Moving from an optional leaves it engaged with a moved-from value; without the reset the state
  // would still count as recording. Of two finishes at once only one gets the recording, the other
  // an empty result.
  std::optional<Recording> out = std::move(st.active);
  st.active.reset();
  return out;
}

Result<void> emit_recording_started(const shell::AppHandle& app, const RecordingStatus& status) {
  return app.emit("recording:started", shell::OrderedJson::parse(serialize_recording_status(status)));
}

Result<void> emit_recording_stopped(const shell::AppHandle& app, bool copied) {
  return app.emit("recording:stopped", shell::OrderedJson::parse(serialize_recording_stopped(copied)));
}

void report_record_failure(const shell::AppHandle& app, const std::string& message, const std::string& summary) {
  log_tagged("record", message);
  ignore_failure("capture-error", app.emit("capture-error", message));
  shell::notify_desktop(summary, message);
}

void recording_status(const shell::AppHandle& app, shell::Responder r) {
  r.json_text(serialize_recording_status(read_recording_status(app)));
}

}  // namespace brenvik
