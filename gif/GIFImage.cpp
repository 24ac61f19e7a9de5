// The GIF graphic: settings, header and frames, version and colour values, cached bitmap and
// palette, copying, streams, clipboard, warnings, and the unit's start-up.
#include "gif/GIFImage.h"

#include "gif/GIFFrame.h"
#include "gif/GIFImport.h"
#include "gif/GIFPainter.h"
#include "platform/gfx/Canvas.h"
#include "platform/gfx/Picture.h"
#include "platform/rtl/LoadBudget.h"
#include "platform/rtl/SysUtils.h"
#include "platform/ui/Clipbrd.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

// The constructor copies these into each new image's draw options, so a later change here affects
// only images made afterwards; Register clears goLoop from them.
TGIFDrawOptions GIFImageDefaultDrawOptions = DrawOption(goAsync) | DrawOption(goTransparent) |
                                             DrawOption(goAnimate) | DrawOption(goLoop) |
                                             DrawOption(goDither) | DrawOption(goAutoDither);
TColorReduction GIFImageDefaultColorReduction = rmNetscape;
int32_t GIFImageDefaultColorReductionBits = 8;
TDitherMode GIFImageDefaultDitherMode = dmNearest;
TGIFCompression GIFImageDefaultCompression = gcLZW;
TThreadPriority GIFImageDefaultThreadPriority = tpNormal;
int32_t GIFImageDefaultAnimationSpeed = 100;
bool GIFImageRenderOnLoad = false;
bool GIFImageOptimizeOnStream = false;
bool DoAutoDither = false;
// Set by InitializeGIFImage: true when the screen has 8 or fewer bits per pixel, and it decides
// whether auto-dithering applies.
bool PaletteDevice = false;
// Stays 0 until InitializeGIFImage registers the format; LoadFromClipboardFormat checks for 0
// before treating a format as GIF.
uint16_t CF_GIF = 0;

namespace {

// The same factory is registered for the file extension and for the clipboard format, and
// FinalizeGIFImage unregisters by this function.
std::unique_ptr<TGraphic> NewGIFImage() {
    return std::make_unique<TGIFImage>();
}

// Guards UnitStarted so that start-up and shut-down each run once per pairing; a repeated call
// returns at once.
std::mutex UnitLock;
bool UnitStarted = false;

} // namespace

void InitializeGIFImage() {
    const std::lock_guard guard(UnitLock);
    if (UnitStarted) return;
    UnitStarted = true;
    TPicture::RegisterFileFormat(u"gif", u"GIF Image", NewGIFImage);
    CF_GIF = static_cast<uint16_t>(RegisterClipboardFormatW(u"GIF Image"));
    TPicture::RegisterClipboardFormat(CF_GIF, NewGIFImage);
    // Every device context answers for the screen.
    HDC screen = CreateCompatibleDC(nullptr);
    // Colour depth is bits per pixel times planes: 8 bits on 1 plane gives 8, a palette device
    // with auto-dithering on; 32 bits on 1 plane turns both off.
    const int32_t bits = GetDeviceCaps(screen, BITSPIXEL) * GetDeviceCaps(screen, PLANES);
    DeleteDC(screen);
    PaletteDevice = bits < 9;
    DoAutoDither = PaletteDevice;
}

void FinalizeGIFImage() {
    const std::lock_guard guard(UnitLock);
    if (!UnitStarted) return;
    UnitStarted = false;
    TPicture::UnregisterGraphicClass(NewGIFImage);
}

void Register() {
    // Only the defaults lose goLoop; images that already exist keep their own options.
    GIFImageDefaultDrawOptions &= static_cast<TGIFDrawOptions>(~DrawOption(goLoop));
}

TGIFImage::TGIFImage()
    : FImages(std::make_unique<TGIFImageList>(this)), FHeader(std::make_unique<TGIFHeader>(this)),
      FDrawOptions(GIFImageDefaultDrawOptions), FReductionBits(GIFImageDefaultColorReductionBits),
      FAnimationSpeed(GIFImageDefaultAnimationSpeed) {
    ReductionMethod = GIFImageDefaultColorReduction;
    ReductionDither = GIFImageDefaultDitherMode;
    CompressionMethod = GIFImageDefaultCompression;
    PainterPriority = GIFImageDefaultThreadPriority;
    // Clear sets the header to a 0 x 0 screen with an empty colour table and drops any palette, so
    // a new image starts empty.
    Clear();
}

TGIFImage::~TGIFImage() {
    ReleasePainters();
    FImages->Clear();
    FreePalette();
}

void TGIFImage::Clear() {
    // Painting stops before the frames it may be drawing are freed.
    PaintStop();
    FImages->Clear();
    FHeader->ColorMap().Clear();
    FHeader->SetWidth(0);
    FHeader->SetHeight(0);
    FHeader->Prepare();
    // SetPalette(nullptr) frees the global palette; if the cached bitmap holds another palette, it
    // also drops the bitmap and marks the palette modified.
    SetPalette(nullptr);
}

int32_t TGIFImage::Add(std::unique_ptr<TGIFSubImage> Frame) {
    // The cached bitmap shows the old set of frames, so it is dropped after each add.
    const int32_t index = FImages->Add(std::move(Frame));
    FreeBitmap();
    Changed();
    return index;
}

int32_t TGIFImage::Add(TPersistent* Source) {
    // A frame passed in is adopted: the unique_ptr takes ownership of the raw pointer, so the
    // caller must not free it. Any other graphic is copied into a new frame, and a non-graphic
    // raises.
    if (auto* frame = dynamic_cast<TGIFSubImage*>(Source))
        return Add(std::unique_ptr<TGIFSubImage>(frame));
    if (dynamic_cast<TGraphic*>(Source) == nullptr)
        RaiseGIFError(u"Object type not supported for operation");
    auto frame = std::make_unique<TGIFSubImage>(this);
    frame->Assign(Source);
    return Add(std::move(frame));
}

void TGIFImage::SetWidth(int32_t Value) {
    for (int32_t i = 0; i < FImages->GetCount(); ++i) {
        const TGIFSubImage* frame = FImages->GetImage(i);
        // The screen must reach every frame's right edge: a frame at Left 10 with Width 20 needs a
        // width of at least 30. The check runs before the equality test, so even an unchanged
        // value is checked.
        if (frame->Left() + frame->Width() > Value)
            RaiseGIFError(u"Image width too small for contained frames");
    }
    if (Value == Width()) return;
    FHeader->SetWidth(static_cast<uint16_t>(Value));
    FreeBitmap();
    Changed();
}

void TGIFImage::SetHeight(int32_t Value) {
    for (int32_t i = 0; i < FImages->GetCount(); ++i) {
        const TGIFSubImage* frame = FImages->GetImage(i);
        // The same rule for the bottom edge, Top + Height.
        if (frame->Top() + frame->Height() > Value)
            RaiseGIFError(u"Image height too small for contained frames");
    }
    if (Value == Height()) return;
    FHeader->SetHeight(static_cast<uint16_t>(Value));
    FreeBitmap();
    Changed();
}

void TGIFImage::SetBackgroundColorIndex(uint8_t Value) {
    // Header values change without dropping the cached bitmap; only listeners are told.
    FHeader->SetBackgroundColorIndex(Value);
    Changed();
}

void TGIFImage::SetBackgroundColor(TColor Value) {
    FHeader->SetBackgroundColor(Value);
    Changed();
}

void TGIFImage::SetAspectRatio(uint8_t Value) {
    FHeader->SetAspectRatio(Value);
    Changed();
}

// An image without frames gives gvUnknown.
TGIFVersion TGIFImage::GetVersion() const {
    TGIFVersion version = gvUnknown;
    for (int32_t i = 0; i < FImages->GetCount(); ++i) {
        version = std::max(version, FImages->GetImage(i)->GetVersion());
        // The loop stops at the first frame whose version is above gv87a.
        if (version > gv87a) break;
    }
    return version;
}

int32_t TGIFImage::GetColorResolution() const {
    // The largest of the header's value and every frame's, each frame giving its bits per pixel
    // minus one.
    int32_t result = FHeader->GetColorResolution();
    for (int32_t i = 0; i < FImages->GetCount(); ++i)
        result = std::max(result, FImages->GetImage(i)->GetColorResolution());
    return result;
}

int32_t TGIFImage::GetBitsPerPixel() const {
    int32_t result = FHeader->GetBitsPerPixel();
    for (int32_t i = 0; i < FImages->GetCount(); ++i)
        result = std::max(result, FImages->GetImage(i)->GetBitsPerPixel());
    return result;
}

// Only a graphic control extension with its transparent flag set counts; a frame's own transparent
// flag is not consulted.
bool TGIFImage::GetIsTransparent() const {
    for (int32_t i = 0; i < FImages->GetCount(); ++i) {
        const TGIFGraphicControlExtension* gce = FImages->GetImage(i)->GraphicControlExtension();
        if (gce != nullptr && gce->GetTransparent()) return true;
    }
    return false;
}

bool TGIFImage::GetDoDither() const {
    // With the default options, goDither and goAutoDither are both set, so a 32-bit screen
    // (DoAutoDither false) renders undithered, while an 8-bit one dithers.
    return (FDrawOptions & DrawOption(goDither)) != 0 &&
           ((FDrawOptions & DrawOption(goAutoDither)) == 0 || DoAutoDither);
}

void TGIFImage::SetDrawOptions(TGIFDrawOptions Value) {
    // Setting the same options does nothing; any change stops the draw painter before the options
    // change under it.
    if (Value == FDrawOptions) return;
    StopDraw();
    FDrawOptions = Value;
    // Rendering depends on the dithering options: every derived bitmap goes.
    Pack();
    Changed();
}

void TGIFImage::SetReductionBits(int32_t Value) {
    // Accepted range is 3 to 8 inclusive; listeners are not told.
    if (Value < 3 || Value > 8) RaiseGIFError(u"Invalid Bits Per Pixel value");
    FReductionBits = Value;
}

void TGIFImage::SetAnimationSpeed(int32_t Value) {
    // Clamped to 0..1000, so 1500 becomes 1000; the new speed is handed to a running draw painter
    // under the painter lock.
    Value = std::clamp(Value, 0, 1000);
    if (Value == FAnimationSpeed) return;
    FAnimationSpeed = Value;
    TCriticalSectionLock lock(FPainterLock);
    if (FDrawPainter != nullptr) FDrawPainter->SetAnimationSpeed(Value);
}

void TGIFImage::SetAnimate(bool Value) {
    const auto animate = DrawOption(goAnimate);
    // Going through SetDrawOptions means a change of the flag also stops drawing and packs the
    // derived bitmaps.
    SetDrawOptions(
        static_cast<TGIFDrawOptions>(Value ? FDrawOptions | animate : FDrawOptions & ~animate));
}

void TGIFImage::SetForceFrame(int32_t Value) {
    // Listeners are told even when the value is unchanged.
    FForceFrame = Value;
    Changed();
}

// Cached bitmap.

TBitmap* TGIFImage::NewBitmap() {
    // An existing cached bitmap is returned as is, without resizing it to the current screen.
    if (FBitmap != nullptr) return FBitmap.get();
    auto bitmap = std::make_unique<TBitmap>();
    if (HPALETTE palette = GetPalette(); palette != nullptr)
        bitmap->SetPalette(CopyPalette(palette));
    bitmap->SetSize(Width(), Height());
    // Changes drawn into the cached bitmap are reported as changes to the image.
    bitmap->OnChange = [this](TObject*) { Changed(); };
    FBitmap = std::move(bitmap);
    return FBitmap.get();
}

TBitmap* TGIFImage::GetBitmap() {
    // Only the first frame is rendered here; an image without frames has no bitmap.
    if (Empty()) return nullptr;
    if (FBitmap != nullptr) return FBitmap.get();
    TGIFSubImage* first = FImages->GetImage(0);
    // A first frame that covers the screen is copied from its rendered 8-bit bitmap; if the frame
    // has none, the copy stays blank.
    if (first->Width() == Width() && first->Height() == Height()) {
        auto bitmap = std::make_unique<TBitmap>();
        if (TBitmap* rendered = first->GetBitmap(); rendered != nullptr)
            CopyBitmap(*rendered, *bitmap);
        bitmap->OnChange = [this](TObject*) { Changed(); };
        FBitmap = std::move(bitmap);
        return FBitmap.get();
    }
    TBitmap* bitmap = NewBitmap();
    // Otherwise the first frame is drawn onto a screen-sized bitmap, with neither transparency nor
    // tiling.
    first->Draw(*bitmap->Canvas(), Rect(0, 0, Width(), Height()), false, false);
    return bitmap;
}

void TGIFImage::FreeBitmap() {
    // The draw painter may be painting into the cached bitmap; stopping it frees the bitmap.
    StopDraw();
}

void TGIFImage::FreePalette() {
    // FGlobalPalette is owned here, so the handle is deleted and the field cleared.
    if (FGlobalPalette != nullptr) DeleteObject(FGlobalPalette);
    FGlobalPalette = nullptr;
}

HPALETTE TGIFImage::GetPalette() {
    // The first frame's palette may fall back on the image's; the flag turns that round trip into
    // an error instead of endless recursion.
    if (FInsidePalette) RaiseGIFError(u"No global or local color table defined");
    if (FBitmap != nullptr && FBitmap->Palette() != nullptr) return FBitmap->Palette();
    if (FGlobalPalette != nullptr) return FGlobalPalette;
    FInsidePalette = true;
    // The guard resets the flag on every exit from here on, including an exception.
    struct TLeave {
        bool& Flag;
        ~TLeave() { Flag = false; }
    } leave{FInsidePalette};
    if (GetDoDither()) {
        // The web palette, the header's table and the bitmap's palette are found in that order
        // before the first frame is asked; the first two are cached as the global palette.
        FGlobalPalette = WebPalette();
        return FGlobalPalette;
    }
    if (FHeader->ColorMap().Count() > 0) {
        FGlobalPalette = FHeader->ColorMap().ExportPalette();
        return FGlobalPalette;
    }
    // The first frame keeps its own answer; it is not cached as the global palette.
    if (FImages->GetCount() > 0) return FImages->GetImage(0)->GetPalette();
    return nullptr;
}

void TGIFImage::SetPalette(HPALETTE Value) {
    // Setting the handle already held must not delete it. Any other handle becomes owned by the
    // image and is deleted by FreePalette.
    if (Value == FGlobalPalette) return;
    FreePalette();
    FGlobalPalette = Value;
    if (FBitmap != nullptr && FBitmap->Palette() != Value) {
        FreeBitmap();
        FPaletteModified = true;
        Changed();
    }
}

// Copying.

void TGIFImage::Assign(TPersistent* Source) {
    // Assigning the image to itself, or a picture that holds this image, does nothing.
    if (Source == this) return;
    if (Source == nullptr) {
        Clear();
        return;
    }
    auto* image = dynamic_cast<TGIFImage*>(Source);
    // A picture of a GIF image copies the image, not a drawing of it; an empty one clears.
    if (auto* picture = dynamic_cast<TPicture*>(Source); picture != nullptr) {
        if (picture->Graphic() == nullptr) {
            Clear();
            return;
        }
        image = dynamic_cast<TGIFImage*>(picture->Graphic());
    }
    if (image == this) return;
    if (image != nullptr) {
        AssignImage(*image);
        return;
    }
    // The image is cleared before the conversion, so a failed conversion leaves it empty, and an
    // EConvertError is reported as an assignment error naming both objects.
    Clear();
    auto frame = std::make_unique<TGIFSubImage>(this);
    try {
        frame->Assign(Source);
    } catch (const EConvertError&) {
        RaiseAssignError(Source, this);
    }
    Add(std::move(frame));
}

void TGIFImage::AssignImage(TGIFImage& Source) {
    // Clear also stops any painting before the copy starts.
    Clear();
    // While it is copied the source reports to this image's handlers; both keep their own.
    struct TRestore {
        TGIFImage& Image;
        TGIFWarning Warning;
        TProgressEvent Progress;
        ~TRestore() {
            Image.OnGIFWarning = std::move(Warning);
            Image.OnProgress = std::move(Progress);
        }
    } restore{Source, Source.OnGIFWarning, Source.OnProgress};
    Source.OnGIFWarning = OnGIFWarning;
    Source.OnProgress = OnProgress;
    DoProgress(psStarting, 0, false, u"Copying...");
    try {
        FHeader->Assign(*Source.FHeader);
        PainterPriority = Source.PainterPriority;
        PaintBackgroundColor = Source.PaintBackgroundColor;
        FDrawOptions = Source.FDrawOptions;
        ReductionMethod = Source.ReductionMethod;
        FReductionBits = Source.FReductionBits;
        ReductionDither = Source.ReductionDither;
        FForceFrame = Source.FForceFrame;
        OnPaintStart = Source.OnPaintStart;
        OnFramePaint = Source.OnFramePaint;
        OnFrameDone = Source.OnFrameDone;
        OnLoopPass = Source.OnLoopPass;
        OnPaintEnd = Source.OnPaintEnd;
        const int32_t count = Source.FImages->GetCount();
        for (int32_t i = 0; i < count; ++i) {
            auto frame = std::make_unique<TGIFSubImage>(this);
            frame->Assign(Source.FImages->GetImage(i));
            Add(std::move(frame));
            // Percent done after each frame is (i + 1) * 100 / count: with 4 frames, frame 1 gives
            // 25. With no frames the loop never runs, so there is no division by zero.
            DoProgress(psRunning, static_cast<uint8_t>((i + 1) * 100 / count), false,
                       u"Copying...");
        }
    } catch (...) {
        // The ending stage is reported with 0 on failure and 100 on success.
        DoProgress(psEnding, 0, false, u"Copying...");
        throw;
    }
    DoProgress(psEnding, 100, false, u"Copying...");
}

void TGIFImage::AssignTo(TPersistent* Dest) {
    // GetBitmap gives nullptr for an image without frames, and that is what AssignBitmapTo
    // receives.
    AssignBitmapTo(*this, GetBitmap(), Dest);
}

void TGIFImage::DoProgress(TProgressStage Stage, uint8_t PercentDone, bool RedrawNow,
                           const String& Msg) {
    Progress(this, Stage, PercentDone, RedrawNow, TRect{}, Msg);
}

bool TGIFImage::FitScreenToBudget(int64_t InputBytes) {
    // An image without frames makes no bitmap.
    if (Empty()) return true;
    TLoadBudget& budget = *CurrentLoadBudget();
    // The cached bitmap of a screen that the first frame covers is a copy of the frame's 8-bit
    // bitmap, counted with the frame (TGIFSubImage::LoadFromStream). Any other is 32 bits a
    // pixel, mostly the background, which the data does not code, and the copy of a first frame
    // that covers the screen only once it is cut to the frames' extent: flat storage beside the
    // frames, beyond the floor within StoragePerDataByte for each byte of the input that the
    // frames left.
    const TGIFSubImage* first = FImages->GetImage(0);
    // A first frame that covers the screen is charged with the frame, so nothing more is committed
    // here.
    if (first->Width() == Width() && first->Height() == Height()) return true;
    const auto fits = [&](int64_t Width, int64_t Height) {
        // A size that the first frame has keeps its 8-bit rows padded to 4 bytes: 10 x 5 costs 12
        // * 5 = 60 bytes. Any other costs 4 bytes a pixel: 100 x 50 costs 20000. The lambda's
        // parameters hide the member functions Width and Height.
        const int64_t bytes = first->Width() == Width && first->Height() == Height
                                  ? (Width + 3) / 4 * 4 * Height
                                  : Width * Height * 4;
        return budget.Commit(bytes, bytes, StoragePerDataByte, InputBytes);
    };
    if (fits(Width(), Height())) return true;
    // Starting at 0, these end at the largest right and bottom edges over all frames, the smallest
    // screen that still holds them.
    int32_t right = 0, bottom = 0;
    for (int32_t i = 0; i < FImages->GetCount(); ++i) {
        const TGIFSubImage* frame = FImages->GetImage(i);
        right = std::max(right, frame->Left() + frame->Width());
        bottom = std::max(bottom, frame->Top() + frame->Height());
    }
    Warning(this, gsWarning, u"Logical screen larger than the data allows");
    const bool kept = fits(right, bottom);
    // When even the frames' extent does not fit, all frames go and the screen becomes 0 x 0, so no
    // bitmap can be made; the result says whether they were kept.
    if (!kept) FImages->Clear();
    FHeader->SetWidth(static_cast<uint16_t>(kept ? right : 0));
    FHeader->SetHeight(static_cast<uint16_t>(kept ? bottom : 0));
    return kept;
}

namespace {

// The input of a load from a stream that is not in memory, read into one block of fresh memory
// a piece at a time; the load can stop between the pieces. Read-only.
class TInputCopy : public TCustomMemoryStream {
public:
    // Reads Count bytes of Stream, or as many as it has.
    void ReadFrom(TStream& Stream, int64_t Count) {
        // Nothing is allocated or read, and the stream is left with no data.
        if (Count <= 0) return;
        // A nothrow allocation turns a block too large for memory into a GIF error instead of
        // std::bad_alloc.
        FBlock.reset(new (std::nothrow) uint8_t[static_cast<size_t>(Count)]);
        if (FBlock == nullptr) RaiseGIFError(u"Out of memory for the image");
        constexpr int64_t Piece = int64_t{1} << 20;
        int64_t done = 0;
        while (done < Count) {
            const auto piece = static_cast<int32_t>(std::min(Count - done, Piece));
            // Before each piece of up to 1 MiB, the piece's size goes to the load-stop check,
            // which lets the load stop between pieces.
            CheckLoadStop(piece);
            const int32_t got = Stream.Read(FBlock.get() + done, piece);
            // A source that ends early stops the loop, and the stream then covers only the bytes
            // actually read.
            if (got <= 0) break;
            done += got;
        }
        SetPointer(FBlock.get(), done);
    }
    // Writes are refused by writing nothing.
    int32_t Write(const void*, int32_t) override { return 0; }

private:
    std::unique_ptr<uint8_t[]> FBlock;
};

} // namespace

void TGIFImage::LoadFromStream(TStream& Stream) {
    // Cleared before any of the load's work: a stop from then on is answered, never wiped.
    AbortingFlag = false;
    DoProgress(psStarting, 0, false, u"Loading...");
    try {
        Clear();
        // The start position is kept so that a failed load can rewind the caller's stream.
        const int64_t position = Stream.GetPosition();
        const int64_t input = StreamBytesLeft(Stream);
        TLoadScope budget(input, &AbortingFlag);
        // The blocks are walked a byte or a sub-block at a time: a stream that is not in memory
        // is read into memory first, a piece at a time so that the load can stop between them.
        TInputCopy copy;
        TStream* source = &Stream;
        bool whole = true;
        try {
            // A memory stream is parsed in place; only other streams are copied.
            if (dynamic_cast<TCustomMemoryStream*>(&Stream) == nullptr) {
                copy.ReadFrom(Stream, input);
                source = &copy;
            }
            FHeader->LoadFromStream(*source);
            // False when the data ends before the frames do; the trailer is then not read.
            whole = FImages->LoadFromStream(*source, this);
            if (whole) TGIFTrailer(this).LoadFromStream(*source);
        } catch (...) {
            // Even on failure, the frames already read and the screen are trimmed to the budget
            // before the error goes on.
            FitScreenToBudget(input);
            Stream.SetPosition(position);
            throw;
        }
        // The copy read ahead the whole input, so the caller's stream is moved on by only the
        // bytes the parser consumed.
        if (source == &copy) Stream.SetPosition(position + copy.GetPosition());
        if (!FitScreenToBudget(input)) RaiseGIFError(u"Image is too large for its data");
        // A file that ends before its trailer keeps the frames read, one cut in its data with
        // the rows that data held, and the load says so by its flag, as the library's readers
        // do.
        if (!whole) AbortingFlag = true;
    } catch (...) {
        DoProgress(psEnding, 0, true, u"Loading...");
        throw;
    }
    DoProgress(psEnding, 100, true, u"Loading...");
}

void TGIFImage::SaveToStream(TStream& Stream) {
    DoProgress(psStarting, 0, false, u"Saving...");
    // Holds the image's largest bits per pixel for the length of the save, and is reset to 0 on
    // success or failure.
    FSaveBitsPerPixel = GetBitsPerPixel();
    try {
        FHeader->SaveToStream(Stream);
        FImages->SaveToStream(Stream);
        TGIFTrailer(this).SaveToStream(Stream);
    } catch (...) {
        FSaveBitsPerPixel = 0;
        DoProgress(psEnding, 0, true, u"Saving...");
        throw;
    }
    FSaveBitsPerPixel = 0;
    DoProgress(psEnding, 100, true, u"Saving...");
}

void TGIFImage::WriteData(TStream& Stream) {
    // When the global flag is set, the image itself is optimised in place before it is written.
    if (GIFImageOptimizeOnStream)
        Optimize(OptimizeOption(ooCrop) | OptimizeOption(ooMerge) | OptimizeOption(ooCleanup) |
                     OptimizeOption(ooColorMap) | OptimizeOption(ooReduceColors),
                 rmNone, dmNearest, 8);
    TGraphic::WriteData(Stream);
}

// Clipboard.

void TGIFImage::LoadFromClipboardFormat(uint16_t Format, HGLOBAL Data, HPALETTE Palette) {
    // With no data given, the handle comes from the clipboard for that format.
    if (Data == nullptr) Data = Clipboard()->GetAsHandle(Format);
    if (Format == CF_GIF && CF_GIF != 0 && Data != nullptr) {
        // The GIF bytes are copied into a memory stream while the block is locked, unlocked on
        // both paths, and then loaded from the start.
        const void* bytes = GlobalLock(Data);
        if (bytes == nullptr) throw EInvalidGraphic(u"Unsupported clipboard format");
        TMemoryStream stream;
        try {
            stream.WriteBuffer(bytes, static_cast<int64_t>(GlobalSize(Data)));
        } catch (...) {
            GlobalUnlock(Data);
            throw;
        }
        GlobalUnlock(Data);
        stream.SetPosition(0);
        LoadFromStream(stream);
        return;
    }
    // Besides GIF, only CF_BITMAP is accepted; the bitmap becomes the image's single frame through
    // Assign.
    if (Data == nullptr || Format != CF_BITMAP)
        throw EInvalidGraphic(u"Unsupported clipboard format");
    TBitmap bitmap;
    bitmap.LoadFromClipboardFormat(Format, Data, Palette);
    Assign(&bitmap);
}

void TGIFImage::SaveToClipboardFormat(uint16_t& Format, HGLOBAL& Data, HPALETTE& Palette) {
    Format = 0;
    Data = nullptr;
    Palette = nullptr;
    // An empty image leaves Format 0 and both handles nullptr.
    if (Empty()) return;
    // The bitmap form goes out through the parameters, while the GIF bytes are placed on the
    // clipboard directly as CF_GIF.
    GetBitmap()->SaveToClipboardFormat(Format, Data, Palette);
    HGLOBAL block = nullptr;
    try {
        TMemoryStream stream;
        SaveToStream(stream);
        block = GlobalAlloc(GMEM_MOVEABLE, static_cast<size_t>(stream.GetSize()));
        void* at = GlobalLock(block);
        if (at == nullptr) throw EOutOfMemory(u"Out of memory");
        std::memcpy(at, stream.Memory(), static_cast<size_t>(stream.GetSize()));
        GlobalUnlock(block);
        Clipboard()->SetAsHandle(CF_GIF, block);
    } catch (...) {
        // On failure the GIF block and the bitmap data are freed, Format and Data are reset and a
        // GIF error is raised.
        GlobalFree(block);
        GlobalFree(Data);
        Format = 0;
        Data = nullptr;
        RaiseGIFError(u"Failed to store GIF on clipboard");
    }
}

void TGIFImage::Warning(TObject* Sender, TGIFSeverity Severity, const String& Message) {
    // Without a handler a warning is dropped; while an image is being copied, the source's
    // warnings reach the copy's handler.
    if (OnGIFWarning) OnGIFWarning(Sender, Severity, Message);
}
