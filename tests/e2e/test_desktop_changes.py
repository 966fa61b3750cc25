"""Desktops that change under a running program: a monitor resized under its
name, the window scale changed by the settings manager. The overlays kept from
the first session must lie on the new rectangles in the second, and a drag there
must save the exact crop."""
from __future__ import annotations

import re
import signal

import pytest

from app_util import start_app
from capture_util import assert_same_pixels, list_monitors
from harness import Desktop, have, wait_until
from pages_util import coord_pattern, drag, page_eval, paint_screen, png_rgba
from test_overlay_select import BASE, _trigger
from test_scale_x11 import overlay_windows, start_xsettings, without_gdk_scale


def _shots(folder):
    return sorted(p for p in folder.iterdir() if p.suffix == ".png")


def _saved_nth(app, folder, n):
    """The n-th PNG saved in `folder` (1-based), once the backend reports it."""
    done = wait_until(lambda: [e for e in app.control.emitted() if e["event"] == "capture-done"],
                      20, interval=0.1, what=f"capture-done {n}")
    files = _shots(folder)
    assert len(files) == n, files
    assert done[-1]["payload"] in map(str, files), done
    return done[-1]["payload"]


def _session(d, app, shots, n, rects, start, end, screen, what):
    """One capture: the overlays on `rects` (screen pixels), a drag from `start`
    to `end` (screen pixels) saves that part of `screen` exactly."""
    _trigger(d, app, count=len(rects))
    wait_until(lambda: sorted(overlay_windows(d)) == sorted(rects), 10,
               what=f"{what}: overlays on {sorted(rects)}, not {overlay_windows(d)}")
    drag(d, start, end)
    got = png_rgba(_saved_nth(app, shots, n))
    (x0, y0), (x1, y1) = start, end
    assert_same_pixels(got, screen[y0:y1, x0:x1], what)
    wait_until(lambda: all(x + w <= 0 and y + h <= 0 for x, y, w, h in overlay_windows(d)), 20,
               what=f"{what}: the overlays parked, not {overlay_windows(d)}")


def _start(tmp_path, width, height, monitors, env=None, xsettings=None):
    d = Desktop(tmp_path, width, height, monitors=monitors, wm=True)
    without_gdk_scale(d)
    daemon = start_xsettings(d, xsettings) if xsettings else None
    screen = coord_pattern(width, height)
    paint_screen(d, screen)
    shots = tmp_path / "shots"
    shots.mkdir()
    app = start_app(d, settings={**BASE, "afterCapture": "save", "saveDir": str(shots)}, env=env)
    wait_until(lambda: len(overlay_windows(d)) == len(monitors), 30, what="the overlay windows")
    return d, app, screen, shots, daemon


def test_a_monitor_resized_under_its_name_gets_its_new_rectangle(tmp_path):
    left = ("LEFT", 0, 0, 1280, 900, True)
    d, app, screen, shots, _ = _start(tmp_path, 3200, 900, [left, ("RIGHT", 1280, 0, 1920, 900, False)])
    try:
        _session(d, app, shots, 1, [(0, 0, 1280, 900), (1280, 0, 1920, 900)],
                 (2020, 100), (2221, 251), screen, "before the change")
        # The same monitor, smaller and lower; the left one grows into the gap.
        # (xrandr refuses to set a monitor that exists: each goes and comes back at
        # once under its name, which keeps its id.)
        for name, geom, outputs in (("RIGHT", "1280/320x720/180+1920+180", "none"),
                                    ("LEFT", "1920/480x900/225+0+0", "screen")):
            d.run(["xrandr", "--delmonitor", name])
            d.run(["xrandr", "--setmonitor", ("*" if name == "LEFT" else "") + name, geom, outputs])
        _session(d, app, shots, 2, [(0, 0, 1920, 900), (1920, 180, 1280, 720)],
                 (2020, 300), (2221, 451), screen, "the resized monitor")
        _session(d, app, shots, 3, [(0, 0, 1920, 900), (1920, 180, 1280, 720)],
                 (1500, 100), (1701, 251), screen, "the grown monitor")
    finally:
        d.close()


@pytest.mark.skipif(not have("xsettingsd"), reason="xsettingsd missing")
def test_the_window_scale_changed_while_running(tmp_path):
    """XSETTINGS Gdk/WindowScalingFactor from 1 to 2 and back: the overlays keep
    covering their monitors in screen pixels, and crops stay exact."""
    mons = [("LEFT", 0, 0, 1920, 1080, True), ("RIGHT", 1920, 0, 1920, 1080, False)]
    rects = [(0, 0, 1920, 1080), (1920, 0, 1920, 1080)]
    d, app, screen, shots, daemon = _start(tmp_path, 3840, 1080, mons, xsettings=1)
    try:
        _session(d, app, shots, 1, rects, (2020, 100), (2221, 251), screen, "scale 1")
        for n, scale in ((2, 2), (3, 1)):
            mark = app.proc.mark()
            (d.tmp / "xsettingsd.conf").write_text(f"Gdk/WindowScalingFactor {scale}\n")
            daemon.p.send_signal(signal.SIGHUP)
            # GTK has taken the new scale once its windows are redrawn at it.
            wait_until(lambda: {m["scale"] for m in list_monitors(d)} == {float(scale)}, 20,
                       what=f"the listing at scale {scale}")
            _session(d, app, shots, n, rects, (2020, 100), (2222, 252), screen, f"scale {scale}")
            assert not re.search(r"Gtk-WARNING|CRITICAL", "\n".join(app.proc.lines[mark:]))
    finally:
        d.close()



# ---------------------------------------------------------------- under sway

needs_sway = pytest.mark.skipif(not all(have(t) for t in ("sway", "grim")), reason="sway and grim are needed")


@pytest.fixture
def sway_desk(tmp_path):
    from PIL import Image

    from capture_util import Sway, pattern
    from test_overlay_wayland import SwayDesktop

    bg = tmp_path / "bg.png"
    Image.fromarray(pattern(1920, 1080, seed=5)).save(bg)
    sway = Sway(bg)
    d = None
    try:
        sway.swaymsg("create_output")
        sway.swaymsg("output", "HEADLESS-1", "mode", "1920x1080", "pos", "0", "0", "scale", "1")
        sway.swaymsg("output", "HEADLESS-2", "mode", "1280x720", "pos", "1920", "0", "scale", "1")
        d = SwayDesktop(sway, tmp_path)
        yield d
    finally:
        if d:
            d.close()
        sway.close()


def _wayland_round(d, app, shots, n, tmp, name, at, size):
    """One capture under sway: every overlay page laid out at its output's logical
    size, and a drag of `size` logical pixels at `at` on output `name` saving those
    pixels of the output exactly (screencopy's picture taken just before)."""
    from capture_util import capture, load_rgba
    from test_overlay_wayland import _trigger as wl_trigger, pointer

    outputs = {o["name"]: o for o in d.sway.outputs()}
    # The background client redraws after a change: the same picture twice.
    shots_of = lambda k: {m["name"]: (m, load_rgba(m["path"])) for m in capture(d, tmp / f"raw-{n}-{k}")}
    tries = iter(range(1000))
    raw = shots_of(next(tries))

    def steady():
        nonlocal raw
        again = shots_of(next(tries))
        same = all(again[k][1].shape == raw[k][1].shape and (again[k][1] == raw[k][1]).all() for k in raw)
        raw = again
        return same
    wait_until(steady, 30, interval=0.3, what="a steady picture on every output")
    mark = wl_trigger(d, app, len(outputs))
    for m, _ in raw.values():
        rect = outputs[m["name"]]["rect"]
        inner = page_eval(app, f"overlay-{m['id']}", "return [window.innerWidth, window.innerHeight];")
        assert inner == [rect["width"], rect["height"]], (m["name"], inner, rect)
    r = outputs[name]["rect"]
    scale = outputs[name]["scale"]
    x0, y0 = r["x"] + at[0], r["y"] + at[1]
    x1, y1 = x0 + size[0], y0 + size[1]
    pointer(d, outputs.values(), "move", x0, y0, "pause", 100, "down", "move", (x0 + x1) // 2, (y0 + y1) // 2,
            "move", x1, y1, "pause", 100, "up")
    files = wait_until(lambda: len(_shots(shots)) == n and _shots(shots), 30, what=f"crop {n} saved")
    got = png_rgba(files[-1] if len(files) == 1 else max(files, key=lambda p: p.stat().st_mtime_ns))
    want = raw[name][1][int(at[1] * scale):int((at[1] + size[1]) * scale),
                        int(at[0] * scale):int((at[0] + size[0]) * scale)]
    assert got.shape == want.shape, (name, got.shape, want.shape)
    assert (got == want).all(), f"crop {n} on {name}: the pixels differ from the output's"
    app.proc.wait_line(r"overlay \d+ reset", 20, start=mark)


@needs_sway
def test_an_output_mode_or_scale_changed_under_sway(sway_desk, tmp_path):
    d = sway_desk
    shots = tmp_path / "shots"
    shots.mkdir()
    app = start_app(d, settings={**BASE, "afterCapture": "save", "saveDir": str(shots), "cliTriggers": True})
    _wayland_round(d, app, shots, 1, tmp_path, "HEADLESS-1", (50, 40), (100, 76))
    d.sway.swaymsg("output", "HEADLESS-1", "mode", "1280x720")
    _wayland_round(d, app, shots, 2, tmp_path, "HEADLESS-1", (50, 40), (100, 76))
    d.sway.swaymsg("output", "HEADLESS-2", "pos", "1280", "0", "scale", "2")
    _wayland_round(d, app, shots, 3, tmp_path, "HEADLESS-2", (50, 40), (100, 76))
    assert not re.search(r"Gtk-WARNING|Gtk-CRITICAL|Gdk-CRITICAL", app.proc.output()), app.proc.output()
