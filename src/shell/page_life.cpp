// The life of each window's page: held at start, built, loading, loaded, released
// at rest and built again, ended with its web process. Core::set_page is the one
// place a page changes state; the rest decides when.
#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/core.h"
#include "shell/cover.h"
#include "shell/internal.h"

namespace brenvik::shell::detail {

const char* page_state_name(PageState s) {
  switch (s) {
    case PageState::Held: return "held";
    case PageState::Built: return "built";
    case PageState::Loading: return "loading";
    case PageState::Loaded: return "loaded";
    case PageState::Failed: return "failed";
    case PageState::Released: return "released";
    case PageState::Ended: return "ended";
  }
  return "?";
}

namespace {

#ifndef MADV_PAGEOUT
#define MADV_PAGEOUT 21
#endif

// Mesa's GL driver and its LLVM come in with GTK's and WebKit's GL set-up at
// start (about 40 MiB of code and tables touched once) and run again only when a
// transparent window draws. At rest their pages go back to the system; pages
// another process maps too are left where they are by the kernel.
void page_out_gl_driver() {
  FILE* f = std::fopen("/proc/self/maps", "re");
  if (!f) return;
  char line[1024];
  while (std::fgets(line, sizeof line, f)) {
    unsigned long lo = 0, hi = 0;
    char path[900] = "";
    if (std::sscanf(line, "%lx-%lx %*s %*s %*s %*s %899s", &lo, &hi, path) < 3) continue;
    const char* base = std::strrchr(path, '/');
    base = base ? base + 1 : path;
    const bool driver = std::strncmp(base, "libLLVM", 7) == 0 ||
                        (std::strstr(path, "/dri/") && std::strstr(base, "_dri.so"));
    if (driver) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_PAGEOUT);
  }
  std::fclose(f);
}

bool asked(PageState s) { return s == PageState::Loading || s == PageState::Loaded; }

// The windows in the state `s`, oldest first.
std::vector<WindowRec*> windows_in(Core& core, PageState s) {
  std::vector<WindowRec*> out;
  for (auto& [_, w] : core.windows) {
    if (w->page == s && !w->destroying) out.push_back(w.get());
  }
  std::sort(out.begin(), out.end(), [](WindowRec* a, WindowRec* b) { return a->order < b->order; });
  return out;
}

// ---------------------------------------------------------------- dropped loads

// Now and then, most often on a loaded machine, the engine drops the pages of
// some views while another view's page loads on: before their loads start, as
// they commit or once they are in, the views are left with no address and no
// load, and are told neither a failure nor an end. Such a page is asked again,
// a few times in a row at most.
constexpr int kDroppedLoadLimit = 3;
// A view that lost its address is looked at once the engine had the time to
// report a failure or its process's end, which go their own ways.
constexpr guint kDroppedLoadCheckMs = 250;

struct DroppedCheck {
  std::weak_ptr<Core> core;
  std::string label;
  WebKitWebView* view;  // compared only: the window may have a new view by then
};

bool no_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return (!uri || !*uri) && !webkit_web_view_is_loading(view);
}

gboolean check_dropped_load(gpointer data) {
  std::unique_ptr<DroppedCheck> check(static_cast<DroppedCheck*>(data));
  auto core = check->core.lock();
  if (!core) return G_SOURCE_REMOVE;
  WindowRec* w = core->find(check->label);
  if (!w || w->destroying || w->view != check->view || !asked(w->page)) return G_SOURCE_REMOVE;
  // An ended process has its pages loaded again by the recovery (page_crash.cpp).
  if (!no_page(w->view) || core->pages_given_up.load() || core->quitting.load()) return G_SOURCE_REMOVE;
  if (++w->dropped_loads > kDroppedLoadLimit) {
    std::fprintf(stderr, "[shell] the page of window %s did not load %d times: not asked again\n",
                 w->label.c_str(), kDroppedLoadLimit);
    core->set_page(*w, PageState::Failed);
    return G_SOURCE_REMOVE;
  }
  std::fprintf(stderr, "[shell] the engine dropped the page of window %s: loading it again\n", w->label.c_str());
  core->set_page(*w, PageState::Loading);
  return G_SOURCE_REMOVE;
}

void on_load_changed([[maybe_unused]] WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<WindowRec*>(data);
  if (event != WEBKIT_LOAD_FINISHED) return;
  w->dropped_loads = 0;
  if (w->page == PageState::Loading) w->core->set_page(*w, PageState::Loaded);
#if BRENVIK_TEST_HOOKS
  // Test builds: BRENVIK_TEST_DROP_FIRST_PAGE ends the process of the program's
  // first finished page, by an end that asks no recovery, which leaves the views
  // of that process as the engine's drop does.
  static bool first = true;
  if (std::exchange(first, false) && g_getenv("BRENVIK_TEST_DROP_FIRST_PAGE")) {
    webkit_web_view_terminate_web_process(view);
  }
#endif
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
  // A failure was told: the page shows it, and asking again would only repeat it.
  auto* w = static_cast<WindowRec*>(data);
  if (asked(w->page)) w->core->set_page(*w, PageState::Failed);
  return FALSE;
}

// The engine's drop, like a process's end, takes the view's address.
void on_uri(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* w = static_cast<WindowRec*>(data);
  if (!asked(w->page) || w->destroying || !no_page(view)) return;
  g_timeout_add(kDroppedLoadCheckMs, check_dropped_load, new DroppedCheck{w->core->weak_from_this(), w->label, view});
}

// ---------------------------------------------------------------- rest and wake

#if BRENVIK_TEST_HOOKS
// Tests of other things keep their pages through long waits; tests of the rest
// itself shorten it.
std::optional<std::chrono::milliseconds> test_page_rest() {
  const char* v = g_getenv("BRENVIK_TEST_PAGE_REST_MS");
  if (!v || !*v) return std::nullopt;
  return std::chrono::milliseconds(std::max(0, std::atoi(v)));
}
#endif

gboolean rest_over(gpointer data) {
  auto* core = static_cast<Core*>(data);
  core->rest_timer = 0;
  if (!core->any_window_shown()) core->release_views();
  return G_SOURCE_REMOVE;
}

gboolean wake_now(gpointer data) {
  auto* core = static_cast<Core*>(data);
  core->wake_source = 0;
  // What the windows show natively has been asked of the display server first.
  if (GdkDisplay* d = gdk_display_get_default()) gdk_display_flush(d);
  core->build_woken();
  return G_SOURCE_REMOVE;
}

}  // namespace

void watch_page_load(WindowRec* w) {
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
  g_signal_connect(w->view, "load-failed", G_CALLBACK(on_load_failed), w);
  g_signal_connect(w->view, "notify::uri", G_CALLBACK(on_uri), w);
}

void Core::set_page(WindowRec& w, PageState to) {
  const PageState from = w.page;
  switch (to) {
    case PageState::Built:
    case PageState::Loading: {
      if (!w.view) {
        if (!web_context) {
          if (auto r = init_web_context(*this); !r) {
            std::fprintf(stderr, "[shell] cannot build the page of window %s: %s\n", w.label.c_str(),
                         r.error().c_str());
            return;
          }
        }
        put_view(*this, &w);
      }
      if (to == PageState::Loading) {
        std::string page = w.config.url;
        while (!page.empty() && page.front() == '/') page.erase(0, 1);
        w.page = to;  // before the load: the engine may tell its first change at once
        webkit_web_view_load_uri(w.view, ("brenvik://app/" + page).c_str());
      }
      break;
    }
    case PageState::Released:
      if (w.view) {
        GtkWidget* view = GTK_WIDGET(w.view);
        g_signal_handlers_disconnect_by_data(view, &w);
        w.view = nullptr;
        if (w.cover) release_cover_view(&w);
        gtk_widget_destroy(view);
      }
      break;
    case PageState::Held:
    case PageState::Loaded:
    case PageState::Failed:
    case PageState::Ended:
      break;
  }
  w.page = to;
  static const bool debug = std::getenv("BRENVIK_DEBUG") != nullptr;
  if (debug && from != to) {
    std::fprintf(stderr, "[shell] page of %s: %s -> %s\n", w.label.c_str(), page_state_name(from), page_state_name(to));
  }
  // A page that came in while no window shows (a capture ended while its pages
  // were loading again) lets the program rest again.
  if ((to == PageState::Loaded || to == PageState::Failed) && !any_window_shown()) rest_soon();
}

void Core::page_needed(WindowRec& w) {
  if (w.destroying) return;
  if (w.page == PageState::Held) {
    if (start_hold()) release_start_views();
    return;
  }
  if (w.page != PageState::Released) return;
  woken.insert(w.label);
  // After what is queued, the window's own paint first among it.
  if (!wake_source) wake_source = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, wake_now, this, nullptr);
}

// Only the pages asked for: a session's overlays load without the others
// competing for the web process that starts with them.
void Core::build_woken() {
  auto asked_for = std::move(woken);
  woken.clear();
  std::vector<WindowRec*> ws;
  for (const auto& label : asked_for) {
    auto it = windows.find(label);
    if (it != windows.end() && !it->second->destroying && it->second->page == PageState::Released) {
      ws.push_back(it->second.get());
    }
  }
  std::sort(ws.begin(), ws.end(), [](WindowRec* a, WindowRec* b) { return a->order < b->order; });
  for (WindowRec* w : ws) set_page(*w, PageState::Loading);
  rest_soon();
}

void Core::release_start_views() {
  if (!views_held_at_start) return;
  views_held_at_start = false;
  for (WindowRec* w : windows_in(*this, PageState::Held)) {
    set_page(*w, loads_held_at_start ? PageState::Built : PageState::Loading);
  }
  rest_soon();
}

void Core::release_start_loads() {
  loads_held_at_start = false;
  for (WindowRec* w : windows_in(*this, PageState::Built)) {
    if (w->view) set_page(*w, PageState::Loading);
  }
  rest_soon();
}

void Core::release_start_hold() {
  release_start_views();
  release_start_loads();
}

void Core::tray_settled() {
  if (trays_registering > 0 && --trays_registering == 0 && views_held_at_start) {
    std::weak_ptr<Core> weak = weak_from_this();
    (void)post([weak] {
      if (auto core = weak.lock()) core->release_start_hold();
    });
  }
}

bool Core::any_window_shown() const {
  for (const auto& [_, w] : windows) {
    if (w->destroying) continue;
    if (w->config.override_redirect ? w->shown : gtk_widget_get_visible(GTK_WIDGET(w->window))) return true;
  }
  return false;
}

void Core::rest_soon() {
#if BRENVIK_TEST_HOOKS
  if (auto t = test_page_rest()) page_rest = *t;
#endif
  if (rest_timer) g_source_remove(rest_timer);
  rest_timer = 0;
  const bool live = std::any_of(windows.begin(), windows.end(), [](const auto& kv) { return kv.second->view; });
  if (page_rest.count() <= 0 || !live || any_window_shown()) return;
  rest_timer = g_timeout_add_full(G_PRIORITY_LOW, static_cast<guint>(page_rest.count()), rest_over, this, nullptr);
}

void Core::release_views() {
  // Views still held at start, a quit, pages given up after crashes or a crash
  // not yet recovered keep what they have.
  if (start_hold() || exiting || quitting.load() || pages_given_up.load() || page_recovery) return;
  if (any_window_shown()) return;
  // A page still loading (a slow start, a page asked for and not shown) has its
  // rest counted once it is in.
  if (!windows_in(*this, PageState::Loading).empty()) {
    rest_soon();
    return;
  }
  for (auto& [_, w] : windows) {
    if (w->view && !w->destroying) set_page(*w, PageState::Released);
  }
  woken.clear();
  g_clear_object(&web_context);  // its network process ends with it
  // What the views and the engine's side of them freed goes back once the engine
  // has let go of it (it does so as its processes end).
  g_timeout_add_seconds_full(G_PRIORITY_LOW, 2, [](gpointer) -> gboolean {
    malloc_trim(0);
    page_out_gl_driver();
    release_upload_memory();
    return G_SOURCE_REMOVE;
  }, nullptr, nullptr);
}

void Core::window_shown(WindowRec& w) {
  if (rest_timer) g_source_remove(rest_timer);
  rest_timer = 0;
  page_needed(w);
}

}  // namespace brenvik::shell::detail
