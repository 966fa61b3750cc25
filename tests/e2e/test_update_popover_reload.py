"""The update popover's page asks to be shown each time it loads: once the popover
was shown by a check that found a newer version and then dismissed, a load of its
page again (the pages dropped at rest and brought back when the editor opens; its
web process killed while idle) shows no popover, and the program rests again. A
popover that stands when its page loads again stays up."""
from __future__ import annotations

import io
import os
import signal
import time

import numpy as np
import pytest
from PIL import Image

from app_util import App, engine_helpers, send_close_request, start_app, visible_windows
from harness import Desktop, have, scaled, wait_until
from pages_util import page_eval, wait_page
from update_util import UpdateServer

pytestmark = pytest.mark.skipif(not have("xdotool"), reason="needs xdotool")

WEB = "WebKitWebProcess"
MARK = "window.__shownBefore"


@pytest.fixture
def server(tmp_path):
    s = UpdateServer(tmp_path)
    yield s
    s.close()


def popover_visible(d: Desktop) -> bool:
    return visible_windows(d, "^Brenvik update$") != []


def show_popover(app: App, d: Desktop, server: UpdateServer):
    server.publish("1.0.3")
    assert app.control.invoke("main", "check_for_updates")["available"] == "1.0.3"
    wait_until(lambda: popover_visible(d), 30, interval=0.1, what="the update popover")
    # Marks this load of the page, so the next load is told from it.
    wait_page(app, "update", f"{MARK} = true; return true;", 30, what="the popover's page")


def fresh_page(app: App) -> bool:
    """The popover's page loaded again and showing a status (it has then asked to be shown)."""
    try:
        return bool(page_eval(app, "update", f"return !{MARK} && !!document.querySelector('h1');"))
    except RuntimeError:
        return False


def no_popover_after_reload(app: App, d: Desktop, reload_expected: bool):
    """Watches for a while: the popover never shows; answers once its page came back
    (or, where the page need not come back, once the watch is over)."""
    deadline = time.monotonic() + scaled(60)
    back = None
    while time.monotonic() < deadline:
        assert not popover_visible(d), "the popover came back with its page"
        if back is None and fresh_page(app):
            back = time.monotonic()
        # Its show would follow the page's first status within a moment.
        if back is not None and time.monotonic() - back > scaled(2):
            return
        if back is None and not reload_expected and time.monotonic() > deadline - scaled(50):
            return
        time.sleep(0.1)
    assert back is not None or not reload_expected, "the popover's page never loaded again"


def start(d: Desktop, server: UpdateServer, rest_ms: str) -> App:
    app = start_app(d, settings={"welcomeShown": True, "checkUpdates": False, "autostart": False},
                    env=server.env(BRENVIK_TEST_PAGE_REST_MS=rest_ms))
    wait_page(app, "main", "return document.readyState === 'complete' && !!document.body.firstChild;", 60,
              what="the settings page")
    return app


def png_bytes(w=120, h=80) -> bytes:
    out = io.BytesIO()
    Image.fromarray(np.full((h, w, 4), (40, 120, 200, 255), np.uint8)).save(out, format="PNG")
    return out.getvalue()


def test_dismissed_popover_stays_away_when_its_page_comes_back_from_rest(tmp_path, server):
    d = Desktop(tmp_path, 1280, 800, wm=True)
    try:
        app = start(d, server, "1000")
        # The settings window on screen keeps the pages up while the popover is made.
        assert app.second().returncode == 0
        [settings] = wait_until(lambda: visible_windows(d, "^Brenvik Settings$"), 30, interval=0.1, what="the settings")
        show_popover(app, d, server)
        assert app.control.invoke("update", "dismiss_update") is None
        wait_until(lambda: not popover_visible(d), 30, interval=0.1, what="the popover dismissed")
        send_close_request(d, settings)
        wait_until(lambda: not visible_windows(d, "^Brenvik Settings$"), 30, interval=0.1, what="the settings closed")
        wait_until(lambda: not engine_helpers(app, WEB), 60, interval=0.2, what="the pages at rest")

        # The editor opens from rest: the pages come back.
        assert app.control.invoke("main", "edit_png", raw=png_bytes()) is None
        wait_until(lambda: visible_windows(d, "^Brenvik .+ 120 .+ 80$"), 60, interval=0.2, what="the editor")
        wait_page(app, "editor", "return document.querySelector('.statusbar span')?.textContent === '120 × 80';",
                  60, what="the editor's picture")
        no_popover_after_reload(app, d, reload_expected=False)

        # Nothing stands but the editor: once it closes, the program rests again.
        [editor] = visible_windows(d, "^Brenvik .+ 120 .+ 80$")
        send_close_request(d, editor)
        wait_until(lambda: not visible_windows(d, "^Brenvik .+ 120 .+ 80$"), 30, interval=0.2,
                   what="the editor closed")
        wait_until(lambda: not engine_helpers(app, WEB), 60, interval=0.2, what="the pages at rest again")
        assert not popover_visible(d)
    finally:
        d.close()


@pytest.mark.parametrize("dismissed", [True, False], ids=["dismissed", "standing"])
def test_popover_after_its_web_process_died_while_idle(tmp_path, server, dismissed):
    d = Desktop(tmp_path, 1280, 800, wm=True)
    try:
        app = start(d, server, "0")  # no rest: the pages stay until the kill
        show_popover(app, d, server)
        if dismissed:
            assert app.control.invoke("update", "dismiss_update") is None
            wait_until(lambda: not popover_visible(d), 30, interval=0.1, what="the popover dismissed")
        for pid in wait_until(lambda: engine_helpers(app, WEB) or None, 30, what="the web process"):
            os.kill(pid, signal.SIGKILL)
        if dismissed:
            no_popover_after_reload(app, d, reload_expected=True)
        else:
            wait_until(lambda: fresh_page(app), 60, interval=0.2, what="the popover's page loaded again")
            wait_until(lambda: popover_visible(d), 30, interval=0.1, what="the standing popover shown")
        assert app.proc.p.poll() is None
    finally:
        d.close()
