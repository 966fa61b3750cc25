// The focus tracker thread and its decision rules.
#include "capture/session/focus_tracker.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>

#include "capture/session/overlay_windows.h"
#include "capture/session/session.h"
#include "base/diag.h"
#include "base/ignore_failure.h"

namespace brenvik {

shell::Json cursor_move_json(const CursorMove& move) { return shell::Json{{"x", move.x}, {"y", move.y}}; }

// Rounds to a whole pixel and clamps first, since casting a double outside the int32 range is
// undefined. -2.5 becomes -3, 1e12 becomes the int32 maximum, and NaN becomes 0.
std::int32_t round_reading(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);  // halves away from zero
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(r);
}

// Turns one pointer reading into at most one move and one focus request. It leaves focused_ alone:
// the caller reports success through focused(), so a request that failed is made again on the next
// reading.
FocusDecision FocusDecider::decide(const std::vector<TrackedMonitor>& monitors,
                                   std::optional<PointerReading> pointer) {
  FocusDecision d;
  std::optional<std::uint32_t> target;
  if (pointer && !monitors.empty()) {
    // The pointer comes in physical pixels and is divided by the first monitor's scale for every
    // monitor. At scale 2 a pointer at (3000, 500) becomes (1500, 250), which on a monitor at
    // (1280, 0) is the local point (220, 250). The floor of 0.1 keeps zero and negative scales out
    // of the division, and an infinite scale counts as 1.
    double s = std::max(0.1, static_cast<double>(monitors.front().scale));
    if (!std::isfinite(s)) s = 1.0;
    double px = pointer->x / s;
    double py = pointer->y / s;
    for (const auto& m : monitors) {
      // The right and bottom edges belong to the next monitor.
      if (m.x <= px && px < static_cast<double>(m.x) + m.width && m.y <= py &&
          py < static_cast<double>(m.y) + m.height) {
        double lx = px - m.x;
        double ly = py - m.y;
        Sent now{m.id, round_reading(lx), round_reading(ly)};
        // Moves are compared by rounded position but sent unrounded: going from 10.2 to 10.4 on
        // the same monitor sends nothing.
        if (!last_sent_ || last_sent_->id != now.id || last_sent_->rx != now.rx ||
            last_sent_->ry != now.ry) {
          d.move = CursorMove{m.id, lx, ly};
          last_sent_ = now;
        }
        target = m.id;
        break;
      }
    }
  }
  // Reached when the pointer is unreadable or outside every monitor. Early readings wait for a
  // real position; after that the primary monitor is chosen, or the first listed when none is
  // primary.
  if (!target && readings_ >= kFallbackFromReading && !monitors.empty()) {
    target = monitors.front().id;
    for (const auto& m : monitors) {
      if (m.primary) {
        target = m.id;
        break;
      }
    }
  }
  if (target && focused_ != target) d.focus = target;
  return d;
}

// Gives the focused monitor only when the reading count equals one of the listed values, so the
// check runs at a few set moments and not on every pass.
std::optional<std::uint32_t> FocusDecider::focus_check_due() const {
  if (!focused_) return std::nullopt;
  for (auto n : kFocusCheckReadings) {
    if (readings_ == n) return focused_;
  }
  return std::nullopt;
}

namespace {

// The pointer through a connection of the tracker's own: X answers physical desktop
// pixels, whereas the toolkit would answer logical ones under scaling.
class PointerReader {
 public:
  // A failed connection leaves root_ at 0, which makes read() answer nullopt; the tracker then
  // still runs and relies on the fallback monitor. xcb_connect returns an object even on failure,
  // so the destructor disconnects in that case too.
  PointerReader() {
    int screen_no = 0;
    conn_ = xcb_connect(nullptr, &screen_no);
    if (!conn_ || xcb_connection_has_error(conn_)) return;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
    for (int i = 0; i < screen_no && it.rem; ++i) xcb_screen_next(&it);
    if (it.rem) root_ = it.data->root;
  }
  ~PointerReader() {
    if (conn_) xcb_disconnect(conn_);
  }
  PointerReader(const PointerReader&) = delete;
  PointerReader& operator=(const PointerReader&) = delete;

  std::optional<PointerReading> read() {
    if (!conn_ || !root_ || xcb_connection_has_error(conn_)) return std::nullopt;
    xcb_query_pointer_reply_t* r = xcb_query_pointer_reply(conn_, xcb_query_pointer(conn_, root_), nullptr);
    if (!r) return std::nullopt;
    std::optional<PointerReading> out;
    // With the pointer on another X screen the coordinates belong to that screen's root, so they
    // are dropped.
    if (r->same_screen) out = PointerReading{static_cast<double>(r->root_x), static_cast<double>(r->root_y)};
    std::free(r);
    return out;
  }

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
};

// True once annotating starts, another session takes over the counter, or a reset has happened
// since the caller took its count in resets.
bool tracker_should_stop(const AppState& st, std::uint64_t id, std::uint64_t resets) {
  return st.annotating.load() || st.session_counter.load() != id || st.resets.load() != resets;
}

}  // namespace

void track_overlay_focus(shell::AppHandle app, std::uint64_t session_id, std::uint64_t resets) {
  AppState& st = get_app_state(app);
  if (!st.session_active.load()) return;
#if BRENVIK_TEST_HOOKS
  // A tracker as late as a busy desktop can make it.
  if (const char* ms = std::getenv("BRENVIK_TEST_TRACKER_DELAY_MS"))
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms)));
#endif
  PointerReader pointer;
  FocusDecider decider;
  std::vector<TrackedMonitor> geometry;
  for (;;) {
    if (tracker_should_stop(st, session_id, resets)) return;
    geometry.clear();
    {
      // The geometry is copied in its own scope so that the lock is released before the event and
      // focus calls below. It is read again on each pass, so monitor changes are picked up, and an
      // emptied list ends the thread.
      auto monitors = st.monitors.lock();
      for (const auto& m : *monitors) {
        const MonitorInfo& i = m.info;
        geometry.push_back({i.id, i.x, i.y, i.width, i.height, i.scale, i.primary});
      }
    }
    if (geometry.empty()) return;

    FocusDecision d = decider.decide(geometry, pointer.read());
    if (d.move) {
      ignore_failure("cursor:move",
                     app.emit_to(overlay_label(d.move->monitor_id), "cursor:move", cursor_move_json(*d.move)));
    }
    if (d.focus && focus_overlay(app, *d.focus)) {
      // Recorded only after focus_overlay succeeds; otherwise the decider would stop asking for a
      // focus that never took place.
      decider.focused(*d.focus);
      debug("focus -> overlay " + std::to_string(*d.focus));
    }
    // This only writes to the debug log; an overlay found without focus is not focused again here.
    if (auto id = decider.focus_check_due()) {
      bool has = false;
      if (auto w = app.get_window(overlay_label(*id))) {
        auto f = w->is_focused();
        has = f.ok() && *f;
      }
      debug("overlay " + std::to_string(*id) + " is_focused = " + (has ? "true" : "false"));
    }

    std::this_thread::sleep_for(kTrackerInterval);
    decider.next_reading();
    // Tested after the sleep, so a session that ended meanwhile gets no further event or focus
    // change.
    if (!st.session_active.load()) return;
  }
}

}  // namespace brenvik
