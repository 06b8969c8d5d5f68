#!/usr/bin/env python3
"""Draws the application icon (a device chip with a download arrow) and writes
smpl_kelvane.ico with nine images: 48, 32 and 16 pixels, each in 16 colours,
256 colours and 24-bit colour. Standard library only."""
import struct, sys, os

BG = None                      # transparent
CHIP = (40, 48, 60)
PIN = (170, 170, 180)
ARROW = (20, 140, 230)
LABEL = (235, 235, 235)

def picture(n):
    """Returns n*n pixels (top row first), each an (r,g,b) tuple or None."""
    px = [[BG] * n for _ in range(n)]
    s = n / 48.0
    def box(x0, y0, x1, y1, c):
        for y in range(int(y0 * s), max(int(y1 * s), int(y0 * s) + 1)):
            for x in range(int(x0 * s), max(int(x1 * s), int(x0 * s) + 1)):
                if 0 <= x < n and 0 <= y < n:
                    px[y][x] = c
    box(10, 10, 38, 38, CHIP)                  # package
    for i in range(4):                          # pins on every side
        o = 13 + i * 6
        box(o, 5, o + 3, 10, PIN); box(o, 38, o + 3, 43, PIN)
        box(5, o, 10, o + 3, PIN); box(38, o, 43, o + 3, PIN)
    box(21, 13, 27, 25, ARROW)                  # arrow shaft
    for k in range(7):                          # arrow head
        box(15 + k, 24 + k, 33 - k, 25 + k, ARROW)
    box(14, 33, 34, 35, LABEL)                  # storage line
    return px

def palette16():
    base = [(0,0,0),(128,0,0),(0,128,0),(128,128,0),(0,0,128),(128,0,128),(0,128,128),(192,192,192),
            (128,128,128),(255,0,0),(0,255,0),(255,255,0),(0,0,255),(255,0,255),(0,255,255),(255,255,255)]
    return base

def palette256(colours):
    pal = list(dict.fromkeys(colours))
    return pal + [(0, 0, 0)] * (256 - len(pal))

def nearest(pal, c):
    return min(range(len(pal)), key=lambda i: sum((a - b) ** 2 for a, b in zip(pal[i], c)))

def image(n, bpp):
    px = picture(n)
    colours = [c for row in px for c in row if c is not None]
    pal = palette16() if bpp == 4 else palette256(colours) if bpp == 8 else []
    rows = []
    for row in reversed(px):                    # bottom-up
        if bpp == 24:
            data = b''.join(bytes((c or (0,0,0))[::-1]) for c in row)
        else:
            idx = [nearest(pal, c) if c else 0 for c in row]
            if bpp == 8:
                data = bytes(idx)
            else:
                data = bytes((idx[i] << 4) | (idx[i + 1] if i + 1 < n else 0) for i in range(0, n, 2))
        rows.append(data + b'\0' * ((-len(data)) % 4))
    mask_rows = []
    for row in reversed(px):
        bits = 0
        out = bytearray()
        for x, c in enumerate(row):
            bits = (bits << 1) | (1 if c is None else 0)
            if x % 8 == 7:
                out.append(bits); bits = 0
        if n % 8:
            out.append(bits << (8 - n % 8))
        mask_rows.append(bytes(out) + b'\0' * ((-len(out)) % 4))
    header = struct.pack('<IiiHHIIiiII', 40, n, 2 * n, 1, bpp, 0, 0, 0, 0, len(pal), 0)
    paldata = b''.join(bytes((b, g, r, 0)) for r, g, b in pal)
    return header + paldata + b''.join(rows) + b''.join(mask_rows), len(pal)

def main(out):
    images = [(n, bpp) for n in (48, 32, 16) for bpp in (4, 8, 24)]
    blobs = [image(n, bpp) for n, bpp in images]
    offset = 6 + 16 * len(images)
    head = struct.pack('<HHH', 0, 1, len(images))
    entries = b''
    for (n, bpp), (blob, ncol) in zip(images, blobs):
        entries += struct.pack('<BBBBHHII', n, n, ncol if ncol < 256 else 0, 0, 1, bpp, len(blob), offset)
        offset += len(blob)
    with open(out, 'wb') as f:
        f.write(head + entries + b''.join(b for b, _ in blobs))

if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), 'smpl_kelvane.ico'))
