#pragma once
// The command dispatcher and the list of every routed command.
#include <span>
#include <string_view>

#include "shell/app.h"
#include "shell/bridge.h"

namespace brenvik {

// Routes one page request to its command: decodes the arguments, checks raw bodies,
// runs the body (check_for_updates on the async runtime) and answers through `r`.
// A name that is not routed is answered "Command {} not found". UI thread.
void dispatch_command(const shell::AppHandle& app, shell::Request request, shell::Responder r);

// The names the dispatcher routes, in the order of the command table.
std::span<const std::string_view> routed_commands();

}  // namespace brenvik
