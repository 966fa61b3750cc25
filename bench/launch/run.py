#!/usr/bin/python3
"""Launch times, side by side with flameshot: process start until its tray item is
registered with the desktop's StatusNotifierWatcher, and (Brenvik) a second launch
from start until it has handed its arguments over and exited.

    bench/memory/setup            # installs flameshot once
    BRENVIK_BUILD=build-release bench/launch/run.py [--runs 7]
"""
from __future__ import annotations

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "e2e"))

from app_util import write_settings  # noqa: E402
from harness import BIN, Desktop, wait_until  # noqa: E402
from tray_util import Tray  # noqa: E402

SETTINGS = {"welcomeShown": True, "checkUpdates": False, "autostart": False, "cliTriggers": True}


def to_tray(argv, settings: bool) -> float:
    """ms from spawn until the watcher lists an item."""
    with tempfile.TemporaryDirectory(prefix="bvlaunch") as tmp:
        d = Desktop(Path(tmp), tray=True)
        try:
            if settings:
                write_settings(d, SETTINGS)
            tray = Tray(d)
            # A panel is there: Qt programs put their item up only when a host is registered.
            from gi.repository import GLib
            tray._call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                       "RegisterStatusNotifierHost", GLib.Variant("(s)", (tray.bus.get_unique_name(),)))
            t0 = time.monotonic()
            d.spawn(argv, name=Path(argv[0]).name)
            wait_until(lambda: tray.items(), 60, interval=0.001, what="a tray item")
            return (time.monotonic() - t0) * 1000
        finally:
            d.close()


def second_launches(runs: int) -> list[float]:
    with tempfile.TemporaryDirectory(prefix="bvlaunch") as tmp:
        d = Desktop(Path(tmp), tray=True)
        try:
            write_settings(d, SETTINGS)
            tray = Tray(d)
            d.spawn([BIN], name="brenvik")
            wait_until(lambda: tray.items(), 60, what="a tray item")
            out = []
            for _ in range(runs + 1):
                t0 = time.monotonic()
                r = subprocess.run([str(BIN), "--cancel"], env=d.env, capture_output=True, timeout=30)
                out.append((time.monotonic() - t0) * 1000)
                assert r.returncode == 0, r.stderr.decode()
                time.sleep(0.2)
            return out[1:]  # the first may still meet a start-up in progress
        finally:
            d.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=7)
    args = ap.parse_args()
    print(f"load average: {os.getloadavg()[0]:.1f}")
    # Interleaved, so a change in the machine's load falls on both alike.
    ours, theirs, peer_error = [], [], None
    for _ in range(args.runs):
        ours.append(to_tray([BIN], True))
        if peer_error is None:
            try:
                theirs.append(to_tray(["flameshot"], False))
            except (OSError, TimeoutError) as e:
                peer_error = e
    print(f"Brenvik   start to tray registered: median {statistics.median(ours):6.0f} ms"
          f" (min {min(ours):.0f}, max {max(ours):.0f})", flush=True)
    if theirs:
        print(f"flameshot start to tray registered: median {statistics.median(theirs):6.0f} ms"
              f" (min {min(theirs):.0f}, max {max(theirs):.0f});"
              f" ratio {statistics.median(ours) / statistics.median(theirs):.2f}", flush=True)
    if peer_error is not None:
        print(f"flameshot: {peer_error}")
    sec = second_launches(args.runs * 2)
    print(f"Brenvik   second launch (--cancel) to exit: median {statistics.median(sec):6.1f} ms"
          f" (min {min(sec):.1f}, max {max(sec):.1f})")
    print(f"load average: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
