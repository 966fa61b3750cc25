"""The tray icon and its menu as a desktop panel sees them: read and clicked over
com.canonical.dbusmenu on the session bus."""
from app_util import start_app, visible_windows
from harness import Desktop, wait_until
from tray_util import Tray

import pytest

IDLE = ["Capture Region", "Capture Full Screen", "-", "Record Region", "Record Full Screen", "-",
        "Settings…", "-", "Quit"]


@pytest.fixture
def tray_desktop(tmp_path):
    d = Desktop(tmp_path, tray=True)
    yield d
    d.close()


def test_idle_menu_and_its_items(tray_desktop):
    # No ffmpeg: "Record Full Screen" reaches its entry point but cannot start a
    # recording that would swap the menu under the clicks that follow.
    app = start_app(tray_desktop, settings={"ffmpegPath": "/nonexistent/ffmpeg"})
    tray = Tray(tray_desktop).wait_item()
    layout = tray.layout()
    assert [label for _i, label, _e in layout] == IDLE
    assert all(enabled for _i, _l, enabled in layout)
    assert tray.item_prop("Title") == "Brenvik"  # the tooltip: the protocol has no other
    assert tray.item_prop("IconName") != ""

    cases = [
        ("Capture Region", r"tray capture: spawn_capture_session preselect_full=false record_mode=false"),
        ("Capture Full Screen", r"tray capture_full: start_fullscreen_capture"),
        ("Record Region", r"tray record: spawn_capture_session preselect_full=false record_mode=true"),
        ("Record Full Screen", r"tray record_full: start_record_fullscreen"),
    ]
    for label, line in cases:
        mark = app.proc.mark()
        tray.click(label)
        app.proc.wait_line(line, timeout=30, start=mark)

    assert visible_windows(tray_desktop, "^Brenvik Settings$") == []
    tray.click("Settings…")
    wait_until(lambda: visible_windows(tray_desktop, "^Brenvik Settings$"), 30,
               what="the settings window")

    tray.click("Quit")
    assert app.proc.wait(20) == 0


def test_known_update_comes_first_in_the_menu(tray_desktop):
    start_app(tray_desktop, settings={"updateAvailable": "v1.1.0"})
    tray = Tray(tray_desktop).wait_item()
    assert tray.labels() == ["Update to Brenvik v1.1.0…", "-"] + IDLE
    assert tray.item_prop("Title") == "Brenvik – version v1.1.0 available"


def test_missing_tray_library_ends_start_up(desktop):
    app = start_app(desktop, env={"BRENVIK_TEST_TRAY_LIBRARY": "libbrenvik-no-such-tray.so.1"},
                    wait=False)
    code = app.proc.wait(30)
    assert code != 0
    out = app.proc.output()
    assert ("Failed to setup app: error encountered during setup hook: cannot load the tray library: "
            "libbrenvik-no-such-tray.so.1: cannot open shared object file") in out
    # Nothing after the tray step ran.
    assert "hotkey registered" not in out
