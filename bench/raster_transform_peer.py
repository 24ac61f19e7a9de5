# The Pillow side of sv_bench_raster_transform, driven round by round through stdin so that its
# runs alternate with the raster library's.
#
# Usage: python3 raster_transform_peer.py FOLDER
# FOLDER holds the pixels written by the benchmark: transform-source.rgba (2000 x 2000),
# picture.rgba (1920 x 1080), and mesh-NAME.txt for each distortion: one line per cell of the
# destination, "left top right bottom" and the source points of its four corners (upper left,
# lower left, lower right, upper right), as the transformation maps them.
# Each line read names a case; the answer is the milliseconds of one run around the call only.
# The affine line carries the inverse matrix ("affine a b c d e f": source x = a x + b y + c,
# source y = d x + e y + f), the projective line the destination corners ("projective x0 y0 ..
# x3 y3") onto which the picture's corners (top left, top right, bottom right, bottom left) go.
import sys
import time

import numpy
from PIL import Image, ImageFilter

folder = sys.argv[1]
photo = Image.frombytes("RGBA", (2000, 2000), open(folder + "/transform-source.rgba", "rb").read())
picture = Image.frombytes("RGBA", (1920, 1080), open(folder + "/picture.rgba", "rb").read())
size = picture.size
sharpen = ImageFilter.Kernel((3, 3), [0, -1, 0, -1, 5, -1, 0, -1, 0], scale=1)
meshes = {}


def perspective_coefficients(corners):
    """The 8 coefficients mapping destination points back onto the picture's corners."""
    w, h = size
    source = ((0, 0), (w, 0), (w, h), (0, h))
    rows, rhs = [], []
    for (x, y), (u, v) in zip(corners, source):
        rows.append((x, y, 1, 0, 0, 0, -u * x, -u * y))
        rhs.append(u)
        rows.append((0, 0, 0, x, y, 1, -v * x, -v * y))
        rhs.append(v)
    return tuple(numpy.linalg.solve(numpy.array(rows, float), numpy.array(rhs, float)))


def mesh(name):
    if name not in meshes:
        cells = []
        for line in open("%s/mesh-%s.txt" % (folder, name)):
            v = [float(t) for t in line.split()]
            cells.append((tuple(int(t) for t in v[:4]), tuple(v[4:])))
        meshes[name] = cells
    return meshes[name]


def work_for(words):
    name = words[0]
    if name == "rotate-nearest":
        return lambda: photo.rotate(30, Image.NEAREST)
    if name == "rotate-linear":
        return lambda: photo.rotate(30, Image.BILINEAR)
    if name == "convolve-3x3":
        return lambda: photo.filter(sharpen)
    if name == "affine":
        data = tuple(float(t) for t in words[1:7])
        return lambda: picture.transform(size, Image.AFFINE, data, Image.NEAREST)
    if name == "projective":
        v = [float(t) for t in words[1:9]]
        data = perspective_coefficients(list(zip(v[0::2], v[1::2])))
        return lambda: picture.transform(size, Image.PERSPECTIVE, data, Image.NEAREST)
    cells = mesh(name)
    return lambda: picture.transform(size, Image.MESH, cells, Image.NEAREST)


for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    work = work_for(words)
    start = time.perf_counter()
    work()
    print("%.3f" % ((time.perf_counter() - start) * 1000), flush=True)
