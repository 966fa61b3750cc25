"""Helpers for the capture-session tests: the probe overlay page, overlay window
geometry read from X, and a key-grab check made by another X client."""
from __future__ import annotations

import re
import shutil
import sys
from pathlib import Path

from app_util import App, start_app
from harness import Desktop, wait_until

PROBE = Path(__file__).resolve().parent / "session_probe"
OFFSCREEN = (-30000, -30000)

# Two side by side, the second primary; three in an L with a negative origin.
TWO = [("LEFT", 0, 0, 1920, 1080, False), ("RIGHT", 1920, 0, 1920, 1080, True)]
THREE = [("A", 0, 0, 1280, 1024, True), ("B", 1280, 0, 1280, 1024, False),
         ("C", 0, 1024, 1280, 1024, False)]


def screen_size(monitors):
    return (max(x + w for _, x, _, w, _, _ in monitors), max(y + h for _, _, y, _, h, _ in monitors))


def manual_probe(tmp: Path) -> Path:
    """A copy of the probe that paints but leaves overlay_ready to the test."""
    d = tmp / "manual_probe"
    shutil.copytree(PROBE, d)
    html = (d / "index.html").read_text()
    (d / "index.html").write_text(html.replace(
        "<head>", '<head>\n    <meta name="probe-ready" content="manual" />', 1))
    return d


class Session:
    """A running brenvik with probe overlays on a desktop of several monitors."""

    def __init__(self, desktop: Desktop, app: App, count: int):
        self.desktop = desktop
        self.app = app
        created = lambda: re.findall(r"created overlay-(\d+) at \((-?\d+), (-?\d+)\)", app.proc.output())
        wait_until(lambda: len(created()) >= count, 20, what="the pre-created overlays")
        # In the layout's order (by position), whatever order the screen lists them in.
        self.ids = [int(i) for i, _, _ in sorted(created(), key=lambda c: (int(c[2]), int(c[1])))]

    @property
    def control(self):
        return self.app.control

    def wait_probe(self, monitor_id, what, start=0, timeout=15.0):
        return self.app.proc.wait_line(rf"\[ui\] probe {monitor_id} {what}", timeout, start)

    def wait_line(self, pattern, start=0, timeout=15.0):
        return self.app.proc.wait_line(pattern, timeout, start)

    def lines(self, pattern, start=0):
        rx = re.compile(pattern)
        return [ln for ln in self.app.proc.lines[start:] if rx.search(ln)]

    def start(self, window="main"):
        """start_capture as `window`; answers the output mark before it."""
        mark = self.app.proc.mark()
        assert self.control.invoke(window, "start_capture") is None
        return mark

    def wait_shown(self, session_id, start=0):
        for i in self.ids:
            self.wait_probe(i, f"ready session={session_id}", start)

    def loaded(self):
        for i in self.ids:
            self.wait_probe(i, "loaded")


def start_session_app(desktop: Desktop, pages=PROBE, settings=None, env=None) -> Session:
    app = start_app(desktop, pages=pages, settings=settings, env=env)
    s = Session(desktop, app, getattr(desktop, "monitor_count", 1))
    s.loaded()
    return s


def make_desktop(tmp_path, monitors, **kw) -> Desktop:
    w, h = screen_size(monitors)
    d = Desktop(tmp_path, w, h, monitors=monitors, **kw)
    d.monitor_count = len(monitors)
    return d


def overlay_geometry(desktop: Desktop) -> list[tuple[int, int, int, int]]:
    """(x, y, width, height) of every window titled "Capture", sorted."""
    r = desktop.run(["xdotool", "search", "--name", "^Capture$"], check=False)
    out = []
    for wid in r.stdout.decode().split():
        info = desktop.run(["xwininfo", "-id", wid], check=False).stdout.decode()
        if "Map State: IsViewable" not in info:
            continue
        num = lambda key: int(re.search(rf"{key}:\s+(-?\d+)", info).group(1))
        out.append((num("Absolute upper-left X"), num("Absolute upper-left Y"), num("Width"), num("Height")))
    return sorted(out)


def on_screen(desktop: Desktop):
    return [g for g in overlay_geometry(desktop) if (g[0], g[1]) != OFFSCREEN]


_GRAB = r"""
import ctypes, sys
xcb = ctypes.CDLL("libxcb.so.1")
class Cookie(ctypes.Structure):
    _fields_ = [("sequence", ctypes.c_uint)]
class Iter(ctypes.Structure):
    _fields_ = [("data", ctypes.POINTER(ctypes.c_uint32)), ("rem", ctypes.c_int), ("index", ctypes.c_int)]
xcb.xcb_connect.restype = ctypes.c_void_p
xcb.xcb_connect.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
xcb.xcb_get_setup.restype = ctypes.c_void_p
xcb.xcb_get_setup.argtypes = [ctypes.c_void_p]
xcb.xcb_setup_roots_iterator.restype = Iter
xcb.xcb_setup_roots_iterator.argtypes = [ctypes.c_void_p]
xcb.xcb_grab_key_checked.restype = Cookie
xcb.xcb_grab_key_checked.argtypes = [ctypes.c_void_p, ctypes.c_uint8, ctypes.c_uint32, ctypes.c_uint16,
                                     ctypes.c_uint8, ctypes.c_uint8, ctypes.c_uint8]
xcb.xcb_request_check.restype = ctypes.POINTER(ctypes.c_uint8)
xcb.xcb_request_check.argtypes = [ctypes.c_void_p, Cookie]
c = xcb.xcb_connect(None, None)
root = xcb.xcb_setup_roots_iterator(xcb.xcb_get_setup(c)).data[0]
e = xcb.xcb_request_check(c, xcb.xcb_grab_key_checked(c, 0, root, 0, int(sys.argv[1]), 1, 1))
sys.exit(0 if not e else (3 if e[1] == 10 else 4))
"""


def escape_keycode(desktop: Desktop) -> int:
    out = desktop.run(["xmodmap", "-pke"]).stdout.decode()
    return int(re.search(r"keycode\s+(\d+) = Escape", out).group(1))


def another_client_can_grab_escape(desktop: Desktop) -> bool:
    """Tries a passive grab of Escape (no modifier) from a client of its own, which
    ends with its connection: BadAccess means somebody else holds it."""
    r = desktop.run([sys.executable, "-c", _GRAB, str(escape_keycode(desktop))], check=False)
    assert r.returncode in (0, 3), r.stderr.decode()
    return r.returncode == 0
