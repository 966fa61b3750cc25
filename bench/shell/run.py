#!/usr/bin/python3
"""Shell benchmarks: raw answers to a page (fast path and scheme path), memory
of the process tree with hidden webviews, and showing a pre-created window.
Runs the shell fixture under a private Xvfb and session bus; prints tables.

    /usr/bin/python3 bench/shell/run.py [BUILD_DIR]
"""
import os
import statistics
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
if len(sys.argv) > 1:
    os.environ["BRENVIK_BUILD"] = str(Path(sys.argv[1]).resolve())
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from harness import Desktop, wait_until  # noqa: E402
from shell_util import report, reports, start_fixture  # noqa: E402


def tree(pid):
    kids = {}
    for d in Path("/proc").iterdir():
        if d.name.isdigit():
            try:
                ppid = int((d / "stat").read_text().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            kids.setdefault(ppid, []).append(int(d.name))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo += kids.get(p, [])
    return out


def pss_mib(pid):
    total = 0
    for p in tree(pid):
        try:
            for line in Path(f"/proc/{p}/smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024


def with_desktop(fn):
    with tempfile.TemporaryDirectory() as t:
        d = Desktop(Path(t))
        try:
            return fn(d)
        finally:
            d.close()


def raw(fast):
    def go(d):
        extra = [] if fast else ["--no-fast-path"]
        p = start_fixture(d, [("main", "rawbench")], extra=extra)
        r = report(p, "main", timeout=120)
        return r["8294400"], r["33177600"], r["8294400-reuse"], r["33177600-reuse"]
    return with_desktop(go)


def memory(n, share, accel):
    def go(d):
        hidden = [(f"overlay-{i}", "idle") for i in range(n)]
        extra = ([] if share else ["--no-share"]) + (["--accel", "never"] if accel == "never" else [])
        p = start_fixture(d, [], hidden=hidden, extra=extra)
        wait_until(lambda: all(reports(p, f"overlay-{i}") for i in range(n)), 60, what="pages")
        time.sleep(3)
        return pss_mib(p.p.pid)
    return with_desktop(go)


def show():
    def go(d):
        p = start_fixture(d, [("main", "showbench")], hidden=[("overlay-1", "showee")], extra=["--accel", "never"])
        r = report(p, "main", key="calledAt", timeout=60)
        wait_until(lambda: len([x for x in reports(p, "overlay-1") if "visibleAt" in x]) >= 6, 20,
                   what="frames")
        seen = [x["visibleAt"] for x in reports(p, "overlay-1") if "visibleAt" in x]
        lat = [v - c for c, v in zip(r["calledAt"], seen)]
        return lat[0], statistics.median(lat[1:])
    return with_desktop(go)


def main():
    print("Raw answer reaching the page as an ArrayBuffer (median of 5 after one warm-up), ms")
    print(f"{'path':<14}{'8,294,400 B':>14}{'33,177,600 B':>15}   goal 60 / 200")
    for name, fast in (("fast (memfd)", True), ("scheme body", False)):
        a, b, ra, rb = raw(fast)
        print(f"{name:<14}{a:>14.1f}{b:>15.1f}")
        if fast:  # the page keeps its buffer and has it refilled ({reuse: true})
            print(f"{'  kept buffer':<14}{ra:>14.1f}{rb:>15.1f}")
    print()
    print("Process tree PSS with hidden webviews (pages loaded, at rest), MiB")
    print(f"{'webviews':<10}{'shared':>10}{'separate':>10}{'shared, accel off':>19}")
    for n in (1, 5):
        print(f"{n:<10}{memory(n, True, 'default'):>10.0f}{memory(n, False, 'default'):>10.0f}"
              f"{memory(n, True, 'never'):>19.0f}")
    print()
    first, again = show()
    print("Showing a pre-created hidden window until its page's first frame, ms")
    print(f"first show {first:.0f}, re-show median of 5 {again:.0f}")


if __name__ == "__main__":
    main()
