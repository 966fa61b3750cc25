#pragma once
// A picture that a window paints itself, over its page, until the page has its
// own first frame: a full-screen image reaches the screen without waiting for
// the web process.
#include <cstdint>
#include <functional>
#include <memory>

namespace brenvik::shell {

struct CoverImage {
  // Rows of 4-byte pixels in B, G, R, X memory order (cairo's RGB24 on a
  // little-endian machine), painted as they are. The window keeps the owner
  // until the cover is replaced or cleared.
  std::shared_ptr<const std::uint8_t> pixels;
  int width = 0;   // image pixels; painted scaled to the window's inner size
  int height = 0;
  int stride = 0;  // bytes per row: at least 4 * width, a multiple of 4
  // UI thread, at most once: after the first paint of the image while the
  // window is shown.
  std::function<void()> on_drawn;
  // The window keeps the page's pointer and key input from now on, in order,
  // and hands it over when the page takes it (Window::release_input) or is
  // uncovered: input given before the page can act on it is late, never lost.
  bool hold_input = false;
};

}  // namespace brenvik::shell
