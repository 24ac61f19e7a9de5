// The palette dialog: highlight by mouse position (truncating division, rows of 32), swatches and
// outlines read back from the form, a click picking the highlighted entry, a click before any
// highlight and Esc picking nothing.
#include "imaging/io/PaletteDialog.h"
#include "imaging/core/VLColorHelpers.h"
#include "platform/ui/Messages.h"
#include "platform/ui/Timer.h"
#include "platform/ui/WinUser.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// Entry i is {i, 255 - i, i * 7} with each component cut to a byte, so neighbouring entries differ
// and a swatch's colour tells which entry it shows.
std::vector<TVLRGB> TestPalette(int32_t Count) {
    std::vector<TVLRGB> entries;
    for (int32_t i = 0; i < Count; ++i)
        entries.push_back(TVLRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
    return entries;
}

void Move(TVistrelPaletteDialog& Dialog, int32_t X, int32_t Y) {
    // MAKELPARAM puts X in the low word and Y in the high word, as the dialog reads a real mouse
    // message.
    Dialog.Perform(WM_MOUSEMOVE, 0, MAKELPARAM(X, Y));
}

void ClickAt(TVistrelPaletteDialog& Dialog, int32_t X, int32_t Y) {
    // Down and up at the same point with no move between, so the click itself never changes the
    // highlight.
    Dialog.Perform(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(X, Y));
    Dialog.Perform(WM_LBUTTONUP, 0, MAKELPARAM(X, Y));
}

// Execute with Drive run once inside its modal loop; a dialog left open is cancelled.
bool ExecuteDriven(TVistrelPaletteDialog& Dialog, const std::function<void()>& Drive) {
    // The timer fires inside Execute's modal loop; the lambda holds it and the dialog by
    // reference, and both live until Execute returns.
    TTimer timer(nullptr);
    timer.SetInterval(1);
    timer.SetOnTimer([&](TObject*) {
        timer.SetEnabled(false);
        Drive();
        // Without this fallback a Drive that picks nothing would leave Execute waiting in its
        // modal loop.
        if (Dialog.ModalResult() == mrNone) Dialog.SetModalResult(mrCancel);
    });
    return Dialog.Execute();
}

} // namespace

TEST(PaletteDialog, MousePositionsHighlightTheSwatchUnderThem) {
    const std::vector<TVLRGB> full = TestPalette(256);
    const std::vector<TVLRGB> two = TestPalette(2);
    struct Case {
        const std::vector<TVLRGB>* Entries;
        int32_t X, Y;
        int32_t Selected;
    };
    // The highlighted index is Y / 16 * 32 + X / 16: (20, 20) gives 1 * 32 + 1 = 33 and (520, 1)
    // gives 0 * 32 + 32 = 32; (300, 130) gives 8 * 32 + 18 = 274, past 256 entries, and with two
    // entries (83, 3) gives 5, so both leave SelectedIndex at -1.
    const Case cases[] = {
        {&full, 20, 20, 33}, {&full, 1, 1, 0},          {&full, 0, 0, 0},
        {&full, 520, 1, 32}, {&full, 300, 130, -1}, // below the last row: kept
        {&two, 17, 5, 1},    {&two, 5 * 16 + 3, 3, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.X << "," << c.Y);
        TVistrelPaletteDialog dialog(nullptr);
        dialog.SetPalette(c.Entries->data(), static_cast<int32_t>(c.Entries->size()));
        Move(dialog, c.X, c.Y);
        EXPECT_EQ(dialog.SelectedIndex, c.Selected);
    }
}

TEST(PaletteDialog, SwatchesAndOutlinesReadBackFromTheForm) {
    const std::vector<TVLRGB> entries = TestPalette(40);
    TVistrelPaletteDialog dialog(nullptr);
    dialog.SetPalette(entries.data(), 40);
    ExecuteDriven(dialog, [&] {
        TCanvas* canvas = dialog.Canvas();
        // Highlighting 3 and then 4 checks that the old outline is redrawn once the highlight
        // moves on.
        Move(dialog, 3 * 16 + 5, 5);
        Move(dialog, 4 * 16 + 5, 5);
        for (int32_t i : {3, 4, 35}) {
            const TRect r = TVistrelPaletteDialog::SwatchRect(i);
            EXPECT_EQ(canvas->Pixels(r.Left + 7, r.Top + 7), RGBTripleToColor(entries[i]));
            // The corner pixels hold the outline: black for the highlighted entry 4, white for 35
            // and for 3, highlighted just before.
            EXPECT_EQ(canvas->Pixels(r.Left, r.Top), i == 4 ? clBlack : clWhite);
            EXPECT_EQ(canvas->Pixels(r.Right - 1, r.Bottom - 1), i == 4 ? clBlack : clWhite);
        }
        // Row 1, column 1: Left 1 * 16 + 1 = 17, Right 2 * 16 = 32, which the Right - 1 reads
        // above treat as exclusive.
        EXPECT_EQ(TVistrelPaletteDialog::SwatchRect(33), (TRect{17, 17, 32, 32}));
    });
}

TEST(PaletteDialog, AClickPicksTheHighlightedEntryOnly) {
    const std::vector<TVLRGB> entries = TestPalette(256);
    struct Case {
        const char* Name;
        std::function<void(TVistrelPaletteDialog&)> Act;
        bool Picked;
    };
    const Case cases[] = {
        {"after entry 7",
         [](TVistrelPaletteDialog& D) {
             Move(D, 7 * 16 + 4, 4);
             // The move to (116, 4) highlights column 7 of row 0; the click at (300, 100) lies on
             // entry 6 * 32 + 18 = 210, so a pick of 7 shows the click takes the highlight, not
             // its own position.
             ClickAt(D, 300, 100);
         },
         true},
        {"before any highlight",
         [](TVistrelPaletteDialog& D) {
             ClickAt(D, 300, 100);
             // A click with nothing highlighted leaves the dialog open, so ExecuteDriven's
             // fallback cancels it.
             EXPECT_TRUE(D.Visible());
         },
         false},
        {"Esc",
         [](TVistrelPaletteDialog& D) {
             Move(D, 7 * 16 + 4, 4);
             // The dialog reports Esc as handled with 1 and closes without a pick.
             EXPECT_EQ(D.Perform(CM_DIALOGKEY, VK_ESCAPE, 0), 1);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TVistrelPaletteDialog dialog(nullptr);
        dialog.SetPalette(entries.data(), 256);
        // Fuchsia stays only if no pick writes the colour.
        dialog.PickedColor = clFuchsia;
        EXPECT_EQ(ExecuteDriven(dialog, [&] { c.Act(dialog); }), c.Picked);
        EXPECT_EQ(dialog.PickedColor, c.Picked ? RGBTripleToColor(entries[7]) : clFuchsia);
        if (c.Picked) {
            // The colour's low byte holds the entry's red.
            EXPECT_EQ(dialog.PickedColor & 0xFF, entries[7].r);
        }
    }
}
