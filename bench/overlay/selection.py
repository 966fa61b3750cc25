#!/usr/bin/python3
"""What the user waits for in a region capture, read off the screen, with the real
binary and flameshot (Debian) side by side in the same run and the same desktop
sizes: the trigger to the frozen image on every monitor, and the drag's first
motion to its selection drawn.

    BRENVIK_BUILD=build-test /usr/bin/python3 bench/overlay/selection.py [--layouts 4K,5K] [--peer] [--rounds 3]

Each tool starts fresh on a fresh desktop; its sessions come cold (the first one
after start), warm (1 s after the one before), and after pauses of 6 s and 60 s.
The desktop is one flat colour. "Frozen" is when a point near the bottom right of
every monitor no longer shows that colour (both tools dim their frozen image);
then the pointer is pressed and moved a pixel (XTest, from this process), 20 ms
later moved on, and "drawn" is when, after that move, a point inside the dragged
rectangle shows the colour again (both tools show the selection undimmed); a drag
not drawn within 5 s was not taken by the tool and shows as "lost". Escape then
ends the session.
Brenvik's own line for its grab ("captured ... in") is shown beside its figures:
the part of the frozen image's time that the screen grab took.
"""
from __future__ import annotations

import argparse
import ctypes
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "e2e"))

from app_util import start_app  # noqa: E402
from capture_util import paint_root  # noqa: E402
from harness import Desktop, wait_until  # noqa: E402
from overlay_util import ScreenSampler  # noqa: E402
from pages_util import wait_overlay_page  # noqa: E402

import numpy as np  # noqa: E402

LAYOUTS = {
    "1080p": [("A", 0, 0, 1920, 1080, True)],
    "4K": [("A", 0, 0, 3840, 2160, True)],
    "2x4K": [("A", 0, 0, 3840, 2160, True), ("B", 3840, 0, 3840, 2160, False)],
    "5K": [("A", 0, 0, 5120, 2880, True)],
}
# (name, pause before it in seconds); the first comes once the tool is up, the
# rest is one round (--rounds repeats it).
SESSIONS = [("cold", 0), ("warm", 1), ("warm", 1), ("warm", 1), ("6 s pause", 6), ("60 s pause", 60)]
COLOUR = (200, 120, 40)
TIMEOUT = 30
DRAG_LOST_AFTER = 5  # seconds: a drag not drawn by then was not taken
DRAG_BEAT = 0.02  # seconds between the drag's first motion and the one it is timed from
GRABBED = re.compile(r"captured \d+ monitor\(s\) in (\S+)")


def duration_ms(text):
    m = re.fullmatch(r"([0-9.]+)(s|ms|µs|ns)", text)
    return float(m.group(1)) * {"s": 1e3, "ms": 1.0, "µs": 1e-3, "ns": 1e-6}[m.group(2)] if m else None

_xtst = ctypes.CDLL("libXtst.so.6")
_x11 = ctypes.CDLL("libX11.so.6")
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XFlush.argtypes = [ctypes.c_void_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
_xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]


class Pointer:
    """Presses and moves the pointer straight through XTest: no process start in the time."""

    def __init__(self, display):
        self.dpy = _x11.XOpenDisplay(display.encode())

    def move(self, x, y):
        _xtst.XTestFakeMotionEvent(self.dpy, -1, x, y, 0)
        _x11.XFlush(self.dpy)

    def button(self, press):
        _xtst.XTestFakeButtonEvent(self.dpy, 1, 1 if press else 0, 0)
        _x11.XFlush(self.dpy)

    def close(self):
        _x11.XCloseDisplay(self.dpy)


def poll(cond, t0, what, timeout=TIMEOUT, lost_ok=False):
    """Milliseconds since t0 when cond() first holds; with lost_ok, None where it never does."""
    deadline = time.monotonic() + timeout
    while not cond():
        if time.monotonic() > deadline:
            if lost_ok:
                return None
            raise TimeoutError(f"the screen never showed {what}")
        time.sleep(0.0005)
    return (time.monotonic() - t0) * 1000


class Brenvik:
    name = "brenvik"

    def __init__(self, d, layout, tmp):
        self.d = d
        self.app = start_app(d, settings={"welcomeShown": True, "checkUpdates": False, "autostart": False,
                                          "afterCapture": "editor", "saveDir": str(Path(tmp) / "shots")})
        found = wait_until(lambda: len(re.findall(r"created overlay-(\d+) ", self.app.proc.output())) >= len(layout),
                           60, what="pre-created overlays")
        for mid in re.findall(r"created overlay-(\d+) ", self.app.proc.output()):
            wait_overlay_page(self.app, int(mid), 60)
        del found
        time.sleep(2.0)  # the background fetch of the annotator

    def trigger(self):
        self.mark = self.app.proc.mark()
        subprocess.Popen(["xdotool", "key", "ctrl+shift+a"], env=self.d.env)

    def grab_ms(self):
        """The grab of the session triggered last, by the program's own line."""
        for line in self.app.proc.lines[self.mark:]:
            if m := GRABBED.search(line):
                return duration_ms(m.group(1))
        return None

    def cancel(self):
        self.d.run(["xdotool", "key", "Escape"])

    def close(self):
        pass


class Flameshot:
    name = "flameshot"

    def __init__(self, d, layout, tmp, args=("flameshot", "gui"), ini=""):
        self.d = d
        cfg = d.config / "flameshot"
        cfg.mkdir(parents=True, exist_ok=True)
        (cfg / "flameshot.ini").write_text(
            "[General]\nshowHelp=false\nshowStartupLaunchMessage=false\ndisabledTrayIcon=true\n"
            "showDesktopNotification=false\nstartupLaunch=false\ncheckForUpdates=false\n"
            "showSidePanelButton=false\nshowMagnifier=false\n" + ini)
        self.args = list(args)
        self.launched = []
        self.daemon = d.spawn(["flameshot"], name="flameshot")
        wait_until(lambda: d.bus_has("org.flameshot.Flameshot"), 60, what="the flameshot daemon")
        time.sleep(2.0)

    def trigger(self):
        self.launched.append(subprocess.Popen(self.args, env=self.d.env, stdout=subprocess.DEVNULL,
                                              stderr=subprocess.DEVNULL))

    def close(self):
        # A `flameshot gui` can outlive its desktop and hold the next run's daemon back.
        for p in self.launched + [self.daemon.p]:
            if p.poll() is None:
                p.kill()
                p.wait()

    def grab_ms(self):
        return None

    def cancel(self):
        self.d.run(["xdotool", "key", "Escape"])


def measure(tool_cls, layout):
    w = max(x + mw for _, x, _, mw, _, _ in layout)
    h = max(y + mh for _, _, y, _, mh, _ in layout)
    out = []
    with tempfile.TemporaryDirectory(prefix="bvsel") as tmp:
        d = Desktop(Path(tmp), w, h, monitors=layout if len(layout) > 1 else None, wm=True)
        screen = pointer = tool = None
        try:
            paint_root(d, np.full((h, w, 3), COLOUR, np.uint8))
            screen = ScreenSampler(d.display)
            pointer = Pointer(d.display)
            wait_until(lambda: screen.rgb(10, 10) == COLOUR, 20, what="the desktop")
            tool = tool_cls(d, layout, tmp)
            _, mx, my, mw, mh, _ = layout[0]
            start, end = (mx + mw // 8, my + mh // 8), (mx + mw // 2, my + mh // 2)
            inside = (mx + mw // 4, my + mh // 4 + 20)
            probes = [(x + mw2 * 7 // 8, y + mh2 * 7 // 8) for _, x, y, mw2, mh2, _ in layout]
            for name, pause in SESSIONS:
                time.sleep(pause)
                pointer.move(*start)
                t0 = time.monotonic()
                tool.trigger()
                frozen = poll(lambda: all(screen.rgb(*p) != COLOUR for p in probes), t0, "the frozen image")
                wait_until(lambda: screen.rgb(*inside) != COLOUR, 10, interval=0.001, what="the inside dimmed")
                pointer.button(True)
                pointer.move(start[0] + 1, start[1] + 1)
                # flameshot takes no drag from motions that come all at once (a press
                # and two moves together draw nothing there): both get a beat between.
                time.sleep(DRAG_BEAT)
                t1 = time.monotonic()
                pointer.move(*end)
                # A drag the tool did not take yet is lost for it: the session goes on.
                drawn = poll(lambda: screen.rgb(*inside) == COLOUR, t1, "the selection", DRAG_LOST_AFTER, True)
                tool.cancel()
                pointer.button(False)
                wait_until(lambda: all(screen.rgb(*p) == COLOUR for p in probes), 30, interval=0.01,
                           what="the desktop back")
                out.append((name, frozen, drawn, tool.grab_ms()))
        finally:
            if tool:
                tool.close()
            if pointer:
                pointer.close()
            if screen:
                screen.close()
            d.close()
    return out


def fmt(v):
    return "—" if v is None else f"{v:.0f}"


def fmt_drag(v, measured):
    return fmt(v) if v is not None or not measured else "lost"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--layouts", default=",".join(LAYOUTS))
    ap.add_argument("--peer", action="store_true", help="flameshot beside ours (installed with apt if missing)")
    ap.add_argument("--short", action="store_true", help="without the 60 s pause")
    ap.add_argument("--rounds", type=int, default=1,
                    help="rounds of warm and paused sessions; the ratios compare medians (a single pause"
                         " sample on a shared machine strays by a third and more)")
    args = ap.parse_args()
    if args.short:
        SESSIONS[:] = [s for s in SESSIONS if s[1] < 60]
    SESSIONS[1:] = SESSIONS[1:] * max(1, args.rounds)
    peer = args.peer and shutil.which("flameshot")
    if args.peer and not peer:
        print("flameshot is not installed: apt-get install flameshot", file=sys.stderr)
    per_pixel = {}
    for key in args.layouts.split(","):
        layout = LAYOUTS[key]
        load = os.getloadavg()[0]
        ours = measure(Brenvik, layout)
        theirs = [(n, None, None, None) for n, _, _, _ in ours]
        if peer:
            try:
                theirs = measure(Flameshot, layout)
            except TimeoutError as e:
                print(f"{key}: flameshot: {e}", file=sys.stderr)
        load_after = os.getloadavg()[0]
        print(f"\n{key}: load average {load:.1f} before, {load_after:.1f} after, {os.cpu_count()} cores")
        print("| session    | frozen, ours | ours: grab | frozen, flameshot | drag to drawn, ours (≤ 50) | drag to drawn, flameshot |")
        print("|------------|--------------|------------|-------------------|-----------------------------|--------------------------|")
        for (name, f, dr, g), (_, pf, pd, _) in zip(ours, theirs):
            print(f"| {name:<10} | {fmt(f):>12} | {fmt(g):>10} | {fmt(pf):>17} | {fmt_drag(dr, True):>27} "
                  f"| {fmt_drag(pd, pf is not None):>24} |")
        pixels = sum(mw * mh for _, _, _, mw, mh, _ in layout)
        warm = [f for n, f, _, _ in ours if n == "warm"]
        per_pixel[key] = statistics.median(warm) / pixels
        for kind in ("6 s pause", "60 s pause"):
            after = [f for n, f, _, _ in ours if n == kind]
            if after:
                print(f"{kind} / warm, ours (medians of {len(after)} and {len(warm)}):"
                      f" {statistics.median(after) / statistics.median(warm):.2f} (goal ≤ 1.25)")
        sys.stdout.flush()
    if "4K" in per_pixel and "5K" in per_pixel:
        print(f"\n5K per-pixel time over 1 x 4K's (warm medians, goal ≤ 1.2): {per_pixel['5K'] / per_pixel['4K']:.2f}")


if __name__ == "__main__":
    main()
