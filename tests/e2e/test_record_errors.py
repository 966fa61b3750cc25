"""Recording starts that cannot work, against the real binary: a wrong or missing
ffmpeg, an encoder that dies at once (its recording ends by itself), and starts and stops that meet while a start
is still under way. Each failure reaches the pages with its exact text and leaves
nothing behind."""
from __future__ import annotations

import os
import subprocess
from pathlib import Path

import pytest

from harness import Desktop, quiet_window, wait_until
from record_util import FFMPEG, Recorder, ffmpeg_wrapper, probe, wait_frames, wrapper_args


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


V44 = "ffmpeg version 4.4.2-0ubuntu0.22.04.1 Copyright (c) 2000-2021 the FFmpeg developers"


def older_ffmpeg(refused: str) -> str:
    """The body of a wrapper that says it is ffmpeg 4.4 and refuses `refused` (and
    -fps_mode, which 4.4 lacks) as it would, else runs the real ffmpeg."""
    return f'''if [ "$*" = -version ]; then echo "{V44}"; exit 0; fi
for a in "$@"; do
  case "$a" in -fps_mode|{refused})
    echo "[error] Unrecognized option '${{a#-}}'." >&2
    echo "[fatal] Error splitting the argument list: Option not found" >&2
    exit 1;;
  esac
done
exec "{FFMPEG}" "$@" > >(tee "$(dirname "$0")/progress")'''


def test_older_ffmpeg_records_or_names_its_version(tmp_path):
    d = Desktop(tmp_path, 320, 240)
    try:
        # A 4.4 that refuses -fps_mode, as 4.4 does: the command line needs none.
        rec = Recorder(d, tmp_path, ffmpeg_body=older_ffmpeg("-no-such-option"))
        c = rec.control
        rec.clear()
        c.invoke("main", "start_record_fullscreen")
        path = Path(rec.wait_event("recording:started", 60)["payload"]["path"])
        wait_frames(path)
        args = wrapper_args(rec.ffmpeg)
        assert "-fps_mode" not in args and "-vsync" not in args, args
        c.invoke("main", "stop_recording")
        assert rec.wait_event("capture-done", 60)["payload"] == str(path)
        assert probe(path)["duration"] > 0.2

        # One that refuses an option the program gives it: the message names both.
        refusing = ffmpeg_wrapper(tmp_path / "ffbin2", older_ffmpeg("-debug_ts"))
        c.invoke("main", "update_settings", {"patch": {"ffmpegPath": str(refusing)}})
        rec.clear()
        c.invoke("main", "start_record_fullscreen")
        error = rec.wait_event("capture-error", 60)["payload"]
        assert error == "recording failed, ffmpeg ended: ffmpeg 4.4.2-0ubuntu0.22.04.1 does not take the option " \
                        "-debug_ts", error
        assert rec.mp4s() == [path]
    finally:
        d.close()


# An encoder that leaves a file without its movie header: ftyp, then the start of
# an mdat that claims more than follows. It stops on SIGINT without finishing.
UNFINISHED = r'''out="${@: -1}"
printf '\0\0\0\x18ftypisom\0\0\0\0isomiso2\0\0\x10\0mdat0123456789' > "$out"
trap 'exit 255' INT
echo frame=1; echo progress=continue
while :; do sleep 0.05; done'''


def test_an_unfinished_video_is_kept_and_named(tmp_path):
    d = Desktop(tmp_path, 320, 240)
    try:
        rec = Recorder(d, tmp_path, ffmpeg_body=UNFINISHED)
        c = rec.control
        rec.clear()
        c.invoke("main", "start_record_fullscreen")
        path = Path(rec.wait_event("recording:started", 60)["payload"]["path"])
        size = path.stat().st_size
        rec.clear()
        c.invoke("main", "stop_recording")
        error = rec.wait_event("capture-error", 60)["payload"]
        assert error == f"recording failed: the video was not finished; what was recorded is kept in {path}", error
        assert rec.named("recording:stopped")[0]["payload"] == {"copied": False}
        assert path.stat().st_size == size and not rec.named("capture-done")
    finally:
        d.close()


def test_a_full_disk_is_named(tmp_path):
    disk = tmp_path / "disk"
    disk.mkdir()
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", str(disk)]).returncode != 0:
        pytest.skip("cannot mount a small file system here")
    d = Desktop(tmp_path, 320, 240)
    try:
        # Not a byte left when ffmpeg writes what it holds.
        (disk / "shots").mkdir()
        filler = disk / "filler"
        fd = os.open(filler, os.O_WRONLY | os.O_CREAT)
        try:
            while os.write(fd, b"\1" * 4096) > 0:
                pass
        except OSError:
            pass
        os.close(fd)
        rec = Recorder(d, tmp_path, settings={"saveDir": str(disk / "shots")})
        rec.clear()
        rec.control.invoke("main", "start_record_fullscreen")
        # ffmpeg fails at its first write, or when it writes what it holds at the stop.
        wait_until(lambda: rec.named("capture-error") or rec.named("recording:started"), 60,
                   what="the start or its failure")
        if not rec.named("capture-error"):
            rec.control.invoke("main", "stop_recording")
        error = rec.wait_event("capture-error", 60)["payload"]
        assert "No space left on device" in error, error
        for f in rec.mp4s():  # only a file that holds bytes stays, and the message says where
            assert f.stat().st_size > 0 and str(f) in error, error
    finally:
        d.close()
        subprocess.run(["umount", "-l", str(disk)])
