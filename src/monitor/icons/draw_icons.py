#!/usr/bin/env python3
"""Draws the monitor's icons (window, refresh, close) as PNG files beside this script.

Shapes are sampled 4x4 per pixel for smooth edges; only the standard library is used.
Run it again after changing a shape: python3 draw_icons.py
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write_png(path, size, pixels):
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
                + chunk(b"IEND", b""))


def render(size, paint):
    """paint(x, y) in units of the icon (0..1) returns (r, g, b, a) or None."""
    n = 4
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(n):
                for sx in range(n):
                    c = paint((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)
                    if c:
                        a = c[3] / 255.0
                        for i in range(3):
                            acc[i] += c[i] * a
                        acc[3] += a
            count = n * n
            alpha = acc[3] / count
            if acc[3] > 0:
                row.append(tuple(int(round(acc[i] / acc[3])) for i in range(3)) + (int(round(alpha * 255)),))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def refresh(x, y):
    # A green circular arrow: a ring open at the top right, with an arrow head at the gap.
    dx, dy = x - 0.5, y - 0.5
    r = math.hypot(dx, dy)
    angle = math.degrees(math.atan2(-dy, dx)) % 360
    if 0.26 <= r <= 0.40 and not (20 <= angle <= 75):
        return (30, 140, 60, 255)
    # arrow head pointing down at the gap's lower end (angle 20 degrees)
    ax, ay = 0.5 + 0.33 * math.cos(math.radians(20)), 0.5 - 0.33 * math.sin(math.radians(20))
    hx, hy = x - ax, y - ay
    if -0.02 <= hy <= 0.20 and abs(hx) <= 0.18 - hy * 0.9 and hy >= -0.02:
        return (30, 140, 60, 255)
    return None


def close(x, y):
    # A red disc with a white cross.
    dx, dy = x - 0.5, y - 0.5
    if math.hypot(dx, dy) > 0.46:
        return None
    u, v = (dx + dy) / math.sqrt(2), (dx - dy) / math.sqrt(2)
    if (abs(u) < 0.07 and abs(v) < 0.26) or (abs(v) < 0.07 and abs(u) < 0.26):
        return (255, 255, 255, 255)
    return (200, 40, 40, 255)


def window(x, y):
    # A blue screen sending waves: the monitor that keeps the report server informed.
    if 0.08 <= x <= 0.92 and 0.12 <= y <= 0.72:
        if 0.14 <= x <= 0.86 and 0.18 <= y <= 0.66:
            dx, dy = x - 0.30, y - 0.58
            r = math.hypot(dx, dy)
            angle = math.degrees(math.atan2(-dy, dx))
            if 0 <= angle <= 90 and any(abs(r - ring) < 0.04 for ring in (0.12, 0.24, 0.36)):
                return (255, 255, 255, 255)
            if r < 0.05:
                return (255, 255, 255, 255)
            return (40, 100, 190, 255)
        return (50, 50, 60, 255)
    if 0.44 <= x <= 0.56 and 0.72 <= y <= 0.84:
        return (50, 50, 60, 255)
    if 0.28 <= x <= 0.72 and 0.84 <= y <= 0.92:
        return (50, 50, 60, 255)
    return None


if __name__ == "__main__":
    write_png(os.path.join(HERE, "actualizar.png"), 32, render(32, refresh))
    write_png(os.path.join(HERE, "cerrar.png"), 48, render(48, close))
    write_png(os.path.join(HERE, "tarvelo.png"), 64, render(64, window))
