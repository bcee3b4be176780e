// The program's own archives on disk.
#include "ftpclient/ownarchive.h"

#include <cstring>
#include <filesystem>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archives/ziplib.h"
#include "core/app.h"
#include "ftpclient/sitefile.h"
#include "platform/base/folders.h"

// Reads the first member of a ZIP archive into memory and replaces an archive in one step. Reading
// makes two calls with one request: the first fetches the member's record, whose size sets the
// buffer, the second unpacks into it. Replacing builds the new file in a private folder beside the
// old one and renames it into place; ScopedPath objects remove what is left on every return.
bool IsFileEmpty(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
}

ScopedPath::~ScopedPath() {
    if (!path.empty())
        folder ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
}

bool SyncPath(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    // close stands first so that it runs even after a failed fsync; otherwise the descriptor would
    // leak.
    return ::close(fd) == 0 && synced;
}

ArchiveRead ReadArchiveMember(const std::string& path, const std::string& password, std::uint32_t maxSize,
                              std::vector<std::uint8_t>& member) {
    UnzipRequest request;
    InitUnzipRequest(&request);
    alignas(ArchiveEntry) std::uint8_t info[kItemInfoSize] = {};
    request.archivePath = path.c_str();
    request.itemIndex = 0;
    request.overwrite = 1;
    request.quiet = 1;
    request.noFolders = 1;
    request.option56 = 1;
    request.option60 = 0;
    request.flags |= kUnzipFlagReader;
    request.itemInfo = info;
    request.passwordSet = 1;
    request.password = password.c_str();
    request.messageCallback = &UnzipMessageCallback;
    request.messageUserData = g_hMainWnd;
    request.function = kUnzipItemInfo;
    int result = dunzipS(&request);
    if (result == kUnzipSkipped)
        return ArchiveRead::WrongPassword;
    if (result != kUnzipOk)
        return ArchiveRead::NoArchive;
    ArchiveEntry entry;
    std::memcpy(&entry, info, sizeof entry);
    // Checked before the buffer is allocated, so a record that claims a huge size costs no memory.
    if (entry.uncompressedSize > maxSize)
        return ArchiveRead::Failed;
    try {
        member.assign(entry.uncompressedSize, 0);
    } catch (const std::bad_alloc&) {
        return ArchiveRead::NoArchive;
    }
    request.function = kUnzipToMemory;
    request.memoryBuffer = member.data();
    request.memorySize = entry.uncompressedSize;
    result = dunzipS(&request);
    if (result == kUnzipOk)
        return ArchiveRead::Ok;
    return result == kUnzipSkipped ? ArchiveRead::WrongPassword : ArchiveRead::Failed;
}

bool ReplaceArchive(const std::string& path, const std::function<int(const std::string& archive)>& zip) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty())
        folder = ".";
    win::CreateFolderPath(folder);
    // Beside the target, so that the later rename stays on one file system.
    std::string work = folder + "/.hrblXXXXXX";
    if (!::mkdtemp(work.data()))
        return false;
    // Declared before the archive and so destroyed after it: rmdir only removes an empty folder.
    ScopedPath workFolder{work, true};
    ScopedPath archive{work + "/" + std::filesystem::path(path).filename().string()};
    if (zip(archive.path) != kZipOk)
        return false;
    // Passwords and paths are inside: owner-only, whatever the library made.
    if (::chmod(archive.path.c_str(), 0600) != 0 || !SyncPath(archive.path, O_RDONLY))
        return false;
    if (::rename(archive.path.c_str(), path.c_str()) != 0)
        return false;
    // The file has moved; an empty path tells the destructor to leave it alone.
    archive.path.clear();
    // Makes the rename itself durable; its result is ignored because the new archive is already in
    // place.
    SyncPath(folder, O_RDONLY | O_DIRECTORY);
    return true;
}
