// The AVI file calls over the RIFF reader: the clips of make_avi_fixtures.py (ffmpeg's and the
// RIFF writer's) give their stream information and their frames as packed DIBs whatever their
// index (idx1, OpenDML over an AVIX part, none, a damaged one); the library opens files only
// while started; other compressions need an installed decompressor.
#include "platform/media/Vfw.h"

#include "tests/ExternalTool.h"
#include "tests/system/TestPaths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace {

using TBytes = std::vector<uint8_t>;

// Reads the whole file into memory, for example a .ref file of expected pixels.
TBytes ReadBytes(const std::filesystem::path& Path) {
    std::ifstream in(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Copies the header out with memcpy instead of casting the pointer, so the DIB bytes need no
// particular alignment.
BITMAPINFOHEADER HeaderOf(const void* Dib) {
    BITMAPINFOHEADER h;
    std::memcpy(&h, Dib, sizeof(h));
    return h;
}

// The handles of one clip's video stream, released together.
struct TOpenClip {
    PAVIFILE File = nullptr;
    PAVISTREAM Stream = nullptr;
    PGETFRAME Frames = nullptr;
    AVISTREAMINFOW Info;
    // Stops at the first call that fails and leaves the later handles null. Tests then check
    // Stream or Frames to see how far opening got.
    explicit TOpenClip(const std::filesystem::path& Path) {
        if (AVIFileOpenW(&File, Path.u16string().c_str(), OF_READ, nullptr) != S_OK) return;
        if (AVIFileGetStream(File, &Stream, streamtypeVIDEO, 0) != S_OK) return;
        AVIStreamInfo(Stream, &Info, sizeof(Info));
        Frames = AVIStreamGetFrameOpen(Stream, nullptr);
    }
    // Releases the handles in the reverse order they were taken, skipping any that were never
    // obtained.
    ~TOpenClip() {
        if (Frames != nullptr) AVIStreamGetFrameClose(Frames);
        if (Stream != nullptr) AVIStreamRelease(Stream);
        if (File != nullptr) AVIFileRelease(File);
    }
};

// 13 x 7 pixels of 24 bits: rows of 40 bytes.
constexpr int32_t Width = 13, Height = 7, Stride = 40;

} // namespace

// Fixture shared by all the tests in the suite. The clips are generated once into a fresh
// temporary folder, and Made records whether that worked. The library is started for the whole
// suite and stopped again in TearDownTestSuite before the folder is removed.
class Vfw : public testing::Test {
protected:
    static void SetUpTestSuite() {
        Dir = new std::filesystem::path(UniqueTempPath("vfw"));
        // Counts as made only when the script exits with status 0; its output is discarded.
        Made = std::system(("/usr/bin/python3 '" + std::string(TestsDir) +
                            "/imaging/io/make_avi_fixtures.py' '" + Dir->string() +
                            "' >/dev/null 2>&1")
                               .c_str()) == 0;
        AVIFileInit();
    }
    static void TearDownTestSuite() {
        AVIFileExit();
        std::filesystem::remove_all(*Dir);
        delete Dir;
    }
    void SetUp() override {
        // Without the generated clips, every test is skipped rather than failed.
        if (!Made) SV_SKIP_WITHOUT_REFERENCE("python3, ffmpeg, ffprobe, cjpeg or djpeg");
    }
    static std::filesystem::path Clip(const std::string& Name) { return *Dir / (Name + ".avi"); }

    static std::filesystem::path* Dir;
    static bool Made;
};

// Dir is created with new in SetUpTestSuite and deleted in TearDownTestSuite, so it lasts exactly
// as long as the suite.
std::filesystem::path* Vfw::Dir = nullptr;
bool Vfw::Made = false;

TEST_F(Vfw, FilesOpenOnlyWhileTheLibraryIsStarted) {
    PAVIFILE file = nullptr;
    // With the library stopped, opening fails with AVIERR_INTERNAL and the out handle stays null.
    AVIFileExit();
    EXPECT_EQ(AVIFileOpenW(&file, Clip("noindex").u16string().c_str(), OF_READ, nullptr),
              AVIERR_INTERNAL);
    EXPECT_EQ(file, nullptr);
    // Starts are counted: after two inits and one exit, the library is still started and the open
    // below succeeds.
    AVIFileInit();
    AVIFileInit();
    AVIFileExit();
    ASSERT_EQ(AVIFileOpenW(&file, Clip("noindex").u16string().c_str(), OF_READ, nullptr), S_OK);
    AVIFileRelease(file);
    // A path with no file behind it gives AVIERR_FILEOPEN, while a mode other than OF_READ gives
    // AVIERR_BADPARAM.
    EXPECT_EQ(AVIFileOpenW(&file, (*Dir / "none.avi").u16string().c_str(), OF_READ, nullptr),
              AVIERR_FILEOPEN);
    EXPECT_EQ(AVIFileOpenW(&file, Clip("noindex").u16string().c_str(), 1, nullptr),
              AVIERR_BADPARAM);
    // A file that begins like RIFF but is not an AVI form is rejected with AVIERR_BADFORMAT.
    std::ofstream(*Dir / "wave.avi") << "RIFF\x04\0\0\0WAVEfmt ";
    EXPECT_EQ(AVIFileOpenW(&file, (*Dir / "wave.avi").u16string().c_str(), OF_READ, nullptr),
              AVIERR_BADFORMAT);
}

// Every index kind lists the same six frames, handed out bottom-up as they were written.
TEST_F(Vfw, EveryIndexKindGivesTheFramesAsDIBs) {
    // A negative Height marks a top-down clip, whose first stored row is the top row.
    struct TCase {
        const char* Name;
        int32_t Height;
        DWORD Rate, Scale;
    };
    const TCase cases[] = {{"noindex", Height, 25, 1},
                           {"badindex", Height, 25, 1},
                           {"opendml", Height, 25, 1},
                           {"topdown", -Height, 25, 1}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The reference holds each frame's rows top row first, Width * 3 bytes per row with no
        // padding, one frame after another.
        const TBytes ref = ReadBytes(*Dir / (std::string(c.Name) + ".ref"));
        TOpenClip clip(Clip(c.Name));
        ASSERT_NE(clip.Frames, nullptr);
        EXPECT_EQ(clip.Info.fccType, streamtypeVIDEO);
        EXPECT_EQ(clip.Info.dwLength, 6u);
        EXPECT_EQ(clip.Info.dwRate, c.Rate);
        EXPECT_EQ(clip.Info.dwScale, c.Scale);
        for (LONG k = 0; k < 6; ++k) {
            const auto* dib = static_cast<const uint8_t*>(AVIStreamGetFrame(clip.Frames, k));
            ASSERT_NE(dib, nullptr);
            const BITMAPINFOHEADER h = HeaderOf(dib);
            EXPECT_EQ(h.biSize, 40u);
            EXPECT_EQ(h.biWidth, Width);
            EXPECT_EQ(h.biHeight, c.Height);
            EXPECT_EQ(h.biBitCount, 24);
            EXPECT_EQ(h.biSizeImage, uint32_t(Stride * Height));
            // The size is the 40-byte header plus the pixels: 40 + 40 * 7 = 320, with no colour
            // table for 24 bits.
            ASSERT_EQ(AVIStreamGetFrameSize(clip.Frames), 40u + Stride * Height);
            for (int32_t y = 0; y < Height; ++y) {
                // In a bottom-up DIB the top row is stored last, so y = 0 is read from stored row
                // 6.
                const int32_t stored = c.Height > 0 ? Height - 1 - y : y;
                // The reference offset has no row padding: frame 2, row 3 starts at (2 * 7 + 3) *
                // 39 = 663.
                EXPECT_EQ(std::memcmp(dib + 40 + stored * Stride,
                                      ref.data() + (size_t(k) * Height + y) * Width * 3, Width * 3),
                          0)
                    << "frame " << k << " row " << y;
            }
        }
        // Frame numbers before the first frame or past the last one give no frame, and the frame
        // size then reads 0.
        for (const LONG outside : {-1, 6}) {
            EXPECT_EQ(AVIStreamGetFrame(clip.Frames, outside), nullptr);
            EXPECT_EQ(AVIStreamGetFrameSize(clip.Frames), 0u);
        }
    }
}

TEST_F(Vfw, TablesAndMasksFollowTheHeader) {
    TOpenClip clip(Clip("palette4"));
    ASSERT_NE(clip.Frames, nullptr);
    const auto* dib = static_cast<const uint8_t*>(AVIStreamGetFrame(clip.Frames, 0));
    ASSERT_NE(dib, nullptr);
    // The 4-bit clip carries 16 colour-table entries of 4 bytes each, and entry i's first byte is
    // 16 * i.
    EXPECT_EQ(HeaderOf(dib).biClrUsed, 16u);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(dib[40 + 4 * i], 16 * i);
    // 13 pixels of 4 bits take 52 bits, which round up to 8-byte rows: 40 + 64 + 8 * 7 = 160.
    EXPECT_EQ(AVIStreamGetFrameSize(clip.Frames), 40u + 64 + 8 * Height);

    TOpenClip fields(Clip("bitfields565"));
    ASSERT_NE(fields.Frames, nullptr);
    dib = static_cast<const uint8_t*>(AVIStreamGetFrame(fields.Frames, 1));
    ASSERT_NE(dib, nullptr);
    // A BI_BITFIELDS DIB carries three 32-bit masks right after the header, here red, green and
    // blue for 5-6-5.
    EXPECT_EQ(HeaderOf(dib).biCompression, uint32_t(BI_BITFIELDS));
    uint32_t masks[3];
    std::memcpy(masks, dib + 40, sizeof(masks));
    EXPECT_EQ(masks[0], 0xF800u);
    EXPECT_EQ(masks[1], 0x07E0u);
    EXPECT_EQ(masks[2], 0x001Fu);
    // 13 pixels of 2 bytes take 26 bytes per row, padded to 28: 40 + 12 + 28 * 7 = 248.
    EXPECT_EQ(AVIStreamGetFrameSize(fields.Frames), 40u + 12 + 28 * Height);
}

namespace {

// Fills every byte of the rows with the frame's first byte.
bool FillDecompressor(const uint8_t* Data, size_t Size, int32_t W, int32_t H,
                      std::vector<uint8_t>& Rows) {
    // An empty frame reports failure, so no rows are produced for it.
    if (Size == 0) return false;
    // Rows are padded to a multiple of 4 bytes: for W = 13, (39 + 3) / 4 * 4 = 40, times H rows.
    Rows.assign(size_t((W * 3 + 3) / 4 * 4) * H, Data[0]);
    return true;
}

} // namespace

TEST_F(Vfw, OtherCompressionsNeedAnInstalledDecompressor) {
    {
        // With no decompressor for the clip's compression the stream still opens, but the frames
        // do not, not even when a wanted format is passed.
        TOpenClip clip(Clip("h264"));
        ASSERT_NE(clip.Stream, nullptr);
        EXPECT_EQ(clip.Frames, nullptr);
        EXPECT_EQ(clip.Info.dwLength, 2u);
        BITMAPINFOHEADER wanted;
        EXPECT_EQ(AVIStreamGetFrameOpen(clip.Stream, &wanted), nullptr);
    }
    // Once a decompressor is installed for the code, frames come out as 24-bit BI_RGB DIBs filled
    // from its rows.
    AVIInstallDecompressor(mmioFOURCC('h', '2', '6', '4'), FillDecompressor);
    {
        TOpenClip clip(Clip("h264"));
        ASSERT_NE(clip.Frames, nullptr);
        // The frames of the clip are zero bytes.
        const auto* dib = static_cast<const uint8_t*>(AVIStreamGetFrame(clip.Frames, 1));
        ASSERT_NE(dib, nullptr);
        const BITMAPINFOHEADER h = HeaderOf(dib);
        EXPECT_EQ(h.biBitCount, 24);
        EXPECT_EQ(h.biCompression, uint32_t(BI_RGB));
        EXPECT_EQ(h.biHeight, Height);
        EXPECT_EQ(AVIStreamGetFrameSize(clip.Frames), 40u + Stride * Height);
        // A byte near the end of the last row holds the frame's first byte, which FillDecompressor
        // spread over every byte.
        EXPECT_EQ(dib[40 + Stride * Height - 2], 0);
    }
    // After null is installed under the upper-case code, the clip's frames no longer open.
    AVIInstallDecompressor(mmioFOURCC('H', '2', '6', '4'), nullptr);
    TOpenClip clip(Clip("h264"));
    EXPECT_EQ(clip.Frames, nullptr);
}

TEST_F(Vfw, AStreamOfAnotherTypeOrNumberIsNoData) {
    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileOpenW(&file, Clip("opendml").u16string().c_str(), OF_READ, nullptr), S_OK);
    PAVISTREAM stream = nullptr;
    // A second video stream and an audio stream are both absent here, so each request gives
    // AVIERR_NODATA and leaves the stream null.
    EXPECT_EQ(AVIFileGetStream(file, &stream, streamtypeVIDEO, 1), AVIERR_NODATA);
    EXPECT_EQ(AVIFileGetStream(file, &stream, mmioFOURCC('a', 'u', 'd', 's'), 0), AVIERR_NODATA);
    EXPECT_EQ(stream, nullptr);
    // A type of 0 is accepted and yields stream 0, the six-frame video stream checked below.
    ASSERT_EQ(AVIFileGetStream(file, &stream, 0, 0), S_OK);
    // The stream keeps the file's data after the file handle goes.
    AVIFileRelease(file);
    AVISTREAMINFOW info;
    EXPECT_EQ(AVIStreamInfo(stream, &info, sizeof(info)), S_OK);
    EXPECT_EQ(info.dwLength, 6u);
    PGETFRAME frames = AVIStreamGetFrameOpen(stream, nullptr);
    ASSERT_NE(frames, nullptr);
    EXPECT_NE(AVIStreamGetFrame(frames, 5), nullptr);
    AVIStreamGetFrameClose(frames);
    // The stream and its frame handle stay usable after the file was released; the stream is the
    // last handle let go.
    AVIStreamRelease(stream);
}
