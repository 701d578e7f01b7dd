#!/usr/bin/env python3
"""Draws the application's icons into Resources/ (plain Python, no imaging library).

Each icon is a set of shapes tested per pixel with 4 x 4 supersampling, so edges come out
smooth. Run it again after changing a shape: python3 scripts/make-icons.py
"""
import math
import os
import struct
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Resources")
INK = (207, 216, 227)        # light grey-blue glyphs for the dark buttons
ACCENT = (64, 156, 255)
SS = 4                       # samples per pixel and axis


def png(path, w, h, pixels):
    raw = b"".join(b"\x00" + bytes(v for px in pixels[y * w:(y + 1) * w] for v in px) for y in range(h))

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def render(w, h, layers):
    """layers: list of (colour, inside(x, y)) painted in order; coordinates in pixels."""
    out = []
    for py in range(h):
        for px in range(w):
            r = g = b = a = 0.0
            for colour, inside in layers:
                hits = 0
                for sy in range(SS):
                    for sx in range(SS):
                        if inside(px + (sx + 0.5) / SS, py + (sy + 0.5) / SS):
                            hits += 1
                cov = hits / (SS * SS)
                if cov:
                    # source-over
                    na = cov + a * (1 - cov)
                    r = (colour[0] * cov + r * a * (1 - cov)) / na
                    g = (colour[1] * cov + g * a * (1 - cov)) / na
                    b = (colour[2] * cov + b * a * (1 - cov)) / na
                    a = na
            out.append((int(r + 0.5), int(g + 0.5), int(b + 0.5), int(a * 255 + 0.5)))
    return out


def triangle(p1, p2, p3):
    def side(a, b, x, y):
        return (b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0])

    def inside(x, y):
        d1, d2, d3 = side(p1, p2, x, y), side(p2, p3, x, y), side(p3, p1, x, y)
        return not ((d1 < 0 or d2 < 0 or d3 < 0) and (d1 > 0 or d2 > 0 or d3 > 0))
    return inside


def rect(x0, y0, x1, y1, radius=0.0):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + radius), x1 - radius)
        cy = min(max(y, y0 + radius), y1 - radius)
        return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2 + 1e-9
    return inside


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r, width):
    return lambda x, y: (r - width) ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def segment(ax, ay, bx, by, width):
    def inside(x, y):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        return math.hypot(x - (ax + t * dx), y - (ay + t * dy)) <= width / 2
    return inside


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def chevron(w, h, pointing_left):
    mid = h / 2
    tip, back = (2.0, 6.0) if pointing_left else (6.0, 2.0)
    return union(segment(back, mid - 5, tip, mid, 1.6), segment(tip, mid, back, mid + 5, 1.6))


def main():
    icons = {
        "leftarrow.png": (8, 85, [(INK, chevron(8, 85, True))]),
        "rightarrow.png": (8, 85, [(INK, chevron(8, 85, False))]),
        "btn_play.png": (22, 22, [(INK, triangle((6.5, 4.5), (6.5, 17.5), (17.5, 11)))]),
        "btn_stop.png": (22, 22, [(INK, rect(5.5, 5.5, 16.5, 16.5, 1.5))]),
        "mute.png": (22, 22, [(INK, union(rect(3, 8, 7, 14),
                                          triangle((6, 8), (11.5, 3.5), (11.5, 18.5)),
                                          triangle((6, 8), (6, 14), (11.5, 18.5)),
                                          segment(14, 8, 19, 14, 1.8),
                                          segment(19, 8, 14, 14, 1.8)))]),
        "full.png": (22, 22, [(INK, union(segment(3, 3, 8, 3, 2), segment(3, 3, 3, 8, 2),
                                          segment(19, 3, 14, 3, 2), segment(19, 3, 19, 8, 2),
                                          segment(3, 19, 8, 19, 2), segment(3, 19, 3, 14, 2),
                                          segment(19, 19, 14, 19, 2), segment(19, 19, 19, 14, 2)))]),
        "main.png": (64, 64, [(ACCENT, rect(2, 2, 62, 62, 14)),
                              ((255, 255, 255), rect(12, 22, 42, 46, 4)),
                              ((255, 255, 255), triangle((44, 34), (54, 25), (54, 43))),
                              (ACCENT, ring(27, 34, 7, 2.5))]),
    }
    for name, (w, h, layers) in icons.items():
        png(os.path.join(ROOT, name), w, h, render(w, h, layers))
        print("wrote", name)


if __name__ == "__main__":
    main()
