# The pycairo side of sv_bench_vect: draws the primitives the benchmark wrote (one stroke or
# fill per primitive onto a white RGB surface), driven round by round through stdin so that its
# runs alternate with the vector view's.
#
# Usage: python3 vect_cairo_peer.py SCENE WIDTH HEIGHT
# SCENE lines: line x1 y1 x2 y2 width colour | rect/ellipse x1 y1 x2 y2 width colour fill |
# arc x1 y1 x2 y2 width colour start end | poly width colour closed fill x y x y ...
# Each line read is "SCALE ANTIALIAS" (ANTIALIAS 1 or 0); the answer is the milliseconds of one
# drawing of the scene, around the drawing only.
import math
import sys
import time

import cairo

scene, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
shapes = [line.split() for line in open(scene)]


def rgb(cr, c):
    cr.set_source_rgb((c & 255) / 255, ((c >> 8) & 255) / 255, ((c >> 16) & 255) / 255)


def box_path(cr, kind, x1, y1, x2, y2):
    if kind == "rect":
        cr.rectangle(x1 + 0.5, y1 + 0.5, x2 - x1, y2 - y1)
        return
    cr.save()
    cr.translate((x1 + x2) / 2 + 0.5, (y1 + y2) / 2 + 0.5)
    cr.scale(max((x2 - x1) / 2, 0.01), max((y2 - y1) / 2, 0.01))
    cr.arc(0, 0, 1, 0, 2 * math.pi)
    cr.restore()


def draw(cr, scale):
    cr.scale(scale, scale)
    for f in shapes:
        kind = f[0]
        if kind == "poly":
            cr.set_line_width(float(f[1]))
            pts = [float(v) for v in f[5:]]
            cr.move_to(pts[0] + 0.5, pts[1] + 0.5)
            for i in range(2, len(pts), 2):
                cr.line_to(pts[i] + 0.5, pts[i + 1] + 0.5)
            if f[3] == "1":
                cr.close_path()
            if int(f[4]) >= 0:
                rgb(cr, int(f[4]))
                cr.fill_preserve()
            rgb(cr, int(f[2]))
            cr.stroke()
            continue
        x1, y1, x2, y2, w, pen = (float(v) for v in f[1:7])
        cr.set_line_width(w)
        if kind == "line":
            cr.move_to(x1 + 0.5, y1 + 0.5)
            cr.line_to(x2 + 0.5, y2 + 0.5)
        elif kind == "arc":
            cr.save()
            cr.translate((x1 + x2) / 2 + 0.5, (y1 + y2) / 2 + 0.5)
            cr.scale(max((x2 - x1) / 2, 0.01), max((y2 - y1) / 2, 0.01))
            cr.arc_negative(0, 0, 1, -float(f[7]), -float(f[8]))
            cr.restore()
        else:
            box_path(cr, kind, x1, y1, x2, y2)
            fill = int(f[7])
            if fill >= 0:
                rgb(cr, fill)
                cr.fill_preserve()
        rgb(cr, int(pen))
        cr.stroke()


for command in sys.stdin:
    scale, antialias = command.split()
    surface = cairo.ImageSurface(cairo.FORMAT_RGB24, width, height)
    cr = cairo.Context(surface)
    cr.set_source_rgb(1, 1, 1)
    cr.paint()
    surface.flush()
    if antialias == "0":
        cr.set_antialias(cairo.ANTIALIAS_NONE)
    start = time.perf_counter()
    draw(cr, float(scale))
    surface.flush()
    print("%.3f" % ((time.perf_counter() - start) * 1000), flush=True)
