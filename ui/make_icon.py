#!/usr/bin/env python3
"""Draws the program's icon: a 32 x 32, 16-colour database drum with two
arrows pressing it together. Writes UtDormivel.ico; run it again only to change
the picture (the .ico is kept in the repository)."""
import struct
import sys

# The 16 colours of the standard VGA palette, as (r, g, b).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
    (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255), (255, 0, 255),
    (0, 255, 255), (255, 255, 255)]
BLACK, DARK_CYAN, GREY, LIGHT_GREY, YELLOW, CYAN, WHITE, DARK_YELLOW = 0, 6, 8, 7, 11, 14, 15, 3
SIZE = 32


def draw():
    pixels = [[None] * SIZE for _ in range(SIZE)]  # None: transparent

    def inside_ellipse(x, y, cx, cy, rx, ry):
        return ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0

    cx, rx, ry = 13.5, 10.0, 3.5
    top, bottom = 8.5, 25.0
    for y in range(SIZE):
        for x in range(2, 26):
            body = abs(x - cx) <= rx and top <= y <= bottom
            cap_bottom = inside_ellipse(x, y, cx, bottom, rx, ry)
            if body or cap_bottom:
                shade = DARK_CYAN if x > cx + 4 else CYAN
                pixels[y][x] = shade
            if inside_ellipse(x, y, cx, top, rx, ry):
                pixels[y][x] = WHITE
    # Bands between the stacked records.
    for band in (14.0, 19.5):
        for x in range(3, 25):
            dy = ry * (1 - ((x - cx) / rx) ** 2) ** 0.5 if abs(x - cx) < rx else 0
            y = int(round(band + dy))
            if 0 <= y < SIZE and pixels[y][x] is not None:
                pixels[y][x] = DARK_CYAN if x <= cx + 4 else GREY
    # Outline: every filled pixel next to a transparent one.
    outline = []
    for y in range(SIZE):
        for x in range(SIZE):
            if pixels[y][x] is None:
                continue
            for nx, ny in ((x - 1, y), (x + 1, y), (x, y - 1), (x, y + 1)):
                if not (0 <= nx < SIZE and 0 <= ny < SIZE) or pixels[ny][nx] is None:
                    outline.append((x, y))
                    break
    for x, y in outline:
        pixels[y][x] = BLACK
    # Two yellow arrows pressing down from the top and up from the bottom.
    def arrow(tip_y, direction):
        for i in range(4):
            y = tip_y - direction * i
            for x in range(28 - i, 29 + i):
                pixels[y][x] = YELLOW if abs(x - 28) < i else BLACK
        for i in range(4, 8):
            y = tip_y - direction * i
            pixels[y][27] = BLACK
            pixels[y][28] = YELLOW
            pixels[y][29] = BLACK
    arrow(10, 1)
    arrow(22, -1)
    return pixels


def encode(pixels):
    # Bitmap rows bottom up; 4 bits per pixel; then the 1-bit transparency mask.
    xor = bytearray()
    mask = bytearray()
    for y in reversed(range(SIZE)):
        row = pixels[y]
        for x in range(0, SIZE, 2):
            hi = row[x] if row[x] is not None else 0
            lo = row[x + 1] if row[x + 1] is not None else 0
            xor.append((hi << 4) | lo)
        bits = 0
        for x in range(SIZE):
            bits = (bits << 1) | (1 if row[x] is None else 0)
        mask += struct.pack(">I", bits)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0, len(xor) + len(mask), 0, 0, 16, 0)
    image = header + palette + bytes(xor) + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 22)
    return directory + image


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "UtDormivel.ico"
    with open(out, "wb") as f:
        f.write(encode(draw()))
