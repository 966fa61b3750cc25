"""Every shortcut of the annotation pages under a Cyrillic and a QWERTZ layout, with
the real binary, its real pages and real X key events: xdotool sends the keysym
that the layout prints on the key, as a user of that layout presses it."""
from __future__ import annotations

import io

import numpy as np
import pytest
from PIL import Image

from annotate_util import editor_window, focus, key, paint, select, wait_files
from app_util import start_app
from harness import Desktop, have
from pages_util import coord_pattern, drag, page_eval, wait_page, window_geometry

W, H = 1280, 800
REGION = ((100, 100), (500, 400))
RECT = ((200, 180), (400, 320))

# the keysym of each shortcut's key under the layout. Under "de" the keys printed
# Z and Y swap places against US: Ctrl+Z must undo on the key printed Z.
LAYOUTS = {
    "ru": {"r": "Cyrillic_ka", "z": "Cyrillic_ya", "y": "Cyrillic_en", "s": "Cyrillic_yeru",
           "c": "Cyrillic_es", "e": "Cyrillic_u", "zoom_in": "equal"},
    "de": {"r": "r", "z": "z", "y": "y", "s": "s", "c": "c", "e": "e", "zoom_in": "plus"},
}

pytestmark = pytest.mark.skipif(not all(have(t) for t in ("xdotool", "xclip", "setxkbmap")),
                                reason="needs xdotool, xclip and setxkbmap")


@pytest.fixture(params=sorted(LAYOUTS))
def desk(request, tmp_path):
    d = Desktop(tmp_path, W, H, wm=True)
    try:
        d.run(["setxkbmap", "-layout", request.param])
        screen = coord_pattern(W, H)
        paint(d, screen)
        shots = tmp_path / "shots"
        app = start_app(d, settings={"afterCapture": "editor", "saveDir": str(shots), "copyOnSave": False,
                                     "welcomeShown": True, "checkUpdates": False, "autostart": False})
        yield d, app, screen, shots, LAYOUTS[request.param]
    finally:
        d.close()


UNDO_ON = "return !!document.querySelector('button[title^=\"Undo\"]:not([disabled])');"
UNDO_OFF = "return !!document.querySelector('button[title^=\"Undo\"][disabled]');"
REDO_ON = "return !!document.querySelector('button[title^=\"Redo\"]:not([disabled])');"
REDO_OFF = "return !!document.querySelector('button[title^=\"Redo\"][disabled]');"


def _history_keys(d: Desktop, app, label: str, k: dict, rect=RECT):
    """Draws a rectangle by the tool letter, then walks the history with Ctrl+Z,
    Ctrl+Shift+Z and Ctrl+Y."""
    key(d, k["r"])
    wait_page(app, label, "return !!document.querySelector('.tool-btn.active[title^=\"Rectangle\"]');",
              what="the rectangle tool by its letter")
    drag(d, *rect)
    wait_page(app, label, UNDO_ON, what="the drawn rectangle")
    key(d, f"ctrl+{k['z']}")
    wait_page(app, label, UNDO_OFF, what="Ctrl+Z undoing the rectangle")
    key(d, f"ctrl+shift+{k['z']}")
    wait_page(app, label, UNDO_ON, what="Ctrl+Shift+Z redoing it")
    key(d, f"ctrl+{k['z']}")
    wait_page(app, label, REDO_ON, what="Ctrl+Z undoing it again")
    key(d, f"ctrl+{k['y']}")
    wait_page(app, label, REDO_OFF, what="Ctrl+Y redoing it")


def _zoom(app) -> str:
    return page_eval(app, "editor", "return document.querySelector('.zoom-label').textContent;")


def test_every_shortcut_under_the_layout(desk):
    d, app, screen, shots, k = desk

    # in place: tool letter, history, save
    label = select(d, app, REGION)
    _history_keys(d, app, label, k)
    key(d, f"ctrl+{k['s']}")
    [saved] = wait_files(shots, 1)
    assert Image.open(saved).size == (400, 300)

    # in place: Ctrl+E hands over to the editor, which zooms, copies and saves by key
    label = select(d, app, REGION)
    key(d, f"ctrl+{k['e']}")
    wid = editor_window(d, 400, 300)
    focus(d, wid)
    wait_page(app, "editor", "return document.hasFocus();", what="the editor focused")
    cx, cy, cw, ch = page_eval(app, "editor", """
        const r = document.querySelector('.canvas-holder canvas').getBoundingClientRect();
        return [r.left, r.top, r.width, r.height];""")
    wx, wy, _, _ = window_geometry(d, wid)
    x0, y0 = int(wx + cx), int(wy + cy)
    _history_keys(d, app, "editor", k, ((x0 + cw // 4, y0 + ch // 4), (x0 + cw * 3 // 4, y0 + ch * 3 // 4)))
    fit = _zoom(app)
    key(d, f"ctrl+{k['zoom_in']}")
    wait_page(app, "editor", f"return document.querySelector('.zoom-label').textContent !== {fit!r};",
              what="Ctrl+= zooming in")
    zoomed = _zoom(app)
    key(d, "ctrl+minus")
    wait_page(app, "editor", f"return document.querySelector('.zoom-label').textContent !== {zoomed!r};",
              what="Ctrl+- zooming out")
    key(d, f"ctrl+{k['zoom_in']}")
    wait_page(app, "editor", f"return document.querySelector('.zoom-label').textContent !== {fit!r};",
              what="Ctrl+= zooming in again")
    key(d, "ctrl+0")
    wait_page(app, "editor", f"return document.querySelector('.zoom-label').textContent === {fit!r};",
              what="Ctrl+0 fitting again")

    key(d, f"ctrl+{k['c']}")
    wait_page(app, "editor", "return document.querySelector('.statusbar .toast')?.textContent"
                             " === 'Copied to clipboard';", what="the editor's copy")
    clip = d.run(["xclip", "-selection", "clipboard", "-o", "-t", "image/png"], timeout=30).stdout
    img = np.asarray(Image.open(io.BytesIO(clip)).convert("RGB"))
    assert img.shape == (300, 400, 3)
    assert not (img == screen[100:400, 100:500]).all(), "the copy lacks the redone rectangle"

    key(d, f"ctrl+{k['s']}")
    second = wait_files(shots, 2)[1]
    assert Image.open(second).size == (400, 300)
