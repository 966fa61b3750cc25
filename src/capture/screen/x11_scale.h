#pragma once
// The scale factor GDK windows use on X11, read without GTK: GDK_SCALE when it
// is a positive integer, else the Xft.dpi resource divided by 96.
#include <string>

#include "base/result.h"

namespace brenvik::screen {

// resources: the RESOURCE_MANAGER text of the root window (may be empty).
Result<float> x11_scale(const char* gdk_scale_env, const std::string& resources);

}  // namespace brenvik::screen
