// The about box and the shortcut list as the toolkit shows them off screen: the about box's face
// handed to the window against the picture premultiplied here, its size and place, a click and
// Esc closing it; the shortcut list's text and layout, Enter, Esc and Close ending it; F1 and
// Help > About opening them over the main window.
#include "app/formAbout.h"
#include "app/formMain.h"
#include "app/formMessage.h"
#include "app/formShortcut.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Memo.h"
#include "platform/ui/NativeWindow.h"
#include "platform/ui/StdCtrls.h"
#include "raster/RasterStartup.h"
#include "tests/ExternalTool.h"
#include "tests/app/ImagingStartup.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

#include "app/AboutPicture.inc"

// Queues Action on the event loop with a zero timeout, so it runs only once the ShowModal called
// after it has entered its own loop; every test here sets up its Later before the blocking
// ShowModal or click for this reason.
void Later(std::function<void()> Action) {
    QTimer::singleShot(0, std::move(Action));
}

// The toolkit widget behind a control's handle, which is the target the tests send synthetic key
// and mouse events to.
QWidget* ClientOf(TWinControl& Control) {
    return platform::detail::NativeWindowOf(Control.Handle())->Client;
}

// Both events go through sendEvent, so they are handled before PressKey returns; no text is
// attached, so the receiver sees only the key code.
void PressKey(QWidget* Target, int Key, Qt::KeyboardModifiers Modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, Key, Modifiers);
    QApplication::sendEvent(Target, &press);
    QKeyEvent release(QEvent::KeyRelease, Key, Modifiers);
    QApplication::sendEvent(Target, &release);
}

// The press reports the left button held and the release reports no buttons held, with the global
// point mapped from the widget-local one.
void ClickAt(QWidget* Target, QPointF At) {
    const QPointF global = Target->mapToGlobal(At);
    QMouseEvent press(QEvent::MouseButtonPress, At, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(Target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, At, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(Target, &release);
}

// Straight ARGB to premultiplied: each colour times alpha / 255 held in single precision, the
// product rounded to the nearest integer with halves to even; all 0 where alpha is 0.
QRgb Premultiplied(QRgb Pixel) {
    const int alpha = qAlpha(Pixel);
    // A fully transparent pixel loses its colour as well, so the whole word is 0.
    if (alpha == 0) return 0;
    // The factor is rounded to float before the multiply, and nearbyint under the default rounding
    // mode sends halves to even; for example alpha 128 gives a factor of about 0.50196, and a
    // value of 100 becomes 50.196, which rounds to 50.
    const float factor = static_cast<float>(alpha) / 255.0f;
    const auto scaled = [&](int Value) {
        return static_cast<int>(std::nearbyint(static_cast<double>(Value) * factor));
    };
    return qRgba(scaled(qRed(Pixel)), scaled(qGreen(Pixel)), scaled(qBlue(Pixel)), alpha);
}

// Where the text Text in Tahoma of Size points at (X, Y) may draw, with a margin for smoothing.
QRect TextArea(int X, int Y, int Size, const String& Text) {
    // The bitmap is used only to measure the text in the given font. The 2-pixel margin on each
    // side widens the box by 4; at (165, 37) the box starts at (163, 35).
    TBitmap measure;
    measure.Canvas()->Font()->SetName(u"Tahoma");
    measure.Canvas()->Font()->SetSize(Size);
    return QRect(X - 2, Y - 2, measure.Canvas()->TextWidth(Text) + 4,
                 measure.Canvas()->TextHeight(Text) + 4);
}

// Each test gets the raster library started before it and finished after it.
class HelpWindows : public testing::Test {
protected:
    void SetUp() override { raster::InitializeRasterLibrary(); }
    void TearDown() override { raster::FinalizeRasterLibrary(); }
};

} // namespace

TEST_F(HelpWindows, TheAboutBoxShowsThePremultipliedPictureWithTheVersionOnIt) {
    // Converted to straight-alpha ARGB32 so that pixel() yields unpremultiplied values to feed
    // Premultiplied.
    const QImage picture = QImage::fromData(AboutPicturePng, sizeof(AboutPicturePng))
                               .convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(picture.size(), QSize(329, 200));
    TForm owner(nullptr);
    owner.SetBounds(100, 80, 707, 553);
    owner.Show();
    TfAbout about(&owner);
    QImage face;
    TRect bounds;
    bool keyboardInBox = false;
    // Runs inside the modal loop of the ShowModal call below, while the box is still shown, so the
    // layered face and the bounds can be read before Esc closes it.
    Later([&] {
        face = platform::detail::NativeWindowOf(about.Handle())->Layered;
        bounds = TRect{about.Left(), about.Top(), about.Width(), about.Height()};
        // Esc where the window's keyboard focus is (the offscreen platform activates no window):
        // the box takes it itself.
        QWidget* focus = ClientOf(about)->window()->focusWidget();
        keyboardInBox = focus == ClientOf(about);
        // When the focus check fails, the box is closed directly so that ShowModal still returns
        // and the test fails rather than hangs.
        if (keyboardInBox)
            PressKey(focus, Qt::Key_Escape);
        else
            about.Close();
    });
    about.ShowModal();
    EXPECT_TRUE(keyboardInBox);
    EXPECT_FALSE(about.Visible());
    EXPECT_EQ(about.Caption(), u"About Solvaneview");
    EXPECT_EQ(about.BorderStyle(), bsNone);
    // The box is centred on its owner: left 100 + (707 − 329) / 2 = 289, top 80 + (553 − 200) / 2
    // = 256 with integer division.
    EXPECT_EQ(bounds, (TRect{owner.Left() + (owner.Width() - 329) / 2,
                             owner.Top() + (owner.Height() - 200) / 2, 329, 200}));
    ASSERT_EQ(face.size(), QSize(329, 200));
    // Converting to premultiplied makes the raw scan-line words directly comparable with
    // Premultiplied(source).
    face = face.convertToFormat(QImage::Format_ARGB32_Premultiplied);

    const QRect release = TextArea(165, 37, 10, u"Beta2");
    const QRect version = TextArea(44, 58, 7, u"ver 1.0.2.195 (2008.12.17)");
    int releaseRed = 0, versionWhite = 0, changedInText = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 329; ++x) {
            const QRgb shown = reinterpret_cast<const QRgb*>(face.constScanLine(y))[x];
            const QRgb source = picture.pixel(x, y);
            // Alpha must match everywhere, including inside the text boxes, so the drawn text may
            // change colour but never transparency.
            ASSERT_EQ(qAlpha(shown), qAlpha(source)) << x << "," << y;
            const bool inText = release.contains(x, y) || version.contains(x, y);
            if (!inText) {
                ASSERT_EQ(shown, Premultiplied(source)) << x << "," << y;
                continue;
            }
            changedInText += shown != Premultiplied(source);
            // Only opaque pixels are matched against the text colours, since at alpha 255 the
            // premultiplied and straight colours are equal.
            if (qAlpha(shown) != 255) continue;
            releaseRed += release.contains(x, y) && shown == qRgba(254, 0, 0, 255);
            versionWhite += version.contains(x, y) && shown == qRgba(245, 245, 245, 255);
        }
    EXPECT_GT(changedInText, 0);
    EXPECT_GT(releaseRed, 0);
    EXPECT_GT(versionWhite, 0);

    // A click anywhere closes it as well.
    Later([&] { ClickAt(ClientOf(about), QPointF(30, 150)); });
    // The same box object is shown a second time, this time to be closed by the click.
    about.ShowModal();
    EXPECT_FALSE(about.Visible());
}

TEST(PremultipliedBitmap, RoundsHalvesToEvenWithASinglePrecisionFactor) {
    // Every colour value at every alpha, against the premultiplication computed here.
    std::vector<uint32_t> pixels;
    for (uint32_t alpha = 0; alpha < 256; ++alpha)
        for (uint32_t value = 0; value < 256; ++value)
            pixels.push_back(alpha << 24 | value << 16 | (255 - value) << 8 | (value * 7 & 0xFF));
    TPngImage png;
    png.SetPixels(256, 256, pixels.data());
    TBitmap bitmap;
    PngToPremultipliedBitmap(bitmap, png);
    ASSERT_EQ(bitmap.PixelFormat(), pf32bit);
    ASSERT_EQ(bitmap.Width(), 256);
    ASSERT_EQ(bitmap.Height(), 256);
    for (int32_t y = 0; y < 256; ++y) {
        const auto* row = static_cast<const uint32_t*>(bitmap.ScanLine(y));
        for (int32_t x = 0; x < 256; ++x)
            ASSERT_EQ(row[x], Premultiplied(pixels[static_cast<size_t>(y * 256 + x)]))
                << x << "," << y;
    }
}

namespace {

// The list as the table of shortcut keys gives it: key, tabs, description; lines 22 and 31
// are empty.
std::vector<String> ExpectedShortcutLines() {
    const struct {
        const char* Key;
        int Tabs;
        const char* Description;
    } rows[] = {
        {"Ctrl+O", 2, "Open"},
        {"Ctrl+S", 2, "Save As"},
        {"Delete", 2, "Delete File"},
        {"Alt+X", 2, "Exit Program"},
        {"ESC", 2, "Minimize Window"},
        {"Ctrl+C", 2, "Copy Image"},
        {"Shift+Ctrl+C", 1, "Copy File"},
        {"Shift+Ctrl+X", 1, "Cut File"},
        {"PageUp", 2, "Previous Image"},
        {"PageDown", 1, "Next Image"},
        {"Home", 2, "First Image"},
        {"End", 2, "Last Image"},
        {"Num + ", 2, "Zoom In"},
        {"Num -", 2, "Zoom Out"},
        {"Num *", 2, "Zoom 100%"},
        {"B", 2, "Set background color"},
        {"A", 2, "Toggle Auto Window Size"},
        {"F", 2, "Toggle Fit Image to Window"},
        {"Ctrl+Left", 2, "Rotate Left"},
        {"Ctrl+Right", 1, "Rotate Right"},
        {"F1", 2, "Shortcut Keys"},
        {nullptr, 0, nullptr},
        {"Left", 2, "Scroll Left (10 pixels)"},
        {"Right", 2, "Scroll Right (10 pixels)"},
        {"Up", 2, "Scroll Up (10 pixels)"},
        {"Down", 2, "Scroll Down (10 pixels)"},
        {"Shift+Left", 1, "Scroll Left (Window Width)"},
        {"Shift+Right", 1, "Scroll Right (Window Width)"},
        {"Shift+Up", 2, "Scroll Up (Window Height)"},
        {"Shift+Down", 1, "Scroll Down (Window Height)"},
        {nullptr, 0, nullptr},
        {"Wheel Down", 1, "Next Image"},
        {"Wheel Up", 1, "Previous Image"},
        {"Ctrl+Wheel Down", 1, "Zoom Out"},
        {"Ctrl+Wheel Up", 1, "Zoom In"},
    };
    std::vector<String> lines;
    // A row whose Key is null becomes an empty line; otherwise the line is the key, Tabs tab
    // characters, and then the description.
    for (const auto& row : rows)
        lines.push_back(row.Key == nullptr
                            ? String()
                            : StrFromUtf8(std::string(row.Key) + std::string(row.Tabs, '\t') +
                                          row.Description));
    return lines;
}

QPlainTextEdit* MemoField(TfShortcut& List) {
    return ClientOf(*List.Memo1)->findChild<QPlainTextEdit*>();
}

} // namespace

TEST_F(HelpWindows, TheShortcutListHoldsTheTableAndEndsWithEnterEscAndClose) {
    const std::vector<String> expected = ExpectedShortcutLines();
    // 33 table rows plus the two empty separator lines.
    ASSERT_EQ(expected.size(), 35u);
    const struct {
        const char* Why;
        std::function<void(TfShortcut&)> End;
    } cases[] = {
        {"Enter in the memo", [](TfShortcut& L) { PressKey(MemoField(L), Qt::Key_Return); }},
        {"Esc in the memo", [](TfShortcut& L) { PressKey(MemoField(L), Qt::Key_Escape); }},
        {"Close clicked", [](TfShortcut& L) { L.btnClose->Click(); }},
    };
    // Each way of ending the list gets a fresh window, so one case's closing cannot affect the
    // next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Why);
        TfShortcut list(nullptr);
        EXPECT_EQ(list.Caption(), u"Shortcut Keys");
        EXPECT_EQ(list.BorderStyle(), bsSizeToolWin);
        bool focused = false;
        TRect button, memo;
        // Focus and geometry are read inside the modal loop, before c.End closes the window.
        Later([&] {
            focused = list.Memo1->Focused();
            button = TRect{list.btnClose->Left(), list.btnClose->Top(), list.btnClose->Width(),
                           list.btnClose->Height()};
            memo = TRect{list.Memo1->Left(), list.Memo1->Top(), list.Memo1->Width(),
                         list.Memo1->Height()};
            c.End(list);
        });
        // All three endings, Esc included, return mrOk.
        EXPECT_EQ(list.ShowModal(), mrOk);
        EXPECT_FALSE(list.Visible());
        EXPECT_TRUE(focused);
        EXPECT_EQ(list.ClientWidth(), 492);
        EXPECT_EQ(list.ClientHeight(), 379);
        EXPECT_EQ(button, (TRect{408, 6, 75, 25}));
        // The memo takes the full client width and leaves 35 pixels at the bottom for the button
        // row.
        EXPECT_EQ(memo, (TRect{0, 0, 492, 379 - 35}));
        EXPECT_EQ(list.btnClose->Caption(), u"&Close");
        EXPECT_TRUE(list.Memo1->ReadOnly());
        EXPECT_EQ(list.Memo1->ScrollBars(), ssVertical);
        EXPECT_EQ(list.Memo1->Lines(), expected); // Enter typed nothing into it
    }
    // The button keeps its distance to the right edge when the window grows.
    TfShortcut list(nullptr);
    int32_t left = 0;
    Later([&] {
        list.SetClientSize(600, 379);
        left = list.btnClose->Left();
        list.btnClose->Click();
    });
    list.ShowModal();
    // The right margin of 492 − 408 = 84 is kept when the window is widened to 600.
    EXPECT_EQ(left, 600 - 84);
}

TEST_F(HelpWindows, F1AndHelpAboutOpenTheirWindowsOverTheMainWindow) {
    ScratchFolder root;
    setenv("XDG_CONFIG_HOME", (root.Path() / "config").c_str(), 1);
    fMessage = new TfMessage(nullptr);
    {
        TfMain main(nullptr);
        Application->SetMainForm(&main);
        main.Show();
        // Counted before, so that 408 can show the two help windows were freed and not left owned
        // by the main window.
        const int32_t owned = main.ComponentCount();
        String shortcutCaption, aboutCaption;
        Later([&] {
            // Returns without acting when the window did not open, so the EXPECT below fails
            // instead of the callback dereferencing null.
            if (fShortcut == nullptr) return;
            shortcutCaption = fShortcut->Caption();
            PressKey(MemoField(*fShortcut), Qt::Key_Escape);
        });
        // The key runs the list's modal loop, and the Later callback ends it, all before PressKey
        // returns.
        PressKey(ClientOf(*main.View), Qt::Key_F1);
        EXPECT_EQ(shortcutCaption, u"Shortcut Keys");
        EXPECT_EQ(fShortcut, nullptr);
        Later([&] {
            if (fAbout == nullptr) return;
            aboutCaption = fAbout->Caption();
            PressKey(ClientOf(*fAbout), Qt::Key_Escape);
        });
        main.miAbout->Click();
        EXPECT_EQ(aboutCaption, u"About Solvaneview");
        EXPECT_EQ(fAbout, nullptr);
        EXPECT_EQ(main.ComponentCount(), owned); // both freed on closing
        Application->SetMainForm(nullptr);
    }
    delete fMessage;
    fMessage = nullptr;
}

// Unlike the read-only shortcut memo, an editable memo keeps Enter for itself even with a Default
// button on the form, while Esc still reaches the Cancel button.
TEST_F(HelpWindows, AnEditableMemoTakesEnterAndLeavesEscToTheForm) {
    TForm form(nullptr);
    auto* memo = new TMemo(&form);
    memo->SetParent(&form);
    memo->SetLines({u"first"});
    auto* ok = new TButton(&form);
    ok->Default = true;
    ok->ModalResult = mrOk;
    ok->SetParent(&form);
    auto* cancel = new TButton(&form);
    cancel->Cancel = true;
    cancel->ModalResult = mrCancel;
    cancel->SetParent(&form);
    form.ActiveControl = memo;
    std::vector<String> afterEnter;
    Later([&] {
        QPlainTextEdit* field = ClientOf(*memo)->findChild<QPlainTextEdit*>();
        // With the cursor at the end, Return appends an empty line after "first" instead of
        // splitting the text.
        field->moveCursor(QTextCursor::End);
        PressKey(field, Qt::Key_Return);
        afterEnter = memo->Lines();
        PressKey(field, Qt::Key_Escape);
    });
    // mrCancel shows that Esc reached the Cancel button and that the earlier Enter never triggered
    // the Default button.
    EXPECT_EQ(form.ShowModal(), mrCancel);
    EXPECT_EQ(afterEnter, (std::vector<String>{u"first", u""}));
}
