// Windows that cover one monitor whole on Wayland, where a client cannot place
// a toplevel: a layer-shell surface on the overlay layer of that output (above
// panels, with the keyboard) where the compositor offers zwlr_layer_shell_v1,
// else full screen on that monitor.
#include <gdk/gdkwayland.h>
#include <gtk-layer-shell.h>
#include <wayland-client.h>

#include <cstring>

#include "shell/core.h"

namespace brenvik::shell::detail {
namespace {

bool on_wayland() {
  GdkDisplay* d = gdk_display_get_default();
  return d && GDK_IS_WAYLAND_DISPLAY(d);
}

// The monitor whose logical rectangle starts at `p`, else the one holding it.
int monitor_at(Point p, Size s) {
  GdkDisplay* d = gdk_display_get_default();
  const int n = d ? gdk_display_get_n_monitors(d) : 0;
  int holding = -1;
  for (int i = 0; i < n; ++i) {
    GdkRectangle r;
    gdk_monitor_get_geometry(gdk_display_get_monitor(d, i), &r);
    if (r.x == p.x && r.y == p.y && r.width == s.width && r.height == s.height) return i;
    if (holding < 0 && p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height) holding = i;
  }
  return holding;
}

// Whether the compositor announces zwlr_layer_shell_v1, asked on a queue of our
// own so that none of GDK's events is dispatched here. The layer library's own
// question warns on every start where there is none (GNOME, weston).
bool compositor_has_layer_shell() {
  static const bool found = [] {
    GdkDisplay* d = gdk_display_get_default();
    wl_display* display = d ? gdk_wayland_display_get_wl_display(d) : nullptr;
    if (!display) return false;
    bool seen = false;
    wl_event_queue* queue = wl_display_create_queue(display);
    auto* wrapped = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapped), queue);
    wl_registry* registry = wl_display_get_registry(wrapped);
    static const wl_registry_listener listener = {
        [](void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
          if (std::strcmp(interface, "zwlr_layer_shell_v1") == 0) *static_cast<bool*>(data) = true;
        },
        [](void*, wl_registry*, uint32_t) {}};
    wl_registry_add_listener(registry, &listener, &seen);
    wl_display_roundtrip_queue(display, queue);
    wl_registry_destroy(registry);
    wl_proxy_wrapper_destroy(wrapped);
    wl_event_queue_destroy(queue);
    return seen;
  }();
  return found;
}

bool layer_shell_offered() {
#if BRENVIK_TEST_HOOKS
  // Stands in for a compositor without layer-shell, which this machine lacks.
  if (g_getenv("BRENVIK_TEST_NO_LAYER_SHELL")) return false;
#endif
  return compositor_has_layer_shell() && gtk_layer_is_supported();
}

}  // namespace

MonitorCover monitor_cover_kind(const WindowConfig& c) {
  if (!c.cover_monitor || !on_wayland()) return MonitorCover::None;
  return layer_shell_offered() ? MonitorCover::Layer : MonitorCover::Fullscreen;
}

void init_monitor_cover(WindowRec* w) {
  if (w->monitor_cover != MonitorCover::Layer) return;
  GtkWindow* win = w->window;
  gtk_layer_init_for_window(win);
  gtk_layer_set_namespace(win, "brenvik-overlay");
  gtk_layer_set_layer(win, GTK_LAYER_SHELL_LAYER_OVERLAY);
  for (auto edge : {GTK_LAYER_SHELL_EDGE_LEFT, GTK_LAYER_SHELL_EDGE_RIGHT, GTK_LAYER_SHELL_EDGE_TOP,
                    GTK_LAYER_SHELL_EDGE_BOTTOM})
    gtk_layer_set_anchor(win, edge, TRUE);
  // Over the panels' reserved strips too: the whole output.
  gtk_layer_set_exclusive_zone(win, -1);
  gtk_layer_set_keyboard_mode(win, GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE);
}

void aim_monitor_cover(WindowRec* w) {
  if (w->monitor_cover == MonitorCover::None) return;
  const Point p = w->config.position.value_or(Point{0, 0});
  const int index = monitor_at(p, w->config.size);
  if (index < 0) return;
  GdkDisplay* d = gdk_display_get_default();
  if (w->monitor_cover == MonitorCover::Layer) {
    GdkMonitor* m = gdk_display_get_monitor(d, index);
    if (gtk_layer_get_monitor(w->window) != m) gtk_layer_set_monitor(w->window, m);
  } else {
    gtk_window_fullscreen_on_monitor(w->window, gdk_display_get_default_screen(d), index);
  }
}

}  // namespace brenvik::shell::detail
