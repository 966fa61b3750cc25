"""Input given the moment the frozen image is on screen, before the page behind it
can act: a drag right away saves exactly that rectangle, and a tool key with a
drag right after the selection draws instead of moving the selection. Each start
is fresh (its first session is cold) and takes a second, warm session."""
from __future__ import annotations

import os
import re
import signal
import time

import pytest

from app_util import engine_helpers, start_app
from harness import Desktop, have, scaled, wait_until
from overlay_util import ScreenSampler
from pages_util import coord_pattern, paint_screen, png_rgba, wait_overlay_page
from test_annotate_inplace import RECT, REGION, _assert_annotated

W, H = 1280, 800
STARTS = 10
BASE = {"welcomeShown": True, "checkUpdates": False, "autostart": False, "copyOnSave": False}
PROBE = (1000, 700)  # away from every drag: shows the dimmed frozen image once it is on screen
# Ten fresh starts take about as long on one free core as the suite's per-test
# limit allows for a whole test: a busy machine needs more.
TEN_STARTS = pytest.mark.timeout(scaled(900))

pytestmark = pytest.mark.skipif(not have("xdotool"), reason="needs xdotool")


def _dimmed(rgb) -> tuple:
    # The overlay's dimming at rest, as the native frame paints it.
    return tuple((int(c) * 140 + 127) // 255 for c in rgb)


class _Rig:
    def __init__(self, tmp_path, after, env=None):
        self.env = env
        self.d = Desktop(tmp_path, W, H, wm=True)
        self.screen = coord_pattern(W, H)
        paint_screen(self.d, self.screen)
        self.shots = tmp_path / "shots"
        self.after = after
        self.app = None
        self.sampler = ScreenSampler(self.d.display)
        self.want = _dimmed(self.screen[PROBE[1], PROBE[0]])

    def restart(self, wait_page=True):
        """A fresh start; by default answers once the overlay's page is loaded."""
        if self.app:
            self.app.stop()
        self.app = start_app(self.d, env=self.env,
                             settings={**BASE, "afterCapture": self.after, "saveDir": str(self.shots)})
        if not wait_page:
            return
        found = wait_until(lambda: re.search(r"created overlay-(\d+) ", self.app.proc.output()), 60,
                           what="the pre-created overlay")
        wait_overlay_page(self.app, int(found.group(1)), 60)

    def xdo(self, *args):
        self.d.run(["xdotool", *map(str, args)])

    def trigger_with_pointer_at(self, x, y) -> int:
        """The region hotkey with the pointer already placed; answers once the frozen
        image is on screen (read off the screen itself, polled every millisecond)."""
        self.xdo("mousemove", x, y)
        mark = self.app.proc.mark()
        self.xdo("key", "ctrl+shift+a")
        deadline = time.monotonic() + 30
        while self.sampler.rgb(*PROBE) != self.want:
            assert time.monotonic() < deadline, "the frozen image never showed"
            time.sleep(0.001)
        return mark

    def instant_drag(self, a, b):
        """One xdotool run: press at the pointer, two moves, release."""
        (x0, y0), (x1, y1) = a, b
        self.xdo("mousedown", 1, "mousemove", (x0 + x1) // 2, (y0 + y1) // 2, "mousemove", x1, y1, "mouseup", 1)

    def pngs(self):
        return sorted(self.shots.glob("*.png"), key=lambda p: p.stat().st_mtime_ns) if self.shots.exists() else []

    def wait_saved(self, count):
        return wait_until(lambda: (lambda f: f if len(f) >= count else None)(self.pngs()), 30, interval=0.1,
                          what=f"{count} saved PNG files")[count - 1]

    def wait_reset(self, mark):
        self.app.proc.wait_line(r"capture session ended", 30, start=mark)
        wait_until(lambda: self.sampler.rgb(*PROBE) == tuple(self.screen[PROBE[1], PROBE[0]]), 20,
                   interval=0.05, what="the desktop back on screen")

    def close(self):
        self.sampler.close()
        self.d.close()


@pytest.fixture
def rig(tmp_path, request):
    after, _, late = request.param.partition(":")
    # "…:late-tracker": the thread that moves the keyboard with the pointer starts
    # seconds after the frozen image shows.
    r = _Rig(tmp_path, after, {"BRENVIK_TEST_TRACKER_DELAY_MS": "4000"} if late else None)
    try:
        yield r
    finally:
        r.close()


# Two rectangles per start: the cold first session takes the first, the warm one the second.
DRAGS = [((100, 100), (301, 251)), ((420, 260), (733, 517))]


def _drag_and_check(rig, a, b, saved, what):
    mark = rig.trigger_with_pointer_at(*a)
    rig.instant_drag(a, b)
    got = png_rgba(rig.wait_saved(saved))
    (x0, y0), (x1, y1) = a, b
    assert got.shape[:2] == (y1 - y0, x1 - x0), f"{what}: saved {got.shape[:2]}"
    assert (got[..., :3] == rig.screen[y0:y1, x0:x1]).all(), f"{what}: other pixels than the rectangle's"
    rig.wait_reset(mark)


@TEN_STARTS
@pytest.mark.parametrize("rig", ["save"], indirect=True)
def test_a_drag_made_as_the_image_shows_saves_that_rectangle(rig):
    saved = 0
    for start in range(STARTS):
        rig.restart()
        for session, (a, b) in enumerate(DRAGS):
            saved += 1
            _drag_and_check(rig, a, b, saved, f"start {start}, {'cold' if session == 0 else 'warm'} session")


@pytest.mark.parametrize("rig", ["save"], indirect=True)
def test_a_drag_before_the_page_has_loaded_saves_that_rectangle(rig):
    # The hotkey as soon as the program is up: the window shows the frozen image
    # before its page has even loaded, and keeps the drag for it.
    for start in range(3):
        rig.restart(wait_page=False)
        _drag_and_check(rig, *DRAGS[0], start + 1, f"start {start}")


@TEN_STARTS
@pytest.mark.parametrize("rig", ["editor"], indirect=True)
def test_a_tool_key_and_drag_right_after_the_selection_draw(rig):
    saved = 0
    for start in range(STARTS):
        rig.restart()
        for session in ("cold", "warm"):
            mark = rig.trigger_with_pointer_at(*REGION[0])
            rig.instant_drag(*REGION)
            # The user's pace: the tool key 0.3 s after the selection and the
            # rectangle 0.1 s later, before the annotator shows on a first use.
            time.sleep(0.3)
            rig.xdo("key", "r")
            time.sleep(0.1)
            rig.xdo("mousemove", *RECT[0])
            rig.instant_drag(*RECT)
            rig.xdo("key", "--clearmodifiers", "ctrl+s")
            saved += 1
            # The selection stayed where it was taken and holds the rectangle.
            _assert_annotated(png_rgba(rig.wait_saved(saved)), rig.screen, f"start {start}, {session} session")
            rig.wait_reset(mark)


@pytest.mark.parametrize("rig", ["editor:late-tracker"], indirect=True)
def test_keys_given_while_the_page_cannot_act_reach_it(rig):
    # A busy desktop: the page's process does not run while the user selects and
    # annotates, and the tracker starts late. The window has the keyboard from its
    # first frame and holds the keys with the pointer's input.
    rig.restart()
    [web] = engine_helpers(rig.app, "WebKitWebProcess")
    rig.trigger_with_pointer_at(*REGION[0])
    os.kill(web, signal.SIGSTOP)
    try:
        rig.instant_drag(*REGION)
        rig.xdo("key", "r")
        rig.xdo("mousemove", *RECT[0])
        rig.instant_drag(*RECT)
        rig.xdo("key", "--clearmodifiers", "ctrl+s")
    finally:
        os.kill(web, signal.SIGCONT)
    _assert_annotated(png_rgba(rig.wait_saved(1)), rig.screen, "the page's process paused")
