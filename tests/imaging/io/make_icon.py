#!/usr/bin/env python3
"""Writes an icon file of uncompressed entries: each WxHxBITS (1, 4 or 8 bits) takes a palette of
that many colours and a pattern of all of them, its lower-left quarter transparent.

Usage: make_icon.py OUT.ico WxHxBITS [WxHxBITS ...]
"""
import struct
import sys


def entry(w, h, bits):
    """The bitmap of one entry: header, palette, colour rows and mask rows, bottom row first."""
    colours = 1 << bits
    palette = b''.join(struct.pack('<BBBB', (i * 67) % 256, (i * 151 + 40) % 256,
                                   (255 - i * 29) % 256, 0) for i in range(colours))
    row_bytes = ((w * bits + 31) // 32) * 4
    mask_bytes = ((w + 31) // 32) * 4
    pixels = b''
    mask = b''
    for y in range(h):
        bits_row = 0
        for x in range(w):
            bits_row = (bits_row << bits) | ((x // 3 + y // 5) % colours)
        packed = bits_row.to_bytes((w * bits + 7) // 8, 'big') if w * bits % 8 == 0 else \
            (bits_row << (8 - w * bits % 8)).to_bytes((w * bits + 7) // 8, 'big')
        pixels += packed.ljust(row_bytes, b'\0')
        m = 0
        for x in range(w):
            m = (m << 1) | (1 if (x < w // 2 and y < h // 2) else 0)
        mask += (m << ((8 - w % 8) % 8)).to_bytes((w + 7) // 8, 'big').ljust(mask_bytes, b'\0')
    header = struct.pack('<IiiHHIIiiII', 40, w, h * 2, 1, bits, 0, len(pixels) + len(mask), 0, 0,
                         colours, 0)
    return header + palette + pixels + mask


def main():
    out = sys.argv[1]
    specs = [tuple(int(v) for v in s.split('x')) for s in sys.argv[2:]]
    images = [entry(w, h, bits) for w, h, bits in specs]
    data = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for (w, h, bits), image in zip(specs, images):
        data += struct.pack('<BBBBHHII', w % 256, h % 256, (1 << bits) % 256, 0, 1, bits,
                            len(image), offset)
        offset += len(image)
    open(out, 'wb').write(data + b''.join(images))


main()
