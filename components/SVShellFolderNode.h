// A node of the shell namespace: one item with its relative and absolute ID lists, its parent
// node, its own folder when it is one, and the cached texts of its detail columns.
#pragma once

#include "components/SVShellUtils.h"
#include "platform/rtl/StringList.h"

namespace ombrelShell {

class TSVShellFolder : public TObject {
public:
    // ID is relative to Parent (to the desktop without one) and is copied; ShellFolder is the
    // item's own folder (nil for a file) and is not released by the node. A node made without
    // a parent hangs below DesktopFolder.
    TSVShellFolder(TSVShellFolder* Parent, const ITEMIDLIST* ID, IShellFolder* ShellFolder);
    ~TSVShellFolder() override;
    TSVShellFolder(const TSVShellFolder&) = delete;
    TSVShellFolder& operator=(const TSVShellFolder&) = delete;

    // The detail interface found on first use (IShellFolder2 before IShellDetails); nil when
    // the folders answer for neither, as the file system's do.
    IUnknown* GetDetailInterface();
    IShellDetails* GetShellDetails();
    IShellFolder2* GetShellFolder2();
    // Fills the detail texts from RootFolder's detail interface, else, for a file-system
    // RootFolder, from the item's find data (a file-system item gets exactly four columns).
    // Texts already loaded for at least ColumnCount columns are kept.
    void LoadColumnDetails(TSVShellFolder* RootFolder, HWND OwnerWindow, int32_t ColumnCount);
    // Column Index counted from 1; raises Exception "GetDetails" before any load.
    String GetDetails(int32_t Index) const;
    // Replaces column Index (from 1) or inserts it there.
    void SetDetails(int32_t Index, const String& Text);

    // The parent node's folder (nil when the parent is no folder); the desktop's without a
    // parent.
    IShellFolder* ParentShellFolder() const;
    TSVItemProperties Properties() const;
    TSVItemCapabilities Capabilities() const;
    bool SubFolders() const;
    bool IsFolder() const;
    // The parsing name: the path of a file-system item.
    String PathName() const;
    String DisplayName() const;
    // False without the rename capability; raises Exception "Rename" when the folder refuses.
    bool Rename(const String& NewName);
    int32_t ImageIndex(bool Large) const;
    bool ExecuteDefault() const;

    TSVShellFolder* Parent() const { return FParent; }
    const ITEMIDLIST* RelativeID() const { return FRelativeID; }
    const ITEMIDLIST* AbsoluteID() const { return FAbsoluteID; }
    IShellFolder* ShellFolder() const { return FShellFolder; }
    int32_t Level() const { return FLevel; }
    const TStringList& Details() const { return FDetails; }

private:
    void SearchDetailInterfaces();
    void AddDetailsFrom(TSVShellFolder* RootFolder, int32_t ColumnCount);
    void AddFallbackDetails(int32_t ColumnCount);

    ITEMIDLIST* FRelativeID = nullptr;
    ITEMIDLIST* FAbsoluteID = nullptr;
    TSVShellFolder* FParent = nullptr;
    IShellFolder* FShellFolder = nullptr;
    IShellFolder2* FShellFolder2 = nullptr;
    IShellDetails* FShellDetails = nullptr;
    IUnknown* FDetailInterface = nullptr;
    bool FDetailsSearched = false;
    int32_t FLevel = 0;
    HWND FOwnerWindow = nullptr;
    TStringList FDetails;
};

} // namespace ombrelShell
