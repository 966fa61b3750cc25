// The picture layer over a page: a drawing area above the webview in an overlay
// container. Input passes through it to the page, or is held for the page until
// it takes it. While it shows, the page is left out of the window's paint (it is
// hidden anyway), so the window's first frame costs one image blit; a drag of the
// page's input is drawn here as the page draws it, so it shows from the first
// motion on, whatever the page is still doing.
//
// The cover's parts: its image (cover_image.cpp), the selection it paints
// (cover_selection.cpp), the input it holds (cover_input.cpp) and the hand-over to
// the page (cover_handover.cpp); here its paint, its widget and the `Window` calls.
#include "shell/cover.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>

#include "shell/core.h"
#include "shell/internal.h"
#include "shell/window.h"
// Last: it brings in Xlib, whose macros would clash with our own headers.
#include "shell/cover_state.h"

namespace brenvik::shell {
namespace detail {

namespace {

constexpr const char* kStateKey = "brenvik-cover";

}  // namespace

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

namespace {

gboolean on_draw(GtkWidget* area, cairo_t* cr, gpointer) {
  CoverState* st = state_of(area);
  if (!st || !st->surface) return FALSE;
  const int aw = gtk_widget_get_allocated_width(area);
  const int ah = gtk_widget_get_allocated_height(area);
  const int iw = st->width, ih = st->height;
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
  if (st->dimmed) {
    cairo_save(cr);
    paint_selection(cr, *st, aw, ah);
    cairo_restore(cr);
  }
  if (st->on_drawn && st->rec && st->rec->shown) {
    auto done = std::move(st->on_drawn);
    st->on_drawn = nullptr;
    run_later(std::move(done));  // after this frame, not inside GTK's paint
  }
  return TRUE;
}

// The first label a process paints loads the font set-up and the font, which
// would come in the middle of the user's first drag: done once beforehand, when
// the loop has nothing else to do.
void warm_label_font(GtkWidget* area, gpointer) {
  static bool done = false;
  if (done) return;
  done = true;
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer p) -> gboolean {
        auto* a = static_cast<GtkWidget*>(p);
        if (GdkWindow* win = gtk_widget_get_window(a)) {
          cairo_surface_t* s = gdk_window_create_similar_surface(win, CAIRO_CONTENT_COLOR_ALPHA, 96, 24);
          cairo_t* cr = cairo_create(s);
          g_autoptr(PangoLayout) layout = label_layout(cr, "0123456789 \u00d7");
          pango_cairo_show_layout(cr, layout);
          cairo_destroy(cr);
          cairo_surface_destroy(s);
        }
        return G_SOURCE_REMOVE;
      },
      g_object_ref(area), g_object_unref);
}

}  // namespace

void attach_cover_view(WindowRec* w, GtkWidget* view) {
  GtkWidget* area = w->cover;
  g_signal_connect(view, "draw", G_CALLBACK(on_view_draw), area);
  g_signal_connect_after(view, "realize", G_CALLBACK(filter_page_paints), area);
  g_signal_connect_object(view, "event", G_CALLBACK(on_input), area, GConnectFlags(0));
  gtk_container_add(GTK_CONTAINER(gtk_widget_get_parent(area)), view);  // the overlay's own child
}

void release_cover_view(WindowRec* w) {
  if (CoverState* st = state_of(w->cover)) st->page_filtered = false;  // the next view's window says again
}

GtkWidget* build_cover(WindowRec* w) {
  GtkWidget* overlay = gtk_overlay_new();
  GtkWidget* area = gtk_drawing_area_new();
  auto* st = new CoverState;
  st->rec = w;
  g_object_set_data_full(G_OBJECT(area), kStateKey, st, [](gpointer p) { delete static_cast<CoverState*>(p); });
  g_signal_connect(area, "draw", G_CALLBACK(on_draw), nullptr);
  g_signal_connect_after(area, "realize", G_CALLBACK(warm_label_font), nullptr);
  // The window record goes with the window; pending timers must not reach it.
  g_signal_connect(area, "destroy", G_CALLBACK(+[](GtkWidget* a, gpointer) {
                     if (CoverState* s = state_of(a)) {
                       s->drop();
                       s->discard_input();
                       s->free_pixmap();
#ifdef GDK_WINDOWING_X11
                       if (s->filtered) {
                         gdk_window_remove_filter(s->filtered, on_x_event, a);
                         g_object_unref(s->filtered);
                         s->filtered = nullptr;
                       }
#endif
                       s->rec = nullptr;
                     }
                   }), nullptr);
  g_signal_connect_object(w->window, "event", G_CALLBACK(on_input), area, GConnectFlags(0));
  w->cover = area;
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), area);
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), area, TRUE);
  // Input goes through to the page: no input region at all.
  cairo_region_t* none = cairo_region_create();
  gtk_widget_input_shape_combine_region(area, none);
  cairo_region_destroy(none);
  gtk_widget_show(overlay);  // the area shows only while it holds an image
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(gtk_widget_get_display(area))) {
    st->stays_shown = true;
    gtk_widget_show(area);
  }
#endif
  w->cover = area;
  return overlay;
}

}  // namespace detail

namespace {

template <class F, class R = std::invoke_result_t<F&, detail::WindowRec&, detail::CoverState&>>
R with_cover(const std::shared_ptr<detail::Core>& core, const std::string& label, F f) {
  return core->on_ui_wait<R>([core, label, f]() mutable -> R {
    detail::WindowRec* w = core->find(label);
    if (!w || w->destroying) return Error{detail::no_window(label)};
    detail::CoverState* st = w->cover ? detail::state_of(w->cover) : nullptr;
    if (!st) return err("window " + label + " has no cover");
    return f(*w, *st);
  });
}

}  // namespace

Result<std::uint32_t> Window::grab_cover(Rect area) const {
  return with_cover(core_, label_, [label = label_, area](detail::WindowRec& w, detail::CoverState& st)
                                       -> Result<std::uint32_t> {
#ifdef GDK_WINDOWING_X11
    if (detail::grab_to_server(w.cover, st, area)) return static_cast<std::uint32_t>(st.pixmap);
#else
    (void)w, (void)st, (void)area;
#endif
    return err("window " + label + " cannot hold the screen in the display server");
  });
}

Result<void> Window::set_cover(CoverImage image) const {
  if ((!image.rgba && !image.grabbed) || image.width <= 0 || image.height <= 0) return err("invalid cover image");
  auto shared = std::make_shared<CoverImage>(std::move(image));
  return with_cover(core_, label_, [shared](detail::WindowRec& w, detail::CoverState& st) -> Result<void> {
    st.drop();
    st.discard_input();
    ++st.generation;
    st.holding = shared->hold_input;
    st.dimmed = shared->dimmed;
    st.on_drawn = std::move(shared->on_drawn);
    st.on_selected = std::move(shared->on_selected);
    if (!detail::take_image(w.cover, st, *shared)) {
      st.drop();
      st.holding = false;  // the page shows at once: it takes its input too
      gtk_widget_hide(w.cover);
      return err("cannot paint the cover image");
    }
#ifdef GDK_WINDOWING_X11
    detail::show_as_background(w.cover, st);
    // The server shows the image; GTK paints only what a selection changes (a
    // whole window through GTK costs a window-sized buffer per paint).
    if (st.background_of && gtk_widget_get_visible(w.cover)) return ok();
#endif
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
    GtkWidget* area = w.cover;
    auto begin = [area, at_most, done] {
      detail::CoverState* s = detail::state_of(area);
      if (!s || !s->surface || s->lifting) return;
      s->lifting = true;
      s->lifted = std::move(*done);
      s->lift_timer = g_timeout_add_full(
          G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(0, at_most.count())),
          [](gpointer p) -> gboolean {
            auto* lifted_area = static_cast<GtkWidget*>(p);
            if (detail::CoverState* lifted_st = detail::state_of(lifted_area)) {
              lifted_st->lift_timer = 0;  // this source ends here
              if (lifted_st->surface) detail::uncover(lifted_area, lifted_st);
            }
            return G_SOURCE_REMOVE;
          },
          g_object_ref(area), g_object_unref);
    };
#if BRENVIK_TEST_HOOKS
    if (guint delay = detail::test_lift_delay_ms()) {
      // The cover that was set for this session: a newer one starts afresh.
      auto fn = new std::function<void()>([begin, generation = st.generation, area] {
        detail::CoverState* s = detail::state_of(area);
        if (s && s->generation == generation) begin();
      });
      g_timeout_add_full(
          G_PRIORITY_DEFAULT, delay,
          [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
          },
          fn, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
      return ok();
    }
#endif
    begin();
    return ok();
  });
}

Result<void> Window::release_input() const {
  return with_cover(core_, label_, [](detail::WindowRec&, detail::CoverState& st) -> Result<void> {
    detail::release(&st);
    return ok();
  });
}

Result<bool> Window::sync_input() const {
  return with_cover(core_, label_, [](detail::WindowRec&, detail::CoverState& st) -> Result<bool> {
    return detail::send_input_marker(st);
  });
}

Result<void> Window::clear_cover() const {
  return with_cover(core_, label_, [](detail::WindowRec& w, detail::CoverState& st) -> Result<void> {
    st.discard_input();  // meant for what the cover showed
    if (!st.surface) return ok();
    st.drop();
    if (!st.stays_shown) gtk_widget_hide(w.cover);
    if (w.view) gtk_widget_queue_draw(GTK_WIDGET(w.view));
    return ok();
  });
}

}  // namespace brenvik::shell
