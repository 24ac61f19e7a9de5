// One GIF frame: content, geometry, loading and saving, palette, rendering and drawing.
#include "gif/GIFFrame.h"

#include "gif/GIFColorReduction.h"
#include "gif/GIFImage.h"
#include "gif/GIFLZW.h"
#include "platform/gfx/Canvas.h"
#include "platform/rtl/WinApi.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// The most pixels one frame may hold (256 MiB of indices).
constexpr int64_t MaxFramePixels = int64_t{1} << 28;

// Bytes of the 8-bit bitmap and the one-bit mask that rendering a frame makes.
int64_t RenderedBytes(int32_t Width, int32_t Height) {
    // Bitmap rows are padded to 4 bytes and mask rows to 2-byte words of 16 pixels. For example,
    // width 10 and height 5 give (12 + 2) × 5 = 70 bytes.
    const int64_t bitmapRow = (int64_t{Width} + 3) / 4 * 4;
    const int64_t maskRow = (int64_t{Width} + 15) / 16 * 2;
    return (bitmapRow + maskRow) * Height;
}

} // namespace

TGIFSubImage::TGIFSubImage(TGIFImage* GIFImage)
    : TGIFItem(GIFImage), FColorMap(this), FExtensions(std::make_unique<TGIFExtensionList>(this)) {}

TGIFSubImage::~TGIFSubImage() {
    // The list hands back its owning pointer, which is released rather than deleted, because this
    // object is already being destroyed.
    if (FGIFImage != nullptr) FGIFImage->Images().Remove(this).release();
    // Extensions go first: a graphic control extension's destructor calls back into this frame, so
    // the frame's members must still be alive.
    FExtensions->Clear();
    FreeBitmap();
    FreeMask();
    // The local palette is owned by the frame: GetPalette creates it and SetPalette replaces it.
    if (FLocalPalette != nullptr) DeleteObject(FLocalPalette);
}

void TGIFSubImage::Clear() {
    FExtensions->Clear();
    FColorMap.Clear();
    FreeImage();
    FImageDescriptor.Width = 0;
    FImageDescriptor.Height = 0;
    FTransparent = false;
    // The extension list, including any linked graphic control block, is already gone, so the link
    // is dropped here too.
    FGCE = nullptr;
    FreeBitmap();
    FreeMask();
}

bool TGIFSubImage::GetEmpty() const {
    return FData == nullptr || FDataSize == 0 || Width() == 0 || Height() == 0;
}

void TGIFSubImage::FreeImage() {
    FData.reset();
    FDataSize = 0;
}

void TGIFSubImage::AllocateImage() {
    FreeImage();
    // A zero width or height leaves no buffer.
    const int64_t size = int64_t{Width()} * Height();
    if (size == 0) return;
    // The limit is 2^28 pixels. For example, 20000×20000 = 400,000,000 is refused.
    if (size > MaxFramePixels) RaiseGIFError(u"Image is too large");
    // nothrow new turns a failed allocation into a GIF error rather than std::bad_alloc.
    FData.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
    if (FData == nullptr) RaiseGIFError(u"Out of memory for the image");
    FDataSize = size;
}

void TGIFSubImage::NewImage() {
    AllocateImage();
    // Zero-filled, so every pixel starts at colour index 0.
    if (FData != nullptr) std::memset(FData.get(), 0, static_cast<size_t>(FDataSize));
}

void TGIFSubImage::NeedImage() {
    if (FData != nullptr) return;
    // Raises rather than silently returning a null buffer for a frame with no area.
    if (int64_t{Width()} * Height() == 0) RaiseGIFError(u"Image is empty");
    NewImage();
}

uint8_t* TGIFSubImage::GetScanline(int32_t Y) {
    // Y is checked before allocating, so a bad row never creates a buffer.
    if (Y < 0 || Y >= Height()) RaiseGIFError(u"Invalid pixel coordinates");
    NeedImage();
    // Rows are stored without padding. For example, width 100 and Y 3 start at offset 300.
    return FData.get() + int64_t{Y} * Width();
}

uint8_t TGIFSubImage::GetPixel(int32_t X, int32_t Y) {
    if (X < 0 || X >= Width()) RaiseGIFError(u"Invalid pixel coordinates");
    return GetScanline(Y)[X];
}

TGIFColorMap& TGIFSubImage::GetActiveColorMap() {
    // The local map is used when it is non-empty. Otherwise the image's global map is used if it
    // has colours, and the empty local map as a last resort.
    if (FColorMap.Count() > 0 || FGIFImage == nullptr) return FColorMap;
    TGIFColorMap& global = FGIFImage->GetColorMap();
    return global.Count() > 0 ? static_cast<TGIFColorMap&>(global) : FColorMap;
}

void TGIFSubImage::SetInterlaced(bool Value) {
    FImageDescriptor.PackedFields =
        static_cast<uint8_t>((FImageDescriptor.PackedFields & ~0x40) | (Value ? 0x40 : 0));
}

TGIFVersion TGIFSubImage::GetVersion() const {
    // An optimized colour map or any extension needs the later version. Otherwise the earlier one
    // is reported.
    return FColorMap.Optimized() || FExtensions->GetCount() > 0 ? gv89a : gv87a;
}

void TGIFSubImage::Prepare() {
    if (FColorMap.Count() > 0) {
        // With a local map: 0x80 marks it present, 0x20 marks it optimized, and the low three bits
        // come from GetColorResolution. For example, optimized with 7 gives 0xA7.
        uint8_t packed = 0x80;
        if (FColorMap.Optimized()) packed |= 0x20;
        packed |= static_cast<uint8_t>(GetColorResolution() & 7);
        FImageDescriptor.PackedFields = packed;
    } else {
        // Without a local map, only bits 0x40 (the interlace bit from SetInterlaced) and 0x18 are
        // kept.
        FImageDescriptor.PackedFields &= 0x58;
    }
}

// Streams.

void TGIFSubImage::LoadFromStream(TStream& Stream) {
    // Cleared first, so a reused frame does not keep old extensions, colours or pixels.
    Clear();
    // Extensions come before the descriptor. The list leaves the stream on the separator byte, and
    // any graphic control block has already set the transparent flag used below.
    FExtensions->LoadFromStream(Stream, this);
    uint8_t next = 0;
    // Extensions the end of the stream follows, without a frame or the trailer, are what the cut
    // left of a frame: no frame is made of them.
    if (Stream.Read(&next, 1) != 1) throw GIFEndOfData(u"Premature end of data");
    Stream.Seek(-1, soCurrent);
    // The trailer or a zero byte means no frame follows. The frame stays empty, with zero width
    // and height.
    if (next == ';' || next == 0) return;
    StreamReadExact(Stream, &FImageDescriptor, sizeof(FImageDescriptor));
    // A zero width or height is replaced by the logical screen size.
    if (FImageDescriptor.Width == 0 || FImageDescriptor.Height == 0) {
        FImageDescriptor.Width = FGIFImage != nullptr ? FGIFImage->Header().Width() : 0;
        FImageDescriptor.Height = FGIFImage != nullptr ? FGIFImage->Header().Height() : 0;
        Warning(gsWarning, u"Image exceeds Logical Screen size");
    }
    if ((FImageDescriptor.PackedFields & 0x80) != 0)
        FColorMap.LoadFromStream(Stream, 2 << (FImageDescriptor.PackedFields & 7));
    // The frame's own data must be able to stand for its storage, and the storage of all frames
    // of the load counts together: a frame is allocated only when the budget takes it. Its
    // rendered bitmap counts too, made on load or when the frame is first drawn. The frame is
    // counted as the library's GIF reader counts it, so that a file one refuses the other
    // refuses too: its indexes, 24-bit pixels and, with a transparent colour, an 8-bit mask,
    // which cover the unit's own bitmap and 1-bit mask. The image's first frame, where it covers
    // the logical screen, holds the screen's cached bitmap too, a copy of its 8-bit bitmap
    // (TGIFImage::FitScreenToBudget): the frame's data pays for that copy with the frame.
    const int64_t pixels = int64_t{Width()} * Height();
    const int64_t codeSizeAt = Stream.GetPosition();
    // Measures the compressed sub-blocks after the code-size byte, then returns so Decompress
    // reads from that byte.
    Stream.SetPosition(codeSizeAt + 1);
    const int64_t dataBytes = MeasureSubBlocks(Stream);
    Stream.SetPosition(codeSizeAt);
    // For example, width 10 and height 5 with transparency give 50 + 32 × 5 + 12 × 5 = 270 bytes,
    // or 210 without transparency.
    const int64_t readerBytes = pixels + (int64_t{Width()} * 3 + 3) / 4 * 4 * Height() +
                                (FTransparent ? (int64_t{Width()} + 3) / 4 * 4 * Height() : 0);
    // The image list is still empty only for the first frame, which has not yet been added.
    const bool screenCopy = FGIFImage != nullptr && FGIFImage->Images().GetCount() == 0 &&
                            Width() == FGIFImage->Width() && Height() == FGIFImage->Height();
    // With the same 10×5 frame covering the screen: 50 + 70 + 12 × 5 = 180. The larger of the two
    // estimates, 270, is committed.
    const int64_t unitBytes = pixels + RenderedBytes(Width(), Height()) +
                              (screenCopy ? (int64_t{Width()} + 3) / 4 * 4 * Height() : 0);
    CommitImageStorage(std::max(readerBytes, unitBytes), dataBytes, StreamBytesLeft(Stream));
    // A frame its data does not cover leaves the stream at its end: the list sees the cut.
    Decompress(Stream);
    // The global switch renders the frame at once. Otherwise GetBitmap renders on first use.
    if (GIFImageRenderOnLoad) GetBitmap();
}

void TGIFSubImage::SaveToStream(TStream& Stream) {
    FExtensions->SaveToStream(Stream);
    // An empty frame writes only its extensions, with no descriptor or data.
    if (GetEmpty()) return;
    // The packed fields are refreshed first, so the descriptor matches the colour map written
    // after it.
    Prepare();
    Stream.WriteBuffer(&FImageDescriptor, sizeof(FImageDescriptor));
    FColorMap.SaveToStream(Stream);
    Compress(Stream);
}

bool TGIFSubImage::Decompress(TStream& Stream) {
    // The decoder sets the pixels its data does not reach to the fill, so the buffer is not
    // filled twice.
    AllocateImage();
    // Unreached pixels take the transparent index only when the frame is transparent and linked to
    // a graphic control block. Otherwise they take 0.
    const uint8_t fill = FTransparent && FGCE != nullptr ? FGCE->GetTransparentColorIndex() : 0;
    return DecodeGIFImageData(
        Stream, FData.get(), FData != nullptr ? Width() : 0, FData != nullptr ? Height() : 0,
        GetInterlaced(), fill,
        [this](TGIFSeverity Severity, const String& Message) { Warning(Severity, Message); });
}

void TGIFSubImage::Compress(TStream& Stream) {
    std::unique_ptr<TGIFEncoder> encoder;
    // RLE is used only when the image asks for it. A frame without an image always uses LZW.
    if (FGIFImage != nullptr && FGIFImage->CompressionMethod == gcRLE)
        encoder = std::make_unique<TRLEEncoder>();
    else
        encoder = std::make_unique<TLZWEncoder>();
    encoder->OnWarning = [this](TGIFSeverity Severity, const String& Message) {
        Warning(Severity, Message);
    };
    int32_t bits = 0;
    int32_t limit = 0;
    if (FColorMap.Count() > 0) {
        bits = FColorMap.GetBitsPerPixel();
        limit = FColorMap.Count();
    } else {
        // With no local map, the limit is the full range for the bit count. For example, 8 bits
        // give 256.
        bits = FGIFImage != nullptr ? FGIFImage->SaveBitsPerPixel() : 8;
        limit = 1 << bits;
    }
    encoder->EncodeBlock(Stream, bits, Width(), Height(), GetInterlaced(), FData.get(), limit);
}

// Geometry.

uint16_t TGIFSubImage::GetBounds(int32_t Index) const {
    switch (Index) {
    case 1:
        return FImageDescriptor.Left;
    case 2:
        return FImageDescriptor.Top;
    case 3:
        return FImageDescriptor.Width;
    case 4:
        return FImageDescriptor.Height;
    default:
        return 0;
    }
}

void TGIFSubImage::SetBounds(int32_t Index, uint16_t Value) {
    uint16_t bounds[4] = {FImageDescriptor.Left, FImageDescriptor.Top, FImageDescriptor.Width,
                          FImageDescriptor.Height};
    // Indexes outside 1 to 4 are ignored. A valid change goes through DoSetBounds, so resizing and
    // screen growth apply.
    if (Index < 1 || Index > 4) return;
    bounds[Index - 1] = Value;
    DoSetBounds(bounds[0], bounds[1], bounds[2], bounds[3]);
}

void TGIFSubImage::DoSetBounds(uint16_t Left, uint16_t Top, uint16_t Width, uint16_t Height) {
    const bool resized = Width != FImageDescriptor.Width || Height != FImageDescriptor.Height;
    FImageDescriptor.Left = Left;
    FImageDescriptor.Top = Top;
    FImageDescriptor.Width = Width;
    FImageDescriptor.Height = Height;
    // A size change discards the pixels and gives a zero-filled buffer. A move alone keeps them.
    if (resized) {
        FreeBitmap();
        FreeMask();
        NewImage();
    }
    if (FGIFImage == nullptr) return;
    bool warned = false;
    TGIFHeader& header = FGIFImage->Header();
    // For example, a screen 100 wide with Left 50 and Width 80 warns and widens the screen to 130.
    // A screen width of 0 is widened without a warning.
    if (header.Width() < Left + Width) {
        if (header.Width() > 0) {
            Warning(gsWarning, u"Image width too small for contained frames");
            warned = true;
        }
        FGIFImage->SetWidth(Left + Width);
    }
    if (header.Height() < Top + Height) {
        if (header.Height() > 0) {
            Warning(gsWarning, u"Image height too small for contained frames");
            warned = true;
        }
        FGIFImage->SetHeight(Top + Height);
    }
    // The summary warning follows only when a non-zero screen had to grow.
    if (warned) Warning(gsWarning, u"Image exceeds Logical Screen size");
}

TRect TGIFSubImage::GetBoundsRect() const {
    // Right and Bottom are exclusive here.
    return {Left(), Top(), Left() + Width(), Top() + Height()};
}

void TGIFSubImage::SetBoundsRect(const TRect& R) {
    // Right and Bottom are taken as inclusive here. For example, {0,0,9,9} gives a 10×10 frame.
    DoSetBounds(static_cast<uint16_t>(R.Left), static_cast<uint16_t>(R.Top),
                static_cast<uint16_t>(R.Right - R.Left + 1),
                static_cast<uint16_t>(R.Bottom - R.Top + 1));
}

TRect TGIFSubImage::GetClientRect() const {
    return {0, 0, Width(), Height()};
}

TRect TGIFSubImage::ScaleRect(const TRect& R) const {
    const int32_t imageWidth = FGIFImage != nullptr ? FGIFImage->Width() : 0;
    const int32_t imageHeight = FGIFImage != nullptr ? FGIFImage->Height() : 0;
    // Without a logical screen size, the rectangle is returned unchanged.
    if (imageWidth == 0 || imageHeight == 0) return R;
    // The frame's place on the screen is mapped proportionally into R. For example, on a 200-wide
    // screen, Left 50 and Width 100 in a 400-wide R give left 100 and right 300.
    return {R.Left + MulDiv(Left(), R.Width(), imageWidth),
            R.Top + MulDiv(Top(), R.Height(), imageHeight),
            R.Left + MulDiv(Left() + Width(), R.Width(), imageWidth),
            R.Top + MulDiv(Top() + Height(), R.Height(), imageHeight)};
}

// Palette.

HPALETTE TGIFSubImage::GetPalette() {
    // Order: the rendered bitmap's palette, the cached local palette, the web palette when
    // dithering, the exported local map, then the image's palette. Only the third and fourth are
    // cached in FLocalPalette.
    if (FBitmap != nullptr && FBitmap->Palette() != nullptr) return FBitmap->Palette();
    if (FLocalPalette != nullptr) return FLocalPalette;
    if (FGIFImage != nullptr && FGIFImage->GetDoDither()) {
        FLocalPalette = WebPalette();
        return FLocalPalette;
    }
    if (FColorMap.Count() > 0) {
        FLocalPalette = FColorMap.ExportPalette();
        return FLocalPalette;
    }
    return FGIFImage != nullptr ? FGIFImage->GetPalette() : nullptr;
}

void TGIFSubImage::SetPalette(HPALETTE Value) {
    if (Value == FLocalPalette) return;
    // The frame takes ownership of Value and deletes the palette it replaces.
    if (FLocalPalette != nullptr) DeleteObject(FLocalPalette);
    FLocalPalette = Value;
    // A bitmap built with another palette is dropped and the image is told, so the next draw
    // renders again.
    if (FBitmap != nullptr && FBitmap->Palette() != Value) {
        FreeBitmap();
        if (FGIFImage != nullptr) FGIFImage->FrameChanged();
    }
}

// Rendering.

void TGIFSubImage::FreeBitmap() {
    FBitmap.reset();
}

void TGIFSubImage::FreeMask() {
    if (FMask != nullptr) DeleteObject(FMask);
    FMask = nullptr;
    FMaskBits.clear();
    // Set so the next render builds a fresh mask.
    FNeedMask = true;
}

void TGIFSubImage::SetHasBitmap(bool Value) {
    if (Value)
        GetBitmap();
    else
        FreeBitmap();
}

bool TGIFSubImage::HasMask() {
    // The mask is made only while rendering, so a transparent frame still needing one is rendered
    // again.
    if (FNeedMask && FTransparent) {
        FreeBitmap();
        GetBitmap();
    }
    return FMask != nullptr;
}

void TGIFSubImage::MakeMask(std::vector<uint8_t> Bits, bool AnySet) {
    if (FMask != nullptr) DeleteObject(FMask);
    FMask = nullptr;
    FMaskBits.clear();
    // With no transparent pixel, no handle is made and FMask stays null, so HasMask reports false.
    if (!AnySet) return;
    // Rows were built in 2-byte words, matching the word-aligned rows a 1-bit bitmap uses.
    FMask = CheckGDIHandle(CreateBitmap(Width(), Height(), 1, 1, Bits.data()));
    // The bits are kept for the per-pixel test in MaskedStretchCopy.
    FMaskBits = std::move(Bits);
}

void TGIFSubImage::RenderProgress(int32_t Row) {
    // Reports every 32 rows. For example, row 64 of 200 gives 32%. Height is non-zero because
    // callers render only non-empty frames.
    if (FGIFImage != nullptr && Row % 32 == 0)
        FGIFImage->DoProgress(psRunning, static_cast<uint8_t>(int64_t{Row} * 100 / Height()), false,
                              u"Rendering...");
}

TBitmap* TGIFSubImage::GetBitmap() {
    // Cached, so repeated calls render once until FreeBitmap.
    if (FBitmap != nullptr) return FBitmap.get();
    if (GetEmpty()) return nullptr;
    if (FGIFImage != nullptr) FGIFImage->DoProgress(psStarting, 0, false, u"Rendering...");
    try {
        const bool dither = FGIFImage != nullptr && FGIFImage->GetDoDither();
        FBitmap = dither ? DoGetDitherBitmap() : DoGetBitmap();
    } catch (...) {
        // The ending notice is sent before rethrowing, so start and end notices always pair.
        if (FGIFImage != nullptr) FGIFImage->DoProgress(psEnding, 0, false, u"Rendering...");
        throw;
    }
    // The image keeps no bitmap of its own here, so no palette change awaits a redraw.
    if (FGIFImage != nullptr) FGIFImage->DoProgress(psEnding, 100, false, u"Rendering...");
    return FBitmap.get();
}

std::unique_ptr<TBitmap> TGIFSubImage::DoGetBitmap() {
    auto bitmap = std::make_unique<TBitmap>();
    HPALETTE palette = GetPalette();
    if (GetEmpty()) {
        bitmap->SetPixelFormat(pf8bit);
        bitmap->SetSize(Width(), Height());
        // The bitmap gets its own copy of the handle, leaving the frame's palette owned by the
        // frame.
        if (palette != nullptr) bitmap->SetPalette(CopyPalette(palette));
        return bitmap;
    }
    // The mask is built only once per FreeMask; clearing FNeedMask stops later renders from
    // rebuilding it.
    const bool wantMask = FNeedMask && FTransparent && FGCE != nullptr;
    FNeedMask = false;
    // For example, width 20 gives (35 / 16) × 2 = 4 bytes per mask row.
    const int32_t maskRow = (Width() + 15) / 16 * 2;
    std::vector<uint8_t> mask(wantMask ? static_cast<size_t>(int64_t{maskRow} * Height()) : 0);
    bool anySet = false;
    const uint8_t transparent = FGCE != nullptr ? FGCE->GetTransparentColorIndex() : 0;
    {
        // The writer lives only inside this block, so it is gone before the mask is made and the
        // bitmap is returned.
        TDIBWriter writer(bitmap.get(), pf8bit, Width(), Height(), palette);
        for (int32_t y = 0; y < Height(); ++y) {
            CheckLoadStop(Width());
            RenderProgress(y);
            const uint8_t* src = FData.get() + int64_t{y} * Width();
            std::memcpy(writer.ScanLine(y), src, static_cast<size_t>(Width()));
            if (!wantMask) continue;
            uint8_t* maskRowBits = mask.data() + int64_t{y} * maskRow;
            for (int32_t x = 0; x < Width(); ++x)
                if (src[x] == transparent) {
                    // The most significant bit comes first. For example, x = 10 sets 0x20 in byte
                    // 1.
                    maskRowBits[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
                    anySet = true;
                }
        }
    }
    if (wantMask) MakeMask(std::move(mask), anySet);
    return bitmap;
}

std::unique_ptr<TBitmap> TGIFSubImage::DoGetDitherBitmap() {
    auto bitmap = std::make_unique<TBitmap>();
    HPALETTE palette = GetPalette();
    if (GetEmpty()) {
        bitmap->SetPixelFormat(pf8bit);
        bitmap->SetSize(Width(), Height());
        if (palette != nullptr) bitmap->SetPalette(CopyPalette(palette));
        return bitmap;
    }
    // The colours of all 256 indices; indices beyond the table take its first colour.
    TGIFColorMap& map = GetActiveColorMap();
    TGIFColor colors[256];
    // An empty map leaves the entries default-constructed.
    for (int32_t i = 0; i < 256 && map.Count() > 0; ++i)
        colors[i] = map.Data()[i < map.Count() ? i : 0];
    const bool wantMask = FNeedMask && FTransparent && FGCE != nullptr;
    FNeedMask = false;
    const int32_t maskRow = (Width() + 15) / 16 * 2;
    std::vector<uint8_t> mask(wantMask ? static_cast<size_t>(int64_t{maskRow} * Height()) : 0);
    bool anySet = false;
    const uint8_t transparent = FGCE != nullptr ? FGCE->GetTransparentColorIndex() : 0;
    TNetscapeColorLookup lookup;
    uint8_t r, g, b;
    const TGIFColor& tc = colors[transparent];
    // Rows are pre-filled with the web entry nearest the transparent colour, so skipped masked
    // pixels hold it.
    const auto transparentFill =
        static_cast<uint8_t>(lookup.NearestColor(tc.Red, tc.Green, tc.Blue, r, g, b));
    TFloydSteinbergDitherer ditherer(Width(), &lookup);
    {
        TDIBWriter writer(bitmap.get(), pf8bit, Width(), Height(), palette);
        for (int32_t y = 0; y < Height(); ++y) {
            CheckLoadStop(Width());
            RenderProgress(y);
            const uint8_t* src = FData.get() + int64_t{y} * Width();
            auto* dst = static_cast<uint8_t*>(writer.ScanLine(y));
            uint8_t* maskRowBits = wantMask ? mask.data() + int64_t{y} * maskRow : nullptr;
            if (wantMask) std::memset(dst, transparentFill, static_cast<size_t>(Width()));
            // The ditherer chooses the column order. The row ends when it answers a column outside
            // 0 to Width−1.
            for (int32_t x = ditherer.Column(); x >= 0 && x < Width(); x = ditherer.Column()) {
                if (wantMask && src[x] == transparent) {
                    maskRowBits[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
                    anySet = true;
                    // Advances the ditherer past a masked pixel without drawing it.
                    ditherer.SkipPixel();
                    continue;
                }
                const TGIFColor& c = colors[src[x]];
                dst[x] =
                    static_cast<uint8_t>(ditherer.DitherPixel(c.Red, c.Green, c.Blue, r, g, b));
            }
            // Closes the row so the ditherer can start the next one.
            ditherer.EndRow();
        }
    }
    if (wantMask) MakeMask(std::move(mask), anySet);
    return bitmap;
}

// Drawing.

void TGIFSubImage::Draw(TCanvas& ACanvas, const TRect& Rect, bool DoTransparent, bool DoTile) {
    // When tiling, Rect is used as it stands. Otherwise it is first narrowed to this frame's part
    // of the screen.
    StretchDraw(ACanvas, DoTile ? Rect : ScaleRect(Rect), DoTransparent, DoTile);
}

void TGIFSubImage::MaskedStretchCopy(TCanvas& ACanvas, const TRect& Dest) {
    TBitmap* bitmap = GetBitmap();
    // Callers reach this only after HasMask, so FMaskBits holds the mask rows.
    if (bitmap == nullptr || Dest.IsEmpty()) return;
    HDC dc = ACanvas.Handle();
    const int32_t maskRow = (Width() + 15) / 16 * 2;
    const std::vector<TRGBQuad>& table = bitmap->ColorTable();
    for (int32_t y = Dest.Top; y < Dest.Bottom; ++y) {
        // Nearest-neighbour sampling. For example, a 200-pixel destination over a 100-pixel frame
        // maps x offset 37 to column 18.
        const auto sy = static_cast<int32_t>(int64_t{y - Dest.Top} * Height() / Dest.Height());
        const auto* row = static_cast<const uint8_t*>(bitmap->ScanLine(sy));
        const uint8_t* maskBits = FMaskBits.data() + int64_t{sy} * maskRow;
        for (int32_t x = Dest.Left; x < Dest.Right; ++x) {
            const auto sx = static_cast<int32_t>(int64_t{x - Dest.Left} * Width() / Dest.Width());
            // Pixels with their mask bit set are left as the canvas had them.
            if ((maskBits[sx >> 3] & (0x80 >> (sx & 7))) != 0) continue;
            const TRGBQuad& c = table[row[sx]];
            SetPixelV(dc, x, y, RGB(c.rgbRed, c.rgbGreen, c.rgbBlue));
        }
    }
}

void TGIFSubImage::StretchDraw(TCanvas& ACanvas, const TRect& Rect, bool DoTransparent,
                               bool DoTile) {
    // HasMask may render the frame to build the mask.
    const bool masked = DoTransparent && FTransparent && HasMask();
    auto drawAt = [&](const TRect& Dest) {
        if (masked)
            MaskedStretchCopy(ACanvas, Dest);
        else if (TBitmap* bitmap = GetBitmap())
            ACanvas.StretchDraw(Dest, bitmap);
    };
    if (!DoTile) {
        drawAt(Rect);
        return;
    }
    const int32_t stepX = FGIFImage != nullptr ? FGIFImage->Width() : 0;
    const int32_t stepY = FGIFImage != nullptr ? FGIFImage->Height() : 0;
    if (stepX <= 0 || stepY <= 0 || Width() == 0 || Height() == 0) return;
    // Tiles step by the logical screen size from the frame's offset, each at the frame's own
    // unscaled size. For example, with a 100-wide screen and Left 10, tiles start at Rect.Left+10,
    // +110 and so on.
    for (int32_t y = Rect.Top + Top(); y < Rect.Bottom; y += stepY)
        for (int32_t x = Rect.Left + Left(); x < Rect.Right; x += stepX)
            drawAt({x, y, x + Width(), y + Height()});
}
