"""Ending a recording in the real binary with real ffmpeg: stop and copy puts the file
on the clipboard as a file (read back with xclip) and keeps the bar a moment, cancel
deletes the file, and the refusals reach the pages with their exact texts."""
from __future__ import annotations

from pathlib import Path
from urllib.parse import quote

import pytest

from harness import Desktop, have, quiet_window, wait_until
from record_util import Recorder, bar_page, bar_windows, clipboard, probe, wait_frames

pytestmark = pytest.mark.skipif(not have("xclip"), reason="xclip missing")


def test_stop_and_copy_then_cancel(tmp_path):
    d = Desktop(tmp_path, 640, 480)
    try:
        # A blank and a non-ASCII letter: the clipboard's URI must encode them.
        rec = Recorder(d, tmp_path, folder="my vidéos")
        app, c = rec.app, rec.control
        rec.wait_precreated()
        (mid,) = rec.overlay_ids()
        ov = f"overlay-{mid}"

        # Nothing to stop: the command answers, the failure follows as an event.
        mark = app.proc.mark()
        assert c.invoke("main", "stop_recording") is None
        assert rec.wait_event("capture-error")["payload"] == "not recording"
        app.proc.wait_line(r"^\[record\] not recording$", 30, start=mark)
        region = {"monitorId": mid, "x": 10, "y": 10, "width": 161, "height": 91}
        bar = {"x": 10, "y": 200, "width": 400, "height": 44}
        assert c.error(ov, "start_recording", {"region": region, "bar": bar}) == "capture session expired"

        mark = app.proc.mark()
        assert c.invoke("main", "start_record_region") is None
        rec.wait_overlays(mark)
        rec.clear()
        tiny = {**region, "width": 1}
        assert c.invoke(ov, "start_recording", {"region": tiny, "bar": None}) is None
        assert rec.wait_event("capture-error")["payload"] == "the area to record is too small"
        # The selection stays open for another try.
        assert c.invoke(ov, "start_recording", {"region": region, "bar": [10, 200, 400, 44]}) is None
        started = rec.wait_event("recording:started")["payload"]
        path = Path(started["path"])
        wait_until(lambda: bar_windows(d) == [(-10, 180, 440, 84)], 30, what="the bar window")

        wait_frames(path)
        # A second start while one runs is refused, and the recording goes on.
        mark = app.proc.mark()
        assert c.invoke("main", "start_capture") is None
        rec.wait_overlays(mark)
        rec.clear()
        assert c.invoke(ov, "start_recording", {"region": region}) is None
        assert rec.wait_event("capture-error")["payload"] == "already recording"
        assert c.invoke("main", "recording_status") == started
        c.invoke("main", "cancel_capture")
        # The full-screen toggle stops a running recording.
        rec.clear()
        assert c.invoke("main", "start_record_fullscreen") is None
        assert rec.wait_event("capture-done")["payload"] == str(path)
        assert rec.named("recording:stopped")[0]["payload"] == {"copied": False}
        assert (probe(path)["width"], probe(path)["height"]) == (160, 90)

        # Stop and copy.
        mark = app.proc.mark()
        assert c.invoke("main", "start_record_region") is None
        rec.wait_overlays(mark)
        assert c.invoke(ov, "start_recording", {"region": region, "bar": bar}) is None
        path = Path(rec.wait_event("recording:started")["payload"]["path"])
        wait_frames(path)
        rec.clear()
        mark = app.proc.mark()
        assert c.invoke("recorder", "stop_recording_copy") is None
        assert rec.wait_event("capture-done")["payload"] == str(path)
        assert rec.order("recording:stopped", "capture-done", "capture-error") == ["recording:stopped", "capture-done"]
        # The bar stays a moment after the copy (looked at first, right after the
        # copy's answer: the moment is 1.5 s from it), shows the outcome, whole, and
        # goes then.
        assert bar_windows(d), "the bar stays a moment after a copy"
        assert rec.named("recording:stopped")[0]["payload"] == {"copied": True}
        page = wait_until(lambda: (lambda p: p if p and p["phase"] == "phase-copied" else None)(bar_page(app)),
                          30, interval=0.05, what="the copied phase")
        assert "Copied to clipboard" in page["text"] and not page["overflow"], page
        wait_until(lambda: bar_windows(d) == [], 30, what="the bar hidden")
        uri = "file://" + quote(str(path.resolve()))
        assert "my%20vid%C3%A9os" in uri
        assert clipboard(d, "text/uri-list").decode().strip() == uri
        assert clipboard(d, "x-special/gnome-copied-files") == b"copy\n" + uri.encode()
        assert "opener reveal" not in "\n".join(app.proc.lines[mark:])
        assert (probe(path)["width"], probe(path)["height"]) == (160, 90)

        # Cancel deletes the file and announces no capture.
        assert c.invoke("main", "start_record_fullscreen") is None
        path = Path(rec.wait_event("recording:started")["payload"]["path"])
        wait_frames(path)
        rec.clear()
        assert c.invoke("main", "cancel_recording") is None
        assert rec.wait_event("recording:stopped")["payload"] == {"copied": False}
        quiet_window(0.3)
        assert not rec.named("capture-done") and not rec.named("capture-error")
        assert not path.exists()
        assert len(rec.mp4s()) == 2
    finally:
        d.close()
