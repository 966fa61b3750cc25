"""Start-up, the settings file, closing windows and quitting, with the real binary."""
import os
from pathlib import Path

import pytest

from app_util import (engine_helpers, read_settings, send_close_request, settings_path, start_app,
                      visible_windows, write_settings)
from harness import BIN, Desktop, wait_until
from pages_util import wait_page
from tray_util import Tray

OUR_WINDOWS = "^(Brenvik Settings|Welcome to Brenvik)$"
PROBE = Path(__file__).with_name("startup_probe")

AUTOSTART_TEXT = (
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Version=1.0\n"
    "Name=Brenvik\n"
    "Comment=Brenvikstartup script\n"
    "Exec={exe} --minimized\n"
    "StartupNotify=false\n"
    "Terminal=false"
)


def test_first_start_writes_bookkeeping_and_autostart(desktop):
    app = start_app(desktop)
    assert app.proc.p.poll() is None
    s = read_settings(desktop)
    assert s["lastVersion"] == "1.0.2"
    assert s["welcomeShown"] is False
    entry = desktop.home / ".config" / "autostart" / "Brenvik.desktop"
    exe = os.path.realpath(BIN)
    assert entry.read_text() == AUTOSTART_TEXT.format(exe=exe)
    # Nothing is shown at start: the settings and welcome windows stay hidden.
    assert visible_windows(desktop, OUR_WINDOWS) == []
    assert app.proc.p.poll() is None


def test_autostart_off_leaves_an_existing_entry(desktop):
    entry = desktop.home / ".config" / "autostart" / "Brenvik.desktop"
    entry.parent.mkdir(parents=True)
    entry.write_text("left from before")
    start_app(desktop, settings={"autostart": False, "lastVersion": "1.0.2"})
    assert entry.read_text() == "left from before"


def test_quit_exits_zero_and_writes_nothing(desktop):
    app = start_app(desktop, settings={"lastVersion": "1.0.2", "welcomeShown": True})
    before = settings_path(desktop).read_bytes()
    app.control.invoke("main", "show_settings")
    app.control.request({"window": "main", "cmd": "quit"})
    assert app.proc.wait(30) == 0
    assert settings_path(desktop).read_bytes() == before


def test_without_a_session_bus_it_runs_and_says_why(desktop, tmp_path):
    """No bus: the program runs unguarded and says what GIO answered."""
    app = start_app(desktop, settings={"lastVersion": "1.0.2", "welcomeShown": True},
                    env={"DBUS_SESSION_BUS_ADDRESS": f"unix:path={tmp_path}/no-bus"})
    said = app.proc.wait_line(r"^\[shell\] no session bus \((.+)\): running without the single-instance guard$", 30)
    assert "no-bus" in said.group(1) or "No such file" in said.group(1), said.group(0)
    app.control.request({"window": "main", "cmd": "quit"})
    assert app.proc.wait(30) == 0


def test_same_version_writes_nothing_at_start(desktop):
    write_settings(desktop, '{"lastVersion": "1.0.2"}')
    start_app(desktop)
    assert settings_path(desktop).read_text() == '{"lastVersion": "1.0.2"}'


BROKEN_SETTINGS = [
    b'{"copyOnSave": "yes", "filePrefix": "Mine"',
    # Numbers beyond a double, known key or not: the library throws another kind of error.
    b'{"annotationStroke": 1e400}',
    b'{"updateCheckedAt": -1e999}',
    b'[1e400]',
    b'{"filePrefix": "x", "zzz": 123456789e99999}',
    b'{"filePrefix": "Mine", "zzz": ' + b"7" * 400 + b'}',
]


@pytest.mark.parametrize("broken", BROKEN_SETTINGS, ids=["syntax", "1e400", "-1e999", "[1e400]", "e99999", "400-digits"])
def test_broken_settings_give_defaults_and_are_kept(tmp_path, broken):
    desktop = Desktop(tmp_path, tray=True)
    try:
        write_settings(desktop, broken)
        app = start_app(desktop, debug=False)
        Tray(desktop).wait_item()
        s = app.control.invoke("main", "get_settings")
        assert s["filePrefix"] == "Brenvik" and s["copyOnSave"] is True and s["annotationStroke"] == 3
        assert s["lastVersion"] == "1.0.2"
        bad = settings_path(desktop).with_name("settings.json.bad")
        assert bad.read_bytes() == broken
        assert read_settings(desktop)["lastVersion"] == "1.0.2"
        assert app.proc.p.poll() is None
        said = app.proc.output().lower().splitlines()
        assert not [line for line in said if "settings" in line or "terminate" in line], said
    finally:
        desktop.close()


def test_closing_main_hides_it_and_the_process_lives(desktop):
    app = start_app(desktop, settings={"lastVersion": "1.0.2", "welcomeShown": True})
    app.control.invoke("main", "show_settings")
    ids = wait_until(lambda: visible_windows(desktop, "^Brenvik Settings$"), 30, what="settings window")
    send_close_request(desktop, ids[0])
    wait_until(lambda: not visible_windows(desktop, "^Brenvik Settings$"), 30, what="settings hidden")
    assert app.proc.p.poll() is None
    # Still there, only hidden: it shows again.
    app.control.invoke("main", "show_settings")
    wait_until(lambda: visible_windows(desktop, "^Brenvik Settings$"), 30, what="settings shown again")


def test_closing_welcome_records_it(desktop):
    # The probe page in the welcome window shows it, then asks it to close.
    app = start_app(desktop, settings={"lastVersion": "1.0.2"}, pages=PROBE)
    app.proc.wait_line(r"\[brenvik\] \[ui\] probe loaded welcome$", 20)
    wait_until(lambda: read_settings(desktop).get("welcomeShown") is True, 30, what="welcomeShown saved")
    assert "probe close failed" not in app.proc.output()
    # The close saves the flag first, then destroys the window.
    wait_until(lambda: not visible_windows(desktop, "^Welcome to Brenvik$"), 30, what="the welcome window gone")
    assert app.proc.p.poll() is None


def test_dismiss_welcome_saves_once(desktop):
    app = start_app(desktop, settings={"lastVersion": "1.0.2"})
    app.control.invoke("welcome", "welcome_ready")
    wait_until(lambda: visible_windows(desktop, "^Welcome to Brenvik$"), 30, what="welcome window")
    assert app.control.invoke("welcome", "dismiss_welcome") is None
    assert read_settings(desktop)["welcomeShown"] is True
    wait_until(lambda: not visible_windows(desktop, "^Welcome to Brenvik$"), 30, what="welcome closed")
    p = settings_path(desktop)
    before, stamp = p.read_bytes(), p.stat().st_mtime_ns
    assert app.control.invoke("main", "dismiss_welcome") is None
    assert p.read_bytes() == before and p.stat().st_mtime_ns == stamp


def test_show_settings_brings_back_a_minimised_window(tmp_path):
    desktop = Desktop(tmp_path, wm=True)
    try:
        app = start_app(desktop, settings={"lastVersion": "1.0.2", "welcomeShown": True})
        app.control.invoke("main", "show_settings")
        ids = wait_until(lambda: visible_windows(desktop, "^Brenvik Settings$"), 30, what="settings window")
        # Mapped off screen until its page has painted; the window manager takes it after.
        wait_until(lambda: "Normal" in desktop.run(["xprop", "-id", ids[0], "WM_STATE"], check=False).stdout.decode(),
                   30, what="the settings window managed")
        desktop.run(["xdotool", "windowminimize", ids[0]])
        wait_until(lambda: not visible_windows(desktop, "^Brenvik Settings$"), 30, what="minimised")
        assert app.control.invoke("main", "show_settings") is None
        wait_until(lambda: visible_windows(desktop, "^Brenvik Settings$"), 30, what="settings back")
        active = desktop.run(["xdotool", "getactivewindow"]).stdout.decode().strip()
        assert active == ids[0]
    finally:
        desktop.close()


@pytest.mark.parametrize("tray,env", [(True, {}), (False, {}), (True, {"LD_BIND_NOW": "1"})],
                         ids=["tray-host", "no-tray-host", "bound-at-load"])
def test_pages_come_up_by_themselves_after_the_tray(tmp_path, tray, env):
    """The engine and the pages wait for the tray item and then start unasked, whether
    the desktop takes the item or has no host for it, and also when every call into
    the engine is bound as the program loads."""
    desktop = Desktop(tmp_path, tray=tray)
    try:
        app = start_app(desktop, settings={"lastVersion": "1.0.2", "welcomeShown": True}, env=env)
        if tray:
            Tray(desktop).wait_item()
        # Nothing asks for a window before the web process is there.
        wait_until(lambda: engine_helpers(app, "WebKitWebProcess"), 60, what="the pages' web process")
        assert wait_page(app, "main", "return document.readyState === 'complete' && !!window.__BRENVIK__;")
        app.control.request({"window": "main", "cmd": "quit"})
        assert app.proc.wait(30) == 0
    finally:
        desktop.close()
