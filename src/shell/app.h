#pragma once
// The application shell: building the application, its event loop on the UI
// thread, and AppHandle, the cheap copyable handle that every thread holds.
//
//   shell::Builder b;
//   b.application_id("dev.brenvik.Brenvik")
//    .single_instance([](std::vector<std::string> argv, std::string cwd) { ... })
//    .manage(std::make_shared<AppState>())
//    .window(main_window_config)
//    .on_window_event(on_window_event)
//    .invoke_handler(dispatch_command)
//    .setup(setup_app);
//   auto app = b.build();           // a second instance hands off and exits 0 here
//   if (!app) fatal(app.error());
//   std::exit(app->run(on_run_event));
//
// Threads: the loop, every hook, the invoke handler and all GTK/WebKit calls run
// on the UI thread (the thread that called build()). AppHandle may be used
// from any thread; what it does to windows is queued onto the loop.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "base/result.h"
#include "shell/bridge.h"
#include "shell/runtime.h"
#include "shell/types.h"
#include "shell/window.h"

namespace brenvik::shell {

// The exit code with which the loop ends for a restart.
inline constexpr int kRestartExitCode = 2147483647;

// One event of the loop, handed to the run-event hook on the UI thread.
class RunEvent {
 public:
  enum class Kind {
    Ready,          // the declared windows exist and the setup hook has run
    ExitRequested,  // code(): the requested code, or none when the last window went
    Exit,           // the loop is ending with code(); clean-up follows
  };

  RunEvent(Kind kind, std::optional<int> code) : kind_(kind), code_(code) {}
  Kind kind() const { return kind_; }
  std::optional<int> code() const { return code_; }
  // Only meaningful for ExitRequested: the loop keeps running.
  void prevent_exit() { prevented_ = true; }
  bool exit_prevented() const { return prevented_; }

 private:
  Kind kind_;
  std::optional<int> code_;
  bool prevented_ = false;
};

class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}

  // ---- loop and threads ----
  bool on_ui_thread() const;
  // Queues `task` on the UI thread and returns at once, also when called on the
  // UI thread. Fails with "the event loop no longer takes tasks" after exit;
  // the task is then dropped without running.
  Result<void> post(std::function<void()> task) const;
  // Runs `task` at once on the UI thread, or else queues it like post().
  Result<void> run_on_ui_thread(std::function<void()> task) const;
  // Runs `task` on the UI thread and waits for it (inline on the UI thread).
  Result<void> run_on_ui_and_wait(std::function<void()> task) const;
  // Asks the loop to end with `code`; the run-event hook sees the request first.
  // Fails when the loop no longer takes requests.
  Result<void> exit(int code) const;
  // Closes what the shell holds open (single-instance name, clipboard hand-over,
  // the async runtime) as the loop's own exit does; for exits outside the loop.
  void cleanup_before_exit() const;
  // Asks the loop to end with kRestartExitCode; once it has ended the shell
  // cleans up, starts this executable again with the same arguments and ends
  // the process with 0. Off the UI thread the caller sleeps until then.
  [[noreturn]] void restart() const;
  AsyncRuntime& runtime() const;

  // ---- managed states: registered once, alive until the process ends ----
  template <class T>
  Result<void> manage(std::shared_ptr<T> state) const {
    return add_state(typeid(T), std::static_pointer_cast<void>(std::move(state)));
  }
  // The state of type T, or nullptr when none is registered (yet).
  template <class T>
  T* try_state() const {
    return static_cast<T*>(find_state(typeid(T)));
  }
  // The state of type T; aborts with a message naming the type when absent.
  template <class T>
  T& state() const {
    return *static_cast<T*>(require_state(typeid(T)));
  }

  // ---- windows ----
  // Creates a window with its webview (any thread; waits for the UI thread).
  // Fails with "a window labelled {} already exists" for a taken label.
  Result<Window> create_window(const WindowConfig& config) const;
  Window window(std::string label) const { return Window(core_, std::move(label)); }
  std::optional<Window> get_window(const std::string& label) const;
  std::vector<std::string> window_labels() const;
  std::vector<MonitorGeometry> monitors() const;

  // ---- events to pages: a name and a JSON payload ----
  Result<void> emit(const std::string& event, const OrderedJson& payload) const;
  Result<void> emit_to(const std::string& label, const std::string& event,
                       const OrderedJson& payload) const;

  // The application identifier given to the builder.
  std::string application_id() const;

#if BRENVIK_TEST_HOOKS
  // Test builds only: `observer` sees every event as it is sent to the pages, on the
  // UI thread; `target` is the window label, or "*" for all windows. Set it before run().
  using EmitObserver =
      std::function<void(const std::string& target, const std::string& event, const OrderedJson& payload)>;
  void set_emit_observer(EmitObserver observer) const;
  // Test builds only: evaluates `script` (a function body; its `return` value is the
  // answer) in the page of window `label` and hands `done` its value as JSON text, or
  // the failure. Any thread; `done` runs on the UI thread.
  void eval_for_test(const std::string& label, const std::string& script,
                     std::function<void(Result<std::string>)> done) const;
#endif

  const std::shared_ptr<detail::Core>& core() const { return core_; }

 private:
  Result<void> add_state(const std::type_info& type, std::shared_ptr<void> state) const;
  void* find_state(const std::type_info& type) const;
  void* require_state(const std::type_info& type) const;

  std::shared_ptr<detail::Core> core_;
};

// Called on the single-instance guard's own session-bus thread with a second
// launch's arguments (without the program name) and its working directory.
using SecondInstanceCallback =
    std::function<void(std::vector<std::string> args, std::string cwd)>;
using WindowEventHook = std::function<void(const AppHandle&, const std::string& label, WindowEvent&)>;
using RunEventHook = std::function<void(const AppHandle&, RunEvent&)>;
using SetupHook = std::function<Result<void>(AppHandle)>;

// The pages of `labels` ended with their web process (an engine crash, the kernel's
// out-of-memory killer). The shell loads each of them again right after the hook
// returns, unless `given_up`: the process ended kPageCrashLimit times within
// kPageCrashWindow, and from then on no page is loaded again (the hook hears of that
// once; later ends are only written to standard error).
struct PageCrash {
  std::vector<std::string> labels;
  bool given_up = false;
};
inline constexpr int kPageCrashLimit = 3;
inline constexpr int kPageCrashWindowSeconds = 60;
using PageCrashHook = std::function<void(const AppHandle&, const PageCrash&)>;
// The engine hit an error it ends the process on (its launcher lost a helper process
// while that was still starting). Called on the UI thread just before the program
// starts itself afresh instead: whatever must not be lost is saved here.
using EngineFailureHook = std::function<void(const AppHandle&)>;
// A facility brought up while the application is built, in registration order
// (tray, global shortcuts, ...): init runs on the UI thread before the loop;
// cleanup runs before exit, in reverse order.
struct Plugin {
  std::string name;
  std::function<Result<void>(AppHandle)> init;
  std::function<void()> cleanup;
};

class App;

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;

  Builder& application_id(std::string id);  // also the single-instance bus name
  Builder& single_instance(SecondInstanceCallback on_second_instance);
  Builder& plugin(Plugin plugin);
  template <class T>
  Builder& manage(std::shared_ptr<T> state) {
    return add_state(typeid(T), std::static_pointer_cast<void>(std::move(state)));
  }
  // A window created when the loop is ready, before the setup hook.
  Builder& window(WindowConfig config);
  Builder& on_window_event(WindowEventHook hook);
  Builder& invoke_handler(InvokeHandler handler);
  Builder& setup(SetupHook hook);
  Builder& on_page_crash(PageCrashHook hook);
  Builder& on_engine_failure(EngineFailureHook hook);
  // The page assets, the page capability and the page opener's URL scope
  // (shell/context.h sets the application context's). Without them nothing is
  // served and every built-in page operation is refused.
  Builder& assets(AssetResolver resolver);
  Builder& capability(CapabilityCheck check);
  Builder& opener_scope(UrlScope scope);
  Builder& default_icon(Icon icon);
  Builder& async_threads(std::size_t n);
  // Whether all webviews share one web process (related views). Default on.
  Builder& share_web_process(bool on);
  // Large raw answers go through the web-process extension (default on); off,
  // every raw answer is the scheme response's body. Kept for measurements.
  Builder& raw_fast_path(bool on);

  // Initialises GTK, WebKit's context and the single-instance guard (a second
  // instance hands its argv and cwd to the first and the process exits 0 here),
  // registers the managed states and brings the plugins up. The calling thread
  // becomes the UI thread.
  Result<App> build(int argc, char** argv);

 private:
  Builder& add_state(const std::type_info& type, std::shared_ptr<void> state);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class App {
 public:
  AppHandle handle() const { return AppHandle(core_); }
  // Runs the loop until it ends and answers the exit code. At ready: creates the
  // declared windows (a failure is fatal: "Failed to setup app: {}"), calls the
  // setup hook (an error is fatal: "Failed to setup app: error encountered
  // during setup hook: {}"), then passes Ready to the hook. An exit request
  // without a code is raised when the last window is gone.
  int run(RunEventHook hook = {});

  explicit App(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}

 private:
  std::shared_ptr<detail::Core> core_;
};

}  // namespace brenvik::shell
