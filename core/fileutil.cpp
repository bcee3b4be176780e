// Drive and file utilities over POSIX calls, sysfs and the freedesktop trash.
#include "core/fileutil.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio> // renameat2
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "core/localpath.h"
#include "core/textutil.h"
#include "platform/base/folders.h"
#include "platform/base/modal.h"

namespace {

// Finds the volume behind a path, checks that it is ready, and looks up, deletes, renames and
// names files. Volume lookups climb to the mount point and read the device's kind from sysfs,
// unless a test hook answers instead. CheckDriveReady keeps the last volume and the user's refusal
// in one record under a mutex. The three size queries share FindFirstMatch, both deletions go
// through DeleteOne, and trashing and renaming share RenameNoReplace, whose errno decides their
// next step. Failures come back as return values.
std::string AbsolutePath(const std::string& path) {
    if (!path.empty() && IsPathSeparator(path.front()))
        return path;
    char cwd[PATH_MAX];
    std::string base = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
    return path.empty() ? base : PathJoin(base, path);
}

std::string ReadSysfsLine(const std::string& path) {
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "re")) {
        char line[64];
        if (std::fgets(line, sizeof line, f))
            out = line;
        std::fclose(f);
    }
    // Sysfs values end in a newline, so "1\n" becomes "1". A file that cannot be opened gives an
    // empty string, which KindOfDevice takes as no answer.
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

VolumeInfo::Kind KindOfDevice(dev_t device) {
    // Sysfs has a link here for each block device: 8:1 leads to a folder such as
    // ".../block/sda/sda1", whose last part is the device's name.
    std::string node = "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    char target[PATH_MAX];
    // readlink adds no terminator, so one byte is kept back for it.
    ssize_t n = ::readlink(node.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return VolumeInfo::Fixed; // no block device behind it (tmpfs, network, btrfs subvolume)
    target[n] = '\0';
    std::string name = PathFindName(target);
    if (name.rfind("sr", 0) == 0)
        return VolumeInfo::CdRom;
    // A partition keeps the flag in its disk's folder.
    std::string removable = ReadSysfsLine(node + "/removable");
    if (removable.empty())
        removable = ReadSysfsLine(node + "/../removable");
    return removable == "1" ? VolumeInfo::Removable : VolumeInfo::Fixed;
}

VolumeInfo RealVolume(const std::string& path) {
    VolumeInfo info;
    info.root = "/";
    std::string probe = AbsolutePath(path);
    struct stat st {};
    // A path that does not exist yet is answered for its nearest existing ancestor, whose device
    // is the one the climb compares.
    while (::stat(probe.c_str(), &st) != 0) {
        if (probe == "/")
            return info;
        probe = std::string(PathFolderPart(probe));
        if (probe.empty())
            probe = "/";
    }
    char resolved[PATH_MAX];
    // Links are resolved first: the climb must go through the real parents, as the written path
    // may pass through another volume.
    std::string root = ::realpath(probe.c_str(), resolved) ? resolved : probe;
    if (!S_ISDIR(st.st_mode))
        root = std::string(PathFolderPart(root));
    // Climb while the parent is on the same device: the last folder reached is the mount point.
    while (root != "/" && !root.empty()) {
        std::string parent(PathFolderPart(root));
        struct stat pst {};
        // With "/mnt/usb" mounted, "/mnt/usb/a" climbs to "/mnt/usb" and stops there, because
        // "/mnt" is on another device.
        if (::stat(parent.c_str(), &pst) != 0 || pst.st_dev != st.st_dev)
            break;
        root = parent;
    }
    info.root = root.empty() ? "/" : root;
    info.kind = KindOfDevice(st.st_dev);
    return info;
}

bool RealProbe(const std::string& root) {
    DIR* dir = ::opendir(root.c_str());
    if (!dir)
        return false;
    // readdir returns null both at the end and on an error; errno tells them apart only if it was
    // 0 before. A folder that merely has no entries counts as ready.
    errno = 0;
    bool ok = ::readdir(dir) != nullptr || errno == 0;
    ::closedir(dir);
    return ok;
}

void RealBeep() {
    // Silent until the platform layer offers the system's alert sound.
}

struct DriveState {
    std::mutex lock;
    // An unset member means the real function is used.
    fileutil_testing::DriveHooks hooks;
    // The root of the volume checked last; cancelled belongs to this root alone.
    std::string remembered;
    bool cancelled = false;
};

DriveState& Drive() {
    // Never destroyed, so it can still be used while other static objects are torn down at exit.
    static DriveState* state = new DriveState;
    return *state;
}

fileutil_testing::DriveHooks CurrentHooks() {
    auto& d = Drive();
    std::lock_guard guard(d.lock);
    // Returned as a copy, so that a hook runs without the lock and may itself call functions that
    // take it.
    return d.hooks;
}

VolumeInfo VolumeOf(const std::string& path) {
    auto hooks = CurrentHooks();
    return hooks.volume ? hooks.volume(path) : RealVolume(path);
}

void Remember(const std::string& root, bool cancelled) {
    auto& d = Drive();
    std::lock_guard guard(d.lock);
    d.remembered = root;
    d.cancelled = cancelled;
}

char Lower(char c) {
    // ASCII letters only, whatever the locale; bytes of UTF-8 sequences pass unchanged.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// '*' and '?' without regard to case; "*.*" also matches names without a dot.
bool WildcardMatch(std::string_view pattern, std::string_view name) {
    if (pattern == "*.*")
        return true;
    // star is the place of the last '*' and mark the point in the name up to which it has
    // swallowed. On a mismatch the star takes one more byte and matching resumes behind it: "*.c"
    // against "a.b.c" fails at b, moves mark on to 3 and matches the final ".c".
    std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || Lower(pattern[p]) == Lower(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    // Stars left over at the end match nothing more and are skipped.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// The first match of a search path: 0 none, 1 file, 2 folder.
int FindFirstMatch(const std::string& path, std::uint64_t* size) {
    *size = 0;
    if (path.empty())
        return 0;
    std::string_view name = std::string_view(path).substr(PathNameOffset(path));
    struct stat st {};
    // Without a wildcard the path is looked up directly and no folder is read.
    if (name.find_first_of("*?") == std::string_view::npos) {
        if (::stat(path.c_str(), &st) != 0)
            return 0;
        if (S_ISDIR(st.st_mode))
            return 2;
        *size = static_cast<std::uint64_t>(st.st_size);
        return 1;
    }
    // Wildcards count in the last part only. The folder keeps its separator, so a match can simply
    // be appended to it.
    std::string folder(std::string_view(path).substr(0, PathNameOffset(path)));
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return 0;
    std::vector<std::string> matches;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view entryName = entry->d_name;
        if (entryName != "." && entryName != ".." && WildcardMatch(name, entryName))
            matches.emplace_back(entryName);
    }
    ::closedir(dir);
    // readdir has no fixed order; sorting by bytes makes the first match the same on every call.
    std::sort(matches.begin(), matches.end());
    for (const std::string& match : matches) {
        // A match that cannot be examined, such as a link to nothing, is passed over for the next
        // one.
        if (::stat((folder + match).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            return 2;
        *size = static_cast<std::uint64_t>(st.st_size);
        return 1;
    }
    return 0;
}

bool Exists(const std::string& path) {
    struct stat st {};
    // lstat, so that a link to nothing still counts: its name is taken, and it can be deleted.
    return ::lstat(path.c_str(), &st) == 0;
}

std::string UrlEscape(std::string_view path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : path) {
        // A plain char may be negative for bytes from 128 up, and the shift below would then give
        // a bad index. As unsigned, 0xC3 becomes "%C3".
        auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            std::string_view("-_.!~*'()/").find(ch) != std::string_view::npos) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

std::string HomeTrash() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored in favour of the default below HOME.
    if (data && *data == '/')
        return PathJoin(data, "Trash");
    const char* home = std::getenv("HOME");
    return PathJoin(home ? home : "", ".local/share/Trash");
}

// On failure errno holds the reason, which both callers read: EEXIST for a taken name, EXDEV for
// another volume.
bool RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: check, then rename.
    if (Exists(to)) {
        // Gives callers the same reason that the flagged rename would have given.
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

// A trash folder for the path: the home trash when it is on the same
// device, else the volume's own "$topdir/.Trash-$uid".
bool TrashFor(const std::string& path, std::string& trash) {
    struct stat item {};
    // lstat, because a link is itself what gets moved, not the file it points to.
    if (::lstat(path.c_str(), &item) != 0)
        return false;
    trash = HomeTrash();
    if (!win::CreateFolderPath(trash + "/files") || !win::CreateFolderPath(trash + "/info"))
        return false;
    struct stat home {};
    // The item is moved by a rename, which cannot cross devices, so the home trash serves only
    // items on its own device.
    if (::stat(trash.c_str(), &home) == 0 && home.st_dev == item.st_dev)
        return true;
    trash = PathJoin(RealVolume(path).root, ".Trash-" + std::to_string(::getuid()));
    ::mkdir(trash.c_str(), 0700);
    struct stat top {};
    // Whether just made or already there, the entry must be a real folder, not a link, belong to
    // this user and lie on the item's device.
    if (::lstat(trash.c_str(), &top) != 0 || !S_ISDIR(top.st_mode) || top.st_uid != ::getuid() ||
        top.st_dev != item.st_dev)
        return false;
    return win::CreateFolderPath(trash + "/files") && win::CreateFolderPath(trash + "/info");
}

bool MoveToTrash(const std::string& path) {
    std::string trash;
    if (!TrashFor(path, trash))
        return false;
    std::string absolute = AbsolutePath(path);
    // "/a/b/" becomes "/a/b", so the last part is a name; a lone "/" is left as it is.
    while (absolute.size() > 1 && IsPathSeparator(absolute.back()))
        absolute.pop_back();
    std::string base = PathFindName(absolute.c_str());
    if (base.empty())
        return false;

    char date[32];
    std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    std::string info = "[Trash Info]\nPath=" + UrlEscape(absolute) + "\nDeletionDate=" + date + "\n";

    for (unsigned n = 1; n < 100000; ++n) {
        // The first try uses the plain name and later ones add a number: "a.txt", "a.txt.2",
        // "a.txt.3".
        std::string name = n == 1 ? base : base + "." + std::to_string(n);
        std::string infoPath = trash + "/info/" + name + ".trashinfo";
        // The info file is made first and exclusively: it reserves the name.
        int fd = ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        bool written = ::write(fd, info.data(), info.size()) == static_cast<ssize_t>(info.size());
        // fsync stands first so that it runs even after a short write; either failure keeps the
        // item from being moved.
        written = ::fsync(fd) == 0 && written;
        ::close(fd);
        std::string target = trash + "/files/" + name;
        if (written && RenameNoReplace(path, target))
            return true;
        // The name can be taken in "files" without an info file; then the next number is tried.
        // errno is read before unlink, which may change it.
        bool taken = written && errno == EEXIST;
        ::unlink(infoPath.c_str());
        if (!taken)
            return false;
    }
    return false;
}

bool DeleteOne(const std::string& path, bool toTrash) {
    if (path.empty() || !Exists(path))
        return false;
    if (toTrash)
        return MoveToTrash(path);
    struct stat st {};
    ::lstat(path.c_str(), &st);
    // A link to a folder is not a folder for lstat, so the link is removed and its target is left
    // alone.
    if (!S_ISDIR(st.st_mode))
        return ::unlink(path.c_str()) == 0;
    std::error_code error;
    std::filesystem::remove_all(path, error);
    return !error;
}

} // namespace

VolumeInfo GetPathVolume(const std::string& path) {
    // Goes to the real lookup even when a volume hook is set, unlike the two drive checks below.
    return RealVolume(path);
}

win::BOOL IsRemovableDrivePath(const std::string& path) {
    // A relative path is answered without looking at its volume.
    if (path.empty() || !IsPathSeparator(path.front()))
        return win::FALSE;
    return VolumeOf(path).kind == VolumeInfo::Removable ? win::TRUE : win::FALSE;
}

win::BOOL IsDirectoryPath(const std::string& path) {
    struct stat st {};
    return (!path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? win::TRUE : win::FALSE;
}

win::BOOL CheckDriveReady(const std::string& path) {
    VolumeInfo volume = VolumeOf(path);
    if (volume.kind == VolumeInfo::Fixed) {
        // A fixed volume is not probed. Remembering it also forgets a refusal for another volume,
        // which will be asked about again.
        Remember(volume.root, false);
        return win::TRUE;
    }
    auto hooks = CurrentHooks();
    auto probe = [&] { return hooks.probe ? hooks.probe(volume.root) : RealProbe(volume.root); };
    // True for the first failed probe only: a refusal remembered from an earlier call is honoured
    // once, while a Retry in this call leads back to the question.
    bool first = true;
    for (;;) {
        if (probe()) {
            Remember(volume.root, false);
            return win::TRUE;
        }
        if (first) {
            first = false;
            auto& d = Drive();
            std::unique_lock guard(d.lock);
            if (d.cancelled && d.remembered == volume.root) {
                // Released before the beep, since a hook might call something that takes the same
                // lock.
                guard.unlock();
                hooks.beep ? hooks.beep() : RealBeep();
                return win::FALSE;
            }
        }
        std::string text = LoadTextString(686);
        if (std::size_t at = text.find("%s"); at != std::string::npos)
            text.replace(at, 2, volume.root);
        if (win::AfxMessageBox(text.c_str(), win::MB_RETRYCANCEL | win::MB_ICONSTOP) != win::IDRETRY) {
            // The next call for this root will beep and fail without asking, unless its probe
            // succeeds or another volume has been checked in between.
            Remember(volume.root, true);
            return win::FALSE;
        }
    }
}

win::BOOL FileExists(const std::string& path) {
    if (path.empty())
        return win::FALSE;
    // Non-blocking: a FIFO without a writer must not hang the caller.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // A file that exists but may not be read also gives FALSE.
    if (fd < 0)
        return win::FALSE;
    struct stat st {};
    bool file = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    ::close(fd);
    return file ? win::TRUE : win::FALSE;
}

win::DWORD GetFileSizeLow(const std::string& path) {
    std::uint64_t size = 0;
    // Keeps the low 32 bits: 4294967301 bytes give 5. A 0 can mean an empty file, a folder or no
    // match.
    return FindFirstMatch(path, &size) == 1 ? static_cast<win::DWORD>(size) : 0;
}

int QueryPathSize32(const std::string& path, win::DWORD* size) {
    std::uint64_t found = 0;
    int kind = FindFirstMatch(path, &found);
    // For a folder or no match the caller's variable keeps its old value.
    if (size && kind == 1)
        *size = static_cast<win::DWORD>(found);
    return kind;
}

int QueryPathSize64(const std::string& path, win::ULONGLONG* size) {
    std::uint64_t found = 0;
    int kind = FindFirstMatch(path, &found);
    if (size && kind == 1)
        *size = found;
    return kind;
}

int ForceDeleteFile(const std::string& path) {
    // Removing a name needs no write bit on the file itself.
    return (!path.empty() && ::unlink(path.c_str()) == 0) ? 0 : -1;
}

int DeleteFileShell(const std::string& path, win::BOOL toRecycleBin) {
    return DeleteOne(path, toRecycleBin != 0) ? 1 : 0;
}

int DeleteFileShell(const std::vector<std::string>& paths, win::BOOL toRecycleBin) {
    if (paths.empty())
        return 0;
    bool all = true;
    for (const std::string& path : paths)
        all = DeleteOne(path, toRecycleBin != 0) && all;
    return all ? 1 : 0;
}

int RenameFileShell(const std::string& from, const std::string& to) {
    if (from.empty() || to.empty() || !Exists(from))
        return 0;
    if (RenameNoReplace(from, to))
        return 1;
    // Nothing but a volume boundary leads to copying; a taken name or a refused access ends here.
    if (errno != EXDEV)
        return 0;
    // Another volume: copy, then remove the source; a failed copy leaves
    // the source as it was and takes its partial copy away.
    namespace fs = std::filesystem;
    // The kernel may report the volume boundary before it looks at the target, and copying into an
    // existing folder would merge the two.
    if (Exists(to))
        return 0;
    std::error_code error;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error) {
        fs::remove_all(to, error);
        return 0;
    }
    fs::remove_all(from, error);
    // A 0 at this point means the copy is complete but the source could not be removed entirely.
    return error ? 0 : 1;
}

const char* MakeUniqueFileName(const std::string& path, const std::string& pattern) {
    // The returned pointer stays good until the next call on the same thread.
    thread_local std::string result;
    result = path;
    if (!Exists(path))
        return result.c_str();

    auto count = [&pattern](std::string_view what) {
        std::size_t n = 0;
        for (std::size_t at = pattern.find(what); at != std::string::npos; at = pattern.find(what, at + 2))
            ++n;
        return n;
    };
    // The pattern is used only if it holds "%f" and "%n" exactly once each. Without "%n" every
    // candidate would be the same and the search would not end.
    std::string_view format = (count("%f") == 1 && count("%n") == 1) ? std::string_view(pattern) : "%f (%n)";

    std::size_t nameAt = PathNameOffset(path);
    std::string_view folder = std::string_view(path).substr(0, nameAt); // with its separator
    std::string_view name = std::string_view(path).substr(nameAt);
    // The last dot splits the name: "a.tar.gz" gives the title "a.tar" and the extension ".gz", so
    // the first candidate is "a.tar (2).gz".
    std::size_t dot = name.rfind('.');
    std::string_view title = dot == std::string_view::npos ? name : name.substr(0, dot);
    std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot);

    for (unsigned long long number = 2;; ++number) {
        std::string candidate(folder);
        // One pass over the format puts the pieces in, so a "%n" within the title itself is not
        // replaced.
        for (std::size_t i = 0; i < format.size(); ++i) {
            if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 'f') {
                candidate += title;
                ++i;
            } else if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 'n') {
                candidate += std::to_string(number);
                ++i;
            } else {
                candidate += format[i];
            }
        }
        candidate += extension;
        // The name is only found free, not reserved; another process may take it before the caller
        // creates the file.
        if (!Exists(candidate)) {
            result = std::move(candidate);
            return result.c_str();
        }
    }
}

namespace fileutil_testing {

void SetDriveHooks(DriveHooks hooks) {
    auto& d = Drive();
    std::lock_guard guard(d.lock);
    d.hooks = std::move(hooks);
}

void ForgetDrive() {
    // Clears the remembered root and the refusal; the hooks stay set.
    Remember({}, false);
}

} // namespace fileutil_testing
