// The `Window` operations: each runs on the UI thread for the window of its label.
#include "shell/window.h"

#include <gdk/gdk.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "shell/core.h"
#include "shell/first_paint.h"
#include "shell/internal.h"

namespace brenvik::shell {

using detail::Core;
using detail::WindowRec;

namespace {
// Runs f on the UI thread with the record of the label and hands back what f returns. The lookup
// is part of the UI call, not done before it, so a window that goes away in between is reported as
// missing instead of being reached through a stale pointer. A window already being destroyed gives
// the same error as an unknown label, so f need not check for either.
template <class T, class F>
Result<T> with_window(const std::shared_ptr<Core>& core, const std::string& label, F f) {
  return core->on_ui_wait<Result<T>>([core, label, f]() -> Result<T> {
    WindowRec* w = core->find(label);
    if (!w || w->destroying) return Error{detail::no_window(label)};
    return f(*core, *w);
  });
}
}  // namespace

// Answers from the label set under its mutex, without a trip to the UI thread. It does not look at
// the record, so the destroying flag that with_window checks plays no part here.
bool Window::exists() const {
  std::lock_guard lock(core_->labels_mu);
  return core_->labels.count(label_) > 0;
}

Result<void> Window::show() const {
  return with_window<void>(core_, label_, [](Core& core, WindowRec& w) -> Result<void> {
    // An override-redirect window is shown and hidden by moving it: hide() parks it offscreen, and
    // this brings it back to home.
    if (w.config.override_redirect) {
      gtk_window_move(w.window, w.home.x, w.home.y);
      w.shown = true;
      core.window_shown(w);
      return ok();
    }
    detail::apply_solid_shape(&w);
    detail::aim_monitor_cover(&w);
    WindowRec* rec = &w;
    // Focus is asked for in the callback, not here, and only when the configuration wants it. The
    // callback holds the core by reference and the record by pointer, so both must still exist
    // when it runs.
    detail::show_on_first_paint(rec, [&core, rec] {
      if (rec->config.focus) core.focus_window(rec);
    });
    w.shown = true;
    core.window_shown(w);
    return ok();
  });
}

Result<void> Window::hide() const {
  return with_window<void>(core_, label_, [](Core& core, WindowRec& w) -> Result<void> {
    if (w.config.override_redirect) {
      // The window is parked, not unmapped. Its home stays as it was, so the next show() finds the
      // place to return to.
      const Point p = detail::offscreen_point(GTK_WIDGET(w.window));
      gtk_window_move(w.window, p.x, p.y);
      // No window manager takes the focus away from such a window. The call does something only if
      // this window is the one the keyboard is being held for.
      detail::release_input_focus(gtk_widget_get_window(GTK_WIDGET(w.window)));
    } else {
      gtk_widget_hide(GTK_WIDGET(w.window));
    }
    // For an override-redirect window this flag is the only sign of being hidden, since GTK still
    // counts the parked window as visible.
    w.shown = false;
    core.rest_soon();
    return ok();
  });
}

Result<void> Window::set_focus() const {
  return with_window<void>(core_, label_, [](Core& core, WindowRec& w) -> Result<void> {
    // A request that arrives after the overlay was hidden (its page saw the
    // pointer enter as the session ended) must neither map it again (Wayland)
    // nor give a parked window the keyboard (X11).
    if (w.config.cover_monitor && !w.shown) return ok();
    core.focus_window(&w);
    return ok();
  });
}

Result<void> Window::minimize() const {
  return with_window<void>(core_, label_, [](Core&, WindowRec& w) -> Result<void> {
    gtk_window_iconify(w.window);
    return ok();
  });
}

Result<void> Window::unminimize() const {
  return with_window<void>(core_, label_, [](Core&, WindowRec& w) -> Result<void> {
    gtk_window_deiconify(w.window);
    return ok();
  });
}

// Does not go through with_window, because close_ui takes the label rather than a record. The core
// and label are copied to locals so that the lambda does not depend on this Window object.
Result<void> Window::close() const {
  auto core = core_;
  auto label = label_;
  return core->on_ui_wait<Result<void>>([core, label] { return core->close_ui(label); });
}

Result<void> Window::destroy() const {
  return with_window<void>(core_, label_, [](Core& core, WindowRec& w) -> Result<void> {
    // The record must not be used after this call, which is why nothing follows it but the result.
    core.destroy_window_ui(&w);
    return ok();
  });
}

Result<void> Window::set_position(Point p) const {
  return with_window<void>(core_, label_, [p](Core&, WindowRec& w) -> Result<void> {
    // Recorded before any of the branches below, since show() and position() read home. For a
    // parked override-redirect window this is all that happens: after set_position(300, 200) it
    // stays offscreen, and the next show() moves it to 300, 200.
    w.home = p;
    // A window that covers a monitor is not moved directly: its wanted position goes into the
    // configuration and the cover is aimed again from there.
    if (w.monitor_cover != detail::MonitorCover::None) {
      w.config.position = p;
      detail::aim_monitor_cover(&w);
      return ok();
    }
    // True means the helper has taken charge of the move, so moving the window here as well would
    // be wrong.
    if (detail::move_when_placed(&w, p)) return ok();
    if (!w.config.override_redirect || w.shown) gtk_window_move(w.window, p.x, p.y);
    return ok();
  });
}

Result<void> Window::set_size(Size s) const {
  return with_window<void>(core_, label_, [s](Core&, WindowRec& w) -> Result<void> {
    // Refused before anything is written, so a bad size leaves the record and the window
    // unchanged.
    if (s.width <= 0 || s.height <= 0) return err("invalid window size");
    w.config.size = s;
    if (w.layout) w.page_frame = Rect{w.page_frame.x, w.page_frame.y, s.width, s.height};
    // A window that is not resizable takes its size from what its content requests, and a
    // GtkLayout gives a child the size the child asks for. In both cases resizing the window alone
    // would leave the page at its old size.
    if (w.view && (!w.config.resizable || w.layout)) gtk_widget_set_size_request(GTK_WIDGET(w.view), s.width, s.height);
    // The size a window first maps at again (a hidden Wayland window is mapped anew).
    gtk_window_set_default_size(w.window, s.width, s.height);
    if (w.monitor_cover != detail::MonitorCover::None) {
      detail::aim_monitor_cover(&w);
      return ok();
    }
    gtk_window_resize(w.window, s.width, s.height);
    return ok();
  });
}

// Takes all rectangles in the same coordinates as the window's position and stores the page and
// solid ones relative to the window's corner. A page at 110, 220 in a window at 100, 200 gets a
// page frame at 10, 20. The window must have been made with a layout, and both sizes must be
// positive; otherwise nothing changes.
Result<void> Window::set_frame(Rect page, Rect window, std::optional<Rect> solid) const {
  return with_window<void>(core_, label_, [=](Core&, WindowRec& w) -> Result<void> {
    if (!w.layout) return err("window " + w.label + " has no framed page");
    if (page.width <= 0 || page.height <= 0 || window.width <= 0 || window.height <= 0) {
      return err("invalid window size");
    }
    w.page_frame = Rect{page.x - window.x, page.y - window.y, page.width, page.height};
    if (w.view) {
      gtk_widget_set_size_request(GTK_WIDGET(w.view), page.width, page.height);
      gtk_layout_move(GTK_LAYOUT(w.layout), GTK_WIDGET(w.view), w.page_frame.x, w.page_frame.y);
    }
    w.config.size = Size{window.width, window.height};
    w.home = Point{window.x, window.y};
    gtk_window_move(w.window, window.x, window.y);
    gtk_window_resize(w.window, window.width, window.height);
    // Without a new solid rectangle the earlier one stays, still relative to the window. The shape
    // is applied again either way.
    if (solid) w.config.solid = Rect{solid->x - window.x, solid->y - window.y, solid->width, solid->height};
    detail::apply_solid_shape(&w);
    return ok();
  });
}

Result<void> Window::center() const {
  return with_window<void>(core_, label_, [](Core&, WindowRec& w) -> Result<void> {
    int width = 0, height = 0;
    gtk_window_get_size(w.window, &width, &height);
    Point p = detail::centred_point(Size{width, height});
    w.home = p;
    // Same rule as in set_position(): a parked window only gets its new home, because moving it
    // now would bring it on screen while it counts as hidden.
    if (!w.config.override_redirect || w.shown) gtk_window_move(w.window, p.x, p.y);
    return ok();
  });
}

Result<void> Window::set_title(const std::string& title) const {
  return with_window<void>(core_, label_, [title](Core&, WindowRec& w) -> Result<void> {
    gtk_window_set_title(w.window, title.c_str());
    return ok();
  });
}

Result<void> Window::set_always_on_top(bool on) const {
  return with_window<void>(core_, label_, [on](Core&, WindowRec& w) -> Result<void> {
    gtk_window_set_keep_above(w.window, on);
    return ok();
  });
}

namespace {

// Where the seat's pointer is on the screen now (a round trip to the display).
std::optional<Point> pointer_position(GdkDisplay* d) {
  // The display, its seat or the seat's pointer may each be absent, and each absence ends in an
  // empty result.
  GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::nullopt;
  Point p{0, 0};
  gdk_device_get_position(pointer, nullptr, &p.x, &p.y);
  return p;
}

}  // namespace

Result<void> Window::start_dragging() const {
  return with_window<void>(core_, label_, [](Core&, WindowRec& w) -> Result<void> {
    auto p = pointer_position(gdk_display_get_default());
    if (!p) return err("no pointer to drag with");
    // No button event reaches this call, so the drag is started as one of button 1, from where the
    // pointer is now and with the current time.
    gtk_window_begin_move_drag(w.window, 1, p->x, p->y, GDK_CURRENT_TIME);
    return ok();
  });
}

Result<bool> Window::is_visible() const {
  return with_window<bool>(core_, label_, [](Core&, WindowRec& w) -> Result<bool> {
    // A parked window is still visible to GTK, so the flag kept by show() and hide() answers
    // instead.
    if (w.config.override_redirect) return w.shown;
    return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w.window)));
  });
}

Result<bool> Window::is_focused() const {
  return with_window<bool>(core_, label_, [](Core&, WindowRec& w) -> Result<bool> {
    return static_cast<bool>(gtk_window_has_toplevel_focus(w.window) ||
                             gtk_window_is_active(w.window));
  });
}

// Compares the pointer's screen position with the window's rectangle. This needs global
// coordinates, so the answer is false when the display is not X11, as it is for a hidden window or
// one without a GdkWindow yet.
Result<bool> Window::has_pointer() const {
  return with_window<bool>(core_, label_, [](Core&, WindowRec& w) -> Result<bool> {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.window));
    if (!w.shown || !gw || !detail::x11_display()) return false;
    auto p = pointer_position(gdk_window_get_display(gw));
    if (!p) return false;
    int x = 0, y = 0, width = 0, height = 0;
    // Where the window was asked to be: a window moved on screen a moment ago
    // may not have heard back from the server yet.
    if (w.config.override_redirect) {
      x = w.home.x, y = w.home.y;
    } else {
      gtk_window_get_position(w.window, &x, &y);
    }
    gtk_window_get_size(w.window, &width, &height);
    // The right and bottom edges are outside: with x 100 and width 50, 149 is in and 150 is not.
    return p->x >= x && p->y >= y && p->x < x + width && p->y < y + height;
  });
}

Result<bool> Window::is_minimized() const {
  return with_window<bool>(core_, label_, [](Core&, WindowRec& w) -> Result<bool> {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.window));
    // A window not yet realized has no GdkWindow and counts as not minimized.
    return gw != nullptr && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  });
}

Result<Size> Window::inner_size() const {
  return with_window<Size>(core_, label_, [](Core&, WindowRec& w) -> Result<Size> {
    int width = 0, height = 0;
    gtk_window_get_size(w.window, &width, &height);
    return Size{width, height};
  });
}

Result<Point> Window::position() const {
  return with_window<Point>(core_, label_, [](Core&, WindowRec& w) -> Result<Point> {
    // GTK would report the offscreen point for a parked window. Home is where it will appear, and
    // it also stands for a window that covers a monitor.
    if ((w.config.override_redirect && !w.shown) || w.monitor_cover != detail::MonitorCover::None) return w.home;
    int x = 0, y = 0;
    gtk_window_get_position(w.window, &x, &y);
    return Point{x, y};
  });
}

Result<double> Window::scale_factor() const {
  return with_window<double>(core_, label_, [](Core&, WindowRec& w) -> Result<double> {
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w.window)));
  });
}

Result<std::string> Window::title() const {
  return with_window<std::string>(core_, label_, [](Core&, WindowRec& w) -> Result<std::string> {
    // GTK returns null when no title was set; that becomes an empty string.
    const char* t = gtk_window_get_title(w.window);
    return std::string(t ? t : "");
  });
}

}  // namespace brenvik::shell
