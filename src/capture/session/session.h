#pragma once
// The capture session: its shared state AppState, the session thread, the overlay
// records the pages receive, and the calls the output commands make into it.
//
// Who touches what (see the field comments for the locks):
//   - the session thread grabs off the UI thread, then publishes the session (stores
//     the monitors, prepares the overlays, shows them with their native cover,
//     "capture:start", Escape, tracker) in one task on the UI thread;
//   - reset_capture_session runs on the UI thread too (callers on other threads wait
//     for it), so a start, its publication and every reset form one sequence and a
//     cancelled session can never come back;
//   - the output commands (src/capture/output/) read monitors, pending_image and
//     session_started under their locks and call show_overlay_when_ready().
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "capture/screen/monitors.h"
#include "base/result.h"
#include "shell/app.h"
#include "shell/types.h"

namespace brenvik {

// A value behind its own mutex: `auto g = state.monitors.lock(); g->clear();`.
// Hold a guard briefly; never while creating a window, (un)registering a global
// shortcut or sending an event, and never two guards at once.
template <class T>
class Locked {
 public:
  class Guard {
   public:
    Guard(std::mutex& mu, T& value) : lock_(mu), value_(&value) {}
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Guard lock() { return Guard(mu_, value_); }

 private:
  std::mutex mu_;
  T value_{};
};

using Instant = std::chrono::steady_clock::time_point;

// The managed capture-session state, registered empty at start-up and alive for the
// whole process. Flags and counters are sequentially consistent atomics.
struct AppState {
  // The frozen monitors of the current session, in listing order. Replaced by the
  // session when it publishes; emptied by reset_capture_session. Read by overlay_info,
  // the focus tracker (geometry only), the region commands and session_monitor.
  Locked<std::vector<CapturedMonitor>> monitors;
  // The id of the monitor whose overlay starts wholly selected (a full-screen
  // capture with annotation), stored with the monitors and cleared by a reset, so
  // overlay_info tells a page that missed "capture:start" the same as the event.
  Locked<std::optional<std::uint32_t>> preselected;
  // The PNG waiting for the editor window. Written by edit_png and the editor
  // after-capture action, read by pending_image; a reset leaves it alone.
  Locked<std::optional<std::vector<std::uint8_t>>> pending_image;
  // Incremented when a session starts; the new value is the session's id (first: 1).
  std::atomic<std::uint64_t> session_counter{0};
  // When the current session started; set by the session, cleared by a reset.
  // overlay_ready reads it for its timing line.
  Locked<std::optional<Instant>> session_started;
  // A session (or a direct full-screen capture) is running. Swapped to true at a
  // start, so that of two starts exactly one proceeds; swapped to false by a reset.
  std::atomic<bool> session_active{false};
  // The user annotates (or places a recording area) on one overlay. Set by
  // begin_annotation, cleared by a reset.
  std::atomic<bool> annotating{false};
  // The session chooses an area to record. Stored at the start, cleared by a reset.
  std::atomic<bool> record_mode{false};
  // How many resets have begun (incremented on the UI thread, first thing in a
  // reset). A session, or its tracker, that sees a different count than at its own
  // start has been cancelled and must not publish or act any more.
  std::atomic<std::uint64_t> resets{0};
  // The window that started the session (the settings window's "Capture now"),
  // hidden so it is not frozen into the capture; shown again when the session ends.
  Locked<std::optional<std::string>> hidden_window;
  // The monitors of the current session whose overlay's last show failed (see
  // note_overlay_show). Written by the shows on the UI thread, cleared by a reset.
  Locked<std::set<std::uint32_t>> unshown;
};

// The registered AppState; aborts when it was never registered (run() does it first).
AppState& get_app_state(const shell::AppHandle& app);

enum class CaptureMode { Screenshot = 0, Record = 1 };
std::string_view capture_mode_name(CaptureMode mode);  // "screenshot" | "record"

// What an overlay page learns about its monitor and session.
struct OverlayInfo {
  std::uint32_t id = 0;
  std::string name;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float scale = 1.0f;
  bool primary = false;
  std::uint32_t image_width = 0;
  std::uint32_t image_height = 0;
  std::uint64_t session = 0;
  bool preselect_full = false;
  CaptureMode mode = CaptureMode::Screenshot;
};

OverlayInfo make_overlay_info(const CapturedMonitor& m, std::uint64_t session, bool preselect_full,
                              CaptureMode mode);
// Compact JSON with the keys id, name, x, y, width, height, scale, primary,
// imageWidth, imageHeight, session, preselectFull, mode, in this order; `scale` in
// the shortest form that reads back as the same float, null when not finite.
std::string overlay_info_text(const OverlayInfo& info);
// The same record as a JSON value (event payloads; there the keys are sorted).
shell::OrderedJson overlay_info_json(const OverlayInfo& info);

// The monitor whose overlay starts with its whole area selected: the first primary
// one, else the first; none for an empty list.
std::optional<std::size_t> preselected_monitor(const std::vector<MonitorInfo>& monitors);

// What spawn_capture_session hands to the session thread.
struct CaptureRequest {
  shell::AppHandle app;
  bool preselect_full = false;
  bool record_mode = false;
};

// The body of the session thread. Never on the UI thread (it grabs and waits for it).
void start_capture_session(CaptureRequest request);

// Whether the session `id`, started when `resets` resets had begun, is still the open
// one. Exact on the UI thread, where starts and resets happen.
bool session_is_current(const AppState& state, std::uint64_t id, std::uint64_t resets);

// Whether no session is open and none has started since the session `session`
// (its id) began: what the idle release waits for. Exact on the UI thread.
bool capture_idle_since(const AppState& state, std::uint64_t session);

// Notes how a show of the overlay of `monitor` went in a session over `monitors`
// (a monitor the session does not hold is ignored) and answers whether every
// overlay of the session has now failed its last show: nothing of it is on
// screen, nor can come, and the session must end.
bool note_overlay_show(std::set<std::uint32_t>& unshown, const std::vector<std::uint32_t>& monitors,
                       std::uint32_t monitor, bool shown);

// Shows the overlay of `monitor_id`, if the session has not already, and uncovers
// its page once the page has painted the frozen image (the body of overlay_ready
// after its own checks). Does nothing when no session is open
// or the session does not hold that monitor: a page still painting an older capture
// can never bring its window back after a reset. Any thread; the check and the show
// run together on the UI thread. A failed show is written as "[overlay] {label}: {}";
// when no overlay of the session is left to show, the session ends as a cancel.
void show_overlay_when_ready(const shell::AppHandle& app, std::uint32_t monitor_id);

// The page of `monitor_id` has taken the session (it asked for the frame): its
// window hands it the input held since the frozen image showed, in order, and
// lets the rest through. Any thread; returns before the input is delivered.
void release_overlay_input(const shell::AppHandle& app, std::uint32_t monitor_id);

// Asks the overlay of `monitor_id` to take the focus when it exists and is visible;
// answers whether it was asked. A hidden overlay is never focused. Any thread.
bool focus_overlay(const shell::AppHandle& app, std::uint32_t monitor_id);

}  // namespace brenvik
