#include "capture/output/region_commands.h"

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <span>

#include "capture/output/after_capture.h"
#include "capture/output/crop.h"
#include "capture/png/png_codec.h"
#include "base/diag.h"
#include "capture/capture.h"
#include "shell/bridge.h"

namespace brenvik {

void start_capture(const shell::AppHandle& app, shell::Responder r) {
  spawn_capture_session(app, false, false);
  r.json(nullptr);
}

namespace {

// One shared buffer per monitor, refilled by the next session once no answer holds
// it any more: first touch of a fresh 33 MB mapping costs far more than the copy.
std::mutex frame_cache_mutex;
std::map<std::uint32_t, shell::SharedBuffer> frame_cache;

Result<shell::SharedBuffer> frame_buffer(std::uint32_t monitor_id, std::size_t size) {
  std::lock_guard lock(frame_cache_mutex);
  auto it = frame_cache.find(monitor_id);
  if (it != frame_cache.end() && it->second.size() == size && it->second.use_count() == 1) return it->second;
  auto fresh = shell::SharedBuffer::create(size);
  if (fresh) frame_cache[monitor_id] = *fresh;
  return fresh;
}

}  // namespace

void release_overlay_frames() {
  std::lock_guard lock(frame_cache_mutex);
  std::erase_if(frame_cache, [](const auto& e) { return e.second.use_count() == 1; });
}

namespace {

void answer_overlay_pixels(const shell::AppHandle& app, std::uint32_t monitor_id, const shell::Responder& r) {
  AppState& st = get_app_state(app);
  std::optional<std::size_t> size;
  std::optional<shell::SharedBuffer> view;
  {
    auto monitors = st.monitors.lock();
    for (const auto& m : *monitors) {
      if (m.info.id != monitor_id) continue;
      size = m.pixels.size();
      // A frame in a memory file already (the X11 read-back) is sent as it is: the
      // page's copy is made from it, and no frame-sized buffer is added for it.
      if (int fd = shareable_fd(m.pixels.data(), m.pixels.size()); fd >= 0) {
        if (auto v = shell::SharedBuffer::view_of_file(fd, m.pixels.size())) view = std::move(v).value();
      }
    }
  }
  if (!size) return r.error("capture session expired");
  if (view) return r.raw(std::move(*view));
  // Found or made outside the lock: a fresh frame-sized buffer takes tens of
  // milliseconds to populate.
  Result<shell::SharedBuffer> buffer = frame_buffer(monitor_id, *size);
  bool copied = false;
  {
    auto monitors = st.monitors.lock();
    for (const auto& m : *monitors) {
      if (m.info.id != monitor_id || m.pixels.size() != *size) continue;
      // The one copy: straight into the memory the page's ArrayBuffer is made from.
      if (buffer && *size > 0) std::memcpy(buffer.value().data(), m.pixels.data(), *size);
      copied = true;
    }
  }
  if (!copied) return r.error("capture session expired");
  if (!buffer) return r.error(buffer.error());
  r.raw(std::move(buffer.value()));
}

}  // namespace

// Off the UI thread: the user may be dragging on the window's frozen image while
// the page asks, and the cover draws that selection on the UI thread.
void overlay_pixels(const shell::AppHandle& app, std::uint32_t monitor_id, shell::Responder r) {
  // The page asks for the frame as it takes the session: it acts on input from
  // here, while the frame is still on its way.
  release_overlay_input(app, monitor_id);
  auto answer = [app, monitor_id, r] { answer_overlay_pixels(app, monitor_id, r); };
  if (!app.runtime().spawn(answer)) answer();
}

void overlay_ready(const shell::AppHandle& app, std::uint32_t monitor_id, shell::Responder r) {
  AppState& st = get_app_state(app);
  bool held = false;
  {
    auto monitors = st.monitors.lock();
    for (const auto& m : *monitors) held = held || m.info.id == monitor_id;
  }
  if (!held) return r.json(nullptr);
  show_overlay_when_ready(app, monitor_id);
  std::optional<Instant> started = *st.session_started.lock();
  if (started) {
    auto now = std::chrono::steady_clock::now();
    auto elapsed = now > *started ? now - *started : std::chrono::steady_clock::duration::zero();
    debug("overlay " + std::to_string(monitor_id) + " visible after " +
          format_duration(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed)));
  }
  r.json(nullptr);
}

Result<CaptureImage> crop_and_encode(AppState& state, const Region& region, bool keep_pixels) {
  auto monitors = state.monitors.lock();
  const CapturedMonitor* found = nullptr;
  for (const auto& m : *monitors) {
    if (m.info.id == region.monitor_id) {
      found = &m;
      break;
    }
  }
  if (!found) return err("capture session expired");
  auto rect = clamp_region(region, found->image_width, found->image_height);
  if (!rect) return err("empty region");
  const std::size_t row = static_cast<std::size_t>(found->image_width) * 4;
  CaptureImage out;
  out.monitor = found->info;
  if (!keep_pixels && rect->x == 0 && rect->width == found->image_width) {
    // Whole rows are contiguous already: encode them where they lie.
    std::span<const std::uint8_t> rows(found->pixels.data() + rect->y * row,
                                       static_cast<std::size_t>(rect->height) * row);
    auto png = encode_png(rows, rect->width, rect->height);
    if (!png) return Error{png.error()};
    out.png = std::move(png).value();
    return out;
  }
  Pixels cropped = crop_rgba(found->pixels.data(), found->image_width, *rect);
  auto png = encode_png(cropped, rect->width, rect->height);
  if (!png) return Error{png.error()};
  out.png = std::move(png).value();
  // A copy of the frame is far cheaper than decoding the PNG again for the clipboard.
  if (keep_pixels) out.rgba = DecodedImage{std::move(cropped), rect->width, rect->height};
  return out;
}

void finish_region(const shell::AppHandle& app, const Region& region, shell::Responder r) {
  const bool keep_pixels = after_capture_copies(output_settings(app));
  auto shot = crop_and_encode(get_app_state(app), region, keep_pixels);
  if (!shot) return r.error(shot.error());
  debug("region " + region_debug_text(region) + " -> " + std::to_string(shot->png.size()) + " bytes png");
  (void)reset_capture_session(app);
  auto applied = apply_after_capture(app, std::move(shot).value());
  if (!applied) {
    // The overlays are gone: the page may no longer be there to show the answer.
    report_capture_error(app, applied.error());
    return r.error(applied.error());
  }
  r.json(nullptr);
}

}  // namespace brenvik
