"""Region commands and the full-screen capture against the real binary: crops read
back from the clipboard and from saved files, the session ending only when it should,
failures reported after the overlays are gone, and the editor hand-off."""
from __future__ import annotations

import io
import re
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

from app_util import visible_windows
from capture_util import paint_root, pattern
from harness import quiet_window, wait_until
from output_util import Events, clipboard_png, decode, opaque, png_bytes, rgba_noise
from pages_util import page_eval, window_geometry
from session_util import make_desktop, on_screen, screen_size, start_session_app

MONS = [("LEFT", 0, 0, 800, 600, False), ("RIGHT", 800, 0, 640, 480, True)]
TS = r"\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d"


def by_name(s):
    out = {}
    for i in s.ids:
        info = s.control.invoke(f"overlay-{i}", "overlay_info", {"monitorId": i})
        out[info["name"]] = (i, info["x"], info["y"])
    return out


def open_session(s, session_id):
    mark = s.start()
    s.wait_shown(session_id, mark)


def test_finish_region_clipboard_save_editor(tmp_path):
    d = make_desktop(tmp_path, MONS)
    try:
        W, H = screen_size(MONS)
        screen = pattern(W, H)
        paint_root(d, screen)
        shots = tmp_path / "shots"
        s = start_session_app(d, settings={"afterCapture": "clipboard", "saveDir": str(shots),
                                           "filePrefix": "Cut", "copyOnSave": False})
        c, ev = s.control, Events(s.app)
        open_session(s, 1)
        mons = by_name(s)
        rid, rx, ry = mons["RIGHT"]
        win = f"overlay-{rid}"

        # The page's frozen frame is the monitor's pixels as they are.
        raw = c.invoke(win, "overlay_pixels", {"monitorId": rid})
        assert raw == opaque(screen[0:480, 800:1440]).tobytes()

        # An empty region is refused and the overlays stay.
        region = {"monitorId": rid, "x": 10, "y": 20, "width": 0, "height": 5}
        assert c.error(win, "finish_region", {"region": region}) == "empty region"
        assert len(on_screen(d)) == 2

        ev.clear()
        region = {"monitorId": rid, "x": 10, "y": 20, "width": 300, "height": 200}
        assert c.invoke(win, "finish_region", {"region": region}) is None
        assert ev.wait("capture-done")["payload"] == "clipboard"
        wait_until(lambda: on_screen(d) == [], 30, what="overlays hidden")
        want = opaque(screen[20:220, 810:1110])
        assert (decode(clipboard_png(d)) == want).all()  # the process still serves it
        assert c.error(win, "finish_region", {"region": region}) == "capture session expired"
        assert c.error(win, "overlay_pixels", {"monitorId": rid}) == "capture session expired"

        # save: a start beyond the image is pulled onto the last column.
        c.invoke("main", "update_settings", {"patch": {"afterCapture": "save"}})
        screen = pattern(W, H, seed=11)  # a new frame: a reused page buffer must not go stale
        paint_root(d, screen)
        open_session(s, 2)
        assert c.invoke(win, "overlay_pixels", {"monitorId": rid}) == opaque(screen[0:480, 800:1440]).tobytes()
        ev.clear()
        lid = mons["LEFT"][0]
        region = {"monitorId": lid, "x": 5000, "y": 100, "width": 50, "height": 50}
        assert c.invoke(f"overlay-{lid}", "finish_region", {"region": region}) is None
        path = Path(ev.wait("capture-done")["payload"])
        assert path.parent == shots and re.fullmatch(rf"Cut_{TS}\.png", path.name)
        got = np.asarray(Image.open(path).convert("RGBA"))
        assert got.shape == (50, 1, 4) and (got == opaque(screen[100:150, 799:800])).all()

        # A save that fails after the overlays are gone is reported, not lost.
        blocker = tmp_path / "blocker"
        blocker.write_text("x")
        c.invoke("main", "update_settings", {"patch": {"saveDir": str(blocker / "sub")}})
        open_session(s, 3)
        ev.clear()
        region = {"monitorId": lid, "x": 0, "y": 0, "width": 10, "height": 10}
        msg = c.error(f"overlay-{lid}", "finish_region", {"region": region})
        assert msg.startswith(f"cannot create {blocker}/sub: ")
        assert ev.wait("capture-error")["payload"] == msg
        assert not ev.named("capture-done")

        # editor: the crop waits for the editor, which is created once and then reloaded.
        c.invoke("main", "update_settings", {"patch": {"afterCapture": "editor"}})
        open_session(s, 4)
        ev.clear()
        region = {"monitorId": lid, "x": 100, "y": 50, "width": 64, "height": 32}
        assert c.invoke(f"overlay-{lid}", "finish_region", {"region": region}) is None
        pending = c.invoke("editor", "pending_image")
        assert (decode(pending) == opaque(screen[50:82, 100:164])).all()
        assert c.invoke("editor", "pending_image") == pending
        s.wait_line(r"opening editor window")
        assert not ev.named("editor:reload") and not ev.named("capture-done")

        newer = png_bytes(rgba_noise(12, 9, 8))
        assert c.invoke("main", "edit_png", raw=newer) is None
        assert ev.wait("editor:reload")["payload"] is None
        assert c.invoke("editor", "pending_image") == newer
        assert len(s.lines(r"opening editor window")) == 1
        assert c.error("main", "edit_png", {"x": 1}) == "expected a binary body"
        # Bytes that are no picture are refused with the decoder's text; the editor keeps its image.
        jpeg = io.BytesIO()
        Image.fromarray(rgba_noise(12, 9, 8)[:, :, :3], "RGB").save(jpeg, "JPEG")
        for body, said in [(b"", "not a PNG image"), (b"hello", "not a PNG image"),
                           (b"\x89PNG\r\n\x1a\n", "cannot decode PNG: "), (jpeg.getvalue(), "not a PNG image"),
                           (np.random.default_rng(5).bytes(4096), "not a PNG image"),
                           (b"\x89PNG\r\n\x1a\n" + np.random.default_rng(6).bytes(4096), "cannot decode PNG: "),
                           (newer[:len(newer) // 2], "cannot decode PNG: ")]:
            assert c.error("main", "edit_png", raw=body).startswith(said), body[:16]
        assert c.invoke("editor", "pending_image") == newer
        assert len(ev.named("editor:reload")) == 1
    finally:
        d.close()


@pytest.mark.parametrize("primary", ["RIGHT", None], ids=["primary", "no-primary"])
def test_capture_full_saves_the_primary_monitor(tmp_path, primary):
    mons = [(n, x, y, w, h, n == primary) for n, x, y, w, h, _ in MONS]
    d = make_desktop(tmp_path, mons)
    try:
        W, H = screen_size(mons)
        screen = pattern(W, H, seed=3)
        paint_root(d, screen)
        shots = tmp_path / "shots"
        s = start_session_app(d, settings={"afterCapture": "save", "saveDir": str(shots),
                                           "cliTriggers": True, "copyOnSave": False})
        ev = Events(s.app)
        assert s.app.second("--capture-full").returncode == 0
        path = Path(ev.wait("capture-done")["payload"])
        got = np.asarray(Image.open(path).convert("RGBA"))
        want = screen[0:480, 800:1440] if primary else screen[0:600, 0:800]
        assert (got == opaque(want)).all()

        if primary:
            # While a region session is open the full-screen trigger does nothing.
            open_session(s, 1)
            ev.clear()
            before = set(shots.iterdir())
            assert s.app.second("--capture-full").returncode == 0
            quiet_window(1.5)
            assert set(shots.iterdir()) == before
            assert not ev.named("capture-done") and not ev.named("capture-error")
            assert len(on_screen(d)) == 2
    finally:
        d.close()


def test_the_editor_opens_on_the_monitor_of_the_capture(tmp_path):
    """Created for a capture on the right monitor, the editor stands on it; hidden
    and handed a picture from the left monitor's overlay, it comes back there."""
    mons = [("LEFT", 0, 0, 1280, 800, True), ("RIGHT", 1280, 0, 1280, 800, False)]
    d = make_desktop(tmp_path, mons, wm=True)
    try:
        s = start_session_app(d, settings={"afterCapture": "editor"})
        c = s.control

        def editor_x():
            for wid in visible_windows(d, "^Brenvik"):
                x, y, w, h = window_geometry(d, wid)
                if x >= 0 and (w, h) == (1100, 740):  # on screen, not waiting for its page off it
                    return x
            return None

        open_session(s, 1)
        rid = by_name(s)["RIGHT"][0]
        region = {"monitorId": rid, "x": 10, "y": 20, "width": 300, "height": 200}
        assert c.invoke(f"overlay-{rid}", "finish_region", {"region": region}) is None
        x = wait_until(editor_x, 60, interval=0.1, what="the editor on screen")
        assert 1280 <= x <= 1280 + (1280 - 1100), f"the editor is at x {x}, not on the right monitor"

        page_eval(s.app, "editor", "return __BRENVIK__.window.hide().then(() => true);")
        wait_until(lambda: editor_x() is None, 30, what="the editor hidden")
        open_session(s, 2)
        lid = by_name(s)["LEFT"][0]
        assert c.invoke(f"overlay-{lid}", "edit_png", raw=png_bytes(rgba_noise(40, 30, 5))) is None
        x = wait_until(editor_x, 60, interval=0.1, what="the editor back on screen")
        assert 0 <= x <= 1280 - 1100, f"the editor is at x {x}, not on the left monitor"
    finally:
        d.close()
