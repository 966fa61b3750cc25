"""What the real overlay shows in its first moments on screen: the new frozen image,
dimmed, from the first frame on, and never anything of the capture before it, even
where that one's in-place annotator showed it undimmed."""
from __future__ import annotations

import re
import time

import numpy as np
import pytest

from app_util import start_app
from capture_util import paint_root, pattern
from harness import Desktop, wait_until
from overlay_util import ScreenSampler, SolidWindow
from pages_util import drag, wait_overlay_page, wait_page

W, H = 1920, 1080
RED, BLUE, GREEN = (220, 30, 30), (30, 40, 220), (30, 200, 60)
INSIDE, OUTSIDE = (500, 450), (1500, 900)  # in and out of the first session's selection


def dimmed(c):
    return tuple((v * 140 + 127) // 255 for v in c)


def _start_with_overlay(d):
    """The app, afterCapture "editor", once its pre-created overlay has its page."""
    app = start_app(d, settings={"welcomeShown": True, "checkUpdates": False, "autostart": False,
                                 "afterCapture": "editor"})
    mid = int(wait_until(lambda: re.findall(r"created overlay-(\d+) ", app.proc.output()), 30,
                         what="the pre-created overlay")[0])
    wait_overlay_page(app, mid)
    return app, mid


# 5K: the page's whole-window paint at takeover goes in bands there.
@pytest.mark.parametrize("size", [(W, H), (5120, 2880)], ids=["1080p", "5K"])
def test_each_capture_shows_only_its_own_image_from_the_first_frame(tmp_path, size):
    W, H = size
    d = Desktop(tmp_path, W, H, wm=True)
    screen = None
    try:
        app, mid = _start_with_overlay(d)
        label = f"overlay-{mid}"
        screen = ScreenSampler(d.display)
        at = lambda p: screen.rgb(*p)

        # The first capture ends with its annotator open over a selection.
        paint_root(d, np.full((H, W, 3), RED, np.uint8))
        mark = app.proc.mark()
        app.control.invoke("main", "start_capture")
        app.proc.wait_line(r"overlay \d+ visible after", 60, start=mark)
        drag(d, (200, 200), (900, 700))
        wait_page(app, label, "return !!document.querySelector('.inplace .floating-toolbar');",
                  what="the in-place annotator")
        # The page paints it just after its toolbar is in the DOM.
        wait_until(lambda: at(INSIDE) == RED and at(OUTSIDE) == dimmed(RED), 30, what="the selection on screen")
        d.run(["xdotool", "mousemove", 1800, 60])

        for colour in (BLUE, GREEN):
            app.control.invoke("main", "cancel_capture")
            paint_root(d, np.full((H, W, 3), colour, np.uint8))
            wait_until(lambda: at(INSIDE) == colour and at(OUTSIDE) == colour, 30, what="the new desktop")
            mark = app.proc.mark()
            app.control.invoke("main", "start_capture")
            seen = screen.follow([INSIDE, OUTSIDE], 1.5)
            app.proc.wait_line(r"overlay \d+ visible after", 60, start=mark)
            # At each point only the desktop (the overlay not there yet), then the new
            # image dimmed, for good: no black, no earlier capture, no gap.
            for k, point in enumerate((INSIDE, OUTSIDE)):
                trace = [c[k] for _, c in seen]
                assert dimmed(colour) in trace, f"the overlay never came on screen at {point}"
                first = trace.index(dimmed(colour))
                assert set(trace[:first]) <= {colour} and set(trace[first:]) == {dimmed(colour)}, \
                    (point, sorted(set(trace)))
    finally:
        if screen:
            screen.close()
        d.close()


# ---------------------------------------------------------------- the drag before the page

# The test seam holds the page behind the window's native cover this long once it is
# ready: what shows until then is the cover's own drawing.
HOLD_MS = 8000
DW, DH = 1280, 800
A, B = (200, 150), (601, 451)  # a drag: the rectangle x 200..600, y 150..450
INNER = (400, 300)
FAR = (1000, 700)
TOP_IN, TOP_OUT = (500, 150), (500, 149)  # the top edge's first row inside, and the row above
LEFT_IN, LEFT_OUT = (200, 220), (199, 220)
UNCOVERED = r"overlay \d+ uncovered after"


def whiteish(c):
    # The outline: white at 0.95 over the image.
    return all(v >= 235 for v in c)


class _CoverRig:
    def __init__(self, tmp_path, after, window=None):
        from pages_util import coord_pattern, paint_screen
        self.d = Desktop(tmp_path, DW, DH, wm=True)
        self.screen = coord_pattern(DW, DH)
        paint_screen(self.d, self.screen)
        # Another client's (x, y, w, h, colour), mapped before the overlays and so below them.
        self.window = SolidWindow(self.d.display, *window) if window else None
        self.shots = tmp_path / "shots"
        self.app = start_app(self.d, env={"BRENVIK_TEST_COVER_LIFT_DELAY_MS": str(HOLD_MS)},
                             settings={"welcomeShown": True, "checkUpdates": False, "autostart": False,
                                       "copyOnSave": False, "afterCapture": after, "saveDir": str(self.shots)})
        mid = int(wait_until(lambda: re.findall(r"created overlay-(\d+) ", self.app.proc.output()), 60,
                             what="the pre-created overlay")[0])
        wait_overlay_page(self.app, mid, 60)
        self.label = f"overlay-{mid}"
        self.sampler = ScreenSampler(self.d.display)

    def px(self, p):
        return tuple(int(v) for v in self.screen[p[1], p[0]])

    def at(self, p):
        return self.sampler.rgb(*p)

    def start_and_press(self):
        """The region hotkey; once the frozen image shows, a press and two moves in one go."""
        self.d.run(["xdotool", "mousemove", *A])
        mark = self.app.proc.mark()
        self.d.run(["xdotool", "key", "ctrl+shift+a"])
        wait_until(lambda: self.at(FAR) == dimmed(self.px(FAR)), 30, interval=0.002, what="the frozen image")
        self.d.run(["xdotool", "mousedown", 1, "mousemove", 400, 300, "mousemove", *B])
        return mark

    def covered(self, mark):
        return not any(re.search(UNCOVERED, ln) for ln in self.app.proc.lines[mark:])

    def close(self):
        self.sampler.close()
        if self.window:
            self.window.close()
        self.d.close()


def test_the_cover_draws_a_held_drag_and_the_saved_crop_is_exactly_it(tmp_path):
    rig = _CoverRig(tmp_path, "save")
    try:
        mark = rig.start_and_press()
        # Drawn by the window itself while its page is still held behind it: the
        # image undimmed inside, the outline on its first row, dimmed outside.
        wait_until(lambda: rig.at(INNER) == rig.px(INNER) and whiteish(rig.at(TOP_IN)), 20, interval=0.002,
                   what="the dragged selection on screen")
        assert rig.covered(mark), "the page took over before the cover's drawing was seen"
        assert rig.at(TOP_OUT) == dimmed(rig.px(TOP_OUT)) and rig.at(FAR) == dimmed(rig.px(FAR))
        assert whiteish(rig.at(LEFT_IN)) and rig.at(LEFT_OUT) == dimmed(rig.px(LEFT_OUT))
        rig.d.run(["xdotool", "mouseup", 1])
        shot = wait_until(lambda: sorted(rig.shots.glob("*.png")) if rig.shots.exists() else None, 30,
                          interval=0.1, what="the saved PNG")[0]
        from pages_util import png_rgba
        got = png_rgba(shot)
        (x0, y0), (x1, y1) = A, B
        assert got.shape[:2] == (y1 - y0, x1 - x0)
        assert (got[..., :3] == rig.screen[y0:y1, x0:x1]).all(), "other pixels than the dragged rectangle's"
    finally:
        rig.close()


def test_the_frozen_image_and_the_crop_hold_the_windows_on_screen(tmp_path):
    # Another client's window over the desktop, across a corner of the drag: the
    # grab is of what the screen shows, not of the desktop's own background.
    wx, wy, ww, wh = 500, 350, 200, 150
    rig = _CoverRig(tmp_path, "save", (wx, wy, ww, wh, GREEN))
    try:
        wait_until(lambda: rig.at((wx + 10, wy + 10)) == GREEN, 20, what="the other window on screen")
        want = rig.screen.copy()
        want[wy:wy + wh, wx:wx + ww] = GREEN
        outside = (wx + ww - 10, wy + wh - 10)  # in the window, out of the drag
        mark = rig.start_and_press()
        wait_until(lambda: rig.at(INNER) == rig.px(INNER), 20, interval=0.002, what="the dragged selection")
        assert rig.covered(mark), "the page took over before the cover was seen"
        assert rig.at(outside) == dimmed(GREEN) and rig.at((wx + 10, wy + 10)) == GREEN
        rig.d.run(["xdotool", "mouseup", 1])
        shot = wait_until(lambda: sorted(rig.shots.glob("*.png")) if rig.shots.exists() else None, 30,
                          interval=0.1, what="the saved PNG")[0]
        from pages_util import png_rgba
        got = png_rgba(shot)
        (x0, y0), (x1, y1) = A, B
        assert (got[..., :3] == want[y0:y1, x0:x1]).all(), "the crop is not what the screen showed"
    finally:
        rig.close()


def test_the_page_takes_over_the_covers_selection_without_a_jump(tmp_path):
    rig = _CoverRig(tmp_path, "editor")
    try:
        mark = rig.start_and_press()
        rig.d.run(["xdotool", "mouseup", 1])
        # Released: the selection is fixed, outlined just outside as the page
        # annotates it.
        want = {INNER: rig.px(INNER), TOP_IN: rig.px(TOP_IN), FAR: dimmed(rig.px(FAR)),
                LEFT_IN: rig.px(LEFT_IN)}
        wait_until(lambda: all(rig.at(p) == c for p, c in want.items()) and whiteish(rig.at(TOP_OUT))
                   and whiteish(rig.at(LEFT_OUT)), 20, interval=0.002, what="the fixed selection on screen")
        assert rig.covered(mark), "the page took over before the cover's drawing was seen"
        # Through the hand-over and the page's own frames after it, every point
        # keeps what it showed.
        seen, after = [], None
        deadline = time.monotonic() + 60
        while after is None or time.monotonic() < after + 1.5:
            assert time.monotonic() < deadline, "the page never took over"
            seen.append({p: rig.at(p) for p in (*want, TOP_OUT, LEFT_OUT)})
            if after is None and not rig.covered(mark):
                after = time.monotonic()
        wait_page(rig.app, rig.label, "return !!document.querySelector('.inplace .floating-toolbar');", what="the in-place annotator")
        for p, c in want.items():
            assert {s[p] for s in seen} == {c}, (p, sorted({s[p] for s in seen}))
        for p in (TOP_OUT, LEFT_OUT):
            assert all(whiteish(s[p]) for s in seen), (p, sorted({s[p] for s in seen}))
    finally:
        rig.close()


# ---------------------------------------------------------------- the page's copy of the frame

def _row_sums(rgba: np.ndarray) -> list[int]:
    """Per row, the sum of each byte times its place in the row plus one, mod 2^31:
    a lost, repeated or shifted row or band changes it."""
    flat = rgba.reshape(rgba.shape[0], -1).astype(np.int64)
    weights = np.arange(1, flat.shape[1] + 1, dtype=np.int64)
    return [int(v) for v in ((flat * weights) % (1 << 31)).sum(axis=1) % (1 << 31)]


ROW_SUMS_JS = """
    const c = document.querySelector('canvas.overlay-canvas');
    if (!c || c.width !== %d || c.height !== %d) return null;
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    const row = c.width * 4, out = [];
    for (let y = 0; y < c.height; y++) {
      let s = 0;
      for (let i = 0; i < row; i++) s = (s + (d[y * row + i] * (i + 1)) %% 2147483648) %% 2147483648;
      out.push(s);
    }
    return out;
"""


def test_the_page_takes_the_frame_in_bands_row_for_row(tmp_path):
    # 1280 x 1000: bands of 409 rows (about 2 MiB), the last one shorter.
    w, h = 1280, 1000
    d = Desktop(tmp_path, w, h, wm=True)
    try:
        app, mid = _start_with_overlay(d)
        # Twice: the second frame comes through the band buffer the first left.
        for seed in (3, 4):
            screen = pattern(w, h, seed=seed)
            paint_root(d, screen)
            mark = app.proc.mark()
            app.control.invoke("main", "start_capture")
            app.proc.wait_line(rf"overlay {mid} took its frame in bands", 60, start=mark)
            want = _row_sums(np.dstack([screen, np.full((h, w), 255, np.uint8)]))
            got = wait_page(app, f"overlay-{mid}", ROW_SUMS_JS % (w, h), timeout=60, what="the page's frame")
            bad = [y for y in range(h) if got[y] != want[y]]
            assert not bad, f"rows {bad[:5]}... of {len(bad)} differ from the screen"
            app.control.invoke("main", "cancel_capture")
    finally:
        d.close()
