"""Helpers for the tests of the real pages inside the real binary: page scripts
through the control socket, screen patterns, screenshots and pointer input."""
from __future__ import annotations

import json
import os
import re
from pathlib import Path

import numpy as np
from PIL import Image

from app_util import App
from capture_util import assert_same_pixels
from harness import Desktop, wait_until


def page_eval(app: App, window: str, script: str):
    """The value that the function body `script` returns in `window`'s page
    (awaited when it is a promise); raises on a script error."""
    a = app.control.request({"op": "eval", "window": window, "script": script})
    if not a["ok"]:
        raise RuntimeError(f"eval in {window}: {a['error']}")
    return a.get("value")


def wait_page(app: App, window: str, script: str, timeout=40.0, what=None):
    """Waits until `script` returns a truthy value in `window`; answers it. A page
    that is not loaded yet (or a window not created yet) counts as not yet."""
    def probe():
        try:
            return page_eval(app, window, script)
        except RuntimeError:
            return None
    return wait_until(probe, timeout, interval=0.1, what=what or f"{script!r} in {window}")


def emit(app: App, event: str, payload=None, target: str | None = None):
    req = {"op": "emit", "event": event, "payload": payload}
    if target:
        req["target"] = target
    a = app.control.request(req)
    assert a["ok"], a


def open_window(app: App, label: str, width: int, height: int, x=None, y=None, **kw):
    req = {"op": "window", "label": label, "width": width, "height": height, **kw}
    if x is not None:
        req.update(x=x, y=y)
    a = app.control.request(req)
    if not a["ok"] and label == "recorder" and "already exists" in a["error"]:
        # The recording bar is pre-created hidden soon after start: show that one.
        wait_page(app, label, "return !!window.__BRENVIK__;")
        page_eval(app, label, f"return __BRENVIK__.window.setSize({width}, {height})"
                              ".then(() => __BRENVIK__.window.show()).then(() => true);")
        if x is not None:
            wid = wait_until(lambda: app.desktop.run(["xdotool", "search", "--onlyvisible", "--name", "^Recording$"],
                                                     check=False).stdout.decode().split(), 30,
                             what="the recording bar shown")[0]
            app.desktop.run(["xdotool", "windowmove", wid, x, y])
        return
    assert a["ok"], a


def loaded_scripts(app: App, window: str) -> list[str]:
    """Absolute URLs of the script modules that the page loaded: the entry and the
    modules that the lazy-import loader preloads (resource timing does not list
    custom-scheme fetches)."""
    return page_eval(app, window, """
        return [...document.querySelectorAll('script[src]')].map(e => e.src)
            .concat([...document.querySelectorAll('link[rel=modulepreload]')].map(e => e.href));
    """)


def coord_pattern(width: int, height: int, x0: int = 0, y0: int = 0) -> np.ndarray:
    """R = x & 255, G = y & 255, B = (x >> 8) | (y >> 8) << 4 of screen position
    (x0 + col, y0 + row): every pixel tells where it came from."""
    yy, xx = np.mgrid[y0:y0 + height, x0:x0 + width]
    img = np.empty((height, width, 3), np.uint8)
    img[..., 0] = (xx & 0xFF).astype(np.uint8)
    img[..., 1] = (yy & 0xFF).astype(np.uint8)
    img[..., 2] = (((xx >> 8) & 0x0F) | (((yy >> 8) & 0x0F) << 4)).astype(np.uint8)
    return img


def paint_screen(desktop: Desktop, img: np.ndarray) -> None:
    """Makes `img` the root window's content."""
    path = desktop.tmp / "screen-pattern.png"
    Image.fromarray(img).save(path)
    # display exits non-zero after setting the background; the check below decides.
    desktop.run(["display", "-window", "root", str(path)], timeout=60, check=False)
    wait_until(lambda: _root_matches(desktop, img), 30, interval=0.2, what="the painted root window")


def _root_matches(desktop: Desktop, img: np.ndarray) -> bool:
    shot = screenshot(desktop, desktop.tmp / "root-check.png")
    return shot.shape[:2] == img.shape[:2] and bool((shot[:64, :64, :3] == img[:64, :64]).all())


def shot_path(desktop: Desktop, name: str) -> Path:
    """Where a screenshot worth keeping goes: $BRENVIK_SHOTS when set (for a person
    to look at afterwards), else the test's own folder."""
    folder = os.environ.get("BRENVIK_SHOTS")
    return Path(folder) / name if folder else desktop.tmp / name


def screenshot(desktop: Desktop, path: Path) -> np.ndarray:
    """The whole screen as RGB, saved as a PNG at `path`."""
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    desktop.run(["import", "-window", "root", f"png24:{path}"], timeout=60)
    return np.asarray(Image.open(path).convert("RGB"))


def drag(desktop: Desktop, start, end, button=1, steps=4):
    """A pointer drag from `start` to `end` in screen pixels, with moves between."""
    (x0, y0), (x1, y1) = start, end
    desktop.run(["xdotool", "mousemove", x0, y0])
    desktop.run(["xdotool", "mousedown", button])
    for i in range(1, steps + 1):
        desktop.run(["xdotool", "mousemove", x0 + (x1 - x0) * i // steps, y0 + (y1 - y0) * i // steps])
    desktop.run(["xdotool", "mouseup", button])


def overlay_state(app: App, monitor_id: int) -> dict:
    """What the overlay page shows: hint text, error text, canvas size, cursor."""
    return page_eval(app, f"overlay-{monitor_id}", """
        const hint = document.querySelector('.overlay-hint:not(.overlay-error)');
        const error = document.querySelector('.overlay-error');
        const c = document.querySelector('canvas.overlay-canvas');
        return {hint: hint ? hint.textContent : null, error: error ? error.textContent : null,
                canvas: c ? [c.width, c.height] : null,
                inplace: !!document.querySelector('.inplace')};
    """)


def wait_overlay_page(app: App, monitor_id: int, timeout=30.0):
    """Waits until the overlay window of `monitor_id` has its page mounted."""
    wait_page(app, f"overlay-{monitor_id}", "return !!document.querySelector('.overlay');",
              timeout, what=f"the page of overlay-{monitor_id}")


def wait_first_overlay_page(app: App, timeout=60.0) -> int:
    """Waits for the overlay made at start and its page; answers its monitor id."""
    found = wait_until(lambda: re.search(r"created overlay-(\d+) ", app.proc.output()), timeout,
                       what="the pre-created overlay")
    wait_overlay_page(app, int(found.group(1)), timeout)
    return int(found.group(1))


def window_geometry(desktop: Desktop, window_id: str) -> tuple[int, int, int, int]:
    out = desktop.run(["xdotool", "getwindowgeometry", "--shell", window_id]).stdout.decode()
    v = dict(line.split("=", 1) for line in out.split())
    return int(v["X"]), int(v["Y"]), int(v["WIDTH"]), int(v["HEIGHT"])


def png_rgba(path) -> np.ndarray:
    img = Image.open(path)
    assert img.format == "PNG", img.format
    return np.asarray(img.convert("RGBA"))


def dump(obj) -> str:
    return json.dumps(obj, indent=1)


def hotkey_capture_saves_the_crop(d: Desktop, app: App, screen: np.ndarray, shots: Path, crop, what: str,
                                  drag_after=r"overlay \d+ visible after"):
    """Ctrl+Shift+A, then a drag of `crop` once a line matching `drag_after` came:
    exactly one new PNG in `shots`, the crop of `screen`."""
    before = set(shots.glob("*.png")) if shots.exists() else set()
    mark = app.proc.mark()
    d.run(["xdotool", "key", "ctrl+shift+a"])
    app.proc.wait_line(drag_after, 60, start=mark)
    drag(d, *crop)
    new = wait_until(lambda: sorted(set(shots.glob("*.png")) - before) or None, 60, what="the saved crop")
    assert len(new) == 1, new
    (x0, y0), (x1, y1) = crop
    got = png_rgba(new[0])
    assert got.shape[:2] == (y1 - y0, x1 - x0)
    assert_same_pixels(got, screen[y0:y1, x0:x1], what)
    app.proc.wait_line(r"capture session ended", 30, start=mark)
