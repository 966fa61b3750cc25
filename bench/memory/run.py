#!/usr/bin/python3
"""Memory and idle CPU of the tray process, side by side with flameshot: PSS summed
over the program and every process it started (WebKit's web and network processes),
at rest after start, at the peak of a session (and what holds it there: frame-sized
buffers, libraries, the rest), and at rest 20 s after the first session, after
the 20th and (with --long 300) after the 300th; the processor time the whole tree
uses at rest over 60 s. Also the time from trigger to the frozen image drawn on
every monitor for the first session, the warm ones, and one that follows the
idle release.

Every session ends the way a user ends it, through the screen: a drag on the
frozen image, then, once the in-place annotator is up, `r`, a drag inside the
selection and Ctrl+S, until the PNG is on disk; every fourth session is ended
by Escape instead, once the annotator is up. flameshot's sessions take the same
road (`flameshot gui`, its rectangle key and Ctrl+S into a fixed folder).

    bench/memory/setup            # installs flameshot once
    BRENVIK_BUILD=build-test bench/memory/run.py [--sessions 20] [--long 300] [--layout "2 x 4K"] [--private-libs]

On a shared machine other processes map the same libraries, and PSS splits their
pages: the figure falls below what an otherwise idle machine shows. With
`--private-libs` each program runs on copies of the shared libraries it loads
(found with ldd), whose pages nobody else maps, as on a machine where it runs alone.
"""
from __future__ import annotations

import argparse
import glob
import os
import re
import shutil
import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "e2e"))

import numpy as np  # noqa: E402

from app_util import private_libraries, start_app  # noqa: E402
from capture_util import paint_root  # noqa: E402
from harness import BIN, Desktop, _session_members, wait_until  # noqa: E402
from overlay_util import ScreenSampler  # noqa: E402
from pages_util import drag, wait_page  # noqa: E402

LAYOUTS = {
    "1 x 1080p": [("A", 0, 0, 1920, 1080, True)],
    "2 x 4K": [("A", 0, 0, 3840, 2160, True), ("B", 3840, 0, 3840, 2160, False)],
}
REST_AFTER = 20.0  # seconds after start, or after a session ended, before "rest" is read
IDLE_FOR = 60.0  # seconds of rest over which the processor time is summed
HZ = os.sysconf("SC_CLK_TCK")
SETTINGS = {"welcomeShown": True, "checkUpdates": False, "autostart": False, "cliTriggers": True,
            "afterCapture": "editor", "copyOnSave": False}
DESKTOP = (60, 140, 200)
ESCAPE_EVERY = 4  # every fourth session is ended by Escape, the others by a save


def roads(layout):
    """The selection's drag and the rectangle's drag inside it, on the first monitor."""
    _, x, y, w, h, _ = layout[0]
    sel = ((x + w // 8, y + h // 8), (x + w // 2, y + h // 2))
    (x0, y0), (x1, y1) = sel
    return sel, ((x0 + (x1 - x0) // 4, y0 + (y1 - y0) // 4), (x0 + (x1 - x0) // 2, y0 + (y1 - y0) // 2))


def key(d, *keys):
    d.run(["xdotool", "key", "--clearmodifiers", *keys])


def new_png(shots: Path, before: set) -> bool:
    # A hidden file is one still being written.
    return shots.exists() and any(p.name not in before and not p.name.startswith(".") for p in shots.glob("*.png"))


def rollup(pid) -> dict[str, int]:
    out = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for ln in f:
            k, _, v = ln.partition(":")
            if v.strip().endswith("kB"):
                out[k] = int(v.split()[0])
    return out


def peak_parts(frame_kib: int, *leaders) -> dict[str, float]:
    """MiB of PSS at a session's peak by what holds it: frame-sized buffers (one
    mapping, or a share of one mapped by two processes, of at least a monitor's
    RGBA image), the libraries' pages (file-backed, with their relocations), and
    the rest; "buffers" counts the frame-sized buffers, shared ones once."""
    out = {"buffers": 0.0, "libraries": 0.0, "other": 0.0}
    for leader in leaders:
        for pid in _session_members(leader):
            try:
                lines = Path(f"/proc/{pid}/smaps").read_text().splitlines()
            except OSError:
                continue
            name = ""
            for ln in lines:
                head = ln.split(None, 6)
                if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", ln):
                    name = head[5] if len(head) > 5 else ""
                elif head[0] == "Pss:":
                    pss = int(head[1])
                    if name.startswith("/") and not name.startswith(("/memfd:", "/SYSV", "/dev/")):
                        out["libraries"] += pss / 1024
                    elif pss >= 0.45 * frame_kib and (name.startswith("/memfd:") or pss >= 0.95 * frame_kib):
                        n = round(pss / frame_kib * 2) / 2  # a buffer two processes map shows half in each
                        out["buffers"] += n
                        out["other"] += (pss - n * frame_kib) / 1024
                    else:
                        out["other"] += pss / 1024
    return out


def pss_parts(*leaders) -> dict[str, float]:
    """MiB of PSS by kind of process, over the sessions led by `leaders`; "own" is
    the anonymous and shared-memory part alone. On a shared machine the libraries'
    part of PSS falls as other programs map the same libraries, so "own" is the
    figure that compares between runs; PSS is what the system is charged."""
    parts = {"UI": 0.0, "web": 0.0, "network": 0.0, "own": 0.0, "UI own": 0.0, "SysV": 0.0}
    for leader in leaders:
        for pid in _session_members(leader):
            try:
                comm = Path(f"/proc/{pid}/comm").read_text().strip()
                r = rollup(pid)
            except OSError:
                continue
            kind = "web" if "WebProc" in comm else "network" if "Network" in comm else "UI"
            parts[kind] += r.get("Pss", 0) / 1024
            parts["own"] += (r.get("Pss_Anon", 0) + r.get("Pss_Shmem", 0)) / 1024
            if kind == "UI" and pid == leader:
                parts["UI own"] += (r.get("Pss_Anon", 0) + r.get("Pss_Shmem", 0)) / 1024
                parts["SysV"] += sysv_pss(pid) / 1024
    return parts


def sysv_pss(pid) -> int:
    """KiB of PSS in System V shared memory: what the toolkit shares with the
    display server to upload images (MIT-SHM)."""
    kib, sysv = 0, False
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for ln in f:
                if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", ln):
                    sysv = "/SYSV" in ln
                elif sysv and ln.startswith("Pss:"):
                    kib += int(ln.split()[1])
    except OSError:
        pass
    return kib


def cpu_seconds(*leaders) -> float:
    """User and system time of every live process of the sessions led by `leaders`."""
    t = 0
    for leader in leaders:
        for pid in _session_members(leader):
            try:
                f = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
            except OSError:
                continue
            t += int(f[11]) + int(f[12])
    return t / HZ


def idle_cpu(*leaders) -> float:
    """Processor seconds the tree uses over IDLE_FOR seconds of rest. The same
    processes must live throughout: a process that ends takes its time with it."""
    before = cpu_seconds(*leaders)
    time.sleep(IDLE_FOR)
    return cpu_seconds(*leaders) - before


def total(p):
    return p["UI"] + p["web"] + p["network"]


def fmt(p):
    return (f"{total(p):6.0f} MiB (UI {p['UI']:.0f}, web {p['web']:.0f}, network {p['network']:.0f};"
            f" anon+shmem {p['own']:.0f}, of it the main process {p['UI own']:.1f},"
            f" System V shared memory {p['SysV']:.1f})")


PRIVATE_LIBS = False


def private_libs(tmp, *objects) -> dict[str, str]:
    """The environment for --private-libs: copies of every library `objects` load."""
    return private_libraries(Path(tmp) / "private", *objects) if PRIVATE_LIBS else {}


def frame_kib(layout) -> int:
    """KiB of the smallest monitor's RGBA image."""
    return min(w * h * 4 // 1024 for _, _, _, w, h, _ in layout)


def fmt_holders(h, frame_kib) -> str:
    return (f"{h['buffers']:g} frame-sized buffers ({h['buffers'] * frame_kib / 1024:.0f} MiB),"
            f" libraries {h['libraries']:.0f} MiB, the rest {h['other']:.0f} MiB")


def desktop_for(tmp, layout):
    w = max(x + mw for _, x, _, mw, _, _ in layout)
    h = max(y + mh for _, _, y, _, mh, _ in layout)
    # A window manager gives flameshot's window the keyboard, so Escape ends it.
    d = Desktop(Path(tmp), w, h, monitors=layout, wm=True)
    # One flat colour that a frozen image shows dimmed (black would not change).
    paint_root(d, np.full((h, w, 3), DESKTOP, np.uint8))
    return d


def brenvik(layout, sessions, long=0):
    with tempfile.TemporaryDirectory(prefix="bvmem") as tmp:
        d = desktop_for(tmp, layout)
        try:
            engine = glob.glob("/usr/lib/*/webkit2gtk-4.1/")[0]
            env = private_libs(tmp, BIN, engine + "WebKitWebProcess",
                               engine + "WebKitNetworkProcess", *glob.glob("/usr/lib/*/libwebkit2gtk-4.1.so.0"))
            shots = Path(tmp) / "shots"
            app = start_app(d, settings={**SETTINGS, "saveDir": str(shots)}, env=env)
            pid = app.proc.p.pid
            app.proc.wait_line(r"grab memory prepared", 60)
            _, x0, y0, _, _, _ = layout[0]
            label = "overlay-" + app.proc.wait_line(rf"created overlay-(\d+) at \({x0}, {y0}\)", 60).group(1)
            time.sleep(REST_AFTER)
            out = {"rest after start": pss_parts(pid)}
            cpu = idle_cpu(pid)
            drawn = re.compile(r"overlay \d+ drawn on screen after")
            reset = re.compile(r"\[ui\] overlay \d+ reset")
            released = re.compile(r"capture memory released")
            peak, holders, times = {}, {}, []
            sel, rect = roads(layout)
            count = [0]

            def sample(n=5):
                for _ in range(n):  # the pages' copies land just after they are shown
                    p = pss_parts(pid)
                    if not peak or total(p) > total(peak):
                        peak.clear()
                        peak.update(p)
                        holders.update(peak_parts(frame_kib(layout), pid))
                    time.sleep(0.1)

            def session():
                count[0] += 1
                mark = app.proc.mark()
                t0 = time.monotonic()
                app.control.invoke("main", "start_capture")
                wait_until(lambda: sum(1 for ln in app.proc.lines[mark:] if drawn.search(ln)) >= len(layout),
                           60, interval=0.002, what="the frozen image drawn")
                times.append((time.monotonic() - t0) * 1000)
                sample()
                drag(d, *sel)
                wait_page(app, label, "return !!document.querySelector('.inplace .floating-toolbar');", 60,
                          what="the in-place annotator")
                if count[0] % ESCAPE_EVERY == 0:
                    key(d, "Escape")
                else:
                    before = {p.name for p in shots.glob("*.png")} if shots.exists() else set()
                    key(d, "r")
                    wait_page(app, label, "return !!document.querySelector("
                              "'.tool-btn.active[title^=\"Rectangle\"]');", 30, what="the rectangle tool")
                    drag(d, *rect)
                    wait_page(app, label, "return !!document.querySelector("
                              "'button[title^=\"Undo\"]:not([disabled])');", 30, what="the drawn rectangle")
                    sample(3)
                    key(d, "ctrl+s")
                    wait_until(lambda: new_png(shots, before), 60, what="the saved PNG")
                wait_until(lambda: any(reset.search(ln) for ln in app.proc.lines[mark:]), 60,
                           what="the session's reset")
                return mark

            mark = session()
            time.sleep(REST_AFTER)
            # Told, not asserted: a program that keeps its frames is what this shows.
            timing_released = any(released.search(ln) for ln in app.proc.lines[mark:])
            out["rest after the first session"] = pss_parts(pid)
            session()  # the first after the idle release
            after_release = times[-1]
            for n in range(3, max(sessions, long) + 1):
                session()
                time.sleep(0.3)
                if n in (sessions, long):
                    time.sleep(REST_AFTER)
                    out[f"rest after {n} sessions"] = pss_parts(pid)
            out["peak during a session"] = dict(peak)
            timing = {"first": times[0], "after release": after_release, "warm": statistics.median(times[2:]),
                      "released": timing_released}
            return out, timing, cpu, holders
        finally:
            d.close()


def flameshot(layout, sessions, long=0):
    with tempfile.TemporaryDirectory(prefix="fsmem") as tmp:
        d = desktop_for(tmp, layout)
        screen = None
        try:
            env = private_libs(tmp, shutil.which("flameshot"))
            shots = Path(tmp) / "shots"
            shots.mkdir()  # before the daemon reads its folder, or no capture starts
            cfg = d.config / "flameshot"
            cfg.mkdir(parents=True, exist_ok=True)
            (cfg / "flameshot.ini").write_text(
                "[General]\nshowHelp=false\nshowStartupLaunchMessage=false\ndisabledTrayIcon=true\n"
                "showDesktopNotification=false\nstartupLaunch=false\ncheckForUpdates=false\n"
                f"savePath={shots}\nsavePathFixed=true\nfilenamePattern=%F_%H-%M-%S\n")
            daemon = d.spawn(["flameshot"], name="flameshot", env=env)
            time.sleep(REST_AFTER)
            out = {"rest after start": pss_parts(daemon.p.pid)}
            cpu = idle_cpu(daemon.p.pid)
            peak, holders = {}, {}
            screen = ScreenSampler(d.display)
            sel, rect = roads(layout)
            _, x, y, w, h, _ = layout[0]
            probe = (x + w * 7 // 8, y + h * 7 // 8)
            desktop = DESKTOP
            wait_until(lambda: screen.rgb(*probe) == desktop, 30, what="the painted desktop")

            def sample(gui, n):
                nonlocal peak, holders
                for _ in range(n):
                    p = pss_parts(daemon.p.pid, gui.p.pid)
                    if not peak or total(p) > total(peak):
                        peak = p
                        holders = peak_parts(frame_kib(layout), daemon.p.pid, gui.p.pid)
                    time.sleep(0.1)

            for i in range(1, max(sessions, long) + 1):
                gui = d.spawn(["flameshot", "gui"], name="gui", env=env)
                wait_until(lambda: screen.rgb(*probe) != desktop, 30, interval=0.005, what="flameshot's frozen image")
                sample(gui, 5)
                drag(d, *sel)
                time.sleep(0.3)  # the user's own look at the selection
                if i % ESCAPE_EVERY == 0:
                    key(d, "Escape")
                else:
                    before = {p.name for p in shots.glob("*.png")}
                    key(d, "r")
                    drag(d, *rect)
                    sample(gui, 3)
                    key(d, "ctrl+s")
                    wait_until(lambda: new_png(shots, before), 30, what="flameshot's PNG")
                try:
                    wait_until(lambda: gui.p.poll() is not None, 20, what="flameshot gui to end")
                except TimeoutError:
                    gui.kill()  # its window never got the key; the next session starts clean
                wait_until(lambda: screen.rgb(*probe) == desktop, 30, interval=0.01, what="the desktop back")
                if i == 1:
                    time.sleep(REST_AFTER)
                    out["rest after the first session"] = pss_parts(daemon.p.pid)
                elif i in (sessions, long):
                    time.sleep(REST_AFTER)
                    out[f"rest after {i} sessions"] = pss_parts(daemon.p.pid)
            out["peak during a session"] = peak
            return out, cpu, holders
        finally:
            if screen:
                screen.close()
            d.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sessions", type=int, default=20)
    ap.add_argument("--long", type=int, default=0, help="sessions of a long run, read at rest after them too")
    ap.add_argument("--layout", action="append", choices=list(LAYOUTS))
    ap.add_argument("--no-flameshot", action="store_true")
    ap.add_argument("--private-libs", action="store_true")
    args = ap.parse_args()
    global PRIVATE_LIBS
    PRIVATE_LIBS = args.private_libs
    print(f"load average at start: {os.getloadavg()[0]:.1f}", flush=True)
    for name in args.layout or LAYOUTS:
        layout = LAYOUTS[name]
        ours, timing, cpu, holders = brenvik(layout, args.sessions, args.long)
        peer, peer_cpu, peer_holders = None, None, None
        if not args.no_flameshot:
            try:
                peer, peer_cpu, peer_holders = flameshot(layout, args.sessions, args.long)
            except (OSError, TimeoutError) as e:
                print(f"flameshot: {e}", flush=True)
        print(f"\n{name}   (load average {os.getloadavg()[0]:.1f})")
        print(f"| state | Brenvik | flameshot |\n| --- | --- | --- |")
        for state, p in ours.items():
            theirs = f"{total(peer[state]):.0f} MiB (anon+shmem {peer[state]['own']:.0f})" if peer else "-"
            print(f"| {state} | {fmt(p)} | {theirs} |")
        for key, what in ((total, "PSS"), (lambda p: p["own"], "anon+shmem")):
            rest0 = key(ours["rest after start"])
            worst = max(key(p) for s, p in ours.items() if s.startswith("rest after") and s != "rest after start")
            print(f"rest after sessions vs after start ({what}): {100 * (worst / rest0 - 1):+.1f} %")
        fk = frame_kib(layout)
        print(f"the peak by holder: Brenvik {fmt_holders(holders, fk)}"
              + (f"; flameshot {fmt_holders(peer_holders, fk)}" if peer_holders else ""))
        print(f"processor time at rest over {IDLE_FOR:.0f} s: Brenvik {cpu:.2f} s"
              + (f", flameshot {peer_cpu:.2f} s" if peer_cpu is not None else ""))
        if args.long > args.sessions:
            for key, what in ((total, "PSS"), (lambda p: p["own"], "anon+shmem"),
                              (lambda p: p["UI own"], "the main process's anon+shmem")):
                got = [key(ours[f"rest after {n} sessions"]) for n in (args.sessions, args.long)]
                print(f"rest after {args.long} sessions vs after {args.sessions} ({what}):"
                      f" {got[0]:.1f} to {got[1]:.1f} MiB, {100 * (got[1] / got[0] - 1):+.1f} % (goal within 10 %)")
        print("the frames given back at rest after the first session (\"capture memory released\"): "
              + ("yes" if timing["released"] else "no"))
        print(f"trigger to the frozen image drawn: first {timing['first']:.0f} ms, warm median {timing['warm']:.0f} ms,"
              f" first after the idle release {timing['after release']:.0f} ms", flush=True)


if __name__ == "__main__":
    main()
