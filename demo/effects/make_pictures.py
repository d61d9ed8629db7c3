#!/usr/bin/env python3
"""Draws the demo effects' pictures (our own, from code) into their package folders. Standard library only."""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write_png(path, width, height, pixel):
    """pixel(x, y) -> (r, g, b, a), 0-255."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(bytes(pixel(x, y)))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def star(size, points=5, colour=(255, 214, 64)):
    c = (size - 1) / 2

    def pixel(x, y):
        dx, dy = x - c, y - c
        r = math.hypot(dx, dy) / c
        a = math.atan2(dy, dx)
        edge = 0.55 + 0.45 * abs(math.cos(points * a / 2))
        inside = max(0.0, min(1.0, (edge - r) * c / 2))
        glow = max(0.0, 1 - r) ** 2 * 0.6
        alpha = min(1.0, inside + glow)
        return (colour[0], colour[1], colour[2], int(alpha * 255))

    return pixel


def burst(size, frame, frames):
    """One frame of an explosion: a ring that grows and fades, orange to red."""
    c = (size - 1) / 2
    grow = (frame + 1) / frames
    radius = 0.15 + 0.8 * grow

    def pixel(x, y):
        r = math.hypot(x - c, y - c) / c
        ring = max(0.0, 1 - abs(r - radius) / (0.12 + 0.2 * grow))
        core = max(0.0, 1 - r / max(radius, 1e-3)) * (1 - grow)
        a = min(1.0, ring * (1 - 0.6 * grow) + core)
        return (255, int(200 * (1 - grow) + 40), int(60 * (1 - grow)), int(a * 255))

    return pixel


def main():
    write_png(os.path.join(HERE, "sparkle", "star.png"), 128, 128, star(128))
    for i in range(6):
        write_png(os.path.join(HERE, "boom", "boom%d.png" % i), 128, 128, burst(128, i, 6))
    write_png(os.path.join(HERE, "music", "bar.png"), 8, 8, lambda x, y: (255, 255, 255, 255))


if __name__ == "__main__":
    main()
