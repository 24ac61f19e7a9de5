#!/usr/bin/python3
"""A numpy model of the Foveon development, written over whole arrays: the tone and colour
polynomial, the sharpening of channel 0, the clamping to the neighbours, the local balance, the
output matrix, the quarter grid and the chroma restoration.

Integers are numpy int64 throughout, so products that 32 bits cannot hold are exact; a negative
tone-term product is shifted as its unsigned 32-bit value. The channel factors are single
precision numbers multiplied in double precision.

develop(image) takes and returns an int64 array of shape (height, width, 3).
"""
import numpy as np

FACTORS = np.array([1.0321, 1.0, 1.1124], dtype=np.float32).astype(np.float64)

POLYNOMIAL = np.array([
    [4141, 37726, 11265, -30437, 16066, -41102, 326, -413, 362],
    [1770, -1316, 3480, -2139, 213, -4998, -2381, 3496, -2008],
    [-3838, -24025, -12968, 20144, -12195, 30272, -631, -2025, 822]], dtype=np.int64)

OUTPUT = np.array([[7576, -2933, 1279], [-11594, 29911, -12394], [4000, -18850, 20772]],
                  dtype=np.int64)


def runs(pairs):
    """A curve's values from (value, repetitions) pairs."""
    return np.array([v for v, n in pairs for _ in range(n)], dtype=np.int64)


CURVE_A = runs([(0, 1), (1, 1), (2, 2), (3, 1), (4, 1), (5, 1), (6, 2), (7, 1), (8, 1), (9, 2),
                (10, 1), (11, 2), (12, 1), (13, 2), (14, 2), (15, 1), (16, 2), (17, 2), (18, 3),
                (19, 2), (20, 3), (21, 3), (22, 3), (23, 5), (24, 5), (25, 8), (26, 14)])
CURVE_B = runs([(0, 1), (1, 2), (2, 1), (3, 2), (4, 2), (5, 2), (6, 3), (7, 7)])
CHANNEL_CURVES = [
    runs([(0, 1), (1, 2), (2, 2), (3, 1), (4, 2), (5, 2), (6, 2), (7, 2), (8, 3), (9, 2), (10, 4),
          (11, 3), (12, 6), (13, 8), (14, 32)]),
    runs([(0, 1), (1, 2), (2, 1), (3, 2), (4, 2), (5, 1), (6, 2), (7, 3), (8, 2), (9, 3), (10, 3),
          (11, 5), (12, 9)]),
    runs([(0, 1), (1, 2), (2, 1), (3, 2), (4, 1), (5, 1), (6, 2), (7, 2), (8, 1), (9, 2), (10, 1),
          (11, 2), (12, 2), (13, 2), (14, 2), (15, 2), (16, 2), (17, 2), (18, 3), (19, 3), (20, 3),
          (21, 4), (22, 5), (23, 5), (24, 8), (25, 12), (26, 37)]),
]
assert [len(CURVE_A), len(CURVE_B)] + [len(c) for c in CHANNEL_CURVES] == [72, 20, 72, 36, 110]


def ts(a, s):
    """Shift toward zero."""
    a = np.asarray(a, dtype=np.int64)
    return np.where(a >= 0, a >> s, -((-a) >> s))


def curve(i, values):
    """The curve at i, odd around 0, one step past the last value beyond its ends."""
    i = np.asarray(i, dtype=np.int64)
    n = len(values)
    mag = np.abs(i)
    out = np.where(mag >= n, values[-1] + 1, values[np.minimum(mag, n - 1)])
    return np.where(i < 0, -out, out)


def term(a, b):
    """(a x b) >> 14, a negative product taken as its unsigned 32-bit value."""
    p = a * b
    return np.where(p >= 0, p >> 14, (p & 0xFFFFFFFF) >> 14)


def tone_terms(q):
    """The toned samples w and the nine polynomial terms of every pixel."""
    prev = np.concatenate([q[:, :1], q[:, :-1]], axis=1)
    d = q - prev
    w = q + ts((d + d * d // 16384) * 13107, 14)
    w0, w1, w2 = w[..., 0], w[..., 1], w[..., 2]
    squares = [term(w0, w0), term(w1, w1), term(w2, w2)]
    t = squares + [term(w0, w1), term(w2, w0), term(w1, w2)] + \
        [term(w0, squares[0]), term(w1, squares[1]), term(w2, squares[2])]
    return w, np.stack(t, axis=-1)


def tone(image):
    w, t = tone_terms(image)
    s = ts(np.einsum('ji,hwi->hwj', POLYNOMIAL, t), 14)
    v = np.trunc((s + w).astype(np.float64) * FACTORS)
    return np.clip(v, 0, 32000).astype(np.int64)


def sharpen(image):
    s0 = image[..., 0]
    h = ((s0[:, 1:-3] + s0[:, 3:-1]) * 4 + 6 * s0[:, 2:-2] + s0[:, :-4] + s0[:, 4:] + 8) >> 4
    v = ts((h[1:-3] + h[3:-1]) * 4 + 6 * h[2:-2] + h[:-4] + h[4:] + 8, 4)
    left = np.concatenate([v[:, :1], v[:, :-1]], axis=1)
    z = ts(7 * v + left, 3)
    s = s0[2:-2, 2:-2]
    out = image.copy()
    out[2:-2, 2:-2, 0] = np.clip(s + ts(s - z, 2), 0, 10000)
    return out


def clamp(image):
    out = image.copy()
    height, width = image.shape[:2]
    for r in range(1, height - 1):
        for c in range(1, width - 1):
            around = np.stack([image[r, c - 1], out[r, c + 1]] +
                              [out[r - 1, c + x] for x in (-1, 0, 1)] +
                              [out[r + 1, c + x] for x in (-1, 0, 1)])
            out[r, c] = np.clip(out[r, c], around.min(axis=0), around.max(axis=0))
    return out


def balance(image):
    sums = np.lib.stride_tricks.sliding_window_view(image, (5, 5), axis=(0, 1)).sum(axis=(-2, -1))
    p = image[2:-2, 2:-2]
    u = (60 + p.sum(axis=-1)) * 65536 // (1500 + sums.sum(axis=-1))
    a = ts(u[..., None] * sums, 16)
    z = curve(a - p, CURVE_A) + p - 13 - np.array([0, 1, 0])
    w = z - curve(z, CURVE_B)
    m = ts(w[..., 0] + 2 * w[..., 1] + w[..., 2], 2)
    out = image.copy()
    out[2:-2, 2:-2] = np.maximum(0, w - curve(w - m[..., None], CURVE_B))
    return out


def output_matrix(image):
    return np.clip(ts(np.einsum('jk,hwk->hwj', OUTPUT, image) + 4096, 13), 0, 24000)


def quarter_grid(image):
    gh, gw = image.shape[0] // 4, image.shape[1] // 4
    blocks = image[:gh * 4, :gw * 4].reshape(gh, 4, gw, 4, 3).sum(axis=(1, 3))
    grid = np.zeros_like(blocks)
    for gr in range(gh - 1, -1, -1):
        grid[gr] = blocks[gr] >> 4 if gr == gh - 1 else ts(1840 * grid[gr + 1] + 141 * blocks[gr], 12)
    return grid


def restore_chroma(image, grid):
    out = image.copy()
    height, width = image.shape[0] & ~3, image.shape[1] & ~3
    r0 = np.zeros((width, 3), dtype=np.int64)
    r2 = None
    for row in range(height):
        if row % 4 == 0:
            x = np.zeros(3, dtype=np.int64)
            for col in range(width - 1, -1, -1):
                x = ts(1485 * grid[row // 4, col // 4] + 6707 * x, 13)
                r0[col] = x
        r1 = np.zeros((width, 3), dtype=np.int64)
        x = np.zeros(3, dtype=np.int64)
        for col in range(width):
            x = ts(1485 * r0[col] + 6707 * x, 13)
            r1[col] = x
        r2 = r1 if row == 0 else ts(6707 * r2 + 1485 * r1, 13)
        p = out[row, :width]
        r = ((60 + p.sum(axis=-1)) << 16) // (60 + r2.sum(axis=-1))
        f = np.stack([curve(ts(r * r2[:, k], 16) - p[:, k], CHANNEL_CURVES[k]) for k in range(3)],
                     axis=-1)
        m = ts(f.sum(axis=-1), 3)
        out[row, :width] = np.maximum(0, p + f - m[:, None])
    return out


def develop(image):
    image = np.asarray(image, dtype=np.int64)
    height, width = image.shape[:2]
    rings = width >= 5 and height >= 5
    image = tone(image)
    if rings:
        image = sharpen(image)
    image = clamp(image)
    if rings:
        image = balance(image)
    image = output_matrix(image)
    return restore_chroma(image, quarter_grid(image))
