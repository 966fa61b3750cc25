"""The rig itself: isolated displays and buses, never a fixed display number."""
from harness import Desktop


def test_two_desktops_are_isolated(tmp_path):
    a = Desktop(tmp_path / "a")
    b = Desktop(tmp_path / "b")
    try:
        assert a.display != b.display
        assert a.env["DBUS_SESSION_BUS_ADDRESS"] != b.env["DBUS_SESSION_BUS_ADDRESS"]
        out = a.run(["xdpyinfo"]).stdout.decode()
        assert "dimensions:    1920x1080 pixels" in out
    finally:
        a.close()
        b.close()


def test_monitors_are_set(tmp_path):
    d = Desktop(tmp_path, width=3000, height=1080,
                monitors=[("A", 0, 0, 1920, 1080, True), ("B", 1920, 0, 1080, 1080, False)])
    try:
        out = d.run(["xrandr", "--listmonitors"]).stdout.decode()
        assert "Monitors: 2" in out and "*A" in out
    finally:
        d.close()
