"""Reads screen pixels straight from the X server, a few at a time and fast enough
to follow what an overlay shows in the first milliseconds after it is mapped."""
from __future__ import annotations

import ctypes
import time

_x11 = ctypes.CDLL("libX11.so.6")
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XDefaultRootWindow.restype = ctypes.c_ulong
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XGetImage.restype = ctypes.c_void_p
_x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                           ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_ZPIXMAP = 2


class _Funcs(ctypes.Structure):
    _fields_ = [("create_image", ctypes.c_void_p),
                ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p))]


class _XImage(ctypes.Structure):
    # Xlib's XImage up to its function table (XDestroyImage is a macro over it).
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_uint8)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
                ("obdata", ctypes.c_void_p), ("f", _Funcs)]


class ScreenSampler:
    """The colours at a few screen points, read with one GetImage each."""

    def __init__(self, display: str):
        self._dpy = _x11.XOpenDisplay(display.encode())
        if not self._dpy:
            raise RuntimeError(f"cannot open display {display}")
        self._root = _x11.XDefaultRootWindow(self._dpy)

    def rgb(self, x: int, y: int) -> tuple[int, int, int]:
        p = _x11.XGetImage(self._dpy, self._root, x, y, 1, 1, 0xFFFFFFFF, _ZPIXMAP)
        if not p:
            raise RuntimeError(f"cannot read the screen at {x},{y}")
        img = _XImage.from_address(p)
        b, g, r = img.data[0], img.data[1], img.data[2]
        img.f.destroy_image(p)
        return (r, g, b)

    def follow(self, points, until: float, poll: float = 0.002):
        """(seconds since the call, [colour per point]) until `until` seconds pass."""
        t0 = time.monotonic()
        out = []
        while (now := time.monotonic() - t0) < until:
            out.append((now, [self.rgb(x, y) for x, y in points]))
            time.sleep(poll)
        return out

    def close(self):
        if self._dpy:
            _x11.XCloseDisplay(self._dpy)
            self._dpy = None


class _SetAttributes(ctypes.Structure):
    # Xlib's XSetWindowAttributes.
    _fields_ = [("background_pixmap", ctypes.c_ulong), ("background_pixel", ctypes.c_ulong),
                ("border_pixmap", ctypes.c_ulong), ("border_pixel", ctypes.c_ulong),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("event_mask", ctypes.c_long),
                ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("cursor", ctypes.c_ulong)]


_x11.XCreateWindow.restype = ctypes.c_ulong
_x11.XCreateWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                               ctypes.c_uint, ctypes.c_uint, ctypes.c_int, ctypes.c_uint, ctypes.c_void_p,
                               ctypes.c_ulong, ctypes.POINTER(_SetAttributes)]
_x11.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x11.XFlush.argtypes = [ctypes.c_void_p]
_CW_BACK_PIXEL, _CW_OVERRIDE_REDIRECT = 1 << 1, 1 << 9


class SolidWindow:
    """Another client's window of one colour, over the desktop where it is put
    (override-redirect: no window manager moves or frames it)."""

    def __init__(self, display: str, x: int, y: int, w: int, h: int, rgb):
        self._dpy = _x11.XOpenDisplay(display.encode())
        if not self._dpy:
            raise RuntimeError(f"cannot open display {display}")
        a = _SetAttributes()
        a.background_pixel = rgb[0] << 16 | rgb[1] << 8 | rgb[2]
        a.override_redirect = 1
        win = _x11.XCreateWindow(self._dpy, _x11.XDefaultRootWindow(self._dpy), x, y, w, h, 0, 0, 1, None,
                                 _CW_BACK_PIXEL | _CW_OVERRIDE_REDIRECT, ctypes.byref(a))
        _x11.XMapWindow(self._dpy, win)
        _x11.XFlush(self._dpy)

    def close(self):
        _x11.XCloseDisplay(self._dpy)


_x11.XInternAtom.restype = ctypes.c_ulong
_x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x11.XGetSelectionOwner.restype = ctypes.c_ulong
_x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]


def compositor_running(display: str) -> bool:
    """A compositing manager has claimed the screen (it owns _NET_WM_CM_S0)."""
    dpy = _x11.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError(f"cannot open display {display}")
    try:
        return _x11.XGetSelectionOwner(dpy, _x11.XInternAtom(dpy, b"_NET_WM_CM_S0", 0)) != 0
    finally:
        _x11.XCloseDisplay(dpy)
