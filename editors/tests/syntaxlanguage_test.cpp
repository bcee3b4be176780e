// The language table and its settings tree: what a save writes, what a
// reload takes back and what it refuses, the lookup by extension, and
// settings values made of random bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "editors/text/registrykey.h"
#include "editors/text/syntaxlanguage.h"
#include "tests/support/mutation.h"

using namespace editors;

namespace {

// The language table is global, so it is reset before and after each test to keep edits from
// leaking. The reset leaves the saved registry tree alone, which lets a test save, reset and
// reload.
class EditorSettings : public ::testing::Test {
protected:
    void SetUp() override { ResetLanguages(); }
    void TearDown() override { ResetLanguages(); }

    // Asks for type and size only, with a null data pointer, so no value has to fit a buffer. A
    // missing key, subkey or value gives 0, which is none of the types expected below. With a null
    // subkey the value lies directly under the editor key, and the one handle is closed once.
    static win::DWORD TypeOf(const char* subkey, const char* name) {
        win::HKEY key = OpenRegKey(win::HKEY_CURRENT_USER, kEditorKeyPath, kRegReadAccess);
        win::HKEY sub = subkey ? OpenRegKey(key, subkey, kRegReadAccess) : key;
        win::DWORD type = 0;
        win::DWORD size = 0;
        const bool found = sub && win::RegQueryValueEx(sub, name, nullptr, &type, nullptr, &size) == win::ERROR_SUCCESS;
        if (subkey)
            CloseRegKey(sub);
        CloseRegKey(key);
        return found ? type : 0;
    }
    static std::string Sub(const char* language) { return std::string(kEditorKeyPath) + "\\" + language; }
};

} // namespace

TEST_F(EditorSettings, SaveWritesTheTreeAndReloadTakesItBack) {
    // The braces zero the whole record, including the bytes after the face name, so the memcmp
    // after the reload can compare it byte for byte.
    win::LOGFONTA font{};
    font.lfHeight = -17;
    font.lfWeight = 700;
    std::strcpy(font.lfFaceName, "DejaVu Sans Mono");
    EditorLogFont = font;
    EditorDefaultEncoding = 7;
    SyntaxLanguage& c = *LanguageByType(4);
    c.flags |= kSelectionMargin;
    c.tabSize = 8;
    std::strcpy(LanguageByType(0)->extensions, "txt,log");
    SaveEditorSettings();

    EXPECT_EQ(TypeOf(nullptr, "DefaultEncoding"), win::REG_DWORD);
    EXPECT_EQ(TypeOf(nullptr, "LogFont"), win::REG_BINARY);
    for (const SyntaxLanguage& language : Languages()) {
        EXPECT_EQ(TypeOf(language.name, "Extensions"), win::REG_SZ) << language.name;
        EXPECT_EQ(TypeOf(language.name, "Flags"), win::REG_DWORD);
        EXPECT_EQ(TypeOf(language.name, "TabSize"), win::REG_DWORD);
        EXPECT_EQ(TypeOf(language.name, "CommentLine"), win::REG_SZ);
        EXPECT_EQ(TypeOf(language.name, "DefaultEncoding"), win::REG_DWORD);
    }
    win::DWORD subkeys = 0, values = 0;
    ASSERT_TRUE(QueryRegKeyInfo(win::HKEY_CURRENT_USER, kEditorKeyPath, subkeys, values));
    EXPECT_EQ(subkeys, 22u);
    EXPECT_EQ(values, 2u);
    char text[300] = {};
    ASSERT_TRUE(QueryRegString(win::HKEY_CURRENT_USER, Sub("Batch").c_str(), "CommentLine", text, sizeof text));
    EXPECT_STREQ(text, "rem ");
    win::BYTE raw[64];
    // The font record takes 60 bytes: five 4-byte numbers, eight single bytes and a 32-byte face
    // name. A buffer one byte short is refused.
    EXPECT_FALSE(QueryRegBinary(win::HKEY_CURRENT_USER, kEditorKeyPath, "LogFont", raw, 59));
    EXPECT_TRUE(QueryRegBinary(win::HKEY_CURRENT_USER, kEditorKeyPath, "LogFont", raw, 60));

    ResetLanguages();
    LoadEditorSettings(96);
    EXPECT_EQ(std::memcmp(&EditorLogFont, &font, sizeof font), 0);
    EXPECT_EQ(EditorDefaultEncoding, 7);
    EXPECT_EQ(LanguageByType(4)->flags, 0x58u);
    EXPECT_EQ(LanguageByType(4)->tabSize, 8);
    EXPECT_STREQ(LanguageByType(0)->extensions, "txt,log");
    EXPECT_STREQ(LanguageByType(9)->openComment, ";|");
}

// Starts from a complete saved tree and then damages single values. An oversized string or a
// number of the wrong type leaves the table's value in place, a tab size is clamped to 1 to 64,
// and an encoding out of range becomes -1.
TEST_F(EditorSettings, ReloadRefusesWhatItsFieldsCannotHold) {
    SaveEditorSettings();
    const std::string c = Sub("C");
    const std::string python = Sub("Python");
    // 256 bytes with the NUL fit the extensions; 257 do not. 8 bytes fit a comment marker.
    SetRegString(win::HKEY_CURRENT_USER, c.c_str(), "Extensions", std::string(255, 'e').c_str());
    SetRegString(win::HKEY_CURRENT_USER, python.c_str(), "Extensions", std::string(256, 'p').c_str());
    SetRegString(win::HKEY_CURRENT_USER, c.c_str(), "OpenComment", "(*-----");
    SetRegString(win::HKEY_CURRENT_USER, python.c_str(), "OpenComment", "\"\"\"-----");
    // A number of the wrong type, tab sizes that would divide by zero or
    // overflow, encodings that name no code page.
    SetRegString(win::HKEY_CURRENT_USER, c.c_str(), "Flags", "16");
    SetRegDWORD(win::HKEY_CURRENT_USER, c.c_str(), "TabSize", 0);
    SetRegDWORD(win::HKEY_CURRENT_USER, python.c_str(), "TabSize", 0x7FFFFFFF);
    // Read as a signed number this is -5 and ends at the lower limit 1, while 0x7FFFFFFF above
    // ends at the upper limit 64.
    SetRegDWORD(win::HKEY_CURRENT_USER, Sub("Perl").c_str(), "TabSize", 0xFFFFFFFB);
    // 12 is the highest encoding accepted, so 13 is the first past the range. 0xFFFFFFFE below is
    // -2 when signed, just under the lowest value, -1.
    SetRegDWORD(win::HKEY_CURRENT_USER, c.c_str(), "DefaultEncoding", 13);
    SetRegDWORD(win::HKEY_CURRENT_USER, python.c_str(), "DefaultEncoding", 12);
    SetRegDWORD(win::HKEY_CURRENT_USER, kEditorKeyPath, "DefaultEncoding", 0xFFFFFFFE);
    // A font record longer than the record.
    const std::vector<win::BYTE> longFont(61, 0x41);
    SetRegBinary(win::HKEY_CURRENT_USER, kEditorKeyPath, "LogFont", longFont.data(), 61);

    LoadEditorSettings(96);
    EXPECT_EQ(std::string(LanguageByType(4)->extensions), std::string(255, 'e'));
    EXPECT_STREQ(LanguageByType(13)->extensions, "py");
    EXPECT_STREQ(LanguageByType(4)->openComment, "(*-----");
    EXPECT_STREQ(LanguageByType(13)->openComment, "/*");
    EXPECT_EQ(LanguageByType(4)->flags, 0x50u);
    EXPECT_EQ(LanguageByType(4)->tabSize, 1);
    EXPECT_EQ(LanguageByType(13)->tabSize, 64);
    EXPECT_EQ(LanguageByType(11)->tabSize, 1);
    EXPECT_EQ(LanguageByType(4)->defaultEncoding, -1);
    EXPECT_EQ(LanguageByType(13)->defaultEncoding, 12);
    EXPECT_EQ(EditorDefaultEncoding, -1);
    // The font could not be read: the default one.
    EXPECT_STREQ(EditorLogFont.lfFaceName, "Courier New");
}

// Needs a registry without the editor key at the start; the last check shows that loading does not
// create it.
TEST_F(EditorSettings, WithoutTheKeyTheTableKeepsItsValuesAndTheFontIsTheDefault) {
    LoadEditorSettings(120);
    EXPECT_EQ(EditorLogFont.lfHeight, -13); // 8 points at 120 dpi, rounded
    EXPECT_EQ(EditorLogFont.lfWeight, 400);
    EXPECT_EQ(EditorLogFont.lfItalic, 0);
    EXPECT_EQ(EditorLogFont.lfCharSet, 0);
    EXPECT_STREQ(EditorLogFont.lfFaceName, "Courier New");
    LoadEditorSettings(96);
    // 8 * 96 / 72 = 10.67, rounded to 11; at 120 dpi it was 13.33, rounded to 13. In a LOGFONT a
    // negative height means character height, not cell height.
    EXPECT_EQ(EditorLogFont.lfHeight, -11);
    EXPECT_EQ(EditorDefaultEncoding, -1);
    // Only commas separate items, so hpp.hxx is one item. That is why the lookup test below finds
    // C for hpp.hxx and nothing for hpp.
    EXPECT_STREQ(LanguageByType(4)->extensions, "c,cc,cpp,cxx,h,hpp.hxx,hm,inl,rh,tlh,tli,xs");
    EXPECT_EQ(OpenRegKey(win::HKEY_CURRENT_USER, kEditorKeyPath, kRegReadAccess), nullptr);
}

TEST_F(EditorSettings, LookupByExtension) {
    struct Case {
        const char* extension;
        const char* language; // nullptr: none
    };
    const Case cases[] = {
        {"CMD", "Batch"}, {"cmd", "Batch"}, {"hpp", nullptr},   {"hpp.hxx", "C"}, {"XML", "Sgml/XML"},
        {"xml", "Sgml/XML"}, {"Cpp", "C"}, {"rexx", "REXX"}, {"", nullptr},     {"pl", "Perl"},
        {"conf", "Shell"}, {"f90", "Fortran"}, {"bak", nullptr},
    };
    for (const Case& c : cases) {
        const SyntaxLanguage* found = FindLanguageByExtension(c.extension);
        if (!c.language) {
            EXPECT_EQ(found, nullptr) << c.extension;
        } else {
            EXPECT_TRUE(found && std::strcmp(found->name, c.language) == 0) << c.extension;
        }
    }
    // The dot in dir.d belongs to a folder, so readme has no extension. With several dots in the
    // file name, the last one counts.
    EXPECT_STREQ(PathExtension("/home/u/dir.d/readme"), "");
    EXPECT_STREQ(PathExtension("/home/u/archive.tar.gz"), "gz");
    // Invalid items of a list are skipped, the others still count.
    EXPECT_TRUE(MatchExtensionList("[abc,x`,,txt", "txt"));
    EXPECT_FALSE(MatchExtensionList("[abc,x`", "[abc"));
    EXPECT_EQ(SaveLineEndModeForFlags(LanguageByType(11)->flags), 1);
    EXPECT_EQ(SaveLineEndModeForFlags(LanguageByType(4)->flags), -1);
    // With several save flags set, LF wins over CR, and CR LF wins over both. The results are line
    // end modes, 0 for CR LF and 1 for LF; -1 means that nothing is forced.
    EXPECT_EQ(SaveLineEndModeForFlags(kSaveCr | kSaveLf), 1);
    EXPECT_EQ(SaveLineEndModeForFlags(kSaveCr | kSaveLf | kSaveCrLf), 0);
}

TEST_F(EditorSettings, ValuesOfRandomBytesLoadWithinTheirFields) {
    // Every value of a saved tree replaced by damaged copies of its bytes,
    // under every type the reads know.
    std::vector<std::uint8_t> good;
    // The 21 characters repeat without their NUL, so the undamaged bytes have no terminator, and
    // 80 bytes exceed both the font record and the comment markers.
    for (int i = 0; i < 80; ++i)
        good.push_back(static_cast<std::uint8_t>("Courier New,txt,doc;|"[i % 21]));
    int rounds = 0;
    hrbl::testing::ForEachMutation(
        good,
        [&](const hrbl::testing::Mutation& m) {
            // Cycles through types 1 to 4: REG_SZ, REG_EXPAND_SZ, REG_BINARY and REG_DWORD.
            const win::DWORD type = static_cast<win::DWORD>(1 + rounds++ % 4);
            const win::DWORD size = static_cast<win::DWORD>(m.bytes.size());
            {
                win::RegistryWriteBatch batch;
                win::HKEY key = CreateRegKey(win::HKEY_CURRENT_USER, kEditorKeyPath, kRegWriteAccess);
                win::HKEY sub = CreateRegKey(key, "TCL", kRegWriteAccess);
                for (const char* name : {"Extensions", "Flags", "TabSize", "OpenComment", "CloseComment", "CommentLine",
                                         "DefaultEncoding"})
                    win::RegSetValueEx(sub, name, 0, type, m.bytes.data(), size);
                for (const char* name : {"LogFont", "DefaultEncoding"})
                    win::RegSetValueEx(key, name, 0, type, m.bytes.data(), size);
                CloseRegKey(sub);
                CloseRegKey(key);
            }
            LoadEditorSettings(96);
            // The table is not reset between rounds, so a refused value keeps what an earlier
            // round left, and the limits must hold for that too. A failed ASSERT leaves only this
            // call of the lambda, not the loop over the mutations.
            const SyntaxLanguage& tcl = *LanguageByType(20);
            ASSERT_LT(std::strlen(tcl.extensions), sizeof tcl.extensions);
            ASSERT_LT(std::strlen(tcl.openComment), sizeof tcl.openComment);
            ASSERT_LT(std::strlen(tcl.lineComment), sizeof tcl.lineComment);
            ASSERT_GE(tcl.tabSize, 1);
            ASSERT_LE(tcl.tabSize, 64);
            ASSERT_GE(tcl.defaultEncoding, -1);
            ASSERT_LE(tcl.defaultEncoding, 12);
            ASSERT_GE(EditorDefaultEncoding, -1);
            ASSERT_LE(EditorDefaultEncoding, 12);
            ASSERT_LT(strnlen(EditorLogFont.lfFaceName, 32), 32u);
            FindLanguageByExtension("tcl");
        },
        60);
    EXPECT_GT(rounds, 60);
}
