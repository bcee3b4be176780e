// The matching under the text search: comparison classes and shift tables,
// the exact block search (Boyer-Moore-Horspool), the approximate search
// with up to four errors (a filter on exact pieces of the term, then a
// bit-parallel matcher), the block reader that feeds a file or memory to
// them, and the filters that drop document codes first. One term at a
// time; the state is module-wide, built per term, and the options and
// results live in the shared context record.
//
// Threads: the library's caller's (the user-interface thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumen {

constexpr std::size_t kSearchPatternMax = 272;
constexpr std::size_t kSearchCarryArea = 2048;
constexpr std::size_t kSearchBlock = 8192;
constexpr std::size_t kApproxRegionMax = 2048;
constexpr int kMaxSearchErrors = 4;

struct SearchTables {
    std::string SearchPattern;
    std::uint8_t CaseFoldTable[256] = {};
    std::uint8_t SkipTable[256] = {};
    std::uint32_t ApproxMasks[256] = {};
    std::uint32_t ApproxEndBit = 0;
    std::vector<std::uint32_t> ApproxRegionStarts;
    std::vector<std::uint32_t> ApproxRegionEnds;
    std::uint8_t ApproxHashFlags[8192] = {};
    // The approximate filter's piece length and hashed characters.
    std::size_t pieceLength = 0;
    std::size_t hashLength = 0;
};

SearchTables& Search();

// The tables of the exact block search for `term`.
void BuildFoldTable(const char* term, std::size_t length);
void BuildSkipTable(const char* term, std::size_t length);
// Counts one match in ViewerContext.MatchCount. `buffer` has room for the
// term's length after `end`, where the sentinel goes.
void ExactSearchBlock(const char* term, std::size_t length, std::uint8_t* buffer, std::size_t start,
                      std::size_t end);

// The tables of the approximate search for k errors.
void BuildApproxFilter(const char* term, std::size_t length, int k);
void BuildApproxMasks(const char* term, std::size_t length, int unused);
// The offset of a match (matched byte - length + 2) or -1.
long ApproxSearchBlock(const char* term, std::size_t length, const std::uint8_t* buffer, std::size_t start,
                       std::size_t end, int k, std::uint8_t separator);

// A source for SearchSource: memory from ViewerContext.DocTextStart up to
// ViewerContext.DocFileSize, or a file descriptor read from where it is.
struct SearchInput {
    const std::uint8_t* data = nullptr;
    int fd = -1;
    const int* cancel = nullptr;
};
void SearchSource(const char* term, std::size_t length, const SearchInput& input, int k, std::uint8_t separator);

// Compact a range in place; the new length.
std::size_t FilterSearchCodes(std::uint8_t* range, std::size_t length);
std::size_t WordPerfectSearchFilter(std::uint8_t* text, std::size_t length);

// The first-occurrence search on texts in memory.
void BuildFindTables(const char* term, std::size_t length, bool ignoreCase);
long FindFirst(const char* term, std::size_t length, const std::uint8_t* text, std::size_t textLength);
void FreeFindTables();

} // namespace lumen
