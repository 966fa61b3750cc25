"""Recording starts that cannot work, against the real binary: a wrong or missing
ffmpeg, an encoder that dies at once (its recording ends by itself), and starts and stops that meet while a start
is still under way. Each failure reaches the pages with its exact text and leaves
nothing behind."""
from __future__ import annotations

from pathlib import Path

from harness import Desktop, quiet_window, wait_until
from record_util import Recorder


def _failure(rec, cmd="start_record_fullscreen"):
    rec.clear()
    assert rec.control.invoke("main", cmd) is None
    return rec.wait_event("capture-error")["payload"]


def test_ffmpeg_missing_or_dying(tmp_path):
    d = Desktop(tmp_path, 320, 240)
    try:
        rec = Recorder(d, tmp_path, ffmpeg_body="exit 1")
        c = rec.control
        tail = " (Settings → Recording); leave the field empty to search for it."
        (tmp_path / "ffmpeg").write_text("")  # a relative name is refused even when it exists
        for setting in ["ffmpeg", str(tmp_path / "none" / "ffmpeg"), str(tmp_path)]:
            c.invoke("main", "update_settings", {"patch": {"ffmpegPath": setting}})
            assert _failure(rec) == f"ffmpeg not found at {setting}{tail}"
        plain = tmp_path / "plain"
        plain.write_text("not a program\n")
        c.invoke("main", "update_settings", {"patch": {"ffmpegPath": str(plain)}})
        assert _failure(rec) == f"cannot start {plain}: Permission denied"
        assert not rec.named("recording:started") and c.invoke("main", "recording_status")["recording"] is False

        # An encoder that exits at once ends its recording by itself, in an error,
        # not a file; a stop then finds nothing to stop.
        c.invoke("main", "update_settings", {"patch": {"ffmpegPath": str(rec.ffmpeg)}})
        rec.clear()
        c.invoke("main", "start_record_fullscreen")
        assert rec.wait_event("capture-error")["payload"].startswith("recording failed, ffmpeg ended: it ended after ")
        wait_until(lambda: c.invoke("main", "recording_status")["recording"] is False, 30, what="the recording ended")
        # The start is announced only when the encoder's end was not seen first.
        for started in rec.named("recording:started"):
            assert not Path(started["payload"]["path"]).exists()
            assert rec.named("recording:stopped")[0]["payload"] == {"copied": False}
        assert not rec.named("capture-done")
        assert _failure(rec, "stop_recording") == "not recording"
        assert rec.mp4s() == []
    finally:
        d.close()


def test_starts_and_stops_that_meet_a_start_under_way(tmp_path):
    d = Desktop(tmp_path, 320, 240)
    try:
        rec = Recorder(d, tmp_path)
        app, c = rec.app, rec.control
        rec.wait_precreated()

        # With overlays open a start waits 350 ms for them to go: a second start
        # then is refused, and a stop cancels the first before ffmpeg runs.
        mark = app.proc.mark()
        c.invoke("main", "start_record_region")
        rec.wait_overlays(mark)
        rec.clear()
        mark = app.proc.mark()
        c.invoke("main", "start_record_fullscreen")
        c.invoke("main", "start_record_fullscreen")
        # One start holds the claim and has closed the overlays: it is in its wait.
        assert rec.wait_event("capture-error", 30)["payload"] == "already recording"
        rec.wait_event("capture:reset", 30)
        assert c.invoke("main", "recording_status")["recording"] is False
        c.invoke("main", "stop_recording")
        assert rec.wait_event("recording:stopped")["payload"] == {"copied": False}
        assert [e["payload"] for e in rec.named("capture-error")] == ["already recording"]
        app.proc.wait_line(r"recording cancelled before it started", 30, start=mark)
        quiet_window(0.5)
        assert not rec.named("recording:started") and not rec.named("capture-done")
        assert not (rec.ffmpeg.parent / "args").exists() and rec.mp4s() == []
        assert c.invoke("main", "recording_status")["recording"] is False
    finally:
        d.close()
