#!/usr/bin/env python3
"""The Pillow peer of bench/GifBench.cpp: prints the wall-clock and processor time of one call
in seconds.

  pillow_gif.py encode INDICES WIDTH HEIGHT   GIF save of raw 8-bit indices (256-colour table)
  pillow_gif.py quantize RGB WIDTH HEIGHT      quantize(256, FASTOCTREE, Floyd-Steinberg)

The benchmark starts this once per round, so that Pillow and ours take turns.
"""
import io
import sys
import time

from PIL import Image


def seconds(run):
    start, cpu = time.perf_counter(), time.thread_time()
    run()
    return f"{time.perf_counter() - start} {time.thread_time() - cpu}"


def main():
    case, path, width, height = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    data = open(path, "rb").read()
    if case == "encode":
        im = Image.frombytes("P", (width, height), data)
        im.putpalette([c for i in range(256) for c in (i, 255 - i, (i * 7) & 255)])
        print(seconds(lambda: im.save(io.BytesIO(), "GIF", optimize=False)))
    else:
        im = Image.frombytes("RGB", (width, height), data)
        print(seconds(lambda: im.quantize(256, method=Image.Quantize.FASTOCTREE,
                                          dither=Image.Dither.FLOYDSTEINBERG)))


if __name__ == "__main__":
    main()
