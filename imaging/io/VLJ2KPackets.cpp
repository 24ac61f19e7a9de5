// The JPEG 2000 reader's coding segments and its pass over a codestream's packet headers.
#include "imaging/io/VLJ2KPackets.h"

#include "imaging/io/IOInternal.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using imaging::detail::BigEndian16;
using imaging::detail::BigEndian32;

namespace {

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
// Bytes of the codestream read at a time, and the most a read may ask for: the tile-parts of
// tiles read out of order cost a read each.
constexpr int64_t ReadBytes = int64_t{1} << 14;
constexpr int64_t WindowBytes = int64_t{1} << 17;

// The most bytes of a code-block's segments that pay for its picture: bits for each sample of the
// code-block, BlockBitsPerSample and BlockBitsPerPlane for each bit-plane its passes reach, and
// SegmentBytes for each segment of passes the decoder runs (the coder's flush). A real coder spends
// a bit or two a sample on a bit-plane, the first (significance and signs) the most: opj_compress's
// lossless noise, 1.6 bits a sample on its first plane and 1.1 on each later one. The decoder runs
// a cleanup pass on the first plane and three passes on each later one, as far as the code-block's
// bit-planes go (the band's, a plane more for the decoder's count, less those the packet header
// gives as zero), whatever passes the header declares; a high-throughput block's cleanup pass
// reaches all of them. Bytes past these the decoder never reads, or reads for passes it does not
// run: they pay for nothing.
constexpr int64_t BlockBitsPerSample = 2;
constexpr int64_t BlockBitsPerPlane = 2;
constexpr int64_t SegmentBytes = 8;
// Runs of a packet's body that pay kept before they are counted: a packet of a great many short
// segments is counted as it goes, not held whole.
constexpr size_t MaxReadableRuns = size_t{1} << 16;

// Ceiling of A / 2^Shift for A above -2^Shift.
int64_t CeilShift(int64_t A, int32_t Shift) {
    return (A + (int64_t{1} << Shift) - 1) >> Shift;
}

int64_t CeilDivide(int64_t A, int64_t B) {
    return (A + B - 1) / B;
}

// Markers of the coding segments.
constexpr uint16_t MarkerCOD = 0xFF52;
constexpr uint16_t MarkerCOC = 0xFF53;
constexpr uint16_t MarkerQCD = 0xFF5C;
constexpr uint16_t MarkerQCC = 0xFF5D;
constexpr uint16_t MarkerRGN = 0xFF5E;
constexpr uint16_t MarkerPOC = 0xFF5F;
constexpr uint16_t MarkerPPM = 0xFF60;
constexpr uint16_t MarkerPPT = 0xFF61;

int32_t FloorLog2(uint32_t Value) {
    int32_t log = 0;
    while (Value > 1) {
        Value >>= 1;
        ++log;
    }
    return log;
}

enum TOrder : int32_t { LRCP, RLCP, RPCL, PCRL, CPRL };

// Reads the style's part of a COD or COC segment: decomposition levels, code-block size and style,
// transform and, when UserPrecincts, one precinct size per resolution. A precinct of no width or
// height above the lowest resolution (whose precincts are split between two bands) makes Coding
// unfollowable.
bool ParseStyle(const uint8_t* P, size_t Size, bool UserPrecincts, TJ2KStyle& Style,
                TJ2KCoding& Coding) {
    if (Size < 5 || P[0] > J2KMaxLevels || P[1] > 8 || P[2] > 8 || P[1] + P[2] > 8) return false;
    Style.Levels = P[0];
    Style.BlockX = P[1] + 2;
    Style.BlockY = P[2] + 2;
    Style.BlockStyle = P[3];
    const size_t resolutions = static_cast<size_t>(Style.Levels) + 1;
    if (UserPrecincts && Size < 5 + resolutions) return false;
    for (size_t r = 0; r < resolutions; ++r) {
        Style.Precincts[r] = UserPrecincts ? P[5 + r] : 0xFF;
        if (r > 0 && ((Style.Precincts[r] & 0x0F) == 0 || (Style.Precincts[r] >> 4) == 0))
            Coding.Unfollowable = true;
    }
    return true;
}

// Reads a QCD or QCC segment's quantization part (Sqcd and the exponents after it); false when
// it holds no exponent.
bool ParseQuantization(const uint8_t* P, size_t Size, TJ2KQuantization& Quantization) {
    if (Size < 2) return false;
    Quantization.Guard = P[0] >> 5;
    Quantization.Derived = (P[0] & 0x1F) == 1;
    Quantization.Exponents.clear();
    if ((P[0] & 0x1F) == 0) {
        for (size_t i = 1; i < Size; ++i)
            Quantization.Exponents.push_back(static_cast<uint8_t>(P[i] >> 3));
    } else {
        for (size_t i = 1; i + 1 < Size; i += 2)
            Quantization.Exponents.push_back(static_cast<uint8_t>(P[i] >> 3));
    }
    return !Quantization.Exponents.empty();
}

// Reads a POC segment's progressions; Coding is unfollowable when it is damaged.
void ParseProgressions(const uint8_t* P, size_t Size, size_t IndexBytes, TJ2KCoding& Coding) {
    const size_t entry = 5 + 2 * IndexBytes;
    if (Size < entry || Size % entry != 0) {
        Coding.Unfollowable = true;
        return;
    }
    for (size_t at = 0; at < Size; at += entry) {
        const uint8_t* e = P + at;
        TJ2KProgression change;
        change.R0 = e[0];
        change.C0 = IndexBytes == 2 ? BigEndian16(e + 1) : e[1];
        change.Layers = BigEndian16(e + 1 + IndexBytes);
        change.R1 = e[3 + IndexBytes];
        const size_t c1 = 4 + IndexBytes;
        change.C1 = IndexBytes == 2 ? BigEndian16(e + c1) : e[c1];
        if (change.C1 == 0) change.C1 = IndexBytes == 2 ? 16384 : 256;
        change.Order = e[c1 + IndexBytes];
        if (change.Order > CPRL) Coding.Unfollowable = true;
        Coding.Changes.push_back(change);
    }
}

// The samples of one component of a tile, and the tile's corner on the reference grid.
struct TArea {
    int64_t X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
    int64_t TileX0 = 0, TileY0 = 0;
};

// A code-block as the packets build it up.
struct TBlock {
    uint32_t Samples = 0;
    // The bytes of its segments that paid beyond their SegmentBytes.
    uint32_t Paid = 0;
    bool Included = false;
    uint8_t LengthBits = 3;
    // Its zero bit-planes, and the passes its contributions gave (at most 255 counted).
    uint8_t ZeroPlanes = 0;
    uint8_t Passes = 0;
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
    // A known leaf's value.
    int32_t Value(int32_t X, int32_t Y) const {
        return FLevels[0].Nodes[size_t(Y) * size_t(FLevels[0].Width) + size_t(X)].Low;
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
    TJ2KStyle Style;
    std::vector<TResolution> Resolutions;
    // The bit-planes of its sub-bands (LL, then HL, LH and HH of each resolution).
    std::vector<int32_t> BitPlanes;
};

struct TPacket {
    uint16_t Layer;
    uint8_t Resolution;
    uint16_t Component;
    uint32_t Precinct;
};

// Bytes of the codestream through a window read at a time: the pass reads the headers through it,
// and the bodies of the packets that code something (TPacketPass::ChangedBodyBytes).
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
        return p != nullptr ? BigEndian16(p) : 0;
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

class TPacketPass {
public:
    TPacketPass(const TJ2KRead& Read, int64_t Size, const TJ2KGrid& Grid,
                const TJ2KHeaders& Headers, const std::function<bool(int64_t)>& Report,
                TJ2KDeclared& Declared)
        : FWindow(Read, Size), FGrid(Grid), FHeaders(Headers), FMain(Headers.Main), FReport(Report),
          FDeclared(Declared) {}

    // False when stopped.
    bool Run() {
        FDeclared = {};
        std::map<int64_t, std::vector<uint8_t>> packed;
        if (!Followable() || !SharePacked(packed)) return true;
        for (const auto& [index, tile] : FHeaders.Tiles) {
            const auto found = packed.find(index);
            std::vector<uint8_t> none;
            std::vector<uint8_t>& headers = found != packed.end() ? found->second : none;
            if (!ReadTile(index, tile, headers, found != packed.end())) return !FStopped;
            headers = {};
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

    // The bytes of [From, To) that differ from the byte before them, the first from Previous (-1
    // for none), which becomes the last byte read; read through the window (a body lies after its
    // header, which the window holds already) and paid for as work: as far as the codestream holds
    // them. -1 when the pass stops.
    int64_t ChangedBodyBytes(int64_t From, int64_t To, int32_t& Previous) {
        int64_t changed = 0, read = 0;
        for (int64_t at = From; at < To;) {
            const int64_t count = std::min(To - at, WindowBytes);
            const uint8_t* bytes = FWindow.Get(at, count, read);
            if (bytes == nullptr) break;
            if (!Pay(count)) return -1;
            changed +=
                (bytes[0] != Previous ? 1 : 0) + ChangedBytes(bytes, static_cast<size_t>(count));
            Previous = bytes[count - 1];
            at += count;
        }
        return changed;
    }

    // Counts the bytes of FReadable's runs that differ from the byte before them into FChanged,
    // and lets the runs go; false when the pass stops.
    bool CountReadable() {
        for (const auto& [from, to] : FReadable) {
            const int64_t some =
                ChangedBodyBytes(FBodyAt + from, FBodyAt + std::min(to, FBodyHeld), FPrevious);
            if (some < 0) return false;
            FChanged += some;
        }
        FReadable.clear();
        return true;
    }

    // Whether the headers declare what the pass follows: a COD segment in the main header, and no
    // segment it cannot follow.
    bool Followable() const {
        const auto followable = [](const TJ2KCoding& Coding) {
            return !Coding.Unfollowable && Coding.Order <= CPRL;
        };
        return FMain.Layers && FMain.Style && followable(FMain) &&
               std::all_of(FHeaders.Tiles.begin(), FHeaders.Tiles.end(),
                           [&](const auto& Tile) { return followable(Tile.second); });
    }

    // The packet headers packed for each tile: its PPT segments', or those of the main header's PPM
    // segments that its tile-parts take, each tile-part the next run of them after its length, in
    // the codestream's order. False when the PPM segments do not hold them.
    bool SharePacked(std::map<int64_t, std::vector<uint8_t>>& Packed) const {
        for (const auto& [index, tile] : FHeaders.Tiles)
            if (tile.HasPacked) Packed[index] = tile.Packed;
        if (!FMain.HasPacked) return true;
        const std::vector<uint8_t>& all = FMain.Packed;
        size_t at = 0;
        for (const int64_t tile : FHeaders.PartTiles) {
            if (at + 4 > all.size()) return false;
            const size_t bytes = BigEndian32(all.data() + at);
            if (bytes > all.size() - at - 4) return false;
            std::vector<uint8_t>& headers = Packed[tile];
            headers.insert(headers.end(), all.begin() + long(at + 4),
                           all.begin() + long(at + 4 + bytes));
            at += 4 + bytes;
        }
        return true;
    }

    // The style of a component of a tile: its tile-part COC, its tile-part COD, the main COC,
    // the main COD.
    const TJ2KStyle& StyleOf(const TJ2KCoding& Tile, int32_t Component) const {
        if (const auto found = Tile.ComponentStyles.find(Component);
            found != Tile.ComponentStyles.end())
            return found->second;
        if (Tile.Style) return *Tile.Style;
        if (const auto found = FMain.ComponentStyles.find(Component);
            found != FMain.ComponentStyles.end())
            return found->second;
        return *FMain.Style;
    }

    // The bit-planes of each sub-band of a component of a tile whose style has Levels levels (LL,
    // then HL, LH and HH of each resolution): the guard bits and the band's exponent less one, of
    // the quantization that applies (the tile's QCC, its QCD, the main QCC, the main QCD; a band
    // of derived quantization taking LL's exponent less one for each resolution after the first,
    // a band beyond the list of another its largest exponent), more by the component's
    // region-of-interest shift (the tile's RGN, else the main header's). The most a sample has
    // without a quantization.
    std::vector<int32_t> BitPlanesOf(const TJ2KCoding& Tile, int32_t Component,
                                     int32_t Levels) const {
        const TJ2KQuantization* quantization = nullptr;
        for (const TJ2KCoding* coding : {&Tile, &FMain}) {
            if (const auto found = coding->ComponentQuantizations.find(Component);
                found != coding->ComponentQuantizations.end())
                quantization = &found->second;
            else if (coding->Quantization)
                quantization = &*coding->Quantization;
            if (quantization != nullptr) break;
        }
        int32_t shift = 0;
        for (const TJ2KCoding* coding : {&FMain, &Tile})
            if (const auto found = coding->RoiShifts.find(Component);
                found != coding->RoiShifts.end())
                shift = found->second;
        std::vector<int32_t> planes(3 * static_cast<size_t>(Levels) + 1, MaxZeroPlanes + shift);
        if (quantization == nullptr) return planes;
        const std::vector<uint8_t>& e = quantization->Exponents;
        const int32_t most = *std::max_element(e.begin(), e.end());
        for (size_t band = 0; band < planes.size(); ++band) {
            const auto resolution = static_cast<int32_t>((band + 2) / 3);
            const int32_t exponent = band < e.size()         ? e[band]
                                     : quantization->Derived ? std::max(e[0] + 1 - resolution, 0)
                                                             : most;
            planes[band] = quantization->Guard + exponent - 1 + shift;
        }
        return planes;
    }

    // Builds the precincts and code-blocks of a tile-component whose samples span Area.
    bool BuildComponent(const TArea& Area, int64_t Dx, int64_t Dy, int64_t& Blocks,
                        TComponent& Component) {
        const TJ2KStyle& style = Component.Style;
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
    bool OrderPackets(const TJ2KCoding& Cod, const TJ2KCoding& Coding,
                      const std::vector<TComponent>& Components, std::vector<TPacket>& Order) {
        const int32_t layers = *Cod.Layers;
        std::vector<TPacket> all;
        for (size_t c = 0; c < Components.size(); ++c)
            for (size_t r = 0; r < Components[c].Resolutions.size(); ++r) {
                const auto precincts = Components[c].Resolutions[r].Precincts.size();
                if (!Pay(static_cast<int64_t>(precincts) * layers * PacketUnits)) return false;
                for (int32_t l = 0; l < layers; ++l)
                    for (size_t p = 0; p < precincts; ++p)
                        all.push_back({static_cast<uint16_t>(l), static_cast<uint8_t>(r),
                                       static_cast<uint16_t>(c), static_cast<uint32_t>(p)});
            }
        std::vector<TJ2KProgression> changes =
            !Coding.Changes.empty() ? Coding.Changes : FMain.Changes;
        if (changes.empty())
            changes.push_back({Cod.Order, 0, 0, layers, J2KMaxLevels + 1,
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
        for (const TJ2KProgression& change : changes) {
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

    // Reads the contribution of a code-block of a band of BitPlanes bit-planes to a packet of
    // Layer, adding the lengths of its segments to Body and what of them pays to FReadable; false
    // when its header cannot be read as one.
    bool ReadBlock(TBitReader& Bits, TPrecinctBand& Band, int32_t X, int32_t Y, int32_t Layer,
                   uint8_t BlockStyle, int32_t BitPlanes, int64_t& Body) {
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
            block.ZeroPlanes = static_cast<uint8_t>(Band.ZeroPlanes.Value(X, Y));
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
            // The bit-planes the decoder runs passes on, and the passes it runs: a cleanup pass on
            // the first plane and three on each later one.
            const int64_t planes = std::max<int64_t>(BitPlanes + 1 - block.ZeroPlanes, 0);
            const int64_t runs = std::max<int64_t>(3 * planes - 2, 0);
            const int64_t before = block.Passes;
            block.Passes = static_cast<uint8_t>(std::min<uint32_t>(block.Passes + take, 255));
            // A segment of passes the decoder runs has its flush; one of passes beyond them none.
            const int64_t flush =
                std::min<int64_t>(block.Passes, runs) > std::min(before, runs) ? SegmentBytes : 0;
            const int64_t reached = (BlockStyle & 0x40) != 0
                                        ? planes
                                        : std::min<int64_t>(planes, (block.Passes + 4) / 3);
            const int64_t room =
                CeilShift(block.Samples * (BlockBitsPerSample + BlockBitsPerPlane * reached), 3) -
                block.Paid;
            const int64_t readable = std::min(length, flush + std::max<int64_t>(room, 0));
            block.Paid = static_cast<uint32_t>(
                std::min<int64_t>(block.Paid + std::max<int64_t>(readable - flush, 0), UINT32_MAX));
            if (readable > 0 && Body < FBodyHeld) {
                if (!FReadable.empty() && FReadable.back().second == Body)
                    FReadable.back().second += readable;
                else
                    FReadable.push_back({Body, Body + readable});
                if (FReadable.size() >= MaxReadableRuns && !CountReadable()) return false;
            }
            Body += length;
            FDeclared.SegmentBytes += length;
            block.SegmentPasses = static_cast<uint8_t>(block.SegmentPasses + take);
            passes -= take;
        }
        return true;
    }

    // Follows the packets of a tile; false when its headers cannot be followed or the pass stops.
    bool ReadTile(int64_t Index, const TJ2KCoding& Tile, const std::vector<uint8_t>& Packed,
                  bool HasPacked) {
        const TJ2KCoding& cod = Tile.Layers ? Tile : FMain;
        const int64_t across = Index % FGrid.TilesAcross, down = Index / FGrid.TilesAcross;
        const int64_t tx0 = std::max(FGrid.TileX0 + across * FGrid.TileWidth, FGrid.X0);
        const int64_t tx1 = std::min(FGrid.TileX0 + (across + 1) * FGrid.TileWidth, FGrid.X1);
        const int64_t ty0 = std::max(FGrid.TileY0 + down * FGrid.TileHeight, FGrid.Y0);
        const int64_t ty1 = std::min(FGrid.TileY0 + (down + 1) * FGrid.TileHeight, FGrid.Y1);
        std::vector<TComponent> components(FGrid.Steps.size());
        int64_t blocks = 0;
        for (size_t c = 0; c < components.size(); ++c) {
            components[c].Style = StyleOf(Tile, static_cast<int32_t>(c));
            const auto [dx, dy] = FGrid.Steps[c];
            const TArea area{CeilDivide(tx0, dx),
                             CeilDivide(ty0, dy),
                             CeilDivide(tx1, dx),
                             CeilDivide(ty1, dy),
                             tx0,
                             ty0};
            if (!BuildComponent(area, dx, dy, blocks, components[c])) return false;
            components[c].BitPlanes =
                BitPlanesOf(Tile, static_cast<int32_t>(c), components[c].Style.Levels);
        }
        std::vector<TPacket> order;
        if (!OrderPackets(cod, Tile, components, order)) return false;
        // The tile's packet data, its tile-parts one after another (no packet spans two).
        if (Tile.Parts.empty()) return true;
        size_t part = 0;
        TSource body{&FWindow, nullptr, Tile.Parts[0].first, Tile.Parts[0].second};
        TSource packed{nullptr, Packed.data(), 0, static_cast<int64_t>(Packed.size())};
        TSource& head = HasPacked ? packed : body;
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
            FReadable.clear();
            FBodyAt = body.At;
            FBodyHeld = body.End - body.At;
            FChanged = 0;
            FPrevious = -1;
            TComponent& component = components[packet.Component];
            TPrecinct& precinct =
                component.Resolutions[packet.Resolution].Precincts[packet.Precinct];
            const uint8_t style = component.Style.BlockStyle;
            const int64_t passesBefore = FDeclared.Passes;
            if (bits.Bit() != 0) {
                const size_t first = packet.Resolution == 0 ? 0 : 3 * size_t{packet.Resolution} - 2;
                for (size_t b = 0; b < precinct.Bands.size(); ++b) {
                    TPrecinctBand& band = precinct.Bands[b];
                    const int32_t planes = component.BitPlanes[first + b];
                    if (!Pay(int64_t{band.Width} * band.Height * BlockVisitUnits)) return false;
                    for (int32_t y = 0; y < band.Height; ++y)
                        for (int32_t x = 0; x < band.Width; ++x)
                            if (!ReadBlock(bits, band, x, y, packet.Layer, style, planes,
                                           bodyBytes))
                                return false;
                }
            }
            bits.End();
            if (cod.Eph && head.MarkerAt() == 0xFF92) head.At += 2;
            ++FDeclared.Packets;
            FDeclared.HeaderBytes += marker + head.At - headStart;
            if (FDeclared.Passes > passesBefore) {
                if (!CountReadable()) return false;
                FDeclared.CodedBytes += marker + head.At - headStart + FChanged;
            }
            // A codestream cut short: the packets it holds are counted.
            if (head.Over) break;
            if (bodyBytes > body.End - body.At) break;
            body.At += bodyBytes;
            if (!Pay(PacketUnits + std::exchange(body.Read, 0))) return false;
        }
        return true;
    }

    TWindow FWindow;
    const TJ2KGrid& FGrid;
    const TJ2KHeaders& FHeaders;
    const TJ2KCoding& FMain;
    const std::function<bool(int64_t)>& FReport;
    TJ2KDeclared& FDeclared;
    // Of the body of the packet being read: where it starts and the bytes the codestream holds of
    // it; the runs of its segments' bytes that pay, [from, to) from its start, those beside each
    // other joined (BlockBitsPerSample), not counted yet; the bytes of those counted that differ
    // from the byte before, and the last byte counted (-1 before the first).
    int64_t FBodyAt = 0, FBodyHeld = 0;
    std::vector<std::pair<int64_t, int64_t>> FReadable;
    int64_t FChanged = 0;
    int32_t FPrevious = -1;
    int64_t FUnpaid = 0;
    bool FStopped = false;
};

} // namespace

bool ReadJ2KCodingSegment(uint16_t Marker, const uint8_t* Body, size_t Size, int32_t Components,
                          bool InTile, TJ2KCoding& Coding) {
    const uint8_t* p = Body;
    TJ2KStyle style;
    if (Marker == MarkerCOD) {
        if (Size < 5 || BigEndian16(p + 2) == 0 ||
            !ParseStyle(p + 5, Size - 5, p[0] & 1, style, Coding))
            return false;
        Coding.Sop = (p[0] & 2) != 0;
        Coding.Eph = (p[0] & 4) != 0;
        Coding.Order = p[1];
        Coding.Layers = BigEndian16(p + 2);
        Coding.Style = style;
        return true;
    }
    TJ2KQuantization quantization;
    if (Marker == MarkerQCD) {
        if (!ParseQuantization(p, Size, quantization)) return false;
        Coding.Quantization = quantization;
        return true;
    }
    // Packed packet headers: an index, then the headers (in a PPM segment, each tile-part's after
    // its length, which the tile-parts take in turn).
    if ((Marker == MarkerPPM && !InTile) || (Marker == MarkerPPT && InTile)) {
        if (Size < 1) {
            Coding.Unfollowable = true;
            return true;
        }
        Coding.Packed.insert(Coding.Packed.end(), p + 1, p + Size);
        Coding.HasPacked = true;
        return true;
    }
    const size_t indexBytes = Components > 256 ? 2 : 1;
    if (Marker == MarkerPOC) {
        ParseProgressions(p, Size, indexBytes, Coding);
        return true;
    }
    if (Marker != MarkerCOC && Marker != MarkerQCC && Marker != MarkerRGN) return true;
    // The others begin with a component's index.
    if (Size < indexBytes + 2) return false;
    const int32_t component = indexBytes == 2 ? BigEndian16(p) : p[0];
    if (component >= Components) return false;
    if (Marker == MarkerRGN) {
        Coding.RoiShifts[component] = p[indexBytes + 1];
        return true;
    }
    if (Marker == MarkerQCC) {
        if (!ParseQuantization(p + indexBytes, Size - indexBytes, quantization)) return false;
        Coding.ComponentQuantizations[component] = quantization;
        return true;
    }
    if (!ParseStyle(p + indexBytes + 1, Size - indexBytes - 1, p[indexBytes] & 1, style, Coding))
        return false;
    // A later segment for the same component replaces the earlier one.
    Coding.ComponentStyles[component] = style;
    return true;
}

bool ReadJ2KPacketHeaders(const TJ2KRead& Read, int64_t Size, const TJ2KGrid& Grid,
                          const TJ2KHeaders& Headers, const std::function<bool(int64_t)>& Report,
                          TJ2KDeclared& Declared) {
    return TPacketPass(Read, Size, Grid, Headers, Report, Declared).Run();
}

// The loading thread passes over the whole input here, and over the bodies of the packets that code
// something again. Sixteen at a time where the processor compares bytes by vectors (every
// x86-64 processor does): each comparison of two vectors read one byte apart gives 0xFF, which is
// minus one, in a lane where they are equal, and subtracted from a lane's count it counts the
// equal pairs; 255 steps at most fill a lane, whose counts are then summed. Elsewhere eight at a
// time: a byte of the exclusive or of two words read one byte apart is nonzero where they differ;
// adding 0x7F to its low seven bits carries into its top bit unless they are all zero, so its top
// bit, or'ed with its own, marks the byte; the marks moved to the bytes' low bits are summed into
// the top byte by one multiplication.
int64_t ChangedBytes(const uint8_t* Bytes, size_t Count) {
    int64_t changed = 0;
    size_t i = 1;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    int64_t same = 0;
    while (i + 16 <= Count) {
        __m128i equal = zero;
        for (int32_t step = 0; step < 255 && i + 16 <= Count; ++step, i += 16) {
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Bytes + i));
            const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Bytes + i - 1));
            equal = _mm_sub_epi8(equal, _mm_cmpeq_epi8(here, before));
        }
        const __m128i sums = _mm_sad_epu8(equal, zero);
        same += _mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
    }
    changed = static_cast<int64_t>(i - 1) - same;
#else
    constexpr uint64_t Low = 0x7F7F7F7F7F7F7F7F, High = 0x8080808080808080,
                       Ones = 0x0101010101010101;
    for (; i + 8 <= Count; i += 8) {
        uint64_t here = 0, before = 0;
        std::memcpy(&here, Bytes + i, 8);
        std::memcpy(&before, Bytes + i - 1, 8);
        const uint64_t differ = here ^ before;
        const uint64_t marks = ((((differ & Low) + Low) | differ) & High) >> 7;
        changed += static_cast<int64_t>((marks * Ones) >> 56);
    }
#endif
    for (; i < Count; ++i)
        changed += Bytes[i] != Bytes[i - 1] ? 1 : 0;
    return changed;
}
