// Loading and saving the buffer's text.
//
// A load reads the file in large blocks into a fresh line array and
// replaces the buffer's text, history and flags only when the whole file
// was read. A save writes the lines (converted back to the file's code page
// when it has one) to a mkstemp file "CRE......" in the target's own
// folder, syncs it, gives it the old file's mode and owner, and renames it
// over the target: the target is replaced in one step or not at all. A
// symbolic link is saved through to the file it names, so the link stays.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "editors/text/charset.h"
#include "editors/text/linesplitter.h"
#include "editors/text/syntaxlanguage.h"
#include "editors/text/textbuffer.h"

namespace editors {

namespace {

constexpr std::size_t kReadBlock = 1 << 20;
constexpr std::size_t kWriteBlock = 1 << 20;
constexpr int kMaxLinkDepth = 40;

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }
    // Closes now; the close's own result (a write error may show only here).
    bool Close() {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a path finally names, following symbolic links (also one whose
// target does not exist yet). Empty with errno on a loop or read error.
std::string ResolveLinks(std::string path) {
    for (int depth = 0; depth < kMaxLinkDepth; ++depth) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t got = ::readlink(path.c_str(), target.data(), target.size());
        if (got < 0)
            return {};
        if (static_cast<std::size_t>(got) >= target.size()) {
            errno = ENAMETOOLONG;
            return {};
        }
        std::string next(target.data(), static_cast<std::size_t>(got));
        path = next.starts_with('/') ? next : FolderOf(path) + "/" + next;
    }
    errno = ELOOP;
    return {};
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0) {
            errno = ENOSPC;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Gathers the output into large writes.
class BlockWriter {
public:
    explicit BlockWriter(int fd) : m_fd(fd) { m_block.reserve(kWriteBlock); }
    // Appends bytes, converting them from the editing set when `encoding` names one.
    bool Put(const char* bytes, std::size_t length, int encoding) {
        while (length) {
            const std::size_t room = kWriteBlock - m_block.size();
            const std::size_t take = length < room ? length : room;
            const std::size_t at = m_block.size();
            m_block.append(bytes, take);
            if (encoding >= 0)
                ConvertCharset(m_block.data() + at, take, kEditingCharset, encoding, false);
            bytes += take;
            length -= take;
            if (m_block.size() == kWriteBlock && !Flush())
                return false;
        }
        return true;
    }
    bool Flush() {
        const bool ok = WriteAll(m_fd, m_block.data(), m_block.size());
        m_block.clear();
        return ok;
    }

private:
    int m_fd;
    std::string m_block;
};

mode_t NewFileMode() {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

bool CCrystalTextBuffer::ReadLines(const char* path, int& mode, Lines& lines, int encoding) {
    struct stat st {};
    if (!path || ::stat(path, &st) != 0)
        return false;
    // A FIFO or device would block the editor or never end.
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    Fd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.Get() < 0)
        return false;
    ::posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    struct Sink final : CLineSplitter::Sink {
        Lines& lines;
        int encoding;
        bool tooLong = false;
        Sink(Lines& l, int e) : lines(l), encoding(e) {}
        bool OnLine(const char* bytes, std::size_t length) override {
            if (length > static_cast<std::size_t>(INT_MAX / 2)) {
                tooLong = true;
                return false;
            }
            if (lines.size() == lines.capacity())
                lines.reserve(lines.size() + 4096 + lines.size() / 2);
            lines.push_back(MakeLine(bytes, length));
            if (encoding >= 0)
                ConvertCharset(lines.back().m_pcLine.get(), length, encoding, kEditingCharset, false);
            return true;
        }
    } sink(lines, encoding);

    std::vector<char> block(kReadBlock);
    std::size_t filled = 0;
    bool first = true;
    std::unique_ptr<CLineSplitter> splitter;
    for (;;) {
        const ssize_t got = ::read(fd.Get(), block.data() + filled, block.size() - filled);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        filled += static_cast<std::size_t>(got);
        // The first block is gathered whole before the mode is taken from it.
        if (first && got > 0 && filled < kLineEndProbeSize)
            continue;
        if (first) {
            if (mode < 0 || mode > 2)
                mode = DetectLineEndMode(block.data(), filled < kLineEndProbeSize ? filled : kLineEndProbeSize);
            splitter = std::make_unique<CLineSplitter>(mode, sink);
            first = false;
        }
        if (!splitter->Feed(block.data(), filled)) {
            errno = EFBIG;
            return false;
        }
        filled = 0;
        if (got == 0)
            break;
    }
    if (!splitter->Finish() || sink.tooLong) {
        errno = EFBIG;
        return false;
    }
    return true;
}

win::BOOL CCrystalTextBuffer::LoadFromFile(const char* path, int lineEndMode) {
    int encoding = m_nSourceEncoding;
    if (const SyntaxLanguage* language = FindLanguageByExtension(PathExtension(path)))
        if (language->defaultEncoding != -1)
            encoding = language->defaultEncoding;
    if (!IsCharsetIndex(encoding))
        encoding = -1;

    Lines lines;
    int mode = lineEndMode;
    errno = 0;
    const bool read = ReadLines(path, mode, lines, encoding);
    m_ptLastChange = {-1, -1};
    if (!read) {
        m_nLastFileError = errno ? errno : EIO;
        return win::FALSE;
    }
    m_nLastFileError = 0;
    m_aLines = std::move(lines);
    m_nSourceEncoding = encoding;
    m_nCRLFMode = mode;
    m_bInit = win::TRUE;
    ResetHistory();
    if (m_bModified)
        SetModified(win::FALSE);
    SetLanguageFromFileName(path);
    NotifyViews(nullptr, nullptr, UPDATE_RESET, -1);
    return win::TRUE;
}

win::BOOL CCrystalTextBuffer::SaveToFile(const char* path, int lineEndMode, win::BOOL clearModified) {
    m_strKeptTempFile.clear();
    auto fail = [this](int error) {
        m_nLastFileError = error ? error : EIO;
        return win::FALSE;
    };
    if (!path || !*path)
        return fail(ENOENT);
    const std::string target = ResolveLinks(path);
    if (target.empty())
        return fail(errno);

    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    // A file without write permission is not replaced, also for a user
    // whom the system would let rename over it.
    if (exists && S_ISREG(old.st_mode) && ((old.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0))
        return fail(EACCES);

    std::string temp = FolderOf(target) + "/CREXXXXXX";
    Fd fd(::mkstemp(temp.data()));
    if (fd.Get() < 0)
        return fail(errno);
    auto discard = [&](int error) {
        fd.Close();
        ::unlink(temp.c_str());
        return fail(error);
    };

    const char* lineEnd = LineEndString(lineEndMode >= 0 && lineEndMode <= 2 ? lineEndMode : m_nCRLFMode);
    const std::size_t lineEndLength = std::strlen(lineEnd);
    const int encoding = IsCharsetIndex(m_nSourceEncoding) ? m_nSourceEncoding : -1;
    BlockWriter writer(fd.Get());
    const std::size_t count = m_aLines.size();
    for (std::size_t i = 0; i < count; ++i) {
        const SLineInfo& line = m_aLines[i];
        if (!writer.Put(line.m_pcLine.get(), static_cast<std::size_t>(line.m_nLength), encoding) ||
            (i + 1 < count && !writer.Put(lineEnd, lineEndLength, -1)))
            return discard(errno);
    }
    if (!writer.Flush() || ::fsync(fd.Get()) != 0)
        return discard(errno);
    if (exists && S_ISREG(old.st_mode)) {
        if (::fchmod(fd.Get(), old.st_mode & 07777) != 0)
            return discard(errno);
        // Only a privileged user may give the file away; others keep it.
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid())
            (void)!::fchown(fd.Get(), old.st_uid, old.st_gid);
    } else if (::fchmod(fd.Get(), NewFileMode()) != 0) {
        return discard(errno);
    }
    if (!fd.Close())
        return discard(errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        // The text is safe in the temporary file; the caller names it.
        m_strKeptTempFile = temp;
        return fail(errno);
    }
    Fd folder(::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() >= 0)
        ::fsync(folder.Get());

    m_nLastFileError = 0;
    if (clearModified) {
        SetModified(win::FALSE);
        m_nSyncPosition = m_nUndoPosition;
    }
    return win::TRUE;
}

} // namespace editors
