// Recognises a camera raw file and fills the decoding context: names, geometry, filter
// pattern, levels, multipliers, colour matrix, loader and data position.
#pragma once

#include "imaging/formats/cameraraw/VLCameraRaw.h"

// 0 when the file is recognised (the stream then stands at DataOffset), 1 otherwise.
int32_t identify_camera(TVLCameraRawContext& Context);

bool nikon_packed_is_compressed(TVLCameraRawContext& Context);
bool nikon_e990_probe(TVLCameraRawContext& Context);
bool nikon_e2100_probe(TVLCameraRawContext& Context);
bool minolta_z2_probe(TVLCameraRawContext& Context);
