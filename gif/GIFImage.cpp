// The GIF graphic: settings, header and frames, version and colour values, streams, warnings.
#include "gif/GIFImage.h"

#include "gif/GIFFrame.h"
#include "platform/gfx/Canvas.h"

#include <algorithm>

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
bool PaletteDevice = false;

TGIFImage::TGIFImage()
    : FImages(std::make_unique<TGIFImageList>(this)), FHeader(std::make_unique<TGIFHeader>(this)),
      FDrawOptions(GIFImageDefaultDrawOptions), FReductionBits(GIFImageDefaultColorReductionBits),
      FAnimationSpeed(GIFImageDefaultAnimationSpeed) {
    ReductionMethod = GIFImageDefaultColorReduction;
    ReductionDither = GIFImageDefaultDitherMode;
    CompressionMethod = GIFImageDefaultCompression;
    PainterPriority = GIFImageDefaultThreadPriority;
    Clear();
}

TGIFImage::~TGIFImage() {
    FImages->Clear();
    FreePalette();
}

void TGIFImage::Clear() {
    FImages->Clear();
    FHeader->ColorMap().Clear();
    FHeader->SetWidth(0);
    FHeader->SetHeight(0);
    FHeader->Prepare();
    SetPalette(nullptr);
}

int32_t TGIFImage::Add(std::unique_ptr<TGIFSubImage> Frame) {
    const int32_t index = FImages->Add(std::move(Frame));
    Changed();
    return index;
}

void TGIFImage::SetWidth(int32_t Value) {
    for (int32_t i = 0; i < FImages->GetCount(); ++i) {
        const TGIFSubImage* frame = FImages->GetImage(i);
        if (frame->Left() + frame->Width() > Value)
            RaiseGIFError(u"Image width too small for contained frames");
    }
    if (Value == Width()) return;
    FHeader->SetWidth(static_cast<uint16_t>(Value));
    Changed();
}

void TGIFImage::SetHeight(int32_t Value) {
    for (int32_t i = 0; i < FImages->GetCount(); ++i) {
        const TGIFSubImage* frame = FImages->GetImage(i);
        if (frame->Top() + frame->Height() > Value)
            RaiseGIFError(u"Image height too small for contained frames");
    }
    if (Value == Height()) return;
    FHeader->SetHeight(static_cast<uint16_t>(Value));
    Changed();
}

TGIFVersion TGIFImage::GetVersion() const {
    TGIFVersion version = gvUnknown;
    for (int32_t i = 0; i < FImages->GetCount(); ++i) {
        version = std::max(version, FImages->GetImage(i)->GetVersion());
        if (version > gv87a) break;
    }
    return version;
}

int32_t TGIFImage::GetColorResolution() const {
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

bool TGIFImage::GetIsTransparent() const {
    for (int32_t i = 0; i < FImages->GetCount(); ++i) {
        const TGIFGraphicControlExtension* gce = FImages->GetImage(i)->GraphicControlExtension();
        if (gce != nullptr && gce->GetTransparent()) return true;
    }
    return false;
}

bool TGIFImage::GetDoDither() const {
    return (FDrawOptions & DrawOption(goDither)) != 0 &&
           ((FDrawOptions & DrawOption(goAutoDither)) == 0 || DoAutoDither);
}

void TGIFImage::SetDrawOptions(TGIFDrawOptions Value) {
    if (Value == FDrawOptions) return;
    FDrawOptions = Value;
    // Rendering depends on the dithering options: every derived bitmap goes.
    for (int32_t i = 0; i < FImages->GetCount(); ++i) {
        FImages->GetImage(i)->FreeBitmap();
        FImages->GetImage(i)->SetPalette(nullptr);
    }
    SetPalette(nullptr);
    Changed();
}

void TGIFImage::SetReductionBits(int32_t Value) {
    if (Value < 3 || Value > 8) RaiseGIFError(u"Invalid Bits Per Pixel value");
    FReductionBits = Value;
}

void TGIFImage::SetAnimationSpeed(int32_t Value) {
    FAnimationSpeed = std::clamp(Value, 0, 1000);
}

void TGIFImage::FreePalette() {
    if (FGlobalPalette != nullptr) DeleteObject(FGlobalPalette);
    FGlobalPalette = nullptr;
}

HPALETTE TGIFImage::GetPalette() {
    if (FInsidePalette) RaiseGIFError(u"No global or local color table defined");
    if (FGlobalPalette != nullptr) return FGlobalPalette;
    FInsidePalette = true;
    struct TLeave {
        bool& Flag;
        ~TLeave() { Flag = false; }
    } leave{FInsidePalette};
    if (GetDoDither()) {
        FGlobalPalette = WebPalette();
        return FGlobalPalette;
    }
    if (FHeader->ColorMap().Count() > 0) {
        FGlobalPalette = FHeader->ColorMap().ExportPalette();
        return FGlobalPalette;
    }
    if (FImages->GetCount() > 0) return FImages->GetImage(0)->GetPalette();
    return nullptr;
}

void TGIFImage::SetPalette(HPALETTE Value) {
    if (Value == FGlobalPalette) return;
    FreePalette();
    FGlobalPalette = Value;
}

void TGIFImage::Draw(TCanvas& ACanvas, const TRect& Rect) {
    if (Empty()) return;
    const bool transparent = (FDrawOptions & DrawOption(goTransparent)) != 0;
    const bool tile = (FDrawOptions & DrawOption(goTile)) != 0;
    FImages->GetImage(0)->Draw(ACanvas, Rect, transparent, tile);
}

void TGIFImage::DoProgress(TProgressStage Stage, uint8_t PercentDone, bool RedrawNow,
                           const String& Msg) {
    Progress(this, Stage, PercentDone, RedrawNow, TRect{}, Msg);
}

void TGIFImage::LoadFromStream(TStream& Stream) {
    DoProgress(psStarting, 0, false, u"Loading...");
    try {
        Clear();
        const int64_t position = Stream.GetPosition();
        try {
            FHeader->LoadFromStream(Stream);
            FImages->LoadFromStream(Stream, this);
            TGIFTrailer(this).LoadFromStream(Stream);
        } catch (...) {
            Stream.SetPosition(position);
            throw;
        }
    } catch (...) {
        DoProgress(psEnding, 0, true, u"Loading...");
        throw;
    }
    DoProgress(psEnding, 100, true, u"Loading...");
}

void TGIFImage::SaveToStream(TStream& Stream) {
    DoProgress(psStarting, 0, false, u"Saving...");
    try {
        FHeader->SaveToStream(Stream);
        FImages->SaveToStream(Stream);
        TGIFTrailer(this).SaveToStream(Stream);
    } catch (...) {
        DoProgress(psEnding, 0, true, u"Saving...");
        throw;
    }
    DoProgress(psEnding, 100, true, u"Saving...");
}

void TGIFImage::Warning(TObject* Sender, TGIFSeverity Severity, const String& Message) {
    if (OnGIFWarning) OnGIFWarning(Sender, Severity, Message);
}
