#!/usr/bin/python3
"""Foveon fixtures: coded raw data from a Huffman encoder of its own with the samples the loader
must store, and pictures with their development by the numpy model of foveon_model.py.

Usage: make_foveon_fixtures.py OUTDIR

OUTDIR/x3f.txt has one line per coded file:  name rawwidth rawheight top left width height
  OUTDIR/name.x3f is the file, OUTDIR/name.expect the stored samples: height x width x 3
  little-endian 16-bit values (0 where the predictor is 0 or negative).
OUTDIR/develop.txt has one line per picture:  name width height
  OUTDIR/name.in is the picture and OUTDIR/name.out its development, both height x width x 3
  little-endian 16-bit values.
"""
import heapq
import os
import random
import struct
import sys

import numpy as np

# The model is imported from the source tree, which must stay free of compiled files.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import foveon_model  # noqa: E402

TABLE_OFFSET = 260
SPECIAL = {1020: -20000, 1021: 20000, 1022: -32768, 1023: 32767}


def differences():
    return [SPECIAL.get(i, i - 512) for i in range(1024)]


def huffman_lengths(weights):
    """Code lengths of a Huffman code for the weights (a complete prefix code)."""
    heap = [(w, i, [i]) for i, w in enumerate(weights)]
    heapq.heapify(heap)
    lengths = [0] * len(weights)
    order = len(weights)
    while len(heap) > 1:
        w1, _, a = heapq.heappop(heap)
        w2, _, b = heapq.heappop(heap)
        for s in a + b:
            lengths[s] += 1
        heapq.heappush(heap, (w1 + w2, order, a + b))
        order += 1
    return lengths


def canonical_codes(lengths):
    """Each symbol's code as its length in the top 5 bits and its bits in the low 27."""
    codes = [0] * len(lengths)
    code = 0
    previous = 0
    for length, symbol in sorted((l, s) for s, l in enumerate(lengths)):
        code <<= length - previous
        previous = length
        codes[symbol] = length << 27 | code
        code += 1
    assert code == 1 << previous, "the code must be complete"
    return codes


class BitWriter:
    """Most significant bit first; rows start on 32-bit words."""

    def __init__(self):
        self.bits = []

    def put(self, code):
        length = code >> 27
        self.bits += [(code >> (length - 1 - i)) & 1 for i in range(length)]

    def end_row(self):
        # A row that fills its last word exactly is followed by a whole padding word.
        self.bits += [0] * (32 - len(self.bits) % 32)

    def data(self):
        return bytes(int(''.join(map(str, self.bits[i:i + 8])), 2)
                     for i in range(0, len(self.bits), 8))


def wrap16(v):
    return ((v + 32768) & 0xFFFF) - 32768


def coded_file(name, out, raw_width, raw_height, top, left, width, height, lengths, seed):
    rng = random.Random(seed)
    table = differences()
    codes = canonical_codes(lengths)
    assert max(lengths) <= 26
    writer = BitWriter()
    expect = np.zeros((height, width, 3), dtype='<u2')
    for row in range(raw_height):
        predictor = [0, 0, 0]
        for col in range(raw_width):
            for c in range(3):
                # Mostly small steps upward; now and then a large jump that wraps or goes negative.
                symbol = rng.choice(list(SPECIAL)) if rng.random() < 0.03 else \
                    512 + rng.randint(-180, 260)
                writer.put(codes[symbol])
                predictor[c] = wrap16(predictor[c] + table[symbol])
                irow, icol = row - top, col - left
                if 0 <= irow < height and 0 <= icol < width and predictor[c] > 0:
                    expect[irow, icol, c] = predictor[c]
        writer.end_row()
    header = b'FOVb' + bytes(TABLE_OFFSET - 4)
    tables = struct.pack('<1024h', *table) + struct.pack('<1024I', *codes)
    with open(os.path.join(out, name + '.x3f'), 'wb') as f:
        f.write(header + tables + writer.data())
    expect.tofile(os.path.join(out, name + '.expect'))
    return '%s %d %d %d %d %d %d\n' % (name, raw_width, raw_height, top, left, width, height)


def huffman_for_steps():
    """Short codes for the common small differences, long ones for the rest."""
    weights = [1 + (4000 // (1 + abs(d) // 16) if abs(d) < 300 else 0) for d in differences()]
    return huffman_lengths(weights)


def picture(width, height, seed, top):
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    base = np.stack([300 + 40 * x + 20 * y, 900 + 25 * y, 2500 - 30 * x + 10 * y], axis=-1)
    # A bright square with hard edges, and noise.
    base[(y >= height // 3) & (y < 2 * height // 3) & (x >= width // 4) & (x < width // 2)] += 2500
    noisy = base + rng.integers(-200, 200, size=base.shape)
    return np.clip(noisy, 0, top)


def extreme_picture(width, height, seed):
    """Samples up to 65535 with hard jumps: tone terms beyond 32 bits and negative products."""
    rng = np.random.default_rng(seed)
    levels = np.array([0, 100, 8292, 30000, 65535])
    return levels[rng.integers(0, len(levels), size=(height, width, 3))]


def develop_case(name, out, image):
    image = np.asarray(image, dtype=np.int64)
    height, width = image.shape[:2]
    image.astype('<u2').tofile(os.path.join(out, name + '.in'))
    foveon_model.develop(image).astype('<u2').tofile(os.path.join(out, name + '.out'))
    return '%s %d %d\n' % (name, width, height)


def covers_wide_and_negative_products(image):
    w, _ = foveon_model.tone_terms(np.asarray(image, dtype=np.int64))
    products = [w[..., a] * w[..., b] for a in range(3) for b in range(3)]
    return any((p >= 1 << 32).any() for p in products) and any((p < 0).any() for p in products)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    steps = huffman_for_steps()
    with open(os.path.join(out, 'x3f.txt'), 'w') as f:
        f.write(coded_file('margins', out, 37, 21, 2, 3, 30, 17, steps, 1))
        # All codes 10 bits long: 16 x 3 codes fill 15 words, so every row ends on a word.
        f.write(coded_file('wordrows', out, 16, 6, 0, 0, 16, 6, [10] * 1024, 2))
    extreme = extreme_picture(40, 24, 3)
    assert covers_wide_and_negative_products(extreme)
    with open(os.path.join(out, 'develop.txt'), 'w') as f:
        f.write(develop_case('scene', out, picture(40, 24, 4, 5600)))
        f.write(develop_case('extreme', out, extreme))
        f.write(develop_case('tiny', out, picture(3, 3, 5, 5600)))
        f.write(develop_case('five', out, picture(5, 5, 6, 5600)))
        f.write(develop_case('flat', out, picture(9, 4, 7, 5600)))
        f.write(develop_case('narrow', out, picture(3, 11, 8, 5600)))


if __name__ == '__main__':
    main()
