"""Output benchmarks against the real binary on a 4K virtual screen:
  - `brenvik --capture-full` with afterCapture "save" sent to the running instance,
    trigger to the complete file, against scrot and maim writing the same screen;
  - overlay_pixels for the 4K monitor, from the page's call to its ArrayBuffer.
Usage: bench_output.py PICTURE.png [RUNS]   (BRENVIK_BIN / BRENVIK_BUILD as for the tests)"""
from __future__ import annotations

import re
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from app_util import start_app  # noqa: E402
from harness import Desktop, wait_until  # noqa: E402

W, H = 3840, 2160


def wall(desktop, argv) -> float:
    t0 = time.perf_counter()
    desktop.run(argv, timeout=60)
    return (time.perf_counter() - t0) * 1000


def main():
    picture = Path(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    with tempfile.TemporaryDirectory(prefix="bvbench") as tmp:
        tmp = Path(tmp)
        d = Desktop(tmp, W, H)
        try:
            d.run(["display", "-window", "root", str(picture)], check=False)
            shots = tmp / "shots"
            app = start_app(d, settings={"afterCapture": "save", "saveDir": str(shots), "cliTriggers": True,
                                         "copyOnSave": False}, pages=Path(__file__).parent / "probe", debug=True)
            app.control.emitted()

            def full_once() -> float:
                t0 = time.perf_counter()
                d.run([str(app_bin()), "--capture-full"], timeout=60)
                while True:
                    done = [e for e in app.control.emitted() if e["event"] in ("capture-done", "capture-error")]
                    if done:
                        break
                    time.sleep(0.002)
                t = (time.perf_counter() - t0) * 1000
                assert done[0]["event"] == "capture-done", done
                Path(done[0]["payload"]).unlink()
                return t

            full_once()  # warm: first grab pays for fresh buffers
            ours = statistics.median(full_once() for _ in range(runs))
            scrot = statistics.median(wall(d, ["scrot", "-o", str(tmp / "scrot.png")]) for _ in range(runs))
            maim = statistics.median(wall(d, ["maim", str(tmp / "maim.png")]) for _ in range(runs))
            fastest = min(scrot, maim)
            print(f"capture-full save (trigger to file)  {ours:7.1f} ms")
            print(f"scrot                                {scrot:7.1f} ms")
            print(f"maim                                 {maim:7.1f} ms")
            print(f"ratio to the fastest                 {ours / fastest:7.2f}  (goal <= 0.5)")

            app.control.invoke("main", "update_settings", {"patch": {"afterCapture": "clipboard"}})
            times = []
            for _ in range(runs + 1):
                mark = app.proc.mark()
                app.control.invoke("main", "start_capture")
                m = app.proc.wait_line(r"bench pixels session=\d+ bytes=(\d+) ms=([\d.]+)", 30, mark)
                assert int(m.group(1)) == W * H * 4
                times.append(float(m.group(2)))
                app.control.invoke("main", "cancel_capture")
            pix = statistics.median(times[1:])
            print(f"overlay_pixels 4K (call to ArrayBuffer) {pix:7.1f} ms  (goal <= 200)")
        finally:
            d.close()


def app_bin():
    from harness import BIN
    return BIN


if __name__ == "__main__":
    main()
