#pragma once
// A picture that a window paints itself, over its page, until the page has its
// own first frame: a full-screen image reaches the screen without waiting for
// the web process. While it shows, it draws the selection that the page's held
// input drags, as the page will draw it once it takes over.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace brenvik::shell {

struct CoverImage {
  // Rows of R, G, B, A bytes without padding, as a grab gives them. Read only
  // while set_cover runs: the window keeps its own copy (on X11 in the display
  // server), so the caller may drop or reuse the memory once it returns.
  const std::uint8_t* rgba = nullptr;
  // Instead of `rgba`: the screen as the window's grab_cover took it last, of
  // this size; each grab shows once.
  bool grabbed = false;
  int width = 0;   // image pixels; painted scaled to the window's inner size
  int height = 0;
  // Dimmed as the overlay page dims an image with nothing selected, and a drag
  // of the held input shows undimmed inside an outline; off: shown as it is.
  bool dimmed = true;
  // UI thread, at most once: after the first paint of the image while the
  // window is shown.
  std::function<void()> on_drawn;
  // The window keeps the page's pointer and key input from now on, in order,
  // and hands it over when the page takes it (Window::release_input) or is
  // uncovered: input given before the page can act on it is late, never lost.
  bool hold_input = false;
};

// RGBA to the display's B, G, R, X words, `count` pixels; X is left opaque.
void rgba_to_bgrx(const std::uint8_t* rgba, std::uint8_t* bgrx, std::size_t count);

}  // namespace brenvik::shell
