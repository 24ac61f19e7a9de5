// Foveon sensors: the coded loader and the development that replaces the channel scaling.
#pragma once

#include "imaging/formats/cameraraw/VLCameraRaw.h"

#include <cstdint>

void x3f_load_raw(TVLCameraRawContext& Context);
// Builds the decoding tree of Codes (length in the top 5 bits, bits right-aligned) from Code.
void build_decoder_codes(TVLCameraRawContext& Context, const uint32_t (&Codes)[1024],
                         uint32_t Code);
void foveon_interpolate(TVLCameraRawContext& Context);

// A curve: its count, then its values; odd around 0 and one step beyond its ends.
int32_t apply_curve(int32_t I, const int16_t* Curve);
int32_t shift_toward_zero(int64_t A, int32_t S);
