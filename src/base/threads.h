#pragma once
// The one way the program starts a thread of its own.
#include <functional>

namespace brenvik {

// Starts `body` on a detached thread; when no thread can be started the process
// ends at once with "failed to spawn thread: {}" (nothing is saved).
void spawn_detached(std::function<void()> body);

}  // namespace brenvik
