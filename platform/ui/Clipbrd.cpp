// The clipboard object over Qt's clipboard.
#include "platform/ui/Clipbrd.h"

#include "platform/gfx/Picture.h"
#include "platform/rtl/SysUtils.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/MimeFormats.h"

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>
#include <cstring>
#include <memory>

using namespace platform::detail;

namespace {

// The desktop's current clipboard data; nil when there is none or no clipboard.
const QMimeData* DesktopData() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard == nullptr ? nullptr : clipboard->mimeData(QClipboard::Clipboard);
}

// A bitmap is kept as the packed bitmap (CF_DIB) that the desktop takes as a picture.
uint16_t StoredFormat(uint16_t Format) {
    return Format == CF_BITMAP ? uint16_t{CF_DIB} : Format;
}

} // namespace

TClipboard::~TClipboard() {
    for (auto& [format, block] : FPending)
        GlobalFree(block);
    for (auto& [format, block] : FRendered)
        GlobalFree(block);
}

void TClipboard::Open() {
    if (FOpenCount == 0) {
        if (!OpenClipboard()) throw Exception(u"Cannot open clipboard");
        FEmptied = false;
    }
    ++FOpenCount;
}

void TClipboard::Close() {
    if (FOpenCount == 0) return;
    if (--FOpenCount > 0) return;
    // The desktop's clipboard is closed on every way out, also when the contents could not be
    // handed over (no memory for them).
    struct TCloseDesktop {
        ~TCloseDesktop() { CloseClipboard(); }
    } closing;
    if (FEmptied) Publish();
}

void TClipboard::SetAsHandle(uint16_t AFormat, HGLOBAL Data) {
    const uint16_t Format = StoredFormat(AFormat);
    Open();
    Empty();
    if (Format == CF_DIB) FPendingBands = nullptr;
    for (auto& [format, block] : FPending) {
        if (format != Format) continue;
        GlobalFree(block);
        block = Data;
        Close();
        return;
    }
    FPending.emplace_back(Format, Data);
    Close();
}

void TClipboard::SetBitmapLater(int32_t Height,
                                std::function<HGLOBAL(int32_t Top, int32_t Count)> MakeBand) {
    Open();
    Empty();
    std::erase_if(FPending, [](std::pair<uint16_t, HGLOBAL>& Pending) {
        if (Pending.first != CF_DIB) return false;
        GlobalFree(Pending.second);
        return true;
    });
    FPendingHeight = Height;
    FPendingBands = std::move(MakeBand);
    Close();
}

void TClipboard::Empty() {
    if (FEmptied) return;
    for (auto& [format, block] : FPending)
        GlobalFree(block);
    FPending.clear();
    FPendingBands = nullptr;
    FEmptied = true;
}

void TClipboard::Publish() {
    // Each block is freed as soon as its bytes are copied, so that a large picture is held twice
    // for a moment only; blocks not reached when a copy fails are freed all the same.
    std::vector<std::pair<uint16_t, HGLOBAL>> pending;
    pending.swap(FPending);
    std::function<HGLOBAL(int32_t, int32_t)> makeBand;
    makeBand.swap(FPendingBands);
    struct TFreeBlocks {
        std::vector<std::pair<uint16_t, HGLOBAL>>& Blocks;
        ~TFreeBlocks() {
            for (auto& [format, block] : Blocks)
                GlobalFree(block);
        }
    } freeing{pending};
    auto mime = std::make_unique<TDesktopMimeData>();
    DWORD effect = 0;
    for (auto& [format, block] : pending) {
        const QByteArray bytes = BytesOfGlobal(block);
        GlobalFree(block);
        block = nullptr;
        PutBlock(*mime, format, bytes);
        if (format == PreferredDropEffectFormat() && bytes.size() >= 4)
            std::memcpy(&effect, bytes.constData(), 4);
    }
    if (makeBand)
        mime->MakePicture(FPendingHeight, [make = std::move(makeBand)](int32_t Top, int32_t Count) {
            struct TFreeBlock {
                HGLOBAL Block;
                ~TFreeBlock() { GlobalFree(Block); }
            } made{make(Top, Count)};
            return BytesOfGlobal(made.Block);
        });
    AddFileOperation(*mime, effect);
    QGuiApplication::clipboard()->setMimeData(mime.release(), QClipboard::Clipboard);
}

bool TClipboard::HasFormat(uint16_t AFormat) {
    const uint16_t Format = StoredFormat(AFormat);
    Open();
    const QMimeData* data = DesktopData();
    const bool has = data != nullptr && BlockOf(*data, Format).has_value();
    Close();
    return has;
}

HGLOBAL TClipboard::GetAsHandle(uint16_t AFormat) {
    const uint16_t Format = StoredFormat(AFormat);
    Open();
    const QMimeData* data = DesktopData();
    const std::optional<QByteArray> block = data == nullptr ? std::nullopt : BlockOf(*data, Format);
    Close();
    if (!block) return nullptr;
    HGLOBAL handle = GlobalOfBytes(*block);
    if (handle == nullptr) return nullptr;
    HGLOBAL& kept = FRendered[Format];
    GlobalFree(kept);
    kept = handle;
    return handle;
}

TClipboard* Clipboard() {
    static auto* clipboard = new TClipboard;
    return clipboard;
}

void EndClipboardWork() {
    EndPictureCoding();
}

void TClipboard::Assign(TPersistent* Source) {
    TGraphic* graphic = dynamic_cast<TGraphic*>(Source);
    if (auto* picture = dynamic_cast<TPicture*>(Source); picture != nullptr)
        graphic = picture->Graphic();
    if (graphic == nullptr) throw EInvalidGraphic(u"Cannot put this object on the clipboard");
    // Open first: a graphic may add formats of its own, and all of them go together.
    Open();
    try {
        uint16_t format = 0;
        HGLOBAL data = nullptr;
        HPALETTE palette = nullptr;
        graphic->SaveToClipboardFormat(format, data, palette);
        if (data != nullptr) SetAsHandle(format, data);
    } catch (...) {
        Close();
        throw;
    }
    Close();
}

void TClipboard::AssignTo(TPersistent* Dest) {
    auto* picture = dynamic_cast<TPicture*>(Dest);
    auto* bitmap = dynamic_cast<TBitmap*>(Dest);
    if (picture == nullptr && bitmap == nullptr)
        throw EInvalidGraphic(u"Cannot take this object from the clipboard");
    // A picture takes the first format a registered class reads, a bitmap its own.
    const std::vector<uint16_t> formats =
        picture != nullptr ? TPicture::ClipboardFormats() : std::vector<uint16_t>{CF_BITMAP};
    for (uint16_t format : formats) {
        HGLOBAL block = GetAsHandle(format);
        if (block == nullptr) continue;
        if (picture != nullptr)
            picture->LoadFromClipboardFormat(format, block, nullptr);
        else
            bitmap->LoadFromClipboardFormat(format, block, nullptr);
        return;
    }
    throw EInvalidGraphic(u"The clipboard holds no picture");
}
