"""A bare legacy system tray (the XEmbed tray protocol): owns the screen's
_NET_SYSTEM_TRAY_S0 selection, announces itself and prints "dock <window>" for each
icon that asks to be docked. Enough to see that a program offers a tray icon there.
Run: python3 xembed_tray.py (DISPLAY set); prints "ready" once it owns the selection."""
import ctypes
import ctypes.util
import sys

x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XCreateSimpleWindow.restype = ctypes.c_ulong
x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                    ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
x11.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
x11.XGetSelectionOwner.restype = ctypes.c_ulong
x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
x11.XFlush.argtypes = [ctypes.c_void_p]


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]


CLIENT_MESSAGE = 33
STRUCTURE_NOTIFY_MASK = 1 << 17
REQUEST_DOCK = 0

dpy = x11.XOpenDisplay(None)
if not dpy:
    sys.exit("cannot open the display")
root = x11.XDefaultRootWindow(dpy)
win = x11.XCreateSimpleWindow(dpy, root, 0, 0, 1, 1, 0, 0, 0)
selection = x11.XInternAtom(dpy, b"_NET_SYSTEM_TRAY_S0", 0)
opcode = x11.XInternAtom(dpy, b"_NET_SYSTEM_TRAY_OPCODE", 0)
x11.XSetSelectionOwner(dpy, selection, win, 0)
if x11.XGetSelectionOwner(dpy, selection) != win:
    sys.exit("another tray owns the selection")
ev = XEvent()
ev.xclient.type = CLIENT_MESSAGE
ev.xclient.window = root
ev.xclient.message_type = x11.XInternAtom(dpy, b"MANAGER", 0)
ev.xclient.format = 32
ev.xclient.data[0] = 0
ev.xclient.data[1] = selection
ev.xclient.data[2] = win
x11.XSendEvent(dpy, root, 0, STRUCTURE_NOTIFY_MASK, ctypes.byref(ev))
x11.XFlush(dpy)
print("ready", flush=True)
while True:
    x11.XNextEvent(dpy, ctypes.byref(ev))
    if ev.type == CLIENT_MESSAGE and ev.xclient.message_type == opcode and ev.xclient.data[1] == REQUEST_DOCK:
        print(f"dock {ev.xclient.data[2]}", flush=True)
