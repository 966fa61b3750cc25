// The hand-over to the page: its paints held back while the cover shows, and the
// cover lifted once the page's frames have settled.
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>

#include "shell/core.h"
#include "shell/cover_state.h"

namespace brenvik::shell::detail {

namespace {

constexpr const char* kAreaKey = "brenvik-cover-area";  // on the page's GdkWindow

// A buffer of at most 32 MiB is reused by the display server's allocator; a
// larger one is mapped and faulted afresh for every paint (a whole 5K window:
// about 0.5 s in which the server serves no other request). On our side the
// page's paint goes through cairo's shared upload memory, which keeps whatever
// it touched for the program's life (at rest too): a band this size touches no
// more, a sixteenth of a 4K frame, at the cost of a round trip per band.
constexpr std::size_t kPaintBandBytes = 2u << 20;

// Paints the whole page, on X11 at once and in bands that each stay below
// kPaintBandBytes, and answers once the server holds it: what runs next may take
// the page as shown.
void repaint_page(WindowRec* rec) {
  if (!rec->view) return;
  GtkWidget* view = GTK_WIDGET(rec->view);
#ifdef GDK_WINDOWING_X11
  GdkWindow* top = gtk_widget_get_window(GTK_WIDGET(rec->window));
  if (top && GDK_IS_X11_WINDOW(top)) {
    const int aw = gtk_widget_get_allocated_width(view), ah = gtk_widget_get_allocated_height(view);
    const int scale = gdk_window_get_scale_factor(top);
    const std::size_t bytes = std::size_t(aw) * scale * std::size_t(ah) * scale * 4;
    const int bands = std::max<int>(1, static_cast<int>((bytes + kPaintBandBytes - 1) / kPaintBandBytes));
    const int step = std::max(1, (ah + bands - 1) / bands);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    for (int y = 0; y < ah; y += step) {
      gtk_widget_queue_draw_area(view, 0, y, aw, std::min(step, ah - y));
      gdk_window_process_updates(top, TRUE);  // this band now, through a buffer of its own
      // The band's upload buffer is free again once the server has read it: the
      // next band reuses it instead of touching more of cairo's upload memory.
      gdk_display_sync(gdk_window_get_display(top));
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    return;
  }
#endif
  gtk_widget_queue_draw(view);
}

}  // namespace

// Uncovers the page: the cover paints nothing from now on, and the whole page is
// painted again (the frame that triggered this may have covered a part only).
void uncover(GtkWidget* area, CoverState* st) {
  auto lifted = std::move(st->lifted);
  release(st);  // the page shows: it takes what it was given
  st->drop();
  if (st->rec) repaint_page(st->rec);
  run_later([area = GTK_WIDGET(g_object_ref(area))] {
    if (CoverState* s = state_of(area); s && !s->surface && !s->stays_shown) gtk_widget_hide(area);
    g_object_unref(area);
  });
  if (lifted) run_later(std::move(lifted));
}

namespace {

// A page that has just painted may still be sending the rest of its frame in
// further updates: it takes over once its updates have paused this long.
constexpr guint kSettleMs = 80;

gboolean settled(gpointer p) {
  auto* area = static_cast<GtkWidget*>(p);
  if (CoverState* s = state_of(area)) {
    s->settle_timer = 0;  // this source ends here
    // Also in the middle of a drag: the page has the drag's input and draws it
    // from here, and the annotator it opens at the release is then on screen
    // with its first frame.
    if (s->surface) uncover(area, s);
  }
  return G_SOURCE_REMOVE;
}

// While the cover is lifting, a change of the page means an update of it has
// arrived: it takes over once they pause.
void page_changed(GtkWidget* area, CoverState& st) {
  if (!st.surface || !st.lifting) return;
  // In a drag the page changes with every step: the wait counts from its first
  // frame since it was ready.
  if (st.settle_timer && st.dragging) return;
  if (st.settle_timer) g_source_remove(st.settle_timer);
  st.settle_timer = g_timeout_add_full(G_PRIORITY_DEFAULT, kSettleMs, settled, g_object_ref(area), g_object_unref);
}

}  // namespace

// The page's own paint, skipped while the cover hides it.
gboolean on_view_draw(GtkWidget*, cairo_t*, gpointer data) {
  auto* area = static_cast<GtkWidget*>(data);
  CoverState* st = state_of(area);
  if (!st || !st->surface) return FALSE;
  if (!st->page_filtered) page_changed(area, *st);
  return TRUE;
}

namespace {

// The page's changes are painted only where they can show: not while its window
// is parked off screen, nor while the cover hides it. Each paint goes through a
// buffer in the display server the size of the area painted.
void on_page_invalidated(GdkWindow* gw, cairo_region_t* region) {
  auto* area = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(gw), kAreaKey));
  CoverState* st = area ? state_of(area) : nullptr;
  if (!st || !st->rec) return;
  const bool parked = st->rec->config.override_redirect && !st->rec->shown;
  if (!parked && !st->surface) return;
  page_changed(area, *st);
  const cairo_rectangle_int_t none{0, 0, 0, 0};
  cairo_region_intersect_rectangle(region, &none);
}

}  // namespace

// Only a page with a window of its own: on a shared one the cover's own changes
// would be dropped too.
void filter_page_paints(GtkWidget* view, gpointer data) {
  auto* area = static_cast<GtkWidget*>(data);
  CoverState* st = state_of(area);
  GdkWindow* gw = gtk_widget_get_window(view);
  if (!st || !gw || !gtk_widget_get_has_window(view)) return;
  // Held until the page's window goes; a cover gone before it has no window record.
  g_object_set_data_full(G_OBJECT(gw), kAreaKey, g_object_ref(area), g_object_unref);
  gdk_window_set_invalidate_handler(gw, on_page_invalidated);
  st->page_filtered = true;
}

#if BRENVIK_TEST_HOOKS
// Tests hold the page behind the cover this much longer once it is ready, to see
// what the cover alone shows.
guint test_lift_delay_ms() {
  const char* v = g_getenv("BRENVIK_TEST_COVER_LIFT_DELAY_MS");
  return v ? static_cast<guint>(std::max(0, std::atoi(v))) : 0;
}
#endif

}  // namespace brenvik::shell::detail
