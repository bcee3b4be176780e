// The C parser: one pass over the line, nothing allocated, keywords looked
// up only when blocks are wanted. A position past the line's end is no
// character (never an identifier character, never a quote).
#include "editors/text/parsers/cparser.h"

#include "core/identchars.h"
#include "editors/text/linesource.h"
#include "editors/text/parsers/parserhelpers.h"

namespace editors {

namespace {

// Colours one line of C or C++ source, starting from the state in which the previous line ended.
// ParseCLine walks the bytes through Line, whose lookups tolerate positions outside the text, and
// adds a block wherever the colour changes; ClassifyWord picks the colour of a finished word and
// EndsQuoted finds the end of a literal. The state travels in the cookie bits: the returned cookie
// is the input for the next line, so lines have to be parsed from top to bottom.
const char* const kCKeywords[] = {
    "_asm", "__asm", "_far16", "__far16", "enum", "__multiple_inheritance", "template", "auto", "__except",
    "__single_inheritance", "this", "__based", "explicit", "__virtual_inheritance", "thread", "bool", "extern",
    "mutable", "throw", "break", "false", "naked", "true", "case", "_fastcall", "__fastcall", "namespace", "try",
    "catch", "__finally", "new", "__try", "__cdecl", "__pascal", "_cdecl", "_pascal", "float", "operator",
    "typedef", "char", "for", "private", "typeid", "class", "friend", "protected", "typename", "const", "goto",
    "public", "union", "const_cast", "if", "register", "unsigned", "continue", "inline", "reinterpret_cast",
    "using", "__declspec", "__inline", "return", "uuid", "default", "int", "short", "__uuidof", "delete",
    "__int8", "signed", "virtual", "_export", "__export", "dllexport", "__int16", "sizeof", "void", "dllimport",
    "__int32", "static", "volatile", "do", "__int64", "static_cast", "wmain", "double", "__leave", "_stdcall",
    "__stdcall", "_syscall", "__syscall", "while", "dynamic_cast", "long", "struct", "xalloc", "else", "main",
    "switch", "interface", "persistent", "_persistent", "transient", "depend", "ondemand", "transient", "cset",
    "useindex", "indexdef", nullptr,
};

// Searched after kCKeywords, so a word put in both lists would get the keyword colour.
const char* const kCUserTypes[] = {
    "LPTSTR", "LPCTSTR", "LPWSTR", "LPCWSTR", "LPTSTR", "LPCTSTR", "CHAR", "WCHAR", "TCHAR", "BYTE", "BOOL",
    "TRUE", "FALSE", "INT", "UINT", "WORD", "DWORD", "WPARAM", "LPARAM", "LRESULT", "CString", nullptr,
};

bool IsSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Keeps the pointer without copying, so the source's text must not change while a Line is in use.
// Callers may ask about i - 1 or i + 1 without checking the range first.
class Line {
public:
    Line(const char* text, int length) : m_text(text), m_length(length) {}
    // The byte at i, 0 outside the line.
    unsigned At(int i) const {
        // The cast keeps bytes from 0x80 up positive where char is signed.
        return i >= 0 && i < m_length ? static_cast<unsigned char>(m_text[i]) : 0u;
    }
    bool Ident(int i) const { return i >= 0 && i < m_length && IsIdentChar(At(i)); }
    bool IdentStart(int i) const { return i >= 0 && i < m_length && IsIdentStartChar(At(i)); }
    // A "." inside a number or word: not first, and no letter on either side.
    bool WordDot(int i) const { return At(i) == '.' && i > 0 && !IdentStart(i - 1) && !IdentStart(i + 1); }
    // Unlike At, this does not check the index.
    const char* Text(int i) const { return m_text + i; }
    int Length() const { return m_length; }

private:
    const char* m_text;
    int m_length;
};

// The order of the tests decides: "while (" is a keyword and not a function name because the
// keyword list comes first.
int ClassifyWord(const Line& line, int begin, int end, bool functionsToo) {
    const char* word = line.Text(begin);
    const int length = end - begin;
    if (LookupKeyword(kCKeywords, word, length))
        return COLORINDEX_KEYWORD;
    if (LookupKeyword(kCUserTypes, word, length))
        return COLORINDEX_USER1;
    if (IsNumber(word, length))
        return COLORINDEX_NUMBER;
    if (functionsToo) {
        int next = end;
        while (next < line.Length() && IsSpace(static_cast<unsigned char>(line.At(next))))
            ++next;
        // If only blanks follow the word, next equals the length and At gives 0, so no special
        // case is needed.
        if (line.At(next) == '(')
            return COLORINDEX_FUNCNAME;
    }
    // No colour of its own: the caller adds no block for the word.
    return -1;
}

// Whether the quote at i ends its string: not escaped by one backslash.
bool EndsQuoted(const Line& line, int i, unsigned quote) {
    if (line.At(i) != quote)
        return false;
    // A quote in the first column can end a string that was continued from the line above.
    if (i == 0)
        return true;
    if (i == 1)
        return line.At(0) != '\\';
    return line.At(i - 1) != '\\' || line.At(i - 2) == '\\';
}

} // namespace

// Each byte is tested against the open states first (line comment, literal, block comment), then
// against what may open a new one, and last as part of a word. This order keeps a "//" inside a
// string from starting a comment.
win::DWORD ParseCLine(const CTextLineSource* view, win::DWORD cookie, int lineIndex, TEXTBLOCK* blocks,
                      int& count) {
    const int length = view ? view->GetLineLength(lineIndex) : 0;
    // Opening or closing a block comment takes two bytes, so a shorter line can only pass that
    // state on.
    if (length <= 1)
        return cookie & COOKIE_EXT_COMMENT;
    const Line line(view->GetLineText(lineIndex), length);

    bool firstChar = (cookie & ~COOKIE_EXT_COMMENT) == 0;
    bool redefineBlock = true;
    bool decIndex = false;
    int identBegin = -1;
    int commentOpener = -1; // the "/" of a "/*" opened on this line
    // Runs one step past the last byte because blocks after a word or operator are placed a step
    // late. In "a+b", the "+" is noticed at i = 1 and gets its block at i = 2; b, at position 2,
    // gets its block at i = 3.
    for (int i = 0;; ++i) {
        if (redefineBlock) {
            const int pos = decIndex ? i - 1 : i;
            int color = COLORINDEX_NORMALTEXT;
            if (cookie & (COOKIE_COMMENT | COOKIE_EXT_COMMENT))
                color = COLORINDEX_COMMENT;
            else if (cookie & (COOKIE_STRING | COOKIE_CHAR))
                color = COLORINDEX_STRING;
            else if (cookie & COOKIE_PREPROCESSOR)
                color = COLORINDEX_PREPROCESSOR;
            else if (!line.Ident(pos) && !line.WordDot(pos))
                color = COLORINDEX_OPERATOR;
            AddColorBlock(blocks, count, pos, color);
            // After an operator the next character gets a block of its own.
            redefineBlock = decIndex = color == COLORINDEX_OPERATOR;
        }
        if (i == length)
            break;
        const unsigned c = line.At(i);

        // This bit can only come from the previous line, continued by a backslash, because setting
        // it below leaves the loop at once. The whole line is comment.
        if (cookie & COOKIE_COMMENT) {
            AddColorBlock(blocks, count, i, COLORINDEX_COMMENT);
            break;
        }
        if (cookie & (COOKIE_STRING | COOKIE_CHAR)) {
            const win::DWORD bit = (cookie & COOKIE_STRING) ? COOKIE_STRING : COOKIE_CHAR;
            if (EndsQuoted(line, i, bit == COOKIE_STRING ? '"' : '\'')) {
                cookie &= ~bit;
                // decIndex is false here, so the next block starts after the closing quote and the
                // quote keeps the string colour.
                redefineBlock = true;
            }
            continue;
        }
        if (cookie & COOKIE_EXT_COMMENT) {
            if (c == '/' && i > 0 && line.At(i - 1) == '*' && (commentOpener < 0 || i - 2 != commentOpener)) {
                cookie &= ~COOKIE_EXT_COMMENT;
                redefineBlock = true;
            }
            continue;
        }
        if (c == '/' && i > 0 && line.At(i - 1) == '/') {
            AddColorBlock(blocks, count, i - 1, COLORINDEX_COMMENT);
            cookie |= COOKIE_COMMENT;
            break;
        }
        if (cookie & COOKIE_PREPROCESSOR) {
            if (c == '*' && i > 0 && line.At(i - 1) == '/') {
                AddColorBlock(blocks, count, i - 1, COLORINDEX_COMMENT);
                cookie |= COOKIE_EXT_COMMENT;
                commentOpener = i - 1;
            }
            continue;
        }
        if (c == '"') {
            AddColorBlock(blocks, count, i, COLORINDEX_STRING);
            cookie |= COOKIE_STRING;
            continue;
        }
        // An apostrophe directly after an identifier character, as in 1'000, opens no literal.
        if (c == '\'' && (i == 0 || !line.Ident(i - 1))) {
            AddColorBlock(blocks, count, i, COLORINDEX_STRING);
            cookie |= COOKIE_CHAR;
            continue;
        }
        if (c == '*' && i > 0 && line.At(i - 1) == '/') {
            AddColorBlock(blocks, count, i - 1, COLORINDEX_COMMENT);
            cookie |= COOKIE_EXT_COMMENT;
            commentOpener = i - 1;
            continue;
        }
        if (firstChar) {
            if (c == '#') {
                AddColorBlock(blocks, count, i, COLORINDEX_PREPROCESSOR);
                cookie |= COOKIE_PREPROCESSOR;
                continue;
            }
            if (!IsSpace(static_cast<unsigned char>(c)))
                firstChar = false;
        }
        // Words affect only the blocks and never the cookie, so they can be skipped when no blocks
        // are wanted.
        if (!blocks)
            continue;
        if (line.Ident(i) || line.WordDot(i)) {
            if (identBegin == -1)
                identBegin = i;
        } else if (identBegin >= 0) {
            const int color = ClassifyWord(line, identBegin, i, true);
            if (color >= 0)
                AddColorBlock(blocks, count, identBegin, color);
            // The byte at i is not part of the word, so the next round goes back one position and
            // gives it its own block.
            redefineBlock = true;
            decIndex = true;
            identBegin = -1;
        }
    }
    // A word that reaches the end of the line met no byte to close it. Nothing can follow it, so
    // the function test is switched off.
    if (identBegin >= 0 && blocks) {
        const int color = ClassifyWord(line, identBegin, length, false);
        if (color >= 0)
            AddColorBlock(blocks, count, identBegin, color);
    }
    // A final backslash carries the whole state on: after "#define A \" the next line starts in
    // the directive's colour. Without it, only an open block comment survives.
    if (line.At(length - 1) == '\\')
        return cookie;
    return cookie & COOKIE_EXT_COMMENT;
}

} // namespace editors
