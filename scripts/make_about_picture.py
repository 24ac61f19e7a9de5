#!/usr/bin/python3
"""Draws the picture of the viewer's about box and writes it, as a PNG file, into
app/AboutPicture.inc. Run from anywhere: /usr/bin/python3 scripts/make_about_picture.py"""
import io
import pathlib

from PIL import Image, ImageDraw, ImageFilter, ImageFont

SIZE = (329, 200)
PANEL = (8, 6, 320, 191)
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
FONT_BOOK = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def panel_alpha():
    """The panel's shape with a soft edge: a blurred, slightly larger rounded rectangle under the
    sharp one, so that the window fades out over a few pixels at its border."""
    soft = Image.new("L", SIZE, 0)
    ImageDraw.Draw(soft).rounded_rectangle((4, 3, 324, 196), 22, fill=110)
    soft = soft.filter(ImageFilter.GaussianBlur(3))
    sharp = Image.new("L", SIZE, 0)
    ImageDraw.Draw(sharp).rounded_rectangle(PANEL, 18, fill=255)
    return Image.composite(sharp, soft, sharp)


def panel_colours():
    """A dark slate gradient from top to bottom, a lighter rim, and rings on the right."""
    face = Image.new("RGB", SIZE, (0, 0, 0))
    draw = ImageDraw.Draw(face)
    top, bottom = (52, 64, 82), (18, 22, 30)
    for y in range(SIZE[1]):
        t = y / (SIZE[1] - 1)
        draw.line((0, y, SIZE[0], y), fill=tuple(round(a + (b - a) * t) for a, b in zip(top, bottom)))
    draw.rounded_rectangle(PANEL, 18, outline=(96, 112, 136), width=1)
    for radius, shade in ((62, (40, 52, 70)), (46, (58, 76, 102)), (30, (84, 110, 146)),
                          (14, (128, 164, 210))):
        draw.ellipse((262 - radius, 118 - radius, 262 + radius, 118 + radius), fill=shade)
    draw.line((36, 80, 210, 80), fill=(84, 100, 124), width=1)
    return face


def texts(face):
    draw = ImageDraw.Draw(face)
    draw.text((42, 12), "Solvaneview", font=ImageFont.truetype(FONT, 21), fill=(236, 240, 246))
    draw.text((44, 150), "Pictures, quickly.", font=ImageFont.truetype(FONT_BOOK, 11),
              fill=(150, 164, 186))


def picture():
    face = panel_colours()
    texts(face)
    image = face.convert("RGBA")
    image.putalpha(panel_alpha())
    return image


def png_bytes(image):
    out = io.BytesIO()
    image.save(out, "PNG", optimize=True)
    return out.getvalue()


def main():
    data = png_bytes(picture())
    lines = ["// The about box's picture (329 x 200, with alpha) as a PNG file, drawn by",
             "// scripts/make_about_picture.py; regenerate it with that script instead of editing",
             "// this file.",
             f"constexpr uint8_t AboutPicturePng[{len(data)}] = {{"]
    for start in range(0, len(data), 16):
        lines.append("    " + ", ".join(str(b) for b in data[start:start + 16]) + ",")
    lines.append("};")
    target = pathlib.Path(__file__).resolve().parent.parent / "app" / "AboutPicture.inc"
    target.write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
