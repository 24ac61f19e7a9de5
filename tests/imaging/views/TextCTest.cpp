// The in-place text editor: growth of text and formats, layout, keys, selection, caret and the
// clipboard formats.
#include "imaging/views/VLTextC.h"

#include "imaging/core/VLDefs.h"
#include "platform/ui/Caret.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Ole.h"
#include "tests/imaging/core/FuzzBuffers.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Reaches the key handling the way the window's messages do, with a chosen shift state.
class TTestMemo : public TVLTextControl {
public:
    using TVLTextControl::TVLTextControl;
    void Key(uint16_t Key, TShiftState Shift = 0) { KeyDown(Key, Shift); }
    // Type goes through KeyPress, the character path, so what it inserts follows the insert or
    // overwrite state that VK_INSERT switches.
    void Type(char16_t C) { KeyPress(C); }
};

// Lays the memo out in a box of W x H pixels on a bitmap of its own.
void LayOut(TVLTextControl& Memo, int32_t W, int32_t H) {
    // The bitmap lives only for this call; the tests read the layout afterwards through CharX,
    // CharY and the caret, so PaintTo leaves those positions stored in the memo.
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(W, H);
    TVLCanvas canvas(bitmap.Canvas(), true, false);
    Memo.PaintTo(canvas, 0, 0, W, H);
}

// Both format tables are emptied before ResetContent, so it builds the per-character indices and
// use counts again from the text alone.
void Load(TVLTextControl& Memo, const std::string& Text) {
    Memo.TextBuffer = Text;
    Memo.Formats.clear();
    Memo.FormatIndices.clear();
    Memo.ResetContent();
}

// When the bookkeeping is consistent this equals the text length, one use per character.
int32_t UseCountSum(const TVLTextControl& Memo) {
    int32_t sum = 0;
    for (const TVLVCharFormat& f : Memo.Formats)
        sum += f.UseCount;
    return sum;
}

// Copies the bytes out between GlobalLock and GlobalUnlock, so the copy can still be checked after
// the clipboard is closed.
std::vector<uint8_t> BytesOf(HGLOBAL Block) {
    const auto* bytes = static_cast<const uint8_t*>(GlobalLock(Block));
    std::vector<uint8_t> copy(bytes, bytes + GlobalSize(Block));
    GlobalUnlock(Block);
    return copy;
}

// GHND asks for a movable, zero-filled block; the tests hand it straight to SetClipboardData.
HGLOBAL BlockOf(const std::string& Bytes) {
    HGLOBAL block = GlobalAlloc(GHND, Bytes.size());
    std::memcpy(GlobalLock(block), Bytes.data(), Bytes.size());
    GlobalUnlock(block);
    return block;
}

class TextControl : public ::testing::Test {
protected:
    // Registering before each test gives TextMemoClipboardFormat a usable id for the copy and
    // paste tests.
    void SetUp() override { RegisterTextMemoClipboardFormat(); }
    // The memo has no owner or parent; tests that need a window create it themselves, through
    // HandleNeeded or a form.
    TTestMemo Memo{nullptr};
};

TEST_F(TextControl, TypingGrowsNewAndLoadedMemos) {
    // Runs once on an empty memo and once on a loaded one, so growth from an empty start and from
    // a ResetContent start are both covered; "hello" ends at 10005 characters, indices and uses.
    for (const std::string start : {"", "hello"}) {
        SCOPED_TRACE(start);
        Load(Memo, start);
        Memo.SetCaretIndex(Memo.TextLength());
        // i % 50 == 49 puts a space at i = 49, 99 and so on, so words are 49 letters long and the
        // 400-pixel layout has places to break.
        for (int i = 0; i < 10000; ++i)
            Memo.Perform(WM_CHAR, i % 50 == 49 ? u' ' : u'a' + i % 26, 0);
        const size_t length = start.size() + 10000;
        ASSERT_EQ(Memo.TextBuffer.size(), length);
        EXPECT_EQ(Memo.TextBuffer.substr(0, start.size()), start);
        EXPECT_EQ(Memo.FormatIndices.size(), length);
        EXPECT_EQ(UseCountSum(Memo), static_cast<int32_t>(length));
        EXPECT_EQ(Memo.CaretIndex(), static_cast<int32_t>(length));
        // A box 100000 pixels high keeps the layout from stopping before the last character.
        LayOut(Memo, 400, 100000);
        EXPECT_GE(Memo.CharY(static_cast<int32_t>(length) - 1), Memo.CharY(0));
    }
}

TEST_F(TextControl, LoadedTextIsTakenAsAssigned) {
    // The embedded NUL ends the text at "ab", and index 7 names no format at all; ResetContent
    // rebuilds both onto one format used twice.
    Memo.TextBuffer = std::string("ab\0cd", 5);
    Memo.FormatIndices = {7, 0};
    Memo.Formats.clear();
    Memo.ResetContent();
    EXPECT_EQ(Memo.TextBuffer, "ab");
    ASSERT_EQ(Memo.Formats.size(), 1u);
    EXPECT_EQ(Memo.Formats[0].UseCount, 2);
    EXPECT_EQ(Memo.FormatIndices, (std::vector<int32_t>{0, 0}));
}

TEST_F(TextControl, CopyGivesCrLfTextAndPrivateBlockThatPastesEveryFormat) {
    Load(Memo, "one\ntwo\nthree");
    Memo.SelStart = 4;
    Memo.SelEnd = 7;
    Memo.Key('B', ssCtrl);
    Memo.SelStart = 8;
    Memo.SelEnd = 13;
    Memo.Key('I', ssCtrl);
    Memo.SelStart = 0;
    Memo.SelEnd = 13;
    Memo.CopyToClipboard();

    ASSERT_TRUE(OpenClipboard());
    HGLOBAL text = GetClipboardData(CF_TEXT);
    HGLOBAL memo = GetClipboardData(TextMemoClipboardFormat);
    ASSERT_NE(text, nullptr);
    ASSERT_NE(memo, nullptr);
    const std::vector<uint8_t> textBytes = BytesOf(text);
    // CF_TEXT turns each \n into \r\n and ends with a NUL: 13 characters, two added \r and the NUL
    // make 16 bytes.
    EXPECT_EQ(std::string(textBytes.begin(), textBytes.end()),
              std::string("one\r\ntwo\r\nthree\0", 16));
    // The private block holds one byte per character, a NUL, then a 280-byte record per character:
    // 13 * 281 + 1 = 3654 bytes.
    EXPECT_EQ(BytesOf(memo).size(), 281u * 13 + 1);
    CloseClipboard();

    TTestMemo target(nullptr);
    Load(target, "");
    // The per-character comparison below shows the formats came through, so the paste used the
    // private block and not the plain text.
    target.PasteFromClipboard();
    ASSERT_EQ(target.TextBuffer, "one\ntwo\nthree");
    for (int32_t i = 0; i < 13; ++i) {
        TVLVCharFormat expected, pasted;
        Memo.GetCharFormat(i, expected);
        target.GetCharFormat(i, pasted);
        EXPECT_TRUE(SameCharFormat(expected, pasted)) << i;
    }
    TVLVCharFormat two;
    target.GetCharFormat(5, two);
    // Index 5 lies in "two", which Ctrl+B changed; the test takes that as FontStyle 1.
    EXPECT_EQ(two.FontStyle, 1);
}

TEST_F(TextControl, DamagedPrivateBlockFallsBackToPlainText) {
    ASSERT_TRUE(OpenClipboard());
    EmptyClipboard();
    // The private block claims "xy" but is far shorter than 2 * 281 + 1 bytes, so paste must
    // reject it and take CF_TEXT, whose \r\n comes back as \n.
    SetClipboardData(TextMemoClipboardFormat, BlockOf(std::string("xy\0short", 8)));
    SetClipboardData(CF_TEXT, BlockOf(std::string("xy\r\nz\0", 6)));
    CloseClipboard();
    Load(Memo, "QQ");
    Memo.SelStart = 0;
    Memo.SelEnd = 2;
    Memo.PasteFromClipboard(); // replaces the selection
    EXPECT_EQ(Memo.TextBuffer, "xy\nz");
}

TEST_F(TextControl, PrivateBlockParserStaysInsideTheBlock) {
    Load(Memo, "ab");
    Memo.SelStart = 0;
    Memo.SelEnd = 2;
    // A valid two-character block: the text at bytes 0 and 1, the NUL at byte 2, and two 280-byte
    // records from offset 3 copied from the memo's own first format.
    std::vector<uint8_t> block(2 * 281 + 1, 0);
    block[0] = 'a';
    block[1] = 'b';
    for (int k = 0; k < 2; ++k)
        std::memcpy(block.data() + 3 + k * 280, &Memo.Formats[0], 280);
    // FuzzParser hands the callback variants of the block; an accepted one must be exactly length
    // * 281 + 1 bytes, and a rejected one leaves the memo empty. int64_t keeps the product from
    // overflowing.
    FuzzParser(block, [&](const uint8_t* Data, int32_t Length) {
        Load(Memo, "");
        if (Memo.PasteTextMemo(Data, static_cast<size_t>(Length)))
            EXPECT_EQ(int64_t{Memo.TextLength()} * 281 + 1, Length);
        else
            EXPECT_EQ(Memo.TextLength(), 0);
    });
}

// Lines of the last layout: first character index per line top.
std::map<int32_t, std::vector<int32_t>> Lines(const TVLTextControl& Memo) {
    std::map<int32_t, std::vector<int32_t>> lines;
    // Characters the layout did not place report CharY -1 and are skipped; std::map orders the
    // lines from top to bottom.
    for (int32_t i = 0; i < Memo.TextLength(); ++i)
        if (Memo.CharY(i) >= 0) lines[Memo.CharY(i)].push_back(i);
    return lines;
}

TEST_F(TextControl, JustifiedLinesEndAtTheInnerWidth) {
    // Alignment 3 justifies; 40 words of 1 to 7 letters give more than three lines at 220 pixels.
    Memo.Alignment = 3;
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += std::string(1 + i % 7, char('a' + i % 26)) + ' ';
    Load(Memo, text);
    constexpr int32_t W = 220;
    LayOut(Memo, W, 2000);
    const auto lines = Lines(Memo);
    ASSERT_GT(lines.size(), 3u);
    // The inner box starts at x = 1 and is W - 2 wide, so for W = 220 its right edge is 219 and a
    // justified line's last glyph ends near 218.
    const int32_t innerRight = 1 + (W - 2);
    size_t n = 0;
    for (const auto& [top, chars] : lines) {
        // The last line is left out of the check.
        if (++n == lines.size()) break;
        int32_t k = chars.back();
        // A line that ends with its breaking space is measured at the letter before that space.
        if (Memo.TextBuffer[k] == ' ') --k;
        EXPECT_NEAR(Memo.CharX(k) + Memo.CharWidth(k), innerRight - 1, 1) << "line " << n;
    }
}

TEST_F(TextControl, TallFontLinesStepByTheirHeight) {
    // A negative height asks for a character height of 300 pixels, so the lines starting at
    // characters 0, 2 and 4 must each lie at least 300 pixels below the one before.
    Memo.Font.SetHeight(-300);
    Load(Memo, "A\nB\nC");
    LayOut(Memo, 600, 1400);
    EXPECT_GE(Memo.CharHeight(0), 300);
    EXPECT_GE(Memo.CharY(2) - Memo.CharY(0), 300);
    EXPECT_GE(Memo.CharY(4) - Memo.CharY(2), 300);
}

TEST_F(TextControl, EmptyMemoPutsTheCaretAtTheInnerCorner) {
    // With no text the caret still has a height and sits at the inner corner (1, 1), and the first
    // typed character takes CurrentFormat.
    Load(Memo, "");
    LayOut(Memo, 100, 50);
    EXPECT_EQ(Memo.CaretX(), 1);
    EXPECT_EQ(Memo.CaretY(), 1);
    EXPECT_GT(Memo.CaretHeight(), 0);
    Memo.Type(u'x');
    ASSERT_EQ(Memo.TextBuffer, "x");
    TVLVCharFormat typed;
    Memo.GetCharFormat(0, typed);
    EXPECT_TRUE(SameCharFormat(typed, Memo.CurrentFormat));
}

TEST_F(TextControl, LongWordsBreakWhereTheyNoLongerFit) {
    // Sixty letters and no spaces at 120 pixels: the word is cut before the first character that
    // would pass the box, and the next line starts at x = 1.
    Load(Memo, std::string(60, 'w'));
    LayOut(Memo, 120, 400);
    int32_t firstOnLine2 = -1;
    for (int32_t i = 1; i < 60 && firstOnLine2 < 0; ++i)
        if (Memo.CharY(i) > Memo.CharY(0)) firstOnLine2 = i;
    ASSERT_GT(firstOnLine2, 0);
    EXPECT_LT(Memo.CharX(firstOnLine2 - 1) + Memo.CharWidth(firstOnLine2 - 1), 120);
    EXPECT_EQ(Memo.CharX(firstOnLine2), 1);

    LayOut(Memo, 4, 400); // not even the first character fits: the layout ends there
    EXPECT_EQ(Memo.CharY(1), -1);
}

TEST_F(TextControl, RightAndCentredLinesIgnoreTheirTrailingSpaceAndBreak) {
    for (uint8_t alignment : {uint8_t{1}, uint8_t{2}}) {
        SCOPED_TRACE(alignment);
        // Alignment 1 ends both lines at 198 for W = 200, counting neither the trailing space of
        // "ab " nor the break; alignment 2 puts half the free width, (198 - width) / 2, on the
        // left.
        Memo.Alignment = alignment;
        Load(Memo, "ab \ncd");
        constexpr int32_t W = 200;
        LayOut(Memo, W, 200);
        const int32_t end1 = Memo.CharX(1) + Memo.CharWidth(1);
        const int32_t end2 = Memo.CharX(5) + Memo.CharWidth(5);
        if (alignment == 1) {
            EXPECT_EQ(end1, 1 + (W - 2) - 1);
            EXPECT_EQ(end2, 1 + (W - 2) - 1);
        } else {
            const int32_t width1 = end1 - Memo.CharX(0);
            // CharX(0) - 1 is the left gap inside the inner box.
            EXPECT_NEAR(Memo.CharX(0) - 1, (W - 2 - width1) / 2, 1);
        }
    }
}

TEST_F(TextControl, ZoomScalesTheUnzoomedLayout) {
    Load(Memo, "ab cd\nef gh ij");
    // The caret at index 8 and every character position, including the one past the end, are taken
    // unzoomed; at Zoom 2.5 each must be the rounded product, so x = 10 becomes 25.
    Memo.SetCaretIndex(8);
    LayOut(Memo, 60, 200);
    std::vector<std::pair<int32_t, int32_t>> plain;
    for (int32_t i = 0; i <= Memo.TextLength(); ++i)
        plain.emplace_back(Memo.CharX(i), Memo.CharY(i));
    const int32_t caretX = Memo.CaretX(), caretY = Memo.CaretY();
    Memo.Zoom = 2.5;
    LayOut(Memo, 60, 200);
    for (int32_t i = 0; i <= Memo.TextLength(); ++i) {
        EXPECT_EQ(Memo.CharX(i), Round(plain[i].first * 2.5)) << i;
        EXPECT_EQ(Memo.CharY(i), Round(plain[i].second * 2.5)) << i;
    }
    EXPECT_EQ(Memo.CaretX(), Round(caretX * 2.5));
    EXPECT_EQ(Memo.CaretY(), Round(caretY * 2.5));
}

TEST_F(TextControl, CollectedTextHoldsWhatWasDrawn) {
    // With CollectText set, painting stores the drawn lines in CollectedText, joined by \n.
    Memo.CollectText = true;
    Load(Memo, "ab\ncd");
    LayOut(Memo, 200, 100);
    EXPECT_EQ(Memo.CollectedText, "ab\ncd");
    Load(Memo, "abc def");
    // This wide layout only measures the text, so the next box can be sized from it.
    LayOut(Memo, 400, 100);
    // A box whose inner width is the text's own width: the last word goes to a line of its own.
    LayOut(Memo, Memo.CharX(6) + Memo.CharWidth(6) + 1, 100);
    EXPECT_EQ(Memo.CollectedText, "abc \ndef");
}

TEST_F(TextControl, MousePlacesTheCaretAndSelects) {
    Memo.HandleNeeded(); // the mouse capture would make the window, and its size message
    Load(Memo, "ab cd");
    LayOut(Memo, 200, 100);
    const int32_t y = Memo.CharY(0) + 2;
    // A click one pixel inside character 3 puts the caret before it.
    Memo.Perform(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(Memo.CharX(3) + 1, y));
    EXPECT_EQ(Memo.CaretIndex(), 3);
    Memo.Perform(WM_LBUTTONUP, 0, MAKELPARAM(Memo.CharX(3) + 1, y));
    // Laid out again so the next click is tested against current positions.
    LayOut(Memo, 200, 100);
    // Shift-click at character 1 extends from the caret at 3, and the selection comes out ordered
    // as 1..3.
    Memo.Perform(WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, MAKELPARAM(Memo.CharX(1) + 1, y));
    EXPECT_EQ(Memo.SelStart, 1);
    EXPECT_EQ(Memo.SelEnd, 3);
    Memo.Perform(WM_LBUTTONUP, 0, MAKELPARAM(Memo.CharX(1) + 1, y));
    LayOut(Memo, 200, 100);
    // A double click inside "cd" selects that word, 3..5, without the space before it.
    Memo.Perform(WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(Memo.CharX(4) + 1, y));
    EXPECT_EQ(Memo.SelStart, 3);
    EXPECT_EQ(Memo.SelEnd, 5);
}

TEST_F(TextControl, HostileSettingsLayOutWithinBounds) {
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += "ab\n";
    Load(Memo, text);
    // A maximal line spacing, huge, negative and NaN margins and a NaN zoom must still place 3000
    // lines in order.
    Memo.LineSpacing = INT32_MAX;
    Memo.Margins[0] = -1e300;
    Memo.Margins[1] = -5;
    Memo.Margins[2] = std::nan("");
    Memo.Margins[3] = 1e300;
    Memo.Zoom = std::nan("");
    LayOut(Memo, 200, 200);
    // Index 3 * 2999 is the first character of the last line; it must lie below line two, so the
    // line positions keep increasing.
    EXPECT_GT(Memo.CharY(3 * 2999), Memo.CharY(3));
    EXPECT_GT(Memo.CharY(3), 0);
    // Copies the first format, then gives it INT32_MIN height and out-of-range back style and
    // alignment.
    TVLVCharFormat huge = Memo.Formats[0];
    huge.FontHeight = INT32_MIN;
    huge.BackStyle = 200;
    huge.Alignment = 9;
    Memo.SetCharFormat(0, huge);
    LayOut(Memo, 200, 200); // the first character is wider than the box
    EXPECT_EQ(Memo.CharY(1), -1);
}

TEST_F(TextControl, BoxOfOnePixelDrawsNothing) {
    // One pixel wide, then one pixel high: W - 2 or H - 2 is not positive, so no character gets a
    // position.
    Load(Memo, "abc");
    LayOut(Memo, 1, 100);
    LayOut(Memo, 100, 1);
    EXPECT_EQ(Memo.CharX(0), -1);
}

TEST_F(TextControl, StyleToggleOnAMixedSelectionFollowsTheFirstCharacter) {
    struct Case {
        uint8_t First, Second, Expected;
    };
    // Ctrl+B on a mixed selection follows the first character's bold bit: 1 with 0 clears both to
    // 0, 0 with 1 sets both to 1, and 3 with 2 gives both 2.
    for (const Case c : {Case{1, 0, 0}, Case{0, 1, 1}, Case{3, 2, 2}}) {
        Load(Memo, "ab");
        TVLVCharFormat f = Memo.Formats[0];
        f.FontStyle = c.First;
        Memo.SetCharFormat(0, f);
        f.FontStyle = c.Second;
        Memo.SetCharFormat(1, f);
        Memo.SelStart = 0;
        Memo.SelEnd = 2;
        Memo.Key('B', ssCtrl);
        for (int32_t i = 0; i < 2; ++i) {
            Memo.GetCharFormat(i, f);
            EXPECT_EQ(f.FontStyle, c.Expected) << int(c.First) << " " << int(c.Second);
        }
        // Both characters now share one style, so one format remains, used twice.
        Memo.RemoveUnusedFormats();
        EXPECT_EQ(Memo.Formats.size(), 1u);
        EXPECT_EQ(Memo.Formats[0].UseCount, 2);
    }
}

TEST_F(TextControl, HeightStepsNeverGiveZero) {
    struct Case {
        int32_t Height;
        uint16_t Key;
        int32_t Expected;
    };
    // Shift+F1 moves the height one step toward zero and Shift+F2 one step away, keeping the sign;
    // where a step would give 0, as from -1, the result is 1, and 0 grows to 1.
    for (const Case c :
         {Case{-1, VK_F1, 1}, Case{-12, VK_F1, -11}, Case{12, VK_F1, 11}, Case{-12, VK_F1 + 1, -13},
          Case{12, VK_F1 + 1, 13}, Case{0, VK_F1 + 1, 1}}) {
        Load(Memo, "a");
        TVLVCharFormat f = Memo.Formats[0];
        f.FontHeight = c.Height;
        Memo.SetCharFormat(0, f);
        Memo.SelStart = 0;
        Memo.SelEnd = 1;
        Memo.Key(c.Key, ssShift);
        Memo.GetCharFormat(0, f);
        EXPECT_EQ(f.FontHeight, c.Expected) << c.Height;
    }
}

TEST_F(TextControl, KeysMoveTheCaretAndEditAtIt) {
    // Line one holds "ab cd" at 0..4 with its break at 5, line two "ef" at 6..7, and 8 is the end.
    Load(Memo, "ab cd\nef");
    LayOut(Memo, 300, 200);
    struct Case {
        int32_t From;
        uint16_t Key;
        TShiftState Shift;
        int32_t To;
    };
    for (const Case c :
         {Case{4, VK_LEFT, ssCtrl, 3}, Case{1, VK_RIGHT, ssCtrl, 2}, Case{4, VK_HOME, 0, 0},
          Case{1, VK_END, 0, 5}, Case{7, VK_HOME, 0, 6}, Case{7, VK_END, 0, 8},
          Case{1, VK_DOWN, 0, 7}, Case{7, VK_UP, 0, 1}, Case{0, VK_LEFT, 0, 0},
          Case{8, VK_RIGHT, 0, 8}, Case{3, VK_END, ssCtrl, 8}, Case{3, VK_HOME, ssCtrl, 0}}) {
        Memo.SetCaretIndex(c.From);
        // Laid out after each caret move, so Up, Down, Home and End read current line positions.
        LayOut(Memo, 300, 200);
        Memo.Key(c.Key, c.Shift);
        EXPECT_EQ(Memo.CaretIndex(), c.To) << c.From << " key " << c.Key;
    }
    Memo.SetCaretIndex(1);
    LayOut(Memo, 300, 200);
    Memo.Key(VK_RIGHT, ssShift);
    Memo.Key(VK_RIGHT, ssShift);
    EXPECT_EQ(Memo.SelStart, 1);
    EXPECT_EQ(Memo.SelEnd, 3);
    // Backspace with a selection removes only the selected "b " and no character before it.
    Memo.Key(VK_BACK);
    EXPECT_EQ(Memo.TextBuffer, "acd\nef");
    Memo.SetCaretIndex(Memo.TextLength());
    Memo.Key(VK_DELETE); // at the end: nothing
    // Switches to overwrite, so the X typed below replaces the a at 0 instead of being inserted.
    Memo.Key(VK_INSERT);
    Memo.SetCaretIndex(0);
    Memo.Type(u'X'); // overwrite mode
    EXPECT_EQ(Memo.TextBuffer, "Xcd\nef");
    // Enter inserts a break even in overwrite mode: the c after the caret stays.
    Memo.Key(VK_RETURN);
    EXPECT_EQ(Memo.TextBuffer, "X\ncd\nef");
    Memo.SetCaretIndex(1);
    // Ctrl+R with the caret on line one right-aligns only that line's characters; the d of "cd" at
    // index 3 keeps alignment 0.
    Memo.Key('R', ssCtrl);
    TVLVCharFormat f;
    Memo.GetCharFormat(0, f);
    EXPECT_EQ(f.Alignment, 1);
    Memo.GetCharFormat(3, f);
    EXPECT_EQ(f.Alignment, 0);
    LayOut(Memo, 300, 200);
    // X ends at 1 + 298 - 1 = 298, while line two's first character stays at x = 1.
    EXPECT_EQ(Memo.CharX(0) + Memo.CharWidth(0), 1 + (300 - 2) - 1);
    EXPECT_EQ(Memo.CharX(2), 1);
}

TEST_F(TextControl, FormatsOfAnEmptyTextAreLeftAlone) {
    // On empty text GetCharFormat leaves the caller's record untouched, and deleting past the end
    // or backspacing at 0 changes nothing.
    Load(Memo, "");
    TVLVCharFormat f;
    f.FontHeight = 77;
    Memo.GetCharFormat(0, f);
    EXPECT_EQ(f.FontHeight, 77);
    Memo.DeleteChar(5);
    Memo.Key(VK_BACK);
    EXPECT_EQ(Memo.TextLength(), 0);
}

TEST_F(TextControl, CaretIsDrawnWhereTheLayoutPutsIt) {
    // A shown form and a WM_PAINT make the control create the system caret; its position must
    // match CaretX and CaretY, and losing the focus removes it.
    TForm form(nullptr);
    form.SetBounds(0, 0, 320, 240);
    auto* memo = new TTestMemo(&form);
    memo->SetParent(&form);
    memo->SetBounds(10, 10, 200, 100);
    form.Show();
    Load(*memo, "ab\ncd");
    memo->SetCaretIndex(4);
    memo->Perform(WM_PAINT, 0, 0);
    TPoint caret;
    ASSERT_TRUE(GetCaretPos(&caret));
    EXPECT_EQ(caret.X, memo->CaretX());
    EXPECT_EQ(caret.Y, memo->CaretY());
    // Index 4 lies on line two, so the caret is below the inner top at y = 1.
    EXPECT_GT(memo->CaretY(), 1);
    memo->Perform(WM_KILLFOCUS, 0, 0);
    EXPECT_FALSE(GetCaretPos(&caret));
    form.Hide();
}

TEST(VLEdit, WantsTabAndSwallowsIt) {
    TVLEdit edit(nullptr);
    // The edit claims Tab and the arrows as special keys but not Escape, and reports a Tab
    // character as handled.
    EXPECT_EQ(edit.Perform(CM_WANTSPECIALKEY, VK_TAB, 0), 1);
    EXPECT_EQ(edit.Perform(CM_WANTSPECIALKEY, VK_UP, 0), 1);
    EXPECT_EQ(edit.Perform(CM_WANTSPECIALKEY, VK_ESCAPE, 0), 0);
    EXPECT_EQ(edit.Perform(WM_CHAR, VK_TAB, 0), 1);
}

TEST(TextControlUnit, StartUpRegistersTheClipboardFormat) {
    RegisterTextControlUnit();
    // Cleared first, so a match after InitializeLibrary shows that start-up registered the format.
    TextMemoClipboardFormat = 0;
    InitializeLibrary();
    EXPECT_EQ(TextMemoClipboardFormat, RegisterClipboardFormatW(u"VISTREL TEXTMEMO"));
    FinalizeLibrary();
}

} // namespace
