// Field access the units of this folder share: numbers stored high byte first, as JPEG 2000
// codestreams and their JP2 boxes keep them.
#pragma once

#include <cstdint>

namespace imaging::detail {

inline uint16_t BigEndian16(const uint8_t* P) {
    return static_cast<uint16_t>(P[0] << 8 | P[1]);
}

inline uint32_t BigEndian32(const uint8_t* P) {
    return uint32_t{P[0]} << 24 | uint32_t{P[1]} << 16 | uint32_t{P[2]} << 8 | P[3];
}

} // namespace imaging::detail
