// The page's input while the cover shows: held in order until the page takes it,
// replayed then, and the marker that tells when the page has all of it.
#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

#include "shell/core.h"
#include "shell/cover_state.h"

namespace brenvik::shell::detail {

namespace {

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

void set_event_time(GdkEvent* e, guint32 t) {
  switch (e->type) {
    case GDK_MOTION_NOTIFY: e->motion.time = t; break;
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE: e->button.time = t; break;
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE: e->key.time = t; break;
    case GDK_ENTER_NOTIFY:
    case GDK_LEAVE_NOTIFY: e->crossing.time = t; break;
    case GDK_SCROLL: e->scroll.time = t; break;
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL: e->touch.time = t; break;
    default: break;
  }
}

// Input the display stamped before the times the window gave input of its own
// making (a replay, a marker), but that comes after it (it was on its way
// meanwhile), is given the newest of those times: the engine takes an event
// older than the one before it as from the end of time, and the page would act
// on a release or a key made then behind everything after it. A display clock
// far from ours is left alone.
constexpr guint32 kReplaySkewMs = 1000;

void keep_time_order(CoverState& st, GdkEvent* e) {
  const guint32 t = gdk_event_get_time(e);
  if (t == GDK_CURRENT_TIME || t >= st.replay_floor || st.replay_floor - t > kReplaySkewMs) return;
  set_event_time(e, st.replay_floor);
}

void note_input(CoverState& st, const GdkEvent* e) {
  const guint32 t = gdk_event_get_time(e);
  if (t != GDK_CURRENT_TIME && t > st.newest_time) st.newest_time = t;
  switch (e->type) {
    case GDK_ENTER_NOTIFY:
    case GDK_LEAVE_NOTIFY:
      // The pointer went into or out of a window inside this one (the page's,
      // built under it after a rest): it is still where it was.
      if (e->crossing.detail == GDK_NOTIFY_INFERIOR || e->crossing.detail == GDK_NOTIFY_VIRTUAL ||
          e->crossing.detail == GDK_NOTIFY_NONLINEAR_VIRTUAL) {
        break;
      }
      [[fallthrough]];
    case GDK_MOTION_NOTIFY:
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
      if (st.last_pointer) gdk_event_free(st.last_pointer);
      st.last_pointer = gdk_event_copy(e);
      break;
    default:
      break;
  }
}

}  // namespace

// The engine queues pointer events for a busy page and sends keys past them, and
// nothing the page can ask the shell travels behind that queue. A motion where
// the pointer is, stamped with the newest input's time, does: once the page has
// it, every pointer event given before it has arrived. False: none can be made
// (no pointer input yet, or the pointer has left).
bool send_input_marker(CoverState& st) {
  const GdkEvent* last = st.last_pointer;
  if (!last || last->type == GDK_LEAVE_NOTIFY || !last->any.window) return false;
  GdkEvent* m = gdk_event_new(GDK_MOTION_NOTIFY);
  gdk_event_get_coords(last, &m->motion.x, &m->motion.y);
  gdk_event_get_root_coords(last, &m->motion.x_root, &m->motion.y_root);
  GdkModifierType state{};
  gdk_event_get_state(last, &state);
  guint button = 0;
  if (gdk_event_get_button(last, &button) && button >= 1 && button <= 5) {
    // A button event carries the state before it.
    const guint mask = guint(GDK_BUTTON1_MASK) << (button - 1);
    state = GdkModifierType(last->type == GDK_BUTTON_PRESS ? state | mask : state & ~mask);
  }
  m->motion.state = state;
  m->motion.window = GDK_WINDOW(g_object_ref(last->any.window));
  // A millisecond past the newest input: the page cannot take an event of that
  // millisecond for the marker. Later input comes no earlier (keep_time_order).
  m->motion.time = ++st.newest_time;
  st.replay_floor = std::max(st.replay_floor, st.newest_time);
  gdk_event_set_device(m, gdk_event_get_device(last));
  gdk_event_set_source_device(m, gdk_event_get_source_device(last));
  gdk_event_set_screen(m, gdk_window_get_screen(last->any.window));
  gtk_main_do_event(m);  // through on_input: held behind the rest while the cover holds
  gdk_event_free(m);
  return true;
}

// Before the page (pointer input) or the window (keys, which it passes on to
// the page) handles an event: the cover draws the selection it makes, and input
// that the page cannot take yet is kept, in order. An event that reaches both
// the page and the window counts once: a drag's steps repeat harmlessly.
gboolean on_input(GtkWidget*, GdkEvent* e, gpointer data) {
  auto* area = static_cast<GtkWidget*>(data);
  CoverState* st = state_of(area);
  if (!st || !is_page_input(e)) return FALSE;
  if (!st->replaying) keep_time_order(*st, e);
  note_input(*st, e);
  if (track_selection(area, *st, e)) return TRUE;
  if (!st->holding) return FALSE;
  st->held.push_back(gdk_event_copy(e));
  return TRUE;
}

namespace {

// Pointer input that came while the window had no view yet (released at rest
// and built again after the drag) went to the window itself: the page's own
// window takes it, where the page is.
void to_page_window(CoverState* st, GdkEvent* e) {
  if (!st->rec || !st->rec->view || e->type == GDK_KEY_PRESS || e->type == GDK_KEY_RELEASE) return;
  GdkWindow* page = gtk_widget_get_window(GTK_WIDGET(st->rec->view));
  GdkWindow* top = gtk_widget_get_window(GTK_WIDGET(st->rec->window));
  if (!page || page == top || e->any.window != top) return;
  int dx = 0, dy = 0;
  gdk_window_get_position(page, &dx, &dy);
  double* x = nullptr;
  double* y = nullptr;
  switch (e->type) {
    case GDK_MOTION_NOTIFY: x = &e->motion.x, y = &e->motion.y; break;
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE: x = &e->button.x, y = &e->button.y; break;
    case GDK_ENTER_NOTIFY:
    case GDK_LEAVE_NOTIFY: x = &e->crossing.x, y = &e->crossing.y; break;
    case GDK_SCROLL: x = &e->scroll.x, y = &e->scroll.y; break;
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL: x = &e->touch.x, y = &e->touch.y; break;
    default: return;
  }
  *x -= dx;
  *y -= dy;
  g_object_unref(e->any.window);
  e->any.window = GDK_WINDOW(g_object_ref(page));
}

}  // namespace

// Delivers the held input as if it arrived now, oldest first; what comes after
// it goes straight to the page. The cover has drawn it already.
//
// The page orders what it is given by the events' times (the engine sends keys
// ahead of pointer events queued before them), and takes a time from before its
// document began as its very beginning: a page loaded again after a rest would
// see all of the held input at once, and act on a key before the drag it came
// after. Each held event is given a time of the last few milliseconds instead,
// one apart, in the order the user gave them (the display's times, like the
// monotonic clock, count milliseconds).
void release(CoverState* st) {
  st->holding = false;
  std::vector<GdkEvent*> held;
  held.swap(st->held);
  st->replaying = true;
  const auto now = static_cast<guint32>(g_get_monotonic_time() / 1000);
  auto at = static_cast<guint32>(now - held.size());
  for (GdkEvent* e : held) {
    if (gdk_event_get_time(e) != GDK_CURRENT_TIME) set_event_time(e, ++at);
    to_page_window(st, e);
    gtk_main_do_event(e);
    gdk_event_free(e);
  }
  if (!held.empty()) {
    st->replay_floor = at;
    if (now > st->newest_time) st->newest_time = now;
  }
  st->replaying = false;
}

}  // namespace brenvik::shell::detail
