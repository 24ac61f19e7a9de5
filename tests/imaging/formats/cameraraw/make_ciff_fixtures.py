#!/usr/bin/python3
"""Builds CIFF files for CiffMetadataTest.cpp with the CIFF builder of raw_containers.py, two
JPEGs made by cjpeg and a damaged copy of the smaller, and writes what the metadata read must
leave.

Usage: make_ciff_fixtures.py OUTDIR

OUTDIR/cases.txt lists the case names. For each case OUTDIR/NAME.crw is the file and
OUTDIR/NAME.expect has one line per field the read sets:
  description|make|model|software HEX   the text as hexadecimal bytes ("-" when empty)
  size X Y                              the pixel dimensions
  thumbnail empty|JPEGNAME              the thumbnail: empty, or djpeg's picture of OUTDIR/JPEGNAME
  makernote                             the maker note is rewritten, with these entries in order:
  note TAG COUNT HEX                    one entry: tag, count of 16-bit values, data bytes
Fields not named keep what the record held before the read. OUTDIR also holds the JPEGs small.jpg,
large.jpg, noisy.jpg (larger than the JPEG reader's buffer) and broken.jpg.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import raw_containers as rc  # noqa: E402


def ppm(width, height, seed, noisy=False):
    pixels = bytearray()
    state = seed
    for y in range(height):
        for x in range(width):
            pixel = [(x * 9 + seed) % 256, (y * 13 + x * seed) % 256, (255 - x * 5 - y * 3) % 256]
            if noisy:
                state = (state * 1103515245 + 12345) & 0x7FFFFFFF
                pixel = [(v + (state >> (8 * i + 4))) % 256 for i, v in enumerate(pixel)]
            pixels += bytes(pixel)
    return b'P6\n%d %d\n255\n' % (width, height) + bytes(pixels)


def cjpeg(out, name, width, height, seed, noisy=False):
    source = os.path.join(out, name + '.ppm')
    with open(source, 'wb') as f:
        f.write(ppm(width, height, seed, noisy))
    target = os.path.join(out, name + '.jpg')
    subprocess.run(['cjpeg', '-quality', '85', '-outfile', target, source], check=True)
    os.remove(source)
    with open(target, 'rb') as f:
        return f.read()


def with_bad_dc_table(jpeg):
    """The JPEG with the first value of each DC Huffman table set to 0x20: the header still
    reads, but no DC difference can have 32 bits, so the decoder refuses the table."""
    data = bytearray(jpeg)
    pos = 2
    while pos + 4 <= len(data) and data[pos] == 0xFF and data[pos + 1] != 0xDA:
        length = data[pos + 2] << 8 | data[pos + 3]
        if data[pos + 1] == 0xC4:
            table = pos + 4
            while table < pos + 2 + length:
                counts = sum(data[table + 1:table + 17])
                if data[table] >> 4 == 0:
                    data[table + 17] = 0x20
                table += 17 + counts
        pos += 2 + length
    return bytes(data)


def hexes(data):
    return data.hex() if data else '-'


class Fixtures:
    def __init__(self, out):
        self.out = out
        self.names = []

    def add(self, name, data, texts=None, size=None, thumbnail=None, notes=None):
        """notes None keeps the maker note; a list (maybe empty) is the directory's entries."""
        self.names.append(name)
        with open(os.path.join(self.out, name + '.crw'), 'wb') as f:
            f.write(data)
        lines = ['%s %s' % (key, hexes(value.encode('latin-1')))
                 for key, value in (texts or {}).items()]
        if size is not None:
            lines.append('size %d %d' % size)
        if thumbnail is not None:
            lines.append('thumbnail ' + thumbnail)
        if notes is not None:
            lines.append('makernote')
            lines += ['note %d %d %s' % (tag, len(data) // 2, hexes(data[:len(data) // 2 * 2]))
                      for tag, data in notes]
        with open(os.path.join(self.out, name + '.expect'), 'w') as f:
            f.write('\n'.join(lines) + '\n')

    def write(self):
        with open(os.path.join(self.out, 'cases.txt'), 'w') as f:
            f.write('\n'.join(self.names) + '\n')


def preview_cases(f, small, large, broken, noisy):
    shot = bytes(range(1, 9))
    settings = bytes(range(40, 50))
    f.add('smallest_first', rc.ciff('II', rc.Heap([
        rc.text_rec(0x0805, 'Snow at dawn'),
        rc.text_rec(0x080A, 'Canon', 'Canon EOS D60'),
        rc.text_rec(0x080B, 'Firmware Version 1.0.3'),
        rc.rec(0x1810, rc.u32s('II', 3072, 2048, 0, 1)),
        rc.rec(0x102A, shot),
        rc.rec(0x102D, settings),
        rc.rec(0x2007, small),
        rc.sub_heap([rc.rec(0x2008, large)]),
    ])), texts={'description': 'Snow at dawn', 'make': 'Canon', 'model': 'Canon EOS D60',
                'software': 'Firmware Version 1.0.3'},
        size=(3072, 2048), thumbnail='small.jpg', notes=[(4, shot), (1, settings)])
    # Big-endian; the small JPEG two heaps down; a record of odd length keeps its whole 16-bit
    # values; the size in the record itself.
    odd = bytes((7, 6, 5, 4, 3, 2, 1))
    f.add('largest_first_nested_mm', rc.ciff('MM', rc.Heap([
        rc.rec(0x2007, large),
        rc.rec(0x102D, odd),
        rc.sub_heap([
            rc.text_rec(0x080A, 'Canon', 'Canon PowerShot G2'),
            rc.sub_heap([rc.rec(0x2008, small), rc.rec(0x102A, shot)], type=0x3004),
        ], type=0x300B),
        rc.in_record(0x1810, rc.u32s('MM', 640, 480)),
    ])), texts={'make': 'Canon', 'model': 'Canon PowerShot G2'}, size=(640, 480),
        thumbnail='small.jpg', notes=[(1, odd), (4, shot)])
    f.add('no_jpeg', rc.ciff('II', rc.Heap([rc.text_rec(0x0805, 'No preview')])),
          texts={'description': 'No preview'}, thumbnail='empty', notes=[])
    # A preview larger than the JPEG reader's buffer (64 KiB), for reads that fail half-way.
    f.add('large_preview', rc.ciff('II', rc.Heap([rc.rec(0x2007, noisy)])), thumbnail='noisy.jpg',
          notes=[])
    f.add('broken_jpeg', rc.ciff('II', rc.Heap([rc.rec(0x2007, broken)])), thumbnail='empty',
          notes=[])


def table_cases(f):
    # Only the first 256 of 300 records are read.
    records = [rc.rec(0x102D, rc.u16('II', i)) for i in range(300)]
    f.add('many_records', rc.ciff('II', rc.Heap(records)),
          thumbnail='empty', notes=[(1, rc.u16('II', i)) for i in range(256)])
    # Sub-heaps that name the heap they stand in, at the top and one level down.
    f.add('self_reference', rc.ciff('II', rc.Heap([
        rc.text_rec(0x0805, 'before'),
        rc.Record(0x300A, heap=rc.Heap(), length='heap', offset=0),
        rc.sub_heap([
            rc.Record(0x3004, heap=rc.Heap(), length='heap', offset=0),
            rc.Record(0x3004, heap=rc.Heap(), length='heap', offset=0),
            rc.text_rec(0x080B, 'after'),
        ]),
    ])), texts={'description': 'before', 'software': 'after'}, thumbnail='empty', notes=[])
    # Records and tables that leave their heap or the file; a count beyond the table; a size
    # record too short for its two values.
    f.add('hostile_offsets', rc.ciff('II', rc.Heap([
        rc.text_rec(0x0805, 'kept'),
        rc.Record(0x080B, data=b'lost\0', offset=0xFFFFFFF0),
        rc.Record(0x080B, data=b'lost\0', length=0xFFFFFFFF),
        rc.Record(0x102A, data=b'abcd', length=0x7FFFFFFF),
        rc.rec(0x1810, rc.u32('II', 99)),
        rc.Record(0x300A, heap=rc.Heap([rc.text_rec(0x080B, 'lost')], table_offset=0xFFFF0000)),
        rc.Record(0x3002, heap=rc.Heap([rc.text_rec(0x080A, 'Make', 'Model')], count=65535)),
        rc.Record(0x3003, heap=rc.Heap([rc.text_rec(0x080B, 'lost')]), offset=0x80000000),
    ])), texts={'description': 'kept', 'make': 'Make', 'model': 'Model'}, thumbnail='empty',
        notes=[])
    # A make that fills its record leaves no model; a text ends with its record.
    f.add('texts_end_with_record', rc.ciff('II', rc.Heap([
        rc.rec(0x080A, b'CanonCanon'),
        rc.rec(0x0805, b'cut here'),
        rc.rec(0x0806, b'MORE\0'),
    ])), texts={'make': 'CanonCanon', 'model': '', 'description': 'cut here'},
        thumbnail='empty', notes=[])


def chain(depth):
    heap = rc.Heap()
    for _ in range(depth):
        heap = rc.Heap([rc.Record(0x300A, heap=heap)])
    return heap


def fan_out(levels):
    """Heaps that list their one sub-heap 256 times, levels deep, a text at the bottom."""
    heap = rc.Heap([rc.text_rec(0x0805, 'fan')])
    for _ in range(levels):
        length = len(rc.heap_bytes('II', heap))
        heap = rc.Heap([rc.Record(0x300A, heap=heap)] +
                       [rc.Record(0x300A, data=b'', offset=0, length=length) for _ in range(255)])
    return heap


def header_cases(f):
    # Every path through six levels of 256 listings would be 2**48 walks.
    f.add('fan_out', rc.ciff('II', fan_out(6)), texts={'description': 'fan'}, thumbnail='empty',
          notes=[])
    # 400 heaps inside each other; the texts near the top are read.
    deep = chain(400)
    deep.records.append(rc.text_rec(0x080B, 'top'))
    f.add('deep_chain', rc.ciff('II', rc.Heap([rc.sub_heap([rc.text_rec(0x0805, 'second')]),
                                               rc.Record(0x300A, heap=deep)])),
          texts={'description': 'second', 'software': 'top'}, thumbnail='empty', notes=[])
    beyond = bytearray(rc.ciff('II', rc.Heap([rc.text_rec(0x0805, 'unread')])))
    beyond[2:6] = rc.u32('II', len(beyond) + 1)
    f.add('header_beyond_file', bytes(beyond), thumbnail='empty', notes=[])
    # The signature alone makes a CIFF file (least significant byte first).
    signature = bytearray(rc.ciff('II', rc.Heap([rc.text_rec(0x0805, 'signed')])))
    signature[0:2] = b'XY'
    f.add('signature_only', bytes(signature), texts={'description': 'signed'}, thumbnail='empty',
          notes=[])
    f.add('not_ciff', b'GIF89a' + bytes(range(64)))
    f.add('short_header', b'II\x1a\x00\x00\x00HEAP')


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    sys.setrecursionlimit(10000)
    small = cjpeg(out, 'small', 24, 16, 3)
    large = cjpeg(out, 'large', 40, 30, 7)
    noisy = cjpeg(out, 'noisy', 400, 300, 11, noisy=True)
    broken = with_bad_dc_table(small)
    with open(os.path.join(out, 'broken.jpg'), 'wb') as jpeg:
        jpeg.write(broken)
    f = Fixtures(out)
    preview_cases(f, small, large, broken, noisy)
    table_cases(f)
    header_cases(f)
    f.write()


if __name__ == '__main__':
    main()
