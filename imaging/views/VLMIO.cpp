// The multi-image I/O component.
#include "imaging/views/VLMIO.h"

#include "imaging/io/VLTwain.h"
#include "imaging/io/VLWia.h"
#include "imaging/io/VistrelIOStream.h"
#include "imaging/views/VLMView.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>
#include <utility>

namespace {

// Delay, in milliseconds, that every acquired image gets for playing.
constexpr int32_t AcquiredImageDelay = 100;

} // namespace

// Keeps one parameter record per image of an attached multi-image view, in the same order, and
// puts acquired bitmaps into that view. Attaching a view registers a bitmap-change callback and a
// free notification; the callback replays the view's inserts, deletes, moves and exchanges on the
// record list, while a destroying callback or the free notification clears the view pointer.
// Acquisition inserts each bitmap at a running position, optionally after DPI adjustment, and then
// advances that position. The scanner device object is made on first use and forwards its transfer
// progress to OnProgress.
TVistrelMIO::TVistrelMIO(TComponent* AOwner)
    : TComponent(AOwner), FPreviewFont(std::make_unique<TFont>()),
      FPrintPreviewParams(std::make_unique<TIOPrintPreviewParams>()) {
    // Made after the component exists: the scanner settings look at their owner's class.
    FTwainParams = std::make_unique<TVLTWainParams>(this);
}

TVistrelMIO::~TVistrelMIO() {
    // The callback goes first, so the view stops calling back into this object before the records
    // are torn down.
    RemoveViewCallback();
    // Deleting from the end keeps each index valid until the list is empty.
    while (!FParams.empty())
        DeleteParams(ParamsCount() - 1);
    FWia.reset();
    FTwainParams.reset();
}

// ---- The attached view -------------------------------------------------------------------------

TVLView* TVistrelMIO::AttachedMView() const {
    return FAttachedMView;
}

void TVistrelMIO::RemoveViewCallback() {
    if (FAttachedMView != nullptr && FChangeHandle != nullptr)
        FAttachedMView->RemoveBitmapChangeEvent(FChangeHandle);
    FChangeHandle = nullptr;
}

void TVistrelMIO::SetAttachedMView(TVLView* Value) {
    auto* view = dynamic_cast<TVistrelMView*>(Value);
    // Null detaches the view; a non-null view of any other class is rejected before any state
    // changes.
    if (Value != nullptr && view == nullptr) throw EInvalidCast(u"Invalid class typecast");
    RemoveViewCallback();
    if (FAttachedMView != nullptr) FAttachedMView->RemoveFreeNotification(this);
    FAttachedMView = view;
    if (view == nullptr) return;
    view->FreeNotification(this);
    FChangeHandle = view->RegisterBitmapChangeEvent(
        [this](TObject* Sender, bool Destroying) { ViewChanged(Sender, Destroying); });
    // This only pads the list. With five images and two records, it inserts at 2, 3 and 4, each
    // copying encoding options from the last record. A view with fewer images than records leaves
    // the extra records in place.
    while (ParamsCount() < view->ImageCount())
        InsertParams(ParamsCount());
}

void TVistrelMIO::Notification(TComponent* AComponent, TOperation Operation) {
    TComponent::Notification(AComponent, Operation);
    // Only the removal of the attached view matters here; other components are passed on to the
    // base class.
    if (Operation == opRemove && AComponent != nullptr && AComponent == FAttachedMView) {
        RemoveViewCallback();
        FAttachedMView = nullptr;
    }
}

void TVistrelMIO::ViewChanged(TObject*, bool Destroying) {
    if (Destroying) {
        // The view removes its registrations itself as it goes.
        FChangeHandle = nullptr;
        FAttachedMView = nullptr;
        return;
    }
    if (FAttachedMView == nullptr) return;
    // Codes 1 to 4 map to insert, delete, move and exchange. Any other code leaves the records
    // untouched.
    const int32_t index = FAttachedMView->GetLastChangeIndex();
    switch (FAttachedMView->GetLastChange()) {
    case 1:
        InsertParams(index);
        break;
    case 2:
        DeleteParams(index);
        break;
    case 3:
        MoveParams(index, FAttachedMView->GetLastChangeIndex2());
        break;
    case 4:
        ExchangeParams(index, FAttachedMView->GetLastChangeIndex2());
        break;
    default:
        break;
    }
}

// ---- The parameter records ---------------------------------------------------------------------

TIOParamsVals* TVistrelMIO::Params(int32_t Index) const {
    // Out-of-range indexes give null, and ExchangeParams relies on that as its range check.
    if (Index < 0 || Index >= ParamsCount()) return nullptr;
    return FParams[static_cast<size_t>(Index)].get();
}

void TVistrelMIO::InsertParams(int32_t Index) {
    auto params = std::make_unique<TIOParamsVals>();
    if (!FParams.empty()) {
        // The new record copies from the record now at Index, or from the nearer end. With three
        // records and Index 5, it copies record 2 and is appended at 3. An empty list gives a
        // default record.
        const int32_t source = std::clamp(Index, 0, ParamsCount() - 1);
        params->CopyEncodingOptions(*FParams[static_cast<size_t>(source)]);
    }
    const int32_t at = std::clamp(Index, 0, ParamsCount());
    FParams.insert(FParams.begin() + at, std::move(params));
}

void TVistrelMIO::DeleteParams(int32_t Index) {
    if (Index < 0 || Index >= ParamsCount()) return;
    FParams.erase(FParams.begin() + Index);
}

void TVistrelMIO::MoveParams(int32_t Index, int32_t NewIndex) {
    if (Index < 0 || Index >= ParamsCount() || NewIndex < 0 || NewIndex == Index) return;
    // The target is clamped before the erase. With four records, moving 1 to 9 gives target 3,
    // which after the erase is the end.
    const int32_t target = std::min(NewIndex, ParamsCount() - 1);
    auto params = std::move(FParams[static_cast<size_t>(Index)]);
    FParams.erase(FParams.begin() + Index);
    FParams.insert(FParams.begin() + target, std::move(params));
}

void TVistrelMIO::ExchangeParams(int32_t Index1, int32_t Index2) {
    if (Params(Index1) == nullptr || Params(Index2) == nullptr) return;
    std::swap(FParams[static_cast<size_t>(Index1)], FParams[static_cast<size_t>(Index2)]);
}

// ---- Acquisition -------------------------------------------------------------------------------

void TVistrelMIO::DoAcquireBitmap(TVLBitmap& Bitmap, TIOParamsVals*& Params) {
    bool handled = false;
    if (OnAcquireBitmap) OnAcquireBitmap(this, &Bitmap, handled);
    // A handler that sets handled keeps the bitmap out of the view.
    if (handled || FAttachedMView == nullptr) return;
    TVistrelMView& view = *FAttachedMView;
    // The position is clamped to 0..ImageCount, so the insert stays valid if images were removed
    // since the last acquisition.
    FAcquirePosition = std::clamp(FAcquirePosition, 0, view.ImageCount());
    const int32_t position = FAcquirePosition;
    view.InsertImage(position);
    Params = this->Params(position);
    if (AutoAdjustDPI && Params != nullptr) {
        std::unique_ptr<TVLBitmap> adjusted;
        TVLBitmap* stored = AdjustBitmapDPI(Bitmap, *Params, FilteredAdjustDPI);
        // A new bitmap returned by the adjustment is owned here and freed when the block ends,
        // after SetImage.
        if (stored != &Bitmap) adjusted.reset(stored);
        view.SetImage(position, stored);
    } else {
        view.SetImage(position, &Bitmap);
    }
    view.SetImageDelayTime(position, AcquiredImageDelay);
    if (OnAfterAcquireBitmap) OnAfterAcquireBitmap(this, position);
    // The next bitmap lands after this one, so images keep their acquisition order.
    ++FAcquirePosition;
}

void TVistrelMIO::ClearAborting() {
    Aborting = false;
}

void TVistrelMIO::DoFinishWork() {
    // Progress always reaches 100 before the finish handler runs.
    if (OnProgress) OnProgress(this, 100);
    if (OnFinishWork) OnFinishWork(this);
}

TVLWia* TVistrelMIO::GetWia() {
    if (FWia == nullptr) {
        FWia = std::make_unique<TVLWia>(this);
        FWia->TransferProgress = [this](int32_t Percent) { return WiaProgress(Percent); };
    }
    return FWia.get();
}

bool TVistrelMIO::WiaProgress(int32_t Percent) {
    if (OnProgress) OnProgress(this, Percent);
    // The transfer is never asked to stop from here.
    return true;
}
