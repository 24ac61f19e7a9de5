# Writes a large diagram of four colours as Pillow saves it to a GIF, and prints probes of it, one
# "x y r g b" a line: the first and the last pixel of each colour, the first of each colour from
# the middle row on, and the last pixel of the picture.
#   make_gif_diagram.py grid|chart SIDE OUT.gif
# grid: a grid of lines every 150 pixels, 40 boxes and the lines between them (about 1 MB at 9000).
# chart: a flow chart, boxes every 900 pixels, a third of them filled, each holding lines of
# marks the size of letters, and the connectors between them (about 1.5 MB at 9000).
import random
import sys

from PIL import Image, ImageDraw

PALETTE = [255, 255, 255, 0, 0, 0, 200, 30, 30, 30, 60, 200]


def grid(draw, side):
    for at in range(0, side, 150):
        draw.line([(at, 0), (at, side - 1)], fill=3)
        draw.line([(0, at), (side - 1, at)], fill=3)
    for i in range(40):
        x, y = 320 + (i % 8) * 1050, 320 + (i // 8) * 1700
        draw.rectangle([x, y, x + 700, y + 900], outline=1, width=6)
        draw.line([(x + 700, y + 450), (x + 1050, y + 450)], fill=2, width=4)


def chart(draw, side):
    rand = random.Random(1)
    step, width, height = 900, 600, 420
    for top in range(200, side - 700, step):
        for left in range(200, side - 700, step):
            filled = rand.random() < 0.3
            draw.rectangle([left, top, left + width, top + height], outline=1, width=4,
                           fill=3 if filled else None)
            mark = 0 if filled else 1
            for y in range(top + 40, top + height - 40, 34):
                x = left + 30
                while x < left + width - 60:
                    letter = rand.randint(8, 18)
                    if rand.random() >= 0.15:
                        for _ in range(3):
                            draw.line([(x + rand.randint(0, letter), y),
                                       (x + rand.randint(0, letter), y + 20)], fill=mark, width=2)
                    x += letter + 4
            draw.line([(left + width, top + height // 2), (left + step, top + height // 2)],
                      fill=2, width=3)
            draw.line([(left + width // 2, top + height), (left + width // 2, top + step)],
                      fill=2, width=3)


def main():
    kind, side, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    image = Image.new('P', (side, side), 0)
    image.putpalette(PALETTE)
    {'grid': grid, 'chart': chart}[kind](ImageDraw.Draw(image), side)
    image.save(out)
    data = image.tobytes()
    probes = [len(data) - 1]
    for index in range(4):
        colour = bytes([index])
        probes += [data.find(colour), data.rfind(colour), data.find(colour, len(data) // 2)]
    for at in probes:
        if at >= 0:
            x, y = at % side, at // side
            index = data[at]
            print(x, y, *PALETTE[3 * index:3 * index + 3])


main()
