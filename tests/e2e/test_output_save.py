"""Saving and copying PNGs through the real binary: fresh names, the x-path header,
the clipboard read back by another program, the save-as dialog and the folder opener."""
from __future__ import annotations

import re
import time
from pathlib import Path

import numpy as np
import pytest

from app_util import CommandError, start_app
from harness import Desktop, wait_until
from output_util import Events, clipboard_png, decode, fake_folder_opener, png_bytes, rgba_noise

TS = r"\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d"


def test_save_png_names_and_paths(desktop, tmp_path):
    shots = tmp_path / "shots"
    app = start_app(desktop, settings={"saveDir": f"  {shots}  ", "filePrefix": "Shot",
                                       "copyOnSave": False, "afterCapture": "save"})
    c = app.control
    png = png_bytes(rgba_noise(40, 30, 1))

    # Fresh names: the folder is created; a second save in the same second numbers from 2.
    first = Path(c.invoke("main", "save_png", raw=png))
    assert first.parent == shots and re.fullmatch(rf"Shot_{TS}\.png", first.name)
    assert first.read_bytes() == png
    names = {first.name}
    for _ in range(2):
        names.add(Path(c.invoke("main", "save_png", raw=png)).name)
    assert len(names) == 3 and not any(n.endswith("_1.png") for n in names)

    # The x-path header, percent-decoded; a missing extension is added, case kept.
    target = tmp_path / "out" / "shot"
    enc = str(target).replace("/", "%2F")
    assert c.invoke("main", "save_png", raw=png, headers={"x-path": enc}) == f"{target}.png"
    assert Path(f"{target}.png").read_bytes() == png
    upper = tmp_path / "a.PNG"
    assert c.invoke("main", "save_png", raw=png, headers={"x-path": str(upper).replace("/", "%2f")}) == str(upper)
    # An existing file is replaced.
    newer = png_bytes(rgba_noise(8, 8, 2))
    assert c.invoke("main", "save_png", raw=newer, headers={"x-path": enc}) == f"{target}.png"
    assert Path(f"{target}.png").read_bytes() == newer
    # Another extension is refused and creates nothing.
    jpg = tmp_path / "a.jpg"
    assert c.error("main", "save_png", raw=png, headers={"x-path": str(jpg)}) == f"{jpg} is not a .png file"
    assert not jpg.exists()
    # A value with a byte outside tab and 0x20..0x7E is ignored: a fresh name in the folder.
    for bad in ["/tmp/x\x7f.png", "/tmp/caf\u00e9.png"]:
        p = Path(c.invoke("main", "save_png", raw=png, headers={"x-path": bad}))
        assert p.parent == shots
    # A NUL byte after decoding is refused, never cut short.
    assert "NUL" in c.error("main", "save_png", raw=png, headers={"x-path": f"{tmp_path}/x%00.png"})
    assert not (tmp_path / "x").exists() and not (tmp_path / "x.png").exists()

    # default_save_dir ignores saveDir and creates nothing.
    default = Path(c.invoke("main", "default_save_dir"))
    assert default == desktop.home / "Screenshots" and not default.exists()


def test_copy_png_survives_a_bad_body_and_copy_on_save_fills_the_clipboard(desktop, tmp_path):
    app = start_app(desktop, settings={"saveDir": str(tmp_path / "s"), "copyOnSave": True})
    c = app.control
    img = rgba_noise(64, 48, 3)
    assert c.invoke("main", "copy_png", raw=png_bytes(img)) is None
    assert (decode(clipboard_png(desktop)) == img).all()

    # Bytes that are no PNG fail with the decoder's text and leave the clipboard alone.
    assert c.error("main", "copy_png", raw=b"") == "not a PNG image"
    assert c.error("main", "copy_png", raw=b"GIF89a....") == "not a PNG image"
    assert (decode(clipboard_png(desktop)) == img).all()

    other = rgba_noise(20, 10, 4)
    saved = Path(c.invoke("main", "save_png", raw=png_bytes(other)))
    assert saved.exists()
    assert (decode(clipboard_png(desktop)) == other).all()

    # save_png refuses such bytes too, before any file gets a screenshot's name, and
    # an explicit path that links to something else than a PNG.
    assert c.error("main", "save_png", raw=b"") == "not a PNG image"
    assert c.error("main", "save_png", raw=b"GIF89a....", headers={"x-path": str(tmp_path / "g.png")}) \
        == "not a PNG image"
    assert sorted(p.name for p in (tmp_path / "s").iterdir()) == [saved.name]
    assert not (tmp_path / "g.png").exists()
    notes = tmp_path / "notes.txt"
    notes.write_text("mine")
    (tmp_path / "link.png").symlink_to(notes)
    assert c.error("main", "save_png", raw=png_bytes(other), headers={"x-path": str(tmp_path / "link.png")}) \
        == f"{tmp_path / 'link.png'} is a link to {notes}, which is not a .png file"
    assert notes.read_text() == "mine"


def test_a_failed_save_still_copies_when_asked(tmp_path):
    # The save folder is a file: the picture must still reach the clipboard, and the
    # failure says both what failed and where the picture is.
    from capture_util import paint_root
    d = Desktop(tmp_path, 640, 480)
    try:
        screen = rgba_noise(640, 480, 9)[..., :3].copy()
        paint_root(d, screen)
        folder = tmp_path / "not-a-folder"
        folder.write_text("x")
        app = start_app(d, settings={"afterCapture": "save", "saveDir": str(folder), "copyOnSave": True})
        ev = Events(app)
        app.control.invoke("main", "start_fullscreen_capture")
        message = ev.wait("capture-error", timeout=60)["payload"]
        assert message.startswith(f"cannot create {folder}: "), message
        assert message.endswith("; the screenshot was copied to the clipboard"), message
        app.proc.wait_line("^" + re.escape(f"[capture] {message}") + "$", timeout=30)
        assert not ev.named("capture-done")
        got = wait_until(lambda: clipboard_png(d), 30, what="the picture on the clipboard")
        assert (decode(got) == np.dstack([screen, np.full((480, 640), 255, np.uint8)])).all()
        assert folder.read_text() == "x"
    finally:
        d.close()


def test_save_as_with_the_dialog_seam(desktop, tmp_path):
    answer = tmp_path / "answer"
    answer.write_text("cancel\n")
    shots = tmp_path / "shots"
    app = start_app(desktop, settings={"saveDir": str(shots), "filePrefix": "Shot", "copyOnSave": False},
                    env={"BRENVIK_TEST_DIALOG": str(answer)})
    events = Events(app)
    png = png_bytes(rgba_noise(16, 16, 5))

    mark = app.proc.mark()
    assert app.control.invoke("main", "save_png_as", raw=png) is None
    line = app.proc.wait_line(r"\[shell\] dialog save (.*)$", 30, mark).group(1)
    assert '"title":"Save screenshot"' in line and '"filters":[{"extensions":["png"],"name":"PNG image"}]' in line
    assert re.search(rf'"defaultPath":"{re.escape(str(shots))}/Shot_{TS}\.png"', line), line
    app.proc.wait_line(r"save as: cancelled", 30, mark)
    assert shots.is_dir()  # made before the dialog opened
    assert not [e for e in events.poll() if e["event"] in ("capture-done", "capture-error")]

    answer.write_text(f"{tmp_path}/shot.jpg\n")
    app.control.invoke("main", "save_png_as", raw=png)
    assert events.wait("capture-error")["payload"] == f"{tmp_path}/shot.jpg is not a .png file"

    answer.write_text(f"{tmp_path}/shot\n")
    app.control.invoke("main", "save_png_as", raw=png)
    done = events.wait("capture-done")
    assert done["payload"] == f"{tmp_path}/shot.png" and done["target"] == "*"
    assert (tmp_path / "shot.png").read_bytes() == png


def test_open_save_dir_hands_the_absolute_folder_to_the_opener(desktop, tmp_path):
    log = tmp_path / "opened.txt"
    env = fake_folder_opener(desktop, log)
    folder = tmp_path / "not" / "yet"
    app = start_app(desktop, settings={"saveDir": str(folder)}, env=env)
    assert app.control.invoke("main", "open_save_dir") is None
    assert folder.is_dir()
    wait_until(lambda: log.exists() and log.read_text(), 30, what="the opener")
    assert log.read_text().splitlines() == [str(folder)]


def test_real_save_dialog_driven_by_keys(tmp_path):
    d = Desktop(tmp_path, 1280, 800, wm=True)
    try:
        app = start_app(d, settings={"saveDir": str(tmp_path / "shots"), "copyOnSave": False})
        events = Events(app)
        png = png_bytes(rgba_noise(32, 32, 6))
        app.control.invoke("main", "save_png_as", raw=png)
        wid = wait_until(lambda: d.run(["xdotool", "search", "--onlyvisible", "--name", "^Save screenshot$"],
                                       check=False).stdout.decode().split(), 20, what="the save dialog")[0]
        target = tmp_path / "shot.png"
        done = None
        # The chooser takes its own time to settle its focus on a loaded machine:
        # type the name again while the dialog is still up and nothing was saved.
        for _ in range(4):
            time.sleep(0.5)
            d.run(["xdotool", "windowactivate", "--sync", wid], check=False)
            # The chooser preselects the name without its extension: select the whole entry.
            d.run(["xdotool", "key", "--clearmodifiers", "End", "shift+Home"])
            d.run(["xdotool", "type", "--delay", "20", str(target)])
            d.run(["xdotool", "key", "Return"])
            try:
                done = events.wait("capture-done", 8)
                break
            except TimeoutError:
                still_up = d.run(["xdotool", "search", "--onlyvisible", "--name", "^Save screenshot$"],
                                 check=False).stdout.split()
                assert still_up, "the dialog closed without saving"
        assert done is not None, "the save dialog never took the typed name"
        assert done["payload"] == str(target)
        assert target.read_bytes() == png
    finally:
        d.close()
