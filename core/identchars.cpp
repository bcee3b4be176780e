// Identifier characters by the C runtime's single-byte classification of the
// "C" locale; every byte of 128 or more counts, as bytes arrive sign-extended.
#include "core/identchars.h"

#include <cctype>

bool IsIdentStartChar(unsigned c) {
    if (c >= 256)
        return c == '_' || c >= 128;
    return std::isalpha(static_cast<int>(c)) || c == '_' || c >= 128;
}

bool IsIdentChar(unsigned c) {
    return IsIdentStartChar(c) || (c < 256 && std::isdigit(static_cast<int>(c)));
}
