/*
 * Recognises word-processor files by their first bytes and extracts their plain text. The data is
 * loaded first, from a compound file's stream, from rebuilt fast-saved pieces or from the file
 * itself; then the region holding text is found from the header, and a byte filter turns it into
 * lines ending in CR LF. GetDOC puts the text into a memory block for a preview window,
 * DocumentToTextFile into a file. The readers report their sizes through the shared
 * CompoundStreamSize, which has to be read before another stream is loaded.
 */
#include "lumen/worddocuments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lumen/compoundstream.h"
#include "lumen/frame.h"
#include "lumen/lumen32.h"
#include "platform/base/compoundfile.h"
#include "platform/base/folders.h"
#include "platform/base/memory.h"
#include "platform/base/regularfile.h"
#include "platform/ui/windowdc.h"
#include "shared/previewdata.h"
#include "shared/viewercontext.h"

namespace lumen {
namespace {

// Must reach past 0x61, the last header byte DocumentCodeOf looks at.
constexpr std::size_t kHeadBytes = 110;
constexpr std::size_t kKindBlock = 4096;
constexpr std::size_t kLineLimit = 1000;

std::uint16_t U16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
// The top byte is widened to unsigned before its shift; as an int, 0x80 or more would run into the
// sign bit.
std::uint32_t U32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<std::uint32_t>(p[3]) << 24;
}

bool Starts(const std::uint8_t* p, std::size_t size, std::initializer_list<std::uint8_t> bytes) {
    if (size < bytes.size()) {
        return false;
    }
    return std::equal(bytes.begin(), bytes.end(), p);
}

// The file's bytes, at most `most` of them; regular files only, so a pipe
// or a device named like a document reads as nothing and never blocks.
std::vector<std::uint8_t> ReadHead(const char* path, std::size_t most, bool* opened = nullptr) {
    std::uint64_t size = 0;
    const int fd = path ? win::OpenRegularFile(path, &size) : -1;
    if (opened) {
        *opened = fd >= 0;
    }
    std::vector<std::uint8_t> bytes;
    if (fd < 0) {
        return bytes;
    }
    bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, most)));
    std::size_t got = 0;
    while (got < bytes.size()) {
        // One read may give fewer bytes than asked, so the loop goes on until the buffer is full.
        // An interrupted read is repeated; an error or early end keeps what has come, and the
        // vector is cut to it.
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(got);
    return bytes;
}

std::vector<std::uint8_t> ReadWhole(const char* path, bool* opened = nullptr) {
    return ReadHead(path, kDocumentStreamMax, opened);
}

// The text after the last '.' that follows the last backslash (or slash),
// lower-cased; empty when there is none.
std::string Extension(const char* path) {
    // A dot in a folder name does not count: "my.docs\letter" gives nothing, "A.B.WPS" gives
    // "wps".
    std::string p = path ? path : "";
    const std::size_t slash = p.find_last_of("\\/");
    const std::size_t dot = p.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return {};
    }
    std::string ext = p.substr(dot + 1);
    for (char& c : ext) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return ext;
}

bool IsWordIdentifier(const std::uint8_t* p, std::size_t size) {
    return Starts(p, size, {0x31, 0xBE}) || Starts(p, size, {0x9B, 0xA5}) || Starts(p, size, {0x97, 0xA6}) ||
           Starts(p, size, {0xDB, 0xA5}) || Starts(p, size, {0xDC, 0xA5}) || Starts(p, size, {0xEC, 0xA5});
}

std::wstring WidePath(const char* path) {
    return QString::fromLocal8Bit(path).toStdWString();
}

std::vector<std::uint8_t> TakeBlock(win::HGLOBAL block, std::size_t size) {
    std::vector<std::uint8_t> bytes;
    if (!block) {
        return bytes;
    }
    const auto* p = static_cast<const std::uint8_t*>(win::GlobalLock(block));
    bytes.assign(p, p + std::min(size, win::GlobalSize(block)));
    // Two unlocks: one for the lock above, one for the lock the block arrives with.
    // DetectTextFileType likewise unlocks a block it never locked itself.
    win::GlobalUnlock(block);
    win::GlobalUnlock(block);
    win::GlobalFree(block);
    return bytes;
}

// The text of a file that is itself a fast-saved Word file, rebuilt from its
// piece table; empty when it is not one or the table does not hold.
std::vector<std::uint8_t> ReassembleWordFile(const std::vector<std::uint8_t>& file) {
    // Byte 10 holds the fast-save bit, hence at least 11 bytes.
    if (file.size() < 11 || !IsWordIdentifier(file.data(), file.size()) || !(file[10] & 0x04)) {
        return {};
    }
    win::HGLOBAL main = win::GlobalAlloc(win::GHND, file.size());
    if (!main) {
        return {};
    }
    std::memcpy(win::GlobalLock(main), file.data(), file.size());
    win::GlobalUnlock(main);
    // Works both ways: it holds the file's size going into ReassembleWordPieces, and afterwards
    // bounds how much of the text TakeBlock copies.
    CompoundStreamSize = static_cast<std::uint32_t>(file.size());
    win::HGLOBAL text = ReassembleWordPieces(main, nullptr, 0, nullptr, 0);
    win::GlobalFree(main);
    return TakeBlock(text, CompoundStreamSize);
}

// The document's data as GetDOC and DocumentToTextFile read it: the Word
// stream or rebuilt text, the WordPerfect or Works stream, or the file.
struct DocumentData {
    std::vector<std::uint8_t> bytes;
    bool reassembled = false;
    bool worksStream = false;
    bool fromCompound = false;
};

// False means the file could not be read at all; an empty file still gives true, so callers check
// the bytes. Word data is tried as a compound document, then as a plain file that may need
// rebuilding.
bool LoadDocumentData(std::uint16_t code, const char* path, DocumentData& d) {
    if (code == kWordDocument) {
        int flag = 0;
        if (win::HGLOBAL block = ReadWordDocument(path, &flag)) {
            d.bytes = TakeBlock(block, CompoundStreamSize);
            d.reassembled = flag != 0;
            d.fromCompound = true;
            return true;
        }
        bool opened = false;
        d.bytes = ReadWhole(path, &opened);
        CompoundStreamSize = static_cast<std::uint32_t>(d.bytes.size());
        std::vector<std::uint8_t> text = ReassembleWordFile(d.bytes);
        if (!text.empty()) {
            d.bytes = std::move(text);
            d.reassembled = true;
        }
        return opened;
    }
    // Only a real compound file is searched for a stream. If the stream is not found, the whole
    // file is read instead.
    if ((code == kWordPerfectDocument || code == kWorksDocument) &&
        win::CompoundFile::IsStorageFile(QFile::encodeName(QString::fromLocal8Bit(path)).toStdString())) {
        const int kind = code == kWorksDocument ? kStreamWorks : kStreamWordPerfect;
        if (win::HGLOBAL block = ReadCompoundStream(WidePath(path).c_str(), kind)) {
            d.bytes = TakeBlock(block, CompoundStreamSize);
            // Makes DocumentKindOf skip the other signatures and take the Works header offsets.
            d.worksStream = code == kWorksDocument;
            d.fromCompound = true;
            return true;
        }
    }
    bool opened = false;
    d.bytes = ReadWhole(path, &opened);
    return opened;
}

// The region from the header's start and a length that may be negative;
// false when it does not lie inside the document.
bool SetRegion(DocumentRegion& r, std::int64_t start, std::int64_t length, std::size_t size) {
    // The start is checked before it is subtracted, so `size - start` cannot wrap. With 1000
    // bytes, start 900 and length 200 fail because only 100 remain; start 1000 with length 0
    // passes.
    if (start < 0 || length < 0 || static_cast<std::uint64_t>(start) > size ||
        static_cast<std::uint64_t>(length) > size - static_cast<std::uint64_t>(start)) {
        return false;
    }
    r.start = static_cast<std::uint32_t>(start);
    r.length = static_cast<std::uint32_t>(length);
    return true;
}

void Emit(std::string& out, std::uint8_t c) {
    out.push_back(static_cast<char>(c));
}

} // namespace

std::uint16_t DocumentCodeOf(const std::uint8_t* h, std::size_t n, const char* path) {
    if (Starts(h, n, {0x01, 0xFE, 0x0D, 0x4C})) {
        return kWorksDocument;
    }
    if (Starts(h, n, {0x31, 0xBE})) {
        // Write and Word for DOS share this signature; a non-zero word at 0x60 means Write. A file
        // too short to hold that word counts as Word.
        return n >= 0x62 && U16(h + 0x60) != 0 ? kWriteDocument : kWordDocument;
    }
    if (Starts(h, n, {'[', 'v', 'e', 'r', ']'})) {
        return kAmiProDocument;
    }
    if (Starts(h, n, {0x97, 0xA6}) || Starts(h, n, {0x9B, 0xA5}) || Starts(h, n, {0xDB, 0xA5}) ||
        Starts(h, n, {0xDC, 0xA5}) || Starts(h, n, {0xEC, 0xA5})) {
        return kWordDocument;
    }
    if (Starts(h, n, {0xD0, 0xCF})) {
        // These two bytes only show a compound file, so the extension decides, with Word for
        // anything but wps and wpd.
        const std::string ext = Extension(path);
        return ext == "wps" ? kWorksDocument : ext == "wpd" ? kWordPerfectDocument : kWordDocument;
    }
    if (Starts(h, n, {0xFF, 0x57, 0x50, 0x43}) && n > 10 && h[10] <= 2) {
        return kWordPerfectDocument;
    }
    return 0;
}

bool DocumentKindOf(const std::vector<std::uint8_t>& document, bool reassembled, bool worksStream,
                    DocumentRegion& r) {
    const std::size_t size = document.size();
    // Zeroed, and a little longer than the copied block, so that header fields of a short document
    // read as zeros instead of past its end.
    std::uint8_t h[kKindBlock + 10] = {};
    std::memcpy(h, document.data(), std::min(size, kKindBlock));
    const std::size_t n = std::min(size, kKindBlock);
    r = DocumentRegion{};
    // Tested first because rebuilt text has no header and could begin with any bytes.
    if (reassembled) {
        r.kind = 4;
        r.paragraphMark = 13;
        return SetRegion(r, 0, static_cast<std::int64_t>(size), size);
    }
    if (!worksStream && Starts(h, n, {0x31, 0xBE})) {
        r.kind = 5;
        // The text follows a 128-byte header and the field gives its end: 1128 means 1000 bytes.
        // An end below 128 gives a negative length, which SetRegion refuses.
        return SetRegion(r, 128, std::int64_t{U32(h + 0x0E)} - 128, size);
    }
    if (!worksStream && Starts(h, n, {'%', '!', 'P', 'S'})) {
        r.kind = 10;
        // A line feed within the first 256 bytes makes it the line end; otherwise the carriage
        // return is.
        r.paragraphMark = std::memchr(h, 10, std::min<std::size_t>(n, 256)) ? 10 : 13;
        return SetRegion(r, 0, static_cast<std::int64_t>(size), size);
    }
    if (!worksStream && Starts(h, n, {0x9B, 0xA5})) {
        r.kind = 2;
        return SetRegion(r, U16(h + 0x18), std::int64_t{U32(h + 0x1C)} - 384, size);
    }
    if (!worksStream && (Starts(h, n, {0x97, 0xA6}) || Starts(h, n, {0xDB, 0xA5}))) {
        r.kind = 3;
        return SetRegion(r, U16(h + 0x18), std::int64_t{U32(h + 0x1C)} - U16(h + 0x18), size);
    }
    if (!worksStream && (Starts(h, n, {0xDC, 0xA5}) || Starts(h, n, {0xEC, 0xA5}))) {
        r.kind = h[0] == 0xDC ? 4 : 11;
        r.paragraphMark = 13;
        return SetRegion(r, U32(h + 0x18), std::int64_t{U32(h + 0x1C)} - U32(h + 0x18), size);
    }
    if (worksStream || Starts(h, n, {0x01, 0xFE, 0x0D, 0x4C}) || Starts(h, n, {0x06, 0xFE})) {
        r.kind = 9;
        return SetRegion(r, U32(h + 0x22), std::int64_t{U32(h + 0x26)} - U32(h + 0x22), size);
    }
    if (Starts(h, n, {0xFF, 0x57, 0x50, 0x43})) {
        r.kind = 6;
        r.wordPerfect5 = h[10] != 2;
        const std::uint32_t start = U32(h + 4);
        return start < size && SetRegion(r, start, static_cast<std::int64_t>(size - start), size);
    }
    if (Starts(h, n, {'[', 'v', 'e', 'r', ']'})) {
        r.kind = 7;
        // Searched block by block, so a marker across a block end is missed.
        static const char kMarker[] = "[edoc]";
        for (std::size_t block = 0; block < size; block += kKindBlock) {
            const std::size_t blockEnd = std::min(size, block + kKindBlock);
            const auto* begin = document.data() + block;
            const auto* end = document.data() + blockEnd;
            const auto* hit = std::search(begin, end, kMarker, kMarker + 6);
            if (hit != end) {
                // The text starts after the six marker characters and runs to the end of the file.
                const std::size_t start = static_cast<std::size_t>(hit - document.data()) + 6;
                return SetRegion(r, static_cast<std::int64_t>(start), static_cast<std::int64_t>(size - start), size);
            }
        }
        return false;
    }
    return false;
}

// Returns 0 when `out` is full and -1 when the text has ended. After 0 the caller goes on with the
// same `s` and `pos`: codes can be cut anywhere between calls, so all that is pending lives in
// `s`.
int FilterDocumentText(const DocumentRegion& region, DocumentFilterState& s, const std::uint8_t* data,
                       std::size_t end, std::size_t* pos, std::string& out, std::size_t limit) {
    const std::uint16_t kind = region.kind;
    const std::uint8_t mark = region.paragraphMark;
    while (true) {
        // A byte can add two characters, so stopping one short of the limit means `out` never
        // grows past it.
        if (out.size() + 1 >= limit) {
            return 0;
        }
        if (*pos >= end) {
            return -1;
        }
        std::uint8_t c = data[(*pos)++];
        const std::uint8_t before1 = s.before1;
        const std::uint8_t before2 = s.before2;
        // The history keeps the raw bytes, before any translation below changes `c`.
        s.before2 = s.before1;
        s.before1 = c;

        if (kind == 2 || kind == 3 || kind == 4 || kind == 5 || kind == 9) {
            if (c == 11 || c == 12 || c == 14) {
                c = mark;
            }
        }
        if (kind == 6) {
            if (s.headerBytesLeft > 0) {
                // Subfunction byte, then the 16-bit length.
                if (s.headerBytesLeft == 2) {
                    s.codeLength = c;
                } else if (s.headerBytesLeft == 1) {
                    s.codeLength |= std::uint32_t{c} << 8;
                    // The length is complete here. For WordPerfect 5 it counts what follows, so 10
                    // drops 10 bytes; otherwise it also counts the four bytes already read, so 10
                    // drops 6.
                    s.dropLeft = region.wordPerfect5 ? s.codeLength : (s.codeLength >= 5 ? s.codeLength - 4 : 0);
                }
                --s.headerBytesLeft;
                continue;
            }
            if (s.dropLeft > 0) {
                --s.dropLeft;
                continue;
            }
            if (s.codeState == 1) {
                // A fixed code runs until its own first byte comes again: C3 starts it and the
                // next C3 ends it.
                if (c == s.closeCode) {
                    s.codeState = 0;
                }
                continue;
            }
            const bool fixedCode = region.wordPerfect5 ? (c >= 0xC0 && c <= 0xCF) : c >= 0xF0;
            const bool variableCode = region.wordPerfect5 ? c >= 0xD0 : (c >= 0xD0 && c <= 0xEF);
            if (fixedCode) {
                s.codeState = 1;
                s.closeCode = c;
                continue;
            }
            if (variableCode) {
                s.headerBytesLeft = 3;
                s.codeLength = 0;
                continue;
            }
            if (region.wordPerfect5) {
                if (c == 0xA0) {
                    c = ' ';
                } else if (c == 0xA9 || c == 0xAA || c == 0xAB) {
                    c = '-';
                }
            } else {
                if (c == 0x80 || c == 0x81) {
                    c = ' ';
                } else if (c == 0x84 || c == 0x85) {
                    c = '-';
                } else if (c >= 0xB4 && c <= 0xCF) {
                    c = mark;
                }
            }
            // High bytes without a translation above are dropped, not passed on as letters.
            if (c >= 0x80) {
                continue;
            }
        }
        if (kind == 7) {
            if (s.tagState == 1) {
                if (c == '@') {
                    s.tagState = 0;
                }
                continue;
            }
            // The look-back never reaches before the region: the first two
            // bytes of a region hold no earlier CR LF.
            const bool afterLineEnd = *pos - region.start >= 3 && before2 == 13 && before1 == 10;
            if (c == '@' && afterLineEnd) {
                s.tagState = 1;
                continue;
            }
            if (s.codeState == 1) {
                if (c == ';' || c == '>') {
                    s.codeState = 0;
                    continue;
                }
                // A '<' inside a code ends it and falls through as text, so "<<" gives one "<",
                // while "a<+B>b" gives "ab".
                if (c != '<') {
                    continue;
                }
                s.codeState = 0;
            } else if (c == '<') {
                s.codeState = 1;
                continue;
            }
        }
        if (kind == 3 || kind == 4 || kind == 11) {
            if (s.codeState == 1) {
                // Everything from 0x13 up to the first 0x15 is dropped, both field code and field
                // result.
                if (c == 0x15) {
                    s.codeState = 0;
                }
                continue;
            }
            if (c == 0x13) {
                s.codeState = 1;
                continue;
            }
        }
        // This must stay ahead of the test for 10 and 13 below, since the mark is one of those and
        // each line end would be lost. With mark 10, the CR of a CR LF pair is dropped there,
        // leaving one line end.
        if (c == mark) {
            out += "\r\n";
            continue;
        }
        // A zero byte ends the text even when the region goes on.
        if (c == 0) {
            return -1;
        }
        if (c == 8 || c == 10 || c == 13) {
            continue;
        }
        if (kind == 2 || kind == 5) {
            if (c == 7 || c == 0xA0) {
                c = ' ';
            } else if (c == 15) {
                out += "--";
                continue;
            } else if (c == 30 || c == 0xC4) {
                c = '-';
            } else if (c == 0xFE || c == 0xFF) {
                continue;
            }
        } else if (kind == 3 || kind == 4 || kind == 11) {
            if (c == 7 || c == 0xA0) {
                c = ' ';
            } else if (c == 30) {
                c = '-';
            }
        } else if (kind == 9) {
            if (c == 0xC4) {
                c = '-';
            } else if (c == 0xCA) {
                c = ' ';
            }
        }
        if (c >= 32 || c == 9) {
            Emit(out, c);
        }
    }
}

int DetectTextFileType(const char* path, std::uint16_t* code) {
    if (!path || !code) {
        return 0;
    }
    std::uint8_t head[kHeadBytes] = {};
    const std::vector<std::uint8_t> start = ReadHead(path, kHeadBytes);
    const std::size_t n = start.size();
    std::copy(start.begin(), start.end(), head);
    if (n == 0) {
        return 0;
    }
    const std::uint16_t found = DocumentCodeOf(head, n, path);
    if (found == 0) {
        return 0;
    }
    *code = found;
    if (found != kWordDocument) {
        return 1;
    }
    // The Word signature alone is not enough: the document must also load. When it does not, the
    // result is 0 although `code` has been set.
    int reassembled = 0;
    win::HGLOBAL block = ReadWordDocument(path, &reassembled);
    if (!block) {
        return 0;
    }
    win::GlobalUnlock(block);
    win::GlobalFree(block);
    return 1;
}

win::HGLOBAL GetDOC(win::HWND window, const char* path) {
    auto* record = reinterpret_cast<PreviewData*>(win::GetWindowLongPtrA(window, win::GWLP_USERDATA));
    if (!record || !path) {
        return nullptr;
    }
    // OpenDOC streams from here; no stale text from an earlier call.
    record->TextOut = nullptr;
    std::uint8_t head[kHeadBytes] = {};
    {
        const std::vector<std::uint8_t> start = ReadHead(path, kHeadBytes);
        std::copy(start.begin(), start.end(), head);
        const std::uint16_t code = DocumentCodeOf(head, start.size(), path);
        if (code == 0) {
            return nullptr;
        }
        record->FileType = code;
    }
    DocumentData d;
    if (!LoadDocumentData(record->FileType, path, d) || d.bytes.empty()) {
        return nullptr;
    }
    // The size of the raw data for now; the length of the filtered text replaces it at the end.
    record->TextLength = static_cast<std::int32_t>(d.bytes.size());
    DocumentRegion region;
    if (!DocumentKindOf(d.bytes, d.reassembled, d.worksStream, region)) {
        return nullptr;
    }
    record->DocKind = region.kind;
    record->DocWpVersion5 = region.wordPerfect5 ? 1 : 0;
    record->TextParagraphMark = region.paragraphMark;
    record->TextSize = static_cast<std::int32_t>(region.length);
    // A byte gives at most two characters ("--", CR LF), so twice the region
    // holds all its text and the zero bytes after it.
    const std::size_t capacity = 2 * std::size_t{region.length};
    // GHND zeroes the block, so the 256 extra bytes end the text with zeros.
    win::HGLOBAL block = win::GlobalAlloc(win::GHND, capacity + 256);
    if (!block) {
        return nullptr;
    }
    auto* out = static_cast<char*>(win::GlobalLock(block));
    DocumentFilterState state;
    std::string text;
    std::size_t pos = region.start;
    // One call is enough: for 10 bytes the capacity is 20 and the limit 21, which is not reached
    // before the region ends. A region under two bytes gives empty text.
    if (region.length >= 2) {
        FilterDocumentText(region, state, d.bytes.data(), std::size_t{region.start} + region.length, &pos, text,
                           capacity + 1);
    }
    std::memcpy(out, text.data(), std::min(text.size(), capacity));
    record->TextLength = static_cast<std::int32_t>(text.size());
    // The block stays locked on return because this pointer leads into it.
    record->TextOut = out;
    return block;
}

namespace {

// Sets the context's text region of Word or Write data; the file itself
// when it has no Word header.
std::uint32_t WordTextRange(ViewerContext& ctx, const std::vector<std::uint8_t>& data) {
    // Fills only the context's fields; DocumentToTextFile filters by a region it works out itself.
    // DocFileSize must be set before the call, as it becomes the text length when no Word header
    // is found.
    DocumentRegion r;
    if (!DocumentKindOf(data, false, false, r) || (r.kind != 2 && r.kind != 3 && r.kind != 4 && r.kind != 5 &&
                                                   r.kind != 11)) {
        ctx.FileType = 0;
        ctx.DocTextLength = ctx.DocFileSize;
        return 0;
    }
    if (r.kind == 5 && data.size() >= 0x62 && U16(data.data() + 0x60) == 0) {
        // Word for DOS: the end of text at 0x1C.
        DocumentRegion dos;
        // If this end does not fit the file, the length from DocumentKindOf stays.
        if (data.size() >= 0x20 && SetRegion(dos, 128, std::int64_t{U32(data.data() + 0x1C)} - 128, data.size())) {
            r.length = dos.length;
        }
    }
    ctx.DocTextStart = static_cast<std::int32_t>(r.start);
    ctx.DocTextLength = static_cast<std::int32_t>(r.length);
    ctx.DocParagraphMark = static_cast<char>(r.paragraphMark);
    return r.start;
}

void CopyPath(char* to, const std::string& from) {
    // strncpy adds no zero when the path fills the buffer, so the last one is set by hand.
    std::strncpy(to, from.c_str(), kViewerContextPathMax);
    to[kViewerContextPathMax] = 0;
}

} // namespace

int DocumentToTextFile(const char* path, const char* destination) {
    ViewerContext* ctx = State().context;
    if (!ctx || !path) {
        return 0;
    }
    // Emptied first and set only on success, so after a failure it names no file.
    ctx->FilePath[0] = 0;
    DocumentData d;
    if (!LoadDocumentData(ctx->FileType, path, d)) {
        return 0;
    }
    if (ctx->FileType == kWordDocument) {
        // Applies to plain files only; stream data and rebuilt text may be shorter.
        if (!d.fromCompound && !d.reassembled && d.bytes.size() < 100) {
            return 0;
        }
        ctx->DocFileSize = static_cast<std::int32_t>(d.bytes.size());
        if (d.reassembled) {
            ctx->DocTextStart = 0;
            ctx->DocTextLength = ctx->DocFileSize;
            ctx->DocParagraphMark = 13;
        } else {
            WordTextRange(*ctx, d.bytes);
        }
    }
    if (d.fromCompound) {
        CopyPath(ctx->DocumentPath, win::TempFolder());
    }
    ctx->DocFileSize = static_cast<std::int32_t>(d.bytes.size());
    DocumentRegion region;
    if (d.bytes.empty() || !DocumentKindOf(d.bytes, d.reassembled, d.worksStream, region)) {
        return 0;
    }

    std::string output;
    if (destination && *destination) {
        output = destination;
    } else {
        char name[260] = {};
        if (!win::GetTempFileNameA(nullptr, "tmp", 0, name)) {
            return 0;
        }
        output = name;
    }
    // A new file can be read and written by its owner alone, and an existing one is emptied.
    int fd = ::open(output.c_str(), O_CREAT | O_TRUNC | O_WRONLY, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        return 0;
    }
    ::close(fd);
    fd = ::open(output.c_str(), O_RDWR);
    if (fd < 0) {
        ::unlink(output.c_str());
        return 0;
    }
    DocumentFilterState state;
    std::size_t pos = region.start;
    const std::size_t end = std::size_t{region.start} + region.length;
    bool written = true;
    std::size_t total = 0;
    // Each round takes one piece of about a thousand characters, which may hold several
    // paragraphs; 0 asks for the next and -1 ends the loop after the last is written.
    for (int result = 0; result == 0 && written;) {
        std::string line;
        result = FilterDocumentText(region, state, d.bytes.data(), end, &pos, line, kLineLimit);
        if (line.empty()) {
            continue;
        }
        // Added to each piece, so text longer than the limit also gets a line break where a piece
        // was cut.
        line += "\r\n";
        // A short write leaves a file that is not the document's text.
        written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        total += line.size();
    }
    // Asked while the descriptor is open, because the clean-up after a failed write needs the
    // answer.
    struct stat made {};
    const bool regular = ::fstat(fd, &made) == 0 && S_ISREG(made.st_mode);
    ::close(fd);
    if (!written) {
        ShowErrorMessage(486);
        // Only a file of ours is removed, never a device named as the target.
        if (regular) {
            ::unlink(output.c_str());
        }
        return 0;
    }
    // A document without text leaves no empty file behind and counts as a failure.
    if (total == 0) {
        ::unlink(output.c_str());
        return 0;
    }
    CopyPath(ctx->FilePath, output);
    return 1;
}

} // namespace lumen
