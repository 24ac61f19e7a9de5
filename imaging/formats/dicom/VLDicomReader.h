// The DICOM reader: the data elements of a file into the params' tag list, one frame of its
// pixel data (native, run-length, lossless or baseline JPEG) into a grey or colour bitmap.
#pragma once

#include "imaging/io/VLFileFormats.h"

// True when the four bytes 128 bytes after the position are "DICM"; the position is restored.
bool IsDICOMStream(TStream& Stream);

// Reads the DICOM file at the stream position. Bitmap may be nil only with ParamsOnly.
void ReadDICOMStream(TStream& Stream, TIOParamsVals& Params, TVLBitmap* Bitmap,
                     TVLProgressRecord& Progress, bool ParamsOnly);
