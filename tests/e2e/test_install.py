"""Installing and running the program the way users get it: `cmake --install` into
a DESTDIR (desktop entry, icons, AppStream data, checked by the desktop's own
validators), the program as one file that brings its own web-process extension
wherever it is copied or updated to, and a start on a desktop without any tray."""
import hashlib
import os
import re
import shutil
import subprocess
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest
from PIL import Image

from app_util import APP_ID, start_app, visible_windows
from harness import BIN, BUILD, ROOT, Desktop, _session_members, have, wait_until
from update_util import UpdateServer, answers, end_restarted

WEBEXT = "libbrenvik-webext.so"
STAMP = b"brenvik-webext-stamp:" + b"0" * 32
FAST = r"^\[brenvik\] raw answer of \d+ bytes through the web-process extension$"
NO_TRAY = r"^\[tray\] no tray on this desktop"


def project_version() -> str:
    m = re.search(r"project\(brenvik VERSION (\S+)", (ROOT / "CMakeLists.txt").read_text())
    return m.group(1)


def mapped_extensions(app) -> set[str]:
    """The extension files mapped by the program's processes (the web process loads it)."""
    found = set()
    for pid in _session_members(app.proc.p.pid):
        try:
            maps = Path(f"/proc/{pid}/maps").read_text()
        except OSError:
            continue
        for line in maps.splitlines():
            if line.endswith("/" + WEBEXT) or line.endswith("/" + WEBEXT + " (deleted)"):
                found.add(line.split(None, 5)[5])
    return found


def wait_extension(app) -> Path:
    """The one extension file that the web process maps."""
    got = wait_until(lambda: mapped_extensions(app), 60, what="the web process mapping the extension")
    assert len(got) == 1, got
    return Path(next(iter(got)))


def capture_uses_fast_path(app):
    """A region capture whose overlay page gets its frame through the extension."""
    mark = app.proc.mark()
    app.control.invoke("main", "start_capture")
    try:
        app.proc.wait_line(FAST, timeout=60, start=mark)
    finally:
        app.control.invoke("main", "cancel_capture")
    assert not re.search(r"through the scheme", app.proc.output())


def carried_dir_line(app) -> str:
    m = app.proc.wait_line(r"^\[brenvik\] web-process extension: (\S+) \(carried\)$")
    return m.group(1)


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    dest = tmp_path_factory.mktemp("destdir")
    subprocess.run(["cmake", "--install", str(BUILD), "--prefix", "/usr"], env={**os.environ, "DESTDIR": str(dest)},
                   check=True, capture_output=True, timeout=300)
    return dest


def test_install_tree_validates_and_runs_with_the_fast_path(installed, tmp_path):
    usr = installed / "usr"
    files = sorted(str(p.relative_to(usr)) for p in usr.rglob("*") if p.is_file())
    assert files == sorted([
        "bin/brenvik",
        f"lib/brenvik/webext/{WEBEXT}",
        f"share/applications/{APP_ID}.desktop",
        f"share/metainfo/{APP_ID}.metainfo.xml",
        f"share/icons/hicolor/32x32/apps/{APP_ID}.png",
        f"share/icons/hicolor/128x128/apps/{APP_ID}.png",
        f"share/icons/hicolor/256x256/apps/{APP_ID}.png",
    ])
    assert (usr / "bin/brenvik").read_bytes() == Path(BIN).read_bytes()
    assert os.access(usr / "bin/brenvik", os.X_OK)
    for size in (32, 128, 256):
        assert Image.open(usr / f"share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png").size == (size, size)

    desktop_file = usr / f"share/applications/{APP_ID}.desktop"
    r = subprocess.run(["desktop-file-validate", str(desktop_file)], capture_output=True, text=True)
    assert r.returncode == 0 and r.stdout.strip() == "", r.stdout + r.stderr
    entry = dict(ln.split("=", 1) for ln in desktop_file.read_text().splitlines() if "=" in ln)
    assert entry["Name"] == "Brenvik"
    assert entry["Exec"] == "/usr/bin/brenvik"  # the prefix, not the DESTDIR
    assert entry["Icon"] == APP_ID
    assert entry["Comment"] and entry["Categories"] and entry["Keywords"]

    meta = usr / f"share/metainfo/{APP_ID}.metainfo.xml"
    r = subprocess.run(["appstreamcli", "validate", "--no-net", str(meta)], capture_output=True, text=True)
    assert r.returncode == 0, r.stdout + r.stderr
    root = ET.parse(meta).getroot()
    assert root.findtext("id") == APP_ID
    assert root.find("launchable").text == f"{APP_ID}.desktop"
    assert [r.get("version") for r in root.iter("release")] == [project_version()]
    shots = [img.text for img in root.iter("image")]
    assert shots and all((ROOT / "docs/screenshots" / u.rsplit("/", 1)[1]).is_file() for u in shots), shots

    desktop = Desktop(tmp_path, width=800, height=600, tray=True)
    try:
        app = start_app(desktop, args=["--minimized"], binary=usr / "bin/brenvik")
        folder = carried_dir_line(app)
        assert Path(folder).parent == tmp_path / "run"
        assert wait_extension(app) == Path(folder) / WEBEXT
        capture_uses_fast_path(app)
        assert not re.search(NO_TRAY, app.proc.output(), re.M)  # the watcher hosts the tray
    finally:
        desktop.close()


# The runtime folder refused, so the installed extension serves: the folder open to
# others, a link in its place (to a folder that would pass), no runtime folder at all.
@pytest.mark.parametrize("case", ["open to other users", "link", "no runtime folder"])
def test_unusable_runtime_folder_falls_back_to_the_installed_extension(installed, tmp_path, case):
    exe = installed / "usr/bin/brenvik"
    desktop = Desktop(tmp_path, width=800, height=600)
    try:
        probe = start_app(desktop, args=["--minimized"], binary=exe)
        name = Path(carried_dir_line(probe)).name
        probe.stop()
        run = tmp_path / "run2"
        run.mkdir(mode=0o700)
        env = {"XDG_RUNTIME_DIR": str(run)}
        if case == "open to other users":
            (run / name).mkdir()
            os.chmod(run / name, 0o755)
            why = "is open to other users"
        elif case == "link":
            (run / "elsewhere").mkdir(mode=0o700)
            os.symlink(run / "elsewhere", run / name)
            why = "is not a folder of ours"
        else:
            env = {"XDG_RUNTIME_DIR": ""}
            why = "no runtime folder"
        app = start_app(desktop, args=["--minimized"], binary=exe, env=env)
        line = app.proc.wait_line(r"^\[brenvik\] web-process extension: (\S+) \(installed; the carried copy: (.*)\)$")
        assert Path(line.group(1)) == installed / "usr/lib/brenvik/webext"
        assert why in line.group(2)
        assert wait_extension(app) == installed / "usr/lib/brenvik/webext" / WEBEXT
        assert not (run / "elsewhere" / WEBEXT).exists()
        capture_uses_fast_path(app)
    finally:
        desktop.close()


def test_copied_executable_alone_brings_its_extension(tmp_path):
    alone = tmp_path / "somewhere" / "brenvik"
    alone.parent.mkdir()
    shutil.copy2(BIN, alone)
    desktop = Desktop(tmp_path, width=800, height=600)
    try:
        app = start_app(desktop, args=["--minimized"], binary=alone)
        folder = Path(carried_dir_line(app))
        assert wait_extension(app) == folder / WEBEXT
        assert folder.stat().st_mode & 0o777 == 0o700
        # The carried copy is the extension as built, with its stamp.
        assert STAMP in (folder / WEBEXT).read_bytes()
        capture_uses_fast_path(app)
    finally:
        desktop.close()

    # Without BRENVIK_DEBUG a missing extension is still said, once.
    (tmp_path / "run2").write_text("")  # a file where the runtime folder should be
    desktop = Desktop(tmp_path / "second", width=800, height=600)
    try:
        app = start_app(desktop, args=["--minimized"], binary=alone, debug=False,
                        env={"XDG_RUNTIME_DIR": str(tmp_path / "run2")})
        app.proc.wait_line(r"^\[shell\] no web-process extension \(.+\): raw answers take the slow path$")
        app.control.invoke("main", "quit")
        assert app.proc.wait(30) == 0
        assert len(re.findall(r"no web-process extension", app.proc.output())) == 1

        # Without it the pages still hear the program's events: the second of two
        # sessions reaches a page that is already loaded only by its start event.
        app = start_app(desktop, args=["--minimized"], binary=alone, env={"XDG_RUNTIME_DIR": str(tmp_path / "run2")})
        for _ in range(2):
            mark = app.proc.mark()
            app.control.invoke("main", "start_capture")
            app.proc.wait_line(r"overlay \d+ visible after", timeout=60, start=mark)
            app.control.invoke("main", "cancel_capture")
        assert re.search(r"through the scheme", app.proc.output())
    finally:
        desktop.close()


def test_updated_executable_runs_with_the_new_extension(tmp_path):
    """The updater replaces the program file and restarts; the new build's extension
    (here: the same program with the carried extension's stamp changed) is the one
    the web process then loads, not the one the old build left in the runtime folder."""
    exe = tmp_path / "bin" / "brenvik"
    exe.parent.mkdir()
    shutil.copy2(BIN, exe)
    old = exe.read_bytes()
    assert old.count(STAMP) == 1
    newer_stamp = b"brenvik-webext-stamp:" + hashlib.sha256(b"newer").hexdigest()[:32].encode()
    package = old.replace(STAMP, newer_stamp)
    server = UpdateServer(tmp_path)
    server.publish("1.0.3", package)
    desktop = Desktop(tmp_path, width=800, height=600)
    app = start_app(desktop, args=["--minimized"], env=server.env(), binary=exe)
    group = app.proc.p.pid
    try:
        first = wait_extension(app)
        assert STAMP in first.read_bytes()
        mark = app.proc.mark()
        assert app.control.invoke("update", "install_update") is None
        app.proc.wait_line(r"^\[update\] installed 1\.0\.3, restarting$", timeout=60, start=mark)
        assert app.proc.wait(30, output=False) == 0
        assert exe.read_bytes() == package

        folder = Path(app.proc.wait_line(r"^\[brenvik\] web-process extension: (\S+) \(carried\)$",
                                         timeout=60, start=mark).group(1))
        assert folder != first.parent
        app.control.close()
        wait_until(lambda: answers(app), 60, what="the restarted program answering")
        wait_until(lambda: {Path(p) for p in mapped_extensions(app)} == {folder / WEBEXT}, 60,
                   what="only the new build's extension mapped")
        assert newer_stamp in (folder / WEBEXT).read_bytes()
        assert STAMP in first.read_bytes()  # the old build's copy is left as it was
        capture_uses_fast_path(app)
        app.control.invoke("main", "quit")
    finally:
        end_restarted(app, group)
        desktop.close()
        server.close()


@pytest.mark.skipif(not have("xdotool"), reason="needs xdotool")
def test_starts_without_a_tray_host(tmp_path):
    """No StatusNotifierWatcher and no system tray: the program says how to reach it,
    keeps running, and a second start shows the settings. Also run against the
    sanitized build (scripts/test), where the tray library's own fallback used to
    read past the end of an array at every start."""
    desktop = Desktop(tmp_path, width=800, height=600)
    try:
        app = start_app(desktop)
        line = app.proc.wait_line(NO_TRAY + r".*$", timeout=60).group(0)
        assert line == ('[tray] no tray on this desktop (no StatusNotifierWatcher, no system tray): '
                        'press Ctrl+Shift+A to capture a region, run "brenvik" again for the settings')
        assert app.second().returncode == 0
        wait_until(lambda: visible_windows(desktop, "^Brenvik Settings$"), 60, what="the settings window")
        assert app.proc.p.poll() is None
        app.control.invoke("main", "quit")
        assert app.proc.wait(60) == 0
        out = app.proc.output()
        assert len(re.findall(NO_TRAY, out, re.M)) == 1
        assert "AddressSanitizer" not in out and "runtime error" not in out, out
    finally:
        desktop.close()


def test_legacy_system_tray_gets_the_icon_without_a_watcher(tmp_path):
    """With only an XEmbed system tray on the desktop the program docks a status icon
    there (its own, not the tray library's fallback) and says nothing about a missing tray."""
    desktop = Desktop(tmp_path, width=800, height=600)
    try:
        tray = desktop.spawn(["/usr/bin/python3", Path(__file__).parent / "xembed_tray.py"], name="xembed-tray")
        tray.wait_line(r"^ready$")
        app = start_app(desktop, args=["--minimized"])
        dock = int(tray.wait_line(r"^dock (\d+)$", timeout=60).group(1))
        assert dock > 0
        app.control.invoke("main", "quit")
        assert app.proc.wait(60) == 0
        assert not re.search(NO_TRAY, app.proc.output(), re.M)
    finally:
        desktop.close()
