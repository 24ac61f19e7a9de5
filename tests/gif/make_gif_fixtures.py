#!/usr/bin/env python3
"""Writes the GIF unit's fixtures into the folder given as the only argument.

good_*.gif are well-formed files made by Pillow, gifsicle and ImageMagick (the tests compare our
decoding with giflib's); bad_*.gif are hand-made damaged files whose expected decoding is
written beside them in bad_*.txt (width, height, then the pixel indices in hex).
"""
import os
import random
import struct
import subprocess
import sys

from PIL import Image


def palette_image(width, height, colours, seed, noise=True):
    rng = random.Random(seed)
    im = Image.new("P", (width, height))
    pal = []
    for i in range(colours):
        pal += [rng.randrange(256), rng.randrange(256), rng.randrange(256)]
    im.putpalette(pal + [0] * (768 - len(pal)))
    if noise:
        im.putdata([rng.randrange(colours) for _ in range(width * height)])
    else:
        im.putdata([(x // 3 + y) % colours for y in range(height) for x in range(width)])
    return im


def pillow_files(out):
    palette_image(13, 7, 2, 1).save(os.path.join(out, "good_pil_1bit.gif"), optimize=False)
    palette_image(31, 17, 16, 2, noise=False).save(os.path.join(out, "good_pil_4bit.gif"),
                                                   optimize=False)
    palette_image(350, 200, 256, 3).save(os.path.join(out, "good_pil_noise.gif"), optimize=False)
    frames = [palette_image(20 + 3 * i, 10 + i, 4 + 4 * i, 10 + i, noise=False) for i in range(3)]
    frames[0].save(os.path.join(out, "good_pil_anim.gif"), save_all=True,
                   append_images=frames[1:], transparency=1, duration=50, loop=0,
                   optimize=False, disposal=2)
    # 255 colours, each shown by one pixel, and index 255 (white, the colour that sorts first)
    # both transparent and the background: the table is full without the background entry.
    full = Image.new("P", (16, 16))
    full.putpalette([c for i in range(255) for c in (i, i * 7 % 251, i * 13 % 241)] +
                    [255, 255, 255])
    full.putdata(list(range(256)))
    full.save(os.path.join(out, "good_pil_full_transparent_background.gif"), optimize=False,
              transparency=255, background=255)


def gifsicle_files(out):
    for h in range(1, 6):
        src = os.path.join(out, "src_h%d.gif" % h)
        palette_image(9, h, 8, 20 + h).save(src, optimize=False)
        subprocess.run(["gifsicle", "-i", src, "-o", os.path.join(out, "good_gs_inter_h%d.gif" % h)],
                       check=True)
        os.remove(src)
    subprocess.run(["gifsicle", "-i", os.path.join(out, "good_pil_noise.gif"), "-o",
                    os.path.join(out, "good_gs_inter_noise.gif")], check=True)
    # Local colour tables, offsets and transparency in one animation.
    subprocess.run(["gifsicle", "--no-warnings", "--transparent", "2", "-i",
                    os.path.join(out, "good_pil_anim.gif"), "-o",
                    os.path.join(out, "good_gs_local.gif")], check=True)


def imagemagick_files(out):
    convert = "/usr/bin/convert"
    subprocess.run([convert, "-size", "40x30", "gradient:red-blue", "-colors", "16",
                    os.path.join(out, "good_im_gradient.gif")], check=True)
    subprocess.run([convert, "-size", "24x24", "xc:none", "-fill", "red", "-draw",
                    "circle 12,12 12,4", os.path.join(out, "good_im_transparent.gif")], check=True)
    subprocess.run([convert, "-size", "12x8", "gradient:red-yellow", "-size", "12x8",
                    "gradient:blue-green", "-colors", "8", os.path.join(out, "good_im_frames.gif")],
                   check=True)


def pack_codes(codes):
    """LSB-first packing of (code, width) pairs into bytes."""
    bucket = bits = 0
    data = bytearray()
    for code, width in codes:
        bucket |= code << bits
        bits += width
        while bits >= 8:
            data.append(bucket & 0xFF)
            bucket >>= 8
            bits -= 8
    if bits:
        data.append(bucket & 0xFF)
    return bytes(data)


def gif_bytes(width, height, data_blocks, min_code_size=2, trailer=True):
    colours = bytes([0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255])
    out = b"GIF89a" + struct.pack("<HHBBB", width, height, 0x81, 0, 0) + colours
    out += b"," + struct.pack("<HHHHB", 0, 0, width, height, 0) + bytes([min_code_size])
    out += data_blocks
    return out + (b";" if trailer else b"")


def bad_files(out):
    def write(name, data, expected_width, expected_height, pixels):
        with open(os.path.join(out, name + ".gif"), "wb") as f:
            f.write(data)
        with open(os.path.join(out, name + ".txt"), "w") as f:
            f.write("%d %d %s\n" % (expected_width, expected_height, bytes(pixels).hex()))

    # Clear, 1, 2, then the end code after two of eight pixels: the rest keeps the fill 0.
    codes = pack_codes([(4, 3), (1, 3), (2, 3), (5, 3)])
    write("bad_early_end", gif_bytes(4, 2, bytes([len(codes)]) + codes + b"\0"), 4, 2,
          [1, 2, 0, 0, 0, 0, 0, 0])
    # Eight pixels of 3 and then the stream is cut inside the sub-block.
    codes = pack_codes([(4, 3), (3, 3), (6, 3), (7, 4), (3, 4), (5, 4)])
    full = gif_bytes(4, 2, bytes([len(codes) + 20]) + codes, trailer=False)
    write("bad_truncated", full, 4, 2, [3, 3, 3, 3, 3, 3, 3, 3])
    # A data block that is only its terminator.
    write("bad_empty_block", gif_bytes(3, 1, b"\0"), 3, 1, [0, 0, 0])


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    pillow_files(out)
    gifsicle_files(out)
    imagemagick_files(out)
    bad_files(out)


if __name__ == "__main__":
    main()
