/*
 * Keeps a pane's second path together with a flag for a file the program made itself, so that
 * closing the pane deletes that file and no other.
 */
#include "shared/previewdata.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

static_assert(std::is_trivially_copyable_v<PreviewData>, "the record is allocated zero-filled as raw memory");
static_assert(std::is_standard_layout_v<PreviewData>);

bool SetTemporarySecondPath(PreviewData& record, const char* path) {
    std::size_t n = path ? std::strlen(path) : 0;
    // The terminator needs a byte too, so 4160 characters are refused and the record stays as it
    // was.
    if (n >= sizeof record.SecondPath)
        return false;
    std::memcpy(record.SecondPath, path ? path : "", n);
    record.SecondPath[n] = '\0';
    // A null or empty path leaves nothing to delete.
    record.SecondPathIsTemporary = n ? 1 : 0;
    return true;
}

bool ReleaseSecondPath(PreviewData& record) {
    bool deleted = false;
    // Bounds the string searches below even if the field was filled without a terminator.
    record.SecondPath[sizeof record.SecondPath - 1] = '\0';
    // The match is case-sensitive, and remove needs the path before it is cleared.
    if (record.SecondPathIsTemporary && std::strstr(record.SecondPath, ".TMP"))
        deleted = std::remove(record.SecondPath) == 0;
    record.SecondPath[0] = '\0';
    record.SecondPathIsTemporary = 0;
    return deleted;
}
