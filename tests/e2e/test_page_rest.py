"""At rest the program drops its pages, and WebKit's web and network processes end
with them; what the user does next brings back just the pages it needs. Each test
shortens the rest to a second and checks, under the real binary, that the
processes go, that a capture dragged the moment the frozen image shows (before
any page is back) saves the exact crop, that the recording bar comes back where
it was put and stops into a playable file, and that the settings window shows its
page again."""
from __future__ import annotations

import re
from pathlib import Path

import pytest

from app_util import (App, engine_helpers as helpers, private_libraries, send_close_request, start_app,
                      upload_pools, visible_windows)
from harness import Desktop, have, wait_until
from pages_util import coord_pattern, hotkey_capture_saves_the_crop, paint_screen, wait_page
from record_util import bar_page, bar_windows, ffmpeg_wrapper, start_region_recording, stop_from_bar

pytestmark = pytest.mark.skipif(not (have("xdotool") and have("ffprobe")), reason="needs xdotool and ffprobe")

W, H = 1280, 800
WEB, NETWORK = "WebKitWebProcess", "WebKitNetworkProcess"
CROP = ((200, 150), (401, 301))  # 201 x 151 screen pixels


def resident_kib(pid: int, name: str) -> int | None:
    """Resident KiB of the mappings of the files whose name starts with `name` in
    process `pid`; None when there are none."""
    total, inside, mapped = 0, False, False
    for ln in Path(f"/proc/{pid}/smaps").read_text().splitlines():
        if re.match(r"[0-9a-f]+-[0-9a-f]+ ", ln):
            inside = ln.split()[-1].rpartition("/")[2].startswith(name)
            mapped |= inside
        elif inside and ln.startswith("Rss:"):
            total += int(ln.split()[1])
    return total if mapped else None


@pytest.fixture
def desk(request, tmp_path):
    env = {"BRENVIK_TEST_PAGE_REST_MS": "1000"}
    if request.node.get_closest_marker("private_gl"):
        env.update(private_libraries(tmp_path / "gl", only=("libLLVM",)))
    d = Desktop(tmp_path, W, H, wm=True)
    try:
        screen = coord_pattern(W, H)
        paint_screen(d, screen)
        shots = tmp_path / "shots"
        app = start_app(d, settings={"afterCapture": "save", "saveDir": str(shots), "copyOnSave": False,
                                     "welcomeShown": True, "checkUpdates": False, "autostart": False,
                                     "filePrefix": "Shot", "ffmpegPath": str(ffmpeg_wrapper(tmp_path / "ffbin"))},
                        env=env)
        wait_until(lambda: "hotkey registered" in app.proc.output(), 60, what="the hotkeys")
        yield d, app, screen, shots
    finally:
        d.close()


def at_rest(app: App):
    wait_until(lambda: not helpers(app, WEB) and not helpers(app, NETWORK), 60, interval=0.2,
               what="the engine's processes ended at rest")
    # The memory that carried the pages' paints to the display server goes too.
    wait_until(lambda: not upload_pools(app, W * H * 4), 60, interval=0.2, what="the upload memory given back")


def test_a_capture_from_rest_saves_the_exact_crop_and_rests_again(desk):
    d, app, screen, shots = desk
    at_rest(app)
    for round_ in range(2):
        # The frozen image is the window's own: the drag comes before the page is
        # back, and the page takes it over when it is.
        hotkey_capture_saves_the_crop(d, app, screen, shots, CROP, f"crop of capture {round_ + 1} from rest",
                                      drag_after=r"overlay \d+ drawn on screen after")
        at_rest(app)
    assert app.proc.p.poll() is None


@pytest.mark.private_gl
def test_the_recording_bar_and_the_settings_come_back_from_rest(desk):
    d, app, screen, shots = desk
    at_rest(app)
    # The GL driver's code read at start goes back at rest (about 35 MiB of
    # LLVM's touched); the bar, which draws with GL, still comes up after it.
    assert resident_kib(app.proc.p.pid, "libLLVM") is not None, "the GL driver was not loaded"
    wait_until(lambda: resident_kib(app.proc.p.pid, "libLLVM") < 16 * 1024, 60, interval=0.2,
               what="the GL driver's pages given back at rest")
    label = wait_until(lambda: re.search(r"created (overlay-\d+) ", app.proc.output()), 30, what="the overlay")[1]
    path = start_region_recording(app, label)
    page = wait_until(lambda: (lambda p: p if p and p["phase"] == "phase-recording" else None)(bar_page(app)),
                      60, interval=0.2, what="the bar page back and showing the recording")
    # The page fills the frame it was given before it was back: its buttons fit.
    assert not page["overflow"], page
    assert all(b["right"] <= page["window"][0] and b["bottom"] <= page["window"][1] for b in page["buttons"]), page
    [(x, y, w, h)] = wait_until(lambda: bar_windows(d) or None, 30, what="the bar on screen")
    assert x <= 100 and y <= 420 and x + w >= 500 and y + h >= 464, (x, y, w, h)
    stop_from_bar(app, path)
    at_rest(app)

    # A second launch opens the settings: its page loads again.
    assert app.second().returncode == 0
    wait_page(app, "main", "return document.readyState === 'complete' && !!document.body.firstChild;",
              60, what="the settings page from rest")
    # Closed, it rests again with no capture behind it: its paints' memory goes too.
    [wid] = wait_until(lambda: visible_windows(d, "^Brenvik Settings$"), 60, what="the settings window")
    send_close_request(d, wid)
    wait_until(lambda: not visible_windows(d, "^Brenvik Settings$"), 30, what="the settings closed")
    at_rest(app)
    assert app.proc.p.poll() is None
