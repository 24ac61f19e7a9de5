// Shell-folder nodes over the platform's shell namespace.
#include "components/SVShellFolderNode.h"

#include <memory>

namespace ombrelShell {

namespace {

// Deleter that lets a unique_ptr free an item ID list with ILFree.
struct TIdListFree {
    void operator()(ITEMIDLIST* List) const { ILFree(List); }
};

// Tolerates null, so interfaces that a search never found can be released unconditionally.
void ReleaseInterface(IUnknown* Interface) {
    if (Interface != nullptr) Interface->Release();
}

// The text of one detail column; empty when the call fails.
template <class DetailsT>
String DetailText(DetailsT* Details, const ITEMIDLIST* pidl, uint32_t Column) {
    SHELLDETAILS details;
    // Works for both IShellFolder2 and IShellDetails, since the call uses only GetDetailsOf with
    // the same arguments.
    if (FAILED(Details->GetDetailsOf(pidl, Column, &details))) return {};
    return StrRetToStr(details.str, pidl);
}

// The extension of the file name with its dot; "" without one.
String ExtensionOf(const String& Name) {
    // Takes the last dot. "a.tar.gz" gives ".gz", and a name that starts with its only dot, such
    // as ".profile", gives the whole name.
    const size_t dot = Name.rfind(u'.');
    return dot == String::npos ? String() : Name.substr(dot);
}

String LocalTimeText(const FILETIME& Time) {
    FILETIME local;
    SYSTEMTIME parts;
    // If either conversion fails, the column text is empty.
    if (!FileTimeToLocalFileTime(&Time, &local) || !FileTimeToSystemTime(&local, &parts)) return {};
    return DateTimeToStr(SystemTimeToDateTime(parts));
}

} // namespace

// ID is cloned, so the caller keeps its own list. The absolute ID is the parent's absolute ID plus
// ID, or the desktop's location plus ID for a root node. The level counts the ancestors above
// Parent, leaving out the desktop: a parent sitting directly under the desktop leaves it
// unchanged. ShellFolder is stored but never released here.
TSVShellFolder::TSVShellFolder(TSVShellFolder* Parent, const ITEMIDLIST* ID,
                               IShellFolder* ShellFolder)
    : FParent(Parent), FShellFolder(ShellFolder) {
    FRelativeID = ILClone(ID);
    if (Parent != nullptr) {
        FAbsoluteID = ILCombine(Parent->FAbsoluteID, ID);
    } else {
        ITEMIDLIST* desktop = nullptr;
        SHGetFolderLocation(nullptr, CSIDL_DESKTOP, nullptr, 0, &desktop);
        // ILCombine copies both lists, so the desktop list is freed when this scope ends.
        const std::unique_ptr<ITEMIDLIST, TIdListFree> owned(desktop);
        FAbsoluteID = ILCombine(owned.get(), ID);
        // Nil while the desktop's own node is being made.
        FParent = DesktopFolder;
    }
    // The nodes above the given parent, the desktop not counted.
    if (Parent != nullptr)
        for (const TSVShellFolder* node = Parent->FParent; node != nullptr; node = node->FParent)
            if (node != DesktopFolder) ++FLevel;
}

// Releases only the two detail interfaces, and frees both ID lists this node owns.
TSVShellFolder::~TSVShellFolder() {
    ReleaseInterface(FShellFolder2);
    ReleaseInterface(FShellDetails);
    ILFree(FRelativeID);
    ILFree(FAbsoluteID);
}

void TSVShellFolder::SearchDetailInterfaces() {
    // Set first, so the search runs only once per node, even when it finds nothing.
    FDetailsSearched = true;
    if (FShellFolder == nullptr) return;
    IShellFolder* desktop = DesktopShellFolder();
    const ITEMIDLIST* item = FAbsoluteID;
    void* found = nullptr;
    // The search tries the folder's own binding first, then GetUIObjectOf, then CreateViewObject,
    // then the desktop's binding.
    if (FAILED(FShellFolder->BindToObject(FAbsoluteID, nullptr, IID_IShellDetails, &found))) {
        // The later answer replaces the earlier, as the search has always done.
        FShellFolder->GetUIObjectOf(FOwnerWindow, 1, &item, IID_IShellDetails, nullptr, &found);
        ReleaseInterface(static_cast<IShellDetails*>(found));
        FShellFolder->CreateViewObject(FOwnerWindow, IID_IShellDetails, &found);
        if (found == nullptr)
            desktop->BindToObject(FAbsoluteID, nullptr, IID_IShellDetails, &found);
    }
    FShellDetails = static_cast<IShellDetails*>(found);
    // IShellFolder2 is sought only when no IShellDetails was found, so at most one of the two is
    // held.
    if (FShellDetails == nullptr) {
        found = nullptr;
        if (FAILED(desktop->BindToObject(FAbsoluteID, nullptr, IID_IShellFolder2, &found)) &&
            FAILED(FShellFolder->GetUIObjectOf(FOwnerWindow, 1, &item, IID_IShellFolder2, nullptr,
                                               &found)) &&
            FAILED(FShellFolder->BindToObject(FAbsoluteID, nullptr, IID_IShellFolder2, &found)))
            FShellFolder->QueryInterface(IID_IShellFolder2, &found);
        FShellFolder2 = static_cast<IShellFolder2*>(found);
    }
    desktop->Release();
    // IShellFolder2 is preferred, and FDetailInterface is null when both searches failed.
    FDetailInterface = FShellFolder2 != nullptr ? static_cast<IUnknown*>(FShellFolder2)
                                                : static_cast<IUnknown*>(FShellDetails);
}

IUnknown* TSVShellFolder::GetDetailInterface() {
    if (!FDetailsSearched) SearchDetailInterfaces();
    return FDetailInterface;
}

IShellDetails* TSVShellFolder::GetShellDetails() {
    // Called for its side effect: the search runs before the cached pointer is returned.
    GetDetailInterface();
    return FShellDetails;
}

IShellFolder2* TSVShellFolder::GetShellFolder2() {
    GetDetailInterface();
    return FShellFolder2;
}

void TSVShellFolder::LoadColumnDetails(TSVShellFolder* RootFolder, HWND OwnerWindow,
                                       int32_t ColumnCount) {
    // Returns early when enough columns are already cached, so a later request for fewer columns
    // does not reload them.
    if (FDetails.Count() >= ColumnCount) return;
    FDetails.Clear();
    // Stored before any search runs, because the searches pass it to GetUIObjectOf and
    // CreateViewObject.
    FOwnerWindow = OwnerWindow;
    // For example, a request for 8 columns on a file-system item becomes 4.
    if (Properties() & ItemSet(ipFileSystem)) ColumnCount = 4;
    // Without a root folder, the list stays empty after being cleared.
    if (RootFolder == nullptr) return;
    if (RootFolder->GetDetailInterface() != nullptr)
        AddDetailsFrom(RootFolder, ColumnCount);
    else if (RootFolder->Properties() & ItemSet(ipFileSystem))
        AddFallbackDetails(ColumnCount);
}

void TSVShellFolder::AddDetailsFrom(TSVShellFolder* RootFolder, int32_t ColumnCount) {
    for (int32_t i = 0; i < ColumnCount; ++i) {
        const auto column = static_cast<uint32_t>(i);
        // Columns here are 0-based, while GetDetails and SetDetails take 1-based indexes.
        FDetails.Add(RootFolder->GetShellFolder2() != nullptr
                         ? DetailText(RootFolder->GetShellFolder2(), FRelativeID, column)
                         : DetailText(RootFolder->GetShellDetails(), FRelativeID, column));
    }
}

void TSVShellFolder::AddFallbackDetails(int32_t ColumnCount) {
    WIN32_FIND_DATAW data;
    HFIND search = FindFirstFileW(PathName(), &data);
    // Throws when the item's parsing path matches no file.
    if (search == nullptr) throw Exception(u"NoFolderDetails");
    FindClose(search);
    const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Folders get -1. For files the two halves are joined: high 1 and low 0 give 4294967296.
    const int64_t size =
        folder ? -1
               : static_cast<int64_t>((uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
    // Index 0 always gets an empty entry. Attributes appear only when more than 4 columns are
    // asked for.
    for (int32_t i = 0; i < ColumnCount; ++i) {
        switch (i) {
        case 1:
            FDetails.Add(IntToStr(size));
            break;
        case 2:
            FDetails.Add(ExtensionOf(data.cFileName));
            break;
        case 3:
            FDetails.Add(folder ? DateTimeToStr(-1) : LocalTimeText(data.ftLastWriteTime));
            break;
        case 4:
            FDetails.Add(IntToStr(data.dwFileAttributes));
            break;
        default:
            FDetails.Add(String());
            break;
        }
    }
}

String TSVShellFolder::GetDetails(int32_t Index) const {
    // Index 1 reads the first entry. The check covers only an empty list.
    if (FDetails.Count() == 0) throw Exception(u"GetDetails");
    return FDetails.Get(Index - 1);
}

void TSVShellFolder::SetDetails(int32_t Index, const String& Text) {
    // An index that names an existing entry overwrites it. Any other index inserts at Index - 1.
    if (Index - 1 >= 0 && Index - 1 < FDetails.Count())
        FDetails.Put(Index - 1, Text);
    else
        FDetails.Insert(Index - 1, Text);
}

IShellFolder* TSVShellFolder::ParentShellFolder() const {
    if (FParent != nullptr) return FParent->FShellFolder;
    IShellFolder* desktop = DesktopShellFolder();
    // The desktop's folder lives as long as the process; this reference needs no release.
    desktop->Release();
    return desktop;
}

TSVItemProperties TSVShellFolder::Properties() const {
    // Properties, capabilities and the folder tests ask the parent folder about the relative ID,
    // because items are addressed within their containing folder.
    return SHGetItemProperties(ParentShellFolder(), FRelativeID);
}

TSVItemCapabilities TSVShellFolder::Capabilities() const {
    return SHGetItemCapabilities(ParentShellFolder(), FRelativeID);
}

bool TSVShellFolder::SubFolders() const {
    return SHHasSubFolders(ParentShellFolder(), FRelativeID);
}

bool TSVShellFolder::IsFolder() const {
    return SHIsFolder(ParentShellFolder(), FRelativeID);
}

String TSVShellFolder::PathName() const {
    IShellFolder* desktop = DesktopShellFolder();
    // Uses the desktop with the absolute ID, so the parsing name does not depend on the parent's
    // folder.
    String name = SHGetDisplayName(desktop, FAbsoluteID, SHGDN_FORPARSING);
    desktop->Release();
    return name;
}

String TSVShellFolder::DisplayName() const {
    return SHGetDisplayName(ParentShellFolder(), FRelativeID, SHGDN_INFOLDER);
}

bool TSVShellFolder::Rename(const String& NewName) {
    // Items without the rename capability are left untouched and the call returns false.
    if (!(Capabilities() & ItemSet(icCanRename))) return false;
    ITEMIDLIST* renamed = nullptr;
    // On failure this throws, and both old ID lists stay as they were.
    if (FAILED(ParentShellFolder()->SetNameOf(nullptr, FRelativeID, NewName.c_str(), SHGDN_NORMAL,
                                              &renamed)))
        throw Exception(u"Rename");
    ILFree(FRelativeID);
    ILFree(FAbsoluteID);
    FRelativeID = renamed;
    // The absolute ID is rebuilt from the new relative ID, and a node without a parent uses just a
    // copy of it.
    FAbsoluteID = FParent != nullptr ? ILCombine(FParent->FAbsoluteID, renamed) : ILClone(renamed);
    return true;
}

int32_t TSVShellFolder::ImageIndex(bool Large) const {
    return SHGetShellImage(FAbsoluteID, Large, false);
}

bool TSVShellFolder::ExecuteDefault() const {
    SHELLEXECUTEINFOW info;
    info.fMask = SEE_MASK_INVOKEIDLIST;
    info.lpIDList = FAbsoluteID;
    info.nShow = SW_SHOW;
    // Returns ShellExecuteExW's result for the item's ID list.
    return ShellExecuteExW(&info);
}

} // namespace ombrelShell
