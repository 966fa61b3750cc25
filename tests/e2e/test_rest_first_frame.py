"""Under a compositor, a capture shows nothing but the desktop, its frozen image
and the page over it, after the pages rested as in the first sessions after
start: the screen is sampled from the trigger to the end of the session for a
frame of any other colour (a window's own background, white, shown before its
first paint)."""
from __future__ import annotations

import threading
import time

import numpy as np
import pytest
from PIL import Image

from app_util import start_app, wait_pages_rest
from harness import Desktop, have, wait_until
from overlay_util import ScreenSampler, compositor_running
from pages_util import wait_first_overlay_page, wait_page

pytestmark = pytest.mark.skipif(not all(have(t) for t in ("xdotool", "xcompmgr", "feh")),
                                reason="needs xdotool, xcompmgr and feh")

W, H = 1280, 800
DESKTOP = (200, 120, 40)
FROZEN = tuple((c * 140 + 127) // 255 for c in DESKTOP)  # dimmed, natively or by the page
REGION = ((300, 200), (700, 450))
# Off the selection, the hint at the top centre and the annotator's toolbar (below
# the selection; along the bottom for the full screen).
POINTS = [(40, 40), (1240, 40), (40, 700), (1240, 680), (900, 600)]


def near(rgb, want, tol=3) -> bool:
    return all(abs(a - b) <= tol for a, b in zip(rgb, want))


class Film:
    """The colours at POINTS, read over and over on a thread of its own until stopped."""

    def __init__(self, display: str):
        self.sampler = ScreenSampler(display)
        self.frames: list[tuple[float, list]] = []
        self._stop = threading.Event()
        self.t0 = time.monotonic()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            self.frames.append((time.monotonic() - self.t0, [self.sampler.rgb(*p) for p in POINTS]))

    def shows(self, colour) -> bool:
        return bool(self.frames) and all(near(c, colour) for c in self.frames[-1][1])

    def stop(self):
        self._stop.set()
        self._thread.join(10)
        self.sampler.close()


@pytest.mark.parametrize("kind", ["region", "full"])
@pytest.mark.parametrize("after", ["rest", "start"])
def test_a_capture_shows_no_other_colour(tmp_path, after, kind):
    d = Desktop(tmp_path, W, H, wm=True)
    film = None
    try:
        d.spawn(["xcompmgr"], name="xcompmgr")
        wait_until(lambda: compositor_running(d.display), 30, what="the compositor")
        # The compositor paints the desktop's background from the pixmap feh names on the root.
        bg = tmp_path / "bg.png"
        Image.fromarray(np.full((H, W, 3), DESKTOP, np.uint8)).save(bg)
        d.run(["feh", "--no-fehbg", "--bg-fill", bg])
        app = start_app(d, settings={"welcomeShown": True, "checkUpdates": False, "autostart": False,
                                     "copyOnSave": False, "afterCapture": "editor", "cliTriggers": True,
                                     "saveDir": str(tmp_path / "shots")},
                        env={"BRENVIK_TEST_PAGE_REST_MS": "1000"} if after == "rest" else None)
        wait_until(lambda: "hotkey registered" in app.proc.output(), 60, what="the hotkeys")
        if after == "start":
            wait_first_overlay_page(app)
        # From rest, each session after its own rest; from start, a cold session and a warm one.
        for round_ in range(2):
            if after == "rest":
                wait_pages_rest(app, started=round_ == 0)
            mark = app.proc.mark()
            film = Film(d.display)
            wait_until(lambda: film.shows(DESKTOP), 30, what="the desktop filmed")
            if kind == "region":
                d.run(["xdotool", "mousemove", *REGION[0]])
                d.run(["xdotool", "key", "ctrl+shift+a"])
                wait_until(lambda: film.shows(FROZEN), 30, interval=0.005, what="the frozen image")
                (x0, y0), (x1, y1) = REGION
                d.run(["xdotool", "mousedown", 1, "mousemove", (x0 + x1) // 2, (y0 + y1) // 2,
                       "mousemove", x1, y1, "mouseup", 1])
            else:
                # The whole screen is selected at once, so nothing of it is dimmed.
                assert app.second("--capture-full").returncode == 0
            label = "overlay-" + app.proc.wait_line(r"annotating on overlay (\d+)", 60, start=mark)[1]
            wait_page(app, label, "return !!document.querySelector('.inplace .floating-toolbar');", 60,
                      what="the in-place annotator")
            d.run(["xdotool", "key", "Escape"])
            wait_until(lambda: film.shows(DESKTOP), 30, interval=0.005, what="the desktop back")
            wait_until(lambda: app.control.call("main", "overlay_info", {"monitorId": int(label[8:])}).get("error")
                       == "no capture session", 30, interval=0.05, what="the session ended")
            film.stop()
            other = [(t, cs) for t, cs in film.frames
                     if not all(near(c, DESKTOP) or near(c, FROZEN) for c in cs)]
            assert not other, (f"session {round_ + 1} after {after}: {len(other)} of {len(film.frames)} samples "
                               f"show another colour, the first {other[0][0]:.3f} s into the film: {other[0][1]}")
            film = None
    finally:
        if film:
            film.stop()
        d.close()
