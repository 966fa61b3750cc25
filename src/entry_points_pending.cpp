// Stand-ins for the entry points of entry_points.h whose subsystems are not built
// yet. One block per owner: the owner deletes exactly its block when the real
// definitions land in its own files. Operations that would start work say so on
// standard error and to the pages, so a trigger never vanishes silently; command
// bodies answer "{command} is not available in this build".
#include <string>

#include "diag.h"
#include "entry_points.h"

namespace brenvik {
namespace {

[[maybe_unused]] void not_available(const shell::Responder& r, const char* command) {
  r.error(std::string(command) + " is not available in this build");
}

// Work that was asked for but cannot run: a line on standard error and "capture-error".
[[maybe_unused]] void refuse_work(const shell::AppHandle& app, const char* tag, const std::string& what) {
  std::string msg = what + " is not available in this build";
  log_tagged(tag, msg);
  (void)app.emit("capture-error", msg);
}

[[maybe_unused]] const char* flag(bool b) { return b ? "true" : "false"; }

}  // namespace


// ---- screen recording (pending) ---------------------------------------------------

void manage_record_state(shell::Builder&) {}

// Until the recording bar exists the pre-creation skips it.
Result<shell::Window> build_recording_bar(const shell::AppHandle& app, double, double, double, double) {
  debug("build_recording_bar: no recording bar in this build");
  return app.window("recorder");
}

bool is_recording(const shell::AppHandle&) { return false; }

RecordingStatus read_recording_status(const shell::AppHandle&) { return {}; }

Result<void> finish_recording(const shell::AppHandle&, FinishAction) { return err("not recording"); }

void spawn_finish_recording(const shell::AppHandle& app, FinishAction action) {
  debug("spawn_finish_recording action=" + std::to_string(static_cast<int>(action)));
  log_tagged("record", "not recording");
  (void)app.emit("capture-error", "not recording");
}

void start_record_fullscreen(const shell::AppHandle& app) {
  debug("start_record_fullscreen");
  refuse_work(app, "record", "screen recording");
}

void start_record_region(const shell::AppHandle&, shell::Responder r) {
  not_available(r, "start_record_region");
}
void start_record_fullscreen(const shell::AppHandle&, shell::Responder r) {
  not_available(r, "start_record_fullscreen");
}
void start_recording(const shell::AppHandle&, const Region&, std::optional<Bar>, shell::Responder r) {
  not_available(r, "start_recording");
}
void stop_recording(const shell::AppHandle&, shell::Responder r) { not_available(r, "stop_recording"); }
void stop_recording_copy(const shell::AppHandle&, shell::Responder r) {
  not_available(r, "stop_recording_copy");
}
void cancel_recording(const shell::AppHandle&, shell::Responder r) { not_available(r, "cancel_recording"); }
void recording_status(const shell::AppHandle&, shell::Responder r) { not_available(r, "recording_status"); }

// ---- end of screen recording ------------------------------------------------------


}  // namespace brenvik
