"""The Pillow peer of bench/ClipboardBench.cpp: loads a PPM picture once, then answers each line
read ("png" or "bmp") with the milliseconds of one save to memory: format='PNG' with
compress_level=1, or format='BMP'.

Usage: /usr/bin/python3 pillow_png.py SOURCE.ppm
"""
import io
import sys
import time

from PIL import Image


def main():
    source = Image.open(sys.argv[1])
    source.load()
    for line in sys.stdin:
        start = time.perf_counter()
        if line.strip() == "bmp":
            source.save(io.BytesIO(), format="BMP")
        else:
            source.save(io.BytesIO(), format="PNG", compress_level=1)
        print((time.perf_counter() - start) * 1000, flush=True)


main()
