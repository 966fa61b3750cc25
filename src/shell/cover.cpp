// The picture layer over a page: a drawing area above the webview in an overlay
// container. Input passes through it to the page, or is held for the page until
// it takes it. While it shows, the page is left out of the window's paint (it is
// hidden anyway), so the window's first frame costs one image blit.
#include "shell/cover.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "shell/core.h"
#include "shell/internal.h"
#include "shell/window.h"

namespace brenvik::shell {
namespace detail {
namespace {

constexpr const char* kStateKey = "brenvik-cover";

struct CoverState {
  WindowRec* rec = nullptr;
  CoverImage image;
  cairo_surface_t* surface = nullptr;  // over image.pixels
  // lift_cover was called: the page's next frame uncovers it.
  bool lifting = false;
  guint lift_timer = 0;    // the longest wait
  guint settle_timer = 0;  // restarted by each frame of the page while lifting
  std::function<void()> lifted;
  // The page's input since the image came, oldest first, while it is held.
  bool holding = false;
  std::vector<GdkEvent*> held;

  void discard_input() {
    holding = false;
    for (GdkEvent* e : held) gdk_event_free(e);
    held.clear();
  }

  void drop() {
    if (surface) cairo_surface_destroy(surface);
    surface = nullptr;
    image = CoverImage{};  // releases the pixels' owner
    lifting = false;
    lifted = nullptr;
    if (lift_timer) g_source_remove(lift_timer);
    if (settle_timer) g_source_remove(settle_timer);
    lift_timer = settle_timer = 0;
  }
  ~CoverState() {
    drop();
    discard_input();
  }
};

CoverState* state_of(GtkWidget* area) {
  return static_cast<CoverState*>(g_object_get_data(G_OBJECT(area), kStateKey));
}

void run_later(std::function<void()> f) {
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(f)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

gboolean on_draw(GtkWidget* area, cairo_t* cr, gpointer) {
  CoverState* st = state_of(area);
  if (!st || !st->surface) return FALSE;
  const int aw = gtk_widget_get_allocated_width(area);
  const int ah = gtk_widget_get_allocated_height(area);
  const int iw = st->image.width, ih = st->image.height;
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  if (aw != iw || ah != ih) cairo_scale(cr, static_cast<double>(aw) / iw, static_cast<double>(ah) / ih);
  cairo_set_source_surface(cr, st->surface, 0, 0);
  // One image pixel per device pixel (the usual case, and a scale-2 monitor
  // whose window is half the image in logical pixels) needs no filter.
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  double dx = 1, dy = 1;
  cairo_surface_get_device_scale(cairo_get_target(cr), &dx, &dy);
  const bool exact = m.xx * dx == 1.0 && m.yy * dy == 1.0;
  cairo_pattern_set_filter(cairo_get_source(cr), exact ? CAIRO_FILTER_FAST : CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_restore(cr);
  if (st->image.on_drawn && st->rec && st->rec->shown) {
    auto done = std::move(st->image.on_drawn);
    st->image.on_drawn = nullptr;
    run_later(std::move(done));  // after this frame, not inside GTK's paint
  }
  return TRUE;
}

bool is_page_input(const GdkEvent* e) {
  switch (e->type) {
    case GDK_MOTION_NOTIFY:
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_ENTER_NOTIFY:
    case GDK_LEAVE_NOTIFY:
    case GDK_SCROLL:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL:
      return true;
    default:
      return false;
  }
}

// Before the page (pointer input) or the window (keys, which it passes on to
// the page) handles an event: input that the page cannot take yet is kept, in
// order.
gboolean on_input(GtkWidget*, GdkEvent* e, gpointer data) {
  CoverState* st = state_of(static_cast<GtkWidget*>(data));
  if (!st || !st->holding || !is_page_input(e)) return FALSE;
  st->held.push_back(gdk_event_copy(e));
  return TRUE;
}

// Delivers the held input as if it arrived now, oldest first; what comes after
// it goes straight to the page.
void release(CoverState* st) {
  st->holding = false;
  std::vector<GdkEvent*> held;
  held.swap(st->held);
  for (GdkEvent* e : held) {
    gtk_main_do_event(e);
    gdk_event_free(e);
  }
}

// Uncovers the page: the cover paints nothing from now on, and the whole page is
// painted again (the frame that triggered this may have covered a part only).
void uncover(GtkWidget* area, CoverState* st) {
  auto lifted = std::move(st->lifted);
  release(st);  // the page shows: it takes what it was given
  st->drop();
  if (st->rec) gtk_widget_queue_draw(GTK_WIDGET(st->rec->view));
  run_later([area = GTK_WIDGET(g_object_ref(area))] {
    if (CoverState* s = state_of(area); s && !s->surface) gtk_widget_hide(area);
    g_object_unref(area);
  });
  if (lifted) run_later(std::move(lifted));
}

// A page that has just painted may still be sending the rest of its frame in
// further updates: it takes over once its updates have paused this long.
constexpr guint kSettleMs = 80;

gboolean settled(gpointer p) {
  auto* area = static_cast<GtkWidget*>(p);
  if (CoverState* s = state_of(area)) {
    s->settle_timer = 0;  // this source ends here
    if (s->surface) uncover(area, s);
  }
  return G_SOURCE_REMOVE;
}

// The page's own paint, skipped while the cover hides it. While the cover is
// lifting, a paint of the page means an update of it has arrived.
gboolean on_view_draw(GtkWidget*, cairo_t*, gpointer data) {
  auto* area = static_cast<GtkWidget*>(data);
  CoverState* st = state_of(area);
  if (!st || !st->surface) return FALSE;
  if (st->lifting) {
    if (st->settle_timer) g_source_remove(st->settle_timer);
    st->settle_timer = g_timeout_add_full(G_PRIORITY_DEFAULT, kSettleMs, settled, g_object_ref(area), g_object_unref);
  }
  return TRUE;
}

}  // namespace

GtkWidget* build_cover(WindowRec* w, GtkWidget* view) {
  GtkWidget* overlay = gtk_overlay_new();
  GtkWidget* area = gtk_drawing_area_new();
  auto* st = new CoverState;
  st->rec = w;
  g_object_set_data_full(G_OBJECT(area), kStateKey, st, [](gpointer p) { delete static_cast<CoverState*>(p); });
  g_signal_connect(area, "draw", G_CALLBACK(on_draw), nullptr);
  // The window record goes with the window; pending timers must not reach it.
  g_signal_connect(area, "destroy", G_CALLBACK(+[](GtkWidget* a, gpointer) {
                     if (CoverState* s = state_of(a)) {
                       s->drop();
                       s->discard_input();
                       s->rec = nullptr;
                     }
                   }), nullptr);
  g_signal_connect(view, "draw", G_CALLBACK(on_view_draw), area);
  g_signal_connect_object(w->window, "event", G_CALLBACK(on_input), area, GConnectFlags(0));
  g_signal_connect_object(view, "event", G_CALLBACK(on_input), area, GConnectFlags(0));
  gtk_container_add(GTK_CONTAINER(overlay), view);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), area);
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), area, TRUE);
  // Input goes through to the page: no input region at all.
  cairo_region_t* none = cairo_region_create();
  gtk_widget_input_shape_combine_region(area, none);
  cairo_region_destroy(none);
  gtk_widget_show(overlay);  // the area shows only while it holds an image
  w->cover = area;
  return overlay;
}

}  // namespace detail

namespace {

template <class F>
Result<void> with_cover(const std::shared_ptr<detail::Core>& core, const std::string& label, F f) {
  return core->on_ui_wait<Result<void>>([core, label, f]() mutable -> Result<void> {
    detail::WindowRec* w = core->find(label);
    if (!w || w->destroying) return Error{detail::no_window(label)};
    detail::CoverState* st = w->cover ? detail::state_of(w->cover) : nullptr;
    if (!st) return err("window " + label + " has no cover");
    return f(*w, *st);
  });
}

}  // namespace

Result<void> Window::set_cover(CoverImage image) const {
  if (!image.pixels || image.width <= 0 || image.height <= 0 || image.stride < image.width * 4 ||
      image.stride % 4 != 0) {
    return err("invalid cover image");
  }
  auto shared = std::make_shared<CoverImage>(std::move(image));
  return with_cover(core_, label_, [shared](detail::WindowRec& w, detail::CoverState& st) -> Result<void> {
    st.drop();
    st.discard_input();
    st.holding = shared->hold_input;
    st.image = std::move(*shared);
    st.surface = cairo_image_surface_create_for_data(const_cast<unsigned char*>(st.image.pixels.get()),
                                                     CAIRO_FORMAT_RGB24, st.image.width, st.image.height,
                                                     st.image.stride);
    if (cairo_surface_status(st.surface) != CAIRO_STATUS_SUCCESS) {
      st.drop();
      st.holding = false;  // the page shows at once: it takes its input too
      gtk_widget_hide(w.cover);
      return err("cannot paint the cover image");
    }
    gtk_widget_show(w.cover);
    gtk_widget_queue_draw(w.cover);
    return ok();
  });
}

Result<void> Window::lift_cover(std::chrono::milliseconds at_most, std::function<void()> lifted) const {
  auto done = std::make_shared<std::function<void()>>(std::move(lifted));
  return with_cover(core_, label_, [at_most, done](detail::WindowRec& w, detail::CoverState& st) -> Result<void> {
    if (!st.surface) {
      if (*done) (*done)();
      return ok();
    }
    if (st.lifting) return ok();
    st.lifting = true;
    st.lifted = std::move(*done);
    GtkWidget* area = w.cover;
    st.lift_timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(0, at_most.count())),
        [](gpointer p) -> gboolean {
          auto* area = static_cast<GtkWidget*>(p);
          if (detail::CoverState* s = detail::state_of(area)) {
            s->lift_timer = 0;  // this source ends here
            if (s->surface) detail::uncover(area, s);
          }
          return G_SOURCE_REMOVE;
        },
        g_object_ref(area), g_object_unref);
    return ok();
  });
}

Result<void> Window::release_input() const {
  return with_cover(core_, label_, [](detail::WindowRec&, detail::CoverState& st) -> Result<void> {
    detail::release(&st);
    return ok();
  });
}

Result<void> Window::clear_cover() const {
  return with_cover(core_, label_, [](detail::WindowRec& w, detail::CoverState& st) -> Result<void> {
    st.discard_input();  // meant for what the cover showed
    if (!st.surface) return ok();
    st.drop();
    gtk_widget_hide(w.cover);
    gtk_widget_queue_draw(GTK_WIDGET(w.view));
    return ok();
  });
}

}  // namespace brenvik::shell
