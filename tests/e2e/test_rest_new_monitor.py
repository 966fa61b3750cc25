"""A monitor plugged in while the program's pages rest gets its overlay like the
others: the next capture freezes it too, and a drag on it saves exactly its
pixels. On X11 (xrandr --setmonitor) and under sway (create_output)."""
from __future__ import annotations

import os
import re
import shutil

import numpy as np
import pytest
from PIL import Image

from app_util import App, start_app, wait_pages_rest
from harness import Desktop, have, wait_until
from overlay_util import ScreenSampler
from pages_util import coord_pattern, paint_screen, png_rgba

BASE = {"welcomeShown": True, "checkUpdates": False, "autostart": False, "copyOnSave": False,
        "afterCapture": "save"}
REST = {"BRENVIK_TEST_PAGE_REST_MS": "1000"}


def saved(shots):
    return wait_until(lambda: sorted(shots.glob("*.png")) if shots.exists() else None, 30, interval=0.1,
                      what="the saved crop")


def said(app: App, mark: int) -> str:
    return "\n--- the program said ---\n" + "\n".join(app.proc.lines[mark:])


@pytest.mark.skipif(not have("xdotool"), reason="needs xdotool")
def test_a_monitor_added_at_rest_on_x11_is_captured(tmp_path):
    left, right = ("LEFT", 0, 0, 1280, 800, True), ("RIGHT", 1280, 0, 1024, 768, False)
    d = Desktop(tmp_path, 2304, 800, monitors=[left], wm=True)
    sampler = None
    try:
        screen = coord_pattern(2304, 800)
        paint_screen(d, screen)
        shots = tmp_path / "shots"
        app = start_app(d, settings={**BASE, "saveDir": str(shots)}, env=REST)
        wait_until(lambda: "hotkey registered" in app.proc.output(), 60, what="the hotkeys")
        wait_pages_rest(app, started=True)

        mark = app.proc.mark()
        name, x, y, w, h, _ = right
        d.run(["xrandr", "--setmonitor", name, f"{w}/{w // 4}x{h}/{h // 4}+{x}+{y}", "none"])
        sampler = ScreenSampler(d.display)
        probe = (600, 700)  # on the first monitor
        frozen = tuple((int(c) * 140 + 127) // 255 for c in screen[probe[1], probe[0]])
        (x0, y0), (x1, y1) = crop = ((1400, 120), (1601, 271))
        d.run(["xdotool", "mousemove", *crop[0]])
        d.run(["xdotool", "key", "ctrl+shift+a"])
        wait_until(lambda: sampler.rgb(*probe) == frozen, 30, interval=0.002, what="the frozen image")
        # The user sees the screen frozen and drags on the new monitor at a person's pace.
        d.run(["xdotool", "sleep", "0.3", "mousedown", 1, "mousemove", (x0 + x1) // 2, (y0 + y1) // 2,
               "mousemove", x1, y1, "mouseup", 1])
        try:
            [png] = saved(shots)
        except TimeoutError as e:
            raise AssertionError(f"{e}{said(app, mark)}") from None
        got = png_rgba(png)
        assert got.shape[:2] == (y1 - y0, x1 - x0), got.shape
        assert (got[..., :3] == screen[y0:y1, x0:x1]).all(), "the crop is not the new monitor's pixels"
        assert "has no cover" not in app.proc.output(), said(app, mark)
    finally:
        if sampler:
            sampler.close()
        d.close()


@pytest.mark.skipif(not all(shutil.which(t) for t in ("sway", "grim")), reason="sway and grim are needed")
def test_an_output_added_at_rest_under_sway_is_captured(tmp_path):
    from capture_util import Sway, capture, load_rgba, pattern
    from test_overlay_wayland import DIM, SwayDesktop, grim, pointer

    bg = tmp_path / "bg.png"
    Image.fromarray(pattern(1280, 720, seed=3)).save(bg)
    sway = Sway(bg)
    d = None
    try:
        sway.swaymsg("output", "HEADLESS-1", "mode", "1280x720", "pos", "0", "0", "scale", "1")
        d = SwayDesktop(sway, tmp_path)
        d.hold_pointer()
        shots = tmp_path / "shots"
        shots.mkdir()
        app = start_app(d, settings={**BASE, "saveDir": str(shots), "cliTriggers": True}, env=REST)
        wait_until(lambda: re.search(r"created overlay-\d+ ", app.proc.output()), 60, what="the first overlay")
        wait_pages_rest(app, started=True)

        mark = app.proc.mark()
        sway.swaymsg("create_output")
        own = sway.tmp / "bg-HEADLESS-2.png"
        Image.fromarray(pattern(1280, 720, seed=21)).save(own)
        os.chmod(own, 0o644)
        sway.swaymsg("output", "HEADLESS-2", "mode", "1280x720", "pos", "1280", "0", "scale", "1",
                     "bg", str(own), "stretch")
        # The new output's own picture, steady, and its pixels as screencopy gives them.
        ref = {}

        def steady():
            a = grim(d, "HEADLESS-2", tmp_path / "ref-a.png")
            b = grim(d, "HEADLESS-2", tmp_path / "ref-b.png")
            ref["live"] = a
            return a.std() > 20 and bool((a == b).all())
        wait_until(steady, 30, interval=0.3, what="a steady picture on the new output")
        raw = {m["name"]: load_rgba(m["path"]) for m in capture(d, tmp_path / "raw")}["HEADLESS-2"]

        assert app.second("--capture").returncode == 0
        try:
            wait_until(lambda: float(np.abs(grim(d, "HEADLESS-2", tmp_path / "shown.png")
                                             - np.round(ref["live"] * DIM)).mean()) < 6, 30, interval=0.3,
                       what="the frozen image on the new output")
        except TimeoutError as e:
            raise AssertionError(f"{e}{said(app, mark)}") from None
        outputs = sway.outputs()
        x0, y0, x1, y1 = 1280 + 100, 60, 1280 + 300, 200
        pointer(d, outputs, "move", x0, y0, "pause", 100, "down", "move", (x0 + x1) // 2, (y0 + y1) // 2,
                "move", x1, y1, "pause", 100, "up")
        try:
            [png] = saved(shots)
        except TimeoutError as e:
            raise AssertionError(f"{e}{said(app, mark)}") from None
        got = png_rgba(png)
        want = raw[60:200, 100:300]
        assert got.shape == want.shape, (got.shape, want.shape)
        assert (got == want).all(), "the crop is not the new output's pixels"
    finally:
        if d:
            d.close()
        sway.close()
