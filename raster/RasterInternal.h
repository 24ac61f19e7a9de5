// Shared inside raster only: the nearest-neighbour source position of the stretch routines,
// which the bitmap layer's hit test follows too.
#pragma once

#include <cstdint>

namespace raster::detail {

// The source position SrcLo .. SrcHi - 1 whose pixel the nearest stretch of SrcLo .. SrcHi onto
// DstLo .. DstHi paints at destination position Pos, by the pixel grid of FullEdge. SrcHi must
// exceed SrcLo.
int32_t NearestSource(int32_t DstLo, int32_t DstHi, int32_t Pos, int32_t SrcLo, int32_t SrcHi);

} // namespace raster::detail
