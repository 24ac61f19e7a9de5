// The file system as the shell namespace, processes started by the shell, the file manager's
// property sheet over D-Bus and the folder picker.
#include "platform/shell/ShellFolder.h"

#include "platform/gfx/QtRuntime.h"
#include "platform/shell/FileOperation.h"
#include "platform/shell/ShellInternal.h"
#include "platform/shell/Volumes.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileDialog>
#include <QProcess>
#include <QStringList>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Only IID_IShellFolder (and IID_IUnknown) is answered by the folders here; the other two are
// declared for callers to ask with.
const IID IID_IShellFolder = {0x000214E6, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IShellFolder2 = {
    0x93F2F68C, 0x1D1B, 0x11D3, {0xA3, 0x0E, 0x00, 0xC0, 0x4F, 0x79, 0xAB, 0xD1}};
const IID IID_IShellDetails = {0x000214EC, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// The record behind HPROCESS. Descriptor is a pidfd, or -1 when none could be opened. Ended and
// ExitCode are set once, by Reap.
struct TProcess {
    pid_t Id = 0;
    int Descriptor = -1;
    bool Ended = false;
    uint32_t ExitCode = 0;
};

namespace {

// Adds a slash before each name unless the path already ends in one: "/" with {"usr", "lib"} gives
// "/usr/lib", "/home" with {"a"} gives "/home/a", and "" with no names gives "/".
String JoinedPath(const String& Folder, const std::vector<String>& Names) {
    String path = Folder;
    for (const String& name : Names) {
        if (path.empty() || path.back() != u'/') path += u'/';
        path += name;
    }
    return path.empty() ? String(u"/") : path;
}

// "/" stays "/", and a text without a slash is returned whole; "/usr/lib" gives "lib".
String LastName(const String& Path) {
    const size_t slash = Path.rfind(u'/');
    return Path == u"/" || slash == String::npos ? Path : Path.substr(slash + 1);
}

// Copies Text with a terminating zero into task-allocator memory, which the receiver of a STRRET
// frees with CoTaskMemFree. Returns nullptr when allocation fails.
char16_t* TaskString(const String& Text) {
    auto* copy = static_cast<char16_t*>(CoTaskMemAlloc((Text.size() + 1) * sizeof(char16_t)));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, Text.data(), Text.size() * sizeof(char16_t));
    copy[Text.size()] = u'\0';
    return copy;
}

bool IsFolder(const String& Path) {
    const uint32_t attributes = GetFileAttributesW(Path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A single path component. This keeps SetNameOf from moving an item out of its folder or onto "."
// or "..".
bool IsPlainName(const String& Name) {
    return !Name.empty() && Name != u"." && Name != u".." && Name.find(u'/') == String::npos;
}

// Once fdopendir succeeds the listing owns the handle, so closedir closes it. The handle is closed
// by hand only when fdopendir failed. Because fstatat is given no flags it follows links, so a
// link to a folder counts. The scan stops at the first subfolder found.
bool HasSubFolder(const std::string& Folder) {
    const int handle = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = handle >= 0 ? ::fdopendir(handle) : nullptr;
    if (listing == nullptr) {
        if (handle >= 0) ::close(handle);
        return false;
    }
    bool found = false;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        struct stat status {};
        if (name != "." && name != ".." &&
            ::fstatat(::dirfd(listing), entry->d_name, &status, 0) == 0 &&
            S_ISDIR(status.st_mode)) {
            found = true;
            break;
        }
    }
    ::closedir(listing);
    return found;
}

// Shell attributes of the entry at Path.
uint32_t ItemAttributes(const String& Path) {
    // A path that cannot be queried has no attributes at all (0).
    const uint32_t file = GetFileAttributesW(Path);
    if (file == INVALID_FILE_ATTRIBUTES) return 0;
    const std::string path = FileSystemName(Path);
    uint32_t attributes = SFGAO_FILESYSTEM | SFGAO_CANCOPY | SFGAO_CANLINK | SFGAO_HASPROPSHEET;
    // The parent of "/etc" is "/" (slash at 0); the parent of "/home/a" is "/home".
    const size_t slash = path.rfind('/');
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    // Moving, renaming and deleting all change the parent folder's entries, so they depend on
    // write access to the parent. The root has no parent and never gets them.
    if (path != "/" && ::access(parent.c_str(), W_OK) == 0)
        attributes |= SFGAO_CANMOVE | SFGAO_CANRENAME | SFGAO_CANDELETE;
    if (file & FILE_ATTRIBUTE_READONLY) attributes |= SFGAO_READONLY;
    if (file & FILE_ATTRIBUTE_HIDDEN) attributes |= SFGAO_GHOSTED;
    if (file & FILE_ATTRIBUTE_REPARSE_POINT) attributes |= SFGAO_LINK;
    if (file & FILE_ATTRIBUTE_DIRECTORY) {
        attributes |= SFGAO_FOLDER | SFGAO_FILESYSANCESTOR;
        // A read-only folder gets none of the drop-target flag.
        if (!(file & FILE_ATTRIBUTE_READONLY)) attributes |= SFGAO_DROPTARGET;
        if (HasSubFolder(path)) attributes |= SFGAO_HASSUBFOLDER;
        if (GetDriveTypeW(Path) == DRIVE_REMOVABLE) attributes |= SFGAO_REMOVABLE;
    }
    return attributes;
}

// A folder of the file system: the items of its lists are the names below its path.
class TFileSystemFolder final : public IShellFolder {
public:
    // Takes List, the folder's absolute list. A lasting folder ignores its counts.
    TFileSystemFolder(String Path, ITEMIDLIST* List, bool Lasting)
        : FPath(std::move(Path)), FList(List), FLasting(Lasting) {}

    // Answers IUnknown and IShellFolder with the same pointer, counted before it is handed out.
    HRESULT QueryInterface(const IID& riid, void** ppvObject) override {
        if (ppvObject == nullptr) return E_POINTER;
        *ppvObject = nullptr;
        if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IShellFolder))
            return E_NOINTERFACE;
        AddRef();
        *ppvObject = static_cast<IShellFolder*>(this);
        return S_OK;
    }
    // FCount is atomic, so counts may change from several threads.
    ULONG AddRef() override { return ++FCount; }
    // A lasting folder is never deleted, whatever its count.
    ULONG Release() override {
        const ULONG count = --FCount;
        if (count == 0 && !FLasting) delete this;
        return count;
    }

    // A relative name is joined onto FPath. The whole path goes through SHParseDisplayName, and
    // ILFindChild keeps the part of that absolute list below FList. For example, folder "/home"
    // and the name "a/b.txt" give "/home/a/b.txt" and the list {a, b.txt}. A path outside this
    // folder has no such part and yields E_INVALIDARG.
    HRESULT ParseDisplayName(HWND, IBindCtx*, const char16_t* pszDisplayName, ULONG* pchEaten,
                             ITEMIDLIST** ppidl, ULONG* pdwAttributes) override {
        if (ppidl == nullptr) return E_POINTER;
        *ppidl = nullptr;
        if (pszDisplayName == nullptr) return E_INVALIDARG;
        const String name = pszDisplayName;
        const String path = !name.empty() && name[0] == u'/' ? name : JoinedPath(FPath, {name});
        ITEMIDLIST* absolute = nullptr;
        const HRESULT result = SHParseDisplayName(path, &absolute);
        if (FAILED(result)) return result;
        const ITEMIDLIST* below = ILFindChild(FList, absolute);
        *ppidl = below != nullptr ? ILClone(below) : nullptr;
        // below points into absolute, so it is freed only after the clone is made.
        ILFree(absolute);
        if (*ppidl == nullptr) return E_INVALIDARG;
        if (pchEaten != nullptr) *pchEaten = static_cast<ULONG>(name.size());
        if (pdwAttributes != nullptr) *pdwAttributes = ItemAttributes(path);
        return S_OK;
    }

    // The new folder owns the combined absolute list and starts at count 0. The AddRef gives the
    // caller the single reference, and the last Release deletes the folder.
    HRESULT BindToObject(const ITEMIDLIST* pidl, IBindCtx*, const IID& riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualGUID(riid, IID_IShellFolder)) return E_NOINTERFACE;
        const String path = PathOf(pidl);
        // Files and missing paths cannot be bound as folders.
        if (!IsFolder(path)) return E_FAIL;
        ITEMIDLIST* list = ILCombine(FList, pidl);
        if (list == nullptr) return E_OUTOFMEMORY;
        auto* folder = new TFileSystemFolder(path, list, false);
        folder->AddRef();
        *ppv = static_cast<IShellFolder*>(folder);
        return S_OK;
    }

    HRESULT CreateViewObject(HWND, const IID&, void** ppv) override {
        if (ppv != nullptr) *ppv = nullptr;
        return E_NOINTERFACE;
    }

    // With no items the folder's own attributes are reported. Otherwise the result starts with all
    // bits set, and each item's attributes are ANDed in. One missing item fails the whole call.
    HRESULT GetAttributesOf(uint32_t cidl, const ITEMIDLIST* const* apidl,
                            uint32_t* rgfInOut) override {
        if (rgfInOut == nullptr || (cidl != 0 && apidl == nullptr)) return E_INVALIDARG;
        uint32_t attributes = cidl == 0 ? ItemAttributes(FPath) : ~0u;
        for (uint32_t i = 0; i < cidl; ++i) {
            const String path = PathOf(apidl[i]);
            if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) return E_FAIL;
            attributes &= ItemAttributes(path);
        }
        *rgfInOut = attributes;
        return S_OK;
    }

    HRESULT GetUIObjectOf(HWND, uint32_t, const ITEMIDLIST* const*, const IID&, uint32_t*,
                          void** ppv) override {
        if (ppv != nullptr) *ppv = nullptr;
        return E_NOINTERFACE;
    }

    // The full path is given only for SHGDN_FORPARSING without SHGDN_INFOLDER; every other
    // combination gives the last name. In folder "/home", the list {a, b.txt} gives
    // "/home/a/b.txt" or "b.txt". The caller frees pOleStr.
    HRESULT GetDisplayNameOf(const ITEMIDLIST* pidl, uint32_t uFlags, STRRET* pName) override {
        if (pName == nullptr) return E_POINTER;
        const String path = PathOf(pidl);
        const bool parsing = (uFlags & SHGDN_FORPARSING) != 0 && (uFlags & SHGDN_INFOLDER) == 0;
        pName->uType = STRRET_WSTR;
        pName->pOleStr = TaskString(parsing ? path : LastName(path));
        return pName->pOleStr != nullptr ? S_OK : E_OUTOFMEMORY;
    }

    // Only a one-component item of this folder can be renamed, and it stays in this folder. On
    // success ppidlOut gets a new one-component list with the new name.
    HRESULT SetNameOf(HWND, const ITEMIDLIST* pidl, const char16_t* pszName, uint32_t,
                      ITEMIDLIST** ppidlOut) override {
        if (ppidlOut != nullptr) *ppidlOut = nullptr;
        const std::vector<String> names = ILItemNames(pidl);
        if (pszName == nullptr || names.size() != 1 || !IsPlainName(pszName)) return E_INVALIDARG;
        const std::string from = FileSystemName(JoinedPath(FPath, names));
        const std::string to = FileSystemName(JoinedPath(FPath, {pszName}));
        // Windows refuses to rename onto an existing name; so does RENAME_NOREPLACE.
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
            return E_FAIL;
        if (ppidlOut != nullptr) *ppidlOut = ILFromNames({pszName});
        return S_OK;
    }

private:
    // The destructor is private, so only Release deletes; it frees the owned absolute list.
    ~TFileSystemFolder() { ILFree(FList); }

    // The pidl is relative to this folder, so its names are joined below FPath.
    String PathOf(const ITEMIDLIST* pidl) const { return JoinedPath(FPath, ILItemNames(pidl)); }

    // FPath is the folder's path, FList its owned absolute ID list, FLasting whether Release may
    // delete it, and FCount the reference count.
    String FPath;
    ITEMIDLIST* FList;
    bool FLasting;
    std::atomic<ULONG> FCount{0};
};

// Built once, with thread-safe static initialisation; Release never deletes it because it is
// lasting.
IShellFolder* DesktopFolderObject() {
    static auto* desktop =
        new TFileSystemFolder(u"/", ILFromNames({}), /*Lasting=*/true); // lives for the process
    return desktop;
}

// The executable to run for File: the file itself when it is a program, else the desktop's
// opener with File as its first argument.
std::vector<std::string> CommandOf(const String& File, const String& Parameters) {
    // For a program, Parameters are split with shell-like quoting: -a "b c" gives "-a" and "b c".
    // For anything else Parameters are dropped.
    const std::string file = FileSystemName(File);
    std::vector<std::string> command;
    const bool program = platform::detail::IsExecutableFile(file);
    if (!program) command.push_back("xdg-open");
    command.push_back(file);
    if (program)
        for (const QString& argument :
             QProcess::splitCommand(QString::fromStdU16String(Parameters)))
            command.push_back(argument.toStdString());
    return command;
}

// Does nothing after the child has been reaped, so a reaped pid is never waited for again. With
// WNOHANG a running child makes waitpid return 0, which leaves Ended false. A normal exit keeps
// its status; a child killed by signal 9 gets 137; any other report gives 0.
void Reap(TProcess& Process, int Options) {
    if (Process.Ended) return;
    int status = 0;
    const pid_t done = ::waitpid(Process.Id, &status, Options);
    if (done != Process.Id) return;
    Process.Ended = true;
    Process.ExitCode = WIFEXITED(status)     ? static_cast<uint32_t>(WEXITSTATUS(status))
                       : WIFSIGNALED(status) ? 128u + static_cast<uint32_t>(WTERMSIG(status))
                                             : 0u;
}

// Blocks for up to 10000 ms for the answer. The second argument is the empty startup id. Only a
// method reply counts as success; an error reply or a time-out gives false.
bool ShowItemProperties(const String& Path) {
    EnsureGuiApplication();
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItemProperties"));
    call << QStringList{QString::fromStdString(FileUri(Path))} << QString();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace

// The desktop is lasting, so this AddRef has no lasting effect and the caller's Release never
// frees it.
HRESULT SHGetDesktopFolder(IShellFolder** ppshf) {
    if (ppshf == nullptr) return E_POINTER;
    *ppshf = DesktopFolderObject();
    (*ppshf)->AddRef();
    return S_OK;
}

// The empty list is the root "/", which is the desktop.
HRESULT SHGetSpecialFolderLocation(HWND, int32_t csidl, ITEMIDLIST** ppidl) {
    if (ppidl == nullptr) return E_POINTER;
    *ppidl = nullptr;
    if (csidl != CSIDL_DESKTOP) return E_INVALIDARG;
    *ppidl = ILFromNames({});
    return *ppidl != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT SHGetFolderLocation(HWND hwnd, int32_t csidl, void*, uint32_t, ITEMIDLIST** ppidl) {
    return SHGetSpecialFolderLocation(hwnd, csidl, ppidl);
}

// The names are joined onto "/", so the empty list gives "/".
bool SHGetPathFromIDListW(const ITEMIDLIST* pidl, String& Path) {
    if (pidl == nullptr) return false;
    Path = JoinedPath(u"/", ILItemNames(pidl));
    return true;
}

// The parsing name is the item's full path. It is copied before the task string is freed, then
// looked up with FindFirstFileW so that pv receives the entry's find data.
HRESULT SHGetDataFromIDListW(IShellFolder* psf, const ITEMIDLIST* pidl, int32_t nFormat,
                             WIN32_FIND_DATAW* pv) {
    if (psf == nullptr || pv == nullptr) return E_INVALIDARG;
    if (nFormat != SHGDFIL_FINDDATA) return E_INVALIDARG;
    STRRET name;
    const HRESULT result = psf->GetDisplayNameOf(pidl, SHGDN_FORPARSING, &name);
    if (FAILED(result)) return result;
    const String path = name.pOleStr;
    CoTaskMemFree(name.pOleStr);
    HFIND search = FindFirstFileW(path, pv);
    if (search == nullptr) return E_FAIL;
    FindClose(search);
    return S_OK;
}

// hProcess is cleared first, so every false return leaves it nil.
bool ShellExecuteExW(SHELLEXECUTEINFOW* Info) {
    if (Info == nullptr) return false;
    Info->hProcess = nullptr;
    String file = Info->lpFile;
    // SEE_MASK_INVOKEIDLIST has two bits, and both must be set. When they are and a list is given,
    // its path replaces lpFile.
    if ((Info->fMask & SEE_MASK_INVOKEIDLIST) == SEE_MASK_INVOKEIDLIST && Info->lpIDList != nullptr)
        SHGetPathFromIDListW(Info->lpIDList, file);
    if (file.empty()) return false;
    if (Info->lpVerb == u"properties") return ShowItemProperties(file);
    if (!Info->lpVerb.empty() && Info->lpVerb != u"open") return false;
    // The child stays in the caller's session, and no thread is started here; reaping is left to
    // the handle functions.
    const pid_t id = platform::detail::SpawnProgram(CommandOf(file, Info->lpParameters),
                                                    FileSystemName(Info->lpDirectory),
                                                    /*OwnSession=*/false);
    if (id < 0) return false;
    auto process = std::make_unique<TProcess>();
    process->Id = id;
    // A descriptor to wait on the process with a time-out (glibc's declaration of pidfd_open
    // lacks C linkage in some releases, so the call goes through syscall).
    process->Descriptor = static_cast<int>(::syscall(SYS_pidfd_open, id, 0));
    // Without SEE_MASK_NOCLOSEPROCESS the handle is closed at once, which still arranges for the
    // child to be reaped.
    if ((Info->fMask & SEE_MASK_NOCLOSEPROCESS) != 0)
        Info->hProcess = process.release();
    else
        CloseProcessHandle(process.release());
    return true;
}

// The pidfd becomes readable when the child ends, so poll waits up to Milliseconds before a second
// non-blocking reap. poll takes an int, so 0xFFFFFFFF is capped at INT32_MAX ms. Without a
// descriptor there is no waiting: a running child gives WAIT_TIMEOUT at once.
uint32_t WaitForProcess(HPROCESS Process, uint32_t Milliseconds) {
    if (Process == nullptr) return WAIT_FAILED;
    Reap(*Process, WNOHANG);
    if (!Process->Ended && Process->Descriptor >= 0) {
        pollfd ready{Process->Descriptor, POLLIN, 0};
        ::poll(&ready, 1, static_cast<int>(std::min<uint32_t>(Milliseconds, INT32_MAX)));
        Reap(*Process, WNOHANG);
    }
    return Process->Ended ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

// Never blocks; reaps only a child that has already ended.
bool GetExitCodeProcess(HPROCESS Process, uint32_t* ExitCode) {
    if (Process == nullptr || ExitCode == nullptr) return false;
    Reap(*Process, WNOHANG);
    *ExitCode = Process->Ended ? Process->ExitCode : STILL_ACTIVE;
    return true;
}

// Takes ownership, so the record is freed on return.
void CloseProcessHandle(HPROCESS Process) {
    if (Process == nullptr) return;
    std::unique_ptr<TProcess> owned(Process);
    if (owned->Descriptor >= 0) ::close(owned->Descriptor);
    Reap(*owned, WNOHANG);
    // A child that still runs would stay a zombie once it ends: a watcher reaps it then.
    if (!owned->Ended) std::thread([id = owned->Id] { ::waitpid(id, nullptr, 0); }).detach();
}

// Qt's own dialog, limited to folders. When the dialog is cancelled or nothing is selected, the
// result is the empty string. Otherwise it is the first selected path.
String SHBrowseForFolderW(const String& Title, const String& Root) {
    EnsureGuiApplication();
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setWindowTitle(QString::fromStdU16String(Title));
    if (IsFolder(Root)) dialog.setDirectory(QString::fromStdU16String(Root));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first().toStdU16String();
}
