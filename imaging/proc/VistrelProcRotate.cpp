// Rotation of the processing component's image and its alpha channel: the choice between the
// nearest-neighbour, sheared and interpolated rotations.
#include "imaging/proc/VistrelProc.h"

#include "imaging/core/VLColorHelpers.h"
#include "imaging/core/VLRotate.h"
#include "imaging/proc/VLRotateInterpolated.h"
#include "imaging/proc/VLRotateShears.h"
#include "platform/rtl/TextUtils.h"

#include <cmath>
#include <memory>
#include <utility>

using enum TVLPixelFormat;

namespace {

enum class TRotatePath : uint8_t { Nearest, Shears, Interpolated };

TRotatePath RotatePathFor(TVLPixelFormat Format, double Angle, bool AntiAlias, uint8_t Mode) {
    if (!AntiAlias || (Format != vl24RGB && Format != vl1g)) return TRotatePath::Nearest;
    if (Mode != 0 && Format == vl24RGB && !IsMultipleOf90(Angle)) return TRotatePath::Interpolated;
    return TRotatePath::Shears;
}

int32_t PackedRGB(TColor Color) {
    TVLRGB rgb;
    ColorToRGBTriple(Color, rgb);
    return (rgb.r << 16) | (rgb.g << 8) | rgb.b;
}

} // namespace

void TVistrelProc::Rotate(double Angle, bool AntiAlias, uint8_t AntialiasMode, TColor Background) {
    if (Angle == 0 || !PrepareImage(AnyPixelFormat)) return;
    if (Background == -1) Background = GetBackground();
    TVLBitmap& image = *FImage;
    const TRotatePath path = RotatePathFor(image.GetPixelFormat(), Angle, AntiAlias, AntialiasMode);
    if (path == TRotatePath::Nearest) {
        RotateNearestThroughWork(Angle, Background);
        return;
    }
    if (AutoUndo) SaveUndoCaptioned(u"Rotate " + FloatToStr(Angle), vluImage);
    // The alpha channel turns in a copy of its own, before the image, with transparent corners.
    std::unique_ptr<TVLBitmap> alpha;
    if (image.HasAlphaChannel()) {
        alpha = std::make_unique<TVLBitmap>();
        alpha->MinFileSize = image.MinFileSize;
        alpha->Assign(image.GetAlphaChannel());
    }
    if (path == TRotatePath::Interpolated) {
        if (alpha) RotateInterpolated8(*alpha, Angle, 0, AntialiasMode);
        RotateInterpolated24(image, Angle, Background, AntialiasMode, OnProgress, this);
    } else {
        if (alpha && image.GetPixelFormat() == vl1g)
            Rotate8Bit(*alpha, Angle, 0);
        else if (alpha)
            RotateByShears8(*alpha, true, Angle, 0, OnProgress, this);
        RotateByShears(image, true, Angle, PackedRGB(Background), OnProgress, this);
    }
    if (alpha) {
        TVLBitmap& target = *image.GetAlphaChannel();
        target.Assign(alpha.get());
        target.SyncFull();
    }
    // The picture's quarter turns tell every I/O record describing it how its orientation
    // changed (TIOParamsVals::FollowPicture).
    if (IsMultipleOf90(Angle) && std::fmod(Angle, 180.0) != 0) ++FKeptQuarterTurns;
    NotifyImageChanged();
    DoFinishWork();
}

void TVistrelProc::RotateNearestThroughWork(double Angle, TColor Background) {
    TVLBitmap& image = *FImage;
    // The work reads the image and makes the undo copy and the turned pixels and alpha channel
    // (transparent corners); the image takes them only once the work has ended.
    std::unique_ptr<TVLBitmap> undo;
    TVLBitmap turned, turnedAlpha;
    SetUpTurnTarget(image, turned);
    TVLBitmap* alpha = image.HasAlphaChannel() ? image.GetAlphaChannel() : nullptr;
    if (alpha != nullptr) SetUpTurnTarget(*alpha, turnedAlpha);
    const auto work = [&] {
        if (AutoUndo && UndoLimit() > 0) undo = ImageUndoCopy();
        if (alpha != nullptr) RotateNearest(*alpha, turnedAlpha, Angle, 0);
        RotateNearest(image, turned, Angle, Background, OnProgress, this);
    };
    if (RunWork)
        RunWork(work);
    else
        work();
    if (undo) SaveMadeUndo(u"Rotate " + FloatToStr(Angle), std::move(undo));
    TakeTurnedPixels(image, turned);
    if (alpha != nullptr) {
        TakeTurnedPixels(*alpha, turnedAlpha);
        alpha->SyncFull();
    }
    if (IsMultipleOf90(Angle) && std::fmod(Angle, 180.0) != 0) ++FKeptQuarterTurns;
    NotifyImageChanged();
    DoFinishWork();
}
