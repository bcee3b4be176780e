#include "ftpclient/opendownloadfolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "shared/remotename.h"

namespace {

std::string AbsoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    if (!value || value[0] != '/')
        return std::string();
    std::string text(value);
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// A folder the user owns that nobody else may write to: the start of the
// chain we then walk without following links.
int OpenOwnedStart(const std::string& path) {
    if (path.empty())
        return -1;
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_uid != ::getuid() || (info.st_mode & 022) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Opens (making it when missing) one level below parent: a real folder of
// ours, mode 0700. Closes parent in every case.
int OpenPrivateLevel(int parent, const std::string& name) {
    if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
        ::close(parent);
        return -1;
    }
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(parent);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        ((info.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::vector<std::string> SplitLevels(const std::string& path) {
    std::vector<std::string> levels;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            levels.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return levels;
}

// The base as an open descriptor and its path; -1 when none is safe.
int OpenBase(std::string& path) {
    std::string start = AbsoluteEnv("HRBL_RUNTIME_DIR");
    std::vector<std::string> levels = {"open"};
    if (start.empty()) {
        start = AbsoluteEnv("XDG_RUNTIME_DIR");
        levels.insert(levels.begin(), "harborline");
    }
    int fd = OpenOwnedStart(start);
    if (fd < 0) {
        start = AbsoluteEnv("XDG_CACHE_HOME");
        if (start.empty()) {
            std::string home = AbsoluteEnv("HOME");
            if (home.empty())
                return -1;
            // ~/.cache itself may be missing on a fresh account.
            fd = OpenOwnedStart(home);
            if (fd < 0 || (fd = OpenPrivateLevel(fd, ".cache")) < 0)
                return -1;
            start = home + "/.cache";
        } else {
            fd = OpenOwnedStart(start);
        }
        levels = {"harborline", "open"};
    }
    path = start;
    for (const std::string& level : levels) {
        if (fd < 0 || (fd = OpenPrivateLevel(fd, level)) < 0)
            return -1;
        path += "/" + level;
    }
    return fd;
}

} // namespace

std::string OpenDownloadBase() {
    std::string path;
    int fd = OpenBase(path);
    if (fd < 0)
        return std::string();
    ::close(fd);
    return path;
}

bool IsPathInsideFolder(const std::string& folder, const std::string& path) {
    if (folder.empty() || path.size() <= folder.size() + 1 || path.compare(0, folder.size(), folder) != 0 ||
        path[folder.size()] != '/')
        return false;
    for (const std::string& level : SplitLevels(path.substr(folder.size())))
        if (level == "." || level == "..")
            return false;
    return true;
}

bool PrepareOpenDownload(const std::string& remoteFolder, const std::string& name, OpenDownloadTarget& target) {
    const std::vector<std::string> levels = SplitLevels(remoteFolder);
    if (!IsSafeRemoteName(name))
        return false;
    for (const std::string& level : levels)
        if (!IsSafeRemoteName(level))
            return false;
    std::string base;
    int fd = OpenBase(base);
    if (fd < 0)
        return false;
    std::string folder = base;
    for (const std::string& level : levels) {
        if ((fd = OpenPrivateLevel(fd, level)) < 0)
            return false;
        folder += "/" + level;
    }
    const std::string path = folder + "/" + name;
    if (!IsPathInsideFolder(base, path)) {
        ::close(fd);
        return false;
    }
    // Only a plain file or a link of an earlier open goes; unlinkat never
    // follows a link, so nothing it points to is touched.
    struct stat info {};
    if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(info.st_mode)) {
            ::close(fd);
            return false;
        }
        ::unlinkat(fd, name.c_str(), 0);
    }
    ::close(fd);
    target.folder = folder;
    target.path = path;
    return true;
}
