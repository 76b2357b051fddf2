#!/usr/bin/env python3
"""Writes the status bitmaps (G.bmp, R.bmp, Y.bmp) and the program icon (quorvane.ico).

The files are committed; run this only to change them.
"""
import struct
from pathlib import Path

HERE = Path(__file__).resolve().parent

# The 16 standard colours; the status squares use pure green, red and yellow from it.
PALETTE16 = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
    (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]


def solid_bmp16(rgb, size=18):
    index = PALETTE16.index(rgb)
    row_bytes = ((size * 4 + 31) // 32) * 4
    row = bytes([index << 4 | index]) * (size // 2) + b"\0" * (row_bytes - size // 2)
    pixels = row * size
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE16)
    info = struct.pack("<IiiHHIIiiII", 40, size, size, 1, 4, 0, len(pixels), 2835, 2835, 16, 0)
    offset = 14 + len(info) + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    return header + info + palette + pixels


def icon_pixels(size):
    """A slate tile showing three list rows: green, red, green squares with name bars."""
    bg, border, bar = (38, 50, 72), (20, 28, 42), (215, 222, 232)
    colours = [(0, 200, 60), (230, 40, 40), (0, 200, 60)]
    px = [[bg] * size for _ in range(size)]
    for i in range(size):
        px[0][i] = px[size - 1][i] = px[i][0] = px[i][size - 1] = border
    s = size / 16.0
    for row, colour in enumerate(colours):
        top = int(round((2 + row * 4.5) * s))
        h = max(3, int(round(3 * s)))
        for y in range(top, min(top + h, size - 1)):
            for x in range(int(round(2 * s)), int(round(2 * s)) + h):
                px[y][x] = colour
            bar_top = top + h // 2 - max(1, int(s)) // 2
            if y >= bar_top and y < bar_top + max(1, int(s)):
                for x in range(int(round(7 * s)), size - int(round(2 * s))):
                    px[y][x] = bar
    return px


def ico(sizes):
    images = []
    for size in sizes:
        px = icon_pixels(size)
        row_bytes = ((size * 24 + 31) // 32) * 4
        xor = b"".join(
            b"".join(struct.pack("<BBB", b, g, r) for r, g, b in px[y]).ljust(row_bytes, b"\0")
            for y in reversed(range(size)))
        mask_row = ((size + 31) // 32) * 4
        and_mask = b"\0" * (mask_row * size)
        info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 24, 0, len(xor) + len(and_mask),
                           0, 0, 0, 0)
        images.append(info + xor + and_mask)
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for size, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 24, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


if __name__ == "__main__":
    for name, rgb in (("G", (0, 255, 0)), ("R", (255, 0, 0)), ("Y", (255, 255, 0))):
        (HERE / f"{name}.bmp").write_bytes(solid_bmp16(rgb))
    (HERE / "quorvane.ico").write_bytes(ico([16, 32]))
