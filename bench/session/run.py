#!/usr/bin/python3
"""Trigger to frozen image, side by side with flameshot, read off the screen: the
desktop is painted one colour, the trigger is given, and the time runs until a
point on every monitor shows the frozen image dimmed (both programs dim the
screen around the selection). Escape ends each session and the next starts once
the desktop shows again, after the pause the row names:

- cold: the first session after start (after the program has rested 10 s);
- warm: 1 s after the previous session ended;
- after 6 s / after 60 s: a session after such a pause, which is what nearly every
  real screenshot is; Brenvik gives its frame memory back 3 s after a session.

Brenvik is triggered with a second launch (`brenvik --capture`), flameshot with
`flameshot gui`, each as a user would from a desktop shortcut. Brenvik's own
lines add the grab ("captured ... in") and when its pages took over ("visible
after", the page's own painted copy); a session waits up to 10 s for them before
Escape, so a page that is not in time leaves its cell out.

    bench/memory/setup            # installs flameshot once
    BRENVIK_BUILD=build-release /usr/bin/python3 bench/session/run.py [--layout "2 x 4K"] [--runs 3]
"""
from __future__ import annotations

import argparse
import os
import re
import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "e2e"))

import numpy as np  # noqa: E402

from app_util import write_settings  # noqa: E402
from capture_util import paint_root  # noqa: E402
from harness import BIN, Desktop, wait_until  # noqa: E402
from overlay_util import ScreenSampler  # noqa: E402

LAYOUTS = {
    "1 x 1080p": [("A", 0, 0, 1920, 1080, True)],
    "1 x 4K": [("A", 0, 0, 3840, 2160, True)],
    "2 x 4K": [("A", 0, 0, 3840, 2160, True), ("B", 3840, 0, 3840, 2160, False)],
}
SETTINGS = {"welcomeShown": True, "checkUpdates": False, "autostart": False, "cliTriggers": True}
COLOUR = (200, 180, 40)
REST = 10.0
VISIBLE = re.compile(r"overlay \d+ visible after (\S+)")
GRABBED = re.compile(r"captured \d+ monitor\(s\) in (\S+)")


def duration_ms(text):
    m = re.fullmatch(r"([0-9.]+)(s|ms|µs|ns)", text)
    return float(m.group(1)) * {"s": 1e3, "ms": 1.0, "µs": 1e-3, "ns": 1e-6}[m.group(2)] if m else float("nan")


def dimmed(rgb) -> bool:
    """Darker than the painted desktop by a clear margin in every channel that has room."""
    return sum(rgb) < 0.8 * sum(COLOUR)


def undimmed(rgb) -> bool:
    return all(abs(a - b) <= 12 for a, b in zip(rgb, COLOUR))


def points(layout):
    # Away from the middle, where flameshot shows its help text.
    return [(x + w // 8, y + h // 8) for _, x, y, w, h, _ in layout]


def desktop_for(tmp, layout):
    w = max(x + mw for _, x, _, mw, _, _ in layout)
    h = max(y + mh for _, _, y, _, mh, _ in layout)
    d = Desktop(Path(tmp), w, h, monitors=layout, wm=True)
    paint_root(d, np.full((h, w, 3), COLOUR, dtype=np.uint8))
    return d


def sessions(d, layout, trigger, plan, on_session=None, settle=None):
    """Runs one session per pause in `plan` and answers ms from trigger to frozen per session."""
    sampler = ScreenSampler(d.env["DISPLAY"])
    pts = points(layout)
    try:
        wait_until(lambda: all(undimmed(sampler.rgb(*p)) for p in pts), 30, what="the painted desktop")
        out = []
        for pause in plan:
            time.sleep(pause)
            mark = on_session() if on_session else None
            t0 = time.monotonic()
            trigger()
            wait_until(lambda: all(dimmed(sampler.rgb(*p)) for p in pts), 60, interval=0.002,
                       what="the frozen image")
            out.append(((time.monotonic() - t0) * 1000, mark))
            time.sleep(0.3)  # the pages settle before they are sent away
            if settle:
                settle(mark)
            d.run(["xdotool", "key", "Escape"], check=False)
            wait_until(lambda: all(undimmed(sampler.rgb(*p)) for p in pts), 30, interval=0.005,
                       what="the desktop back")
        return out
    finally:
        sampler.close()


def plan_for(runs):
    # cold, warm x runs, after 6 s x runs, after 60 s x max(1, runs // 2)
    return [("cold", REST)] + [("warm", 1.0)] * runs + [("after 6 s", 6.0)] * runs + \
        [("after 60 s", 60.0)] * max(1, runs // 2)


def brenvik(layout, runs):
    with tempfile.TemporaryDirectory(prefix="bvsess") as tmp:
        d = desktop_for(tmp, layout)
        try:
            write_settings(d, SETTINGS)
            env = {"BRENVIK_DEBUG": "1"}
            app = d.spawn([BIN], name="brenvik", env=env)
            app.wait_line(r"grab memory prepared", 60)
            plan = plan_for(runs)
            def taken_over(mark):
                try:
                    wait_until(lambda: sum(1 for ln in app.lines[mark:] if VISIBLE.search(ln)) >= len(layout),
                               10, what="the pages")
                except Exception:
                    pass  # the row then says when the page was not in time

            got = sessions(d, layout, lambda: d.spawn([BIN, "--capture"], name="second", env=env),
                           [p for _, p in plan], on_session=app.mark, settle=taken_over)
            rows = {}
            for (kind, _), (ms, mark) in zip(plan, got):
                rows.setdefault(kind, []).append(ms)
            # The pages' own copy, where the program wrote it (one line per monitor: the slowest counts).
            pages, grabs = {}, {}
            marks = [m for _, m in got] + [len(app.lines)]
            for i, (kind, _) in enumerate(plan):
                seen = [duration_ms(m.group(1)) for ln in app.lines[marks[i]:marks[i + 1]]
                        if (m := VISIBLE.search(ln))]
                if seen:
                    pages.setdefault(kind, []).append(max(seen))
                grabbed = [duration_ms(m.group(1)) for ln in app.lines[marks[i]:marks[i + 1]]
                           if (m := GRABBED.search(ln))]
                if grabbed:
                    grabs.setdefault(kind, []).append(grabbed[0])
            return rows, pages, grabs
        finally:
            d.close()


def flameshot(layout, runs):
    with tempfile.TemporaryDirectory(prefix="fssess") as tmp:
        d = desktop_for(tmp, layout)
        try:
            d.spawn(["flameshot"], name="flameshot")
            time.sleep(2)
            plan = plan_for(runs)
            got = sessions(d, layout, lambda: d.spawn(["flameshot", "gui"], name="gui"), [p for _, p in plan])
            rows = {}
            for (kind, _), (ms, _) in zip(plan, got):
                rows.setdefault(kind, []).append(ms)
            return rows
        finally:
            d.close()


def cell(values):
    if not values:
        return "-"
    if len(values) == 1:
        return f"{values[0]:.0f}"
    return f"{statistics.median(values):.0f} ({min(values):.0f} to {max(values):.0f})"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--layout", action="append", choices=list(LAYOUTS))
    ap.add_argument("--no-flameshot", action="store_true")
    args = ap.parse_args()
    for name in args.layout or LAYOUTS:
        layout = LAYOUTS[name]
        load0 = os.getloadavg()[0]
        ours, pages, grabs = brenvik(layout, args.runs)
        theirs = {} if args.no_flameshot else flameshot(layout, args.runs)
        print(f"\n{name}: trigger to frozen image on screen, ms, median (range)"
              f"   load average {load0:.1f} to {os.getloadavg()[0]:.1f}")
        print("| session | Brenvik | flameshot | Brenvik: grab | Brenvik: page took over |\n| --- | --- | --- | --- | --- |")
        for kind in ours:
            print(f"| {kind} | {cell(ours[kind])} | {cell(theirs.get(kind, []))} | {cell(grabs.get(kind, []))}"
                  f" | {cell(pages.get(kind, []))} |")
        warm = statistics.median(ours["warm"])
        for kind in ("after 6 s", "after 60 s"):
            print(f"Brenvik {kind} / warm: {statistics.median(ours[kind]) / warm:.2f}", end="   ")
        print(flush=True)


if __name__ == "__main__":
    main()
