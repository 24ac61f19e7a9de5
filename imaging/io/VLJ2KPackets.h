// The JPEG 2000 reader's pass over a codestream's packet headers: what its packets declare of the
// decoder's work, the coding passes of every code-block and the bytes of their segments, read
// before OpenJPEG runs so that the load's budget pays for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// What the packet headers of a codestream declare.
struct TJ2KDeclared {
    // The packets read, and the bytes their headers take (with their SOP and EPH markers).
    int64_t Packets = 0;
    int64_t HeaderBytes = 0;
    // The bytes of the packets that give a code-block passes: their headers (with their markers)
    // and the segments they declare. Empty packets, and bytes after a tile-part's last packet,
    // code nothing and count for none.
    int64_t CodedBytes = 0;
    // The coding passes of the code-blocks' contributions, the bytes of their segments as their
    // lengths declare, and each contribution's passes times the samples of its code-block (the
    // decoder runs each pass over the whole code-block).
    int64_t Passes = 0;
    int64_t SegmentBytes = 0;
    double PassSamples = 0;
    // Every tile's packets were followed as their headers declare them, as far as the codestream
    // holds them. False for packet headers that cannot be followed (a damaged header, or one this
    // pass does not read): the counts are then those read before.
    bool Read = false;
};

// Reads Count bytes of the codestream from At into To; the bytes read (fewer at its end, -1 when
// it cannot be read).
using TJ2KRead = std::function<int64_t(int64_t At, uint8_t* To, int64_t Count)>;

/// Reads the packet headers of a codestream of Size bytes from its SOC marker into Declared,
/// through Read: its headers only, stepping over the packets' bodies. Its work, in units, goes to
/// Report (false stops the pass): the bytes it reads, the code-blocks it sets up, the packets it
/// orders and the code-blocks each header walks. False when stopped.
bool ReadJ2KPacketHeaders(const TJ2KRead& Read, int64_t Size,
                          const std::function<bool(int64_t)>& Report, TJ2KDeclared& Declared);
