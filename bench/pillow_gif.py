#!/usr/bin/env python3
"""The Pillow peer of bench/GifBench.cpp: prints the best of three timings in seconds.

  pillow_gif.py encode INDICES WIDTH HEIGHT   GIF save of raw 8-bit indices (256-colour table)
  pillow_gif.py quantize RGB WIDTH HEIGHT      quantize(256, FASTOCTREE, Floyd-Steinberg)
"""
import io
import sys
import time

from PIL import Image


def best(run, times=3):
    result = float("inf")
    for _ in range(times):
        start = time.perf_counter()
        run()
        result = min(result, time.perf_counter() - start)
    return result


def main():
    case, path, width, height = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    data = open(path, "rb").read()
    if case == "encode":
        im = Image.frombytes("P", (width, height), data)
        im.putpalette([c for i in range(256) for c in (i, 255 - i, (i * 7) & 255)])
        print(best(lambda: im.save(io.BytesIO(), "GIF", optimize=False)))
    else:
        im = Image.frombytes("RGB", (width, height), data)
        print(best(lambda: im.quantize(256, method=Image.Quantize.FASTOCTREE,
                                       dither=Image.Dither.FLOYDSTEINBERG), 2))


if __name__ == "__main__":
    main()
