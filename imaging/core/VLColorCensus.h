// What a writer needs to know of a picture's colours to choose the depth of its file. The bits per
// sample left in the parameters by the last file read are a wish: a writer follows it only when
// the picture's colours fit it exactly, and otherwise takes the depth the picture needs.
#pragma once

#include "imaging/core/VLDefs.h"

#include <bitset>

class TVLBitmap;

struct TVLColorCensus {
    // Distinct colours, counted up to the limit given; one more than the limit when there are
    // more.
    int32_t Colors = 0;
    // Every pixel is black or white.
    bool BlackAndWhite = true;
    // Every pixel is grey.
    bool Grey = true;
    // Every 8-bit sample value found: red, green and blue, and the alpha when it was counted.
    std::bitset<256> Samples;

    // The picture holds at most Count colours.
    bool ColorsFit(int64_t Count) const { return Colors <= Count; }
    // Every sample is a level of a Bits-bit sample widened to 8 bits, Round(k x 255 / (2^Bits -
    // 1)), so that Bits bits a sample keep it exactly (any sample fits 8 bits or more).
    bool SamplesFit(int32_t Bits) const;
};

// The census of a picture of any pixel format, read as 24-bit pixels; the colours are counted up
// to Limit. Alpha, when given (a vl8g alpha channel of the picture's size), adds its samples.
TVLColorCensus TakeColorCensus(TVLBitmap& Picture, int32_t Limit = 256, TVLBitmap* Alpha = nullptr);
