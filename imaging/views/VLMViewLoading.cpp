// Loading the pictures of the multi-image view: at once, from the image-ID events, from frames of
// multi-frame and media files, and in the background by a pool of asynchronous I/O components
// that the starter thread starts; the placeholder of an unreadable file.
#include "imaging/views/VLMView.h"

#include "imaging/core/VLDibbitmap.h"
#include "imaging/core/VLWindowHelpers.h"
#include "imaging/formats/VLIco.h"
#include "imaging/io/VistrelIO.h"
#include "imaging/view/ViewPaint.h"
#include "imaging/views/VLMIO.h"
#include "platform/rtl/TextUtils.h"
#include "platform/rtl/WinApi.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <iterator>
#include <utility>

namespace {

// Stored pictures of fewer pixels are drawn at their cell's size by the paint that needs it: that
// takes well under a millisecond.
constexpr int64_t LargeStoredPicture = int64_t{1} << 20;

// Pause of the starter between two passes while loads run or wait for room in the pool.
constexpr uint32_t StarterPassPause = 50;
// StopLoading waits at most this many pauses of PausePerWait milliseconds for the loaders.
constexpr int32_t StopLoadingWaits = 10;
constexpr uint32_t PausePerWait = 100;

const String FrameSeparator = u"::";

bool IsFrameName(const String& Name) {
    return Name.find(FrameSeparator) != String::npos;
}

bool Contains(const auto& List, int32_t Index) {
    return std::find(List.begin(), List.end(), Index) != List.end();
}

bool HasPicture(TVLBitmap& Bitmap) {
    return Bitmap.GetWidth() > 0 && Bitmap.GetHeight() > 0;
}

// Format ids read through the media player instead of a registry row's reader.
bool IsMediaFormat(TVLFileFormatId Id) {
    return Id == 0 || Id == ffAVI || Id == 22 || Id == 23;
}

// White, with a grey shadow under a blue "?" as high as the cell.
void DrawQuestionMark(TVLBitmap& Bitmap, int32_t Width, int32_t Height) {
    TVLDibbitmap dib;
    if (!dib.AllocateBits(Width, Height, 24)) return;
    TCanvas canvas;
    canvas.SetHandle(dib.GetDC());
    canvas.Brush()->SetStyle(bsSolid);
    canvas.Brush()->SetColor(clWhite);
    canvas.FillRect(TRect{0, 0, Width, Height});
    canvas.Font()->SetName(u"Arial");
    canvas.Font()->SetStyle(TFontStyles{fsBold});
    canvas.Font()->SetSize(Height);
    canvas.Brush()->SetStyle(bsClear);
    const String mark = u"?";
    const int32_t x = (Width - canvas.TextWidth(mark)) / 2;
    const int32_t y = (Height - canvas.TextHeight(mark)) / 2;
    canvas.Font()->SetColor(0x808080);
    canvas.TextOut(x + 3, y + 3, mark);
    canvas.Font()->SetColor(0xFF0000);
    canvas.TextOut(x, y, mark);
    canvas.SetHandle(nullptr);
    Bitmap.CopyFromDibbitmap(&dib);
}

} // namespace

// ---- The starter thread ------------------------------------------------------------------------

TVLStarter::TVLStarter(TVistrelMView* View) : FView(View) {}

TVLStarter::~TVLStarter() {
    Terminate();
    FWake.SetEvent();
    if (Started()) WaitFor();
}

// Called inside the view's lock, so the thread cannot be between its test for work and its wait:
// the event stays set until the wait takes it.
void TVLStarter::Resume() {
    if (Terminated()) return;
    if (!Started()) Start();
    FWake.SetEvent();
}

void TVLStarter::Execute() {
    while (!Terminated()) {
        bool idle = false;
        std::vector<TVistrelMView::TLoader> finished;
        std::vector<TVistrelMView::TLoadStart> starts;
        {
            TCriticalSectionLock lock(FView->FLock);
            finished = FView->PurgeLoaders();
            FView->PurgeQueue();
            starts = FView->TakeQueuedLoads(*this);
            idle = FView->FQueue.empty() && FView->FLoaders.empty() && FView->FRemakes.empty();
        }
        finished.clear();
        FView->StartLoads(starts);
        if (Terminated()) break;
        // Display pictures are made one a pass, so that loads still start between them.
        if (FView->PrepareBackBuffer() || FView->RunRemake()) continue;
        FWake.WaitFor(idle ? TEvent::INFINITE : StarterPassPause);
    }
}

// ---- Load options and readers ------------------------------------------------------------------

void TVistrelMView::ApplyLoadOptions(TIOParamsVals& Params) {
    if (StoreType == vltThumb) {
        Params.JpegScale = jsAuto;
        Params.Width = ThumbWidth();
        Params.Height = ThumbHeight();
        Params.JpegDCTMethod = dmIFast;
        const bool embedded = ThumbWidth() <= 200 && ThumbHeight() <= 200 && LoadEmbeddedThumbnails;
        Params.SetLoadThumbnail(embedded);
        Params.SetRawLoadThumbnail(embedded);
    } else {
        Params.JpegScale = jsFull;
    }
    Params.SetAdjustOrientation(AdjustOrientation);
}

void TVistrelMView::ReadImageFile(TVistrelIO& IO, const String& FileName) {
    const String ext = GetFileExtensionW(FileName, true);
    if (ext == u".emf" || ext == u".wmf")
        IO.ImportMetafile(FileName, ThumbWidth(), -1, true);
    else
        IO.LoadFromFileAuto(FileName);
}

// ---- Synchronous loads -------------------------------------------------------------------------

bool TVistrelMView::LoadImageNow(int32_t Index) {
    TCriticalSectionLock lock(FLock);
    TVLMImageRecord* record = ImageRecord(Index);
    if (record == nullptr) return true;
    if (record->ImageID >= 0 && OnImageIDRequest) {
        TBitmap* bitmap = nullptr;
        OnImageIDRequest(this, record->ImageID, bitmap);
        SetImage(Index, bitmap);
        return true;
    }
    if (record->ImageID >= 0 && OnImageIDRequestEx) {
        TVLBitmap* bitmap = nullptr;
        OnImageIDRequestEx(this, record->ImageID, bitmap);
        SetImage(Index, bitmap);
        return true;
    }
    if (record->FileName.empty()) return true;
    return LoadFileNow(Index, *record);
}

bool TVistrelMView::LoadFileNow(int32_t Index, TVLMImageRecord& Record) {
    int32_t frame = 0;
    const bool isFrame = IsFrameName(Record.FileName);
    TVistrelIO& io = isFrame ? *GetFrameFileIO(Record.FileName, frame) : *FIO;
    TVLBitmap bitmap;
    io.SetBackground(Record.Background);
    io.SetAttachedBitmap(&bitmap);
    io.OnProgress = OnIOProgress;
    ApplyLoadOptions(io.IOParams());
    if (FMIO != nullptr) io.AutoAdjustDPI = FMIO->AutoAdjustDPI;
    try {
        if (isFrame) {
            int32_t delay = 0;
            LoadFrame(io, frame, delay);
            Record.DelayTime = delay;
        } else {
            ReadImageFile(io, Record.FileName);
        }
    } catch (...) {
        io.AbortingFlag = true;
    }
    io.SetAttachedBitmap(nullptr);
    // A load that reports success without a picture (a media frame without a player) is as
    // unreadable as a broken file.
    const bool loaded = !io.AbortingFlag && HasPicture(bitmap);
    if (!loaded) GetIconThumbnail(bitmap, Index);
    if (TIOParamsVals* params = GetMIO()->Params(Index)) params->Assign(io.IOParams());
    Record.Background = io.GetBackground();
    // The bitmap is dropped once stored: its thumbnail is made from it where it is.
    SetImageAs(Index, &bitmap, false, true);
    SetImageOriginalWidth(Index, io.IOParams().OriginalWidth);
    SetImageOriginalHeight(Index, io.IOParams().OriginalHeight);
    return loaded;
}

TVistrelIO* TVistrelMView::GetFrameFileIO(const String& Name, int32_t& FrameIndex) {
    const size_t at = Name.find(FrameSeparator);
    const String fileName = Name.substr(0, at);
    FrameIndex = at == String::npos ? 0 : StrToIntDef(Name.substr(at + FrameSeparator.size()), 0);
    TCriticalSectionLock lock(FLock);
    for (TVistrelIO* io : FFrameIOs)
        if (io->IOParams().FileName == fileName) return io;
    auto* io = new TVistrelIO(this);
    io->IOParams().FileName = fileName;
    FFrameIOs.push_back(io);
    return io;
}

// The media frame delay of the I/O component is already in milliseconds.
void TVistrelMView::LoadFrame(TVistrelIO& IO, int32_t FrameIndex, int32_t& DelayMs) {
    DelayMs = 0;
    // A load resets the parameters' file name when it fails; the component is found by it.
    const String fileName = IO.IOParams().FileName;
    const TVLFileFormatInfo* row =
        FindFileFormatInfoByExtension(GetFileExtensionW(fileName, false));
    if (row != nullptr && !IsMediaFormat(row->FormatId)) {
        IO.IOParams().SetImageIndex(FrameIndex);
        IO.LoadFromFileAuto(fileName);
        if (row->FormatId == ffGIF) DelayMs = IO.IOParams().GifDelayTime * 10;
    } else {
        if (!IO.IsMediaFileOpen()) IO.OpenMediaFile(fileName);
        IO.LoadFromMediaFile(FrameIndex);
        DelayMs = IO.IOParams().MediaFrameDelay;
    }
    IO.IOParams().FileName = fileName;
}

// ---- Requests, queue and loaders ---------------------------------------------------------------

bool TVistrelMView::RequestImageLoad(int32_t Index) {
    TCriticalSectionLock lock(FLock);
    const bool handled = QueueImageLoad(Index);
    WakeStarter();
    return handled;
}

// Finished loaders are left to the starter, which frees them outside the lock and off the UI
// thread: freeing one waits for its thread and may free a whole picture.
bool TVistrelMView::QueueImageLoad(int32_t Index) {
    if (IsFrameName(ImageFileName(Index))) return false;
    TCriticalSectionLock lock(FLock);
    // Made here, on the UI thread, for the finished loads to store their parameters in.
    GetMIO();
    TVLMImageRecord* record = ImageRecord(Index);
    if (record == nullptr) return false;
    if (record->Image != nullptr) return true;
    // Queued images that left the view are dropped by the starter before it starts loads, not
    // here: a paint asks for every visible cell, and a purge per request would walk the queue
    // once per cell.
    if (Contains(FQueue, Index)) return true;
    for (const TLoader& loader : FLoaders)
        if (loader.IO->Tag == Index) return true;
    if (record->ImageID >= 0 && (OnImageIDRequest || OnImageIDRequestEx)) return false;
    if (record->FileName.empty()) return false;
    FQueue.push_back(Index);
    FLoadsQueued = true;
    return true;
}

// A wake per request would hand the processor to the starter once per cell of a paint, only for
// it to wait for the lock the paint holds.
void TVistrelMView::WakeStarter() {
    TCriticalSectionLock lock(FLock);
    if (std::exchange(FLoadsQueued, false)) FStarter->Resume();
}

bool TVistrelMView::IsLoadWanted(int32_t Index) {
    return IsImageVisible(Index) || Contains(FLookAhead, Index);
}

void TVistrelMView::PurgeQueue() {
    TCriticalSectionLock lock(FLock);
    std::erase_if(FQueue, [this](int32_t index) { return !IsLoadWanted(index); });
}

std::vector<TVistrelMView::TLoader> TVistrelMView::PurgeLoaders() {
    TCriticalSectionLock lock(FLock);
    const auto running = std::partition(FLoaders.begin(), FLoaders.end(),
                                        [](const TLoader& loader) { return loader.IO->Tag != -1; });
    std::vector<TLoader> finished(std::make_move_iterator(running),
                                  std::make_move_iterator(FLoaders.end()));
    FLoaders.erase(running, FLoaders.end());
    for (TLoader& loader : FLoaders) {
        const auto index = static_cast<int32_t>(loader.IO->Tag);
        if (index >= 0 && !IsLoadWanted(index)) CancelLoader(*loader.IO);
    }
    return finished;
}

// The loader's I/O thread reads the flag while it works.
void TVistrelMView::CancelLoader(TVistrelIO& IO) {
    IO.Tag = -2;
    IO.AbortingFlag = true;
}

void TVistrelMView::CancelImageLoad(int32_t Index) {
    TCriticalSectionLock lock(FLock);
    std::erase(FQueue, Index);
    std::erase(FLookAhead, Index);
    for (TLoader& loader : FLoaders)
        if (loader.IO->Tag == Index) {
            CancelLoader(*loader.IO);
            return;
        }
}

void TVistrelMView::RemapLoadIndices(const std::function<int32_t(int32_t)>& NewIndexOf) {
    TCriticalSectionLock lock(FLock);
    for (int32_t& index : FQueue)
        index = NewIndexOf(index);
    std::erase(FQueue, -1);
    for (int32_t& index : FLookAhead)
        index = NewIndexOf(index);
    std::erase(FLookAhead, -1);
    for (TLoader& loader : FLoaders) {
        if (loader.IO->Tag < 0) continue;
        const int32_t index = NewIndexOf(static_cast<int32_t>(loader.IO->Tag));
        if (index < 0)
            CancelLoader(*loader.IO);
        else
            loader.IO->Tag = index;
    }
}

int32_t TVistrelMView::LoaderCount() {
    TCriticalSectionLock lock(FLock);
    return static_cast<int32_t>(FLoaders.size());
}

void TVistrelMView::StopLoading() {
    {
        TCriticalSectionLock lock(FLock);
        FLookAhead.clear();
        FQueue.clear();
        for (TLoader& loader : FLoaders)
            if (loader.IO->Tag >= 0) CancelLoader(*loader.IO);
    }
    for (int32_t wait = 0; wait < StopLoadingWaits; ++wait) {
        std::vector<TLoader> finished;
        {
            TCriticalSectionLock lock(FLock);
            finished = PurgeLoaders();
            if (FLoaders.empty()) return;
        }
        finished.clear();
        Sleep(PausePerWait);
    }
}

std::vector<TVistrelMView::TLoadStart> TVistrelMView::TakeQueuedLoads(const TVLStarter& Starter) {
    std::vector<TLoadStart> starts;
    while (!Starter.Terminated() && !FQueue.empty() &&
           static_cast<int32_t>(FLoaders.size()) < ThreadPoolSize) {
        const int32_t index = FQueue.front();
        FQueue.pop_front();
        const TVLMImageRecord* record = ImageRecord(index);
        if (record != nullptr && record->Image == nullptr)
            starts.push_back({PrepareLoader(index, *record), record->FileName});
    }
    return starts;
}

// The loader joins the list ready to run, so that moves of the images follow it and a cancel
// reaches it before it starts.
TVistrelIO* TVistrelMView::PrepareLoader(int32_t Index, const TVLMImageRecord& Record) {
    TLoader& loader = FLoaders.emplace_back();
    loader.Bitmap = std::make_unique<TVLBitmap>();
    loader.IO = std::make_unique<TVistrelIO>(nullptr);
    TVistrelIO& io = *loader.IO;
    io.Tag = Index;
    io.SetAttachedBitmap(loader.Bitmap.get());
    io.SetBackground(Record.Background);
    ApplyLoadOptions(io.IOParams());
    io.OnFinishWork = [this](TObject* Sender) { LoaderFinished(Sender); };
    io.Asynchronous = true;
    return &io;
}

// Runs without the lock: starting a thread can take a while on a busy machine. The component
// hands the load to an I/O thread of its own and returns at once; only the starter frees
// loaders that have not finished, after this.
void TVistrelMView::StartLoads(const std::vector<TLoadStart>& Starts) {
    for (const TLoadStart& start : Starts) {
        try {
            ReadImageFile(*start.IO, start.FileName);
        } catch (...) {
            // No I/O thread took the load, so nothing else will finish it.
            LoaderFinished(start.IO);
            continue;
        }
        // Asking for the load cleared its flag: a cancel that came before is given again.
        TCriticalSectionLock lock(FLock);
        if (start.IO->Tag == -2) CancelLoader(*start.IO);
    }
}

// Runs on the loader's I/O thread; inside a handler when the load ended by an exception (the
// component reports the end of its work from there), which counts as a failed load. The lock is
// held to read the slot and to hand the picture over, never while scaling or storing it.
void TVistrelMView::LoaderFinished(TObject* Sender) {
    auto* io = dynamic_cast<TVistrelIO*>(Sender);
    if (io == nullptr) return;
    const bool raised = std::current_exception() != nullptr;
    TVLBitmap* bitmap = io->GetBitmap();
    TLoadedPicture loaded;
    bool planned = false;
    bool failed = false;
    {
        TCriticalSectionLock lock(FLock);
        if (io->Tag == -1) return;
        // A view being destroyed has its starter terminated and frees every loader itself.
        if (FDestroying) {
            io->Tag = -1;
            return;
        }
        if (bitmap == nullptr || io->InState(csDestroying)) {
            io->Tag = -1;
            FStarter->Resume();
            return;
        }
        const auto index = static_cast<int32_t>(io->Tag);
        const TVLMImageRecord* record = ImageRecord(index);
        failed = io->AbortingFlag || raised || !HasPicture(*bitmap);
        if (failed && record != nullptr) GetIconThumbnail(*bitmap, index);
        planned = record != nullptr && DisplayPlanOf(*record, loaded.Plan);
        if (record == nullptr) bitmap = nullptr;
    }
    // The placeholder of a failed or refused load, a small picture, is made whole: the flag that
    // its failure set would stop its thumbnail at once, the store would refuse it, and the cell,
    // still without a picture, would ask for the load again at each paint. A stop by the view
    // after this leaves the slot, and the picture is not stored.
    if (bitmap != nullptr)
        PrepareLoadedPicture(*bitmap, planned, loaded, failed ? nullptr : io->AbortingFlag.Address());
    {
        TCriticalSectionLock lock(FLock);
        // Read again: the image may have moved or left the view meanwhile.
        const int32_t index = FDestroying ? -1 : static_cast<int32_t>(io->Tag);
        if (TVLMImageRecord* record = ImageRecord(index); record != nullptr) {
            if (FMIO != nullptr)
                if (TIOParamsVals* params = FMIO->Params(index)) params->Assign(io->IOParams());
            record->Background = io->GetBackground();
            StoreLoadedPicture(index, *record, loaded, io->IOParams());
        }
        if (loaded.Image != nullptr) {
            TCriticalSectionLock store(FStoreLock);
            FImageList->DeleteImage(loaded.Image);
        }
        io->Tag = -1;
        if (!FDestroying) FStarter->Resume();
    }
    if (HandleAllocated()) PostMessage(Handle(), VLM_UPDATEVIEW, 0, 0);
}

void TVistrelMView::PrepareLoadedPicture(TVLBitmap& Bitmap, bool Planned, TLoadedPicture& Loaded,
                                         bool* AbortFlag) {
    std::unique_ptr<TVLBitmap> thumbnail;
    if (HasPicture(Bitmap)) thumbnail = MakeThumbnail(Bitmap, true, true, AbortFlag);
    TVLBitmap& picture = thumbnail ? *thumbnail : Bitmap;
    // A picture with alpha is drawn by painting, from its alpha as the store keeps it.
    if (Planned && HasPicture(picture) && !picture.HasAlphaChannel())
        Loaded.Display = MakeDisplayPicture(picture, Loaded.Plan, Loaded.ImageRect);
    TCriticalSectionLock store(FStoreLock);
    Loaded.Image = FImageList->AddBitmap(&picture);
}

// The picture is already what the store keeps (a thumbnail for vltThumb): thumbnailing it again
// could resample it a second time, since a fitted size need not fit exactly once more.
void TVistrelMView::StoreLoadedPicture(int32_t Index, TVLMImageRecord& Record,
                                       TLoadedPicture& Loaded, const TIOParamsVals& Params) {
    const bool current = Index == FSelectedImage;
    if (current) ForgetCurrentBitmap();
    DropPicture(Record);
    Record.Image = std::exchange(Loaded.Image, nullptr);
    if (Record.Image != nullptr) {
        FImageList->SetOriginalWidth(Record.Image, Params.OriginalWidth);
        FImageList->SetOriginalHeight(Record.Image, Params.OriginalHeight);
        TDisplayPlan plan{};
        if (Loaded.Display && DisplayPlanOf(Record, plan) && plan == Loaded.Plan) {
            Record.ImageRect = Loaded.ImageRect;
            KeepDisplayPicture(Record, *Loaded.Display, Params.OriginalWidth,
                               Params.OriginalHeight);
        }
    }
    if (current) CallBitmapChangeEvents();
}

// ---- The back buffer of a new size -------------------------------------------------------------

// A buffer that a newer size replaced, while it was made or after, is freed here, off the UI
// thread too and outside the lock.
bool TVistrelMView::PrepareBackBuffer() {
    TBufferSize size{};
    {
        TCriticalSectionLock lock(FLock);
        if (FDestroying || !FBufferWanted) return false;
        size = *std::exchange(FBufferWanted, std::nullopt);
        FBufferMaking = size;
    }
    auto buffer = std::make_unique<TBitmap>();
    try {
        buffer->SetPixelFormat(pf24bit);
        buffer->SetSize(size.Width, size.Height);
    } catch (const Exception&) {
        buffer.reset();
    }
    TCriticalSectionLock lock(FLock);
    FBufferMaking.reset();
    if (!FBufferWanted) std::swap(FPreparedBuffer, buffer);
    FBufferMade.SetEvent();
    return true;
}

// ---- Display pictures made again in the background -------------------------------------------

// The stored picture's size is fixed once stored; only the UI thread takes a picture out.
bool TVistrelMView::MakesDisplayLater(const TVLMImageRecord& Record, int32_t Index) const {
    const TVLVirtualImage* image = Record.Image;
    if (image == nullptr || Record.CachedImage != nullptr || image->InUse != 0) return false;
    return int64_t{image->Width} * image->Height >= LargeStoredPicture && ThreadPoolSize > 0 &&
           CacheDisplayImages && !OnBeforeImageDrawEx && Index != FSelectedImage;
}

// A cell with no room for its picture shows none, however it is drawn.
bool TVistrelMView::QueueRemake(TVLMImageRecord& Record, TCanvas& Canvas) {
    TCriticalSectionLock lock(FLock);
    TRemake remake{&Record, Record.PictureSerial, {}};
    if (!PlanCell(Record, &Canvas, remake.Plan) || remake.Plan.CW < 1 || remake.Plan.AH < 1)
        return false;
    if (FRemaking == remake ||
        std::find(FRemakes.begin(), FRemakes.end(), remake) != FRemakes.end())
        return true;
    std::erase_if(FRemakes, [&](const TRemake& Queued) { return Queued.Record == &Record; });
    FRemakes.push_back(remake);
    FLoadsQueued = true;
    return true;
}

int32_t TVistrelMView::RemakeIndex(const TRemake& Remake) {
    for (int32_t i = 0; i < ImageCount(); ++i)
        if (FImages[i].get() == Remake.Record)
            return Remake.Record->PictureSerial == Remake.Serial ? i : -1;
    return -1;
}

// The store's lock is taken before the view's lock is left, so that the picture stays in the
// store; it is only tried, since a load may hold it while it stores a whole picture, and waiting
// in the view's lock would hold up painting.
bool TVistrelMView::TakeRemake() {
    while (!FRemakes.empty()) {
        const TRemake remake = FRemakes.front();
        const int32_t index = RemakeIndex(remake);
        if (index < 0 || !IsLoadWanted(index) || !MakesDisplayLater(*remake.Record, index)) {
            FRemakes.pop_front();
            continue;
        }
        if (!FStoreLock.TryEnter()) return false;
        FRemakes.pop_front();
        if (remake.Record->Image->InUse == 0) {
            FRemaking = remake;
            return true;
        }
        FStoreLock.Leave();
    }
    return false;
}

namespace {

// Leaves a critical section entered before, at the end of the scope.
class TEnteredSection {
public:
    explicit TEnteredSection(TCriticalSection& Section) : FSection(Section) {}
    TEnteredSection(const TEnteredSection&) = delete;
    TEnteredSection& operator=(const TEnteredSection&) = delete;
    ~TEnteredSection() { FSection.Leave(); }

private:
    TCriticalSection& FSection;
};

} // namespace

// Only the image store's lock is held while the picture is drawn, so painting goes on; the
// picture is kept when its record still holds the picture and settings it was made for.
bool TVistrelMView::RunRemake() {
    TVLVirtualImage* image = nullptr;
    TDisplayPlan plan{};
    {
        TCriticalSectionLock lock(FLock);
        if (FDestroying || !TakeRemake()) return false;
        image = FRemaking->Record->Image;
        plan = FRemaking->Plan;
    }
    TRect imageRect;
    std::unique_ptr<TVLBitmap> drawn;
    int32_t originalWidth = 0, originalHeight = 0;
    {
        TEnteredSection store(FStoreLock);
        drawn = DisplayPictureOfStored(*image, plan, imageRect);
        originalWidth = FImageList->GetOriginalWidth(image);
        originalHeight = FImageList->GetOriginalHeight(image);
    }
    {
        TCriticalSectionLock lock(FLock);
        const TRemake remake = *std::exchange(FRemaking, std::nullopt);
        if (FDestroying || !drawn || RemakeIndex(remake) < 0 ||
            remake.Record->CachedImage != nullptr)
            return true;
        remake.Record->ImageRect = imageRect;
        KeepDisplayPicture(*remake.Record, *drawn, originalWidth, originalHeight);
    }
    if (HandleAllocated()) PostMessage(Handle(), VLM_UPDATEVIEW, 0, 0);
    return true;
}

// ---- The placeholder ---------------------------------------------------------------------------

void TVistrelMView::GetIconThumbnail(TVLBitmap& Bitmap, int32_t Index) {
    bool handled = false;
    if (OnWrongImage) {
        Bitmap.Allocate(ThumbWidth(), ThumbHeight(), TVLPixelFormat::vl24RGB);
        OnWrongImage(this, &Bitmap, Index, handled);
    }
    if (handled) return;
    if (ShellIconsForUnreadable) LoadShellFileIcon(ImageFileName(Index), Bitmap);
    // Without a desktop icon for the file the question mark stands in for it.
    if (!ShellIconsForUnreadable || !HasPicture(Bitmap))
        DrawQuestionMark(Bitmap, ThumbWidth(), ThumbHeight());
}
