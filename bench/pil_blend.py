"""Times Pillow's Image.blend of the two 1920 x 1080 RGB pictures written by sv_bench_transition
at 0.5 (its cross-dissolve frame at step 512), around the call only, single-threaded.

Usage: /usr/bin/python3 pil_blend.py FOLDER [RUNS]
Prints the best time of RUNS runs in ms.
"""
import sys
import time

from PIL import Image

folder = sys.argv[1]
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
size = (1920, 1080)
first = Image.frombytes("RGB", size, open(folder + "/transition-from.rgb", "rb").read())
second = Image.frombytes("RGB", size, open(folder + "/transition-to.rgb", "rb").read())
best = float("inf")
for _ in range(runs):
    start = time.perf_counter()
    Image.blend(first, second, 0.5)
    best = min(best, (time.perf_counter() - start) * 1000)
print("%.3f" % best)
