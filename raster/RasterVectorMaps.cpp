// Unit Raster_VectorMaps: the vector map and its mesh file.
#include "raster/RasterVectorMaps.h"

#include "raster/RasterLowLevel.h"
#include "raster/RasterMath.h"

#include "platform/rtl/SafeFile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace raster {

namespace {

// Adds through uint32_t, so a sum that overflows wraps modulo 2^32 instead of being a signed
// overflow.
TFixed Add(TFixed A, TFixed B) {
    return static_cast<TFixed>(static_cast<uint32_t>(A) + static_cast<uint32_t>(B));
}

// Subtracts through uint32_t, so the difference wraps modulo 2^32 in the same way as Add.
TFixed Sub(TFixed A, TFixed B) {
    return static_cast<TFixed>(static_cast<uint32_t>(A) - static_cast<uint32_t>(B));
}

// A + (B - A) * W, W in 16.16 from 0 to just below 1.
TFixedVector Lerp(const TFixedVector& A, const TFixedVector& B, TFixed W) {
    return {Add(A.X, FixedMul(Sub(B.X, A.X), W)), Add(A.Y, FixedMul(Sub(B.Y, A.Y), W))};
}

TFloatVector ToFloat(const TFixedVector& V) {
    // Divides each 16.16 component by 65536. For example, 0x18000 becomes 1.5f.
    return {V.X / 65536.0f, V.Y / 65536.0f};
}

// A file value times 65536, rounded to nearest and held within 32 bits.
TFixed FixedFromFile(float Value) {
    // Scales in double so that a float value's 16.16 image is formed before rounding. A NaN
    // becomes 0, and anything past the 32-bit range is clamped to INT32_MIN or INT32_MAX.
    const double scaled = static_cast<double>(Value) * 65536.0;
    if (std::isnan(scaled)) return 0;
    return static_cast<TFixed>(
        std::clamp<double>(static_cast<double>(Round(scaled)), INT32_MIN, INT32_MAX));
}

// The header is 32 bytes. It holds a leading word, eight UTF-16LE characters at offset 4, a word
// at offset 20, the width at 24 and the height at 28. The vectors follow it.
constexpr int32_t HeaderSize = 32;
// Only the first eight characters are compared or written. The terminating null is never used.
constexpr char16_t Magic[] = u"yfqLhseM";

// Assembles the value byte by byte, so the file is read as little-endian on any host.
uint32_t ReadLE32(const uint8_t* P) {
    return P[0] | uint32_t{P[1]} << 8 | uint32_t{P[2]} << 16 | uint32_t{P[3]} << 24;
}

void WriteLE32(uint8_t* P, uint32_t Value) {
    for (int i = 0; i < 4; ++i)
        P[i] = static_cast<uint8_t>(Value >> (8 * i));
}

// Folds only ASCII a to z. Every other code unit is compared as it stands.
char16_t AsciiUpper(char16_t C) {
    return C >= u'a' && C <= u'z' ? static_cast<char16_t>(C - 32) : C;
}

// Each character is two file bytes, low byte first. Both sides are case-folded, so the file may
// spell the marker in any ASCII case.
bool MagicMatches(const uint8_t* P) {
    for (int i = 0; i < 8; ++i) {
        const auto c = static_cast<char16_t>(P[2 * i] | P[2 * i + 1] << 8);
        if (AsciiUpper(c) != AsciiUpper(Magic[i])) return false;
    }
    return true;
}

// A map's vectors and row length.
struct TCells {
    TFixedVector* Vectors;
    int32_t Width;
    // Widens Y to int64 before multiplying, so Y * Width cannot overflow 32 bits before the
    // pointer is advanced.
    TFixedVector* Row(int32_t X, int32_t Y) const { return Vectors + X + int64_t{Y} * Width; }
};

// Walks T row by row, the Source cell at From going with T's top left. Cell gets the target,
// the source cell and the cell's progression point: (-1, -1) at T's top left to (1, 1) at its
// bottom right, in steps of 2 / (side - 1); a side of one cell steps by 0.
template <class Combine>
void MergeCells(const TRect& T, const TCells& Target, const TCells& Source, const TPoint& From,
                Combine&& Cell) {
    // With a side of 3 the step is 2/2 = 1.0, so P runs -1, 0, 1. A one-cell side stays at -1.
    const auto step = [](int32_t Side) {
        return Side > 1 ? Fixed(2.0f / static_cast<float>(Side - 1)) : 0;
    };
    const TFixed stepX = step(T.Width()), stepY = step(T.Height());
    // -0x10000 is -1.0 in 16.16, the top edge of the progression.
    TFixedVector p{0, -0x10000};
    for (int32_t y = T.Top; y < T.Bottom; ++y) {
        // P.X restarts at the left edge for every row, while P.Y keeps advancing.
        p.X = -0x10000;
        TFixedVector* target = Target.Row(T.Left, y);
        // The source row moves down with the target row, starting at From.
        const TFixedVector* source = Source.Row(From.X, From.Y + (y - T.Top));
        for (int32_t x = T.Left; x < T.Right; ++x) {
            Cell(*target++, *source++, p);
            p.X = Add(p.X, stepX);
        }
        p.Y = Add(p.Y, stepY);
    }
}

[[noreturn]] void RaiseBadFormat() {
    throw Exception(u"Bad format - Photoshop .msh expected!");
}

} // namespace

// Resizes to 0 × 0 while locked, which drops the vectors before the map goes away.
TVectorMap::~TVectorMap() {
    Lock();
    SetSize(0, 0);
    Unlock();
}

void TVectorMap::ChangeSize(int32_t& AWidth, int32_t& AHeight, int32_t NewWidth,
                            int32_t NewHeight) {
    // The new storage is built before anything else is touched. If allocation fails, the base size
    // and FVectors stay as they were.
    TArrayOfFixedVector vectors;
    try {
        // The cell count is formed in int64 so that sides like 65536 × 65536 do not overflow 32
        // bits. A count too large for a vector raises length_error, which is reported as the same
        // exception.
        vectors.resize(static_cast<size_t>(int64_t{NewWidth} * NewHeight));
    } catch (const std::bad_alloc&) {
        throw Exception(u"Can't allocate VectorMap!");
    } catch (const std::length_error&) {
        throw Exception(u"Can't allocate VectorMap!");
    }
    TCustomMap::ChangeSize(AWidth, AHeight, NewWidth, NewHeight);
    FVectors = std::move(vectors);
}

void TVectorMap::Clear() {
    // Each vector is two 32-bit words. They are zeroed in runs of at most 2^30 words so that every
    // count fits int32. For example, 600,000,000 vectors make 1,200,000,000 words, filled as
    // 1,073,741,824 and then 126,258,176.
    constexpr int64_t chunk = int64_t{1} << 30;
    auto* words = reinterpret_cast<uint32_t*>(FVectors.data());
    for (int64_t left = static_cast<int64_t>(FVectors.size()) * 2; left > 0; left -= chunk) {
        const auto count = static_cast<int32_t>(std::min(left, chunk));
        FillLongword(words, count, 0);
        words += count;
    }
}

bool TVectorMap::Empty() const {
    return Width() == 0 || Height() == 0 || FVectors.empty();
}

TFixedVector TVectorMap::GetFixedVectorS(int32_t X, int32_t Y) const {
    return Inside(X, Y) ? GetFixedVector(X, Y) : TFixedVector{};
}

TFloatVector TVectorMap::GetFloatVector(int32_t X, int32_t Y) const {
    return ToFloat(GetFixedVector(X, Y));
}

TFloatVector TVectorMap::GetFloatVectorS(int32_t X, int32_t Y) const {
    return ToFloat(GetFixedVectorS(X, Y));
}

TFixedVector TVectorMap::GetFixedVectorX(TFixed X, TFixed Y) const {
    // The right shift floors. A negative coordinate such as -0x8000 gives ix = -1, and that cell
    // is outside, so the result is (0, 0).
    const int32_t ix = X >> 16, iy = Y >> 16;
    if (!Inside(ix, iy)) return {};
    const TFixed fx = X & 0xFFFF, fy = Y & 0xFFFF;
    // On the last column or row the neighbour is the cell itself, so the blend there just returns
    // that cell's value.
    const int32_t right = ix < Width() - 1 ? ix + 1 : ix;
    const int32_t lower = iy < Height() - 1 ? iy + 1 : iy;
    // Blends horizontally in the upper and lower rows, then blends those two results vertically by
    // fy.
    const TFixedVector top = Lerp(GetFixedVector(ix, iy), GetFixedVector(right, iy), fx);
    const TFixedVector bottom = Lerp(GetFixedVector(ix, lower), GetFixedVector(right, lower), fx);
    return Lerp(top, bottom, fy);
}

TFixedVector TVectorMap::GetFixedVectorXS(TFixed X, TFixed Y) const {
    const int32_t ix = X >> 16, iy = Y >> 16;
    const TFixed fx = X & 0xFFFF, fy = Y & 0xFFFF;
    // The neighbour index is incremented through uint32_t, so ix = INT32_MAX wraps to a negative
    // value. GetFixedVectorS then treats that cell as outside.
    const int32_t nx = static_cast<int32_t>(static_cast<uint32_t>(ix) + 1);
    const int32_t ny = static_cast<int32_t>(static_cast<uint32_t>(iy) + 1);
    // Neighbours beyond the map read as (0, 0). Past the last column the value therefore fades
    // toward zero; at half a cell beyond it, roughly half of the last cell remains.
    const TFixedVector top = Lerp(GetFixedVectorS(ix, iy), GetFixedVectorS(nx, iy), fx);
    const TFixedVector bottom = Lerp(GetFixedVectorS(ix, ny), GetFixedVectorS(nx, ny), fx);
    return Lerp(top, bottom, fy);
}

TFloatVector TVectorMap::GetFloatVectorF(float X, float Y) const {
    return ToFloat(GetFixedVectorX(Fixed(X), Fixed(Y)));
}

TFloatVector TVectorMap::GetFloatVectorFS(float X, float Y) const {
    return ToFloat(GetFixedVectorXS(Fixed(X), Fixed(Y)));
}

void TVectorMap::SetFixedVectorS(int32_t X, int32_t Y, const TFixedVector& V) {
    if (Inside(X, Y)) SetFixedVector(X, Y, V);
}

void TVectorMap::SetFloatVector(int32_t X, int32_t Y, const TFloatVector& V) {
    SetFixedVector(X, Y, FixedPoint(V));
}

void TVectorMap::SetFloatVectorS(int32_t X, int32_t Y, const TFloatVector& V) {
    SetFixedVectorS(X, Y, FixedPoint(V));
}

void TVectorMap::SetFixedVectorX(TFixed X, TFixed Y, const TFixedVector& V) {
    const int32_t ix = X >> 16, iy = Y >> 16;
    const TFixed fx = X & 0xFFFF, fy = Y & 0xFFFF;
    // The complements are 0xFFFF - fraction. At fx = fy = 0x8000 each of the four weights comes to
    // about a quarter.
    const TFixed cx = fx ^ 0xFFFF, cy = fy ^ 0xFFFF;
    // There is no bounds check. Cells beyond the map, or wrapping into the next row, are the
    // caller's to avoid.
    TFixedVector& c00 = FVectors[Index(ix, iy)];
    TFixedVector& c10 = FVectors[Index(ix + 1, iy)];
    TFixedVector& c11 = FVectors[Index(ix + 1, iy + 1)];
    TFixedVector& c01 = FVectors[Index(ix, iy + 1)];
    c00 = Lerp(c00, V, FixedMul(cx, cy));
    c10 = Lerp(c10, V, FixedMul(fx, cy));
    c11 = Lerp(c11, V, FixedMul(fx, fy));
    c01 = Lerp(c01, V, FixedMul(cx, fy));
}

void TVectorMap::SetFixedVectorXS(TFixed X, TFixed Y, const TFixedVector& V) {
    const int32_t ix = X >> 16, iy = Y >> 16;
    // Below -1.0 even the right or lower neighbour lies off the map. Between -1.0 and 0 the
    // integer part is -1, so only column or row 0 is still updated.
    if (X < -0x10000 || Y < -0x10000 || ix >= Width() || iy >= Height()) return;
    const TFixed fx = X & 0xFFFF, fy = Y & 0xFFFF;
    const TFixed cx = fx ^ 0xFFFF, cy = fy ^ 0xFFFF;
    const auto update = [&](int32_t CellX, int32_t CellY, TFixed W) {
        // Each corner is checked on its own, so a point on the map's edge updates only the cells
        // that exist.
        if (!Inside(CellX, CellY)) return;
        TFixedVector& cell = FVectors[Index(CellX, CellY)];
        cell = Lerp(cell, V, W);
    };
    update(ix, iy, FixedMul(cx, cy));
    update(ix + 1, iy, FixedMul(fx, cy));
    update(ix + 1, iy + 1, FixedMul(fx, fy));
    update(ix, iy + 1, FixedMul(cx, fy));
}

void TVectorMap::SetFloatVectorF(float X, float Y, const TFloatVector& V) {
    SetFixedVectorX(Fixed(X), Fixed(Y), FixedPoint(V));
}

void TVectorMap::SetFloatVectorFS(float X, float Y, const TFloatVector& V) {
    SetFixedVectorXS(Fixed(X), Fixed(Y), FixedPoint(V));
}

void TVectorMap::SetVectorCombineMode(TVectorCombineMode Value) {
    // Setting the same mode does not call Changed.
    if (FVectorCombineMode == Value) return;
    FVectorCombineMode = Value;
    Changed();
}

void TVectorMap::Merge(int32_t X, int32_t Y, TVectorMap& Src, TRect SrcRect) {
    if (Src.Empty()) throw Exception(u"Src is empty!");
    if (Empty()) throw Exception(u"Base is empty!");
    // SrcRect is first clipped to Src's bounds, and only that part is placed at (X, Y).
    IntersectRect(SrcRect, SrcRect, Src.BoundsRect());
    // The destination is clipped in int64 so that X plus the width cannot overflow. For example, X
    // = -3, SrcRect.Left = 10, width 8 and a 20-wide map give columns 0 to 5 and from.X = 13.
    const int64_t left = std::max<int64_t>(X, 0), top = std::max<int64_t>(Y, 0);
    const int64_t right = std::min<int64_t>(int64_t{X} + SrcRect.Width(), Width());
    const int64_t bottom = std::min<int64_t>(int64_t{Y} + SrcRect.Height(), Height());
    // With no overlap the call returns without touching either map.
    if (right <= left || bottom <= top) return;
    const TRect t{static_cast<int32_t>(left), static_cast<int32_t>(top),
                  static_cast<int32_t>(right), static_cast<int32_t>(bottom)};
    // The Src cell under T's top left, also when T was clipped on its left or top.
    const TPoint from{static_cast<int32_t>(SrcRect.Left + (left - X)),
                      static_cast<int32_t>(SrcRect.Top + (top - Y))};
    // A map merged into itself reads a copy, so that no written cell is read again.
    TArrayOfFixedVector copy;
    // The copy is made only for a self-merge. Other sources are read in place.
    if (&Src == this) copy = FVectors;
    const TCells source{&Src == this ? copy.data() : Src.FVectors.data(), Src.Width()};
    const TCells target{FVectors.data(), Width()};
    // The source map's mode decides the combination, not the target's.
    switch (Src.FVectorCombineMode) {
    case vcmAdd:
        MergeCells(t, target, source, from,
                   [](TFixedVector& B, const TFixedVector& F, const TFixedVector&) {
                       B = {Add(B.X, F.X), Add(B.Y, F.Y)};
                   });
        break;
    case vcmReplace:
        MergeCells(t, target, source, from,
                   [](TFixedVector& B, const TFixedVector& F, const TFixedVector&) { B = F; });
        break;
    case vcmCustom:
        // In custom mode without a handler, the call returns and no cell changes.
        if (!Src.OnVectorCombine) return;
        MergeCells(t, target, source, from,
                   [&event = Src.OnVectorCombine](TFixedVector& B, const TFixedVector& F,
                                                  const TFixedVector& P) { event(F, P, B); });
        break;
    }
}

TRect TVectorMap::GetTrimmedBounds() const {
    // Starts as an inverted rectangle, so the first non-zero vector sets all four sides.
    TRect r{Width(), Height(), 0, 0};
    for (int32_t y = 0; y < Height(); ++y) {
        const TFixedVector* row = &FVectors[Index(0, y)];
        for (int32_t x = 0; x < Width(); ++x) {
            if (row[x].X == 0 && row[x].Y == 0) continue;
            // Rows are visited top down, so the current row always gives the Bottom.
            r = {std::min(r.Left, x), std::min(r.Top, y), std::max(r.Right, x + 1), y + 1};
        }
    }
    return r.Right > r.Left && r.Bottom > r.Top ? r : TRect{};
}

void TVectorMap::LoadFromFile(const String& FileName) {
    if (!FileExists(FileName)) throw Exception(u"File not found!");
    TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
    std::array<uint8_t, HeaderSize> header{};
    file.ReadBuffer(header.data(), HeaderSize);
    // Only the eight characters at offset 4 are checked. The leading word and the word at offset
    // 20 are ignored.
    if (!MagicMatches(header.data() + 4)) RaiseBadFormat();
    const auto width = static_cast<int32_t>(ReadLE32(header.data() + 24));
    const auto height = static_cast<int32_t>(ReadLE32(header.data() + 28));
    // Header sides are read as signed values. A side with the top bit set turns negative and is
    // rejected here.
    if (width <= 0 || height <= 0) RaiseBadFormat();
    // The vectors are checked against the bytes that are there before anything is allocated.
    const int64_t cells = int64_t{width} * height;
    // Dividing the available bytes by 8 avoids an overflowing product. For a 100 × 50 map, a
    // 40032-byte file passes, but a 40031-byte one gives (40031 - 32) / 8 = 4999 cells and fails.
    if (cells > (file.GetSize() - HeaderSize) / 8) throw EReadError(u"Stream read error");
    const int64_t bytes = cells * 8;
    // Every vector is read before SetSize, so a short read or a failed resize leaves the map
    // unchanged.
    std::vector<uint8_t> data(static_cast<size_t>(bytes));
    file.ReadBuffer(data.data(), bytes);
    SetSize(width, height);
    const uint8_t* p = data.data();
    // Each cell is 8 bytes: an X float and then a Y float, both little-endian.
    for (TFixedVector& v : FVectors) {
        float x = 0, y = 0;
        const uint32_t xBits = ReadLE32(p), yBits = ReadLE32(p + 4);
        // memcpy reinterprets the 32 bits as a float without breaking aliasing rules.
        std::memcpy(&x, &xBits, 4);
        std::memcpy(&y, &yBits, 4);
        v = {FixedFromFile(x), FixedFromFile(y)};
        p += 8;
    }
    Changed();
}

// The vectors are converted into a buffer of their own, so the map never holds float bits.
void TVectorMap::SaveToFile(const String& FileName) {
    // Eight zero bytes follow the vectors, and every header byte not written below stays zero.
    std::vector<uint8_t> data(HeaderSize + FVectors.size() * 8 + 8, 0);
    // The leading word is written as this fixed constant. LoadFromFile does not check it.
    WriteLE32(data.data(), 0x02000000);
    for (int i = 0; i < 8; ++i) {
        data[4 + 2 * i] = static_cast<uint8_t>(Magic[i]);
        data[5 + 2 * i] = static_cast<uint8_t>(Magic[i] >> 8);
    }
    // The word at offset 20 is always written as 2.
    WriteLE32(data.data() + 20, 2);
    WriteLE32(data.data() + 24, static_cast<uint32_t>(Width()));
    WriteLE32(data.data() + 28, static_cast<uint32_t>(Height()));
    uint8_t* p = data.data() + HeaderSize;
    for (const TFixedVector& v : FVectors) {
        // Converts through double, then rounds to float. For example, 0x18000 is stored as 1.5f,
        // while large values lose their low bits.
        const auto x = static_cast<float>(v.X / 65536.0), y = static_cast<float>(v.Y / 65536.0);
        uint32_t xBits = 0, yBits = 0;
        std::memcpy(&xBits, &x, 4);
        std::memcpy(&yBits, &y, 4);
        WriteLE32(p, xBits);
        WriteLE32(p + 4, yBits);
        p += 8;
    }
    // The buffer is built before the file is opened, so a failed allocation leaves the file
    // untouched.
    TSafeFileStream file(FileName);
    file.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    file.Commit();
}

} // namespace raster
