#include "record/bar_window.h"

#include <algorithm>
#include <cmath>

#include "base/diag.h"
#include "base/ignore_failure.h"
#include "base/threads.h"
#include "record/encoder.h"
#include "record/geometry.h"

namespace brenvik {

namespace {

// The toolbar's corner radius on the page.
constexpr int kToolbarRadius = 8;

int logical(double v) { return static_cast<int>(std::clamp<std::int64_t>(round_saturating(v), -1'000'000, 1'000'000)); }

}  // namespace

Result<shell::Window> build_recording_bar(const shell::AppHandle& app, double x, double y, double width,
                                          double height) {
  shell::WindowConfig c;
  c.label = kRecorderLabel;
  c.url = "index.html";
  c.title = "Recording";
  c.position = shell::Point{logical(x), logical(y)};
  c.size = shell::Size{logical(width), logical(height)};
  c.visible = false;
  c.transparent = true;
  c.decorations = false;
  // GTK sizes a fixed-size window to its page's natural size, which is the size it
  // last had, so a fixed bar could never shrink to a smaller toolbar. Without
  // decorations nothing offers the user a resize anyway.
  c.resizable = true;
  c.minimizable = false;
  c.maximizable = false;
  c.always_on_top = true;
  c.all_workspaces = true;
  c.skip_taskbar = true;
  c.focus = false;
  c.accept_first_mouse = true;
  // A transparent page needs the accelerated path: without it old repaints linger.
  c.acceleration = shell::Acceleration::Default;
  // The window shows only the part of its page outside the recorded area, and
  // only the toolbar where no compositor makes the rest transparent.
  c.framed_page = true;
  c.solid_radius = kToolbarRadius;
  auto w = app.create_window(c);
  if (!w) return err("cannot create the recording bar: " + w.error());
  return w;
}

void hide_recording_bar(const shell::AppHandle& app) {
  if (auto w = app.get_window(kRecorderLabel)) ignore_failure("hide the recording bar", w->hide());
}

void hide_recording_bar_later(const shell::AppHandle& app, std::chrono::steady_clock::duration delay) {
  spawn_detached([app, delay] {
    sleep_fully(delay);
    if (!is_recording(app)) hide_recording_bar(app);
  });
}

void place_recording_bar(const shell::AppHandle& app, const BarFrame& frame) {
  std::optional<shell::Window> w = app.get_window(kRecorderLabel);
  if (!w) {
    auto built = build_recording_bar(app, frame.window.x, frame.window.y, frame.window.width, frame.window.height);
    if (!built) {
      log_tagged("record", built.error());
      return;
    }
    w = *built;
  }
  auto rect = [](const Bar& b) { return shell::Rect{logical(b.x), logical(b.y), logical(b.width), logical(b.height)}; };
  ignore_failure("place the recording bar", w->set_frame(rect(frame.page), rect(frame.window), rect(frame.toolbar)));
  ignore_failure("show the recording bar", w->show());
}

}  // namespace brenvik
