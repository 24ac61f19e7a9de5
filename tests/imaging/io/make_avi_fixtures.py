#!/usr/bin/python3
"""Makes the AVI clips of the AVI reader tests in OUTDIR, with their references.

Six generated frames of distinct marks become clips written by ffmpeg (rawvideo bgr24, bgra,
rgb555le, pal8 and yuyv422, and mjpeg, at 25/1 and 30000/1001 frames a second), and clips of
layouts ffmpeg does not write are made by the RIFF writer below (no index, an OpenDML clip with
an AVIX part, a top-down DIB, BI_BITFIELDS 5-6-5, a 15-bit frame, Motion-JPEG without Huffman
tables, a damaged index, an H.264 FourCC).

cases.txt holds one line a clip: name frames delay reference bits samples. The reference
NAME.ref holds every frame top row first: "bgr" 24-bit blue-green-red pixels, "555" ffmpeg's
rgb555le samples, "yuyv" ffmpeg's yuyv422 samples, "none" for a clip no frame reader opens.
The count of an ffmpeg clip is ffprobe's; the Motion-JPEG references are djpeg's output of each
frame's own JPEG bytes.

Usage: make_avi_fixtures.py OUTDIR
"""
import os
import struct
import subprocess
import sys

W, H = 36, 20      # the ffmpeg clips' frames
PW, PH = 13, 7     # the RIFF writer's frames: rows of odd lengths
FRAMES = 6


def run(*args, **kw):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          **kw).stdout


def frame(k, w, h):
    """Frame k, top row first, blue-green-red: a gradient, a white block that moves with k and
    k + 1 dark bars in the bottom row."""
    out = bytearray()
    for y in range(h):
        for x in range(w):
            b, g, r = (x * 255) // w, (y * 255) // h, (40 * k + 30) & 255
            if 2 + 2 * k <= x < 6 + 2 * k and 2 <= y < 6:
                b = g = r = 250
            if y == h - 1 and x < 2 * (k + 1) and x % 2 == 0:
                b = g = r = 8
            out += bytes((b, g, r))
    return bytes(out)


def write(path, data):
    with open(path, 'wb') as f:
        f.write(data)


def ppm(k, w, h):
    rgb = bytearray()
    f = frame(k, w, h)
    for i in range(0, len(f), 3):
        rgb += bytes((f[i + 2], f[i + 1], f[i]))
    return b'P6 %d %d 255\n' % (w, h) + bytes(rgb)


# ---- The RIFF writer ----

def chunk(fourcc, data):
    return fourcc + struct.pack('<I', len(data)) + data + (b'\0' if len(data) % 2 else b'')


def lst(kind, *chunks):
    data = kind + b''.join(chunks)
    return b'LIST' + struct.pack('<I', len(data)) + data


def bih(w, h, bits, compression, image, colors=0):
    return struct.pack('<IiiHHIIiiII', 40, w, h, 1, bits, compression, image, 0, 0, colors, 0)


def headers(w, h, strf, scale, rate, length, handler=b'\0\0\0\0', indx=b'', total=None):
    avih = struct.pack('<14I', 40000, 0, 0, 0x10, length, 0, 1, 0, w, abs(h), 0, 0, 0, 0)
    strh = (b'vids' + handler + struct.pack('<IHHIIIIIIIIhhhh', 0, 0, 0, 0, scale, rate, 0,
                                            length, 0, 0xFFFFFFFF, 0, 0, 0, w, abs(h)))
    strl = [chunk(b'strh', strh), chunk(b'strf', strf)]
    if indx:
        strl.append(chunk(b'indx', indx))
    parts = [chunk(b'avih', avih), lst(b'strl', *strl)]
    if total is not None:
        parts.append(lst(b'odml', chunk(b'dmlh', struct.pack('<I', total) + bytes(244))))
    return lst(b'hdrl', *parts)


def riff(kind, *parts):
    data = kind + b''.join(parts)
    return b'RIFF' + struct.pack('<I', len(data)) + data


def simple_avi(strf, frames, w, h, index='idx1', scale=1, rate=25, handler=b'\0\0\0\0'):
    """One RIFF part: the frames as 00dc chunks, with idx1 ('idx1'), without ('none'), or with an
    idx1 whose last entry points past the movi list ('bad')."""
    movi = b''
    entries = b''
    for data in frames:
        entries += b'00dc' + struct.pack('<III', 0x10, 4 + len(movi), len(data))
        movi += chunk(b'00dc', data)
    if index == 'bad':
        entries = entries[:-8] + struct.pack('<II', 0x7FFFFF00, len(frames[-1]))
    tail = [chunk(b'idx1', entries)] if index != 'none' else []
    hdrl = headers(w, h, strf, scale, rate, len(frames), handler)
    return riff(b'AVI ', hdrl, lst(b'movi', movi), *tail)


def opendml_avi(strf, frames, w, h, first):
    """frames[:first] in the RIFF AVI part, the rest in an AVIX part; each part's movi ends with
    its ix00 chunk index, and the stream list's indx points at both. strh counts the first part,
    dmlh the whole clip."""
    parts = [frames[:first], frames[first:]]

    def build(indx):
        hdrl = headers(w, h, strf, 1, 25, first, indx=indx, total=len(frames))
        out, ix_places = b'', []
        for n, part in enumerate(parts):
            # Where this part's movi data starts: RIFF header, kind, (hdrl,) LIST header, "movi".
            start = len(out) + 12 + (len(hdrl) if n == 0 else 0) + 12
            body, offsets = b'', []
            for data in part:
                offsets.append(start + len(body) + 8)
                body += chunk(b'00dc', data)
            ix = struct.pack('<HBBI4sQI', 2, 0, 1, len(part), b'00dc', start, 0)
            ix += b''.join(struct.pack('<II', o - start, len(d)) for o, d in zip(offsets, part))
            ix_places.append((start + len(body), len(ix) + 8, len(part)))
            body += chunk(b'ix00', ix)
            out += riff(b'AVI ' if n == 0 else b'AVIX', *([hdrl] if n == 0 else []),
                        lst(b'movi', body))
        return out, ix_places

    blank = struct.pack('<HBBI4s3I', 4, 0, 0, 2, b'00dc', 0, 0, 0) + bytes(32)
    _, places = build(blank)
    indx = struct.pack('<HBBI4s3I', 4, 0, 0, 2, b'00dc', 0, 0, 0)
    indx += b''.join(struct.pack('<QII', p, size, count) for p, size, count in places)
    return build(indx)[0]


def rows_bottom_up(f, w, h, bpp, pack):
    """The DIB rows of frame f (blue-green-red, top row first), bottom-up, padded to 4 bytes."""
    stride = (w * bpp + 3) // 4 * 4
    rows = []
    for y in range(h):
        row = b''.join(pack(*f[3 * (y * w + x):3 * (y * w + x) + 3]) for x in range(w))
        rows.append(row + bytes(stride - len(row)))
    return b''.join(reversed(rows)), stride


def pack24(b, g, r):
    return bytes((b, g, r))


def to5(v):
    return v >> 3


def expand5(c):
    return (c << 3) | (c >> 2)


def expand6(c):
    return (c << 2) | (c >> 4)


def pack555(b, g, r):
    return struct.pack('<H', to5(r) << 10 | to5(g) << 5 | to5(b))


def pack565(b, g, r):
    return struct.pack('<H', to5(r) << 11 | (g >> 2) << 5 | to5(b))


def seen555(f):
    return bytes(expand5(v >> 3) for v in f)


def seen565(f):
    out = bytearray()
    for i in range(0, len(f), 3):
        out += bytes((expand5(f[i] >> 3), expand6(f[i + 1] >> 2), expand5(f[i + 2] >> 3)))
    return bytes(out)


def strip_dht(jpeg):
    """The JPEG without its DHT segments (the standard tables then apply)."""
    out, pos = bytearray(jpeg[:2]), 2
    while pos + 4 <= len(jpeg) and jpeg[pos] == 0xFF:
        marker = jpeg[pos + 1]
        length = struct.unpack('>H', jpeg[pos + 2:pos + 4])[0]
        if marker == 0xDA:
            return bytes(out + jpeg[pos:])
        if marker != 0xC4:
            out += jpeg[pos:pos + 2 + length]
        pos += 2 + length
    raise ValueError('no scan')


def riff_cases(out, work, cases):
    frames = [frame(k, PW, PH) for k in range(FRAMES)]
    image24 = [rows_bottom_up(f, PW, PH, 3, pack24)[0] for f in frames]
    strf24 = bih(PW, PH, 24, 0, len(image24[0]))
    bgr = b''.join(frames)

    def add(name, data, count, delay, ref, bits, samples, refdata=b''):
        write(os.path.join(out, name + '.avi'), data)
        write(os.path.join(out, name + '.ref'), refdata)
        cases.append('%s %d %d %s %d %d' % (name, count, delay, ref, bits, samples))

    add('noindex', simple_avi(strf24, image24, PW, PH, 'none'), FRAMES, 40, 'bgr', 8, 3, bgr)
    add('badindex', simple_avi(strf24, image24, PW, PH, 'bad'), FRAMES, 40, 'bgr', 8, 3, bgr)
    # Frame 2 listed without data repeats frame 1.
    dropped = image24[:2] + [b''] + image24[3:]
    add('dropped', simple_avi(strf24, dropped, PW, PH), FRAMES, 40, 'bgr', 8, 3,
        b''.join(frames[:2] + [frames[1]] + frames[3:]))
    add('opendml', opendml_avi(strf24, image24, PW, PH, 3), FRAMES, 40, 'bgr', 8, 3, bgr)
    topdown = [b''.join(reversed([img[i:i + 40] for i in range(0, len(img), 40)]))
               for img in image24]
    add('topdown', simple_avi(bih(PW, -PH, 24, 0, len(topdown[0])), topdown, PW, -PH),
        FRAMES, 40, 'bgr', 8, 3, bgr)
    image565 = [rows_bottom_up(f, PW, PH, 2, pack565)[0] for f in frames]
    strf565 = bih(PW, PH, 16, 3, len(image565[0])) + struct.pack('<III', 0xF800, 0x07E0, 0x1F)
    add('bitfields565', simple_avi(strf565, image565, PW, PH), FRAMES, 40, 'bgr', 8, 3,
        b''.join(seen565(f) for f in frames))
    image555 = [rows_bottom_up(f, PW, PH, 2, pack555)[0] for f in frames]
    add('rgb15', simple_avi(bih(PW, PH, 15, 0, len(image555[0])), image555, PW, PH, rate=30000,
                            scale=1001), FRAMES, 33, 'bgr', 5, 3,
        b''.join(seen555(f) for f in frames))
    # A palette of 16 grey levels and blue-green-red; 4-bit rows.
    palette = b''.join(bytes((16 * i, 16 * i, 255 - 16 * i, 0)) for i in range(16))
    idx = [[(x + y + k) % 16 for y in range(PH) for x in range(PW)] for k in range(FRAMES)]
    image4 = []
    for k in range(FRAMES):
        rows = []
        for y in range(PH):
            nib = idx[k][y * PW:(y + 1) * PW] + [0]
            row = bytes(nib[i] << 4 | nib[i + 1] for i in range(0, PW, 2))
            rows.append(row + bytes(8 - len(row)))
        image4.append(b''.join(reversed(rows)))
    ref4 = b''.join(bytes(palette[4 * i:4 * i + 3]) for k in range(FRAMES) for i in idx[k])
    add('palette4', simple_avi(bih(PW, PH, 4, 0, len(image4[0]), 16) + palette, image4, PW, PH),
        FRAMES, 40, 'bgr', 4, 1, ref4)
    add('h264', simple_avi(bih(PW, PH, 24, struct.unpack('<I', b'H264')[0], 64),
                           [bytes(64)] * 2, PW, PH, handler=b'H264'), 0, 0, 'none', 0, 0)
    jpegs, ref = [], b''
    for k in range(FRAMES):
        src = os.path.join(work, 'p%d.ppm' % k)
        write(src, ppm(k, PW * 2, PH * 2))
        jpeg = run('cjpeg', '-quality', '85', src)
        jpegs.append(strip_dht(jpeg))
        ref += djpeg_bgr(jpeg)
    add('mjpegnodht', simple_avi(bih(PW * 2, PH * 2, 24, struct.unpack('<I', b'MJPG')[0],
                                     PW * PH * 12), jpegs, PW * 2, PH * 2,
                                 handler=b'MJPG'), FRAMES, 40, 'bgr', 8, 3, ref)


def djpeg_bgr(jpeg):
    data = run('djpeg', '-pnm', input=jpeg)
    # "P6\nW H\n255\n" then red-green-blue.
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    rgb = data[pos + 1:]
    return bytes(b for i in range(0, len(rgb), 3) for b in (rgb[i + 2], rgb[i + 1], rgb[i]))


def movi_frames(data):
    """The 00dc chunks of a clip in file order (the walk of its movi lists)."""
    out = []

    def walk(start, end):
        p = start
        while p + 8 <= end:
            cid, size = data[p:p + 4], struct.unpack('<I', data[p + 4:p + 8])[0]
            if cid in (b'LIST', b'RIFF'):
                walk(p + 12, p + 8 + size)
            elif cid == b'00dc':
                out.append(data[p + 8:p + 8 + size])
            p += 8 + size + (size & 1)
    walk(0, len(data))
    return out


def ffmpeg_cases(out, work, cases):
    for k in range(FRAMES):
        write(os.path.join(work, 'f%d.ppm' % k), ppm(k, W, H))
    kinds = [('bgr24', 'bgr', 8, 3), ('bgra', 'bgr', 8, 3), ('rgb555le', '555', 8, 3),
             ('pal8', 'bgr', 8, 1), ('yuyv422', 'yuyv', 8, 3), ('mjpeg', 'bgr', 8, 3)]
    for fmt, ref, bits, samples in kinds:
        for rate, delay in (('25/1', 40), ('30000/1001', 33)):
            name = '%s-%s' % (fmt, rate.split('/')[0])
            path = os.path.join(out, name + '.avi')
            codec = (['-c:v', 'mjpeg', '-q:v', '3', '-pix_fmt', 'yuvj420p'] if fmt == 'mjpeg'
                     else ['-c:v', 'rawvideo', '-pix_fmt', fmt])
            run('ffmpeg', '-v', 'error', '-y', '-framerate', rate, '-i',
                os.path.join(work, 'f%d.ppm'), *codec, path)
            count = int(run('ffprobe', '-v', 'error', '-count_frames', '-select_streams', 'v:0',
                            '-show_entries', 'stream=nb_read_frames', '-of', 'csv=p=0', path))
            if fmt == 'mjpeg':
                with open(path, 'rb') as f:
                    refdata = b''.join(djpeg_bgr(j) for j in movi_frames(f.read()))
            else:
                pix = {'bgr': 'bgr24', '555': 'rgb555le', 'yuyv': 'yuyv422'}[ref]
                refdata = run('ffmpeg', '-v', 'error', '-i', path, '-f', 'rawvideo', '-pix_fmt',
                              pix, '-')
            write(os.path.join(out, name + '.ref'), refdata)
            cases.append('%s %d %d %s %d %d' % (name, count, delay, ref, bits, samples))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    work = os.path.join(out, 'work')
    os.makedirs(work, exist_ok=True)
    cases = []
    riff_cases(out, work, cases)
    ffmpeg_cases(out, work, cases)
    write(os.path.join(out, 'cases.txt'), ('\n'.join(cases) + '\n').encode())


if __name__ == '__main__':
    main()
