// Mounted volumes from /proc/self/mountinfo, udev's /dev/disk links and statvfs.
#include "platform/shell/Volumes.h"

#include "platform/rtl/SysUtils.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/statvfs.h>

namespace {

// One line of the mount table, kept as mount point, file-system type and mount source. The point
// and source are unescaped; the type is kept as read.
struct TMount {
    std::string Point;
    std::string FileSystem;
    std::string Source;
};

bool IsOctal(char C) {
    return C >= '0' && C <= '7';
}

// Mount-table fields escape blanks, tabs, new lines and backslashes as three octal digits.
std::string Unescaped(const std::string& Field) {
    std::string out;
    for (size_t i = 0; i < Field.size(); ++i) {
        // A backslash counts as an escape only when three octal digits follow it. For example,
        // "\040" gives 0*64 + 4*8 + 0 = 32, a blank, so "/mnt/My\040Disk" becomes "/mnt/My Disk".
        // Any other backslash is copied as it is.
        if (Field[i] == '\\' && i + 3 < Field.size() && IsOctal(Field[i + 1]) &&
            IsOctal(Field[i + 2]) && IsOctal(Field[i + 3])) {
            out += static_cast<char>((Field[i + 1] - '0') * 64 + (Field[i + 2] - '0') * 8 +
                                     (Field[i + 3] - '0'));
            // With the loop's own ++i, this steps over all four characters of the escape.
            i += 3;
        } else {
            out += Field[i];
        }
    }
    return out;
}

// The mount table: "id parent dev root point options [optional...] - type source super".
std::vector<TMount> MountTable() {
    std::vector<TMount> mounts;
    // When the file cannot be opened, the first getline fails and the result is an empty list.
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point, field;
        // A line with fewer than five leading fields is skipped.
        if (!(fields >> id >> parent >> device >> root >> point)) continue;
        // The number of optional fields differs from line to line, so they are read up to the lone
        // "-". When a line has no "-", this loop reaches the end of the line and the read below
        // fails, so the line is skipped.
        while (fields >> field && field != "-") {
        }
        TMount mount;
        if (!(fields >> mount.FileSystem >> mount.Source)) continue;
        mount.Point = Unescaped(point);
        mount.Source = Unescaped(mount.Source);
        mounts.push_back(std::move(mount));
    }
    return mounts;
}

// The root mount holds every path. Any other point must match a whole leading part of the path:
// "/mnt/a" holds "/mnt/a" and "/mnt/a/b" but not "/mnt/ab".
bool HoldsPath(const std::string& Point, const std::string& Path) {
    if (Point == "/") return true;
    return Path.compare(0, Point.size(), Point) == 0 &&
           (Path.size() == Point.size() || Path[Point.size()] == '/');
}

// The mount that holds Path: the longest mount point above it, the later of equal ones (a later
// mount hides an earlier one at the same place).
const TMount* MountHolding(const std::vector<TMount>& Mounts, const std::string& Path) {
    const TMount* best = nullptr;
    // The ">=" lets a later mount at the same point win. For example, with "/" and "/home"
    // mounted, "/home/u" gives "/home"; with "/home" mounted twice, the later line wins. The
    // result is nil only when no point holds the path, which can happen only if the table lacks
    // "/".
    for (const TMount& mount : Mounts)
        if (HoldsPath(mount.Point, Path) &&
            (best == nullptr || mount.Point.size() >= best->Point.size()))
            best = &mount;
    return best;
}

std::string ResolvedPath(const String& Path) {
    std::error_code error;
    // weakly_canonical resolves links in the leading part that exists and keeps the missing rest
    // as written. On error the result is "", which the root mount "/" alone holds.
    const auto resolved = std::filesystem::weakly_canonical(FileSystemName(Path), error);
    return error ? std::string() : resolved.lexically_normal().string();
}

std::string WithoutTrailingSlash(std::string Path) {
    // Removes trailing slashes but keeps a lone "/". For example, "/mnt/usb//" becomes "/mnt/usb",
    // which then matches the mount point as the table writes it.
    while (Path.size() > 1 && Path.back() == '/')
        Path.pop_back();
    return Path;
}

bool OneOf(const std::string& Name, std::initializer_list<const char*> Names) {
    return std::any_of(Names.begin(), Names.end(), [&](const char* n) { return Name == n; });
}

// The block device's sysfs flag "removable", or its whole disk's for a partition.
bool IsRemovableDevice(const std::string& Source) {
    std::error_code error;
    // Resolves links such as /dev/disk/by-uuid entries to the device node. Only a node directly in
    // /dev counts, so sources like "tmpfs", or ones that do not resolve, give false.
    const auto device = std::filesystem::canonical(Source, error);
    if (error || device.parent_path() != "/dev") return false;
    // Following the sysfs link puts a partition's folder inside its disk's folder. For example,
    // sda1 resolves inside sda's folder, so the parent path holds the disk's flag.
    const auto block = std::filesystem::canonical("/sys/class/block" / device.filename(), error);
    if (error) return false;
    for (const auto& flag : {block / "removable", block.parent_path() / "removable"}) {
        std::ifstream in(flag);
        int value = 0;
        // A partition has no flag of its own, so that read fails and the disk's flag is tried
        // next. Only the value 1 counts as removable.
        if (in >> value) return value == 1;
    }
    return false;
}

uint32_t DriveTypeOf(const TMount& Mount) {
    const std::string& type = Mount.FileSystem;
    if (OneOf(type, {"tmpfs", "ramfs"})) return DRIVE_RAMDISK;
    if (OneOf(type, {"iso9660", "udf"})) return DRIVE_CDROM;
    if (OneOf(type, {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph", "glusterfs",
                     "9p", "fuse.sshfs", "davfs", "fuse.davfs2"}))
        return DRIVE_REMOTE;
    if (OneOf(type, {"proc",    "sysfs",       "devtmpfs", "devpts",     "cgroup",
                     "cgroup2", "securityfs",  "debugfs",  "tracefs",    "mqueue",
                     "bpf",     "pstore",      "configfs", "fusectl",    "hugetlbfs",
                     "autofs",  "binfmt_misc", "efivarfs", "rpc_pipefs", "nsfs"}))
        return DRIVE_UNKNOWN;
    // Every other type goes by the device flag. For example, ext4 on a USB stick whose disk reads
    // 1 gives DRIVE_REMOVABLE; a source that is not a /dev node gives DRIVE_FIXED.
    return IsRemovableDevice(Mount.Source) ? DRIVE_REMOVABLE : DRIVE_FIXED;
}

// udev names a link by its label or UUID with blanks and other bytes escaped as "\xHH".
std::string UnescapedLinkName(const std::string& Name) {
    std::string out;
    for (size_t i = 0; i < Name.size(); ++i) {
        // Both hexadecimal digits are checked before std::stoi reads them, so the conversion
        // cannot fail. For example, "My\x20Disk" gives "My Disk".
        if (Name.compare(i, 2, "\\x") == 0 && i + 3 < Name.size() &&
            std::isxdigit(static_cast<unsigned char>(Name[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(Name[i + 3]))) {
            out += static_cast<char>(std::stoi(Name.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += Name[i];
        }
    }
    return out;
}

// The name of the link in Folder that leads to the device Source; "" when none does.
std::string DeviceLinkName(const char* Folder, const std::string& Source) {
    std::error_code error;
    const auto device = std::filesystem::canonical(Source, error);
    if (error) return {};
    // When Folder is missing, the error overload yields an end iterator and the loop does not run.
    for (const auto& entry : std::filesystem::directory_iterator(Folder, error)) {
        std::error_code ignored;
        // A link that does not resolve gives an empty path, which never equals the device. The
        // first match in directory order wins.
        if (std::filesystem::canonical(entry.path(), ignored) == device)
            return UnescapedLinkName(entry.path().filename().string());
    }
    return {};
}

// The first eight hexadecimal digits of a UUID, as a number; 0 when there are fewer.
uint32_t SerialOfUuid(const std::string& Uuid) {
    std::string digits;
    // Dashes and other non-hexadecimal characters are skipped. For example, the FAT form
    // "1234-ABCD" gives digits "1234ABCD", which is 0x1234ABCD.
    for (char c : Uuid) {
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
        if (digits.size() == 8) return static_cast<uint32_t>(std::stoul(digits, nullptr, 16));
    }
    return 0;
}

} // namespace

String VolumeRootOf(const String& Path) {
    if (Path.empty() || Path[0] != u'/') return {};
    const std::string path = ResolvedPath(Path);
    const std::vector<TMount> mounts = MountTable();
    // A path that could not be resolved is looked up as "/".
    const TMount* mount = MountHolding(mounts, path.empty() ? "/" : path);
    const std::string point = mount != nullptr ? mount->Point : std::string("/");
    // Mount points are stored without a trailing "/", so one is added, except to the root, which
    // already ends in one.
    return StrFromUtf8(point == "/" ? point : point + "/");
}

uint32_t GetDriveTypeW(const String& Root) {
    if (Root.empty() || Root[0] != u'/') return DRIVE_NO_ROOT_DIR;
    // Root is compared as written, with no links resolved. Only its trailing slashes are dropped.
    const std::string root = WithoutTrailingSlash(FileSystemName(Root));
    const std::vector<TMount> mounts = MountTable();
    const TMount* mount = MountHolding(mounts, root);
    // A path inside a volume, rather than at its mount point, gives DRIVE_NO_ROOT_DIR.
    if (mount == nullptr || mount->Point != root) return DRIVE_NO_ROOT_DIR;
    return DriveTypeOf(*mount);
}

bool GetVolumeInformationW(const String& Root, String* VolumeName, uint32_t* SerialNumber) {
    struct statvfs status {};
    // statvfs is used only to check that Root can be reached; its figures are not used here.
    if (Root.empty() || ::statvfs(FileSystemName(Root).c_str(), &status) != 0) return false;
    const std::vector<TMount> mounts = MountTable();
    const TMount* mount = MountHolding(mounts, ResolvedPath(Root));
    // With no mount, the source is empty, so the label becomes "" and the serial 0.
    const std::string source = mount != nullptr ? mount->Source : std::string();
    if (VolumeName != nullptr)
        *VolumeName = StrFromUtf8(DeviceLinkName("/dev/disk/by-label", source));
    if (SerialNumber != nullptr)
        *SerialNumber = SerialOfUuid(DeviceLinkName("/dev/disk/by-uuid", source));
    return true;
}

bool GetDiskFreeSpaceExW(const String& Path, uint64_t* FreeBytesAvailable, uint64_t* TotalBytes,
                         uint64_t* TotalFreeBytes) {
    struct statvfs status {};
    if (Path.empty() || ::statvfs(FileSystemName(Path).c_str(), &status) != 0) return false;
    // The statvfs block counts are in units of f_frsize. For example, 1000 available blocks of
    // 4096 bytes give 4096000 bytes.
    const uint64_t unit = status.f_frsize;
    if (FreeBytesAvailable != nullptr) *FreeBytesAvailable = uint64_t{status.f_bavail} * unit;
    if (TotalBytes != nullptr) *TotalBytes = uint64_t{status.f_blocks} * unit;
    if (TotalFreeBytes != nullptr) *TotalFreeBytes = uint64_t{status.f_bfree} * unit;
    return true;
}

std::vector<String> GetLogicalDriveRoots() {
    std::vector<String> roots;
    for (const TMount& mount : MountTable()) {
        const String root = StrFromUtf8(mount.Point == "/" ? mount.Point : mount.Point + "/");
        // A point mounted more than once keeps the place of its first line. Pseudo file systems
        // are listed as well.
        if (std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(root);
    }
    return roots;
}
