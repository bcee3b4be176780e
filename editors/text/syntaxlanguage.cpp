// The language table and the editor settings tree. The table keeps the
// values as they have always stood ("cmd" claimed by Batch and REXX, the
// single C item "hpp.hxx", the Python entry with C comment markers): users'
// saved trees were written from them.
#include "editors/text/syntaxlanguage.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "editors/text/charset.h"
#include "editors/text/parsers/cparser.h"
#include "editors/text/registrykey.h"
#include "editors/text/textstrings.h"
#include "editors/text/wildcard.h"

namespace editors {

namespace {

// Holds the editable language table and the editor-wide font and encoding, and moves them to and
// from the registry. The constant kBuiltIn is the source of defaults; lookups, loading and saving
// work on its mutable copy, g_languages. Loading opens the editor key, overlays each language from
// a subkey named after it and then reads the font, falling back to a computed one. Saving writes
// the same layout back, so value names and limits in ReadLanguage and WriteLanguage must stay in
// step. Extension lookup walks the table in order and uses whatever lists are loaded at that
// moment.
constexpr int kMinTabSize = 1;
constexpr int kMaxTabSize = 64;

// Each row's position must equal its type, because LanguageByType indexes the table with it. The
// hexadecimal column combines LanguageFlag bits: 0x50 is kAutoIndent with kIndentBraces, and 0x111
// is kSaveLf, kAutoIndent and kKeepTabs. Only C has a parser here; the other rows show normal
// text.
const std::array<SyntaxLanguage, kLanguageCount> kBuiltIn = {{
    {0, "Plain", "txt,doc,diz", nullptr, 0x10, 4, "", "", "", -1},
    {1, "ASP", "asp", nullptr, 0x50, 2, "", "", "'", -1},
    {2, "Basic", "bas,vb,vbs,frm,dsm", nullptr, 0x10, 4, "", "", "'", -1},
    {3, "Batch", "bat,btm,cmd", nullptr, 0x11, 4, "", "", "rem ", -1},
    {4, "C", "c,cc,cpp,cxx,h,hpp.hxx,hm,inl,rh,tlh,tli,xs", ParseCLine, 0x50, 2, "/*", "*/", "//", -1},
    {5, "DCL", "dcl,dcc", nullptr, 0x50, 2, "/*", "*/", "//", -1},
    {6, "Fortran", "f,f90,f9p,fpp", nullptr, 0x11, 8, "", "", "!", -1},
    {7, "HTML", "html,htm,shtml,ihtml,ssi", nullptr, 0x30, 2, "<!--", "-->", "", -1},
    {8, "Java", "java,jav,js", nullptr, 0x50, 2, "/*", "*/", "//", -1},
    {9, "AutoLISP", "lsp", nullptr, 0x30, 2, ";|", "|;", ";", -1},
    {10, "Pascal", "pas", nullptr, 0x50, 2, "{", "}", "", -1},
    {11, "Perl", "pl", nullptr, 0x110, 4, "", "", "#", -1},
    {12, "PHP", "php,php3,php4", nullptr, 0x50, 2, "/*", "*/", "//", -1},
    {13, "Python", "py", nullptr, 0x50, 2, "/*", "*/", "//", -1},
    {14, "REXX", "rex,rexx,cmd", nullptr, 0x10, 4, "/*", "*/", "//", -1},
    {15, "Resources", "rc,dlg", nullptr, 0x10, 4, "/*", "*/", "//", -1},
    {16, "Sgml/XML", "sgml,XML", nullptr, 0x30, 2, "<!--", "-->", "", -1},
    {17, "Shell", "sh,conf", nullptr, 0x111, 4, "", "", "#", -1},
    {18, "SIOD", "scm", nullptr, 0x50, 2, ";|", "|;", ";", -1},
    {19, "SQL", "sql", nullptr, 0x10, 4, "/*", "*/", "//", -1},
    {20, "TCL", "tcl", nullptr, 0x150, 2, "", "", "#", -1},
    {21, "TEX", "tex,sty,cls,clo,ltx,fd,dtx", nullptr, 0x10, 4, "", "", "%", -1},
}};

// Type, name and parser always come from kBuiltIn; loading changes only the other fields.
std::array<SyntaxLanguage, kLanguageCount> g_languages = kBuiltIn;

// A stored encoding that names no code page would index past the table.
int ValidEncoding(win::DWORD stored) {
    // The registry holds the "none" value -1 as 0xFFFFFFFF, which this cast turns back into -1.
    const int value = static_cast<int>(stored);
    return value == -1 || IsCharsetIndex(value) ? value : -1;
}

void ReadLanguage(win::HKEY editorKey, SyntaxLanguage& language) {
    CRegistryKey key;
    if (!key.Open(editorKey, language.name, kRegReadAccess))
        return;
    // Each value reads into a copy: a missing, mistyped or too long one
    // leaves the field as it was.
    key.QueryString("Extensions", language.extensions, sizeof language.extensions);
    win::DWORD number = 0;
    if (key.QueryDWORD("Flags", number))
        language.flags = number;
    if (key.QueryDWORD("TabSize", number)) {
        // Tab expansion divides by the size.
        const auto size = static_cast<std::int32_t>(number);
        language.tabSize = size < kMinTabSize ? kMinTabSize : size > kMaxTabSize ? kMaxTabSize : size;
    }
    key.QueryString("OpenComment", language.openComment, sizeof language.openComment);
    key.QueryString("CloseComment", language.closeComment, sizeof language.closeComment);
    key.QueryString("CommentLine", language.lineComment, sizeof language.lineComment);
    if (key.QueryDWORD("DefaultEncoding", number))
        language.defaultEncoding = ValidEncoding(number);
    key.Close();
}

// Each setter's result is ignored, so one failed value does not keep the others from being
// written.
void WriteLanguage(win::HKEY editorKey, const SyntaxLanguage& language) {
    CRegistryKey key;
    if (!key.Create(editorKey, language.name, kRegWriteAccess))
        return;
    key.SetString("Extensions", language.extensions);
    key.SetDWORD("Flags", language.flags);
    key.SetDWORD("TabSize", static_cast<win::DWORD>(language.tabSize));
    key.SetString("OpenComment", language.openComment);
    key.SetString("CloseComment", language.closeComment);
    key.SetString("CommentLine", language.lineComment);
    key.SetDWORD("DefaultEncoding", static_cast<win::DWORD>(language.defaultEncoding));
    key.Close();
}

// Rounds to the nearest integer, halves away from zero, for a positive denominator. The product is
// formed in 64 bits so that it cannot overflow before the division.
int MulDiv(int number, int numerator, int denominator) {
    const long long product = static_cast<long long>(number) * numerator;
    const long long half = denominator / 2;
    return static_cast<int>((product >= 0 ? product + half : product - half) / denominator);
}

} // namespace

win::LOGFONTA EditorLogFont{};
int EditorDefaultEncoding = -1;

// The order decides when several bits are set: 0x280 has both kSaveCrLf and kSaveCr and gives 0.
// Perl's 0x110 gives 1.
int SaveLineEndModeForFlags(win::DWORD flags) {
    if (flags & kSaveCrLf)
        return 0;
    if (flags & kSaveLf)
        return 1;
    if (flags & kSaveCr)
        return 2;
    return -1;
}

// A view of the live table, so changes made through it affect lookups and the next save.
std::span<SyntaxLanguage, kLanguageCount> Languages() {
    return g_languages;
}

SyntaxLanguage* LanguageByType(int type) {
    return type >= 0 && type < kLanguageCount ? &g_languages[static_cast<std::size_t>(type)] : nullptr;
}

// Assigns into the existing table: entry pointers handed out earlier stay valid but now see the
// built-in values.
void ResetLanguages() {
    g_languages = kBuiltIn;
    EditorDefaultEncoding = -1;
    EditorLogFont = win::LOGFONTA{};
}

bool MatchExtensionList(const char* list, const char* extension) {
    if (!list || !extension)
        return false;
    const char* item = list;
    for (;;) {
        const char* end = std::strchr(item, ',');
        const std::string pattern = end ? std::string(item, end) : std::string(item);
        // Empty and invalid items are passed over and the search goes on. Blanks are not trimmed,
        // so in "c, h" the second item is " h".
        if (!pattern.empty() && IsValidWildcard(pattern.c_str()) && MatchWildcard(pattern.c_str(), extension))
            return true;
        if (!end)
            return false;
        item = end + 1;
    }
}

SyntaxLanguage* FindLanguageByExtension(const char* extension) {
    if (!extension)
        return nullptr;
    // Only the extension is lowered, and only A to Z; the patterns go to the matcher as they are
    // stored.
    std::string lower(extension);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    // Table order settles shared extensions: with the built-in lists "cmd" finds Batch (3) before
    // REXX (14).
    for (SyntaxLanguage& language : g_languages)
        if (MatchExtensionList(language.extensions, lower.c_str()))
            return &language;
    return nullptr;
}

// The result points into path and lives only as long as it does. Cutting at the last '/' first
// keeps a folder's dot out: "a.b/readme" gives an empty string, "a.b/x.tar.gz" gives "gz".
const char* PathExtension(const char* path) {
    if (!path)
        return "";
    const char* name = std::strrchr(path, '/');
    name = name ? name + 1 : path;
    const char* dot = std::strrchr(name, '.');
    return dot ? dot + 1 : name + std::strlen(name);
}

win::LOGFONTA DefaultEditorFont(int pixelsPerInchY) {
    win::LOGFONTA font{};
    // Converts 8 points to pixels at 72 points per inch: at 96 pixels per inch, (768 + 36) / 72
    // gives 11. The negative sign asks for character height rather than cell height.
    font.lfHeight = -MulDiv(8, pixelsPerInchY, 72);
    font.lfWeight = 400;
    std::string face;
    if (!LoadEditorText(kEditorFontFaceText, face))
        face = "Courier New";
    // At most the field's size less one is copied, and the zeroed structure supplies the
    // terminator.
    std::memcpy(font.lfFaceName, face.data(), std::min(face.size(), sizeof font.lfFaceName - 1));
    return font;
}

void LoadEditorSettings(int pixelsPerInchY) {
    CRegistryKey editor;
    bool fontRead = false;
    if (editor.Open(win::HKEY_CURRENT_USER, kEditorKeyPath, kRegReadAccess)) {
        win::DWORD number = 0;
        if (editor.QueryDWORD("DefaultEncoding", number))
            EditorDefaultEncoding = ValidEncoding(number);
        for (SyntaxLanguage& language : g_languages)
            ReadLanguage(editor.GetKey(), language);
        // Starts from the current font because a shorter stored value overwrites only the
        // beginning of the structure.
        win::LOGFONTA font = EditorLogFont;
        fontRead = editor.QueryBinary("LogFont", &font, sizeof font);
        if (fontRead) {
            // The stored bytes need not contain a NUL in the face name, so the last byte is forced
            // to one.
            font.lfFaceName[sizeof font.lfFaceName - 1] = '\0';
            EditorLogFont = font;
        }
        editor.Close();
    }
    // Covers both a missing editor key and a missing, mistyped or oversized font value; any font
    // set earlier is replaced.
    if (!fontRead)
        EditorLogFont = DefaultEditorFont(pixelsPerInchY);
}

void SaveEditorSettings() {
    // Declared first and so destroyed last, the batch spans all the writes below and the closing
    // of the key.
    win::RegistryWriteBatch batch;
    CRegistryKey editor;
    if (!editor.Create(win::HKEY_CURRENT_USER, kEditorKeyPath, kRegWriteAccess))
        return;
    editor.SetDWORD("DefaultEncoding", static_cast<win::DWORD>(EditorDefaultEncoding));
    for (const SyntaxLanguage& language : g_languages)
        WriteLanguage(editor.GetKey(), language);
    editor.SetBinary("LogFont", &EditorLogFont, sizeof EditorLogFont);
    editor.Close();
}

} // namespace editors
