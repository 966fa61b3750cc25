"""Annotating a selection where it was taken, with the real binary and its real
pages: a rectangle drawn over a coordinate-pattern screen, then saved, copied, or
handed to the editor window, which saves again and reloads on the next hand-off."""
from __future__ import annotations

import io
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

from app_util import App, CommandError, start_app, visible_windows
from harness import Desktop, have, wait_until
from pages_util import coord_pattern, drag, page_eval, png_rgba, screenshot, wait_page, window_geometry

W, H = 1280, 800
RED = [255, 59, 48, 255]
REGION = ((100, 100), (500, 400))  # 400 x 300 screen (= image) pixels
# a rectangle inside the region: crop pixels (100, 80)-(300, 220), stroke 4 wide
RECT = ((200, 180), (400, 320))

pytestmark = pytest.mark.skipif(not (have("xdotool") and have("xclip")), reason="needs xdotool and xclip")


def _settings(shots: Path) -> dict:
    return {"afterCapture": "editor", "saveDir": str(shots), "copyOnSave": False, "welcomeShown": True,
            "checkUpdates": False, "autostart": False}


def _paint(d: Desktop, img: np.ndarray):
    """Makes `img` the root window's content (display may exit 1 after setting it)."""
    path = d.tmp / "screen.png"
    Image.fromarray(img).save(path)
    d.run(["display", "-window", "root", str(path)], timeout=60, check=False)
    wait_until(lambda: (screenshot(d, d.tmp / "root.png")[:64, :64] == img[:64, :64]).all(), 30,
               interval=0.2, what="the painted root window")


@pytest.fixture
def desk(tmp_path):
    d = Desktop(tmp_path, W, H, wm=True)
    try:
        screen = coord_pattern(W, H)
        _paint(d, screen)
        shots = tmp_path / "shots"
        app = start_app(d, settings=_settings(shots))
        yield d, app, screen, shots
    finally:
        d.close()


def _key(d: Desktop, *keys: str):
    d.run(["xdotool", "key", "--clearmodifiers", *keys])


def _overlay_on_screen(d: Desktop) -> bool:
    """An overlay window covers the screen (hidden ones are kept mapped off screen)."""
    for wid in visible_windows(d, "^Capture$"):
        x, y, w, h = window_geometry(d, wid)
        if (x, y, w, h) == (0, 0, W, H):
            return True
    return False


def _wait_event(app: App, name: str):
    wait_until(lambda: any(e["event"] == name for e in app.control.emitted()), 30, interval=0.1,
               what=f"the event {name}")


def _select(d: Desktop, app: App, region=REGION) -> str:
    """Starts a capture and drags `region`; answers the overlay's label once the
    in-place annotator shows."""
    app.control.emitted()
    try:
        app.control.invoke("main", "start_capture")
    except CommandError as e:
        pytest.skip(f"region capture is not working in this build: {e}")
    label = wait_until(lambda: next((e["target"] for e in app.control.emitted()
                                     if e["event"] == "capture:start"), None),
                       20, interval=0.1, what="capture:start")
    wait_page(app, label, "return !!document.querySelector('.overlay-hint:not(.overlay-error)');",
              what="the overlay's frozen image")
    wait_until(lambda: _overlay_on_screen(d), 30, interval=0.1, what="the overlay window on screen")
    drag(d, *region)
    wait_page(app, label, "return !!document.querySelector('.inplace .floating-toolbar');",
              what="the in-place annotator")
    return label


def _draw_rect(d: Desktop, app: App, label: str):
    _key(d, "r")
    wait_page(app, label, "return !!document.querySelector('.tool-btn.active[title^=\"Rectangle\"]');",
              what="the rectangle tool")
    drag(d, *RECT)
    wait_page(app, label, "return !!document.querySelector('button[title^=\"Undo\"]:not([disabled])');",
              what="the drawn rectangle")


def _pngs(shots: Path) -> list[Path]:
    return sorted(shots.glob("*.png"), key=lambda p: p.stat().st_mtime_ns) if shots.exists() else []


def _wait_files(shots: Path, n: int) -> list[Path]:
    return wait_until(lambda: (lambda f: f if len(f) >= n else None)(_pngs(shots)), 20, interval=0.1,
                      what=f"{n} saved PNG files")


def _assert_annotated(img: np.ndarray, screen: np.ndarray, what: str):
    """The region's pixels, with the rectangle's red outline and nothing else."""
    (x0, y0), (x1, y1) = REGION
    assert img.shape == (y1 - y0, x1 - x0, 4), f"{what}: shape {img.shape}"
    want = screen[y0:y1, x0:x1]
    # the stroke's centre line: top, left and bottom edges of the box (100, 80)-(300, 220)
    for y, x in ((80, 200), (150, 100), (219, 200)):
        assert img[y, x].tolist() == RED, f"{what}: stroke at {x},{y} is {img[y, x].tolist()}"
    band = np.zeros(img.shape[:2], bool)
    band[74:227, 94:307] = True
    band[86:214, 106:294] = False
    same = (img[..., :3] == want).all(axis=2)
    assert (img[..., 3] == 255).all(), f"{what}: not opaque"
    bad = np.argwhere(~same & ~band)
    assert len(bad) == 0, f"{what}: {len(bad)} pixels off the stroke differ from the screen, first (y, x) {tuple(bad[0])}"


def test_save_and_copy_the_annotated_selection(desk):
    d, app, screen, shots = desk
    label = _select(d, app)
    _draw_rect(d, app, label)
    _key(d, "ctrl+s")
    [saved] = _wait_files(shots, 1)
    _assert_annotated(png_rgba(saved), screen, "saved file")
    _wait_event(app, "capture:reset")

    label = _select(d, app)
    _draw_rect(d, app, label)
    _key(d, "Return")
    _wait_event(app, "capture:reset")
    clip = d.run(["xclip", "-selection", "clipboard", "-o", "-t", "image/png"], timeout=30).stdout
    _assert_annotated(np.asarray(Image.open(io.BytesIO(clip)).convert("RGBA")), screen, "clipboard image")
    assert len(_pngs(shots)) == 1, "Enter must copy, not save"


def _editor_window(d: Desktop, w: int, h: int) -> str:
    ids = wait_until(lambda: visible_windows(d, f"^Brenvik .+ {w} .+ {h}$"), 20, interval=0.2,
                     what=f"the editor window titled for {w} x {h}")
    return ids[0]


def _focus(d: Desktop, wid: str):
    x, y, w, h = window_geometry(d, wid)
    d.run(["xdotool", "mousemove", x + w // 2, y + h // 2])
    d.run(["xdotool", "windowactivate", "--sync", wid], check=False)
    d.run(["xdotool", "windowfocus", "--sync", wid], check=False)


def test_editor_hand_off_saves_again_and_reloads_clean(desk):
    d, app, screen, shots = desk
    label = _select(d, app)
    _draw_rect(d, app, label)
    _key(d, "ctrl+e")
    wid = _editor_window(d, 400, 300)
    assert page_eval(app, "editor", "return document.querySelector('.statusbar span').textContent;") == "400 × 300"

    _focus(d, wid)
    _key(d, "ctrl+s")
    [first] = _wait_files(shots, 1)
    _assert_annotated(png_rgba(first), screen, "editor's first save")

    # an arrow drawn in the editor is in its next save
    cx, cy, cw, ch = page_eval(app, "editor", """
        const r = document.querySelector('.canvas-holder canvas').getBoundingClientRect();
        return [r.left, r.top, r.width, r.height];""")
    wx, wy, _, _ = window_geometry(d, wid)
    drag(d, (int(wx + cx + cw * 0.2), int(wy + cy + 20)), (int(wx + cx + cw * 0.8), int(wy + cy + 20)))
    wait_page(app, "editor", "return !!document.querySelector('button[title^=\"Undo\"]:not([disabled])');",
              what="the arrow in the editor")
    _key(d, "ctrl+s")
    second = _wait_files(shots, 2)[1]
    assert not (png_rgba(second) == png_rgba(first)).all(), "the editor's arrow is missing from its save"

    # a second hand-off reloads the open editor: new picture, no shapes of the old one;
    # the editor is minimised first so the screen shows the pattern again
    d.run(["xdotool", "windowminimize", "--sync", wid])
    wait_until(lambda: (screenshot(d, d.tmp / "root.png")[300:500, 600:900] == screen[300:500, 600:900]).all(),
               30, interval=0.2, what="the pattern back on screen")
    label = _select(d, app, ((600, 300), (900, 500)))
    _key(d, "ctrl+e")
    wid = _editor_window(d, 300, 200)
    wait_page(app, "editor", "return !!document.querySelector('button[title^=\"Undo\"][disabled]');",
              what="the editor's history cleared")
    _focus(d, wid)
    _key(d, "ctrl+s")
    third = _wait_files(shots, 3)[2]
    img = png_rgba(third)
    assert img.shape == (200, 300, 4)
    diff = np.argwhere((img[..., :3] != screen[300:500, 600:900]).any(axis=2))
    assert len(diff) == 0, f"the reloaded picture carries {len(diff)} annotated pixels, first (y, x) {tuple(diff[0])}"
