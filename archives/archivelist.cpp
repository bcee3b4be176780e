// Recognition and the list builders; see archivelist.h. The ZIP builder
// walks the ZIP library's members one request at a time (functions 1 and
// 2); the names keep the case they were stored with, since the files are
// extracted under them: lower-casing short names is the view's business.
#include "archives/archivelist.h"

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/appfolders.h"
#include "core/fileclass.h"
#include "core/localpath.h"
#include "platform/base/memory.h"

namespace {

// Recognises an archive's format and lists its members into a block of records held by
// g_archiveState. ListArchiveFile is the way in: it clears the state, finds the format when asked
// to detect it, and runs the builder from kFormats. The ZIP builder first asks the library for the
// member count, then allocates the block and fetches one member per call. Totals grow during that
// walk, while the count and path are set only once it is complete. A builder that fails just
// returns 0 and leaves the cleanup to ListArchiveFile.
std::string LowerExtension(const std::string& path) {
    std::string ext = PathFindExt(path.c_str());
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Opens for reading and writing, and holds no bytes.
bool IsFileEmpty(const std::string& path) {
    // Asking for write access makes a read-only file, or a folder, fail here and count as not
    // empty.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat info {};
    // A file that opens but cannot be measured counts as empty.
    const bool empty = ::fstat(fd, &info) != 0 || info.st_size == 0;
    ::close(fd);
    return empty;
}

// The readers of the other formats join this table with their builders.
struct ArchiveFormat {
    int code;
    ArchiveListBuilder build;
};

constexpr ArchiveFormat kFormats[] = {
    {kArchiveZip, &ListZipArchive},
};

} // namespace

bool IsUueFileName(const std::string& path) {
    // Keeps the index size - 4 below from wrapping around. In "a.uue" that index is 1, the dot.
    if (path.size() < 4)
        return false;
    return LowerExtension(path) == "uue" && path[path.size() - 4] == '.';
}
bool IsArjFileName(const std::string& path) { return LowerExtension(path) == "arj"; }
bool IsLzhFileName(const std::string& path) { return LowerExtension(path) == "lzh"; }
bool IsCabFileName(const std::string& path) { return LowerExtension(path) == "cab"; }

void ResetArchiveState() {
    // The path and the entry block are left alone: ClearArchiveState adds the path, and neither of
    // them frees the block.
    g_archiveState.archiveType = 0;
    g_archiveState.entryCount = 0;
    g_archiveState.totalUncompressed = 0;
    g_archiveState.totalCompressed = 0;
}

void ClearArchiveState() {
    g_archiveState.listPath.clear();
    ResetArchiveState();
}

ArchiveListBuilder FindListBuilder(int code) {
    for (const ArchiveFormat& format : kFormats)
        if (format.code == code)
            return format.build;
    // A format can be recognised and still have no builder; ListArchiveFile then returns 0 for it.
    return nullptr;
}

int RecogniseArchive(const std::string& path) {
    // The name tests see only the last part of the path and the first match wins. The tests on the
    // file itself come last and take the whole path.
    const std::string name = PathFindName(path.c_str());
    if (IsUueFileName(name))
        return kArchiveUue;
    if (IsMimeFileName(name.c_str()))
        return kArchiveMime;
    if (IsGzipFileName(name.c_str()))
        return kArchiveGzip;
    if (IsTarFileName(name.c_str()))
        return kArchiveTar;
    if (IsBinHexFileName(name.c_str()))
        return kArchiveBinHex;
    if (IsCabFileName(name))
        return kArchiveCab;
    if (IsArjFileName(name))
        return kArchiveArj;
    if (IsLzhFileName(name))
        return kArchiveLha;
    // An empty file counts as a ZIP archive here, although ListZipArchive finds no members in it
    // and returns 0.
    if (RunDunzip(path) || IsFileEmpty(path))
        return kArchiveZip;
    return 0;
}

int ListArchiveFile(const std::string& path, int code) {
    if (path.empty())
        return 0;
    // The copy is made before the state is cleared, because a caller may pass
    // g_archiveState.listPath itself. It holds at most 259 bytes.
    const std::string copy = path.substr(0, 259);
    ClearArchiveState();
    // Only the low 16 bits carry the format: 0x10001 is taken as 1.
    code &= 0xFFFF;
    if (code == kArchiveDetect)
        code = RecogniseArchive(copy);
    const ArchiveListBuilder build = FindListBuilder(code);
    const int listed = build ? build(copy) : 0;
    if (listed == 0) {
        // A block a failed builder made goes to no view.
        if (g_archiveState.entryBlock) {
            // Undoes the lock that AllocateEntryBlock left on the block.
            win::GlobalUnlock(g_archiveState.entryBlock);
            win::GlobalFree(g_archiveState.entryBlock);
            g_archiveState.entryBlock = nullptr;
        }
        ClearArchiveState();
    }
    return listed;
}

ArchiveEntry* AllocateEntryBlock(std::size_t count) {
    // A block still held by the state is freed, so a view that goes on using its records must have
    // taken the block out of the state before the next listing.
    if (g_archiveState.entryBlock) {
        win::GlobalUnlock(g_archiveState.entryBlock);
        win::GlobalFree(g_archiveState.entryBlock);
    }
    g_archiveState.entryBlock = win::GlobalAlloc(win::GMEM_MOVEABLE | win::GMEM_ZEROINIT, count * sizeof(ArchiveEntry));
    if (!g_archiveState.entryBlock)
        return nullptr;
    // The block stays locked, which keeps the returned pointer valid while the records are filled
    // and read.
    return static_cast<ArchiveEntry*>(win::GlobalLock(g_archiveState.entryBlock));
}

void SetFolderPartLength(ArchiveEntry& entry) {
    const char* end = static_cast<const char*>(std::memchr(entry.name, '\0', sizeof entry.name));
    const std::size_t length = end ? static_cast<std::size_t>(end - entry.name) : sizeof entry.name;
    const std::string name(entry.name, length);
    // The length leaves out the backslash: "Docs\Sub\a.txt" gives 8, and "a.txt" gives 0.
    const std::size_t slash = name.rfind('\\');
    entry.folderLength = slash == std::string::npos ? 0 : static_cast<std::uint16_t>(slash);
}

void MarkLongFileName(ArchiveEntry& entry) {
    const char* name = entry.name;
    if (entry.folderLength != 0)
        name += entry.folderLength + 1;
    // The bound shrinks by the folder part skipped above, so the scan ends with the array.
    const std::size_t length = strnlen(name, sizeof entry.name - static_cast<std::size_t>(name - entry.name));
    const std::string part(name, length);
    const std::size_t dot = part.find('.');
    bool isLong;
    // The test is for the 8.3 form. "README.TXT" has its dot at 6 and 10 - 6 = 4, so it is short;
    // "index.html" has 10 - 5 = 5 and is long, as is a name with two dots. Without a dot, up to 11
    // characters pass as short.
    if (dot == std::string::npos)
        isLong = part.size() > 11;
    else
        isLong = part.find('.', dot + 1) != std::string::npos || dot > 8 || part.size() - dot > 4;
    if (isLong)
        entry.attributes |= kArchiveAttrLongName;
}

int ListZipArchive(const std::string& path) {
    UnzipRequest request;
    InitUnzipRequest(&request);
    request.function = kUnzipCount;
    request.archivePath = path.c_str();
    request.quiet = 1;
    const int opened = dunzipS(&request);
    // "File not found" is accepted along with success, so the count decides whether there is
    // anything to list.
    if ((opened != kUnzipOk && opened != kUnzipFileNotFound) || request.count == 0)
        return 0;
    const std::size_t count = request.count;
    ArchiveEntry* entries = AllocateEntryBlock(count);
    if (!entries)
        return 0;
    unsigned char item[kItemInfoSize];
    // The same request is used again, so the path and the quiet setting carry over to the member
    // calls.
    request.function = kUnzipNextItem;
    request.itemInfo = item;
    for (std::size_t i = 0; i < count; ++i) {
        if (dunzipS(&request) != kUnzipOk)
            return 0;
        ArchiveEntry entry;
        // The item buffer is plain bytes with no alignment promised for a record, hence the copy.
        // It relies on the library's item beginning with the layout of ArchiveEntry.
        std::memcpy(&entry, item, sizeof entry);
        // A name that fills the array loses its last character to the NUL.
        entry.name[sizeof entry.name - 1] = '\0';
        // The folder and file parts are found by backslash alone, so this must come before
        // SetFolderPartLength.
        std::replace(entry.name, entry.name + sizeof entry.name, '/', '\\');
        if (entry.folderLength != 0)
            SetFolderPartLength(entry);
        // Added to what is there: the totals are right only if the state was cleared first, as
        // ListArchiveFile does.
        g_archiveState.totalUncompressed += entry.uncompressedSize;
        g_archiveState.totalCompressed += entry.compressedSize;
        std::memcpy(&entries[i], &entry, sizeof entry);
    }
    g_archiveState.entryCount = static_cast<win::LONG>(count);
    g_archiveState.listPath = path;
    return 1;
}
