// Volumes standing for drives, checked against findmnt and df, and the file stream's errors.
#include "components/SVDrives.h"

#include "platform/shell/Volumes.h"
#include "tests/ExternalTool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

using namespace ombrelShell;

namespace {

// Converts a filesystem path to String through UTF-8.
String Str(const std::filesystem::path& Path) {
    return StrFromUtf8(Path.string());
}

// The fields findmnt gives for the mount holding Path (the last line: a later mount at the same
// place hides the earlier ones).
std::map<std::string, std::string> MountOf(const std::string& Path) {
    // findmnt -P prints KEY="value" pairs. Each value loses its first and last character, the
    // quotes. For example, TARGET="/" becomes "/" and LABEL="" becomes empty.
    std::string output;
    RunTool("findmnt -n -P -o TARGET,FSTYPE,LABEL,UUID -T '" + Path + "'", output);
    std::istringstream lines(output);
    std::string line, last;
    while (std::getline(lines, line))
        if (!line.empty()) last = line;
    std::map<std::string, std::string> fields;
    std::istringstream pairs(last);
    std::string pair;
    while (pairs >> pair) {
        const size_t equals = pair.find('=');
        if (equals == std::string::npos) continue;
        std::string value = pair.substr(equals + 1);
        if (value.size() >= 2) value = value.substr(1, value.size() - 2);
        fields[pair.substr(0, equals)] = value;
    }
    return fields;
}

// The drive type a file-system type stands for (local disks are fixed unless removable).
int32_t ExpectedType(const std::string& FileSystem) {
    if (FileSystem == "tmpfs" || FileSystem == "ramfs") return 6;
    if (FileSystem == "proc" || FileSystem == "sysfs" || FileSystem == "cgroup2" ||
        FileSystem == "devpts")
        return 0;
    if (FileSystem == "iso9660") return 5;
    if (FileSystem == "nfs" || FileSystem == "nfs4" || FileSystem == "cifs") return 4;
    return 3;
}

std::pair<uint64_t, uint64_t> DfSizes(const std::string& Path) {
    std::string output;
    // df -B1 reports bytes, and tail keeps the data row below the header. If the row does not
    // parse, both sizes stay 0.
    RunTool("df -B1 --output=size,avail '" + Path + "' | tail -n 1", output);
    std::istringstream in(output);
    uint64_t size = 0, avail = 0;
    in >> size >> avail;
    return {size, avail};
}

std::string SerialOfUuid(const std::string& Uuid) {
    // Takes the UUID's first eight hex digits in upper case, skipping dashes: "1a2b-3c4d-..."
    // gives "1A2B3C4D". Fewer than eight digits, or eight zeros, give an empty serial.
    std::string digits;
    for (char c : Uuid)
        if (std::isxdigit(static_cast<unsigned char>(c)) && digits.size() < 8)
            digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return digits.size() == 8 && digits != "00000000" ? digits : "";
}

} // namespace

TEST(Volumes, RootTypeLabelAndSerialAgreeWithFindmnt) {
    // Paths missing on this machine are skipped, so each one is checked only where it exists.
    if (!ToolExists("findmnt")) SV_SKIP_WITHOUT_REFERENCE("findmnt is missing");
    ScratchFolder folder;
    for (const std::string& path :
         {std::string("/"), folder.Path().string(), std::string("/proc/self"),
          std::string("/dev/shm"), std::string("/sys")}) {
        SCOPED_TRACE(path);
        if (!std::filesystem::exists(path)) continue;
        const auto mount = MountOf(path);
        ASSERT_FALSE(mount.at("TARGET").empty());
        const std::string target = mount.at("TARGET");
        // The root is the mount target with a trailing slash, except "/" itself.
        const String root = StrFromUtf8(target == "/" ? target : target + "/");
        EXPECT_EQ(RootPath(StrFromUtf8(path)), root);
        const TSVDriveInfo drive(StrFromUtf8(path), true);
        EXPECT_EQ(drive.Root, root);
        const int32_t expected = ExpectedType(mount.at("FSTYPE"));
        if (expected == 3) {
            EXPECT_TRUE(drive.DriveType == 3 || drive.DriveType == 2) << drive.DriveType;
        } else {
            EXPECT_EQ(drive.DriveType, expected);
        }
        // Without a label the name is the shell's display name of the mount point.
        const std::string label = mount.at("LABEL");
        // The shown name is the mount target's last component, so "/dev/shm" gives "shm"; the root
        // stays "/".
        const std::string shown = target == "/" ? target : target.substr(target.rfind('/') + 1);
        EXPECT_EQ(drive.Name, StrFromUtf8(label.empty() ? shown : label));
        EXPECT_EQ(GetDriveName(StrFromUtf8(path)), drive.Name);
        // The drive record's serial is compared only for types above 1, while GetVolumeSerial is
        // compared for every path.
        if (drive.DriveType > 1) {
            EXPECT_EQ(drive.Serial, StrFromUtf8(SerialOfUuid(mount.at("UUID"))));
        }
        EXPECT_EQ(GetVolumeSerial(StrFromUtf8(path)), StrFromUtf8(SerialOfUuid(mount.at("UUID"))));
    }
    EXPECT_EQ(RootPath(u""), u"");
    // A folder that is no mount point is no drive root.
    EXPECT_EQ(GetDriveTypeW(Str(folder.Path()) + u"/"), 1u);
}

TEST(Volumes, SizesAgreeWithDf) {
    ScratchFolder folder;
    for (const std::string& path : {folder.Path().string(), std::string("/dev/shm")}) {
        SCOPED_TRACE(path);
        if (!std::filesystem::exists(path)) continue;
        const TSVDriveInfo drive(StrFromUtf8(path), true);
        // Sizes are compared only for volumes whose type is above 1.
        if (drive.DriveType <= 1) continue;
        const auto [size, avail] = DfSizes(path);
        EXPECT_EQ(drive.TotalSize, size);
        // Other programs write to the disk meanwhile; the free space may move a little.
        const uint64_t drift =
            drive.FreeSize > avail ? drive.FreeSize - avail : avail - drive.FreeSize;
        // 512 shifted left by 20 is 512 MiB of allowed drift in free space.
        EXPECT_LE(drift, uint64_t{512} << 20);
        uint64_t total = 0;
        EXPECT_TRUE(GetDiskFreeSpaceW(StrFromUtf8(path), &total, nullptr));
        EXPECT_EQ(total, size);
    }
    // Passing null for both outputs is allowed, so this checks only that a missing path makes the
    // call fail.
    EXPECT_FALSE(GetDiskFreeSpaceW(Str(folder.Path() / "missing"), nullptr, nullptr));
}

TEST(DriveList, ListsMountedVolumesByFilter) {
    // Every listed drive has a type above 1 and a root ending in '/', and "/" is among them. A
    // path under /proc finds no drive, and an index equal to Count throws EListError.
    TSVDriveList all(true, 0);
    all.Refresh();
    ASSERT_GT(all.Count(), 0);
    bool hasRoot = false;
    for (int32_t i = 0; i < all.Count(); ++i) {
        const TSVDriveInfo* drive = all.GetItems(i);
        EXPECT_GT(drive->DriveType, 1) << Utf8FromStr(drive->Root);
        EXPECT_EQ(drive->Root.back(), u'/');
        hasRoot = hasRoot || drive->Root == u"/";
    }
    EXPECT_TRUE(hasRoot);
    EXPECT_EQ(all.GetDrive(u"/proc/self"), nullptr);
    EXPECT_THROW(all.GetItems(all.Count()), EListError);

    // With the drvFixed filter, only drives of type 3 stay.
    TSVDriveList fixed(false, ItemSet(drvFixed));
    fixed.Refresh();
    for (int32_t i = 0; i < fixed.Count(); ++i)
        EXPECT_EQ(fixed.GetItems(i)->DriveType, 3);
}

TEST(DriveList, AddUpdateAndDeleteByPath) {
    ScratchFolder folder;
    TSVDriveList list(true, 0);
    // Adding a path lists the volume that holds it, and GetDrive finds that volume from any path
    // inside it, even one that does not exist.
    list.Add(Str(folder.Path()));
    ASSERT_EQ(list.Count(), 1);
    TSVDriveInfo* drive = list.GetDrive(Str(folder.Path() / "inner"));
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(drive->Root, RootPath(Str(folder.Path())));
    // Another path on the same volume refreshes it and adds nothing.
    list.Add(Str(folder.Path()) + u"/");
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.GetItems(0), drive);
    list.Add(u"/proc/self");
    EXPECT_EQ(list.Count(), 1);
    if (std::filesystem::exists("/dev/shm")) {
        // A volume that is not fixed keeps zero sizes and no serial when listed.
        list.Add(u"/dev/shm");
        ASSERT_EQ(list.Count(), 2);
        const TSVDriveInfo* shm = list.GetDrive(u"/dev/shm");
        ASSERT_NE(shm, nullptr);
        EXPECT_EQ(shm->DriveType, 6);
        EXPECT_EQ(shm->TotalSize, 0u);
        EXPECT_EQ(shm->FreeSize, 0u);
        EXPECT_EQ(shm->Serial, u"");
        // Items stay ordered by root, so the scratch folder's root sorts before /dev/shm.
        EXPECT_LT(list.GetItems(0)->Root, list.GetItems(1)->Root);
        // Deleting by any path inside a volume removes that volume.
        list.Delete(u"/dev/shm/x");
        EXPECT_EQ(list.Count(), 1);
    }
    list.Update(Str(folder.Path()));
    list.Delete(Str(folder.Path()));
    EXPECT_EQ(list.Count(), 0);
}

TEST(FileStream, ReadsWritesAndNamesMissingFiles) {
    ScratchFolder folder;
    const String name = Str(folder.Path() / "data.bin");
    {
        TSVFileStream out(name, fmCreate);
        out.WriteBuffer("abc", 3);
    }
    {
        TSVFileStream in(name, fmOpenRead | fmShareDenyWrite);
        char bytes[3] = {};
        in.ReadBuffer(bytes, 3);
        EXPECT_EQ(std::string(bytes, 3), "abc");
        EXPECT_EQ(in.GetSize(), 3);
    }
    struct TCase {
        String Name;
        uint16_t Mode;
        int32_t Code;
    };
    // A failed open throws EFCreateError, whose message names the file and an error code: 2 for a
    // missing file or folder, and 5 for a folder opened for reading and writing.
    const TCase cases[] = {{Str(folder.Path() / "missing.bin"), fmOpenRead, 2},
                           {Str(folder.Path() / "no" / "file.bin"), fmCreate, 2},
                           {Str(folder.Path()), fmOpenReadWrite, 5}};
    for (const TCase& c : cases) {
        try {
            TSVFileStream stream(c.Name, c.Mode);
            ADD_FAILURE() << "opened " << Utf8FromStr(c.Name);
        } catch (const EFCreateError& e) {
            EXPECT_EQ(e.Message(), u"Create File Error: " + c.Name + u" (Error Code: " +
                                       IntToStr(c.Code) + u")");
        }
    }
}
