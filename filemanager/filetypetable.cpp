// The file-type table: the table file, the built-in groups, the group blocks
// and the sorted pattern table (see the header).
#include "filemanager/filetypetable.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/folders.h"
#include "platform/base/memory.h"
#include "platform/base/modal.h"
#include "platform/base/resources.h"

namespace {

// Turns a table file, or failing that the built-in strings, into two kinds of process-wide block.
// LoadFileTypeTableFrom drives it: it frees the old group blocks, fills the groups from
// ReadFileTypeTableFile or DefaultFileTypeGroups, stores each with MakeGroupBlock and ends with
// BuildFileTypePatterns. That last step reads the entries back from the blocks, not from the
// parsed groups, so the blocks must be filled first. It then splits, sorts and stores the single
// patterns. File and blocks share one record layout, kept in step by EncodeFileTypeEntry and
// DecodeFileTypeEntry.
constexpr win::UINT kTableFileNameString = 30;

// Built-in types, "name|patterns|", by string id.
const win::StringEntry kFileTypeStrings[] = {
    {kTableFileNameString, "bb2001.ini"},
    // General
    {152, "Icon|*.ico|"},
    {153, "Cursor|*.cur|"},
    {154, "Animated Cursor|*.ani|"},
    {155, "Shortcut|*.lnk|"},
    {156, "Program|*.exe;*.dll;*.drv;*.com|"},
    {157, "Archive and E-mail|*.zip;*.jar;*.cab;*.z;*.gz;*.taz;*.tgz;*.tar;*.hqx;*.bhx;*.mme;*.mim;*.b64;*.uue;"
          "*.uu;*.arj;*.lzh|"},
    {158, "Font|*.ttf;*.fon|"},
    {159, "System|*.ini;*.cfg;*.inf;*.sys|"},
    {160, "Help|*.hlp|"},
    {161, "Database|*.dbf|"},
    {162, "PowerPoint|*.ppt;*.pps;*.pot|"},
    {163, "Outlook Express|*.eml|"},
    {164, "Outlook|*.msg|"},
    // Drawing
    {171, "Clipboard|*.clp|"},
    {172, "Windows Metafile|*.wmf|"},
    {173, "Enhanced Metafile|*.emf|"},
    {174, "Computer Graphics Metafile|*.cgm|"},
    {175, "WordPerfect Graphics|*.wpg|"},
    {176, "Autodesk AUTOCAD|*.dwf;*.dxf;*.dwg|"},
    {177, "CorelDRAW|*.cmx|"},
    // Multimedia
    {181, "Video for Windows|*.avi|"},
    {182, "Animator Pro|*.fli;*.flc|"},
    {183, "QuickTime for Windows|*.mov|"},
    {184, "MPEG|*.mpg;*.mpeg;*.mpe;*.mp3|"},
    {185, "Wave Sound|*.wav|"},
    {186, "MIDI Sequence|*.mid;*.rmi|"},
    {187, "Vivo|*.viv|"},
    {188, "Advanced Streaming|*.asf;*.asx|"},
    {189, "Windows Media Audio|*.wma|"},
    // Image
    {190, "Vero-4 Canvas|*.vro|"},
    {191, "Bitmap|*.bmp;*.dib;*.rle|"},
    {192, "GIF|*.gif|"},
    {193, "JPEG|*.jpg;*.jpeg;*.jpe|"},
    {194, "PhotoCD|*.pcd|"},
    {195, "PCX|*.pcx|"},
    {196, "PICT|*.pic|"},
    {197, "Targa|*.tga|"},
    {198, "TIFF|*.tif|"},
    {199, "PNG|*.png|"},
    {200, "FlashPix|*.fpx|"},
    // Document
    {211, "ASCII Text|*.txt|"},
    {212, "Ami Pro|*.sam|"},
    {213, "MS Word|*.doc|"},
    {214, "WordPerfect|*.wpd;*.wp|"},
    {215, "Windows Write|*.wri|"},
    {216, "MS Works|*.wps|"},
    {217, "Rich Text Format|*.rtf|"},
    {218, "Acrobat PDF|*.pdf|"},
    // Sprdsheet
    {220, "1-2-3/Symphony|*.wk1;*.wk3;*.wk4;*.wr1;*.wrk|"},
    {221, "Excel|*.xls;*.xlk;*.xlw|"},
    {222, "Quattro Pro|*.wb1;*.wb2|"},
    {223, "MS Works|*.wks|"},
    // Language: the position is the text editor's language index.
    {238, "Plain Text|*.txt|"},
    {239, "ASP|*.asp|"},
    {240, "Basic|*.bas;*.vb;*.vbs;*.frm;*.dsm|"},
    {241, "Batch|*.bat;*.btm;*.cmd|"},
    {242, "C/C++|*.c;*.cc;*.cpp;*cxx;*.h;*.hpp;*.hxx;*.hm;*.inl;*.rh;*.tlh;*.tli;*.xs|"},
    {243, "DCL|*.dcl;*.dcc|"},
    {244, "Fortran|*.f;*.f90;*.f9p;*.fpp|"},
    {245, "HTML|*.htm;*.html;*.shtml;*.ihtml;*.ssi|"},
    {246, "Java|*.java;*.jav;*.js|"},
    {247, "LISP|*.lsp|"},
    {248, "Pascal|*.pas|"},
    {249, "Perl|*.pl|"},
    {250, "PHP|*.php;*.php3;*.php4|"},
    {251, "Python|*.py|"},
    {252, "REXX|*.rex;*.rexx|"},
    {253, "Resources|*.rc;*.dlg|"},
    {254, "Sgml/XML|*.sgml;*.xml|"},
    {255, "Shell|*.sh;*.conf|"},
    {256, "SIOD|*.scm|"},
    {257, "SQL|*.sql|"},
    {258, "TCL|*.tcl|"},
    {259, "TEX|*.tex;*.sty;*.cls;*.clo;*.ltx;*.fd;*.dtx|"},
};

// The strings of a group have consecutive ids, so {220, 4} stands for strings 220 to 223. A type
// added to a group needs the id right after its last one and a count raised by one.
struct DefaultGroup {
    win::UINT firstString;
    int count;
};
// In group order: General, Document, Drawing, Image, Multimedia, Sprdsheet, Language.
constexpr DefaultGroup kDefaultGroups[kFileTypeGroupCount] = {
    {152, 13}, {211, 8}, {171, 7}, {190, 11}, {181, 9}, {220, 4}, {238, 22},
};
// The code of each group's first type, in the order of kDefaultGroups; the position in the group
// is added to it. Excel is string 221, position 1 of the group starting at 220, so it gets 400 + 1
// = 401.
constexpr FileTypeCode kGroupCodeBase[kFileTypeGroupCount] = {1, 300, 20, 200, 100, 400, 550};

// Types a browser document shows (501), the media control plays (500), or
// that read as a plain text document (300), by the string naming them.
// Excel workbooks are not among them: the browser control here shows no
// workbook, the spreadsheet pane (401) does.
constexpr win::UINT kBrowserDocumentTypes[] = {214, 175, 162, 189, 200, 164, 187, 218, 177, 176, 183};
constexpr win::UINT kMediaControlTypes[] = {184, 188};
constexpr win::UINT kTextDocumentTypes[] = {163};

// A string resource is read into a buffer of this size, as the table's texts
// were always limited to it.
constexpr std::size_t kStringBufferSize = 324;

// Registration waits for the first string that is loaded, and the once_flag keeps it to a single
// time even when several threads ask at once.
void RegisterFileTypeStrings() {
    static std::once_flag once;
    std::call_once(once, [] { win::RegisterStringTable(win::GetModuleHandle(nullptr), kFileTypeStrings); });
}

std::string LoadProgramString(win::UINT id) {
    RegisterFileTypeStrings();
    std::string text;
    win::LoadString(win::GetModuleHandle(nullptr), id, text);
    return text;
}

// The name and pattern list of a built-in type string.
void SplitTypeString(win::UINT id, std::string& name, std::string& patterns) {
    // The buffer starts zeroed and takes at most 323 bytes, so a NUL always ends the text that
    // SplitFileTypeString searches.
    char buffer[kStringBufferSize] = {};
    std::string text = LoadProgramString(id);
    std::memcpy(buffer, text.data(), std::min(text.size(), sizeof buffer - 1));
    char* list = SplitFileTypeString(buffer);
    name = buffer;
    // Getting the buffer itself back means the text had fewer than two '|'; without this test the
    // name would be taken for the pattern list as well.
    patterns = list == buffer ? std::string() : std::string(list);
}

std::string TypeStringName(win::UINT id) {
    std::string name, patterns;
    SplitTypeString(id, name, patterns);
    return name;
}

// Names are compared whole and with case. Each candidate is loaded from the string table again, a
// cost that arises only while the default groups are built.
template <std::size_t N>
bool NameIsOneOf(const std::string& name, const win::UINT (&ids)[N]) {
    return std::any_of(std::begin(ids), std::end(ids), [&](win::UINT id) { return TypeStringName(id) == name; });
}

// The special names are tested before the group rule. Acrobat PDF is position 7 of the group with
// base 300 and would get 307, but its name is in kBrowserDocumentTypes, so it gets kPreviewAsIs.
FileTypeCode DefaultCode(const std::string& name, int group, int position) {
    if (NameIsOneOf(name, kBrowserDocumentTypes))
        return filetype::kPreviewAsIs;
    if (NameIsOneOf(name, kMediaControlTypes))
        return filetype::kMediaControl;
    if (NameIsOneOf(name, kTextDocumentTypes))
        return filetype::kDocumentFirst;
    return static_cast<FileTypeCode>(kGroupCodeBase[group] + position);
}

// Stores the low byte first whatever the byte order of the machine: 401 is 0x0191 and becomes the
// bytes 91 01. GetWord is its inverse.
void PutWord(unsigned char* at, std::uint16_t value) {
    at[0] = static_cast<unsigned char>(value & 0xFF);
    at[1] = static_cast<unsigned char>(value >> 8);
}

std::uint16_t GetWord(const unsigned char* at) {
    return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

// A text field: up to its first NUL, never its last byte.
std::string GetField(const unsigned char* at, std::size_t size) {
    const char* text = reinterpret_cast<const char*>(at);
    return std::string(text, strnlen(text, size - 1));
}

void PutField(unsigned char* at, std::size_t size, const std::string& text) {
    // The text ends at an embedded NUL or at size - 1 bytes, whichever comes first, so a list of
    // 300 characters keeps 259 in the 260-byte field. The rest is zeroed, which ends the text and
    // leaves no stale bytes in the record.
    std::size_t length = std::min(strnlen(text.c_str(), text.size()), size - 1);
    std::memcpy(at, text.data(), length);
    std::memset(at + length, 0, size - length);
}

void ReportOutOfMemory() {
    win::AfxMessageBox("Out of memory");
}

// A group block: the count, then the records. nullptr when memory runs out.
win::HGLOBAL MakeGroupBlock(const FileTypeGroup& group) {
    // The cap keeps the block within 16 bits: 203 records take 2 + 203 * 322 = 65368 bytes. An
    // empty group still gets a block, holding just a count of 0.
    std::size_t count = std::min(group.size(), kFileTypeMaxGroupEntries);
    win::HGLOBAL block = win::GlobalAlloc(win::GHND, 2 + count * kFileTypeEntrySize);
    if (!block) {
        ReportOutOfMemory();
        return nullptr;
    }
    auto* bytes = static_cast<unsigned char*>(win::GlobalLock(block));
    PutWord(bytes, static_cast<std::uint16_t>(count));
    for (std::size_t i = 0; i < count; ++i)
        EncodeFileTypeEntry(group[i], bytes + 2 + i * kFileTypeEntrySize);
    win::GlobalUnlock(block);
    return block;
}

// Clearing each handle after freeing it allows a second call and leaves no stale handle behind
// while new blocks are made.
void FreeGroupBlocks() {
    for (win::HGLOBAL& block : g_hFileTypeGroups) {
        if (block)
            win::GlobalFree(block);
        block = nullptr;
    }
}

// Changes a to z only and ignores the locale, so the bytes of multi-byte characters pass through
// unchanged.
char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string SortKey(const std::string& pattern) {
    std::string key = pattern;
    std::size_t at = key.find('?');
    if (at != std::string::npos) {
        key[at] = 'y';
    } else if ((at = key.find(".*")) != std::string::npos) {
        key[at + 1] = 'z';
    }
    return key;
}

} // namespace

// With a record of 322 bytes the description starts at 0, the patterns at 60 and the code at 320.
// A change here must be matched in DecodeFileTypeEntry, and it makes existing table files
// unreadable.
void EncodeFileTypeEntry(const FileTypeEntry& entry, unsigned char* record) {
    PutField(record, kFileTypeDescriptionSize, entry.description);
    PutField(record + kFileTypeDescriptionSize, kFileTypePatternsSize, entry.patterns);
    PutWord(record + kFileTypeDescriptionSize + kFileTypePatternsSize, entry.code);
}

FileTypeEntry DecodeFileTypeEntry(const unsigned char* record) {
    FileTypeEntry entry;
    entry.description = GetField(record, kFileTypeDescriptionSize);
    entry.patterns = GetField(record + kFileTypeDescriptionSize, kFileTypePatternsSize);
    entry.code = GetWord(record + kFileTypeDescriptionSize + kFileTypePatternsSize);
    return entry;
}

// Walks the bytes with one offset that never passes size, so the subtraction size - at cannot
// wrap. The smallest valid table has 16 bytes: the two leading ones and seven counts of 0.
bool ParseFileTypeTable(const unsigned char* bytes, std::size_t size, FileTypeGroups& groups) {
    FileTypeGroups parsed;
    std::size_t at = 2;
    if (!bytes || size < at)
        return false;
    for (FileTypeGroup& group : parsed) {
        if (size - at < 2)
            return false;
        std::size_t count = GetWord(bytes + at);
        at += 2;
        // Dividing the remaining bytes by the record size checks that all announced records are
        // there before the first one is decoded.
        if (count > kFileTypeMaxGroupEntries || (size - at) / kFileTypeEntrySize < count)
            return false;
        for (std::size_t i = 0; i < count; ++i, at += kFileTypeEntrySize)
            group.push_back(DecodeFileTypeEntry(bytes + at));
    }
    // The caller's groups change only here, after all seven have been read, so a damaged file
    // leaves them as they were.
    groups = std::move(parsed);
    return true;
}

bool ReadFileTypeTableFile(const std::string& path, FileTypeGroups& groups) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat info;
    // The check is made on the open descriptor, so it concerns the very file that is read below,
    // even if the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    // The largest table: seven full groups; later bytes are never looked at.
    constexpr std::size_t kLargest = 2 + kFileTypeGroupCount * (2 + kFileTypeMaxGroupEntries * kFileTypeEntrySize);
    // The buffer follows the file size but stops at 2 + 7 * (2 + 203 * 322) = 457578 bytes, so a
    // huge file costs no more memory than a full table.
    std::vector<unsigned char> bytes(std::min<std::size_t>(std::size_t(info.st_size), kLargest));
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        // A read cut short by a signal is repeated; end of file or any other error ends the loop
        // with what has arrived.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    ::close(fd);
    // Passes the bytes really read, not the buffer size: if the file shrank or a read failed, the
    // parser sees the shorter length and rejects counts that no longer fit.
    return ParseFileTypeTable(bytes.data(), got, groups);
}

FileTypeGroups DefaultFileTypeGroups() {
    FileTypeGroups groups;
    for (int g = 0; g < kFileTypeGroupCount; ++g) {
        for (int i = 0; i < kDefaultGroups[g].count; ++i) {
            FileTypeEntry entry;
            SplitTypeString(kDefaultGroups[g].firstString + win::UINT(i), entry.description, entry.patterns);
            entry.code = DefaultCode(entry.description, g, i);
            groups[std::size_t(g)].push_back(std::move(entry));
        }
    }
    return groups;
}

// The second search finds the '|' before the last because the last one is already a NUL.
// "Icon|*.ico|" yields the name "Icon" and a pointer to "*.ico"; further '|' to the left stay in
// the name.
char* SplitFileTypeString(char* text) {
    char* last = std::strrchr(text, '|');
    if (!last)
        return text;
    *last = '\0';
    char* before = std::strrchr(text, '|');
    if (!before)
        return text;
    *before = '\0';
    return before + 1;
}

win::BOOL GetFileTypeTablePath(std::string& path) {
    std::string folder = win::SharedDataFolder();
    if (folder.empty())
        return win::FALSE;
    std::string name = LoadProgramString(kTableFileNameString);
    // Drops the extension, so "bb2001.ini" gives "bb2001.obn" in the shared folder. A name without
    // a dot is kept whole, since rfind then returns npos.
    name = name.substr(0, name.rfind('.'));
    path = folder + "/" + name + ".obn";
    return win::TRUE;
}

std::vector<FileTypePattern> MakeFileTypePatterns(const FileTypeGroups& groups) {
    std::vector<FileTypePattern> patterns;
    for (const FileTypeGroup& group : groups) {
        for (const FileTypeEntry& entry : group) {
            if (entry.code == 0)
                continue;
            std::size_t from = 0;
            // Running while from equals the size lets an empty list or a trailing ';' end
            // normally, as the empty piece is skipped. "*.c;;*.h" gives "*.C" and "*.H".
            while (from <= entry.patterns.size()) {
                std::size_t end = std::min(entry.patterns.find(';', from), entry.patterns.size());
                if (end > from) {
                    std::string piece = entry.patterns.substr(from, end - from);
                    std::transform(piece.begin(), piece.end(), piece.begin(), UpperAscii);
                    patterns.push_back({std::move(piece), entry.code});
                }
                from = end + 1;
            }
        }
    }
    return patterns;
}

void SortFileTypePatterns(std::vector<FileTypePattern>& patterns) {
    if (patterns.size() < 2)
        return;
    struct Rank {
        bool matchesAll; // contains "*.*"
        std::string key;
    };
    // The ranks are worked out once, not in each comparison, and run parallel to patterns:
    // whatever moves in one must move in the other.
    std::vector<Rank> ranks;
    ranks.reserve(patterns.size());
    for (const FileTypePattern& p : patterns)
        ranks.push_back({p.pattern.find("*.*") != std::string::npos, SortKey(p.pattern)});
    auto lower = [&](std::size_t j, std::size_t candidate) {
        if (ranks[j].matchesAll)
            return false;
        return ranks[candidate].matchesAll || ranks[j].key < ranks[candidate].key;
    };
    // A swap can carry an entry past another with the same key, so equal patterns need not keep
    // their group order. "*.TXT" stands in two default groups with different codes; a stable sort
    // here could change which of them comes first.
    for (std::size_t k = 0; k + 1 < patterns.size(); ++k) {
        std::size_t candidate = k;
        for (std::size_t j = k + 1; j < patterns.size(); ++j)
            if (lower(j, candidate))
                candidate = j;
        if (candidate != k) {
            std::swap(patterns[k], patterns[candidate]);
            std::swap(ranks[k], ranks[candidate]);
        }
    }
}

FileTypeGroup ReadFileTypeGroupBlock(win::HGLOBAL block) {
    FileTypeGroup group;
    if (!block)
        return group;
    std::size_t size = win::GlobalSize(block);
    const auto* bytes = static_cast<const unsigned char*>(win::GlobalLock(block));
    if (!bytes)
        return group;
    if (size >= 2) {
        // The stored count is held to the whole records that fit the block's size, so decoding
        // never runs past its end.
        std::size_t count = std::min<std::size_t>(GetWord(bytes), (size - 2) / kFileTypeEntrySize);
        for (std::size_t i = 0; i < count; ++i)
            group.push_back(DecodeFileTypeEntry(bytes + 2 + i * kFileTypeEntrySize));
    }
    win::GlobalUnlock(block);
    return group;
}

void BuildFileTypePatterns() {
    FileTypeGroups groups;
    std::size_t entries = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        groups[g] = ReadFileTypeGroupBlock(g_hFileTypeGroups[g]);
        entries += groups[g].size();
    }
    // Entries are counted, not patterns: groups whose entries all have code 0 still replace the
    // old table, with an empty one.
    if (entries == 0)
        return;
    std::vector<FileTypePattern> patterns = MakeFileTypePatterns(groups);
    SortFileTypePatterns(patterns);
    // The count is 16-bit: the least specific patterns beyond it go.
    if (patterns.size() > 0xFFFF)
        patterns.resize(0xFFFF);
    if (g_hFileTypePatternTable)
        win::GlobalFree(g_hFileTypePatternTable);
    // The old table is freed before this, so the handle must be overwritten even on failure; it is
    // then null, and the user is told.
    g_hFileTypePatternTable = MakeFileTypePatternTable(patterns);
    if (!g_hFileTypePatternTable)
        ReportOutOfMemory();
}

void LoadFileTypeTableFrom(const std::string& path) {
    FreeGroupBlocks();
    FileTypeGroups groups;
    // The choice is all or nothing: one damaged group brings the defaults for all seven. A valid
    // file whose groups are all empty does count as read and brings no defaults.
    if (path.empty() || !ReadFileTypeTableFile(path, groups))
        groups = DefaultFileTypeGroups();
    for (std::size_t g = 0; g < groups.size(); ++g)
        g_hFileTypeGroups[g] = MakeGroupBlock(groups[g]);
    BuildFileTypePatterns();
}
