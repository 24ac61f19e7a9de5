// The GIF graphic: the header and frame list of one GIF file, the unit's settings, version and
// colour values over all blocks, the cached bitmap and palette, copying to and from other
// graphics, loading and saving with progress, the clipboard, the warning event, and the unit's
// start-up that registers the class with the picture.
#pragma once

#include "gif/GIFBlocks.h"
#include "gif/GIFColorReduction.h"
#include "gif/GIFOptimizer.h"
#include "platform/gfx/Bitmap.h"
#include "platform/gfx/Graphic.h"
#include "platform/rtl/LoadBudget.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/Thread.h"

#include <memory>
#include <vector>

class TGIFPainter;

enum TGIFDrawOption : uint8_t {
    goAsync,
    goTransparent,
    goAnimate,
    goLoop,
    goLoopContinously,
    goValidateCanvas,
    goDirectDraw,
    goClearOnLoop,
    goTile,
    goDither,
    goAutoDither
};
// A set of TGIFDrawOption, one bit per option in declaration order.
using TGIFDrawOptions = uint16_t;
constexpr TGIFDrawOptions DrawOption(TGIFDrawOption Option) {
    return static_cast<TGIFDrawOptions>(1u << Option);
}

enum TGIFCompression : uint8_t { gcLZW, gcRLE };

// Settings each new image copies, and the unit's switches.
extern TGIFDrawOptions GIFImageDefaultDrawOptions;
extern TColorReduction GIFImageDefaultColorReduction;
extern int32_t GIFImageDefaultColorReductionBits;
extern TDitherMode GIFImageDefaultDitherMode;
extern TGIFCompression GIFImageDefaultCompression;
extern TThreadPriority GIFImageDefaultThreadPriority;
extern int32_t GIFImageDefaultAnimationSpeed;
extern bool GIFImageRenderOnLoad;
extern bool GIFImageOptimizeOnStream;
// Set at start-up: true on a palette device (bits per pixel times planes below 9).
extern bool DoAutoDither;
extern bool PaletteDevice;
// The clipboard format "GIF Image" (the file's bytes); 0 until the unit started.
extern uint16_t CF_GIF;

// The unit's start-up (once; later calls do nothing until the shut-down): registers the class
// for ".gif" and CF_GIF with the picture and sets PaletteDevice and DoAutoDither from the screen.
void InitializeGIFImage();
// Unregisters the class from the picture.
void FinalizeGIFImage();
// The design-time registration: new images no longer loop (goLoop leaves the default options).
void Register();

class TGIFImage : public TGraphic {
public:
    TGIFImage();
    ~TGIFImage() override;
    TGIFImage(const TGIFImage&) = delete;
    TGIFImage& operator=(const TGIFImage&) = delete;

    void Clear();
    void NewImage() { Clear(); }
    // Appends Frame (the image takes it over) and answers its index.
    int32_t Add(std::unique_ptr<TGIFSubImage> Frame);
    // A graphic becomes a new frame; a frame (TGIFSubImage) is taken over as it is. Anything else
    // raises "Object type not supported for operation".
    int32_t Add(TPersistent* Source);
    // True only for the same object.
    bool Equals(const TGraphic* Graphic) const { return Graphic == this; }
    // From another GIF image: its frames, header and settings (its handlers stay its own). From a
    // picture, a bitmap or any other graphic: one frame made from it. nil clears.
    void Assign(TPersistent* Source);
    // A bitmap receives the image as GetBitmap shows it; anything else raises EConvertError.
    void AssignTo(TPersistent* Dest);

    int32_t Width() const override { return FHeader->Width(); }
    int32_t Height() const override { return FHeader->Height(); }
    bool Empty() const override { return FImages->GetCount() == 0; }
    // Raise "Image width too small for contained frames" (height likewise) when a frame needs more.
    void SetWidth(int32_t Value);
    void SetHeight(int32_t Value);

    TGIFVersion GetVersion() const;
    int32_t GetColorResolution() const;
    int32_t GetBitsPerPixel() const;
    // GetBitsPerPixel, taken once for the whole of a save: frames without a colour table of
    // their own are written with it, and asking every frame for each of them would make a save
    // of many frames take time growing with the square of their count.
    int32_t SaveBitsPerPixel() const {
        return FSaveBitsPerPixel > 0 ? FSaveBitsPerPixel : GetBitsPerPixel();
    }
    bool GetIsTransparent() const;
    bool GetDoDither() const;

    uint8_t GetBackgroundColorIndex() const { return FHeader->GetBackgroundColorIndex(); }
    void SetBackgroundColorIndex(uint8_t Value);
    TColor GetBackgroundColor() { return FHeader->GetBackgroundColor(); }
    void SetBackgroundColor(TColor Value);
    uint8_t GetAspectRatio() const { return FHeader->GetAspectRatio(); }
    void SetAspectRatio(uint8_t Value);

    TGIFHeader& Header() { return *FHeader; }
    TGIFImageList& Images() { return *FImages; }
    TGIFGlobalColorMap& GetColorMap() { return FHeader->ColorMap(); }

    TGIFDrawOptions DrawOptions() const { return FDrawOptions; }
    void SetDrawOptions(TGIFDrawOptions Value);
    TColorReduction ReductionMethod = rmNetscape;
    TDitherMode ReductionDither = dmNearest;
    TGIFCompression CompressionMethod = gcLZW;
    TThreadPriority PainterPriority = tpNormal;
    int32_t ReductionBits() const { return FReductionBits; }
    // Raises "Invalid Bits Per Pixel value" outside 3..8.
    void SetReductionBits(int32_t Value);
    int32_t AnimationSpeed() const { return FAnimationSpeed; }
    // Clamped to 0..1000 percent.
    void SetAnimationSpeed(int32_t Value);
    bool GetAnimate() const { return (FDrawOptions & DrawOption(goAnimate)) != 0; }
    void SetAnimate(bool Value);
    // The frame shown instead of the animation; -1 for none.
    int32_t ForceFrame() const { return FForceFrame; }
    void SetForceFrame(int32_t Value);
    // The colour behind the frames; clNone takes the GIF's background colour.
    TColor PaintBackgroundColor = clNone;

    // The image as one bitmap of the logical screen size (the first frame at its place); nil for
    // an empty image. Made on first use and kept; a change of the bitmap changes the image.
    TBitmap* GetBitmap();
    // The cached bitmap, or a new one of the logical screen size with the image's palette.
    TBitmap* NewBitmap();
    // Stops the painter that serves Draw and frees the cached bitmap.
    void FreeBitmap();
    // Set when a palette change awaits a redraw.
    bool PaletteModified() const { return FPaletteModified; }
    void SetPaletteModified(bool Value) { FPaletteModified = Value; }

    // The global palette: the cached bitmap's, else the web palette when rendering dithered, else
    // the global table's, else the first frame's (not kept); nil without any. The image owns the
    // answer.
    HPALETTE GetPalette();
    void SetPalette(HPALETTE Value);

    void Draw(TCanvas& ACanvas, const TRect& Rect) override;
    // Loads the header, the frames and the trailer; a failure restores the stream position and
    // keeps the frames read so far. The frames and the cached bitmap of the logical screen draw
    // on one load budget (platform/rtl/LoadBudget.h): a frame its own data cannot justify is
    // refused, and a screen the budget refuses is cut to the frames.
    void LoadFromStream(TStream& Stream) override;
    // Stops the load running when set, from any thread: the load answers at its next report of
    // work (a row, a sub-block, a piece of the input it copies) and raises "Loading stopped".
    // Cleared when a load starts; set by the load too when its deadline or work allowance stops
    // it, and when the file ends before its trailer (a file cut short): that load keeps the
    // frames it read, one cut in its data with the rows its data held and the rest the fill, and
    // raises nothing.
    // Read and written as an atomic.
    TAbortFlag AbortingFlag;
    // Raises "Unsupported GIF version" for an image without frames.
    void SaveToStream(TStream& Stream) override;
    // With GIFImageOptimizeOnStream the image is optimised first.
    void WriteData(TStream& Stream) override;
    // CF_GIF data (the file's bytes) or a bitmap (CF_BITMAP); nil Data takes the clipboard's
    // data of Format. Anything else raises EInvalidGraphic "Unsupported clipboard format".
    void LoadFromClipboardFormat(uint16_t Format, HGLOBAL Data, HPALETTE Palette) override;
    // The cached bitmap's clipboard form for the caller to place; the image puts itself on the
    // clipboard as CF_GIF besides (the caller has the clipboard open). Nothing for an empty
    // image; "Failed to store GIF on clipboard" when the GIF cannot be placed.
    void SaveToClipboardFormat(uint16_t& Format, HGLOBAL& Data, HPALETTE& Palette) override;

    // Optimisation (GIFOptimizer.cpp).
    // Shrinks the image in place without changing how it plays; ColorReduction only matters for
    // the check of ooReduceColors, which reduces nothing.
    void Optimize(TGIFOptimizeOptions Options, TColorReduction ColorReduction,
                  TDitherMode DitherMode, int32_t ReductionBits);
    // Frees the derived bitmaps and palettes; a single frame's table becomes the global one.
    void Pack();
    // Gives all frames one global table of the colours they use (TColorMapOptimizer).
    void OptimizeColorMap();
    // The optimiser holds the painter lock while it rewrites the frames.
    friend class TColorMapOptimizer;

    // Passes a warning to OnGIFWarning when it is set.
    virtual void Warning(TObject* Sender, TGIFSeverity Severity, const String& Message);
    TGIFWarning OnGIFWarning;

    // Progress on behalf of a block of the image.
    void DoProgress(TProgressStage Stage, uint8_t PercentDone, bool RedrawNow, const String& Msg);
    // Tells the image that a frame's content or palette changed.
    void FrameChanged() { Changed(); }

    // Drawing and the animation painters (GIFPainter.cpp).
    // Makes a painter of Options on Rect of ACanvas. An asynchronous one is answered not yet
    // running; a synchronous one plays to its end at once and nil is answered. Painter, when
    // given, follows the painter and is cleared when it ends.
    TGIFPainter* InternalPaint(TGIFPainter** Painter, TCanvas& ACanvas, const TRect& Rect,
                               TGIFDrawOptions Options);
    // InternalPaint without a reference; an asynchronous painter is answered running.
    TGIFPainter* Paint(TCanvas& ACanvas, const TRect& Rect, TGIFDrawOptions Options);
    void PaintStart();
    // Stops every painter, waits until the asynchronous ones have left and frees the cached
    // bitmap.
    void PaintStop();
    void PaintPause();
    void PaintResume();
    void PaintRestart();
    // Stops the painter that serves Draw, waits until it has left and frees the cached bitmap.
    void StopDraw();
    // The painters listed with the image: running, paused or not yet started.
    int32_t PainterCount();
    // Handed to every painter made from now on, with the painter as sender.
    TNotifyEvent OnPaintStart;
    TNotifyEvent OnFramePaint;
    TNotifyEvent OnFrameDone;
    TNotifyEvent OnLoopPass;
    TNotifyEvent OnPaintEnd;

private:
    friend class TGIFPainter;
    // Stops every painter and cuts the link of those that cannot leave now (one whose event
    // handler is running the caller), so that they end without touching the image.
    void ReleasePainters();
    // Waits, serving the calls painters hand to the UI thread, until Done holds.
    template <class Pred> void WaitForPainters(Pred Done);
    // The cached bitmap stretched onto Rect, or repeated at the logical screen size with goTile.
    void DrawCachedBitmap(TCanvas& ACanvas, const TRect& Rect);
    void StartDrawPainter(TCanvas& ACanvas, const TRect& Rect);

    TCriticalSection FPainterLock;
    std::vector<TGIFPainter*> FPainters;
    TGIFPainter* FDrawPainter = nullptr;
    bool FDrawing = false;
    // End of the drawing block.

private:
    // Commits the cached bitmap of the logical screen to the load's budget, InputBytes the load's
    // input. A screen the budget refuses is cut to the extent of the frames; when that is refused
    // too, the image keeps no frames and false is answered.
    bool FitScreenToBudget(int64_t InputBytes);
    void FreePalette();
    void AssignImage(TGIFImage& Source);

    std::unique_ptr<TGIFImageList> FImages;
    std::unique_ptr<TGIFHeader> FHeader;
    HPALETTE FGlobalPalette = nullptr;
    bool FInsidePalette = false;
    TGIFDrawOptions FDrawOptions;
    int32_t FReductionBits;
    int32_t FAnimationSpeed;
    int32_t FForceFrame = -1;
    std::unique_ptr<TBitmap> FBitmap;
    bool FPaletteModified = false;
    int32_t FSaveBitsPerPixel = 0;
};
