// Stand-in of the file classification until the classifier lands (see the
// header); the same rules, kept small.
#include "core/fileclass_interim.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "filemanager/services.h"
#include "shared/viewercontext.h"

// Sorts files by name and by content. ClassifyFileByName cuts the path to its last part,
// upper-cases it, lets PatternMatches try the table's patterns in order, and stores the code in
// the shared viewer context when there is one. MapOpenAsCommand, LooksBinary and IsProgramFileName
// leave that context alone and work from their argument.
extern ViewerContext* g_pViewerContext;

namespace {

// i walks the name and j the pattern; a mismatch restarts the pattern at the name's next
// character. ".TXT" against "A.TXT" fails on the A, restarts at i = 1 and uses up both, so it
// matches.
bool PatternMatches(const std::string& p, const std::string& n) {
    std::size_t i = 0, j = 0;
    for (;;) {
        if (j == p.size())
            return i == n.size();
        if (p[j] == '?') {
            if (i == n.size())
                return false;
            ++i, ++j;
        } else if (p[j] == '*') {
            if (i == n.size())
                return false;
            ++j;
            if (j == p.size())
                return false;
            while (i < n.size() && n[i] != p[j])
                ++i;
            if (i == n.size())
                return false;
        } else if (i < n.size() && n[i] == p[j]) {
            ++i, ++j;
        } else {
            if (i == n.size())
                return false;
            ++i;
            j = 0;
        }
    }
}

} // namespace

win::BOOL ClassifyFileByName(const char* path) {
    std::string name = path ? path : "";
    if (std::size_t slash = name.find_last_of('/'); slash != std::string::npos)
        name = name.substr(slash + 1);
    for (char& c : name)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    FileTypeCode code = 0;
    for (const FileTypePattern& entry : ReadFileTypePatternTable(g_hFileTypePatternTable)) {
        if (PatternMatches(entry.pattern, name)) {
            code = entry.code;
            break;
        }
    }
    if (g_pViewerContext)
        g_pViewerContext->FileType = code;
    return win::TRUE;
}

win::BOOL ClassifyFile(const char* path) {
    return ClassifyFileByName(path);
}

FileTypeCode MapOpenAsCommand(win::UINT id) {
    static constexpr FileTypeCode kBase[] = {1, 300, 20, 200, 100, 400, 550};
    if (id < 45904 || id >= 45904 + 7 * 80)
        return 0;
    win::UINT group = (id - 45904) / 80;
    // Id 45987 is 83 past the first one: group 1, item 3, so the code is 300 + 3 = 303.
    return FileTypeCode(kBase[group] + (id - 45904) % 80);
}

win::BOOL LooksBinary(const char* path) {
    std::FILE* file = path ? std::fopen(path, "rb") : nullptr;
    if (!file)
        return win::TRUE;
    unsigned char bytes[512];
    std::size_t got = std::fread(bytes, 1, sizeof bytes, file);
    std::fclose(file);
    if (got == 0)
        return win::TRUE;
    long binary = 0;
    for (long p = 0; p < long(got); ++p) {
        if (bytes[p] == 0 || bytes[p] >= 128) {
            ++binary;
            // At this point p + 1 bytes are seen, so the test holds once binary bytes are at least
            // half of them: a text byte followed by a zero gives 1 > 1 - 1.
            if (binary > p - binary)
                return win::TRUE;
        }
    }
    return win::FALSE;
}

win::BOOL IsProgramFileName(char* name) {
    if (!name)
        return win::FALSE;
    for (char* c = name; *c; ++c)
        *c = char(std::toupper(static_cast<unsigned char>(*c)));
    for (const char* ext : {".EXE", ".PIF", ".BAT", ".COM"})
        if (std::strstr(name, ext))
            return win::TRUE;
    return win::FALSE;
}
