#!/usr/bin/env python3
"""Draws the bitmaps of the program's own skin and its menu glyph strip.

    make_bitmaps.py SKIN_FOLDER MENU_BMP

writes the skin's 24-bit BMPs (the names pqrsw.ini gives) into SKIN_FOLDER and the 64 x 16 strip
of system-menu glyphs (Restore, Maximize, Minimize, Close on white) to MENU_BMP. Every pixel is
set by hand: no antialiasing, so the key colour 0xFF00FF stays exact at every edge.
"""
import os
import struct
import sys

KEY = (255, 0, 255)
FACE = (240, 242, 245)
WHITE = (255, 255, 255)

# Title and borders, active and inactive: gradient top, gradient bottom, outline.
ACTIVE = ((74, 106, 146), (52, 80, 116), (33, 52, 78))
INACTIVE = ((162, 172, 185), (143, 154, 168), (112, 122, 136))
TITLE_H = 30
SIDE = 4


class Canvas:
    def __init__(self, w, h, fill=KEY):
        self.w, self.h = w, h
        self.px = [[fill] * w for _ in range(h)]

    def set(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c

    def fill(self, x0, y0, x1, y1, c):
        """Inclusive rectangle."""
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.set(x, y, c)

    def frame(self, x0, y0, x1, y1, c):
        for x in range(x0, x1 + 1):
            self.set(x, y0, c)
            self.set(x, y1, c)
        for y in range(y0, y1 + 1):
            self.set(x0, y, c)
            self.set(x1, y, c)

    def vgradient(self, x0, y0, x1, y1, top, bottom):
        for y in range(y0, y1 + 1):
            c = mix(top, bottom, 0 if y1 == y0 else (y - y0) / (y1 - y0))
            for x in range(x0, x1 + 1):
                self.set(x, y, c)

    def paste(self, other, x0, y0):
        for y in range(other.h):
            for x in range(other.w):
                self.set(x0 + x, y0 + y, other.px[y][x])

    def mirrored(self):
        m = Canvas(self.w, self.h)
        m.px = [list(reversed(row)) for row in self.px]
        return m

    def save(self, path):
        row_bytes = (self.w * 3 + 3) // 4 * 4
        data = bytearray()
        for y in range(self.h - 1, -1, -1):  # bottom-up
            row = bytearray()
            for (r, g, b) in self.px[y]:
                row += bytes((b, g, r))
            row += b"\0" * (row_bytes - len(row))
            data += row
        header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
        info = struct.pack("<IiiHHIIiiII", 40, self.w, self.h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
        with open(path, "wb") as f:
            f.write(header + info + data)


def mix(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


def hstrip(frames):
    """Frames side by side."""
    out = Canvas(sum(f.w for f in frames), max(f.h for f in frames))
    x = 0
    for f in frames:
        out.paste(f, x, 0)
        x += f.w
    return out


def vstrip(frames):
    """Frames stacked."""
    out = Canvas(max(f.w for f in frames), sum(f.h for f in frames))
    y = 0
    for f in frames:
        out.paste(f, 0, y)
        y += f.h
    return out


# ---- Frame ----

def title_row(y, scheme):
    top, bottom, outline = scheme
    return outline if y == 0 else mix(top, bottom, (y - 1) / (TITLE_H - 2))


def left_border(scheme):
    """4 x 60: the title's top-left corner (rounded on the key colour), the side, the bottom corner."""
    outline = scheme[2]
    c = Canvas(SIDE, 60)
    for y in range(60):
        colour = title_row(y, scheme) if y < TITLE_H else scheme[1]
        c.fill(0, y, SIDE - 1, y, colour)
        c.set(0, y, outline)
    c.fill(0, 59, SIDE - 1, 59, outline)
    for (x, y) in ((0, 0), (1, 0), (2, 0), (0, 1)):
        c.set(x, y, KEY)
    c.set(1, 1, outline)
    return c


def top_border(scheme):
    c = Canvas(16, TITLE_H)
    for y in range(TITLE_H):
        c.fill(0, y, 15, y, title_row(y, scheme))
    return c


def bottom_border(scheme):
    c = Canvas(16, SIDE, scheme[1])
    c.fill(0, SIDE - 1, 15, SIDE - 1, scheme[2])
    return c


# ---- Title buttons: 30 x 22, frames normal, pressed, hot, inactive ----

BW, BH = 30, 22


def glyph_close(c, x, y, col):
    for i in range(10):
        for dx in (0, 1):
            if i + dx < 10:
                c.set(x + i + dx, y + i, col)
                c.set(x + 9 - i - dx, y + i, col)


def glyph_max(c, x, y, col):
    c.frame(x, y, x + 9, y + 9, col)
    c.fill(x, y + 1, x + 9, y + 1, col)


def glyph_restore(c, x, y, col, bg):
    c.frame(x + 2, y, x + 9, y + 7, col)
    c.fill(x + 2, y + 1, x + 9, y + 1, col)
    c.fill(x, y + 2, x + 7, y + 9, bg)
    c.frame(x, y + 2, x + 7, y + 9, col)
    c.fill(x, y + 3, x + 7, y + 3, col)


def glyph_min(c, x, y, col):
    c.fill(x, y + 8, x + 9, y + 9, col)


def rounded_plate(c, x0, colour):
    c.fill(x0, 0, x0 + BW - 1, BH - 1, colour)
    for (x, y) in ((0, 0), (BW - 1, 0), (0, BH - 1), (BW - 1, BH - 1)):
        c.set(x0 + x, y, KEY)


def title_button(glyph, hot, pressed):
    c = Canvas(BW * 4, BH)
    looks = [(None, (244, 247, 250)), (pressed, WHITE), (hot, WHITE), (None, (222, 227, 233))]
    for i, (plate, ink) in enumerate(looks):
        x0 = i * BW
        if plate:
            rounded_plate(c, x0, plate)
        bg = plate if plate else KEY
        gx, gy = x0 + (BW - 10) // 2, (BH - 10) // 2
        if glyph is glyph_restore:
            glyph(c, gx, gy, ink, bg)
        else:
            glyph(c, gx, gy, ink)
    return c


# ---- Controls ----

def button_frame(border, top, bottom, w=24, h=24):
    c = Canvas(w, h)
    c.vgradient(1, 1, w - 2, h - 2, top, bottom)
    c.frame(0, 0, w - 1, h - 1, border)
    for (x, y) in ((0, 0), (w - 1, 0), (0, h - 1), (w - 1, h - 1)):
        c.set(x, y, KEY)
    return c


def check_cell(checked, enabled):
    border = (122, 134, 150) if enabled else (190, 195, 202)
    inside = WHITE if enabled else (238, 240, 243)
    ink = (38, 88, 150) if enabled else (160, 166, 174)
    c = Canvas(13, 13, FACE)
    c.fill(0, 0, 12, 12, inside)
    c.frame(0, 0, 12, 12, border)
    if checked:
        # A tick two pixels thick: down from (3,6) to (5,8), up to (9,4).
        for (x, y) in ((3, 6), (4, 7), (5, 8), (6, 7), (7, 6), (8, 5), (9, 4)):
            c.set(x, y, ink)
            c.set(x, y + 1, ink)
    return c


RADIO_RING = [
    "....#####....",
    "..##.....##..",
    ".#.........#.",
    ".#.........#.",
    "#...........#",
    "#...........#",
    "#...........#",
    "#...........#",
    "#...........#",
    ".#.........#.",
    ".#.........#.",
    "..##.....##..",
    "....#####....",
]
RADIO_DOT = [".###.", "#####", "#####", "#####", ".###."]


def radio_cell(checked, enabled):
    border = (122, 134, 150) if enabled else (190, 195, 202)
    inside = WHITE if enabled else (238, 240, 243)
    ink = (38, 88, 150) if enabled else (160, 166, 174)
    c = Canvas(13, 13, FACE)
    for y, row in enumerate(RADIO_RING):
        first, last = row.index("#"), row.rindex("#")
        for x in range(first, last + 1):
            c.set(x, y, border if row[x] == "#" else inside)
    if checked:
        for y, row in enumerate(RADIO_DOT):
            for x, ch in enumerate(row):
                if ch == "#":
                    c.set(4 + x, 4 + y, ink)
    return c


def edged(w, h, border, inside, top_line=None):
    c = Canvas(w, h, inside)
    c.frame(0, 0, w - 1, h - 1, border)
    if top_line:
        c.fill(1, 1, w - 2, 1, top_line)
    return c


def arrow(direction, colour=(60, 70, 86)):
    c = Canvas(9, 9)
    rows = [(1, 7), (2, 6), (3, 5), (4, 4)]  # a triangle four rows deep
    for i, (a, b) in enumerate(rows):
        for j in range(a, b + 1):
            if direction == "down":
                c.set(j, 2 + i, colour)
            elif direction == "up":
                c.set(j, 6 - i, colour)
            elif direction == "right":
                c.set(2 + i, j, colour)
            else:
                c.set(6 - i, j, colour)
    return c


def grip(colour=(150, 158, 170)):
    c = Canvas(9, 9)
    for (x, y) in ((7, 1), (4, 4), (7, 4), (1, 7), (4, 7), (7, 7)):
        c.fill(x, y, x + 1, y + 1, colour)
    return c


def tab_frame(current):
    w, h = 24, 24
    border = (166, 175, 188)
    c = Canvas(w, h)
    if current:
        c.fill(1, 1, w - 2, h - 1, (247, 248, 250))
        c.fill(1, 1, w - 2, 2, (70, 110, 160))
    else:
        c.vgradient(1, 1, w - 2, h - 2, (236, 239, 243), (222, 227, 234))
        c.fill(0, h - 1, w - 1, h - 1, border)
    for y in range(1, h):
        c.set(0, y, border)
        c.set(w - 1, y, border)
    c.fill(1, 0, w - 2, 0, border)
    c.set(0, 0, KEY)
    c.set(w - 1, 0, KEY)
    return c


def menu_glyphs():
    """Restore, Maximize, Minimize, Close, 16 x 16 each, black on white."""
    c = Canvas(64, 16, WHITE)
    ink = (40, 48, 60)
    glyph_restore(c, 3, 3, ink, WHITE)
    glyph_max(c, 16 + 3, 3, ink)
    glyph_min(c, 32 + 3, 3, ink)
    glyph_close(c, 48 + 3, 3, ink)
    return c


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make_bitmaps.py SKIN_FOLDER MENU_BMP")
    out, menu = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)

    def save(name, canvas):
        canvas.save(os.path.join(out, name))

    left = [left_border(ACTIVE), left_border(INACTIVE)]
    save("left.bmp", hstrip(left))
    save("right.bmp", hstrip([f.mirrored() for f in left]))
    save("top.bmp", vstrip([top_border(ACTIVE), top_border(INACTIVE)]))
    save("bottom.bmp", vstrip([bottom_border(ACTIVE), bottom_border(INACTIVE)]))

    plain_hot, plain_pressed = (98, 130, 170), (40, 62, 92)
    save("close.bmp", title_button(glyph_close, (196, 58, 48), (150, 38, 32)))
    save("max.bmp", title_button(glyph_max, plain_hot, plain_pressed))
    save("restore.bmp", title_button(glyph_restore, plain_hot, plain_pressed))
    save("min.bmp", title_button(glyph_min, plain_hot, plain_pressed))

    save("button.bmp", hstrip([
        button_frame((150, 160, 174), (253, 253, 254), (230, 234, 240)),  # normal
        button_frame((70, 104, 148), (200, 214, 232), (214, 226, 241)),   # pressed
        button_frame((200, 204, 210), (246, 247, 248), (240, 241, 243)),  # disabled
        button_frame((86, 126, 176), (240, 246, 253), (216, 230, 247)),   # hot, focused
        button_frame((86, 126, 176), (253, 253, 254), (230, 234, 240)),   # default
    ]))
    save("check.bmp", hstrip([check_cell(False, True), check_cell(True, True),
                              check_cell(False, False), check_cell(True, False)]))
    save("radio.bmp", hstrip([radio_cell(False, True), radio_cell(True, True),
                              radio_cell(False, False), radio_cell(True, False)]))

    def combo(top, bottom):
        c = Canvas(16, 20)
        c.vgradient(0, 0, 15, 19, top, bottom)
        c.fill(0, 0, 0, 19, (200, 206, 214))
        return c
    save("combobutton.bmp", hstrip([combo((250, 251, 252), (230, 234, 240)), combo((200, 214, 232), (214, 226, 241)),
                                    combo((246, 247, 248), (240, 241, 243)), combo((240, 246, 253), (216, 230, 247))]))
    save("sunkedge.bmp", hstrip([edged(12, 12, (150, 160, 174), WHITE), edged(12, 12, (70, 104, 148), WHITE),
                                 edged(12, 12, (200, 204, 210), (246, 247, 248)), edged(12, 12, (86, 126, 176), WHITE)]))
    save("extra.bmp", hstrip([arrow("down"), arrow("up"), arrow("left"), arrow("right"), grip()]))
    save("tabs.bmp", hstrip([tab_frame(False), tab_frame(True), tab_frame(False), tab_frame(False), tab_frame(False)]))
    save("tabborder.bmp", edged(24, 24, (166, 175, 188), (247, 248, 250)))
    save("statusbar.bmp", hstrip([edged(12, 12, (206, 211, 218), (234, 237, 241)),
                                  edged(12, 12, (214, 219, 226), (246, 247, 249), WHITE),
                                  Canvas(12, 12, FACE)]))
    save("progress.bmp", hstrip([edged(12, 12, (166, 175, 188), (250, 251, 252)),
                                 edged(12, 12, (52, 96, 150), (96, 146, 204), (140, 182, 228))]))
    menu_glyphs().save(menu)


if __name__ == "__main__":
    main()
