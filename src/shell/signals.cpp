#include "shell/signals.h"

#include <glib-unix.h>
#include <signal.h>

#include <memory>

namespace brenvik::shell {

namespace {

struct Route {
  std::function<void()> on_signal;
};

gboolean on_unix_signal(gpointer data) {
  static_cast<Route*>(data)->on_signal();
  return G_SOURCE_CONTINUE;
}

}  // namespace

void route_quit_signals(std::function<void()> on_signal) {
  // Lives as long as the process: the sources are never removed.
  auto* route = new Route{std::move(on_signal)};
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_unix_signal, route);
}

}  // namespace brenvik::shell
