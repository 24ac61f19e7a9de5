// The multi-image view: a scrolling grid of equal cells, each showing one image fitted into it
// with captions, frames and selection marks, or one image at a time in single mode. Images are
// kept in a file-backed image store; a display cache keeps them resampled to their drawn size,
// and each cell's finished drawing is kept for the repaints after it.
#pragma once

#include "imaging/core/VLBitmap.h"
#include "imaging/core/VLVirtualImageList.h"
#include "imaging/view/VLTransitionTable.h"
#include "imaging/view/VLView.h"
#include "imaging/view/VLViewParams.h"
#include "imaging/view/VistrelView.h"
#include "platform/gfx/Font.h"
#include "platform/gfx/Picture.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/Thread.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

class TIOParamsVals;
class TTimer;
class TVistrelIO;
class TVistrelMIO;
class TVistrelMView;
class TVistrelProc;
class TVLTransitionEffects;
struct TVLMCellDrawing;

enum TVLStoreType : uint8_t { vltNormal, vltThumb };
enum TVLMDisplayMode : uint8_t { mdGrid, mdSingle };
enum TVLMStyle : uint8_t { vlmsFlat, vlmsACD };
enum TVLSStyle : uint8_t { vlssAround, vlssACD };

// Bit number = order.
enum TVLMMouseInteractItem : uint8_t { mmiScroll = 1u << 0, mmiSelect = 1u << 1 };
using TVLMMouseInteract = uint8_t;
enum TVLMKeyInteractItem : uint8_t { mkiMoveSelected = 1u << 0 };
using TVLMKeyInteract = uint8_t;
enum TVLMultiSelectionOption : uint8_t { vlmoRegion = 1u << 0, vlmoSelectOnMouseUp = 1u << 1 };
using TVLMultiSelectionOptions = uint8_t;

// The host sets Bitmap to the picture of image ID (or leaves it nil); the view copies it.
using TVLImageIDRequestEvent = std::function<void(TObject* Sender, int32_t ID, TBitmap*& Bitmap)>;
using TVLImageIDRequestExEvent =
    std::function<void(TObject* Sender, int32_t ID, TVLBitmap*& Bitmap)>;
// Left, Top: the cell's corner in the back buffer.
using TVLImageDrawEvent =
    std::function<void(TObject* Sender, int32_t idx, int32_t Left, int32_t Top, TCanvas* Canvas)>;
// ThumbRect starts as (0, 0, cell width, cell height); the returned rectangle narrows the cell.
using TVLImageDrawEventEx = std::function<void(TObject* Sender, int32_t idx, int32_t Left,
                                               int32_t Top, TBitmap* Dest, TRect& ThumbRect)>;
using TVLImageDraw2Event = std::function<void(TObject* Sender, int32_t idx, int32_t Left,
                                              int32_t Top, TRect ImageRect, TCanvas* Canvas)>;
using TVLImageSelectEvent = std::function<void(TObject* Sender, int32_t idx)>;
using TVLMProgressEvent = std::function<void(TObject* Sender, int32_t per, int32_t idx)>;
// OutBitmap: a vl24RGB bitmap of cell size to draw the placeholder of an unreadable file into;
// Handled = true keeps it.
using TVLWrongImageEvent =
    std::function<void(TObject* Sender, TVLBitmap* OutBitmap, int32_t idx, bool& Handled)>;
using TVLPlayFrameEvent = std::function<void(TObject* Sender, int32_t frameIndex)>;

// One caption of a cell.
class TVLMText : public TObject {
public:
    // Position: 0 top, 1 info, 2 bottom.
    TVLMText(TVLView* Owner, uint8_t Position);
    TVLMText(const TVLMText&) = delete;
    TVLMText& operator=(const TVLMText&) = delete;

    String Caption;
    TFont* Font() const { return FFont.get(); }
    TColor Background = clBtnFace;
    TBrushStyle BackgroundStyle = bsSolid;
    TVLView* Owner() const { return FOwner; }
    uint8_t Position() const { return FPosition; }
    // 1: a long caption loses characters at its start, 0: at its end, other values: never
    // shortened.
    uint8_t TruncSide = 1;

private:
    std::unique_ptr<TFont> FFont;
    TVLView* FOwner;
    uint8_t FPosition;
};

// One image slot of the view.
struct TVLMImageRecord {
    TVistrelMView* Owner = nullptr;
    // The stored picture (full size or thumbnail); nil = not loaded.
    TVLVirtualImage* Image = nullptr;
    // The picture resampled to its drawn size.
    TVLVirtualImage* CachedImage = nullptr;
    // Top-left corner of the cell in the virtual area, and its grid place.
    int32_t X = 0;
    int32_t Y = 0;
    int32_t Row = 0;
    int32_t Column = 0;
    TColor Background = clBtnFace;
    // Empty = none. "name::n" names frame n of the multi-frame file "name".
    String FileName;
    // Nonnegative: the picture comes from OnImageIDRequest or OnImageIDRequestEx.
    int32_t ImageID = -1;
    // Milliseconds the image stays on screen while playing.
    int32_t DelayTime = 0;
    std::unique_ptr<TVLMText> TopText;
    std::unique_ptr<TVLMText> InfoText;
    std::unique_ptr<TVLMText> BottomText;
    // The picture proper inside the drawn cell image (right and bottom exclusive), written by
    // painting.
    TRect ImageRect{0, 0, 0, 0};
    // The cell as last drawn into a bitmap of its own (without its border and selection frame)
    // with what that drawing depends on, so that a repaint copies it; nil until then, and
    // dropped with the cell's display picture.
    std::shared_ptr<TVLMCellDrawing> Drawing;
    // The drawing last copied into the view's back buffer (its serial, 0 for none) and where.
    uint64_t PaintedSerial = 0;
    int32_t PaintedLeft = 0;
    int32_t PaintedTop = 0;
    // Renumbered whenever the stored or the display picture changes, so that a display picture
    // made in the background is kept only for the picture and settings it was made from.
    uint64_t PictureSerial = 0;
};

// The loader thread: starts the background loads of queued images.
class TVLStarter : public TThread {
public:
    explicit TVLStarter(TVistrelMView* View);
    // Wakes the thread when it waits for work.
    void Resume();

protected:
    void Execute() override;

private:
    TVistrelMView* FView;
    TEvent FWake;
    // ---- Members of the loading code may follow here ----

public:
    // Ends the thread: terminated, woken and waited for.
    ~TVLStarter() override;
};

// Shortens Caption until it fits MaxWidth pixels in Canvas's current font: Side 0 drops 2, 3, ...
// characters from the end, Side 1 drops 1, 2, ... from the start, each with "..." in their
// place; other sides leave it whole. A caption of fewer than 2 characters stays whole, and a
// caption that cannot be shortened further keeps its last form.
String FitMViewCaption(TCanvas& Canvas, const String& Caption, int32_t MaxWidth, uint8_t Side);

class TVistrelMView : public TVLView {
public:
    explicit TVistrelMView(TComponent* AOwner);
    ~TVistrelMView() override;

    // ---- Base view operations ----
    void SetBackground(TColor Color) override;
    TBitmap* GetTBitmap() override;
    // The current image, taken from the image store until the selection changes; nil when no
    // image is current.
    TVLBitmap* GetVLBitmap() override;
    TVLBitmap* GetAlphaChannel() override { return nullptr; }
    bool HasAlphaChannel() override { return false; }
    void RemoveAlphaChannel(bool) override {}
    void LockPaint() override;
    int32_t UnlockPaint() override;
    int32_t UnlockPaintNoRefresh() override;
    int32_t PaintLockCount() const { return FPaintLock; }
    void CallBitmapChangeEvents() override;
    TFont* Font() const { return FFont.get(); }

    // ---- Image store ----
    int32_t ImageCount();
    void InsertImage(int32_t Index);
    bool DeleteImage(int32_t Index);
    // Moves image Index to NewIndex (to the end when NewIndex is beyond it); LastChange 3.
    void MoveImage(int32_t Index, int32_t NewIndex);
    // LastChange 4.
    void ExchangeImages(int32_t Index1, int32_t Index2);
    // Stores a copy of Bitmap into slot Index (a thumbnail with vltThumb); Bitmap stays unchanged
    // and the caller's.
    void SetImage(int32_t Index, TVLBitmap* Bitmap);
    void SetImage(int32_t Index, TBitmap* Bitmap);
    // Stores a copy of Bitmap as it is, whatever StoreType says: for a thumbnail MakeThumbnail
    // made already, which a second fitting could change by a rounding pixel.
    void SetImageUnchanged(int32_t Index, TVLBitmap* Bitmap);
    // The stored picture, loaded first when missing; give it back with the image store's
    // ReleaseBitmap (ImageStore()). nil for an index outside the list or when there is none.
    TVLBitmap* GetImageBitmap(int32_t Index);
    // Per-image accessors: setters ignore and getters answer 0 or empty outside the list.
    String ImageFileName(int32_t Index);
    void SetImageFileName(int32_t Index, const String& Value);
    int32_t ImageID(int32_t Index);
    void SetImageID(int32_t Index, int32_t Value);
    TColor ImageBackground(int32_t Index);
    void SetImageBackground(int32_t Index, TColor Value);
    int32_t ImageRow(int32_t Index);
    int32_t ImageCol(int32_t Index);
    int32_t ImageDelayTime(int32_t Index);
    void SetImageDelayTime(int32_t Index, int32_t Milliseconds);
    void SetImageOriginalWidth(int32_t Index, int32_t Value);
    void SetImageOriginalHeight(int32_t Index, int32_t Value);
    int32_t ImageOriginalWidth(int32_t Index);
    int32_t ImageOriginalHeight(int32_t Index);
    // The captions of an image (nil outside the list), and setters of their texts.
    TVLMText* ImageTopText(int32_t Index);
    TVLMText* ImageInfoText(int32_t Index);
    TVLMText* ImageBottomText(int32_t Index);
    void SetImageTopText(int32_t Index, const String& Value);
    void SetImageInfoText(int32_t Index, const String& Value);
    void SetImageBottomText(int32_t Index, const String& Value);
    void ClearCachedImage(int32_t Index);
    void ClearCachedImages();
    // The record of image Index, nil outside the list; hold Lock() while using it.
    TVLMImageRecord* ImageRecord(int32_t Index);
    // One field of image Index's record under the lock; Default for an index with no record.
    template <class T>
    T RecordField(int32_t Index, T TVLMImageRecord::*Field, std::type_identity_t<T> Default) {
        TCriticalSectionLock lock(FLock);
        const TVLMImageRecord* record = ImageRecord(Index);
        return record != nullptr ? record->*Field : Default;
    }
    // Sets one field of image Index's record under the lock; nothing for an index with no record.
    template <class T>
    void SetRecordField(int32_t Index, T TVLMImageRecord::*Field, std::type_identity_t<T> Value) {
        TCriticalSectionLock lock(FLock);
        if (TVLMImageRecord* record = ImageRecord(Index)) record->*Field = std::move(Value);
    }
    // Hold StoreLock() while using the image store when background loads may run.
    TVLVirtualImageList& ImageStore() { return *FImageList; }
    TCriticalSection& StoreLock() { return FStoreLock; }
    TVLVirtualImageList& DisplayCache() { return *FCacheList; }
    // The view's re-entrant lock over the records, the stores and the load lists.
    TCriticalSection& Lock() { return FLock; }

    // ---- Layout ----
    void LayoutImages();
    void UpdateLayout(bool DropCache);
    void Update() override;
    // Columns of the grid: GridWidth, or as many as fit for -1; 0 puts every image in one row.
    int32_t ColumnCount();
    int32_t ExtentWidth() const { return FExtentWidth; }
    int32_t ExtentHeight() const { return FExtentHeight; }
    void GetMaxViewXY(int32_t& X, int32_t& Y);
    // The image whose cell holds client point (X, Y); -1 in a border or outside every cell.
    int32_t ImageAtPos(int32_t X, int32_t Y);
    int32_t ImageAtGridPos(int32_t Row, int32_t Col);
    bool IsImageVisible(int32_t Index);
    // 0 out of range or outside the client area, 1 partly, 2 wholly inside it.
    int32_t ImageVisibility(int32_t Index);
    int32_t ViewX() const { return FViewX; }
    int32_t ViewY() const { return FViewY; }
    double HScrollScale() const { return FHScale; }
    double VScrollScale() const { return FVScale; }
    TVLScrollBarParams& HScrollBarParams() { return *FHScrollBarParams; }
    TVLScrollBarParams& VScrollBarParams() { return *FVScrollBarParams; }

    // ---- Painting ----
    void Paint() override;
    // Paints the whole client area into Dest, which has the client size.
    virtual void PaintTo(TBitmap* Dest);
    void DrawThumbnail(TBitmap* Dest, TVLMImageRecord& Record, int32_t Index, bool Selected);
    // What Paint shows; a paint copies into it only the cells that changed since the last one
    // when nothing else did, so it is the view's to draw on.
    TBitmap* GetBackBuffer() { return FBackBuffer.get(); }

    // ---- Components ----
    virtual TVistrelMIO* GetMIO();
    virtual TVistrelProc* GetProc();
    TVistrelIO* GetIO() const { return FIO; }
    virtual void SetOnFinishWork(const TNotifyEvent& Value);
    virtual const TNotifyEvent& GetOnFinishWork() const { return FOnFinishWork; }
    virtual void SetOnProgress(const TVLProgressEvent& Value);
    virtual const TVLProgressEvent& GetOnProgress() const { return FOnProgress; }
    int32_t GetLastChange() const { return FLastChange; }
    int32_t GetLastChangeIndex() const { return FLastChangeIndex; }
    int32_t GetLastChangeIndex2() const { return FLastChangeIndex2; }
    TVLTransitionEffects* TransitionEffects() const { return FTransition.get(); }

    // ---- Published properties ----
    TScrollStyle ScrollBars() const { return FScrollBars; }
    TVLStoreType StoreType = vltNormal;
    int32_t ThumbWidth() const { return FThumbWidth; }
    void SetThumbWidth(int32_t Value);
    int32_t ThumbHeight() const { return FThumbHeight; }
    void SetThumbHeight(int32_t Value);
    int32_t HorizBorder() const { return FHorizBorder; }
    void SetHorizBorder(int32_t Value);
    int32_t VertBorder() const { return FVertBorder; }
    void SetVertBorder(int32_t Value);
    int32_t BottomGap() const { return FBottomGap; }
    void SetBottomGap(int32_t Value);
    int32_t UpperGap() const { return FUpperGap; }
    void SetUpperGap(int32_t Value);
    bool VisibleSelection() const { return FVisibleSelection; }
    void SetVisibleSelection(bool Value);
    TVLMMouseInteract MouseInteract() const { return FMouseInteract; }
    TVLMKeyInteract KeyInteract() const { return FKeyInteract; }
    TVLMDisplayMode DisplayMode() const { return FDisplayMode; }
    void SetDisplayMode(TVLMDisplayMode Value);
    int32_t GridWidth() const { return FGridWidth; }
    void SetGridWidth(int32_t Value);
    int32_t SelectionWidth() const { return FSelectionWidth; }
    void SetSelectionWidth(int32_t Value);
    TColor SelectionColor() const { return FSelectionColor; }
    void SetSelectionColor(TColor Value);
    bool RemoveCorrupted() const { return FRemoveCorrupted; }
    void SetRemoveCorrupted(bool Value);
    bool DrawImageBackground() const { return FDrawImageBackground; }
    void SetDrawImageBackground(bool Value);
    int32_t ImageCacheSize() const { return FImageCacheSize; }
    void SetImageCacheSize(int32_t Value);
    TVLTransitionType TransitionEffect = vlttNone;
    int32_t TransitionDuration = 1000;
    TVLMStyle Style() const { return FStyle; }
    void SetStyle(TVLMStyle Value);
    TVLSStyle SelectionStyle() const { return FSelectionStyle; }
    void SetSelectionStyle(TVLSStyle Value);
    TColor ThumbnailsBackground = clBtnFace;
    bool EnableMultiSelect() const { return FEnableMultiSelect; }
    void SetEnableMultiSelect(bool Value);
    TVLMultiSelectionOptions MultiSelectionOptions = 0;
    int32_t ThumbnailsBorderWidth() const { return FThumbnailsBorderWidth; }
    void SetThumbnailsBorderWidth(int32_t Value);
    TColor ThumbnailsBorderColor() const { return FThumbnailsBorderColor; }
    void SetThumbnailsBorderColor(TColor Value);
    bool ThumbnailsInternalBorder() const { return FThumbnailsInternalBorder; }
    void SetThumbnailsInternalBorder(bool Value);
    TColor ThumbnailsInternalBorderColor() const { return FThumbnailsInternalBorderColor; }
    void SetThumbnailsInternalBorderColor(TColor Value);
    // Changing the picture updates the view.
    TPicture* WallPaper() const { return FWallPaper.get(); }
    TVLWallPaperStyle WallPaperStyle() const { return FWallPaperStyle; }
    void SetWallPaperStyle(TVLWallPaperStyle Value);
    int32_t ThreadPoolSize = 5;
    bool EnableAlphaChannel() const { return FEnableAlphaChannel; }
    void SetEnableAlphaChannel(bool Value);
    TVLBackgroundStyle BackgroundStyle() const { return FBackgroundStyle; }
    void SetBackgroundStyle(TVLBackgroundStyle Value);
    TVLBackgroundStyle ThumbnailsBackgroundStyle() const { return FThumbnailsBackgroundStyle; }
    void SetThumbnailsBackgroundStyle(TVLBackgroundStyle Value);
    String GetVistrelVersion() const;
    void SetVistrelVersion(const String&) {}
    bool FlatScrollBars() const { return FFlatScrollBars; }

    // ---- Published events ----
    TViewChangeEvent OnViewChange;
    TVLImageIDRequestEvent OnImageIDRequest;
    TVLImageIDRequestExEvent OnImageIDRequestEx;
    TVLImageDrawEvent OnBeforeImageDraw;
    TVLImageDrawEvent OnImageDraw;
    TVLImageDrawEventEx OnBeforeImageDrawEx;
    TVLImageDraw2Event OnImageDraw2;
    TVLImageSelectEvent OnImageSelect;
    TVLImageSelectEvent OnImageDeselect;
    TVLProgressEvent OnIOProgress;
    TVLMProgressEvent OnDrawProgress;
    TVLWrongImageEvent OnWrongImage;
    TNotifyEvent OnAllDisplayed;
    TVLPlayFrameEvent OnPlayFrame;

    // ---- Public settings ----
    bool MultiSelecting = false;
    bool BatchSelect = false;
    bool LoopPlayback = true;
    int32_t DisplayedFrame = 0;
    TResampleFilter ThumbnailResampleFilter = rfFastLinear;
    TResampleFilter ThumbnailDisplayFilter = rfNone;
    bool EnlargeSmallImages = true;
    bool FillThumbnail = true;
    bool CacheDisplayImages = true;
    bool ShowTexts = true;
    int32_t ThumbsRoundCorners = 0;
    TVLVSoftShadow& SoftShadow() { return *FSoftShadow; }
    // Frame pictures of unselected and selected cells; used when both are set.
    std::unique_ptr<TVLBitmap> ThumbFrame;
    std::unique_ptr<TVLBitmap> ThumbFrameSelected;
    // The area inside the frame pictures that holds the image.
    TRect ThumbFrameRect{0, 0, 0, 0};
    int32_t SelectionWidthNoFocus = 1;
    bool SelectionAntialiased = true;
    TColor SelectedBackgroundColor = clHighlight;
    TColor SelectedFontColor = clHighlightText;
    int32_t ChessboardSize = 16;
    TBrushStyle ChessboardBrushStyle = bsSolid;
    TColor GradientEndColor = 0xFF0000;
    // An unneeded scroll bar stays visible with both arrows disabled.
    bool KeepScrollBars = false;
    int32_t LoadedRange = 15;
    int32_t LookAhead = 0;
    bool AdjustOrientation = false;
    bool LoadEmbeddedThumbnails = true;
    bool ShellIconsForUnreadable = true;

    void Dispatch(TMessage& Message) override;

    // ---- Selection, keyboard, mouse, scrolling and playing (VLMViewInput.cpp) ----
    int32_t SelectedImage() const { return FSelectedImage; }
    const std::vector<int32_t>& MultiSelectedImages() const { return FMultiSelectedImages; }
    void SelectImageIndex(int32_t Index);
    void SetSelectedImage(int32_t Index);
    void DeselectAll();
    void DeselectAllNoUpdate();
    bool IsSelected(int32_t Index);
    void SelectAt(int32_t X, int32_t Y, TShiftState Shift);
    // Kind: 0 left, 1 right, 2 up, 3 down, 4 home, 5 end, 6 page down, 7 page up.
    void MoveSelection(int32_t Kind);
    void SetViewX(int32_t Value);
    void SetViewY(int32_t Value);
    void SetViewXY(int32_t X, int32_t Y);
    bool Playing() const { return FPlaying; }
    void SetPlaying(bool Value);
    void PlayStep();
    virtual void DoViewChange(int32_t Change);
    virtual void DoImageSelect(int32_t Index);
    virtual void DoImageDeselect(int32_t Index);
    virtual void SetScrollBars(TScrollStyle Value);
    virtual void SetMouseInteract(TVLMMouseInteract Value);
    virtual void SetKeyInteract(TVLMKeyInteract Value);
    void SetFlatScrollBars(bool Value);
    // ---- Further members of the input code may follow here ----

    // ---- Loading (VLMViewLoading.cpp) ----
    // False only when a file load failed (the slot then holds the placeholder picture).
    bool LoadImageNow(int32_t Index);
    // True when the slot has its picture or its load is queued or running; false when the
    // caller has to load it with LoadImageNow.
    bool RequestImageLoad(int32_t Index);
    void CancelImageLoad(int32_t Index);
    virtual void StopLoading();
    // Fills Bitmap with the placeholder picture of the unreadable image Index.
    virtual void GetIconThumbnail(TVLBitmap& Bitmap, int32_t Index);
    TVistrelIO* GetFrameFileIO(const String& Name, int32_t& FrameIndex);
    void LoadFrame(TVistrelIO& IO, int32_t FrameIndex, int32_t& DelayMs);
    void PurgeQueue();
    // The OnFinishWork of every background loader; runs on the loader's I/O thread.
    void LoaderFinished(TObject* Sender);
    const std::vector<int32_t>& LookAheadList() const { return FLookAhead; }
    // ---- Further members of the loading code may follow here ----
    // Moves the queued, running and look-ahead indices with their records when images are
    // inserted, deleted, moved or exchanged: NewIndexOf maps an old index to its new one, or to
    // -1 for an image that is gone (its load is dropped). InsertImage, DeleteImage, MoveImage
    // and ExchangeImages call it inside the lock, together with the change of the record list.
    void RemapLoadIndices(const std::function<int32_t(int32_t)>& NewIndexOf);
    // The number of background loads in the loader list, finished ones not yet freed included.
    int32_t LoaderCount();

protected:
    void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
    void MouseMove(TShiftState Shift, int32_t X, int32_t Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
    void KeyDown(uint16_t& Key, TShiftState Shift) override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

    // Input messages (wheel, scroll bars, timer, double click, focus, special keys); true when
    // Message was handled here.
    bool DispatchInput(TMessage& Message);
    // Gives the kept bitmap of the current image back to the image store, storing the host's
    // changes, and forgets it.
    void ReleaseCurrentBitmap();
    // Forgets the kept bitmap without giving it back (the slot's picture was replaced).
    void ForgetCurrentBitmap();

private:
    // The thumbnail of Source for vltThumb, or nil when Source is stored unchanged.
    // ConvertToRGB: sources of other formats than vl24RGB and vl1g are converted before a
    // filtered resample (background loads); otherwise they are stretched by nearest pixel.
    // OwnSource: Source is a load's own bitmap, dropped after this call, and is converted and
    // greyed where it is instead of in a copy; AbortFlag (nil for none), which another thread may
    // set, stops that work, and the thumbnail is then empty.
    // Store the result with SetImageUnchanged.
    std::unique_ptr<TVLBitmap> MakeThumbnail(TVLBitmap& Source, bool ConvertToRGB, bool OwnSource,
                                             bool* AbortFlag);
    bool StoresUnchanged(TVLBitmap& Source, int32_t& Width, int32_t& Height);
    // OwnSource as for MakeThumbnail.
    void StorePicture(TVLMImageRecord& Record, TVLBitmap& Source, bool AsItIs, bool OwnSource);
    void SetImageAs(int32_t Index, TVLBitmap* Bitmap, bool AsItIs, bool OwnSource = false);
    void DropPicture(TVLMImageRecord& Record);
    bool ValidIndex(int32_t Index);
    void SetChange(int32_t Change, int32_t Index, int32_t Index2);
    bool CanLayout();
    void LayoutScrollBar(bool Horizontal, int32_t Max);
    // Stores Value and updates; ChangeSetting does so only when Value differs.
    template <typename T> void UpdateSetting(T& Field, T Value);
    template <typename T> void ChangeSetting(T& Field, T Value);

    // Painting helpers (VLMViewPaint.cpp).
    struct TCellPaint;
    struct TCellLook;
    struct TCellKey;
    void PaintWallPaper(TCanvas& Canvas);
    bool PaintCells(TBitmap* Dest, bool& Prev, int32_t& FirstVisible, int32_t& LastVisible);
    void FillLookAhead(int32_t LastVisible);
    void ReleaseFarPictures(int32_t FirstVisible, int32_t LastVisible);
    bool CanReload(const TVLMImageRecord& Record) const;
    bool IsCellSelected(int32_t Index);
    TColor CellColor(const TCellPaint& Cell) const;
    TCellPaint CellPaint(TBitmap* Dest, TVLMImageRecord& Record, int32_t Index, bool Selected,
                         int32_t Left, int32_t Top);
    // Everything of a cell but its border and selection frame; leaves Cell narrowed to the
    // area inside the frame pictures and the host's rectangle.
    void DrawCell(TCellPaint& Cell);
    void NarrowToFrame(TCellPaint& Cell) const;
    // A cell drawn through a bitmap of its own can be copied on later repaints: its drawing
    // depends on nothing outside the cell and is made from its display picture, or from none
    // while the cell has no picture.
    bool CanKeepCellDrawing(const TVLMImageRecord& Record, int32_t Index, TBitmap& Dest) const;
    TCellLook CellLook(TBitmap& Dest) const;
    // Copies the cell's kept drawing to Dest, drawing it first when it is missing or stale;
    // false when the drawing does not stay inside the cell and has to be made in place.
    bool DrawKeptCell(TBitmap& Dest, TVLMImageRecord& Record, int32_t Index, bool Selected,
                      int32_t Left, int32_t Top);
    void DropFarDrawings(int32_t FirstVisible, int32_t LastVisible);
    // The drawing last made for a cell without a picture, which cells like it share.
    std::shared_ptr<TVLMCellDrawing> FWaitingDrawing;
    // Numbers every cell drawing made, so that a cell knows whether the back buffer holds it.
    uint64_t FDrawingSerial = 0;
    // What the back buffer's pixels outside the cells depend on; a paint that finds it unchanged
    // copies only the cells whose drawing changed.
    struct TBufferFrame {
        int32_t Width, Height, ViewX, ViewY, Count;
        uint64_t Layout;
        TColor Background;
        friend bool operator==(const TBufferFrame&, const TBufferFrame&) = default;
    };
    TBufferFrame BufferFrame(TBitmap& Buffer);
    // Back buffers of whole-grid paints with nothing drawn outside the cells can be updated
    // cell by cell: a solid background without wallpaper, no host drawing.
    bool CanUpdateBuffer();
    // True when the paint only copied the cells listed in FDamage into the buffer.
    bool PaintBackBuffer(TBitmap& Buffer);
    void CopyToWindow(TBitmap& Buffer, bool CellsOnly);
    // The cells copied into the back buffer by the last paint.
    std::vector<TRect> FDamage;
    // The window surface that holds the whole back buffer as last copied, nil when unknown.
    HDC FWindowHolds = nullptr;
    // Notes a cell that drew outside its kept drawing: the back buffer cannot be updated by cells
    // after this paint, nor in it.
    void NoteDrawnInPlace(TBitmap* Dest, TVLMImageRecord& Record);
    std::optional<TBufferFrame> FBufferFrame;
    uint64_t FLayoutSerial = 0;
    // Set while Paint paints the back buffer; FUpdateBuffer while it copies only changed cells.
    TBitmap* FPaintingBuffer = nullptr;
    bool FUpdateBuffer = false;
    bool FBufferKeepable = false;
    bool FUpdateFailed = false;
    // The soft shadow's settings, as cell drawings and display pictures depend on them.
    struct TShadowLook {
        bool Enabled;
        double Radius;
        int32_t X, Y, Intensity;
        uint8_t R, G, B;
        friend bool operator==(const TShadowLook&, const TShadowLook&) = default;
    };
    TShadowLook ShadowLook() const;
    // What a cell's display picture is made for: the cell's picture area and the settings the
    // picture is drawn with.
    struct TDisplayPlan {
        int32_t CW, CH, AH;
        bool Enlarge;
        TResampleFilter Filter;
        int32_t RoundCorners;
        TShadowLook Shadow;
        friend bool operator==(const TDisplayPlan&, const TDisplayPlan&) = default;
    };
    TDisplayPlan CellDisplayPlan(const TCellPaint& Cell) const;
    // The plan of the record's cell as painting would make it; false where only a paint can
    // tell. Call in the lock, from any thread.
    bool DisplayPlanOf(const TVLMImageRecord& Record, TDisplayPlan& Plan) const;
    // The same with the bottom caption measured in Canvas (nil: not measured, false then); on the
    // UI thread only when Canvas is given.
    bool PlanCell(const TVLMImageRecord& Record, TCanvas* Canvas, TDisplayPlan& Plan) const;
    // Source drawn at its size in the cell (nil when it has none), and where the picture proper
    // lies in it (shadows narrow it).
    static std::unique_ptr<TVLBitmap>
    MakeDisplayPicture(TVLBitmap& Source, const TDisplayPlan& Plan, TRect& ImageRect);
    void KeepDisplayPicture(TVLMImageRecord& Record, TVLBitmap& Picture, int32_t OriginalWidth,
                            int32_t OriginalHeight);
    // Image drawn for Plan from the store's rows, or from the bitmap a host has taken out; call
    // in the store's lock.
    std::unique_ptr<TVLBitmap> DisplayPictureOfStored(TVLVirtualImage& Image,
                                                      const TDisplayPlan& Plan, TRect& ImageRect);
    void DrawStoredPicture(TCellPaint& Cell);
    void DrawCachedPicture(TCellPaint& Cell);
    void DrawPictureSurround(TCellPaint& Cell);
    void DrawCaptions(TCellPaint& Cell);
    void DrawCaption(TCellPaint& Cell, TVLMText& Text, int32_t& InfoHeight);
    void DrawACDFrames(TCellPaint& Cell, int32_t InfoHeight);
    void DrawCellBorder(TCellPaint& Cell);
    void DrawSelectionFrame(TCellPaint& Cell);

    TCriticalSection FLock;
    // Guards the image store alone, so that a background load stores its picture without the
    // view's lock; taken inside the view's lock, never the other way round.
    TCriticalSection FStoreLock;
    std::unique_ptr<TBitmap> FBackBuffer;
    std::unique_ptr<TFont> FFont;
    std::vector<std::unique_ptr<TVLMImageRecord>> FImages;
    std::unique_ptr<TVLVirtualImageList> FImageList;
    std::unique_ptr<TVLVirtualImageList> FCacheList;
    std::unique_ptr<TVLScrollBarParams> FVScrollBarParams;
    std::unique_ptr<TVLScrollBarParams> FHScrollBarParams;
    std::unique_ptr<TVLTransitionEffects> FTransition;
    std::unique_ptr<TPicture> FWallPaper;
    std::unique_ptr<TVLVSoftShadow> FSoftShadow;
    // Owned by the view as components.
    TVistrelIO* FIO = nullptr;
    TVistrelMIO* FMIO = nullptr;
    TVistrelProc* FProc = nullptr;
    TNotifyEvent FOnFinishWork;
    TVLProgressEvent FOnProgress;

    int32_t FViewX = 0;
    int32_t FViewY = 0;
    double FHScale = 1.0;
    double FVScale = 1.0;
    int32_t FExtentWidth = 0;
    int32_t FExtentHeight = 0;
    int32_t FPaintLock = 0;
    bool FLayoutRunning = false;
    bool FDestroying = false;
    bool FAllDisplayed = false;
    int32_t FLastChange = 0;
    int32_t FLastChangeIndex = 0;
    int32_t FLastChangeIndex2 = 0;
    // The current image's bitmap while taken from the image store.
    TVLBitmap* FCurrentBitmap = nullptr;

    TScrollStyle FScrollBars = ssBoth;
    int32_t FThumbWidth = 100;
    int32_t FThumbHeight = 100;
    int32_t FHorizBorder = 4;
    int32_t FVertBorder = 4;
    int32_t FBottomGap = 0;
    int32_t FUpperGap = 0;
    bool FVisibleSelection = true;
    TVLMMouseInteract FMouseInteract = mmiSelect;
    TVLMKeyInteract FKeyInteract = mkiMoveSelected;
    TVLMDisplayMode FDisplayMode = mdGrid;
    int32_t FGridWidth = 0;
    int32_t FSelectionWidth = 2;
    TColor FSelectionColor = 0xFFA0A0;
    bool FRemoveCorrupted = false;
    bool FDrawImageBackground = false;
    int32_t FImageCacheSize = 10;
    TVLMStyle FStyle = vlmsACD;
    TVLSStyle FSelectionStyle = vlssAround;
    bool FEnableMultiSelect = false;
    int32_t FThumbnailsBorderWidth = 0;
    TColor FThumbnailsBorderColor = clBtnFace;
    bool FThumbnailsInternalBorder = false;
    TColor FThumbnailsInternalBorderColor = 0;
    TVLWallPaperStyle FWallPaperStyle = vlwoNormal;
    bool FEnableAlphaChannel = true;
    TVLBackgroundStyle FBackgroundStyle = vlbsSolid;
    TVLBackgroundStyle FThumbnailsBackgroundStyle = vlbsSolid;
    bool FFlatScrollBars = false;

    // ---- Selection and gesture state (VLMViewInput.cpp) ----
    int32_t FSelectedImage = -1;
    std::vector<int32_t> FMultiSelectedImages;
    // A re-selected listed image stays selected and becomes current (range gestures).
    bool FKeepReselected = false;
    int32_t FAnchor = -1;
    int32_t FDownX = 0;
    int32_t FDownY = 0;
    int32_t FDownViewX = 0;
    int32_t FDownViewY = 0;
    int32_t FDownImage = -1;
    int32_t FLastDragImage = -1;
    bool FMouseDownPending = false;
    bool FRangeDone = false;
    bool FChangedAtDown = false;
    bool FSelectionChanged = false;
    bool FDoubleClick = false;
    bool FEventsEnabled = false;
    bool FPlaying = false;
    TVLMDisplayMode FSavedDisplayMode = mdGrid;
    int32_t FSavedSelectedImage = -1;
    TTimer* FPlayTimer = nullptr;
    bool FPlayStepRunning = false;
    // ---- Further fields of the input code may follow here ----
    // Adds the images of the rectangle of grid cells spanned by From and To (vlmoRegion), or
    // those strictly between them in index order, except the two and the listed ones.
    void SelectRegion(int32_t From, int32_t To);
    void SelectBetween(int32_t From, int32_t To);
    void RestartRangeAt(int32_t Anchor);
    void ScrollToCurrent(bool Up);
    void UpdateScrollPos(bool Horizontal);
    int32_t ScrollTarget(bool Horizontal, WPARAM Code, int32_t Thumb);
    void ScrollMessage(bool Horizontal, WPARAM WParam);

    // ---- Load state (VLMViewLoading.cpp) ----
    // A running background load: its I/O component (Tag = image index, -1 finished,
    // -2 cancelled) and the bitmap it fills.
    // The bitmap is declared first so that it goes last: freeing the component waits for its
    // I/O thread, which may still write into the bitmap.
    struct TLoader {
        std::unique_ptr<TVLBitmap> Bitmap;
        std::unique_ptr<TVistrelIO> IO;
    };
    std::vector<TVistrelIO*> FFrameIOs;
    std::deque<int32_t> FQueue;
    std::vector<TLoader> FLoaders;
    std::vector<int32_t> FLookAhead;
    std::unique_ptr<TVLStarter> FStarter;
    // ---- Further fields of the loading code may follow here ----
    // Sets the load options of the view on the parameters of a component about to load.
    void ApplyLoadOptions(TIOParamsVals& Params);
    // Metafiles are rendered ThumbWidth wide; other files are read by their content.
    void ReadImageFile(TVistrelIO& IO, const String& FileName);
    bool LoadFileNow(int32_t Index, TVLMImageRecord& Record);
    // Visible, or requested ahead of the visible range.
    bool IsLoadWanted(int32_t Index);
    // RequestImageLoad without waking the starter; a paint queues its cells and then wakes it
    // once with WakeStarter.
    bool QueueImageLoad(int32_t Index);
    void WakeStarter();
    // Loads were queued since the starter was last woken.
    bool FLoadsQueued = false;
    void CancelLoader(TVistrelIO& IO);
    // A load made ready in the lock, to start outside it.
    struct TLoadStart {
        TVistrelIO* IO;
        String FileName;
    };
    // Takes loads from the queue while the pool has room; called by the starter in the lock.
    std::vector<TLoadStart> TakeQueuedLoads(const TVLStarter& Starter);
    TVistrelIO* PrepareLoader(int32_t Index, const TVLMImageRecord& Record);
    void StartLoads(const std::vector<TLoadStart>& Starts);
    // Takes the finished loaders out of the list and cancels the loads no longer wanted; the
    // caller frees the finished ones outside the lock, since freeing one waits for its thread.
    std::vector<TLoader> PurgeLoaders();
    // A background load's picture made ready without the view's lock: thumbnailed, drawn at its
    // cell's size when that is known, and in the image store.
    struct TLoadedPicture {
        TVLVirtualImage* Image = nullptr;
        std::unique_ptr<TVLBitmap> Display;
        TRect ImageRect{0, 0, 0, 0};
        TDisplayPlan Plan{};
    };
    // Bitmap is the loader's own, dropped afterwards; AbortFlag is its component's.
    void PrepareLoadedPicture(TVLBitmap& Bitmap, bool Planned, TLoadedPicture& Loaded,
                              bool* AbortFlag);
    // Hands a prepared picture over to the slot, with the source size of Params; its display
    // picture is kept when the cell's plan is still the one it was made for.
    void StoreLoadedPicture(int32_t Index, TVLMImageRecord& Record, TLoadedPicture& Loaded,
                            const TIOParamsVals& Params);
    // A cell whose display picture must be made again from a large stored picture (full-size
    // storage after a change of the cell's size, or with captions below the cells, which the
    // loads cannot plan) gets it from the starter thread; it is painted as a cell still waiting
    // for its picture meanwhile.
    struct TRemake {
        TVLMImageRecord* Record;
        uint64_t Serial;
        TDisplayPlan Plan;
        bool operator==(const TRemake&) const = default;
    };
    std::deque<TRemake> FRemakes;
    // The remake the starter runs, while it runs.
    std::optional<TRemake> FRemaking;
    uint64_t FPictureSerial = 0;
    void NotePictureChange(TVLMImageRecord& Record) { Record.PictureSerial = ++FPictureSerial; }
    bool MakesDisplayLater(const TVLMImageRecord& Record, int32_t Index) const;
    // Queues the remake of a cell for which MakesDisplayLater holds, Canvas measuring its
    // captions; true while it is queued or running.
    bool QueueRemake(TVLMImageRecord& Record, TCanvas& Canvas);
    // The index of the remake's image when it is still the one its record had; -1 otherwise.
    int32_t RemakeIndex(const TRemake& Remake);
    // The back buffer of a new client size is made by the starter thread, so that the first paint
    // at that size finds its memory handed over by the system already (tens of milliseconds for
    // a large view); a paint that comes first makes its own.
    struct TBufferSize {
        int32_t Width, Height;
        friend bool operator==(const TBufferSize&, const TBufferSize&) = default;
    };
    std::optional<TBufferSize> FBufferWanted;
    // The size the starter is making a buffer of, and the event it sets when done.
    std::optional<TBufferSize> FBufferMaking;
    TEvent FBufferMade;
    std::unique_ptr<TBitmap> FPreparedBuffer;
    void WantBackBuffer();
    // Makes the wanted buffer on the starter thread; false when none is wanted.
    bool PrepareBackBuffer();
    void SizeBackBuffer(int32_t Width, int32_t Height);
    // Takes the first queued remake still wanted, in the view's lock, and returns holding the
    // store's lock for it; false when none is queued or the store is busy.
    bool TakeRemake();
    // Runs the next queued remake on the starter thread; false when there was none.
    bool RunRemake();

    friend class TVLStarter;
    friend struct TVLMCellDrawing;
};
