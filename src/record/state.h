#pragma once
// RecordState: the one record of the running screen recording, plus the two flags
// through which a start that is still under way meets a finish that comes early.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "record/record.h"
#include "record/encoder.h"
#include "record/ffmpeg.h"

namespace brenvik {

struct Recording {
  std::filesystem::path path;                      // the MP4 the encoder writes
  std::chrono::steady_clock::time_point started;   // durations are measured from it
  std::uint64_t started_ms = 0;                    // wall clock, for the pages
  Encoder encoder;
  FfmpegVersion version;  // as the binary reported it, for the failure messages
};

struct RecordState {
  // Held only to look at, store or take the recording; never with another state lock.
  std::mutex mu;
  std::optional<Recording> active;
  // A start is under way (set only by begin_recording's claim).
  std::atomic<bool> starting{false};
  // A finish arrived while a start had stored nothing yet.
  std::atomic<bool> cancel{false};
  RecordingModeHook on_mode;  // set once at registration
  // The window hidden for the area choice, shown again when the recording ends (under mu).
  std::optional<std::string> hidden_window;
};

RecordState& get_record_state(const shell::AppHandle& app);

// Tells the hook (the tray) that a recording started or ended.
void notify_recording_mode(const shell::AppHandle& app, bool recording);
// Moves the stored recording out, leaving the state idle.
std::optional<Recording> take_recording(RecordState& st);

// "recording:started" with the status to every window; the caller ignores a failure.
Result<void> emit_recording_started(const shell::AppHandle& app, const RecordingStatus& status);

// "recording:stopped" with {"copied": copied} to every window.
Result<void> emit_recording_stopped(const shell::AppHandle& app, bool copied);

// A failure no page may be looking at: "[record] {}" on standard error,
// "capture-error" to every window, and a desktop notification under `summary`.
void report_record_failure(const shell::AppHandle& app, const std::string& message,
                           const std::string& summary = "Recording failed");

// Ends the running recording whose encoder (by Encoder::id) ended on its own: the
// tray and the bar go back to idle, "recording:stopped" goes out, an empty file is
// deleted and any other kept, and the user is told why (and where the file is). Nothing
// happens when that recording is no longer held. Any thread but the UI thread.
void end_dead_recording(const shell::AppHandle& app, std::uintptr_t encoder_id);

}  // namespace brenvik
