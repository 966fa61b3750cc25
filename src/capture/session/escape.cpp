// The session's global Escape.
#include "capture/session/escape.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "capture/capture.h"
#include "base/threads.h"

namespace brenvik {
namespace {

// Shared by registering and releasing, so both name the same combination.
const shell::Shortcut kEscape{0, "Escape"};

}  // namespace

Result<void> register_escape_shortcut(const shell::AppHandle& app) {
  // The handler outlives this call, so it keeps its own copy of app.
  return shell::register_shortcut(app, kEscape, [app](const shell::Shortcut& s, shell::ShortcutState state) {
    on_escape_shortcut(app, s, state);
  });
}

Result<void> unregister_escape_shortcut(const shell::AppHandle& app) {
  return shell::unregister_shortcut(app, kEscape);
}

void on_escape_shortcut(const shell::AppHandle& app, const shell::Shortcut&, shell::ShortcutState state) {
  if (state != shell::ShortcutState::Pressed) return;
  // Only the press gets here, so letting go of the key starts no second reset. The thread takes a
  // copy of app because the reference may end before it runs.
  spawn_detached([app] { (void)reset_capture_session(app); });
}

}  // namespace brenvik
