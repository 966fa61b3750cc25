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
