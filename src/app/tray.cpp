/*
 * Builds the tray icon and its two menus, switches them between the idle and the recording look,
 * and turns menu clicks into program actions. The tray logic reaches the desktop only through
 * TrayPlatform and the rest of the program only through TrayHost; ShellTray and setup_tray bind
 * both to the real application. Mode switches, timer ticks and update-item changes run on the UI
 * thread under the tray lock. Each mode switch raises a generation number, and a timer thread that
 * finds a number other than its own ends itself. setup_tray must have registered the TrayItems
 * first; until then mode switches and update notices do nothing.
 */
#include "app/tray.h"

#include <chrono>
#include <thread>

#include "app/commands.h"
#include "context/context.h"
#include "base/diag.h"
#include "base/ignore_failure.h"
#include "app/run.h"
#include "capture/capture.h"
#include "update/update.h"
#include "base/threads.h"
#include "base/settings.h"
#include "base/platform.h"
#include "base/unicode_text.h"

namespace brenvik {
namespace {

// The timer shows whole seconds, so two ticks a second keep the text at most about half a second
// behind.
constexpr auto kTick = std::chrono::milliseconds(500);

// Pads but never cuts; format_elapsed passes only values below 60, so the result there is exactly
// two characters.
std::string two_digits(std::uint64_t v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

std::string idle_tooltip(const std::string& update) {
  return update.empty() ? std::string("Brenvik") : "Brenvik – version " + update + " available";
}

}  // namespace

// Fractions of a second are dropped, and the hour part appears only from 3'600'000 ms on, without
// padding. For 3'725'000 ms, secs is 3725, the rest of the hour is 125 s, and the result is
// "1:02:05"; 59'999 ms gives "00:59".
std::string format_elapsed(std::uint64_t ms) {
  std::uint64_t secs = ms / 1000;
  std::string mmss = two_digits(secs % 3600 / 60) + ":" + two_digits(secs % 60);
  if (ms < 3'600'000) return mmss;
  return std::to_string(ms / 3'600'000) + ":" + mmss;
}

std::string format_recording_timer(std::uint64_t ms) { return "Recording " + format_elapsed(ms); }

// The values are unsigned, so if the clock is set back behind the start a plain subtraction would
// wrap to a huge time; this holds the timer at 0 instead.
std::uint64_t elapsed_since(std::uint64_t now_ms, std::uint64_t started_ms) {
  return now_ms > started_ms ? now_ms - started_ms : 0;
}

// Draws the disc with smooth edges by testing 16 sample points in each pixel. The centre (18, 18)
// is half of kRecordingIconSize and 81 is the radius 9 squared, so a change of the size constant
// needs new numbers here too.
shell::Icon recording_icon() {
  constexpr int n = kRecordingIconSize;
  shell::Icon icon{n, n, shell::Bytes(std::size_t(n) * n * 4)};
  // The centres of four equal strips of a pixel; used for both axes they give an even 4 x 4 grid
  // of samples.
  const float offsets[] = {0.125f, 0.375f, 0.625f, 0.875f};
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      unsigned k = 0;
      for (float oy : offsets) {
        for (float ox : offsets) {
          float dx = float(c) + ox - 18.0f, dy = float(r) + oy - 18.0f;
          if (dx * dx + dy * dy <= 81.0f) ++k;
        }
      }
      std::uint8_t* p = &icon.rgba[(std::size_t(r) * n + c) * 4];
      // The colour is the same in every pixel, even fully transparent ones. With straight alpha
      // only the fourth byte has to carry the shape and its soft edge.
      p[0] = 255;
      p[1] = 59;
      p[2] = 48;
      // Maps 0 to 16 hits onto 0 to 255 by dividing by 16: 16 hits give 255, 8 give 127, none
      // gives 0.
      p[3] = std::uint8_t((k * 255) >> 4);
    }
  }
  return icon;
}

Result<std::shared_ptr<TrayItems>> build_tray(std::shared_ptr<TrayPlatform> platform, TrayHost host) {
  auto tray = std::make_shared<TrayItems>();
  tray->platform = platform;
  tray->host = std::move(host);
  // Every handle created through the three helpers below is noted here, so that a failure at any
  // later step can release them all. Create new entries through the helpers, not through the
  // platform directly, or they leak on failure.
  std::vector<TrayPlatform::Handle> made;
  auto fail = [&](const std::string& msg) -> Result<std::shared_ptr<TrayItems>> {
    platform->release(made);
    return err(msg);
  };
  auto item = [&](const std::string& id, const std::string& text, bool enabled) -> Result<TrayPlatform::Handle> {
    auto h = platform->item(id, text, enabled);
    if (h) made.push_back(*h);
    return h;
  };
  auto sep = [&]() -> Result<TrayPlatform::Handle> {
    auto h = platform->separator();
    if (h) made.push_back(*h);
    return h;
  };
  auto menu = [&](const std::vector<TrayPlatform::Handle>& entries) -> Result<TrayPlatform::Handle> {
    auto h = platform->menu(entries);
    if (h) made.push_back(*h);
    return h;
  };

  // 1. The update item and its separator, outside any menu until a notice shows them.
  auto update = item("update", "Update to Brenvik ?…", true);
  if (!update) return fail(update.error());
  auto update_sep = sep();
  if (!update_sep) return fail(update_sep.error());

  // 2. The idle menu.
  struct Spec { const char* id; const char* text; };
  std::vector<TrayPlatform::Handle> idle;
  // Kept aside while the idle menu is filled, because the same two handles go into the recording
  // menu as well.
  TrayPlatform::Handle settings = 0, quit = 0;
  // A Spec with a null id stands for a separator.
  for (Spec s : {Spec{"capture", "Capture Region"}, Spec{"capture_full", "Capture Full Screen"}, Spec{nullptr, nullptr},
                 Spec{"record", "Record Region"}, Spec{"record_full", "Record Full Screen"}, Spec{nullptr, nullptr},
                 Spec{"settings", "Settings…"}, Spec{nullptr, nullptr}, Spec{"quit", "Quit"}}) {
    auto h = s.id ? item(s.id, s.text, true) : sep();
    if (!h) return fail(h.error());
    if (s.id && std::string(s.id) == "settings") settings = *h;
    if (s.id && std::string(s.id) == "quit") quit = *h;
    idle.push_back(*h);
  }
  auto idle_menu = menu(idle);
  if (!idle_menu) return fail(idle_menu.error());

  // 3. The recording menu, sharing "Settings…" and "Quit".
  auto timer = item("timer", format_recording_timer(0), false);
  if (!timer) return fail(timer.error());
  std::vector<TrayPlatform::Handle> rec{*timer};
  for (Spec s : {Spec{nullptr, nullptr}, Spec{"stop_copy", "Stop && Copy to Clipboard"}, Spec{"stop_record", "Stop"},
                 Spec{"cancel_record", "Cancel Recording"}, Spec{nullptr, nullptr}}) {
    auto h = s.id ? item(s.id, s.text, true) : sep();
    if (!h) return fail(h.error());
    rec.push_back(*h);
  }
  // These handles are already in the release list from the idle menu, so they are only added to
  // this menu and not noted a second time.
  rec.push_back(settings);
  auto last_sep = sep();
  if (!last_sep) return fail(last_sep.error());
  rec.push_back(*last_sep);
  rec.push_back(quit);
  auto rec_menu = menu(rec);
  if (!rec_menu) return fail(rec_menu.error());

  // The handles must be stored before the icon is configured, since the configuration reads
  // idle_menu from the tray.
  tray->idle_menu = *idle_menu;
  tray->recording_menu = *rec_menu;
  tray->timer_item = *timer;
  tray->update_item = *update;
  tray->update_separator = *update_sep;

  // 5. The icon (step 4, registering, is the caller's).
  shell::TrayIconConfig config;
  config.id = kMainTrayId;
  config.menu = tray->idle_menu;
  config.tooltip = "Brenvik";
  config.icon = tray->host.default_icon;
  // The handler holds a weak pointer, as a strong one would let the icon's own callback keep the
  // tray alive. A click that arrives after the tray is gone is dropped.
  std::weak_ptr<TrayItems> weak = tray;
  config.on_menu_event = [weak](const std::string& id) {
    if (auto t = weak.lock(); t && t->host.on_menu_event) t->host.on_menu_event(id);
  };
  if (auto r = platform->create_icon(std::move(config)); !r) return fail(r.error());
  return tray;
}

// Takes no lock itself: both callers already hold the tray lock on the UI thread, and the mutex is
// not recursive. The failures are handled one by one, so a desktop that refuses the title still
// gets the icon and the tooltip.
void set_recording_tray_icon(TrayItems& tray, std::uint64_t ms) {
  auto& p = *tray.platform;
  std::string text = format_elapsed(ms);
  ignore_failure("tray: icon", p.set_icon(kMainTrayId, recording_icon()));
  ignore_failure("tray: title", p.set_title(kMainTrayId, text));
  ignore_failure("tray: tooltip", p.set_tooltip(kMainTrayId, "Brenvik – recording " + text));
}

void switch_tray_mode(const std::shared_ptr<TrayItems>& tray, bool recording) {
  if (!tray) return;
  // The locked section runs on the UI thread, where every tray operation runs inline.
  tray->platform->on_ui([&] {
    std::lock_guard lock(tray->lock);
    // Raised before anything else, even when there is no icon, so a timer from an earlier
    // recording is always retired. If a recording started with generation 1, stopping it makes
    // this 2, and the thread holding 1 returns at its next tick without touching the tray.
    std::uint64_t g = ++tray->generation;
    auto& p = *tray->platform;
    if (!p.icon_exists(kMainTrayId)) return;
    if (recording) {
      // The timer text is reset before its menu is attached, so the menu does not open with the
      // last recording's time.
      ignore_failure("tray: timer", p.set_text(tray->timer_item, format_recording_timer(0)));
      ignore_failure("tray: recording menu", p.set_menu(kMainTrayId, tray->recording_menu));
      set_recording_tray_icon(*tray, 0);
      // Counted before the thread starts, so that no running thread is ever missing from the
      // count. The thread gives its count back through Live when it ends.
      ++tray->live_timers;
      try {
        // The thread is detached and copies the shared pointer, which keeps the tray items alive
        // until its loop ends.
        std::thread([tray, g] { tick_recording_timer(tray, g); }).detach();
      } catch (const std::system_error& e) {
        // No thread started, so no Live object will undo the increment.
        --tray->live_timers;
        std::fprintf(stderr, "cannot start the tray timer thread: %s\n", e.what());
        std::abort();
      }
    } else {
      ignore_failure("tray: idle menu", p.set_menu(kMainTrayId, tray->idle_menu));
      if (tray->host.default_icon) ignore_failure("tray: icon", p.set_icon(kMainTrayId, tray->host.default_icon));
      ignore_failure("tray: title", p.set_title(kMainTrayId, ""));
      // Asked afresh because the recording tooltip replaced the idle one, and apply_update_notice
      // leaves the tooltip alone during a recording.
      std::string update = tray->host.update_available ? tray->host.update_available() : std::string();
      ignore_failure("tray: tooltip", p.set_tooltip(kMainTrayId, idle_tooltip(update)));
    }
  });
}

// Body of the detached timer thread. It sleeps outside the lock, then does each update in one
// UI-thread section, and ends when the generation has moved on, the icon is gone, the recording
// has stopped or the loop no longer runs tasks.
void tick_recording_timer(std::shared_ptr<TrayItems> tray, std::uint64_t g) {
  // Lowers the count on every way out of the function. It is destroyed before the parameter
  // `tray`, so its reference stays valid.
  struct Live {
    TrayItems& t;
    ~Live() { --t.live_timers; }
  } live{*tray};
  for (;;) {
    // sleep_until on the steady clock resumes after an interruption for the time left.
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + kTick);
    bool go_on = false;
    bool ran = tray->platform->on_ui([&] {
      std::lock_guard lock(tray->lock);
      // Checked under the same lock that guards the increment, so a late tick cannot paint the
      // recording look over an idle tray.
      if (tray->generation.load() != g) return;
      RecordingStatus status = tray->host.recording_status ? tray->host.recording_status() : RecordingStatus{};
      if (!tray->platform->icon_exists(kMainTrayId) || !status.recording) return;
      // Computed from the start time rather than by adding up ticks, so late ticks cause no drift.
      std::uint64_t t = elapsed_since(tray->host.now_ms(), status.startedMs);
      ignore_failure("tray: timer", tray->platform->set_text(tray->timer_item, format_recording_timer(t)));
      set_recording_tray_icon(*tray, t);
      go_on = true;
    });
    if (!ran || !go_on) return;
  }
}

void apply_update_notice(TrayItems& tray, const std::optional<std::string>& version) {
  auto& p = *tray.platform;
  p.on_ui([&] {
    std::lock_guard lock(tray.lock);
    if (version) {
      // Set even when the item is already visible, so a newer version replaces the text of an
      // older one.
      ignore_failure("tray: update item", p.set_text(tray.update_item, "Update to Brenvik " + *version + "…"));
      // Only the change from hidden to shown inserts the entries; a repeated notice does not add
      // them twice.
      if (!tray.update_shown.exchange(true)) {
        // Both go in at position 0, so the separator must come first: inserting the item then
        // pushes it down, giving item, separator, "Capture Region".
        ignore_failure("tray: update item", p.insert(tray.idle_menu, tray.update_separator, 0));
        ignore_failure("tray: update item", p.insert(tray.idle_menu, tray.update_item, 0));
      }
    } else if (tray.update_shown.exchange(false)) {
      // Only taken out of the menu, not released, so a later notice can insert the same handles
      // again.
      ignore_failure("tray: update item", p.remove(tray.idle_menu, tray.update_item));
      ignore_failure("tray: update item", p.remove(tray.idle_menu, tray.update_separator));
    }
  });
  // During a recording the tooltip shows the elapsed time and is left alone; switch_tray_mode sets
  // the idle text when the recording ends.
  bool recording = tray.host.recording_status && tray.host.recording_status().recording;
  if (!recording) ignore_failure("tray: tooltip", p.set_tooltip(kMainTrayId, idle_tooltip(version.value_or(""))));
}

// ---- the program's tray --------------------------------------------------------------

namespace {

// Without a tray the program is still reached through its hotkey and a second start.
std::string no_tray_notice(const shell::AppHandle& app) {
  std::string how;
  if (is_wayland_session()) {
    how = "bind a desktop shortcut to \"brenvik --capture\" to capture";
  } else if (auto* s = app.try_state<SettingsState>()) {
    std::string key(trim_unicode(snapshot_settings(*s).hotkey));
    // Shows the key as users know it: "CmdOrCtrl+Shift+4" becomes "Ctrl+Shift+4". Only a prefix in
    // exactly this spelling is replaced.
    for (std::string_view alias : {"CommandOrControl", "CmdOrCtrl"}) {
      if (key.starts_with(alias)) key = "Ctrl" + key.substr(alias.size());
    }
    if (!key.empty()) how = "press " + key + " to capture a region";
  }
  return "no tray on this desktop (no StatusNotifierWatcher, no system tray): " + (how.empty() ? "" : how + ", ") +
         "run \"brenvik\" again for the settings";
}

// Forwards each tray operation to the shell with the stored application handle. It adds only the
// notice for a desktop without a tray and the reduction of the UI-thread result to a bool.
class ShellTray final : public TrayPlatform {
 public:
  explicit ShellTray(shell::AppHandle app) : app_(std::move(app)) {}
  Result<Handle> item(const std::string& id, const std::string& text, bool enabled) override {
    return shell::tray_item(app_, id, text, enabled);
  }
  Result<Handle> separator() override { return shell::tray_separator(app_); }
  Result<Handle> menu(const std::vector<Handle>& entries) override { return shell::tray_menu(app_, entries); }
  Result<void> insert(Handle menu, Handle item, std::size_t position) override {
    return shell::tray_menu_insert(app_, menu, item, position);
  }
  Result<void> remove(Handle menu, Handle item) override { return shell::tray_menu_remove(app_, menu, item); }
  Result<void> set_text(Handle item, const std::string& text) override {
    return shell::tray_item_set_text(app_, item, text);
  }
  void release(const std::vector<Handle>& handles) override { shell::tray_release(app_, handles); }
  Result<void> create_icon(shell::TrayIconConfig config) override {
    // Holds its own copy of the handle, so it does not depend on this object's lifetime. The text
    // is built when the callback runs and so names the hotkey set at that time.
    config.on_no_host = [app = app_] { log_tagged("tray", no_tray_notice(app)); };
    return shell::tray_create_icon(app_, std::move(config));
  }
  bool icon_exists(const std::string& id) override { return shell::tray_icon_exists(app_, id); }
  Result<void> set_menu(const std::string& id, Handle menu) override { return shell::tray_set_menu(app_, id, menu); }
  Result<void> set_icon(const std::string& id, const std::optional<shell::Icon>& icon) override {
    return shell::tray_set_icon(app_, id, icon);
  }
  Result<void> set_title(const std::string& id, const std::string& title) override {
    return shell::tray_set_title(app_, id, title);
  }
  Result<void> set_tooltip(const std::string& id, const std::string& tooltip) override {
    return shell::tray_set_tooltip(app_, id, tooltip);
  }
  bool on_ui(const std::function<void()>& f) override { return app_.run_on_ui_and_wait(f).ok(); }

 private:
  shell::AppHandle app_;
};

// The tray subtracts startedMs from this, so both must count from the same epoch. A clock set
// before 1970 gives 0 rather than a wrapped unsigned value.
std::uint64_t wall_clock_ms() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  return ms > 0 ? std::uint64_t(ms) : 0;
}

std::optional<shell::Icon> default_window_icon() {
  auto rgba = default_icon_rgba();
  constexpr int n = kDefaultIconSize;
  // Four bytes per pixel are required; with any other size there is no icon, rather than one whose
  // buffer does not fit its dimensions.
  if (rgba.size() != std::size_t(n) * n * 4) return std::nullopt;
  return shell::Icon{n, n, shell::Bytes(rgba.begin(), rgba.end())};
}

}  // namespace

// Turns the registered raw pointer into shared ownership, so the caller can hand the tray to a
// thread that outlives the call. Null until setup_tray has registered it.
std::shared_ptr<TrayItems> try_get_tray_items(const shell::AppHandle& app) {
  TrayItems* t = app.try_state<TrayItems>();
  return t ? t->shared_from_this() : nullptr;
}

bool find_main_tray_icon(const shell::AppHandle& app) { return shell::tray_icon_exists(app, kMainTrayId); }

// Registration comes last, after the menus and the icon exist, so other code never gets a
// half-built tray through try_get_tray_items.
Result<void> setup_tray(const shell::AppHandle& app) {
  TrayHost host;
  host.recording_status = [app] { return read_recording_status(app); };
  // Reads the settings at each call, so the tooltip follows a version found after start-up.
  // Missing settings count as no update.
  host.update_available = [app] {
    auto* s = app.try_state<SettingsState>();
    return s ? snapshot_settings(*s).updateAvailable : std::string();
  };
  host.on_menu_event = [app](const std::string& id) { on_tray_menu_event(app, id); };
  host.now_ms = wall_clock_ms;
  host.default_icon = default_window_icon();
  auto tray = build_tray(std::make_shared<ShellTray>(app), std::move(host));
  if (!tray) return err(tray.error());
  return app.manage<TrayItems>(*tray);
}

void set_tray_recording_mode(const shell::AppHandle& app, bool recording) {
  switch_tray_mode(try_get_tray_items(app), recording);
}

void show_tray_update_notice(const shell::AppHandle& app, std::optional<std::string> version) {
  if (auto tray = try_get_tray_items(app)) apply_update_notice(*tray, version);
}

// The ids must match those given in build_tray; an unknown id does nothing. The "timer" entry has
// no branch because it is created disabled and only displays the time.
void on_tray_menu_event(const shell::AppHandle& app, const std::string& id) {
  auto says = [&](const char* what) { debug("tray " + id + ": " + what); };
  if (id == "capture") {
    says("spawn_capture_session preselect_full=false record_mode=false");
    spawn_capture_session(app, false, false);
  } else if (id == "capture_full") {
    says("start_fullscreen_capture");
    start_fullscreen_capture(app);
  } else if (id == "record") {
    // A click on "record" while a recording runs stops that recording instead of opening a new
    // selection.
    if (is_recording(app)) {
      says("spawn_finish_recording stop");
      spawn_finish_recording(app, FinishAction::Stop);
    } else {
      says("spawn_capture_session preselect_full=false record_mode=true");
      spawn_capture_session(app, false, true);
    }
  } else if (id == "record_full") {
    says("start_record_fullscreen");
    start_record_fullscreen(app);
  } else if (id == "stop_record") {
    says("spawn_finish_recording stop");
    spawn_finish_recording(app, FinishAction::Stop);
  } else if (id == "stop_copy") {
    says("spawn_finish_recording stop_copy");
    spawn_finish_recording(app, FinishAction::StopAndCopy);
  } else if (id == "cancel_record") {
    says("spawn_finish_recording cancel");
    spawn_finish_recording(app, FinishAction::Cancel);
  } else if (id == "settings") {
    says("show_main_window");
    show_main_window(app);
  } else if (id == "update") {
    says("install_update");
    // The install command starts the download from the configured manifest and
    // reports through "update:status"; it has nothing to answer here.
    install_update(app, shell::Responder::to_sink("install_update", [](shell::Responder::Reply) {}));
  } else if (id == "quit") {
    says("quit");
    run_quit_sequence(app);
  }
}

}  // namespace brenvik
