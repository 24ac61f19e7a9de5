// The GIF graphic: the header and frame list of one GIF file, the unit's settings, version and
// colour values over all blocks, loading and saving with progress, and the warning event.
#pragma once

#include "gif/GIFBlocks.h"
#include "gif/GIFColorReduction.h"
#include "platform/gfx/Bitmap.h"
#include "platform/gfx/Graphic.h"
#include "platform/rtl/Thread.h"

#include <memory>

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
// True on a palette device (8 bits per pixel or fewer); our screens are true colour.
extern bool DoAutoDither;
extern bool PaletteDevice;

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

    int32_t Width() const override { return FHeader->Width(); }
    int32_t Height() const override { return FHeader->Height(); }
    bool Empty() const override { return FImages->GetCount() == 0; }
    // Raise "Image width too small for contained frames" (height likewise) when a frame needs more.
    void SetWidth(int32_t Value);
    void SetHeight(int32_t Value);

    TGIFVersion GetVersion() const;
    int32_t GetColorResolution() const;
    int32_t GetBitsPerPixel() const;
    bool GetIsTransparent() const;
    bool GetDoDither() const;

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

    // The global palette: the web palette when rendering dithered, else the global table's, else
    // the first frame's (not kept); nil without any. The image owns the answer.
    HPALETTE GetPalette();
    void SetPalette(HPALETTE Value);

    void Draw(TCanvas& ACanvas, const TRect& Rect) override;
    // Loads the header, the frames and the trailer; a failure restores the stream position and
    // keeps the frames read so far.
    void LoadFromStream(TStream& Stream) override;
    // Raises "Unsupported GIF version" for an image without frames.
    void SaveToStream(TStream& Stream) override;

    // Passes a warning to OnGIFWarning when it is set.
    virtual void Warning(TObject* Sender, TGIFSeverity Severity, const String& Message);
    TGIFWarning OnGIFWarning;

    // Progress on behalf of a block of the image.
    void DoProgress(TProgressStage Stage, uint8_t PercentDone, bool RedrawNow, const String& Msg);
    // Tells the image that a frame's content or palette changed.
    void FrameChanged() { Changed(); }

private:
    void FreePalette();

    std::unique_ptr<TGIFImageList> FImages;
    std::unique_ptr<TGIFHeader> FHeader;
    HPALETTE FGlobalPalette = nullptr;
    bool FInsidePalette = false;
    TGIFDrawOptions FDrawOptions;
    int32_t FReductionBits;
    int32_t FAnimationSpeed;
};
