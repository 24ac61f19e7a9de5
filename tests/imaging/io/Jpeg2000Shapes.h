// Codestreams of JPEG 2000 written bit by bit by the tests, for shapes no encoder makes.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace j2kshapes {

using TBytes = std::vector<uint8_t>;

// The bits of a packet header, most significant first; a byte after an 0xFF byte holds 7 bits.
class TPacketBits {
public:
    void Put(uint32_t Value, int32_t Count) {
        for (int32_t i = Count - 1; i >= 0; --i) {
            FByte = FByte << 1 | ((Value >> i) & 1);
            if (++FBits == FCapacity) Flush();
        }
    }
    TBytes Done() {
        if (FBits > 0) {
            FByte <<= FCapacity - FBits;
            Flush();
        }
        if (!FOut.empty() && FOut.back() == 0xFF) FOut.push_back(0);
        return FOut;
    }

private:
    void Flush() {
        FOut.push_back(static_cast<uint8_t>(FByte));
        FCapacity = FByte == 0xFF ? 7 : 8;
        FByte = 0;
        FBits = 0;
    }
    TBytes FOut;
    uint32_t FByte = 0;
    int32_t FBits = 0, FCapacity = 8;
};

// A tag tree over Width x Height leaves of value 0 (a leaf coded with a Value of its own beside
// nodes of 0), coded against a threshold of one more than the leaf's value: a node's bit is
// written the first time a leaf below it is coded. Leaves left out (Exclude) come after those
// coded: their value is at least 1, and coded against a threshold of 1.
class TZeroTagTree {
public:
    TZeroTagTree(int32_t Width, int32_t Height) {
        for (;;) {
            FLevels.push_back({});
            if (Width == 1 && Height == 1) break;
            Width = (Width + 1) / 2;
            Height = (Height + 1) / 2;
        }
    }
    void Code(TPacketBits& Bits, int32_t X, int32_t Y, uint32_t Value = 0) {
        for (auto level = static_cast<int32_t>(FLevels.size()) - 1; level >= 0; --level)
            if (FLevels[level].emplace(std::pair{X >> level, Y >> level}, true).second) {
                for (uint32_t i = 0; level == 0 && i < Value; ++i)
                    Bits.Put(0, 1);
                Bits.Put(1, 1);
            }
    }
    // The first node on the leaf's path not coded yet is above 0, and so are those below it.
    void Exclude(TPacketBits& Bits, int32_t X, int32_t Y) {
        for (auto level = static_cast<int32_t>(FLevels.size()) - 1; level >= 0; --level) {
            const auto [node, added] =
                FLevels[level].emplace(std::pair{X >> level, Y >> level}, false);
            if (added) Bits.Put(0, 1);
            if (!node->second) return;
        }
    }

private:
    // Each level's coded nodes, true for those of value 0.
    std::vector<std::map<std::pair<int32_t, int32_t>, bool>> FLevels;
};

inline void PutBig16(TBytes& Bytes, uint32_t Value) {
    Bytes.insert(Bytes.end(), {uint8_t(Value >> 8), uint8_t(Value)});
}

inline void PutBig32(TBytes& Bytes, uint32_t Value) {
    PutBig16(Bytes, Value >> 16);
    PutBig16(Bytes, Value & 0xFFFF);
}

// A codestream of one tile of Side x Side holding Data after its SOD marker, in Layers layers, its
// components of 8 bits: one, or two with EmptyComponent, the second in code-blocks of 4 x 4; no
// decomposition level, code-blocks of 2^(Block + 2) on a side; no quantization, 7 guard bits and
// the band's exponent 24, so that a code-block's magnitude has 30 bit-planes.
inline TBytes OneTileCodestream(uint32_t Side, uint16_t Layers, uint8_t Block, bool EmptyComponent,
                                const TBytes& Data) {
    const uint16_t components = EmptyComponent ? 2 : 1;
    TBytes out = {0xFF, 0x4F, 0xFF, 0x51};
    PutBig16(out, 38 + 3 * components);
    PutBig16(out, 0);
    for (const uint32_t v : {Side, Side, 0u, 0u, Side, Side, 0u, 0u})
        PutBig32(out, v);
    PutBig16(out, components);
    for (uint16_t c = 0; c < components; ++c)
        out.insert(out.end(), {7, 1, 1});
    // COD: layer-resolution-component-position order, reversible.
    out.insert(out.end(), {0xFF, 0x52, 0, 12, 0, 0});
    PutBig16(out, Layers);
    out.insert(out.end(), {0, 0, Block, Block, 0, 1});
    // COC of the second component: code-blocks of 4 x 4.
    if (EmptyComponent) out.insert(out.end(), {0xFF, 0x53, 0, 9, 1, 0, 0, 0, 0, 0, 1});
    // QCD: no quantization, 7 guard bits, the band's exponent 24.
    out.insert(out.end(), {0xFF, 0x5C, 0, 4, 7 << 5, 24 << 3});
    out.insert(out.end(), {0xFF, 0x90, 0, 10, 0, 0});
    PutBig32(out, uint32_t(14 + Data.size()));
    out.insert(out.end(), {0, 1, 0xFF, 0x93});
    out.insert(out.end(), Data.begin(), Data.end());
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

// A codestream of one grey tile of Side x Side, no decomposition level, code-blocks of 64 x 64,
// every code-block declaring 88 coding passes over one byte of data (0x55) in the packet of the
// first layer: a guard of 7 bits and an exponent of 24 give its magnitude 30 bit-planes, all 88
// passes, which OpenJPEG runs over the block's samples however few bytes code them. 4096 x 4096
// takes 19 KB, 724 x 724 754 bytes. Layers beyond the first hold empty packets (a zero byte each).
// With EmptyComponent, a second component of the same size in code-blocks of 4 x 4 whose packets
// are all empty. With BlockBytes (at most 511) beyond one, each code-block's passes run over that
// many bytes of varied data, none repeating the byte before it. FirstZeroPlanes: the zero
// bit-planes the first code-block declares (the others none).
inline TBytes ManyPassesCodestream(uint32_t Side, uint16_t Layers = 1, bool EmptyComponent = false,
                                   uint32_t BlockBytes = 1, uint32_t FirstZeroPlanes = 0) {
    constexpr uint32_t Passes = 88;
    const auto blocks = static_cast<int32_t>((Side + 63) / 64);
    TPacketBits bits;
    // A packet that is not empty.
    bits.Put(1, 1);
    TZeroTagTree inclusion(blocks, blocks), zeroPlanes(blocks, blocks);
    for (int32_t y = 0; y < blocks; ++y)
        for (int32_t x = 0; x < blocks; ++x) {
            inclusion.Code(bits, x, y);
            zeroPlanes.Code(bits, x, y, x == 0 && y == 0 ? FirstZeroPlanes : 0);
            // The passes: nine ones, then the count beyond 37 in seven bits.
            bits.Put(0x1FF, 9);
            bits.Put(Passes - 37, 7);
            // No more length bits than the passes bring (3 + log2 88): the length.
            bits.Put(0, 1);
            bits.Put(BlockBytes, 9);
        }
    TBytes data = bits.Done();
    if (BlockBytes == 1)
        data.insert(data.end(), static_cast<size_t>(blocks) * blocks, 0x55);
    else
        for (size_t i = 0; i < static_cast<size_t>(blocks) * blocks * BlockBytes; ++i)
            data.push_back(static_cast<uint8_t>(1 + i * 7 % 250));
    // The other packets, in the order layer, then component: empty.
    const uint16_t components = EmptyComponent ? 2 : 1;
    data.insert(data.end(), size_t{Layers} * components - 1, 0);
    return OneTileCodestream(Side, Layers, 4, EmptyComponent, data);
}

// Codestream, one of OneTileCodestream's, with an RGN segment for its first component in the main
// header, of shift MainShift, and one in its tile-part header, of shift TileShift (which applies to
// the tile).
inline TBytes WithRegionShifts(TBytes Codestream, uint8_t MainShift, uint8_t TileShift) {
    const auto rgn = [](uint8_t Shift) { return TBytes{0xFF, 0x5E, 0, 5, 0, 0, Shift}; };
    const TBytes sot = {0xFF, 0x90};
    const auto at = std::search(Codestream.begin(), Codestream.end(), sot.begin(), sot.end()) -
                    Codestream.begin();
    // The tile-part's length, after its marker, length and index.
    const uint32_t length =
        (uint32_t{Codestream[at + 6]} << 24 | uint32_t{Codestream[at + 7]} << 16 |
         uint32_t{Codestream[at + 8]} << 8 | Codestream[at + 9]) +
        7;
    for (int32_t i = 0; i < 4; ++i)
        Codestream[at + 6 + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
    // Its SOD marker ends the tile-part header of 12 bytes.
    const TBytes inTile = rgn(TileShift);
    Codestream.insert(Codestream.begin() + at + 12, inTile.begin(), inTile.end());
    const TBytes inMain = rgn(MainShift);
    Codestream.insert(Codestream.begin() + at, inMain.begin(), inMain.end());
    return Codestream;
}

// A codestream of one grey tile of Side x Side, no decomposition level, one layer, code-blocks of
// 2^BlockExponent on a side (2 to 6), coded as ManyPassesCodestream's: the first CodedBlocks
// code-blocks in raster order declare Passes coding passes each (at most 164) over BlockBytes
// bytes, and ZeroPlanes of their 30 bit-planes zero, the others are not included, and PaddingBytes
// follow the packet, which OpenJPEG skips. The padding
// is of a pattern in which no byte repeats the one before it (and none is 0xFF); so is every
// VariedEvery-th byte of the segments, the others zeros (all of them zeros when VariedEvery is 0).
inline TBytes PaddedCodestream(uint32_t Side, uint8_t BlockExponent, uint32_t CodedBlocks,
                               uint32_t BlockBytes, uint32_t VariedEvery, uint32_t PaddingBytes,
                               uint32_t Passes = 1, uint32_t ZeroPlanes = 0) {
    const auto blocks = static_cast<int32_t>((Side + (1u << BlockExponent) - 1) >> BlockExponent);
    TPacketBits bits;
    bits.Put(1, 1);
    TZeroTagTree inclusion(blocks, blocks), zeroPlanes(blocks, blocks);
    uint32_t block = 0;
    for (int32_t y = 0; y < blocks; ++y)
        for (int32_t x = 0; x < blocks; ++x, ++block) {
            if (block >= CodedBlocks) {
                inclusion.Exclude(bits, x, y);
                continue;
            }
            inclusion.Code(bits, x, y);
            zeroPlanes.Code(bits, x, y, ZeroPlanes);
            // The passes, the length bits beyond the three a code-block starts with (and those
            // the passes bring), the length.
            if (Passes == 1)
                bits.Put(0, 1);
            else if (Passes == 2)
                bits.Put(2, 2);
            else if (Passes <= 5)
                bits.Put(12 | (Passes - 3), 4);
            else if (Passes <= 36)
                bits.Put((15 << 5) | (Passes - 6), 9);
            else
                bits.Put((0x1FF << 7) | (Passes - 37), 16);
            const int32_t passBits = std::bit_width(Passes) - 1;
            const int32_t lengthBits = std::max<int32_t>(3 + passBits, std::bit_width(BlockBytes));
            for (int32_t i = 3 + passBits; i < lengthBits; ++i)
                bits.Put(1, 1);
            bits.Put(0, 1);
            bits.Put(BlockBytes, lengthBits);
        }
    TBytes data = bits.Done();
    const auto pattern = [](size_t I) { return static_cast<uint8_t>(1 + I * 13 % 250); };
    const size_t segments = size_t{std::min(CodedBlocks, block)} * BlockBytes;
    for (size_t i = 0; i < segments; ++i)
        data.push_back(VariedEvery != 0 && i % VariedEvery == VariedEvery - 1 ? pattern(i) : 0);
    for (size_t i = 0; i < PaddingBytes; ++i)
        data.push_back(pattern(i));
    return OneTileCodestream(Side, 1, static_cast<uint8_t>(BlockExponent - 2), false, data);
}

} // namespace j2kshapes
