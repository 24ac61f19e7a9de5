"""Times Pillow's quarter turn and rotations by 17 degrees of a PPM picture, as the peer of
sv_bench_rotate: one line per case with the threads (Pillow turns on one thread), the result
size, the median time of RUNS runs in ms and the 1-minute load before the case, the loading of
the file not timed.

Usage: /usr/bin/python3 pil_rotate.py SOURCE.ppm [RUNS]
"""
import statistics
import sys
import time

from PIL import Image


def median_ms(runs, work):
    times = []
    result = None
    for _ in range(runs):
        start = time.perf_counter()
        result = work()
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median_high(times), result


def load():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def main():
    source = Image.open(sys.argv[1])
    source.load()
    runs = max(1, int(sys.argv[2])) if len(sys.argv) > 2 else 3
    # Pillow turns counter-clockwise for positive angles, as ours does.
    cases = [
        ("rotate90", lambda: source.transpose(Image.Transpose.ROTATE_90)),
        ("rotate17-nearest", lambda: source.rotate(17, Image.Resampling.NEAREST, expand=True)),
        ("rotate17-bilinear", lambda: source.rotate(17, Image.Resampling.BILINEAR, expand=True)),
        ("rotate17-bicubic", lambda: source.rotate(17, Image.Resampling.BICUBIC, expand=True)),
    ]
    for name, work in cases:
        before = load()
        ms, result = median_ms(runs, work)
        print(f"{name:<18} {1:2d} {result.width:5d}x{result.height:<5d} {ms:9.1f}  {before}")


main()
