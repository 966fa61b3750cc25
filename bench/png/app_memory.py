"""What a large PNG from a page costs the running program: `copy_png` and `edit_png`
sent to the real binary through the test build's control socket, as the editor's
page sends them, with the main process's peak resident size (VmHWM, cleared before
each command) and its settled size after, beside the pixel buffer (4 bytes a pixel).
  - copy_png: the peak; settled while the clipboard holds the picture (its pixels,
    the one buffer); settled once another program (xclip) took the clipboard.
  - edit_png: the peak; settled after the editor has the picture (its page decodes
    its own copy in the web process).
Each command is sent once with a small PNG first, so the clipboard and the editor
window exist before the measured one. The peer is a GTK program doing what a copy
does (gdk-pixbuf loads the file, gtk_clipboard_set_image offers it) on the same
display, with the same three figures.
Usage: app_memory.py PNG   (BRENVIK_BIN / BRENVIK_BUILD as for the tests)"""
from __future__ import annotations

import io
import json
import signal
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from PIL import Image  # noqa: E402

from app_util import start_app  # noqa: E402
from harness import Desktop, scaled, wait_until  # noqa: E402

MIB = 1 << 20
# The goal: a large picture costs the one buffer it needs, not copies of it.
GOAL = 1.2


def status_kib(pid: int, key: str) -> int:
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(key):
            return int(line.split()[1])
    raise KeyError(key)


def rss(pid: int) -> float:
    return status_kib(pid, "VmRSS:") / 1024


def clear_peak(pid: int):
    Path(f"/proc/{pid}/clear_refs").write_text("5")  # VmHWM back to the current size


def peak(pid: int) -> float:
    return status_kib(pid, "VmHWM:") / 1024


def settled(pid: int, timeout=60.0) -> float:
    """The resident size once it has stopped moving (within 2 MiB over a second)."""
    samples: list[float] = []

    def still():
        samples.append(rss(pid))
        last = samples[-5:]
        return len(last) == 5 and max(last) - min(last) < 2

    wait_until(still, timeout, interval=0.25, what="resident memory settled")
    return samples[-1]


def png_size(path: Path) -> tuple[int, int]:
    with open(path, "rb") as f:
        head = f.read(24)
    return struct.unpack(">II", head[16:24])


def small_png() -> bytes:
    out = io.BytesIO()
    Image.new("RGBA", (64, 48), (20, 40, 60, 255)).save(out, "PNG")
    return out.getvalue()


class Taker:
    """Another program taking the clipboard (a text offer), until stopped."""

    def __init__(self, desktop: Desktop):
        self.p = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i"], env=desktop.env,
                                  stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  start_new_session=True)
        self.p.stdin.write(b"taken")
        self.p.stdin.close()

    def stop(self):
        self.p.send_signal(signal.SIGTERM)
        self.p.wait(timeout=scaled(10))


def owner_is_taker(desktop: Desktop) -> bool:
    r = desktop.run(["xclip", "-o", "-selection", "clipboard"], timeout=20, check=False)
    return r.returncode == 0 and r.stdout == b"taken"


PEER = r"""
import json, sys
import gi
gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib, Gdk, Gtk

def kib(key):
    for line in open("/proc/self/status"):
        if line.startswith(key):
            return int(line.split()[1])

clip = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
open("/proc/self/clear_refs", "w").write("5")
base = kib("VmRSS:")
pb = GdkPixbuf.Pixbuf.new_from_file(sys.argv[1])
clip.set_image(pb)
# Printed once GTK has let the image go (another program owns the clipboard).
watch = pb.weak_ref(lambda *_: print("gone", flush=True))
del pb
GLib.idle_add(lambda: print(json.dumps({"base": base, "peak": kib("VmHWM:")}), flush=True))
Gtk.main()
"""


def peer(desktop: Desktop, path: Path) -> dict:
    """The GTK peer's figures, in MiB."""
    p = desktop.spawn(["/usr/bin/python3", "-c", PEER, str(path)], name="peer")
    first = json.loads(p.wait_line(r'^(\{"base".*)$', 300).group(1))
    held = settled(p.p.pid)
    taker = Taker(desktop)
    try:
        p.wait_line(r"^gone$", 60)
        taken = settled(p.p.pid)
    finally:
        taker.stop()
    return {"base": first["base"] / 1024, "peak": first["peak"] / 1024, "held": held, "taken": taken}


def line(name: str, buffer: float, base: float, top: float, *after: tuple[str, float]) -> str:
    ratio = (top - base) / buffer
    out = f"  {name:<22} rest {base:6.0f}  peak {top:6.0f} MiB (+{top - base:.0f}: {ratio:.3f} x the buffer"
    out += ", OVER the goal)" if ratio > GOAL else ")"
    for label, v in after:
        out += f"  {label} {v:6.0f} MiB (+{v - base:.0f})"
    return out


def main():
    picture = Path(sys.argv[1])
    w, h = png_size(picture)
    buffer = w * h * 4 / MIB
    print(f"{w}x{h} PNG of {picture.stat().st_size / 1e6:.2f} MB, pixel buffer {buffer:.0f} MiB (main process)")
    over = False
    with tempfile.TemporaryDirectory(prefix="bvbench") as tmp:
        tmp = Path(tmp)
        d = Desktop(tmp, 1280, 800)
        try:
            app = start_app(d, settings={"copyOnSave": False}, debug=False)
            c, pid = app.control, app.proc.p.pid

            assert c.invoke("main", "copy_png", raw=small_png()) is None
            base = settled(pid)
            clear_peak(pid)
            t0 = time.monotonic()
            assert c.invoke("main", "copy_png", raw_file=picture) is None
            took = time.monotonic() - t0
            top = peak(pid)
            held = settled(pid)
            taker = Taker(d)
            try:
                wait_until(lambda: owner_is_taker(d), 30, what="xclip owning the clipboard")
                taken = settled(pid)
            finally:
                taker.stop()
            over |= (top - base) / buffer > GOAL
            print(line("copy_png", buffer, base, top, ("held", held), ("taken", taken)) + f"  {took:.1f} s")

            assert c.invoke("main", "edit_png", raw=small_png()) is None
            base = settled(pid)
            clear_peak(pid)
            t0 = time.monotonic()
            assert c.invoke("main", "edit_png", raw_file=picture) is None
            took = time.monotonic() - t0
            top = peak(pid)
            after = settled(pid)
            over |= (top - base) / buffer > GOAL
            print(line("edit_png", buffer, base, top, ("after", after)) + f"  {took:.1f} s")

            p = peer(d, picture)
            print(line("peer (GTK copy)", buffer, p["base"], p["peak"], ("held", p["held"]), ("taken", p["taken"])))
        finally:
            d.close()
    return 3 if over else 0


if __name__ == "__main__":
    sys.exit(main())
