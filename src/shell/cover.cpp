// The picture layer over a page: a drawing area above the webview in an overlay
// container. Input passes through it to the page, or is held for the page until
// it takes it. While it shows, the page is left out of the window's paint (it is
// hidden anyway), so the window's first frame costs one image blit; a drag of the
// page's input is drawn here as the page draws it, so it shows from the first
// motion on, whatever the page is still doing.
//
// On X11 the image lives in the display server: a pixmap per window, copied from
// the root window there (grab_cover) or filled through two small shared-memory
// strips, and every paint is a copy and a fill inside the server. Painting a
// client-side image of a 5K monitor instead made the server map and fault a
// fresh 56 MiB block on every paint. The image as the cover first shows it is
// also the window's X background, so the server shows it the moment the window
// comes on screen: GTK's own first paint of the whole window goes through a
// window-sized buffer that the server allocates afresh each time (at 5K above
// its allocator's reuse limit, about 0.5 s).
#include "shell/cover.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "shell/core.h"
#include "shell/internal.h"
#include "shell/selection_look.h"
#include "shell/window.h"

// After our own headers: Xlib defines Window, None and more as macros and types.
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#endif

namespace brenvik::shell {

void rgba_to_bgrx(const std::uint8_t* rgba, std::uint8_t* bgrx, std::size_t count) {
  // Word at a time: R and B change places, G stays, X is left opaque.
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t v;
    std::memcpy(&v, rgba + i * 4, 4);
    const std::uint32_t r = v & 0xFFu, b = (v >> 16) & 0xFFu;
    v = (v & 0x0000FF00u) | (r << 16) | b | 0xFF000000u;
    std::memcpy(bgrx + i * 4, &v, 4);
  }
}

namespace detail {
namespace {

constexpr const char* kStateKey = "brenvik-cover";
constexpr const char* kAreaKey = "brenvik-cover-area";  // on the page's GdkWindow

// The overlay page's look (selection_look.h): the dim over the image outside the
// selection, a 1-pixel outline just inside a dragged rectangle, the size label
// above it.
using look::kLabelHeight;
using look::kLabelPadding;
constexpr double kMinSelection = 3;

void set_source(cairo_t* cr, const look::Rgba& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

struct Box {
  double x = 0, y = 0, w = 0, h = 0;
  bool empty() const { return w <= 0 || h <= 0; }
};

#ifdef GDK_WINDOWING_X11
// Two strips of shared memory through which images go into the server, one
// filled while the server reads the other. Made once per process.
constexpr std::size_t kStripBytes = 2u << 20;

struct Strips {
  bool tried = false;
  bool ok = false;
  XShmSegmentInfo seg[2]{};
};

Strips& strips_for(GdkDisplay* gd) {
  static Strips s;
  if (s.tried) return s;
  s.tried = true;
  Display* dpy = GDK_DISPLAY_XDISPLAY(gd);
  if (!XShmQueryExtension(dpy)) return s;
  int made = 0;
  for (auto& seg : s.seg) {
    seg.shmid = shmget(IPC_PRIVATE, kStripBytes, IPC_CREAT | 0600);
    if (seg.shmid < 0) break;
    void* addr = shmat(seg.shmid, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
      shmctl(seg.shmid, IPC_RMID, nullptr);
      break;
    }
    seg.shmaddr = static_cast<char*>(addr);
    seg.readOnly = False;
    gdk_x11_display_error_trap_push(gd);
    XShmAttach(dpy, &seg);
    const bool attached = gdk_x11_display_error_trap_pop(gd) == 0;  // synced
    shmctl(seg.shmid, IPC_RMID, nullptr);  // goes once both sides detach
    if (!attached) {
      shmdt(addr);
      break;
    }
    ++made;
  }
  s.ok = made == 2;
  // One strip alone is of no use: it leaves the server and this process.
  for (int i = 0; !s.ok && i < made; ++i) {
    XShmDetach(dpy, &s.seg[i]);
    shmdt(s.seg[i].shmaddr);
    s.seg[i] = XShmSegmentInfo{};
  }
  if (!s.ok) XSync(dpy, False);
  return s;
}
#endif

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

CoverState* state_of(GtkWidget* area) {
  return static_cast<CoverState*>(g_object_get_data(G_OBJECT(area), kStateKey));
}

void run_later(std::function<void()> f) {
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(f)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// ---------------------------------------------------------------- the image

#ifdef GDK_WINDOWING_X11
// The window's server pixmap, made `w` x `h` when it is not; false when this
// display cannot take the image there (then the client-side image paints).
bool ensure_pixmap(GtkWidget* area, CoverState& st, int w, int h) {
  GdkDisplay* gd = gtk_widget_get_display(area);
  if (!GDK_IS_X11_DISPLAY(gd)) return false;
  GtkWidget* top = gtk_widget_get_toplevel(area);
  GdkVisual* gv = gtk_widget_get_visual(top);
  if (!gv) return false;
  Visual* xv = GDK_VISUAL_XVISUAL(gv);
  const int depth = gdk_visual_get_depth(gv);
  Display* dpy = GDK_DISPLAY_XDISPLAY(gd);
  if (depth != 24 || xv->red_mask != 0xFF0000 || xv->green_mask != 0xFF00 || xv->blue_mask != 0xFF ||
      ImageByteOrder(dpy) != LSBFirst) {
    return false;
  }
  if (st.pixmap && st.pixmap_width == w && st.pixmap_height == h) return true;
  st.free_pixmap();
  gdk_x11_display_error_trap_push(gd);
  Pixmap p = XCreatePixmap(dpy, GDK_WINDOW_XID(gdk_screen_get_root_window(gtk_widget_get_screen(area))),
                           static_cast<unsigned>(w), static_cast<unsigned>(h), static_cast<unsigned>(depth));
  if (gdk_x11_display_error_trap_pop(gd) != 0) return false;  // e.g. BadAlloc
  st.dpy = dpy;
  st.pixmap = p;
  st.pixmap_width = w;
  st.pixmap_height = h;
  st.pixmap_surface = cairo_xlib_surface_create(dpy, p, xv, w, h);
  return true;
}

// Copies the root window's pixels in `r` (its own windows included) into the
// window's server pixmap, all inside the server: no client memory is touched.
bool grab_to_server(GtkWidget* area, CoverState& st, const Rect& r) {
  if (r.width <= 0 || r.height <= 0 || !ensure_pixmap(area, st, r.width, r.height)) return false;
  GdkScreen* screen = gtk_widget_get_screen(area);
  GdkDisplay* gd = gtk_widget_get_display(area);
  Display* dpy = st.dpy;
  const ::Window root = GDK_WINDOW_XID(gdk_screen_get_root_window(screen));
  if (DefaultDepth(dpy, gdk_x11_screen_get_screen_number(screen)) != 24) return false;
  XGCValues v{};
  v.subwindow_mode = IncludeInferiors;
  v.graphics_exposures = False;
  gdk_x11_display_error_trap_push(gd);
  GC gc = XCreateGC(dpy, st.pixmap, GCSubwindowMode | GCGraphicsExposures, &v);
  XCopyArea(dpy, root, st.pixmap, gc, r.x, r.y, static_cast<unsigned>(r.width), static_cast<unsigned>(r.height), 0,
            0);
  XFreeGC(dpy, gc);
  // Synced: the copy is done before anyone reads the pixmap, through any connection.
  st.pixmap_grabbed = gdk_x11_display_error_trap_pop(gd) == 0;
  return st.pixmap_grabbed;
}

// Puts the image into the window's server pixmap, strip by strip, converting on
// the way; false when this display cannot take it (then the client-side image
// paints).
bool upload_to_server(GtkWidget* area, CoverState& st, const std::uint8_t* rgba, int w, int h) {
  GdkDisplay* gd = gtk_widget_get_display(area);
  if (!GDK_IS_X11_DISPLAY(gd)) return false;
  Strips& strips = strips_for(gd);
  if (!strips.ok) return false;
  const std::size_t row_bytes = std::size_t(w) * 4;
  if (row_bytes > kStripBytes || !ensure_pixmap(area, st, w, h)) return false;
  st.pixmap_grabbed = false;
  Display* dpy = st.dpy;
  Visual* xv = GDK_VISUAL_XVISUAL(gtk_widget_get_visual(gtk_widget_get_toplevel(area)));
  const int depth = 24;

  const int rows = static_cast<int>(kStripBytes / row_bytes);
  GC gc = XCreateGC(dpy, st.pixmap, 0, nullptr);
  gdk_x11_display_error_trap_push(gd);
  bool ok = true;
  for (int y = 0, k = 0; y < h && ok; y += rows, ++k) {
    const int n = std::min(rows, h - y);
    XShmSegmentInfo& seg = strips.seg[k % 2];
    // This strip's memory was read by the put before last, which the sync
    // before the last put has seen through.
    rgba_to_bgrx(rgba + std::size_t(y) * row_bytes, reinterpret_cast<std::uint8_t*>(seg.shmaddr),
                 std::size_t(n) * w);
    if (k > 0) XSync(dpy, False);  // the strip before is in: its memory is free again
    XImage* img = XShmCreateImage(dpy, xv, depth, ZPixmap, seg.shmaddr, &seg, w, n);
    if (!img || img->bytes_per_line != static_cast<int>(row_bytes)) {
      ok = false;
    } else {
      XShmPutImage(dpy, st.pixmap, gc, img, 0, 0, 0, y, w, n, False);
      XFlush(dpy);
    }
    if (img) {
      img->data = nullptr;  // the strip is ours, not the image's
      XDestroyImage(img);
    }
  }
  ok = gdk_x11_display_error_trap_pop(gd) == 0 && ok;  // synced: every strip is in
  XFreeGC(dpy, gc);
  if (!ok) {
    st.free_pixmap();
    return false;
  }
  st.surface = cairo_surface_reference(st.pixmap_surface);
  return true;
}

GdkFilterReturn on_x_event(GdkXEvent* xev, GdkEvent*, gpointer data);

// Makes the image, as the cover's first paint shows it, the background of the
// window's X window, so that the server fills the window from it when the window
// comes on screen, before GTK has painted. Only where one image pixel is one
// window pixel; elsewhere GTK's paint alone shows it.
void show_as_background(GtkWidget* area, CoverState& st) {
  if (!st.pixmap || st.surface != st.pixmap_surface) return;
  GdkWindow* gw = gtk_widget_get_window(gtk_widget_get_toplevel(area));
  if (!gw || !GDK_IS_X11_WINDOW(gw)) return;
  const int scale = gdk_window_get_scale_factor(gw);
  if (gdk_window_get_width(gw) * scale != st.width || gdk_window_get_height(gw) * scale != st.height) return;
  Pixmap shown = st.pixmap;
  if (st.dimmed) {
    if (!st.dimmed_pixmap) {
      GdkDisplay* gd = gtk_widget_get_display(area);
      gdk_x11_display_error_trap_push(gd);
      Pixmap p = XCreatePixmap(st.dpy, GDK_WINDOW_XID(gdk_screen_get_root_window(gtk_widget_get_screen(area))),
                               static_cast<unsigned>(st.width), static_cast<unsigned>(st.height),
                               static_cast<unsigned>(gdk_visual_get_depth(gtk_widget_get_visual(area))));
      if (gdk_x11_display_error_trap_pop(gd) != 0) return;
      st.dimmed_pixmap = p;
      st.dimmed_surface = cairo_xlib_surface_create(st.dpy, p, GDK_VISUAL_XVISUAL(gtk_widget_get_visual(area)),
                                                    st.width, st.height);
    }
    // The same operations as the cover's paint with nothing selected, so the
    // paint that follows changes no pixel.
    cairo_t* cr = cairo_create(st.dimmed_surface);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, st.pixmap_surface, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    set_source(cr, look::kDim);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(st.dimmed_surface);
    shown = st.dimmed_pixmap;
  }
  const ::Window xw = GDK_WINDOW_XID(gw);
  // The window is parked off screen now: nothing repaints until it moves on.
  XSetWindowBackgroundPixmap(st.dpy, xw, shown);
  // A compositor keeps what the window held (its own background colour once a
  // page went at rest, or an older image) and shows that as it moves on, with
  // no expose: the window is filled from the image now.
  if (gdk_screen_is_composited(gtk_widget_get_screen(area))) XClearWindow(st.dpy, xw);
  XFlush(st.dpy);
  st.background_of = xw;
  if (!st.filtered) {
    gdk_window_add_filter(gw, on_x_event, area);
    st.filtered = GDK_WINDOW(g_object_ref(gw));
  }
}
#endif

bool take_image(GtkWidget* area, CoverState& st, const CoverImage& image) {
  st.width = image.width;
  st.height = image.height;
#ifdef GDK_WINDOWING_X11
  if (image.grabbed) {
    // Shown once: a later session grabs afresh.
    if (!st.pixmap_grabbed || st.pixmap_width != image.width || st.pixmap_height != image.height) return false;
    st.pixmap_grabbed = false;
    st.surface = cairo_surface_reference(st.pixmap_surface);
    return true;
  }
  if (upload_to_server(area, st, image.rgba, image.width, image.height)) return true;
#endif
  if (!image.rgba) return false;
  const std::size_t count = std::size_t(image.width) * image.height;
  st.bgrx.resize(count * 4);
  rgba_to_bgrx(image.rgba, st.bgrx.data(), count);
  st.surface = cairo_image_surface_create_for_data(st.bgrx.data(), CAIRO_FORMAT_RGB24, image.width, image.height,
                                                   image.width * 4);
  return cairo_surface_status(st.surface) == CAIRO_STATUS_SUCCESS;
}

// ---------------------------------------------------------------- the selection

Box selection_of(const CoverState& st) {
  if (!st.dimmed || (!st.dragging && !st.settled)) return {};
  Box b{std::min(st.from_x, st.to_x), std::min(st.from_y, st.to_y), std::abs(st.to_x - st.from_x),
        std::abs(st.to_y - st.from_y)};
  return b;
}

long round_half_up(double v) { return static_cast<long>(std::floor(v + 0.5)); }

std::string size_text(const Box& r, const CoverState& st, int aw, int ah) {
  const double sx = aw > 0 ? double(st.width) / aw : 1, sy = ah > 0 ? double(st.height) / ah : 1;
  return std::to_string(round_half_up(r.w * sx)) + " \u00d7 " + std::to_string(round_half_up(r.h * sy));
}

PangoLayout* label_layout(cairo_t* cr, const std::string& text) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("sans-serif");
  pango_font_description_set_absolute_size(font, look::kLabelFontSize * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_text(layout, text.c_str(), -1);
  return layout;
}

// Where the size label's box goes, with the page's rule: above the selection
// when there is room, else below it while dragging and inside its top once
// fixed; never below the window's last 24 pixels.
Box label_box(const Box& r, bool fixed, double text_width, int ah) {
  const double top = r.y >= 26 ? r.y - 24 : fixed ? r.y + 4 : r.y + r.h + 4;
  return Box{r.x, std::min<double>(top, ah - 24), std::ceil(text_width) + 2 * kLabelPadding, kLabelHeight};
}

// The eight handle squares of a fixed selection, as the page draws them.
constexpr double kHandle = look::kHandleSize;

Box handles_box(const Box& r) {
  if (r.empty()) return {};
  return Box{r.x - kHandle / 2, r.y - kHandle / 2, r.w + kHandle, r.h + kHandle};
}

void paint_handles(cairo_t* cr, const Box& r) {
  const double xs[] = {r.x, r.x + r.w / 2, r.x + r.w};
  const double ys[] = {r.y, r.y + r.h / 2, r.y + r.h};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      if (i == 1 && j == 1) continue;
      const double x = xs[i] - kHandle / 2, y = ys[j] - kHandle / 2;
      cairo_rectangle(cr, x, y, kHandle, kHandle);
      set_source(cr, look::kHandle);
      cairo_fill(cr);
      cairo_rectangle(cr, x + 0.5, y + 0.5, kHandle - 1, kHandle - 1);
      set_source(cr, look::kHandleOutline);
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
    }
  }
}

void rounded(cairo_t* cr, const Box& b, double radius) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, b.x + b.w - radius, b.y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, b.x + b.w - radius, b.y + b.h - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, b.x + radius, b.y + b.h - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, b.x + radius, b.y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// Dims the window outside the selection, outlines it and labels its size.
void paint_selection(cairo_t* cr, CoverState& st, int aw, int ah) {
  const Box hole = selection_of(st);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  set_source(cr, look::kDim);
  cairo_rectangle(cr, 0, 0, aw, ah);
  if (!hole.empty()) cairo_rectangle(cr, hole.x, hole.y, hole.w, hole.h);
  cairo_fill(cr);
  st.drawn_hole = hole;
  st.drawn_label = Box{};
  if (hole.empty()) return;

  // A drag is outlined just inside; a fixed selection (the page annotates it now)
  // just outside, with its handles.
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  set_source(cr, look::kOutline);
  const Box f = st.settled ? Box{hole.x - 1, hole.y - 1, hole.w + 2, hole.h + 2} : hole;
  const double x = f.x, y = f.y, w = f.w, h = f.h;
  cairo_rectangle(cr, x, y, w, std::min(1.0, h));
  if (h > 1) cairo_rectangle(cr, x, y + h - 1, w, 1);
  if (h > 2) {
    cairo_rectangle(cr, x, y + 1, std::min(1.0, w), h - 2);
    if (w > 1) cairo_rectangle(cr, x + w - 1, y + 1, 1, h - 2);
  }
  cairo_fill(cr);

  g_autoptr(PangoLayout) layout = label_layout(cr, size_text(hole, st, aw, ah));
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(layout, &tw, &th);
  const Box label = label_box(hole, st.settled, tw, ah);
  rounded(cr, label, look::kLabelRadius);
  set_source(cr, look::kLabel);
  cairo_fill(cr);
  set_source(cr, look::kLabelText);
  cairo_move_to(cr, label.x + kLabelPadding, label.y + (kLabelHeight - th) / 2.0);
  pango_cairo_show_layout(cr, layout);
  st.drawn_label = label;
  if (st.settled) paint_handles(cr, hole);
}

void union_into(Box& acc, const Box& b) {
  if (b.empty()) return;
  if (acc.empty()) {
    acc = b;
    return;
  }
  const double x0 = std::min(acc.x, b.x), y0 = std::min(acc.y, b.y);
  const double x1 = std::max(acc.x + acc.w, b.x + b.w), y1 = std::max(acc.y + acc.h, b.y + b.h);
  acc = Box{x0, y0, x1 - x0, y1 - y0};
}

void queue_box(GtkWidget* area, const Box& b) {
  if (b.empty()) return;
  const int x0 = static_cast<int>(std::floor(b.x)) - 1, y0 = static_cast<int>(std::floor(b.y)) - 1;
  const int x1 = static_cast<int>(std::ceil(b.x + b.w)) + 1, y1 = static_cast<int>(std::ceil(b.y + b.h)) + 1;
  gtk_widget_queue_draw_area(area, x0, y0, x1 - x0, y1 - y0);
}

// Repaints what the selection's change touches: the old and the new rectangle
// with their outlines, and both labels.
void selection_changed(GtkWidget* area, CoverState& st) {
  const Box now = selection_of(st);
  Box changed = handles_box(st.drawn_hole);
  union_into(changed, handles_box(now));
  queue_box(area, changed);
  queue_box(area, st.drawn_label);
  if (!now.empty()) {
    // The new label, measured generously: 12-pixel digits are narrower than 9.
    const int aw = gtk_widget_get_allocated_width(area), ah = gtk_widget_get_allocated_height(area);
    queue_box(area, label_box(now, st.settled, 9.0 * size_text(now, st, aw, ah).size(), ah));
  }
}

#ifdef GDK_WINDOWING_X11
// The window's exposes while the server paints them from its background: the
// first one (the window coming on screen) is the cover drawn; a selection drawn
// over the background is painted again.
GdkFilterReturn on_x_event(GdkXEvent* xev, GdkEvent*, gpointer data) {
  auto* area = static_cast<GtkWidget*>(data);
  auto* e = static_cast<XEvent*>(xev);
  if (e->type != Expose) return GDK_FILTER_CONTINUE;
  CoverState* st = state_of(area);
  if (!st || !st->surface || st->background_of != e->xexpose.window) return GDK_FILTER_CONTINUE;
  if (st->on_drawn && st->rec && st->rec->shown) {
    auto done = std::move(st->on_drawn);
    st->on_drawn = nullptr;
    run_later(std::move(done));
  }
  if (!st->drawn_hole.empty()) {
    queue_box(area, handles_box(st->drawn_hole));
    queue_box(area, st->drawn_label);
  }
  return GDK_FILTER_REMOVE;
}

#endif

// The event's point in the window's pixels, held inside the window as the page
// holds a drag.
bool window_point(GtkWidget* area, const GdkEvent* e, double& x, double& y) {
  if (!gdk_event_get_coords(e, &x, &y)) return false;
  GdkWindow* top = gtk_widget_get_window(gtk_widget_get_toplevel(area));
  GdkWindow* w = e->any.window;
  while (w && w != top) {
    gdk_window_coords_to_parent(w, x, y, &x, &y);
    w = gdk_window_get_parent(w);
  }
  if (w != top) return false;
  x = std::clamp(x, 0.0, double(gtk_widget_get_allocated_width(area)));
  y = std::clamp(y, 0.0, double(gtk_widget_get_allocated_height(area)));
  return true;
}

// Follows the page's select phase: a left press starts a drag, moves extend it,
// the release keeps a rectangle the page takes and drops a smaller one. The page
// sees the same events (now or replayed), so it comes to the same rectangle.
// Answers true when the release finished the selection without the page
// (on_selected): that input is not the page's any more.
bool track_selection(GtkWidget* area, CoverState& st, const GdkEvent* e) {
  if (!st.surface || !st.dimmed || st.replaying || st.settled) return false;
  double x = 0, y = 0;
  switch (e->type) {
    case GDK_BUTTON_PRESS:
      if (e->button.button != 1 || st.dragging || !window_point(area, e, x, y)) return false;
      st.dragging = true;
      st.from_x = st.to_x = x;
      st.from_y = st.to_y = y;
      break;
    case GDK_MOTION_NOTIFY:
      if (!st.dragging || !window_point(area, e, x, y)) return false;
      if (x == st.to_x && y == st.to_y) return false;
      st.to_x = x;
      st.to_y = y;
      break;
    case GDK_BUTTON_RELEASE: {
      if (e->button.button != 1 || !st.dragging) return false;
      if (window_point(area, e, x, y)) {
        st.to_x = x;
        st.to_y = y;
      }
      st.dragging = false;
      st.settled = std::abs(st.to_x - st.from_x) >= kMinSelection && std::abs(st.to_y - st.from_y) >= kMinSelection;
      break;
    }
    default:
      return false;
  }
  selection_changed(area, st);
  if (!st.settled || !st.holding || !st.on_selected) return false;
  CoverSelection sel{std::min(st.from_x, st.to_x), std::min(st.from_y, st.to_y), std::abs(st.to_x - st.from_x),
                     std::abs(st.to_y - st.from_y), double(gtk_widget_get_allocated_width(area)),
                     double(gtk_widget_get_allocated_height(area))};
  auto done = std::move(st.on_selected);
  st.on_selected = nullptr;
  st.discard_input();
  run_later([done = std::move(done), sel] { done(sel); });  // not inside GTK's event handling
  return true;
}

// ---------------------------------------------------------------- painting and input

gboolean on_draw(GtkWidget* area, cairo_t* cr, gpointer) {
  CoverState* st = state_of(area);
  if (!st || !st->surface) return FALSE;
  const int aw = gtk_widget_get_allocated_width(area);
  const int ah = gtk_widget_get_allocated_height(area);
  const int iw = st->width, ih = st->height;
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  if (aw != iw || ah != ih) cairo_scale(cr, static_cast<double>(aw) / iw, static_cast<double>(ah) / ih);
  cairo_set_source_surface(cr, st->surface, 0, 0);
  // One image pixel per device pixel (the usual case, and a scale-2 monitor
  // whose window is half the image in logical pixels) needs no filter.
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  double dx = 1, dy = 1;
  cairo_surface_get_device_scale(cairo_get_target(cr), &dx, &dy);
  const bool exact = m.xx * dx == 1.0 && m.yy * dy == 1.0;
  cairo_pattern_set_filter(cairo_get_source(cr), exact ? CAIRO_FILTER_FAST : CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_restore(cr);
  if (st->dimmed) {
    cairo_save(cr);
    paint_selection(cr, *st, aw, ah);
    cairo_restore(cr);
  }
  if (st->on_drawn && st->rec && st->rec->shown) {
    auto done = std::move(st->on_drawn);
    st->on_drawn = nullptr;
    run_later(std::move(done));  // after this frame, not inside GTK's paint
  }
  return TRUE;
}

bool is_page_input(const GdkEvent* e) {
  switch (e->type) {
    case GDK_MOTION_NOTIFY:
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_ENTER_NOTIFY:
    case GDK_LEAVE_NOTIFY:
    case GDK_SCROLL:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL:
      return true;
    default:
      return false;
  }
}

void note_input(CoverState& st, const GdkEvent* e) {
  const guint32 t = gdk_event_get_time(e);
  if (t != GDK_CURRENT_TIME && t > st.newest_time) st.newest_time = t;
  switch (e->type) {
    case GDK_ENTER_NOTIFY:
    case GDK_LEAVE_NOTIFY:
      // The pointer went into or out of a window inside this one (the page's,
      // built under it after a rest): it is still where it was.
      if (e->crossing.detail == GDK_NOTIFY_INFERIOR || e->crossing.detail == GDK_NOTIFY_VIRTUAL ||
          e->crossing.detail == GDK_NOTIFY_NONLINEAR_VIRTUAL) {
        break;
      }
      [[fallthrough]];
    case GDK_MOTION_NOTIFY:
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
      if (st.last_pointer) gdk_event_free(st.last_pointer);
      st.last_pointer = gdk_event_copy(e);
      break;
    default:
      break;
  }
}

// The engine queues pointer events for a busy page and sends keys past them, and
// nothing the page can ask the shell travels behind that queue. A motion where
// the pointer is, stamped with the newest input's time, does: once the page has
// it, every pointer event given before it has arrived. False: none can be made
// (no pointer input yet, or the pointer has left).
bool send_input_marker(CoverState& st) {
  const GdkEvent* last = st.last_pointer;
  if (!last || last->type == GDK_LEAVE_NOTIFY || !last->any.window) return false;
  GdkEvent* m = gdk_event_new(GDK_MOTION_NOTIFY);
  gdk_event_get_coords(last, &m->motion.x, &m->motion.y);
  gdk_event_get_root_coords(last, &m->motion.x_root, &m->motion.y_root);
  GdkModifierType state{};
  gdk_event_get_state(last, &state);
  guint button = 0;
  if (gdk_event_get_button(last, &button) && button >= 1 && button <= 5) {
    // A button event carries the state before it.
    const guint mask = guint(GDK_BUTTON1_MASK) << (button - 1);
    state = GdkModifierType(last->type == GDK_BUTTON_PRESS ? state | mask : state & ~mask);
  }
  m->motion.state = state;
  m->motion.window = GDK_WINDOW(g_object_ref(last->any.window));
  m->motion.time = st.newest_time;
  gdk_event_set_device(m, gdk_event_get_device(last));
  gdk_event_set_source_device(m, gdk_event_get_source_device(last));
  gdk_event_set_screen(m, gdk_window_get_screen(last->any.window));
  gtk_main_do_event(m);  // through on_input: held behind the rest while the cover holds
  gdk_event_free(m);
  return true;
}

// Before the page (pointer input) or the window (keys, which it passes on to
// the page) handles an event: the cover draws the selection it makes, and input
// that the page cannot take yet is kept, in order. An event that reaches both
// the page and the window counts once: a drag's steps repeat harmlessly.
gboolean on_input(GtkWidget*, GdkEvent* e, gpointer data) {
  auto* area = static_cast<GtkWidget*>(data);
  CoverState* st = state_of(area);
  if (!st || !is_page_input(e)) return FALSE;
  note_input(*st, e);
  if (track_selection(area, *st, e)) return TRUE;
  if (!st->holding) return FALSE;
  st->held.push_back(gdk_event_copy(e));
  return TRUE;
}

// Pointer input that came while the window had no view yet (released at rest
// and built again after the drag) went to the window itself: the page's own
// window takes it, where the page is.
void to_page_window(CoverState* st, GdkEvent* e) {
  if (!st->rec || !st->rec->view || e->type == GDK_KEY_PRESS || e->type == GDK_KEY_RELEASE) return;
  GdkWindow* page = gtk_widget_get_window(GTK_WIDGET(st->rec->view));
  GdkWindow* top = gtk_widget_get_window(GTK_WIDGET(st->rec->window));
  if (!page || page == top || e->any.window != top) return;
  int dx = 0, dy = 0;
  gdk_window_get_position(page, &dx, &dy);
  double* x = nullptr;
  double* y = nullptr;
  switch (e->type) {
    case GDK_MOTION_NOTIFY: x = &e->motion.x, y = &e->motion.y; break;
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE: x = &e->button.x, y = &e->button.y; break;
    case GDK_ENTER_NOTIFY:
    case GDK_LEAVE_NOTIFY: x = &e->crossing.x, y = &e->crossing.y; break;
    case GDK_SCROLL: x = &e->scroll.x, y = &e->scroll.y; break;
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL: x = &e->touch.x, y = &e->touch.y; break;
    default: return;
  }
  *x -= dx;
  *y -= dy;
  g_object_unref(e->any.window);
  e->any.window = GDK_WINDOW(g_object_ref(page));
}

void set_event_time(GdkEvent* e, guint32 t) {
  switch (e->type) {
    case GDK_MOTION_NOTIFY: e->motion.time = t; break;
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE: e->button.time = t; break;
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE: e->key.time = t; break;
    case GDK_ENTER_NOTIFY:
    case GDK_LEAVE_NOTIFY: e->crossing.time = t; break;
    case GDK_SCROLL: e->scroll.time = t; break;
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL: e->touch.time = t; break;
    default: break;
  }
}

// Delivers the held input as if it arrived now, oldest first; what comes after
// it goes straight to the page. The cover has drawn it already.
//
// The page orders what it is given by the events' times (the engine sends keys
// ahead of pointer events queued before them), and takes a time from before its
// document began as its very beginning: a page loaded again after a rest would
// see all of the held input at once, and act on a key before the drag it came
// after. Each held event is given a time of the last few milliseconds instead,
// one apart, in the order the user gave them (the display's times, like the
// monotonic clock, count milliseconds).
void release(CoverState* st) {
  st->holding = false;
  std::vector<GdkEvent*> held;
  held.swap(st->held);
  st->replaying = true;
  const auto now = static_cast<guint32>(g_get_monotonic_time() / 1000);
  auto at = static_cast<guint32>(now - held.size());
  for (GdkEvent* e : held) {
    if (gdk_event_get_time(e) != GDK_CURRENT_TIME) set_event_time(e, ++at);
    to_page_window(st, e);
    gtk_main_do_event(e);
    gdk_event_free(e);
  }
  if (!held.empty() && now > st->newest_time) st->newest_time = now;
  st->replaying = false;
}

// A buffer of at most 32 MiB is reused by the display server's allocator; a
// larger one is mapped and faulted afresh for every paint (a whole 5K window:
// about 0.5 s in which the server serves no other request). On our side the
// page's paint goes through cairo's shared upload memory, which keeps whatever
// it touched for the program's life (at rest too): a band this size touches no
// more, a sixteenth of a 4K frame, at the cost of a round trip per band.
constexpr std::size_t kPaintBandBytes = 2u << 20;

// Paints the whole page, on X11 at once and in bands that each stay below
// kPaintBandBytes, and answers once the server holds it: what runs next may take
// the page as shown.
void repaint_page(WindowRec* rec) {
  if (!rec->view) return;
  GtkWidget* view = GTK_WIDGET(rec->view);
#ifdef GDK_WINDOWING_X11
  GdkWindow* top = gtk_widget_get_window(GTK_WIDGET(rec->window));
  if (top && GDK_IS_X11_WINDOW(top)) {
    const int aw = gtk_widget_get_allocated_width(view), ah = gtk_widget_get_allocated_height(view);
    const int scale = gdk_window_get_scale_factor(top);
    const std::size_t bytes = std::size_t(aw) * scale * std::size_t(ah) * scale * 4;
    const int bands = std::max<int>(1, static_cast<int>((bytes + kPaintBandBytes - 1) / kPaintBandBytes));
    const int step = std::max(1, (ah + bands - 1) / bands);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    for (int y = 0; y < ah; y += step) {
      gtk_widget_queue_draw_area(view, 0, y, aw, std::min(step, ah - y));
      gdk_window_process_updates(top, TRUE);  // this band now, through a buffer of its own
      // The band's upload buffer is free again once the server has read it: the
      // next band reuses it instead of touching more of cairo's upload memory.
      gdk_display_sync(gdk_window_get_display(top));
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    return;
  }
#endif
  gtk_widget_queue_draw(view);
}

// Uncovers the page: the cover paints nothing from now on, and the whole page is
// painted again (the frame that triggered this may have covered a part only).
void uncover(GtkWidget* area, CoverState* st) {
  auto lifted = std::move(st->lifted);
  release(st);  // the page shows: it takes what it was given
  st->drop();
  if (st->rec) repaint_page(st->rec);
  run_later([area = GTK_WIDGET(g_object_ref(area))] {
    if (CoverState* s = state_of(area); s && !s->surface && !s->stays_shown) gtk_widget_hide(area);
    g_object_unref(area);
  });
  if (lifted) run_later(std::move(lifted));
}

// A page that has just painted may still be sending the rest of its frame in
// further updates: it takes over once its updates have paused this long.
constexpr guint kSettleMs = 80;

gboolean settled(gpointer p) {
  auto* area = static_cast<GtkWidget*>(p);
  if (CoverState* s = state_of(area)) {
    s->settle_timer = 0;  // this source ends here
    // Also in the middle of a drag: the page has the drag's input and draws it
    // from here, and the annotator it opens at the release is then on screen
    // with its first frame.
    if (s->surface) uncover(area, s);
  }
  return G_SOURCE_REMOVE;
}

// While the cover is lifting, a change of the page means an update of it has
// arrived: it takes over once they pause.
void page_changed(GtkWidget* area, CoverState& st) {
  if (!st.surface || !st.lifting) return;
  // In a drag the page changes with every step: the wait counts from its first
  // frame since it was ready.
  if (st.settle_timer && st.dragging) return;
  if (st.settle_timer) g_source_remove(st.settle_timer);
  st.settle_timer = g_timeout_add_full(G_PRIORITY_DEFAULT, kSettleMs, settled, g_object_ref(area), g_object_unref);
}

// The page's own paint, skipped while the cover hides it.
gboolean on_view_draw(GtkWidget*, cairo_t*, gpointer data) {
  auto* area = static_cast<GtkWidget*>(data);
  CoverState* st = state_of(area);
  if (!st || !st->surface) return FALSE;
  if (!st->page_filtered) page_changed(area, *st);
  return TRUE;
}

// The page's changes are painted only where they can show: not while its window
// is parked off screen, nor while the cover hides it. Each paint goes through a
// buffer in the display server the size of the area painted.
void on_page_invalidated(GdkWindow* gw, cairo_region_t* region) {
  auto* area = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(gw), kAreaKey));
  CoverState* st = area ? state_of(area) : nullptr;
  if (!st || !st->rec) return;
  const bool parked = st->rec->config.override_redirect && !st->rec->shown;
  if (!parked && !st->surface) return;
  page_changed(area, *st);
  const cairo_rectangle_int_t none{0, 0, 0, 0};
  cairo_region_intersect_rectangle(region, &none);
}

// Only a page with a window of its own: on a shared one the cover's own changes
// would be dropped too.
void filter_page_paints(GtkWidget* view, gpointer data) {
  auto* area = static_cast<GtkWidget*>(data);
  CoverState* st = state_of(area);
  GdkWindow* gw = gtk_widget_get_window(view);
  if (!st || !gw || !gtk_widget_get_has_window(view)) return;
  // Held until the page's window goes; a cover gone before it has no window record.
  g_object_set_data_full(G_OBJECT(gw), kAreaKey, g_object_ref(area), g_object_unref);
  gdk_window_set_invalidate_handler(gw, on_page_invalidated);
  st->page_filtered = true;
}

#if BRENVIK_TEST_HOOKS
// Tests hold the page behind the cover this much longer once it is ready, to see
// what the cover alone shows.
guint test_lift_delay_ms() {
  const char* v = g_getenv("BRENVIK_TEST_COVER_LIFT_DELAY_MS");
  return v ? static_cast<guint>(std::max(0, std::atoi(v))) : 0;
}
#endif

// The first label a process paints loads the font set-up and the font, which
// would come in the middle of the user's first drag: done once beforehand, when
// the loop has nothing else to do.
void warm_label_font(GtkWidget* area, gpointer) {
  static bool done = false;
  if (done) return;
  done = true;
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer p) -> gboolean {
        auto* a = static_cast<GtkWidget*>(p);
        if (GdkWindow* win = gtk_widget_get_window(a)) {
          cairo_surface_t* s = gdk_window_create_similar_surface(win, CAIRO_CONTENT_COLOR_ALPHA, 96, 24);
          cairo_t* cr = cairo_create(s);
          g_autoptr(PangoLayout) layout = label_layout(cr, "0123456789 \u00d7");
          pango_cairo_show_layout(cr, layout);
          cairo_destroy(cr);
          cairo_surface_destroy(s);
        }
        return G_SOURCE_REMOVE;
      },
      g_object_ref(area), g_object_unref);
}

}  // namespace

void attach_cover_view(WindowRec* w, GtkWidget* view) {
  GtkWidget* area = w->cover;
  g_signal_connect(view, "draw", G_CALLBACK(on_view_draw), area);
  g_signal_connect_after(view, "realize", G_CALLBACK(filter_page_paints), area);
  g_signal_connect_object(view, "event", G_CALLBACK(on_input), area, GConnectFlags(0));
  gtk_container_add(GTK_CONTAINER(gtk_widget_get_parent(area)), view);  // the overlay's own child
}

void release_cover_view(WindowRec* w) {
  if (CoverState* st = state_of(w->cover)) st->page_filtered = false;  // the next view's window says again
}

GtkWidget* build_cover(WindowRec* w) {
  GtkWidget* overlay = gtk_overlay_new();
  GtkWidget* area = gtk_drawing_area_new();
  auto* st = new CoverState;
  st->rec = w;
  g_object_set_data_full(G_OBJECT(area), kStateKey, st, [](gpointer p) { delete static_cast<CoverState*>(p); });
  g_signal_connect(area, "draw", G_CALLBACK(on_draw), nullptr);
  g_signal_connect_after(area, "realize", G_CALLBACK(warm_label_font), nullptr);
  // The window record goes with the window; pending timers must not reach it.
  g_signal_connect(area, "destroy", G_CALLBACK(+[](GtkWidget* a, gpointer) {
                     if (CoverState* s = state_of(a)) {
                       s->drop();
                       s->discard_input();
                       s->free_pixmap();
#ifdef GDK_WINDOWING_X11
                       if (s->filtered) {
                         gdk_window_remove_filter(s->filtered, on_x_event, a);
                         g_object_unref(s->filtered);
                         s->filtered = nullptr;
                       }
#endif
                       s->rec = nullptr;
                     }
                   }), nullptr);
  g_signal_connect_object(w->window, "event", G_CALLBACK(on_input), area, GConnectFlags(0));
  w->cover = area;
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), area);
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), area, TRUE);
  // Input goes through to the page: no input region at all.
  cairo_region_t* none = cairo_region_create();
  gtk_widget_input_shape_combine_region(area, none);
  cairo_region_destroy(none);
  gtk_widget_show(overlay);  // the area shows only while it holds an image
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(gtk_widget_get_display(area))) {
    st->stays_shown = true;
    gtk_widget_show(area);
  }
#endif
  w->cover = area;
  return overlay;
}

}  // namespace detail

namespace {

template <class F, class R = std::invoke_result_t<F&, detail::WindowRec&, detail::CoverState&>>
R with_cover(const std::shared_ptr<detail::Core>& core, const std::string& label, F f) {
  return core->on_ui_wait<R>([core, label, f]() mutable -> R {
    detail::WindowRec* w = core->find(label);
    if (!w || w->destroying) return Error{detail::no_window(label)};
    detail::CoverState* st = w->cover ? detail::state_of(w->cover) : nullptr;
    if (!st) return err("window " + label + " has no cover");
    return f(*w, *st);
  });
}

}  // namespace

Result<std::uint32_t> Window::grab_cover(Rect area) const {
  return with_cover(core_, label_, [label = label_, area](detail::WindowRec& w, detail::CoverState& st)
                                       -> Result<std::uint32_t> {
#ifdef GDK_WINDOWING_X11
    if (detail::grab_to_server(w.cover, st, area)) return static_cast<std::uint32_t>(st.pixmap);
#else
    (void)w, (void)st, (void)area;
#endif
    return err("window " + label + " cannot hold the screen in the display server");
  });
}

Result<void> Window::set_cover(CoverImage image) const {
  if ((!image.rgba && !image.grabbed) || image.width <= 0 || image.height <= 0) return err("invalid cover image");
  auto shared = std::make_shared<CoverImage>(std::move(image));
  return with_cover(core_, label_, [shared](detail::WindowRec& w, detail::CoverState& st) -> Result<void> {
    st.drop();
    st.discard_input();
    ++st.generation;
    st.holding = shared->hold_input;
    st.dimmed = shared->dimmed;
    st.on_drawn = std::move(shared->on_drawn);
    st.on_selected = std::move(shared->on_selected);
    if (!detail::take_image(w.cover, st, *shared)) {
      st.drop();
      st.holding = false;  // the page shows at once: it takes its input too
      gtk_widget_hide(w.cover);
      return err("cannot paint the cover image");
    }
#ifdef GDK_WINDOWING_X11
    detail::show_as_background(w.cover, st);
    // The server shows the image; GTK paints only what a selection changes (a
    // whole window through GTK costs a window-sized buffer per paint).
    if (st.background_of && gtk_widget_get_visible(w.cover)) return ok();
#endif
    gtk_widget_show(w.cover);
    gtk_widget_queue_draw(w.cover);
    return ok();
  });
}

Result<void> Window::lift_cover(std::chrono::milliseconds at_most, std::function<void()> lifted) const {
  auto done = std::make_shared<std::function<void()>>(std::move(lifted));
  return with_cover(core_, label_, [at_most, done](detail::WindowRec& w, detail::CoverState& st) -> Result<void> {
    if (!st.surface) {
      if (*done) (*done)();
      return ok();
    }
    if (st.lifting) return ok();
    GtkWidget* area = w.cover;
    auto begin = [area, at_most, done] {
      detail::CoverState* s = detail::state_of(area);
      if (!s || !s->surface || s->lifting) return;
      s->lifting = true;
      s->lifted = std::move(*done);
      s->lift_timer = g_timeout_add_full(
          G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(0, at_most.count())),
          [](gpointer p) -> gboolean {
            auto* lifted_area = static_cast<GtkWidget*>(p);
            if (detail::CoverState* lifted_st = detail::state_of(lifted_area)) {
              lifted_st->lift_timer = 0;  // this source ends here
              if (lifted_st->surface) detail::uncover(lifted_area, lifted_st);
            }
            return G_SOURCE_REMOVE;
          },
          g_object_ref(area), g_object_unref);
    };
#if BRENVIK_TEST_HOOKS
    if (guint delay = detail::test_lift_delay_ms()) {
      // The cover that was set for this session: a newer one starts afresh.
      auto fn = new std::function<void()>([begin, generation = st.generation, area] {
        detail::CoverState* s = detail::state_of(area);
        if (s && s->generation == generation) begin();
      });
      g_timeout_add_full(
          G_PRIORITY_DEFAULT, delay,
          [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
          },
          fn, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
      return ok();
    }
#endif
    begin();
    return ok();
  });
}

Result<void> Window::release_input() const {
  return with_cover(core_, label_, [](detail::WindowRec&, detail::CoverState& st) -> Result<void> {
    detail::release(&st);
    return ok();
  });
}

Result<bool> Window::sync_input() const {
  return with_cover(core_, label_, [](detail::WindowRec&, detail::CoverState& st) -> Result<bool> {
    return detail::send_input_marker(st);
  });
}

Result<void> Window::clear_cover() const {
  return with_cover(core_, label_, [](detail::WindowRec& w, detail::CoverState& st) -> Result<void> {
    st.discard_input();  // meant for what the cover showed
    if (!st.surface) return ok();
    st.drop();
    if (!st.stays_shown) gtk_widget_hide(w.cover);
    if (w.view) gtk_widget_queue_draw(GTK_WIDGET(w.view));
    return ok();
  });
}

}  // namespace brenvik::shell
