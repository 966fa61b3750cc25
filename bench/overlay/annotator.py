#!/usr/bin/python3
"""What the user waits for once the drag on the frozen image ends, read off the
screen, with the real binary and flameshot (Debian) side by side in the same run
and on the same desktop sizes.

    bench/memory/setup     # installs flameshot once
    BRENVIK_BUILD=build-rel /usr/bin/python3 bench/overlay/annotator.py \\
        [--layouts 1080p,4K,2x4K] [--kinds cold,warm,15s,60s] [--ten-minutes] [--rounds 3] \\
        [--modes annotate,save,clipboard,editor] [--drags human,quick] [--no-peer]

Each tool starts fresh on a fresh desktop of one flat colour, once per mode and
drag. Its first session comes right after start (cold); then each round has one
session per kind: warm (2 s after the one before, well within the program's 10 s
before it drops its pages), and after 15 s, 60 s and (with --ten-minutes) 10
minutes of rest. The program's real rest is used: no test seam shortens it.

A session: the hotkey (Ctrl+Shift+A through XTest from this process; for
flameshot `flameshot gui`, what its desktop shortcut runs), "frozen" when a point
on every monitor is dimmed; 0.3 s later a drag from 1/8 to 1/2 of the first
monitor, 0.4 s long (human) or 50 ms (quick), in motions 10 ms apart. Then, by
mode:

- annotate (afterCapture "editor", the in-place annotator; flameshot's default):
  "toolbar" is when a row 26 px below the selection, where both tools put their
  buttons, changes over a fifth of its width. 100 ms after the release the
  rectangle key `r`, 50 ms later a drag inside the selection (60 ms long); "shape"
  is from that drag's last motion to red on the rectangle's far edge. A shape not
  drawn within 5 s is lost and the session goes on: Ctrl+S once the toolbar is
  up (or 10 s passed), "save" until the PNG is complete on disk, and the PNG
  is checked for the shape's red. "road" sums the waits along it: hotkey to
  frozen, release to toolbar, the tool's drag to the shape, Ctrl+S to the file;
  the scripted user's own pauses are left out. A session with a lost step has
  no road figure.
- save, clipboard (afterCapture "save" / "clipboard"; flameshot `gui
  --accept-on-select --path` / `--clipboard`): the release to the PNG complete
  on disk / to a PNG read back with `xclip -o -t image/png`.
- editor (ours alone: flameshot has no editor window): Ctrl+E 100 ms after the
  release; "editor" is from the key to a window titled Brenvik showing the
  picture (the desktop's colour over part of it, not all of it).

Every figure is a median (lowest to highest, count) over a kind's sessions;
"lost" counts the sessions where the step never came. "pages at rest" counts
the sessions that began with no web process of ours running. flameshot's
frozen time includes the start of `flameshot gui`, which is its hotkey's road.
Run it on a release build (no test seams): the program is started as a user
starts it, with its debug lines on only to know when it is up.
"""
from __future__ import annotations

import argparse
import ctypes
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "e2e"))

import numpy as np  # noqa: E402
from PIL import Image  # noqa: E402

from app_util import send_close_request, write_settings  # noqa: E402
from capture_util import paint_root  # noqa: E402
from harness import BIN, Desktop, _session_members, wait_until  # noqa: E402
from overlay_util import _XImage, _ZPIXMAP, ScreenSampler, _x11  # noqa: E402
import selection  # noqa: E402
from selection import LAYOUTS, Pointer, _xtst  # noqa: E402
from selection import _x11 as _xlib  # noqa: E402

COLOUR = (60, 140, 200)  # far from both tools' red
KINDS = {"cold": 0, "warm": 2, "15s": 15, "60s": 60, "10min": 600}
DRAGS = {"human": 0.4, "quick": 0.05}
MODES = ("annotate", "save", "clipboard", "editor")
STEP = 0.01  # seconds between a drag's motions
BEFORE_DRAG = 0.3  # seconds from the frozen image to the press
KEY_AT, TOOL_DRAG_AT, TOOL_DRAG_FOR = 0.1, 0.15, 0.06  # seconds after the release
LOST_AFTER = 5.0  # a shape not drawn by then was not taken
WAIT = 10.0  # the longest a toolbar, a file, a clipboard or an editor is waited for
BAR_BELOW = 26  # px under the selection: the middle of both tools' button row

_xlib.XStringToKeysym.restype = ctypes.c_ulong
_xlib.XStringToKeysym.argtypes = [ctypes.c_char_p]
_xlib.XKeysymToKeycode.restype = ctypes.c_ubyte
_xlib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]


class Input(Pointer):
    """Pointer and keys through XTest, from this process: no process start in the time."""

    def key(self, *names):
        codes = [_xlib.XKeysymToKeycode(self.dpy, _xlib.XStringToKeysym(n.encode())) for n in names]
        for c in codes:
            _xtst.XTestFakeKeyEvent(self.dpy, c, 1, 0)
        for c in reversed(codes):
            _xtst.XTestFakeKeyEvent(self.dpy, c, 0, 0)
        _xlib.XFlush(self.dpy)


class Screen(ScreenSampler):
    def rect(self, x, y, w, h) -> np.ndarray:
        """The RGB pixels of a screen rectangle, with one GetImage."""
        p = _x11.XGetImage(self._dpy, self._root, x, y, w, h, 0xFFFFFFFF, _ZPIXMAP)
        if not p:
            raise RuntimeError(f"cannot read the screen at {x},{y} {w}x{h}")
        img = _XImage.from_address(p)
        bpl = img.bytes_per_line
        raw = np.ctypeslib.as_array(img.data, shape=(h * bpl,)).copy()
        img.f.destroy_image(p)
        return raw.reshape(h, bpl)[:, :w * 4].reshape(h, w, 4)[..., 2::-1]


def red(px: np.ndarray) -> np.ndarray:
    return (px[..., 0] > 180) & (px[..., 1] < 110) & (px[..., 2] < 110)


def complete_pngs(folder: Path, before: set) -> list[Path]:
    """New PNG files in `folder` under their own names (not a hidden file still
    being written) whose last chunk is written."""
    out = []
    for p in folder.glob("*.png"):
        if p.name in before or p.name.startswith("."):
            continue
        try:
            with open(p, "rb") as f:
                f.seek(-12, os.SEEK_END)
                if f.read(12)[4:8] == b"IEND":
                    out.append(p)
        except OSError:
            pass
    return out


class Brenvik:
    name = "Brenvik"
    AFTER = {"annotate": "editor", "editor": "editor", "save": "save", "clipboard": "clipboard"}

    def __init__(self, d, layout, mode, shots):
        write_settings(d, {"welcomeShown": True, "checkUpdates": False, "autostart": False,
                           "afterCapture": self.AFTER[mode], "copyOnSave": False, "saveDir": str(shots)})
        self.proc = d.spawn([BIN], name="brenvik", env={"BRENVIK_DEBUG": "1"})
        self.proc.wait_line(r"grab memory prepared", 60)
        wait_until(lambda: self.proc.output().count("created overlay-") >= len(layout), 60,
                   what="the overlays")
        time.sleep(2.0)

    def trigger(self, inp):
        inp.key("Control_L", "Shift_L", "a")

    def resting(self) -> bool:
        """No web process: the pages were dropped."""
        for pid in _session_members(self.proc.p.pid):
            try:
                if "WebProc" in Path(f"/proc/{pid}/comm").read_text():
                    return False
            except OSError:
                pass
        return True

    def close(self):
        pass


class Flameshot(selection.Flameshot):
    ARGS = {"annotate": [], "save": ["--accept-on-select", "--path"], "clipboard": ["--accept-on-select", "--clipboard"]}

    def __init__(self, d, layout, mode, shots):
        # The save folder must exist before the daemon reads it, or no capture starts.
        super().__init__(d, layout, shots,
                         args=["flameshot", "gui", *self.ARGS[mode]] + ([str(shots)] if mode == "save" else []),
                         ini=f"savePath={shots}\nsavePathFixed=true\nfilenamePattern=%F_%H-%M-%S\n")

    def resting(self):
        return None

    def trigger(self, inp):
        super().trigger()


def since(t0):
    return (time.monotonic() - t0) * 1000


def drag(inp, a, b, seconds, t0=None, poll=None):
    """A press at `a`, motions STEP apart to `b` over `seconds`, the release; `poll`
    runs between motions. Answers the time of the last motion."""
    n = max(2, round(seconds / STEP))
    inp.move(*a)
    inp.button(True)
    start = time.monotonic()
    last = start
    for i in range(1, n + 1):
        due = start + i * seconds / n
        while time.monotonic() < due:
            if poll:
                poll()
            time.sleep(0.0005)
        inp.move(a[0] + (b[0] - a[0]) * i // n, a[1] + (b[1] - a[1]) * i // n)
        last = time.monotonic()
    return last


def clipboard_png(d) -> bytes | None:
    r = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"], env=d.env,
                       capture_output=True, timeout=10)
    if b"image/png" not in r.stdout:
        return None
    r = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "image/png"], env=d.env,
                       capture_output=True, timeout=20)
    return r.stdout if r.stdout.startswith(b"\x89PNG") else None


def editor_shows_picture(d, screen, screen_w, screen_h) -> bool:
    r = d.run(["xdotool", "search", "--onlyvisible", "--name", "^Brenvik"], check=False)
    for wid in r.stdout.decode().split():
        g = d.run(["xdotool", "getwindowgeometry", "--shell", wid], check=False).stdout.decode()
        v = dict(ln.split("=", 1) for ln in g.split() if "=" in ln)
        try:
            x, y, w, h = (int(v[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
        except (KeyError, ValueError):
            continue
        # Hidden windows are kept mapped off screen: only the part on screen counts.
        x0, y0, x1, y1 = max(x, 0), max(y, 0), min(x + w, screen_w), min(y + h, screen_h)
        if x1 - x0 < 50 or y1 - y0 < 50:
            continue
        px = screen.rect(x0, y0, x1 - x0, y1 - y0)[::4, ::4]
        share = (px == COLOUR).all(axis=2).mean()
        # A window mapped before its first paint still shows the desktop through it.
        if 0.1 < share < 0.97:
            return True
    return False


def session(d, tool, inp, screen, layout, mode, drag_s, shots):
    """One session; answers its figures in ms (None where the step never came)."""
    _, mx, my, mw, mh, _ = layout[0]
    s0, s1 = (mx + mw // 8, my + mh // 8), (mx + mw // 2, my + mh // 2)
    sw, sh = s1[0] - s0[0], s1[1] - s0[1]
    inside = (mx + mw // 4, my + mh // 4 + 20)
    probes = [(x + w * 7 // 8, y + h * 7 // 8) for _, x, y, w, h, _ in layout]
    bar = (s0[0] + sw // 10, s1[1] + BAR_BELOW, sw * 8 // 10)  # x, y, width of the row
    a, b = (s0[0] + sw // 4, s0[1] + sh // 4), (s0[0] + sw // 2, s0[1] + sh // 2)
    edge = (b[0] - 3, (a[1] + b[1]) // 2 - 3)
    out = {}
    before = {p.name for p in shots.glob("*.png")}
    if mode == "clipboard":
        subprocess.run(["xclip", "-selection", "clipboard"], input=b"empty", env=d.env, timeout=10)

    inp.move(*s0)
    out["pages at rest"] = tool.resting()
    t0 = time.monotonic()
    tool.trigger(inp)
    try:
        wait_until(lambda: all(screen.rgb(*p) != COLOUR for p in probes), 60, interval=0.0005,
                   what="the frozen image")
    except TimeoutError:
        # A session that never froze the screen is lost whole; the next one starts clean.
        inp.key("Escape")
        return {**out, **{f: None for f in FIGURES[mode] if f != "pages at rest"}}
    out["frozen"] = since(t0)
    wait_until(lambda: screen.rgb(*inside) != COLOUR, 10, interval=0.001, what="the inside dimmed")
    time.sleep(BEFORE_DRAG)
    drag(inp, s0, s1, drag_s)
    wait_until(lambda: screen.rgb(*inside) == COLOUR, 10, interval=0.001, what="the selection drawn")
    ref = screen.rect(bar[0], bar[1], bar[2], 1)[0].astype(int)
    inp.button(False)
    t_rel = time.monotonic()

    if mode == "annotate":
        seen = {}

        def look():
            if "toolbar" not in seen:
                row = screen.rect(bar[0], bar[1], bar[2], 1)[0].astype(int)
                if (np.abs(row - ref).sum(axis=1) > 40).mean() > 0.2:
                    seen["toolbar"] = since(t_rel)
            if "last" in seen and "shape" not in seen:
                if red(screen.rect(*edge, 7, 7)).sum() >= 4:
                    seen["shape"] = since(seen["last"])

        def until(t):
            while time.monotonic() < t:
                look()
                time.sleep(0.0005)

        until(t_rel + KEY_AT)
        inp.key("r")
        until(t_rel + TOOL_DRAG_AT)
        seen["last"] = drag(inp, a, b, TOOL_DRAG_FOR, poll=look)
        inp.button(False)
        while ("shape" not in seen and time.monotonic() < seen["last"] + LOST_AFTER) or \
                ("toolbar" not in seen and time.monotonic() < t_rel + WAIT):
            look()
            time.sleep(0.0005)
        out["toolbar"], out["shape"] = seen.get("toolbar"), seen.get("shape")
        t_save = time.monotonic()
        inp.key("Control_L", "s")
        got = poll_for(lambda: complete_pngs(shots, before), WAIT)
        out["save"] = since(t_save) if got else None
        out["in PNG"] = bool(got) and red(np.asarray(Image.open(got[0]).convert("RGB"))).sum() >= 40
        parts = [out[k] for k in ("frozen", "toolbar", "shape", "save")]
        out["road"] = sum(parts) if None not in parts else None
    elif mode == "save":
        got = poll_for(lambda: complete_pngs(shots, before), WAIT)
        out["file"] = since(t_rel) if got else None
    elif mode == "clipboard":
        got = poll_for(lambda: clipboard_png(d), WAIT, interval=0.002)
        out["clipboard"] = since(t_rel) if got else None
    elif mode == "editor":
        time.sleep(max(0.0, t_rel + KEY_AT - time.monotonic()))
        t_key = time.monotonic()
        inp.key("Control_L", "e")
        got = poll_for(lambda: editor_shows_picture(d, screen, *screen_size(layout)), WAIT, interval=0.005)
        out["editor"] = since(t_key) if got else None
        out["release to editor"] = since(t_rel) if got else None
        for wid in d.run(["xdotool", "search", "--onlyvisible", "--name", "^Brenvik"],
                         check=False).stdout.decode().split():
            send_close_request(d, wid)
    # Whatever was lost, the session ends before the next: Escape until the desktop is back.
    for _ in range(5):
        try:
            wait_until(lambda: all(screen.rgb(*p) == COLOUR for p in probes), 10, interval=0.01,
                       what="the desktop back")
            break
        except TimeoutError:
            inp.key("Escape")
    return out


def screen_size(layout):
    return max(x + w for _, x, _, w, _, _ in layout), max(y + h for _, _, y, _, h, _ in layout)


def poll_for(get, timeout, interval=0.001):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if v := get():
            return v
        time.sleep(interval)
    return None


def measure(tool_cls, layout, mode, drag_s, plan):
    w = max(x + mw for _, x, _, mw, _, _ in layout)
    h = max(y + mh for _, _, y, _, mh, _ in layout)
    rows = []
    with tempfile.TemporaryDirectory(prefix="bvann") as tmp:
        d = Desktop(Path(tmp), w, h, monitors=layout if len(layout) > 1 else None, wm=True)
        screen = inp = tool = None
        try:
            paint_root(d, np.full((h, w, 3), COLOUR, np.uint8))
            screen, inp = Screen(d.display), Input(d.display)
            wait_until(lambda: screen.rgb(10, 10) == COLOUR, 20, what="the desktop")
            shots = Path(tmp) / "shots"
            shots.mkdir()
            tool = tool_cls(d, layout, mode, shots)
            for kind, pause in plan:
                time.sleep(pause)
                rows.append((kind, session(d, tool, inp, screen, layout, mode, drag_s, shots)))
        finally:
            for r in (tool, inp, screen):
                if r:
                    r.close()
            d.close()
    return rows


TIMES = ("frozen", "toolbar", "shape", "save", "road", "file", "clipboard")
FIGURES = {"annotate": ["pages at rest", "frozen", "toolbar", "shape", "in PNG", "save", "road"], "save": ["pages at rest", "frozen", "file"],
           "clipboard": ["pages at rest", "frozen", "clipboard"], "editor": ["pages at rest", "frozen", "editor", "release to editor"]}


def cell(rows, kind, fig):
    vals = [r.get(fig) for k, r in rows if k == kind]
    if not vals:
        return "—"
    if fig == "pages at rest":
        return "—" if None in vals else f"{sum(vals)} of {len(vals)}"
    if fig == "in PNG":
        return f"{sum(bool(v) for v in vals)} of {len(vals)}"
    got = [v for v in vals if v is not None]
    lost = len(vals) - len(got)
    text = "" if not got else f"{statistics.median(got):.0f}" if len(got) == 1 else \
        f"{statistics.median(got):.0f} ({min(got):.0f} to {max(got):.0f}, {len(got)})"
    return (text + (f", {lost} lost" if text else f"{lost} lost")) if lost else text


def ratio(ours, theirs, kind, fig):
    a = [r[fig] for k, r in ours if k == kind and r.get(fig) is not None]
    b = [r[fig] for k, r in theirs if k == kind and r.get(fig) is not None]
    return f"{statistics.median(a) / statistics.median(b):.2f}" if a and b and fig in TIMES else ""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--layouts", default="1080p,4K,2x4K")
    ap.add_argument("--kinds", default="cold,warm,15s,60s", help="of " + ",".join(KINDS))
    ap.add_argument("--ten-minutes", action="store_true", help="add the 10-minute kind")
    ap.add_argument("--rounds", type=int, default=3, help="sessions of each kind but cold")
    ap.add_argument("--modes", default=",".join(MODES))
    ap.add_argument("--drags", default="human,quick", help="for the annotate mode; the others take the first")
    ap.add_argument("--no-peer", action="store_true")
    args = ap.parse_args()
    kinds = [k for k in args.kinds.split(",") if k != "cold"] + (["10min"] if args.ten_minutes else [])
    plan = [("cold", 0)] + [(k, KINDS[k]) for k in kinds] * max(1, args.rounds)
    peer = not args.no_peer and shutil.which("flameshot")
    if not args.no_peer and not peer:
        print("flameshot is not installed: bench/memory/setup", file=sys.stderr)
    if not shutil.which("xclip"):
        sys.exit("needs xclip")
    drags = args.drags.split(",")
    print(f"{os.cpu_count()} cores; sessions: " + ", ".join(f"{k} ({p} s)" if p else k for k, p in plan), flush=True)
    for key in args.layouts.split(","):
        layout = LAYOUTS[key]
        for mode in args.modes.split(","):
            for dname in (drags if mode == "annotate" else drags[:1]):
                load = os.getloadavg()
                ours = measure(Brenvik, layout, mode, DRAGS[dname], plan)
                theirs = []
                if peer and mode in Flameshot.ARGS:
                    try:
                        theirs = measure(Flameshot, layout, mode, DRAGS[dname], plan)
                    except TimeoutError as e:
                        print(f"{key} {mode}: flameshot: {e}", file=sys.stderr)
                after = os.getloadavg()
                print(f"\n{key}, {mode}, {dname} drag ({DRAGS[dname] * 1000:.0f} ms): ms, median (lowest to highest,"
                      f" count); load average {load[0]:.1f} before, {after[0]:.1f} after"
                      f" (5 min: {after[1]:.1f})")
                print("| session | figure | Brenvik | flameshot | Brenvik / flameshot |\n|---|---|---|---|---|")
                for kind in dict(plan):
                    for fig in FIGURES[mode]:
                        print(f"| {kind} | {fig} | {cell(ours, kind, fig)} | {cell(theirs, kind, fig)}"
                              f" | {ratio(ours, theirs, kind, fig)} |")
                sys.stdout.flush()


if __name__ == "__main__":
    main()
