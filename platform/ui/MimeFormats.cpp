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
#include <QUrl>
#include <QtGui/qguiapplication_platform.h>

#include <png.h>
#include <xcb/xcb.h>

#include <algorithm>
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

// A packed device-independent bitmap read through a BMP file header put in front of it, by the
// toolkit's reader (whose allocation limit refuses large pictures); a null image when the block
// is not a valid bitmap.
QImage ImageOfPackedDibFile(const QByteArray& Block) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(Block.constData());
    const uint32_t header = LongAt(bytes);
    const int at = header == 12 ? 10 : 14;
    const uint32_t bitCount = bytes[at] | bytes[at + 1] << 8;
    uint64_t table = 0;
    if (header >= 40 && Block.size() >= 40) {
        uint64_t colors = LongAt(bytes + 32);
        if (colors == 0 && bitCount <= 8) colors = uint64_t{1} << bitCount;
        table = colors * 4 + (header == 40 && bytes[16] == 3 ? 12 : 0);
    } else if (header == 12 && bitCount <= 8) {
        table = (uint64_t{1} << bitCount) * 3;
    }
    const uint64_t offBits = std::min<uint64_t>(14 + uint64_t{header} + table, UINT32_MAX);
    const uint64_t total = std::min<uint64_t>(14 + uint64_t(Block.size()), UINT32_MAX);
    QByteArray file("BM");
    for (uint64_t value : {total, uint64_t{0}, offBits})
        for (int i = 0; i < 4; ++i)
            file += static_cast<char>(value >> (8 * i));
    file += Block;
    return QImage::fromData(file, "BMP");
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

// Where a PNG made for the clipboard goes: its bytes, and the flag that stops it.
struct TPngSink {
    QByteArray Bytes;
    const std::atomic<bool>* Cancelled;
};

void OnPngError(png_structp Png, png_const_charp) {
    png_longjmp(Png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

void AppendPngBytes(png_structp Png, png_bytep Data, size_t Length) {
    auto* sink = static_cast<TPngSink*>(png_get_io_ptr(Png));
    if (*sink->Cancelled) png_error(Png, "cancelled");
    try {
        sink->Bytes.append(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Length));
    } catch (...) { // no memory for the PNG
        png_error(Png, "no memory");
    }
}

void FlushPngBytes(png_structp) {}

// Writes Image's rows as an 8-bit RGB PNG at zlib level 1, the fastest that still compresses;
// Row holds one row of RGB samples for the formats libpng cannot take as they are. False when
// libpng fails or Cancelled stops it.
bool WritePng(const QImage& Image, TPngSink& Sink, std::vector<uint8_t>& Row) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
    png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &Sink, AppendPngBytes, FlushPngBytes);
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, png_uint_32(Image.width()), png_uint_32(Image.height()), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const QImage::Format format = Image.format();
    // Rows of blue, green, red (and a fourth byte that means nothing) go to libpng as they are.
    if (format == QImage::Format_BGR888 || format == QImage::Format_RGB32) png_set_bgr(png);
    if (format == QImage::Format_RGB32) png_set_filler(png, 0, PNG_FILLER_AFTER);
    for (int y = 0; y < Image.height(); ++y) {
        if (*Sink.Cancelled) png_error(png, "cancelled");
        if (format == QImage::Format_BGR888 || format == QImage::Format_RGB32) {
            png_write_row(png, Image.constScanLine(y));
            continue;
        }
        for (int x = 0; x < Image.width(); ++x) {
            const QRgb pixel = Image.pixel(x, y);
            Row[3 * size_t(x)] = uint8_t(qRed(pixel));
            Row[3 * size_t(x) + 1] = uint8_t(qGreen(pixel));
            Row[3 * size_t(x) + 2] = uint8_t(qBlue(pixel));
        }
        png_write_row(png, Row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// The PNG of a packed bitmap that this unit reads itself, made on a thread of its own: libpng
// writes it, not the toolkit's image writers, whose shared state may be gone when the process
// ends while a PNG is being made. Empty when it cannot be made or Cancelled was set.
QByteArray PngOfPackedDib(QByteArray Dib, const std::atomic<bool>& Cancelled) {
    TPngSink sink{QByteArray(), &Cancelled};
    try {
        const QImage image = ImageOfPackedDib(Dib, false, &Cancelled);
        Dib = QByteArray();
        if (image.isNull() || Cancelled) return {};
        std::vector<uint8_t> row(3 * size_t(image.width()));
        if (!WritePng(image, sink, row)) return {};
    } catch (...) { // no memory for the picture or its PNG
        return {};
    }
    return sink.Bytes;
}

// On X11, holds back another program's request for the clipboard's PNG, or for its packed bitmap,
// while it is being made (asked alone or among the targets of a MULTIPLE request), and hands the
// held requests back to the toolkit once it is: each is sent again to our own window, where the
// toolkit answers it as it came, the data ready (a request whose data is still being made is held
// again). The owner of a selection may answer a request late; the requestor waits for the answer.
// Once made, a large PNG or bitmap asked for alone is sent here too, in pieces by the INCR
// protocol, each piece when the requestor has taken the one before, however long it takes: the
// toolkit's own transfer gives up on a reader that takes a few seconds for a piece. A transfer ends
// with its last piece, or when the requestor's window goes.
class TPasteDeferral final : public QAbstractNativeEventFilter {
public:
    TPasteDeferral(xcb_connection_t* Connection, xcb_atom_t Png, xcb_atom_t Dib,
                   xcb_atom_t Multiple, xcb_atom_t Incr)
        : FConnection(Connection), FPng(Png), FDib(Dib), FMultiple(Multiple), FIncr(Incr) {}

    bool nativeEventFilter(const QByteArray& EventType, void* Message, qintptr*) override {
        if (EventType != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(Message);
        const uint8_t type = event->response_type & 0x7F;
        if (type == XCB_PROPERTY_NOTIFY) {
            const auto* change = static_cast<const xcb_property_notify_event_t*>(Message);
            if (change->state == XCB_PROPERTY_DELETE) SendNextPiece(change->window, change->atom);
            return false;
        }
        if (type == XCB_DESTROY_NOTIFY) {
            const xcb_window_t gone =
                static_cast<const xcb_destroy_notify_event_t*>(Message)->window;
            std::erase_if(FTransfers,
                          [gone](const TTransfer& Transfer) { return Transfer.Requestor == gone; });
            return false;
        }
        if (type != XCB_SELECTION_REQUEST) return false;
        const auto* request = static_cast<const xcb_selection_request_event_t*>(Message);
        const bool multiple = request->target == FMultiple && request->property != XCB_NONE;
        if (request->target != FPng && request->target != FDib && !multiple) return false;
        QClipboard* clipboard = QGuiApplication::clipboard();
        const auto* mime = clipboard == nullptr ? nullptr
                                                : dynamic_cast<const TDesktopMimeData*>(
                                                      clipboard->mimeData(QClipboard::Clipboard));
        if (mime == nullptr) return false;
        // A MULTIPLE request names its targets in a property of the requestor: it waits for each
        // of them that is still being made, as a request for that target alone would.
        const std::vector<xcb_atom_t> targets =
            multiple ? MultipleTargets(*request) : std::vector<xcb_atom_t>{request->target};
        bool waits = false;
        for (xcb_atom_t target : targets) {
            if (target == FPng) mime->WantPicture();
            if (target == FPng ? mime->MakingPicture() : target == FDib && mime->MakingBitmap())
                waits = true;
        }
        if (waits) {
            FHeld.push_back({mime, *request});
            return true;
        }
        return !multiple && StartTransfer(*mime, *request);
    }

    // On the main thread, once a PNG is made: the held requests go back to the toolkit.
    void AnswerHeld() {
        std::vector<THeldRequest> held;
        held.swap(FHeld);
        for (const auto& [mime, request] : held) {
            char event[32] = {}; // a sent event is always 32 bytes
            std::memcpy(event, &request, sizeof request);
            xcb_send_event(FConnection, 0, request.owner, XCB_EVENT_MASK_NO_EVENT, event);
        }
        if (!held.empty()) xcb_flush(FConnection);
    }

    // The requests held for Mime's data, or all of them when Mime is nil, are refused (the data
    // will not be made: the clipboard's contents went, or the program ends): each requestor is
    // told that no data comes, as the owner of a selection does when it cannot convert, rather
    // than being left waiting.
    void RefuseHeld(const TDesktopMimeData* Mime) {
        bool sent = false;
        for (const auto& [mime, request] : FHeld) {
            if (Mime != nullptr && mime != Mime) continue;
            Notify(request, XCB_NONE);
            sent = true;
        }
        if (sent) xcb_flush(FConnection);
        std::erase_if(FHeld, [Mime](const THeldRequest& Held) {
            return Mime == nullptr || Held.first == Mime;
        });
    }

private:
    // A large answer sent in pieces: the rest of Bytes from Sent on.
    struct TTransfer {
        xcb_window_t Requestor;
        xcb_atom_t Property;
        xcb_atom_t Target;
        QByteArray Bytes;
        qsizetype Sent = 0;
    };

    // Answers Request for a made PNG or bitmap larger than a piece by an INCR transfer; false
    // for any other request, which the toolkit answers.
    bool StartTransfer(const TDesktopMimeData& Mime, const xcb_selection_request_event_t& Request) {
        if (Request.target != FPng && Request.target != FDib) return false;
        const QByteArray bytes = Mime.data(Request.target == FPng ? QStringLiteral("image/png")
                                                                  : PrivateMimeType(CF_DIB));
        if (bytes.size() <= PieceBytes) return false;
        // An old requestor names no property: the target's name serves.
        const xcb_atom_t property =
            Request.property == XCB_NONE ? Request.target : Request.property;
        std::erase_if(FTransfers, [&](const TTransfer& Transfer) {
            return Transfer.Requestor == Request.requestor && Transfer.Property == property;
        });
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        Discard(xcb_change_window_attributes_checked(FConnection, Request.requestor,
                                                     XCB_CW_EVENT_MASK, &mask));
        const auto size = static_cast<uint32_t>(std::min<qsizetype>(bytes.size(), UINT32_MAX));
        Discard(xcb_change_property_checked(FConnection, XCB_PROP_MODE_REPLACE, Request.requestor,
                                            property, FIncr, 32, 1, &size));
        Notify(Request, property);
        xcb_flush(FConnection);
        FTransfers.push_back({Request.requestor, property, Request.target, bytes});
        return true;
    }

    // The requestor took the piece in Window's Property: the next one goes, and after the last,
    // an empty one that ends the transfer.
    void SendNextPiece(xcb_window_t Window, xcb_atom_t Property) {
        const auto found = std::find_if(FTransfers.begin(), FTransfers.end(), [&](const auto& T) {
            return T.Requestor == Window && T.Property == Property;
        });
        if (found == FTransfers.end()) return;
        TTransfer& transfer = *found;
        const qsizetype length = std::min(PieceBytes, transfer.Bytes.size() - transfer.Sent);
        Discard(xcb_change_property_checked(FConnection, XCB_PROP_MODE_REPLACE, Window, Property,
                                            transfer.Target, 8, static_cast<uint32_t>(length),
                                            transfer.Bytes.constData() + transfer.Sent));
        transfer.Sent += length;
        if (length == 0) {
            const uint32_t mask = XCB_EVENT_MASK_NO_EVENT;
            Discard(xcb_change_window_attributes_checked(FConnection, Window, XCB_CW_EVENT_MASK,
                                                         &mask));
            FTransfers.erase(found);
        }
        xcb_flush(FConnection);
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

    // The targets of a MULTIPLE request: every first atom of the pairs its property holds.
    std::vector<xcb_atom_t> MultipleTargets(const xcb_selection_request_event_t& Request) const {
        std::vector<xcb_atom_t> targets;
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            FConnection,
            xcb_get_property(FConnection, 0, Request.requestor, Request.property, XCB_ATOM_ANY, 0,
                             MaxMultiplePairs * 2),
            nullptr);
        if (reply == nullptr) return targets;
        if (reply->format == 32) {
            const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            const int count = xcb_get_property_value_length(reply) / 4;
            for (int i = 0; i + 1 < count; i += 2)
                targets.push_back(atoms[i]);
        }
        std::free(reply);
        return targets;
    }

    // More pairs than a MULTIPLE request ever names in practice are not looked at.
    static constexpr uint32_t MaxMultiplePairs = 256;
    xcb_connection_t* FConnection;
    xcb_atom_t FPng;
    xcb_atom_t FDib;
    xcb_atom_t FMultiple;
    xcb_atom_t FIncr;
    // The size of a piece of a transfer, and the size up to which the toolkit sends an answer
    // whole.
    static constexpr qsizetype PieceBytes = qsizetype{1} << 20;
    std::vector<TTransfer> FTransfers;
    // A request, and the contents whose data it waits for.
    using THeldRequest = std::pair<const TDesktopMimeData*, xcb_selection_request_event_t>;
    std::vector<THeldRequest> FHeld;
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
    const xcb_atom_t png = atom("image/png");
    const xcb_atom_t dib = atom(PrivateMimeType(CF_DIB).toLatin1());
    const xcb_atom_t multiple = atom("MULTIPLE");
    const xcb_atom_t incr = atom("INCR");
    if (png == XCB_ATOM_NONE || dib == XCB_ATOM_NONE || multiple == XCB_ATOM_NONE ||
        incr == XCB_ATOM_NONE)
        return;
    PasteDeferral = new TPasteDeferral(connection, png, dib, multiple, incr);
    qGuiApp->installNativeEventFilter(PasteDeferral);
}

// From the thread that made a clipboard's data: the main thread hands the held requests back.
void AnswerHeldLater() {
    if (QCoreApplication* application = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            application,
            [] {
                if (PasteDeferral != nullptr) PasteDeferral->AnswerHeld();
            },
            Qt::QueuedConnection);
}

} // namespace

struct TPictureCoding {
    std::mutex Lock;
    std::condition_variable Made;
    bool MakesBitmap = false; // the packed bitmap is made on the thread too, before the PNG
    bool BitmapDone = false;
    QByteArray Dib; // the bitmap the PNG is made of; empty when it could not be made
    // A program asked for the PNG; a thread makes it, or made it.
    bool PngWanted = false;
    bool PngStarted = false;
    bool Done = false;
    QByteArray Png; // empty when it could not be made
    // Set when the data is no longer wanted: the thread stops at its next band of rows.
    std::atomic<bool> Cancelled{false};
    // Set by the thread as its last step, when it holds nothing of the picture any more.
    std::atomic<bool> Ended{false};
};

namespace {

// The threads that make the clipboard's data, the contents they work for gone or not. A thread
// is joined once it has ended (when the next one starts) or at the program's end, after it was
// stopped; never while it works, so that a copy replaced does not hold up the main thread.
struct TCodingThreads {
    std::mutex Lock;
    std::vector<std::pair<std::shared_ptr<TPictureCoding>, std::thread>> Threads;
};

TCodingThreads& CodingThreads() {
    // Never destroyed: a thread may still be joined when the program's static objects go.
    static auto* threads = new TCodingThreads;
    return *threads;
}

void AddCodingThread(std::shared_ptr<TPictureCoding> Coding, std::thread Worker) {
    TCodingThreads& threads = CodingThreads();
    const std::lock_guard lock(threads.Lock);
    std::erase_if(threads.Threads, [](auto& Thread) {
        if (!Thread.first->Ended) return false;
        Thread.second.join();
        return true;
    });
    threads.Threads.emplace_back(std::move(Coding), std::move(Worker));
}

} // namespace

void EndPictureCoding() {
    if (PasteDeferral != nullptr && qGuiApp != nullptr &&
        QThread::currentThread() == qGuiApp->thread())
        PasteDeferral->RefuseHeld(nullptr);
    TCodingThreads& threads = CodingThreads();
    std::vector<std::pair<std::shared_ptr<TPictureCoding>, std::thread>> ending;
    {
        const std::lock_guard lock(threads.Lock);
        ending.swap(threads.Threads);
    }
    for (auto& [coding, worker] : ending)
        coding->Cancelled = true;
    for (auto& [coding, worker] : ending)
        worker.join();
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

QByteArray BytesOfGlobal(HGLOBAL Block, const std::atomic<bool>* Stop) {
    const void* bytes = GlobalLock(Block);
    if (bytes == nullptr) return {};
    const auto size = static_cast<qsizetype>(GlobalSize(Block));
    if (Stop == nullptr) {
        QByteArray copy(static_cast<const char*>(bytes), size);
        GlobalUnlock(Block);
        return copy;
    }
    QByteArray copy;
    try {
        copy.resize(size);
    } catch (...) { // no memory for the copy
        GlobalUnlock(Block);
        throw;
    }
    constexpr qsizetype band = qsizetype{4} << 20;
    for (qsizetype at = 0; at < size; at += band) {
        if (*Stop) {
            copy = QByteArray();
            break;
        }
        std::memcpy(copy.data() + at, static_cast<const char*>(bytes) + at,
                    static_cast<size_t>(std::min(band, size - at)));
    }
    GlobalUnlock(Block);
    return copy;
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
    if (!FPng) return;
    // The thread stops at its next band of rows, on its own: it holds what it works on.
    FPng->Cancelled = true;
    // Held requests wait for this PNG, which will not come now.
    if (PasteDeferral != nullptr && QThread::currentThread() == qGuiApp->thread())
        PasteDeferral->RefuseHeld(this);
}

void TDesktopMimeData::StartPicture(const QByteArray& PackedDib) {
    if (FPng) FPng->Cancelled = true;
    FPng.reset();
    // A bitmap whose rows this unit does not read goes to the desktop as the toolkit's image.
    if (!RowsReadable(PackedDib)) return;
    StartCoding(PackedDib, nullptr);
}

void TDesktopMimeData::MakePicture(std::function<QByteArray(const std::atomic<bool>&)> MakeDib) {
    if (FPng) FPng->Cancelled = true;
    FPng.reset();
    StartCoding(QByteArray(), std::move(MakeDib));
}

namespace {

// Makes the PNG of Coding's bitmap and hands the held requests back; the thread's last step.
void MakePng(TPictureCoding& Coding) {
    QByteArray dib;
    {
        const std::lock_guard lock(Coding.Lock);
        dib = Coding.Dib;
    }
    QByteArray png;
    if (!dib.isEmpty() && !Coding.Cancelled) png = PngOfPackedDib(std::move(dib), Coding.Cancelled);
    {
        const std::lock_guard lock(Coding.Lock);
        Coding.Png = std::move(png);
        Coding.Done = true;
    }
    Coding.Made.notify_all();
    AnswerHeldLater();
}

} // namespace

void TDesktopMimeData::StartCoding(const QByteArray& PackedDib,
                                   std::function<QByteArray(const std::atomic<bool>&)> MakeDib) {
    StartPasteDeferral();
    FPng = std::make_shared<TPictureCoding>();
    FPng->MakesBitmap = MakeDib != nullptr;
    if (!MakeDib) {
        FPng->Dib = PackedDib;
        FPng->BitmapDone = true;
        return;
    }
    std::thread worker([coding = FPng, MakeDib = std::move(MakeDib)]() mutable {
        QByteArray dib;
        try {
            dib = MakeDib(coding->Cancelled);
        } catch (...) { // no memory for the bitmap
            dib = QByteArray();
        }
        if (coding->Cancelled) dib = QByteArray();
        // What the maker holds (a copy of the picture) goes before a PNG is made.
        MakeDib = nullptr;
        bool makePng = false;
        {
            const std::lock_guard lock(coding->Lock);
            coding->Dib = dib;
            coding->BitmapDone = true;
            // A bitmap that could not be made has no PNG either.
            if (dib.isEmpty()) coding->Done = true;
            makePng = coding->PngWanted && !coding->Done;
            coding->PngStarted = makePng;
        }
        dib = QByteArray();
        coding->Made.notify_all();
        AnswerHeldLater();
        if (makePng) MakePng(*coding);
        coding->Ended = true;
    });
    AddCodingThread(FPng, std::move(worker));
}

void TDesktopMimeData::WantPicture() const {
    if (!FPng) return;
    {
        const std::lock_guard lock(FPng->Lock);
        FPng->PngWanted = true;
        // Contents that went, or a program that ends, make no PNG any more.
        if (FPng->Cancelled) return;
        // The thread that makes the bitmap goes on to the PNG itself.
        if (FPng->PngStarted || FPng->Done || !FPng->BitmapDone) return;
        if (FPng->Dib.isEmpty()) {
            FPng->Done = true;
            return;
        }
        FPng->PngStarted = true;
    }
    std::thread worker([coding = FPng] {
        MakePng(*coding);
        coding->Ended = true;
    });
    AddCodingThread(FPng, std::move(worker));
}

bool TDesktopMimeData::MakingPicture() const {
    if (!FPng) return false;
    const std::lock_guard lock(FPng->Lock);
    return !FPng->Done;
}

bool TDesktopMimeData::MakingBitmap() const {
    if (!FPng || !FPng->MakesBitmap) return false;
    const std::lock_guard lock(FPng->Lock);
    return !FPng->BitmapDone;
}

void TDesktopMimeData::WaitForBitmap() const {
    if (!FPng || !FPng->MakesBitmap) return;
    std::unique_lock lock(FPng->Lock);
    FPng->Made.wait(lock, [&] { return FPng->BitmapDone; });
}

bool TDesktopMimeData::OffersMadeBitmap() const {
    if (!FPng || !FPng->MakesBitmap) return false;
    const std::lock_guard lock(FPng->Lock);
    return !FPng->BitmapDone || !FPng->Dib.isEmpty();
}

QStringList TDesktopMimeData::formats() const {
    QStringList types = QMimeData::formats();
    // A bitmap still being made is offered with its PNG; one that could not be made is not.
    if (FPng && FPng->MakesBitmap) {
        if (OffersMadeBitmap()) types << PrivateMimeType(CF_DIB) << PngMimeType;
        return types;
    }
    // The toolkit's image would have the toolkit make every picture type it knows on the main
    // thread whenever another program asks; a PNG made on a thread of its own serves instead,
    // where the bitmap's rows allow it.
    if (types.contains(PrivateMimeType(CF_DIB))) types.append(FPng ? PngMimeType : ImageMimeType);
    return types;
}

bool TDesktopMimeData::hasFormat(const QString& MimeType) const {
    return formats().contains(MimeType);
}

QVariant TDesktopMimeData::retrieveData(const QString& MimeType, QMetaType Type) const {
    if (FPng && FPng->MakesBitmap && MimeType == PrivateMimeType(CF_DIB)) {
        WaitForBitmap();
        const std::lock_guard lock(FPng->Lock);
        return FPng->Dib.isEmpty() ? QVariant() : QVariant(FPng->Dib);
    }
    if (MimeType == PngMimeType && FPng) {
        WantPicture();
        std::unique_lock lock(FPng->Lock);
        FPng->Made.wait(lock, [&] { return FPng->Done; });
        return FPng->Png.isEmpty() ? QVariant() : QVariant(FPng->Png);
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
