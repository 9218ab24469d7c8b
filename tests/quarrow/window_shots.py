#!/usr/bin/python3
"""Takes shots of a window of the X display ($DISPLAY) one after another for
SECONDS and says what each shows of the application's page, below the menu
bar. Prints one line per shot, "<time> <kind> <background %>", the time in
seconds since 1970 when the shot was whole, the kind one of:

  notice  the window's own notice: the page's background colour with the
          notice's panel and its warning edge
  blank   one colour only (the page's background, or the window's own
          where the web view has drawn nothing)
  mining  the page with its green "Mining" badge in its header
  page    the page otherwise

With a folder, the first shot of each run of one kind goes there as a PPM
image, <number>-<kind>.ppm. Standard library only (libX11 through ctypes);
a shot of a window that is gone counts as none.

    window_shots.py WINDOW SECONDS [FOLDER]
"""
import ctypes
import ctypes.util
import os
import sys
import time

# The page's colours (light theme) as the shots hold them, blue-green-red-pad.
BACKGROUND = (0xF5, 0xF3, 0xEE)
WARNING = (0xD8, 0xA3, 0x1A)
GOOD = (0x1E, 0x8E, 0x4E)
MENU_BAR = 30    # rows above the page
HEADER = 70      # the page's header, with its state badge, ends above this row


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
ignore_errors = ERROR_HANDLER(lambda display, event: 0)  # a window gone is no reason to end


def open_x():
    x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XGetImage.restype = ctypes.POINTER(XImage)
    x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                            ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 7
    x.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
    x.XSetErrorHandler(ignore_errors)
    display = x.XOpenDisplay(None)
    if not display:
        raise SystemExit("no X display")
    return x, display


def grab(x, display, window):
    """The window's pixels: (bytes, width, height, bytes a row), or None."""
    root, wx, wy, bw, depth = (ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int(), ctypes.c_uint(),
                               ctypes.c_uint())
    w, h = ctypes.c_uint(), ctypes.c_uint()
    if not x.XGetGeometry(display, window, ctypes.byref(root), ctypes.byref(wx), ctypes.byref(wy),
                          ctypes.byref(w), ctypes.byref(h), ctypes.byref(bw), ctypes.byref(depth)):
        return None
    image = x.XGetImage(display, window, 0, 0, w.value, h.value, 0xFFFFFFFF, 2)  # ZPixmap
    if not image:
        return None
    try:
        im = image.contents
        if im.bits_per_pixel != 32:
            raise SystemExit(f"shots of {im.bits_per_pixel} bits a pixel are not read here")
        data = ctypes.string_at(im.data, im.bytes_per_line * im.height)
        return data, im.width, im.height, im.bytes_per_line
    finally:
        x.XDestroyImage(image)


def count(pixels, colour):
    """Pixels of exactly that colour, in 4-byte blue-green-red-pad form: the
    web view's pixels and the window's own differ in their pad byte."""
    r, g, b = colour
    return pixels.count(bytes((b, g, r, 0))) + pixels.count(bytes((b, g, r, 0xFF)))


def kind_of(data, width, height, stride):
    """What a shot shows, and the share of the page in its background colour."""
    page = data[MENU_BAR * stride:]
    area = max(1, width * (height - MENU_BAR))
    background = count(page, BACKGROUND) / area
    warning = count(page, WARNING)
    good = count(data[MENU_BAR * stride:HEADER * stride], GOOD)
    middle = (MENU_BAR + height) // 2 * stride + width // 2 * 4
    if background >= 0.85 and warning >= 50:
        return "notice", background
    if page.count(data[middle:middle + 4]) >= 0.98 * area:
        return "blank", background
    if good >= 50:
        return "mining", background
    return "page", background


def save(path, data, width, height, stride):
    rgb = bytearray(width * height * 3)
    rows = b"".join(data[y * stride:y * stride + width * 4] for y in range(height))
    rgb[0::3], rgb[1::3], rgb[2::3] = rows[2::4], rows[1::4], rows[0::4]
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height) + bytes(rgb))


def main():
    window, seconds = int(sys.argv[1], 0), float(sys.argv[2])
    folder = sys.argv[3] if len(sys.argv) > 3 else None
    x, display = open_x()
    end = time.time() + seconds
    last, n = None, 0
    while time.time() < end:
        shot = grab(x, display, window)
        at = time.time()
        if shot is None:
            time.sleep(0.05)
            continue
        kind, background = kind_of(*shot)
        print(f"{at:.3f} {kind} {background * 100:.0f}", flush=True)
        n += 1
        if folder and kind != last:
            save(os.path.join(folder, f"{n:04d}-{kind}.ppm"), *shot)
        last = kind


if __name__ == "__main__":
    main()
