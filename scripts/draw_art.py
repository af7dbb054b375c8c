#!/usr/bin/env python3
"""Draws the mascot pictures (ui/seal/*.png) and the application icons (icons/).

The seal: the head and shoulders of a white seal in a lime-green suit, wearing
dark over-ear headphones whose lime ear cups bear a small circular logo mark,
on a disc whose outside (the corners) is transparent. Five faces; the icon is
the listening face on a lime rounded square.

Plain Python (no imaging library): shapes are inside-tests in a unit square,
each pixel is the average of a grid of samples, and the PNG writer emits only
IHDR, IDAT and IEND (8-bit RGBA, not interlaced). Run from the repository root:
    python3 scripts/draw_art.py
"""
import math
import os
import struct
import zlib


# ---- shapes: bounding box plus inside test, in unit coordinates (y down) ----

class Shape:
    def __init__(self, box, inside):
        self.box = box  # (x0, y0, x1, y1)
        self.inside = inside


def ellipse(cx, cy, rx, ry):
    return Shape((cx - rx, cy - ry, cx + rx, cy + ry),
                 lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0)


def disc(cx, cy, r):
    return ellipse(cx, cy, r, r)


def ring(cx, cy, r_in, r_out):
    return Shape((cx - r_out, cy - r_out, cx + r_out, cy + r_out),
                 lambda x, y: r_in ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= r_out ** 2)


def band(cx, cy, rx_in, ry_in, rx_out, ry_out, y_max):
    """An elliptical ring above y_max (the headphones' band)."""
    def inside(x, y):
        if y > y_max:
            return False
        outer = ((x - cx) / rx_out) ** 2 + ((y - cy) / ry_out) ** 2
        inner = ((x - cx) / rx_in) ** 2 + ((y - cy) / ry_in) ** 2
        return outer <= 1.0 and inner >= 1.0
    return Shape((cx - rx_out, cy - ry_out, cx + rx_out, y_max), inside)


def arc(cx, cy, r, deg0, deg1, width):
    """A stroke along a circle from deg0 to deg1 (degrees, y down) with round caps."""
    a0, a1 = math.radians(deg0), math.radians(deg1)
    ends = [(cx + r * math.cos(a), cy + r * math.sin(a)) for a in (a0, a1)]
    half = width / 2

    def inside(x, y):
        for ex, ey in ends:
            if (x - ex) ** 2 + (y - ey) ** 2 <= half * half:
                return True
        d = math.hypot(x - cx, y - cy)
        if abs(d - r) > half:
            return False
        a = math.atan2(y - cy, x - cx) % (2 * math.pi)
        lo, hi = a0 % (2 * math.pi), a1 % (2 * math.pi)
        return lo <= a <= hi if lo <= hi else (a >= lo or a <= hi)
    pad = r + half
    return Shape((cx - pad, cy - pad, cx + pad, cy + pad), inside)


def half_disc_below(cx, cy, r):
    return Shape((cx - r, cy, cx + r, cy + r),
                 lambda x, y: y >= cy and (x - cx) ** 2 + (y - cy) ** 2 <= r * r)


def polygon(points):
    xs, ys = [p[0] for p in points], [p[1] for p in points]

    def inside(x, y):
        hit = False
        j = len(points) - 1
        for i in range(len(points)):
            (xi, yi), (xj, yj) = points[i], points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                hit = not hit
            j = i
        return hit
    return Shape((min(xs), min(ys), max(xs), max(ys)), inside)


def rounded_square(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        dx = max(x0 + r - x, 0, x - (x1 - r))
        dy = max(y0 + r - y, 0, y - (y1 - r))
        return dx * dx + dy * dy <= r * r
    return Shape((x0, y0, x1, y1), inside)


def clipped(shape, clip):
    return Shape(shape.box, lambda x, y: clip.inside(x, y) and shape.inside(x, y))


def rgb(hex_text, alpha=1.0):
    v = int(hex_text.lstrip('#'), 16)
    return ((v >> 16) & 255, (v >> 8) & 255, v & 255, alpha)


# ---- the seal ----

INK = rgb('#262a31')
WHITE = rgb('#f8fafc')
FUR_LINE = rgb('#b9c5cf')
LIME = rgb('#a3e635')
LIME_DARK = rgb('#75b51c')
LIME_LIGHT = rgb('#c3f26a')
BLUSH = rgb('#ff8fab', 0.45)
MOUTH = rgb('#43252d')
TONGUE = rgb('#ff8096')


def seal_head(cx, cy, s, face):
    """Layers of the head, headphones and face; (cx, cy) the head's centre, s its scale."""
    def p(x, y):
        return cx + (x - 0.5) * s, cy + (y - 0.47) * s

    def e(x, y, rx, ry):
        px, py = p(x, y)
        return ellipse(px, py, rx * s, ry * s)

    def a(x, y, r, d0, d1, w):
        px, py = p(x, y)
        return arc(px, py, r * s, d0, d1, w * s)

    def pair(make, x, *rest):
        return [make(x, *rest), make(1.0 - x, *rest)]

    layers = [
        (e(0.5, 0.47, 0.285, 0.255), FUR_LINE),
        (e(0.5, 0.47, 0.27, 0.24), WHITE),
    ]
    hx, hy = p(0.5, 0.47)
    layers.append((band(hx, hy, 0.272 * s, 0.246 * s, 0.305 * s, 0.283 * s, hy + 0.01 * s), INK))
    for cup in (0.225, 0.775):
        out = -1 if cup < 0.5 else 1
        layers += [
            (e(cup, 0.50, 0.062, 0.105), INK),
            (e(cup + out * 0.028, 0.50, 0.056, 0.093), LIME_DARK),
            (e(cup + out * 0.028, 0.50, 0.048, 0.084), LIME),
        ]
        lx, ly = p(cup + out * 0.028, 0.50)
        layers += [(ring(lx, ly, 0.016 * s, 0.026 * s), WHITE), (disc(lx, ly, 0.008 * s), WHITE)]

    layers += [(shape, BLUSH) for shape in pair(e, 0.355, 0.56, 0.042, 0.026)]
    layers += [(shape, rgb('#d7dee5')) for shape in pair(e, 0.462, 0.585, 0.054, 0.044)]
    layers += [(shape, rgb('#ffffff')) for shape in pair(e, 0.464, 0.583, 0.049, 0.039)]
    for dx, dy in ((0.445, 0.575), (0.428, 0.592), (0.452, 0.60)):
        layers += [(shape, rgb('#8d97a1')) for shape in pair(e, dx, dy, 0.0065, 0.0065)]
    layers += [(e(0.5, 0.548, 0.034, 0.024), INK), (e(0.49, 0.541, 0.010, 0.006), rgb('#7a8089'))]

    def open_eyes(rx, ry):
        out = []
        for x in (0.40, 0.60):
            out += [(e(x, 0.45, rx, ry), INK), (e(x + 0.3 * rx, 0.45 - 0.35 * ry, 0.34 * rx, 0.3 * ry), WHITE)]
        return out

    if face == 'listening':
        layers += open_eyes(0.032, 0.042)
        layers.append((a(0.5, 0.60, 0.036, 25, 155, 0.012), INK))
    elif face == 'surprised':
        layers += open_eyes(0.042, 0.056)
        layers += [(a(0.40, 0.40, 0.045, 215, 325, 0.011), INK), (a(0.60, 0.40, 0.045, 215, 325, 0.011), INK)]
        layers += [(e(0.5, 0.64, 0.028, 0.034), MOUTH), (e(0.5, 0.655, 0.016, 0.013), TONGUE)]
    elif face == 'done':
        for x in (0.40, 0.60):
            layers.append((a(x, 0.465, 0.036, 200, 340, 0.014), INK))
        mx, my = p(0.5, 0.60)
        mouth = half_disc_below(mx, my, 0.062 * s)
        layers += [(mouth, MOUTH), (clipped(e(0.5, 0.652, 0.034, 0.02), mouth), TONGUE)]
    elif face == 'thinking':
        for x in (0.40, 0.60):
            layers += [(e(x, 0.45, 0.037, 0.045), FUR_LINE), (e(x, 0.45, 0.032, 0.040), rgb('#ffffff')),
                       (e(x + 0.012, 0.432, 0.019, 0.022), INK), (e(x + 0.018, 0.425, 0.006, 0.006), WHITE)]
        layers.append((a(0.62, 0.385, 0.05, 220, 310, 0.011), INK))
        layers.append((a(0.515, 0.598, 0.03, 30, 140, 0.012), INK))
    elif face == 'sleepy':
        for x in (0.40, 0.60):
            layers.append((a(x, 0.44, 0.034, 25, 155, 0.012), INK))
        layers.append((e(0.5, 0.622, 0.017, 0.011), MOUTH))
    else:
        raise ValueError(face)
    return layers


def seal_picture(face):
    frame = disc(0.5, 0.5, 0.5)
    layers = [(frame, rgb('#d5eef7'))]
    layers += [(ellipse(0.5, 1.04, 0.42, 0.31), LIME)]
    for side in (-1, 1):
        pts = [(0.5 + side * 0.12, 0.745), (0.5 + side * 0.005, 0.93), (0.5 + side * 0.06, 1.0),
               (0.5 + side * 0.19, 0.80)]
        layers.append((polygon(pts), LIME_DARK))
    layers.append((polygon([(0.42, 0.74), (0.58, 0.74), (0.5, 0.92)]), rgb('#ffffff')))
    layers.append((polygon([(0.5, 0.765), (0.522, 0.80), (0.5, 0.90), (0.478, 0.80)]), INK))
    layers.append((ellipse(0.5, 0.69, 0.17, 0.10), rgb('#eef2f5')))
    layers += seal_head(0.5, 0.47, 1.0, face)
    return [(clipped(shape, frame), colour) for shape, colour in layers]


def icon():
    frame = rounded_square(0.0, 0.0, 1.0, 1.0, 0.22)
    layers = [(frame, LIME_LIGHT), (rounded_square(0.035, 0.035, 0.965, 0.965, 0.19), LIME)]
    layers += seal_head(0.5, 0.49, 1.36, 'listening')
    return [(clipped(shape, frame), colour) for shape, colour in layers]


# ---- rendering and PNG ----

def render(layers, size, grid):
    rows = []
    step = 1.0 / (size * grid)
    for py in range(size):
        row = bytearray()
        y_samples = [(py * grid + j + 0.5) * step for j in range(grid)]
        live = [(s, c) for s, c in layers if s.box[1] <= (py + 1) / size and s.box[3] >= py / size]
        for px in range(size):
            x0, x1 = px / size, (px + 1) / size
            here = [(s, c) for s, c in live if s.box[0] <= x1 and s.box[2] >= x0]
            acc = [0.0, 0.0, 0.0, 0.0]  # premultiplied
            for sy in y_samples:
                for i in range(grid):
                    sx = (px * grid + i + 0.5) * step
                    r = g = b = al = 0.0
                    for shape, (cr, cg, cb, ca) in here:
                        if shape.inside(sx, sy):
                            r, g, b = r * (1 - ca) + cr * ca, g * (1 - ca) + cg * ca, b * (1 - ca) + cb * ca
                            al = al * (1 - ca) + ca
                    acc[0] += r
                    acc[1] += g
                    acc[2] += b
                    acc[3] += al
            n = grid * grid
            alpha = acc[3] / n
            if alpha <= 0:
                row += bytes(4)
            else:
                row += bytes([min(255, round(acc[0] / n / alpha)), min(255, round(acc[1] / n / alpha)),
                              min(255, round(acc[2] / n / alpha)), min(255, round(alpha * 255))])
        rows.append(bytes(row))
    return rows


def png(rows, size, height=None):
    """An 8-bit RGBA PNG of `size` × `height` (square when no height is given)."""
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    raw = b''.join(b'\x00' + r for r in rows)
    height = size if height is None else height
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, height, 8, 6, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def ico(images):
    """An ICO whose entries are PNG files (size, bytes)."""
    head = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b'', b''
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack('<BBBBHHII', dim, dim, 0, 0, 1, 32, len(data), offset + len(blobs))
        blobs += data
    return head + entries + blobs


def icns(images):
    kinds = {16: b'icp4', 32: b'icp5', 64: b'icp6', 128: b'ic07', 256: b'ic08'}
    body = b''.join(kinds[s] + struct.pack('>I', 8 + len(d)) + d for s, d in images if s in kinds)
    return b'icns' + struct.pack('>I', 8 + len(body)) + body


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data)
    print(path, len(data), 'bytes')


def main():
    for face in ('listening', 'surprised', 'done', 'thinking', 'sleepy'):
        write(f'ui/seal/{face}.png', png(render(seal_picture(face), 126, 4), 126))
    drawn = {}
    for size in (16, 20, 24, 32, 40, 48, 64, 128, 256):
        drawn[size] = png(render(icon(), size, 4 if size <= 128 else 3), size)
    write('icons/32x32.png', drawn[32])
    write('icons/128x128.png', drawn[128])
    write('icons/128x128@2x.png', drawn[256])
    write('icons/icon.ico', ico(sorted(drawn.items())))
    write('icons/icon.icns', icns(sorted(drawn.items())))


if __name__ == '__main__':
    main()
