// The spine of the backend: start-up, the setup sequence, the hooks, quitting, and
// the dispatcher with the list of every command the pages may call.
#include "lib.h"

#include <pthread.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "autostart.h"
#include "cli.h"
#include "commands.h"
#include "context/context.h"
#include "diag.h"
#include "entry_points.h"
#include "region.h"
#include "settings.h"
#include "shell/context.h"
#include "shell/window.h"
#include "version.h"
#if BRENVIK_TEST_HOOKS
#include "test_hooks.h"
#endif

namespace brenvik {

using shell::AppHandle;
using shell::Json;
using shell::Request;
using shell::Responder;

// ---------------------------------------------------------------- dispatcher ----

namespace {

// The value of a keyed argument, or the problem with it.
Result<const Json*> find_arg(const Request& q, std::string_view key) {
  if (q.is_raw()) {
    return err("command " + q.name + " expected a value for key " + std::string(key) +
               " but the IPC call used a bytes payload");
  }
  const Json& body = q.json();
  auto it = body.is_object() ? body.find(key) : body.end();
  if (!body.is_object() || it == body.end()) {
    return err("command " + q.name + " missing required key " + std::string(key));
  }
  return &*it;
}

std::string invalid_args(const Request& q, std::string_view key, const std::string& problem) {
  return "invalid args `" + std::string(key) + "` for command `" + q.name + "`: " + problem;
}

// Reads a required argument; on failure answers the call and yields nothing.
template <class T, class Read>
std::optional<T> arg(const Request& q, std::string_view key, Read read, const Responder& r) {
  auto v = find_arg(q, key);
  if (!v) {
    r.error(invalid_args(q, key, v.error()));
    return std::nullopt;
  }
  Result<T> value = read(**v);
  if (!value) {
    r.error(invalid_args(q, key, value.error()));
    return std::nullopt;
  }
  return std::move(value).value();
}

Result<Json> read_object(const Json& v) {
  if (v.is_object()) return v;
  return err("invalid type: " + json_unexpected(v) + ", expected a map");
}

// The raw body of a command that needs one, moved out of the request; otherwise
// answers the call.
std::optional<shell::Bytes> raw_body(Request& q, const Responder& r) {
  if (!q.is_raw()) {
    r.error("expected a binary body");
    return std::nullopt;
  }
  return std::get<shell::Bytes>(std::move(q.body));
}

using Route = void (*)(const AppHandle&, Request&, const Responder&);

struct Command {
  std::string_view name;
  Route route;
};

// Commands with one u32 argument `monitorId`.
template <void (*Body)(const AppHandle&, std::uint32_t, Responder)>
void with_monitor_id(const AppHandle& app, Request& q, const Responder& r) {
  if (auto id = arg<std::uint32_t>(q, "monitorId", u32_from_json, r)) Body(app, *id, r);
}

template <void (*Body)(const AppHandle&, Responder)>
void no_args(const AppHandle& app, Request&, const Responder& r) {
  Body(app, r);
}

template <void (*Body)(const AppHandle&, shell::Bytes, Responder)>
void with_png(const AppHandle& app, Request& q, const Responder& r) {
  if (auto png = raw_body(q, r)) Body(app, std::move(*png), r);
}

// Overloaded names need a cast to pick the command body.
using NoArgs = void (*)(const AppHandle&, Responder);

constexpr std::array kCommands = std::to_array<Command>({
    {"quit", no_args<commands::quit>},
    {"get_settings", no_args<commands::get_settings>},
    {"update_settings",
     [](const AppHandle& app, Request& q, const Responder& r) {
       if (auto patch = arg<Json>(q, "patch", read_object, r)) commands::update_settings(app, *patch, r);
     }},
    {"debug_log",
     [](const AppHandle& app, Request& q, const Responder& r) {
       if (auto m = arg<std::string>(q, "message", string_from_json, r)) commands::debug_log(app, *m, r);
     }},
    {"platform_info", no_args<commands::platform_info>},
    {"debug_options", no_args<commands::debug_options>},
    {"show_settings", no_args<commands::show_settings>},
    {"welcome_ready", no_args<commands::welcome_ready>},
    {"dismiss_welcome", no_args<commands::dismiss_welcome>},
    {"request_screen_permission", no_args<commands::request_screen_permission>},
    {"open_screen_permission_settings", no_args<commands::open_screen_permission_settings>},
    {"start_capture", no_args<start_capture>},
    {"start_fullscreen_capture", no_args<static_cast<NoArgs>(start_fullscreen_capture)>},
    {"overlay_info", with_monitor_id<overlay_info>},
    {"overlay_pixels", with_monitor_id<overlay_pixels>},
    {"overlay_ready", with_monitor_id<overlay_ready>},
    {"begin_annotation", with_monitor_id<begin_annotation>},
    {"finish_region",
     [](const AppHandle& app, Request& q, const Responder& r) {
       if (auto region = arg<Region>(q, "region", region_from_json, r)) finish_region(app, *region, r);
     }},
    {"cancel_capture", no_args<cancel_capture>},
    {"pending_image", no_args<pending_image>},
    {"edit_png", with_png<edit_png>},
    {"save_png",
     [](const AppHandle& app, Request& q, const Responder& r) {
       if (auto png = raw_body(q, r)) save_png(app, std::move(*png), q.header("x-path"), r);
     }},
    {"copy_png", with_png<copy_png>},
    {"save_png_as", with_png<save_png_as>},
    {"default_save_dir", no_args<default_save_dir>},
    {"open_save_dir", no_args<open_save_dir>},
    {"start_record_region", no_args<start_record_region>},
    {"start_record_fullscreen", no_args<static_cast<NoArgs>(start_record_fullscreen)>},
    {"start_recording",
     [](const AppHandle& app, Request& q, const Responder& r) {
       auto region = arg<Region>(q, "region", region_from_json, r);
       if (!region) return;
       std::optional<Bar> bar;
       const Json& body = q.json();  // not raw: reading `region` would have failed
       if (auto it = body.find("bar"); it != body.end() && !it->is_null()) {
         auto b = bar_from_json(*it);
         if (!b) return r.error(invalid_args(q, "bar", b.error()));
         bar = *b;
       }
       start_recording(app, *region, bar, r);
     }},
    {"stop_recording", no_args<stop_recording>},
    {"stop_recording_copy", no_args<stop_recording_copy>},
    {"cancel_recording", no_args<cancel_recording>},
    {"recording_status", no_args<recording_status>},
    {"update_status", no_args<update_status>},
    {"check_for_updates",
     [](const AppHandle& app, Request&, const Responder& r) {
       // The one asynchronous command: the check may take seconds on the network.
       if (!app.runtime().spawn([app, r] { check_for_updates(app, r); })) {
         r.error("the async runtime has shut down");
       }
     }},
    {"install_update", no_args<install_update>},
    {"dismiss_update", no_args<dismiss_update>},
    {"update_ready", no_args<commands::update_ready>},
});

static_assert(kCommands.size() == 38);

constexpr auto kNames = [] {
  std::array<std::string_view, kCommands.size()> names{};
  for (std::size_t i = 0; i < kCommands.size(); ++i) names[i] = kCommands[i].name;
  return names;
}();

}  // namespace

std::span<const std::string_view> routed_commands() { return kNames; }

void dispatch_command(const AppHandle& app, Request request, Responder r) {
  for (const auto& c : kCommands) {
    // Exact match only: same length, same bytes.
    if (c.name.size() == request.name.size() && c.name == request.name) {
      c.route(app, request, r);
      return;
    }
  }
  r.error(shell::command_not_found(request.name));
}

// ---------------------------------------------------------------- the hooks -----

void on_window_event(const AppHandle& app, const std::string& label, shell::WindowEvent& ev) {
  using Kind = shell::WindowEvent::Kind;
  if (label == kMainLabel && ev.kind() == Kind::CloseRequested) {
    ev.prevent_close();
    (void)app.window(kMainLabel).hide();
  } else if (label == kWelcomeLabel && ev.kind() == Kind::CloseRequested) {
    // A failed save is ignored: the flag stays false and the welcome returns next start.
    (void)record_welcome_shown(app);
  } else if (label == "update" && ev.kind() == Kind::Focus && !ev.focused()) {
    if (read_update_phase(app).kind != UpdatePhase::Kind::Installing) hide_update_popover(app);
  }
}

void on_run_event(const AppHandle&, shell::RunEvent& ev) {
  // The last window going away must not end a tray program.
  if (ev.kind() == shell::RunEvent::Kind::ExitRequested && !ev.code()) ev.prevent_exit();
}

void run_quit_sequence(const AppHandle& app) {
  if (is_recording(app)) (void)finish_recording(app, FinishAction::Stop);
  if (!app.exit(0)) {
    app.cleanup_before_exit();
    std::fflush(nullptr);
    std::_Exit(0);
  }
}

// ---------------------------------------------------------------- setup ---------

void spawn_detached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
    std::fflush(stderr);
    std::abort();
  }
}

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
  // 1. Settings: defaults on any failure, silently.
  Settings settings = load_settings();
  if (auto r = app.manage(std::make_shared<SettingsState>(settings)); !r) return r;
  auto& state = app.state<SettingsState>();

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
  manage_record_state(b);
  manage_update_state(b);
  b.on_window_event(on_window_event);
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
