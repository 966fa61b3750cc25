// Wayland backend for wlroots compositors: outputs from wl_output/xdg-output,
// grabs through wlr-screencopy into shared-memory buffers.
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "capture/screen/screen_library.h"
#include "capture/screen/shm_pool.h"
#include "capture/screen/wayland_outputs.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"

namespace brenvik::screen {
namespace {

// A compositor that never answers must not hang the capture session.
constexpr int kFrameTimeoutMs = 5000;

// Filled in by the listener callbacks below while capture() waits in dispatch_until. It lives on
// capture()'s stack, so the frame proxy that points to it must be destroyed first.
struct Frame {
  bool have_buffer = false;
  std::uint32_t format = 0, width = 0, height = 0, stride = 0;
  std::uint32_t flags = 0;
  bool ready = false;
  bool failed = false;
};

void f_buffer(void* d, zwlr_screencopy_frame_v1*, uint32_t format, uint32_t w, uint32_t h, uint32_t stride) {
  auto* f = static_cast<Frame*>(d);
  f->have_buffer = true;
  f->format = format;
  f->width = w;
  f->height = h;
  f->stride = stride;
}
void f_flags(void* d, zwlr_screencopy_frame_v1*, uint32_t flags) { static_cast<Frame*>(d)->flags = flags; }
void f_ready(void* d, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) { static_cast<Frame*>(d)->ready = true; }
void f_failed(void* d, zwlr_screencopy_frame_v1*) { static_cast<Frame*>(d)->failed = true; }
// Damage, dmabuf and buffer_done events belong to later protocol versions than the version 1 bound
// for the manager, so these three only fill the listener's slots.
void f_damage(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void f_dmabuf(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {}
void f_buffer_done(void*, zwlr_screencopy_frame_v1*) {}
const zwlr_screencopy_frame_v1_listener kFrameListener = {f_buffer, f_flags,  f_ready,      f_failed,
                                                          f_damage, f_dmabuf, f_buffer_done};

// Dispatches events until done() holds, the connection breaks or time runs out.
template <class Pred>
Result<void> dispatch_until(wl_display* d, Pred done) {
  // One deadline covers the whole wait: events that do not satisfy done() buy no extra time.
  // capture() waits twice, so a grab can take up to about ten seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFrameTimeoutMs);
  while (!done()) {
    // prepare_read fails while events are still queued, so they are dispatched first. Once it
    // succeeds, each path must either read or cancel, or other readers of this display would
    // block.
    while (wl_display_prepare_read(d) != 0)
      if (wl_display_dispatch_pending(d) < 0) return err("the Wayland connection failed");
    // The events just dispatched may have been the awaited ones; polling now could sleep until the
    // timeout for something that has already come.
    if (done()) {
      wl_display_cancel_read(d);
      break;
    }
    // Requests are only buffered until flushed; without this the compositor might never see the
    // one whose answer is awaited.
    wl_display_flush(d);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      wl_display_cancel_read(d);
      return err("the compositor did not deliver the frame in time");
    }
    pollfd p{wl_display_get_fd(d), POLLIN, 0};
    const int r = poll(&p, 1, int(left));
    if (r <= 0) {
      wl_display_cancel_read(d);
      // A signal is no failure: the loop starts over and recomputes the time left.
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) return err("the compositor did not deliver the frame in time");
      return err("the Wayland connection failed");
    }
    if (wl_display_read_events(d) < 0 || wl_display_dispatch_pending(d) < 0)
      return err("the Wayland connection failed");
  }
  return ok();
}

// Writes tightly packed RGBA rows, dropping any stride padding. Alpha is set to 0xFF because the X
// formats leave that byte undefined.
void to_rgba(const Frame& f, const std::uint8_t* src, std::uint8_t* dst) {
  // Little-endian wl_shm formats: XRGB/ARGB are bytes B, G, R, X; XBGR/ABGR are R, G, B, X.
  const bool bgr = f.format == WL_SHM_FORMAT_XRGB8888 || f.format == WL_SHM_FORMAT_ARGB8888;
  const bool yinv = f.flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT;
  for (std::uint32_t y = 0; y < f.height; ++y) {
    // With Y_INVERT the rows come bottom first: at height 1080, output row 0 reads source row
    // 1079.
    const std::uint8_t* s = src + std::size_t(yinv ? f.height - 1 - y : y) * f.stride;
    std::uint8_t* d = dst + std::size_t(y) * f.width * 4;
    if (bgr) {
      for (std::uint32_t i = 0; i < f.width; ++i) {
        d[4 * i + 0] = s[4 * i + 2];
        d[4 * i + 1] = s[4 * i + 1];
        d[4 * i + 2] = s[4 * i + 0];
        d[4 * i + 3] = 0xFF;
      }
    } else {
      for (std::uint32_t i = 0; i < f.width; ++i) {
        d[4 * i + 0] = s[4 * i + 0];
        d[4 * i + 1] = s[4 * i + 1];
        d[4 * i + 2] = s[4 * i + 2];
        d[4 * i + 3] = 0xFF;
      }
    }
  }
}

// The frame arrives in the output's buffer orientation; monitors are seen
// upright, so rotated or flipped outputs are turned back here.
void apply_transform(std::int32_t t, const Pixels& src, std::uint32_t bw, std::uint32_t bh, Image& out) {
  // Odd transforms are the quarter turns, which swap the sides: a 1920x1080 buffer with transform
  // 1 gives a 1080x1920 image whose pixel (0, 0) comes from buffer column 0, row 1079.
  const bool swap = t & 1;
  const std::uint32_t w = swap ? bh : bw, h = swap ? bw : bh;
  out.width = w;
  out.height = h;
  out.rgba.resize(std::size_t(w) * h * 4);
  const auto* s = reinterpret_cast<const std::uint32_t*>(src.data());
  auto* d = reinterpret_cast<std::uint32_t*>(out.rgba.data());
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      // Undo the flip first (it is applied after the rotation), then the rotation.
      std::uint32_t ux = (t & 4) ? w - 1 - x : x, uy = y;
      std::uint32_t sx, sy;
      switch (t & 3) {
        case 0: sx = ux, sy = uy; break;
        case 1: sx = uy, sy = bh - 1 - ux; break;
        case 2: sx = bw - 1 - ux, sy = bh - 1 - uy; break;
        default: sx = bw - 1 - uy, sy = ux; break;
      }
      d[std::size_t(y) * w + x] = s[std::size_t(sy) * bw + sx];
    }
}

class WlrMonitor final : public WaylandMonitor {
 public:
  using WaylandMonitor::WaylandMonitor;
  Result<Image> capture() override;
};

// Takes two exchanges: the compositor first describes the buffer it wants, then copies into one
// made to match. The guards unwind in reverse order on return: wl_buffer, pooled memory, frame.
Result<Image> WlrMonitor::capture() {
  wl_display* d = s_->display;
  Frame f;
  auto* frame = zwlr_screencopy_manager_v1_capture_output(s_->screencopy, 0, o_->output);
  zwlr_screencopy_frame_v1_add_listener(frame, &kFrameListener, &f);
  struct FrameGuard {
    zwlr_screencopy_frame_v1* f;
    ~FrameGuard() { zwlr_screencopy_frame_v1_destroy(f); }
  } frame_guard{frame};
  if (auto r = dispatch_until(d, [&] { return f.have_buffer || f.failed; }); !r) return err(r.error());
  if (f.failed) return err("the compositor refused to copy the output");
  // to_rgba takes any format that is not BGR for RGB, so other layouts have to stop here.
  if (f.format != WL_SHM_FORMAT_XRGB8888 && f.format != WL_SHM_FORMAT_ARGB8888 &&
      f.format != WL_SHM_FORMAT_XBGR8888 && f.format != WL_SHM_FORMAT_ABGR8888) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08x", f.format);
    return err(std::string("unsupported pixel format ") + hex);
  }
  // to_rgba reads width * 4 bytes per row, so a shorter stride would run past the row. For a huge
  // width that product can wrap in 32 bits, but the 32768 limit rejects it anyway.
  if (f.width == 0 || f.height == 0 || f.stride < f.width * 4 || f.width > 32768 || f.height > 32768)
    return err("the compositor offered an invalid buffer");
  const std::size_t size = std::size_t(f.stride) * f.height;
  auto buf = take_shm_buffer(size);
  if (!buf) return err(buf.error());
  struct BufGuard {
    ShmBuffer b;
    ~BufGuard() { release_shm_buffer(b); }
  } buf_guard{*buf};
  // The pooled buffer may be larger than this frame; the wl_buffer covers only its first stride *
  // height bytes.
  wl_shm_pool* pool = wl_shm_create_pool(s_->shm, buf->fd, std::int32_t(buf->size));
  wl_buffer* wb = wl_shm_pool_create_buffer(pool, 0, std::int32_t(f.width), std::int32_t(f.height),
                                            std::int32_t(f.stride), f.format);
  // The wl_buffer keeps the pool's memory alive on the compositor's side, so the pool object can
  // go at once.
  wl_shm_pool_destroy(pool);
  struct WbGuard {
    wl_buffer* b;
    ~WbGuard() { wl_buffer_destroy(b); }
  } wb_guard{wb};
  zwlr_screencopy_frame_v1_copy(frame, wb);
  if (auto r = dispatch_until(d, [&] { return f.ready || f.failed; }); !r) return err(r.error());
  if (f.failed) return err("the compositor failed to copy the output");
  Image img;
  img.width = f.width;
  img.height = f.height;
  img.rgba.resize(std::size_t(f.width) * f.height * 4);
  to_rgba(f, buf->ptr, img.rgba.data());
  if (o_->transform == WL_OUTPUT_TRANSFORM_NORMAL) return img;
  Image upright;
  apply_transform(o_->transform, img.rgba, img.width, img.height, upright);
  return upright;
}

class WlrLibrary final : public Library {
 public:
  Result<MonitorList> monitors() override {
    auto s = WaylandSession::open();
    if (!s) return err(s.error());
    if (!(*s)->screencopy) return err("the compositor offers no screencopy");
    if (!(*s)->shm) return err("the compositor offers no shared memory");
    MonitorList out;
    // Each monitor shares ownership of the session, which keeps its raw output pointer valid.
    for (auto& o : (*s)->outputs) out.push_back(std::make_unique<WlrMonitor>(*s, o.get()));
    return out;
  }
};

}  // namespace

// Opens a session only to probe. A failed connection also gives null, which sends choose() to the
// portal.
std::unique_ptr<Library> make_wlr_library() {
  auto s = WaylandSession::open();
  if (!s || !(*s)->screencopy) return nullptr;
  return std::make_unique<WlrLibrary>();
}

}  // namespace brenvik::screen
