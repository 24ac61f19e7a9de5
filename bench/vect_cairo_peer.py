# Times pycairo drawing the primitives written by sv_bench_vect (anti-aliased, one stroke or fill
# per primitive, onto a white RGB surface), around the drawing only.
#
# Usage: python3 vect_cairo_peer.py SCENE WIDTH HEIGHT SCALE [RUNS]
# SCENE lines: line x1 y1 x2 y2 width colour | rect/ellipse x1 y1 x2 y2 width colour fill |
# arc x1 y1 x2 y2 width colour start end | poly width colour closed fill x y x y ...
# Prints the best time of RUNS runs in ms.
import math
import sys
import time

import cairo

scene, width, height, scale = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
runs = int(sys.argv[5]) if len(sys.argv) > 5 else 3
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


def draw(cr):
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


best = float("inf")
for _ in range(runs):
    surface = cairo.ImageSurface(cairo.FORMAT_RGB24, width, height)
    cr = cairo.Context(surface)
    cr.set_source_rgb(1, 1, 1)
    cr.paint()
    surface.flush()
    start = time.perf_counter()
    draw(cr)
    surface.flush()
    best = min(best, (time.perf_counter() - start) * 1000)
print("%.2f" % best)
