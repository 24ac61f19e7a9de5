// The main window's main road: opening a path, listing its folder, showing one picture after the
// other; zooming, fitting, sizing the window to the picture and panning; the picture captions.
#include "app/Browsing.h"
#include "app/Captions.h"
#include "app/SVLangManager.h"
#include "app/SWSetting.h"
#include "app/SaveImageAs.h"
#include "app/TitleLine.h"
#include "app/ZoomGeometry.h"
#include "app/formMain.h"
#include "app/formMessage.h"
#include "app/formThumbs.h"
#include "components/SVAALabel.h"
#include "components/SVDropTarget.h"
#include "components/SVFolderMonitor.h"
#include "components/SVLabel.h"
#include "components/SVPaintPanel.h"
#include "components/SVPngButton.h"
#include "imaging/io/VLFileFormats.h"
#include "imaging/io/VLInputBounds.h"
#include "imaging/io/VistrelIO.h"
#include "platform/rtl/WinApi.h"
#include "platform/ui/Dialogs.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <utility>

namespace {

// Cursor ids of the picture drag: where the picture can be dragged, and while dragging.
constexpr TCursor crDragMove = 14;
constexpr TCursor crDragDown = 15;
constexpr int32_t NoticeTime = 800;
constexpr int32_t HelpTime = 4000;

// The window's guard against a second showing, set for the scope and cleared in every case.
class TBusyScope {
public:
    explicit TBusyScope(bool& Busy) : FBusy(Busy) { FBusy = true; }
    ~TBusyScope() { FBusy = false; }
    TBusyScope(const TBusyScope&) = delete;
    TBusyScope& operator=(const TBusyScope&) = delete;

private:
    bool& FBusy;
};

// Ends a showing in every case: painting unlocked, the guard cleared.
class TShowingScope {
public:
    TShowingScope(TVistrelView& View, bool& Busy) : FBusy(Busy), FView(View) { FView.LockPaint(); }
    ~TShowingScope() { FView.UnlockPaint(); }
    TShowingScope(const TShowingScope&) = delete;
    TShowingScope& operator=(const TShowingScope&) = delete;

private:
    TBusyScope FBusy; // cleared after painting is unlocked
    TVistrelView& FView;
};

// A first frame's picture in the view for its paint alone: the view's own picture, zoom and
// offsets come back when the scope ends, whatever the paint did; the preview's pixels end in
// Preview again.
class TPreviewScope {
public:
    TPreviewScope(TVistrelView& View, TVLBitmap& Preview)
        : FView(View), FPreview(Preview), FZoom(View.ZoomX()), FViewX(View.ViewX()),
          FViewY(View.ViewY()) {
        FView.LockPaint();
        FView.GetVLBitmap()->MoveContentsTo(FShown);
        FPreview.MoveContentsTo(*FView.GetVLBitmap());
        FView.Update();
        FView.UnlockPaintNoRefresh();
    }
    ~TPreviewScope() {
        FView.LockPaint();
        FView.GetVLBitmap()->MoveContentsTo(FPreview);
        FShown.MoveContentsTo(*FView.GetVLBitmap());
        FView.Update();
        FView.SetZoom(FZoom);
        FView.SetViewXY(FViewX, FViewY);
        FView.UnlockPaintNoRefresh();
    }
    TPreviewScope(const TPreviewScope&) = delete;
    TPreviewScope& operator=(const TPreviewScope&) = delete;

private:
    TVistrelView& FView;
    TVLBitmap& FPreview;
    TVLBitmap FShown;
    const double FZoom;
    const int32_t FViewX, FViewY;
};

// The paint of a locked view that goes on showing what the user saw: the frame the view composed
// last, never read from the picture's rows; the background where the view grew since.
void PaintLastFrame(TVistrelView& View) {
    TCanvas* canvas = View.Canvas();
    const TRect area{0, 0, View.ClientWidth(), View.ClientHeight()};
    TBitmap* shown = View.BackBufferCompositions() > 0 ? View.GetBackBuffer() : nullptr;
    if (shown != nullptr) canvas->Draw(0, 0, shown);
    canvas->Brush()->SetStyle(bsSolid);
    canvas->Brush()->SetColor(View.Background());
    const int32_t right = shown != nullptr ? shown->Width() : 0;
    const int32_t bottom = shown != nullptr ? shown->Height() : 0;
    if (right < area.Right) canvas->FillRect(TRect{right, 0, area.Right, area.Bottom});
    if (bottom < area.Bottom) canvas->FillRect(TRect{0, bottom, right, area.Bottom});
}

// For the scope of a load on the main thread: the user's input or a shut-down request of the
// session stops the decode at its next rows, since the loop that handles them waits for the load.
// The input is read between rows at most every 50 ms and held, in order, for the message loop,
// which gets it once the picture is shown (ReleaseHeldInput): input that Stops answers for stops
// the load, the window still where it was when the input came; the rest acts on the picture the
// load makes. No command runs inside the load. The windows paint meanwhile; the view, whose
// picture is being decoded, never reads the picture's rows: it paints the frame it composed last
// (the picture shown before, or a launch's first frame), so that the window goes on showing
// what the user saw until the new picture replaces it. The loading component's own progress
// handler runs as before.
class TStopOnInput {
public:
    TStopOnInput(TVistrelView& View, THeldInputStops Stops)
        : FView(View), FIO(*View.GetIO()), FProgress(FIO.OnProgress), FPaint(View.OnPaint),
          FStops(std::move(Stops)) {
        // The view is locked for the load: its own paint draws nothing of the picture.
        FView.OnPaint = [this](TObject*) { PaintLastFrame(FView); };
        FIO.OnProgress = [this](TObject* Sender, int32_t Percent) {
            const auto now = std::chrono::steady_clock::now();
            // A reader's helper threads may report too; only the main thread reads input.
            if (IsMainThread() && now - FLastRound >= std::chrono::milliseconds(50)) {
                FLastRound = now;
                if (Application->ProcessMessagesHoldingInput(FStops)) FInputCame = true;
            }
            if (FInputCame || Application->TerminationSignalled()) FIO.AbortingFlag = true;
            if (FProgress) FProgress(Sender, Percent);
        };
    }
    ~TStopOnInput() {
        FIO.OnProgress = FProgress;
        FView.OnPaint = FPaint;
    }
    TStopOnInput(const TStopOnInput&) = delete;
    TStopOnInput& operator=(const TStopOnInput&) = delete;

    // True when input that stops the load came during it.
    bool InputCame() const { return FInputCame; }

private:
    TVistrelView& FView;
    TVistrelIO& FIO;
    const TVLProgressEvent FProgress;
    const TNotifyEvent FPaint;
    const THeldInputStops FStops;
    std::chrono::steady_clock::time_point FLastRound = std::chrono::steady_clock::now();
    std::atomic<bool> FInputCame{false};
};

// Hands the input held during a showing's load to the message loop when the showing ends, on
// every way out; with the notice NoticeStop asks for once the input that stopped the load has
// been handled.
class THeldInputScope {
public:
    THeldInputScope() = default;
    ~THeldInputScope() { Application->ReleaseHeldInput(FWindow, FMessage, FWParam); }
    THeldInputScope(const THeldInputScope&) = delete;
    THeldInputScope& operator=(const THeldInputScope&) = delete;

    void NoticeStop(HWND Window, UINT Message, WPARAM WParam) {
        FWindow = Window;
        FMessage = Message;
        FWParam = WParam;
    }

private:
    HWND FWindow = nullptr;
    UINT FMessage = 0;
    WPARAM FWParam = 0;
};

// A layers file loaded into the view becomes the view's layers, the last one current; the viewer
// shows, sizes, titles and saves the picture they make together, as its preload and its strip
// have it. The merge's size comes from the layers' declared positions, so it is held to the rule
// the library's own merge of such a file follows: beyond the floor, the file's bytes must justify
// it. False, with the view back at one empty layer, when the merge is refused or fails.
bool MergeLoadedLayers(TVistrelView& View, const String& Path) {
    int64_t width = 0, height = 0;
    View.MergedLayersSize(width, height);
    if (!CommitFlatStorage(PlannedBitmapBytes(width, height, TVLPixelFormat::vl24RGB, true),
                           GetFileSize64(Path)) ||
        !View.MergeAllLayers()) {
        View.ClearLayers();
        return false;
    }
    TIOParamsVals& params = View.GetIO()->IOParams();
    params.Width = params.OriginalWidth = View.GetVLBitmap()->GetWidth();
    params.Height = params.OriginalHeight = View.GetVLBitmap()->GetHeight();
    return true;
}

// Loads Path into View's picture. No picture when the file gives none (the load raised, or
// stopped before the reader made one), when the user's input stopped the load or when the
// session asked the program to end meanwhile: the view is then blank, never the picture shown
// before. A picture cut short by its file keeps the rows that were read.
TLoadEnd LoadPicture(TVistrelView& View, const String& Path, THeldInputStops Stops) {
    // Emptied first, so that only a picture this load made counts; the pixel block stays for a
    // next picture of the same size.
    View.GetVLBitmap()->FreeImageKeepingStorage();
    bool loaded = true;
    const TStopOnInput stopping(View, std::move(Stops));
    try {
        LoadPictureFile(*View.GetIO(), Path);
    } catch (const Exception& E) {
        std::fprintf(stderr, "%s\n", Utf8FromStr(E.Message()).c_str());
        loaded = false;
    }
    // A picture stopped by the user's input or the shut-down is not shown: its fit alone would
    // read every row.
    loaded = loaded && !stopping.InputCame() && !View.GetVLBitmap()->IsEmpty() &&
             !Application->TerminationSignalled();
    if (loaded && View.GetIO()->IOParams().FileType == ffLayers)
        loaded = MergeLoadedLayers(View, Path);
    else if (!loaded && View.GetLayerCount() > 1)
        View.ClearLayers();
    if (loaded) return TLoadEnd::Shown;
    View.Blank();
    return stopping.InputCame() ? TLoadEnd::Stopped : TLoadEnd::Failed;
}

} // namespace

// ---- Events --------------------------------------------------------------------------------

void TfMain::BindRoadEvents() {
    OnKeyDown = [this](TObject* Sender, uint16_t& Key, TShiftState Shift) {
        TntFormKeyDown(Sender, Key, Shift);
    };
    OnMouseWheelDown = [this](TObject* Sender, TShiftState Shift, int32_t X, int32_t Y,
                              bool& Handled) {
        TntFormMouseWheelDown(Sender, Shift, X, Y, Handled);
    };
    OnMouseWheelUp = [this](TObject* Sender, TShiftState Shift, int32_t X, int32_t Y,
                            bool& Handled) { TntFormMouseWheelUp(Sender, Shift, X, Y, Handled); };
    OnResize = [this](TObject* Sender) { TntFormResize(Sender); };
    View->SetPopupMenu(pmContext);
    View->OnDblClick = [this](TObject* Sender) { imgViewDblClick(Sender); };
    View->OnMouseDown = [this](TObject* Sender, TMouseButton Button, TShiftState Shift, int32_t X,
                               int32_t Y) { imgView1MouseDown(Sender, Button, Shift, X, Y); };
    View->OnMouseMove = [this](TObject* Sender, TShiftState Shift, int32_t X, int32_t Y) {
        imgView1MouseMove(Sender, Shift, X, Y);
    };
    View->OnMouseUp = [this](TObject* Sender, TMouseButton Button, TShiftState Shift, int32_t X,
                             int32_t Y) { imgView1MouseUp(Sender, Button, Shift, X, Y); };
    View->OnSpecialKey = [this](TObject* Sender, uint16_t Key, TShiftState Shift, bool& Handled) {
        imgViewSpecialKey(Sender, Key, Shift, Handled);
    };
    SVDropFileTarget->OnDrop = [this](TObject* Sender, TShiftState Shift, TPoint& Point,
                                      uint32_t& Effect) {
        SVDropFileTargetDrop(Sender, Shift, Point, Effect);
    };
    btnMaximize->OnClick = [this](TObject* Sender) { btnMaximizeClick(Sender); };
    lTitle->OnDblClick = [this](TObject* Sender) { lTitleDblClick(Sender); };
    lCaption->OnClick = [this](TObject* Sender) { lCaptionClick(Sender); };
    eCaption->OnExit = [this](TObject* Sender) { eCaptionExit(Sender); };
    eCaption->OnKeyPress = [this](TObject* Sender, char16_t& Key) {
        eCaptionKeyPress(Sender, Key);
    };
    StoreWindowCenter();
}

void TfMain::BindRoadCommands() {
    const struct {
        TMenuItem* Item;
        void (TfMain::*Handler)(TObject*);
    } commands[] = {{miOpen, &TfMain::miOpenClick},
                    {mipOpen, &TfMain::miOpenClick},
                    {miClose, &TfMain::miCloseClick},
                    {miEditCaption, &TfMain::miEditCaptionClick},
                    {miPreviousImage, &TfMain::miPreviousImageClick},
                    {miNextImage, &TfMain::miNextImageClick},
                    {miFirstImage, &TfMain::miFirstImageClick},
                    {miLastImage, &TfMain::miLastImageClick},
                    {miZoomIn, &TfMain::miZoomInClick},
                    {miZoomOut, &TfMain::miZoomOutClick},
                    {miZoom100, &TfMain::miZoomOrgSizeClick},
                    {miAutoSize, &TfMain::miAutoSizeClick},
                    {miFitToWindow, &TfMain::miFitToWindowClick}};
    for (const auto& command : commands) {
        command.Item->OnClick = [this, handler = command.Handler](TObject* Sender) {
            (this->*handler)(Sender);
        };
        command.Item->SetEnabled(true);
    }
}

void TfMain::OpenCommandLinePath(const std::vector<String>& Arguments) {
    if (Arguments.size() < 2) return;
    const String& path = Arguments[1];
    if (!FileExists(path) && !DirectoryExists(path)) {
        MissingStartPath = path;
        PreloadThread->ClearFiles(); // a decode started before the file vanished
        return;
    }
    OpenPath(path);
}

// ---- Browsing ------------------------------------------------------------------------------

void TfMain::OpenPath(const String& Path) {
    const std::optional<TFolderListing> listing = ListOpenPath(Path, Extensions->Strings());
    if (!listing) return;
    // A running caption edit belongs to the old list: it ends before the list changes.
    CommitCaptionEdit();
    CurrentDir = listing->Folder;
    FileList->Clear();
    for (const String& file : listing->Files)
        FileList->Add(file);
    LoadCaptions();
    // The old index means nothing in the new list, also when the picture to show has vanished.
    CurrentIndex = -1;
    // A decode started for the launch goes on when it makes the picture shown now.
    const String start = std::exchange(StartPicturePath, String());
    const bool startShown = listing->Index >= 0 && listing->Files[listing->Index] == start;
    PreloadThread->ClearFiles(startShown ? start : String());
    if (!startShown) PreviewThread.reset();
    ShowImage(listing->Index);
    RefreshThumbnails();
}

void TfMain::ShowImage(int32_t Index) {
    if (Index < 0 || Index >= FileList->Count() || Busy) return;
    const String path = (*FileList)[Index];
    if (!FileExists(path)) return;
    const uint32_t showing = ++Showings;
    // A running caption edit belongs to the picture shown so far: any step ends it first, as
    // closing the picture does, so that no text typed after the step goes to the picture before.
    CommitCaptionEdit();
    // The empty window's invitation never stands over a picture being loaded.
    if (InvitationShown) ShowLoadingTitle(Index, std::nullopt, 0);
    const std::optional<TRect> boundsBefore = PaintFirstFrame(Index, path);
    CurrentIndex = Index;
    // Input held during the load acts once the picture is shown, or, when it stopped the load,
    // once the load has unwound.
    THeldInputScope heldInput;
    TLoadEnd end = TLoadEnd::Failed;
    {
        TShowingScope showing(*View, Busy);
        ReleaseLastFrame();
        end = LoadShownPicture(path);
        // Zoomed while the window still shows the picture before, whole: once the window has
        // the new picture's size, only a copy of the zoomed pixels stands between the resize
        // and the new picture on the screen.
        if (end == TLoadEnd::Shown && !PreparedFit.Pixels)
            PreparedFit = FitPicture(*View->GetVLBitmap(), PreloadFit());
        if (end == TLoadEnd::Shown && Application->HoldingInput() && InputStopsShowing())
            end = TLoadEnd::Stopped;
        LoadFailed = end != TLoadEnd::Shown;
        if (!LoadFailed) {
            TVLBitmap* bitmap = View->GetVLBitmap();
            AutoSizeWindow(bitmap->GetWidth(), bitmap->GetHeight());
            // The first frame sized the window before there was a picture to fit: what sizing it
            // does to the picture comes now.
            if (boundsBefore) TntFormResize(this);
            CenterImage();
        } else if (boundsBefore && end == TLoadEnd::Failed) {
            // A failed load leaves the window as it was; one the user's input stopped leaves it
            // where that input was aimed.
            SetWindowBounds(*boundsBefore);
        }
    }
    // A load the user's input stopped leaves the picture before on the screen, with the title
    // and the status as they were: that input shows the next picture, or ends the window, once
    // the load has unwound; else the stopped picture is shown after all (ShowStoppedPicture).
    if (end == TLoadEnd::Stopped) {
        HoldLastFrame();
        heldInput.NoticeStop(Handle(), WM_STOPPEDLOADINPUTDONE, showing);
    }
    AdoptPreparedFit();
    if (end != TLoadEnd::Stopped) UpdateTitle();
    // The new picture is painted now, with the window's new size and title, before anything else
    // is handled; the view's own Update is its geometry's.
    if (end == TLoadEnd::Shown) View->TWinControl::Update();
    if (end == TLoadEnd::Failed) ShowLoadFailureReason(path);
    ShowCaptionLabel(CurrentIndex);
    SelectThumbnail(CurrentIndex);
    PreloadNeighbours();
}

// A picture whose load read the user's input passes here before it sizes and names the window:
// input that came after the load last read it (during its last rows, the fit) is read now, and
// what would have stopped the load stops the showing, so that the window never takes the size or
// the name of a picture the user has asked past.
bool TfMain::InputStopsShowing() {
    HoldLastFrame();
    if (!Application->ProcessMessagesHoldingInput(
            [this](const THeldInputEvent& Input) { return InputStopsLoad(Input); })) {
        ReleaseLastFrame();
        return false;
    }
    PreparedFit = TFittedPicture{};
    View->Blank();
    return true;
}

void TfMain::HoldLastFrame() {
    if (LastFrameHeld) return;
    LastFrameHeld = true;
    PaintBeforeHold = View->OnPaint;
    View->LockPaint();
    View->OnPaint = [this](TObject*) { PaintLastFrame(*View); };
}

void TfMain::ShowStoppedPicture(uint32_t Showing) {
    // Another showing began, or the picture was closed, since that load stopped.
    if (Showing != Showings || !LastFrameHeld || Busy) return;
    ShowImage(CurrentIndex);
    if (Showing != Showings) return;
    // Its file is gone: no picture under its name, as after a failed load, rather than the
    // picture before under a name it is not.
    ReleaseLastFrame();
    UpdateTitle();
}

void TfMain::ReleaseLastFrame() {
    if (!LastFrameHeld) return;
    LastFrameHeld = false;
    View->OnPaint = PaintBeforeHold;
    PaintBeforeHold = nullptr;
    View->UnlockPaint();
}

TLoadEnd TfMain::LoadShownPicture(const String& Path) {
    std::unique_ptr<TPreloadedPicture> preloaded =
        PreloadThread->TakePicture(Path, PreloadSettings);
    // Decoded before the background changed, which a PNG's and a metafile's load read.
    if (preloaded && preloaded->Settings->Background != View->Background()) {
        PreloadThread->GiveStorage(std::move(preloaded->Bitmap));
        preloaded.reset();
    }
    if (!preloaded) {
        // Taken before the read: a file replaced during it is one the user has not seen.
        ShownStamp = FileStampOf(Path);
        return LoadPicture(*View, Path,
                           [this](const THeldInputEvent& Input) { return InputStopsLoad(Input); });
    }
    ShownStamp = preloaded->Stamp;
    auto oldStorage = std::make_unique<TVLBitmap>();
    ShowPreloadedPicture(*View, *preloaded, *oldStorage);
    PreparedFit = std::move(preloaded->Fitted);
    // The old pixel block is freed, or decoded into, on the worker's thread.
    PreloadThread->GiveStorage(std::move(oldStorage));
    return TLoadEnd::Shown;
}

std::optional<TRect> TfMain::PaintFirstFrame(int32_t Index, const String& Path) {
    const std::unique_ptr<TSVPreviewThread> thread = std::move(PreviewThread);
    // A full picture decoded already is shown at once. A view holding the frame of a stopped
    // load paints only that frame, which no first frame under another title may stand beside.
    if (!thread || thread->Path != Path || PreloadThread->Holds(Path) || LastFrameHeld)
        return std::nullopt;
    const std::optional<TPreviewPlan> plan = thread->WaitPlan();
    if (!plan) return std::nullopt;
    // Nothing that runs while the window shows itself starts another showing.
    const TBusyScope busy(Busy);
    // While the reduced decode runs, the window takes the bounds of the full picture's showing
    // and shows them, still empty.
    const int32_t width = plan->Width, height = plan->Height;
    const TRect before = BoundsRect();
    double zoom = 100;
    // The view's size once the window has the full picture's bounds, which is what the full
    // picture is fitted to: a window manager answers the resize later, and the messages that
    // come meanwhile may still give the window its earlier size for a while.
    TSize viewSize{View->ClientWidth(), View->ClientHeight()};
    std::optional<TRect> bounds;
    if (AutoSize) {
        const TAutoSizeLayout layout = AutoSizeLayout(AutoSizeInput(width, height));
        viewSize.cx += layout.Bounds.Width() - Width();
        viewSize.cy += layout.Bounds.Height() - Height();
        bounds = layout.Bounds;
        zoom = layout.Zoom;
    }
    // The zoom that the full picture's showing will set.
    if (FitToWindow) zoom = FitZoomValue(true, viewSize.cx, viewSize.cy, width, height);
    // A plan made for another zoom (the window or the fit changed since) would paint a picture
    // decoded at a scale not chosen for this one.
    if (!PlannedForZoom(*plan, zoom)) return std::nullopt;
    // A window that shows a picture goes on showing it, under its own title, until the first
    // frame replaces both; a step whose window would change its size paints none, since the
    // picture shown would be painted again at the new size, under the new title. An empty window
    // shows the new title over the empty view meanwhile.
    const bool emptyView = !PictureShown();
    if (!emptyView && bounds && (bounds->Width() != Width() || bounds->Height() != Height()))
        return std::nullopt;
    if (emptyView) ShowLoadingTitle(Index, TSize{width, height}, zoom);
    if (bounds) SetWindowBounds(*bounds);
    if (emptyView) {
        ShowLoadingTitle(Index, TSize{width, height}, zoom); // fitted to the title's new width
        Application->ProcessMessagesExceptInput();
    }
    const std::optional<TRect> resized =
        BoundsRect() == before ? std::nullopt : std::optional<TRect>(before);
    const std::unique_ptr<TVLBitmap> preview = thread->TakePreview();
    // A file changed since its plan is another picture, which the full load reads.
    if (!preview || PreloadThread->Holds(Path) || FileStampOf(Path) != plan->Stamp) return resized;
    // The first frame shows what the full picture's showing shows beside it.
    ShowLoadingTitle(Index, TSize{width, height}, zoom);
    ShowCaptionLabel(Index);
    SelectThumbnail(Index);
    // Nothing but this paint sees the preview: no mouse or key input is handled until the scope
    // has taken it out of the view again.
    TPreviewScope scope(*View, *preview);
    View->LockPaint();
    View->SetZoom(zoom * width / View->GetVLBitmap()->GetWidth());
    TViewGeometry geometry = ViewGeometry();
    geometry.ViewWidth = viewSize.cx;
    geometry.ViewHeight = viewSize.cy;
    const TCenterOffsets offsets = CenterImageOffsets(geometry);
    if (offsets.ViewX) View->SetViewX(*offsets.ViewX);
    if (offsets.ViewY) View->SetViewY(*offsets.ViewY);
    View->UnlockPaint();
    Application->ProcessMessagesExceptInput();
    return resized;
}

bool TfMain::ReadChangedCaptions() {
    const bool read = Captions->ReadIfChanged();
    if (Captions->ReadPending()) CaptionRetry->SetEnabled(true);
    return read;
}

void TfMain::ShowCaptionLabel(int32_t Index) {
    ReadChangedCaptions();
    const std::optional<String> caption = Captions->CaptionOf((*FileList)[Index]);
    if (!caption) {
        lCaption->SetCaption(u"");
        lCaption->Hide();
        return;
    }
    lCaption->SetCaption(*caption);
    lCaption->SetBounds(lStatus->Left() + lStatus->Width(), lCaption->Top(),
                        StatusBar->Width() - 2 * lStatus->Width(), lCaption->Height());
    lCaption->Show();
}

void TfMain::CloseImage() {
    CommitCaptionEdit();
    ReleaseLastFrame();
    View->Clear();
    CurrentIndex = -1;
    LoadFailed = false;
    FileList->Clear();
    Captions->Clear();
    CaptionWatch->SetActive(false);
    // Captions waiting for another program's hold on their folder's lock outlive the folder.
    CaptionRetry->SetEnabled(!Captions->Pending().empty());
    CaptionRecheck->SetEnabled(false);
    Busy = false;
    CurrentDir.clear();
    PreloadNeighbours();
    lCaption->SetCaption(u"");
    lCaption->Hide();
    UpdateTitle();
    if (fThumbnails != nullptr) fThumbnails->ClearThumbnails();
}

void TfMain::ShowPreviousImage() {
    StepImage(TBrowseStep::Previous);
}

void TfMain::ShowNextImage() {
    StepImage(TBrowseStep::Next);
}

// Shows the picture a step goes to, or the notice of the list's end it met.
void TfMain::StepImage(TBrowseStep Step) {
    const TStepTarget target = StepTarget(FileList->Strings(), CurrentIndex, Step);
    if (target.Notice != TBrowseNotice::None) {
        ShowOsd(LangStr(target.Notice == TBrowseNotice::First ? u"SVSTR_FIRST" : u"SVSTR_LAST"),
                NoticeTime);
    } else if (target.Index >= 0) {
        HideOsd();
        ShowImage(target.Index);
    }
}

bool TfMain::StepMoves(TBrowseStep Step) const {
    const TStepTarget target = StepTarget(FileList->Strings(), CurrentIndex, Step);
    return target.Index >= 0 && target.Index != CurrentIndex;
}

bool TfMain::KeyStopsLoad(uint16_t Key, TShiftState Shift) const {
    return ShortCutStopsLoad(ShortCut(Key, Shift));
}

bool TfMain::ShortCutStopsLoad(TShortCut Key) const {
    if (Key == scNone) return false;
    const struct {
        TMenuItem* Item;
        std::optional<TBrowseStep> Step;
    } stops[] = {{miPreviousImage, TBrowseStep::Previous},
                 {miNextImage, TBrowseStep::Next},
                 {miFirstImage, TBrowseStep::First},
                 {miLastImage, TBrowseStep::Last},
                 {miClose, std::nullopt},
                 {miExit, std::nullopt}};
    for (const auto& stop : stops)
        if (stop.Item->ShortCut() == Key && stop.Item->Enabled())
            return !stop.Step || StepMoves(*stop.Step);
    return false;
}

bool TfMain::MouseStopsLoad(const THeldInputEvent& Input) const {
    if (Input.Control == nullptr) return false;
    // A press on another picture of the strip shows that one.
    if (fThumbnails != nullptr && Input.Control == fThumbnails->lThumbs) {
        const int32_t item = fThumbnails->lThumbs->ItemAtPos(Input.Point);
        return Input.WheelDelta == 0 && (Input.Shift & ssLeft) != 0 && item >= 0 &&
               item != CurrentIndex;
    }
    if (GetParentForm(Input.Control) != this) return false;
    if (Input.WheelDelta == 0) return Input.Control == btnClose;
    switch (WheelAction(Input.Shift, Input.WheelDelta > 0)) {
    case TWheelAction::PreviousImage:
        return StepMoves(TBrowseStep::Previous);
    case TWheelAction::NextImage:
        return StepMoves(TBrowseStep::Next);
    default:
        return false;
    }
}

THeldInputStop TfMain::InputStopsLoad(const THeldInputEvent& Input) const {
    if (InputEndsProgram(Input)) return THeldInputStop::End;
    bool stops = false;
    switch (Input.Kind) {
    case THeldInputEvent::TKind::Key:
        // The search box keeps every key: only Tab, which moves the focus, acts on what comes
        // after it.
        if (SearchHasFocus())
            return Input.Key == VK_TAB ? THeldInputStop::None : THeldInputStop::Unused;
        stops = KeyStopsLoad(Input.Key, Input.Shift);
        // A key that no command takes never holds a step typed after it.
        if (!stops && !KeyTakenByCommand(Input.Key, Input.Shift)) return THeldInputStop::Unused;
        break;
    case THeldInputEvent::TKind::Mouse:
        stops = MouseStopsLoad(Input);
        break;
    case THeldInputEvent::TKind::Drop:
        // A drop on the window that opens a file.
        stops = Input.Control != nullptr && GetParentForm(Input.Control) == this &&
                DroppedPath(Input.Files).has_value();
        break;
    }
    return stops ? THeldInputStop::Stop : THeldInputStop::None;
}

void TfMain::OnShowIndexMessage(TMessage& Message) {
    ShowImage(static_cast<int32_t>(Message.WParam));
}

void TfMain::miOpenClick(TObject*) {
    HideOsd();
    TOpenDialog dialog(nullptr);
    dialog.SetFilter(OpenDialogFilter(Extensions->Strings()));
    dialog.SetInitialDir(CurrentDir);
    if (dialog.Execute()) OpenPath(dialog.FileName());
}

void TfMain::miCloseClick(TObject*) {
    CloseImage();
    ShowOsd(LangStr(u"SVSTR_HELP_DBLCLICK"), HelpTime);
}

void TfMain::miPreviousImageClick(TObject*) {
    ShowPreviousImage();
}

void TfMain::miNextImageClick(TObject*) {
    ShowNextImage();
}

void TfMain::miFirstImageClick(TObject*) {
    ShowImage(StepTarget(FileList->Strings(), CurrentIndex, TBrowseStep::First).Index);
}

void TfMain::miLastImageClick(TObject*) {
    ShowImage(StepTarget(FileList->Strings(), CurrentIndex, TBrowseStep::Last).Index);
}

void TfMain::imgViewDblClick(TObject* Sender) {
    miOpenClick(Sender);
}

void TfMain::SVDropFileTargetDrop(TObject*, TShiftState, TPoint&, uint32_t&) {
    if (const std::optional<String> path = DroppedPath(SVDropFileTarget->Files().Strings()))
        OpenPath(*path);
}

void TfMain::TntFormMouseWheelDown(TObject*, TShiftState Shift, int32_t MouseX, int32_t MouseY,
                                   bool& Handled) {
    Handled = true;
    switch (WheelAction(Shift, false)) {
    case TWheelAction::NextImage:
        ShowNextImage();
        break;
    case TWheelAction::ZoomOut:
        View->ScreenToClient(MouseX, MouseY);
        ZoomOut(MouseX, MouseY);
        break;
    default:
        break;
    }
}

void TfMain::TntFormMouseWheelUp(TObject*, TShiftState Shift, int32_t MouseX, int32_t MouseY,
                                 bool& Handled) {
    Handled = true;
    switch (WheelAction(Shift, true)) {
    case TWheelAction::PreviousImage:
        ShowPreviousImage();
        break;
    case TWheelAction::ZoomIn:
        View->ScreenToClient(MouseX, MouseY);
        ZoomIn(MouseX, MouseY);
        break;
    default:
        break;
    }
}

// ---- Zoom, fit, window size and panning ----------------------------------------------------

TViewGeometry TfMain::ViewGeometry() {
    TVLBitmap* bitmap = View->GetVLBitmap();
    TViewGeometry geometry;
    geometry.ImageWidth = bitmap->GetWidth();
    geometry.ImageHeight = bitmap->GetHeight();
    geometry.ViewWidth = View->ClientWidth();
    geometry.ViewHeight = View->ClientHeight();
    geometry.ViewX = View->ViewX();
    geometry.ViewY = View->ViewY();
    geometry.Zoom = View->ZoomX();
    geometry.MaxZoom = View->GetMaxZoom();
    return geometry;
}

TAutoSizeInput TfMain::AutoSizeInput(int32_t ImageWidth, int32_t ImageHeight) {
    const TRect bounds = BoundsRect();
    TAutoSizeInput input;
    input.ImageWidth = ImageWidth;
    input.ImageHeight = ImageHeight;
    input.Chrome = WindowChrome(
        bounds, {ClientWidth(), ClientHeight()}, StatusBar->Height(), pTitleBar->Height(),
        pLeft->Visible() ? std::optional<int32_t>(pLeft->Width()) : std::nullopt,
        pRight->Visible() ? std::optional<int32_t>(pRight->Width()) : std::nullopt);
    input.Work = AutoSizeWorkArea(Screen->MonitorWorkareaRect(bounds), DockedStripLeft());
    input.Center = {CenterX, CenterY};
    input.FitToWindow = FitToWindow;
    input.CurrentZoom = View->ZoomX();
    input.MaxZoom = View->GetMaxZoom();
    input.MinSize = {MinWindowWidth, MinWindowHeight};
    return input;
}

void TfMain::AutoSizeWindow(int32_t ImageWidth, int32_t ImageHeight) {
    if (!AutoSize) {
        if (FitToWindow)
            FitZoom(View->ClientWidth(), View->ClientHeight());
        else
            View->SetZoom(100);
        CenterImage();
        return;
    }
    const TAutoSizeLayout layout = AutoSizeLayout(AutoSizeInput(ImageWidth, ImageHeight));
    View->SetZoom(layout.Zoom);
    CenterImage();
    // Named first: the window never has one picture's size under another picture's name.
    UpdateTitle();
    SetWindowBounds(layout.Bounds);
}

// The window system shows a resized window with what the window showed last until it paints
// again, which comes only after the resize: a change of size first shows the view's empty
// background under the title as it is now, never the picture before at a size not its own.
void TfMain::SetWindowBounds(const TRect& Bounds) {
    if (Bounds.Width() != Width() || Bounds.Height() != Height()) ShowEmptyView();
    SetBounds(Bounds.Left, Bounds.Top, Bounds.Width(), Bounds.Height());
}

// Only this paint of the view reaches the screen: the view keeps its picture, which may be one
// that its geometry does not fit yet.
void TfMain::ShowEmptyView() {
    struct TPaintBackground {
        TVistrelView& View;
        const TNotifyEvent Paint;
        ~TPaintBackground() { View.OnPaint = Paint; }
    } background{*View, View->OnPaint};
    View->OnPaint = [this](TObject*) {
        TCanvas* canvas = View->Canvas();
        canvas->Brush()->SetStyle(bsSolid);
        canvas->Brush()->SetColor(View->Background());
        canvas->FillRect(TRect{0, 0, View->ClientWidth(), View->ClientHeight()});
    };
    View->Invalidate();
    Application->ProcessMessagesExceptInput();
}

void TfMain::FitZoom(int32_t AvailWidth, int32_t AvailHeight) {
    if (!PictureShown()) return;
    TVLBitmap* bitmap = View->GetVLBitmap();
    View->SetZoom(FitZoomValue(FitToWindow, AvailWidth, AvailHeight, bitmap->GetWidth(),
                               bitmap->GetHeight()));
    CenterImage();
}

void TfMain::CenterImage() {
    if (!PictureShown()) return;
    const TCenterOffsets offsets = CenterImageOffsets(ViewGeometry());
    if (offsets.ViewX) View->SetViewX(*offsets.ViewX);
    if (offsets.ViewY) View->SetViewY(*offsets.ViewY);
}

void TfMain::ApplyZoomStep(bool ZoomingIn, int32_t X, int32_t Y) {
    if (!PictureShown() || View->IsEmpty()) return;
    const TViewGeometry geometry = ViewGeometry();
    const std::optional<TZoomStepResult> step =
        ZoomingIn ? ZoomInStep(geometry, X, Y) : ZoomOutStep(geometry, X, Y);
    if (!step) return; // the view's zoom limits refuse it
    View->LockPaint();
    View->SetZoom(step->Zoom);
    View->SetViewXY(step->ViewX, step->ViewY);
    View->UnlockPaint();
    ShowOsd(ZoomText(View->ZoomX()), NoticeTime);
    UpdateTitle();
}

void TfMain::ZoomIn(int32_t X, int32_t Y) {
    ApplyZoomStep(true, X, Y);
}

void TfMain::ZoomOut(int32_t X, int32_t Y) {
    ApplyZoomStep(false, X, Y);
}

void TfMain::miZoomInClick(TObject*) {
    ZoomIn(-1, -1);
}

void TfMain::miZoomOutClick(TObject*) {
    ZoomOut(-1, -1);
}

void TfMain::miZoomOrgSizeClick(TObject*) {
    const TPoint offsets = OriginalSizeOffsets(ViewGeometry());
    View->SetZoom(100);
    View->SetViewX(offsets.X);
    View->SetViewY(offsets.Y);
    ShowOsd(LangStr(u"SVSTR_ORIGINALSIZE"), NoticeTime);
    UpdateTitle();
}

void TfMain::miAutoSizeClick(TObject*) {
    Settings->AutoSize = !Settings->AutoSize;
    AutoSize = Settings->AutoSize;
    ReplanFirstFrame();
}

void TfMain::miFitToWindowClick(TObject*) {
    Settings->FitToWindow = !Settings->FitToWindow;
    FitToWindow = Settings->FitToWindow;
    ReplanFirstFrame();
}

void TfMain::StoreWindowCenter() {
    const TPoint center = WindowCenter(BoundsRect());
    CenterX = center.X;
    CenterY = center.Y;
}

void TfMain::TntFormResize(TObject*) {
    StoreWindowCenter();
    if (FitToWindow)
        FitZoom(View->ClientWidth(), View->ClientHeight());
    else
        CenterImage();
    if (lCaption->Visible()) lCaption->SetWidth(StatusBar->Width() - 2 * lStatus->Width());
}

void TfMain::TntFormKeyDown(TObject*, uint16_t& Key, TShiftState Shift) {
    if (WindowKeyOf(Key, Shift) == TWindowKey::OriginalSize) miZoomOrgSizeClick(this);
}

void TfMain::btnMaximizeClick(TObject*) {
    TMaximizeInput input;
    input.MaximizedByUs = MaximizedByUs;
    input.WindowMaximized = WindowState() == wsMaximized;
    input.WindowBounds = BoundsRect();
    input.RestoreBounds = RestoreBounds;
    input.Work = Screen->MonitorWorkareaRect(input.WindowBounds);
    if (DockedStripLeft()) input.StripWidth = fThumbnails->Width();
    const TMaximizeResult result = MaximizeStep(input);
    MaximizedByUs = result.MaximizedByUs;
    RestoreBounds = result.RestoreBounds;
    switch (result.Action) {
    case TMaximizeAction::Normal:
        SetWindowState(wsNormal);
        btnMaximize->Hint = LangStr(u"SVSTR_MAXIMIZE");
        break;
    case TMaximizeAction::SetBounds:
        SetBounds(result.Bounds.Left, result.Bounds.Top, result.Bounds.Width(),
                  result.Bounds.Height());
        break;
    case TMaximizeAction::Maximize:
        SetWindowState(wsMaximized);
        btnMaximize->Hint = LangStr(u"SVSTR_RESTORE");
        break;
    }
}

void TfMain::lTitleDblClick(TObject* Sender) {
    btnMaximizeClick(Sender);
}

void TfMain::imgView1MouseDown(TObject*, TMouseButton Button, TShiftState, int32_t X, int32_t Y) {
    if (Button != mbLeft) return;
    const TPoint origin = DragOrigin(ViewGeometry(), X, Y);
    DragOriginX = origin.X;
    DragOriginY = origin.Y;
    View->SetCursor(crDragDown);
}

void TfMain::imgView1MouseMove(TObject*, TShiftState Shift, int32_t X, int32_t Y) {
    const TViewGeometry geometry = ViewGeometry();
    if ((Shift & ssLeft) == 0) {
        View->SetCursor(CanDragImage(geometry) ? crDragMove : crDefault);
        return;
    }
    View->SetCursor(crDragDown);
    const TPoint offsets = DragOffsets(geometry, {DragOriginX, DragOriginY}, X, Y);
    View->SetViewXY(offsets.X, offsets.Y);
}

void TfMain::imgView1MouseUp(TObject*, TMouseButton, TShiftState, int32_t, int32_t) {
    View->SetCursor(CanDragImage(ViewGeometry()) ? crDragMove : crDefault);
}

void TfMain::imgViewSpecialKey(TObject*, uint16_t Key, TShiftState Shift, bool& Handled) {
    const TArrowKeyResult result = ArrowKeyScroll(ViewGeometry(), Key, Shift);
    Handled = result.Handled;
    if (Handled) View->SetViewXY(result.ViewX, result.ViewY);
}

// ---- Captions ------------------------------------------------------------------------------

void TfMain::LoadCaptions() {
    if (CurrentDir.empty()) return;
    Captions->LoadCaptions(CurrentDir);
    CaptionWatch->SetFolder(CurrentDir);
    CaptionWatch->SetActive(true);
}

void TfMain::FollowCaptionFile() {
    // A picture being shown gets its label once it is shown.
    if (CurrentIndex >= 0 && !Busy && ReadChangedCaptions()) ShowCaptionLabel(CurrentIndex);
}

void TfMain::CaptionWatchChange(TObject*) {
    FollowCaptionFile();
    // The watch reports a file's first write and holds back those that follow it for a while:
    // the file is looked at again once they are due (restarted by each report).
    CaptionRecheck->SetEnabled(false);
    CaptionRecheck->SetEnabled(true);
}

void TfMain::miEditCaptionClick(TObject*) {
    if (CurrentIndex == -1 || eCaption->Visible() || ShowReplacedPicture()) return;
    const String path = (*FileList)[CurrentIndex];
    if (!Captions->BeginCaptionEdit(path)) return;
    eCaption->SetText(Captions->EditStartText());
    const int32_t left = lStatus->Left() + lStatus->Width() + 6;
    eCaption->SetBounds(left, eCaption->Top(), StatusBar->Width() - left - 20, eCaption->Height());
    eCaption->Show();
    if (eCaption->CanFocus()) eCaption->SetFocus();
}

void TfMain::CommitCaptionEdit() {
    if (!eCaption->Visible()) return;
    const String text = eCaption->Text();
    const String path = Captions->EditPath();
    // The text belongs to the picture it was typed for, which is the one shown (any step ends
    // the edit first): another file put under its name since, or none, gets none.
    const bool shown = CurrentIndex >= 0 && (*FileList)[CurrentIndex] == path;
    const bool replaced = shown && ShownFileReplaced();
    if (!shown || replaced) Captions->SetEditCancelled(true);
    // Hidden first: the focus leaving the field must find the edit ended.
    eCaption->Hide();
    try {
        Captions->CommitCaptionEdit(text);
    } catch (const Exception& E) {
        // A folder that cannot be written (read-only, gone): the caption is lost, nothing else;
        // the message says the system's reason.
        MessageBoxW(Handle(), CaptionNotSavedText(path, E.Message()), Application->Title,
                    MB_OK | MB_ICONSTOP);
    }
    // Another program holds the folder's lock: the caption waits, and the status line says so,
    // until a retry finds the lock free.
    if (!Captions->Pending().empty()) {
        CaptionRetry->SetEnabled(true);
        UpdateStatus();
    }
    if (replaced) ShowReplacedNotice(path);
    // The label belongs to the shown picture, which need not be the one edited; it shows the
    // committed caption at once.
    if (CurrentIndex >= 0 && (*FileList)[CurrentIndex] == path) ShowCaptionLabel(CurrentIndex);
}

void TfMain::WritePendingCaptions(std::chrono::milliseconds Patience) {
    if (Captions->Pending().empty()) return;
    for (const TCaptionNotSaved& caption : Captions->WritePending(Patience))
        MessageBoxW(Handle(), CaptionNotSavedText(caption.Path, caption.Reason), Application->Title,
                    MB_OK | MB_ICONSTOP);
    if (!Captions->Pending().empty()) {
        CaptionRetry->SetEnabled(true);
        return;
    }
    UpdateStatus();
    if (CurrentIndex >= 0) ShowCaptionLabel(CurrentIndex);
}

String TfMain::CaptionNotSavedText(const String& Path, const String& Reason) const {
    return ReplaceFirstPlaceholder(LangStr(u"SVSTR_CAPTIONNOTSAVED"),
                                   DisplayFileName(ExtractFileName(Path))) +
           u"\n" + Reason;
}

void TfMain::lCaptionClick(TObject* Sender) {
    miEditCaptionClick(Sender);
}

void TfMain::eCaptionExit(TObject*) {
    CommitCaptionEdit();
}

void TfMain::eCaptionKeyPress(TObject*, char16_t& Key) {
    if (Key != VK_ESCAPE && Key != VK_RETURN) return;
    Captions->SetEditCancelled(Key == VK_ESCAPE);
    Key = 0;
    if (View->CanFocus()) View->SetFocus();
    CommitCaptionEdit(); // when the focus did not move (the window is not shown)
    // A text dropped for a replaced file: the picture now under the name is shown.
    ShowReplacedPicture();
}
