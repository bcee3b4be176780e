// Moving items to the freedesktop trash.
#include "platform/base/movetotrash.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/percentcoding.h"
#include "platform/base/trashfolder.h"

namespace win {
namespace {

// Puts an item in a trash folder by renaming it, which ties the choice of trash to the item's own
// device. MoveToTrash normalizes the path, lets FindTrash pick the place, creates the folders, and
// then tries one name after another until both the info file and the rename succeed. Errors are
// reported through errno, so cleanup steps save and restore it. IsTrashedItemPath works from the
// same folder layout to get from an item back to its info file.
std::string ParentOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An absolute path with "." and ".." taken out lexically; a link in the last
// component stays a link (the link is what goes to the trash).
std::string AbsoluteOf(const std::string& path) {
    std::string full = path;
    if (full.empty() || full[0] != '/') {
        char cwd[4096];
        if (!::getcwd(cwd, sizeof cwd))
            return {};
        full = std::string(cwd) + "/" + full;
    }
    std::string out;
    std::size_t at = 0;
    while (at <= full.size()) {
        std::size_t next = full.find('/', at);
        if (next == std::string::npos)
            next = full.size();
        std::string_view part(full.data() + at, next - at);
        // Each ".." drops the last component collected so far: /home/me/../x/./y grows to
        // /home/me, shrinks to /home and ends as /home/x/y. At the root there is nothing to drop,
        // so "/.." gives "/".
        if (part == "..") {
            std::size_t slash = out.find_last_of('/');
            out.erase(slash == std::string::npos ? 0 : slash);
        } else if (!part.empty() && part != ".") {
            out += '/';
            out += part;
        }
        at = next + 1;
    }
    return out.empty() ? "/" : out;
}

// A folder that already exists is fine, but lstat does not follow links, so a link to a folder is
// refused with ENOTDIR just like a plain file.
bool MakeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return true;
        errno = ENOTDIR;
    }
    return false;
}

// Recurses up to the nearest existing ancestor, then creates downwards. Existing ancestors are
// checked with stat and may be links to folders, unlike the components MakeFolder handles.
bool MakeFolders(const std::string& path) {
    if (path.empty() || path == "/")
        return true;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) || (errno = ENOTDIR, false);
    return MakeFolders(ParentOf(path)) && MakeFolder(path);
}

// The mount point of the volume holding the folder: the highest ancestor on
// the same device.
std::string TopDirOf(const std::string& folder, dev_t device) {
    // For /mnt/usb/a/b the climb starts at /mnt/usb/a and reaches /mnt/usb; /mnt is on another
    // device, so it stops there.
    std::string top = folder;
    while (top != "/") {
        std::string up = ParentOf(top);
        struct stat st {};
        if (::stat(up.c_str(), &st) != 0 || st.st_dev != device)
            break;
        top = up;
    }
    return top;
}

struct TrashPlace {
    std::string folder;
    std::string relativeTo; // empty: the info Path is absolute
};

bool VolumeTrash(const std::string& top, dev_t device, TrashPlace& place) {
    const std::string uid = std::to_string(::getuid());
    // An empty root keeps the paths below from starting with two slashes when the volume is "/".
    const std::string root = top == "/" ? std::string() : top;
    // A shared .Trash counts only when it is a real sticky folder.
    struct stat shared {};
    std::string sharedTrash = root + "/.Trash";
    if (::lstat(sharedTrash.c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX) &&
        shared.st_dev == device) {
        std::string mine = sharedTrash + "/" + uid;
        struct stat st {};
        // EEXIST does not tell what is there or whose it is, so lstat must confirm a real folder
        // owned by this user. If that fails, the per-user folder below is tried instead.
        if ((::mkdir(mine.c_str(), 0700) == 0 || errno == EEXIST) && ::lstat(mine.c_str(), &st) == 0 &&
            S_ISDIR(st.st_mode) && st.st_uid == ::getuid()) {
            place = {mine, top};
            return true;
        }
    }
    std::string own = root + "/.Trash-" + uid;
    struct stat st {};
    // The device must match as well, because a rename cannot cross file systems.
    if ((::mkdir(own.c_str(), 0700) == 0 || errno == EEXIST) && ::lstat(own.c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && st.st_dev == device) {
        place = {own, top};
        return true;
    }
    return false;
}

bool FindTrash(const std::string& absolute, const struct stat& item, TrashPlace& place) {
    const std::string home = UserTrashFolder();
    // The home trash's volume: its nearest existing folder's device.
    std::string probe = home;
    struct stat st {};
    // The home trash may not have been created yet, so the walk goes up to a folder that exists
    // and takes its device.
    while (::stat(probe.c_str(), &st) != 0 && probe != "/")
        probe = ParentOf(probe);
    if (st.st_dev == item.st_dev) {
        place = {home, {}};
        return true;
    }
    return VolumeTrash(TopDirOf(ParentOf(absolute), item.st_dev), item.st_dev, place);
}

// The number goes before the first dot: for n = 2, "a.tar.gz" becomes "a.2.tar.gz", "notes"
// becomes "notes.2" and ".profile" becomes ".2.profile".
std::string TrashName(const std::string& base, unsigned n) {
    if (n == 1)
        return base;
    std::size_t dot = base.find('.');
    if (dot == std::string::npos)
        return base + "." + std::to_string(n);
    return base.substr(0, dot) + "." + std::to_string(n) + base.substr(dot);
}

std::string LocalDate() {
    char date[32];
    std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return date;
}

} // namespace

std::string EscapeTrashPath(const std::string& path) {
    return PercentEncodePath(path);
}

// Just direct children of "files" count: /t/files/a needs a regular file /t/info/a.trashinfo,
// while /t/files/a/b fails because its parent is named "a". On false, infoFile is left untouched.
bool IsTrashedItemPath(const std::string& path, std::string* infoFile) {
    const std::string absolute = AbsoluteOf(path);
    const std::string files = ParentOf(absolute);
    if (NameOf(files) != "files")
        return false;
    const std::string trash = ParentOf(files);
    const std::string name = NameOf(absolute);
    const std::string info = trash + "/info/" + name + ".trashinfo";
    struct stat st {};
    if (::lstat(info.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (infoFile)
        *infoFile = info;
    return true;
}

bool MoveToTrash(const std::string& path) {
    const std::string absolute = AbsoluteOf(path);
    const std::string base = NameOf(absolute);
    struct stat item {};
    // lstat examines a link itself, so a dangling link can be trashed too. When lstat fails, its
    // errno is passed on; an empty name or the root gives EINVAL.
    if (base.empty() || absolute == "/" || ::lstat(absolute.c_str(), &item) != 0) {
        if (base.empty() || absolute == "/")
            errno = EINVAL;
        return false;
    }
    TrashPlace place;
    if (!FindTrash(absolute, item, place)) {
        errno = EXDEV;
        return false;
    }
    if (!MakeFolders(place.folder) || !MakeFolder(place.folder + "/files") || !MakeFolder(place.folder + "/info"))
        return false;

    std::string shown = absolute;
    // With the volume at /mnt/usb (8 characters), /mnt/usb/a/b is cut at 9 and recorded as "a/b".
    // The root already ends in its slash, so there just one character goes.
    if (!place.relativeTo.empty() && place.relativeTo != "/")
        shown = absolute.substr(place.relativeTo.size() + 1);
    else if (!place.relativeTo.empty())
        shown = absolute.substr(1);
    const std::string info = "[Trash Info]\nPath=" + EscapeTrashPath(shown) + "\nDeletionDate=" + LocalDate() + "\n";

    for (unsigned n = 1; n < 100000; ++n) {
        const std::string name = TrashName(base, n);
        const std::string infoPath = place.folder + "/info/" + name + ".trashinfo";
        // O_EXCL makes check and creation one step, so two processes cannot claim the same name.
        // EEXIST moves on to the next number; other errors end the attempt.
        int fd = ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        bool written = ::write(fd, info.data(), info.size()) == static_cast<ssize_t>(info.size());
        // close comes first in the condition so that the descriptor is released even after a short
        // write.
        written = ::close(fd) == 0 && written;
        if (!written) {
            int error = errno;
            ::unlink(infoPath.c_str());
            errno = error;
            return false;
        }
        const std::string target = place.folder + "/files/" + name;
        // RENAME_NOREPLACE keeps an entry already in files/ from being overwritten, even one that
        // has no info file.
        int rc = ::renameat2(AT_FDCWD, absolute.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without the flag: check, then rename.
            struct stat st {};
            // rc is still nonzero here, so setting EEXIST sends this case through the cleanup
            // below and on to the next name.
            if (::lstat(target.c_str(), &st) == 0)
                errno = EEXIST;
            else
                rc = ::rename(absolute.c_str(), target.c_str());
        }
        if (rc == 0)
            return true;
        // Saved because unlink may change errno, and the value decides between another try and
        // giving up.
        int error = errno;
        ::unlink(infoPath.c_str());
        // A stray file without an info file holds the name: try the next one.
        if (error != EEXIST) {
            errno = error;
            return false;
        }
    }
    errno = EEXIST;
    return false;
}

} // namespace win
