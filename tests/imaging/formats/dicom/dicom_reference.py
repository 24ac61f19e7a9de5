#!/usr/bin/python3
"""pydicom's view of a DICOM test file, for the reader's tests.

Usage:
  dicom_reference.py walk FILE...
      For each FILE, one line per element up to the top-level pixel data, meta information
      included, then an empty line:
      "group element VR length" (hexadecimal group and element, length -1 when undefined).
      The VR is the one written in explicit files; in implicit ones the dictionary's when it
      names a single VR, else UN. The items of a sequence of defined length follow it ("FFFE
      E000 !! length"), each followed by its elements; sequences of undefined length are
      listed without their content.
  dicom_reference.py twin FILE SAMPLES OUT [FILE SAMPLES OUT]...
      Writes OUT: FILE's data set as one native explicit little-endian frame holding SAMPLES
      (the raw samples of make_dicom_fixtures.py's .ref files), planar configuration 0; for each
      triple, in one run (pydicom takes most of a second to start).
  dicom_reference.py pixels FILE OUT
      Writes OUT: pydicom's pixel array of FILE's first frame, one byte a sample, rows from the
      top, the samples of a pixel consecutive.
  dicom_reference.py testfiles
      Prints the folder of pydicom's own test files.
"""
import io
import struct
import sys

import pydicom
from pydicom.datadict import dictionary_VR
from pydicom.filereader import data_element_generator
from pydicom.uid import ExplicitVRLittleEndian

IMPLICIT = "1.2.840.10008.1.2"
BIG_ENDIAN = "1.2.840.10008.1.2.2"
PIXEL_DATA = 0x7FE00010


def vr_of(element, implicit):
    if not implicit:
        return element.VR
    try:
        vr = dictionary_VR(element.tag)
    except KeyError:
        return "UN"
    return vr if len(vr) == 2 else "UN"


def length_of(element):
    if getattr(element, "is_undefined_length", False):
        return -1
    return -1 if element.length == 0xFFFFFFFF else element.length


def is_sequence(element, implicit):
    return vr_of(element, implicit) == "SQ" and length_of(element) >= 0


def lines_of(element, implicit, little, out):
    out.append("%04X %04X %s %d" % (element.tag.group, element.tag.element,
                                    vr_of(element, implicit), length_of(element)))
    if not is_sequence(element, implicit):
        return
    value, at = element.value, 0
    while at + 8 <= len(value):
        _, _, length = struct.unpack("<HHI" if little else ">HHI", value[at:at + 8])
        out.append("FFFE E000 !! %d" % length)
        item = io.BytesIO(value[at + 8:at + 8 + length])
        for nested in data_element_generator(item, implicit, little):
            lines_of(nested, implicit, little, out)
        at += 8 + length


def walk(path):
    with open(path, "rb") as f:
        head = f.read(132)
        f.seek(132 if head[128:132] == b"DICM" else 0)
        syntax = None
        lines = []
        for element in data_element_generator(f, False, True,
                                              stop_when=lambda tag, vr, n: tag.group != 2):
            lines_of(element, False, True, lines)
            if element.tag == 0x00020010:
                syntax = element.value.rstrip(b"\0 ").decode()
        if syntax is None:
            # A data set without meta information: explicit when its first VR is two letters.
            at = f.tell()
            first = f.read(6)
            f.seek(at)
            implicit = not (len(first) == 6 and first[4:6].isalpha() and first[4:6].isupper())
        else:
            implicit = syntax == IMPLICIT
        little = syntax != BIG_ENDIAN
        for element in data_element_generator(f, implicit, little,
                                              stop_when=lambda tag, vr, n: tag == PIXEL_DATA):
            lines_of(element, implicit, little, lines)
    print("".join(line + "\n" for line in lines))


def twin(path, samples, out):
    ds = pydicom.dcmread(path, force=True)
    with open(samples, "rb") as f:
        ds.PixelData = f.read()
    ds["PixelData"].VR = "OB" if ds.BitsAllocated == 8 else "OW"
    ds["PixelData"].is_undefined_length = False
    if "NumberOfFrames" in ds:
        del ds.NumberOfFrames
    if "PlanarConfiguration" in ds:
        ds.PlanarConfiguration = 0
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.save_as(out, write_like_original=False)


def pixels(path, out):
    ds = pydicom.dcmread(path)
    array = ds.pixel_array
    if int(getattr(ds, "NumberOfFrames", 1) or 1) > 1:
        array = array[0]
    with open(out, "wb") as f:
        f.write(array.astype("u1").tobytes())


def testfiles():
    import os
    import pydicom.data
    print(os.path.join(os.path.dirname(pydicom.data.__file__), "test_files"))


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "walk":
        for path in sys.argv[2:]:
            walk(path)
    elif len(sys.argv) >= 5 and len(sys.argv) % 3 == 2 and sys.argv[1] == "twin":
        for at in range(2, len(sys.argv), 3):
            twin(*sys.argv[at:at + 3])
    elif len(sys.argv) == 4 and sys.argv[1] == "pixels":
        pixels(*sys.argv[2:])
    elif len(sys.argv) == 2 and sys.argv[1] == "testfiles":
        testfiles()
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
