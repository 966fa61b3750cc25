// The single-instance guard: a synchronous name request on the session bus
// before any window; a later process hands its argv and cwd to the first.
#include "shell/single_instance.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <future>

namespace brenvik::shell::detail {

namespace {

// Flag and replies of the bus daemon's RequestName call. The flag makes a taken name answer at
// once instead of queuing this process behind the owner, so a second instance learns straight away
// that it has to hand over.
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;

// Caller and served object both take the interface name from here, so they cannot drift apart:
// "org.example.App" gives "org.example.App.SingleInstance".
std::string interface_for(const std::string& app_id) { return app_id + ".SingleInstance"; }

// Arguments travel as byte arrays and not as D-Bus strings, because a D-Bus string must be valid
// UTF-8 while argv and paths on Linux may hold other bytes. The signature must stay equal to what
// activate() packs and on_call() unpacks.
std::string xml_for(const std::string& iface) {
  return "<node><interface name='" + iface +
         "'><method name='Activate'><arg type='aay' name='args' direction='in'/>"
         "<arg type='ay' name='cwd' direction='in'/></method></interface></node>";
}

GVariant* bytes_variant(const std::string& s) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, s.data(), s.size(), 1);
}

std::string bytes_of(GVariant* v) {
  gsize n = 0;
  const auto* p = static_cast<const char*>(g_variant_get_fixed_array(v, &n, 1));
  // The array carries a length and no closing zero, so pointer and count are both needed. GLib
  // gives a null pointer for an empty array, from which a std::string must not be built.
  return std::string(p ? p : "", n);
}

// Client side of the hand-off, used by acquire() and hand_off(). True means that the running
// instance accepted the message, not that it has acted on it, since on_call() replies before it
// runs its callback. On false the callers read the message in `error`, so they have to pass a
// place for it.
bool activate(GDBusConnection* bus, const std::string& app_id, const std::vector<std::string>& args,
              const std::string& cwd, GDBusCallFlags flags, GError** error) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("aay"));
  for (const auto& a : args) g_variant_builder_add_value(&b, bytes_variant(a));
  // No unref is needed for these variants: the "@" formats and the call below take over their
  // floating references.
  GVariant* params = g_variant_new("(@aay@ay)", g_variant_builder_end(&b), bytes_variant(cwd));
  std::string path = object_path_for(app_id);
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(bus, app_id.c_str(), path.c_str(),
                                                          interface_for(app_id).c_str(), "Activate", params, nullptr,
                                                          flags, 10000, nullptr, error);
  if (!reply) return false;
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  return true;
}

}  // namespace

// Dots become path separators and other characters outside letters, digits and "_" become "_":
// "my-app.x1" gives "/my_app/x1". Two ids may share a path ("a-b" and "a_b"), but calls are
// addressed by bus name too, which keeps them apart.
std::string object_path_for(const std::string& app_id) {
  std::string out = "/";
  for (char c : app_id) {
    bool okc = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    out += c == '.' ? '/' : (okc ? c : '_');
  }
  return out;
}

// The bus thread reaches this state through a plain pointer, so it has to outlive that thread.
struct SingleInstance::Impl {
  GDBusConnection* bus = nullptr;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  guint registration = 0;
  std::string name;
  Callback callback;
  // Set only after the bus has granted the name, so that release() on a failed or secondary start
  // sends no ReleaseName.
  bool owns_name = false;

  static void on_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (g_strcmp0(method, "Activate") != 0) {
      g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "unknown method");
      return;
    }
    // Only a process of this same user may hand arguments over.
    g_autoptr(GVariant) uid = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixUser", g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    // Preset to a value that matches no ordinary user, so a failed or timed-out lookup is refused
    // just like a foreign uid.
    guint32 caller = G_MAXUINT32;
    if (uid) g_variant_get(uid, "(u)", &caller);
    if (caller != static_cast<guint32>(getuid())) {
      g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED,
                                            "hand-off refused: another user");
      return;
    }
    g_autoptr(GVariant) args_v = nullptr;
    g_autoptr(GVariant) cwd_v = nullptr;
    g_variant_get(params, "(@aay@ay)", &args_v, &cwd_v);
    std::vector<std::string> args;
    for (gsize i = 0, n = g_variant_n_children(args_v); i < n; ++i) {
      g_autoptr(GVariant) a = g_variant_get_child_value(args_v, i);
      args.push_back(bytes_of(a));
    }
    std::string cwd = bytes_of(cwd_v);
    // Answer first, so the second process can exit while this one acts.
    g_dbus_method_invocation_return_value(inv, nullptr);
    // Runs on the bus thread, not on the UI thread. Further hand-offs wait until it returns,
    // because a single context serves them one after another.
    if (self->callback) self->callback(std::move(args), std::move(cwd));
  }
};

Result<SingleInstance::Outcome> SingleInstance::acquire(const std::string& app_id,
                                                       std::vector<std::string> args, std::string cwd,
                                                       Callback on_second,
                                                       std::unique_ptr<SingleInstance>& out,
                                                       std::string* no_bus) {
  g_autoptr(GError) error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  // A missing bus is an outcome and not an error; `out` stays untouched, and no thread has been
  // started yet.
  if (!bus) {
    if (no_bus) *no_bus = error ? error->message : "unknown reason";
    return Outcome::NoBus;
  }
  // GIO ends the process by default when the shared session connection closes; losing the bus must
  // not take the program down.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  const std::string path = object_path_for(app_id);
  const std::string iface = interface_for(app_id);

  auto guard = std::make_unique<SingleInstance>();
  guard->impl = std::make_unique<Impl>();
  Impl* impl = guard->impl.get();
  impl->bus = bus;
  impl->name = app_id;
  impl->callback = std::move(on_second);
  impl->context = g_main_context_new();
  impl->loop = g_main_loop_new(impl->context, FALSE);

  // The object is served on a thread of its own, registered before the name is
  // taken so that no hand-off can arrive before anyone listens.
  std::promise<std::string> registered;
  auto reg_future = registered.get_future();
  impl->thread = std::thread([impl, path, iface, &registered] {
    // GIO delivers an object's calls in the context that is the thread's default at registration,
    // so this push has to come first. Without it on_call() would be dispatched by another loop.
    g_main_context_push_thread_default(impl->context);
    std::string problem;
    {
      g_autoptr(GError) e = nullptr;
      g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(xml_for(iface).c_str(), &e);
      static const GDBusInterfaceVTable vtable = {&Impl::on_call, nullptr, nullptr, {}};
      if (node) {
        impl->registration = g_dbus_connection_register_object(impl->bus, path.c_str(), node->interfaces[0],
                                                               &vtable, impl, nullptr, &e);
      }
      if (!impl->registration) problem = e ? e->message : "cannot register the single-instance object";
    }
    // Sent on success and failure alike, with an empty text for success, since acquire() is
    // blocked on it. The loop is entered even after a failure, because release() ends this thread
    // by quitting the loop.
    registered.set_value(problem);
    g_main_loop_run(impl->loop);
    if (impl->registration) g_dbus_connection_unregister_object(impl->bus, impl->registration);
    impl->registration = 0;
    // Let pending dispatches (and the unregister's notify) finish here.
    while (g_main_context_iteration(impl->context, FALSE)) {
    }
    g_main_context_pop_thread_default(impl->context);
  });
  std::string problem = reg_future.get();
  if (!problem.empty()) {
    guard->release();
    return err("single instance: " + problem);
  }

  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", app_id.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      5000, nullptr, &error);
  if (!reply) {
    guard->release();
    return err("cannot ask for the bus name " + app_id + ": " + error->message);
  }
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  // The second value comes when this process's shared connection holds the name already. As
  // queuing is ruled out, the other ordinary reply says that a different connection owns it.
  if (answer == kPrimaryOwner || answer == kAlreadyOwner) {
    impl->owns_name = true;
    out = std::move(guard);
    return Outcome::Primary;
  }

  // Another instance runs: hand over and tell the caller to exit.
  guard->release();
  // `bus` still works here because release() leaves the connection alone. A failed hand-over is
  // reported as an error and not as HandedOff, so the caller does not exit believing that its
  // arguments arrived.
  if (!activate(bus, app_id, args, cwd, G_DBUS_CALL_FLAGS_NONE, &error)) {
    return err(std::string("cannot hand the arguments to the running instance: ") + error->message);
  }
  return Outcome::HandedOff;
}

Result<SingleInstance::HandOff> SingleInstance::hand_off(const std::string& app_id,
                                                        const std::vector<std::string>& args,
                                                        const std::string& cwd) {
  g_autoptr(GError) error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return HandOff::NoBus;
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  // No auto-start: a name nobody owns answers at once instead of being activated.
  if (activate(bus, app_id, args, cwd, G_DBUS_CALL_FLAGS_NO_AUTO_START, &error)) return HandOff::Done;
  // Both errors say that nobody owns the name. Other failures, such as a timeout or a refused
  // user, stay errors, since an instance may well be running then.
  bool absent = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
  if (absent) return HandOff::NotRunning;
  return err(std::string("cannot hand the arguments to the running instance: ") + error->message);
}

SingleInstance::~SingleInstance() { release(); }

// The order matters: the name goes first so that later processes stop finding this one, then the
// thread is told to quit, and the loop and context are dropped after that. A second call returns
// at once because `impl` is empty, which lets the destructor follow an explicit release().
void SingleInstance::release() {
  if (!impl) return;
  if (impl->owns_name && impl->bus) {
    g_autoptr(GVariant) r = g_dbus_connection_call_sync(
        impl->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", impl->name.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000,
        nullptr, nullptr);
    impl->owns_name = false;
  }
  if (impl->thread.joinable()) {
    // Queued in the thread's own context: a quit before its loop runs would be lost.
    g_autoptr(GSource) quit = g_idle_source_new();
    g_source_set_callback(
        quit, [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        impl->loop, nullptr);
    g_source_attach(quit, impl->context);
    if (impl->thread.get_id() == std::this_thread::get_id()) impl->thread.detach(); else impl->thread.join();
  }
  if (impl->loop) g_main_loop_unref(impl->loop);
  if (impl->context) g_main_context_unref(impl->context);
  impl->loop = nullptr;
  impl->context = nullptr;
  // The shared bus connection stays: the process may still use it.
  impl.reset();
}

}  // namespace brenvik::shell::detail
