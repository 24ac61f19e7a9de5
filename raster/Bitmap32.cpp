// TBitmap32's storage, handles, canvas, font, clip rectangle and notifications.
#include "raster/Bitmap32.h"

#include "raster/RasterLowLevel.h"
#include "raster/RasterResamplers.h"

#include "platform/rtl/ClassName.h"
#include "platform/rtl/RtlErrors.h"
#include "platform/ui/Controls.h"

#include <cmath>

namespace raster {

// OnChange fires only outside BeginUpdate/EndUpdate. EndUpdate does not fire it on reaching zero,
// so changes made inside an update are not reported later.
void TNotifiablePersistent::Changed() {
    if (FUpdateCount == 0 && OnChange) OnChange(this);
}

void TNotifiablePersistent::BeginUpdate() {
    ++FUpdateCount;
}

// An EndUpdate without a matching BeginUpdate throws rather than letting the count go negative.
void TNotifiablePersistent::EndUpdate() {
    if (FUpdateCount <= 0) throw EAssertionFailed(u"Unpaired TThreadPersistent.EndUpdate");
    --FUpdateCount;
}

// Assigning is refused for every source; the message names both classes, with nil for a null
// source.
void TNotifiablePersistent::Assign(TPersistent* Source) {
    const String from = Source != nullptr ? ClassName(*Source) : u"nil";
    throw Exception(u"Cannot assign a " + from + u" to a " + ClassName(*this));
}

// The count rises before the lock is entered and falls after it is left, so it also counts threads
// still waiting for it.
void TThreadPersistent::Lock() {
    FLockCount.fetch_add(1);
    FLock.Enter();
}

void TThreadPersistent::Unlock() {
    FLock.Leave();
    FLockCount.fetch_sub(1);
}

// Negative sizes clamp to 0, and an unchanged size returns false with no notification. Otherwise
// ChangeSize stores the new size, then OnChange and OnResize run in that order.
bool TCustomMap::SetSize(int32_t NewWidth, int32_t NewHeight) {
    NewWidth = std::max(NewWidth, 0);
    NewHeight = std::max(NewHeight, 0);
    if (NewWidth == FWidth && NewHeight == FHeight) return false;
    ChangeSize(FWidth, FHeight, NewWidth, NewHeight);
    Changed();
    Resized();
    return true;
}

// Takes the size of a map, a bitmap or a control. Null means 0 x 0, and any other class throws.
bool TCustomMap::SetSizeFrom(TPersistent* Source) {
    if (Source == nullptr) return SetSize(0, 0);
    if (auto* map = dynamic_cast<TCustomMap*>(Source)) return SetSize(map->Width(), map->Height());
    if (auto* graphic = dynamic_cast<TBitmap*>(Source))
        return SetSize(graphic->Width(), graphic->Height());
    if (auto* control = dynamic_cast<TControl*>(Source))
        return SetSize(control->Width(), control->Height());
    throw Exception(u"Can't set size from '" + ClassName(*Source) + u"'");
}

void TCustomMap::Delete() {
    SetSize(0, 0);
}

// A map with either side 0, such as 100 x 0, counts as empty.
bool TCustomMap::Empty() const {
    return FWidth == 0 || FHeight == 0;
}

void TCustomMap::Resized() {
    if (OnResize) OnResize(this);
}

// The base class only records the size; TBitmap32 overrides this to reallocate its pixels.
void TCustomMap::ChangeSize(int32_t& AWidth, int32_t& AHeight, int32_t NewWidth,
                            int32_t NewHeight) {
    AWidth = NewWidth;
    AHeight = NewHeight;
}

TColor32 TCustomSampler::GetSampleInt(int32_t X, int32_t Y) {
    return GetSampleFixed(Fixed(X), Fixed(Y));
}

// GetSampleFixed and GetSampleFloat each fall back on the other, so a sampler must override at
// least one of them. Here the fixed value is divided by 65536: 0x18000 becomes 1.5.
TColor32 TCustomSampler::GetSampleFixed(TFixed X, TFixed Y) {
    return GetSampleFloat(X / 65536.0f, Y / 65536.0f);
}

TColor32 TCustomSampler::GetSampleFloat(float X, float Y) {
    return GetSampleFixed(Fixed(X), Fixed(Y));
}

void TCustomSampler::GetSampleRow(int32_t X, int32_t Y, int32_t Count, TColor32* Colors) {
    for (int32_t i = 0; i < Count; ++i)
        Colors[i] = GetSampleInt(X + i, Y);
}

void TCustomSampler::GetSamplesInt(const TPoint* Points, int32_t Count, TColor32* Colors) {
    for (int32_t i = 0; i < Count; ++i)
        Colors[i] = GetSampleInt(Points[i].X, Points[i].Y);
}

// Unbounded by default: samples are available at every point.
TRect TCustomSampler::GetSampleBounds() {
    return {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
}

// The header describes 32-bit uncompressed pixels; the width and height are filled in at each
// allocation. A font change drops the selected font handle through FontChanged.
TBitmap32::TBitmap32() : FFont(std::make_unique<TFont>()) {
    FBitmapInfo.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    FBitmapInfo.bmiHeader.biPlanes = 1;
    FBitmapInfo.bmiHeader.biBitCount = 32;
    FBitmapInfo.bmiHeader.biCompression = BI_RGB;
    FFont->OnChange = [this](TObject*) { FontChanged(); };
    // The resampler installs itself.
    new TNearestResampler(this);
}

// BeginUpdate keeps OnChange and OnAreaChanged quiet while SetSize(0, 0) frees the pixels. The
// lock keeps other threads off the bitmap during teardown.
TBitmap32::~TBitmap32() {
    BeginUpdate();
    Lock();
    // Resizing to 0 x 0 allocates nothing, so nothing here can raise.
    DeleteCanvas();
    SetSize(0, 0);
    FFont.reset();
    FResampler.reset();
    Unlock();
}

// The stock font goes back into the DC, and the canvas is dropped, before the DC and the DIB are
// deleted. FBits pointed into the DIB, so it is cleared with it.
void TBitmap32::ReleaseHandles() {
    FontChanged();
    DeleteCanvas();
    if (FHandle != nullptr) DeleteDC(FHandle);
    if (FBitmapHandle != nullptr) DeleteObject(FBitmapHandle);
    FHandle = nullptr;
    FBitmapHandle = nullptr;
    FBits = nullptr;
}

// The largest bitmap: every pixel index X + Y * Width fits a signed 32-bit integer.
constexpr int64_t MaxPixels = INT32_MAX;

// A negative biHeight gives a top-down DIB, so row y starts at FBits + y * Width, as the rest of
// the class indexes it. Each failure undoes the steps before it, leaving no handle, DC or pixel
// pointer behind. For example, 65536 x 65536 is 2^32 pixels and throws before anything is
// allocated.
void TBitmap32::AllocateHandles(int32_t NewWidth, int32_t NewHeight) {
    // The byte size is taken in 64 bits: a size whose 32-bit product wraps must fail, never
    // hand out a short buffer.
    if (int64_t{NewWidth} * NewHeight > MaxPixels)
        throw EOutOfResources(u"Can't allocate the DIB handle");
    FBitmapInfo.bmiHeader.biWidth = NewWidth;
    FBitmapInfo.bmiHeader.biHeight = -NewHeight;
    void* bits = nullptr;
    FBitmapHandle = CreateDIBSection(nullptr, &FBitmapInfo, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bits == nullptr) {
        if (FBitmapHandle != nullptr) DeleteObject(FBitmapHandle);
        FBitmapHandle = nullptr;
        throw EOutOfResources(u"Can't allocate the DIB handle");
    }
    FBits = static_cast<PColor32>(bits);
    FHandle = CreateCompatibleDC(nullptr);
    if (FHandle == nullptr) {
        DeleteObject(FBitmapHandle);
        FBitmapHandle = nullptr;
        FBits = nullptr;
        throw EOutOfResources(u"Can't create compatible DC");
    }
    if (SelectObject(FHandle, FBitmapHandle) == nullptr) {
        DeleteDC(FHandle);
        DeleteObject(FBitmapHandle);
        FHandle = nullptr;
        FBitmapHandle = nullptr;
        FBits = nullptr;
        throw EOutOfResources(u"Can't select an object into DC");
    }
}

// The size is zeroed before allocating, so a throw leaves 0 x 0 to match the missing buffer. A
// size with one side 0, such as 100 x 0, allocates nothing but is still stored. Both paths reset
// the clip rectangle and rebind the canvas. On a throw, SetSize's notifications do not run.
void TBitmap32::ChangeSize(int32_t& AWidth, int32_t& AHeight, int32_t NewWidth, int32_t NewHeight) {
    ReleaseHandles();
    AWidth = 0;
    AHeight = 0;
    try {
        if (NewWidth > 0 && NewHeight > 0) AllocateHandles(NewWidth, NewHeight);
        AWidth = NewWidth;
        AHeight = NewHeight;
    } catch (...) {
        // A failed resize leaves an empty bitmap whose clip rectangle is empty too.
        ResetClipRect();
        HandleChanged();
        throw;
    }
    ResetClipRect();
    HandleChanged();
}

// The canvas follows the new DC, which is null for an empty bitmap.
void TBitmap32::HandleChanged() {
    if (FCanvas) FCanvas->SetHandle(FHandle);
    if (OnHandleChanged) OnHandleChanged(this);
}

// Also empty when no DIB exists, whatever size is stored.
bool TBitmap32::Empty() const {
    return FBitmapHandle == nullptr || TCustomMap::Empty();
}

void TBitmap32::Changed() {
    Changed(BoundsRect(), AREAINFO_RECT);
}

// OnAreaChanged is reported outside updates and always while measuring. OnChange is held back
// while measuring, so measuring only collects areas.
void TBitmap32::Changed(const TRect& Area, uint32_t Info) {
    if ((UpdateCount() == 0 || FMeasuringMode) && OnAreaChanged) OnAreaChanged(this, Area, Info);
    if (!FMeasuringMode) TNotifiablePersistent::Changed();
}

// Reports a setting change to OnChange alone, with no area.
void TBitmap32::PropertyChanged() {
    TNotifiablePersistent::Changed();
}

void TBitmap32::Clear() {
    Clear(0xFF000000);
}

// An empty bitmap returns without notifying. While measuring, no pixel is written, yet the change
// is still reported. With clipping, only the clip rectangle's rows are filled, with row offsets
// taken in 64 bits. The whole bounds are reported either way.
void TBitmap32::Clear(TColor32 FillColor) {
    if (Empty()) return;
    if (!FMeasuringMode) {
        if (FClipping) {
            for (int32_t y = FClipRect.Top; y < FClipRect.Bottom; ++y)
                FillLongword(FBits + int64_t{y} * Width() + FClipRect.Left, FClipRect.Width(),
                             FillColor);
        } else {
            FillLongword(FBits, Width() * Height(), FillColor);
        }
    }
    Changed();
}

TRect TBitmap32::BoundsRect() const {
    return {0, 0, Width(), Height()};
}

// The clip is cut to the bitmap, so it never reaches past the pixels. It is also kept shifted left
// by 8, where Left 3 becomes 768. FClipping is false when the clip covers the whole bitmap, which
// lets Clear fill everything in one run.
void TBitmap32::SetClipRect(const TRect& Value) {
    IntersectRect(FClipRect, Value, BoundsRect());
    FFixedClipRect = FixedRect(FClipRect);
    FClipRectS = {FClipRect.Left << 8, FClipRect.Top << 8, FClipRect.Right << 8,
                  FClipRect.Bottom << 8};
    FClipping = !EqualRect(FClipRect, BoundsRect());
}

void TBitmap32::ResetClipRect() {
    SetClipRect(BoundsRect());
}

// Created on first use and bound to the current DC; after DeleteCanvas, the next call makes a new
// one. Canvas drawing reports the whole bitmap as changed.
TCanvas* TBitmap32::Canvas() {
    if (!FCanvas) {
        FCanvas = std::make_unique<TCanvas>();
        FCanvas->SetHandle(FHandle);
        FCanvas->OnChange = [this](TObject*) { CanvasChanged(); };
    }
    return FCanvas.get();
}

void TBitmap32::DeleteCanvas() {
    if (!FCanvas) return;
    FCanvas->SetHandle(nullptr);
    FCanvas.reset();
}

void TBitmap32::CanvasChanged() {
    Changed();
}

// Copies the font, then drops the selected handle so the next UpdateFont selects one made from the
// new settings.
void TBitmap32::SetFont(const TFont& Value) {
    FFont->Assign(Value);
    FontChanged();
}

// With no font selected, nothing is done. Otherwise the stock font takes its place in the DC and
// the handle is forgotten, so UpdateFont fetches a fresh one.
void TBitmap32::FontChanged() {
    if (FFontHandle == nullptr) return;
    if (FHandle != nullptr) SelectObject(FHandle, StockSystemFont);
    FFontHandle = nullptr;
}

// Selects the font, takes the text colour from it and sets text to draw over a transparent
// background.
void TBitmap32::UpdateFont() {
    if (FFontHandle == nullptr && FHandle != nullptr) {
        FFontHandle = FFont->Handle();
        SelectObject(FHandle, FFontHandle);
    } else {
        SelectObject(FHandle, FFontHandle);
    }
    SetTextColor(FHandle, static_cast<COLORREF>(ColorToRGB(FFont->Color())));
    SetBkMode(FHandle, TRANSPARENT);
}

// This setter and the three after it notify only when the value actually differs.
void TBitmap32::SetDrawMode(TDrawMode Value) {
    if (FDrawMode == Value) return;
    FDrawMode = Value;
    Changed();
}

void TBitmap32::SetCombineMode(TCombineMode Value) {
    if (FCombineMode == Value) return;
    FCombineMode = Value;
    Changed();
}

void TBitmap32::SetWrapMode(TWrapMode Value) {
    if (FWrapMode == Value) return;
    FWrapMode = Value;
    Changed();
}

void TBitmap32::SetMasterAlpha(uint32_t Value) {
    if (FMasterAlpha == Value) return;
    FMasterAlpha = Value;
    Changed();
}

// The bitmap owns its resampler, and the reset destroys the old one. Null or the current resampler
// changes nothing, so one that installed itself from its constructor passes through here without
// being freed.
void TBitmap32::SetResampler(TCustomResampler* Value) {
    if (Value == nullptr || Value == FResampler.get()) return;
    FResampler.reset(Value);
    Changed();
}

String TBitmap32::ResamplerClassName() const {
    return FResampler ? ClassName(*FResampler) : String();
}

void TBitmap32::SetResamplerClassName(const String& Value) {
    // Empty names, the current class name and a missing list are ignored, as is any name the list
    // does not know.
    if (Value.empty() || Value == ResamplerClassName() || ResamplerList == nullptr) return;
    const TPersistentClass resamplerClass = ResamplerList->Find(Value);
    if (resamplerClass == nullptr) return;
    // A resampler made with this bitmap as its owner installs itself; one that does not is
    // installed here, and an object that is no resampler is dropped.
    std::unique_ptr<TPersistent> made(resamplerClass->Create(this));
    // made frees any object that is not a resampler. A resampler that installed itself is already
    // FResampler, so SetResampler sees the same pointer and returns.
    auto* resampler = dynamic_cast<TCustomResampler*>(made.get());
    if (resampler == nullptr) return;
    made.release();
    SetResampler(resampler);
}

// Dst is resized first, which may throw, and then Width * Height pixels are copied; an empty
// source leaves Dst empty.
void TBitmap32::CopyMapTo(TBitmap32& Dst) {
    Dst.SetSize(Width(), Height());
    if (!Empty()) MoveLongword(FBits, Dst.FBits, Width() * Height());
}

// The resampler class is matched by name before its settings are assigned, so Assign copies
// between resamplers of the same class.
void TBitmap32::CopyPropertiesTo(TBitmap32& Dst) {
    Dst.SetDrawMode(FDrawMode);
    Dst.SetCombineMode(FCombineMode);
    Dst.SetWrapMode(FWrapMode);
    Dst.SetMasterAlpha(FMasterAlpha);
    Dst.OuterColor = OuterColor;
    Dst.SetResamplerClassName(ResamplerClassName());
    if (FResampler && Dst.FResampler) Dst.FResampler->Assign(FResampler.get());
    Dst.FFont->Assign(*FFont);
}

// Saves the current OnAreaChanged and sends area reports to Callback until EndMeasuring restores
// it, so the two calls pair one to one.
void TBitmap32::BeginMeasuring(const TAreaChangedEvent& Callback) {
    FMeasuringMode = true;
    FOldOnAreaChanged = OnAreaChanged;
    OnAreaChanged = Callback;
}

void TBitmap32::EndMeasuring() {
    FMeasuringMode = false;
    OnAreaChanged = FOldOnAreaChanged;
}

} // namespace raster
