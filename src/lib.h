#pragma once
// Start-up, the setup sequence, the two shell hooks, the quit sequence and the
// command dispatcher with the list of every routed command.
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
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

// Steps 2 to 4 of quitting, shared by the `quit` command and the tray's "Quit":
// a running recording is stopped (its answer ignored), then the loop is asked to end
// with 0; when it cannot take the request the shell cleans up and the process ends
// with 0 at once. UI thread.
void run_quit_sequence(const shell::AppHandle& app);

// Routes one page request to its command: decodes the arguments, checks raw bodies,
// runs the body (check_for_updates on the async runtime) and answers through `r`.
// A name that is not routed is answered "Command {} not found". UI thread.
void dispatch_command(const shell::AppHandle& app, shell::Request request, shell::Responder r);

// Starts `body` on a detached thread; when no thread can be started the process
// ends at once with "failed to spawn thread: {}" (nothing is saved).
void spawn_detached(std::function<void()> body);

// The names the dispatcher routes, in the order of the command table.
std::span<const std::string_view> routed_commands();

}  // namespace brenvik
