"""Running the real brenvik binary (a test build) inside a harness Desktop.

Seams of the test build (compiled only with BRENVIK_TEST_HOOKS; see src/app/test_hooks.h):

BRENVIK_TEST_PAGES=<dir>
    The asset scheme serves files from <dir> before the embedded pages, so a probe
    page (e.g. <dir>/index.html) loads into every window instead of the real UI.
    A probe can report what it sees through the `debug_log` command, which writes
    "[brenvik] [ui] {message}" to standard error while BRENVIK_DEBUG is set.

BRENVIK_TEST_CONTROL=<socket path>
    A UNIX socket; one JSON request per line, one JSON answer per line:
      {"window": "main", "cmd": "get_settings", "args": {...}}
      {"window": "main", "cmd": "save_png", "rawFile": "/x.png", "headers": {"x-path": "..."}}
    is dispatched on the UI thread exactly as if that window's page had sent it
    (the same dispatcher, decoding and errors) and answered
      {"ok": true, "value": ...} | {"ok": true, "rawFile": "/tmp/..."} | {"ok": false, "error": "..."}
    {"op": "emitted"} answers {"ok": true, "value": [{"event", "target", "payload"}, ...]}:
    every event sent to pages since the previous such call; target is a window label
    or "*" for all windows. The socket file appears when setup has finished, so its
    existence means start-up is done.
    Further ops: {"op": "emit", "event", "payload", "target"?} sends an event as the
    backend would; {"op": "window", "label", "width", "height", "x"?, "y"?, ...}
    creates a shown window loading the pages; {"op": "eval", "window", "script"}
    answers the return value of a function body run in that window's page
    (tests/e2e/pages_util.py wraps them).

Typical use:

    app = start_app(desktop, settings={"cliTriggers": True})
    assert app.control.invoke("main", "get_settings")["cliTriggers"] is True
    app.control.invoke("main", "quit")
    assert app.proc.wait(30) == 0
"""
from __future__ import annotations

import glob
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
from pathlib import Path

from harness import BIN, Desktop, Proc, scaled, wait_until

APP_ID = "dev.brenvik.Brenvik"


class CommandError(Exception):
    """A command answered with an error; str() is the message exactly."""


class Control:
    """Client of the control socket; one request at a time."""

    def __init__(self, path: str):
        self.path = path
        self._sock = None
        self._buf = b""

    def _connect(self):
        if self._sock is None:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.settimeout(scaled(30))
            s.connect(self.path)
            self._sock = s

    def request(self, obj: dict) -> dict:
        self._connect()
        self._sock.sendall((json.dumps(obj) + "\n").encode())
        while b"\n" not in self._buf:
            chunk = self._sock.recv(65536)
            if not chunk:
                raise ConnectionError("the control socket closed")
            self._buf += chunk
        line, self._buf = self._buf.split(b"\n", 1)
        return json.loads(line)

    def call(self, window: str, cmd: str, args=None, raw: bytes | None = None,
             raw_file: str | os.PathLike | None = None, headers: dict | None = None) -> dict:
        """The answer as sent: {"ok": ..., "value"/"rawFile"/"error": ...}."""
        req = {"window": window, "cmd": cmd}
        if raw is not None:
            fd, tmp = tempfile.mkstemp(prefix="bvraw")
            with os.fdopen(fd, "wb") as f:
                f.write(raw)
            raw_file = tmp
        if raw_file is not None:
            req["rawFile"] = str(raw_file)
        elif args is not None:
            req["args"] = args
        if headers:
            req["headers"] = headers
        try:
            return self.request(req)
        finally:
            if raw is not None:
                os.unlink(raw_file)

    def invoke(self, window: str, cmd: str, args=None, **kw):
        """The answer's value (bytes for a raw answer); raises CommandError."""
        a = self.call(window, cmd, args, **kw)
        if not a["ok"]:
            raise CommandError(a["error"])
        if "rawFile" in a:
            data = Path(a["rawFile"]).read_bytes()
            os.unlink(a["rawFile"])
            return data
        return a.get("value")

    def error(self, window: str, cmd: str, args=None, **kw) -> str:
        """The error text of a call that must fail."""
        a = self.call(window, cmd, args, **kw)
        assert not a["ok"], f"{cmd} answered {a!r}, expected an error"
        return a["error"]

    def emitted(self) -> list[dict]:
        a = self.request({"op": "emitted"})
        return a["value"]

    def close(self):
        if self._sock is not None:
            self._sock.close()
            self._sock = None


def settings_path(desktop: Desktop) -> Path:
    return desktop.config / APP_ID / "settings.json"


def write_settings(desktop: Desktop, settings: dict | str | bytes):
    """Writes settings.json: a dict as JSON, a str or bytes as they are."""
    p = settings_path(desktop)
    p.parent.mkdir(parents=True, exist_ok=True)
    if isinstance(settings, dict):
        settings = json.dumps(settings, indent=2)
    p.write_bytes(settings.encode() if isinstance(settings, str) else settings)


def read_settings(desktop: Desktop) -> dict:
    return json.loads(settings_path(desktop).read_text())


def visible_windows(desktop: Desktop, name: str) -> list[str]:
    """Ids of windows on the screen whose title matches `name` (a regex): mapped,
    and not parked or waiting for their first paint off the screen."""
    r = desktop.run(["xdotool", "search", "--onlyvisible", "--name", name], check=False)
    ids = r.stdout.decode().split()
    if not ids:
        return []
    root = desktop.run(["xwininfo", "-root"]).stdout.decode()
    sw, sh = (int(re.search(rf"{k}: +(\d+)", root).group(1)) for k in ("Width", "Height"))
    on_screen = []
    for wid in ids:
        out = desktop.run(["xdotool", "getwindowgeometry", "--shell", wid], check=False).stdout.decode()
        g = dict(line.split("=", 1) for line in out.split() if "=" in line)
        if "X" in g and int(g["X"]) < sw and int(g["Y"]) < sh and int(g["X"]) + int(g["WIDTH"]) > 0 \
                and int(g["Y"]) + int(g["HEIGHT"]) > 0:
            on_screen.append(wid)
    return on_screen


class App:
    """One running brenvik with its control socket."""

    def __init__(self, desktop: Desktop, proc: Proc, control_path: str, workdir: str):
        self.desktop = desktop
        self.proc = proc
        self.control = Control(control_path)
        self._workdir = workdir

    def wait_ready(self, timeout=30.0):
        wait_until(lambda: os.path.exists(self.control.path) or self.proc.p.poll() is not None,
                   timeout, what="brenvik start-up")
        if self.proc.p.poll() is not None:
            raise RuntimeError(f"brenvik exited with {self.proc.p.returncode}\n" + self.proc.output())
        return self

    def second(self, *args, env=None) -> subprocess.CompletedProcess:
        """Runs a second launch to its end; answers the completed process."""
        return self.desktop.run([BIN, *args], timeout=30, env=env, check=False)

    def stop(self):
        self.control.close()
        self.proc.kill()
        shutil.rmtree(self._workdir, ignore_errors=True)
        # The bus drops the program's name only once it has read the closed
        # connection: a start before that hands its arguments to no one and exits.
        bus_has = getattr(self.desktop, "bus_has", None)
        if bus_has:
            wait_until(lambda: not bus_has(APP_ID), 30, what="the program's bus name released")


def start_app(desktop: Desktop, args=(), settings=None, pages: str | os.PathLike | None = None,
              debug=True, env=None, wait=True, binary: str | os.PathLike | None = None) -> App:
    """Starts brenvik in `desktop` with the control socket (and probe pages when
    given); `settings` is written to settings.json first when given."""
    if settings is not None:
        write_settings(desktop, settings)
    # sun_path holds 108 bytes: keep the socket out of pytest's long tmp paths.
    workdir = tempfile.mkdtemp(prefix="bv")
    control = os.path.join(workdir, "ctl")
    e = {"BRENVIK_TEST_CONTROL": control}
    if debug:
        e["BRENVIK_DEBUG"] = "1"
    if pages is not None:
        e["BRENVIK_TEST_PAGES"] = str(pages)
    if env:
        e.update(env)
    proc = desktop.spawn([binary or BIN, *args], name="brenvik", env=e)
    app = App(desktop, proc, control, workdir)
    desktop._procs.append(_Stopper(app))
    if wait:
        app.wait_ready()
    return app


class _Stopper(Proc):
    """Lets Desktop.close() end the app and remove its socket folder."""

    def __init__(self, app: App):  # no process of its own
        self.app = app

    def kill(self):
        self.app.stop()


def send_close_request(desktop: Desktop, window_id: str | int):
    """Asks an X window to close as a window manager's close button does: a
    WM_DELETE_WINDOW client message (the window itself decides)."""
    import ctypes
    import ctypes.util

    x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                    ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                    ("data", ctypes.c_long * 5)]

    class XEvent(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    dpy = x11.XOpenDisplay(desktop.display.encode())
    if not dpy:
        raise RuntimeError("cannot open " + desktop.display)
    try:
        ev = XEvent()
        ev.xclient.type = 33  # ClientMessage
        ev.xclient.window = int(window_id)
        ev.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        ev.xclient.format = 32
        ev.xclient.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        ev.xclient.data[1] = 0  # CurrentTime
        x11.XSendEvent(dpy, int(window_id), 0, 0, ctypes.byref(ev))
        x11.XFlush(dpy)
    finally:
        x11.XCloseDisplay(dpy)


def upload_pools(app: App, frame_bytes: int) -> list[tuple[str, int]]:
    """The System V shared-memory mappings of the program of at least
    `frame_bytes`, as (range, bytes): the pools through which the toolkit uploads
    the pages' paints to the display server (several times a frame each)."""
    out = []
    for ln in Path(f"/proc/{app.proc.p.pid}/maps").read_text().splitlines():
        f = ln.split()
        if len(f) > 5 and f[5].startswith("/SYSV"):
            lo, hi = (int(x, 16) for x in f[0].split("-"))
            if hi - lo >= frame_bytes:
                out.append((f[0], hi - lo))
    return out


def engine_helpers(app: App, name: str) -> list[int]:
    """Pids of the engine's `name` processes under the app (bubblewrap's too)."""
    procs = {}
    for d in Path("/proc").iterdir():
        if d.name.isdigit():
            try:
                ppid = int((d / "stat").read_text().rsplit(")", 1)[1].split()[1])
                argv0 = (d / "cmdline").read_bytes().split(b"\0")[0].decode(errors="replace")
            except (OSError, IndexError, ValueError):
                continue
            procs[int(d.name)] = (ppid, argv0)
    mine, grew = {app.proc.p.pid}, True
    while grew:
        grew = False
        for pid, (ppid, _) in procs.items():
            if ppid in mine and pid not in mine:
                mine.add(pid)
                grew = True
    return [pid for pid in mine if procs.get(pid, (0, ""))[1].endswith("/" + name)]


def wait_pages_rest(app: App, started=False, timeout=60.0):
    """Waits until the pages rest: the engine's web and network processes have
    ended. With `started`, first until the web process is up (a program just
    started has none yet, and would look at rest)."""
    if started:
        wait_until(lambda: engine_helpers(app, "WebKitWebProcess"), timeout, interval=0.01,
                   what="the web process started")
    wait_until(lambda: not engine_helpers(app, "WebKitWebProcess") and not engine_helpers(app, "WebKitNetworkProcess"),
               timeout, interval=0.2, what="the pages at rest (the engine's processes ended)")


def private_libraries(into: Path, *objects: str, only: tuple[str, ...] = ()) -> dict[str, str]:
    """The environment that runs a program on copies of Mesa's software driver and
    of the shared libraries it and `objects` load (found with ldd; those whose names
    start with one of `only`, when given). Nobody else maps the copies' pages, so
    the program's memory figures read as on a machine where it runs alone."""
    drivers = glob.glob("/usr/lib/*/dri/swrast_dri.so")
    assert drivers, "Mesa's software driver (swrast_dri.so) is not installed"
    libs, dri = into / "libs", into / "dri"
    libs.mkdir(parents=True)
    dri.mkdir()
    shutil.copy(drivers[0], dri)  # opened by path, not through the library path
    for obj in (*objects, drivers[0]):
        out = subprocess.run(["ldd", obj], capture_output=True, text=True).stdout
        for name, path in re.findall(r"^\s*(\S+) => (/\S+)", out, re.M):
            if name.startswith(("libc.so", "ld-linux")) or (only and not name.startswith(only)):
                continue
            if not (libs / name).exists():
                shutil.copy(path, libs / name)
    return {"LD_LIBRARY_PATH": str(libs), "LIBGL_DRIVERS_PATH": str(dri)}
