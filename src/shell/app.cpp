// The application: builder, event loop, posting, exit and restart, managed states.
#include "shell/app.h"

#include <gtk/gtk.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/child_output.h"
#include "base/unique_fd.h"
#include "shell/core.h"
#include "shell/internal.h"

// Builds the application, runs its GLib main loop and takes it down again. Builder collects
// settings in a shared Core; build() hands a second launch off before the display is opened, then
// registers the states and starts the plugins, and App::run makes the windows, calls the setup
// hook and runs the loop. AppHandle reaches the UI thread through Core::post or on_ui_wait, while
// managed states and window labels sit behind mutexes and are read in place. An exit goes through
// request_exit, where the run hook may refuse it; cleanup follows once the loop has ended, and
// spawn_self after it for a restart.
extern char** environ;

namespace brenvik::shell {
namespace detail {

Core::Core() = default;
Core::~Core() = default;

std::string no_window(const std::string& label) { return "window " + label + " not found"; }

namespace {
// Runs once: G_SOURCE_REMOVE destroys the source, and GLib then calls drop_task to free the
// function. A source destroyed before it ran frees its task the same way.
gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
void drop_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

Result<void> Core::post(std::function<void()> task) {
  if (!accepting.load()) return err("the event loop no longer takes tasks");
  // Always queued, never inline: a worker's task must not run on the worker.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)),
                  drop_task);
  return ok();
}

// Must run on the UI thread. The hook sees ExitRequested first and may refuse; otherwise it sees
// Exit and the loop is told to quit. A request without a code ends with 0.
void Core::request_exit(std::optional<int> code) {
  // Set once a request has been let through, so a refused exit can be asked for again, while a
  // request made from inside the Exit hook stops here.
  if (exiting) return;
  RunEvent ev(RunEvent::Kind::ExitRequested, code);
  if (run_hook) run_hook(AppHandle(shared_from_this()), ev);
  if (ev.exit_prevented()) {
    if (restart_requested.load()) {
      // A refused restart would leave its caller asleep for good; restart anyway.
      restart_now(*this);
    }
    return;
  }
  exiting = true;
  exit_code = code.value_or(0);
  RunEvent done(RunEvent::Kind::Exit, exit_code);
  if (run_hook) run_hook(AppHandle(shared_from_this()), done);
  // Quitting takes effect when control is back in the loop, so the code that asked for the exit
  // still runs to its end.
  if (loop && g_main_loop_is_running(loop)) g_main_loop_quit(loop);
}

// Reached from App::run, cleanup_before_exit and restart_now, possibly more than once in a
// process; call_once lets the first caller do the work and makes the others wait for it.
void Core::cleanup() {
  std::call_once(cleaned, [this] {
    accepting.store(false);
    // Walks back over the plugins that came up: with plugins_started at 2 it visits index 1, then
    // 0, and with 0 it visits none. The test comes before the decrement, so the unsigned counter
    // is not used after it wraps.
    for (std::size_t i = plugins_started; i-- > 0;) {
      if (plugins[i].cleanup) plugins[i].cleanup();
    }
    if (single_instance) single_instance->release();
  });
}

// The pointer is borrowed from the map and no lock is taken, so look a window up on the UI thread
// and look it up again in each later task instead of keeping the pointer.
WindowRec* Core::find(const std::string& label) {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

// Pass a real view: a window whose view has not been made yet holds null, and a null argument
// would match it.
WindowRec* Core::find_view(WebKitWebView* view) {
  for (auto& [_, w] : windows) {
    if (w->view == view) return w.get();
  }
  return nullptr;
}

// Answers an empty string when the link cannot be read; spawn_self then gives up with a message.
std::string executable_path() {
  // Inside an AppImage the running file is the mounted image's; the program is $APPIMAGE.
  if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage) return appimage;
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  std::string s = p.string();
  // An update may have replaced the file; start what is at the path now.
  const std::string deleted = " (deleted)";
  // The kernel adds this suffix to the link once the file is unlinked: "/opt/b (deleted)" has 16
  // characters, the suffix 10, and the first 6, "/opt/b", remain.
  if (s.size() > deleted.size() && s.ends_with(deleted)) s.resize(s.size() - deleted.size());
  return s;
}

// Starts the program without waiting for it. args and env only point into argv, exe, environ and
// env_changes, which must stay unchanged until posix_spawn has returned.
void spawn_self(const std::vector<std::string>& argv, const std::vector<std::string>& env_changes) {
  std::string exe = executable_path();
  if (exe.empty()) {
    std::fprintf(stderr, "[shell] cannot restart: the executable's path is unknown\n");
    return;
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  if (args.empty()) args.push_back(exe.data());
  args.push_back(nullptr);
  // The child's own copy: setenv here would race every other thread's getenv.
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const bool changed = std::any_of(env_changes.begin(), env_changes.end(), [&](const std::string& c) {
      // For "LANG=C" find gives 4 and name is 5, so "LANG=" is compared: an inherited "LANG=de" is
      // replaced, while "LANGUAGE=de" stays. Each change must contain a '=': without one, name
      // would wrap to 0 and every inherited variable would match.
      const std::size_t name = c.find('=') + 1;
      return entry.substr(0, name) == std::string_view(c).substr(0, name);
    });
    if (!changed) env.push_back(*e);
  }
  for (const auto& c : env_changes) env.push_back(const_cast<char*>(c.c_str()));
  env.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  reset_child_signals(attr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), nullptr, &attr, args.data(), env.data());
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number instead of setting errno, hence rc in the message.
  if (rc != 0) std::fprintf(stderr, "[shell] cannot restart %s: %s\n", exe.c_str(), system_error_text(rc).c_str());
}

// cleanup comes before the new process starts because it releases the single-instance guard;
// otherwise the new process could find this one still holding the name, hand off to it and exit.
[[noreturn]] void restart_now(Core& core) {
  core.cleanup();
  spawn_self(core.argv);
  // _Exit runs no exit handlers or static destructors and flushes no streams, so buffered output
  // is written here.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace detail

using detail::Core;

// ---------------- AppHandle ----------------

bool AppHandle::on_ui_thread() const { return core_->on_ui(); }

Result<void> AppHandle::post(std::function<void()> task) const { return core_->post(std::move(task)); }

// On the UI thread the task has finished when this returns, and it runs even when post() would
// refuse it; elsewhere success only means that it was queued.
Result<void> AppHandle::run_on_ui_thread(std::function<void()> task) const {
  if (core_->on_ui()) {
    task();
    return ok();
  }
  return core_->post(std::move(task));
}

Result<void> AppHandle::run_on_ui_and_wait(std::function<void()> task) const {
  return core_->on_ui_wait<Result<void>>([task = std::move(task)]() -> Result<void> {
    task();
    return ok();
  });
}

// Success means the request was made, not that the program ends: the run hook may still refuse it.
Result<void> AppHandle::exit(int code) const {
  auto core = core_;
  if (core->on_ui()) {
    if (!core->accepting.load() || !core->loop) return err("the event loop is not running");
    core->request_exit(code);
    return ok();
  }
  return core->post([core, code] { core->request_exit(code); });
}

void AppHandle::cleanup_before_exit() const { core_->cleanup(); }

void AppHandle::restart() const {
  auto core = core_;
  // Set before the request: request_exit reads it when the hook refuses, and App::run reads it
  // after the loop to start the program again.
  core->restart_requested.store(true);
  if (core->on_ui()) {
    if (core->loop && g_main_loop_is_running(core->loop)) {
      // Gives the run hook its ExitRequested and Exit events. If the hook refuses, request_exit
      // goes into restart_now itself and does not come back.
      core->request_exit(kRestartExitCode);
    }
    // The loop ends once control is back in it; until then nothing may return
    // into code that thinks it goes on, so restart from here.
    detail::restart_now(*core);
  }
  // A refused post means that no loop will handle the request, so this thread restarts the program
  // itself.
  if (!core->post([core] { core->request_exit(kRestartExitCode); })) detail::restart_now(*core);
  // The function is declared noreturn, so the caller stays here until the process ends.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

AsyncRuntime& AppHandle::runtime() const { return *core_->runtime; }

std::string AppHandle::application_id() const { return core_->app_id; }

#if BRENVIK_TEST_HOOKS
void AppHandle::set_emit_observer(EmitObserver observer) const { core_->emit_observer = std::move(observer); }

void AppHandle::eval_for_test(const std::string& label, const std::string& script,
                              std::function<void(Result<std::string>)> done) const {
  using Done = std::function<void(Result<std::string>)>;
  auto core = core_;
  auto posted = core->post([core, label, script, done] {
    auto* w = core->find(label);
    if (w && !w->view) {
      // A window may exist before its view does; this asks for the page now, and the next check
      // covers the case where there is still no view.
      core->page_needed(*w);
      if (!w->view) return done(err("the page of window " + label + " is not loaded yet"));
    }
    if (!w || !w->view) return done(err(detail::no_window(label)));
    // Handed to the callback as its user data; the unique_ptr there frees it on each way out.
    auto* cb = new Done(done);
    webkit_web_view_call_async_javascript_function(
        w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          std::unique_ptr<Done> d(static_cast<Done*>(data));
          g_autoptr(GError) e = nullptr;
          g_autoptr(JSCValue) v =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &e);
          if (!v) return (*d)(err(e ? e->message : "script failed"));
          // A script without a return value yields undefined, which has no JSON form; it is
          // reported as "null".
          g_autofree char* json = jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0);
          (*d)(std::string(json ? json : "null"));
        },
        cb);
  });
  if (!posted) done(err(posted.error()));
}
#endif

Result<void> AppHandle::add_state(const std::type_info& type, std::shared_ptr<void> state) const {
  std::lock_guard lock(core_->states_mu);
  // emplace leaves an existing entry alone, so a second registration of a type fails and the first
  // state stays in use.
  auto [it, inserted] = core_->states.emplace(std::type_index(type), std::move(state));
  if (!inserted) return err(std::string("state ") + type.name() + " is already managed");
  return ok();
}

// The lock covers the lookup only. A state used by several threads has to guard its own data.
void* AppHandle::find_state(const std::type_info& type) const {
  std::lock_guard lock(core_->states_mu);
  auto it = core_->states.find(std::type_index(type));
  return it == core_->states.end() ? nullptr : it->second.get();
}

void* AppHandle::require_state(const std::type_info& type) const {
  void* p = find_state(type);
  if (!p) {
    std::fprintf(stderr, "[shell] state %s is not managed\n", type.name());
    std::abort();
  }
  return p;
}

Result<Window> AppHandle::create_window(const WindowConfig& config) const {
  auto core = core_;
  auto r = core->on_ui_wait<Result<void>>([core, config] { return core->create_window_ui(config); });
  if (!r) return Error{r.error()};
  // A Window holds the core and a label rather than a pointer to the window, so it can be handed
  // between threads.
  return Window(core_, config.label);
}

// Asks the mutex-guarded label set instead of the window map, so any thread may call it. The
// window can still go away afterwards; an operation that looks the label up then fails.
std::optional<Window> AppHandle::get_window(const std::string& label) const {
  std::lock_guard lock(core_->labels_mu);
  if (!core_->labels.count(label)) return std::nullopt;
  return Window(core_, label);
}

std::vector<std::string> AppHandle::window_labels() const {
  std::lock_guard lock(core_->labels_mu);
  return {core_->labels.begin(), core_->labels.end()};
}

std::vector<MonitorGeometry> AppHandle::monitors() const {
  auto core = core_;
  std::vector<MonitorGeometry> out;
  // out is captured by reference, which works because the call waits for the task. If the wait
  // fails, the caller gets an empty list.
  auto r = core->on_ui_wait<Result<void>>([&out] {
    out = detail::list_monitors();
    return ok();
  });
  (void)r;
  return out;
}

Result<void> AppHandle::emit(const std::string& event, const OrderedJson& payload) const {
  auto core = core_;
  // A null label addresses all windows. On the UI thread the caller gets the result of sending;
  // elsewhere the event and payload are copied into the task and only a failed post is reported.
  if (core->on_ui()) return core->emit_ui(nullptr, event, payload);
  return core->post([core, event, payload] { (void)core->emit_ui(nullptr, event, payload); });
}

Result<void> AppHandle::emit_to(const std::string& label, const std::string& event,
                                const OrderedJson& payload) const {
  auto core = core_;
  if (core->on_ui()) return core->emit_ui(&label, event, payload);
  {
    // Off the UI thread this is the caller's one chance to hear of an unknown label, since the
    // queued task's result is dropped. The inner scope releases the lock before the task is
    // posted.
    std::lock_guard lock(core->labels_mu);
    if (!core->labels.count(label)) return err(detail::no_window(label));
  }
  return core->post([core, label, event, payload] { (void)core->emit_ui(&label, event, payload); });
}

// ---------------- Builder ----------------

struct Builder::Impl {
  std::shared_ptr<Core> core = std::make_shared<Core>();
  bool guard = false;
  SecondInstanceCallback on_second;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states;
  // manage() returns the builder and cannot report an error, so repeated types are noted here and
  // build() fails with the first of them.
  std::vector<std::string> duplicate_states;
};

Builder::Builder() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

Builder& Builder::application_id(std::string id) {
  impl_->core->app_id = std::move(id);
  return *this;
}
Builder& Builder::single_instance(SecondInstanceCallback cb) {
  impl_->guard = true;
  impl_->on_second = std::move(cb);
  return *this;
}
Builder& Builder::plugin(Plugin p) {
  impl_->core->plugins.push_back(std::move(p));
  return *this;
}
Builder& Builder::add_state(const std::type_info& type, std::shared_ptr<void> state) {
  for (auto& [t, _] : impl_->states) {
    if (t == std::type_index(type)) impl_->duplicate_states.push_back(type.name());
  }
  impl_->states.emplace_back(std::type_index(type), std::move(state));
  return *this;
}
Builder& Builder::window(WindowConfig config) {
  impl_->core->declared.push_back(std::move(config));
  return *this;
}
Builder& Builder::on_window_event(WindowEventHook hook) {
  impl_->core->window_hook = std::move(hook);
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  impl_->core->invoke = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  impl_->core->setup = std::move(hook);
  return *this;
}
Builder& Builder::on_page_crash(PageCrashHook hook) {
  impl_->core->page_crash_hook = std::move(hook);
  return *this;
}
Builder& Builder::on_engine_failure(EngineFailureHook hook) {
  impl_->core->engine_failure_hook = std::move(hook);
  return *this;
}
Builder& Builder::assets(AssetResolver resolver) {
  impl_->core->assets = std::move(resolver);
  return *this;
}
Builder& Builder::capability(CapabilityCheck check) {
  impl_->core->capability = std::move(check);
  return *this;
}
Builder& Builder::opener_scope(UrlScope scope) {
  impl_->core->opener_scope = std::move(scope);
  return *this;
}
Builder& Builder::default_icon(Icon icon) {
  impl_->core->default_icon = std::move(icon);
  return *this;
}
Builder& Builder::async_threads(std::size_t n) {
  // Zero is raised to 1, so the runtime is not asked to start without a thread.
  impl_->core->runtime_threads = n == 0 ? 1 : n;
  return *this;
}
Builder& Builder::share_web_process(bool on) {
  impl_->core->share_process = on;
  return *this;
}
Builder& Builder::raw_fast_path(bool on) {
  impl_->core->fast_path = on;
  return *this;
}

// The order of the steps matters: the guard comes before the display, and the runtime and the
// states come before the plugins, whose init may already use both through the handle.
Result<App> Builder::build(int argc, char** argv) {
  auto core = impl_->core;
  // Makes the calling thread the UI thread; run() has to be called on it too, because the loop's
  // tasks count as UI-thread work.
  core->ui_thread = std::this_thread::get_id();
  // Copied before gtk_init_check, which takes GTK's own options out of argv, so that a restart
  // passes them on as well.
  for (int i = 0; i < argc; ++i) core->argv.emplace_back(argv[i]);
  if (core->app_id.empty()) return err("the application needs an identifier");
  if (!impl_->duplicate_states.empty()) {
    return err("state " + impl_->duplicate_states.front() + " is already managed");
  }

  // WebKit's memory-pressure monitor wakes the UI process every few seconds, for
  // good, to read the system's memory figures; a tray program resting between
  // captures must not. A value the user set is kept. Set before the bus
  // connection's thread and GTK's exist: setenv races every getenv on another thread.
  g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);

  // First of all, before GTK opens the display: a second instance only hands off.
  if (impl_->guard) {
    // Drops the program name: {"prog", "--show"} becomes {"--show"}. An empty argv is tested for,
    // since stepping past the end of an empty vector is undefined.
    std::vector<std::string> args(core->argv.begin() + (core->argv.empty() ? 0 : 1), core->argv.end());
    std::error_code ec;
    // With ec given, a working directory that no longer exists yields an empty path instead of an
    // exception.
    std::string cwd = std::filesystem::current_path(ec).string();
    std::string no_bus;
    auto outcome = detail::SingleInstance::acquire(core->app_id, std::move(args), std::move(cwd),
                                                   impl_->on_second, core->single_instance, &no_bus);
    if (!outcome) return Error{outcome.error()};
    // This process has nothing left to do once the running instance has its arguments; a missing
    // bus, by contrast, only costs the guard and the start goes on.
    if (*outcome == detail::SingleInstance::Outcome::HandedOff) {
      std::fflush(nullptr);
      std::exit(0);
    }
    if (*outcome == detail::SingleInstance::Outcome::NoBus) {
      std::fprintf(stderr, "[shell] no session bus (%s): running without the single-instance guard\n",
                   no_bus.c_str());
    }
  }

  if (!gtk_init_check(&argc, &argv)) return err("cannot open the display");
  detail::guard_engine_failures(*core);
  detail::apply_color_scheme();
  if (core->default_icon) {
    g_autoptr(GdkPixbuf) pb = detail::pixbuf_from_icon(*core->default_icon);
    if (pb) gtk_window_set_default_icon(pb);
  }
  // Nothing is granted unless the builder was given rules.
  if (!core->capability) core->capability = [](std::string_view, std::string_view) { return false; };
  if (!core->opener_scope) core->opener_scope = [](std::string_view) { return false; };
  core->runtime = std::make_unique<AsyncRuntime>(core->runtime_threads);
  AppHandle handle(core);
  for (auto& [type, state] : impl_->states) {
    std::lock_guard lock(core->states_mu);
    core->states.emplace(type, std::move(state));
  }
  for (auto& p : core->plugins) {
    if (p.init) {
      auto r = p.init(handle);
      if (!r) return err("plugin " + p.name + ": " + r.error());
    }
    // Counted after init has succeeded, so cleanup passes over a plugin that failed and those
    // behind it. A plugin without init counts as started.
    ++core->plugins_started;
  }
  return App(core);
}

// ---------------- App ----------------

namespace {
// How long after the setup hook the pages of the windows made until then load,
// when no tray item is on its way.
constexpr guint kHeldPagesDelayMs = 200;
// How long the views wait at most for a tray item that does not come up.
constexpr guint kTrayWaitMs = 2000;

gboolean load_held(gpointer data) {
  // The timer holds a weak reference, so it does not keep Core alive and does nothing if Core is
  // gone when it fires.
  if (auto core = static_cast<std::weak_ptr<Core>*>(data)->lock()) core->release_start_loads();
  return G_SOURCE_REMOVE;
}
gboolean release_held(gpointer data) {
  if (auto core = static_cast<std::weak_ptr<Core>*>(data)->lock()) core->release_start_hold();
  return G_SOURCE_REMOVE;
}
void drop_core(gpointer data) { delete static_cast<std::weak_ptr<Core>*>(data); }
}  // namespace

int App::run(RunEventHook hook) {
  auto core = core_;
  core->run_hook = std::move(hook);
  core->loop = g_main_loop_new(nullptr, FALSE);
  // Posted rather than called, so it runs inside the loop. If the setup hook asks for an exit,
  // request_exit finds a running loop to quit; before g_main_loop_run that quit would be lost.
  auto ready = [core] {
    // The windows made here and by the setup hook exist at once, but their views
    // and pages come once the tray icon that the setup hook builds is up: it
    // reaches the desktop first, and the user sees the program start that much
    // sooner.
    core->loads_held_at_start = true;
    core->views_held_at_start = true;
    for (const auto& w : core->declared) {
      auto r = core->create_window_ui(w);
      if (!r) {
        std::fprintf(stderr, "Failed to setup app: %s\n", r.error().c_str());
        std::abort();
      }
    }
    if (core->setup) {
      auto r = core->setup(AppHandle(core));
      if (!r) {
        std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                     r.error().c_str());
        std::abort();
      }
    }
    // With no tray item under way the views are released now and the pages 200 ms later. Otherwise
    // both stay held, and the timer below limits that wait to 2000 ms.
    if (core->trays_registering == 0) {
      core->release_start_views();
      g_timeout_add_full(G_PRIORITY_DEFAULT, kHeldPagesDelayMs, load_held, new std::weak_ptr<Core>(core),
                         drop_core);
    } else {
      // Registering the tray item takes a few round trips through the loop.
      g_timeout_add_full(G_PRIORITY_DEFAULT, kTrayWaitMs, release_held, new std::weak_ptr<Core>(core),
                         drop_core);
    }
    RunEvent ev(RunEvent::Kind::Ready, std::nullopt);
    if (core->run_hook) core->run_hook(AppHandle(core), ev);
  };
  (void)core->post(ready);
  g_main_loop_run(core->loop);
  // Nothing runs queued tasks from here on, so other threads get an error from post() instead of
  // waiting for a task that cannot run.
  core->accepting.store(false);
  core->cleanup();
  if (core->restart_requested.load()) {
    // Comes after cleanup for the same reason as in restart_now. The process then ends with 0, not
    // with the kRestartExitCode that request_exit stored.
    detail::spawn_self(core->argv);
    return 0;
  }
  return core->exit_code;
}

std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

}  // namespace brenvik::shell
