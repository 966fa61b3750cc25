"""Helpers for the capture tests: the brenvik-grab tool, known screen patterns
and pixel comparisons."""
from __future__ import annotations

import json
import os
import subprocess
from pathlib import Path

import numpy as np
from PIL import Image

from harness import BUILD, scaled


def grab_tool() -> Path:
    path = Path(os.environ.get("BRENVIK_GRAB", BUILD / "src" / "capture" / "brenvik-grab"))
    assert path.exists(), f"brenvik-grab not built at {path}"
    return path


def pattern(width: int, height: int, seed: int = 7) -> np.ndarray:
    """RGB noise over coordinate ramps: any shift, flip, channel swap or lost row
    changes many pixels."""
    rng = np.random.default_rng(seed)
    yy, xx = np.mgrid[0:height, 0:width]
    img = np.empty((height, width, 3), np.uint8)
    img[..., 0] = (xx & 0xFF).astype(np.uint8)
    img[..., 1] = (yy & 0xFF).astype(np.uint8)
    img[..., 2] = rng.integers(0, 256, (height, width), dtype=np.uint8)
    return img


def paint_root(desktop, img: np.ndarray) -> None:
    """Makes `img` the root window's content (ImageMagick sets it as background)."""
    path = desktop.tmp / "pattern.png"
    Image.fromarray(img).save(path)
    desktop.run(["display", "-window", "root", str(path)], check=False)


def run_grab(desktop, *args, env=None, check=True):
    r = desktop.run([grab_tool(), *args], env=env, check=False)
    if check:
        assert r.returncode == 0, r.stderr.decode()
    return r


def list_monitors(desktop, env=None) -> list[dict]:
    out = run_grab(desktop, "list", env=env).stdout.decode()
    return [json.loads(line) for line in out.splitlines() if line.strip()]


def capture(desktop, outdir: Path, env=None) -> list[dict]:
    outdir.mkdir(parents=True, exist_ok=True)
    out = run_grab(desktop, "capture", outdir, env=env).stdout.decode()
    return [json.loads(line) for line in out.splitlines() if line.strip()]


def load_rgba(path) -> np.ndarray:
    img = Image.open(path)
    assert img.mode == "RGBA", img.mode
    return np.asarray(img)


def assert_same_pixels(got: np.ndarray, want_rgb: np.ndarray, what: str) -> None:
    assert got.shape[:2] == want_rgb.shape[:2], f"{what}: size {got.shape[:2]} != {want_rgb.shape[:2]}"
    assert (got[..., 3] == 255).all(), f"{what}: not opaque"
    diff = np.argwhere((got[..., :3] != want_rgb).any(axis=2))
    assert len(diff) == 0, f"{what}: {len(diff)} pixels differ, first at (y, x) {tuple(diff[0])}"


class Sway:
    """Headless sway with its own runtime folder, run as nobody (sway refuses
    root); outputs are added with create_output."""

    USER = ("nobody", "nogroup")

    def __init__(self, background: Path, config_extra: str = ""):
        import shutil
        import tempfile

        from harness import Proc, wait_until
        # pytest's folders are closed to other users: sway's files live apart.
        self.tmp = Path(tempfile.mkdtemp(prefix="brenvik-sway-"))
        os.chmod(self.tmp, 0o755)
        self.run_dir = self.tmp / "run"
        self.run_dir.mkdir(mode=0o700)
        shutil.chown(self.run_dir, *self.USER)
        bg = self.tmp / "background.png"
        shutil.copy(background, bg)
        os.chmod(bg, 0o644)
        config = self.tmp / "config"
        config.write_text(f"output * bg {bg} stretch\n" + config_extra)
        os.chmod(config, 0o644)
        env = {"PATH": "/usr/bin:/bin", "HOME": str(self.tmp), "XDG_RUNTIME_DIR": str(self.run_dir),
               "WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman"}
        # No direct scan-out: with several outputs sway 1.7 misses the full repaint
        # when an output leaves scan-out for a screencopy (its "last scanned out"
        # flag is shared by all outputs), so grim got that output's last composited
        # frame, not the full-screen window it was showing.
        self.proc = Proc(["setpriv", f"--reuid={self.USER[0]}", f"--regid={self.USER[1]}", "--clear-groups",
                          "sway", "-D", "noscanout", "-c", str(config)], env, name="sway")
        try:
            sock = wait_until(lambda: list(self.run_dir.glob("sway-ipc.*.sock")), 30, what="sway's IPC socket")
        except TimeoutError:
            self.close()
            raise AssertionError("sway did not start:\n" + self.proc.output())
        display = wait_until(lambda: [p for p in self.run_dir.glob("wayland-*") if not p.name.endswith(".lock")],
                             30, what="sway's Wayland socket")
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(self.tmp),
                    "XDG_RUNTIME_DIR": str(self.run_dir), "WAYLAND_DISPLAY": display[0].name,
                    "SWAYSOCK": str(sock[0]), "XDG_SESSION_TYPE": "wayland", "LANG": "C.UTF-8"}
        # The sockets exist before the compositor answers on them: ask it for an output.
        wait_until(lambda: b'"name"' in self.run(["swaymsg", "-r", "-t", "get_outputs"], check=False).stdout,
                   30, interval=0.05, what="sway's outputs")

    def run(self, argv, env=None, check=True, timeout=30):
        e = dict(self.env)
        for k, v in (env or {}).items():  # None removes a variable
            if v is None:
                e.pop(k, None)
            else:
                e[k] = v
        r = subprocess.run([str(a) for a in argv], env=e, capture_output=True, timeout=scaled(timeout))
        if check:
            assert r.returncode == 0, f"{argv}: {r.stderr.decode()}"
        return r

    def xwayland(self) -> str:
        """sway's Xwayland display, open to root's clients (the server runs as the
        compositor's user and admits only that user at first)."""
        from harness import wait_until
        out = self.run_dir / "xwayland-display"
        self.swaymsg("exec", f"xhost +si:localuser:root >/dev/null && echo $DISPLAY > {out}")
        return wait_until(lambda: out.exists() and out.read_text().strip(), 60, interval=0.1,
                          what="sway's Xwayland display")

    def swaymsg(self, *args):
        return self.run(["swaymsg", *args])

    def query(self, kind: str):
        """swaymsg's answer to `-t kind`, parsed (get_outputs, get_inputs, get_tree...)."""
        return json.loads(self.run(["swaymsg", "-t", kind, "-r"]).stdout)

    def outputs(self) -> list[dict]:
        return self.query("get_outputs")

    def close(self):
        import shutil
        self.proc.kill()
        shutil.rmtree(self.tmp, ignore_errors=True)
