"""A region recording through the real pages, the real tray and real ffmpeg: the tray
starts a record-mode selection, a pointer drag and Enter start ffmpeg on the area,
the bar window sits around the toolbar it replaces, and its own Stop button ends
the recording into a playable MP4 of the area's even-rounded size."""
from __future__ import annotations

import re
import subprocess
import time
from pathlib import Path

import numpy as np

from harness import Desktop, wait_until
from pages_util import drag, page_eval, wait_overlay_page
from record_util import TS, Recorder, bar_page, bar_windows, click_at, probe, wait_frames, wrapper_args
from tray_util import Tray

W, H = 1280, 800


def lavfi_input() -> list[str]:
    """The unused second input that ffmpeg before 6.0 gets."""
    out = subprocess.run(["ffmpeg", "-version"], capture_output=True, timeout=60).stdout.decode()
    major = int(re.match(r"ffmpeg version n?(\d+)", out)[1])
    return ["-f", "lavfi", "-i", "anullsrc"] if major < 6 else []


def decode_frames(path: Path, w: int, h: int) -> np.ndarray:
    """Every frame of the clip as RGB, decoded by ffmpeg."""
    out = subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, timeout=60, check=True).stdout
    return np.frombuffer(out, np.uint8).reshape(-1, h, w, 3)
IDLE = ["Capture Region", "Capture Full Screen", "-", "Record Region", "Record Full Screen", "-",
        "Settings…", "-", "Quit"]


def test_tray_drag_enter_then_stop_on_the_bar(tmp_path):
    d = Desktop(tmp_path, W, H, wm=True, tray=True)
    try:
        # A known screen: every recorded frame must show it and nothing of ours.
        d.run(["xsetroot", "-solid", "#3366cc"])
        rec = Recorder(d, tmp_path)
        app, c = rec.app, rec.control
        tray = Tray(d).wait_item()
        rec.wait_precreated()
        (mid,) = rec.overlay_ids()
        wait_overlay_page(app, mid)
        assert c.invoke("main", "recording_status") == {"recording": False, "startedMs": 0, "path": ""}

        mark = app.proc.mark()
        tray.click("Record Region")
        rec.wait_overlays(mark)
        # 201 x 101 screen pixels: the grab is evened down to 200 x 100.
        drag(d, (300, 200), (501, 301))
        toolbar = wait_until(lambda: page_eval(app, f"overlay-{mid}", """
            const t = document.querySelector('.floating-toolbar');
            if (!t) return null;
            const r = t.getBoundingClientRect();
            return [r.x, r.y, r.width, r.height];
        """), 30, interval=0.1, what="the record-area toolbar")
        rec.clear()
        before_ms = time.time() * 1000
        d.run(["xdotool", "key", "Return"])

        started = rec.wait_event("recording:started")["payload"]
        path = Path(started["path"])
        assert started["recording"] is True
        assert path.parent == rec.shots and re.fullmatch(rf"Rec_{TS}\.mp4", path.name)
        assert before_ms - 1000 <= started["startedMs"] <= time.time() * 1000
        assert c.invoke("main", "recording_status") == started
        # The bar's page was told to start afresh before it was shown.
        assert rec.order("recording:reset", "recording:started") == ["recording:reset", "recording:started"]

        # ffmpeg got exactly the area that was dragged, on the command line for its
        # version (this machine's takes an unused second input, so the grab runs
        # on a thread of its own while the encoder starts).
        args = wrapper_args(rec.ffmpeg)
        assert args == [
            "-hide_banner", "-loglevel", "level+info", "-nostats", "-debug_ts", "-y", "-thread_queue_size", "90",
            "-use_wallclock_as_timestamps", "1", "-f", "x11grab", "-framerate", "30", "-video_size", "200x100",
            "-i", f"{d.display}+300,200", *lavfi_input(), "-map", "0:v", "-c:v", "libx264", "-preset", "veryfast",
            "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-progress", "pipe:1", "-r", "30", "-stats_period", "0.1",
            str(path)]

        # The tray shows the recording menu, and its timer runs.
        wait_until(lambda: re.fullmatch(r"Recording (?!00:00)\d\d:\d\d", tray.labels()[0]), 60, interval=0.2,
                   what="the tray timer running")
        assert tray.labels()[1:] == ["-", "Stop & Copy to Clipboard", "Stop", "Cancel Recording", "-",
                                     "Settings…", "-", "Quit"]

        # The bar's page is the toolbar grown by 20 px on every side; its window
        # shows the page but the margin that would reach into the area (8 px above
        # the toolbar, the area's bottom edge is at y 300).
        x, y, w, h = toolbar
        want = (round(x - 20), round(y - 20), round(w + 40), round(h + 40))
        assert want[1] < 300 < round(y)
        shown = (want[0], 300, want[2], want[1] + want[3] - 300)
        wait_until(lambda: bar_windows(d) == [shown], 30, what=f"the bar window at {shown}")
        page = wait_until(lambda: (lambda p: p if p and p["phase"] == "phase-recording" else None)(bar_page(app)),
                          30, interval=0.1, what="the bar page recording")
        # Every button lies inside the toolbar, and the toolbar inside its window.
        assert not page["overflow"], page
        left, top, right, bottom = page["bar"]
        assert right <= page["window"][0] and bottom <= page["window"][1], page
        for b in page["buttons"]:
            assert left <= b["left"] and b["right"] <= right, (b, page)
        assert [b["text"] for b in page["buttons"]] == ["Stop & copy", "Stop", "Cancel"]

        # The overlays are gone, so the bar page takes a real click.
        stop = page["buttons"][1]
        wait_frames(path)
        rec.clear()
        mark = app.proc.mark()
        click_at(d, want[0] + (stop["left"] + stop["right"]) / 2, want[1] + (stop["top"] + stop["bottom"]) / 2)

        done = rec.wait_event("capture-done")["payload"]
        assert done == str(path)
        assert rec.order("recording:stopped", "capture-done", "capture-error") == ["recording:stopped", "capture-done"]
        assert rec.named("recording:stopped")[0]["payload"] == {"copied": False}
        app.proc.wait_line(rf"\[shell\] opener reveal {re.escape(str(path.resolve()))}$", 30, start=mark)
        assert rec.mp4s() == [path]
        info = probe(path)
        assert (info["width"], info["height"], info["codec"]) == (200, 100, "h264")
        assert info["duration"] > 0.5
        frames = decode_frames(path, 200, 100)
        worst = np.abs(frames.astype(int) - np.array([0x33, 0x66, 0xcc])).max(axis=(1, 2, 3))
        assert len(frames) > 10 and worst.max() <= 24, list(worst)
        assert c.invoke("main", "recording_status") == {"recording": False, "startedMs": 0, "path": ""}
        wait_until(lambda: tray.labels() == IDLE, 30, what="the idle tray menu")
        wait_until(lambda: bar_windows(d) == [], 30, what="the bar hidden")
    finally:
        d.close()
