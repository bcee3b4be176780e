/*
 * Decides whether a file, a string, a sheet cell or a pane's text holds the user's search text.
 * CutSearchTerms cuts that text into terms, and the terms are then tried one at a time against
 * bytes in memory or an open file. The engine's tables and the counters in the shared
 * ViewerContext serve one term at a time, so they are set up again before each term is searched.
 * InitFind must come before IsMatch, and both InitFind and InitAFind before IsAMatch.
 * FindTextinFile stores the number of errors it needed in the pane's record, where FindInText and
 * MatchSheetCell read it later.
 */
#include "lumen/textsearch.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <cstring>
#include <fstream>
#include <iterator>

#include "lumen/compoundstream.h"
#include "lumen/frame.h"
#include "lumen/lumen32.h"
#include "lumen/richeditviews.h"
#include "lumen/searchengine.h"
#include "lumen/sheetservices.h"
#include "lumen/worddocuments.h"
#include "platform/base/charcase.h"
#include "platform/base/compoundfile.h"
#include "platform/base/memory.h"
#include "platform/ui/richedit.h"
#include "platform/ui/waitcursor.h"
#include "platform/ui/windowdc.h"
#include "shared/previewdata.h"
#include "shared/viewercontext.h"

namespace lumen {
namespace {

// A text handed in is never read past this many characters.
constexpr std::size_t kMaxTextArgument = 259;
// Bytes read from a file's start to check its signature and to judge whether it is text; anything
// beyond them has no say in that.
constexpr std::size_t kPrepareBlock = 1024;
// PreviewData.PaneState of a pane that holds the library's rich-edit child.
constexpr std::int32_t kRichEditPane = 15;

// Set by InitFind and cleared by DestroyFindBuffer; while it is false, IsMatch and IsAMatch answer
// 0 without looking at their input.
bool g_findReady = false;
// The second condition of IsAMatch; InitAFind alone is not enough, as g_findReady is tested too.
bool g_approxReady = false;

// May be null, so callers test it before they touch an option or a counter.
ViewerContext* Ctx() {
    return State().context;
}

// Little-endian whatever the host's byte order, and free of alignment needs: the bytes 34 12 give
// 0x1234.
std::uint16_t U16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
// The top byte is widened to unsigned before its shift, because a value of 128 or more would
// otherwise be shifted into the sign bit of an int.
std::uint32_t U32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<std::uint32_t>(p[3]) << 24;
}

// Takes ownership: the block is freed here and must not be used afterwards. At most `size` bytes
// are copied, fewer when the block is smaller, and a null block gives an empty vector.
std::vector<std::uint8_t> TakeBlock(win::HGLOBAL block, std::size_t size) {
    std::vector<std::uint8_t> bytes;
    if (!block) {
        return bytes;
    }
    const auto* p = static_cast<const std::uint8_t*>(win::GlobalLock(block));
    bytes.assign(p, p + std::min(size, win::GlobalSize(block)));
    win::GlobalUnlock(block);
    win::GlobalUnlock(block);
    win::GlobalFree(block);
    return bytes;
}

// One source searched for every term: bytes in memory, or a file searched
// from the context's text start.
struct Source {
    // Holds the text when inMemory is set; otherwise fd is read. The destructor closes fd, so a
    // Source is handed on by reference: a copy would close the same descriptor twice.
    std::vector<std::uint8_t> memory;
    bool inMemory = false;
    int fd = -1;
    // The byte that ends a line or paragraph in this source, passed to the engine with each term.
    std::uint8_t separator = 10;
    ~Source() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// The errors the approximate matcher can hold for a term.
int ErrorsFor(std::size_t length, int k) {
    // Zero errors sends the term to the exact search, so a term of 33 characters is searched
    // exactly even when the caller allows errors.
    if (length > 32 || length == 0) {
        return 0;
    }
    return std::clamp(k, 0, kMaxSearchErrors);
}

// Searches one term in one region and reports a hit through MatchCount. A failed seek also counts
// as not found.
bool SearchOnce(ViewerContext& ctx, const std::string& term, Source& src, int k, std::uint32_t regionStart,
                std::uint32_t regionLength, std::uint32_t size, const int* cancel) {
    // The result is read from this counter at the end, so a count left by the previous term would
    // look like a hit.
    ctx.MatchCount = 0;
    ctx.SearchCodeState = 0;
    ctx.SearchTagState = 0;
    ctx.SearchTextLength = static_cast<std::int32_t>(term.size());
    const int errors = ErrorsFor(term.size(), k);
    // The two matchers use different tables, and only the set for the matcher about to run is
    // built. The choice hangs on the same `errors` value that SearchSource receives.
    if (errors > 0) {
        BuildApproxFilter(term.c_str(), term.size(), errors);
        BuildApproxMasks(term.c_str(), term.size(), 0);
    } else {
        BuildFoldTable(term.c_str(), term.size());
        BuildSkipTable(term.c_str(), term.size());
    }
    // The region travels to the engine through the context, not through SearchInput, so it has to
    // be stored before SearchSource is called.
    ctx.DocTextStart = static_cast<std::int32_t>(regionStart);
    ctx.DocTextLength = static_cast<std::int32_t>(regionLength);
    ctx.DocFileSize = static_cast<std::int32_t>(size);
    SearchInput input;
    input.cancel = cancel;
    if (src.inMemory) {
        input.data = src.memory.data();
    } else {
        // The previous term has moved the file position, so each term goes back to the start of
        // the region.
        if (::lseek(src.fd, regionStart, SEEK_SET) < 0) {
            return false;
        }
        input.fd = src.fd;
    }
    SearchSource(term.c_str(), term.size(), input, errors, src.separator);
    return ctx.MatchCount != 0;
}

// Every term ("and"), any term ("or") or the one term.
bool SearchTermsIn(ViewerContext& ctx, const SearchTerms& t, Source& src, int k, std::uint32_t start,
                   std::uint32_t length, std::uint32_t size, const int* cancel) {
    // A search text made of nothing but the "and" operator gives andMode with no terms; without
    // this test the loop would be skipped and the last line would report a match.
    if (t.terms.empty()) {
        return false;
    }
    for (std::size_t i = 0; i < t.terms.size(); ++i) {
        // Between terms the flag is tested here; during a term the engine has the pointer in its
        // SearchInput.
        if (i > 0 && cancel && *cancel) {
            return false;
        }
        const bool found = SearchOnce(ctx, t.terms[i], src, k, start, length, size, cancel);
        if (t.andMode && !found) {
            return false;
        }
        if (!t.andMode && found) {
            return true;
        }
    }
    // The loop has ended without an early answer: with "and" no term was missing, so it is a
    // match; otherwise no term was found, so it is not.
    return t.andMode;
}

// The region of a plain file or of a document read as a file; false when it
// is not searched.
bool PrepareSearchFile(ViewerContext& ctx, Source& src, std::uint32_t& start, std::uint32_t& length,
                       std::uint32_t& size) {
    // Offsets and lengths are kept as signed 32-bit values in the context, so a file above
    // 0x7FFFFFFF bytes is not searched, and neither is an empty one.
    const off_t end = ::lseek(src.fd, 0, SEEK_END);
    if (end <= 0 || end > 0x7FFFFFFF) {
        return false;
    }
    size = static_cast<std::uint32_t>(end);
    std::vector<std::uint8_t> head(kPrepareBlock, 0);
    // A failed read leaves n at 0, which fails the signature tests and the line-end test below, so
    // the file is not searched unless its type skips both.
    const ssize_t got = ::pread(src.fd, head.data(), kPrepareBlock, 0);
    const std::size_t n = got > 0 ? static_cast<std::size_t>(got) : 0;
    start = 0;
    length = size;
    switch (ctx.FileType) {
    case kWordPerfectDocument:
        // The four bytes at offset 4 say where the text starts. With a file of 5000 bytes and the
        // value 1200, the region is 1200 to the end, 3800 bytes. A value at or past the end fails
        // the test.
        if (n >= 12 && head[0] == 0xFF && head[1] == 'W' && head[2] == 'P' && head[3] == 'C' &&
            U32(head.data() + 4) < size) {
            start = U32(head.data() + 4);
            length = size - start;
            src.separator = 10;
            ctx.SearchWpVersion5 = head[10] != 2;
            ctx.SearchFilterCodes = 1;
            return true;
        }
        // The signature did not fit, so the type is withdrawn from the context and the file has to
        // pass the plain text test below.
        ctx.FileType = 0;
        break;
    case kWriteDocument:
        // The value at 0x0E is the offset at which the text ends, counted from the file's start;
        // the text begins after the 128 header bytes. A value of 1128 gives 1000 bytes. Requiring
        // at least 128 keeps the subtraction from wrapping.
        if (n >= 0x62 && head[0] == 0x31 && head[1] == 0xBE && U16(head.data() + 0x60) != 0 &&
            U32(head.data() + 0x0E) >= 128 && U32(head.data() + 0x0E) <= size) {
            start = 128;
            length = U32(head.data() + 0x0E) - 128;
            src.separator = 10;
            ctx.SearchFilterCodes = 1;
            return true;
        }
        ctx.FileType = 0;
        break;
    // This type is searched whole, without a look at its content: the binary and line-end tests
    // below are skipped.
    case 557:
        src.separator = 13;
        ctx.SearchFilterCodes = 1;
        return true;
    default:
        break;
    }
    // Plain text: not binary, and holding a line end.
    std::size_t binary = 0;
    std::size_t other = 0;
    // The balance is tested after each byte, not at the end, so the order counts: a file that
    // starts with a zero byte is refused at once (1 against 0), while one such byte after a
    // hundred letters does no harm.
    for (std::size_t i = 0; i < n; ++i) {
        if (head[i] == 0 || head[i] >= 128) {
            ++binary;
        } else {
            ++other;
        }
        if (binary && binary >= other) {
            return false;
        }
    }
    // Line feed is looked for first, so a file with CR LF line ends is split at 10. A file with
    // neither byte in its first block is not searched.
    if (std::memchr(head.data(), 10, n)) {
        src.separator = 10;
    } else if (std::memchr(head.data(), 13, n)) {
        src.separator = 13;
    } else {
        return false;
    }
    return true;
}

// A whole file, block by block, whatever its bytes; the term's length less
// one is carried into the next block so that a match across two is found.
bool SearchFileBlocks(ViewerContext& ctx, const std::string& term, int fd, const int* cancel) {
    // Unlike SearchOnce, this looks at no file type or region and allows no errors. IsMatch passes
    // terms already cut to kSearchPatternMax, which is what makes the carried bytes fit the
    // buffer.
    const std::size_t m = term.size();
    ctx.MatchCount = 0;
    ctx.SearchTextLength = static_cast<std::int32_t>(m);
    if (m == 0 || ::lseek(fd, 0, SEEK_SET) < 0) {
        return false;
    }
    BuildFoldTable(term.c_str(), m);
    BuildSkipTable(term.c_str(), m);
    // Layout: one line-end byte, room for the carried tail, the block just read, and spare room
    // after it. The text proper therefore starts at index 1.
    std::vector<std::uint8_t> buffer(1 + kSearchPatternMax + kSearchBlock + kSearchPatternMax, 0);
    buffer[0] = 10;
    std::size_t carried = 0;
    while (!(cancel && *cancel)) {
        const ssize_t got = ::read(fd, buffer.data() + 1 + carried, kSearchBlock);
        // End of file and a read error end the same way, as not found.
        if (got <= 0) {
            return false;
        }
        const std::size_t end = 1 + carried + static_cast<std::size_t>(got);
        ExactSearchBlock(term.c_str(), m, buffer.data(), 1, end);
        if (ctx.MatchCount) {
            return true;
        }
        // For a term of 5 characters, 4 bytes are kept: enough for a match that straddles two
        // blocks, too few to hold a whole match already counted. When less than that has been
        // read, all of it is kept, so very short reads add up.
        carried = std::min(m - 1, end - 1);
        // The two ranges can overlap when little was read, hence memmove.
        std::memmove(buffer.data() + 1, buffer.data() + end - carried, carried);
    }
    return false;
}

// The control's whole text (CR LF paragraph ends), as WM_GETTEXT gives it.
std::vector<std::uint8_t> ControlText(win::HWND control) {
    // The length message does not count the terminating zero, so the buffer gets one byte more,
    // and the resize at the end drops it again.
    const auto length = static_cast<std::size_t>(std::max<win::LRESULT>(
        0, win::SendMessage(control, win::WM_GETTEXTLENGTH, 0, 0)));
    std::vector<std::uint8_t> text(length + 1, 0);
    const win::LRESULT got =
        win::SendMessage(control, win::WM_GETTEXT, text.size(), reinterpret_cast<win::LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(std::clamp<win::LRESULT>(got, 0, static_cast<win::LRESULT>(length))));
    return text;
}

// The rich-edit pane's text snapshot in PreviewData.TypeData, taken on first
// use (TextSize its length plus 1, TextPos 0); null when it cannot be made.
const char* RichEditSnapshot(PreviewData* record) {
    // Both ways out with a text return it locked, so the caller must call UnlockSnapshot when
    // done. A snapshot taken earlier is used again as it is, and its TextPos stays.
    if (win::HGLOBAL block = record->TypeData.Get<win::HGLOBAL>(PaneHandle::Kind::Block)) {
        return static_cast<const char*>(win::GlobalLock(block));
    }
    win::HWND control = record->ChildWindow.Get<win::HWND>(PaneHandle::Kind::Window);
    if (!control) {
        return nullptr;
    }
    const std::vector<std::uint8_t> text = ControlText(control);
    // GHND fills the block with zeros, so the one extra byte ends the text.
    win::HGLOBAL block = win::GlobalAlloc(win::GHND, text.size() + 1);
    if (!block) {
        return nullptr;
    }
    auto* p = static_cast<char*>(win::GlobalLock(block));
    std::memcpy(p, text.data(), text.size());
    // From here on the record holds the block; it is unlocked after use but not freed here.
    record->TypeData.Set(PaneHandle::Kind::Block, block);
    record->TextParagraphMark = 10;
    record->TextSize = static_cast<std::int32_t>(text.size() + 1);
    record->TextPos = 0;
    return p;
}

// The counterpart of RichEditSnapshot's lock; it does nothing when the record has no snapshot.
void UnlockSnapshot(PreviewData* record) {
    if (win::HGLOBAL block = record->TypeData.Get<win::HGLOBAL>(PaneHandle::Kind::Block)) {
        win::GlobalUnlock(block);
    }
}

} // namespace

// Reads the context anew on each call, so a change of the search text or the case option takes
// effect with the next search. Without a context or a text the list of terms is empty.
SearchTerms CutSearchTerms() {
    SearchTerms t;
    ViewerContext* ctx = Ctx();
    if (!ctx) {
        return t;
    }
    // The field need not end with a zero; the length is bounded by its size.
    std::string text(ctx->SearchText, strnlen(ctx->SearchText, sizeof ctx->SearchText));
    if (!ctx->MatchCase) {
        for (char& c : text) {
            c = static_cast<char>(win::CharLowerByte(static_cast<unsigned char>(c)));
        }
    }
    // "And" is tried first and wins: in a text with both operators only "and" cuts, and the "or"
    // operator stays inside a term as ordinary characters.
    const std::string& andOp = State().searchAndOperator;
    const std::string& orOp = State().searchOrOperator;
    const std::string* op = nullptr;
    if (!andOp.empty() && text.find(andOp) != std::string::npos) {
        op = &andOp;
        t.andMode = true;
    } else if (!orOp.empty() && text.find(orOp) != std::string::npos) {
        op = &orOp;
        t.orMode = true;
    }
    if (!op) {
        if (!text.empty()) {
            t.terms.push_back(text.substr(0, kSearchPatternMax));
        }
        return t;
    }
    // With "&" as operator, "cat&&dog" gives "cat" and "dog": the empty piece is dropped. Spaces
    // stay, so "cat & dog" gives "cat " and " dog". Each term is cut to kSearchPatternMax, the
    // most the search buffers allow for.
    for (std::size_t at = 0;;) {
        const std::size_t next = text.find(*op, at);
        const std::string term = text.substr(at, next == std::string::npos ? std::string::npos : next - at);
        if (!term.empty()) {
            t.terms.push_back(term.substr(0, kSearchPatternMax));
        }
        if (next == std::string::npos) {
            break;
        }
        at = next + op->size();
    }
    return t;
}

int InitFind() {
    ViewerContext* ctx = Ctx();
    if (!ctx) {
        return 0;
    }
    ctx->MatchCount = 0;
    const SearchTerms t = CutSearchTerms();
    Search().SearchPattern = t.terms.empty() ? std::string() : t.terms.front();
    // Tables can be prepared here for a single term only; with an operator they depend on the term
    // in hand and are built during the search.
    if (!t.andMode && !t.orMode) {
        ctx->SearchTextLength = static_cast<std::int32_t>(Search().SearchPattern.size());
        BuildFoldTable(Search().SearchPattern.c_str(), Search().SearchPattern.size());
        BuildSkipTable(Search().SearchPattern.c_str(), Search().SearchPattern.size());
    }
    g_findReady = true;
    return 1;
}

int InitAFind() {
    g_approxReady = true;
    return 1;
}

// Also frees the engine's tables, so InitFind, and InitAFind for IsAMatch, must be called again
// before the next match test.
void DestroyFindBuffer() {
    g_findReady = false;
    g_approxReady = false;
    FreeFindTables();
}

// Exact matching only. A string goes through SearchTermsIn, a file through SearchFileBlocks, raw
// and whatever its type.
int IsMatch(const char* pathOrText, int isText, int* cancel) {
    ViewerContext* ctx = Ctx();
    if (!ctx || !g_findReady || !pathOrText) {
        return 0;
    }
    ctx->SearchFilterCodes = 0;
    const SearchTerms t = CutSearchTerms();
    Source src;
    std::uint32_t size = 0;
    if (isText) {
        const std::size_t n = strnlen(pathOrText, kMaxTextArgument);
        src.memory.assign(pathOrText, pathOrText + n);
        // The closing zero is part of the searched region and counts in the size.
        src.memory.push_back(0);
        src.inMemory = true;
        size = static_cast<std::uint32_t>(src.memory.size());
    } else {
        src.fd = ::open(pathOrText, O_RDONLY);
        if (src.fd < 0) {
            return 0;
        }
        const off_t end = ::lseek(src.fd, 0, SEEK_END);
        size = end > 0 && end <= 0x7FFFFFFF ? static_cast<std::uint32_t>(end) : 0;
    }
    if (src.inMemory) {
        return SearchTermsIn(*ctx, t, src, 0, 0, size, size, cancel) ? 1 : 0;
    }
    // Needed for the same reason as in SearchTermsIn: an "and" search without terms would
    // otherwise fall through to a match.
    if (t.terms.empty()) {
        return 0;
    }
    for (std::size_t i = 0; i < t.terms.size(); ++i) {
        if (i > 0 && cancel && *cancel) {
            return 0;
        }
        const bool found = SearchFileBlocks(*ctx, t.terms[i], src.fd, cancel);
        if (t.andMode && !found) {
            return 0;
        }
        if (!t.andMode && found) {
            return 1;
        }
    }
    return t.andMode ? 1 : 0;
}

// Turns the input into plain text according to the context's FileType, in memory where the format
// needs unpacking, and lets SearchTermsIn decide with up to SearchErrorLimit errors. The caller
// must have set FileType for this path.
int IsAMatch(char* pathOrText, int isText) {
    ViewerContext* ctx = Ctx();
    if (!ctx || !g_findReady || !g_approxReady || !pathOrText) {
        return 0;
    }
    ctx->MatchCount = 0;
    ctx->SearchCodeState = 0;
    ctx->SearchTagState = 0;
    ctx->SearchFilterCodes = 0;
    const SearchTerms t = CutSearchTerms();
    const int k = ctx->SearchErrorLimit;
    Source src;
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::uint32_t size = 0;
    // Clips the region to the data, since offsets taken from a document may point past its end:
    // with 100 bytes, from 80 and count 50, 20 bytes are searched.
    auto useMemory = [&](std::vector<std::uint8_t> bytes, std::uint32_t from, std::uint32_t count,
                         std::uint8_t separator) {
        src.memory = std::move(bytes);
        src.inMemory = true;
        src.separator = separator;
        size = static_cast<std::uint32_t>(src.memory.size());
        start = std::min(from, size);
        length = std::min(count, size - start);
    };
    if (isText) {
        std::vector<std::uint8_t> text(pathOrText, pathOrText + strnlen(pathOrText, kMaxTextArgument));
        text.push_back(0);
        // Taken before the call, because the move leaves the vector empty; the branches below do
        // the same.
        const auto n = static_cast<std::uint32_t>(text.size());
        useMemory(std::move(text), 0, n, 10);
        return SearchTermsIn(*ctx, t, src, k, start, length, size, nullptr) ? 1 : 0;
    }
    const std::string path = pathOrText;
    const bool compound = win::CompoundFile::IsStorageFile(QFile::encodeName(QString::fromLocal8Bit(pathOrText))
                                                               .toStdString());
    const std::uint16_t type = ctx->FileType;
    bool ready = false;
    if (type == kWordDocument) {
        int reassembled = 0;
        if (win::HGLOBAL block = ReadWordDocument(pathOrText, &reassembled)) {
            std::vector<std::uint8_t> data = TakeBlock(block, CompoundStreamSize);
            DocumentRegion r;
            // Reassembled text is nothing but text and is searched whole. Otherwise the stream
            // still has its header, and DocumentKindOf supplies the region and paragraph mark; if
            // it does not know the stream, the answer is 0.
            if (reassembled) {
                const auto n = static_cast<std::uint32_t>(data.size());
                useMemory(std::move(data), 0, n, 13);
            } else if (DocumentKindOf(data, false, false, r)) {
                useMemory(std::move(data), r.start, r.length, r.paragraphMark);
            } else {
                return 0;
            }
            ctx->SearchFilterCodes = 1;
            ready = true;
        } else {
            std::ifstream in(path, std::ios::binary);
            std::vector<std::uint8_t> file(std::istreambuf_iterator<char>(in), {});
            DocumentRegion r;
            // A file that fails this test, or is one of the four kinds left out, is not given up:
            // `ready` stays false and it is opened as an ordinary file below.
            if (file.size() >= 100 && DocumentKindOf(file, false, false, r) && r.kind != 9 && r.kind != 6 &&
                r.kind != 7 && r.kind != 10) {
                CompoundStreamSize = static_cast<std::uint32_t>(file.size());
                win::HGLOBAL main = win::GlobalAlloc(win::GHND, file.size());
                std::memcpy(win::GlobalLock(main), file.data(), file.size());
                win::GlobalUnlock(main);
                // Bit 2 of byte 10 decides whether reassembly is tried. If the bit is clear or
                // nothing comes back, the region is searched as it lies in the file.
                win::HGLOBAL text = (file[10] & 0x04) ? ReassembleWordPieces(main, nullptr, 0, nullptr, 0) : nullptr;
                win::GlobalFree(main);
                if (text) {
                    std::vector<std::uint8_t> rebuilt = TakeBlock(text, CompoundStreamSize);
                    const auto n = static_cast<std::uint32_t>(rebuilt.size());
                    useMemory(std::move(rebuilt), 0, n, 13);
                } else {
                    useMemory(std::move(file), r.start, r.length, r.paragraphMark);
                }
                ctx->SearchFilterCodes = 1;
                ready = true;
            }
        }
    } else if (type == kWorksDocument && compound) {
        win::HGLOBAL block = ReadCompoundStream(QString::fromLocal8Bit(pathOrText).toStdWString().c_str(), kStreamWorks);
        std::vector<std::uint8_t> data = TakeBlock(block, CompoundStreamSize);
        // The two offsets read next end at byte 0x29, so 0x2A bytes are the least that can be
        // read.
        if (data.size() < 0x2A) {
            return 0;
        }
        const std::uint32_t from = U32(data.data() + 0x22);
        const std::uint32_t to = U32(data.data() + 0x26);
        // The values are unsigned, so an end before the start would wrap to a huge length. An end
        // past the data is clipped by useMemory.
        if (to < from) {
            return 0;
        }
        useMemory(std::move(data), from, to - from, 8);
        ctx->SearchFilterCodes = 1;
        ready = true;
    } else if (type == kWordPerfectDocument) {
        std::vector<std::uint8_t> data;
        if (compound) {
            win::HGLOBAL block =
                ReadCompoundStream(QString::fromLocal8Bit(pathOrText).toStdWString().c_str(), kStreamWordPerfect);
            data = TakeBlock(block, CompoundStreamSize);
        } else {
            std::ifstream in(path, std::ios::binary);
            data.assign(std::istreambuf_iterator<char>(in), {});
        }
        // Needs the signature and a text start inside the data, which makes sure the region below
        // has at least one byte before filtering.
        if (data.size() < 12 || data[0] != 0xFF || data[1] != 'W' || data[2] != 'P' || data[3] != 'C' ||
            U32(data.data() + 4) >= data.size()) {
            return 0;
        }
        const std::uint32_t from = U32(data.data() + 4);
        ctx->SearchWpVersion5 = data[10] != 2;
        ctx->SearchCodeState = 0;
        ctx->DocParagraphMark = 10;
        std::vector<std::uint8_t> region(data.begin() + from, data.end());
        // The filter works in place and returns the shorter length. As the codes are already gone,
        // SearchFilterCodes stays 0 here, while PrepareSearchFile sets it to 1 for a file it hands
        // over unfiltered.
        region.resize(WordPerfectSearchFilter(region.data(), region.size()));
        if (region.empty()) {
            return 0;
        }
        const auto n = static_cast<std::uint32_t>(region.size());
        useMemory(std::move(region), 0, n, 10);
        ready = true;
    } else if (type == kRichTextDocument) {
        // The rich-edit control does the parsing: the file is streamed into a hidden one and its
        // plain text read back. The window is destroyed before the result is judged, so the early
        // return leaves none behind.
        win::HWND control = CreateHiddenRichEdit(ctx->OwnerWindow);
        if (!control) {
            return 0;
        }
        const int read = StreamRtfFile(pathOrText, control);
        std::vector<std::uint8_t> text = read > 0 ? ControlText(control) : std::vector<std::uint8_t>();
        win::DestroyWindow(control);
        if (text.empty()) {
            return 0;
        }
        text.push_back(0);
        const auto n = static_cast<std::uint32_t>(text.size());
        useMemory(std::move(text), 0, n, 10);
        // With SearchSpreadsheet off, a sheet is not converted and goes to the plain file test
        // below.
        ready = true;
    } else if (type >= 400 && type <= 403 && ctx->SearchSpreadsheet) {
        const SheetFormat format = type == 401 ? SheetFormat::Excel : type == 402 ? SheetFormat::Quattro
                                                                                   : SheetFormat::Lotus123;
        win::HGLOBAL block = Sheets().FileToText(format, pathOrText);
        if (!block) {
            return 0;
        }
        const std::size_t n = win::GlobalSize(block);
        const auto* p = static_cast<const char*>(win::GlobalLock(block));
        std::vector<std::uint8_t> text(p, p + strnlen(p, n));
        win::GlobalUnlock(block);
        win::GlobalFree(block);
        const auto len = static_cast<std::uint32_t>(text.size());
        useMemory(std::move(text), 0, len, 10);
        ready = true;
    }
    // Whatever no branch has put in memory is read from disk, provided PrepareSearchFile accepts
    // it. The Source closes the descriptor on return.
    if (!ready) {
        src.fd = ::open(pathOrText, O_RDONLY);
        if (src.fd < 0 || !PrepareSearchFile(*ctx, src, start, length, size)) {
            return 0;
        }
    }
    ctx->DocParagraphMark = static_cast<char>(src.separator);
    return SearchTermsIn(*ctx, t, src, k, start, length, size, nullptr) ? 1 : 0;
}

// The answer is left in MatchCount, 1 or 0, as the function returns nothing.
void MatchSheetCell(win::HWND preview, const char* cell) {
    ViewerContext* ctx = Ctx();
    if (!ctx) {
        return;
    }
    ctx->MatchOffsetCount = 0;
    ctx->MatchCount = 0;
    auto* record = reinterpret_cast<PreviewData*>(win::GetWindowLongPtrA(preview, win::GWLP_USERDATA));
    const SearchTerms t = CutSearchTerms();
    if (!record || !cell || t.terms.empty()) {
        return;
    }
    const std::size_t cellLength = std::strlen(cell);
    const int k = ctx->ApproxMatch ? record->SearchErrors : 0;
    if (cellLength + static_cast<std::size_t>(record->SearchErrors) < t.terms.front().size()) {
        return;
    }
    record->SheetSearchActive = 1;
    ctx->MatchRecordMode = 0;
    const std::uint8_t separator = static_cast<std::uint8_t>(record->TextParagraphMark);
    // One term found in the cell is a match, whichever operator joins them.
    for (const std::string& term : t.terms) {
        const int errors = ErrorsFor(term.size(), k);
        if (errors > 0) {
            // For a cell of 10 characters the separators stand just before the text and 10 bytes
            // after its start, and the search ends right behind the second one. The bytes after
            // that are spare room.
            std::vector<std::uint8_t> work(kSearchCarryArea + cellLength + 2 + kSearchPatternMax, 0);
            work[kSearchCarryArea - 1] = separator;
            std::memcpy(work.data() + kSearchCarryArea, cell, cellLength);
            work[kSearchCarryArea + cellLength] = separator;
            BuildApproxFilter(term.c_str(), term.size(), errors);
            BuildApproxMasks(term.c_str(), term.size(), 0);
            ctx->MatchCount = 0;
            ApproxSearchBlock(term.c_str(), term.size(), work.data(), kSearchCarryArea,
                              kSearchCarryArea + cellLength + 1, errors, separator);
            // The matcher may count several hits in the cell; the caller gets a plain 1.
            if (ctx->MatchCount) {
                ctx->MatchCount = 1;
                break;
            }
        } else {
            // An offset of 0 is a hit at the cell's first character, hence the test for 0 or more.
            BuildFindTables(term.c_str(), term.size(), !ctx->MatchCase);
            if (FindFirst(term.c_str(), term.size(), reinterpret_cast<const std::uint8_t*>(cell), cellLength) >= 0) {
                ctx->MatchCount = 1;
                break;
            }
        }
    }
    ctx->MatchRecordMode = 0;
}

void FindTextinFile(win::HWND preview, const char* path) {
    ViewerContext* ctx = Ctx();
    auto* record = reinterpret_cast<PreviewData*>(win::GetWindowLongPtrA(preview, win::GWLP_USERDATA));
    if (!ctx || !record) {
        return;
    }
    const SearchTerms t = CutSearchTerms();
    ctx->MatchCount = 0;
    ctx->SearchFilterCodes = 0;
    if (t.terms.empty()) {
        return;
    }
    Source src;
    // Only the file branch searches with this length; the two branches that work in memory replace
    // it with the size of their text.
    std::uint32_t size = record->TextLength > 0 ? static_cast<std::uint32_t>(record->TextLength) : 0;
    const std::uint16_t type = record->FileType;
    if (record->PaneState == kRichEditPane) {
        if (!record->ChildWindow.Get<win::HWND>(PaneHandle::Kind::Window) &&
            !record->TypeData.Get<win::HGLOBAL>(PaneHandle::Kind::Block)) {
            return; // the view did not open: nothing to search
        }
        const char* text = RichEditSnapshot(record);
        if (!text) {
            ShowErrorMessage(483);
            return;
        }
        // The text is copied, so the snapshot can be unlocked before the search begins. TextSize
        // includes the closing zero.
        src.memory.assign(text, text + record->TextSize);
        UnlockSnapshot(record);
        src.inMemory = true;
        record->TextParagraphMark = 10;
        src.separator = 10;
        size = static_cast<std::uint32_t>(src.memory.size());
    } else if (type >= 400 && type <= 403) {
        const SheetFormat format = type == 401 ? SheetFormat::Excel : type == 402 ? SheetFormat::Quattro
                                                                                   : SheetFormat::Lotus123;
        win::HGLOBAL block = Sheets().FindNext(format, preview, path);
        if (!block) {
            return;
        }
        const auto* p = static_cast<const char*>(win::GlobalLock(block));
        src.memory.assign(p, p + strnlen(p, win::GlobalSize(block)));
        win::GlobalUnlock(block);
        win::GlobalFree(block);
        src.memory.push_back(0);
        src.inMemory = true;
        record->TextParagraphMark = 10;
        src.separator = 10;
        size = static_cast<std::uint32_t>(src.memory.size());
    } else {
        if (!path || (src.fd = ::open(path, O_RDONLY)) < 0) {
            return;
        }
        src.separator = static_cast<std::uint8_t>(record->TextParagraphMark);
    }
    // The exact search always comes first, so a pane that matches without errors gets SearchErrors
    // 0.
    bool found = SearchTermsIn(*ctx, t, src, 0, 0, size, size, nullptr);
    std::uint16_t errors = 0;
    if (!found && ctx->ApproxMatch) {
        // Half the first term's characters at most, and never all of them.
        const std::size_t m = t.terms.front().size();
        // A term of 7 characters is tried with at most 3 errors, or kMaxSearchErrors if that is
        // lower; a term of one character gets 0 and the loop does not run.
        const int most = static_cast<int>(std::min<std::size_t>(kMaxSearchErrors, m / 2));
        // The count rises by one and stops at the first hit, so `errors` ends as the smallest
        // number that finds the text.
        for (int i = 1; i <= most && static_cast<std::size_t>(i) < m && !found; ++i) {
            found = SearchTermsIn(*ctx, t, src, i, 0, size, size, nullptr);
            errors = static_cast<std::uint16_t>(i);
        }
    }
    // Without a hit both fields keep their former values.
    if (found) {
        record->FindHit = 1;
        record->SearchErrors = errors;
    }
}

// Terms are tried in their order in the search text, and the first one with a hit decides, even if
// another stands earlier: for the terms "dog" and "cat" the text "cat dog" gives 4. One term is
// enough here with "and" as well.
long FindInText(PreviewData* record, const char* text, std::size_t length) {
    ViewerContext* ctx = Ctx();
    if (!ctx || !record || !text) {
        return -1;
    }
    const SearchTerms t = CutSearchTerms();
    ctx->MatchCount = 0;
    win::CWaitCursor wait;
    const int k = ctx->ApproxMatch ? record->SearchErrors : 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text);
    const std::uint8_t separator = static_cast<std::uint8_t>(record->TextParagraphMark);
    for (const std::string& term : t.terms) {
        const int errors = ErrorsFor(term.size(), k);
        long found = -1;
        if (errors > 0) {
            // The text behind the carry area, between two separators, the
            // sentinel's room after it.
            std::vector<std::uint8_t> work(length + kSearchCarryArea + 256, 0);
            work[kSearchCarryArea - 1] = separator;
            std::memcpy(work.data() + kSearchCarryArea, bytes, length);
            work[kSearchCarryArea + length] = separator;
            BuildApproxFilter(term.c_str(), term.size(), errors);
            BuildApproxMasks(term.c_str(), term.size(), 0);
            ctx->MatchCount = 0;
            found = ApproxSearchBlock(term.c_str(), term.size(), work.data(), kSearchCarryArea,
                                      kSearchCarryArea + length + 1, errors, separator);
            // The matcher counts from one byte past the match's first byte.
            if (found > 0) {
                --found;
            }
        } else {
            BuildFindTables(term.c_str(), term.size(), !ctx->MatchCase);
            found = FindFirst(term.c_str(), term.size(), bytes, length);
        }
        if (found >= 0) {
            return found;
        }
    }
    return -1;
}

int FindRTF(win::HWND preview) {
    ViewerContext* ctx = Ctx();
    auto* record = reinterpret_cast<PreviewData*>(win::GetWindowLongPtrA(preview, win::GWLP_USERDATA));
    if (!ctx || !record) {
        return 0;
    }
    const char* text = RichEditSnapshot(record);
    if (!text) {
        return 0;
    }
    // TextPos is forced into the snapshot, so the length passed on cannot become negative.
    const std::int32_t from = std::clamp(record->TextPos, 0, std::max(record->TextSize, 0));
    const long found = FindInText(record, text + from, static_cast<std::size_t>(record->TextSize - from));
    UnlockSnapshot(record);
    if (found < 0) {
        return 0;
    }
    const auto whole = static_cast<win::LONG>(strnlen(ctx->SearchText, sizeof ctx->SearchText));
    win::HWND control = record->ChildWindow.Get<win::HWND>(PaneHandle::Kind::Window);
    win::CHARRANGE range{static_cast<win::LONG>(from + found), static_cast<win::LONG>(from + found) + whole};
    win::SendMessage(control, win::EM_EXSETSEL, 0, reinterpret_cast<win::LPARAM>(&range));
    win::SendMessage(control, win::EM_SCROLLCARET, 0, 0);
    // The next call starts behind this hit: from 100 with a find at 20 and a search text of 5
    // characters, 120 to 125 is selected and TextPos becomes 125.
    record->TextPos = static_cast<std::int32_t>(from + found + whole);
    return 1;
}

} // namespace lumen
