#!/usr/bin/env python3
"""Draws MAINICON: one 48 x 48 image with a 256-colour palette.

A teal probe head with a yellow square wave, the bus signal it peeks at.
Usage: make-icon.py OUTPUT.ico
"""
import math
import struct
import sys

SIZE = 48
palette = [(0, 0, 0)] * 256
palette[1] = (0, 128, 128)     # teal body
palette[2] = (0, 80, 80)       # dark teal rim
palette[3] = (255, 215, 0)     # signal
palette[4] = (255, 255, 255)   # highlight
palette[5] = (30, 30, 30)      # screen


def pixel(x, y):
    """Palette index at (x, y), or None where the icon is transparent."""
    cx = cy = (SIZE - 1) / 2
    r = math.hypot(x - cx, y - cy)
    if r > 23:
        return None
    if r > 21:
        return 2
    if 9 <= y <= 36 and 6 <= x <= 41:
        level = 14 if (x - 6) // 9 % 2 == 0 else 30
        on_edge = (x - 6) % 9 == 0 and 14 <= y <= 30
        if y == level or on_edge:
            return 3
        return 5
    if y == 40 and 16 <= x <= 31:
        return 4
    return 1


def main(path):
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    xor = b"".join(bytes(0 if p is None else p for p in row) for row in reversed(rows))
    mask_stride = ((SIZE + 31) // 32) * 4
    mask = b""
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, p in enumerate(row):
            if p is None:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 8, 0, len(xor) + len(mask),
                         0, 0, 256, 0)
    colours = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    image = header + colours + xor + mask
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack(
        "<BBBBHHII", SIZE, SIZE, 0, 0, 1, 8, len(image), 6 + 16)
    with open(path, "wb") as out:
        out.write(directory + image)


if __name__ == "__main__":
    main(sys.argv[1])
