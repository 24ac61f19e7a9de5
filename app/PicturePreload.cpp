// Decoding a picture ahead and handing it to the view.
#include "app/PicturePreload.h"

#include "app/Browsing.h"
#include "imaging/core/VLFileBuffer.h"
#include "imaging/core/VLRender.h"
#include "imaging/io/VLFileFormats.h"
#include "imaging/io/VistrelIO.h"
#include "imaging/io/VistrelIOStream.h"
#include "imaging/view/VistrelView.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace {

constexpr int64_t MostPreloadBytes = int64_t{256} << 20;
constexpr int64_t BytesPerPixel = 4;

// The JPEG reader's warning count and message code, which the record's Assign leaves alone.
void CopyJpegMessages(const TIOParamsVals& Source, TIOParamsVals& Dest) {
    Dest.JpegWarningCount = Source.JpegWarningCount;
    Dest.JpegLastMessageCode = Source.JpegLastMessageCode;
}

// The declared size of the picture at Path, read from its parameters alone; none when the
// reader does not know the file.
bool DeclaredSizeFits(TVistrelIO& Probe, const String& Path, int64_t ByteLimit) {
    Probe.ParamsFromFile(Path);
    const TIOParamsVals& params = Probe.IOParams();
    return params.FileType != 0 && FitsPreloadLimit(params.Width, params.Height, ByteLimit);
}

// IO set up as the view's I/O component was when Settings were taken.
void ApplySettings(TVistrelIO& IO, const TPreloadSettings& Settings) {
    IO.IOParams().Assign(Settings.Params);
    CopyJpegMessages(Settings.Params, IO.IOParams());
    IO.SetNativePixelFormat(Settings.NativePixelFormat);
    IO.AutoAdjustDPI = Settings.AutoAdjustDPI;
    IO.FilteredAdjustDPI = Settings.FilteredAdjustDPI;
    IO.SetDefaultDitherMethod(Settings.DitherMethod);
    IO.SetBackground(Settings.Background);
}

// Runs Load with IO writing into Bitmap, stopped when Cancelled says so. True when it ended
// without the abort flag and made a picture.
bool LoadCancellable(TVistrelIO& IO, TVLBitmap& Bitmap, const std::function<void()>& Load,
                     const std::function<bool()>& Cancelled) {
    IO.SetAttachedBitmap(&Bitmap);
    IO.OnProgress = [&IO, &Cancelled](TObject*, int32_t) {
        if (Cancelled()) IO.AbortingFlag = true;
    };
    try {
        Load();
    } catch (const std::exception&) {
        IO.AbortingFlag = true;
    }
    IO.OnProgress = nullptr;
    IO.SetAttachedBitmap(nullptr);
    return !IO.AbortingFlag && !Cancelled() && !Bitmap.IsEmpty();
}

// The bytes of a JPEG file's head in which its headers up to the first scan are looked for: a
// camera's or an editor's metadata takes some tens of kilobytes, and a file whose first scan lies
// beyond gets no reduced decode ahead rather than a walk of its own.
constexpr int32_t HeadBytes = 1 << 18;

// The bytes the JPEG decoder keeps for the coefficients of the file at Path while it decodes a
// file coded in several scans (progressive, or its components in scans of their own), at any
// scale: two a sample of each component's blocks at its sampling. Zero for a file whose first scan
// holds every component; none when the headers up to that scan cannot be read within the file's
// first HeadBytes, which are read at once (a walk a byte at a time over fill bytes held the window
// for seconds).
std::optional<int64_t> MultiScanCoefficientBytes(const String& Path) {
    const auto head = std::make_unique_for_overwrite<uint8_t[]>(HeadBytes);
    size_t size = 0;
    try {
        TFileStream in(Path, fmOpenRead);
        size = static_cast<size_t>(std::max(in.Read(head.get(), HeadBytes), 0));
    } catch (const Exception&) {
        return std::nullopt;
    }
    size_t at = 0;
    // Past the head's end, reads give zeros and Over is set.
    bool over = false;
    const auto byte = [&] {
        if (at >= size) {
            over = true;
            return uint8_t{0};
        }
        return head[at++];
    };
    const auto word = [&byte] {
        const int32_t high = byte();
        return high << 8 | byte();
    };
    if (byte() != 0xFF || byte() != 0xD8) return std::nullopt;
    bool progressive = false;
    int32_t width = 0, height = 0;
    std::vector<std::pair<int32_t, int32_t>> sampling; // each component's, across and down
    while (!over) {
        if (byte() != 0xFF) return std::nullopt;
        uint8_t marker = byte();
        while (marker == 0xFF && !over) // fill bytes
            marker = byte();
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue; // no segment
        const size_t segment = at;
        const int32_t length = word();
        if (length < 2 || over) return std::nullopt;
        // A start of frame: every marker from C0 to CF but the table markers C4, C8 and CC.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC) {
            progressive = (marker & 3) == 2;
            byte(); // sample precision
            height = word();
            width = word();
            sampling.resize(byte());
            for (auto& [across, down] : sampling) {
                byte(); // component id
                const uint8_t factors = byte();
                across = factors >> 4;
                down = factors & 15;
                if (across == 0 || down == 0) return std::nullopt;
                byte(); // quantization table
            }
        } else if (marker == 0xDA) {
            const size_t inScan = byte();
            if (over || sampling.empty() || width <= 0 || height <= 0) return std::nullopt;
            if (!progressive && inScan >= sampling.size()) return 0;
            int32_t mostAcross = 1, mostDown = 1;
            for (const auto& [across, down] : sampling) {
                mostAcross = std::max(mostAcross, across);
                mostDown = std::max(mostDown, down);
            }
            int64_t bytes = 0;
            for (const auto& [across, down] : sampling) {
                const int64_t blocksAcross =
                    (int64_t{width} * across + mostAcross * 8 - 1) / (int64_t{mostAcross} * 8);
                const int64_t blocksDown =
                    (int64_t{height} * down + mostDown * 8 - 1) / (int64_t{mostDown} * 8);
                bytes += blocksAcross * blocksDown * 64 * 2;
            }
            return bytes;
        }
        if (at > segment + static_cast<size_t>(length)) return std::nullopt;
        at = segment + static_cast<size_t>(length);
    }
    return std::nullopt;
}

} // namespace

std::optional<TFileStatus> FileStampOf(const String& Path) {
    TFileStatus status;
    if (!GetFileStatus(Path, status)) return std::nullopt;
    return status;
}

int64_t PreloadByteLimit() {
    const int64_t memory = GetPhysicalMemory(false);
    return memory > 0 ? std::min(memory / 8, MostPreloadBytes) : MostPreloadBytes;
}

bool FitsPreloadLimit(int64_t Width, int64_t Height, int64_t Limit) {
    if (Width <= 0 || Height <= 0) return false;
    // Compared by division, so that no product of declared sides can overflow.
    return Width <= Limit / BytesPerPixel / Height;
}

std::shared_ptr<const TPreloadSettings> CapturePreloadSettings(TVistrelView& View,
                                                               TPreloadFit Fit) {
    TVistrelIO& io = *View.GetIO();
    auto settings = std::make_shared<TPreloadSettings>();
    settings->Params.Assign(io.IOParams());
    CopyJpegMessages(io.IOParams(), settings->Params);
    settings->NativePixelFormat = io.GetNativePixelFormat();
    settings->AutoAdjustDPI = io.AutoAdjustDPI;
    settings->FilteredAdjustDPI = io.FilteredAdjustDPI;
    settings->DitherMethod = io.DefaultDitherMethod();
    settings->Background = View.Background();
    settings->Fit = std::move(Fit);
    return settings;
}

std::unique_ptr<TPreloadedPicture>
DecodeAhead(TVistrelIO& IO, TVistrelIO& Probe, const String& Path,
            const std::shared_ptr<const TPreloadSettings>& Settings,
            std::unique_ptr<TVLBitmap> Storage, int64_t ByteLimit,
            const std::function<bool()>& Cancelled) {
    const std::optional<TFileStatus> stamp = FileStampOf(Path);
    if (!stamp || !DeclaredSizeFits(Probe, Path, ByteLimit) || Cancelled()) return nullptr;
    auto picture = std::make_unique<TPreloadedPicture>();
    picture->Path = Path;
    picture->Stamp = *stamp;
    picture->Settings = Settings;
    picture->Bitmap = Storage ? std::move(Storage) : std::make_unique<TVLBitmap>();
    // Emptied with its pixel block held, as the view's picture is before a load.
    picture->Bitmap->FreeImageKeepingStorage();
    ApplySettings(IO, *Settings);
    // Only a clean load is shown in place of loading the file: a damaged one takes the usual
    // road, which reports it.
    if (!LoadCancellable(
            IO, *picture->Bitmap, [&] { LoadPictureFile(IO, Path, Cancelled); }, Cancelled) ||
        FileStampOf(Path) != stamp)
        return nullptr;
    picture->Params.Assign(IO.IOParams());
    CopyJpegMessages(IO.IOParams(), picture->Params);
    return picture;
}

bool PlannedForZoom(const TPreviewPlan& Plan, double Zoom) {
    // The reduction the JPEG reader takes to cover the picture shown at Percent: the largest
    // whose picture still covers it (a shift of the sides, as the reader's).
    const auto reduction = [&Plan](double Percent) {
        const int64_t width = Round(Plan.Width * Percent / 100);
        const int64_t height = Round(Plan.Height * Percent / 100);
        int32_t shift = 3;
        while (shift > 0 && ((Plan.Width >> shift) < width || (Plan.Height >> shift) < height))
            --shift;
        return shift;
    };
    return reduction(Zoom) == reduction(Plan.Zoom);
}

std::optional<TPreviewPlan> PlanPreview(TVistrelIO& IO, const String& Path,
                                        const TPreloadSettings& Settings,
                                        std::optional<int64_t> AheadLimit) {
    const std::optional<TFileStatus> stamp = FileStampOf(Path);
    if (!stamp || !Settings.Fit.Zoom || DetectFileFormat(Path, false) != ffJPEG)
        return std::nullopt;
    ApplySettings(IO, Settings);
    IO.ParamsFromFileFormat(Path, ffJPEG);
    const TIOParamsVals& params = IO.IOParams();
    const int32_t width = params.Width, height = params.Height;
    if (width <= 0 || height <= 0) return std::nullopt;
    // The reduced picture is at most a quarter of the full one, which the preload's limit holds.
    if (!FitsPreloadLimit(width / 2, height / 2, PreloadByteLimit())) return std::nullopt;
    if (AheadLimit) {
        if (!FitsPreloadLimit(width, height, *AheadLimit)) return std::nullopt;
        const std::optional<int64_t> coefficients = MultiScanCoefficientBytes(Path);
        if (!coefficients || *coefficients > *AheadLimit) return std::nullopt;
    }
    // Orientations 5 to 8 swap the sides when the load turns the picture upright.
    const bool swapped =
        params.JpegAdjustOrientation && params.ExifOrientation >= 5 && params.ExifOrientation <= 8;
    TPreviewPlan plan;
    plan.Stamp = *stamp;
    plan.Width = swapped ? height : width;
    plan.Height = swapped ? width : height;
    if (AheadLimit && Settings.Fit.KeepsWindow &&
        !Settings.Fit.KeepsWindow(plan.Width, plan.Height))
        return std::nullopt;
    plan.Zoom = Settings.Fit.Zoom(plan.Width, plan.Height);
    const double factor = plan.Zoom / 100;
    if (!(factor > 0)) return std::nullopt;
    const int64_t coverWidth = Round(width * factor), coverHeight = Round(height * factor);
    if (coverWidth > width / 2 || coverHeight > height / 2) return std::nullopt;
    plan.CoverWidth = static_cast<int32_t>(std::max<int64_t>(coverWidth, 1));
    plan.CoverHeight = static_cast<int32_t>(std::max<int64_t>(coverHeight, 1));
    return plan;
}

std::unique_ptr<TVLBitmap> DecodePreview(TVistrelIO& IO, const String& Path,
                                         const TPreloadSettings& Settings, const TPreviewPlan& Plan,
                                         const std::function<bool()>& Cancelled) {
    ApplySettings(IO, Settings);
    TIOParamsVals& params = IO.IOParams();
    params.JpegScale = jsAuto;
    params.Width = Plan.CoverWidth;
    params.Height = Plan.CoverHeight;
    auto bitmap = std::make_unique<TVLBitmap>();
    if (!LoadCancellable(
            IO, *bitmap, [&] { IO.LoadFromFileFormat(Path, ffJPEG); }, Cancelled))
        return nullptr;
    // A file written while it was read may have given rows of two pictures.
    if (FileStampOf(Path) != Plan.Stamp) return nullptr;
    return bitmap;
}

TFittedPicture FitPicture(TVLBitmap& Bitmap, const TPreloadFit& Fit) {
    if (!Fit.Zoom || Fit.Filter == rfNone || Bitmap.HasAlphaChannel()) return {};
    // The view's zoomed size: each side times the zoom's factor, rounded.
    const double factor = Fit.Zoom(Bitmap.GetWidth(), Bitmap.GetHeight()) / 100;
    if (!(factor > 0 && factor < 1)) return {};
    const int64_t width = Round(Bitmap.GetWidth() * factor);
    const int64_t height = Round(Bitmap.GetHeight() * factor);
    if (width <= 0 || height <= 0) return {};
    auto pixels = std::make_unique<TVLBitmap>();
    pixels->SetLocation(TVLLocation::vlMemory);
    if (!ResampleForRender(Bitmap, static_cast<int32_t>(width), static_cast<int32_t>(height), false,
                           Fit.Filter, *pixels))
        return {};
    return TFittedPicture{std::move(pixels), Fit.Filter};
}

void FitAhead(TPreloadedPicture& Picture) {
    Picture.Fitted = FitPicture(*Picture.Bitmap, Picture.Settings->Fit);
}

void ShowPreloadedPicture(TVistrelView& View, TPreloadedPicture& Picture, TVLBitmap& OldStorage) {
    TVistrelIO& io = *View.GetIO();
    TVLBitmap& shown = *View.GetVLBitmap();
    shown.MoveContentsTo(OldStorage);
    Picture.Bitmap->MoveContentsTo(shown);
    TIOParamsVals& params = io.IOParams();
    params.Assign(Picture.Params);
    CopyJpegMessages(Picture.Params, params);
    // The record describes the picture its load made, which the view now holds: what only that
    // file left holds for a save only where the picture still fits it, as after a load.
    params.NotePicture(shown);
    // The steps a clean load ends with.
    io.AbortingFlag = false;
    io.ApplyDPIToView(params.DpiX, params.DpiY);
    io.UpdateAttached();
    io.DoFinishWork();
}
