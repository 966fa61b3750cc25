// The capture session: start, publication, reset, and the session's commands.
#include "capture/session/session.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "capture/output/after_capture.h"
#include "capture/output/editor_handoff.h"
#include "capture/output/region.h"
#include "capture/output/region_commands.h"
#include "capture/session/escape.h"
#include "capture/session/focus_tracker.h"
#include "capture/session/overlay_windows.h"
#include "base/diag.h"
#include "base/ignore_failure.h"
#include "capture/capture.h"
#include "base/threads.h"
#include "shell/cover.h"
#include "shell/notify.h"
#include "shell/page_crash.h"

namespace brenvik {
namespace {

using Clock = std::chrono::steady_clock;

// How long a cover waits at most for a frame of its page once the page is ready.
constexpr std::chrono::milliseconds kCoverLiftAtMost{600};

// How long after a session ends its memory is given back, unless another starts.
constexpr std::chrono::milliseconds kIdleRelease{3000};
// How long a selection finished without its page waits at most for its frames.
constexpr std::chrono::milliseconds kSelectionWaitStep{10};
constexpr int kSelectionWaitTries = 500;
// What lay under a window hidden for a capture gets this long to repaint before the grab.
constexpr std::chrono::milliseconds kHiddenWindowSettle{200};

// The shortest decimal text that reads back as the same float ("1", "1.25", "0.1").
std::string shortest_float(float v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

nlohmann::ordered_json overlay_info_ordered(const OverlayInfo& i) {
  nlohmann::ordered_json j;
  j["id"] = i.id;
  j["name"] = lossy_utf8(i.name);
  j["x"] = i.x;
  j["y"] = i.y;
  j["width"] = i.width;
  j["height"] = i.height;
  if (std::isfinite(i.scale)) {
    j["scale"] = std::strtod(shortest_float(i.scale).c_str(), nullptr);
  } else {
    j["scale"] = nullptr;
  }
  j["primary"] = i.primary;
  j["imageWidth"] = i.image_width;
  j["imageHeight"] = i.image_height;
  j["session"] = i.session;
  j["preselectFull"] = i.preselect_full;
  j["mode"] = std::string(capture_mode_name(i.mode));
  return j;
}

std::string since(Instant t0) {
  auto d = Clock::now() - t0;
  if (d < Clock::duration::zero()) d = Clock::duration::zero();
  return format_duration(std::chrono::duration_cast<std::chrono::nanoseconds>(d));
}

// Step 16 of a start: the session failed before it was shown.
void fail_session(const shell::AppHandle& app, const std::string& message) {
  log_tagged("capture", message);
  (void)reset_capture_session(app);
  ignore_failure("capture-error", app.emit("capture-error", message));
}

// Notes a show of an overlay, written when it failed. When no overlay of the session
// is left to show, the session ends as a cancel does: Escape is not kept grabbed over
// nothing on screen. Answers whether it ended the session. UI thread.
bool note_show(const shell::AppHandle& app, const std::vector<std::uint32_t>& ids, std::uint32_t monitor_id,
               const Result<void>& shown) {
  AppState& st = get_app_state(app);
  if (!shown) log_tagged("overlay", overlay_label(monitor_id) + ": " + shown.error());
  if (!note_overlay_show(*st.unshown.lock(), ids, monitor_id, shown.ok())) return false;
  log_tagged("capture", "no capture window could be shown; the capture is cancelled");
  (void)reset_capture_session(app);
  return true;
}

std::vector<std::uint32_t> ids_of(const std::vector<MonitorInfo>& infos) {
  std::vector<std::uint32_t> ids;
  for (const auto& i : infos) ids.push_back(i.id);
  return ids;
}

// A selection the window drew while its page could not act yet: a capture that
// needs no annotation is finished from it at once, as the page would finish it.
// UI thread.
void finish_selected(const shell::AppHandle& app, std::uint64_t id, std::uint64_t resets, std::uint32_t monitor_id,
                     const shell::CoverSelection& sel, int tries = 0) {
  AppState& st = get_app_state(app);
  if (!session_is_current(st, id, resets) || st.annotating.load()) return;
  std::optional<Region> region;
  {
    auto monitors = st.monitors.lock();
    for (const auto& m : *monitors) {
      if (m.info.id != monitor_id) continue;
      region = region_from_selection(monitor_id, sel.x, sel.y, sel.width, sel.height, sel.window_width,
                                     sel.window_height, m.image_width, m.image_height);
    }
  }
  if (!region) {
    // A drag quicker than the frames' read-back from the display server (the
    // frozen image shows before it): once they are in.
    if (tries < kSelectionWaitTries) {
      spawn_detached([app, id, resets, monitor_id, sel, tries] {
        std::this_thread::sleep_for(kSelectionWaitStep);
        ignore_failure("overlay selection", app.run_on_ui_thread([app, id, resets, monitor_id, sel, tries] {
          finish_selected(app, id, resets, monitor_id, sel, tries + 1);
        }));
      });
    }
    return;
  }
  debug("overlay " + std::to_string(monitor_id) + " finished its selection without its page");
  finish_region(app, *region, shell::Responder::to_sink("finish_region", [app](shell::Responder::Reply reply) {
    // A crop that failed leaves the session open with no page to say so.
    if (reply.kind != shell::Responder::Reply::Kind::Error || !session_active(app)) return;
    (void)reset_capture_session(app);
    report_capture_error(app, reply.text);
  }));
}

// On the UI thread: prepares the overlays and shows each with its frozen image as
// its cover at once; the preselected monitor starts undimmed. `covers` holds an
// image per monitor (none: shown by its page alone). Answers false when the
// session has ended.
bool show_covers(const shell::AppHandle& app, std::uint64_t id, std::uint64_t resets, Instant t0,
                 const std::vector<MonitorInfo>& infos, const std::vector<OverlayInfo>& overlays,
                 std::vector<shell::CoverImage> covers) {
  if (auto r = prepare_overlay_windows(app, infos); !r) {
    fail_session(app, r.error());
    return false;
  }
  debug("session " + std::to_string(id) + ": overlay windows ready in " + since(t0));

  // The page is uncovered when it has painted the image itself (overlay_ready).
  // Input given meanwhile waits in the window until the page has this session
  // (overlay_pixels); the window draws the selection it makes.
  const std::vector<std::uint32_t> ids = ids_of(infos);
  const bool finishes_without_page =
      !get_app_state(app).record_mode.load() && output_settings(app).afterCapture != AfterCapture::Editor;
  bool focused = false;  // each pointer query is a round trip to the display
  for (std::size_t i = 0; i < overlays.size(); ++i) {
    std::string label = overlay_label(overlays[i].id);
    shell::Window w = app.window(label);
    if (i >= covers.size() || (!covers[i].rgba && !covers[i].grabbed)) continue;  // shown by its page alone
    covers[i].dimmed = !overlays[i].preselect_full;
    covers[i].on_drawn = [app, id, resets, t0, mid = overlays[i].id] {
      if (session_is_current(get_app_state(app), id, resets))
        debug("overlay " + std::to_string(mid) + " drawn on screen after " + since(t0));
    };
    covers[i].hold_input = true;
    if (finishes_without_page && !overlays[i].preselect_full) {
      covers[i].on_selected = [app, id, resets, mid = overlays[i].id](const shell::CoverSelection& sel) {
        finish_selected(app, id, resets, mid, sel);
      };
    }
    if (auto r = w.set_cover(std::move(covers[i])); !r) {
      log_tagged("overlay", label + ": " + r.error());
      continue;
    }
    // Its page still shows it once ready (overlay_ready); say why it was not at once.
    if (note_show(app, ids, overlays[i].id, w.show())) return false;
    // Keys typed from the first frame on must reach the window that holds them:
    // the tracker, which takes over the focus from here, may start well later
    // on a busy desktop.
    if (!focused) {
      auto in = w.has_pointer();
      focused = in && *in;
      if (focused) ignore_failure("focus " + label, w.set_focus());
    }
  }
  return true;
}

// The frozen monitors, from which the pages and the crop read. UI thread.
void store_monitors(AppState& st, std::vector<CapturedMonitor> captured, const std::vector<OverlayInfo>& overlays) {
  *st.monitors.lock() = std::move(captured);
  std::optional<std::uint32_t> preselected;
  for (const auto& info : overlays) {
    if (info.preselect_full) preselected = info.id;
  }
  *st.preselected.lock() = preselected;
}

// Escape ends the session wherever the keyboard is, from the moment its windows show.
void take_escape(const shell::AppHandle& app) {
  if (auto r = register_escape_shortcut(app); !r) debug("cannot register global Escape: " + r.error());
}

// On the UI thread, once the monitors are stored: tells each page and starts the
// tracker (and takes Escape, unless `escape_taken`).
void start_pages(const shell::AppHandle& app, std::uint64_t id, std::uint64_t resets,
                 const std::vector<OverlayInfo>& overlays, bool escape_taken) {
  AppState& st = get_app_state(app);
  for (const auto& info : overlays) {
    std::string label = overlay_label(info.id);
    if (auto r = app.emit_to(label, "capture:start", overlay_info_json(info)); !r) {
      log_tagged("overlay", "cannot signal " + label + ": " + r.error());
    }
  }

  // A page that began annotating already has released Escape and ended tracking.
  if (st.annotating.load()) return;
  if (!escape_taken) take_escape(app);
  spawn_detached([app, id, resets] { track_overlay_focus(app, id, resets); });
}

// The second half of a start from frames grabbed into client memory, on the UI
// thread. A session that a reset (or a newer session) overtook while it was
// grabbing publishes nothing.
void publish_session(const shell::AppHandle& app, std::uint64_t id, std::uint64_t resets, Instant t0,
                     std::vector<CapturedMonitor> captured, const std::vector<MonitorInfo>& infos,
                     const std::vector<OverlayInfo>& overlays) {
  AppState& st = get_app_state(app);
  if (!session_is_current(st, id, resets)) {
    debug("session " + std::to_string(id) + ": cancelled while capturing");
    return;
  }
  // Each window shows its frozen image natively from the frame itself (the
  // window takes its own copy before this task ends, and only a reset on this
  // thread drops the frames).
  std::vector<shell::CoverImage> covers(captured.size());
  for (std::size_t i = 0; i < captured.size(); ++i) {
    const CapturedMonitor& m = captured[i];
    if (m.image_width == 0 || m.image_height == 0 ||
        m.pixels.size() < std::size_t(m.image_width) * m.image_height * 4) {
      continue;
    }
    covers[i].rgba = m.pixels.data();  // a moved vector keeps its storage
    covers[i].width = static_cast<int>(m.image_width);
    covers[i].height = static_cast<int>(m.image_height);
  }
  store_monitors(st, std::move(captured), overlays);
  if (!show_covers(app, id, resets, t0, infos, overlays, std::move(covers))) return;
  start_pages(app, id, resets, overlays, false);
}

// A session's frames, covers and the pages' copies of its images go back once no
// other session has begun since: a tray program rests small between captures.
// What keeps the next one fast (the grab's few small segments, the windows and
// their pages) stays. Only a start counts: the resets that follow an end (an
// in-place save is reset by the save and again by its page) leave it pending.
void release_when_idle(const shell::AppHandle& app, std::uint64_t session) {
  spawn_detached([app, session] {
    std::this_thread::sleep_for(kIdleRelease);
    AppState& st = get_app_state(app);
    bool idle = false;
    auto ran = app.run_on_ui_and_wait([&] {
      idle = capture_idle_since(st, session);
      if (!idle) return;
      for (const auto& label : app.window_labels()) {
        if (is_overlay_label(label)) ignore_failure("release " + label, app.window(label).release_page_buffers());
      }
      shell::release_upload_memory();
    });
    if (!ran || !idle) return;
    release_overlay_frames();
    release_capture_memory();
    debug("capture memory released");
  });
}

// The body of a reset; on the UI thread, or inline once the loop is gone.
bool reset_now(const shell::AppHandle& app, AppState& st) {
  st.resets.fetch_add(1);
  ignore_failure("reset: Escape", unregister_escape_shortcut(app));
  for (const auto& label : app.window_labels()) {
    if (!is_overlay_label(label)) continue;
    ignore_failure("reset: " + label, app.emit_to(label, "capture:reset", nullptr));
    ignore_failure("reset: " + label, app.window(label).hide());
    ignore_failure("reset: " + label, app.window(label).clear_cover());  // its frame goes back at once
  }
  st.monitors.lock()->clear();
  st.unshown.lock()->clear();
  st.preselected.lock()->reset();
  st.session_started.lock()->reset();
  st.annotating.store(false);
  st.record_mode.store(false);
  drop_editor_made_ahead(app);
  bool was = st.session_active.exchange(false);
  if (was) debug("capture session ended");
  if (was) release_when_idle(app, st.session_counter.load());
  show_hidden_window(app, take_hidden_window(app));
  return was;
}

std::vector<OverlayInfo> session_overlays(const CaptureRequest& req, std::uint64_t id,
                                          const std::vector<CapturedMonitor>& monitors) {
  std::vector<MonitorInfo> infos;
  for (const auto& m : monitors) infos.push_back(m.info);
  std::optional<std::size_t> preselected = req.preselect_full ? preselected_monitor(infos) : std::nullopt;
  CaptureMode mode = req.record_mode ? CaptureMode::Record : CaptureMode::Screenshot;
  std::vector<OverlayInfo> overlays;
  overlays.reserve(monitors.size());
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    overlays.push_back(make_overlay_info(monitors[i], id, preselected == i, mode));
  }
  return overlays;
}

void log_monitors(std::uint64_t id, Instant t0, const std::vector<CapturedMonitor>& monitors) {
  debug("session " + std::to_string(id) + ": captured " + std::to_string(monitors.size()) +
        " monitor(s) in " + since(t0));
  for (const auto& m : monitors) {
    const MonitorInfo& i = m.info;
    debug("  monitor " + std::to_string(i.id) + " \"" + lossy_utf8(i.name) + "\" at (" + std::to_string(i.x) +
          ", " + std::to_string(i.y) + ") " + std::to_string(i.width) + "x" + std::to_string(i.height) +
          " logical, scale " + shortest_float(i.scale) + ", image " + std::to_string(m.image_width) + "x" +
          std::to_string(m.image_height) + ", primary " + (i.primary ? "true" : "false"));
  }
}

// Where the display server can hold the grab (X11), each monitor is copied into
// its overlay's cover inside the server and shown from there: the frozen image
// reaches the screen touching no client memory (the frames' pages, given back at
// idle, are faulted in again after a pause). The frames the pages and the crop
// read are then read back from those copies, the same pixels, while the covers
// show. Answers false, having done nothing, where it cannot be done: the caller
// grabs into client memory instead.
bool start_from_server_grab(const shell::AppHandle& app, const CaptureRequest& req, std::uint64_t id,
                            std::uint64_t resets, Instant t0) {
  auto areas = list_server_grab_areas();
  if (!areas || areas->empty()) return false;
  std::vector<ServerImage> images;
  auto ran = app.run_on_ui_and_wait([&] {
    for (const auto& a : *areas) {
      auto w = app.get_window(overlay_label(a.info.id));
      if (!w) break;  // made by this session's preparation
      auto image = w->grab_cover(
          shell::Rect{a.x, a.y, static_cast<int>(a.width), static_cast<int>(a.height)});
      if (!image) {
        debug("grabbing in the display server: " + image.error());
        break;
      }
      images.push_back(ServerImage{*image, a.width, a.height});
    }
  });
  if (!ran || images.size() != areas->size()) return false;

  AppState& st = get_app_state(app);
  std::vector<CapturedMonitor> monitors(areas->size());
  std::vector<MonitorInfo> infos;
  std::vector<shell::CoverImage> covers(areas->size());
  for (std::size_t i = 0; i < areas->size(); ++i) {
    const MonitorArea& a = (*areas)[i];
    monitors[i].info = a.info;
    monitors[i].image_width = a.width;
    monitors[i].image_height = a.height;
    infos.push_back(a.info);
    covers[i].grabbed = true;
    covers[i].width = static_cast<int>(a.width);
    covers[i].height = static_cast<int>(a.height);
  }
  log_monitors(id, t0, monitors);
  const std::vector<OverlayInfo> overlays = session_overlays(req, id, monitors);
  bool shown = false;
  ignore_failure("capture: show", app.run_on_ui_and_wait([&] {
    if (!session_is_current(st, id, resets)) {
      debug("session " + std::to_string(id) + ": cancelled while capturing");
      return;
    }
    shown = show_covers(app, id, resets, t0, infos, overlays, std::move(covers));
    // A page that began annotating already (a call during the grab) keeps Escape free.
    if (shown && !st.annotating.load()) take_escape(app);
  }));
  if (!shown) return true;

  auto frames = read_server_images(images);
  ignore_failure("capture: publish", app.run_on_ui_and_wait([&] {
    if (!session_is_current(st, id, resets)) return;
    if (!frames) return fail_session(app, frames.error());
    debug("session " + std::to_string(id) + ": frames read back after " + since(t0));
    for (std::size_t i = 0; i < monitors.size(); ++i) monitors[i].pixels = std::move((*frames)[i]);
    store_monitors(st, std::move(monitors), overlays);
    start_pages(app, id, resets, overlays, true);
  }));
  return true;
}

}  // namespace

// ---------------------------------------------------------------- state and records

void hide_window_for_capture(const shell::AppHandle& app, const std::string& label) {
  AppState& st = get_app_state(app);
  if (st.session_active.load() || is_overlay_label(label)) return;
  auto w = app.get_window(label);
  if (!w) return;
  auto visible = w->is_visible();
  if (!visible || !*visible) return;
  if (auto r = w->hide(); !r) return;
  auto hidden = st.hidden_window.lock();
  if (!hidden->has_value()) *hidden = label;
}

std::optional<std::string> take_hidden_window(const shell::AppHandle& app) {
  auto* st = app.try_state<AppState>();
  if (!st) return std::nullopt;
  auto hidden = st->hidden_window.lock();
  std::optional<std::string> out = std::move(*hidden);
  hidden->reset();
  return out;
}

void show_hidden_window(const shell::AppHandle& app, std::optional<std::string> label) {
  if (!label) return;
  if (auto w = app.get_window(*label)) ignore_failure("show " + *label, w->show());
}

AppState& get_app_state(const shell::AppHandle& app) { return app.state<AppState>(); }

void manage_capture_state(shell::Builder& builder) {
  builder.manage(std::make_shared<AppState>());
  // No window is on screen while the desktop is asked: the notice goes to the desktop.
  set_capture_wait_notice([](const std::string& summary, const std::string& body) {
    log_tagged("capture", body);
    shell::notify_desktop(summary, body);
  });
}

bool session_active(const shell::AppHandle& app) {
  auto* st = app.try_state<AppState>();
  return st && st->session_active.load();
}

std::optional<MonitorInfo> session_monitor(const shell::AppHandle& app, std::uint32_t monitor_id) {
  auto* st = app.try_state<AppState>();
  if (!st) return std::nullopt;
  auto monitors = st->monitors.lock();
  for (const auto& m : *monitors) {
    if (m.info.id == monitor_id) return m.info;
  }
  return std::nullopt;
}

std::string_view capture_mode_name(CaptureMode mode) {
  return mode == CaptureMode::Record ? "record" : "screenshot";
}

OverlayInfo make_overlay_info(const CapturedMonitor& m, std::uint64_t session, bool preselect_full,
                              CaptureMode mode) {
  OverlayInfo o;
  o.id = m.info.id;
  o.name = m.info.name;
  o.x = m.info.x;
  o.y = m.info.y;
  o.width = m.info.width;
  o.height = m.info.height;
  o.scale = m.info.scale;
  o.primary = m.info.primary;
  o.image_width = m.image_width;
  o.image_height = m.image_height;
  o.session = session;
  o.preselect_full = preselect_full;
  o.mode = mode;
  return o;
}

std::string overlay_info_text(const OverlayInfo& info) {
  return overlay_info_ordered(info).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

shell::OrderedJson overlay_info_json(const OverlayInfo& info) {
  // Through the text, so a name that is not UTF-8 reaches the page already mended.
  return shell::OrderedJson::parse(overlay_info_text(info));
}

std::optional<std::size_t> preselected_monitor(const std::vector<MonitorInfo>& monitors) {
  if (monitors.empty()) return std::nullopt;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    if (monitors[i].primary) return i;
  }
  return 0;
}

bool session_is_current(const AppState& st, std::uint64_t id, std::uint64_t resets) {
  return st.session_active.load() && st.session_counter.load() == id && st.resets.load() == resets;
}

bool capture_idle_since(const AppState& st, std::uint64_t session) {
  return !st.session_active.load() && st.session_counter.load() == session;
}

bool note_overlay_show(std::set<std::uint32_t>& unshown, const std::vector<std::uint32_t>& monitors,
                       std::uint32_t monitor, bool shown) {
  if (std::find(monitors.begin(), monitors.end(), monitor) == monitors.end()) return false;
  if (shown) {
    unshown.erase(monitor);
    return false;
  }
  unshown.insert(monitor);
  return std::all_of(monitors.begin(), monitors.end(), [&](std::uint32_t m) { return unshown.count(m) > 0; });
}

// ---------------------------------------------------------------- the session

void spawn_capture_session(const shell::AppHandle& app, bool preselect_full, bool record_mode) {
  spawn_detached([req = CaptureRequest{app, preselect_full, record_mode}] { start_capture_session(req); });
}

void start_capture_session(CaptureRequest req) {
  const shell::AppHandle& app = req.app;
  AppState& st = get_app_state(app);

  // Without pages an overlay would freeze the screen and ignore the pointer.
  if (shell::pages_given_up(app)) {
    log_tagged("capture", "the capture windows stopped working; start Brenvik again to capture a region");
    return;
  }

  // Steps 1 to 4 on the UI thread, in sequence with every reset.
  bool started = false;
  std::uint64_t id = 0, resets = 0;
  Instant t0{};
  auto ran = app.run_on_ui_and_wait([&] {
    if (st.session_active.exchange(true)) return;
    started = true;
    st.record_mode.store(req.record_mode);
    t0 = Clock::now();
    *st.session_started.lock() = t0;
    id = st.session_counter.fetch_add(1) + 1;
    resets = st.resets.load();
  });
  if (!ran || !started) return;

  // A window hidden for this capture must be off the screen, and what lay under it
  // repainted, before the screen is grabbed.
  if (st.hidden_window.lock()->has_value()) {
    ignore_failure("capture: settle", app.run_on_ui_and_wait([] {}));
    std::this_thread::sleep_for(kHiddenWindowSettle);
  }
#if BRENVIK_TEST_HOOKS
  // Holds the grab open so tests can land calls inside it deterministically.
  if (const char* ms = std::getenv("BRENVIK_TEST_GRAB_DELAY_MS")) {
    debug("session " + std::to_string(id) + ": grab held");
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms)));
  }
#endif
  if (start_from_server_grab(app, req, id, resets, t0)) return;
  auto captured = capture_all_monitors();
  if (!captured) {
    auto message = captured.error();
    ignore_failure("capture: report", app.run_on_ui_and_wait([&] {
      if (session_is_current(st, id, resets)) fail_session(app, message);
    }));
    return;
  }
  std::vector<CapturedMonitor> monitors = std::move(captured).value();
  log_monitors(id, t0, monitors);

  std::vector<MonitorInfo> infos;
  infos.reserve(monitors.size());
  for (const auto& m : monitors) infos.push_back(m.info);
  const std::vector<OverlayInfo> overlays = session_overlays(req, id, monitors);
  ignore_failure("capture: publish", app.run_on_ui_and_wait([&] {
    publish_session(app, id, resets, t0, std::move(monitors), infos, overlays);
  }));
}

bool reset_capture_session(const shell::AppHandle& app) {
  auto* st = app.try_state<AppState>();
  if (!st) return false;
  bool was = false;
  auto ran = app.run_on_ui_and_wait([&] { was = reset_now(app, *st); });
  // The loop is gone: there are no windows left to tell, only the state to clear.
  if (!ran) was = reset_now(app, *st);
  return was;
}

// ---------------------------------------------------------------- overlays

void show_overlay_when_ready(const shell::AppHandle& app, std::uint32_t monitor_id) {
  ignore_failure("overlay_ready", app.run_on_ui_and_wait([&] {
    AppState& st = get_app_state(app);
    if (!st.session_active.load()) return;
    std::vector<std::uint32_t> ids;
    {
      auto monitors = st.monitors.lock();
      for (const auto& m : *monitors) ids.push_back(m.info.id);
    }
    if (std::find(ids.begin(), ids.end(), monitor_id) == ids.end()) return;
    shell::Window w = app.window(overlay_label(monitor_id));
    auto shown = w.show();
    if (note_show(app, ids, monitor_id, shown) || !shown) return;
    // The page's next frame takes over from the cover: one it painted before
    // it answered ready may not have reached the window yet.
    auto t0 = *st.session_started.lock();
    ignore_failure("overlay_ready: uncover", w.lift_cover(kCoverLiftAtMost, [monitor_id, t0] {
      if (t0) debug("overlay " + std::to_string(monitor_id) + " uncovered after " + since(*t0));
    }));
  }));
}

void release_overlay_input(const shell::AppHandle& app, std::uint32_t monitor_id) {
  ignore_failure("overlay input", app.run_on_ui_thread([app, monitor_id] {
    AppState& st = get_app_state(app);
    if (!st.session_active.load()) return;
    auto t0 = *st.session_started.lock();
    if (auto w = app.get_window(overlay_label(monitor_id)); w && w->release_input() && t0) {
      debug("overlay " + std::to_string(monitor_id) + " takes input after " + since(*t0));
    }
  }));
}

void note_window_focus(const shell::AppHandle& app, const std::string& label, bool focused) {
  if (!focused || !is_overlay_label(label) || !session_active(app)) return;
  debug("overlay " + label.substr(kOverlayPrefix.size()) + " has the keyboard");
}

void note_window_scale(const shell::AppHandle& app, const std::string& label, int scale) {
  if (!is_overlay_label(label) || !session_active(app)) return;
  std::uint32_t monitor_id = 0;
  const std::string_view digits = std::string_view(label).substr(kOverlayPrefix.size());
  if (std::from_chars(digits.data(), digits.data() + digits.size(), monitor_id).ec != std::errc{}) return;
  const auto frozen = session_monitor(app, monitor_id);
  // GDK's window scale is whole: a fractional output scale is rounded up to it.
  if (!frozen || int(std::ceil(frozen->scale)) == scale) return;
  AppState& st = get_app_state(app);
  const std::uint64_t id = st.session_counter.load(), resets = st.resets.load();
  // After the toolkit's own handling of the change, not inside it.
  ignore_failure("scale change", app.post([app, id, resets, monitor_id, scale] {
    if (!session_is_current(get_app_state(app), id, resets)) return;
    log_tagged("capture", "the scale of monitor " + std::to_string(monitor_id) + " changed to " +
                              std::to_string(scale) + " during the capture; the capture is cancelled");
    (void)reset_capture_session(app);
  }));
}

bool focus_overlay(const shell::AppHandle& app, std::uint32_t monitor_id) {
  auto w = app.get_window(overlay_label(monitor_id));
  if (!w) return false;
  auto visible = w->is_visible();
  if (!visible || !*visible) return false;
  ignore_failure("focus " + overlay_label(monitor_id), w->set_focus());
  return true;
}

// ---------------------------------------------------------------- commands

void overlay_info(const shell::AppHandle& app, std::uint32_t monitor_id, shell::Responder r) {
  AppState& st = get_app_state(app);
  // The same record "capture:start" carries: a page that loaded after the event
  // (the first capture creates the windows itself) must open the same way.
  const bool preselect = *st.preselected.lock() == monitor_id;
  std::optional<OverlayInfo> info;
  {
    auto monitors = st.monitors.lock();
    for (const auto& m : *monitors) {
      if (m.info.id == monitor_id) {
        info = make_overlay_info(m, st.session_counter.load(), preselect,
                                 st.record_mode.load() ? CaptureMode::Record : CaptureMode::Screenshot);
        break;
      }
    }
  }
  if (!info) return r.error("no capture session");
  r.json_text(overlay_info_text(*info));
}

void begin_annotation(const shell::AppHandle& app, std::uint32_t monitor_id, shell::Responder r) {
  AppState& st = get_app_state(app);
  if (!st.session_active.load()) return r.json(nullptr);
  st.annotating.store(true);
  ignore_failure("annotate: Escape", unregister_escape_shortcut(app));
  std::string own = overlay_label(monitor_id);
  for (const auto& label : app.window_labels()) {
    if (!is_overlay_label(label) || label == own) continue;
    ignore_failure("annotate: " + label, app.emit_to(label, "capture:lock", nullptr));
  }
  (void)focus_overlay(app, monitor_id);
  debug("annotating on overlay " + std::to_string(monitor_id));
  if (!st.record_mode.load()) make_editor_ahead(app);
  r.json(nullptr);
}

void cancel_capture(const shell::AppHandle& app, shell::Responder r) {
  (void)reset_capture_session(app);
  r.json(nullptr);
}

}  // namespace brenvik
