"""Checking the version manifest with the real binary against a local HTTPS server:
what a check records, announces and answers, and the periodic check's schedule."""
import json
import time

import pytest

from app_util import CommandError, read_settings, start_app, visible_windows
from harness import Desktop, quiet_window, wait_until
from tray_util import Tray
from update_util import Stream, UpdateServer, collect_statuses, huge_manifest


@pytest.fixture
def server(tmp_path):
    s = UpdateServer(tmp_path)
    yield s
    s.close()


def popover_visible(desktop) -> bool:
    return visible_windows(desktop, "^Brenvik update$") != []


def test_newer_version_is_recorded_and_announced_then_forgotten(tmp_path, server):
    desktop = Desktop(tmp_path, tray=True)
    try:
        app = start_app(desktop, env=server.env())
        tray = Tray(desktop).wait_item()
        app.control.emitted()

        server.publish(" v1.0.3 ")
        before = int(time.time())
        status = app.control.invoke("main", "check_for_updates")
        assert status == {"currentVersion": "1.0.2", "available": "1.0.3", "checkedAt": status["checkedAt"],
                          "phase": {"phase": "idle"}, "justUpdated": False}
        assert before <= status["checkedAt"] <= int(time.time())

        saved = read_settings(desktop)
        assert (saved["updateAvailable"], saved["updateCheckedAt"]) == ("1.0.3", status["checkedAt"])
        seen = collect_statuses(app, 3)
        assert [(s["phase"]["phase"], s["available"]) for s in seen] == [
            ("checking", ""), ("idle", ""), ("idle", "1.0.3")]

        headers = server.requested()[-1]
        assert headers["User-Agent"] == "Brenvik/1.0.2"
        assert headers["Accept"] == "application/json"

        wait_until(lambda: tray.labels()[:3] == ["Update to Brenvik 1.0.3…", "-", "Capture Region"], 30,
                   what="the tray's update item")
        assert tray.item_prop("Title") == "Brenvik – version 1.0.3 available"
        wait_until(lambda: popover_visible(desktop), 30, what="the update popover")

        assert app.control.invoke("update", "dismiss_update") is None
        wait_until(lambda: not popover_visible(desktop), 30, what="the popover hidden")

        # The same version again: no new item, one of each entry.
        server.publish("1.0.3")
        app.control.invoke("main", "check_for_updates")
        assert tray.labels().count("Update to Brenvik 1.0.3…") == 1
        wait_until(lambda: popover_visible(desktop), 30, what="the popover shown again")
        app.control.invoke("update", "dismiss_update")

        # An equal version clears what was known.
        server.publish("1.0.2")
        status = app.control.invoke("main", "check_for_updates")
        assert (status["available"], status["phase"]) == ("", {"phase": "idle"})
        assert read_settings(desktop)["updateAvailable"] == ""
        wait_until(lambda: tray.labels()[0] == "Capture Region", 30, what="the update item removed")
        assert tray.item_prop("Title") == "Brenvik"
        quiet_window(0.5)
        assert not popover_visible(desktop)
    finally:
        desktop.close()


def test_failed_checks_answer_their_message_and_record_nothing(tmp_path, server):
    desktop = Desktop(tmp_path)
    try:
        # Short request time-out in place of 20 s, for a server that sends a byte a second.
        app = start_app(desktop, env=server.env(BRENVIK_TEST_UPDATE_TIMEOUTS_MS="3000,4000"),
                        settings={"updateCheckedAt": 5, "updateAvailable": "1.0.9"})
        url = server.url()
        no_manifest = f"{url} is not a version manifest: error decoding response body for url ({url})"
        streamed, announced = huge_manifest(), huge_manifest(announce=True)
        cases = [
            # 100 MB, refused at the cap, whether its length is announced or not.
            ((200, streamed), no_manifest),
            ((200, announced), no_manifest),
            ((200, Stream((b" " for _ in range(600)), delay=1.0)),
             f"{url} is not a version manifest: request or response body error for url ({url})"),
            ((404, "gone"), f"{url} answered 404 Not Found"),
            ((599, "odd"), f"{url} answered 599 <unknown status code>"),
            ((200, '{"version": 3}'), no_manifest),
            ((200, '{"version": "1.0.3", "version": "1.0.4"}'), no_manifest),
            ((200, '["1.0.3"] trailing'), no_manifest),
            ((200, '{"version": "latest"}'),
             "bad version \"latest\": unexpected character 'l' while parsing major version number"),
        ]
        for (code, body), message in cases:
            server.route("/version.json", body, status=code)
            app.control.emitted()
            assert app.control.error("main", "check_for_updates") == message
            assert [s["phase"]["phase"] for s in collect_statuses(app, 2)] == ["checking", "idle"]
        saved = read_settings(desktop)
        assert (saved["updateCheckedAt"], saved["updateAvailable"]) == (5, "1.0.9")
        assert streamed.sent < streamed.size // 4 and announced.sent < announced.size // 4

        # An array holding only the version is a manifest, whatever the content type.
        server.route("/version.json", '  ["1.0.1"]\n', headers={"Content-Type": "text/plain"})
        assert app.control.invoke("main", "check_for_updates")["available"] == ""
    finally:
        desktop.close()


def test_untrusted_certificate_is_not_reached(tmp_path, server):
    desktop = Desktop(tmp_path)
    try:
        env = server.env()
        del env["BRENVIK_TEST_UPDATE_CA"]  # the system's roots do not know the test CA
        app = start_app(desktop, env=env)
        server.publish("1.0.3")
        url = server.url()
        with pytest.raises(CommandError) as e:
            app.control.invoke("main", "check_for_updates")
        assert str(e.value) == f"Cannot reach {url}: error sending request for url ({url})"
        assert read_settings(desktop).get("updateCheckedAt", 0) == 0
    finally:
        desktop.close()


@pytest.mark.parametrize("on", [True, False])
def test_periodic_check_runs_only_while_checks_are_on(tmp_path, server, on):
    desktop = Desktop(tmp_path)
    try:
        server.publish("1.0.2")
        app = start_app(desktop, env=server.env(BRENVIK_TEST_UPDATE_DELAYS_MS="300,500"),
                        settings={"checkUpdates": on, "updateCheckedAt": 0})
        if on:
            wait_until(lambda: read_settings(desktop).get("updateCheckedAt", 0) > 0, 30,
                       what="a periodic check recorded")
            # Recorded just now: the next wake-ups find it too recent.
            n = len(server.requested())
            quiet_window(2)
            assert len(server.requested()) == n == 1
        else:
            quiet_window(3)  # six wake-ups
            assert server.requested() == []
            assert app.control.invoke("main", "get_settings")["updateCheckedAt"] == 0
    finally:
        desktop.close()
