"""X11 scale as GTK has it: the listing's scale against a GTK probe in the same
session over Xft.dpi, GDK_SCALE and the XSETTINGS scale; then overlays on the
RandR rectangles, parked off screen, and exact crops at the scale GTK draws at."""
from __future__ import annotations

import sys
from pathlib import Path

import pytest

from app_util import start_app
from capture_util import assert_same_pixels, list_monitors
from harness import Desktop, have, wait_until
from pages_util import coord_pattern, drag, paint_screen, png_rgba
from session_util import overlay_geometry
from test_overlay_select import BASE, _saved, _trigger

pytestmark = pytest.mark.skipif(not have("xsettingsd"), reason="xsettingsd missing")

PROBE = Path(__file__).with_name("gdk_scale_probe.py")
LAYOUT = [("LEFT", 0, 0, 1000, 900), ("RIGHT", 1000, 100, 600, 700)]


def gtk_scale(d: Desktop, env: dict) -> int:
    return int(d.run([sys.executable, PROBE], env=env).stdout.decode().strip())


def start_xsettings(d: Desktop, scale: int):
    """An XSETTINGS manager announcing Gdk/WindowScalingFactor; answers once it
    owns the screen's selection."""
    conf = d.tmp / "xsettingsd.conf"
    conf.write_text(f"Gdk/WindowScalingFactor {scale}\n")
    p = d.spawn(["xsettingsd", "-c", conf], name="xsettingsd")
    p.wait_line(r"Took ownership of selection _XSETTINGS_S0", 10)
    return p


def without_gdk_scale(d: Desktop):
    d.env.pop("GDK_SCALE", None)


def test_listing_scale_is_the_scale_gtk_draws_at(tmp_path):
    """Every combination of {Xft.dpi 96/120/144} x {GDK_SCALE unset/1/2} x
    {XSETTINGS scale none/2}: the listing's scale and logical rectangles are
    GTK's; Xft.dpi never moves them."""
    d = Desktop(tmp_path, width=1600, height=900, monitors=[(n, x, y, w, h, False) for n, x, y, w, h in LAYOUT])
    without_gdk_scale(d)
    try:
        seen = []
        for xsettings in (None, 2):
            if xsettings:
                start_xsettings(d, xsettings)
            for dpi in (96, 120, 144):
                d.run(["xrdb", "-merge"], input=f"Xft.dpi: {dpi}\n".encode())
                for gdk_scale in (None, "1", "2"):
                    env = {"GDK_SCALE": gdk_scale} if gdk_scale else {}
                    case = f"Xft.dpi {dpi}, GDK_SCALE {gdk_scale}, XSETTINGS {xsettings}"
                    want = gtk_scale(d, env)
                    listed = {m["name"]: m for m in list_monitors(d, env=env)}
                    for n, x, y, w, h in LAYOUT:
                        m = listed[n]
                        assert (m["scale"], m["x"], m["y"], m["width"], m["height"]) == (
                            float(want), x // want, y // want, w // want, h // want), case
                    seen.append((case, want))
        # The table reached both scales, and each fault case lands where GTK does.
        assert {s for _, s in seen} == {1, 2}
        assert dict(seen)["Xft.dpi 144, GDK_SCALE None, XSETTINGS None"] == 1
        assert dict(seen)["Xft.dpi 96, GDK_SCALE None, XSETTINGS 2"] == 2
        assert dict(seen)["Xft.dpi 120, GDK_SCALE 1, XSETTINGS 2"] == 1
    finally:
        d.close()


TWO = [("LEFT", 0, 0, 1024, 768, True), ("RIGHT", 1024, 0, 1024, 768, False)]


# The pixel check runs on a subset: the two measured faults (Xft.dpi taken for the
# window scale; the XSETTINGS scale missed), the variable over the settings
# manager, and scale 2 from the variable, where the parking point once wrapped.
@pytest.mark.parametrize("dpi,gdk_scale,xsettings,scale", [
    (144, None, None, 1), (96, None, 2, 2), (120, "1", 2, 1), (144, "2", None, 2)],
    ids=["xft-dpi-144", "xsettings-2", "variable-over-xsettings", "variable-2"])
def test_overlays_cover_each_monitor_and_crops_are_exact(tmp_path, dpi, gdk_scale, xsettings, scale):
    d = Desktop(tmp_path, 2048, 768, monitors=TWO, wm=True)
    without_gdk_scale(d)
    try:
        d.run(["xrdb", "-merge"], input=f"Xft.dpi: {dpi}\n".encode())
        if xsettings:
            start_xsettings(d, xsettings)
        env = {"GDK_SCALE": gdk_scale} if gdk_scale else {}
        assert gtk_scale(d, env) == scale
        screen = coord_pattern(2048, 768)
        paint_screen(d, screen)
        shots = tmp_path / "shots"
        shots.mkdir()
        app = start_app(d, settings={**BASE, "afterCapture": "save", "saveDir": str(shots)}, env=env)
        wait_until(lambda: len(overlay_geometry(d)) == 2, 30, what="two overlay windows")
        # Parked: wholly outside the screen.
        for x, y, w, h in overlay_geometry(d):
            assert x + w <= 0 and y + h <= 0, (x, y, w, h)
        _trigger(d, app, count=2)
        rects = sorted((x, y, w, h) for _, x, y, w, h, _ in TWO)
        wait_until(lambda: overlay_geometry(d) == rects, 10,
                   what=f"overlays on the RandR rectangles {rects}, not {overlay_geometry(d)}")
        # A drag on the second monitor, in screen pixels, even so that scale 2 is
        # exact. WebKit's own zoom by Xft.dpi once shifted such a crop by pixels.
        drag(d, (1124, 100), (1326, 252))
        got = png_rgba(_saved(app, shots))
        assert_same_pixels(got, screen[100:252, 1124:1326], f"region of the second monitor at scale {scale}")
        # Hidden again: parked wholly outside the screen.
        wait_until(lambda: all(x + w <= 0 and y + h <= 0 for x, y, w, h in overlay_geometry(d)), 20,
                   what=f"the overlays parked, not {overlay_geometry(d)}")
    finally:
        d.close()


@pytest.mark.parametrize("before,after", [(1, 2), (2, 1)], ids=["1-to-2", "2-to-1"])
def test_a_scale_change_during_a_capture_ends_it_and_the_next_is_exact(tmp_path, before, after):
    """The settings manager announces a new window scale while the overlays are
    up: that capture ends with nothing saved (its frozen picture and crop are in
    the old scale, its windows now in the new one); the next capture crops
    exactly at the new scale."""
    import signal

    d = Desktop(tmp_path, 2048, 768, monitors=TWO, wm=True)
    without_gdk_scale(d)
    try:
        xsettings = start_xsettings(d, before)
        screen = coord_pattern(2048, 768)
        paint_screen(d, screen)
        shots = tmp_path / "shots"
        shots.mkdir()
        app = start_app(d, settings={**BASE, "afterCapture": "save", "saveDir": str(shots)})
        wait_until(lambda: len(overlay_geometry(d)) == 2, 30, what="two overlay windows")
        rects = sorted((x, y, w, h) for _, x, y, w, h, _ in TWO)
        mark = _trigger(d, app, count=2)
        wait_until(lambda: overlay_geometry(d) == rects, 10, what="overlays on the RandR rectangles")

        (d.tmp / "xsettingsd.conf").write_text(f"Gdk/WindowScalingFactor {after}\n")
        xsettings.p.send_signal(signal.SIGHUP)
        wait_until(lambda: gtk_scale(d, {}) == after, 20, what=f"GTK at scale {after}")
        app.proc.wait_line(r"\[capture\] the scale of monitor \d+ changed to %d during the capture; "
                           r"the capture is cancelled" % after, 20, start=mark)
        wait_until(lambda: all(x + w <= 0 and y + h <= 0 for x, y, w, h in overlay_geometry(d)), 20,
                   what=f"the overlays parked, not {overlay_geometry(d)}")
        # A drag now reaches no overlay: nothing is saved.
        drag(d, (1124, 100), (1326, 252))
        assert not [e for e in app.control.emitted() if e["event"] in ("capture-done", "capture-error")]
        assert list(shots.iterdir()) == []

        _trigger(d, app, count=2)
        wait_until(lambda: overlay_geometry(d) == rects, 10, what="overlays on the RandR rectangles again")
        drag(d, (1124, 100), (1326, 252))
        got = png_rgba(_saved(app, shots))
        assert_same_pixels(got, screen[100:252, 1124:1326], f"region after the change to scale {after}")
    finally:
        d.close()
