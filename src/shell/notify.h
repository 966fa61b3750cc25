#pragma once
// Desktop notifications through the freedesktop notification service on the
// session bus: how a failure reaches the user when no window of ours is on screen.
#include <string>

namespace brenvik::shell {

// Sends `summary` and `body` to org.freedesktop.Notifications and returns at
// once; the call runs on a thread of its own. Without a service (or a bus)
// nothing is shown: the callers have written the failure to standard error.
// Any thread.
void notify_desktop(std::string summary, std::string body);

}  // namespace brenvik::shell
