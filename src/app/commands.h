#pragma once
// Bodies of the settings, window and shell commands, and the helpers that bring
// the settings and welcome windows to the front.
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/app.h"
#include "shell/bridge.h"

namespace brenvik {

inline constexpr const char* kWelcomeLabel = "welcome";
inline constexpr const char* kMainLabel = "main";

// Unminimises, shows and focuses `main` when it exists; each failure ignored. Any thread.
void show_main_window(const shell::AppHandle& app);
// Shows and focuses `welcome` when it exists (not unminimised); failures ignored.
void show_welcome_window(const shell::AppHandle& app);
// Creates the hidden welcome window, or shows it when it exists already. A failure
// is written as "[welcome] cannot create welcome window: {}".
void create_welcome_window(const shell::AppHandle& app);

// The settings change behind dismissing or closing the welcome: sets `welcomeShown`
// and saves, or saves nothing when it is set already.
Result<void> record_welcome_shown(const shell::AppHandle& app);

// "linux", screenPermission, wayland (XDG_SESSION_TYPE read now), installIssue.
nlohmann::ordered_json platform_info();
// enabled (BRENVIK_DEBUG set now, any value), dumpDir, autoSelect, autoAction.
nlohmann::ordered_json debug_options();

namespace commands {

void quit(const shell::AppHandle& app, shell::Responder r);
void get_settings(const shell::AppHandle& app, shell::Responder r);
void update_settings(const shell::AppHandle& app, const nlohmann::json& patch, shell::Responder r);
void debug_log(const shell::AppHandle& app, const std::string& message, shell::Responder r);
void platform_info(const shell::AppHandle& app, shell::Responder r);
void debug_options(const shell::AppHandle& app, shell::Responder r);
void show_settings(const shell::AppHandle& app, shell::Responder r);
void welcome_ready(const shell::AppHandle& app, shell::Responder r);
void dismiss_welcome(const shell::AppHandle& app, shell::Responder r);
void request_screen_permission(const shell::AppHandle& app, shell::Responder r);
void open_screen_permission_settings(const shell::AppHandle& app, shell::Responder r);
// Shows the `update` popover, not focused, when it exists; answers null.
void update_ready(const shell::AppHandle& app, shell::Responder r);

}  // namespace commands
}  // namespace brenvik
