"""Watches for a window to come on screen and grabs its rectangle of the screen
from that moment, as fast as it can, for a while: what a user saw of it.

    python3 map_sampler.py TITLE_REGEX SECONDS

Prints "sampler ready" once watching, then one JSON line per frame grabbed:
{"t": seconds since on screen, "std": spread of its grey levels, "mean": ...}
and "sampler done". A frame that is one flat colour (std near 0) is a window
shown before its page painted."""
from __future__ import annotations

import json
import re
import subprocess
import sys
import time

import gi
import numpy as np

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402


def mapped_ids(pattern: str) -> list[str]:
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", pattern], capture_output=True).stdout
    return out.decode().split()


def on_screen(xid: str, screen: tuple[int, int]):
    """The window's rectangle when it is mapped on the screen, else None."""
    out = subprocess.run(["xwininfo", "-id", xid], capture_output=True).stdout.decode()
    got = {k: int(v) for k, v in re.findall(r"(Absolute upper-left [XY]|Width|Height):\s+(-?\d+)", out)}
    if "Map State: IsViewable" not in out or len(got) < 4:
        return None
    x, y, w, h = got["Absolute upper-left X"], got["Absolute upper-left Y"], got["Width"], got["Height"]
    if x + w <= 0 or y + h <= 0 or x >= screen[0] or y >= screen[1] or w < 40 or h < 20:
        return None
    # only what is on the screen
    x0, y0 = max(x, 0), max(y, 0)
    return x0, y0, min(x + w, screen[0]) - x0, min(y + h, screen[1]) - y0


def grey_stats(pixbuf):
    data = pixbuf.get_pixels()
    n = pixbuf.get_n_channels()
    rs = pixbuf.get_rowstride()
    w, h = pixbuf.get_width(), pixbuf.get_height()
    flat = np.frombuffer(data, np.uint8)
    flat = np.concatenate([flat, np.zeros(rs * h - len(flat), np.uint8)])  # the last row is not padded
    a = flat.reshape(h, rs)[:, : w * n].reshape(h, w, n)[..., :3]
    g = a.astype(float).mean(axis=2)
    return float(g.std()), float(g.mean())


def main():
    pattern, seconds = sys.argv[1], float(sys.argv[2])
    root = Gdk.get_default_root_window()
    screen = (root.get_width(), root.get_height())
    print("sampler ready", flush=True)
    rect = watched = None
    while rect is None:
        for xid in mapped_ids(pattern):
            if rect := on_screen(xid, screen):
                watched = xid
                break
    since = checked = time.monotonic()
    while time.monotonic() - since < seconds:
        if time.monotonic() - checked > 0.1:  # the window manager may still place it
            rect = on_screen(watched, screen) or rect
            checked = time.monotonic()
        pb = Gdk.pixbuf_get_from_window(root, *rect)
        if pb is not None:
            std, mean = grey_stats(pb)
            print(json.dumps({"t": round(time.monotonic() - since, 3), "std": round(std, 2), "mean": round(mean, 1),
                              "rect": list(rect)}), flush=True)
    print("sampler done", flush=True)


if __name__ == "__main__":
    main()
