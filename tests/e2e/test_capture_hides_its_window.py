""""Capture now" and "Record region" in the settings window: the window is not
frozen into the capture, and it comes back when the capture or the recording ends."""
from __future__ import annotations

import shutil
from pathlib import Path

import numpy as np
import pytest

from app_util import start_app, visible_windows
from capture_util import paint_root
from harness import Desktop, wait_until
from pages_util import page_eval, wait_page

W, H = 1280, 800
DESKTOP = (40, 160, 90)
SETTINGS = "^Brenvik Settings$"
BUTTON = ("return (() => {{ const b = [...document.querySelectorAll('button')]"
          ".find(b => b.textContent.trim() === '{}'); if (b) b.click(); return !!b; }})();")


def capture_start(app):
    seen = []

    def found():
        seen.extend(e for e in app.control.emitted() if e["event"] == "capture:start")
        return seen[0] if seen else None

    return wait_until(found, 30, what="capture:start")


def frozen_image(app, start) -> np.ndarray:
    info = start["payload"]
    a = app.control.call(start["target"], "overlay_pixels", {"monitorId": info["id"]})
    assert a["ok"], a
    raw = Path(a["rawFile"]).read_bytes()
    return np.frombuffer(raw, np.uint8).reshape(info["imageHeight"], info["imageWidth"], 4)[..., :3]


@pytest.mark.skipif(shutil.which("ffmpeg") is None, reason="needs ffmpeg")
def test_the_settings_window_is_hidden_while_it_captures_and_records(tmp_path):
    d = Desktop(tmp_path, W, H, wm=True)
    try:
        paint_root(d, np.full((H, W, 3), DESKTOP, np.uint8))
        app = start_app(d, settings={"welcomeShown": True, "checkUpdates": False, "autostart": False})
        app.control.invoke("main", "show_settings")
        wait_until(lambda: visible_windows(d, SETTINGS), 30, what="the settings window")
        wait_page(app, "main", "return [...document.querySelectorAll('button')]"
                  ".some(b => b.textContent.trim() === 'Capture now');", what="the settings page")
        app.control.emitted()

        assert page_eval(app, "main", BUTTON.format("Capture now"))
        start = capture_start(app)
        assert not visible_windows(d, SETTINGS)
        img = frozen_image(app, start)
        # Nothing of the settings window was grabbed: the whole desktop is its colour.
        assert (img == DESKTOP).all(axis=2).mean() > 0.999
        app.control.invoke(start["target"], "cancel_capture")
        wait_until(lambda: visible_windows(d, SETTINGS), 30, what="the settings window back")

        app.control.emitted()
        assert page_eval(app, "main", BUTTON.format("Record region"))
        start = capture_start(app)
        assert not visible_windows(d, SETTINGS)
        region = {"monitorId": start["payload"]["id"], "x": 100, "y": 100, "width": 320, "height": 200}
        assert app.control.invoke(start["target"], "start_recording", {"region": region, "bar": None}) is None
        wait_until(lambda: any(e["event"] == "recording:started" for e in app.control.emitted()), 30,
                   what="recording:started")
        # The session ended, the recording runs: the window stays away until it ends.
        assert not visible_windows(d, SETTINGS)
        assert app.control.invoke("main", "cancel_recording") is None
        wait_until(lambda: visible_windows(d, SETTINGS), 30, what="the settings window after the recording")
    finally:
        d.close()
