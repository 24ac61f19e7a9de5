// The JPEG 2000 reader's pass over a codestream's packet headers.
#include "imaging/io/VLJ2KPackets.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace {

constexpr int32_t MaxLevels = 32;
// Code-blocks or precincts of a tile this pass sets up at most.
constexpr int64_t MaxBlockCount = int64_t{1} << 26;
// Zero bit-planes a code-block may declare: more than any sample's bits.
constexpr int32_t MaxZeroPlanes = 96;

// Work units: a code-block set up, a packet placed in its order, a code-block a header walks.
constexpr int64_t BlockSetupUnits = 16;
constexpr int64_t PacketUnits = 64;
constexpr int64_t BlockVisitUnits = 8;
// Units gathered before a report.
constexpr int64_t ReportUnits = int64_t{1} << 16;
// Bytes of the codestream read at a time, and the most a read may ask for (a marker segment's
// body fits): the tile-parts of tiles read out of order cost a read each.
constexpr int64_t ReadBytes = int64_t{1} << 14;
constexpr int64_t WindowBytes = int64_t{1} << 17;

uint16_t Big16(const uint8_t* P) {
    return static_cast<uint16_t>(P[0] << 8 | P[1]);
}

uint32_t Big32(const uint8_t* P) {
    return uint32_t{P[0]} << 24 | uint32_t{P[1]} << 16 | uint32_t{P[2]} << 8 | P[3];
}

// Ceiling of A / 2^Shift for A above -2^Shift.
int64_t CeilShift(int64_t A, int32_t Shift) {
    return (A + (int64_t{1} << Shift) - 1) >> Shift;
}

int64_t CeilDivide(int64_t A, int64_t B) {
    return (A + B - 1) / B;
}

int32_t FloorLog2(uint32_t Value) {
    int32_t log = 0;
    while (Value > 1) {
        Value >>= 1;
        ++log;
    }
    return log;
}

enum TOrder : int32_t { LRCP, RLCP, RPCL, PCRL, CPRL };

// A component's coding style (COD or COC): decomposition levels, code-block size exponents and
// style, and each resolution's precinct exponents (width in the low nibble).
struct TStyle {
    int32_t Levels = 0;
    int32_t BlockX = 6, BlockY = 6;
    uint8_t BlockStyle = 0;
    std::array<uint8_t, MaxLevels + 1> Precincts{};
};

// The COD segment: SOP and EPH markers, the progression order and the layers, and the style.
struct TCod {
    bool Sop = false, Eph = false;
    int32_t Order = LRCP;
    int32_t Layers = 1;
    TStyle Style;
};

// A progression: its order over layers [0, Layers), resolutions [R0, R1) and components [C0, C1).
struct TProgression {
    int32_t Order = LRCP;
    int32_t R0 = 0, C0 = 0, Layers = 0, R1 = 0, C1 = 0;
};

// The coding of the main header, or of one tile's tile-part headers.
struct TCoding {
    std::optional<TCod> Cod;
    std::map<int32_t, TStyle> Coc;
    std::vector<TProgression> Changes;
};

bool ParseStyle(const uint8_t* P, size_t Size, bool UserPrecincts, TStyle& Style) {
    if (Size < 5 || P[0] > MaxLevels || P[1] > 8 || P[2] > 8 || P[1] + P[2] > 8) return false;
    Style.Levels = P[0];
    Style.BlockX = P[1] + 2;
    Style.BlockY = P[2] + 2;
    Style.BlockStyle = P[3];
    const size_t resolutions = static_cast<size_t>(Style.Levels) + 1;
    if (UserPrecincts && Size < 5 + resolutions) return false;
    for (size_t r = 0; r < resolutions; ++r) {
        Style.Precincts[r] = UserPrecincts ? P[5 + r] : 0xFF;
        // Precincts of the resolutions beyond the lowest are split between two bands.
        if (r > 0 && ((Style.Precincts[r] & 0x0F) == 0 || (Style.Precincts[r] >> 4) == 0))
            return false;
    }
    return true;
}

// The samples of one component of a tile, and the tile's corner on the reference grid.
struct TArea {
    int64_t X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
    int64_t TileX0 = 0, TileY0 = 0;
};

// A code-block as the packets build it up.
struct TBlock {
    uint32_t Samples = 0;
    bool Included = false;
    uint8_t LengthBits = 3;
    // The passes of the segment being filled, and the most it takes (0 before the first).
    uint8_t SegmentPasses = 0;
    uint8_t SegmentMost = 0;
};

// A tag tree over Width x Height leaves, decoded a threshold at a time.
class TTagTree {
public:
    void Reset(int32_t Width, int32_t Height) {
        FLevels.clear();
        for (;;) {
            FLevels.push_back({Width, Height, std::vector<TNode>(size_t(Width) * size_t(Height))});
            if (Width <= 1 && Height <= 1) break;
            Width = (Width + 1) / 2;
            Height = (Height + 1) / 2;
        }
    }
    // Reads bits until the leaf's value is known to be below Threshold or not; true when it is.
    template <typename ReadBit> bool Below(int32_t X, int32_t Y, int32_t Threshold, ReadBit&& Bit) {
        int32_t low = 0;
        TNode* leaf = nullptr;
        for (auto level = static_cast<int32_t>(FLevels.size()) - 1; level >= 0; --level) {
            TLevel& l = FLevels[static_cast<size_t>(level)];
            TNode& node = l.Nodes[size_t(Y >> level) * size_t(l.Width) + size_t(X >> level)];
            if (low > node.Low)
                node.Low = low;
            else
                low = node.Low;
            while (low < Threshold && !node.Known) {
                if (Bit())
                    node.Known = true;
                else
                    ++low;
            }
            node.Low = low;
            leaf = &node;
        }
        return leaf->Known && leaf->Low < Threshold;
    }
    bool Known(int32_t X, int32_t Y) const {
        return FLevels[0].Nodes[size_t(Y) * size_t(FLevels[0].Width) + size_t(X)].Known;
    }

private:
    struct TNode {
        int32_t Low = 0;
        bool Known = false;
    };
    struct TLevel {
        int32_t Width, Height;
        std::vector<TNode> Nodes;
    };
    std::vector<TLevel> FLevels;
};

// The code-blocks of a precinct in one band, in raster order, with their tag trees.
struct TPrecinctBand {
    int32_t Width = 0, Height = 0;
    std::vector<TBlock> Blocks;
    TTagTree Inclusion, ZeroPlanes;
};

struct TPrecinct {
    std::vector<TPrecinctBand> Bands;
    // Where the position-driven orders reach the precinct on the reference grid.
    int64_t X = 0, Y = 0;
};

struct TResolution {
    std::vector<TPrecinct> Precincts;
};

struct TComponent {
    TStyle Style;
    std::vector<TResolution> Resolutions;
};

struct TPacket {
    uint16_t Layer;
    uint8_t Resolution;
    uint16_t Component;
    uint32_t Precinct;
};

// Bytes of the codestream through a window read at a time: the pass reads the headers and steps
// over the packets' bodies, which it never reads.
class TWindow {
public:
    TWindow(const TJ2KRead& Read, int64_t Size) : FRead(Read), FSize(Size) {}
    int64_t Size() const { return FSize; }
    // Count bytes from At (Count at most WindowBytes), valid until the next call; nil when the
    // codestream does not hold them. Read adds the bytes read.
    const uint8_t* Get(int64_t At, int64_t Count, int64_t& Read) {
        if (At < FAt || At + Count > FAt + FHeld) {
            if (At < 0 || Count > WindowBytes || At + Count > FSize) return nullptr;
            FBytes.resize(static_cast<size_t>(WindowBytes));
            FAt = At;
            FHeld = FRead(At, FBytes.data(), std::min(std::max(Count, ReadBytes), FSize - At));
            Read += std::max<int64_t>(FHeld, 0);
            if (FHeld < Count) {
                FHeld = 0;
                return nullptr;
            }
        }
        return FBytes.data() + (At - FAt);
    }

private:
    const TJ2KRead& FRead;
    const int64_t FSize;
    std::vector<uint8_t> FBytes;
    int64_t FAt = 0, FHeld = 0;
};

// Bytes read from a position, of the codestream's window or of memory; Over once a read went
// past End, or failed.
struct TSource {
    TWindow* Window = nullptr;
    const uint8_t* Bytes = nullptr;
    int64_t At = 0, End = 0;
    bool Over = false;
    int64_t Read = 0;

    // The two bytes at At as a marker, 0 where there are none.
    uint16_t MarkerAt() {
        if (At + 2 > End) return 0;
        const uint8_t* p = Bytes != nullptr ? Bytes + At : Window->Get(At, 2, Read);
        return p != nullptr ? Big16(p) : 0;
    }
    bool Next(uint8_t& Byte) {
        const uint8_t* p = At >= End          ? nullptr
                           : Bytes != nullptr ? Bytes + At
                                              : Window->Get(At, 1, Read);
        if (p == nullptr) {
            Over = true;
            return false;
        }
        Byte = *p;
        ++At;
        return true;
    }
};

// The bits of a packet header: a byte after an 0xFF byte holds seven.
class TBitReader {
public:
    explicit TBitReader(TSource& Source) : FSource(Source) {}
    bool Over() const { return FSource.Over; }
    uint32_t Bit() {
        if (FLeft == 0) {
            uint8_t byte = 0;
            if (!FSource.Next(byte)) return 0;
            FByte = byte;
            FLeft = FAfterFF ? 7 : 8;
            FAfterFF = FByte == 0xFF;
        }
        --FLeft;
        return (FByte >> FLeft) & 1;
    }
    uint64_t Bits(int32_t Count) {
        uint64_t value = 0;
        for (int32_t i = 0; i < Count; ++i)
            value = value << 1 | Bit();
        return value;
    }
    // The header ends on a whole byte; after an 0xFF byte, the byte that follows is its.
    void End() {
        if (FAfterFF) {
            if (FSource.At >= FSource.End) FSource.Over = true;
            ++FSource.At;
        }
        FLeft = 0;
        FAfterFF = false;
    }

private:
    TSource& FSource;
    uint32_t FByte = 0;
    int32_t FLeft = 0;
    bool FAfterFF = false;
};

// A tile: its coding, its tile-parts' packet data and the packet headers packed in PPM or PPT
// segments for it.
struct TTile {
    TCoding Coding;
    std::vector<std::pair<int64_t, int64_t>> Parts;
    std::vector<uint8_t> Packed;
    bool HasPacked = false;
};

// The codestream's grid (SIZ).
struct TGrid {
    int64_t X1 = 0, Y1 = 0, X0 = 0, Y0 = 0, TileWidth = 0, TileHeight = 0, TileX0 = 0, TileY0 = 0;
    int64_t Across = 0, Down = 0;
    std::vector<std::pair<int64_t, int64_t>> Steps;
};

class TPacketPass {
public:
    TPacketPass(const TJ2KRead& Read, int64_t Size, const std::function<bool(int64_t)>& Report,
                TJ2KDeclared& Declared)
        : FWindow(Read, Size), FSize(Size), FReport(Report), FDeclared(Declared) {}

    // False when stopped.
    bool Run() {
        FDeclared = {};
        if (!ReadHeaders()) return !FStopped;
        for (auto& [index, tile] : FTiles) {
            if (!ReadTile(index, tile)) return !FStopped;
            tile = {};
        }
        FDeclared.Read = true;
        return Pay(0, true);
    }

private:
    // Counts Units of work, reporting them once they gather; false when the pass stops.
    bool Pay(int64_t Units, bool Now = false) {
        FUnpaid += Units;
        if (FUnpaid < ReportUnits && !Now) return true;
        if (!FReport(std::exchange(FUnpaid, 0))) FStopped = true;
        return !FStopped;
    }

    bool ReadSegment(uint16_t Marker, const uint8_t* P, size_t Size, TCoding& Coding, TTile* Tile) {
        const size_t indexBytes = FGrid.Steps.size() > 256 ? 2 : 1;
        const auto components = static_cast<int32_t>(FGrid.Steps.size());
        if (Marker == 0xFF52) {
            if (Size < 5) return false;
            TCod cod;
            cod.Sop = (P[0] & 2) != 0;
            cod.Eph = (P[0] & 4) != 0;
            cod.Order = P[1];
            cod.Layers = Big16(P + 2);
            if (cod.Order > CPRL || cod.Layers == 0 ||
                !ParseStyle(P + 5, Size - 5, P[0] & 1, cod.Style))
                return false;
            Coding.Cod = cod;
        } else if (Marker == 0xFF53) {
            if (Size < indexBytes + 1) return false;
            const int32_t component = indexBytes == 2 ? Big16(P) : P[0];
            TStyle style;
            if (component >= components ||
                !ParseStyle(P + indexBytes + 1, Size - indexBytes - 1, P[indexBytes] & 1, style))
                return false;
            Coding.Coc[component] = style;
        } else if (Marker == 0xFF5F) {
            const size_t entry = 5 + 2 * indexBytes;
            if (Size < entry || Size % entry != 0) return false;
            for (size_t at = 0; at < Size; at += entry) {
                const uint8_t* e = P + at;
                TProgression change;
                change.R0 = e[0];
                change.C0 = indexBytes == 2 ? Big16(e + 1) : e[1];
                change.Layers = Big16(e + 1 + indexBytes);
                change.R1 = e[3 + indexBytes];
                const size_t c1 = 4 + indexBytes;
                change.C1 = indexBytes == 2 ? Big16(e + c1) : e[c1];
                if (change.C1 == 0) change.C1 = indexBytes == 2 ? 16384 : 256;
                change.Order = e[c1 + indexBytes];
                if (change.Order > CPRL) return false;
                Coding.Changes.push_back(change);
            }
        } else if (Marker == 0xFF61 && Tile != nullptr) {
            if (Size < 1) return false;
            Tile->Packed.insert(Tile->Packed.end(), P + 1, P + Size);
            Tile->HasPacked = true;
        } else if (Marker == 0xFF60 && Tile == nullptr) {
            if (Size < 1) return false;
            FPacked.insert(FPacked.end(), P + 1, P + Size);
            FHasPacked = true;
        }
        return true;
    }

    bool ReadSiz() {
        const uint8_t* head = Get(0, 6);
        if (head == nullptr || Big16(head) != 0xFF4F || Big16(head + 2) != 0xFF51) return false;
        const uint8_t* b = Get(0, 4 + Big16(head + 4));
        if (b == nullptr || Big16(b + 4) < 38) return false;
        FGrid.X1 = Big32(b + 8), FGrid.Y1 = Big32(b + 12);
        FGrid.X0 = Big32(b + 16), FGrid.Y0 = Big32(b + 20);
        FGrid.TileWidth = Big32(b + 24), FGrid.TileHeight = Big32(b + 28);
        FGrid.TileX0 = Big32(b + 32), FGrid.TileY0 = Big32(b + 36);
        const int32_t components = Big16(b + 40);
        const int32_t length = Big16(b + 4);
        if (length != 38 + 3 * components || components == 0 || FGrid.X1 <= FGrid.X0 ||
            FGrid.Y1 <= FGrid.Y0 || FGrid.TileWidth == 0 || FGrid.TileHeight == 0 ||
            FGrid.TileX0 > FGrid.X0 || FGrid.TileY0 > FGrid.Y0)
            return false;
        for (int32_t c = 0; c < components; ++c) {
            const int64_t dx = b[42 + 3 * c + 1], dy = b[42 + 3 * c + 2];
            if (dx == 0 || dy == 0) return false;
            FGrid.Steps.emplace_back(dx, dy);
        }
        FGrid.Across = CeilDivide(FGrid.X1 - FGrid.TileX0, FGrid.TileWidth);
        FGrid.Down = CeilDivide(FGrid.Y1 - FGrid.TileY0, FGrid.TileHeight);
        FAt = 4 + length;
        return true;
    }

    // Reads the marker segments from FAt up to the SOT, SOD or end marker, into Coding.
    bool ReadSegments(TCoding& Coding, TTile* Tile, int64_t End, uint16_t& Marker) {
        for (;;) {
            const uint8_t* head = FAt + 2 <= End && Pay(PacketUnits) ? Get(FAt, 2) : nullptr;
            if (head == nullptr) return false;
            Marker = Big16(head);
            if (Marker == 0xFF90 || Marker == 0xFF93 || Marker == 0xFFD9) return true;
            head = FAt + 4 <= End ? Get(FAt, 4) : nullptr;
            if (head == nullptr || head[0] != 0xFF) return false;
            const int64_t length = Big16(head + 2);
            const uint8_t* body =
                length >= 2 && FAt + 2 + length <= End ? Get(FAt + 4, length - 2) : nullptr;
            if (body == nullptr ||
                !ReadSegment(Marker, body, static_cast<size_t>(length - 2), Coding, Tile))
                return false;
            FAt += 2 + length;
        }
    }

    // The main header and every tile-part header, each tile-part's data noted for its tile.
    bool ReadHeaders() {
        uint16_t marker = 0;
        if (!ReadSiz() || !ReadSegments(FMain, nullptr, FSize, marker) || marker != 0xFF90 ||
            !FMain.Cod)
            return false;
        size_t packed = 0;
        for (const uint8_t* sot = nullptr;
             FAt + 12 <= FSize && (sot = Get(FAt, 12)) != nullptr && Big16(sot) == 0xFF90;) {
            const int64_t index = Big16(sot + 4);
            const int64_t length = Big32(sot + 6);
            if (index >= FGrid.Across * FGrid.Down || (length != 0 && length < 14)) return false;
            // A tile-part that runs to the end holds the bytes before the end marker.
            int64_t end = length == 0 ? FSize : std::min(FAt + length, FSize);
            const uint8_t* last = length == 0 && end >= 2 ? Get(end - 2, 2) : nullptr;
            if (last != nullptr && Big16(last) == 0xFFD9) end -= 2;
            TTile& tile = FTiles[index];
            FAt += 12;
            if (!ReadSegments(tile.Coding, &tile, end, marker) || marker != 0xFF93) {
                // A codestream cut short in a tile-part header: the packets before count.
                return !FStopped && end == FSize;
            }
            tile.Parts.emplace_back(FAt + 2, end);
            if (FHasPacked) {
                // The packed headers of the tile-parts, one after another, each after its length.
                if (packed + 4 > FPacked.size()) return false;
                const size_t bytes = Big32(FPacked.data() + packed);
                if (bytes > FPacked.size() - packed - 4) return false;
                tile.Packed.insert(tile.Packed.end(), FPacked.begin() + long(packed + 4),
                                   FPacked.begin() + long(packed + 4 + bytes));
                tile.HasPacked = true;
                packed += 4 + bytes;
            }
            if (length == 0 || end >= FSize) break;
            FAt = end;
        }
        return true;
    }

    // The style of a component of a tile: its tile-part COC, its tile-part COD, the main COC,
    // the main COD.
    const TStyle& StyleOf(const TCoding& Tile, int32_t Component) const {
        if (const auto found = Tile.Coc.find(Component); found != Tile.Coc.end())
            return found->second;
        if (Tile.Cod) return Tile.Cod->Style;
        if (const auto found = FMain.Coc.find(Component); found != FMain.Coc.end())
            return found->second;
        return FMain.Cod->Style;
    }

    // Builds the precincts and code-blocks of a tile-component whose samples span Area.
    bool BuildComponent(const TArea& Area, int64_t Dx, int64_t Dy, int64_t& Blocks,
                        TComponent& Component) {
        const TStyle& style = Component.Style;
        const int32_t levels = style.Levels;
        Component.Resolutions.resize(static_cast<size_t>(levels) + 1);
        for (int32_t r = 0; r <= levels; ++r) {
            const int32_t shift = levels - r;
            const int64_t rx0 = CeilShift(Area.X0, shift), rx1 = CeilShift(Area.X1, shift);
            const int64_t ry0 = CeilShift(Area.Y0, shift), ry1 = CeilShift(Area.Y1, shift);
            if (rx1 <= rx0 || ry1 <= ry0) continue;
            const int32_t px = style.Precincts[static_cast<size_t>(r)] & 0x0F;
            const int32_t py = style.Precincts[static_cast<size_t>(r)] >> 4;
            const int64_t firstX = rx0 >> px, firstY = ry0 >> py;
            const int64_t across = CeilShift(rx1, px) - firstX, down = CeilShift(ry1, py) - firstY;
            if (across * down > MaxBlockCount) return false;
            TResolution& resolution = Component.Resolutions[static_cast<size_t>(r)];
            resolution.Precincts.resize(static_cast<size_t>(across * down));
            const int32_t split = r == 0 ? 0 : 1;
            const int32_t bx = std::min(style.BlockX, px - split);
            const int32_t by = std::min(style.BlockY, py - split);
            const int32_t level = shift + split;
            for (int64_t j = 0; j < down; ++j)
                for (int64_t i = 0; i < across; ++i) {
                    TPrecinct& precinct = resolution.Precincts[static_cast<size_t>(j * across + i)];
                    const int64_t cx0 = (firstX + i) << px, cy0 = (firstY + j) << py;
                    // The orders by position reach a precinct at its corner on the reference
                    // grid, the tile's corner for those the tile's edge cuts.
                    precinct.X = i == 0 && (rx0 & ((int64_t{1} << px) - 1)) != 0
                                     ? Area.TileX0
                                     : (cx0 << shift) * Dx;
                    precinct.Y = j == 0 && (ry0 & ((int64_t{1} << py) - 1)) != 0
                                     ? Area.TileY0
                                     : (cy0 << shift) * Dy;
                    const int32_t bands = r == 0 ? 1 : 3;
                    precinct.Bands.resize(static_cast<size_t>(bands));
                    for (int32_t b = 0; b < bands; ++b) {
                        // The band's span, and the precinct's share of it.
                        const int64_t ox = split != 0 && b != 1 ? 1 : 0;
                        const int64_t oy = split != 0 && b != 0 ? 1 : 0;
                        const int64_t half = level > 0 ? int64_t{1} << (level - 1) : 0;
                        const int64_t b0x = CeilShift(Area.X0 - ox * half, level);
                        const int64_t b1x = CeilShift(Area.X1 - ox * half, level);
                        const int64_t b0y = CeilShift(Area.Y0 - oy * half, level);
                        const int64_t b1y = CeilShift(Area.Y1 - oy * half, level);
                        const int64_t x0 = std::max(cx0 >> split, b0x);
                        const int64_t x1 = std::min((cx0 + (int64_t{1} << px)) >> split, b1x);
                        const int64_t y0 = std::max(cy0 >> split, b0y);
                        const int64_t y1 = std::min((cy0 + (int64_t{1} << py)) >> split, b1y);
                        TPrecinctBand& band = precinct.Bands[static_cast<size_t>(b)];
                        if (x1 <= x0 || y1 <= y0) continue;
                        const int64_t kx0 = x0 >> bx, ky0 = y0 >> by;
                        band.Width = static_cast<int32_t>(CeilShift(x1, bx) - kx0);
                        band.Height = static_cast<int32_t>(CeilShift(y1, by) - ky0);
                        Blocks += int64_t{band.Width} * band.Height;
                        if (Blocks > MaxBlockCount ||
                            !Pay(int64_t{band.Width} * band.Height * BlockSetupUnits))
                            return false;
                        band.Blocks.resize(size_t(band.Width) * size_t(band.Height));
                        for (int32_t v = 0; v < band.Height; ++v)
                            for (int32_t u = 0; u < band.Width; ++u) {
                                const int64_t kx = (kx0 + u) << bx, ky = (ky0 + v) << by;
                                const int64_t w =
                                    std::min(kx + (int64_t{1} << bx), x1) - std::max(kx, x0);
                                const int64_t h =
                                    std::min(ky + (int64_t{1} << by), y1) - std::max(ky, y0);
                                band.Blocks[size_t(v) * size_t(band.Width) + size_t(u)].Samples =
                                    static_cast<uint32_t>(w * h);
                            }
                        band.Inclusion.Reset(band.Width, band.Height);
                        band.ZeroPlanes.Reset(band.Width, band.Height);
                    }
                }
        }
        return true;
    }

    // The packets of a tile in the order its progressions give, each once.
    bool OrderPackets(const TCod& Cod, const TCoding& Coding,
                      const std::vector<TComponent>& Components, std::vector<TPacket>& Order) {
        std::vector<TPacket> all;
        for (size_t c = 0; c < Components.size(); ++c)
            for (size_t r = 0; r < Components[c].Resolutions.size(); ++r) {
                const auto precincts = Components[c].Resolutions[r].Precincts.size();
                if (!Pay(static_cast<int64_t>(precincts) * Cod.Layers * PacketUnits)) return false;
                for (int32_t l = 0; l < Cod.Layers; ++l)
                    for (size_t p = 0; p < precincts; ++p)
                        all.push_back({static_cast<uint16_t>(l), static_cast<uint8_t>(r),
                                       static_cast<uint16_t>(c), static_cast<uint32_t>(p)});
            }
        std::vector<TProgression> changes =
            !Coding.Changes.empty() ? Coding.Changes : FMain.Changes;
        if (changes.empty())
            changes.push_back({Cod.Order, 0, 0, Cod.Layers, MaxLevels + 1,
                               static_cast<int32_t>(Components.size())});
        const auto key = [&](const TPacket& P, int32_t Order) {
            const TPrecinct& precinct =
                Components[P.Component].Resolutions[P.Resolution].Precincts[P.Precinct];
            const int64_t l = P.Layer, r = P.Resolution, c = P.Component, p = P.Precinct;
            switch (Order) {
            case LRCP:
                return std::tuple{l, r, c, p, int64_t{0}};
            case RLCP:
                return std::tuple{r, l, c, p, int64_t{0}};
            case RPCL:
                return std::tuple{r, precinct.Y, precinct.X, c, l};
            case PCRL:
                return std::tuple{precinct.Y, precinct.X, c, r, l};
            default:
                return std::tuple{c, precinct.Y, precinct.X, r, l};
            }
        };
        std::vector<bool> done(all.size());
        std::vector<size_t> chosen;
        for (const TProgression& change : changes) {
            chosen.clear();
            for (size_t i = 0; i < all.size(); ++i) {
                const TPacket& p = all[i];
                if (!done[i] && p.Layer < change.Layers && p.Resolution >= change.R0 &&
                    p.Resolution < change.R1 && p.Component >= change.C0 && p.Component < change.C1)
                    chosen.push_back(i);
            }
            if (!Pay(static_cast<int64_t>(all.size()) +
                     static_cast<int64_t>(chosen.size()) * PacketUnits))
                return false;
            std::stable_sort(chosen.begin(), chosen.end(), [&](size_t A, size_t B) {
                return key(all[A], change.Order) < key(all[B], change.Order);
            });
            for (const size_t i : chosen) {
                done[i] = true;
                Order.push_back(all[i]);
            }
        }
        return true;
    }

    // Reads the contribution of a code-block to a packet of Layer; false when its header
    // cannot be read as one.
    bool ReadBlock(TBitReader& Bits, TPrecinctBand& Band, int32_t X, int32_t Y, int32_t Layer,
                   uint8_t BlockStyle, int64_t& Body) {
        TBlock& block = Band.Blocks[size_t(Y) * size_t(Band.Width) + size_t(X)];
        const auto bit = [&] { return Bits.Bit() != 0; };
        if (!block.Included) {
            if (!Band.Inclusion.Below(X, Y, Layer + 1, bit)) return true;
            // The zero bit-planes: a value the header holds whole.
            for (int32_t threshold = 1; !Band.ZeroPlanes.Known(X, Y); ++threshold) {
                if (Bits.Over()) return true;
                if (threshold > MaxZeroPlanes) return false;
                Band.ZeroPlanes.Below(X, Y, threshold, bit);
            }
            block.Included = true;
        } else if (!bit()) {
            return true;
        }
        uint32_t passes = 1;
        if (bit()) {
            passes = 2;
            if (bit()) {
                passes = 3 + static_cast<uint32_t>(Bits.Bits(2));
                if (passes == 6) {
                    passes = 6 + static_cast<uint32_t>(Bits.Bits(5));
                    if (passes == 37) passes = 37 + static_cast<uint32_t>(Bits.Bits(7));
                }
            }
        }
        while (bit())
            if (++block.LengthBits > 32) return false;
        FDeclared.Passes += passes;
        FDeclared.PassSamples += static_cast<double>(passes) * block.Samples;
        // Each codeword segment the passes fill has its own length.
        const bool eachPass = (BlockStyle & 0x04) != 0, bypass = (BlockStyle & 0x01) != 0;
        while (passes > 0) {
            if (block.SegmentMost == 0 || block.SegmentPasses == block.SegmentMost) {
                const uint8_t before = block.SegmentMost;
                block.SegmentMost = eachPass ? 1
                                    : bypass ? (before == 0   ? 10
                                                : before == 2 ? 1
                                                              : 2)
                                             : 255;
                block.SegmentPasses = 0;
            }
            const uint32_t take =
                std::min<uint32_t>(passes, block.SegmentMost - block.SegmentPasses);
            const int64_t length =
                static_cast<int64_t>(Bits.Bits(block.LengthBits + FloorLog2(take)));
            Body += length;
            FDeclared.SegmentBytes += length;
            block.SegmentPasses = static_cast<uint8_t>(block.SegmentPasses + take);
            passes -= take;
        }
        return true;
    }

    // Follows the packets of a tile; false when its headers cannot be followed or the pass stops.
    bool ReadTile(int64_t Index, TTile& Tile) {
        const TCod& cod = Tile.Coding.Cod ? *Tile.Coding.Cod : *FMain.Cod;
        const int64_t across = Index % FGrid.Across, down = Index / FGrid.Across;
        const int64_t tx0 = std::max(FGrid.TileX0 + across * FGrid.TileWidth, FGrid.X0);
        const int64_t tx1 = std::min(FGrid.TileX0 + (across + 1) * FGrid.TileWidth, FGrid.X1);
        const int64_t ty0 = std::max(FGrid.TileY0 + down * FGrid.TileHeight, FGrid.Y0);
        const int64_t ty1 = std::min(FGrid.TileY0 + (down + 1) * FGrid.TileHeight, FGrid.Y1);
        std::vector<TComponent> components(FGrid.Steps.size());
        int64_t blocks = 0;
        for (size_t c = 0; c < components.size(); ++c) {
            components[c].Style = StyleOf(Tile.Coding, static_cast<int32_t>(c));
            const auto [dx, dy] = FGrid.Steps[c];
            const TArea area{CeilDivide(tx0, dx),
                             CeilDivide(ty0, dy),
                             CeilDivide(tx1, dx),
                             CeilDivide(ty1, dy),
                             tx0,
                             ty0};
            if (!BuildComponent(area, dx, dy, blocks, components[c])) return false;
        }
        std::vector<TPacket> order;
        if (!OrderPackets(cod, Tile.Coding, components, order)) return false;
        // The tile's packet data, its tile-parts one after another (no packet spans two).
        if (Tile.Parts.empty()) return true;
        size_t part = 0;
        TSource body{&FWindow, nullptr, Tile.Parts[0].first, Tile.Parts[0].second};
        TSource packed{nullptr, Tile.Packed.data(), 0, static_cast<int64_t>(Tile.Packed.size())};
        TSource& head = Tile.HasPacked ? packed : body;
        for (const TPacket& packet : order) {
            for (; body.At >= body.End && part + 1 < Tile.Parts.size(); ++part) {
                body.At = Tile.Parts[part + 1].first;
                body.End = Tile.Parts[part + 1].second;
            }
            if (body.At >= body.End && head.At >= head.End) break;
            int64_t marker = 0;
            if (cod.Sop && body.At + 6 <= body.End && body.MarkerAt() == 0xFF91) {
                body.At += 6;
                marker = 6;
            }
            const int64_t headStart = head.At;
            TBitReader bits(head);
            int64_t bodyBytes = 0;
            TResolution& resolution = components[packet.Component].Resolutions[packet.Resolution];
            TPrecinct& precinct = resolution.Precincts[packet.Precinct];
            const uint8_t style = components[packet.Component].Style.BlockStyle;
            const int64_t passesBefore = FDeclared.Passes;
            if (bits.Bit() != 0) {
                for (TPrecinctBand& band : precinct.Bands) {
                    if (!Pay(int64_t{band.Width} * band.Height * BlockVisitUnits)) return false;
                    for (int32_t y = 0; y < band.Height; ++y)
                        for (int32_t x = 0; x < band.Width; ++x)
                            if (!ReadBlock(bits, band, x, y, packet.Layer, style, bodyBytes))
                                return false;
                }
            }
            bits.End();
            if (cod.Eph && head.MarkerAt() == 0xFF92) head.At += 2;
            ++FDeclared.Packets;
            FDeclared.HeaderBytes += marker + head.At - headStart;
            if (FDeclared.Passes > passesBefore)
                FDeclared.CodedBytes += marker + head.At - headStart +
                                        std::clamp<int64_t>(body.End - body.At, 0, bodyBytes);
            // A codestream cut short: the packets it holds are counted.
            if (head.Over) break;
            if (bodyBytes > body.End - body.At) break;
            body.At += bodyBytes;
            if (!Pay(PacketUnits + std::exchange(body.Read, 0))) return false;
        }
        return true;
    }

    // Bytes Count from At of the codestream, their reading paid for; nil when it does not hold
    // them or the pass stops.
    const uint8_t* Get(int64_t At, int64_t Count) {
        int64_t read = 0;
        const uint8_t* bytes = FWindow.Get(At, Count, read);
        return Pay(read) ? bytes : nullptr;
    }

    TWindow FWindow;
    int64_t FSize;
    const std::function<bool(int64_t)>& FReport;
    TJ2KDeclared& FDeclared;
    TGrid FGrid;
    TCoding FMain;
    std::map<int64_t, TTile> FTiles;
    std::vector<uint8_t> FPacked;
    bool FHasPacked = false;
    int64_t FAt = 0;
    int64_t FUnpaid = 0;
    bool FStopped = false;
};

} // namespace

bool ReadJ2KPacketHeaders(const TJ2KRead& Read, int64_t Size,
                          const std::function<bool(int64_t)>& Report, TJ2KDeclared& Declared) {
    return TPacketPass(Read, Size, Report, Declared).Run();
}
