"""What the user does the moment a selection is made reaches the in-place
annotator, whether the program's pages were kept loaded or had to come back from
rest: a tool key with a drag draws its shape into the saved picture (the drag
never moves the selection), Ctrl+E opens the editor with the picture, Ctrl+S
saves the crop, Escape ends the session with nothing saved. Each comes 0, 100 or
300 ms after the drag's release, in several rounds, and each way out gives the
session's frames back and lets the pages rest again."""
from __future__ import annotations

import re

import numpy as np
import pytest

from annotate_util import editor_window, focus, overlay_on_screen
from app_util import engine_helpers, send_close_request, start_app, visible_windows, wait_pages_rest
from harness import Desktop, have, quiet_window, scaled, wait_until
from overlay_util import ScreenSampler
from pages_util import coord_pattern, paint_screen, png_rgba, wait_overlay_page, wait_page
from test_annotate_inplace import RECT, REGION, _assert_annotated

pytestmark = pytest.mark.skipif(not have("xdotool"), reason="needs xdotool")

W, H = 1280, 800
# From rest the pages are dropped a second after the last window hid; kept, they
# stay for the program's own ten seconds, longer than a round takes.
REST_MS = 1000
# The selection's pace per round: a quick drag the moment the image shows, and a
# person's.
PACES = ["quick", "human", "quick", "human"]
PROBE = (1000, 700)  # away from the selection and the annotator's toolbar
EDITOR = r"^Brenvik .+ 400 .+ 300$"  # the editor's title for the selection's size
BASE = {"welcomeShown": True, "checkUpdates": False, "autostart": False, "copyOnSave": False,
        "afterCapture": "editor"}
# The rounds of a row from rest, each with its rest before it.
ROW_LIMIT = pytest.mark.timeout(scaled(600))


def dimmed(rgb) -> tuple:
    # The frozen image at rest, as the window paints it before any page.
    return tuple((int(c) * 140 + 127) // 255 for c in rgb)


def drag_steps(a, b) -> list:
    """Press, two moves, release: a quick drag, as one xdotool chain."""
    (x0, y0), (x1, y1) = a, b
    return ["mousemove", x0, y0, "mousedown", 1, "mousemove", (x0 + x1) // 2, (y0 + y1) // 2,
            "mousemove", x1, y1, "mouseup", 1]


def human_drag_steps(a, b) -> list:
    """A selection at a person's pace: 0.3 s after the frozen image shows, then
    0.4 s from the press to the release."""
    (x0, y0), (x1, y1) = a, b
    steps = ["sleep", "0.3", "mousemove", x0, y0, "mousedown", 1]
    for i in range(1, 5):
        steps += ["sleep", "0.1", "mousemove", x0 + (x1 - x0) * i // 4, y0 + (y1 - y0) * i // 4]
    return steps + ["mouseup", 1]


# What each row does after the selection's release, as xdotool steps.
ACTIONS = {
    # The rectangle tool, then its drag inside the selection a moment later, then a save.
    "tool": ["key", "r", "sleep", "0.05", *drag_steps(*RECT), "key", "--clearmodifiers", "ctrl+s"],
    "ctrl+e": ["key", "--clearmodifiers", "ctrl+e"],
    "ctrl+s": ["key", "--clearmodifiers", "ctrl+s"],
    "escape": ["key", "Escape"],
}


class Rig:
    def __init__(self, tmp_path, mode: str, env=None):
        self.mode = mode
        self.d = Desktop(tmp_path, W, H, wm=True)
        self.screen = coord_pattern(W, H)
        paint_screen(self.d, self.screen)
        self.shots = tmp_path / "shots"
        env = dict(env or {})
        if mode == "rest":
            env["BRENVIK_TEST_PAGE_REST_MS"] = str(REST_MS)
        self.app = start_app(self.d, settings={**BASE, "saveDir": str(self.shots)}, env=env)
        wait_until(lambda: "hotkey registered" in self.app.proc.output(), 60, what="the hotkeys")
        found = wait_until(lambda: re.search(r"created overlay-(\d+) ", self.app.proc.output()), 60,
                           what="the pre-created overlay")
        self.overlay = int(found.group(1))
        self.fresh = True
        self.sampler = ScreenSampler(self.d.display)
        self.frozen = dimmed(self.screen[PROBE[1], PROBE[0]])
        self.desktop = tuple(int(c) for c in self.screen[PROBE[1], PROBE[0]])

    def xdo(self, *steps):
        self.d.run(["xdotool", *map(str, steps)])

    def pngs(self):
        return sorted(self.shots.glob("*.png"), key=lambda p: p.stat().st_mtime_ns) if self.shots.exists() else []

    def wait_saved(self, count):
        return wait_until(lambda: (lambda f: f if len(f) >= count else None)(self.pngs()), 30, interval=0.05,
                          what=f"{count} saved PNG files")[count - 1]

    def ready(self):
        """The state the row starts a round from."""
        if self.mode == "rest":
            wait_pages_rest(self.app, started=self.fresh)
        else:
            wait_overlay_page(self.app, self.overlay, 60)
            assert engine_helpers(self.app, "WebKitWebProcess"), "the pages are not loaded"

    def trigger(self) -> int:
        """The region hotkey with the pointer at the selection's corner; answers
        once the frozen image is on screen (read off the screen itself)."""
        self.xdo("mousemove", *REGION[0])
        mark = self.app.proc.mark()
        self.xdo("key", "ctrl+shift+a")
        wait_until(lambda: self.sampler.rgb(*PROBE) == self.frozen, 30, interval=0.001,
                   what="the frozen image on screen")
        self.fresh = False
        return mark

    def session_over(self) -> bool:
        a = self.app.control.call("main", "overlay_info", {"monitorId": self.overlay})
        return not a["ok"] and a["error"] == "no capture session"

    def wait_desktop_back(self, probe=True):
        """The session over and its overlay gone; with `probe`, the desktop seen
        again where the frozen image was (the editor may cover it)."""
        wait_until(lambda: self.session_over(), 30, interval=0.05, what="the session ended")
        wait_until(lambda: not overlay_on_screen(self.d), 30, interval=0.05, what="the overlay gone")
        if probe:
            wait_until(lambda: self.sampler.rgb(*PROBE) == self.desktop, 30, interval=0.05,
                       what="the desktop back on screen")

    def close(self):
        self.sampler.close()
        self.d.close()


@pytest.fixture
def rig(tmp_path, request):
    r = Rig(tmp_path, request.param)
    try:
        yield r
    finally:
        r.close()


def crop(screen: np.ndarray) -> np.ndarray:
    (x0, y0), (x1, y1) = REGION
    return screen[y0:y1, x0:x1]


def origin(img: np.ndarray) -> tuple[int, int]:
    """The screen point the picture's top-left pixel came from (the coordinate
    pattern tells it)."""
    r, g, b = (int(v) for v in img[0, 0, :3])
    return r | (b & 15) << 8, g | (b >> 4) << 8


def check_round(rig: Rig, action: str, saved: int, what: str) -> int:
    """What the user sees after the row's action; answers the PNG files saved so far."""
    if action == "tool":
        saved += 1
        got = png_rgba(rig.wait_saved(saved))
        # The selection stayed where it was taken and holds the rectangle.
        assert origin(got) == REGION[0], f"{what}: the selection was moved to {origin(got)}"
        _assert_annotated(got, rig.screen, what)
        rig.wait_desktop_back()
    elif action == "ctrl+s":
        saved += 1
        got = png_rgba(rig.wait_saved(saved))
        assert got.shape[:2] == crop(rig.screen).shape[:2], f"{what}: saved {got.shape[:2]}"
        assert origin(got) == REGION[0], f"{what}: the selection was moved to {origin(got)}"
        assert (got[..., :3] == crop(rig.screen)).all(), f"{what}: other pixels than the selection's"
        rig.wait_desktop_back()
    elif action == "escape":
        rig.wait_desktop_back()
        assert visible_windows(rig.d, EDITOR) == [], f"{what}: an editor opened"
        quiet_window(1.0)
        assert len(rig.pngs()) == saved, f"{what}: Escape saved {rig.pngs()[saved:]}"
    else:  # ctrl+e: the editor shows the picture, and saves exactly it
        wid = editor_window(rig.d, 400, 300)
        wait_page(rig.app, "editor", "return document.querySelector('.statusbar span')?.textContent === '400 × 300';",
                  60, what=f"{what}: the editor's picture")
        rig.wait_desktop_back(probe=False)
        focus(rig.d, wid)
        rig.xdo("key", "--clearmodifiers", "ctrl+s")
        saved += 1
        got = png_rgba(rig.wait_saved(saved))
        assert got.shape[:2] == crop(rig.screen).shape[:2], f"{what}: the editor saved {got.shape[:2]}"
        assert (got[..., :3] == crop(rig.screen)).all(), f"{what}: the editor's picture is not the selection"
        send_close_request(rig.d, wid)
        wait_until(lambda: visible_windows(rig.d, EDITOR) == [], 30,
                   what=f"{what}: the editor closed")
    return saved


def rests_again(rig: Rig, mark: int, what: str):
    """The session's frames given back and, once no window shows, the pages dropped."""
    try:
        rig.app.proc.wait_line(r"capture memory released", 60, start=mark)
    except TimeoutError:
        raise AssertionError(f"{what}: the session's frames were never released") from None
    try:
        wait_pages_rest(rig.app)
    except TimeoutError:
        raise AssertionError(f"{what}: the pages never rested again") from None


@ROW_LIMIT
@pytest.mark.parametrize("delay_ms", [0, 100, 300])
@pytest.mark.parametrize("action", list(ACTIONS))
@pytest.mark.parametrize("rig", ["rest", "kept"], indirect=True)
def test_input_right_after_the_selection_acts_as_with_a_loaded_page(rig, action, delay_ms):
    saved = 0
    first = None
    for n, pace in enumerate(PACES):
        what = f"{rig.mode} round {n + 1} ({pace} drag), {action} {delay_ms} ms after the release"
        rig.ready()
        mark = rig.trigger()
        first = mark if first is None else first
        pause = ["sleep", f"{delay_ms / 1000:.3f}"] if delay_ms else []
        select = drag_steps(*REGION) if pace == "quick" else human_drag_steps(*REGION)
        rig.xdo(*select, *pause, *ACTIONS[action])
        try:
            saved = check_round(rig, action, saved, what)
        except (AssertionError, TimeoutError) as e:
            # What the program said since the trigger tells a lost key from a slow page.
            said = str(e) if str(e).startswith(what) else f"{what}: {e}"
            raise AssertionError(f"{said}\n--- the program said ---\n" + "\n".join(rig.app.proc.lines[mark:])) from None
        # From rest each round ends as the user leaves it and rests before the
        # next; kept, the rounds follow each other and the last one rests.
        if rig.mode == "rest" or n == len(PACES) - 1:
            rests_again(rig, mark, what)
    out = "\n".join(rig.app.proc.lines[first:])
    assert not re.search(r"Gdk-CRITICAL|Gtk-CRITICAL", out), out[-3000:]
    assert rig.app.proc.p.poll() is None
