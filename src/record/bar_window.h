#pragma once
// The recording bar window "recorder": created hidden ahead of use, then moved,
// resized, shown and hidden again; never closed by the program.
#include <chrono>

#include "record/geometry.h"
#include "record/record.h"

namespace brenvik {

inline constexpr const char* kRecorderLabel = "recorder";

// Hides the window when it exists; nothing happens (or is reported) otherwise.
void hide_recording_bar(const shell::AppHandle& app);

// Hides it after `delay` on a detached thread, unless a recording is stored by then.
void hide_recording_bar_later(const shell::AppHandle& app, std::chrono::steady_clock::duration delay);

// Puts the window (created when missing) at `frame` and shows it without focus. A
// creation failure is written as "[record] {}"; the other window failures are ignored.
void place_recording_bar(const shell::AppHandle& app, const BarFrame& frame);

}  // namespace brenvik
