// Wayland backend for desktops without screencopy: the outputs come from
// wl_output/xdg-output, the pixels from the desktop portal's Screenshot call,
// which answers one picture of the whole desktop; each monitor is cut from it.
#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <cmath>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <ctime>
#include <vector>
#include <tuple>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/unique_fd.h"
#include "capture/png/png_codec.h"
#include "capture/screen/screen_library.h"
#include "capture/screen/wayland_outputs.h"

namespace brenvik::screen {
namespace {

// The portal may first ask the user for permission.
constexpr int kPortalTimeoutMs = 60000;
// A portal that has not answered by then is most likely asking the user (or has
// no backend that answers): the user is told once, not left with a silent minute.
constexpr auto kWaitNoticeAfter = std::chrono::seconds(3);
// What the wait is, told as it is on this desktop: a portal backend that asks
// the user before a screenshot (GNOME's) is waiting for a permission; elsewhere
// (a portal that takes the shot at once, or has no backend for it) nobody is
// asked, and it is only the desktop's answer that has not come.
struct WaitNotice {
  const char* summary;
  const char* body;
};
constexpr WaitNotice kPermissionNotice{"Waiting for permission",
                                       "Brenvik is waiting for the desktop's permission to take a screenshot"};
constexpr WaitNotice kAnswerNotice{"Waiting for the desktop",
                                   "Brenvik is waiting for the desktop's answer to take a screenshot"};

bool desktop_asks_permission() {
  const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
  if (!desktops) return false;
  for (const char* p = desktops; *p;) {
    const char* end = std::strchr(p, ':');
    const std::size_t n = end ? std::size_t(end - p) : std::strlen(p);
    if (std::string_view(p, n) == "GNOME") return true;
    p += n + (end ? 1 : 0);
  }
  return false;
}

std::mutex g_notice_mu;
std::function<void(const std::string&, const std::string&)> g_wait_notice;

void tell_waiting() {
  std::function<void(const std::string&, const std::string&)> notice;
  {
    std::lock_guard lock(g_notice_mu);
    notice = g_wait_notice;
  }
  const WaitNotice& n = desktop_asks_permission() ? kPermissionNotice : kAnswerNotice;
  if (notice) notice(n.summary, n.body);
}

struct Wait {
  std::string handle;  // the request object whose Response counts
  bool done = false;
  guint32 response = 2;
  std::string uri;
};

void on_response(GDBusConnection*, const gchar*, const gchar* object_path, const gchar*, const gchar*,
                 GVariant* params, gpointer data) {
  auto* w = static_cast<Wait*>(data);
  if (w->done || !object_path || w->handle != object_path) return;
  g_autoptr(GVariant) results = nullptr;
  g_variant_get(params, "(u@a{sv})", &w->response, &results);
  const gchar* uri = nullptr;
  if (results && g_variant_lookup(results, "uri", "&s", &uri) && uri) w->uri = uri;
  w->done = true;
}

int portal_timeout_ms() {
#ifdef BRENVIK_TEST_HOOKS
  if (const char* v = std::getenv("BRENVIK_TEST_PORTAL_TIMEOUT_MS"); v && std::atoi(v) > 0) return std::atoi(v);
#endif
  return kPortalTimeoutMs;
}

// A request token nobody else on the bus can predict and answer first.
Result<std::string> request_token() {
  std::uint8_t bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return err("no random bytes for the portal request: " + system_error_text(errno));
    got += std::size_t(n);
  }
  static const char hex[] = "0123456789abcdef";
  std::string token = "brenvik_";
  for (std::uint8_t b : bytes) {
    token += hex[b >> 4];
    token += hex[b & 15];
  }
  return token;
}

// Reads the picture the portal answered. The portal writes a new file for each
// call, which is ours to remove once read: only a regular file of this user made
// since the call began is removed, never anything it merely points at.
Result<std::vector<std::uint8_t>> read_portal_file(const std::string& uri, const timespec& asked) {
  g_autofree gchar* name = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
  if (!name) return err("the screenshot portal answered an unreadable location: " + uri);
  const std::string file = name;
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return err("cannot read the portal's screenshot: " + file + ": " + system_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return err("cannot read the portal's screenshot: " + file + " is not a file");
  std::vector<std::uint8_t> bytes;
  bytes.reserve(std::size_t(st.st_size));
  std::uint8_t buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err("cannot read the portal's screenshot: " + file + ": " + system_error_text(errno));
    if (n == 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
  }
  const bool made_for_us = st.st_uid == ::getuid() && st.st_nlink == 1 &&
                           (st.st_ctim.tv_sec > asked.tv_sec ||
                            (st.st_ctim.tv_sec == asked.tv_sec && st.st_ctim.tv_nsec >= asked.tv_nsec));
  struct stat now {};
  if (made_for_us && ::lstat(file.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
    ::unlink(file.c_str());
  return bytes;
}

void close_request(GDBusConnection* bus, const std::string& handle) {
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(bus, "org.freedesktop.portal.Desktop", handle.c_str(),
                                                          "org.freedesktop.portal.Request", "Close", nullptr, nullptr,
                                                          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
}

Result<std::shared_ptr<DecodedImage>> take_portal_shot() {
  GMainContext* ctx = g_main_context_new();
  g_main_context_push_thread_default(ctx);
  struct CtxGuard {
    GMainContext* c;
    ~CtxGuard() {
      g_main_context_pop_thread_default(c);
      g_main_context_unref(c);
    }
  } ctx_guard{ctx};

  g_autoptr(GError) e = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (!bus) return err(std::string("no session bus for the screenshot portal: ") + (e ? e->message : ""));

  auto token = request_token();
  if (!token) return err(token.error());
  std::string sender = g_dbus_connection_get_unique_name(bus) + 1;
  for (auto& ch : sender)
    if (ch == '.') ch = '_';

  Wait wait;
  wait.handle = "/org/freedesktop/portal/desktop/request/" + sender + "/" + *token;
  // Subscribed before the call, so an answer that comes at once is not missed.
  struct SubGuard {
    GDBusConnection* b;
    guint s = 0;
    ~SubGuard() {
      if (s) g_dbus_connection_signal_unsubscribe(b, s);
    }
  } sub{bus};
  auto subscribe = [&] {
    if (sub.s) g_dbus_connection_signal_unsubscribe(bus, sub.s);
    sub.s = g_dbus_connection_signal_subscribe(bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Request",
                                               "Response", wait.handle.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                               on_response, &wait, nullptr);
  };
  subscribe();

  timespec asked{};
  clock_gettime(CLOCK_REALTIME, &asked);
  const int timeout_ms = portal_timeout_ms();
  GVariantBuilder opts;
  g_variant_builder_init(&opts, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string(token->c_str()));
  g_variant_builder_add(&opts, "{sv}", "interactive", g_variant_new_boolean(FALSE));
  // The call itself may hang as long as the answer (a portal waiting for its
  // backend): both are waited for here, with the notice and the deadline as timers.
  // Its result is kept and finished below.
  g_autoptr(GCancellable) cancel = g_cancellable_new();
  g_autoptr(GAsyncResult) answered = nullptr;
  g_dbus_connection_call(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Screenshot",
      "Screenshot", g_variant_new("(sa{sv})", "", &opts), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
      timeout_ms, cancel,
      [](GObject*, GAsyncResult* res, gpointer data) {
        *static_cast<GAsyncResult**>(data) = G_ASYNC_RESULT(g_object_ref(res));
      },
      &answered);

  struct Timer {
    GSource* s;
    bool fired = false;
    Timer(GMainContext* ctx, guint ms) : s(g_timeout_source_new(ms)) {
      g_source_set_callback(
          s, [](gpointer p) -> gboolean {
            static_cast<Timer*>(p)->fired = true;
            return G_SOURCE_REMOVE;
          },
          this, nullptr);
      g_source_attach(s, ctx);
    }
    ~Timer() {
      g_source_destroy(s);
      g_source_unref(s);
    }
  };
  Timer notice(ctx, guint(std::chrono::duration_cast<std::chrono::milliseconds>(kWaitNoticeAfter).count()));
  Timer deadline(ctx, guint(timeout_ms));
  bool told = false;
  bool followed = false;
  for (;;) {
    if (answered && !followed) {
      g_autoptr(GError) error = nullptr;
      g_autoptr(GVariant) reply = g_dbus_connection_call_finish(bus, answered, &error);
      if (!reply) return err(std::string("the screenshot portal failed: ") + (error ? error->message : ""));
      followed = true;
      const gchar* handle = nullptr;
      g_variant_get(reply, "(&o)", &handle);
      if (handle && wait.handle != handle) {
        // An older portal names the request itself: follow the handle it answered.
        wait.handle = handle;
        subscribe();
      }
    }
    if (followed && wait.done) break;
    if (deadline.fired) break;
    if (notice.fired && !told) {
      told = true;
      tell_waiting();
    }
    g_main_context_iteration(ctx, TRUE);
  }
  if (!answered) {
    // The call is still out: end it here, so its answer never reaches this frame.
    g_cancellable_cancel(cancel);
    while (!answered) g_main_context_iteration(ctx, TRUE);
    return err("the screenshot portal did not answer");
  }
  if (!wait.done) {
    // Nobody is waiting any more: take the question off the user's screen.
    close_request(bus, wait.handle);
    return err("the screenshot portal did not answer");
  }
  if (wait.response == 1) return err("the screenshot was cancelled");
  if (wait.response != 0 || wait.uri.empty()) return err("the screenshot portal refused the screenshot");

  auto bytes = read_portal_file(wait.uri, asked);
  if (!bytes) return err(bytes.error());
  auto decoded = decode_png({bytes->data(), bytes->size()});
  if (!decoded) return err(decoded.error());
  return std::make_shared<DecodedImage>(std::move(*decoded));
}

// One picture of the desktop per capture, cut by each of its monitors: the first
// grab asks the portal, the others wait for that answer (or its failure) and
// take it, however far apart their threads run.
class PortalCall final : public CaptureCall {
 public:
  Result<std::shared_ptr<DecodedImage>> shot() {
    std::lock_guard lock(mu_);
    if (!taken_) {
      taken_ = true;
      auto shot = take_portal_shot();
      if (shot) image_ = *shot;
      else failure_ = shot.error();
    }
    if (image_) return image_;
    return err(failure_);
  }

 private:
  std::mutex mu_;
  bool taken_ = false;
  std::shared_ptr<DecodedImage> image_;
  std::string failure_;
};

struct Bounds {
  std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

class PortalMonitor final : public WaylandMonitor {
 public:
  PortalMonitor(std::shared_ptr<WaylandSession> s, WaylandOutput* o, Bounds desk)
      : WaylandMonitor(std::move(s), o), desk_(desk) {}

  Result<Image> capture() override { return cut(take_portal_shot()); }
  Result<Image> capture_in(CaptureCall* call) override {
    auto* portal = dynamic_cast<PortalCall*>(call);
    return cut(portal ? portal->shot() : take_portal_shot());
  }

  std::tuple<std::int32_t, std::int32_t, std::int32_t, std::int32_t> logical() const {
    return logical_of(*o_);
  }
  static std::tuple<std::int32_t, std::int32_t, std::int32_t, std::int32_t> logical_of(const WaylandOutput& o) {
    if (o.have_logical) return {o.lx, o.ly, o.lw, o.lh};
    std::uint32_t w, h;
    WaylandSession::physical_size(o, w, h);
    const std::int32_t s = std::max(1, o.int_scale);
    return {o.geom_x, o.geom_y, std::int32_t(w) / s, std::int32_t(h) / s};
  }

 private:
  Result<Image> cut(Result<std::shared_ptr<DecodedImage>> shot) const {
    if (!shot) return err(shot.error());
    const DecodedImage& img = **shot;
    const double dw = double(desk_.x1 - desk_.x0), dh = double(desk_.y1 - desk_.y0);
    if (dw <= 0 || dh <= 0) return err("the desktop has no area");
    // The picture covers the desktop's logical bounds at its own resolution.
    const double fx = img.width / dw, fy = img.height / dh;
    const auto [lx, ly, lw, lh] = logical();
    const auto cx = std::uint32_t(std::max(0.0, std::round((lx - desk_.x0) * fx)));
    const auto cy = std::uint32_t(std::max(0.0, std::round((ly - desk_.y0) * fy)));
    const auto cw = std::min<std::uint32_t>(std::uint32_t(std::round(lw * fx)), img.width - std::min(cx, img.width));
    const auto ch = std::min<std::uint32_t>(std::uint32_t(std::round(lh * fy)), img.height - std::min(cy, img.height));
    if (cw == 0 || ch == 0) return err("the portal's screenshot does not cover the output");
    Image out;
    out.width = cw;
    out.height = ch;
    out.rgba.resize(std::size_t(cw) * ch * 4);
    for (std::uint32_t r = 0; r < ch; ++r)
      std::memcpy(out.rgba.data() + std::size_t(r) * cw * 4,
                  img.pixels.data() + (std::size_t(cy + r) * img.width + cx) * 4, std::size_t(cw) * 4);
    for (std::size_t i = 3; i < out.rgba.size(); i += 4) out.rgba[i] = 0xFF;
    return out;
  }

  Bounds desk_;
};

class PortalLibrary final : public Library {
 public:
  std::shared_ptr<CaptureCall> begin_capture() override { return std::make_shared<PortalCall>(); }

  Result<MonitorList> monitors() override {
    auto s = WaylandSession::open();
    if (!s) return err(s.error());
    Bounds b;
    bool first = true;
    for (auto& o : (*s)->outputs) {
      const auto [x, y, w, h] = PortalMonitor::logical_of(*o);
      if (first) {
        b = Bounds{x, y, x + w, y + h};
        first = false;
      } else {
        b.x0 = std::min(b.x0, x);
        b.y0 = std::min(b.y0, y);
        b.x1 = std::max(b.x1, x + w);
        b.y1 = std::max(b.y1, y + h);
      }
    }
    MonitorList out;
    for (auto& o : (*s)->outputs) out.push_back(std::make_unique<PortalMonitor>(*s, o.get(), b));
    return out;
  }
};

}  // namespace

std::unique_ptr<Library> make_portal_library() { return std::make_unique<PortalLibrary>(); }

}  // namespace brenvik::screen

namespace brenvik {

void set_capture_wait_notice(std::function<void(const std::string&, const std::string&)> notice) {
  std::lock_guard lock(screen::g_notice_mu);
  screen::g_wait_notice = std::move(notice);
}

}  // namespace brenvik
