"""Prints the bounding shape of an X window as the server holds it, one rectangle a line
("x y w h"), read with libXext's XShapeGetRectangles. xwininfo -shape prints only the extents of
the shape, which stay the whole window when only some corner pixels are cut away.

    x_shape.py <window id>
"""
import ctypes
import sys


class Rect(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("w", ctypes.c_ushort), ("h", ctypes.c_ushort)]


def main():
    x11 = ctypes.CDLL("libX11.so.6")
    xext = ctypes.CDLL("libXext.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xext.XShapeGetRectangles.restype = ctypes.POINTER(Rect)
    xext.XShapeGetRectangles.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                         ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("cannot open the display")
    count, ordering = ctypes.c_int(), ctypes.c_int()
    rects = xext.XShapeGetRectangles(display, int(sys.argv[1], 0), 0, ctypes.byref(count), ctypes.byref(ordering))
    for i in range(count.value):
        print(rects[i].x, rects[i].y, rects[i].w, rects[i].h)


main()
