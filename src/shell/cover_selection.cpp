// The selection the held input drags, painted over the cover's image as the
// overlay page paints it (one look, selection_look.h), and its repaints.
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "shell/core.h"
#include "shell/cover_state.h"

namespace brenvik::shell::detail {

namespace {

// The overlay page's look (selection_look.h): the dim over the image outside the
// selection, a 1-pixel outline just inside a dragged rectangle, the size label
// above it.
using look::kLabelHeight;
using look::kLabelPadding;
constexpr double kMinSelection = 3;

Box selection_of(const CoverState& st) {
  if (!st.dimmed || (!st.dragging && !st.settled)) return {};
  Box b{std::min(st.from_x, st.to_x), std::min(st.from_y, st.to_y), std::abs(st.to_x - st.from_x),
        std::abs(st.to_y - st.from_y)};
  return b;
}

long round_half_up(double v) { return static_cast<long>(std::floor(v + 0.5)); }

std::string size_text(const Box& r, const CoverState& st, int aw, int ah) {
  const double sx = aw > 0 ? double(st.width) / aw : 1, sy = ah > 0 ? double(st.height) / ah : 1;
  return std::to_string(round_half_up(r.w * sx)) + " \u00d7 " + std::to_string(round_half_up(r.h * sy));
}

}  // namespace

PangoLayout* label_layout(cairo_t* cr, const std::string& text) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("sans-serif");
  pango_font_description_set_absolute_size(font, look::kLabelFontSize * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_text(layout, text.c_str(), -1);
  return layout;
}

namespace {

// Where the size label's box goes, with the page's rule: above the selection
// when there is room, else below it while dragging and inside its top once
// fixed; never below the window's last 24 pixels.
Box label_box(const Box& r, bool fixed, double text_width, int ah) {
  const double top = r.y >= 26 ? r.y - 24 : fixed ? r.y + 4 : r.y + r.h + 4;
  return Box{r.x, std::min<double>(top, ah - 24), std::ceil(text_width) + 2 * kLabelPadding, kLabelHeight};
}

// The eight handle squares of a fixed selection, as the page draws them.
constexpr double kHandle = look::kHandleSize;

Box handles_box(const Box& r) {
  if (r.empty()) return {};
  return Box{r.x - kHandle / 2, r.y - kHandle / 2, r.w + kHandle, r.h + kHandle};
}

void paint_handles(cairo_t* cr, const Box& r) {
  const double xs[] = {r.x, r.x + r.w / 2, r.x + r.w};
  const double ys[] = {r.y, r.y + r.h / 2, r.y + r.h};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      if (i == 1 && j == 1) continue;
      const double x = xs[i] - kHandle / 2, y = ys[j] - kHandle / 2;
      cairo_rectangle(cr, x, y, kHandle, kHandle);
      set_source(cr, look::kHandle);
      cairo_fill(cr);
      cairo_rectangle(cr, x + 0.5, y + 0.5, kHandle - 1, kHandle - 1);
      set_source(cr, look::kHandleOutline);
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
    }
  }
}

void rounded(cairo_t* cr, const Box& b, double radius) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, b.x + b.w - radius, b.y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, b.x + b.w - radius, b.y + b.h - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, b.x + radius, b.y + b.h - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, b.x + radius, b.y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

}  // namespace

// Dims the window outside the selection, outlines it and labels its size.
void paint_selection(cairo_t* cr, CoverState& st, int aw, int ah) {
  const Box hole = selection_of(st);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  set_source(cr, look::kDim);
  cairo_rectangle(cr, 0, 0, aw, ah);
  if (!hole.empty()) cairo_rectangle(cr, hole.x, hole.y, hole.w, hole.h);
  cairo_fill(cr);
  st.drawn_hole = hole;
  st.drawn_label = Box{};
  if (hole.empty()) return;

  // A drag is outlined just inside; a fixed selection (the page annotates it now)
  // just outside, with its handles.
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  set_source(cr, look::kOutline);
  const Box f = st.settled ? Box{hole.x - 1, hole.y - 1, hole.w + 2, hole.h + 2} : hole;
  const double x = f.x, y = f.y, w = f.w, h = f.h;
  cairo_rectangle(cr, x, y, w, std::min(1.0, h));
  if (h > 1) cairo_rectangle(cr, x, y + h - 1, w, 1);
  if (h > 2) {
    cairo_rectangle(cr, x, y + 1, std::min(1.0, w), h - 2);
    if (w > 1) cairo_rectangle(cr, x + w - 1, y + 1, 1, h - 2);
  }
  cairo_fill(cr);

  g_autoptr(PangoLayout) layout = label_layout(cr, size_text(hole, st, aw, ah));
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(layout, &tw, &th);
  const Box label = label_box(hole, st.settled, tw, ah);
  rounded(cr, label, look::kLabelRadius);
  set_source(cr, look::kLabel);
  cairo_fill(cr);
  set_source(cr, look::kLabelText);
  cairo_move_to(cr, label.x + kLabelPadding, label.y + (kLabelHeight - th) / 2.0);
  pango_cairo_show_layout(cr, layout);
  st.drawn_label = label;
  if (st.settled) paint_handles(cr, hole);
}

namespace {

void union_into(Box& acc, const Box& b) {
  if (b.empty()) return;
  if (acc.empty()) {
    acc = b;
    return;
  }
  const double x0 = std::min(acc.x, b.x), y0 = std::min(acc.y, b.y);
  const double x1 = std::max(acc.x + acc.w, b.x + b.w), y1 = std::max(acc.y + acc.h, b.y + b.h);
  acc = Box{x0, y0, x1 - x0, y1 - y0};
}

void queue_box(GtkWidget* area, const Box& b) {
  if (b.empty()) return;
  const int x0 = static_cast<int>(std::floor(b.x)) - 1, y0 = static_cast<int>(std::floor(b.y)) - 1;
  const int x1 = static_cast<int>(std::ceil(b.x + b.w)) + 1, y1 = static_cast<int>(std::ceil(b.y + b.h)) + 1;
  gtk_widget_queue_draw_area(area, x0, y0, x1 - x0, y1 - y0);
}

// Repaints what the selection's change touches: the old and the new rectangle
// with their outlines, and both labels.
void selection_changed(GtkWidget* area, CoverState& st) {
  const Box now = selection_of(st);
  Box changed = handles_box(st.drawn_hole);
  union_into(changed, handles_box(now));
  queue_box(area, changed);
  queue_box(area, st.drawn_label);
  if (!now.empty()) {
    // The new label, measured generously: 12-pixel digits are narrower than 9.
    const int aw = gtk_widget_get_allocated_width(area), ah = gtk_widget_get_allocated_height(area);
    queue_box(area, label_box(now, st.settled, 9.0 * size_text(now, st, aw, ah).size(), ah));
  }
}

}  // namespace

#ifdef GDK_WINDOWING_X11
// The window's exposes while the server paints them from its background: the
// first one (the window coming on screen) is the cover drawn; a selection drawn
// over the background is painted again.
GdkFilterReturn on_x_event(GdkXEvent* xev, GdkEvent*, gpointer data) {
  auto* area = static_cast<GtkWidget*>(data);
  auto* e = static_cast<XEvent*>(xev);
  if (e->type != Expose) return GDK_FILTER_CONTINUE;
  CoverState* st = state_of(area);
  if (!st || !st->surface || st->background_of != e->xexpose.window) return GDK_FILTER_CONTINUE;
  if (st->on_drawn && st->rec && st->rec->shown) {
    auto done = std::move(st->on_drawn);
    st->on_drawn = nullptr;
    run_later(std::move(done));
  }
  if (!st->drawn_hole.empty()) {
    queue_box(area, handles_box(st->drawn_hole));
    queue_box(area, st->drawn_label);
  }
  return GDK_FILTER_REMOVE;
}
#endif

namespace {

// The event's point in the window's pixels, held inside the window as the page
// holds a drag.
bool window_point(GtkWidget* area, const GdkEvent* e, double& x, double& y) {
  if (!gdk_event_get_coords(e, &x, &y)) return false;
  GdkWindow* top = gtk_widget_get_window(gtk_widget_get_toplevel(area));
  GdkWindow* w = e->any.window;
  while (w && w != top) {
    gdk_window_coords_to_parent(w, x, y, &x, &y);
    w = gdk_window_get_parent(w);
  }
  if (w != top) return false;
  x = std::clamp(x, 0.0, double(gtk_widget_get_allocated_width(area)));
  y = std::clamp(y, 0.0, double(gtk_widget_get_allocated_height(area)));
  return true;
}

}  // namespace

// Follows the page's select phase: a left press starts a drag, moves extend it,
// the release keeps a rectangle the page takes and drops a smaller one. The page
// sees the same events (now or replayed), so it comes to the same rectangle.
// Answers true when the release finished the selection without the page
// (on_selected): that input is not the page's any more.
bool track_selection(GtkWidget* area, CoverState& st, const GdkEvent* e) {
  if (!st.surface || !st.dimmed || st.replaying || st.settled) return false;
  double x = 0, y = 0;
  switch (e->type) {
    case GDK_BUTTON_PRESS:
      if (e->button.button != 1 || st.dragging || !window_point(area, e, x, y)) return false;
      st.dragging = true;
      st.from_x = st.to_x = x;
      st.from_y = st.to_y = y;
      break;
    case GDK_MOTION_NOTIFY:
      if (!st.dragging || !window_point(area, e, x, y)) return false;
      if (x == st.to_x && y == st.to_y) return false;
      st.to_x = x;
      st.to_y = y;
      break;
    case GDK_BUTTON_RELEASE: {
      if (e->button.button != 1 || !st.dragging) return false;
      if (window_point(area, e, x, y)) {
        st.to_x = x;
        st.to_y = y;
      }
      st.dragging = false;
      st.settled = std::abs(st.to_x - st.from_x) >= kMinSelection && std::abs(st.to_y - st.from_y) >= kMinSelection;
      break;
    }
    default:
      return false;
  }
  selection_changed(area, st);
  if (!st.settled || !st.holding || !st.on_selected) return false;
  CoverSelection sel{std::min(st.from_x, st.to_x), std::min(st.from_y, st.to_y), std::abs(st.to_x - st.from_x),
                     std::abs(st.to_y - st.from_y), double(gtk_widget_get_allocated_width(area)),
                     double(gtk_widget_get_allocated_height(area))};
  auto done = std::move(st.on_selected);
  st.on_selected = nullptr;
  st.discard_input();
  run_later([done = std::move(done), sel] { done(sel); });  // not inside GTK's event handling
  return true;
}

}  // namespace brenvik::shell::detail
