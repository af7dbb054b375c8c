#!/usr/bin/env python3
"""Draws the loading screen's picture (icons/loading-mark.png).

368 × 265 pixels, 8-bit RGBA, used as four coverage masks rather than as
colours: red holds the program's mark (a ring around a bold T, filling x 71 to
361), green, blue and alpha the three strokes that sweep in to its left (a
long one low down, a short one in the middle, a dot at the far left). Run from
the repository root:
    python3 scripts/draw_loading_mark.py
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from draw_art import Shape, disc, png, ring, rounded_square, write  # noqa: E402

WIDTH, HEIGHT = 368, 265


def union(*shapes):
    xs0, ys0, xs1, ys1 = zip(*(s.box for s in shapes))
    return Shape((min(xs0), min(ys0), max(xs1), max(ys1)), lambda x, y: any(s.inside(x, y) for s in shapes))


def capsule(x0, y0, x1, y1):
    return rounded_square(x0, y0, x1, y1, (y1 - y0) / 2)


# In pixels of the picture (y down); each mask's last covered pixel is the
# one before its right or bottom edge.
MARK = union(ring(216.5, 132.5, 112, 145),
             rounded_square(150, 72, 283, 104, 8),   # the T's bar
             rounded_square(200, 72, 233, 200, 8))   # its stem
LONG = capsule(33, 152, 114, 184)
SHORT = capsule(53, 95, 103, 124)
DOT = disc(14.75, 109.75, 14.1)


def coverage(shape, grid=4):
    """One byte per pixel: the share of samples inside the shape."""
    out = []
    x0, y0, x1, y1 = shape.box
    for py in range(HEIGHT):
        row = bytearray(WIDTH)
        if py + 1 >= y0 and py <= y1:
            for px in range(max(0, int(x0) - 1), min(WIDTH, int(x1) + 2)):
                hits = sum(shape.inside(px + (i + 0.5) / grid, py + (j + 0.5) / grid)
                           for j in range(grid) for i in range(grid))
                row[px] = round(255 * hits / (grid * grid))
        out.append(row)
    return out


def main():
    red, green, blue, alpha = (coverage(s) for s in (MARK, LONG, SHORT, DOT))
    rows = []
    for y in range(HEIGHT):
        row = bytearray()
        for x in range(WIDTH):
            row += bytes((red[y][x], green[y][x], blue[y][x], alpha[y][x]))
        rows.append(bytes(row))
    write('icons/loading-mark.png', png(rows, WIDTH, HEIGHT))


if __name__ == '__main__':
    main()
