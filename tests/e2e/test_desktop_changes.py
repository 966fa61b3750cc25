"""Desktops that change under a running program (a monitor resized under its
name, the window scale changed by the settings manager, a sway output's mode or
scale): the overlays kept from the first session lie on the new rectangles in
the second, and a drag there saves the exact crop. And desktops that are not
what they seem: GTK's X11 backend on sway's Xwayland, DISPLAY alone on a
Wayland desktop, a portal that keeps the capture waiting, a compositor without
layer-shell or a seat."""
from __future__ import annotations

import re
import signal

import pytest

from app_util import start_app
from capture_util import assert_same_pixels, list_monitors
from harness import Desktop, have, wait_until
from pages_util import coord_pattern, drag, page_eval, paint_screen, png_rgba, wait_overlay_page, wait_page
from session_util import overlay_geometry
from test_overlay_select import BASE, _trigger
from test_scale_x11 import start_xsettings, without_gdk_scale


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
    wait_until(lambda: overlay_geometry(d) == sorted(rects), 10,
               what=f"{what}: overlays on {sorted(rects)}, not {overlay_geometry(d)}")
    drag(d, start, end)
    got = png_rgba(_saved_nth(app, shots, n))
    (x0, y0), (x1, y1) = start, end
    assert_same_pixels(got, screen[y0:y1, x0:x1], what)
    wait_until(lambda: all(x + w <= 0 and y + h <= 0 for x, y, w, h in overlay_geometry(d)), 20,
               what=f"{what}: the overlays parked, not {overlay_geometry(d)}")


def _start(tmp_path, width, height, monitors, env=None, xsettings=None):
    d = Desktop(tmp_path, width, height, monitors=monitors, wm=True)
    without_gdk_scale(d)
    daemon = start_xsettings(d, xsettings) if xsettings else None
    screen = coord_pattern(width, height)
    paint_screen(d, screen)
    shots = tmp_path / "shots"
    shots.mkdir()
    app = start_app(d, settings={**BASE, "afterCapture": "save", "saveDir": str(shots)}, env=env)
    wait_until(lambda: len(overlay_geometry(d)) == len(monitors), 30, what="the overlay windows")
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
needs_xwayland = pytest.mark.skipif(not all(have(t) for t in ("sway", "grim", "Xwayland", "xhost")),
                                    reason="sway, grim, Xwayland and xhost are needed")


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
        d.hold_pointer()
        yield d
    finally:
        if d:
            d.close()
        sway.close()


def _wayland_round(d, app, shots, n, tmp, name, at, size):
    """One capture under sway: every overlay page laid out at its output's logical
    size, and a drag of `size` logical pixels at `at` on output `name` saving those
    pixels of the output exactly (screencopy's picture taken just before and
    after). `n`: the round's number, for its files' names."""
    from capture_util import capture, load_rgba
    from test_overlay_wayland import _trigger as wl_trigger, pointer

    outputs = {o["name"]: o for o in d.sway.outputs()}
    # The background client redraws after a change, at its own pace: a picture
    # seen twice may still be the old one. A round whose output changed between
    # the pictures before and after it proves nothing and is taken again.
    shot = iter(range(1000))
    shots_of = lambda: {m["name"]: (m, load_rgba(m["path"])) for m in capture(d, tmp / f"raw-{n}-{next(shot)}")}
    same = lambda a, b: all(a[k][1].shape == b[k][1].shape and (a[k][1] == b[k][1]).all() for k in a)
    for attempt in range(5):
        raw = shots_of()

        def steady():
            nonlocal raw
            again = shots_of()
            was, raw = raw, again
            return same(was, again)
        wait_until(steady, 30, interval=0.3, what="a steady picture on every output")
        saved = len(_shots(shots))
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
        try:
            files = wait_until(lambda: len(_shots(shots)) > saved and _shots(shots), 30, what=f"crop {n} saved")
        except TimeoutError as e:
            # What the program said since the trigger tells a lost drag from a failed save.
            raise AssertionError(f"{e}; the program said:\n" + "\n".join(app.proc.lines[mark:])) from None
        app.proc.wait_line(r"overlay \d+ reset", 20, start=mark)
        try:
            # The overlays gone and the picture of before back.
            wait_until(lambda: same(raw, shots_of()), 10, interval=0.3, what="the same picture after the round")
        except TimeoutError:
            continue
        got = png_rgba(max(files, key=lambda p: p.stat().st_mtime_ns))
        want = raw[name][1][int(at[1] * scale):int((at[1] + size[1]) * scale),
                            int(at[0] * scale):int((at[0] + size[0]) * scale)]
        assert got.shape == want.shape, (name, got.shape, want.shape)
        assert (got == want).all(), f"crop {n} on {name}: the pixels differ from the output's"
        return
    raise AssertionError(f"round {n}: the output's picture changed during each of 5 captures")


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


@needs_sway
@pytest.mark.parametrize("before,after", [("1", "2"), ("2", "1")], ids=["1-to-2", "2-to-1"])
def test_an_output_scale_changed_during_a_capture_under_sway(sway_desk, tmp_path, before, after):
    """An output's scale changes while the overlays are up: that capture ends with
    nothing saved (its frozen picture and crop are in the old scale); the next
    one crops that output exactly at the new scale."""
    from test_overlay_wayland import _trigger as wl_trigger, pointer

    d = sway_desk
    d.sway.swaymsg("output", "HEADLESS-2", "scale", before)
    wait_until(lambda: {o["name"]: o["scale"] for o in d.sway.outputs()}["HEADLESS-2"] == float(before), 20,
               what=f"HEADLESS-2 at scale {before}")
    shots = tmp_path / "shots"
    shots.mkdir()
    app = start_app(d, settings={**BASE, "afterCapture": "save", "saveDir": str(shots), "cliTriggers": True})
    mark = wl_trigger(d, app, 2)
    d.sway.swaymsg("output", "HEADLESS-2", "scale", after)
    app.proc.wait_line(r"\[capture\] the scale of monitor \d+ changed to %s during the capture; "
                       r"the capture is cancelled" % after, 30, start=mark)
    app.proc.wait_line(r"overlay \d+ reset", 20, start=mark)
    # A drag on that output now reaches no overlay: nothing is saved.
    outputs = {o["name"]: o for o in d.sway.outputs()}
    r = outputs["HEADLESS-2"]["rect"]
    pointer(d, outputs.values(), "move", r["x"] + 50, r["y"] + 40, "pause", 100, "down",
            "move", r["x"] + 150, r["y"] + 116, "pause", 100, "up")
    assert not [e for e in app.control.emitted() if e["event"] in ("capture-done", "capture-error")]
    assert _shots(shots) == []
    _wayland_round(d, app, shots, 1, tmp_path, "HEADLESS-2", (50, 40), (100, 76))


# ------------------------------------------------- GTK's X11 backend on sway

@pytest.fixture
def xwayland_desk(tmp_path):
    """Headless sway with two outputs, scale 1 and 2, each its own picture, and
    its Xwayland; answers the desktop, the outputs, the live pictures (grim) and
    the Xwayland display."""
    import os

    import numpy as np
    from PIL import Image

    from capture_util import Sway, pattern
    from test_overlay_wayland import SwayDesktop, grim

    bg = tmp_path / "bg.png"
    Image.fromarray(pattern(1280, 720, seed=3)).save(bg)
    sway = Sway(bg)
    d = None
    try:
        sway.swaymsg("create_output")
        for i, (name, scale, x) in enumerate((("HEADLESS-1", 1, 0), ("HEADLESS-2", 2, 1280))):
            own = sway.tmp / f"bg-{name}.png"
            Image.fromarray(pattern(1280, 720, seed=20 + i)).save(own)
            os.chmod(own, 0o644)
            sway.swaymsg("output", name, "mode", "1280x720", "pos", str(x), "0", "scale", str(scale),
                         "bg", str(own), "stretch")
        display = sway.xwayland()
        d = SwayDesktop(sway, tmp_path)
        d.hold_pointer()
        refs = {}
        for name in ("HEADLESS-1", "HEADLESS-2"):
            def steady(name=name):
                a = grim(d, name, tmp_path / f"ref-{name}-a.png")
                b = grim(d, name, tmp_path / f"ref-{name}-b.png")
                refs[name] = a
                return a.std() > 20 and bool((a == b).all())
            wait_until(steady, 30, interval=0.3, what=f"a steady picture on {name}")
        yield d, {o["name"]: o for o in sway.outputs()}, refs, display
    finally:
        if d:
            d.close()
        sway.close()


@needs_xwayland
def test_gtk_x11_backend_on_sway_covers_each_output(xwayland_desk, tmp_path):
    """GDK_BACKEND=x11 with DISPLAY on sway's Xwayland: one override-redirect
    overlay per output on its rectangle, each showing its own frozen image, and a
    drag on each saving that output's pixels."""
    from capture_util import capture, load_rgba
    from test_overlay_wayland import _trigger as wl_trigger, _wait_frozen, pointer

    d, outputs, refs, display = xwayland_desk
    shots = tmp_path / "shots"
    shots.mkdir()
    app = start_app(d, settings={**BASE, "afterCapture": "save", "saveDir": str(shots), "cliTriggers": True},
                    env={"GDK_BACKEND": "x11", "DISPLAY": display})
    for n, name in enumerate(("HEADLESS-2", "HEADLESS-1"), 1):
        # Taken again each round: the seat's cursor is drawn into the outputs and
        # the last drag left it elsewhere.
        raw_info = capture(d, tmp_path / f"raw-{n}")
        raw = {m["name"]: load_rgba(m["path"]) for m in raw_info}
        mark = wl_trigger(d, app, 2)
        # Xwayland draws its windows at scale 1: the scale-2 output shows the
        # picture enlarged, so it only comes close there.
        _wait_frozen(d, refs, tmp_path, f"capture {n}", coarse=("HEADLESS-2",))
        for m in raw_info:
            rect = outputs[m["name"]]["rect"]
            inner = page_eval(app, f"overlay-{m['id']}", "return [window.innerWidth, window.innerHeight];")
            assert inner == [rect["width"], rect["height"]], (n, m["name"], inner, rect)
        r = outputs[name]["rect"]
        scale = outputs[name]["scale"]
        x0, y0 = r["x"] + 100, r["y"] + 60
        # The pointer comes over from the other output first: Xwayland hands the
        # window the pointer on its own time.
        pointer(d, outputs.values(), "move", x0 + 20, y0 + 20, "pause", 300, "move", x0, y0, "pause", 100,
                "down", "move", x0 + 100, y0 + 70,
                "move", x0 + 200, y0 + 140, "pause", 100, "up")
        files = wait_until(lambda: len(_shots(shots)) == n and _shots(shots), 30, what=f"the crop of {name}")
        got = png_rgba(max(files, key=lambda p: p.stat().st_mtime_ns))
        want = raw[name][int(60 * scale):int(200 * scale), int(100 * scale):int(300 * scale)]
        assert got.shape == want.shape, (name, got.shape, want.shape)
        assert (got == want).all(), f"{name}: the crop differs from the output's pixels"
        app.proc.wait_line(r"overlay \d+ reset", 20, start=mark)


XWAYLAND_VARIANTS = {
    "gdk-backend-x11": lambda display: {"GDK_BACKEND": "x11", "DISPLAY": display},
    "only-display": lambda display: {"WAYLAND_DISPLAY": None, "XDG_SESSION_TYPE": None, "GDK_BACKEND": None,
                                     "DISPLAY": display},
}


@needs_xwayland
@pytest.mark.parametrize("variant", list(XWAYLAND_VARIANTS))
def test_keys_reach_the_overlays_under_xwayland(xwayland_desk, tmp_path, variant):
    """Override-redirect overlays on Xwayland get the keyboard from the compositor:
    Escape ends a session with no click, after a pointer motion and after a
    click; in the in-place annotator `r` takes the rectangle and Ctrl+S saves
    the selection with the shape drawn."""
    from capture_util import capture, load_rgba
    from test_overlay_wayland import _trigger as wl_trigger, pointer

    d, outputs, refs, display = xwayland_desk
    # A headless seat has a keyboard only while a virtual one is connected.
    d.spawn(["wtype", "-s", "3600000"], name="keyboard")
    shots = tmp_path / "shots"
    shots.mkdir()
    app = start_app(d, settings={**BASE, "afterCapture": "editor", "saveDir": str(shots), "cliTriggers": True},
                    env=XWAYLAND_VARIANTS[variant](display))
    r = outputs["HEADLESS-1"]["rect"]
    x0, y0 = r["x"] + 100, r["y"] + 100

    def both_reset(mark):
        # Each page says so: the next capture is asked only once both did.
        wait_until(lambda: len(re.findall(r"overlay \d+ reset", "\n".join(app.proc.lines[mark:]))) >= 2, 30,
                   what="both overlays reset")

    def escape_ends(before):
        mark = wl_trigger(d, app, 2)
        before()
        d.run(["wtype", "-k", "Escape"])
        both_reset(mark)
        assert _shots(shots) == []

    escape_ends(lambda: None)
    escape_ends(lambda: pointer(d, outputs.values(), "move", x0 + 300, y0 + 200, "pause", 100, "move", x0, y0))
    escape_ends(lambda: pointer(d, outputs.values(), "move", x0, y0, "pause", 100, "down", "pause", 50, "up"))

    # A selection of 400 x 300 on the scale-1 output, then a rectangle in it; the
    # output's picture taken just before, as the capture freezes it.
    raw = {m["name"]: load_rgba(m["path"]) for m in capture(d, tmp_path / "raw")}["HEADLESS-1"]
    mark = wl_trigger(d, app, 2)
    pointer(d, outputs.values(), "move", x0 + 20, y0 + 20, "pause", 300, "move", x0, y0, "pause", 100,
            "down", "move", x0 + 200, y0 + 150, "move", x0 + 400, y0 + 300, "pause", 100, "up")
    label = app.proc.wait_line(r"annotating on overlay (\d+)", 30, start=mark).group(1)
    label = f"overlay-{label}"
    wait_page(app, label, "return !!document.querySelector('.inplace .floating-toolbar');",
              what="the in-place annotator")
    d.run(["wtype", "r"])
    wait_page(app, label, "return !!document.querySelector('.tool-btn.active[title^=\"Rectangle\"]');",
              what="the rectangle tool")
    pointer(d, outputs.values(), "move", x0 + 100, y0 + 80, "pause", 100, "down", "move", x0 + 200, y0 + 150,
            "move", x0 + 300, y0 + 220, "pause", 100, "up")
    wait_page(app, label, "return !!document.querySelector('button[title^=\"Undo\"]:not([disabled])');",
              what="the drawn rectangle")
    d.run(["wtype", "-M", "ctrl", "s", "-m", "ctrl"])
    [saved] = wait_until(lambda: _shots(shots), 30, what="the annotated selection saved")
    img = png_rgba(saved)
    assert img.shape[:2] == (300, 400), img.shape
    raw = raw[100:400, 100:500]
    # The rectangle's outline is there, the rest of the selection is the output's.
    differs = (img[..., :3] != raw[..., :3]).any(axis=2)
    assert differs[80, 150:250].all() and differs[100:200, 100].all(), "no rectangle outline in the saved picture"
    assert not differs[:60].any() and not differs[240:].any(), "pixels off the shape differ from the output's"
    both_reset(mark)
    assert not re.search(r"(Gtk|Gdk|GLib-GObject)-(WARNING|CRITICAL)", app.proc.output()), app.proc.output()


# ------------------------------------------------------ a portal that waits

@needs_sway
@pytest.mark.parametrize("desktop,capabilities,summary,body", [
    # No portal backend asks anyone here: it is the desktop's answer that is late,
    # and a service without markup gets the text as it is.
    ("sway", "body", "Waiting for the desktop",
     "Brenvik is waiting for the desktop's answer to take a screenshot"),
    # GNOME's portal asks the user; a service that reads markup gets it escaped.
    ("GNOME", "body,body-markup", "Waiting for permission",
     "Brenvik is waiting for the desktop&apos;s permission to take a screenshot"),
], ids=["no-permission-plain", "permission-markup"])
def test_a_portal_that_does_not_answer_is_said_once_while_waiting(sway_desk, tmp_path, desktop, capabilities,
                                                                   summary, body):
    """The screenshot portal asks the user (or has no backend that answers): the
    desktop is told once, in words true for it, while the capture still waits,
    and the capture then ends with the portal's time-out as before."""
    import json
    import sys
    from pathlib import Path

    d = sway_desk
    here = Path(__file__).parent
    log = tmp_path / "notices.jsonl"
    d.spawn([sys.executable, here / "notify_stub.py", log, capabilities], name="notifyd")
    stub = d.spawn([sys.executable, here / "capture_portal_stub.py", tmp_path, "silent"], name="portal")
    stub.wait_line("^ready$", 30)
    wait_until(lambda: b"org.freedesktop.Notifications" in d.run(
        ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
         "--method", "org.freedesktop.DBus.ListNames"]).stdout, 30, what="the notification service")
    app = start_app(d, settings={**BASE, "afterCapture": "save", "saveDir": str(tmp_path), "cliTriggers": True},
                    env={"BRENVIK_TEST_CAPTURE_BACKEND": "portal", "BRENVIK_TEST_PORTAL_TIMEOUT_MS": "20000",
                         "XDG_CURRENT_DESKTOP": desktop})
    mark = app.proc.mark()
    assert app.second("--capture").returncode == 0
    token = stub.wait_line(r"^token (\S+)$", 30).group(1)
    notices = wait_until(lambda: log.exists() and log.read_text().splitlines(), 30, what="the waiting notice")
    # Said while the request is still open, not at its end.
    assert not re.search(r"^closed ", stub.output(), re.M), stub.output()
    assert [json.loads(n) for n in notices] == [{"app": "Brenvik", "summary": summary, "body": body}]
    app.proc.wait_line(r"\[capture\] .*the screenshot portal did not answer", 40, start=mark)
    assert stub.wait_line(r"^closed (\S+)$", 10).group(1).endswith("/" + token)
    failed = wait_until(lambda: [e for e in app.control.emitted() if e["event"] == "capture-error"], 20,
                        what="capture-error")
    assert len(failed) == 1 and failed[0]["payload"].endswith("the screenshot portal did not answer"), failed
    # Once for the capture, though each output's capture waited for the same shot.
    assert len(log.read_text().splitlines()) == 1


# ----------------------------------------------------- a quiet start-up

# What GTK, GDK and GLib say when they are asked something they cannot answer.
TOOLKIT_COMPLAINT = re.compile(r"(Gtk|Gdk|GLib|GLib-GObject|GLib-GIO|WebKit)-(WARNING|CRITICAL)|"
                               r"compositor does not support the Layer Shell")


class Weston:
    """Headless weston (no layer-shell, no screencopy, a seat without devices),
    run as root on a runtime folder of its own."""

    def __init__(self, tmp):
        import os

        from harness import Proc
        self.run_dir = tmp / "weston-run"
        self.run_dir.mkdir(mode=0o700)
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(tmp), "LANG": "C.UTF-8",
                    "XDG_RUNTIME_DIR": str(self.run_dir), "WAYLAND_DISPLAY": "wayland-weston",
                    "XDG_SESSION_TYPE": "wayland"}
        self.proc = Proc(["weston", "--backend=headless-backend.so", "--socket=wayland-weston", "--width=1280",
                          "--height=720", "--idle-time=0"], self.env, name="weston")
        wait_until(lambda: (self.run_dir / "wayland-weston").exists(), 30, what="weston's socket")
        wait_until(lambda: self.proc.p.poll() is not None or "launching '/usr/lib" in self.proc.output(), 30,
                   what="weston's shell")

    def close(self):
        self.proc.kill()


@pytest.mark.parametrize("desktop", ["sway", "weston"])
def test_start_up_prints_no_toolkit_warning(tmp_path, desktop):
    """A normal start on a desktop without layer-shell (weston, whose headless seat
    has no keyboard or pointer either) and on one with it (sway): up to the
    hidden overlays, nothing from the toolkit on standard error."""
    from PIL import Image

    from capture_util import Sway, pattern
    from test_overlay_wayland import SwayDesktop

    if not have(desktop):
        pytest.skip(f"{desktop} missing")
    if desktop == "sway":
        bg = tmp_path / "bg.png"
        Image.fromarray(pattern(640, 480)).save(bg)
        server = Sway(bg)
    else:
        server = Weston(tmp_path)
    d = None
    try:
        d = SwayDesktop(server, tmp_path)
        app = start_app(d, settings=BASE)
        mid = int(app.proc.wait_line(r"created overlay-(\d+) ", 30).group(1))
        # Every page of the start loaded: an overlay's and the recording bar's.
        wait_overlay_page(app, mid)
        wait_page(app, "recorder", "return !!window.__BRENVIK__;")
        out = app.proc.output()
        if desktop == "weston":
            # Left: GDK's keymap asks the absent seat for its keyboard whenever GTK
            # or WebKit looks a key up; not reached from here.
            out = re.sub(r".*Gdk-CRITICAL.*gdk_seat_get_keyboard.*", "", out)
        assert not TOOLKIT_COMPLAINT.search(out), out
    finally:
        if d:
            d.close()
        server.close()


@needs_xwayland
def test_only_display_on_sway_gives_the_real_pixels_or_says_why(xwayland_desk, tmp_path):
    """DISPLAY alone (no WAYLAND_DISPLAY, no session type), as from some
    launchers: Xwayland's root is black where Wayland windows are, so the pixels
    come from the Wayland desktop behind it; where none is found the capture
    fails and says why, never a black picture."""
    from capture_util import grab_tool, load_rgba

    d, outputs, refs, display = xwayland_desk
    import json

    def grab(folder, env=None):
        folder.mkdir()
        r = d.sway.run([grab_tool(), "capture", folder], env=env, check=False)
        return r, [json.loads(line) for line in r.stdout.decode().splitlines() if line.strip()]

    wayland = {m["name"]: load_rgba(m["path"]) for m in grab(tmp_path / "wl")[1]}
    only_x = {"WAYLAND_DISPLAY": None, "XDG_SESSION_TYPE": None, "DISPLAY": display}
    r, shots = grab(tmp_path / "x", only_x)
    assert r.returncode == 0, r.stderr.decode()
    assert sorted(s["name"] for s in shots) == sorted(wayland)
    for s in shots:
        assert (load_rgba(s["path"]) == wayland[s["name"]]).all(), s["name"]
    # No Wayland display to be found: a clear failure.
    empty = tmp_path / "no-runtime"
    empty.mkdir(mode=0o700)
    r, _ = grab(tmp_path / "y", {**only_x, "XDG_RUNTIME_DIR": str(empty)})
    assert r.returncode != 0
    assert "the X display is Xwayland, which shows no Wayland window" in r.stderr.decode(), r.stderr.decode()
    assert list((tmp_path / "y").iterdir()) == []
