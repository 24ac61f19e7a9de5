// The per-format entry points: the loader and saver shapes once, and on them the formats whose
// codecs are built in.
#include "imaging/io/VistrelIOFormats.h"

#include "imaging/core/VLColorCensus.h"
#include "imaging/core/VLColorHelpers.h"
#include "imaging/core/VLHelpers.h"
#include "imaging/core/VLMask.h"
#include "imaging/core/VLResample.h"
#include "imaging/core/VLRowToRGB.h"
#include "imaging/core/VLStreams.h"
#include "imaging/formats/VLBmp.h"
#include "imaging/formats/VLGif.h"
#include "imaging/formats/VLIco.h"
#include "imaging/formats/VLIcoWriter.h"
#include "imaging/formats/VLMetafileRaw.h"
#include "imaging/formats/VLPcx.h"
#include "imaging/formats/VLPdfWriter.h"
#include "imaging/formats/VLPnmWbmp.h"
#include "imaging/formats/VLPostScript.h"
#include "imaging/formats/VLPsdReader.h"
#include "imaging/formats/VLPsdWriter.h"
#include "imaging/formats/VLTga.h"
#include "imaging/formats/cameraraw/VLCameraRaw.h"
#include "imaging/formats/dicom/VLDicomReader.h"
#include "imaging/formats/tiff/VLTIFFReader.h"
#include "imaging/formats/tiff/VLTIFFWriter.h"
#include "imaging/io/VLExif.h"
#include "imaging/io/VLIOThread.h"
#include "imaging/io/VLInputBounds.h"
#include "imaging/io/VLJpeg.h"
#include "imaging/io/VLJpeg2000.h"
#include "imaging/io/VLPng.h"
#include "imaging/io/VistrelIO.h"
#include "imaging/io/VistrelIOStream.h"
#include "imaging/proc/VistrelProc.h"
#include "imaging/view/VistrelView.h"
#include "imaging/views/VLVect.h"
#include "platform/rtl/SafeFile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace {

constexpr uint8_t APP1 = 0xE1;
constexpr uint8_t APP13 = 0xED;
// The pixel formats the JPEG and JPEG 2000 savers take as they are; others are saved from a
// 24-bit copy.
const std::initializer_list<TVLPixelFormat> TrueColourOrBilevel = {TVLPixelFormat::vl24RGB,
                                                                   TVLPixelFormat::vl1g};
// The PNM savers hand grey, palette and 16-bit pictures to the writer as they are: it writes
// grey only for grey pixels and keeps 16-bit samples.
const std::initializer_list<TVLPixelFormat> PnmKept = {
    TVLPixelFormat::vl24RGB, TVLPixelFormat::vl1g,  TVLPixelFormat::vl8g,
    TVLPixelFormat::vl8p,    TVLPixelFormat::vl16g, TVLPixelFormat::vlRGB48};
// A marker's payload cannot be longer than this.
constexpr size_t MaxMarkerPayload = 65533;

uint32_t BigEndian32(const uint8_t* P) {
    return (uint32_t{P[0]} << 24) | (uint32_t{P[1]} << 16) | (uint32_t{P[2]} << 8) | P[3];
}

void PutBigEndian32(uint8_t* P, uint32_t Value) {
    P[0] = static_cast<uint8_t>(Value >> 24);
    P[1] = static_cast<uint8_t>(Value >> 16);
    P[2] = static_cast<uint8_t>(Value >> 8);
    P[3] = static_cast<uint8_t>(Value);
}

void PutBigEndian16(uint8_t* P, uint16_t Value) {
    P[0] = static_cast<uint8_t>(Value >> 8);
    P[1] = static_cast<uint8_t>(Value);
}

// The offset of the 16 resolution bytes of the first resource that fits in Data; -1 when none.
int64_t FindResolutionResource(const std::vector<uint8_t>& Data) {
    static const uint8_t signature[6] = {'8', 'B', 'I', 'M', 0x03, 0xED};
    const size_t size = Data.size();
    for (size_t at = 0; at + 6 <= size; ++at) {
        if (std::memcmp(Data.data() + at, signature, 6) != 0) continue;
        size_t p = at + 6;
        if (p + 2 > size) continue;
        const size_t nameLength = (size_t{Data[p]} << 8) | Data[p + 1];
        p += 2 + nameLength;
        if (p + 4 > size) continue;
        const uint32_t resourceSize = BigEndian32(Data.data() + p);
        p += 4;
        if (resourceSize < 16 || p + 16 > size) continue;
        return static_cast<int64_t>(p);
    }
    return -1;
}

bool FitsInMarker(const std::vector<uint8_t>& Block) {
    return Block.size() <= MaxMarkerPayload;
}

void ReplaceOrAdd(TVLMarkerList& Markers, int32_t Index, uint8_t Type,
                  const std::vector<uint8_t>& Block) {
    const auto length = static_cast<uint16_t>(Block.size());
    if (Index >= 0)
        Markers.SetMarker(Index, Type, Block.data(), length);
    else
        Markers.AddMarker(Type, Block.data(), length);
}

void RebuildIPTC(TIOParamsVals& Params) {
    TVLMarkerList& markers = Params.JpegMarkers;
    const bool wanted = Params.IPTCInfo.GetUserChanged() ||
                        (Params.IPTCInfo.GetCount() > 0 && markers.GetCount() == 0);
    if (!wanted) return;
    const std::vector<uint8_t> block = Params.IPTCInfo.SaveToBuffer(true);
    const int32_t index = markers.IndexOf(APP13);
    if (block.empty()) {
        if (index >= 0) markers.DeleteMarker(index);
        return;
    }
    // A block too long for one marker would be cut off: the markers stay as they were.
    if (FitsInMarker(block)) ReplaceOrAdd(markers, index, APP13, block);
}

// An EXIF orientation a file may declare.
bool IsOrientation(int32_t Value) {
    return Value >= 1 && Value <= 8;
}

// A JPEG carries an EXIF block for the EXIF data read, and for the orientation of a picture
// whose file declared it turned or mirrored without EXIF data (a TIFF's tag 274), which only
// that block can tell.
bool WritesExif(const TIOParamsVals& Params) {
    return Params.HasExif || (Params.TiffOrientation >= 2 && Params.TiffOrientation <= 8);
}

// The EXIF thumbnail shows the picture saved: a turn, a flip or an edit since the load would
// leave the one read beside pixels it no longer shows. It is made again from the picture, as
// long along its longer side as the one read (never longer than the picture), and kept upright
// by the orientation the block declares, as a read leaves it.
void RemakeThumbnail(TIOParamsVals& Params, TVLBitmap& Picture) {
    TVLBitmap* thumbnail = Params.ExifThumbnail.get();
    if (thumbnail == nullptr || thumbnail->IsEmpty() || Picture.IsEmpty()) return;
    const int32_t width = Picture.GetWidth();
    const int32_t height = Picture.GetHeight();
    const int32_t longest = std::max(thumbnail->GetWidth(), thumbnail->GetHeight());
    const int32_t side = std::min(longest, std::max(width, height));
    // The shorter side in the picture's proportion, to the nearest pixel.
    const auto across = [side](int32_t Along, int32_t Other) {
        return std::max(1, static_cast<int32_t>((int64_t{Other} * side + Along / 2) / Along));
    };
    const int32_t thumbWidth = width >= height ? side : across(height, width);
    const int32_t thumbHeight = width >= height ? across(width, height) : side;
    TVLBitmap converted;
    TVLBitmap* source = &Picture;
    if (Picture.GetPixelFormat() != TVLPixelFormat::vl24RGB) {
        converted.Assign(&Picture);
        converted.SetPixelFormat(TVLPixelFormat::vl24RGB);
        source = &converted;
    }
    TVLBitmap made;
    if (!made.Allocate(thumbWidth, thumbHeight, TVLPixelFormat::vl24RGB)) return;
    _ResampleEx(*source, made, rfTriangle);
    ApplyExifOrientation(made, Params.TiffOrientation);
    thumbnail->Assign(&made);
}

// The EXIF block rebuilt from the record replaces the first EXIF APP1 marker. Its pixel
// dimensions and its thumbnail are those of the picture saved, which a turn may have changed
// since the load.
void RebuildExif(TIOParamsVals& Params, TVLBitmap& Picture) {
    if (!WritesExif(Params)) return;
    Params.ExifPixelXDimension = Picture.GetWidth();
    Params.ExifPixelYDimension = Picture.GetHeight();
    RemakeThumbnail(Params, Picture);
    const std::vector<uint8_t> block = WriteExifBlock(Params);
    if (!FitsInMarker(block)) return;
    TVLMarkerList& markers = Params.JpegMarkers;
    for (int32_t i = 0; i < markers.GetCount(); ++i) {
        if (markers.GetMarkerType(i) != APP1 ||
            !IsExifBlock(markers.GetMarkerData(i), markers.GetMarkerLength(i)))
            continue;
        markers.DeleteMarker(i);
        break;
    }
    markers.AddMarker(APP1, block.data(), static_cast<uint16_t>(block.size()));
}

// The XMP packet replaces the first XMP APP1 marker. Beside an EXIF block its orientation is
// the one that block declares: the load may have turned the picture upright and set it to 1,
// and a reader that trusts the packet would otherwise turn the picture a second time.
void RebuildXMP(TIOParamsVals& Params) {
    if (Params.XmpInfo.empty()) return;
    if (WritesExif(Params) && IsOrientation(Params.TiffOrientation))
        Params.XmpInfo = XmpWithOrientation(Params.XmpInfo, Params.TiffOrientation);
    const std::vector<uint8_t> block = BuildXMPAPP1(Params);
    if (!FitsInMarker(block)) return;
    TVLMarkerList& markers = Params.JpegMarkers;
    for (int32_t i = 0; i < markers.GetCount(); ++i) {
        if (markers.GetMarkerType(i) != APP1) continue;
        if (FindXMPInAPP1(markers.GetMarkerData(i), markers.GetMarkerLength(i)) == nullptr)
            continue;
        markers.DeleteMarker(i);
        break;
    }
    markers.AddMarker(APP1, block.data(), static_cast<uint16_t>(block.size()));
}

TVLFileFormatId TagFormat(const char* Tag) {
    return Tag[0] == 'J' ? ffJPEG : Tag[0] == 'T' ? ffTIFF : ffPCX;
}

} // namespace

bool PatchJpegResolution(TIOParamsVals& Params) {
    TVLMarkerList& markers = Params.JpegMarkers;
    const int32_t index = markers.IndexOf(APP13);
    if (index < 0) return false;
    const uint8_t* data = markers.GetMarkerData(index);
    std::vector<uint8_t> block(data, data + markers.GetMarkerLength(index));
    const int64_t at = FindResolutionResource(block);
    if (at < 0) return false;
    uint8_t* p = block.data() + at;
    PutBigEndian32(p, static_cast<uint32_t>(Params.DpiX) << 16);
    PutBigEndian16(p + 4, 1);
    PutBigEndian16(p + 6, 1);
    PutBigEndian32(p + 8, static_cast<uint32_t>(Params.DpiY) << 16);
    PutBigEndian16(p + 12, 1);
    PutBigEndian16(p + 14, 1);
    markers.SetMarker(index, APP13, block.data(), static_cast<uint16_t>(block.size()));
    return true;
}

void RebuildJpegMetadata(TIOParamsVals& Params, TVLBitmap& Picture) {
    PatchJpegResolution(Params);
    RebuildIPTC(Params);
    RebuildExif(Params, Picture);
    RebuildXMP(Params);
}

namespace {

// What a writer decides for one file (the depth it wrote, a grey colour space for a bilevel
// picture, a transparent index for alpha, orientation 1 for pixels it turned) stays with that
// file: the record's fields and palette are put back as they were before the write, also when
// the writer raises.
class TRecordKept {
public:
    explicit TRecordKept(TIOParamsVals& Params)
        : FParams(Params), FFields(Params), FExif(Params), FPaletteCount(Params.GetPaletteCount()) {
        if (FPaletteCount > 0) {
            FPalette = std::make_unique<TVLRGB[]>(FPaletteCount);
            std::copy_n(Params.GetPalette(), FPaletteCount, FPalette.get());
        }
    }
    ~TRecordKept() {
        static_cast<TIOParamsFields&>(FParams) = std::move(FFields);
        static_cast<TIOExifFields&>(FParams) = std::move(FExif);
        if (FPaletteCount == 0) {
            FParams.FreePalette();
        } else if (FParams.GetPaletteCount() != FPaletteCount ||
                   !std::equal(FPalette.get(), FPalette.get() + FPaletteCount,
                               FParams.GetPalette())) {
            std::copy_n(FPalette.get(), FPaletteCount, FParams.AllocPalette(FPaletteCount));
        }
    }
    TRecordKept(const TRecordKept&) = delete;
    TRecordKept& operator=(const TRecordKept&) = delete;

private:
    TIOParamsVals& FParams;
    TIOParamsFields FFields;
    TIOExifFields FExif;
    std::unique_ptr<TVLRGB[]> FPalette;
    int32_t FPaletteCount;
};

// The picture's alpha channel marks some pixel less than opaque.
bool HasSoftAlpha(TVLBitmap& Picture) {
    if (!Picture.HasAlphaChannel()) return false;
    TVLBitmap& alpha = *Picture.GetAlphaChannel();
    alpha.SyncFull();
    return !alpha.Full;
}

// A reduction the record holds only because the file that made the picture left it there is
// that file's description, and holds for this save only where the picture still fits it
// exactly: a grey colour space where every pixel is grey, a transparent colour where an alpha
// channel marks the transparent pixels, a fax compression where every pixel is black or white.
// One bit, a fax or JPEG compression and a colour space without an alpha sample (CMYK inks, Lab)
// have no room for alpha: a picture with alpha is not reduced to them. Otherwise the save writes the picture as a fresh record would. A
// reduction the caller set for the save is obeyed as asked. The record is put back after the
// write (TRecordKept).
void FitFileReductions(TIOParamsVals& Params, TVLBitmap& Picture) {
    std::optional<TVLColorCensus> census;
    const auto colours = [&]() -> const TVLColorCensus& {
        if (!census) census = TakeColorCensus(Picture, 0);
        return *census;
    };
    const bool alpha = HasSoftAlpha(Picture);
    const TIOParamsFields fresh;
    // Fits is asked only of a reduction the file left: the census of a large picture costs more
    // than its save, and a reduction the caller asked for is obeyed without it.
    const auto fit = [&](auto Option, auto Reduced, const auto& Fits) {
        if (Params.*Option == Reduced && Params.LeftByFile(Option) && !Fits())
            (Params.*Option).TakeWithMark(fresh.*Option);
    };
    const auto grey = [&] { return colours().Grey; };
    const auto opaque = [&] { return !alpha; };
    fit(&TIOParamsFields::JpegColorSpace, jcGrayScale, grey);
    fit(&TIOParamsFields::TiffJpegColorSpace, jcGrayScale, grey);
    fit(&TIOParamsFields::J2000ColorSpace, j2GrayScale, grey);
    fit(&TIOParamsFields::TgaGrayLevel, true, grey);
    // Without an alpha channel a transparent colour would take away every pixel of it.
    fit(&TIOParamsFields::GifTransparent, true, [&] { return Picture.HasAlphaChannel(); });
    if (alpha && !Params.DepthAsked() && Params.BitsPerSample == 1 && Params.SamplesPerPixel == 1) {
        Params.BitsPerSample.TakeWithMark(fresh.BitsPerSample);
        Params.SamplesPerPixel.TakeWithMark(fresh.SamplesPerPixel);
    }
    for (const TVLTIFFCompression fax : {tcCCITT1D, tcG3Fax1D, tcG3Fax2D, tcG4Fax})
        fit(&TIOParamsFields::TiffCompression, fax,
            [&] { return !alpha && colours().BlackAndWhite; });
    fit(&TIOParamsFields::TiffCompression, tcJPEG, opaque);
    fit(&TIOParamsFields::TiffCompression, tcOldJPEG, opaque);
    // The TIFF writer gives an alpha sample to RGB and grey pages only (a colour map and YCbCr
    // become RGB by themselves): CMYK inks, Lab and any other colour space of the file give way.
    const TVLTIFFPhotometric photometric = Params.TiffPhotometric;
    if (photometric != tpRGB && photometric != tpWhiteIsZero && photometric != tpBlackIsZero &&
        photometric != tpRGBPalette && photometric != tpYCbCr)
        fit(&TIOParamsFields::TiffPhotometric, photometric, opaque);
    // A page of a multi-page file saved alone is the one page of its file.
    if (Params.TiffPageNumber >= 0 && Params.LeftByFile(&TIOParamsFields::TiffPageNumber) &&
        Params.LeftByFile(&TIOParamsFields::TiffPageCount)) {
        Params.TiffPageNumber = 0;
        Params.TiffPageCount = 1;
    }
}

// Writers of formats without an orientation field get the picture as it is shown: pixels of a
// file that declared them turned or mirrored are turned upright first, and whatever metadata the
// writer adds says 1. The record is put back after the write (TRecordKept).
std::function<void(TStream&, TVLBitmap&, TVLProgressRecord&)>
ShownUpright(TIOParamsVals& Params,
             std::function<void(TStream&, TVLBitmap&, TVLProgressRecord&)> Write) {
    return [&Params, Write = std::move(Write)](TStream& Stream, TVLBitmap& Bitmap,
                                               TVLProgressRecord& Progress) {
        const int32_t orientation = Params.TiffOrientation;
        if (orientation < 2 || orientation > 8) {
            Write(Stream, Bitmap, Progress);
            return;
        }
        TVLBitmap upright;
        upright.Assign(&Bitmap);
        ApplyExifOrientation(upright, orientation);
        Params.SetTIFFOrientation(1);
        Write(Stream, upright, Progress);
    };
}

} // namespace

// ---- The shapes -----------------------------------------------------------------------------

bool TVistrelIO::RunLoad(TStream& Stream, TVLFileFormatId FormatId, const String& FileName,
                         TLoadSteps Steps, const TCodecCall& Read) {
    TVLProgressRecord progress = MakeProgressRecord();
    if (!CheckWorkingBitmap()) return false;
    FIOParams->ResetInfo();
    FBitmap->RemoveAlphaChannel(false, 0);
    const uint64_t idBefore = FBitmap->GetPictureId();
    // The load's budget covers the read and the resize that makes the pixels square, which
    // the file asks for as much as for its picture.
    std::optional<TLoadScope> budget;
    // A damaged file ends the load as a failure, the rows read before the fault kept; nothing
    // that a library or a codec raises on its data leaves the load.
    try {
        budget.emplace(InputBytesLeft(Stream), &AbortingFlag);
        Read(Stream, *FBitmap, progress);
    } catch (const std::exception&) {
        progress.Abort();
    }
    EndPictureRead(idBefore);
    FIOParams->NoteLoadedOptions();
    if (Steps.CheckDpi) CheckDPI();
    if (Steps.AdjustDpi && AutoAdjustDPI) AdjustDPI();
    budget.reset();
    FIOParams->FileName = FileName;
    FIOParams->FileType = FormatId;
    if (Steps.ApplyDpi) ApplyDPIToView(FIOParams->DpiX, FIOParams->DpiY);
    UpdateAttached();
    return true;
}

void TVistrelIO::EndPictureRead(uint64_t IdBefore) {
    if (!FBitmap->IsEmpty() && FBitmap->GetPictureId() != IdBefore) {
        FIOParams->NotePicture(*FBitmap);
        return;
    }
    // Whatever the bitmap held before is not this file's picture.
    AbortingFlag = true;
    FBitmap->FreeImage(true);
}

void TVistrelIO::StreamLoader(TStream& Stream, TVLFileFormatId FormatId, TLoadSteps Steps,
                              const TCodecCall& Read, const String& FileName) {
    const TLoadEntry entry(*this);
    try {
        RunLoad(Stream, FormatId, FileName, Steps, Read);
    } catch (...) {
        DoFinishWork();
        throw;
    }
    DoFinishWork();
}

void TVistrelIO::FileLoaderB(const String& FileName, TVLFileFormatId FormatId, TLoadSteps Steps,
                             const TCodecCall& Read) {
    const TLoadEntry entry(*this);
    try {
        if (CheckWorkingBitmap()) {
            FIOParams->ResetInfo();
            TVLWideFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
            RunLoad(file, FormatId, FileName, Steps, Read);
        } else {
            AbortingFlag = true;
        }
    } catch (...) {
        AbortingFlag = true;
        DoFinishWork();
        throw;
    }
    DoFinishWork();
}

void TVistrelIO::FileLoaderA(const String& FileName, TVLFileFormatId FormatId, TLoadSteps Steps,
                             const TCodecCall& Read) {
    const TLoadEntry entry(*this);
    TVLWideFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
    // The name is the record's before the finish report, whose handler may load another file.
    StreamLoader(file, FormatId, Steps, Read, FileName);
}

void TVistrelIO::StartSave() {
    FIOParams->FollowPicture(*FBitmap);
    if (FBitmap->IsEmpty()) {
        AbortingFlag = true;
        throw EInvalidGraphic(u"There is no picture to save: the image is empty");
    }
}

TVLBitmap& TVistrelIO::SaveSource(std::initializer_list<TVLPixelFormat> Keep, TVLBitmap& Copy) {
    if (Keep.size() == 0 || CheckWorkingBitmap(Keep)) return *FBitmap;
    Copy.Assign(FBitmap);
    Copy.SetPixelFormat(TVLPixelFormat::vl24RGB);
    return Copy;
}

void TVistrelIO::WriteKeepingDepthUnasked(TStream& Stream, TVLBitmap& Source,
                                          TVLProgressRecord& Progress, const TCodecCall& Write) {
    const TRecordKept kept(*FIOParams);
    FitFileReductions(*FIOParams, Source);
    Write(Stream, Source, Progress);
}

void TVistrelIO::StreamSaver(TStream& Stream, std::initializer_list<TVLPixelFormat> Keep,
                             const TCodecCall& Write) {
    const TSaveRun saving(*this);
    try {
        AbortingFlag = false;
        if (CheckWorkingBitmap()) {
            StartSave();
            TVLBitmap copy;
            TVLBitmap& source = SaveSource(Keep, copy);
            TVLProgressRecord progress = MakeProgressRecord();
            WriteKeepingDepthUnasked(Stream, source, progress, Write);
        }
    } catch (...) {
        DoFinishWork();
        throw;
    }
    DoFinishWork();
}

void TVistrelIO::FileSaver(const String& FileName, TVLFileFormatId FormatId,
                           std::initializer_list<TVLPixelFormat> Keep, const TCodecCall& Write) {
    const TSaveRun saving(*this);
    try {
        AbortingFlag = true;
        if (CheckWorkingBitmap()) {
            StartSave();
            TVLBitmap copy;
            TVLBitmap& source = SaveSource(Keep, copy);
            TSafeFileStream file(FileName);
            AbortingFlag = false;
            TVLProgressRecord progress = MakeProgressRecord();
            // A write the file system refused (a full disk) raises with its reason, also where
            // the writer stops without raising or raises without the reason.
            try {
                WriteKeepingDepthUnasked(file, source, progress, Write);
            } catch (const EWriteError&) {
                file.RaiseWriteFailure();
                throw;
            }
            FIOParams->FileName = FileName;
            FIOParams->FileType = FormatId;
            // A writer that failed leaves the target as it was; the new file goes.
            if (!AbortingFlag)
                file.Commit();
            else
                file.RaiseWriteFailure();
        }
    } catch (...) {
        AbortingFlag = true;
        DoFinishWork();
        throw;
    }
    DoFinishWork();
}

void TVistrelIO::WithStreamHeader(TStream& Stream, const char* Tag,
                                  const std::function<void()>& Write) {
    if (!StreamHeaders) {
        Write();
        return;
    }
    const int64_t start = Stream.GetPosition();
    uint8_t header[StreamHeaderSize] = {};
    Stream.WriteBuffer(header, StreamHeaderSize);
    Write();
    // The PCX header is written only after a write that did not abort.
    if (AbortingFlag && TagFormat(Tag) == ffPCX) return;
    const int64_t end = Stream.GetPosition();
    MakeStreamHeader(Tag, end - start - StreamHeaderSize, header);
    Stream.SetPosition(start);
    Stream.WriteBuffer(header, StreamHeaderSize);
    Stream.SetPosition(end);
}

void TVistrelIO::RefuseFormat() {
    AbortingFlag = true;
    DoFinishWork();
}

// ---- TIFF -----------------------------------------------------------------------------------

namespace {

// The TIFF reader through an 8 KiB buffer; a returned alpha mask becomes the bitmap's alpha
// channel. Returns the page count. Offsets count from the TIFF header wherever it stands, also
// after a stream header: the writer counts them from there.
int32_t ReadTiff(TStream& Stream, TVLBitmap& Bitmap, TIOParamsVals& Params,
                 TVLProgressRecord& Progress) {
    TVLBufferedReadStream buffered(Stream, 8192, false);
    std::unique_ptr<TVLMask> mask;
    int32_t pages = 0;
    ReadTIFFStream(Bitmap, buffered, pages, Params, Progress, false, mask, true, false, false);
    if (mask != nullptr) Bitmap.TakeAlphaFromMask(*mask);
    return pages;
}

} // namespace

int32_t TVistrelIO::LoadFromFileTIFF(const String& FileName) {
    if (Reissued(&TVistrelIO::LoadFromFileTIFF, FileName)) return -1;
    const TLoadEntry entry(*this);
    int32_t pages = 0;
    {
        TVLWideFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
        StreamLoader(
            file, ffTIFF, {},
            [this, &pages](TStream& S, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                pages = ReadTiff(S, Bitmap, *FIOParams, Progress);
            },
            FileName);
    }
    return pages;
}

int32_t TVistrelIO::LoadFromStreamTIFF(TStream& Stream) {
    if (Reissued(&TVistrelIO::LoadFromStreamTIFF, Stream)) return -1;
    const TLoadEntry entry(*this);
    const int64_t start = Stream.GetPosition();
    int64_t length = -1;
    if (StreamHeaders) {
        uint8_t header[StreamHeaderSize];
        if (Stream.Read(header, StreamHeaderSize) != StreamHeaderSize ||
            !ReadStreamHeader(header, "TIFF", length)) {
            RefuseFormat();
            return 0;
        }
    }
    int32_t pages = 0;
    StreamLoader(Stream, ffTIFF, {},
                 [this, &pages](TStream& S, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                     pages = ReadTiff(S, Bitmap, *FIOParams, Progress);
                 });
    // The next image begins right after this one's data, never outside the stream.
    if (length >= 0)
        Stream.SetPosition(std::min(start + StreamHeaderSize + length, Stream.GetSize()));
    return pages;
}

// ---- JPEG -----------------------------------------------------------------------------------

namespace {

void ReadJpeg(TStream& Stream, TVLBitmap& Bitmap, TIOParamsVals& Params,
              TVLProgressRecord& Progress) {
    ReadJPEGStream(Stream, nullptr, Bitmap, Params, Progress, false, false, true, false, true, true,
                   -1, Params.NativePixelFormat);
}

} // namespace

void TVistrelIO::LoadFromFileJPEG(const String& FileName) {
    if (Reissued(&TVistrelIO::LoadFromFileJPEG, FileName)) return;
    FileLoaderB(FileName, ffJPEG, {},
                [this](TStream& Stream, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                    TVLBufferedReadStream buffered(Stream, 8192, false);
                    ReadJpeg(buffered, Bitmap, *FIOParams, Progress);
                });
}

void TVistrelIO::LoadFromStreamJPEG(TStream& Stream) {
    if (Reissued(&TVistrelIO::LoadFromStreamJPEG, Stream)) return;
    const int64_t start = Stream.GetPosition();
    int64_t length = -1;
    uint8_t header[StreamHeaderSize];
    if (Stream.Read(header, StreamHeaderSize) != StreamHeaderSize ||
        !ReadStreamHeader(header, "JFIF", length))
        Stream.SetPosition(start);
    StreamLoader(Stream, ffJPEG, {},
                 [this](TStream& S, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                     ReadJpeg(S, Bitmap, *FIOParams, Progress);
                 });
    // The next image begins right after this one's data, never outside the stream.
    if (length >= 0)
        Stream.SetPosition(std::min(start + StreamHeaderSize + length, Stream.GetSize()));
}

void TVistrelIO::SaveToFileJPEG(const String& FileName) {
    if (Reissued(&TVistrelIO::SaveToFileJPEG, FileName)) return;
    FileSaver(FileName, ffJPEG, TrueColourOrBilevel,
              [this](TStream& Stream, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                  RebuildJpegMetadata(*FIOParams, Bitmap);
                  WriteJPEGStream(Stream, Bitmap, *FIOParams, Progress);
              });
}

void TVistrelIO::SaveToStreamJPEG(TStream& Stream) {
    if (Reissued(&TVistrelIO::SaveToStreamJPEG, Stream)) return;
    StreamSaver(Stream, TrueColourOrBilevel,
                [this](TStream& S, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                    RebuildJpegMetadata(*FIOParams, Bitmap);
                    WithStreamHeader(S, "JFIF",
                                     [&] { WriteJPEGStream(S, Bitmap, *FIOParams, Progress); });
                });
}

// ---- PNG ------------------------------------------------------------------------------------

namespace {

void WritePngAsItIs(TStream& Stream, TVLBitmap& Bitmap, TIOParamsVals& Params,
                    TVLProgressRecord& Progress) {
    if (!Bitmap.HasAlphaChannel()) {
        WritePNGStream(Stream, Bitmap, Params, Progress, nullptr);
        return;
    }
    TVLMask mask;
    Bitmap.GetAlphaChannel()->CopyToMask(&mask);
    WritePNGStream(Stream, Bitmap, Params, Progress, &mask);
}

} // namespace

void TVistrelIO::LoadFromFilePNG(const String& FileName) {
    if (Reissued(&TVistrelIO::LoadFromFilePNG, FileName)) return;
    FileLoaderB(FileName, ffPNG, {},
                [this](TStream& Stream, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                    // A file without a background colour takes the one shown.
                    ColorToRGBTriple(GetBackground(), FIOParams->PngBackground);
                    ReadPNGStream(Stream, Bitmap, *FIOParams, Progress, false);
                    SetBackground(RGBTripleToColor(FIOParams->PngBackground));
                });
}

void TVistrelIO::LoadFromStreamPNG(TStream& Stream) {
    if (Reissued(&TVistrelIO::LoadFromStreamPNG, Stream)) return;
    StreamLoader(Stream, ffPNG, {},
                 [this](TStream& S, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                     ReadPNGStream(S, Bitmap, *FIOParams, Progress, false);
                     SetBackground(RGBTripleToColor(FIOParams->PngBackground));
                 });
}

void TVistrelIO::SaveToFilePNG(const String& FileName) {
    if (Reissued(&TVistrelIO::SaveToFilePNG, FileName)) return;
    FileSaver(FileName, ffPNG, {},
              ShownUpright(*FIOParams,
                           [this](TStream& Stream, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                               WritePngAsItIs(Stream, Bitmap, *FIOParams, Progress);
                           }));
}

void TVistrelIO::SaveToStreamPNG(TStream& Stream) {
    if (Reissued(&TVistrelIO::SaveToStreamPNG, Stream)) return;
    StreamSaver(Stream, {},
                ShownUpright(*FIOParams,
                             [this](TStream& S, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                                 WritePngAsItIs(S, Bitmap, *FIOParams, Progress);
                             }));
}

// ---- GIF ------------------------------------------------------------------------------------

namespace {

// The on-screen frames of an animation are composed on a 24-bit canvas with an alpha channel.
// Each step counts its rows to the load (a unit a pixel it copies or fills, 4 a pixel it blends,
// and a row's own cost: RowWork, 1,024 for a row filled) and stops with it: a few bytes of a GIF
// can ask for thousands of screen-sized frames, or of frames a pixel wide and 65,535 high.
constexpr int64_t RowWork = 256;

class TGifCanvas {
public:
    explicit TGifCanvas(const TVLRGB& Background) : FBackground(Background) {}
    bool IsEmpty() const { return FCanvas.IsEmpty(); }
    TVLBitmap& Bitmap() { return FCanvas; }

    // Background colour and transparency where the previous frame was.
    void Dispose(int32_t X, int32_t Y, int32_t W, int32_t H, const TVLProgressRecord& Progress) {
        if (IsEmpty() || W <= 0 || H <= 0) return;
        const int32_t top = std::max(Y, 0), bottom = std::min(Y + H, FCanvas.GetHeight());
        const int64_t rowWork = 4 * RowWork + std::min(W, FCanvas.GetWidth());
        for (int32_t y = top; y < bottom; ++y) {
            if (Progress.Aborting(rowWork)) return;
            FCanvas.FillRect(X, y, X + W - 1, y, Colour());
            FCanvas.GetAlphaChannel()->FillRect(X, y, X + W - 1, y, 0);
        }
    }
    // Keeps what the area of a frame held before the frame is drawn, for a frame that is to be
    // undone (disposal 3, restore to previous); Restore puts it back.
    void Save(int32_t X, int32_t Y, int32_t W, int32_t H, const TVLProgressRecord& Progress) {
        FSavedX = std::max(X, 0);
        FSavedY = std::max(Y, 0);
        FSavedW = std::max(0, std::min(X + W, FCanvas.GetWidth()) - FSavedX);
        FSavedH = std::max(0, std::min(Y + H, FCanvas.GetHeight()) - FSavedY);
        FSavedColours.resize(static_cast<size_t>(FSavedW) * FSavedH);
        FSavedAlpha.resize(FSavedColours.size());
        TVLBitmap* alpha = FCanvas.GetAlphaChannel();
        const auto width = static_cast<size_t>(FSavedW);
        for (int32_t y = 0; y < FSavedH; ++y) {
            if (Progress.Aborting(RowWork + FSavedW)) return;
            const auto* row = reinterpret_cast<const TVLRGB*>(FCanvas.GetScanline(FSavedY + y));
            std::copy_n(row + FSavedX, width, FSavedColours.data() + y * width);
            std::copy_n(alpha->GetScanline(FSavedY + y) + FSavedX, width,
                        FSavedAlpha.data() + y * width);
        }
    }
    void Restore(const TVLProgressRecord& Progress) {
        TVLBitmap* alpha = FCanvas.GetAlphaChannel();
        alpha->Full = false;
        const auto width = static_cast<size_t>(FSavedW);
        for (int32_t y = 0; y < FSavedH; ++y) {
            if (Progress.Aborting(RowWork + FSavedW)) return;
            auto* row = reinterpret_cast<TVLRGB*>(FCanvas.GetScanline(FSavedY + y));
            std::copy_n(FSavedColours.data() + y * width, width, row + FSavedX);
            std::copy_n(FSavedAlpha.data() + y * width, width,
                        alpha->GetScanline(FSavedY + y) + FSavedX);
        }
    }
    // Made on first use, enlarged when a frame or the screen needs more room. False when the
    // canvas cannot be had.
    bool Reserve(int32_t W, int32_t H) {
        if (IsEmpty()) {
            if (!FCanvas.Allocate(W, H, TVLPixelFormat::vl24RGB)) return false;
            FCanvas.Fill(Colour());
            FCanvas.GetAlphaChannel()->Fill(0);
            return true;
        }
        if (FCanvas.GetWidth() < W || FCanvas.GetHeight() < H)
            FCanvas.ResizeCanvas(std::max(W, FCanvas.GetWidth()), std::max(H, FCanvas.GetHeight()),
                                 Colour(), 255, 0, 0);
        return true;
    }
    // The frame over the canvas at (X, Y), blended by its alpha; the canvas keeps the larger
    // alpha of each pixel.
    void Draw(TVLBitmap& Frame, int32_t X, int32_t Y, const TVLProgressRecord& Progress) {
        TVLBitmap* alpha = FCanvas.GetAlphaChannel();
        TVLBitmap* frameAlpha = Frame.HasAlphaChannel() ? Frame.GetAlphaChannel() : nullptr;
        const bool rgb = Frame.GetPixelFormat() == TVLPixelFormat::vl24RGB;
        // Rows of another format are read as a whole into colours, once each.
        std::optional<TVLRowToRGB> reader;
        std::vector<TVLRGB> colours;
        if (!rgb) {
            reader.emplace(Frame);
            colours.resize(static_cast<size_t>(Frame.GetWidth()));
        }
        // The frame's columns that land on the canvas.
        const int32_t first = std::max(0, -X);
        const int32_t last = std::min(Frame.GetWidth(), FCanvas.GetWidth() - X);
        alpha->Full = false;
        for (int32_t y = std::max(0, -Y); y < Frame.GetHeight() && first < last; ++y) {
            const int32_t cy = Y + y;
            if (cy >= FCanvas.GetHeight() || Progress.Aborting(RowWork + int64_t{4} * (last - first)))
                break;
            auto* canvasRow = reinterpret_cast<TVLRGB*>(FCanvas.GetScanline(cy));
            uint8_t* alphaRow = alpha->GetScanline(cy);
            const TVLRGB* frameRow = colours.data();
            if (rgb)
                frameRow = reinterpret_cast<const TVLRGB*>(Frame.GetScanline(y));
            else
                reader->Read(Frame.GetScanline(y), colours.data());
            const uint8_t* frameAlphaRow =
                frameAlpha != nullptr ? frameAlpha->GetScanline(y) : nullptr;
            for (int32_t x = first; x < last; ++x) {
                const int32_t a = frameAlphaRow != nullptr ? frameAlphaRow[x] : 255;
                if (a == 0) continue;
                const TVLRGB f = frameRow[x];
                TVLRGB& c = canvasRow[X + x];
                auto mix = [a](uint8_t F, uint8_t C) {
                    return static_cast<uint8_t>((F * a + C * (255 - a) + 127) / 255);
                };
                c = TVLRGB{mix(f.b, c.b), mix(f.g, c.g), mix(f.r, c.r)};
                alphaRow[X + x] = std::max<uint8_t>(alphaRow[X + x], static_cast<uint8_t>(a));
            }
        }
    }

private:
    double Colour() const { return FBackground.r | (FBackground.g << 8) | (FBackground.b << 16); }
    TVLBitmap FCanvas;
    TVLRGB FBackground;
    int32_t FSavedX = 0, FSavedY = 0, FSavedW = 0, FSavedH = 0;
    std::vector<TVLRGB> FSavedColours;
    std::vector<uint8_t> FSavedAlpha;
};

// The screen size is declared, not coded: the frames paint no more pixels than their LZW data
// can describe, so a canvas larger than the frame itself and larger than anything the file's
// frames could cover is refused before it is allocated, however small it is.
bool CoverableCanvas(int32_t W, int32_t H, TVLBitmap& Frame, int64_t InputBytes) {
    const int64_t area = int64_t{W} * H;
    return area <= int64_t{Frame.GetWidth()} * Frame.GetHeight() ||
           area / ExpansionLZW <= InputBytes;
}

// Where the parts of a GIF that starts at Start lie, walked as the reader walks its blocks: the
// end of the header and global table, and per image the span from the end of the image before
// (so that its extensions come with it) to the end of its data.
struct TGifLayout {
    int64_t HeaderEnd = 0;
    std::vector<std::pair<int64_t, int64_t>> Frames;
};

TGifLayout WalkGifLayout(TStream& Stream, int64_t Start, TVLProgressRecord& Progress) {
    TGifLayout layout;
    const int64_t size = Stream.GetSize();
    const auto byteAt = [&](int64_t At) -> int32_t {
        uint8_t value = 0;
        if (At >= size) return -1;
        Stream.SetPosition(At);
        return Stream.Read(&value, 1) == 1 ? value : -1;
    };
    // The position after the sub-blocks that start at At.
    const auto skipSubBlocks = [&](int64_t At) {
        for (int32_t length = byteAt(At); length > 0; length = byteAt(At))
            At += 1 + length;
        return std::min(At + 1, size);
    };
    const int32_t flags = byteAt(Start + 10);
    int64_t at = Start + 13 + ((flags & 0x80) != 0 ? 3 * (int64_t{2} << (flags & 7)) : 0);
    layout.HeaderEnd = std::min(at, size);
    int64_t blocksStart = at;
    while (at < size && !Progress.Aborting()) {
        const int32_t block = byteAt(at);
        if (block == 0x3B) break;
        if (block == 0x21) {
            at = skipSubBlocks(at + 2);
        } else if (block == 0x2C) {
            const int32_t local = byteAt(at + 9);
            at += 10 + ((local & 0x80) != 0 ? 3 * (int64_t{2} << (local & 7)) : 0);
            at = skipSubBlocks(at + 1);
            layout.Frames.emplace_back(blocksStart, at);
            blocksStart = at;
        } else {
            ++at;
        }
    }
    return layout;
}

// A GIF of the header of Layout and the blocks of its frame Index alone, ended by the trailer
// only when the file goes on after the frame: a frame that the end of the file cuts, or that ends
// a file without its trailer, is read as cut there, as it is in the file (the trailer's byte
// would read as its data).
void CopyGifFrame(TStream& Stream, const TGifLayout& Layout, int64_t Start, size_t Index,
                  TMemoryStream& Out) {
    const auto [from, to] = Layout.Frames[Index];
    Stream.SetPosition(Start);
    if (Layout.HeaderEnd > Start) Out.CopyFrom(Stream, Layout.HeaderEnd - Start);
    Stream.SetPosition(from);
    if (to > from) Out.CopyFrom(Stream, to - from);
    if (to < Stream.GetSize()) {
        const uint8_t trailer = 0x3B;
        Out.WriteBuffer(&trailer, 1);
    }
    Out.SetPosition(0);
}

} // namespace

int32_t TVistrelIO::ComposeGifFrames(TStream& Stream, TVLBitmap& Bitmap,
                                     TVLProgressRecord& Progress) {
    const int64_t start = Stream.GetPosition();
    const int32_t target = FIOParams->GifImageIndex;
    // A frame's read sets a flag of its own, so that a frame that fails on its own data (a file
    // cut short) is told from a stop of the load: the rows it holds are still composed and
    // delivered, and the load ends with the flag after them.
    bool frameFailed = false;
    TVLProgressRecord frameProgress = target > 0 ? TVLProgressRecord{} : Progress;
    frameProgress.AbortFlag = &frameFailed;
    bool damaged = false;
    // The first read, which walks the whole file, met a cut after the first frame: a later frame
    // read from its own blocks meets it again, and a cut past the frame asked for is said once
    // the picture is made.
    bool cutLater = false;
    std::unique_ptr<TGifCanvas> canvas;
    uint8_t previousDisposal = 0;
    int32_t prevX = 0, prevY = 0, prevW = 0, prevH = 0;
    int32_t count = 0;
    // Whether the canvas holds a composed picture to deliver, and the format of its last frame.
    bool composed = false;
    TVLPixelFormat deliveredFormat = TVLPixelFormat::vl24RGB;
    // The first read walks the whole file: it counts the frames and meets every comment. Each
    // later frame is read from a copy of the header and its own blocks, so that composing frame N
    // reads the file once instead of N times; the file is walked in memory then.
    TMemoryStream whole;
    TStream* source = &Stream;
    int64_t from = start;
    if (target > 0 && Stream.GetSize() > start) {
        whole.CopyFrom(Stream, Stream.GetSize() - start);
        source = &whole;
        from = 0;
    }
    int64_t readEnd = 0;
    TGifLayout layout;
    TStringList comments;
    for (int32_t i = 0;; ++i) {
        TVLBitmap frame;
        // Stored where the picture would be, so that a frame handed over as the picture keeps to
        // the caller's rule for file-backed storage.
        frame.MinFileSize = Bitmap.MinFileSize;
        std::unique_ptr<TVLMask> alpha;
        if (i == 0) {
            source->SetPosition(from);
            FIOParams->SetImageIndex(0);
            FIOParams->GifComments.Clear();
            ReadGIFStream(*source, frame, count, *FIOParams, frameProgress, false, alpha, false);
            readEnd = source->GetPosition();
            if (target > 0 && count > 1) {
                layout = WalkGifLayout(*source, from, Progress);
                comments.Assign(FIOParams->GifComments);
                // Another frame began after the first, which was whole then.
                cutLater = frameFailed && !frame.IsEmpty();
                if (cutLater) frameFailed = false;
            }
        } else {
            if (static_cast<size_t>(i) >= layout.Frames.size()) break;
            TMemoryStream own;
            CopyGifFrame(*source, layout, from, static_cast<size_t>(i), own);
            FIOParams->SetImageIndex(0);
            int32_t ownCount = 0;
            ReadGIFStream(own, frame, ownCount, *FIOParams, frameProgress, false, alpha, false);
            FIOParams->SetImageCount(count);
            FIOParams->GifComments.Assign(comments);
        }
        damaged = frameFailed && !Progress.Aborting();
        const TVLPixelFormat format = frame.GetPixelFormat();
        CheckDPI();
        if (alpha != nullptr) frame.TakeAlphaFromMask(*alpha);
        const bool decoded = !frame.IsEmpty();
        if (count > 1 && decoded) {
            if (canvas == nullptr) canvas = std::make_unique<TGifCanvas>(FIOParams->GifBackground);
            if (previousDisposal == 2) canvas->Dispose(prevX, prevY, prevW, prevH, Progress);
            if (previousDisposal == 3) canvas->Restore(Progress);
            const int32_t x = FIOParams->GifXPos, y = FIOParams->GifYPos;
            const int32_t w = std::max(frame.GetWidth(), FIOParams->GifScreenWidth);
            const int32_t h = std::max(frame.GetHeight(), FIOParams->GifScreenHeight);
            // The canvas, and the area a frame to be undone keeps of it, count in the load's
            // budget each time the canvas has to grow; the copy of it the load delivers commits
            // itself when it is made.
            const int32_t canvasW = std::max(w, canvas->Bitmap().GetWidth());
            const int32_t canvasH = std::max(h, canvas->Bitmap().GetHeight());
            const bool grows = canvas->IsEmpty() || canvasW > canvas->Bitmap().GetWidth() ||
                               canvasH > canvas->Bitmap().GetHeight();
            const int64_t canvasBytes = SaturatedProduct(
                PlannedBitmapBytes(canvasW, canvasH, TVLPixelFormat::vl24RGB, true), 2);
            const int64_t input = Stream.GetSize() - start;
            if (!CoverableCanvas(w, h, frame, input) ||
                (grows && !CommitFlatStorage(canvasBytes, input)) || !canvas->Reserve(w, h)) {
                Progress.Abort();
                break;
            }
            if (FIOParams->GifDisposal == 3)
                canvas->Save(x, y, frame.GetWidth(), frame.GetHeight(), Progress);
            canvas->Draw(frame, x, y, Progress);
            prevX = x;
            prevY = y;
            prevW = frame.GetWidth();
            prevH = frame.GetHeight();
            previousDisposal = FIOParams->GifDisposal;
            FIOParams->GifDisposal = 2;
            FIOParams->GifXPos = FIOParams->GifYPos = 0;
        }
        if (Progress.Aborting()) break;
        if (count > 0 && decoded) {
            // The picture so far is delivered once, when the loop ends: a copy and a
            // conversion for every frame before the one asked for were work thrown away.
            deliveredFormat = format;
            if (count > 1) {
                composed = true;
            } else if (Bitmap.GetLocation() != TVLLocation::vlTBitmap) {
                // The frame is the picture: handed over, not copied (a copy of a large picture
                // cost a second pass over as much fresh memory as the frame's own); it took
                // memory or a file by the picture's rule. A class-library bitmap, which may be
                // the caller's, takes a copy.
                frame.MoveContentsTo(Bitmap);
            } else {
                Bitmap.Assign(&frame);
                if (Bitmap.GetPixelFormat() != format) Bitmap.SetPixelFormat(format);
            }
        }
        if (count > 0) Progress.ReportPercent(static_cast<int32_t>(int64_t{i} * 100 / count));
        if (damaged || Progress.Aborting() || i >= target || i + 1 >= count) break;
    }
    if (composed) {
        // The canvas is handed over, not copied; only a class-library bitmap or a file-backed
        // one takes a copy.
        if (Bitmap.GetLocation() == TVLLocation::vlMemory)
            canvas->Bitmap().MoveContentsTo(Bitmap);
        else
            Bitmap.Assign(&canvas->Bitmap());
        if (Bitmap.GetPixelFormat() != deliveredFormat && !Progress.Aborting())
            Bitmap.SetPixelFormat(deliveredFormat);
        FIOParams->Width = Bitmap.GetWidth();
        FIOParams->Height = Bitmap.GetHeight();
    }
    if (damaged || cutLater) Progress.Abort();
    if (source == &whole) Stream.SetPosition(start + readEnd);
    FIOParams->SetImageIndex(target);
    SetBackground(RGBTripleToColor(FIOParams->GifTransparent ? FIOParams->GifTransparentColor.Get()
                                                             : FIOParams->GifBackground));
    return count;
}

int32_t TVistrelIO::LoadFromFileGIF(const String& FileName) {
    if (Reissued(&TVistrelIO::LoadFromFileGIF, FileName)) return -1;
    int32_t count = 0;
    FileLoaderA(FileName, ffGIF, {true, true, false},
                [&](TStream& Stream, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                    count = ComposeGifFrames(Stream, Bitmap, Progress);
                });
    return count;
}

int32_t TVistrelIO::LoadFromStreamGIF(TStream& Stream) {
    if (Reissued(&TVistrelIO::LoadFromStreamGIF, Stream)) return -1;
    int32_t count = 0;
    StreamLoader(Stream, ffGIF, {true, true, false},
                 [&](TStream& S, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                     count = ComposeGifFrames(S, Bitmap, Progress);
                 });
    return count;
}

void TVistrelIO::SaveToFileGIF(const String& FileName) {
    if (Reissued(&TVistrelIO::SaveToFileGIF, FileName)) return;
    FileSaver(FileName, ffGIF, {},
              ShownUpright(*FIOParams,
                           [this](TStream& Stream, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                               WriteGIFStream(Stream, Bitmap, *FIOParams, Progress);
                           }));
}

void TVistrelIO::SaveToStreamGIF(TStream& Stream) {
    if (Reissued(&TVistrelIO::SaveToStreamGIF, Stream)) return;
    StreamSaver(Stream, {},
                ShownUpright(*FIOParams,
                             [this](TStream& S, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                                 WriteGIFStream(S, Bitmap, *FIOParams, Progress);
                             }));
}

// ---- BMP ------------------------------------------------------------------------------------

namespace {

// The whole stream is the BMP's room; a returned alpha mask becomes the alpha channel.
void ReadBmp(TStream& Stream, TVLBitmap& Bitmap, TIOParamsVals& Params,
             TVLProgressRecord& Progress) {
    std::unique_ptr<TVLMask> alpha;
    const auto size = static_cast<int32_t>(std::min<int64_t>(Stream.GetSize(), INT32_MAX));
    ReadBMPStream(Stream, Bitmap, size, Params, Progress, false, alpha, !Params.BmpWriteAlpha);
    if (alpha != nullptr) Bitmap.TakeAlphaFromMask(*alpha);
}

} // namespace

void TVistrelIO::LoadFromFileBMP(const String& FileName) {
    if (Reissued(&TVistrelIO::LoadFromFileBMP, FileName)) return;
    FileLoaderA(FileName, ffBMP, {},
                [this](TStream& Stream, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                    ReadBmp(Stream, Bitmap, *FIOParams, Progress);
                });
}

void TVistrelIO::LoadFromStreamBMP(TStream& Stream) {
    if (Reissued(&TVistrelIO::LoadFromStreamBMP, Stream)) return;
    StreamLoader(Stream, ffBMP, {},
                 [this](TStream& S, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                     ReadBmp(S, Bitmap, *FIOParams, Progress);
                 });
}

void TVistrelIO::SaveToFileBMP(const String& FileName) {
    if (Reissued(&TVistrelIO::SaveToFileBMP, FileName)) return;
    FileSaver(FileName, ffBMP, {},
              ShownUpright(*FIOParams, [this](TStream& Stream, TVLBitmap& Bitmap,
                                              TVLProgressRecord& Progress) {
                  WriteBMPStream(Stream, Bitmap, *FIOParams, Progress, FIOParams->BmpWriteAlpha);
              }));
}

void TVistrelIO::SaveToStreamBMP(TStream& Stream) {
    if (Reissued(&TVistrelIO::SaveToStreamBMP, Stream)) return;
    StreamSaver(Stream, {},
                ShownUpright(
                    *FIOParams, [this](TStream& S, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                        WriteBMPStream(S, Bitmap, *FIOParams, Progress, FIOParams->BmpWriteAlpha);
                    }));
}

// ---- ICO and CUR ----------------------------------------------------------------------------

namespace {

using TIconReader = void (*)(TStream&, TVLBitmap&, TIOParamsVals&, bool, TVLProgressRecord&,
                             std::unique_ptr<TVLMask>&, bool);

// A returned alpha mask becomes the alpha channel.
void ReadIcon(TIconReader Reader, TStream& Stream, TVLBitmap& Bitmap, TIOParamsVals& Params,
              TVLProgressRecord& Progress) {
    std::unique_ptr<TVLMask> alpha;
    Reader(Stream, Bitmap, Params, false, Progress, alpha, false);
    if (alpha != nullptr) Bitmap.TakeAlphaFromMask(*alpha);
}

// The leading sizes with a positive width, at most 16, and as many bit counts.
void WriteIcon(TStream& Stream, TVLBitmap& Bitmap, TIOParamsVals& Params,
               TVLProgressRecord& Progress) {
    size_t count = 0;
    while (count < Params.IcoSizes.size() && Params.IcoSizes[count].Width > 0)
        ++count;
    WriteICOStream(Stream, Bitmap, Params, Progress,
                   std::span<const TVLIcoSize>(Params.IcoSizes.data(), count),
                   std::span<const int32_t>(Params.IcoBitCounts.data(), count));
}

} // namespace

void TVistrelIO::LoadFromFileICO(const String& FileName) {
    if (Reissued(&TVistrelIO::LoadFromFileICO, FileName)) return;
    FileLoaderB(FileName, ffICO, {},
                [this](TStream& Stream, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                    ReadIcon(ReadICOStream, Stream, Bitmap, *FIOParams, Progress);
                });
}

void TVistrelIO::LoadFromStreamICO(TStream& Stream) {
    if (Reissued(&TVistrelIO::LoadFromStreamICO, Stream)) return;
    StreamLoader(Stream, ffICO, {true, true, false},
                 [this](TStream& S, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                     ReadIcon(ReadICOStream, S, Bitmap, *FIOParams, Progress);
                 });
}

void TVistrelIO::LoadFromFileCUR(const String& FileName) {
    if (Reissued(&TVistrelIO::LoadFromFileCUR, FileName)) return;
    FileLoaderB(FileName, ffCUR, {},
                [this](TStream& Stream, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                    ReadIcon(ReadCURStream, Stream, Bitmap, *FIOParams, Progress);
                });
}

void TVistrelIO::LoadFromStreamCUR(TStream& Stream) {
    if (Reissued(&TVistrelIO::LoadFromStreamCUR, Stream)) return;
    StreamLoader(Stream, ffCUR, {true, true, false},
                 [this](TStream& S, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                     ReadIcon(ReadCURStream, S, Bitmap, *FIOParams, Progress);
                 });
}

void TVistrelIO::SaveToFileICO(const String& FileName) {
    if (Reissued(&TVistrelIO::SaveToFileICO, FileName)) return;
    FileSaver(FileName, ffICO, TrueColourOrBilevel,
              ShownUpright(*FIOParams,
                           [this](TStream& Stream, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                               WriteIcon(Stream, Bitmap, *FIOParams, Progress);
                           }));
}

void TVistrelIO::SaveToStreamICO(TStream& Stream) {
    if (Reissued(&TVistrelIO::SaveToStreamICO, Stream)) return;
    StreamSaver(Stream, TrueColourOrBilevel,
                ShownUpright(*FIOParams,
                             [this](TStream& S, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                                 WriteIcon(S, Bitmap, *FIOParams, Progress);
                             }));
}

// ---- PNM, WBMP and raw pixels ---------------------------------------------------------------

void TVistrelIO::LoadFromFilePNM(const String& FileName) {
    if (Reissued(&TVistrelIO::LoadFromFilePNM, FileName)) return;
    FileLoaderB(FileName, ffPXM, {true, true, false},
                [this](TStream& Stream, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                    ReadPNMStream(Stream, Bitmap, *FIOParams, Progress, false);
                });
}

void TVistrelIO::LoadFromStreamPNM(TStream& Stream) {
    if (Reissued(&TVistrelIO::LoadFromStreamPNM, Stream)) return;
    StreamLoader(Stream, ffPXM, {true, true, false},
                 [this](TStream& S, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                     ReadPNMStream(S, Bitmap, *FIOParams, Progress, false);
                 });
}

void TVistrelIO::SaveToFilePNM(const String& FileName) {
    if (Reissued(&TVistrelIO::SaveToFilePNM, FileName)) return;
    FileSaver(FileName, ffPXM, PnmKept,
              ShownUpright(*FIOParams,
                           [this](TStream& Stream, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                               WritePNMStream(Stream, Bitmap, *FIOParams, Progress);
                           }));
}

void TVistrelIO::SaveToStreamPNM(TStream& Stream) {
    if (Reissued(&TVistrelIO::SaveToStreamPNM, Stream)) return;
    StreamSaver(Stream, PnmKept,
                ShownUpright(*FIOParams,
                             [this](TStream& S, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                                 WritePNMStream(S, Bitmap, *FIOParams, Progress);
                             }));
}

void TVistrelIO::LoadFromFileWBMP(const String& FileName) {
    if (Reissued(&TVistrelIO::LoadFromFileWBMP, FileName)) return;
    FileLoaderB(FileName, ffWBMP, {true, false, false},
                [this](TStream& Stream, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                    ReadWBMPStream(Stream, Bitmap, *FIOParams, Progress, false);
                });
}

void TVistrelIO::LoadFromStreamWBMP(TStream& Stream) {
    if (Reissued(&TVistrelIO::LoadFromStreamWBMP, Stream)) return;
    StreamLoader(Stream, ffWBMP, {true, false, false},
                 [this](TStream& S, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                     ReadWBMPStream(S, Bitmap, *FIOParams, Progress, false);
                 });
}

void TVistrelIO::SaveToFileWBMP(const String& FileName) {
    if (Reissued(&TVistrelIO::SaveToFileWBMP, FileName)) return;
    FileSaver(FileName, ffWBMP, TrueColourOrBilevel,
              [this](TStream& Stream, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                  WriteWBMPStream(Stream, Bitmap, *FIOParams, Progress);
              });
}

void TVistrelIO::SaveToStreamWBMP(TStream& Stream) {
    if (Reissued(&TVistrelIO::SaveToStreamWBMP, Stream)) return;
    StreamSaver(Stream, TrueColourOrBilevel,
                [this](TStream& S, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                    WriteWBMPStream(S, Bitmap, *FIOParams, Progress);
                });
}

void TVistrelIO::LoadFromFileRawPixels(const String& FileName) {
    if (Reissued(&TVistrelIO::LoadFromFileRawPixels, FileName)) return;
    FileLoaderA(FileName, ffRawPixels, {false, false, false},
                [this](TStream& Stream, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                    ReadRawPixelsStream(Stream, Bitmap, *FIOParams, Progress);
                });
}

void TVistrelIO::LoadFromStreamRawPixels(TStream& Stream) {
    if (Reissued(&TVistrelIO::LoadFromStreamRawPixels, Stream)) return;
    StreamLoader(Stream, ffRawPixels, {false, false, false},
                 [this](TStream& S, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                     ReadRawPixelsStream(S, Bitmap, *FIOParams, Progress);
                 });
}

// ---- PCX, DCX and TGA -----------------------------------------------------------------------

namespace {

int32_t Size32(int64_t Size) {
    return static_cast<int32_t>(std::clamp<int64_t>(Size, 0, INT32_MAX));
}

void ReadDcx(TStream& Stream, TVLBitmap& Bitmap, TIOParamsVals& Params,
             TVLProgressRecord& Progress) {
    ReadDCXStream(Stream, Bitmap, Params, Progress, false);
}

void ReadTga(TStream& Stream, TVLBitmap& Bitmap, TIOParamsVals& Params,
             TVLProgressRecord& Progress) {
    std::unique_ptr<TVLMask> alpha;
    ReadTGAStream(Stream, Bitmap, Params, Progress, false, alpha, false);
    if (alpha != nullptr) Bitmap.TakeAlphaFromMask(*alpha);
}

// The alpha mask is made from the alpha channel of the bitmap written (turned upright with its
// pixels), as for PNG.
void WriteTga(TStream& Stream, TVLBitmap& Bitmap, TIOParamsVals& Params,
              TVLProgressRecord& Progress) {
    if (!Bitmap.HasAlphaChannel()) {
        WriteTGAStream(Stream, Bitmap, Params, Progress, nullptr);
        return;
    }
    TVLMask mask;
    Bitmap.GetAlphaChannel()->CopyToMask(&mask);
    WriteTGAStream(Stream, Bitmap, Params, Progress, &mask);
}

} // namespace

void TVistrelIO::LoadFromFilePCX(const String& FileName) {
    if (Reissued(&TVistrelIO::LoadFromFilePCX, FileName)) return;
    FileLoaderA(FileName, ffPCX, {},
                [this](TStream& Stream, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                    ReadPCXStream(Stream, Bitmap, *FIOParams, Size32(Stream.GetSize()), Progress,
                                  false);
                });
}

void TVistrelIO::LoadFromStreamPCX(TStream& Stream) {
    if (Reissued(&TVistrelIO::LoadFromStreamPCX, Stream)) return;
    const TLoadEntry entry(*this);
    const int64_t start = Stream.GetPosition();
    int64_t length = -1;
    if (StreamHeaders) {
        uint8_t header[StreamHeaderSize];
        if (Stream.Read(header, StreamHeaderSize) != StreamHeaderSize ||
            !ReadStreamHeader(header, "PCX2", length)) {
            RefuseFormat();
            return;
        }
        // The older header is "PCX" and a zero byte, without a length.
        if (header[3] != '2') {
            Stream.SetPosition(start + 4);
            length = -1;
        }
    }
    const int64_t size = length >= 0 ? length : Stream.GetSize();
    StreamLoader(Stream, ffPCX, {},
                 [this, size](TStream& S, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                     ReadPCXStream(S, Bitmap, *FIOParams, Size32(size), Progress, false);
                 });
    // The next image begins right after this one's data, never outside the stream.
    if (length >= 0)
        Stream.SetPosition(std::min(start + StreamHeaderSize + length, Stream.GetSize()));
}

void TVistrelIO::SaveToFilePCX(const String& FileName) {
    if (Reissued(&TVistrelIO::SaveToFilePCX, FileName)) return;
    FileSaver(FileName, ffPCX, TrueColourOrBilevel,
              ShownUpright(*FIOParams,
                           [this](TStream& Stream, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                               WritePCXStream(Stream, Bitmap, *FIOParams, Progress);
                           }));
}

void TVistrelIO::SaveToStreamPCX(TStream& Stream) {
    if (Reissued(&TVistrelIO::SaveToStreamPCX, Stream)) return;
    StreamSaver(Stream, TrueColourOrBilevel,
                ShownUpright(
                    *FIOParams, [this](TStream& S, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                        WithStreamHeader(S, "PCX2",
                                         [&] { WritePCXStream(S, Bitmap, *FIOParams, Progress); });
                    }));
}

void TVistrelIO::LoadFromFileDCX(const String& FileName) {
    if (Reissued(&TVistrelIO::LoadFromFileDCX, FileName)) return;
    FileLoaderA(FileName, ffDCX, {},
                [this](TStream& Stream, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                    ReadDcx(Stream, Bitmap, *FIOParams, Progress);
                });
}

void TVistrelIO::LoadFromStreamDCX(TStream& Stream) {
    if (Reissued(&TVistrelIO::LoadFromStreamDCX, Stream)) return;
    StreamLoader(Stream, ffDCX, {},
                 [this](TStream& S, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                     ReadDcx(S, Bitmap, *FIOParams, Progress);
                 });
}

void TVistrelIO::SaveToFileDCX(const String& FileName) {
    if (Reissued(&TVistrelIO::SaveToFileDCX, FileName)) return;
    FileSaver(FileName, ffDCX, {},
              ShownUpright(*FIOParams,
                           [this](TStream& Stream, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                               WriteDCXStream(Stream, Bitmap, *FIOParams, Progress);
                           }));
}

// The container is built apart and replaces the stream's content only when it is complete.
void TVistrelIO::SaveToStreamDCX(TStream& Stream) {
    if (Reissued(&TVistrelIO::SaveToStreamDCX, Stream)) return;
    StreamSaver(Stream, {},
                ShownUpright(*FIOParams,
                             [this](TStream& S, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                                 TMemoryStream container;
                                 WriteDCXStream(container, Bitmap, *FIOParams, Progress);
                                 if (Progress.Aborting()) return;
                                 S.SetSize(0);
                                 S.SetPosition(0);
                                 container.SaveToStream(S);
                             }));
}

void TVistrelIO::LoadFromFileTGA(const String& FileName) {
    if (Reissued(&TVistrelIO::LoadFromFileTGA, FileName)) return;
    FileLoaderB(FileName, ffTGA, {},
                [this](TStream& Stream, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                    ReadTga(Stream, Bitmap, *FIOParams, Progress);
                });
}

void TVistrelIO::LoadFromStreamTGA(TStream& Stream) {
    if (Reissued(&TVistrelIO::LoadFromStreamTGA, Stream)) return;
    StreamLoader(Stream, ffTGA, {true, true, false},
                 [this](TStream& S, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                     ReadTga(S, Bitmap, *FIOParams, Progress);
                 });
}

void TVistrelIO::SaveToFileTGA(const String& FileName) {
    if (Reissued(&TVistrelIO::SaveToFileTGA, FileName)) return;
    FileSaver(FileName, ffTGA, TrueColourOrBilevel,
              ShownUpright(*FIOParams,
                           [this](TStream& Stream, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                               WriteTga(Stream, Bitmap, *FIOParams, Progress);
                           }));
}

void TVistrelIO::SaveToStreamTGA(TStream& Stream) {
    if (Reissued(&TVistrelIO::SaveToStreamTGA, Stream)) return;
    StreamSaver(Stream, TrueColourOrBilevel,
                ShownUpright(*FIOParams,
                             [this](TStream& S, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                                 WriteTga(S, Bitmap, *FIOParams, Progress);
                             }));
}

// ---- TIFF -----------------------------------------------------------------------------------

void TVistrelIO::SaveToFileTIFF(const String& FileName) {
    if (Reissued(&TVistrelIO::SaveToFileTIFF, FileName)) return;
    FileSaver(FileName, ffTIFF, {},
              [this](TStream& Stream, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                  WriteTIFFStream(Stream, false, &Bitmap, *FIOParams, Progress);
              });
}

void TVistrelIO::SaveToStreamTIFF(TStream& Stream) {
    if (Reissued(&TVistrelIO::SaveToStreamTIFF, Stream)) return;
    StreamSaver(Stream, {}, [this](TStream& S, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
        WithStreamHeader(S, "TIFF",
                         [&] { WriteTIFFStream(S, false, &Bitmap, *FIOParams, Progress); });
    });
}

// ---- JPEG 2000 ------------------------------------------------------------------------------

namespace {

constexpr int32_t JP2FileFormat = 0;
constexpr int32_t J2KCodestreamFormat = 1;

} // namespace

void TVistrelIO::LoadFromFileJP2(const String& FileName) {
    if (Reissued(&TVistrelIO::LoadFromFileJP2, FileName)) return;
    FileLoaderB(FileName, ffJP2, {},
                [this](TStream& Stream, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                    ReadJPEG2000Stream(Stream, Bitmap, *FIOParams, Progress, false);
                });
}

void TVistrelIO::LoadFromFileJ2K(const String& FileName) {
    if (Reissued(&TVistrelIO::LoadFromFileJ2K, FileName)) return;
    FileLoaderB(FileName, ffJ2K, {},
                [this](TStream& Stream, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                    ReadJPEG2000Stream(Stream, Bitmap, *FIOParams, Progress, false);
                });
}

void TVistrelIO::LoadFromStreamJP2(TStream& Stream) {
    if (Reissued(&TVistrelIO::LoadFromStreamJP2, Stream)) return;
    StreamLoader(Stream, ffJP2, {},
                 [this](TStream& S, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                     ReadJPEG2000Stream(S, Bitmap, *FIOParams, Progress, false);
                 });
}

void TVistrelIO::LoadFromStreamJ2K(TStream& Stream) {
    if (Reissued(&TVistrelIO::LoadFromStreamJ2K, Stream)) return;
    StreamLoader(Stream, ffJ2K, {},
                 [this](TStream& S, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                     ReadJPEG2000Stream(S, Bitmap, *FIOParams, Progress, false);
                 });
}

void TVistrelIO::SaveToFileJP2(const String& FileName) {
    if (Reissued(&TVistrelIO::SaveToFileJP2, FileName)) return;
    FileSaver(FileName, ffJP2, TrueColourOrBilevel,
              ShownUpright(*FIOParams, [this](TStream& Stream, TVLBitmap& Bitmap,
                                              TVLProgressRecord& Progress) {
                  WriteJPEG2000Stream(Stream, Bitmap, *FIOParams, Progress, JP2FileFormat);
              }));
}

void TVistrelIO::SaveToFileJ2K(const String& FileName) {
    if (Reissued(&TVistrelIO::SaveToFileJ2K, FileName)) return;
    FileSaver(FileName, ffJ2K, TrueColourOrBilevel,
              ShownUpright(*FIOParams, [this](TStream& Stream, TVLBitmap& Bitmap,
                                              TVLProgressRecord& Progress) {
                  WriteJPEG2000Stream(Stream, Bitmap, *FIOParams, Progress, J2KCodestreamFormat);
              }));
}

void TVistrelIO::SaveToStreamJP2(TStream& Stream) {
    if (Reissued(&TVistrelIO::SaveToStreamJP2, Stream)) return;
    StreamSaver(Stream, TrueColourOrBilevel,
                ShownUpright(
                    *FIOParams, [this](TStream& S, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                        WriteJPEG2000Stream(S, Bitmap, *FIOParams, Progress, JP2FileFormat);
                    }));
}

void TVistrelIO::SaveToStreamJ2K(TStream& Stream) {
    if (Reissued(&TVistrelIO::SaveToStreamJ2K, Stream)) return;
    StreamSaver(Stream, TrueColourOrBilevel,
                ShownUpright(
                    *FIOParams, [this](TStream& S, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                        WriteJPEG2000Stream(S, Bitmap, *FIOParams, Progress, J2KCodestreamFormat);
                    }));
}

// ---- Camera raw -----------------------------------------------------------------------------

void TVistrelIO::LoadFromFileCameraRaw(const String& FileName) {
    if (Reissued(&TVistrelIO::LoadFromFileCameraRaw, FileName)) return;
    const TLoadEntry entry(*this);
    // Form A: the stream loader's work, its redirect included, on the opened file.
    TVLWideFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStreamCameraRaw(file);
    FIOParams->FileName = FileName;
}

void TVistrelIO::LoadFromStreamCameraRaw(TStream& Stream) {
    if (Reissued(&TVistrelIO::LoadFromStreamCameraRaw, Stream)) return;
    const TVLFileFormatInfo* row = FindFileFormatInfoByExtension(u"RAW");
    const TVLFileFormatId id = row != nullptr ? row->FormatId : 0;
    if (id != ffCameraRAW) {
        LoadFromStreamFormat(Stream, id);
        return;
    }
    StreamLoader(Stream, ffCameraRAW, {},
                 [this](TStream& S, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                     ReadCameraRawStream(S, Bitmap, *FIOParams, Progress, false);
                 });
}

// ---- PSD ------------------------------------------------------------------------------------

namespace {

// The picture of a document with one layer is that layer's: wholly when the layer covers it
// plainly (the merged picture holds partly transparent colours only to the rounding of the
// alpha), else the layer's alpha, placed at its position, becomes the picture's and what the
// layer does not cover is transparent.
void TakeLayer(TVLBitmap& Picture, TVLLayer& Layer) {
    TVLBitmap& layer = *Layer.Bitmap();
    if (Layer.PosX == 0 && Layer.PosY == 0 && Layer.Visible && Layer.Transparency == 255 &&
        layer.GetWidth() == Picture.GetWidth() && layer.GetHeight() == Picture.GetHeight() &&
        layer.GetPixelFormat() == Picture.GetPixelFormat() && layer.HasAlphaChannel()) {
        Picture.Assign(&layer);
        return;
    }
    if (Picture.IsEmpty() || !layer.HasAlphaChannel()) return;
    TVLBitmap& source = *layer.GetAlphaChannel();
    TVLBitmap& alpha = *Picture.GetAlphaChannel();
    const int64_t lw = source.GetWidth(), lh = source.GetHeight();
    for (int32_t y = 0; y < alpha.GetHeight(); ++y) {
        uint8_t* row = alpha.GetScanline(y);
        const int64_t sy = int64_t{y} - Layer.PosY;
        const uint8_t* from =
            sy >= 0 && sy < lh ? source.GetScanline(static_cast<int32_t>(sy)) : nullptr;
        for (int32_t x = 0; x < alpha.GetWidth(); ++x) {
            const int64_t sx = int64_t{x} - Layer.PosX;
            row[x] = from != nullptr && sx >= 0 && sx < lw ? from[sx] : 0;
        }
    }
    alpha.SyncFull();
}

// The file's layers into the view: into layer 0 (replacing) or new layers (appending). An
// offset first layer gets a transparent full-size background below it, whose size the file
// only declares: it is held to what the file could plausibly describe.
bool HandLayersToView(TVistrelView& View, std::vector<std::unique_ptr<TVLLayer>>& Layers,
                      TIOParamsVals& Params, int64_t InputBytes) {
    int32_t target = Params.PsdReplaceLayers ? 0 : View.AddLayer();
    TVLLayer& first = *Layers.front();
    if (first.PosX != 0 || first.PosY != 0) {
        TVLLayer& background = *View.GetLayer(target);
        background.Reset();
        background.Locked = true;
        TVLBitmap& bitmap = *background.Bitmap();
        if (!CommitFlatStorage(
                PlannedBitmapBytes(Params.Width, Params.Height, TVLPixelFormat::vl24RGB, true),
                InputBytes) ||
            !bitmap.Allocate(Params.Width, Params.Height, TVLPixelFormat::vl24RGB))
            return false;
        bitmap.Fill(0);
        bitmap.GetAlphaChannel()->Fill(0);
        bitmap.GetAlphaChannel()->Full = false;
        target = View.AddLayer();
    }
    View.GetLayer(target)->Assign(first);
    for (size_t i = 1; i < Layers.size(); ++i)
        View.GetLayer(View.AddLayer())->Assign(*Layers[i]);
    return true;
}

// Layers are asked of the reader only for a view to take them: without one the merged picture
// is what a load gives.
void ReadPsd(TVistrelIO& IO, TStream& Stream, TVLProgressRecord& Progress) {
    TIOParamsVals& params = IO.IOParams();
    auto* view = dynamic_cast<TVistrelView*>(IO.AttachedVistrel());
    const bool intoView = params.PsdLoadLayers && view != nullptr;
    if (intoView && params.PsdReplaceLayers) view->ClearLayers();
    // Clearing the view's layers may have moved the working bitmap to layer 0.
    TVLBitmap& picture = *IO.GetBitmap();
    const int64_t start = Stream.GetPosition();
    std::vector<std::unique_ptr<TVLLayer>> layers;
    ReadPSDStream(Stream, &picture, params, Progress, intoView, &layers);
    if (intoView && !layers.empty()) {
        if (!HandLayersToView(*view, layers, params, Stream.GetSize() - start)) Progress.Abort();
    } else if (layers.size() == 1 && !params.LoadThumbnail) {
        TakeLayer(picture, *layers.front());
    }
}

// Copies of View's layers, and of the settings its composition reads, in a windowless view.
void CopyLayersInto(TVistrelView& Copy, TVistrelView& View) {
    // Layer 0 may hold formats a class-library bitmap cannot.
    Copy.SetLegacyBitmap(false);
    Copy.SetBackground(View.Background());
    Copy.SetBackgroundStyle(View.BackgroundStyle());
    Copy.SetZoomFilter(View.ZoomFilter());
    Copy.SetEnableAlphaChannel(View.EnableAlphaChannel());
    for (int32_t i = 0; i < View.GetLayerCount(); ++i) {
        TVLLayer& source = *View.GetLayer(i);
        TVLLayer& layer = *Copy.GetLayer(i == 0 ? 0 : Copy.AddLayer());
        layer.Assign(source);
        // Assign leaves out the rotation, which the composition draws.
        layer.SetRotate(source.Rotate());
        layer.RotateCenterX = source.RotateCenterX;
        layer.RotateCenterY = source.RotateCenterY;
    }
    // Set last, so that layers are sized alike only once all are there.
    Copy.LayersSync = View.LayersSync;
}

// A view's layers are written over their merged picture, in layer 0's pixel format. Both come
// from copies in a temporary view: composing at 100 % in the attached view would change its
// zoom, scroll state and layers during the save.
void WritePsd(TVistrelIO& IO, TStream& Stream, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
    auto* view = dynamic_cast<TVistrelView*>(IO.AttachedVistrel());
    // A view of one layer holds the picture alone: a turned or mirrored one is written upright.
    const int32_t orientation = IO.IOParams().TiffOrientation;
    if (view == nullptr || (view->GetLayerCount() <= 1 && orientation >= 2 && orientation <= 8)) {
        ShownUpright(IO.IOParams(), [&IO](TStream& S, TVLBitmap& Picture, TVLProgressRecord& P) {
            WritePSDStream(S, IO.IOParams(), P, Picture, {});
        })(Stream, Bitmap, Progress);
        return;
    }
    TVistrelView temporary(nullptr);
    CopyLayersInto(temporary, *view);
    TVLBitmap merged;
    if (!temporary.DrawLayersToBitmap(merged)) {
        Progress.Abort();
        return;
    }
    merged.RemoveAlphaChannel(false, 0);
    merged.SetPixelFormat(temporary.GetLayer(0)->Bitmap()->GetPixelFormat());
    std::vector<TVLLayer*> layers;
    for (int32_t i = 0; i < temporary.GetLayerCount(); ++i)
        layers.push_back(temporary.GetLayer(i));
    WritePSDStream(Stream, IO.IOParams(), Progress, merged, layers);
}

} // namespace

void TVistrelIO::LoadFromFilePSD(const String& FileName) {
    if (Reissued(&TVistrelIO::LoadFromFilePSD, FileName)) return;
    FileLoaderA(FileName, ffPSD, {},
                [this](TStream& Stream, TVLBitmap&, TVLProgressRecord& Progress) {
                    ReadPsd(*this, Stream, Progress);
                });
}

void TVistrelIO::LoadFromStreamPSD(TStream& Stream) {
    if (Reissued(&TVistrelIO::LoadFromStreamPSD, Stream)) return;
    StreamLoader(Stream, ffPSD, {}, [this](TStream& S, TVLBitmap&, TVLProgressRecord& Progress) {
        ReadPsd(*this, S, Progress);
    });
}

void TVistrelIO::SaveToFilePSD(const String& FileName) {
    if (Reissued(&TVistrelIO::SaveToFilePSD, FileName)) return;
    FileSaver(FileName, ffPSD, {},
              [this](TStream& Stream, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                  WritePsd(*this, Stream, Bitmap, Progress);
              });
}

void TVistrelIO::SaveToStreamPSD(TStream& Stream) {
    if (Reissued(&TVistrelIO::SaveToStreamPSD, Stream)) return;
    StreamSaver(Stream, {}, [this](TStream& S, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
        WritePsd(*this, S, Bitmap, Progress);
    });
}

// ---- DICOM ----------------------------------------------------------------------------------

void TVistrelIO::LoadFromFileDICOM(const String& FileName) {
    if (Reissued(&TVistrelIO::LoadFromFileDICOM, FileName)) return;
    FileLoaderB(FileName, ffDICOM, {false, false, false},
                [this](TStream& Stream, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                    ReadDICOMStream(Stream, *FIOParams, &Bitmap, Progress, false);
                });
}

void TVistrelIO::LoadFromStreamDICOM(TStream& Stream) {
    if (Reissued(&TVistrelIO::LoadFromStreamDICOM, Stream)) return;
    StreamLoader(Stream, ffDICOM, {false, false, false},
                 [this](TStream& S, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                     ReadDICOMStream(S, *FIOParams, &Bitmap, Progress, false);
                 });
}

// ---- PostScript and PDF ---------------------------------------------------------------------

void TVistrelIO::SaveToFilePS(const String& FileName) {
    if (Reissued(&TVistrelIO::SaveToFilePS, FileName)) return;
    FileSaver(FileName, ffPS, TrueColourOrBilevel,
              ShownUpright(*FIOParams,
                           [this](TStream& Stream, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                               WritePSStream(Stream, Bitmap, *FIOParams, Progress);
                           }));
}

void TVistrelIO::SaveToStreamPS(TStream& Stream) {
    if (Reissued(&TVistrelIO::SaveToStreamPS, Stream)) return;
    StreamSaver(Stream, TrueColourOrBilevel,
                ShownUpright(*FIOParams,
                             [this](TStream& S, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                                 WritePSStream(S, Bitmap, *FIOParams, Progress);
                             }));
}

void TVistrelIO::SaveToFilePDF(const String& FileName) {
    if (Reissued(&TVistrelIO::SaveToFilePDF, FileName)) return;
    FileSaver(FileName, ffPDF, TrueColourOrBilevel,
              ShownUpright(*FIOParams,
                           [this](TStream& Stream, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                               WritePDFStream(Stream, Bitmap, *FIOParams, Progress);
                           }));
}

void TVistrelIO::SaveToStreamPDF(TStream& Stream) {
    if (Reissued(&TVistrelIO::SaveToStreamPDF, Stream)) return;
    StreamSaver(Stream, TrueColourOrBilevel,
                ShownUpright(*FIOParams,
                             [this](TStream& S, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                                 WritePDFStream(S, Bitmap, *FIOParams, Progress);
                             }));
}

// ---- Layers and vector objects --------------------------------------------------------------

namespace {

// A picture of Width x Height made from CodedBytes of deflated data (the layers' images, the
// objects' records), with Working bytes allocated beside it while it is made. Its size comes from
// positions and coordinates, which are declared, not coded: a few bytes can place a layer or an
// object far out, or show a magnifier at any size, so beyond the floor the picture is held to the
// flat-storage ratio of that data. Objects are drawn onto a picture through a 24-bit copy of it,
// which counts with it when Drawn.
bool CommitPicture(int64_t Width, int64_t Height, int64_t CodedBytes, bool Drawn,
                   int64_t Working = 0) {
    const int64_t copy =
        Drawn ? PlannedBitmapBytes(Width, Height, TVLPixelFormat::vl24RGB, false) : 0;
    const int64_t picture = PlannedBitmapBytes(Width, Height, TVLPixelFormat::vl24RGB, true);
    // Each size may have saturated: their sum must not wrap.
    const int64_t limit = std::numeric_limits<int64_t>::max() / 4;
    return CommitFlatStorage(
        std::min(picture, limit) + std::min(copy, limit) + std::min(Working, limit), CodedBytes);
}

bool PlausibleMerge(TVistrelView& View, int64_t StreamBytes, bool Drawn) {
    int64_t width = 0, height = 0;
    View.MergedLayersSize(width, height);
    return CommitPicture(width, height, StreamBytes, Drawn, View.MergeWorkingBytes());
}

// A loader's exception on damaged data fails the load instead of leaving the component, as for
// every reader.
template <class Load> bool LoadedSafely(Load&& Loader) {
    try {
        return Loader();
    } catch (const std::exception&) {
        return false;
    }
}

// Makes the view's image a transparent white page the size of its objects' extent, made from
// ObjectBytes of objects' data and then Drawn or not; false when the load's deadline passes
// meanwhile.
bool SizePageToObjects(TVistrelVect& View, int64_t ObjectBytes, bool Drawn) {
    TRect extent;
    View.GetObjectsExtent(extent);
    if (!CommitPicture(extent.Right, extent.Bottom, ObjectBytes, Drawn)) return false;
    TVLBitmap* image = View.GetVLBitmap();
    if (image == nullptr) return false;
    // The old picture is covered anyway: a fresh 24-bit start gives the page its format.
    if (!image->Allocate(1, 1, TVLPixelFormat::vl24RGB)) return false;
    View.GetProc()->ImageResize(std::max(extent.Right, 1), std::max(extent.Bottom, 1), 0, 0, 255);
    if (LoadAborting()) return false;
    image = View.GetVLBitmap();
    image->Fill(0xFFFFFF);
    if (LoadAborting()) return false;
    image->GetAlphaChannel()->Fill(0);
    View.Update();
    return !LoadAborting();
}

// Loads the objects of a VLV file into View over a transparent page; the objects' data is the
// block the loader read, not what follows it.
bool LoadObjectsPage(TVistrelVect& View, TStream& Stream, bool Drawn) {
    const int64_t start = Stream.GetPosition();
    return LoadedSafely([&] { return View.LoadObjectsFromStream(Stream); }) &&
           SizePageToObjects(View, Stream.GetPosition() - start, Drawn);
}

bool LoadMergedLayers(TVistrelVect& View, TStream& Stream, bool WithObjects) {
    const bool loaded = LoadedSafely([&] {
        return WithObjects ? View.LoadLayersAndObjectsFromStream(Stream)
                           : View.LoadLayersFromStream(Stream);
    });
    return loaded && PlausibleMerge(View, Stream.GetSize(), WithObjects) && !LoadAborting() &&
           View.MergeAllLayers();
}

// The picture of a file of the three formats in a temporary view: the objects drawn with
// anti-aliasing onto their page or onto the merged layers.
bool RenderLayersObjects(TVistrelVect& View, TStream& Stream, TVLFileFormatId FormatId) {
    if (FormatId == ffVect) {
        if (!LoadObjectsPage(View, Stream, true)) return false;
        // The page stays see-through only under objects still being edited; the picture drawn
        // from them is opaque, else it would show nothing where no object lies.
        View.GetVLBitmap()->RemoveAlphaChannel(false, 0);
    } else if (!LoadMergedLayers(View, Stream, FormatId == ffLayersObjects)) {
        return false;
    }
    if (LoadAborting()) return false;
    if (FormatId != ffLayers) View.RenderObjectsToImage(true);
    return !LoadAborting();
}

} // namespace

// A load into the attached view's own layers or objects ends as every load does: the view told
// of its new picture (from a job, on the UI thread) and one finish report.
void TVistrelIO::FinishViewLoad() {
    if (!AbortingFlag) UpdateAttached();
    DoFinishWork();
}

void TVistrelIO::LoadFromFileLayersObjects(const String& FileName, TVLFileFormatId FormatId) {
    if (Reissued(&TVistrelIO::LoadFromFileLayersObjects, FileName, FormatId)) return;
    const TLoadEntry entry(*this);
    if (FormatId != ffVect && FormatId != ffLayers && FormatId != ffLayersObjects) {
        RefuseFormat();
        FIOParams->FileType = FormatId;
        return;
    }
    auto* vect = dynamic_cast<TVistrelVect*>(FAttachedVistrel);
    if (auto* view = dynamic_cast<TVistrelView*>(FAttachedVistrel);
        view != nullptr && FormatId == ffLayers) {
        FPictureLoad.InView = true;
        // The view's load runs in this load's scope, which lends it the flag; a stop that came
        // after its last look is kept.
        {
            TVLWideFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
            TLoadScope load(InputBytesLeft(file), &AbortingFlag);
            if (!view->LoadLayersFromStream(file)) AbortingFlag = true;
        }
        FIOParams->FileType = FormatId;
        FinishViewLoad();
        return;
    }
    if (vect != nullptr) {
        FPictureLoad.InView = true;
        TVLWideFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
        TLoadScope load(InputBytesLeft(file), &AbortingFlag);
        const bool loaded =
            FormatId == ffVect
                ? LoadObjectsPage(*vect, file, false)
                : LoadedSafely([&] { return vect->LoadLayersAndObjectsFromStream(file); });
        if (!loaded) AbortingFlag = true;
        FIOParams->FileType = FormatId;
        FinishViewLoad();
        return;
    }
    try {
        if (CheckWorkingBitmap()) {
            TVLWideFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
            // The temporary view's page, layers and merge are one load with the picture copied
            // out of it; the load lends it the flag.
            TLoadScope load(InputBytesLeft(file), &AbortingFlag);
            TVistrelVect temporary(nullptr);
            temporary.SetLegacyBitmap(false);
            if (!RenderLayersObjects(temporary, file, FormatId)) AbortingFlag = true;
            if (!AbortingFlag) {
                // The picture is handed over, not copied: only a class-library bitmap takes a
                // copy, committed as one.
                if (FBitmap->GetLocation() == TVLLocation::vlTBitmap)
                    FBitmap->Assign(temporary.GetVLBitmap());
                else
                    temporary.GetVLBitmap()->MoveContentsTo(*FBitmap);
                FIOParams->Width = FIOParams->OriginalWidth = FBitmap->GetWidth();
                FIOParams->Height = FIOParams->OriginalHeight = FBitmap->GetHeight();
                UpdateAttached();
            }
        }
    } catch (...) {
        FIOParams->FileType = FormatId;
        DoFinishWork();
        throw;
    }
    FIOParams->FileType = FormatId;
    DoFinishWork();
}

void TVistrelIO::LoadFromStreamLayersObjects(TStream& Stream, TVLFileFormatId FormatId) {
    if (Reissued(&TVistrelIO::LoadFromStreamLayersObjects, Stream, FormatId)) return;
    const TLoadEntry entry(*this);
    auto* vect = dynamic_cast<TVistrelVect*>(FAttachedVistrel);
    // The view's load runs in this load's scope, which lends it the flag; a stop that came after
    // its last look is kept.
    TLoadScope load(InputBytesLeft(Stream), &AbortingFlag);
    auto* view = dynamic_cast<TVistrelView*>(FAttachedVistrel);
    const bool layers = view != nullptr && FormatId == ffLayers;
    const bool objects = vect != nullptr && (FormatId == ffVect || FormatId == ffLayersObjects);
    if (layers || objects) FPictureLoad.InView = true;
    // A format the attached view cannot take is refused.
    bool loaded = false;
    if (layers)
        loaded = view->LoadLayersFromStream(Stream);
    else if (objects && FormatId == ffVect)
        loaded = LoadedSafely([&] { return vect->LoadObjectsFromStream(Stream); });
    else if (objects)
        loaded = LoadedSafely([&] { return vect->LoadLayersAndObjectsFromStream(Stream); });
    if (!loaded) AbortingFlag = true;
    FIOParams->FileType = FormatId;
}
