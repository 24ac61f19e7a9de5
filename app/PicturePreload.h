// The pictures beside the shown one, decoded ahead: what a decode ahead is made with, the
// decode itself, the rule on its size, the file's stamp that tells a changed file, and the hand
// over of a decoded picture to the view as a load of the file would leave it.
#pragma once

#include "imaging/core/VLBitmap.h"
#include "imaging/core/VLDefs.h"
#include "imaging/io/VLIOParams.h"
#include "platform/gfx/Color.h"
#include "platform/rtl/SysUtils.h"

#include <functional>
#include <memory>
#include <optional>

class TVistrelIO;
class TVistrelView;

// The stamp of the file at Path (links followed): its size, write and change times and inode. A
// file whose stamp differs from the one taken when it was decoded has changed, also when another
// file of the same size and write time took its place. None when it cannot be read.
std::optional<TFileStatus> FileStampOf(const String& Path);

// The most bytes a picture decoded ahead may take at 4 bytes a pixel: an eighth of the physical
// memory, at most 256 MiB (256 MiB when the physical memory is unknown).
int64_t PreloadByteLimit();
// True when Width x Height pixels at 4 bytes each are within Limit bytes.
bool FitsPreloadLimit(int64_t Width, int64_t Height, int64_t Limit);

// The view's fit of a picture decoded ahead as a step to it makes it: the zoom in percent the step
// sets for a picture of a given size (called on the worker's thread, so it reads only what it
// holds), whether that step keeps the window's size (none: every size keeps it), and the view's
// zoom filter. Nothing is fitted ahead without a zoom.
struct TPreloadFit {
    std::function<double(int32_t Width, int32_t Height)> Zoom;
    std::function<bool(int32_t Width, int32_t Height)> KeepsWindow;
    TResampleFilter Filter = rfNone;
};

// A picture zoomed for the view as its composition would zoom it, ready to be adopted.
struct TFittedPicture {
    std::unique_ptr<TVLBitmap> Pixels;
    TResampleFilter Filter = rfNone;
};

// What a load by the view's I/O component depends on besides the file: its parameter record
// (options, and what the last load left there), its options and the view's background (a PNG's
// and a metafile's background). Taken right after a picture is shown, with the fit then asked.
struct TPreloadSettings {
    TIOParamsVals Params;
    bool NativePixelFormat = false;
    bool AutoAdjustDPI = false;
    bool FilteredAdjustDPI = false;
    uint8_t DitherMethod = 0;
    TColor Background = 0;
    TPreloadFit Fit;
};
std::shared_ptr<const TPreloadSettings> CapturePreloadSettings(TVistrelView& View,
                                                               TPreloadFit Fit = {});

// A picture decoded ahead: the bitmap and the parameter record the view's I/O component would
// hold after loading the file with Settings.
struct TPreloadedPicture {
    String Path;
    TFileStatus Stamp; // the file when it was decoded
    std::shared_ptr<const TPreloadSettings> Settings;
    std::unique_ptr<TVLBitmap> Bitmap;
    TIOParamsVals Params;
    // Bitmap zoomed by its settings' fit; no pixels when none was made.
    TFittedPicture Fitted;
};

// Decodes Path with IO as the view's I/O component would with Settings, into Storage (a bitmap
// whose pixel block a picture of the same byte size reuses; nil for a new one). Nothing for a
// file whose size cannot be read or is beyond ByteLimit (read from its parameters alone, with
// Probe), a load that fails or is stopped (Cancelled, asked at every progress report, sets the
// abort flag), and a file that changed while it was read.
std::unique_ptr<TPreloadedPicture>
DecodeAhead(TVistrelIO& IO, TVistrelIO& Probe, const String& Path,
            const std::shared_ptr<const TPreloadSettings>& Settings,
            std::unique_ptr<TVLBitmap> Storage, int64_t ByteLimit,
            const std::function<bool()>& Cancelled);

// The first frame of a JPEG that its fit shows reduced: the full picture's size, upright as a
// load turns it, the zoom in percent of its fit, and the size on the file's own axes that the
// reader's reduced scale must cover (the fitted size), and the file's stamp when it was planned:
// a first frame is shown only while the file still has it.
struct TPreviewPlan {
    int32_t Width = 0;
    int32_t Height = 0;
    double Zoom = 0;
    int32_t CoverWidth = 0;
    int32_t CoverHeight = 0;
    TFileStatus Stamp;
};
// True when the reader's reduced scale for the full picture shown at Zoom is the one it takes for
// Plan's zoom: the reduced decode is the one chosen for that showing (at another scale it would
// be enlarged, blurred, or a larger decode than that showing needs).
bool PlannedForZoom(const TPreviewPlan& Plan, double Zoom);

// The plan of Path's first frame, from its parameters read with IO set up as the view's I/O
// component was when Settings were taken. None for a file that holds no JPEG, settings without
// a fit zoom, a fit that keeps more than half of either side (only the full scale covers it), and
// a half-size picture beyond the preload's byte limit. With AheadLimit (a neighbour's, made while
// another picture is shown, and the worker's byte limit), none either for a full picture beyond
// that limit, which nothing decodes ahead, for a file decoded in several scans whose coefficients
// (which the decoder keeps whole at any scale) pass it, and for a picture whose step changes the
// window's size, which shows no first frame.
std::optional<TPreviewPlan> PlanPreview(TVistrelIO& IO, const String& Path,
                                        const TPreloadSettings& Settings,
                                        std::optional<int64_t> AheadLimit);
// Decodes Path with IO, set up as for PlanPreview, at the smallest DCT scale whose picture still
// covers Plan's size. Nil when the load fails or is stopped (Cancelled, asked at every progress
// report, sets the abort flag).
std::unique_ptr<TVLBitmap> DecodePreview(TVistrelIO& IO, const String& Path,
                                         const TPreloadSettings& Settings, const TPreviewPlan& Plan,
                                         const std::function<bool()>& Cancelled);

// Zooms Bitmap as the view's composition would for Fit: only for a reduction through a filter
// of a picture without alpha, whose zoomed size the view keeps whole (no pixels otherwise). The
// view still checks it against its own zoom when it adopts it.
TFittedPicture FitPicture(TVLBitmap& Bitmap, const TPreloadFit& Fit);
// FitPicture of Picture's bitmap for its settings' fit, into Picture.Fitted.
void FitAhead(TPreloadedPicture& Picture);

// Shows Picture in View as loading its file would: the pixels move into the view's bitmap, the
// parameter record becomes the decoded one, the view takes its resolution and is told of the new
// picture. The view's old pixel block moves into OldStorage.
void ShowPreloadedPicture(TVistrelView& View, TPreloadedPicture& Picture, TVLBitmap& OldStorage);
