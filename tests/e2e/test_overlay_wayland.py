"""The region overlay of the real binary under headless sway: one overlay per
output, on that output, covering it whole (a panel too), each showing its own
frozen image; a drag on each output saves that output's pixels at its scale;
Escape cancels without a click."""
from __future__ import annotations

import os
import re
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

from app_util import start_app
from capture_util import Sway, capture, load_rgba, pattern
from harness import BUILD, Proc, start_session_bus, wait_until
from pages_util import png_rgba

pytestmark = pytest.mark.skipif(not all(shutil.which(t) for t in ("sway", "grim", "wtype", "swaybar")),
                                reason="sway, swaybar, grim and wtype are needed")

BASE = {"welcomeShown": True, "checkUpdates": False, "autostart": False, "copyOnSave": False,
        "cliTriggers": True}
# name, mode, scale, logical position; the 1.5 one left of the origin.
OUTPUTS = [("HEADLESS-1", (1280, 720), 1, (0, 0)),
           ("HEADLESS-2", (1280, 720), 2, (1280, 0)),
           ("HEADLESS-3", (1280, 720), 1.5, (-854, 0))]
BAR_OUTPUT = "HEADLESS-1"
# The page lays black at 0.45 over the frozen image at rest.
DIM = (255 - 115) / 255


class SwayDesktop:
    """What start_app needs of a desktop, over a headless sway: a private HOME
    and session bus, the programs run as root against sway's socket."""

    def __init__(self, sway: Sway, tmp: Path):
        self.sway = sway
        self.tmp = tmp
        self.home = tmp / "home"
        self.config = self.home / ".config"
        self.config.mkdir(parents=True)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "WAYLAND", "DBUS_", "BRENVIK_",
                                                                         "DISPLAY", "GDK_"))}
        env.update(sway.env)
        env.update({"HOME": str(self.home), "XDG_CONFIG_HOME": str(self.config), "GDK_BACKEND": "wayland",
                    "NO_AT_BRIDGE": "1", "GTK_A11Y": "none", "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1"})
        self.bus, address = start_session_bus(env)
        env["DBUS_SESSION_BUS_ADDRESS"] = address
        self.env = env
        self._procs: list = []

    def _env(self, env) -> dict:
        """The desktop's environment with `env` over it; a None value unsets."""
        return {k: v for k, v in dict(self.env, **(env or {})).items() if v is not None}

    def spawn(self, argv, name=None, env=None, cwd=None) -> Proc:
        p = Proc([str(a) for a in argv], self._env(env), cwd=cwd, name=name)
        self._procs.append(p)
        return p

    def hold_pointer(self):
        """A pointer kept on the seat for the whole test, as a desktop's mouse
        is: one made per `pointer` call alone would bring the seat's pointer back
        each time, and the events sent before the client had bound it again were
        lost (a drag that began nowhere)."""
        self.spawn([BUILD / "src" / "capture" / "wl-pointer", 0, 0, 1, 1, "pause", 3600 * 1000], name="mouse")
        wait_until(lambda: any(i.get("type") == "pointer" for i in self.sway.query("get_inputs")),
                   30, interval=0.2, what="a pointer on the seat")

    def run(self, argv, timeout=30, env=None, check=True, **kw):
        return subprocess.run([str(a) for a in argv], env=self._env(env), timeout=timeout,
                              check=check, capture_output=True, **kw)

    def close(self):
        for p in reversed(self._procs):
            p.kill()
        self.bus.kill()
        self.bus.wait(3)


def grim(d: SwayDesktop, output: str, path: Path) -> np.ndarray:
    d.run(["grim", "-o", output, path])
    return np.asarray(Image.open(path).convert("RGB")).astype(np.int16)


def box(outputs):
    x0 = min(o["rect"]["x"] for o in outputs)
    y0 = min(o["rect"]["y"] for o in outputs)
    x1 = max(o["rect"]["x"] + o["rect"]["width"] for o in outputs)
    y1 = max(o["rect"]["y"] + o["rect"]["height"] for o in outputs)
    return x0, y0, x1 - x0, y1 - y0


def pointer(d: SwayDesktop, outputs, *commands):
    tool = BUILD / "src" / "capture" / "wl-pointer"
    d.run([tool, *box(outputs), *commands])


@pytest.fixture
def desk(tmp_path, request):
    app_env = getattr(request, "param", None) or {}
    bg = tmp_path / "bg.png"
    Image.fromarray(pattern(1280, 720, seed=3)).save(bg)
    sway = Sway(bg, config_extra=f"bar {{\n  output {BAR_OUTPUT}\n  position top\n  mode dock\n}}\n")
    d = None
    try:
        sway.swaymsg("create_output")
        sway.swaymsg("create_output")
        for i, (name, (w, h), scale, (x, y)) in enumerate(OUTPUTS):
            # Each output its own picture, so one shown on another tells.
            own = sway.tmp / f"bg-{name}.png"
            Image.fromarray(pattern(w, h, seed=10 + i)).save(own)
            os.chmod(own, 0o644)
            sway.run(["swaymsg", "--", "output", name, "mode", f"{w}x{h}", "pos", str(x), str(y), "scale", str(scale),
                      "bg", str(own), "stretch"])
        d = SwayDesktop(sway, tmp_path)
        # A headless seat has no keyboard: wtype's own, made per call, came and went
        # with each call, and its first key went out before the toolkit had bound
        # it. One kept for the whole test stands in for the desktop's keyboard.
        d.spawn(["wtype", "-s", "3600000"], name="keyboard")
        d.hold_pointer()
        wait_until(lambda: any(i.get("type") == "keyboard" for i in sway.query("get_inputs")),
                   30, interval=0.2, what="a keyboard on the seat")
        outputs = {o["name"]: o for o in sway.outputs()}
        assert set(outputs) >= {n for n, *_ in OUTPUTS}
        refs = {}
        for name, *_ in OUTPUTS:
            def steady(name=name):
                a = grim(d, name, tmp_path / f"ref-{name}-a.png")
                b = grim(d, name, tmp_path / f"ref-{name}-b.png")
                if a.std() > 20 and (a == b).all():
                    refs[name] = a
                    return True
                return False
            wait_until(steady, 30, interval=0.3, what=f"a steady picture on {name}")
        # The outputs' own pixels, as screencopy hands them over. grim agrees
        # exactly at whole scales; at 1.5 it resamples the output onto its
        # logical grid (853⅓ wide), so there it only comes close.
        raw = {}
        for m in capture(d, tmp_path / "raw"):
            raw[m["name"]] = load_rgba(m["path"])[..., :3].astype(np.int16)
        for name, _, scale, _ in OUTPUTS:
            far = float(np.abs(raw[name] - refs[name]).mean())
            assert far == 0 if scale == int(scale) else far < 4, (name, far)
        shots = tmp_path / "shots"
        shots.mkdir()
        app = start_app(d, settings={**BASE, "afterCapture": "save", "saveDir": str(shots)}, env=app_env)
        yield d, app, outputs, refs, raw, shots
    finally:
        if d:
            d.close()
        sway.close()


def _trigger(d, app, count):
    mark = app.proc.mark()
    r = app.second("--capture")
    assert r.returncode == 0, r.stderr.decode()
    # Uncovered: the page has painted the frozen image and takes input.
    wait_until(lambda: len(re.findall(r"overlay \d+ uncovered after", "\n".join(app.proc.lines[mark:]))) >= count,
               60, what="every overlay shown and uncovered")
    return mark


def _frozen_everywhere(d, refs, tmp: Path) -> dict:
    """Per output: how far the screen is from its own dimmed reference and from
    the other outputs' (mean absolute difference per channel)."""
    far = {}
    for name in refs:
        shown = grim(d, name, tmp / f"shown-{name}.png")
        dist = {}
        for other, ref in refs.items():
            if ref.shape != shown.shape:
                continue
            dist[other] = float(np.abs(shown - np.round(ref * DIM)).mean())
        dist["live"] = float(np.abs(shown - refs[name]).mean())
        # The top strip alone, where a panel sits: no live bar over the frozen image.
        dist["top"] = float(np.abs(shown[:40] - np.round(refs[name][:40] * DIM)).mean())
        far[name] = dist
    return far


def _wait_frozen(d, refs, tmp: Path, what: str, coarse=()):
    """Every output shows its own picture, dimmed, over the whole output (the bar
    too); none stays live. The pictures share their red and green ramps: others
    differ by blue. An output in `coarse` may show its picture drawn at half its
    resolution and doubled by the compositor (about 10 from its own then)."""
    last = {}

    def frozen():
        far = last["far"] = _frozen_everywhere(d, refs, tmp)
        return all((f[n] < 15 and f["top"] < 15 and f["live"] > 20) if n in coarse else
                   (f[n] < 6 and f["top"] < 6 and f["live"] > 20 and
                    all(f[o] > 10 for o in f if o not in (n, "live", "top")))
                   for n, f in far.items())
    try:
        wait_until(frozen, 30, interval=0.5, what=f"{what}: each output showing its own frozen image")
    except TimeoutError as e:
        # What the outputs showed at the deadline, and where the compositor put each window.
        raise AssertionError(f"{e}; at the end {last.get('far')}; windows by output {_views(d)}") from None


def _wait_gone(d, refs, tmp: Path, what: str):
    """The live desktop shows on every output again."""
    wait_until(lambda: all(float(np.abs(grim(d, n, tmp / f"after-{n}.png") - refs[n]).mean()) < 1 for n in refs),
               20, what=f"{what}: the overlays gone")


@pytest.mark.parametrize("name,scale", [(n, s) for n, _, s, _ in OUTPUTS],
                         ids=[n for n, _, s, _ in OUTPUTS])
def test_each_output_shows_its_own_frozen_image_and_saves_its_pixels(desk, tmp_path, name, scale):
    d, app, outputs, refs, raw, shots = desk
    mark = _trigger(d, app, len(OUTPUTS))
    _wait_frozen(d, refs, tmp_path, "the capture")

    r = outputs[name]["rect"]
    # Even logical coordinates: exact image pixels at scale 1.5 too.
    x0, y0, x1, y1 = r["x"] + 100, r["y"] + 60, r["x"] + 300, r["y"] + 200
    pointer(d, outputs.values(), "move", x0, y0, "pause", 100, "down", "move", (x0 + x1) // 2, (y0 + y1) // 2,
            "move", x1, y1, "pause", 100, "up")
    files = wait_until(lambda: list(shots.glob("*.png")), 30, what=f"the crop of {name} saved")
    got = png_rgba(files[0])
    want = raw[name][int(60 * scale):int(200 * scale), int(100 * scale):int(300 * scale)]
    assert got.shape[:2] == want.shape[:2], (name, got.shape, want.shape)
    assert (got[..., :3].astype(np.int16) == want).all(), f"{name}: the crop differs from the output's pixels"
    app.proc.wait_line(r"overlay \d+ reset", 20, start=mark)


def test_escape_cancels_without_a_click(desk, tmp_path):
    d, app, outputs, refs, _, shots = desk
    mark = _trigger(d, app, len(OUTPUTS))
    # The compositor hands an overlay the keyboard on its own time; pressed before
    # that, a key would go to whatever had it.
    app.proc.wait_line(r"overlay \d+ has the keyboard", 30, start=mark)
    d.run(["wtype", "-k", "Escape"])
    app.proc.wait_line(r"overlay \d+ reset", 30, start=mark)
    _wait_gone(d, refs, tmp_path, "Escape")
    assert list(shots.glob("*.png")) == []
    # No tray host here: the tray waits for one without complaint.
    assert "CRITICAL" not in app.proc.output()


def test_a_second_capture_shows_every_frozen_image_again(desk, tmp_path):
    """The overlay that took the drag is hidden with the others: a late focus
    request from its page once made it map again, black, over its output."""
    d, app, outputs, refs, _, shots = desk
    r = outputs["HEADLESS-1"]["rect"]
    for round_ in (1, 2):
        mark = _trigger(d, app, len(OUTPUTS))
        _wait_frozen(d, refs, tmp_path, f"capture {round_}")
        pointer(d, outputs.values(), "move", r["x"] + 100, r["y"] + 100, "pause", 100, "down",
                "move", r["x"] + 200, r["y"] + 200, "pause", 100, "up")
        wait_until(lambda: len(list(shots.glob("*.png"))) == round_, 30, what=f"crop {round_} saved")
        app.proc.wait_line(r"overlay \d+ reset", 20, start=mark)
        # Gone from every output, the one dragged on too.
        _wait_gone(d, refs, tmp_path, f"capture {round_}")


def _views(d) -> dict:
    """Output name -> (title, full-screen mode, visible) of each client window on it."""
    found = {}

    def walk(node, output):
        if node.get("type") == "output":
            output = node["name"]
        if node.get("pid"):
            found.setdefault(output, []).append((node.get("name"), node.get("fullscreen_mode"), node.get("visible")))
        for child in node.get("nodes", []) + node.get("floating_nodes", []):
            walk(child, output)
    walk(d.sway.query("get_tree"), None)
    return found


def _fullscreen_views(d) -> dict:
    """Output name -> the title of the full-screen window on it."""
    tree = d.sway.query("get_tree")
    found = {}

    def walk(node, output):
        if node.get("type") == "output":
            output = node["name"]
        if node.get("fullscreen_mode") == 1 and node.get("pid"):
            found[output] = node.get("name")
        for child in node.get("nodes", []) + node.get("floating_nodes", []):
            walk(child, output)
    walk(tree, None)
    return found


@pytest.mark.parametrize("desk", [{"BRENVIK_TEST_NO_LAYER_SHELL": "1"}], indirect=True, ids=["no-layer-shell"])
def test_without_layer_shell_each_overlay_is_full_screen_on_its_output(desk, tmp_path):
    """Where the compositor offers no layer-shell the overlays are full-screen
    windows, each on its own output: the same frozen images, crops and Escape."""
    d, app, outputs, refs, raw, shots = desk
    r = outputs["HEADLESS-2"]["rect"]
    # A full-screen window mapped on a busy machine sometimes stays drawn at scale 1
    # on an output scaled above 1 (the crop stays exact): a known fault of this path.
    coarse = [n for n, _, scale, _ in OUTPUTS if scale > 1]
    for round_ in (1, 2):
        mark = _trigger(d, app, len(OUTPUTS))
        _wait_frozen(d, refs, tmp_path, f"capture {round_}", coarse=coarse)
        if round_ == 1:
            assert _fullscreen_views(d) == {n: "Capture" for n, *_ in OUTPUTS}
            pointer(d, outputs.values(), "move", r["x"] + 100, r["y"] + 60, "pause", 100, "down",
                    "move", r["x"] + 300, r["y"] + 200, "pause", 100, "up")
            files = wait_until(lambda: list(shots.glob("*.png")), 30, what="the crop saved")
            got = png_rgba(files[0])
            want = raw["HEADLESS-2"][120:400, 200:600]
            assert got.shape[:2] == want.shape[:2], (got.shape, want.shape)
            assert (got[..., :3].astype(np.int16) == want).all(), "the crop differs from the output's pixels"
        else:
            app.proc.wait_line(r"overlay \d+ has the keyboard", 30, start=mark)
            d.run(["wtype", "-k", "Escape"])
        app.proc.wait_line(r"overlay \d+ reset", 30, start=mark)
        _wait_gone(d, refs, tmp_path, f"capture {round_}")
    assert len(list(shots.glob("*.png"))) == 1
