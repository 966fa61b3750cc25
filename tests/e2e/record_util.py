"""Helpers for the screen-recording tests: a brenvik with a private save folder and a
logging ffmpeg wrapper, events as the pages receive them, the recorded file read
back with ffprobe, and the recording bar window as X sees it."""
from __future__ import annotations

import json
import re
import shutil
import stat
from pathlib import Path

from app_util import App, start_app
from harness import Desktop, wait_until
from output_util import Events
from pages_util import page_eval, window_geometry

FFMPEG = shutil.which("ffmpeg") or "/usr/bin/ffmpeg"
BASE = {"welcomeShown": True, "checkUpdates": False, "autostart": False}
TS = r"\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d"


def ffmpeg_wrapper(folder: Path, body: str | None = None) -> Path:
    """An executable that writes its arguments, one a line, to `args` beside it and
    then runs the real ffmpeg in its own place (exec, so signals reach ffmpeg); the
    progress report it writes to its standard output for the program is copied into
    `progress` beside it; `body` replaces the exec, for an encoder that misbehaves.
    The program's question for the version (`-version`) goes to the real ffmpeg
    unlogged, unless `body` answers it."""
    folder.mkdir(parents=True, exist_ok=True)
    script = folder / "ffmpeg"
    log = folder / "args"
    progress = folder / "progress"
    run = body if body is not None else \
        f'exec "{FFMPEG}" "$@" > >(tee "{progress}")'
    version = "" if body is not None and "-version" in body else \
        f'[ "$*" = -version ] && exec "{FFMPEG}" -version\n'
    script.write_text(f'#!/bin/bash\n{version}printf "%s\\n" "$@" > "{log}"\n{run}\n')
    script.chmod(script.stat().st_mode | stat.S_IEXEC)
    _wrappers.append(folder)
    return script


def wrapper_args(script: Path) -> list[str]:
    log = script.parent / "args"
    wait_until(log.exists, 30, what="ffmpeg's arguments")
    return log.read_text().splitlines()


class Recorder:
    """A running brenvik set up for recording, with its event log."""

    def __init__(self, desktop: Desktop, tmp: Path, settings=None, env=None, ffmpeg_body=None,
                 folder="shots"):
        self.desktop = desktop
        self.shots = tmp / folder
        self.ffmpeg = ffmpeg_wrapper(tmp / "ffbin", ffmpeg_body)
        s = {**BASE, "saveDir": str(self.shots), "filePrefix": "Rec", "ffmpegPath": str(self.ffmpeg)}
        s.update(settings or {})
        self.app: App = start_app(desktop, settings=s, env={"BRENVIK_TEST_OPENER": "1", **(env or {})})
        self.ev = Events(self.app)

    @property
    def control(self):
        return self.app.control

    def named(self, name: str) -> list[dict]:
        return self.ev.named(name)

    def wait_event(self, name: str, timeout=60.0) -> dict:
        # A start is announced at its first frame, which a loaded machine may take seconds to grab.
        return self.ev.wait(name, timeout)

    def clear(self):
        self.ev.clear()

    def order(self, *names) -> list[str]:
        """The names of the events seen so far, only those given, in order."""
        return [e["event"] for e in self.ev.poll() if e["event"] in names]

    def mp4s(self) -> list[Path]:
        return sorted(self.shots.glob("*.mp4")) if self.shots.exists() else []

    def wait_overlays(self, mark: int):
        """Waits until every overlay of a just started session is shown."""
        self.app.proc.wait_line(r"overlay \d+ visible after", 30, start=mark)

    def overlay_ids(self) -> list[int]:
        ids = re.findall(r"created overlay-(\d+) ", self.app.proc.output())
        return sorted({int(i) for i in ids})

    def wait_precreated(self, count=1):
        wait_until(lambda: len(self.overlay_ids()) >= count and self.desktop_window("^Recording$", False),
                   30, what="the pre-created overlays and recording bar")

    def desktop_window(self, name: str, visible=True) -> list[str]:
        argv = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--name", name]
        return self.desktop.run(argv, check=False).stdout.decode().split()


def wait_frames(path: Path, frames=10):
    """Waits until the running ffmpeg writing `path` has encoded `frames` frames:
    past its start (it ignores an early SIGINT while still starting), and with
    a third of a second of video at 30 frames per second."""
    progress = wait_until(lambda: path_progress(path), 30, interval=0.05, what=f"ffmpeg asked for {path.name}")

    def encoded() -> bool:
        try:
            report = progress.read_text()
        except OSError:
            return False
        # A finished run's report ends with "progress=end": that is an earlier recording.
        states = re.findall(r"^progress=(\w+)$", report, re.M)
        counts = re.findall(r"^frame=(\d+)$", report, re.M)
        return bool(states) and states[-1] == "continue" and int(counts[-1]) >= frames
    wait_until(encoded, 30, interval=0.05, what=f"{frames} frames encoded into {path.name}")


_wrappers: list[Path] = []


def path_progress(path: Path) -> Path | None:
    """The progress report of the wrapper whose ffmpeg writes `path`."""
    for folder in reversed(_wrappers):
        try:
            if any(a.endswith(path.name) for a in (folder / "args").read_text().splitlines()):
                return folder / "progress"
        except OSError:
            pass
    return None


def bar_windows(desktop: Desktop) -> list[tuple[int, int, int, int]]:
    """(x, y, width, height) of every shown window titled "Recording"."""
    r = desktop.run(["xdotool", "search", "--onlyvisible", "--name", "^Recording$"], check=False)
    return [window_geometry(desktop, wid) for wid in r.stdout.decode().split()]


def probe(path: Path) -> dict:
    """width, height and duration (s) of the first video stream, read by ffprobe."""
    r = shutil.which("ffprobe") or "/usr/bin/ffprobe"
    import subprocess
    out = subprocess.run([r, "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "stream=width,height,codec_name:format=duration", "-of", "json", str(path)],
                         capture_output=True, timeout=120)
    assert out.returncode == 0, out.stderr.decode()
    j = json.loads(out.stdout)
    s = j["streams"][0]
    return {"width": s["width"], "height": s["height"], "codec": s["codec_name"],
            "duration": float(j["format"]["duration"])}


def clipboard(desktop: Desktop, target: str) -> bytes | None:
    r = desktop.run(["xclip", "-o", "-selection", "clipboard", "-t", target], timeout=20, check=False)
    return r.stdout if r.returncode == 0 else None


def bar_page(app: App) -> dict:
    """What the recording bar's page shows, and whether its buttons fit its window."""
    return page_eval(app, "recorder", """
        const bar = document.querySelector('.record-bar');
        if (!bar) return null;
        const r = bar.getBoundingClientRect();
        const buttons = [...bar.querySelectorAll('button')].map(b => {
            const q = b.getBoundingClientRect();
            return {text: b.textContent.trim(), left: q.left, right: q.right, top: q.top,
                    bottom: q.bottom, disabled: b.disabled};
        });
        return {phase: [...bar.classList].find(c => c.startsWith('phase-')),
                text: bar.textContent, bar: [r.left, r.top, r.right, r.bottom],
                overflow: bar.scrollWidth > bar.clientWidth,
                window: [innerWidth, innerHeight], buttons};
    """)


def click_at(desktop: Desktop, x: float, y: float):
    # --sync: the click goes out only once the pointer is there.
    desktop.run(["xdotool", "mousemove", "--sync", int(round(x)), int(round(y))])
    desktop.run(["xdotool", "click", 1])


def start_region_recording(app: App, overlay: str) -> Path:
    """A region recording of 400 x 300 at (100, 100) on the monitor of `overlay`,
    its bar below the area, started as the overlay page does; answers its file
    once frames are in it."""
    mark = app.proc.mark()
    app.control.invoke("main", "start_record_region")
    app.proc.wait_line(r"overlay \d+ visible after", 60, start=mark)
    app.control.emitted()
    region = {"monitorId": int(overlay[8:]), "x": 100, "y": 100, "width": 400, "height": 300}
    assert app.control.invoke(overlay, "start_recording", {"region": region, "bar": [100, 420, 400, 44]}) is None
    started = wait_until(lambda: next((e for e in app.control.emitted() if e["event"] == "recording:started"), None),
                         30, interval=0.1, what="recording:started")
    path = Path(started["payload"]["path"])
    wait_frames(path)
    return path


def stop_from_bar(app: App, path: Path):
    """Clicks the bar page's Stop: the recording ends as `path`, a playable H.264 file."""
    app.control.emitted()
    page_eval(app, "recorder", "[...document.querySelectorAll('.record-bar button')]"
                               ".find(b => b.textContent.trim() === 'Stop').click(); return true;")
    done = wait_until(lambda: next((e for e in app.control.emitted() if e["event"] == "capture-done"), None), 60,
                      interval=0.1, what="capture-done of the recording")
    assert done["payload"] == str(path)
    info = probe(path)
    assert info["codec"] == "h264" and info["duration"] > 0.3, info
