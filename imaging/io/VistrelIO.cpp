// The I/O component: attachment, working-image check, progress and finish reports.
#include "imaging/io/VistrelIO.h"

#include "imaging/io/IOPreviews.h"
#include "imaging/io/VLDirectShow.h"
#include "imaging/io/VLTwain.h"
#include "imaging/io/VLWia.h"
#include "imaging/view/VistrelView.h"
#include "platform/rtl/LoadBudget.h"
#include "platform/ui/ExtCtrls.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <utility>

namespace {

bool ViewHasParentWindow(TVLView& View) {
    if (auto* single = dynamic_cast<TVistrelView*>(&View)) return single->HasParentWindow();
    return View.Parent() != nullptr || View.ParentWindow() != nullptr;
}

// The view's window, made on the UI thread when it does not exist yet.
HWND ViewWindow(TVLView& View) {
    if (View.HandleAllocated()) return View.Handle();
    HWND handle = nullptr;
    TThread::Synchronize([&] { handle = View.Handle(); });
    return handle;
}

thread_local uint32_t FinishReportsHere = 0;

// Value back to its fresh state for the object's life, and then as it was.
template <typename T> class TSetAside {
public:
    explicit TSetAside(T& Value) : FValue(Value), FSaved(std::exchange(Value, T{})) {}
    ~TSetAside() { FValue = FSaved; }
    TSetAside(const TSetAside&) = delete;
    TSetAside& operator=(const TSetAside&) = delete;

private:
    T& FValue;
    T FSaved;
};

} // namespace

TVistrelIO::TVistrelIO(TComponent* AOwner) : TComponent(AOwner) {
    NewOwnBitmap();
    FIOParams = std::make_unique<TIOParamsVals>(this);
    FTwainParams = std::make_unique<TVLTWainParams>(this);
}

// Running loads and downloads are asked to stop; a running save finishes.
TVistrelIO::~TVistrelIO() {
    WaitPendingThreads(true);
    CloseMediaFile();
    CloseAVIFile();
    RemoveViewCallback();
    FAttachedVistrel = nullptr;
}

void TVistrelIO::NewOwnBitmap() {
    FOwnBitmap = std::make_unique<TVLBitmap>();
    FOwnBitmap->DefaultDitherMethod = FDefaultDitherMethod;
    FBitmap = FOwnBitmap.get();
}

void TVistrelIO::FreeOwnBitmap() {
    if (FBitmap == FOwnBitmap.get()) FBitmap = nullptr;
    FOwnBitmap.reset();
}

void TVistrelIO::RemoveViewCallback() {
    if (FAttachedVistrel != nullptr) FAttachedVistrel->RemoveBitmapChangeEvent(FChangeHandle);
    FChangeHandle = nullptr;
}

void TVistrelIO::SetAttachedVistrel(TVLView* View) {
    RemoveViewCallback();
    FAttachedVistrel = View;
    if (View == nullptr) {
        FLegacyBitmap = nullptr;
        NewOwnBitmap();
        return;
    }
    // The view's picture came from elsewhere than the file this component read last.
    if (View->GetVLBitmap() != FBitmap) FIOParams->ForgetFile();
    FreeOwnBitmap();
    FLegacyBitmap = View->GetTBitmap();
    FBitmap = View->GetVLBitmap();
    if (FBitmap != nullptr) {
        FLegacyBitmap = nullptr;
    } else {
        NewOwnBitmap();
        FBitmap->EncapsulateTBitmap(FLegacyBitmap, true);
    }
    View->FreeNotification(this);
    FAttachedTImage = nullptr;
    FChangeHandle = View->RegisterBitmapChangeEvent(
        [this](TObject* Sender, bool Destroying) { ViewBitmapChanged(Sender, Destroying); });
}

void TVistrelIO::ViewBitmapChanged(TObject*, bool Destroying) {
    if (Destroying) {
        // The view's bitmap goes with the view: work on a new empty one of our own.
        FAttachedVistrel = nullptr;
        FChangeHandle = nullptr;
        FLegacyBitmap = nullptr;
        NewOwnBitmap();
        return;
    }
    if (FAttachedVistrel == nullptr) return;
    FLegacyBitmap = FAttachedVistrel->GetTBitmap();
    if (FOwnBitmap != nullptr && FBitmap == FOwnBitmap.get()) {
        FBitmap->EncapsulateTBitmap(FLegacyBitmap, true);
    } else {
        FBitmap = FAttachedVistrel->GetVLBitmap();
        if (FBitmap != nullptr) FLegacyBitmap = nullptr;
    }
    FIOParams->SetDpiX(FAttachedVistrel->DpiX());
    FIOParams->SetDpiY(FAttachedVistrel->DpiY());
}

// The working bitmap wraps the control's picture. A bitmap the component does not own (a
// view's or a caller's) is never wrapped or emptied: the component takes a new own one first.
void TVistrelIO::SetAttachedTImage(TImage* Image) {
    RemoveViewCallback();
    FAttachedTImage = Image;
    if (FOwnBitmap == nullptr || FBitmap != FOwnBitmap.get()) NewOwnBitmap();
    if (Image != nullptr) {
        FLegacyBitmap = Image->Picture()->Bitmap();
        FLegacyLife = FLegacyBitmap->Life();
        FBitmap->EncapsulateTBitmap(FLegacyBitmap, true);
        Image->FreeNotification(this);
        FAttachedVistrel = nullptr;
    } else {
        // The former control's bitmap is not watched any more, so it is not kept either.
        FLegacyBitmap = nullptr;
        FBitmap->FreeImage(true);
    }
}

void TVistrelIO::SetAttachedBitmap(TVLBitmap* Bitmap) {
    if (Bitmap == nullptr && (FAttachedVistrel != nullptr || FAttachedTImage != nullptr)) return;
    // A caller's picture did not come from the file this component read last.
    if (Bitmap != nullptr && Bitmap != FBitmap) FIOParams->ForgetFile();
    RemoveViewCallback();
    SetTargetBitmap(Bitmap);
    if (Bitmap != nullptr) {
        FAttachedVistrel = nullptr;
        FAttachedTImage = nullptr;
    }
}

void TVistrelIO::SetTargetBitmap(TVLBitmap* Bitmap) {
    FLegacyBitmap = nullptr;
    FreeOwnBitmap();
    FBitmap = Bitmap;
}

void TVistrelIO::Notification(TComponent* AComponent, TOperation Operation) {
    TComponent::Notification(AComponent, Operation);
    if (Operation != opRemove) return;
    if (AComponent != nullptr && AComponent == FAttachedVistrel) {
        RemoveViewCallback();
        FAttachedVistrel = nullptr;
        FLegacyBitmap = nullptr;
        NewOwnBitmap();
    } else if (AComponent != nullptr && AComponent == FAttachedTImage) {
        // The control's bitmap goes with it.
        FAttachedTImage = nullptr;
        FLegacyBitmap = nullptr;
        NewOwnBitmap();
    }
}

// The flag is written as the other threads that set it write it, atomically.
TVistrelIO::TLoadEntry::TLoadEntry(TVistrelIO& IO, TLoadKind Kind) : FIO(IO) {
    if (FIO.FLoadEntries++ == 0 && Kind != TLoadKind::Job) FIO.AbortingFlag = false;
    if (Kind != TLoadKind::Picture || FIO.FPictureLoad.Open) return;
    FOpensPictureLoad = true;
    FExceptionsBefore = std::uncaught_exceptions();
    // The description of the picture the load replaces is kept for an undo that brings it back.
    if (FIO.CheckWorkingBitmap()) FIO.FIOParams->LeavePicture(*FIO.FBitmap);
    FIO.FPictureLoad = {.Open = true,
                        .Bitmap = FIO.FBitmap,
                        .Id = FIO.FBitmap != nullptr ? FIO.FBitmap->GetPictureId() : 0};
}

TVistrelIO::TLoadEntry::~TLoadEntry() noexcept(false) {
    --FIO.FLoadEntries;
    if (!FOpensPictureLoad) return;
    // A load that raised, or that ends without a finish report, ends here.
    try {
        if (!FIO.FPictureLoad.Ended) FIO.EndPictureLoad();
    } catch (...) {
        FIO.FPictureLoad = {};
        if (std::uncaught_exceptions() > FExceptionsBefore) return;
        throw;
    }
    FIO.FPictureLoad = {};
}

void TVistrelIO::EndPictureLoad() {
    FPictureLoad.Ended = true;
    if (FPictureLoad.InView || FBitmap == nullptr) return;
    if (!FBitmap->IsEmpty() &&
        (FBitmap != FPictureLoad.Bitmap || FBitmap->GetPictureId() != FPictureLoad.Id)) {
        // A failed load whose reader left its storage unsettled (it returned before it cleared
        // the rows it never wrote) shows none of an earlier picture's rows: the storage is
        // cleared whole, a large block's pages given back rather than written.
        if (AbortingFlag && FBitmap->MayHoldOldPixels()) {
            FBitmap->ClearOldRowsFrom(0);
            UpdateAttached();
        }
        return;
    }
    AbortingFlag = true;
    // A bitmap that wraps an image control's own bitmap is given that bitmap's pixels again by
    // the next operation: the control's bitmap is emptied too, or a save would write its picture.
    const bool controlHeld = LegacyBitmap() != nullptr && !FLegacyBitmap->Empty();
    if (FBitmap->IsEmpty() && !controlHeld) return;
    // Whatever the bitmap held before is not this file's picture.
    FBitmap->FreeImage(true);
    if (controlHeld) FLegacyBitmap->SetSize(0, 0);
    UpdateAttached();
}

TBitmap* TVistrelIO::LegacyBitmap() {
    // An image control's owner may give its picture another graphic (a file loaded into it),
    // which frees the bitmap the picture held: the control's bitmap is asked for each time.
    if (FAttachedTImage != nullptr) {
        TPicture* picture = FAttachedTImage->Picture();
        auto* bitmap = dynamic_cast<TBitmap*>(picture->Graphic());
        FLegacyBitmap = bitmap != nullptr ? bitmap : picture->Bitmap();
        FLegacyLife = FLegacyBitmap->Life();
    }
    return FLegacyBitmap;
}

TVLBitmap* TVistrelIO::GetBitmap() const {
    // The control's picture given another graphic by its owner: the working bitmap wraps the
    // bitmap the picture holds now, not the one freed.
    if (FAttachedTImage != nullptr && FLegacyLife.expired())
        const_cast<TVistrelIO*>(this)->CheckWorkingBitmap();
    return FBitmap;
}

bool TVistrelIO::CheckWorkingBitmap(std::initializer_list<TVLPixelFormat> AllowedFormats) {
    if (FBitmap == nullptr) return false;
    if (LegacyBitmap() != nullptr)
        FBitmap->EncapsulateTBitmap(FLegacyBitmap, false);
    else if (FBitmap->GetLocation() == TVLLocation::vlTBitmap)
        // A caller's class-library bitmap the working bitmap wraps, or its own one handed out
        // (GetTBitmap): whoever holds it may have put another picture in it, which takes a new
        // identity here.
        FBitmap->SyncFromTBitmap();
    if (AllowedFormats.size() == 0) return true;
    return std::find(AllowedFormats.begin(), AllowedFormats.end(), FBitmap->GetPixelFormat()) !=
           AllowedFormats.end();
}

void TVistrelIO::UpdateAttached() {
    if (LegacyBitmap() != nullptr && FBitmap != nullptr) FBitmap->RemoveAlphaChannel(false, 0);
    if (FAttachedVistrel != nullptr) {
        if (!IsInsideIOThread()) {
            FAttachedVistrel->Update();
            FAttachedVistrel->ImageChange();
            return;
        }
        PostToView(VLM_UPDATEVIEW, 0);
        // The view's handlers belong to the UI thread; the view may be gone by the time it runs.
        TThread::Synchronize([this] {
            if (FAttachedVistrel != nullptr) FAttachedVistrel->ImageChange();
        });
    } else if (FLegacyBitmap != nullptr) {
        FLegacyBitmap->SetModified(true);
    }
}

bool TVistrelIO::PostToView(UINT Msg, WPARAM WParam) {
    if (FAttachedVistrel == nullptr || !IsInsideIOThread()) return false;
    if (!ViewHasParentWindow(*FAttachedVistrel)) return false;
    PostMessage(ViewWindow(*FAttachedVistrel), Msg, WParam, 0);
    return true;
}

void TVistrelIO::DoProgress(TObject* Sender, int32_t Per) {
    if (!OnProgress) return;
    if (!PostToView(VLM_PROGRESS, static_cast<WPARAM>(Per))) OnProgress(Sender, Per);
}

void TVistrelIO::DoFinishWork() {
    // The finish report of a picture load ends it: the report tells of the load's outcome.
    if (FPictureLoad.Open && !FPictureLoad.Ended) EndPictureLoad();
    ++FinishReportsHere;
    DoProgress(this, 100);
    if (!OnFinishWork) return;
    if (PostToView(VLM_FINISHWORK, 0)) return;
    // The handler is the caller's code, and the load that reports has ended: a load the handler
    // starts (another file after a failure) is a load of its own, which clears the flag as it
    // begins, settles its own outcome and has a budget of its own. The reporting load's entries
    // are taken back once the handler returns.
    const TSetAside<int32_t> entries(FLoadEntries);
    const TSetAside<TPictureLoad> pictureLoad(FPictureLoad);
    const TLoadSetAside budget;
    OnFinishWork(this);
}

TVLProgressRecord TVistrelIO::MakeProgressRecord() {
    TVLProgressRecord progress;
    progress.Handler = [this](TObject* Sender, int32_t Per) { DoProgress(Sender, Per); };
    progress.Sender = this;
    progress.AbortFlag = AbortingFlag.Address();
    return progress;
}

uint32_t TVistrelIO::FinishReportsOnThisThread() {
    return FinishReportsHere;
}

bool TVistrelIO::IsInsideIOThread() {
    const std::thread::id self = std::this_thread::get_id();
    TCriticalSectionLock lock(IOLock);
    return std::any_of(IOThreads.begin(), IOThreads.end(),
                       [self](TThread* job) { return job->ThreadID() == self; });
}

TVLWia* TVistrelIO::GetWia() {
    if (FWia == nullptr) {
        FWia = std::make_unique<TVLWia>(this);
        FWia->TransferProgress = [this](int32_t Per) { return WiaProgress(Per); };
    }
    return FWia.get();
}

bool TVistrelIO::WiaProgress(int32_t Per) {
    DoProgress(this, Per);
    return !AbortingFlag;
}

TVLDirectShow* TVistrelIO::GetDirectShow() {
    if (FDirectShow == nullptr) {
        FDirectShow = std::make_unique<TVLDirectShow>();
        if (FAttachedVistrel != nullptr)
            FDirectShow->SetNotifyWindow(ViewWindow(*FAttachedVistrel), VLM_DSHOWNEWFRAME,
                                         VLM_DSHOWEVENT);
    }
    return FDirectShow.get();
}

void TVistrelIO::UpdateDShowNotifyWindow() {
    if (FAttachedVistrel == nullptr || FDirectShow == nullptr) return;
    HWND window = ViewWindow(*FAttachedVistrel);
    if (window != FDirectShow->NotifyWindow())
        FDirectShow->SetNotifyWindow(window, VLM_DSHOWNEWFRAME, VLM_DSHOWEVENT);
}

void TVistrelIO::ReceiveAcquiredBitmap(TVLBitmap& Bitmap, TIOParamsVals& Params) {
    if (!CheckWorkingBitmap()) return;
    bool handled = false;
    DoAcquireBitmap(Bitmap, handled);
    if (handled) return;
    FIOParams->Assign(Params);
    FBitmap->Assign(&Bitmap);
    if (AutoAdjustDPI) AdjustDPI();
    UpdateAttached();
}

void TVistrelIO::DoAcquireBitmap(TVLBitmap& Bitmap, bool& Handled) {
    if (OnAcquireBitmap) OnAcquireBitmap(this, &Bitmap, Handled);
}

TColor TVistrelIO::GetBackground() {
    return FAttachedVistrel != nullptr ? FAttachedVistrel->Background() : FBackground;
}

void TVistrelIO::SetBackground(TColor Value) {
    if (FAttachedVistrel == nullptr) FBackground = Value;
}

void TVistrelIO::ApplyDPIToView(int32_t, int32_t) {
    auto* view = dynamic_cast<TVistrelView*>(FAttachedVistrel);
    if (view == nullptr) return;
    view->DisableUpdate();
    view->SetDpi(FIOParams->DpiX, FIOParams->DpiY);
    view->EnableUpdateNoRefresh();
}

TIOParamsVals& TVistrelIO::IOParams() {
    bool idle = FLoadEntries == 0;
    if (idle) {
        TCriticalSectionLock lock(IOLock);
        idle = IOThreads.empty() && FSavesRunning == 0;
    }
    // A picture that came into the working bitmap since the record looked at it (written there,
    // put in a class-library bitmap it wraps, brought back by an undo, turned) is described
    // before the caller reads or sets anything for it.
    if (idle && CheckWorkingBitmap() && FIOParams->PictureUnseen(*FBitmap))
        FIOParams->FollowPicture(*FBitmap);
    return *FIOParams;
}

TBitmap* TVistrelIO::GetTBitmap() {
    if (FAttachedTImage != nullptr) CheckWorkingBitmap();
    if (FBitmap != nullptr && FBitmap->GetLocation() == TVLLocation::vlTBitmap)
        return FBitmap->GetVclBitmap();
    return FLegacyBitmap;
}

void TVistrelIO::SetDefaultDitherMethod(uint8_t Value) {
    if (FBitmap != nullptr) FBitmap->DefaultDitherMethod = Value;
    FDefaultDitherMethod = Value;
}

void TVistrelIO::SetViewDpiX(int32_t Value) {
    if (FAttachedVistrel != nullptr) FAttachedVistrel->SetDpiX(Value);
}

void TVistrelIO::SetViewDpiY(int32_t Value) {
    if (FAttachedVistrel != nullptr) FAttachedVistrel->SetDpiY(Value);
}

bool TVistrelIO::DoPreviews(TIOPreviewsPages Pages) {
    if (OnDoPreviews) {
        bool handled = false;
        OnDoPreviews(this, handled);
        if (handled) return true;
    }
    if (!CheckWorkingBitmap()) return false;
    // Other formats are shown and encoded from a vl24RGB copy: a cancelled dialog must leave a
    // 16-bit, 48-bit or CMYK picture as it was.
    std::unique_ptr<TVLBitmap> converted;
    TVLBitmap* shown = FBitmap;
    const TVLPixelFormat format = FBitmap->GetPixelFormat();
    if (format != TVLPixelFormat::vl24RGB && format != TVLPixelFormat::vl1g) {
        converted = std::make_unique<TVLBitmap>(FBitmap->GetWidth(), FBitmap->GetHeight(),
                                                TVLPixelFormat::vl24RGB);
        converted->ConvertFrom(*FBitmap);
        shown = converted.get();
    }
    auto dialog = std::make_unique<TfIOPreviews>(this);
    dialog->DefaultLockPreview =
        (FPreviewsParams & IOPreviewsParamBit(ioppDefaultLockPreview)) != 0;
    dialog->Button4->SetVisible((FPreviewsParams & IOPreviewsParamBit(ioppApplyButton)) != 0);
    dialog->Params = FIOParams.get();
    dialog->Simplified = SimplifiedParamsDialogs;
    if (SimplifiedParamsDialogs) {
        const int32_t pixelsPerInch = Screen->PixelsPerInch();
        dialog->PageControl1->SetHeight(pixelsPerInch * 122 / 96);
        dialog->SetHeight(static_cast<int32_t>(pixelsPerInch * 3.75));
    }
    dialog->DialogDitherMethod = FDefaultDitherMethod;
    dialog->Localize(MsgLanguage);
    dialog->SetDialogFont(FPreviewFont);
    dialog->Vistrel1->SetExternalBitmap(shown);
    dialog->Vistrel1->Update();
    dialog->Vistrel2->Blank();
    bool accepted = false;
    try {
        if (dialog->SetPages(Pages)) {
            if (OnIOPreview) OnIOPreview(this, dialog.get());
            accepted = dialog->ShowModal() == mrOk;
        }
    } catch (...) {
        dialog->Vistrel1->SetExternalBitmap(nullptr);
        throw;
    }
    dialog->Vistrel1->SetExternalBitmap(nullptr);
    dialog.reset();
    UpdateAttached();
    return accepted;
}
