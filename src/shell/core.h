#pragma once
// Internal: the state behind AppHandle. Everything marked "UI thread" is touched
// only there; the rest is guarded or atomic.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "shell/app.h"
#include "shell/single_instance.h"

namespace brenvik::shell::detail {

class Core;

enum class MonitorCover { None, Layer, Fullscreen };

// Where a window's page is in its life; only Core::set_page changes it
// (page_life.cpp).
enum class PageState {
  Held,      // no view yet: the start holds the views until the tray item is up
  Built,     // a view whose load the start still holds
  Loading,   // its page asked for, not in yet
  Loaded,    // its page is in
  Failed,    // the engine told a failure: the view shows it, nothing is asked again
  Released,  // no view: dropped at rest, or made while the pages rest; built when needed
  Ended,     // its web process ended; the crash recovery loads it again
};
const char* page_state_name(PageState s);

struct WindowRec {
  Core* core = nullptr;
  std::string label;
  std::uint64_t order = 0;  // creation order: held views are built in it
  WindowConfig config;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* layout = nullptr;  // the page's layout, for framed pages
  Rect page_frame;              // where the view sits in `layout`
  PageState page = PageState::Held;
  // How many times in a row the engine dropped the page (see page_life.cpp).
  int dropped_loads = 0;
  // Override-redirect windows stay mapped; "visible" is where they are.
  bool shown = false;
  Point home;          // where show() puts an override-redirect window
  bool destroying = false;
  GtkWidget* cover = nullptr;  // the picture layer over the page, when configured
  MonitorCover monitor_cover = MonitorCover::None;
};

// Windows with cover_monitor (monitor_cover.cpp). UI thread.
MonitorCover monitor_cover_kind(const WindowConfig& c);
void init_monitor_cover(WindowRec* w);  // before the window is realized
void aim_monitor_cover(WindowRec* w);   // onto the monitor of config.position and size

class Core : public std::enable_shared_from_this<Core> {
 public:
  Core();
  ~Core();

  // ---- threads and loop ----
  std::thread::id ui_thread;
  std::atomic<bool> accepting{true};  // the loop still takes tasks
  GMainLoop* loop = nullptr;
  int exit_code = 0;
  bool exiting = false;               // UI thread: the loop is ending
  std::atomic<bool> restart_requested{false};
  std::vector<std::string> argv;      // full argv, for restart

  bool on_ui() const { return std::this_thread::get_id() == ui_thread; }
  Result<void> post(std::function<void()> task);
  // Runs f on the UI thread and answers its value; f must return a Result.
  template <class R>
  R on_ui_wait(std::function<R()> f);

  void request_exit(std::optional<int> code);  // UI thread
  void cleanup();                              // idempotent, any thread

  // ---- configuration (set by the builder, read-only afterwards) ----
  std::string app_id;
  InvokeHandler invoke;
  WindowEventHook window_hook;
  RunEventHook run_hook;
  SetupHook setup;
  PageCrashHook page_crash_hook;
  EngineFailureHook engine_failure_hook;
  AssetResolver assets;
  CapabilityCheck capability;
  UrlScope opener_scope;
  std::optional<Icon> default_icon;
  std::vector<WindowConfig> declared;
  std::vector<Plugin> plugins;
  std::size_t plugins_started = 0;
  bool share_process = true;
  bool fast_path = true;
  std::size_t fast_path_min = 64 * 1024;

  // ---- states ----
  std::mutex states_mu;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;

  // ---- windows (UI thread) ----
  std::map<std::string, std::unique_ptr<WindowRec>> windows;
  WindowRec* find(const std::string& label);
  WindowRec* find_view(WebKitWebView* view);
  std::mutex labels_mu;
  std::set<std::string> labels;  // mirror for any-thread look-ups
  std::uint64_t windows_made = 0;

  // ---- pages (page_life.cpp, UI thread) ----
  // The one change of a window's page state, with what it takes: a view built
  // (and the web context) for Built and Loading, the page asked for Loading, the
  // view dropped for Released.
  void set_page(WindowRec& w, PageState to);
  // The window shows, or something asks for its page: a page held at start comes
  // with the start's; one released at rest is built again soon.
  void page_needed(WindowRec& w);

  // At start the windows exist at once, but their views wait until the tray item
  // made at start is up (creating them holds the loop for a good part of the
  // start), and their loads a moment more: loading the first page starts
  // WebKit's processes.
  bool views_held_at_start = false;
  bool loads_held_at_start = false;
  int trays_registering = 0;  // tray icons made while views are held, not up yet
  bool start_hold() const { return views_held_at_start; }
  void release_start_views();  // Held -> Built (or Loading once loads are free)
  void release_start_loads();  // Built -> Loading
  void release_start_hold();   // both
  void tray_settled();         // a tray icon is up, or cannot be

  // At rest the views go, and with them WebKit's web and network processes: a
  // tray program waits between captures at the size of its own process. Once no
  // window has shown for `page_rest`, release_views drops every view and the web
  // context. A window shown (or its page asked for) then has its own view built
  // again once the loop has painted what the window shows natively.
  std::chrono::milliseconds page_rest{10000};  // zero: never
  guint rest_timer = 0;
  guint wake_source = 0;
  std::set<std::string> woken;  // released pages asked for, built at the next wake
  void rest_soon();             // (re)starts the wait once a window hid
  void window_shown(WindowRec& w);  // no rest; its page back if it went
  void release_views();
  void build_woken();
  bool any_window_shown() const;

  WebKitWebContext* web_context = nullptr;
  std::string webext_dir;
  // Events go to the pages through the web-process extension (false once it
  // turned out not to be loaded).
  bool events_by_message = true;

  Result<void> create_window_ui(const WindowConfig& config);
  void destroy_window_ui(WindowRec* w);
  void focus_window(WindowRec* w);
  Result<void> close_ui(const std::string& label);
  void window_closed(GtkWindow* window);  // "destroy" of a toplevel
  void emit_window_event(const std::string& label, WindowEvent& ev);
  Result<void> emit_ui(const std::string* label, const std::string& event, const OrderedJson& payload);
#if BRENVIK_TEST_HOOKS
  AppHandle::EmitObserver emit_observer;  // test builds: sees every event sent
#endif

  // ---- the bridge ----
  void handle_scheme(WebKitURISchemeRequest* request);
  std::atomic<std::uint64_t> next_raw_id{1};

  // ---- pages whose web process ended (page_crash.cpp, UI thread) ----
  guint page_recovery = 0;               // the pending recovery's source
  std::deque<std::chrono::steady_clock::time_point> page_crashes;
  std::atomic<bool> pages_given_up{false};
  // Quit has begun: pages that end now are not loaded again, and the engine's
  // launcher error ends the process instead of restarting it.
  std::atomic<bool> quitting{false};
  void page_ended(const std::string& label);
  void recover_pages();

  std::unique_ptr<AsyncRuntime> runtime;
  std::size_t runtime_threads = 2;
  std::unique_ptr<SingleInstance> single_instance;
  std::once_flag cleaned;
};

template <class R>
R Core::on_ui_wait(std::function<R()> f) {
  if (on_ui()) return f();
  auto done = std::make_shared<std::promise<R>>();
  auto fut = done->get_future();
  auto posted = post([f = std::move(f), done]() mutable { done->set_value(f()); });
  if (!posted) return R(Error{posted.error()});
  try {
    return fut.get();
  } catch (const std::future_error&) {
    return R(Error{"the event loop no longer takes tasks"});
  }
}

// The view of a window, as handed to scheme requests.
std::string view_origin(WebKitWebView* view);

// "window {} not found"
std::string no_window(const std::string& label);

}  // namespace brenvik::shell::detail
