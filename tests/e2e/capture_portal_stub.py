"""A stand-in for the desktop portal's Screenshot interface on a private bus:
it takes the whole desktop with grim and answers the file's URI, as a portal
does. Usage: capture_portal_stub.py OUT_DIR (prints "ready" once it owns the name)."""
import subprocess
import sys
from pathlib import Path

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"


class Request(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, response, results):
        pass


class Portal(dbus.service.Object):
    def __init__(self, bus, out: Path):
        super().__init__(bus, PATH)
        self.bus = bus
        self.out = out
        self.count = 0

    @dbus.service.method("org.freedesktop.portal.Screenshot", in_signature="sa{sv}", out_signature="o",
                         sender_keyword="sender")
    def Screenshot(self, parent, options, sender=None):
        token = str(options.get("handle_token", "t"))
        path = f"{PATH}/request/{sender[1:].replace('.', '_')}/{token}"
        req = Request(self.bus, path)
        self.count += 1
        shot = self.out / f"portal-{self.count}.png"

        def answer():
            ok = subprocess.run(["grim", str(shot)]).returncode == 0
            req.Response(dbus.UInt32(0 if ok else 2),
                         {"uri": dbus.String(shot.as_uri())} if ok else dbus.Dictionary({}, signature="sv"))
            print(f"shot {self.count}", flush=True)
            return False

        GLib.timeout_add(50, answer)
        return dbus.ObjectPath(path)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    out = Path(sys.argv[1])
    portal = Portal(bus, out)
    name = dbus.service.BusName(NAME, bus)  # the name is owned while this lives
    print("ready", flush=True)
    GLib.MainLoop().run()
    del portal, name


if __name__ == "__main__":
    main()
