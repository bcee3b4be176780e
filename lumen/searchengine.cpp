/*
 * Searches text for a term, either exactly with a skip table or with up to k errors by
 * bit-parallel matching. The builders fill the tables shared through Search() and the SearchShift
 * of the viewer context, so they must run first, with the same term, length and k as the search
 * that follows. SearchSource then reads the text block by block, filters format codes when asked,
 * and passes ranges that end at a separator to one of the two block searches. BuildFindTables and
 * FindFirst form a second pair for text already in memory. All pairs use the same tables, so
 * building for one search replaces the tables of another. Options, results and filter states are
 * kept in the viewer context.
 */
#include "lumen/searchengine.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "lumen/lumen32.h"
#include "shared/viewercontext.h"

namespace lumen {
namespace {

constexpr std::uint8_t kWordSeparatorClass = 128;
constexpr std::size_t kMaxCarriedRest = 1024;
constexpr std::size_t kApproxMergeGap = 10;
constexpr int kMaxRecordedMatches = 10;

// Without a context the callers get one static stand-by object and need no null test. What they
// write to it stays there for later calls.
ViewerContext& Ctx() {
    static ViewerContext none{};
    return State().context ? *State().context : none;
}

// The cast keeps bytes above 127 from becoming negative table indexes where char is signed.
std::uint8_t Byte(const char* term, std::size_t i) {
    return static_cast<std::uint8_t>(term[i]);
}

// Lets the search loops index a table with raw text bytes, without folding them first. The entry
// of each capital is overwritten, so the small letters' entries must be complete before this runs.
void CopyCapitals(std::uint8_t* table) {
    for (int c = 'A'; c <= 'Z'; ++c) {
        table[c] = table[c + 32];
    }
}

// The hash of the h bytes ending at `p`.
std::uint32_t Hash(const std::uint8_t* p, std::size_t h, const std::uint8_t* fold) {
    // Uses folded bytes, so both cases of a letter hash alike. For "abc" the value is 97 + 4 * 98
    // + 16 * 99 = 2073. Different bytes can share a value, so a hit only marks a place worth
    // checking. The reads go back h - 1 bytes from `p`, which must lie inside the text.
    switch (h) {
    case 3: return fold[p[-2]] + 4u * fold[p[-1]] + 16u * fold[p[0]];
    case 2: return fold[p[-1]] + 4u * fold[p[0]];
    default: return fold[p[0]];
    }
}

} // namespace

SearchTables& Search() {
    static SearchTables tables;
    return tables;
}

// Has to run before BuildSkipTable, which looks up the term's bytes here. Bytes of the same class
// compare equal in ExactSearchBlock. With WholeWord, ASCII bytes that are neither letters nor
// digits share class 128, which is also the class of byte 128 itself; higher bytes keep their own
// value and count as part of a word.
void BuildFoldTable(const char*, std::size_t) {
    SearchTables& s = Search();
    const ViewerContext& ctx = Ctx();
    for (int c = 0; c < 256; ++c) {
        std::uint8_t cls = static_cast<std::uint8_t>(c);
        if (!ctx.MatchCase && c >= 'A' && c <= 'Z') {
            cls = static_cast<std::uint8_t>(c + 32);
        }
        if (ctx.WholeWord && c < 128 && !std::isalnum(c)) {
            cls = kWordSeparatorClass;
        }
        s.CaseFoldTable[c] = cls;
    }
}

void BuildSkipTable(const char* term, std::size_t m) {
    SearchTables& s = Search();
    ViewerContext& ctx = Ctx();
    const std::uint8_t full = static_cast<std::uint8_t>(std::min<std::size_t>(m, 255));
    std::memset(s.SkipTable, full, sizeof s.SkipTable);
    // Walks from the right, so the rightmost occurrence of a class decides its distance to the end
    // of the term. For "abcab" that gives b 0, a 1 and c 2, and other bytes keep the full length
    // 5.
    for (std::size_t i = m; i-- > 0;) {
        const std::uint8_t cls = s.CaseFoldTable[Byte(term, i)];
        const std::size_t distance = m - 1 - i;
        if (s.SkipTable[cls] + 1 >= static_cast<int>(m) && distance < s.SkipTable[cls]) {
            s.SkipTable[cls] = static_cast<std::uint8_t>(distance);
        }
    }
    if (!ctx.MatchCase) {
        CopyCapitals(s.SkipTable);
    }
    // The step taken after a window whose last byte fitted but which did not match: the distance
    // back to the previous occurrence of the last class. In "abcab" the earlier b is three bytes
    // back, so the step is 3. Without a repeat it is m - 1, and it is raised to at least 1 so that
    // the search moves on.
    std::size_t shift = m > 0 ? m - 1 : 1;
    if (m > 0) {
        const std::uint8_t last = s.CaseFoldTable[Byte(term, m - 1)];
        for (std::size_t i = m - 1; i-- > 0;) {
            if (s.CaseFoldTable[Byte(term, i)] == last) {
                shift = m - 1 - i;
                break;
            }
        }
    }
    ctx.SearchShift = static_cast<std::int32_t>(std::max<std::size_t>(shift, 1));
}

// Looks for the first match only: it adds one to MatchCount and returns. `t` is the text position
// under the term's last byte. A zero skip entry means that byte fits, and the term is then
// compared backwards from there.
void ExactSearchBlock(const char* term, std::size_t m, std::uint8_t* buffer, std::size_t start, std::size_t end) {
    if (m == 0 || end <= start || end - start < m) {
        return;
    }
    SearchTables& s = Search();
    ViewerContext& ctx = Ctx();
    const std::uint8_t* fold = s.CaseFoldTable;
    const std::uint8_t last = Byte(term, m - 1);
    // Overwrites the m bytes from `end` on, so the buffer needs that much writable room and the
    // caller must save anything there it still wants. The filler is the term's last byte, whose
    // skip entry is normally zero, which halts the skipping.
    std::memset(buffer + end, last, m);
    const std::size_t shift = static_cast<std::size_t>(std::max(ctx.SearchShift, 1));
    std::size_t t = start + m - 1;
    while (t < end) {
        // Bounded by `end` as well: a term ending in a word separator has
        // no zero entry for its raw last byte.
        while (t < end && s.SkipTable[buffer[t]]) {
            t += s.SkipTable[buffer[t]];
        }
        if (t >= end) {
            return;
        }
        std::size_t i = 0;
        while (i < m && fold[buffer[t - i]] == fold[Byte(term, m - 1 - i)]) {
            ++i;
        }
        if (i == m) {
            bool whole = true;
            if (ctx.WholeWord) {
                const std::size_t first = t + 1 - m;
                // The edges of the range count as word boundaries, so the filler bytes past `end`
                // are not looked at here.
                const bool after = t + 1 >= end || fold[buffer[t + 1]] == kWordSeparatorClass;
                const bool before = first == start || fold[buffer[first - 1]] == kWordSeparatorClass;
                whole = after && before;
            }
            if (whole) {
                ++ctx.MatchCount;
                return;
            }
        }
        t += shift;
    }
}

// Cuts the term into k + 1 pieces of equal length. As k errors can spoil at most k of them, a
// match within k errors contains at least one piece unchanged, and only places near such a piece
// need the slow scan. With m = 10 and k = 2 the pieces have three bytes and cover 1 to 3, 4 to 6
// and 7 to 9; byte 0 is in none of them.
void BuildApproxFilter(const char* term, std::size_t m, int k) {
    SearchTables& s = Search();
    ViewerContext& ctx = Ctx();
    for (int c = 0; c < 256; ++c) {
        s.CaseFoldTable[c] = static_cast<std::uint8_t>(!ctx.MatchCase && c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    const std::size_t n = m / static_cast<std::size_t>(k + 1);
    s.pieceLength = n;
    s.hashLength = std::min<std::size_t>(n, 3);
    std::memset(s.ApproxHashFlags, 0, sizeof s.ApproxHashFlags);
    std::memset(s.SkipTable, static_cast<int>(std::min<std::size_t>(n, 255)), sizeof s.SkipTable);
    // The term has no more bytes than errors allowed, so there is no piece to look for;
    // ApproxSearchBlock then scans the whole range.
    if (n == 0) {
        ctx.SearchShift = 1;
        return;
    }
    const std::size_t base = m - static_cast<std::size_t>(k + 1) * n;
    std::vector<std::uint8_t> lasts;
    for (int piece = 0; piece <= k; ++piece) {
        const std::size_t endAt = base + (static_cast<std::size_t>(piece) + 1) * n - 1;
        for (std::size_t i = endAt + 1 - n; i <= endAt; ++i) {
            const std::uint8_t c = Byte(term, i);
            // Holds the shortest distance from this byte to the end of a piece, taken over all
            // pieces, so a skip cannot jump past a piece's end. The index is the raw term byte:
            // without MatchCase the term has to be in small letters already, or CopyCapitals would
            // overwrite its entries.
            s.SkipTable[c] = static_cast<std::uint8_t>(std::min<std::size_t>(s.SkipTable[c], endAt - i));
        }
        lasts.push_back(Byte(term, endAt));
        const auto* e = reinterpret_cast<const std::uint8_t*>(term) + endAt;
        s.ApproxHashFlags[Hash(e, s.hashLength, s.CaseFoldTable)] = 1;
    }
    if (!ctx.MatchCase) {
        CopyCapitals(s.SkipTable);
    }
    // The step after a candidate is the smallest distance at which a piece holds a byte that also
    // ends some piece. For "abcbcd" with k = 1 the pieces are "abc" and "bcd"; the c just before
    // the final d also ends the first piece, so the step is 1.
    std::size_t shift = n;
    for (std::size_t d = 1; d < n && shift == n; ++d) {
        for (int piece = 0; piece <= k && shift == n; ++piece) {
            const std::size_t endAt = base + (static_cast<std::size_t>(piece) + 1) * n - 1;
            if (std::find(lasts.begin(), lasts.end(), Byte(term, endAt - d)) != lasts.end()) {
                shift = d;
            }
        }
    }
    ctx.SearchShift = static_cast<std::int32_t>(std::max<std::size_t>(shift, 1));
}

// A clear bit means that the byte fits at that place of the term, with bit 31 for the first place.
// For "abc" the masks of a, b and c have bits 31, 30 and 29 clear, and the end bit is 1 << 29.
// Only the first 32 bytes of the term take part.
void BuildApproxMasks(const char* term, std::size_t m, int) {
    SearchTables& s = Search();
    const ViewerContext& ctx = Ctx();
    std::fill(std::begin(s.ApproxMasks), std::end(s.ApproxMasks), 0xFFFFFFFFu);
    const std::size_t bits = std::min<std::size_t>(m, 32);
    for (std::size_t i = 0; i < bits; ++i) {
        s.ApproxMasks[Byte(term, i)] &= ~(1u << (31 - i));
    }
    if (!ctx.MatchCase) {
        for (int c = 'A'; c <= 'Z'; ++c) {
            s.ApproxMasks[c] = s.ApproxMasks[c + 32];
        }
    }
    s.ApproxEndBit = bits ? 1u << (31 - (bits - 1)) : 0;
}

// Works in two passes: the first collects regions around places where a piece of the term may
// stand, the second runs the error-tolerant match over those regions only. An offset comes back
// only when MatchRecordMode is 0; in the other modes the results are in the context and the return
// is -1.
long ApproxSearchBlock(const char*, std::size_t m, const std::uint8_t* buffer, std::size_t start, std::size_t end,
                       int k, std::uint8_t separator) {
    SearchTables& s = Search();
    ViewerContext& ctx = Ctx();
    if (end <= start || m == 0 || k < 0 || k > kMaxSearchErrors) {
        return -1;
    }
    s.ApproxRegionStarts.clear();
    s.ApproxRegionEnds.clear();
    const std::size_t n = s.pieceLength;
    if (n == 0) {
        s.ApproxRegionStarts.push_back(static_cast<std::uint32_t>(start));
        s.ApproxRegionEnds.push_back(static_cast<std::uint32_t>(end));
    } else {
        const std::size_t shift = static_cast<std::size_t>(std::max(ctx.SearchShift, 1));
        const std::size_t reach = m + static_cast<std::size_t>(k);
        for (std::size_t p = start + n - 1; p < end;) {
            if (std::uint8_t skip = s.SkipTable[buffer[p]]) {
                p += skip;
                continue;
            }
            if (s.ApproxHashFlags[Hash(buffer + p, s.hashLength, s.CaseFoldTable)]) {
                // The region reaches far enough to both sides to hold the whole term with its
                // errors. With m = 10, k = 2, start 0 and p = 100 the reach is 12, and the region
                // runs from 86 up to but not including 113.
                const std::size_t from = p >= start + reach + 2 ? p - reach - 2 : start;
                const std::size_t to = std::min(end, p + reach + 1);
                // Regions that overlap or lie at most ten bytes apart are joined, so no text is
                // scanned twice. Once the list is full, the last region is stretched instead and
                // no candidate is lost.
                if (!s.ApproxRegionEnds.empty() && from <= s.ApproxRegionEnds.back() + kApproxMergeGap) {
                    s.ApproxRegionEnds.back() = static_cast<std::uint32_t>(std::max<std::size_t>(
                        s.ApproxRegionEnds.back(), to));
                } else if (s.ApproxRegionStarts.size() < kApproxRegionMax) {
                    s.ApproxRegionStarts.push_back(static_cast<std::uint32_t>(from));
                    s.ApproxRegionEnds.push_back(static_cast<std::uint32_t>(to));
                } else {
                    s.ApproxRegionEnds.back() = static_cast<std::uint32_t>(to);
                }
            }
            p += shift;
        }
    }
    const std::uint32_t* masks = s.ApproxMasks;
    const std::uint32_t endBit = s.ApproxEndBit;
    for (std::size_t r = 0; r < s.ApproxRegionStarts.size(); ++r) {
        std::uint32_t R[kMaxSearchErrors + 1];
        std::fill(R, R + k + 1, 0xFFFFFFFFu);
        for (std::size_t i = s.ApproxRegionStarts[r]; i < s.ApproxRegionEnds[r]; ++i) {
            const std::uint8_t c = buffer[i];
            // Clearing the partial matches here keeps a match from running across a separator.
            if (c == separator) {
                std::fill(R, R + k + 1, 0xFFFFFFFFu);
                continue;
            }
            // R[j] holds the term's prefixes that end at this byte with at most j errors, as clear
            // bits. Shifting right brings a zero into bit 31, so a match may begin at any byte.
            std::uint32_t previousOld = R[0];
            R[0] = (R[0] >> 1) | masks[c];
            for (int j = 1; j <= k; ++j) {
                const std::uint32_t old = R[j];
                // The four terms allow, in order, a fitting byte, a replaced byte, a term byte
                // absent from the text and an extra byte in the text. The middle two need row j -
                // 1 after and before this byte, which is why its old value is kept in previousOld.
                R[j] = ((old >> 1) | masks[c]) & (previousOld >> 1) & (R[j - 1] >> 1) & previousOld;
                previousOld = old;
            }
            // Row k also covers matches with fewer errors, so testing it alone is enough.
            if (R[k] & endBit) {
                continue;
            }
            ++ctx.MatchCount;
            // Counts from 1 and assumes a match as long as the term: three bytes right at `start`
            // end at i - start = 2 and give 2 - 3 + 2 = 1.
            const long offset = static_cast<long>(i - start) - static_cast<long>(m) + 2;
            if (ctx.MatchRecordMode == 0) {
                return offset;
            }
            if (ctx.MatchRecordMode == 1 && ctx.MatchOffsetCount < kMaxRecordedMatches) {
                ctx.MatchOffsets[ctx.MatchOffsetCount++] =
                    static_cast<std::int32_t>((m << 16) | (static_cast<std::size_t>(std::max(offset, 0L)) & 0xFFFF));
            } else if (ctx.MatchRecordMode == 2) {
                ++ctx.MatchOffsetCount;
            }
            // Moves on to the next separator, so a stretch between separators adds one match at
            // most within a region.
            while (i < s.ApproxRegionEnds[r] && buffer[i] != separator) {
                ++i;
            }
            std::fill(R, R + k + 1, 0xFFFFFFFFu);
        }
    }
    return -1;
}

// Removes codes in place and returns the new length; file types other than 301 and 302 pass
// unchanged. The two states live in the context, so a code opened in one range can be closed in
// the next, and each byte should pass through only once, in order.
std::size_t FilterSearchCodes(std::uint8_t* range, std::size_t length) {
    ViewerContext& ctx = Ctx();
    std::size_t out = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t c = range[i];
        if (ctx.FileType == 301) {
            if (ctx.SearchTagState) {
                if (c == '@') {
                    ctx.SearchTagState = 0;
                }
                continue;
            }
            if (c == '@' && i >= 2 && range[i - 2] == 13 && range[i - 1] == 10) {
                ctx.SearchTagState = 1;
                continue;
            }
            if (ctx.SearchCodeState) {
                if (c == ';' || c == '>') {
                    ctx.SearchCodeState = 0;
                    continue;
                }
                if (c != '<') {
                    continue;
                }
                // A second '<' ends the code and is kept as text: "a<B>c" becomes "ac", while "<<"
                // becomes "<".
                ctx.SearchCodeState = 0;
            } else if (c == '<') {
                ctx.SearchCodeState = 1;
                continue;
            }
        } else if (ctx.FileType == 302) {
            if (ctx.SearchCodeState) {
                if (c == 0x15) {
                    ctx.SearchCodeState = 0;
                }
                continue;
            }
            if (c == 0x13) {
                ctx.SearchCodeState = 1;
                continue;
            }
        }
        range[out++] = c;
    }
    return out;
}

std::size_t WordPerfectSearchFilter(std::uint8_t* text, std::size_t length) {
    ViewerContext& ctx = Ctx();
    const bool v5 = ctx.SearchWpVersion5 != 0;
    const std::uint8_t mark = static_cast<std::uint8_t>(ctx.DocParagraphMark);
    std::size_t out = 0;
    for (std::size_t i = 0; i < length; ++i) {
        std::uint8_t c = text[i];
        // A fixed code runs until its own byte comes again. The state and the closing byte are
        // kept in the context, so it may end in a later call.
        if (ctx.SearchCodeState) {
            if (c == ctx.SearchCloseCode) {
                ctx.SearchCodeState = 0;
            }
            continue;
        }
        const bool fixedCode = v5 ? (c >= 0xC0 && c <= 0xCF) : c >= 0xF0;
        const bool variableCode = v5 ? c >= 0xD0 : (c >= 0xD0 && c <= 0xEF);
        if (fixedCode) {
            ctx.SearchCodeState = 1;
            ctx.SearchCloseCode = c;
            continue;
        }
        if (variableCode) {
            // Subfunction byte and 16-bit length, then the code's body.
            if (length - i < 4) {
                break;
            }
            const std::size_t codeLength = text[i + 2] | text[i + 3] << 8;
            // In the first form the length counts the body alone, in the other also the four bytes
            // of the header. A length of 8 in the first and 12 in the second both skip 12 bytes in
            // all: 3 + 8 here and one by the loop. The test for 5 keeps the subtraction from
            // wrapping, and the skip stops at the end of the text.
            const std::size_t body = v5 ? codeLength : (codeLength >= 5 ? codeLength - 4 : 0);
            i += 3 + std::min(body, length - i - 4);
            continue;
        }
        if (v5) {
            if (c == 0xA0) {
                c = ' ';
            } else if (c == 0xA9 || c == 0xAA || c == 0xAB) {
                c = '-';
            }
        } else if (c == 0x80 || c == 0x81) {
            c = ' ';
        } else if (c == 0x84 || c == 0x85) {
            c = '-';
        } else if (c >= 0xB4 && c <= 0xCF) {
            c = mark;
        }
        // Other control bytes, tabs and line feeds included, are dropped unless they equal the
        // paragraph mark.
        if (c >= 128 || (c < 32 && c != mark)) {
            continue;
        }
        text[out++] = c;
    }
    return out;
}

// The buffer holds a carry area, then the block, then room for the bytes ExactSearchBlock writes
// past its range. Input from memory starts at DocTextStart and stays below DocFileSize; a
// descriptor is read from its current position, so the caller places it. MatchCount must be 0 on
// entry, as any other value ends the search after the first block.
void SearchSource(const char* term, std::size_t m, const SearchInput& input, int k, std::uint8_t separator) {
    ViewerContext& ctx = Ctx();
    std::vector<std::uint8_t> buffer(kSearchCarryArea + kSearchBlock + kSearchPatternMax + 8, 0);
    buffer[kSearchCarryArea - 1] = separator;
    std::size_t restLength = 0;
    std::size_t total = 0;
    const std::size_t wanted = ctx.DocTextLength > 0 ? static_cast<std::size_t>(ctx.DocTextLength) : 0;
    std::size_t memoryAt = ctx.DocTextStart > 0 ? static_cast<std::size_t>(ctx.DocTextStart) : 0;
    const std::size_t memoryEnd = ctx.DocFileSize > 0 ? static_cast<std::size_t>(ctx.DocFileSize) : 0;
    std::size_t next = std::min(kSearchBlock, wanted);
    auto searchRange = [&](std::size_t from, std::size_t to) {
        std::size_t length = to - from;
        if (ctx.SearchFilterCodes) {
            length = FilterSearchCodes(buffer.data() + from, length);
            if (length == 0) {
                return;
            }
        }
        if (k > 0) {
            ApproxSearchBlock(term, m, buffer.data(), from, from + length, k, separator);
        } else {
            ExactSearchBlock(term, m, buffer.data(), from, from + length);
        }
    };
    while (next > 0) {
        if (input.cancel && *input.cancel) {
            return;
        }
        std::uint8_t* block = buffer.data() + kSearchCarryArea;
        std::size_t got = 0;
        if (input.data) {
            got = memoryAt < memoryEnd ? std::min(next, memoryEnd - memoryAt) : 0;
            if (got) {
                std::memcpy(block, input.data + memoryAt, got);
            }
            memoryAt += got;
        } else if (input.fd >= 0) {
            const ssize_t r = ::read(input.fd, block, next);
            got = r > 0 ? static_cast<std::size_t>(r) : 0;
        }
        if (got == 0) {
            return;
        }
        total += got;
        std::size_t lastSeparator = got - 1;
        while (lastSeparator > 0 && block[lastSeparator] != separator) {
            --lastSeparator;
        }
        // Only text up to the last separator is searched now. With 100 bytes read and the last
        // separator at index 89, the range is the carried rest plus 90 bytes, and 10 bytes wait
        // for the next block.
        const std::size_t rangeStart = kSearchCarryArea - restLength;
        const std::size_t rangeEnd = kSearchCarryArea + lastSeparator + 1;
        const std::size_t tailLength = got - lastSeparator - 1;
        // Copied before the search, because ExactSearchBlock overwrites the bytes right after its
        // range, which is where the tail lies.
        std::vector<std::uint8_t> tail(block + lastSeparator + 1, block + got);
        searchRange(rangeStart, rangeEnd);
        if (ctx.MatchCount) {
            return;
        }
        if (tailLength > kMaxCarriedRest) {
            return;
        }
        restLength = tailLength;
        // The rest is placed to end exactly where the next block begins, so a term split between
        // two reads lies in one piece. It is carried unfiltered and is filtered once, with the
        // range it joins.
        std::copy(tail.begin(), tail.end(), buffer.begin() + static_cast<std::ptrdiff_t>(kSearchCarryArea - restLength));
        if (total >= wanted) {
            if (restLength) {
                searchRange(kSearchCarryArea - restLength, kSearchCarryArea);
            }
            return;
        }
        next = std::min(kSearchBlock, wanted - total);
    }
}

void BuildFindTables(const char* term, std::size_t m, bool ignoreCase) {
    SearchTables& s = Search();
    for (int c = 0; c < 256; ++c) {
        s.CaseFoldTable[c] = static_cast<std::uint8_t>(ignoreCase && c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    std::memset(s.SkipTable, static_cast<int>(std::min<std::size_t>(m, 255)), sizeof s.SkipTable);
    // The last byte is left out, so every entry is at least 1 for a term that is not empty. Later
    // places overwrite earlier ones: "abcab" gives a 1, b 3 and c 2, and other bytes 5.
    for (std::size_t i = 0; i + 1 < m; ++i) {
        s.SkipTable[s.CaseFoldTable[Byte(term, i)]] = static_cast<std::uint8_t>(std::min<std::size_t>(m - 1 - i, 255));
    }
}

// Returns the offset of the first match from 0, or -1, and leaves MatchCount alone. It needs the
// tables of BuildFindTables, which have no separator class, so whole words are judged by the
// neighbouring bytes with isalnum.
long FindFirst(const char* term, std::size_t m, const std::uint8_t* text, std::size_t length) {
    SearchTables& s = Search();
    ViewerContext& ctx = Ctx();
    if (m == 0 || length < m) {
        return -1;
    }
    const std::uint8_t* fold = s.CaseFoldTable;
    for (std::size_t at = 0; at + m <= length;) {
        std::size_t i = m;
        while (i > 0 && fold[text[at + i - 1]] == fold[Byte(term, i - 1)]) {
            --i;
        }
        if (i == 0) {
            bool whole = true;
            if (ctx.WholeWord) {
                const bool afterWord = at + m < length && std::isalnum(text[at + m]);
                const bool beforeWord = at > 0 && std::isalnum(text[at - 1]);
                whole = !afterWord && !beforeWord;
            }
            if (whole) {
                if (ctx.MatchRecordMode == 1 && ctx.MatchOffsetCount < kMaxRecordedMatches) {
                    // Packs the length above the low 16 bits of the offset: length 5 at offset 300
                    // is stored as 327980. The returned offset is not cut down this way.
                    ctx.MatchOffsets[ctx.MatchOffsetCount++] = static_cast<std::int32_t>((m << 16) | (at & 0xFFFF));
                }
                return static_cast<long>(at);
            }
        }
        at += std::max<std::size_t>(s.SkipTable[fold[text[at + m - 1]]], 1);
    }
    return -1;
}

// Gives up only the region lists, which grow with the text; the fold, skip, hash and mask tables
// keep their contents.
void FreeFindTables() {
    SearchTables& s = Search();
    s.ApproxRegionStarts.clear();
    s.ApproxRegionStarts.shrink_to_fit();
    s.ApproxRegionEnds.clear();
    s.ApproxRegionEnds.shrink_to_fit();
}

} // namespace lumen
