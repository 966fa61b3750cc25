#pragma once
// Every operation that start-up, the command dispatcher, the command line, the tray
// and the hotkeys call in another subsystem, grouped by the subsystem that owns it.
//
// Each group is defined by its owner in the owner's own files (src/capture/,
// src/tray.cpp, src/hotkeys.cpp, src/record/, src/update/).
//
// Command bodies: the dispatcher (lib.cpp) has already decoded the arguments and
// checked raw bodies; each body answers through its Responder exactly once, now or
// later from any thread. Unless a comment says otherwise a body is called on the UI
// thread and must not block: long work goes to a thread of its own.
#include <cstdint>
#include <optional>
#include <string>

#include "region.h"
#include "result.h"
#include "settings.h"
#include "shell/app.h"
#include "shell/bridge.h"

namespace brenvik {

// ===================================================================================
// Capture session: AppState, overlay windows, Escape, focus tracker.
// ===================================================================================

// Registers the empty AppState on the builder (no monitors, no pending image,
// session counter 0, no start time, all flags false). Called once by run().
void manage_capture_state(shell::Builder& builder);

// Starts the capture-session thread and returns at once. `preselect_full`: the
// primary monitor's overlay starts with its whole area selected; `record_mode`: the
// session chooses an area to record. A start while a session is open is refused by
// the thread. Callable from any thread (UI, hotkey listener, session bus).
void spawn_capture_session(const shell::AppHandle& app, bool preselect_full, bool record_mode);

// Ends the capture session: releases Escape, sends "capture:reset" to every overlay
// and hides it, drops the captured monitors and the start time, then clears
// `annotating`, `record_mode` and `session_active`. Answers whether a session was
// active. Any thread ("--cancel" of a second launch runs it on the session-bus thread).
bool reset_capture_session(const shell::AppHandle& app);

// The `session_active` flag of AppState (false before AppState exists).
bool session_active(const shell::AppHandle& app);

// Thread body started by setup: about 300 ms after start, creates one hidden overlay
// window per monitor and, unless it exists, the hidden recording bar.
void precreate_windows(shell::AppHandle app);

// Command bodies.
// overlay_info: the monitor's OverlayInfo, or "no capture session".
void overlay_info(const shell::AppHandle& app, std::uint32_t monitor_id, shell::Responder r);
// begin_annotation: stops tracking, releases Escape, "capture:lock" to the other
// overlays; answers null.
void begin_annotation(const shell::AppHandle& app, std::uint32_t monitor_id, shell::Responder r);
// cancel_capture: reset_capture_session; answers null.
void cancel_capture(const shell::AppHandle& app, shell::Responder r);

// ===================================================================================
// Output: region commands, full screen, after-capture actions, saving, clipboard,
// save dialog, editor hand-off.
// ===================================================================================

// The full-screen capture: only reads the settings and starts work; returns at once.
// Called by the command, the tray, the full-screen hotkey and "--capture-full", from
// the UI, hotkey listener or session-bus thread.
void start_fullscreen_capture(const shell::AppHandle& app);

// Command bodies.
// start_capture: spawn_capture_session(false, false); answers null.
void start_capture(const shell::AppHandle& app, shell::Responder r);
// start_fullscreen_capture: the operation above; answers null.
void start_fullscreen_capture(const shell::AppHandle& app, shell::Responder r);
// overlay_pixels: raw RGBA of the monitor's frozen image, or "capture session expired".
void overlay_pixels(const shell::AppHandle& app, std::uint32_t monitor_id, shell::Responder r);
// overlay_ready: shows the overlay once its page has painted; answers null.
void overlay_ready(const shell::AppHandle& app, std::uint32_t monitor_id, shell::Responder r);
// finish_region: crop, encode, reset the session, after-capture action; answers null
// or "capture session expired", "empty region", the encoder's or the action's message.
void finish_region(const shell::AppHandle& app, const Region& region, shell::Responder r);
// pending_image: raw PNG bytes waiting for the editor, or "no image".
void pending_image(const shell::AppHandle& app, shell::Responder r);
// edit_png: keeps the PNG for the editor and opens it; answers null.
void edit_png(const shell::AppHandle& app, shell::Bytes png, shell::Responder r);
// save_png: saves under a fresh name in the save folder, or over `x_path` (the
// request header) when given; answers the saved path as text.
void save_png(const shell::AppHandle& app, shell::Bytes png, std::optional<std::string> x_path,
              shell::Responder r);
// copy_png: the image to the clipboard; answers null.
void copy_png(const shell::AppHandle& app, shell::Bytes png, shell::Responder r);
// save_png_as: answers null at once; the save dialog and the write run on a thread.
void save_png_as(const shell::AppHandle& app, shell::Bytes png, shell::Responder r);
// default_save_dir: the default save folder as text.
void default_save_dir(const shell::AppHandle& app, shell::Responder r);
// open_save_dir: creates the save folder when missing and opens it; answers null.
void open_save_dir(const shell::AppHandle& app, shell::Responder r);

// ===================================================================================
// Tray and hotkeys.
// ===================================================================================

// Shell configuration, item 5: registers on the builder whatever the global-shortcut
// facility needs while the application is built (a plugin). Called once by run(),
// after the single-instance guard. Declares no shortcut.
void configure_global_shortcuts(shell::Builder& builder);

// Step 2 of setup: builds the idle and recording menus, registers TrayItems and
// builds the tray icon "main" with the idle menu and its handler. An error ends
// start-up ("Failed to setup app: error encountered during setup hook: {}"). UI thread.
Result<void> setup_tray(const shell::AppHandle& app);

// Releases every global shortcut of the program, then registers the three hotkeys
// of `settings` (trimmed, empty skipped, duplicates registered once). Answers the
// first failure ("cannot register \"{}\": {}"). Waits for the hotkey listener and the
// UI thread: never call it while holding a state lock.
Result<void> register_hotkeys(const shell::AppHandle& app, const Settings& settings);

// Switches the tray between its idle and recording menus, icon and tooltip, and
// starts or ends the tray timer. Any thread.
void set_tray_recording_mode(const shell::AppHandle& app, bool recording);

// With a version: the update item "Update to Brenvik {}…" first in the idle menu and
// the tooltip "Brenvik – version {} available"; without: the item removed, tooltip
// "Brenvik". Does nothing before TrayItems exists; tray failures are ignored.
void show_update_notice(const shell::AppHandle& app, std::optional<std::string> version);

// ===================================================================================
// Screen recording.
// ===================================================================================

enum class FinishAction {
  Stop = 0,         // the file is kept
  StopAndCopy = 1,  // kept and offered to the clipboard as a file
  Cancel = 2,       // deleted
};

// Registers RecordState (no recording, `starting` and `cancel` false). Called by run().
void manage_record_state(shell::Builder& builder);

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

// Finishes the running recording on the calling thread (up to the encoder's 20 s
// deadline). "not recording" when none runs and none is starting. The quit sequence
// calls it on the UI thread with Stop and ignores the answer.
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

// ===================================================================================
// Updates.
// ===================================================================================

struct UpdatePhase {
  enum class Kind { Idle, Checking, Installing, Failed };
  Kind kind = Kind::Idle;
  std::uint64_t received = 0;  // Installing: bytes so far
  std::uint64_t total = 0;     // Installing: 0 when unknown
  std::string error;           // Failed: the message
};

// Registers UpdateState (phase idle, `just_updated` false). Called by run().
void manage_update_state(shell::Builder& builder);

// The `just_updated` flag of UpdateState: set by the version bookkeeping of setup
// when the recorded last version changed from a non-empty value.
void set_just_updated(const shell::AppHandle& app, bool value);
bool just_updated(const shell::AppHandle& app);

// A copy of the current phase, taken under the phase lock.
UpdatePhase read_update_phase(const shell::AppHandle& app);

// Shows the `update` popover, creating it next to the tray icon when missing; a
// creation failure is written as "[update] cannot create the update popover: {}".
void show_update_popover(const shell::AppHandle& app);

// Clears `just_updated`, turns a failed phase back to idle (with "update:status") and
// hides the `update` window; failures ignored.
void hide_update_popover(const shell::AppHandle& app);

// Thread body started by setup; never returns. Waits 20 s, then checks hourly when
// due and `checkUpdates` is on.
void check_updates_periodically(shell::AppHandle app);

// Command bodies. check_for_updates runs on a worker of the shell's async runtime
// (the dispatcher spawns it there) and may block it until the check has ended.
void update_status(const shell::AppHandle& app, shell::Responder r);
void check_for_updates(const shell::AppHandle& app, shell::Responder r);
void install_update(const shell::AppHandle& app, shell::Responder r);
void dismiss_update(const shell::AppHandle& app, shell::Responder r);

}  // namespace brenvik
