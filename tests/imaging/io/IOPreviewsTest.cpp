// The save-parameters dialog opened by TVistrelIO::DoPreviews on the offscreen platform: pages
// chosen by the request and the record's file type, the simplified layout, the control handlers
// and their cascades, OK, Apply and Cancel; the live preview's sizes, result views, progress bar
// and cursor; a picture in another format left as it was.
#include "imaging/io/IOPreviews.h"
#include "imaging/core/VLColorHelpers.h"
#include "imaging/core/VLDefs.h"
#include "imaging/core/VLMessages.h"
#include "imaging/core/VLWindowHelpers.h"
#include "imaging/io/PaletteDialog.h"
#include "imaging/io/VistrelIO.h"
#include "imaging/io/VistrelIOUnit.h"
#include "imaging/proc/VistrelProc.h"
#include "imaging/view/VistrelView.h"
#include "platform/rtl/SysUtils.h"
#include "platform/ui/Timer.h"
#include "platform/ui/WinUser.h"
#include "tests/imaging/io/IOComponentSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

namespace {

using TDrive = std::function<void(TfIOPreviews&)>;

// The bytes of every row of a 16-bit grey bitmap, top to bottom, without padding.
TBytes RawRows16(TVLBitmap& Bitmap) {
    // Copies only Width x 2 bytes of each scanline, so any padding a row may carry is left out and
    // two bitmaps of the same size compare byte for byte. A 40-pixel row gives 80 bytes. It relies
    // on the two-bytes-per-pixel layout of 16-bit grey.
    TBytes out;
    const auto rowBytes = static_cast<size_t>(Bitmap.GetWidth()) * 2;
    for (int32_t y = 0; y < Bitmap.GetHeight(); ++y)
        out.insert(out.end(), Bitmap.GetScanline(y), Bitmap.GetScanline(y) + rowBytes);
    return out;
}

// Each test gets a fresh component holding a 48 x 32 gradient, and a params record that the test
// adjusts before calling Run. The library is set up once for the whole suite and finalized after
// its last test.
class IOPreviews : public testing::Test {
protected:
    // Runs once before the suite's first test, so every test shares one registered unit and one
    // initialized library.
    static void SetUpTestSuite() {
        RegisterVistrelIOUnit();
        InitializeLibrary();
    }
    static void TearDownTestSuite() { FinalizeLibrary(); }

    void SetUp() override {
        // Every test starts from the same 48 x 32 24-bit gradient. The simplified-layout test
        // relies on this size for its original size of 4608 bytes.
        FillPicture(*io.GetBitmap(), 48, 32, TVLPixelFormat::vl24RGB);
        // Full dialogs are the default; tests that want the simplified layout switch it on
        // themselves.
        io.SimplifiedParamsDialogs = false;
    }

    // DoPreviews with Drive run once inside the dialog's modal loop, after the first activation
    // (which processes pending messages itself); a dialog Drive leaves open is cancelled. Shown
    // tells whether the dialog was offered to OnIOPreview.
    bool Run(TIOPreviewsPages Pages, const TDrive& Drive) {
        // Cleared on each run, so a test can tell whether this particular call reached
        // OnIOPreview.
        shown = false;
        // The handler receives the created dialog, and the OnShow it installs runs later. Drive is
        // captured by reference here and copied into the inner lambdas, so it only needs to live
        // as long as DoPreviews, which it does as Run's argument.
        io.OnIOPreview = [&](TObject* Sender, TObject* PreviewForm) {
            EXPECT_EQ(Sender, &io);
            shown = true;
            auto* dialog = static_cast<TfIOPreviews*>(PreviewForm);
            // The dialog's previous OnShow is kept as activate and called first, so its activation
            // work is done before the timer is armed.
            dialog->OnShow = [dialog, Drive, activate = dialog->OnShow](TObject* Form) {
                activate(Form);
                // The dialog owns the timer, so the timer goes away with it. A 1 ms interval lets
                // it fire from the modal loop's message processing once the dialog is showing.
                auto* timer = new TTimer(dialog);
                timer->SetInterval(1);
                timer->SetOnTimer([dialog, timer, Drive](TObject*) {
                    // Disabled before Drive runs, so Drive runs only once even if its own message
                    // processing lets the timer fire again.
                    timer->SetEnabled(false);
                    Drive(*dialog);
                    // Only a modal result ends the modal loop. Without this line, a Drive that
                    // pressed no button would leave DoPreviews waiting forever.
                    if (dialog->ModalResult() == mrNone) dialog->SetModalResult(mrCancel);
                });
            };
        };
        // The tests treat the result as accepted or not. OK (Button1) gives true and Cancel gives
        // false. A file type with no page gives false without OnIOPreview ever being called.
        return io.DoPreviews(Pages);
    }

    // Sends a real press and release 2 pixels inside the page's tab, so the page control's own
    // click handling runs as it would for a user, rather than ActivePage being set directly.
    static void PressTab(TfIOPreviews& Dialog, TTabSheet* Page) {
        TPageControl* pages = Dialog.PageControl1;
        for (int32_t i = 0; i < pages->PageCount(); ++i) {
            if (pages->Pages(i) != Page) continue;
            const TRect tab = pages->TabRect(i);
            pages->Perform(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(tab.Left + 2, tab.Top + 2));
            pages->Perform(WM_LBUTTONUP, 0, MAKELPARAM(tab.Left + 2, tab.Top + 2));
        }
        // Fails the test if the page is not one of the control's pages, or if the click did not
        // make it active (for example, a hidden tab).
        ASSERT_EQ(pages->ActivePage(), Page);
    }

    // Collects the pages whose tabs are visible, in page-control order; pages hidden for the
    // current file type and layout are left out.
    static std::vector<TTabSheet*> VisibleTabs(TfIOPreviews& Dialog) {
        std::vector<TTabSheet*> tabs;
        for (int32_t i = 0; i < Dialog.PageControl1->PageCount(); ++i)
            if (Dialog.PageControl1->Pages(i)->TabVisible())
                tabs.push_back(Dialog.PageControl1->Pages(i));
        return tabs;
    }

    // The component under test has its own bitmap and a nil owner. params is declared after io, so
    // io already exists when the reference to its record is bound. Tests write the record that
    // DoPreviews reads and later check what OK wrote back.
    TVistrelIO io{nullptr};
    TIOParamsVals& params = io.IOParams();
    // Set only by the OnIOPreview handler that Run installs.
    bool shown = false;
};

} // namespace

TEST_F(IOPreviews, PagesFollowTheRequestAndTheRecordsFileType) {
    params.FileType = 6; // ICO has no page: nothing to show
    // With no page for this type, DoPreviews returns false and never offers a dialog.
    EXPECT_FALSE(Run(ipAuto, [](TfIOPreviews&) {}));
    EXPECT_FALSE(shown);

    // In the simplified layout, file type 3 under ipAuto leaves exactly one tab: the simplified
    // JPEG page, which is also active.
    io.SimplifiedParamsDialogs = true;
    params.FileType = 3;
    Run(ipAuto, [](TfIOPreviews& D) {
        EXPECT_EQ(VisibleTabs(D), std::vector<TTabSheet*>{D.TabSheetJPEG2});
        EXPECT_EQ(D.PageControl1->ActivePage(), D.TabSheetJPEG2);
    });
    EXPECT_TRUE(shown);

    // With ipAll both layouts show the same eight formats, but the simplified one swaps in the
    // second JPEG, TIFF and GIF pages. Both lists are sorted before comparing, so only which tabs
    // are visible is checked, not their order.
    for (bool simplified : {false, true}) {
        SCOPED_TRACE(simplified);
        io.SimplifiedParamsDialogs = simplified;
        params.FileType = 13;
        EXPECT_TRUE(Run(ipAll, [simplified](TfIOPreviews& D) {
            const std::vector<TTabSheet*> expected =
                simplified
                    ? std::vector<TTabSheet*>{D.TabSheetJPEG2, D.TabSheetTIFF2, D.TabSheetGIF2,
                                              D.TabSheetBMP1,  D.TabSheetPCX1,  D.TabSheetPNG1,
                                              D.TabSheetTGA1,  D.TabSheetJ20001}
                    : std::vector<TTabSheet*>{D.TabSheetJPEG1, D.TabSheetTIFF1, D.TabSheetGIF1,
                                              D.TabSheetBMP1,  D.TabSheetPCX1,  D.TabSheetPNG1,
                                              D.TabSheetTGA1,  D.TabSheetJ20001};
            std::vector<TTabSheet*> visible = VisibleTabs(D);
            std::sort(visible.begin(), visible.end());
            std::vector<TTabSheet*> sorted = expected;
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(visible, sorted);
            // A record of file type 13 opens on TabSheetJ20001.
            EXPECT_EQ(D.PageControl1->ActivePage(), D.TabSheetJ20001);
            D.Button1->Click();
        }));
        // Pressing OK on TabSheetJ20001 stores file type 14 in the record, replacing the 13 it
        // started with.
        EXPECT_EQ(params.FileType, 14);
    }
}

TEST_F(IOPreviews, SimplifiedLayoutScalesWithTheScreenAndTrimsThePages) {
    io.SimplifiedParamsDialogs = true;
    params.FileType = 8;
    const int32_t ppi = Screen->PixelsPerInch();
    Run(ipAll, [ppi](TfIOPreviews& D) {
        // Sizes are given at 96 pixels per inch and scaled by the screen's ppi with integer
        // division. At 96 ppi the page control is 122 pixels high and the dialog 360. At 120 ppi
        // they are 152 (152.5 truncated) and 450.
        EXPECT_EQ(D.PageControl1->Height(), ppi * 122 / 96);
        EXPECT_EQ(D.Height(), static_cast<int32_t>(ppi * 3.75));
        EXPECT_EQ(D.chkLockPreview->Top(), ppi * 302 / 96);
        EXPECT_EQ(D.PageControl1->ActivePage(), D.TabSheetPNG1);
        for (TControl* hidden : std::initializer_list<TControl*>{D.Label54, D.Panel1, D.GroupBox3})
            EXPECT_FALSE(hidden->Visible());
        EXPECT_TRUE(D.ComboBox10->Visible());
        // Unlike the sizes above, the original-size label's top is an unscaled 77 pixels.
        EXPECT_EQ(D.PNGSizes.Original->Top(), 77);
        EXPECT_EQ(D.PNGSizes.Original->Caption(), u"4608 bytes"); // 48 x 3 x 32
    });
}

// Each case types into one edit, presses OK and checks the stored value against what the typing
// should give.
TEST_F(IOPreviews, TypedNumbersFallBackToTheirDefaultsAndStayInRange) {
    struct Case {
        const char* Name;
        TVLFileFormatId FileType;
        std::function<void(TfIOPreviews&)> Type;
        std::function<void()> Check;
    };
    // Letters in the quality edit fall back to 50, not to the record's starting 80.
    const std::vector<Case> cases = {
        {"quality letters", 3, [](TfIOPreviews& D) { D.Edit22->SetText(u"abc"); },
         [&] { EXPECT_EQ(params.JpegQuality, 50); }},
        {"rate 5000", 14,
         [](TfIOPreviews& D) {
             // Typing 5000 is clamped: the track bar stops at 1000 and the edit is rewritten to
             // 1000. OK stores that as a rate of 1.0, so the edit shows the rate times 1000, and
             // 250 becomes 0.25.
             D.Edit15->SetText(u"5000");
             EXPECT_EQ(D.TrackBar1->Position(), 1000);
             EXPECT_EQ(D.Edit15->Text(), u"1000");
         },
         [&] { EXPECT_EQ(params.J2000Rate, 1.0); }},
        {"rate 250", 14, [](TfIOPreviews& D) { D.Edit15->SetText(u"250"); },
         [&] { EXPECT_EQ(params.J2000Rate, 0.25); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Reset before every case, so a fallback or clamp can be told apart from the value the
        // record started with.
        params.JpegQuality = 80;
        params.J2000Rate = 0.5;
        params.FileType = c.FileType;
        EXPECT_TRUE(Run(ipAll, [&c](TfIOPreviews& D) {
            c.Type(D);
            D.Button1->Click();
        }));
        c.Check();
    }
}

TEST_F(IOPreviews, TiffChoicesCascade) {
    struct Case {
        const char* Name;
        bool Simplified;
        std::function<void(TfIOPreviews&)> Choose;
        TVLTIFFCompression Compression;
        TVLTIFFPhotometric Photometric;
        int32_t Bits;
        int32_t Samples;
    };
    // The JPEG item is taken from the dialog's own mapping rather than a fixed index, so the cases
    // follow the order of the simplified compression combo.
    const int32_t jpegItem = TfIOPreviews::TIFFCompressionToItem(tcJPEG);
    const std::vector<Case> cases = {
        {"CMYK selects 16M", false,
         [](TfIOPreviews& D) {
             // In the full layout, item 5 of ComboBox3 (this case's CMYK) forces ComboBox4 to item
             // 4, so OK stores four samples of 8 bits.
             D.ComboBox3->Select(5);
             EXPECT_EQ(D.ComboBox4->ItemIndex(), 4);
         },
         tcNone, tpCMYK, 8, 4},
        {"16 colours select the palette", false,
         [](TfIOPreviews& D) {
             // Item 1 of ComboBox4 moves ComboBox3 to item 3, and OK stores one 4-bit sample with
             // the palette photometric.
             D.ComboBox4->Select(1);
             EXPECT_EQ(D.ComboBox3->ItemIndex(), 3);
         },
         tcNone, tpRGBPalette, 4, 1},
        {"grey from 16M selects 256", false,
         [](TfIOPreviews& D) {
             D.ComboBox3->Select(1);
             EXPECT_EQ(D.ComboBox4->ItemIndex(), 2);
         },
         tcNone, tpBlackIsZero, 8, 1},
        {"G4 fax, then 256", true,
         [](TfIOPreviews& D) {
             // In the simplified layout, item 4 of ComboBox16 resets ComboBox17 to item 0.
             // Choosing item 2 afterwards resets ComboBox16 to item 0, so the record ends
             // uncompressed with one 8-bit sample.
             D.ComboBox16->Select(4);
             EXPECT_EQ(D.ComboBox17->ItemIndex(), 0);
             D.ComboBox17->Select(2);
             EXPECT_EQ(D.ComboBox16->ItemIndex(), 0);
         },
         tcNone, tpBlackIsZero, 8, 1},
        {"JPEG, then 256", true,
         [jpegItem](TfIOPreviews& D) {
             // Choosing JPEG moves ComboBox17 to item 3. Item 2 keeps JPEG, so the record gets
             // tcJPEG, YCbCr and one 8-bit sample.
             D.ComboBox16->Select(jpegItem);
             EXPECT_EQ(D.ComboBox17->ItemIndex(), 3);
             D.ComboBox17->Select(2);
             EXPECT_EQ(D.ComboBox16->ItemIndex(), jpegItem);
         },
         tcJPEG, tpYCbCr, 8, 1},
        {"JPEG, then 16", true,
         [jpegItem](TfIOPreviews& D) {
             // Item 1 after JPEG drops the compression to item 0. The record gets 4 bits with no
             // compression while keeping YCbCr.
             D.ComboBox16->Select(jpegItem);
             D.ComboBox17->Select(1);
             EXPECT_EQ(D.ComboBox16->ItemIndex(), 0);
         },
         tcNone, tpYCbCr, 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        io.SimplifiedParamsDialogs = c.Simplified;
        // Every case starts from uncompressed 8-bit RGB with three samples, so each stored field
        // shows only what the cascade did.
        params.FileType = 1;
        params.TiffCompression = tcNone;
        params.TiffPhotometric = tpRGB;
        params.BitsPerSample = 8;
        params.SamplesPerPixel = 3;
        EXPECT_TRUE(Run(ipAuto, [&c](TfIOPreviews& D) {
            c.Choose(D);
            D.Button1->Click();
        }));
        EXPECT_EQ(params.TiffCompression, c.Compression);
        EXPECT_EQ(params.TiffPhotometric, c.Photometric);
        EXPECT_EQ(params.BitsPerSample, c.Bits);
        EXPECT_EQ(params.SamplesPerPixel, c.Samples);
    }
}

TEST_F(IOPreviews, DeflateShowsAsUncompressedAndIsKeptUntilAControlChanges) {
    for (bool change : {false, true}) {
        SCOPED_TRACE(change);
        params.FileType = 1;
        params.TiffCompression = tcDeflate;
        Run(ipAuto, [change](TfIOPreviews& D) {
            // A deflate record is shown as item 0 of ComboBox2. With no edit, OK keeps tcDeflate.
            // Changing any control (here Edit1 to 2) makes OK store the shown tcNone along with
            // image index 2.
            EXPECT_EQ(D.ComboBox2->ItemIndex(), 0);
            if (change) D.Edit1->SetText(u"2");
            D.Button1->Click();
        });
        EXPECT_EQ(params.TiffCompression, change ? tcNone : tcDeflate);
        EXPECT_EQ(params.TiffImageIndex, change ? 2 : 0);
    }
}

TEST_F(IOPreviews, GifColoursTransparencyAndEditsDroppedOnAPageChange) {
    params.FileType = 2;
    params.SamplesPerPixel = 3;
    params.GifTransparent = true;
    Run(ipAll, [](TfIOPreviews& D) {
        // Item 0 of ComboBox5 stores 1 bit per sample while SamplesPerPixel stays 3. Unchecking
        // CheckBox4 disables Panel3 and Label34 and clears GifTransparent on OK.
        D.ComboBox5->Select(0);
        D.CheckBox4->SetChecked(false);
        EXPECT_FALSE(D.Panel3->Enabled());
        EXPECT_FALSE(D.Label34->Enabled());
        D.Button1->Click();
    });
    EXPECT_EQ(params.BitsPerSample, 1);
    EXPECT_EQ(params.SamplesPerPixel, 3);
    EXPECT_FALSE(params.GifTransparent);

    Run(ipAll, [](TfIOPreviews& D) {
        // Item 7 stores 8 bits per sample.
        D.ComboBox5->Select(7);
        D.Button1->Click();
    });
    EXPECT_EQ(params.BitsPerSample, 8);

    Run(ipAll, [](TfIOPreviews& D) {
        // A choice left by moving to another page and back is dropped. The combo returns to item 7
        // from the record, Button4 is disabled again, and OK keeps 8 bits.
        D.ComboBox5->Select(2);
        PressTab(D, D.TabSheetJPEG1);
        PressTab(D, D.TabSheetGIF1);
        EXPECT_EQ(D.ComboBox5->ItemIndex(), 7);
        EXPECT_FALSE(D.Button4->Enabled());
        D.Button1->Click();
    });
    EXPECT_EQ(params.BitsPerSample, 8);
}

// A depth a file left is no request: a picture of many colours pasted after a 16-colour GIF was
// read keeps its colours in a TIFF. The dialog then shows that depth, and pressing OK asks for it:
// the same depth, chosen, reduces the next TIFF to 16 colours.
TEST_F(IOPreviews, TiffDepthChosenInTheDialogHoldsAndOneAFileLeftDoesNot) {
    // Saves the component's current picture and record as TIFF, loads the result into a separate
    // component, and counts distinct RGB values, ignoring alpha. A 48 x 32 picture can give at
    // most 1536.
    const auto coloursOfTiff = [this] {
        TMemoryStream stream;
        io.SaveToStreamTIFF(stream);
        EXPECT_FALSE(io.AbortingFlag);
        stream.SetPosition(0);
        TVistrelIO load(nullptr);
        load.LoadFromStreamTIFF(stream);
        const TBytes pixels = PixelsRGBA(*load.GetBitmap());
        std::set<uint32_t> colours;
        for (size_t i = 0; i + 3 < pixels.size(); i += 4)
            colours.insert(uint32_t(pixels[i]) << 16 | uint32_t(pixels[i + 1]) << 8 |
                           pixels[i + 2]);
        return colours.size();
    };
    // The GIF is written once from a 4-bit palette picture and read again by each paste, so every
    // paste leaves the record at 4 bits, as the file did.
    TMemoryStream gif;
    {
        TVistrelIO save(nullptr);
        FillPicture(*save.GetBitmap(), 48, 32, TVLPixelFormat::vl8p);
        save.IOParams().BitsPerSample = 4;
        save.IOParams().SamplesPerPixel = 1;
        save.SaveToStreamGIF(gif);
        ASSERT_FALSE(save.AbortingFlag);
    }
    // Reading the GIF sets BitsPerSample to 4. The noise then replaces the picture while that
    // depth stays in the record.
    const auto pasteAfterGif = [&] {
        gif.SetPosition(0);
        io.LoadFromStreamGIF(gif);
        ASSERT_FALSE(io.AbortingFlag);
        ASSERT_EQ(params.BitsPerSample, 4);
        FillNoise(*io.GetBitmap(), 48, 32, 9);
    };
    pasteAfterGif();
    // Saved straight away, all 1536 noise colours survive: the 4 bits the GIF left are not applied
    // to the TIFF.
    EXPECT_EQ(coloursOfTiff(), size_t{48 * 32});

    pasteAfterGif();
    params.FileType = 1;
    EXPECT_TRUE(Run(ipAuto, [](TfIOPreviews& D) {
        // The dialog opens on the depth the GIF left, and OK turns it into a request, so the next
        // save keeps at most 16 colours.
        EXPECT_EQ(D.ComboBox4->ItemIndex(), 1); // 16 colours
        D.Button1->Click();
    }));
    EXPECT_EQ(params.BitsPerSample, 4);
    EXPECT_LE(coloursOfTiff(), size_t{16});
}

TEST_F(IOPreviews, CancelAfterApplyKeepsTheAppliedValues) {
    // Makes Button4 visible. It is enabled once a control changes and disabled again after it
    // applies.
    io.SetPreviewsParams(IOPreviewsParamBit(ioppApplyButton));
    params.FileType = 3;
    params.JpegQuality = 80;
    EXPECT_FALSE(Run(ipAuto, [](TfIOPreviews& D) {
        EXPECT_TRUE(D.Button4->Visible());
        D.Edit22->SetText(u"33");
        EXPECT_TRUE(D.Button4->Enabled());
        // Applying writes 33 into the record at once. The later 44 is dropped by Button2, so
        // DoPreviews returns false while the record keeps 33.
        D.Button4->Click();
        EXPECT_FALSE(D.Button4->Enabled());
        D.Edit22->SetText(u"44");
        D.Button2->Click();
    }));
    EXPECT_EQ(params.JpegQuality, 33);
}

TEST_F(IOPreviews, JpegPreviewShowsTheEncodedSizeAndTheDecodedResult) {
    for (int32_t quality : {10, 100}) {
        SCOPED_TRACE(quality);
        // A separate component encodes the same picture at the same quality and decodes it, giving
        // the exact size and pixels the preview must reproduce.
        TVistrelIO reference(nullptr);
        reference.GetBitmap()->AssignImage(*io.GetBitmap());
        reference.IOParams().JpegQuality = quality;
        TMemoryStream encoded;
        reference.SaveToStreamJPEG(encoded);
        encoded.SetPosition(0);
        TVistrelIO decoded(nullptr);
        decoded.LoadFromStreamJPEG(encoded);
        const String expected = IntToStr(encoded.GetSize()) + u" bytes";

        params.FileType = 3;
        Run(ipAuto, [&](TfIOPreviews& D) {
            D.Edit22->SetText(IntToStr(quality));
            // Button3 runs the preview. Both JPEG pages' compressed-size labels must show the
            // reference byte count, the result view must hold the decoded pixels, and the progress
            // bar must be back at 0.
            D.Button3->Click();
            EXPECT_EQ(D.JPEG1Sizes.Compressed->Caption(), expected);
            EXPECT_EQ(D.JPEG2Sizes.Compressed->Caption(), expected);
            EXPECT_EQ(PixelsRGBA(*D.Vistrel2->GetVLBitmap()), PixelsRGBA(*decoded.GetBitmap()));
            EXPECT_EQ(D.ProgressBar1->Position(), 0);
        });
    }
}

TEST_F(IOPreviews, ColourPreviewsReduceTheSourceAsTheRecordSays) {
    struct Case {
        const char* Name;
        TVLFileFormatId FileType;
        std::function<void(TfIOPreviews&)> Choose;
        int32_t PaletteCount;  // of the result view's record; -1: not looked at
        TVLPixelFormat Format; // of the result view's bitmap
        bool SameAsSource;
        bool Grey;
    };
    // Each case makes one choice, previews it, and checks the result view: its record's palette,
    // its bitmap format, whether its pixels equal the source view's, and whether every pixel is
    // grey.
    const std::vector<Case> cases = {
        {"TIFF grey", 1, [](TfIOPreviews& D) { D.ComboBox3->Select(1); }, 0,
         TVLPixelFormat::vl24RGB, false, true},
        {"TIFF 16 colours", 1, [](TfIOPreviews& D) { D.ComboBox4->Select(1); }, 16,
         TVLPixelFormat::vl24RGB, false, false},
        {"TIFF CMYK", 1, [](TfIOPreviews& D) { D.ComboBox3->Select(5); }, 0,
         TVLPixelFormat::vl24RGB, true, false},
        {"BMP 32 bit", 5, [](TfIOPreviews& D) { D.ComboBox7->Select(4); }, -1,
         TVLPixelFormat::vl24RGB, true, false},
        {"BMP black and white", 5, [](TfIOPreviews& D) { D.ComboBox7->Select(0); }, -1,
         TVLPixelFormat::vl1g, false, true},
        {"GIF 4 colours", 2, [](TfIOPreviews& D) { D.ComboBox5->Select(1); }, 4,
         TVLPixelFormat::vl24RGB, false, false},
        {"PNG 256 colours", 8, [](TfIOPreviews& D) { D.ComboBox10->Select(1); }, 256,
         TVLPixelFormat::vl24RGB, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        params.FileType = c.FileType;
        // Reset before each case, so only the case's choice decides how the preview reduces the
        // source.
        params.TiffPhotometric = tpRGB;
        params.BitsPerSample = 8;
        params.SamplesPerPixel = 3;
        Run(ipAuto, [&](TfIOPreviews& D) {
            c.Choose(D);
            D.Button3->Click();
            TIOParamsVals& result = D.Vistrel2->GetIO()->IOParams();
            // A count of 0 must come with no palette pointer, and a positive count with one.
            if (c.PaletteCount >= 0) {
                EXPECT_EQ(result.GetPaletteCount(), c.PaletteCount);
                EXPECT_EQ(result.GetPalette() != nullptr, c.PaletteCount > 0);
            }
            TVLBitmap& shown = *D.Vistrel2->GetVLBitmap();
            EXPECT_EQ(shown.GetPixelFormat(), c.Format);
            const TBytes pixels = PixelsRGBA(shown);
            // Only the CMYK and 32-bit BMP cases keep every source pixel; each reduction changes
            // at least one.
            EXPECT_EQ(pixels == PixelsRGBA(*D.Vistrel1->GetVLBitmap()), c.SameAsSource);
            bool grey = true;
            for (size_t i = 0; i + 3 < pixels.size(); i += 4)
                grey = grey && pixels[i] == pixels[i + 1] && pixels[i] == pixels[i + 2];
            EXPECT_EQ(grey, c.Grey);
            // Joined, the four compressed-size captions must not read as exactly twelve dashes, so
            // the preview has to write some other text into at least one of them.
            EXPECT_NE(D.TIFF1Sizes.Compressed->Caption() + D.BMPSizes.Compressed->Caption() +
                          D.GIF1Sizes.Compressed->Caption() + D.PNGSizes.Compressed->Caption(),
                      u"------------");
        });
    }
}

TEST_F(IOPreviews, ResultViewFollowsZoomAndScrollAndTheCursorComesBack) {
    params.FileType = 11; // no TGA writer yet: the preview's encode fails
    Run(ipAuto, [](TfIOPreviews& D) {
        // Zoom and scroll set on the source view are mirrored by the result view.
        D.Vistrel1->SetZoom(400);
        D.Vistrel1->SetViewXY(20, 10);
        EXPECT_EQ(D.Vistrel2->ZoomX(), 400);
        EXPECT_EQ(D.Vistrel2->ViewX(), D.Vistrel1->ViewX());
        EXPECT_EQ(D.Vistrel2->ViewY(), D.Vistrel1->ViewY());
        // A cursor set before the preview must be back afterwards even when the encode fails, and
        // the progress bar must return to 0. The cursor is then reset so later tests start from
        // the default.
        Screen->SetCursor(crCross);
        D.Button3->Click();
        EXPECT_EQ(Screen->Cursor(), crCross);
        EXPECT_EQ(D.ProgressBar1->Position(), 0);
        Screen->SetCursor(crDefault);
    });
}

TEST_F(IOPreviews, ASixteenBitPictureKeepsItsFormatAndBytesWhenCancelled) {
    // Replaces the gradient with a 40 x 24 16-bit grey ramp, whose raw rows are kept to compare
    // after the dialog closes.
    FillPicture(*io.GetBitmap(), 40, 24, TVLPixelFormat::vl16g);
    const TBytes before = RawRows16(*io.GetBitmap());
    params.FileType = 3;
    EXPECT_FALSE(Run(ipAuto, [](TfIOPreviews& D) {
        // The source view shows a 24-bit copy, while Cancel leaves the component's own bitmap
        // 16-bit with the same bytes.
        EXPECT_EQ(D.Vistrel1->GetVLBitmap()->GetPixelFormat(), TVLPixelFormat::vl24RGB);
        D.Button2->Click();
    }));
    EXPECT_EQ(io.GetBitmap()->GetPixelFormat(), TVLPixelFormat::vl16g);
    EXPECT_EQ(RawRows16(*io.GetBitmap()), before);
}

namespace {

// The palette dialog the parameters dialog opened, or nil.
TVistrelPaletteDialog* OpenPaletteDialog(TfIOPreviews& Dialog) {
    // Scans the components the dialog owns and returns the first palette dialog it finds, or nil
    // when the picker has not created one.
    for (int32_t i = 0; i < Dialog.ComponentCount(); ++i)
        if (auto* palette = dynamic_cast<TVistrelPaletteDialog*>(Dialog.Components(i)))
            return palette;
    return nullptr;
}

// Clicks Swatch; inside the palette dialog it opens, Pick runs once and the dialog is cancelled
// unless Pick closed it.
void PickFromPalette(TfIOPreviews& Dialog, TPanel* Swatch,
                     const std::function<void(TVistrelPaletteDialog&)>& Pick) {
    // The swatch click runs the palette dialog modally inside Perform, and this timer fires within
    // that loop. That is why the timer and the flag can live on this stack frame.
    bool opened = false;
    TTimer timer(nullptr);
    timer.SetInterval(1);
    timer.SetOnTimer([&](TObject*) {
        timer.SetEnabled(false);
        TVistrelPaletteDialog* palette = OpenPaletteDialog(Dialog);
        ASSERT_NE(palette, nullptr);
        opened = true;
        Pick(*palette);
        // Cancelling ends the palette dialog's modal loop, so the swatch click can return.
        if (palette->ModalResult() == mrNone) palette->SetModalResult(mrCancel);
    });
    Swatch->Perform(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    Swatch->Perform(WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    // False means the click opened no dialog in which the timer could run Pick.
    EXPECT_TRUE(opened);
}

// Highlights the swatch at Index of a palette dialog by moving the mouse over it.
void Highlight(TVistrelPaletteDialog& Palette, int32_t Index) {
    // Aims 3 pixels inside the swatch's rectangle as the palette dialog lays it out, so the move
    // lands on that swatch.
    const TRect swatch = TVistrelPaletteDialog::SwatchRect(Index);
    Palette.Perform(WM_MOUSEMOVE, 0, MAKELPARAM(swatch.Left + 3, swatch.Top + 3));
}

} // namespace

TEST_F(IOPreviews, PickersOfferThePaletteOfTheLastPreviewAndNoMore) {
    params.FileType = 2;
    params.GifTransparent = true;
    TVLRGB picked{};
    Run(ipAuto, [&](TfIOPreviews& D) {
        // The 4-colour preview leaves a four-entry palette in the result view's record.
        D.ComboBox5->Select(1); // 4 colours
        D.Button3->Click();
        D.ComboBox5->Select(7); // 256, no new preview: the picker keeps the 4 entries
        const TVLRGB* palette = D.Vistrel2->GetIO()->IOParams().GetPalette();
        // Entry 3, the last of the four, is kept to compare with what the picker sets.
        picked = palette[3];
        PickFromPalette(D, D.Panel3, [](TVistrelPaletteDialog& P) {
            // The picker's cancel caption comes from the system-language message table, with an
            // accelerator mark.
            EXPECT_EQ(P.CancelButton->Caption(), u"&" + GetLanguageMessage(msgCancel, msSystem));
            // Index 4 lies past the four entries, so hovering it selects nothing. Index 3 is then
            // highlighted, and a click at (400, 100) accepts it.
            Highlight(P, 4);
            EXPECT_EQ(P.SelectedIndex, -1);
            Highlight(P, 3);
            P.Perform(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(400, 100));
            P.Perform(WM_LBUTTONUP, 0, MAKELPARAM(400, 100));
        });
        EXPECT_EQ(D.Panel3->Color(), RGBTripleToColor(picked));
        D.Button1->Click();
    });
    EXPECT_EQ(params.BitsPerSample, 8); // the choice made before the picker opened survives
    // The transparent colour stored on OK matches the picked entry channel by channel.
    EXPECT_EQ(params.GifTransparentColor.Get().r, picked.r);
    EXPECT_EQ(params.GifTransparentColor.Get().g, picked.g);
    EXPECT_EQ(params.GifTransparentColor.Get().b, picked.b);

    // A palette shorter than its bits promise (one copied from a file) is shown as it is.
    params.FileType = 8;
    Run(ipAuto, [](TfIOPreviews& D) {
        D.ComboBox10->Select(1);
        D.Button3->Click();
        TIOParamsVals& result = D.Vistrel2->GetIO()->IOParams();
        // After a 256-colour preview, the result record is given a five-entry palette. The picker
        // offers exactly those five, so hovering index 5 selects nothing.
        result.AllocPalette(5);
        const TColor before = D.Panel1->Color();
        PickFromPalette(D, D.Panel1, [](TVistrelPaletteDialog& P) {
            Highlight(P, 5);
            EXPECT_EQ(P.SelectedIndex, -1);
            Highlight(P, 4);
            EXPECT_EQ(P.SelectedIndex, 4);
        });
        EXPECT_EQ(D.Panel1->Color(), before); // cancelled
    });
}

TEST_F(IOPreviews, CaptionsComeFromTheMessageTables) {
    // Captions follow the component's MsgLanguage. Labels are reached by name through
    // FindComponent.
    io.MsgLanguage = msItalian;
    params.FileType = 3;
    Run(ipAuto, [](TfIOPreviews& D) {
        EXPECT_EQ(D.Caption(), GetLanguageMessage(msgParametersPreview, msItalian));
        const auto label = [&D](const char16_t* Name) {
            return static_cast<TLabel*>(D.FindComponent(Name))->Caption();
        };
        EXPECT_EQ(label(u"Label23"), GetLanguageMessage(msgQuality, msItalian) + u":");
        EXPECT_EQ(label(u"Label58"), GetLanguageMessage(msgOriginalSize, msItalian) + u":");
        // Group box captions carry a space on each side, labels end with a colon, and the cancel
        // caption starts with an ampersand.
        EXPECT_EQ(D.GroupBox5->Caption(), u" " + GetLanguageMessage(msgAdvanced, msItalian) + u" ");
        EXPECT_EQ(D.CheckBox6->Caption(), GetLanguageMessage(msgInterlaced, msItalian));
        EXPECT_EQ(D.CancelCaption, u"&" + GetLanguageMessage(msgCancel, msItalian));
        EXPECT_NE(D.Button2->Caption(), u"Cancel");
    });
}

TEST_F(IOPreviews, BlackAndWhitePreviewsUseTheComponentsDitherMethod) {
    // Noise is used so that the two dither methods give visibly different black-and-white results.
    FillNoise(*io.GetBitmap(), 40, 30, 7);
    std::vector<TBytes> results;
    for (uint8_t method : {uint8_t(1), uint8_t(0)}) {
        SCOPED_TRACE(int(method));
        TVLBitmap expected;
        expected.AssignImage(*io.GetBitmap());
        TVistrelProc reference(nullptr);
        // The expected picture is the same noise run through ConvertTo(2, method != 0) on a
        // processing component attached to a copy.
        reference.SetAttachedBitmap(&expected);
        reference.ConvertTo(2, method != 0);
        // The preview for ComboBox7 item 0 must equal that conversion, so it has to use the
        // component's default dither method.
        io.SetDefaultDitherMethod(method);
        params.FileType = 5;
        Run(ipAuto, [&](TfIOPreviews& D) {
            D.ComboBox7->Select(0);
            D.Button3->Click();
            EXPECT_EQ(PixelsRGBA(*D.Vistrel2->GetVLBitmap()), PixelsRGBA(expected));
        });
        // Each method's expected pixels are kept so the two runs can be compared afterwards.
        results.push_back(PixelsRGBA(expected));
    }
    EXPECT_NE(results[0], results[1]); // threshold and ordered dither tell apart
}

TEST_F(IOPreviews, ResizingPaintsTheChosenDialogBackground) {
    params.FileType = 3;
    // DialogsBackground is global, so it is saved here and restored after the three styles.
    const uint8_t saved = DialogsBackground;
    for (uint8_t style : {uint8_t(0), uint8_t(1), uint8_t(2)}) {
        SCOPED_TRACE(int(style));
        DialogsBackground = style;
        Run(ipAuto, [style](TfIOPreviews& D) {
            // Widening the dialog by 10 pixels triggers the resize that repaints Image1. Style 0
            // paints nothing and leaves a zero-width bitmap.
            D.SetWidth(D.Width() + 10);
            TBitmap* painted = D.Image1->Picture()->Bitmap();
            if (style == 0) {
                EXPECT_EQ(painted->Width(), 0);
                return;
            }
            TBitmap expected;
            if (style == 1)
                PaintStripedBackground(&expected, D.Image1->Width(), D.Image1->Height());
            else
                PaintTexturedBackground(&expected, D.Image1->Width(), D.Image1->Height());
            ASSERT_EQ(painted->Width(), D.Image1->Width());
            ASSERT_EQ(painted->Height(), D.Image1->Height());
            // Samples every 7th row and every 13th column against the same painter run at Image1's
            // size, rather than comparing every pixel.
            for (int32_t y = 0; y < painted->Height(); y += 7)
                for (int32_t x = 0; x < painted->Width(); x += 13)
                    ASSERT_EQ(painted->Canvas()->Pixels(x, y), expected.Canvas()->Pixels(x, y));
        });
    }
    DialogsBackground = saved;
}
