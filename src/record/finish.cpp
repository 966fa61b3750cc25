// Finishing a recording: stop, stop and copy, or cancel.
#include <chrono>

#include "capture/capture.h"
#include "record/record.h"

#include <filesystem>
#include <system_error>

#include "base/diag.h"
#include "base/ignore_failure.h"
#include "record/bar_window.h"
#include "record/clipboard_offer.h"
#include "record/state.h"
#include "record/status.h"
#include "record/ffmpeg.h"
#include "record/video_file.h"
#include "shell/notify.h"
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

// What the encoder said last that tells why it failed ("" when nothing).
std::string encoder_reason(const Recording& rec) {
  return ffmpeg_failure_reason(rec.encoder.notable_lines(), rec.version);
}

void reveal(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return;
  ignore_failure("reveal " + lossy_path(canonical), shell::reveal_item(canonical));
}

}  // namespace

Result<void> finish_recording(const shell::AppHandle& app, FinishAction action) {
  const std::uint64_t stop_us = unix_us(std::chrono::system_clock::now());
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
  // Each frame carries the time it was grabbed, and what the encoder has taken
  // it finishes after SIGINT, but what is still queued behind a loaded encoder
  // is dropped (seconds of the end under load): the signal waits until the
  // frames grabbed before the stop are taken. Never on the UI thread.
  if (action != FinishAction::Cancel && !app.on_ui_thread()) {
    const auto since = std::chrono::steady_clock::now();
    // The newest frame before the stop was grabbed within a frame's time of it.
    const bool taken = rec->encoder.wait_grab_taken(stop_us - 1'000'000 / kFrameRate, since + kStopCatchUpAtMost);
    const auto waited = std::chrono::steady_clock::now() - since;
    const auto behind_ms = (static_cast<long long>(stop_us) - static_cast<long long>(rec->encoder.last_grab_us())) / 1000;
    const auto late_ms = (static_cast<long long>(unix_us(std::chrono::system_clock::now())) -
                          static_cast<long long>(stop_us)) / 1000;
    debug("the stop waited " + format_duration(std::chrono::duration_cast<std::chrono::nanoseconds>(waited)) +
          (taken ? " for the encoder to take the frames grabbed before it"
                 : "; the frames grabbed in its last " + std::to_string(behind_ms) + " ms are lost") +
          "; SIGINT " + std::to_string(late_ms) + " ms after the stop");
  }
  (void)stop_encoder(rec->encoder);
  rec->encoder.close_stdin();
  const fs::path& path = rec->path;
  std::error_code ec;

  if (action == FinishAction::Cancel) {
    fs::remove(path, ec);
    debug("discarded " + lossy_path(path) + " after " + elapsed_since(rec->started));
    ignore_failure("recording:stopped", emit_recording_stopped(app, false));
    return ok();
  }

  // A missing or empty file goes; anything else recorded stays, whole or not.
  if (auto settled = settle_video_file(path, encoder_reason(*rec)); !settled) {
    hide_recording_bar(app);
    ignore_failure("recording:stopped", emit_recording_stopped(app, false));
    return settled;
  }
  std::uintmax_t size = fs::file_size(path, ec);
  debug("recorded " + lossy_path(path) + " (" + std::to_string(size) + " bytes, " + elapsed_since(rec->started) +
        ")");

  bool copied = false;
  if (action == FinishAction::StopAndCopy) {
    if (auto c = copy_file_to_clipboard(app, path); c) {
      hide_recording_bar_later(app, kCopiedBarDelay);
      copied = true;
    } else {
      log_tagged("record", "cannot copy the recording: " + c.error());
      const std::string message = "Saved, but could not copy it to the clipboard: " + c.error();
      ignore_failure("capture-error", app.emit("capture-error", message));
      shell::notify_desktop("Recording not copied", message + " (" + lossy_path(path) + ")");
    }
  }
  if (!copied) {
    hide_recording_bar(app);
    reveal(path);
  }
  ignore_failure("recording:stopped", emit_recording_stopped(app, copied));
  ignore_failure("capture-done", app.emit("capture-done", lossy_path(path)));
  return ok();
}

void end_dead_recording(const shell::AppHandle& app, std::uintptr_t encoder_id) {
  RecordState& st = get_record_state(app);
  std::optional<Recording> rec;
  {
    std::lock_guard lock(st.mu);
    if (!st.active || st.active->encoder.id() != encoder_id) return;
    rec = std::move(st.active);
    st.active.reset();
  }
  notify_recording_mode(app, false);
  hide_recording_bar(app);
  rec->encoder.close_stdin();
  const fs::path& path = rec->path;
  std::string reason = encoder_reason(*rec);
  if (reason.empty()) reason = "it ended after " + elapsed_since(rec->started);
  const VideoFile file = judge_video_file(path);
  debug("encoder of " + lossy_path(path) + " ended on its own after " + elapsed_since(rec->started) +
        (file == VideoFile::Whole ? "" : ", nothing playable"));
  ignore_failure("recording:stopped", emit_recording_stopped(app, false));
  if (file == VideoFile::Whole) {
    ignore_failure("capture-done", app.emit("capture-done", lossy_path(path)));
    report_record_failure(app, "the recording stopped early, ffmpeg ended: " + reason + "; the video so far is in " +
                                   lossy_path(path), "Recording stopped");
  } else if (file == VideoFile::Unfinished) {
    report_record_failure(app, "recording failed, ffmpeg ended: " + reason +
                                   "; what was recorded is kept, unfinished, in " + lossy_path(path));
  } else {
    std::error_code ec;
    if (file == VideoFile::Empty) fs::remove(path, ec);
    report_record_failure(app, "recording failed, ffmpeg ended: " + reason);
  }
}

}  // namespace brenvik
