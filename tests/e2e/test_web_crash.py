"""The engine's helper processes die under the real binary (kill -9, as the
out-of-memory killer does it) in each state the program can be in: afterwards it
is alive, its pages are back, a capture by hotkey and drag saves the exact crop,
a running recording goes on with its bar and stops into a playable file, and no
full-screen window is left on screen. Each row runs with and without WebKit's
sandbox-off variable (the program never turns WebKit's sandbox on, so both take
the same launcher path; README, Tests). A web process that keeps dying is given
up on after three ends within a minute: the program stays up and says so once.
A page the engine drops without a word is loaded again."""
from __future__ import annotations

import json
import os
import re
import signal
import sys
from pathlib import Path

import pytest

from annotate_util import editor_window, key, overlay_on_screen, select
from app_util import App, engine_helpers as helpers, start_app
from harness import BUILD, Desktop, have, wait_until
from pages_util import (coord_pattern, hotkey_capture_saves_the_crop, paint_screen, screenshot, wait_overlay_page,
                        wait_page)
from record_util import bar_page, bar_windows, ffmpeg_wrapper, start_region_recording, stop_from_bar, wait_frames
from tray_util import Tray

pytestmark = pytest.mark.skipif(not (have("xdotool") and have("ffprobe")), reason="needs xdotool and ffprobe")

HERE = Path(__file__).parent
W, H = 1280, 800
SANDBOX_VAR = "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"
WEB, NETWORK = "WebKitWebProcess", "WebKitNetworkProcess"
# The editor's picture: a 400 x 300 selection handed over with Ctrl+E.
EDIT_REGION = ((100, 100), (500, 400))
CROP = ((200, 150), (401, 301))  # 201 x 151 screen pixels
# Preloaded into the program: the first web process to start once the file named
# by BRENVIK_TEST_DIE_AT_START exists ends at once (tests/e2e/die_at_start).
DIE_AT_START = BUILD / "die-at-start.so"


def labels(app: App) -> list[str]:
    return sorted(re.findall(r"created (overlay-\d+) ", app.proc.output()))


def pages_up(app: App, windows: list[str]):
    """Every page of `windows` answers: its web process is past its start."""
    for w in windows:
        if w.startswith("overlay-"):
            wait_overlay_page(app, int(w[8:]), timeout=60)
        else:
            wait_page(app, w, "return document.readyState === 'complete' && !!document.body.firstChild;",
                      timeout=60, what=f"the page of {w}")


def kill_helper(app: App, name: str) -> int:
    pids = wait_until(lambda: helpers(app, name) or None, 30, what=f"the {name}")
    mark = app.proc.mark()
    for pid in pids:
        os.kill(pid, signal.SIGKILL)
    return mark


def notifications(d: Desktop):
    log = d.tmp / "notified"
    d.spawn([sys.executable, HERE / "notify_stub.py", log], name="notifyd")
    wait_until(lambda: d.bus_has("org.freedesktop.Notifications"), 10, what="the notification service")
    return lambda: [json.loads(l) for l in log.read_text().splitlines()] if log.exists() else []


@pytest.fixture(params=["sandbox-variable", "no-sandbox-variable"])
def desk(request, tmp_path):
    d = Desktop(tmp_path, W, H, wm=True, tray=True)
    if request.param == "no-sandbox-variable":
        d.env.pop(SANDBOX_VAR)
    try:
        screen = coord_pattern(W, H)
        paint_screen(d, screen)
        told = notifications(d)
        shots = tmp_path / "shots"
        ffmpeg = ffmpeg_wrapper(tmp_path / "ffbin")
        app = start_app(d, settings={"afterCapture": "save", "saveDir": str(shots), "copyOnSave": False,
                                     "welcomeShown": True, "checkUpdates": False, "autostart": False,
                                     "filePrefix": "Shot", "ffmpegPath": str(ffmpeg)},
                        # The helpers each row kills stay up between its steps.
                        env={"BRENVIK_TEST_OPENER": "1", "BRENVIK_TEST_PAGE_REST_MS": "0",
                             "LD_PRELOAD": str(DIE_AT_START), "BRENVIK_TEST_DIE_AT_START": str(tmp_path / "die")})
        wait_until(lambda: labels(app) and "hotkey registered" in app.proc.output(), 60,
                   what="the pre-created overlay and the hotkeys")
        pages_up(app, ["main", *labels(app)])
        wait_page(app, "recorder", "return !!document.querySelector('.record-bar');", 60, what="the bar page")
        yield d, app, screen, shots, told
    finally:
        d.close()


def no_full_screen_window(d: Desktop):
    wait_until(lambda: not overlay_on_screen(d), 30, what="no overlay left on screen")


def bar_recording(app: App):
    return wait_until(lambda: (lambda p: p if p and p["phase"] == "phase-recording" else None)(bar_page(app)),
                      60, interval=0.2, what="the bar page showing the recording")


ROWS = ["idle", "region-session", "inplace-annotator", "editor", "recording", "network-idle"]


@pytest.mark.parametrize("row", ROWS)
def test_the_program_outlives_a_dead_helper(desk, row):
    d, app, screen, shots, told = desk
    c = app.control
    windows = ["main", "recorder", *labels(app)]
    path = editor = None
    if row == "region-session":
        mark = app.proc.mark()
        d.run(["xdotool", "key", "ctrl+shift+a"])
        app.proc.wait_line(r"overlay \d+ visible after", 60, start=mark)
    elif row in ("inplace-annotator", "editor"):
        c.invoke("main", "update_settings", {"patch": {"afterCapture": "editor"}})
        select(d, app, EDIT_REGION)
        if row == "editor":
            key(d, "ctrl+e")
            editor = editor_window(d, 400, 300)
            windows.append("editor")
            pages_up(app, ["editor"])
        c.invoke("main", "update_settings", {"patch": {"afterCapture": "save"}})
    elif row == "recording":
        path = start_region_recording(app, labels(app)[0])
        bar_recording(app)
        wait_until(lambda: bar_windows(d), 30, what="the bar on screen before the crash")

    mark = kill_helper(app, NETWORK if row == "network-idle" else WEB)

    if row != "network-idle":
        for w in windows:
            app.proc.wait_line(rf"\[shell\] loading the page of window {w} again", 60, start=mark)
        pages_up(app, windows)
    assert app.proc.p.poll() is None, app.proc.output()[-3000:]

    lost = [n for n in told() if n["summary"] == "Screenshot lost"]
    if row in ("region-session", "inplace-annotator"):
        wait_until(lambda: [n for n in told() if n["summary"] == "Screenshot lost"], 30,
                   what="the user told the capture was lost")
        assert c.error("main", "overlay_info", {"monitorId": int(labels(app)[0][8:])}) == "no capture session"
    else:
        assert lost == [], lost
    no_full_screen_window(d)

    if row == "editor":
        # The reloaded editor shows the picture it had.
        wait_page(app, "editor", "return document.querySelector('.statusbar span')?.textContent === '400 × 300';",
                  60, what="the editor's picture again")
        # Out of the way of the screen the next capture takes.
        d.run(["xdotool", "windowminimize", "--sync", editor])
        (x0, y0), (x1, y1) = CROP
        wait_until(lambda: (screenshot(d, d.tmp / "root.png")[y0:y1, x0:x1] == screen[y0:y1, x0:x1]).all(),
                   30, interval=0.2, what="the pattern back on screen")
    if row == "recording":
        assert c.invoke("main", "recording_status")["path"] == str(path)
        bar_recording(app)
        wait_until(lambda: bar_windows(d), 30, what="the bar back on screen")
        wait_frames(path, frames=20)
        stop_from_bar(app, path)
        wait_until(lambda: bar_windows(d) == [], 30, what="the bar hidden after the stop")

    hotkey_capture_saves_the_crop(d, app, screen, shots, CROP, "crop saved after the crash")
    no_full_screen_window(d)
    assert app.proc.p.poll() is None
    assert "readPIDFromPeer" not in app.proc.output()


def test_a_page_the_engine_drops_is_loaded_again(tmp_path):
    """Now and then, on a loaded machine, the engine drops views' pages, loading or
    loaded, without telling a failure or an end; a test seam does the same by ending
    the process of the program's first finished page, and every page loads again."""
    d = Desktop(tmp_path, W, H, wm=True, tray=True)
    try:
        app = start_app(d, settings={"welcomeShown": True, "checkUpdates": False, "autostart": False},
                        # No rest: it would make the views afresh, dropped or not.
                        env={"BRENVIK_TEST_DROP_FIRST_PAGE": "1", "BRENVIK_TEST_PAGE_REST_MS": "0"})
        wait_until(lambda: labels(app), 60, what="the pre-created overlay")
        pages_up(app, ["main", "recorder", *labels(app)])
        # The seam acted: a page that loaded is one the engine had dropped.
        dropped = re.findall(r"\[shell\] the engine dropped the page of window (\S+): loading it again",
                             app.proc.output())
        assert dropped and dropped[0] in ["main", "recorder", *labels(app)], app.proc.output()[-3000:]
    finally:
        d.close()


def test_a_crash_loop_is_given_up_on_and_told_once(desk):
    d, app, screen, shots, told = desk
    windows = ["main", "recorder", *labels(app)]
    tray = Tray(d).wait_item()
    for n in range(3):
        mark = kill_helper(app, WEB)
        app.proc.wait_line(r"\[shell\] the page of window main ended", 60, start=mark)
        if n < 2:
            for w in windows:
                app.proc.wait_line(rf"\[shell\] loading the page of window {w} again", 60, start=mark)
            pages_up(app, windows)
    app.proc.wait_line(r"\[shell\] the web process ended 3 times within 60 s: no page is loaded again", 60,
                       start=mark)
    wait_until(lambda: [n for n in told() if n["summary"] == "Brenvik's windows stopped"], 30,
               what="the user told the windows stopped")
    # Nothing reloads the pages any more: no web process comes back.
    assert helpers(app, WEB) == []
    assert "loading the page" not in "\n".join(app.proc.lines[mark:])
    # The tray and the hotkeys still answer; a region capture, which would need the
    # pages, says why it does not start instead of freezing the screen.
    assert "Capture Region" in tray.labels()
    hot = app.proc.mark()
    d.run(["xdotool", "key", "ctrl+shift+a"])
    app.proc.wait_line(r"hotkey region: spawn_capture_session", 30, start=hot)
    app.proc.wait_line(r"^\[capture\] the capture windows stopped working; start Brenvik again", 30, start=hot)
    no_full_screen_window(d)
    assert app.proc.p.poll() is None
    assert len([n for n in told() if n["summary"] == "Brenvik's windows stopped"]) == 1


def test_a_helper_that_dies_as_it_starts_restarts_the_program(desk):
    """WebKit ends the process when a helper dies before it has told its pid; the
    program restarts itself instead, and the new instance takes captures."""
    d, app, screen, shots, told = desk
    first = app.proc.p.pid
    # The web process started for the reload ends before it can tell its pid, as
    # one killed the moment it was spawned does.
    (d.tmp / "die").write_text("")
    mark = kill_helper(app, WEB)
    app.proc.wait_line(r"\[shell\] the page engine lost a helper process as it started: restarting the program", 60,
                       start=mark)
    assert not (d.tmp / "die").exists(), "no web process started after the kill"
    assert app.proc.wait(60, output=False) == 0, "the first instance did not end in order"

    def second_instance():
        for p in Path("/proc").iterdir():
            if p.name.isdigit() and int(p.name) != first:
                try:
                    env = (p / "environ").read_bytes()
                    argv0 = (p / "cmdline").read_bytes().split(b"\0")[0]
                except OSError:
                    continue
                if argv0.endswith(b"/brenvik") and app.control.path.encode() in env:
                    return int(p.name)
        return None
    wait_until(second_instance, 60, what="the restarted program")
    wait_until(lambda: [n for n in told() if n["summary"] == "Brenvik restarted"], 60,
               what="the user told the program restarted")
    # Its own hotkeys take a region capture.
    wait_until(lambda: app.proc.output().count("hotkey registered") >= 2, 60, what="the new instance's hotkeys")
    hotkey_capture_saves_the_crop(d, app, screen, shots, CROP, "crop saved after the crash")
    os.kill(second_instance(), signal.SIGTERM)
