/*
 * Judges a name by its bytes alone, without touching the file system.
 */
#include "shared/remotename.h"

bool IsSafeRemoteName(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    // The explicit length 3 keeps the NUL in the set; as a plain C string it would end before it.
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}
