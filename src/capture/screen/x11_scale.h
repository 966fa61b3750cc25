#pragma once
// The window scale GDK 3 uses on X11, found by GDK's own rule without GTK:
// GDK_SCALE when it is set (its leading integer; 0 or no number gives 1), else
// the XSETTINGS value Gdk/WindowScalingFactor, else 1. Xft.dpi sizes text only
// and never sets the window scale. The monitor listing takes its scale from
// here, and with it the overlays, the crops and the recording rectangle.
#include <cstdint>
#include <optional>
#include <span>

namespace brenvik::screen {

// gdk_scale_env: the GDK_SCALE variable (nullptr when unset); xsettings_scale:
// Gdk/WindowScalingFactor when the settings manager announces it.
int x11_window_scale(const char* gdk_scale_env, std::optional<std::int32_t> xsettings_scale);

// Gdk/WindowScalingFactor from the bytes of an _XSETTINGS_SETTINGS property;
// nothing when it is absent, not an integer, or the data is malformed.
std::optional<std::int32_t> xsettings_window_scale(std::span<const std::uint8_t> data);

}  // namespace brenvik::screen
