#!/usr/bin/python3
"""Byte builders of the containers camera raw files come in, for the camera-raw tests.

Import it (sys.path.insert(0, <this folder>); import raw_containers as rc) to build:
  - TIFF files in either byte order: chained directories, raw sub-directories (tag 330), the
    EXIF directory (tag 34665), Nikon and Olympus maker notes (tag 37500), any entry, with its
    value inline or its data placed after the directory (tiff, Ifd, Entry and the entry helpers);
  - Canon CIFF files: header, heaps of records, in-record records, nested sub-heaps (ciff, Heap,
    Record and the record helpers);
  - the Rollei "DSC-Image" text header (rollei), the Foveon "FOVb" file with its property section
    (foveon), and the heads of Phase One, Minolta "MRM", Fuji and Nucore files (phaseone, mrm,
    fuji, nucore).
Byte orders are given as 'II' (least significant byte first) or 'MM'. Offsets written into a
TIFF count from its header (the block tiff() returns), except in Olympus maker notes, whose
offsets count from the start of the stream (see olympus_note).

Run as a script, raw_containers.py OUTDIR writes the container parser cases of
RawContainersTest.cpp: OUTDIR/NAME.bin per case and OUTDIR/cases.txt, one line per case with
tab-separated fields:
  NAME  PARSER  FIELD=VALUE ...
PARSER is "tiff BASE", "ciff" (order and header length from the file's first bytes, then the heap
from the header length to the end), "rollei" or "foveon". FIELD is one of the context fields
Order, Make, Model, Model2, DataOffset, CurveOffset, CurveLength, TiffCompression,
KodakCompression, RawWidth, RawHeight, CameraRed, CameraBlue, White (64 comma-separated values,
row after row) or Trees (the table set the CIFF decoding trees were built from); a field not
listed keeps the value of a fresh context (0, empty, Order 0x4949, no trees).
"""
import os
import struct
import sys

BYTE, ASCII, SHORT, LONG, RATIONAL, UNDEFINED = 1, 2, 3, 4, 5, 7


def u16(order, value):
    """A 16-bit value in byte order 'II' or 'MM' (taken modulo 2**16)."""
    return struct.pack('<H' if order == 'II' else '>H', value & 0xFFFF)


def u32(order, value):
    """A 32-bit value in byte order 'II' or 'MM' (taken modulo 2**32)."""
    return struct.pack('<I' if order == 'II' else '>I', value & 0xFFFFFFFF)


def u16s(order, *values):
    """Several 16-bit values, one after the other."""
    return b''.join(u16(order, v) for v in values)


def u32s(order, *values):
    """Several 32-bit values, one after the other."""
    return b''.join(u32(order, v) for v in values)


def cstr(text):
    """Text as single bytes with its terminating zero."""
    return (text.encode('latin-1') if isinstance(text, str) else bytes(text)) + b'\0'


# ---------------------------------------------------------------------------------------------
# TIFF


class Entry:
    """One directory entry.

    tag, type, count as written. The value field is, by the first that is given:
      - ifds: a list of Ifd written after the directory; value is the offset of the only one
        (one directory) or of an array of their 32-bit offsets (several), count their number
        unless given (tag 330);
      - ifd: one Ifd written after the directory, value its offset (tag 34665);
      - note: a maker note (nikon_note or olympus_note) written after the directory, value its
        offset, count its length unless given (tag 37500);
      - data: bytes written after the directory (2-byte aligned), value their offset, count
        their length unless given;
      - value: a number written inline: 16 bits and 2 zero bytes for SHORT entries with a count
        below 3, else 32 bits (the rule the parsers read by);
      - field: the 4 bytes of the value field exactly as given.
    After tiff() ran, at holds the value field as written (for placed data, its offset).
    """

    def __init__(self, tag, type=LONG, count=None, value=0, data=None, ifds=None, ifd=None,
                 note=None, field=None):
        self.tag, self.type, self.count, self.value = tag, type, count, value
        self.data, self.ifds, self.ifd, self.note, self.field = data, ifds, ifd, note, field
        self.at = None


def num(tag, value, type=LONG, count=1):
    """An entry whose number sits in the entry itself (SHORT with count 1 or 2: 16 bits)."""
    return Entry(tag, type, count, value=value)


def short(tag, value, count=1):
    """A SHORT entry with its value inline."""
    return Entry(tag, SHORT, count, value=value)


def text(tag, value):
    """An ASCII entry; the text and its terminating zero always go after the directory (the
    parsers read strings at the offset even when they are short)."""
    data = cstr(value)
    return Entry(tag, ASCII, len(data), data=data)


def blob(tag, data, type=UNDEFINED, count=None):
    """An entry whose bytes go after the directory; count is their length unless given."""
    return Entry(tag, type, count, data=bytes(data))


def longs(tag, order, values, type=LONG):
    """A LONG (or RATIONAL halves) array placed after the directory, count the number of
    values (or pairs for RATIONAL)."""
    count = len(values) // 2 if type == RATIONAL else len(values)
    return Entry(tag, type, count, data=u32s(order, *values))


def sub_ifds(dirs, count=None, tag=330):
    """Raw sub-directories: one directory is pointed to directly, several through an offset
    array; count is their number unless given (a larger count points past the array)."""
    return Entry(tag, LONG, count, ifds=list(dirs))


def exif(ifd, tag=34665):
    """The EXIF directory pointer."""
    return Entry(tag, LONG, 1, ifd=ifd)


def maker_note(note, count=None):
    """The maker-note entry (37500) of an EXIF directory."""
    return Entry(37500, UNDEFINED, count, note=note)


class Ifd:
    """A directory: its entries in the order given (no sorting).

    count overrides the entry count written (hostile counts); next_ifd names the Ifd the next
    pointer goes to (a loop when it was written before) and next_offset an offset written as it
    is; otherwise tiff() chains the directories of its list and ends the last with 0. After
    tiff() ran, pos holds the directory's offset from the TIFF header.
    """

    def __init__(self, entries=(), count=None, next_ifd=None, next_offset=None):
        self.entries = list(entries)
        self.count, self.next_ifd, self.next_offset = count, next_ifd, next_offset
        self.pos = None


class NikonNote:
    """A Nikon maker note: "Nikon\\0" and 4 version bytes, then a TIFF header of its own (own
    byte order, offsets counting from that header) and one directory."""

    def __init__(self, ifd, order='MM'):
        self.ifd, self.order = ifd, order


class OlympusNote:
    """An Olympus maker note: "OLYMP\\0" and 2 version bytes, then one directory in the file's
    byte order whose offsets count from the start of the stream."""

    def __init__(self, ifd):
        self.ifd = ifd


def nikon_note(entries, order='MM'):
    """A Nikon maker note with these entries, in its own byte order."""
    return NikonNote(Ifd(entries), order)


def olympus_note(entries):
    """An Olympus maker note with these entries."""
    return OlympusNote(Ifd(entries))


class _Block:
    """A growing TIFF block; origin is its position in the stream."""

    def __init__(self, order, origin):
        self.order, self.origin = order, origin
        self.buf = bytearray()
        self.patches = []

    def alloc(self, size):
        """Appends size zero bytes at a 2-byte boundary; returns their position."""
        if len(self.buf) & 1:
            self.buf.append(0)
        pos = len(self.buf)
        self.buf.extend(bytes(size))
        return pos

    def put(self, pos, data):
        """Overwrites the bytes at pos."""
        self.buf[pos:pos + len(data)] = data


def _value_field(order, entry, value):
    """The 4-byte value field of an inline number, by the parsers' value rule."""
    if entry.type == SHORT and (entry.count if entry.count is not None else 1) < 3:
        return u16(order, value) + b'\0\0'
    return u32(order, value)


def _write_ifd(block, ifd, rel=0, header=b''):
    """Writes ifd (after header bytes) and everything it points to; offsets written are block
    positions minus rel. Returns the position of the header (or directory)."""
    start = block.alloc(len(header) + 2 + 12 * len(ifd.entries) + 4)
    block.put(start, header)
    pos = start + len(header)
    ifd.pos = pos - rel
    order = block.order
    count = len(ifd.entries) if ifd.count is None else ifd.count
    block.put(pos, u16(order, count))
    for i, entry in enumerate(ifd.entries):
        at = pos + 2 + 12 * i
        n = entry.count
        if entry.ifds is not None:
            places = [_write_ifd(block, d, rel) - rel for d in entry.ifds]
            if len(places) == 1:
                field = u32(order, places[0])
            else:
                array = block.alloc(4 * len(places))
                block.put(array, u32s(order, *places))
                field = u32(order, array - rel)
            n = len(places) if n is None else n
        elif entry.ifd is not None:
            field = u32(order, _write_ifd(block, entry.ifd, rel) - rel)
        elif entry.note is not None:
            where, length = _write_note(block, entry.note, rel)
            field = u32(order, where - rel)
            n = length if n is None else n
        elif entry.data is not None:
            where = block.alloc(len(entry.data))
            block.put(where, entry.data)
            field = u32(order, where - rel)
            n = len(entry.data) if n is None else n
        elif entry.field is not None:
            field = bytes(entry.field)
        else:
            field = _value_field(order, entry, entry.value)
        n = 1 if n is None else n
        entry.at = struct.unpack('<I' if order == 'II' else '>I', field)[0]
        block.put(at, u16(order, entry.tag) + u16(order, entry.type) + u32(order, n) + field)
    block.patches.append((pos + 2 + 12 * len(ifd.entries), ifd, rel))
    return start


def _write_note(block, note, rel):
    """Writes a maker note into block; returns its position and length."""
    if isinstance(note, NikonNote):
        data = b'Nikon\0\x02\x10\0\0' + tiff(note.order, [note.ifd])
        where = block.alloc(len(data))
        block.put(where, data)
        return where, len(data)
    # Olympus offsets count from the stream's start: block position + origin.
    start = _write_ifd(block, note.ifd, -block.origin, b'OLYMP\0\x01\0')
    return start, len(block.buf) - start


def tiff(order, ifds, origin=0):
    """A TIFF block: header (order, 42, offset 8) and the chained directories of ifds (the
    first at offset 8), with all they point to. origin is the block's position in the stream
    (needed only for Olympus maker notes). Returns the bytes."""
    block = _Block(order, origin)
    block.buf.extend(order.encode() + u16(order, 42) + u32(order, 8))
    for ifd in ifds:
        _write_ifd(block, ifd)
    chain = {id(d): ifds[i + 1] if i + 1 < len(ifds) else None for i, d in enumerate(ifds)}
    for at, ifd, rel in block.patches:
        if ifd.next_offset is not None:
            nxt = ifd.next_offset
        elif ifd.next_ifd is not None:
            nxt = ifd.next_ifd.pos
        elif chain.get(id(ifd)) is not None:
            nxt = chain[id(ifd)].pos
        else:
            nxt = 0
        block.put(at, u32(order, nxt))
    return bytes(block.buf)


# ---------------------------------------------------------------------------------------------
# CIFF


class Record:
    """One heap record {type, length, data offset}.

    data: bytes stored in the heap's data area (length their size); heap: a sub-heap stored
    there (type 0x300A unless given; high byte 0x28 or 0x30 makes the parsers descend);
    inrecord: 8 bytes written in place of length and offset (type bits 14-15 = 01).
    length and offset override what is written: offset counts from the heap's start,
    length 'heap' stands for the enclosing heap's whole length.
    """

    def __init__(self, type, data=None, heap=None, inrecord=None, length=None, offset=None):
        self.type, self.data, self.heap, self.inrecord = type, data, heap, inrecord
        self.length, self.offset = length, offset


class Heap:
    """A heap: record data one after the other (2-byte aligned), then the table (16-bit count,
    10-byte records) and the table's offset in the last 4 bytes. count and table_offset
    override what is written."""

    def __init__(self, records=(), count=None, table_offset=None):
        self.records = list(records)
        self.count, self.table_offset = count, table_offset


def rec(type, data):
    """A record with its data in the heap."""
    return Record(type, data=bytes(data))


def text_rec(type, *texts):
    """A record of zero-terminated texts (0x080A: make then model)."""
    return Record(type, data=b''.join(cstr(t) for t in texts))


def sub_heap(records, type=0x300A):
    """A record holding a sub-heap of these records."""
    return Record(type, heap=Heap(records))


def in_record(type, value8):
    """A record whose 8 bytes of data stand in the record itself."""
    return Record(type | 0x4000, inrecord=bytes(value8).ljust(8, b'\0')[:8])


def heap_bytes(order, heap):
    """The bytes of a heap; offsets inside count from its first byte."""
    data = bytearray()
    places = []
    for r in heap.records:
        if r.inrecord is not None:
            places.append(None)
            continue
        body = heap_bytes(order, r.heap) if r.heap is not None else bytes(r.data or b'')
        if len(data) & 1:
            data.append(0)
        places.append((len(data), len(body)))
        data.extend(body)
    if len(data) & 1:
        data.append(0)
    table = len(data)
    total = table + 2 + 10 * len(heap.records) + 4
    out = bytearray(data)
    out += u16(order, len(heap.records) if heap.count is None else heap.count)
    for r, place in zip(heap.records, places):
        if place is None:
            out += u16(order, r.type) + r.inrecord
            continue
        offset = place[0] if r.offset is None else r.offset
        length = place[1] if r.length is None else (total if r.length == 'heap' else r.length)
        out += u16(order, r.type) + u32(order, length) + u32(order, offset)
    out += u32(order, table if heap.table_offset is None else heap.table_offset)
    return bytes(out)


def ciff(order, heap, header_length=26):
    """A CIFF file: order mark, header length, "HEAPCCDR", version 1.2, zeros up to the header
    length, then the root heap to the end of the file."""
    head = order.encode() + u32(order, header_length) + b'HEAPCCDR' + u16s(order, 2, 1)
    return head.ljust(header_length, b'\0')[:max(header_length, 14)] + heap_bytes(order, heap)


def ciff_balance(order, a, b, c, d):
    """Four 16-bit white-balance values."""
    return u16s(order, a, b, c, d)


def white_sample_block(order, cells, bpp=10, marker=0x80008, nonzero=1):
    """The keyed white-sample block of record 0x1030: a skipped word, marker, a non-zero word,
    bits per sample, then the 64 cells (each below 2**bpp) packed most significant bit first
    in 16-bit words XORed with 0x2D6B and 0x7E14 in turn."""
    head = u16(order, 0) + u32(order, marker) + u32(order, nonzero) + u16(order, bpp)
    bits = ''.join(format(v & ((1 << bpp) - 1), '0%db' % bpp) for v in cells)
    bits += '0' * (-len(bits) % 16)
    words = [int(bits[i:i + 16], 2) for i in range(0, len(bits), 16)]
    keyed = [w ^ (0x2D6B if i % 2 == 0 else 0x7E14) for i, w in enumerate(words)]
    return head + u16s(order, *keyed)


# ---------------------------------------------------------------------------------------------
# Other heads


def rollei(fields, eohd=True, body=b''):
    """A Rollei file: 128-byte records, the first "DSC-Image", then one per (key, value) pair
    written as "key=value" (a plain string is written as it is), NUL-padded; an "EOHD" record
    unless eohd is false; then body."""
    records = [b'DSC-Image']
    for f in fields:
        records.append((f if isinstance(f, str) else '%s=%s' % f).encode('latin-1'))
    if eohd:
        records.append(b'EOHD')
    return b''.join(r.ljust(128, b'\0')[:128] for r in records) + body


def foveon(props, width, height, camf=True, data=b'', off2=None):
    """A Foveon file, little-endian: "FOVb", raw width and height at 248 and 252, data from
    260, then the property section ("SECp", version, count at +8, 24-byte header, count x 8
    bytes of name/value offsets, then zero-terminated UTF-16 name and value strings), then the
    directory ("SECd", version, count, the word "CAMF" followed by the section's offset) and in
    the last 4 bytes the directory's offset (off2 overrides it). Without camf the directory
    holds no "CAMF" word."""
    head = bytearray(260)
    head[0:4] = b'FOVb'
    head[248:256] = u32s('II', width, height)
    out = bytearray(head) + data
    if len(out) & 1:
        out.append(0)
    section = len(out)
    chars = bytearray()
    table = bytearray()
    for name, value in props:
        table += u32s('II', len(chars) // 2, len(chars) // 2 + len(name) + 1)
        chars += (name + '\0' + value + '\0').encode('utf-16-le')
    out += b'SECp' + u32s('II', 0x00020000, len(props), 0, 0, len(chars) // 2) + table + chars
    directory = len(out)
    entries = (b'CAMF' + u32('II', section) + u32('II', 0)) if camf else u32s('II', 1, 2, 3)
    out += b'SECd' + u32s('II', 0x00020000, 1) + u32('II', 0) + entries
    out += u32('II', directory if off2 is None else off2)
    return bytes(out)


def phaseone(width, height, n=0, at=0, keys=(0, 0)):
    """A Phase One head: at byte at (within the first 24) "MMMMRawT", a 32-bit n, n + 136
    bytes, the raw width, 12 bytes, the raw height; the loader's scramble keys at
    at + 12 + n + 296 (big-endian 16-bit). The raw data position is at."""
    out = bytearray(at) + b'MMMMRawT' + u32('MM', n) + bytes(n + 136)
    out += u32('MM', width) + bytes(12) + u32('MM', height)
    keys_at = at + 12 + n + 296
    out = out.ljust(keys_at, b'\0') + u16s('MM', *keys)
    return bytes(out)


def mrm(order, raw_height, raw_width, tiff_block, balance, data_offset=None):
    """A Minolta "MRM" head: "\\0MRM" and the data offset - 8, a "\\0PRD" block of 24 bytes
    (raw height and width at 24 and 26), a "\\0TTW" block holding tiff_block from position 48,
    a "\\0WBG" block whose four 16-bit balance values follow 4 bytes; the raw data position is
    data_offset (default: the end of the head)."""
    prd = b'\0PRD' + u32(order, 24) + bytes(8) + u16s(order, raw_height, raw_width) + bytes(12)
    ttw = b'\0TTW' + u32(order, len(tiff_block)) + tiff_block
    wbg = b'\0WBG' + u32(order, 12) + bytes(4) + u16s(order, *balance)
    body = prd + ttw + wbg
    end = 8 + len(body)
    offset = end if data_offset is None else data_offset
    return (b'\0MRM' + u32(order, offset - 8) + body).ljust(offset, b'\0')


def fuji(tiff_block, data=b'', jpeg_at=128):
    """A Fuji head: "FUJIFILM" and a version text, at 84 the big-endian offset of a JPEG whose
    "Exif" block holds tiff_block 12 bytes in, at 100 the offset of data (placed after it)."""
    app1 = b'\xFF\xD8\xFF\xE1' + u16('MM', len(tiff_block) + 8) + b'Exif\0\0' + tiff_block
    data_at = jpeg_at + len(app1)
    data_at += data_at & 1
    head = bytearray(b'FUJIFILMCCD-RAW 0201FF383501'.ljust(jpeg_at, b'\0'))
    head[84:88] = u32('MM', jpeg_at)
    head[100:104] = u32('MM', data_at)
    return bytes((head + app1).ljust(data_at, b'\0') + data)


def nucore(kind, width, height, data_add, bmq=True, data=b''):
    """A Nucore head, little-endian: kind "BM" (data from 4096 + data_add; the two 32-bit
    values at 38 both 2834 when bmq) or "BR" (data from data_add); at 10 data_add, a skipped
    word, the raw width and height."""
    head = bytearray(kind.encode() + bytes(62))
    head[10:26] = u32s('II', data_add, 0, width, height)
    if kind == 'BM' and bmq:
        head[38:46] = u32s('II', 2834, 2834)
    start = (4096 if kind == 'BM' else 0) + data_add
    return bytes(head.ljust(max(start, len(head)), b'\0') + data)


# ---------------------------------------------------------------------------------------------
# Parser cases of RawContainersTest.cpp


class _Cases:
    """Writes NAME.bin and a cases.txt line per case."""

    def __init__(self, out):
        self.out = out
        self.lines = []

    def add(self, name, parser, data, **fields):
        """Writes NAME.bin and records the case's parser and expected fields."""
        with open(os.path.join(self.out, name + '.bin'), 'wb') as f:
            f.write(data)
        items = []
        for key, value in fields.items():
            if key == 'White':
                value = ','.join(str(v) for v in value)
            elif isinstance(value, float):
                value = repr(value)
            items.append('%s=%s' % (key, value))
        self.lines.append('\t'.join([name, parser] + items))

    def write(self):
        """Writes cases.txt."""
        with open(os.path.join(self.out, 'cases.txt'), 'w') as f:
            f.write(''.join(line + '\n' for line in self.lines))


def _tiff_cases(c):
    """TIFF directories, sub-directories and the rules at the end of the walk."""
    subs = [Ifd([short(256, 3000), short(257, 2000)]),
            Ifd([short(259, 7), short(262, 32803)]),
            Ifd([num(291, 0x400, count=300)])]
    last = Ifd([longs(273, 'MM', [0x5555, 0x6666])])
    ifd0 = Ifd([text(271, 'Phase'), text(272, 'P25'), num(17, 512), num(18, 384), sub_ifds(subs)])
    ifd1 = Ifd([text(33405, 'Back 22'), short(256, 640), short(257, 480), sub_ifds([last])])
    c.add('tiff_chain_subifds', 'tiff 0', tiff('MM', [ifd0, ifd1]), Order=0x4D4D, Make='Phase',
          Model='P25', Model2='Back 22', CameraRed=2.0, CameraBlue=1.5, RawWidth=3000,
          RawHeight=2000, TiffCompression=7, KodakCompression=32803, CurveOffset=0x400,
          CurveLength=300, DataOffset=0x5555)
    # Kodak files list junk after their two raw directories.
    kodak = [Ifd([short(256, 1536), short(257, 1024)]), Ifd([num(273, 0x2000)]),
             Ifd([short(259, 65000)])]
    c.add('tiff_kodak_two_subifds', 'tiff 0',
          tiff('II', [Ifd([text(271, 'Kodak'), sub_ifds(kodak)])]), Make='Kodak',
          RawWidth=1536, RawHeight=1024, DataOffset=0x2000)
    c.add('tiff_adobe_empties_make', 'tiff 0',
          tiff('II', [Ifd([text(271, 'PENTAX'), text(272, '*ist D'),
                           text(305, 'Adobe Photoshop CS')])]), Model='*ist D')
    c.add('tiff_software_other', 'tiff 0',
          tiff('II', [Ifd([text(271, 'PENTAX'), text(305, 'Adob')])]), Make='PENTAX')
    c.add('tiff_leaf_inline', 'tiff 0',
          tiff('MM', [Ifd([short(256, 4000), short(257, 3000), num(324, 0x10000)])]),
          Order=0x4D4D, Make='Leaf', RawWidth=4000, RawHeight=3000, DataOffset=0x10000)
    c.add('tiff_leaf_array', 'tiff 0',
          tiff('II', [Ifd([short(256, 2000), short(257, 1500), longs(324, 'II', [0x7777, 9])])]),
          Make='Leaf', RawWidth=2000, RawHeight=1500, DataOffset=0x7777)
    c.add('tiff_imacon', 'tiff 0', tiff('II', [Ifd([short(256, 680), short(257, 680)])]),
          Make='Imacon', Model='Ixpress')
    c.add('tiff_canon_strip', 'tiff 0',
          tiff('II', [Ifd([text(271, 'Canon'), text(272, 'EOS-1D'), num(273, 0x9000)])]),
          Make='Canon', Model='EOS-1D', DataOffset=0x9000)
    c.add('tiff_canon_d2000c', 'tiff 0',
          tiff('II', [Ifd([text(271, 'Canon'), text(272, 'EOS D2000C'), num(273, 0x9000)])]),
          Make='Canon', Model='EOS D2000C')
    long_make = 'M' * 100
    c.add('tiff_long_make', 'tiff 0',
          tiff('II', [Ifd([text(271, long_make), blob(272, b'D1XYZ\0', ASCII, count=2)])]),
          Make=long_make[:63], Model='D1')
    # The TIFF of a Fuji file sits inside the JPEG at the offset given at 84.
    c.add('tiff_in_fuji', 'tiff 140',
          fuji(tiff('MM', [Ifd([text(271, 'FUJIFILM'), text(272, 'FinePix S2Pro')])]),
               bytes(16)), Order=0x4D4D, Make='FUJIFILM', Model='FinePix S2Pro')


def _olympus_cases(c):
    """Olympus files: the make cut, the height rounding, maker notes counting from 0."""
    wb = olympus_note([short(4119, 400), short(4120, 300)])
    ifd = Ifd([text(271, 'OLYMPUS OPTICAL CO.,LTD'), text(272, 'E-1'), short(256, 2624),
               short(257, 1967), longs(273, 'II', [0x3000, 0x4000]), exif(Ifd([maker_note(wb)]))])
    c.add('olympus_cut_and_round', 'tiff 0', tiff('II', [ifd]), Make='OLYMPUS', Model='E-1',
          RawWidth=2624, RawHeight=1968, DataOffset=0x3000, CameraRed=1.5625,
          CameraBlue=1.171875)
    # Olympus maker-note offsets count from the start of the stream, here 48 bytes before the
    # TIFF header.
    note = olympus_note([blob(12, u32s('MM', 3, 2, 5, 4), RATIONAL, count=2)])
    ifd = Ifd([text(271, 'OLYMPUS'), short(256, 100), short(257, 60), num(273, 0x100),
               exif(Ifd([maker_note(note)]))])
    c.add('olympus_tag12_offsets_from_start', 'tiff 48', bytes(48) + tiff('MM', [ifd], 48),
          Order=0x4D4D, Make='OLYMPUS', RawWidth=100, RawHeight=60, CameraRed=1.5,
          CameraBlue=1.25)


def _nikon_case(c, name, model, note_entries, extra=(), curve=None, **fields):
    """A big-endian Nikon TIFF whose little-endian maker note holds note_entries; Model2 after
    the EXIF pointer shows the file's byte order is back after the note. curve: (entry, add)
    when CurveOffset must be the note's base + the entry's offset + add."""
    note = nikon_note(note_entries, 'II')
    ifd = Ifd(list(extra) + [text(271, 'NIKON CORPORATION'), text(272, model),
                             exif(Ifd([short(0x9000, 0), maker_note(note)])),
                             text(33405, 'after')])
    data = tiff('MM', [ifd])
    if curve is not None:
        fields['CurveOffset'] = data.find(b'Nikon\0') + 10 + curve[0].at + curve[1]
    c.add(name, 'tiff 0', data, Order=0x4D4D, Make='NIKON CORPORATION', Model=model,
          Model2='after', **fields)


def _nikon_cases(c):
    """Nikon maker notes: balance tags per model, curve offsets, zero divisors."""
    curve = blob(140, bytes(8))
    _nikon_case(c, 'nikon_d100', 'NIKON D100 ',
                [curve, blob(151, bytes(72) + u16s('II', 600, 384))], curve=(curve, 2112),
                CameraRed=2.34375, CameraBlue=1.5)
    curve = blob(150, bytes(4))
    _nikon_case(c, 'nikon_d2h', 'NIKON D2H',
                [curve, blob(151, bytes(10) + u16s('II', 900, 600, 400, 500))],
                curve=(curve, 2), CameraRed=1.5, CameraBlue=1.25)
    _nikon_case(c, 'nikon_d70', 'NIKON D70',
                [blob(151, bytes(20) + u16s('II', 800, 400, 300, 600))],
                CameraRed=2.0, CameraBlue=0.5)
    _nikon_case(c, 'nikon_tag12', 'NIKON D1', [blob(12, u32s('II', 3, 2, 5, 4), RATIONAL, 2)],
                CameraRed=1.5, CameraBlue=1.25)
    _nikon_case(c, 'nikon_4119_4120', 'NIKON D1H', [short(4119, 512), short(4120, 256)],
                CameraRed=2.0, CameraBlue=1.0)
    # Zero divisors leave a balance of 0, even over one the file gave before.
    _nikon_case(c, 'nikon_tag12_zero_divisor', 'NIKON D1',
                [blob(12, u32s('II', 3, 0, 5, 4), RATIONAL, 2)], extra=[num(17, 512)],
                CameraBlue=1.25)
    _nikon_case(c, 'nikon_d2h_zero_divisor', 'NIKON D2H',
                [blob(151, bytes(10) + u16s('II', 900, 600, 0, 500))], CameraRed=1.5)
    _nikon_case(c, 'nikon_d70_zero_divisor', 'NIKON D70',
                [blob(151, bytes(20) + u16s('II', 800, 0, 300, 600))], CameraBlue=0.5)
    # Another make's maker note is not read.
    ifd = Ifd([text(271, 'Minolta'), exif(Ifd([maker_note(nikon_note([short(4119, 512)]))]))])
    c.add('maker_note_other_make', 'tiff 0', tiff('II', [ifd]), Make='Minolta')


def _hostile_tiff_cases(c):
    """Looping chains, counts and offsets past the stream, repeated directories."""
    ifd0 = Ifd([text(271, 'Loop'), short(256, 10)])
    ifd1 = Ifd([text(272, 'Back'), short(257, 20)], next_ifd=ifd0)
    c.add('tiff_chain_loops_back', 'tiff 0', tiff('II', [ifd0, ifd1]), Make='Loop',
          Model='Back')
    c.add('tiff_chain_names_itself', 'tiff 0',
          tiff('MM', [Ifd([text(271, 'Self')], next_offset=8)]), Order=0x4D4D, Make='Self')
    c.add('tiff_count_past_the_stream', 'tiff 0',
          tiff('II', [Ifd([short(256, 680), short(257, 680)], count=65535)]), Make='Imacon',
          Model='Ixpress')
    far = 0xFFFFFFF0
    ifd = Ifd([Entry(271, ASCII, 6, value=far), Entry(34665, LONG, 1, value=far),
               Entry(330, LONG, 1000, value=far), Entry(273, LONG, 3, value=far),
               text(272, 'Far')], next_offset=far)
    c.add('tiff_offsets_past_the_stream', 'tiff 0', tiff('II', [ifd]), Model='Far')
    # Thousands of EXIF pointers back to the directory that holds them: the walk's entry budget
    # ends it long before the square of the count.
    c.add('tiff_entries_read_again_and_again', 'tiff 0',
          tiff('II', [Ifd([Entry(34665, LONG, 1, value=8)] * 4000)]))
    # A sub-directory list longer than the stream: the pointers it reads are bounded.
    subs = [Ifd([short(256, 64)]), Ifd([short(257, 48)])]
    c.add('tiff_subifd_count_past_the_stream', 'tiff 0',
          tiff('II', [Ifd([text(271, 'Many'), sub_ifds(subs, count=0x7FFFFFFF)])]),
          Make='Many', Partial=1)


def _ciff_cases(c):
    """CIFF records: names, size, trees, white cells and the balance by index."""
    for order, trees, width in (('II', 1, 2048), ('MM', 2, 3152)):
        inner = sub_heap([rec(0x1835, u32(order, trees))], 0x2807)
        root = Heap([rec(0x0001, b'\x55' * 6),
                     sub_heap([text_rec(0x080A, 'Canon', 'Canon PowerShot S30'),
                               rec(0x1031, u16s(order, 0, width, 1536)), inner])])
        c.add('ciff_nested_' + order, 'ciff', ciff(order, root), Order=order_value(order),
              Make='Canon', Model='Canon PowerShot S30', RawWidth=width, RawHeight=1536,
              Trees=trees)
    o = 'II'

    def camera(model, *records):
        """A CIFF file whose one sub-heap holds the names and these records."""
        return ciff(o, Heap([sub_heap([text_rec(0x080A, 'Canon', model)] + list(records))]))

    def wbi(value):
        """Record 0x102A with the white-balance index at 14."""
        return rec(0x102A, bytes(14) + u16(o, value) + bytes(4))

    g1 = rec(0x102C, bytes(120) + u16s(o, 100, 200, 300, 400))
    white = [0] * 64
    white[0:2], white[8:10] = [3200, 1600], [4800, 6400]
    c.add('ciff_g1_white', 'ciff', camera('Canon PowerShot G1', g1),
          Make='Canon', Model='Canon PowerShot G1', White=white)
    pair = rec(0x102C, bytes(100) + u16s(o, 400, 600, 500, 250))
    c.add('ciff_102c_pair', 'ciff', camera('Canon PowerShot G2', wbi(2), pair),
          Make='Canon', Model='Canon PowerShot G2', CameraRed=1.5, CameraBlue=2.0)
    cells = [(i * 37 + 11) % 1024 for i in range(64)]
    keyed = rec(0x102C, bytes(100) + u32(o, 0) + bytes(8))
    for name, block, expect in (
            ('ciff_white_block_10', white_sample_block(o, cells, 10), [v << 4 for v in cells]),
            ('ciff_white_block_12', white_sample_block(o, [v * 3 for v in cells], 12),
             [v * 3 << 2 for v in cells]),
            ('ciff_white_block_marker', white_sample_block(o, cells, 10, marker=0x80007),
             [0] * 64),
            ('ciff_white_block_zero', white_sample_block(o, cells, 10, nonzero=0), [0] * 64),
            ('ciff_white_block_bpp11', white_sample_block(o, cells, 11), [0] * 64)):
        c.add(name, 'ciff', camera('Canon PowerShot S45', wbi(6), keyed, rec(0x1030, block)),
              Make='Canon', Model='Canon PowerShot S45', White=expect)
    # Index 6 with a non-zero value at 100: the pair is read and the block is not.
    c.add('ciff_white_block_not_asked', 'ciff',
          camera('Canon PowerShot S45', wbi(6), pair,
                 rec(0x1030, white_sample_block(o, cells, 10))),
          Make='Canon', Model='Canon PowerShot S45', CameraRed=1.5, CameraBlue=2.0)
    d30 = rec(0x0032, bytes(72) + u16s(o, 400, 800, 900, 450) + bytes(64))
    c.add('ciff_d30_automatic', 'ciff', camera('Canon EOS D30', wbi(0), d30),
          Make='Canon', Model='Canon EOS D30', CameraRed=-1.0, CameraBlue=2.0)
    c.add('ciff_d30_daylight', 'ciff', camera('Canon EOS D30', wbi(1), d30),
          Make='Canon', Model='Canon EOS D30', CameraRed=2.0, CameraBlue=2.0)
    # Pair k of record 0x0032 (at 80 + 8 k) gives red k + 2 and blue k + 3.
    rec32 = rec(0x0032, bytes(80) + b''.join(u16s(o, 100, 100 * (k + 2), 10 * (k + 3), 10)
                                             for k in range(7)))
    for name, model, records, k in (
            ('ciff_0032_remap', 'Canon PowerShot G3', [wbi(2)], 3),
            ('ciff_0032_no_index', 'Canon PowerShot G3', [], 1),
            ('ciff_0032_rebel_index_7', 'Canon EOS DIGITAL REBEL', [wbi(6)], 0)):
        c.add(name, 'ciff', camera(model, *(records + [rec32])), Make='Canon', Model=model,
              CameraRed=float(k + 2), CameraBlue=float(k + 3))
    c.add('ciff_0032_after_balance', 'ciff',
          camera('Canon PowerShot G3', wbi(2), pair, rec32), Make='Canon',
          Model='Canon PowerShot G3', CameraRed=1.5, CameraBlue=2.0)
    # Entry k of record 0x10A9 (at 2 + 8 k) gives red k + 2 and blue k + 3.
    ten = bytes(2) + b''.join(u16s(o, 50 * (k + 2), 50, 20, 20 * (k + 3)) for k in range(10))
    rec10 = rec(0x10A9, ten)
    for name, model, records, k in (
            ('ciff_10a9_10d_remap', 'Canon EOS 10D', [wbi(8)], 2),
            ('ciff_10a9_10d_no_index', 'Canon EOS 10D', [], 0),
            ('ciff_10a9_rebel', 'Canon EOS 300D DIGITAL', [wbi(6)], 7)):
        c.add(name, 'ciff', camera(model, *(records + [rec10])), Make='Canon', Model=model,
              CameraRed=float(k + 2), CameraBlue=float(k + 3))
    c.add('ciff_10a9_10d_index_past_table', 'ciff', camera('Canon EOS 10D', wbi(12), rec10),
          Make='Canon', Model='Canon EOS 10D')
    c.add('ciff_10a9_values_past_record', 'ciff',
          camera('Canon EOS 20D', wbi(9), rec(0x10A9, ten[:2 + 8 * 9 + 6])),
          Make='Canon', Model='Canon EOS 20D')
    # A zero divisor gives 0, over the balance record 0x102C gave.
    c.add('ciff_10a9_zero_divisor', 'ciff',
          camera('Canon EOS 20D', wbi(1), pair, rec(0x10A9, bytes(10) + u16s(o, 7, 0, 3, 9))),
          Make='Canon', Model='Canon EOS 20D', CameraBlue=3.0)
    c.add('ciff_10a9_zero_divisor_blue', 'ciff',
          camera('Canon EOS 20D', wbi(1), rec(0x10A9, bytes(10) + u16s(o, 8, 4, 0, 9))),
          Make='Canon', Model='Canon EOS 20D', CameraRed=2.0)


def _hostile_ciff_cases(c):
    """Heaps naming themselves, nested too deep, counts and data past the heap."""
    o = 'II'
    names = text_rec(0x080A, 'Canon', 'Canon EOS D60')
    size = rec(0x1031, u16s(o, 0, 3152, 2068))
    c.add('ciff_heap_names_itself', 'ciff',
          ciff(o, Heap([names, Record(0x300A, offset=0, length='heap'), size])),
          Make='Canon', Model='Canon EOS D60', RawWidth=3152, RawHeight=2068)
    deep = Heap([size])
    for _ in range(30):
        deep = Heap([Record(0x300A, heap=deep)])
    c.add('ciff_heaps_nested_too_deep', 'ciff', ciff(o, Heap([names, Record(0x300A, heap=deep)])),
          Make='Canon', Model='Canon EOS D60')
    c.add('ciff_count_past_the_heap', 'ciff', ciff(o, Heap([names, size], count=65535)),
          Make='Canon', Model='Canon EOS D60', RawWidth=3152, RawHeight=2068)
    c.add('ciff_table_past_the_heap', 'ciff',
          ciff(o, Heap([names, size], table_offset=0x7FFFFFF0)))
    # Data placed past the heap is not read; a length running past it is cut at its end.
    c.add('ciff_records_past_the_heap', 'ciff',
          ciff(o, Heap([names, Record(0x1031, data=u16s(o, 0, 1, 2), offset=0x7FFFFFF0),
                        Record(0x1835, data=u32(o, 1), length=0xFFFFFFF0)])),
          Make='Canon', Model='Canon EOS D60', Trees=1)
    long_make = 'C' * 100
    c.add('ciff_long_names', 'ciff',
          ciff(o, Heap([text_rec(0x080A, long_make, 'Canon EOS D60'),
                        in_record(0x1031, u16s(o, 0, 5, 6))])),
          Make=long_make[:63], Model=long_make[64:])


def _rollei_cases(c):
    """The Rollei header with good, non-decimal and unterminated records."""
    fields = [('HDR', 6144), ('X  ', 1316), ('Y  ', 1030), ('TX ', 160), ('TY ', 120)]
    c.add('rollei', 'rollei', rollei(fields, body=bytes(64)), Make='Rollei', Model='d530flex',
          DataOffset=6144 + 160 * 120 * 2, RawWidth=1316, RawHeight=1030)
    odd = [('HDR', '61x4'), 'NOEQUALS', ('X  ', '1316'), ('Y  ', ''), ('TX ', '10'),
           ('TY ', '9.5'), ('JUNK', 'abc')]
    c.add('rollei_not_decimal', 'rollei', rollei(odd), Make='Rollei', Model='d530flex',
          RawWidth=1316)
    c.add('rollei_without_eohd', 'rollei', rollei(fields[:3], eohd=False)[:-40],
          Make='Rollei', Model='d530flex', DataOffset=6144, RawWidth=1316, RawHeight=1030)
    # Values padded with blanks and line ends, as a real header writes them.
    padded = [('HDR', ' 6144\r\n'), ('X  ', '1316 \n'), ('Y  ', '1030\r'), ('TX ', '160\t'),
              ('TY ', '+120 \r\n')]
    c.add('rollei_padded_values', 'rollei', rollei(padded), Make='Rollei', Model='d530flex',
          DataOffset=6144 + 160 * 120 * 2, RawWidth=1316, RawHeight=1030)


def _foveon_cases(c):
    """Foveon property sections with and without "CAMF", and bad offsets."""
    props = [('ISO', '100'), ('CAMMANUF', 'SIGMA'), ('CAMMODEL', 'SD9'), ('SH_DESC', '1/60')]
    c.add('foveon', 'foveon', foveon(props, 2268, 1512, data=bytes(40)), Make='SIGMA',
          Model='SD9', RawWidth=2268, RawHeight=1512)
    c.add('foveon_without_camf', 'foveon', foveon(props, 2268, 1512, camf=False))
    # A directory offset before the property strings: the string length would be negative.
    plain = foveon(props, 2268, 1512)
    camf = plain.find(b'CAMF')
    chars = 260 + 24 + 8 * len(props)
    early = camf - ((camf - chars) // 4 + 1) * 4
    c.add('foveon_offsets_reversed', 'foveon', foveon(props, 2268, 1512, off2=early))
    c.add('foveon_directory_past_the_stream', 'foveon',
          foveon(props, 2268, 1512, off2=0xFFFFFF00))
    long_model = 'S' * 90
    c.add('foveon_long_names', 'foveon',
          foveon([('CAMMANUF', 'SIGMA'), ('CAMMODEL', long_model)], 1152, 763),
          Make='SIGMA', Model=long_model[:63], RawWidth=1152, RawHeight=763)


def order_value(order):
    """The context's Order value of a byte order."""
    return 0x4949 if order == 'II' else 0x4D4D


def main():
    """Writes the cases into the folder named on the command line."""
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    c = _Cases(out)
    _tiff_cases(c)
    _olympus_cases(c)
    _nikon_cases(c)
    _hostile_tiff_cases(c)
    _ciff_cases(c)
    _hostile_ciff_cases(c)
    _rollei_cases(c)
    _foveon_cases(c)
    c.write()


if __name__ == '__main__':
    main()
