// The named file stream and the volume list over the platform's files and mounted volumes.
#include "components/SVDrives.h"

#include "platform/rtl/WinApi.h"
#include "platform/shell/Volumes.h"

#include <algorithm>

namespace ombrelShell {

namespace {

// Maps a stream mode onto CreateFileW arguments. fmCreate opens for reading and writing with no
// sharing and CREATE_ALWAYS, so an existing file is emptied. Any other mode opens only an existing
// file.
THandle OpenStreamFile(const String& FileName, uint16_t Mode) {
    THandle handle;
    if (Mode == fmCreate) {
        handle = CreateFileW(FileName, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL);
    } else {
        // Indexed by Mode & 3: 0 reads, 1 writes, 2 does both, and 3 reads again.
        static const uint32_t access[] = {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE,
                                          GENERIC_READ};
        // The sharing is passed on as the mode asks, but nothing enforces it: Linux has no
        // mandatory locks, so other processes may open the file whatever the mode says.
        static const uint32_t share[] = {0, 0, FILE_SHARE_READ, FILE_SHARE_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE};
        // Bits 4 to 7 pick the sharing, and any value above 4 is clamped to 4. For example, 0x20
        // gives index 2 and FILE_SHARE_READ, while both 0x00 and 0x10 share nothing.
        const uint32_t shareIndex = std::min<uint32_t>((Mode & 0xF0u) >> 4, 4);
        handle = CreateFileW(FileName, access[Mode & 3], share[shareIndex], OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL);
    }
    // GetLastError is read while building the message, right after the failed call, so the code in
    // the text is the one from this open.
    if (handle == INVALID_HANDLE_VALUE)
        throw EFCreateError(u"Create File Error: " + FileName + u" (Error Code: " +
                            IntToStr(GetLastError()) + u")");
    return handle;
}

} // namespace

// The file is opened before the base is constructed. A failed open therefore throws before any
// stream exists, and the destructor never runs on it.
TSVFileStream::TSVFileStream(const String& FileName, uint16_t Mode)
    : THandleStream(OpenStreamFile(FileName, Mode)) {}

// Copying is deleted, so each handle opened here is closed exactly once.
TSVFileStream::~TSVFileStream() {
    CloseHandle(FHandle);
}

TSVDriveInfo::TSVDriveInfo(const String& Path, bool ReadAllTypes)
    : Root(RootPath(Path)), ReadAllTypes(ReadAllTypes) {
    Refresh();
}

// When a read is skipped, TotalSize, FreeSize and Serial keep their earlier values, which are zero
// after construction.
void TSVDriveInfo::Refresh() {
    DriveType = static_cast<int32_t>(GetDriveTypeW(Root));
    Name = GetDriveName(Root);
    if (DriveType == DRIVE_UNKNOWN || DriveType == DRIVE_NO_ROOT_DIR) return;
    if (!ReadAllTypes && DriveType != DRIVE_FIXED) return;
    GetDiskFreeSpaceW(Root, &TotalSize, &FreeSize);
    Serial = GetVolumeSerial(Root);
}

// With AllTypes, the five real types are set, and the bits of unknown and no-root stay clear.
TSVDriveList::TSVDriveList(bool AllTypes, TSVDriveTypes Types)
    : FFilter(AllTypes ? static_cast<TSVDriveTypes>(ItemSet(drvRemovable) | ItemSet(drvFixed) |
                                                    ItemSet(drvRemote) | ItemSet(drvCDROM) |
                                                    ItemSet(drvRAMDisk))
                       : Types) {}

TSVDriveInfo* TSVDriveList::GetItems(int32_t Index) const {
    if (Index < 0 || Index >= Count())
        throw EListError(u"List index out of bounds (" + IntToStr(Index) + u")");
    return FItems[static_cast<size_t>(Index)].get();
}

TSVDriveInfo* TSVDriveList::GetDrive(const String& Path) const {
    const String root = RootPath(Path);
    for (const auto& item : FItems)
        if (item->Root == root) return item.get();
    return nullptr;
}

// The drive type is used as the bit index. For example, DRIVE_FIXED (3) tests 1 << 3, the bit that
// drvFixed sets.
bool TSVDriveList::Passes(uint32_t Type) const {
    return Type != DRIVE_UNKNOWN && Type != DRIVE_NO_ROOT_DIR && Type <= DRIVE_RAMDISK &&
           (FFilter & (1u << Type)) != 0;
}

void TSVDriveList::Add(const String& Path) {
    // A path that is already listed only refreshes its entry, so no root appears twice.
    if (GetDrive(Path) != nullptr) {
        Update(Path);
        return;
    }
    const String root = RootPath(Path);
    // New entries read sizes and serial only for fixed volumes.
    if (Passes(GetDriveTypeW(root))) FItems.push_back(std::make_unique<TSVDriveInfo>(root, false));
    // The list is sorted after every call, even when the type failed the filter and nothing was
    // added.
    std::stable_sort(FItems.begin(), FItems.end(),
                     [](const auto& A, const auto& B) { return A->Root < B->Root; });
}

void TSVDriveList::Update(const String& Path) {
    if (TSVDriveInfo* drive = GetDrive(Path)) drive->Refresh();
}

void TSVDriveList::Delete(const String& Path) {
    const String root = RootPath(Path);
    const auto found = std::find_if(FItems.begin(), FItems.end(),
                                    [&](const auto& Item) { return Item->Root == root; });
    // Only the first match is erased, and Add never lists a root twice.
    if (found != FItems.end()) FItems.erase(found);
}

void TSVDriveList::Clear() {
    FItems.clear();
}

void TSVDriveList::Refresh() {
    // Clear destroys every entry, so pointers returned earlier by GetItems or GetDrive no longer
    // point to live entries.
    Clear();
    for (const String& root : GetLogicalDriveRoots())
        if (Passes(GetDriveTypeW(root)))
            FItems.push_back(std::make_unique<TSVDriveInfo>(root, false));
}

} // namespace ombrelShell
