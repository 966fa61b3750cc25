"""A stand-in for the desktop portal's Screenshot interface on a private bus:
it takes the whole desktop with grim and answers the file's URI, as a portal
does. Usage: capture_portal_stub.py OUT_DIR [MODE] (prints "ready" once it owns
the name). Each answered file is portal-N.png, with a copy ref-N.png the caller
does not know of. MODE: "answer" (the default); "silent" never answers (a request
closed by the caller prints "closed PATH"); "own-handle" names the request itself,
as older portals do, and answers on that path; "dark" answers as "answer" and
reads the appearance's colour scheme as dark (otherwise: no preference)."""
import shutil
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
    def __init__(self, bus, path):
        super().__init__(bus, path)
        self.path = path

    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, response, results):
        pass

    @dbus.service.method("org.freedesktop.portal.Request", in_signature="", out_signature="")
    def Close(self):
        print(f"closed {self.path}", flush=True)
        self.remove_from_connection()


class Portal(dbus.service.Object):
    def __init__(self, bus, out: Path, mode: str):
        super().__init__(bus, PATH)
        self.mode = mode
        self.requests = []
        self.bus = bus
        self.out = out
        self.count = 0

    @dbus.service.method("org.freedesktop.portal.Screenshot", in_signature="sa{sv}", out_signature="o",
                         sender_keyword="sender")
    def Screenshot(self, parent, options, sender=None):
        token = str(options.get("handle_token", "t"))
        print(f"token {token}", flush=True)
        self.count += 1
        if self.mode == "own-handle":
            path = f"{PATH}/request/stub_{self.count}"
        else:
            path = f"{PATH}/request/{sender[1:].replace('.', '_')}/{token}"
        req = Request(self.bus, path)
        self.requests.append(req)
        shot = self.out / f"portal-{self.count}.png"
        if self.mode == "silent":
            return dbus.ObjectPath(path)

        def answer():
            ok = subprocess.run(["grim", str(shot)]).returncode == 0
            if ok:
                shutil.copy(shot, self.out / f"ref-{self.count}.png")
            req.Response(dbus.UInt32(0 if ok else 2),
                         {"uri": dbus.String(shot.as_uri())} if ok else dbus.Dictionary({}, signature="sv"))
            print(f"shot {self.count}", flush=True)
            return False

        GLib.timeout_add(50, answer)
        return dbus.ObjectPath(path)

    @dbus.service.method("org.freedesktop.portal.Settings", in_signature="ss", out_signature="v")
    def ReadOne(self, namespace, key):
        if (namespace, key) != ("org.freedesktop.appearance", "color-scheme"):
            raise dbus.exceptions.DBusException("no such setting", name="org.freedesktop.portal.Error.NotFound")
        return dbus.UInt32(1 if self.mode == "dark" else 0, variant_level=1)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    out = Path(sys.argv[1])
    portal = Portal(bus, out, sys.argv[2] if len(sys.argv) > 2 else "answer")
    name = dbus.service.BusName(NAME, bus)  # the name is owned while this lives
    print("ready", flush=True)
    GLib.MainLoop().run()
    del portal, name


if __name__ == "__main__":
    main()
