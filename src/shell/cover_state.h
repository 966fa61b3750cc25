#pragma once
// What a window's cover holds, shared by the cover's files (cover*.cpp). Our own
// headers go before this one: it brings in Xlib.
#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shell/cover.h"
#include "shell/internal.h"
#include "shell/selection_look.h"

// After our own headers: Xlib defines Window, None and more as macros and types.
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif

namespace brenvik::shell::detail {

inline void set_source(cairo_t* cr, const look::Rgba& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

struct Box {
  double x = 0, y = 0, w = 0, h = 0;
  bool empty() const { return w <= 0 || h <= 0; }
};

struct CoverState {
  WindowRec* rec = nullptr;
  std::function<void()> on_drawn;
  std::function<void(const CoverSelection&)> on_selected;
  int width = 0, height = 0;  // of the image
  bool dimmed = false;
  unsigned generation = 0;  // counts the images set
  // What paints while the cover shows: the server pixmap's surface, or an image
  // over `bgrx`. Null: the cover is off.
  cairo_surface_t* surface = nullptr;
  // Frame-sized, client side: the cover's image where no server pixmap can take it
  // (Wayland, a display without shared memory). Freed whenever the cover goes.
  std::vector<std::uint8_t> bgrx;
#ifdef GDK_WINDOWING_X11
  // Frame-sized, in the display server: the window's image, kept from session to
  // session (a fresh one would be faulted in by the server again) and remade only
  // when the image size changes.
  Display* dpy = nullptr;
  Pixmap pixmap = 0;
  int pixmap_width = 0, pixmap_height = 0;
  cairo_surface_t* pixmap_surface = nullptr;
  // `pixmap` holds the screen as grab_cover copied it, not yet shown.
  bool pixmap_grabbed = false;
  // Frame-sized, in the display server: the image dimmed as the cover first
  // paints it, the window's background while the cover shows. Kept and remade
  // with `pixmap`.
  Pixmap dimmed_pixmap = 0;
  cairo_surface_t* dimmed_surface = nullptr;
  // The X window whose background is one of the pixmaps now; 0: none is. While
  // it is, the server paints what the window shows outside a selection, and GTK
  // paints only the selection's changes: its exposes are dropped.
  ::Window background_of = 0;
  GdkWindow* filtered = nullptr;  // holds the expose filter (a reference)
#endif
  // The page's changes reach this state before they are painted (see
  // on_page_invalidated); else only its paints tell them.
  bool page_filtered = false;
  // On X11 the area stays shown between images, painting nothing without one:
  // showing it again would have GTK paint the whole window.
  bool stays_shown = false;
  // lift_cover was called: the page's next frame uncovers it.
  bool lifting = false;
  guint lift_timer = 0;    // the longest wait
  guint settle_timer = 0;  // restarted by each frame of the page while lifting
  std::function<void()> lifted;
  // The page's input since the image came, oldest first, while it is held.
  bool holding = false;
  bool replaying = false;  // held input is being given to the page
  std::vector<GdkEvent*> held;
  // The selection the page's input makes, in window pixels: a left-button drag
  // from `from` to `to`; kept once released at a size the page accepts (it then
  // annotates or saves it), dropped when smaller.
  bool dragging = false;
  bool settled = false;
  // The page's newest pointer event (its own copy) and the newest input time,
  // given or held: what a marker behind them is made of (sync_input).
  GdkEvent* last_pointer = nullptr;
  guint32 newest_time = 0;
  // The newest time the window gave input of its own making (a replay, a
  // marker): what comes after it is given no earlier time (keep_time_order).
  guint32 replay_floor = 0;
  double from_x = 0, from_y = 0, to_x = 0, to_y = 0;
  Box drawn_hole, drawn_label;  // what the last paint showed, to repaint only changes

  void discard_input() {
    holding = false;
    for (GdkEvent* e : held) gdk_event_free(e);
    held.clear();
  }

  void forget_selection() {
    dragging = settled = false;
    drawn_hole = drawn_label = Box{};
  }

  // The window shows nothing of its own again where it is exposed: the page, or
  // the next session's image, paints it.
  void clear_background() {
#ifdef GDK_WINDOWING_X11
    if (!background_of || !dpy) return;
    // The window may be gone already (the cover goes with it).
    GdkDisplay* gd = gdk_x11_lookup_xdisplay(dpy);
    if (gd) gdk_x11_display_error_trap_push(gd);
    XSetWindowBackgroundPixmap(dpy, background_of, None);
    XFlush(dpy);
    if (gd) gdk_x11_display_error_trap_pop_ignored(gd);
    background_of = 0;
#endif
  }

  void drop() {
    clear_background();
    if (surface) cairo_surface_destroy(surface);
    surface = nullptr;
    std::vector<std::uint8_t>().swap(bgrx);
    on_drawn = nullptr;
    on_selected = nullptr;
    forget_selection();
    lifting = false;
    lifted = nullptr;
    if (lift_timer) g_source_remove(lift_timer);
    if (settle_timer) g_source_remove(settle_timer);
    lift_timer = settle_timer = 0;
  }

  void free_pixmap() {
#ifdef GDK_WINDOWING_X11
    clear_background();
    if (pixmap_surface) cairo_surface_destroy(pixmap_surface);
    pixmap_surface = nullptr;
    if (pixmap && dpy) XFreePixmap(dpy, pixmap);
    pixmap = 0;
    if (dimmed_surface) cairo_surface_destroy(dimmed_surface);
    dimmed_surface = nullptr;
    if (dimmed_pixmap && dpy) XFreePixmap(dpy, dimmed_pixmap);
    dimmed_pixmap = 0;
    pixmap_width = pixmap_height = 0;
    pixmap_grabbed = false;
#endif
  }

  ~CoverState() {
    drop();
    discard_input();
    if (last_pointer) gdk_event_free(last_pointer);
  }
};

// cover.cpp
CoverState* state_of(GtkWidget* area);
void run_later(std::function<void()> f);

// cover_image.cpp
#ifdef GDK_WINDOWING_X11
bool grab_to_server(GtkWidget* area, CoverState& st, const Rect& r);
void show_as_background(GtkWidget* area, CoverState& st);
#endif
bool take_image(GtkWidget* area, CoverState& st, const CoverImage& image);

// cover_selection.cpp
PangoLayout* label_layout(cairo_t* cr, const std::string& text);
void paint_selection(cairo_t* cr, CoverState& st, int aw, int ah);
bool track_selection(GtkWidget* area, CoverState& st, const GdkEvent* e);
#ifdef GDK_WINDOWING_X11
GdkFilterReturn on_x_event(GdkXEvent* xev, GdkEvent*, gpointer data);
#endif

// cover_input.cpp
gboolean on_input(GtkWidget*, GdkEvent* e, gpointer data);
bool send_input_marker(CoverState& st);
void release(CoverState* st);

// cover_handover.cpp
void uncover(GtkWidget* area, CoverState* st);
gboolean on_view_draw(GtkWidget*, cairo_t*, gpointer data);
void filter_page_paints(GtkWidget* view, gpointer data);
#if BRENVIK_TEST_HOOKS
guint test_lift_delay_ms();
#endif

}  // namespace brenvik::shell::detail
