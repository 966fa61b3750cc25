"""A wall clock for the recording tests: a borderless Tk window at a given place that
shows the time in tenths of a second as five big seven-segment digits, black on
white, so a recorded frame can be read back by looking at a few pixels.

    python3 record_clock.py X Y

It prints "clock ready", then "stall WALL_TIME SECONDS" whenever it was held back
from drawing its next value for longer than 0.15 s.

The digits are floor(time * 10) mod 100000. `read_clock` reads them back from a
grey frame; the layout constants are shared by both halves."""
from __future__ import annotations

import os
import sys
import time

DIGITS = 5
CELL_W, CELL_H = 44, 76   # one digit's cell
SEG = 10                  # segment thickness
PAD = 8                   # margin around the row of digits
WIDTH = PAD * 2 + CELL_W * DIGITS
HEIGHT = PAD * 2 + CELL_H

# Segments a..g of a seven-segment digit, as rectangles in the cell (x0, y0, x1, y1).
_MID = (CELL_H - SEG) // 2
SEGMENTS = {
    "a": (SEG, 0, CELL_W - SEG - 6, SEG),
    "b": (CELL_W - SEG - 6, SEG, CELL_W - 6, _MID),
    "c": (CELL_W - SEG - 6, _MID + SEG, CELL_W - 6, CELL_H - SEG),
    "d": (SEG, CELL_H - SEG, CELL_W - SEG - 6, CELL_H),
    "e": (0, _MID + SEG, SEG, CELL_H - SEG),
    "f": (0, SEG, SEG, _MID),
    "g": (SEG, _MID, CELL_W - SEG - 6, _MID + SEG),
}
LIT = {0: "abcdef", 1: "bc", 2: "abdeg", 3: "abcdg", 4: "bcfg", 5: "acdfg", 6: "acdefg", 7: "abc",
       8: "abcdefg", 9: "abcdfg"}
_BY_PATTERN = {frozenset(v): k for k, v in LIT.items()}


def tenths(t: float) -> int:
    return int(t * 10) % 10 ** DIGITS


def read_clock(grey, x: int, y: int) -> int | None:
    """The value shown by a clock whose window's top-left corner is at (x, y) of a
    2-D array of grey levels (0 to 255), or None when a digit is not a digit (a
    frame grabbed while the clock was being redrawn)."""
    value = 0
    for i in range(DIGITS):
        cx, cy = x + PAD + i * CELL_W, y + PAD
        lit = set()
        for name, (x0, y0, x1, y1) in SEGMENTS.items():
            # The middle of the segment, away from its blurred edges.
            mx, my = cx + (x0 + x1) // 2, cy + (y0 + y1) // 2
            patch = grey[my - 2:my + 3, mx - 2:mx + 3]
            level = float(patch.mean())
            if level < 80:
                lit.add(name)
            elif level < 176:
                return None
        digit = _BY_PATTERN.get(frozenset(lit))
        if digit is None:
            return None
        value = value * 10 + digit
    return value


def main():
    import gi
    gi.require_version("Gtk", "3.0")
    from gi.repository import GLib, Gtk
    x, y = int(sys.argv[1]), int(sys.argv[2])
    try:
        os.nice(-10)  # the clock must keep time beside the busy processes
    except OSError:
        pass
    css = Gtk.CssProvider()
    css.load_from_data(b"window { background-color: white; } .seg { background-color: black; }")
    Gtk.StyleContext.add_provider_for_screen(__import__("gi.repository.Gdk", fromlist=["Screen"]).Screen.get_default(),
                                             css, Gtk.STYLE_PROVIDER_PRIORITY_USER)
    win = Gtk.Window(type=Gtk.WindowType.POPUP)  # override-redirect: placed as asked, no manager needed
    win.set_default_size(WIDTH, HEIGHT)
    win.move(x, y)
    fixed = Gtk.Fixed()
    win.add(fixed)
    segments = {}
    for i in range(DIGITS):
        for name, (x0, y0, x1, y1) in SEGMENTS.items():
            box = Gtk.Box()
            box.get_style_context().add_class("seg")
            box.set_size_request(x1 - x0, y1 - y0)
            fixed.put(box, PAD + i * CELL_W + x0, PAD + y0)
            segments[i, name] = box
    fixed.set_size_request(WIDTH, HEIGHT)
    win.show_all()
    shown = [None]

    def tick():
        value = tenths(time.time())
        if value != shown[0]:
            shown[0] = value
            for i, ch in enumerate(f"{value:0{DIGITS}d}"):
                for name in SEGMENTS:
                    segments[i, name].set_visible(name in LIT[int(ch)])
        return True

    # A clock held back shows one value for longer: each such stall is told as
    # "stall WALL_TIME SECONDS", so a clip is not blamed for what the screen showed.
    painted = [None]

    def on_draw(*_):
        now = time.time()
        if painted[0] is not None and now - painted[0] > 0.15:
            print(f"stall {painted[0]:.3f} {now - painted[0]:.3f}", flush=True)
        painted[0] = now
        return False

    win.connect_after("draw", on_draw)
    tick()
    GLib.timeout_add(10, tick)

    def ready():
        print("clock ready", flush=True)
        return False

    GLib.timeout_add(200, ready)
    Gtk.main()


if __name__ == "__main__":
    main()
