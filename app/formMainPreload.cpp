// The preload worker, and the main window asking it for the shown picture's neighbours.
#include "app/Browsing.h"
#include "app/ZoomGeometry.h"
#include "app/formMain.h"
#include "imaging/io/VistrelIO.h"
#include "platform/rtl/WinApi.h"

#include <algorithm>
#include <atomic>

// ---- TSVImageLoadThread --------------------------------------------------------------------

TSVImageLoadThread::TSVImageLoadThread() : ByteLimit(PreloadByteLimit()) {}

TSVImageLoadThread::~TSVImageLoadThread() {
    if (Started()) Stop();
}

bool TSVImageLoadThread::Wanted(const String& Path, const TPreloadSettings* Settings) const {
    return std::any_of(FQueue.begin(), FQueue.end(), [&](const TJob& Job) {
        return Job.Path == Path && Job.Settings.get() == Settings;
    });
}

// Under the lock: held pictures that Drop selects go to the worker's spare storage.
void TSVImageLoadThread::DropHeld(const std::function<bool(const TPreloadedPicture&)>& Drop) {
    for (auto it = FHeld.begin(); it != FHeld.end();) {
        if (!Drop(**it)) {
            ++it;
            continue;
        }
        FSpare.push_back(std::move((*it)->Bitmap));
        it = FHeld.erase(it);
    }
}

void TSVImageLoadThread::SetFiles(const std::vector<String>& Paths,
                                  const std::shared_ptr<const TPreloadSettings>& Settings) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FQueue.clear();
        for (const String& path : Paths)
            FQueue.push_back({path, Settings, FQueue.empty()});
        const auto fitted = [&](const String& Path) {
            return !Paths.empty() && Path == Paths.front();
        };
        DropHeld([&](const TPreloadedPicture& Picture) {
            return !Wanted(Picture.Path, Picture.Settings.get());
        });
        // Only the picture a step in the current direction goes to keeps its fit: each fit is
        // memory beyond the pictures' own.
        for (const auto& held : FHeld)
            if (!fitted(held->Path)) held->Fitted = TFittedPicture{};
        // A running decode goes on when it makes one of these pictures; a stopped one cannot.
        const bool runningWanted =
            FRunning && !FCancelRunning && Wanted(FRunning->Path, FRunning->Settings.get());
        if (FRunning && !runningWanted) CancelRunning();
        if (runningWanted) FRunning->Fit = fitted(FRunning->Path);
        std::erase_if(FQueue, [&](const TJob& Job) {
            const bool held = std::any_of(FHeld.begin(), FHeld.end(), [&](const auto& Picture) {
                return Picture->Path == Job.Path;
            });
            return held || (runningWanted && FRunning->Path == Job.Path);
        });
    }
    FWork.notify_one();
    if (!Started()) Start();
}

void TSVImageLoadThread::ClearFiles(const String& Keep) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        std::erase_if(FQueue, [&](const TJob& Job) { return Job.Path != Keep; });
        DropHeld([&](const TPreloadedPicture& Picture) { return Picture.Path != Keep; });
        if (FRunning && FRunning->Path != Keep) CancelRunning();
    }
    FWork.notify_one();
}

void TSVImageLoadThread::DropFile(const String& Path) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        std::erase_if(FQueue, [&](const TJob& Job) { return Job.Path == Path; });
        DropHeld([&](const TPreloadedPicture& Picture) { return Picture.Path == Path; });
        if (FRunning && FRunning->Path == Path) CancelRunning();
    }
    FWork.notify_one();
}

std::unique_ptr<TPreloadedPicture>
TSVImageLoadThread::TakePicture(const String& Path,
                                const std::shared_ptr<const TPreloadSettings>& Settings) {
    std::unique_ptr<TPreloadedPicture> picture;
    {
        std::unique_lock<std::mutex> lock(FLock);
        std::erase_if(FQueue, [&](const TJob& Job) { return Job.Path == Path; });
        // A decode of this very file is on its way: waiting for it costs less than a second one.
        FFinished.wait(lock, [&] {
            return !FRunning || FCancelRunning || FRunning->Path != Path ||
                   FRunning->Settings != Settings;
        });
        const auto it = std::find_if(FHeld.begin(), FHeld.end(),
                                     [&](const auto& Held) { return Held->Path == Path; });
        if (it == FHeld.end()) return nullptr;
        picture = std::move(*it);
        FHeld.erase(it);
    }
    if (picture->Settings == Settings && Settings != nullptr && FileStampOf(Path) == picture->Stamp)
        return picture;
    GiveStorage(std::move(picture->Bitmap));
    return nullptr;
}

void TSVImageLoadThread::GiveStorage(std::unique_ptr<TVLBitmap> Storage) {
    if (!Storage) return;
    {
        std::lock_guard<std::mutex> lock(FLock);
        FSpare.push_back(std::move(Storage));
    }
    FWork.notify_one();
}

bool TSVImageLoadThread::Holds(const String& Path) {
    std::lock_guard<std::mutex> lock(FLock);
    return std::any_of(FHeld.begin(), FHeld.end(),
                       [&](const auto& Picture) { return Picture->Path == Path; });
}

void TSVImageLoadThread::WaitIdle() {
    std::unique_lock<std::mutex> lock(FLock);
    FFinished.wait(lock, [&] { return !Started() || (FQueue.empty() && !FRunning); });
}

void TSVImageLoadThread::CancelRunning() {
    FCancelRunning = true;
    if (FRunning && FIO != nullptr) FIO->AbortingFlag = true;
}

void TSVImageLoadThread::AskToStop() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        Terminate();
        CancelRunning();
    }
    FWork.notify_one();
}

void TSVImageLoadThread::Stop() {
    AskToStop();
    if (!Started()) Start();
    WaitFor();
}

// Takes the next job and the storage to decode it into; storage beyond that is freed here, on
// the worker's thread. False when the thread is to end.
bool TSVImageLoadThread::NextJob(TJob& Job, std::unique_ptr<TVLBitmap>& Storage) {
    std::vector<std::unique_ptr<TVLBitmap>> spare;
    {
        std::unique_lock<std::mutex> lock(FLock);
        FWork.wait(lock, [&] { return Terminated() || !FQueue.empty() || !FSpare.empty(); });
        if (Terminated()) return false;
        spare = std::move(FSpare);
        FSpare.clear();
        if (!FQueue.empty()) {
            Job = std::move(FQueue.front());
            FQueue.pop_front();
            FRunning = Job;
            FCancelRunning = false;
            if (!spare.empty()) {
                Storage = std::move(spare.back());
                spare.pop_back();
            }
        }
    }
    return true;
}

bool TSVImageLoadThread::RunningFit() {
    std::lock_guard<std::mutex> lock(FLock);
    return FRunning && FRunning->Fit && !FCancelRunning;
}

// Keeps Picture when it is still wanted (with its fit only when that is still wanted), and tells
// a waiting step that the decode ended.
void TSVImageLoadThread::FinishJob(std::unique_ptr<TPreloadedPicture> Picture) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (Picture && !FCancelRunning) {
            if (!FRunning->Fit) Picture->Fitted = TFittedPicture{};
            FHeld.push_back(std::move(Picture));
        }
        FRunning.reset();
    }
    FFinished.notify_all();
}

void TSVImageLoadThread::Execute() {
    TVistrelIO io(nullptr);
    TVistrelIO probe(nullptr);
    {
        std::lock_guard<std::mutex> lock(FLock);
        FIO = &io;
    }
    // A shut-down request of the session stops a decode too: a step may be waiting for it, and
    // the loop that would stop it waits for the step.
    const std::function<bool()> cancelled = [this] {
        return FCancelRunning.load() || Application->TerminationSignalled();
    };
    for (;;) {
        TJob job;
        std::unique_ptr<TVLBitmap> storage;
        if (!NextJob(job, storage)) break;
        if (job.Path.empty()) continue;
        std::unique_ptr<TPreloadedPicture> picture;
        // A picture that cannot be made (no memory for its pixels, say) is not held; the step
        // loads it as usual.
        try {
            picture = DecodeAhead(io, probe, job.Path, job.Settings, std::move(storage),
                                  ByteLimit.load(), cancelled);
            if (picture && RunningFit()) FitAhead(*picture);
        } catch (...) {
            picture.reset();
        }
        FinishJob(std::move(picture));
        // The decoder's working memory, freed on this thread, would otherwise stay in the
        // thread's own heap beside the pictures held.
        ReturnFreedMemory();
    }
    std::lock_guard<std::mutex> lock(FLock);
    FIO = nullptr;
    FRunning.reset();
    FQueue.clear();
    FFinished.notify_all();
}

// ---- TSVPreviewThread ----------------------------------------------------------------------

TSVPreviewThread::TSVPreviewThread(const String& Path,
                                   std::shared_ptr<const TPreloadSettings> Settings,
                                   std::optional<int64_t> AheadLimit)
    : Path(Path), FSettings(std::move(Settings)), FAheadLimit(AheadLimit) {}

TSVPreviewThread::~TSVPreviewThread() {
    Terminate();
    if (Started()) WaitFor();
}

std::optional<TPreviewPlan> TSVPreviewThread::WaitPlan() {
    std::unique_lock<std::mutex> lock(FLock);
    FPlanned.wait(lock, [&] { return FPlanDone; });
    return FPlan;
}

std::unique_ptr<TVLBitmap> TSVPreviewThread::TakePreview() {
    WaitFor();
    return std::move(FPreview);
}

void TSVPreviewThread::Execute() {
    try {
        TVistrelIO io(nullptr);
        const std::optional<TPreviewPlan> plan = PlanPreview(io, Path, *FSettings, FAheadLimit);
        {
            std::lock_guard<std::mutex> lock(FLock);
            FPlan = plan;
            FPlanDone = true;
        }
        FPlanned.notify_all();
        if (plan)
            FPreview = DecodePreview(io, Path, *FSettings, *plan, [this] { return Terminated(); });
    } catch (...) {
        FPreview.reset(); // no memory for it: the first frame waits for the full picture
    }
    // Told in every case, so that nobody waits for a plan that never comes.
    {
        std::lock_guard<std::mutex> lock(FLock);
        FPlanDone = true;
    }
    FPlanned.notify_all();
    ReturnFreedMemory();
}

// ---- TfMain: the shown picture's neighbours ------------------------------------------------

void TfMain::DecodeCommandLinePathAhead(const std::vector<String>& Arguments) {
    if (Arguments.size() < 2 || !FileExists(Arguments[1]) || DirectoryExists(Arguments[1])) return;
    // The name the folder's listing gives the file, which the showing asks the worker for.
    StartPicturePath = NormalizedPath(Arguments[1]);
    PreloadSettings = CapturePreloadSettings(*View, PreloadFit());
    PreloadThread->SetFiles({StartPicturePath}, PreloadSettings);
    DecodeFirstFrameAhead(StartPicturePath, PreloadSettings, false);
}

void TfMain::DecodeFirstFrameAhead(const String& Path,
                                   std::shared_ptr<const TPreloadSettings> Settings, bool Ahead) {
    PreviewThread = std::make_unique<TSVPreviewThread>(
        Path, std::move(Settings),
        Ahead ? std::optional<int64_t>(PreloadThread->ByteLimit.load()) : std::nullopt);
    PreviewThread->Start();
}

void TfMain::ReplanFirstFrame() {
    // The launch's plan is made before the window shows, with the fit it will have.
    if (!PreviewThread || CurrentIndex < 0) return;
    // The worker's pictures keep the settings by which a step finds them.
    DecodeFirstFrameAhead(PreviewThread->Path, CapturePreloadSettings(*View, PreloadFit()), true);
}

void TfMain::PreloadNeighbours() {
    if (CurrentIndex < 0) {
        PreloadSettings.reset();
        PreloadThread->ClearFiles();
        PreviewThread.reset();
        return;
    }
    PreloadSettings = CapturePreloadSettings(*View, PreloadFit());
    // The direction of the last step: it changes only when the shown picture is one of the
    // neighbours asked before.
    const String& shown = (*FileList)[CurrentIndex];
    if (shown == PreloadedPrevious) SteppingBackwards = true;
    if (shown == PreloadedNext) SteppingBackwards = false;
    const auto neighbour = [&](TBrowseStep Step) {
        const int32_t index = StepTarget(FileList->Strings(), CurrentIndex, Step).Index;
        return index >= 0 ? (*FileList)[index] : String();
    };
    PreloadedNext = neighbour(TBrowseStep::Next);
    PreloadedPrevious = neighbour(TBrowseStep::Previous);
    // The neighbour ahead in the direction of the steps first: it is decoded first and fitted.
    std::vector<String> paths;
    for (const String& path : SteppingBackwards
                                  ? std::vector<String>{PreloadedPrevious, PreloadedNext}
                                  : std::vector<String>{PreloadedNext, PreloadedPrevious})
        if (!path.empty()) paths.push_back(path);
    PreloadThread->SetFiles(paths, PreloadSettings);
    // A step to it paints a first frame from the reduced decode while the worker still decodes
    // the full picture, as a launch does. A picture beyond the worker's limit gets none: its
    // reduced picture would stand in memory beside the one shown.
    if (paths.empty())
        PreviewThread.reset();
    else
        DecodeFirstFrameAhead(paths.front(), PreloadSettings, true);
}

// The zoom a step sets for a picture of a given size, from the window as it is now: the
// automatic window size's zoom, or with fitting, the fit to the view's size once the window has
// that size (its resize fits the picture again).
TPreloadFit TfMain::PreloadFit() {
    TPreloadFit fit;
    fit.Filter = View->ZoomFilter();
    if (!AutoSize && !FitToWindow) return fit;
    const TSize window{Width(), Height()};
    const TSize view{View->ClientWidth(), View->ClientHeight()};
    if (!AutoSize) {
        fit.Zoom = [view](int32_t Width, int32_t Height) {
            return FitZoomValue(true, view.cx, view.cy, Width, Height);
        };
        return fit;
    }
    const auto layout = [sizing = AutoSizeInput(0, 0)](int32_t Width, int32_t Height) {
        TAutoSizeInput input = sizing;
        input.ImageWidth = Width;
        input.ImageHeight = Height;
        return AutoSizeLayout(input);
    };
    fit.Zoom = [layout, fitting = FitToWindow, window, view](int32_t Width, int32_t Height) {
        const TAutoSizeLayout sized = layout(Width, Height);
        const TSize bounds{sized.Bounds.Width(), sized.Bounds.Height()};
        if (!fitting || (bounds.cx == window.cx && bounds.cy == window.cy)) return sized.Zoom;
        return FitZoomValue(true, view.cx + bounds.cx - window.cx, view.cy + bounds.cy - window.cy,
                            Width, Height);
    };
    fit.KeepsWindow = [layout, window](int32_t Width, int32_t Height) {
        const TRect bounds = layout(Width, Height).Bounds;
        return bounds.Width() == window.cx && bounds.Height() == window.cy;
    };
    return fit;
}

void TfMain::AdoptPreparedFit() {
    TFittedPicture fitted = std::move(PreparedFit);
    PreparedFit = TFittedPicture{};
    if (fitted.Pixels && PictureShown())
        View->AdoptZoomedPicture(fitted.Pixels, fitted.Filter, false);
}
