#pragma once
// Screen capture and output: the capture session (AppState, overlay windows, Escape,
// focus tracker) and what becomes of a capture (region commands, full screen,
// after-capture actions, saving, clipboard, save dialog, editor hand-off).
//
// Command bodies: the dispatcher has already decoded the arguments and checked raw
// bodies; each body answers through its Responder exactly once, now or later from any
// thread. Unless a comment says otherwise a body is called on the UI thread and must
// not block: long work goes to a thread of its own.
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "capture/output/region.h"
#include "capture/screen/monitors.h"
#include "shell/app.h"
#include "shell/bridge.h"

namespace brenvik {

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

// The window `label` (the caller of a capture command) is hidden while the capture
// grabs and shown again when the session ends, unless a session is already open or
// it is an overlay or not visible. UI thread.
void hide_window_for_capture(const shell::AppHandle& app, const std::string& label);
// Takes the window hidden for the current session, so that the session's end does
// not show it again (a recording keeps it hidden until it ends).
std::optional<std::string> take_hidden_window(const shell::AppHandle& app);
// Shows a window hidden for a capture again; nothing when there is none. Any thread.
void show_hidden_window(const shell::AppHandle& app, std::optional<std::string> label);

// The `session_active` flag of AppState (false before AppState exists).
bool session_active(const shell::AppHandle& app);

// The monitor `monitor_id` as the open session froze it; none when the session does
// not hold it (ended, or never had it). Any thread.
std::optional<MonitorInfo> session_monitor(const shell::AppHandle& app, std::uint32_t monitor_id);

// A window's keyboard focus changed: an overlay that gains it during a session
// says so (debug), since on Wayland the compositor hands it over in its own time
// and a key pressed before then goes elsewhere. Other windows: nothing. UI thread.
void note_window_focus(const shell::AppHandle& app, const std::string& label, bool focused);

// A window's scale factor changed. An overlay of the open session whose monitor's
// scale is no longer the one the capture froze ends that session, with nothing
// saved: its frozen picture, selection and crop no longer agree with the window
// (the next capture takes the new scale). Other windows: nothing. UI thread.
void note_window_scale(const shell::AppHandle& app, const std::string& label, int scale);

// Creates one hidden overlay window per monitor, ahead of the first session; a
// failure is written as "[overlay] {}". Any thread but the UI thread.
void precreate_overlay_windows(const shell::AppHandle& app);

// Readies the grab's memory so the first capture takes no page faults; idle time,
// any thread but the UI thread. (Declared with the monitors as well.)
void prepare_capture_memory();

// Command bodies.
// overlay_info: the monitor's OverlayInfo, or "no capture session".
void overlay_info(const shell::AppHandle& app, std::uint32_t monitor_id, shell::Responder r);
// begin_annotation: stops tracking, releases Escape, "capture:lock" to the other
// overlays; answers null.
void begin_annotation(const shell::AppHandle& app, std::uint32_t monitor_id, shell::Responder r);
// cancel_capture: reset_capture_session; answers null.
void cancel_capture(const shell::AppHandle& app, shell::Responder r);

// ---- Output: region commands, full screen, after-capture actions, saving, clipboard,
// save dialog, editor hand-off.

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
// edit_png: keeps the PNG for the editor and opens it (on the monitor of the
// caller's overlay, when an overlay calls); answers null. Bytes that do not decode
// are refused with the decoder's text and change nothing.
void edit_png(const shell::AppHandle& app, shell::Bytes png, const std::string& caller, shell::Responder r);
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

}  // namespace brenvik
