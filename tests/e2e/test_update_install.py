"""Installing a release with the real binary: it runs from a copy, so only the copy
is ever replaced. Download, signature check, replacement and restart, and the failures
that must leave the program file untouched."""
import base64
import json
import os
import signal
import stat
import threading
import time

import pytest

from app_util import start_app, visible_windows
from harness import Desktop, scaled, wait_until
from update_util import (Stream, UpdateServer, answers, collect_statuses, end_restarted, huge_manifest,
                         huge_package, program_copy, statuses)


@pytest.fixture
def server(tmp_path):
    s = UpdateServer(tmp_path)
    yield s
    s.close()


def held_body(body: bytes, gate: threading.Event) -> Stream:
    """`body`, sent once `gate` is set (or after a generous deadline)."""

    def chunks():
        gate.wait(scaled(30))
        yield body

    return Stream(chunks(), length=len(body))


def leftovers(folder):
    return sorted(p for p in os.listdir(folder) if p not in ("brenvik", "webext"))


def test_install_replaces_the_program_and_restarts(tmp_path, server):
    exe = program_copy(tmp_path / "bin")
    old = exe.read_bytes()
    # The package must differ from what runs: the same program with a tail of bytes.
    package = old + b"\0" * 4096 + b"brenvik-update-test"
    server.publish("1.0.3", package)
    desktop = Desktop(tmp_path)
    app = start_app(desktop, args=["--minimized"], env=server.env(), binary=exe)
    group = app.proc.p.pid
    try:
        app.control.emitted()
        assert app.control.invoke("update", "install_update") is None
        assert app.control.invoke("update", "install_update") is None  # ignored: one install runs
        app.proc.wait_line(r"^\[update\] installed 1\.0\.3, restarting$", timeout=60)
        assert app.proc.wait(30, output=False) == 0  # the new process holds the pipe

        assert exe.read_bytes() == package
        assert stat.S_IMODE(exe.stat().st_mode) == 0o755
        assert leftovers(exe.parent) == []
        assert [h["User-Agent"] for h in server.requested("/brenvik")] == ["Brenvik/1.0.2"]

        # The restarted program takes over the control socket with the same arguments.
        wait_until(lambda: os.path.exists(app.control.path), 30, what="the restarted program")
        app.control.close()
        wait_until(lambda: answers(app), 30, what="the restarted program answering")
        status = app.control.invoke("main", "update_status")
        assert status["phase"] == {"phase": "idle"}
        assert visible_windows(desktop, "^Brenvik Settings$") == []  # --minimized again
        app.control.invoke("main", "quit")
    finally:
        end_restarted(app, group)
        desktop.close()


def test_progress_then_failures_leave_the_program_untouched(tmp_path, server):
    exe = program_copy(tmp_path / "bin")
    old = exe.read_bytes()
    desktop = Desktop(tmp_path)
    app = start_app(desktop, env=server.env(), binary=exe)
    try:
        size = 1_000_000
        package = os.urandom(size)
        cases = [
            # A signature over other bytes: downloaded in full, refused, nothing written.
            (server.manifest("1.0.3", package, signature=server.key.signature_b64(b"other", "1.0.3")), package,
             "The update's signature does not match the downloaded package.", True),
            (server.manifest("1.0.2"), None, "Brenvik is already up to date.", False),
            ({"version": "1.0.3", "platforms": {"linux-riscv64": {"url": "x", "signature": "y"}}}, None,
             "There is no automatic update for this platform yet. "
             "Get the new version from https://brenvik.dev/download.", False),
        ]
        for manifest, body, message, downloads in cases:
            # The release description waits until the second request has been
            # answered, so a check that fails at once cannot end the first install
            # before the second request is seen.
            gate = threading.Event()
            server.route("/version.json", held_body(json.dumps(manifest).encode(), gate))
            if body is not None:
                server.route("/brenvik", body)
            app.control.emitted()
            mark = app.proc.mark()
            app.control.invoke("update", "install_update")
            assert app.control.invoke("update", "install_update") is None  # ignored while installing
            gate.set()
            seen = collect_statuses(app, 2 if not downloads else 3, timeout=30)
            phases = [s["phase"] for s in seen]
            assert phases[0] == {"phase": "installing", "received": 0, "total": 0}
            assert phases.count(phases[0]) == 1
            assert phases[-1] == {"phase": "failed", "error": message}
            progress = phases[1:-1]
            if downloads:
                # One publication per 262,144 bytes at most, each with the announced size.
                assert 1 <= len(progress) <= size // 262144
                assert all(p["total"] == size and p["phase"] == "installing" for p in progress)
                assert [p["received"] for p in progress] == sorted(p["received"] for p in progress)
            else:
                assert progress == []
            app.proc.wait_line(r"^\[update\] " + _re(message) + "$", timeout=30, start=mark)
            wait_until(lambda: visible_windows(desktop, "^Brenvik update$") != [], 30,
                       what="the popover showing the failure")
            assert exe.read_bytes() == old
            assert leftovers(exe.parent) == []

            app.control.invoke("update", "dismiss_update")
            after = collect_statuses(app, 1)
            assert after[-1]["phase"] == {"phase": "idle"} and after[-1]["justUpdated"] is False

        # With automatic updates on, a check that finds a newer version installs it.
        app.control.invoke("main", "update_settings", {"patch": {"autoUpdate": True}})
        server.publish("1.0.4", package, signature=server.key.signature_b64(b"other", "1.0.4"))
        app.control.emitted()
        assert app.control.invoke("main", "check_for_updates")["available"] == "1.0.4"
        phases = [s["phase"]["phase"] for s in collect_statuses(app, 5, timeout=30)]
        assert phases[:4] == ["checking", "idle", "idle", "installing"] and phases[-1] == "failed"
        assert exe.read_bytes() == old
    finally:
        desktop.close()


def _re(text):
    import re
    return re.escape(text)


def test_an_endpoint_without_https_is_refused_before_any_request(tmp_path, server):
    exe = program_copy(tmp_path / "bin")
    old = exe.read_bytes()
    desktop = Desktop(tmp_path)
    plain = f"http://127.0.0.1:{server.port}/version.json"
    app = start_app(desktop, env=server.env(BRENVIK_TEST_UPDATE_URL=plain), binary=exe)
    try:
        app.control.emitted()
        app.control.invoke("update", "install_update")
        seen = collect_statuses(app, 2)
        assert seen[-1]["phase"] == {
            "phase": "failed",
            "error": "The configured updater endpoint must use a secure protocol like `https`."}
        assert server.requests == []
        assert exe.read_bytes() == old
    finally:
        desktop.close()


def _signature_edited(signature_b64: str, line: int, edit) -> str:
    """The signature file with one of its lines changed by `edit`."""
    lines = base64.b64decode(signature_b64).decode().split("\n")
    lines[line] = edit(lines[line])
    return base64.b64encode("\n".join(lines).encode()).decode()


def _flip_bit(b64_line: str) -> str:
    raw = bytearray(base64.b64decode(b64_line))
    raw[-1] ^= 1
    return base64.b64encode(bytes(raw)).decode()


def _install_error(app, name: str, timeout=60.0) -> str:
    """Starts an install and answers the message of the failed phase it ends in."""
    try:
        app.control.emitted()
        app.control.invoke("update", "install_update")
        deadline = time.monotonic() + scaled(timeout)
        while time.monotonic() < deadline:
            for s in statuses(app.control.emitted()):
                if s["phase"]["phase"] == "failed":
                    return s["phase"]["error"]
            time.sleep(0.05)
    except (OSError, TimeoutError) as e:
        raise AssertionError(f"{name}: the program stopped answering (installed and restarted?)") from e
    raise AssertionError(f"{name}: the install did not fail in time")


def test_attacks_on_an_install_leave_the_program_untouched(tmp_path, server):
    # The target of plain-http redirects serves a release that would install.
    plain = UpdateServer(tmp_path, tls=False)
    exe = program_copy(tmp_path / "bin")
    old = exe.read_bytes()
    desktop = Desktop(tmp_path)
    # 3 s and 4 s in place of the release request's 20 s and the download's 900 s: a
    # server that sends a byte a second is cut off by the deadline over the whole request.
    app = start_app(desktop, env=server.env(BRENVIK_TEST_UPDATE_TIMEOUTS_MS="3000,4000"), binary=exe)
    try:
        key = server.key
        package = old + b"brenvik-update-test"
        older = old + b"an older build"  # rightly signed, as 1.0.1
        signed_older = key.signature_b64(older, "1.0.1")
        plain.route("/version.json", server.manifest("1.0.3", package))
        plain.route("/brenvik", package)
        mismatch = "The update's signature does not match the downloaded package."
        no_update = ("There is no automatic update for this platform yet. "
                     "Get the new version from https://brenvik.dev/download.")
        streamed, announced = huge_manifest(), huge_manifest(announce=True)
        trickle = lambda n: (b" " for _ in range(n))  # noqa: E731
        cases = [
            ("a bad signature", server.manifest("1.0.3", package, _signature_edited(
                key.signature_b64(package, "1.0.3"), 1, _flip_bit)), package, mismatch),
            ("another file's valid signature", server.manifest("1.0.3", package, key.signature_b64(older, "1.0.3")),
             package, mismatch),
            ("the older build's trusted comment altered to the announced version",
             server.manifest("1.0.3", older, _signature_edited(
                 signed_older, 2, lambda c: c.replace("version:1.0.1", "version:1.0.3"))), older,
             "The trusted comment of the update's signature does not match it."),
            ("a downgrade: the older build announced as newer", server.manifest("1.0.3", older, signed_older), older,
             "The update's signature is for version 1.0.1, not for 1.0.3."),
            ("a signature that names no version", server.manifest("1.0.3", package, key.signature_b64(package, None)),
             package, "The update's signature names no version."),
            ("the older build announced as itself", server.manifest("1.0.1", older, signed_older), older,
             "Brenvik is already up to date."),
            ("the manifest redirected to plain http", (302, {"Location": plain.url()}), package,
             f"error following redirect for url ({server.url()})"),
            ("the package redirected to plain http", server.manifest("1.0.3", package),
             (302, {"Location": plain.url("/brenvik")}), f"error following redirect for url ({server.url('/brenvik')})"),
            ("a 100 MB manifest", streamed, None, no_update),
            ("a 100 MB manifest, announced", announced, None, no_update),
            ("a manifest at a byte a second", Stream(trickle(600), delay=1.0), None,
             f"request or response body error for url ({server.url()})"),
            ("a package at a byte a second", server.manifest("1.0.3", package),
             Stream(trickle(600), delay=1.0, length=600), f"request or response body error for url ({server.url('/brenvik')})"),
        ]
        for name, manifest, body, message in cases:
            for path, route in (("/version.json", manifest), ("/brenvik", body)):
                if isinstance(route, tuple):
                    server.route(path, b"", status=route[0], headers=route[1])
                elif route is not None:
                    server.route(path, route)
            assert _install_error(app, name) == message, name
            assert exe.read_bytes() == old, name
            assert leftovers(exe.parent) == [], name
            app.control.invoke("update", "dismiss_update")
        assert plain.requests == []
        assert streamed.sent < streamed.size // 4 and announced.sent < announced.size // 4
    finally:
        desktop.close()
        plain.close()


def test_signed_but_broken_or_endless_packages_are_refused(tmp_path, server):
    # Rightly signed, so only the checks of the package itself stand in the way.
    exe = program_copy(tmp_path / "bin")
    old = exe.read_bytes()
    desktop = Desktop(tmp_path)
    app = start_app(desktop, env=server.env(), binary=exe)
    try:
        limit = max(4 * len(old), 32 << 20)
        size = limit + (64 << 20)
        announced, streamed = huge_package(size, announce=True), huge_package(size)
        # Another program of this machine, padded to the size of ours: whole, but not Brenvik.
        stranger = open("/bin/true", "rb").read()
        stranger += bytes(len(old) - len(stranger))
        not_a_program = "The update package is not a program for this computer."
        cases = [
            ("an empty package", b"", not_a_program),
            ("a script", b"#!/bin/sh\necho 1.0.3\n" + bytes(len(old)), not_a_program),
            ("the program cut at 100,000 bytes", old[:100_000],
             "The update package is incomplete: the program in it is cut short."),
            ("the program less its last byte", old[:-1],
             "The update package is incomplete: the program in it is cut short."),
            ("another program", stranger,
             "The update package does not start on this computer: it did not answer as Brenvik does"),
            ("an endless package, announced", announced,
             f"The update package is too large: {size} bytes announced, at most {limit} taken."),
            ("an endless package, streamed", streamed,
             f"The update package is too large: it goes on beyond {limit} bytes."),
        ]
        for name, package, message in cases:
            signed = package if isinstance(package, bytes) else b"whatever"
            server.route("/version.json", server.manifest("1.0.3", signed, server.key.signature_b64(signed, "1.0.3")))
            server.route("/brenvik", package)
            mark = app.proc.mark()
            assert _install_error(app, name) == message, name
            app.proc.wait_line(r"^\[update\] " + _re(message) + "$", timeout=30, start=mark)
            assert exe.read_bytes() == old, name
            assert leftovers(exe.parent) == [], name
            app.control.invoke("update", "dismiss_update")
        assert announced.sent < size // 4 and streamed.sent <= limit + (8 << 20)
    finally:
        desktop.close()


def test_kill_during_an_install_leaves_nothing_after_the_next_start(tmp_path, server):
    # The new program waits beside the old one while it answers its self-check: a kill
    # then leaves it there, and the next start (through the journal) removes it.
    exe = program_copy(tmp_path / "bin")
    old = exe.read_bytes()
    package = old + b"\0" * 4096 + b"brenvik-update-test"
    server.publish("1.0.3", package)
    desktop = Desktop(tmp_path)
    try:
        landed = 0
        for round_ in range(4):
            app = start_app(desktop, args=["--minimized"], env=server.env(), binary=exe)
            assert [n for n in leftovers(exe.parent)] == [], f"round {round_}: an earlier kill's temporary"
            app.control.invoke("update", "install_update")
            deadline = time.monotonic() + scaled(60)
            while time.monotonic() < deadline and not leftovers(exe.parent):
                time.sleep(0.001)
            group = os.getpgid(app.proc.p.pid)
            os.kill(app.proc.p.pid, signal.SIGKILL)
            app.proc.p.wait(30)
            if exe.read_bytes() == package:
                # Installed before the kill (a loaded machine is slow to look): the
                # program it restarted, in the same group, holds the bus name.
                try:
                    os.killpg(group, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            app.stop()
            landed += bool(leftovers(exe.parent))
            assert exe.read_bytes() in (old, package), f"round {round_}: a cut program file"
            if exe.read_bytes() == package:
                break  # installed before the kill: nothing further to try on this copy
        assert landed > 0, "no kill landed while the new program was beside the old one"
        app = start_app(desktop, args=["--minimized"], env=server.env(), binary=exe)
        wait_until(lambda: leftovers(exe.parent) == [], 30, what="the start-up clean-up beside the program")
        app.control.invoke("main", "quit")
        assert app.proc.wait(30) == 0
    finally:
        desktop.close()
