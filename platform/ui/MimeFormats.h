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
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform::detail {

// The id of "Preferred DropEffect", the format that carries the file operation.
CLIPFORMAT PreferredDropEffectFormat();

struct TPictureCoding;

// Rows of a picture as packed bitmaps: the packed bitmap of Count rows from Top (bottom-up, with
// the same header and colour table for every band); empty when it cannot be had.
using TBandMaker = std::function<QByteArray(int32_t Top, int32_t Count)>;

// MIME data as the desktop's programs get it from us: a packed bitmap (CF_DIB) is also a picture,
// offered as image/png (what a paste into another program mostly asks for) and image/bmp (a BMP
// file: a file header before the packed bitmap). Each is made only when a program asks for it, on a
// thread of its own, a band of rows at a time, the PNG at a fast compression level; nothing is made
// for a copy nobody pastes. Another program's paste has its type made for it, a few pieces ahead of
// what its reader took at most, each piece let go once taken, and the making stopped when the paste
// ends before it; eight such makings at most go on at once, a paste past them refused; a paste in
// our own windows keeps its type whole. On X11 a request for one of them, alone or among the
// targets of a MULTIPLE request, is answered as soon as its first band is made, by the INCR
// protocol: the pieces go as they are made, each when the requestor has taken the one before,
// however slow it is. Meanwhile the window goes on serving its keys and paints. A request is
// refused when its data will not come (the contents are replaced, or the program ends, before its
// first piece was sent); a transfer begun goes on to its end though the contents go, and only the
// program's end cuts it short. Contents replaced stop their threads at their next band of rows
// without waiting for them, unless a transfer reads what they make; a thread holds what it works
// on. The picture may also be given by its bands alone (MakePicture), the packed bitmap then being
// made like the other types; when its rows cannot be had, none of the three is offered any more. A
// bitmap whose rows this unit cannot read (run-length encoded, the old core header) is offered as
// the toolkit's image instead, whose types the toolkit makes when asked.
class TDesktopMimeData final : public QMimeData {
public:
    TDesktopMimeData();
    ~TDesktopMimeData() override;

    QStringList formats() const override;
    bool hasFormat(const QString& MimeType) const override;
    // Takes a packed bitmap put in as CF_DIB, whose PNG and BMP file are made when asked for.
    void StartPicture(const QByteArray& PackedDib);
    // Offers a picture of Height rows whose packed bitmap is made by MakeBand a band of rows at a
    // time, when it or a picture type is asked for. MakeBand may run on several threads at once.
    void MakePicture(int32_t Height, TBandMaker MakeBand);
    // True until the PNG is made or cannot be made (also while nobody asked for it).
    bool MakingPicture() const;
    // True until the packed bitmap of MakePicture is made or cannot be made (also while nobody
    // asked for it).
    bool MakingBitmap() const;
    // Returns once the packed bitmap of MakePicture is made or could not be made; starts it.
    void WaitForBitmap() const;
    // The picture being made, nil when there is none.
    const std::shared_ptr<TPictureCoding>& Coding() const { return FCoding; }

protected:
    QVariant retrieveData(const QString& MimeType, QMetaType Type) const override;

private:
    // The picture being made goes: its threads stop unless a transfer reads what they make, and
    // the requests held for it are refused.
    void EndCoding();

    // The toolkit's type of a picture held in MIME data.
    inline static const QString ImageMimeType = QStringLiteral("application/x-qt-image");
    std::shared_ptr<TPictureCoding> FCoding;
};

// At the program's end, on the main thread: the requests of other programs held for data still
// being made are refused, the transfers to them still going are carried to their end (one whose
// reader stalls is abandoned without the piece that would tell it the data is whole), and the
// threads making the clipboard's data, of the contents
// now and of contents gone, stop at their next band of rows and are joined.
void EndPictureCoding();

// The transfers of the clipboard's data to other programs going on now (X11; for tests).
size_t PasteTransfers();
// The bytes made of the clipboard's pictures for pastes and held still (for tests).
int64_t PasteBytesHeld();

// Adds one format's block to Mime (a TDesktopMimeData, for a bitmap to reach other programs as a
// picture).
void PutBlock(QMimeData& Mime, CLIPFORMAT Format, const QByteArray& Block);
// After the file list is in: the desktop's copy or cut note (a cut when Effect has the move bit
// and not the copy bit).
void AddFileOperation(QMimeData& Mime, DWORD Effect);
// The block of a format as a Windows program would get it; nothing when Mime cannot give it.
// A URI list (or the GNOME list alone) gives a CF_HDROP block of its local files.
std::optional<QByteArray> BlockOf(const QMimeData& Mime, CLIPFORMAT Format);

// The bytes of a block; empty when it cannot be read.
QByteArray BytesOfGlobal(HGLOBAL Block);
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
