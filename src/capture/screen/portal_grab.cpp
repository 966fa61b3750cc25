// Wayland backend for desktops without screencopy: the outputs come from
// wl_output/xdg-output, the pixels from the desktop portal's Screenshot call,
// which answers one picture of the whole desktop; each monitor is cut from it.
#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <cmath>
#include <cstring>
#include <tuple>
#include <unistd.h>

#include "capture/png/png.h"
#include "capture/screen/screen_library.h"
#include "capture/screen/wayland_outputs.h"

namespace brenvik::screen {
namespace {

// The portal may first ask the user for permission.
constexpr int kPortalTimeoutMs = 60000;
// Captures that asked within this long of a shot's start share that shot.
constexpr auto kShareWindow = std::chrono::milliseconds(250);

struct Shot {
  std::chrono::steady_clock::time_point started;
  std::shared_ptr<DecodedImage> image;
};

std::mutex g_shot_mu;
Shot g_shot;

struct Wait {
  bool done = false;
  guint32 response = 2;
  std::string uri;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                 gpointer data) {
  auto* w = static_cast<Wait*>(data);
  GVariant* results = nullptr;
  g_variant_get(params, "(u@a{sv})", &w->response, &results);
  if (results) {
    const gchar* uri = nullptr;
    if (g_variant_lookup(results, "uri", "&s", &uri) && uri) w->uri = uri;
    g_variant_unref(results);
  }
  w->done = true;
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

  GError* e = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (!bus) {
    std::string msg = std::string("no session bus for the screenshot portal: ") + (e ? e->message : "");
    g_clear_error(&e);
    return err(msg);
  }
  struct BusGuard {
    GDBusConnection* b;
    ~BusGuard() { g_object_unref(b); }
  } bus_guard{bus};

  static std::atomic<unsigned> counter{0};
  const std::string token = "brenvik" + std::to_string(getpid()) + "_" + std::to_string(++counter);
  std::string sender = g_dbus_connection_get_unique_name(bus) + 1;
  for (auto& ch : sender)
    if (ch == '.') ch = '_';
  const std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;

  Wait wait;
  const guint sub = g_dbus_connection_signal_subscribe(bus, "org.freedesktop.portal.Desktop",
                                                       "org.freedesktop.portal.Request", "Response",
                                                       path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                       on_response, &wait, nullptr);
  struct SubGuard {
    GDBusConnection* b;
    guint s;
    ~SubGuard() { g_dbus_connection_signal_unsubscribe(b, s); }
  } sub_guard{bus, sub};

  GVariantBuilder opts;
  g_variant_builder_init(&opts, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&opts, "{sv}", "interactive", g_variant_new_boolean(FALSE));
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Screenshot",
      "Screenshot", g_variant_new("(sa{sv})", "", &opts), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
      kPortalTimeoutMs, nullptr, &e);
  if (!reply) {
    std::string msg = std::string("the screenshot portal failed: ") + (e ? e->message : "");
    g_clear_error(&e);
    return err(msg);
  }
  g_variant_unref(reply);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPortalTimeoutMs);
  while (!wait.done && std::chrono::steady_clock::now() < deadline) {
    if (!g_main_context_iteration(ctx, FALSE)) g_usleep(2000);
  }
  if (!wait.done) return err("the screenshot portal did not answer");
  if (wait.response == 1) return err("the screenshot was cancelled");
  if (wait.response != 0 || wait.uri.empty()) return err("the screenshot portal refused the screenshot");

  gchar* file = g_filename_from_uri(wait.uri.c_str(), nullptr, nullptr);
  if (!file) return err("the screenshot portal answered an unreadable location: " + wait.uri);
  gchar* bytes = nullptr;
  gsize len = 0;
  const bool read = g_file_get_contents(file, &bytes, &len, &e);
  g_free(file);
  if (!read) {
    std::string msg = std::string("cannot read the portal's screenshot: ") + (e ? e->message : "");
    g_clear_error(&e);
    return err(msg);
  }
  auto decoded = decode_png({reinterpret_cast<const std::uint8_t*>(bytes), len});
  g_free(bytes);
  if (!decoded) return err(decoded.error());
  return std::make_shared<DecodedImage>(std::move(*decoded));
}

Result<std::shared_ptr<DecodedImage>> shared_shot() {
  const auto asked = std::chrono::steady_clock::now();
  std::lock_guard lock(g_shot_mu);
  if (g_shot.image && g_shot.started + kShareWindow >= asked) return g_shot.image;
  const auto started = std::chrono::steady_clock::now();
  auto shot = take_portal_shot();
  if (!shot) return shot;
  g_shot = Shot{started, *shot};
  return *shot;
}

struct Bounds {
  std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

class PortalMonitor final : public WaylandMonitor {
 public:
  PortalMonitor(std::shared_ptr<WaylandSession> s, WaylandOutput* o, Bounds desk)
      : WaylandMonitor(std::move(s), o), desk_(desk) {}

  Result<Image> capture() override {
    auto shot = shared_shot();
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
  Bounds desk_;
};

class PortalLibrary final : public Library {
 public:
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
