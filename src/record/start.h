#pragma once
// Starting a recording: claim the state, place the bar, end the capture session,
// name the file, find and start `ffmpeg`, store the recording, announce it.
#include <optional>

#include "record/geometry.h"
#include "base/result.h"
#include "shell/app.h"

namespace brenvik {

// On a worker thread, never the UI thread. Success also covers a start abandoned
// because a finish request arrived meanwhile.
Result<void> begin_recording(const shell::AppHandle& app, const RecordingTarget& target, std::optional<Bar> bar);

}  // namespace brenvik
