#pragma once
// RecordState: the one record of the running screen recording, plus the two flags
// through which a start that is still under way meets a finish that comes early.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

#include "record/record.h"
#include "record/encoder.h"

namespace brenvik {

struct Recording {
  std::filesystem::path path;                      // the MP4 the encoder writes
  std::chrono::steady_clock::time_point started;   // durations are measured from it
  std::uint64_t started_ms = 0;                    // wall clock, for the pages
  Encoder encoder;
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

}  // namespace brenvik
