// A load that makes no picture is a failure, whatever the component held before and whatever
// the entry it came through: a component and a bitmap kept for many files (as a caller or the
// multi-image view keeps them) end such a load with the abort flag set and the bitmap empty,
// never with the last file's picture, which a save would then write under the new name. A save
// of an empty bitmap is refused.
#include "imaging/core/VLStreams.h"
#include "imaging/io/VistrelIOUnit.h"
#include "platform/gfx/Bitmap.h"
#include "platform/ui/ExtCtrls.h"
#include "tests/imaging/io/IOComponentSupport.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// How a row loads its file (or what stands in its name when no file is written).
using TLoad = std::function<void(TVistrelIO&, const std::string& File)>;

void ByName(TVistrelIO& IO, const std::string& File) {
    IO.LoadFromFile(Wide(File));
}

// The file's bytes from a stream the load gets, not from the file; the stream lives until a
// job that loads from it has ended.
TLoad ByStream(std::function<void(TVistrelIO&, TStream&)> Load) {
    return [Load](TVistrelIO& IO, const std::string& File) {
        TBytes bytes = ReadFileBytes(File);
        TVLMemStream stream(bytes.data(), int64_t(bytes.size()));
        Load(IO, stream);
        IO.WaitPendingThreads(false);
    };
}

// An id no registry row has.
constexpr TVLFileFormatId UnknownFormatId = 999;

// A failing load: a file no reader makes a picture of, written byte by byte (none when Bytes is
// empty), and the entry that loads it. Raises: the load raises its failure, as it always did.
struct TDamagedFile {
    const char* Name;
    const char* File;
    std::function<TBytes()> Bytes;
    TLoad Load = ByName;
    bool Raises = false;
};

TBytes Text(const char* Text, size_t Size) {
    return TBytes(Text, Text + Size);
}

// A little-endian TIFF header whose first directory lies at Offset.
TBytes TiffHeader(uint32_t Offset) {
    TBytes out = Text("II*\0", 4);
    Le32(out, Offset);
    return out;
}

// A BMP of a 40-byte info header (or HeaderSize) declaring Width x Height at 24 bits, with one
// row of pixels.
TBytes Bmp(uint32_t HeaderSize, uint32_t Width, uint32_t Height) {
    TBytes out = Text("BM", 2);
    Le32(out, 14 + 40 + 12);
    Le32(out, 0);
    Le32(out, 14 + 40);
    Le32(out, HeaderSize);
    Le32(out, Width);
    Le32(out, Height);
    Le16(out, 1);
    Le16(out, 24);
    for (int i = 0; i < 6; ++i)
        Le32(out, 0);
    out.resize(out.size() + 12, 0x80);
    return out;
}

// A GIF89a of a logical screen of Width x Height, a two-colour table, and an image descriptor of
// the same size with no data when WithImage.
TBytes Gif(uint16_t Width, uint16_t Height, bool WithImage) {
    TBytes out = Text("GIF89a", 6);
    Le16(out, Width);
    Le16(out, Height);
    out.insert(out.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255});
    if (WithImage) {
        out.push_back(0x2C);
        Le16(out, 0);
        Le16(out, 0);
        Le16(out, Width);
        Le16(out, Height);
        out.insert(out.end(), {0, 2, 0});
    }
    out.push_back(0x3B);
    return out;
}

const TDamagedFile DamagedFiles[] = {
    {"TIFF cut after its header", "cut.tif", [] { return TiffHeader(4096); }},
    {"TIFF of directory offset 0", "zero.tif", [] { return TiffHeader(0); }},
    {"TIFF directory of a zero size", "zerosize.tif",
     [] {
         TBytes out = TiffHeader(8);
         AppendIfd(out,
                   {{256, 3, 1, 0},
                    {257, 3, 1, 0},
                    {258, 3, 1, 8},
                    {262, 3, 1, 1},
                    {273, 4, 1, 0},
                    {277, 3, 1, 1},
                    {279, 4, 1, 0}},
                   0);
         return out;
     }},
    {"BMP of width 0", "w0.bmp", [] { return Bmp(40, 0, 4); }},
    {"BMP of height 0", "h0.bmp", [] { return Bmp(40, 4, 0); }},
    {"BMP of header size 0", "hs0.bmp", [] { return Bmp(0, 4, 4); }},
    {"GIF of size 0", "size0.gif", [] { return Gif(0, 0, true); }},
    {"GIF without image data", "nodata.gif", [] { return Gif(4, 4, false); }},
    {"DICOM without a data set", "empty.dcm",
     [] {
         TBytes out(128, 0);
         const TBytes magic = Text("DICM", 4);
         out.insert(out.end(), magic.begin(), magic.end());
         return out;
     }},
    {"bytes no format is detected in, by stream", "noise.bin",
     [] { return Text("nothing a reader knows, only text", 33); },
     ByStream([](TVistrelIO& IO, TStream& S) { IO.LoadFromStream(S); })},
    {"bytes no format is detected in, from a buffer", "noise2.bin",
     [] { return Text("nothing a reader knows, only text", 33); },
     [](TVistrelIO& IO, const std::string& File) {
         const TBytes bytes = ReadFileBytes(File);
         IO.LoadFromBuffer(bytes.data(), int32_t(bytes.size()), 0);
     }},
    {"a file that is not there", "missing.png", nullptr, ByName, true},
    {"an extension no format has", "picture.qqq", [] { return Text("BM", 2); }},
    {"a format id without a row, by file", "unknown.bin", [] { return Text("BM", 2); },
     [](TVistrelIO& IO, const std::string& File) {
         IO.LoadFromFileFormat(Wide(File), UnknownFormatId);
     }},
    {"a format id without a row, by stream", "unknown2.bin", [] { return Text("BM", 2); },
     ByStream([](TVistrelIO& IO, TStream& S) { IO.LoadFromStreamFormat(S, UnknownFormatId); })},
    {"an AVI without a video stream", "novideo.avi",
     [] {
         return RiffList("RIFF", "AVI ", RiffList("LIST", "hdrl", RiffChunk("avih", TBytes(56))));
     }},
    {"an AVI frame past the file's one frame", "oneframe.avi",
     [] { return RiffList("RIFF", "AVI ", AviOfOneFrame(4, 4, "DIB ", "00db", TBytes(48, 0x80))); },
     [](TVistrelIO& IO, const std::string& File) {
         IO.IOParams().SetImageIndex(1);
         IO.LoadFromFile(Wide(File));
         IO.WaitPendingThreads(false);
         IO.IOParams().SetImageIndex(0);
     }},
    {"a layers file of no layers", "broken.lyr", [] { return Text("\0\0\0\0\0\0\0\0", 8); }},
    {"a WMF without records", "broken.wmf", [] { return Text("\xD7\xCD\xC6\x9A", 4); }, ByName,
     true},
    {"an EMF without records", "broken.emf", [] { return Text("\x01\0\0\0", 4); }, ByName, true},
};

class EmptyLoad : public testing::Test {
protected:
    void SetUp() override { InitializeVistrelIOUnit(); }
    void TearDown() override { FinalizeVistrelIOUnit(); }
    TScratch Dir;
};

// Where the component loads: its own bitmap, a caller's bitmap with the loads in background jobs
// (which keep a failure's exception to themselves), or an image control's bitmap, which the
// component's bitmap wraps and the next save reads again.
enum class THolder { Own, CallersInJobs, ImageControl };

class EmptyLoadRoad : public EmptyLoad, public testing::WithParamInterface<THolder> {};

TEST_P(EmptyLoadRoad, ALoadWithoutAPictureFailsAndEmptiesTheBitmap) {
    const bool jobs = GetParam() == THolder::CallersInJobs;
    const std::string good = Dir.File("good.png");
    {
        TVistrelIO io(nullptr);
        FillNoise(*io.GetBitmap(), 24, 16, 5);
        io.SaveToFile(Wide(good));
        ASSERT_FALSE(io.AbortingFlag);
    }
    TVistrelIO io(nullptr);
    TVLBitmap callers;
    TImage control(nullptr);
    if (jobs) io.SetAttachedBitmap(&callers);
    if (GetParam() == THolder::ImageControl) io.SetAttachedTImage(&control);
    TVLBitmap* const bitmap = io.GetBitmap();
    // The load's failure as it reaches the caller: an exception, or none.
    const auto raised = [](TVistrelIO& IO, const TDamagedFile& Damaged, const std::string& File) {
        try {
            Damaged.Load(IO, File);
            IO.WaitPendingThreads(false);
        } catch (const Exception&) {
            return true;
        }
        return false;
    };
    for (const TDamagedFile& damaged : DamagedFiles) {
        SCOPED_TRACE(damaged.Name);
        io.Asynchronous = jobs;
        const std::string file = Dir.File(damaged.File);
        if (damaged.Bytes) {
            const TBytes bytes = damaged.Bytes();
            WriteFileBytes(file, std::string(bytes.begin(), bytes.end()));
        }
        {
            // A fresh component finds no picture in it either.
            TVistrelIO fresh(nullptr);
            EXPECT_EQ(raised(fresh, damaged, file), damaged.Raises);
            ASSERT_TRUE(fresh.GetBitmap()->IsEmpty());
        }
        io.LoadFromFile(Wide(good));
        io.WaitPendingThreads(false);
        ASSERT_FALSE(io.AbortingFlag);
        ASSERT_EQ(bitmap->GetWidth(), 24);
        // A finish report tells of the load's outcome: the flag set, the bitmap empty already.
        int32_t reports = 0, emptyAtReports = 0;
        io.OnFinishWork = [&](TObject*) {
            ++reports;
            if (io.AbortingFlag && bitmap->IsEmpty()) ++emptyAtReports;
        };
        EXPECT_EQ(raised(io, damaged, file), damaged.Raises && !jobs);
        io.OnFinishWork = nullptr;
        EXPECT_LE(reports, 1);
        EXPECT_EQ(emptyAtReports, reports);
        EXPECT_TRUE(io.AbortingFlag);
        EXPECT_EQ(io.GetBitmap(), bitmap);
        EXPECT_TRUE(bitmap->IsEmpty()) << bitmap->GetWidth() << " x " << bitmap->GetHeight();
        EXPECT_TRUE(control.Picture()->Bitmap()->Empty());
        // The empty bitmap is no picture to save: the save says so and writes nothing.
        io.Asynchronous = false;
        const std::string saved = Dir.File(std::string("saved-") + damaged.File + ".png");
        EXPECT_THROW(io.SaveToFile(Wide(saved)), Exception);
        EXPECT_TRUE(io.AbortingFlag);
        EXPECT_FALSE(std::filesystem::exists(saved));
    }
}

INSTANTIATE_TEST_SUITE_P(EmptyLoad, EmptyLoadRoad,
                         testing::Values(THolder::Own, THolder::CallersInJobs,
                                         THolder::ImageControl),
                         [](const testing::TestParamInfo<THolder>& Info) {
                             return Info.param == THolder::Own             ? "OnItsOwnBitmap"
                                    : Info.param == THolder::CallersInJobs ? "InJobs"
                                                                           : "OnAnImageControl";
                         });

// A caller whose finish handler loads another file when a load failed gets that file's picture
// as a success: the load the handler starts is one of its own, which clears the flag as it begins
// and settles its own outcome before its own finish report, on the component's bitmap and on an
// image control's.
TEST_F(EmptyLoad, AFallbackLoadFromTheFinishReportIsALoadOfItsOwn) {
    const std::string good = Dir.File("fallback.png");
    {
        TVistrelIO io(nullptr);
        FillNoise(*io.GetBitmap(), 24, 16, 5);
        io.SaveToFile(Wide(good));
        ASSERT_FALSE(io.AbortingFlag);
    }
    size_t fallbacks = 0;
    for (const bool onControl : {false, true}) {
        for (const TDamagedFile& damaged : DamagedFiles) {
            SCOPED_TRACE(std::string(damaged.Name) + (onControl ? " on an image control" : ""));
            const std::string file = Dir.File(damaged.File);
            if (damaged.Bytes) {
                const TBytes bytes = damaged.Bytes();
                WriteFileBytes(file, std::string(bytes.begin(), bytes.end()));
            }
            TVistrelIO io(nullptr);
            TImage control(nullptr);
            if (onControl) io.SetAttachedTImage(&control);
            // What each finish report saw: the flag, and the bitmap's width.
            std::vector<std::pair<bool, int32_t>> reports;
            io.OnFinishWork = [&](TObject*) {
                reports.emplace_back(io.AbortingFlag, io.GetBitmap()->GetWidth());
                if (reports.size() == 1 && io.AbortingFlag) io.LoadFromFile(Wide(good));
            };
            try {
                damaged.Load(io, file);
            } catch (const Exception&) {
                EXPECT_TRUE(damaged.Raises);
            }
            io.OnFinishWork = nullptr;
            // A few roads fail before any report (a file that does not open, an id without a
            // row): there is no handler to fall back from.
            if (reports.empty()) continue;
            ++fallbacks;
            ASSERT_EQ(reports.size(), 2u);
            EXPECT_TRUE(reports[0].first);
            EXPECT_EQ(reports[0].second, 0);
            EXPECT_FALSE(reports[1].first);
            EXPECT_EQ(reports[1].second, 24);
            EXPECT_FALSE(io.AbortingFlag);
            EXPECT_EQ(io.GetBitmap()->GetWidth(), 24);
            EXPECT_EQ(io.GetBitmap()->GetHeight(), 16);
            EXPECT_EQ(io.IOParams().FileName, Wide(good));
            if (onControl) {
                EXPECT_EQ(control.Picture()->Bitmap()->Width(), 24);
            }
            // The picture is the fallback's, and is saved as a picture is.
            const std::string saved = Dir.File(std::string("fallback-") + damaged.File + ".bmp");
            io.SaveToFile(Wide(saved));
            EXPECT_FALSE(io.AbortingFlag);
            EXPECT_TRUE(std::filesystem::exists(saved));
        }
    }
    EXPECT_GE(fallbacks, 2 * (std::size(DamagedFiles) - 3));
}

// A reader that stops after some rows keeps them: that is a picture, and stays.
TEST_F(EmptyLoad, RowsReadBeforeAFaultStay) {
    const std::string whole = Dir.File("whole.bmp"), cut = Dir.File("cut.bmp");
    {
        TVistrelIO io(nullptr);
        FillNoise(*io.GetBitmap(), 40, 30, 9);
        io.SaveToFile(Wide(whole));
    }
    TBytes bytes = ReadFileBytes(whole);
    bytes.resize(bytes.size() / 2);
    WriteFileBytes(cut, std::string(bytes.begin(), bytes.end()));
    TVistrelIO io(nullptr);
    io.LoadFromFile(Wide(whole));
    io.LoadFromFile(Wide(cut));
    EXPECT_EQ(io.GetBitmap()->GetWidth(), 40);
    EXPECT_EQ(io.GetBitmap()->GetHeight(), 30);
}

} // namespace
