"""End-to-end rig: every test gets a free X display, its own session bus and a
private HOME, and everything it started is ended when it is done."""
from __future__ import annotations

import os
import re
import shutil
import signal
import subprocess
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("BRENVIK_BUILD", ROOT / "build-test"))
BIN = Path(os.environ.get("BRENVIK_BIN", BUILD / "brenvik"))

# Every deadline in the suite is multiplied by this one factor, for machines slower
# or busier than the generous defaults allow for.
SCALE = max(1.0, float(os.environ.get("BRENVIK_TEST_TIMEOUT_SCALE") or 1))


def scaled(seconds: float) -> float:
    return seconds * SCALE


def quiet_window(seconds: float):
    """A stretch in which something must *not* happen (no event, no file, no line).
    Never a wait for a state: a test that needs a state waits for it."""
    time.sleep(scaled(seconds))


def wait_until(predicate, timeout=30.0, interval=0.02, what="condition"):
    timeout = scaled(timeout)
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


class Proc:
    """A child process whose output is collected line by line in the background."""

    def __init__(self, argv, env, cwd=None, name=None):
        self.name = name or Path(argv[0]).name
        self.lines: list[str] = []
        self._eof = False
        self._cond = threading.Condition()
        self.p = subprocess.Popen(
            argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        for raw in self.p.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            with self._cond:
                self.lines.append(line)
                self._cond.notify_all()
        with self._cond:
            self._eof = True
            self._cond.notify_all()

    def output(self) -> str:
        with self._cond:
            return "\n".join(self.lines)

    def wait_line(self, pattern, timeout=30.0, start=0):
        """Waits for a line matching the regex `pattern`; answers the match."""
        rx = re.compile(pattern)
        timeout = scaled(timeout)
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for line in self.lines[start:]:
                    m = rx.search(line)
                    if m:
                        return m
                left = deadline - time.monotonic()
                if left <= 0 or (self.p.poll() is not None and not self._more()):
                    break
                self._cond.wait(min(left, 0.1))
            tail = "\n".join(self.lines[-60:])
        # A process that is still alive but silent may be stuck: say where it sits.
        stacks = self.stacks() if self.p.poll() is None else ""
        raise TimeoutError(
            f"{self.name}: no line matching {pattern!r} within {timeout}s; "
            f"exit={self.p.poll()}\n--- output ---\n" + tail + stacks)

    def stacks(self) -> str:
        """The thread stacks of this process and of the processes it started (its
        session), read with gdb; empty without gdb."""
        gdb = shutil.which("gdb")
        if not gdb:
            return ""
        out = []
        # Bounded as a whole, so the test's own time-out still reports the failure.
        deadline = time.monotonic() + 45
        for pid in [self.p.pid] + [q for q in _session_members(self.p.pid) if q != self.p.pid]:
            comm = state = "?"
            left = deadline - time.monotonic()
            if left < 5:
                out.append(f"\n--- no time left for the stacks of {pid} ---")
                continue
            try:
                comm = Path(f"/proc/{pid}/comm").read_text().strip()
                state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
                r = subprocess.run([gdb, "-p", str(pid), "-batch", "-nx", "-ex", "thread apply all bt"],
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=min(25, left))
                lines = r.stdout.decode("utf-8", "replace").splitlines()
                threads = [ln for ln in lines if ln.startswith(("Thread ", "#"))]
                if not threads:
                    threads = ["(no stacks)"] + r.stderr.decode("utf-8", "replace").splitlines()[-10:]
            except (OSError, subprocess.TimeoutExpired) as e:
                threads = [f"(no stacks: {e})"]
            out.append(f"\n--- stacks of {pid} {comm} (state {state}) ---\n" + "\n".join(threads))
        return "".join(out)

    def _more(self):
        # Lines a process wrote just before it ended may still be in the pipe.
        return not self._eof

    def mark(self) -> int:
        with self._cond:
            return len(self.lines)

    def wait(self, timeout=30.0, output=True) -> int:
        """Waits for the exit; answers its code. With `output`, also until the output
        has ended, so every line written before the exit can be read (a process that
        restarts itself keeps the pipe open: pass output=False)."""
        code = self.p.wait(scaled(timeout))
        if output:
            self.wait_output_end(timeout)
        return code

    def wait_output_end(self, timeout=30.0):
        """Waits until every process holding the output pipe has closed it, so all
        lines written before the exit are in."""
        with self._cond:
            if not self._cond.wait_for(lambda: self._eof, scaled(timeout)):
                raise TimeoutError(f"{self.name}: output still open after {scaled(timeout)}s")

    def kill(self):
        if self.p.poll() is None:
            try:
                os.killpg(self.p.pid, signal.SIGTERM)
                self.p.wait(3)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                try:
                    os.killpg(self.p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                self.p.wait(3)


def _session_members(sid: int) -> list[int]:
    """Live processes of the session `sid` (a child started in a session of its own
    and everything it spawned that stayed in it)."""
    found = []
    for d in Path("/proc").iterdir():
        if not d.name.isdigit():
            continue
        try:
            fields = (d / "stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        # After the name: state, ppid, pgrp, session.
        if int(fields[3]) == sid and fields[0] != "Z":
            found.append(int(d.name))
    return sorted(found)


def start_xvfb(width=1920, height=1080, depth=24, extra=()):
    """Starts Xvfb on a display number it picks itself; answers (Popen, ':N')."""
    r, w = os.pipe()
    p = subprocess.Popen(
        ["Xvfb", "-displayfd", str(w), "-screen", "0", f"{width}x{height}x{depth}",
         "-nolisten", "tcp", "-noreset", *extra],
        pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        start_new_session=True)
    os.close(w)
    with os.fdopen(r) as f:
        num = f.readline().strip()
    if not num:
        p.kill()
        raise RuntimeError("Xvfb did not report a display")
    return p, f":{num}"


def start_session_bus(env):
    """Starts a private session bus; answers (Popen, address)."""
    r, w = os.pipe()
    p = subprocess.Popen(
        ["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--print-address={w}"],
        pass_fds=(w,), env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        start_new_session=True)
    os.close(w)
    with os.fdopen(r) as f:
        address = f.readline().strip()
    if not address:
        p.kill()
        raise RuntimeError("dbus-daemon did not report an address")
    return p, address


class Desktop:
    """One isolated desktop: X display, session bus, HOME; optional window manager,
    tray host and extra monitors."""

    def __init__(self, tmp: Path, width=1920, height=1080, monitors=None,
                 wm=False, tray=False, env=None, xvfb_args=()):
        self.tmp = Path(tmp)
        self.home = self.tmp / "home"
        self.config = self.home / ".config"
        self.home.mkdir(parents=True, exist_ok=True)
        self.config.mkdir(parents=True, exist_ok=True)
        self._procs: list = []
        xvfb, self.display = start_xvfb(width, height, extra=xvfb_args)
        self._procs.append(xvfb)
        base = {k: v for k, v in os.environ.items()
                if not k.startswith(("XDG_", "WAYLAND", "DBUS_", "BRENVIK_"))}
        base.update({
            "HOME": str(self.home),
            "XDG_CONFIG_HOME": str(self.config),
            "XDG_RUNTIME_DIR": str(self._runtime_dir()),
            "XDG_SESSION_TYPE": "x11",
            "DISPLAY": self.display,
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
            "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1",
            "LANG": "C.UTF-8",
        })
        if env:
            base.update(env)
        bus, addr = start_session_bus(base)
        self._procs.append(bus)
        base["DBUS_SESSION_BUS_ADDRESS"] = addr
        self.env = base
        if monitors:
            self.set_monitors(monitors)
        if wm:
            self.spawn(["openbox", "--sm-disable"], name="openbox")
            wait_until(self.wm_running, 30, interval=0.05, what="the window manager")
        if tray:
            self.spawn(["status-notifier-watcher"], name="watcher")
            wait_until(lambda: self.bus_has("org.kde.StatusNotifierWatcher"), 30,
                       what="the tray host")

    def _runtime_dir(self):
        d = self.tmp / "run"
        d.mkdir(mode=0o700, exist_ok=True)
        return d

    def set_monitors(self, monitors):
        """monitors: list of (name, x, y, w, h, primary), set with xrandr --setmonitor.
        The first takes over the screen's own output so no monitor covers the whole
        screen; a primary one is marked with "*" (RandR then lists it first)."""
        for i, (name, x, y, w, h, primary) in enumerate(monitors):
            geom = f"{w}/{max(1, w // 4)}x{h}/{max(1, h // 4)}+{x}+{y}"
            label = ("*" if primary else "") + name
            subprocess.run(["xrandr", "--setmonitor", label, geom, "screen" if i == 0 else "none"],
                           env=self.env, check=True, capture_output=True)

    def spawn(self, argv, name=None, env=None, cwd=None) -> Proc:
        e = dict(self.env)
        if env:
            e.update(env)
        p = Proc([str(a) for a in argv], e, cwd=cwd, name=name)
        self._procs.append(p)
        return p

    def run(self, argv, timeout=30, env=None, check=True, **kw):
        e = dict(self.env)
        if env:
            e.update(env)
        return subprocess.run([str(a) for a in argv], env=e, timeout=scaled(timeout),
                              check=check, capture_output=True, **kw)

    def wm_running(self) -> bool:
        """A window manager has announced itself on the root window (EWMH)."""
        r = self.run(["xprop", "-root", "-notype", "_NET_SUPPORTING_WM_CHECK"], check=False)
        return "window id #" in r.stdout.decode()

    def bus_has(self, name) -> bool:
        r = self.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                      "--object-path", "/org/freedesktop/DBus", "--method",
                      "org.freedesktop.DBus.NameHasOwner", name], check=False)
        return "true" in r.stdout.decode()

    def close(self):
        for p in reversed(self._procs):
            if isinstance(p, Proc):
                p.kill()
            elif p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                    p.wait(3)
                except Exception:
                    p.kill()


def have(tool: str) -> bool:
    return shutil.which(tool) is not None
