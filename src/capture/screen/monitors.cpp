/*
 * Turns the screen library's monitor handles into plain values and grabs their pixels. Functions
 * in the detail namespace do the work on a library passed in; those in the outer namespace run
 * them on the default one. A full capture lists the monitors, opens one capture call shared by
 * them all, then gives each monitor a thread, which lists again and finds its monitor by id.
 * Failures travel back as Result values, and threads are joined before their results are read.
 */
#include "capture/screen/monitors.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string_view>
#include <thread>

#include "capture/screen/screen_library.h"

#include <malloc.h>

namespace brenvik::detail {

// Drops the fraction, so -960.5 becomes -960. Casting NaN or an out-of-range float to an integer
// is undefined behaviour, so those cases are answered before the cast.
std::int32_t to_i32_toward_zero(float v) {
  if (std::isnan(v)) return 0;
  // INT32_MAX has no exact float; 2147483648 is the first float that no longer fits, hence >=
  // here.
  if (v >= 2147483648.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<std::int32_t>(v);
}

// Unlike the signed version, anything negative becomes 0.
std::uint32_t to_u32_toward_zero(float v) {
  if (std::isnan(v) || v <= 0.0f) return 0;
  if (v >= 4294967296.0f) return UINT32_MAX;
  return static_cast<std::uint32_t>(v);
}

// Only width and height are required. An unreadable position stays 0, an unreadable scale counts
// as 1, and an unreadable primary flag means false. With scale 1.5, a width of 2560 becomes 1706.
Result<MonitorInfo> to_monitor_info(screen::Monitor& m) {
  MonitorInfo info;
  auto scale = m.scale();
  const float s = scale ? *scale : 1.0f;
  // The divisions use s as reported; only the stored field is clamped.
  if (auto x = m.x()) info.x = to_i32_toward_zero(static_cast<float>(*x) / s);
  if (auto y = m.y()) info.y = to_i32_toward_zero(static_cast<float>(*y) / s);
  auto w = m.width();
  if (!w) return err(w.error());
  auto h = m.height();
  if (!h) return err(h.error());
  info.width = to_u32_toward_zero(static_cast<float>(*w) / s);
  info.height = to_u32_toward_zero(static_cast<float>(*h) / s);
  auto name = m.name();
  if (!name) name = m.name();  // a name query may fail transiently: one retry
  if (name) info.name = *name;
  info.id = m.id();
  auto primary = m.primary();
  info.primary = primary && *primary;
  info.scale = (std::isnan(s) || s < 0.1f) ? 0.1f : s;
  return info;
}

// All or nothing: one monitor whose size cannot be read fails the whole list.
Result<std::vector<MonitorInfo>> list_monitors(screen::Library& lib) {
  auto handles = lib.monitors();
  if (!handles) return err("cannot list monitors: " + handles.error());
  std::vector<MonitorInfo> out;
  out.reserve(handles->size());
  for (auto& h : *handles) {
    auto info = to_monitor_info(*h);
    if (!info) return err(info.error());
    out.push_back(std::move(*info));
  }
  if (out.empty()) return err("no monitors found");
  return out;
}

Result<CapturedMonitor> capture_monitor(screen::Library& lib, MonitorInfo info, screen::CaptureCall* call) {
  auto handles = lib.monitors();
  if (!handles) return err(handles.error());
  for (auto& h : *handles) {
    // Handles are not kept between calls, so the id is what ties this listing to the earlier one;
    // no match means the monitor has gone since.
    if (h->id() != info.id) continue;
    auto image = h->capture_in(call);
    if (!image)
      return err("cannot capture monitor " + std::to_string(info.id) + ": " + image.error());
    CapturedMonitor cm;
    // The caller's info is returned unchanged, so its geometry dates from the listing it came
    // from, while the image size below is that of this grab.
    cm.info = std::move(info);
    cm.pixels = std::move(image->rgba);
    cm.image_width = image->width;
    cm.image_height = image->height;
    return cm;
  }
  return err("monitor " + std::to_string(info.id) + " disappeared");
}

namespace {

// Runs one(i) for i < n, each on a thread of its own; the results in order, or
// the first failure in that order.
template <class T, class F>
Result<std::vector<T>> on_threads(std::size_t n, F one) {
  // Sized once and never grown, so each thread's reference to its slot stays valid. No lock is
  // needed: each thread writes only its own slot, and reading waits for the joins.
  std::vector<std::optional<Result<T>>> results(n);
  std::vector<std::thread> threads;
  threads.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    try {
      threads.emplace_back([&one, &slot = results[i], i] {
        try {
          slot.emplace(one(i));
        } catch (...) {
          slot.reset();  // reported as a thread that ended without a result
        }
      });
    } catch (const std::exception& e) {
      // A thread that cannot start is fatal for the whole program.
      std::fprintf(stderr, "cannot start capture thread: %s\n", e.what());
      std::abort();
    }
  }
  // Every thread is joined before any failure is returned, since they all refer to `one` and
  // `results`, which must outlive them.
  for (auto& t : threads) t.join();
  for (auto& r : results) {
    if (!r) return err("capture thread panicked");
    if (!r->ok()) return err(r->error());
  }
  std::vector<T> out;
  out.reserve(n);
  for (auto& r : results) out.push_back(std::move(r->value()));
  return out;
}

}  // namespace

Result<std::vector<CapturedMonitor>> capture_all_monitors(screen::Library& lib) {
  auto listed = list_monitors(lib);
  if (!listed) return err(listed.error());
  // Held here until all grabs are done, as the threads get only the raw pointer. With the portal
  // backend, this object lets all monitors be cut from one picture.
  const std::shared_ptr<screen::CaptureCall> call = lib.begin_capture();
#if BRENVIK_TEST_HOOKS
  // Runs the monitors' grabs one after another, this far apart, so that what
  // they share cannot hang on their timing.
  if (const char* v = std::getenv("BRENVIK_TEST_CAPTURE_APART_MS"); v && std::atoi(v) > 0) {
    std::vector<CapturedMonitor> out;
    for (std::size_t i = 0; i < listed->size(); ++i) {
      if (i) std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(v)));
      // Still a new thread per grab, as in the normal path, but joined before the next pause
      // begins. Three monitors make two pauses.
      auto one = on_threads<CapturedMonitor>(
          1, [&](std::size_t) { return capture_monitor(lib, (*listed)[i], call.get()); });
      if (!one) return err(one.error());
      out.push_back(std::move(one->front()));
    }
    return out;
  }
#endif
  return on_threads<CapturedMonitor>(listed->size(),
                                     [&](std::size_t i) { return capture_monitor(lib, (*listed)[i], call.get()); });
}

Result<std::vector<MonitorArea>> list_server_grab_areas(screen::Library& lib) {
  // Empty here means the server cannot hold grabs, which is no error; a server that can but lists
  // no monitors fails below.
  if (!lib.reads_server_images()) return std::vector<MonitorArea>{};
  auto handles = lib.monitors();
  if (!handles) return err("cannot list monitors: " + handles.error());
  std::vector<MonitorArea> out;
  for (auto& h : *handles) {
    auto info = to_monitor_info(*h);
    if (!info) return err(info.error());
    // The unscaled values, next to the logical ones in `info`. A missing position is an error
    // here, where to_monitor_info would leave it 0.
    auto x = h->x(), y = h->y();
    auto w = h->width(), hh = h->height();
    if (!x || !y || !w || !hh) return err("cannot read the area of monitor " + std::to_string(h->id()));
    out.push_back(MonitorArea{std::move(*info), *x, *y, *w, *hh});
  }
  if (out.empty()) return err("no monitors found");
  return out;
}

Result<std::vector<Pixels>> read_server_images(screen::Library& lib, const std::vector<ServerImage>& images) {
  // ShareablePixels counts per thread, so it must be created inside the lambda, on the thread that
  // does the read, and before it. An empty `images` starts no thread and gives an empty list.
  return on_threads<Pixels>(images.size(), [&](std::size_t i) -> Result<Pixels> {
    const ServerImage& im = images[i];
    // The frame the overlay page is sent: a memory file it maps, not a copy.
    ShareablePixels shareable;
    auto image = lib.read_server_image(im.id, im.width, im.height);
    if (!image) return err("cannot read back the grab of a monitor: " + image.error());
    return std::move(image->rgba);
  });
}

}  // namespace brenvik::detail

namespace brenvik {

Result<std::vector<MonitorInfo>> list_monitors() {
  return detail::list_monitors(screen::default_library());
}

Result<CapturedMonitor> capture_monitor(MonitorInfo info) {
  return detail::capture_monitor(screen::default_library(), std::move(info));
}

Result<std::vector<CapturedMonitor>> capture_all_monitors() {
  return detail::capture_all_monitors(screen::default_library());
}

Result<std::vector<MonitorArea>> list_server_grab_areas() {
  return detail::list_server_grab_areas(screen::default_library());
}

Result<std::vector<Pixels>> read_server_images(const std::vector<ServerImage>& images) {
  return detail::read_server_images(screen::default_library(), images);
}

void prepare_capture_memory() { screen::default_library().prepare(); }

void release_capture_memory() {
  // Runs before the pool is emptied, so any block it frees into the pool gives its pages back too.
  // Pixels still in use keep theirs.
  screen::default_library().release_idle();
  release_pooled_pixels();
  // Frames and covers freed through malloc leave the heap's top and arenas grown.
  malloc_trim(0);
}

}  // namespace brenvik
