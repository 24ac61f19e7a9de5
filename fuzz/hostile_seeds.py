"""Seeds of hostile shapes: inputs of at most 1 MiB that declare far more than they hold (many
frames, huge declared sizes with no data, many records, huge coordinates, long scans). Mutation
alone rarely finds them, so each target starts from them. The same shapes are rows of the
readers' hostile-shape tests.

add_hostile_seeds(s) adds every shape to its target through the Seeds object of make_seeds.py.
"""
import struct
import zlib


# ---- Metafiles (target metafile) -------------------------------------------------------------

def emf_header(frame):
    h = struct.pack('<II', 1, 108) + struct.pack('<8i', 0, 0, 1000, 1000, 0, 0, frame, frame)
    h += struct.pack('<IIIIHHIII', 0x464D4520, 0x10000, 0, 0, 8, 0, 0, 0, 0)
    return h + struct.pack('<2i2i3I2i', 1024, 768, 320, 240, 0, 0, 0, 320000, 240000)


def emf_rec(kind, *fields):
    return struct.pack('<II', kind, 8 + 4 * len(fields)) + b''.join(
        struct.pack('<I', x & 0xFFFFFFFF) for x in fields)


def emf_eof():
    return emf_rec(14, 0, 16, 20)


def wmf_huge_placeable():
    """46 bytes: a placeable box of 0..32767 at one unit an inch."""
    head = struct.pack('<IHhhhhHI', 0x9AC6CDD7, 0, 0, 0, 32767, 32767, 1, 0)
    checksum = 0
    for i in range(0, 20, 2):
        checksum ^= struct.unpack_from('<H', head, i)[0]
    return (head + struct.pack('<H', checksum) + struct.pack('<HHHIHIH', 1, 9, 0x300, 23, 0, 3, 0)
            + struct.pack('<IH', 3, 0))


def emf_huge_frame():
    """876 bytes: a frame of 0..2^31-1."""
    b = emf_header(0x7FFFFFFF) + emf_rec(42, 0, 0, 600, 600) + emf_rec(43, 100, 100, 900, 900)
    return b + struct.pack('<III', 70, 700, 688) + bytes(688) + emf_eof()


def emf_many_records(n=10000):
    b = emf_header(31250)
    for i in range(n):
        b += emf_rec(43 if i % 2 == 0 else 42, i % 900, (i * 7) % 900, i % 900 + 100,
                     (i * 7) % 900 + 100)
    return b + emf_eof()


def emf_huge_coordinates():
    b = emf_header(15625)
    lo, hi = -0x7FFFFFFF, 0x7FFFFFFE
    for w in (1, 25, 5000, 1 << 20):
        b += emf_rec(38, 1, 0, w, 0, 0xFF) + emf_rec(37, 1) + emf_rec(27, lo, lo)
        b += emf_rec(54, hi, 0x7000000) + emf_rec(54, 300, lo)
        b += emf_rec(87, 0, 0, 0, 0, 3, 0x80018001, 0x7FFF7FFF, 0x7FFF8001)
        b += emf_rec(42, lo, lo, hi, hi) + emf_rec(43, lo, 10, hi, 20)
        b += emf_rec(37, 0x80000007) + emf_rec(40, 1)
    return b + emf_eof()


def emf_huge_poly_and_nesting(n=60000):
    b = emf_header(15625) + struct.pack('<II4iI', 87, 28 + 4 * n, 0, 0, 1000, 1000, n)
    b += b''.join(struct.pack('<hh', 0 if i % 2 == 0 else 1000, (i * 13) % 1000) for i in range(n))
    return b + emf_rec(33) * 20000 + emf_rec(43, 0, 0, 500, 500) + emf_eof()


# The import's largest picture, 8000 x 8000: a frame of 2.5 m at 3.2 pixels a millimetre.
LARGEST_FRAME = 250000


def emf_far_shapes():
    """A rectangle, an ellipse, a rounded rectangle and a polygon with corners near +-2^30, with
    thin, wide and dashed pens, over the largest picture."""
    b = emf_header(LARGEST_FRAME) + emf_rec(39, 1, 0, 0x00FF00, 0) + emf_rec(37, 1)
    lo, hi = -(1 << 30), 1 << 30
    for style in (0, 1):
        for width in (1, 40):
            b += emf_rec(38, 2, style, width, 0, 0xFF) + emf_rec(37, 2)
            b += emf_rec(43, lo, lo, hi, hi) + emf_rec(42, lo, 100, hi, hi)
            b += emf_rec(44, lo, lo, hi, 7000, hi, hi)
            b += emf_rec(3, 0, 0, 0, 0, 3, lo, lo, hi, hi, lo, hi)
            b += emf_rec(37, 0x80000007) + emf_rec(40, 2)
    return b + emf_eof()


def emf_many_large_outlines(n=2000):
    """Outlines reaching 4,000 pixels beyond every side of a 1000 x 1000 picture, as far as the
    player hands shapes to the drawing layer whole: rectangles, ellipses, rounded rectangles, pies,
    chords and arcs, wide and dotted."""
    b = emf_header(31250) + emf_rec(37, 0x80000005)
    b += emf_rec(38, 2, 0, 25, 0, 0xFF) + emf_rec(38, 3, 2, 1, 0, 0xFF0000)
    kinds = (43, 42, 44, 47, 46, 45)
    for i in range(n):
        if i % 500 == 0:
            b += emf_rec(37, 2 if i % 1000 == 0 else 3)
        l, r, bottom = -4000 + i, 5000 - i, 4900 - i
        kind = kinds[i % 6]
        if kind in (43, 42):
            b += emf_rec(kind, l, l, r, bottom)
        elif kind == 44:
            b += emf_rec(kind, l, l, r, bottom, 3000, 2000)
        else:
            b += emf_rec(kind, l, l, r, bottom, 5000, 4000, 0, 4000 + i)
    return b + emf_eof()


def wmf_filled_frames(n=2000):
    """44 KB: a placeable WMF of 8000 x 8000 pixels (8000 units at 96 an inch) whose n rectangles
    each fill the picture, red and blue in turn; every band of the import plays every one."""
    def rec(function, *words):
        return struct.pack('<IH', 3 + len(words), function) + b''.join(
            struct.pack('<H', w & 0xFFFF) for w in words)
    body = rec(0x02FC, 0, 0x00FF, 0, 0) + rec(0x02FC, 0, 0, 0xFF, 0)
    for i in range(n):
        body += rec(0x012D, i % 2) + rec(0x041B, 8000, 8000, 0, 0)
    body += rec(0)
    head = struct.pack('<IHhhhhHI', 0x9AC6CDD7, 0, 0, 0, 8000, 8000, 96, 0)
    checksum = 0
    for i in range(0, 20, 2):
        checksum ^= struct.unpack_from('<H', head, i)[0]
    return (head + struct.pack('<H', checksum) +
            struct.pack('<HHHIHIH', 1, 9, 0x300, 9 + len(body) // 2, 2, 8, 0) + body)


def emf_filled_frames(n=2000):
    """72 KB: the enhanced twin of wmf_filled_frames over the largest frame."""
    b = emf_header(LARGEST_FRAME) + emf_rec(39, 1, 0, 0x0000FF, 0) + emf_rec(39, 2, 0, 0xFF0000, 0)
    for i in range(n):
        b += emf_rec(37, 1 + i % 2) + emf_rec(43, 0, 0, 8000, 8000)
    return b + emf_eof()


# ---- Vector objects (target layers: VLV blocks) ----------------------------------------------

def vlv_head(index, x1, y1, x2, y2, kind, pen_width):
    return (struct.pack('<5i', index, x1, y1, x2, y2) + bytes([kind, 0, 0])
            + struct.pack('<d', 3.0) + struct.pack('<3i', 2, 2, 100) + bytes(3)
            + struct.pack('<ii', 0, 0) + struct.pack('<iBi', 0xFF, 0, pen_width)
            + struct.pack('<iBB', 0xFFFFFF, 1, 0) + struct.pack('<iBB', 255, 0, 0)
            + struct.pack('<i', 0))


def vlv_line(index, x1, y1, x2, y2, pen_width):
    return vlv_head(index, x1, y1, x2, y2, 1, pen_width) + bytes([0, 0]) + struct.pack('<ii', 0, 0) + b'\x01'


def vlv_box(x1, y1, x2, y2, pen_width):
    return vlv_head(0, x1, y1, x2, y2, 2, pen_width) + b'\x01'


def vlv_polyline(points, pen_width):
    return (vlv_head(0, 0, 0, 1000, 800, 8, pen_width) + b'\x01' + struct.pack('<i', len(points))
            + b''.join(struct.pack('<ii', x, y) for x, y in points)
            + struct.pack('<4i', 0, 0, 1000, 800) + b'\x00')


def vlv_block(count, records):
    return b'VLVQ' + struct.pack('<idi', 0, 1.0, 0) + zlib.compress(struct.pack('<i', count) + records)


def vlv_100000_objects():
    """About 30 KB: 100,000 line objects, alike so that they deflate well."""
    return vlv_block(100000, vlv_line(0, 10, 10, 900, 700, 1) * 100000)


def vlv_wide_pen_far_outside():
    far = -2000000000
    r = vlv_box(0, 0, 1000, 800, 3) + vlv_line(1, far, far, 900, 700, 1000000)
    r += vlv_line(2, 1000, far, far, 800, 40000) + vlv_line(3, far, 400, 1000, 401, 1)
    r += vlv_polyline([(far, 0), (1000, -far), (-5, far), (700, 800)], 60000)
    return vlv_block(5, r)


def vlv_huge_polyline():
    return vlv_block(1, vlv_polyline([(0 if i % 2 == 0 else 100, (i * 7) % 100)
                                      for i in range(200000)], 3))


def vlv_deep_group(n=300000):
    r = vlv_head(0, 0, 0, 0, 0, 0, 1) + struct.pack('<i', n) + b'\x01'
    return vlv_block(1, r + vlv_line(0, 5, 0, 0, 400, 1) * n)


def vlv_count_without_data():
    return vlv_block(0x7FFFFFFF, vlv_line(0, 0, 0, 10, 10, 1))


# ---- Camera raw (targets camerarawfile, detect, cameraraw) -----------------------------------

MIB = 1 << 20


def le16(v):
    return struct.pack('<H', v & 0xFFFF)


def le32(v):
    return struct.pack('<I', v & 0xFFFFFFFF)


def be16(v):
    return struct.pack('>H', v & 0xFFFF)


def ifd(entries, following=0):
    return (le16(len(entries)) + b''.join(le16(t) + le16(ty) + le32(c) + le32(v)
                                          for t, ty, c, v in entries) + le32(following))


def tiff_header():
    return b'II' + le16(42) + le32(8)


def leaf_tiff(side, size):
    return (tiff_header() + ifd([(256, 4, 1, side), (257, 4, 1, side), (262, 3, 1, 32803),
                                 (324, 4, 1, 64)])).ljust(size, b'\0')


def leaf_tiff_16000():
    return leaf_tiff(16000, 16384)


def leaf_tiff_40000():
    return leaf_tiff(40000, 102400)


def leaf_tiff_within_the_floor():
    return leaf_tiff(5000, 16384)


def fovb_head():
    return b'FOVb'.ljust(MIB, b'\0')


def dsc_image_head():
    return b'DSC-Image'.ljust(MIB, b'\0')


def tiff_directory_chain():
    out = bytearray(tiff_header()) + ifd([(256, 4, 1, 64), (257, 4, 1, 48)])
    out[4:8] = le32(len(out))
    while len(out) + 36 < MIB:
        out += ifd([(330, 4, 1, 8)], len(out) + 18)
    return bytes(out + ifd([(330, 4, 1, 8)]))


def tiff_many_sub_directories():
    n, first = 200000, 26
    return tiff_header() + ifd([(330, 4, n, first)]) + le32(first + n * 4) * n + ifd(
        [(256, 4, 1, 64)] * 4000)


def ciff_nested_heaps():
    records, table = 2000, 2 + 2000 * 10
    out = (b'II' + le32(26) + b'HEAPCCDR').ljust(26, b'\0') + le16(records)
    out += b''.join(le16(0x300A) + le32(table + 4 + 4 * i) + le32(0) for i in range(records))
    return out.ljust(26 + table + 4 * records + 4, b'\0')


def rollei_huge_header():
    out = b''.join(r.ljust(128, b'\0') for r in [b'DSC-Image', b'HDR=1024\r\n', b'X  =65535\r\n',
                                                 b'Y  =65535\r\n'])
    while len(out) < MIB:
        out += b'ZZZ=1 '.ljust(128, b'\0')
    return out


def foveon_huge_no_data():
    out = bytearray(260)
    out[0:4] = b'FOVb'
    out[248:256] = le32(65535) + le32(65535)
    section = len(out)
    out += bytes(24)
    for text in ('CAMMANUF', 'SIGMA', 'CAMMODEL', 'SD9'):
        out += (text + '\0').encode('utf-16-le')
    directory = len(out)
    return bytes(out + b'CAMF' + le32(section) + le32(directory))


def canon_lossless(w, h, table, data):
    out = (tiff_header() + ifd([(271, 2, 6, 50), (273, 4, 1, 0x200), (330, 4, 1, 56)]) + b'Canon\0'
           + ifd([(256, 4, 1, w), (257, 4, 1, h)]))
    out = out.ljust(0x200, b'\0') + be16(0xFFD8) + be16(0xFFC4) + be16(len(table) + 2) + table
    out += be16(0xFFC3) + be16(8) + bytes([8, h >> 8 & 255, h & 255, w >> 9 & 255, w >> 1 & 255, 0])
    return out + be16(0xFFDA) + be16(2) + data


def lossless_huge_huffman_table():
    return canon_lossless(64, 48, (bytes(9) + b'\xff' * 8).ljust(250, b'\x07'), b'\x55' * 4096)


def cameraraw_declared_without_data():
    """The lossless loader at 512 x 512 with no data (option bytes, then the data)."""
    return bytes([3, 0, 0xFF, 1, 0xFF, 1, 0, 0, 0, 0, 0, 0]) + b'\xff\xd8\xff\xc4'


# ---- Pictures of the readers (targets bmp, tga, psd, ico, png, pcx, pnm, wbmp, tiff) ---------

def bmp_header(w, h, bits, comp):
    table = (4 << bits) if bits <= 8 else 0
    return (b'BM' + struct.pack('<III', 0, 0, 54 + table) +
            struct.pack('<IiiHHI', 40, w, h, 1, bits, comp) + bytes(20 + table))

def bmp_huge_no_data():            # seed: bmp
    return bmp_header(30000, 30000, 24, 0)

def bmp_stored_cut_short():        # seed: bmp
    out = bmp_header(4000, 4000, 24, 0)
    return out + b'\x55' * (MIB - len(out))

def bmp_runs_without_row_ends():   # seed: bmp
    out = bmp_header(4000, 4000, 8, 1)
    return out + b'\xff\x07' * ((MIB - len(out)) // 2)

def bmp_delta_skips():             # seed: bmp
    out = bmp_header(60000, 60000, 8, 1)
    return out + b'\x00\x02\xff\xff' * ((MIB - len(out)) // 4)

def tga_header(typ, w, h, depth, map_length=0, map_bits=0):
    return (bytes([0, 1 if map_length else 0, typ, 0, 0]) + struct.pack('<H', map_length) +
            bytes([map_bits]) + bytes(4) + struct.pack('<HH', w, h) + bytes([depth, 0x20]))

def tga_runs_declaring_more():     # seed: tga (12,956 bytes, 5000 x 4400 x 32 bits)
    out = tga_header(10, 5000, 4400, 32)
    out += b'\xff\x01\x02\x03\x04' * ((12956 - len(out)) // 5)
    return out + bytes(12956 - len(out))

def tga_stored_huge_no_data():     # seed: tga
    return tga_header(2, 65535, 65535, 24)

def tga_long_runs():               # seed: tga
    return tga_header(11, 4000, 4000, 8) + b'\xff\x80' * (4000 * 4000 // 128)

def tga_colour_map_longer_than_the_file():  # seed: tga
    return tga_header(1, 16, 16, 8, 65535, 32) + bytes(100)

def psd_with_layer_section(channels, w, h, section=b''):
    head = (b'8BPS' + struct.pack('>H', 1) + bytes(6) +
            struct.pack('>HIIHH', channels, h, w, 8, 1 if channels == 1 else 3))
    return head + struct.pack('>II', 0, 0) + struct.pack('>I', len(section)) + section

def psd_stored_composite_cut_short():  # seed: psd (1,861 bytes, 7200 x 7500 RGB)
    out = psd_with_layer_section(3, 7200, 7500) + b'\x00\x00'
    return out + b'\x40' * (1861 - len(out))

def psd_packed_rows_of_nothing():  # seed: psd
    return psd_with_layer_section(1, 30000, 30000) + b'\x00\x01' + bytes(2 * 30000)

def psd_layer_record(w, h, channels):
    out = struct.pack('>IIIIH', 0, 0, h, w, len(channels))
    for cid, length in channels:
        out += struct.pack('>hI', cid, length)
    return out + b'8BIMnorm' + bytes([255, 0, 0, 0]) + struct.pack('>III', 8, 0, 0)

def psd_layers(count, records, data):
    info = struct.pack('>h', count) + records + data
    return struct.pack('>I', len(info)) + info + struct.pack('>I', 0)

def psd_many_layers():             # seed: psd (read with layers)
    n = 15000
    section = psd_layers(n, psd_layer_record(1, 1, [(0, 3)]) * n, b'\x00\x00\x80' * n)
    return psd_with_layer_section(1, 1, 1, section) + b'\x00\x00\x80'

def psd_layer_of_many_channels():  # seed: psd (read with layers)
    section = psd_layers(1, psd_layer_record(10000, 10000, [(0, 0)] * 60000), b'')
    return psd_with_layer_section(1, 1, 1, section) + b'\x00\x00\x80'

def icon_directory(typ, count, size, bits, nbytes, offset):
    entry = bytes([size, size, 0, 0]) + struct.pack('<HHII', 1, bits, nbytes, offset)
    return struct.pack('<HHH', 0, typ, count) + entry * count

def icon_image_header(w, h, bits):
    return struct.pack('<IiiHH', 40, w, h * 2, 1, bits) + bytes(24)

def ico_many_entries():            # seed: ico
    n = 65000
    image = icon_image_header(1, 1, 32) + bytes([10, 20, 30, 255, 0, 0, 0, 0])
    return icon_directory(1, n, 1, 32, len(image), 6 + 16 * n) + image

def ico_huge_entry_no_data():      # seed: ico
    return icon_directory(1, 1, 0, 32, 40, 22) + icon_image_header(40000, 40000, 32)

def cur_true_colour_huge():        # seed: ico (a cursor; the ico target reads both)
    return (icon_directory(2, 1, 0, 0, 40, 22) + icon_image_header(40000, 40000, 32) +
            bytes([1, 2, 3, 128]) * 16384)

def png_chunk(typ, data):
    return struct.pack('>I', len(data)) + typ + data + struct.pack('>I', zlib.crc32(typ + data))

def png_ihdr(w, h, colour_type):
    return b'\x89PNG\r\n\x1a\n' + png_chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, colour_type, 0, 0, 0))

def deflate_start():
    return zlib.compress(bytes(100), 9)[:20]

def png_huge_no_data():            # seed: png
    return png_ihdr(30000, 30000, 6) + png_chunk(b'IDAT', deflate_start())

def png_long_deflate_run():        # seed: png (8000 x 8000 grey of zeros)
    return (png_ihdr(8000, 8000, 0) + png_chunk(b'IDAT', zlib.compress(bytes(8001 * 8000), 9)) +
            png_chunk(b'IEND', b''))

def png_many_chunks():             # seed: png
    return (png_ihdr(1, 1, 0) + png_chunk(b'tEXt', b'k\x00v') * 60000 +
            png_chunk(b'IDAT', zlib.compress(b'\x00\x80', 9)) + png_chunk(b'IEND', b''))

def ico_huge_png_entry():          # seed: ico
    png = png_huge_no_data()
    return icon_directory(1, 1, 0, 32, len(png), 22) + png

def pcx_header(w, h):
    out = bytearray(128)
    out[0:4] = bytes([10, 5, 1, 8])
    out[8:12] = struct.pack('<HH', w - 1, h - 1)
    out[65] = 1
    out[66:68] = struct.pack('<H', w & 0xFFFF)
    return bytes(out)

def pcx_huge_runs_few_bytes():     # seed: pcx
    return pcx_header(65535, 65535) + b'\xff\x01' * 2

def pcx_long_runs():               # seed: pcx
    row = b'\xff\x09' * (4000 // 63) + bytes([0xC0 | (4000 % 63), 9])
    return pcx_header(4000, 4000) + row * 4000

def dcx_many_pages():              # seed: pcx (the target reads DCX too)
    page = 4 + 4 * 1024
    return (struct.pack('<I', 987654321) + struct.pack('<I', page) * 1023 + bytes(4) +
            pcx_header(8, 8) + b'\xc8\x03' * 8)

def pnm_huge_no_data():            # seed: pnm
    return b'P6\n60000 60000\n255\nabcd'

def pnm_plain_cut_short():         # seed: pnm
    out = b'P1\n30000 30000\n'
    return out + b'0' * (MIB - len(out))

def pnm_many_comments():           # seed: pnm
    return b'P5\n' + b'#\n' * 300000 + b'4 4 255\n' + b'\x80' * 16

def wbmp_huge_no_data():           # seed: wbmp (if the target list has one, else pnm)
    return bytes([0, 0, 0xBF, 0xFF, 0xFF, 0x7F, 0xBF, 0xFF, 0xFF, 0x7F, 0xFF])

def grey_entries(w, h, offset, nbytes):
    return [(256, 4, 1, w), (257, 4, 1, h), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
            (273, 4, 1, offset), (277, 3, 1, 1), (278, 4, 1, h), (279, 4, 1, nbytes)]

TIFF_HEAD = b'II*\x00' + struct.pack('<I', 8)

def tiff_huge_no_data():           # seed: tiff
    return TIFF_HEAD + ifd(grey_entries(60000, 60000, 8, 4), 0)

def tiff_ifd_chain():              # seed: tiff (50,000 chained directories)
    first = 8 + 2 + 9 * 12 + 4 + 2
    out = TIFF_HEAD + ifd(grey_entries(1, 1, first - 2, 1), first) + b'\x80\x00'
    n, size = 50000, 2 + 12 + 4
    for i in range(n):
        out += ifd([(256, 4, 1, 1)], first + (i + 1) * size if i + 1 < n else 0)
    return out

def tiff_ifd_loop():               # seed: tiff
    ifd_size = 2 + 9 * 12 + 4
    second = 8 + ifd_size + 2
    return (TIFF_HEAD + ifd(grey_entries(1, 1, 8 + ifd_size, 1), second) + b'\x80\x00' +
            ifd(grey_entries(1, 1, 8 + ifd_size, 1), 8))

def tiff_many_strips(count=1):     # seed: tiff (100,000 one-row strips)
    rows = 100000
    ifd_size = 2 + 9 * 12 + 4
    offsets = 8 + ifd_size
    counts = offsets + 4 * rows
    data = counts + 4 * rows
    e = grey_entries(1, rows, offsets, counts)
    e[5] = (273, 4, rows, offsets)
    e[7] = (278, 4, 1, 1)
    e[8] = (279, 4, rows, counts)
    return (TIFF_HEAD + ifd(e, 0) + b''.join(struct.pack('<I', data + i) for i in range(rows)) +
            struct.pack('<I', count) * rows + b'\x80' * rows)


def tiff_many_strips_without_counts():
    """Every strip's byte count 0: each strip's data runs to the end of the file."""
    return tiff_many_strips(0)


def png_large_no_data():           # seed: png (8000 x 8000 RGBA, 57 bytes)
    return png_ihdr(8000, 8000, 6) + png_chunk(b'IDAT', deflate_start())

def tiff_large_no_data():          # seed: tiff (10000 x 10000 grey, 4 bytes of samples)
    return TIFF_HEAD + ifd(grey_entries(10000, 10000, 8, 4), 0)


# ---- JPEG, JPEG 2000 and DICOM (targets jpeg, jpeg2000, dicom) ------------------------------

def flat_grey_jpeg(w=8000, h=6000, data=None, sof=0xC0):
    """A grey baseline JPEG of flat blocks: one-bit Huffman codes, two bits a block."""
    o = b'\xff\xd8\xff\xdb\x00\x43\x00' + b'\x01' * 64
    o += bytes([0xff, sof]) + struct.pack('>HBHHB', 11, 8, h, w, 1) + b'\x01\x11\x00'
    o += b'\xff\xc4\x00\x26' + b'\x00\x01' + bytes(16) + b'\x10\x01' + bytes(16)
    o += b'\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00'
    n = ((w + 7) // 8) * ((h + 7) // 8)
    return o + bytes((n + 3) // 4 if data is None else data) + b'\xff\xd9'


def jpeg_flat_48mp():
    return flat_grey_jpeg()


def jpeg_huge_no_data():
    return flat_grey_jpeg(65500, 65500, 64)


def jpeg_huge_arith():
    return flat_grey_jpeg(65500, 65500, 64, 0xC9)


def jpeg_comments():
    j = flat_grey_jpeg(64, 64)
    return j[:2] + b'\xff\xfe\x00\x08note !' * 100000 + j[2:]


def jpeg_repeated_scans(times=600):
    import io
    import random
    from PIL import Image
    r = random.Random(7)
    im = Image.frombytes('RGB', (96, 96), bytes(r.randrange(256) for _ in range(96 * 96 * 3)))
    b = io.BytesIO()
    im.save(b, 'JPEG', progressive=True, quality=90)
    j = b.getvalue()
    k = j.rindex(b'\xff\xda')
    return j[:-2] + j[k:-2] * times + b'\xff\xd9'


def jpeg_bits(fields):
    """Entropy-coded bytes of (value, length) fields, padded with ones, FF bytes stuffed."""
    acc, n, out = 0, 0, bytearray()
    for value, length in fields:
        acc, n = (acc << length) | value, n + length
        while n >= 8:
            n -= 8
            out.append((acc >> n) & 0xFF)
            if out[-1] == 0xFF:
                out.append(0)
    if n:
        out.append(((acc << (8 - n)) | ((1 << (8 - n)) - 1)) & 0xFF)
        if out[-1] == 0xFF:
            out.append(0)
    return bytes(out)


def progressive_grey_head(w, h):
    """A grey progressive JPEG up to its first scan: flat quantisation, a DC table of one one-bit
    code (difference 0) and an AC table of one one-bit code (a run of 2^14 and more blocks to the
    end of the band)."""
    o = b'\xff\xd8\xff\xdb\x00\x43\x00' + b'\x01' * 64
    o += b'\xff\xc2' + struct.pack('>HBHHB', 11, 8, h, w, 1) + b'\x01\x11\x00'
    return o + b'\xff\xc4\x00\x26' + b'\x00\x01' + bytes(15) + b'\x00' + b'\x10\x01' + bytes(15) + b'\xe0'


def jpeg_scan(ss, se, ah, al, data=b''):
    return b'\xff\xda\x00\x08\x01\x01\x00' + bytes([ss, se, ah << 4 | al]) + data


def end_of_band_runs(blocks):
    """Every block of a band's scan in runs of 32767 to the end of the band (the last run may
    reach past it)."""
    return jpeg_bits([(0, 1), (16383, 14)] * -(-blocks // 32767))


def jpeg_500_legal_scans(w=8000, h=8000):
    """8000 x 8000 grey progressive of 500 scans in the order an encoder may write them: the DC
    coefficients at a bit a block, then every AC coefficient alone, first at point 7, then refined
    bit by bit; the AC scans code their bands in a few end-of-band runs. 172 KB."""
    blocks = ((w + 7) // 8) * ((h + 7) // 8)
    o = progressive_grey_head(w, h) + jpeg_scan(0, 0, 0, 0, jpeg_bits([(0, 1)] * blocks))
    runs = end_of_band_runs(blocks)
    ac = [(k, k, 0, 7) for k in range(1, 64)]
    ac += [(k, k, a + 1, a) for a in range(6, -1, -1) for k in range(1, 64)]
    for ss, se, ah, al in ac[:499]:
        o += jpeg_scan(ss, se, ah, al, runs)
    return o + b'\xff\xd9'


def jpeg_band_refinements(w=7000, h=7000, count=400, refined_dc=8):
    """7000 x 7000 grey progressive of 1 MiB: the DC scan, 8 refinements of it a bit a block, then
    400 refinements of the whole AC band coded in runs to its end, each looking at 63 coefficients
    of every block."""
    blocks = ((w + 7) // 8) * ((h + 7) // 8)
    bits = bytes(blocks // 8)
    o = progressive_grey_head(w, h) + jpeg_scan(0, 0, 0, 1, bits) + jpeg_scan(0, 0, 1, 0, bits) * refined_dc
    runs = end_of_band_runs(blocks)
    return o + jpeg_scan(1, 63, 0, 1, runs) + jpeg_scan(1, 63, 1, 0, runs) * count + b'\xff\xd9'


def jpeg_100000_empty_scans(w=9000, h=9000):
    """9000 x 9000 grey progressive of 100,000 scan headers without data: its thumbnail reads
    within the storage floor."""
    return progressive_grey_head(w, h) + jpeg_scan(0, 0, 0, 0) * 100000 + b'\xff\xd9'


def jpeg_restart_markers_only(w=23000, h=23000):
    """23000 x 23000 grey baseline with a restart interval of one block, whose scan is nothing but
    restart markers up to 1 MiB."""
    j = flat_grey_jpeg(w, h, 0)[:-2]
    k = j.index(b'\xff\xda')
    j = j[:k] + b'\xff\xdd\x00\x04\x00\x01' + j[k:]
    n = ((1 << 20) - len(j) - 2) // 2
    return j + b''.join(bytes([0xff, 0xd0 + i % 8]) for i in range(n)) + b'\xff\xd9'


def jpeg_progressive_bit_a_block(w=23000, h=23000):
    """23000 x 23000 grey progressive whose one scan codes every block with one bit: 1 MiB."""
    blocks = ((w + 7) // 8) * ((h + 7) // 8)
    return progressive_grey_head(w, h) + jpeg_scan(0, 0, 0, 0, bytes(-(-blocks // 8))) + b'\xff\xd9'


def jpeg_baseline_two_bits_a_block():
    """16320 x 16320 grey baseline of two bits a block: 1 MiB."""
    return flat_grey_jpeg(16320, 16320)


def j2k(w=131, h=87, tile=None, comps=1, layers=1, levels=5, precinct=None, tile_layers=None,
        packet_bytes=None):
    tw, th = tile or (w, h)
    o = b'\xff\x4f\xff\x51' + struct.pack('>HHIIIIIIIIH', 38 + 3 * comps, 0, w, h, 0, 0, tw, th, 0, 0,
                                          comps) + b'\x07\x01\x01' * comps

    def cod(n):
        pp = bytes([precinct * 17] * (levels + 1)) if precinct is not None else b''
        return b'\xff\x52' + struct.pack('>HBBHBBBBBB', 12 + len(pp), 1 if pp else 0, 0, n, 0, levels,
                                         4, 4, 0, 1) + pp
    o += cod(layers) + b'\xff\x5c' + struct.pack('>HB', 4 + 3 * levels, 0x40) + b'\x50' * (3 * levels + 1)
    across, down = -(-w // tw), -(-h // th)
    p = 1 << (15 if precinct is None else precinct)
    for t in range(across * down):
        x0, y0 = t % across * tw, t // across * th
        x1, y1 = min(x0 + tw, w), min(y0 + th, h)
        n = 0
        for r in range(levels + 1):
            s = 1 << (levels - r)
            a, b_, c, d = -(-x0 // s), -(-x1 // s), -(-y0 // s), -(-y1 // s)
            if b_ > a and d > c:
                n += (-(-b_ // p) - a // p) * (-(-d // p) - c // p)
        n *= (tile_layers or layers) * comps
        e = cod(tile_layers) if tile_layers else b''
        data = bytes(n if packet_bytes is None else packet_bytes)
        o += b'\xff\x90' + struct.pack('>HHIBB', 10, t, 14 + len(e) + len(data), 0, 1) + e + b'\xff\x93' + data
    return o + b'\xff\xd9'


def j2k_layers():
    return j2k(layers=65535, packet_bytes=6)


def j2k_layers_256_tiles():
    return j2k(131 * 16, 87 * 16, (131, 87), layers=65535, packet_bytes=6)


def j2k_tile_cod_layers():
    return j2k(tile_layers=65535, packet_bytes=6)


def j2k_levels_layers():
    return j2k(layers=2000, levels=32, packet_bytes=33)


def j2k_tiny_precincts():
    return j2k(512, 512, precinct=1)


def j2k_components():
    return j2k(64, 64, comps=4096, packet_bytes=6)


def j2k_pixel_tiles():
    return j2k(64, 64, (1, 1), levels=0)


def j2k_flat_with_comment():
    # 8000 x 8000 x 3 of one-byte (empty) packets, and a comment of 16 KB in the main header.
    o = j2k(8000, 8000, comps=3)
    at = o.index(b'\xff\x52')
    comment = b'\xff\x64' + struct.pack('>HH', 4 + 16000, 1) + b'c' * 16000
    return o[:at] + comment + o[at:]


def dicom_element(g, e, vr, v, n=None):
    head = struct.pack('<HH', g, e) + vr.encode()
    n = len(v) if n is None else n
    long_form = vr in ('OB', 'OW', 'SQ', 'UN', 'UT')
    return head + (struct.pack('<HI', 0, n) if long_form else struct.pack('<H', n)) + v


def dicom_us(g, e, v):
    return dicom_element(g, e, 'US', struct.pack('<H', v))


def dicom_file(syntax, body):
    s = syntax.encode()
    s += b'\0' * (len(s) % 2)
    return bytes(128) + b'DICM' + dicom_element(2, 0x10, 'UI', s) + body


def dicom_image(rows, columns, bits=8):
    return (dicom_us(0x28, 2, 1) + dicom_element(0x28, 4, 'CS', b'MONOCHROME2 ')
            + dicom_us(0x28, 0x10, rows) + dicom_us(0x28, 0x11, columns)
            + dicom_us(0x28, 0x100, bits) + dicom_us(0x28, 0x101, bits)
            + dicom_us(0x28, 0x102, bits - 1) + dicom_us(0x28, 0x103, 0))


def dicom_item(n, v=b''):
    return struct.pack('<HHI', 0xFFFE, 0xE000, n) + v


def dicom_encapsulated(items):
    return (struct.pack('<HH', 0x7FE0, 0x10) + b'OB' + struct.pack('<HI', 0, 0xFFFFFFFF) + dicom_item(0)
            + b''.join(dicom_item(len(v), v) for v in items) + struct.pack('<HHI', 0xFFFE, 0xE0DD, 0))


DICOM_EXPLICIT, DICOM_RLE = '1.2.840.10008.1.2.1', '1.2.840.10008.1.2.5'


def dicom_frames():
    return dicom_file(DICOM_EXPLICIT, dicom_element(0x28, 8, 'IS', b'2147483647 ') + dicom_image(2, 3)
                      + dicom_element(0x7FE0, 0x10, 'OB', bytes(range(6))))


def dicom_fragments():
    last = bytes([1, 0, 0, 0, 64]) + bytes(59) + bytes([5, 1, 2, 3, 4, 5, 6])
    return dicom_file(DICOM_RLE, dicom_image(2, 3) + dicom_encapsulated([b''] * 100000 + [last]))


def dicom_nesting():
    sq = struct.pack('<HH', 0x88, 0x200) + b'SQ' + struct.pack('<HI', 0, 0xFFFFFFFF)
    return dicom_file(DICOM_EXPLICIT, (sq + dicom_item(0xFFFFFFFF)) * 50000 + dicom_image(2, 3)
                      + dicom_element(0x7FE0, 0x10, 'OB', bytes(6)))


def dicom_elements():
    return dicom_file(DICOM_EXPLICIT, b''.join(dicom_element(9, 0x1000 + i % 0x1000, 'LO', b'ab')
                                               for i in range(80000))
                      + dicom_image(2, 3) + dicom_element(0x7FE0, 0x10, 'OB', bytes(6)))


def dicom_huge_length():
    return dicom_file(DICOM_EXPLICIT, dicom_element(0x10, 0x10, 'UT', b'', 0xFFFFFFF0) + dicom_image(2, 3))


def dicom_huge_native():
    return dicom_file(DICOM_EXPLICIT, dicom_image(65535, 65535, 16) + dicom_element(0x7FE0, 0x10, 'OB', bytes(64)))


def dicom_huge_baseline():
    return dicom_file('1.2.840.10008.1.2.4.50', dicom_image(65535, 65535)
                      + dicom_encapsulated([flat_grey_jpeg(65535, 65535, 64)]))


# ---- GIF (targets gifimage: the picture unit, gif: the reader) -------------------------------

GIF_BW = b'\0\0\0\xff\xff\xff'
GIF_RB = b'\xff\0\0\0\0\xff'
GIF_CLEAR_END = b'\x02\x01\x2c\x00'


def gif_header(w, h, table):
    return b'GIF89a' + struct.pack('<HHBBB', w, h, 0x80, 0, 0) + table


def gif_frame(w, h, data=GIF_CLEAR_END):
    return b',' + struct.pack('<HHHHB', 0, 0, w, h, 0) + data


def gif_frames_600_of_4096(table=GIF_BW):
    return gif_header(4096, 4096, table) + gif_frame(4096, 4096) * 600 + b';'


def gif_frames_10000_of_16384(table=GIF_BW):
    return gif_header(16384, 16384, table) + gif_frame(16384, 16384) * 10000 + b';'


def gif_huge_screen(table=GIF_BW):
    return gif_header(65535, 65535, table) + gif_frame(1, 1) + b';'


def gif_huge_screen_two_frames(table=GIF_RB):
    return gif_header(65535, 65535, table) + gif_frame(1, 1) * 2 + b';'


def gif_many_empty_frames(table=GIF_BW):
    return gif_header(2048, 2048, table) + gif_frame(0, 0) * 74000 + b';'


def gif_many_tiny_frames(table=GIF_BW):
    return gif_header(1, 1, table) + (b'\x21\xf9\x04\x04\x02\0\0\0' + gif_frame(1, 1)) * 47000 + b';'


def gif_huge_frame_no_data(table=GIF_BW):
    return gif_header(65535, 65535, table) + gif_frame(65535, 65535, b'\x02\x00') + b';'


def gif_floor_frame_no_data(table=GIF_BW):
    return gif_header(16384, 16384, table) + gif_frame(16384, 16384, b'\x02\x00') + b';'


def gif_long_extension_chain(table=GIF_BW):
    return gif_header(1, 1, table) + b'\x21\xfe\x01x\x00' * 200000 + gif_frame(1, 1) + b';'


def gif_long_sub_block_scan(table=GIF_BW):
    tiny = b'\x01\x00' * 250000 + b'\x00'
    return gif_header(1000, 1000, table) + b'\x21\x99' + tiny + gif_frame(1000, 1000, b'\x08' + tiny) + b';'


def gif_as_truecolour(make):
    """The same shape with a red and blue table, so that the reader makes 24-bit frames."""
    return lambda: make(GIF_RB)


# ---- Every shape, by target ------------------------------------------------------------------

# ---- Bytes present that are no coded data (targets jpeg, tiff) -------------------------------

def jpeg_padded_after_its_end(sof=0xC0):
    """23000 x 23000 grey whose scan ends at once, then zeros to 1 MiB after its end."""
    j = bytearray(flat_grey_jpeg(23000, 23000, 0, sof))
    if sof == 0xC2:
        j[-4] = 0  # a progressive file starts with the DC scan alone
    return bytes(j) + bytes((1 << 20) - len(j))


def jpeg_progressive_padded_after_its_end():
    return jpeg_padded_after_its_end(0xC2)


def jpeg_arith_16000():
    return flat_grey_jpeg(16000, 16000, 1000000, 0xC9)


def tiff_fax(w, h, compression, data, t4_options=None, photometric=0):
    """A bilevel fax page in one strip, with T4Options when given."""
    entries = [(256, 4, 1, w), (257, 4, 1, h), (258, 3, 1, 1), (259, 3, 1, compression),
               (262, 3, 1, photometric), (273, 4, 1, 0), (277, 3, 1, 1), (278, 4, 1, h),
               (279, 4, 1, len(data))]
    if t4_options is not None:
        entries.append((292, 4, 1, t4_options))
    entries[5] = (273, 4, 1, 8 + 2 + 12 * len(entries) + 4)
    return TIFF_HEAD + ifd(entries, 0) + data


def tiff_fax_zero_strip():          # 8 KB of zeros as a 60000 x 60000 Group 4 page
    return tiff_fax(60000, 60000, 4, bytes(8192))


def tiff_fax_wide_rows():           # Group 3 rows of 285,225,473 pixels from 7 KB
    return tiff_fax(285225473, 17, 3, b'\x01\xf0\x1f' * 2400)


def tiff_fax_white_g4():            # a white 45000 x 45000 Group 4 page, a bit a row: 5.7 KB
    return tiff_fax(45000, 45000, 4, b'\xff' * 5625)


def tiff_fax_white_g3_2d():         # the same page in two-dimensional Group 3
    return tiff_fax(45000, 45000, 3, b'\xff' * 5625, 1)


def tiff_one_bit_rows_of_no_known_kind():  # 50,397,440 x 4 bits of separated inks, no conversion
    return tiff_fax(50397440, 4, 4, b'\xff' * 16, None, 5)


def tiff_fax_tile(w, h, tile_w, tile_l, data):
    """A white-is-zero Group 4 page in one tile of tile_w x tile_l."""
    entries = [(256, 4, 1, w), (257, 4, 1, h), (258, 3, 1, 1), (259, 3, 1, 4), (262, 3, 1, 0),
               (277, 3, 1, 1), (322, 4, 1, tile_w), (323, 4, 1, tile_l),
               (324, 4, 1, 8 + 2 + 12 * 10 + 4), (325, 4, 1, len(data))]
    return TIFF_HEAD + ifd(entries, 0) + data


def tiff_fax_tile_far_wider():      # a white 65,535 x 41 page in a tile 2,000,000,000 wide
    return tiff_fax_tile(65535, 41, 2000000000, 64, b'\xff' * 16)


def tiff_tall_fax_in_a_wide_tile():  # 65,535 white rows of 256 in a tile 1,000,000,000 wide
    return tiff_fax_tile(256, 65535, 1000000000, 65535, b'\xff' * 8192)


SHAPES = {
    'metafile': [('huge-placeable.wmf', wmf_huge_placeable), ('huge-frame.emf', emf_huge_frame),
                 ('many-records.emf', emf_many_records),
                 ('huge-coordinates.emf', emf_huge_coordinates),
                 ('huge-poly-nesting.emf', emf_huge_poly_and_nesting),
                 ('far-shapes.emf', emf_far_shapes),
                 ('many-large-outlines.emf', emf_many_large_outlines),
                 ('filled-frames.wmf', wmf_filled_frames),
                 ('filled-frames.emf', emf_filled_frames)],
    'layers': [('100000-objects.vlv', vlv_100000_objects),
               ('wide-pen-far-outside.vlv', vlv_wide_pen_far_outside),
               ('huge-polyline.vlv', vlv_huge_polyline), ('deep-group.vlv', vlv_deep_group),
               ('count-without-data.vlv', vlv_count_without_data)],
    'camerarawfile': [('leaf-16000.tif', leaf_tiff_16000), ('leaf-40000.tif', leaf_tiff_40000),
                      ('leaf-within-the-floor.tif', leaf_tiff_within_the_floor),
                      ('fovb-head', fovb_head), ('dsc-image-head', dsc_image_head),
                      ('directory-chain.tif', tiff_directory_chain),
                      ('many-sub-directories.tif', tiff_many_sub_directories),
                      ('nested-heaps.crw', ciff_nested_heaps),
                      ('rollei-huge-header', rollei_huge_header),
                      ('foveon-huge-no-data.x3f', foveon_huge_no_data),
                      ('lossless-huge-huffman-table.cr2', lossless_huge_huffman_table)],
    'detect': [('leaf-16000.tif', leaf_tiff_16000), ('leaf-40000.tif', leaf_tiff_40000),
               ('fovb-head', fovb_head), ('dsc-image-head', dsc_image_head),
               ('rollei-huge-header', rollei_huge_header),
               ('foveon-huge-no-data.x3f', foveon_huge_no_data)],
    'cameraraw': [('declared-without-data', cameraraw_declared_without_data)],
    'bmp': [('bmp-huge-no-data', bmp_huge_no_data), ('bmp-stored-cut-short', bmp_stored_cut_short), ('bmp-runs-without-row-ends', bmp_runs_without_row_ends), ('bmp-delta-skips', bmp_delta_skips)],
    'tga': [('tga-runs-declaring-more', tga_runs_declaring_more), ('tga-stored-huge-no-data', tga_stored_huge_no_data), ('tga-long-runs', tga_long_runs), ('tga-colour-map-longer-than-the-file', tga_colour_map_longer_than_the_file)],
    'psd': [('psd-stored-composite-cut-short', psd_stored_composite_cut_short), ('psd-packed-rows-of-nothing', psd_packed_rows_of_nothing), ('psd-many-layers', psd_many_layers), ('psd-layer-of-many-channels', psd_layer_of_many_channels)],
    'ico': [('ico-many-entries', ico_many_entries), ('ico-huge-entry-no-data', ico_huge_entry_no_data), ('cur-true-colour-huge', cur_true_colour_huge), ('ico-huge-png-entry', ico_huge_png_entry)],
    'png': [('png-huge-no-data', png_huge_no_data), ('png-long-deflate-run', png_long_deflate_run), ('png-many-chunks', png_many_chunks), ('png-large-no-data', png_large_no_data)],
    'pcx': [('pcx-huge-runs-few-bytes', pcx_huge_runs_few_bytes), ('pcx-long-runs', pcx_long_runs), ('dcx-many-pages', dcx_many_pages)],
    'pnm': [('pnm-huge-no-data', pnm_huge_no_data), ('pnm-plain-cut-short', pnm_plain_cut_short), ('pnm-many-comments', pnm_many_comments)],
    'jpeg': [('jpeg-flat-48mp', jpeg_flat_48mp), ('jpeg-huge-no-data', jpeg_huge_no_data), ('jpeg-huge-arith', jpeg_huge_arith), ('jpeg-comments', jpeg_comments), ('jpeg-repeated-scans', jpeg_repeated_scans), ('jpeg-padded-after-its-end', jpeg_padded_after_its_end), ('jpeg-progressive-padded-after-its-end', jpeg_progressive_padded_after_its_end), ('jpeg-arith-16000', jpeg_arith_16000), ('jpeg-restart-markers-only', jpeg_restart_markers_only), ('jpeg-progressive-bit-a-block', jpeg_progressive_bit_a_block), ('jpeg-baseline-two-bits-a-block', jpeg_baseline_two_bits_a_block), ('jpeg-500-legal-scans', jpeg_500_legal_scans), ('jpeg-500-legal-scans-7000', lambda: jpeg_500_legal_scans(7000, 7000)), ('jpeg-band-refinements', jpeg_band_refinements), ('jpeg-100000-empty-scans', jpeg_100000_empty_scans)],
    'jpeg2000': [('j2k-layers', j2k_layers), ('j2k-layers-256-tiles', j2k_layers_256_tiles), ('j2k-tile-cod-layers', j2k_tile_cod_layers), ('j2k-levels-layers', j2k_levels_layers), ('j2k-tiny-precincts', j2k_tiny_precincts), ('j2k-components', j2k_components), ('j2k-pixel-tiles', j2k_pixel_tiles), ('j2k-flat-with-comment', j2k_flat_with_comment)],
    'dicom': [('dicom-frames', dicom_frames), ('dicom-fragments', dicom_fragments), ('dicom-nesting', dicom_nesting), ('dicom-elements', dicom_elements), ('dicom-huge-length', dicom_huge_length), ('dicom-huge-native', dicom_huge_native), ('dicom-huge-baseline', dicom_huge_baseline)],
    'gifimage': [('frames-600-of-4096', gif_frames_600_of_4096), ('frames-10000-of-16384', gif_frames_10000_of_16384), ('huge-screen', gif_huge_screen), ('many-empty-frames', gif_many_empty_frames), ('many-tiny-frames', gif_many_tiny_frames), ('huge-frame-no-data', gif_huge_frame_no_data), ('floor-frame-no-data', gif_floor_frame_no_data), ('long-extension-chain', gif_long_extension_chain), ('long-sub-block-scan', gif_long_sub_block_scan)],
    'gif': [('frames-600-of-4096', gif_as_truecolour(gif_frames_600_of_4096)), ('frames-10000-of-16384', gif_as_truecolour(gif_frames_10000_of_16384)), ('huge-screen', gif_as_truecolour(gif_huge_screen)), ('many-empty-frames', gif_as_truecolour(gif_many_empty_frames)), ('many-tiny-frames', gif_as_truecolour(gif_many_tiny_frames)), ('huge-frame-no-data', gif_as_truecolour(gif_huge_frame_no_data)), ('long-extension-chain', gif_as_truecolour(gif_long_extension_chain)), ('long-sub-block-scan', gif_as_truecolour(gif_long_sub_block_scan)), ('huge-screen-two-frames', gif_as_truecolour(gif_huge_screen_two_frames))],
    'wbmp': [('wbmp-huge-no-data', wbmp_huge_no_data)],
    'tiff': [('tiff-huge-no-data', tiff_huge_no_data), ('tiff-ifd-chain', tiff_ifd_chain), ('tiff-ifd-loop', tiff_ifd_loop), ('tiff-many-strips', tiff_many_strips), ('tiff-many-strips-without-counts', tiff_many_strips_without_counts), ('tiff-large-no-data', tiff_large_no_data), ('tiff-fax-zero-strip', tiff_fax_zero_strip), ('tiff-fax-wide-rows', tiff_fax_wide_rows), ('tiff-fax-white-g4', tiff_fax_white_g4), ('tiff-fax-white-g3-2d', tiff_fax_white_g3_2d), ('tiff-one-bit-rows-of-no-known-kind', tiff_one_bit_rows_of_no_known_kind), ('tiff-fax-tile-far-wider', tiff_fax_tile_far_wider), ('tiff-tall-fax-in-a-wide-tile', tiff_tall_fax_in_a_wide_tile)],
}


# ---- Loaders holding other pictures: layers files, the vector page, PNG texts, AVI frames -----

def deflated_zero_dump(width, height, trailing=0):
    """The deflated raw dump of a 24-bit picture of zeros, then trailing zero bytes."""
    z = zlib.compressobj(9)
    head = b'TVLBITMAPRAW' + struct.pack('<iiii', 0, 0, width, height) + bytes([5, 0])
    head += bytes(4 + 8 + 8 + 16 + 1 + 4) + struct.pack('<i', 32)
    out = z.compress(head)
    row = bytes((width * 3 + 3) // 4 * 4)
    for _ in range(height):
        out += z.compress(row)
    out += z.compress(b'\0')
    for _ in range(trailing >> 20):
        out += z.compress(bytes(1 << 20))
    return out + z.flush()


def layers_naming_one_block(count, packed):
    """Count version-6 records whose images are all the one block after them."""
    head = b'DEROZEVEVOVAR' + struct.pack('<iii', 6, -1, count)
    image = len(head) + 57 * count
    record = (bytes([1, 0]) + struct.pack('<i', 255) + bytes(11) + struct.pack('<d', 1.0)
              + bytes(21) + bytes([0, 1, 0]) + struct.pack('<q', image))
    return head + record * count + struct.pack('<i', len(packed)) + packed


def layers_many_records_one_block():
    return layers_naming_one_block(10000, deflated_zero_dump(2000, 2000))


def layers_dump_followed_by_long_inflation():
    return layers_naming_one_block(10, deflated_zero_dump(1, 1, 256 << 20))


def layers_one_inflating_far():
    return layers_naming_one_block(1, deflated_zero_dump(8000, 8000))


def vlv_far_invisible_box_and_trailing_bytes():
    """60 small visible boxes, an invisible one at (10900, 10900), then 9 KB of other bytes."""
    records = b''
    for i in range(60):
        head = bytearray(vlv_head(i, 10 * i, 10, 10 * i + 8, 18, 2, 1))
        head[68] = 8  # the flags: visible
        records += bytes(head) + b'\x01'
    records += vlv_head(60, 10900, 10900, 11000, 11000, 2, 1) + b'\x01'
    return vlv_block(61, records) + b'\x5a' * 9000


def png_many_compressed_texts():
    """A 1 x 1 picture after 380 zTXt and iTXt chunks, each inflating to 2.5 MB."""
    packed = zlib.compress(b'a' * (2500 << 10), 9)
    out = b'\x89PNG\r\n\x1a\n' + png_chunk(b'IHDR', struct.pack('>IIBBBBB', 1, 1, 8, 0, 0, 0, 0))
    for i in range(380):
        if i % 2:
            out += png_chunk(b'iTXt', b'k\0\1\0\0\0' + packed)
        else:
            out += png_chunk(b'zTXt', b'k\0\0' + packed)
    return out + png_chunk(b'IDAT', zlib.compress(b'\0\x80')) + png_chunk(b'IEND', b'')


def deflated_zeros(count):
    """The zlib stream of count zero bytes at deflate's largest ratio: a run of zeros coded once,
    flushed to a byte boundary and repeated, an empty last block and the checksum."""
    run = 1 << 22
    z = zlib.compressobj(9)
    out = z.compress(bytes(run + count % run)) + z.flush(zlib.Z_SYNC_FLUSH)
    again = z.compress(bytes(run)) + z.flush(zlib.Z_SYNC_FLUSH)
    return out + again * (count // run - 1) + b'\x03\x00' + struct.pack('>I', (count % 65521) << 16 | 1)


def png_one_colour(w, h, colour_type, samples):
    return (png_ihdr(w, h, colour_type) + png_chunk(b'IDAT', deflated_zeros(h * (1 + w * samples))) +
            png_chunk(b'IEND', b''))


def png_grey_one_colour():         # seed: png (30000 x 30000 grey widened to 24 bits, 870 KB)
    return png_one_colour(30000, 30000, 0, 1)


def png_rgb_one_colour():          # seed: png (16000 x 16000 RGB, 745 KB)
    return png_one_colour(16000, 16000, 2, 3)


def png_texts_starting_with_zero():  # seed: png (400 zTXt inflating to 2.5 MB of zeros each)
    text = b'k\0\0' + zlib.compress(bytes(2500000), 9)
    return (png_ihdr(1, 1, 0) + png_chunk(b'zTXt', text) * 400 +
            png_chunk(b'IDAT', zlib.compress(b'\0\x80', 9)) + png_chunk(b'IEND', b''))


def layers_namings_past_the_floor():
    """Five records naming one 8000 x 8000 block, then 800 KB that no record names."""
    return layers_naming_one_block(5, deflated_zero_dump(8000, 8000)) + bytes(800 << 10)


def riff(ident, data):
    return ident + struct.pack('<I', len(data)) + data + (b'\0' if len(data) % 2 else b'')


def avi_mjpeg_frame_without_data(side=9000):
    """One Motion-JPEG frame declaring side x side pixels whose scan ends at once."""
    jpeg = b'\xff\xd8\xff\xdb\0\x43\0' + bytes([1]) * 64
    jpeg += b'\xff\xc0\0\x11\x08' + struct.pack('>HH', side, side) + b'\x03'
    jpeg += b'\x01\x11\0\x02\x11\0\x03\x11\0'
    jpeg += b'\xff\xda\0\x0c\x03\x01\0\x02\0\x03\0\0\x3f\0\xff\xd9'
    avih = struct.pack('<14I', 40000, 0, 0, 0, 1, 0, 1, 0, side, side, 0, 0, 0, 0)
    strh = b'vidsMJPG' + struct.pack('<12I', 0, 0, 0, 1, 25, 0, 1, 0, 0, 0, 0, 0)
    strf = struct.pack('<IiiHH', 40, side, side, 1, 24) + b'MJPG' + bytes(20)
    strl = riff(b'LIST', b'strl' + riff(b'strh', strh) + riff(b'strf', strf))
    hdrl = riff(b'LIST', b'hdrl' + riff(b'avih', avih) + strl)
    movi = riff(b'LIST', b'movi' + riff(b'00dc', jpeg))
    return riff(b'RIFF', b'AVI ' + hdrl + movi)


LIMIT = 1 << 20

# The option byte that targets reading one picture take before the data (fuzz/FuzzTargets.cpp):
# a full load of the first picture, and the few shapes that need another reader or page.
OPTIONS = {'jpeg': 0, 'tiff': 0, 'gif': 0, 'gifimage': 0, 'pnm': 0, 'psd': 0, 'dicom': 0,
           'pcx': 0, 'tga': 0, 'ico': 0}
SHAPE_OPTIONS = {('pcx', 'dcx-many-pages'): 1 | 7 << 1, ('ico', 'cur-true-colour-huge'): 1,
                 ('gif', 'frames-600-of-4096'): 15, ('gif', 'many-tiny-frames'): 15}

# Targets that read a whole file as the detection does; their shapes seed the detect target too.
WHOLE_FILES = {'metafile', 'camerarawfile', 'bmp', 'tga', 'psd', 'ico', 'png', 'pcx', 'pnm',
               'jpeg', 'jpeg2000', 'dicom', 'gifimage', 'tiff'}


SHAPES['layers'] = SHAPES['layers'] + [
    ('many-records-one-block.lyr', layers_many_records_one_block),
    ('dump-followed-by-long-inflation.lyr', layers_dump_followed_by_long_inflation),
    ('one-layer-inflating-far.lyr', layers_one_inflating_far),
    ('namings-past-the-floor.lyr', layers_namings_past_the_floor),
    ('far-invisible-box-trailing-bytes.vlv', vlv_far_invisible_box_and_trailing_bytes)]
SHAPES['png'] = SHAPES['png'] + [('png-many-compressed-texts', png_many_compressed_texts),
                                 ('png-grey-one-colour', png_grey_one_colour),
                                 ('png-rgb-one-colour', png_rgb_one_colour),
                                 ('png-texts-starting-with-zero', png_texts_starting_with_zero)]
SHAPES['avi'] = [('mjpeg-frame-without-data.avi', avi_mjpeg_frame_without_data)]
# The JPEG target decodes the many-scan thumbnail shapes at an eighth, as the multi-image view does.
SHAPE_OPTIONS[('jpeg', 'jpeg-100000-empty-scans')] = 3 | 3 << 2
# The AVI target reads the frame index from the first byte: the frame of the file.
SHAPE_OPTIONS[('avi', 'mjpeg-frame-without-data.avi')] = 0


def add_hostile_seeds(s):
    for target, shapes in SHAPES.items():
        for name, make in shapes:
            data = make()
            assert len(data) <= LIMIT, name
            option = SHAPE_OPTIONS.get((target, name), OPTIONS.get(target))
            prefix = b'' if option is None else bytes([option])
            s.add(target, 'hostile-' + name, data, prefix)
            if target in WHOLE_FILES:
                s.add('detect', 'hostile-%s-%s' % (target, name), data)
