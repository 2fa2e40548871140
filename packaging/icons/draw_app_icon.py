#!/usr/bin/env python3
"""Draws the monitor's application icon for the desktop menu: hicolor PNGs at the usual sizes,
rasterised by the monitor's own drawing (src/monitor/icons/draw_icons.py, window()), and the
same shapes as a scalable SVG.

Run it again after changing the drawing: python3 draw_app_icon.py
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "src", "monitor", "icons"))
from draw_icons import render, window, write_png  # noqa: E402

SIZES = (16, 22, 24, 32, 48, 64, 128, 256)

# The shapes of window(), in units of the icon (0..1).
FRAME = "#32323c"
SCREEN = "#2864be"
SVG = """<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 1 1">
  <title>QvTarvelo</title>
  <defs><clipPath id="screen"><rect x="0.14" y="0.18" width="0.72" height="0.48"/></clipPath></defs>
  <rect x="0.08" y="0.12" width="0.84" height="0.60" fill="{frame}"/>
  <rect x="0.44" y="0.72" width="0.12" height="0.12" fill="{frame}"/>
  <rect x="0.28" y="0.84" width="0.44" height="0.08" fill="{frame}"/>
  <rect x="0.14" y="0.18" width="0.72" height="0.48" fill="{screen}"/>
  <g clip-path="url(#screen)" fill="none" stroke="#ffffff" stroke-width="0.08">
{waves}
  </g>
  <circle cx="0.30" cy="0.58" r="0.05" fill="#ffffff"/>
</svg>
"""


def wave(radius):
    # A quarter ring around the screen's lower left point, from the right up to the top.
    cx, cy = 0.30, 0.58
    return (f'    <path d="M {cx + radius:.2f} {cy:.2f} A {radius:.2f} {radius:.2f} 0 0 0 '
            f'{cx:.2f} {cy - radius:.2f}"/>')


if __name__ == "__main__":
    for size in SIZES:
        folder = os.path.join(HERE, "hicolor", f"{size}x{size}", "apps")
        os.makedirs(folder, exist_ok=True)
        write_png(os.path.join(folder, "qvtarvelo.png"), size, render(size, window))
    folder = os.path.join(HERE, "hicolor", "scalable", "apps")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "qvtarvelo.svg"), "w", encoding="utf-8") as f:
        f.write(SVG.format(frame=FRAME, screen=SCREEN, waves="\n".join(wave(r) for r in (0.12, 0.24, 0.36))))
