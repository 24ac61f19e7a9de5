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
all of them, and Rule, the number of the camera table's rule that recognises it (1 to 65, in the
table's order); every rule has a case. OUTDIR also holds the CIFF files of the reader's preview road (see preview_files);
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
              data_offset=0, red=0.0, blue=0.0, ymag=1, foveon=0, cmy=0, rule=None):
        """raw: (raw height, raw width), the image size unless given; rule: the number of the
        camera table's rule that recognises the file (1 to 65, in the table's order)."""
        self._write(name, data)
        raw_height, raw_width = raw if raw is not None else (height, width)
        fields = [('Make', make), ('Model', model), ('Height', height), ('Width', width),
                  ('RawHeight', raw_height), ('RawWidth', raw_width), ('Top', top),
                  ('Left', left), ('Colors', colors), ('Filters', filters), ('Loader', loader),
                  ('PreMul', ','.join(repr(float(v)) for v in premul)), ('Black', black),
                  ('Maximum', maximum), ('DataOffset', data_offset),
                  ('CameraRed', repr(float(red))), ('CameraBlue', repr(float(blue))),
                  ('YMag', ymag), ('IsFoveon', foveon), ('IsCMY', cmy)]
        if rule is not None:
            fields.append(('Rule', rule))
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
            filters=0x61616161, premul=(1.06, 1, 1.72, 1), data_offset=0x200, rule=65)
    # The YCC code: sizes rounded up to even, no filter pattern; a model compared without case.
    raw = Ifd([short(256, 3047), short(257, 2007), short(259, 65000), short(262, 1),
               num(273, 0x300)])
    data = rc.tiff('II', [Ifd([text(271, 'Kodak'), text(272, 'DCS PRO 14N'), sub_ifds([raw])])])
    c.known('kodak_ycc', data, 'Kodak', 'DCS PRO 14N', 2008, 3048, 'kodak_ycc_load_raw',
            raw=(2007, 3047), filters=0, premul=(1, 1.0323, 1.258, 1), data_offset=0x300, rule=65)
    raw = Ifd([short(256, 3048), short(257, 2008), short(259, 5), num(273, 0x300)])
    c.unknown('kodak_unknown_compression',
              rc.tiff('II', [Ifd([text(271, 'Kodak'), text(272, 'DCS760C'), sub_ifds([raw])])]))
    # A small DCS420 with its data: four columns less, from the third.
    raw = Ifd([short(256, 68), short(257, 48), short(259, 1), num(273, 0x400)])
    data = rc.tiff('II', [Ifd([text(271, 'Kodak'), text(272, 'DCS420'), sub_ifds([raw])])])
    data = data.ljust(0x400, b'\0') + samples(68 * 48, 3)
    c.known('kodak_dcs420', data, 'Kodak', 'DCS420', 48, 64, 'kodak_easy_load_raw',
            raw=(48, 68), left=2, filters=0x61616161, premul=(1.327, 1, 2.074, 1),
            data_offset=0x400, rule=65)
    # The DC25 takes its width from the file size.
    for name, pad, width, raw_width, offset in (('kodak_dc25_small', 0, 249, 256, 15681),
                                                ('kodak_dc25_large', 100000, 501, 512, 15937)):
        data = rc.tiff('II', [Ifd([text(271, 'Kodak'), text(272, 'Kodak DC25 Zoom')])])
        c.known(name, data.ljust(pad, b'\0'), 'Kodak', 'DC25', 242, width,
                'kodak_easy_load_raw', raw=(242, raw_width), colors=4, filters=0xB4B4B4B4,
                data_offset=offset, rule=65)


def nikon_cases(c):
    note = rc.nikon_note([rc.blob(151, bytes(20) + rc.u16s('II', 800, 400, 300, 600))], 'II')
    raw = Ifd([short(256, 3040), short(257, 2024), short(259, 34713), num(273, 0x4000)])
    data = rc.tiff('MM', [Ifd([text(271, 'NIKON CORPORATION'), text(272, 'NIKON D70'),
                               sub_ifds([raw]), exif(Ifd([maker_note(note)]))])])
    c.known('nikon_d70_exif_note', data, 'NIKON', 'D70', 2024, 3040,
            'nikon_compressed_load_raw', filters=0x16161616, premul=(2.043, 1, 1.625, 1),
            data_offset=0x4000, red=2.0, blue=0.5, rule=23)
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
                maximum=15632, data_offset=0x800, rule=21)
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
            data_offset=0x3000, red=1.5625, blue=1.171875, rule=48)
    pentax = [text(271, 'PENTAX Corporation'), text(272, 'PENTAX *ist D')]
    c.known('pentax_ist_d', rc.tiff('II', [Ifd(pentax)]), 'PENTAX', '*ist D', 2024, 3040,
            'unpacked_low12_be_load_raw', premul=(1.76, 1.07, 1, 1), data_offset=65536, rule=40)
    c.unknown('adobe_software',
              rc.tiff('II', [Ifd(pentax + [text(305, 'Adobe Photoshop CS2')])]))
    # A DNG written by a camera: its raw data is laid out by tags no rule reads, whether the raw
    # directory is a sub-directory of a make with a rule or the first directory, with tiles.
    dng_version = rc.blob(50706, b'\x01\x01\x00\x00', rc.BYTE)
    raw = Ifd([short(256, 64), short(257, 48), short(259, 1), num(273, 0x400)])
    c.unknown('dng_camera_subifd',
              rc.tiff('II', [Ifd([text(271, 'Canon'), text(272, 'Canon EOS 20D'),
                                  text(305, 'Camera firmware 1.0'), sub_ifds([raw]),
                                  dng_version])]))
    c.unknown('dng_tiled_raw',
              rc.tiff('MM', [Ifd([short(256, 64), short(257, 48), short(262, 32803),
                                  num(324, 0x200), dng_version])]).ljust(0x200 + 64 * 48 * 2,
                                                                        b'\0'))
    # A TIFF Canon file gets the lossless JPEG loader; the rule sets the rest.
    data = rc.tiff('II', [Ifd([text(271, 'Canon'), text(272, 'Canon EOS 20D'), num(273, 0x1000)])])
    c.known('canon_tiff_20d', data, 'Canon', 'EOS 20D', 2348, 3522, 'jpeg_lossless_load_raw',
            raw=(2360, 3596), top=12, left=74, premul=(1.95, 1, 1.36, 1), data_offset=0x1000, rule=15)
    # A Leaf back of a small size, with its 16-bit data.
    ifd = Ifd([short(256, 64), short(257, 48), num(324, 0x200)])
    data = rc.tiff('MM', [ifd]).ljust(0x200, b'\0') + samples(64 * 48 * 2, 5)
    c.known('leaf_small', data, 'Leaf', '', 48, 64, 'unpacked16_be_load_raw',
            premul=(1.1629, 1, 1.3556, 1), maximum=65535, data_offset=0x200, rule=46)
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
            premul=(1.965, 1, 1.208, 1), data_offset=26, rule=8)
    # White-balance index 0 of the D30 asks for the automatic balance.
    d30 = rc.rec(0x0032, bytes(72) + rc.u16s(o, 400, 800, 900, 450) + bytes(64))
    c.known('ciff_d30_automatic', camera('Canon EOS D30', 2224, 1456, wbi(0), d30), 'Canon',
            'EOS D30', 1448, 2176, 'canon_compressed_load_raw', raw=(1456, 2224), top=6,
            left=48, premul=(1.592, 1, 1.261, 1), data_offset=26, red=-1.0, blue=2.0, rule=7)
    # Entry k of record 0x10A9 gives red k + 2 and blue k + 3; index 1 stays 1 on the 10D.
    ten = bytes(2) + b''.join(rc.u16s(o, 50 * (k + 2), 50, 20, 20 * (k + 3)) for k in range(10))
    c.known('ciff_eos_10d', camera('Canon EOS 10D', 3152, 2068, wbi(1), rc.rec(0x10A9, ten)),
            'Canon', 'EOS 10D', 2056, 3088, 'canon_compressed_load_raw', raw=(2068, 3152),
            top=12, left=64, maximum=16000, premul=(2.242, 1, 1.245, 1), data_offset=26,
            red=3.0, blue=4.0, rule=10)
    # No rule for this width: the heap's size and the compressed loader; the data in the heap.
    c.known('ciff_small', camera('Canon PowerShot S30', 64, 48, rc.rec(0x2005, samples(4096, 7))),
            'Canon',
            'PowerShot S30', 48, 64, 'canon_compressed_load_raw', data_offset=26)


def other_head_cases(c):
    fields = [('HDR', 6144), ('X  ', 1316), ('Y  ', 1032), ('TX ', 160), ('TY ', 120)]
    c.known('rollei', rc.rollei(fields, body=bytes(64)), 'Rollei', 'd530flex', 1030, 1300,
            'rollei_packed_load_raw', raw=(1032, 1316), top=1, left=6, filters=0x16161616,
            premul=(1.8, 1, 1.3, 1), data_offset=6144 + 160 * 120 * 2, rule=56)
    props = [('CAMMANUF', 'SIGMA'), ('CAMMODEL', 'SD10')]
    c.known('foveon_sd10', rc.foveon(props, 2304, 1531), 'SIGMA', 'SD10', 1514, 2271,
            'x3f_load_raw', raw=(1531, 2304), top=7, left=17, filters=0,
            premul=(1.179 * 2.07, 1, 0.713 * 2.3, 1), maximum=5600, foveon=1, rule=57)
    # A size no rule knows is kept; twice the height below the width repeats the rows.
    props = [('CAMMANUF', 'SIGMA'), ('CAMMODEL', 'SD9')]
    c.known('foveon_small', rc.foveon(props, 80, 32, data=samples(6000, 9)), 'SIGMA', 'SD9', 32,
            80, 'x3f_load_raw', filters=0, premul=(1.179, 1, 0.713, 1), maximum=5600, ymag=2,
            foveon=1, rule=57)
    block = rc.tiff('MM', [Ifd([text(271, 'FUJIFILM'), text(272, 'FinePix S5000')])])
    data = rc.fuji(block, bytes(64))
    c.known('fuji_s5000', data, 'FUJIFILM', 'FinePix S5000', 2499, 2500,
            'fuji_s5000_diagonal_load_raw', filters=0x49494949, maximum=63488,
            premul=(1.639, 1, 1.438, 1), data_offset=int.from_bytes(data[100:104], 'big'), rule=33)
    c.known('nucore_bmq', rc.nucore('BM', 2597, 1200, 0x200, data=bytes(256)), 'Nucore', 'BMQ',
            1200, 2598, 'nucore_load_raw', filters=0x61616161, data_offset=0x200, rule=64)
    c.known('nucore_raw', rc.nucore('BR', 64, 48, 0x80, data=samples(64 * 48 * 2, 11)),
            'Nucore', 'RAW', 48, 64, 'nucore_load_raw', filters=0x61616161, data_offset=0x80, rule=64)
    c.unknown('nucore_offset_past_end', rc.nucore('BR', 64, 48, 0x100000)[:64])
    c.unknown('bitmap_not_nucore', rc.nucore('BM', 64, 48, 0x80, bmq=False, data=bytes(64)))
    for name, raw_height, model, size, margins, filters, premul in (
            ('phaseone_h20', 4128, 'H20', (4098, 4098), (20, 26), 0x49494949,
             (1.963, 1, 1.43, 1)),
            ('phaseone_lightphase', 2060, 'LightPhase', (2048, 3080), (5, 22), 0x94949494,
             (1.331, 1, 1.154, 1))):
        c.known(name, rc.phaseone(4128, raw_height, n=16), 'Phase One', model, size[0], size[1],
                'phaseone_scrambled_load_raw', raw=(raw_height, 4128), top=margins[0],
                left=margins[1], filters=filters, premul=premul, maximum=65535, rule=43)
    # A skip that runs far past the end of the file before the raw size.
    c.unknown('phaseone_skip_past_end', b'MMMMRawT' + rc.u32('MM', 0x7FFFFFF0) + bytes(200))


def minolta_cases(c):
    def head(make, model, balance, data_offset=None):
        block = rc.tiff('MM', [Ifd([text(271, make), text(272, model)])])
        return rc.mrm('MM', 1544, 2056, block, balance, data_offset)

    data = head('MINOLTA', 'DiMAGE A1', (500, 250, 400, 600))
    c.known('mrm_dimage_a1', data, 'MINOLTA', 'DiMAGE A1', 1544, 2056, 'packed12_bits_load_raw',
            maximum=15916, premul=(1.42, 1, 1.25, 1), data_offset=len(data), red=2.0,
            blue=1.5, rule=39)
    # Konica's make becomes Minolta's; a zero divisor leaves its balance unset.
    data = head('Konica Minolta Camera, Inc.', 'DiMAGE A2', (500, 0, 400, 600))
    c.known('mrm_konica_minolta', data, 'Minolta', 'DiMAGE A2', 1544, 2056,
            'packed12_bits_load_raw', maximum=16380, premul=(1.42, 1, 1.25, 1),
            data_offset=len(data), blue=1.5, rule=39)
    # The G400's balance is recorded at 2078: red a / c, blue b / d.
    data = bytearray(head('Minolta', 'DiMAGE G400', (1, 1, 1, 1), data_offset=6000))
    data[2078:2086] = rc.u16s('MM', 600, 900, 300, 600)
    c.known('mrm_dimage_g400', bytes(data), 'Minolta', 'DiMAGE G400', 1716, 2304,
            'unpacked_low10_be_load_raw', raw=(1544, 2056), filters=0x61616161, maximum=15856,
            premul=(1.42, 1, 1.25, 1), data_offset=5056, red=2.0, blue=1.5, rule=39)


def size_cases(c):
    def zeros(size, patches=()):
        data = bytearray(size)
        for at, block in patches:
            data[at:at + len(block)] = block
        return bytes(data)

    c.known('pc_cam_600', zeros(787456), 'Creative', 'PC-CAM 600', 768, 1024,
            'eight_bit_load_raw', filters=0x49494949, premul=(1.14, 1, 2.73, 1),
            data_offset=1024, rule=58)
    for name, size, width, raw_width in (('dc20_small', 62464, 249, 256),
                                         ('dc20_large', 124928, 501, 512)):
        c.known(name, zeros(size), 'Kodak', 'DC20', 242, width, 'kodak_easy_load_raw',
                raw=(242, raw_width), colors=4, filters=0x8D8D8D8D,
                premul=(1, 1.179, 1.209, 1.036), data_offset=raw_width + 1, rule=65)
    c.known('nikon_e950', zeros(2465792), 'NIKON', 'E950', 1203, 1616,
            'nikon_e950_packed_load_raw', colors=4, filters=0x4B4B4B4B,
            premul=(1.18193, 1, 1.16452, 1.1725), rule=24)
    # Past the E990's data: mostly one fill value, else the file is an E995's.
    c.known('nikon_e990', zeros(4771840), 'NIKON', 'E990', 1540, 2064, 'nikon_packed_load_raw',
            colors=4, filters=0xB4B4B4B4, premul=(1.196, 1.246, 1.018, 1), rule=25)
    c.known('nikon_e995', zeros(4771840, [(2383920, samples(2000, 1))]), 'NIKON', 'E995', 1540,
            2064, 'nikon_packed_load_raw', colors=4, filters=0xE1E1E1E1,
            premul=(1.253, 1.178, 1, 1.035), rule=25)
    c.known('nikon_e2100', zeros(2940928, [(0, b'\xFF' * 12288)]), 'NIKON', 'E2100', 1206, 1616,
            'nikon_e2100_packed_load_raw', premul=(1.945, 1, 1.04, 1), rule=26)
    c.known('nikon_e2500', zeros(2940928), 'NIKON', 'E2500', 1204, 1616, 'nikon_packed_load_raw',
            colors=4, filters=0x4B4B4B4B, premul=(1.3, 1.3, 1, 1.148), rule=26)
    c.known('nikon_e4300', zeros(5869568), 'NIKON', 'E4300', 1710, 2288, 'nikon_packed_load_raw',
            filters=0x16161616, rule=27)
    c.known('minolta_z2', zeros(5869568, [(5869568 - 100, b'\x01')]), 'Minolta', 'DiMAGE Z2',
            1710, 2288, 'nikon_e2100_packed_load_raw', filters=0x16161616, rule=27)
    c.unknown('no_known_size', zeros(787455))


def canon_ciff(model, width, height):
    """A Canon CIFF file with the model's names, its raw size and decoding table set 0."""
    o = 'II'
    return rc.ciff(o, rc.Heap([rc.sub_heap(
        [rc.text_rec(0x080A, 'Canon', model), rc.rec(0x1031, rc.u16s(o, 0, width, height)),
         rc.rec(0x1835, rc.u32(o, 0))])]))


def tiff_camera(make, model, raw=None, ifd0=(), order='II'):
    """A TIFF file naming make and model, with a raw sub-directory of raw = (width, height)."""
    entries = [text(271, make), text(272, model)] + list(ifd0)
    if raw is not None:
        entries.append(sub_ifds([Ifd([short(256, raw[0]), short(257, raw[1])])]))
    return rc.tiff(order, [Ifd(entries)])


def rule_table_cases(c):
    """One case or more for each rule of the camera table not met by the cases above."""
    four = dict(colors=4, data_offset=26)
    # Canon CIFF cameras by model and by raw width; the raw size comes from the heap.
    for name, model, width, height, fields, rule in (
            ('ps600', 'PowerShot 600', 896, 625,
             dict(size=(613, 854), filters=0xE1E4E1E4, loader='powershot600_load_raw',
                  premul=(1.137, 1.257, 1, 1), **four), 1),
            ('ps_a5', 'PowerShot A5', 1000, 780,
             dict(size=(776, 960), raw_width=992, filters=0x1E4E1E4E,
                  loader='powershot_a5_load_raw', premul=(1.5842, 1.2966, 1.0419, 1), **four), 2),
            ('ps_a5_zoom', 'PowerShot A5 Zoom', 1000, 780,
             dict(size=(776, 960), raw_width=992, filters=0x1E4E1E4E,
                  loader='powershot_a5_load_raw', premul=(1.5842, 1.2966, 1.0419, 1), **four), 2),
            ('ps_a50', 'PowerShot A50', 1300, 970,
             dict(size=(968, 1290), raw_width=1320, filters=0x1B4E4B1E,
                  loader='powershot_a5_load_raw', premul=(1.75, 1.381, 1, 1.182), **four), 3),
            ('ps_pro70', 'PowerShot Pro70', 1560, 1030,
             dict(size=(1024, 1552), filters=0x1E4B4E1B, loader='powershot_a5_load_raw',
                  premul=(1.389, 1.343, 1, 1.034), **four), 4),
            ('ps_pro90', 'PowerShot Pro90 IS', 1944, 1266,
             dict(size=(1266, 1896), filters=0xB4B4B4B4, premul=(1.496, 1.509, 1, 1.009),
                  **four), 5),
            ('canon_2144_g1', 'PowerShot G1', 2144, 1560,
             dict(size=(1550, 2088), top=8, left=4, filters=0xB4B4B4B4,
                  premul=(1.446, 1.405, 1.016, 1), **four), 6),
            ('canon_2144', 'PowerShot S30', 2144, 1560,
             dict(size=(1550, 2088), top=8, left=4, premul=(1.785, 1, 1.266, 1),
                  data_offset=26), 6),
            ('canon_2376', 'PowerShot G5', 2376, 1728,
             dict(size=(1720, 2312), top=6, left=12, premul=(1.855, 1, 1.339, 1),
                  data_offset=26), 8),
            ('canon_2376_s40', 'PowerShot S40', 2376, 1728,
             dict(size=(1720, 2312), top=6, left=12, premul=(1.965, 1, 1.208, 1),
                  data_offset=26), 8),
            ('canon_2672', 'PowerShot S50', 2672, 1968,
             dict(size=(1960, 2616), top=6, left=12, premul=(1.895, 1, 1.403, 1),
                  data_offset=26), 9),
            ('canon_3152_kiss', 'EOS Kiss Digital', 3152, 2068,
             dict(size=(2056, 3088), top=12, left=64, maximum=16000,
                  premul=(1.882, 1, 1.094, 1), data_offset=26), 10),
            ('canon_3160', 'PowerShot Pro1', 3160, 2344,
             dict(size=(2328, 3112), top=12, left=44, premul=(1.85, 1, 1.53, 1),
                  data_offset=26), 11),
            ('canon_3344', 'PowerShot S70', 3344, 2484,
             dict(size=(2472, 3288), top=6, left=4, premul=(1.621, 1, 1.528, 1),
                  data_offset=26), 12)):
        height_width = fields.pop('size')
        raw_width = fields.pop('raw_width', width)
        c.known('rule_' + name, canon_ciff('Canon ' + model, width, height), 'Canon', model,
                height_width[0], height_width[1],
                fields.pop('loader', 'canon_compressed_load_raw'), raw=(height, raw_width),
                rule=rule, **fields)
    # Canon TIFF cameras: the lossless JPEG loader and filter pattern unless the rule says.
    lossless = dict(filters=0x61616161)
    for name, model, raw, size, fields, rule in (
            ('eos_1d', 'EOS-1D', None, (1662, 2496),
             dict(data_offset=288912, premul=(1.976, 1, 1.282, 1), **lossless), 13),
            ('eos_1ds', 'EOS-1DS', None, (2718, 4082),
             dict(data_offset=289168, maximum=14464, premul=(1.66, 1, 1.13, 1), **lossless), 14),
            ('eos_1d_mark2', 'EOS-1D Mark II', None, (2348, 3522),
             dict(raw=(2360, 3596), top=12, left=74, premul=(1.95, 1, 1.36, 1)), 15),
            ('eos_1ds_mark2', 'EOS-1Ds Mark II', None, (3336, 5010),
             dict(raw=(3349, 5108), top=13, left=98, maximum=14848,
                  premul=(1.609, 1, 1.848, 1)), 16),
            ('eos_d2000c', 'EOS D2000C', (1728, 1152), (1152, 1728),
             dict(black=800, premul=(1, 1, 1.25, 1), **lossless), 17)):
        c.known('rule_' + name, tiff_camera('Canon', 'Canon ' + model, raw), 'Canon', model,
                size[0], size[1], 'jpeg_lossless_load_raw', rule=rule, **fields)
    # Nikon TIFF cameras: the packed loader for an uncompressed raw directory.
    for model, raw, fields, rule in (
            ('D1', (2012, 1324), dict(filters=0x16161616, premul=(0.838, 1, 1.095, 1)), 18),
            ('D1H', (2012, 1324), dict(filters=0x16161616, premul=(2.301, 1, 1.129, 1)), 19),
            ('D1X', (4028, 1324), dict(width=4024, filters=0x16161616, ymag=2,
                                       premul=(1.91, 1, 1.22, 1)), 20),
            ('D2H', (2496, 1632), dict(width=2482, left=6, filters=0x49494949,
                                       premul=(2.8, 1, 1.2, 1)), 22),
            ('E5000', (2576, 1924), dict(colors=4, filters=0xB4B4B4B4,
                                         premul=(1.3, 1.3, 1, 1.148)), 29),
            ('E5700', (2576, 1924), dict(colors=4, filters=0xB4B4B4B4,
                                         premul=(1.3, 1.3, 1, 1.148)), 29),
            ('E5400', (2592, 1944), dict(filters=0x16161616, premul=(1.7, 1, 1.344, 1)), 30),
            ('E8700', (3264, 2448), dict(filters=0x16161616, premul=(2.131, 1, 1.3, 1)), 31),
            ('E8800', (3264, 2448), dict(filters=0x16161616, premul=(2.131, 1, 1.3, 1)), 31)):
        width = fields.pop('width', raw[0])
        c.known('rule_nikon_' + model.lower(), tiff_camera('NIKON CORPORATION', model, raw),
                'NIKON', model, raw[1], width, 'nikon_packed_load_raw', raw=(raw[1], raw[0]),
                rule=rule, **fields)
    # Fuji cameras through their JPEG head.
    for model, size, loader, fields, rule in (
            ('FinePixS2Pro', (3584, 3583), 'fuji_s2pro_load_raw',
             dict(filters=0x61616161, black=512, premul=(1.424, 1, 1.718, 1)), 32),
            ('FinePix S7000', (3587, 3588), 'fuji_s7000_diagonal_load_raw',
             dict(filters=0x49494949, maximum=63488, premul=(1.62, 1, 1.38, 1)), 34),
            ('FinePix E550', (3587, 3588), 'fuji_s7000_diagonal_load_raw',
             dict(filters=0x49494949, maximum=63488, premul=(1.45, 1, 1.25, 1)), 35),
            ('FinePix F700', (2523, 2524), 'fuji_f700s20_load_raw',
             dict(filters=0x49494949, maximum=15872, premul=(1.639, 1, 1.438, 1)), 36),
            ('FinePix S20Pro', (2523, 2524), 'fuji_f700s20_load_raw',
             dict(filters=0x49494949, maximum=15872, premul=(1.639, 1, 1.438, 1)), 36)):
        data = rc.fuji(rc.tiff('MM', [Ifd([text(271, 'FUJIFILM'), text(272, model)])]),
                       bytes(64))
        c.known('rule_' + model.lower().replace(' ', '_'), data, 'FUJIFILM', model, size[0],
                size[1], loader, data_offset=int.from_bytes(data[100:104], 'big'), rule=rule,
                **fields)
    # Konica cameras: 10-bit data, the balance recorded at 2032 as red a / c, blue b / d.
    for model, size, raw_width, fields, rule in (
            ('Digital Camera KD-400Z', (1712, 2312), 2336, dict(data_offset=4034), 37),
            ('Digital Camera KD-510Z', (1956, 2607), 2624,
             dict(data_offset=4032, filters=0x61616161), 38)):
        data = bytearray(tiff_camera('Konica Corporation', model).ljust(4096, b'\0'))
        data[2032:2040] = rc.u16s('MM', 600, 900, 300, 600)
        c.known('rule_' + model[-7:].lower().replace('-', '_'), bytes(data), 'Konica', model,
                size[0], size[1], 'unpacked_low10_be_load_raw', raw=(size[0], raw_width),
                maximum=15856, premul=(1.42, 1, 1.25, 1), red=2.0, blue=1.5, rule=rule,
                **fields)
    # Cameras known by their file size alone.
    for name, size, make, model, shape, raw_width, loader, fields, rule in (
            ('optio_s', 4841984, 'Pentax', 'Optio S', (1544, 2068), 3136,
             'packed12_bits_load_raw', dict(premul=(1.506, 1, 1.152, 1)), 41),
            ('optio_s4', 6114240, 'Pentax', 'Optio S4', (1737, 2324), 3520,
             'packed12_bits_load_raw', dict(premul=(1.308, 1, 1.275, 1)), 42),
            ('nikon_e4500', 5865472, 'NIKON', 'E4500', (1708, 2288), None,
             'nikon_packed_load_raw',
             dict(colors=4, filters=0xB4B4B4B4, premul=(1.3, 1.3, 1, 1.148)), 28),
            ('qv_2000ux', 1976352, 'Casio', 'QV-2000UX', (1208, 1632), None,
             'eight_bit_load_raw', dict(data_offset=3264), 59),
            ('qv_3x00ex', 3217760, 'Casio', 'QV-3*00EX', (1546, 2070), 2080,
             'eight_bit_load_raw', {}, 60),
            ('qv_4000', 7684000, 'Casio', 'QV-4000', (1700, 2260), None,
             'unpacked_high12_be_load_raw', {}, 61),
            ('qv_5700', 6218368, 'Casio', 'QV-5700', (1924, 2576), None, 'qv5700_load_raw', {},
             62),
            ('ex_p600', 9313536, 'Casio', 'EX-P600', (2142, 2844), 4288,
             'packed12_bits_load_raw', dict(premul=(2.356, 1.069, 1, 1)), 63)):
        c.known('rule_' + name, bytes(size), make, model, shape[0], shape[1], loader,
                raw=(shape[0], raw_width or shape[1]), rule=rule, **fields)
    # A Sinar back's layered-picture head gives the size (big-endian at 14 and 18).
    data = bytearray(12582980)
    data[0:4] = b'8BPS'
    data[14:22] = rc.u32s('MM', 2048, 3072)
    c.known('rule_sinar', bytes(data), 'Sinar', '', 2048, 3072, 'unpacked16_be_load_raw',
            filters=0x61616161, maximum=65535, data_offset=68, rule=45)
    # An Imacon back: a TIFF without make of 680 x 680.
    c.known('rule_ixpress', rc.tiff('II', [Ifd([short(256, 680), short(257, 680)])]), 'Imacon',
            'Ixpress', 4084, 4080, 'imacon_load_raw', filters=0x49494949, maximum=65535,
            premul=(1.963, 1, 1.43, 1), rule=44)
    for make, model in (('LEICA', 'DIGILUX 2'), ('Panasonic', 'DMC-LC1')):
        c.known('rule_' + model.lower().replace(' ', '_').replace('-', '_'),
                tiff_camera(make, model), make, model, 1928, 2568,
                'unpacked_high12_le_load_raw', data_offset=1024, premul=(1.883, 1, 1.367, 1),
                rule=47)
    # Olympus cameras: the size of the first directory, rounded up to even, the first strip.
    for model, loader, fields, rule in (
            ('E-10', 'unpacked_high12_be_load_raw', dict(premul=(1.43, 1, 1.77, 1)), 49),
            ('E-20N', 'unpacked_high12_be_load_raw',
             dict(black=640, premul=(1.43, 1, 1.77, 1)), 50),
            ('C5050Z', 'olympus_c_interlaced_load_raw',
             dict(filters=0x16161616, premul=(1.533, 1, 1.88, 1)), 51),
            ('C5060WZ', 'olympus_c_interlaced_load_raw', dict(premul=(2.285, 1, 1.023, 1)), 52),
            ('C8080WZ', 'olympus_c_interlaced_load_raw',
             dict(filters=0x16161616, premul=(2.335, 1, 1.323, 1)), 53)):
        ifd = [short(256, 2576), short(257, 1923), rc.longs(273, 'II', [0x3000, 0x4000])]
        c.known('rule_olympus_' + model.lower().replace('-', '_'),
                tiff_camera('OLYMPUS IMAGING CORP.', model, ifd0=ifd), 'OLYMPUS', model, 1924,
                2576, loader, data_offset=0x3000, rule=rule, **fields)
    # The Contax head: "ARECOYK" at 25.
    head = bytearray(64)
    head[25:32] = b'ARECOYK'
    c.known('rule_contax', bytes(head), 'CONTAX', 'N DIGITAL', 2047, 3072,
            'packed12_bits_load_raw', filters=0x61616161, data_offset=6656,
            premul=(1.366, 1, 1.251, 1), rule=54)
    c.known('rule_dsc_f828', tiff_camera('SONY', 'DSC-F828'), 'SONY', 'DSC-F828', 2460, 3288,
            'dsc_f828_load_raw', raw=(2460, 3360), left=5, colors=4, filters=0xB4B4B4B4,
            premul=(1.512, 1.02, 1.405, 1), rule=55)
    kodak_model_cases(c)


# The Kodak models of rule 65: (model, Model2, width less, left, colors, filters, black,
# premul, CMY); a Kodak file of 3048 x 2008 stored one byte a sample.
KODAK_MODELS = (
    ('NC2000F', '', 4, 1, 3, 0x61616161, 0, (1.509, 1, 2.686, 1), 0),
    ('EOSDCS3B', '', 4, 2, 3, 0x61616161, 0, (1.629, 1, 2.767, 1), 0),
    ('EOSDCS1', '', 4, 2, 3, 0x61616161, 0, (1.386, 1, 2.405, 1), 0),
    ('DCS315C', '', 0, 0, 3, 0x61616161, 32, (1, 1.068, 1.036, 1), 0),
    ('DCS330C', '', 0, 0, 3, 0x61616161, 32, (1, 1.012, 1.804, 1), 0),
    ('DCS460', '', 4, 2, 3, 0x61616161, 0, (1.724, 1, 2.411, 1), 0),
    ('DCS460A', '', 4, 2, 1, 0, 0, (1, 1, 1, 1), 0),
    ('DCS520C', '', 0, 0, 3, 0x61616161, 720, (1.006, 1, 1.858, 1), 0),
    ('DCS560C', '', 0, 0, 3, 0x61616161, 750, (1, 1.053, 1.703, 1), 0),
    ('DCS620C', '', 0, 0, 3, 0x61616161, 720, (1, 1.002, 1.818, 1), 0),
    ('DCS62$', '', 0, 0, 3, 0x61616161, 740, (1.486, 1, 1.28, 1), 1),
    ('DCS660C', '', 0, 0, 3, 0x61616161, 855, (1.156, 1, 1.626, 1), 0),
    ('DCS660M', '', 0, 0, 1, 0, 855, (1, 1, 1, 1), 0),
    ('DCS72$', '', 0, 0, 3, 0x61616161, 0, (1.35, 1, 1.18, 1), 1),
    ('DCS760M', '', 0, 0, 1, 0, 0, (1, 1, 1, 1), 0),
    ('ProBack', '', 0, 0, 3, 0x61616161, 0, (1.06, 1, 1.385, 1), 0),
    ('Back', 'PB645C 1.0', 0, 0, 3, 0x61616161, 0, (1.0497, 1, 1.3306, 1), 0),
    ('Back', 'PB645H 1.0', 0, 0, 3, 0x61616161, 0, (1.201, 1, 1.5061, 1), 0),
    ('Back', 'PB645M 1.0', 0, 0, 3, 0x61616161, 0, (1.01755, 1, 1.5424, 1), 0),
    ('DCS Pro 14nx', '', 0, 0, 3, 0x61616161, 0, (1.336, 1, 1.3155, 1), 0),
    ('DCS PRO SLR/C', '', 0, 0, 3, 0x61616161, 0, (1.425, 1, 1.293, 1), 0),
    ('DCS Pro SLR/n', '', 0, 0, 3, 0x61616161, 0, (1.324, 1, 1.483, 1), 0),
)


def kodak_model_cases(c):
    """Every Kodak model rule on an uncompressed file, and the early digital cameras."""
    for i, (model, model2, less, left, colors, filters, black, premul, cmy) in enumerate(
            KODAK_MODELS):
        raw = Ifd([short(256, 3048), short(257, 2008), short(259, 1), num(273, 0x400)])
        ifd0 = [text(33405, model2)] if model2 else []
        c.known('rule_kodak_%02d' % i, tiff_camera('Kodak', model, ifd0=ifd0 + [sub_ifds([raw])]),
                'Kodak', model, 2008, 3048 - less, 'kodak_easy_load_raw', raw=(2008, 3048),
                left=left, colors=colors, filters=filters, black=black, premul=premul, cmy=cmy,
                data_offset=0x400, rule=65)
    raw = Ifd([short(256, 848), short(257, 976), short(259, 7), num(273, 0x400)])
    for name, model, shape, loader, offset in (
            ('dc40', 'Digital Camera 40', (512, 768), 'dc40_load_raw', 1152),
            ('dc50', 'Kodak DC50 Zoom', (512, 768), 'dc40_load_raw', 19712),
            ('dc120', 'Kodak DC120 Zoom', (976, 848), 'dc120_jpeg_load_raw', 0x400)):
        shown = model if name == 'dc40' else name.upper()
        shown = 'DC40' if name == 'dc40' else shown
        c.known('rule_kodak_' + name, tiff_camera('Kodak', model, ifd0=[sub_ifds([raw])]),
                'Kodak', shown, shape[0], shape[1], loader, raw=(976, 848),
                filters=0x61616161, data_offset=offset, rule=65)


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
        rule_table_cases(c)
        c.write()
    preview_files(out)


if __name__ == '__main__':
    main()
