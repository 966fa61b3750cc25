// Finishing a recording: stop, stop and copy, or cancel.
#include <chrono>

#include "capture/capture.h"
#include "record/record.h"

#include <filesystem>
#include <system_error>

#include "base/diag.h"
#include "record/bar_window.h"
#include "record/clipboard_offer.h"
#include "record/state.h"
#include "shell/opener.h"

namespace brenvik {

// The bar stays this long after a successful stop and copy, showing "Copied".
constexpr auto kCopiedBarDelay = std::chrono::milliseconds(1500);

namespace fs = std::filesystem;

namespace {

std::string elapsed_since(std::chrono::steady_clock::time_point started) {
  auto d = std::chrono::steady_clock::now() - started;
  if (d < d.zero()) d = d.zero();
  return format_duration(std::chrono::duration_cast<std::chrono::nanoseconds>(d));
}

void reveal(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return;
  (void)shell::reveal_item(canonical);
}

}  // namespace

Result<void> finish_recording(const shell::AppHandle& app, FinishAction action) {
  RecordState& st = get_record_state(app);
  std::optional<Recording> rec;
  {
    // One hold with the start's store (see begin_recording): either the recording is
    // here, or the start reads `cancel` after this.
    std::lock_guard lock(st.mu);
    rec = std::move(st.active);
    st.active.reset();
    if (!rec) {
      if (!st.starting.load()) return err("not recording");
      st.cancel.store(true);
      return ok();
    }
  }

  notify_recording_mode(app, false);
  if (action != FinishAction::StopAndCopy) hide_recording_bar(app);
  (void)stop_encoder(rec->encoder);
  rec->encoder.close_stdin();
  const fs::path& path = rec->path;
  std::error_code ec;

  if (action == FinishAction::Cancel) {
    fs::remove(path, ec);
    debug("discarded " + lossy_path(path) + " after " + elapsed_since(rec->started));
    (void)emit_recording_stopped(app, false);
    return ok();
  }

  std::uintmax_t size = fs::file_size(path, ec);
  if (ec) size = 0;
  if (size == 0) {
    fs::remove(path, ec);
    hide_recording_bar(app);
    (void)emit_recording_stopped(app, false);
    return err("recording failed: no video was written (is screen recording allowed?)");
  }
  debug("recorded " + lossy_path(path) + " (" + std::to_string(size) + " bytes, " + elapsed_since(rec->started) +
        ")");

  bool copied = false;
  if (action == FinishAction::StopAndCopy) {
    if (auto c = copy_file_to_clipboard(app, path); c) {
      hide_recording_bar_later(app, kCopiedBarDelay);
      copied = true;
    } else {
      log_tagged("record", "cannot copy the recording: " + c.error());
      (void)app.emit("capture-error", "Saved, but could not copy it to the clipboard: " + c.error());
    }
  }
  if (!copied) {
    hide_recording_bar(app);
    reveal(path);
  }
  (void)emit_recording_stopped(app, copied);
  (void)app.emit("capture-done", lossy_path(path));
  return ok();
}

}  // namespace brenvik
