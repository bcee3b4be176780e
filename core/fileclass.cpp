// File classification by name and content (see the header).
#include "core/fileclass.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <string>
#include <unistd.h>

#include "core/app.h"
#include "core/localpath.h"
#include "filemanager/services.h"
#include "shared/viewercontext.h"

namespace {

// Changes only a to z, whatever the locale, so the bytes of non-ASCII characters in a name stay as
// they are.
char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    // Equal sizes also keep the index within b in the loop below.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (UpperAscii(a[i]) != UpperAscii(b[i]))
            return false;
    return true;
}

// Compares the whole extension, in either case: "gz" does not accept "tgz", so each form needs its
// own entry.
win::BOOL ExtensionIsOneOf(const char* name, std::initializer_list<std::string_view> extensions) {
    if (!name)
        return win::FALSE;
    std::string_view ext = PathFindExt(name);
    for (std::string_view candidate : extensions)
        if (SameIgnoringCase(ext, candidate))
            return win::TRUE;
    return win::FALSE;
}

} // namespace

// Walks the name once, never stepping back in it. The match may start late but must end with the
// name: ".TXT" accepts "A.TXT", as the A fails against the dot and is passed over, but refuses
// "A.TXTX". Case counts here.
bool MatchFileTypePattern(std::string_view pattern, std::string_view name) {
    // Both texts end at their size; the end reads as NUL, as in the table.
    auto at = [](std::string_view text, std::size_t i) { return i < text.size() ? text[i] : '\0'; };
    std::size_t i = 0, j = 0;
    for (;;) {
        char p = at(pattern, j);
        char n = at(name, i);
        if (p == '\0')
            return n == '\0';
        if (p == '?') {
            if (n == '\0')
                return false;
            ++i;
            ++j;
        } else if (p == '*') {
            if (n == '\0')
                return false;
            // The star skips to the first occurrence of the pattern character after it, possibly
            // zero characters on: in "*.C" against "A.C" it stops at the dot.
            ++j;
            p = at(pattern, j);
            // No going back to a later occurrence; a final star never finds
            // its character, as the end of the name comes first.
            while (i < name.size() && name[i] != p)
                ++i;
            if (i >= name.size())
                return false;
        } else if (n == p) {
            ++i;
            ++j;
        } else {
            if (n == '\0')
                return false;
            // The failing character is used up and the pattern starts again from its beginning, a
            // leading star or question mark included.
            ++i;
            j = 0;
        }
    }
}

// The first matching entry wins, so the table's order decides between overlapping patterns. Names
// are capitalised first, so letters in the patterns must be capitals. 0 means no match or a null
// path.
FileTypeCode FileTypeOfName(const char* path) {
    if (!path)
        return 0;
    std::string name = PathFindName(path);
    for (char& c : name)
        c = UpperAscii(c);
    for (const FileTypePattern& entry : ReadFileTypePatternTable(g_hFileTypePatternTable)) {
        if (MatchFileTypePattern(entry.pattern, name))
            return entry.code;
    }
    return 0;
}

// The result goes into the viewer context, where an unmatched name overwrites the earlier type
// with 0; the return value is TRUE even without a context.
win::BOOL ClassifyFileByName(const char* path) {
    if (!g_pViewerContext)
        return win::TRUE;
    g_pViewerContext->FileType = FileTypeOfName(path);
    return win::TRUE;
}

win::BOOL ClassifyFile(const char* path) {
    ClassifyFileByName(path);
    return win::TRUE;
}

FileTypeCode MapOpenAsCommand(win::UINT id) {
    // The subtraction is unsigned, so a smaller id would wrap to a huge offset.
    if (id < kOpenAsFirstCommand)
        return 0;
    win::UINT offset = id - kOpenAsFirstCommand;
    win::UINT group = offset / kOpenAsGroupSize;
    if (group >= static_cast<win::UINT>(kOpenAsGroupCount))
        return 0;
    // The quotient picks the group's base and the remainder the place in it: with groups of 10,
    // offset 23 would give the base of group 2 plus 3.
    return static_cast<FileTypeCode>(kOpenAsGroupBase[group] + offset % kOpenAsGroupSize);
}

win::BOOL LooksBinary(const char* path) {
    if (!path)
        return win::TRUE;
    // Non-blocking, so that a named pipe reads as nothing instead of
    // waiting for a writer.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return win::TRUE;
    unsigned char bytes[512];
    ssize_t got;
    do {
        got = ::read(fd, bytes, sizeof bytes);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    // An empty file and a failed read, as on a directory, both count as binary.
    if (got <= 0)
        return win::TRUE;
    long binary = 0;
    for (long p = 0; p < got; ++p) {
        if (bytes[p] == 0 || bytes[p] >= 128) {
            ++binary;
            // True once NUL and high bytes make up at least half of those read so far: a first
            // byte of 200 gives 1 > -1 and ends the test at once.
            if (binary > p - binary)
                return win::TRUE;
        }
    }
    return win::FALSE;
}

// Capitalises the caller's buffer in place, so it must be writable.
win::BOOL IsProgramFileName(char* name) {
    if (!name)
        return win::FALSE;
    for (char* c = name; *c; ++c)
        *c = UpperAscii(*c);
    for (const char* ext : {".EXE", ".PIF", ".BAT", ".COM"})
        if (std::strstr(name, ext))
            return win::TRUE;
    return win::FALSE;
}

win::BOOL IsMimeFileName(const char* name) {
    return ExtensionIsOneOf(name, {"mme", "eml", "b64"});
}

win::BOOL IsBinHexFileName(const char* name) {
    return ExtensionIsOneOf(name, {"hqx"});
}

win::BOOL IsGzipFileName(const char* name) {
    return ExtensionIsOneOf(name, {"z", "gz", "tgz", "taz"});
}

win::BOOL IsTarFileName(const char* name) {
    return ExtensionIsOneOf(name, {"tar"});
}
