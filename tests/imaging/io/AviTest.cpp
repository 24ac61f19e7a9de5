// Frames of AVI files through the I/O component: clips written by ffmpeg and by the RIFF writer
// of make_avi_fixtures.py against ffmpeg's, djpeg's and the YUV formula's pixels, the frame
// counts of ffprobe, the frame delays, the indexes outside a clip, codecs without a
// decompressor, damaged files, and the media path without a player.
#include "imaging/io/VistrelIO.h"
#include "imaging/io/VistrelIOUnit.h"
#include "imaging/view/VistrelView.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "tests/imaging/core/FuzzBuffers.h"
#include "tests/imaging/io/IOComponentSupport.h"
#include "tests/platform/ui/PumpUntil.h"
#include "tests/system/ChildProcess.h"
#include "tests/system/TestPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

namespace {

struct TClip {
    std::string Name;
    int32_t Frames = 0;
    int32_t Delay = 0;
    // "bgr", "555", "yuyv" or "none" (make_avi_fixtures.py).
    std::string Reference;
    int32_t Bits = 0;
    int32_t Samples = 0;
};

TBytes ReadBytes(const std::filesystem::path& Path) {
    std::ifstream in(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The bitmap's rows, top row first, 3 bytes a pixel.
TBytes Rows24(TVLBitmap& Bitmap) {
    TBytes out;
    for (int32_t y = 0; y < Bitmap.GetHeight(); ++y) {
        const uint8_t* row = Bitmap.GetScanline(y);
        out.insert(out.end(), row, row + size_t(Bitmap.GetWidth()) * 3);
    }
    return out;
}

uint8_t Expand5(uint32_t C) {
    return uint8_t((C << 3) | (C >> 2));
}

// The colour of a YUV sample by the library's formula, rounded half to even.
void YuvPixel(int Y, int U, int V, uint8_t* Out) {
    const double d = (Y - 16) * 1.164, u = U - 128, v = V - 128;
    const double bgr[3] = {d + 2.018 * u, d - 0.813 * v - 0.391 * u, d + 1.596 * v};
    for (int i = 0; i < 3; ++i)
        Out[i] = uint8_t(std::clamp(std::nearbyint(bgr[i]), 0.0, 255.0));
}

// Frame K of the reference as 24-bit blue-green-red rows.
TBytes ExpectedFrame(const TClip& Clip, const TBytes& Ref, int32_t K, size_t Pixels) {
    TBytes out(Pixels * 3);
    if (Clip.Reference == "bgr")
        return TBytes(Ref.begin() + K * Pixels * 3, Ref.begin() + (K + 1) * Pixels * 3);
    const uint8_t* p = Ref.data() + K * Pixels * 2;
    for (size_t i = 0; i < Pixels; ++i) {
        if (Clip.Reference == "555") {
            const uint32_t v = p[2 * i] | p[2 * i + 1] << 8;
            out[3 * i] = Expand5(v & 31);
            out[3 * i + 1] = Expand5((v >> 5) & 31);
            out[3 * i + 2] = Expand5((v >> 10) & 31);
        } else {
            const uint8_t* pair = p + (i / 2) * 4;
            YuvPixel(pair[(i % 2) * 2], pair[1], pair[3], &out[3 * i]);
        }
    }
    return out;
}

void Fill(TVLBitmap& Bitmap, uint8_t Value) {
    ASSERT_TRUE(Bitmap.Allocate(5, 4, TVLPixelFormat::vl24RGB));
    for (int32_t y = 0; y < 4; ++y)
        std::memset(Bitmap.GetScanline(y), Value, 15);
}

} // namespace

class AviClips : public testing::Test {
protected:
    static void SetUpTestSuite() {
        RegisterVistrelIOUnit();
        InitializeLibrary();
        Dir = new std::filesystem::path(UniqueTempPath("avi"));
        Made = std::system(("/usr/bin/python3 '" + std::string(TestsDir) +
                            "/imaging/io/make_avi_fixtures.py' '" + Dir->string() +
                            "' >/dev/null 2>&1")
                               .c_str()) == 0;
    }
    static void TearDownTestSuite() {
        std::filesystem::remove_all(*Dir);
        delete Dir;
        FinalizeLibrary();
    }
    void SetUp() override {
        if (!Made) SV_SKIP_WITHOUT_REFERENCE("python3, ffmpeg, ffprobe, cjpeg or djpeg");
    }

    static std::vector<TClip> Clips() {
        std::vector<TClip> clips;
        std::ifstream in(*Dir / "cases.txt");
        TClip c;
        while (in >> c.Name >> c.Frames >> c.Delay >> c.Reference >> c.Bits >> c.Samples)
            clips.push_back(c);
        return clips;
    }
    static String ClipPath(const std::string& Name) {
        return Wide((*Dir / (Name + ".avi")).string());
    }
    static std::string Copy(const TBytes& Bytes) {
        const std::filesystem::path path = UniqueTempPath("clip") += ".avi";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
        return path.string();
    }

    static std::filesystem::path* Dir;
    static bool Made;
    TCountingIO io;
};

std::filesystem::path* AviClips::Dir = nullptr;
bool AviClips::Made = false;

TEST_F(AviClips, EveryFrameEqualsItsReference) {
    const std::vector<TClip> clips = Clips();
    ASSERT_EQ(clips.size(), 22u);
    for (const TClip& clip : clips) {
        if (clip.Reference == "none") continue;
        SCOPED_TRACE(clip.Name);
        const TBytes ref = ReadBytes(*Dir / (clip.Name + ".ref"));
        ASSERT_EQ(io.IO.OpenAVIFile(ClipPath(clip.Name)), clip.Frames);
        EXPECT_FALSE(io.IO.AbortingFlag);
        ASSERT_GT(clip.Frames, 0);
        const size_t pixels = ref.size() / size_t(clip.Frames) / (clip.Reference == "bgr" ? 3 : 2);
        for (int32_t k = 0; k < clip.Frames; ++k) {
            // Resolution and palette of an earlier file do not survive a frame.
            io.IO.IOParams().SetDpiX(7);
            io.IO.IOParams().AllocPalette(4);
            io.TakeFinishes();
            io.IO.LoadFromAVI(k);
            EXPECT_EQ(io.TakeFinishes(), 1);
            ASSERT_FALSE(io.IO.AbortingFlag) << "frame " << k;
            TVLBitmap& bitmap = io.Bitmap();
            ASSERT_EQ(bitmap.GetPixelFormat(), TVLPixelFormat::vl24RGB);
            ASSERT_EQ(size_t(bitmap.GetWidth()) * bitmap.GetHeight(), pixels);
            EXPECT_TRUE(Rows24(bitmap) == ExpectedFrame(clip, ref, k, pixels)) << "frame " << k;
            const TIOParamsVals& p = io.IO.IOParams();
            EXPECT_EQ(p.AviFrameCount, clip.Frames);
            EXPECT_EQ(p.AviFrameDelay, clip.Delay);
            EXPECT_EQ(p.BitsPerSample, clip.Bits);
            EXPECT_EQ(p.SamplesPerPixel, clip.Samples);
            EXPECT_EQ(p.DpiX, DefaultDpiX);
            EXPECT_EQ(p.GetPaletteCount(), 0);
            EXPECT_EQ(p.Width, bitmap.GetWidth());
            EXPECT_EQ(p.OriginalHeight, bitmap.GetHeight());
        }
        io.IO.CloseAVIFile();
    }
}

TEST_F(AviClips, IndexesOutsideTheClipLeaveTheBitmap) {
    ASSERT_EQ(io.IO.OpenAVIFile(ClipPath("bgr24-25")), 6);
    for (const int32_t index : {-1, 6, INT32_MIN}) {
        SCOPED_TRACE(index);
        Fill(io.Bitmap(), 77);
        io.TakeFinishes();
        io.IO.LoadFromAVI(index);
        EXPECT_EQ(io.TakeFinishes(), 1);
        EXPECT_FALSE(io.IO.AbortingFlag);
        EXPECT_EQ(io.Bitmap().GetWidth(), 5);
        EXPECT_EQ(io.Bitmap().GetScanline(3)[14], 77);
    }
    io.IO.CloseAVIFile();
    io.IO.LoadFromAVI(0);
    EXPECT_EQ(io.TakeFinishes(), 1);
    EXPECT_FALSE(io.IO.AbortingFlag);
    EXPECT_EQ(io.Bitmap().GetWidth(), 5);
}

TEST_F(AviClips, FilesWithoutAFrameReaderOpenNothing) {
    TScratch scratch;
    std::ofstream(scratch.File("text.avi")) << "RIFF\x04\0\0\0WAVE";
    for (const std::string& path :
         {(*Dir / "h264.avi").string(), scratch.File("text.avi"), scratch.File("missing.avi")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(io.IO.OpenAVIFile(Wide(path)), 0);
        EXPECT_TRUE(io.IO.AbortingFlag);
        Fill(io.Bitmap(), 5);
        io.TakeFinishes();
        io.IO.LoadFromAVI(0);
        EXPECT_EQ(io.TakeFinishes(), 1);
        EXPECT_FALSE(io.IO.AbortingFlag);
        EXPECT_EQ(io.Bitmap().GetWidth(), 5);
        // By name the failure stays reported, and the load leaves no picture.
        io.IO.LoadFromFile(Wide(path));
        EXPECT_EQ(io.TakeFinishes(), 1);
        EXPECT_TRUE(io.IO.AbortingFlag);
        EXPECT_TRUE(io.Bitmap().IsEmpty());
    }
}

TEST_F(AviClips, LoadFromFileReadsTheImageIndex) {
    TScratch scratch;
    std::filesystem::copy_file(*Dir / "bgr24-25.avi", scratch.File("x.avi"));
    const TBytes ref = ReadBytes(*Dir / "bgr24-25.ref");
    io.IO.IOParams().SetImageIndex(3);
    io.IO.LoadFromFile(Wide(scratch.File("x.avi")));
    EXPECT_EQ(io.TakeFinishes(), 1);
    ASSERT_FALSE(io.IO.AbortingFlag);
    EXPECT_TRUE(Rows24(io.Bitmap()) == ExpectedFrame({"x", 6, 40, "bgr", 8, 3}, ref, 3, 36 * 20));
    EXPECT_EQ(io.IO.IOParams().FileType, ffAVI);
    EXPECT_EQ(io.IO.IOParams().FileName, Wide(scratch.File("x.avi")));
    EXPECT_EQ(io.IO.IOParams().AviFrameCount, 6);
}

// The frame delay divides by the rate: a rate of 0 gives 0. A frame whose bytes do not decode
// sets AbortingFlag and leaves the bitmap.
// With a view attached and Asynchronous on, the frame is read in a background job and the view
// hears of the end on its own thread.
TEST_F(AviClips, AnAsynchronousFrameLoadRunsInAJob) {
    TForm form(nullptr);
    form.SetBounds(0, 0, 100, 100);
    auto* view = new TVistrelView(&form);
    view->SetParent(&form);
    view->SetBounds(0, 0, 60, 60);
    view->Handle();
    int32_t finished = 0;
    view->SetOnFinishWork([&](TObject*) { ++finished; });
    TVistrelIO io(nullptr);
    io.SetAttachedVistrel(view);
    io.OnFinishWork = view->GetOnFinishWork();
    io.Asynchronous = true;
    ASSERT_EQ(io.OpenAVIFile(ClipPath("bgr24-25")), 6);
    WithinMinutes([&] {
        io.LoadFromAVI(4);
        PumpUntil([&] {
            TCriticalSectionLock lock(io.IOLock);
            return finished == 1 && io.IOThreads.empty();
        });
    });
    EXPECT_FALSE(io.AbortingFlag);
    const TBytes ref = ReadBytes(*Dir / "bgr24-25.ref");
    EXPECT_TRUE(Rows24(*view->GetVLBitmap()) ==
                ExpectedFrame({"bgr24-25", 6, 40, "bgr", 8, 3}, ref, 4, 36 * 20));
    io.CloseAVIFile();
}

TEST_F(AviClips, BadRatesAndFramesAreReported) {
    TBytes clip = ReadBytes(*Dir / "noindex.avi");
    // The first four-letter tag at From or after it in the clip.
    const auto find = [&clip](TBytes::iterator From, std::string_view Tag) {
        return std::search(From, clip.end(), Tag.begin(), Tag.end());
    };
    const auto strh = find(clip.begin(), "strh");
    ASSERT_NE(strh, clip.end());
    std::fill(strh + 8 + 24, strh + 8 + 28, 0);
    const std::string zeroRate = Copy(clip);
    ASSERT_EQ(io.IO.OpenAVIFile(Wide(zeroRate)), 6);
    io.IO.LoadFromAVI(2);
    EXPECT_FALSE(io.IO.AbortingFlag);
    EXPECT_EQ(io.IO.IOParams().AviFrameDelay, 0);
    io.IO.CloseAVIFile();
    std::filesystem::remove(zeroRate);

    clip = ReadBytes(*Dir / "mjpeg-25.avi");
    // The third frame chunk of the movi list.
    auto chunk = find(clip.begin(), "movi");
    for (int i = 0; i < 3; ++i)
        chunk = find(chunk + 1, "00dc");
    ASSERT_NE(chunk, clip.end());
    std::fill(chunk + 8, chunk + 48, 0);
    const std::string damaged = Copy(clip);
    ASSERT_EQ(io.IO.OpenAVIFile(Wide(damaged)), 6);
    Fill(io.Bitmap(), 9);
    io.TakeFinishes();
    io.IO.LoadFromAVI(2);
    EXPECT_EQ(io.TakeFinishes(), 1);
    EXPECT_TRUE(io.IO.AbortingFlag);
    EXPECT_TRUE(io.Bitmap().IsEmpty());
    io.IO.LoadFromAVI(3);
    EXPECT_FALSE(io.IO.AbortingFlag);
    EXPECT_EQ(io.Bitmap().GetWidth(), 36);
    io.IO.CloseAVIFile();
    std::filesystem::remove(damaged);
}

TEST_F(AviClips, DamagedFilesNeverCrash) {
    const std::filesystem::path path = UniqueTempPath("fuzz") += ".avi";
    for (const char* name : {"noindex", "opendml", "mjpegnodht", "palette4"}) {
        SCOPED_TRACE(name);
        FuzzParser(
            ReadBytes(*Dir / (std::string(name) + ".avi")),
            [&](const uint8_t* Data, int32_t Length) {
                std::ofstream(path, std::ios::binary)
                    .write(reinterpret_cast<const char*>(Data), Length);
                const int32_t frames = io.IO.OpenAVIFile(Wide(path.string()));
                for (int32_t k = 0; k < std::min(frames, 3); ++k)
                    io.IO.LoadFromAVI(k);
                io.IO.CloseAVIFile();
            },
            300);
    }
    std::filesystem::remove(path);
}

TEST_F(AviClips, MediaFilesNeedAPlayer) {
    EXPECT_FALSE(io.IO.IsMediaFileOpen());
    Fill(io.Bitmap(), 3);
    EXPECT_EQ(io.IO.OpenMediaFile(ClipPath("bgr24-25")), 0);
    EXPECT_TRUE(io.IO.AbortingFlag);
    EXPECT_TRUE(io.IO.IsMediaFileOpen());
    io.TakeFinishes();
    io.IO.LoadFromMediaFile(2);
    EXPECT_EQ(io.TakeFinishes(), 0);
    EXPECT_EQ(io.IO.IOParams().ImageIndex, 2);
    // No player grabbed a frame: the load made no picture.
    EXPECT_TRUE(io.IO.AbortingFlag);
    EXPECT_TRUE(io.Bitmap().IsEmpty());
    io.IO.CloseMediaFile();
    EXPECT_FALSE(io.IO.IsMediaFileOpen());
}

// A frame of a media file is a picture load as a file's is, here into an image control that holds
// a picture: a damaged file, and a good clip no player on this system plays, make no picture, so
// the flag is set and the bitmap, the control's too, is empty, never the picture held before. No
// finish report is made. With no media file open the call does nothing.
TEST_F(AviClips, AMediaFrameThatIsNoPictureEmptiesTheControl) {
    TBytes damaged = ReadBytes(*Dir / "bgr24-25.avi");
    damaged.resize(damaged.size() / 3);
    const std::string cut = Copy(damaged);
    for (const String& file : {StrFromUtf8(cut), ClipPath("bgr24-25")}) {
        SCOPED_TRACE(Utf8FromStr(file));
        TImage control(nullptr);
        io.IO.SetAttachedTImage(&control);
        io.IO.LoadFromFile(ClipPath("bgr24-25"));
        ASSERT_FALSE(io.IO.AbortingFlag);
        const int32_t width = control.Picture()->Bitmap()->Width();
        ASSERT_GT(width, 0);
        io.IO.LoadFromMediaFile(0);
        EXPECT_FALSE(io.IO.AbortingFlag);
        EXPECT_EQ(control.Picture()->Bitmap()->Width(), width);
        io.IO.OpenMediaFile(file);
        io.TakeFinishes();
        io.IO.LoadFromMediaFile(1);
        EXPECT_EQ(io.TakeFinishes(), 0);
        EXPECT_TRUE(io.IO.AbortingFlag);
        EXPECT_TRUE(io.Bitmap().IsEmpty());
        EXPECT_TRUE(control.Picture()->Bitmap()->Empty());
        io.IO.CloseMediaFile();
        io.IO.SetAttachedTImage(nullptr);
    }
    std::filesystem::remove(cut);
}

namespace {

// An AVI of one Motion-JPEG frame declaring Side x Side pixels whose scan ends at once: the
// baseline JPEG has a quantisation table, the frame and scan headers and the end marker, its
// Huffman tables left to the Motion-JPEG defaults.
TBytes MotionJPEGFrameWithoutData(uint32_t Side) {
    TBytes jpeg = {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};
    jpeg.resize(jpeg.size() + 64, 1);
    jpeg.insert(jpeg.end(), {0xFF, 0xC0, 0, 17, 8, uint8_t(Side >> 8), uint8_t(Side),
                             uint8_t(Side >> 8), uint8_t(Side), 3});
    for (uint8_t c = 1; c <= 3; ++c)
        jpeg.insert(jpeg.end(), {c, 0x11, 0});
    jpeg.insert(jpeg.end(), {0xFF, 0xDA, 0, 12, 3, 1, 0, 2, 0, 3, 0, 0, 63, 0, 0xFF, 0xD9});
    return RiffList("RIFF", "AVI ", AviOfOneFrame(Side, Side, "MJPG", "00dc", jpeg));
}

} // namespace

// A frame load is one load: 9000 x 9000 pixels (243 MB) declared by a few hundred bytes take the
// decoder's picture at most, not the copies of it (the decompressor's rows, the frame handed
// out, the device-independent bitmap and the working bitmap), and the frame aborts.
TEST(AviFrameLoad, AFrameOfNoDataKeepsTheLoadBound) {
    const TBytes bytes = MotionJPEGFrameWithoutData(9000);
    ASSERT_LT(bytes.size(), 400u);
    const std::string file = UniqueTempPath("frame").string() + ".avi";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    TChildLimits limits;
    limits.AddressSpaceGrowth = int64_t{512} << 20;
    limits.CpuSeconds = LoadHangGuardSeconds();
    const TChildResult result = RunInChild(limits, [&] {
        RegisterVistrelIOUnit();
        InitializeLibrary();
        TCountingIO io;
        const bool opened = io.IO.OpenAVIFile(Wide(file)) == 1;
        io.IO.LoadFromAVI(0);
        const bool aborted = io.IO.AbortingFlag;
        io.IO.CloseAVIFile();
        FinalizeLibrary();
        return opened && aborted;
    });
    std::filesystem::remove(file);
    EXPECT_TRUE(result.Passed);
    EXPECT_LT(result.PeakGrowth, int64_t{384} << 20);
}
