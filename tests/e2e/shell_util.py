"""Helpers for the shell's end-to-end tests: start the shell fixture and read
what its pages report."""
from __future__ import annotations

import json
import os
from pathlib import Path

from harness import BUILD, Desktop

FIXTURE_BIN = Path(os.environ.get("BRENVIK_SHELL_FIXTURE", BUILD / "shell-fixture"))
PAGES = Path(__file__).resolve().parent / "shell_fixture"


def start_fixture(desktop: Desktop, windows, hidden=(), extra=(), env=None, cwd=None, name="fixture"):
    """windows: [(label, scenario)]; answers the Proc."""
    argv = [FIXTURE_BIN, "--pages", PAGES]
    for label, scenario in windows:
        argv += ["--window", f"{label}=index.html?scenario={scenario}"]
    for label, scenario in hidden:
        argv += ["--hidden", f"{label}=index.html?scenario={scenario}"]
    argv += list(extra)
    e = {"BRENVIK_TEST_OPENER": "1"}
    if env:
        e.update(env)
    return desktop.spawn(argv, name=name, env=e, cwd=cwd)


def report(proc, label, timeout=30.0, start=0, key=None):
    """The next REPORT line of window `label` (holding `key` when given), decoded."""
    pattern = rf"^REPORT {label} (\{{.*\}})$"
    while True:
        m = proc.wait_line(pattern, timeout, start=start)
        data = json.loads(m.group(1))
        if key is None or key in data:
            return data
        start = proc.lines.index(m.group(0), start) + 1


def reports(proc, label):
    """Every REPORT of window `label` so far, decoded, in order."""
    out = []
    prefix = f"REPORT {label} "
    for line in list(proc.lines):
        if line.startswith(prefix):
            out.append(json.loads(line[len(prefix):]))
    return out
