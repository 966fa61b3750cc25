#pragma once
// One borderless overlay window per monitor, labelled "overlay-" and the monitor id.
// They are created hidden ahead of use and then moved, resized, shown and hidden
// rather than destroyed. Under X11 an overlay is an override-redirect window that
// stays mapped off screen while "hidden": a webview shown again would first show its
// previous frame (the last capture) for up to 0.6 s.
//
// The frozen image reaches the screen first as the window's own native cover over
// the page, dimmed as the page shows it at rest and showing the selection the
// user drags meanwhile: the window is shown with it as soon as the grab is in,
// and the page is uncovered once it has painted the same image itself
// (overlay_ready). The cover's frame goes back at once then, and at every reset.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "capture/screen/monitors.h"
#include "base/result.h"
#include "shell/app.h"
#include "shell/window.h"

namespace brenvik {

inline constexpr std::string_view kOverlayPrefix = "overlay-";

std::string overlay_label(std::uint32_t monitor_id);
// Every label that begins with "overlay-" belongs to an overlay window.
bool is_overlay_label(std::string_view label);

// The builder settings of a new overlay: an override-redirect window on the
// monitor's rectangle where the windows are X11 windows, a cover of its output on
// Wayland (a layer surface, or full screen there; one monitor alone included).
shell::WindowConfig overlay_window_config(const MonitorInfo& monitor);

// Destroys the overlays of monitors that are gone, moves and resizes the existing
// ones and creates the missing ones, hidden. Fails with "cannot create overlay
// window: {}" at the first window that cannot be created. Any thread; the whole
// preparation runs as one task on the UI thread, so two preparations never race to
// create the same window.
Result<void> prepare_overlay_windows(const shell::AppHandle& app,
                                     const std::vector<MonitorInfo>& monitors);

// The start-up thread: 300 ms after start, the overlays of the listed monitors and,
// unless it exists, the hidden recording bar.
void precreate_windows(shell::AppHandle app);

}  // namespace brenvik
