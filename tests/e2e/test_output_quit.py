"""Quitting while a screenshot is on its way, with the real binary on a large noise
screen: a SIGTERM (a logout) or the tray's Quit at random moments of a full-screen
save leaves the whole PNG, or says on standard error and in a desktop notification
that the screenshot could not be saved; never a silent loss, never a temporary."""
from __future__ import annotations

import json
import os
import random
import signal
import sys
import time

import numpy as np
import pytest

from app_util import start_app
from capture_util import paint_root
from harness import Desktop, wait_until
from output_util import decode, opaque, rgba_noise
from tray_util import Tray

HERE = os.path.dirname(os.path.abspath(__file__))

ROUNDS = 20
NOT_SAVED = "the screenshot could not be saved: Brenvik quit before it was written"


def notifications(desktop):
    """A notification service on the desktop's bus; answers a reader of what it was told."""
    log = desktop.tmp / "notified"
    desktop.spawn([sys.executable, os.path.join(HERE, "notify_stub.py"), str(log)], name="notifyd")
    wait_until(lambda: desktop.bus_has("org.freedesktop.Notifications"), 10, what="the notification service")
    return lambda: [json.loads(line) for line in log.read_text().splitlines()] if log.exists() else []


def _temporaries(folder):
    return [n for n in os.listdir(folder) if n.startswith(".brenvik-")]


def _rounds(d, tmp_path, quit, rounds, seed):
    shots = tmp_path / "shots"
    shots.mkdir()
    screen = rgba_noise(1920, 1080, seed)[..., :3].copy()
    paint_root(d, screen)
    notified = notifications(d)
    rng = random.Random(seed)
    saved = lost = during_write = 0
    for round_ in range(rounds):
        app = start_app(d, settings={"afterCapture": "save", "saveDir": str(shots), "copyOnSave": False,
                                     "filePrefix": f"Round{round_}"})
        told = len(notified())
        before = set(os.listdir(shots))
        app.control.invoke("main", "start_fullscreen_capture")
        if round_ % 2 == 0:
            # The moment the hidden temporary shows: the quit lands during the write.
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                names = set(os.listdir(shots))
                if [n for n in names if n.startswith(".brenvik-")]:
                    during_write += 1
                    break
                if names != before:
                    break
        else:
            time.sleep(rng.uniform(0.0, 1.5))
        quit(app)
        assert app.proc.wait(60) == 0, f"round {round_}"
        assert _temporaries(shots) == [], f"round {round_}: a temporary outlived the quit"
        new = sorted(set(os.listdir(shots)) - before)
        if new:
            assert len(new) == 1, new
            got = decode((shots / new[0]).read_bytes())
            assert got.shape == (1080, 1920, 4) and np.array_equal(got, opaque(screen)), f"round {round_}"
            saved += 1
        else:
            assert f"[capture] {NOT_SAVED}" in app.proc.lines, f"round {round_}: lost without a word"
            wait_until(lambda: [n for n in notified()[told:] if n["body"] == NOT_SAVED], 10,
                       what=f"round {round_}: the notification")
            lost += 1
        app.stop()
    assert during_write > 0, "no quit landed while the screenshot was being written"
    print(f"{saved} saved whole, {lost} reported lost, {during_write} quits during the write")
    return saved, lost


def test_sigterm_during_a_full_screen_save_keeps_or_reports_it(tmp_path):
    d = Desktop(tmp_path, 1920, 1080)
    try:
        _rounds(d, tmp_path, lambda app: os.kill(app.proc.p.pid, signal.SIGTERM), ROUNDS, 20261217)
    finally:
        d.close()


def test_tray_quit_during_a_full_screen_save_keeps_or_reports_it(tmp_path):
    d = Desktop(tmp_path, 1920, 1080, tray=True)
    try:
        def quit(app):
            Tray(d).wait_item().click("Quit")
        _rounds(d, tmp_path, quit, ROUNDS, 20261218)
    finally:
        d.close()


@pytest.mark.parametrize("second", [signal.SIGTERM, signal.SIGINT])
def test_a_second_signal_while_quitting_waits_ends_at_once(tmp_path, second):
    # 4K noise: the grab and the encoding outlast the moment the quit begins to wait.
    d = Desktop(tmp_path, 3840, 2160)
    try:
        shots = tmp_path / "shots"
        paint_root(d, rgba_noise(3840, 2160, 5)[..., :3].copy())
        app = start_app(d, settings={"afterCapture": "save", "saveDir": str(shots), "copyOnSave": False})
        app.control.invoke("main", "start_fullscreen_capture")
        mark = app.proc.mark()
        os.kill(app.proc.p.pid, signal.SIGTERM)
        app.proc.wait_line(r"^\[brenvik\] quitting: [1-9]\d* operations under way$", timeout=30, start=mark)
        os.kill(app.proc.p.pid, second)
        assert app.proc.wait(30) == 0
        assert f"[capture] {NOT_SAVED}" in app.proc.lines
        assert not shots.exists() or os.listdir(shots) == []
    finally:
        d.close()
