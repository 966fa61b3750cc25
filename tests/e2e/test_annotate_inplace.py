"""Annotating a selection where it was taken, with the real binary and its real
pages: a rectangle drawn over a coordinate-pattern screen, then saved, copied, or
handed to the editor window, which saves again and reloads on the next hand-off."""
from __future__ import annotations

import io
import re
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

from annotate_util import draw_rect, editor_window, focus, key, paint, pngs, select, wait_event, wait_files
from app_util import start_app, visible_windows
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


@pytest.fixture
def desk(tmp_path):
    d = Desktop(tmp_path, W, H, wm=True)
    try:
        screen = coord_pattern(W, H)
        paint(d, screen)
        shots = tmp_path / "shots"
        app = start_app(d, settings=_settings(shots))
        yield d, app, screen, shots
    finally:
        d.close()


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
    label = select(d, app, REGION)
    draw_rect(d, app, label, RECT)
    key(d, "ctrl+s")
    [saved] = wait_files(shots, 1)
    _assert_annotated(png_rgba(saved), screen, "saved file")
    wait_event(app, "capture:reset")

    label = select(d, app, REGION)
    draw_rect(d, app, label, RECT)
    key(d, "Return")
    wait_event(app, "capture:reset")
    clip = d.run(["xclip", "-selection", "clipboard", "-o", "-t", "image/png"], timeout=30).stdout
    _assert_annotated(np.asarray(Image.open(io.BytesIO(clip)).convert("RGBA")), screen, "clipboard image")
    assert len(pngs(shots)) == 1, "Enter must copy, not save"


def test_editor_hand_off_saves_again_and_reloads_clean(desk):
    d, app, screen, shots = desk
    label = select(d, app, REGION)
    draw_rect(d, app, label, RECT)
    key(d, "ctrl+e")
    wid = editor_window(d, 400, 300)
    assert page_eval(app, "editor", "return document.querySelector('.statusbar span').textContent;") == "400 × 300"
    # at the window's default width the docked toolbar is one row: every item overlaps every other vertically
    width, top, bottom = page_eval(app, "editor", """
        const rs = [...document.querySelectorAll('.toolbar > :not(.spacer)')].map(e => e.getBoundingClientRect());
        return [innerWidth, Math.max(...rs.map(r => r.top)), Math.min(...rs.map(r => r.bottom))];""")
    assert width == 1100 and top < bottom, f"toolbar at {width} px: items from {top} to {bottom} px"

    focus(d, wid)
    key(d, "ctrl+s")
    [first] = wait_files(shots, 1)
    _assert_annotated(png_rgba(first), screen, "editor's first save")

    # an arrow drawn in the editor is in its next save
    cx, cy, cw, ch = page_eval(app, "editor", """
        const r = document.querySelector('.canvas-holder canvas').getBoundingClientRect();
        return [r.left, r.top, r.width, r.height];""")
    wx, wy, _, _ = window_geometry(d, wid)
    drag(d, (int(wx + cx + cw * 0.2), int(wy + cy + 20)), (int(wx + cx + cw * 0.8), int(wy + cy + 20)))
    wait_page(app, "editor", "return !!document.querySelector('button[title^=\"Undo\"]:not([disabled])');",
              what="the arrow in the editor")
    key(d, "ctrl+s")
    second = wait_files(shots, 2)[1]
    assert not (png_rgba(second) == png_rgba(first)).all(), "the editor's arrow is missing from its save"

    # a second hand-off reloads the open editor: new picture, no shapes of the old one;
    # the editor is minimised first so the screen shows the pattern again
    d.run(["xdotool", "windowminimize", "--sync", wid])
    wait_until(lambda: (screenshot(d, d.tmp / "root.png")[300:500, 600:900] == screen[300:500, 600:900]).all(),
               30, interval=0.2, what="the pattern back on screen")
    label = select(d, app, ((600, 300), (900, 500)))
    key(d, "ctrl+e")
    wid = editor_window(d, 300, 200)
    wait_page(app, "editor", "return !!document.querySelector('button[title^=\"Undo\"][disabled]');",
              what="the editor's history cleared")
    focus(d, wid)
    key(d, "ctrl+s")
    third = wait_files(shots, 3)[2]
    img = png_rgba(third)
    assert img.shape == (200, 300, 4)
    diff = np.argwhere((img[..., :3] != screen[300:500, 600:900]).any(axis=2))
    assert len(diff) == 0, f"the reloaded picture carries {len(diff)} annotated pixels, first (y, x) {tuple(diff[0])}"


@pytest.mark.skipif(not have("ffmpeg"), reason="needs ffmpeg")
def test_the_editor_window_is_dark_from_its_first_frame(tmp_path):
    """Filmed at 60 frames a second while the editor window opens over a mid-grey
    screen: no frame shows it light (the theme's window colour or the page's light
    background) before its dark page."""
    d = Desktop(tmp_path, W, H, wm=True)
    try:
        paint(d, np.full((H, W, 3), 60, np.uint8))
        app = start_app(d, settings=_settings(tmp_path / "shots"))
        select(d, app, REGION)
        raw = tmp_path / "film.raw"
        film = d.spawn(["ffmpeg", "-loglevel", "error", "-f", "x11grab", "-framerate", "60",
                        "-video_size", f"{W}x{H}", "-i", d.display, "-frames:v", "600",
                        "-pix_fmt", "gray", "-f", "rawvideo", str(raw)], name="ffmpeg")
        wait_until(lambda: raw.exists() and raw.stat().st_size >= 10 * W * H, 30, interval=0.05,
                   what="the film running")
        key(d, "ctrl+e")
        wid = editor_window(d, 400, 300)
        wait_page(app, "editor", "return !!document.querySelector('.canvas-holder canvas');",
                  what="the editor's page")
        # The window waits off screen until its page has drawn, then moves into place.
        x, y, w, h = wait_until(lambda: (lambda g: g if 0 <= g[0] < W and 0 <= g[1] < H else None)(
            window_geometry(d, wid)), 30, interval=0.05, what="the editor window on screen")
        size = raw.stat().st_size
        wait_until(lambda: raw.stat().st_size >= size + 30 * W * H or film.p.poll() is not None, 30,
                   interval=0.05, what="half a second more of film")
        film.kill()
        frames = np.fromfile(raw, np.uint8)
        frames = frames[: len(frames) // (W * H) * W * H].reshape(-1, H, W)
        # the lower half of the window: canvas area, below the toolbar, clear of the picture
        area = frames[:, y + h * 3 // 4: y + h - 8, x + 8: x + w - 8].mean(axis=(1, 2))
        light = np.nonzero(area > 150)[0]
        assert len(light) == 0, f"{len(light)} of {len(frames)} frames show the editor window light"
        assert (area < 50).any(), "the film never shows the dark editor"
    finally:
        d.close()


# The right monitor is primary; each its own size, so a crop tells which one it is.
FULL_MONITORS = [("LEFT", 0, 0, 1024, 768, False), ("RIGHT", 1024, 0, 1280, 800, True)]


@pytest.mark.parametrize("when", ["first-launch", "right-after-start"])
def test_full_screen_capture_opens_the_primary_monitor_selected_for_annotation(tmp_path, when):
    """A full-screen capture with annotation, even one whose overlays are created
    by that very capture (their pages load after its start was sent): the primary
    monitor opens wholly selected with the annotator, and a save holds exactly it."""
    sw, sh = 1024 + 1280, 800
    d = Desktop(tmp_path, sw, sh, monitors=FULL_MONITORS, wm=True)
    try:
        screen = coord_pattern(sw, sh)
        paint(d, screen)
        shots = tmp_path / "shots"
        settings = {**_settings(shots), "cliTriggers": True}
        if when == "first-launch":
            app = start_app(d, args=["--capture-full"], settings=settings)
        else:
            app = start_app(d, settings=settings)
            assert app.second("--capture-full").returncode == 0
        created = wait_until(lambda: dict(
            (int(x), int(i)) for i, x in re.findall(r"created overlay-(\d+) at \((-?\d+), -?\d+\)", app.proc.output()))
            if len(re.findall(r"created overlay-", app.proc.output())) >= 2 else None, 60, what="both overlays")
        primary = created[1024]
        app.proc.wait_line(rf"annotating on overlay {primary}$", 60)
        app.proc.wait_line(rf'\[ui\] overlay {primary} annotate {{"x":0,"y":0,"w":1280,"h":800}}', 30)
        wait_page(app, f"overlay-{primary}", "return !!document.querySelector('.inplace .floating-toolbar');",
                  what="the annotator on the primary monitor")
        out = app.proc.output()
        assert not re.search(rf"\[ui\] overlay {primary} painted .* phase select", out), "opened for a selection"
        assert len(re.findall(r"annotating on overlay ", out)) == 1
        key(d, "ctrl+s")
        [saved] = wait_files(shots, 1)
        img = png_rgba(saved)
        assert img.shape == (800, 1280, 4), img.shape
        assert (img[..., :3] == screen[:, 1024:]).all(), "the save is not the primary monitor's image"
    finally:
        d.close()


def test_a_quick_zigzag_pen_stroke_keeps_every_corner(desk):
    """Forty moves a few milliseconds apart, as a quick flick of a fast mouse gives
    them: faster than the page draws, so the engine hands several over at once."""
    d, app, screen, shots = desk
    label = select(d, app, REGION)
    key(d, "p")
    wait_page(app, label, "return !!document.querySelector('.tool-btn.active[title^=\"Pen\"]');", what="the pen tool")
    (x0, y0), _ = REGION
    corners = [(130 + 8 * i, 140 if i % 2 == 0 else 360) for i in range(40)]
    d.run(["xdotool", "mousemove", *map(str, corners[0]), "mousedown", "1"])
    # The flick starts a moment after the press: moves given within a few
    # milliseconds of it reach the page before the press (the engine merges them
    # into the move queued ahead of it).
    stroke = ["sleep", "0.05"]
    for i, (x, y) in enumerate(corners[1:]):
        # the last five with no pause at all
        stroke += ([] if i >= 34 else ["sleep", "0.00%d" % (1 + i % 5)]) + ["mousemove", str(x), str(y)]
    d.run(["xdotool", *stroke, "mouseup", "1"])
    wait_page(app, label, "return !!document.querySelector('button[title^=\"Undo\"]:not([disabled])');",
              what="the drawn stroke")
    key(d, "ctrl+s")
    [saved] = wait_files(shots, 1)
    img = png_rgba(saved)
    missed = [(x, y) for x, y in corners
              if not (img[y - y0 - 1:y - y0 + 2, x - x0 - 1:x - x0 + 2, :3] == RED[:3]).all(axis=2).any()]
    assert not missed, f"{len(missed)} of {len(corners)} corners not on the stroke, first {missed[:5]}"


def test_a_whole_screen_selection_shows_its_size_label_and_handles(desk):
    """The label then stands inside the selection and the handles on the screen's
    edges: both over the annotator's picture, not hidden under it."""
    d, app, screen, shots = desk
    label = select(d, app, ((0, 0), (W - 1, H - 1)))
    # the chip with the size, at the selection's left edge, 4 px below its top
    chip = page_eval(app, label, """
        const el = [...document.querySelectorAll('[data-layer="selection"] > div')]
            .find(e => / × /.test(e.textContent) && e.style.display !== 'none');
        return el ? el.textContent : null;""")
    assert chip == f"{W - 1} × {H - 1}", chip

    def shown():
        shot = screenshot(d, d.tmp / "whole.png").astype(int)
        # the chip's dark box (rows 4 to 24, padding at its left), below the top-left handle
        box = shot[10:20, 1:4]
        dark = (box.max(axis=2) < 60).all()
        # and its white text, where the picture under it is dark
        text = (shot[6:22, 6:60].min(axis=2) > 180).any()
        # each corner handle's 6 x 6 inside is white (grey under the shadow of the
        # toolbar, which stands inside the selection at its bottom right)
        corners = [shot[1:7, 1:7], shot[1:7, W - 7:W - 1], shot[H - 7:H - 1, 1:7], shot[H - 7:H - 1, W - 7:W - 1]]
        white = all((c >= 200).all() and (c.max(axis=2) - c.min(axis=2) <= 2).all() for c in corners)
        return dark and text and white
    wait_until(shown, 30, interval=0.3, what="the size label and the corner handles on screen")


def _client_rect(d: Desktop, wid: str) -> tuple[int, int, int, int]:
    """Where a window's own area is on the screen, inside its frame."""
    info = d.run(["xwininfo", "-id", wid]).stdout.decode()
    got = dict(re.findall(r"(Absolute upper-left [XY]|Width|Height):\s+(-?\d+)", info))
    return tuple(int(got[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))


# Each action button with a word: its text, then the button's, the icon's and the
# word's page rectangles (left, top, right, bottom).
_WORDED_BUTTONS = """
    const box = e => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
    return [...document.querySelectorAll('.toolbar .tool-btn.wide')].flatMap(b => {
        const icon = b.querySelector('svg'), word = b.querySelector('.word');
        return icon && word && word.offsetWidth ? [[word.textContent, box(b), box(icon), box(word)]] : [];
    });"""


def _ink_rows(shot: np.ndarray, button, x0, x1):
    """The first and last rows, within the button, where the columns x0..x1 hold
    something other than the button's own background."""
    bx0, by0, bx1, by1 = (round(v) for v in button)
    bg = shot[(by0 + by1) // 2, bx0 + 2]
    area = shot[by0:by1, int(x0):int(np.ceil(x1))]
    rows = np.flatnonzero((np.abs(area - bg).sum(axis=2) > 120).any(axis=1))
    return (by0 + rows[0], by0 + rows[-1]) if len(rows) else None


def _words_off_their_icons(d: Desktop, app, label: str, origin, want: set[str]) -> dict:
    """Per word without descenders, how many pixels the middle of its drawn letters
    lies below the middle of its drawn icon (None while either is not drawn yet)."""
    buttons = [b for b in page_eval(app, label, _WORDED_BUTTONS) if b[0] in want]
    assert {b[0] for b in buttons} == want, f"buttons with a word: {[b[0] for b in buttons]}"
    ox, oy = origin
    moved = lambda r: [r[0] + ox, r[1] + oy, r[2] + ox, r[3] + oy]
    shot = screenshot(d, d.tmp / f"{label}-words.png").astype(int)
    off = {}
    for word, button, icon, text in buttons:
        button, icon, text = moved(button), moved(icon), moved(text)
        i, t = _ink_rows(shot, button, icon[0], icon[2]), _ink_rows(shot, button, text[0], text[2])
        off[word] = None if not (i and t) else (t[0] + t[1]) / 2 - (i[0] + i[1]) / 2
    return off


def test_toolbar_words_stand_on_their_icons_centre_line(desk):
    """In the engine's own fonts, the letters of Save, Save as and Close are centred
    on their icons, in the floating toolbar and in the editor's docked one."""
    d, app, screen, shots = desk
    label = select(d, app, REGION)
    off = wait_until(lambda: (lambda o: o if None not in o.values() else None)(
        _words_off_their_icons(d, app, label, (0, 0), {"Save", "Save as", "Close"})), 30, interval=0.3,
        what="the floating toolbar drawn")
    assert all(abs(v) <= 1 for v in off.values()), f"floating toolbar, letters below their icons by px: {off}"

    key(d, "ctrl+e")
    wid = editor_window(d, 400, 300)
    x, y, _, _ = _client_rect(d, wid)
    # at the window's default width only Save and Copy keep their word
    off = wait_until(lambda: (lambda o: o if None not in o.values() else None)(
        _words_off_their_icons(d, app, "editor", (x, y), {"Save"})), 30, interval=0.3,
        what="the editor's toolbar drawn")
    assert all(abs(v) <= 1 for v in off.values()), f"editor's toolbar, letters below their icons by px: {off}"


def _save_dialog(d: Desktop) -> tuple[str, tuple[int, int, int, int], str]:
    """The save dialog once the window manager has it where it stays: its id, its
    rectangle and its window properties."""
    wid = wait_until(lambda: visible_windows(d, "^Save screenshot$"), 30, interval=0.2, what="the save dialog")[0]
    last = [None]

    def placed():
        now = _client_rect(d, wid)
        same, last[0] = now == last[0], now
        return same
    wait_until(placed, 30, interval=0.5, what="the save dialog placed")
    props = d.run(["xprop", "-id", wid, "WM_TRANSIENT_FOR", "_NET_WM_STATE"]).stdout.decode()
    return wid, last[0], props


def test_the_save_dialogs_fit_their_window_and_the_screen(desk):
    """The file chooser's own size, worked out from its font, is taller than the
    editor at its default size and than this 800 px screen."""
    d, app, screen, shots = desk
    select(d, app, REGION)
    key(d, "ctrl+shift+s")
    wid, (x, y, w, h), props = _save_dialog(d)
    assert 0 <= x and 0 <= y and x + w <= W and y + h <= H, f"the in-place save dialog at {(x, y, w, h)}"
    key(d, "Escape")
    app.proc.wait_line(r"save as: cancelled")

    select(d, app, REGION)
    key(d, "ctrl+e")
    editor = editor_window(d, 400, 300)
    focus(d, editor)
    key(d, "ctrl+shift+s")
    wid, (x, y, w, h), props = _save_dialog(d)
    ex, ey, ew, eh = _client_rect(d, editor)
    assert ex <= x and ey <= y and x + w <= ex + ew and y + h <= ey + eh, \
        f"the editor's save dialog at {(x, y, w, h)}, the editor at {(ex, ey, ew, eh)}"
    assert f"window id # {int(editor):#x}" in props and "_NET_WM_STATE_MODAL" in props, props
    key(d, "Escape")
    wait_until(lambda: not visible_windows(d, "^Save screenshot$"), 30, interval=0.2, what="the dialog closed")
    assert not pngs(shots)
