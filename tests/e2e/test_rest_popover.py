"""The update popover shows only when something asks for it: once shown and
dismissed, a page loaded again (after the pages rested and the editor opened, or
after the web process died while idle) does not bring it back, and the program
rests again."""
from __future__ import annotations

import os
import signal

import pytest

from annotate_util import editor_window, select_by_hotkey
from app_util import engine_helpers, send_close_request, start_app, visible_windows, wait_pages_rest
from harness import Desktop, have, quiet_window, wait_until
from pages_util import coord_pattern, paint_screen, wait_page
from update_util import UpdateServer

pytestmark = pytest.mark.skipif(not (have("xdotool") and have("openssl")), reason="needs xdotool and openssl")

W, H = 1280, 800
WEB = "WebKitWebProcess"
REGION = ((100, 100), (500, 400))
BASE = {"welcomeShown": True, "autostart": False, "copyOnSave": False, "afterCapture": "editor"}


def popover_visible(d: Desktop) -> bool:
    return visible_windows(d, "^Brenvik update$") != []


@pytest.fixture
def desk(tmp_path, request):
    server = UpdateServer(tmp_path / "server")
    d = Desktop(tmp_path, W, H, wm=True)
    try:
        paint_screen(d, coord_pattern(W, H))
        server.publish("1.0.3")
        app = start_app(d, settings={**BASE, "saveDir": str(tmp_path / "shots")},
                        env={**server.env(), "BRENVIK_TEST_PAGE_REST_MS": request.param})
        wait_until(lambda: "hotkey registered" in app.proc.output(), 60, what="the hotkeys")
        # The settings open (their window keeps the pages from resting), a check
        # there finds a newer version and shows the popover, which is dismissed.
        assert app.second().returncode == 0
        [settings] = wait_until(lambda: visible_windows(d, "^Brenvik Settings$"), 30, what="the settings")
        wait_page(app, "main", "return document.readyState === 'complete' && !!document.body.firstChild;", 60,
                  what="the settings page")
        app.control.invoke("main", "check_for_updates")
        wait_until(lambda: popover_visible(d), 30, what="the update popover")
        app.control.invoke("update", "dismiss_update")
        wait_until(lambda: not popover_visible(d), 30, what="the popover hidden")
        send_close_request(d, settings)
        wait_until(lambda: not visible_windows(d, "^Brenvik Settings$"), 30, what="the settings closed")
        yield d, app
    finally:
        d.close()
        server.close()


@pytest.mark.parametrize("desk", ["1000"], indirect=True)
def test_no_popover_when_the_editor_opens_after_a_rest(desk):
    d, app = desk
    wait_pages_rest(app)
    mark = app.proc.mark()
    select_by_hotkey(d, app, REGION)
    d.run(["xdotool", "key", "--clearmodifiers", "ctrl+e"])
    wid = editor_window(d, 400, 300)
    wait_page(app, "editor", "return document.querySelector('.statusbar span')?.textContent === '400 × 300';",
              60, what="the editor's picture")
    send_close_request(d, wid)

    # Until the program rests again (which a popover on screen would keep it
    # from), the popover never shows.
    def rested():
        assert not popover_visible(d), "the update popover came back:\n" + "\n".join(app.proc.lines[mark:])
        return not visible_windows(d, r"^Brenvik .+ 400 .+ 300$") and not engine_helpers(app, WEB)
    wait_until(rested, 60, interval=0.1, what="the editor closed and the pages at rest")


@pytest.mark.parametrize("desk", ["0"], indirect=True)
def test_no_popover_after_the_web_process_died_while_idle(desk):
    d, app = desk
    [web] = wait_until(lambda: engine_helpers(app, WEB) or None, 30, what="the web process")
    mark = app.proc.mark()
    os.kill(web, signal.SIGKILL)
    app.proc.wait_line(r"\[shell\] loading the page of window update again", 60, start=mark)
    # The popover's page is back with its status: what it asks for now, it asks.
    wait_page(app, "update", "return !!document.querySelector('.update-notice');", 60,
              what="the popover's page loaded again")
    quiet_window(2.0)
    assert not popover_visible(d), "the update popover came back:\n" + "\n".join(app.proc.lines[mark:])
    assert app.proc.p.poll() is None


def test_a_check_made_at_rest_shows_the_popover(tmp_path):
    """The periodic check mostly runs while the pages rest: a newer version it
    finds then shows the popover all the same."""
    server = UpdateServer(tmp_path / "server")
    d = Desktop(tmp_path, W, H, wm=True)
    try:
        server.publish("1.0.3")
        app = start_app(d, settings={**BASE, "saveDir": str(tmp_path / "shots")},
                        env={**server.env(), "BRENVIK_TEST_PAGE_REST_MS": "1000"})
        wait_pages_rest(app, started=True)
        mark = app.proc.mark()
        # As the periodic check does it.
        app.control.invoke("main", "check_for_updates")
        try:
            wait_until(lambda: popover_visible(d), 30, what="the update popover")
        except TimeoutError as e:
            raise AssertionError(f"{e}; the program said:\n" + "\n".join(app.proc.lines[mark:])) from None
    finally:
        d.close()
        server.close()
