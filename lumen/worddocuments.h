// Word-processor documents to plain text: Word (2, 6/7, 97 and for DOS),
// Write, WordPerfect 5 and 6, Ami Pro and Works files, and PostScript for
// the text-file conversion. The header names the text region; one filter
// with per-kind rules drops or maps the formatting codes inside it. Text is
// ANSI with CR LF line ends.
//
// Threads: the library's caller's (the user-interface thread).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/types.h"

namespace lumen {

// Document codes (FileTypeCode).
constexpr std::uint16_t kAmiProDocument = 301;
constexpr std::uint16_t kWordDocument = 302;
constexpr std::uint16_t kWordPerfectDocument = 303;
constexpr std::uint16_t kWriteDocument = 304;
constexpr std::uint16_t kWorksDocument = 305;

// The text region of a document and the filter rules that read it.
struct DocumentRegion {
    std::uint16_t kind = 0;
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::uint8_t paragraphMark = 10;
    bool wordPerfect5 = false;
};

// The filter's state, carried from call to call over one document.
struct DocumentFilterState {
    int codeState = 0;
    int tagState = 0;
    std::uint8_t closeCode = 0;
    // Bytes of a WordPerfect variable-length code still to read or drop.
    int headerBytesLeft = 0;
    std::uint32_t codeLength = 0;
    std::uint32_t dropLeft = 0;
    // The two bytes before the current one, for the Ami Pro tag test.
    std::uint8_t before1 = 0;
    std::uint8_t before2 = 0;
};

// Reads `data` from `*pos` to `end` and appends plain characters to `out`
// until it holds `limit - 1` of them (0) or the data ends or holds a zero
// byte (-1).
int FilterDocumentText(const DocumentRegion& region, DocumentFilterState& state, const std::uint8_t* data,
                       std::size_t end, std::size_t* pos, std::string& out, std::size_t limit);

// The kind and region of `data` (the first bytes of a file or a stream's
// bytes, at least the first 4,096 bytes); `fileBytes` is the whole
// document. False for an unknown header or a region outside the document.
bool DocumentKindOf(const std::vector<std::uint8_t>& document, bool reassembled, bool worksStream,
                    DocumentRegion& region);

// The document code by the first bytes (and the extension for compound
// files); 0 when none.
std::uint16_t DocumentCodeOf(const std::uint8_t* head, std::size_t size, const char* path);

// Export 67.
int DetectTextFileType(const char* path, std::uint16_t* code);
// Export 51.
win::HGLOBAL GetDOC(win::HWND window, const char* path);
int DocumentToTextFile(const char* path, const char* destination);

} // namespace lumen
