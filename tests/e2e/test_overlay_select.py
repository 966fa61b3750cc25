"""The selection overlay in the real binary: hotkey, a real pointer drag, and the
pixels that land in the file or on the clipboard, checked against a screen whose
every pixel tells its own position."""
from __future__ import annotations

import re

import pytest

from app_util import start_app
from capture_util import assert_same_pixels
from harness import Desktop, have, wait_until
from pages_util import (coord_pattern, drag, overlay_state, paint_screen, png_rgba,
                        screenshot, shot_path, wait_overlay_page, wait_page)

W, H = 1280, 800
BASE = {"welcomeShown": True, "checkUpdates": False, "autostart": False, "copyOnSave": False}


def _start(tmp_path, after, width=W, height=H, monitors=None, env=None):
    d = Desktop(tmp_path, width, height, monitors=monitors, wm=True)
    screen = coord_pattern(width, height)
    paint_screen(d, screen)
    shots = tmp_path / "shots"
    shots.mkdir()
    app = start_app(d, settings={**BASE, "afterCapture": after, "saveDir": str(shots)}, env=env)
    return d, app, screen, shots


def _overlay_ids(app) -> list[int]:
    return [int(m) for m in re.findall(r"created overlay-(\d+) ", app.proc.output())]


def _trigger(d, app, count=1):
    """The region hotkey; answers once `count` overlays are shown with their image."""
    wait_until(lambda: len(_overlay_ids(app)) >= count, 30, what="pre-created overlays")
    for mid in _overlay_ids(app):
        wait_overlay_page(app, mid)
    mark = app.proc.mark()
    d.run(["xdotool", "key", "ctrl+shift+a"])
    for i in range(count):
        app.proc.wait_line(r"overlay \d+ visible after", 30, start=mark)
    wait_until(lambda: len(re.findall(r"overlay \d+ visible after",
                                      "\n".join(app.proc.lines[mark:]))) >= count, 30,
               what="every overlay shown")
    return mark


def _files(folder):
    return sorted(p for p in folder.iterdir() if p.suffix == ".png")


def _saved(app, folder):
    """The one PNG saved in `folder`, once the backend reports it written."""
    done = wait_until(lambda: [e for e in app.control.emitted() if e["event"] == "capture-done"],
                      20, interval=0.1, what="capture-done")
    files = _files(folder)
    assert len(files) == 1, files
    assert done[0]["payload"] == str(files[0]), done
    return files[0]


def _reset_seen(app, mark):
    app.proc.wait_line(r"overlay \d+ reset", 20, start=mark)


@pytest.fixture
def save_app(tmp_path):
    d, app, screen, shots = _start(tmp_path, "save")
    try:
        yield d, app, screen, shots
    finally:
        d.close()


def test_drag_saves_exact_pixels(save_app):
    d, app, screen, shots = save_app
    mark = _trigger(d, app)
    drag(d, (100, 100), (301, 251))
    path = _saved(app, shots)
    got = png_rgba(path)
    assert got.shape[:2] == (151, 201)
    assert_same_pixels(got, screen[100:251, 100:301], "saved region")
    # The session ended: the overlay page reset and the screen shows the desktop again.
    _reset_seen(app, mark)
    wait_until(lambda: (screenshot(d, d.tmp / "after.png") == screen).all(), 30,
               what="the overlay gone from the screen")


@pytest.mark.parametrize("how", ["escape", "right-click"])
def test_cancel_leaves_no_file(save_app, how):
    d, app, screen, shots = save_app
    mark = _trigger(d, app)
    shot = screenshot(d, shot_path(d, f"overlay-select-{how}.png"))
    # Shown: the frozen image, dimmed, covers the screen.
    assert not (shot == screen).all()
    d.run(["xdotool", "mousemove", 400, 300])
    if how == "escape":
        d.run(["xdotool", "key", "Escape"])
    else:
        d.run(["xdotool", "click", 3])
    _reset_seen(app, mark)
    wait_until(lambda: (screenshot(d, d.tmp / "after.png") == screen).all(), 30,
               what="the overlay gone from the screen")
    assert _files(shots) == []
    events = [e["event"] for e in app.control.emitted()]
    assert "capture:reset" in events and "capture-done" not in events


@pytest.mark.skipif(not have("xclip"), reason="xclip missing")
def test_drag_copies_exact_pixels(tmp_path):
    d, app, screen, shots = _start(tmp_path, "clipboard")
    try:
        _trigger(d, app)
        drag(d, (100, 100), (301, 251))

        def clip():
            r = d.run(["xclip", "-o", "-selection", "clipboard", "-t", "image/png"], check=False, timeout=20)
            return r.stdout if r.returncode == 0 and r.stdout.startswith(b"\x89PNG") else None
        data = wait_until(clip, 20, interval=0.3, what="a PNG on the clipboard")
        path = tmp_path / "clip.png"
        path.write_bytes(data)
        got = png_rgba(path)
        assert got.shape[:2] == (151, 201)
        assert_same_pixels(got, screen[100:251, 100:301], "copied region")
        assert _files(shots) == []
    finally:
        d.close()


def test_scale_two_saves_image_pixels(tmp_path):
    d, app, screen, shots = _start(tmp_path, "save", env={"GDK_SCALE": "2"})
    try:
        _trigger(d, app)
        (mid,) = _overlay_ids(app)
        info = app.control.invoke(f"overlay-{mid}", "overlay_info", {"monitorId": mid})
        assert (info["imageWidth"], info["imageHeight"]) == (W, H), info
        # Pointer positions are screen pixels; the page sees half of them.
        drag(d, (100, 100), (302, 252))
        path = _saved(app, shots)
        got = png_rgba(path)
        assert got.shape[:2] == (152, 202)
        assert_same_pixels(got, screen[100:252, 100:302], "saved region at scale 2")
    finally:
        d.close()


TWO = [("LEFT", 0, 0, 1024, 768, True), ("RIGHT", 1024, 0, 1024, 768, False)]


def _two(tmp_path, after):
    return _start(tmp_path, after, width=2048, height=768, monitors=TWO)


def _id_at(app, x):
    for mid in _overlay_ids(app):
        info = app.control.invoke(f"overlay-{mid}", "overlay_info", {"monitorId": mid})
        if info["x"] <= x < info["x"] + info["width"]:
            return mid
    raise AssertionError(f"no overlay covers x={x}")


def test_second_monitor_saves_its_pixels(tmp_path):
    d, app, screen, shots = _two(tmp_path, "save")
    try:
        _trigger(d, app, count=2)
        drag(d, (1124, 100), (1325, 251))
        path = _saved(app, shots)
        got = png_rgba(path)
        assert got.shape[:2] == (151, 201)
        assert_same_pixels(got, screen[100:251, 1124:1325], "region of the second monitor")
    finally:
        d.close()


def test_other_overlay_locks_while_one_annotates(tmp_path):
    d, app, screen, shots = _two(tmp_path, "editor")
    try:
        _trigger(d, app, count=2)
        right, left = _id_at(app, 1500), _id_at(app, 10)
        app.control.emitted()
        drag(d, (1124, 100), (1325, 251))
        app.proc.wait_line(rf"annotating on overlay {right}", 20)
        wait_until(lambda: any(e["event"] == "capture:lock" and e["target"] == f"overlay-{left}"
                               for e in app.control.emitted()), 30, what="capture:lock to the other overlay")
        assert overlay_state(app, left)["hint"] in (None, "")
        # The locked overlay ignores a drag: no selection, no annotation there.
        mark = app.proc.mark()
        drag(d, (100, 100), (300, 300))
        wait_page(app, f"overlay-{right}", "return !!document.querySelector('.inplace');",
                  what="the annotator on the right overlay")
        assert not overlay_state(app, left)["inplace"]
        assert f"annotating on overlay {left}" not in "\n".join(app.proc.lines[mark:])
        # Escape on the annotator ends the session without a file.
        d.run(["xdotool", "mousemove", 1200, 400])
        d.run(["xdotool", "key", "Escape"])
        app.proc.wait_line(r"overlay \d+ reset", 20, start=mark)
        assert _files(shots) == []
    finally:
        d.close()
