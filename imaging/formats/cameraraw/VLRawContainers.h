// Parsers of the containers camera raw files come in: TIFF directories with their raw
// sub-directories, the EXIF directory and Nikon or Olympus maker notes; Canon CIFF heaps; the
// Rollei text header; the Foveon property section. Each stores in the context what the camera
// rules and the loaders need.
#pragma once

#include "imaging/formats/cameraraw/VLCameraRaw.h"

void parse_tiff_ifds(TVLCameraRawContext& Context, int64_t Base);
void parse_raw_subifd(TVLCameraRawContext& Context, int64_t Base);
void parse_exif_ifd(TVLCameraRawContext& Context, int64_t Base);
void parse_maker_note(TVLCameraRawContext& Context);
void parse_ciff_heap(TVLCameraRawContext& Context, int64_t Offset, int64_t Length);
void read_white_sample_block(TVLCameraRawContext& Context);
void parse_rollei_header(TVLCameraRawContext& Context);
void parse_foveon(TVLCameraRawContext& Context);
