#!/usr/bin/python3
"""Builds camera raw files of every container kind with the builders of raw_containers.py, and
writes what the camera identification must make of each, by the camera table's rules.

Usage: make_identify_fixtures.py OUTDIR [previews]

OUTDIR/NAME.bin per case and OUTDIR/cases.txt, one line per case with tab-separated fields:
  NAME  Result=1                          the file is not recognised
  NAME  FIELD=VALUE ...                   the file is recognised and leaves these fields
FIELD is Make, Model, Height, Width, RawHeight, RawWidth, Top, Left, Colors, Filters, Loader
(the loader's function name, "none" for none), PreMul (four comma-separated values), Black,
Maximum, DataOffset, CameraRed, CameraBlue, YMag, IsFoveon or IsCMY; a recognised case lists
all of them. OUTDIR also holds the CIFF files of the reader's preview road (see preview_files);
with "previews" the script writes only those.
"""
import os
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import raw_containers as rc  # noqa: E402
from raw_containers import Ifd, exif, maker_note, num, short, sub_ifds, text  # noqa: E402

BAYER = 0x94949494


class Cases:
    def __init__(self, out):
        self.out = out
        self.lines = []

    def _write(self, name, data):
        with open(os.path.join(self.out, name + '.bin'), 'wb') as f:
            f.write(data)

    def unknown(self, name, data):
        self._write(name, data)
        self.lines.append('%s\tResult=1' % name)

    def known(self, name, data, make, model, height, width, loader, raw=None, top=0, left=0,
              colors=3, filters=BAYER, premul=(1, 1, 1, 1), black=0, maximum=16384,
              data_offset=0, red=0.0, blue=0.0, ymag=1, foveon=0, cmy=0):
        """raw: (raw height, raw width), the image size unless given."""
        self._write(name, data)
        raw_height, raw_width = raw if raw is not None else (height, width)
        fields = [('Make', make), ('Model', model), ('Height', height), ('Width', width),
                  ('RawHeight', raw_height), ('RawWidth', raw_width), ('Top', top),
                  ('Left', left), ('Colors', colors), ('Filters', filters), ('Loader', loader),
                  ('PreMul', ','.join(repr(float(v)) for v in premul)), ('Black', black),
                  ('Maximum', maximum), ('DataOffset', data_offset),
                  ('CameraRed', repr(float(red))), ('CameraBlue', repr(float(blue))),
                  ('YMag', ymag), ('IsFoveon', foveon), ('IsCMY', cmy)]
        self.lines.append('\t'.join([name] + ['%s=%s' % f for f in fields]))

    def write(self):
        with open(os.path.join(self.out, 'cases.txt'), 'w') as f:
            f.write(''.join(line + '\n' for line in self.lines))


def samples(count, seed):
    """Varied bytes, none of the probes' favourites dominating."""
    return bytes((i * 37 + seed + i // 7) % 251 + 2 for i in range(count))


def kodak_cases(c):
    # At most two raw sub-directories of a Kodak file are read: the third's width is not.
    subs = [Ifd([short(256, 3048), short(257, 2008)]),
            Ifd([short(259, 65000), short(262, 32803), num(273, 0x200)]),
            Ifd([short(256, 1111)])]
    data = rc.tiff('MM', [Ifd([text(271, 'Kodak'), text(272, 'DCS760C'), sub_ifds(subs)])])
    c.known('kodak_subifds_dcr', data, 'Kodak', 'DCS760C', 2008, 3048, 'kodak_dcr_load_raw',
            filters=0x61616161, premul=(1.06, 1, 1.72, 1), data_offset=0x200)
    # The YCC code: sizes rounded up to even, no filter pattern; a model compared without case.
    raw = Ifd([short(256, 3047), short(257, 2007), short(259, 65000), short(262, 1),
               num(273, 0x300)])
    data = rc.tiff('II', [Ifd([text(271, 'Kodak'), text(272, 'DCS PRO 14N'), sub_ifds([raw])])])
    c.known('kodak_ycc', data, 'Kodak', 'DCS PRO 14N', 2008, 3048, 'kodak_ycc_load_raw',
            raw=(2007, 3047), filters=0, premul=(1, 1.0323, 1.258, 1), data_offset=0x300)
    raw = Ifd([short(256, 3048), short(257, 2008), short(259, 5), num(273, 0x300)])
    c.unknown('kodak_unknown_compression',
              rc.tiff('II', [Ifd([text(271, 'Kodak'), text(272, 'DCS760C'), sub_ifds([raw])])]))
    # A small DCS420 with its data: four columns less, from the third.
    raw = Ifd([short(256, 68), short(257, 48), short(259, 1), num(273, 0x400)])
    data = rc.tiff('II', [Ifd([text(271, 'Kodak'), text(272, 'DCS420'), sub_ifds([raw])])])
    data = data.ljust(0x400, b'\0') + samples(68 * 48, 3)
    c.known('kodak_dcs420', data, 'Kodak', 'DCS420', 48, 64, 'kodak_easy_load_raw',
            raw=(48, 68), left=2, filters=0x61616161, premul=(1.327, 1, 2.074, 1),
            data_offset=0x400)
    # The DC25 takes its width from the file size.
    for name, pad, width, raw_width, offset in (('kodak_dc25_small', 0, 249, 256, 15681),
                                                ('kodak_dc25_large', 100000, 501, 512, 15937)):
        data = rc.tiff('II', [Ifd([text(271, 'Kodak'), text(272, 'Kodak DC25 Zoom')])])
        c.known(name, data.ljust(pad, b'\0'), 'Kodak', 'DC25', 242, width,
                'kodak_easy_load_raw', raw=(242, raw_width), colors=4, filters=0xB4B4B4B4,
                data_offset=offset)


def nikon_cases(c):
    note = rc.nikon_note([rc.blob(151, bytes(20) + rc.u16s('II', 800, 400, 300, 600))], 'II')
    raw = Ifd([short(256, 3040), short(257, 2024), short(259, 34713), num(273, 0x4000)])
    data = rc.tiff('MM', [Ifd([text(271, 'NIKON CORPORATION'), text(272, 'NIKON D70'),
                               sub_ifds([raw]), exif(Ifd([maker_note(note)]))])])
    c.known('nikon_d70_exif_note', data, 'NIKON', 'D70', 2024, 3040,
            'nikon_compressed_load_raw', filters=0x16161616, premul=(2.043, 1, 1.625, 1),
            data_offset=0x4000, red=2.0, blue=0.5)
    # The D100's packed rows are told from compressed ones by every sixteenth byte.
    for name, marked, loader, width, raw_width in (
            ('nikon_d100_packed', False, 'nikon_packed_load_raw', 3037, 3040),
            ('nikon_d100_compressed', True, 'nikon_compressed_load_raw', 3034, 3034)):
        raw = Ifd([short(256, 3034), short(257, 2024), short(259, 34713), num(273, 0x800)])
        data = rc.tiff('II', [Ifd([text(271, 'NIKON CORPORATION'), text(272, 'NIKON D100 '),
                                   sub_ifds([raw])])])
        block = bytearray(256)
        block[0:15] = b'\x11' * 15
        if marked:
            block[47] = 1
        c.known(name, data.ljust(0x800, b'\0') + bytes(block), 'NIKON', 'D100', 2024, width,
                loader, raw=(2024, raw_width), filters=0x61616161, premul=(2.374, 1, 1.677, 1),
                maximum=15632, data_offset=0x800)
    raw = Ifd([short(257, 2024), short(259, 34713), num(273, 0x4000)])
    c.unknown('nikon_without_raw_size',
              rc.tiff('MM', [Ifd([text(271, 'NIKON CORPORATION'), text(272, 'NIKON D70'),
                                  sub_ifds([raw])])]))


def tiff_cases(c):
    note = rc.olympus_note([short(4119, 400), short(4120, 300)])
    ifd = Ifd([text(271, 'OLYMPUS OPTICAL CO.,LTD'), text(272, 'E-1'), short(256, 2624),
               short(257, 1967), rc.longs(273, 'II', [0x3000, 0x4000]),
               exif(Ifd([maker_note(note)]))])
    c.known('olympus_e1_note', rc.tiff('II', [ifd]), 'OLYMPUS', 'E-1', 1968, 2624,
            'unpacked_high12_le_load_raw', filters=0x61616161, premul=(1.57, 1, 1.48, 1),
            data_offset=0x3000, red=1.5625, blue=1.171875)
    pentax = [text(271, 'PENTAX Corporation'), text(272, 'PENTAX *ist D')]
    c.known('pentax_ist_d', rc.tiff('II', [Ifd(pentax)]), 'PENTAX', '*ist D', 2024, 3040,
            'unpacked_low12_be_load_raw', premul=(1.76, 1.07, 1, 1), data_offset=65536)
    c.unknown('adobe_software',
              rc.tiff('II', [Ifd(pentax + [text(305, 'Adobe Photoshop CS2')])]))
    # A TIFF Canon file gets the lossless JPEG loader; the rule sets the rest.
    data = rc.tiff('II', [Ifd([text(271, 'Canon'), text(272, 'Canon EOS 20D'), num(273, 0x1000)])])
    c.known('canon_tiff_20d', data, 'Canon', 'EOS 20D', 2348, 3522, 'jpeg_lossless_load_raw',
            raw=(2360, 3596), top=12, left=74, premul=(1.95, 1, 1.36, 1), data_offset=0x1000)
    # A Leaf back of a small size, with its 16-bit data.
    ifd = Ifd([short(256, 64), short(257, 48), num(324, 0x200)])
    data = rc.tiff('MM', [ifd]).ljust(0x200, b'\0') + samples(64 * 48 * 2, 5)
    c.known('leaf_small', data, 'Leaf', '', 48, 64, 'unpacked16_be_load_raw',
            premul=(1.1629, 1, 1.3556, 1), maximum=65535, data_offset=0x200)
    # A JPEG with an EXIF block is read for its camera, but no rule gives it a raw size.
    block = rc.tiff('II', [Ifd([text(271, 'Canon'), text(272, 'Canon PowerShot S30')])])
    jpeg = (b'\xFF\xD8\xFF\xE1' + rc.u16('MM', len(block) + 8) + b'Exif\0\0' + block +
            b'\xFF\xD9')
    c.unknown('jpeg_with_exif', jpeg)


def ciff_cases(c):
    o = 'II'

    def camera(model, width, height, *records):
        return rc.ciff(o, rc.Heap([rc.sub_heap(
            [rc.text_rec(0x080A, 'Canon', model), rc.rec(0x1031, rc.u16s(o, 0, width, height)),
             rc.rec(0x1835, rc.u32(o, 0))] + list(records))]))

    def wbi(value):
        return rc.rec(0x102A, bytes(14) + rc.u16(o, value) + bytes(4))

    c.known('ciff_g2', camera('Canon PowerShot G2', 2376, 1728), 'Canon', 'PowerShot G2', 1720,
            2312, 'canon_compressed_load_raw', raw=(1728, 2376), top=6, left=12,
            premul=(1.965, 1, 1.208, 1), data_offset=26)
    # White-balance index 0 of the D30 asks for the automatic balance.
    d30 = rc.rec(0x0032, bytes(72) + rc.u16s(o, 400, 800, 900, 450) + bytes(64))
    c.known('ciff_d30_automatic', camera('Canon EOS D30', 2224, 1456, wbi(0), d30), 'Canon',
            'EOS D30', 1448, 2176, 'canon_compressed_load_raw', raw=(1456, 2224), top=6,
            left=48, premul=(1.592, 1, 1.261, 1), data_offset=26, red=-1.0, blue=2.0)
    # Entry k of record 0x10A9 gives red k + 2 and blue k + 3; index 1 stays 1 on the 10D.
    ten = bytes(2) + b''.join(rc.u16s(o, 50 * (k + 2), 50, 20, 20 * (k + 3)) for k in range(10))
    c.known('ciff_eos_10d', camera('Canon EOS 10D', 3152, 2068, wbi(1), rc.rec(0x10A9, ten)),
            'Canon', 'EOS 10D', 2056, 3088, 'canon_compressed_load_raw', raw=(2068, 3152),
            top=12, left=64, maximum=16000, premul=(2.242, 1, 1.245, 1), data_offset=26,
            red=3.0, blue=4.0)
    # No rule for this width: the heap's size and the compressed loader; the data in the heap.
    c.known('ciff_small', camera('Canon PowerShot S30', 64, 48, rc.rec(0x2005, samples(4096, 7))),
            'Canon',
            'PowerShot S30', 48, 64, 'canon_compressed_load_raw', data_offset=26)


def other_head_cases(c):
    fields = [('HDR', 6144), ('X  ', 1316), ('Y  ', 1032), ('TX ', 160), ('TY ', 120)]
    c.known('rollei', rc.rollei(fields, body=bytes(64)), 'Rollei', 'd530flex', 1030, 1300,
            'rollei_packed_load_raw', raw=(1032, 1316), top=1, left=6, filters=0x16161616,
            premul=(1.8, 1, 1.3, 1), data_offset=6144 + 160 * 120 * 2)
    props = [('CAMMANUF', 'SIGMA'), ('CAMMODEL', 'SD10')]
    c.known('foveon_sd10', rc.foveon(props, 2304, 1531), 'SIGMA', 'SD10', 1514, 2271,
            'x3f_load_raw', raw=(1531, 2304), top=7, left=17, filters=0,
            premul=(1.179 * 2.07, 1, 0.713 * 2.3, 1), maximum=5600, foveon=1)
    # A size no rule knows is kept; twice the height below the width repeats the rows.
    props = [('CAMMANUF', 'SIGMA'), ('CAMMODEL', 'SD9')]
    c.known('foveon_small', rc.foveon(props, 80, 32, data=samples(6000, 9)), 'SIGMA', 'SD9', 32,
            80, 'x3f_load_raw', filters=0, premul=(1.179, 1, 0.713, 1), maximum=5600, ymag=2,
            foveon=1)
    block = rc.tiff('MM', [Ifd([text(271, 'FUJIFILM'), text(272, 'FinePix S5000')])])
    data = rc.fuji(block, bytes(64))
    c.known('fuji_s5000', data, 'FUJIFILM', 'FinePix S5000', 2499, 2500,
            'fuji_s5000_diagonal_load_raw', filters=0x49494949, maximum=63488,
            premul=(1.639, 1, 1.438, 1), data_offset=int.from_bytes(data[100:104], 'big'))
    c.known('nucore_bmq', rc.nucore('BM', 2597, 1200, 0x200, data=bytes(256)), 'Nucore', 'BMQ',
            1200, 2598, 'nucore_load_raw', filters=0x61616161, data_offset=0x200)
    c.known('nucore_raw', rc.nucore('BR', 64, 48, 0x80, data=samples(64 * 48 * 2, 11)),
            'Nucore', 'RAW', 48, 64, 'nucore_load_raw', filters=0x61616161, data_offset=0x80)
    c.unknown('nucore_offset_past_end', rc.nucore('BR', 64, 48, 0x100000)[:64])
    c.unknown('bitmap_not_nucore', rc.nucore('BM', 64, 48, 0x80, bmq=False, data=bytes(64)))
    for name, raw_height, model, size, margins, filters, premul in (
            ('phaseone_h20', 4128, 'H20', (4098, 4098), (20, 26), 0x49494949,
             (1.963, 1, 1.43, 1)),
            ('phaseone_lightphase', 2060, 'LightPhase', (2048, 3080), (5, 22), 0x94949494,
             (1.331, 1, 1.154, 1))):
        c.known(name, rc.phaseone(4128, raw_height, n=16), 'Phase One', model, size[0], size[1],
                'phaseone_scrambled_load_raw', raw=(raw_height, 4128), top=margins[0],
                left=margins[1], filters=filters, premul=premul, maximum=65535)
    # A skip that runs far past the end of the file before the raw size.
    c.unknown('phaseone_skip_past_end', b'MMMMRawT' + rc.u32('MM', 0x7FFFFFF0) + bytes(200))


def minolta_cases(c):
    def head(make, model, balance, data_offset=None):
        block = rc.tiff('MM', [Ifd([text(271, make), text(272, model)])])
        return rc.mrm('MM', 1544, 2056, block, balance, data_offset)

    data = head('MINOLTA', 'DiMAGE A1', (500, 250, 400, 600))
    c.known('mrm_dimage_a1', data, 'MINOLTA', 'DiMAGE A1', 1544, 2056, 'packed12_bits_load_raw',
            maximum=15916, premul=(1.42, 1, 1.25, 1), data_offset=len(data), red=2.0,
            blue=1.5)
    # Konica's make becomes Minolta's; a zero divisor leaves its balance unset.
    data = head('Konica Minolta Camera, Inc.', 'DiMAGE A2', (500, 0, 400, 600))
    c.known('mrm_konica_minolta', data, 'Minolta', 'DiMAGE A2', 1544, 2056,
            'packed12_bits_load_raw', maximum=16380, premul=(1.42, 1, 1.25, 1),
            data_offset=len(data), blue=1.5)
    # The G400's balance is recorded at 2078: red a / c, blue b / d.
    data = bytearray(head('Minolta', 'DiMAGE G400', (1, 1, 1, 1), data_offset=6000))
    data[2078:2086] = rc.u16s('MM', 600, 900, 300, 600)
    c.known('mrm_dimage_g400', bytes(data), 'Minolta', 'DiMAGE G400', 1716, 2304,
            'unpacked_low10_be_load_raw', raw=(1544, 2056), filters=0x61616161, maximum=15856,
            premul=(1.42, 1, 1.25, 1), data_offset=5056, red=2.0, blue=1.5)


def size_cases(c):
    def zeros(size, patches=()):
        data = bytearray(size)
        for at, block in patches:
            data[at:at + len(block)] = block
        return bytes(data)

    c.known('pc_cam_600', zeros(787456), 'Creative', 'PC-CAM 600', 768, 1024,
            'eight_bit_load_raw', filters=0x49494949, premul=(1.14, 1, 2.73, 1),
            data_offset=1024)
    for name, size, width, raw_width in (('dc20_small', 62464, 249, 256),
                                         ('dc20_large', 124928, 501, 512)):
        c.known(name, zeros(size), 'Kodak', 'DC20', 242, width, 'kodak_easy_load_raw',
                raw=(242, raw_width), colors=4, filters=0x8D8D8D8D,
                premul=(1, 1.179, 1.209, 1.036), data_offset=raw_width + 1)
    c.known('nikon_e950', zeros(2465792), 'NIKON', 'E950', 1203, 1616,
            'nikon_e950_packed_load_raw', colors=4, filters=0x4B4B4B4B,
            premul=(1.18193, 1, 1.16452, 1.1725))
    # Past the E990's data: mostly one fill value, else the file is an E995's.
    c.known('nikon_e990', zeros(4771840), 'NIKON', 'E990', 1540, 2064, 'nikon_packed_load_raw',
            colors=4, filters=0xB4B4B4B4, premul=(1.196, 1.246, 1.018, 1))
    c.known('nikon_e995', zeros(4771840, [(2383920, samples(2000, 1))]), 'NIKON', 'E995', 1540,
            2064, 'nikon_packed_load_raw', colors=4, filters=0xE1E1E1E1,
            premul=(1.253, 1.178, 1, 1.035))
    c.known('nikon_e2100', zeros(2940928, [(0, b'\xFF' * 12288)]), 'NIKON', 'E2100', 1206, 1616,
            'nikon_e2100_packed_load_raw', premul=(1.945, 1, 1.04, 1))
    c.known('nikon_e2500', zeros(2940928), 'NIKON', 'E2500', 1204, 1616, 'nikon_packed_load_raw',
            colors=4, filters=0x4B4B4B4B, premul=(1.3, 1.3, 1, 1.148))
    c.known('nikon_e4300', zeros(5869568), 'NIKON', 'E4300', 1710, 2288, 'nikon_packed_load_raw',
            filters=0x16161616)
    c.known('minolta_z2', zeros(5869568, [(5869568 - 100, b'\x01')]), 'Minolta', 'DiMAGE Z2',
            1710, 2288, 'nikon_e2100_packed_load_raw', filters=0x16161616)
    c.unknown('no_known_size', zeros(787455))


def preview_files(out):
    """plain.crw, a Canon CIFF file of 64 x 48 samples; with cjpeg at hand also preview.jpg, a
    40 x 30 picture, preview.crw, plain.crw with that JPEG in record 0x2007, and
    unknown_preview.crw, the same without its raw size."""
    o = 'II'

    def crw(name, size=True, jpeg=None):
        records = [rc.text_rec(0x080A, 'Canon', 'Canon PowerShot S30'),
                   rc.rec(0x1835, rc.u32(o, 0))]
        if size:
            records.append(rc.rec(0x1031, rc.u16s(o, 0, 64, 48)))
        root = [rc.sub_heap(records), rc.rec(0x2005, samples(4096, 13))]
        if jpeg is not None:
            root.append(rc.rec(0x2007, jpeg))
        with open(os.path.join(out, name), 'wb') as f:
            f.write(rc.ciff(o, rc.Heap(root)))

    crw('plain.crw')
    if shutil.which('cjpeg') is None:
        return
    ppm = os.path.join(out, 'preview.ppm')
    with open(ppm, 'wb') as f:
        f.write(b'P6\n40 30\n255\n' + bytes(((x * 6 + y) % 256, y * 8, 200 - x * 3)[i]
                                            for y in range(30) for x in range(40)
                                            for i in range(3)))
    jpg = os.path.join(out, 'preview.jpg')
    subprocess.run(['cjpeg', '-quality', '90', '-outfile', jpg, ppm], check=True)
    os.remove(ppm)
    with open(jpg, 'rb') as f:
        jpeg = f.read()
    crw('preview.crw', jpeg=jpeg)
    crw('unknown_preview.crw', size=False, jpeg=jpeg)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    if sys.argv[2:] != ['previews']:
        c = Cases(out)
        kodak_cases(c)
        nikon_cases(c)
        tiff_cases(c)
        ciff_cases(c)
        other_head_cases(c)
        minolta_cases(c)
        size_cases(c)
        c.write()
    preview_files(out)


if __name__ == '__main__':
    main()
