// Text through the toolkit's font engine: logical fonts resolved to installed fonts, metrics,
// extents, text output and formatted text in rectangles.
#include "platform/gfx/QtPaint.h"
#include "platform/gfx/QtRuntime.h"

#include <QFontMetrics>
#include <QPainter>
#include <QRawFont>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <unordered_map>

using namespace platform::detail;

namespace platform::detail {

struct ResolvedFont {
    QFont Font;
    TEXTMETRICW Metrics;
};

// A font is known by the bytes of its logical font.
using TFontKey = std::u16string;

struct TTextMemo {
    // The fonts resolved lately, and the metrics of every font resolved.
    std::map<TFontKey, std::shared_ptr<const ResolvedFont>> Fonts;
    std::map<TFontKey, TEXTMETRICW> Metrics;
    // The widths of runs measured: the font's key followed by the run's characters.
    std::unordered_map<std::u16string, int32_t> Widths;
    // The characters of the runs in Widths.
    size_t WidthUnits = 0;
};

} // namespace platform::detail

namespace {

// Faces the system's texts ask for, and installed faces with the same metrics (or the nearest
// look) that stand in for them.
QString StandInFamily(const QString& face) {
    static const std::map<QString, QString> standIns = {{"arial", "Liberation Sans"},
                                                        {"helvetica", "Liberation Sans"},
                                                        {"times new roman", "Liberation Serif"},
                                                        {"courier new", "Liberation Mono"},
                                                        {"courier", "Liberation Mono"},
                                                        {"tahoma", "DejaVu Sans"},
                                                        {"verdana", "DejaVu Sans"},
                                                        {"ms sans serif", "DejaVu Sans"},
                                                        {"microsoft sans serif", "DejaVu Sans"},
                                                        {"ms shell dlg", "DejaVu Sans"},
                                                        {"ms shell dlg 2", "DejaVu Sans"},
                                                        {"segoe ui", "DejaVu Sans"},
                                                        {"system", "DejaVu Sans"},
                                                        {"default", "DejaVu Sans"},
                                                        {"", "DejaVu Sans"}};
    const auto it = standIns.find(face.trimmed().toLower());
    return it == standIns.end() ? face : it->second;
}

QFont MakeQFont(const LOGFONTW& lf, int pixelSize) {
    const QString face = QString::fromUtf16(
        lf.lfFaceName, static_cast<qsizetype>(std::char_traits<char16_t>::length(lf.lfFaceName)));
    QFont font;
    font.setFamilies({StandInFamily(face), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(std::clamp(pixelSize, 1, 4096));
    font.setWeight(static_cast<QFont::Weight>(
        std::clamp(lf.lfWeight == FW_DONTCARE ? FW_NORMAL : lf.lfWeight, 1, 1000)));
    font.setItalic(lf.lfItalic != 0);
    font.setUnderline(lf.lfUnderline != 0);
    font.setStrikeOut(lf.lfStrikeOut != 0);
    // Characters are placed by their own advances, without kerning, as the system's text output
    // does; glyphs are hinted to the pixel grid.
    font.setKerning(false);
    font.setHintingPreference(QFont::PreferFullHinting);
    font.setStyleStrategy(lf.lfQuality == NONANTIALIASED_QUALITY ? QFont::NoAntialias
                                                                 : QFont::PreferAntialias);
    return font;
}

// A positive height is the cell height (ascent + descent): find the character height that
// gives it, from the metrics of a large reference size.
int PixelSizeFor(const LOGFONTW& lf) {
    if (lf.lfHeight < 0) return lf.lfHeight == INT32_MIN ? 4096 : -lf.lfHeight;
    const int cell = lf.lfHeight == 0 ? 16 : lf.lfHeight;
    const QFontMetricsF reference(MakeQFont(lf, 1000));
    const double cellAt1000 = reference.ascent() + reference.descent();
    if (cellAt1000 <= 0) return cell;
    return std::max(1, static_cast<int>(std::lround(cell * 1000.0 / cellAt1000)));
}

TFontKey KeyOf(const LOGFONTW& lf) {
    return TFontKey(reinterpret_cast<const char16_t*>(&lf), sizeof(LOGFONTW) / 2);
}

std::shared_ptr<const ResolvedFont> Resolve(const LOGFONTW& lf) {
    EnsureGuiApplication();
    static std::mutex lock;
    static std::map<TFontKey, std::shared_ptr<const ResolvedFont>> cache;
    TFontKey key = KeyOf(lf);
    std::lock_guard guard(lock);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    auto resolved = std::make_shared<ResolvedFont>();
    const int pixelSize = PixelSizeFor(lf);
    resolved->Font = MakeQFont(lf, pixelSize);
    const QFontMetrics fm(resolved->Font);
    TEXTMETRICW& tm = resolved->Metrics;
    tm.tmAscent = fm.ascent();
    tm.tmDescent = fm.descent();
    tm.tmHeight = tm.tmAscent + tm.tmDescent;
    tm.tmInternalLeading = std::max(0, tm.tmHeight - pixelSize);
    tm.tmExternalLeading = std::max(0, fm.leading());
    tm.tmAveCharWidth = fm.averageCharWidth();
    tm.tmMaxCharWidth = fm.maxWidth();
    tm.tmWeight = lf.lfWeight == FW_DONTCARE ? FW_NORMAL : lf.lfWeight;
    tm.tmItalic = lf.lfItalic;
    tm.tmUnderlined = lf.lfUnderline;
    tm.tmStruckOut = lf.lfStrikeOut;
    tm.tmPitchAndFamily = lf.lfPitchAndFamily;
    tm.tmCharSet = lf.lfCharSet;
    if (cache.size() > 256) cache.clear();
    cache.emplace(std::move(key), resolved);
    return resolved;
}

QString ToQString(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// The most combining marks one character carries in text the font engine lays out. No writing
// system stacks more (text in Unicode's stream-safe form holds at most 30 in a row), while the
// engine's layout and drawing of a stack cost far more than its characters: 65,000 accents on
// one letter took seconds. The marks of a longer stack beyond it are left out.
constexpr int MarksPerCharacterLimit = 32;

// Text as the font engine lays it out: every stack of marks (and of the format characters
// among them) cut to MarksPerCharacterLimit.
QString LaidOut(std::u16string_view text) {
    QString out;
    out.reserve(static_cast<qsizetype>(text.size()));
    int marks = 0;
    for (size_t i = 0; i < text.size();) {
        size_t units = 1;
        char32_t c = text[i];
        if (QChar::isHighSurrogate(text[i]) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text[i + 1])) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            units = 2;
        }
        // Invisible format characters (joiners, a soft hyphen, marks of direction) are passed
        // over by the engine as it stacks marks: they belong to the stack and count to it.
        marks = QChar::isMark(c) || QChar::category(c) == QChar::Other_Format ? marks + 1 : 0;
        if (marks <= MarksPerCharacterLimit)
            out.append(reinterpret_cast<const QChar*>(text.data() + i),
                       static_cast<qsizetype>(units));
        i += units;
    }
    return out;
}

// The work of a character laid out by the font engine, of a glyph drawn alone beside its pixels,
// and of a pixel of a glyph's cell the font engine paints (its outline filled or its image
// blended), in units of a load's work: a glyph costs with its size as well as its number.
constexpr int64_t CharWork = 256;
constexpr int64_t GlyphWork = 2048;
constexpr int64_t GlyphPixelWork = MixedPixelWork;
// The work of a character that none of its font's families holds, each time it is laid out: the
// font engine looks for it through every installed font (about 2.5 microseconds a character with
// some forty families installed, ten times a character the font holds: seven lines of 65,000
// Hangul letters or jamo, which no installed font held, took 2.5 s to measure and draw).
constexpr int64_t MissingCharWork = 8192;
// Glyphs larger than this many pixels are not drawn from the font engine's cache of glyph images
// but filled as outlines, all of a run's together. The filler walks every glyph's edges on each
// visible row, those beyond the visible stretch too, and keeps the edges on the stretch in a list
// it searches for each one: on each visible row of the run's cell, OutlineWork for each glyph of
// the run and for each pair of glyphs on the visible stretch (a line of 100 letters of 100 pixels
// across the picture took 0.22 s, a line of 100 letters of 4,096 pixels, three of which the
// picture shows, 5 ms in each of the 32 bands it crossed).
constexpr int CachedGlyphSizeLimit = 64;
constexpr int64_t OutlineWork = 512;
// A turned run is laid out and drawn whole in every band it crosses, each of its glyphs placed
// and turned while few of them paint the band (about 0.6 microseconds a character).
constexpr int64_t TurnedCharWork = 1280;
// The most characters one run of text draws. No real document comes near it (a line across an
// 8000-pixel picture holds a few thousand); a longer run is refused whole.
constexpr size_t RunLengthLimit = size_t{1} << 16;

// The work of matching a logical font to an installed one and reading its metrics (about 0.6 ms
// for a font the toolkit has not seen), counted when a device context resolves the font.
constexpr int64_t FontMatchWork = int64_t{5} << 18;
// The most fonts a device context keeps resolved (each holds the font engine's data for its
// size), the most fonts whose metrics it keeps and the most characters of runs whose widths it
// keeps: beyond them it starts again. A metafile of 1 MiB holds at most some 20,000 fonts and
// 512 Ki characters of text.
constexpr size_t MemoFontLimit = 256;
constexpr size_t MemoMetricsLimit = size_t{1} << 16;
constexpr size_t MemoWidthUnitLimit = size_t{1} << 20;

TTextMemo& MemoOf(const TDeviceContext& dc) {
    if (dc.TextMemo == nullptr) dc.TextMemo = std::make_shared<TTextMemo>();
    return *dc.TextMemo;
}

const LOGFONTW& LogFontOf(const TDeviceContext& dc) {
    static const LOGFONTW fallback{};
    return dc.Font != nullptr ? dc.Font->Log : fallback;
}

// The font selected into the context, resolved once while the context keeps it.
std::shared_ptr<const ResolvedFont> FontOf(const TDeviceContext& dc) {
    const LOGFONTW& lf = LogFontOf(dc);
    TTextMemo& memo = MemoOf(dc);
    TFontKey key = KeyOf(lf);
    if (auto it = memo.Fonts.find(key); it != memo.Fonts.end()) return it->second;
    DrawWork(FontMatchWork);
    auto font = Resolve(lf);
    if (memo.Fonts.size() >= MemoFontLimit) memo.Fonts.clear();
    memo.Fonts.emplace(std::move(key), font);
    return font;
}

// The metrics of the font selected into the context, kept for many more fonts than the fonts
// themselves: text whose cell misses the surface needs only them.
const TEXTMETRICW& MetricsOf(const TDeviceContext& dc) {
    TTextMemo& memo = MemoOf(dc);
    TFontKey key = KeyOf(LogFontOf(dc));
    if (auto it = memo.Metrics.find(key); it != memo.Metrics.end()) return it->second;
    const TEXTMETRICW metrics = FontOf(dc)->Metrics;
    if (memo.Metrics.size() >= MemoMetricsLimit) memo.Metrics.clear();
    return memo.Metrics.emplace(std::move(key), metrics).first->second;
}

// The work of laying out Text, as the font engine gets it, in Font: PerChar a character and
// MissingCharWork more for each character that none of the font's families holds.
int64_t LayoutWork(const ResolvedFont& font, const QString& text, int64_t perChar) {
    // The families' faces, read at the first character beyond ASCII.
    std::vector<QRawFont> faces;
    int64_t missing = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (c < 0x80) continue;
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        if (faces.empty())
            for (const QString& family : font.Font.families()) {
                QFont face = font.Font;
                face.setFamilies({family});
                faces.push_back(QRawFont::fromFont(face));
            }
        missing += std::none_of(faces.begin(), faces.end(),
                                [c](const QRawFont& face) { return face.supportsCharacter(c); });
    }
    return perChar * text.size() + MissingCharWork * missing;
}

// The width of a run laid out by the font engine.
int32_t TextWidth(const ResolvedFont& font, std::u16string_view text) {
    if (text.empty()) return 0;
    const QString laidOut = LaidOut(text);
    DrawWork(LayoutWork(font, laidOut, CharWork));
    return QFontMetrics(font.Font).horizontalAdvance(laidOut);
}

// The width of a run in the font selected into the context (Font), each run measured once while
// the context keeps its width.
int32_t RunWidth(const TDeviceContext& dc, const ResolvedFont& font, std::u16string_view text) {
    if (text.empty()) return 0;
    TTextMemo& memo = MemoOf(dc);
    std::u16string key = KeyOf(LogFontOf(dc));
    key.append(text);
    if (auto it = memo.Widths.find(key); it != memo.Widths.end()) return it->second;
    const int32_t width = TextWidth(font, text);
    if (memo.WidthUnits + text.size() > MemoWidthUnitLimit) {
        memo.Widths.clear();
        memo.WidthUnits = 0;
    }
    memo.WidthUnits += text.size();
    memo.Widths.emplace(std::move(key), width);
    return width;
}

void FillWithBackground(TDeviceContext& dc, const TRect& r) {
    TBrushPaint paint;
    paint.None = false;
    paint.Fore = ColorToPixel(dc.Surface(), dc.BkColor);
    PaintRegion(dc, TRegionData::FromRect(r.Left, r.Top, r.Right, r.Bottom), paint, R2_COPYPEN);
}

// Draws a run of text with its cell's top-left corner at (x, y), optionally clipped to Clip;
// Dx gives every character's advance. Underlined gives one character (or -1) to underline
// as a keyboard prefix. False for a run longer than RunLengthLimit, which draws nothing.
bool DrawRun(TDeviceContext& dc, const ResolvedFont& font, int32_t x, int32_t y,
             std::u16string_view text, const int32_t* dx, const TRect* clip,
             int32_t underlined = -1) {
    if (text.size() > RunLengthLimit) return false;
    const TEXTMETRICW& tm = font.Metrics;
    const int32_t width = dx == nullptr ? RunWidth(dc, font, text) : [&] {
        int32_t sum = 0;
        for (size_t i = 0; i < text.size(); ++i)
            sum += dx[i];
        return sum;
    }();
    const double angle = dc.Font != nullptr ? dc.Font->Log.lfEscapement / 10.0 : 0.0;
    const auto save = dc.Clip;
    if (clip != nullptr) {
        const TRegionData box =
            TRegionData::FromRect(clip->Left, clip->Top, clip->Right, clip->Bottom);
        dc.Clip = dc.Clip ? TRegionData::Combine(*dc.Clip, box, RGN_AND) : box;
    }
    if (dc.BkMode == OPAQUE && angle == 0)
        FillWithBackground(dc, {x, y, x + width, y + tm.tmHeight});

    // The layer covers the text's cell, grown for overhangs, turned with the escapement: the box
    // of the turned cell, so that a turned line is drawn only where it passes.
    const int32_t margin = tm.tmHeight;
    TRect bounds{x - margin, y - margin, x + width + margin, y + tm.tmHeight + margin};
    if (angle != 0) {
        const QRect box = QTransform()
                              .translate(x, y)
                              .rotate(-angle)
                              .mapRect(QRectF(-margin, -margin, std::max(width, 0) + 2.0 * margin,
                                              3.0 * tm.tmHeight))
                              .toAlignedRect();
        bounds = {box.left() - 1, box.top() - 1, box.right() + 2, box.bottom() + 2};
    }
    const TRect visible = VisibleBounds(dc, bounds);
    if (!visible.IsEmpty() && !text.empty()) {
        // The pixels of a glyph's cell, and of the run's, that the layer shows.
        const int64_t rows = std::min(tm.tmHeight, visible.Height());
        const int64_t glyphPixels =
            rows * std::min(std::max(tm.tmAveCharWidth, 1), visible.Width());
        const int64_t runPixels = rows * std::min(std::max(width, 1), visible.Width());
        // The glyphs on a visible row of the run, for glyphs filled as outlines.
        const bool outlines = font.Font.pixelSize() > CachedGlyphSizeLimit;
        const int64_t glyphsOnRow =
            std::min<int64_t>(static_cast<int64_t>(text.size()),
                              visible.Width() / std::max(tm.tmAveCharWidth, 1) + 1);
        const COLORREF c = dc.TextColor;
        const QColor color(GetRValue(static_cast<TColor>(c)), GetGValue(static_cast<TColor>(c)),
                           GetBValue(static_cast<TColor>(c)));
        PaintOverSurface(
            dc, TRowSpans::Whole(visible), [&](QPainter& painter, int32_t left, int32_t top) {
                painter.translate(x - left, y - top);
                painter.rotate(-angle);
                painter.setPen(color);
                painter.setFont(font.Font);
                if (dx == nullptr) {
                    const QString laidOut = LaidOut(text);
                    const int64_t onRow = std::min<int64_t>(laidOut.size(), glyphsOnRow);
                    const int64_t outlineWork =
                        outlines ? OutlineWork * rows * (laidOut.size() + onRow * onRow) : 0;
                    if (!DrawWork(
                            LayoutWork(font, laidOut, angle == 0 ? CharWork : TurnedCharWork) +
                            GlyphPixelWork * runPixels + outlineWork))
                        painter.drawText(QPointF(0, tm.tmAscent), laidOut);
                } else {
                    const int64_t outlineWork = outlines ? 2 * OutlineWork * rows : 0;
                    int32_t at = 0;
                    for (size_t i = 0; i < text.size(); ++i) {
                        const QString glyph = ToQString(text.substr(i, 1));
                        if (DrawWork(LayoutWork(font, glyph, GlyphWork) +
                                     GlyphPixelWork * glyphPixels + outlineWork))
                            break;
                        painter.drawText(QPointF(at, tm.tmAscent), glyph);
                        at += dx[i];
                    }
                }
                if (underlined >= 0 && static_cast<size_t>(underlined) < text.size()) {
                    const int32_t from =
                        TextWidth(font, text.substr(0, static_cast<size_t>(underlined)));
                    const int32_t to =
                        TextWidth(font, text.substr(0, static_cast<size_t>(underlined) + 1));
                    painter.fillRect(QRect(from, tm.tmAscent + 1, to - from, 1), color);
                }
            });
    }
    dc.Clip = save;
    return true;
}

} // namespace

bool ExtTextOutW(HDC Dc, int32_t X, int32_t Y, uint32_t Options, const TRect* Rect,
                 const char16_t* Text, uint32_t Length, const int32_t* Dx) {
    TDeviceContext* dc = Lookup<TDeviceContext>(Dc);
    if (dc == nullptr || (Text == nullptr && Length > 0)) return false;
    if (Rect != nullptr && (Options & ETO_OPAQUE)) FillWithBackground(*dc, *Rect);
    const auto font = FontOf(*dc);
    const TRect* clip = Rect != nullptr && (Options & ETO_CLIPPED) ? Rect : nullptr;
    return DrawRun(*dc, *font, X, Y, std::u16string_view(Text == nullptr ? u"" : Text, Length), Dx,
                   clip);
}

bool TextOutW(HDC Dc, int32_t X, int32_t Y, const char16_t* Text, int32_t Length) {
    if (Length < 0) return false;
    return ExtTextOutW(Dc, X, Y, 0, nullptr, Text, static_cast<uint32_t>(Length), nullptr);
}

bool GetTextExtentPoint32W(HDC Dc, const char16_t* Text, int32_t Length, TSize* Size) {
    const TDeviceContext* dc = Lookup<TDeviceContext>(Dc);
    if (dc == nullptr || Size == nullptr || Length < 0 || (Text == nullptr && Length > 0))
        return false;
    const auto font = FontOf(*dc);
    Size->cx = Length == 0
                   ? 0
                   : RunWidth(*dc, *font, std::u16string_view(Text, static_cast<size_t>(Length)));
    Size->cy = font->Metrics.tmHeight;
    return true;
}

bool GetTextMetricsW(HDC Dc, TEXTMETRICW* Metrics) {
    const TDeviceContext* dc = Lookup<TDeviceContext>(Dc);
    if (dc == nullptr || Metrics == nullptr) return false;
    *Metrics = MetricsOf(*dc);
    return true;
}

namespace {

// One line of formatted text: its characters and the prefix character to underline (-1: none).
struct Line {
    std::u16string Text;
    int32_t Underline = -1;
};

// Removes the keyboard-prefix marks: "&x" underlines x, "&&" is a plain "&".
Line StripPrefixes(std::u16string_view text, bool show) {
    Line line;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size()) {
            ++i;
            if (text[i] != u'&' && show) line.Underline = static_cast<int32_t>(line.Text.size());
        }
        line.Text.push_back(text[i]);
    }
    return line;
}

std::u16string ExpandTabs(std::u16string_view text) {
    std::u16string out;
    for (char16_t c : text) {
        if (c != u'\t') {
            out.push_back(c);
            continue;
        }
        do
            out.push_back(u' ');
        while (out.size() % 8 != 0);
    }
    return out;
}

std::vector<std::u16string> SplitLines(std::u16string_view text) {
    std::vector<std::u16string> lines(1);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' || text[i] == u'\n') {
            if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            lines.emplace_back();
        } else {
            lines.back().push_back(text[i]);
        }
    }
    return lines;
}

// Breaks a line between words so that each line fits Width; a word wider than Width stays whole.
std::vector<std::u16string> WrapWords(const ResolvedFont& font, const std::u16string& line,
                                      int32_t width) {
    std::vector<std::u16string> out;
    std::u16string current;
    size_t i = 0;
    while (i < line.size()) {
        size_t end = line.find(u' ', i);
        if (end == std::u16string::npos) end = line.size();
        const std::u16string word = line.substr(i, end - i);
        const std::u16string candidate = current.empty() ? word : current + u' ' + word;
        if (!current.empty() && TextWidth(font, candidate) > width) {
            out.push_back(current);
            current = word;
        } else {
            current = candidate;
        }
        i = end + 1;
    }
    out.push_back(current);
    return out;
}

std::u16string Ellipsize(const ResolvedFont& font, const std::u16string& text, int32_t width,
                         uint32_t format) {
    if (TextWidth(font, text) <= width) return text;
    const std::u16string dots = u"...";
    if (format & DT_PATH_ELLIPSIS) {
        const size_t cut = text.find_last_of(u"\\/");
        if (cut != std::u16string::npos) {
            const std::u16string tail = text.substr(cut);
            for (size_t keep = cut; keep-- > 0;) {
                const std::u16string candidate = text.substr(0, keep) + dots + tail;
                if (TextWidth(font, candidate) <= width) return candidate;
            }
            if (TextWidth(font, dots + tail) <= width) return dots + tail;
        }
    }
    std::u16string head = text;
    while (!head.empty()) {
        if (format & DT_WORD_ELLIPSIS) {
            const size_t space = head.find_last_of(u' ');
            head.resize(space == std::u16string::npos ? 0 : space);
        } else {
            head.pop_back();
        }
        if (TextWidth(font, head + dots) <= width) break;
    }
    return head + dots;
}

int32_t DrawTextImpl(HDC Dc, const char16_t* Text, int32_t Length, TRect* Rect, uint32_t Format,
                     char16_t* Writable) {
    TDeviceContext* dc = Lookup<TDeviceContext>(Dc);
    if (dc == nullptr || Rect == nullptr || (Text == nullptr && Length != 0)) return 0;
    const size_t length =
        Length < 0 ? std::char_traits<char16_t>::length(Text) : static_cast<size_t>(Length);
    std::u16string text(Text == nullptr ? u"" : Text, length);
    if (Format & DT_EXPANDTABS) text = ExpandTabs(text);
    const auto font = FontOf(*dc);
    const int32_t lineHeight = font->Metrics.tmHeight;
    const int32_t width = Rect->Width();
    const bool ellipsis = (Format & (DT_END_ELLIPSIS | DT_PATH_ELLIPSIS | DT_WORD_ELLIPSIS)) != 0;

    std::vector<Line> lines;
    for (const std::u16string& raw :
         Format& DT_SINGLELINE ? std::vector<std::u16string>{text} : SplitLines(text)) {
        const std::vector<std::u16string> wrapped =
            Format & DT_WORDBREAK ? WrapWords(*font, raw, width) : std::vector<std::u16string>{raw};
        for (const std::u16string& part : wrapped) {
            Line line = Format & DT_NOPREFIX ? Line{part, -1}
                                             : StripPrefixes(part, !(Format & DT_HIDEPREFIX));
            if (ellipsis && !(Format & DT_CALCRECT)) {
                const std::u16string shortened = Ellipsize(*font, line.Text, width, Format);
                if (shortened != line.Text) {
                    line = {shortened, -1};
                    if ((Format & DT_MODIFYSTRING) && Writable != nullptr) {
                        std::copy(shortened.begin(), shortened.end(), Writable);
                        Writable[shortened.size()] = 0;
                    }
                }
            }
            lines.push_back(std::move(line));
        }
    }
    const auto height = static_cast<int32_t>(lines.size()) * lineHeight;
    if (Format & DT_CALCRECT) {
        int32_t widest = 0;
        for (const Line& line : lines)
            widest = std::max(widest, TextWidth(*font, line.Text));
        Rect->Right = Rect->Left + widest;
        Rect->Bottom = Rect->Top + height;
        return height;
    }
    int32_t top = Rect->Top;
    if (Format & DT_SINGLELINE) {
        if (Format & DT_VCENTER)
            top = Rect->Top + (Rect->Height() - height) / 2;
        else if (Format & DT_BOTTOM)
            top = Rect->Bottom - height;
    }
    const TRect* clip = Format & DT_NOCLIP ? nullptr : Rect;
    for (size_t i = 0; i < lines.size(); ++i) {
        const int32_t lineWidth = TextWidth(*font, lines[i].Text);
        int32_t left = Rect->Left;
        if (Format & DT_CENTER)
            left = Rect->Left + (width - lineWidth) / 2;
        else if (Format & DT_RIGHT)
            left = Rect->Right - lineWidth;
        DrawRun(*dc, *font, left, top + static_cast<int32_t>(i) * lineHeight, lines[i].Text,
                nullptr, clip, lines[i].Underline);
    }
    if (Format & (DT_VCENTER | DT_BOTTOM)) return top - Rect->Top + height;
    return height;
}

} // namespace

int32_t DrawTextW(HDC Dc, char16_t* Text, int32_t Length, TRect* Rect, uint32_t Format) {
    return DrawTextImpl(Dc, Text, Length, Rect, Format, Text);
}

int32_t DrawTextW(HDC Dc, const char16_t* Text, int32_t Length, TRect* Rect, uint32_t Format) {
    return DrawTextImpl(Dc, Text, Length, Rect, Format, nullptr);
}
