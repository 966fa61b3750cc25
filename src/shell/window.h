#pragma once
// Webview windows: their attributes at creation, their events, and a handle
// through which any thread operates on one window by its label.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "shell/cover.h"
#include "shell/types.h"

namespace brenvik::shell {

namespace detail {
class Core;
}

// When the page's compositing may use the GPU path. Opaque windows that must
// appear fast (overlays, editor, settings) do best with Never; a transparent
// window must keep Default, since with acceleration off it leaves ghosts of
// earlier repaints (or paints black over a native underlay).
enum class Acceleration { Default, Never, Always };

struct WindowConfig {
  std::string label;                 // unique; lower-case by convention
  std::string url = "index.html";    // page path inside the app scheme
  std::string title;
  Size size{800, 600};               // inner size, logical pixels
  std::optional<Size> min_size;
  std::optional<Point> position;     // logical desktop pixels; none: centred
  bool visible = true;               // shown at creation
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool closable = true;
  bool decorations = true;
  bool transparent = false;          // window and page background
  // Opaque 0xRRGGBB that the window and the page show until the page paints its
  // own; none: the theme's (light) window colour flashes first.
  std::optional<std::uint32_t> background;
  bool always_on_top = false;
  bool all_workspaces = false;
  bool skip_taskbar = false;
  bool focus = true;                 // take the focus when shown at creation
  bool accept_first_mouse = false;   // X11 delivers the first click anyway; kept for callers
  // Override-redirect window that stays mapped: while "hidden" it sits off
  // screen, show() puts it at its position. A re-shown webview otherwise
  // flashes its previous frame for up to 0.6 s. The window manager never sees
  // it: no decorations, no taskbar entry, focus only by explicit set_focus().
  // Only where the windows are X11 windows (GDK's X11 backend, on Xwayland too);
  // on Wayland it is an ordinary window.
  bool override_redirect = false;
  // Wayland, where a client cannot place its windows: cover the monitor whose
  // logical rectangle is `position` and `size`, whole and above panels, with the
  // keyboard (a layer-shell overlay surface where the compositor has them, else
  // full screen on that monitor). Elsewhere nothing changes.
  bool cover_monitor = false;
  Acceleration acceleration = Acceleration::Default;
  // A native picture layer over the page (set_cover), for a window that must
  // show an image before its page has painted it.
  bool cover = false;
  std::optional<Icon> icon;          // none: the application's default icon
  // A transparent window whose page draws only a card: without a compositor its
  // transparent rest shows black, so the window is then cut (drawn area and
  // input) to this rectangle, window-relative logical pixels, corners rounded.
  std::optional<Rect> solid;
  int solid_radius = 0;
  // The page sits in a layout, so that set_frame can show only a part of it.
  bool framed_page = false;
};

// One event of one window, handed to the window-event hook on the UI thread.
class WindowEvent {
 public:
  enum class Kind {
    CloseRequested,  // the user or close() asked; prevent_close() keeps the window
    Focus,           // focused() tells gained (true) or lost (false)
    Destroyed,       // the window is gone; its label is free again
    ScaleChanged,    // the window's scale factor is now scale()
  };

  WindowEvent(Kind kind, bool focused = false) : kind_(kind), focused_(focused) {}
  static WindowEvent scale_changed(int scale) {
    WindowEvent ev(Kind::ScaleChanged);
    ev.scale_ = scale;
    return ev;
  }
  Kind kind() const { return kind_; }
  bool focused() const { return focused_; }
  // Only meaningful for ScaleChanged.
  int scale() const { return scale_; }
  // Only meaningful for CloseRequested.
  void prevent_close() { prevented_ = true; }
  bool close_prevented() const { return prevented_; }

 private:
  Kind kind_;
  bool focused_ = false;
  bool prevented_ = false;
  int scale_ = 1;
};

// A cheap handle to the window with a label; it does not keep the window
// alive. Every operation may be called from any thread: off the UI thread it
// is posted to the loop and waited for, on the UI thread it runs inline. An
// operation on a label without a window fails with "window {} not found".
class Window {
 public:
  Window(std::shared_ptr<detail::Core> core, std::string label)
      : core_(std::move(core)), label_(std::move(label)) {}

  const std::string& label() const { return label_; }
  bool exists() const;

  Result<void> show() const;
  Result<void> hide() const;
  Result<void> set_focus() const;
  Result<void> minimize() const;
  Result<void> unminimize() const;
  // A close request: passes through the window-event hook, which may refuse it;
  // an unrefused close destroys the window.
  Result<void> close() const;
  // Destroys the window without asking the hook.
  Result<void> destroy() const;
  Result<void> set_position(Point logical) const;
  Result<void> set_size(Size logical) const;  // inner size
  // Windows created with `framed_page` only. Lays the page out at `page` and
  // makes the window `window` (both logical desktop pixels), showing the part of
  // the page it covers; `solid` (desktop pixels too) replaces the config's.
  Result<void> set_frame(Rect page, Rect window, std::optional<Rect> solid) const;
  Result<void> center() const;
  Result<void> set_title(const std::string& title) const;
  Result<void> set_always_on_top(bool on) const;
  // Moves the window with the pointer while its first button is held.
  Result<void> start_dragging() const;
  // Windows created with `cover` only. set_cover paints `image` over the page,
  // which keeps rendering beneath it but takes no part in the window's paint.
  // lift_cover uncovers the page once an update of it has reached the window
  // after this call and its updates have paused (so never with a frame older
  // than the call), or after `at_most`; `lifted` then runs on the UI thread.
  // clear_cover uncovers at once.
  // Both drop the image's owner as they uncover.
  // A cover set with `hold_input` keeps the page's input until release_input
  // or the lift hands it to the page in order; clear_cover discards it.
  // grab_cover copies the screen's pixels in `area` (physical pixels of the X
  // root window) into the cover's image inside the display server, for a
  // set_cover with `grabbed`, and answers that image's X pixmap, from which the
  // same pixels can be read back. X11 only, where the cover keeps its image in
  // the server; else it fails.
  Result<std::uint32_t> grab_cover(Rect area) const;
  Result<void> set_cover(CoverImage image) const;
  Result<void> lift_cover(std::chrono::milliseconds at_most, std::function<void()> lifted = {}) const;
  Result<void> release_input() const;
  // Windows created with `cover` only. Sends the page a pointer motion where the
  // pointer is, behind every pointer event given to it so far, time-stamped as
  // the newest input; answers whether it went (not before any pointer input).
  Result<bool> sync_input() const;
  Result<void> clear_cover() const;
  // The page drops the buffers it keeps for reused raw answers (and the mappings
  // behind them); the next such answer makes fresh ones.
  Result<void> release_page_buffers() const;

  Result<bool> is_visible() const;
  Result<bool> is_focused() const;
  // The pointer is over the shown window now. Answers false where the desktop
  // does not tell where the pointer is (Wayland).
  Result<bool> has_pointer() const;
  Result<bool> is_minimized() const;
  Result<Size> inner_size() const;
  Result<Point> position() const;  // logical, outer top-left
  Result<double> scale_factor() const;
  Result<std::string> title() const;

 private:
  std::shared_ptr<detail::Core> core_;
  std::string label_;
};

}  // namespace brenvik::shell
