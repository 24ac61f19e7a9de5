// The in-place text editor: text and formats, layout and drawing, caret, keys, mouse and the
// clipboard.
#include "imaging/views/VLTextC.h"

#include "imaging/core/VLDefs.h"
#include "imaging/core/VLStreams.h"
#include "platform/ui/Caret.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Ole.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Keeps an editable text of Windows-1252 bytes in TextBuffer. A parallel FormatIndices vector
// points each character at a shared, use-counted entry of Formats, and six caches (width, height,
// leading, descent, laid-out X and Y) hold one slot more than the text, so the text end has a
// position too. PaintTo lays out each line twice, first measuring to find its height and wrap
// point and then walking the same characters again to place them and the caret. The caret keys and
// the mouse read those recorded positions. Edits go through InsertChar and DeleteChar, which keep
// every cache aligned and mark layout unknown from the edit onward, and Update then repaints.
// TextMemoClipboardFormat stays 0 until registration, and while it is 0 copy and paste use plain
// text only.
uint32_t TextMemoClipboardFormat = 0;

void RegisterTextMemoClipboardFormat() {
    // Run through the library unit registration; only after it does CopyToClipboard also write,
    // and PasteFromClipboard prefer, the formatted block.
    TextMemoClipboardFormat = RegisterClipboardFormatW(u"VISTREL TEXTMEMO");
}

void RegisterTextControlUnit() {
    // The unit's shut-down has nothing to free.
    RegisterLibraryUnit(TLibraryUnit::TextMemoClipboard, RegisterTextMemoClipboardFormat, nullptr);
}

bool SameCharFormat(const TVLVCharFormat& A, const TVLVCharFormat& B) {
    // Skips as many leading bytes as UseCount takes up and compares the rest byte for byte, so two
    // records whose other fields are equal match whatever their counts; SetCharFormat relies on
    // this to find an existing entry.
    constexpr size_t skip = sizeof A.UseCount;
    return std::memcmp(reinterpret_cast<const uint8_t*>(&A) + skip,
                       reinterpret_cast<const uint8_t*>(&B) + skip, sizeof A - skip) == 0;
}

namespace {

// The key code after F1; with Shift, F1 and F2 step the font height of the selection.
constexpr uint16_t VK_F2 = VK_F1 + 1;
// Size of one raw format record as written into and read back from the formatted clipboard block.
constexpr size_t FormatBytes = sizeof(TVLVCharFormat);

// Values of a format's Alignment byte, set by Ctrl+L, E, R and J and read by AlignmentOffset.
enum : uint8_t { AlignLeft, AlignRight, AlignCentre, AlignJustify };

TFontStyles StylesOf(uint8_t Bits) {
    // Bit s of Bits stands for style s; BitsOf builds the same layout, so the two functions are
    // inverses for these four styles.
    TFontStyles styles;
    for (TFontStyle s : {fsBold, fsItalic, fsUnderline, fsStrikeOut})
        if ((Bits >> s) & 1) styles.Include(s);
    return styles;
}

uint8_t BitsOf(TFontStyles Styles) {
    uint8_t bits = 0;
    for (TFontStyle s : {fsBold, fsItalic, fsUnderline, fsStrikeOut})
        if (Styles.Contains(s)) bits = static_cast<uint8_t>(bits | (1u << s));
    return bits;
}

void SetFormatFontName(TVLVCharFormat& Format, const String& Name) {
    // Stores the name length-prefixed: byte 0 holds the length, at most 255. The array is zeroed
    // first so that SameCharFormat's byte compare sees no bytes left from a longer earlier name.
    AnsiString bytes = Windows1252FromStr(Name);
    if (bytes.size() > 255) bytes.resize(255);
    std::memset(Format.FontName, 0, sizeof Format.FontName);
    Format.FontName[0] = static_cast<uint8_t>(bytes.size());
    std::memcpy(Format.FontName + 1, bytes.data(), bytes.size());
}

String FormatFontName(const TVLVCharFormat& Format) {
    // Reads exactly FontName[0] bytes after the length byte.
    const auto* name = reinterpret_cast<const char*>(Format.FontName + 1);
    return StrFromWindows1252(std::string_view(name, Format.FontName[0]));
}

// A brush style read from a stored format; values no brush knows draw solid.
TBrushStyle BrushStyleOf(uint8_t Value) {
    return Value <= bsDiagCross ? static_cast<TBrushStyle>(Value) : bsSolid;
}

// Layout sizes from a host's or a file's settings are bounded, so that no sum overflows and no
// font is made larger than any screen.
constexpr int32_t MaxFontPixels = 16384;
constexpr int32_t MaxLineSpacing = 16384;
// A larger zoom is treated as this value, see ZoomFactor.
constexpr double MaxZoom = 1000.0;

int32_t Clamp32(int64_t Value) {
    // Bounds a value to half the int32 range, so a later sum of two such values, such as an offset
    // plus a position, still fits in 32 bits.
    return static_cast<int32_t>(std::clamp<int64_t>(Value, INT32_MIN / 2, INT32_MAX / 2));
}

double Percent(double Value) {
    // A margin percentage held to 0..100; negative values, and NaN since it fails the test, give
    // 0.
    return Value >= 0 ? std::min(Value, 100.0) : 0.0;
}

// The complement of a colour's red, green and blue (a system colour is resolved first).
// A font height at a zoom, bounded.
int32_t FontPixels(int32_t Height, double Scale) {
    // The height is bounded before and after scaling: 20 at zoom 1000 gives 20000, held to 16384.
    // A negative height keeps its sign.
    const int64_t scaled = Round(std::clamp(Height, -MaxFontPixels, MaxFontPixels) * Scale);
    return static_cast<int32_t>(std::clamp<int64_t>(scaled, -MaxFontPixels, MaxFontPixels));
}

TColor Inverted(TColor Color) {
    // Keeps the low 24 bits of the complement: white 0xFFFFFF becomes 0x000000. WriteChar uses it
    // to highlight selected characters.
    return static_cast<TColor>(~static_cast<uint32_t>(ColorToRGB(Color)) & 0xFFFFFF);
}

// A copy of Bytes in a new movable block; nil when it cannot be had.
HGLOBAL GlobalBlockOf(const std::vector<uint8_t>& Bytes) {
    HGLOBAL block = GlobalAlloc(GHND, Bytes.size());
    void* at = GlobalLock(block);
    // A lock failure frees the block and reports nil; on success the block is unlocked and left to
    // the caller, who hands it to SetClipboardData.
    if (at == nullptr) {
        GlobalFree(block);
        return nullptr;
    }
    std::memcpy(at, Bytes.data(), Bytes.size());
    GlobalUnlock(block);
    return block;
}

} // namespace

// The running state of one layout.
struct TVLTextControl::TLayout {
    // Inner box size and offsets.
    int32_t IW = 0, IH = 0, LO = 0, TO = 0;
    // Index of the first character of the current line; both passes over a line start from here.
    int32_t LineStart = 0;
    // True in the first pass over a line, which only gathers metrics and finds the wrap point;
    // false in the second, which places the characters.
    bool Measuring = true;
    // Offset of the next character from LO, including the alignment offset and any justification
    // stretch.
    int32_t LineX = 0;
    // Unstretched running width; LineX is recomputed from it each step so rounding does not add up
    // along a line.
    double RawX = 0;
    // Top of the current line relative to TO, kept in 64 bits because line heights and spacing are
    // summed over the whole text.
    int64_t LineTop = 0;
    // The largest height, internal leading and descent among the line's characters, gathered in
    // the measuring pass only.
    int32_t LineH = 0, LineLead = 0, LineDesc = 0;
    // Metrics of the character measured last: where the next line starts from.
    int32_t LastH = 0, LastLead = 0, LastDesc = 0;
    // Factor applied to RawX on a justified wrapped line; 1 on every other line.
    double Stretch = 1.0;
    // Index where the next line starts when the current one wraps; -1 when it does not.
    int32_t Wrap = -1;
    // Set once any character or line break has been placed; if it is still false after layout, the
    // caret gets default metrics.
    bool Anything = false;
};

TVLTextControl::TVLTextControl(TComponent* AOwner) : TCustomControl(AOwner) {
    ControlStyle |= csOpaque;
    SetCursor(crIBeam);
    FBackBuffer.SetPixelFormat(pf24bit);
    // The typing format starts from the control's Font and Brush, and SyncCaches sizes the caches
    // for the empty text, one slot each.
    CurrentFormat = FormatFromFont();
    SyncCaches();
}

TVLTextControl::~TVLTextControl() = default;

void TVLTextControl::CreateParams(TCreateParams& Params) {
    TCustomControl::CreateParams(Params);
    // A resize is not repainted through the class style; the WM_SIZE branch of Dispatch calls
    // Update, which invalidates.
    Params.WindowClass.style &= ~(CS_HREDRAW | CS_VREDRAW);
}

// ---- Text and formats ---------------------------------------------------------------------

TVLVCharFormat TVLTextControl::FormatFromFont() const {
    // Built from the control's Font, Brush and Alignment; UseCount is not set here, and
    // SetCharFormat and ResetContent set their own counts.
    TVLVCharFormat format;
    SetFormatFontName(format, Font.Name());
    format.FontHeight = Font.Height();
    format.FontStyle = BitsOf(Font.Style());
    format.FontColor = Font.Color();
    format.BackColor = Brush.Color();
    format.BackStyle = Brush.Style();
    format.Alignment = Alignment;
    return format;
}

// Brings loaded content into a usable state. The text is cut at its first NUL, FormatIndices is
// padded with 0 or cut to the text length, and a text without formats gets one format from the
// font that counts every character. Any out-of-range index is pointed at format 0.
void TVLTextControl::ResetContent() {
    FCaret = 0;
    SelStart = SelEnd = 0;
    // For example "ab", a NUL, then "cd" keeps only "ab".
    if (const size_t nul = TextBuffer.find('\0'); nul != AnsiString::npos) TextBuffer.resize(nul);
    const int32_t length = TextLength();
    FormatIndices.resize(TextBuffer.size(), 0);
    // Only a text with characters needs an entry; without one, the 0 indices padded in above would
    // point at nothing.
    if (Formats.empty() && length > 0) {
        TVLVCharFormat format = FormatFromFont();
        format.UseCount = length;
        Formats.push_back(format);
    }
    for (int32_t& index : FormatIndices)
        if (index < 0 || index >= static_cast<int32_t>(Formats.size())) index = 0;
    // All length + 1 slots start with layout unknown and metrics 0, so the next paint measures
    // everything.
    for (auto* cache : {&FWidth, &FCharX, &FCharY})
        cache->assign(length + 1, -1);
    for (auto* cache : {&FHeight, &FLeading, &FDescent})
        cache->assign(length + 1, 0);
    CurrentFormat = FormatFromFont();
    DrawBackground();
}

void TVLTextControl::SetPlainMemo(bool Value) {
    // Plain mode draws every character with the control's own Font and Brush instead of its
    // format, so the whole layout is redone.
    FPlainMemo = Value;
    Update();
}

void TVLTextControl::Update() {
    // Covers all length + 1 slots, text end included; widths are among them, so every character is
    // measured again on the next paint.
    ResetLayoutFrom(0, TextLength() + 1);
    Invalidate();
}

void TVLTextControl::SetCaretIndex(int32_t Value) {
    FCaret = std::clamp(Value, 0, TextLength());
}

// Marks Count slots from Index for measuring and placing. Heights are left as they are, because
// MeasureChar rewrites them whenever it rewrites a width. The sum is formed in 64 bits and both
// ends are clamped to the cache: Index 3 with Count INT32_MAX on 10 slots fills 3..9.
void TVLTextControl::ResetLayoutFrom(int32_t Index, int32_t Count) {
    const int32_t size = static_cast<int32_t>(FWidth.size());
    const int32_t from = std::clamp(Index, 0, size);
    const int32_t to = static_cast<int32_t>(std::clamp<int64_t>(int64_t{from} + Count, from, size));
    std::fill(FWidth.begin() + from, FWidth.begin() + to, -1);
    std::fill(FCharX.begin() + from, FCharX.begin() + to, -1);
    std::fill(FCharY.begin() + from, FCharY.begin() + to, -1);
}

const TVLVCharFormat& TVLTextControl::FormatOf(int32_t Index) const {
    // Falls back to CurrentFormat when the text is empty, the index vector does not match the
    // text, or the stored index is out of range. Index is clamped into the text, so -1 reads
    // character 0 and the text end reads the last character.
    if (TextBuffer.empty() || FormatIndices.size() != TextBuffer.size()) return CurrentFormat;
    const int32_t at = FormatIndices[std::clamp(Index, 0, TextLength() - 1)];
    if (at < 0 || at >= static_cast<int32_t>(Formats.size())) return CurrentFormat;
    return Formats[at];
}

void TVLTextControl::GetCharFormat(int32_t Index, TVLVCharFormat& Format) const {
    // Leaves Format unchanged for an empty text. The caret code passes FCaret - 1, so typing
    // continues the format of the character before the caret.
    if (!TextBuffer.empty()) Format = FormatOf(Index);
}

void TVLTextControl::SetCharFormat(int32_t Index, const TVLVCharFormat& Format) {
    // Releases one use of the character's old entry. It then reuses an entry equal in everything
    // but UseCount, or appends a copy, and counts the character against it. An entry whose count
    // drops to 0 stays in Formats until RemoveUnusedFormats runs.
    if (Index < 0 || Index >= static_cast<int32_t>(FormatIndices.size())) return;
    int32_t& slot = FormatIndices[Index];
    if (slot >= 0 && slot < static_cast<int32_t>(Formats.size()))
        Formats[slot].UseCount = std::max(0, Formats[slot].UseCount - 1);
    auto same = std::find_if(Formats.begin(), Formats.end(),
                             [&](const TVLVCharFormat& f) { return SameCharFormat(f, Format); });
    if (same == Formats.end()) {
        Formats.push_back(Format);
        // The caller's count is dropped, and the increment below makes it 1.
        Formats.back().UseCount = 0;
        same = Formats.end() - 1;
    }
    slot = static_cast<int32_t>(same - Formats.begin());
    ++same->UseCount;
    ResetLayoutFrom(Index, 1);
}

void TVLTextControl::InsertChar(char C) {
    // Caches are first brought to length + 1 so the inserts below keep them aligned with the text.
    SyncCaches();
    const int32_t at = std::clamp(FCaret, 0, TextLength());
    TextBuffer.insert(TextBuffer.begin() + at, C);
    // -1 marks the slot as holding no entry yet, so SetCharFormat releases no use for it.
    FormatIndices.insert(FormatIndices.begin() + at, -1);
    SetCharFormat(at, CurrentFormat);
    // The zeros written here are turned into -1 for widths and positions by the ResetLayoutFrom
    // call below, so the new character is measured.
    for (auto* cache : {&FWidth, &FHeight, &FLeading, &FDescent, &FCharX, &FCharY})
        cache->insert(cache->begin() + at, 0);
    ResetLayoutFrom(at, TextLength() + 1 - at);
    FCaret = at + 1;
}

void TVLTextControl::DeleteChar(int32_t Index) {
    // Indices outside the text, the text end included, are ignored.
    if (Index < 0 || Index >= TextLength()) return;
    SyncCaches();
    const int32_t slot = FormatIndices[Index];
    if (slot >= 0 && slot < static_cast<int32_t>(Formats.size()))
        Formats[slot].UseCount = std::max(0, Formats[slot].UseCount - 1);
    TextBuffer.erase(TextBuffer.begin() + Index);
    FormatIndices.erase(FormatIndices.begin() + Index);
    for (auto* cache : {&FWidth, &FHeight, &FLeading, &FDescent, &FCharX, &FCharY})
        cache->erase(cache->begin() + Index);
    // Everything after the deletion moves, so layout is redone from Index to the text end, and the
    // caret is pulled back if it now lies past the end.
    ResetLayoutFrom(Index, TextLength() + 1 - Index);
    FCaret = std::min(FCaret, TextLength());
}

void TVLTextControl::RemoveUnusedFormats() {
    // The counts are taken from the indices first, so that a host's stale counts never drop a
    // format that characters still use.
    for (TVLVCharFormat& format : Formats)
        format.UseCount = 0;
    for (int32_t index : FormatIndices)
        if (index >= 0 && index < static_cast<int32_t>(Formats.size())) ++Formats[index].UseCount;
    // Walking from the last entry down keeps the entries not yet visited at their places while
    // each erase shifts higher indices down by one: with Formats A, B, C and B unused, indices 2
    // become 1 and 0 stays.
    for (int32_t f = static_cast<int32_t>(Formats.size()) - 1; f >= 0; --f) {
        if (Formats[f].UseCount > 0) continue;
        Formats.erase(Formats.begin() + f);
        for (int32_t& index : FormatIndices)
            if (index > f) --index;
    }
}

// ---- Layout and drawing -------------------------------------------------------------------

void TVLTextControl::ApplyFormat(TCanvas& Canvas, int32_t Index, double Scale) {
    // Selects the font and brush for character Index at the given scale: the control's own Font
    // and Brush in plain mode, otherwise the character's format. During AlphaPass no colour is
    // set, so the canvas keeps the colours it already has.
    TFont& font = *Canvas.Font();
    TBrush& brush = *Canvas.Brush();
    if (FPlainMemo) {
        font.SetName(Font.Name());
        font.SetHeight(FontPixels(Font.Height(), Scale));
        font.SetStyle(Font.Style());
        if (!AlphaPass) {
            font.SetColor(Font.Color());
            brush.SetColor(Brush.Color());
        }
        brush.SetStyle(Brush.Style());
        return;
    }
    const TVLVCharFormat& format = FormatOf(Index);
    font.SetName(FormatFontName(format));
    font.SetHeight(FontPixels(format.FontHeight, Scale));
    font.SetStyle(StylesOf(format.FontStyle));
    if (!AlphaPass) {
        font.SetColor(format.FontColor);
        brush.SetColor(format.BackColor);
    }
    brush.SetStyle(BrushStyleOf(format.BackStyle));
}

void TVLTextControl::MeasureChar(TCanvas& Canvas, int32_t Index) {
    // Measures only while the width slot is -1, always at scale 1, so cached widths are in
    // unzoomed pixels. A positive LineHeight fixes the height, capped at MaxFontPixels, with no
    // leading or descent; otherwise the selected font's metrics are used.
    if (FWidth[Index] < 0) {
        ApplyFormat(Canvas, Index, 1.0);
        const auto c = static_cast<uint8_t>(TextBuffer[Index]);
        // Control characters and DEL are measured as a space, the same substitution WriteChar
        // draws.
        const char byte = c < 32 || c == 127 ? ' ' : static_cast<char>(c);
        FWidth[Index] = Canvas.TextWidth(StrFromWindows1252(std::string_view(&byte, 1)));
        if (LineHeight > 0) {
            FHeight[Index] = std::min(LineHeight, MaxFontPixels);
            FLeading[Index] = FDescent[Index] = 0;
        } else {
            TEXTMETRICW metrics;
            GetTextMetricsW(Canvas.SelectedHandle(), &metrics);
            FHeight[Index] = std::abs(metrics.tmHeight);
            FLeading[Index] = std::abs(metrics.tmInternalLeading);
            FDescent[Index] = std::abs(metrics.tmDescent);
        }
    }
}

int32_t TVLTextControl::AlignmentOffset(TLayout& L, int32_t NextLineStart, bool Wrapped) {
    // Returns the x offset of the line from L.LineStart to NextLineStart - 1, using the FCharX and
    // FWidth values written in the measuring pass. With IW 200 and a last kept character 140 past
    // LO and 10 wide, right alignment gives 200 - 150 - 1 = 49 and centre gives 25.
    const int32_t length = TextLength();
    // The line's first character decides: the paragraph alignment keys set every character of
    // a paragraph but its closing line break.
    const uint8_t alignment = FPlainMemo ? Alignment : FormatOf(L.LineStart).Alignment;
    if (alignment == AlignLeft) return 0;
    // The line's last character, without the text end, a line break and a trailing space.
    int32_t k = NextLineStart - 1;
    // When the layout reached the text end, NextLineStart - 1 is that end slot, so step back to
    // the last real character.
    if (k >= length) --k;
    if (k >= 0 && TextBuffer[k] == '\n') --k;
    if (k >= 0 && TextBuffer[k] == ' ') --k;
    // A line with nothing left after the break and trailing space are dropped gets no offset.
    if (k < L.LineStart) return 0;
    const int32_t end = FCharX[k] - L.LO + FWidth[k];
    switch (alignment) {
    case AlignRight:
        return L.IW - end - 1;
    case AlignCentre:
        return (L.IW - end) / 2;
    // Example: IW 200 with the last kept character at 100 and 10 wide gives Stretch (199 - 10) /
    // 100 = 1.89, so that character moves to 189 and ends at 199. A result below 1 is raised to 1,
    // so a line is never squeezed.
    case AlignJustify:
        // A wrapped line is stretched so that its last character ends where a right-aligned
        // line would; the last line of a paragraph is not.
        if (Wrapped && FCharX[k] - L.LO > 0)
            L.Stretch = std::max(1.0, double(L.IW - 1 - FWidth[k]) / (FCharX[k] - L.LO));
        return 0;
    default:
        return 0;
    }
}

double TVLTextControl::ZoomFactor() const {
    // A zero, negative or NaN zoom means 1; larger zooms are capped at MaxZoom.
    return Zoom > 0 ? std::min(Zoom, MaxZoom) : 1.0;
}

void TVLTextControl::GrowHeight(int32_t Value) {
    // Only an AutoHeight control that is shown and has a parent is resized, and only when the
    // height actually changes.
    if (AutoHeight && Visible() && Parent() != nullptr && Value != Height()) SetHeight(Value);
}

void TVLTextControl::PaintTo(TVLCanvas& Canvas, int32_t X, int32_t Y, int32_t W, int32_t H) {
    // Lays out and draws the text in a W by H box at X, Y in unzoomed units, with the frame drawn
    // at zoomed size. Each line is walked twice from L.LineStart. At a line break, at the text
    // end, or where the next character would not fit, AlignmentOffset fixes the offset and the
    // same characters are walked again to fill FPlaced and track the caret. A box of 1 pixel or
    // less has no room inside its 1-pixel frame.
    if (W <= 1 || H <= 1) return;
    const int32_t length = TextLength();
    SyncCaches();
    // Positions left from an earlier layout would mislead the caret keys where this one stops.
    std::fill(FCharX.begin(), FCharX.end(), -1);
    std::fill(FCharY.begin(), FCharY.end(), -1);
    const double zoom = ZoomFactor();
    CollectedText.clear();
    FPlaced.clear();
    TCanvas& canvas = *Canvas.Canvas();

    Canvas.Pen()->SetWidth(1);
    // The pen takes the font colour first and BorderPen's colour only outside AlphaPass, so an
    // alpha pass draws the frame in the font colour.
    Canvas.Pen()->SetColor(Font.Color());
    Canvas.Pen()->SetStyle(BorderPen.Style());
    if (!AlphaPass) Canvas.Pen()->SetColor(BorderPen.Color());
    Canvas.Pen()->SetMode(pmCopy);
    Canvas.Brush()->SetColor(FrameBrush.Color());
    Canvas.Brush()->SetStyle(FrameBrush.Style());
    Canvas.Rectangle(X, Y, X + static_cast<int32_t>(Round(W * zoom)),
                     Y + static_cast<int32_t>(Round(H * zoom)));
    Canvas.Pen()->SetStyle(psSolid);

    TLayout L;
    // Margins are percentages of the box in the order left, top, right, bottom.
    const double marginLeft = Percent(Margins[0]), marginTop = Percent(Margins[1]);
    const double marginRight = Percent(Margins[2]), marginBottom = Percent(Margins[3]);
    // Example: W 200 with 10% left and 5% right gives IW 200 - 10 - 20 - 2 = 168 and LO 21; the -2
    // and +1 leave room for the 1-pixel frame.
    L.IW = static_cast<int32_t>(Trunc(W - W * marginRight / 100 - W * marginLeft / 100)) - 2;
    L.IH = static_cast<int32_t>(Trunc(H - H * marginBottom / 100 - H * marginTop / 100)) - 2;
    L.LO = static_cast<int32_t>(Trunc(W * marginLeft / 100)) + 1;
    L.TO = static_cast<int32_t>(Trunc(H * marginTop / 100)) + 1;
    // Added between lines and may be negative, bounded so the sum in LineTop stays small.
    const int32_t spacing = std::clamp(LineSpacing, -MaxLineSpacing, MaxLineSpacing);

    // The last character's metrics are always recorded, but only the measuring pass folds them
    // into the line's maxima, so the placing pass cannot grow a line it is already drawing.
    auto measure = [&](int32_t i) {
        MeasureChar(canvas, i);
        L.LastH = FHeight[i];
        L.LastLead = FLeading[i];
        L.LastDesc = FDescent[i];
        if (!L.Measuring) return;
        L.LineH = std::max(L.LineH, FHeight[i]);
        L.LineLead = std::max(L.LineLead, FLeading[i]);
        L.LineDesc = std::max(L.LineDesc, FDescent[i]);
    };
    // Switches to the placing pass at the alignment offset; the caller then rewinds i to
    // LineStart.
    auto startDrawing = [&](int32_t Offset) {
        L.Measuring = false;
        L.LineX = Offset;
        L.RawX = Offset;
    };
    // Moves down by the line's height plus spacing. The next line's maxima start from the
    // character measured last (the line break, or the last character placed), so even an empty
    // next line has a height.
    auto endDrawnLine = [&](int32_t NextStart) {
        if (CollectText) CollectedText += '\n';
        L.LineTop += L.LineH + spacing;
        L.LineStart = NextStart;
        L.Measuring = true;
        L.LineX = 0;
        L.RawX = 0;
        L.Stretch = 1.0;
        L.Wrap = -1;
        L.LineH = L.LastH;
        L.LineLead = L.LastLead;
        L.LineDesc = L.LastDesc;
    };

    // i runs over 0..length; slot length is the text end, whose position is recorded like a
    // character's.
    int32_t i = 0;
    while (true) {
        // In the placing pass of a wrapped line, reaching the wrap index ends the line, and the
        // next line starts there.
        if (!L.Measuring && L.Wrap >= 0 && i >= L.Wrap) {
            i = L.Wrap;
            endDrawnLine(i);
            continue;
        }
        // Positions are written in both passes. AlignmentOffset reads the unaligned values of the
        // measuring pass, and the placing pass then overwrites them with aligned ones.
        FCharX[i] = L.LO + L.LineX;
        FCharY[i] = Clamp32(L.TO + L.LineTop);
        // At the text end the measuring pass hands over to placing, and the placing pass ends the
        // layout.
        if (i >= length) {
            if (!L.Measuring) break;
            startDrawing(AlignmentOffset(L, i + 1, false));
            i = L.LineStart;
            continue;
        }
        // A line break ends its line like the text end but is placed itself; a caret after it goes
        // to the start of the line below.
        if (TextBuffer[i] == '\n') {
            measure(i);
            // A caret at a break at index 0 sits on the first line. A caret past the break is put
            // provisionally at the start of the next line, and any later character before the
            // caret overwrites it.
            if (FCaret == i && i == 0) {
                FCaretX = L.LO;
                FCaretY = L.TO;
                FCaretHeight = L.LineH;
            } else if (FCaret > i) {
                FCaretX = L.LO;
                FCaretY = Clamp32(L.TO + L.LineTop + L.LineH);
                FCaretHeight = L.LineH;
            }
            if (L.Measuring) {
                startDrawing(AlignmentOffset(L, i + 1, false));
                i = L.LineStart;
                continue;
            }
            L.Anything = true;
            // A break that is the last character ends the layout, and the caret set above then
            // marks the empty last line.
            if (i + 1 >= length) break;
            endDrawnLine(i + 1);
            ++i;
            continue;
        }
        measure(i);
        const int32_t width = FWidth[i];
        // A character coming within 2 pixels of the inner width wraps the line: IW 100, LineX 95
        // and width 8 give 95 + 8 + 2 >= 100. The wrap goes after the last space of the line, or
        // at this character when the line has no space.
        if (L.Measuring && L.LineX + width + 2 >= L.IW) {
            int32_t space = i;
            while (space >= L.LineStart && TextBuffer[space] != ' ')
                --space;
            L.Wrap = space >= L.LineStart ? space + 1 : i;
            // A first character wider than the box ends the layout.
            if (L.Wrap == L.LineStart) break;
            startDrawing(AlignmentOffset(L, L.Wrap, true));
            i = L.LineStart;
            continue;
        }
        if (!L.Measuring) {
            const int32_t left = X + L.LO + L.LineX;
            // The baseline is the line's top plus its height, less its largest internal leading.
            const int32_t baseline = Clamp32(Y + L.TO + L.LineTop + L.LineH - L.LineLead);
            // Only characters whose descent stays above the inner bottom are drawn; an AutoHeight
            // control instead asks for the height this line needs and stops the layout.
            if (int64_t{baseline} + L.LineDesc < int64_t{Y} + L.TO + L.IH) {
                L.Anything = true;
                // A character reaching past the inner right edge still counts for the caret and
                // the collected text but is not drawn.
                if (left + width < X + L.LO + L.IW) FPlaced.push_back({left, baseline, i});
                if (CollectText) CollectedText += TextBuffer[i];
            } else if (AutoHeight && Visible() && Parent() != nullptr) {
                GrowHeight(Clamp32(Trunc((double(baseline) + L.LineDesc + L.LineH) * zoom)));
                break;
            }
        }
        // A caret at this character sits at its left edge. A caret further on is put after the
        // character provisionally, so the last character before the caret decides its place.
        if (FCaret == i) {
            FCaretX = L.LO + L.LineX;
            FCaretY = Clamp32(L.TO + L.LineTop);
            FCaretHeight = L.LineH;
        } else if (FCaret > i) {
            FCaretX = L.LO + L.LineX + width;
            FCaretY = Clamp32(L.TO + L.LineTop);
            FCaretHeight = L.LineH;
        }
        // Widths 10, 10, 10 at Stretch 1.5 give offsets 15, 30, 45, each taken from the raw sum
        // rather than from the offset before.
        L.RawX += width;
        // The small addition keeps a stretched end from falling a pixel short by rounding.
        L.LineX = static_cast<int32_t>(Trunc(L.RawX * L.Stretch + 1e-6));
        ++i;
    }

    // Nothing was placed (an empty text, or no line fit), so the caret goes to the inner top-left
    // with the height of the font for index 0, which is the typing format when the text is empty.
    if (!L.Anything) {
        ApplyFormat(canvas, 0, 1.0);
        TEXTMETRICW metrics;
        GetTextMetricsW(canvas.SelectedHandle(), &metrics);
        FCaretX = L.LO;
        FCaretY = L.TO;
        FCaretHeight = std::abs(metrics.tmHeight);
    }
    // Drawing comes after the whole layout; DrawPlacedChars applies the zoom to the recorded
    // unzoomed positions.
    DrawPlacedChars(canvas, X, Y);
    // Positions and the caret become zoomed pixels here, while unknown positions (-1) stay -1: x
    // 50 at zoom 1.5 becomes 75.
    if (zoom != 1.0) {
        for (auto* cache : {&FCharX, &FCharY})
            for (int32_t& v : *cache)
                if (v >= 0) v = Clamp32(Round(v * zoom));
        FCaretX = Clamp32(Round(FCaretX * zoom));
        FCaretY = Clamp32(Round(FCaretY * zoom));
        FCaretHeight = Clamp32(Round(FCaretHeight * zoom));
    }
    // A caret below the zoomed inner height also grows an AutoHeight control.
    if (int64_t{FCaretY} + FCaretHeight > Trunc(L.IH * zoom))
        GrowHeight(Clamp32(int64_t{FCaretY} + FCaretHeight + L.LineDesc));
    // The caret's slot holds the caret position after layout, so Home, End, LineUp and LineDown
    // find the caret's line even at the text end or after a final break.
    const int32_t caret = std::clamp(FCaret, 0, length);
    FCharX[caret] = FCaretX;
    FCharY[caret] = FCaretY;
}

void TVLTextControl::WriteChar(TCanvas& Canvas, int32_t Index, int32_t Left, int32_t Baseline,
                               double Scale) {
    // Draws one character with its top at Baseline less the font's ascent, at the zoomed font
    // size. A selected character gets its brush and font colours complemented on a solid brush.
    ApplyFormat(Canvas, Index, Scale);
    if (Selected(Index)) {
        Canvas.Brush()->SetColor(Inverted(Canvas.Brush()->Color()));
        Canvas.Font()->SetColor(Inverted(Canvas.Font()->Color()));
        Canvas.Brush()->SetStyle(bsSolid);
    }
    TEXTMETRICW metrics;
    GetTextMetricsW(Canvas.SelectedHandle(), &metrics);
    const auto c = static_cast<uint8_t>(TextBuffer[Index]);
    const char byte = c < 32 || c == 127 ? ' ' : static_cast<char>(c);
    Canvas.TextOut(Left, Baseline - metrics.tmAscent,
                   StrFromWindows1252(std::string_view(&byte, 1)));
}

void TVLTextControl::DrawPlacedChars(TCanvas& Canvas, int32_t X, int32_t Y) {
    // Scales each placed position about the box origin: left 110 with X 100 at zoom 2 becomes 100
    // + 20 = 120.
    const double zoom = ZoomFactor();
    int32_t previousEnd = 0;
    int32_t previousBaseline = INT32_MIN;
    for (const TPlacedChar& placed : FPlaced) {
        const int32_t left = Clamp32(X + Round((double(placed.Left) - X) * zoom));
        const int32_t baseline = Clamp32(Y + Round((double(placed.Baseline) - Y) * zoom));
        WriteChar(Canvas, placed.Index, left, baseline, zoom);
        // TextOut leaves the pen position after the text, so this is the character's drawn right
        // edge.
        const int32_t end = Canvas.PenPos().X;
        // A gap before the character on its line (a stretched line, or rounding at a zoom)
        // gets the character's background, as spaces would give it.
        if (baseline == previousBaseline && left > previousEnd &&
            Canvas.Brush()->Style() == bsSolid) {
            TEXTMETRICW metrics;
            GetTextMetricsW(Canvas.SelectedHandle(), &metrics);
            Canvas.FillRect(
                Rect(previousEnd, baseline - metrics.tmAscent, left, baseline + metrics.tmDescent));
        }
        // The larger value keeps the running end from falling back before this character's left
        // edge.
        previousEnd = std::max(end, left);
        previousBaseline = baseline;
    }
}

void TVLTextControl::DrawBackground() {
    // Nothing is drawn before Paint has given the buffer a size.
    if (FBackBuffer.Empty()) return;
    TCanvas& canvas = *FBackBuffer.Canvas();
    // With a non-solid frame brush, the background picture under the control is copied first. A
    // clear brush leaves that copy as the background, and a hatched brush fills over it; a solid
    // brush just fills.
    if (FrameBrush.Style() != bsSolid && BackgroundPicture != nullptr)
        canvas.CopyRect(Rect(0, 0, FBackBuffer.Width(), FBackBuffer.Height()),
                        BackgroundPicture->Canvas(),
                        Bounds(Left(), Top(), FBackBuffer.Width(), FBackBuffer.Height()));
    if (FrameBrush.Style() == bsClear) return;
    canvas.Brush()->Assign(FrameBrush);
    canvas.FillRect(Rect(0, 0, FBackBuffer.Width(), FBackBuffer.Height()));
}

void TVLTextControl::Paint() {
    // Rebuilds the whole picture in the back buffer and copies it to the screen in one Draw. The
    // caret is destroyed first and created again with the new height, since a caret's size is
    // fixed when it is made. PaintTo gets the client size divided by the zoom, because it works in
    // unzoomed units.
    if (!Visible() || Parent() == nullptr) return;
    DestroyCaret();
    FBackBuffer.SetSize(ClientWidth(), ClientHeight());
    DrawBackground();
    const double zoom = ZoomFactor();
    {
        TVLCanvas canvas(FBackBuffer.Canvas(), true, false);
        PaintTo(canvas, 0, 0, static_cast<int32_t>(Trunc(ClientWidth() / zoom)),
                static_cast<int32_t>(Trunc(ClientHeight() / zoom)));
    }
    Canvas()->Draw(0, 0, &FBackBuffer);
    CreateCaret(Handle(), nullptr, 0, FCaretHeight);
    SetCaretPos(FCaretX, FCaretY);
    ShowCaret(Handle());
}

// ---- Caret and selection ------------------------------------------------------------------

int32_t TVLTextControl::WordLeft(int32_t C) const {
    // Steps back over blanks (bytes up to 32) before C, then over the word, and returns its first
    // index. In "ab cd", C 5 gives 3 and C 3 gives 0.
    const int32_t length = TextLength();
    if (C <= 0 || length == 0) return 0;
    auto at = [&](int32_t i) { return static_cast<uint8_t>(TextBuffer[i]); };
    int32_t i = std::min(C, length) - 1;
    while (i > 0 && at(i) <= 32)
        --i;
    while (i > 0 && at(i) > 32)
        --i;
    if (at(i) <= 32) ++i;
    return std::clamp(i, 0, length - 1);
}

int32_t TVLTextControl::WordRight(int32_t C) const {
    // Skips blanks from C, then the word, and returns the blank after it, but never past length -
    // 1: in "ab cd", 0 gives 2, and from 3 the end 5 is held to 4.
    const int32_t length = TextLength();
    auto at = [&](int32_t i) { return static_cast<uint8_t>(TextBuffer[i]); };
    int32_t i = std::max(C, 0);
    while (i < length && at(i) <= 32)
        ++i;
    while (i < length && at(i) > 32)
        ++i;
    return std::clamp(i, 0, std::max(0, length - 1));
}

int32_t TVLTextControl::LineUp(int32_t C) const {
    // Uses the laid-out positions. It walks back from C to the nearest index on a line above the
    // caret's y, then back along that line to the last character not right of the caret's x, and
    // picks the nearer of that one and the next. C comes back unchanged when no line above has a
    // position.
    int32_t i = C;
    while (i >= 0 && FCharY[i] >= FCaretY)
        --i;
    if (i < 0 || FCharY[i] < 0) return C;
    const int32_t lineY = FCharY[i];
    int32_t j = i;
    while (j >= 0 && FCharY[j] == lineY && FCharX[j] > FCaretX)
        --j;
    // Every character of the line lies right of the caret: its first one.
    if (j < 0 || FCharY[j] != lineY) return j + 1;
    if (j + 1 <= i && std::abs(FCharX[j + 1] - FCaretX) < std::abs(FCharX[j] - FCaretX))
        return j + 1;
    return j;
}

int32_t TVLTextControl::LineDown(int32_t C) const {
    // Walks forward past the caret's line, then moves right along the next line toward the caret's
    // x without leaving that line, and picks the nearer of the last two candidates. C comes back
    // unchanged when no next line has a position.
    const int32_t length = TextLength();
    int32_t i = C;
    while (i <= length && FCharY[i] == FCaretY)
        ++i;
    if (i > length || FCharY[i] < 0) return C;
    const int32_t lineY = FCharY[i];
    int32_t j = i;
    while (j < length && FCharY[j + 1] == lineY && FCharX[j] < FCaretX)
        ++j;
    if (j > i && std::abs(FCharX[j - 1] - FCaretX) < std::abs(FCharX[j] - FCaretX)) return j - 1;
    return j;
}

int32_t TVLTextControl::IndexAtPoint(int32_t X, int32_t Y) const {
    // Finds the last index whose line top is at or above Y, then steps back while X lies more than
    // a pixel left of the character's left edge. A point above the first line gives 0; unplaced
    // slots (-1) do not stop the scan.
    const int32_t length = TextLength();
    int32_t c = 0;
    while (c <= length && !(FCharY[c] > Y))
        ++c;
    --c;
    while (c > 0 && X < FCharX[c] - 1)
        --c;
    return std::clamp(c, 0, length);
}

void TVLTextControl::SyncCaches() {
    // FormatIndices is padded with 0 or cut to the text. If any cache is not length + 1 long, all
    // six are rebuilt with positions and widths -1 and metrics 0; caches of the right size keep
    // their contents.
    FormatIndices.resize(TextBuffer.size(), 0);
    const size_t size = TextBuffer.size() + 1;
    for (auto* cache : {&FWidth, &FHeight, &FLeading, &FDescent, &FCharX, &FCharY}) {
        if (cache->size() == size) continue;
        for (auto* reset : {&FWidth, &FCharX, &FCharY})
            reset->assign(size, -1);
        for (auto* reset : {&FHeight, &FLeading, &FDescent})
            reset->assign(size, 0);
        return;
    }
}

int32_t TVLTextControl::CharX(int32_t Index) const {
    // Out-of-range indices give -1 (no position); CharHeight gives 0 instead.
    return Index >= 0 && Index < static_cast<int32_t>(FCharX.size()) ? FCharX[Index] : -1;
}

int32_t TVLTextControl::CharY(int32_t Index) const {
    return Index >= 0 && Index < static_cast<int32_t>(FCharY.size()) ? FCharY[Index] : -1;
}

int32_t TVLTextControl::CharWidth(int32_t Index) const {
    return Index >= 0 && Index < static_cast<int32_t>(FWidth.size()) ? FWidth[Index] : -1;
}

int32_t TVLTextControl::CharHeight(int32_t Index) const {
    return Index >= 0 && Index < static_cast<int32_t>(FHeight.size()) ? FHeight[Index] : 0;
}

void TVLTextControl::EnsureLayout() {
    SyncCaches();
    // Paints at once when the caret's slot has no position yet, as after an edit or Update, so the
    // code that follows reads current positions. Without a window handle the stored values are
    // used as they are.
    if (FCharY[std::clamp(FCaret, 0, TextLength())] < 0 && HandleAllocated()) Paint();
}

void TVLTextControl::CaretToPoint(int32_t X, int32_t Y) {
    EnsureLayout();
    FCaret = IndexAtPoint(X, Y);
    // Takes the format of the character before the new caret, so typing continues it.
    GetCharFormat(FCaret - 1, CurrentFormat);
}

void TVLTextControl::ExtendSelection(int32_t OldCaret, bool Shift) {
    // Without Shift the selection is cleared. An empty selection becomes the span from the old to
    // the new caret; otherwise the end the caret moved from follows it. Selection 2..5 with the
    // caret moving from 5 to 7 gives 2..7, and moving back to 3 gives 2..3.
    const int32_t c = FCaret;
    if (!Shift) {
        SelStart = SelEnd = 0;
        return;
    }
    if (SelEnd != 0) {
        if (c > OldCaret)
            (c > SelEnd ? SelEnd : SelStart) = c;
        else if (c < OldCaret)
            (c < SelStart ? SelStart : SelEnd) = c;
    } else {
        SelStart = OldCaret;
        SelEnd = c;
    }
    if (SelStart > SelEnd) std::swap(SelStart, SelEnd);
    // An empty selection is always stored as 0, 0, so SelEnd 0 means that nothing is selected.
    if (SelStart == SelEnd) SelStart = SelEnd = 0;
}

void TVLTextControl::DeleteSelection() {
    if (SelEnd == 0) return;
    const int32_t from = std::clamp(SelStart, 0, TextLength());
    // Deleting from the end down leaves the indices still to delete where they are; the caret then
    // goes to the start of the range.
    for (int32_t i = std::min(SelEnd, TextLength()) - 1; i >= from; --i)
        DeleteChar(i);
    FCaret = from;
    SelStart = SelEnd = 0;
}

void TVLTextControl::MoveCaret(uint16_t Key, TShiftState Shift) {
    // Home, End, Up and Down read positions from the last layout, so one is made first if the
    // caret has none.
    EnsureLayout();
    const int32_t old = FCaret;
    const int32_t length = TextLength();
    const bool ctrl = (Shift & ssCtrl) != 0;
    int32_t c = FCaret;
    switch (Key) {
    case VK_LEFT:
        c = ctrl ? WordLeft(c) : std::max(0, c - 1);
        break;
    case VK_RIGHT:
        c = ctrl ? WordRight(c) : std::min(length, c + 1);
        break;
    case VK_HOME:
        if (ctrl) {
            c = 0;
            break;
        }
        // Home steps back while the previous slot lies on or below the caret's line; End steps
        // forward over the caret's line and then back onto its last index, except at the text end.
        while (c > 0 && FCharY[c - 1] >= FCaretY)
            --c;
        break;
    case VK_END:
        if (ctrl) {
            c = length;
            break;
        }
        while (c < length && FCharY[c] == FCaretY)
            ++c;
        if (c < length) --c;
        break;
    case VK_UP:
        c = LineUp(c);
        break;
    case VK_DOWN:
        c = LineDown(c);
        break;
    default:
        break;
    }
    FCaret = std::clamp(c, 0, length);
    // An unmoved caret changes no format, selection or layout.
    if (FCaret == old) return;
    GetCharFormat(FCaret - 1, CurrentFormat);
    ExtendSelection(old, (Shift & ssShift) != 0);
    Update();
}

void TVLTextControl::SelectWord() {
    // Selects from the start of the word at the caret to just after its last non-blank: "ab cd"
    // with the caret at 4 gives WordLeft 3, WordRight 4 (held at length - 1), and selection 3..5.
    if (TextBuffer.empty()) return;
    SelStart = SelEnd = 0;
    const int32_t start = WordLeft(FCaret);
    int32_t c = WordRight(start);
    while (c > start && static_cast<uint8_t>(TextBuffer[c]) < 33)
        --c;
    FCaret = std::min(c + 1, TextLength());
    SelStart = start;
    SelEnd = FCaret;
    Update();
}

// ---- Formats of the selection -------------------------------------------------------------

void TVLTextControl::ForSelectedFormats(const std::function<void(TVLVCharFormat&)>& Change) {
    // Applies Change to a copy of each selected character's format and stores it through
    // SetCharFormat, so equal results share one entry. Change is then applied to CurrentFormat so
    // typing follows. With no selection, only CurrentFormat changes.
    const int32_t to = std::min(SelEnd, TextLength());
    for (int32_t i = std::max(SelStart, 0); i < to; ++i) {
        TVLVCharFormat format = FormatOf(i);
        Change(format);
        SetCharFormat(i, format);
    }
    Change(CurrentFormat);
    ResetLayoutFrom(SelStart, TextLength() + 1 - SelStart);
    Update();
}

void TVLTextControl::SetSelectedAlignment(uint8_t Value) {
    // Sets the alignment of the whole paragraph around the caret, from after the previous break to
    // before the next one, whatever is selected; the break keeps its own format.
    const int32_t length = TextLength();
    int32_t from = std::min(FCaret, length);
    while (from > 0 && TextBuffer[from - 1] != '\n')
        --from;
    int32_t to = std::min(FCaret, length);
    while (to < length && TextBuffer[to] != '\n')
        ++to;
    for (int32_t i = from; i < to; ++i) {
        TVLVCharFormat format = FormatOf(i);
        format.Alignment = Value;
        SetCharFormat(i, format);
    }
    CurrentFormat.Alignment = Value;
    Update();
}

void TVLTextControl::ToggleStyle(uint8_t Bit) {
    // With no selection, or one starting at the text end, only the typing format flips. Otherwise
    // every selected character gets the first selected character's style with the bit flipped,
    // which also replaces the other style bits of later characters.
    const uint8_t mask = static_cast<uint8_t>(1u << Bit);
    if (SelEnd == 0 || SelStart >= TextLength()) {
        CurrentFormat.FontStyle ^= mask;
        return;
    }
    const uint8_t first = FormatOf(SelStart).FontStyle;
    const uint8_t style = static_cast<uint8_t>((first & mask) != 0 ? first & ~mask : first | mask);
    ForSelectedFormats([style](TVLVCharFormat& f) { f.FontStyle = style; });
}

void TVLTextControl::StepHeight(bool TowardZero) {
    // TowardZero moves the height one step toward zero, otherwise one step away. A zero height,
    // and any result of zero, becomes 1: -12 goes to -11 or -13, and 1 toward zero gives 0 and so
    // 1.
    ForSelectedFormats([TowardZero](TVLVCharFormat& f) {
        const int32_t step = (f.FontHeight < 0) == TowardZero ? 1 : -1;
        f.FontHeight = f.FontHeight == 0 ? 1 : f.FontHeight + step;
        if (f.FontHeight == 0) f.FontHeight = 1;
    });
}

void TVLTextControl::ChooseFont() {
    // Opens the font dialog on the typing format and applies the chosen name, height, style and
    // colour to the selection and typing format; background and alignment stay. Plain mode draws
    // no formats, so nothing happens there.
    if (FPlainMemo) return;
    TFontDialog dialog(nullptr);
    TFont& font = *dialog.Font();
    font.SetName(FormatFontName(CurrentFormat));
    font.SetHeight(CurrentFormat.FontHeight);
    font.SetStyle(StylesOf(CurrentFormat.FontStyle));
    font.SetColor(CurrentFormat.FontColor);
    if (!dialog.Execute()) return;
    // Only the length-prefixed name of this record is filled and read.
    TVLVCharFormat chosen;
    SetFormatFontName(chosen, font.Name());
    ForSelectedFormats([&](TVLVCharFormat& f) {
        std::memcpy(f.FontName, chosen.FontName, sizeof f.FontName);
        f.FontHeight = font.Height();
        f.FontStyle = BitsOf(font.Style());
        f.FontColor = font.Color();
    });
}

void TVLTextControl::ChooseBackColor() {
    // Sets only the background colour of the selection and typing format; the brush style is kept.
    if (FPlainMemo) return;
    TColorDialog dialog(nullptr);
    dialog.Color = CurrentFormat.BackColor;
    if (!dialog.Execute()) return;
    const TColor color = dialog.Color;
    ForSelectedFormats([color](TVLVCharFormat& f) { f.BackColor = color; });
}

// ---- Keys and mouse -----------------------------------------------------------------------

bool TVLTextControl::RunShortCut(uint16_t Key, TShiftState Shift) {
    // Acts only with Ctrl alone held, and returns whether the key was one of the shortcuts.
    if ((Shift & (ssShift | ssAlt | ssCtrl)) != ssCtrl) return false;
    switch (Key) {
    case 'L':
        SetSelectedAlignment(AlignLeft);
        break;
    case 'E':
        SetSelectedAlignment(AlignCentre);
        break;
    case 'R':
        SetSelectedAlignment(AlignRight);
        break;
    case 'J':
        SetSelectedAlignment(AlignJustify);
        break;
    case 'C':
        CopyToClipboard();
        break;
    case 'X':
        CutToClipboard();
        break;
    case 'V':
        PasteFromClipboard();
        break;
    case 'F':
        ChooseFont();
        break;
    case 'B':
        ToggleStyle(fsBold);
        break;
    case 'I':
        ToggleStyle(fsItalic);
        break;
    case 'U':
        ToggleStyle(fsUnderline);
        break;
    case 'G':
        ChooseBackColor();
        break;
    default:
        return false;
    }
    return true;
}

void TVLTextControl::KeyDown(uint16_t& Key, TShiftState Shift) {
    // Backspace removes the selection or the character before the caret, and Delete removes the
    // selection or the character at the caret. Shift+F1 and Shift+F2 step the height, and other
    // keys go to the Ctrl shortcuts. The base handler runs after every key.
    const TShiftState keys = Shift & (ssShift | ssAlt | ssCtrl);
    switch (Key) {
    case VK_BACK:
        if (SelEnd != 0) {
            DeleteSelection();
        } else if (FCaret > 0) {
            --FCaret;
            DeleteChar(FCaret);
        }
        Update();
        break;
    case VK_RETURN:
        InsertChar('\n');
        Update();
        break;
    case VK_END:
    case VK_HOME:
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN:
        MoveCaret(Key, Shift);
        break;
    case VK_INSERT:
        // With InsertMode off, KeyPress overwrites the character at the caret.
        InsertMode = !InsertMode;
        break;
    case VK_DELETE:
        if (SelEnd != 0)
            DeleteSelection();
        else
            DeleteChar(FCaret);
        Update();
        break;
    case VK_F1:
    case VK_F2:
        if (keys == ssShift) StepHeight(Key == VK_F1);
        break;
    default:
        RunShortCut(Key, Shift);
        break;
    }
    TCustomControl::KeyDown(Key, Shift);
}

void TVLTextControl::KeyPress(char16_t& Key) {
    // A printable character replaces the selection, overwrites one character outside insert mode,
    // and is inserted as its first Windows-1252 byte; the paint is done at once rather than left
    // to the invalidation.
    if (Key >= 32 && Key != 127) {
        DeleteSelection();
        if (!InsertMode) DeleteChar(FCaret);
        InsertChar(Windows1252FromStr(std::u16string_view(&Key, 1))[0]);
        Invalidate();
        if (HandleAllocated()) Paint();
    }
    TCustomControl::KeyPress(Key);
}

void TVLTextControl::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
    // Shift+click first finds the caret at the stored anchor point, then extends the selection
    // from there to the click. A plain click stores a new anchor and clears the selection.
    if ((Shift & ssShift) != 0) {
        CaretToPoint(FAnchorX, FAnchorY);
        const int32_t old = FCaret;
        CaretToPoint(X, Y);
        ExtendSelection(old, true);
    } else {
        FAnchorX = X;
        FAnchorY = Y;
        SelStart = SelEnd = 0;
        CaretToPoint(X, Y);
    }
    // Focused after the caret is placed: a window made for the focus resets the layout.
    if (CanFocus()) SetFocus();
    Update();
    if (OnCursorMoved) OnCursorMoved(this);
    TCustomControl::MouseDown(Button, Shift, X, Y);
}

void TVLTextControl::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
    // During a captured drag, the selection is rebuilt from the anchor to the pointer on every
    // move, so dragging back shrinks it.
    if (MouseCapture()) {
        SelStart = SelEnd = 0;
        CaretToPoint(FAnchorX, FAnchorY);
        const int32_t old = FCaret;
        CaretToPoint(X, Y);
        if (FCaret != old) ExtendSelection(old, true);
        Update();
        if (OnCursorMoved) OnCursorMoved(this);
    }
    TCustomControl::MouseMove(Shift, X, Y);
}

void TVLTextControl::Dispatch(TMessage& Message) {
    // WM_ERASEBKGND is answered without erasing, since Paint covers the client area from the back
    // buffer. CM_WANTSPECIALKEY claims Tab and Page Up through Down for the control. Losing focus
    // removes the caret, and the next Paint makes a new one.
    switch (Message.Msg) {
    case WM_SIZE:
        TCustomControl::Dispatch(Message);
        Update();
        break;
    case WM_ERASEBKGND:
        Message.Result = 0;
        break;
    case CM_WANTSPECIALKEY:
        TCustomControl::Dispatch(Message);
        if (Message.WParam == VK_TAB || (Message.WParam >= VK_PRIOR && Message.WParam <= VK_DOWN))
            Message.Result = 1;
        break;
    case WM_KILLFOCUS:
        TCustomControl::Dispatch(Message);
        if (HandleAllocated()) HideCaret(Handle());
        DestroyCaret();
        break;
    case WM_LBUTTONDBLCLK:
        TCustomControl::Dispatch(Message);
        SelectWord();
        break;
    case WM_CUT:
        CutToClipboard();
        break;
    case WM_COPY:
        CopyToClipboard();
        break;
    case WM_PASTE:
        PasteFromClipboard();
        break;
    default:
        TCustomControl::Dispatch(Message);
        break;
    }
}

// ---- Clipboard ----------------------------------------------------------------------------

bool TVLTextControl::CopyToClipboard() {
    // Writes two blocks. CF_TEXT gets a CR before each line break and a closing NUL. The formatted
    // block holds n text bytes, a zero byte, then n raw records, n * (FormatBytes + 1) + 1 bytes
    // in all. Returns false when nothing is selected or the clipboard cannot be opened.
    const int32_t from = std::max(SelStart, 0);
    const int32_t to = std::min(SelEnd, TextLength());
    if (SelEnd == 0 || to <= from || !OpenClipboardRetry()) return false;
    const size_t n = static_cast<size_t>(to - from);
    std::vector<uint8_t> text;
    text.reserve(2 * n + 1);
    // Zero-filled, so byte n, between the text and the records, is the zero that PasteTextMemo
    // looks for.
    std::vector<uint8_t> memo(n * (FormatBytes + 1) + 1, 0);
    for (size_t k = 0; k < n; ++k) {
        const auto c = static_cast<uint8_t>(TextBuffer[from + k]);
        if (c == '\n') text.push_back('\r');
        text.push_back(c);
        memo[k] = c;
        std::memcpy(memo.data() + n + 1 + k * FormatBytes, &FormatOf(from + int32_t(k)),
                    FormatBytes);
    }
    text.push_back(0);
    // Emptying after opening takes over the clipboard, so both blocks set below replace its old
    // contents.
    EmptyClipboard();
    if (HGLOBAL block = GlobalBlockOf(text); block != nullptr) SetClipboardData(CF_TEXT, block);
    if (TextMemoClipboardFormat != 0)
        if (HGLOBAL block = GlobalBlockOf(memo); block != nullptr)
            SetClipboardData(TextMemoClipboardFormat, block);
    CloseClipboard();
    return true;
}

void TVLTextControl::CutToClipboard() {
    // Text is removed only when the copy succeeded.
    if (!CopyToClipboard()) return;
    DeleteSelection();
    Update();
}

bool TVLTextControl::PasteTextMemo(const uint8_t* Block, size_t Size) {
    // Accepts the block only when its first zero byte, at n, makes the size exactly n *
    // (FormatBytes + 1) + 1, the layout CopyToClipboard writes; any other block is refused, and
    // the caller falls back to plain text.
    const auto* nul = static_cast<const uint8_t*>(std::memchr(Block, 0, Size));
    if (nul == nullptr) return false;
    // The count and size check are done in 64 bits so the product cannot wrap.
    const auto n = static_cast<uint64_t>(nul - Block);
    if (uint64_t{Size} != n * (FormatBytes + 1) + 1) return false;
    DeleteSelection();
    const TVLVCharFormat keep = CurrentFormat;
    for (uint64_t k = 0; k < n; ++k) {
        // Each byte is inserted with the typing format set to its own record, so SetCharFormat
        // shares equal records.
        std::memcpy(&CurrentFormat, Block + n + 1 + k * FormatBytes, FormatBytes);
        InsertChar(static_cast<char>(Block[k]));
    }
    // Typing after the pasted text goes on in its last character's format.
    if (n == 0) CurrentFormat = keep;
    return true;
}

void TVLTextControl::PasteFromClipboard() {
    // Prefers the formatted block, which keeps each character's format. Otherwise the CF_TEXT
    // bytes up to the first NUL are inserted in the typing format, with CRs dropped so that a CR
    // LF pair becomes one line break.
    if (!OpenClipboardRetry()) return;
    bool pasted = false;
    if (TextMemoClipboardFormat != 0 && IsClipboardFormatAvailable(TextMemoClipboardFormat))
        if (HGLOBAL block = GetClipboardData(TextMemoClipboardFormat); block != nullptr) {
            const auto* bytes = static_cast<const uint8_t*>(GlobalLock(block));
            pasted = bytes != nullptr && PasteTextMemo(bytes, GlobalSize(block));
            GlobalUnlock(block);
        }
    if (!pasted)
        if (HGLOBAL block = GetClipboardData(CF_TEXT); block != nullptr) {
            const auto* bytes = static_cast<const uint8_t*>(GlobalLock(block));
            const size_t size = bytes == nullptr ? 0 : GlobalSize(block);
            DeleteSelection();
            // The block's size also ends the loop, so text without a NUL is read only up to the
            // block end.
            for (size_t k = 0; k < size && bytes[k] != 0; ++k)
                if (bytes[k] != '\r') InsertChar(static_cast<char>(bytes[k]));
            GlobalUnlock(block);
        }
    CloseClipboard();
    Update();
}

// ---- Single-line editor -------------------------------------------------------------------

void TVLEdit::Dispatch(TMessage& Message) {
    TEdit::Dispatch(Message);
    // The base handling runs first; then Tab and Page Up through Down are claimed, as in the text
    // control.
    if (Message.Msg == CM_WANTSPECIALKEY &&
        (Message.WParam == VK_TAB || (Message.WParam >= VK_PRIOR && Message.WParam <= VK_DOWN)))
        Message.Result = 1;
}

void TVLEdit::KeyPress(char16_t& Key) {
    // The Tab keystroke is swallowed, so no tab character is typed.
    if (Key == VK_TAB) Key = 0;
    TEdit::KeyPress(Key);
}
