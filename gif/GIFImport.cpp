// Frame import: another frame, a bitmap, a picture, an icon, a metafile or any other graphic
// becomes the pixels, colour table and transparency of a GIF frame.
#include "gif/GIFImport.h"

#include "gif/GIFColorReduction.h"
#include "gif/GIFFrame.h"
#include "gif/GIFImage.h"
#include "platform/gfx/Canvas.h"
#include "platform/gfx/Icon.h"
#include "platform/gfx/Metafile.h"
#include "platform/gfx/Picture.h"
#include "platform/rtl/ClassName.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace {

// The rows are reported every this many rows while a bitmap is converted.
constexpr int32_t ProgressRows = 32;

// A new 24-bit bitmap of the graphic's size with the graphic drawn at (0, 0) onto Background.
std::unique_ptr<TBitmap> DrawnBitmap(TGraphic& Graphic, TColor Background) {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(pf24bit);
    bitmap->SetSize(Graphic.Width(), Graphic.Height());
    TCanvas* canvas = bitmap->Canvas();
    canvas->Brush()->SetColor(Background);
    // The background is filled before drawing so that every pixel the graphic leaves untouched
    // takes Background; MetafileMask depends on this to tell painted pixels from the white or
    // black fill.
    canvas->FillRect(Rect(0, 0, bitmap->Width(), bitmap->Height()));
    canvas->Draw(0, 0, &Graphic);
    return bitmap;
}

// White where the bitmap shows its transparent colour, black elsewhere.
std::unique_ptr<TBitmap> TransparentColorMask(TBitmap& Bitmap) {
    // A TColor keeps red in its low byte, while the 24-bit rows read below hold blue, green, red;
    // the bytes are split here so the test can compare them in row order.
    const TColor key = Bitmap.TransparentColor();
    const uint8_t red = key & 0xFF;
    const uint8_t green = (key >> 8) & 0xFF;
    const uint8_t blue = (key >> 16) & 0xFF;
    auto mask = std::make_unique<TBitmap>();
    mask->SetPixelFormat(pf24bit);
    mask->SetSize(Bitmap.Width(), Bitmap.Height());
    TDIBReader reader(&Bitmap, pf24bit);
    for (int32_t y = 0; y < Bitmap.Height(); ++y) {
        const auto* src = static_cast<const uint8_t*>(reader.ScanLine(y));
        auto* dst = static_cast<uint8_t*>(mask->ScanLine(y));
        for (int32_t x = 0; x < Bitmap.Width(); ++x) {
            // A pixel matches only when all three bytes equal the key.
            const bool hit = src[3 * x] == blue && src[3 * x + 1] == green && src[3 * x + 2] == red;
            // Matching pixels become white (0xFF) and all others black; ApplyMask treats any
            // non-zero byte as transparent.
            std::memset(dst + 3 * x, hit ? 0xFF : 0, 3);
        }
    }
    return mask;
}

// The icon's mask as a 24-bit bitmap, white where the icon is transparent; nil without one.
std::unique_ptr<TBitmap> IconMask(TIcon& Icon) {
    ICONINFO info;
    if (!GetIconInfo(Icon.Handle(), &info)) return nullptr;
    auto mask = std::make_unique<TBitmap>();
    mask->SetPixelFormat(pf24bit);
    mask->SetSize(Icon.Width(), Icon.Height());
    BITMAPINFO header{};
    header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    header.bmiHeader.biWidth = mask->Width();
    // A negative height asks for a top-down DIB, so row 0 of the copied bits is the top row, as
    // ScanLine(0) is.
    header.bmiHeader.biHeight = -mask->Height();
    header.bmiHeader.biPlanes = 1;
    header.bmiHeader.biBitCount = 24;
    // DIB rows are padded to a multiple of four bytes; for example, a width of 5 needs 15 bytes
    // and gets a stride of 16.
    const int64_t stride = (int64_t{mask->Width()} * 3 + 3) / 4 * 4;
    std::vector<uint8_t> rows(static_cast<size_t>(stride * mask->Height()));
    const int32_t copied =
        GetDIBits(nullptr, info.hbmMask, 0, mask->Height(), rows.data(), &header, DIB_RGB_COLORS);
    // GetIconInfo hands over new bitmaps that the caller must delete, so both are deleted before
    // the result is checked; a failed copy frees them too.
    DeleteObject(info.hbmMask);
    DeleteObject(info.hbmColor);
    // A partial copy answers nil, and the frame then stays opaque.
    if (copied != mask->Height()) return nullptr;
    // Each row is copied without its padding, so the mask's own row layout does not matter.
    for (int32_t y = 0; y < mask->Height(); ++y)
        std::memcpy(mask->ScanLine(y), rows.data() + y * stride,
                    static_cast<size_t>(mask->Width()) * 3);
    return mask;
}

// What a metafile paints: drawn on white and on black, the two pictures combined by exclusive
// or are black where it painted (both the same) and white where the background shows.
std::unique_ptr<TBitmap> MetafileMask(TMetafile& Metafile) {
    std::unique_ptr<TBitmap> white = DrawnBitmap(Metafile, clWhite);
    std::unique_ptr<TBitmap> black = DrawnBitmap(Metafile, clBlack);
    white->Canvas()->CopyMode = cmSrcInvert;
    white->Canvas()->Draw(0, 0, black.get());
    return white;
}

} // namespace

// This always throws, naming the class of each side, or "nil" for a null object.
void RaiseAssignError(const TPersistent* Source, const TPersistent* Dest) {
    const auto name = [](const TPersistent* Object) {
        return Object != nullptr ? ClassName(*Object) : String(u"nil");
    };
    throw EConvertError(u"Cannot assign a " + name(Source) + u" to a " + name(Dest));
}

// A destination that is not a bitmap raises; an image without a bitmap leaves the destination at 0
// by 0.
void AssignBitmapTo(const TPersistent& Self, TBitmap* Own, TPersistent* Dest) {
    auto* bitmap = dynamic_cast<TBitmap*>(Dest);
    if (bitmap == nullptr) RaiseAssignError(&Self, Dest);
    if (Own != nullptr)
        CopyBitmap(*Own, *bitmap);
    else
        bitmap->SetSize(0, 0);
}

void CopyBitmap(TBitmap& Source, TBitmap& Dest) {
    // The format and size are set before the rows are copied, so each destination row has the
    // source's RowLength.
    Dest.SetPixelFormat(Source.PixelFormat());
    Dest.SetSize(Source.Width(), Source.Height());
    const std::vector<TRGBQuad>& table = Source.ColorTable();
    // The colour table of an indexed bitmap takes precedence; a palette is copied only when there
    // is no table.
    if (!table.empty())
        Dest.SetColorTable(0, table.data(), static_cast<int32_t>(table.size()));
    else if (Source.Palette() != nullptr)
        Dest.SetPalette(CopyPalette(Source.Palette()));
    for (int32_t y = 0; y < Source.Height(); ++y)
        std::memcpy(Dest.ScanLine(y), std::as_const(Source).ScanLine(y),
                    static_cast<size_t>(Source.RowLength()));
}

void TGIFSubImage::Assign(TPersistent* Source) {
    // Self-assignment returns at once, because Clear would otherwise erase the source before it is
    // copied.
    if (Source == this) return;
    if (Source == nullptr) {
        Clear();
    } else if (auto* frame = dynamic_cast<TGIFSubImage*>(Source)) {
        AssignFrame(*frame);
    } else if (auto* picture = dynamic_cast<TPicture*>(Source)) {
        // The picture's graphic is assigned by recursion; a picture with no graphic reaches the
        // nil branch and clears the frame.
        Assign(picture->Graphic());
    } else if (auto* bitmap = dynamic_cast<TBitmap*>(Source)) {
        ImportBitmap(*bitmap);
    } else if (auto* graphic = dynamic_cast<TGraphic*>(Source)) {
        AssignGraphic(*graphic);
    } else {
        RaiseAssignError(Source, this);
    }
}

void TGIFSubImage::SetBitmap(TBitmap* Value) {
    FreeBitmap();
    // With nil the frame is left with no cached bitmap; its pixel data stays as it was.
    if (Value != nullptr) Assign(Value);
}

void TGIFSubImage::AssignTo(TPersistent* Dest) {
    AssignBitmapTo(*this, GetBitmap(), Dest);
}

void TGIFSubImage::AssignFrame(const TGIFSubImage& Source) {
    Clear();
    // An empty source leaves this frame cleared.
    if (Source.GetEmpty()) return;
    FImageDescriptor = Source.FImageDescriptor;
    FTransparent = Source.FTransparent;
    // NewImage runs after the descriptor is copied, so the buffer it makes has the source's
    // dimensions and the copy of FDataSize bytes matches.
    NewImage();
    std::memcpy(FData.get(), Source.FData.get(), static_cast<size_t>(FDataSize));
    FColorMap.Assign(Source.FColorMap);
    // Written out and read back, the extensions become this frame's own (a graphic control
    // extension among them becomes this frame's).
    if (Source.FExtensions->GetCount() > 0) {
        TMemoryStream stream;
        Source.FExtensions->SaveToStream(stream);
        stream.SetPosition(0);
        FExtensions->LoadFromStream(stream, this);
    }
    // The source's cached bitmap is copied, so the two frames do not share it.
    if (Source.FBitmap != nullptr) {
        FBitmap = std::make_unique<TBitmap>();
        CopyBitmap(*Source.FBitmap, *FBitmap);
    }
}

void TGIFSubImage::AssignGraphic(TGraphic& Source) {
    Clear();
    if (Source.Empty()) return;
    auto* icon = dynamic_cast<TIcon*>(&Source);
    auto* metafile = dynamic_cast<TMetafile*>(&Source);
    std::unique_ptr<TBitmap> bitmap;
    // A GIF image supplies its bitmap through AssignTo; every other graphic is drawn onto white.
    if (auto* image = dynamic_cast<TGIFImage*>(&Source); image != nullptr) {
        bitmap = std::make_unique<TBitmap>();
        image->AssignTo(bitmap.get());
    } else {
        bitmap = DrawnBitmap(Source, clWhite);
    }
    ImportBitmap(*bitmap);
    std::unique_ptr<TBitmap> mask;
    // Masks are applied after ImportBitmap, because ImportBitmap starts with Clear. An icon or
    // metafile whose mask cannot be built stays opaque.
    if (icon != nullptr) mask = IconMask(*icon);
    if (metafile != nullptr) mask = MetafileMask(*metafile);
    if (mask != nullptr) ApplyMask(*mask);
}

void TGIFSubImage::ConvertProgress(TProgressStage Stage, int32_t Percent) {
    // A frame that belongs to no image reports no progress.
    if (FGIFImage == nullptr) return;
    // A redraw is requested only at the end, and only when a palette change is waiting.
    const bool redraw = Stage == psEnding && FGIFImage->PaletteModified();
    FGIFImage->DoProgress(Stage, static_cast<uint8_t>(Percent), redraw, u"Converting...");
}

void TGIFSubImage::ImportBitmap(TBitmap& Source) {
    Clear();
    if (Source.Empty()) return;
    // A GIF frame stores its width and height in 16 bits, so a bitmap 70000 pixels wide raises
    // here.
    if (Source.Width() > UINT16_MAX || Source.Height() > UINT16_MAX)
        RaiseGIFError(u"Image is too large");
    SetBounds(3, static_cast<uint16_t>(Source.Width()));
    SetBounds(4, static_cast<uint16_t>(Source.Height()));
    // The converted bitmap is not kept as the frame's bitmap: every change of the colour table
    // below drops that, and the frame renders its own from the imported indices.
    std::unique_ptr<TBitmap> converted;
    const TPixelFormat format = Source.PixelFormat();
    // Indexed bitmaps keep their own colours; any other format is reduced with the image's
    // settings, or with the unit defaults when the frame has no image.
    if (format == pf1bit || format == pf4bit || format == pf8bit) {
        converted = std::make_unique<TBitmap>();
        CopyBitmap(Source, *converted);
    } else {
        const TGIFImage* image = FGIFImage;
        converted = ReduceColors(
            &Source, image != nullptr ? image->ReductionMethod : GIFImageDefaultColorReduction,
            image != nullptr ? image->ReductionDither : GIFImageDefaultDitherMode,
            image != nullptr ? image->ReductionBits() : GIFImageDefaultColorReductionBits, nullptr);
    }
    ConvertProgress(psStarting, 0);
    // On failure psEnding is still reported, at 0 percent, before the error propagates, so a
    // progress listener always sees an end.
    try {
        if (converted == nullptr || converted->Empty())
            RaiseGIFError(u"Unsupported color reduction");
        NewImage();
        ImportRows(*converted);
        // The transparent colour is looked up in the original Source, because colour reduction can
        // change the key colour in the converted bitmap.
        if (Source.Transparent()) ApplyMask(*TransparentColorMask(Source));
    } catch (...) {
        ConvertProgress(psEnding, 0);
        throw;
    }
    ConvertProgress(psEnding, 100);
}

void TGIFSubImage::ImportRows(TBitmap& Bitmap) {
    const TPixelFormat format = Bitmap.PixelFormat();
    if (format != pf1bit && format != pf4bit && format != pf8bit) {
        ImportTrueColorRows(Bitmap);
        return;
    }
    // The bitmap's palette becomes the colour table, so the pixel indices are copied unchanged.
    FColorMap.ImportPalette(Bitmap.Palette());
    for (int32_t y = 0; y < Height(); ++y) {
        // For a height of 100, progress is reported at rows 0, 32, 64 and 96, giving 0, 32, 64 and
        // 96 percent.
        if (y % ProgressRows == 0) ConvertProgress(psRunning, y * 100 / Height());
        const auto* src = static_cast<const uint8_t*>(Bitmap.ScanLine(y));
        uint8_t* dst = FData.get() + int64_t{y} * Width();
        if (format == pf8bit) {
            std::memcpy(dst, src, static_cast<size_t>(Width()));
        } else if (format == pf4bit) {
            for (int32_t x = 0; x < Width(); ++x)
                dst[x] = static_cast<uint8_t>(x % 2 == 0 ? src[x / 2] >> 4 : src[x / 2] & 0x0F);
        } else {
            for (int32_t x = 0; x < Width(); ++x)
                dst[x] = static_cast<uint8_t>((src[x / 8] >> (7 - x % 8)) & 1);
        }
    }
}

void TGIFSubImage::ImportTrueColorRows(TBitmap& Bitmap) {
    // Neighbouring pixels mostly repeat a few colours: a ring of the eight most recent colours
    // and their indices spares most searches of the table.
    struct TRecent {
        TColor Color = 0;
        int32_t Index = -1;
    };
    std::array<TRecent, 8> ring;
    size_t newest = 0;
    TDIBReader reader(&Bitmap, pf24bit);
    // The table is rebuilt from empty, holding only the colours this bitmap uses.
    FColorMap.Clear();
    for (int32_t y = 0; y < Height(); ++y) {
        if (y % ProgressRows == 0) ConvertProgress(psRunning, y * 100 / Height());
        const auto* src = static_cast<const uint8_t*>(reader.ScanLine(y));
        uint8_t* dst = FData.get() + int64_t{y} * Width();
        for (int32_t x = 0; x < Width(); ++x) {
            // The row bytes are blue, green, red, so they are passed to RGB in reverse order.
            const TColor color = RGB(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
            size_t at = newest;
            int32_t index = -1;
            // The search walks backwards from the newest slot and stops at the first unused slot
            // (Index -1). A hit makes that slot the newest.
            for (size_t turn = 0; turn < ring.size() && ring[at].Index >= 0; ++turn) {
                if (ring[at].Color == color) {
                    index = ring[at].Index;
                    newest = at;
                    break;
                }
                at = (at + ring.size() - 1) % ring.size();
            }
            if (index < 0) {
                // AddUnique answers the table's index for the colour, adding the colour when it is
                // new. The pair then goes into the slot after newest, replacing whatever that slot
                // held.
                index = FColorMap.AddUnique(color);
                newest = (newest + 1) % ring.size();
                ring[newest] = {color, index};
            }
            dst[x] = static_cast<uint8_t>(index);
        }
    }
}

void TGIFSubImage::ApplyMask(TBitmap& Mask) {
    // Optimising first frees unused entries, which may make room for the transparent index.
    FColorMap.Optimize();
    // A table of 256 entries leaves no index for transparency, and an empty table has nothing to
    // mark; in either case the mask is ignored.
    if (FColorMap.Count() < 1 || FColorMap.Count() > 255) return;
    const int32_t index = FColorMap.Add(clBlack);
    TDIBReader reader(&Mask, pf24bit);
    // A mask smaller than the frame affects only the area where the two overlap.
    const int32_t rows = std::min(Height(), Mask.Height());
    const int32_t columns = std::min(Width(), Mask.Width());
    bool marked = false;
    for (int32_t y = 0; y < rows; ++y) {
        const auto* mask = static_cast<const uint8_t*>(reader.ScanLine(y));
        uint8_t* dst = FData.get() + int64_t{y} * Width();
        for (int32_t x = 0; x < columns; ++x)
            if ((mask[3 * x] | mask[3 * x + 1] | mask[3 * x + 2]) != 0) {
                dst[x] = static_cast<uint8_t>(index);
                marked = true;
            }
    }
    // When no pixel was marked, the added entry is removed again and no extension is made.
    if (!marked) {
        FColorMap.Delete(index);
        return;
    }
    auto control = std::make_unique<TGIFGraphicControlExtension>(this);
    // The extension is linked to this frame before it is filled in and handed to the extension
    // list.
    SetGraphicControlExtension(control.get());
    control->SetTransparent(true);
    control->SetTransparentColorIndex(static_cast<uint8_t>(index));
    FExtensions->Add(std::move(control));
    // The cached bitmap and mask are freed so they are rebuilt with the new transparency.
    FreeBitmap();
    FreeMask();
}
