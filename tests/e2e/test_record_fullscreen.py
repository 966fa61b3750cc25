"""Full-screen recordings from the command line of a second launch: the primary
monitor of two is recorded whole, "--stop-record" ends it, and quitting while a
recording runs stops it cleanly into a playable file."""
from __future__ import annotations

from pathlib import Path

from harness import Desktop
from record_util import Recorder, probe, wait_frames, wrapper_args

MONS = [("LEFT", 0, 0, 640, 480, False), ("RIGHT", 640, 0, 320, 240, True)]


def test_record_full_stop_record_and_quit(tmp_path):
    d = Desktop(tmp_path, 960, 480, monitors=MONS)
    try:
        rec = Recorder(d, tmp_path, settings={"cliTriggers": True})
        app = rec.app
        rec.wait_precreated(2)

        assert app.second("--record-full").returncode == 0
        path = Path(rec.wait_event("recording:started")["payload"]["path"])
        args = wrapper_args(rec.ffmpeg)
        assert args[args.index("-video_size") + 1] == "320x240"
        assert args[args.index("-i") + 1] == f"{d.display}+640,0"
        assert "(tray only)" in app.proc.wait_line(r"recording 320x240 at \(0, 0\) on monitor \d+ -> ", 30).string
        assert not rec.named("recording:reset")  # no bar for a whole monitor
        wait_frames(path)

        rec.clear()
        assert app.second("--stop-record").returncode == 0
        assert rec.wait_event("capture-done")["payload"] == str(path)
        info = probe(path)
        assert (info["width"], info["height"]) == (320, 240) and info["duration"] > 0

        # Quit while recording: the stop happens inside the quit, before the exit.
        rec.clear()
        assert app.second("--record-full").returncode == 0
        path = Path(rec.wait_event("recording:started")["payload"]["path"])
        wait_frames(path)
        rec.control.call("main", "quit")
        assert app.proc.wait(30) == 0
        info = probe(path)
        assert (info["width"], info["height"], info["codec"]) == (320, 240, "h264")
        assert info["duration"] > 0.3
    finally:
        d.close()
