# Times Pillow's Image.rotate(30) with NEAREST and BILINEAR and a 3 x 3 ImageFilter.Kernel on the
# 2000 x 2000 RGBA pixels written by sv_bench_raster_transform, around the call only.
#
# Usage: python3 raster_transform_peer.py FOLDER [RUNS]
# Prints one line per case: name and the best time of RUNS runs in ms.
import sys
import time

from PIL import Image, ImageFilter

folder = sys.argv[1]
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
source = Image.frombytes("RGBA", (2000, 2000), open(folder + "/transform-source.rgba", "rb").read())
sharpen = ImageFilter.Kernel((3, 3), [0, -1, 0, -1, 5, -1, 0, -1, 0], scale=1)
cases = (
    ("rotate-nearest", lambda: source.rotate(30, Image.NEAREST)),
    ("rotate-linear", lambda: source.rotate(30, Image.BILINEAR)),
    ("convolve-3x3", lambda: source.filter(sharpen)),
)
for name, work in cases:
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        work()
        best = min(best, (time.perf_counter() - start) * 1000)
    print("%s %.2f" % (name, best))
