// Mount table reading: /proc/self/mounts, or the file the tests give.
#include "platform/base/mounttable.h"

#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/base/shellfolder.h"

namespace win {

namespace {

// Turns mount-table text into a list of volumes and finds the one that holds a path.
// ReadMountTable picks the source and passes its text to ParseMountTable, which decodes each line,
// classifies it and drops what should not be shown; FindVolumeOf then works on the finished list
// alone. The mutex guards just the replaceable file name, so reading and parsing run outside it.
std::mutex g_tableLock;
std::string g_tableFile;

std::string Unescape(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A first digit of at most 3 keeps the value within one byte (\377 is 255). A backslash
        // without three such digits after it is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size() + 0 && field[i + 1] >= '0' && field[i + 1] <= '3' &&
            field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            // For \040 this is 0 * 64 + 4 * 8 + 0 = 32, a space.
            out += char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// The added slash makes the match stop at a component border: /media holds /media/usb but not
// /media2.
bool Under(const std::string& path, const char* folder) {
    const std::string f = folder;
    return path == f || StartsWith(path, (f + "/").c_str());
}

// The file system type is tested before the location, so an nfs share mounted under /media counts
// as remote, not removable.
UINT KindOf(const MountEntry& m) {
    static const std::set<std::string> remote = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs", "fuse.sshfs",
                                                 "davfs", "fuse.davfs2", "afs", "9p", "ncpfs", "glusterfs",
                                                 "fuse.rclone", "ceph"};
    if (remote.count(m.type))
        return DRIVE_REMOTE;
    if (m.type == "iso9660" || m.type == "udf")
        return DRIVE_CDROM;
    if (m.type == "tmpfs" || m.type == "ramfs")
        return DRIVE_RAMDISK;
    if (Under(m.mountPoint, "/media") || Under(m.mountPoint, "/run/media"))
        return DRIVE_REMOVABLE;
    return DRIVE_FIXED;
}

// The hidden folders are checked before the kind, so even a network share under /var/lib is left
// out. /run/media is exempt although /run is hidden.
bool Shown(const MountEntry& m) {
    if (m.mountPoint == "/")
        return true;
    for (const char* hidden : {"/proc", "/sys", "/dev", "/run", "/snap", "/boot", "/var/lib", "/tmp"})
        if (Under(m.mountPoint, hidden) && !Under(m.mountPoint, "/run/media"))
            return false;
    const UINT kind = KindOf(m);
    if (kind == DRIVE_REMOTE)
        return true;
    if (kind == DRIVE_RAMDISK)
        return Under(m.mountPoint, "/mnt") || Under(m.mountPoint, "/media") || Under(m.mountPoint, "/run/media");
    if (m.type == "squashfs" || StartsWith(m.device, "/dev/loop"))
        return false;
    return StartsWith(m.device, "/dev/") || kind == DRIVE_CDROM;
}

} // namespace

std::vector<MountEntry> ParseMountTable(const std::string& text) {
    std::vector<MountEntry> mounts;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        MountEntry m;
        if (!(fields >> m.device >> m.mountPoint >> m.type))
            continue;
        // Decoding has to follow the split into fields, since a decoded space would cut one mount
        // point in two.
        m.device = Unescape(m.device);
        m.mountPoint = Unescape(m.mountPoint);
        if (m.mountPoint.empty() || m.mountPoint[0] != '/')
            continue;
        m.driveKind = KindOf(m);
        if (!Shown(m))
            continue;
        // A later mount on the same point hides the earlier one.
        std::erase_if(mounts, [&](const MountEntry& e) { return e.mountPoint == m.mountPoint; });
        mounts.push_back(m);
    }
    return mounts;
}

std::vector<MountEntry> ReadMountTable() {
    std::string file;
    {
        std::lock_guard guard(g_tableLock);
        file = g_tableFile.empty() ? "/proc/self/mounts" : g_tableFile;
    }
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<MountEntry> mounts = ParseMountTable(text.str());
    bool hasRoot = false;
    for (const MountEntry& m : mounts)
        hasRoot = hasRoot || m.mountPoint == "/";
    // Callers can rely on a root entry. A table that cannot be opened parses as empty text, and
    // the result is then this entry alone.
    if (!hasRoot)
        mounts.insert(mounts.begin(), MountEntry{"", "/", "", DRIVE_FIXED});
    return mounts;
}

// The comparison is purely textual, so the path should be absolute and normalized. With "/" and
// "/home" mounted, /home/me/x matches both, and "/home" wins with length 5 against 1, whatever
// their order in the list.
MountEntry FindVolumeOf(const std::vector<MountEntry>& mounts, const std::string& path) {
    MountEntry best{"", "/", "", DRIVE_FIXED};
    std::size_t bestLength = 0;
    for (const MountEntry& m : mounts) {
        bool holds = m.mountPoint == "/" || path == m.mountPoint || StartsWith(path, (m.mountPoint + "/").c_str());
        if (holds && (m.mountPoint.size() > bestLength || (bestLength == 0 && m.mountPoint == "/"))) {
            best = m;
            bestLength = m.mountPoint == "/" ? 1 : m.mountPoint.size();
        }
    }
    return best;
}

namespace shell_testing {
// An empty path switches back to /proc/self/mounts.
void SetMountTableFile(const std::string& path) {
    std::lock_guard guard(g_tableLock);
    g_tableFile = path;
}
} // namespace shell_testing

} // namespace win
