// The shell namespace as the file system: the desktop is the root folder "/", every folder is an
// IShellFolder whose items are its entries. Parsing names are paths, in-folder names file names,
// attributes come from lstat. Also the shell's calls around it: item data, icons of the system
// image list, running and opening files, the file manager's property sheet and the folder picker.
#pragma once

#include "platform/rtl/FileApi.h"
#include "platform/shell/ItemIdList.h"
#include "platform/ui/Window.h"

extern const IID IID_IShellFolder;
extern const IID IID_IShellFolder2;
extern const IID IID_IShellDetails;

// Item attributes (SFGAO_*).
constexpr uint32_t SFGAO_CANCOPY = 0x1;
constexpr uint32_t SFGAO_CANMOVE = 0x2;
constexpr uint32_t SFGAO_CANLINK = 0x4;
constexpr uint32_t SFGAO_CANRENAME = 0x10;
constexpr uint32_t SFGAO_CANDELETE = 0x20;
constexpr uint32_t SFGAO_HASPROPSHEET = 0x40;
constexpr uint32_t SFGAO_DROPTARGET = 0x100;
constexpr uint32_t SFGAO_GHOSTED = 0x8000;
constexpr uint32_t SFGAO_LINK = 0x10000;
constexpr uint32_t SFGAO_SHARE = 0x20000;
constexpr uint32_t SFGAO_READONLY = 0x40000;
constexpr uint32_t SFGAO_VALIDATE = 0x01000000;
constexpr uint32_t SFGAO_REMOVABLE = 0x02000000;
constexpr uint32_t SFGAO_FILESYSANCESTOR = 0x10000000;
constexpr uint32_t SFGAO_FOLDER = 0x20000000;
constexpr uint32_t SFGAO_FILESYSTEM = 0x40000000;
constexpr uint32_t SFGAO_HASSUBFOLDER = 0x80000000;

// Display-name kinds (SHGDN_*).
constexpr uint32_t SHGDN_NORMAL = 0;
constexpr uint32_t SHGDN_INFOLDER = 1;
constexpr uint32_t SHGDN_FORPARSING = 0x8000;

enum : uint32_t { STRRET_WSTR = 0, STRRET_OFFSET = 1, STRRET_CSTR = 2 };
// A name handed back by a folder: a wide string in the task allocator (the receiver frees it),
// single-byte text at an offset into the item, or single-byte text in the record.
struct STRRET {
    uint32_t uType = STRRET_WSTR;
    union {
        char16_t* pOleStr;
        uint32_t uOffset;
        char cStr[260];
    };
    STRRET() : pOleStr(nullptr) {}
};

// One column of an item's details.
struct SHELLDETAILS {
    int32_t fmt = 0;
    int32_t cxChar = 0;
    STRRET str;
};

// Bind contexts are not used by the file system's folders; they stay opaque.
class IBindCtx;

// A folder of the namespace. ID lists given to it are relative to it (an item of several
// components lies in a subfolder); lists it returns are in the task allocator.
class IShellFolder : public IUnknown {
public:
    // Path: absolute for the desktop, relative to the folder otherwise.
    virtual HRESULT ParseDisplayName(HWND hwnd, IBindCtx* pbc, const char16_t* pszDisplayName,
                                     ULONG* pchEaten, ITEMIDLIST** ppidl, ULONG* pdwAttributes) = 0;
    // IID_IShellFolder for a folder below this one; nothing else is answered.
    virtual HRESULT BindToObject(const ITEMIDLIST* pidl, IBindCtx* pbc, const IID& riid,
                                 void** ppv) = 0;
    virtual HRESULT CreateViewObject(HWND hwndOwner, const IID& riid, void** ppv) = 0;
    // Every attribute that holds for all the items, whatever *rgfInOut asked for.
    virtual HRESULT GetAttributesOf(uint32_t cidl, const ITEMIDLIST* const* apidl,
                                    uint32_t* rgfInOut) = 0;
    virtual HRESULT GetUIObjectOf(HWND hwndOwner, uint32_t cidl, const ITEMIDLIST* const* apidl,
                                  const IID& riid, uint32_t* rgfReserved, void** ppv) = 0;
    virtual HRESULT GetDisplayNameOf(const ITEMIDLIST* pidl, uint32_t uFlags, STRRET* pName) = 0;
    // Renames the item in place; the name must be a plain file name that is not taken yet.
    virtual HRESULT SetNameOf(HWND hwnd, const ITEMIDLIST* pidl, const char16_t* pszName,
                              uint32_t uFlags, ITEMIDLIST** ppidlOut) = 0;

protected:
    ~IShellFolder() = default;
};

// Column texts of items. No folder here answers for it: the file system has no detail views.
class IShellDetails : public IUnknown {
public:
    virtual HRESULT GetDetailsOf(const ITEMIDLIST* pidl, uint32_t iColumn,
                                 SHELLDETAILS* pDetails) = 0;

protected:
    ~IShellDetails() = default;
};

class IShellFolder2 : public IShellFolder {
public:
    virtual HRESULT GetDetailsOf(const ITEMIDLIST* pidl, uint32_t iColumn,
                                 SHELLDETAILS* pDetails) = 0;

protected:
    ~IShellFolder2() = default;
};

// The desktop folder: one for the process, never freed (its counts do nothing).
HRESULT SHGetDesktopFolder(IShellFolder** ppshf);
// Only CSIDL_DESKTOP is known: the empty list. E_INVALIDARG for any other folder.
constexpr int32_t CSIDL_DESKTOP = 0;
HRESULT SHGetSpecialFolderLocation(HWND hwnd, int32_t csidl, ITEMIDLIST** ppidl);
HRESULT SHGetFolderLocation(HWND hwnd, int32_t csidl, void* hToken, uint32_t dwReserved,
                            ITEMIDLIST** ppidl);
// The path of an absolute list; false for nil.
bool SHGetPathFromIDListW(const ITEMIDLIST* pidl, String& Path);

// Find data of an item of a folder (SHGDFIL_FINDDATA alone is known).
constexpr int32_t SHGDFIL_FINDDATA = 1;
HRESULT SHGetDataFromIDListW(IShellFolder* psf, const ITEMIDLIST* pidl, int32_t nFormat,
                             WIN32_FIND_DATAW* pv);

// Running and opening files.
constexpr uint32_t SEE_MASK_INVOKEIDLIST = 0xC;
constexpr uint32_t SEE_MASK_NOCLOSEPROCESS = 0x40;
constexpr uint32_t SEE_MASK_UNICODE = 0x4000;
constexpr int32_t SW_SHOWNORMAL = 1;
constexpr int32_t SW_SHOW = 5;
constexpr int32_t SW_SHOWDEFAULT = 10;

// A started process; nil when none was kept.
struct TProcess;
using HPROCESS = TProcess*;

struct SHELLEXECUTEINFOW {
    uint32_t fMask = 0;
    HWND hwnd = nullptr;
    String lpVerb;
    String lpFile;
    String lpParameters;
    String lpDirectory;
    int32_t nShow = 0;
    const ITEMIDLIST* lpIDList = nullptr;
    HPROCESS hProcess = nullptr;
};

// With no verb: an executable file is run with the parameters (split as a shell command line
// splits them) in lpDirectory; any other file or folder (also the item of lpIDList with
// SEE_MASK_INVOKEIDLIST) is opened with the desktop's default application. With
// SEE_MASK_NOCLOSEPROCESS hProcess receives the started process, which the caller closes with
// CloseProcessHandle. The verb "properties" asks the desktop's file manager to show the
// item's properties (org.freedesktop.FileManager1.ShowItemProperties on the session bus). False
// when nothing could be started or the file manager did not answer.
bool ShellExecuteExW(SHELLEXECUTEINFOW* Info);

constexpr uint32_t WAIT_OBJECT_0 = 0;
constexpr uint32_t WAIT_TIMEOUT = 0x102;
constexpr uint32_t WAIT_FAILED = 0xFFFFFFFF;
constexpr uint32_t STILL_ACTIVE = 0x103;
// WAIT_OBJECT_0 once the process has ended, WAIT_TIMEOUT when it still runs after Milliseconds.
uint32_t WaitForProcess(HPROCESS Process, uint32_t Milliseconds);
// STILL_ACTIVE while it runs, then its exit status (128 + the signal for one that was killed).
bool GetExitCodeProcess(HPROCESS Process, uint32_t* ExitCode);
// Forgets the process; one still running is left to end by itself and is reaped then.
void CloseProcessHandle(HPROCESS Process);

// The platform's folder picker with Title, starting in Root when that is a folder. The chosen
// folder's path, or "" when cancelled.
String SHBrowseForFolderW(const String& Title, const String& Root);
