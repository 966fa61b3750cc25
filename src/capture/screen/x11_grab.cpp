// X11 backend: monitors from RandR 1.5, grabs through MIT-SHM with a plain
// GetImage fallback. One connection is shared by all capture threads (xcb is
// thread-safe). A frame comes through small shared-memory segments strip by strip:
// a segment the size of a 4K frame would keep 33 MB resident between captures, and
// touching fresh shared memory costs far more than the few extra round trips.
#include <sys/mman.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/unique_mapping.h"
#include "capture/screen/screen_library.h"
#include "capture/screen/shm_pool.h"
#include "capture/screen/wayland_outputs.h"
#include "capture/screen/x11_scale.h"

namespace brenvik::screen {
namespace {

std::string x_error_text(const xcb_generic_error_t* e) {
  static const char* const names[] = {nullptr,       "BadRequest", "BadValue",  "BadWindow",
                                      "BadPixmap",   "BadAtom",    "BadCursor", "BadFont",
                                      "BadMatch",    "BadDrawable", "BadAccess", "BadAlloc",
                                      "BadColor",    "BadGC",      "BadIDChoice", "BadName",
                                      "BadLength",   "BadImplementation"};
  const int code = e->error_code;
  if (code > 0 && code < int(sizeof names / sizeof *names))
    return std::string("X error ") + names[code];
  return "X error " + std::to_string(code);
}

// Said when the pixels would come from Xwayland's root and no Wayland display
// was found to take them from instead.
constexpr const char* kXwaylandRefusal =
    "the X display is Xwayland, which shows no Wayland window, and no Wayland display was found "
    "to capture from (set WAYLAND_DISPLAY)";

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <class T>
Reply<T> own(T* p) {
  return Reply<T>(p, &std::free);
}

// How the root window's pixels sit in a 32-bit word.
struct PixelFormat {
  int rshift = 16, gshift = 8, bshift = 0;
  bool msb_first = false;
};

int mask_shift(std::uint32_t mask) {
  // Only 8-bit channels can be copied without loss or scaling.
  for (int s = 0; s <= 24; s += 8)
    if (mask == (0xFFu << s)) return s;
  return -1;
}

// One strip: 2 MiB, about 136 rows of a 4K monitor. Two per grab in flight.
constexpr std::size_t kStripBytes = 2u << 20;
constexpr std::size_t kSegmentsPerGrab = 2;
// Enough for two monitors grabbed at once; more are made on demand and dropped
// again by release_idle().
constexpr std::size_t kKeptSegments = 4;

struct Segment {
  UniqueMapping mem;
  xcb_shm_seg_t seg = 0;
  bool busy = false;
};

class Connection {
 public:
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
  std::string display;
  int screen_number = 0;
  bool randr15 = false;
  bool shm = false;
  // The server is Xwayland: its root shows X11 windows only, Wayland ones black.
  bool xwayland = false;
  std::string format_error;  // non-empty when the root's pixels cannot be converted
  PixelFormat format;

  ~Connection() {
    if (c) xcb_disconnect(c);
  }

  static Result<std::shared_ptr<Connection>> open(const std::string& display) {
    auto conn = std::make_shared<Connection>();
    conn->display = display;
    int screen_num = 0;
    conn->c = xcb_connect(display.c_str(), &screen_num);
    if (!conn->c || xcb_connection_has_error(conn->c))
      return err("cannot open X display \"" + display + "\"");
    const xcb_setup_t* setup = xcb_get_setup(conn->c);
    auto it = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screen_num && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return err("X display \"" + display + "\" has no screen " + std::to_string(screen_num));
    conn->screen = it.data;
    conn->screen_number = screen_num;
    conn->read_format(setup);

    // A request to a missing extension would close the connection: ask first.
    const auto* randr = xcb_get_extension_data(conn->c, &xcb_randr_id);
    if (randr && randr->present) {
      auto rv = own(xcb_randr_query_version_reply(conn->c, xcb_randr_query_version(conn->c, 1, 5), nullptr));
      conn->randr15 = rv && (rv->major_version > 1 || (rv->major_version == 1 && rv->minor_version >= 5));
    }
    conn->xwayland = conn->is_xwayland(randr && randr->present);
    const auto* mitshm = xcb_get_extension_data(conn->c, &xcb_shm_id);
    if (mitshm && mitshm->present) {
      auto sv = own(xcb_shm_query_version_reply(conn->c, xcb_shm_query_version(conn->c), nullptr));
      // Passing a memfd needs MIT-SHM 1.2.
      conn->shm = sv && (sv->major_version > 1 || (sv->major_version == 1 && sv->minor_version >= 2));
    }
    return conn;
  }

  bool broken() const { return xcb_connection_has_error(c) != 0; }

  // Xwayland says so by its own extension (from 23.1) or, before that, by the
  // names of its RandR outputs ("XWAYLAND0", ...); its vendor string is X.Org's.
  bool is_xwayland(bool randr) {
    static constexpr char kName[] = "XWAYLAND";
    auto ext = own(xcb_query_extension_reply(c, xcb_query_extension(c, sizeof kName - 1, kName), nullptr));
    if (ext && ext->present) return true;
    if (!randr) return false;
    auto res = own(xcb_randr_get_screen_resources_current_reply(
        c, xcb_randr_get_screen_resources_current(c, screen->root), nullptr));
    if (!res) return false;
    const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(res.get());
    const int n = xcb_randr_get_screen_resources_current_outputs_length(res.get());
    for (int i = 0; i < n; ++i) {
      auto info = own(xcb_randr_get_output_info_reply(
          c, xcb_randr_get_output_info(c, outputs[i], res->config_timestamp), nullptr));
      if (!info) continue;
      const std::string_view name(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                                  std::size_t(xcb_randr_get_output_info_name_length(info.get())));
      if (name.substr(0, sizeof kName - 1) == kName) return true;
    }
    return false;
  }

  Result<Image> grab(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
    if (!format_error.empty()) return err(format_error);
    if (w == 0 || h == 0) return err("monitor has no area");
    if (w > 32767 || h > 32767 || x < -32768 || y < -32768 || x > 32767 || y > 32767)
      return err("monitor geometry out of range");
    return grab_from(screen->root, x, y, w, h);
  }

  // The whole of a pixmap of the root's depth, made by any client.
  Result<Image> read_pixmap(xcb_drawable_t pixmap, std::uint32_t w, std::uint32_t h) {
    if (!format_error.empty()) return err(format_error);
    if (w == 0 || h == 0 || w > 32767 || h > 32767) return err("image size out of range");
    return grab_from(pixmap, 0, 0, w, h);
  }

 private:
  std::mutex mu_;
  std::vector<Segment> segments_;
  bool shm_failed_ = false;

  Result<Image> grab_from(xcb_drawable_t d, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
    if (use_shm()) {
      auto r = grab_shm(d, x, y, w, h);
      if (r.ok()) return r;
      if (use_shm()) return r;  // a real grab error, not a missing extension
    }
    return grab_plain(d, x, y, w, h);
  }

  bool use_shm() {
    std::lock_guard lock(mu_);
    return shm && !shm_failed_;
  }

  void read_format(const xcb_setup_t* setup) {
    const std::uint8_t depth = screen->root_depth;
    int bpp = 0;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
      if (f.data->depth == depth) bpp = f.data->bits_per_pixel;
    const xcb_visualtype_t* visual = nullptr;
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem && !visual; xcb_depth_next(&d))
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
        if (v.data->visual_id == screen->root_visual) {
          visual = v.data;
          break;
        }
    const auto unsupported = "unsupported pixel format: depth " + std::to_string(depth) + ", " +
                             std::to_string(bpp) + " bits per pixel";
    if (bpp != 32 || !visual || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR) {
      format_error = unsupported;
      return;
    }
    format.rshift = mask_shift(visual->red_mask);
    format.gshift = mask_shift(visual->green_mask);
    format.bshift = mask_shift(visual->blue_mask);
    format.msb_first = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    if (format.rshift < 0 || format.gshift < 0 || format.bshift < 0) format_error = unsupported;
  }

  void convert(const std::uint8_t* src, std::size_t src_stride, std::uint32_t w, std::uint32_t rows,
               std::uint8_t* dst) const {
    const PixelFormat f = format;
    for (std::uint32_t yy = 0; yy < rows; ++yy) {
      const std::uint8_t* s = src + yy * src_stride;
      std::uint8_t* d = dst + std::size_t(yy) * w * 4;
      if (!f.msb_first && f.rshift == 16 && f.gshift == 8 && f.bshift == 0) {
        // The common layout: bytes B, G, R, X.
        for (std::uint32_t i = 0; i < w; ++i) {
          d[4 * i + 0] = s[4 * i + 2];
          d[4 * i + 1] = s[4 * i + 1];
          d[4 * i + 2] = s[4 * i + 0];
          d[4 * i + 3] = 0xFF;
        }
        continue;
      }
      for (std::uint32_t i = 0; i < w; ++i) {
        std::uint32_t v;
        if (f.msb_first)
          v = std::uint32_t(s[4 * i]) << 24 | std::uint32_t(s[4 * i + 1]) << 16 |
              std::uint32_t(s[4 * i + 2]) << 8 | s[4 * i + 3];
        else
          v = std::uint32_t(s[4 * i + 3]) << 24 | std::uint32_t(s[4 * i + 2]) << 16 |
              std::uint32_t(s[4 * i + 1]) << 8 | s[4 * i];
        d[4 * i + 0] = std::uint8_t(v >> f.rshift);
        d[4 * i + 1] = std::uint8_t(v >> f.gshift);
        d[4 * i + 2] = std::uint8_t(v >> f.bshift);
        d[4 * i + 3] = 0xFF;
      }
    }
  }

  struct SegmentRef {
    std::uint8_t* ptr;
    xcb_shm_seg_t seg;
  };

  // Takes a free segment of at least `size` bytes, creating one when needed.
  Result<SegmentRef> take_segment(std::size_t size) {
    std::lock_guard lock(mu_);
    Segment* best = nullptr;
    for (auto& s : segments_)
      if (!s.busy && s.mem.size() >= size && (!best || s.mem.size() < best->mem.size())) best = &s;
    if (best) {
      best->busy = true;
      return SegmentRef{best->mem.bytes(), best->seg};
    }
    // Keep at most a few idle segments; drop an idle one before adding another.
    if (segments_.size() >= 4) {
      for (auto it = segments_.begin(); it != segments_.end(); ++it)
        if (!it->busy) {
          xcb_shm_detach(c, it->seg);
          segments_.erase(it);
          break;
        }
    }
    auto mem = create_shm_buffer(size);
    if (!mem) return err(mem.error());
    const int fd = mem->fd;
    Segment s;
    s.mem = UniqueMapping(mem->ptr, mem->size);
    s.seg = xcb_generate_id(c);
    // xcb closes the descriptor once it is sent.
    auto* e = xcb_request_check(c, xcb_shm_attach_fd_checked(c, s.seg, fd, 0));
    if (e) {
      free(e);
      shm_failed_ = true;  // e.g. a remote display: fall back to plain GetImage
      return err("cannot attach shared memory");
    }
    s.busy = true;
    const SegmentRef ref{s.mem.bytes(), s.seg};
    segments_.push_back(std::move(s));
    return ref;
  }

  Result<Image> grab_shm(xcb_drawable_t d, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
    const std::size_t row = std::size_t(w) * 4;
    const std::uint32_t rows_per =
        std::uint32_t(std::clamp<std::size_t>(kStripBytes / row, 1, h));
    const std::size_t strip = rows_per * row;
    const std::uint32_t strips = (h + rows_per - 1) / rows_per;
    SegmentRef segs[kSegmentsPerGrab];
    std::size_t held = 0;
    auto give_back = [&] {
      for (std::size_t i = 0; i < held; ++i) release(segs[i].seg);
    };
    for (; held < std::min<std::size_t>(kSegmentsPerGrab, strips); ++held) {
      auto seg = take_segment(strip);
      if (!seg) {
        give_back();
        return err(seg.error());
      }
      segs[held] = *seg;
    }
    auto request = [&](std::uint32_t k) {
      const std::uint32_t y0 = k * rows_per;
      const std::uint32_t rows = std::min(rows_per, h - y0);
      return xcb_shm_get_image(c, d, std::int16_t(x), std::int16_t(y + std::int32_t(y0)),
                               std::uint16_t(w), std::uint16_t(rows), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                               segs[k % held].seg, 0);
    };
    Image img;
    img.width = w;
    img.height = h;
    // The session's frozen frame, one per monitor and the only frame-sized buffer
    // the grab makes: a pool block on huge pages (pixels.h), its pages given back
    // at idle and refaulted cheaply by the next session. The strips above are small.
    img.rgba.resize(std::size_t(w) * h * 4);
    // The next strip is asked for before this one is converted, into the other
    // segment; a single strip needs only one.
    xcb_shm_get_image_cookie_t cookie = request(0);
    for (std::uint32_t k = 0; k < strips; ++k) {
      xcb_generic_error_t* e = nullptr;
      auto reply = own(xcb_shm_get_image_reply(c, cookie, &e));
      if (!reply) {
        std::string msg = e ? x_error_text(e) : "connection to the X server lost";
        free(e);
        give_back();
        return err(msg);
      }
      if (k + 1 < strips) cookie = request(k + 1);
      const std::uint32_t y0 = k * rows_per;
      const std::uint32_t rows = std::min(rows_per, h - y0);
      convert(segs[k % held].ptr, row, w, rows, img.rgba.data() + std::size_t(y0) * row);
    }
    give_back();
    return img;
  }

 public:
  // Makes the kept segments and lets the server write into each once, so that
  // neither side takes a page fault in the first capture.
  void prepare(std::uint32_t w, std::uint32_t h) {
    if (!use_shm() || w == 0 || h == 0 || w > 32767 || h > 32767) return;
    const std::size_t row = std::size_t(w) * 4;
    const std::uint32_t rows = std::uint32_t(std::clamp<std::size_t>(kStripBytes / row, 1, h));
    std::vector<SegmentRef> taken;
    for (std::size_t i = 0; i < kKeptSegments; ++i) {
      auto seg = take_segment(std::size_t(rows) * row);
      if (!seg) break;
      taken.push_back(*seg);
    }
    std::vector<xcb_shm_get_image_cookie_t> cookies;
    for (const auto& seg : taken)
      cookies.push_back(xcb_shm_get_image(c, screen->root, 0, 0, std::uint16_t(w), std::uint16_t(rows), ~0u,
                                          XCB_IMAGE_FORMAT_Z_PIXMAP, seg.seg, 0));
    for (auto& ck : cookies) std::free(xcb_shm_get_image_reply(c, ck, nullptr));
#ifdef MADV_POPULATE_READ
    // Our own mapping too: the first conversion would otherwise fault it in page by page.
    for (const auto& seg : taken) madvise(seg.ptr, std::size_t(rows) * row, MADV_POPULATE_READ);
#endif
    for (const auto& seg : taken) release(seg.seg);
  }

  // Drops idle segments beyond the kept few.
  void release_idle() {
    std::lock_guard lock(mu_);
    std::size_t kept = 0;
    for (auto it = segments_.begin(); it != segments_.end();) {
      if (!it->busy && ++kept > kKeptSegments) {
        xcb_shm_detach(c, it->seg);
        it = segments_.erase(it);
      } else {
        ++it;
      }
    }
    xcb_flush(c);
  }

 private:
  void release(xcb_shm_seg_t id) {
    std::lock_guard lock(mu_);
    for (auto& s : segments_)
      if (s.seg == id) s.busy = false;
  }

  Result<Image> grab_plain(xcb_drawable_t d, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
    // Strips of about 4 MiB, all requested before the first reply is read.
    const std::uint32_t rows_per = std::max<std::uint32_t>(1, (4u << 20) / (w * 4));
    std::vector<xcb_get_image_cookie_t> cookies;
    for (std::uint32_t y0 = 0; y0 < h; y0 += rows_per) {
      const std::uint32_t rows = std::min(rows_per, h - y0);
      cookies.push_back(xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, d, std::int16_t(x),
                                      std::int16_t(y + std::int32_t(y0)), std::uint16_t(w),
                                      std::uint16_t(rows), ~0u));
    }
    Image img;
    img.width = w;
    img.height = h;
    img.rgba.resize(std::size_t(w) * h * 4);
    std::string failure;
    std::uint32_t y0 = 0;
    for (auto& ck : cookies) {
      const std::uint32_t rows = std::min(rows_per, h - y0);
      xcb_generic_error_t* e = nullptr;
      auto reply = own(xcb_get_image_reply(c, ck, &e));
      if (!reply) {
        if (failure.empty()) failure = e ? x_error_text(e) : "connection to the X server lost";
        free(e);
      } else if (failure.empty()) {
        const int len = xcb_get_image_data_length(reply.get());
        if (std::size_t(len) < std::size_t(w) * rows * 4) {
          failure = "short image from the X server";
        } else {
          convert(xcb_get_image_data(reply.get()), std::size_t(len) / rows, w, rows,
                  img.rgba.data() + std::size_t(y0) * w * 4);
        }
      }
      y0 += rows;
    }
    if (!failure.empty()) return err(failure);
    return img;
  }
};

class X11Monitor final : public Monitor {
 public:
  X11Monitor(std::shared_ptr<Connection> conn, std::uint32_t id, xcb_atom_t name, std::int32_t x,
             std::int32_t y, std::uint32_t w, std::uint32_t h, bool primary, Result<float> scale)
      : conn_(std::move(conn)), id_(id), name_atom_(name), x_(x), y_(y), w_(w), h_(h),
        primary_(primary), scale_(std::move(scale)) {}

  std::uint32_t id() const override { return id_; }
  Result<std::string> name() override {
    if (name_atom_ == XCB_ATOM_NONE) return std::string();
    xcb_generic_error_t* e = nullptr;
    auto r = own(xcb_get_atom_name_reply(conn_->c, xcb_get_atom_name(conn_->c, name_atom_), &e));
    if (!r) {
      std::string msg = e ? x_error_text(e) : "connection to the X server lost";
      free(e);
      return err(msg);
    }
    return std::string(xcb_get_atom_name_name(r.get()), std::size_t(xcb_get_atom_name_name_length(r.get())));
  }
  Result<std::int32_t> x() override { return x_; }
  Result<std::int32_t> y() override { return y_; }
  Result<std::uint32_t> width() override { return w_; }
  Result<std::uint32_t> height() override { return h_; }
  Result<float> scale() override { return scale_; }
  Result<bool> primary() override { return primary_; }
  Result<Image> capture() override {
    if (conn_->xwayland) return err(kXwaylandRefusal);
    return conn_->grab(x_, y_, w_, h_);
  }
  std::uint32_t widest() const { return w_; }

 private:
  std::shared_ptr<Connection> conn_;
  std::uint32_t id_;
  xcb_atom_t name_atom_;
  std::int32_t x_, y_;
  std::uint32_t w_, h_;
  bool primary_;
  Result<float> scale_;
};

class X11Library final : public Library {
 public:
  Result<MonitorList> monitors() override {
    auto conn = connection();
    if (!conn) return err(conn.error());
    auto& cn = **conn;
    const Result<float> scale = float(x11_window_scale(std::getenv("GDK_SCALE"), xsettings_scale(cn)));
    MonitorList out;
    if (!cn.randr15) {
      // No RandR 1.5: the whole screen is the one monitor.
      out.push_back(std::make_unique<X11Monitor>(*conn, 0, XCB_ATOM_NONE, 0, 0, cn.screen->width_in_pixels,
                                                 cn.screen->height_in_pixels, true, scale));
      return out;
    }
    xcb_generic_error_t* e = nullptr;
    auto r = own(xcb_randr_get_monitors_reply(cn.c, xcb_randr_get_monitors(cn.c, cn.screen->root, 1), &e));
    if (!r) {
      std::string msg = e ? x_error_text(e) : "connection to the X server lost";
      free(e);
      return err(msg);
    }
    for (auto it = xcb_randr_get_monitors_monitors_iterator(r.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
      const auto* m = it.data;
      // The name atom identifies a monitor for as long as it exists.
      out.push_back(std::make_unique<X11Monitor>(*conn, m->name, m->name, m->x, m->y, m->width, m->height,
                                                 m->primary != 0, scale));
    }
    return out;
  }

  void prepare() override {
    auto listed = monitors();
    auto conn = connection();
    if (!listed || !conn) return;
    std::uint32_t w = 0;
    for (const auto& m : *listed) w = std::max(w, static_cast<X11Monitor&>(*m).widest());
    (*conn)->prepare(w, (*conn)->screen->height_in_pixels);
  }

  void release_idle() override {
    std::lock_guard lock(mu_);
    if (conn_ && !conn_->broken()) conn_->release_idle();
  }

  // Xwayland's root shows no Wayland window: its pixels are not the screen's.
  bool reads_server_images() override { return !on_xwayland(); }

  Result<Image> read_server_image(std::uint32_t image, std::uint32_t w, std::uint32_t h) override {
    auto conn = connection();
    if (!conn) return err(conn.error());
    return (*conn)->read_pixmap(image, w, h);
  }

  bool on_xwayland() {
    auto conn = connection();
    return conn && (*conn)->xwayland;
  }

 private:
  std::mutex mu_;
  std::shared_ptr<Connection> conn_;

  Result<std::shared_ptr<Connection>> connection() {
    const char* d = std::getenv("DISPLAY");
    if (!d || !*d) return err("DISPLAY is not set");
    std::lock_guard lock(mu_);
    if (!conn_ || conn_->broken() || conn_->display != d) {
      auto c = Connection::open(d);
      if (!c) return err(c.error());
      conn_ = *c;
    }
    return conn_;
  }

  static xcb_atom_t atom(Connection& cn, const std::string& name) {
    auto r = own(xcb_intern_atom_reply(cn.c, xcb_intern_atom(cn.c, 1, std::uint16_t(name.size()), name.c_str()),
                                       nullptr));
    return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  // Gdk/WindowScalingFactor as the screen's settings manager (the owner of
  // _XSETTINGS_S<screen>) announces it, the way GDK reads it.
  static std::optional<std::int32_t> xsettings_scale(Connection& cn) {
    const xcb_atom_t selection = atom(cn, "_XSETTINGS_S" + std::to_string(cn.screen_number));
    const xcb_atom_t settings = atom(cn, "_XSETTINGS_SETTINGS");
    if (selection == XCB_ATOM_NONE || settings == XCB_ATOM_NONE) return std::nullopt;
    auto owner = own(xcb_get_selection_owner_reply(cn.c, xcb_get_selection_owner(cn.c, selection), nullptr));
    if (!owner || owner->owner == XCB_WINDOW_NONE) return std::nullopt;
    auto r = own(xcb_get_property_reply(
        cn.c, xcb_get_property(cn.c, 0, owner->owner, settings, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr));
    if (!r || r->format != 8) return std::nullopt;  // the owner may be gone already
    return xsettings_window_scale({static_cast<const std::uint8_t*>(xcb_get_property_value(r.get())),
                                   std::size_t(xcb_get_property_value_length(r.get()))});
  }
};

}  // namespace

// An X display that is Xwayland sees no Wayland window: the pixels come from the
// Wayland desktop behind it (screencopy, else its portal) when it can be found.
std::unique_ptr<Library> make_x11_library() {
  auto x11 = std::make_unique<X11Library>();
  if (!x11->on_xwayland()) return x11;
  const std::string wayland = find_wayland_display();
  if (wayland.empty()) return x11;
  set_wayland_display(wayland);
  if (auto wlr = make_wlr_library()) return wlr;
  return make_portal_library();
}

}  // namespace brenvik::screen
