#!/usr/bin/python3
"""Trigger to every overlay visible with its frozen image painted, with the real
overlay page in the real binary: the region hotkey (xdotool) until every monitor
shows the frozen image, read off the screen, and every page has taken over from
the window's native cover (the BRENVIK_DEBUG lines on standard error).

    BRENVIK_BUILD=build-test /usr/bin/python3 bench/overlay/run.py [--runs 6] [--layouts "1 x 4K,1 x 5K"]

What the user waits for, side by side with flameshot (the drag's selection drawn
too): bench/overlay/selection.py.

Prints a table per layout: cold first run, median and range of the warm runs, and
where the time goes. The first row is read off the screen itself: each run paints
the desktop in a new colour, and the time counts from the trigger until a point on
every monitor shows that colour dimmed, as the overlay shows it. The program's own
lines add when the overlay windows were ready and when each window drew its frozen
image on screen (the native cover), then the pages behind the cover: painted,
ready (`overlay_ready`) and uncovered. Input given while the frozen image shows
is held and handed on in order, so the user never waits for it; the table says
when each page takes it: the window hands the held input to the page (the
program's own clock, exact) and the page acts on it (its record is in). The pixel transfer into a page and the
decode into its canvas are timed apart, inside the page during a live session.
"""
from __future__ import annotations

import argparse
import math
import os
import re
import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "e2e"))

from app_util import start_app  # noqa: E402
from harness import Desktop, wait_until  # noqa: E402
from capture_util import paint_root  # noqa: E402
from overlay_util import ScreenSampler  # noqa: E402
from pages_util import page_eval, wait_overlay_page, window_geometry  # noqa: E402

import numpy as np  # noqa: E402

LAYOUTS = {
    "1 x 1080p": [("A", 0, 0, 1920, 1080, True)],
    "1 x 4K": [("A", 0, 0, 3840, 2160, True)],
    "2 x 4K": [("A", 0, 0, 3840, 2160, True), ("B", 3840, 0, 3840, 2160, False)],
    "1 x 5K": [("A", 0, 0, 5120, 2880, True)],
}
SHOWN = re.compile(r"overlay (\d+) visible after")
DRAWN = re.compile(r"overlay \d+ drawn on screen after")
UNCOVERED = re.compile(r"overlay \d+ uncovered after")
# The program's own durations since the session started, per monitor.
DRAWN_AT = re.compile(r"overlay (\d+) drawn on screen after (\S+)")
HANDED_AT = re.compile(r"overlay (\d+) takes input after (\S+)")
ACTS = re.compile(r"\[ui\] overlay (\d+) takes input")
# Desktop colours, one per run in turn; the overlay shows them dimmed (0.45 black).
COLOURS = [(220, 40, 40), (40, 60, 220), (40, 200, 60), (200, 200, 40)]
DIM = 0.55
PAINTED = re.compile(r"\[ui\] overlay \d+ painted")
STAGES = [("windows", re.compile(r"overlay windows ready in"))]
GRAB = re.compile(r"captured \d+ monitor\(s\) in ([\d.]+)(ms|s|us|µs)")

# Inside the overlay page: the raw transfer through the page bridge, and the decode
# of those bytes into a canvas as the page does it (ImageData + putImageData).
PAGE_TIMING = """
    const id = %d;
    const t0 = performance.now();
    const buf = await window.__BRENVIK__.invoke('overlay_pixels', {monitorId: id});
    const t1 = performance.now();
    await window.__BRENVIK__.invoke('overlay_pixels', {monitorId: id}, {reuse: true});
    const t4 = performance.now();
    await window.__BRENVIK__.invoke('overlay_pixels', {monitorId: id}, {reuse: true});
    const t5 = performance.now();
    const info = await window.__BRENVIK__.invoke('overlay_info', {monitorId: id});
    const c = document.createElement('canvas');
    c.width = info.imageWidth; c.height = info.imageHeight;
    const t2 = performance.now();
    const img = new ImageData(new Uint8ClampedArray(buf), info.imageWidth, info.imageHeight);
    c.getContext('2d').putImageData(img, 0, 0);
    c.getContext('2d').getImageData(0, 0, 1, 1);
    const t3 = performance.now();
    c.width = 0; c.height = 0;
    return {transfer: t1 - t0, reused: t5 - t4, decode: t3 - t2, bytes: buf.byteLength};
"""


def duration_ms(text):
    m = re.fullmatch(r"([0-9.]+)(s|ms|µs|us|ns)", text)
    return float(m.group(1)) * {"s": 1e3, "ms": 1.0, "µs": 1e-3, "us": 1e-3, "ns": 1e-6}[m.group(2)]


def input_gaps(arrivals):
    """(image drawn → input handed to the page, image drawn → page acts on it) in
    ms, the larger over the monitors; the first from the program's own clock, the
    second from when the lines arrived."""
    drawn = {m.group(1): duration_ms(m.group(2)) for _, ln in arrivals if (m := DRAWN_AT.search(ln))}
    handed = {m.group(1): duration_ms(m.group(2)) for _, ln in arrivals if (m := HANDED_AT.search(ln))}
    drawn_seen = {m.group(1): at for at, ln in arrivals if (m := DRAWN_AT.search(ln))}
    acts_seen = {m.group(1): at for at, ln in arrivals if (m := ACTS.search(ln))}
    # Held input reaches a page that was handed it before its image was drawn at once.
    h = [max(0.0, handed[k] - drawn[k]) for k in drawn if k in handed]
    a = [max(0.0, acts_seen[k] - drawn_seen[k]) for k in drawn_seen if k in acts_seen]
    return (max(h) if len(h) == len(drawn) and h else float("nan"),
            max(a) if len(a) == len(drawn_seen) and a else float("nan"))


def ms(value, unit):
    v = float(value)
    return {"ms": v, "s": v * 1000, "us": v / 1000, "µs": v / 1000}[unit]


def last_at(arrivals, rx):
    hits = [at for at, ln in arrivals if rx.search(ln)]
    return max(hits) if hits else float("nan")


def count_shown(proc, start):
    return len({m.group(1) for ln in proc.lines[start:] if (m := SHOWN.search(ln))})


def on_screen(d, app, layout):
    """Every overlay window is mapped at its monitor's rectangle."""
    found = 0
    r = d.run(["xdotool", "search", "--name", "^Capture$"], check=False)
    for wid in r.stdout.decode().split():
        try:
            geo = window_geometry(d, wid)
        except Exception:
            continue
        if any(geo == (x, y, w, h) for _, x, y, w, h, _ in layout):
            found += 1
    return found >= len(layout)


def measure(name, layout, runs):
    w = max(x + mw for _, x, _, mw, _, _ in layout)
    h = max(y + mh for _, _, y, _, mh, _ in layout)
    with tempfile.TemporaryDirectory(prefix="bvbench") as tmp:
        d = Desktop(Path(tmp), w, h, monitors=layout if len(layout) > 1 else None, wm=True)
        try:
            app = start_app(d, settings={"welcomeShown": True, "checkUpdates": False, "autostart": False,
                                         "afterCapture": "save", "saveDir": str(Path(tmp) / "shots")})
            wait_until(lambda: len(re.findall(r"created overlay-(\d+) ", app.proc.output())) >= len(layout),
                       60, what="pre-created overlays")
            ids = [int(m) for m in re.findall(r"created overlay-(\d+) ", app.proc.output())]
            for mid in ids:
                wait_overlay_page(app, mid, 60)
            time.sleep(2.0)  # let the background fetch of the annotator finish
            totals, grabs, transfers, decodes, painted, started, fresh = [], [], [], [], [], [], []
            onscreen, drawn, uncovered = [], [], []
            handed, acts = [], []
            sampler = ScreenSampler(d.display)
            # A point a quarter into each monitor: away from the pointer's crosshair
            # and the hint at the top.
            points = [(x + mw // 4, y + mh // 4 * 3) for _, x, y, mw, mh, _ in layout]
            for run in range(runs):
                colour = COLOURS[run % len(COLOURS)]
                paint_root(d, np.full((h, w, 3), colour, np.uint8))
                wait_until(lambda: all(sampler.rgb(*p) == colour for p in points), 20, what="the new desktop")
                want = tuple(round(v * DIM) for v in colour)
                mark = app.proc.mark()
                t0 = time.monotonic()
                d.run(["xdotool", "key", "ctrl+shift+a"])
                deadline = t0 + 30
                seen = mark
                arrivals = []  # (ms since trigger, line)
                first_seen = {}
                while (count_shown(app.proc, mark) < len(layout) or len(first_seen) < len(points)
                       or sum(1 for ln in app.proc.lines[mark:] if UNCOVERED.search(ln)) < len(layout)
                       or sum(1 for ln in app.proc.lines[mark:] if ACTS.search(ln)) < len(layout)):
                    if time.monotonic() > deadline:
                        raise TimeoutError("\n".join(app.proc.lines[-30:]))
                    now = (time.monotonic() - t0) * 1000
                    while seen < len(app.proc.lines):
                        arrivals.append((now, app.proc.lines[seen]))
                        seen += 1
                    for p in points:
                        if p not in first_seen and all(abs(a - b) <= 3 for a, b in zip(sampler.rgb(*p), want)):
                            first_seen[p] = (time.monotonic() - t0) * 1000
                    time.sleep(0.001)
                shown_at = [at for at, ln in arrivals if SHOWN.search(ln)]
                totals.append(max(shown_at) if shown_at else (time.monotonic() - t0) * 1000)
                onscreen.append(max(first_seen.values()))
                drawn.append(last_at(arrivals, DRAWN))
                while seen < len(app.proc.lines):
                    arrivals.append(((time.monotonic() - t0) * 1000, app.proc.lines[seen]))
                    seen += 1
                uncovered.append(last_at(arrivals, UNCOVERED))
                gap_handed, gap_acts = input_gaps(arrivals)
                handed.append(gap_handed)
                acts.append(gap_acts)
                firsts = {}
                for at, ln in arrivals:
                    for key, rx in STAGES:
                        if key not in firsts and rx.search(ln):
                            firsts[key] = at
                painted.append(last_at(arrivals, PAINTED))
                started.append(firsts.get("windows", float("nan")))
                assert on_screen(d, app, layout), "an overlay is not on screen at its rectangle"
                g = [ms(m.group(1), m.group(2)) for ln in app.proc.lines[mark:] if (m := GRAB.search(ln))]
                grabs.append(g[0] if g else float("nan"))
                t = page_eval(app, f"overlay-{ids[0]}", PAGE_TIMING % ids[0])
                transfers.append(t["reused"])  # the overlay keeps and refills its buffer
                fresh.append(t["transfer"])
                decodes.append(t["decode"])
                reset = app.proc.mark()
                app.control.invoke(f"overlay-{ids[0]}", "cancel_capture")
                wait_until(lambda: sum(1 for ln in app.proc.lines[reset:] if re.search(r"overlay \d+ reset", ln))
                           >= len(layout), 20, what="reset")
                time.sleep(0.5)
            sampler.close()
        finally:
            d.close()
    return totals, grabs, transfers, decodes, painted, started, fresh, onscreen, drawn, uncovered, handed, acts


def row(label, values):
    """Cold first run, then median and range of the warm ones; a stage whose line
    came only after the window was shown counts as missing (—)."""
    if not values or math.isnan(values[0]) and all(math.isnan(v) for v in values):
        return f"| {label:<32} | {'—':>8} | {'—':>8} | {'—':^15} |"
    cold, warm = values[0], [v for v in values[1:] if not math.isnan(v)]
    med = statistics.median(warm) if warm else cold
    lo, hi = (min(warm), max(warm)) if warm else (cold, cold)
    cold_text = '—' if math.isnan(cold) else f'{cold:.0f}'
    return f"| {label:<32} | {cold_text:>8} | {med:8.0f} | {lo:6.0f} – {hi:<6.0f} |"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=6)
    ap.add_argument("--layouts", default="1 x 1080p,2 x 4K", help="comma-separated, from: " + ", ".join(LAYOUTS))
    args = ap.parse_args()
    for name in args.layouts.split(","):
        layout = LAYOUTS[name.strip()]
        load = os.getloadavg()
        (totals, grabs, transfers, decodes, painted, started, fresh, onscreen, drawn,
         uncovered, handed, acts) = measure(name, layout, args.runs)
        load_after = os.getloadavg()
        print(f"\n{name} ({len(layout)} overlay(s); goal: under 200 ms at 2 x 4K); "
              f"load average {load[0]:.2f} before, {load_after[0]:.2f} after, {os.cpu_count()} cores")
        print("| step (ms)                        |     cold |   median |  warm range     |")
        print("|----------------------------------|----------|----------|-----------------|")
        print(row("trigger to every screen showing", onscreen))
        print(row("  overlay windows ready", started))
        print(row("  last frozen image drawn", drawn))
        print("| the pages, behind the cover:     |          |          |                 |")
        print(row("  last page painted", painted))
        print(row("  last page ready (overlay_ready)", totals))
        print(row("  last page uncovered", uncovered))
        print("| frozen image drawn → its page:   |          |          |                 |")
        print(row("  takes the held input", handed))
        print(row("  acts on input (goal ≤ 250)", acts))
        print("| split, measured apart:           |          |          |                 |")
        print(row("  grab, all monitors (backend)", grabs))
        print(row("  pixels into one page", transfers))
        print(row("  (into a fresh buffer instead)", fresh))
        print(row("  decode into its canvas", decodes))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
