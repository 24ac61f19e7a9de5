// The processing component: creation, attachments, properties and the operation frame.
#include "imaging/proc/VistrelProc.h"

#include "imaging/core/VLMask.h"
#include "imaging/io/VistrelIO.h"
#include "imaging/view/VistrelView.h"
#include "platform/ui/ExtCtrls.h"

#include <array>

using enum TVLPixelFormat;

namespace {

// Preferred conversion targets of each format, by format code; vlNone ends a row.
constexpr std::array<std::array<TVLPixelFormat, 7>, VLPixelFormatCount> PreferredTargets = {{
    {},
    {vl8g, vl16g, vl32f, vl24RGB},
    {vl24RGB, vlCMYK, vlRGB48, vlCIELab},
    {vl16g, vl32f, vl24RGB, vlCMYK, vlRGB48},
    {vl32f, vl8g, vlRGB48, vl24RGB, vlCMYK},
    {vlCMYK, vlCIELab, vlRGB48, vl8p, vl16g, vl8g},
    {vl16g, vl8g, vl24RGB, vlRGB48, vlCIELab},
    {vl24RGB, vlRGB48, vlCIELab, vl8g},
    {vl24RGB, vlCMYK, vlCIELab, vl16g},
    {vl24RGB, vlCMYK, vlRGB48, vl8g},
    {vl24RGB, vlCMYK, vlRGB48, vl8g},
}};

// vlNone is never a member, so a set bit for its code cannot make this true. An empty set
// (AnyPixelFormat) also gives false here, which is why callers test for it first.
bool InSet(TVLPixelFormat Format, TVLPixelFormatSet Set) {
    return Format != vlNone && (Set & PixelFormatBit(Format)) != 0;
}

// A class-library bitmap changes its pixel format in place only from 1 to 24 bits and from 24
// bits to 1 bit or grey; the other pairs leave its pixels. Such a picture is converted in a copy
// in memory whose pixels go back into the class-library bitmap, which takes the new format, so
// that its owner (an image control, a caller who wrapped it) holds the converted picture.
void ConvertThroughMemory(TVLBitmap& Image, TVLPixelFormat Target) {
    // The copy takes the image's size limit, dither method and palette flag before it takes the
    // pixels, so the conversion in memory uses the same settings the image would use.
    TVLBitmap converted;
    converted.MinFileSize = Image.MinFileSize;
    converted.DefaultDitherMethod = Image.DefaultDitherMethod;
    converted.PaletteUsed = Image.PaletteUsed;
    converted.AssignImage(Image);
    converted.SetPixelFormat(Target);
    Image.AssignImage(converted);
}

} // namespace

// Example: Current has code 1, whose row is {vl8g, vl16g, vl32f, vl24RGB}, and Allowed holds only
// vl24RGB. The row loop skips the first three and returns vl24RGB.
TVLPixelFormat PreferredPixelFormat(TVLPixelFormat Current, TVLPixelFormatSet Allowed) {
    if (Allowed == AnyPixelFormat || InSet(Current, Allowed)) return Current;
    const auto code = static_cast<size_t>(Current);
    // A code outside the table has no preferred row and goes straight to the fallback. Within a
    // row, the vlNone padding fails InSet, so the loop simply runs on to its end.
    if (code < PreferredTargets.size())
        for (TVLPixelFormat target : PreferredTargets[code])
            if (InSet(target, Allowed)) return target;
    // The fallback takes the highest format code in the set. It stops before code 0, the empty
    // row.
    for (int32_t c = VLPixelFormatCount - 1; c > 0; --c)
        if (InSet(static_cast<TVLPixelFormat>(c), Allowed)) return static_cast<TVLPixelFormat>(c);
    return vlNone;
}

// ---- Dialog parameters ----

TIPDialogParams::TIPDialogParams() {
    Reset();
}

void TIPDialogParams::Reset() {
    // Every selection starts at -1, and every value and kernel entry at 0.
    for (int32_t& v : FSelection)
        v = -1;
    for (int32_t& v : Values)
        v = 0;
    for (auto& row : Kernel)
        for (int32_t& v : row)
            v = 0;
    // This makes the kernel an identity: only the centre is 1, with divisor 0.
    Kernel[1][1] = 1;
    KernelDivisor = 0;
    const TVLRGB black{0, 0, 0}, white{255, 255, 255};
    Colors[0] = black;
    Colors[1] = white;
    Colors[2] = black;
    Colors[3] = white;
    const int32_t box[4] = {0, 0, 150, 150};
    std::copy(std::begin(box), std::end(box), Box1);
    BoxColor = white;
    BoxValue = 0;
    BoxFlag = true;
    std::copy(std::begin(box), std::end(box), Box2);
    Gamma = 1.7;
    GammaFlag = true;
    Shadow[0] = 10;
    Shadow[1] = 10;
    Shadow[2] = 0;
    ShadowFlag = false;
    ShadowMode[0] = 0;
    ShadowMode[1] = 1;
    Range[0] = 0.0;
    Range[1] = 1.0;
    Steps[0] = 1;
    Steps[1] = 4;
    StepsFlag = true;
    // The saved settings describe the values just replaced, so they are dropped with them.
    FSavedSettings.Clear();
}

// Index is not range-checked; it must be 0..3, the size of FSelection.
void TIPDialogParams::SetSelection(int32_t Index, int32_t Value) {
    FSelection[Index] = Value;
    FSavedSettings.Clear();
}

// ---- Creation ----

TVistrelProc::TVistrelProc(TComponent* AOwner)
    : TComponent(AOwner), AutoUndo(AOwner != nullptr), FOwnImage(std::make_unique<TVLBitmap>()) {
    // FImage always points at the owned image or at a bitmap someone else owns. OwnsImage tells
    // the two apart.
    FImage = FOwnImage.get();
}

TVistrelProc::~TVistrelProc() {
    // The change callback captures this, so it is unregistered before the component goes.
    if (FView != nullptr) FView->RemoveBitmapChangeEvent(FChangeHandle);
    ClearUndo();
    ClearRedo();
}

// ---- Attachment ----

void TVistrelProc::DropOwnImage() {
    // FImage is cleared only when it points at the own image, which is about to be freed. A
    // caller's bitmap stays the target. The legacy bitmap was wrapped by the own image, so that
    // link goes too.
    if (OwnsImage()) FImage = nullptr;
    FOwnImage.reset();
    FLegacyBitmap = nullptr;
}

void TVistrelProc::UseFreshOwnImage() {
    DropOwnImage();
    FOwnImage = std::make_unique<TVLBitmap>();
    FImage = FOwnImage.get();
}

void TVistrelProc::SetTargetBitmap(TVLBitmap* Bitmap) {
    // The own image is dropped first. Nil leaves the component with no image at all.
    DropOwnImage();
    FImage = Bitmap;
}

void TVistrelProc::DetachView() {
    if (FView != nullptr) FView->RemoveBitmapChangeEvent(FChangeHandle);
    FChangeHandle = nullptr;
    FView = nullptr;
}

void TVistrelProc::FollowView() {
    // FView must not be nil. The view's own bitmap wins over its class-library bitmap.
    TVLBitmap* current = FView->GetVLBitmap();
    TBitmap* legacy = FView->GetTBitmap();
    if (current != nullptr) {
        SetTargetBitmap(current);
    } else if (legacy != nullptr) {
        // An image already owned is reused; otherwise a fresh one is made, so that wrapping never
        // touches a bitmap that belongs to the view.
        if (!OwnsImage()) UseFreshOwnImage();
        FImage->EncapsulateTBitmap(legacy, true);
        FLegacyBitmap = legacy;
    } else {
        SetTargetBitmap(nullptr);
    }
}

void TVistrelProc::SetAttachedVistrel(TVLView* View) {
    // The old view and image control are let go before the new view is taken.
    DetachView();
    FTImage = nullptr;
    if (View == nullptr) {
        UseFreshOwnImage();
        return;
    }
    FView = View;
    FollowView();
    // Without this, Notification would never hear that the view was removed, and FView would
    // dangle.
    FreeNotification(View);
    FChangeHandle = View->RegisterBitmapChangeEvent(
        [this](TObject*, bool Destroying) { ViewBitmapChanged(Destroying); });
}

void TVistrelProc::ViewBitmapChanged(bool Destroying) {
    if (Destroying) {
        // The view's image goes with it; only an own image survives.
        FChangeHandle = nullptr;
        FView = nullptr;
        if (!OwnsImage()) FImage = nullptr;
        return;
    }
    if (FView != nullptr) FollowView();
}

void TVistrelProc::SetAttachedBitmap(TVLBitmap* Bitmap) {
    // Nil is ignored while a view or an image control is attached, so those attachments survive.
    if (Bitmap == nullptr && (FView != nullptr || FTImage != nullptr)) return;
    DetachView();
    FTImage = nullptr;
    SetTargetBitmap(Bitmap);
}

void TVistrelProc::SetAttachedTImage(TImage* Image) {
    if (Image == nullptr) {
        if (FTImage == nullptr) return;
        FTImage = nullptr;
        UseFreshOwnImage();
        return;
    }
    DetachView();
    // A fresh own image: wrapping the control's bitmap must not free a view's pixels.
    UseFreshOwnImage();
    FTImage = Image;
    FLegacyBitmap = Image->Picture()->Bitmap();
    FImage->EncapsulateTBitmap(FLegacyBitmap, true);
    FreeNotification(Image);
}

void TVistrelProc::Notification(TComponent* AComponent, TOperation Operation) {
    TComponent::Notification(AComponent, Operation);
    // Only removals matter. Any other operation, or a nil component, is passed to the base class
    // alone.
    if (Operation != opRemove || AComponent == nullptr) return;
    if (FView != nullptr && AComponent == FView) {
        DetachView();
        // A bitmap owned by the view goes with it, so only an own image stays the target.
        if (!OwnsImage()) FImage = nullptr;
    } else if (FTImage != nullptr && AComponent == FTImage) {
        // The own image wraps the control's bitmap, which goes with the control.
        FTImage = nullptr;
        UseFreshOwnImage();
    }
}

TVistrelView* TVistrelProc::AttachedVistrelView() const {
    // Nil for a view of another kind; the selection and I/O lookups then find nothing.
    return dynamic_cast<TVistrelView*>(FView);
}

TIOParamsVals* TVistrelProc::AttachedIOParams() const {
    TVistrelView* view = AttachedVistrelView();
    TVistrelIO* io = view != nullptr ? view->MadeIO() : nullptr;
    // Each link in the view, I/O component and record chain may be missing, and any gap gives nil.
    return io != nullptr ? &io->IOParams() : nullptr;
}

// ---- Properties ----

TColor TVistrelProc::GetBackground() const {
    return FView != nullptr ? FView->Background() : FBackground;
}

void TVistrelProc::SetBackground(TColor Color) {
    if (FView != nullptr)
        FView->SetBackground(Color);
    else
        FBackground = Color;
}

// ---- Operation frame ----

TBitmap* TVistrelProc::LegacyBitmap() {
    // An image control's owner may give its picture another graphic (a file loaded into it),
    // which frees the bitmap the picture held: the control's bitmap is asked for each time.
    if (FTImage != nullptr) {
        TPicture* picture = FTImage->Picture();
        // The picture's graphic is used when it is a bitmap; otherwise the picture is asked for
        // its bitmap.
        auto* bitmap = dynamic_cast<TBitmap*>(picture->Graphic());
        FLegacyBitmap = bitmap != nullptr ? bitmap : picture->Bitmap();
    }
    return FLegacyBitmap;
}

bool TVistrelProc::PrepareImage(TVLPixelFormatSet Allowed) {
    if (FImage == nullptr) return false;
    // The owner of a wrapped class-library bitmap may have resized or replaced it.
    if (LegacyBitmap() != nullptr) FImage->EncapsulateTBitmap(FLegacyBitmap, false);
    // These are taken before any conversion, so NotifyImageChanged can give the picture back its
    // identity.
    FKeptPictureId = FImage->GetPictureId();
    FKeptQuarterTurns = FImage->GetQuarterTurns();
    // The view's record counts the turns this operation makes from here.
    if (TIOParamsVals* params = AttachedIOParams()) params->FollowPicture(*FImage);
    return ConvertToAllowedFormat(Allowed);
}

bool TVistrelProc::ConvertToAllowedFormat(TVLPixelFormatSet Allowed) {
    if (FImage == nullptr) return false;
    const TVLPixelFormat current = FImage->GetPixelFormat();
    if (Allowed == AnyPixelFormat || InSet(current, Allowed)) return true;
    if (!AutoConvertFormat) return false;
    const TVLPixelFormat target = PreferredPixelFormat(current, Allowed);
    if (target == vlNone) return false;
    FImage->SetPixelFormat(target);
    // A class-library bitmap may ignore SetPixelFormat for some pairs of formats. Only then is it
    // converted through a copy in memory.
    if (FImage->GetPixelFormat() != target && FImage->GetLocation() == TVLLocation::vlTBitmap)
        ConvertThroughMemory(*FImage, target);
    // True only if the image really reached the target format.
    return FImage->GetPixelFormat() == target;
}

bool TVistrelProc::StartOperation(TVLPixelFormatSet Allowed, const String& Caption) {
    // AnyPixelFormat is passed so nothing is converted before the undo copy is made.
    if (!PrepareImage(AnyPixelFormat)) return false;
    const TVLPixelFormat current = FImage->GetPixelFormat();
    // Convertibility is checked before the undo save, so a refusal leaves the undo stack
    // untouched.
    if (Allowed != AnyPixelFormat && !InSet(current, Allowed) &&
        (!AutoConvertFormat || PreferredPixelFormat(current, Allowed) == vlNone))
        return false;
    // The undo copy is taken before the conversion: it keeps the original's format and depth.
    if (AutoUndo) SaveUndoCaptioned(Caption, vluImage);
    return ConvertToAllowedFormat(Allowed);
}

bool TVistrelProc::GetSelectionInfo(int32_t& X1, int32_t& Y1, int32_t& X2, int32_t& Y2,
                                    TVLMask*& Mask, const TPoint*& Points, int32_t& PointCount) {
    if (FImage != nullptr && LegacyBitmap() != nullptr)
        FImage->EncapsulateTBitmap(FLegacyBitmap, false);
    PointCount = 0;
    Points = nullptr;
    Mask = nullptr;
    X1 = 0;
    Y1 = 0;
    X2 = FImage != nullptr ? FImage->GetWidth() : 0;
    Y2 = FImage != nullptr ? FImage->GetHeight() : 0;
    auto* view = dynamic_cast<TVistrelView*>(FView);
    // Without a view, the outputs are still set for the whole image, so callers can use them
    // either way.
    if (view == nullptr) return false;
    // A mask left from an earlier selection never limits an operation.
    if (!view->Selected()) return false;
    Mask = &view->SelectionMask();
    // A selection with an empty mask keeps the whole-image box but still returns true with the
    // mask.
    if (!Mask->IsEmpty()) {
        X1 = Mask->X1;
        Y1 = Mask->Y1;
        // The mask bounds are inclusive. For example, X1 = 10 and X2 = 19 give a box of 10 to 20,
        // which is 10 pixels wide.
        X2 = Mask->X2 + 1;
        Y2 = Mask->Y2 + 1;
    }
    Points = view->GetSelectionPoints();
    PointCount = view->GetSelectionPointCount();
    return true;
}

bool TVistrelProc::BeginOperation(TVLPixelFormatSet Allowed, int32_t& X1, int32_t& Y1, int32_t& X2,
                                  int32_t& Y2, const String& Caption, TVLBitmap*& Work,
                                  TVLMask*& Mask) {
    // Undo is saved before PrepareImage converts the image, so the entry keeps the original
    // format.
    if (AutoUndo) SaveUndoCaptioned(Caption, vluImage);
    if (!PrepareImage(Allowed)) return false;
    const TPoint* points = nullptr;
    int32_t pointCount = 0;
    GetSelectionInfo(X1, Y1, X2, Y2, Mask, points, pointCount);
    // With no mask, or an empty one, the operation works on the image itself, in the coordinates
    // GetSelectionInfo gave.
    if (Mask == nullptr || Mask->IsEmpty()) {
        Work = FImage;
        return true;
    }
    auto work = std::make_unique<TVLBitmap>();
    work->MinFileSize = FImage->MinFileSize;
    // This is the inclusive mask box; for example, Y1 = 5 and Y2 = 5 give one row.
    const int32_t w = Mask->X2 - Mask->X1 + 1, h = Mask->Y2 - Mask->Y1 + 1;
    if (!work->Allocate(w, h, FImage->GetPixelFormat())) return false;
    // An indexed copy needs the image's palette, or its indices would mean nothing.
    if (FImage->GetPixelFormat() == vl8p) FImage->CopyPaletteTo(*work);
    FImage->CopyRectTo(*work, Mask->X1, Mask->Y1, 0, 0, w, h);
    // The rectangle is now in the copy's own coordinates, starting at its origin.
    X1 = 0;
    Y1 = 0;
    X2 = w;
    Y2 = h;
    // From here the caller holds the copy until it hands it back to EndOperation.
    Work = work.release();
    return true;
}

void TVistrelProc::EndOperation(TVLBitmap* Work, TVLMask* Mask) {
    if (Work != nullptr && Work != FImage) {
        // The copy is freed when this block ends, whether or not a mask was given.
        const std::unique_ptr<TVLBitmap> work(Work);
        if (Mask != nullptr) {
            Mask->CopyMaskedBitmap(*FImage, *work, false, true, false);
            // Alpha is merged back only when the copy's channel is not full. The image's channel
            // is then marked not full as well.
            if (work->HasAlphaChannel() && !work->GetAlphaChannel()->Full) {
                TVLBitmap& alpha = *FImage->GetAlphaChannel();
                Mask->CopyMaskedBitmap(alpha, *work->GetAlphaChannel(), false, true, false);
                alpha.Full = false;
            }
        }
    }
    // This runs for both the in-place and the copied cases.
    NotifyImageChanged();
}

void TVistrelProc::NotifyImageChanged() {
    // A class-library bitmap cannot carry an alpha channel.
    if (FLegacyBitmap != nullptr && FImage != nullptr) FImage->RemoveAlphaChannel(false, clWhite);
    // An identity of 0 means PrepareImage never recorded one, so nothing is restored.
    if (FImage != nullptr && FKeptPictureId != 0) {
        FImage->KeepPictureId(FKeptPictureId, FKeptQuarterTurns);
        if (TIOParamsVals* params = AttachedIOParams()) params->FollowPicture(*FImage);
    }
    if (FView != nullptr) {
        // With a view attached, the view is told of the change. Otherwise a wrapped class-library
        // bitmap is marked modified.
        FView->Update();
        FView->ImageChange();
    } else if (FLegacyBitmap != nullptr) {
        // The image control repaints.
        FLegacyBitmap->SetModified(true);
    }
}

void TVistrelProc::DoFinishWork() {
    // Each event fires only when it is set.
    if (OnProgress) OnProgress(this, 100);
    if (OnFinishWork) OnFinishWork(this);
}
