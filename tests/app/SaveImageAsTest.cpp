// Save As: the written files read back by ImageMagick and exiftool, the JPEG quality, the
// extensions without a writer, and a save that fails half-way over the shown file or meets a full
// disk.
#include "app/SaveImageAs.h"

#include "app/SVLangManager.h"
#include "imaging/io/VistrelIO.h"
#include "platform/ui/Forms.h"
#include "tests/ExternalTool.h"
#include "tests/app/ImagingStartup.h"
#include "tests/system/TestPaths.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <random>

using enum TVLPixelFormat;

namespace {

String Str(const std::string& Path) {
    return StrFromUtf8(Path);
}

// A 37 x 23 picture of seeded random pixels, taken from Colours colours (0: any).
void FillPicture(TVLBitmap& Bitmap, int32_t Colours, int32_t Width = 37, int32_t Height = 23) {
    // Allocates a 24-bit RGB bitmap at the given size, so the same call can also grow an existing
    // picture, as the later tests do before saving over a file.
    Bitmap.Allocate(Width, Height, vl24RGB);
    // The fixed seed makes each call with the same arguments give the same picture.
    std::mt19937 random(7);
    std::vector<uint32_t> palette;
    // With Colours 200 the picture has at most 200 distinct colours, which fit a GIF's 256-entry
    // palette, so a GIF can read back exactly.
    for (int32_t i = 0; i < Colours; ++i)
        palette.push_back(random() & 0xFFFFFF);
    for (int32_t y = 0; y < Height; ++y) {
        uint8_t* row = Bitmap.GetScanline(y);
        for (int32_t x = 0; x < Width; ++x) {
            // With Colours 0 every pixel takes a full random value, and the casts below drop its
            // top byte.
            const uint32_t c = Colours > 0 ? palette[random() % palette.size()] : random();
            // The low byte goes first: colour 0x123456 is stored as 56 34 12.
            row[3 * x] = static_cast<uint8_t>(c);
            row[3 * x + 1] = static_cast<uint8_t>(c >> 8);
            row[3 * x + 2] = static_cast<uint8_t>(c >> 16);
        }
    }
}

// The picture as RGB bytes, top row first.
std::string RgbBytes(TVLBitmap& Bitmap) {
    std::string bytes;
    for (int32_t y = 0; y < Bitmap.GetHeight(); ++y) {
        const uint8_t* row = Bitmap.GetScanline(y);
        for (int32_t x = 0; x < Bitmap.GetWidth(); ++x)
            bytes += {static_cast<char>(row[3 * x + 2]), static_cast<char>(row[3 * x + 1]),
                      static_cast<char>(row[3 * x])};
    }
    return bytes;
}

// Builds the quality callback. It records the offered quality in *Offered, declines when Quality
// is negative, and otherwise writes Quality back and accepts. Offered is captured as a pointer, so
// it must outlive the callback.
TAskQualityEvent Answer(int32_t Quality, int32_t* Offered = nullptr) {
    return [=](int32_t& Q) {
        if (Offered != nullptr) *Offered = Q;
        if (Quality < 0) return false;
        Q = Quality;
        return true;
    };
}

void RequireTool(const char* Tool) {
    // Skips rather than fails when the external program is absent.
    if (!ToolExists(Tool)) SV_SKIP_WITHOUT_REFERENCE(std::string(Tool) + " is not installed");
}

} // namespace

TEST(SaveImageAs, FormatsByTheExtensionCaseAside) {
    struct Case {
        const char16_t* Name;
        const char16_t* Format;
    };
    // Only the last extension counts, in any case. A dot in a folder name or a trailing ".txt"
    // gives no format, and ico, wmf and emf also give an empty name.
    for (const Case& c :
         {Case{u"a.jpg", u"JPEG"}, Case{u"a.JPEG", u"JPEG"}, Case{u"a.Bmp", u"BMP"},
          Case{u"a.gif", u"GIF"}, Case{u"x.y.png", u"PNG"}, Case{u"a.TIF", u"TIFF"},
          Case{u"a.tiff", u"TIFF"}, Case{u"a.ico", u""}, Case{u"a.wmf", u""}, Case{u"a.emf", u""},
          Case{u"a", u""}, Case{u"/p.png/a", u""}, Case{u"a.png.txt", u""}})
        EXPECT_EQ(SaveFormatName(c.Name), c.Format) << Utf8FromStr(c.Name);
}

TEST(SaveImageAs, TheMessageTakesTheFormatLiterallyAtTheFirstPlaceholder) {
    struct Case {
        const char16_t* Pattern;
        const char16_t* Value;
        const char16_t* Text;
    };
    // Only the first %s is replaced. The value goes in as it is, so "%s%n" is not expanded again,
    // and other % sequences stay.
    for (const Case& c :
         {Case{u"Saved as %s", u"PNG", u"Saved as PNG"}, Case{u"%s: %s", u"PNG", u"PNG: %s"},
          Case{u"100% %d %s", u"TIFF", u"100% %d TIFF"}, Case{u"Saved", u"PNG", u"Saved"},
          Case{u"%s", u"%s%n", u"%s%n"}})
        EXPECT_EQ(ReplaceFirstPlaceholder(c.Pattern, c.Value), c.Text);
    // A 400-character pattern must come back whole with its placeholder replaced.
    const String longText = String(400, u'x') + u" %s";
    EXPECT_EQ(ReplaceFirstPlaceholder(longText, u"GIF"), String(400, u'x') + u" GIF");
}

TEST(SaveImageAs, LosslessFormatsReadBackEqual) {
    RequireTool("convert");
    ScratchFolder folder;
    for (const char* name : {"out.png", "out.bmp", "out.tif", "out.gif"}) {
        SCOPED_TRACE(name);
        TVistrelIO io(nullptr);
        // GIF gets the 200-colour picture, while the other formats get full-colour noise.
        FillPicture(*io.GetBitmap(), std::string(name).ends_with(".gif") ? 200 : 0);
        int32_t quality = 90;
        // Setting the cursor first lets the check after the save show that the save leaves it at
        // crDefault.
        Screen->SetCursor(crDefault);
        // With no quality callback, the non-JPEG formats must still save.
        const TSaveAsResult result = SaveImageAs(io, Str(folder.File(name)), quality, nullptr);
        EXPECT_EQ(Screen->Cursor(), crDefault);
        ASSERT_TRUE(result.Saved) << Utf8FromStr(result.Error);
        EXPECT_TRUE(result.Error.empty());
        EXPECT_EQ(result.Message,
                  ReplaceFirstPlaceholder(LangStr(u"SVSTR_SAVEDAS"), SaveFormatName(Str(name))));
        std::string pixels;
        // "[0]" reads the first frame only, and "-depth 8 rgb:-" prints raw 8-bit RGB bytes for
        // comparison with RgbBytes.
        ASSERT_TRUE(RunTool("convert '" + folder.File(name) + "[0]' -depth 8 rgb:-", pixels));
        EXPECT_TRUE(pixels == RgbBytes(*io.GetBitmap())) << "pixels differ";
    }
}

TEST(SaveImageAs, JpegAsksForTheQualityAndWritesIt) {
    RequireTool("identify");
    ScratchFolder folder;
    TVistrelIO io(nullptr);
    FillPicture(*io.GetBitmap(), 0);
    int32_t quality = 90;
    int32_t offered = 0;
    // Quality is passed in and out: 90 is offered to the callback, and the answer 75 is stored
    // back into it.
    const TSaveAsResult result =
        SaveImageAs(io, Str(folder.File("q.JPG")), quality, Answer(75, &offered));
    ASSERT_TRUE(result.Saved);
    EXPECT_EQ(offered, 90);
    EXPECT_EQ(quality, 75); // kept for the next time
    std::string read;
    ASSERT_TRUE(RunTool("identify -format %Q '" + folder.File("q.JPG") + "'", read));
    EXPECT_EQ(read, "75");

    // Cancelled: nothing written, nothing reported, the quality kept.
    const TSaveAsResult cancelled = SaveImageAs(io, Str(folder.File("c.jpg")), quality, Answer(-1));
    EXPECT_FALSE(cancelled.Saved);
    EXPECT_TRUE(cancelled.Message.empty());
    EXPECT_TRUE(cancelled.Error.empty());
    EXPECT_EQ(quality, 75);
    EXPECT_FALSE(std::filesystem::exists(folder.File("c.jpg")));
}

// Nothing is written, and the error names the file, in the program's English texts.
TEST(SaveImageAs, ExtensionsWithoutAWriterWriteNothingAndSaySo) {
    ScratchFolder folder;
    TVistrelIO io(nullptr);
    FillPicture(*io.GetBitmap(), 0);
    // The error text is looked up through the global LangManager, so English texts are loaded here
    // and removed at the end of the test.
    LangManager = new TSVLangManager(u"English", Str(std::string(TestsDir) + "/../data/"));
    int32_t quality = 90;
    for (const char* name : {"a.webp", "a.ico", "a.wmf", "a.emf", "a.txt"}) {
        SCOPED_TRACE(name);
        const TSaveAsResult result = SaveImageAs(io, Str(folder.File(name)), quality, Answer(80));
        EXPECT_FALSE(result.Saved);
        EXPECT_TRUE(result.Message.empty());
        EXPECT_EQ(
            Utf8FromStr(result.Error),
            "\"" + std::string(name) +
                "\" cannot be saved: choose a name ending in .jpg, .bmp, .gif, .png or .tif.");
        EXPECT_FALSE(std::filesystem::exists(folder.File(name)));
    }
    // Answer(80) would have set 80, so the callback is never reached for names without a writer.
    EXPECT_EQ(quality, 90);
    delete LangManager;
    LangManager = nullptr;
}

TEST(SaveImageAs, AFailureHalfWayKeepsTheShownFile) {
    if (!ToolExists("prlimit")) SV_SKIP_WITHOUT_REFERENCE("prlimit is not installed");
    ScratchFolder folder;
    const std::string shown = folder.File("shown.bmp");
    TVistrelIO io(nullptr);
    FillPicture(*io.GetBitmap(), 0);
    int32_t quality = 90;
    ASSERT_TRUE(SaveImageAs(io, Str(shown), quality, nullptr).Saved);
    const std::vector<uint8_t> original = folder.Read("shown.bmp");

    // A bigger picture over the shown file, with files limited to 64 KiB: the writer stops on
    // a short write (permissions stop nothing here, the tests run as root).
    FillPicture(*io.GetBitmap(), 0, 300, 300);
    // Writing past the file size limit raises SIGXFSZ, which by default ends the process. When it
    // is ignored, the write fails instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    std::string output;
    // "65536:" sets only the soft limit. The limit is lifted again before the handler is restored.
    ASSERT_TRUE(RunTool("prlimit --pid $PPID --fsize=65536:", output));
    Screen->SetCursor(crDefault);
    const TSaveAsResult result = SaveImageAs(io, Str(shown), quality, nullptr);
    ASSERT_TRUE(RunTool("prlimit --pid $PPID --fsize=unlimited:", output));
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(result.Saved);
    EXPECT_TRUE(result.Message.empty());
    EXPECT_FALSE(result.Error.empty());
    EXPECT_EQ(Screen->Cursor(), crDefault);
    // The shown file must be byte for byte as before, and the folder must hold that one file and
    // nothing else.
    EXPECT_TRUE(folder.Read("shown.bmp") == original) << "the shown file changed";
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        ++files;
    EXPECT_EQ(files, 1) << "a temporary file was left";
}

// Save As over a file on a full file system (a tmpfs of 256 KiB, which needs the right to mount)
// in each format: the message gives the reason, and the file is as it was, with no temporary
// file left.
TEST(SaveImageAs, AFullDiskSaysSoAndKeepsTheFile) {
    ScratchFolder folder;
    const std::string disk = folder.File("disk");
    std::filesystem::create_directories(disk);
    std::string output;
    // Mounting needs privileges, so the test skips when the mount fails.
    if (!RunTool("mount -t tmpfs -o size=256k none '" + disk + "'", output))
        GTEST_SKIP() << "a small file system cannot be mounted here";
    // The destructor unmounts on every way out of the test, including a failed ASSERT.
    struct TUnmount {
        std::string Folder;
        ~TUnmount() {
            std::string ignored;
            RunTool("umount '" + Folder + "'", ignored);
        }
    } unmount{disk};
    for (const char* name : {"shown.bmp", "shown.png", "shown.jpg", "shown.tif", "shown.gif"}) {
        SCOPED_TRACE(name);
        const std::string shown = disk + "/" + name;
        TVistrelIO io(nullptr);
        FillPicture(*io.GetBitmap(), 0);
        int32_t quality = 90;
        // Only the JPEG save calls Answer(90); the other formats save without asking.
        ASSERT_TRUE(SaveImageAs(io, Str(shown), quality, Answer(90)).Saved);
        std::ifstream in(shown, std::ios::binary);
        const std::string original{std::istreambuf_iterator<char>(in), {}};
        in.close();

        // 700 x 700 x 3 is 1,470,000 bytes of noise, against 262,144 bytes of space.
        FillPicture(*io.GetBitmap(), 0, 700, 700); // noise: no format packs it into the space
        const TSaveAsResult result = SaveImageAs(io, Str(shown), quality, Answer(90));
        EXPECT_FALSE(result.Saved);
        // The message must carry the system's text for a full disk.
        EXPECT_NE(Utf8FromStr(result.Error).find("No space left on device"), std::string::npos)
            << Utf8FromStr(result.Error);
        std::ifstream again(shown, std::ios::binary);
        EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(again), {}) == original)
            << "the file changed";
        int files = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(disk))
            ++files;
        EXPECT_EQ(files, 1) << "a temporary file was left";
        // Removing the file frees the space before the next format is tried.
        std::filesystem::remove(shown);
    }
}

TEST(SaveImageAs, AnUprightJpegSavesWithoutItsTurn) {
    RequireTool("exiftool");
    ScratchFolder folder;
    const std::string turned = folder.File("turned.jpg");
    {
        TVistrelIO writer(nullptr);
        FillPicture(*writer.GetBitmap(), 0, 40, 20);
        // The source picture is 40 x 20 and upright, with no orientation tag yet.
        writer.SaveToFileJPEG(Str(turned));
        ASSERT_FALSE(writer.AbortingFlag);
    }
    std::string output;
    // Orientation 6 tells readers to turn the picture a quarter turn, so it shows as 20 x 40.
    ASSERT_TRUE(
        RunTool("exiftool -q -overwrite_original -n -Orientation=6 '" + turned + "'", output));
    TVistrelIO io(nullptr);
    // The loader applies the tag, and the bitmap comes back already turned.
    io.IOParams().JpegAdjustOrientation = true;
    io.LoadFromFile(Str(turned));
    ASSERT_FALSE(io.AbortingFlag);
    ASSERT_EQ(io.GetBitmap()->GetWidth(), 20); // shown upright

    int32_t quality = 90;
    ASSERT_TRUE(SaveImageAs(io, Str(folder.File("saved.jpg")), quality, Answer(90)).Saved);
    ASSERT_TRUE(RunTool("exiftool -s3 -n -Orientation '" + folder.File("saved.jpg") + "'", output));
    // The saved pixels are already upright, so the file must carry no orientation or 1. Copying
    // the 6 would turn the picture a second time.
    EXPECT_TRUE(output.empty() || output == "1\n") << output;
    std::string size;
    ASSERT_TRUE(RunTool("exiftool -s3 -ImageSize '" + folder.File("saved.jpg") + "'", size));
    // The stored pixels themselves are 20 x 40.
    EXPECT_EQ(size, "20x40\n");
}
