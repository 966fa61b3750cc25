#pragma once
// A picture that a window paints itself, over its page, until the page has its
// own first frame: a full-screen image reaches the screen without waiting for
// the web process. While it shows, it draws the selection that the page's held
// input drags, as the page will draw it once it takes over.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace brenvik::shell {

// A selection the window drew from its held input: a rectangle in the window's
// logical pixels, and the window's size it was drawn over.
struct CoverSelection {
  double x = 0, y = 0, width = 0, height = 0;
  double window_width = 0, window_height = 0;
};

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
  // UI thread, at most once: a drag of the held input was released at a size
  // the page accepts while the window still held the input (the page had not
  // taken it yet). The window then drops what it held: a capture that needs no
  // annotation is finished from the selection, without its page.
  std::function<void(const CoverSelection&)> on_selected;
};

// RGBA to the display's B, G, R, X words, `count` pixels; X is left opaque.
void rgba_to_bgrx(const std::uint8_t* rgba, std::uint8_t* bgrx, std::size_t count);

// UI thread, once nothing is on screen: gives back the shared memory through
// which the toolkit uploaded the pages' paints to the display server. The next
// large paint maps it afresh.
void release_upload_memory();

}  // namespace brenvik::shell
