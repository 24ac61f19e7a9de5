// Fast paths of the blits that tests compare with their plain twins.
#pragma once

#include <cstdint>

// Row copies of 24-bit pixels into 32-bit ones use byte shuffles (AVX2 or SSSE3) where the
// processor has them; false keeps the plain loop, which gives the same bytes.
extern bool GdiShuffleCopies;

// The halftone stretch weighs two neighbouring source pixels with one multiply-add (SSSE3), weighs
// rows and divides eight sums a step (AVX2) or divides four (SSE2) where it can; false keeps the
// tap-by-tap loops, which give the same bytes.
extern bool GdiVectorHalftone;

// Copies Count 24-bit pixels from Source into 32-bit pixels at Dest, 0 in each fourth byte. Reads
// no byte past the Count-th source pixel. Streaming: the shuffled stores bypass the cache, for
// copies too large to stay in it.
void Bgr24ToBgrx32Row(const uint8_t* Source, uint8_t* Dest, int32_t Count, bool Streaming = false);
