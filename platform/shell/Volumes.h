// Mounted volumes in the place of drives: a drive's root is a mount point (with a trailing "/"),
// its type comes from the mount table, its label and serial from /dev/disk/by-label and
// /dev/disk/by-uuid, its sizes from statvfs.
#pragma once

#include "platform/rtl/System.h"

#include <vector>

constexpr uint32_t DRIVE_UNKNOWN = 0; // pseudo file systems (proc, sysfs, cgroup, ...)
constexpr uint32_t DRIVE_NO_ROOT_DIR = 1;
constexpr uint32_t DRIVE_REMOVABLE = 2;
constexpr uint32_t DRIVE_FIXED = 3;
constexpr uint32_t DRIVE_REMOTE = 4;
constexpr uint32_t DRIVE_CDROM = 5;
constexpr uint32_t DRIVE_RAMDISK = 6;

// The mount point of the volume holding Path (absolute; links resolved, missing trailing parts
// ignored), ending in "/"; "" for an empty or relative path.
String VolumeRootOf(const String& Path);
// The type of the volume mounted at Root; DRIVE_NO_ROOT_DIR when Root is not a mount point.
uint32_t GetDriveTypeW(const String& Root);
// Label and serial of the volume holding Root; the serial is the first eight hexadecimal digits
// of the volume's UUID, 0 when it has none. False when the volume cannot be read.
bool GetVolumeInformationW(const String& Root, String* VolumeName, uint32_t* SerialNumber);
// Sizes of the volume holding Path; any out pointer may be nil. False when it cannot be read.
bool GetDiskFreeSpaceExW(const String& Path, uint64_t* FreeBytesAvailable, uint64_t* TotalBytes,
                         uint64_t* TotalFreeBytes);
// Mount points of the mounted volumes in the mount table's order, each once, ending in "/".
std::vector<String> GetLogicalDriveRoots();
