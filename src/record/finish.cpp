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
#include "record/ffmpeg.h"
#include "shell/notify.h"
#include "shell/opener.h"

#include <fstream>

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

// A stop waits at most this long for the clip to catch up with it.
constexpr auto kCatchUpAtMost = std::chrono::seconds(2);

// The frames the clip needs to last from the encoder's start to now.
std::uint64_t frames_until_now(std::chrono::steady_clock::time_point spawned) {
  auto d = std::chrono::steady_clock::now() - spawned;
  if (d < d.zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration<double>(d).count() * kFrameRate);
}

std::string with_reason(std::string message, const std::string& line) {
  return line.empty() ? message : message + ": " + line;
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
  // A loaded machine may leave the grab behind the clock: the clip ends only once
  // it has caught up with the stop (or the encoder fell too far behind).
  if (action != FinishAction::Cancel) {
    (void)rec->encoder.wait_frames(frames_until_now(rec->spawned),
                                   std::chrono::steady_clock::now() + kCatchUpAtMost);
  }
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
  if (!mp4_plays(path)) {
    fs::remove(path, ec);
    hide_recording_bar(app);
    (void)emit_recording_stopped(app, false);
    return err(with_reason("recording failed: the video could not be finished", rec->encoder.last_error_line()));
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
      const std::string message = "Saved, but could not copy it to the clipboard: " + c.error();
      (void)app.emit("capture-error", message);
      shell::notify_desktop("Recording not copied", message + " (" + lossy_path(path) + ")");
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
  std::string reason = rec->encoder.last_error_line();
  if (reason.empty()) reason = "it ended after " + elapsed_since(rec->started);
  std::error_code ec;
  const bool plays = fs::file_size(path, ec) > 0 && !ec && mp4_plays(path);
  debug("encoder of " + lossy_path(path) + " ended on its own after " + elapsed_since(rec->started) +
        (plays ? "" : ", nothing playable"));
  if (!plays) fs::remove(path, ec);
  (void)emit_recording_stopped(app, false);
  if (plays) {
    (void)app.emit("capture-done", lossy_path(path));
    report_record_failure(app, "the recording stopped early, ffmpeg ended: " + reason + "; the video so far is in " +
                                   lossy_path(path), "Recording stopped");
  } else {
    report_record_failure(app, "recording failed, ffmpeg ended: " + reason);
  }
}

bool mp4_plays(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return false;
  std::uintmax_t at = 0;
  bool movie = false;
  while (at + 8 <= size) {
    unsigned char h[16];
    f.seekg(static_cast<std::streamoff>(at));
    if (!f.read(reinterpret_cast<char*>(h), 8)) return false;
    std::uint64_t box = (std::uint64_t{h[0]} << 24) | (std::uint64_t{h[1]} << 16) | (std::uint64_t{h[2]} << 8) | h[3];
    if (box == 1) {  // a 64-bit size follows the type
      if (!f.read(reinterpret_cast<char*>(h + 8), 8)) return false;
      box = 0;
      for (int i = 8; i < 16; ++i) box = (box << 8) | h[i];
    } else if (box == 0) {
      box = size - at;  // runs to the end of the file
    }
    if (box < 8 || box > size - at) return false;  // cut short
    if (std::string_view(reinterpret_cast<char*>(h + 4), 4) == "moov") movie = true;
    at += box;
  }
  return movie && at == size;
}

}  // namespace brenvik
