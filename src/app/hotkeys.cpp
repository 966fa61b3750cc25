/*
 * Turns the three hotkey texts of the settings into live global shortcuts and sends their presses
 * to the capture or record code. Registration starts by dropping all earlier shortcuts, so it can
 * run again with changed settings. Each shortcut gets a closure that passes the event to one of
 * the three handlers, which act on Pressed alone and hand the work to a spawn or start call.
 */
#include "app/hotkeys.h"

#include <string>
#include <vector>

#include "app/accelerator.h"
#include "base/diag.h"
#include "app/hotkeys.h"
#include "app/tray.h"
#include "capture/capture.h"
#include "record/record.h"
#include "update/update.h"
#include "base/ascii.h"
#include "base/unicode_text.h"

namespace brenvik {
namespace {

std::string cannot_register(std::string_view accel, const std::string& why) {
  return "cannot register \"" + std::string(accel) + "\": " + why;
}

}  // namespace

void configure_global_shortcuts(shell::Builder& builder) { builder.plugin(shell::global_shortcuts_plugin()); }

void on_region_hotkey(const shell::AppHandle& app, const shell::Shortcut&, shell::ShortcutState state) {
  if (state != shell::ShortcutState::Pressed) return;
  debug("hotkey region: spawn_capture_session preselect_full=false record_mode=false");
  spawn_capture_session(shell::AppHandle(app), false, false);
}

void on_fullscreen_hotkey(const shell::AppHandle& app, const shell::Shortcut&, shell::ShortcutState state) {
  if (state != shell::ShortcutState::Pressed) return;
  debug("hotkey fullscreen: start_fullscreen_capture");
  start_fullscreen_capture(shell::AppHandle(app));
}

void on_record_hotkey(const shell::AppHandle& app, const shell::Shortcut&, shell::ShortcutState state) {
  if (state != shell::ShortcutState::Pressed) return;
  // The recording state is read at the press, so one key toggles: it stops a running recording,
  // and otherwise opens a session in record mode.
  shell::AppHandle own(app);
  if (is_recording(own)) {
    debug("hotkey record: spawn_finish_recording stop");
    spawn_finish_recording(own, FinishAction::Stop);
  } else {
    debug("hotkey record: spawn_capture_session preselect_full=false record_mode=true");
    spawn_capture_session(own, false, true);
  }
}

Result<void> register_hotkeys(const shell::AppHandle& app, const Settings& settings) {
  if (auto r = shell::unregister_all_shortcuts(app); !r) return r;
  using Handler = void (*)(const shell::AppHandle&, const shell::Shortcut&, shell::ShortcutState);
  struct Entry {
    const std::string& text;
    Handler handler;
  };
  // The order decides who wins a duplicate: with "Ctrl+A" for region and " ctrl+a " for
  // fullscreen, the second matches after trimming and case folding, is skipped, and the key stays
  // with region.
  const Entry entries[] = {{settings.hotkey, on_region_hotkey},
                           {settings.fullscreenHotkey, on_fullscreen_hotkey},
                           {settings.recordHotkey, on_record_hotkey}};
  std::vector<std::string_view> done;
  for (const auto& e : entries) {
    std::string_view accel = trim_unicode(e.text);
    if (accel.empty()) continue;
    bool again = false;
    for (auto d : done) again |= ascii_iequals(d, accel);
    done.push_back(accel);
    if (again) continue;
    auto shortcut = parse_accelerator(accel);
    // A failure ends the loop: hotkeys registered before it stay, later ones are not tried.
    if (!shortcut) return err(cannot_register(accel, shortcut.error()));
    Handler h = e.handler;
    // Captures copies of the handle and the function pointer, since the entries are gone once this
    // returns.
    auto r = shell::register_shortcut(app, *shortcut, [app, h](const shell::Shortcut& s, shell::ShortcutState st) {
      h(app, s, st);
    });
    if (!r) return err(cannot_register(accel, r.error()));
    debug("hotkey registered " + shell::shortcut_text(*shortcut));
  }
  return ok();
}

}  // namespace brenvik
