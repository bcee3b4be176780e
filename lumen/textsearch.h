// The library's text search: whether a file, a document's text or a given
// string holds the user's search text (terms joined by the "and" or "or"
// operator), exactly or with errors, and the cell test of the sheet
// readers. The options come from the shared context record; the matching
// is the search engine's.
//
// Threads: the library's caller's (the user-interface thread).
#pragma once

#include <string>
#include <vector>

#include "platform/base/types.h"

struct PreviewData;

namespace lumen {

// The search text cut into its terms, lower-cased unless case counts.
struct SearchTerms {
    std::vector<std::string> terms;
    bool andMode = false;
    bool orMode = false;
};
SearchTerms CutSearchTerms();

// Exports 49, 47, 50, 48 and 54.
int InitFind();
int IsMatch(const char* pathOrText, int isText, int* cancel);
int InitAFind();
int IsAMatch(char* pathOrText, int isText);
void DestroyFindBuffer();

void MatchSheetCell(win::HWND preview, const char* cell);
// Export 53: PreviewData.FindHit 1 and SearchErrors the errors needed when
// the pane's file (or sheet) holds the search text.
void FindTextinFile(win::HWND preview, const char* path);
// Export 52: selects the next occurrence in the preview's rich-edit child
// from PreviewData.TextPos on; 1 found, 0 not (the position is kept).
int FindRTF(win::HWND preview);
// The offset of the first term found in `text` (exactly, or with the
// pane's SearchErrors when approximate matching is on), or -1.
long FindInText(PreviewData* record, const char* text, std::size_t length);

} // namespace lumen
