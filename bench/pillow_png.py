"""The Pillow peer of bench/ClipboardBench.cpp: loads a PPM picture once, then answers each line
read with the milliseconds of one save(format='PNG', compress_level=1) to memory.

Usage: /usr/bin/python3 pillow_png.py SOURCE.ppm
"""
import io
import sys
import time

from PIL import Image


def main():
    source = Image.open(sys.argv[1])
    source.load()
    for _ in sys.stdin:
        start = time.perf_counter()
        source.save(io.BytesIO(), format="PNG", compress_level=1)
        print((time.perf_counter() - start) * 1000, flush=True)


main()
