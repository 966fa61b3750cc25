#pragma once
// Internal helpers shared by the shell's translation units.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "base/result.h"
#include "shell/bridge.h"
#include "shell/types.h"

namespace brenvik::shell::detail {

class Core;
struct WindowRec;

[[noreturn]] void restart_now(Core& core);
// Starts this program again with `argv`, in this environment with the variables of
// `env_changes` ("NAME=value") set; this process's own environment is left alone.
void spawn_self(const std::vector<std::string>& argv, const std::vector<std::string>& env_changes = {});
std::string executable_path();

// Where hidden override-redirect windows wait: far outside any screen, inside
// X11's 16-bit coordinate range once GDK has multiplied it by the window's
// scale (-30000 doubled would wrap round to +5536, on screen).
inline constexpr int kOffscreenDevice = -30000;
Point offscreen_point(GtkWidget* window);
Point centred_point(const Size& size);  // centred on the primary monitor
bool is_app_url(const std::string& uri);

std::vector<MonitorGeometry> list_monitors();
void take_input_focus(GdkWindow* window);  // X11 only; elsewhere nothing  // UI thread
// The window that took the input focus is parked: what held the keyboard for it
// on Xwayland goes. UI thread.
void release_input_focus(GdkWindow* window);
// The windows are X11 windows: GDK's X11 backend (on Xwayland too). UI thread.
bool x11_display();
// The window, about to be mapped again, shows what it draws now from the map
// on, before its client has answered the exposure. X11 only. UI thread.
void show_drawn_at_map(GtkWidget* win);
GdkPixbuf* pixbuf_from_icon(const Icon& icon);   // new reference, or null
// The picture layer (w->cover) the window's view goes under: answers the
// container to add to the window in the view's place. UI thread.
GtkWidget* build_cover(WindowRec* w);
// A window's new view under its cover, and the cover's ties to the view going.
void attach_cover_view(WindowRec* w, GtkWidget* view);
void release_cover_view(WindowRec* w);
// A new view for the window, in its frame (window.cpp); the page's load
// signals watched (page_life.cpp). UI thread.
void put_view(Core& core, WindowRec* w);
void watch_page_load(WindowRec* w);
// Without a compositor, a transparent window cut to its solid part (window.cpp).
// UI thread.
void apply_solid_shape(WindowRec* w);

// Follows the desktop's light/dark preference (portal, else GTK's own setting).
void apply_color_scheme();
// The shared web context: the app scheme, its security flags, the extension.
Result<void> init_web_context(Core& core);
// Runs the built-in page operation `op` (shell/operations.h) for the window
// `label`, or refuses it when the capability does not allow it there.
void run_page_operation(Core& core, const std::string& label, const std::string& op, const Json& args,
                        Responder r);

// Turns the engine's fatal launcher error into a restart of the program (after the
// engine-failure hook), at most a few times a minute. Once, on the UI thread.
void guard_engine_failures(Core& core);

// The page-side bridge for the window `label`, injected at document start.
std::string page_bridge_script(const std::string& label);

// Name of the user message that carries a raw answer to the web-process extension.
inline constexpr const char* kRawMessage = "brenvik.raw";
// The band sizes a page may take a large answer in.
inline constexpr std::uint64_t kMinBand = 4096;
inline constexpr std::uint64_t kMaxBand = 256u << 20;
// Name of the user message that carries an event (name and JSON text) to it.
inline constexpr const char* kEmitMessage = "brenvik.emit";
inline constexpr const char* kBridgePrefix = "/__bridge/";
inline constexpr const char* kShellPrefix = "/__shell/";

}  // namespace brenvik::shell::detail
