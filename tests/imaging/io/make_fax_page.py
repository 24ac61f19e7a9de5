#!/usr/bin/env python3
"""Writes an uncompressed bilevel TIFF (min-is-white, strips of 256 rows) of a drawing sheet of
W x H pixels: a frame, a grid of cells, text blocks stamped from a PBM (drawn by ImageMagick) in
two of every three cells and crossed diagonals in the rest; what an A0 plan sent as a fax holds.

Usage: make_fax_page.py OUT.tif WIDTH HEIGHT TEXT.pbm
"""
import struct
import sys


def read_pbm(path):
    """Width, height and rows (ints, the leftmost pixel in the highest bit) of a binary PBM."""
    data = open(path, 'rb').read()
    fields, i = [], 0
    while len(fields) < 3:
        while data[i:i + 1].isspace():
            i += 1
        if data[i:i + 1] == b'#':
            while data[i:i + 1] != b'\n':
                i += 1
            continue
        j = i
        while not data[j:j + 1].isspace():
            j += 1
        fields.append(data[i:j])
        i = j
    i += 1
    w, h = int(fields[1]), int(fields[2])
    rb = (w + 7) // 8
    return w, h, [int.from_bytes(data[i + r * rb:i + (r + 1) * rb], 'big') >> (rb * 8 - w)
                  for r in range(h)]


def page_rows(W, H, text):
    tw, th, trows = text
    margin = W // 40
    cells_x, cells_y = 6, 10
    cw, ch = (W - 2 * margin) // cells_x, (H - 2 * margin) // cells_y

    def span(x0, x1):
        return ((1 << (x1 - x0)) - 1) << (W - x1)

    frame = span(margin, W - margin)
    verticals = 0
    for k in range(cells_x + 1):
        x = margin + k * cw
        verticals |= span(max(x - 3, 0), min(x + 3, W))
    for y in range(H):
        v = 0
        if margin <= y < H - margin:
            v = verticals
            cy, oy = divmod(y - margin, ch)
            if oy < 6 or (cy == cells_y - 1 and oy >= ch - 6):
                v |= frame
            for cx in range(cells_x):
                x0 = margin + cx * cw + 20
                if (cx + cy) % 3 != 2:
                    ty = oy - 40
                    if 0 <= ty < th and ty < ch - 50:
                        w = min(tw, cw - 40)
                        v |= (trows[ty] >> (tw - w)) << (W - x0 - w)
                else:
                    d = oy * (cw - 40) // ch
                    v |= span(x0 + d, x0 + d + 4)
                    x = x0 + (cw - 40) - d
                    v |= span(max(x - 4, x0), x)
        yield v


def main(out, W, H, text_pbm):
    text = read_pbm(text_pbm)
    rb = (W + 7) // 8
    rows_per_strip = 256
    strips = (H + rows_per_strip - 1) // rows_per_strip
    entries = 10
    offsets_at = 8 + 2 + 12 * entries + 4
    counts_at = offsets_at + 4 * strips
    resolution_at = counts_at + 4 * strips
    data_at = resolution_at + 8
    counts = [min(rows_per_strip, H - s * rows_per_strip) * rb for s in range(strips)]
    offsets = [data_at + sum(counts[:s]) for s in range(strips)]

    def entry(tag, kind, count, value):
        return struct.pack('<HHII', tag, kind, count, value)

    ifd = struct.pack('<H', entries)
    ifd += entry(256, 4, 1, W) + entry(257, 4, 1, H) + entry(258, 3, 1, 1) + entry(259, 3, 1, 1)
    ifd += entry(262, 3, 1, 0) + entry(273, 4, strips, offsets_at) + entry(277, 3, 1, 1)
    ifd += entry(278, 4, 1, rows_per_strip) + entry(279, 4, strips, counts_at)
    ifd += entry(282, 5, 1, resolution_at) + struct.pack('<I', 0)
    pad = rb * 8 - W
    with open(out, 'wb') as f:
        f.write(b'II*\x00' + struct.pack('<I', 8) + ifd)
        f.write(struct.pack('<%dI' % strips, *offsets) + struct.pack('<%dI' % strips, *counts))
        f.write(struct.pack('<II', 400, 1))
        for v in page_rows(W, H, text):
            f.write((v << pad).to_bytes(rb, 'big'))


if __name__ == '__main__':
    main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4])
