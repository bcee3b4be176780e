// Path and text routines of the FTP engine.
#include "ftpengine/pathtext.h"

#include <algorithm>

void ConvertSlashes(std::string& text, bool toSlash) {
    // Decided at compile time: with '/' on both sides the replacing branch does no work, and the
    // casts to void only keep the unused parameters from raising warnings.
    if constexpr (kLocalPathSeparator != kRemotePathSeparator) {
        if (toSlash)
            std::replace(text.begin(), text.end(), kLocalPathSeparator, kRemotePathSeparator);
        else
            std::replace(text.begin(), text.end(), kRemotePathSeparator, kLocalPathSeparator);
    } else {
        (void)text;
        (void)toSlash;
    }
}

std::string ConvertSlashesCopy(std::string_view text, bool toSlash) {
    std::string copy(text);
    ConvertSlashes(copy, toSlash);
    return copy;
}

std::string AppendSeparator(std::string_view text, char sep) {
    std::string result(text);
    if (!result.empty() && result.back() != sep)
        result += sep;
    return result;
}

std::string JoinPathParts(std::string_view first, std::string_view second, char sep) {
    std::string result(first);
    if (second.empty() || IsSingleChar(second, sep))
        return result;
    // Only one character on each side is looked at, so "a/" with "/b" gives "a/b", but "a/" with
    // "//b" gives "a//b". An empty first does not end in sep, so "" with "b" gives "/b".
    const bool firstEnds = !first.empty() && first.back() == sep;
    if (second.front() == sep) {
        if (firstEnds)
            second.remove_prefix(1);
    } else if (!firstEnds) {
        result += sep;
    }
    result += second;
    return result;
}

bool IsSingleChar(std::string_view text, char ch) {
    return text.size() == 1 && text.front() == ch;
}

std::ptrdiff_t CommonPrefixLength(std::string_view a, std::string_view b) {
    if (a == b)
        return static_cast<std::ptrdiff_t>(a.size()) - 1;
    if (a.empty())
        return -1;
    const std::size_t shorter = std::min(a.size(), b.size());
    const auto diff = std::mismatch(a.begin(), a.begin() + shorter, b.begin());
    // "/a/x" against "/a/y" stops at the differing position 3, while "/a" against "/a/b" runs out
    // of text and gives 1, the last shared position.
    if (diff.first != a.begin() + shorter)
        return diff.first - a.begin();
    return static_cast<std::ptrdiff_t>(shorter) - 1;
}
