/*
 * Copies paths into the record's fixed fields, null counting as an empty path; at most 4159
 * characters fit, because the last byte holds the terminating zero.
 */
#include "shared/viewercontext.h"

#include <cstring>
#include <type_traits>

static_assert(std::is_trivially_copyable_v<ViewerContext>, "the record is allocated zero-filled as raw memory");
static_assert(std::is_standard_layout_v<ViewerContext>);

bool SetViewerContextPath(char (&field)[4160], const char* path) {
    std::size_t n = path ? std::strlen(path) : 0;
    if (n > kViewerContextPathMax)
        return false;
    std::memcpy(field, path ? path : "", n);
    field[n] = '\0';
    return true;
}
