"""Reading and clicking the tray's menu over the session bus, as a desktop's panel
does: the StatusNotifierWatcher lists the item, the item names its menu object, and
com.canonical.dbusmenu serves the layout and takes clicks."""
from __future__ import annotations

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from harness import Desktop, wait_until  # noqa: E402


class Tray:
    def __init__(self, desktop: Desktop):
        flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                 | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
        self.bus = Gio.DBusConnection.new_for_address_sync(
            desktop.env["DBUS_SESSION_BUS_ADDRESS"], flags, None, None)

    def _call(self, dest, path, iface, method, args=None, reply=None):
        return self.bus.call_sync(dest, path, iface, method, args,
                                  GLib.VariantType(reply) if reply else None,
                                  Gio.DBusCallFlags.NONE, 5000, None).unpack()

    def _prop(self, dest, path, iface, name):
        return self._call(dest, path, "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", (iface, name)), "(v)")[0]

    def items(self) -> list[str]:
        return list(self._prop("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                               "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"))

    def wait_item(self, timeout=15.0):
        wait_until(lambda: self.items(), timeout, what="a registered tray item")
        entry = self.items()[0]
        # Either "busname/object/path" or just a bus name with the default path.
        if "/" in entry:
            dest, path = entry.split("/", 1)
            path = "/" + path
        else:
            dest, path = entry, self._find_item(entry, "/")
        self.dest, self.item_path = dest, path
        self.menu_path = self.item_prop("Menu")
        return self

    def _find_item(self, dest, path):
        """The object that implements the item: watchers that record only the bus name
        leave it to the panel to look."""
        xml = self._call(dest, path, "org.freedesktop.DBus.Introspectable", "Introspect",
                         None, "(s)")[0]
        node = Gio.DBusNodeInfo.new_for_xml(xml)
        if any(i.name == "org.kde.StatusNotifierItem" for i in node.interfaces):
            return path
        for child in node.nodes:
            found = self._find_item(dest, path.rstrip("/") + "/" + child.path)
            if found:
                return found
        return None

    def item_prop(self, name):
        return self._prop(self.dest, self.item_path, "org.kde.StatusNotifierItem", name)

    def layout(self):
        """[(id, label or "-" for a separator, enabled)] of the top level, visible only."""
        _rev, root = self._call(self.dest, self.menu_path, "com.canonical.dbusmenu", "GetLayout",
                                GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        out = []
        for child in root[2]:
            cid, props, _kids = child
            if not props.get("visible", True):
                continue
            label = "-" if props.get("type") == "separator" else props.get("label", "")
            out.append((cid, label, props.get("enabled", True)))
        return out

    def labels(self):
        return [label for _id, label, _en in self.layout()]

    def click(self, label):
        ids = [i for i, lab, _en in self.layout() if lab == label]
        assert ids, f"no item {label!r} in {self.labels()}"
        self._call(self.dest, self.menu_path, "com.canonical.dbusmenu", "Event",
                   GLib.Variant("(isvu)", (ids[0], "clicked", GLib.Variant("s", ""), 0)))
