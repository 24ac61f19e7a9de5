// Clipboard formats as MIME types, and a data object over MIME data.
#include "platform/ui/MimeFormats.h"

#include "platform/gfx/Gdi.h"
#include "platform/rtl/SysUtils.h"
#include "platform/shell/DropFiles.h"
#include "platform/shell/FileOperation.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QList>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace platform::detail {

namespace {

const QString UriListMime = QStringLiteral("text/uri-list");
const QString GnomeCopiedFilesMime = QStringLiteral("x-special/gnome-copied-files");
const QString KdeCutSelectionMime = QStringLiteral("application/x-kde-cutselection");
const QString PngMimeType = QStringLiteral("image/png");
const QString BmpMimeType = QStringLiteral("image/bmp");

// application/x-solvaneview-<name in lower case, other characters as '-'>; formats without a
// name by number.
QString PrivateMimeType(CLIPFORMAT Format) {
    const String name = GetClipboardFormatNameW(Format);
    QString suffix;
    if (name.empty()) suffix = QStringLiteral("cf-%1").arg(Format);
    for (char16_t c : name) {
        const bool alnum =
            (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
        suffix += alnum ? QChar(c).toLower() : QChar(u'-');
    }
    return QStringLiteral("application/x-solvaneview-") + suffix;
}

// The desktop's type of a registered format that other programs read too: "GIF Image" is the
// file's bytes, as image/gif; empty for the others.
QString PublicMimeType(CLIPFORMAT Format) {
    if (GetClipboardFormatNameW(Format) == u"GIF Image") return QStringLiteral("image/gif");
    return {};
}

// The lines of the GNOME list: the operation, then one URI per line.
QList<QByteArray> GnomeLines(const QMimeData& Mime) {
    QList<QByteArray> lines = Mime.data(GnomeCopiedFilesMime).split('\n');
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    return lines;
}

// A local file's name from its URL: the path's percent-encoded bytes taken as the file system's
// bytes, so that a name that is not UTF-8 reaches its file.
String LocalFileOf(const QUrl& Url) {
    const QByteArray bytes =
        QByteArray::fromPercentEncoding(Url.path(QUrl::FullyEncoded).toLatin1());
    return StrFromFileSystemName(std::string_view(bytes.constData(), bytes.size()));
}

// The URL of a local file from its name's bytes on the file system.
QUrl UrlOfLocalFile(const String& Name) {
    return QUrl::fromEncoded(QByteArray::fromStdString(FileUri(Name)));
}

std::vector<String> LocalFilesOf(const QList<QUrl>& Urls) {
    std::vector<String> files;
    for (const QUrl& url : Urls)
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) files.push_back(LocalFileOf(url));
    return files;
}

std::vector<String> LocalFilesOf(const QMimeData& Mime) {
    if (Mime.hasUrls()) return LocalFilesOf(Mime.urls());
    QList<QUrl> urls;
    const QList<QByteArray> lines = GnomeLines(Mime);
    for (qsizetype i = 1; i < lines.size(); ++i)
        urls.append(QUrl::fromEncoded(lines[i].trimmed()));
    return LocalFilesOf(urls);
}

// The desktop's note of a copy (1) or cut (2); 0 when there is none.
DWORD DesktopFileOperation(const QMimeData& Mime) {
    if (Mime.hasFormat(GnomeCopiedFilesMime)) {
        const QList<QByteArray> lines = GnomeLines(Mime);
        const QByteArray first = lines.isEmpty() ? QByteArray() : lines.first().trimmed();
        if (first == "cut") return DROPEFFECT_MOVE;
        if (first == "copy") return DROPEFFECT_COPY;
    }
    if (Mime.data(KdeCutSelectionMime).startsWith('1')) return DROPEFFECT_MOVE;
    return 0;
}

uint32_t LongAt(const uint8_t* Bytes) {
    return Bytes[0] | Bytes[1] << 8 | Bytes[2] << 16 | uint32_t{Bytes[3]} << 24;
}

// The file header of a BMP file holding a packed bitmap of DibSize bytes that starts with Start
// (its header, at least 16 bytes, and what follows of it).
QByteArray BmpFileHeader(const QByteArray& Start, uint64_t DibSize) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(Start.constData());
    const uint32_t header = LongAt(bytes);
    const int at = header == 12 ? 10 : 14;
    const uint32_t bitCount = bytes[at] | bytes[at + 1] << 8;
    uint64_t table = 0;
    if (header >= 40 && Start.size() >= 40) {
        uint64_t colors = LongAt(bytes + 32);
        if (colors == 0 && bitCount <= 8) colors = uint64_t{1} << bitCount;
        table = colors * 4 + (header == 40 && bytes[16] == 3 ? 12 : 0);
    } else if (header == 12 && bitCount <= 8) {
        table = (uint64_t{1} << bitCount) * 3;
    }
    const uint64_t offBits = std::min<uint64_t>(14 + uint64_t{header} + table, UINT32_MAX);
    const uint64_t total = std::min<uint64_t>(14 + DibSize, UINT32_MAX);
    QByteArray file("BM");
    for (uint64_t value : {total, uint64_t{0}, offBits})
        for (int i = 0; i < 4; ++i)
            file += static_cast<char>(value >> (8 * i));
    return file;
}

// A packed device-independent bitmap read through a BMP file header put in front of it, by the
// toolkit's reader (whose allocation limit refuses large pictures); a null image when the block
// is not a valid bitmap.
QImage ImageOfPackedDibFile(const QByteArray& Block) {
    return QImage::fromData(BmpFileHeader(Block, uint64_t(Block.size())) + Block, "BMP");
}

// The toolkit's image format of an uncompressed packed bitmap's rows (4 bits a pixel widen to
// 8); Invalid for a layout it has none for. Masks are the three colour masks of BI_BITFIELDS.
QImage::Format RowFormat(uint32_t BitCount, uint32_t Compression, const uint8_t* Masks) {
    const auto masks = [Masks](uint32_t R, uint32_t G, uint32_t B) {
        return LongAt(Masks) == R && LongAt(Masks + 4) == G && LongAt(Masks + 8) == B;
    };
    if (Compression == BI_BITFIELDS) {
        if (BitCount == 16 && masks(0x7C00, 0x03E0, 0x1F)) return QImage::Format_RGB555;
        if (BitCount == 16 && masks(0xF800, 0x07E0, 0x1F)) return QImage::Format_RGB16;
        if (BitCount == 32 && masks(0xFF0000, 0xFF00, 0xFF)) return QImage::Format_RGB32;
        return QImage::Format_Invalid;
    }
    if (Compression != BI_RGB) return QImage::Format_Invalid;
    switch (BitCount) {
    case 1:
        return QImage::Format_Mono;
    case 4:
    case 8:
        return QImage::Format_Indexed8;
    case 16:
        return QImage::Format_RGB555;
    case 24:
        return QImage::Format_BGR888;
    case 32:
        return QImage::Format_RGB32;
    default:
        return QImage::Format_Invalid;
    }
}

// Row Y of the picture from the packed bitmap's row Source, in Image's format.
void CopyRow(const uint8_t* Source, uint32_t BitCount, QImage& Image, int Y) {
    uchar* target = Image.scanLine(Y);
    const int width = Image.width();
    if (BitCount == 4) {
        for (int x = 0; x < width; ++x)
            target[x] = x % 2 == 0 ? Source[x / 2] >> 4 : Source[x / 2] & 0x0F;
    } else if (BitCount == 32) {
        // The fourth byte of a 32-bit bitmap without alpha means nothing; the image's is opaque.
        auto* pixels = reinterpret_cast<uint32_t*>(target);
        std::memcpy(pixels, Source, size_t(width) * 4);
        for (int x = 0; x < width; ++x)
            pixels[x] |= 0xFF000000u;
    } else {
        std::memcpy(target, Source, (size_t(width) * BitCount + 7) / 8);
    }
}

// BI_BITFIELDS masks follow a 40-byte header and sit inside a longer one.
uint64_t MaskBytes(uint32_t Header, uint32_t Compression) {
    return Header == 40 && Compression == BI_BITFIELDS ? 12 : 0;
}

// True when the packed bitmap's rows are a layout that ImageOfPackedDib copies itself:
// uncompressed 1, 4 and 8 bits a pixel with their colour table, 16 (5-5-5 or 5-6-5), 24 and 32
// bits, behind a header of 40 bytes or more. Other bitmaps (run-length encoded, the old core
// header) need the toolkit's reader.
bool RowsReadable(const QByteArray& Block) {
    const auto size = static_cast<uint64_t>(Block.size());
    if (size < 40) return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(Block.constData());
    const uint32_t header = LongAt(bytes);
    const uint32_t compression = LongAt(bytes + 16);
    if (header < 40 || header > size || size - header < MaskBytes(header, compression))
        return false;
    return RowFormat(bytes[14] | bytes[15] << 8, compression, bytes + 40) !=
           QImage::Format_Invalid;
}

// Rows a thread making the clipboard's picture copies or writes between two looks at its stop
// flag.
constexpr int32_t BandRows = 64;

// A packed device-independent bitmap as a picture, made straight from its rows (RowsReadable),
// either row order, as large as the memory allows; other bitmaps go through the toolkit's reader.
// A null image when the block is not a valid bitmap or the picture's memory cannot be had, or
// when ToolkitReader is false and the bitmap would need it, or when Stop is set (looked at
// between bands of rows).
QImage ImageOfPackedDib(const QByteArray& Block, bool ToolkitReader = true,
                        const std::atomic<bool>* Stop = nullptr) {
    if (!RowsReadable(Block))
        return ToolkitReader && Block.size() >= 16 ? ImageOfPackedDibFile(Block) : QImage();
    const auto size = static_cast<uint64_t>(Block.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(Block.constData());
    const uint32_t header = LongAt(bytes);
    const auto width = static_cast<int32_t>(LongAt(bytes + 4));
    const auto height = static_cast<int32_t>(LongAt(bytes + 8));
    const uint32_t bitCount = bytes[14] | bytes[15] << 8;
    const uint32_t compression = LongAt(bytes + 16);
    const uint64_t maskBytes = MaskBytes(header, compression);
    const QImage::Format format = RowFormat(bitCount, compression, bytes + 40);
    if (width <= 0 || height == 0 || height == INT32_MIN) return {};
    const int32_t rows = height < 0 ? -height : height;
    uint64_t colors = 0;
    if (bitCount <= 8) {
        const uint64_t used = LongAt(bytes + 32);
        colors = used == 0 || used > (1u << bitCount) ? 1u << bitCount : used;
    }
    const uint64_t offset = header + maskBytes + colors * 4;
    const uint64_t stride = (uint64_t(width) * bitCount + 31) / 32 * 4;
    if (offset > size || (size - offset) / stride < uint64_t(rows)) return {};
    QImage image(width, rows, format);
    if (image.isNull()) return {};
    if (colors > 0) {
        QList<QRgb> table;
        for (uint64_t i = 0; i < colors; ++i) {
            const uint8_t* quad = bytes + header + 4 * i;
            table.append(qRgb(quad[2], quad[1], quad[0]));
        }
        image.setColorTable(table);
    }
    for (int32_t y = 0; y < rows; ++y) {
        if (Stop != nullptr && y % BandRows == 0 && *Stop) return {};
        CopyRow(bytes + offset + stride * uint64_t(height < 0 ? y : rows - 1 - y), bitCount, image,
                y);
    }
    return image;
}

// A CF_TEXT block (Windows-1252, CR LF line ends, ending at its first NUL) as the desktop's
// text.
QString PlainTextOf(const QByteArray& Block) {
    const qsizetype end = Block.indexOf('\0');
    QByteArray bytes = end < 0 ? Block : Block.left(end);
    bytes.replace("\r\n", "\n");
    const String text = StrFromWindows1252(std::string_view(bytes.constData(), bytes.size()));
    return QString::fromStdU16String(text);
}

// The desktop's text as a CF_TEXT block.
QByteArray TextBlockOf(QString Text) {
    Text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    Text.replace(u'\n', QStringLiteral("\r\n"));
    const AnsiString bytes = Windows1252FromStr(Text.toStdU16String());
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()) + 1);
}

QByteArray DwordBytes(DWORD Value) {
    return QByteArray(reinterpret_cast<const char*>(&Value), sizeof Value);
}

void PutLong(uint8_t* Bytes, uint32_t Value) {
    for (int i = 0; i < 4; ++i)
        Bytes[i] = static_cast<uint8_t>(Value >> (8 * i));
}

// The size of a piece of an INCR transfer: each costs the requestor and this program a round trip
// through the X server, so a piece is large, yet well within the X server's largest request.
constexpr qsizetype PieceBytes = qsizetype{4} << 20;

// Where a band's packed bitmap keeps its rows: the bytes before them, and those of a row.
struct TBandLayout {
    qsizetype Header = 0;
    qsizetype Stride = 0;
};

// What the header of a packed bitmap that this unit reads (RowsReadable) says of its rows.
struct TRowsOf {
    int32_t Width = 0;
    int32_t Height = 0;  // negative: top-down
    uint64_t Offset = 0; // of the first row: the header, its masks and its colours
    uint64_t Stride = 0; // a row's bytes
};

TRowsOf RowsOf(const QByteArray& Dib) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(Dib.constData());
    const uint32_t header = LongAt(bytes);
    TRowsOf rows;
    rows.Width = static_cast<int32_t>(LongAt(bytes + 4));
    rows.Height = static_cast<int32_t>(LongAt(bytes + 8));
    const uint32_t bitCount = bytes[14] | bytes[15] << 8;
    uint64_t colors = 0;
    if (bitCount <= 8) {
        const uint64_t used = LongAt(bytes + 32);
        colors = used == 0 || used > (1u << bitCount) ? 1u << bitCount : used;
    }
    rows.Offset = header + MaskBytes(header, LongAt(bytes + 16)) + colors * 4;
    rows.Stride = (uint64_t(rows.Width) * bitCount + 31) / 32 * 4;
    return rows;
}

// The layout of Band when it is Count rows, bottom-up, that this unit reads (RowsReadable).
std::optional<TBandLayout> BandLayoutOf(const QByteArray& Band, int32_t Count) {
    if (!RowsReadable(Band)) return std::nullopt;
    const TRowsOf rows = RowsOf(Band);
    if (rows.Width <= 0 || rows.Height != Count) return std::nullopt;
    if (rows.Offset + rows.Stride * uint64_t(Count) != uint64_t(Band.size())) return std::nullopt;
    return TBandLayout{qsizetype(rows.Offset), qsizetype(rows.Stride)};
}

// The bands of a whole packed bitmap that this unit reads (RowsReadable), either row order, each
// a packed bitmap of its own in the same order; an empty band when the block is too short.
TBandMaker BandsOf(const QByteArray& Dib) {
    return [Dib](int32_t Top, int32_t Count) -> QByteArray {
        const auto [width, height, offset, stride] = RowsOf(Dib);
        const int64_t rows = height < 0 ? -int64_t{height} : height;
        if (width <= 0 || Top < 0 || Count <= 0 || Top + int64_t{Count} > rows ||
            offset + stride * uint64_t(rows) > uint64_t(Dib.size()))
            return {};
        // A bottom-up bitmap keeps the band's rows from the bottom one up, as the band's own.
        const uint64_t first = height < 0 ? uint64_t(Top) : uint64_t(rows - Top - Count);
        QByteArray band = Dib.first(qsizetype(offset));
        PutLong(reinterpret_cast<uint8_t*>(band.data()) + 8,
                static_cast<uint32_t>(height < 0 ? -Count : Count));
        band.append(Dib.constData() + offset + stride * first, qsizetype(stride) * Count);
        return band;
    };
}

} // namespace

namespace {

// The bytes made for pastes and not let go yet, of every picture.
std::atomic<int64_t> MadeBytesHeld{0};

} // namespace

// A picture on the clipboard and the types made of it: its packed bitmap (given whole, or made of
// its bands) and its PNG. Each paste by another program has its type made for it on a thread of
// its own, in pieces, so that its transfer sends each piece as soon as it is made, and lets each
// go once sent, the making waiting while its reader lags; a paste that comes later has its type
// made again. Only a paste in our own windows keeps its type whole (and a bitmap given whole is
// kept so), for later pastes of any program.
struct TPictureCoding {
    // One making of a type's bytes. Lock guards the fields that are not atomic.
    struct TMade {
        explicit TMade(bool APng) : Png(APng) {}
        ~TMade() { MadeBytesHeld -= Held; }
        TMade(const TMade&) = delete;
        TMade& operator=(const TMade&) = delete;

        const bool Png;                 // the PNG, else the packed bitmap
        std::vector<QByteArray> Pieces; // made and not let go
        qsizetype Dropped = 0;          // the bytes let go before the first piece
        qsizetype Size = 0;             // made so far, those let go included
        qsizetype Total = -1;           // of the whole, once known
        qsizetype Held = 0;             // of the pieces the thread added and nobody let go
        bool Kept = false;              // made for pastes in our own windows: none is let go
        bool Done = false;              // made whole, or Failed
        bool Failed = false;
        // Set when the bytes are no longer wanted: the thread stops at its next band of rows.
        std::atomic<bool> Stop{false};
        // Set by the thread as its last step, when it holds nothing of the picture any more.
        std::atomic<bool> Ended{false};
        // Transfers to other programs sending the bytes; they go on after the contents went.
        std::atomic<int> Readers{0};
    };
    std::mutex Lock;
    std::condition_variable Changed;
    int32_t Height = 0;
    TBandMaker MakeBand;
    bool DibGiven = false; // the packed bitmap came whole
    bool Refused = false;  // the picture's rows could not be had: no type is offered
    bool DibMade = false;  // the packed bitmap was made whole once
    bool PngMade = false;  // the PNG was made whole once
    // Kept whole for pastes in our own windows; nil until one asked.
    std::shared_ptr<TMade> WholeDib;
    std::shared_ptr<TMade> WholePng;
};

namespace {

// From a thread that makes a type: the main thread looks at what it can send now.
void PostProgress();

// How far the making of another program's paste runs ahead of what its reader took: beyond it,
// the making waits for the reader, so that a slow reader holds no more of its data than this.
constexpr qsizetype AheadBytes = qsizetype{8} << 20;

// Adds Piece to Made; then, when Made is another program's paste, waits while its reader has
// AheadBytes still to take, until it takes them or Stop is set.
void AddPiece(TPictureCoding& Coding, TPictureCoding::TMade& Made, QByteArray Piece,
              qsizetype Total = -1) {
    {
        const std::lock_guard lock(Coding.Lock);
        Made.Pieces.push_back(std::move(Piece));
        Made.Size += Made.Pieces.back().size();
        Made.Held += Made.Pieces.back().size();
        MadeBytesHeld += Made.Pieces.back().size();
        if (Total >= 0) Made.Total = Total;
    }
    Coding.Changed.notify_all();
    PostProgress();
    if (Made.Kept) return;
    std::unique_lock lock(Coding.Lock);
    // Stop is set without a word to this thread: it is looked at now and then.
    while (Made.Held > AheadBytes && !Made.Stop)
        Coding.Changed.wait_for(lock, std::chrono::milliseconds(100));
}

// Lets Made's pieces go (Coding's lock held), those before At, a place in its bytes, or all.
void LetGoPieces(TPictureCoding::TMade& Made, qsizetype At = -1) {
    while (!Made.Pieces.empty() && (At < 0 || Made.Dropped + Made.Pieces.front().size() <= At)) {
        const qsizetype size = Made.Pieces.front().size();
        Made.Dropped += size;
        const qsizetype counted = std::min(size, Made.Held);
        Made.Held -= counted;
        MadeBytesHeld -= counted;
        Made.Pieces.erase(Made.Pieces.begin());
    }
}

// Rows of a band of the packed bitmap made for another program's paste, whose rows are Stride
// bytes: BandRows, or fewer so that a band is a piece at most (one row at least). Each band is
// handed on whole, and its making waits for the reader only after it: bands of wide rows would
// put far more than AheadBytes ahead of a reader that waits.
int32_t DibBandRows(qsizetype Stride) {
    return static_cast<int32_t>(std::clamp<qsizetype>(PieceBytes / Stride, 1, BandRows));
}

// Made, the packed bitmap of Coding's bands, the bottom band first, so that its bytes go in their
// order: the bottom band's header and colour table, given the whole picture's height and size,
// then each band's rows. The first band is the bottom row alone: it tells a row's size, and so
// the rows of the bands after it (DibBandRows). False when Stop is set or a band cannot be had.
bool MakeDibBytes(TPictureCoding& Coding, TPictureCoding::TMade& Made) {
    const int32_t height = Coding.Height;
    std::optional<TBandLayout> first;
    QByteArray firstHeader;
    // Every band has the first one's format and colour table: all but their sizes agree.
    const auto sameFormat = [&firstHeader](const QByteArray& Band) {
        return std::memcmp(Band.constData() + 4, firstHeader.constData() + 4, 4) == 0 &&
               std::memcmp(Band.constData() + 12, firstHeader.constData() + 12, 8) == 0 &&
               std::memcmp(Band.constData() + 24, firstHeader.constData() + 24,
                           size_t(firstHeader.size() - 24)) == 0;
    };
    int32_t bandRows = 1;
    for (int32_t end = height; end > 0;) {
        if (Made.Stop) return false;
        const int32_t count = std::min(bandRows, end);
        const int32_t top = end - count;
        end = top;
        QByteArray band = Coding.MakeBand(top, count);
        const std::optional<TBandLayout> layout = BandLayoutOf(band, count);
        if (!layout || (first && (layout->Header != first->Header ||
                                  layout->Stride != first->Stride || !sameFormat(band))))
            return false;
        if (first) {
            band.remove(0, layout->Header);
            AddPiece(Coding, Made, std::move(band));
            continue;
        }
        first = layout;
        bandRows = DibBandRows(layout->Stride);
        firstHeader = band.first(layout->Header);
        const uint64_t rows = uint64_t(layout->Stride) * uint64_t(height);
        auto* header = reinterpret_cast<uint8_t*>(band.data());
        PutLong(header + 8, static_cast<uint32_t>(height));
        PutLong(header + 20, static_cast<uint32_t>(std::min<uint64_t>(rows, UINT32_MAX)));
        AddPiece(Coding, Made, std::move(band), layout->Header + qsizetype(rows));
    }
    return true;
}

// A band's rows as the PNG's filter reads them: blue, green, red (and a fourth byte that means
// nothing when Step is 4), from the band's top row down.
struct TPngRows {
    QByteArray Dib; // the band as made, when its rows are read as they are
    QImage Image;   // else its picture, in a format whose rows are read so
    const uint8_t* Top = nullptr;
    qsizetype Stride = 0; // from a row to the one below it: negative in a bottom-up band
    int32_t Width = 0;
    int32_t Count = 0;
    int Step = 3;
};

// The Count rows from Top of Coding's picture; nothing when they cannot be had or Stop is set. A
// band of 24 or 32 bits a pixel (blue, green, red) is read as it was made; others are converted.
std::optional<TPngRows> PngBandRows(TPictureCoding& Coding, const std::atomic<bool>& Stop,
                                    int32_t Top, int32_t Count) {
    if (Stop) return std::nullopt;
    TPngRows rows;
    rows.Dib = Coding.MakeBand(Top, Count);
    rows.Count = Count;
    if (const std::optional<TBandLayout> layout = BandLayoutOf(rows.Dib, Count)) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(rows.Dib.constData());
        const QImage::Format format =
            RowFormat(bytes[14] | bytes[15] << 8, LongAt(bytes + 16), bytes + 40);
        if (format == QImage::Format_BGR888 || format == QImage::Format_RGB32) {
            rows.Width = static_cast<int32_t>(LongAt(bytes + 4));
            rows.Step = format == QImage::Format_RGB32 ? 4 : 3;
            rows.Stride = -layout->Stride;
            rows.Top = bytes + layout->Header + layout->Stride * (Count - 1);
            return rows;
        }
    }
    rows.Image = ImageOfPackedDib(std::exchange(rows.Dib, QByteArray()), false, &Stop);
    if (rows.Image.format() != QImage::Format_BGR888 && rows.Image.format() != QImage::Format_RGB32)
        rows.Image.convertTo(QImage::Format_BGR888);
    if (rows.Image.isNull() || rows.Image.height() != Count) return std::nullopt;
    rows.Width = rows.Image.width();
    rows.Step = rows.Image.format() == QImage::Format_RGB32 ? 4 : 3;
    rows.Top = rows.Image.constScanLine(0);
    rows.Stride = rows.Image.bytesPerLine();
    return rows;
}

// The PNG's rows as its Sub filter gives them: each row its filter's byte, then the red, green and
// blue of each pixel less those of the pixel before.
template <int Step> void SubFilterRows(const TPngRows& Rows, uint8_t* Out) {
    for (int32_t y = 0; y < Rows.Count; ++y) {
        const uint8_t* source = Rows.Top + Rows.Stride * y;
        *Out++ = 1;
        uint8_t red = 0, green = 0, blue = 0;
        for (int32_t x = 0; x < Rows.Width; ++x, source += Step, Out += 3) {
            Out[0] = static_cast<uint8_t>(source[2] - red);
            Out[1] = static_cast<uint8_t>(source[1] - green);
            Out[2] = static_cast<uint8_t>(source[0] - blue);
            red = source[2];
            green = source[1];
            blue = source[0];
        }
    }
}

void PutBigLong(uint8_t* Bytes, uint32_t Value) {
    for (int i = 0; i < 4; ++i)
        Bytes[i] = static_cast<uint8_t>(Value >> (24 - 8 * i));
}

// A band of the PNG's rows, filtered and deflated as a run of blocks of its own that ends on a
// byte (Last: the final block), in an IDAT chunk whose length, and the CRC that closes it, are
// still to come: the zlib stream's check value (of the whole stream's rows) goes in the last
// band's chunk, known only once every band before it is made.
struct TPngBand {
    QByteArray Chunk; // the chunk's length (to come), its type, its data
    uLong Crc = 0;    // of the chunk's type and data so far
    uLong Adler = 1;  // of the band's filtered rows
    uLong Length = 0; // of the band's filtered rows
};

// What a thread packing bands keeps from one band to the next, so that a band takes no fresh
// memory but its chunk: the deflater, the filtered rows and the deflated bytes.
class TPngPacker {
public:
    TPngPacker() {
        if (deflateInit2(&FStream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::bad_alloc();
    }
    ~TPngPacker() { deflateEnd(&FStream); }
    TPngPacker(const TPngPacker&) = delete;
    TPngPacker& operator=(const TPngPacker&) = delete;

    // Rows as a TPngBand, at level 1 (the zlib header first when First); false when zlib fails.
    bool Pack(const TPngRows& Rows, bool First, bool Last, TPngBand& Packed) {
        FRows.resize((1 + size_t(Rows.Width) * 3) * size_t(Rows.Count));
        if (Rows.Step == 4)
            SubFilterRows<4>(Rows, FRows.data());
        else
            SubFilterRows<3>(Rows, FRows.data());
        Packed.Length = uLong(FRows.size());
        Packed.Adler = adler32(1, FRows.data(), uInt(FRows.size()));
        if (deflateReset(&FStream) != Z_OK) return false;
        // Room for all of it at once, with the empty block a flush ends with.
        FPacked.resize(deflateBound(&FStream, Packed.Length) + 16);
        FStream.next_in = FRows.data();
        FStream.avail_in = uInt(FRows.size());
        FStream.next_out = FPacked.data();
        FStream.avail_out = uInt(FPacked.size());
        const int result = deflate(&FStream, Last ? Z_FINISH : Z_SYNC_FLUSH);
        if (result != (Last ? Z_STREAM_END : Z_OK) || FStream.avail_in != 0) return false;
        const auto size = qsizetype(FStream.total_out);
        // The chunk's length, type, the zlib header, the blocks, room for the check value and
        // the CRC.
        Packed.Chunk = QByteArray();
        Packed.Chunk.reserve(8 + 2 + size + 8);
        Packed.Chunk.append("\0\0\0\0IDAT", 8);
        if (First) Packed.Chunk.append("\x78\x01", 2); // deflate, 32 KiB window, fastest level
        Packed.Chunk.append(reinterpret_cast<const char*>(FPacked.data()), size);
        Packed.Crc = crc32(0, reinterpret_cast<const uint8_t*>(Packed.Chunk.constData()) + 4,
                           uInt(Packed.Chunk.size() - 4));
        return true;
    }

private:
    z_stream FStream{};
    std::vector<uint8_t> FRows;
    std::vector<uint8_t> FPacked;
};

// The threads that filter and deflate the bands after the first of one PNG, a few bands ahead of
// the one it hands on next, and the bands they made.
struct TPngPacking {
    TPngPacking(TPictureCoding& ACoding, const std::atomic<bool>& AStop, int32_t ABands,
                int32_t AWidth, int AStep)
        : Coding(ACoding), Stop(AStop), Bands(ABands), Width(AWidth), Step(AStep),
          Made(size_t(ABands)) {}
    TPngPacking(const TPngPacking&) = delete;
    TPngPacking& operator=(const TPngPacking&) = delete;

    TPictureCoding& Coding;
    const std::atomic<bool>& Stop;
    const int32_t Bands;
    const int32_t Width;
    const int Step; // of the first band's rows, which every band's have
    std::mutex Lock;
    std::condition_variable Changed;
    int32_t Next = 1;     // the band the next free thread takes
    int32_t HandedOn = 1; // bands handed on
    bool Failed = false;  // a band could not be made, or Stop was seen: the threads end
    std::vector<std::optional<TPngBand>> Made; // by band, until handed on
    int32_t Ahead = 0;     // bands made at most ahead of the one handed on next
    qsizetype Waiting = 0; // bytes of the bands made and not yet handed on
    std::vector<std::thread> Threads;

    // Threads packing at once: with the clipboard's other makings, the processors' share of a
    // paste stays bounded.
    static constexpr unsigned MostThreads = 4;

    ~TPngPacking() {
        {
            const std::lock_guard lock(Lock);
            Failed = true;
        }
        Changed.notify_all();
        for (std::thread& thread : Threads)
            thread.join();
    }

    void Start() {
        const auto count =
            int32_t(std::clamp(std::thread::hardware_concurrency(), 1u, MostThreads));
        Ahead = 2 * count;
        for (int32_t i = 0; i < count && i + 1 < Bands; ++i)
            Threads.emplace_back([this] { Pack(); });
    }

    // Packs bands until none is left or one fails.
    void Pack() {
        std::optional<TPngPacker> packer;
        try {
            packer.emplace();
        } catch (...) { // no memory for the deflater
            Fail();
            return;
        }
        for (;;) {
            int32_t band = 0;
            {
                std::unique_lock lock(Lock);
                // No more than AheadBytes wait to be handed on, however wide the bands: a reader
                // that waits holds the pieces handed on and these, few bands either way.
                Changed.wait(lock, [this] {
                    return Failed || Next >= Bands ||
                           (Next < HandedOn + Ahead && Waiting < AheadBytes);
                });
                if (Failed || Next >= Bands) return;
                band = Next++;
            }
            TPngBand packed;
            bool made = false;
            try {
                const int32_t top = band * BandRows;
                const std::optional<TPngRows> rows =
                    PngBandRows(Coding, Stop, top, std::min(BandRows, Coding.Height - top));
                made = rows && rows->Width == Width && rows->Step == Step &&
                       packer->Pack(*rows, false, band == Bands - 1, packed);
            } catch (...) { // no memory for the band
                made = false;
            }
            if (!made) {
                Fail();
                return;
            }
            {
                const std::lock_guard lock(Lock);
                Waiting += packed.Chunk.size();
                Made[size_t(band)] = std::move(packed);
            }
            Changed.notify_all();
        }
    }

    void Fail() {
        {
            const std::lock_guard lock(Lock);
            Failed = true;
        }
        Changed.notify_all();
    }

    // Band Index once made; nothing when it cannot be (or Stop is set).
    std::optional<TPngBand> Take(int32_t Index) {
        std::unique_lock lock(Lock);
        // Stop is set without a word to these threads: it is looked at now and then.
        while (!Failed && !Stop && !Made[size_t(Index)])
            Changed.wait_for(lock, std::chrono::milliseconds(100));
        if (Failed || Stop) return std::nullopt;
        std::optional<TPngBand> band = std::exchange(Made[size_t(Index)], std::nullopt);
        Waiting -= band->Chunk.size();
        HandedOn = Index + 1;
        lock.unlock();
        Changed.notify_all();
        return band;
    }
};

// Closes Band's chunk: its length, the check value of the zlib stream (after the last band's
// blocks) and its CRC.
void ClosePngChunk(TPngBand& Band, const uint8_t* Check) {
    if (Check != nullptr) {
        Band.Chunk.append(reinterpret_cast<const char*>(Check), 4);
        Band.Crc = crc32(Band.Crc, Check, 4);
    }
    uint8_t crc[4];
    PutBigLong(crc, uint32_t(Band.Crc));
    Band.Chunk.append(reinterpret_cast<const char*>(crc), 4);
    PutBigLong(reinterpret_cast<uint8_t*>(Band.Chunk.data()), uint32_t(Band.Chunk.size() - 12));
}

// The PNG of Coding's bands, 8-bit RGB, written by this unit with zlib, not by the toolkit's image
// writers, whose shared state may be gone when the process ends while a PNG is being made. Level 1
// with the Sub filter alone: at that level, trying every filter on every row costs more time than
// its smaller file saves in sending. The first band is made alone and handed on with the header,
// so that a paste gets its first piece early; the others are filtered and deflated on a few
// threads, each a run of blocks of its own, and handed on in order, the zlib stream's check value
// made of theirs. False when a band cannot be had or made, or Stop is set.
bool MakePngBytes(TPictureCoding& Coding, TPictureCoding::TMade& Made) {
    const int32_t height = Coding.Height;
    const int32_t bands = (height + BandRows - 1) / BandRows;
    int32_t width = 0;
    int step = 0;
    TPngBand packed;
    {
        const std::optional<TPngRows> first =
            PngBandRows(Coding, Made.Stop, 0, std::min(BandRows, height));
        if (!first || !TPngPacker().Pack(*first, true, bands == 1, packed) || Made.Stop)
            return false;
        width = first->Width;
        step = first->Step;
    }
    uLong adler = packed.Adler;
    uint8_t check[4];
    PutBigLong(check, uint32_t(adler));
    ClosePngChunk(packed, bands == 1 ? check : nullptr);
    uint8_t header[33] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
    std::memcpy(header + 12, "IHDR", 4);
    PutBigLong(header + 16, uint32_t(width));
    PutBigLong(header + 20, uint32_t(height));
    header[24] = 8; // bits a sample; then RGB, deflate, filters of method 0, no interlace
    header[25] = 2;
    PutBigLong(header + 29, uint32_t(crc32(0, header + 12, 17)));
    const QByteArray end("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
    QByteArray piece(reinterpret_cast<const char*>(header), sizeof header);
    piece += packed.Chunk;
    if (bands == 1) piece += end;
    packed = {};
    AddPiece(Coding, Made, std::move(piece));
    if (bands == 1) return true;

    TPngPacking packing(Coding, Made.Stop, bands, width, step);
    packing.Start();
    for (int32_t band = 1; band < bands; ++band) {
        std::optional<TPngBand> next = packing.Take(band);
        if (!next) return false;
        const bool last = band == bands - 1;
        adler = adler32_combine(adler, next->Adler, z_off_t(next->Length));
        PutBigLong(check, uint32_t(adler));
        ClosePngChunk(*next, last ? check : nullptr);
        if (last) next->Chunk += end;
        AddPiece(Coding, Made, std::move(next->Chunk));
        if (Made.Stop) return false;
    }
    return true;
}

// Makes Made, one of Coding's types, on the calling thread.
void MakeBytes(TPictureCoding& Coding, TPictureCoding::TMade& Made) {
    bool made = false;
    try {
        made = Made.Png ? MakePngBytes(Coding, Made) : MakeDibBytes(Coding, Made);
    } catch (...) { // no memory
        made = false;
    }
    {
        const std::lock_guard lock(Coding.Lock);
        // A picture whose rows cannot be had (no memory) is offered no more.
        if (!made && !Made.Stop) Coding.Refused = true;
        Made.Done = true;
        Made.Failed = !made;
        if (made) {
            Made.Total = Made.Size;
            (Made.Png ? Coding.PngMade : Coding.DibMade) = true;
        } else {
            LetGoPieces(Made);
        }
    }
    Coding.Changed.notify_all();
    PostProgress();
}

// The threads that make the clipboard's data, the contents they work for gone or not. A thread
// is joined once it has ended (when the next one starts) or at the program's end, after it was
// stopped; never while it works, so that a copy replaced does not hold up the main thread. Only
// the thread holds its picture: a picture nobody wants any more goes when its thread ends.
struct TCodingThread {
    std::weak_ptr<TPictureCoding::TMade> Made;
    std::thread Thread;
};

struct TCodingThreads {
    std::mutex Lock;
    std::vector<TCodingThread> Threads;
};

TCodingThreads& CodingThreads() {
    // Never destroyed: a thread may still be joined when the program's static objects go.
    static auto* threads = new TCodingThreads;
    return *threads;
}

// A new making of Coding's PNG or packed bitmap, on a thread of its own; done at once when the
// picture's rows cannot be had.
std::shared_ptr<TPictureCoding::TMade> StartMaking(const std::shared_ptr<TPictureCoding>& Coding,
                                                   bool Png, bool Kept = false) {
    auto made = std::make_shared<TPictureCoding::TMade>(Png);
    made->Kept = Kept;
    {
        const std::lock_guard lock(Coding->Lock);
        if (Coding->Refused) {
            made->Done = made->Failed = true;
            return made;
        }
    }
    TCodingThreads& threads = CodingThreads();
    const std::lock_guard lock(threads.Lock);
    std::erase_if(threads.Threads, [](TCodingThread& Thread) {
        const std::shared_ptr<TPictureCoding::TMade> running = Thread.Made.lock();
        if (running && !running->Ended) return false;
        Thread.Thread.join();
        return true;
    });
    threads.Threads.push_back({made, std::thread([Coding, made] {
                                   MakeBytes(*Coding, *made);
                                   made->Ended = true;
                               })});
    return made;
}

// Another program's pastes made at once, at most: each making holds a band of rows, up to
// AheadBytes of pieces and a thread, so a paste that would pass it is refused, and no program
// makes the viewer hold memory and threads without end by asking for a picture many times (a
// MULTIPLE request may name it hundreds of times, from any number of windows).
constexpr size_t MostPasteMakings = 8;

// The makings of other programs' pastes going on.
size_t PasteMakingsRunning() {
    TCodingThreads& threads = CodingThreads();
    const std::lock_guard lock(threads.Lock);
    return static_cast<size_t>(
        std::ranges::count_if(threads.Threads, [](const TCodingThread& Thread) {
            const std::shared_ptr<TPictureCoding::TMade> made = Thread.Made.lock();
            return made && !made->Ended && !made->Kept;
        }));
}

// The making another program's paste of Coding's PNG or packed bitmap reads: the one kept whole,
// when there is, else one of its own.
std::shared_ptr<TPictureCoding::TMade> MakingFor(const std::shared_ptr<TPictureCoding>& Coding,
                                                 bool Png) {
    {
        const std::lock_guard lock(Coding->Lock);
        const std::shared_ptr<TPictureCoding::TMade>& whole =
            Png ? Coding->WholePng : Coding->WholeDib;
        if (whole && whole->Done && !whole->Failed) return whole;
    }
    return StartMaking(Coding, Png);
}

// Coding's PNG or packed bitmap whole, made once and kept, waited for; empty when it cannot be
// had.
QByteArray WholeBytes(const std::shared_ptr<TPictureCoding>& Coding, bool Png) {
    std::shared_ptr<TPictureCoding::TMade>& kept = Png ? Coding->WholePng : Coding->WholeDib;
    std::shared_ptr<TPictureCoding::TMade> making;
    {
        const std::lock_guard lock(Coding->Lock);
        making = kept;
    }
    if (!making) {
        making = StartMaking(Coding, Png, true);
        const std::lock_guard lock(Coding->Lock);
        kept = making;
    }
    TPictureCoding::TMade& made = *making;
    std::unique_lock lock(Coding->Lock);
    Coding->Changed.wait(lock, [&] { return made.Done; });
    if (made.Failed || made.Pieces.empty()) return {};
    if (made.Pieces.size() > 1) {
        QByteArray whole;
        whole.reserve(made.Size);
        for (const QByteArray& piece : made.Pieces)
            whole += piece;
        made.Pieces = {std::move(whole)};
    }
    return made.Pieces.front();
}

// On X11, answers another program's request for the clipboard's PNG, BMP file or packed bitmap
// once the first piece is made, by the INCR protocol, each piece when the requestor has taken the
// one before and the piece is made, however long either takes (the toolkit's own transfer gives
// up on a reader that takes a few seconds for a piece). A MULTIPLE request that names one of them
// is answered so too, each picture in the property its pair names, once every one's first piece
// is made; the requestor is told then, once; the pairs of other targets are refused (their
// property named None in the list), as the toolkit cannot answer part of a request, and so is a
// pair whose property another pair before it names (RefuseSharedProperties). Until then a
// request is held; the owner of a selection may answer a request late, the requestor waits for
// the answer. Each request has its data made for it, and a transfer lets each piece go once its
// requestor took it; a data made whole that fits in one piece goes at once, without INCR.
// Only the CLIPBOARD selection is answered so; the toolkit answers PRIMARY as it does. A transfer
// ends with its last piece, or when the requestor's window goes (also before the transfer began:
// a request whose window cannot be watched is dropped).
class TPasteDeferral final : public QAbstractNativeEventFilter {
public:
    TPasteDeferral(xcb_connection_t* Connection, xcb_atom_t Clipboard, xcb_atom_t Png,
                   xcb_atom_t Bmp, xcb_atom_t Dib, xcb_atom_t Multiple, xcb_atom_t AtomPair,
                   xcb_atom_t Incr)
        : FConnection(Connection), FClipboard(Clipboard), FPng(Png), FBmp(Bmp), FDib(Dib),
          FMultiple(Multiple), FAtomPair(AtomPair), FIncr(Incr) {}

    // The transfers going on (for tests).
    size_t Transfers() const { return FTransfers.size(); }

    bool nativeEventFilter(const QByteArray& EventType, void* Message, qintptr*) override {
        if (EventType != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(Message);
        const uint8_t type = event->response_type & 0x7F;
        if (type == XCB_CLIENT_MESSAGE) {
            const auto* message = static_cast<const xcb_client_message_event_t*>(Message);
            if (FEndMark == XCB_NONE || message->window != FEndMark || message->type != FClipboard)
                return false;
            FEndMark = XCB_NONE;
            return true;
        }
        if (type == XCB_PROPERTY_NOTIFY) {
            const auto* change = static_cast<const xcb_property_notify_event_t*>(Message);
            if (change->state != XCB_PROPERTY_DELETE) return false;
            for (size_t i = 0; i < FTransfers.size(); ++i)
                if (FTransfers[i].Requestor == change->window &&
                    FTransfers[i].Property == change->atom) {
                    SendNext(i);
                    break;
                }
            return false;
        }
        if (type == XCB_DESTROY_NOTIFY) {
            const xcb_window_t gone =
                static_cast<const xcb_destroy_notify_event_t*>(Message)->window;
            for (size_t i = FTransfers.size(); i-- > 0;)
                if (FTransfers[i].Requestor == gone) EndTransfer(i);
            return false;
        }
        if (type != XCB_SELECTION_REQUEST) return false;
        const auto* request = static_cast<const xcb_selection_request_event_t*>(Message);
        if (request->selection != FClipboard) return false;
        const bool multiple = request->target == FMultiple && request->property != XCB_NONE;
        if (!PictureTarget(request->target) && !multiple) return false;
        // A paste asked while the program ends gets no data: the end waits only for the
        // transfers going on, and a new one for each request would keep it waiting for good.
        if (FEnding) {
            Notify(*request, XCB_NONE);
            xcb_flush(FConnection);
            return true;
        }
        QClipboard* clipboard = QGuiApplication::clipboard();
        const auto* mime = clipboard == nullptr ? nullptr
                                                : dynamic_cast<const TDesktopMimeData*>(
                                                      clipboard->mimeData(QClipboard::Clipboard));
        if (mime == nullptr || !mime->Coding()) return false;
        // A MULTIPLE request names its pairs of target and property in a property of the
        // requestor; one that asks for no picture is the toolkit's. An old requestor names no
        // property: the target's name serves.
        const std::shared_ptr<TPictureCoding>& coding = mime->Coding();
        const xcb_atom_t property =
            request->property == XCB_NONE ? request->target : request->property;
        THeld held{mime,
                   coding,
                   *request,
                   multiple ? MultiplePairs(*request)
                            : std::vector<xcb_atom_t>{request->target, property},
                   {}};
        bool picture = false;
        for (size_t i = 0; i < held.Pairs.size(); i += 2)
            picture = picture || PictureTarget(held.Pairs[i]);
        if (!picture) return false;
        if (multiple) RefuseSharedProperties(held.Pairs, request->property);
        // The pictures answered: a pair refused has no property.
        const auto answered = [&held, this](size_t I) {
            return PictureTarget(held.Pairs[I]) && held.Pairs[I + 1] != XCB_NONE;
        };
        size_t pictures = 0;
        for (size_t i = 0; i < held.Pairs.size(); i += 2)
            if (answered(i)) ++pictures;
        if (PasteMakingsRunning() + pictures > MostPasteMakings) {
            Notify(*request, XCB_NONE);
            xcb_flush(FConnection);
            return true;
        }
        for (size_t i = 0; i < held.Pairs.size(); i += 2)
            held.Makings.push_back(answered(i) ? MakingFor(coding, held.Pairs[i] == FPng)
                                               : nullptr);
        if (Ready(held))
            Answer(held);
        else
            FHeld.push_back(std::move(held));
        return true;
    }

    // On the main thread, when a type's data grew or was made: the held requests whose data is
    // ready are answered, and the transfers waiting for their next piece get it.
    void Progress() {
        for (size_t i = 0; i < FHeld.size();) {
            if (!Ready(FHeld[i])) {
                ++i;
                continue;
            }
            const THeld held = std::move(FHeld[i]);
            FHeld.erase(FHeld.begin() + std::ptrdiff_t(i));
            Answer(held);
        }
        for (size_t i = 0; i < FTransfers.size();)
            if (!FTransfers[i].Waiting || SendNext(i)) ++i;
    }

    // The requests held for Mime's data, or all of them when Mime is nil, are refused (the data
    // will not be made: the clipboard's contents went, or the program ends): each requestor is
    // told that no data comes, as the owner of a selection does when it cannot convert, rather
    // than being left waiting.
    void RefuseHeld(const TDesktopMimeData* Mime) {
        bool sent = false;
        for (const THeld& held : FHeld) {
            if (Mime != nullptr && held.Mime != Mime) continue;
            Notify(held.Request, XCB_NONE);
            StopUnread(held);
            sent = true;
        }
        if (sent) xcb_flush(FConnection);
        std::erase_if(FHeld,
                      [Mime](const THeld& Held) { return Mime == nullptr || Held.Mime == Mime; });
    }

    // At the program's end: the held requests are refused, and the transfers going on are carried
    // to their end, their data made as they need it, while their requestors take pieces. One
    // whose requestor takes no piece for StallTime is abandoned: the protocol has no way to tell
    // a requestor that its data will not come whole, and it takes an empty piece, or a piece
    // found gone, for the end of the data. So the piece it was told of stays for it to take, and
    // nothing follows: no requestor takes the part it got for all of the data. A request for a
    // picture that comes meanwhile is refused, and so is one that comes later (GiveUpClipboard).
    void EndAll() {
        FEnding = true;
        RefuseHeld(nullptr);
        QTimer wake; // looks at the clock while no event comes
        wake.start(100);
        uint64_t pieces = FPieces;
        auto taken = std::chrono::steady_clock::now();
        // A lost display takes no more pieces: its transfers are not waited for.
        while (!FTransfers.empty() && xcb_connection_has_error(FConnection) == 0) {
            const auto now = std::chrono::steady_clock::now();
            if (pieces != FPieces ||
                std::ranges::any_of(FTransfers, [](const TTransfer& T) { return T.Waiting; })) {
                pieces = FPieces;
                taken = now;
            } else if (now - taken > StallTime) {
                break;
            }
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                            QEventLoop::WaitForMoreEvents);
        }
        while (!FTransfers.empty()) {
            const xcb_window_t requestor = FTransfers.back().Requestor;
            EndTransfer(FTransfers.size() - 1);
            Unwatch(requestor);
        }
        xcb_flush(FConnection);
        GiveUpClipboard();
        // The end is over: what is copied after it (a library that goes on) is answered again.
        FEnding = false;
    }

private:
    // At the end, once the transfers are over, the clipboard is given up, so that the X server
    // itself refuses the pastes asked from then on: no event is handled between the end and the
    // closing of the program's windows, and a request sent to the program then would be waited
    // for in vain. The requests the X server sent before are refused here: a message the program
    // sends itself after giving up comes after them. The toolkit takes its time from the
    // selection's clearing, which it handles meanwhile, so a copy made after the end (by a
    // program that goes on) takes the clipboard again. So too while a clipboard manager runs: the
    // toolkit would hand it the contents only when the application object goes, which the
    // program keeps to the end of the process.
    void GiveUpClipboard() {
        if (xcb_connection_has_error(FConnection) != 0) return;
        // Under a grab, no other program takes the clipboard between the look and the change.
        xcb_grab_server(FConnection);
        xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
            FConnection, xcb_get_selection_owner(FConnection, FClipboard), nullptr);
        const xcb_window_t owner = reply == nullptr ? xcb_window_t{XCB_NONE} : reply->owner;
        std::free(reply);
        const xcb_setup_t* setup = xcb_get_setup(FConnection);
        const bool ours =
            owner != XCB_NONE && (owner & ~setup->resource_id_mask) == setup->resource_id_base;
        if (ours) xcb_set_selection_owner(FConnection, XCB_NONE, FClipboard, XCB_CURRENT_TIME);
        xcb_ungrab_server(FConnection);
        if (!ours) {
            xcb_flush(FConnection);
            return;
        }
        xcb_client_message_event_t mark{};
        mark.response_type = XCB_CLIENT_MESSAGE;
        mark.format = 32;
        mark.window = owner;
        mark.type = FClipboard;
        char event[32] = {}; // a sent event is always 32 bytes
        std::memcpy(event, &mark, sizeof mark);
        xcb_send_event(FConnection, 0, owner, XCB_EVENT_MASK_NO_EVENT, event);
        xcb_flush(FConnection);
        FEndMark = owner;
        while (FEndMark != XCB_NONE && xcb_connection_has_error(FConnection) == 0)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                            QEventLoop::WaitForMoreEvents);
        FEndMark = XCB_NONE;
    }

    // A request, the contents whose data it waits for, the targets it asks for, each followed by
    // the property of its answer, and the making of each that is a picture (nil for the others).
    struct THeld {
        const TDesktopMimeData* Mime;
        std::shared_ptr<TPictureCoding> Coding;
        xcb_selection_request_event_t Request;
        std::vector<xcb_atom_t> Pairs;
        std::vector<std::shared_ptr<TPictureCoding::TMade>> Makings;
    };

    // An answer sent in pieces: Prefix (a BMP file's header), then Made's bytes.
    struct TTransfer {
        xcb_window_t Requestor;
        xcb_atom_t Property;
        xcb_atom_t Target;
        std::shared_ptr<TPictureCoding> Coding;
        std::shared_ptr<TPictureCoding::TMade> Made;
        QByteArray Prefix;
        qsizetype Sent = 0;
        bool Waiting = false; // the requestor took the last piece; the next is not made yet
    };

    bool PictureTarget(xcb_atom_t Target) const {
        return Target == FPng || Target == FBmp || Target == FDib;
    }

    // True when Held can be answered now: the data of each of its pictures begun, or done.
    bool Ready(const THeld& Held) const {
        const std::lock_guard lock(Held.Coding->Lock);
        return std::ranges::all_of(
            Held.Makings, [](const auto& Made) { return !Made || Made->Done || Made->Size > 0; });
    }

    // Answers Held, whose pictures' first pieces are made: each picture in its property, each
    // other target of a MULTIPLE request (and a picture that could not be made) refused. The
    // requestor is told once every answer is in place; a requestor gone is not.
    void Answer(const THeld& Held) {
        const xcb_selection_request_event_t& request = Held.Request;
        if (!Watch(request.requestor)) {
            StopUnread(Held);
            return;
        }
        std::vector<xcb_atom_t> pairs = Held.Pairs;
        bool refused = false;
        for (size_t i = 0; i < pairs.size(); i += 2) {
            const std::shared_ptr<TPictureCoding::TMade>& made = Held.Makings[i / 2];
            if (made && pairs[i + 1] != XCB_NONE &&
                Begin(Held.Coding, made, request.requestor, pairs[i], pairs[i + 1]))
                continue;
            pairs[i + 1] = XCB_NONE;
            refused = true;
        }
        if (request.target != FMultiple) {
            Notify(request, pairs[1]);
        } else {
            if (refused)
                Discard(xcb_change_property_checked(
                    FConnection, XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                    FAtomPair, 32, static_cast<uint32_t>(pairs.size()), pairs.data()));
            Notify(request, request.property);
        }
        xcb_flush(FConnection);
        StopUnread(Held);
        // A requestor answered with no transfer is not watched any more.
        Unwatch(request.requestor);
    }

    // The threads making Held's data that no transfer reads stop.
    static void StopUnread(const THeld& Held) {
        for (const std::shared_ptr<TPictureCoding::TMade>& made : Held.Makings)
            if (made && made->Readers == 0 && !made->Kept) made->Stop = true;
    }

    // Watches Requestor's window for its taking of pieces and for its end; false when the window
    // went before it is watched (it ended right after asking): it would never tell of its end,
    // so its request is dropped, no data held for it.
    bool Watch(xcb_window_t Requestor) {
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_generic_error_t* error = xcb_request_check(
            FConnection,
            xcb_change_window_attributes_checked(FConnection, Requestor, XCB_CW_EVENT_MASK, &mask));
        std::free(error);
        return error == nullptr;
    }

    // Puts Made, of Target, a picture type whose first piece is made, in Property of Requestor's
    // window (watched): whole when it is made and fits in one piece, else by an INCR transfer;
    // false when it could not be made.
    bool Begin(const std::shared_ptr<TPictureCoding>& Coding,
               const std::shared_ptr<TPictureCoding::TMade>& Made, xcb_window_t Requestor,
               xcb_atom_t Target, xcb_atom_t Property) {
        QByteArray prefix;
        qsizetype total = 0;
        std::vector<QByteArray> whole;
        {
            const std::lock_guard lock(Coding->Lock);
            if (Made->Failed || Made->Pieces.empty()) return false;
            total = Made->Total >= 0 ? Made->Total : Made->Size;
            if (Target == FBmp) prefix = BmpFileHeader(Made->Pieces.front(), uint64_t(total));
            if (Made->Done && prefix.size() + total <= PieceBytes) whole = Made->Pieces;
        }
        for (size_t i = FTransfers.size(); i-- > 0;)
            if (FTransfers[i].Requestor == Requestor && FTransfers[i].Property == Property)
                EndTransfer(i);
        if (!whole.empty()) {
            Discard(xcb_change_property_checked(
                FConnection, XCB_PROP_MODE_REPLACE, Requestor, Property, Target, 8,
                static_cast<uint32_t>(prefix.size()), prefix.constData()));
            for (const QByteArray& piece : whole)
                Discard(xcb_change_property_checked(
                    FConnection, XCB_PROP_MODE_APPEND, Requestor, Property, Target, 8,
                    static_cast<uint32_t>(piece.size()), piece.constData()));
            return true;
        }
        // The size as far as it is known: a lower bound, as the protocol asks.
        const auto size =
            static_cast<uint32_t>(std::min<qsizetype>(prefix.size() + total, UINT32_MAX));
        Discard(xcb_change_property_checked(FConnection, XCB_PROP_MODE_REPLACE, Requestor, Property,
                                            FIncr, 32, 1, &size));
        ++Made->Readers;
        FTransfers.push_back({Requestor, Property, Target, Coding, Made, prefix});
        return true;
    }

    // The requestor of transfer Index took its last piece: the next one goes, or, once all went,
    // an empty one that ends the transfer; when the next is not made yet, the transfer waits for
    // it. What goes is all that is made and not sent yet, PieceBytes at most, across the prefix and
    // the blocks made (a band of rows each): each change of the property costs the requestor a
    // round trip. False when the transfer ended (also when its data could not be made whole).
    bool SendNext(size_t Index) {
        TTransfer& transfer = FTransfers[Index];
        // The blocks of what goes, held until it is sent, and the bytes taken of each.
        struct TSpan {
            QByteArray Block;
            qsizetype From = 0;
            qsizetype Length = 0;
        };
        std::vector<TSpan> spans;
        qsizetype length = 0;
        if (transfer.Sent < transfer.Prefix.size()) {
            length = transfer.Prefix.size() - transfer.Sent;
            spans.push_back({transfer.Prefix, transfer.Sent, length});
        }
        bool end = false;
        {
            // The transfer may hold the last of the picture, and it may end here.
            const std::shared_ptr<TPictureCoding> coding = transfer.Coding;
            const std::shared_ptr<TPictureCoding::TMade> making = transfer.Made;
            TPictureCoding::TMade& made = *making;
            const std::lock_guard lock(coding->Lock);
            if (made.Failed) {
                EndTransfer(Index);
                return false;
            }
            const qsizetype sentOfMade =
                std::max<qsizetype>(transfer.Sent - transfer.Prefix.size(), 0);
            // What the requestor took is needed no more (by this transfer, the only one that
            // reads a making not kept whole).
            if (!made.Kept) {
                LetGoPieces(made, sentOfMade);
                coding->Changed.notify_all();
            }
            qsizetype at = sentOfMade - made.Dropped;
            for (const QByteArray& next : made.Pieces) {
                if (length == PieceBytes) break;
                if (at >= next.size()) {
                    at -= next.size();
                    continue;
                }
                const qsizetype take = std::min(PieceBytes - length, next.size() - at);
                spans.push_back({next, at, take});
                length += take;
                at = 0;
            }
            end = length == 0 && made.Done;
        }
        if (length == 0 && !end) {
            transfer.Waiting = true;
            return true;
        }
        transfer.Waiting = false;
        // One request of the spans where they lie: xcb writes the header and the spans at once.
        xcb_change_property_request_t request{};
        request.mode = XCB_PROP_MODE_REPLACE;
        request.window = transfer.Requestor;
        request.property = transfer.Property;
        request.type = transfer.Target;
        request.format = 8;
        request.data_len = static_cast<uint32_t>(length);
        static const char padding[3] = {};
        // Two for xcb's own use, then the header, the spans and the padding.
        std::vector<iovec> vector(2);
        vector.push_back({&request, sizeof request});
        for (const TSpan& span : spans)
            vector.push_back(
                {const_cast<char*>(span.Block.constData() + span.From), size_t(span.Length)});
        vector.push_back({const_cast<char*>(padding), size_t(-length & 3)});
        const xcb_protocol_request_t kind{vector.size() - 2, nullptr, XCB_CHANGE_PROPERTY, 1};
        Discard({xcb_send_request(FConnection, XCB_REQUEST_CHECKED, vector.data() + 2, &kind)});
        transfer.Sent += length;
        ++FPieces;
        if (end) {
            const xcb_window_t requestor = transfer.Requestor;
            EndTransfer(Index);
            Unwatch(requestor);
        }
        xcb_flush(FConnection);
        return !end;
    }

    // Transfer Index is over: the thread making its data stops, nobody reads it any more.
    void EndTransfer(size_t Index) {
        const std::shared_ptr<TPictureCoding::TMade> made = FTransfers[Index].Made;
        FTransfers.erase(FTransfers.begin() + std::ptrdiff_t(Index));
        if (--made->Readers == 0 && !made->Kept) made->Stop = true;
    }

    // Stops watching Requestor's window once no transfer to it remains (a requestor may take
    // several at once, each in a property of its own).
    void Unwatch(xcb_window_t Requestor) {
        for (const TTransfer& transfer : FTransfers)
            if (transfer.Requestor == Requestor) return;
        const uint32_t mask = XCB_EVENT_MASK_NO_EVENT;
        Discard(xcb_change_window_attributes_checked(FConnection, Requestor, XCB_CW_EVENT_MASK,
                                                     &mask));
    }

    // Tells the requestor of Request that its answer lies in Property of its window (none: no
    // answer comes).
    void Notify(const xcb_selection_request_event_t& Request, xcb_atom_t Property) {
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = Request.time;
        notify.requestor = Request.requestor;
        notify.selection = Request.selection;
        notify.target = Request.target;
        notify.property = Property;
        char event[32] = {}; // a sent event is always 32 bytes
        std::memcpy(event, &notify, sizeof notify);
        Discard(xcb_send_event_checked(FConnection, 0, Request.requestor, XCB_EVENT_MASK_NO_EVENT,
                                       event));
    }

    // A request whose error, should the requestor's window be gone, nobody needs to hear of.
    void Discard(xcb_void_cookie_t Cookie) { xcb_discard_reply(FConnection, Cookie.sequence); }

    // Refuses each pair of a MULTIPLE request (its property replaced by None) whose property an
    // earlier pair names, or that is the request's own property, List, which holds the pairs:
    // answers in one property would write over each other, and the transfer of the one written
    // over would never end.
    static void RefuseSharedProperties(std::vector<xcb_atom_t>& Pairs, xcb_atom_t List) {
        std::vector<xcb_atom_t> named{List};
        for (size_t i = 1; i < Pairs.size(); i += 2) {
            if (std::ranges::find(named, Pairs[i]) == named.end())
                named.push_back(Pairs[i]);
            else
                Pairs[i] = XCB_NONE;
        }
    }

    // The pairs of target and property a MULTIPLE request names in its property.
    std::vector<xcb_atom_t> MultiplePairs(const xcb_selection_request_event_t& Request) const {
        std::vector<xcb_atom_t> pairs;
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            FConnection,
            xcb_get_property(FConnection, 0, Request.requestor, Request.property, XCB_ATOM_ANY, 0,
                             MaxMultiplePairs * 2),
            nullptr);
        if (reply == nullptr) return pairs;
        if (reply->format == 32) {
            const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            pairs.assign(atoms, atoms + xcb_get_property_value_length(reply) / 8 * 2);
        }
        std::free(reply);
        return pairs;
    }

    // More pairs than a MULTIPLE request ever names in practice are not looked at.
    static constexpr uint32_t MaxMultiplePairs = 256;
    static constexpr std::chrono::seconds StallTime{10};
    xcb_connection_t* FConnection;
    xcb_atom_t FClipboard;
    xcb_atom_t FPng;
    xcb_atom_t FBmp;
    xcb_atom_t FDib;
    xcb_atom_t FMultiple;
    xcb_atom_t FAtomPair;
    xcb_atom_t FIncr;
    std::vector<TTransfer> FTransfers;
    std::vector<THeld> FHeld;
    uint64_t FPieces = 0; // sent in all transfers
    bool FEnding = false; // the program ends: new requests are refused
    // While the clipboard is given up at the end: the window its message to itself goes to.
    xcb_window_t FEndMark = XCB_NONE;
};

// Made on the main thread with the first picture put on the clipboard, when the display is X11;
// kept for the life of the process.
TPasteDeferral* PasteDeferral = nullptr;

void StartPasteDeferral() {
    if (PasteDeferral != nullptr || qGuiApp == nullptr ||
        QThread::currentThread() != qGuiApp->thread())
        return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 == nullptr ? nullptr : x11->connection();
    if (connection == nullptr) return;
    const auto atom = [connection](const QByteArray& Name) -> xcb_atom_t {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 0, static_cast<uint16_t>(Name.size()), Name.constData()),
            nullptr);
        if (reply == nullptr) return XCB_ATOM_NONE;
        const xcb_atom_t found = reply->atom;
        std::free(reply);
        return found;
    };
    // The toolkit names a type's selection target by the type itself.
    const xcb_atom_t png = atom(PngMimeType.toLatin1());
    const xcb_atom_t bmp = atom(BmpMimeType.toLatin1());
    const xcb_atom_t dib = atom(PrivateMimeType(CF_DIB).toLatin1());
    const xcb_atom_t clipboard = atom("CLIPBOARD");
    const xcb_atom_t multiple = atom("MULTIPLE");
    const xcb_atom_t atomPair = atom("ATOM_PAIR");
    const xcb_atom_t incr = atom("INCR");
    for (xcb_atom_t found : {clipboard, png, bmp, dib, multiple, atomPair, incr})
        if (found == XCB_ATOM_NONE) return;
    PasteDeferral =
        new TPasteDeferral(connection, clipboard, png, bmp, dib, multiple, atomPair, incr);
    qGuiApp->installNativeEventFilter(PasteDeferral);
}

std::atomic<bool> ProgressPosted{false};

void PostProgress() {
    if (ProgressPosted.exchange(true)) return;
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        ProgressPosted = false;
        return;
    }
    QMetaObject::invokeMethod(
        application,
        [] {
            ProgressPosted = false;
            if (PasteDeferral != nullptr) PasteDeferral->Progress();
        },
        Qt::QueuedConnection);
}

} // namespace

size_t PasteTransfers() { return PasteDeferral == nullptr ? 0 : PasteDeferral->Transfers(); }

int64_t PasteBytesHeld() { return MadeBytesHeld; }

void EndPictureCoding() {
    if (PasteDeferral != nullptr && qGuiApp != nullptr &&
        QThread::currentThread() == qGuiApp->thread())
        PasteDeferral->EndAll();
    TCodingThreads& threads = CodingThreads();
    std::vector<TCodingThread> ending;
    {
        const std::lock_guard lock(threads.Lock);
        ending.swap(threads.Threads);
    }
    for (TCodingThread& thread : ending)
        if (const std::shared_ptr<TPictureCoding::TMade> made = thread.Made.lock())
            made->Stop = true;
    for (TCodingThread& thread : ending)
        thread.Thread.join();
}

CLIPFORMAT PreferredDropEffectFormat() {
    static const auto format =
        static_cast<CLIPFORMAT>(RegisterClipboardFormatW(u"Preferred DropEffect"));
    return format;
}

void PutBlock(QMimeData& Mime, CLIPFORMAT Format, const QByteArray& Block) {
    if (Format != CF_HDROP) {
        Mime.setData(PrivateMimeType(Format), Block);
        if (auto* desktop = dynamic_cast<TDesktopMimeData*>(&Mime); desktop && Format == CF_DIB)
            desktop->StartPicture(Block);
        if (const QString type = PublicMimeType(Format); !type.isEmpty()) Mime.setData(type, Block);
        if (Format == CF_TEXT) Mime.setText(PlainTextOf(Block));
        return;
    }
    QList<QUrl> urls;
    for (const String& name : ReadDropFiles(Block.constData(), static_cast<size_t>(Block.size())))
        urls.append(UrlOfLocalFile(name));
    Mime.setUrls(urls);
}

void AddFileOperation(QMimeData& Mime, DWORD Effect) {
    if (!Mime.hasUrls()) return;
    const bool cut = (Effect & DROPEFFECT_MOVE) != 0 && (Effect & DROPEFFECT_COPY) == 0;
    QByteArray list = cut ? "cut" : "copy";
    for (const QUrl& url : Mime.urls())
        list += '\n' + url.toEncoded();
    Mime.setData(GnomeCopiedFilesMime, list);
    if (cut) Mime.setData(KdeCutSelectionMime, "1");
}

std::optional<QByteArray> BlockOf(const QMimeData& Mime, CLIPFORMAT Format) {
    // A paste needs the bitmap: one still being made is waited for, so that one that cannot be
    // made is not offered.
    if (const auto* desktop = dynamic_cast<const TDesktopMimeData*>(&Mime);
        desktop != nullptr && Format == CF_DIB)
        desktop->WaitForBitmap();
    const QString privateType = PrivateMimeType(Format);
    if (Mime.hasFormat(privateType)) return Mime.data(privateType);
    if (const QString type = PublicMimeType(Format); !type.isEmpty() && Mime.hasFormat(type))
        return Mime.data(type);
    if (Format == CF_HDROP) {
        const std::vector<String> files = LocalFilesOf(Mime);
        if (files.empty()) return std::nullopt;
        HGLOBAL block = MakeDropFilesBlock(files);
        QByteArray bytes = BytesOfGlobal(block);
        GlobalFree(block);
        if (bytes.isEmpty()) return std::nullopt;
        return bytes;
    }
    if (Format == CF_TEXT && Mime.hasText()) return TextBlockOf(Mime.text());
    if (Format == PreferredDropEffectFormat()) {
        const DWORD effect = DesktopFileOperation(Mime);
        if (effect != 0) return DwordBytes(effect);
    }
    return std::nullopt;
}

QByteArray BytesOfGlobal(HGLOBAL Block) {
    const void* bytes = GlobalLock(Block);
    if (bytes == nullptr) return {};
    struct TUnlock {
        HGLOBAL Block;
        ~TUnlock() { GlobalUnlock(Block); }
    } unlocking{Block};
    return QByteArray(static_cast<const char*>(bytes), static_cast<qsizetype>(GlobalSize(Block)));
}

HGLOBAL GlobalOfBytes(const QByteArray& Bytes) {
    HGLOBAL block = GlobalAlloc(GHND, static_cast<size_t>(Bytes.size()));
    void* at = GlobalLock(block);
    if (at == nullptr) {
        GlobalFree(block);
        return nullptr;
    }
    std::memcpy(at, Bytes.constData(), static_cast<size_t>(Bytes.size()));
    GlobalUnlock(block);
    return block;
}

TDesktopMimeData::TDesktopMimeData() = default;

TDesktopMimeData::~TDesktopMimeData() {
    EndCoding();
}

void TDesktopMimeData::EndCoding() {
    if (!FCoding) return;
    FCoding.reset();
    // Held requests wait for data that will not come now; the threads making it stop at their
    // next band of rows, on their own: they hold what they work on. Data a transfer is sending
    // goes on being made for it.
    if (PasteDeferral != nullptr && QThread::currentThread() == qGuiApp->thread())
        PasteDeferral->RefuseHeld(this);
}

void TDesktopMimeData::StartPicture(const QByteArray& PackedDib) {
    EndCoding();
    // A bitmap whose rows this unit does not read goes to the desktop as the toolkit's image.
    if (!RowsReadable(PackedDib)) return;
    const auto height =
        static_cast<int32_t>(LongAt(reinterpret_cast<const uint8_t*>(PackedDib.constData() + 8)));
    if (height == 0 || height == INT32_MIN) return;
    StartPasteDeferral();
    FCoding = std::make_shared<TPictureCoding>();
    FCoding->Height = height < 0 ? -height : height;
    FCoding->MakeBand = BandsOf(PackedDib);
    FCoding->DibGiven = true;
    auto dib = std::make_shared<TPictureCoding::TMade>(false);
    dib->Pieces.push_back(PackedDib);
    dib->Size = dib->Total = PackedDib.size();
    dib->Kept = dib->Done = true;
    FCoding->WholeDib = std::move(dib);
}

void TDesktopMimeData::MakePicture(int32_t Height, TBandMaker MakeBand) {
    EndCoding();
    StartPasteDeferral();
    FCoding = std::make_shared<TPictureCoding>();
    FCoding->Height = Height;
    FCoding->MakeBand = std::move(MakeBand);
}

bool TDesktopMimeData::MakingPicture() const {
    if (!FCoding) return false;
    const std::lock_guard lock(FCoding->Lock);
    return !FCoding->PngMade && !FCoding->Refused;
}

bool TDesktopMimeData::MakingBitmap() const {
    if (!FCoding || FCoding->DibGiven) return false;
    const std::lock_guard lock(FCoding->Lock);
    return !FCoding->DibMade && !FCoding->Refused;
}

void TDesktopMimeData::WaitForBitmap() const {
    if (FCoding && !FCoding->DibGiven) WholeBytes(FCoding, false);
}

QStringList TDesktopMimeData::formats() const {
    QStringList types = QMimeData::formats();
    // The toolkit's image would have the toolkit make every picture type it knows on the main
    // thread whenever another program asks; the types made on a thread of their own serve
    // instead, where the bitmap's rows allow it.
    if (!FCoding) {
        if (types.contains(PrivateMimeType(CF_DIB))) types.append(ImageMimeType);
        return types;
    }
    {
        const std::lock_guard lock(FCoding->Lock);
        if (FCoding->Refused) return types;
    }
    if (!FCoding->DibGiven) types << PrivateMimeType(CF_DIB);
    types << PngMimeType << BmpMimeType;
    return types;
}

bool TDesktopMimeData::hasFormat(const QString& MimeType) const {
    return formats().contains(MimeType);
}

QVariant TDesktopMimeData::retrieveData(const QString& MimeType, QMetaType Type) const {
    if (FCoding && (MimeType == PngMimeType || MimeType == BmpMimeType ||
                    (!FCoding->DibGiven && MimeType == PrivateMimeType(CF_DIB)))) {
        QByteArray bytes = WholeBytes(FCoding, MimeType == PngMimeType);
        if (bytes.isEmpty()) return {};
        if (MimeType == BmpMimeType) bytes.prepend(BmpFileHeader(bytes, uint64_t(bytes.size())));
        return bytes;
    }
    if (MimeType != ImageMimeType) return QMimeData::retrieveData(MimeType, Type);
    const QImage image = ImageOfPackedDib(QMimeData::data(PrivateMimeType(CF_DIB)));
    return image.isNull() ? QVariant() : QVariant(image);
}

QMimeData* MimeDataOf(IDataObject& Data) {
    auto* mime = new TDesktopMimeData;
    IEnumFORMATETC* formats = nullptr;
    if (Data.EnumFormatEtc(DATADIR_GET, &formats) != S_OK || formats == nullptr) return mime;
    FORMATETC format;
    while (formats->Next(1, &format, nullptr) == S_OK) {
        if ((format.tymed & TYMED_HGLOBAL) == 0) continue;
        format.tymed = TYMED_HGLOBAL;
        STGMEDIUM medium;
        if (Data.GetData(&format, &medium) != S_OK) continue;
        if (medium.tymed == TYMED_HGLOBAL)
            PutBlock(*mime, format.cfFormat, BytesOfGlobal(medium.hGlobal));
        ReleaseStgMedium(&medium);
    }
    formats->Release();
    return mime;
}

HRESULT TMimeDataObject::QueryInterface(const IID& riid, void** ppvObject) {
    if (ppvObject == nullptr) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDataObject)) {
        *ppvObject = static_cast<IDataObject*>(this);
        AddRef();
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

ULONG TMimeDataObject::AddRef() {
    return ++FRefCount;
}

ULONG TMimeDataObject::Release() {
    const ULONG count = --FRefCount;
    if (count == 0) delete this;
    return count;
}

std::optional<QByteArray> TMimeDataObject::Render(const FORMATETC* Format, HRESULT& Result) const {
    Result = DV_E_FORMATETC;
    if (Format == nullptr) {
        Result = E_INVALIDARG;
        return std::nullopt;
    }
    if (Format->ptd != nullptr) {
        Result = DV_E_DVTARGETDEVICE;
        return std::nullopt;
    }
    if (Format->dwAspect != DVASPECT_CONTENT || (Format->tymed & TYMED_HGLOBAL) == 0 ||
        FMime.isNull())
        return std::nullopt;
    std::optional<QByteArray> block = BlockOf(*FMime, Format->cfFormat);
    if (block) Result = S_OK;
    return block;
}

HRESULT TMimeDataObject::QueryGetData(const FORMATETC* pformatetc) {
    HRESULT result;
    Render(pformatetc, result);
    return result;
}

HRESULT TMimeDataObject::GetData(const FORMATETC* pformatetcIn, STGMEDIUM* pmedium) {
    if (pmedium == nullptr) return E_INVALIDARG;
    HRESULT result;
    const std::optional<QByteArray> block = Render(pformatetcIn, result);
    if (!block) return result;
    HGLOBAL handle = GlobalOfBytes(*block);
    if (handle == nullptr) return E_OUTOFMEMORY;
    *pmedium = STGMEDIUM{};
    pmedium->tymed = TYMED_HGLOBAL;
    pmedium->hGlobal = handle;
    return S_OK;
}

} // namespace platform::detail
