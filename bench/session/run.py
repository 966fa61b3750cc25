#!/usr/bin/python3
"""Trigger to frozen overlays on screen: from a second launch with --capture, or the
region hotkey, until every overlay has been shown with its painted image (the probe
page paints the pixels it is sent, then reports ready; the program writes "overlay N
visible after" when it shows the window).

    BRENVIK_BUILD=build-test bench/session/run.py [--runs 7]

Prints one line per layout and trigger: the cold first run, then the median and the
range of the warm runs, in milliseconds, and the session's own part (grab, overlays
prepared, "capture:start" sent) as the program measures it.
"""
from __future__ import annotations

import argparse
import re
import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "e2e"))

from app_util import start_app  # noqa: E402
from harness import BIN, Desktop, wait_until  # noqa: E402
from session_util import PROBE  # noqa: E402

LAYOUTS = {
    "1 x 1080p": [("A", 0, 0, 1920, 1080, True)],
    "2 x 1080p": [("A", 0, 0, 1920, 1080, True), ("B", 1920, 0, 1920, 1080, False)],
    "2 x 4K": [("A", 0, 0, 3840, 2160, True), ("B", 3840, 0, 3840, 2160, False)],
}


def wait_lines(proc, rx, count, start, timeout=20.0):
    """Polls the collected output every millisecond; answers the time at which the
    count-th matching line had arrived."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if sum(1 for ln in proc.lines[start:] if rx.search(ln)) >= count:
            return time.monotonic()
        time.sleep(0.001)
    raise TimeoutError(f"no {count} lines matching {rx.pattern}\n" + "\n".join(proc.lines[-40:]))


def duration_ms(text):
    """The program's debug form of a duration ("12.3ms", "1.2s", "850µs") in ms."""
    m = re.fullmatch(r"([0-9.]+)(s|ms|µs|ns)", text)
    return float(m.group(1)) * {"s": 1e3, "ms": 1.0, "µs": 1e-3, "ns": 1e-6}[m.group(2)]


def measure(layout, trigger, runs):
    w = max(x + mw for _, x, _, mw, _, _ in layout)
    h = max(y + mh for _, _, y, _, mh, _ in layout)
    with tempfile.TemporaryDirectory(prefix="bvbench") as tmp:
        d = Desktop(Path(tmp), w, h, monitors=layout)
        try:
            app = start_app(d, pages=PROBE, settings={"cliTriggers": True})
            wait_until(lambda: len(re.findall(r"probe \d+ loaded", app.proc.output())) >= len(layout), 30,
                       what="overlay pages")
            shown = re.compile(r"overlay \d+ visible after")
            times, ready_in = [], []
            for _ in range(runs):
                mark = app.proc.mark()
                t0 = time.monotonic()
                if trigger == "launch":
                    d.spawn([BIN, "--capture"], name="second")
                else:
                    d.spawn(["xdotool", "key", "ctrl+shift+a"], name="xdotool")
                t1 = wait_lines(app.proc, shown, len(layout), mark)
                times.append((t1 - t0) * 1000)
                # The session's own part: start to "capture:start" sent to every page.
                m = next(re.search(r"overlay windows ready in (\S+)", ln) for ln in app.proc.lines[mark:]
                         if "overlay windows ready in" in ln)
                ready_in.append(duration_ms(m.group(1)))
                app.control.invoke("main", "cancel_capture")
                time.sleep(0.4)
            return times, ready_in
        finally:
            d.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=7)
    args = ap.parse_args()
    for name, layout in LAYOUTS.items():
        for trigger in ("launch", "hotkey"):
            t, ready = measure(layout, trigger, args.runs)
            warm = t[1:]
            print(f"{name:10} {trigger:6}  cold {t[0]:7.1f} ms   warm median {statistics.median(warm):7.1f} ms"
                  f"  (min {min(warm):.1f}, max {max(warm):.1f});  session start to pages told:"
                  f" median {statistics.median(ready[1:]):.1f} ms", flush=True)


if __name__ == "__main__":
    main()
