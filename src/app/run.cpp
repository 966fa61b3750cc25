// The spine of the backend: start-up, the setup sequence, the hooks and quitting.
#include "app/run.h"

#include <pthread.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/autostart.h"
#include "app/cli.h"
#include "app/commands.h"
#include "app/dispatch.h"
#include "app/hotkeys.h"
#include "app/tray.h"
#include "base/threads.h"
#include "capture/capture.h"
#include "record/record.h"
#include "update/update.h"
#include "context/context.h"
#include "base/diag.h"
#include "base/ignore_failure.h"
#include "base/files.h"
#include "base/inflight.h"
#include "capture/output/naming.h"
#include "capture/output/region.h"
#include "base/settings.h"
#include "shell/context.h"
#include "shell/notify.h"
#include "shell/page_crash.h"
#include "shell/signals.h"
#include "shell/window.h"
#include "base/version.h"
#if BRENVIK_TEST_HOOKS
#include "app/test_hooks.h"
#endif

namespace brenvik {

using shell::AppHandle;
using shell::Json;
using shell::Request;
using shell::Responder;

// ---------------------------------------------------------------- the hooks -----

void on_window_event(const AppHandle& app, const std::string& label, shell::WindowEvent& ev) {
  using Kind = shell::WindowEvent::Kind;
  if (label == kMainLabel && ev.kind() == Kind::CloseRequested) {
    ev.prevent_close();
    ignore_failure("hide main", app.window(kMainLabel).hide());
  } else if (label == kWelcomeLabel && ev.kind() == Kind::CloseRequested) {
    // A failed save is ignored: the flag stays false and the welcome returns next start.
    ignore_failure("welcome flag", record_welcome_shown(app));
  } else if (label == "update" && ev.kind() == Kind::Focus && !ev.focused()) {
    if (read_update_phase(app).kind != UpdatePhase::Kind::Installing) hide_update_popover(app);
  } else if (ev.kind() == Kind::Focus) {
    note_window_focus(app, label, ev.focused());
  } else if (ev.kind() == Kind::ScaleChanged) {
    note_window_scale(app, label, ev.scale());
  }
}

void on_run_event(const AppHandle&, shell::RunEvent& ev) {
  // The last window going away must not end a tray program.
  if (ev.kind() == shell::RunEvent::Kind::ExitRequested && !ev.code()) ev.prevent_exit();
}

namespace {

// The pages' web process ended and the shell loads them again: a capture on screen
// is lost with its pages, a recording goes on (its bar's page asks for its state
// when it loads again), the editor's picture is still held.
void on_page_crash(const AppHandle& app, const shell::PageCrash& crash) {
  if (reset_capture_session(app)) {
    log_tagged("capture", "the capture was lost: its window stopped");
    shell::notify_desktop("Screenshot lost", "Its window stopped unexpectedly. Take the screenshot again.");
  }
  if (crash.given_up) {
    shell::notify_desktop("Brenvik's windows stopped",
                          "They stopped again and again and are not restarted any more. Quit Brenvik and "
                          "start it again to use them.");
  }
}

// How long quitting waits for the work under way (saves, copies, an install's write,
// the end of a recording), and then for the notifications about what did not finish.
constexpr auto kQuitWait = std::chrono::seconds(5);
constexpr auto kNotifyWait = std::chrono::seconds(2);

std::atomic<bool> quitting{false};

void end_process_now(const AppHandle& app) {
  app.cleanup_before_exit();
  std::fflush(nullptr);
  std::_Exit(0);
}

// The waiting half of quitting, off the UI thread: the loop goes on serving the work
// it waits for (clipboard offers, window operations of a finishing recording).
void finish_quit(AppHandle app, bool restart, bool recording) {
  // A recording's stop may first wait for a loaded encoder to take its last frames.
  const auto wait = kQuitWait + (recording ? kStopCatchUpAtMost : std::chrono::seconds(0));
  auto left = inflight::wait_until_idle(std::chrono::steady_clock::now() + wait, inflight::Kind::Reported);
  for (const auto& u : left) {
    log_tagged(u.tag, u.message);
    shell::notify_desktop("Brenvik quit before it was done", u.message);
  }
  (void)inflight::wait_until_idle(std::chrono::steady_clock::now() + kNotifyWait, inflight::Kind::Quiet);
  // What did not finish leaves nothing behind, and nothing new is begun.
  (void)abandon_temporaries();
  if (restart) app.restart();
  if (!app.exit(0)) end_process_now(app);
}

// A second request while quitting waits: end now; what is still running is cut off.
void quit_at_once(const AppHandle&) {
  for (const auto& u : inflight::wait_until_idle(std::chrono::steady_clock::now(), inflight::Kind::Reported))
    log_tagged(u.tag, u.message);
  (void)abandon_temporaries();
  std::fflush(nullptr);
  std::_Exit(0);
}

void begin_quit(const AppHandle& app, bool restart) {
  if (quitting.exchange(true)) return;
  shell::set_quitting(app);
  const bool recording = is_recording(app);
  if (recording) {
    // Stopped as a normal stop, off the UI thread, as one of the operations waited for.
    auto op = std::make_shared<inflight::Operation>(inflight::begin(
        "record", "the recording could not be finished before Brenvik quit; its file may not play"));
    spawn_detached([app, op] {
      ignore_failure("record: stop", finish_recording(app, FinishAction::Stop));
      op->end();
    });
  }
  debug("quitting: " + std::to_string(inflight::running()) + " operations under way");
  spawn_detached([app, restart, recording] { finish_quit(app, restart, recording); });
}

void on_quit_signal(const AppHandle& app) {
  if (quitting.load()) quit_at_once(app);
  begin_quit(app, false);
}

}  // namespace

void run_quit_sequence(const AppHandle& app) { begin_quit(app, false); }

// ---------------------------------------------------------------- setup ---------

namespace {

// About 300 ms after start: the overlays and the recording bar are made ahead of use,
// so the first capture or recording does not wait for a window to be built; and
// the grab's memory is touched once, so the first capture takes no page faults.
void precreate_windows(AppHandle app) {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  precreate_overlay_windows(app);
  prepare_capture_memory();
  debug("grab memory prepared");
  if (app.get_window("recorder")) return;
  if (auto r = build_recording_bar(app, 0, 0, 440, 84); !r) log_tagged("record", r.error());
}

}  // namespace

namespace {

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

// Second launches wait here until setup has registered the settings and the
// windows exist; one that arrives while the first start is still being built
// would otherwise find nothing to act on.
struct StartGate {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<AppHandle> app;
  bool ready = false;

  void open(AppHandle a) {
    {
      std::lock_guard lock(mu);
      app = std::move(a);
      ready = true;
    }
    cv.notify_all();
  }
  AppHandle wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [this] { return ready; });
    return *app;
  }
};

StartGate& start_gate() {
  static StartGate gate;
  return gate;
}

}  // namespace

Result<void> setup_app(AppHandle app, const std::vector<std::string>& argv) {
  // 1. Settings: defaults on any failure (a file that cannot be read is reported).
  Settings settings = load_settings();
  if (auto r = app.manage(std::make_shared<SettingsState>(settings)); !r) return r;
  auto& state = app.state<SettingsState>();
  // Temporaries that a killed write left beside the screenshots, the settings and
  // wherever else an earlier run wrote (its journal names the folders); no write of
  // this process has begun yet.
  std::filesystem::path save_dir = resolve_save_dir(settings, process_user_env());
  std::size_t stale = 0;
  if (auto path = resolve_settings_path()) {
    stale = clean_up_temporaries(path->parent_path() / "temporary-folders", {save_dir, path->parent_path()});
  } else {
    stale = remove_stale_temporaries(save_dir);
  }
  if (stale) debug("removed " + std::to_string(stale) + " stale temporary files");

  // 2. Tray: the only step whose failure ends start-up.
  if (auto r = setup_tray(app); !r) return r;

  // 3. Welcome window, hidden until its page is ready.
  if (!settings.welcomeShown) create_welcome_window(app);

  // 4. Hotkeys.
  if (auto r = register_hotkeys(app, settings); !r) log_tagged("hotkey", r.error());

  // 5. Autostart: written afresh at every start while on; left alone when off.
  if (settings.autostart) {
    if (auto r = switch_autostart(true); !r) log_tagged("autostart", r.error());
  }

  // 6. Version bookkeeping.
  BookkeepingOutcome book = run_version_bookkeeping(state, running_version());
  if (book.just_updated) set_just_updated(app, true);

  // 7. Update notice.
  show_update_notice(app, book.update_available.empty() ? std::nullopt
                                                        : std::optional<std::string>(book.update_available));
  if (just_updated(app)) show_update_popover(app);

  // 8. Threads.
  spawn_detached([app] { check_updates_periodically(app); });
  spawn_detached([app] { precreate_windows(app); });

  start_gate().open(app);

  // 9. Command line.
  handle_cli_args(app, argv, false);
#if BRENVIK_TEST_HOOKS
  test_hooks::open_control(app);
#endif
  return ok();
}

// ---------------------------------------------------------------- run -----------

namespace {

struct ContextJob {
  std::optional<AppContext> context;
};

void* build_context_thread(void* data) {
  static_cast<ContextJob*>(data)->context = build_context(embedded_assets());
  return nullptr;
}

// The context is built on its own thread with an 8 MiB stack; the UI thread's stack
// is never used for it.
AppContext build_context_on_big_stack() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return std::move(*job.context);
}

}  // namespace

void run(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // Filled in once the application is built; nothing calls before that but a
  // second launch, which waits for the start gate.
  auto handle = std::make_shared<std::optional<AppHandle>>();

  shell::Builder b;
  // Identifier, embedded pages, page capability, opener scope and window icon.
  shell::use_application_context(b);
  b.single_instance([](std::vector<std::string> second_args, std::string cwd) {
    AppHandle app = start_gate().wait();
    on_second_instance(app, std::move(second_args), std::move(cwd));
  });
  // Opener, dialogs and the clipboard are plain shell calls; nothing to set up.
  configure_global_shortcuts(b);
  // The autostart entry is autostart.h's, with kAutostartArgs; the updater takes its
  // endpoint and key from the context.
  manage_capture_state(b);
  manage_record_state(b, set_tray_recording_mode);
  manage_update_state(b, show_tray_update_notice);
  b.on_window_event(on_window_event);
  b.on_page_crash(on_page_crash);
  b.on_engine_failure([](const AppHandle& app) {
    if (is_recording(app)) ignore_failure("record: stop", finish_recording(app, FinishAction::Stop));
  });
  b.invoke_handler([handle](Request q, Responder r) { dispatch_command(**handle, std::move(q), r); });
  b.setup([args](AppHandle app) { return setup_app(std::move(app), args); });
#if BRENVIK_TEST_HOOKS
  test_hooks::configure(b);
#endif

  // The shell takes the declared window `main`, the pages and the capability from
  // the same context (use_application_context above).
  AppContext context = build_context_on_big_stack();
  debug(std::string(context.product_name) + " " + std::string(context.version) + ", " +
        std::to_string(context.assets.size()) + " embedded assets");

  auto app = b.build(argc, argv);
  if (!app) fatal("error while building the application: " + app.error());
  *handle = app->handle();
  // A signal to end the program quits as "Quit" does: a running recording is
  // stopped into a playable file first.
  shell::route_quit_signals([quit = app->handle()] { on_quit_signal(quit); });
  // The update's restart quits the same way, waiting for the work under way.
  inflight::set_quit_handler([quit = app->handle()](bool restart) { begin_quit(quit, restart); });
#if BRENVIK_TEST_HOOKS
  test_hooks::start(app->handle());
#endif
  int code = app->run(on_run_event);
  // The shell has cleaned up; detached workers may still run, so skip static
  // destructors rather than tear state down under them.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace brenvik
