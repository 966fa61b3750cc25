#pragma once
// The full-screen capture without overlays; start_fullscreen_capture (capture/capture.h)
// starts it when `afterCapture` is not the editor.
#include "shell/app.h"

namespace brenvik {

// The body of the full-screen thread: does nothing while a session is active; else
// grabs, encodes the chosen monitor, runs the after-capture action and resets the
// session, reporting any failure as "[capture] {}" and "capture-error".
void capture_full_screen(shell::AppHandle app);

}  // namespace brenvik
