// The two request entry points over the reader and the writer: dunzipS
// lists and extracts, dzipS creates and changes archives. Each call runs
// to its end on the calling thread; a call made again from inside one of
// its own callbacks is refused as busy.
#include "archives/ziplib.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include "archives/zipaes.h"
#include "archives/zipformat.h"
#include "archives/zipreader.h"
#include "archives/zipwriter.h"

using namespace zipformat;

namespace {

constexpr std::array<const char*, 51> kUnzipTexts = {
    "", "", "Unexpected end of zip file", "Zip file structure invalid", "Out of memory", "Out of memory", "", "",
    "", "File not found", "", "No files to test, extract, etc.",
    "The same disk volume can not be used as both the source and destination", "", "", "", "", "", "", "", "",
    "", "", "", "", "Index out of bounds", "", "", "Error creating output file", "Error opening archive", "", "",
    "", "", "", "", "", "", "", "Bad CRC", "Application cancelled operation", "File skipped, encrypted",
    "File skipped, unknown compression method", "", "Bad or missing decrypt code", "Busy, can't enter now",
    "Can't extract a Volume ID item", "Command syntax error", "Operation cancelled", "Operation skipped",
    "Disk full"};

constexpr std::array<const char*, 22> kZipTexts = {
    "", "Busy, can't enter now", "Unexpected end of zip file", "Zip file structure invalid", "Out of memory",
    "Internal logic error", "Entry too big to split", "Invalid comment format",
    "Zip file invalid or insufficient memory", "Application cancelled operation", "Temporary file failure",
    "Input file read failure", "Nothing to do!", "Missing or empty zip file",
    "Output file write failure, possible disk full", "Could not create output file",
    "Invalid combination of control parameters", "Could not complete operation",
    "File not found or no read permission", "Media Error Encountered",
    "Invalid combination of Multi-Volume control parameters", "Improper use of Multi-Volume Zip file"};

// Message-box answers of the callbacks.
constexpr int kIdCancel = 2;
constexpr int kIdYesToAll = 5;
constexpr int kIdYes = 6;
constexpr int kIdNoToAll = 11;
constexpr int kMessageFileExists = 8;
constexpr int kMessageInputMissing = 2;
constexpr int kMessageInputUnreadable = 3;
constexpr int kMessageWriteFailed = 4;
constexpr int kMessageError = 11;

// Refuses a call made from inside a callback of a call still running on this thread.
class ReentryGuard {
public:
    explicit ReentryGuard(bool& flag) : m_flag(flag), m_entered(!flag) { m_flag = true; }
    ~ReentryGuard() {
        if (m_entered)
            m_flag = false;
    }
    ReentryGuard(const ReentryGuard&) = delete;
    ReentryGuard& operator=(const ReentryGuard&) = delete;
    bool Entered() const { return m_entered; }

private:
    bool& m_flag;
    bool m_entered;
};

thread_local bool t_inUnzip = false;
thread_local bool t_inZip = false;

bool EqualNoCase(char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// '*' any run, '?' one character, letters without regard to case; "*.*" is everything.
bool MatchesWildcard(const char* pattern, const char* text) {
    if (std::strcmp(pattern, "*.*") == 0)
        return true;
    const char* starPattern = nullptr;
    const char* starText = nullptr;
    while (*text != '\0') {
        if (*pattern == '*') {
            starPattern = ++pattern;
            starText = text;
        } else if (*pattern == '?' || (*pattern != '\0' && EqualNoCase(*pattern, *text))) {
            ++pattern;
            ++text;
        } else if (starPattern != nullptr) {
            pattern = starPattern;
            text = ++starText;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

std::string FilePart(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The rule of short DOS names: 8 characters, a dot and 3 more.
bool IsShortName(const std::string& name) {
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos)
        return name.size() <= 11;
    if (name.find('.', dot + 1) != std::string::npos)
        return false;
    return dot <= 8 && name.size() - dot <= 4;
}

// ---------------------------------------------------------------- unzip

int UnzipResult(ZipFault fault, bool toDisk) {
    switch (fault) {
    case ZipFault::kNone: return kUnzipOk;
    case ZipFault::kMissing: return kUnzipFileNotFound;
    case ZipFault::kOpen:
    case ZipFault::kRead: return kUnzipOpenFailed;
    case ZipFault::kStructure:
    case ZipFault::kTooLarge: return kUnzipBadStructure;
    case ZipFault::kTruncated: return kUnzipUnexpectedEnd;
    case ZipFault::kMethod: return kUnzipUnknownMethod;
    case ZipFault::kPassword: return toDisk ? kUnzipBadPassword : kUnzipSkipped;
    case ZipFault::kDamaged: return kUnzipBadCrc;
    case ZipFault::kOutputFull: return kUnzipOutOfMemory;
    case ZipFault::kCreate: return kUnzipCreateFailed;
    case ZipFault::kWrite: return kUnzipDiskFull;
    case ZipFault::kCancelled: return kUnzipCancelledByApp;
    }
    return kUnzipBadStructure;
}

// Function 2 walks the members one call at a time: the directory read by
// function 1 is kept while the file stays the same.
struct ListingCache {
    std::mutex lock;
    std::string path;
    struct stat identity {};
    std::vector<ZipMember> members;
};

ListingCache& Listing() {
    static ListingCache cache;
    return cache;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Runs use on the archive's members, read again only when the file changed.
template <typename Use>
ZipFault WithListing(const char* path, Use&& use) {
    ListingCache& cache = Listing();
    std::lock_guard<std::mutex> hold(cache.lock);
    struct stat identity {};
    const bool known = ::stat(path, &identity) == 0;
    if (!known || cache.path != path || !SameFile(identity, cache.identity)) {
        ZipReader reader;
        cache.path.clear();
        cache.members.clear();
        if (const ZipFault fault = reader.Open(path); fault != ZipFault::kNone)
            return fault;
        cache.members = reader.Members();
        if (known) {
            cache.path = path;
            cache.identity = identity;
        }
    }
    use(cache.members);
    return ZipFault::kNone;
}

void FillEntry(const ZipMember& member, std::size_t index, void* itemInfo) {
    std::memset(itemInfo, 0, kItemInfoSize);
    ArchiveEntry entry{};
    entry.index = static_cast<std::uint16_t>(index);
    entry.uncompressedSize = member.uncompressedSize;
    entry.compressedSize = member.compressedSize;
    entry.method = member.DataMethod();
    entry.crc = member.crc;
    std::snprintf(entry.date, sizeof entry.date, "%s", DosDateText(member.modified).c_str());
    std::string name = member.name.substr(0, sizeof entry.name - 1);
    std::replace(name.begin(), name.end(), '/', '\\');
    std::memcpy(entry.name, name.data(), name.size());
    const std::size_t slash = name.rfind('\\');
    entry.folderLength = slash == std::string::npos ? 0 : static_cast<std::uint16_t>(slash);

    const std::string filePart = FilePart(member.name);
    if (member.Host() == kHostUnix) {
        if (member.UnixMode() != 0 && (member.UnixMode() & 0222) == 0)
            entry.attributes |= kArchiveAttrReadOnly;
        if (!filePart.empty() && filePart[0] == '.')
            entry.attributes |= kArchiveAttrHidden;
    } else {
        entry.attributes |= member.externalAttributes &
                            (kArchiveAttrReadOnly | kArchiveAttrHidden | kArchiveAttrSystem | kArchiveAttrArchive);
    }
    if (member.IsEncrypted())
        entry.attributes |= kArchiveAttrEncrypted;
    // Names from hosts other than DOS keep their case: they count as long names.
    if (member.Host() != kHostDos || !IsShortName(filePart))
        entry.attributes |= kArchiveAttrLongName;
    std::memcpy(itemInfo, &entry, sizeof entry);
}

std::optional<std::string> RequestPassword(const UnzipRequest& request) {
    if (request.passwordSet == 0 || request.password == nullptr)
        return std::nullopt;
    return std::string(request.password);
}

// The member's path below the target folder, as safe components: no
// absolute start, drive, "." or "..", whichever separator the name used.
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

// Extraction to disk of the chosen members under one target folder,
// walked by descriptors so that no symlink on the way leads outside it.
class DiskExtraction {
public:
    DiskExtraction(UnzipRequest& request, const ZipReader& reader, int targetFd)
        : m_request(request), m_reader(reader), m_targetFd(targetFd), m_password(RequestPassword(request)) {}

    int Run(const std::vector<std::size_t>& chosen) {
        const std::vector<ZipMember>& members = m_reader.Members();
        int first = kUnzipOk;
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            const ZipMember& member = members[chosen[i]];
            if (m_request.statusCallback != nullptr) {
                const std::string text = "Extracting " + std::to_string(i + 1) + " of " +
                                         std::to_string(chosen.size()) + " " + member.name;
                if (m_request.statusCallback(text.c_str(), 0, m_request.statusUserData) != 0)
                    return kUnzipCancelledByApp;
            }
            // A member that cannot be written is reported at the end; the
            // others still come out, unless the user or the disk says stop.
            const int result = ExtractMember(member);
            if (result == kUnzipCancelledByApp || result == kUnzipBadPassword || result == kUnzipDiskFull)
                return result;
            if (first == kUnzipOk)
                first = result;
        }
        return first;
    }

private:
    enum class Decision { kWrite, kSkip, kCancel };

    int ExtractMember(const ZipMember& member) {
        std::vector<std::string> parts = SafeComponents(member.name);
        const bool folder = member.IsFolder();
        if (m_request.noFolders != 0) {
            if (folder || parts.empty())
                return kUnzipOk;
            parts.erase(parts.begin(), parts.end() - 1);
        }
        if (parts.empty())
            return kUnzipOk;
        const std::size_t folderParts = folder ? parts.size() : parts.size() - 1;
        UniqueFd owned;
        int dirFd = m_targetFd;
        for (std::size_t i = 0; i < folderParts; ++i) {
            UniqueFd next = OpenFolder(dirFd, parts[i]);
            if (!next.IsOpen())
                return kUnzipCreateFailed;
            owned = std::move(next);
            dirFd = owned.Get();
        }
        if (folder)
            return kUnzipOk;
        std::string shown;
        for (const std::string& part : parts)
            shown += (shown.empty() ? "" : "/") + part;
        return WriteFile(dirFd, parts.back(), shown, member);
    }

    static UniqueFd OpenFolder(int parentFd, const std::string& name) {
        ::mkdirat(parentFd, name.c_str(), 0777);
        return UniqueFd(::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }

    Decision DecideExisting(const ZipMember& member, const struct stat& existing, const std::string& shownName) {
        if (m_request.newerOnly != 0 && member.modified.Packed() <= DosFromTime(existing.st_mtime).Packed())
            return Decision::kSkip;
        if (m_request.overwrite != 0 || m_answerAll == kIdYesToAll)
            return Decision::kWrite;
        if (m_request.quiet != 0 || m_answerAll == kIdNoToAll || m_request.messageCallback == nullptr)
            return Decision::kSkip;
        char text[512];
        char title[512] = "";
        std::snprintf(text, sizeof text, "%s exists", shownName.c_str());
        const int answer = m_request.messageCallback(kMessageFileExists, 0, 0, 0, text, title, m_request.messageUserData);
        if (answer == kIdYesToAll || answer == kIdNoToAll)
            m_answerAll = answer;
        if (answer == kIdCancel)
            return Decision::kCancel;
        return answer == kIdYes || answer == kIdYesToAll ? Decision::kWrite : Decision::kSkip;
    }

    // shownName: the file's path below the target, for the question.
    int WriteFile(int dirFd, const std::string& name, const std::string& shownName, const ZipMember& member) {
        struct stat existing {};
        if (::fstatat(dirFd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(existing.st_mode))
                return kUnzipCreateFailed;
            switch (DecideExisting(member, existing, shownName)) {
            case Decision::kSkip: return kUnzipOk;
            case Decision::kCancel: return kUnzipCancelledByApp;
            case Decision::kWrite: break;
            }
        }
        const std::string* password = m_password ? &*m_password : nullptr;
        if (const ZipFault fault = m_reader.CheckPassword(member, password); fault != ZipFault::kNone)
            return UnzipResult(fault, true);
        std::string tempName;
        UniqueFd out = CreateTemp(dirFd, name, FileMode(member), &tempName);
        if (!out.IsOpen())
            return kUnzipCreateFailed;
        ZipFault fault = m_reader.Extract(member, password, [&out](const unsigned char* data, std::size_t size) {
            return WriteAll(out.Get(), data, size) ? ZipFault::kNone : ZipFault::kWrite;
        });
        if (fault == ZipFault::kNone) {
            const std::time_t when = TimeFromDos(member.modified);
            const struct timespec times[2] = {{when, 0}, {when, 0}};
            ::futimens(out.Get(), times);
            if (!out.Close())
                fault = ZipFault::kWrite;
        }
        if (fault == ZipFault::kNone && ::renameat(dirFd, tempName.c_str(), dirFd, name.c_str()) != 0)
            fault = ZipFault::kCreate;
        if (fault != ZipFault::kNone) {
            ::unlinkat(dirFd, tempName.c_str(), 0);
            return UnzipResult(fault, true);
        }
        return kUnzipOk;
    }

    // Link members become plain files holding the link text: never links.
    static mode_t FileMode(const ZipMember& member) {
        mode_t mode = 0666;
        if (!member.IsSymlink() && member.UnixMode() != 0)
            mode = member.UnixMode() & 0777;
        if (member.Host() != kHostUnix && (member.externalAttributes & kArchiveAttrReadOnly) != 0)
            mode &= ~0222u;
        return mode;
    }

    static UniqueFd CreateTemp(int dirFd, const std::string& name, mode_t mode, std::string* tempName) {
        std::random_device random;
        for (int attempt = 0; attempt < 16; ++attempt) {
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(random()));
            *tempName = "." + name.substr(0, 200) + suffix;
            // The creating open may write even where the mode gives no write bit.
            const int fd =
                ::openat(dirFd, tempName->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd >= 0)
                return UniqueFd(fd);
            if (errno != EEXIST)
                break;
        }
        return UniqueFd();
    }

    UnzipRequest& m_request;
    const ZipReader& m_reader;
    int m_targetFd;
    std::optional<std::string> m_password;
    int m_answerAll = 0;
};

std::vector<std::size_t> ChooseMembers(const UnzipRequest& request, const std::vector<ZipMember>& members) {
    std::vector<std::size_t> chosen;
    const char* spec = request.fileSpec != nullptr && request.fileSpec[0] != '\0' ? request.fileSpec : "*.*";
    for (std::size_t i = 0; i < members.size(); ++i) {
        std::string name = members[i].name;
        std::replace(name.begin(), name.end(), '/', '\\');
        if (MatchesWildcard(spec, name.c_str()) || MatchesWildcard(spec, FilePart(name).c_str()))
            chosen.push_back(i);
    }
    return chosen;
}

int ExtractToDisk(UnzipRequest& request) {
    if (request.targetFolder == nullptr || request.targetFolder[0] == '\0')
        return kUnzipSyntaxError;
    ZipReader reader;
    if (const ZipFault fault = reader.Open(request.archivePath); fault != ZipFault::kNone)
        return UnzipResult(fault, true);
    std::vector<std::size_t> chosen;
    if (request.itemIndex >= 0) {
        if (static_cast<std::size_t>(request.itemIndex) >= reader.Members().size())
            return kUnzipIndexOutOfBounds;
        chosen.push_back(static_cast<std::size_t>(request.itemIndex));
    } else {
        chosen = ChooseMembers(request, reader.Members());
    }
    if (chosen.empty())
        return kUnzipNothingToDo;
    ::mkdir(request.targetFolder, 0777);
    UniqueFd target(::open(request.targetFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!target.IsOpen())
        return kUnzipCreateFailed;
    return DiskExtraction(request, reader, target.Get()).Run(chosen);
}

// Functions 7 and 9: one member by number, the password tested first.
int OpenIndexed(const UnzipRequest& request, ZipReader& reader, const ZipMember** member) {
    if (const ZipFault fault = reader.Open(request.archivePath); fault != ZipFault::kNone)
        return UnzipResult(fault, false);
    if (request.itemIndex < 0 || static_cast<std::size_t>(request.itemIndex) >= reader.Members().size())
        return kUnzipIndexOutOfBounds;
    *member = &reader.Members()[static_cast<std::size_t>(request.itemIndex)];
    const std::optional<std::string> password = RequestPassword(request);
    return UnzipResult(reader.CheckPassword(**member, password ? &*password : nullptr), false);
}

int ItemInfo(UnzipRequest& request) {
    if (request.itemInfo == nullptr)
        return kUnzipSyntaxError;
    ZipReader reader;
    const ZipMember* member = nullptr;
    if (const int result = OpenIndexed(request, reader, &member); result != kUnzipOk)
        return result;
    // The check byte lets one wrong password in 256 through: an encrypted
    // member is decoded once more so that the answer to "which password"
    // is certain before the caller allocates and extracts.
    if (member->IsEncrypted()) {
        const std::optional<std::string> password = RequestPassword(request);
        const ZipFault fault = reader.Extract(*member, password ? &*password : nullptr,
                                              [](const unsigned char*, std::size_t) { return ZipFault::kNone; });
        if (fault != ZipFault::kNone)
            return UnzipResult(fault, false);
    }
    FillEntry(*member, static_cast<std::size_t>(request.itemIndex), request.itemInfo);
    return kUnzipOk;
}

int ExtractToMemory(UnzipRequest& request) {
    if (request.memoryBuffer == nullptr && request.memorySize != 0)
        return kUnzipSyntaxError;
    ZipReader reader;
    const ZipMember* member = nullptr;
    if (const int result = OpenIndexed(request, reader, &member); result != kUnzipOk)
        return result;
    if (member->uncompressedSize > request.memorySize)
        return kUnzipOutOfMemory;
    auto* out = static_cast<unsigned char*>(request.memoryBuffer);
    std::size_t filled = 0;
    const std::optional<std::string> password = RequestPassword(request);
    const ZipFault fault =
        reader.Extract(*member, password ? &*password : nullptr, [&](const unsigned char* data, std::size_t size) {
            if (size > request.memorySize - filled)
                return ZipFault::kOutputFull;
            std::memcpy(out + filled, data, size);
            filled += size;
            return ZipFault::kNone;
        });
    return UnzipResult(fault, false);
}

int CountMembers(UnzipRequest& request) {
    request.count = 0;
    request.reserved80[0] = 0;
    const ZipFault fault = WithListing(request.archivePath, [&](const std::vector<ZipMember>& members) {
        request.count = static_cast<std::uint32_t>(members.size());
    });
    return UnzipResult(fault, false);
}

// The walk's position lives in the request, so each request walks on its own.
int NextItem(UnzipRequest& request) {
    if (request.itemInfo == nullptr)
        return kUnzipSyntaxError;
    int result = kUnzipOk;
    const ZipFault fault = WithListing(request.archivePath, [&](const std::vector<ZipMember>& members) {
        const std::uint32_t next = request.reserved80[0];
        if (next >= members.size()) {
            result = kUnzipNothingToDo;
            return;
        }
        FillEntry(members[next], next, request.itemInfo);
        request.reserved80[0] = next + 1;
    });
    return fault != ZipFault::kNone ? UnzipResult(fault, false) : result;
}

// ---------------------------------------------------------------- zip

int ZipResult(ZipFault fault) {
    switch (fault) {
    case ZipFault::kNone: return kZipOk;
    case ZipFault::kMissing:
    case ZipFault::kOpen: return kZipFileNotFound;
    case ZipFault::kRead: return kZipReadFailure;
    case ZipFault::kStructure:
    case ZipFault::kDamaged:
    case ZipFault::kMethod:
    case ZipFault::kPassword: return kZipBadStructure;
    case ZipFault::kTruncated: return kZipUnexpectedEnd;
    case ZipFault::kTooLarge: return kZipIncomplete;
    case ZipFault::kCreate: return kZipCreateFailed;
    case ZipFault::kWrite:
    case ZipFault::kOutputFull: return kZipWriteFailure;
    case ZipFault::kCancelled: return kZipCancelled;
    }
    return kZipInternalError;
}

// One file to put into the archive.
struct ZipInput {
    std::string path;
    std::string memberName;
    struct stat info {};
};

class ZipJob {
public:
    explicit ZipJob(ZipRequest& request) : m_request(request) {}

    int Run();

private:
    int CheckRequest();
    int CollectInputs();
    int AddPath(const std::string& path);
    void AddFolder(const std::string& folder, const std::string& pattern, const std::string& below);
    void AddFile(const std::string& path, const struct stat& info, const std::string& below);
    int LoadArchive(ZipReader& reader, bool* exists, unsigned* mode);
    int Write(const ZipReader* existing, unsigned mode);
    int AddOne(ZipWriter& writer, const ZipInput& input, std::size_t number, std::size_t total);
    int Fail(int result);
    void Tell(int kind, const std::string& name);
    std::string MemberName(const std::string& path, const std::string& below) const;

    ZipRequest& m_request;
    ZipWriteOptions m_options;
    std::vector<ZipInput> m_inputs;
    struct stat m_archiveInfo {};
    bool m_archiveKnown = false;
};

void ZipJob::Tell(int kind, const std::string& name) {
    if (m_request.messageCallback == nullptr)
        return;
    char text[512];
    char title[512] = "";
    std::snprintf(text, sizeof text, "%s", name.c_str());
    m_request.messageCallback(kind, 0, 0, 0, text, title, m_request.messageUserData);
}

int ZipJob::Fail(int result) {
    if (result != kZipOk && result != kZipCancelled && m_request.messageCallback != nullptr) {
        char text[512];
        char title[512] = "";
        std::snprintf(text, sizeof text, "%s", ZipResultText(result).c_str());
        m_request.messageCallback(kMessageError, 0, result, 0, text, title, m_request.messageUserData);
    }
    return result;
}

int ZipJob::CheckRequest() {
    const std::uint32_t function = m_request.function;
    if (m_request.structSize != sizeof(ZipRequest) || m_request.zipPath == nullptr || m_request.zipPath[0] == '\0')
        return kZipBadParameters;
    if (function != kZipFreshen && function != kZipUpdate && function != kZipAdd && function != kZipAddFromMemory)
        return kZipBadParameters;
    if (m_request.volumes != 0)
        return 20;  // "Invalid combination of Multi-Volume control parameters"
    if (m_request.level > 9 || m_request.fileList == nullptr)
        return kZipBadParameters;
    if (function == kZipAddFromMemory && m_request.memorySource == nullptr && m_request.memorySourceSize != 0)
        return kZipBadParameters;
    m_options.level = static_cast<int>(m_request.level);
    const bool password = m_request.passwordSet != 0 && m_request.password != nullptr && m_request.password[0] != '\0';
    if (password) {
        m_options.password = m_request.password;
        if (m_request.encryption == kZipEncryptionNone || m_request.encryption == kZipEncryptionStandard)
            m_options.cipher = ZipCipher::kTraditional;
        else if (m_request.encryption == kZipEncryptionAes && AesSaltSize(static_cast<int>(m_request.aesStrength)) != 0)
            m_options.cipher = ZipCipher::kAes;
        else
            return kZipBadParameters;
        m_options.aesStrength = static_cast<int>(m_request.aesStrength);
    }
    return kZipOk;
}

std::vector<std::string> ParseFileList(const std::string& list) {
    std::vector<std::string> paths;
    // Without quotes the whole text is one path: temporary names may hold blanks.
    if (list.find('"') == std::string::npos) {
        const std::size_t first = list.find_first_not_of(' ');
        if (first != std::string::npos)
            paths.push_back(list.substr(first, list.find_last_not_of(' ') - first + 1));
        return paths;
    }
    std::size_t pos = 0;
    while (pos < list.size()) {
        if (list[pos] == ' ') {
            ++pos;
            continue;
        }
        std::size_t end;
        if (list[pos] == '"') {
            end = list.find('"', pos + 1);
            if (end == std::string::npos)
                end = list.size();
            paths.push_back(list.substr(pos + 1, end - pos - 1));
            pos = end + 1;
        } else {
            end = std::min(list.find(' ', pos), list.size());
            paths.push_back(list.substr(pos, end - pos));
            pos = end;
        }
    }
    return paths;
}

std::string ZipJob::MemberName(const std::string& path, const std::string& below) const {
    if (m_request.noFolderNames != 0)
        return FilePart(path);
    const bool relative = (m_request.flags & kZipFlagRelativeFolders) != 0 && !below.empty();
    const std::string& source = relative ? below : path;
    std::string name;
    for (const std::string& part : SafeComponents(source))
        name += (name.empty() ? "" : "/") + part;
    return name;
}

void ZipJob::AddFile(const std::string& path, const struct stat& info, const std::string& below) {
    if (m_archiveKnown && info.st_dev == m_archiveInfo.st_dev && info.st_ino == m_archiveInfo.st_ino)
        return;  // never the archive into itself
    ZipInput input;
    input.path = path;
    input.memberName = MemberName(path, below);
    input.info = info;
    if (input.memberName.empty())
        return;
    // A later path of the same name replaces the earlier one.
    for (ZipInput& known : m_inputs) {
        if (known.memberName == input.memberName) {
            known = std::move(input);
            return;
        }
    }
    m_inputs.push_back(std::move(input));
}

void ZipJob::AddFolder(const std::string& folder, const std::string& pattern, const std::string& below) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr)
        return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = folder.empty() ? name : folder + "/" + name;
        const std::string relative = below.empty() ? name : below + "/" + name;
        struct stat link {};
        struct stat info {};
        if (::lstat(path.c_str(), &link) != 0 || ::stat(path.c_str(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            // Linked folders are not followed: they could lead round in a circle.
            if (m_request.recurse != 0 && !S_ISLNK(link.st_mode))
                AddFolder(path, pattern, relative);
        } else if (S_ISREG(info.st_mode) && MatchesWildcard(pattern.c_str(), name.c_str())) {
            AddFile(path, info, relative);
        }
    }
}

int ZipJob::AddPath(const std::string& given) {
    std::string path = given;
    const std::size_t slash = path.find_last_of("/\\");
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    if (last.find_first_of("*?") != std::string::npos) {
        const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
        AddFolder(folder, last, std::string());
        return kZipOk;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        Tell(kMessageInputMissing, path);
        return kZipFileNotFound;
    }
    if (S_ISDIR(info.st_mode)) {
        AddFolder(path, "*.*", std::string());
        return kZipOk;
    }
    // Devices and pipes are no files to archive: they cannot be read twice.
    if (!S_ISREG(info.st_mode) || ::access(path.c_str(), R_OK) != 0) {
        Tell(kMessageInputUnreadable, path);
        return kZipFileNotFound;
    }
    AddFile(path, info, FilePart(path));
    return kZipOk;
}

int ZipJob::CollectInputs() {
    if (m_request.function == kZipAddFromMemory) {
        ZipInput input;
        std::vector<std::string> names = ParseFileList(m_request.fileList);
        input.memberName = names.empty() ? std::string() : MemberName(names.front(), std::string());
        if (input.memberName.empty())
            return kZipBadParameters;
        input.info.st_mtime = std::time(nullptr);
        input.info.st_mode = S_IFREG | 0644;
        m_inputs.push_back(std::move(input));
        return kZipOk;
    }
    for (const std::string& path : ParseFileList(m_request.fileList))
        if (const int result = AddPath(path); result != kZipOk)
            return result;
    return m_inputs.empty() ? kZipNothingToDo : kZipOk;
}

// The archive to change, when there is one; an empty file counts as none.
int ZipJob::LoadArchive(ZipReader& reader, bool* exists, unsigned* mode) {
    *exists = false;
    *mode = 0666;
    if (::stat(m_request.zipPath, &m_archiveInfo) != 0) {
        // New archives get the permissions of any new file.
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("Umask:", 0) == 0)
                *mode &= ~static_cast<unsigned>(std::strtoul(line.c_str() + 6, nullptr, 8));
        return kZipOk;
    }
    m_archiveKnown = true;
    *mode = m_archiveInfo.st_mode & 07777;
    if (m_archiveInfo.st_size == 0)
        return kZipOk;
    const ZipFault fault = reader.Open(m_request.zipPath);
    if (fault == ZipFault::kOpen)
        return kZipMissingOrEmpty;
    if (fault != ZipFault::kNone)
        return ZipResult(fault);
    *exists = true;
    return kZipOk;
}

int ZipJob::AddOne(ZipWriter& writer, const ZipInput& input, std::size_t number, std::size_t total) {
    if (m_request.statusCallback != nullptr) {
        const std::string text =
            "Adding " + std::to_string(number) + " of " + std::to_string(total) + " " + input.memberName;
        if (m_request.statusCallback(text.c_str(), 0, m_request.statusUserData) != 0)
            return kZipCancelled;
    }
    ZipNewMember member;
    member.name = input.memberName;
    member.modified = DosFromTime(input.info.st_mtime);
    member.externalAttributes = (static_cast<std::uint32_t>(input.info.st_mode & 0xFFFF) << 16) |
                                ((input.info.st_mode & 0222) == 0 ? kArchiveAttrReadOnly : 0);
    ZipFault fault;
    if (m_request.function == kZipAddFromMemory) {
        MemorySource source(m_request.memorySource, m_request.memorySourceSize);
        fault = writer.AddMember(member, source, m_options);
    } else {
        UniqueFd fd(::open(input.path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd.IsOpen()) {
            Tell(kMessageInputUnreadable, input.path);
            return kZipFileNotFound;
        }
        FileSource source(fd.Get());
        fault = writer.AddMember(member, source, m_options);
        if (fault == ZipFault::kRead)
            Tell(kMessageInputUnreadable, input.path);
    }
    if (fault == ZipFault::kWrite)
        Tell(kMessageWriteFailed, m_request.zipPath);
    return ZipResult(fault);
}

int ZipJob::Write(const ZipReader* existing, unsigned mode) {
    const bool replaceAlways = m_request.function == kZipAdd || m_request.function == kZipAddFromMemory;
    const bool addNew = m_request.function != kZipFreshen;
    std::map<std::string, std::size_t> byName;
    for (std::size_t i = 0; i < m_inputs.size(); ++i)
        byName[m_inputs[i].memberName] = i;

    // What goes where: kept members in their place, replacements in the
    // place of the member they replace, new files at the end.
    struct Step {
        const ZipMember* kept = nullptr;
        const ZipInput* input = nullptr;
    };
    std::vector<Step> steps;
    std::vector<bool> placed(m_inputs.size(), false);
    if (existing != nullptr) {
        for (const ZipMember& member : existing->Members()) {
            const auto found = byName.find(member.name);
            if (found == byName.end()) {
                steps.push_back({&member, nullptr});
                continue;
            }
            const ZipInput& input = m_inputs[found->second];
            placed[found->second] = true;
            const bool newer = DosFromTime(input.info.st_mtime).Packed() > member.modified.Packed();
            if (replaceAlways || newer)
                steps.push_back({nullptr, &input});
            else
                steps.push_back({&member, nullptr});
        }
    }
    for (std::size_t i = 0; i < m_inputs.size(); ++i)
        if (!placed[i] && addNew)
            steps.push_back({nullptr, &m_inputs[i]});
    const std::size_t total =
        static_cast<std::size_t>(std::count_if(steps.begin(), steps.end(), [](const Step& s) { return s.input; }));
    if (total == 0)
        return kZipNothingToDo;

    ZipWriter writer;
    if (writer.Begin(m_request.zipPath, mode) != ZipFault::kNone) {
        Tell(kMessageWriteFailed, m_request.zipPath);
        return kZipCreateFailed;
    }
    std::size_t number = 0;
    for (const Step& step : steps) {
        if (step.kept != nullptr) {
            if (const ZipFault fault = writer.CopyMember(*existing, *step.kept); fault != ZipFault::kNone)
                return ZipResult(fault);
        } else if (const int result = AddOne(writer, *step.input, ++number, total); result != kZipOk) {
            return result;
        }
    }
    if (const ZipFault fault = writer.Commit(); fault != ZipFault::kNone) {
        Tell(kMessageWriteFailed, m_request.zipPath);
        return ZipResult(fault);
    }
    return kZipOk;
}

int ZipJob::Run() {
    if (const int result = CheckRequest(); result != kZipOk)
        return Fail(result);
    ZipReader reader;
    bool exists = false;
    unsigned mode = 0;
    if (const int result = LoadArchive(reader, &exists, &mode); result != kZipOk)
        return Fail(result);
    if (!exists && m_request.function == kZipFreshen)
        return Fail(kZipMissingOrEmpty);
    if (const int result = CollectInputs(); result != kZipOk)
        return Fail(result);
    return Fail(Write(exists ? &reader : nullptr, mode));
}

}  // namespace

int dunzipS(UnzipRequest* request) {
    if (request == nullptr || request->structSize != sizeof(UnzipRequest) || request->archivePath == nullptr)
        return kUnzipSyntaxError;
    ReentryGuard guard(t_inUnzip);
    if (!guard.Entered())
        return kUnzipBusy;
    switch (request->function) {
    case kUnzipCount: return CountMembers(*request);
    case kUnzipNextItem: return NextItem(*request);
    case kUnzipItemInfo: return ItemInfo(*request);
    case kUnzipToDisk: return ExtractToDisk(*request);
    case kUnzipToMemory: return ExtractToMemory(*request);
    default: return kUnzipSyntaxError;
    }
}

int dzipS(ZipRequest* request) {
    if (request == nullptr)
        return kZipBadParameters;
    ReentryGuard guard(t_inZip);
    if (!guard.Entered())
        return kZipBusy;
    return ZipJob(*request).Run();
}

void InitUnzipRequest(UnzipRequest* request) {
    *request = UnzipRequest{};
    request->structSize = sizeof(UnzipRequest);
    request->function = kUnzipToMemory;
    request->itemIndex = -1;
    request->noFolders = 1;
    request->option52 = 1;
    request->option56 = 1;
}

void InitZipRequest(ZipRequest* request) {
    *request = ZipRequest{};
    request->structSize = sizeof(ZipRequest);
    request->function = kZipNoFunction;
    request->level = 5;
    request->option188 = 1;
}

std::string UnzipResultText(int result) {
    return result >= 0 && static_cast<std::size_t>(result) < kUnzipTexts.size() ? kUnzipTexts[result] : "";
}

std::string ZipResultText(int result) {
    return result >= 0 && static_cast<std::size_t>(result) < kZipTexts.size() ? kZipTexts[result] : "";
}
