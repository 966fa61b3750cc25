"""Every ordinary window comes on screen with its page painted. Its rectangle of
the screen is grabbed over and over from the moment it is mapped there, and no
grab but a passing one may be one flat colour: the window's own background,
black where it is transparent, or a page not drawn yet. The settings and the editor after the pages
rested (a new engine, a page loaded afresh), the welcome of a first start, the
recording bar; without a compositor and with one.

BRENVIK_FIRST_FRAME_ROUNDS=10 repeats each case ten times."""
from __future__ import annotations

import io
import json
import os
import sys
from pathlib import Path

import pytest
from PIL import Image

from app_util import App, engine_helpers, start_app
from harness import Desktop, have, wait_until
from pages_util import coord_pattern, page_eval, paint_screen
from record_util import Recorder, start_region_recording, stop_from_bar

HERE = Path(__file__).parent
W, H = 1280, 800
ROUNDS = int(os.environ.get("BRENVIK_FIRST_FRAME_ROUNDS", "1"))
SECONDS = 1.5  # sampled after the map
REST = {"BRENVIK_TEST_PAGE_REST_MS": "1000"}
SETTINGS = {"welcomeShown": True, "checkUpdates": False, "autostart": False}

pytestmark = pytest.mark.skipif(not (have("xdotool") and have("xwininfo")), reason="needs xdotool and xwininfo")


def watch(d: Desktop, title: str):
    s = d.spawn([sys.executable, HERE / "map_sampler.py", title, str(SECONDS)], name="sampler")
    s.wait_line("sampler ready", 30)
    return s


# One grab's worth (a frame of the window manager's or the compositor's own as
# the window is framed) is what the display server does with any window.
FLASH = 0.05


def assert_painted(sampler, what: str, app: App) -> list[dict]:
    sampler.wait_line("sampler done", 120)
    # A window placed on its deadline came late, painted or not.
    assert "before its page painted" not in app.proc.output(), f"{what}: placed only on its deadline"
    frames = [json.loads(ln) for ln in sampler.output().splitlines() if ln.startswith("{")]
    assert len(frames) >= 3, f"{what}: only {len(frames)} grabs"
    # spans of consecutive grabs that are one colour: from the first to the next good grab
    spans, start = [], None
    for f in frames + [{"t": frames[-1]["t"], "std": 99}]:
        if f["std"] < 2 and start is None:
            start = f
        elif f["std"] >= 2 and start is not None:
            spans.append((round(f["t"] - start["t"], 3), start["t"], start["mean"]))
            start = None
    longest = max(spans, default=(0, 0, 0))
    assert longest[0] <= FLASH, (f"{what}: one colour (grey {longest[2]}) for {longest[0]} s from {longest[1]} s "
                                 f"after the map; {len(spans)} such spans in {len(frames)} grabs")
    return frames


def at_rest(app: App):
    wait_until(lambda: not engine_helpers(app, "WebKitWebProcess"), 60, interval=0.2,
               what="the engine's processes ended at rest")


@pytest.fixture(params=[False, True], ids=["plain", "composited"])
def desk(request, tmp_path):
    d = Desktop(tmp_path, W, H, wm=True)
    try:
        if request.param:
            if not have("xcompmgr"):
                pytest.skip("needs xcompmgr")
            # A patterned desktop (one the compositor draws): until it draws a new
            # window, the desktop shows where it goes, not a flat colour of the window's.
            paint_screen(d, coord_pattern(W, H))
            d.spawn(["xcompmgr", "-c"], name="xcompmgr")
        yield d
    finally:
        d.close()


def test_the_welcome_of_a_first_start(desk, tmp_path):
    for n in range(ROUNDS):
        for f in desk.config.glob("**/settings.json"):
            f.unlink()
        sampler = watch(desk, "^Welcome to Brenvik$")
        app = start_app(desk, settings=None)
        try:
            assert_painted(sampler, f"welcome, start {n + 1}", app)
        finally:
            app.proc.kill()


def test_the_settings_after_a_rest(desk):
    app = start_app(desk, settings=SETTINGS, env=REST)
    for n in range(ROUNDS):
        at_rest(app)
        sampler = watch(desk, "^Brenvik Settings$")
        app.control.invoke("main", "show_settings")
        assert_painted(sampler, f"settings after rest {n + 1}", app)
        page_eval(app, "main", "return __BRENVIK__.window.hide().then(() => true);")


def test_the_editor_after_a_rest(desk):
    app = start_app(desk, settings=SETTINGS, env=REST)
    png = io.BytesIO()
    Image.fromarray(coord_pattern(400, 300)).save(png, format="PNG")
    for n in range(ROUNDS):
        at_rest(app)
        sampler = watch(desk, "^Brenvik($| )")
        app.control.invoke("main", "edit_png", raw=png.getvalue())
        assert_painted(sampler, f"editor after rest {n + 1}", app)
        page_eval(app, "editor", "return __BRENVIK__.window.hide().then(() => true);")


def test_the_recording_bar(desk, tmp_path):
    rec = Recorder(desk, tmp_path)
    app = rec.app
    rec.wait_precreated()
    (mid,) = rec.overlay_ids()
    for n in range(ROUNDS):
        sampler = watch(desk, "^Recording$")
        path = start_region_recording(app, f"overlay-{mid}")
        assert_painted(sampler, f"recording bar {n + 1}", app)
        stop_from_bar(app, path)
        wait_until(lambda: not rec.desktop_window("Recording"), 30, what="the bar hidden")
