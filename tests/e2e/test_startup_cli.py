"""The command line at start and from second launches, with the real binary."""
from app_util import start_app, visible_windows
from harness import wait_until

REFUSAL = ('[cli] {} ignored: enable "Allow command-line triggers" in Settings')
REFUSED_MESSAGE = ('Command-line triggers are off. Turn on "Allow command-line triggers" '
                   'under System to use them.')
SETTINGS_TITLE = "^Brenvik Settings$"
OUR_WINDOWS = "^(Brenvik Settings|Welcome to Brenvik)$"
KNOWN = {"lastVersion": "1.0.2", "welcomeShown": True}


def capture_errors(app):
    return [e for e in app.control.emitted() if e["event"] == "capture-error"]


def test_second_launch_shows_settings(desktop):
    app = start_app(desktop, settings=KNOWN)
    r = app.second()
    assert r.returncode == 0
    # The hand-off takes well under 2 s (a time goal, not asserted here).
    wait_until(lambda: visible_windows(desktop, SETTINGS_TITLE), 30, what="settings window")


def test_second_launch_minimized_shows_nothing(desktop):
    app = start_app(desktop, settings=KNOWN)
    mark = app.proc.mark()
    r = app.second("--minimized")
    assert r.returncode == 0
    app.proc.wait_line(r"\[brenvik\] second launch handled: --minimized$", 30, start=mark)
    assert visible_windows(desktop, OUR_WINDOWS) == []
    # The hand-off itself works: a plain second launch right after does show it.
    assert app.second().returncode == 0
    wait_until(lambda: visible_windows(desktop, SETTINGS_TITLE), 30, what="settings window")


def test_refused_trigger_at_start(desktop):
    app = start_app(desktop, args=["--capture", "--cancel"], settings=KNOWN)
    app.proc.wait_line("^" + REFUSAL.format("--capture --cancel").replace("[", r"\[") + "$", 10)
    wait_until(lambda: visible_windows(desktop, SETTINGS_TITLE), 30, what="settings window")
    errors = wait_until(lambda: capture_errors(app), 30, what="capture-error")
    assert [{k: e[k] for k in ("event", "target", "payload")} for e in errors] == [
        {"event": "capture-error", "target": "*", "payload": REFUSED_MESSAGE}]
    # Nothing acted, --cancel included.
    assert "[brenvik] cli:" not in app.proc.output()


def test_refused_trigger_from_second_launch(desktop):
    app = start_app(desktop, settings=KNOWN)
    mark = app.proc.mark()
    r = app.second("--record-full", "--minimized")
    assert r.returncode == 0
    app.proc.wait_line("^" + REFUSAL.format("--record-full --minimized").replace("[", r"\[") + "$", 10,
                       start=mark)
    wait_until(lambda: visible_windows(desktop, SETTINGS_TITLE), 30, what="settings window")
    wait_until(lambda: capture_errors(app), 30, what="capture-error")


def test_first_flag_in_fixed_order_acts(desktop):
    settings = dict(KNOWN, cliTriggers=True)
    app = start_app(desktop, args=["--record-full", "--capture"], settings=settings)
    app.proc.wait_line(r"^\[brenvik\] cli: --capture$", 30)
    assert "cli: --record-full" not in app.proc.output()
    cases = [
        (("--stop-record", "--record"), "--record"),
        (("--stop-record", "--cancel"), "--cancel"),
        (("--record-full", "--capture-full"), "--capture-full"),
        (("--stop-record",), "--stop-record"),
    ]
    for args, acting in cases:
        mark = app.proc.mark()
        assert app.second(*args).returncode == 0
        app.proc.wait_line(r"second launch handled:", 30, start=mark)
        acted = [l for l in app.proc.lines[mark:] if l.startswith("[brenvik] cli: ")]
        assert acted == ["[brenvik] cli: " + acting], args
    # A trigger acted, so the settings window was not shown.
    assert visible_windows(desktop, SETTINGS_TITLE) == []
