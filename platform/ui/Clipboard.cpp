// The desktop clipboard through Qt's clipboard object.
#include "platform/ui/Clipboard.h"

#include "platform/rtl/Thread.h"
#include "platform/ui/MimeFormats.h"
#include "platform/ui/UiInternal.h"

#include <QClipboard>
#include <QGuiApplication>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

bool DisplayPlatformConfigured() {
    for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

// The process's GUI application: the program's own, else the window layer's, created here on
// first use and kept for the life of the process. nil when none can be had (a console-only
// application object exists, or Qt would find no display to connect to and abort).
QGuiApplication* GuiApplication() {
    if (QCoreApplication::instance() == nullptr) {
        if (!DisplayPlatformConfigured() || !IsMainThread()) return nullptr;
        platform::detail::StartWindowLayer();
    }
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance());
}

std::mutex OpenLock;
std::thread::id OpenedBy;
bool Opened = false;
// Contents begun by EmptyClipboard, published at CloseClipboard.
std::unique_ptr<QMimeData> NewContents;
// Blocks GetClipboardData handed out, freed at CloseClipboard.
std::vector<HGLOBAL> HandedOut;

bool HeldByThisThread() {
    const std::lock_guard guard(OpenLock);
    return Opened && OpenedBy == std::this_thread::get_id();
}

const QMimeData* DesktopContents() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard == nullptr ? nullptr : clipboard->mimeData(QClipboard::Clipboard);
}

} // namespace

bool OpenClipboard() {
    const std::lock_guard guard(OpenLock);
    if (Opened) return OpenedBy == std::this_thread::get_id();
    if (GuiApplication() == nullptr || QGuiApplication::clipboard() == nullptr) return false;
    Opened = true;
    OpenedBy = std::this_thread::get_id();
    return true;
}

bool CloseClipboard() {
    const std::lock_guard guard(OpenLock);
    if (!Opened || OpenedBy != std::this_thread::get_id()) return false;
    for (HGLOBAL block : HandedOut)
        GlobalFree(block);
    HandedOut.clear();
    if (NewContents) QGuiApplication::clipboard()->setMimeData(NewContents.release());
    Opened = false;
    return true;
}

bool EmptyClipboard() {
    if (!HeldByThisThread()) return false;
    NewContents = std::make_unique<platform::detail::TDesktopMimeData>();
    return true;
}

HGLOBAL SetClipboardData(uint32_t Format, HGLOBAL Data) {
    if (!HeldByThisThread() || Data == nullptr) return nullptr;
    if (!NewContents) NewContents = std::make_unique<platform::detail::TDesktopMimeData>();
    platform::detail::PutBlock(*NewContents, static_cast<CLIPFORMAT>(Format),
                               platform::detail::BytesOfGlobal(Data));
    GlobalFree(Data);
    return Data;
}

HGLOBAL GetClipboardData(uint32_t Format) {
    if (!HeldByThisThread()) return nullptr;
    const QMimeData* contents = DesktopContents();
    if (contents == nullptr) return nullptr;
    const std::optional<QByteArray> block =
        platform::detail::BlockOf(*contents, static_cast<CLIPFORMAT>(Format));
    if (!block) return nullptr;
    HGLOBAL handle = platform::detail::GlobalOfBytes(*block);
    if (handle != nullptr) HandedOut.push_back(handle);
    return handle;
}

bool IsClipboardFormatAvailable(uint32_t Format) {
    if (GuiApplication() == nullptr) return false;
    const QMimeData* contents = DesktopContents();
    return contents != nullptr &&
           platform::detail::BlockOf(*contents, static_cast<CLIPFORMAT>(Format)).has_value();
}
