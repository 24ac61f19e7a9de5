// The per-image parameter record: the options every reader and writer reads and the information
// and metadata a reader found in the last file.
#pragma once

#include "imaging/core/VLBitmap.h"
#include "imaging/core/VLICC.h"
#include "imaging/core/VLImagingAnnot.h"
#include "imaging/core/VLLargeBlocks.h"
#include "imaging/core/VLMarkerList.h"
#include "imaging/core/VLTagsHandler.h"
#include "platform/rtl/StringList.h"

#include <array>
#include <bitset>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

// A format id of the format registry; 0 = unknown, or "detect" where an operation takes one.
using TVLFileFormatId = int32_t;

// Enumerations of the record. The values are list indexes of the parameters dialog and are
// compared by the codecs, so they must not change.
enum TVLTIFFCompression : uint8_t {
    tcNone = 0,     // tag value 1
    tcCCITT1D = 1,  // 2
    tcG3Fax1D = 2,  // 3
    tcG3Fax2D = 3,  // 3 with the two-dimensional option
    tcG4Fax = 4,    // 4
    tcLZW = 5,      // 5
    tcOldJPEG = 6,  // 6
    tcJPEG = 7,     // 7
    tcPackBits = 8, // 32773
    tcZIP = 9,      // 32946
    tcDeflate = 10, // 32946
    tcOther = 11,   // set by the reader for a compression it does not name
};
enum TVLTIFFPhotometric : uint8_t {
    tpWhiteIsZero = 0,
    tpBlackIsZero = 1,
    tpRGB = 2,
    tpRGBPalette = 3,
    tpTransparencyMask = 4,
    tpCMYK = 5,
    tpYCbCr = 6,
    tpCIELab = 7,
};
enum TVLJpegColorSpace : uint8_t {
    jcRGB = 0,
    jcGrayScale = 1,
    jcYCbCr = 2,
    jcCMYK = 3,
    jcYCbCrK = 4
};
enum TVLJpegDCTMethod : uint8_t { dmISlow = 0, dmIFast = 1, dmFloat = 2 };
// Luma sampling: ss422 2 x 1, ss420 2 x 2, ss444 1 x 1.
enum TVLJpegSubsampling : uint8_t { ss422 = 0, ss420 = 1, ss444 = 2 };
// jsAuto: the largest power-of-two reduction that still gives at least the requested Width and
// Height (full size when either is 0).
enum TVLJpegScale : uint8_t { jsAuto = 0, jsFull = 1, jsHalf = 2, jsQuarter = 3, jsEighth = 4 };
enum TVLJ2000ColorSpace : uint8_t { j2GrayScale = 0, j2RGB = 1, j2YCbCr = 2 };
enum TVLJ2000Progression : uint8_t { j2LRCP = 0, j2RLCP = 1 };
enum TVLPNGFilter : uint8_t { pfNone = 0, pfSub = 1, pfPaeth = 2 };
// bvOther: any other info-header size (written as 40 bytes); bvWin3 40 bytes; bvOS2v1 12 bytes;
// bvOS2v2 64 bytes.
enum TVLBMPHeaderVersion : uint8_t { bvOther = 0, bvWin3 = 1, bvOS2v1 = 2, bvOS2v2 = 3 };

struct TVLIcoSize {
    int32_t Width = 0;
    int32_t Height = 0;
    friend bool operator==(const TVLIcoSize&, const TVLIcoSize&) = default;
};

// What a record asks of the I/O component that owns it.
class TIOParamsOwner {
public:
    virtual ~TIOParamsOwner() = default;
    // The class-library bitmap the component works on, or nil.
    virtual TBitmap* GetTBitmap() = 0;
    // Passes a new resolution on to the attached view; nothing when no view is attached.
    virtual void SetViewDpiX(int32_t Value) = 0;
    virtual void SetViewDpiY(int32_t Value) = 0;
};

// Marks the value an option is declared with: the record's default, nobody's setting.
struct TOptionDefault {};
inline constexpr TOptionDefault OptionDefault{};

// A save option of the record: it reads and writes as the field of type T it stands for, and
// knows whether it was set since the record last took its values as a file's. Every write through
// the option marks it set, whatever the value: an assignment, a compound assignment, an increment,
// an option made from a value (a cast to the field's type, of a value of T or of a list index of
// another type) and assigned. What a caller sets is the caller's even where it equals what the
// last file left. A write through a reference or a pointer to the value (the option binds to T&
// and its address is a T*, as the field's were) passes the option by, so the option also counts
// as set once its value differs from the one it held when its mark was last taken back (or when
// it was declared). The record takes the marks of a reader's writes back when the reader's load
// ends (the file's values, NoteLoadedOptions). An option assigned from another, copied or moved
// (a field of one record set from another's, a swap, a temporary, an option a function returns),
// is a write too, whatever the other's mark. An option made as a copy of another keeps its mark,
// and so does each option of a whole record copied or put back after a save: the record hands
// the marks over itself (TakeWithMark), so that a record put back after a save is as it was.
template <typename T> class TSaveOption {
public:
    constexpr TSaveOption() : FValue(), FMarked() {}
    constexpr TSaveOption(TOptionDefault, T Value) : FValue(Value), FMarked(Value) {}
    constexpr explicit TSaveOption(T Value) : FValue(Value), FMarked(Value), FSet(true) {}
    template <typename U>
    requires(!std::is_same_v<U, T> && !std::is_same_v<U, TSaveOption> &&
             requires(U Value) { static_cast<T>(Value); }) constexpr explicit TSaveOption(U Value)
        : TSaveOption(static_cast<T>(Value)) {}
    constexpr TSaveOption(const TSaveOption&) = default;
    constexpr TSaveOption(TSaveOption&&) = default;

    TSaveOption& operator=(const TSaveOption& Other) {
        return Write([&](T& V) { V = Other.FValue; });
    }
    TSaveOption& operator=(TSaveOption&& Other) { return *this = Other; }
    // Other's value with its mark: the record's own bookkeeping, no caller's write.
    void TakeWithMark(const TSaveOption& Other) {
        FValue = Other.FValue;
        FMarked = Other.FMarked;
        FSet = Other.FSet;
    }
    TSaveOption& operator=(T Value) {
        return Write([&](T& V) { V = Value; });
    }
    // Each compound assignment and increment that T has.
    template <typename U>
    requires requires(T& V, U Value) { V += Value; }
    TSaveOption& operator+=(U Value) {
        return Write([&](T& V) { V += Value; });
    }
    template <typename U>
    requires requires(T& V, U Value) { V -= Value; }
    TSaveOption& operator-=(U Value) {
        return Write([&](T& V) { V -= Value; });
    }
    template <typename U>
    requires requires(T& V, U Value) { V *= Value; }
    TSaveOption& operator*=(U Value) {
        return Write([&](T& V) { V *= Value; });
    }
    template <typename U>
    requires requires(T& V, U Value) { V /= Value; }
    TSaveOption& operator/=(U Value) {
        return Write([&](T& V) { V /= Value; });
    }
    template <typename U>
    requires requires(T& V, U Value) { V %= Value; }
    TSaveOption& operator%=(U Value) {
        return Write([&](T& V) { V %= Value; });
    }
    template <typename U>
    requires requires(T& V, U Value) { V &= Value; }
    TSaveOption& operator&=(U Value) {
        return Write([&](T& V) { V &= Value; });
    }
    template <typename U>
    requires requires(T& V, U Value) { V |= Value; }
    TSaveOption& operator|=(U Value) {
        return Write([&](T& V) { V |= Value; });
    }
    template <typename U>
    requires requires(T& V, U Value) { V ^= Value; }
    TSaveOption& operator^=(U Value) {
        return Write([&](T& V) { V ^= Value; });
    }
    template <typename U>
    requires requires(T& V, U Value) { V <<= Value; }
    TSaveOption& operator<<=(U Value) {
        return Write([&](T& V) { V <<= Value; });
    }
    template <typename U>
    requires requires(T& V, U Value) { V >>= Value; }
    TSaveOption& operator>>=(U Value) {
        return Write([&](T& V) { V >>= Value; });
    }
    TSaveOption& operator++() requires requires(T& V) { ++V; }
    {
        return Write([](T& V) { ++V; });
    }
    TSaveOption& operator--() requires requires(T& V) { --V; }
    {
        return Write([](T& V) { --V; });
    }
    T operator++(int) requires requires(T& V) { ++V; }
    {
        const T old = FValue;
        ++*this;
        return old;
    }
    T operator--(int) requires requires(T& V) { --V; }
    {
        const T old = FValue;
        --*this;
        return old;
    }

    constexpr operator const T&() const { return FValue; }
    operator T&() { return FValue; }
    // The value's address, as the field's was; std::addressof gives the option's.
    const T* operator&() const { return &FValue; }
    T* operator&() { return &FValue; }

    constexpr const T& Get() const { return FValue; }
    bool IsSet() const { return FSet || !(FValue == FMarked); }
    void MarkSet(bool Set) {
        FSet = Set;
        FMarked = FValue;
    }

private:
    template <typename F> TSaveOption& Write(F&& Change) {
        Change(FValue);
        FSet = true;
        return *this;
    }

    // First, so that the value's address is the option's.
    T FValue;
    T FMarked;
    bool FSet = false;
};

// An option of a record type (a colour, a list of icon sizes) is that record, its members and
// elements read and written as the field's were, and it binds to a reference or a pointer of the
// field's type. A write through them marks nothing, so the option counts as set once its value
// differs from the one it held when its mark was last taken back (or when it was declared), as
// well as after an assignment of a whole value, of an option made from one or of another option.
template <typename T>
requires std::is_class_v<T>
class TSaveOption<T> : public T {
public:
    constexpr TSaveOption() : T(), FMarked() {}
    constexpr TSaveOption(TOptionDefault, const T& Value) : T(Value), FMarked(Value) {}
    // Made from a value of the field's type only, so that a braced list assigned is the value's.
    template <typename U>
    requires std::is_same_v<U, T>
    constexpr explicit TSaveOption(const U& Value) : T(Value), FMarked(Value), FSet(true) {}
    constexpr TSaveOption(const TSaveOption&) = default;
    constexpr TSaveOption(TSaveOption&&) = default;
    TSaveOption& operator=(const TSaveOption& Other) { return *this = Other.Get(); }
    TSaveOption& operator=(TSaveOption&& Other) { return *this = Other.Get(); }
    void TakeWithMark(const TSaveOption& Other) {
        static_cast<T&>(*this) = Other.Get();
        FMarked = Other.FMarked;
        FSet = Other.FSet;
    }
    TSaveOption& operator=(const T& Value) {
        static_cast<T&>(*this) = Value;
        FSet = true;
        return *this;
    }
    constexpr const T& Get() const { return *this; }
    bool IsSet() const { return FSet || !(Get() == FMarked); }
    void MarkSet(bool Set) {
        FSet = Set;
        FMarked = Get();
    }

private:
    T FMarked{};
    bool FSet = false;
};

// A read option (the image of a multi-image file to read) is marked as a save option is: what a
// caller set stays the caller's from one file to the next, while what a reader wrote back (the
// page it read) is the file's and goes with it (ResetInfo).
template <typename T> using TReadOption = TSaveOption<T>;

// Two options compare by their values; whether they were set does not count. A template, so that
// an option compared with a plain value converts to the value's type instead.
template <typename T> bool operator==(const TSaveOption<T>& A, const TSaveOption<T>& B) {
    return A.Get() == B.Get();
}

// A swap of an option with a plain value of the field's type writes the option. Found by
// argument-dependent lookup (`using std::swap; swap(Option, Value)`, std::ranges::swap); a call
// qualified as std::swap finds only the standard's, which takes two values of one type.
template <typename T> void swap(TSaveOption<T>& Option, T& Value) {
    T held = Option;
    Option = std::move(Value);
    Value = std::move(held);
}
template <typename T> void swap(T& Value, TSaveOption<T>& Option) {
    swap(Option, Value);
}

// A structured binding of an option of a record type binds the record's members, as a binding of
// the plain field did (the option's own mark is no member of the record): the tuple protocol over
// the record, for a type with a tuple size of its own (an array) and an aggregate of up to four
// members (a colour). Bound references write the value without marking it, as a reference to the
// field does.
namespace imaging::detail {

// Converts to any member's type: an aggregate takes a brace list of as many as it has members.
struct TAnyMember {
    template <typename U> operator U() const;
};

template <typename T, typename... Members> consteval std::size_t AggregateMembers() {
    if constexpr (requires { T{Members{}..., TAnyMember{}}; })
        return AggregateMembers<T, Members..., TAnyMember>();
    else
        return sizeof...(Members);
}

template <typename T>
concept TupleLikeRecord = requires {
    std::tuple_size<T>::value;
};

template <typename T>
concept DecomposableRecord = std::is_class_v<T> &&
    (TupleLikeRecord<T> ||
     (std::is_aggregate_v<T> && AggregateMembers<T>() >= 1 && AggregateMembers<T>() <= 4));

template <typename T> consteval std::size_t RecordMembers() {
    if constexpr (TupleLikeRecord<T>)
        return std::tuple_size_v<T>;
    else
        return AggregateMembers<T>();
}

template <std::size_t I, typename T> constexpr auto& RecordMember(T& Value) {
    using Record = std::remove_const_t<T>;
    if constexpr (TupleLikeRecord<Record>) {
        return std::get<I>(Value);
    } else if constexpr (AggregateMembers<Record>() == 1) {
        auto& [m0] = Value;
        return std::get<I>(std::tie(m0));
    } else if constexpr (AggregateMembers<Record>() == 2) {
        auto& [m0, m1] = Value;
        return std::get<I>(std::tie(m0, m1));
    } else if constexpr (AggregateMembers<Record>() == 3) {
        auto& [m0, m1, m2] = Value;
        return std::get<I>(std::tie(m0, m1, m2));
    } else {
        auto& [m0, m1, m2, m3] = Value;
        return std::get<I>(std::tie(m0, m1, m2, m3));
    }
}

} // namespace imaging::detail

template <typename T>
requires imaging::detail::DecomposableRecord<T>
struct std::tuple_size<TSaveOption<T>>
    : std::integral_constant<std::size_t, imaging::detail::RecordMembers<T>()> {
};

template <std::size_t I, typename T>
requires imaging::detail::DecomposableRecord<T>
struct std::tuple_element<I, TSaveOption<T>> {
    using type =
        std::remove_reference_t<decltype(imaging::detail::RecordMember<I>(std::declval<T&>()))>;
};

template <std::size_t I, typename T>
requires imaging::detail::DecomposableRecord<T>
constexpr auto& get(TSaveOption<T>& Option) {
    return imaging::detail::RecordMember<I>(static_cast<T&>(Option));
}
template <std::size_t I, typename T>
requires imaging::detail::DecomposableRecord<T>
constexpr const auto& get(const TSaveOption<T>& Option) {
    return imaging::detail::RecordMember<I>(static_cast<const T&>(Option));
}
template <std::size_t I, typename T>
requires imaging::detail::DecomposableRecord<T>
constexpr auto&& get(TSaveOption<T>&& Option) {
    return std::move(imaging::detail::RecordMember<I>(static_cast<T&>(Option)));
}

// The plain fields of the record outside the EXIF group, with their defaults. Assigned member by
// member, each option would count as a caller's write: only TIOParamsFields assigns them, handing
// the mark of each option over with it (every option is one of the save requests or read options
// the reset follows, VLIOParams.cpp).
struct TIOParamsFieldValues {
protected:
    TIOParamsFieldValues() = default;
    TIOParamsFieldValues(const TIOParamsFieldValues&) = default;
    TIOParamsFieldValues(TIOParamsFieldValues&&) = default;
    TIOParamsFieldValues& operator=(const TIOParamsFieldValues&) = default;
    TIOParamsFieldValues& operator=(TIOParamsFieldValues&&) = default;

public:
    // Common.
    TSaveOption<int32_t> BitsPerSample{OptionDefault, 8};
    // File last read or written by the owner.
    String FileName;
    TSaveOption<int32_t> SamplesPerPixel{OptionDefault, 3};
    // What the last file read left of the options a save follows, 0 and nothing before any: a
    // depth still equal to it was not asked for a save (see DepthAsked), and a JPEG colour space
    // still equal to it goes back to its default when the next file is read.
    int32_t LoadedBitsPerSample = 0;
    int32_t LoadedSamplesPerPixel = 0;
    std::optional<TVLJpegColorSpace> LoadedJpegColorSpace;
    // Size of the image read; before a JPEG read with jsAuto, the size wanted.
    int32_t Width = 0;
    int32_t Height = 0;
    // Resolution in dots per inch; write through SetDpiX / SetDpiY.
    int32_t DpiX = 0;
    int32_t DpiY = 0;
    TVLFileFormatId FileType = 0;
    // Image of a multi-image file to read or write; write through SetImageIndex.
    TReadOption<int32_t> ImageIndex{OptionDefault, 0};
    // Images found in the last multi-image file; write through SetImageCount.
    int32_t ImageCount = 0;
    bool LoadThumbnail = false;
    bool AdjustOrientation = false;
    // Size of the stored image before any load-time reduction.
    int32_t OriginalWidth = 0;
    int32_t OriginalHeight = 0;

    // TIFF and DCX.
    TSaveOption<TVLTIFFCompression> TiffCompression{OptionDefault, tcNone};
    TReadOption<int32_t> TiffImageIndex{OptionDefault, 0};
    // When 0 or more the reader reads that entry of the page's SubIFDs instead.
    int32_t TiffSubIndex = -1;
    TSaveOption<TVLTIFFPhotometric> TiffPhotometric{OptionDefault, tpRGB};
    TSaveOption<int32_t> TiffPlanarConfig{OptionDefault, 1};
    int32_t TiffXPos = 0;
    int32_t TiffYPos = 0;
    // When 0 or more only that tile is read.
    int32_t TiffTileIndex = -1;
    AnsiString TiffDocumentName;
    AnsiString TiffImageDescription;
    AnsiString TiffPageName;
    // The two values of PageNumber; -1 = not written.
    int32_t TiffPageNumber = -1;
    int32_t TiffPageCount = -1;
    // Write through SetTIFFOrientation.
    int32_t TiffOrientation = 1;
    TVLTIFFLZWDecoder TiffLZWDecompress = nullptr;
    // nil writes tcLZW pages uncompressed.
    TVLTIFFLZWEncoder TiffLZWCompress = nullptr;
    bool TiffAdjustOrientation = false;
    TSaveOption<int32_t> TiffJpegQuality{OptionDefault, 80};
    TSaveOption<TVLJpegColorSpace> TiffJpegColorSpace{OptionDefault, jcYCbCr};
    // Level of tcZIP / tcDeflate pages: 0 fastest, 1 normal, 2 maximum.
    TSaveOption<int32_t> TiffDeflateLevel{OptionDefault, 1};
    int32_t TiffImageCount = 0;
    TSaveOption<int32_t> TiffFillOrder{OptionDefault, 1};
    // Byte order of the last TIFF read: true for "II", false for "MM".
    bool TiffIntelByteOrder = true;
    TReadOption<int32_t> DcxImageIndex{OptionDefault, 0};

    // GIF.
    AnsiString GifVersion = "GIF89a";
    TReadOption<int32_t> GifImageIndex{OptionDefault, 0};
    int32_t GifXPos = 0;
    int32_t GifYPos = 0;
    // Hundredths of a second.
    int32_t GifDelayTime = 0;
    TSaveOption<bool> GifTransparent{OptionDefault, false};
    TSaveOption<TVLRGB> GifTransparentColor;
    TSaveOption<bool> GifInterlaced{OptionDefault, false};
    int32_t GifScreenWidth = 0;
    int32_t GifScreenHeight = 0;
    TVLRGB GifBackground{};
    int32_t GifAspectRatio = 0;
    // GIF89a disposal method, 0 to 3.
    uint8_t GifDisposal = 2;
    TVLGIFLZWDecoder GifLZWDecompress = nullptr;
    TVLGIFLZWEncoder GifLZWCompress = nullptr;
    int32_t GifImageCount = 0;

    // JPEG.
    TSaveOption<TVLJpegColorSpace> JpegColorSpace{OptionDefault, jcYCbCr};
    TSaveOption<int32_t> JpegQuality{OptionDefault, 80};
    TVLJpegDCTMethod JpegDCTMethod = dmISlow;
    TSaveOption<TVLJpegSubsampling> JpegChromaSubsampling{OptionDefault, ss420};
    TSaveOption<bool> JpegOptimalHuffman{OptionDefault, false};
    TSaveOption<int32_t> JpegSmoothing{OptionDefault, 0};
    TSaveOption<bool> JpegProgressive{OptionDefault, false};
    TVLJpegScale JpegScale = jsFull;
    // Denominator the last read used: 1, 2, 4 or 8.
    int32_t JpegScaleUsed = 1;
    // Warnings and the library's message code of the last read; kept by SetDefaults.
    int32_t JpegWarningCount = 0;
    int32_t JpegLastMessageCode = 0;
    bool JpegAdjustOrientation = false;
    bool JpegLoadExifThumbnail = false;

    // JPEG 2000, PCX, BMP, icon, cursor, PNG.
    TSaveOption<TVLJ2000ColorSpace> J2000ColorSpace{OptionDefault, j2RGB};
    TSaveOption<double> J2000Rate{OptionDefault, 1.0};
    TSaveOption<TVLJ2000Progression> J2000Progression{OptionDefault, j2LRCP};
    TSaveOption<int32_t> PcxVersion{OptionDefault, 5};
    // 0 none, 1 run-length.
    TSaveOption<uint8_t> PcxCompression{OptionDefault, 1};
    TSaveOption<TVLBMPHeaderVersion> BmpHeaderVersion{OptionDefault, bvWin3};
    // 0 none, 1 run-length.
    TSaveOption<uint8_t> BmpCompression{OptionDefault, 0};
    // The fourth byte of 32-bit pixels is written as alpha, and kept as alpha by the reader.
    TSaveOption<bool> BmpWriteAlpha{OptionDefault, false};
    TReadOption<int32_t> IcoImageIndex{OptionDefault, 0};
    // Colour given to transparent icon and cursor pixels.
    TVLRGB IcoBackground{255, 255, 255};
    TReadOption<int32_t> CurImageIndex{OptionDefault, 0};
    int32_t CurHotSpotX = 0;
    int32_t CurHotSpotY = 0;
    TVLRGB CurBackground{255, 255, 255};
    TSaveOption<bool> PngInterlaced{OptionDefault, false};
    TVLRGB PngBackground{};
    TSaveOption<TVLPNGFilter> PngFilter{OptionDefault, pfNone};
    // Deflate level 0 to 9.
    TSaveOption<int32_t> PngCompression{OptionDefault, 5};

    // TGA.
    int32_t TgaXPos = 0;
    int32_t TgaYPos = 0;
    TSaveOption<bool> TgaCompressed{OptionDefault, true};
    AnsiString TgaDescription;
    AnsiString TgaAuthor;
    // The current day after SetDefaults.
    TDateTime TgaDate = 0;
    AnsiString TgaImageName;
    TVLRGB TgaBackground{};
    double TgaAspectRatio = 1.0;
    double TgaGamma = 2.2;
    TSaveOption<bool> TgaGrayLevel{OptionDefault, false};

    // Video frames, page description, camera raw and the rest.
    int32_t AviFrameCount = 0;
    // Milliseconds.
    int32_t AviFrameDelay = 0;
    // Frames of the open media file and the delay of the frame last taken; kept by SetDefaults.
    int32_t MediaFrameCount = 0;
    int32_t MediaFrameDelay = 0;
    // Page sizes in points.
    int32_t PsPaperWidth = 595;
    int32_t PsPaperHeight = 842;
    uint8_t PsCompression = 1;
    AnsiString PsTitle = "No Title";
    int32_t PdfPaperWidth = 595;
    int32_t PdfPaperHeight = 842;
    uint8_t PdfCompression = 2;
    // Document information entries; an empty one is not written.
    AnsiString PdfTitle;
    AnsiString PdfAuthor;
    AnsiString PdfSubject;
    AnsiString PdfKeywords;
    AnsiString PdfCreator;
    AnsiString PdfProducer;
    bool RawHalfSize = false;
    double RawGamma = 0.6;
    double RawBrightness = 1.0;
    double RawRedScale = 1.0;
    double RawBlueScale = 1.0;
    bool RawQuickInterpolate = true;
    bool RawAutoWhiteBalance = false;
    bool RawCameraWhiteBalance = false;
    bool RawFourColorRGB = false;
    // Return the embedded preview; write through SetRawLoadThumbnail.
    bool RawLoadThumbnail = false;
    // Brightness 0.5 instead of RawBrightness when a non-empty EXIF thumbnail is present.
    bool RawHalfBrightness = false;
    // Make and model of the camera of the last raw file read.
    AnsiString RawCamera;
    // Headerless raw pixels: already blue-green-red (else red and blue are swapped), 0 interleaved
    // or 1 planar, row alignment in bits, bytes skipped before the pixels.
    bool RawPixelsBGR = false;
    uint8_t RawPixelsPlanar = 0;
    int32_t RawPixelsRowAlign = 8;
    int32_t RawPixelsHeaderSize = 0;
    // PSD layers become layers of the attached view, replacing its layers or appended.
    bool PsdLoadLayers = false;
    bool PsdReplaceLayers = true;
    // XMP packet of the last file read.
    AnsiString XmpInfo;
    // Readers keep the file's pixel format instead of converting to 24-bit.
    bool NativePixelFormat = false;
    // Icon images the ICO writer produces, up to the first zero pair, and their bit counts; an
    // icon read leaves its own.
    TSaveOption<std::array<TVLIcoSize, 16>> IcoSizes{OptionDefault,
                                                     std::array<TVLIcoSize, 16>{{{64, 64}}}};
    TSaveOption<std::array<int32_t, 16>> IcoBitCounts{OptionDefault, std::array<int32_t, 16>{8}};

    friend bool operator==(const TIOParamsFieldValues&, const TIOParamsFieldValues&) = default;
};

// The fields copied by value. A whole record copied or moved, made or assigned, keeps each
// option's mark as it is there.
struct TIOParamsFields : TIOParamsFieldValues {
    TIOParamsFields() = default;
    TIOParamsFields(const TIOParamsFields&) = default;
    TIOParamsFields(TIOParamsFields&&) = default;
    TIOParamsFields& operator=(const TIOParamsFields& Source);
    TIOParamsFields& operator=(TIOParamsFields&& Source);

    friend bool operator==(const TIOParamsFields&, const TIOParamsFields&) = default;
};

// The EXIF group: each field holds the value of the EXIF, TIFF or GPS tag it is named after.
// ClearExif brings every field back to these values.
struct TIOExifFields {
    // The last file read carried EXIF data.
    bool HasExif = false;
    AnsiString ExifImageDescription;
    AnsiString ExifMake;
    AnsiString ExifModel;
    // Write through SetExifOrientation.
    int32_t ExifOrientation = 0;
    // Write through SetExifXResolution / SetExifYResolution.
    double ExifXResolution = 0;
    double ExifYResolution = 0;
    // 2 inch, 3 centimetre.
    int32_t ExifResolutionUnit = 0;
    AnsiString ExifSoftware;
    AnsiString ExifArtist;
    AnsiString ExifDateTime;
    std::array<double, 2> ExifWhitePoint{};
    std::array<double, 6> ExifPrimaryChromaticities{};
    std::array<double, 3> ExifYCbCrCoefficients{};
    int32_t ExifYCbCrPositioning = 0;
    std::array<double, 6> ExifReferenceBlackWhite{};
    AnsiString ExifCopyright;
    double ExifExposureTime = 0;
    double ExifFNumber = 0;
    int32_t ExifExposureProgram = 0;
    std::array<int32_t, 2> ExifISOSpeedRatings{};
    AnsiString ExifVersion;
    AnsiString ExifDateTimeOriginal;
    AnsiString ExifDateTimeDigitized;
    double ExifCompressedBitsPerPixel = 0;
    double ExifShutterSpeedValue = 0;
    double ExifApertureValue = 0;
    double ExifBrightnessValue = 0;
    double ExifExposureBiasValue = 0;
    double ExifMaxApertureValue = 0;
    double ExifSubjectDistance = 0;
    int32_t ExifMeteringMode = 0;
    int32_t ExifLightSource = 0;
    int32_t ExifFlash = 0;
    double ExifFocalLength = 0;
    AnsiString ExifSubsecTime;
    AnsiString ExifSubsecTimeOriginal;
    AnsiString ExifSubsecTimeDigitized;
    AnsiString ExifFlashPixVersion;
    int32_t ExifColorSpace = 0;
    int32_t ExifPixelXDimension = 0;
    int32_t ExifPixelYDimension = 0;
    AnsiString ExifRelatedSoundFile;
    double ExifFocalPlaneXResolution = 0;
    double ExifFocalPlaneYResolution = 0;
    int32_t ExifFocalPlaneResolutionUnit = 0;
    double ExifExposureIndex = 0;
    int32_t ExifSensingMethod = 0;
    int32_t ExifFileSource = 0;
    int32_t ExifSceneType = 0;
    // The first 8 bytes of UserComment (the character code) and the rest.
    AnsiString ExifUserCommentCode;
    AnsiString ExifUserComment;
    int32_t ExifRating = -1;
    String ExifXPTitle;
    String ExifXPComment;
    String ExifXPAuthor;
    String ExifXPKeywords;
    String ExifXPSubject;
    int32_t ExifExposureMode = -1;
    int32_t ExifWhiteBalance = -1;
    double ExifDigitalZoomRatio = -1.0;
    int32_t ExifFocalLengthIn35mmFilm = -1;
    int32_t ExifSceneCaptureType = -1;
    int32_t ExifGainControl = -1;
    int32_t ExifContrast = -1;
    int32_t ExifSaturation = -1;
    int32_t ExifSharpness = -1;
    int32_t ExifSubjectDistanceRange = -1;
    AnsiString ExifImageUniqueID;
    AnsiString ExifGPSVersionID;
    AnsiString ExifGPSLatitudeRef;
    // Degrees, minutes, seconds.
    std::array<double, 3> ExifGPSLatitude{};
    AnsiString ExifGPSLongitudeRef;
    std::array<double, 3> ExifGPSLongitude{};
    // The number as decimal text.
    AnsiString ExifGPSAltitudeRef;
    double ExifGPSAltitude = 0;
    // Hour, minute, second.
    std::array<double, 3> ExifGPSTimeStamp{};
    AnsiString ExifGPSSatellites;
    AnsiString ExifGPSStatus;
    AnsiString ExifGPSMeasureMode;
    double ExifGPSDOP = 0;
    AnsiString ExifGPSSpeedRef;
    double ExifGPSSpeed = 0;
    AnsiString ExifGPSTrackRef;
    double ExifGPSTrack = 0;
    AnsiString ExifGPSImgDirectionRef;
    double ExifGPSImgDirection = 0;
    AnsiString ExifGPSMapDatum;
    AnsiString ExifGPSDestLatitudeRef;
    std::array<double, 3> ExifGPSDestLatitude{};
    AnsiString ExifGPSDestLongitudeRef;
    std::array<double, 3> ExifGPSDestLongitude{};
    AnsiString ExifGPSDestBearingRef;
    double ExifGPSDestBearing = 0;
    AnsiString ExifGPSDestDistanceRef;
    double ExifGPSDestDistance = 0;
    AnsiString ExifGPSDateStamp;

    friend bool operator==(const TIOExifFields&, const TIOExifFields&) = default;
};

// The record. Fields are public and written directly by the codecs; the setters keep fields
// that must change together in step. Not locked: used by the thread running its owner's work.
// The inks of a CMYK picture that was read as RGB: four bytes a pixel in the stored (inverted)
// form the colour conversion takes, row after row, with a digest of the RGB picture they were
// shown as. Four inks show as three colours, so separating that RGB again cannot give back the
// file's inks: a writer asked for CMYK writes these instead while the picture still has that
// size and digest, and separates anew once anything in it has changed.
class TVLKeptInks {
public:
    // Room for Width x Height pixels, cleared (a pixel the reader never reaches holds nothing of
    // an earlier picture), or nil when no memory can be had.
    static std::unique_ptr<TVLKeptInks> Make(int32_t Width, int32_t Height);
    ~TVLKeptInks();
    TVLKeptInks(const TVLKeptInks&) = delete;
    TVLKeptInks& operator=(const TVLKeptInks&) = delete;

    int32_t GetWidth() const { return FWidth; }
    int32_t GetHeight() const { return FHeight; }
    uint8_t* GetRow(int32_t Y) { return static_cast<uint8_t*>(FBlock.Data) + RowOffset(Y); }
    const uint8_t* GetRow(int32_t Y) const {
        return static_cast<const uint8_t*>(FBlock.Data) + RowOffset(Y);
    }
    // Records the digest of Bitmap, the 24-bit picture the inks were read as.
    void Seal(TVLBitmap& Bitmap);
    // Bitmap is that picture still: 24-bit, of the same size and digest.
    bool Matches(TVLBitmap& Bitmap) const;

private:
    TVLKeptInks(TLargeBlock Block, int32_t Width, int32_t Height)
        : FBlock(Block), FWidth(Width), FHeight(Height) {}
    size_t RowOffset(int32_t Y) const {
        return static_cast<size_t>(Y) * static_cast<size_t>(FWidth) * 4;
    }

    TLargeBlock FBlock;
    int32_t FWidth;
    int32_t FHeight;
    uint64_t FDigest = 0;
};

class TIOParamsVals : public TObject, public TIOParamsFields, public TIOExifFields {
public:
    // IO is the owning I/O component or nil; the link is not owned and never copied.
    explicit TIOParamsVals(TIOParamsOwner* IO = nullptr);
    ~TIOParamsVals() override;
    TIOParamsVals(const TIOParamsVals&) = delete;
    TIOParamsVals& operator=(const TIOParamsVals&) = delete;

    TIOParamsOwner* GetOwner() const { return FOwner; }

    // Every option back to its default; sizes and resolution follow the owner when there is
    // one and are kept otherwise.
    void SetDefaults();
    // Before a file is read: every field a file of any format can carry (metadata, texts,
    // profile, palette, compression, colour space, orientation, positions, transparency...) goes
    // back to a fresh record's value. The options a read follows stay, but one the last read
    // wrote back (the page a reader read, stored in every format's index) and no caller set since
    // takes again the value it had before that read. A save option the caller set after the last
    // file was read (marked set, or differing from what that file left) stays too, still marked
    // as the caller's.
    void ResetInfo();
    // The picture is no longer the one the last file gave (a pasted, assigned or new one): as
    // ResetInfo, and what that file left decides nothing more.
    void ForgetFile();
    // Bitmap holds the picture the file just read made: the record describes it (see
    // FollowPicture). ResetInfo, ForgetFile, SetDefaults and Assign leave the record describing
    // no picture of its own, which FollowPicture never forgets.
    void NotePicture(const TVLBitmap& Bitmap);
    // Before Bitmap is saved, when the record is read after a picture came (see PictureUnseen),
    // and before and after an operation changes it: when the record describes a picture and
    // Bitmap no longer holds it (its content was replaced), the record forgets the file
    // (ForgetFile), keeping what it forgot; when Bitmap holds a forgotten picture again (an
    // undo brought it back) and nothing was set on the record since (or a load replaced it, see
    // LeavePicture), the record describes it again as it did before. Otherwise the quarter turns
    // made since the last call change the orientation as a turn changes a mirror's axis (2 and 4, 5
    // and 7 trade places).
    void FollowPicture(const TVLBitmap& Bitmap);
    // A load is about to put another picture in Bitmap, or to read a file's description alone:
    // the record follows Bitmap's picture first, then keeps its description as FollowPicture
    // keeps what it forgets, so that an undo that brings that picture back brings its
    // description (its orientation) back with it, whatever the caller set for the file read
    // meanwhile. Descriptions are kept for every picture an undo may still bring back, across
    // any number of loads.
    void LeavePicture(const TVLBitmap& Bitmap);
    // Bitmap holds a picture, or turns of it, that the record has not looked at: not the one it
    // noted or followed last, nor the one Bitmap held when a file's description was read alone
    // (SeePicture). A read of the record follows such a picture first (TVistrelIO::IOParams); a
    // record that describes no picture has looked at none.
    bool PictureUnseen(const TVLBitmap& Bitmap) const {
        return Bitmap.GetPictureId() != FSeenId || Bitmap.GetQuarterTurns() != FSeenTurns;
    }
    // The record was just filled from a file read alone, while Bitmap held a picture of its own:
    // the record describes the file, not that picture, until another picture comes into Bitmap.
    void SeePicture(const TVLBitmap& Bitmap);
    // Empties the EXIF group, frees the EXIF thumbnail and drops the first EXIF APP1 marker.
    void ClearExif();
    // Copies every field, metadata object and owned copy of Source; not the owner link, the
    // JPEG warning count and message code, the media frame values and NativePixelFormat.
    void Assign(const TIOParamsVals& Source);
    // Copies only the options that decide how an image is encoded.
    void CopyEncodingOptions(const TIOParamsVals& Source);
    // BitsPerSample, SamplesPerPixel and JpegColorSpace as they stand are the file's, left by the
    // reader that just filled the record: a writer fits the depth to the picture instead of
    // reducing it, and the next file read drops the colour space. The save options the reader
    // set are the file's (their marks are taken back); a request kept through the read that the
    // reader left as it was stays the caller's. So does a read option the reader left as it was;
    // one it changed is the file's until a caller sets it.
    void NoteLoadedOptions();
    // BitsPerSample and SamplesPerPixel as they stand are asked for the next save, even where
    // they equal what a file left (the options dialog's choice).
    void AskDepth();
    // BitsPerSample and SamplesPerPixel were set for a save: a caller set one of them since the
    // last file was read, or no file was read since the record was made or its defaults set, or
    // they differ from what the last file read left, or they were asked through AskDepth.
    bool DepthAsked() const;
    // Option (a field of TIOParamsFields) still holds what the file that made the picture the
    // record describes left in it, and no caller set it since: a writer takes it as that file's
    // description, which holds only where the picture still fits it, not as a request to reduce
    // the picture to it.
    template <typename T> bool LeftByFile(T TIOParamsFieldValues::*Option) const {
        if constexpr (requires { (this->*Option).IsSet(); })
            if ((this->*Option).IsSet()) return false;
        return FPictureId != 0 && this->*Option == FLeftByFile.*Option;
    }

    void SetImageIndex(int32_t Index);
    void SetImageCount(int32_t Count);
    void SetAdjustOrientation(bool Value);
    void SetLoadThumbnail(bool Value);
    void SetRawLoadThumbnail(bool Value);
    void SetTIFFOrientation(int32_t Value);
    void SetExifOrientation(int32_t Value);
    // Also sets the EXIF resolution and passes the value to the owner's view.
    void SetDpiX(int32_t Value);
    void SetDpiY(int32_t Value);
    // Sets the integer resolution to the truncated value (clamped to 32 bits, 0 for NaN) and
    // keeps the exact value in the EXIF field.
    void SetExifXResolution(double Value);
    void SetExifYResolution(double Value);

    // One entry of the EXIF arrays. An index outside the array reads 0 and writes nothing.
    int32_t GetExifISOSpeedRatings(int32_t Index) const;
    void SetExifISOSpeedRatings(int32_t Index, int32_t Value);
    double GetExifWhitePoint(int32_t Index) const;
    void SetExifWhitePoint(int32_t Index, double Value);
    double GetExifPrimaryChromaticities(int32_t Index) const;
    void SetExifPrimaryChromaticities(int32_t Index, double Value);
    double GetExifYCbCrCoefficients(int32_t Index) const;
    void SetExifYCbCrCoefficients(int32_t Index, double Value);
    double GetExifReferenceBlackWhite(int32_t Index) const;
    void SetExifReferenceBlackWhite(int32_t Index, double Value);

    // The record's annotation list, made on first use with this record as its parent.
    TVLImagingAnnot* GetImagingAnnot();
    // Profiles made on first use: the one embedded in the file (empty), the system sRGB profile
    // (the target of the codecs' colour conversion) and a default input profile (empty). The
    // conversion takes the embedded profile as its source when it is valid, else the default.
    TVLICC* GetEmbeddedICCProfile();
    TVLICC* GetSRGBICCProfile();
    TVLICC* GetDefaultICCProfile();

    // Palette of the last file read: GetPaletteCount entries, or nil and 0.
    const TVLRGB* GetPalette() const { return Palette.get(); }
    TVLRGB* GetPalette() { return Palette.get(); }
    int32_t GetPaletteCount() const { return PaletteCount; }
    // Replaces the palette with Count black entries (1 to 65536) and returns them; any other
    // count frees the palette and returns nil.
    TVLRGB* AllocPalette(int32_t Count);
    void FreePalette();

    // Metadata owned from construction to destruction.
    TStringList GifComments;
    // APPn and COM markers read, written back on save.
    TVLMarkerList JpegMarkers;
    // Keywords and texts of PNG text chunks, index by index.
    TStringList PngTextKeys;
    TStringList PngTextValues;
    TVLDICOMTags DicomTags;
    TVLIPTCInfoList IPTCInfo;
    // Comment lines of PBM, PGM and PPM files.
    TStringList PxmComments;
    // MakerNote held as a tag directory.
    TVLTagsHandler ExifMakerNote;
    // EXIF thumbnail, or nil.
    std::unique_ptr<TVLBitmap> ExifThumbnail;
    // TIFF imaging annotations, or nil; made by GetImagingAnnot.
    std::unique_ptr<TVLImagingAnnot> ImagingAnnot;
    // Made by their accessors; nil until then.
    std::unique_ptr<TVLICC> EmbeddedICC;
    std::unique_ptr<TVLICC> SRGBICC;
    std::unique_ptr<TVLICC> DefaultICC;
    // The inks of the CMYK file last read as RGB, or nil; shared by the copies of the record.
    std::shared_ptr<const TVLKeptInks> KeptInks;

private:
    void ClearMakerNote();
    void CopyMakerNote(const TVLTagsHandler& Source);
    void CopyExifThumbnail(const TIOParamsVals& Source);
    void CopyProfiles(const TIOParamsVals& Source);

    TIOParamsOwner* FOwner;
    // The fields as the last file read left them (a fresh record's before any, and a request
    // kept through the read as the file before left it), the fields as ResetInfo left them, and
    // which of the save requests ResetInfo kept.
    TIOParamsFields FLeftByFile;
    TIOParamsFields FAtReset;
    std::bitset<64> FKeptRequests;
    // Which of the read options the last read changed (from their values in FAtReset).
    std::bitset<64> FReadWrote;
    // The identity of the picture the record describes, 0 for none, and the quarter turns of the
    // picture last followed, -1 before any.
    uint64_t FPictureId = 0;
    int32_t FPictureTurns = 0;
    // The identity and quarter turns of the picture the record looked at last (PictureUnseen),
    // 0 and -1 for none.
    uint64_t FSeenId = 0;
    int32_t FSeenTurns = -1;
    // A description FollowPicture forgot, or LeavePicture kept, with that picture's identity and
    // quarter turns, and the fields as the forgetting left them (without the file name and type
    // a save notes).
    struct TKeptDescription {
        std::unique_ptr<TIOParamsVals> Params;
        uint64_t Id = 0;
        int32_t Turns = 0;
        // A file was read since (LeavePicture): what the caller set since was for that file.
        bool AtLoad = false;
        TIOParamsFields AfterForget;
        TIOExifFields ExifAfterForget;
    };
    // Keeps the description of the picture the record describes; the one kept last, and those
    // of pictures that may still come back (TVLBitmap::PictureHeld), stay.
    TKeptDescription& KeepDescription(bool AtLoad);
    // The descriptions kept, the last one last.
    std::vector<TKeptDescription> FKept;
    std::unique_ptr<TVLRGB[]> Palette;
    int32_t PaletteCount = 0;
};
