"""kill -9 while the real binary writes a screenshot: no file under a screenshot's name is
ever truncated, and the next start removes the hidden temporary the kill left."""
from __future__ import annotations

import io
import os
import random
import signal
import threading
import time

from PIL import Image

from app_util import start_app
from harness import wait_until
from output_util import png_bytes, rgba_noise

ROUNDS = 20


def _save_in_background(app, png_file):
    def call():
        try:
            app.control.call("main", "save_png", raw_file=png_file)
        except (OSError, ValueError):
            pass  # the app died under the call, as intended
    t = threading.Thread(target=call, daemon=True)
    t.start()
    return t


def test_kill_during_a_fresh_save_never_leaves_a_truncated_png(desktop, tmp_path):
    shots = tmp_path / "shots"
    shots.mkdir()
    # 4K noise compresses badly (about 33 MB): writing and syncing it takes a while.
    width, height = 3840, 2160
    png = png_bytes(rgba_noise(width, height, 7))
    png_file = tmp_path / "shot.png"
    png_file.write_bytes(png)
    rng = random.Random(20261216)
    leftovers = 0
    for round_ in range(ROUNDS):
        app = start_app(desktop, settings={"saveDir": str(shots), "copyOnSave": False,
                                           "filePrefix": f"Round{round_}"})
        assert not [n for n in os.listdir(shots) if n.startswith(".brenvik-")], \
            "the start removes the temporaries an earlier kill left"
        before = set(os.listdir(shots))
        caller = _save_in_background(app, png_file)
        if round_ % 2 == 0:
            # The moment anything appears in the folder.
            deadline = time.monotonic() + 60
            while set(os.listdir(shots)) == before and time.monotonic() < deadline:
                pass
        else:
            time.sleep(rng.uniform(0.0, 0.6))
        os.kill(app.proc.p.pid, signal.SIGKILL)
        app.proc.p.wait(30)
        caller.join(30)
        app.stop()
        names = os.listdir(shots)
        leftovers += sum(n.startswith(".brenvik-") for n in names)
        for name in names:
            if name.startswith(".brenvik-"):
                continue
            data = (shots / name).read_bytes()
            assert data == png, f"round {round_}: {name} holds {len(data)} of {len(png)} bytes"
            with Image.open(io.BytesIO(data)) as im:
                im.load()
                assert im.size == (width, height)
    # Some kill landed mid-write (else the test proved nothing); the next start cleans up.
    assert leftovers > 0, "no kill landed while a screenshot was being written"
    start_app(desktop, settings={"saveDir": str(shots), "copyOnSave": False})
    wait_until(lambda: not [n for n in os.listdir(shots) if n.startswith(".brenvik-")], 30,
               what="the start-up clean-up")


def test_kill_during_an_explicit_path_save_leaves_nothing_after_the_next_start(desktop, tmp_path):
    # A "Save as" into a folder the start-up knows nothing of: the run before noted it.
    shots, away = tmp_path / "shots", tmp_path / "away"
    away.mkdir()
    png = png_bytes(rgba_noise(3840, 2160, 8))
    png_file = tmp_path / "shot.png"
    png_file.write_bytes(png)
    (away / "keep.png").write_bytes(b"the user's own file")
    settings = {"saveDir": str(shots), "copyOnSave": False}
    rng = random.Random(20261217)
    landed = 0
    for round_ in range(8):
        app = start_app(desktop, settings=settings)
        assert not [n for n in os.listdir(away) if n.startswith(".brenvik-")], \
            f"round {round_}: the start left an earlier kill's temporary"
        target = away / f"shot{round_}.png"

        def call():
            try:
                app.control.call("main", "save_png", raw_file=png_file, headers={"x-path": str(target)})
            except (OSError, ValueError):
                pass
        caller = threading.Thread(target=call, daemon=True)
        caller.start()
        if round_ % 2 == 0:
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline and not target.exists() and \
                    not [n for n in os.listdir(away) if n.startswith(".brenvik-")]:
                pass
        else:
            time.sleep(rng.uniform(0.0, 0.6))
        os.kill(app.proc.p.pid, signal.SIGKILL)
        app.proc.p.wait(30)
        caller.join(30)
        app.stop()
        landed += bool([n for n in os.listdir(away) if n.startswith(".brenvik-")])
        if target.exists():
            assert target.read_bytes() == png, f"round {round_}: a cut file under the target's name"
    assert landed > 0, "no kill landed while the file was being written"
    start_app(desktop, settings=settings)
    wait_until(lambda: not [n for n in os.listdir(away) if n.startswith(".brenvik-")], 30,
               what="the start-up clean-up beside the explicit path")
    assert (away / "keep.png").read_bytes() == b"the user's own file"
