#pragma once
// Screen recording: RecordState, starting and finishing a recording, the recording
// bar, the status the tray and the pages read, and the recording commands.
//
// Command bodies: the dispatcher has already decoded the arguments and checked raw
// bodies; each body answers through its Responder exactly once, now or later from any
// thread. Unless a comment says otherwise a body is called on the UI thread and must
// not block: long work goes to a thread of its own.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "capture/output/region.h"
#include "shell/app.h"
#include "shell/bridge.h"

namespace brenvik {

enum class FinishAction {
  Stop = 0,         // the file is kept
  StopAndCopy = 1,  // kept and offered to the clipboard as a file
  Cancel = 2,       // deleted
};

// Called whenever a recording starts (true) or ends (false), so the tray can switch
// its look; the recorder cannot reach the tray itself. Any thread.
using RecordingModeHook = std::function<void(const shell::AppHandle&, bool recording)>;

// Registers RecordState (no recording, `starting` and `cancel` false) with the hook
// told of every start and end. Called by run().
void manage_record_state(shell::Builder& builder, RecordingModeHook on_mode = {});

// Creates the hidden recording bar window `recorder` at a logical position and inner
// size, or fails with "cannot create the recording bar: {}". The pre-creation of the
// capture session calls it once at start, unless the window exists.
Result<shell::Window> build_recording_bar(const shell::AppHandle& app, double x, double y, double width,
                                          double height);

// True while RecordState holds a running recording (a start under way does not count).
bool is_recording(const shell::AppHandle& app);

// The running recording as the tray timer and the recording bar read it: false, 0 and
// "" when none is held. Taken under the recording lock, held only to look.
struct RecordingStatus {
  bool recording = false;
  std::uint64_t startedMs = 0;  // wall clock, ms since the Unix epoch
  std::string path;
};
RecordingStatus read_recording_status(const shell::AppHandle& app);

// The longest a stop waits, before its signal, for a loaded encoder to take the
// frames grabbed before the stop (ffmpeg drops those still queued at the signal).
inline constexpr std::chrono::seconds kStopCatchUpAtMost{5};

// Finishes the running recording on the calling thread: off the UI thread a stop
// first gives a loaded encoder up to kStopCatchUpAtMost to take the frames grabbed
// before the call, then the encoder has its 20 s deadline. "not recording" when none runs and
// none is starting. The quit sequence calls it with Stop and ignores the answer.
Result<void> finish_recording(const shell::AppHandle& app, FinishAction action);

// finish_recording on a thread of its own; a failure goes to standard error as
// "[record] {}" and to every window as "capture-error". Returns at once.
void spawn_finish_recording(const shell::AppHandle& app, FinishAction action);

// Stops a running recording, or else records the whole primary monitor on a thread
// of its own. Returns at once.
void start_record_fullscreen(const shell::AppHandle& app);

// Command bodies (all answer at once; later failures arrive as "capture-error").
void start_record_region(const shell::AppHandle& app, shell::Responder r);
void start_record_fullscreen(const shell::AppHandle& app, shell::Responder r);
void start_recording(const shell::AppHandle& app, const Region& region, std::optional<Bar> bar,
                     shell::Responder r);
void stop_recording(const shell::AppHandle& app, shell::Responder r);
void stop_recording_copy(const shell::AppHandle& app, shell::Responder r);
void cancel_recording(const shell::AppHandle& app, shell::Responder r);
void recording_status(const shell::AppHandle& app, shell::Responder r);

}  // namespace brenvik
