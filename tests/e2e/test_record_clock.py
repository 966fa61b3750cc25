"""What a recording holds, read back frame by frame: a wall clock of our own (tenths
of a second in big seven-segment digits) inside the recorded area, beside one busy
process per core. For a stop, a stop and copy and a quit from the tray: the first
frame shows the time the recording's timer starts from ("recording:started"),
the clock never stands still in the video for longer than the screen kept it, and
the clip lasts as long as the timer ran."""
from __future__ import annotations

import json
import os
import subprocess
import sys
import threading
import time
from pathlib import Path

import numpy as np

from harness import Desktop
from record_clock import read_clock
from record_util import Recorder, probe, wait_frames
from tray_util import Tray

HERE = Path(__file__).parent
W, H = 640, 400
CLOCK = (20, 20)  # the clock window's corner on the screen
REGION = {"x": 10, "y": 10, "width": 300, "height": 120}  # holds the clock whole
BAR = [10, 250, 400, 44]
SECONDS = 4.0


def frames_and_times(path: Path, w: int, h: int) -> tuple[np.ndarray, list[float]]:
    """Every frame as grey levels, and the time each is shown at."""
    grey = subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                          capture_output=True, timeout=120, check=True).stdout
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time",
                          "-of", "json", str(path)], capture_output=True, timeout=120, check=True).stdout
    times = [float(f["pts_time"]) for f in json.loads(out)["frames"]]
    frames = np.frombuffer(grey, np.uint8).reshape(-1, h, w)
    assert len(frames) == len(times), (len(frames), len(times))
    return frames, times


class Lag:
    """The longest a 10 ms sleep of this process overran while the watch ran: how
    long the machine kept a runnable process waiting, which holds up ffmpeg and
    the display server as much as anyone."""

    def __init__(self):
        self.longest = 0.0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _watch(self):
        while not self._stop.is_set():
            t = time.monotonic()
            time.sleep(0.01)
            self.longest = max(self.longest, time.monotonic() - t - 0.01)

    def stop(self) -> float:
        self._stop.set()
        self._thread.join()
        return self.longest


def clock_stall(clock, since: float, until: float) -> float:
    """The longest the clock itself was held back from drawing between two wall times."""
    stalls = [(float(a), float(b)) for ln in clock.output().splitlines()
              if ln.startswith("stall ") for a, b in [ln.split()[1:3]]]
    return max((s for t, s in stalls if t + s >= since and t <= until), default=0.0)


def check_clip(path: Path, started_ms: int, stopped: tuple[float, float], how: str, lag: float):
    """`stopped`: when the stop was sent and when the program had answered it;
    `lag`: the longest the machine held a runnable process, or the clock, back meanwhile."""
    frames, times = frames_and_times(path, REGION["width"], REGION["height"])
    started = started_ms / 1000
    cx, cy = CLOCK[0] - REGION["x"], CLOCK[1] - REGION["y"]

    def shown(value: int) -> float:
        """The wall-clock time (s) a reading stands for: the one nearest the start."""
        wrap = 10 ** 5
        return (round((started * 10 - value) / wrap) * wrap + value) / 10

    readings = [(t, shown(v)) for f, t in zip(frames, times) if (v := read_clock(f, cx, cy)) is not None]
    assert len(readings) >= len(frames) * 0.9, f"{how}: only {len(readings)} of {len(frames)} frames readable"
    assert readings[0][0] <= 0.1, f"{how}: the first readable frame is at {readings[0][0]} s"
    first = readings[0][1]
    assert abs(first - started) <= 0.5, f"{how}: the first frame shows {first:.1f}, the timer starts at {started:.3f}"
    # The clock moves every 0.1 s: no value may stay on screen for half a second,
    # more only as long as the machine held processes back.
    end = times[-1] + (times[-1] - times[-2] if len(times) > 1 else 0)
    still, since, value = [], readings[0][0], readings[0][1]
    for t, v in readings[1:] + [(end, None)]:
        if v != value:
            still.append((t - since, value))
            since, value = t, v
    longest = max(still)
    assert longest[0] <= 0.5 + lag, \
        f"{how}: {longest[1]:.1f} stands still for {longest[0]:.2f} s (the machine held processes or the clock back {lag:.2f} s)"
    duration = probe(path)["duration"]
    # The timer stops when the program takes the stop, somewhere between the two.
    low, high = stopped[0] - started, stopped[1] - started
    assert low - 0.3 <= duration <= high + 0.3, \
        f"{how}: the clip lasts {duration:.2f} s, the timer ran {low:.2f} to {high:.2f} s"


def record_region(rec: Recorder, mid: int, seconds: float) -> tuple[Path, int, Lag]:
    """Starts recording REGION and lets it run `seconds` by its timer."""
    app, c = rec.app, rec.control
    mark = app.proc.mark()
    assert c.invoke("main", "start_record_region") is None
    rec.wait_overlays(mark)
    rec.clear()
    region = {"monitorId": mid, **REGION}
    assert c.invoke(f"overlay-{mid}", "start_recording", {"region": region, "bar": BAR}) is None
    lag = Lag()
    started = rec.wait_event("recording:started", 120)["payload"]
    path = Path(started["path"])
    wait_frames(path, 1)
    # A clip of `seconds` by the timer, however late the announcement came.
    time.sleep(max(0.0, started["startedMs"] / 1000 + seconds - time.time()))
    rec.clear()
    return path, started["startedMs"], lag


def test_every_second_of_the_timer_is_in_the_clip(tmp_path):
    d = Desktop(tmp_path, W, H, wm=True, tray=True)
    busy = []
    try:
        rec = Recorder(d, tmp_path)
        app, c = rec.app, rec.control
        tray = Tray(d).wait_item()
        rec.wait_precreated()
        (mid,) = rec.overlay_ids()
        clock = d.spawn([sys.executable, HERE / "record_clock.py", *map(str, CLOCK)], name="clock")
        clock.wait_line("clock ready", 60)
        for _ in range(len(os.sched_getaffinity(0))):  # the cores this run may use
            busy.append(subprocess.Popen([sys.executable, "-c", "while True: pass"]))

        def record() -> tuple[Path, int, Lag]:
            return record_region(rec, mid, SECONDS)

        for how, command in [("stop", "stop_recording"), ("stop and copy", "stop_recording_copy")]:
            path, started_ms, lag = record()
            sent = time.time()
            assert c.invoke("recorder", command) is None
            stopped = (sent, time.time())
            lagged = max(lag.stop(), clock_stall(clock, started_ms / 1000, stopped[1]))
            assert rec.wait_event("capture-done", 120)["payload"] == str(path)
            copied = rec.named("recording:stopped")[0]["payload"]["copied"]
            assert copied is (command == "stop_recording_copy"), how
            check_clip(path, started_ms, stopped, how, lagged)

        path, started_ms, lag = record()
        # The click asks the menu for the item's id before it sends the event.
        sent = time.time()
        tray.click("Quit")
        stopped = (sent, time.time())
        lagged = max(lag.stop(), clock_stall(clock, started_ms / 1000, stopped[1]))
        assert app.proc.wait(120) == 0
        check_clip(path, started_ms, stopped, "quit", lagged)
    finally:
        for p in busy:
            p.kill()
        d.close()


def test_every_recording_has_the_grab_rate_and_each_frame_once(tmp_path):
    """Five recordings, one right after another and one after a rest: each file says
    30 frames a second, its frames follow one another 1/30 s apart, and they are
    not written twice over (the clock's tenths stand three frames, not six)."""
    d = Desktop(tmp_path, W, H, wm=True)
    try:
        rec = Recorder(d, tmp_path)
        c = rec.control
        rec.wait_precreated()
        (mid,) = rec.overlay_ids()
        clock = d.spawn([sys.executable, HERE / "record_clock.py", *map(str, CLOCK)], name="clock")
        clock.wait_line("clock ready", 60)
        cx, cy = CLOCK[0] - REGION["x"], CLOCK[1] - REGION["y"]
        for n in range(5):
            if n == 4:
                time.sleep(5)  # a rest before the last
            path, _, lag = record_region(rec, mid, 2.5)
            assert c.invoke("recorder", "stop_recording") is None
            lag.stop()
            assert rec.wait_event("capture-done", 120)["payload"] == str(path)
            out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                  "stream=r_frame_rate,avg_frame_rate", "-of", "json", str(path)],
                                 capture_output=True, timeout=60, check=True).stdout
            rates = json.loads(out)["streams"][0]
            assert rates == {"r_frame_rate": "30/1", "avg_frame_rate": "30/1"}, f"recording {n}: {rates}"
            frames, times = frames_and_times(path, REGION["width"], REGION["height"])
            steps = np.diff(times)
            assert np.allclose(steps, 1 / 30, atol=0.002), f"recording {n}: frame steps {sorted(set(steps.round(4)))}"
            runs, last = [], None
            for f in frames:
                v = read_clock(f, cx, cy)
                if v is not None and v == last:
                    runs[-1] += 1
                elif v is not None:
                    runs.append(1)
                last = v
            # Three frames a tenth; six where each frame is written twice. (One tenth
            # may stand longer where the clock itself was held up.)
            inner = runs[1:-1]  # the first and last tenth are cut by the start and the stop
            assert inner and np.median(inner) <= 3.5, f"recording {n}: frames per tenth {inner}"
    finally:
        d.close()
