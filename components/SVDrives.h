// A file stream that names its file in its errors, and mounted volumes standing for drives: one
// volume's type, label, sizes and serial, and a sorted list of volumes filtered by type.
#pragma once

#include "components/SVShellUtils.h"

#include <memory>
#include <vector>

namespace ombrelShell {

// A handle stream over a file opened with CreateFileW: mode fmCreate creates or empties the
// file; otherwise the low two bits choose the access and bits 4 to 7 the sharing (fmOpenRead,
// fmShareDenyWrite and so on). Raises EFCreateError "Create File Error: <name> (Error Code: <n>)"
// with the system's error code when the file cannot be opened.
class TSVFileStream : public THandleStream {
public:
    TSVFileStream(const String& FileName, uint16_t Mode);
    ~TSVFileStream() override;
    TSVFileStream(const TSVFileStream&) = delete;
    TSVFileStream& operator=(const TSVFileStream&) = delete;
};

enum TSVDriveType : uint8_t {
    drvUnknown,
    drvNoRootDir,
    drvRemovable,
    drvFixed,
    drvRemote,
    drvCDROM,
    drvRAMDisk
};
// A set of TSVDriveType: bit 1 << drvUnknown and so on.
using TSVDriveTypes = uint8_t;

class TSVDriveInfo {
public:
    // Root is the mount point holding Path. Without ReadAllTypes only fixed volumes have their
    // sizes and serial read.
    TSVDriveInfo(const String& Path, bool ReadAllTypes);
    void Refresh();

    String Root;
    uint64_t TotalSize = 0;
    uint64_t FreeSize = 0;
    int32_t DriveType = 0;
    String Name;
    String Serial;
    bool ReadAllTypes = false;
};

class TSVDriveList : public TObject {
public:
    // AllTypes: every type but unknown and no-root; otherwise the volumes of Types.
    TSVDriveList(bool AllTypes, TSVDriveTypes Types);

    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    // Raises EListError outside the list.
    TSVDriveInfo* GetItems(int32_t Index) const;
    // The volume whose root is the one holding Path (compared exactly: names are
    // case-sensitive here); nil when it is not listed.
    TSVDriveInfo* GetDrive(const String& Path) const;
    // Refreshes the volume holding Path when it is listed, else lists it when its type passes
    // the filter; the list stays sorted by root.
    void Add(const String& Path);
    void Update(const String& Path);
    void Delete(const String& Path);
    void Clear();
    // Lists the mounted volumes whose types pass the filter, in mount-table order.
    void Refresh();

private:
    bool Passes(uint32_t Type) const;

    std::vector<std::unique_ptr<TSVDriveInfo>> FItems;
    TSVDriveTypes FFilter = 0;
};

} // namespace ombrelShell
