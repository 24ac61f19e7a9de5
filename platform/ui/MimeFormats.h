// Shared inside platform/ui only: clipboard formats as the desktop's MIME types. A file list
// (CF_HDROP) is text/uri-list; on the clipboard the file operation goes with it as the first
// line of x-special/gnome-copied-files ("copy" or "cut") and, on a cut, as
// application/x-kde-cutselection. "GIF Image" goes as image/gif too. CF_TEXT (Windows-1252, CR LF,
// NUL-terminated) reaches other programs as text/plain (UTF-8, LF) and comes back from their text.
// Formats no desktop program reads travel between our own windows under private MIME types, byte
// for byte: a registered name as application/x-solvaneview- and the name in lower case with other
// characters as '-' ("VISTREL TEXTMEMO": application/x-solvaneview-vistrel-textmemo).
#pragma once

#include "platform/ui/Ole.h"

#include <QByteArray>
#include <QMimeData>
#include <QPointer>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace platform::detail {

// The id of "Preferred DropEffect", the format that carries the file operation.
CLIPFORMAT PreferredDropEffectFormat();

struct TPictureCoding;

// MIME data as the desktop's programs get it from us: a packed bitmap (CF_DIB) is also a picture.
// Its PNG (image/png, what a paste into another program mostly asks for) is made on a thread of
// its own when a program first asks for it, at a fast compression level, never for a copy nobody
// pastes; on X11 a request for it, alone or among the targets of a MULTIPLE request, is answered
// once it is made, so the window goes on serving its keys and paints meanwhile, and is refused when
// the PNG will not come (the contents are replaced, or the program ends first). A large PNG or
// bitmap asked for alone goes in pieces (INCR) at the reader's own pace, however slow. Contents replaced stop their thread at its next band of rows without
// waiting for it; the thread holds what it works on. The packed bitmap itself may be made on a
// thread at once (MakePicture), the PNG then waiting for it: both types are offered at once, and
// requests for the bitmap are held in the same way until it is made; when it cannot be made,
// neither type is offered any more. The PNG is the only picture type offered, so that no paste has
// the main thread make a picture file; a bitmap whose rows the PNG's maker cannot read (run-length
// encoded, the old core header) is offered as the toolkit's image instead, whose types the toolkit
// makes when asked.
class TDesktopMimeData final : public QMimeData {
public:
    TDesktopMimeData();
    ~TDesktopMimeData() override;

    QStringList formats() const override;
    bool hasFormat(const QString& MimeType) const override;
    // Takes a packed bitmap put in as CF_DIB, whose PNG is made when a program asks for it.
    void StartPicture(const QByteArray& PackedDib);
    // Makes the packed bitmap with MakeDib on a thread of its own, and then its PNG when it is
    // wanted. MakeDib
    // returns an empty block when it cannot make the bitmap; it looks at its flag between bands
    // of rows and stops when it is set (the contents went, or the program ends).
    void MakePicture(std::function<QByteArray(const std::atomic<bool>& Stop)> MakeDib);
    // True until the PNG of the bitmap is made or cannot be made (also while nobody asked for it).
    bool MakingPicture() const;
    // A program asks for the PNG: a thread starts making it, unless one does or it is made.
    void WantPicture() const;
    // True while the packed bitmap that MakePicture makes is still being made.
    bool MakingBitmap() const;
    // Returns once the packed bitmap that MakePicture makes is made or could not be made.
    void WaitForBitmap() const;

protected:
    QVariant retrieveData(const QString& MimeType, QMetaType Type) const override;

private:
    // Notes the bitmap the PNG is made of, or starts the thread that makes it with MakeDib.
    void StartCoding(const QByteArray& PackedDib,
                     std::function<QByteArray(const std::atomic<bool>&)> MakeDib);
    // True when MakePicture's bitmap was made or is still being made.
    bool OffersMadeBitmap() const;

    // The toolkit's type of a picture held in MIME data.
    inline static const QString ImageMimeType = QStringLiteral("application/x-qt-image");
    inline static const QString PngMimeType = QStringLiteral("image/png");
    std::shared_ptr<TPictureCoding> FPng;
};

// At the program's end, on the main thread: the requests of other programs held for data still
// being made are refused, and the threads making the clipboard's data, of the contents now and
// of contents gone, stop at their next band of rows and are joined.
void EndPictureCoding();

// Adds one format's block to Mime (a TDesktopMimeData, for a bitmap to reach other programs as a
// picture).
void PutBlock(QMimeData& Mime, CLIPFORMAT Format, const QByteArray& Block);
// After the file list is in: the desktop's copy or cut note (a cut when Effect has the move bit
// and not the copy bit).
void AddFileOperation(QMimeData& Mime, DWORD Effect);
// The block of a format as a Windows program would get it; nothing when Mime cannot give it.
// A URI list (or the GNOME list alone) gives a CF_HDROP block of its local files.
std::optional<QByteArray> BlockOf(const QMimeData& Mime, CLIPFORMAT Format);

// The bytes of a block; empty when it cannot be read, or when Stop is set (looked at between
// bands of the copy).
QByteArray BytesOfGlobal(HGLOBAL Block, const std::atomic<bool>* Stop = nullptr);
// A new moveable block holding Bytes; nil when it cannot be had.
HGLOBAL GlobalOfBytes(const QByteArray& Bytes);

// The formats a data object renders in global memory, as MIME data (a new object).
QMimeData* MimeDataOf(IDataObject& Data);

// A data object over MIME data that someone else owns (a drag's); it answers nothing once the
// MIME data is gone.
class TMimeDataObject final : public IDataObject {
public:
    explicit TMimeDataObject(const QMimeData* AMime) : FMime(AMime) {}

    HRESULT QueryInterface(const IID& riid, void** ppvObject) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetData(const FORMATETC* pformatetcIn, STGMEDIUM* pmedium) override;
    HRESULT GetDataHere(const FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT QueryGetData(const FORMATETC* pformatetc) override;
    HRESULT GetCanonicalFormatEtc(const FORMATETC*, FORMATETC*) override {
        return DATA_S_SAMEFORMATETC;
    }
    HRESULT SetData(const FORMATETC*, STGMEDIUM*, bool) override { return E_NOTIMPL; }
    HRESULT EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
    HRESULT DAdvise(const FORMATETC*, DWORD, IUnknown*, DWORD*) override {
        return OLE_E_ADVISENOTSUPPORTED;
    }
    HRESULT DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT EnumDAdvise(IUnknown**) override { return OLE_E_ADVISENOTSUPPORTED; }

private:
    ~TMimeDataObject() = default;
    std::optional<QByteArray> Render(const FORMATETC* Format, HRESULT& Result) const;

    std::atomic<ULONG> FRefCount{1};
    QPointer<const QMimeData> FMime;
};

} // namespace platform::detail
