// Webview windows: creation with their attributes and views, and their life by label.
#include "shell/window.h"

#include <gdk/gdk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "shell/core.h"
#include "shell/first_paint.h"
#include "shell/internal.h"

namespace brenvik::shell {
namespace detail {
namespace {


GdkMonitor* primary_monitor() {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return nullptr;
  GdkMonitor* m = gdk_display_get_primary_monitor(d);
  if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
  return m;
}

}  // namespace

Point offscreen_point(GtkWidget* window) {
  const int scale = std::max(1, gtk_widget_get_scale_factor(window));
  return {kOffscreenDevice / scale, kOffscreenDevice / scale};
}

Point centred_point(const Size& size) {
  GdkRectangle r{0, 0, 1920, 1080};
  if (GdkMonitor* m = primary_monitor()) gdk_monitor_get_geometry(m, &r);
  return {r.x + (r.width - size.width) / 2, r.y + (r.height - size.height) / 2};
}

namespace {

void apply_functions(GtkWidget* widget, gpointer data) {
  auto* w = static_cast<WindowRec*>(data);
  GdkWindow* gw = gtk_widget_get_window(widget);
  if (!gw || w->config.override_redirect) return;
  int f = GDK_FUNC_MOVE;
  if (w->config.resizable) f |= GDK_FUNC_RESIZE;
  if (w->config.minimizable) f |= GDK_FUNC_MINIMIZE;
  if (w->config.maximizable) f |= GDK_FUNC_MAXIMIZE;
  if (w->config.closable) f |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(gw, static_cast<GdkWMFunction>(f));
}

// A rectangle with rounded corners as a region, row by row.
cairo_region_t* rounded_region(const Rect& r, int radius) {
  cairo_region_t* region = cairo_region_create();
  radius = std::clamp(radius, 0, std::min(r.width, r.height) / 2);
  for (int row = 0; row < r.height; ++row) {
    int inset = 0;
    const int from_edge = std::min(row, r.height - 1 - row);
    if (from_edge < radius) {
      const double dy = radius - from_edge - 0.5;
      inset = static_cast<int>(std::ceil(radius - std::sqrt(std::max(0.0, double(radius) * radius - dy * dy))));
    }
    cairo_rectangle_int_t line{r.x + inset, r.y + row, r.width - 2 * inset, 1};
    if (line.width > 0) cairo_region_union_rectangle(region, &line);
  }
  return region;
}

}  // namespace

// Without a compositor a transparent window's clear pixels are black: cut the
// window to its solid part then; with one, the whole window stays.
void apply_solid_shape(WindowRec* w) {
  GtkWidget* win = GTK_WIDGET(w->window);
  const bool composited = gdk_screen_is_composited(gtk_widget_get_screen(win));
  if (!w->config.solid || composited) {
    gtk_widget_shape_combine_region(win, nullptr);
    gtk_widget_input_shape_combine_region(win, nullptr);
    return;
  }
  cairo_region_t* region = rounded_region(*w->config.solid, w->config.solid_radius);
  gtk_widget_shape_combine_region(win, region);
  gtk_widget_input_shape_combine_region(win, region);
  cairo_region_destroy(region);
}

namespace {

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<WindowRec*>(data);
  if (!w->config.closable) return TRUE;  // the window manager's close of a non-closable window
  WindowEvent ev(WindowEvent::Kind::CloseRequested);
  w->core->emit_window_event(w->label, ev);
  return ev.close_prevented() ? TRUE : FALSE;
}

gboolean on_focus(GtkWidget*, GdkEventFocus* e, gpointer data) {
  auto* w = static_cast<WindowRec*>(data);
  WindowEvent ev(WindowEvent::Kind::Focus, e->in != 0);
  w->core->emit_window_event(w->label, ev);
  return FALSE;
}

void on_scale_factor(GObject* widget, GParamSpec*, gpointer data) {
  auto* w = static_cast<WindowRec*>(data);
  WindowEvent ev = WindowEvent::scale_changed(gtk_widget_get_scale_factor(GTK_WIDGET(widget)));
  w->core->emit_window_event(w->label, ev);
}

void on_destroy(GtkWidget* widget, gpointer data) {
  auto* w = static_cast<WindowRec*>(data);
  w->core->window_closed(GTK_WINDOW(widget));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string u = uri ? uri : "";
    if (!is_app_url(u)) {
      std::fprintf(stderr, "[shell] blocked navigation to %s\n", u.c_str());
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
#if BRENVIK_TEST_HOOKS
  return FALSE;
#else
  return TRUE;  // no "Reload" or "Inspect" in a product window
#endif
}

gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_crashed(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<WindowRec*>(data);
  std::fprintf(stderr, "[shell] the page of window %s ended (%s)\n", w->label.c_str(),
               reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crash");
  // Only an end we asked for is left alone; the rest is recovered (page_crash.cpp).
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API && !w->destroying) w->core->page_ended(w->label);
}

// WebKit zooms a page by the text resolution (Xft.dpi / 96): a window whose
// page must map one CSS pixel to one window pixel (an overlay over a frozen
// image) undoes that zoom, and follows a change of the resolution.
void apply_unit_zoom(GtkSettings* settings, GParamSpec*, gpointer view) {
  int dpi = 0;
  g_object_get(settings, "gtk-xft-dpi", &dpi, nullptr);
  const double zoom = dpi > 0 ? 96.0 * 1024.0 / dpi : 1.0;
  webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(view), zoom);
}

void hold_unit_zoom(WebKitWebView* view) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  apply_unit_zoom(settings, nullptr, view);
  g_signal_connect_object(settings, "notify::gtk-xft-dpi", G_CALLBACK(apply_unit_zoom), view, GConnectFlags(0));
}

}  // namespace

bool is_app_url(const std::string& uri) {
  return uri.rfind("brenvik://app/", 0) == 0 || uri == "brenvik://app";
}

std::vector<MonitorGeometry> list_monitors() {
  std::vector<MonitorGeometry> out;
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return out;
  GdkMonitor* primary = gdk_display_get_primary_monitor(d);
  int n = gdk_display_get_n_monitors(d);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(d, i);
    MonitorGeometry g;
    const char* model = gdk_monitor_get_model(m);
    g.name = model ? model : "";
    GdkRectangle r, wa;
    gdk_monitor_get_geometry(m, &r);
    gdk_monitor_get_workarea(m, &wa);
    g.geometry = {r.x, r.y, r.width, r.height};
    g.workarea = {wa.x, wa.y, wa.width, wa.height};
    g.scale = gdk_monitor_get_scale_factor(m);
    g.primary = primary ? m == primary : i == 0;
    out.push_back(std::move(g));
  }
  return out;
}

GdkPixbuf* pixbuf_from_icon(const Icon& icon) {
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
    return nullptr;
  }
  g_autoptr(GBytes) bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  return gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
}

namespace {

// The window itself with the attributes its configuration gives.
void build_window(WindowRec* w) {
  const WindowConfig& c = w->config;
  const bool override_redirect = c.override_redirect;
  w->window = GTK_WINDOW(gtk_window_new(override_redirect ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL));
  w->monitor_cover = monitor_cover_kind(c);
  init_monitor_cover(w);
  gtk_window_set_title(w->window, c.title.c_str());
  gtk_window_set_default_size(w->window, c.size.width, c.size.height);
  gtk_window_resize(w->window, c.size.width, c.size.height);
  // GTK sizes a window that is not resizable by its natural size, and a page's
  // natural size is the size it was last laid out at: such a window grows but
  // never shrinks. A window that no user can resize anyway (override redirect, a
  // monitor cover) is left resizable, so that set_size alone decides its size.
  gtk_window_set_resizable(w->window, c.resizable || override_redirect || w->monitor_cover != MonitorCover::None);
  gtk_window_set_deletable(w->window, c.closable);
  gtk_window_set_decorated(w->window, c.decorations);
  gtk_window_set_keep_above(w->window, c.always_on_top);
  if (c.all_workspaces) gtk_window_stick(w->window);
  gtk_window_set_skip_taskbar_hint(w->window, c.skip_taskbar);
  gtk_window_set_skip_pager_hint(w->window, c.skip_taskbar);
  gtk_window_set_focus_on_map(w->window, c.focus);
  if (c.min_size) {
    GdkGeometry geom{};
    geom.min_width = c.min_size->width;
    geom.min_height = c.min_size->height;
    gtk_window_set_geometry_hints(w->window, nullptr, &geom, GDK_HINT_MIN_SIZE);
  }
  if (c.icon) {
    g_autoptr(GdkPixbuf) pb = pixbuf_from_icon(*c.icon);
    if (pb) gtk_window_set_icon(w->window, pb);
  }
}

// A transparent window takes the screen's alpha visual; an opaque one its colour.
void paint_window_background(GtkWidget* win, const WindowConfig& c) {
  if (c.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(win);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, visual);
    gtk_widget_set_app_paintable(win, TRUE);
  } else if (c.background) {
    char css[64];
    std::snprintf(css, sizeof css, "window { background-color: #%06x; }", *c.background & 0xffffffu);
    g_autoptr(GtkCssProvider) provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(win), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
}

WebKitSettings* new_page_settings(const WindowConfig& c) {
  WebKitSettings* settings = webkit_settings_new();
  if (c.acceleration == Acceleration::Never) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  } else if (c.acceleration == Acceleration::Always) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  }
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
#if BRENVIK_TEST_HOOKS
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  if (g_getenv("BRENVIK_SHELL_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif
  return settings;
}

// Each page has its own content manager: the bridge it carries knows its label.
WebKitUserContentManager* new_content_manager(const std::string& label) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string script = page_bridge_script(label);
  g_autoptr(WebKitUserScript) us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                          nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  return ucm;
}

// The page's view, related to a living one so that all pages share one web process.
WebKitWebView* build_view(Core& core, const WindowConfig& c) {
  WebKitWebView* related = nullptr;
  if (core.share_process) {
    for (auto& [_, other] : core.windows) {
      if (other->view && !other->destroying) {
        related = other->view;
        break;
      }
    }
  }
  g_autoptr(WebKitSettings) settings = new_page_settings(c);
  g_autoptr(WebKitUserContentManager) ucm = new_content_manager(c.label);
  gpointer view = related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                         ucm, "settings", settings, nullptr)
                          : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", core.web_context,
                                         "user-content-manager", ucm, "settings", settings, nullptr);
  WebKitWebView* v = WEBKIT_WEB_VIEW(view);
  if (c.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(v, &clear);
  } else if (c.background) {
    GdkRGBA colour{((*c.background >> 16) & 0xff) / 255.0, ((*c.background >> 8) & 0xff) / 255.0,
                   (*c.background & 0xff) / 255.0, 1.0};
    webkit_web_view_set_background_color(v, &colour);
  }
  return v;
}

// What holds the view in the window: a picture layer over it, or a layout that
// frames it; a plain window takes the view straight. Built once with the window,
// so that a window whose view comes later (held at start, made or released at
// rest) has its cover and frame all the same.
void build_frame(WindowRec* w) {
  const WindowConfig& c = w->config;
  if (c.framed_page) {
    GtkWidget* layout = gtk_layout_new(nullptr, nullptr);
    w->page_frame = Rect{0, 0, c.size.width, c.size.height};
    gtk_widget_show(layout);
    gtk_container_add(GTK_CONTAINER(w->window), layout);
    w->layout = layout;
  } else if (c.cover) {
    gtk_container_add(GTK_CONTAINER(w->window), build_cover(w));
  }
}

// GDK delivers only the newest of the pointer moves queued for a window; a quick
// pen stroke would lose its corners. The pages see every move (and the engine
// hands those it coalesces to the page as a list).
void keep_every_motion(GtkWidget* widget, gpointer) {
  if (GdkWindow* gw = gtk_widget_get_window(widget)) gdk_window_set_event_compression(gw, FALSE);
}

void connect_window_signals(WindowRec* w) {
  GtkWidget* win = GTK_WIDGET(w->window);
  g_signal_connect(win, "realize", G_CALLBACK(apply_functions), w);
  g_signal_connect(win, "realize", G_CALLBACK(keep_every_motion), nullptr);
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), w);
  g_signal_connect(win, "focus-in-event", G_CALLBACK(on_focus), w);
  g_signal_connect(win, "focus-out-event", G_CALLBACK(on_focus), w);
  g_signal_connect(win, "notify::scale-factor", G_CALLBACK(on_scale_factor), w);
  g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), w);
}

void connect_view_signals(WindowRec* w) {
  WebKitWebView* view = w->view;
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), w);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), w);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), w);
  g_signal_connect(view, "create", G_CALLBACK(on_create), w);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_crashed), w);
  watch_page_load(w);
  g_signal_connect(view, "realize", G_CALLBACK(keep_every_motion), nullptr);
}

// Puts the new window where it belongs and shows it when it starts visible.
void show_new_window(Core& core, WindowRec* w) {
  const WindowConfig& c = w->config;
  GtkWidget* win = GTK_WIDGET(w->window);
  if (w->monitor_cover != MonitorCover::None) {
    w->home = c.position.value_or(Point{0, 0});
    aim_monitor_cover(w);
    if (c.visible) gtk_widget_show(win); else gtk_widget_realize(win);
    w->shown = c.visible;
  } else if (c.override_redirect) {
    w->home = c.position ? *c.position : centred_point(c.size);
    Point p = c.visible ? w->home : offscreen_point(win);
    gtk_window_move(w->window, p.x, p.y);
    gtk_widget_show(win);  // mapped for good; hiding moves it away
    w->shown = c.visible;
    if (c.visible && c.focus) core.focus_window(w);
  } else {
    GdkDisplay* d = gdk_display_get_default();
    if (c.position) {
      gtk_window_move(w->window, c.position->x, c.position->y);
    } else if (d && gdk_display_get_default_seat(d)) {
      gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
    } else {
      // GTK centres on the pointer's monitor, and asks a seat that is not there.
      const Point p = centred_point(c.size);
      gtk_window_move(w->window, p.x, p.y);
    }
    if (c.visible) {
      show_on_first_paint(w, [w] {
        if (w->config.focus) gtk_window_present(w->window);
      });
    } else {
      gtk_widget_realize(win);
    }
    w->shown = c.visible;
  }
}

}  // namespace

// A new view in the window's frame, as the window is now: shown or not, where it
// was put, its page's frame and size.
void put_view(Core& core, WindowRec* w) {
  const WindowConfig& c = w->config;
  w->view = build_view(core, c);
  GtkWidget* view = GTK_WIDGET(w->view);
  if (w->layout) {
    gtk_widget_set_size_request(view, w->page_frame.width, w->page_frame.height);
    gtk_layout_put(GTK_LAYOUT(w->layout), view, w->page_frame.x, w->page_frame.y);
  } else {
    if (!c.resizable) gtk_widget_set_size_request(view, c.size.width, c.size.height);
    if (w->cover) {
      hold_unit_zoom(w->view);
      attach_cover_view(w, view);
    } else {
      gtk_container_add(GTK_CONTAINER(w->window), view);
    }
  }
  connect_view_signals(w);
  gtk_widget_show(view);
  // The window's keys go to its page (a cover's window as soon as the compositor
  // hands it the keyboard).
  gtk_widget_grab_focus(view);
}

Result<void> Core::create_window_ui(const WindowConfig& c) {
  if (c.label.empty()) return err("a window needs a label");
  if (windows.count(c.label)) return err("a window labelled " + c.label + " already exists");
  // A hidden window made while the views wait for the start's tray item gets its
  // view when it is first needed, and so does one with a cover made at rest (an
  // overlay for a monitor plugged in then shows its frozen image natively).
  // Another hidden one is made for its page (which may show it), and one shown
  // at once needs its page now; at start so do those made before it.
  const bool later = !c.visible && (start_hold() || (!web_context && c.cover));
  if (!later) {
    if (start_hold()) release_start_views();
    if (!web_context) {
      if (auto r = init_web_context(*this); !r) return r;
    }
  }
  auto rec = std::make_unique<WindowRec>();
  WindowRec* w = rec.get();
  w->core = this;
  w->label = c.label;
  w->order = ++windows_made;
  w->config = c;
  // The backend the program runs on decides: elsewhere than on X11 an
  // override-redirect window is an ordinary one.
  w->config.override_redirect = c.override_redirect && x11_display();
  w->page = later && !start_hold() ? PageState::Released : PageState::Held;

  build_window(w);
  paint_window_background(GTK_WIDGET(w->window), c);
  build_frame(w);
  connect_window_signals(w);

  windows.emplace(c.label, std::move(rec));
  {
    std::lock_guard lock(labels_mu);
    labels.insert(c.label);
  }
  if (!later) set_page(*w, loads_held_at_start ? PageState::Built : PageState::Loading);
  show_new_window(*this, w);
  return ok();
}

void Core::focus_window(WindowRec* w) {
  if (w->config.override_redirect) {
    // No window manager hands focus to an override-redirect window: take it.
    take_input_focus(gtk_widget_get_window(GTK_WIDGET(w->window)));
    if (w->view) gtk_widget_grab_focus(GTK_WIDGET(w->view));
    return;
  }
  gtk_window_present(w->window);
  if (w->view) gtk_widget_grab_focus(GTK_WIDGET(w->view));
}

void Core::destroy_window_ui(WindowRec* w) {
  if (w->destroying) return;
  w->destroying = true;
  gtk_widget_destroy(GTK_WIDGET(w->window));  // "destroy" removes the record
}

void Core::window_closed(GtkWindow* window) {
  auto it = std::find_if(windows.begin(), windows.end(),
                         [&](auto& kv) { return kv.second->window == window; });
  if (it == windows.end()) return;
  std::string label = it->first;
  std::unique_ptr<WindowRec> rec = std::move(it->second);
  windows.erase(it);
  {
    std::lock_guard lock(labels_mu);
    labels.erase(label);
  }
  WindowEvent ev(WindowEvent::Kind::Destroyed);
  emit_window_event(label, ev);
  if (!exiting) rest_soon();
  if (windows.empty() && !exiting) {
    auto self = shared_from_this();
    (void)post([self] {
      if (self->windows.empty()) self->request_exit(std::nullopt);
    });
  }
}

void Core::emit_window_event(const std::string& label, WindowEvent& ev) {
  if (window_hook) window_hook(AppHandle(shared_from_this()), label, ev);
}

Result<void> Core::close_ui(const std::string& label) {
  WindowRec* w = find(label);
  if (!w) return err(no_window(label));
  WindowEvent ev(WindowEvent::Kind::CloseRequested);
  emit_window_event(label, ev);
  if (ev.close_prevented()) return ok();
  if ((w = find(label))) destroy_window_ui(w);  // the hook may have destroyed it
  return ok();
}

}  // namespace detail
}  // namespace brenvik::shell
