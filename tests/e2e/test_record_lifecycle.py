"""A recording's life against the real binary and real ffmpeg: a signal to Brenvik
stops the recording into a playable file, ffmpeg never outlives Brenvik (not even
after kill -9), an encoder that dies ends its recording at once (what it wrote is kept) and the
user is told on the desktop, and a clip lasts as long as its timer on a loaded
machine."""
from __future__ import annotations

import json
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

from harness import Desktop, wait_until
from record_util import Recorder, probe, wait_frames

HERE = Path(__file__).parent


def encoder_pid(path: Path) -> int | None:
    """The process that writes `path` (ffmpeg, by its command line)."""
    for d in Path("/proc").iterdir():
        if d.name.isdigit():
            try:
                args = (d / "cmdline").read_bytes().split(b"\0")
            except OSError:
                continue
            if str(path).encode() in args and b"x11grab" in args:
                return int(d.name)
    return None


def gone(pid: int) -> bool:
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
        return state == "Z"  # ended, waiting for a parent that no longer reaps it
    except OSError:
        return True


def notifications(desktop: Desktop) -> tuple[Path, callable]:
    log = desktop.tmp / "notified"
    desktop.spawn([sys.executable, HERE / "notify_stub.py", log], name="notifyd")
    wait_until(lambda: desktop.bus_has("org.freedesktop.Notifications"), 10, what="the notification service")
    return lambda: [json.loads(l) for l in log.read_text().splitlines()] if log.exists() else []


def start_full(rec: Recorder) -> Path:
    rec.clear()
    rec.control.invoke("main", "start_record_fullscreen")
    path = Path(rec.wait_event("recording:started")["payload"]["path"])
    wait_frames(path)
    return path


def test_signals_and_kill9_leave_a_playable_file_and_no_encoder(tmp_path):
    d = Desktop(tmp_path, 320, 240)
    try:
        for how, folder in [(signal.SIGTERM, "term"), (signal.SIGHUP, "hup"), (signal.SIGKILL, "kill")]:
            rec = Recorder(d, tmp_path, folder=folder)
            path = start_full(rec)
            ffmpeg = encoder_pid(path)
            assert ffmpeg, "no encoder found"
            os.kill(rec.app.proc.p.pid, how)
            code = rec.app.proc.wait(30)
            assert code == (-signal.SIGKILL if how == signal.SIGKILL else 0), (how, code)
            wait_until(lambda: gone(ffmpeg), 30, what=f"ffmpeg gone after {how.name}")
            info = probe(path)
            assert info["duration"] > 0.3 and info["codec"] == "h264", (how, info)
    finally:
        d.close()


def test_an_encoder_that_dies_ends_its_recording_and_says_why(tmp_path):
    d = Desktop(tmp_path, 320, 240)
    try:
        notified = notifications(d)
        rec = Recorder(d, tmp_path)
        c = rec.control
        path = start_full(rec)
        rec.clear()
        os.kill(encoder_pid(path), signal.SIGKILL)
        assert rec.wait_event("recording:stopped")["payload"] == {"copied": False}
        error = rec.wait_event("capture-error")["payload"]
        # The bytes recorded stay (they never play, but a repair tool may save them).
        assert error.startswith("recording failed, ffmpeg ended: "), error
        assert error.endswith(f"; what was recorded is kept, unfinished, in {path}"), error
        assert c.invoke("main", "recording_status") == {"recording": False, "startedMs": 0, "path": ""}
        assert path.stat().st_size > 0 and not rec.named("capture-done")
        wait_until(lambda: [n for n in notified() if n["body"] == error], 15, what="the notification")
        assert notified()[-1]["summary"] == "Recording failed"
        # The next toggle starts a new recording instead of "stopping" the dead one.
        rec.clear()
        c.invoke("main", "start_record_fullscreen")
        rec.wait_event("recording:started")
        c.invoke("main", "stop_recording")
        done = Path(rec.wait_event("capture-done")["payload"])
        assert probe(done)["duration"] > 0
    finally:
        d.close()


def test_a_failed_save_and_copy_reach_the_desktop(tmp_path):
    d = Desktop(tmp_path, 320, 240)
    try:
        notified = notifications(d)
        blocker = tmp_path / "blocker"
        blocker.write_text("a file where the folder should be\n")
        rec = Recorder(d, tmp_path, settings={"afterCapture": "save", "saveDir": str(blocker / "shots")})
        rec.clear()
        rec.control.invoke("main", "start_fullscreen_capture")
        error = rec.wait_event("capture-error")["payload"]
        assert str(blocker) in error and "Not a directory" in error, error
        got = wait_until(lambda: [n for n in notified() if n["body"] == error], 15, what="the notification")
        assert got[0]["summary"] == "Screenshot failed" and got[0]["app"] == "Brenvik"
    finally:
        d.close()


def test_a_clip_lasts_as_long_as_its_timer_under_load(tmp_path):
    d = Desktop(tmp_path, 640, 480)
    load = []
    try:
        rec = Recorder(d, tmp_path)
        for _ in range(2 * len(os.sched_getaffinity(0))):  # the cores this run may use
            load.append(subprocess.Popen([sys.executable, "-c", "while True: pass"]))
        rec.clear()
        rec.control.invoke("main", "start_record_fullscreen")
        started = rec.wait_event("recording:started")["payload"]["startedMs"] / 1000
        time.sleep(max(0.0, started + 5 - time.time()))
        stopped = time.time()
        rec.control.invoke("main", "stop_recording")
        path = Path(rec.wait_event("capture-done", 60)["payload"])
        timer = stopped - started
        duration = probe(path)["duration"]
        assert abs(duration - timer) <= 0.3, (duration, timer)
    finally:
        for p in load:
            p.kill()
        d.close()
