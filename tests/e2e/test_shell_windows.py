"""Windows, hooks, exit and the single-instance hand-off of the shell."""
import json
import os
import signal
import subprocess

import pytest

from harness import scaled, wait_until
from shell_util import FIXTURE_BIN, PAGES, report, reports, start_fixture


@pytest.mark.parametrize("code", [0, 3])
def test_close_refusal_last_window_and_exit_code(desktop, code):
    p = start_fixture(desktop, [("main", f"close&code={code}"), ("welcome", "idle")])
    r = report(p, "main", key="refused")
    assert r == {"scenario": "close", "refused": None, "mainExists": True, "welcomeExists": False}
    p.wait_line(r"^WINDOW main close-requested refused$")
    p.wait_line(r"^WINDOW welcome destroyed$")
    # No window left: the shell's own exit request carries no code and is refused;
    # the process lives on until the exit with a code.
    p.wait_line(r"^RUN exit-requested none refused$")
    p.wait_line(rf"^RUN exit-requested {code}$")
    assert p.wait(30) == code
    lines = p.lines
    assert lines.index("RUN exit-requested none refused") < lines.index(f"RUN exit-requested {code}")


def test_answers_to_a_window_that_is_gone_are_dropped_safely(desktop):
    p = start_fixture(desktop, [("main", "orphan")])
    # The page's destroy leads to the exit with code 5 a second later, whatever the
    # load: the output is read as a whole once the process is gone.
    assert p.wait(30) == 5, p.output()
    lines = p.lines

    # The web processes write their warnings into the same pipe: a line of theirs
    # cut short may run into the fixture's report, so a report is found at a line's end.
    def at(report):
        found = [i for i, line in enumerate(lines) if line.endswith(report)]
        assert found, f"no {report!r} in\n" + p.output()
        return found[0]
    assert at("WINDOW main destroyed") < at("RUN exit-requested none refused") < at("RUN exit-requested 5")
    assert not any("CRITICAL" in l or "crash" in l for l in lines), p.output()


def test_windows_created_from_a_worker_and_shown(desktop):
    p = start_fixture(desktop, [("main", "windows")])
    r = report(p, "main", key="labels")
    assert r["create"] == {"ok": True, "value": None}
    assert r["dup"] == {"ok": False, "error": "a window labelled overlay-3 already exists", "type": "string"}
    assert r["hiddenVisible"] is False and r["shownVisible"] is True
    assert r["labels"] == ["main", "overlay-3"]
    assert r["missing"]["error"] == "window nope not found"
    assert r["blockOn"] == 42
    # The new window loaded its own page and knows its own label.
    assert report(p, "overlay-3")["label"] == "overlay-3"


def test_second_instance_hands_over_args_and_cwd(desktop, tmp_path):
    first = start_fixture(desktop, [("main", "idle")])
    first.wait_line(r"^RUN ready")
    cwd = tmp_path / "a dir ü"
    cwd.mkdir()
    args = ["--capture", "two words", "ü", ""]
    second = subprocess.run(
        [str(FIXTURE_BIN), "--pages", str(PAGES), "--window", "main=index.html", *args],
        env=desktop.env, cwd=cwd, capture_output=True, timeout=scaled(30))
    assert second.returncode == 0
    assert b"RUN ready" not in second.stdout  # it never got as far as a window
    m = first.wait_line(r"^SECOND (\{.*\})$")
    got = json.loads(m.group(1))
    assert got == {"args": ["--pages", str(PAGES), "--window", "main=index.html", *args], "cwd": str(cwd)}


def test_restart_starts_the_program_again_with_its_arguments(desktop, tmp_path):
    p = start_fixture(desktop, [("main", "restart")], env={"FIXTURE_RESTART_MARK": str(tmp_path / "mark")})
    old = int(p.wait_line(r"^RUN ready pid=(\d+)$").group(1))
    p.wait_line(r"^RUN exit-requested 2147483647$")
    # The first process ends with 0; the new one, same arguments, runs the page
    # again (its output comes through the same pipe).
    new = wait_until(lambda: [int(m) for m in
                              (l.split("pid=")[1] for l in p.lines if l.startswith("RUN ready pid="))
                              if int(m) != old], 20, what="the restarted process")
    assert p.wait(30, output=False) == 0
    assert new and new[0] != old
    try:
        wait_until(lambda: any(r.get("restart", {}).get("value") == "again" for r in reports(p, "main")),
                   20, what="the restarted page")
    finally:
        os.kill(new[0], signal.SIGTERM)  # outside the rig's process group bookkeeping
