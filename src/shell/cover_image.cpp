// The cover's image: taken into the display server on X11, else kept client side.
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
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "shell/core.h"
#include "shell/cover_state.h"

#ifdef GDK_WINDOWING_X11
#include <X11/extensions/XShm.h>
#include <cairo-xlib.h>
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

void release_upload_memory() {
#ifdef GDK_WINDOWING_X11
  // Cairo paints a client image (a webview's frame) into a window through
  // shared-memory pools several times the image's size (256 MiB for a 4K
  // frame), which it frees only when it next looks for room and finds a pool
  // wholly unused. A pool keeps the pages of every frame that went through it
  // (three 4K frames after an annotated session), in this process and in the
  // server: a small image made and dropped now has it look, once the server is
  // done with every upload.
  GdkDisplay* gd = gdk_display_get_default();
  if (!gd || !GDK_IS_X11_DISPLAY(gd)) return;
  Display* dpy = GDK_DISPLAY_XDISPLAY(gd);
  XSync(dpy, False);
  const int screen = DefaultScreen(dpy);
  cairo_surface_t* root = cairo_xlib_surface_create(dpy, RootWindow(dpy, screen), DefaultVisual(dpy, screen), 1, 1);
  cairo_surface_t* probe = cairo_surface_create_similar_image(root, CAIRO_FORMAT_RGB24, 64, 64);
  cairo_surface_destroy(probe);
  cairo_surface_destroy(root);
  XSync(dpy, False);
#endif
}

namespace detail {

namespace {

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
#endif

}  // namespace

#ifdef GDK_WINDOWING_X11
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
#endif

namespace {

#ifdef GDK_WINDOWING_X11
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
#endif

}  // namespace

#ifdef GDK_WINDOWING_X11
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

}  // namespace detail
}  // namespace brenvik::shell
