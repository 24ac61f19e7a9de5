#!/usr/bin/python3
"""Writes the DICOM test files: native pictures built with pydicom, their transfer-syntax
variants and compressed forms made with the DICOM toolkit's converters, lossless JPEG streams
with restart intervals from a short encoder of its own (the converters write none), and the
samples each picture must decode to.

Usage: make_dicom_fixtures.py OUTDIR

OUTDIR/cases.txt has one line per case, fields separated by single spaces:
  name transfersyntax rows cols samples bitsallocated bitsstored signed photometric planar frames
  frame ref frag
signed is 0 or 1 (PixelRepresentation), planar the PlanarConfiguration (0 when absent), frames the
NumberOfFrames, frame the frame that ref and frag describe (the last one of a multi-frame file
with an offset table, else 0), ref and frag file names in OUTDIR or "-" when there is none.

For every case OUTDIR/name.dcm is the file. name.ref holds the samples of the frame as the
reference decoder gives them: rows from the top, the samples of a pixel consecutive (whatever the
file's planar configuration), one byte per sample when bitsallocated is 8, else one little-endian
16-bit word (two's complement when signed). The reference is pydicom's pixel array of the file
itself (native and deflated files), of the file decompressed by dcmdjpeg, dcmdrle or dcmdjpls
(encapsulated files), or djpeg's output (baseline JPEG). name.frag, for encapsulated files only,
holds the bytes of the frame's fragments joined (a whole JPEG stream, or an RLE header and its
segments).

The restart-interval cases ("rst_*") are encoded here; their reference is dcmdjpeg's output,
checked to equal the encoded picture, except for intervals that do not cover whole rows, which
the toolkit does not decode: their reference is the encoded picture. The toolkit codes samples
of 16 allocated bits with precision 16 whatever the bits stored (jpll_signed12,
jpll_alloc16_stored8).
"""
import heapq
import os
import shutil
import subprocess
import sys

import numpy as np
import pydicom
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.encaps import encapsulate, generate_pixel_data_frame
from pydicom.uid import ExplicitVRLittleEndian, ImplicitVRLittleEndian

SECONDARY_CAPTURE = "1.2.840.10008.5.1.4.1.1.7"
LOSSLESS_SV1 = "1.2.840.10008.1.2.4.70"
LOSSLESS = "1.2.840.10008.1.2.4.57"
ROWS, COLS = 23, 37

OUT = ""
CASES = []


def picture(rows, cols, samples, bits, seed):
    """A gradient with a repeating texture and noise, so that every predictor matters; 16-bit
    pictures also hold a 0 beside a 32768, the one difference coded without extra bits."""
    rng = np.random.default_rng(seed)
    top = 1 << bits
    r = np.arange(rows)[:, None]
    c = np.arange(cols)[None, :]
    planes = []
    for s in range(samples):
        base = (r * 37 + c * 11 + s * 53) * max(top // 256, 1)
        texture = ((r * c + seed + s) % 13) * max(top // 64, 1)
        noise = rng.integers(0, max(top // 32, 2), size=(rows, cols))
        planes.append((base + texture + noise) % top)
    v = np.stack(planes, axis=-1)
    if bits == 16:
        v[rows // 2, 3, :] = 0
        v[rows // 2, 4, :] = 32768
    return v if samples > 1 else v[:, :, 0]


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def path(name, ext=".dcm"):
    return os.path.join(OUT, name + ext)


def dataset(pixels, bits_stored=None, signed=False, photometric=None, planar=0, frames=1,
            pixel_bytes=None, transfer_syntax=ExplicitVRLittleEndian):
    """A secondary-capture data set around pixels (frames x rows x cols x samples, or fewer
    axes); 8-bit allocation for uint8 arrays, 16-bit otherwise."""
    samples = pixels.shape[-1] if pixels.ndim == 3 + (frames > 1) else 1
    alloc = 8 if pixels.dtype == np.uint8 else 16
    stored = bits_stored or alloc
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = SECONDARY_CAPTURE
    meta.MediaStorageSOPInstanceUID = "1.2.826.0.1.3680043.2.1125.1.1"
    meta.TransferSyntaxUID = transfer_syntax
    meta.ImplementationClassUID = "1.2.826.0.1.3680043.2.1125.1"
    ds = FileDataset("", {}, file_meta=meta, preamble=b"\0" * 128)
    ds.SOPClassUID = SECONDARY_CAPTURE
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.StudyInstanceUID = "1.2.826.0.1.3680043.2.1125.1.2"
    ds.SeriesInstanceUID = "1.2.826.0.1.3680043.2.1125.1.3"
    ds.Modality = "OT"
    ds.PatientName = "Test^Fixture"
    ds.SamplesPerPixel = samples
    ds.PhotometricInterpretation = photometric or ("RGB" if samples == 3 else "MONOCHROME2")
    if samples > 1:
        ds.PlanarConfiguration = planar
    if frames > 1:
        ds.NumberOfFrames = frames
    ds.Rows, ds.Columns = pixels.shape[-3:-1] if samples > 1 else pixels.shape[-2:]
    ds.BitsAllocated = alloc
    ds.BitsStored = stored
    ds.HighBit = stored - 1
    ds.PixelRepresentation = 1 if signed else 0
    if pixel_bytes is None:
        data = pixels
        if samples > 1 and planar == 1:
            data = np.moveaxis(pixels, -1, -3)
        pixel_bytes = np.ascontiguousarray(data).astype("<i2" if signed else "<u2" if alloc == 16
                                                      else "u1").tobytes()
    ds.PixelData = pixel_bytes
    ds["PixelData"].VR = "OB" if alloc == 8 else "OW"
    ds.is_little_endian = True
    ds.is_implicit_VR = transfer_syntax == ImplicitVRLittleEndian
    return ds


def save(ds, name):
    ds.save_as(path(name), write_like_original=False)


def reference_samples(ds, frame):
    array = ds.pixel_array
    if int(getattr(ds, "NumberOfFrames", 1) or 1) > 1:
        array = array[frame]
    signed = ds.PixelRepresentation == 1
    dtype = "u1" if ds.BitsAllocated == 8 else "<i2" if signed else "<u2"
    return np.ascontiguousarray(array).astype(dtype).tobytes()


def record(name, reference=None, frame=0, fragments=None, reference_bytes=None):
    """Adds name.dcm to the manifest; the reference comes from the data set `reference` (or
    name.dcm itself), or is given as bytes."""
    ds = pydicom.dcmread(path(name), force=True)
    if "TransferSyntaxUID" not in ds.file_meta:
        ds.file_meta.TransferSyntaxUID = ImplicitVRLittleEndian
    if reference_bytes is None:
        reference_bytes = reference_samples(reference or ds, frame)
    with open(path(name, ".ref"), "wb") as f:
        f.write(reference_bytes)
    frag = "-"
    if fragments is not None:
        frag = name + ".frag"
        with open(path(name, ".frag"), "wb") as f:
            f.write(fragments)
    CASES.append(" ".join(str(x) for x in [
        name, ds.file_meta.TransferSyntaxUID, ds.Rows, ds.Columns, ds.SamplesPerPixel,
        ds.BitsAllocated, ds.BitsStored, ds.PixelRepresentation, ds.PhotometricInterpretation,
        int(getattr(ds, "PlanarConfiguration", 0)), int(getattr(ds, "NumberOfFrames", 1) or 1),
        frame, name + ".ref", frag]))


def frame_fragments(name, frame):
    ds = pydicom.dcmread(path(name))
    frames = int(getattr(ds, "NumberOfFrames", 1) or 1)
    return list(generate_pixel_data_frame(ds.PixelData, frames))[frame]


def record_compressed(name, decompressor, frame=0):
    """Records an encapsulated file with the reference the toolkit's decompressor gives."""
    plain = path(name, ".plain.dcm")
    run(decompressor, path(name), plain)
    reference = pydicom.dcmread(plain)
    os.remove(plain)
    record(name, reference, frame, frame_fragments(name, frame))


def natives():
    grey8 = picture(ROWS, COLS, 1, 8, 1).astype(np.uint8)
    grey16 = picture(ROWS, COLS, 1, 16, 2).astype(np.uint16)
    rgb = picture(ROWS, COLS, 3, 8, 3).astype(np.uint8)
    signed12 = (picture(ROWS, COLS, 1, 12, 4) - 2048).astype(np.int16)
    stored8 = picture(ROWS, COLS, 1, 8, 5).astype(np.uint16)
    frames = np.stack([picture(ROWS, COLS, 1, 8, 10 + k) for k in range(3)]).astype(np.uint8)
    frames16 = np.stack([picture(ROWS, COLS, 1, 16, 20 + k) for k in range(3)]).astype(np.uint16)
    big16 = picture(61, 71, 1, 16, 6).astype(np.uint16)
    # Native grey of up to 8 bits is shown as stored: a range that does not reach 0 and 255, and
    # 6 bits stored in 8.
    narrow8 = (10 + picture(ROWS, COLS, 1, 8, 7) * 190 // 255).astype(np.uint8)
    stored6 = picture(ROWS, COLS, 1, 6, 8).astype(np.uint8)

    save(dataset(grey8), "native8")
    save(dataset(grey16), "native16")
    save(dataset(signed12, bits_stored=12, signed=True), "signed12")
    save(dataset(stored8, bits_stored=8), "alloc16_stored8")
    save(dataset(grey8, photometric="MONOCHROME1"), "mono1_8")
    save(dataset(grey16, photometric="MONOCHROME1"), "mono1_16")
    save(dataset(rgb, planar=0), "rgb_planar0")
    save(dataset(rgb, planar=1), "rgb_planar1")
    save(dataset(frames, frames=3), "multiframe8")
    save(dataset(frames16, frames=3), "multiframe16")
    save(dataset(big16), "big16")
    save(dataset(narrow8), "narrow8")
    save(dataset(stored6, bits_stored=6, photometric="MONOCHROME1"), "mono1_stored6")

    ds = dataset(grey16)
    ds.RescaleSlope = "2.5"
    ds.RescaleIntercept = "-1024"
    save(ds, "rescale")
    for name, centre, width in [("window", "40", "400"), ("window_centre0", "0", "400"),
                                ("window_multi", ["40", "80"], ["400", "800"])]:
        ds = dataset(grey16)
        ds.WindowCenter = centre
        ds.WindowWidth = width
        save(ds, name)

    ds = dataset(grey8)
    ds.TextValue = "A long text value. " * 20
    ds.LongCodeValue = "LONGCODE" * 10
    ds.URNCodeValue = "urn:oid:1.2.3.4.5"
    ds.DoublePointCoordinatesData = np.arange(6, dtype="<f8").tobytes()
    ds.PointCoordinatesData = np.arange(6, dtype="<f4").tobytes()
    ds.LongPrimitivePointIndexList = np.arange(4, dtype="<u4").tobytes()
    save(ds, "explicit_long_vrs")

    icon = pydicom.Dataset()
    icon.SamplesPerPixel = 1
    icon.PhotometricInterpretation = "MONOCHROME2"
    icon.Rows, icon.Columns = 4, 5
    icon.BitsAllocated, icon.BitsStored, icon.HighBit, icon.PixelRepresentation = 8, 8, 7, 0
    icon.PixelData = bytes(range(200, 220))
    icon["PixelData"].VR = "OB"
    ds = dataset(grey8)
    ds.IconImageSequence = [icon]
    save(ds, "icon")
    run("dcmconv", "+e", path("icon"), path("icon_explicit_length"))

    bare = dataset(grey16, transfer_syntax=ImplicitVRLittleEndian)
    bare.preamble = None
    bare.file_meta = FileMetaDataset()
    pydicom.dcmwrite(path("bare"), bare, write_like_original=True)

    for name in ["native8", "native16", "signed12", "alloc16_stored8", "mono1_8", "mono1_16",
                 "rgb_planar0", "rgb_planar1", "multiframe8", "multiframe16", "rescale", "window",
                 "window_centre0", "window_multi", "explicit_long_vrs", "icon",
                 "icon_explicit_length", "bare", "narrow8", "mono1_stored6"]:
        record(name)

    for source in ["native8", "native16", "rgb_planar0", "rgb_planar1"]:
        for option, suffix in [("+ti", "implicit"), ("+te", "explicit"), ("+tb", "big")]:
            name = f"{source}_{suffix}"
            run("dcmconv", option, path(source), path(name))
            record(name)


def lossless_jpeg():
    sources = {"native8": "8", "native16": "16", "rgb_planar0": "rgb"}
    for source, tag in sources.items():
        for sv in range(1, 8):
            name = f"jpll{tag}_sv{sv}"
            run("dcmcjpeg", "+el", "+sv", str(sv), path(source), path(name))
            record_compressed(name, "dcmdjpeg")
    for source, tag in [("native8", "8"), ("native16", "16"), ("rgb_planar0", "rgb")]:
        name = f"jpll{tag}_sv1default"
        run("dcmcjpeg", "+e1", path(source), path(name))
        record_compressed(name, "dcmdjpeg")
    for source, tag, pt in [("native8", "8", 2), ("native16", "16", 3), ("rgb_planar0", "rgb", 1)]:
        name = f"jpll{tag}_pt{pt}"
        run("dcmcjpeg", "+el", "+sv", "5", "+pt", str(pt), path(source), path(name))
        record_compressed(name, "dcmdjpeg")
    for source in ["signed12", "alloc16_stored8", "mono1_16", "rgb_planar1"]:
        name = f"jpll_{source}"
        run("dcmcjpeg", "+e1", path(source), path(name))
        record_compressed(name, "dcmdjpeg")
    run("dcmcjpeg", "+e1", "+fs", "1", path("big16"), path("jpll_fragments"))
    record_compressed("jpll_fragments", "dcmdjpeg")
    run("dcmcjpeg", "+e1", "+ot", path("multiframe16"), path("jpll_frames_offsets"))
    record_compressed("jpll_frames_offsets", "dcmdjpeg", frame=2)
    run("dcmcjpeg", "+e1", "-ot", path("multiframe16"), path("jpll_frames_no_offsets"))
    record_compressed("jpll_frames_no_offsets", "dcmdjpeg")


class BitWriter:
    """Most significant bit first, with a 00 stuffed after every FF byte."""

    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, bits):
        for i in range(bits - 1, -1, -1):
            self.acc = (self.acc << 1) | ((value >> i) & 1)
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                if self.acc == 0xFF:
                    self.out.append(0)
                self.acc = self.n = 0

    def flush(self):
        """Pads the last byte with one bits."""
        if self.n:
            self.put((1 << (8 - self.n)) - 1, 8 - self.n)


def code_lengths(counts):
    """Huffman code lengths of at most 16 bits for the symbols with a count, with the all-ones
    code left unused as JPEG requires."""
    symbols = [s for s in range(17) if counts[s]]
    heap = [(counts[s], k, [s]) for k, s in enumerate(symbols)] + [(0, 99, [None])]
    heapq.heapify(heap)
    length = {s: 0 for s in symbols + [None]}
    serial = 100
    while len(heap) > 1:
        a, _, sa = heapq.heappop(heap)
        b, _, sb = heapq.heappop(heap)
        for s in sa + sb:
            length[s] += 1
        heapq.heappush(heap, (a + b, serial, sa + sb))
        serial += 1
    bits = [0] * 40
    for s in length:
        bits[length[s]] += 1
    i = 39
    while i > 16:
        while bits[i] > 0:
            j = i - 2
            while bits[j] == 0:
                j -= 1
            bits[i] -= 2
            bits[i - 1] += 1
            bits[j + 1] += 2
            bits[j] -= 1
        i -= 1
    while bits[i] == 0:
        i -= 1
    bits[i] -= 1
    order = sorted(symbols, key=lambda s: (length[s], s))
    result, k = {}, 0
    for n in range(1, 17):
        for _ in range(bits[n]):
            result[order[k]] = n
            k += 1
    return result


def canonical_codes(lengths):
    order = sorted(lengths, key=lambda s: (lengths[s], s))
    codes, code, previous = {}, 0, 0
    for s in order:
        code <<= lengths[s] - previous
        previous = lengths[s]
        codes[s] = code
        code += 1
    return codes, order


def category(difference):
    """The symbol and extra bits of a difference taken modulo 2**16."""
    d = difference & 0xFFFF
    if d == 0x8000:
        return 16, 0, 0
    if d > 0x8000:
        d -= 0x10000
    size = abs(d).bit_length()
    return size, (d if d >= 0 else d + (1 << size) - 1), size


def predictions(samples, precision, sv, pt, interval):
    """The difference of every sample in scan order (rows, columns, components), predicted as
    the lossless process does: the first sample of the scan and of each restart interval from
    2**(P - Pt - 1), the rest of that row from the left, each later row's first sample from
    above and the others by the selection value."""
    rows, cols, comps = samples.shape
    x = samples.astype(np.int64) >> pt
    out = np.zeros_like(x)
    start_row = 0
    for r in range(rows):
        for c in range(cols):
            restart = r == c == 0 or (interval and (r * cols + c) % interval == 0)
            if restart:
                start_row = r
            for k in range(comps):
                ra = x[r, c - 1, k] if c else 0
                rb = x[r - 1, c, k] if r else 0
                rc = x[r - 1, c - 1, k] if r and c else 0
                if restart:
                    p = 1 << (precision - pt - 1)
                elif r == start_row:
                    p = ra
                elif c == 0:
                    p = rb
                else:
                    p = [ra, ra, rb, rc, ra + rb - rc, ra + ((rb - rc) >> 1), rb + ((ra - rc) >> 1),
                         (ra + rb) >> 1][sv]
                out[r, c, k] = x[r, c, k] - p
    return out


def encode_lossless(samples, precision, sv, pt=0, interval=0, tables=(0, 1, 2),
                    one_dht_per_table=True):
    """A lossless JPEG stream of samples (rows x cols x components): one interleaved scan, the
    scan's component k coded with Huffman table tables[k], restart markers after every
    `interval` pixels."""
    rows, cols, comps = samples.shape
    diffs = predictions(samples, precision, sv, pt, interval)
    used = sorted(set(tables[:comps]))
    counts = {t: [0] * 17 for t in used}
    for r in range(rows):
        for c in range(cols):
            for k in range(comps):
                counts[tables[k]][category(int(diffs[r, c, k]))[0]] += 1
    lengths = {t: code_lengths(counts[t]) for t in used}
    codes = {t: canonical_codes(lengths[t])[0] for t in used}

    def segment(marker, body):
        return bytes([0xFF, marker]) + (len(body) + 2).to_bytes(2, "big") + bytes(body)

    def table(t):
        order = canonical_codes(lengths[t])[1]
        bits = [sum(1 for s in order if lengths[t][s] == n) for n in range(1, 17)]
        return bytes([t]) + bytes(bits) + bytes(order)

    stream = bytearray(b"\xFF\xD8")
    frame = bytes([precision]) + rows.to_bytes(2, "big") + cols.to_bytes(2, "big") + bytes([comps])
    for k in range(comps):
        frame += bytes([k + 1, 0x11, 0])
    stream += segment(0xC3, frame)
    if one_dht_per_table:
        for t in used:
            stream += segment(0xC4, table(t))
    else:
        stream += segment(0xC4, b"".join(table(t) for t in used))
    if interval:
        stream += segment(0xDD, interval.to_bytes(2, "big"))
    scan = bytes([comps]) + b"".join(bytes([k + 1, tables[k] << 4]) for k in range(comps))
    stream += segment(0xDA, scan + bytes([sv, 0, pt]))
    bits = BitWriter()
    done, marker = 0, 0
    for r in range(rows):
        for c in range(cols):
            for k in range(comps):
                symbol, extra, size = category(int(diffs[r, c, k]))
                t = tables[k]
                bits.put(codes[t][symbol], lengths[t][symbol])
                bits.put(extra, size)
            done += 1
            if interval and done % interval == 0 and done < rows * cols:
                bits.flush()
                bits.out += bytes([0xFF, 0xD0 + marker])
                marker = (marker + 1) % 8
    bits.flush()
    return bytes(stream + bits.out + b"\xFF\xD9")


def restart_intervals():
    grey8 = picture(ROWS, COLS, 1, 8, 31).astype(np.uint8)
    grey16 = picture(ROWS, COLS, 1, 16, 32).astype(np.uint16)
    rgb = picture(ROWS, COLS, 3, 8, 33).astype(np.uint8)
    cases = [("rst_row8", grey8, 8, 4, COLS, 0, (0,)),
             ("rst_rows16", grey16, 16, 7, 3 * COLS, 0, (1,)),
             ("rst_rows16_pt2", grey16, 16, 6, 2 * COLS, 2, (3,)),
             ("rst_rgb_row", rgb, 8, 7, COLS, 0, (1, 0, 2)),
             ("rst_rgb_rows", rgb, 8, 4, 2 * COLS, 0, (2, 2, 0)),
             ("rst_short8", grey8, 8, 5, 10, 0, (0,)),
             ("rst_across16", grey16, 16, 4, COLS + 15, 0, (0,)),
             ("rst_rgb_short", rgb, 8, 6, 7, 0, (0, 1, 2))]
    for name, pixels, precision, sv, interval, pt, tables in cases:
        samples = pixels.reshape(ROWS, COLS, -1)
        stream = encode_lossless(samples, precision, sv, pt, interval, tables,
                                 one_dht_per_table=not name.endswith("rows"))
        ds = dataset(pixels, pixel_bytes=encapsulate([stream]), transfer_syntax=LOSSLESS)
        ds["PixelData"].VR = "OB"
        ds["PixelData"].is_undefined_length = True
        ds.is_implicit_VR = False
        save(ds, name)
        expected = np.ascontiguousarray((samples.astype(np.int64) >> pt) << pt).astype(
            pixels.dtype.newbyteorder("<")).tobytes()
        plain = path(name, ".plain.dcm")
        if interval % COLS == 0:
            run("dcmdjpeg", path(name), plain)
            reference = reference_samples(pydicom.dcmread(plain), 0)
            os.remove(plain)
            if reference != expected:
                sys.exit(f"{name}: the toolkit decodes another picture")
        record(name, fragments=stream, reference_bytes=expected)


def large_frames():
    """Multi-frame pictures of many rows: four smooth frames of 768 x 1024, grey of 12 bits in 16
    and colour, natives for the converters; the baseline JPEG frames' reference is djpeg's
    decoding of the last frame's stream."""
    r = np.arange(768)[:, None]
    c = np.arange(1024)[None, :]
    grey = np.stack([(r * 3 + c * 2 + k * 500) % 4096 for k in range(4)]).astype(np.uint16)
    save(dataset(grey, bits_stored=12, frames=4), "large_frames16")
    planes = [lambda k: (r // 3 + k * 40 + c * 0) % 256, lambda k: (c // 4 + r * 0) % 256,
              lambda k: ((r + c) // 7 + k) % 256]
    rgb = np.stack([np.stack([p(k) for p in planes], axis=-1) for k in range(4)]).astype(np.uint8)
    save(dataset(rgb, frames=4), "large_frames_rgb")
    name = "baseline_large_frames"
    run("dcmcjpeg", "+eb", "+ot", path("large_frames_rgb"), path(name))
    stream = frame_fragments(name, 3)
    jpg = path(name, ".jpg")
    with open(jpg, "wb") as f:
        f.write(stream)
    decoded = subprocess.run(["djpeg", "-pnm", jpg], check=True, capture_output=True).stdout
    os.remove(jpg)
    offset = 0
    for _ in range(3):
        offset = decoded.index(b"\n", offset) + 1
    record(name, frame=3, fragments=stream, reference_bytes=decoded[offset:])


def run_length():
    for source in ["native8", "native16", "rgb_planar0", "signed12"]:
        name = f"rle_{source}"
        run("dcmcrle", path(source), path(name))
        record_compressed(name, "dcmdrle")
    run("dcmcrle", path("multiframe16"), path("rle_frames"))
    record_compressed("rle_frames", "dcmdrle", frame=2)
    run("dcmcrle", path("large_frames16"), path("rle_large_frames"))
    record_compressed("rle_large_frames", "dcmdrle", frame=3)


def negatives():
    """Transfer syntaxes the reader does not decode, and baseline JPEG for its JPEG route."""
    run("dcmcjpls", path("native16"), path("jpegls16"))
    record_compressed("jpegls16", "dcmdjpls")
    run("dcmconv", "+td", path("native16"), path("deflate16"))
    record("deflate16")
    for source, tag in [("native8", "grey"), ("rgb_planar0", "rgb")]:
        ds = pydicom.dcmread(path(source))
        pnm = path(f"baseline_{tag}", ".pnm")
        with open(pnm, "wb") as f:
            shape = ds.pixel_array.shape
            f.write(b"P5" if len(shape) == 2 else b"P6")
            f.write(f"\n{shape[1]} {shape[0]}\n255\n".encode())
            f.write(ds.pixel_array.astype("u1").tobytes())
        jpg = path(f"baseline_{tag}", ".jpg")
        run("cjpeg", "-quality", "90", "-outfile", jpg, pnm)
        name = f"baseline_{tag}"
        run("img2dcm", jpg, path(name))
        decoded = subprocess.run(["djpeg", "-pnm", jpg], check=True, capture_output=True).stdout
        header_lines = 0
        offset = 0
        while header_lines < 3:
            offset = decoded.index(b"\n", offset) + 1
            header_lines += 1
        record(name, fragments=frame_fragments(name, 0), reference_bytes=decoded[offset:])
        os.remove(pnm)
        os.remove(jpg)


def main():
    global OUT
    if len(sys.argv) != 2:
        sys.exit("usage: make_dicom_fixtures.py OUTDIR")
    OUT = sys.argv[1]
    os.makedirs(OUT, exist_ok=True)
    for tool in ["dcmconv", "dcmcjpeg", "dcmdjpeg", "dcmcrle", "dcmdrle", "dcmcjpls", "dcmdjpls",
                 "img2dcm", "cjpeg", "djpeg"]:
        if shutil.which(tool) is None:
            sys.exit(f"missing tool: {tool}")
    natives()
    large_frames()
    lossless_jpeg()
    restart_intervals()
    run_length()
    negatives()
    with open(os.path.join(OUT, "cases.txt"), "w") as f:
        f.write("\n".join(CASES) + "\n")


if __name__ == "__main__":
    main()
