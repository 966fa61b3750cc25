"""A desktop notification service for tests: owns org.freedesktop.Notifications on
the session bus and appends every Notify call, as one JSON line, to the file given.
Usage: notify_stub.py LOG [CAPABILITIES] (comma-separated; the default "body")."""
import json
import sys

from gi.repository import Gio, GLib

XML = """<node><interface name="org.freedesktop.Notifications">
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
<arg type="as" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
<arg type="u" direction="out"/></method>
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
</interface></node>"""

log = sys.argv[1]
capabilities = sys.argv[2].split(",") if len(sys.argv) > 2 else ["body"]
count = [0]


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "Notify":
        app, _, _, summary, body, _, _, _ = params.unpack()
        with open(log, "a") as f:
            f.write(json.dumps({"app": app, "summary": summary, "body": body}) + "\n")
        count[0] += 1
        invocation.return_value(GLib.Variant("(u)", (count[0],)))
    else:
        invocation.return_value(GLib.Variant("(as)", (capabilities,)))


def on_bus(conn, name):
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    conn.register_object("/org/freedesktop/Notifications", info, on_call, None, None)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE,
                 on_bus, lambda *a: None, lambda *a: sys.exit(1))
GLib.MainLoop().run()
