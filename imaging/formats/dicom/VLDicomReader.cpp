// The DICOM reader. The data elements of a PS3.10 file, or of a bare data set, are walked in
// file order into the params' tag list, sequences and items included; the top-level elements
// give the image attributes, and one frame of the top-level pixel data (native, run-length,
// lossless or baseline JPEG) becomes a grey or colour bitmap. Every length, table entry and
// offset read from the file is held to the bytes that are there before use.
#include "imaging/formats/dicom/VLDicomReader.h"

#include "imaging/core/VLBitmap.h"
#include "imaging/core/VLStreams.h"
#include "imaging/core/VLTagsHandler.h"
#include "imaging/core/VLWindowHelpers.h"
#include "imaging/formats/FormatsInternal.h"
#include "imaging/formats/dicom/VLDicomDecoders.h"
#include "imaging/formats/dicom/VLDicomDictionary.h"
#include "imaging/io/VLIOParams.h"
#include "imaging/io/VLInputBounds.h"
#include "imaging/io/VLJpeg.h"
#include "imaging/io/VistrelIOUnit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

using enum TVLPixelFormat;
using imaging::detail::Get16;
using imaging::detail::Get32;
using TBytes = std::span<const uint8_t>;

namespace {

constexpr int32_t PreambleSize = 128;
constexpr int32_t BufferSize = 8192;
constexpr uint32_t UndefinedLength = 0xFFFFFFFF;
// Sequences and items open at once; a file nesting deeper is taken for damaged.
constexpr size_t MaxNesting = 32;
// The run-length header: the segment count and fifteen segment offsets.
constexpr int64_t RleHeaderSize = 64;
constexpr uint32_t RleMaxSegments = 15;
// Lossless JPEG spends at least one bit on a sample.
constexpr int64_t ExpansionLosslessJPEG = 8;
// The work of walking past one fragment: its item header and the seek.
constexpr int64_t FragmentUnits = 64;
// Coded bytes copied, or bytes of a value read, between two looks at the load.
constexpr int64_t JoinStep = int64_t{1} << 20;
constexpr int64_t ValueStep = JoinStep;

constexpr uint32_t Tag(uint16_t Group, uint16_t Element) {
    return (uint32_t{Group} << 16) | Element;
}

constexpr uint32_t TagTransferSyntax = Tag(0x0002, 0x0010);
constexpr uint32_t TagSamplesPerPixel = Tag(0x0028, 0x0002);
constexpr uint32_t TagPhotometric = Tag(0x0028, 0x0004);
constexpr uint32_t TagPlanarConfiguration = Tag(0x0028, 0x0006);
constexpr uint32_t TagNumberOfFrames = Tag(0x0028, 0x0008);
constexpr uint32_t TagRows = Tag(0x0028, 0x0010);
constexpr uint32_t TagColumns = Tag(0x0028, 0x0011);
constexpr uint32_t TagBitsAllocated = Tag(0x0028, 0x0100);
constexpr uint32_t TagBitsStored = Tag(0x0028, 0x0101);
constexpr uint32_t TagHighBit = Tag(0x0028, 0x0102);
constexpr uint32_t TagPixelRepresentation = Tag(0x0028, 0x0103);
constexpr uint32_t TagWindowCenter = Tag(0x0028, 0x1050);
constexpr uint32_t TagWindowWidth = Tag(0x0028, 0x1051);
constexpr uint32_t TagRescaleIntercept = Tag(0x0028, 0x1052);
constexpr uint32_t TagRescaleSlope = Tag(0x0028, 0x1053);
constexpr uint32_t TagPixelData = Tag(0x7FE0, 0x0010);
constexpr uint32_t TagItem = Tag(0xFFFE, 0xE000);
constexpr uint32_t TagItemEnd = Tag(0xFFFE, 0xE00D);
constexpr uint32_t TagSequenceEnd = Tag(0xFFFE, 0xE0DD);

constexpr const char* SyntaxImplicit = "1.2.840.10008.1.2";
constexpr const char* SyntaxExplicit = "1.2.840.10008.1.2.1";
constexpr const char* SyntaxBigEndian = "1.2.840.10008.1.2.2";
constexpr const char* SyntaxDeflate = "1.2.840.10008.1.2.1.99";
constexpr const char* SyntaxBaseline = "1.2.840.10008.1.2.4.50";
constexpr const char* SyntaxLosslessSV1 = "1.2.840.10008.1.2.4.70";
constexpr const char* SyntaxLossless = "1.2.840.10008.1.2.4.57";
constexpr const char* SyntaxRunLength = "1.2.840.10008.1.2.5";

enum class TPixelCoding { Native, Baseline, Lossless, RunLength, Unsupported };

TPixelCoding CodingOf(const AnsiString& Syntax) {
    if (Syntax.empty() || Syntax == SyntaxImplicit || Syntax == SyntaxExplicit ||
        Syntax == SyntaxBigEndian)
        return TPixelCoding::Native;
    if (Syntax == SyntaxBaseline) return TPixelCoding::Baseline;
    if (Syntax == SyntaxLossless || Syntax == SyntaxLosslessSV1) return TPixelCoding::Lossless;
    if (Syntax == SyntaxRunLength) return TPixelCoding::RunLength;
    return TPixelCoding::Unsupported;
}

// VRs written with two reserved bytes and a 32-bit length in explicit files.
bool IsLongVR(const char* VR) {
    static const char* const Long[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ",
                                       "SV", "UC", "UN", "UR", "UT", "UV"};
    return std::any_of(std::begin(Long), std::end(Long),
                       [VR](const char* L) { return VR[0] == L[0] && VR[1] == L[1]; });
}

bool IsCapital(uint8_t C) {
    return C >= 'A' && C <= 'Z';
}

uint16_t Swap16(uint16_t V) {
    return static_cast<uint16_t>((V >> 8) | (V << 8));
}

uint32_t Swap32(uint32_t V) {
    return (uint32_t{Swap16(static_cast<uint16_t>(V))} << 16) |
           Swap16(static_cast<uint16_t>(V >> 16));
}

// ---- The walk -------------------------------------------------------------------------------

enum class TContainerKind { Sequence, Item, Fragments };

// A sequence, item or encapsulated value being walked through.
struct TContainer {
    TContainerKind Kind;
    // First position after it; -1 for an undefined length, which its delimiter closes.
    int64_t End;
    // Whether the elements inside carry their VR.
    bool Explicit;
};

struct TElement {
    uint16_t Group = 0;
    uint16_t Element = 0;
    // The VR the element is recorded with: the dictionary's, or the file's where the dictionary
    // leaves it to the data; "UN" for such an element of an implicit data set.
    char VR[3] = {0, 0, 0};
    // The VR as written (explicit elements only).
    char FileVR[3] = {0, 0, 0};
    bool Explicit = false;
    bool BigEndian = false;
    uint32_t Length = 0;

    uint32_t Id() const { return Tag(Group, Element); }
    bool Undefined() const { return Length == UndefinedLength; }
    int32_t RecordedLength() const {
        return Undefined() ? -1 : static_cast<int32_t>(std::min<uint32_t>(Length, INT32_MAX));
    }
};

struct TDICOMContext {
    TDICOMContext(TIOParamsVals& AParams, TVLBitmap* ABitmap, const TVLProgressRecord& AProgress,
                  TStream& AStream, bool AParamsOnly)
        : Params(AParams), Bitmap(ABitmap), Progress(AProgress), Stream(AStream),
          StreamSize(AStream.GetSize()), ParamsOnly(AParamsOnly) {}

    TIOParamsVals& Params;
    TVLBitmap* Bitmap;
    const TVLProgressRecord& Progress;
    TStream& Stream;
    int64_t StreamSize;
    bool ParamsOnly;
    // Set on damage or an unsupported picture; the walk ends.
    bool Stopped = false;
    bool LittleEndian = true;
    // Whether the data set after the meta information is explicit, once its first element has
    // been met.
    bool DataSetStarted = false;
    bool Explicit = true;
    AnsiString TransferSyntax;
    int32_t SamplesPerPixel = 1;
    AnsiString PhotometricInterpretation;
    int32_t PlanarConfiguration = 0;
    int32_t NumberOfFrames = 1;
    int32_t PixelRepresentation = 0;
    int32_t Columns = 0;
    int32_t Rows = 0;
    int32_t BitsAllocated = 0;
    int32_t BitsStored = 0;
    int32_t HighBit = -1;
    // A window needs both values, and a width of at least 1; a centre of 0 is a centre.
    bool HasWindowCenter = false;
    bool HasWindowWidth = false;
    double WindowCenter = 0;
    double WindowWidth = 0;
    double RescaleIntercept = 0;
    double RescaleSlope = 1;
    std::vector<TContainer> Open;

    void Fail() {
        Progress.Abort();
        Stopped = true;
    }
    int64_t Left() { return std::max<int64_t>(StreamSize - Stream.GetPosition(), 0); }
    bool HasWindow() const { return HasWindowCenter && HasWindowWidth && WindowWidth >= 1; }
};

bool ReadExact(TStream& Stream, void* Buffer, int64_t Count) {
    return ReadUpTo(Stream, Buffer, Count) == Count;
}

void Skip(TDICOMContext& C, int64_t Count) {
    C.Stream.SetPosition(C.Stream.GetPosition() + Count);
}

// The data set's encoding, decided at its first element: from the transfer syntax, or, for a
// data set that names none, from whether that element's next two bytes are a VR.
void StartDataSet(TDICOMContext& C, const uint8_t* VRBytes) {
    C.DataSetStarted = true;
    if (C.TransferSyntax == SyntaxDeflate) {
        C.Fail();
        return;
    }
    if (C.TransferSyntax.empty())
        C.Explicit = IsCapital(VRBytes[0]) && IsCapital(VRBytes[1]);
    else
        C.Explicit = C.TransferSyntax != SyntaxImplicit;
}

bool CurrentExplicit(TDICOMContext& C, uint16_t Group, const uint8_t* VRBytes) {
    if (Group == 0x0002) return true;
    if (!C.DataSetStarted) StartDataSet(C, VRBytes);
    return C.Open.empty() ? C.Explicit : C.Open.back().Explicit;
}

// Reads the element header at the position; false when it does not fit in the bytes left.
bool ReadElementHeader(TDICOMContext& C, TElement& E) {
    uint8_t h[12];
    if (!ReadExact(C.Stream, h, 8)) return false;
    E.Group = Get16(h);
    E.Element = Get16(h + 2);
    E.BigEndian = !C.LittleEndian && E.Group != 0x0002;
    if (E.BigEndian) {
        E.Group = Swap16(E.Group);
        E.Element = Swap16(E.Element);
    }
    const char* dictionary = DicomDictionaryVR(E.Group, E.Element);
    auto length32 = [&E](const uint8_t* P) { return E.BigEndian ? Swap32(Get32(P)) : Get32(P); };
    // Items and delimiters carry no VR, whatever the encoding.
    if (std::strcmp(dictionary, "!!") == 0) {
        std::memcpy(E.VR, dictionary, 2);
        E.Length = length32(h + 4);
        return true;
    }
    E.Explicit = CurrentExplicit(C, E.Group, h + 4);
    if (C.Stopped) return false;
    const bool fromFile = std::strcmp(dictionary, "xs") == 0;
    if (!E.Explicit) {
        std::memcpy(E.VR, fromFile ? "UN" : dictionary, 2);
        E.Length = length32(h + 4);
        return true;
    }
    E.FileVR[0] = static_cast<char>(h[4]);
    E.FileVR[1] = static_cast<char>(h[5]);
    std::memcpy(E.VR, fromFile ? E.FileVR : dictionary, 2);
    if (!IsLongVR(E.FileVR)) {
        const uint16_t length = Get16(h + 6);
        E.Length = E.BigEndian ? Swap16(length) : length;
        return true;
    }
    if (!ReadExact(C.Stream, h + 8, 4)) return false;
    E.Length = length32(h + 8);
    return true;
}

// A value recorded without data: sequences, items, delimiters, values that are not there.
void Record(TDICOMContext& C, const TElement& E, TBytes Value = {}) {
    C.Params.DicomTags.AddTag(E.Group, E.Element, AnsiString(E.VR, 2),
                              Value.empty() ? nullptr : Value.data(), E.RecordedLength());
}

// ---- Attributes -----------------------------------------------------------------------------

// The value as text, up to its first zero byte, without surrounding spaces.
AnsiString TextOf(TBytes Value) {
    const auto end = std::find(Value.begin(), Value.end(), uint8_t{0});
    return TrimA(AnsiString(Value.begin(), end));
}

bool FirstNumber(TBytes Value, double& Number) {
    const AnsiString text = TextOf(Value);
    const double n = StrToFloatDefAnySep(StrFromAnsi(text.substr(0, text.find('\\'))),
                                         std::numeric_limits<double>::quiet_NaN());
    if (!std::isfinite(n)) return false;
    Number = n;
    return true;
}

void TakeUnsigned(const TElement& E, TBytes Value, int32_t& Field) {
    if (Value.size() < 2) return;
    const uint16_t v = Get16(Value.data());
    Field = E.BigEndian ? Swap16(v) : v;
}

void TakeTransferSyntax(TDICOMContext& C, TBytes Value) {
    // The meta information alone names the encoding of the data set that follows it.
    if (C.DataSetStarted) return;
    C.TransferSyntax = TextOf(Value);
    C.LittleEndian = C.TransferSyntax != SyntaxBigEndian;
}

void TakeBits(int32_t Value, int32_t& Field, int32_t& Other) {
    Field = Value;
    if (Other == 0) Other = Value;
}

void TakeAttribute(TDICOMContext& C, const TElement& E, TBytes Value) {
    int32_t number = 0;
    switch (E.Id()) {
    case TagTransferSyntax:
        TakeTransferSyntax(C, Value);
        break;
    case TagSamplesPerPixel:
        TakeUnsigned(E, Value, C.SamplesPerPixel);
        break;
    case TagPhotometric:
        C.PhotometricInterpretation = TextOf(Value);
        break;
    case TagPlanarConfiguration:
        TakeUnsigned(E, Value, C.PlanarConfiguration);
        break;
    case TagNumberOfFrames:
        C.NumberOfFrames = std::max(StrToIntDefA(TextOf(Value), 1), 1);
        break;
    case TagRows:
        TakeUnsigned(E, Value, C.Rows);
        break;
    case TagColumns:
        TakeUnsigned(E, Value, C.Columns);
        break;
    case TagBitsAllocated:
        TakeUnsigned(E, Value, number);
        TakeBits(number, C.BitsAllocated, C.BitsStored);
        break;
    case TagBitsStored:
        TakeUnsigned(E, Value, number);
        TakeBits(number, C.BitsStored, C.BitsAllocated);
        break;
    case TagHighBit:
        TakeUnsigned(E, Value, C.HighBit);
        break;
    case TagPixelRepresentation:
        TakeUnsigned(E, Value, C.PixelRepresentation);
        break;
    case TagWindowCenter:
        C.HasWindowCenter = FirstNumber(Value, C.WindowCenter);
        break;
    case TagWindowWidth:
        C.HasWindowWidth = FirstNumber(Value, C.WindowWidth);
        break;
    // Values that do not convert leave the identity rescale.
    case TagRescaleIntercept:
        if (!FirstNumber(Value, C.RescaleIntercept)) C.RescaleIntercept = 0;
        break;
    case TagRescaleSlope:
        if (!FirstNumber(Value, C.RescaleSlope)) C.RescaleSlope = 1;
        break;
    default:
        break;
    }
}

// ---- Frame layout and placement -------------------------------------------------------------

// How the frame's samples are stored and what bitmap they become.
struct TFrameLayout {
    int64_t Pixels = 0;
    int32_t Samples = 0;
    int32_t BytesPerSample = 0;
    TVLPixelFormat Format = vlNone;

    int64_t StoredBytes() const { return Pixels * Samples * BytesPerSample; }
    bool Colour() const { return Format == vl24RGB; }
};

// Grey frames of 8 or 16 allocated bits, colour frames of three 8-bit samples; vlNone for the
// layouts no decoder here makes.
TFrameLayout LayoutOf(TDICOMContext& C) {
    TFrameLayout layout;
    if (C.HighBit < 0) C.HighBit = C.BitsStored - 1;
    const bool bitsValid = C.BitsStored >= 1 && C.BitsStored <= C.BitsAllocated &&
                           C.HighBit >= C.BitsStored - 1 && C.HighBit < C.BitsAllocated;
    if (C.Columns < 1 || C.Rows < 1 || !bitsValid) return layout;
    if (C.SamplesPerPixel == 1 && (C.BitsAllocated == 8 || C.BitsAllocated == 16))
        layout.Format = C.BitsStored <= 8 ? vl8g : vl16g;
    else if (C.SamplesPerPixel == 3 && C.BitsAllocated == 8)
        layout.Format = vl24RGB;
    else
        return layout;
    layout.Pixels = int64_t{C.Columns} * C.Rows;
    layout.Samples = C.SamplesPerPixel;
    layout.BytesPerSample = C.BitsAllocated / 8;
    return layout;
}

bool PlausibleFrame(const TDICOMContext& C, const TFrameLayout& Layout, int64_t Output,
                    int64_t Expansion, int64_t Input) {
    return CommitCodedStorage(PlannedBitmapBytes(C.Columns, C.Rows, Layout.Format, false), Output,
                              Expansion, Input);
}

// Samples of BitsStored bits, sign-extended when the pixel representation says so, through the
// rescale and the window.
class TGreyMapping {
public:
    explicit TGreyMapping(const TDICOMContext& C, double Full)
        : FMask((1u << C.BitsStored) - 1),
          FSign(C.PixelRepresentation == 1 ? 1u << (C.BitsStored - 1) : 0), FSlope(C.RescaleSlope),
          FIntercept(C.RescaleIntercept), FWindow(C.HasWindow()), FCentre(C.WindowCenter - 0.5),
          FHalf((C.WindowWidth - 1) / 2), FWidth(C.WindowWidth - 1), FFull(Full) {}

    double operator()(uint32_t Bits) const {
        const int32_t value = (Bits & FSign) != 0
                                  ? static_cast<int32_t>(Bits) - static_cast<int32_t>(FMask) - 1
                                  : static_cast<int32_t>(Bits);
        const double g = value * FSlope + FIntercept;
        if (!FWindow) return g;
        if (g <= FCentre - FHalf) return 0;
        if (g > FCentre + FHalf) return FFull;
        return ((g - FCentre) / FWidth + 0.5) * FFull;
    }

private:
    uint32_t FMask;
    uint32_t FSign;
    double FSlope, FIntercept;
    bool FWindow;
    double FCentre, FHalf, FWidth, FFull;
};

bool IsMonochrome1(const TDICOMContext& C) {
    return UpperCaseA(C.PhotometricInterpretation) == "MONOCHROME1";
}

// The value mapping of a grey frame whose rows hold its stored bits, one member for 8-bit and
// one for 16-bit samples: every stored value the frame holds (Seen) goes through the rescale and
// the window, the results are stretched from the smallest to the largest to 0 .. the sample's
// full scale (all equal: 0), truncated toward zero, and MONOCHROME1 is inverted. The mapping is
// worked out once for each value the frame holds, not for every value its bits could hold, and
// the rows then go through that table a row at a time, each row answering the load.
template <typename SampleT>
void ApplyDICOMValueMapping(TDICOMContext& C, const std::vector<uint8_t>& Seen, int64_t RowUnits) {
    constexpr double Full = std::numeric_limits<SampleT>::max();
    const TGreyMapping mapped(C, Full);
    double lo = std::numeric_limits<double>::max(), hi = std::numeric_limits<double>::lowest();
    for (uint32_t bits = 0; bits < Seen.size(); ++bits) {
        if (Seen[bits] == 0) continue;
        const double g = mapped(bits);
        lo = std::min(lo, g);
        hi = std::max(hi, g);
    }
    const double scale = hi > lo ? Full / (hi - lo) : 0;
    const bool invert = IsMonochrome1(C);
    // Seen has an entry for every value of the stored bits; the rows hold no other value, and
    // the mask keeps an index within the table whatever a row holds.
    const auto mask = static_cast<uint32_t>(Seen.size() - 1);
    std::vector<SampleT> table(Seen.size());
    for (uint32_t bits = 0; bits < Seen.size(); ++bits) {
        if (Seen[bits] == 0) continue;
        const double t = (mapped(bits) - lo) * scale;
        // A rescale beyond the range of a double leaves no number to stretch: 0.
        const auto v = static_cast<SampleT>(t >= 0 ? std::trunc(std::min(t, Full)) : 0);
        table[bits] = invert ? static_cast<SampleT>(Full - v) : v;
    }
    for (int32_t y = 0; y < C.Rows; ++y) {
        auto* row = reinterpret_cast<SampleT*>(C.Bitmap->GetScanline(y));
        for (int32_t x = 0; x < C.Columns; ++x)
            row[x] = table[row[x] & mask];
        if (C.Progress.Aborting(RowUnits)) return;
    }
}

// A frame's rows into the bitmap as its decoder makes them, each row answering the load: colour
// as blue, green, red; native grey of up to 8 bits as stored (its BitsStored bits ending at
// HighBit moved to the top of the byte, MONOCHROME1 inverted); other grey first as its stored
// bits, which Finish maps in place through the rescale and the window, stretched from the
// smallest value to the largest to 0 .. the sample's full scale (all equal: 0), MONOCHROME1
// inverted.
class TFrameRows {
public:
    TFrameRows(TDICOMContext& C, const TFrameLayout& Layout, bool AsStored)
        : FC(C), FLayout(Layout), FAsStored(AsStored), FShift(C.HighBit + 1 - C.BitsStored),
          FMask((1u << C.BitsStored) - 1),
          FSeen(!AsStored && !Layout.Colour() ? size_t{1} << C.BitsStored : 0) {}

    // The bitmap, for rows that overwrite it; false (and the read fails) when it cannot be had.
    bool Allocate() {
        if (FC.Bitmap->AllocateForOverwrite(FC.Columns, FC.Rows, FLayout.Format)) return true;
        FC.Fail();
        return false;
    }
    // Row Y of grey samples as stored; false once the load must stop.
    template <typename InT> bool PutGrey(int32_t Y, const InT* Samples) {
        uint8_t* row = FC.Bitmap->GetScanline(Y);
        if (FAsStored) {
            const int32_t up = 8 - FC.BitsStored;
            const uint32_t invert = IsMonochrome1(FC) ? 0xFF : 0;
            for (int32_t x = 0; x < FC.Columns; ++x)
                row[x] = static_cast<uint8_t>((((uint32_t{Samples[x]} >> FShift) & FMask) << up) ^
                                              invert);
        } else if (FLayout.Format == vl8g) {
            PutBits(row, Samples);
        } else {
            PutBits(reinterpret_cast<uint16_t*>(row), Samples);
        }
        return !FC.Progress.Aborting(RowUnits());
    }
    // Row Y of red, green, blue bytes; false once the load must stop.
    bool PutColour(int32_t Y, const uint8_t* Rgb) {
        uint8_t* row = FC.Bitmap->GetScanline(Y);
        for (int32_t x = 0; x < FC.Columns; ++x) {
            row[x * 3] = Rgb[x * 3 + 2];
            row[x * 3 + 1] = Rgb[x * 3 + 1];
            row[x * 3 + 2] = Rgb[x * 3];
        }
        return !FC.Progress.Aborting(RowUnits());
    }
    // The grey bitmap already holds every row's stored samples of 8 bits: takes them as rows
    // put. False once the load must stop.
    bool TakeStoredGrey() {
        for (int32_t y = 0; y < FC.Rows; ++y) {
            uint8_t* row = FC.Bitmap->GetScanline(y);
            if (!PutGrey(y, row)) return false;
        }
        return true;
    }
    // Rows from Done on were not decoded: they are 0. Grey is mapped unless the load stops.
    void Finish(int32_t Done) {
        FC.Bitmap->ClearOldRowsFrom(Done);
        if (FSeen.empty() || FC.Progress.Aborting()) return;
        if (Done < FC.Rows) FSeen[0] = 1;
        if (FLayout.Format == vl8g)
            ApplyDICOMValueMapping<uint8_t>(FC, FSeen, RowUnits());
        else
            ApplyDICOMValueMapping<uint16_t>(FC, FSeen, RowUnits());
    }

private:
    int64_t RowUnits() const { return int64_t{FC.Columns} * FLayout.Samples * 2; }

    template <typename SampleT, typename InT> void PutBits(SampleT* Row, const InT* Samples) {
        for (int32_t x = 0; x < FC.Columns; ++x) {
            const uint32_t bits = (uint32_t{Samples[x]} >> FShift) & FMask;
            Row[x] = static_cast<SampleT>(bits);
            FSeen[bits] = 1;
        }
    }

    TDICOMContext& FC;
    const TFrameLayout& FLayout;
    bool FAsStored;
    int32_t FShift;
    uint32_t FMask;
    // Which stored bits values the grey rows hold.
    std::vector<uint8_t> FSeen;
};

// ---- Native frames --------------------------------------------------------------------------

// Row Y of the frame from the stream's StoredBytes at Start (Wanted of them there): grey
// samples, or red, green, blue bytes from interleaved or planar samples. False when the row holds
// none of the stored bytes.
bool ReadNativeRow(TDICOMContext& C, const TFrameLayout& Layout, int64_t Start, int64_t Wanted,
                   int32_t Y, std::vector<uint8_t>& Row, int64_t& Read) {
    const int64_t rowBytes = int64_t{C.Columns} * Layout.Samples * Layout.BytesPerSample;
    // Planar colour: a row's reds, greens and blues each from their own plane.
    const bool planar = Layout.Colour() && C.PlanarConfiguration == 1;
    const int32_t pieces = planar ? 3 : 1;
    const int64_t pieceBytes = rowBytes / pieces;
    bool any = false;
    for (int32_t k = 0; k < pieces; ++k) {
        const int64_t at = planar ? k * Layout.Pixels + int64_t{Y} * C.Columns : Y * rowBytes;
        const int64_t there = std::clamp<int64_t>(Wanted - at, 0, pieceBytes);
        uint8_t* piece = Row.data() + k * pieceBytes;
        C.Stream.SetPosition(Start + at);
        const int64_t got = there > 0 ? ReadUpTo(C.Stream, piece, there) : 0;
        std::fill(piece + got, piece + pieceBytes, uint8_t{0});
        Read += got;
        any = any || got > 0;
    }
    if (!planar) return any;
    std::vector<uint8_t> planes(Row.begin(), Row.end());
    for (int32_t x = 0; x < C.Columns; ++x)
        for (int32_t k = 0; k < 3; ++k)
            Row[size_t(x) * 3 + k] = planes[size_t(k) * C.Columns + x];
    return any;
}

// The frames a native value (from the stream's position) holds: as many whole frames as its bytes
// in the stream reach, at least the first (perhaps cut short), at most the number declared.
int32_t NativeFramesHeld(TDICOMContext& C, const TElement& E, const TFrameLayout& Layout) {
    const int64_t frameBytes = Layout.StoredBytes();
    if (E.Undefined() || frameBytes <= 0) return C.NumberOfFrames;
    const int64_t available = std::min<int64_t>(E.Length, C.Left());
    return static_cast<int32_t>(std::clamp<int64_t>(available / frameBytes, 1, C.NumberOfFrames));
}

// Frame ImageIndex of the frames the value holds (an index past them fails); a value shorter
// than the frame leaves the rest 0 and fails. Native grey of up to 8 bits is shown as stored,
// without the value mapping.
void ReadNativeFrame(TDICOMContext& C, const TElement& E, const TFrameLayout& Layout) {
    if (E.Undefined()) {
        C.Fail();
        return;
    }
    const int64_t frameBytes = Layout.StoredBytes();
    const int64_t available = std::min<int64_t>(E.Length, C.Left());
    if (!PlausibleFrame(C, Layout, frameBytes, ExpansionUncompressed, available) ||
        C.Params.ImageIndex >= C.NumberOfFrames) {
        C.Fail();
        return;
    }
    const auto index = std::max(C.Params.ImageIndex.Get(), 0);
    C.Params.SetImageIndex(index);
    const int64_t start = C.Stream.GetPosition() + index * frameBytes;
    const int64_t wanted =
        std::min(frameBytes, std::max<int64_t>(available - index * frameBytes, 0));
    TFrameRows rows(C, Layout, Layout.Format == vl8g);
    if (!rows.Allocate()) return;
    std::vector<uint8_t> stored(size_t(C.Columns) * Layout.Samples * Layout.BytesPerSample);
    std::vector<uint16_t> words(Layout.BytesPerSample == 2 ? size_t(C.Columns) : 0);
    int64_t read = 0;
    int32_t done = 0;
    for (bool going = true; going && done < C.Rows; ++done) {
        if (!ReadNativeRow(C, Layout, start, wanted, done, stored, read)) break;
        if (Layout.Colour()) {
            going = rows.PutColour(done, stored.data());
        } else if (Layout.BytesPerSample == 1) {
            going = rows.PutGrey(done, stored.data());
        } else {
            for (size_t x = 0; x < words.size(); ++x) {
                const uint16_t word = Get16(stored.data() + x * 2);
                words[x] = C.LittleEndian ? word : Swap16(word);
            }
            going = rows.PutGrey(done, words.data());
        }
    }
    rows.Finish(done);
    if (read < frameBytes) C.Fail();
}

// ---- Encapsulated frames --------------------------------------------------------------------

struct TFragment {
    // From the first fragment's item tag, as offset tables count.
    int64_t Offset;
    int64_t Position;
    int64_t Length;
};

struct TEncapsulated {
    std::vector<uint32_t> Table;
    std::vector<TFragment> Fragments;
    // A fragment ran past the end of the data.
    bool Cut = false;
};

bool ReadItemHeader(TDICOMContext& C, uint32_t& Id, uint32_t& Length) {
    uint8_t h[8];
    if (!ReadExact(C.Stream, h, 8)) return false;
    uint16_t group = Get16(h), element = Get16(h + 2);
    Length = Get32(h + 4);
    if (!C.LittleEndian) {
        group = Swap16(group);
        element = Swap16(element);
        Length = Swap32(Length);
    }
    Id = Tag(group, element);
    return true;
}

// The basic offset table (kept when it is a whole number of entries) and the fragments up to
// the sequence delimiter or the end of the data; false when the value is not made of items.
bool ReadFragments(TDICOMContext& C, TEncapsulated& Data) {
    uint32_t id = 0, length = 0;
    if (!ReadItemHeader(C, id, length) || id != TagItem || length > C.Left()) return false;
    if (length % 4 == 0) {
        Data.Table.resize(length / 4);
        for (uint32_t& offset : Data.Table) {
            uint8_t b[4];
            ReadExact(C.Stream, b, 4);
            offset = C.LittleEndian ? Get32(b) : Swap32(Get32(b));
        }
    } else {
        Skip(C, length);
    }
    const int64_t first = C.Stream.GetPosition();
    while (C.Left() >= 8 && !C.Progress.Aborting(FragmentUnits)) {
        const int64_t at = C.Stream.GetPosition();
        if (!ReadItemHeader(C, id, length) || id == TagSequenceEnd) break;
        if (id != TagItem || length == UndefinedLength) return false;
        Data.Cut = length > C.Left();
        Data.Fragments.push_back({at - first, at + 8, std::min<int64_t>(length, C.Left())});
        if (Data.Cut) break;
        Skip(C, length);
    }
    return !Data.Fragments.empty();
}

// An offset table that names the first fragment of each frame, in order.
bool TableUsable(const TDICOMContext& C, const TEncapsulated& Data) {
    if (Data.Table.size() != static_cast<size_t>(C.NumberOfFrames)) return false;
    size_t fragment = 0;
    for (const uint32_t offset : Data.Table) {
        while (fragment < Data.Fragments.size() && Data.Fragments[fragment].Offset < offset)
            ++fragment;
        if (fragment == Data.Fragments.size() || Data.Fragments[fragment].Offset != offset)
            return false;
        ++fragment;
    }
    return true;
}

// The frames encapsulated data holds: every frame has a fragment of its own, so a value of fewer
// fragments than frames declared holds no more frames than fragments.
int32_t EncapsulatedFramesHeld(const TDICOMContext& C, const TEncapsulated& Data) {
    return static_cast<int32_t>(std::min<size_t>(C.NumberOfFrames, Data.Fragments.size()));
}

// The fragments [First, First + Count) of the chosen frame; ImageIndex names it afterwards. The
// frame count becomes the frames held, and an index past them is refused (false).
bool ChooseFrame(TDICOMContext& C, const TEncapsulated& Data, size_t& First, size_t& Count) {
    const size_t all = Data.Fragments.size();
    C.NumberOfFrames = EncapsulatedFramesHeld(C, Data);
    if (C.Params.ImageIndex >= C.NumberOfFrames) return false;
    const auto frames = static_cast<size_t>(C.NumberOfFrames);
    const auto wanted = static_cast<size_t>(std::max(C.Params.ImageIndex.Get(), 0));
    size_t index = 0;
    First = 0;
    Count = all;
    if (frames > 1 && TableUsable(C, Data)) {
        index = wanted;
        auto at = [&Data](uint32_t Offset) {
            return static_cast<size_t>(
                std::find_if(Data.Fragments.begin(), Data.Fragments.end(),
                             [Offset](const TFragment& F) { return F.Offset == Offset; }) -
                Data.Fragments.begin());
        };
        First = at(Data.Table[index]);
        Count = (index + 1 < frames ? at(Data.Table[index + 1]) : all) - First;
    } else if (frames > 1 && all == frames) {
        index = wanted;
        First = index;
        Count = 1;
    }
    // Otherwise every fragment: the first frame starts the data, and its decoder stops at its
    // end.
    C.Params.SetImageIndex(static_cast<int32_t>(index));
    return true;
}

// A frame's coded bytes, its fragments joined.
struct TCoded {
    std::unique_ptr<uint8_t[]> Bytes;
    int64_t Size = 0;
};

// Copies in steps that answer the load; a load told to stop keeps the bytes copied.
TCoded JoinFragments(TDICOMContext& C, const TEncapsulated& Data, size_t First, size_t Count) {
    int64_t total = 0;
    for (size_t i = First; i < First + Count; ++i)
        total += Data.Fragments[i].Length;
    TCoded joined{std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(total)), 0};
    for (size_t i = First; i < First + Count; ++i) {
        const TFragment& f = Data.Fragments[i];
        C.Stream.SetPosition(f.Position);
        for (int64_t left = f.Length; left > 0;) {
            const int64_t got =
                ReadUpTo(C.Stream, joined.Bytes.get() + joined.Size, std::min(left, JoinStep));
            joined.Size += got;
            if (got == 0 || C.Progress.Aborting(got)) return joined;
            left -= got;
        }
    }
    return joined;
}

struct TSegment {
    int64_t Start;
    int64_t End;
};

// The first Count segments the run-length header names, each cut to the data; false when it
// names fewer or one starts outside the data.
bool SegmentsOf(const TCoded& Data, int64_t Count, std::vector<TSegment>& Out) {
    const int64_t size = Data.Size;
    const uint8_t* bytes = Data.Bytes.get();
    const uint32_t named = Get32(bytes);
    if (named > RleMaxSegments || named < Count) return false;
    for (uint32_t i = 0; i < Count; ++i) {
        const int64_t start = Get32(bytes + 4 + 4 * i);
        const int64_t end =
            std::min<int64_t>(i + 1 < named ? Get32(bytes + 8 + 4 * i) : size, size);
        if (start < RleHeaderSize || start >= end) return false;
        Out.push_back({start, end});
    }
    return true;
}

// A segment's bytes through its own decoder, a row at a time.
struct TSegmentRows {
    TSegmentRows(const TCoded& Data, const TSegment& Segment)
        : Stream(Data.Bytes.get() + Segment.Start, Segment.End - Segment.Start), Decoder(Stream) {}
    TVLMemStream Stream;
    TDICOMRLEDecoder Decoder;
};

// Segments are whole planes of one byte of each sample: the most significant byte first,
// red, green and blue for colour. Each row takes its bytes from every segment in turn. False
// when the header does not hold the segments, or they make fewer bytes than the frame (the rest
// 0).
bool DecodeRunLength(TDICOMContext& C, const TFrameLayout& Layout, const TCoded& Data) {
    const int64_t count = int64_t{Layout.Samples} * Layout.BytesPerSample;
    std::vector<TSegment> segments;
    if (Data.Size < RleHeaderSize ||
        !PlausibleFrame(C, Layout, Layout.Pixels * count, ExpansionPackBits, Data.Size) ||
        !SegmentsOf(Data, count, segments))
        return false;
    TFrameRows rows(C, Layout, false);
    if (!rows.Allocate()) return false;
    std::vector<std::unique_ptr<TSegmentRows>> decoders;
    for (const TSegment& segment : segments)
        decoders.push_back(std::make_unique<TSegmentRows>(Data, segment));
    const auto columns = static_cast<size_t>(C.Columns);
    // The row's bytes of each segment, one after another; then the row as samples.
    std::vector<uint8_t> planes(columns * segments.size());
    std::vector<uint8_t> rgb(Layout.Colour() ? columns * 3 : 0);
    std::vector<uint16_t> words(count == 2 ? columns : 0);
    bool complete = true;
    int32_t done = 0;
    for (bool going = true; going && done < C.Rows; ++done) {
        bool any = false;
        for (size_t s = 0; s < segments.size(); ++s) {
            uint8_t* plane = planes.data() + s * columns;
            const auto made = static_cast<size_t>(
                decoders[s]->Decoder.Decode(plane, static_cast<int64_t>(columns)));
            std::fill(plane + made, plane + columns, uint8_t{0});
            complete = complete && made == columns;
            any = any || made > 0;
        }
        if (!any) break;
        if (Layout.Colour()) {
            for (size_t x = 0; x < columns; ++x)
                for (size_t k = 0; k < 3; ++k)
                    rgb[x * 3 + k] = planes[k * columns + x];
            going = rows.PutColour(done, rgb.data());
        } else if (count == 2) {
            for (size_t x = 0; x < columns; ++x)
                words[x] = static_cast<uint16_t>(planes[x] << 8 | planes[columns + x]);
            going = rows.PutGrey(done, words.data());
        } else {
            going = rows.PutGrey(done, planes.data());
        }
    }
    rows.Finish(done);
    return complete && done == C.Rows;
}

bool DecodeLossless(TDICOMContext& C, const TFrameLayout& Layout, const TCoded& Data) {
    const int64_t samples = Layout.Pixels * Layout.Samples;
    if (!PlausibleFrame(C, Layout, samples, ExpansionLosslessJPEG, Data.Size)) return false;
    TFrameRows rows(C, Layout, false);
    if (!rows.Allocate()) return false;
    TVLMemStream stream(Data.Bytes.get(), Data.Size);
    std::vector<uint8_t> rgb(Layout.Colour() ? size_t(C.Columns) * 3 : 0);
    int32_t done = 0;
    // The precision follows the allocation: encoders code 16 allocated bits with a precision
    // above 8 whatever the bits stored.
    const bool decoded = DecodeLosslessJPEGRows(
        stream, Data.Size, samples, Layout.BytesPerSample == 1,
        [&](int32_t Row, const uint16_t* Samples, int64_t Count) {
            done = Row + 1;
            if (!Layout.Colour()) return rows.PutGrey(Row, Samples);
            std::transform(Samples, Samples + Count, rgb.begin(),
                           [](uint16_t S) { return static_cast<uint8_t>(S); });
            return rows.PutColour(Row, rgb.data());
        });
    rows.Finish(done);
    return decoded;
}

// What the photometric interpretation says the components of a colour JPEG frame are: the
// JPEG reader takes it only where the datastream's own markers and component ids say nothing.
std::optional<TVLJpegColorSpace> StoredColorSpace(const TDICOMContext& C) {
    const AnsiString photometric = UpperCaseA(C.PhotometricInterpretation);
    if (photometric == "RGB") return jcRGB;
    if (photometric.rfind("YBR", 0) == 0) return jcYCbCr;
    return std::nullopt;
}

// Baseline JPEG through the library's JPEG reader, which shares the abort flag and the load:
// colour and grey of 8 bits straight into the bitmap (grey then mapped in place), grey shown in
// 16 bits through a bitmap of its own.
void ReadBaselineFrame(TDICOMContext& C, const TFrameLayout& Layout, const TCoded& Data) {
    TVLMemStream stream(Data.Bytes.get(), Data.Size);
    TIOParamsVals params;
    TVLProgressRecord progress;
    progress.AbortFlag = C.Progress.AbortFlag;
    TVLBitmap own;
    TVLBitmap& decoded = Layout.Format == vl16g ? own : *C.Bitmap;
    ReadJPEGStream(stream, nullptr, decoded, params, progress, false, false, false, false, false,
                   false, -1, true, StoredColorSpace(C));
    const TVLPixelFormat expected = Layout.Colour() ? vl24RGB : vl8g;
    if (decoded.GetWidth() != C.Columns || decoded.GetHeight() != C.Rows ||
        decoded.GetPixelFormat() != expected) {
        decoded.FreeImage(true);
        C.Fail();
        return;
    }
    if (Layout.Colour() || C.Progress.Aborting()) return;
    TFrameRows rows(C, Layout, false);
    if (&decoded == C.Bitmap) {
        if (rows.TakeStoredGrey()) rows.Finish(C.Rows);
        return;
    }
    if (!rows.Allocate()) return;
    int32_t done = 0;
    while (done < C.Rows && rows.PutGrey(done, decoded.GetScanline(done)))
        ++done;
    rows.Finish(done);
}

void ReadEncapsulatedFrame(TDICOMContext& C, const TElement& E, const TFrameLayout& Layout,
                           TPixelCoding Coding) {
    TEncapsulated data;
    if (!E.Undefined() || !ReadFragments(C, data)) {
        C.Fail();
        return;
    }
    if (C.Progress.Aborting()) return;
    size_t first = 0, count = 0;
    if (!ChooseFrame(C, data, first, count)) {
        C.Fail();
        return;
    }
    const TCoded joined = JoinFragments(C, data, first, count);
    if (C.Progress.Aborting()) return;
    if (Coding == TPixelCoding::Baseline) {
        ReadBaselineFrame(C, Layout, joined);
    } else {
        const bool decoded = Coding == TPixelCoding::RunLength ? DecodeRunLength(C, Layout, joined)
                                                               : DecodeLossless(C, Layout, joined);
        // A frame the decoder could not fill keeps the part it made, and fails.
        if (!decoded) C.Fail();
    }
    if (data.Cut) C.Fail();
}

void ReadDICOMPixelData(TDICOMContext& C, const TElement& E) {
    const TPixelCoding coding = CodingOf(C.TransferSyntax);
    const TFrameLayout layout = LayoutOf(C);
    if (coding == TPixelCoding::Unsupported || layout.Format == vlNone) {
        C.Fail();
        return;
    }
    if (coding == TPixelCoding::Native)
        ReadNativeFrame(C, E, layout);
    else
        ReadEncapsulatedFrame(C, E, layout, coding);
}

void ReachPixelData(TDICOMContext& C, const TElement& E) {
    TIOParamsVals& params = C.Params;
    params.BitsPerSample = C.BitsStored;
    params.SamplesPerPixel = C.SamplesPerPixel;
    params.Width = params.OriginalWidth = C.Columns;
    params.Height = params.OriginalHeight = C.Rows;
    const bool pixels = !C.ParamsOnly && C.Bitmap != nullptr;
    if (CodingOf(C.TransferSyntax) == TPixelCoding::Native) {
        C.NumberOfFrames = NativeFramesHeld(C, E, LayoutOf(C));
    } else if (!pixels && E.Undefined()) {
        // Without the pixels the fragments' item headers are still walked, so that the count
        // is the one a load of a frame finds.
        TEncapsulated data;
        if (ReadFragments(C, data)) C.NumberOfFrames = EncapsulatedFramesHeld(C, data);
    }
    params.SetImageCount(C.NumberOfFrames);
    if (pixels) ReadDICOMPixelData(C, E);
}

// ---- Sequences and items --------------------------------------------------------------------

void CloseEnded(TDICOMContext& C) {
    const int64_t position = C.Stream.GetPosition();
    while (!C.Open.empty() && C.Open.back().End >= 0 && position >= C.Open.back().End)
        C.Open.pop_back();
}

// A delimiter closes the innermost open container of its kind, and whatever is open inside it.
void CloseDelimited(TDICOMContext& C, TContainerKind Kind) {
    for (size_t i = C.Open.size(); i-- > 0;) {
        const TContainerKind open = C.Open[i].Kind;
        const bool matches = Kind == TContainerKind::Item ? open == TContainerKind::Item
                                                          : open != TContainerKind::Item;
        if (matches) {
            C.Open.resize(i);
            return;
        }
    }
}

void Push(TDICOMContext& C, TContainerKind Kind, const TElement& E, bool Explicit) {
    if (C.Open.size() >= MaxNesting) {
        C.Fail();
        return;
    }
    const int64_t end = E.Undefined() ? -1 : C.Stream.GetPosition() + E.Length;
    C.Open.push_back({Kind, end, Explicit});
}

bool InFragments(const TDICOMContext& C) {
    return !C.Open.empty() && C.Open.back().Kind == TContainerKind::Fragments;
}

// Whether the element opens a sequence (an undefined-length UN is a sequence encoded
// implicitly) or an encapsulated value of undefined length, and how the elements inside are
// encoded.
bool OpensContainer(const TElement& E, TContainerKind& Kind, bool& Explicit) {
    const char* vr = E.Explicit ? E.FileVR : E.VR;
    Kind = TContainerKind::Sequence;
    Explicit = E.Explicit;
    if (std::strncmp(vr, "SQ", 2) == 0) return true;
    if (!E.Undefined()) return false;
    const bool unknown = E.Explicit ? std::strncmp(vr, "UN", 2) == 0 : E.Id() != TagPixelData;
    if (unknown)
        Explicit = false;
    else
        Kind = TContainerKind::Fragments;
    return true;
}

void WalkItem(TDICOMContext& C, const TElement& E) {
    Record(C, E);
    if (!InFragments(C)) {
        Push(C, TContainerKind::Item, E, C.Open.empty() ? C.Explicit : C.Open.back().Explicit);
        return;
    }
    if (E.Undefined() || E.Length > C.Left()) {
        C.Fail();
        return;
    }
    Skip(C, E.Length);
}

void WalkValue(TDICOMContext& C, const TElement& E) {
    if (E.Length > C.Left() || E.Length > INT32_MAX) {
        Record(C, E);
        C.Fail();
        return;
    }
    // A long value is read in steps that answer the abort flag and the deadline; the walk counts
    // its bytes as work.
    const auto value = std::make_unique_for_overwrite<uint8_t[]>(E.Length);
    for (int64_t at = 0; at < E.Length;) {
        if (at > 0 && C.Progress.Aborting()) {
            Record(C, E);
            C.Stopped = true;
            return;
        }
        const int64_t step = std::min<int64_t>(E.Length - at, ValueStep);
        ReadExact(C.Stream, value.get() + at, step);
        at += step;
    }
    const TBytes bytes(value.get(), E.Length);
    Record(C, E, bytes);
    if (C.Open.empty()) TakeAttribute(C, E, bytes);
}

// One element; false once the walk is over.
bool WalkElement(TDICOMContext& C) {
    CloseEnded(C);
    if (C.Left() == 0) return false;
    TElement e;
    if (!ReadElementHeader(C, e)) {
        if (!C.Stopped) C.Fail();
        return false;
    }
    const uint32_t id = e.Id();
    if (id == TagItemEnd || id == TagSequenceEnd) {
        Record(C, e);
        CloseDelimited(C, id == TagItemEnd ? TContainerKind::Item : TContainerKind::Sequence);
        return true;
    }
    if (id == TagItem) {
        WalkItem(C, e);
        return !C.Stopped;
    }
    if (id == TagPixelData && C.Open.empty()) {
        ReachPixelData(C, e);
        return false;
    }
    TContainerKind kind = TContainerKind::Sequence;
    bool explicitInside = true;
    if (OpensContainer(e, kind, explicitInside)) {
        Record(C, e);
        Push(C, kind, e, explicitInside);
    } else {
        WalkValue(C, e);
    }
    return !C.Stopped;
}

void ReadDICOM(TDICOMContext& C) {
    const int64_t start = C.Stream.GetPosition();
    uint8_t magic[4] = {};
    C.Stream.SetPosition(start + PreambleSize);
    // A bare data set starts at the first byte.
    if (!ReadExact(C.Stream, magic, 4) || std::memcmp(magic, "DICM", 4) != 0)
        C.Stream.SetPosition(start);
    // The load is answered between elements, for the bytes each one took.
    for (int64_t at = C.Stream.GetPosition(), passed = 0;
         !C.Progress.Aborting(passed) && WalkElement(C);) {
        const int64_t position = C.Stream.GetPosition();
        passed = std::max<int64_t>(position - at, 0);
        at = position;
    }
}

} // namespace

bool IsDICOMStream(TStream& Stream) {
    const int64_t start = Stream.GetPosition();
    uint8_t magic[4] = {};
    Stream.SetPosition(start + PreambleSize);
    const bool result = Stream.Read(magic, 4) == 4 && std::memcmp(magic, "DICM", 4) == 0;
    Stream.SetPosition(start);
    return result;
}

void ReadDICOMStream(TStream& Stream, TIOParamsVals& Params, TVLBitmap* Bitmap,
                     TVLProgressRecord& Progress, bool ParamsOnly) {
    // A class-library bitmap cannot hold every format read: the picture is made apart and
    // handed over at the end.
    std::unique_ptr<TVLBitmap> temporary;
    TVLBitmap* target = Bitmap;
    if (Bitmap != nullptr && Bitmap->GetLocation() == TVLLocation::vlTBitmap) {
        temporary = std::make_unique<TVLBitmap>();
        target = temporary.get();
    }
    TVLBufferedReadStream buffered(Stream, BufferSize, BufferedStreamRelative);
    TDICOMContext context(Params, target, Progress, buffered, ParamsOnly);
    ReadDICOM(context);
    if (temporary != nullptr && !temporary->IsEmpty()) {
        if (temporary->GetPixelFormat() != vl1g) temporary->SetPixelFormat(vl24RGB);
        Bitmap->Assign(temporary.get());
    }
    Params.SetImageCount(context.NumberOfFrames);
}
