// The multi-image view: construction, the image records and stores, storing pictures into slots,
// the settings and the grid layout with its scroll bars.
#include "imaging/views/VLMView.h"

#include "imaging/core/VLHelpers.h"
#include "imaging/core/VLResample.h"
#include "imaging/core/VLResampleArea.h"
#include "imaging/core/VLResampleFast.h"
#include "imaging/core/VLWindowHelpers.h"
#include "imaging/io/VistrelIO.h"
#include "imaging/proc/VLWholeImage.h"
#include "imaging/proc/VistrelProc.h"
#include "imaging/view/VLTransitionEffects.h"
#include "imaging/views/VLMIO.h"
#include "platform/rtl/SysUtils.h"
#include "platform/ui/Forms.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

namespace {

// Rows of a picture greyed between two looks at the abort flag: a band of the widest picture
// takes a few milliseconds.
constexpr int32_t GreyBandRows = 16;

// The flag, which another thread may set, is set.
bool FlagSet(bool* Flag) {
    return Flag != nullptr && std::atomic_ref<bool>(*Flag).load();
}

// Sets every pixel of a vl24RGB picture that its alpha hides entirely to grey 128, where it is
// (as FillTransparentPixels does), looking at AbortFlag after each band of rows; false when the
// flag stopped the pass or a row could not be reached.
bool GreyHiddenPixels(TVLBitmap& Bitmap, bool* AbortFlag) {
    const TVLRGB grey{128, 128, 128};
    TVLBitmap& alpha = *Bitmap.GetAlphaChannel();
    const uint8_t pixelsAccess = std::exchange(Bitmap.Access, VLAccessRead | VLAccessWrite);
    const uint8_t alphaAccess = std::exchange(alpha.Access, VLAccessRead);
    const int32_t w = std::min(Bitmap.GetWidth(), alpha.GetWidth());
    const int32_t h = std::min(Bitmap.GetHeight(), alpha.GetHeight());
    bool whole = true;
    for (int32_t y = 0; y < h && whole; ++y) {
        if (y % GreyBandRows == 0 && FlagSet(AbortFlag)) {
            whole = false;
            break;
        }
        const uint8_t* a = alpha.MapScanline(y);
        auto* row = reinterpret_cast<TVLRGB*>(Bitmap.GetScanline(y));
        if (a != nullptr && row != nullptr) {
            for (int32_t x = 0; x < w; ++x)
                if (a[x] == 0) row[x] = grey;
        } else {
            whole = false;
        }
        alpha.UnmapScanline(y);
    }
    // A file-located picture writes its last row back.
    Bitmap.UnmapAllScanlines();
    Bitmap.Access = pixelsAccess;
    alpha.Access = alphaAccess;
    return whole;
}

} // namespace

TVLMText::TVLMText(TVLView* Owner, uint8_t Position)
    : FFont(std::make_unique<TFont>()), FOwner(Owner), FPosition(Position) {
    if (auto* view = dynamic_cast<TVistrelMView*>(Owner)) {
        FFont->Assign(*view->Font());
        Background = view->Background();
    }
}

TVistrelMView::TVistrelMView(TComponent* AOwner)
    : TVLView(AOwner), FBackBuffer(std::make_unique<TBitmap>()), FFont(std::make_unique<TFont>()) {
    SetBounds(Left(), Top(), 180, 90);
    FIO = new TVistrelIO(this);
    FVScrollBarParams = std::make_unique<TVLScrollBarParams>();
    FHScrollBarParams = std::make_unique<TVLScrollBarParams>();
    FImageList = std::make_unique<TVLVirtualImageList>(u"ILIST");
    FImageList->MaxMapped = FImageCacheSize;
    FCacheList = std::make_unique<TVLVirtualImageList>(u"ICACHE");
    FTransition = std::make_unique<TVLTransitionEffects>(this);
    FWallPaper = std::make_unique<TPicture>();
    FWallPaper->OnChange = [this](TObject*) { Update(); };
    FStarter = std::make_unique<TVLStarter>(this);
    FSoftShadow = std::make_unique<TVLVSoftShadow>();
}

TVistrelMView::~TVistrelMView() {
    FDestroying = true;
    DeselectAllNoUpdate();
    StopLoading();
    // The starter goes before the loaders so that it starts no new one; the loaders are freed
    // outside the lock, since freeing one waits for its I/O thread, which may be waiting for it.
    FStarter.reset();
    std::vector<TLoader> loaders;
    {
        TCriticalSectionLock lock(FLock);
        loaders.swap(FLoaders);
        FQueue.clear();
        FRemakes.clear();
    }
    loaders.clear();
    // Freeing a component notifies the view, which drops it from the list: free from a copy.
    const std::vector<TVistrelIO*> frameIOs = std::exchange(FFrameIOs, {});
    for (TVistrelIO* io : frameIOs)
        delete io;
    delete FMIO;
    delete FProc;
    for (int32_t i = ImageCount() - 1; i >= 0; --i)
        DeleteImage(i);
    FWallPaper.reset();
    FTransition.reset();
    DeselectAll();
    FImageList.reset();
    FCacheList.reset();
    delete FIO;
    CallBitmapDestroyingEvents();
}

void TVistrelMView::Notification(TComponent* AComponent, TOperation Operation) {
    TVLView::Notification(AComponent, Operation);
    if (Operation != opRemove) return;
    if (AComponent == FIO) FIO = nullptr;
    if (AComponent == FMIO) FMIO = nullptr;
    if (AComponent == FProc) FProc = nullptr;
    const auto frame = std::find(FFrameIOs.begin(), FFrameIOs.end(), AComponent);
    if (frame != FFrameIOs.end()) FFrameIOs.erase(frame);
}

void TVistrelMView::Dispatch(TMessage& Message) {
    switch (Message.Msg) {
    case WM_SIZE:
        TVLView::Dispatch(Message);
        UpdateLayout(false);
        WantBackBuffer();
        break;
    case WM_ERASEBKGND:
        // The back buffer covers the whole client area.
        Message.Result = 0;
        break;
    default:
        if (!DispatchInput(Message)) TVLView::Dispatch(Message);
        break;
    }
}

// ---- Base view operations ----

void TVistrelMView::SetBackground(TColor Color) {
    TVLView::SetBackground(Color);
    Update();
}

TVLBitmap* TVistrelMView::GetVLBitmap() {
    TCriticalSectionLock lock(FLock);
    if (!ValidIndex(FSelectedImage)) return nullptr;
    if (FCurrentBitmap == nullptr) FCurrentBitmap = GetImageBitmap(FSelectedImage);
    return FCurrentBitmap;
}

TBitmap* TVistrelMView::GetTBitmap() {
    TVLBitmap* bitmap = GetVLBitmap();
    return bitmap != nullptr ? bitmap->GetVclBitmap() : nullptr;
}

void TVistrelMView::ReleaseCurrentBitmap() {
    TCriticalSectionLock lock(FLock);
    if (FCurrentBitmap == nullptr) return;
    {
        TCriticalSectionLock store(FStoreLock);
        FImageList->ReleaseBitmap(FCurrentBitmap, true);
    }
    FCurrentBitmap = nullptr;
    // The host may have changed the picture: its drawn-size copy is stale.
    ClearCachedImage(FSelectedImage);
}

void TVistrelMView::ForgetCurrentBitmap() {
    TCriticalSectionLock lock(FLock);
    FCurrentBitmap = nullptr;
}

void TVistrelMView::LockPaint() {
    ++FPaintLock;
}

int32_t TVistrelMView::UnlockPaint() {
    if (FPaintLock > 0) {
        --FPaintLock;
        if (FPaintLock == 0) Update();
    }
    return FPaintLock;
}

int32_t TVistrelMView::UnlockPaintNoRefresh() {
    if (FPaintLock > 0) --FPaintLock;
    return FPaintLock;
}

void TVistrelMView::CallBitmapChangeEvents() {
    TVLView::CallBitmapChangeEvents();
    FLastChange = 0;
}

String TVistrelMView::GetVistrelVersion() const {
    return LibraryVersion;
}

// ---- Components ----

TVistrelMIO* TVistrelMView::GetMIO() {
    if (FMIO == nullptr) {
        FMIO = new TVistrelMIO(this);
        FMIO->SetAttachedMView(this);
        FMIO->OnProgress = FOnProgress;
        FMIO->OnFinishWork = FOnFinishWork;
    }
    return FMIO;
}

TVistrelProc* TVistrelMView::GetProc() {
    if (FProc == nullptr) {
        FProc = new TVistrelProc(this);
        FProc->SetAttachedVistrel(this);
        FProc->OnProgress = FOnProgress;
        FProc->OnFinishWork = FOnFinishWork;
    }
    if (FSelectedImage < 0) SetSelectedImage(0);
    return FProc;
}

void TVistrelMView::SetOnFinishWork(const TNotifyEvent& Value) {
    FOnFinishWork = Value;
    if (FMIO != nullptr) FMIO->OnFinishWork = Value;
    if (FProc != nullptr) FProc->OnFinishWork = Value;
}

void TVistrelMView::SetOnProgress(const TVLProgressEvent& Value) {
    FOnProgress = Value;
    if (FMIO != nullptr) FMIO->OnProgress = Value;
    if (FProc != nullptr) FProc->OnProgress = Value;
}

// ---- Image records ----

bool TVistrelMView::ValidIndex(int32_t Index) {
    TCriticalSectionLock lock(FLock);
    return Index >= 0 && Index < static_cast<int32_t>(FImages.size());
}

int32_t TVistrelMView::ImageCount() {
    TCriticalSectionLock lock(FLock);
    return static_cast<int32_t>(FImages.size());
}

TVLMImageRecord* TVistrelMView::ImageRecord(int32_t Index) {
    TCriticalSectionLock lock(FLock);
    return ValidIndex(Index) ? FImages[Index].get() : nullptr;
}

void TVistrelMView::SetChange(int32_t Change, int32_t Index, int32_t Index2) {
    FLastChange = Change;
    FLastChangeIndex = Index;
    FLastChangeIndex2 = Index2;
}

void TVistrelMView::InsertImage(int32_t Index) {
    SetPlaying(false);
    if (Index < 0) return;
    // The parameter records of the images grow with the list, instead of all at once in the
    // first paint that asks for loads.
    GetMIO();
    {
        TCriticalSectionLock lock(FLock);
        auto record = std::make_unique<TVLMImageRecord>();
        record->Owner = this;
        record->Background = Background();
        record->TopText = std::make_unique<TVLMText>(this, 0);
        record->InfoText = std::make_unique<TVLMText>(this, 1);
        record->BottomText = std::make_unique<TVLMText>(this, 2);
        // The current index now names another image; its kept bitmap must not stand for it.
        ReleaseCurrentBitmap();
        if (Index < ImageCount())
            FImages.insert(FImages.begin() + Index, std::move(record));
        else
            FImages.push_back(std::move(record));
        RemapLoadIndices([Index](int32_t i) { return i >= Index ? i + 1 : i; });
    }
    SetChange(1, Index, 0);
    CallBitmapChangeEvents();
    UpdateLayout(false);
}

bool TVistrelMView::DeleteImage(int32_t Index) {
    SetPlaying(false);
    if (!ValidIndex(Index)) return false;
    CancelImageLoad(Index);
    {
        TCriticalSectionLock lock(FLock);
        const int32_t current = FSelectedImage;
        DeselectAllNoUpdate();
        DropPicture(*FImages[Index]);
        FImages.erase(FImages.begin() + Index);
        RemapLoadIndices([Index](int32_t i) { return i == Index ? -1 : i > Index ? i - 1 : i; });
        if (Index == current && Index == ImageCount())
            SelectImageIndex(ImageCount() - 1);
        else if (Index < current)
            SelectImageIndex(current - 1);
        else
            SelectImageIndex(current);
    }
    SetChange(2, Index, 0);
    CallBitmapChangeEvents();
    return true;
}

void TVistrelMView::MoveImage(int32_t Index, int32_t NewIndex) {
    {
        TCriticalSectionLock lock(FLock);
        if (!ValidIndex(Index) || NewIndex < 0 || NewIndex == Index) return;
        NewIndex = std::min(NewIndex, ImageCount() - 1);
        ReleaseCurrentBitmap();
        auto record = std::move(FImages[Index]);
        FImages.erase(FImages.begin() + Index);
        FImages.insert(FImages.begin() + NewIndex, std::move(record));
        RemapLoadIndices([Index, NewIndex](int32_t i) {
            if (i == Index) return NewIndex;
            if (Index < NewIndex && i > Index && i <= NewIndex) return i - 1;
            if (NewIndex < Index && i >= NewIndex && i < Index) return i + 1;
            return i;
        });
    }
    SetChange(3, Index, NewIndex);
    CallBitmapChangeEvents();
    UpdateLayout(false);
}

void TVistrelMView::ExchangeImages(int32_t Index1, int32_t Index2) {
    {
        TCriticalSectionLock lock(FLock);
        if (!ValidIndex(Index1) || !ValidIndex(Index2) || Index1 == Index2) return;
        ReleaseCurrentBitmap();
        std::swap(FImages[Index1], FImages[Index2]);
        RemapLoadIndices([Index1, Index2](int32_t i) {
            return i == Index1 ? Index2 : i == Index2 ? Index1 : i;
        });
    }
    SetChange(4, Index1, Index2);
    CallBitmapChangeEvents();
    UpdateLayout(false);
}

void TVistrelMView::DropPicture(TVLMImageRecord& Record) {
    if (Record.Image != nullptr) {
        TCriticalSectionLock store(FStoreLock);
        FImageList->DeleteImage(Record.Image);
    }
    Record.Image = nullptr;
    if (Record.CachedImage != nullptr) FCacheList->DeleteImage(Record.CachedImage);
    Record.CachedImage = nullptr;
    Record.Drawing.reset();
    NotePictureChange(Record);
}

void TVistrelMView::ClearCachedImage(int32_t Index) {
    TCriticalSectionLock lock(FLock);
    TVLMImageRecord* record = ImageRecord(Index);
    if (record == nullptr) return;
    // A display picture being made for the settings before this call is not kept.
    NotePictureChange(*record);
    if (record->CachedImage == nullptr) return;
    FCacheList->DeleteImage(record->CachedImage);
    record->CachedImage = nullptr;
    record->Drawing.reset();
}

void TVistrelMView::ClearCachedImages() {
    TCriticalSectionLock lock(FLock);
    for (int32_t i = 0; i < ImageCount(); ++i)
        ClearCachedImage(i);
}

// ---- Storing pictures ----

bool TVistrelMView::StoresUnchanged(TVLBitmap& Source, int32_t& Width, int32_t& Height) {
    const int32_t w = Source.GetWidth(), h = Source.GetHeight();
    if (StoreType == vltNormal) return true;
    if (!EnlargeSmallImages && w <= FThumbWidth && h <= FThumbHeight) return true;
    Width = FThumbWidth;
    Height = FThumbHeight;
    if (w > 0 && h > 0) FitKeepingAspect(w, h, FThumbWidth, FThumbHeight, Width, Height);
    return Width == w && Height == h;
}

std::unique_ptr<TVLBitmap> TVistrelMView::MakeThumbnail(TVLBitmap& Source, bool ConvertToRGB,
                                                        bool OwnSource, bool* AbortFlag) {
    int32_t width = 0, height = 0;
    // An empty source is handed on as it is; the store refuses it.
    if (Source.IsEmpty() || StoresUnchanged(Source, width, height)) return nullptr;
    const TResampleFilter filter = ThumbnailResampleFilter;
    TVLBitmap* source = &Source;
    // Hidden colours under transparent pixels must not bleed into the filtered thumbnail: they
    // are greyed after the conversion to RGB when the picture is filtered in RGB; the greying
    // touches RGB pixels only, and the other formats are stretched without a filter. A load's own
    // bitmap, dropped once its thumbnail exists, is converted and greyed where it is, so that no
    // second picture of its size is made; a caller's bitmap is not ours to change, and a copy
    // takes the work.
    std::unique_ptr<TVLBitmap> work;
    const TVLPixelFormat format = Source.GetPixelFormat();
    const bool toRGB = ConvertToRGB && filter != rfNone && format != TVLPixelFormat::vl24RGB &&
                       format != TVLPixelFormat::vl1g;
    const bool grey = Source.HasAlphaChannel() && (toRGB || format == TVLPixelFormat::vl24RGB);
    // An opaque picture that the fast or a kernel filter reduces is not converted first, which
    // would take an RGB twin of it: a grey one is reduced as grey and its small result widened to
    // RGB, any other has each row read as RGB as the reduction comes to it; both give the pixels
    // the filter gives the RGB twin, and look at the flag before each thumbnail row.
    if (toRGB && !grey && (filter == rfFastLinear || IsKernelFilter(filter))) {
        const bool asGrey = format == TVLPixelFormat::vl8g;
        auto thumb = std::make_unique<TVLBitmap>();
        thumb->SetLocation(TVLLocation::vlMemory);
        // A thumbnail that cannot be made or that the flag stopped stays empty, and the store
        // refuses it.
        if (!thumb->Allocate(width, height,
                             asGrey ? TVLPixelFormat::vl8g : TVLPixelFormat::vl24RGB))
            return thumb;
        const bool whole = filter != rfFastLinear
                               ? ResampleKernelUnless(Source, *thumb, filter, AbortFlag)
                           : asGrey ? ResampleFast8BitUnless(Source, *thumb, AbortFlag)
                                    : ResampleFastLinearAsRGBUnless(Source, *thumb, AbortFlag);
        if (!whole) return std::make_unique<TVLBitmap>();
        if (asGrey) thumb->SetPixelFormat(TVLPixelFormat::vl24RGB);
        return thumb;
    }
    if ((toRGB || grey) && !OwnSource) {
        work = std::make_unique<TVLBitmap>();
        if (grey)
            work->Assign(&Source);
        else
            work->AssignImage(Source);
        source = work.get();
    }
    // The conversion, the greying and the reduction look at the flag row by row. A thumbnail
    // stopped half way stays empty, and the store refuses it; a stopped conversion leaves the
    // picture as it was.
    if (toRGB && !source->SetPixelFormatUnless(TVLPixelFormat::vl24RGB, AbortFlag))
        return std::make_unique<TVLBitmap>();
    if (grey && !GreyHiddenPixels(*source, AbortFlag)) return std::make_unique<TVLBitmap>();
    auto thumb = std::make_unique<TVLBitmap>();
    thumb->SetLocation(TVLLocation::vlMemory);
    const TVLPixelFormat sourceFormat = source->GetPixelFormat();
    const bool stretch = sourceFormat != TVLPixelFormat::vl1g &&
                         (sourceFormat != TVLPixelFormat::vl24RGB || filter == rfNone);
    // A thumbnail that cannot be allocated stays empty, and the store refuses it.
    if (!thumb->Allocate(width, height, stretch ? sourceFormat : TVLPixelFormat::vl24RGB))
        return thumb;
    if (sourceFormat == TVLPixelFormat::vl1g) {
        Shrink1BitToGray(*source, 0, 0, source->GetWidth() - 1, source->GetHeight() - 1, *thumb);
    } else if (!stretch) {
        if (!ResampleUnless(*source, *thumb, filter, AbortFlag))
            return std::make_unique<TVLBitmap>();
    } else {
        source->CopyPaletteTo(*thumb);
        _VLBmpStretchEx(*source, *thumb);
    }
    if (Source.HasAlphaChannel()) {
        TVLBitmap& sourceAlpha = *Source.GetAlphaChannel();
        TVLBitmap& alpha = *thumb->GetAlphaChannel();
        if (!Resample8BitUnless(sourceAlpha, alpha, filter == rfNone ? rfFastLinear : filter,
                                AbortFlag))
            return std::make_unique<TVLBitmap>();
        alpha.Full = sourceAlpha.Full;
    }
    return thumb;
}

void TVistrelMView::StorePicture(TVLMImageRecord& Record, TVLBitmap& Source, bool AsItIs,
                                 bool OwnSource) {
    std::unique_ptr<TVLBitmap> thumb =
        AsItIs ? nullptr : MakeThumbnail(Source, false, OwnSource, nullptr);
    // Stored before the old picture goes: Source may be the slot's own bitmap.
    TVLVirtualImage* image = nullptr;
    {
        TCriticalSectionLock store(FStoreLock);
        image = FImageList->AddBitmap(thumb ? thumb.get() : &Source);
    }
    DropPicture(Record);
    Record.Image = image;
    NotePictureChange(Record);
    if (image == nullptr) return;
    FImageList->SetOriginalWidth(image, Source.GetWidth());
    FImageList->SetOriginalHeight(image, Source.GetHeight());
}

void TVistrelMView::SetImage(int32_t Index, TVLBitmap* Bitmap) {
    SetImageAs(Index, Bitmap, false);
}

void TVistrelMView::SetImageUnchanged(int32_t Index, TVLBitmap* Bitmap) {
    SetImageAs(Index, Bitmap, true);
}

void TVistrelMView::SetImageAs(int32_t Index, TVLBitmap* Bitmap, bool AsItIs, bool OwnSource) {
    if (Bitmap == nullptr) return;
    TCriticalSectionLock lock(FLock);
    TVLMImageRecord* record = ImageRecord(Index);
    if (record == nullptr) return;
    const bool current = Index == FSelectedImage;
    // The kept bitmap goes with the slot's old picture.
    if (current) ForgetCurrentBitmap();
    StorePicture(*record, *Bitmap, AsItIs, OwnSource);
    if (current) CallBitmapChangeEvents();
}

void TVistrelMView::SetImage(int32_t Index, TBitmap* Bitmap) {
    if (Bitmap == nullptr) return;
    TVLBitmap wrapper;
    wrapper.EncapsulateTBitmap(Bitmap, true);
    SetImage(Index, &wrapper);
}

TVLBitmap* TVistrelMView::GetImageBitmap(int32_t Index) {
    TCriticalSectionLock lock(FLock);
    if (!ValidIndex(Index)) return nullptr;
    if (FImages[Index]->Image == nullptr) LoadImageNow(Index);
    TVLMImageRecord* record = ImageRecord(Index);
    TCriticalSectionLock store(FStoreLock);
    return record != nullptr ? FImageList->GetBitmap(record->Image) : nullptr;
}

// ---- Per-image accessors ----

String TVistrelMView::ImageFileName(int32_t Index) {
    return RecordField(Index, &TVLMImageRecord::FileName, String());
}

void TVistrelMView::SetImageFileName(int32_t Index, const String& Value) {
    SetRecordField(Index, &TVLMImageRecord::FileName, Value);
}

int32_t TVistrelMView::ImageID(int32_t Index) {
    return RecordField(Index, &TVLMImageRecord::ImageID, 0);
}

void TVistrelMView::SetImageID(int32_t Index, int32_t Value) {
    SetRecordField(Index, &TVLMImageRecord::ImageID, Value);
}

TColor TVistrelMView::ImageBackground(int32_t Index) {
    return RecordField(Index, &TVLMImageRecord::Background, 0);
}

void TVistrelMView::SetImageBackground(int32_t Index, TColor Value) {
    SetRecordField(Index, &TVLMImageRecord::Background, Value);
}

int32_t TVistrelMView::ImageRow(int32_t Index) {
    return RecordField(Index, &TVLMImageRecord::Row, 0);
}

int32_t TVistrelMView::ImageCol(int32_t Index) {
    return RecordField(Index, &TVLMImageRecord::Column, 0);
}

int32_t TVistrelMView::ImageDelayTime(int32_t Index) {
    return RecordField(Index, &TVLMImageRecord::DelayTime, 0);
}

void TVistrelMView::SetImageDelayTime(int32_t Index, int32_t Milliseconds) {
    SetRecordField(Index, &TVLMImageRecord::DelayTime, Milliseconds);
}

void TVistrelMView::SetImageOriginalWidth(int32_t Index, int32_t Value) {
    TCriticalSectionLock lock(FLock);
    TVLMImageRecord* record = ImageRecord(Index);
    if (record != nullptr && record->Image != nullptr)
        FImageList->SetOriginalWidth(record->Image, Value);
}

void TVistrelMView::SetImageOriginalHeight(int32_t Index, int32_t Value) {
    TCriticalSectionLock lock(FLock);
    TVLMImageRecord* record = ImageRecord(Index);
    if (record != nullptr && record->Image != nullptr)
        FImageList->SetOriginalHeight(record->Image, Value);
}

// A cell shown from the display cache may have had its stored picture released; the cached
// picture carries the same source size.
int32_t TVistrelMView::ImageOriginalWidth(int32_t Index) {
    TCriticalSectionLock lock(FLock);
    TVLMImageRecord* record = ImageRecord(Index);
    if (record == nullptr) return 0;
    if (record->Image != nullptr) return FImageList->GetOriginalWidth(record->Image);
    if (record->CachedImage != nullptr) return FCacheList->GetOriginalWidth(record->CachedImage);
    return 0;
}

int32_t TVistrelMView::ImageOriginalHeight(int32_t Index) {
    TCriticalSectionLock lock(FLock);
    TVLMImageRecord* record = ImageRecord(Index);
    if (record == nullptr) return 0;
    if (record->Image != nullptr) return FImageList->GetOriginalHeight(record->Image);
    if (record->CachedImage != nullptr) return FCacheList->GetOriginalHeight(record->CachedImage);
    return 0;
}

TVLMText* TVistrelMView::ImageTopText(int32_t Index) {
    TCriticalSectionLock lock(FLock);
    TVLMImageRecord* record = ImageRecord(Index);
    return record != nullptr ? record->TopText.get() : nullptr;
}

TVLMText* TVistrelMView::ImageInfoText(int32_t Index) {
    TCriticalSectionLock lock(FLock);
    TVLMImageRecord* record = ImageRecord(Index);
    return record != nullptr ? record->InfoText.get() : nullptr;
}

TVLMText* TVistrelMView::ImageBottomText(int32_t Index) {
    TCriticalSectionLock lock(FLock);
    TVLMImageRecord* record = ImageRecord(Index);
    return record != nullptr ? record->BottomText.get() : nullptr;
}

void TVistrelMView::SetImageTopText(int32_t Index, const String& Value) {
    TCriticalSectionLock lock(FLock);
    if (TVLMText* text = ImageTopText(Index)) text->Caption = Value;
}

void TVistrelMView::SetImageInfoText(int32_t Index, const String& Value) {
    TCriticalSectionLock lock(FLock);
    if (TVLMText* text = ImageInfoText(Index)) text->Caption = Value;
}

void TVistrelMView::SetImageBottomText(int32_t Index, const String& Value) {
    TCriticalSectionLock lock(FLock);
    if (TVLMText* text = ImageBottomText(Index)) text->Caption = Value;
}

// ---- Settings ----

template <typename T> void TVistrelMView::UpdateSetting(T& Field, T Value) {
    Field = Value;
    Update();
}

template <typename T> void TVistrelMView::ChangeSetting(T& Field, T Value) {
    if (Field != Value) UpdateSetting(Field, Value);
}

void TVistrelMView::SetThumbWidth(int32_t Value) {
    FThumbWidth = Value;
    ClearCachedImages();
    Update();
}

void TVistrelMView::SetThumbHeight(int32_t Value) {
    FThumbHeight = Value;
    ClearCachedImages();
    Update();
}

void TVistrelMView::SetHorizBorder(int32_t Value) {
    UpdateSetting(FHorizBorder, Value);
}

void TVistrelMView::SetVertBorder(int32_t Value) {
    UpdateSetting(FVertBorder, Value);
}

void TVistrelMView::SetBottomGap(int32_t Value) {
    UpdateSetting(FBottomGap, Value);
}

void TVistrelMView::SetUpperGap(int32_t Value) {
    UpdateSetting(FUpperGap, Value);
}

void TVistrelMView::SetVisibleSelection(bool Value) {
    UpdateSetting(FVisibleSelection, Value);
}

void TVistrelMView::SetDisplayMode(TVLMDisplayMode Value) {
    if (FPlaying)
        FSavedDisplayMode = Value;
    else
        UpdateSetting(FDisplayMode, Value);
}

void TVistrelMView::SetGridWidth(int32_t Value) {
    UpdateSetting(FGridWidth, Value);
}

void TVistrelMView::SetSelectionWidth(int32_t Value) {
    UpdateSetting(FSelectionWidth, Value);
}

void TVistrelMView::SetSelectionColor(TColor Value) {
    UpdateSetting(FSelectionColor, Value);
}

void TVistrelMView::SetRemoveCorrupted(bool Value) {
    UpdateSetting(FRemoveCorrupted, Value);
}

void TVistrelMView::SetDrawImageBackground(bool Value) {
    UpdateSetting(FDrawImageBackground, Value);
}

void TVistrelMView::SetImageCacheSize(int32_t Value) {
    TCriticalSectionLock lock(FLock);
    FImageCacheSize = Value;
    TCriticalSectionLock store(FStoreLock);
    FImageList->MaxMapped = Value;
}

void TVistrelMView::SetStyle(TVLMStyle Value) {
    ChangeSetting(FStyle, Value);
}

void TVistrelMView::SetSelectionStyle(TVLSStyle Value) {
    ChangeSetting(FSelectionStyle, Value);
}

void TVistrelMView::SetEnableMultiSelect(bool Value) {
    ChangeSetting(FEnableMultiSelect, Value);
}

void TVistrelMView::SetThumbnailsBorderWidth(int32_t Value) {
    ChangeSetting(FThumbnailsBorderWidth, Value);
}

void TVistrelMView::SetThumbnailsBorderColor(TColor Value) {
    ChangeSetting(FThumbnailsBorderColor, Value);
}

void TVistrelMView::SetThumbnailsInternalBorder(bool Value) {
    ChangeSetting(FThumbnailsInternalBorder, Value);
}

void TVistrelMView::SetThumbnailsInternalBorderColor(TColor Value) {
    ChangeSetting(FThumbnailsInternalBorderColor, Value);
}

void TVistrelMView::SetWallPaperStyle(TVLWallPaperStyle Value) {
    ChangeSetting(FWallPaperStyle, Value);
}

void TVistrelMView::SetEnableAlphaChannel(bool Value) {
    UpdateSetting(FEnableAlphaChannel, Value);
}

void TVistrelMView::SetBackgroundStyle(TVLBackgroundStyle Value) {
    UpdateSetting(FBackgroundStyle, Value);
}

void TVistrelMView::SetThumbnailsBackgroundStyle(TVLBackgroundStyle Value) {
    UpdateSetting(FThumbnailsBackgroundStyle, Value);
}

// ---- Layout ----

int32_t TVistrelMView::ColumnCount() {
    if (FGridWidth != -1) return FGridWidth;
    const int32_t pitch = FHorizBorder + FThumbWidth;
    return pitch > 0 ? (ClientWidth() - FHorizBorder) / pitch : 0;
}

void TVistrelMView::LayoutImages() {
    TCriticalSectionLock lock(FLock);
    ++FLayoutSerial;
    const int32_t columns = ColumnCount();
    const bool grid = FDisplayMode == mdGrid;
    int32_t column = 0, row = 0;
    FExtentWidth = 0;
    FExtentHeight = 0;
    for (auto& record : FImages) {
        record->X = column * (FThumbWidth + FHorizBorder) + (grid ? FHorizBorder : 0);
        record->Y = row * (FThumbHeight + FVertBorder) + (grid ? FVertBorder : 0);
        record->Row = row;
        record->Column = column;
        FExtentWidth = std::max(FExtentWidth, record->X);
        FExtentHeight = std::max(FExtentHeight, record->Y);
        if (!grid) continue;
        if (++column == columns) {
            column = 0;
            ++row;
        }
    }
    FExtentWidth += FThumbWidth + FHorizBorder;
    FExtentHeight += FThumbHeight + FVertBorder;
}

void TVistrelMView::GetMaxViewXY(int32_t& X, int32_t& Y) {
    X = std::max(FExtentWidth - ClientWidth(), 0);
    Y = std::max(FExtentHeight - ClientHeight(), 0);
}

bool TVistrelMView::CanLayout() {
    if (FPaintLock > 0 || FLayoutRunning || FDestroying || !HandleAllocated()) return false;
    const TComponentState state = ComponentState();
    if (state != 0 && state != csDesigning && state != csFreeNotification) return false;
    return GetParentForm(this) != nullptr || ParentWindow() != nullptr;
}

void TVistrelMView::LayoutScrollBar(bool Horizontal, int32_t Max) {
    HWND window = Handle();
    const int32_t bar = Horizontal ? SB_HORZ : SB_VERT;
    const bool flat = FFlatScrollBars;
    try {
        if (Max <= 0) {
            if (KeepScrollBars) {
                ScrollBarEnable(window, bar, ESB_DISABLE_BOTH, flat);
                ScrollBarShow(window, bar, true, flat);
            } else {
                ScrollBarShow(window, bar, false, flat);
            }
            return;
        }
        const int32_t client = Horizontal ? ClientWidth() : ClientHeight();
        double& scale = Horizontal ? FHScale : FVScale;
        // At least one unit, so that an empty client area cannot give a zero scale.
        scale = std::max(client + Max - 1, 1) / 65536.0;
        ScrollBarSetRange(window, bar, 0, 65535, false, flat);
        ScrollBarSetPage(window, bar, static_cast<int32_t>(client / scale), true, flat);
        const int32_t view = Horizontal ? FViewX : FViewY;
        ScrollBarSetPos(window, bar, static_cast<int32_t>(view / scale), false, flat);
        ScrollBarEnable(window, bar, ESB_ENABLE_BOTH, flat);
        ScrollBarShow(window, bar, true, flat);
    } catch (const Exception&) {
        // A failing bar only loses this pass's settings; the next layout sets them again.
    }
}

void TVistrelMView::UpdateLayout(bool DropCache) {
    if (!CanLayout()) return;
    if (!InState(csDesigning)) {
        FLayoutRunning = true;
        if (DropCache) ClearCachedImages();
        LayoutImages();
        // Showing or hiding a bar changes the client size and so the ranges; a few passes let
        // the bars settle, and the cap ends bars that would toggle for ever.
        for (int32_t pass = 0; pass < 9; ++pass) {
            const int32_t width = ClientWidth(), height = ClientHeight();
            int32_t maxX = 0, maxY = 0;
            GetMaxViewXY(maxX, maxY);
            const bool lowered = FViewX > maxX || FViewY > maxY;
            FViewX = std::min(FViewX, maxX);
            FViewY = std::min(FViewY, maxY);
            if (lowered) DoViewChange(0);
            if (FScrollBars == ssHorizontal || FScrollBars == ssBoth) LayoutScrollBar(true, maxX);
            if (FScrollBars == ssVertical || FScrollBars == ssBoth) LayoutScrollBar(false, maxY);
            if (ClientWidth() == width && ClientHeight() == height) break;
        }
        CallBitmapChangeEvents();
        FLayoutRunning = false;
    }
    Invalidate();
}

void TVistrelMView::Update() {
    UpdateLayout(true);
}

// ---- Hit tests ----

int32_t TVistrelMView::ImageAtGridPos(int32_t Row, int32_t Col) {
    return Col + Row * ColumnCount();
}

int32_t TVistrelMView::ImageAtPos(int32_t X, int32_t Y) {
    const int32_t vx = X + FViewX, vy = Y + FViewY;
    const int32_t pitchX = FHorizBorder + FThumbWidth, pitchY = FVertBorder + FThumbHeight;
    // Above or left of the virtual area there is no cell.
    if (vx < 0 || vy < 0 || pitchX <= 0 || pitchY <= 0) return -1;
    TCriticalSectionLock lock(FLock);
    const int32_t index = ImageAtGridPos(vy / pitchY, vx / pitchX);
    const TVLMImageRecord* record = ImageRecord(index);
    if (record == nullptr) return -1;
    const int32_t left = record->X - FViewX, top = record->Y - FViewY;
    return PointInRect(X, Y, left, top, left + FThumbWidth - 1, top + FThumbHeight - 1) ? index
                                                                                        : -1;
}

bool TVistrelMView::IsImageVisible(int32_t Index) {
    TCriticalSectionLock lock(FLock);
    const TVLMImageRecord* record = ImageRecord(Index);
    if (record == nullptr) return false;
    const int32_t left = record->X - FViewX, top = record->Y - FViewY;
    return RectsOverlap(0, 0, Width() - 1, Height() - 1, left, top, left + FThumbWidth - 1,
                        top + FThumbHeight - 1);
}

int32_t TVistrelMView::ImageVisibility(int32_t Index) {
    TCriticalSectionLock lock(FLock);
    const TVLMImageRecord* record = ImageRecord(Index);
    if (record == nullptr) return 0;
    const int32_t left = record->X - FViewX, top = record->Y - FViewY;
    return RectOverlapKind(0, 0, ClientWidth() - 1, ClientHeight() - 1, left, top,
                           left + FThumbWidth - 1, top + FThumbHeight - 1);
}
