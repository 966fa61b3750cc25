"""A shown overlay holds the new frozen image from its first frame: it never flashes
the capture of the session before."""
from __future__ import annotations

import re
import time

import numpy as np

from capture_util import paint_root
from harness import Desktop
from session_util import start_session_app

RED = (220, 30, 30)
BLUE = (30, 40, 220)
DIM_BLUE = (16, 22, 121)


def centre_colour(desktop: Desktop):
    out = desktop.run(["import", "-window", "root", "-crop", "1x1+960+540", "-depth", "8", "txt:-"]).stdout.decode()
    return tuple(int(v) for v in re.search(r"\((\d+),(\d+),(\d+)", out).groups())


def solid(colour):
    img = np.zeros((1080, 1920, 3), np.uint8)
    img[...] = colour
    return img


def test_second_session_never_shows_the_first_capture(tmp_path):
    d = Desktop(tmp_path, 1920, 1080)
    try:
        s = start_session_app(d)
        paint_root(d, solid(RED))
        mark = s.start()
        s.wait_shown(1, mark)
        s.wait_line(r"overlay \d+ uncovered after", mark)  # the page's own frame
        assert centre_colour(d) == RED
        s.control.invoke("main", "cancel_capture")

        paint_root(d, solid(BLUE))
        assert centre_colour(d) == BLUE  # the overlay is out of the way
        mark = s.start()
        s.wait_line(r"overlay \d+ visible after", mark)
        seen = []
        for _ in range(6):  # a stale frame would last 180 to 600 ms
            seen.append(centre_colour(d))
            time.sleep(0.05)
        # The window's own dimmed copy of the image until the page's frame is in.
        assert set(seen) <= {BLUE, DIM_BLUE}, seen
        s.wait_line(r"overlay \d+ uncovered after", mark)
        assert centre_colour(d) == BLUE
    finally:
        d.close()
