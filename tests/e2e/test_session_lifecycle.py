"""The capture session against the real binary: ids, overlays shown at once and their
pages uncovered only when ready, Escape, failures, annotation, stale overlays and concurrent triggers."""
from __future__ import annotations

import re
import threading

import pytest

import numpy as np

from app_util import Control, CommandError
from capture_util import paint_root
from harness import quiet_window, wait_until
from overlay_util import ScreenSampler
from session_util import (THREE, TWO, another_client_can_grab_escape, make_desktop, manual_probe,
                          on_screen, screen_size, start_session_app)

DESKTOP = (200, 120, 40)
DIMMED = (110, 66, 22)  # under the overlay's dimming: 140/255 of each colour


def rects(monitors):
    return sorted((x, y, w, h) for _, x, y, w, h, _ in monitors)


def events(control, name):
    return [e for e in control.emitted() if e["event"] == name]


@pytest.fixture
def three(tmp_path):
    d = make_desktop(tmp_path, THREE)
    yield d
    d.close()


def test_ids_ready_gating_escape_and_a_failing_session(three, tmp_path):
    s = start_session_app(three, pages=manual_probe(tmp_path))
    first, *others = s.ids

    # Session 1: every overlay shows its frozen image at once, natively and dimmed;
    # a painted page stays covered until it reports ready.
    w, h = screen_size(THREE)
    paint_root(three, np.full((h, w, 3), DESKTOP, np.uint8))
    screen = ScreenSampler(three.display)
    points = [(x + 100, y + 900) for _, x, y, _, _, _ in THREE]  # in the layout's order, as s.ids
    mark = s.start()
    for i in s.ids:
        s.wait_probe(i, "painted session=1", mark)
    quiet_window(0.3)  # painted, not ready: nothing uncovers it meanwhile
    assert on_screen(three) == rects(THREE)
    assert [screen.rgb(*p) for p in points] == [DIMMED] * 3
    s.control.invoke(f"overlay-{first}", "overlay_ready", {"monitorId": first})
    wait_until(lambda: screen.rgb(*points[0]) == DESKTOP, 30, what="the first page uncovered")
    assert [screen.rgb(*p) for p in points[1:]] == [DIMMED] * 2
    for i in others:
        s.control.invoke(f"overlay-{i}", "overlay_ready", {"monitorId": i})
    wait_until(lambda: [screen.rgb(*p) for p in points] == [DESKTOP] * 3, 30, what="every page uncovered")
    screen.close()

    # Escape from the keyboard ends it: every overlay told, then hidden.
    s.control.emitted()
    three.run(["xdotool", "key", "Escape"])
    for i in s.ids:
        s.wait_probe(i, "reset", mark)
    wait_until(lambda: on_screen(three) == [], 30, what="overlays hidden")
    resets = [e["target"] for e in events(s.control, "capture:reset")]
    assert sorted(resets) == sorted(f"overlay-{i}" for i in s.ids)
    for i in s.ids:
        assert s.control.error(f"overlay-{i}", "overlay_info", {"monitorId": i}) == "no capture session"
    # A late ready from a page of the ended session shows nothing.
    s.control.invoke(f"overlay-{first}", "overlay_ready", {"monitorId": first})
    assert on_screen(three) == []

    # Session 2 fails: a monitor outside the screen cannot be grabbed.
    three.run(["xrandr", "--setmonitor", "GONE", "200/50x200/50+5000+0", "none"])
    mark = s.start()
    failure = s.wait_line(r"^\[capture\] (.+)$", mark).group(1)
    seen = []
    wait_until(lambda: seen.extend(events(s.control, "capture-error")) or seen, 30, what="capture-error")
    errors = seen
    assert [(e["target"], e["payload"]) for e in errors] == [("*", failure)]
    assert s.lines(r"probe \d+ start", mark) == []
    three.run(["xrandr", "--delmonitor", "GONE"])

    # Session 3 follows on: the failed one still took its id.
    mark = s.start()
    for i in s.ids:
        s.wait_probe(i, "painted session=3", mark)
    starts = events(s.control, "capture:start")
    assert sorted(e["target"] for e in starts) == sorted(f"overlay-{i}" for i in s.ids)
    assert {e["payload"]["session"] for e in starts} == {3}
    info = s.control.invoke(f"overlay-{first}", "overlay_info", {"monitorId": first})
    assert (info["session"], info["mode"], info["preselectFull"]) == (3, "screenshot", False)
    assert (info["x"], info["y"], info["width"], info["height"]) == (0, 0, 1280, 1024)


def test_begin_annotation_locks_the_others_and_frees_escape(three):
    s = start_session_app(three)
    mark = s.start()
    s.wait_shown(1, mark)
    assert not another_client_can_grab_escape(three)

    s.control.emitted()
    annotated = s.ids[1]
    assert s.control.invoke(f"overlay-{annotated}", "begin_annotation", {"monitorId": annotated}) is None
    locks = sorted(e["target"] for e in events(s.control, "capture:lock"))
    assert locks == sorted(f"overlay-{i}" for i in s.ids if i != annotated)
    assert another_client_can_grab_escape(three)

    # Tracking has stopped and Escape no longer ends the session.
    mark = s.app.proc.mark()
    three.run(["xdotool", "mousemove", "700", "300"])
    three.run(["xdotool", "key", "Escape"])
    quiet_window(0.5)
    assert s.lines(r"probe \d+ (move|reset)", mark) == []
    assert s.control.invoke(f"overlay-{annotated}", "overlay_info", {"monitorId": annotated})["session"] == 1
    assert s.control.invoke("main", "cancel_capture") is None
    wait_until(lambda: on_screen(three) == [], 30, what="overlays hidden")


def test_an_escape_pressed_before_annotation_began_still_ends_the_session(three):
    # The test build reads grabbed keys this late: the press made while Escape was
    # the session's is read only after begin_annotation gave the grab up.
    s = start_session_app(three, env={"BRENVIK_TEST_SHORTCUT_DELAY_MS": "1500"})
    mark = s.start()
    s.wait_shown(1, mark)
    first = s.ids[0]
    three.run(["xdotool", "key", "Escape"])
    assert s.control.invoke(f"overlay-{first}", "begin_annotation", {"monitorId": first}) is None
    assert another_client_can_grab_escape(three)
    s.wait_line(r"capture session ended", mark, timeout=30)
    wait_until(lambda: on_screen(three) == [], 30, what="overlays hidden")


def test_quick_annotation_and_quick_cancel_races(three):
    # The test build holds each grab open for a second and says so: the calls
    # below are made inside it, once the session has started.
    s = start_session_app(three, env={"BRENVIK_TEST_GRAB_DELAY_MS": "1000"})
    first = s.ids[0]

    # begin_annotation while the session is still grabbing: Escape must never be taken.
    # (A UI thread late past the held second lets the grab end first: try again then.)
    early = False
    for session in range(1, 9):
        mark = s.start()
        s.wait_line(rf"session {session}: grab held", mark)
        s.control.invoke(f"overlay-{first}", "begin_annotation", {"monitorId": first})
        s.wait_line(rf"session {session}: overlay windows ready", mark)
        for i in s.ids:
            s.wait_probe(i, f"start session={session}", mark)
        after = [ln for ln in s.app.proc.lines[mark:]
                 if "annotating on overlay" in ln or "overlay windows ready" in ln]
        if "annotating" in after[0]:
            early = True
            assert another_client_can_grab_escape(three)
        s.control.invoke("main", "cancel_capture")
        if early:
            break
    assert early, "begin_annotation never landed while the session was grabbing"

    # A cancel while grabbing: that session never shows up afterwards.
    hit = None
    for _ in range(8):
        mark = s.start()
        s.wait_line(r"session \d+: grab held", mark)
        s.control.invoke("main", "cancel_capture")
        m = s.wait_line(r"session (\d+): (cancelled while capturing|overlay windows ready)", mark)
        if m.group(2).startswith("cancelled"):
            hit = int(m.group(1))
            break
        s.control.invoke("main", "cancel_capture")
    assert hit is not None, "no cancel landed while grabbing"
    quiet_window(0.8)
    assert s.lines(rf"probe \d+ start session={hit}\b", mark) == []
    assert on_screen(three) == []
    assert s.control.error(f"overlay-{first}", "overlay_info", {"monitorId": first}) == "no capture session"
    # Nothing is left held: the next trigger opens a session.
    mark = s.start()
    s.wait_shown(hit + 1, mark)


def test_overlays_that_cannot_be_shown_are_said_and_none_left_ends_the_session(tmp_path):
    d = make_desktop(tmp_path, TWO)
    try:
        s = start_session_app(d, pages=manual_probe(tmp_path))
        first, second = s.ids
        mark = s.start()
        for i in s.ids:
            s.wait_probe(i, "painted session=1", mark)
        assert not another_client_can_grab_escape(d)

        def gone(label):
            return not s.control.request({"op": "eval", "window": label, "script": "return 1;"})["ok"]

        def ready_without_window(i):
            # The page takes its own window away after answering; its ready then comes late.
            label = f"overlay-{i}"
            a = s.control.request({"op": "eval", "window": label,
                                   "script": "setTimeout(() => __BRENVIK__.window.destroy(), 0); return true;"})
            assert a["ok"], a
            wait_until(lambda: gone(label), 30, what=f"{label} destroyed")
            assert s.control.invoke(label, "overlay_ready", {"monitorId": i}) is None
            s.wait_line(rf"^\[overlay\] {label}: window {label} not found$", mark)

        # One overlay cannot be shown: it is said, and the other keeps the session.
        ready_without_window(first)
        assert s.lines(r"no capture window could be shown", mark) == []
        assert not another_client_can_grab_escape(d)
        assert s.control.invoke(f"overlay-{second}", "overlay_info", {"monitorId": second})["session"] == 1

        # None is left: the session ends as a cancel does and Escape is free again.
        ready_without_window(second)
        s.wait_line(r"^\[capture\] no capture window could be shown; the capture is cancelled$", mark)
        assert another_client_can_grab_escape(d)
        assert s.control.error(f"overlay-{second}", "overlay_info", {"monitorId": second}) == "no capture session"

        # The next capture makes its windows again.
        mark = s.start()
        for i in s.ids:
            s.wait_probe(i, "painted session=2", mark)
        assert not another_client_can_grab_escape(d)
    finally:
        d.close()


def test_removed_monitor_overlay_is_destroyed(three):
    s = start_session_app(three)
    gone = s.ids[2]
    three.run(["xrandr", "--delmonitor", "C"])
    mark = s.start()
    s.wait_line(rf"dropping stale overlay-{gone}$", mark)
    for i in s.ids[:2]:
        s.wait_probe(i, "ready session=1", mark)
    assert on_screen(three) == rects(THREE[:2])
    labels = {e["target"] for e in events(s.control, "capture:start")}
    assert labels == {f"overlay-{i}" for i in s.ids[:2]}


def test_twenty_triggers_at_once_start_one_session(tmp_path):
    d = make_desktop(tmp_path, TWO)
    try:
        s = start_session_app(d, settings={"cliTriggers": True})
        mark = s.app.proc.mark()
        barrier = threading.Barrier(20)
        failures = []

        def by_command():
            c = Control(s.control.path)
            try:
                barrier.wait()
                c.invoke("main", "start_capture")
            except Exception as e:  # noqa: BLE001 - collected and asserted below
                failures.append(e)
            finally:
                c.close()

        def by_launch():
            barrier.wait()
            r = s.app.second("--capture")
            if r.returncode != 0:
                failures.append(r)

        threads = [threading.Thread(target=by_command if i % 2 else by_launch) for i in range(20)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        assert failures == []
        s.wait_shown(1, mark)
        quiet_window(1.0)
        assert len(s.lines(r"session \d+: captured", mark)) == 1
        assert len(events(s.control, "capture:start")) == 2
    finally:
        d.close()


def test_full_screen_preselection_marks_only_the_primary(tmp_path):
    d = make_desktop(tmp_path, TWO)  # the right one is primary
    try:
        s = start_session_app(d, settings={"afterCapture": "editor"})
        left, right = s.ids
        mark = s.app.proc.mark()
        s.control.invoke("main", "start_fullscreen_capture")
        s.wait_shown(1, mark)
        starts = {e["target"]: e["payload"] for e in events(s.control, "capture:start")}
        assert {k: v["preselectFull"] for k, v in starts.items()} == {
            f"overlay-{left}": False, f"overlay-{right}": True}
        assert {v["mode"] for v in starts.values()} == {"screenshot"}
        # A page that missed the event learns the same from overlay_info.
        assert {i: s.control.invoke(f"overlay-{i}", "overlay_info", {"monitorId": i})["preselectFull"]
                for i in (left, right)} == {left: False, right: True}
    finally:
        d.close()
