"""The welcome and settings pages in the real binary, driven by real key presses:
the welcome is dismissed with Return, and a shortcut recorded in the settings page
is saved and then works as a global hotkey."""
from __future__ import annotations

import json
import re

import numpy as np
import pytest

from app_util import App, CommandError, read_settings, settings_path, start_app, visible_windows
from harness import Desktop, wait_until
from pages_util import open_window, page_eval, screenshot, shot_path, wait_page


def _focus(d, name):
    ids = wait_until(lambda: visible_windows(d, name), 30, interval=0.2, what=f"window {name!r} shown")
    d.run(["xdotool", "windowactivate", "--sync", ids[0]], check=False)
    d.run(["xdotool", "windowfocus", "--sync", ids[0]], check=False)
    return ids[0]


def test_welcome_return_dismisses_and_records(tmp_path):
    d = Desktop(tmp_path, 1280, 800, wm=True)
    try:
        app = start_app(d, settings=None)  # a fresh configuration
        assert not settings_path(d).exists() or not read_settings(d).get("welcomeShown")
        wait_page(app, "welcome", "return document.querySelector('h1')?.textContent === 'Welcome to Brenvik';",
                  what="the welcome page")
        # The page asks the backend to show it once it has its shortcut.
        _focus(d, "^Welcome to Brenvik$")
        shown = page_eval(app, "welcome", "return document.querySelector('kbd')?.textContent ?? null;")
        assert shown == "Ctrl + Shift + A"
        # A freshly mapped webview paints its first frames late: the picture is taken
        # once two in a row agree and show more than a blank window.
        last = [None]

        def settled():
            shot = screenshot(d, shot_path(d, "page-welcome.png"))
            same = last[0] is not None and shot.shape == last[0].shape and (shot == last[0]).all()
            last[0] = shot
            return same and shot.std() > 5
        wait_until(settled, 40, interval=0.3, what="the welcome page painted")
        d.run(["xdotool", "key", "Return"])
        wait_until(lambda: settings_path(d).exists() and read_settings(d).get("welcomeShown") is True, 30,
                   interval=0.2, what='"welcomeShown": true in settings.json')
        assert '"welcomeShown": true' in settings_path(d).read_text()
        wait_until(lambda: not visible_windows(d, "^Welcome to Brenvik$"), 30, what="the welcome window closed")
    finally:
        d.close()


RECORD_FIELD = """
    const label = [...document.querySelectorAll('label.field')]
        .find(l => l.querySelector('span')?.textContent === 'Record region');
    return label ? label.querySelector('input') : null;
"""


def _settings_with_empty_record_field(d: Desktop) -> App:
    """The settings window shown and focused, its record shortcut empty."""
    app = start_app(d, settings={"welcomeShown": True, "checkUpdates": False, "autostart": False,
                                 "recordHotkey": ""})
    app.control.invoke("main", "show_settings")
    wait_page(app, "main", f"const f = (() => {{ {RECORD_FIELD} }})(); return !!f;", what="the record field")
    _focus(d, "Brenvik")
    return app


def _save_settings(app: App):
    page_eval(app, "main", """
        const b = [...document.querySelectorAll('button')].find(b => b.textContent === 'Save settings');
        b.click(); return true;""")


def test_recorded_shortcut_is_saved_and_opens_record_overlays(tmp_path):
    d = Desktop(tmp_path, 1280, 800, wm=True)
    try:
        app = _settings_with_empty_record_field(d)
        # Focusing the field starts recording keys; the keys then come from the X server.
        page_eval(app, "main", f"const f = (() => {{ {RECORD_FIELD} }})(); f.focus(); return true;")
        wait_page(app, "main", "return !!document.querySelector('.hotkey-field.recording');")
        d.run(["xdotool", "key", "ctrl+alt+r"])
        wait_page(app, "main", f"const f = (() => {{ {RECORD_FIELD} }})(); "
                               "return document.activeElement !== f && f.value === 'Ctrl + Alt + R';",
                  what="the recorded shortcut shown")
        _save_settings(app)
        wait_until(lambda: read_settings(d).get("recordHotkey") == "CmdOrCtrl+Alt+R", 30, interval=0.2,
                   what="recordHotkey saved")
        app.proc.wait_line(r"hotkey registered CmdOrCtrl\+Alt\+R", 30)

        app.control.emitted()
        mark = app.proc.mark()
        d.run(["xdotool", "key", "ctrl+alt+r"])
        app.proc.wait_line(r"hotkey record: spawn_capture_session .*record_mode=true", 30, start=mark)
        starts = wait_until(lambda: [e for e in app.control.emitted() if e["event"] == "capture:start"], 20,
                            interval=0.1, what="capture:start")
        assert all(e["payload"]["mode"] == "record" for e in starts), json.dumps(starts)
        # The overlay page takes it as a record session.
        target = starts[0]["target"]
        wait_page(app, target, "return document.querySelector('.overlay-hint')?.textContent"
                               ".startsWith('Drag to select the area to record');",
                  what="the record hint on the overlay")
    finally:
        d.close()


# xdotool presses the modifiers from the left, then the key. None of these is one of
# openbox's own bindings, which would take the keys before the page.
COMBINATIONS = [
    ("super+alt+Left", "Super+Alt+ArrowLeft", "Win + Alt + ←"),
    ("ctrl+super+shift+s", "CmdOrCtrl+Super+Shift+S", "Ctrl + Win + Shift + S"),
    ("super+F9", "Super+F9", "Win + F9"),
    ("ctrl+shift+4", "CmdOrCtrl+Shift+4", "Ctrl + Shift + 4"),
    ("alt+shift+F7", "Alt+Shift+F7", "Alt + Shift + F7"),
    ("ctrl+alt+r", "CmdOrCtrl+Alt+R", "Ctrl + Alt + R"),
]


def test_modifier_combinations_are_recorded_and_saved_as_pressed(tmp_path):
    d = Desktop(tmp_path, 1280, 800, wm=True)
    try:
        app = _settings_with_empty_record_field(d)
        for keys, saved, shown in COMBINATIONS:
            page_eval(app, "main", f"const f = (() => {{ {RECORD_FIELD} }})(); f.blur(); f.focus(); return true;")
            wait_page(app, "main", "return !!document.querySelector('.hotkey-field.recording');", what=keys)
            d.run(["xdotool", "key", keys])
            got = wait_page(app, "main", f"const f = (() => {{ {RECORD_FIELD} }})(); "
                                         "return document.activeElement !== f && f.value;",
                            what=f"{keys} recorded")
            assert got == shown, keys
            _save_settings(app)
            wait_until(lambda: read_settings(d).get("recordHotkey") == saved, 30, interval=0.2,
                       what=f"recordHotkey {saved} saved")
    finally:
        d.close()


def test_a_folder_that_no_program_opens_is_told_on_the_page(tmp_path):
    d = Desktop(tmp_path, 1280, 800, wm=True)
    try:
        if "No default applications" not in d.run(["gio", "mime", "inode/directory"], check=False).stdout.decode():
            pytest.skip("this machine has a program for folders")
        shots = tmp_path / ("a-rather-long-folder-name-" * 4) / "Screenshots of this week"
        app = start_app(d, settings={"welcomeShown": True, "checkUpdates": False, "autostart": False,
                                     "saveDir": str(shots)})
        with pytest.raises(CommandError) as failed:
            app.control.invoke("main", "open_save_dir")
        assert str(failed.value).startswith(f"cannot open {shots.as_uri()}: "), str(failed.value)
        reason = str(failed.value).split(": ", 1)[1]

        app.control.invoke("main", "show_settings")
        wait_page(app, "main", "return !!document.querySelector('.footer-links');", what="the settings page")
        page_eval(app, "main", """
            const b = [...document.querySelectorAll('button')].find(b => b.textContent === 'Open screenshots folder');
            b.click(); return true;""")
        shown = wait_page(app, "main", "return document.querySelector('.status.error')?.textContent;",
                          what="the page saying the folder cannot be opened")
        assert shown == f"Cannot open the screenshots folder: {reason}"
        assert shots.is_dir(), "the folder is made before it is opened"
    finally:
        d.close()


FOLDER_FIELD = """
    const f = [...document.querySelectorAll('label.field')]
        .find(l => l.querySelector('span')?.textContent === 'Folder').querySelector('input');
"""
# whether the field's own text is hidden, and whether the copy over it is shown
FOLDER_COVERED = FOLDER_FIELD + """
    return [getComputedStyle(f).color === 'rgba(0, 0, 0, 0)',
            getComputedStyle(f.parentElement.querySelector('.folder-end')).display !== 'none'];"""


def _unlike(a: np.ndarray, b: np.ndarray) -> float:
    """How much two pictures of a field's text differ: the share of b's text pixels
    that differ in a, at the best shift of up to 3 px (text placed from its far end
    lands on other fractions of a pixel)."""
    w = a.shape[1]
    ink = (np.abs(b - b[0, 0]).sum(axis=2) > 150).sum()
    return min((np.abs(a[:, 3 + k:w - 3 + k] - b[:, 3:w - 3]).sum(axis=2) > 150).sum() for k in range(-3, 4)) / ink


def test_the_folder_field_reads_the_folders_end_until_it_is_edited(tmp_path):
    """Three long folders picked in turn: two that differ only in their start look the
    same in the field, and one that differs only in its end does not; clicked, the
    field is the folder's ordinary editable text."""
    d = Desktop(tmp_path, 1280, 800, wm=True)
    try:
        answer = tmp_path / "dialog-answer"
        start, other_start = ("/tmp/" + w * 6 for w in ("a-rather-long-folder-name-", "some-other-long-folder-name"))
        first, same_end, other_end = (f"{start}/Screenshots of this week", f"{other_start}/Screenshots of this week",
                                      f"{start}/Screenshots of last week")
        app = start_app(d, settings={"welcomeShown": True, "checkUpdates": False, "autostart": False,
                                     "saveDir": first}, env={"BRENVIK_TEST_DIALOG": str(answer)})
        app.control.invoke("main", "show_settings")
        wait_page(app, "main", "return !!document.querySelector('.footer-links');", what="the settings page")
        wid = _focus(d, "Brenvik")
        info = d.run(["xwininfo", "-id", wid]).stdout.decode()
        ox, oy = (int(re.search(rf"Absolute upper-left {a}:\s+(-?\d+)", info).group(1)) for a in "XY")
        x0, y0, x1, y1 = page_eval(app, "main", FOLDER_FIELD + """
            f.scrollIntoView({block: 'center'});
            const r = f.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom];""")
        # inside the field's border, where its text is drawn
        inside = (slice(round(oy + y0) + 2, round(oy + y1) - 2), slice(round(ox + x0) + 2, round(ox + x1) - 2))

        def field_shows(path: str) -> np.ndarray:
            """The field once it holds `path` and two pictures of it in a row agree."""
            last = [None]

            def settled():
                if page_eval(app, "main", FOLDER_FIELD + "return f.value;") != path:
                    return None
                shot = screenshot(d, shot_path(d, "folder-field.png"))[inside].astype(int)
                same = last[0] is not None and (shot == last[0]).all()
                last[0] = shot
                return same
            wait_until(settled, 30, interval=0.3, what=f"the field showing {path}")
            return last[0]

        def choose(path: str) -> np.ndarray:
            answer.write_text(path + "\n")
            page_eval(app, "main", """
                [...document.querySelectorAll('button')].find(b => b.textContent === 'Choose…').click();
                return true;""")
            return field_shows(path)

        seen = field_shows(first)
        ink = np.abs(seen - seen[0, 0]).sum(axis=2) > 150
        assert ink.any(axis=0).sum() > 0.6 * seen.shape[1], "the field's text does not fill it"
        assert page_eval(app, "main", FOLDER_COVERED) == [True, True]
        assert _unlike(choose(same_end), seen) < 0.05, "folders that differ in their start look different"
        assert _unlike(choose(other_end), seen) > 0.15, "folders that differ in their end look the same"

        # a click in the field edits the folder's own text
        choose(first)
        d.run(["xdotool", "mousemove", str(round(ox + (x0 + x1) / 2)), str(round(oy + (y0 + y1) / 2)),
               "click", "1"])
        wait_page(app, "main", FOLDER_FIELD + "return document.activeElement === f;", what="the field focused")
        assert page_eval(app, "main", FOLDER_COVERED) == [False, False]
        d.run(["xdotool", "key", "End", "BackSpace", "BackSpace", "BackSpace", "BackSpace"])
        d.run(["xdotool", "type", "days"])
        wait_page(app, "main", FOLDER_FIELD + "return f.value.endsWith('this days');", what="the edited folder")
        # leaving the field shows the edited folder's end again
        d.run(["xdotool", "key", "Tab"])
        wait_page(app, "main", f"return (() => {{ {FOLDER_COVERED} }})().every(x => x);", what="the field left")
        assert _unlike(field_shows(f"{start}/Screenshots of this days"), seen) > 0.15, "the edit is not shown"
    finally:
        d.close()


PREFIX_FIELD = """
    const label = [...document.querySelectorAll('label.field')]
        .find(l => l.querySelector('span')?.textContent === 'File name prefix');
    return label ? label.querySelector('input').value : null;
"""


def test_settings_page_reloads_when_its_window_gains_focus(tmp_path):
    d = Desktop(tmp_path, 1280, 800, wm=True)
    try:
        app = start_app(d, settings={"welcomeShown": True, "checkUpdates": False, "autostart": False,
                                     "filePrefix": "Before"})
        app.control.invoke("main", "show_settings")
        wait_page(app, "main", f"return (() => {{ {PREFIX_FIELD} }})() === 'Before';", what="the prefix field")
        main = _focus(d, "Brenvik")
        # Another window takes the focus; the settings change meanwhile, as from elsewhere.
        open_window(app, "probe", 300, 200, x=700, y=400, title="Probe")
        assert _focus(d, "^Probe$") != main
        app.control.invoke("probe", "update_settings", {"patch": {"filePrefix": "After"}})
        assert json.loads(settings_path(d).read_text())["filePrefix"] == "After"
        assert page_eval(app, "main", f"return (() => {{ {PREFIX_FIELD} }})();") == "Before"
        d.run(["xdotool", "windowactivate", "--sync", main], check=False)
        d.run(["xdotool", "windowfocus", "--sync", main], check=False)
        wait_page(app, "main", f"return (() => {{ {PREFIX_FIELD} }})() === 'After';", 20,
                  what="the prefix field reloaded on focus")
    finally:
        d.close()
