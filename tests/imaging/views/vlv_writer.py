#!/usr/bin/python3
"""Writes vector-object blocks of older versions, field by field, for the reader's tests.

Usage: vlv_writer.py OUTDIR

For each version in VERSIONS it writes OUTDIR/<hex of the version byte>.vlv holding: scale 2,
one slot with a 4 x 3 picture (BMP in "1" and "2", else PNG; an alpha block in "7" to "<"),
then a box, a bitmap object on the slot, a text, a memo, a ruler and an angle. Each field is
written only from the version that carries it.
"""
import io
import os
import struct
import sys
import zlib

from PIL import Image

VERSIONS = '127<=@JQ'
WIDTH, HEIGHT = 4, 3


def pixel(x, y):
    return (40 * x + 10, 60 * y + 5, 200 - 30 * x)


def alpha(x, y):
    return 50 * y + 10 * x + 7


def image_bytes(version):
    im = Image.new('RGB', (WIDTH, HEIGHT))
    im.putdata([pixel(x, y) for y in range(HEIGHT) for x in range(WIDTH)])
    out = io.BytesIO()
    if version <= '2':
        im.save(out, 'BMP')
    else:
        im.save(out, 'PNG')
    data = out.getvalue()
    if '7' <= version <= '<':
        # The alpha rows, last row first, each padded to the 8-bit alpha bitmap's row length.
        row_len = (WIDTH + 3) // 4 * 4
        rows = b''.join(bytes(alpha(x, y) for x in range(WIDTH)) + bytes(row_len - WIDTH)
                        for y in reversed(range(HEIGHT)))
        packed = zlib.compress(rows)
        data += struct.pack('<i', len(packed)) + packed
    return data


def i32(*values):
    return struct.pack('<%di' % len(values), *values)


def u8(*values):
    return bytes(values)


def f64(*values):
    return struct.pack('<%dd' % len(values), *values)


def text(value):
    return i32(len(value)) + value


def font(height, face):
    return u8(1) + i32(height, 0, 0, 0, 700) + u8(1, 0, 0, 0, 0, 0, 0, 0) + face.ljust(32, b'\0')


class Record:
    def __init__(self, version):
        self.v = version
        self.out = b''

    def put(self, since, data):
        if self.v >= since:
            self.out += data

    def head(self, index, kind, name):
        self.put('<', i32(index))
        self.put('1', i32(1, 2, 30, 20) + u8(kind))
        self.put('M', u8(1))
        self.put('=', u8(1) + f64(4.5) + i32(5, 6))
        self.put('O', i32(70) + u8(1, 2, 3))
        self.put('1', text(name) + i32(77) + i32(0x0000FF) + u8(2) + i32(3) + i32(0x00FF00) +
                 u8(0) + u8(9))
        self.put('=', i32(128))
        self.put('@', u8(1))
        self.put('Q', u8(3))
        self.put('I', i32(3) + b'abc')


def records(version):
    out = []
    box = Record(version)
    box.head(0, 2, b'box')
    box.put('J', u8(0))
    out.append(box.out)

    bitmap = Record(version)
    bitmap.head(1, 5, b'pic')
    bitmap.put('1', i32(0))
    bitmap.put('B', u8(1))
    bitmap.put('F', text(b''))
    bitmap.put('J', u8(1))
    out.append(bitmap.out)

    label = Record(version)
    label.head(2, 6, b'txt')
    label.put('4', u8(1))
    label.put('9', u8(1))
    label.put('1', text(b'Hello') + font(-20, b'Courier'))
    label.put('?', i32(0))
    label.put('J', u8(1))
    out.append(label.out)

    memo = Record(version)
    memo.head(3, 10, b'memo')
    memo.put('1', text(b'ab') + u8(0))
    memo.put('C', u8(1))
    memo.put('1', i32(1, 0))
    fmt = i32(2) + bytes([5]) + b'Times'.ljust(255, b'\0') + i32(-13) + u8(1, 0, 0, 0) + \
        i32(0x123456, 0xFFFFFF) + u8(0, 1, 0, 0)
    memo.put('1', i32(2) + fmt + fmt)
    memo.put('1', u8(0, 1) + i32(4, 0x808080) + u8(1, 2) + i32(0))
    memo.put('I', u8(0))
    memo.put('H', f64(1, 2, 3, 4))
    memo.put('L', u8(1))
    memo.put('J', u8(1))
    out.append(memo.out)

    ruler = Record(version)
    ruler.head(4, 7, b'ruler')
    ruler.put('J', u8(1))
    ruler.put('5', u8(3, 1))
    ruler.put('A', font(-15, b'Verdana'))
    out.append(ruler.out)

    angle = Record(version)
    angle.head(5, 9, b'angle')
    angle.put('J', u8(1))
    angle.put(':', i32(1, 2, 3, 4, 5, 6))
    angle.put('K', font(-16, b'Tahoma'))
    out.append(angle.out)
    return out


def block(version):
    scale = i32(2) if version == '1' else f64(2.0)
    body = scale + i32(1) + i32(1) + image_bytes(version)
    objects = records(version)
    body += zlib.compress(i32(len(objects)) + b''.join(objects))
    return b'VLV' + version.encode() + i32(8 + len(body)) + body


def main():
    outdir = sys.argv[1]
    for version in VERSIONS:
        with open(os.path.join(outdir, '%02x.vlv' % ord(version)), 'wb') as f:
            f.write(block(version))


if __name__ == '__main__':
    main()
