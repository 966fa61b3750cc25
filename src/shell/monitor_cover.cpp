// Windows that cover one monitor whole on Wayland, where a client cannot place
// a toplevel: a layer-shell surface on the overlay layer of that output (above
// panels, with the keyboard) where the compositor offers zwlr_layer_shell_v1,
// else full screen on that monitor.
#include <gdk/gdkwayland.h>
#include <gtk-layer-shell.h>
#include <wayland-client.h>

#include <cstring>
#include <vector>

#include "shell/core.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace brenvik::shell::detail {
namespace {

bool on_wayland() {
  GdkDisplay* d = gdk_display_get_default();
  return d && GDK_IS_WAYLAND_DISPLAY(d);
}

// The monitor whose rectangle is `p`, `s`, else the first holding `p`; -1: none.
// `ambiguous`: no rectangle is it, or several are.
int pick(const std::vector<GdkRectangle>& rects, Point p, Size s, bool& ambiguous) {
  int exact = -1, holding = -1, exacts = 0;
  for (int i = 0; i < static_cast<int>(rects.size()); ++i) {
    const GdkRectangle& r = rects[i];
    if (r.x == p.x && r.y == p.y && r.width == s.width && r.height == s.height && exacts++ == 0) exact = i;
    if (holding < 0 && p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height) holding = i;
  }
  ambiguous = exacts != 1;
  return exact >= 0 ? exact : holding;
}

// The compositor's logical rectangle of each of GDK's monitors, in GDK's order,
// through xdg-output on a queue of our own (two round trips); empty where it has
// none.
std::vector<GdkRectangle> compositor_rects(GdkDisplay* d) {
  std::vector<GdkRectangle> rects;
  wl_display* display = on_wayland() ? gdk_wayland_display_get_wl_display(d) : nullptr;
  if (!display) return rects;
  struct Found {
    wl_registry* registry = nullptr;
    zxdg_output_manager_v1* manager = nullptr;
  } found;
  wl_event_queue* queue = wl_display_create_queue(display);
  auto* wrapped = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapped), queue);
  found.registry = wl_display_get_registry(wrapped);
  static const wl_registry_listener registry_listener = {
      [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
        auto* f = static_cast<Found*>(data);
        if (f->manager || std::strcmp(interface, zxdg_output_manager_v1_interface.name) != 0) return;
        f->manager = static_cast<zxdg_output_manager_v1*>(
            wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, 1));
      },
      [](void*, wl_registry*, uint32_t) {}};
  wl_registry_add_listener(found.registry, &registry_listener, &found);
  wl_display_roundtrip_queue(display, queue);
  if (found.manager) {
    const int n = gdk_display_get_n_monitors(d);
    rects.assign(n, GdkRectangle{0, 0, 0, 0});
    std::vector<zxdg_output_v1*> outputs(n, nullptr);
    static const zxdg_output_v1_listener output_listener = {
        [](void* data, zxdg_output_v1*, int32_t x, int32_t y) {
          auto* r = static_cast<GdkRectangle*>(data);
          r->x = x;
          r->y = y;
        },
        [](void* data, zxdg_output_v1*, int32_t width, int32_t height) {
          auto* r = static_cast<GdkRectangle*>(data);
          r->width = width;
          r->height = height;
        },
        [](void*, zxdg_output_v1*) {}, [](void*, zxdg_output_v1*, const char*) {},
        [](void*, zxdg_output_v1*, const char*) {}};
    for (int i = 0; i < n; ++i) {
      wl_output* output = gdk_wayland_monitor_get_wl_output(gdk_display_get_monitor(d, i));
      if (!output) continue;
      outputs[i] = zxdg_output_manager_v1_get_xdg_output(found.manager, output);
      zxdg_output_v1_add_listener(outputs[i], &output_listener, &rects[i]);
    }
    wl_display_roundtrip_queue(display, queue);
    for (zxdg_output_v1* o : outputs) {
      if (o) zxdg_output_v1_destroy(o);
    }
    zxdg_output_manager_v1_destroy(found.manager);
  }
  wl_registry_destroy(found.registry);
  wl_proxy_wrapper_destroy(wrapped);
  wl_event_queue_destroy(queue);
  return rects;
}

// The monitor whose logical rectangle is `p`, `s`, else the one holding `p`.
// GDK 3 takes an output's position from wl_output as well as from xdg-output,
// whichever told it last, and wlroots compositors always send 0, 0 in wl_output:
// an output described again after GDK learnt it (its mode or scale set, as with
// a monitor just plugged in) stands at the origin in GDK. Where GDK's rectangles
// do not name one monitor, the compositor's own decide.
int monitor_at(Point p, Size s) {
  GdkDisplay* d = gdk_display_get_default();
  const int n = d ? gdk_display_get_n_monitors(d) : 0;
  std::vector<GdkRectangle> rects(n);
  for (int i = 0; i < n; ++i) gdk_monitor_get_geometry(gdk_display_get_monitor(d, i), &rects[i]);
  bool ambiguous = false;
  const int by_gdk = pick(rects, p, s, ambiguous);
  if (!ambiguous) return by_gdk;
  const std::vector<GdkRectangle> told = compositor_rects(d);
  if (static_cast<int>(told.size()) != n) return by_gdk;
  const int by_compositor = pick(told, p, s, ambiguous);
  return by_compositor >= 0 ? by_compositor : by_gdk;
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
