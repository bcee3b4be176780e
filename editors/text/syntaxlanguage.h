// The syntax editor's 22 languages: one process-wide table of entries with
// built-in values, overwritten from the "syntax editor" registry tree at
// start-up and written back at exit; the lookup of a language by file
// extension; the colour indices and the line-parser contract that parsers
// and views share; and the editor-wide font and default encoding.
// User-interface thread only.
#pragma once

#include <span>

#include "platform/base/types.h"

namespace editors {

class CTextLineSource;

inline constexpr char kEditorKeyPath[] = "Software\\Orvane\\Harborline\\syntax editor";
inline constexpr int kLanguageCount = 22;
// The file-type code of a language's editor mode is this plus its type.
inline constexpr int kEditorModeBase = 550;

// Language flags.
enum LanguageFlag : win::DWORD {
    kKeepTabs = 0x0001,         // Tab inserts a tab (clear: spaces to the next stop)
    kShowTabs = 0x0002,         // visible marks for tabs and spaces
    kBackspaceAtLineStart = 0x0004,
    kSelectionMargin = 0x0008,
    kAutoIndent = 0x0010,
    kIndentInsideBraces = 0x0020,
    kIndentBraces = 0x0040,
    kSaveCrLf = 0x0080,
    kSaveLf = 0x0100,
    kSaveCr = 0x0200,
    kBlankBeforeParen = 0x0400,
    kWordWrap = 0x0800,
};

// The line-end mode a save uses for these flags (tested 0x80, 0x100,
// 0x200 in that order), or -1: keep the mode found in the file.
int SaveLineEndModeForFlags(win::DWORD flags);

// Colour indices the parsers emit and the views paint with.
enum ColorIndex : int {
    COLORINDEX_WHITESPACE = 0,
    COLORINDEX_BKGND = 1,
    COLORINDEX_NORMALTEXT = 2,
    COLORINDEX_SELMARGIN = 3,
    COLORINDEX_SELMARGINEDGE = 4,
    COLORINDEX_SELBKGND = 5,
    COLORINDEX_SELTEXT = 6,
    COLORINDEX_KEYWORD = 7,
    COLORINDEX_FUNCNAME = 8,
    COLORINDEX_COMMENT = 9,
    COLORINDEX_NUMBER = 10,
    COLORINDEX_OPERATOR = 11,
    COLORINDEX_STRING = 12,
    COLORINDEX_PREPROCESSOR = 13,
    COLORINDEX_USER1 = 14,
    COLORINDEX_USER2 = 15,
};

// One coloured run: from its position to the next block's or the line's end.
struct TEXTBLOCK {
    int m_nCharPos;
    int m_nColorIndex;
};

// Parser contract: called with the cookie at the end of the previous line
// (0 for the first), the line, and a block array (room for three blocks
// per character, already holding {0, COLORINDEX_NORMALTEXT}, count 1) or
// none; appends blocks in ascending position and returns the cookie at
// the end of this line, the same with or without an array.
using LineParser = win::DWORD (*)(const CTextLineSource* view, win::DWORD cookie, int line, TEXTBLOCK* blocks,
                                  int& blockCount);

struct SyntaxLanguage {
    int type;
    char name[256];
    char extensions[256]; // comma-separated wildcard patterns, no dot
    LineParser parser;    // nullptr: the line is normal text
    win::DWORD flags;
    int tabSize;
    char openComment[8];
    char closeComment[8];
    char lineComment[8];
    int defaultEncoding; // code-page index, -1 none
};

// The table, in type order 0..21.
std::span<SyntaxLanguage, kLanguageCount> Languages();
SyntaxLanguage* LanguageByType(int type);
// The built-in values again (start-up state; tests).
void ResetLanguages();

// True when one valid item of the comma-separated list matches.
bool MatchExtensionList(const char* list, const char* extension);
// The first entry claiming the extension (without its dot), or nullptr.
SyntaxLanguage* FindLanguageByExtension(const char* extension);
// The extension of a path's file name (after its last full stop; empty
// when it has none).
const char* PathExtension(const char* path);

// Editor-wide values.
extern win::LOGFONTA EditorLogFont;
extern int EditorDefaultEncoding;

// The font without a stored one: 8 points at the given desktop resolution,
// weight 400, "Courier New".
win::LOGFONTA DefaultEditorFont(int pixelsPerInchY);
// Reads the tree into the table and the editor-wide values; a missing key
// or value leaves what is there. Tab sizes are kept within 1..64 and an
// encoding that names no code page reads as -1.
void LoadEditorSettings(int pixelsPerInchY);
// Writes the tree (in one registry rewrite); a failed write is ignored.
void SaveEditorSettings();

} // namespace editors
