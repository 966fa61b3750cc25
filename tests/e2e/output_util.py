"""Helpers for the output tests: PNG bytes from arrays, the clipboard read back with
xclip, events as the pages receive them, and a fake folder opener."""
from __future__ import annotations

import io
import os
import stat
from pathlib import Path

import numpy as np
from PIL import Image

from harness import Desktop, wait_until


def png_bytes(rgba: np.ndarray) -> bytes:
    buf = io.BytesIO()
    Image.fromarray(rgba, "RGBA").save(buf, format="PNG")
    return buf.getvalue()


def rgba_noise(width: int, height: int, seed: int) -> np.ndarray:
    """Random RGBA with varied alpha: a lost channel, row or premultiply shows."""
    rng = np.random.default_rng(seed)
    return rng.integers(0, 256, (height, width, 4), dtype=np.uint8)


def decode(png: bytes) -> np.ndarray:
    return np.asarray(Image.open(io.BytesIO(png)).convert("RGBA"))


def clipboard_png(desktop: Desktop) -> bytes | None:
    r = desktop.run(["xclip", "-o", "-selection", "clipboard", "-t", "image/png"], timeout=20, check=False)
    return r.stdout if r.returncode == 0 else None


def opaque(rgb: np.ndarray) -> np.ndarray:
    return np.dstack([rgb, np.full(rgb.shape[:2], 255, np.uint8)])


class Events:
    """Collects what the app emitted, across several reads of the control socket."""

    def __init__(self, app):
        self.app = app
        self.seen: list[dict] = []

    def poll(self) -> list[dict]:
        self.seen += self.app.control.emitted()
        return self.seen

    def named(self, name: str) -> list[dict]:
        return [e for e in self.poll() if e["event"] == name]

    def wait(self, name: str, timeout=15.0) -> dict:
        return wait_until(lambda: (self.named(name) or [None])[-1], timeout, interval=0.1,
                          what=f"event {name}")

    def clear(self):
        self.poll()
        self.seen = []


def fake_folder_opener(desktop: Desktop, log: Path) -> dict:
    """A fake `xdg-open` on PATH that records its arguments, registered as the
    desktop's folder handler (GIO launches the default app for inode/directory).
    Answers the environment to start the app with."""
    bindir = desktop.tmp / "fakebin"
    bindir.mkdir(exist_ok=True)
    script = bindir / "xdg-open"
    script.write_text(f'#!/bin/sh\nfor a in "$@"; do printf "%s\\n" "$a"; done >> "{log}"\n')
    script.chmod(script.stat().st_mode | stat.S_IEXEC)
    apps = desktop.home / ".local" / "share" / "applications"
    apps.mkdir(parents=True, exist_ok=True)
    (apps / "fake-folders.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=Fake folders\nExec=xdg-open %f\n"
        "MimeType=inode/directory;\nNoDisplay=true\n")
    (desktop.config / "mimeapps.list").write_text(
        "[Default Applications]\ninode/directory=fake-folders.desktop\n")
    return {"PATH": f"{bindir}:{os.environ.get('PATH', '/usr/bin:/bin')}"}
