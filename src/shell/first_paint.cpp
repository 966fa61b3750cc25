// Ordinary windows shown with their page painted. A window mapped before its
// page has drawn shows whatever the display has for it meanwhile: its own
// background (light grey), black where it is transparent and no compositor runs,
// or a page still empty after a rest. An override-redirect window mapped off
// screen is one no window manager places or decorates, and the engine renders
// into it as into any mapped window; once the page has drawn, the window is
// taken back, made an ordinary window again and mapped where it belongs, where
// it shows the frame it already has.
#include "shell/first_paint.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "shell/core.h"
#include "shell/internal.h"

namespace brenvik::shell::detail {
namespace {

constexpr guint kPollMs = 20;
constexpr const char* kPendingKey = "brenvik-first-paint";

// Makes the page draw one more frame (a pixel in a corner turns from one all
// but transparent shade to another), and answers two frames later whether the
// page has anything left to load. The frame it makes comes to the window only
// after everything drawn before it.
constexpr const char* kPaintedProbe =
    "let d = document.getElementById('__brenvik_paint');"
    "if (!d) {"
    "  d = document.createElement('div'); d.id = '__brenvik_paint';"
    "  Object.assign(d.style, {position: 'fixed', left: '0', top: '0', width: '1px', height: '1px',"
    "                          pointerEvents: 'none', zIndex: '2147483647'});"
    "  document.documentElement.appendChild(d);"
    "}"
    "d.style.background = d.style.background === 'rgba(0, 0, 0, 0.01)' ? 'rgba(0, 0, 0, 0.02)' : 'rgba(0, 0, 0, 0.01)';"
    "return await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => "
    "r(document.readyState === 'complete' && !document.querySelector('.loading')))));";

// How long a painted page's frame may take to reach the window before the page
// is asked to draw another.
constexpr gint64 kFrameWaitUs = 150'000;

struct Pending {
  Core* core = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  std::function<void()> placed;
  Point at;
  gint64 deadline_us = 0;
  guint timer = 0;
  bool probing = false;
  // The page answered that it has drawn; the window is placed at its view's next draw.
  gint64 armed_us = 0;
  WebKitWebView* watched = nullptr;
  gulong draw_handler = 0;
  guint place_idle = 0;
  unsigned generation = 0;
};

unsigned next_generation = 0;

Pending* pending_of(GtkWindow* window) {
  return static_cast<Pending*>(g_object_get_data(G_OBJECT(window), kPendingKey));
}

void stop_watching(Pending* p) {
  if (p->watched) {
    g_signal_handler_disconnect(p->watched, p->draw_handler);
    g_object_remove_weak_pointer(G_OBJECT(p->watched), reinterpret_cast<gpointer*>(&p->watched));
  }
  p->watched = nullptr;
  p->draw_handler = 0;
}

void drop_pending(gpointer data) {
  auto* p = static_cast<Pending*>(data);
  if (p->timer) g_source_remove(p->timer);
  if (p->place_idle) g_source_remove(p->place_idle);
  stop_watching(p);
  delete p;
}

void set_override_redirect(GtkWindow* window, bool on) {
  if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window))) gdk_window_set_override_redirect(gw, on);
}

// Takes the window back from off screen and maps it in its place.
void place(GtkWindow* window) {
  Pending* p = pending_of(window);
  if (!p) return;
  auto placed = std::move(p->placed);
  const Point at = p->at;
  g_object_set_data(G_OBJECT(window), kPendingKey, nullptr);  // drops p and its timer
  // Unmapped below GTK: its widgets stay mapped, so the engine neither hears
  // that the page was hidden nor drops the frame it has; once mapped in place
  // the window is drawn from that frame at once, not blank until a new one.
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
  show_drawn_at_map(GTK_WIDGET(window));
  gdk_window_hide(gw);
  set_override_redirect(window, false);
  gtk_window_move(window, at.x, at.y);
  gdk_window_show(gw);
  if (placed) placed();
}

struct ProbeCall {
  Core* core;
  std::string label;
  unsigned generation;
};

void on_probe(GObject* src, GAsyncResult* res, gpointer data) {
  std::unique_ptr<ProbeCall> call(static_cast<ProbeCall*>(data));
  GError* e = nullptr;
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &e);
  const bool painted = v && jsc_value_is_boolean(v) && jsc_value_to_boolean(v);
  if (v) g_object_unref(v);
  if (e) g_error_free(e);
  WindowRec* w = call->core->find(call->label);
  Pending* p = w && w->window ? pending_of(w->window) : nullptr;
  if (!p || p->generation != call->generation) return;
  p->probing = false;
  p->armed_us = painted ? g_get_monotonic_time() : 0;
  // The frame the answer waited for came before it, and the view may have drawn
  // it already: it draws once more, from what it has now.
  if (painted && p->watched) gtk_widget_queue_draw(GTK_WIDGET(p->watched));
}

gboolean place_now(gpointer data) {
  auto* p = static_cast<Pending*>(data);
  p->place_idle = 0;
  // Its record goes at the window's destruction, before the window itself.
  WindowRec* w = p->core->find(p->label);
  if (w && !w->destroying && w->window == p->window && w->shown) place(p->window);
  return G_SOURCE_REMOVE;
}

// The view drew: once the page has answered, this frame holds what it drew.
gboolean on_view_draw(GtkWidget*, cairo_t*, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  if (p->armed_us && !p->place_idle) p->place_idle = g_idle_add(place_now, p);
  return FALSE;
}

void watch_view(Pending* p, WebKitWebView* view) {
  if (p->watched == view) return;
  stop_watching(p);
  p->watched = view;
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&p->watched));
  p->draw_handler = g_signal_connect_after(view, "draw", G_CALLBACK(on_view_draw), p);
}

gboolean tick(gpointer data) {
  auto* p = static_cast<Pending*>(data);
  WindowRec* w = p->core->find(p->label);
  if (!w || w->destroying || w->window != p->window) {
    p->timer = 0;
    return G_SOURCE_REMOVE;
  }
  if (!w->shown) {
    // Hidden meanwhile: it stays off the screen and becomes an ordinary window again.
    p->timer = 0;
    GtkWindow* window = w->window;
    gtk_widget_hide(GTK_WIDGET(window));
    set_override_redirect(window, false);
    g_object_set_data(G_OBJECT(window), kPendingKey, nullptr);
    return G_SOURCE_REMOVE;
  }
  if (g_get_monotonic_time() >= p->deadline_us) {
    std::fprintf(stderr, "[shell] window %s shown before its page painted\n", p->label.c_str());
    p->timer = 0;
    place(w->window);
    return G_SOURCE_REMOVE;
  }
  WebKitWebView* view = w->view;
  if (view) watch_view(p, view);
  // No frame came soon after the answer: the page is asked to draw again. The
  // window stays armed meanwhile, as a window drawn a few times a second (one
  // off the screen, under load) may show the first frame only after that.
  const bool waited = p->armed_us && g_get_monotonic_time() - p->armed_us > kFrameWaitUs;
  if ((!p->armed_us || waited) && !p->probing && view && !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view)) {
    p->probing = true;
    auto* call = new ProbeCall{p->core, p->label, p->generation};
    webkit_web_view_call_async_javascript_function(view, kPaintedProbe, -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_probe, call);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void show_on_first_paint(WindowRec* w, std::function<void()> placed) {
  GtkWindow* window = w->window;
  GtkWidget* win = GTK_WIDGET(window);
  if (Pending* p = pending_of(window)) {
    // Asked again while it waits: both callers are answered when it comes.
    auto first = std::move(p->placed);
    p->placed = [first = std::move(first), then = std::move(placed)] {
      if (first) first();
      if (then) then();
    };
    return;
  }
  if (!x11_display() || w->config.override_redirect || w->monitor_cover != MonitorCover::None ||
      gtk_widget_get_mapped(win)) {
    gtk_widget_show(win);
    if (placed) placed();
    return;
  }
  auto* p = new Pending;
  p->core = w->core;
  p->label = w->label;
  p->window = window;
  p->placed = std::move(placed);
  p->generation = ++next_generation;
  p->deadline_us = g_get_monotonic_time() + gint64{kFirstPaintWaitMs} * 1000;
  // Where GTK would put it now: where it was moved to, where the user left it,
  // or where its position policy places it.
  int x = 0, y = 0;
  gtk_window_get_position(window, &x, &y);
  p->at = {x, y};
  g_object_set_data_full(G_OBJECT(window), kPendingKey, p, drop_pending);
  gtk_widget_realize(win);
  set_override_redirect(window, true);
  const Point off = offscreen_point(win);
  gtk_window_move(window, off.x, off.y);
  gtk_widget_show(win);
  // A window shown before comes back where it was, whatever the move: it is
  // taken off again below GTK, where its widgets stay mapped.
  GdkWindow* gw = gtk_widget_get_window(win);
  int ox = 0, oy = 0;
  gdk_window_get_origin(gw, &ox, &oy);
  if (ox != off.x || oy != off.y) {
    gdk_window_hide(gw);
    gdk_window_move(gw, off.x, off.y);
    gdk_window_show(gw);
  }
  p->timer = g_timeout_add(kPollMs, tick, p);
}

}  // namespace brenvik::shell::detail

namespace brenvik::shell::detail {

bool move_when_placed(WindowRec* w, Point at) {
  Pending* p = w->window ? pending_of(w->window) : nullptr;
  if (!p) return false;
  p->at = at;
  return true;
}

}  // namespace brenvik::shell::detail
