"""Global hotkeys of the real binary under Xvfb, pressed with xdotool."""
import subprocess
import sys
import textwrap

from app_util import start_app
from harness import wait_until

REGION = r"\[brenvik\] hotkey region: spawn_capture_session preselect_full=false record_mode=false"
FULL = r"\[brenvik\] hotkey fullscreen: start_fullscreen_capture"

# Holds a passive grab of Ctrl+Alt+G on the root window, as another program would.
GRABBER = textwrap.dedent("""
    import ctypes, ctypes.util, sys, time
    x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong,
                           ctypes.c_int, ctypes.c_int, ctypes.c_int]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    d = x.XOpenDisplay(None)
    code = x.XKeysymToKeycode(d, 0x67)  # g
    x.XGrabKey(d, code, 4 | 8, x.XDefaultRootWindow(d), 0, 1, 1)  # Control|Mod1
    x.XSync(d, 0)
    print("grabbed", flush=True)
    time.sleep(600)
""")


def count(app, pattern, start=0):
    import re
    rx = re.compile(pattern)
    return sum(1 for line in app.proc.output().splitlines()[start:] if rx.search(line))


def test_a_press_starts_one_region_capture(desktop):
    app = start_app(desktop, settings={"fullscreenHotkey": "F9",
                                       "recordHotkey": "cmdorctrl+shift+a"})
    # The socket is up before the hotkeys are: wait for them.
    wait_until(lambda: app.proc.output().count("hotkey registered") >= 2, 30, what="the hotkeys registered")
    mark = app.proc.mark()
    desktop.run(["xdotool", "key", "ctrl+shift+a"])
    app.proc.wait_line(REGION, 30, start=mark)
    # F9 after it is a barrier: the listener delivers in order, so by its line any
    # second region action would have shown.
    desktop.run(["xdotool", "key", "F9"])
    app.proc.wait_line(FULL, 30, start=mark)
    assert count(app, REGION, mark) == 1
    assert count(app, r"hotkey record", mark) == 0
    out = app.proc.output()
    # The record hotkey repeats the region one and is left out without an error.
    assert out.count("hotkey registered") == 2
    assert "[hotkey]" not in out


def test_a_combination_held_elsewhere_is_reported_and_start_up_goes_on(desktop):
    grabber = desktop.spawn([sys.executable, "-c", GRABBER], name="grabber")
    grabber.wait_line("grabbed", 30)
    app = start_app(desktop, settings={"fullscreenHotkey": "CmdOrCtrl+Alt+G"})
    app.proc.wait_line(r'^\[hotkey\] cannot register "CmdOrCtrl\+Alt\+G": ', 30)
    # Start-up went on (the control socket exists) and the earlier hotkey works.
    assert app.control.invoke("main", "get_settings")["fullscreenHotkey"] == "CmdOrCtrl+Alt+G"
    mark = app.proc.mark()
    desktop.run(["xdotool", "key", "ctrl+shift+a"])
    app.proc.wait_line(REGION, 30, start=mark)


def test_unparsable_hotkey_is_refused_and_the_old_ones_still_fire(desktop):
    app = start_app(desktop)
    msg = app.control.error("main", "update_settings",
                            {"patch": {"hotkey": "CmdOrCtrl+Shift+B", "recordHotkey": " Hyper+R "}})
    assert msg == 'cannot register "Hyper+R": unknown modifier "Hyper"'
    assert app.control.invoke("main", "get_settings")["hotkey"] == "CmdOrCtrl+Shift+A"
    mark = app.proc.mark()
    desktop.run(["xdotool", "key", "ctrl+shift+b"])
    desktop.run(["xdotool", "key", "ctrl+shift+a"])
    app.proc.wait_line(REGION, 30, start=mark)
    assert count(app, REGION, mark) == 1  # only the restored one, not the refused B


def test_keys_with_num_lock_on_still_reach_the_program(desktop):
    app = start_app(desktop, settings={"hotkey": "Alt+Numpad5"})
    desktop.run(["xdotool", "key", "Num_Lock"])
    mark = app.proc.mark()
    desktop.run(["xdotool", "key", "alt+KP_5"])
    app.proc.wait_line(REGION, 30, start=mark)


def test_a_wayland_session_says_why_nothing_is_registered(desktop):
    app = start_app(desktop, env={"XDG_SESSION_TYPE": "wayland"})
    app.proc.wait_line(r'^\[hotkey\] cannot register "CmdOrCtrl\+Shift\+A": global shortcuts cannot '
                       r'be registered on Wayland; bind a desktop keyboard shortcut to '
                       r'"brenvik --capture" and allow command-line triggers$', 30)
    assert app.control.invoke("main", "get_settings")["hotkey"] == "CmdOrCtrl+Shift+A"
