// The Targa codec. Declared sizes are checked in 64 bits against the data left before anything
// is allocated; colour maps fill at most the 256-entry palette; the footer's extension area is
// read only where it lies inside the stream.
#include "imaging/formats/VLTga.h"

#include "imaging/core/VLBitmap.h"
#include "imaging/core/VLColorCensus.h"
#include "imaging/core/VLColorHelpers.h"
#include "imaging/core/VLMask.h"
#include "imaging/core/VLQuantizer.h"
#include "imaging/core/VLResampleArea.h"
#include "imaging/core/VLStreams.h"
#include "imaging/formats/FormatsInternal.h"
#include "imaging/io/VLIOParams.h"
#include "imaging/io/VLInputBounds.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <span>
#include <vector>

using enum TVLPixelFormat;
using imaging::detail::Get16;
using imaging::detail::Get32;
using imaging::detail::Put16;
using imaging::detail::Put32;

namespace {

// The fixed header that opens every file; ParseHeader takes its fields from byte offsets 0 to 17.
constexpr int32_t HeaderSize = 18;
// The footer is the stream's last 26 bytes: a 32-bit extension offset at byte 0 and the signature
// at byte 8.
constexpr int32_t FooterSize = 26;
// The extension area is read and written whole, and its first two bytes hold this size.
constexpr int32_t ExtensionSize = 495;
// The footer's signature with its terminating zero.
constexpr char Signature[18] = "TRUEVISION-XFILE.";
constexpr int32_t ReadBufferSize = 8192;
// A run packet repeats a one-byte value 128 times for a header byte and the value.
constexpr int64_t ExpansionTgaRuns = 64;
// The seven count bits hold the count minus one, so a packet covers 1 to 128 values.
constexpr int32_t LongestPacket = 128;
// The image ID's length byte holds its length plus the terminating zero.
constexpr size_t LongestImageID = 254;
// The author and name fields are 41 bytes. The writer copies at most 40 characters, so the
// zero-filled area keeps a terminating zero.
constexpr int32_t NameField = 41;
// When this bit is set the rows are stored from the top, otherwise from the bottom. With
// RightToLeftBit set the columns are stored from the right.
constexpr uint8_t TopDownBit = 0x20;
constexpr uint8_t RightToLeftBit = 0x10;

// ---- Dates ----------------------------------------------------------------------------------

constexpr int64_t DaysFrom1970To1899 = -25569; // 30 December 1899 counted from 1 January 1970

// Days since 30 December 1899 of a civil date (proleptic Gregorian calendar).
int64_t DaysOfDate(int64_t Year, int64_t Month, int64_t Day) {
    // Counting the year from March puts the leap day at the end of the year, so January and
    // February belong to the year before.
    const int64_t y = Month <= 2 ? Year - 1 : Year;
    // Years are grouped in 400-year eras of 146097 days; subtracting 399 first makes the division
    // round down for negative years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // The day of the March-based year: 1 March is 0, and 1 January is (153 * 10 + 2) / 5 = 306.
    const int64_t doy = (153 * (Month + (Month > 2 ? -3 : 9)) + 2) / 5 + Day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Trace for 1 January 1970: y = 1969, era = 4, yoe = 369, doy = 306, doe = 135080, and 584388
    // + 135080 - 719468 = 0. Subtracting -25569 then gives 25569.
    return era * 146097 + doe - 719468 - DaysFrom1970To1899;
}

// The civil date of a day count since 30 December 1899.
void DateOfDays(int64_t Days, int32_t& Year, int32_t& Month, int32_t& Day) {
    // The inverse of DaysOfDate. Trace for 25569: z = 719468, era = 4, doe = 135080, yoe = 369,
    // doy = 306, mp = 10, which gives day 1, month 1 and year 1970.
    const int64_t z = Days + DaysFrom1970To1899 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    Day = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
    Month = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the March-based year that began the previous calendar year,
    // so one is added for them.
    Year = static_cast<int32_t>(yoe + era * 400 + (Month <= 2 ? 1 : 0));
}

// Month must be 1 to 12 because it indexes the table; StampDate checks its ranges before calling.
bool ValidDay(int32_t Year, int32_t Month, int32_t Day) {
    static const int32_t lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: 2000 is a leap year and 1900 is not.
    const bool leap = (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
    return Day <= lengths[Month - 1] + (Month == 2 && leap ? 1 : 0);
}

// ---- Reading --------------------------------------------------------------------------------

struct TTgaHeader {
    uint8_t IdLength = 0;
    uint8_t MapType = 0;
    uint8_t ImageType = 0;
    uint32_t MapFirst = 0;
    uint32_t MapLength = 0;
    uint8_t MapEntryBits = 0;
    int32_t XOrigin = 0;
    int32_t YOrigin = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    uint8_t Depth = 0;
    uint8_t Descriptor = 0;

    // Types 9 to 11 are the run-length forms of types 1 to 3; PassesTest admits only these six
    // types.
    bool RunLength() const { return ImageType >= 9; }
    // At depth 16 a grey pixel is a grey byte followed by an alpha byte, as PlaceRow reads it.
    bool Grey() const { return ImageType == 3 || ImageType == 11; }
    bool GreyAlpha() const { return Grey() && Depth == 16; }
    // Bytes of one pixel value; a value of a 1-bit picture is a byte of 8 pixels.
    int32_t UnitBytes() const { return Depth <= 8 ? 1 : Depth / 8; }
    // At depth 1 a unit is one byte of 8 pixels, so a width of 10 needs 2 units. At other depths
    // there is one unit per pixel.
    int64_t RowUnits() const { return Depth == 1 ? (int64_t{Width} + 7) / 8 : Width; }
    // Only 32-bit map entries carry alpha, in their fourth byte.
    bool MapAlpha() const { return MapType == 1 && MapEntryBits == 32; }
};

void ParseHeader(const uint8_t* H, TTgaHeader& Out) {
    Out.IdLength = H[0];
    Out.MapType = H[1];
    Out.ImageType = H[2];
    // Every 16-bit field is unsigned, so width and height run from 0 to 65535.
    Out.MapFirst = Get16(H + 3);
    Out.MapLength = Get16(H + 5);
    Out.MapEntryBits = H[7];
    Out.XOrigin = static_cast<int32_t>(Get16(H + 8));
    Out.YOrigin = static_cast<int32_t>(Get16(H + 10));
    Out.Width = static_cast<int32_t>(Get16(H + 12));
    Out.Height = static_cast<int32_t>(Get16(H + 14));
    Out.Depth = H[16];
    Out.Descriptor = H[17];
}

// Accepts only the six image types, the listed depths, map type 0 or 1 and a non-zero size. This
// is the whole test IsTGAStream applies, so a depth-4 file is recognized and then refused by
// Decodable on reading.
bool PassesTest(const TTgaHeader& H) {
    const bool type =
        (H.ImageType >= 1 && H.ImageType <= 3) || (H.ImageType >= 9 && H.ImageType <= 11);
    const bool depth = H.Depth == 1 || H.Depth == 4 || H.Depth == 8 || H.Depth == 16 ||
                       H.Depth == 24 || H.Depth == 32;
    return type && depth && H.MapType <= 1 && H.Width > 0 && H.Height > 0;
}

// Depth 4 has no pixel decoder; a map is read only in the entry sizes known.
bool Decodable(const TTgaHeader& H) {
    // A map of length 0 is never read, so its entry size does not matter.
    const uint8_t e = H.MapEntryBits;
    return H.Depth != 4 &&
           (H.MapType == 0 || H.MapLength == 0 || e == 15 || e == 16 || e == 24 || e == 32);
}

// Stream bytes through a buffer of 8 KiB.
class TTgaSource {
public:
    // FFill and FIndex both start at zero, so the first Read refills the buffer.
    explicit TTgaSource(TStream& Stream) : FStream(Stream), FBuffer(ReadBufferSize) {}

    // False when the stream ended before Count bytes.
    bool Read(uint8_t* Out, int64_t Count) {
        while (Count > 0) {
            // The buffer is refilled only when every buffered byte has been handed out; a refill
            // of zero bytes means the stream has ended.
            if (FIndex == FFill) {
                FFill = ReadUpTo(FStream, FBuffer.data(), ReadBufferSize);
                FIndex = 0;
                if (FFill == 0) return false;
            }
            // Copies the smaller of what the buffer holds and what is still wanted, so a request
            // over 8 KiB takes several refills.
            const int64_t n = std::min(Count, FFill - FIndex);
            std::memcpy(Out, FBuffer.data() + FIndex, static_cast<size_t>(n));
            Out += n;
            FIndex += n;
            Count -= n;
        }
        return true;
    }
    // Bytes of the stream not read yet.
    int64_t Left() { return FFill - FIndex + FStream.GetSize() - FStream.GetPosition(); }

private:
    TStream& FStream;
    std::vector<uint8_t> FBuffer;
    // FFill is the count of valid bytes in FBuffer and FIndex is the next byte to hand out; 0 <=
    // FIndex <= FFill always holds.
    int64_t FFill = 0;
    int64_t FIndex = 0;
};

// Pixel values, raw or run-length coded; packets go on across the ends of rows.
class TTgaUnits {
public:
    TTgaUnits(TTgaSource& Source, int32_t UnitBytes, bool RunLength)
        : FSource(Source), FUnit(UnitBytes), FRunLength(RunLength) {}

    // Fills Count values into Out; false when the data ended first.
    bool Next(uint8_t* Out, int64_t Count) {
        // Uncoded data is the values back to back.
        if (!FRunLength) return FSource.Read(Out, Count * FUnit);
        int64_t i = 0;
        while (i < Count) {
            // FLeft, FRun and FValue persist between calls, so a packet begun in one row finishes
            // in the next.
            if (FLeft == 0) {
                uint8_t head = 0;
                if (!FSource.Read(&head, 1)) return false;
                // The high bit marks a run whose single value follows, and the low seven bits are
                // the count minus one. For example, 0x85 is a run of 6.
                FRun = (head & 0x80) != 0;
                FLeft = (head & 0x7F) + 1;
                // FValue holds 4 bytes, the largest unit, which is one depth-32 pixel.
                if (FRun && !FSource.Read(FValue, FUnit)) return false;
            }
            // Takes the smaller of what the packet still has and what this call still needs.
            const int64_t n = std::min<int64_t>(FLeft, Count - i);
            if (FRun) {
                for (int64_t k = 0; k < n; ++k)
                    std::memcpy(Out + (i + k) * FUnit, FValue, static_cast<size_t>(FUnit));
            } else if (!FSource.Read(Out + i * FUnit, n * FUnit)) {
                return false;
            }
            i += n;
            FLeft -= static_cast<int32_t>(n);
        }
        return true;
    }

private:
    TTgaSource& FSource;
    int32_t FUnit;
    bool FRunLength;
    int32_t FLeft = 0;
    bool FRun = false;
    uint8_t FValue[4] = {};
};

// Colours and per-entry alpha, indexed by an 8-bit pixel value.
struct TTgaPalette {
    std::array<TVLRGB, 256> Colours{};
    std::array<uint8_t, 256> Alpha{};
    bool HasAlpha = false;
};

// A 5-bit channel scaled to the full range and rounded, as the BMP reader scales its 5-bit
// fields, so that 31 reads as 255.
uint8_t Scaled5(uint32_t V) {
    // For example, 31 gives 7920 / 31 = 255, 16 gives 4095 / 31 = 132, and 0 gives 0.
    return static_cast<uint8_t>(((V & 31) * 255 + 15) / 31);
}

TVLRGB From555(uint32_t V) {
    // Bits 0-4 go to the first member, bits 5-9 to the second and bits 10-14 to the third; bit 15
    // is dropped.
    return TVLRGB{Scaled5(V), Scaled5(V >> 5), Scaled5(V >> 10)};
}

// The 3-3-2 colour cube every palette starts as.
void ColourCube(TTgaPalette& P) {
    for (int32_t i = 0; i < 256; ++i) {
        // The top three bits give r, the next three give g and the low two give b. Index 255
        // therefore gives 252 in every channel.
        const int32_t r = i >> 5, g = (i >> 2) & 7, b = i & 3;
        P.Colours[i] = TVLRGB{static_cast<uint8_t>(64 * b + 60), static_cast<uint8_t>(32 * g + 28),
                              static_cast<uint8_t>(32 * r + 28)};
    }
    // Every entry is opaque until a 32-bit map sets it.
    P.Alpha.fill(255);
}

// The map's entries from its first index on; entries at 256 and beyond are read and dropped.
bool ReadMap(TTgaSource& Source, const TTgaHeader& H, TTgaPalette& P) {
    // 15 and 16 bits take 2 bytes, 24 bits take 3 and 32 bits take 4.
    const int32_t entryBytes = (H.MapEntryBits + 7) / 8;
    uint8_t e[4] = {};
    for (uint32_t i = 0; i < H.MapLength; ++i) {
        if (!Source.Read(e, entryBytes)) return false;
        const uint32_t index = H.MapFirst + i;
        // Entries past the palette are still consumed, so the pixel data starts at the right byte.
        if (index >= 256) continue;
        P.Colours[index] = entryBytes == 2 ? From555(Get16(e)) : TVLRGB{e[0], e[1], e[2]};
        // Only 4-byte entries set alpha; other entries keep the 255 from ColourCube.
        if (entryBytes == 4) P.Alpha[index] = e[3];
    }
    P.HasAlpha = H.MapEntryBits == 32;
    return true;
}

// The date and time of the six 16-bit fields month, day, year, hour, minute, second; Out stays
// as it is for a combination that is no date.
void StampDate(const uint8_t* Fields, TDateTime& Out) {
    int32_t v[6];
    for (int32_t i = 0; i < 6; ++i)
        v[i] = static_cast<int32_t>(Get16(Fields + 2 * i));
    const int32_t month = v[0], day = v[1], year = v[2], hour = v[3], minute = v[4], second = v[5];
    // The ranges are checked first, so ValidDay only ever sees months 1 to 12.
    if (month == 0 || day == 0 || year == 0 || year >= 2500 || month >= 13 || day >= 32 ||
        hour >= 24 || minute >= 60 || second >= 60 || !ValidDay(year, month, day))
        return;
    // Whole days plus the time as a fraction of 86400 seconds; noon adds 0.5.
    Out = static_cast<double>(DaysOfDate(year, month, day)) +
          (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
}

AnsiString FieldText(const uint8_t* P, size_t Size) {
    const auto* text = reinterpret_cast<const char*>(P);
    // strnlen stops at the first zero or at Size, so a field without a terminator is still read
    // only within its own bytes.
    return AnsiString(text, strnlen(text, Size));
}

// The footer and the extension area it points to, when that lies inside the stream.
void ReadExtensionArea(TStream& Stream, int64_t Start, TIOParamsVals& Params) {
    // Defaults are set first, so a file without an area does not keep the values of the last file
    // read into the same Params.
    Params.TgaAuthor.clear();
    Params.TgaImageName.clear();
    Params.TgaDate = Date();
    Params.TgaBackground = TVLRGB{0, 0, 0};
    Params.TgaAspectRatio = 1.0;
    Params.TgaGamma = 2.2;
    const int64_t end = Stream.GetSize();
    // A stream too short for both a header and a footer has no area to read.
    if (end - Start < HeaderSize + FooterSize) return;
    uint8_t footer[FooterSize];
    Stream.SetPosition(end - FooterSize);
    if (ReadUpTo(Stream, footer, FooterSize) != FooterSize ||
        std::memcmp(footer + 8, Signature, sizeof Signature) != 0)
        return;
    // The offset counts from Start, where the picture begins in the stream.
    const int64_t offset = Get32(footer);
    // The area must start after the header and end before the footer. An offset of 0, meaning no
    // area, fails the first test.
    if (offset < HeaderSize || Start + offset + ExtensionSize > end - FooterSize) return;
    uint8_t x[ExtensionSize];
    Stream.SetPosition(Start + offset);
    if (ReadUpTo(Stream, x, ExtensionSize) != ExtensionSize) return;
    Params.TgaAuthor = FieldText(x + 2, NameField);
    StampDate(x + 367, Params.TgaDate);
    Params.TgaImageName = FieldText(x + 379, NameField);
    // These bytes are the reverse order of the writer's .r, .g and .b stores at bytes 471 to 473.
    Params.TgaBackground = TVLRGB{x[473], x[472], x[471]};
    const uint32_t aspectN = Get16(x + 474), aspectD = Get16(x + 476);
    // A zero numerator or denominator means the field is unset and 1.0 stays. For example, 10000 /
    // 10000 reads as 1.0.
    if (aspectN != 0 && aspectD != 0)
        Params.TgaAspectRatio = static_cast<double>(aspectN) / aspectD;
    const uint32_t gammaN = Get16(x + 478), gammaD = Get16(x + 480);
    if (gammaN != 0 && gammaD != 0) Params.TgaGamma = static_cast<double>(gammaN) / gammaD;
}

void SetTgaParams(const TTgaHeader& H, TIOParamsVals& Params) {
    Params.Width = Params.OriginalWidth = H.Width;
    Params.Height = Params.OriginalHeight = H.Height;
    Params.SetDpiX(DefaultDpiX);
    Params.SetDpiY(DefaultDpiY);
    Params.TgaCompressed = H.RunLength();
    switch (H.Depth) {
    case 1:
        Params.BitsPerSample = Params.SamplesPerPixel = 1;
        break;
    case 8:
        Params.BitsPerSample = 8;
        Params.SamplesPerPixel = 1;
        break;
    case 16:
        // A colour pixel at 16 bits has 5 bits for each of three samples; a grey one has a grey
        // byte and an alpha byte.
        Params.BitsPerSample = H.Grey() ? 8 : 5;
        Params.SamplesPerPixel = H.Grey() ? 2 : 3;
        break;
    case 24:
    case 32:
        Params.BitsPerSample = 8;
        Params.SamplesPerPixel = H.Depth / 8;
        break;
    default:
        break;
    }
}

// Bitmap pixels hold blue, green and red in that order.
void PutRGB(uint8_t* Dst, const TVLRGB& C) {
    Dst[0] = C.b;
    Dst[1] = C.g;
    Dst[2] = C.r;
}

// One row of pixel values into the bitmap row (and the alpha row), mirrored when the file
// stores its rows right to left.
void PlaceRow(const TTgaHeader& H, const TTgaPalette& P, const uint8_t* Units, uint8_t* Dst,
              uint8_t* Alpha) {
    const int32_t w = H.Width;
    const bool mirrored = (H.Descriptor & RightToLeftBit) != 0;
    if (H.Depth == 1) {
        if (!mirrored) {
            // An unmirrored 1-bit row is copied byte for byte, because the bitmap packs bits the
            // same way as the file, most significant first.
            std::memcpy(Dst, Units, static_cast<size_t>(H.RowUnits()));
            return;
        }
        std::memset(Dst, 0, static_cast<size_t>(H.RowUnits()));
        // When mirrored, pixel x takes file bit w-1-x. With w = 10, x = 0 reads bit 9, which is
        // Units[1] & 0x40.
        for (int32_t x = 0; x < w; ++x) {
            const int32_t from = w - 1 - x;
            if ((Units[from / 8] & (0x80 >> (from & 7))) != 0) Dst[x / 8] |= 0x80 >> (x & 7);
        }
        return;
    }
    for (int32_t i = 0; i < w; ++i) {
        // Only the destination column is mirrored; the source value stays at index i.
        const int32_t x = mirrored ? w - 1 - i : i;
        uint8_t* d = Dst + 3 * x;
        switch (H.Depth) {
        case 8: {
            const uint8_t index = Units[i];
            PutRGB(d, P.Colours[index]);
            // Without map alpha, the alpha row keeps its initial 255.
            if (Alpha != nullptr && P.HasAlpha) Alpha[x] = P.Alpha[index];
            break;
        }
        case 16:
            if (H.Grey()) {
                // The grey byte goes into all three channels.
                d[0] = d[1] = d[2] = Units[2 * i];
                if (Alpha != nullptr) Alpha[x] = Units[2 * i + 1];
            } else {
                PutRGB(d, From555(Get16(Units + 2 * i)));
            }
            break;
        case 24:
            std::memcpy(d, Units + 3 * i, 3);
            break;
        // This case is depth 32 only: Decodable rejects depth 4 and depth 1 returned above. The
        // fourth byte is alpha.
        default:
            std::memcpy(d, Units + 4 * i, 3);
            if (Alpha != nullptr) Alpha[x] = Units[4 * i + 3];
            break;
        }
    }
}

// A mask that is wholly transparent or wholly opaque carries nothing. A stopped load keeps the
// rows it read without their alpha: the mask's rows the stop never reached are not passed over.
void FinishMask(std::unique_ptr<TVLMask>& AlphaMask, TVLProgressRecord& Progress) {
    if (Progress.Aborting()) {
        AlphaMask.reset();
        return;
    }
    AlphaMask->SyncBoundingBox();
    if (!AlphaMask->IsEmpty()) AlphaMask->SyncFull();
    if (AlphaMask->IsEmpty() || AlphaMask->Full) AlphaMask.reset();
}

void ReadTga(TStream& Stream, TVLBitmap& Bitmap, TIOParamsVals& Params, TVLProgressRecord& Progress,
             bool ParamsOnly, std::unique_ptr<TVLMask>& AlphaMask, bool IgnoreAlpha) {
    // The extension area is read first because that read seeks to the stream's end; the position
    // then returns to Start for the header.
    const int64_t start = Stream.GetPosition();
    ReadExtensionArea(Stream, start, Params);
    Stream.SetPosition(start);
    TTgaSource source(Stream);
    uint8_t head[HeaderSize];
    TTgaHeader h;
    if (!source.Read(head, HeaderSize)) {
        Progress.Abort();
        return;
    }
    ParseHeader(head, h);
    // The origin is stored even when the header is then refused.
    Params.TgaXPos = h.XOrigin;
    Params.TgaYPos = h.YOrigin;
    if (!PassesTest(h) || !Decodable(h)) {
        Progress.Abort();
        return;
    }
    // 255 bytes hold any value of the one-byte length.
    uint8_t id[255];
    if (!source.Read(id, h.IdLength)) {
        Progress.Abort();
        return;
    }
    Params.TgaDescription = FieldText(id, h.IdLength);
    TTgaPalette palette;
    // The cube supplies colours for indices that a map leaves unset.
    ColourCube(palette);
    Params.FreePalette();
    if (h.MapType == 1) {
        if (!ReadMap(source, h, palette)) {
            Progress.Abort();
            return;
        }
        // Params receives the first min(MapLength, 256) palette entries, counted from index 0.
        const auto count = static_cast<int32_t>(std::min<uint32_t>(h.MapLength, 256));
        if (TVLRGB* map = count > 0 ? Params.AllocPalette(count) : nullptr)
            std::copy_n(palette.Colours.data(), count, map);
        Params.TgaGrayLevel = false;
    } else if (h.Depth == 8) {
        // For an unmapped 8-bit picture, index i shows grey level i.
        for (int32_t i = 0; i < 256; ++i)
            palette.Colours[i] =
                TVLRGB{static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
        Params.TgaGrayLevel = true;
    } else if (h.Depth == 1) {
        // In a 1-bit picture 0 is black and 1 is white.
        palette.Colours[0] = TVLRGB{0, 0, 0};
        palette.Colours[1] = TVLRGB{255, 255, 255};
    }
    SetTgaParams(h, Params);
    // With ParamsOnly set, the read stops before any allocation or pixel decoding.
    if (ParamsOnly) return;

    // 1-bit pictures stay 1 bit per pixel; every other depth becomes 24-bit RGB.
    const TVLPixelFormat format = h.Depth == 1 ? vl1g : vl24RGB;
    const bool withAlpha = !IgnoreAlpha && (h.Depth == 32 || h.MapAlpha() || h.GreyAlpha());
    const int64_t units = h.RowUnits() * h.Height;
    // Uncoded data needs every byte of every unit. Coded data may need fewer, down to units / 64
    // for all-run packets. For example, 8-bit run-length at 65535 x 65535 is about 4.29e9 units,
    // so about 67 million bytes must be left.
    const int64_t output = h.RunLength() ? units : units * h.UnitBytes();
    const int64_t expansion = h.RunLength() ? ExpansionTgaRuns : ExpansionUncompressed;
    // The data left must be able to describe the picture before it is allocated, however small
    // the picture: a few bytes declaring 65535 x 65535 pixels are refused at once.
    const bool plausible =
        output / expansion <= source.Left() &&
        CommitCodedStorage(PlannedBitmapBytes(h.Width, h.Height, format, withAlpha), output,
                           expansion, source.Left());
    // Every row read is written whole; rows a stop leaves unread are cleared below when the
    // storage may hold an earlier picture, and are zero already when it is fresh.
    if (!plausible || !Bitmap.AllocateForOverwrite(h.Width, h.Height, format)) {
        Progress.Abort();
        return;
    }
    if (withAlpha) {
        // A mask the caller already holds is reused; a new one is made only when none is given.
        if (AlphaMask == nullptr) AlphaMask = std::make_unique<TVLMask>();
        if (!AlphaMask->AllocateBits(h.Width, h.Height, 8)) {
            AlphaMask.reset();
            Progress.Abort();
            return;
        }
    }
    // One decoder serves all rows, so packets carry over from row to row.
    TTgaUnits values(source, h.UnitBytes(), h.RunLength());
    // One row of coded units: 30 pixels at 24 bits need 90 bytes, and width 10 at 1 bit needs 2.
    std::vector<uint8_t> row(static_cast<size_t>(h.RowUnits() * h.UnitBytes()));
    // The alpha row starts opaque for pictures whose values carry no alpha.
    std::vector<uint8_t> alpha(static_cast<size_t>(h.Width), 255);
    const bool topDown = (h.Descriptor & TopDownBit) != 0;
    // The coded units read and the rows written; each row of the mask is written as its row is
    // read (255 where the file has no alpha for it).
    const int64_t rowWork = static_cast<int64_t>(row.size()) + Bitmap.GetRowLen() +
                            (withAlpha ? AlphaMask->GetRowLen() : 0);
    Progress.StepCount = 0;
    // One step per row, so the steps reach 100 percent after the last row.
    Progress.PercentPerStep = 100.0 / h.Height;
    int32_t done = 0;
    // Aborting is given the per-row work figure.
    while (done < h.Height && !Progress.Aborting(rowWork)) {
        // Bottom-up, the first row read is the bitmap's last row.
        const int32_t y = topDown ? done : h.Height - 1 - done;
        // Zeroing first means a row cut short by the end of the data has zeros where values are
        // missing.
        std::fill(row.begin(), row.end(), 0);
        const bool whole = values.Next(row.data(), h.RowUnits());
        // The row is placed even when incomplete, so partial data still appears.
        PlaceRow(h, palette, row.data(), Bitmap.GetScanline(y), withAlpha ? alpha.data() : nullptr);
        if (withAlpha) std::copy(alpha.begin(), alpha.end(), AlphaMask->GetScanline(y));
        ++done;
        if (!whole) {
            Progress.Abort();
            break;
        }
        Progress.StepCount = done;
        Progress.ReportProgress();
    }
    // Top-down, rows 0 to done-1 were written. Bottom-up, the written rows are the last done rows,
    // so the unwritten ones lie above them.
    if (topDown)
        Bitmap.ClearOldRowsFrom(done);
    else
        Bitmap.ClearOldRowsAbove(done);
    if (withAlpha) FinishMask(AlphaMask, Progress);
}

// ---- Writing --------------------------------------------------------------------------------

class TTgaWriter {
public:
    TTgaWriter(TStream& Stream, TVLBitmap& Bitmap, TIOParamsVals& Params,
               TVLProgressRecord& Progress, TVLMask* AlphaMask)
        : FStream(Stream), FBitmap(&Bitmap), FParams(Params), FProgress(Progress),
          FAlphaMask(AlphaMask) {}

    void Write();

private:
    void ChooseDepth();
    void WriteHeader();
    void WriteRows();
    void WriteExtensionAndFooter();
    void EncodeRow(const uint8_t* Values, int32_t Count, int32_t Unit);
    void Out(const void* Data, size_t Count);
    // Converts into FCopy, leaving the caller's bitmap unchanged.
    TVLBitmap& Copy24();

    TStream& FStream;
    // Points at the caller's bitmap, at FCopy or at FMade. Every step after ChooseDepth reads from
    // it.
    TVLBitmap* FBitmap;
    TIOParamsVals& FParams;
    TVLProgressRecord& FProgress;
    TVLMask* FAlphaMask;
    // The stream position of the header; the footer's offset counts from here.
    int64_t FStart = 0;
    // Set by ChooseDepth to 1, 8, 24 or 32.
    int32_t FDepth = 24;
    // Set by SafeStreamWrite when a write fails; from then on Out writes nothing.
    bool FAborting = false;
    TVLBitmap FCopy;
    std::unique_ptr<TVLBitmap> FMade;
    // The 8-bit map's colours, filled through the quantizer's span.
    std::array<TVLRGB, 256> FPalette{};
    std::unique_ptr<TVLQuantizer> FQuantizer;
    // Reused across rows for one encoded row.
    std::vector<uint8_t> FCoded;
};

void TTgaWriter::Out(const void* Data, size_t Count) {
    if (FAborting) return;
    SafeStreamWrite(FStream, FAborting, Data, static_cast<int32_t>(Count));
    // The write that fails also aborts the progress record.
    if (FAborting) FProgress.Abort();
}

TVLBitmap& TTgaWriter::Copy24() {
    FCopy.Assign(FBitmap);
    FCopy.SetPixelFormat(vl24RGB);
    return FCopy;
}

// The parameters' depth, left by the last file read, asks for 1 bit or a colour map (of 4 or 8
// bits); it holds only when the picture's colours fit it exactly and no alpha is to be kept:
// 1 bit for a black-and-white picture, an 8-bit map for at most 256 colours (no reader, this one
// included, opens a 4-bit map). Any other picture keeps 24 bits, or 32 with its alpha.
void TTgaWriter::ChooseDepth() {
    const TVLPixelFormat format = FBitmap->GetPixelFormat();
    const bool kept = format == vl24RGB || format == vl1g;
    // Any format other than 24-bit or 1-bit is converted into a 24-bit copy first.
    if (!kept) FBitmap = &Copy24();
    // Alpha is kept only for an 8-bit mask of the bitmap's size that is not wholly opaque.
    const bool alpha = FAlphaMask != nullptr && !FAlphaMask->Full &&
                       FAlphaMask->GetWidth() == FBitmap->GetWidth() &&
                       FAlphaMask->GetHeight() == FBitmap->GetHeight() &&
                       FAlphaMask->GetBitsPerPixel() == 8;
    const int32_t bits = FParams.BitsPerSample;
    if (kept && !alpha && FParams.SamplesPerPixel == 1 && (bits == 1 || bits == 4 || bits == 8)) {
        const TVLColorCensus census = TakeColorCensus(*FBitmap);
        if (bits == 1 && census.BlackAndWhite) {
            FDepth = 1;
            // 1-bit pictures are always written uncoded.
            FParams.TgaCompressed = false;
            // A picture already at 1 bit is written as it stands.
            if (format == vl1g) return;
            FMade = std::make_unique<TVLBitmap>();
            FMade->Assign(FBitmap);
            FMade->SetPixelFormat(vl1g);
            FBitmap = FMade.get();
            return;
        }
        if (census.ColorsFit(256)) {
            FDepth = 8;
            // The quantizer is given a 24-bit copy when the source is 1-bit.
            if (format == vl1g) FBitmap = &Copy24();
            FQuantizer = std::make_unique<TVLQuantizer>(*FBitmap, std::span<TVLRGB>(FPalette), 256);
            if (TVLRGB* map = FParams.AllocPalette(256)) std::copy_n(FPalette.data(), 256, map);
            return;
        }
    }
    // 32-bit files are always written uncoded.
    FDepth = alpha ? 32 : 24;
    if (alpha) FParams.TgaCompressed = false;
}

void TTgaWriter::WriteHeader() {
    // Capped at 254 so that the length plus its terminating zero fits the one-byte field.
    const AnsiString id = FParams.TgaDescription.substr(0, LongestImageID);
    const bool grey8 = FDepth == 8 && FParams.TgaGrayLevel;
    const bool mapped = FDepth == 8 && !grey8;
    uint8_t h[HeaderSize] = {};
    h[0] = static_cast<uint8_t>(id.size() + 1);
    h[1] = mapped ? 1 : 0;
    // The type is 3 for grey or 1-bit, 1 for mapped and 2 for true colour, plus 8 when run-length
    // coded. For example, a coded 24-bit picture gets type 10.
    h[2] = static_cast<uint8_t>((FDepth == 1 || grey8 ? 3
                                 : mapped             ? 1
                                                      : 2) +
                                (FParams.TgaCompressed ? 8 : 0));
    if (mapped) {
        // 256 entries of 24 bits each, starting at index 0.
        Put16(h + 5, 1u << FDepth);
        h[7] = 24;
    }
    Put16(h + 8, static_cast<uint32_t>(FParams.TgaXPos));
    Put16(h + 10, static_cast<uint32_t>(FParams.TgaYPos));
    Put16(h + 12, static_cast<uint32_t>(FBitmap->GetWidth()));
    Put16(h + 14, static_cast<uint32_t>(FBitmap->GetHeight()));
    h[16] = static_cast<uint8_t>(FDepth);
    // Rows are always written from the top; 32-bit pixels declare 8 alpha bits in the descriptor's
    // low bits.
    h[17] = TopDownBit | (FDepth == 32 ? 8 : 0);
    Out(h, HeaderSize);
    Out(id.c_str(), id.size() + 1);
    if (!mapped) return;
    std::vector<uint8_t> map;
    // Each entry is written as blue, green, red.
    for (int32_t i = 0; i < (1 << FDepth); ++i)
        map.insert(map.end(), {FPalette[i].b, FPalette[i].g, FPalette[i].r});
    Out(map.data(), map.size());
}

// Run packets for two or more equal values, raw packets for the rest, at most 128 values each.
void TTgaWriter::EncodeRow(const uint8_t* Values, int32_t Count, int32_t Unit) {
    auto same = [&](int32_t A, int32_t B) {
        return std::memcmp(Values + A * Unit, Values + B * Unit, static_cast<size_t>(Unit)) == 0;
    };
    FCoded.clear();
    for (int32_t i = 0; i < Count;) {
        int32_t run = 1;
        // The run grows while the values match the first one, up to 128.
        while (i + run < Count && run < LongestPacket && same(i, i + run))
            ++run;
        if (run > 1) {
            // For example, three equal values give header 0x82 followed by the value once.
            FCoded.push_back(static_cast<uint8_t>(0x80 + run - 1));
            FCoded.insert(FCoded.end(), Values + i * Unit, Values + (i + 1) * Unit);
            i += run;
            continue;
        }
        int32_t raw = 1;
        // A raw packet stops before a pair of equal values so that the pair can start a run. For
        // example, A A A B C D D becomes 0x82 A, 0x01 B C, 0x81 D.
        while (i + raw < Count && raw < LongestPacket &&
               !(i + raw + 1 < Count && same(i + raw, i + raw + 1)))
            ++raw;
        FCoded.push_back(static_cast<uint8_t>(raw - 1));
        FCoded.insert(FCoded.end(), Values + i * Unit, Values + (i + raw) * Unit);
        i += raw;
    }
    Out(FCoded.data(), FCoded.size());
}

void TTgaWriter::WriteRows() {
    const int32_t w = FBitmap->GetWidth(), h = FBitmap->GetHeight();
    const int32_t sourceBits = FBitmap->GetPixelFormat() == vl1g ? 1 : 24;
    // 32-bit rows are converted to 24 bits, and the alpha bytes are added afterwards.
    const int32_t rowDepth = FDepth == 32 ? 24 : FDepth;
    const TVLRGB blackWhite[2] = {{0, 0, 0}, {255, 255, 255}};
    // 1-bit sources map through black and white; other sources map through the quantizer's
    // palette.
    const std::span<const TVLRGB> palette =
        sourceBits == 1 ? std::span<const TVLRGB>(blackWhite, 2)
                        : std::span<const TVLRGB>(FPalette.data(), FPalette.size());
    std::vector<uint8_t> converted(static_cast<size_t>(w) * 3 + 1);
    std::vector<uint8_t> out(static_cast<size_t>(w) * 4);
    FProgress.StepCount = 0;
    FProgress.PercentPerStep = 100.0 / h;
    for (int32_t y = 0; y < h && !FAborting; ++y) {
        std::fill(converted.begin(), converted.end(), 0);
        const uint8_t* row = FBitmap->GetScanline(y);
        // Write has already checked that the width fits in 16 bits.
        const auto count = static_cast<uint16_t>(w);
        int32_t bytes = 0;
        if (FQuantizer != nullptr)
            bytes =
                ConvertRowBitCount(row, converted.data(), static_cast<uint16_t>(sourceBits),
                                   static_cast<uint16_t>(rowDepth), count, palette, *FQuantizer);
        else
            bytes = ConvertRowBitCount(row, converted.data(), static_cast<uint16_t>(sourceBits),
                                       static_cast<uint16_t>(rowDepth), count, palette);
        // Grey output replaces each palette index with the grey level of its colour.
        if (FDepth == 8 && FParams.TgaGrayLevel)
            for (int32_t x = 0; x < w; ++x)
                converted[x] = static_cast<uint8_t>(RGBTripleToGray(FPalette[converted[x]]));
        // Run-length coding applies only at 8 and 24 bits; ChooseDepth turns it off at 1 and 32.
        if (FParams.TgaCompressed && (FDepth == 8 || FDepth == 24)) {
            EncodeRow(converted.data(), w, FDepth / 8);
        } else if (FDepth == 32) {
            const uint8_t* alpha = FAlphaMask->GetScanline(y);
            for (int32_t x = 0; x < w; ++x) {
                // Each output pixel is three colour bytes followed by the mask's alpha byte for
                // that column.
                std::memcpy(out.data() + 4 * x, converted.data() + 3 * x, 3);
                out[4 * x + 3] = alpha[x];
            }
            Out(out.data(), out.size());
        } else {
            // The number of bytes written is the count that ConvertRowBitCount returned for this
            // row.
            Out(converted.data(), static_cast<size_t>(bytes));
        }
        FProgress.StepCount = y + 1;
        FProgress.ReportProgress();
        // A stop requested through the progress record ends the rows at once.
        if (FProgress.Aborting()) return;
    }
}

// Fixed point of a ratio in 16 bits over 10000.
uint32_t TenThousandths(double Value) {
    // For example, 1.0 gives 10000 and 2.2 gives 22000. 7.0 clamps to 65535 and negative values
    // clamp to 0.
    return static_cast<uint32_t>(std::clamp(std::trunc(Value * 10000), 0.0, 65535.0));
}

void TTgaWriter::WriteExtensionAndFooter() {
    uint8_t x[ExtensionSize] = {};
    Put16(x, ExtensionSize);
    const AnsiString author = FParams.TgaAuthor.substr(0, NameField - 1);
    std::memcpy(x + 2, author.data(), author.size());
    // Dates before day 0 are written as day 0.
    const double stamp = std::max(0.0, FParams.TgaDate);
    const auto days = static_cast<int64_t>(std::floor(stamp));
    int32_t year = 0, month = 0, day = 0;
    DateOfDays(days, year, month, day);
    // The modulo handles rounding up to a full day. For example, 0.999999 of a day rounds to 86400
    // seconds and is written as 0:00:00 of the same date.
    const auto seconds = static_cast<int32_t>(std::lround((stamp - days) * 86400.0)) % 86400;
    Put16(x + 367, static_cast<uint32_t>(month));
    Put16(x + 369, static_cast<uint32_t>(day));
    Put16(x + 371, static_cast<uint32_t>(year));
    Put16(x + 373, static_cast<uint32_t>(seconds / 3600));
    Put16(x + 375, static_cast<uint32_t>(seconds / 60 % 60));
    Put16(x + 377, static_cast<uint32_t>(seconds % 60));
    const AnsiString job = FParams.TgaImageName.substr(0, NameField - 1);
    std::memcpy(x + 379, job.data(), job.size());
    // Written as r, g, b at bytes 471 to 473; ReadExtensionArea takes them back in reverse.
    x[471] = FParams.TgaBackground.r;
    x[472] = FParams.TgaBackground.g;
    x[473] = FParams.TgaBackground.b;
    Put16(x + 474, TenThousandths(FParams.TgaAspectRatio));
    // The denominators are fixed at 10000, so the reader's division undoes TenThousandths.
    Put16(x + 476, 10000);
    Put16(x + 478, TenThousandths(FParams.TgaGamma));
    Put16(x + 480, 10000);
    // Taken before the area is written, so it is the area's first byte relative to FStart, the
    // same base the reader adds to its start.
    const int64_t offset = FStream.GetPosition() - FStart;
    Out(x, ExtensionSize);
    uint8_t footer[FooterSize] = {};
    Put32(footer, static_cast<uint32_t>(offset));
    std::memcpy(footer + 8, Signature, sizeof Signature);
    Out(footer, FooterSize);
}

void TTgaWriter::Write() {
    const int32_t w = FBitmap->GetWidth(), h = FBitmap->GetHeight();
    // The header holds the size in 16 bits each.
    if (w <= 0 || h <= 0 || w > 0xFFFF || h > 0xFFFF) {
        FProgress.Abort();
        return;
    }
    FStart = FStream.GetPosition();
    ChooseDepth();
    WriteHeader();
    WriteRows();
    // The area and footer follow only a complete pixel section; a failed or stopped write leaves
    // no footer.
    if (!FAborting && !FProgress.Aborting()) WriteExtensionAndFooter();
}

} // namespace

bool IsTGAStream(TStream& Stream) {
    const int64_t start = Stream.GetPosition();
    uint8_t head[HeaderSize];
    const bool complete = ReadUpTo(Stream, head, HeaderSize) == HeaderSize;
    // The position is restored whether or not the header was complete.
    Stream.SetPosition(start);
    if (!complete) return false;
    TTgaHeader h;
    ParseHeader(head, h);
    // Decodable is not applied here, so some recognized files are refused later when read.
    return PassesTest(h);
}

void ReadTGAStream(TStream& Stream, TVLBitmap& Bitmap, TIOParamsVals& Params,
                   TVLProgressRecord& Progress, bool ParamsOnly,
                   std::unique_ptr<TVLMask>& AlphaMask, bool IgnoreAlpha) {
    // Whatever the data does to the reader ends the read as a failure, the rows so far kept.
    try {
        ReadTga(Stream, Bitmap, Params, Progress, ParamsOnly, AlphaMask, IgnoreAlpha);
    } catch (const std::exception&) {
        // For example, a failed vector allocation throws std::bad_alloc and ends up here.
        Progress.Abort();
    }
}

void WriteTGAStream(TStream& Stream, TVLBitmap& Bitmap, TIOParamsVals& Params,
                    TVLProgressRecord& Progress, TVLMask* AlphaMask) {
    // A temporary writer, so its buffers and copies last only for this call.
    TTgaWriter(Stream, Bitmap, Params, Progress, AlphaMask).Write();
}
