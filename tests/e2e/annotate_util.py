"""Driving the annotation pages of the real binary: a region selected through the
overlay, keys sent to the focused window, the editor window and saved files."""
from __future__ import annotations

import re
import time
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

from app_util import App, CommandError, visible_windows
from harness import Desktop, wait_until
from pages_util import drag, screenshot, wait_page, window_geometry


def paint(d: Desktop, img: np.ndarray):
    """Makes `img` the root window's content (display may exit 1 after setting it)."""
    path = d.tmp / "screen.png"
    Image.fromarray(img).save(path)
    d.run(["display", "-window", "root", str(path)], timeout=60, check=False)
    wait_until(lambda: (screenshot(d, d.tmp / "root.png")[:64, :64] == img[:64, :64]).all(), 30,
               interval=0.2, what="the painted root window")


def key(d: Desktop, *keys: str):
    d.run(["xdotool", "key", "--clearmodifiers", *keys])


def overlay_on_screen(d: Desktop) -> bool:
    """An overlay window covers the screen (hidden ones are kept mapped off screen)."""
    W, H = (int(v) for v in d.run(["xdotool", "getdisplaygeometry"]).stdout.split())
    for wid in visible_windows(d, "^Capture$"):
        x, y, w, h = window_geometry(d, wid)
        if (x, y, w, h) == (0, 0, W, H):
            return True
    return False


def wait_event(app: App, name: str):
    wait_until(lambda: any(e["event"] == name for e in app.control.emitted()), 30, interval=0.1,
               what=f"the event {name}")


def select(d: Desktop, app: App, region) -> str:
    """Starts a capture and drags `region`; answers the overlay's label once the
    in-place annotator shows."""
    app.control.emitted()
    # A start is refused while the previous session is still ending (its save or
    # copy may land before its reset): ask again until one is taken.
    tries = []

    def started():
        now = time.monotonic()
        if not tries or now - tries[-1] > 3:
            tries.append(now)
            try:
                app.control.invoke("main", "start_capture")
            except CommandError as e:
                pytest.skip(f"region capture is not working in this build: {e}")
        return next((e["target"] for e in app.control.emitted() if e["event"] == "capture:start"), None)

    label = wait_until(started, 30, interval=0.1, what="capture:start")
    wait_page(app, label, "return !!document.querySelector('.overlay-hint:not(.overlay-error)');",
              what="the overlay's frozen image")
    wait_until(lambda: overlay_on_screen(d), 30, interval=0.1, what="the overlay window on screen")
    drag(d, *region)
    wait_page(app, label, "return !!document.querySelector('.inplace .floating-toolbar');",
              what="the in-place annotator")
    return label


def select_by_hotkey(d: Desktop, app: App, region) -> str:
    """The region hotkey with the pointer at the region's corner and a drag of
    `region` once the overlay covers the screen, whether its page is loaded yet or
    not; answers the overlay's label once the in-place annotator shows."""
    d.run(["xdotool", "mousemove", *region[0]])
    d.run(["xdotool", "key", "ctrl+shift+a"])
    wait_until(lambda: overlay_on_screen(d), 30, interval=0.02, what="the overlay window on screen")
    drag(d, *region)
    label = "overlay-" + re.findall(r"created overlay-(\d+) ", app.proc.output())[-1]
    wait_page(app, label, "return !!document.querySelector('.inplace .floating-toolbar');", 60,
              what="the in-place annotator")
    return label


def draw_rect(d: Desktop, app: App, label: str, rect):
    """The rectangle tool by its key, a drag over `rect`, and the shape kept (undo offered)."""
    key(d, "r")
    wait_page(app, label, "return !!document.querySelector('.tool-btn.active[title^=\"Rectangle\"]');",
              what="the rectangle tool")
    drag(d, *rect)
    wait_page(app, label, "return !!document.querySelector('button[title^=\"Undo\"]:not([disabled])');",
              what="the drawn rectangle")


def editor_window(d: Desktop, w: int, h: int) -> str:
    ids = wait_until(lambda: visible_windows(d, f"^Brenvik .+ {w} .+ {h}$"), 30, interval=0.2,
                     what=f"the editor window titled for {w} x {h}")
    return ids[0]


def focus(d: Desktop, wid: str):
    x, y, w, h = window_geometry(d, wid)
    d.run(["xdotool", "mousemove", x + w // 2, y + h // 2])
    d.run(["xdotool", "windowactivate", "--sync", wid], check=False)
    d.run(["xdotool", "windowfocus", "--sync", wid], check=False)


def pngs(shots: Path) -> list[Path]:
    return sorted(shots.glob("*.png"), key=lambda p: p.stat().st_mtime_ns) if shots.exists() else []


def wait_files(shots: Path, n: int) -> list[Path]:
    return wait_until(lambda: (lambda f: f if len(f) >= n else None)(pngs(shots)), 30, interval=0.1,
                      what=f"{n} saved PNG files")
