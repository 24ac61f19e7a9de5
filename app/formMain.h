// The viewer's main window: a borderless window with its own title bar, caption buttons, status
// line and resize grip around the picture view; its construction and destruction order, and the
// routing of keys, mouse actions and window messages. The program's entry is WinMain.
#pragma once

#include "app/PicturePreload.h"
#include "app/WorkThread.h"
#include "imaging/view/VistrelView.h"
#include "platform/gfx/PngImage.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Thread.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Menus.h"
#include "platform/ui/StdCtrls.h"
#include "platform/ui/Timer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class TSVPaintPanel;
class TSVAALabel;
class TSVPngButton;
class TSVImageButton;
class TSVLabel;
class TSVDropFileTarget;
class TSVShellChangeNotify;
class TSWSetting;
class TCaptions;
class TSaveDialog;
struct TViewGeometry;
struct TAutoSizeInput;
enum class TBrowseStep;

// The picture view of the main window.
class TSVImageView : public TVistrelView {
public:
    using TVistrelView::TVistrelView;
};

// The preload worker: decodes the pictures beside the shown one on its own thread, with I/O
// components of its own, and holds them until a step takes one, at most two at a time. Every
// method but Execute runs on the UI thread; the worker never waits for that thread, so the UI
// thread may wait for it.
class TSVImageLoadThread : public TThread {
public:
    TSVImageLoadThread();
    ~TSVImageLoadThread() override;

    // The pictures to hold decoded, in the order to decode them (at most two), each made with
    // Settings; only the first is also fitted ahead (a held picture of another has its fit
    // dropped). Held pictures of other files or other settings are dropped, and a running decode
    // of one is stopped. Starts the thread on first use.
    void SetFiles(const std::vector<String>& Paths,
                  const std::shared_ptr<const TPreloadSettings>& Settings);
    // Drops every picture held or to come, stopping a running decode, except those of Keep
    // (none when empty).
    void ClearFiles(const String& Keep = String());
    // Drops the picture of Path (its file was deleted).
    void DropFile(const String& Path);
    // The picture of Path, made with Settings and for the file as it is now on disk; a decode of
    // it that is running is waited for. It leaves the worker; nothing otherwise (the picture of
    // a file that changed is dropped).
    std::unique_ptr<TPreloadedPicture>
    TakePicture(const String& Path, const std::shared_ptr<const TPreloadSettings>& Settings);
    // Hands the pixel block of a picture no longer shown to the worker, which decodes into it
    // (or frees it) on its own thread.
    void GiveStorage(std::unique_ptr<TVLBitmap> Storage);
    // True when a decoded picture of Path is held.
    bool Holds(const String& Path);
    // Returns once nothing is waiting to be decoded or being decoded.
    void WaitIdle();
    // Asks the thread to end without waiting for it: a running decode stops at its load's next
    // abort check.
    void AskToStop();
    // Ends the thread promptly (AskToStop) and waits for it.
    void Stop();

    // The largest picture decoded ahead, in bytes at 4 bytes a pixel (PreloadByteLimit).
    std::atomic<int64_t> ByteLimit;

protected:
    void Execute() override;

private:
    struct TJob {
        String Path;
        std::shared_ptr<const TPreloadSettings> Settings;
        bool Fit = false;
    };
    bool Wanted(const String& Path, const TPreloadSettings* Settings) const;
    void DropHeld(const std::function<bool(const TPreloadedPicture&)>& Drop);
    bool NextJob(TJob& Job, std::unique_ptr<TVLBitmap>& Storage);
    // True when the running job is to be fitted ahead.
    bool RunningFit();
    void FinishJob(std::unique_ptr<TPreloadedPicture> Picture);
    // Under FLock: the running decode is to stop, its load at once.
    void CancelRunning();

    std::mutex FLock;
    std::condition_variable FWork;     // a job, storage to free, or the end
    std::condition_variable FFinished; // a running decode ended
    std::deque<TJob> FQueue;
    std::optional<TJob> FRunning;
    std::atomic<bool> FCancelRunning{false};
    // The I/O component that decodes, while Execute runs (under FLock).
    TVistrelIO* FIO = nullptr;
    std::vector<std::unique_ptr<TPreloadedPicture>> FHeld;
    std::vector<std::unique_ptr<TVLBitmap>> FSpare;
};

// The first frame's decode of a picture about to be shown (the one named on the command line, or
// the neighbour a step goes to next): planned (PlanPreview) and decoded reduced (DecodePreview) on
// a thread of its own, beside the preload worker's full decode of it.
class TSVPreviewThread : public TThread {
public:
    TSVPreviewThread(const String& Path, std::shared_ptr<const TPreloadSettings> Settings,
                     std::optional<int64_t> AheadLimit);
    ~TSVPreviewThread() override;
    // Waits for the plan; none when no first frame is made.
    std::optional<TPreviewPlan> WaitPlan();
    // Waits for the decode and hands its picture over; nil when it made none.
    std::unique_ptr<TVLBitmap> TakePreview();

    const String Path;

protected:
    void Execute() override;

private:
    const std::shared_ptr<const TPreloadSettings> FSettings;
    const std::optional<int64_t> FAheadLimit; // a neighbour's, as PlanPreview's
    std::mutex FLock;
    std::condition_variable FPlanned;
    bool FPlanDone = false;
    std::optional<TPreviewPlan> FPlan;
    std::unique_ptr<TVLBitmap> FPreview;
};

// How the load of a picture to show ended: with the picture; with none, the file giving none;
// with none, the user's input having stopped it, to be handled once the load has unwound.
enum class TLoadEnd : uint8_t { Shown, Failed, Stopped };

class TfMain : public TForm {
public:
    explicit TfMain(TComponent* AOwner);
    ~TfMain() override;

    // Shows Text in the on-screen message for Milliseconds; HideOsd hides it at once.
    void ShowOsd(const String& Text, int32_t Milliseconds);
    void HideOsd();
    // The title (folder, file, sizes, shortened to fit) and then the status line.
    void UpdateTitle();
    // The title and status line of FileList[Index] while its picture loads: with the picture's
    // Size and the Zoom it will be shown at when they are known, else its file alone and
    // "Loading...".
    void ShowLoadingTitle(int32_t Index, const std::optional<TSize>& Size, double Zoom);
    void UpdateStatus();
    void ShowLoadFailureReason(const String& Path);

    void Dispatch(TMessage& Message) override;

    // The window's components, all owned by it.
    TSVPaintPanel* pTitleBar;
    TSVAALabel* lTitle;
    TSVPngButton* btnMinimize;
    TSVPngButton* btnMaximize;
    TSVPngButton* btnClose;
    TSVImageButton* btnMenu;
    TSVPaintPanel* pLeft;
    TSVPaintPanel* pRight;
    TPanel* Panel1;
    TSVPaintPanel* StatusBar;
    TSVLabel* lStatus;
    TLabel* lCaption;
    TEdit* eCaption;
    TSVDropFileTarget* SVDropFileTarget;
    TTimer* Timer1;
    // Watches the open folder, so that the caption label follows its caption file when another
    // program or viewer writes it.
    TSVShellChangeNotify* CaptionWatch;
    // Tries again shortly while another program held a folder's lock (neither waits for one): the
    // read of the caption file that changed, and the writes of the captions committed meanwhile.
    TTimer* CaptionRetry;
    // Looks at the caption file again once the writes that the folder watch holds back after a
    // change it reported are due: a slow writer's later pieces are read too.
    TTimer* CaptionRecheck;

    // The main menu, opened by btnMenu; its shortcuts are the items' own.
    TPopupMenu* pmMain;
    TMenuItem* miFile;
    TMenuItem* miOpen;
    TMenuItem* miClose;
    TMenuItem* miSaveAs;
    TMenuItem* N12;
    TMenuItem* miEditCaption;
    TMenuItem* N2;
    TMenuItem* miDelete;
    TMenuItem* N1;
    TMenuItem* miEdit;
    TMenuItem* miCopyImage;
    TMenuItem* N3;
    TMenuItem* miCopyFile;
    TMenuItem* miCutFile;
    TMenuItem* miView;
    TMenuItem* miPreviousImage;
    TMenuItem* miNextImage;
    TMenuItem* N7;
    TMenuItem* miFirstImage;
    TMenuItem* miLastImage;
    TMenuItem* N6;
    TMenuItem* miZoomIn;
    TMenuItem* miZoomOut;
    TMenuItem* miZoom100;
    TMenuItem* N5;
    TMenuItem* miBackgroundColor;
    TMenuItem* N4;
    TMenuItem* miAutoSize;
    TMenuItem* miFitToWindow;
    TMenuItem* N11;
    TMenuItem* miThumbnails;
    TMenuItem* miLanguage;
    TMenuItem* miTools;
    TMenuItem* miRotateLeft;
    TMenuItem* miRotateRight;
    TMenuItem* miHelp;
    TMenuItem* miShortcutKeys;
    TMenuItem* N9;
    TMenuItem* miHomepage;
    TMenuItem* miCheckUpdate;
    TMenuItem* N8;
    TMenuItem* miAbout;
    TMenuItem* N10;
    TMenuItem* miExit;
    // The picture view's context menu.
    TPopupMenu* pmContext;
    TMenuItem* mipOpen;

    // The window's fields.
    String CurrentDir;
    TStringList* FileList = nullptr;
    TCaptions* Captions = nullptr; // the folder's caption lines and the running caption edit
    TStringList* Extensions = nullptr;
    int32_t CurrentIndex = -1;
    // The file at CurrentIndex gave no picture: the view is blank and the picture commands wait
    // for the next picture shown.
    bool LoadFailed = false;
    // The file at CurrentIndex as it was when its picture was read: a command acts on the file
    // only while it is still the one the user saw (ShownFileReplaced).
    std::optional<TFileStatus> ShownStamp;
    int32_t CenterX = 0;
    int32_t CenterY = 0;
    bool Busy = false;
    // The title and status line are the empty window's, which invite to open a picture.
    bool InvitationShown = true;
    std::unique_ptr<TPngImage> TitleBackground; // empty when the skin has none
    TSVImageView* View = nullptr;
    bool MaximizedByUs = false;
    TRect RestoreBounds;
    std::unique_ptr<TSVImageLoadThread> PreloadThread;
    bool AutoSize = false;
    bool FitToWindow = false;
    int32_t MinWindowWidth = 300;
    int32_t MinWindowHeight = 300;
    int32_t DragOriginX = 0;
    int32_t DragOriginY = 0;
    int32_t SaveFilterIndex = 2;
    int32_t GripOffsetX = -1;
    int32_t GripOffsetY = -1;
    String ExeDir;
    String DataDir;
    // The path named on the command line when no file or folder of that name exists; the start
    // notice names it instead of the help text.
    String MissingStartPath;
    // What the pictures decoded ahead are made with: the view's I/O state after the last picture
    // shown; nil while nothing is asked of the worker.
    std::shared_ptr<const TPreloadSettings> PreloadSettings;
    // The fitted picture that came with the picture a step took from the worker, until the step
    // has set the view's zoom and hands it to the view.
    TFittedPicture PreparedFit;
    // The neighbours last asked of the preload worker, and whether the last step went backwards
    // (to the previous one): the neighbour in the direction of the steps is the one fitted ahead.
    String PreloadedNext, PreloadedPrevious;
    bool SteppingBackwards = false;
    // The file named on the command line whose decode started before the window showed; the
    // first opening keeps it on the worker, every later one finds it empty.
    String StartPicturePath;
    // The reduced decode for the first frame of that file, or of the neighbour decoded ahead first,
    // until a showing of its file takes it or another takes its place.
    std::unique_ptr<TSVPreviewThread> PreviewThread;

    // The thumbnail strip (formMainThumbs.cpp): refilled from FileList and Captions while it is
    // visible; shown docked at the right edge of the work area, or closed.
    void RefreshThumbnails();
    void ShowThumbnails(bool Show);
    // The strip's left edge while it is visible on this window's monitor (the window's room
    // ends there); no value otherwise.
    std::optional<int32_t> DockedStripLeft();
    // The strip's list selects the picture at Index (CurrentIndex: the shown one), while the
    // strip is visible and a picture is at Index.
    void SelectThumbnail(int32_t Index);

    // Handlers, public so that tests can drive them as the window's events do.
    void TntFormShortCut(TWMKey& Msg, bool& Handled);
    void miThumbnailsClick(TObject* Sender);
    void Timer1Timer(TObject* Sender);
    // Opens the path given as the program's first argument, when there is one (Arguments as the
    // process got them, its own name first); a path that does not exist is kept in
    // MissingStartPath.
    void OpenCommandLinePath(const std::vector<String>& Arguments);
    // Starts decoding the file named as the program's first argument (Arguments as for
    // OpenCommandLinePath) on the preload worker, with the view's I/O state as it is now, so that
    // the first showing finds it decoded or on its way. Nothing for a folder or a missing path.
    void DecodeCommandLinePathAhead(const std::vector<String>& Arguments);
    void miBackgroundColorClick(TObject* Sender);
    void miExitClick(TObject* Sender);
    void miViewClick(TObject* Sender);
    // The Help menu: the shortcut list and the about box, each made anew and shown modally; the
    // home page in the desktop's browser; the update check.
    void miShortcutKeysClick(TObject* Sender);
    void miAboutClick(TObject* Sender);
    void miHomepageClick(TObject* Sender);
    void miCheckUpdateClick(TObject* Sender);
    // Starts the program "updatecheck" beside this one with the product, the build stamp, the
    // version, the update description's address and the language "English" as five arguments,
    // and "showupdatemsg" as a sixth unless Silent. A missing program or a failed start is not
    // reported.
    void RunUpdateCheck(bool Silent);
    // One radio item under miLanguage per language file, the current language checked.
    void BuildLanguageMenu();
    // Switches to the clicked item's language and translates the window again.
    void OnLanguageItemClick(TObject* Sender);

    // ---- Browsing, zoom and captions (formMainRoad.cpp) ----
    // True while a picture is shown: a file is open and it could be read.
    bool PictureShown() const { return CurrentIndex != -1 && !LoadFailed; }
    // Opens a file or a folder: lists the folder's pictures and shows the file, else the first.
    // A path that does not exist changes nothing.
    void OpenPath(const String& Path);
    // Loads and shows FileList[Index]; nothing for an index outside the list, a vanished file or
    // while a showing runs. A file that gives no picture leaves the view blank under its name.
    void ShowImage(int32_t Index);
    void CloseImage();
    void ShowPreviousImage();
    void ShowNextImage();
    void LoadCaptions();
    // Ends a running caption edit: stores its text unless Esc left it.
    void CommitCaptionEdit();
    void AutoSizeWindow(int32_t ImageWidth, int32_t ImageHeight);
    void SetWindowBounds(const TRect& Bounds);
    void ShowEmptyView();
    void FitZoom(int32_t AvailWidth, int32_t AvailHeight);
    void CenterImage();
    // Zoom steps about client point (X, Y) of the view; (-1, -1) for the view's centre.
    void ZoomIn(int32_t X, int32_t Y);
    void ZoomOut(int32_t X, int32_t Y);
    void StoreWindowCenter();
    void OnShowIndexMessage(TMessage& Message);

    void miOpenClick(TObject* Sender);
    void miCloseClick(TObject* Sender);
    void miPreviousImageClick(TObject* Sender);
    void miNextImageClick(TObject* Sender);
    void miFirstImageClick(TObject* Sender);
    void miLastImageClick(TObject* Sender);
    void miZoomInClick(TObject* Sender);
    void miZoomOutClick(TObject* Sender);
    void miZoomOrgSizeClick(TObject* Sender);
    void miAutoSizeClick(TObject* Sender);
    void miFitToWindowClick(TObject* Sender);
    void miEditCaptionClick(TObject* Sender);
    void imgViewDblClick(TObject* Sender);
    void imgView1MouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int32_t X,
                           int32_t Y);
    void imgView1MouseMove(TObject* Sender, TShiftState Shift, int32_t X, int32_t Y);
    void imgView1MouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int32_t X,
                         int32_t Y);
    void imgViewSpecialKey(TObject* Sender, uint16_t Key, TShiftState Shift, bool& Handled);
    void SVDropFileTargetDrop(TObject* Sender, TShiftState Shift, TPoint& Point, uint32_t& Effect);
    void TntFormMouseWheelDown(TObject* Sender, TShiftState Shift, int32_t MouseX, int32_t MouseY,
                               bool& Handled);
    void TntFormMouseWheelUp(TObject* Sender, TShiftState Shift, int32_t MouseX, int32_t MouseY,
                             bool& Handled);
    void TntFormKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
    void TntFormResize(TObject* Sender);
    void btnMaximizeClick(TObject* Sender);
    void lTitleDblClick(TObject* Sender);
    void lCaptionClick(TObject* Sender);
    void eCaptionExit(TObject* Sender);
    void eCaptionKeyPress(TObject* Sender, char16_t& Key);

    // ---- File and clipboard commands, Save As (formMainFiles.cpp) ----
    TSaveDialog* SaveDialog = nullptr;
    // Writes the picture as it is in memory to FileName in the format its extension names
    // (JPEG after asking for the quality); a failure is reported in a message box.
    void SaveImageAs(const String& FileName);
    void miRotateLeftClick(TObject* Sender);
    void miRotateRightClick(TObject* Sender);
    void miCopyImageClick(TObject* Sender);
    // Copy File (an item with Tag 0) or Cut File (Tag 1).
    void miCopyFileClick(TObject* Sender);
    // Deletes the shown file after asking: to the trash, or for good while Shift is held.
    void miDeleteClick(TObject* Sender);
    void miSaveAsClick(TObject* Sender);

protected:
    void CreateParams(TCreateParams& Params) override;

private:
    void CreateComponents();
    void CreateTitleBar();
    void CreateMenus();
    // Binds and enables the strip's menu command (formMainThumbs.cpp); after CreateMenus.
    void BindThumbnailCommands();
    void CreateMenuButton();
    void CreateStatusBar();
    void CreateView();
    void PlaceWindow();
    void LoadSkin();
    // Binds the window's own events of browsing, zoom and captions (formMainRoad.cpp).
    void BindRoadEvents();
    // Binds and enables the menu commands of browsing, zoom and captions.
    void BindRoadCommands();
    // Makes the save dialog and binds and enables the file commands' menu items
    // (formMainFiles.cpp).
    void BindFileCommands();
    void RotateImage(bool Left);
    int32_t PictureAfterDelete(int32_t Index) const;
    // True when the shown picture's name no longer holds the file the picture was read from:
    // another program wrote or moved another file there, or renamed or deleted the file (a
    // missing file counts as replaced). Every command that acts on the shown file by its name
    // (delete, trash, caption, copy and cut file, save over it) asks this first.
    bool ShownFileReplaced() const;
    // When ShownFileReplaced: shows the picture now under the name, or keeps the picture when no
    // file has the name, and says which; true then.
    bool ShowReplacedPicture();
    // The notice of ShowReplacedPicture, for the picture at Path.
    void ShowReplacedNotice(const String& Path);
    TViewGeometry ViewGeometry();
    void StepImage(TBrowseStep Step);
    // Loads Path into the view, or moves its picture decoded ahead there (formMainRoad.cpp).
    TLoadEnd LoadShownPicture(const String& Path);
    // After a load the user's input stopped, the view stays locked and shows the frame it
    // composed last (the picture before) until the next showing or closing releases it.
    void HoldLastFrame();
    void ReleaseLastFrame();
    // True when input that came since the load last read it stops the showing of its picture,
    // which then leaves the view blank and the frame held, as a stopped load does.
    bool InputStopsShowing();
    bool LastFrameHeld = false;
    TNotifyEvent PaintBeforeHold; // the view's paint handler while the frame is held
    // Once the input that stopped the load of showing number Showing has been handled without
    // beginning another showing (a step key that the strip's search box took, the focus having
    // moved there meanwhile; a press dropped since its window moved), the window shows the
    // stopped picture after all, in a new load that the input after it may stop in turn: the
    // picture on the screen is always the one every command acts on.
    void ShowStoppedPicture(uint32_t Showing);
    static constexpr UINT WM_STOPPEDLOADINPUTDONE = WM_USER + 16;
    uint32_t Showings = 0; // the showings begun
    // True while the strip's search box has the focus: it keeps every key (TntFormShortCut).
    bool SearchHasFocus() const;
    // Whether input that comes during the load of the shown picture stops it: input that shows
    // another picture or ends the window (a step's or Close's or Exit's shortcut, a wheel turn
    // that steps, a press on the title bar's close button or on another picture of the strip, a
    // drop that opens a file or a folder); End for a way out of the program (InputEndsProgram).
    // The rest waits for the picture; a key that no command takes (KeyTakenByCommand), or one
    // typed in the strip's search box but Tab, waits too, but is Unused: it holds no step typed
    // after it. Every input held during the load comes here.
    THeldInputStop InputStopsLoad(const THeldInputEvent& Input) const;
    bool KeyStopsLoad(uint16_t Key, TShiftState Shift) const;
    // True for a key a command of the window takes: a menu shortcut (whatever the item's state),
    // a key the window acts on itself (WindowKeyOf), or Tab, which moves the focus. Any other
    // key acts on nothing, so it holds no step.
    bool KeyTakenByCommand(uint16_t Key, TShiftState Shift) const;
    // The keys the window acts on itself beside the menu's shortcuts, the one list its key
    // handlers and KeyTakenByCommand read: Space opens the caption editor and Esc minimises, with
    // any modifier; Delete with Shift among the modifiers deletes past the trash; "=" alone goes
    // back to 100 %; the arrows scroll the picture (ArrowKeyScrolls).
    enum class TWindowKey : uint8_t {
        None,
        EditCaption,
        Minimize,
        DeletePastTrash,
        OriginalSize,
        Scroll
    };
    static TWindowKey WindowKeyOf(uint16_t Key, TShiftState Shift);
    bool ShortCutStopsLoad(TShortCut Key) const;
    bool MouseStopsLoad(const THeldInputEvent& Input) const;
    // Whether input that comes while Save As writes or a turn runs stops it: Close's shortcut,
    // and a way out of the program (End, InputEndsProgram). The rest waits for its end.
    THeldInputStop InputStopsSave(const THeldInputEvent& Input) const;
    // The status line's notice for input that waits for a save or a turn: the text Named (a
    // language string with a placeholder) with the menu command a key gives, else the text
    // Unnamed; empty for a modifier key alone.
    String WaitNotice(const THeldInputEvent& Input, const String& Named,
                      const String& Unnamed) const;
    // Runs Work, which runs a command's long work on a thread of its own (RunWorkOnThread) with
    // WhileWorking as its wait: meanwhile the windows paint and their input is held, input that
    // InputStopsSave answers for stops the work, and the rest reaches the message loop once Work
    // has returned, the status line saying meanwhile that it waits (WaitNotice). A picture kept
    // in a temporary file or a toolkit bitmap shows only the view's background until then.
    void RunHoldingInput(const std::function<void(const TWorkWaitEvent& WhileWorking)>& Work,
                         const String& Named, const String& Unnamed);
    // True for input that ends the program: Exit's shortcut, a press on the title bar's close
    // button. It stops a load or a save whatever input waits for the picture before it.
    bool InputEndsProgram(const THeldInputEvent& Input) const;
    // True when a step from the picture shown goes to another one.
    bool StepMoves(TBrowseStep Step) const;
    // The first frame of a launch or a step, while the full picture of Path is still being
    // decoded: the window sized as for the full picture (and shown while the reduced decode runs
    // when it shows no picture then), then the reduced picture painted as the full picture will
    // be shown, under its title, and taken out of the view again. The window's bounds before,
    // when it changed them.
    std::optional<TRect> PaintFirstFrame(int32_t Index, const String& Path);
    // Starts the reduced decode of Path for its first frame (PreviewThread), with Settings; Ahead
    // for a neighbour's, within the worker's byte limit (PlanPreview).
    void DecodeFirstFrameAhead(const String& Path, std::shared_ptr<const TPreloadSettings> Settings,
                               bool Ahead);
    // Plans the neighbour's first frame again for the fit as it is now, once automatic sizing or
    // the fit to the window was turned on or off: a first frame is painted only at the zoom it
    // was planned for.
    void ReplanFirstFrame();
    // Asks the preload worker for the pictures a step forwards and backwards would show, made
    // with the view's I/O state as it is now, and the first frame of the one in the direction of
    // the steps.
    void PreloadNeighbours();
    // The fit the pictures decoded ahead are zoomed with: the zoom the step will set.
    TPreloadFit PreloadFit();
    // Gives the view PreparedFit as its zoomed picture when it is the one the view would make
    // now; drops it either way. Called once the step has set the zoom and the paint lock ended.
    void AdoptPreparedFit();
    // What automatic window sizing is given for a picture of ImageWidth x ImageHeight.
    TAutoSizeInput AutoSizeInput(int32_t ImageWidth, int32_t ImageHeight);
    // Shows the caption of the picture at Index (CurrentIndex: the shown one) in the status line,
    // as the caption file holds it now (read again when it changed).
    void ShowCaptionLabel(int32_t Index);
    // Reads the caption file again when it changed, without waiting for another program that
    // holds the folder's lock: then the lines stay and CaptionRetry tries again. True when read.
    bool ReadChangedCaptions();
    // Writes the captions that wait for another program's hold on their folder's lock, waiting
    // for it at most Patience: those it keeps held wait on for CaptionRetry; once none waits, the
    // status line and the label show what was written. A caption that cannot be saved is said
    // in a message box.
    void WritePendingCaptions(std::chrono::milliseconds Patience);
    // How long the program's end waits for another program's hold on a folder's lock to write
    // the captions that wait for it.
    static constexpr std::chrono::seconds CaptionWaitAtEnd{5};
    // The message that the caption of the picture at Path could not be saved, and why.
    String CaptionNotSavedText(const String& Path, const String& Reason) const;
    // The label follows the caption file when it changed.
    void FollowCaptionFile();
    void CaptionWatchChange(TObject* Sender);
    void ApplyZoomStep(bool ZoomingIn, int32_t X, int32_t Y);
    void TntFormShow(TObject* Sender);
    void FormClose(TObject* Sender, TCloseAction& Action);
    void TntFormDestroy();
    void OnWindowPosChanging(const WINDOWPOS& Pos);
    void pTitleBarPaint(TObject* Sender, TCanvas* ACanvas, const TRect& Rect);
    void pTitleBarMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int32_t X,
                            int32_t Y);
    void pTitleBarResize(TObject* Sender);
    void btnMinimizeClick(TObject* Sender);
    void btnCloseClick(TObject* Sender);
    void StatusBarMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int32_t X,
                            int32_t Y);
    void StatusBarMouseMove(TObject* Sender, TShiftState Shift, int32_t X, int32_t Y);
    void StatusBarMouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int32_t X,
                          int32_t Y);
};

// The maker's home page: the caption of miHomepage and the address it opens (whatever a language
// file makes of the caption).
inline const String HomepageAddress = u"https://solvaneview.example.org/";
// The update description the update check reads, beside the home page.
inline const String UpdateDescriptionAddress = HomepageAddress + u"update/solvaneview.update";

extern TfMain* fMain;
// The program's settings, from the main window's construction to its destruction.
extern TSWSetting* Settings;

// The program: makes the windows, runs the message loop, and answers 0.
int32_t WinMain();
