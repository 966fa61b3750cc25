#include "capture/screen/screen_library.h"

#include <cstdlib>
#include <string_view>

namespace brenvik::screen {
namespace {

// Under Wayland, X11 grabs through Xwayland would miss native windows; a
// desktop without screencopy is asked through its portal instead.
std::unique_ptr<Library> choose() {
#ifdef BRENVIK_TEST_HOOKS
  // Lets tests reach the portal backend on a compositor that has screencopy.
  if (const char* b = std::getenv("BRENVIK_TEST_CAPTURE_BACKEND"); b && std::string_view(b) == "portal")
    return make_portal_library();
#endif
  if (is_wayland_session()) {
    if (auto wlr = make_wlr_library()) return wlr;
    return make_portal_library();
  }
  return make_x11_library();
}

}  // namespace

Library& default_library() {
  static std::unique_ptr<Library> lib = choose();
  return *lib;
}

}  // namespace brenvik::screen
