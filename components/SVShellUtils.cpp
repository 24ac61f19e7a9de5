// Shell helpers over the platform's shell namespace, files and volumes.
#include "components/SVShellUtils.h"

#include "components/SVShellFolderNode.h"
#include "platform/rtl/WinApi.h"
#include "platform/shell/ShellIcon.h"
#include "platform/shell/Volumes.h"
#include "platform/ui/Forms.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace ombrelShell {

namespace {

// How often a waiting ExecuteFile looks at the process between rounds of messages.
constexpr uint32_t ProcessPollMilliseconds = 20;
// Bytes read per round by GetFileCRC32; a read shorter than this ends its loop, so this size also
// marks the end of the file.
constexpr int32_t CrcBlockSize = 65536;

// Closes a file handle when it goes out of scope.
class THandleCloser {
public:
    // Callers make one only after checking the handle against INVALID_HANDLE_VALUE, so the
    // destructor closes an open handle on every return path after that check.
    explicit THandleCloser(THandle Handle) : FHandle(Handle) {}
    ~THandleCloser() { CloseHandle(FHandle); }
    // Copying is deleted so that each handle is closed exactly once.
    THandleCloser(const THandleCloser&) = delete;
    THandleCloser& operator=(const THandleCloser&) = delete;

private:
    THandle FHandle;
};

// Lets TIdList free an ID list with ILFree when it leaves scope, on early returns too.
struct TIdListFree {
    void operator()(ITEMIDLIST* List) const { ILFree(List); }
};
using TIdList = std::unique_ptr<ITEMIDLIST, TIdListFree>;

// unique_ptr calls this deleter only for a non-null search, and callers treat a null search as
// failure, so a failed FindFirstFileW is never closed.
struct TFindClose {
    void operator()(TFindSearch* Search) const { FindClose(Search); }
};
using TFind = std::unique_ptr<TFindSearch, TFindClose>;

// Builds the byte-at-a-time lookup table of the reflected CRC-32 that GetFileCRC32 uses: entry n
// is n put through eight shift-and-xor steps.
std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

// The text of a STRRET; a wide string is freed.
String StrRetText(STRRET& Name, const ITEMIDLIST* pidl) {
    switch (Name.uType) {
    // The wide string belongs to the caller of GetDisplayNameOf; the pointer is cleared after
    // freeing so the same STRRET is not freed twice.
    case STRRET_WSTR: {
        String text = Name.pOleStr != nullptr ? String(Name.pOleStr) : String();
        CoTaskMemFree(Name.pOleStr);
        Name.pOleStr = nullptr;
        return text;
    }
    case STRRET_OFFSET:
        // The text lies inside the ID list itself, uOffset bytes from its start, so pidl must be
        // the list that GetDisplayNameOf was given.
        return StrFromWindows1252(reinterpret_cast<const char*>(pidl) + Name.uOffset);
    case STRRET_CSTR:
        // strnlen caps the search at 260 characters, so a buffer without a terminator is not read
        // past.
        return StrFromWindows1252(std::string_view(Name.cStr, strnlen(Name.cStr, 260)));
    default:
        // An unknown uType gives an empty string.
        return {};
    }
}

// The attributes the folder reports for the one item; false when the call fails.
bool ItemAttributes(IShellFolder* Folder, const ITEMIDLIST* pidl, uint32_t Asked,
                    uint32_t& Attributes) {
    // A null folder gives false and leaves Attributes untouched.
    if (Folder == nullptr) return false;
    // GetAttributesOf reads and writes this value: the asked bits go in and the folder's answer
    // comes back; callers read it only on success.
    Attributes = Asked;
    return SUCCEEDED(Folder->GetAttributesOf(1, &pidl, &Attributes));
}

// Packs the listed flags into bits in list order, the first flag in bit 0. Example: Attributes
// holding only the second and fourth flags gives 0b1010 = 10. At most eight flags fit.
uint8_t SetOfFlags(uint32_t Attributes, std::initializer_list<uint32_t> Flags) {
    uint8_t set = 0;
    uint8_t bit = 1;
    for (uint32_t flag : Flags) {
        if ((Attributes & flag) != 0) set |= bit;
        bit = static_cast<uint8_t>(bit << 1);
    }
    return set;
}

FILETIME LastWriteTimeOf(const String& Path) {
    FILETIME time;
    const THandle file = CreateFileW(Path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    if (file == INVALID_HANDLE_VALUE) return time;
    THandleCloser closer(file);
    ::GetFileTime(file, nullptr, nullptr, &time);
    return time;
}

// Converts the UTC file time to local time and splits it into fields; false when either step
// fails.
bool LocalSystemTime(const FILETIME& Time, SYSTEMTIME& Local) {
    FILETIME local;
    return FileTimeToLocalFileTime(&Time, &local) && FileTimeToSystemTime(&local, &Local);
}

// Every argument is cast to int to match the %d conversions on the WORD fields. A negative
// snprintf result gives an empty string.
template <class... ArgsT> String Formatted(const char* Format, ArgsT... Args) {
    char text[64];
    const int length = std::snprintf(text, sizeof text, Format, static_cast<int>(Args)...);
    return StrFromAnsi(std::string_view(text, static_cast<size_t>(std::max(length, 0))));
}

bool IsSeparator(char16_t C) {
    return C == u'\\' || C == u'/';
}

// The display name of a volume's root as the desktop gives it.
String ShellDisplayName(const String& Root) {
    // TIdList frees the parsed list on return; an unparsable root gives "".
    TIdList list(SHGetIDListFromPath(Root));
    if (!list) return {};
    return SHGetDisplayName(DesktopShellFolder(), list.get(), SHGDN_NORMAL);
}

} // namespace

// OleCheck raises when the shell gives no desktop. The caller owns the returned reference and
// releases it, as SHBindToParent does.
IShellFolder* DesktopShellFolder() {
    IShellFolder* folder = nullptr;
    OleCheck(SHGetDesktopFolder(&folder));
    return folder;
}

// Calls SHGetDesktopFolder directly instead of DesktopShellFolder, so a missing desktop gives nil
// instead of raising.
ITEMIDLIST* SHGetIDListFromPath(const String& Path) {
    IShellFolder* desktop = nullptr;
    if (FAILED(SHGetDesktopFolder(&desktop))) return nullptr;
    ITEMIDLIST* list = nullptr;
    // The file system's folders open no window of their own, so no owner window is needed.
    const HRESULT result =
        desktop->ParseDisplayName(nullptr, nullptr, Path.c_str(), nullptr, &list, nullptr);
    // Released whether the parse succeeded or not.
    desktop->Release();
    return SUCCEEDED(result) ? list : nullptr;
}

String StrRetToStr(STRRET& Name, const ITEMIDLIST* pidl) {
    String text = StrRetText(Name, pidl);
    // Example: "?5 items" becomes "5 items"; "?x" and a lone "?" are kept.
    if (text.size() >= 2 && text[0] == u'?' && text[1] >= u'0' && text[1] <= u'9') text.erase(0, 1);
    return text;
}

String SHGetDisplayName(IShellFolder* Folder, const ITEMIDLIST* pidl, uint32_t Flags) {
    STRRET name;
    if (Folder == nullptr || FAILED(Folder->GetDisplayNameOf(pidl, Flags, &name))) return {};
    return StrRetToStr(name, pidl);
}

String& SHGetDisplayName(IShellFolder* Folder, const ITEMIDLIST* pidl, String& Buffer,
                         uint32_t Flags) {
    // Cleared first, so a null folder or a failed call leaves Buffer "".
    Buffer.clear();
    STRRET name;
    if (Folder != nullptr && SUCCEEDED(Folder->GetDisplayNameOf(pidl, Flags, &name)))
        Buffer = StrRetText(name, pidl);
    return Buffer;
}

bool SHGetWin32FindData(IShellFolder* Folder, const ITEMIDLIST* pidl, WIN32_FIND_DATAW& Data) {
    return SUCCEEDED(SHGetDataFromIDListW(Folder, pidl, SHGDFIL_FINDDATA, &Data));
}

HRESULT SHBindToParent(const ITEMIDLIST* pidl, const IID& riid, void** ppv, ITEMIDLIST** LastItem) {
    if (pidl == nullptr) return E_INVALIDARG;
    TIdList parent(ILClone(pidl));
    if (!parent) return E_OUTOFMEMORY;
    // Removing the last ID leaves the parent's list. For an item straight below the desktop this
    // is the empty list tested next.
    ILRemoveLastID(parent.get());
    IShellFolder* desktop = DesktopShellFolder();
    // The desktop answers for its own items; binding to it with the empty list gives itself.
    const HRESULT result = parent->mkid.cb == 0
                               ? desktop->QueryInterface(riid, ppv)
                               : desktop->BindToObject(parent.get(), nullptr, riid, ppv);
    desktop->Release();
    // Filled even when binding failed; the caller frees this copy.
    if (LastItem != nullptr) *LastItem = ILClone(ILFindLastID(pidl));
    return result;
}

// The size flag is ignored. An item with no file-system path gives -1.
int32_t SHGetShellImage(const ITEMIDLIST* pidl, bool, bool Open) {
    String path;
    if (!SHGetPathFromIDListW(pidl, path)) return -1;
    // One list serves both sizes: the index is the same for large and small icons.
    return SystemImageIndex(path, Open);
}

TSVItemCapabilities SHGetItemCapabilities(IShellFolder* Folder, const ITEMIDLIST* pidl) {
    uint32_t attributes = 0;
    // The results fill bits 0 to 6 in the order of TSVItemCapability, from icCanCopy to
    // icHasPropSheet.
    if (!ItemAttributes(Folder, pidl, 0x177, attributes)) return 0;
    return SetOfFlags(attributes, {SFGAO_CANCOPY, SFGAO_CANDELETE, SFGAO_CANLINK, SFGAO_CANMOVE,
                                   SFGAO_CANRENAME, SFGAO_DROPTARGET, SFGAO_HASPROPSHEET});
}

TSVItemProperties SHGetItemProperties(IShellFolder* Folder, const ITEMIDLIST* pidl) {
    if (Folder == nullptr) return 0;
    TSVItemProperties properties = 0;
    uint32_t attributes = 0;
    // First query: the four display flags go into bits 0-3, in the order ipGhosted to ipShare.
    if (ItemAttributes(Folder, pidl, 0xFC000, attributes))
        properties =
            SetOfFlags(attributes, {SFGAO_GHOSTED, SFGAO_LINK, SFGAO_READONLY, SFGAO_SHARE});
    // Second query, starting from an empty mask: four file-system flags are shifted by
    // ipFileSystem (4) into bits 4-7. Example: a read-only file-system item gives 4 | 16 = 20.
    if (ItemAttributes(Folder, pidl, 0, attributes))
        properties |= static_cast<TSVItemProperties>(
            SetOfFlags(attributes,
                       {SFGAO_FILESYSTEM, SFGAO_FILESYSANCESTOR, SFGAO_REMOVABLE, SFGAO_VALIDATE})
            << ipFileSystem);
    return properties;
}

TSVItemDisplayAttrs SHGetItemDisplayAttrs(IShellFolder* Folder, const ITEMIDLIST* pidl) {
    uint32_t attributes = 0;
    // Same flags and order as the low four bits of SHGetItemProperties, so the two sets agree bit
    // for bit.
    if (!ItemAttributes(Folder, pidl, 0xFC000, attributes)) return 0;
    return SetOfFlags(attributes, {SFGAO_GHOSTED, SFGAO_LINK, SFGAO_READONLY, SFGAO_SHARE});
}

bool SHIsFolder(IShellFolder* Folder, const ITEMIDLIST* pidl) {
    uint32_t attributes = 0;
    // Asks for the one flag only; a failed call reads as "no folder".
    return ItemAttributes(Folder, pidl, SFGAO_FOLDER, attributes) &&
           (attributes & SFGAO_FOLDER) != 0;
}

bool SHHasSubFolders(IShellFolder* Folder, const ITEMIDLIST* pidl) {
    uint32_t attributes = 0;
    return ItemAttributes(Folder, pidl, SFGAO_HASSUBFOLDER, attributes) &&
           (attributes & SFGAO_HASSUBFOLDER) != 0;
}

bool ExecuteFile(const String& File, const String& Parameters, const String& Directory, bool Wait) {
    SHELLEXECUTEINFOW info;
    // With Wait, NOCLOSEPROCESS makes the call return the process handle that the loop below waits
    // on.
    info.fMask = SEE_MASK_UNICODE | (Wait ? SEE_MASK_NOCLOSEPROCESS : 0);
    info.lpFile = File;
    info.lpParameters = Parameters;
    info.lpDirectory = Directory;
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) return false;
    if (!Wait) return true;
    // Wait on the process itself, serving the messages between short waits, and close it.
    while (WaitForProcess(info.hProcess, ProcessPollMilliseconds) == WAIT_TIMEOUT &&
           !Application->Terminated())
        Application->ProcessMessages();
    // The handle is closed in both of those end cases.
    CloseProcessHandle(info.hProcess);
    return true;
}

bool ShowFileProperties(const String& Path) {
    SHELLEXECUTEINFOW info;
    // INVOKEIDLIST lets the "properties" verb reach the shell's context-menu handler for the item.
    info.fMask = SEE_MASK_INVOKEIDLIST;
    info.lpVerb = u"properties";
    info.lpFile = Path;
    info.nShow = SW_SHOWDEFAULT;
    return ShellExecuteExW(&info);
}

String BrowseForFolder(const String& Path) {
    return SHBrowseForFolderW(u"Open", Path);
}

bool FileExists(const String& Path) {
    // Any existing entry counts, file or folder.
    return GetFileAttributesW(Path) != INVALID_FILE_ATTRIBUTES;
}

bool FolderExists(const String& Path) {
    const uint32_t attributes = GetFileAttributesW(Path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsDirectory(const String& Path) {
    return FolderExists(Path);
}

bool IsFolderEmpty(const String& Folder) {
    WIN32_FIND_DATAW data;
    // "*.*" lists every entry, "." and ".." included.
    TFind search(FindFirstFileW(IncludeTrailingPathDelimiter(Folder) + u"*.*", &data));
    if (!search) return false;
    // The first entry is counted as 1, and the loop stops once a third entry is seen. Example:
    // only "." and ".." gives 2, so true; one more file gives 3, so false.
    int32_t entries = 1;
    while (entries <= 2 && FindNextFileW(search.get(), &data))
        ++entries;
    return entries <= 2;
}

int64_t GetFileSize(const String& Path) {
    const THandle file =
        CreateFileW(Path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
    if (file == INVALID_HANDLE_VALUE) return 0;
    THandleCloser closer(file);
    int64_t size = 0;
    return GetFileSizeEx(file, &size) ? size : 0;
}

uint32_t GetFileCRC32(const String& Path) {
    // Built once, on the first call.
    static const std::array<uint32_t, 256> table = MakeCrcTable();
    const THandle file = CreateFileW(Path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    if (file == INVALID_HANDLE_VALUE) return 0;
    THandleCloser closer(file);
    THandleStream stream(file);
    std::vector<uint8_t> block(CrcBlockSize);
    // The register starts as all ones and is inverted at the end, so an empty file gives 0, the
    // same as an unopenable one.
    uint32_t crc = 0xFFFFFFFFu;
    int32_t got = CrcBlockSize;
    // Reads while the last block was full; a file of exactly 65536 bytes takes a second read that
    // returns 0 bytes.
    while (got == CrcBlockSize) {
        got = stream.Read(block.data(), CrcBlockSize);
        for (int32_t i = 0; i < got; ++i)
            crc = (crc >> 8) ^ table[(crc ^ block[static_cast<size_t>(i)]) & 0xFF];
    }
    return crc ^ 0xFFFFFFFFu;
}

bool SetFileTime(const String& Path, const FILETIME& Time) {
    // Creation, access and write times all receive Time.
    const THandle file = CreateFileW(Path, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, 0);
    if (file == INVALID_HANDLE_VALUE) return false;
    THandleCloser closer(file);
    return ::SetFileTime(file, &Time, &Time, &Time);
}

int32_t CompareFileTime(const String& PathA, const String& PathB) {
    const FILETIME a = LastWriteTimeOf(PathA), b = LastWriteTimeOf(PathB);
    return ::CompareFileTime(&a, &b);
}

bool GetFileSystemTime(THandle File, SYSTEMTIME& Time) {
    FILETIME written;
    // The last-write time, converted to local time.
    return ::GetFileTime(File, nullptr, nullptr, &written) && LocalSystemTime(written, Time);
}

bool GetDirSystemTime(const String& Path, SYSTEMTIME& Time) {
    WIN32_FIND_DATAW data;
    // Only the first match is used; TFind closes the search on return.
    TFind search(FindFirstFileW(Path, &data));
    return search && LocalSystemTime(data.ftLastWriteTime, Time);
}

String FormatFileTime(const FILETIME& Time, int32_t Mode) {
    SYSTEMTIME t;
    if (!LocalSystemTime(Time, t)) return {};
    switch (Mode) {
    case 0:
        // "%.4d" pads with zeros to at least four digits and "%.2d" to two; month 3 gives "03".
        return Formatted("%.4d-%.2d-%.2d", t.wYear, t.wMonth, t.wDay);
    case 1:
        return Formatted("%.2d:%.2d", t.wHour, t.wMinute);
    default:
        return Formatted("%.4d-%.2d-%.2d %.2d:%.2d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute);
    }
}

String GetAttrString(uint32_t Attributes) {
    // Fixed slots in the order A, H, R, S. Example: hidden plus read-only gives "_HR_".
    String text = u"____";
    if (Attributes & FILE_ATTRIBUTE_ARCHIVE) text[0] = u'A';
    if (Attributes & FILE_ATTRIBUTE_HIDDEN) text[1] = u'H';
    if (Attributes & FILE_ATTRIBUTE_READONLY) text[2] = u'R';
    if (Attributes & FILE_ATTRIBUTE_SYSTEM) text[3] = u'S';
    return text;
}

void ParseFileName(const String& Path, String& Name, String& Extension) {
    // Example: "a.tar.gz" gives name "a.tar" and extension "gz"; "a." gives "a" and "".
    const size_t dot = Path.rfind(u'.');
    Name = dot == String::npos ? Path : Path.substr(0, dot);
    Extension = dot == String::npos ? String() : Path.substr(dot + 1);
}

int32_t GetPathLevel(const String& Path) {
    int32_t level = 0;
    // A separator in the last position is not counted, so "C:\a\b" and "C:\a\b\" both give 2.
    for (size_t i = 0; i + 1 < Path.size(); ++i)
        if (IsSeparator(Path[i])) ++level;
    // Example: "\\server\share\x" has separators at 0, 1, 8 and 14, four in all, less 3 gives 1.
    if (Path.size() >= 2 && IsSeparator(Path[0]) && Path[1] == Path[0]) level -= 3;
    return level;
}

int32_t GetFileCountInFolder(const String& Folder) {
    int64_t count = 0;
    // Only the count is asked for. The 64-bit count is clamped to INT32_MAX so it cannot wrap.
    if (!SumFolderFiles(Folder, &count, nullptr)) return -1;
    return static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
}

int64_t GetFolderSize(const String& Folder) {
    int64_t size = 0;
    return SumFolderFiles(Folder, nullptr, &size) ? size : 0;
}

String GetTempPathW() {
    return GetTempPath();
}

String RootPath(const String& Path) {
    return VolumeRootOf(Path);
}

bool IsDriveReady(const String& Root) {
    // Neither a label nor a serial is asked for; true only when the volume can be read.
    return GetVolumeInformationW(Root, nullptr, nullptr);
}

String GetVolumeSerial(const String& Path) {
    uint32_t serial = 0;
    // A zero serial counts as none and gives "". Otherwise it is written as 8 hex digits.
    if (!GetVolumeInformationW(VolumeRootOf(Path), nullptr, &serial) || serial == 0) return {};
    return IntToHex(serial, 8);
}

String GetDriveName(const String& Path) {
    // No system dialog asks for a missing medium here, so there is no error mode to switch.
    const String root = VolumeRootOf(Path);
    // A removable drive's label is never read; it always takes the shell's name.
    const bool removable = GetDriveTypeW(root) == DRIVE_REMOVABLE;
    String label;
    if (!removable && IsDriveReady(root)) GetVolumeInformationW(root, &label, nullptr);
    if (label.empty() || removable) {
        label = ShellDisplayName(root);
        const size_t open = label.rfind(u'(');
        // Cuts from the character before the last "(" to the end, so "Name (x)" becomes "Name". A
        // "(" at position 0 is kept.
        if (open != String::npos && open > 0) label.erase(open - 1);
    }
    return label;
}

bool GetDiskFreeSpaceW(const String& Path, uint64_t* TotalBytes, uint64_t* FreeBytes) {
    // The platform call takes the free bytes before the total bytes, so the two pointers are
    // passed in that order.
    return GetDiskFreeSpaceExW(Path, FreeBytes, TotalBytes, nullptr);
}

namespace {

// Makes the desktop's node when the program starts and frees it when the program ends.
class TDesktopFolderOwner {
public:
    // Runs during static initialisation of this file. When the desktop's location cannot be had,
    // DesktopFolder stays nil.
    TDesktopFolderOwner() {
        ITEMIDLIST* list = nullptr;
        if (FAILED(SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &list))) return;
        // The node copies the ID list, so the list is freed when the constructor ends.
        TIdList owned(list);
        FNode = std::make_unique<TSVShellFolder>(nullptr, owned.get(), DesktopShellFolder());
        DesktopFolder = FNode.get();
    }
    // The global is cleared in the destructor body, before the FNode member frees the node.
    ~TDesktopFolderOwner() { DesktopFolder = nullptr; }

private:
    std::unique_ptr<TSVShellFolder> FNode;
};

} // namespace

// Defined above DesktopFolderOwner: within one file, static objects are initialised in order of
// definition, so the owner's assignment comes after this one and is not overwritten.
TSVShellFolder* DesktopFolder = nullptr;

namespace {
const TDesktopFolderOwner DesktopFolderOwner;
} // namespace

} // namespace ombrelShell
