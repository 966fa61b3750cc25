#include "shell/signals.h"

#include <glib-unix.h>
#include <signal.h>

#include <atomic>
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

std::atomic<bool> received{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// GLib's handlers, called after ours.
struct sigaction loop_handlers[NSIG];

void note_signal(int sig, siginfo_t* info, void* context) {
  received.store(true);
  const struct sigaction& next = loop_handlers[sig];
  if (next.sa_flags & SA_SIGINFO) {
    if (next.sa_sigaction) next.sa_sigaction(sig, info, context);
  } else if (next.sa_handler != SIG_DFL && next.sa_handler != SIG_IGN && next.sa_handler) {
    next.sa_handler(sig);
  }
}

}  // namespace

void route_quit_signals(std::function<void()> on_signal) {
  // Lives as long as the process: the sources are never removed.
  auto* route = new Route{std::move(on_signal)};
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(sig, on_unix_signal, route);
    // The loop learns of the signal only at its next turn; code running before
    // that (a fatal error's handler) must know already.
    struct sigaction ours {};
    ours.sa_sigaction = note_signal;
    ours.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    sigemptyset(&ours.sa_mask);
    sigaction(sig, &ours, &loop_handlers[sig]);
  }
}

bool quit_signal_received() { return received.load(); }

}  // namespace brenvik::shell
