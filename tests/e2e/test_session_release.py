"""A session's frames go back a moment after it ends, however it ends: saved or
copied from the in-place annotator, handed to the editor, closed from the
annotator or by the page (once, or twice: a reset of a session already ended must
leave its release pending), Escape while the selection is made, and the pages'
web process killed under the annotator; the shared memory that carried the
pages' paints to the display server goes with them. One program runs every way in turn and
its idle release must run after each."""
from __future__ import annotations

import os
import signal

import pytest

from annotate_util import draw_rect, editor_window, key, overlay_on_screen, paint, select, wait_files
from app_util import engine_helpers, start_app, upload_pools
from harness import Desktop, have, wait_until
from pages_util import coord_pattern

pytestmark = pytest.mark.skipif(not (have("xdotool") and have("xclip")), reason="needs xdotool and xclip")

W, H = 1280, 800
REGION = ((100, 100), (500, 400))
RECT = ((200, 180), (400, 320))
RELEASED = r"capture memory released"


def clipboard_png(d: Desktop) -> bytes:
    r = d.run(["xclip", "-selection", "clipboard", "-o", "-t", "image/png"], timeout=30, check=False)
    return r.stdout if r.returncode == 0 else b""


def annotate_and(keys: str):
    def end(d, app, shots, label):
        draw_rect(d, app, label, RECT)
        key(d, keys)
    return end


def save(d, app, shots, label):
    before = len(list(shots.glob("*.png"))) if shots.exists() else 0
    annotate_and("ctrl+s")(d, app, shots, label)
    wait_files(shots, before + 1)


def copy(d, app, shots, label):
    annotate_and("ctrl+c")(d, app, shots, label)
    wait_until(lambda: clipboard_png(d)[:8] == b"\x89PNG\r\n\x1a\n", 30, interval=0.2, what="the copied image")


def edit(d, app, shots, label):
    annotate_and("ctrl+e")(d, app, shots, label)
    editor_window(d, 400, 300)


def page_cancel(d, app, shots, label):
    app.control.invoke(label, "cancel_capture")


def page_cancel_twice(d, app, shots, label):
    # A page that ends a session already ended (its save's answer came after a reset).
    app.control.invoke(label, "cancel_capture")
    app.control.invoke(label, "cancel_capture")


def escape_while_selecting(d, app, shots, label):
    key(d, "Escape")


def web_process_killed(d, app, shots, label):
    pids = wait_until(lambda: engine_helpers(app, "WebKitWebProcess") or None, 30, what="the web process")
    for pid in pids:
        os.kill(pid, signal.SIGKILL)
    app.proc.wait_line(r"the capture was lost", 60)


# (name, whether the selection is dragged first, how the session ends)
WAYS = [
    ("annotate, Ctrl+S", True, save),
    ("annotate, Ctrl+C", True, copy),
    ("annotate, Escape", True, annotate_and("Escape")),
    ("annotate, Ctrl+E", True, edit),
    ("the page's cancel", True, page_cancel),
    ("the page's cancel, twice", True, page_cancel_twice),
    ("Escape while selecting", False, escape_while_selecting),
    ("the web process killed", True, web_process_killed),  # last: the pages load again after it
]


def test_every_way_a_session_ends_gives_its_frames_back(tmp_path):
    d = Desktop(tmp_path, W, H, wm=True)
    try:
        paint(d, coord_pattern(W, H))
        shots = tmp_path / "shots"
        app = start_app(d, settings={"afterCapture": "editor", "saveDir": str(shots), "copyOnSave": False,
                                     "welcomeShown": True, "checkUpdates": False, "autostart": False})
        app.proc.wait_line(r"grab memory prepared", 60)
        for name, dragged, end in WAYS:
            mark = app.proc.mark()
            if dragged:
                label = select(d, app, REGION)
            else:
                app.control.emitted()
                app.control.invoke("main", "start_capture")
                label = wait_until(lambda: next((e["target"] for e in app.control.emitted()
                                                 if e["event"] == "capture:start"), None), 30, what="capture:start")
                wait_until(lambda: overlay_on_screen(d), 30, interval=0.1, what="the overlay on screen")
            end(d, app, shots, label)
            wait_until(lambda: not overlay_on_screen(d), 30, interval=0.1, what=f"{name}: the overlay gone")
            try:
                app.proc.wait_line(RELEASED, 30, start=mark)
            except Exception as e:
                raise AssertionError(f"{name}: the session's memory was never released") from e
            assert app.proc.p.poll() is None, name
            # The toolkit's uploads of the pages' frames go through shared memory
            # the server maps too (each pool several frames in size): none is kept.
            assert not upload_pools(app, W * H * 4), f"{name}: upload memory kept at rest"
        assert sum(RELEASED in ln for ln in app.proc.lines) >= len(WAYS)
    finally:
        d.close()
