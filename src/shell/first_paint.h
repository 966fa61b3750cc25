#pragma once
// Ordinary windows come on screen with their page painted. UI thread.
#include <functional>

#include "shell/types.h"

namespace brenvik::shell::detail {

struct WindowRec;

// Shows the window (not an override-redirect window, nor a monitor cover). On
// X11, an opaque window that is not mapped yet is first mapped off screen, where
// no window manager takes it, and put in its place once its page has painted a
// frame with no element of class "loading" left (or after kFirstPaintWaitMs).
// `placed` runs once it is in its place; a hide meanwhile cancels it.
void show_on_first_paint(WindowRec* w, std::function<void()> placed);

// A move asked for while the window waits off screen: it goes there once placed.
// Answers false when the window does not wait.
bool move_when_placed(WindowRec* w, Point at);

inline constexpr int kFirstPaintWaitMs = 5000;

}  // namespace brenvik::shell::detail
