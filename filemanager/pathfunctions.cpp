// Path helpers and the most-recent-first list.
#include "filemanager/pathfunctions.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/textutil.h"
#include "platform/base/shellitemid.h"

// Works on local paths, volumes, item id lists and a history of fixed length. The free functions
// stand alone and keep no state, and they report failure as FALSE or 0. CBFFileList sets its
// number of entries once, in the constructor; adding and removing only shift texts within it.
std::size_t EnsureTrailingSlash(std::string& path) {
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path.size();
}

win::BOOL IsDriveReady(const std::string& path) {
    const win::UINT kind = win::GetDriveType(path.c_str());
    if (kind != win::DRIVE_REMOVABLE && kind != win::DRIVE_CDROM)
        return win::TRUE;
    const std::string root = win::GetVolumeRoot(path);
    struct stat st;
    // Being able to stat the root is not enough: the folder must also open for listing before the
    // volume counts as ready.
    if (::stat(root.c_str(), &st) != 0 || ::stat((root + "/.").c_str(), &st) != 0)
        return win::FALSE;
    DIR* dir = ::opendir(root.c_str());
    if (!dir)
        return win::FALSE;
    ::closedir(dir);
    return win::TRUE;
}

win::BOOL CreateDirectoryLong(const std::string& path) {
    if (path.empty())
        return win::FALSE;
    if (::mkdir(path.c_str(), 0777) == 0)
        return win::TRUE;
    // Only a path too long for the call is worth the walk. Any other error is final, so a folder
    // that already exists gives FALSE.
    if (errno != ENAMETOOLONG)
        return win::FALSE;
    // Too long for one call: open each level below the last relative to the
    // one before it, never following a link, then make the last level there.
    std::size_t slash = path.find_last_of('/');
    std::string parent = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.empty() || name == "." || name == "..")
        return win::FALSE;
    int fd = ::open(parent.empty() || parent[0] != '/' ? "." : "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::size_t at = 0;
    while (fd >= 0 && at < parent.size()) {
        std::size_t next = parent.find('/', at);
        // "/a//b/c" has the parent "/a//b" and the name "c"; the levels cut here are "", "a", ""
        // and "b", and the empty ones are skipped.
        std::string level = parent.substr(at, next == std::string::npos ? std::string::npos : next - at);
        at = next == std::string::npos ? parent.size() : next + 1;
        if (level.empty() || level == ".")
            continue;
        int child = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        // The previous level is already closed, so one descriptor is open at a time; a level that
        // fails to open makes fd negative and ends the walk.
        fd = child;
    }
    if (fd < 0)
        return win::FALSE;
    const bool made = ::mkdirat(fd, name.c_str(), 0777) == 0;
    ::close(fd);
    return made ? win::TRUE : win::FALSE;
}

win::BOOL IsValidFolderPath(const std::string& path) {
    // Below the root: "/" alone names no folder one can choose.
    if (path.size() < 2 || path[0] != '/')
        return win::FALSE;
    if (path.find("//", 1) != std::string::npos)
        return win::FALSE;
    // The NUL needs its own search, since inside the literal it would end the set of characters.
    if (path.find_first_of("*?\"<>|") != std::string::npos || path.find('\0') != std::string::npos)
        return win::FALSE;
    return win::TRUE;
}

win::BOOL IsEqualItemIDList(win::LPCITEMIDLIST a, win::LPCITEMIDLIST b) {
    if (!a || !b)
        return win::FALSE;
    if (a == b)
        return win::TRUE;
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    for (;;) {
        // Each item starts with its size, low byte first: 14 00 means 20 bytes, and 00 00 ends the
        // list. The lists are equal only when both end at the same step.
        const unsigned sizeX = x[0] | (x[1] << 8);
        const unsigned sizeY = y[0] | (y[1] << 8);
        if (sizeX == 0 || sizeY == 0)
            return sizeX == sizeY ? win::TRUE : win::FALSE;
        win::ShellItemFields itemX, itemY;
        const auto* px = reinterpret_cast<win::LPCITEMIDLIST>(x);
        const auto* py = reinterpret_cast<win::LPCITEMIDLIST>(y);
        if (win::ReadShellItem(px, itemX) && win::ReadShellItem(py, itemY)) {
            if (itemX.kind != itemY.kind || itemX.texts != itemY.texts)
                return win::FALSE;
        } else if (sizeX != sizeY || std::memcmp(x, y, sizeX) != 0) {
            return win::FALSE;
        }
        x += sizeX;
        y += sizeY;
    }
}

std::string LoadResString(win::UINT id) {
    return LoadTextString(id);
}

int FreeMemoryBlock(void* block) {
    std::free(block);
    return 0;
}

win::ULONGLONG GetFileSize64(int fd) {
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return 0;
    return win::ULONGLONG(st.st_size);
}

// A negative size gives a list without entries, on which Remove and AddToFront do nothing.
CBFFileList::CBFFileList(int size) : m_entries(std::size_t(size > 0 ? size : 0)) {}

CBFFileList::~CBFFileList() = default;

void CBFFileList::Remove(int index) {
    if (index < 0 || std::size_t(index) >= m_entries.size())
        return;
    // Remove(1) on A, B, C, D leaves A, C, D and an empty last entry; the number of entries stays
    // 4.
    for (std::size_t i = std::size_t(index); i + 1 < m_entries.size(); ++i)
        m_entries[i] = std::move(m_entries[i + 1]);
    m_entries.back().clear();
}

void CBFFileList::AddToFront(const std::string& text) {
    if (m_entries.empty())
        return;
    // Runs from the end so that each text moves on before its place is overwritten: A, B, C
    // becomes X, A, B when X is added.
    for (std::size_t i = m_entries.size() - 1; i > 0; --i)
        m_entries[i] = std::move(m_entries[i - 1]);
    m_entries[0] = text;
    m_current = 0;
}
