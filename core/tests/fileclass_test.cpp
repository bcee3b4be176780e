// File classification: the pattern matcher's rules over a table of patterns
// and names, the pattern table through the shared context record, the
// open-as command ranges, the binary test over real files of known first
// bytes, and the name tests.
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "core/app.h"
#include "core/fileclass.h"
#include "filemanager/services.h"
#include "platform/base/memory.h"
#include "shared/viewercontext.h"
#include "tests/support/testenv.h"

using hrbl::testing::TestPath;

namespace {

// A pattern has to use up the name exactly. A mismatch part way restarts the pattern further along
// the name, so README is found inside MYREADME. A pattern that completes with characters left over
// fails without another try, which is why A?C rejects ABCD and *.TXT rejects A.TXT.TXT.
TEST(FileClass, PatternMatcherRules) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {"*.TXT", "A.TXT", true},
        {"*.TXT", "A.B.TXT", true},
        {"*.TXT", "A.TXT.TXT", false}, // the star stops at the first '.'
        {"*.TXT", "A.TX", false},
        {"*.TXT", ".TXT", true},       // a star may stand for nothing
        {"*.TXT", "", false},
        {"*.*", "A.B", false},         // a final star never matches
        {"*", "ANYTHING", false},
        {"README", "README", true},
        {"README", "MYREADME", true},  // a plain pattern matches any name ending with it
        {"README", "README.TXT", false},
        {"README", "READ", false},
        {"A?C", "ABC", true},
        {"A?C", "XABC", true},
        {"A?C", "AC", false},
        {"A?C", "ABCD", false},
        {"?", "", false},
        {"", "", true},
        {"", "A", false},
        {"AAB", "AAAB", false},        // no going back: the restart skips the second A
        {"*.GZ", "X.TAR.GZ", true},    // a mismatch restarts the whole pattern, star included
        {"*.TAR.GZ", "X.TAR.GZ", true},
        {"*Z", "ABZ", true},
        {"*Z", "ABC", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchFileTypePattern(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
}

// The classifiers take no table or result argument: they read the pattern handle and write
// FileType through two globals. The fixture points both at its own state for the length of a test
// and puts the previous values back afterwards.
class Classify : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(&m_context, 0, sizeof m_context);
        m_savedContext = g_pViewerContext;
        m_savedTable = g_hFileTypePatternTable;
        g_pViewerContext = &m_context;
        g_hFileTypePatternTable = nullptr;
    }
    void TearDown() override {
        // The handle was set to null in SetUp, so a non-null one here was made by the test. It has
        // to be freed before the saved handle overwrites it.
        if (g_hFileTypePatternTable)
            win::GlobalFree(g_hFileTypePatternTable);
        g_hFileTypePatternTable = m_savedTable;
        g_pViewerContext = m_savedContext;
    }

    // Call this once per test, since it replaces the handle without freeing an earlier one. A
    // failed ASSERT here returns from the helper alone; the calling test runs on.
    void UseTable(const std::vector<FileTypePattern>& patterns) {
        g_hFileTypePatternTable = MakeFileTypePatternTable(patterns);
        ASSERT_NE(g_hFileTypePatternTable, nullptr);
    }

    ViewerContext m_context;
    ViewerContext* m_savedContext = nullptr;
    win::HGLOBAL m_savedTable = nullptr;
};

TEST_F(Classify, FirstMatchingPatternOfTheTableWins) {
    // Order decides between patterns that both match: the second *.TXT with 9 is there to lose to
    // 550. README.TXT also gets 550, because README leaves ".TXT" over and the search goes on to
    // the next pattern.
    UseTable({{"README", 8}, {"*.TXT", 550}, {"*.HTM", 551}, {"*.HTML", 551}, {"*.GIF", 202}, {"*.DOC", 302},
              {"A?C", 20}, {"*.TXT", 9}});
    struct Case {
        const char* path;
        FileTypeCode code;
    };
    const Case cases[] = {
        {"/home/u/notes.txt", 550}, // upper-cased before matching; the first *.TXT wins
        {"/home/u/Pic.Gif", 202},
        {"/home/u/page.htm", 551},
        {"/srv/x.b/letter.doc", 302},
        {"MYREADME", 8},
        {"/a/README.TXT", 550},
        {"/a/xabc", 20},
        {"/a/ac", 0},
        {"/a/archive.zip", 0},
        {"/home/u/dir.txt/", 0},    // no name part
        {"/home/u/\xc3\xa9t\xc3\xa9.txt", 550},
    };
    for (const Case& c : cases) {
        // No pattern carries 777, so a stale value shows up, above all in the rows that expect 0.
        // It is set again before ClassifyFile so that the second check can't pass on the first
        // call's result.
        m_context.FileType = 777;
        EXPECT_TRUE(ClassifyFileByName(c.path));
        EXPECT_EQ(m_context.FileType, c.code) << c.path;
        m_context.FileType = 777;
        EXPECT_TRUE(ClassifyFile(c.path));
        EXPECT_EQ(m_context.FileType, c.code) << c.path;
    }
}

TEST_F(Classify, MissingOrEmptyTableLeavesNoType) {
    // Starting from a real code proves that 0 is written rather than left over. The null handle
    // comes first, then a table that exists but holds no patterns; both still return true.
    m_context.FileType = 550;
    EXPECT_TRUE(ClassifyFileByName("/a/b.txt"));
    EXPECT_EQ(m_context.FileType, 0);
    UseTable({});
    m_context.FileType = 550;
    EXPECT_TRUE(ClassifyFileByName("/a/b.txt"));
    EXPECT_EQ(m_context.FileType, 0);
}

TEST(FileClass, OpenAsCommands) {
    struct Case {
        win::UINT id;
        FileTypeCode code;
    };
    // The rows hold both ends of seven blocks of 80 commands, plus the ids just outside. Within a
    // block the code is the id minus the block's first id plus its first code: 46143 - 46064 + 20
    // = 99. The blocks' codes are not in ascending order, so one offset can't serve them all.
    const Case cases[] = {
        {45903, 0},   {45904, 1},   {45983, 80},  {45984, 300}, {46063, 379}, {46064, 20},
        {46143, 99},  {46144, 200}, {46223, 279}, {46224, 100}, {46303, 179}, {46304, 400},
        {46383, 479}, {46384, 550}, {46463, 629}, {46464, 0},   {0, 0},       {0xFFFFFFFFu, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MapOpenAsCommand(c.id), c.code) << c.id;
}

// The temporary stream is destroyed at the end of its statement, so the bytes are flushed and the
// file is closed before the path is returned. Writing a std::string keeps embedded NULs.
std::string WriteFile(const std::string& name, const std::string& bytes) {
    std::string path = TestPath(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

TEST(FileClass, BinaryTestOverFirstBytes) {
    const std::string text512(512, 'a');
    struct Case {
        const char* name;
        std::string bytes;
        bool binary;
    };
    // The share is judged at each binary byte over the bytes read so far, and half is enough. 0x01
    // does not count: if it did, the fourth byte of "ab\x01\x80" would make 2 of 4. Some literals
    // are split because a hex escape would swallow a following letter such as 'a'.
    const Case cases[] = {
        {"first byte NUL", std::string(1, '\0') + "plain text after it", true},
        {"first byte 0x80", "\x80" "plain text after it", true},
        {"first byte 0xFF", "\xff" "plain text after it", true},
        {"plain text", "Hello, world.\r\n", false},
        {"one binary byte in four", "ab\x01" "\x80", false}, // 1 of 4: not half
        {"binary reaches half", "a\x80", true},              // 1 of 2 at the binary byte
        {"binary below half at each binary byte", "aa\x80" "a\x80", false}, // 1/3, then 2/5
        {"512 text bytes, then anything", text512 + std::string(100, '\0'), false},
        {"UTF-8 text counts its high bytes", "\xc3\xa9t\xc3\xa9", true},
        {"a PNG signature", "\x89PNG\r\n\x1a\n", true},
        {"empty", "", true},
    };
    for (const Case& c : cases) {
        // The row's index makes a distinct file name. It is taken from the element's address, so c
        // must stay a reference; a copy would lie outside the array.
        std::string path = WriteFile(std::string("f-") + std::to_string(&c - cases), c.bytes);
        EXPECT_EQ(LooksBinary(path.c_str()) != win::FALSE, c.binary) << c.name;
    }
}

TEST(FileClass, UnreadableFilesAreBinary) {
    EXPECT_TRUE(LooksBinary(TestPath("missing").c_str()));
    // A folder can be opened for reading on Linux, but reading from it fails, so this takes a
    // different path from the missing file.
    EXPECT_TRUE(LooksBinary(TestPath("a-folder", true).c_str()));
    // A named pipe without a writer reads as nothing instead of blocking.
    std::string fifo = TestPath("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(LooksBinary(fifo.c_str()));
    // Root ignores permission bits and would read the file, so the check is meaningful for
    // ordinary users alone.
    if (::geteuid() != 0) {
        // The content is plain text, so a result of binary can come only from the failure to read
        // it.
        std::string locked = WriteFile("locked.txt", "text");
        ::chmod(locked.c_str(), 0);
        EXPECT_TRUE(LooksBinary(locked.c_str()));
    }
}

TEST(FileClass, ProgramNames) {
    struct Case {
        const char* name;
        bool program;
        const char* upper;
    };
    // The extension counts anywhere in the name, not just at its end: MY.COMPANY.TXT qualifies
    // through ".COM" and a.exe.txt through ".EXE". The dot is required, so a bare "exe" does not.
    const Case cases[] = {
        {"setup.exe", true, "SETUP.EXE"},  {"MY.COMPANY.TXT", true, "MY.COMPANY.TXT"},
        {"run.bat", true, "RUN.BAT"},      {"app.pif", true, "APP.PIF"},
        {"a.exe.txt", true, "A.EXE.TXT"}, {"notes.txt", false, "NOTES.TXT"},
        {"exe", false, "EXE"},             {"script.sh", false, "SCRIPT.SH"},
    };
    for (const Case& c : cases) {
        // The function writes into its argument, so it gets a mutable copy instead of the literal.
        // The upper-casing happens for names that are not programs too.
        std::string name = c.name;
        EXPECT_EQ(IsProgramFileName(name.data()) != win::FALSE, c.program) << c.name;
        EXPECT_EQ(name, c.upper); // upper-cased in place
    }
}

TEST(FileClass, ArchiveNameTests) {
    struct Case {
        const char* name;
        bool mime, binhex, gzip, tar;
    };
    // Here the last extension decides, in either case: a.tar.gz is gzip and not tar. A folder's
    // extension is ignored, a name without a dot has none, and .gzip is not accepted for .gz.
    const Case cases[] = {
        {"mail.eml", true, false, false, false},     {"MAIL.MME", true, false, false, false},
        {"x.B64", true, false, false, false},         {"a.hqx", false, true, false, false},
        {"a.Z", false, false, true, false},           {"a.gz", false, false, true, false},
        {"a.tgz", false, false, true, false},         {"a.TAZ", false, false, true, false},
        {"a.tar", false, false, false, true},         {"a.tar.gz", false, false, true, false},
        {"/dir.tar/file", false, false, false, false}, {"gz", false, false, false, false},
        {"a.gzip", false, false, false, false},       {"", false, false, false, false},
    };
    // All four tests run on every row, so the false columns also prove that no name is claimed by
    // two kinds.
    for (const Case& c : cases) {
        EXPECT_EQ(IsMimeFileName(c.name) != win::FALSE, c.mime) << c.name;
        EXPECT_EQ(IsBinHexFileName(c.name) != win::FALSE, c.binhex) << c.name;
        EXPECT_EQ(IsGzipFileName(c.name) != win::FALSE, c.gzip) << c.name;
        EXPECT_EQ(IsTarFileName(c.name) != win::FALSE, c.tar) << c.name;
    }
}

} // namespace
