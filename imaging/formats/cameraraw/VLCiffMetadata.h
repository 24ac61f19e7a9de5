// The metadata of Canon CIFF files: texts and size as EXIF fields, two camera records as the
// maker note, the smallest embedded JPEG as the EXIF thumbnail.
#pragma once

#include "imaging/io/VLFileFormats.h"

// Called with the stream at position 0; a stream that is not CIFF leaves Params as they were.
void read_ciff_metadata(TStream& Stream, TIOParamsVals& Params);
