// The mount table as the Computer folder shows it: the volumes a user would
// call drives (the root, block devices, network shares, optical discs and
// RAM disks a user mounted), each with its drive kind. Pseudo file systems
// (proc, sysfs, cgroups, snaps) are left out.
#pragma once

#include <string>
#include <vector>

#include "platform/base/export.h"
#include "platform/base/types.h"

namespace win {

struct MountEntry {
    std::string device;
    std::string mountPoint;
    std::string type;
    UINT driveKind = 0; // DRIVE_* of shellfolder.h
};

// Parses the text of a mount table (fstab format, octal escapes such as
// \040 decoded) and keeps the volumes the Computer folder shows.
HRBL_BASE_API std::vector<MountEntry> ParseMountTable(const std::string& text);
// The table of the running system (or the test's file), in its order.
HRBL_BASE_API std::vector<MountEntry> ReadMountTable();
// The shown volume with the longest mount point that holds the path; the
// root volume when none does.
HRBL_BASE_API MountEntry FindVolumeOf(const std::vector<MountEntry>& mounts, const std::string& path);

} // namespace win
