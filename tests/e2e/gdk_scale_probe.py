"""Prints the window scale GTK 3 uses on this display: what a GTK program in
the same session would draw at."""
import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

Gdk.init([])
print(Gdk.Display.get_default().get_monitor(0).get_scale_factor())
