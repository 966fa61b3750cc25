"""The Wayland screencopy backend against headless sway, with grim as the reference."""
import json
import shutil
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

from capture_util import Sway, assert_same_pixels, grab_tool, load_rgba, pattern

pytestmark = pytest.mark.skipif(not (shutil.which("sway") and shutil.which("grim")),
                                reason="sway and grim are needed")


@pytest.fixture
def sway(tmp_path):
    bg = tmp_path / "bg.png"
    Image.fromarray(pattern(1280, 720, seed=3)).save(bg)
    s = Sway(bg)
    s.swaymsg("create_output")
    s.swaymsg("output", "HEADLESS-1", "mode", "1280x720", "pos", "0", "0", "scale", "1")
    s.swaymsg("output", "HEADLESS-2", "mode", "1280x720", "pos", "1280", "0", "scale", "2")
    settle(s, tmp_path)
    yield s
    s.close()


def settle(sway, tmp_path):
    """The background client redraws after the scale change: wait until two
    reference grabs of each output agree."""
    from harness import wait_until

    def still(name):
        shots = []
        for i in range(2):
            p = tmp_path / f"settle-{name}-{i}.png"
            sway.run(["grim", "-o", name, p])
            shots.append(np.asarray(Image.open(p).convert("RGB")))
        return shots[0].std() > 20 and (shots[0] == shots[1]).all()

    for name in ("HEADLESS-1", "HEADLESS-2"):
        wait_until(lambda: still(name), 20, interval=0.2, what=f"a steady picture on {name}")


def grab_lines(sway, *args, env=None):
    r = sway.run([grab_tool(), *args], env=env)
    return [json.loads(l) for l in r.stdout.decode().splitlines() if l.strip()]


@pytest.mark.parametrize("session_env", [{}, {"XDG_SESSION_TYPE": None}],
                         ids=["session-type-wayland", "only-wayland-display"])
def test_monitors_match_sway_and_images_match_grim(sway, tmp_path, session_env):
    outputs = sorted(sway.outputs(), key=lambda o: o["name"])
    assert [o["name"] for o in outputs] == ["HEADLESS-1", "HEADLESS-2"]
    listed = sorted(grab_lines(sway, "list", env=session_env), key=lambda m: m["name"])
    for m, o in zip(listed, outputs):
        r = o["rect"]
        assert (m["name"], m["x"], m["y"], m["width"], m["height"], m["scale"], m["primary"]) == (
            o["name"], r["x"], r["y"], r["width"], r["height"], o["scale"], False)

    out = tmp_path / "ours"
    out.mkdir()
    shots = grab_lines(sway, "capture", out, env=session_env)
    assert [s["id"] for s in shots] == [m["id"] for m in grab_lines(sway, "list", env=session_env)]
    for s in shots:
        ref = tmp_path / f"grim-{s['name']}.png"
        sway.run(["grim", "-o", s["name"], ref])
        want = np.asarray(Image.open(ref).convert("RGB"))
        assert (s["imageWidth"], s["imageHeight"]) == (1280, 720)
        assert_same_pixels(load_rgba(s["path"]), want, s["name"])
        assert want.std() > 20, "the reference shows no picture"


def test_no_compositor_is_a_listing_failure(sway):
    r = sway.run([grab_tool(), "list"], env={"WAYLAND_DISPLAY": "wayland-missing"}, check=False)
    assert r.returncode == 1
    assert "cannot list monitors: cannot connect to the Wayland display" in r.stderr.decode()


@pytest.fixture
def portal(sway, tmp_path):
    """Starts the portal stand-in in a given mode on a private bus; answers the
    stub's process and the environment for brenvik-grab."""
    import sys

    from harness import Proc, start_session_bus

    bus, address = start_session_bus(dict(sway.env))
    stubs = []

    def start(mode="answer", **env):
        stub = Proc([sys.executable, str(Path(__file__).with_name("capture_portal_stub.py")), str(tmp_path), mode],
                    dict(sway.env, DBUS_SESSION_BUS_ADDRESS=address), name="portal")
        stubs.append(stub)
        stub.wait_line("^ready$", 30)
        return stub, {"DBUS_SESSION_BUS_ADDRESS": address, "BRENVIK_TEST_CAPTURE_BACKEND": "portal", **env}

    try:
        yield start
    finally:
        for stub in stubs:
            stub.kill()
        bus.kill()
        bus.wait(3)


@pytest.mark.parametrize("mode", ["answer", "own-handle"])
def test_portal_backend_cuts_each_output_from_the_desktop_shot(sway, tmp_path, portal, mode):
    """Without screencopy the desktop portal's one picture of the whole desktop
    is cut into monitors; the portal's file is removed once read. A portal that
    names the request itself is followed to the handle it answers. The monitors'
    grabs run one after another a second apart: they share the capture's shot by
    the capture, not by their timing."""
    import re

    stub, hook = portal(mode, BRENVIK_TEST_CAPTURE_APART_MS="1000")
    listed = grab_lines(sway, "list", env=hook)
    assert [(m["name"], m["x"], m["width"], m["scale"]) for m in sorted(listed, key=lambda m: m["name"])] == [
        ("HEADLESS-1", 0, 1280, 1.0), ("HEADLESS-2", 1280, 640, 2.0)]
    out = tmp_path / "ours"
    out.mkdir()
    shots = grab_lines(sway, "capture", out, env=hook)
    # Both monitors share one portal shot, and its file is gone.
    assert len(list(tmp_path.glob("ref-*.png"))) == 1
    assert list(tmp_path.glob("portal-*.png")) == []
    desk = np.asarray(Image.open(next(tmp_path.glob("ref-*.png"))).convert("RGB"))
    # grim's desktop picture is at the largest scale, 2: the logical desktop 1920 x 720 doubled.
    assert desk.shape[:2] == (1440, 3840)
    for s in shots:
        x0 = 0 if s["name"] == "HEADLESS-1" else 2560
        w = 2560 if s["name"] == "HEADLESS-1" else 1280
        assert (s["imageWidth"], s["imageHeight"]) == (w, 1440 if s["name"] == "HEADLESS-1" else 720)
        assert_same_pixels(load_rgba(s["path"]), desk[0:s["imageHeight"], x0:x0 + w], s["name"])
    # A second capture asks again, with a token that is fresh random, not a
    # counter or the process id.
    (tmp_path / "again").mkdir()
    grab_lines(sway, "capture", tmp_path / "again", env=hook)
    assert len(list(tmp_path.glob("ref-*.png"))) == 2
    tokens = re.findall(r"^token (\S+)$", stub.output(), re.M)
    assert len(tokens) == 2 and tokens[0] != tokens[1], tokens
    assert all(re.fullmatch(r"brenvik_[0-9a-f]{32}", t) for t in tokens), tokens


def test_portal_request_is_closed_when_it_times_out(sway, tmp_path, portal):
    stub, hook = portal("silent", BRENVIK_TEST_PORTAL_TIMEOUT_MS="1500")
    out = tmp_path / "ours"
    out.mkdir()
    r = sway.run([grab_tool(), "capture", out], env=hook, check=False)
    assert r.returncode == 1
    assert "the screenshot portal did not answer" in r.stderr.decode()
    token = stub.wait_line(r"^token (\S+)$", 5).group(1)
    closed = stub.wait_line(r"^closed (\S+)$", 10).group(1)
    assert closed.endswith("/" + token)


def test_rotated_and_flipped_outputs_come_upright(sway, tmp_path):
    for transform in ("90", "flipped-270"):
        sway.swaymsg("output", "HEADLESS-1", "transform", transform)
        settle(sway, tmp_path)
        rect = next(o for o in sway.outputs() if o["name"] == "HEADLESS-1")["rect"]
        out = tmp_path / transform
        out.mkdir()
        shot = next(s for s in grab_lines(sway, "capture", out) if s["name"] == "HEADLESS-1")
        assert (shot["width"], shot["height"]) == (rect["width"], rect["height"]) == (720, 1280)
        ref = tmp_path / f"grim-{transform}.png"
        sway.run(["grim", "-o", "HEADLESS-1", ref])
        assert_same_pixels(load_rgba(shot["path"]), np.asarray(Image.open(ref).convert("RGB")), transform)
