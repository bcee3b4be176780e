// The two request entry points over libzip: dunzipS lists and extracts,
// dzipS creates and changes archives. libzip reads and writes the format;
// what stays here is the request handling, the result codes and the
// callbacks; files reach the disk through the member writer
// (extractwriter.h), which keeps them below the target folder. Each
// call runs to its end on the calling thread; a call made again from
// inside one of its own callbacks is refused as busy.
#include "archives/ziplib.h"

#include "archives/extractwriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <concepts>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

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

// ---------------------------------------------------------------- helpers

constexpr std::uint64_t kFormatLimit = 0xFFFFFFFFull;  // no ZIP64
constexpr std::size_t kBlockSize = 64 * 1024;
constexpr std::uint8_t kHostDos = 0;

// What went wrong, before each request maps it to its own result code.
enum class ZipFault {
    kNone,
    kMissing,      // no such file
    kOpen,         // exists but cannot be opened
    kStructure,    // headers do not make sense
    kTruncated,    // the file ends inside a record or member
    kTooLarge,     // over the 4 GiB format limits
    kMethod,       // compression or encryption method we do not read
    kPassword,     // missing or wrong password
    kDamaged,      // member data corrupt: CRC, size, deflate stream, AES code
    kOutputFull,   // the output refused more bytes (memory buffer too small)
    kMemory,
    kCreate,       // output file could not be made
    kWrite,        // output file could not be written
    kRead,         // an input file could not be read, or changed while read
    kCancelled,
};

struct DosDateTime {
    std::uint16_t time = 0;
    std::uint16_t date = 0x21;  // 1980-01-01, the earliest the format knows
    // One number that orders like the moment it stands for.
    std::uint32_t Packed() const { return (static_cast<std::uint32_t>(date) << 16) | time; }
};

DosDateTime DosFromTime(std::time_t when) {
    std::tm local{};
    DosDateTime result;
    if (localtime_r(&when, &local) == nullptr || local.tm_year < 80 || local.tm_year > 207)
        return result;
    result.date = static_cast<std::uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    result.time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    return result;
}

// "%02u/%02u/%04u %02u:%02u": month, day, year, hour, minute.
std::string DosDateText(DosDateTime when) {
    char text[32];
    std::snprintf(text, sizeof text, "%02u/%02u/%04u %02u:%02u", (when.date >> 5) & 0x0Fu, when.date & 0x1Fu,
                  ((when.date >> 9) & 0x7Fu) + 1980u, (when.time >> 11) & 0x1Fu, (when.time >> 5) & 0x3Fu);
    return text;
}

// One member as the requests see it, read from libzip's directory.
struct ZipMember {
    std::string name;  // as stored, '/' separators, up to a NUL
    std::uint64_t uncompressedSize = 0;
    std::uint64_t compressedSize = 0;
    std::uint16_t method = 0;  // the compression, behind any AES layer
    std::uint16_t encryption = ZIP_EM_NONE;
    std::uint32_t crc = 0;
    std::time_t mtime = 0;
    DosDateTime modified;
    std::uint8_t host = kHostDos;
    std::uint32_t externalAttributes = 0;

    bool IsEncrypted() const { return encryption != ZIP_EM_NONE; }
    bool IsTraditional() const { return encryption == ZIP_EM_TRAD_PKWARE; }
    // WinZip AES, version 2: no CRC, the authentication code stands for it.
    bool IsAe2() const { return IsEncrypted() && !IsTraditional() && crc == 0; }
    bool IsFolder() const {
        if (!name.empty() && (name.back() == '/' || name.back() == '\\'))
            return true;
        return host == ZIP_OPSYS_UNIX ? S_ISDIR(externalAttributes >> 16) : (externalAttributes & 0x10) != 0;
    }
    bool IsSymlink() const { return host == ZIP_OPSYS_UNIX && S_ISLNK(externalAttributes >> 16); }
    // Unix permission bits when the member came from a Unix host, else 0.
    unsigned UnixMode() const { return host == ZIP_OPSYS_UNIX ? (externalAttributes >> 16) & 07777u : 0u; }
};

// libzip's reasons, as reading a member sees them.
ZipFault ReadFault(int code) {
    switch (code) {
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD: return ZipFault::kPassword;
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_ENCRNOTSUPP: return ZipFault::kMethod;
    case ZIP_ER_EOF: return ZipFault::kTruncated;
    case ZIP_ER_MEMORY: return ZipFault::kMemory;
    case ZIP_ER_CANCELLED: return ZipFault::kCancelled;
    default: return ZipFault::kDamaged;
    }
}

// libzip's reasons, as opening an archive sees them.
ZipFault OpenFault(int code) {
    switch (code) {
    case ZIP_ER_OPEN:
    case ZIP_ER_READ:
    case ZIP_ER_SEEK: return ZipFault::kOpen;
    case ZIP_ER_EOF: return ZipFault::kTruncated;
    case ZIP_ER_MEMORY: return ZipFault::kMemory;
    default: return ZipFault::kStructure;
    }
}

struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileCloser>;

// Takes the next block of a member's bytes; anything but kNone stops.
template <typename Sink>
concept MemberSink = requires(Sink sink, const unsigned char* data, std::size_t size) {
    { sink(data, size) } -> std::same_as<ZipFault>;
};

// An archive opened by libzip, its members listed once on opening.
// Nothing in the directory is trusted beyond what libzip checked: sizes
// stay below the format limits and each member's output is counted.
class ZipArchive {
public:
    ZipArchive() = default;
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;
    ~ZipArchive() {
        if (m_zip != nullptr)
            zip_discard(m_zip);
    }

    // Reading only: the file is opened here, so that what is missing, what
    // cannot be opened and what is no ZIP are told apart.
    ZipFault OpenForReading(const char* path) {
        UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
        if (!fd.IsOpen())
            return errno == ENOENT || errno == ENOTDIR ? ZipFault::kMissing : ZipFault::kOpen;
        struct stat info {};
        if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode))
            return ZipFault::kOpen;
        // libzip takes an empty file for an empty archive; a reader wants a ZIP.
        if (info.st_size == 0)
            return ZipFault::kStructure;
        if (static_cast<std::uint64_t>(info.st_size) > kFormatLimit)
            return ZipFault::kTooLarge;
        m_fileSize = static_cast<std::uint64_t>(info.st_size);
        int error = ZIP_ER_OK;
        m_zip = zip_fdopen(fd.Get(), 0, &error);
        if (m_zip == nullptr)
            return OpenFault(error);
        fd.Release();  // libzip's now
        return ListMembers();
    }

    // For changes: libzip writes the new archive beside the old one and
    // renames it over the old only when zip_close succeeds.
    ZipFault OpenForWriting(const char* path) {
        int error = ZIP_ER_OK;
        m_zip = zip_open(path, ZIP_CREATE, &error);
        if (m_zip == nullptr)
            return OpenFault(error);
        return ListMembers();
    }

    // Writes the changes; the handle stays (to be discarded) when that fails.
    int Close() {
        if (zip_close(m_zip) != 0)
            return zip_error_code_zip(zip_get_error(m_zip));
        m_zip = nullptr;
        return ZIP_ER_OK;
    }

    zip_t* Handle() const { return m_zip; }
    const std::vector<ZipMember>& Members() const { return m_members; }

    // Opens a member for reading; a wrong password shows here by its check
    // value (one traditional check byte, or AES's two verifier bytes).
    ZipFault OpenMember(std::size_t index, const std::string* password, ZipFilePtr* file) const {
        // A member said to be larger than the whole file cannot be all there.
        if (m_fileSize != 0 && m_members[index].compressedSize > m_fileSize)
            return ZipFault::kTruncated;
        file->reset(zip_fopen_index_encrypted(m_zip, index, 0, password != nullptr ? password->c_str() : nullptr));
        if (*file == nullptr) {
            const ZipFault fault = ReadFault(zip_error_code_zip(zip_get_error(m_zip)));
            // A header that is not where the directory says is a broken structure.
            return fault == ZipFault::kDamaged || fault == ZipFault::kTruncated ? ZipFault::kStructure : fault;
        }
        return ZipFault::kNone;
    }

    // Streams an opened member's plain bytes to the sink, checking their
    // count against the directory; libzip checks the CRC or the AES code.
    template <MemberSink Sink>
    ZipFault ReadMember(std::size_t index, const std::string* password, ZipFilePtr file, Sink&& sink) const {
        const ZipMember& member = m_members[index];
        if (member.IsAe2()) {
            if (const ZipFault fault = Authenticate(index, password); fault != ZipFault::kNone)
                return fault;
        }
        ZipFault fault = Pump(member, file.get(), sink);
        if (fault == ZipFault::kNone && member.IsAe2()) {
            file.reset();  // its close repeats the CRC complaint
        } else if (fault == ZipFault::kNone) {
            const int closed = zip_fclose(file.release());
            if (closed != ZIP_ER_OK)
                fault = ReadFault(closed);
        }
        // Past the check byte a wrong traditional password still yields
        // bytes: bad data is then the likelier explanation.
        if (fault == ZipFault::kDamaged && member.IsTraditional())
            return ZipFault::kPassword;
        return fault;
    }

    template <MemberSink Sink>
    ZipFault Extract(std::size_t index, const std::string* password, Sink&& sink) const {
        ZipFilePtr file;
        if (const ZipFault fault = OpenMember(index, password, &file); fault != ZipFault::kNone)
            return fault;
        return ReadMember(index, password, std::move(file), sink);
    }

private:
    // libzip checks AE-2 members against the CRC they do not carry. Their
    // authentication code is checked on a reading of the still compressed
    // bytes instead, and the CRC complaint at the end of the plain bytes is
    // not counted.
    ZipFault Authenticate(std::size_t index, const std::string* password) const {
        ZipFilePtr raw(zip_fopen_index_encrypted(m_zip, index, ZIP_FL_COMPRESSED,
                                                 password != nullptr ? password->c_str() : nullptr));
        if (raw == nullptr)
            return ReadFault(zip_error_code_zip(zip_get_error(m_zip)));
        std::vector<unsigned char> block(kBlockSize);
        zip_int64_t got;
        while ((got = zip_fread(raw.get(), block.data(), block.size())) > 0) {
        }
        return got < 0 ? ReadFault(zip_error_code_zip(zip_file_get_error(raw.get()))) : ZipFault::kNone;
    }

    template <typename Sink>
    static ZipFault Pump(const ZipMember& member, zip_file_t* file, Sink& sink) {
        std::vector<unsigned char> block(kBlockSize);
        std::uint64_t total = 0;
        for (;;) {
            const zip_int64_t got = zip_fread(file, block.data(), block.size());
            if (got < 0) {
                const int code = zip_error_code_zip(zip_file_get_error(file));
                if (code == ZIP_ER_CRC && member.IsAe2() && total == member.uncompressedSize)
                    break;
                return ReadFault(code);
            }
            if (got == 0)
                break;
            total += static_cast<std::uint64_t>(got);
            if (total > member.uncompressedSize)
                return ZipFault::kDamaged;
            if (const ZipFault fault = sink(block.data(), static_cast<std::size_t>(got)); fault != ZipFault::kNone)
                return fault;
        }
        return total == member.uncompressedSize ? ZipFault::kNone : ZipFault::kDamaged;
    }

    ZipFault ListMembers() {
        const zip_int64_t count = zip_get_num_entries(m_zip, 0);
        if (count < 0 || count > 0xFFFF)
            return ZipFault::kTooLarge;
        m_members.reserve(static_cast<std::size_t>(count));
        for (zip_int64_t i = 0; i < count; ++i) {
            const auto index = static_cast<zip_uint64_t>(i);
            zip_stat_t st;
            const char* name = zip_get_name(m_zip, index, ZIP_FL_ENC_RAW);
            if (name == nullptr || zip_stat_index(m_zip, index, ZIP_FL_ENC_RAW, &st) != 0)
                return OpenFault(zip_error_code_zip(zip_get_error(m_zip)));
            ZipMember member;
            member.name = name;
            member.uncompressedSize = st.size;
            member.compressedSize = st.comp_size;
            if (member.uncompressedSize >= kFormatLimit || member.compressedSize >= kFormatLimit)
                return ZipFault::kTooLarge;
            member.method = st.comp_method;
            member.encryption = st.encryption_method;
            member.crc = st.crc;
            member.mtime = st.mtime;
            member.modified = DosFromTime(st.mtime);
            zip_uint8_t host = kHostDos;
            zip_uint32_t attributes = 0;
            if (zip_file_get_external_attributes(m_zip, index, 0, &host, &attributes) == 0) {
                member.host = host;
                member.externalAttributes = attributes;
            }
            m_members.push_back(std::move(member));
        }
        return ZipFault::kNone;
    }

    zip_t* m_zip = nullptr;
    std::uint64_t m_fileSize = 0;  // when opened for reading
    std::vector<ZipMember> m_members;
};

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
    case ZipFault::kOutputFull:
    case ZipFault::kMemory: return kUnzipOutOfMemory;
    case ZipFault::kCreate: return kUnzipCreateFailed;
    case ZipFault::kWrite: return kUnzipDiskFull;
    case ZipFault::kCancelled: return kUnzipCancelledByApp;
    }
    return kUnzipBadStructure;
}

// The archive read last stays open while its file stays the same: function
// 2 walks the members one call at a time after function 1, and the archive
// view extracts member after member (function 8), so neither reads the
// directory again for each call.
struct OpenedArchive {
    std::mutex lock;
    std::string path;
    struct stat identity {};
    std::unique_ptr<ZipArchive> archive;
};

OpenedArchive& LastOpened() {
    static OpenedArchive cache;
    return cache;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Runs use on the opened archive (held for the call), opened again only
// when the file changed; a file that cannot be told apart is not kept.
template <typename Use>
ZipFault WithArchive(const char* path, Use&& use) {
    OpenedArchive& cache = LastOpened();
    std::lock_guard<std::mutex> hold(cache.lock);
    struct stat identity {};
    const bool known = ::stat(path, &identity) == 0;
    if (!known || !cache.archive || cache.path != path || !SameFile(identity, cache.identity)) {
        cache.archive.reset();
        cache.path.clear();
        auto opened = std::make_unique<ZipArchive>();
        if (const ZipFault fault = opened->OpenForReading(path); fault != ZipFault::kNone)
            return fault;
        if (!known) {
            use(static_cast<const ZipArchive&>(*opened));
            return ZipFault::kNone;
        }
        cache.archive = std::move(opened);
        cache.path = path;
        cache.identity = identity;
    }
    use(static_cast<const ZipArchive&>(*cache.archive));
    return ZipFault::kNone;
}

void FillEntry(const ZipMember& member, std::size_t index, void* itemInfo) {
    std::memset(itemInfo, 0, kItemInfoSize);
    ArchiveEntry entry{};
    entry.index = static_cast<std::uint16_t>(index);
    entry.uncompressedSize = static_cast<std::uint32_t>(member.uncompressedSize);
    entry.compressedSize = static_cast<std::uint32_t>(member.compressedSize);
    entry.method = member.method;
    entry.crc = member.crc;
    std::snprintf(entry.date, sizeof entry.date, "%s", DosDateText(member.modified).c_str());
    // A name too long for the record is cut where a character begins.
    std::size_t kept = std::min(member.name.size(), sizeof entry.name - 1);
    if (kept < member.name.size())
        while (kept > 0 && (static_cast<unsigned char>(member.name[kept]) & 0xC0) == 0x80)
            --kept;
    std::string name = member.name.substr(0, kept);
    std::replace(name.begin(), name.end(), '/', '\\');
    std::memcpy(entry.name, name.data(), name.size());
    const std::size_t slash = name.rfind('\\');
    entry.folderLength = slash == std::string::npos ? 0 : static_cast<std::uint16_t>(slash);

    const std::string filePart = FilePart(member.name);
    if (member.host == ZIP_OPSYS_UNIX) {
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
    if (member.host != kHostDos || !IsShortName(filePart))
        entry.attributes |= kArchiveAttrLongName;
    std::memcpy(itemInfo, &entry, sizeof entry);
}

std::optional<std::string> RequestPassword(const UnzipRequest& request) {
    if (request.passwordSet == 0 || request.password == nullptr)
        return std::nullopt;
    return std::string(request.password);
}

// Extraction to disk of the chosen members under one target folder,
// walked by descriptors so that no symlink on the way leads outside it.
// libzip supplies only the bytes; every path is made here.
class DiskExtraction {
public:
    DiskExtraction(UnzipRequest& request, const ZipArchive& archive, int targetFd)
        : m_request(request), m_archive(archive), m_targetFd(targetFd), m_password(RequestPassword(request)) {}

    int Run(const std::vector<std::size_t>& chosen) {
        int first = kUnzipOk;
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            const ZipMember& member = m_archive.Members()[chosen[i]];
            if (m_request.statusCallback != nullptr) {
                const std::string text = "Extracting " + std::to_string(i + 1) + " of " +
                                         std::to_string(chosen.size()) + " " + member.name;
                if (m_request.statusCallback(text.c_str(), 0, m_request.statusUserData) != 0)
                    return kUnzipCancelledByApp;
            }
            // A member that cannot be written is reported at the end; the
            // others still come out, unless the user or the disk says stop.
            const int result = ExtractMember(chosen[i]);
            if (result == kUnzipCancelledByApp || result == kUnzipBadPassword || result == kUnzipDiskFull)
                return result;
            if (result != kUnzipOk)
                TellFailed(member, result);
            if (first == kUnzipOk)
                first = result;
        }
        return first;
    }

private:
    enum class Decision { kWrite, kSkip, kCancel };

    // The caller may name the members that did not come out: message kind
    // 11 with the member's name as text and its result in value1.
    void TellFailed(const ZipMember& member, int result) {
        if (m_request.messageCallback == nullptr)
            return;
        char text[512];
        char title[512] = "";
        std::snprintf(text, sizeof text, "%s", member.name.c_str());
        m_request.messageCallback(kMessageError, 0, result, 0, text, title, m_request.messageUserData);
    }

    int ExtractMember(std::size_t index) {
        const ZipMember& member = m_archive.Members()[index];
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
        UniqueFd dir = OpenFolderLevels(m_targetFd, parts, folderParts);
        if (!dir.IsOpen())
            return kUnzipCreateFailed;
        if (folder)
            return kUnzipOk;
        return WriteFile(dir.Get(), parts.back(), JoinComponents(parts), index);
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
    int WriteFile(int dirFd, const std::string& name, const std::string& shownName, std::size_t index) {
        const ZipMember& member = m_archive.Members()[index];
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
        // The password is tested before any file is made.
        ZipFilePtr file;
        const std::string* password = m_password ? &*m_password : nullptr;
        if (const ZipFault fault = m_archive.OpenMember(index, password, &file);
            fault != ZipFault::kNone)
            return UnzipResult(fault, true);
        ExtractWriter out(dirFd, name, FileMode(member));
        if (!out.IsOpen())
            return kUnzipCreateFailed;
        ZipFault fault = m_archive.ReadMember(index, password, std::move(file), [&out](const unsigned char* data, std::size_t size) {
            return out.Write(data, size) ? ZipFault::kNone : ZipFault::kWrite;
        });
        if (fault == ZipFault::kNone && !out.Commit(member.mtime))
            fault = ZipFault::kWrite;
        return fault == ZipFault::kNone ? kUnzipOk : UnzipResult(fault, true);
    }

    // Link members become plain files holding the link text: never links.
    static mode_t FileMode(const ZipMember& member) {
        mode_t mode = 0666;
        if (!member.IsSymlink() && member.UnixMode() != 0)
            mode = member.UnixMode() & 0777;
        if (member.host != ZIP_OPSYS_UNIX && (member.externalAttributes & kArchiveAttrReadOnly) != 0)
            mode &= ~0222u;
        return mode;
    }

    UnzipRequest& m_request;
    const ZipArchive& m_archive;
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
    int result = kUnzipOk;
    const ZipFault fault = WithArchive(request.archivePath, [&](const ZipArchive& archive) {
        std::vector<std::size_t> chosen;
        if (request.itemIndex >= 0) {
            if (static_cast<std::size_t>(request.itemIndex) >= archive.Members().size()) {
                result = kUnzipIndexOutOfBounds;
                return;
            }
            chosen.push_back(static_cast<std::size_t>(request.itemIndex));
        } else {
            chosen = ChooseMembers(request, archive.Members());
        }
        if (chosen.empty()) {
            result = kUnzipNothingToDo;
            return;
        }
        ::mkdir(request.targetFolder, 0777);
        UniqueFd target(::open(request.targetFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        result = target.IsOpen() ? DiskExtraction(request, archive, target.Get()).Run(chosen) : kUnzipCreateFailed;
    });
    return fault != ZipFault::kNone ? UnzipResult(fault, true) : result;
}

// Functions 7 and 9: one member by number; an encrypted one is opened
// with the password at once, so that a wrong one is answered first.
int OpenIndexed(const UnzipRequest& request, ZipArchive& archive, ZipFilePtr* file) {
    if (const ZipFault fault = archive.OpenForReading(request.archivePath); fault != ZipFault::kNone)
        return UnzipResult(fault, false);
    if (request.itemIndex < 0 || static_cast<std::size_t>(request.itemIndex) >= archive.Members().size())
        return kUnzipIndexOutOfBounds;
    const auto index = static_cast<std::size_t>(request.itemIndex);
    if (!archive.Members()[index].IsEncrypted())
        return kUnzipOk;
    const std::optional<std::string> password = RequestPassword(request);
    return UnzipResult(archive.OpenMember(index, password ? &*password : nullptr, file), false);
}

int ItemInfo(UnzipRequest& request) {
    if (request.itemInfo == nullptr)
        return kUnzipSyntaxError;
    ZipArchive archive;
    ZipFilePtr file;
    if (const int result = OpenIndexed(request, archive, &file); result != kUnzipOk)
        return result;
    const auto index = static_cast<std::size_t>(request.itemIndex);
    const ZipMember& member = archive.Members()[index];
    // The check byte lets one wrong password in 256 through: an encrypted
    // member is decoded once so that the answer to "which password" is
    // certain before the caller allocates and extracts.
    if (member.IsEncrypted()) {
        const std::optional<std::string> password = RequestPassword(request);
        const ZipFault fault = archive.ReadMember(index, password ? &*password : nullptr, std::move(file),
                                                  [](const unsigned char*, std::size_t) { return ZipFault::kNone; });
        if (fault != ZipFault::kNone)
            return UnzipResult(fault, false);
    }
    FillEntry(member, index, request.itemInfo);
    return kUnzipOk;
}

int ExtractToMemory(UnzipRequest& request) {
    if (request.memoryBuffer == nullptr && request.memorySize != 0)
        return kUnzipSyntaxError;
    ZipArchive archive;
    ZipFilePtr file;
    if (const int result = OpenIndexed(request, archive, &file); result != kUnzipOk)
        return result;
    const auto index = static_cast<std::size_t>(request.itemIndex);
    if (archive.Members()[index].uncompressedSize > request.memorySize)
        return kUnzipOutOfMemory;
    if (file == nullptr) {
        if (const ZipFault fault = archive.OpenMember(index, nullptr, &file); fault != ZipFault::kNone)
            return UnzipResult(fault, false);
    }
    auto* out = static_cast<unsigned char*>(request.memoryBuffer);
    std::size_t filled = 0;
    const std::optional<std::string> password = RequestPassword(request);
    const ZipFault fault = archive.ReadMember(index, password ? &*password : nullptr, std::move(file), [&](const unsigned char* data, std::size_t size) {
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
    const ZipFault fault = WithArchive(request.archivePath, [&](const ZipArchive& archive) {
        request.count = static_cast<std::uint32_t>(archive.Members().size());
    });
    return UnzipResult(fault, false);
}

// The walk's position lives in the request, so each request walks on its own.
int NextItem(UnzipRequest& request) {
    if (request.itemInfo == nullptr)
        return kUnzipSyntaxError;
    int result = kUnzipOk;
    const ZipFault fault = WithArchive(request.archivePath, [&](const ZipArchive& archive) {
        const std::vector<ZipMember>& members = archive.Members();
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
    case ZipFault::kMemory: return kZipOutOfMemory;
    case ZipFault::kCreate: return kZipCreateFailed;
    case ZipFault::kWrite:
    case ZipFault::kOutputFull: return kZipWriteFailure;
    case ZipFault::kCancelled: return kZipCancelled;
    }
    return kZipInternalError;
}

// Why zip_close failed, when no input source said so itself.
ZipFault CloseFault(int code) {
    switch (code) {
    case ZIP_ER_TMPOPEN: return ZipFault::kCreate;
    case ZIP_ER_WRITE:
    case ZIP_ER_CLOSE:
    case ZIP_ER_RENAME: return ZipFault::kWrite;
    case ZIP_ER_CANCELLED: return ZipFault::kCancelled;
    case ZIP_ER_MEMORY: return ZipFault::kMemory;
    case ZIP_ER_EOF: return ZipFault::kTruncated;
    default: return ZipFault::kStructure;
    }
}

void Tell(const ZipRequest& request, int kind, const std::string& name) {
    if (request.messageCallback == nullptr)
        return;
    char text[512];
    char title[512] = "";
    std::snprintf(text, sizeof text, "%s", name.c_str());
    request.messageCallback(kind, 0, 0, 0, text, title, request.messageUserData);
}

// One file to put into the archive.
struct ZipInput {
    std::string path;
    std::string memberName;
    struct stat info {};
};

// The bytes of one new member, which libzip reads while zip_close writes
// the archive. Opening it tells the progress and may cancel; a file that
// changes size while it is read fails rather than store a torn copy.
class InputSource {
public:
    InputSource(ZipRequest& request, const ZipInput& input, std::size_t number, std::size_t total, ZipFault* fault)
        : m_request(request), m_input(input), m_number(number), m_total(total), m_fault(fault) {
        zip_error_init(&m_error);
    }
    ~InputSource() { zip_error_fini(&m_error); }
    InputSource(const InputSource&) = delete;
    InputSource& operator=(const InputSource&) = delete;

    static zip_int64_t Callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
        auto* self = static_cast<InputSource*>(state);
        switch (command) {
        case ZIP_SOURCE_OPEN: return self->Open();
        case ZIP_SOURCE_READ: return self->Read(static_cast<unsigned char*>(data), length);
        case ZIP_SOURCE_CLOSE: self->m_fd.Close(); return 0;
        case ZIP_SOURCE_STAT: return self->Stat(data, length);
        case ZIP_SOURCE_ERROR: return zip_error_to_data(&self->m_error, data, length);
        case ZIP_SOURCE_FREE: return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default: return Fail(self, ZipFault::kWrite, ZIP_ER_OPNOTSUPP);
        }
    }

private:
    bool FromMemory() const { return m_request.function == kZipAddFromMemory; }
    std::uint64_t Size() const {
        return FromMemory() ? m_request.memorySourceSize : static_cast<std::uint64_t>(m_input.info.st_size);
    }

    static zip_int64_t Fail(InputSource* self, ZipFault fault, int code) {
        if (*self->m_fault == ZipFault::kNone)
            *self->m_fault = fault;
        zip_error_set(&self->m_error, code, 0);
        return -1;
    }

    zip_int64_t Open() {
        if (m_request.statusCallback != nullptr) {
            const std::string text = "Adding " + std::to_string(m_number) + " of " + std::to_string(m_total) + " " +
                                     m_input.memberName;
            if (m_request.statusCallback(text.c_str(), 0, m_request.statusUserData) != 0)
                return Fail(this, ZipFault::kCancelled, ZIP_ER_CANCELLED);
        }
        m_done = 0;
        if (FromMemory())
            return 0;
        m_fd = UniqueFd(::open(m_input.path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!m_fd.IsOpen()) {
            Tell(m_request, kMessageInputUnreadable, m_input.path);
            return Fail(this, ZipFault::kOpen, ZIP_ER_OPEN);
        }
        return 0;
    }

    zip_int64_t Read(unsigned char* data, zip_uint64_t length) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<zip_uint64_t>(length, kBlockSize));
        std::size_t got = 0;
        if (FromMemory()) {
            got = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, Size() - m_done));
            if (got > 0)
                std::memcpy(data, static_cast<const unsigned char*>(m_request.memorySource) + m_done, got);
        } else {
            ssize_t result;
            do
                result = ::read(m_fd.Get(), data, wanted);
            while (result < 0 && errno == EINTR);
            if (result < 0 || m_done + static_cast<std::uint64_t>(result) > Size() ||
                (result == 0 && m_done != Size())) {
                Tell(m_request, kMessageInputUnreadable, m_input.path);
                return Fail(this, ZipFault::kRead, ZIP_ER_READ);
            }
            got = static_cast<std::size_t>(result);
        }
        m_done += got;
        return static_cast<zip_int64_t>(got);
    }

    zip_int64_t Stat(void* data, zip_uint64_t length) {
        zip_stat_t* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &m_error);
        if (st == nullptr)
            return -1;
        zip_stat_init(st);
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        st->size = Size();
        st->mtime = m_input.info.st_mtime;
        return sizeof(zip_stat_t);
    }

    ZipRequest& m_request;
    const ZipInput& m_input;
    std::size_t m_number;
    std::size_t m_total;
    ZipFault* m_fault;  // the job's: the first reason a source gave
    zip_error_t m_error;
    UniqueFd m_fd;
    std::uint64_t m_done = 0;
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
    int LoadArchive(ZipArchive& archive, bool* exists);
    int Write(ZipArchive& archive);
    int AddOne(ZipArchive& archive, const ZipInput& input, std::optional<std::size_t> replaces, std::size_t number,
               std::size_t total);
    int Commit(ZipArchive& archive);
    int Fail(int result);
    std::string MemberName(const std::string& path, const std::string& below) const;

    ZipRequest& m_request;
    int m_level = 5;
    std::uint16_t m_encryption = ZIP_EM_NONE;
    std::vector<ZipInput> m_inputs;
    struct stat m_archiveInfo {};
    bool m_archiveKnown = false;
    // Kept past the archive handle: libzip frees the sources it was given.
    std::vector<std::unique_ptr<InputSource>> m_sources;
    ZipFault m_sourceFault = ZipFault::kNone;
};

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
    m_level = static_cast<int>(m_request.level);
    const bool password = m_request.passwordSet != 0 && m_request.password != nullptr && m_request.password[0] != '\0';
    if (!password)
        return kZipOk;
    if (m_request.encryption == kZipEncryptionNone || m_request.encryption == kZipEncryptionStandard) {
        m_encryption = ZIP_EM_TRAD_PKWARE;
    } else if (m_request.encryption == kZipEncryptionAes) {
        static constexpr std::array<std::uint16_t, 4> kAesMethods = {ZIP_EM_NONE, ZIP_EM_AES_128, ZIP_EM_AES_192,
                                                                     ZIP_EM_AES_256};
        m_encryption = m_request.aesStrength < kAesMethods.size() ? kAesMethods[m_request.aesStrength] : ZIP_EM_NONE;
        if (m_encryption == ZIP_EM_NONE)
            return kZipBadParameters;
    } else {
        return kZipBadParameters;
    }
    return zip_encryption_method_supported(m_encryption, 1) ? kZipOk : kZipBadParameters;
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
        Tell(m_request, kMessageInputMissing, path);
        return kZipFileNotFound;
    }
    if (S_ISDIR(info.st_mode)) {
        AddFolder(path, "*.*", std::string());
        return kZipOk;
    }
    // Devices and pipes are no files to archive: they cannot be read twice.
    if (!S_ISREG(info.st_mode) || ::access(path.c_str(), R_OK) != 0) {
        Tell(m_request, kMessageInputUnreadable, path);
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
        input.info.st_size = static_cast<off_t>(m_request.memorySourceSize);
        m_inputs.push_back(std::move(input));
        return kZipOk;
    }
    for (const std::string& path : ParseFileList(m_request.fileList))
        if (const int result = AddPath(path); result != kZipOk)
            return result;
    return m_inputs.empty() ? kZipNothingToDo : kZipOk;
}

// The archive to change, when there is one; an empty file counts as none.
int ZipJob::LoadArchive(ZipArchive& archive, bool* exists) {
    *exists = false;
    if (::stat(m_request.zipPath, &m_archiveInfo) == 0) {
        if (!S_ISREG(m_archiveInfo.st_mode))
            return kZipMissingOrEmpty;
        m_archiveKnown = true;
        *exists = m_archiveInfo.st_size > 0;
    }
    if (const ZipFault fault = archive.OpenForWriting(m_request.zipPath); fault != ZipFault::kNone)
        return fault == ZipFault::kOpen ? kZipMissingOrEmpty : ZipResult(fault);
    return kZipOk;
}

// replaces: the member whose place the input takes, if any.
int ZipJob::AddOne(ZipArchive& archive, const ZipInput& input, std::optional<std::size_t> replaces,
                   std::size_t number, std::size_t total) {
    zip_t* zip = archive.Handle();
    m_sources.push_back(std::make_unique<InputSource>(m_request, input, number, total, &m_sourceFault));
    zip_source_t* source = zip_source_function(zip, InputSource::Callback, m_sources.back().get());
    if (source == nullptr)
        return kZipOutOfMemory;
    zip_int64_t index;
    if (replaces) {
        index = zip_file_replace(zip, *replaces, source, 0) == 0 ? static_cast<zip_int64_t>(*replaces) : -1;
    } else {
        index = zip_file_add(zip, input.memberName.c_str(), source, ZIP_FL_ENC_GUESS);
    }
    if (index < 0) {
        zip_source_free(source);
        return kZipInternalError;
    }
    const auto at = static_cast<zip_uint64_t>(index);
    const DosDateTime modified = DosFromTime(input.info.st_mtime);
    const std::uint32_t attributes = (static_cast<std::uint32_t>(input.info.st_mode & 0xFFFF) << 16) |
                                     ((input.info.st_mode & 0222) == 0 ? kArchiveAttrReadOnly : 0);
    const bool set =
        zip_set_file_compression(zip, at, m_level == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                 static_cast<zip_uint32_t>(m_level)) == 0 &&
        zip_file_set_dostime(zip, at, modified.time, modified.date, 0) == 0 &&
        zip_file_set_external_attributes(zip, at, 0, ZIP_OPSYS_UNIX, attributes) == 0 &&
        zip_file_set_encryption(zip, at, m_encryption,
                                m_encryption == ZIP_EM_NONE ? nullptr : m_request.password) == 0;
    return set ? kZipOk : kZipInternalError;
}

int ZipJob::Write(ZipArchive& archive) {
    const bool replaceAlways = m_request.function == kZipAdd || m_request.function == kZipAddFromMemory;
    const bool addNew = m_request.function != kZipFreshen;
    std::map<std::string, std::size_t> byName;
    for (std::size_t i = 0; i < m_inputs.size(); ++i)
        byName[m_inputs[i].memberName] = i;

    // What goes where: kept members stay, replacements take the place of
    // the member they replace, new files come at the end.
    struct Step {
        const ZipInput* input;
        std::optional<std::size_t> replaces;
    };
    std::vector<Step> steps;
    std::vector<bool> placed(m_inputs.size(), false);
    // What the new archive may hold at most: it must stay below 4 GiB.
    std::uint64_t bound = 0;
    const std::vector<ZipMember>& members = archive.Members();
    for (std::size_t i = 0; i < members.size(); ++i) {
        const auto found = byName.find(members[i].name);
        if (found != byName.end()) {
            const ZipInput& input = m_inputs[found->second];
            placed[found->second] = true;
            if (replaceAlways || DosFromTime(input.info.st_mtime).Packed() > members[i].modified.Packed()) {
                steps.push_back({&input, i});
                continue;
            }
        }
        bound += members[i].compressedSize + 2 * members[i].name.size() + 128;
    }
    for (std::size_t i = 0; i < m_inputs.size(); ++i)
        if (!placed[i] && addNew)
            steps.push_back({&m_inputs[i], std::nullopt});
    if (steps.empty())
        return kZipNothingToDo;
    for (const Step& step : steps) {
        const auto size = static_cast<std::uint64_t>(step.input->info.st_size);
        // Deflate's worst case, the cipher's header and trailer, two headers.
        bound += size + size / 1000 + 2 * step.input->memberName.size() + 256;
    }
    if (bound > kFormatLimit)
        return kZipIncomplete;

    std::size_t number = 0;
    for (const Step& step : steps)
        if (const int result = AddOne(archive, *step.input, step.replaces, ++number, steps.size()); result != kZipOk)
            return result;
    return Commit(archive);
}

int ZipJob::Commit(ZipArchive& archive) {
    if (const int code = archive.Close(); code != ZIP_ER_OK) {
        const ZipFault fault = m_sourceFault != ZipFault::kNone ? m_sourceFault : CloseFault(code);
        if (fault == ZipFault::kCreate || fault == ZipFault::kWrite)
            Tell(m_request, kMessageWriteFailed, m_request.zipPath);
        return ZipResult(fault);
    }
    // libzip renames without syncing, and its temporary file follows the umask.
    UniqueFd written(::open(m_request.zipPath, O_RDONLY | O_CLOEXEC));
    if (written.IsOpen()) {
        if (m_archiveKnown)
            ::fchmod(written.Get(), m_archiveInfo.st_mode & 07777);
        ::fsync(written.Get());
    }
    return kZipOk;
}

int ZipJob::Run() {
    if (const int result = CheckRequest(); result != kZipOk)
        return Fail(result);
    bool exists = false;
    // Opened first so that what could not be read leaves the archive alone.
    ZipArchive archive;
    if (const int result = LoadArchive(archive, &exists); result != kZipOk)
        return Fail(result);
    if (!exists && m_request.function == kZipFreshen)
        return Fail(kZipMissingOrEmpty);
    if (const int result = CollectInputs(); result != kZipOk)
        return Fail(result);
    return Fail(Write(archive));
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
