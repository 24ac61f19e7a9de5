// Metafile import (a WMF or EMF picture rendered into the working bitmap at a chosen size, its
// untouched background optionally transparent) and the export of a picture as program text.
#include "imaging/core/CoreInternal.h"
#include "imaging/core/VLDefs.h"
#include "imaging/core/VLHelpers.h"
#include "imaging/io/VLIOThread.h"
#include "imaging/io/VLInputBounds.h"
#include "imaging/io/VistrelIO.h"
#include "platform/gfx/Canvas.h"
#include "platform/gfx/Metafile.h"
#include "platform/rtl/SafeFile.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

using imaging_core::detail::TValueScope;

namespace {

// A drawing of no width or no height asks for no picture: it does nothing, and that is no error.
TVistrelIO::TLoadKind DrawingKind(int32_t Width, int32_t Height) {
    return Width == 0 || Height == 0 ? TVistrelIO::TLoadKind::NoPicture
                                     : TVistrelIO::TLoadKind::Picture;
}

// The picture is drawn a band of rows at a time into a 32-bit DIB of at most this many bytes,
// so that a large picture needs little more storage than its own. Band heights are multiples of
// 8, so that hatched and pattern brushes keep their phase from band to band.
constexpr int64_t BandBytes = int64_t{8} << 20;
// The fourth byte of every pixel of a band before drawing: drawing writes 0 there, so a pixel
// that still holds it was not drawn on and is transparent.
constexpr uint32_t UndrawnMark = 0xA5;

int32_t BandRows(int32_t Width, int32_t Height) {
    const int64_t rows = std::max<int64_t>(8, BandBytes / (int64_t{Width} * 4) / 8 * 8);
    return static_cast<int32_t>(std::min<int64_t>(rows, Height));
}

// A top-down 32-bit DIB section in a memory device context of its own.
class TBandSurface {
public:
    TBandSurface(int32_t Width, int32_t Height) : FWidth(Width), FHeight(Height) {
        BITMAPINFO info{};
        info.bmiHeader.biWidth = Width;
        info.bmiHeader.biHeight = -Height;
        info.bmiHeader.biBitCount = 32;
        FDC = CreateCompatibleDC(nullptr);
        void* bits = nullptr;
        if (FDC != nullptr) FDIB = CreateDIBSection(FDC, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (FDIB == nullptr) return;
        SelectObject(FDC, FDIB);
        FBits = static_cast<uint32_t*>(bits);
    }
    ~TBandSurface() {
        // Deleting the device context releases the section it holds.
        if (FDC != nullptr) DeleteDC(FDC);
        if (FDIB != nullptr) DeleteObject(FDIB);
    }
    TBandSurface(const TBandSurface&) = delete;
    TBandSurface& operator=(const TBandSurface&) = delete;

    bool Valid() const { return FBits != nullptr; }
    HDC DC() const { return FDC; }
    int32_t Width() const { return FWidth; }
    int32_t Height() const { return FHeight; }
    uint32_t* Row(int32_t Y) const { return FBits + static_cast<ptrdiff_t>(Y) * FWidth; }

private:
    int32_t FWidth, FHeight;
    HDC FDC = nullptr;
    HBITMAP FDIB = nullptr;
    uint32_t* FBits = nullptr;
};

// Fills the band with the background colour and the undrawn mark, then draws the band's rows of
// the picture (Top being the band's first row) into it.
void DrawBand(TMetafile& Metafile, TColor Background, int32_t Top, TBandSurface& Band) {
    const TColor rgb = ColorToRGB(Background);
    const uint32_t fill = UndrawnMark << 24 | uint32_t{GetRValue(rgb)} << 16 |
                          uint32_t{GetGValue(rgb)} << 8 | GetBValue(rgb);
    for (int32_t y = 0; y < Band.Height(); ++y)
        std::fill(Band.Row(y), Band.Row(y) + Band.Width(), fill);
    TCanvas canvas;
    canvas.SetHandle(Band.DC());
    canvas.Draw(0, -Top, &Metafile);
    canvas.SetHandle(nullptr);
}

// Copies Rows rows of the band into the picture from row Top, and whether each pixel was drawn
// on into the alpha channel when there is one.
void TakeBand(const TBandSurface& Band, int32_t Top, int32_t Rows, TVLBitmap& Picture,
              TVLBitmap* Alpha) {
    for (int32_t y = 0; y < Rows; ++y) {
        const uint32_t* src = Band.Row(y);
        uint8_t* dst = Picture.GetScanline(Top + y);
        uint8_t* mask = Alpha != nullptr ? Alpha->GetScanline(Top + y) : nullptr;
        for (int32_t x = 0; x < Band.Width(); ++x, dst += 3) {
            const uint32_t v = src[x];
            dst[0] = static_cast<uint8_t>(v);
            dst[1] = static_cast<uint8_t>(v >> 8);
            dst[2] = static_cast<uint8_t>(v >> 16);
            if (mask != nullptr) mask[x] = v >> 24 == UndrawnMark ? 0 : 255;
        }
    }
}

// The picture's text name: the file's base name, every character that cannot stand in an
// identifier made "_", and "_" before a leading digit.
AnsiString IdentifierOf(const String& FileName) {
    AnsiString name;
    for (char16_t c : ExtractFileName(FileName)) {
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
        const bool digit = c >= u'0' && c <= u'9';
        name.push_back(letter || digit ? static_cast<char>(c) : '_');
    }
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) name.insert(name.begin(), '_');
    return name;
}

void WriteLine(TStream& File, const AnsiString& Line) {
    const AnsiString text = Line + "\n";
    File.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

// Kinds 0 and 1: the bytes as hexadecimal entries, a line written as soon as it holds more
// than 70 characters; the last byte closes the last line.
void WriteByteList(TStream& File, const std::vector<uint8_t>& Bytes, bool Pascal) {
    const char* prefix = Pascal ? "$" : "0x";
    const AnsiString indent = Pascal ? "    " : "";
    AnsiString buffer;
    char entry[8];
    for (size_t i = 0; i + 1 < Bytes.size(); ++i) {
        std::snprintf(entry, sizeof entry, "%s%02X,", prefix, Bytes[i]);
        buffer += entry;
        if (buffer.size() > 70) {
            WriteLine(File, indent + buffer);
            buffer.clear();
        }
    }
    std::snprintf(entry, sizeof entry, "%s%02X", prefix, Bytes.back());
    WriteLine(File, indent + buffer + entry + (Pascal ? ");" : ""));
}

} // namespace

void TVistrelIO::ImportMetafile(const String& FileName, int32_t Width, int32_t Height,
                                bool WithAlpha) {
    if (Reissued(&TVistrelIO::ImportMetafile, FileName, Width, Height, WithAlpha)) return;
    // The file's read is the load's first work: a stop that comes while it reads is answered by
    // the drawing's first band.
    const TLoadEntry entry(*this, DrawingKind(Width, Height));
    try {
        TMetafile metafile;
        metafile.LoadFromFile(FileName);
        TLoadScope load(static_cast<int64_t>(metafile.Data().size()), &AbortingFlag);
        RenderMetafile(metafile, Width, Height, WithAlpha);
        FIOParams->FileName = FileName;
    } catch (...) {
        // The failure is the caller's to see, and the flag says so too.
        AbortingFlag = true;
        DoFinishWork();
        throw;
    }
    DoFinishWork();
}

void TVistrelIO::RenderMetafile(TMetafile& Metafile, int32_t Width, int32_t Height,
                                bool WithAlpha) {
    const TLoadEntry entry(*this, DrawingKind(Width, Height));
    if (Width == 0 || Height == 0 || !CheckWorkingBitmap()) return;
    FIOParams->ResetInfo();
    int64_t w = Metafile.Width(), h = Metafile.Height();
    if (Width >= 0 && Height >= 0) {
        w = Width;
        h = Height;
    } else if (Width < 0 && Height >= 0) {
        w = h == 0 ? 0 : Height * w / h;
        h = Height;
    } else if (Height < 0 && Width >= 0) {
        h = w == 0 ? 0 : h * Width / w;
        w = Width;
    }
    if (w <= 0 || h <= 0) {
        AbortingFlag = true;
        return;
    }
    const int64_t limit = MetafileSizeLimit;
    if (w > limit || h > limit) {
        if (w < h) {
            w = w * limit / h;
            h = limit;
        } else {
            h = h * limit / w;
            w = limit;
        }
        if (w <= 0 || h <= 0) {
            AbortingFlag = true;
            return;
        }
    }
    Metafile.SetWidth(static_cast<int32_t>(w));
    Metafile.SetHeight(static_cast<int32_t>(h));
    const int32_t width = Metafile.Width(), height = Metafile.Height();
    const int32_t bandRows = BandRows(width, height);
    // The records may draw anything anywhere: the picture and the band are held to the storage
    // any load may take.
    if (!CommitDeclaredSize(PlannedBitmapBytes(width, height, TVLPixelFormat::vl24RGB, WithAlpha) +
                                PlannedBitmapBytes(width, bandRows, TVLPixelFormat::vl32RGB, false),
                            0, 0, static_cast<int64_t>(Metafile.Data().size()))) {
        AbortingFlag = true;
        return;
    }
    TBandSurface band(width, bandRows);
    FBitmap->RemoveAlphaChannel(false, 0);
    if (!band.Valid() || !FBitmap->AllocateForOverwrite(width, height, TVLPixelFormat::vl24RGB)) {
        AbortingFlag = true;
        return;
    }
    // The bands write every row of the alpha channel they reach; the rows a stopped load never
    // reaches stay as fresh storage has them, transparent.
    TVLBitmap* alpha = nullptr;
    if (WithAlpha) {
        auto mask = std::make_unique<TVLBitmap>();
        if (!mask->Allocate(width, height, TVLPixelFormat::vl8g)) {
            FBitmap->ClearOldRowsFrom(0);
            AbortingFlag = true;
            return;
        }
        alpha = mask.get();
        FBitmap->AttachAlphaChannel(std::move(mask));
    }
    const auto bands = (int64_t{height} + bandRows - 1) / bandRows;
    // Every band plays every record again, each record counting its work as it is played: the
    // records' bytes allow their replays beyond the work floor, but not what they paint.
    if (TLoadBudget* budget = CurrentLoadBudget())
        budget->AllowWork(static_cast<int64_t>(Metafile.Data().size()),
                          bands * MetafileRecordWorkPerByte);
    // The bands write every row of the picture they reach; a load that stops or fails leaves the
    // rows below them 0, as in fresh storage, never an earlier picture's rows.
    int32_t top = 0;
    try {
        for (; top < height; top += bandRows) {
            // The band's fill and its copy into the picture.
            if (LoadAborting(int64_t{width} * bandRows * 2)) {
                AbortingFlag = true;
                break;
            }
            DrawBand(Metafile, GetBackground(), top, band);
            // The records stopped playing part way: the band is left out.
            if (LoadAborting()) {
                AbortingFlag = true;
                break;
            }
            TakeBand(band, top, std::min(bandRows, height - top), *FBitmap, alpha);
        }
    } catch (...) {
        FBitmap->ClearOldRowsFrom(top);
        throw;
    }
    FBitmap->ClearOldRowsFrom(top);
    if (alpha != nullptr) alpha->SyncFull();
    FIOParams->FileName.clear();
    FIOParams->FileType = Metafile.Enhanced() ? ffEMF : ffWMF;
    // The drawing's depth, not one a caller set.
    FIOParams->BitsPerSample = 8;
    FIOParams->SamplesPerPixel = 3;
    FIOParams->BitsPerSample.MarkSet(false);
    FIOParams->SamplesPerPixel.MarkSet(false);
    FIOParams->Width = width;
    FIOParams->Height = height;
    FIOParams->SetDpiX(DefaultDpiX);
    FIOParams->SetDpiY(DefaultDpiY);
    FIOParams->FreePalette();
    ApplyDPIToView(FIOParams->DpiX, FIOParams->DpiY);
    UpdateAttached();
}

void TVistrelIO::SaveToSourceText(const String& FileName, TVLFileFormatId FormatId, uint8_t Kind) {
    TSafeFileStream file(FileName);
    if (Kind <= 2) {
        // Encoded here and now, whatever Asynchronous says: the text needs the bytes at once.
        TMemoryStream encoded;
        {
            TValueScope<bool> synchronous(Asynchronous, false);
            SaveToStreamFormat(encoded, FormatId);
        }
        // A failed encoding leaves the target as it was.
        if (AbortingFlag || encoded.GetSize() == 0) return;
        const int64_t size = encoded.GetSize();
        if (Kind == 2) {
            encoded.SetPosition(0);
            WriteStreamBase64(encoded, file, 76);
        } else {
            std::vector<uint8_t> bytes(static_cast<size_t>(size));
            encoded.SetPosition(0);
            encoded.ReadBuffer(bytes.data(), size);
            const AnsiString name = IdentifierOf(FileName);
            const AnsiString count = std::to_string(size);
            if (Kind == 0) {
                WriteLine(file, "const");
                WriteLine(file, "  " + name + "_Size = " + count + ";");
                WriteLine(file, "  " + name + " : array [0.." + name + "_Size-1] of byte = (");
            } else {
                WriteLine(file, "// Size=" + count);
            }
            WriteByteList(file, bytes, Kind == 0);
        }
    } else if (Kind == 3) {
        if (!CheckWorkingBitmap({TVLPixelFormat::vl24RGB})) return;
        static const char Shades[] = "W@#*+:., ";
        AnsiString line;
        for (int32_t y = 0; y < FBitmap->GetHeight(); ++y) {
            const uint8_t* p = FBitmap->GetScanline(y);
            line.clear();
            for (int32_t x = 0; x < FBitmap->GetWidth(); ++x, p += 3) {
                const int32_t grey =
                    (p[2] * GrayWeightRed + p[1] * GrayWeightGreen + p[0] * GrayWeightBlue) / 100;
                const auto index = static_cast<int32_t>(std::trunc(grey / 255.0 * 9));
                line.push_back(Shades[std::clamp(index, 0, 8)]);
            }
            WriteLine(file, line);
        }
    }
    file.Commit();
    FIOParams->FileName = FileName;
}
