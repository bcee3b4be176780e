// Name pattern matching. The glob matcher works on bytes (names are UTF-8
// byte strings; a multi-byte character is matched by "*" and by literal
// bytes) and keeps one backtracking point, the last "*", so a hostile
// pattern costs at most pattern length times name length steps.
#include "ftpengine/namepattern.h"

#include <cerrno>
#include <cstring>

namespace {

// p points at "[". Returns -1 for an unterminated bracket (a literal "[");
// otherwise whether c is in the set, with *end after the closing "]".
int MatchBracket(const char* p, unsigned char c, bool noEscape, const char** end) {
    const char* q = p + 1;
    bool negate = false;
    if (*q == '!' || *q == '^') {
        negate = true;
        ++q;
    }
    bool matched = false;
    bool first = true;
    for (;;) {
        if (*q == '\0')
            return -1;
        if (*q == ']' && !first)
            break;
        first = false;
        auto take = [&]() {
            unsigned char value;
            if (*q == '\\' && !noEscape && q[1] != '\0') {
                value = static_cast<unsigned char>(q[1]);
                q += 2;
            } else {
                value = static_cast<unsigned char>(*q);
                ++q;
            }
            return value;
        };
        const unsigned char low = take();
        unsigned char high = low;
        if (*q == '-' && q[1] != ']' && q[1] != '\0') {
            ++q;
            high = take();
        }
        if (c >= low && c <= high)
            matched = true;
    }
    *end = q + 1;
    return matched != negate ? 1 : 0;
}

} // namespace

int MatchPattern(const char* pattern, const char* name, int flags) {
    if (flags < 0 || flags > 7) {
        errno = EINVAL;
        return -1;
    }
    if (!pattern)
        pattern = "";
    if (!name)
        name = "";
    const bool pathName = (flags & kMatchPathName) != 0;
    const bool noEscape = (flags & kMatchNoEscape) != 0;
    const bool period = (flags & kMatchPeriod) != 0;
    auto leadingPeriod = [&](const char* at) {
        return period && *at == '.' && (at == name || (pathName && at[-1] == '/'));
    };

    const char* p = pattern;
    const char* n = name;
    const char* starPattern = nullptr; // after the last "*"
    const char* starName = nullptr;    // where that "*" stopped matching
    for (;;) {
        if (*p == '*') {
            while (*p == '*')
                ++p;
            // A "*" before a leading period can only match nothing, and no
            // earlier "*" could reach past it either.
            if (leadingPeriod(n)) {
                starPattern = nullptr;
            } else {
                starPattern = p;
                starName = n;
            }
            continue;
        }
        bool ok = false;
        const char* next = p + 1;
        if (*n != '\0' && *p != '\0') {
            const unsigned char c = static_cast<unsigned char>(*n);
            const bool special = (pathName && c == '/') || leadingPeriod(n);
            if (*p == '?') {
                ok = !special;
            } else if (*p == '[') {
                const int in = MatchBracket(p, c, noEscape, &next);
                if (in < 0) {
                    ok = c == '[';
                    next = p + 1;
                } else {
                    ok = in == 1 && !special;
                }
            } else if (*p == '\\' && !noEscape && p[1] != '\0') {
                ok = *n == p[1];
                next = p + 2;
            } else {
                ok = *p == *n;
            }
        } else if (*n == '\0' && *p == '\0') {
            return 0;
        }
        if (ok) {
            p = next;
            ++n;
            continue;
        }
        // Let the last "*" take one more character, if it may.
        if (!starPattern || *starName == '\0' || (pathName && *starName == '/'))
            return 1;
        ++starName;
        n = starName;
        p = starPattern;
    }
}

bool HasWildcards(std::string_view text) {
    return text.find_first_of("*?[]") != std::string_view::npos;
}

bool EndsWithText(std::string_view name, std::string_view suffix) {
    return suffix.size() <= name.size() && name.substr(name.size() - suffix.size()) == suffix;
}

bool MatchesAnyPattern(const char* const* patterns, const char* name, bool suffixMode) {
    if (!patterns || !name)
        return false;
    for (; *patterns; ++patterns) {
        const char* pattern = *patterns;
        bool match;
        if (HasWildcards(pattern))
            match = MatchPattern(pattern, name, 0) == 0;
        else if (suffixMode)
            match = EndsWithText(name, pattern);
        else
            match = std::strcmp(name, pattern) == 0;
        if (match)
            return true;
    }
    return false;
}

bool PassesNameFilter(const char* path, const char* const* include, const char* const* exclude) {
    if (!path)
        path = "";
    const char* slash = std::strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    if (include && !MatchesAnyPattern(include, name, true))
        return false;
    return !(exclude && MatchesAnyPattern(exclude, name, true));
}
