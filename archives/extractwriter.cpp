// The member writer every extractor goes through; see extractwriter.h.
#include "archives/extractwriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "platform/base/folders.h"

// Release sets m_fd to -1 before the descriptor is closed, so a second Close, or the destructor
// after it, does nothing and reports true. The same descriptor number is never closed twice, even
// when the close itself failed.
bool UniqueFd::Close() {
    return m_fd < 0 || ::close(Release()) == 0;
}

// write may take fewer bytes than asked, so pointer and size move on by what was taken until
// nothing is left. A size of 0 succeeds without a call.
bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t put = ::write(fd, bytes, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

// Parts are dropped, not resolved: "a\..\..\y" gives a and y, because ".." removes no earlier
// part. A two-character drive such as "C:" is dropped only at the very start of the name. The
// result is empty for names like ".." or "/".
std::vector<std::string> SafeComponents(const std::string& name) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = name.size();
        std::string part = name.substr(start, end - start);
        const bool drive = parts.empty() && start == 0 && part.size() == 2 && part[1] == ':';
        if (!part.empty() && part != "." && part != ".." && !drive)
            parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

std::string JoinComponents(const std::vector<std::string>& parts) {
    std::string joined;
    for (const std::string& part : parts)
        joined += (joined.empty() ? "" : "/") + part;
    return joined;
}

UniqueFd OpenTargetFolder(const std::string& path) {
    if (path.empty())
        return UniqueFd();
    ::mkdir(path.c_str(), 0700);
    // The result of mkdir is not looked at, since the folder usually exists already; this open
    // decides, and O_DIRECTORY refuses anything that is no folder.
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Each level is opened relative to the descriptor of the one before, so a path is never resolved
// as a whole. A link or a plain file on the way makes openat fail, which leaves current closed and
// ends the loop.
UniqueFd OpenFolderLevels(int dirFd, const std::vector<std::string>& parts, std::size_t count) {
    UniqueFd current(::fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    for (std::size_t i = 0; i < count && i < parts.size() && current.IsOpen(); ++i) {
        int next = ::openat(current.Get(), parts[i].c_str(), kFlags);
        // EEXIST here means that somebody else made the level between the two calls; the second
        // open still refuses a link.
        if (next < 0 && errno == ENOENT && (::mkdirat(current.Get(), parts[i].c_str(), 0777) == 0 || errno == EEXIST))
            next = ::openat(current.Get(), parts[i].c_str(), kFlags);
        current = UniqueFd(next);
    }
    return current;
}

// dirFd is borrowed, not duplicated: Commit and Discard use it again, so it must stay open as long
// as the writer lives.
ExtractWriter::ExtractWriter(int dirFd, std::string name, mode_t mode) : m_dirFd(dirFd), m_name(std::move(name)) {
    // Nothing there yet: the file is made in its place, exclusively (so no
    // link is followed), and removed again when it is not finished.
    const int direct = ::openat(dirFd, m_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    // With m_tempName equal to m_name, Discard removes the unfinished file and Commit knows that
    // no rename is needed.
    if (direct >= 0) {
        m_fd = UniqueFd(direct);
        m_tempName = m_name;
        return;
    }
    // Other errors, such as a missing permission, would meet a temporary name too. The writer
    // stays closed with an empty m_tempName.
    if (errno != EEXIST)
        return;
    // Seeded once per thread: a name only has to be unlikely to be taken.
    thread_local std::mt19937 random{std::random_device{}()};
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(random()));
        // The cut at 200 bytes leaves room for the leading dot and the nine suffix characters: 210
        // at most, below the usual limit of 255 for a file name.
        m_tempName = "." + m_name.substr(0, 200) + suffix;
        // The creating open may write even where the mode gives no write bit.
        const int fd = ::openat(dirFd, m_tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            m_fd = UniqueFd(fd);
            return;
        }
        if (errno != EEXIST)
            break;
    }
    // No file was made, so no name may stay behind for Discard to unlink.
    m_tempName.clear();
}

// Emptying the other writer's m_tempName hands over the duty to remove the file; otherwise its
// destructor would delete the file this one is still writing.
ExtractWriter::ExtractWriter(ExtractWriter&& other) noexcept
    : m_dirFd(other.m_dirFd), m_name(std::move(other.m_name)), m_tempName(std::exchange(other.m_tempName, {})),
      m_fd(std::move(other.m_fd)) {}

ExtractWriter& ExtractWriter::operator=(ExtractWriter&& other) noexcept {
    if (this != &other) {
        Discard();
        m_dirFd = other.m_dirFd;
        m_name = std::move(other.m_name);
        m_tempName = std::exchange(other.m_tempName, {});
        m_fd = std::move(other.m_fd);
    }
    return *this;
}

ExtractWriter::~ExtractWriter() {
    Discard();
}

// Safe to repeat, and without effect on the file after a successful Commit, which empties
// m_tempName.
void ExtractWriter::Discard() {
    m_fd.Close();
    if (!m_tempName.empty())
        ::unlinkat(m_dirFd, m_tempName.c_str(), 0);
    m_tempName.clear();
}

// The order matters: the time is set while the descriptor is open, and the close comes before the
// rename, so a late write error leaves an existing file as it was.
bool ExtractWriter::Commit(std::time_t modified) {
    if (!m_fd.IsOpen() || m_tempName.empty())
        return false;
    if (modified != 0) {
        const struct timespec times[2] = {{modified, 0}, {modified, 0}};
        ::futimens(m_fd.Get(), times);
    }
    const bool closed = m_fd.Close();
    const bool inPlace = m_tempName == m_name;
    if (!closed || (!inPlace && ::renameat(m_dirFd, m_tempName.c_str(), m_dirFd, m_name.c_str()) != 0)) {
        Discard();
        return false;
    }
    m_tempName.clear();
    return true;
}

bool WriteMemberFile(int targetFd, const std::string& name, bool flat, const void* data, std::size_t size,
                     std::time_t modified, std::string* written) {
    // From here on only the components count, so every later step stays below targetFd.
    std::vector<std::string> parts = SafeComponents(name);
    if (parts.empty())
        return false;
    if (flat)
        parts.erase(parts.begin(), parts.end() - 1);
    // All parts but the last are folders. For a single name the count is 0 and folder is a
    // duplicate of targetFd.
    UniqueFd folder = OpenFolderLevels(targetFd, parts, parts.size() - 1);
    if (!folder.IsOpen())
        return false;
    struct stat existing {};
    // A file cannot be renamed over a folder, so this ends before anything is created. A link to a
    // folder does not count as one here, because it is not followed.
    if (::fstatat(folder.Get(), parts.back().c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(existing.st_mode))
        return false;
    // Declared after folder and so destroyed before it: the writer's clean-up still finds the
    // folder's descriptor open.
    ExtractWriter writer(folder.Get(), parts.back(), 0666);
    if (!writer.IsOpen() || !writer.Write(data, size) || !writer.Commit(modified))
        return false;
    if (written)
        *written = JoinComponents(parts);
    return true;
}

std::string ExtractionRoot() {
    const std::string temp = win::TempFolder();
    if (temp.empty())
        return {};
    const std::string root = temp + "/extract";
    ::mkdir(root.c_str(), 0700);
    // Owner and mode are read and changed through this one descriptor, so the checks apply to the
    // folder that was opened even if the path is swapped meanwhile.
    UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!fd.IsOpen() || ::fstat(fd.Get(), &info) != 0 || info.st_uid != ::getuid())
        return {};
    // Any group or other bit counts: 0755 & 077 is 055, so the mode is set back to 0700.
    if ((info.st_mode & 077) != 0 && ::fchmod(fd.Get(), 0700) != 0)
        return {};
    return root;
}

std::string ExtractionTarget(int mode, const std::string& archivePath) {
    const std::string root = ExtractionRoot();
    if (root.empty() || mode == 0)
        return root;
    const std::size_t slash = archivePath.find_last_of('/');
    const std::string fileName = slash == std::string::npos ? archivePath : archivePath.substr(slash + 1);
    // The name goes to OpenFolderLevels without passing SafeComponents, so ".." has to be refused
    // here. A path ending in a slash, such as "/in/", gives an empty name.
    if (fileName.empty() || fileName == "." || fileName == "..")
        return {};
    UniqueFd rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!rootFd.IsOpen())
        return {};
    const std::vector<std::string> levels{"Harborline", fileName};
    if (!OpenFolderLevels(rootFd.Get(), levels, levels.size()).IsOpen())
        return {};
    return root + "/" + JoinComponents(levels);
}
