// The JPEG 2000 reader's coding segments and its pass over a codestream's packet headers: what the
// main header and the tile-part headers set of how packets are laid out and coded, and what the
// packets declare of the decoder's work, the coding passes of every code-block and the bytes of
// their segments, read before OpenJPEG runs so that the load's budget pays for them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

// Decomposition levels a coding style may declare (OpenJPEG's limit, 33 resolutions).
constexpr int32_t J2KMaxLevels = 32;

// A component's coding style (COD or COC): decomposition levels, code-block size exponents and
// style, and each resolution's precinct exponents (width in the low nibble, height in the high
// one).
struct TJ2KStyle {
    int32_t Levels = 0;
    int32_t BlockX = 6, BlockY = 6;
    uint8_t BlockStyle = 0;
    std::array<uint8_t, J2KMaxLevels + 1> Precincts{};
};

// The parts of a quantization segment (QCD or QCC) that bound a code-block's bit-planes: its
// guard bits and the exponent of each sub-band, in the order LL, then HL, LH and HH of each
// resolution (one for LL alone when the others are derived from it).
struct TJ2KQuantization {
    int32_t Guard = 0;
    std::vector<uint8_t> Exponents;
    // Scalar derived: the other bands' exponents derive from LL's, one less for each resolution
    // after the first.
    bool Derived = false;
};

// A progression of a POC segment: its order over layers [0, Layers), resolutions [R0, R1) and
// components [C0, C1).
struct TJ2KProgression {
    int32_t Order = 0;
    int32_t R0 = 0, C0 = 0, Layers = 0, R1 = 0, C1 = 0;
};

// The coding segments of the main header, or of one tile's tile-part headers (which override the
// main header's).
struct TJ2KCoding {
    // The COD segment's layers, progression order, SOP and EPH markers and style.
    std::optional<int32_t> Layers;
    int32_t Order = 0;
    bool Sop = false, Eph = false;
    std::optional<TJ2KStyle> Style;
    // COC segments' styles, QCD's and QCC's quantizations, by component.
    std::map<int32_t, TJ2KStyle> ComponentStyles;
    std::optional<TJ2KQuantization> Quantization;
    std::map<int32_t, TJ2KQuantization> ComponentQuantizations;
    // Each component's region-of-interest shift, of its last RGN segment.
    std::map<int32_t, int32_t> RoiShifts;
    // Its POC segments' progressions.
    std::vector<TJ2KProgression> Changes;
    // The packet headers of its PPM segments (main header) or PPT segments (tile), one after
    // another.
    std::vector<uint8_t> Packed;
    bool HasPacked = false;
    // A segment the decoder takes but the packet-header pass cannot follow: an unknown progression
    // order, a damaged POC, PPM or PPT segment, a precinct of no width or height above the lowest
    // resolution.
    bool Unfollowable = false;
    // The data of the tile's tile-parts that hold bytes after their SOD markers, [begin, end) in
    // the codestream, in its order (none for the main header's).
    std::vector<std::pair<int64_t, int64_t>> Parts;
};

/// Takes the body of a COD, COC, QCD, QCC, RGN, POC, PPM (main header, InTile false) or PPT
/// (tile-part header) segment of a codestream of Components components into Coding; other
/// segments are ignored. False when it is damaged.
bool ReadJ2KCodingSegment(uint16_t Marker, const uint8_t* Body, size_t Size, int32_t Components,
                          bool InTile, TJ2KCoding& Coding);

// The codestream's grid (SIZ): the picture's and the first tile's corners, the tiles' size and
// count, and each component's sampling step.
struct TJ2KGrid {
    int64_t X1 = 0, Y1 = 0, X0 = 0, Y0 = 0, TileWidth = 0, TileHeight = 0, TileX0 = 0, TileY0 = 0;
    int64_t TilesAcross = 0, TilesDown = 0;
    std::vector<std::pair<int64_t, int64_t>> Steps;
};

// The headers of a codestream: the main header's coding, each tile's (by index, for the tiles
// that have tile-parts), and the tile of each tile-part whose header reaches its SOD marker, in
// the codestream's order (the packed headers of PPM segments are theirs in that order).
struct TJ2KHeaders {
    TJ2KCoding Main;
    std::map<int64_t, TJ2KCoding> Tiles;
    std::vector<int64_t> PartTiles;
};

// What the packet headers of a codestream declare.
struct TJ2KDeclared {
    // The packets read, and the bytes their headers take (with their SOP and EPH markers).
    int64_t Packets = 0;
    int64_t HeaderBytes = 0;
    // The bytes of the packets that give a code-block passes: their headers (with their markers)
    // and the bytes of their segments that differ from the byte before them (ChangedBytes; a
    // body's first byte counted), as far as a code-block's segments can code the bit-planes its
    // passes reach (a bit or two a sample a plane): runs of one byte, a segment's bytes past those,
    // and bytes for passes beyond the code-block's bit-planes code nothing. Empty packets, and
    // bytes after a tile-part's last packet, code nothing and count for none.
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

/// Reads the packet headers of a codestream of Size bytes, whose grid and headers are Grid and
/// Headers, into Declared, through Read: its packet headers, and the bodies of the packets that
/// give code-blocks passes, whose bytes it counts; it steps over the others' bodies. Its work, in
/// units, goes to Report (false stops the pass): the bytes it reads, the code-blocks it sets up,
/// the packets it orders and the code-blocks each header walks. False when stopped.
bool ReadJ2KPacketHeaders(const TJ2KRead& Read, int64_t Size, const TJ2KGrid& Grid,
                          const TJ2KHeaders& Headers, const std::function<bool(int64_t)>& Report,
                          TJ2KDeclared& Declared);

/// The bytes of Bytes[1, Count) that differ from the byte before them.
int64_t ChangedBytes(const uint8_t* Bytes, size_t Count);
