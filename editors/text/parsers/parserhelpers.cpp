// The parsers' shared helpers; digits and letter case by the "C" locale's
// single-byte rules, so bytes of 128 or more are never digits or letters here.
#include "editors/text/parsers/parserhelpers.h"

#include <cstring>

namespace editors {

namespace {

// Tests words and writes colour runs for the line parsers, keeping no state between calls. Both
// keyword lookups run one template, Lookup, and differ only in the byte comparison they pass in.
// Words come as pointer and length, so a parser can point straight into its line without a
// terminator. The block writer compares a new position with the last entry already in the caller's
// array.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsHexDigit(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Word "int" against entry "integer" agrees for three bytes, then fails because entry[3] is 'e'
// and not the terminator.
template <typename Equal>
bool Lookup(const char* const* table, const char* word, int length, Equal equal) {
    if (!table || !word || length < 0)
        return false;
    const auto n = static_cast<std::size_t>(length);
    for (; *table; ++table) {
        const char* entry = *table;
        std::size_t i = 0;
        while (i < n && entry[i] && equal(entry[i], word[i]))
            ++i;
        if (i == n && entry[n] == '\0')
            return true;
    }
    return false;
}

} // namespace

bool IsNumber(const char* word, int length) {
    if (!word || length <= 0)
        return false;
    // "0x" alone has length 2, so it skips this branch and fails below at the 'x'.
    if (length > 2 && word[0] == '0' && word[1] == 'x') {
        for (int i = 2; i < length; ++i)
            if (!IsHexDigit(word[i]))
                return false;
        return true;
    }
    if (!IsDigit(word[0]))
        return false;
    for (int i = 1; i < length; ++i) {
        const char c = word[i];
        if (!IsDigit(c) && c != '+' && c != '-' && c != '.' && c != 'E' && c != 'e')
            return false;
    }
    return true;
}

bool LookupKeyword(const char* const* table, const char* word, int length) {
    return Lookup(table, word, length, [](char a, char b) { return a == b; });
}

bool LookupKeywordNoCase(const char* const* table, const char* word, int length) {
    return Lookup(table, word, length, [](char a, char b) { return Lower(a) == Lower(b); });
}

void AddColorBlock(TEXTBLOCK* blocks, int& count, int position, int color) {
    if (!blocks)
        return;
    // Testing count first keeps blocks[count - 1] from being read at index -1.
    if (count == 0 || position >= blocks[count - 1].m_nCharPos) {
        blocks[count].m_nCharPos = position;
        blocks[count].m_nColorIndex = color;
        ++count;
    }
}

} // namespace editors
