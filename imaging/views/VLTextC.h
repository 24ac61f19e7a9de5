// The in-place text editor: a small rich-text memo (one format per character, word-wrapped
// paragraphs, zoomed drawing, caret, selection, keys and clipboard) and the single-line editor
// of text objects.
#pragma once

#include "imaging/core/VLCanvas.h"
#include "platform/gfx/Bitmap.h"
#include "platform/ui/StdCtrls.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// One character format as the vector objects store it (280 bytes, little-endian).
struct TVLVCharFormat {
    // Characters that use the format.
    int32_t UseCount = 0;
    // Length-prefixed single-byte (Windows-1252) face name.
    uint8_t FontName[256] = {};
    // TFont::Height: negative = character height, positive = cell height.
    int32_t FontHeight = 0;
    // Bit 0 bold, 1 italic, 2 underline, 3 strike-out.
    uint8_t FontStyle = 0;
    uint8_t Padding1[3] = {};
    int32_t FontColor = 0;
    int32_t BackColor = 0;
    uint8_t BackStyle = 0; // TBrushStyle
    uint8_t Alignment = 0; // 0 left, 1 right, 2 centred, 3 justified
    uint8_t Padding2[2] = {};
};
static_assert(sizeof(TVLVCharFormat) == 280);

// True when the 276 bytes after the use count are equal.
bool SameCharFormat(const TVLVCharFormat& A, const TVLVCharFormat& B);

// The id of the clipboard format "VISTREL TEXTMEMO", 0 until the unit started.
extern uint32_t TextMemoClipboardFormat;
void RegisterTextMemoClipboardFormat();
// Places the unit's start-up at its slot of the library start-up; call it before the program's
// first InitializeLibrary.
void RegisterTextControlUnit();

class TVLTextControl : public TCustomControl {
public:
    explicit TVLTextControl(TComponent* AOwner);
    ~TVLTextControl() override;

    // The text (single-byte, line breaks as byte 10, no NUL inside), the distinct formats and one
    // format index per character. The host moves its memo in, calls ResetContent, and moves the
    // three back out when editing ends; the control keeps them consistent while it edits.
    AnsiString TextBuffer;
    std::vector<TVLVCharFormat> Formats;
    std::vector<int32_t> FormatIndices;
    // Format given to typed and pasted characters.
    TVLVCharFormat CurrentFormat;

    int32_t TextLength() const { return static_cast<int32_t>(TextBuffer.size()); }

    // Settings.
    TFont Font;
    TBrush Brush;
    TPen BorderPen;
    TBrush FrameBrush;
    uint8_t Alignment = 0;
    bool InsertMode = true;
    double Zoom = 1.0;
    // Left, top, right, bottom, in percent of the width or height.
    double Margins[4] = {0, 0, 0, 0};
    bool AlphaPass = false;
    bool PlainMemo() const { return FPlainMemo; }
    void SetPlainMemo(bool Value);
    bool AutoHeight = false;
    int32_t LineSpacing = 0;
    int32_t LineHeight = 0;
    // The picture behind the control (not owned), used when FrameBrush is not solid.
    TBitmap* BackgroundPicture = nullptr;
    bool CollectText = false;
    AnsiString CollectedText;
    TNotifyEvent OnCursorMoved;

    // Takes the text, formats and indices as they were assigned: caret and selection to 0, the
    // text ends at its first NUL, missing indices and formats are made, indices that name no
    // format become 0, and CurrentFormat is built from Font, Brush and Alignment.
    void ResetContent();
    // Lays out and draws the text in the box (X, Y, W x H unzoomed pixels).
    void PaintTo(TVLCanvas& Canvas, int32_t X, int32_t Y, int32_t W, int32_t H);
    void RemoveUnusedFormats();
    // Resets the layout of every character and invalidates.
    void Update() override;

    void InsertChar(char C);
    void DeleteChar(int32_t Index);
    void SetCharFormat(int32_t Index, const TVLVCharFormat& Format);
    void GetCharFormat(int32_t Index, TVLVCharFormat& Format) const;
    void ResetLayoutFrom(int32_t Index, int32_t Count);

    // Editing state.
    int32_t CaretIndex() const { return FCaret; }
    void SetCaretIndex(int32_t Value);
    int32_t SelStart = 0;
    int32_t SelEnd = 0;
    // The caret in client pixels (top of its line) and its height, from the last layout.
    int32_t CaretX() const { return FCaretX; }
    int32_t CaretY() const { return FCaretY; }
    int32_t CaretHeight() const { return FCaretHeight; }
    // Layout of character Index (0 .. TextLength) from the last layout: x, top of its line,
    // width, height (-1 or 0 while not laid out).
    int32_t CharX(int32_t Index) const;
    int32_t CharY(int32_t Index) const;
    int32_t CharWidth(int32_t Index) const;
    int32_t CharHeight(int32_t Index) const;

    // The selection as CF_TEXT and "VISTREL TEXTMEMO"; false when there is none or the
    // clipboard cannot be had. Cut deletes the selection only when it was copied.
    bool CopyToClipboard();
    void CutToClipboard();
    // Replaces the selection by the clipboard's memo block, else its CF_TEXT; nothing changes
    // when the clipboard cannot be had or holds neither.
    void PasteFromClipboard();
    // Replaces the selection by the characters of a "VISTREL TEXTMEMO" block, each with its own
    // format. False, changing nothing, when the block is not n characters, a NUL and n formats.
    bool PasteTextMemo(const uint8_t* Block, size_t Size);

    void Dispatch(TMessage& Message) override;

protected:
    void CreateParams(TCreateParams& Params) override;
    void Paint() override;
    void KeyDown(uint16_t& Key, TShiftState Shift) override;
    void KeyPress(char16_t& Key) override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
    void MouseMove(TShiftState Shift, int32_t X, int32_t Y) override;

private:
    struct TLayout;
    struct TPlacedChar {
        int32_t Left;
        int32_t Baseline;
        int32_t Index;
    };

    TVLVCharFormat FormatFromFont() const;
    const TVLVCharFormat& FormatOf(int32_t Index) const;
    void ApplyFormat(TCanvas& Canvas, int32_t Index, double Scale);
    void MeasureChar(TCanvas& Canvas, int32_t Index);
    int32_t AlignmentOffset(TLayout& L, int32_t NextLineStart, bool Wrapped);
    void DrawPlacedChars(TCanvas& Canvas, int32_t X, int32_t Y);
    void WriteChar(TCanvas& Canvas, int32_t Index, int32_t Left, int32_t Baseline, double Scale);
    void DrawBackground();
    void GrowHeight(int32_t Value);
    // Zoom within the bounds the layout takes (not above 1000; 1 for none).
    double ZoomFactor() const;

    bool Selected(int32_t Index) const { return SelStart <= Index && Index < SelEnd; }
    void DeleteSelection();
    void ExtendSelection(int32_t OldCaret, bool Shift);
    void MoveCaret(uint16_t Key, TShiftState Shift);
    int32_t WordLeft(int32_t C) const;
    int32_t WordRight(int32_t C) const;
    int32_t LineUp(int32_t C) const;
    int32_t LineDown(int32_t C) const;
    int32_t IndexAtPoint(int32_t X, int32_t Y) const;
    // Text, indices and caches of the right sizes, also after the host changed the text without
    // ResetContent.
    void SyncCaches();
    // Lays the text out again when an edit or a resize reset the positions since the last
    // paint (keys that came before the paint).
    void EnsureLayout();
    void CaretToPoint(int32_t X, int32_t Y);
    void SelectWord();
    void SetSelectedAlignment(uint8_t Value);
    void ToggleStyle(uint8_t Bit);
    void StepHeight(bool TowardZero);
    void ChooseFont();
    void ChooseBackColor();
    void ForSelectedFormats(const std::function<void(TVLVCharFormat&)>& Change);
    bool RunShortCut(uint16_t Key, TShiftState Shift);

    bool FPlainMemo = false;
    int32_t FCaret = 0;
    int32_t FCaretX = 0;
    int32_t FCaretY = 0;
    int32_t FCaretHeight = 0;
    int32_t FAnchorX = 0;
    int32_t FAnchorY = 0;
    // Per-character layout caches, TextLength + 1 entries.
    std::vector<int32_t> FWidth, FHeight, FLeading, FDescent, FCharX, FCharY;
    std::vector<TPlacedChar> FPlaced;
    TBitmap FBackBuffer;
};

// The single-line editor of text objects: wants the page and arrow keys and Tab, and swallows
// Tab.
class TVLEdit : public TEdit {
public:
    using TEdit::TEdit;
    void Dispatch(TMessage& Message) override;

protected:
    void KeyPress(char16_t& Key) override;
};
