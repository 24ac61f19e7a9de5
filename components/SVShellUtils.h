// Shell helpers of the component library: the shell namespace (the file system), files and
// folders, volumes, and the process-wide desktop node.
#pragma once

#include "platform/rtl/FileApi.h"
#include "platform/shell/ShellFolder.h"

namespace ombrelShell {

class TSVShellFolder;

// The desktop's node, made when the program starts and freed when it ends; nil when the shell
// gave no desktop list.
extern TSVShellFolder* DesktopFolder;

enum TSVItemCapability : uint8_t {
    icCanCopy,
    icCanDelete,
    icCanLink,
    icCanMove,
    icCanRename,
    icDropTarget,
    icHasPropSheet
};
// A set of TSVItemCapability: bit 1 << icCanCopy and so on.
using TSVItemCapabilities = uint8_t;

enum TSVItemProperty : uint8_t {
    ipGhosted,
    ipLink,
    ipReadOnly,
    ipShare,
    ipFileSystem,
    ipFileSysAncestor,
    ipRemovable,
    ipValidate
};
// A set of TSVItemProperty: bit 1 << ipGhosted and so on.
using TSVItemProperties = uint8_t;

enum TSVItemDisplayAttr : uint8_t { daGhosted, daLink, daReadOnly, daShare };
// A set of TSVItemDisplayAttr: bit 1 << daGhosted and so on.
using TSVItemDisplayAttrs = uint8_t;

template <class ElementT> constexpr uint8_t ItemSet(ElementT Element) {
    return static_cast<uint8_t>(1u << Element);
}

// The desktop's folder; raises EOleSysError when there is none.
IShellFolder* DesktopShellFolder();
// The absolute item-ID list of an existing file or folder given by its absolute path; nil when
// the path cannot be parsed. The caller frees the list with ILFree.
ITEMIDLIST* SHGetIDListFromPath(const String& Path);
// The text of a name a folder handed back for the item (a wide string is freed); a leading "?"
// before a digit is dropped.
String StrRetToStr(STRRET& Name, const ITEMIDLIST* pidl);
// The folder's name of the item, as StrRetToStr gives it.
String SHGetDisplayName(IShellFolder* Folder, const ITEMIDLIST* pidl, uint32_t Flags);
// The same name, unaltered, into Buffer; returns Buffer.
String& SHGetDisplayName(IShellFolder* Folder, const ITEMIDLIST* pidl, String& Buffer,
                         uint32_t Flags);
bool SHGetWin32FindData(IShellFolder* Folder, const ITEMIDLIST* pidl, WIN32_FIND_DATAW& Data);
// Binds to the folder holding the item; LastItem (may be nil) receives a copy of the item's last
// ID, which the caller frees.
HRESULT SHBindToParent(const ITEMIDLIST* pidl, const IID& riid, void** ppv, ITEMIDLIST** LastItem);
// The item's index in the system image list (see SystemImageIndex); -1 when it does not exist.
int32_t SHGetShellImage(const ITEMIDLIST* pidl, bool Large, bool Open);
TSVItemCapabilities SHGetItemCapabilities(IShellFolder* Folder, const ITEMIDLIST* pidl);
TSVItemProperties SHGetItemProperties(IShellFolder* Folder, const ITEMIDLIST* pidl);
TSVItemDisplayAttrs SHGetItemDisplayAttrs(IShellFolder* Folder, const ITEMIDLIST* pidl);
bool SHIsFolder(IShellFolder* Folder, const ITEMIDLIST* pidl);
bool SHHasSubFolders(IShellFolder* Folder, const ITEMIDLIST* pidl);
// Runs a program or opens a document with its default application. With Wait the call returns
// once the started process has ended (or the application is terminating), serving the
// application's messages meanwhile.
bool ExecuteFile(const String& File, const String& Parameters, const String& Directory, bool Wait);
// Asks the desktop's file manager to show the item's properties.
bool ShowFileProperties(const String& Path);
// The platform's folder picker titled "Open", its tree starting at Path when that is a folder;
// "" when cancelled.
String BrowseForFolder(const String& Path);

// True for files and folders alike.
bool FileExists(const String& Path);
bool FolderExists(const String& Path);
bool IsDirectory(const String& Path);
// True when the folder holds no entry besides "." and ".."; false when it cannot be read.
bool IsFolderEmpty(const String& Folder);
int64_t GetFileSize(const String& Path);
// CRC-32 of zlib and PNG over the whole file; 0 when it cannot be opened.
uint32_t GetFileCRC32(const String& Path);
// Sets the file's access and modification times; false when it cannot be opened for writing.
bool SetFileTime(const String& Path, const FILETIME& Time);
// -1, 0 or 1 by the two files' modification times; an unreadable file counts as time 0.
int32_t CompareFileTime(const String& PathA, const String& PathB);
// The open file's modification time in local time.
bool GetFileSystemTime(THandle File, SYSTEMTIME& Time);
// The modification time of the first entry found for Path (which may hold wildcards), in local
// time; false, Time untouched, when nothing is found.
bool GetDirSystemTime(const String& Path, SYSTEMTIME& Time);
// Local time of Time: mode 0 "yyyy-mm-dd", mode 1 "hh:nn", any other both joined by a blank.
String FormatFileTime(const FILETIME& Time, int32_t Mode);
// "AHRS" with "_" for each of archive, hidden, read-only and system that is not set.
String GetAttrString(uint32_t Attributes);
// Splits at the last dot of the whole path (the extension without the dot); without a dot the
// name is the whole path.
void ParseFileName(const String& Path, String& Name, String& Extension);
// Separators ("\" and "/") before the last character; 3 fewer for a path beginning with two
// equal separators.
int32_t GetPathLevel(const String& Path);
// Regular files in the folder and its subfolders (links not followed); -1 when the folder
// cannot be opened.
int32_t GetFileCountInFolder(const String& Folder);
// Sum of the sizes of those files; 0 when the folder cannot be opened.
int64_t GetFolderSize(const String& Folder);
// The temporary folder with a trailing separator.
String GetTempPathW();

// The mount point holding Path, with a trailing "/"; "" for an empty or relative path.
String RootPath(const String& Path);
bool IsDriveReady(const String& Root);
// The first eight hexadecimal digits of the volume's UUID, upper case; "" when the volume
// cannot be read or has no UUID.
String GetVolumeSerial(const String& Path);
// The volume's label, else its shell display name.
String GetDriveName(const String& Path);
// Either out pointer may be nil.
bool GetDiskFreeSpaceW(const String& Path, uint64_t* TotalBytes, uint64_t* FreeBytes);

} // namespace ombrelShell
