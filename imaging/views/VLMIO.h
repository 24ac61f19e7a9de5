// The multi-image I/O component: one parameter record per image of an attached multi-image view,
// kept in step with the view's image list, and the images acquisition devices deliver, inserted
// into the view.
#pragma once

#include "imaging/io/VistrelIO.h"
#include "imaging/io/VistrelIOUnit.h"

#include <functional>
#include <memory>
#include <vector>

class TVistrelMView;

// Unit of measure the parameter dialogs show.
enum TVLDialogsMeasureUnit : uint8_t { vlduInches, vlduCentimeters };

// Fired after an acquired image was stored at Index of the attached view.
using TVLAfterAcquireBitmapEvent = std::function<void(TObject* Sender, int32_t Index)>;

class TVistrelMIO : public TComponent {
public:
    explicit TVistrelMIO(TComponent* AOwner);
    ~TVistrelMIO() override;

    // ---- The attached view and its parameter records ----
    TVLView* AttachedMView() const;
    // Raises EInvalidCast for a view that is not a multi-image view; nil detaches.
    void SetAttachedMView(TVLView* Value);
    int32_t ParamsCount() const { return static_cast<int32_t>(FParams.size()); }
    // nil outside 0 .. ParamsCount - 1.
    TIOParamsVals* Params(int32_t Index) const;
    // A new record with the encoding options of the one at Index (or of the last one);
    // appended when Index is at or beyond the end.
    void InsertParams(int32_t Index);
    void DeleteParams(int32_t Index);
    // A NewIndex at or beyond the end moves the record to the end.
    void MoveParams(int32_t Index, int32_t NewIndex);
    void ExchangeParams(int32_t Index1, int32_t Index2);
    // The bitmap-change callback registered with the attached view: follows its last change.
    void ViewChanged(TObject* Sender, bool Destroying);

    // ---- Acquisition ----
    // Takes an image a device delivered: unless OnAcquireBitmap handles it, inserts it into the
    // attached view at the acquire position and returns the new image's record in Params.
    virtual void DoAcquireBitmap(TVLBitmap& Bitmap, TIOParamsVals*& Params);
    virtual void ClearAborting();
    // Reports 100 through OnProgress, then fires OnFinishWork.
    virtual void DoFinishWork();
    // The image-acquisition device manager, made on first use with WiaProgress as its progress.
    virtual TVLWia* GetWia();
    // Relays a transfer's progress; the answer is "continue".
    bool WiaProgress(int32_t Percent);
    TVLTWainParams& TwainParams() { return *FTwainParams; }
    // Where the next acquired image goes (clamped to the image count when used).
    int32_t AcquirePosition() const { return FAcquirePosition; }
    void SetAcquirePosition(int32_t Value) { FAcquirePosition = Value; }

    // ---- Dialog settings ----
    TFont& PreviewFont() { return *FPreviewFont; }
    void SetPreviewFont(const TFont& Font) { FPreviewFont->Assign(Font); }
    TIOPrintPreviewParams& PrintPreviewParams() { return *FPrintPreviewParams; }
    bool SimplifiedParamsDialogs = true;
    TMsgLanguage MsgLanguage = msSystem;
    TIOPreviewsParams PreviewsParams = 0;
    bool AutoAdjustDPI = false;
    bool FilteredAdjustDPI = false;
    TVLDialogsMeasureUnit DialogsMeasureUnit = vlduInches;
    bool Aborting = false;

    TVLDoPreviewsEvent OnDoPreviews;
    TVLProgressEvent OnProgress;
    TVLAcquireBitmapEvent OnAcquireBitmap;
    TVLAfterAcquireBitmapEvent OnAfterAcquireBitmap;
    TNotifyEvent OnFinishWork;

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    void RemoveViewCallback();

    TVistrelMView* FAttachedMView = nullptr;
    TVLBitmapChangeHandle FChangeHandle = nullptr;
    std::vector<std::unique_ptr<TIOParamsVals>> FParams;
    std::unique_ptr<TVLTWainParams> FTwainParams;
    std::unique_ptr<TVLWia> FWia;
    std::unique_ptr<TFont> FPreviewFont;
    int32_t FAcquirePosition = 0;
    std::unique_ptr<TIOPrintPreviewParams> FPrintPreviewParams;
};
