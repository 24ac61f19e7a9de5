// Paints as the toolkit delivers them to our windows: a window repainted whole reaches the
// screen once, also when its painting went through a device context of its surface; a window
// seen nowhere or only in a margin of plain colour keeps no surface until its pixels are needed.
#include "platform/ui/Controls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/NativeWindow.h"
#include "platform/ui/WinUser.h"
#include "tests/platform/ui/PumpUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <QEvent>
#include <QImage>
#include <QObject>
#include <QWidget>

namespace {

// Fills its client area through its canvas, which hands its window's surface out.
class TCanvasPainter : public TCustomControl {
public:
    using TCustomControl::TCustomControl;

protected:
    void Paint() override {
        Canvas()->Brush()->SetColor(clGreen);
        Canvas()->FillRect(Rect(0, 0, ClientWidth(), ClientHeight()));
    }
};

// Gives up its window in the middle of its first paint, as a control that recreates its window
// from a paint handler does.
class TSelfDestroyingPainter : public TCustomControl {
public:
    using TCustomControl::TCustomControl;
    bool Destroyed = false;

protected:
    void Paint() override {
        Canvas()->Brush()->SetColor(clGreen);
        Canvas()->FillRect(Rect(0, 0, ClientWidth(), ClientHeight()));
        if (Destroyed) return;
        Destroyed = true;
        DestroyHandle();
    }
};

// Counts the toolkit's paint events of the widget it watches.
class TPaintCounter : public QObject {
public:
    int Count = 0;

protected:
    bool eventFilter(QObject*, QEvent* Event) override {
        if (Event->type() == QEvent::Paint) ++Count;
        return false;
    }
};

// Rounds of the message loop, each followed by a short pause, so that an update posted by a
// round has its turn.
void Settle() {
    for (int round = 0; round < 50; ++round) {
        Application->ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

TEST(DesktopPaint, AWholeRepaintThroughTheCanvasReachesTheScreenOnce) {
    TForm form(nullptr);
    form.SetBounds(0, 0, 240, 160);
    auto* control = new TCanvasPainter(&form);
    control->SetParent(&form);
    control->SetBounds(0, 0, 120, 80);
    form.Show();
    QWidget* client = platform::detail::NativeWindowOf(control->Handle())->Client;
    ASSERT_NE(client, nullptr);
    TPaintCounter counter;
    client->installEventFilter(&counter);
    PumpUntil([&] { return counter.Count > 0; });
    Settle();
    for (int repaint = 0; repaint < 3; ++repaint) {
        SCOPED_TRACE(repaint);
        counter.Count = 0;
        control->Invalidate();
        PumpUntil([&] { return counter.Count > 0; });
        Settle();
        EXPECT_EQ(counter.Count, 1);
    }
    client->removeEventFilter(&counter);
}

// Fills its client area with its colour through its canvas and counts its paints.
class TColorPainter : public TCustomControl {
public:
    using TCustomControl::TCustomControl;
    int32_t Paints = 0;

protected:
    void Paint() override {
        ++Paints;
        Canvas()->Brush()->SetColor(Color());
        Canvas()->FillRect(Rect(0, 0, ClientWidth(), ClientHeight()));
    }
};

TEST(DesktopPaint, AParentWhollyCoveredByAChildMakesNoSurfaceUntilTheChildIsHidden) {
    TForm form(nullptr);
    form.SetBounds(0, 0, 200, 150);
    auto* parent = new TColorPainter(&form);
    parent->SetColor(clRed);
    parent->SetParent(&form);
    parent->SetBounds(10, 10, 80, 60);
    auto* child = new TColorPainter(&form);
    child->SetColor(clBlue);
    child->SetParent(parent);
    child->SetBounds(0, 0, 80, 60);
    form.Show();
    PumpUntil([&] { return child->Paints > 0; });
    Settle();
    // Invalid but never seen: neither painted nor given pixels.
    const platform::detail::TNativeWindow* window = parent->NativeWindow();
    EXPECT_EQ(parent->Paints, 0);
    EXPECT_EQ(window->Surface, nullptr);
    EXPECT_NE(child->NativeWindow()->Surface, nullptr);

    // Uncovered, the parent paints what is there, and the toolkit shows it.
    child->Hide();
    PumpUntil([&] { return parent->Paints > 0; });
    ASSERT_NE(window->Surface, nullptr);
    const QImage shown = window->Client->grab().toImage();
    ASSERT_EQ(shown.size(), QSize(80, 60));
    for (const QPoint p : {QPoint(0, 0), QPoint(40, 30), QPoint(79, 59)}) {
        EXPECT_EQ(shown.pixel(p) & 0xFFFFFFu, 0xFF0000u) << p.x() << "," << p.y();
        EXPECT_EQ(GetPixel(GetDC(parent->Handle()), p.x(), p.y()), static_cast<COLORREF>(clRed));
    }
}

// Paints nothing but its background.
class TBackgroundOnly : public TCustomControl {
public:
    using TCustomControl::TCustomControl;
    int32_t Paints = 0;

protected:
    void Paint() override { ++Paints; }
};

TEST(DesktopPaint, AParentSeenOnlyInAMarginShowsItsBackgroundWithoutASurface) {
    TForm form(nullptr);
    form.SetBounds(0, 0, 200, 150);
    auto* parent = new TBackgroundOnly(&form);
    parent->SetColor(clLime);
    parent->SetParent(&form);
    parent->SetBounds(10, 10, 80, 60);
    auto* child = new TColorPainter(&form);
    child->SetColor(clBlue);
    child->SetParent(parent);
    child->SetBounds(1, 1, 78, 58);
    form.Show();
    PumpUntil([&] { return parent->Paints > 0 && child->Paints > 0; });
    Settle();
    const platform::detail::TNativeWindow* window = parent->NativeWindow();
    EXPECT_EQ(window->Surface, nullptr);
    const QImage shown = window->Client->grab().toImage();
    ASSERT_EQ(shown.size(), QSize(80, 60));
    const struct {
        QPoint At;
        QRgb Rgb;
    } cases[] = {
        {{0, 0}, 0x00FF00}, {{79, 59}, 0x00FF00}, {{0, 30}, 0x00FF00}, {{40, 30}, 0x0000FF}};
    for (const auto& c : cases)
        EXPECT_EQ(shown.pixel(c.At) & 0xFFFFFFu, c.Rgb) << c.At.x() << "," << c.At.y();

    // Asked for, the surface is made with what the window painted, also under the child.
    const HDC dc = GetDC(parent->Handle());
    ASSERT_NE(dc, nullptr);
    EXPECT_NE(window->Surface, nullptr);
    for (const QPoint p : {QPoint(0, 0), QPoint(79, 59), QPoint(40, 30)})
        EXPECT_EQ(GetPixel(dc, p.x(), p.y()), static_cast<COLORREF>(clLime))
            << p.x() << "," << p.y();
}

// Keeps its pixels where they were when resized (no redraw class styles).
class TNoRedraw : public TBackgroundOnly {
public:
    using TBackgroundOnly::TBackgroundOnly;

protected:
    void CreateParams(TCreateParams& Params) override {
        TBackgroundOnly::CreateParams(Params);
        Params.WindowClass.style &= ~(CS_HREDRAW | CS_VREDRAW);
    }
};

TEST(DesktopPaint, ASurfaceMadeLateHoldsTheColoursOfEachResize) {
    TForm form(nullptr);
    auto* control = new TNoRedraw(&form);
    control->SetColor(clLime);
    control->SetParent(&form);
    control->SetBounds(0, 0, 40, 30);
    control->Handle();
    control->SetColor(clYellow);
    control->SetBounds(0, 0, 60, 20); // narrower: the cut part stays cut when it grows back
    control->SetColor(clBlue);
    control->SetBounds(0, 0, 60, 40);
    EXPECT_EQ(control->NativeWindow()->Surface, nullptr);
    const HDC dc = GetDC(control->Handle());
    ASSERT_NE(dc, nullptr);
    const struct {
        int32_t X, Y;
        TColor Color;
    } cases[] = {{0, 0, clLime},  {39, 19, clLime}, {40, 0, clYellow}, {59, 19, clYellow},
                 {0, 20, clBlue}, {39, 29, clBlue}, {59, 39, clBlue}};
    for (const auto& c : cases)
        EXPECT_EQ(GetPixel(dc, c.X, c.Y), static_cast<COLORREF>(c.Color)) << c.X << "," << c.Y;
}

} // namespace

TEST(DesktopPaint, AWindowDestroyedByItsOwnPaintEndsThatPaintQuietly) {
    TForm form(nullptr);
    form.SetBounds(0, 0, 240, 160);
    auto* control = new TSelfDestroyingPainter(&form);
    control->SetParent(&form);
    control->SetBounds(0, 0, 120, 80);
    form.Show();
    PumpUntil([&] { return control->Destroyed; });
    Settle();
    EXPECT_FALSE(control->HandleAllocated());
    // A window made again for it paints as any other.
    control->Handle();
    control->Invalidate();
    Settle();
    EXPECT_TRUE(control->HandleAllocated());
}
