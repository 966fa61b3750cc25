"""The focus tracker with the real pointer: a sweep across two monitors."""
from __future__ import annotations

from harness import quiet_window
from session_util import TWO, make_desktop, start_session_app


def test_pointer_sweep_moves_crosshair_and_focus(tmp_path):
    d = make_desktop(tmp_path, TWO)
    try:
        s = start_session_app(d)
        left, right = s.ids
        d.run(["xdotool", "mousemove", "500", "400"])
        mark = s.start()
        s.wait_shown(1, mark)
        s.wait_line(rf"focus -> overlay {left}$", mark)
        s.wait_probe(left, "focused", mark)

        # (pointer, overlay that should get "cursor:move" with (x, y), or None for none)
        sweep = [
            ((500, 400), None),                # the same spot: nothing new
            ((1919, 5), (left, 1919, 5)),
            ((1920, 5), (right, 0, 5)),        # the edge belongs to the right monitor
            ((3839, 1079), (right, 1919, 1079)),
            ((10, 10), (left, 10, 10)),
        ]
        s.control.emitted()
        for (x, y), want in sweep:
            step = s.app.proc.mark()
            d.run(["xdotool", "mousemove", str(x), str(y)])
            if want is None:
                quiet_window(0.2)
                assert s.lines(r"probe \d+ move", step) == []
                continue
            mid, lx, ly = want
            s.wait_probe(mid, rf"move {lx},{ly}$", step)
        quiet_window(0.2)
        moves = [(e["target"], e["payload"]["x"], e["payload"]["y"])
                 for e in s.control.emitted() if e["event"] == "cursor:move"]
        assert moves == [(f"overlay-{m}", lx, ly) for _, w in sweep if w for m, lx, ly in [w]]

        # Focus followed the pointer into each monitor once per entry.
        focus = [ln.split()[-1] for ln in s.lines(r"focus -> overlay \d+$", mark)]
        assert focus == [str(left), str(right), str(left)]
        s.wait_probe(right, "focused", mark)
    finally:
        d.close()
