// The shell namespace over the file system and the folder node: names, attributes against stat
// and test -w, binding, renaming, icons, the fallback detail columns and the node's own cases.
#include "components/SVShellFolderNode.h"

#include "platform/shell/ShellIcon.h"
#include "tests/ExternalTool.h"
#include "tests/system/ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <thread>

using namespace ombrelShell;

namespace {

String Str(const std::filesystem::path& Path) {
    return StrFromUtf8(Path.string());
}

// Single quotes keep spaces and most shell characters in the path literal for the sh commands
// built below.
std::string Quoted(const std::filesystem::path& Path) {
    return "'" + Path.string() + "'";
}

// True only when the command exits with status zero, so each test command below becomes a
// yes-or-no answer.
bool Shell(const std::string& Command) {
    return std::system(Command.c_str()) == 0;
}

// Lets unique_ptr free shell ID lists with ILFree.
struct TIdListFree {
    void operator()(ITEMIDLIST* List) const { ILFree(List); }
};
using TIdList = std::unique_ptr<ITEMIDLIST, TIdListFree>;

// Lets unique_ptr own one reference to an interface and give it back with Release.
struct TRelease {
    void operator()(IUnknown* Interface) const { Interface->Release(); }
};
using TFolderRef = std::unique_ptr<IShellFolder, TRelease>;

// Builds the absolute ID list of Path and binds it from the desktop folder, whose reference is
// released once the bind is done. The result of BindToObject is not checked: folder starts null,
// so a bind that sets nothing gives an empty reference, which callers check with ASSERT_NE.
TFolderRef BindFolder(const std::filesystem::path& Path) {
    TIdList list(SHGetIDListFromPath(Str(Path)));
    IShellFolder* desktop = DesktopShellFolder();
    void* folder = nullptr;
    desktop->BindToObject(list.get(), nullptr, IID_IShellFolder, &folder);
    desktop->Release();
    return TFolderRef(static_cast<IShellFolder*>(folder));
}

// The node of a folder below the desktop, with the folder's own IShellFolder.
struct TFolderNode {
    // Folder and List are declared before Node, so they are built first and Node receives live
    // pointers; members are destroyed in reverse order, so Node goes before the list and folder it
    // was given.
    explicit TFolderNode(const std::filesystem::path& Path)
        : Folder(BindFolder(Path)), List(SHGetIDListFromPath(Str(Path))),
          Node(std::make_unique<TSVShellFolder>(nullptr, List.get(), Folder.get())) {}
    TFolderRef Folder;
    TIdList List;
    std::unique_ptr<TSVShellFolder> Node;
};

// The node of the entry Name of a folder node; Folder is the entry's own folder, if any.
std::unique_ptr<TSVShellFolder> ChildNode(TFolderNode& Parent, const String& Name,
                                          IShellFolder* Folder = nullptr) {
    // The name is parsed by the parent's own folder, so item is relative to it; a name the folder
    // cannot parse gives nullptr instead of a node.
    ITEMIDLIST* item = nullptr;
    if (FAILED(Parent.Folder->ParseDisplayName(nullptr, nullptr, Name.c_str(), nullptr, &item,
                                               nullptr)))
        return nullptr;
    // owned frees the parsed item when the function returns, also when the node's constructor
    // throws.
    TIdList owned(item);
    return std::make_unique<TSVShellFolder>(Parent.Node.get(), owned.get(), Folder);
}

// A folder that answers display names from a STRRET it is given and nothing else.
class TNamingFolder final : public IShellFolder {
public:
    // Every other method fails with E_NOTIMPL, so GetDisplayNameOf is the only way the code under
    // test can learn anything from it.
    explicit TNamingFolder(STRRET Name) : FName(Name) {}
    HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
    // AddRef and Release count nothing and never delete, because instances live on the stack of
    // the test that makes them.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT ParseDisplayName(HWND, IBindCtx*, const char16_t*, ULONG*, ITEMIDLIST**,
                             ULONG*) override {
        return E_NOTIMPL;
    }
    HRESULT BindToObject(const ITEMIDLIST*, IBindCtx*, const IID&, void**) override {
        return E_NOTIMPL;
    }
    HRESULT CreateViewObject(HWND, const IID&, void**) override { return E_NOTIMPL; }
    HRESULT GetAttributesOf(uint32_t, const ITEMIDLIST* const*, uint32_t*) override {
        return E_NOTIMPL;
    }
    HRESULT GetUIObjectOf(HWND, uint32_t, const ITEMIDLIST* const*, const IID&, uint32_t*,
                          void**) override {
        return E_NOTIMPL;
    }
    // For STRRET_WSTR the caller owns pOleStr and frees it, so each call hands out a fresh
    // CoTaskMemAlloc copy with its terminator. With this, the two SHGetDisplayName calls per case
    // each get their own string, and the test's String is never freed.
    HRESULT GetDisplayNameOf(const ITEMIDLIST*, uint32_t, STRRET* pName) override {
        *pName = FName;
        if (FName.uType == STRRET_WSTR) {
            const String text = FName.pOleStr;
            pName->pOleStr =
                static_cast<char16_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(char16_t)));
            std::copy(text.c_str(), text.c_str() + text.size() + 1, pName->pOleStr);
        }
        return S_OK;
    }
    HRESULT SetNameOf(HWND, const ITEMIDLIST*, const char16_t*, uint32_t, ITEMIDLIST**) override {
        return E_NOTIMPL;
    }

private:
    // For a wide name, pOleStr points into a String owned by the test, which must outlive this
    // folder.
    STRRET FName;
};

} // namespace

// An empty ID list is only its two-byte terminator, so the desktop's absolute ID of size 2 holds
// no item.
TEST(ShellNamespace, DesktopIsTheRoot) {
    ASSERT_NE(DesktopFolder, nullptr);
    EXPECT_EQ(DesktopFolder->Parent(), nullptr);
    EXPECT_EQ(DesktopFolder->Level(), 0);
    EXPECT_EQ(DesktopFolder->PathName(), u"/");
    EXPECT_TRUE(DesktopFolder->IsFolder());
    EXPECT_EQ(ILGetSize(DesktopFolder->AbsoluteID()), 2u);
}

TEST(ShellNamespace, NamesAndBindingFollowThePath) {
    ScratchFolder folder;
    const auto file = folder.Path() / "name.txt";
    WriteFileBytes(file, "hello");
    TIdList list(SHGetIDListFromPath(Str(file)));
    ASSERT_NE(list, nullptr);
    IShellFolder* desktop = DesktopShellFolder();
    // FORPARSING gives the full path and INFOLDER only the last name; a path that does not exist
    // gives no ID list at all.
    EXPECT_EQ(SHGetDisplayName(desktop, list.get(), SHGDN_FORPARSING), Str(file));
    EXPECT_EQ(SHGetDisplayName(desktop, list.get(), SHGDN_INFOLDER), u"name.txt");
    desktop->Release();
    EXPECT_EQ(SHGetIDListFromPath(Str(folder.Path() / "missing")), nullptr);

    void* parent = nullptr;
    ITEMIDLIST* last = nullptr;
    // Splits the list into the parent folder and its last item, so names and find data can be
    // asked of the parent directly.
    ASSERT_TRUE(SUCCEEDED(SHBindToParent(list.get(), IID_IShellFolder, &parent, &last)));
    TFolderRef parentFolder(static_cast<IShellFolder*>(parent));
    TIdList lastItem(last);
    EXPECT_EQ(SHGetDisplayName(parentFolder.get(), lastItem.get(), SHGDN_FORPARSING), Str(file));
    EXPECT_EQ(SHGetDisplayName(parentFolder.get(), lastItem.get(), SHGDN_NORMAL), u"name.txt");
    WIN32_FIND_DATAW data;
    ASSERT_TRUE(SHGetWin32FindData(parentFolder.get(), lastItem.get(), data));
    // "hello" is five bytes, so nFileSizeLow is 5.
    EXPECT_EQ(data.nFileSizeLow, 5u);
    EXPECT_EQ(data.cFileName, u"name.txt");
}

TEST(ShellNamespace, DisplayNameKindsAndTheQuestionMarkRule) {
    struct TCase {
        const char16_t* Wide;
        const char* Ansi;
        const char16_t* Expected;
    };
    // A leading question mark is dropped only when a digit follows it: "?1 photo" becomes "1
    // photo", while "?a photo" and a lone "?" are kept. The ANSI case checks that the byte after
    // "caf" reaches the result as U+00E9 and that the rule holds there too.
    const TCase cases[] = {{u"?1 photo", nullptr, u"1 photo"},
                           {u"?a photo", nullptr, u"?a photo"},
                           {u"?", nullptr, u"?"},
                           {nullptr, "?7 caf\xE9", u"7 caf\u00E9"}};
    for (const TCase& c : cases) {
        STRRET name;
        String wide;
        if (c.Wide != nullptr) {
            wide = c.Wide;
            name.pOleStr = wide.data();
        } else {
            name.uType = STRRET_CSTR;
            std::strcpy(name.cStr, c.Ansi);
        }
        TNamingFolder folder(name);
        EXPECT_EQ(SHGetDisplayName(&folder, nullptr, SHGDN_NORMAL), c.Expected);
        String buffer;
        // The overload that fills a buffer keeps the leading question mark in all four cases.
        EXPECT_EQ(SHGetDisplayName(&folder, nullptr, buffer, SHGDN_NORMAL)[0], u'?');
    }
}

TEST(ShellNamespace, AttributesAgreeWithStatAndTestW) {
    ScratchFolder folder;
    const auto top = folder.Path();
    WriteFileBytes(top / "file.txt", "12345");
    WriteFileBytes(top / ".dotfile", "x");
    std::filesystem::create_directories(top / "parent" / "child");
    std::filesystem::create_directory(top / "leaf");
    std::filesystem::create_symlink(top / "file.txt", top / "link");
    TFolderRef shellFolder = BindFolder(top);
    ASSERT_NE(shellFolder, nullptr);

    for (const char* name : {"file.txt", ".dotfile", "parent", "leaf", "link"}) {
        SCOPED_TRACE(name);
        const auto path = top / name;
        ITEMIDLIST* item = nullptr;
        ASSERT_TRUE(SUCCEEDED(shellFolder->ParseDisplayName(
            nullptr, nullptr, StrFromUtf8(name).c_str(), nullptr, &item, nullptr)));
        TIdList owned(item);
        // A folder here means a directory that is not a symlink, so "link" is never a folder.
        const bool isFolder = Shell("test -d " + Quoted(path) + " -a ! -L " + Quoted(path));
        const bool writable = Shell("test -w " + Quoted(path));
        const bool isLink = Shell("test -L " + Quoted(path));
        EXPECT_EQ(SHIsFolder(shellFolder.get(), item), isFolder);
        // Only "parent" has a subfolder: "leaf" is empty and the other entries are not folders.
        EXPECT_EQ(SHHasSubFolders(shellFolder.get(), item), std::string(name) == "parent");
        const TSVItemDisplayAttrs display = SHGetItemDisplayAttrs(shellFolder.get(), item);
        // Read-only follows test -w on the item, ghosted follows a leading dot in the name, and
        // link follows test -L.
        EXPECT_EQ((display & ItemSet(daReadOnly)) != 0, !writable);
        EXPECT_EQ((display & ItemSet(daLink)) != 0, isLink);
        EXPECT_EQ((display & ItemSet(daGhosted)) != 0, name[0] == '.');
        const TSVItemProperties properties = SHGetItemProperties(shellFolder.get(), item);
        EXPECT_NE(properties & ItemSet(ipFileSystem), 0);
        EXPECT_EQ((properties & ItemSet(ipFileSysAncestor)) != 0, isFolder);
        const TSVItemCapabilities capabilities = SHGetItemCapabilities(shellFolder.get(), item);
        // Rename follows write access to the containing folder top, not to the item; dropping
        // needs an item that is both a folder and writable.
        EXPECT_EQ((capabilities & ItemSet(icCanRename)) != 0, Shell("test -w " + Quoted(top)));
        EXPECT_EQ((capabilities & ItemSet(icDropTarget)) != 0, isFolder && writable);
    }
    // A null folder and item give empty sets and false.
    EXPECT_EQ(SHGetItemProperties(nullptr, nullptr), 0);
    EXPECT_EQ(SHGetItemCapabilities(nullptr, nullptr), 0);
    EXPECT_FALSE(SHIsFolder(nullptr, nullptr));
}

TEST(ShellNamespace, IconIndicesNameTheFileTypes) {
    ScratchFolder folder;
    WriteFileBytes(folder.Path() / "a.txt", "a");
    WriteFileBytes(folder.Path() / "b.txt", "b");
    std::filesystem::create_directory(folder.Path() / "sub");
    TIdList a(SHGetIDListFromPath(Str(folder.Path() / "a.txt")));
    TIdList b(SHGetIDListFromPath(Str(folder.Path() / "b.txt")));
    TIdList sub(SHGetIDListFromPath(Str(folder.Path() / "sub")));
    // Both text files give one index, whatever the first flag is; for the folder, the second flag
    // picks between the closed and open images.
    const int32_t text = SHGetShellImage(a.get(), true, false);
    EXPECT_EQ(SHGetShellImage(b.get(), false, false), text);
    EXPECT_EQ(SystemImageName(text), u"text-plain");
    const int32_t closed = SHGetShellImage(sub.get(), true, false);
    const int32_t open = SHGetShellImage(sub.get(), true, true);
    EXPECT_EQ(SystemImageName(closed), u"folder");
    EXPECT_EQ(SystemImageName(open), u"folder-open");
    EXPECT_NE(closed, text);
}

TEST(ShellFolderNode, LevelsCountTheNodesAboveTheParent) {
    ScratchFolder folder;
    std::filesystem::create_directories(folder.Path() / "a" / "b");
    TFolderNode top(folder.Path());
    EXPECT_EQ(top.Node->Parent(), DesktopFolder);
    // The top node's parent is the desktop and its level is 0; its child also has level 0 and the
    // grandchild 1.
    EXPECT_EQ(top.Node->Level(), 0);
    EXPECT_EQ(top.Node->PathName(), Str(folder.Path()));
    TFolderRef childFolder = BindFolder(folder.Path() / "a");
    const auto child = ChildNode(top, u"a", childFolder.get());
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->Level(), 0);
    EXPECT_EQ(child->Parent(), top.Node.get());
    EXPECT_EQ(child->PathName(), Str(folder.Path() / "a"));
    EXPECT_EQ(child->DisplayName(), u"a");
    ITEMIDLIST* b = nullptr;
    ASSERT_TRUE(
        SUCCEEDED(childFolder->ParseDisplayName(nullptr, nullptr, u"b", nullptr, &b, nullptr)));
    TIdList owned(b);
    // Built without an IShellFolder of its own, the grandchild still reports a folder, and has no
    // subfolders because b is empty, while child has b.
    TSVShellFolder grandchild(child.get(), b, nullptr);
    EXPECT_EQ(grandchild.Level(), 1);
    EXPECT_EQ(grandchild.PathName(), Str(folder.Path() / "a" / "b"));
    EXPECT_TRUE(grandchild.IsFolder());
    EXPECT_FALSE(grandchild.SubFolders());
    EXPECT_TRUE(child->SubFolders());
}

TEST(ShellFolderNode, FallbackColumnsOfAFileAndAFolder) {
    // TZ is set to UTC so the time given to touch reads back unchanged, and it is put back at the
    // end of the test.
    const char* previous = std::getenv("TZ");
    const std::string saved = previous != nullptr ? previous : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    ScratchFolder folder;
    WriteFileBytes(folder.Path() / "note.txt", "12345");
    std::filesystem::create_directory(folder.Path() / "sub");
    ASSERT_TRUE(Shell("touch -d '2020-05-06 07:08:09' " + Quoted(folder.Path() / "note.txt")));
    TFolderNode top(folder.Path());
    // The file-system folder has no detail interface, so the columns come from the fallback.
    EXPECT_EQ(top.Node->GetDetailInterface(), nullptr);

    const auto file = ChildNode(top, u"note.txt");
    ASSERT_NE(file, nullptr);
    EXPECT_THROW(
        {
            try {
                // Before the columns are loaded, GetDetails throws an Exception whose message is
                // "GetDetails".
                file->GetDetails(1);
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message(), u"GetDetails");
                throw;
            }
        },
        Exception);
    // The fallback gives four strings, blank name, size, extension and modification time, whether
    // 10 or 3 columns are asked for; GetDetails counts from 1.
    file->LoadColumnDetails(top.Node.get(), nullptr, 10);
    const std::vector<String> expected = {u"", u"5", u".txt", u"2020-05-06 07:08:09"};
    EXPECT_EQ(file->Details().Strings(), expected);
    file->LoadColumnDetails(top.Node.get(), nullptr, 3);
    EXPECT_EQ(file->Details().Strings(), expected);
    EXPECT_EQ(file->GetDetails(1), u"");
    EXPECT_EQ(file->GetDetails(2), u"5");

    // SetDetails replaces an existing index, appends at Count plus one (here 5), and throws
    // EListError beyond that (here 8).
    file->SetDetails(4, u"replaced");
    EXPECT_EQ(file->GetDetails(4), u"replaced");
    EXPECT_EQ(file->Details().Count(), 4);
    file->SetDetails(5, u"appended");
    EXPECT_EQ(file->Details().Count(), 5);
    EXPECT_EQ(file->GetDetails(5), u"appended");
    EXPECT_THROW(file->SetDetails(8, u"beyond"), EListError);

    const auto sub = ChildNode(top, u"sub");
    sub->LoadColumnDetails(top.Node.get(), nullptr, 4);
    ASSERT_EQ(sub->Details().Count(), 4);
    // A folder gets -1 for its size, an empty type and "1899-12-29" as its date.
    EXPECT_EQ(sub->GetDetails(2), u"-1");
    EXPECT_EQ(sub->GetDetails(3), u"");
    EXPECT_EQ(sub->GetDetails(4), u"1899-12-29");

    std::filesystem::remove(folder.Path() / "note.txt");
    const auto gone = std::make_unique<TSVShellFolder>(top.Node.get(), file->RelativeID(), nullptr);
    // A node whose item was deleted from disk throws when its columns are loaded.
    EXPECT_THROW(gone->LoadColumnDetails(top.Node.get(), nullptr, 4), Exception);
    if (previous != nullptr)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST(ShellFolderNode, RenameMovesTheItemAndItsLists) {
    ScratchFolder folder;
    WriteFileBytes(folder.Path() / "old.txt", "x");
    WriteFileBytes(folder.Path() / "taken.txt", "y");
    TFolderNode top(folder.Path());
    const auto node = ChildNode(top, u"old.txt");
    ASSERT_NE(node, nullptr);
    ASSERT_TRUE(node->Rename(u"new.txt"));
    EXPECT_TRUE(std::filesystem::exists(folder.Path() / "new.txt"));
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "old.txt"));
    EXPECT_EQ(node->PathName(), Str(folder.Path() / "new.txt"));
    EXPECT_EQ(node->DisplayName(), u"new.txt");
    // A taken name and a name with a slash both throw and leave the node's path as it was.
    EXPECT_THROW(node->Rename(u"taken.txt"), Exception);
    EXPECT_THROW(node->Rename(u"sub/escape.txt"), Exception);
    EXPECT_EQ(node->PathName(), Str(folder.Path() / "new.txt"));

    // Without write access to the folder there is no rename capability: false, nothing moves.
    if (RunsAsRoot()) {
        // The check runs in a child process as NobodyId, which only a process started as root can
        // switch to; it passes only if the capability is clear and Rename returns false, and the
        // file must still exist afterwards.
        TChildLimits limits;
        limits.UserId = NobodyId;
        const TChildResult result = RunInChild(limits, [&] {
            return !(node->Capabilities() & ItemSet(icCanRename)) && !node->Rename(u"other.txt");
        });
        EXPECT_TRUE(result.Passed);
        EXPECT_TRUE(std::filesystem::exists(folder.Path() / "new.txt"));
    }
}

TEST(ShellFolderNode, ExecuteDefaultRunsAProgramItem) {
    ScratchFolder folder;
    const auto marker = folder.Path() / "ran";
    WriteFileBytes(folder.Path() / "tool.sh", "#!/bin/sh\ntouch " + Quoted(marker) + "\n");
    // owner_all makes the script executable by its owner only, so ExecuteDefault can run it
    // through its shebang line.
    std::filesystem::permissions(folder.Path() / "tool.sh", std::filesystem::perms::owner_all);
    TFolderNode top(folder.Path());
    const auto node = ChildNode(top, u"tool.sh");
    // ExecuteDefault returns without waiting for the script, so the loop below polls for the
    // marker: 1200 tries 50 ms apart make a minute.
    ASSERT_TRUE(node->ExecuteDefault());
    // Up to a minute: starting a shell can take seconds on a loaded machine.
    for (int i = 0; i < 1200 && !std::filesystem::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(std::filesystem::exists(marker));
}
