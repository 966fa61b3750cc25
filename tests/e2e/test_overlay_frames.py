"""What the real overlay shows in its first moments on screen: the new frozen image,
dimmed, from the first frame on, and never anything of the capture before it, even
where that one's in-place annotator showed it undimmed."""
from __future__ import annotations

import re

import numpy as np

from app_util import start_app
from capture_util import paint_root
from harness import Desktop, wait_until
from overlay_util import ScreenSampler
from pages_util import drag, wait_overlay_page, wait_page

W, H = 1920, 1080
RED, BLUE, GREEN = (220, 30, 30), (30, 40, 220), (30, 200, 60)
INSIDE, OUTSIDE = (500, 450), (1500, 900)  # in and out of the first session's selection


def dimmed(c):
    return tuple((v * 140 + 127) // 255 for v in c)


def test_each_capture_shows_only_its_own_image_from_the_first_frame(tmp_path):
    d = Desktop(tmp_path, W, H, wm=True)
    screen = None
    try:
        app = start_app(d, settings={"welcomeShown": True, "checkUpdates": False, "autostart": False,
                                     "afterCapture": "editor"})
        mid = int(wait_until(lambda: re.findall(r"created overlay-(\d+) ", app.proc.output()), 30,
                             what="the pre-created overlay")[0])
        wait_overlay_page(app, mid)
        label = f"overlay-{mid}"
        screen = ScreenSampler(d.display)
        at = lambda p: screen.rgb(*p)

        # The first capture ends with its annotator open over a selection.
        paint_root(d, np.full((H, W, 3), RED, np.uint8))
        mark = app.proc.mark()
        app.control.invoke("main", "start_capture")
        app.proc.wait_line(r"overlay \d+ visible after", 20, start=mark)
        drag(d, (200, 200), (900, 700))
        wait_page(app, label, "return !!document.querySelector('.inplace .floating-toolbar');",
                  what="the in-place annotator")
        assert at(INSIDE) == RED and at(OUTSIDE) == dimmed(RED)
        d.run(["xdotool", "mousemove", 1800, 60])

        for colour in (BLUE, GREEN):
            app.control.invoke("main", "cancel_capture")
            paint_root(d, np.full((H, W, 3), colour, np.uint8))
            wait_until(lambda: at(INSIDE) == colour and at(OUTSIDE) == colour, 30, what="the new desktop")
            mark = app.proc.mark()
            app.control.invoke("main", "start_capture")
            seen = screen.follow([INSIDE, OUTSIDE], 1.5)
            app.proc.wait_line(r"overlay \d+ visible after", 20, start=mark)
            # At each point only the desktop (the overlay not there yet), then the new
            # image dimmed, for good: no black, no earlier capture, no gap.
            for k, point in enumerate((INSIDE, OUTSIDE)):
                trace = [c[k] for _, c in seen]
                assert dimmed(colour) in trace, f"the overlay never came on screen at {point}"
                first = trace.index(dimmed(colour))
                assert set(trace[:first]) <= {colour} and set(trace[first:]) == {dimmed(colour)}, \
                    (point, sorted(set(trace)))
    finally:
        if screen:
            screen.close()
        d.close()
