#!/usr/bin/env python3
"""Draws the program's icon (a white quill on a marsh-green tile) into the PNG files beside
this script. Run it again only to change the picture; the PNGs are committed."""

import math
import os
import struct
import zlib

SIZES = {"32x32.png": 32, "128x128.png": 128, "128x128@2x.png": 256}
SUPERSAMPLE = 4

TOP = (0x1F, 0x7A, 0x64)
BOTTOM = (0x0E, 0x3F, 0x3A)
INK = (0xF7, 0xF3, 0xE6)


def rounded_square(x, y):
    half, radius = 0.46, 0.11
    qx = abs(x - 0.5) - (half - radius)
    qy = abs(y - 0.5) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def rotate(x, y, angle):
    c, s = math.cos(angle), math.sin(angle)
    return c * x - s * y, s * x + c * y


def quill(x, y):
    """True where the feather or its shaft covers the point (unit coordinates)."""
    u, v = rotate(x - 0.5, y - 0.5, math.radians(-40))
    # Vane: the lens between two offset circles, long along v, fuller on the right of the shaft.
    centre, length, width = -0.10, 0.30, 0.105
    radius = (length * length + width * width) / (2 * width)
    offset = radius - width
    vu, vv = u - 0.02, v - centre
    vane = math.hypot(vu - offset, vv) < radius and math.hypot(vu + offset, vv) < radius
    # Two gaps between the barbs, slanting down towards the shaft.
    gap = any(abs((vv - start) - 0.9 * vu) < 0.012 and vu > 0.03 for start in (-0.12, 0.02))
    shaft = abs(u) < 0.016 and -0.38 < v < 0.34
    nib = abs(u) < 0.028 * max(0.0, (0.42 - v) / 0.08) and 0.34 <= v < 0.42
    return (vane and not gap) or shaft or nib


def pixel(px, py, size):
    coverage_tile = 0
    coverage_ink = 0
    for sy in range(SUPERSAMPLE):
        for sx in range(SUPERSAMPLE):
            x = (px + (sx + 0.5) / SUPERSAMPLE) / size
            y = (py + (sy + 0.5) / SUPERSAMPLE) / size
            if rounded_square(x, y) <= 0:
                coverage_tile += 1
                if quill(x, y):
                    coverage_ink += 1
    samples = SUPERSAMPLE * SUPERSAMPLE
    if coverage_tile == 0:
        return (0, 0, 0, 0)
    t = py / max(1, size - 1)
    base = [TOP[i] + (BOTTOM[i] - TOP[i]) * t for i in range(3)]
    mix = coverage_ink / coverage_tile
    rgb = [round(base[i] + (INK[i] - base[i]) * mix) for i in range(3)]
    return (*rgb, round(255 * coverage_tile / samples))


def png(size):
    rows = bytearray()
    for py in range(size):
        rows.append(0)
        for px in range(size):
            rows.extend(pixel(px, py, size))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def main():
    folder = os.path.dirname(os.path.abspath(__file__))
    for name, size in SIZES.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(png(size))


if __name__ == "__main__":
    main()
