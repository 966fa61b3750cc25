"""A tray program rests small: after twenty capture sessions on two monitors, once
the idle release has run, the program and its WebKit processes hold no more memory
than at rest after start, within 10 %. Kept frames, covers, grab segments or the
pages' copies of the frozen images would each break it. The memory read is the
anonymous and shared-memory part of PSS, which is what a session makes; the
libraries' part moves with whatever else on the machine maps them."""
import re
import time

from app_util import start_app
from harness import Desktop, _session_members, wait_until

LAYOUT = [("A", 0, 0, 1920, 1080, True), ("B", 1920, 0, 1920, 1080, False)]
SETTINGS = {"welcomeShown": True, "checkUpdates": False, "autostart": False}


def pss_mib(leader: int) -> float:
    kb = 0
    for pid in _session_members(leader):
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                kb += sum(int(ln.split()[1]) for ln in f if ln.startswith(("Pss_Anon:", "Pss_Shmem:")))
        except OSError:
            pass
    return kb / 1024


def settled(leader: int) -> float:
    """PSS once two readings a second apart agree within 2 % (pages still loading
    or caches still filling move it more)."""
    last = [pss_mib(leader)]

    def still():
        time.sleep(1.0)
        now = pss_mib(leader)
        ok = abs(now - last[0]) <= 0.02 * last[0]
        last[0] = now
        return ok

    wait_until(still, 120, interval=0, what="memory to settle")
    return last[0]


def test_rest_returns_after_twenty_sessions(tmp_path):
    d = Desktop(tmp_path, 3840, 1080, monitors=LAYOUT)
    try:
        app = start_app(d, settings=SETTINGS)
        pid = app.proc.p.pid
        app.proc.wait_line(r"grab memory prepared", 60)
        rest = settled(pid)

        shown = re.compile(r"overlay \d+ visible after")
        peak = 0.0
        for _ in range(20):
            mark = app.proc.mark()
            app.control.invoke("main", "start_capture")
            wait_until(lambda: sum(1 for ln in app.proc.lines[mark:] if shown.search(ln)) >= len(LAYOUT),
                       60, what="both overlays shown")
            peak = max(peak, pss_mib(pid))
            app.control.invoke("main", "cancel_capture")
        # The release after the last reset (an earlier one that saw a newer session gave up).
        app.proc.wait_line(r"capture memory released", 60, start=mark)
        # The web processes let go of the pages' copies on their own time.
        after = wait_until(lambda: (m := pss_mib(pid)) <= 1.10 * rest and m, 60, interval=0.5,
                           what=f"PSS back within 10 % of {rest:.0f} MiB (now {pss_mib(pid):.0f}, "
                                f"peak {peak:.0f})")
        assert peak > rest, "the sessions never held their frames"
        assert after <= 1.10 * rest
    finally:
        d.close()
