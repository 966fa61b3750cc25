#include "capture/output/fullscreen.h"

#include <memory>
#include <thread>

#include "capture/output/after_capture.h"
#include "capture/png/png_codec.h"
#include "capture/session/session.h"
#include "capture/capture.h"
#include "base/inflight.h"
#include "base/threads.h"

namespace brenvik {

namespace {

Result<void> grab_encode_apply(const shell::AppHandle& app) {
  const bool keep_pixels = after_capture_copies(output_settings(app));
  CaptureImage image;
  {
    auto captured = capture_all_monitors();
    if (!captured) return Error{captured.error()};
    std::vector<MonitorInfo> infos;
    for (const auto& m : *captured) infos.push_back(m.info);
    auto index = preselected_monitor(infos);  // the same rule as the overlays' preselection
    if (!index) return err("no monitor");
    CapturedMonitor& m = (*captured)[*index];
    auto encoded = encode_png(m.pixels, m.image_width, m.image_height);
    if (!encoded) return Error{encoded.error()};
    image.png = std::move(encoded).value();
    image.monitor = m.info;
    // The clipboard takes the grabbed pixels themselves, not a decode of the PNG.
    if (keep_pixels) image.rgba = DecodedImage{std::move(m.pixels), m.image_width, m.image_height};
  }  // the captured images, but for one kept for the clipboard, are dropped before the file is written
  return apply_after_capture(app, std::move(image));
}

}  // namespace

void capture_full_screen(shell::AppHandle app) {
  AppState& st = get_app_state(app);
  if (st.session_active.exchange(true)) return;
  Result<void> outcome = grab_encode_apply(app);
  (void)reset_capture_session(app);
  if (!outcome) report_capture_error(app, outcome.error());
}

void start_fullscreen_capture(const shell::AppHandle& app) {
  if (output_settings(app).afterCapture == AfterCapture::Editor) {
    spawn_capture_session(app, true, false);
    return;
  }
  // Quitting waits for the grab, the encoding and the file or copy, from here on.
  auto op = std::make_shared<inflight::Operation>(inflight::begin(
      "capture", output_settings(app).afterCapture == AfterCapture::Save ? kNotSavedAtQuit : kNotCopiedAtQuit));
  spawn_detached([app, op] {
    capture_full_screen(app);
    op->end();
  });
}

void start_fullscreen_capture(const shell::AppHandle& app, shell::Responder r) {
  start_fullscreen_capture(app);
  r.json(nullptr);
}

}  // namespace brenvik
