// The shell's own commands: settings, the settings and welcome windows, quitting,
// the page's debug lines and the platform facts the pages ask for.
#include "app/commands.h"

#include <cstdlib>
#include <string_view>

#include "base/diag.h"
#include "base/ignore_failure.h"
#include "app/hotkeys.h"
#include "app/tray.h"
#include "capture/capture.h"
#include "record/record.h"
#include "update/update.h"
#include "app/run.h"
#include "base/platform.h"
#include "base/settings.h"

namespace brenvik {
namespace {

// Null until the settings state is registered with the app; the callers turn that into an error
// answer.
SettingsState* settings_state(const shell::AppHandle& app) { return app.try_state<SettingsState>(); }

// Records keep their declared key order on the way to the page.
void answer_record(const shell::Responder& r, const nlohmann::ordered_json& j) {
  r.json_text(j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace

// Each step runs even if the one before it failed, so a refused unminimise does not keep the
// window from being shown.
void show_main_window(const shell::AppHandle& app) {
  auto w = app.get_window(kMainLabel);
  if (!w) return;
  ignore_failure("show main", w->unminimize());
  ignore_failure("show main", w->show());
  ignore_failure("show main", w->set_focus());
}

void show_welcome_window(const shell::AppHandle& app) {
  auto w = app.get_window(kWelcomeLabel);
  if (!w) return;
  ignore_failure("show welcome", w->show());
  ignore_failure("show welcome", w->set_focus());
}

// At most one welcome window exists: a second call brings the present one forward.
void create_welcome_window(const shell::AppHandle& app) {
  if (app.get_window(kWelcomeLabel)) {
    show_welcome_window(app);
    return;
  }
  shell::WindowConfig c;
  c.label = kWelcomeLabel;
  c.url = "index.html";
  c.title = "Welcome to Brenvik";
  c.size = {440, 430};
  // Created hidden; the welcome_ready command shows it. It cannot be closed by its frame, so
  // dismiss_welcome is the way here that closes it.
  c.visible = false;
  c.resizable = false;
  c.minimizable = false;
  c.maximizable = false;
  c.closable = false;
  auto r = app.create_window(c);
  if (!r) log_tagged("welcome", "cannot create welcome window: " + r.error());
}

Result<void> record_welcome_shown(const shell::AppHandle& app) {
  auto* state = settings_state(app);
  if (!state) return err("the settings are not loaded yet");
  // Returning false from the change function tells change_settings that nothing changed, so a
  // repeated dismissal still succeeds without a save.
  auto saved = change_settings(*state, [](Settings& s) {
    if (s.welcomeShown) return false;
    s.welcomeShown = true;
    return true;
  });
  if (!saved) return err(saved.error());
  return ok();
}

// The null and constant values are kept as keys so that the pages find the same fields each time.
nlohmann::ordered_json platform_info() {
  nlohmann::ordered_json j;
  j["os"] = "linux";
  j["screenPermission"] = true;
  j["wayland"] = session_type_is_wayland();
  j["installIssue"] = nullptr;
  return j;
}

nlohmann::ordered_json debug_options() {
  nlohmann::ordered_json j;
  // Tests only that the variable exists: an empty BRENVIK_DEBUG also enables it.
  j["enabled"] = std::getenv("BRENVIK_DEBUG") != nullptr;
  j["dumpDir"] = nullptr;
  j["autoSelect"] = nullptr;
  j["autoAction"] = nullptr;
  return j;
}

namespace commands {

// The quit sequence runs first and the page is answered after it.
void quit(const shell::AppHandle& app, shell::Responder r) {
  run_quit_sequence(app);
  r.json(nullptr);
}

void get_settings(const shell::AppHandle& app, shell::Responder r) {
  auto* state = settings_state(app);
  if (!state) return r.error("the settings are not loaded yet");
  // The qualifier is needed: inside `commands` the plain name would find the command body of the
  // same name.
  answer_record(r, brenvik::get_settings(*state));
}

void update_settings(const shell::AppHandle& app, const nlohmann::json& patch, shell::Responder r) {
  auto* state = settings_state(app);
  if (!state) return r.error("the settings are not loaded yet");
  SettingsHooks hooks;
  // The hook holds its own copy of the handle, so it does not depend on the lifetime of the
  // reference passed in. It lets update_settings register the hotkeys for the settings it is
  // given.
  hooks.register_hotkeys = [app](const Settings& s) { return register_hotkeys(app, s); };
  auto next = brenvik::update_settings(*state, patch, hooks);
  if (!next) return r.error(next.error());
  // The page gets the full settings that resulted, not just the patch it sent.
  answer_record(r, settings_to_json(*next));
}

// Answers null whether or not the message was written, so a page needs no check of its own before
// logging.
void debug_log(const shell::AppHandle&, const std::string& message, shell::Responder r) {
  // Read at every call: a page may log before and after the variable matters.
  if (std::getenv("BRENVIK_DEBUG") != nullptr) log_tagged("brenvik", "[ui] " + message);
  r.json(nullptr);
}

void platform_info(const shell::AppHandle&, shell::Responder r) { answer_record(r, brenvik::platform_info()); }

void debug_options(const shell::AppHandle&, shell::Responder r) { answer_record(r, brenvik::debug_options()); }

// Answers null even if the main window does not exist or could not be shown.
void show_settings(const shell::AppHandle& app, shell::Responder r) {
  show_main_window(app);
  r.json(nullptr);
}

// Sent by the page once it can be seen; until then the window from create_welcome_window stays
// hidden.
void welcome_ready(const shell::AppHandle& app, shell::Responder r) {
  show_welcome_window(app);
  r.json(nullptr);
}

void dismiss_welcome(const shell::AppHandle& app, shell::Responder r) {
  // Saved before anything closes: if saving fails, the page gets the error and the window stays
  // open.
  if (auto saved = record_welcome_shown(app); !saved) return r.error(saved.error());
  // Answer before the close: the asking page may be the welcome window itself.
  r.json(nullptr);
  if (auto w = app.get_window(kWelcomeLabel)) ignore_failure("close welcome", w->close());
}

// There is no permission to ask for here, so this answers at once and agrees with
// `screenPermission` in platform_info().
void request_screen_permission(const shell::AppHandle&, shell::Responder r) { r.json(true); }

void open_screen_permission_settings(const shell::AppHandle&, shell::Responder r) { r.json(nullptr); }

// A load that no longer has a show behind it is still answered with null, so the page's call does
// not hang.
void update_ready(const shell::AppHandle& app, shell::Responder r) {
  // Every load of the popover's page asks; only a load for a show still asked shows it.
  if (!update_popover_asked(app)) return r.json(nullptr);
  if (auto w = app.get_window("update")) ignore_failure("show update", w->show());
  r.json(nullptr);
}

}  // namespace commands
}  // namespace brenvik
