#pragma once
// How the pages fared after their web process ended (see PageCrash in app.h).
#include "shell/app.h"

namespace brenvik::shell {

// The web process kept ending and no page is loaded any more: windows show
// nothing a user could act on until the program starts again. Any thread.
bool pages_given_up(const AppHandle& app);

// Quit has begun (its signals end the web process too): no page is loaded again
// and the program is not restarted. Any thread.
void set_quitting(const AppHandle& app);

}  // namespace brenvik::shell
