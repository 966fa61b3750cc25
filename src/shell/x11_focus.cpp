// Focus for override-redirect windows, which no window manager focuses,
// whether there are X11 windows at all, and a window's drawn background. Kept
// apart: Xlib's macros (Always, None, Status) clash with ordinary C++ names.
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string_view>
#endif

namespace brenvik::shell::detail {

#ifdef GDK_WINDOWING_X11
namespace {

// Xwayland says so by its own extension (from 23.1) or, before that, by the
// names of its RandR outputs ("XWAYLAND0", ...). Asked once, on a connection of
// its own: the display stays the same for the life of the process.
bool is_xwayland(Display* dpy) {
  static const bool answer = [dpy] {
    static constexpr std::string_view kName = "XWAYLAND";
    xcb_connection_t* c = xcb_connect(DisplayString(dpy), nullptr);
    if (!c || xcb_connection_has_error(c)) {
      if (c) xcb_disconnect(c);
      return false;
    }
    auto own = [](auto* reply) { return std::unique_ptr<std::remove_pointer_t<decltype(reply)>, void (*)(void*)>(
                                     reply, std::free); };
    bool found = false;
    auto ext = own(xcb_query_extension_reply(c, xcb_query_extension(c, kName.size(), kName.data()), nullptr));
    found = ext && ext->present;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!found && screen) {
      auto res = own(xcb_randr_get_screen_resources_current_reply(
          c, xcb_randr_get_screen_resources_current(c, screen->root), nullptr));
      const int n = res ? xcb_randr_get_screen_resources_current_outputs_length(res.get()) : 0;
      const xcb_randr_output_t* outputs = res ? xcb_randr_get_screen_resources_current_outputs(res.get()) : nullptr;
      for (int i = 0; i < n && !found; ++i) {
        auto info = own(xcb_randr_get_output_info_reply(
            c, xcb_randr_get_output_info(c, outputs[i], res->config_timestamp), nullptr));
        if (!info) continue;
        const std::string_view name(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                                    std::size_t(xcb_randr_get_output_info_name_length(info.get())));
        found = name.substr(0, kName.size()) == kName;
      }
    }
    xcb_disconnect(c);
    return found;
  }();
  return answer;
}

void set_x_focus(GdkWindow* gw) {
  GdkDisplay* d = gdk_window_get_display(gw);
  gdk_x11_display_error_trap_push(d);
  XSetInputFocus(GDK_WINDOW_XDISPLAY(gw), GDK_WINDOW_XID(gw), RevertToParent, CurrentTime);
  gdk_x11_display_error_trap_pop_ignored(d);
}

// Xwayland hands keys only while its compositor gives the keyboard to one of its
// surfaces, and its window manager puts the X input focus back wherever a client
// moves it, unless it moves between windows of the application whose managed
// window the compositor activated. An override-redirect window is neither: a
// small managed window of ours, under the overlays, is shown while one holds
// the keyboard, so that the compositor activates it and the overlay may then
// take the X focus from it.
struct Anchor {
  GtkWidget* window = nullptr;
  GdkWindow* wanted = nullptr;  // (a reference) the overlay that takes the focus once the anchor has it
};

Anchor& anchor() {
  static Anchor a;
  return a;
}

void want(GdkWindow* gw) {
  Anchor& a = anchor();
  if (gw) g_object_ref(gw);
  if (a.wanted) g_object_unref(a.wanted);
  a.wanted = gw;
}

gboolean on_anchor_focus(GtkWidget*, GdkEventFocus*, gpointer) {
  GdkWindow* w = anchor().wanted;
  if (w && !gdk_window_is_destroyed(w) && gdk_window_is_visible(w)) set_x_focus(w);
  return FALSE;
}

void hold_keyboard_for(GdkWindow* gw) {
  Anchor& a = anchor();
  if (!a.window) {
    a.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(a.window);
    gtk_window_set_title(win, "Brenvik");
    gtk_window_set_decorated(win, FALSE);
    gtk_window_set_default_size(win, 1, 1);
    gtk_window_set_resizable(win, FALSE);
    gtk_window_set_skip_taskbar_hint(win, TRUE);
    gtk_window_set_skip_pager_hint(win, TRUE);
    // A dialog floats where the compositor puts it rather than taking a tile.
    gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_DIALOG);
    g_signal_connect(a.window, "focus-in-event", G_CALLBACK(on_anchor_focus), nullptr);
    g_signal_connect(a.window, "delete-event", G_CALLBACK(gtk_true), nullptr);
  }
  if (a.wanted != gw) want(gw);
  // Once the compositor has activated it, the overlay takes the focus from it
  // (on_anchor_focus); while it stays activated, the X focus moves at once.
  if (!gtk_widget_get_visible(a.window)) gtk_widget_show(a.window);
}

}  // namespace
#endif

void take_input_focus(GdkWindow* gw) {
#ifdef GDK_WINDOWING_X11
  if (!gw || !GDK_IS_X11_WINDOW(gw)) return;
  set_x_focus(gw);
  if (is_xwayland(GDK_WINDOW_XDISPLAY(gw))) hold_keyboard_for(gw);
#else
  (void)gw;
#endif
}

void release_input_focus(GdkWindow* gw) {
#ifdef GDK_WINDOWING_X11
  Anchor& a = anchor();
  if (!gw || a.wanted != gw) return;
  want(nullptr);
  // The compositor gives the keyboard back to the window that had it before.
  if (a.window) gtk_widget_hide(a.window);
#else
  (void)gw;
#endif
}

bool x11_display() {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* d = gdk_display_get_default();
  return d && GDK_IS_X11_DISPLAY(d);
#else
  return false;
#endif
}

#ifdef GDK_WINDOWING_X11
namespace {

// The server paints a window's background just before it sends the exposure.
GdkFilterReturn drop_drawn_background(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* ev = static_cast<XEvent*>(xevent);
  auto* gw = static_cast<GdkWindow*>(data);
  if (ev->type == Expose && ev->xexpose.window == GDK_WINDOW_XID(gw)) {
    XSetWindowBackgroundPixmap(GDK_WINDOW_XDISPLAY(gw), GDK_WINDOW_XID(gw), None);
    gdk_window_remove_filter(gw, drop_drawn_background, gw);
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace
#endif

// A window mapped again has nothing on screen until its client answers the
// exposure: under load a frame or more of black, or of whatever a compositor
// starts a new pixmap with. With what the window draws now as its background
// the server shows that at the map itself. It is dropped at the first exposure,
// so later ones are painted as usual.
void show_drawn_at_map(GtkWidget* win) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* gw = gtk_widget_get_window(win);
  if (!gw || !GDK_IS_X11_WINDOW(gw)) return;
  const int width = gdk_window_get_width(gw), height = gdk_window_get_height(gw);
  GdkVisual* visual = gdk_window_get_visual(gw);
  if (width <= 0 || height <= 0 || !visual) return;
  Display* dpy = GDK_WINDOW_XDISPLAY(gw);
  const Window xid = GDK_WINDOW_XID(gw);
  const Pixmap pixmap = XCreatePixmap(dpy, xid, width, height, gdk_visual_get_depth(visual));
  cairo_surface_t* surface = cairo_xlib_surface_create(dpy, pixmap, gdk_x11_visual_get_xvisual(visual), width, height);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(win, cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  XSetWindowBackgroundPixmap(dpy, xid, pixmap);
  XFreePixmap(dpy, pixmap);  // the window holds it
  gdk_window_remove_filter(gw, drop_drawn_background, gw);
  gdk_window_add_filter(gw, drop_drawn_background, gw);
#else
  (void)win;
#endif
}

}  // namespace brenvik::shell::detail
