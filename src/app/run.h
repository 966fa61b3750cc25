#pragma once
// Start-up, the setup sequence, the two shell hooks and the quit sequence.
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/app.h"
#include "shell/bridge.h"

namespace brenvik {

// Configures the shell, builds the application context on a thread with an 8 MiB
// stack, builds the application (a second instance hands off and exits 0 there),
// runs the loop and ends the process with its exit code. Never returns.
[[noreturn]] void run(int argc, char** argv);

// The setup hook: settings, tray, welcome window, hotkeys, autostart, version
// bookkeeping, update notice, start-up threads, command line. UI thread, once.
// `argv` is the process's own command line, program path first.
Result<void> setup_app(shell::AppHandle app, const std::vector<std::string>& argv);

void on_window_event(const shell::AppHandle& app, const std::string& label, shell::WindowEvent& ev);
void on_run_event(const shell::AppHandle& app, shell::RunEvent& ev);

// Quitting, shared by the `quit` command, the tray's "Quit" and the quit signals:
// a running recording is stopped as a normal stop on a thread of its own; then,
// off the UI thread, the work under way (base/inflight.h) gets a few seconds to end
// whole, what does not is reported and its temporaries removed, and the loop is
// asked to end with 0 (the process ends at once when it cannot take the request).
// Returns at once. UI thread.
void run_quit_sequence(const shell::AppHandle& app);

}  // namespace brenvik
