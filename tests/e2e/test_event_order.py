"""Event payloads reach the pages with their record's keys in declared order, the
same order the matching command answers with."""
from __future__ import annotations

import json
import shutil

import pytest

from app_util import start_app
from harness import Desktop, wait_until


def first_event(app, name, timeout=20.0):
    found = []

    def seen():
        found.extend(e for e in app.control.emitted() if e["event"] == name)
        return found

    wait_until(seen, timeout, what=f'"{name}"')
    return found[0]


def keys_sent(event) -> list[str]:
    # payloadText is the text the page parses; json.loads keeps its order.
    return list(json.loads(event["payloadText"]).keys())


@pytest.mark.skipif(shutil.which("ffmpeg") is None, reason="needs ffmpeg")
def test_event_payloads_keep_the_records_key_order(tmp_path):
    desktop = Desktop(tmp_path, wm=True)
    try:
        # An update endpoint nothing answers: the check still announces "checking".
        app = start_app(desktop, env={"BRENVIK_TEST_UPDATE_URL": "https://127.0.0.1:9/version.json",
                                      "BRENVIK_TEST_UPDATE_DELAYS_MS": "3600000,3600000"})
        c = app.control
        c.emitted()

        assert c.invoke("main", "start_capture") is None
        start = first_event(app, "capture:start")
        mid = json.loads(start["payloadText"])["id"]
        answer = c.invoke(start["target"], "overlay_info", {"monitorId": mid})
        assert keys_sent(start) == list(answer.keys())
        assert keys_sent(start)[:3] == ["id", "name", "x"]
        c.invoke("main", "cancel_capture")

        c.call("main", "check_for_updates")
        status = first_event(app, "update:status")
        assert keys_sent(status) == list(c.invoke("main", "update_status").keys())
        assert keys_sent(status) == ["currentVersion", "available", "checkedAt", "phase", "justUpdated"]

        assert c.invoke("main", "start_record_fullscreen") is None
        started = first_event(app, "recording:started")
        assert keys_sent(started) == ["recording", "startedMs", "path"]
        assert keys_sent(started) == list(c.invoke("main", "recording_status").keys())
        assert c.invoke("main", "cancel_recording") is None
        first_event(app, "recording:stopped")
    finally:
        desktop.close()
