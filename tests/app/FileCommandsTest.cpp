// The Delete command on a folder's list and captions, with the trash in a folder of the test's
// own, the quarter turns of the shown picture, and Copy Image pasted back at once.
#include "app/FileCommands.h"

#include "imaging/io/VistrelIO.h"
#include "imaging/view/VistrelView.h"
#include "platform/gfx/Bitmap.h"
#include "platform/gfx/GlobalMemory.h"
#include "platform/ui/Clipbrd.h"
#include "tests/ExternalTool.h"
#include "tests/app/ImagingStartup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

using enum TVLPixelFormat;

namespace fs = std::filesystem;

namespace {

// Five pictures, a caption for two of them, and a trash of the test's own.
class DeleteCommand : public testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("XDG_DATA_HOME")) FOldDataHome = old;
        setenv("XDG_DATA_HOME", (Folder.Path() / "data").c_str(), 1);
        fs::create_directories(Folder.Path() / "pics");
        for (int i = 1; i <= 5; ++i) {
            const std::string name = "p" + std::to_string(i) + ".jpg";
            WriteFileBytes(Folder.Path() / "pics" / name, name);
            Files.push_back(StrFromUtf8((Folder.Path() / "pics" / name).string()));
        }
        Captions.Add(u"P3.JPG=Another picture");
        Captions.Add(u"p3.jpg=The third");
        Captions.Add(u"p5.jpg=The last");
    }
    void TearDown() override {
        if (FOldDataHome)
            setenv("XDG_DATA_HOME", FOldDataHome->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }

    fs::path Trash() const { return Folder.Path() / "data" / "Trash"; }
    fs::path Picture(int N) const {
        return Folder.Path() / "pics" / ("p" + std::to_string(N) + ".jpg");
    }

    ScratchFolder Folder;
    std::vector<String> Files;
    TStringList Captions;

private:
    std::optional<std::string> FOldDataHome;
};

const auto Yes = [](const String&) { return true; };

} // namespace

TEST_F(DeleteCommand, TheThirdOfFiveGoesToTheTrashAndTheFourthMovesUp) {
    String asked;
    const TDeleteOutcome outcome = DeletePicture(Files, 2, Captions, false, [&](const String& P) {
        asked = P;
        return true;
    });
    EXPECT_EQ(asked, StrFromUtf8(Picture(3).string()));
    ASSERT_TRUE(outcome.Deleted);
    EXPECT_EQ(outcome.DeletedIndex, 2);
    EXPECT_EQ(outcome.NewIndex, 2);
    ASSERT_EQ(Files.size(), 4u);
    EXPECT_EQ(Files[2], StrFromUtf8(Picture(4).string()));
    EXPECT_FALSE(fs::exists(Picture(3)));
    EXPECT_TRUE(fs::exists(Trash() / "files" / "p3.jpg"));
    std::string info;
    ASSERT_TRUE(RunTool("cat '" + (Trash() / "info" / "p3.jpg.trashinfo").string() + "'", info));
    EXPECT_NE(info.find("Path=" + Picture(3).string() + "\n"), std::string::npos) << info;
    EXPECT_NE(info.find("DeletionDate="), std::string::npos) << info;
    // Its caption line went (found by its exact name); the others stay, that of "P3.JPG" too.
    EXPECT_TRUE(outcome.CaptionsChanged);
    ASSERT_EQ(Captions.Count(), 2);
    EXPECT_EQ(Captions[0], u"P3.JPG=Another picture");
    EXPECT_EQ(Captions[1], u"p5.jpg=The last");
}

TEST_F(DeleteCommand, TheLastAndTheOnlyPicture) {
    TDeleteOutcome outcome = DeletePicture(Files, 4, Captions, false, Yes);
    ASSERT_TRUE(outcome.Deleted);
    EXPECT_EQ(outcome.NewIndex, 3); // the new last one shows
    EXPECT_TRUE(outcome.CaptionsChanged);

    std::vector<String> only{Files[0]};
    outcome = DeletePicture(only, 0, Captions, false, Yes);
    ASSERT_TRUE(outcome.Deleted);
    EXPECT_EQ(outcome.NewIndex, -1); // the folder closes
    EXPECT_FALSE(outcome.CaptionsChanged);
    EXPECT_TRUE(only.empty());
    EXPECT_FALSE(fs::exists(Picture(1)));
}

TEST_F(DeleteCommand, CancelOrFailureChangesNothing) {
    const std::vector<String> files = Files;
    TStringList captions;
    captions.Assign(Captions);

    // Cancelled.
    TDeleteOutcome outcome =
        DeletePicture(Files, 2, Captions, false, [](const String&) { return false; });
    EXPECT_FALSE(outcome.Deleted);
    EXPECT_TRUE(fs::exists(Picture(3)));
    // A file that cannot be deleted (gone already) and positions outside the list.
    fs::remove(Picture(5));
    outcome = DeletePicture(Files, 4, Captions, false, Yes);
    EXPECT_FALSE(outcome.Deleted);
    EXPECT_FALSE(outcome.CaptionsChanged);
    EXPECT_FALSE(DeletePicture(Files, -1, Captions, false, Yes).Deleted);
    EXPECT_FALSE(DeletePicture(Files, 5, Captions, false, Yes).Deleted);

    EXPECT_EQ(Files, files);
    EXPECT_TRUE(Captions == captions);
    EXPECT_FALSE(fs::exists(Trash() / "files" / "p3.jpg"));
}

TEST_F(DeleteCommand, PermanentlyLeavesNothingInTheTrash) {
    const TDeleteOutcome outcome = DeletePicture(Files, 0, Captions, true, Yes);
    ASSERT_TRUE(outcome.Deleted);
    EXPECT_EQ(outcome.NewIndex, 0);
    EXPECT_FALSE(fs::exists(Picture(1)));
    EXPECT_FALSE(fs::exists(Trash() / "files" / "p1.jpg"));
}

TEST(RotateCommand, QuarterTurnsInMemoryOnly) {
    ScratchFolder folder;
    const std::string path = folder.File("r.png");
    {
        TVistrelIO writer(nullptr);
        TVLBitmap& bitmap = *writer.GetBitmap();
        bitmap.Allocate(3, 2, vl24RGB);
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < 9; ++x)
                bitmap.GetScanline(y)[x] = static_cast<uint8_t>(y * 9 + x);
        writer.SaveToFilePNG(StrFromUtf8(path));
    }
    const std::vector<uint8_t> file = folder.Read("r.png");
    TVistrelView view(nullptr);
    view.GetIO()->LoadFromFile(StrFromUtf8(path));
    ASSERT_EQ(view.GetVLBitmap()->GetWidth(), 3);

    ASSERT_TRUE(RotatePicture(view, true));
    TVLBitmap& left = *view.GetVLBitmap();
    ASSERT_EQ(left.GetWidth(), 2);
    ASSERT_EQ(left.GetHeight(), 3);
    // Counter-clockwise: the old top-right pixel is now at the top-left.
    EXPECT_EQ(left.GetScanline(0)[0], 6);
    EXPECT_EQ(left.GetScanline(2)[3], 9 + 0);

    ASSERT_TRUE(RotatePicture(view, false));
    ASSERT_TRUE(RotatePicture(view, false));
    ASSERT_TRUE(RotatePicture(view, true));
    TVLBitmap& back = *view.GetVLBitmap();
    ASSERT_EQ(back.GetWidth(), 3);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 9; ++x)
            EXPECT_EQ(back.GetScanline(y)[x], y * 9 + x);
    EXPECT_TRUE(folder.Read("r.png") == file);

    TVistrelView empty(nullptr);
    EXPECT_FALSE(RotatePicture(empty, true));
}

TEST(CopyImageCommand, AWideFormatIsConvertedInACopyOnly) {
    TVLBitmap picture(5, 4, vlRGB48);
    picture.SetLocation(TVLLocation::vlMemory);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < picture.GetRowLen(); ++x)
            picture.GetScanline(y)[x] = static_cast<uint8_t>(7 * x + y);
    ASSERT_TRUE(CopyPictureToClipboard(picture));
    EXPECT_EQ(picture.GetPixelFormat(), vlRGB48);
    EXPECT_EQ(picture.GetLocation(), TVLLocation::vlMemory);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 30; ++x)
            ASSERT_EQ(picture.GetScanline(y)[x], static_cast<uint8_t>(7 * x + y));

    TVLBitmap empty;
    EXPECT_FALSE(CopyPictureToClipboard(empty));
}

// A paste right after Copy Image gets the picture as copied, whatever is done to the shown
// picture meanwhile: a quarter turn, and an edit of the turned picture.
TEST(CopyImageCommand, APasteRightAfterTheCopyGetsThePictureAsCopied) {
    TVistrelView view(nullptr);
    TVLBitmap& shown = *view.GetVLBitmap();
    ASSERT_TRUE(shown.Allocate(301, 203, vl24RGB));
    for (int32_t y = 0; y < 203; ++y)
        for (int32_t x = 0; x < 301 * 3; ++x)
            shown.GetScanline(y)[x] = static_cast<uint8_t>(x * 7 + y * 13 + (x * y >> 4));
    std::vector<std::vector<uint8_t>> rows;
    for (int32_t y = 0; y < 203; ++y)
        rows.emplace_back(shown.GetScanline(y), shown.GetScanline(y) + 301 * 3);

    ASSERT_TRUE(CopyPictureToClipboard(shown));
    ASSERT_TRUE(RotatePicture(view, true));
    view.GetVLBitmap()->Fill(0);
    EXPECT_TRUE(Clipboard()->HasFormat(CF_BITMAP));
    TBitmap pasted;
    Clipboard()->AssignTo(&pasted);
    ASSERT_EQ(pasted.Width(), 301);
    ASSERT_EQ(pasted.Height(), 203);
    for (int32_t y = 0; y < 203; ++y)
        ASSERT_EQ(std::memcmp(pasted.ScanLine(y), rows[y].data(), rows[y].size()), 0) << y;
}

// A bitmap made after the clipboard is closed whose bands cannot be made (no memory for them)
// leaves the clipboard offering no bitmap, and a paste is refused rather than given a broken one.
TEST(CopyImageCommand, ABitmapThatCannotBeMadeLeavesNoBitmapOnTheClipboard) {
    struct Case {
        const char* Name;
        std::function<HGLOBAL(int32_t, int32_t)> Make;
    };
    for (const Case& maker :
         {Case{"nil", [](int32_t, int32_t) { return HGLOBAL{nullptr}; }},
          Case{"no memory", [](int32_t, int32_t) -> HGLOBAL { throw std::bad_alloc(); }}}) {
        SCOPED_TRACE(maker.Name);
        TVLBitmap picture(4, 3, vl24RGB);
        ASSERT_TRUE(CopyPictureToClipboard(picture));
        ASSERT_TRUE(Clipboard()->HasFormat(CF_BITMAP));
        Clipboard()->Open();
        Clipboard()->SetBitmapLater(3, maker.Make);
        Clipboard()->Close();
        EXPECT_FALSE(Clipboard()->HasFormat(CF_BITMAP));
        EXPECT_EQ(Clipboard()->GetAsHandle(CF_DIB), nullptr);
        TBitmap pasted;
        EXPECT_THROW(Clipboard()->AssignTo(&pasted), EInvalidGraphic);
    }
}

// Copy Image makes the clipboard's bitmap a band of rows at a time: for every pixel format, and
// heights of one band, a band and a row, and several bands, the bitmap pasted is byte for byte the
// class library's bitmap of the whole picture, as the copy made it in one step before.
TEST(CopyImageCommand, TheBitmapMadeInBandsIsTheWholePicturesBitmap) {
    for (const TVLPixelFormat format :
         {vl1g, vl8p, vl8g, vl16g, vl24RGB, vl32f, vlCMYK, vlRGB48, vlCIELab, vl32RGB}) {
        for (const int32_t height : {1, 64, 65, 203}) {
            SCOPED_TRACE(testing::Message()
                         << "format " << static_cast<int>(format) << ", " << height << " rows");
            constexpr int32_t width = 37;
            TVLBitmap picture(width, height, format);
            ASSERT_EQ(picture.GetPixelFormat(), format);
            if (format == vl8p)
                for (int32_t i = 0; i < 256; ++i)
                    picture.SetPaletteColor(i, TVLRGB{static_cast<uint8_t>(i),
                                                      static_cast<uint8_t>(255 - i),
                                                      static_cast<uint8_t>(i * 7)});
            // The pixels' bits only: the bits and bytes that pad a row stay 0, as in a picture.
            const int32_t bits = width * picture.GetBitCount();
            for (int32_t y = 0; y < height; ++y) {
                uint8_t* row = picture.GetScanline(y);
                std::memset(row, 0, static_cast<size_t>(picture.GetRowLen()));
                for (int32_t x = 0; x < (bits + 7) / 8; ++x)
                    row[x] = static_cast<uint8_t>(x * 13 + y * 7 + (x * y >> 3));
                if (bits % 8 != 0) row[bits / 8] &= static_cast<uint8_t>(0xFF << (8 - bits % 8));
                if (format == vl32f)
                    for (int32_t x = 0; x < width; ++x) {
                        const float level = static_cast<float>((x + y) % 11) / 10.0f;
                        std::memcpy(row + 4 * x, &level, 4);
                    }
            }
            TVLBitmap whole;
            whole.SetLocation(TVLLocation::vlTBitmap);
            whole.AssignImage(picture);
            uint16_t clipFormat = 0;
            HGLOBAL expected = nullptr;
            HPALETTE palette = nullptr;
            whole.GetVclBitmap()->SaveToClipboardFormat(clipFormat, expected, palette);
            ASSERT_NE(expected, nullptr);
            const std::string wanted(static_cast<const char*>(GlobalLock(expected)),
                                     GlobalSize(expected));
            GlobalUnlock(expected);
            GlobalFree(expected);

            ASSERT_TRUE(CopyPictureToClipboard(picture));
            HGLOBAL pasted = Clipboard()->GetAsHandle(CF_DIB);
            ASSERT_NE(pasted, nullptr);
            const std::string got(static_cast<const char*>(GlobalLock(pasted)), GlobalSize(pasted));
            GlobalUnlock(pasted);
            EXPECT_EQ(got.size(), wanted.size());
            const auto differs =
                std::mismatch(got.begin(), got.end(), wanted.begin(), wanted.end());
            EXPECT_TRUE(got == wanted)
                << "the bitmap differs at byte " << (differs.first - got.begin());
        }
    }
}
