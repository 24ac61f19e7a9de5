// The per-image parameter record.
#include "imaging/io/VLIOParams.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>

namespace {

constexpr uint8_t MarkerAPP1 = 0xE1;
constexpr int32_t MaxPaletteCount = 65536;

int32_t ClampToInt32(double Value) {
    if (std::isnan(Value)) return 0;
    constexpr double lo = std::numeric_limits<int32_t>::min();
    constexpr double hi = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(Trunc(std::clamp(Value, lo, hi)));
}

// The save options a caller may set between reading a file and saving a picture. A new file or
// picture keeps one as a request when the caller set it (TSaveOption's mark) or while it differs
// from what the last file read left.
constexpr auto SaveRequests = std::tuple{
    &TIOParamsFields::BitsPerSample,         &TIOParamsFields::SamplesPerPixel,
    &TIOParamsFields::TiffCompression,       &TIOParamsFields::TiffPhotometric,
    &TIOParamsFields::TiffPlanarConfig,      &TIOParamsFields::TiffJpegQuality,
    &TIOParamsFields::TiffJpegColorSpace,    &TIOParamsFields::TiffDeflateLevel,
    &TIOParamsFields::TiffFillOrder,         &TIOParamsFields::GifInterlaced,
    &TIOParamsFields::GifTransparent,        &TIOParamsFields::GifTransparentColor,
    &TIOParamsFields::JpegColorSpace,        &TIOParamsFields::JpegQuality,
    &TIOParamsFields::JpegChromaSubsampling, &TIOParamsFields::JpegOptimalHuffman,
    &TIOParamsFields::JpegSmoothing,         &TIOParamsFields::JpegProgressive,
    &TIOParamsFields::J2000ColorSpace,       &TIOParamsFields::J2000Rate,
    &TIOParamsFields::J2000Progression,      &TIOParamsFields::PcxVersion,
    &TIOParamsFields::PcxCompression,        &TIOParamsFields::BmpHeaderVersion,
    &TIOParamsFields::BmpCompression,        &TIOParamsFields::BmpWriteAlpha,
    &TIOParamsFields::PngInterlaced,         &TIOParamsFields::PngFilter,
    &TIOParamsFields::PngCompression,        &TIOParamsFields::TgaCompressed,
    &TIOParamsFields::TgaGrayLevel,          &TIOParamsFields::IcoSizes,
    &TIOParamsFields::IcoBitCounts,
};

static_assert(std::tuple_size_v<decltype(SaveRequests)> <= 64, "one bit of FKeptRequests each");

// The options a read follows, the codecs and the options of the document writers no reader
// fills: the caller's, kept from one file to the next. A reader may still write one back (the
// page it read, clamped to the file's pages, and every format's index with it): that value is the
// file's, and the next file is read with the value the option had before.
constexpr auto ReadOptions = std::tuple{
    &TIOParamsFields::ImageIndex,
    &TIOParamsFields::LoadThumbnail,
    &TIOParamsFields::AdjustOrientation,
    &TIOParamsFields::TiffImageIndex,
    &TIOParamsFields::TiffSubIndex,
    &TIOParamsFields::TiffTileIndex,
    &TIOParamsFields::TiffLZWDecompress,
    &TIOParamsFields::TiffLZWCompress,
    &TIOParamsFields::TiffAdjustOrientation,
    &TIOParamsFields::DcxImageIndex,
    &TIOParamsFields::GifImageIndex,
    &TIOParamsFields::GifLZWDecompress,
    &TIOParamsFields::GifLZWCompress,
    &TIOParamsFields::JpegDCTMethod,
    &TIOParamsFields::JpegScale,
    &TIOParamsFields::JpegAdjustOrientation,
    &TIOParamsFields::JpegLoadExifThumbnail,
    &TIOParamsFields::IcoImageIndex,
    &TIOParamsFields::IcoBackground,
    &TIOParamsFields::CurImageIndex,
    &TIOParamsFields::CurBackground,
    &TIOParamsFields::MediaFrameCount,
    &TIOParamsFields::MediaFrameDelay,
    &TIOParamsFields::PsPaperWidth,
    &TIOParamsFields::PsPaperHeight,
    &TIOParamsFields::PsCompression,
    &TIOParamsFields::PsTitle,
    &TIOParamsFields::PdfPaperWidth,
    &TIOParamsFields::PdfPaperHeight,
    &TIOParamsFields::PdfCompression,
    &TIOParamsFields::PdfTitle,
    &TIOParamsFields::PdfAuthor,
    &TIOParamsFields::PdfSubject,
    &TIOParamsFields::PdfKeywords,
    &TIOParamsFields::PdfCreator,
    &TIOParamsFields::PdfProducer,
    &TIOParamsFields::RawHalfSize,
    &TIOParamsFields::RawGamma,
    &TIOParamsFields::RawBrightness,
    &TIOParamsFields::RawRedScale,
    &TIOParamsFields::RawBlueScale,
    &TIOParamsFields::RawQuickInterpolate,
    &TIOParamsFields::RawAutoWhiteBalance,
    &TIOParamsFields::RawCameraWhiteBalance,
    &TIOParamsFields::RawFourColorRGB,
    &TIOParamsFields::RawLoadThumbnail,
    &TIOParamsFields::RawHalfBrightness,
    &TIOParamsFields::RawPixelsBGR,
    &TIOParamsFields::RawPixelsPlanar,
    &TIOParamsFields::RawPixelsRowAlign,
    &TIOParamsFields::RawPixelsHeaderSize,
    &TIOParamsFields::PsdLoadLayers,
    &TIOParamsFields::PsdReplaceLayers,
    &TIOParamsFields::NativePixelFormat,
};

static_assert(std::tuple_size_v<decltype(ReadOptions)> <= 64, "one bit of FReadWrote each");

// Calls Do with each member pointer of Options and its index there.
template <typename Tuple, typename F> void ForEachOption(const Tuple& Options, F&& Do) {
    std::apply(
        [&](auto... Option) {
            size_t index = 0;
            (Do(Option, index++), ...);
        },
        Options);
}

// To takes From's value, and its mark where the field is an option: the record's own bookkeeping.
template <typename T> void TakeValue(T& To, const T& From) {
    if constexpr (requires { To.TakeWithMark(From); })
        To.TakeWithMark(From);
    else
        To = From;
}

// Each option of To takes From's value with its mark. The two lists the reset follows hold every
// option of the record, so that a whole record copied keeps every mark.
void TakeMarks(TIOParamsFields& To, const TIOParamsFields& From) {
    const auto take = [&](auto Option, size_t) {
        if constexpr (requires { (To.*Option).TakeWithMark(From.*Option); })
            (To.*Option).TakeWithMark(From.*Option);
    };
    ForEachOption(SaveRequests, take);
    ForEachOption(ReadOptions, take);
}

// A caller set the option since the last read left Left in it: marked so where the option keeps
// a mark, else by its value.
template <typename T> bool SetSinceRead(const T& Now, const T& Left) {
    if constexpr (requires { Now.IsSet(); })
        return Now.IsSet();
    else
        return !(Now == Left);
}

// The fields of a record a caller sets, without the file name and type a save notes.
TIOParamsFields CallerFields(const TIOParamsFields& Fields) {
    TIOParamsFields fields = Fields;
    fields.FileName = String();
    fields.FileType = TIOParamsFields{}.FileType;
    return fields;
}

template <typename T, size_t N> T ArrayEntry(const std::array<T, N>& Values, int32_t Index) {
    return Index >= 0 && static_cast<size_t>(Index) < N ? Values[Index] : T{};
}

template <typename T, size_t N>
void SetArrayEntry(std::array<T, N>& Values, int32_t Index, T Value) {
    if (Index >= 0 && static_cast<size_t>(Index) < N) Values[Index] = Value;
}

// A 64-bit digest of the colour bytes of a 24-bit picture, eight bytes at a step.
uint64_t PictureDigest(TVLBitmap& Bitmap) {
    constexpr uint64_t prime = 0x100000001B3ULL;
    uint64_t h = 0xCBF29CE484222325ULL;
    const size_t bytes = static_cast<size_t>(Bitmap.GetWidth()) * 3;
    for (int32_t y = 0; y < Bitmap.GetHeight(); ++y) {
        const uint8_t* row = Bitmap.GetScanline(y);
        size_t i = 0;
        for (; i + 8 <= bytes; i += 8) {
            uint64_t word;
            std::memcpy(&word, row + i, 8);
            h = (h ^ word) * prime;
            h ^= h >> 29;
        }
        for (; i < bytes; ++i)
            h = (h ^ row[i]) * prime;
    }
    return h;
}

} // namespace

// Assigned member by member, every option is marked set; its own mark is then put back.
TIOParamsFields& TIOParamsFields::operator=(const TIOParamsFields& Source) {
    TIOParamsFieldValues::operator=(Source);
    TakeMarks(*this, Source);
    return *this;
}

// Moving an option copies its value, so Source's options still hold theirs for their marks.
TIOParamsFields& TIOParamsFields::operator=(TIOParamsFields&& Source) {
    TIOParamsFieldValues::operator=(std::move(Source));
    TakeMarks(*this, Source);
    return *this;
}

std::unique_ptr<TVLKeptInks> TVLKeptInks::Make(int32_t Width, int32_t Height) {
    if (Width <= 0 || Height <= 0) return nullptr;
    const TLargeBlock block =
        AcquireLargeBlock(static_cast<size_t>(Width) * static_cast<size_t>(Height) * 4, true);
    if (block.Data == nullptr) return nullptr;
    return std::unique_ptr<TVLKeptInks>(new TVLKeptInks(block, Width, Height));
}

TVLKeptInks::~TVLKeptInks() {
    ReleaseLargeBlock(FBlock);
}

void TVLKeptInks::Seal(TVLBitmap& Bitmap) {
    FDigest = PictureDigest(Bitmap);
}

bool TVLKeptInks::Matches(TVLBitmap& Bitmap) const {
    return Bitmap.GetPixelFormat() == TVLPixelFormat::vl24RGB && Bitmap.GetWidth() == FWidth &&
           Bitmap.GetHeight() == FHeight && PictureDigest(Bitmap) == FDigest;
}

TIOParamsVals::TIOParamsVals(TIOParamsOwner* IO) : FOwner(IO) {
    SetDefaults();
}

TIOParamsVals::~TIOParamsVals() = default;

void TIOParamsVals::SetDefaults() {
    // Values that the defaults leave alone.
    const int32_t width = Width, height = Height, dpiX = DpiX, dpiY = DpiY;
    const int32_t warnings = JpegWarningCount, messageCode = JpegLastMessageCode;
    const int32_t mediaCount = MediaFrameCount, mediaDelay = MediaFrameDelay;
    static_cast<TIOParamsFields&>(*this) = TIOParamsFields{};
    FLeftByFile = TIOParamsFields{};
    FKeptRequests.reset();
    FReadWrote.reset();
    FKept.clear();
    FPictureId = 0;
    FPictureTurns = -1;
    FSeenId = 0;
    FSeenTurns = -1;
    Width = width;
    Height = height;
    DpiX = dpiX;
    DpiY = dpiY;
    JpegWarningCount = warnings;
    JpegLastMessageCode = messageCode;
    MediaFrameCount = mediaCount;
    MediaFrameDelay = mediaDelay;

    FreePalette();
    if (FOwner != nullptr) {
        if (TBitmap* bitmap = FOwner->GetTBitmap(); bitmap != nullptr) {
            Width = bitmap->Width();
            Height = bitmap->Height();
        }
        SetDpiX(DefaultDpiX);
        SetDpiY(DefaultDpiY);
    }
    GifLZWDecompress = DefaultGifLZWDecompress;
    GifLZWCompress = DefaultGifLZWCompress;
    GifComments.Clear();
    TiffLZWDecompress = DefaultTiffLZWDecompress;
    TiffLZWCompress = DefaultTiffLZWCompress;
    JpegMarkers.Clear();
    PngTextKeys.Clear();
    PngTextValues.Clear();
    DicomTags.Clear();
    TgaDate = Date();
    IPTCInfo.Clear();
    PxmComments.Clear();
    ClearExif();
    ImagingAnnot.reset();
    EmbeddedICC.reset();
    SRGBICC.reset();
    DefaultICC.reset();
}

void TIOParamsVals::ClearExif() {
    static_cast<TIOExifFields&>(*this) = TIOExifFields{};
    ExifThumbnail.reset();
    ClearMakerNote();
    for (int32_t i = 0; i < JpegMarkers.GetCount(); ++i) {
        if (JpegMarkers.GetMarkerType(i) == MarkerAPP1 &&
            IsExifBlock(JpegMarkers.GetMarkerData(i), JpegMarkers.GetMarkerLength(i))) {
            JpegMarkers.DeleteMarker(i);
            break;
        }
    }
}

void TIOParamsVals::ResetInfo() {
    // Every field a file can carry goes back to a fresh record's value, whichever format set it:
    // the fields start from a default-constructed record, and only what is no file's (the read
    // options, the wanted size and the reader's counters) is taken over. A save option any reader
    // may fill is kept only as the caller's request, below.
    TIOParamsFields fresh;
    fresh.FileName = std::move(FileName);
    fresh.FileType = FileType;
    fresh.Width = Width;
    fresh.Height = Height;
    if (FOwner == nullptr) {
        fresh.DpiX = DpiX;
        fresh.DpiY = DpiY;
    } else {
        fresh.DpiX = DefaultDpiX;
        fresh.DpiY = DefaultDpiY;
    }
    fresh.JpegWarningCount = JpegWarningCount;
    fresh.JpegLastMessageCode = JpegLastMessageCode;
    // A read option the last read wrote back, and no caller set since, was that file's.
    ForEachOption(ReadOptions, [&](auto Option, size_t Index) {
        if (FReadWrote.test(Index) && !SetSinceRead(this->*Option, FLeftByFile.*Option))
            TakeValue(fresh.*Option, FAtReset.*Option);
        else
            TakeValue(fresh.*Option, this->*Option);
    });
    FReadWrote.reset();
    fresh.TgaDate = Date();
    // A save option the caller set since the last file was read (marked so, or differing from
    // what that file left) is a request, and stays the caller's.
    FKeptRequests.reset();
    ForEachOption(SaveRequests, [&](auto Option, size_t Index) {
        if (!(this->*Option).IsSet() && this->*Option == FLeftByFile.*Option) return;
        fresh.*Option = (this->*Option).Get();
        FKeptRequests.set(Index);
    });
    static_cast<TIOParamsFields&>(*this) = std::move(fresh);
    FAtReset = *this;

    FPictureId = 0;
    FPictureTurns = -1;
    FSeenId = 0;
    FSeenTurns = -1;
    FreePalette();
    IPTCInfo.Clear();
    ImagingAnnot.reset();
    JpegMarkers.Clear();
    ClearExif();
    GifComments.Clear();
    DicomTags.Clear();
    PngTextKeys.Clear();
    PngTextValues.Clear();
    PxmComments.Clear();
    EmbeddedICC.reset();
    KeptInks.reset();
}

void TIOParamsVals::ForgetFile() {
    // A depth asked is the bits and the samples together, even where one of them is still what
    // the file left: 1 bit asked after a one-sample file is a bilevel picture. The part the file
    // left is still no request of the caller's when the next file is read.
    const bool depthAsked = DepthAsked();
    // Copied with their marks: the part the file left stays unmarked.
    const TSaveOption<int32_t> bits = BitsPerSample, samples = SamplesPerPixel;
    const int32_t leftBits = FLeftByFile.BitsPerSample, leftSamples = FLeftByFile.SamplesPerPixel;
    ResetInfo();
    FLeftByFile = TIOParamsFields{};
    FKeptRequests.reset();
    if (depthAsked) {
        BitsPerSample.TakeWithMark(bits);
        SamplesPerPixel.TakeWithMark(samples);
        if (bits == leftBits) FLeftByFile.BitsPerSample = bits;
        if (samples == leftSamples) FLeftByFile.SamplesPerPixel = samples;
    }
}

void TIOParamsVals::NotePicture(const TVLBitmap& Bitmap) {
    FPictureId = Bitmap.GetPictureId();
    FPictureTurns = Bitmap.GetQuarterTurns();
    SeePicture(Bitmap);
}

void TIOParamsVals::SeePicture(const TVLBitmap& Bitmap) {
    FSeenId = Bitmap.GetPictureId();
    FSeenTurns = Bitmap.GetQuarterTurns();
}

void TIOParamsVals::FollowPicture(const TVLBitmap& Bitmap) {
    const uint64_t id = Bitmap.GetPictureId();
    const auto kept = std::find_if(FKept.begin(), FKept.end(),
                                   [id](const TKeptDescription& K) { return K.Id == id; });
    if (kept != FKept.end() && id != FPictureId) {
        // A picture forgotten is back: its description comes back with it, counting the turns
        // made since from the ones it had then, unless the caller set the record since for the
        // picture the bitmap held meanwhile.
        const TKeptDescription back = std::move(*kept);
        FKept.erase(kept);
        if (back.AtLoad || (CallerFields(*this) == back.AfterForget &&
                            static_cast<const TIOExifFields&>(*this) == back.ExifAfterForget)) {
            // The picture the record described may come back in turn (an undo or a redo holds
            // it): its description is kept as the one that comes back is taken off the list.
            TKeptDescription* left =
                TVLBitmap::PictureHeld(FPictureId) ? &KeepDescription(false) : nullptr;
            Assign(*back.Params);
            FPictureId = id;
            FPictureTurns = back.Turns;
            if (left != nullptr) {
                left->AfterForget = CallerFields(*this);
                left->ExifAfterForget = *this;
            }
        }
    } else if (FPictureId != 0 && id != FPictureId) {
        TKeptDescription& forgotten = KeepDescription(false);
        ForgetFile();
        forgotten.AfterForget = CallerFields(*this);
        forgotten.ExifAfterForget = *this;
        SeePicture(Bitmap);
        return;
    }
    // A mirror and a quarter turn do not commute: after an odd number of quarter turns the
    // mirror across one axis becomes the mirror across the other; a turn stays the turn. A
    // record that describes no picture of its own counts from the first picture it follows.
    if (FPictureTurns >= 0 && (Bitmap.GetQuarterTurns() - FPictureTurns) % 2 != 0) {
        static constexpr int32_t afterQuarterTurn[9] = {0, 1, 4, 3, 2, 7, 6, 5, 8};
        if (TiffOrientation >= 1 && TiffOrientation <= 8)
            SetTIFFOrientation(afterQuarterTurn[TiffOrientation]);
    }
    FPictureTurns = Bitmap.GetQuarterTurns();
    SeePicture(Bitmap);
}

void TIOParamsVals::LeavePicture(const TVLBitmap& Bitmap) {
    FollowPicture(Bitmap);
    // What the caller set from here on is for the file read next.
    for (TKeptDescription& kept : FKept)
        kept.AtLoad = true;
    // A picture the record no longer described was forgotten by the follow, if at all.
    if (FPictureId == 0 || Bitmap.GetPictureId() != FPictureId) return;
    KeepDescription(true);
}

TIOParamsVals::TKeptDescription& TIOParamsVals::KeepDescription(bool AtLoad) {
    // Another picture's description no undo can bring back any more goes; so does an older one
    // of this picture.
    std::erase_if(FKept, [this](const TKeptDescription& K) {
        return K.Id == FPictureId || !TVLBitmap::PictureHeld(K.Id);
    });
    TKeptDescription& kept = FKept.emplace_back();
    kept.Params = std::make_unique<TIOParamsVals>();
    kept.Params->Assign(*this);
    kept.Id = FPictureId;
    kept.Turns = FPictureTurns;
    kept.AtLoad = AtLoad;
    return kept;
}

// An empty directory: the stream is emptied and the entry table read from a zero count, so that
// no entry of the old directory is left pointing into the empty stream.
void TIOParamsVals::ClearMakerNote() {
    TMemoryStream& data = ExifMakerNote.Data();
    data.Clear();
    const uint16_t noEntries = 0;
    data.WriteBuffer(&noEntries, sizeof(noEntries));
    ExifMakerNote.ReadDirectory();
    data.Clear();
}

void TIOParamsVals::CopyMakerNote(const TVLTagsHandler& Source) {
    ClearMakerNote();
    // Reading the source's bytes leaves it as it was; its stream is only reachable non-const.
    TMemoryStream& from = const_cast<TVLTagsHandler&>(Source).Data();
    const int64_t size = from.GetSize();
    if (size == 0) return;
    ExifMakerNote.Data().WriteBuffer(from.Memory(), size);
    ExifMakerNote.ReadDirectory();
}

// A source without a thumbnail leaves the destination's own.
void TIOParamsVals::CopyExifThumbnail(const TIOParamsVals& Source) {
    if (!Source.ExifThumbnail) return;
    if (!ExifThumbnail) ExifThumbnail = std::make_unique<TVLBitmap>();
    ExifThumbnail->Assign(Source.ExifThumbnail.get());
}

void TIOParamsVals::Assign(const TIOParamsVals& Source) {
    if (&Source == this) return;
    const int32_t warnings = JpegWarningCount, messageCode = JpegLastMessageCode;
    const int32_t mediaCount = MediaFrameCount, mediaDelay = MediaFrameDelay;
    const bool native = NativePixelFormat;
    static_cast<TIOParamsFields&>(*this) = Source;
    static_cast<TIOExifFields&>(*this) = Source;
    FLeftByFile = Source.FLeftByFile;
    FReadWrote.reset();
    FPictureId = 0;
    FPictureTurns = -1;
    FSeenId = 0;
    FSeenTurns = -1;
    JpegWarningCount = warnings;
    JpegLastMessageCode = messageCode;
    MediaFrameCount = mediaCount;
    MediaFrameDelay = mediaDelay;
    NativePixelFormat = native;
    // Through the setters so that an attached view follows; the exact EXIF values stay.
    SetDpiX(Source.DpiX);
    SetDpiY(Source.DpiY);
    ExifXResolution = Source.ExifXResolution;
    ExifYResolution = Source.ExifYResolution;
    // The image indexes go through their setter, which makes all six equal; the last call,
    // with the cursor's index, decides.
    for (const int32_t index : {Source.TiffImageIndex, Source.GifImageIndex, Source.DcxImageIndex,
                                Source.IcoImageIndex, Source.CurImageIndex})
        SetImageIndex(index);

    FreePalette();
    if (Source.Palette && Source.PaletteCount > 0)
        std::copy_n(Source.Palette.get(), Source.PaletteCount, AllocPalette(Source.PaletteCount));
    KeptInks = Source.KeptInks;

    GifComments.Assign(Source.GifComments);
    JpegMarkers.Assign(&Source.JpegMarkers);
    PngTextKeys.Assign(Source.PngTextKeys);
    PngTextValues.Assign(Source.PngTextValues);
    DicomTags.Assign(&Source.DicomTags);
    IPTCInfo.Assign(&Source.IPTCInfo);
    PxmComments.Assign(Source.PxmComments);
    CopyMakerNote(Source.ExifMakerNote);
    CopyExifThumbnail(Source);
    if (Source.ImagingAnnot)
        GetImagingAnnot()->Assign(Source.ImagingAnnot.get());
    else
        ImagingAnnot.reset();
    CopyProfiles(Source);
}

void TIOParamsVals::CopyProfiles(const TIOParamsVals& Source) {
    const auto copy = [](const std::unique_ptr<TVLICC>& From, std::unique_ptr<TVLICC>& To) {
        if (!From) {
            To.reset();
            return;
        }
        if (!To) To = std::make_unique<TVLICC>();
        To->Assign(From.get());
    };
    copy(Source.EmbeddedICC, EmbeddedICC);
    copy(Source.SRGBICC, SRGBICC);
    copy(Source.DefaultICC, DefaultICC);
}

void TIOParamsVals::NoteLoadedOptions() {
    LoadedBitsPerSample = BitsPerSample;
    LoadedSamplesPerPixel = SamplesPerPixel;
    LoadedJpegColorSpace = JpegColorSpace;
    // A request the reader left as it was is still the caller's, not the file's; whatever else
    // the reader set is the file's.
    TIOParamsFields left = *this;
    ForEachOption(SaveRequests, [&](auto Option, size_t Index) {
        const bool callers = FKeptRequests.test(Index) && this->*Option == FAtReset.*Option;
        if (callers) left.*Option = FLeftByFile.*Option;
        (this->*Option).MarkSet(callers);
    });
    FLeftByFile = std::move(left);
    FKeptRequests.reset();
    // A read option the reader changed is the file's (ResetInfo); what the caller sets from now
    // on is the caller's.
    ForEachOption(ReadOptions, [&](auto Option, size_t Index) {
        FReadWrote.set(Index, !(this->*Option == FAtReset.*Option));
        if constexpr (requires { (this->*Option).MarkSet(false); }) (this->*Option).MarkSet(false);
    });
}

void TIOParamsVals::AskDepth() {
    LoadedBitsPerSample = 0;
    LoadedSamplesPerPixel = 0;
}

bool TIOParamsVals::DepthAsked() const {
    return BitsPerSample.IsSet() || SamplesPerPixel.IsSet() ||
           BitsPerSample != LoadedBitsPerSample || SamplesPerPixel != LoadedSamplesPerPixel;
}

void TIOParamsVals::CopyEncodingOptions(const TIOParamsVals& Source) {
    // With their marks: what the source's file left is no request of a caller's here either.
    BitsPerSample.TakeWithMark(Source.BitsPerSample);
    SamplesPerPixel.TakeWithMark(Source.SamplesPerPixel);
    LoadedBitsPerSample = Source.LoadedBitsPerSample;
    LoadedSamplesPerPixel = Source.LoadedSamplesPerPixel;
    LoadedJpegColorSpace = Source.LoadedJpegColorSpace;
    TiffCompression.TakeWithMark(Source.TiffCompression);
    TiffPhotometric.TakeWithMark(Source.TiffPhotometric);
    TiffPlanarConfig.TakeWithMark(Source.TiffPlanarConfig);
    SetTIFFOrientation(Source.TiffOrientation);
    TiffLZWDecompress = Source.TiffLZWDecompress;
    TiffLZWCompress = Source.TiffLZWCompress;
    TiffAdjustOrientation = Source.TiffAdjustOrientation;
    TiffJpegQuality.TakeWithMark(Source.TiffJpegQuality);
    TiffJpegColorSpace.TakeWithMark(Source.TiffJpegColorSpace);
    TiffFillOrder.TakeWithMark(Source.TiffFillOrder);
    TiffDeflateLevel.TakeWithMark(Source.TiffDeflateLevel);
    GifInterlaced.TakeWithMark(Source.GifInterlaced);
    GifLZWDecompress = Source.GifLZWDecompress;
    GifLZWCompress = Source.GifLZWCompress;
    JpegColorSpace.TakeWithMark(Source.JpegColorSpace);
    JpegQuality.TakeWithMark(Source.JpegQuality);
    JpegDCTMethod = Source.JpegDCTMethod;
    JpegChromaSubsampling.TakeWithMark(Source.JpegChromaSubsampling);
    JpegOptimalHuffman.TakeWithMark(Source.JpegOptimalHuffman);
    JpegSmoothing.TakeWithMark(Source.JpegSmoothing);
    JpegProgressive.TakeWithMark(Source.JpegProgressive);
    J2000ColorSpace.TakeWithMark(Source.J2000ColorSpace);
    J2000Rate.TakeWithMark(Source.J2000Rate);
    J2000Progression.TakeWithMark(Source.J2000Progression);
    PcxVersion.TakeWithMark(Source.PcxVersion);
    PcxCompression.TakeWithMark(Source.PcxCompression);
    BmpHeaderVersion.TakeWithMark(Source.BmpHeaderVersion);
    BmpCompression.TakeWithMark(Source.BmpCompression);
    BmpWriteAlpha.TakeWithMark(Source.BmpWriteAlpha);
    PngInterlaced.TakeWithMark(Source.PngInterlaced);
    PngFilter.TakeWithMark(Source.PngFilter);
    PngCompression.TakeWithMark(Source.PngCompression);
    TgaCompressed.TakeWithMark(Source.TgaCompressed);
    TgaGrayLevel.TakeWithMark(Source.TgaGrayLevel);
}

void TIOParamsVals::SetImageIndex(int32_t Index) {
    ImageIndex = Index;
    TiffImageIndex = Index;
    DcxImageIndex = Index;
    GifImageIndex = Index;
    IcoImageIndex = Index;
    CurImageIndex = Index;
}

void TIOParamsVals::SetImageCount(int32_t Count) {
    ImageCount = Count;
    TiffImageCount = Count;
    AviFrameCount = Count;
    GifImageCount = Count;
    MediaFrameCount = Count;
}

void TIOParamsVals::SetAdjustOrientation(bool Value) {
    AdjustOrientation = Value;
    TiffAdjustOrientation = Value;
    JpegAdjustOrientation = Value;
}

void TIOParamsVals::SetLoadThumbnail(bool Value) {
    LoadThumbnail = Value;
    JpegLoadExifThumbnail = Value;
}

void TIOParamsVals::SetRawLoadThumbnail(bool Value) {
    RawLoadThumbnail = Value;
}

void TIOParamsVals::SetTIFFOrientation(int32_t Value) {
    TiffOrientation = Value;
    ExifOrientation = Value;
}

void TIOParamsVals::SetExifOrientation(int32_t Value) {
    SetTIFFOrientation(Value);
}

void TIOParamsVals::SetDpiX(int32_t Value) {
    DpiX = Value;
    ExifXResolution = Value;
    if (FOwner != nullptr) FOwner->SetViewDpiX(Value);
}

void TIOParamsVals::SetDpiY(int32_t Value) {
    DpiY = Value;
    ExifYResolution = Value;
    if (FOwner != nullptr) FOwner->SetViewDpiY(Value);
}

void TIOParamsVals::SetExifXResolution(double Value) {
    SetDpiX(ClampToInt32(Value));
    ExifXResolution = Value;
}

void TIOParamsVals::SetExifYResolution(double Value) {
    SetDpiY(ClampToInt32(Value));
    ExifYResolution = Value;
}

int32_t TIOParamsVals::GetExifISOSpeedRatings(int32_t Index) const {
    return ArrayEntry(ExifISOSpeedRatings, Index);
}
void TIOParamsVals::SetExifISOSpeedRatings(int32_t Index, int32_t Value) {
    SetArrayEntry(ExifISOSpeedRatings, Index, Value);
}
double TIOParamsVals::GetExifWhitePoint(int32_t Index) const {
    return ArrayEntry(ExifWhitePoint, Index);
}
void TIOParamsVals::SetExifWhitePoint(int32_t Index, double Value) {
    SetArrayEntry(ExifWhitePoint, Index, Value);
}
double TIOParamsVals::GetExifPrimaryChromaticities(int32_t Index) const {
    return ArrayEntry(ExifPrimaryChromaticities, Index);
}
void TIOParamsVals::SetExifPrimaryChromaticities(int32_t Index, double Value) {
    SetArrayEntry(ExifPrimaryChromaticities, Index, Value);
}
double TIOParamsVals::GetExifYCbCrCoefficients(int32_t Index) const {
    return ArrayEntry(ExifYCbCrCoefficients, Index);
}
void TIOParamsVals::SetExifYCbCrCoefficients(int32_t Index, double Value) {
    SetArrayEntry(ExifYCbCrCoefficients, Index, Value);
}
double TIOParamsVals::GetExifReferenceBlackWhite(int32_t Index) const {
    return ArrayEntry(ExifReferenceBlackWhite, Index);
}
void TIOParamsVals::SetExifReferenceBlackWhite(int32_t Index, double Value) {
    SetArrayEntry(ExifReferenceBlackWhite, Index, Value);
}

TVLImagingAnnot* TIOParamsVals::GetImagingAnnot() {
    if (!ImagingAnnot) {
        ImagingAnnot = std::make_unique<TVLImagingAnnot>();
        ImagingAnnot->Parent = this;
    }
    return ImagingAnnot.get();
}

TVLICC* TIOParamsVals::GetEmbeddedICCProfile() {
    if (!EmbeddedICC) EmbeddedICC = std::make_unique<TVLICC>();
    return EmbeddedICC.get();
}

TVLICC* TIOParamsVals::GetSRGBICCProfile() {
    if (!SRGBICC) {
        SRGBICC = std::make_unique<TVLICC>();
        SRGBICC->LoadSystemSRGB();
    }
    return SRGBICC.get();
}

TVLICC* TIOParamsVals::GetDefaultICCProfile() {
    if (!DefaultICC) DefaultICC = std::make_unique<TVLICC>();
    return DefaultICC.get();
}

TVLRGB* TIOParamsVals::AllocPalette(int32_t Count) {
    FreePalette();
    if (Count < 1 || Count > MaxPaletteCount) return nullptr;
    Palette = std::make_unique<TVLRGB[]>(Count);
    PaletteCount = Count;
    return Palette.get();
}

void TIOParamsVals::FreePalette() {
    Palette.reset();
    PaletteCount = 0;
}
