# Times Pillow's Image.alpha_composite on the pixels written by sv_bench_blend (foreground over
# background, 1920 x 1080 RGBA), around the call only. Pillow composites on one thread.
#
# Usage: python3 blend_peer.py FOLDER [RUNS]
# Prints one line: name, size and the median time of RUNS runs in ms.
import statistics
import sys
import time

from PIL import Image

folder = sys.argv[1]
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
size = (1920, 1080)
foreground = Image.frombytes("RGBA", size, open(folder + "/blend-foreground.rgba", "rb").read())
background = Image.frombytes("RGBA", size, open(folder + "/blend-background.rgba", "rb").read())
times = []
for _ in range(max(1, runs)):
    start = time.perf_counter()
    Image.alpha_composite(background, foreground)
    times.append((time.perf_counter() - start) * 1000)
print("alpha-composite %dx%d %.2f" % (size[0], size[1], statistics.median_high(times)))
