#pragma once
// Termination signals as events of the UI loop.
#include <functional>

namespace brenvik::shell {

// SIGTERM, SIGINT and SIGHUP no longer end the process at once: each of them runs
// `on_signal` on the UI thread (the program's quit sequence, which decides what a
// second one means). Call once, on the UI thread, before the loop runs.
void route_quit_signals(std::function<void()> on_signal);

// True from the moment one of them arrived, before the loop has run `on_signal`.
bool quit_signal_received();

}  // namespace brenvik::shell
