// The file manager's services as the core sees them: the installed
// implementation (the defaults of servicedefaults.h until the program
// installs its own), the forwarders, and the few helpers that need nothing of the file manager.
#include "filemanager/services.h"
#include "filemanager/servicedefaults.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "platform/base/memory.h"
#include "platform/base/modal.h"
#include "platform/base/winapp.h"

// Routes the core's calls to whichever file manager implementation is installed, and holds the
// process-wide values both sides share. The free functions look up the current implementation
// through FileManager() at each call, so a replacement takes effect with the next call.
// Independent of that are the pattern table, written and read back as one packed memory block, the
// path helpers, and a recent list that lives in memory between ReadList and WriteList.
win::HGLOBAL g_hFileTypePatternTable = nullptr;
win::HGLOBAL g_hFileTypeGroups[kFileTypeGroupCount] = {};
int g_bAutoPreview = 0;
win::HMENU g_hUserCommandMenu = nullptr;
win::HMENU g_hStandardMenu = nullptr;
std::vector<std::string> g_listTempCopies;
win::HWND g_hLocalAddressEdit = nullptr;
std::string g_strRecycleBinName;
std::string g_strMyComputerName;
std::string g_strNetworkNeighborhoodName;
int g_nRecycleBinIcon = 0;
int g_nMyComputerIcon = 0;
int g_nNetworkNeighborhoodIcon = 0;
int g_nWindowsFolderIcon = 0;
int g_nWindowsFolderOpenIcon = 0;

FileManagerServices::~FileManagerServices() = default;

namespace {

FileManagerDefaults g_notBuilt;
// Never null: it starts at the built-in object and SetFileManagerServices falls back to it, so
// FileManager() can dereference it without a test.
FileManagerServices* g_services = &g_notBuilt;

// Low byte first whatever the processor's order: 0x1234 is stored as 34 12. Going byte by byte
// also avoids any alignment demand on the address.
void PutWord(unsigned char* at, std::uint16_t value) {
    at[0] = static_cast<unsigned char>(value & 0xFF);
    at[1] = static_cast<unsigned char>(value >> 8);
}

std::uint16_t GetWord(const unsigned char* at) {
    return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

} // namespace

FileManagerServices& FileManager() {
    return *g_services;
}

// Only the pointer is kept. An installed object must outlive its use, or be replaced by passing
// null before it is destroyed.
void SetFileManagerServices(FileManagerServices* services) {
    g_services = services ? services : &g_notBuilt;
}

void InitRecycleBinName() { FileManager().InitRecycleBinName(); }
void InitMyComputerName() { FileManager().InitMyComputerName(); }
void InitNetworkNeighborhoodName() { FileManager().InitNetworkNeighborhoodName(); }
void InitWindowsFolderIcons() { FileManager().InitWindowsFolderIcons(); }
void InitSystemImageLists() { FileManager().InitSystemImageLists(); }
void LoadFileTypeTable() { FileManager().LoadFileTypeTable(); }
void LoadLocalTags() { FileManager().LoadLocalTags(); }
void LoadFtpTags() { FileManager().LoadFtpTags(); }
void SaveLocalTags() { FileManager().SaveLocalTags(); }
void SaveFtpTags() { FileManager().SaveFtpTags(); }
void LoadProgramOptions() { FileManager().LoadProgramOptions(); }
std::string GetLocalTagFilePath() { return FileManager().GetLocalTagFilePath(); }
void ShowLocalFolderProperties() { FileManager().ShowLocalFolderProperties(); }
void SetFileListNameFilter(const std::string& filter) { FileManager().SetFileListNameFilter(filter); }
void PlayConnectSound() { FileManager().PlayConnectSound(); }
void PlayEndSound() { FileManager().PlayEndSound(); }
void InitUnzipRequest(UnzipRequest& request) { FileManager().InitUnzipRequest(request); }

// Everything is checked before the allocation, so a refused pattern leaves no block behind. On
// success the block is returned unlocked and belongs to the caller.
win::HGLOBAL MakeFileTypePatternTable(const std::vector<FileTypePattern>& patterns) {
    // The count field has 16 bits; a larger table would wrap to a wrong count.
    if (patterns.size() > 0xFFFF)
        return nullptr;
    // A pattern of 260 bytes would leave no room for its NUL, and a NUL inside one would cut it
    // short when read back.
    for (const FileTypePattern& p : patterns)
        if (p.pattern.size() >= kFileTypePatternSize || p.pattern.find('\0') != std::string::npos)
            return nullptr;
    // GHND asks for movable, zero-filled memory. The zeros matter: the copy below writes no
    // terminator and relies on them for it and for the padding. Three patterns take 2 + 3 * 262 =
    // 788 bytes.
    win::HGLOBAL block = win::GlobalAlloc(win::GHND, 2 + patterns.size() * kFileTypePatternRecordSize);
    if (!block)
        return nullptr;
    auto* bytes = static_cast<unsigned char*>(win::GlobalLock(block));
    PutWord(bytes, static_cast<std::uint16_t>(patterns.size()));
    unsigned char* record = bytes + 2;
    for (const FileTypePattern& p : patterns) {
        std::memcpy(record, p.pattern.data(), p.pattern.size());
        PutWord(record + kFileTypePatternSize, p.code);
        record += kFileTypePatternRecordSize;
    }
    win::GlobalUnlock(block);
    return block;
}

std::vector<FileTypePattern> ReadFileTypePatternTable(win::HGLOBAL table) {
    std::vector<FileTypePattern> result;
    if (!table)
        return result;
    std::size_t size = win::GlobalSize(table);
    auto* bytes = static_cast<const unsigned char*>(win::GlobalLock(table));
    if (!bytes)
        return result;
    if (size >= 2) {
        std::size_t count = GetWord(bytes);
        // The stored count is limited to the whole records that fit: a block of 788 bytes claiming
        // 5 records yields 3.
        std::size_t present = (size - 2) / kFileTypePatternRecordSize;
        if (count > present)
            count = present;
        const unsigned char* record = bytes + 2;
        for (std::size_t i = 0; i < count; ++i, record += kFileTypePatternRecordSize) {
            // The search stops at the field's end, so a pattern without a NUL yields its full 260
            // bytes instead of running into the code behind it.
            const void* end = std::memchr(record, 0, kFileTypePatternSize);
            std::size_t length = end ? std::size_t(static_cast<const unsigned char*>(end) - record)
                                     : kFileTypePatternSize;
            result.push_back({std::string(reinterpret_cast<const char*>(record), length),
                              GetWord(record + kFileTypePatternSize)});
        }
    }
    win::GlobalUnlock(table);
    return result;
}

std::size_t AppendPathName(std::string& path, const std::string& name) {
    path = JoinPath(path, name);
    return path.size();
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    std::string result = folder;
    // Drops a leading slash of the name, so "/srv/" and "/a" join to "/srv/a". An empty folder
    // still gets the separator: "a" becomes "/a".
    std::size_t skip = (!name.empty() && name.front() == '/') ? 1 : 0;
    if (result.empty() || result.back() != '/')
        result += '/';
    result.append(name, skip, std::string::npos);
    return result;
}

// "/srv/a" becomes "/srv", and "/srv" becomes an empty text, not "/". Without a slash the path is
// left unchanged.
win::BOOL StripLastPathComponent(std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return win::FALSE;
    path.erase(slash);
    return win::TRUE;
}

// stat follows links, so a link to a folder gives 2 and a dangling one 0. An item that cannot be
// reached also gives 0, and 1 covers everything that is not a folder.
int GetPathType(const std::string& path) {
    struct stat info;
    if (path.empty() || ::stat(path.c_str(), &info) != 0)
        return 0;
    return S_ISDIR(info.st_mode) ? 2 : 1;
}

win::BOOL CreateDirectoryPath(const std::string& path) {
    if (path.empty())
        return win::FALSE;
    // Walk the levels from the top. A level refused with access denied may
    // still exist (a mount point, a folder we cannot list), so it counts as there.
    std::size_t from = 0;
    while (from != std::string::npos) {
        // Searching from one past the last slash steps over a leading one: "/a/b" yields the
        // levels "/a" and "/a/b". After the last level slash is npos, which ends the loop.
        std::size_t slash = path.find('/', from + 1);
        std::string level = path.substr(0, slash);
        from = slash;
        if (level.empty() || level == "/")
            continue;
        if (::mkdir(level.c_str(), 0777) == 0 || errno == EEXIST || errno == EACCES)
            continue;
        // Levels made before the failure stay in place.
        return win::FALSE;
    }
    return win::TRUE;
}

// A negative size becomes 0, which gives a list that reads and keeps nothing.
CRecentList::CRecentList(const std::string& section, const std::string& entryFormat, int size)
    : m_section(section), m_entryFormat(entryFormat), m_size(size > 0 ? size : 0) {}

CRecentList::~CRecentList() = default;

std::string CRecentList::EntryName(int number) const {
    // The format holds one %d and nothing else of printf's.
    std::string name = m_entryFormat;
    // Replaced as text rather than through printf, so other percent signs in the format do no
    // harm: "File%d" with 3 gives "File3".
    std::size_t at = name.find("%d");
    if (at != std::string::npos)
        name.replace(at, 2, std::to_string(number));
    return name;
}

// The old entries are dropped first, so without an application object the list ends up empty.
void CRecentList::ReadList() {
    m_entries.clear();
    win::CWinApp* app = win::AfxGetApp();
    if (!app)
        return;
    for (int number = 1; number <= m_size; ++number) {
        std::string text = app->GetProfileString(m_section.c_str(), EntryName(number).c_str(), "");
        if (text.empty())
            break;
        m_entries.push_back(text);
    }
}

void CRecentList::WriteList() {
    win::CWinApp* app = win::AfxGetApp();
    if (!app)
        return;
    int number = 1;
    for (const std::string& text : m_entries)
        app->WriteProfileString(m_section.c_str(), EntryName(number++).c_str(), text.c_str());
    // A null value removes the entry. With size 4 and two texts, entries 3 and 4 are removed; left
    // in place, they would be picked up by the next ReadList.
    for (; number <= m_size; ++number)
        app->WriteProfileString(m_section.c_str(), EntryName(number).c_str(), nullptr);
}

// Changes the list in memory only; WriteList stores it. Removing the equal text first makes a
// repeat move to the top: with size 3, adding c to a, b, c gives c, a, b, while adding d to a, b,
// c gives d, a, b.
void CRecentList::Add(const std::string& text) {
    if (text.empty() || m_size == 0)
        return;
    std::erase(m_entries, text);
    m_entries.insert(m_entries.begin(), text);
    if (m_entries.size() > std::size_t(m_size))
        m_entries.resize(std::size_t(m_size));
}
