// Focus for override-redirect windows, which no window manager focuses, and
// whether there are X11 windows at all. Kept apart: Xlib's macros (Always,
// None, Status) clash with ordinary C++ names.
#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif

namespace brenvik::shell::detail {

void take_input_focus(GdkWindow* gw) {
#ifdef GDK_WINDOWING_X11
  if (!gw || !GDK_IS_X11_WINDOW(gw)) return;
  GdkDisplay* d = gdk_window_get_display(gw);
  gdk_x11_display_error_trap_push(d);
  XSetInputFocus(GDK_WINDOW_XDISPLAY(gw), GDK_WINDOW_XID(gw), RevertToParent, CurrentTime);
  gdk_x11_display_error_trap_pop_ignored(d);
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

}  // namespace brenvik::shell::detail
