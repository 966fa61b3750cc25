"""The real pages in the real binary: each window loads its lazy page module over
the app scheme and renders; PNG bytes survive the editor hand-off; the recording
bar follows the recording events."""
from __future__ import annotations

import sys
import time
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

from app_util import start_app
from harness import Desktop, wait_until
from pages_util import emit, loaded_scripts, open_window, page_eval, screenshot, shot_path, wait_page

SETTINGS = {"welcomeShown": True, "checkUpdates": False, "autostart": False}

# The popover renders only once it knows a status; the backend's check is not
# what is under test here, so the status comes as the event.
UPDATE_STATUS = {"currentVersion": "1.0.2", "available": "1.4.0", "checkedAt": 1_700_000_000,
                 "phase": {"phase": "idle"}, "justUpdated": False}


def _quiet(f):
    try:
        return f()
    except TimeoutError:
        return None


def _open_update(app, x, y):
    open_window(app, "update", 360, 220, x=x, y=y)
    wait_page(app, "update", "return document.documentElement.dataset.window === 'update';")

    # An event sent before the lazy page has mounted its listener is not seen, and
    # the page's own update_status answer may land after it: send it again until
    # the page shows it.
    def shown():
        emit(app, "update:status", UPDATE_STATUS, target="update")
        return wait_page(app, "update", "return document.getElementById('root').innerText"
                                        ".includes('Brenvik 1.4.0 is available');", timeout=1.0)
    wait_until(lambda: _quiet(shown), 40, interval=0.2, what="the update page")
    text = page_eval(app, "update", "return document.getElementById('root').innerText;")
    assert "Brenvik 1.4.0 is available" in text, text


def _shot(desktop, tmp_path, name):
    return screenshot(desktop, shot_path(desktop, name))


def _shot_when(desktop, tmp_path, name, painted, what, before=None):
    """Takes pictures until `painted(picture)` holds (a freshly mapped webview paints
    its first frames late); answers the picture. `before` runs ahead of each try."""
    def attempt():
        if before:
            before()
        shot = _shot(desktop, tmp_path, name)
        return (shot,) if painted(shot) else None
    return wait_until(attempt, 40, interval=0.2, what=what)[0]


def _rendered(label: str) -> str:
    return f"""
        return document.documentElement.dataset.window === {label!r}
            && document.getElementById('root').childElementCount > 0
            && document.getElementById('root').innerText.trim().length > 0;
    """


@pytest.fixture
def app(tmp_path):
    d = Desktop(tmp_path, 1280, 800, wm=True)
    try:
        yield start_app(d, settings=SETTINGS)
    finally:
        d.close()


def _scheme_module(scripts: list[str], name: str) -> str:
    hits = [s for s in scripts if f"/assets/{name}-" in s]
    assert hits, f"no {name} module among {scripts}"
    return hits[0]


def test_windows_load_their_lazy_pages(app, tmp_path):
    d = app.desktop
    app.control.invoke("main", "show_settings")
    wait_page(app, "main", _rendered("main"), what="the settings page")
    assert "Brenvik" in page_eval(app, "main", "return document.title;")

    open_window(app, "recorder", 440, 84, x=40, y=40, decorations=False)
    wait_page(app, "recorder", _rendered("recorder"), what="the recording bar page")
    _open_update(app, 520, 40)

    for label, module in (("main", "SettingsPage"), ("recorder", "Recorder"), ("update", "UpdateNotice")):
        scripts = loaded_scripts(app, label)
        url = _scheme_module(scripts, module)
        origin = page_eval(app, label, "return location.origin + ' ' + location.pathname;")
        scheme = origin.split(":", 1)[0]
        assert url.startswith(scheme + ":"), (url, origin)
        assert scheme not in ("http", "https", "file"), origin
        # The other pages' modules stay unloaded: each window fetches only its own.
        for other in {"SettingsPage", "Recorder", "UpdateNotice", "Editor"} - {module}:
            assert not [s for s in scripts if f"/assets/{other}-" in s], (label, other, scripts)

    # The settings window is centred and opaque; the bar and popover at their places.
    _shot_when(d, tmp_path, "pages-windows.png", lambda shot: shot.std() > 5, "the windows painted")


def _pixels_like(shot, box, rgb, tol=2) -> int:
    """How many pixels inside box (x, y, w, h) have colour rgb (within tol)."""
    x, y, w, h = box
    part = shot[y:y + h, x:x + w].astype(int)
    return int((np.abs(part - np.array(rgb)).max(axis=2) <= tol).sum())


def test_each_window_screenshot(app, tmp_path):
    """One picture per window; each shows its page painted with the stylesheet's
    colours at the window's place."""
    d = app.desktop
    app.control.invoke("main", "show_settings")
    wait_page(app, "main", _rendered("main"))
    _shot_when(d, tmp_path, "page-main.png",
               lambda main: _pixels_like(main, (0, 0, 1280, 800), (0xF5, 0xF5, 0xF7)) > 50_000,  # --bg
               "the settings page painted with its background")

    open_window(app, "recorder", 440, 84, x=40, y=40, decorations=False)
    wait_page(app, "recorder", _rendered("recorder"))
    _open_update(app, 520, 300)
    # The popover hides when it loses the focus, which the window manager may take
    # back to the settings window; update_ready shows it again without the focus.
    _shot_when(d, tmp_path, "page-recorder-update.png",
               lambda both: _pixels_like(both, (40, 40, 440, 84), (0x2B, 0x2B, 0x2E)) > 2_000  # --toolbar
               and _pixels_like(both, (520, 300, 380, 260), (0x0A, 0x84, 0xFF)) > 500,  # --accent button
               "the recording bar and the update popover painted",
               before=lambda: app.control.invoke("update", "update_ready"))


def test_edit_png_then_pending_image_is_byte_identical(app, tmp_path):
    rng = np.random.default_rng(3)
    img = rng.integers(0, 256, (37, 53, 4), dtype=np.uint8)
    path = tmp_path / "in.png"
    Image.fromarray(img, "RGBA").save(path)
    data = path.read_bytes()
    app.control.invoke("main", "edit_png", raw=data)
    # The page's own call, through the page bridge, gets the same bytes back.
    app.control.invoke("main", "show_settings")
    wait_page(app, "main", _rendered("main"))
    got = page_eval(app, "main", """
        const { invoke } = window.__BRENVIK__;
        const buf = await invoke('pending_image');
        const bytes = new Uint8Array(buf);
        let h = 0;
        for (const b of bytes) h = (h * 31 + b) >>> 0;
        return {length: bytes.length, hash: h, type: Object.prototype.toString.call(buf)};
    """)
    h = 0
    for b in data:
        h = (h * 31 + b) & 0xFFFFFFFF
    assert got == {"length": len(data), "hash": h, "type": "[object ArrayBuffer]"}
    assert app.control.invoke("main", "pending_image") == data


def _bar_text(app):
    return page_eval(app, "recorder", "return document.getElementById('root').innerText;")


def test_recorder_follows_recording_events(app, tmp_path):
    open_window(app, "recorder", 440, 84, x=40, y=40, decorations=False)
    wait_page(app, "recorder", _rendered("recorder"))
    before = _bar_text(app)
    assert "Copied to clipboard" not in before

    started = int(time.time() * 1000) - 65_000
    running = {"recording": True, "startedMs": started, "path": "/tmp/x.mp4"}
    # The elapsed time counts from startedMs, not from the event.
    _emit_until(app, "recording:started", running, None,
                "return document.getElementById('root').innerText.includes('01:0');",
                "the elapsed time of a running recording")
    assert page_eval(app, "recorder", "return !!document.querySelector('button:not([disabled])');")

    _emit_until(app, "recording:stopped", {"copied": True}, "recorder",
                "return document.getElementById('root').innerText.includes('Copied to clipboard');",
                "the copied confirmation")
    assert not page_eval(app, "recorder", "return !!document.querySelector('button:not([disabled])');")


def _emit_until(app, event, payload, target, script, what):
    """Sends the event until the recording bar shows its effect: the page's listeners
    are registered asynchronously after it first renders."""
    def seen():
        emit(app, event, payload, target=target)
        return wait_page(app, "recorder", script, timeout=1.0)
    wait_until(lambda: _quiet(seen), 40, interval=0.2, what=what)


@pytest.mark.parametrize("gtk_settings,portal,dark", [
    (None, None, False),
    ("gtk-application-prefer-dark-theme=1", None, True),
    ("gtk-theme-name=Adwaita-dark", None, True),
    (None, "dark", True),
    (None, "answer", False),
], ids=["light", "prefers-dark", "dark-theme-name", "portal-dark", "portal-no-preference"])
def test_pages_follow_the_desktops_light_or_dark(tmp_path, gtk_settings, portal, dark):
    d = Desktop(tmp_path)
    try:
        if gtk_settings:
            (d.config / "gtk-3.0").mkdir(parents=True, exist_ok=True)
            (d.config / "gtk-3.0" / "settings.ini").write_text(f"[Settings]\n{gtk_settings}\n")
        if portal:
            stub = d.spawn([sys.executable, Path(__file__).with_name("capture_portal_stub.py"), tmp_path, portal],
                           name="portal")
            stub.wait_line("ready", 30)
        app = start_app(d, settings=SETTINGS)
        seen = wait_page(app, "main", "return String(matchMedia('(prefers-color-scheme: dark)').matches);")
        assert seen == str(dark).lower()
    finally:
        d.close()
