// Every operation of the processing component on every pixel format a bitmap can hold, in memory
// and in a class-library bitmap (an image control's, a caller's bitmap wrapped, a bitmap's own one
// handed out): the operation does its work, as on the picture converted to 24 bits, and a save
// through an I/O component on the same picture writes the processed picture; or, for a format the
// operation does not take while AutoConvertFormat is off, it does nothing at all.
#include "ProcTestSupport.h"
#include "imaging/io/VistrelIO.h"
#include "imaging/io/VistrelIOUnit.h"
#include "imaging/proc/VistrelProc.h"
#include "platform/gfx/Bitmap.h"
#include "platform/rtl/System.h"
#include "platform/ui/ExtCtrls.h"
#include "raster/Bitmap32.h"
#include "raster/RasterStartup.h"
#include "tests/ExternalTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using enum TVLPixelFormat;

constexpr int32_t W = 8, H = 6;

// Colours far from black, the background of every operation here, bright and dark enough for a
// 1-bit picture of both levels; a palette picture has black as entry 0, unused.
void MakeColours(TVLBitmap& B, TVLPixelFormat Format) {
    const auto colour = [](int32_t x, int32_t y) {
        return TVLRGB{static_cast<uint8_t>(200 - x * 10 - y * 5), static_cast<uint8_t>(30 + y * 35),
                      static_cast<uint8_t>(40 + x * 25)};
    };
    if (Format == vl8p) {
        ASSERT_TRUE(B.Allocate(W, H, vl8p));
        B.SetPaletteColor(0, TVLRGB{0, 0, 0});
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                B.SetPaletteColor(1 + x + y * W, colour(x, y));
                B.GetScanline(y)[x] = static_cast<uint8_t>(1 + x + y * W);
            }
        return;
    }
    ASSERT_TRUE(B.Allocate(W, H, vl24RGB));
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            B.SetPixelRGB(x, y, colour(x, y));
    B.SetPixelFormat(Format);
}

// The same colours in a class-library bitmap of Format: a 32-bit one as the raster library
// assigns its pictures, the others converted by the bitmap from 24 bits.
void MakeColours(TBitmap& Vcl, TPixelFormat Format) {
    TVLBitmap colours;
    MakeColours(colours, vl24RGB);
    if (Format == pf32bit) {
        raster::TBitmap32 b32;
        b32.SetSize(W, H);
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                const TVLRGB c = colours.GetPixelRGB(x, y);
                b32.SetPixel(x, y, raster::Color32(c.r, c.g, c.b));
            }
        b32.AssignTo(&Vcl);
        ASSERT_EQ(Vcl.PixelFormat(), pf32bit);
        return;
    }
    Vcl.SetPixelFormat(pf24bit);
    Vcl.SetSize(W, H);
    for (int32_t y = 0; y < H; ++y)
        std::copy_n(colours.GetScanline(y), W * 3, static_cast<uint8_t*>(Vcl.ScanLine(y)));
    Vcl.SetPixelFormat(Format);
}

enum class TRoute : uint8_t { Memory, OwnClassBitmap, WrappedBitmap, ImageControl };

struct THolder {
    std::string Name;
    TRoute Route;
    TVLPixelFormat Format; // Memory, OwnClassBitmap
    TPixelFormat Vcl;      // WrappedBitmap, ImageControl
};

std::vector<THolder> Holders() {
    std::vector<THolder> holders;
    for (int code = 1; code < VLPixelFormatCount; ++code)
        holders.push_back({"memory, format " + std::to_string(code), TRoute::Memory,
                           static_cast<TVLPixelFormat>(code), pfDevice});
    for (TVLPixelFormat format : {vl1g, vl8p, vl8g, vl24RGB, vl32RGB})
        holders.push_back({"own class-library bitmap, format " + std::to_string(int(format)),
                           TRoute::OwnClassBitmap, format, pfDevice});
    for (TPixelFormat vcl :
         {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfDevice}) {
        holders.push_back({"wrapped caller's bitmap, pf " + std::to_string(int(vcl)),
                           TRoute::WrappedBitmap, vlNone, vcl});
        holders.push_back(
            {"image control, pf " + std::to_string(int(vcl)), TRoute::ImageControl, vlNone, vcl});
    }
    return holders;
}

// A picture where a caller keeps it, with a processing component (which makes undo entries) and
// an I/O component both attached to it.
struct TStage {
    explicit TStage(const THolder& Holder) {
        Proc = new TVistrelProc(&Owner);
        switch (Holder.Route) {
        case TRoute::Memory:
        case TRoute::OwnClassBitmap:
            MakeColours(Picture, Holder.Format);
            if (Holder.Route == TRoute::OwnClassBitmap) Picture.GetVclBitmap();
            break;
        case TRoute::WrappedBitmap:
            MakeColours(Caller, Holder.Vcl);
            Picture.EncapsulateTBitmap(&Caller, true);
            break;
        case TRoute::ImageControl:
            MakeColours(*Control.Picture()->Bitmap(), Holder.Vcl);
            Proc->SetAttachedTImage(&Control);
            IO.SetAttachedTImage(&Control);
            return;
        }
        Proc->SetAttachedBitmap(&Picture);
        IO.SetAttachedBitmap(&Picture);
    }
    TVistrelIO IO{nullptr};
    TImage Control{nullptr};
    TBitmap Caller;
    TVLBitmap Picture;
    // Last, so that the component goes first.
    TComponent Owner{nullptr};
    TVistrelProc* Proc = nullptr;
};

struct TProcessing {
    const char* Name;
    // The formats the operation works on without a conversion.
    TVLPixelFormatSet Accepts;
    // Whether the result is the component's image (else Dest) and an undo entry is made.
    bool InPlace = true;
    // The largest difference of a channel from the same operation on the picture converted to 24
    // bits; -1 compares only the sizes.
    int32_t Tolerance = 0;
    std::function<void(TVistrelProc& Proc, TVLBitmap& Dest)> Run;
};

constexpr TVLPixelFormatSet Filtered =
    PixelFormatBit(vl1g) | PixelFormatBit(vl8g) | PixelFormatBit(vl24RGB);
constexpr TVLPixelFormatSet Colour = PixelFormatBit(vl24RGB);

const TProcessing Operations[] = {
    {"Clear", AnyPixelFormat, true, 0, [](TVistrelProc& P, TVLBitmap&) { P.Clear(); }},
    {"ImageResize", AnyPixelFormat, true, 0,
     [](TVistrelProc& P, TVLBitmap&) { P.ImageResize(W + 4, H + 2, 1, 1, 255); }},
    {"Resample nearest", AnyPixelFormat, true, 0,
     [](TVistrelProc& P, TVLBitmap&) { P.Resample(5, 4, rfNone); }},
    {"Resample Lanczos", Filtered, true, 3,
     [](TVistrelProc& P, TVLBitmap&) { P.Resample(5, 4, rfLanczos3); }},
    {"ResampleTo Lanczos", Filtered, false, 3,
     [](TVistrelProc& P, TVLBitmap& Dest) { P.ResampleTo(Dest, 5, 4, rfLanczos3); }},
    {"Fill", AnyPixelFormat, true, 0,
     [](TVistrelProc& P, TVLBitmap&) {
         P.Fill(TVLRGB{10, 20, 250});
     }},
    {"Crop", AnyPixelFormat, true, 0, [](TVistrelProc& P, TVLBitmap&) { P.Crop(1, 1, 4, 3); }},
    {"Rotate 90", AnyPixelFormat, true, 0,
     [](TVistrelProc& P, TVLBitmap&) { P.Rotate(90, false, 0, -1); }},
    {"Rotate 30 nearest", AnyPixelFormat, true, 0,
     [](TVistrelProc& P, TVLBitmap&) { P.Rotate(30, false, 0, -1); }},
    {"ConvertToGray", AnyPixelFormat, true, 0,
     [](TVistrelProc& P, TVLBitmap&) { P.ConvertToGray(); }},
    {"ConvertTo 2 ordered", Colour, true, 0,
     [](TVistrelProc& P, TVLBitmap&) { P.ConvertTo(2, false); }},
    {"ConvertTo 2 by threshold", Colour, true, 0,
     [](TVistrelProc& P, TVLBitmap&) { P.ConvertTo(2, true); }},
    {"ConvertTo 16", Colour, true, 0, [](TVistrelProc& P, TVLBitmap&) { P.ConvertTo(16, false); }},
    {"ConvertToPalette 8", Colour, true, 0,
     [](TVistrelProc& P, TVLBitmap&) {
         TVLRGB palette[8];
         P.ConvertToPalette(8, palette, false);
     }},
};

bool Takes(const TProcessing& Op, TVLPixelFormat Format) {
    return Op.Accepts == AnyPixelFormat || (Op.Accepts & PixelFormatBit(Format)) != 0;
}

// The largest difference of a channel between the pictures' colours; INT_MAX for other sizes.
int32_t Difference(TVLBitmap& A, TVLBitmap& B) {
    if (A.GetWidth() != B.GetWidth() || A.GetHeight() != B.GetHeight()) return INT_MAX;
    int32_t worst = 0;
    for (int32_t y = 0; y < A.GetHeight(); ++y)
        for (int32_t x = 0; x < A.GetWidth(); ++x) {
            const TVLRGB a = A.GetPixelAsRGB(x, y), b = B.GetPixelAsRGB(x, y);
            worst =
                std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
        }
    return worst;
}

// How far black, the background, is off in Format: CMYK holds it as ink that renders grey.
int32_t BlackOff(TVLPixelFormat Format) {
    TVLBitmap black, held;
    black.Allocate(1, 1, vl24RGB);
    black.SetPixelRGB(0, 0, TVLRGB{0, 0, 0});
    held.Assign(&black);
    held.SetPixelFormat(Format);
    return Difference(held, black);
}

// Fill and ConvertToGray change only 24-bit pixels, and Fill 1-bit ones (set for a red above 0);
// the other formats keep theirs, as the operations say.
bool KeepsPixels(const TProcessing& Op, TVLPixelFormat Format) {
    const std::string name = Op.Name;
    return (name == "Fill" && Format != vl24RGB && Format != vl1g) ||
           (name == "ConvertToGray" && Format != vl24RGB);
}

bool Finished(const TEventLog& Log) {
    return std::find(Log.Events.begin(), Log.Events.end(), "finish") != Log.Events.end();
}

class ProcEveryFormat : public testing::Test {
protected:
    void SetUp() override {
        InitializeVistrelIOUnit();
        raster::InitializeRasterLibrary();
    }
    void TearDown() override { FinalizeVistrelIOUnit(); }
    ScratchFolder Dir;
};

} // namespace

TEST_F(ProcEveryFormat, EveryOperationWorksOnEveryFormatOrDoesNothingAtAll) {
    std::vector<std::string> faults;
    int32_t saves = 0;
    for (const THolder& holder : Holders())
        for (const TProcessing& op : Operations)
            for (bool autoConvert : {true, false}) {
                const std::string what =
                    holder.Name + ", " + op.Name + (autoConvert ? "" : ", without conversion");
                SCOPED_TRACE(what);
                TStage stage(holder);
                TVistrelProc& proc = *stage.Proc;
                proc.AutoConvertFormat = autoConvert;
                ASSERT_NE(proc.Image(), nullptr);
                // The picture as the component finds it, and the operation on its 24-bit copy.
                TVLBitmap before;
                before.Assign(proc.Image());
                const TVLPixelFormat format = before.GetPixelFormat();
                const std::string original = Pixels(before);
                TVLBitmap reference, referenceDest;
                reference.Assign(&before);
                reference.SetPixelFormat(vl24RGB);
                TVistrelProc referenceProc(nullptr);
                referenceProc.SetAttachedBitmap(&reference);
                op.Run(referenceProc, referenceDest);
                TVLBitmap& expected = op.InPlace ? reference : referenceDest;

                TEventLog log;
                log.Attach(proc);
                TVLBitmap dest;
                op.Run(proc, dest);
                TVLBitmap& result = op.InPlace ? *proc.Image() : dest;

                if (!Finished(log)) {
                    // The one failure an operation has: a format it does not take, left as it
                    // is without the conversion, with nothing at all done.
                    if (autoConvert || Takes(op, format) || !log.Events.empty() ||
                        proc.GetUndoCount() != 0 || Pixels(*proc.Image()) != original)
                        faults.push_back(what + ": nothing finished, events " +
                                         std::to_string(log.Events.size()) + ", undo entries " +
                                         std::to_string(proc.GetUndoCount()));
                    continue;
                }
                if (!autoConvert && !Takes(op, format))
                    faults.push_back(what + ": worked on a format it does not take");
                if (proc.GetUndoCount() != (op.InPlace ? 1 : 0))
                    faults.push_back(what + ": " + std::to_string(proc.GetUndoCount()) +
                                     " undo entries");
                if (KeepsPixels(op, format)) {
                    if (Pixels(result) != original) faults.push_back(what + ": pixels changed");
                    continue;
                }
                if (std::string(op.Name) == "Fill" && format == vl1g) {
                    for (int32_t y = 0; y < H; ++y)
                        for (int32_t x = 0; x < W; ++x)
                            if (result.GetPixelAsRGB(x, y) != (TVLRGB{255, 255, 255}))
                                faults.push_back(what + ": a bit not set");
                } else {
                    const bool oneBitFiltered = op.Tolerance > 0 && result.GetPixelFormat() == vl1g;
                    const int32_t difference = Difference(result, expected);
                    if (oneBitFiltered ? difference == INT_MAX
                                       : difference > op.Tolerance + BlackOff(format))
                        faults.push_back(what + ": " +
                                         (difference == INT_MAX
                                              ? std::string("another size")
                                              : std::to_string(difference) + " levels off") +
                                         " the operation on 24 bits");
                }
                if (!op.InPlace || !autoConvert) continue;
                // A save through the I/O component on the same picture writes the result.
                const std::string file = Dir.File("saved" + std::to_string(saves++) + ".bmp");
                stage.IO.SaveToFile(StrFromUtf8(file));
                TVistrelIO reader(nullptr);
                reader.LoadFromFile(StrFromUtf8(file));
                const int32_t saved = Difference(*reader.GetBitmap(), result);
                if (saved > (holder.Route == TRoute::Memory ? 1 : 0))
                    faults.push_back(what + ": the file is " +
                                     (saved == INT_MAX ? std::string("of another size")
                                                       : std::to_string(saved) + " levels off") +
                                     " the processed picture");
            }
    std::string all;
    for (const std::string& f : faults)
        all += f + "\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults:\n" << all;
}
