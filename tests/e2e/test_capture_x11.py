"""Monitors and grabs of the real X11 backend under Xvfb, through brenvik-grab."""
import re

import pytest

from capture_util import assert_same_pixels, capture, list_monitors, load_rgba, paint_root, pattern, run_grab
from harness import Desktop

W, H = 1600, 900
LAYOUT = [("LEFT", 0, 0, 1000, 900), ("RIGHT", 1000, 100, 600, 700)]


def randr_order(desktop):
    out = desktop.run(["xrandr", "--listmonitors"]).stdout.decode()
    return [m.group(1) for m in re.finditer(r"^\s*\d+: [+*]*(\S+)", out, re.M)]


@pytest.mark.parametrize("primary,shm", [(None, True), ("RIGHT", True), ("RIGHT", False)],
                         ids=["no-primary", "primary", "primary-without-mit-shm"])
def test_each_monitor_matches_the_painted_screen(tmp_path, primary, shm):
    monitors = [(n, x, y, w, h, n == primary) for n, x, y, w, h in LAYOUT]
    d = Desktop(tmp_path, width=W, height=H, monitors=monitors,
                xvfb_args=() if shm else ("-extension", "MIT-SHM"))
    try:
        screen = pattern(W, H)
        paint_root(d, screen)
        listed = list_monitors(d)
        assert [m["name"] for m in listed] == randr_order(d)
        by_name = {m["name"]: m for m in listed}
        assert set(by_name) == {"LEFT", "RIGHT"}
        for n, x, y, w, h in LAYOUT:
            m = by_name[n]
            assert (m["x"], m["y"], m["width"], m["height"], m["scale"]) == (x, y, w, h, 1.0)
            assert m["primary"] == (n == primary)

        shots = capture(d, tmp_path / "out")
        assert [s["id"] for s in shots] == [m["id"] for m in listed]
        for s in shots:
            _, x, y, w, h = next(l for l in LAYOUT if l[0] == s["name"])
            assert (s["imageWidth"], s["imageHeight"]) == (w, h)
            assert_same_pixels(load_rgba(s["path"]), screen[y:y + h, x:x + w], s["name"])

        # A second capture in the same way must not serve a stale frame.
        screen2 = pattern(W, H, seed=99)
        paint_root(d, screen2)
        for s in capture(d, tmp_path / "again"):
            _, x, y, w, h = next(l for l in LAYOUT if l[0] == s["name"])
            assert_same_pixels(load_rgba(s["path"]), screen2[y:y + h, x:x + w], s["name"] + " again")
    finally:
        d.close()


def test_ids_stay_stable_and_scale_follows_gdk(tmp_path):
    d = Desktop(tmp_path, width=W, height=H,
                monitors=[(n, x, y, w, h, False) for n, x, y, w, h in LAYOUT])
    try:
        first = list_monitors(d)
        assert [m["id"] for m in list_monitors(d)] == [m["id"] for m in first]

        scaled = list_monitors(d, env={"GDK_SCALE": "2"})
        assert [(m["x"], m["y"], m["width"], m["height"], m["scale"]) for m in scaled] == [
            (m["x"] // 2, m["y"] // 2, m["width"] // 2, m["height"] // 2, 2.0) for m in first]

        # Xft.dpi sizes GTK's text only: the windows stay at scale 1.
        d.run(["xrdb", "-merge"], input=b"Xft.dpi: 144\n")
        assert list_monitors(d) == first
        # The image stays in physical pixels.
        shots = {s["name"]: s for s in capture(d, tmp_path / "out", env={"GDK_SCALE": "2"})}
        assert (shots["LEFT"]["imageWidth"], shots["LEFT"]["imageHeight"]) == (1000, 900)
    finally:
        d.close()


def test_a_monitor_off_the_screen_fails_the_whole_capture(tmp_path):
    d = Desktop(tmp_path, width=W, height=H,
                monitors=[("IN", 0, 0, 800, 900, True), ("OUT", 800, 0, 1200, 900, False)])
    try:
        listed = list_monitors(d)
        out_id = next(m["id"] for m in listed if m["name"] == "OUT")
        r = run_grab(d, "capture", tmp_path, check=False)
        assert r.returncode == 1
        assert f"cannot capture monitor {out_id}: " in r.stderr.decode()
        assert not list(tmp_path.glob("*.png")), "a failed capture must leave no images"
    finally:
        d.close()


def test_no_display_is_a_listing_failure(desktop):
    r = run_grab(desktop, "list", env={"DISPLAY": ":65000"}, check=False)
    assert r.returncode == 1
    assert "cannot list monitors: cannot open X display" in r.stderr.decode()
