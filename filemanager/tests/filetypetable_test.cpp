// The file-type table: names classified through the built-in table and
// through a table file made here (its bytes built by TableFile below: two
// free bytes, then per group a little-endian count and 322-byte records),
// damaged and truncated files falling back to the built-in table, the
// pattern order, the Open As menu from the groups and its command codes.
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/app.h"
#include "core/fileclass.h"
#include "core/mainframe_commands.h"
#include "core/options.h"
#include "filemanager/filetypetable.h"
#include "filemanager/managerservices.h"
#include "filemanager/services.h"
#include "platform/base/folders.h"
#include "platform/base/memory.h"
#include "shared/viewercontext.h"
#include "tests/support/testenv.h"

using hrbl::testing::TestPath;

namespace {

// Counts entries rather than bytes, low byte first: the two entries of the small table's first
// group give 02 00. An empty group still writes its 00 00, because the reader finds groups by
// position alone.
std::vector<unsigned char> TableFile(const FileTypeGroups& groups) {
    std::vector<unsigned char> bytes = {0x01, 0x00}; // free for a version number
    for (const FileTypeGroup& group : groups) {
        bytes.push_back(static_cast<unsigned char>(group.size() & 0xFF));
        bytes.push_back(static_cast<unsigned char>(group.size() >> 8));
        for (const FileTypeEntry& entry : group) {
            // The record's place is kept as an offset because resize may move the buffer; the
            // pointer for the encoder is taken only afterwards.
            std::size_t at = bytes.size();
            bytes.resize(at + kFileTypeEntrySize);
            EncodeFileTypeEntry(entry, bytes.data() + at);
        }
    }
    return bytes;
}

// The temporary stream closes at the end of its statement, so the bytes are on disk before a
// caller opens the path. Every call uses the same name and truncates, so a short damaged table
// keeps no tail of a longer one.
std::string WriteFile(const std::vector<unsigned char>& bytes) {
    std::string path = TestPath("bb2001.obn");
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

// A small table unlike the built-in one.
FileTypeGroups SmallTable() {
    FileTypeGroups groups;
    // Stray semicolons stand at both ends and in the middle to produce empty pieces, and the
    // second entry has code 0, so it is listed but gives no pattern.
    groups[0] = {{"Notes", ";*.txt;;*.note;", 42}, {"Listed only", "*.zip", 0}};
    // groups[1] (Document) stays empty.
    groups[3] = {{"Pictures", "*.gif", 202}, {"Anything", "*.*", 9}};
    // This pattern has no star and is lower case, yet the name MYREADME is expected to match it.
    groups[6] = {{"Plain", "readme", 550}};
    return groups;
}

// The classifier works through globals: it writes its answer into the record behind
// g_pViewerContext and reads the handles the loader left. The fixture lends its own zeroed record
// for each test and puts the earlier pointer back afterwards.
class FileTypeTable : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(&m_context, 0, sizeof m_context);
        m_savedContext = g_pViewerContext;
        g_pViewerContext = &m_context;
        // Starting with null handles lets a test tell a load that did nothing from one that built
        // tables.
        FreeTables();
    }
    void TearDown() override {
        FreeTables();
        g_pViewerContext = m_savedContext;
        // One test installs the real services; clearing them here keeps later tests from depending
        // on which ran before.
        SetFileManagerServices(nullptr);
    }

    // Each handle is set to null after the free, so repeated calls, from SetUp, between loads in
    // one test and from TearDown, never free a block twice.
    static void FreeTables() {
        for (win::HGLOBAL& block : g_hFileTypeGroups) {
            if (block)
                win::GlobalFree(block);
            block = nullptr;
        }
        if (g_hFileTypePatternTable)
            win::GlobalFree(g_hFileTypePatternTable);
        g_hFileTypePatternTable = nullptr;
    }

    FileTypeCode Classify(const char* path) {
        // No case expects 777, so an expected 0 proves that the classifier wrote "no type" and did
        // not just leave the field alone.
        m_context.FileType = 777;
        ClassifyFileByName(path);
        return m_context.FileType;
    }

    std::vector<std::size_t> GroupSizes() {
        std::vector<std::size_t> sizes;
        for (win::HGLOBAL block : g_hFileTypeGroups)
            sizes.push_back(ReadFileTypeGroupBlock(block).size());
        return sizes;
    }

    // Checks both results of a load, the group blocks and the pattern table. The small table would
    // fail each half: its sizes are 2, 0, 0, 2, 0, 0, 1 and it gives a.txt the code 42.
    bool HasDefaults() {
        return GroupSizes() == std::vector<std::size_t>{13, 8, 7, 11, 9, 4, 22} && Classify("a.txt") == 300;
    }

    ViewerContext m_context;
    ViewerContext* m_savedContext = nullptr;
};

TEST_F(FileTypeTable, BuiltInTableClassifiesByName) {
    LoadFileTypeTableFrom(TestPath("missing/bb2001.obn"));
    struct Case {
        const char* path;
        FileTypeCode code;
    };
    const Case cases[] = {
        {"/home/u/notes.txt", 300}, // Document's *.txt comes before Language's
        {"/home/u/Photo.JPEG", 203}, {"a.jpg", 203},         {"a.png", 209},    {"a.vro", 200},
        {"/srv/x.tar.gz", 6},        {"a.zip", 6},           {"a.cab", 6},      {"a.ico", 1},
        {"a.lnk", 4},                {"a.exe", 5},           {"a.ini", 8},      {"a.hlp", 9},
        {"a.wav", 104},              {"a.mid", 105},         {"a.mp3", 500},    {"a.asx", 500},
        {"a.xls", 401},              {"a.pdf", 501},         {"a.eml", 300},    {"a.rtf", 306},
        {"a.wks", 403},              {"main.c", 554},        {"a.cc", 554},     {"a.cxx", 554},
        {"x.html", 557},             {"a.py", 563},          {"a.dtx", 571},    {"a.unknown", 0},
        {"noextension", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Classify(c.path), c.code) << c.path;

    std::vector<FileTypePattern> patterns = ReadFileTypePatternTable(g_hFileTypePatternTable);
    ASSERT_EQ(patterns.size(), 159u);
    EXPECT_EQ(patterns.back().pattern, "*CXX"); // no dot: after every "*." pattern
    // A pattern that is not found gets the table's size, one past the last index, so it can't pass
    // as standing before another.
    auto position = [&](const char* pattern) {
        for (std::size_t i = 0; i < patterns.size(); ++i)
            if (patterns[i].pattern == pattern)
                return i;
        return patterns.size();
    };
    EXPECT_LT(position("*.C"), position("*.CAB"));
    EXPECT_LT(position("*.CAB"), position("*.CC"));
    EXPECT_EQ(GroupSizes(), (std::vector<std::size_t>{13, 8, 7, 11, 9, 4, 22}));
}

TEST_F(FileTypeTable, TableFileReplacesTheBuiltInTable) {
    std::vector<unsigned char> bytes = TableFile(SmallTable());
    bytes.insert(bytes.end(), {0xFF, 0xFF, 0x12}); // after the seventh group: ignored
    LoadFileTypeTableFrom(WriteFile(bytes));
    struct Case {
        const char* path;
        FileTypeCode code;
    };
    // The *.* entry with code 9 is no catch-all here: a.zip and a.ico match nothing and get 0. For
    // a.ico this also shows that no built-in pattern is left beside the file's own.
    const Case cases[] = {
        {"a.txt", 42}, {"a.NOTE", 42}, {"a.gif", 202}, {"a.zip", 0}, {"a.ico", 0}, {"MYREADME", 550},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Classify(c.path), c.code) << c.path;
    EXPECT_EQ(GroupSizes(), (std::vector<std::size_t>{2, 0, 0, 2, 0, 0, 1}));

    // The five are *.TXT, *.NOTE, *.GIF, README and *.*, with the last sorted behind the rest
    // although its group comes before README's.
    std::vector<FileTypePattern> patterns = ReadFileTypePatternTable(g_hFileTypePatternTable);
    ASSERT_EQ(patterns.size(), 5u); // the code-0 entry gives none, empty pieces none
    EXPECT_EQ(patterns.back().pattern, "*.*");

    for (int g = 0; g < kFileTypeGroupCount; ++g)
        g_szButtonNames[std::size_t(g)] = "Group " + std::to_string(g);
    std::vector<win::MenuItem> menu;
    ASSERT_TRUE(BuildOpenAsMenu(menu));
    ASSERT_EQ(menu.size(), 7u);
    EXPECT_TRUE(menu[1].children.empty()); // the empty Document group
    ASSERT_EQ(menu[0].children.size(), 2u);
    EXPECT_EQ(menu[0].children[1].text, "Listed only");
    // Ids run from 45904 with 80 for each group, plus the position in the group: 45904 + 0 * 80 +
    // 1 here, 45904 + 3 * 80 + 1 = 46145 for the second picture entry and 45904 + 6 * 80 = 46384
    // for "Plain".
    EXPECT_EQ(menu[0].children[1].id, 45905u);
    EXPECT_EQ(MapOpenAsCommand(menu[0].children[1].id), 2); // base + position, code 0 or not
    ASSERT_EQ(menu[3].children.size(), 2u);
    EXPECT_EQ(menu[3].children[1].id, 46145u);
    // The entry stores code 9, but the command gives group 3's base 200 plus position 1. Moving an
    // entry within its group therefore changes what its menu item opens.
    EXPECT_EQ(MapOpenAsCommand(menu[3].children[1].id), 201);
    EXPECT_EQ(menu[6].children[0].id, 46384u);
    EXPECT_EQ(MapOpenAsCommand(46384), 550);
}

TEST_F(FileTypeTable, BuiltInMenuMapsToGroupBasesNotStoredCodes) {
    LoadFileTypeTableFrom("");
    for (int g = 0; g < kFileTypeGroupCount; ++g)
        g_szButtonNames[std::size_t(g)] = "G";
    std::vector<win::MenuItem> menu;
    ASSERT_TRUE(BuildOpenAsMenu(menu));
    // Position 1 of group 5: the id is 45904 + 5 * 80 + 1 = 46305 and the code 400 + 1.
    const win::MenuItem& excel = menu[5].children.at(1);
    EXPECT_EQ(excel.text, "Excel");
    EXPECT_EQ(excel.id, 46305u);
    EXPECT_EQ(MapOpenAsCommand(excel.id), 401);
    EXPECT_EQ(Classify("book.xls"), 401); // the spreadsheet pane, not the browser control
    EXPECT_EQ(menu[6].children.at(21).text, "TEX");
    // The last of the 22 entries has position 21, so 550 + 21 = 571, the code that a.dtx gets by
    // name.
    EXPECT_EQ(MapOpenAsCommand(menu[6].children.at(21).id), 571);
}

TEST_F(FileTypeTable, DamagedFilesGiveTheWholeBuiltInTable) {
    const std::vector<unsigned char> good = TableFile(SmallTable());
    std::vector<unsigned char> tooMany = TableFile({});
    // Only the low count byte of the first group is set. 204 * 322 is 65688, past 65535, while 203
    // records would take 65366. The resize below adds room for all 204, so the file has its full
    // length and only the count can be the reason for refusing it.
    tooMany[2] = 204; // 204 records would not fit a 16-bit group size
    tooMany.resize(tooMany.size() + 204 * kFileTypeEntrySize);
    std::vector<std::vector<unsigned char>> damaged = {tooMany, {}, {0x01}};
    // Every cut of the good file, inside a count, a record or before a group.
    for (std::size_t length = 2; length < good.size(); length += 37)
        damaged.emplace_back(good.begin(), good.begin() + std::ptrdiff_t(length));
    damaged.emplace_back(good.begin(), good.end() - 1);
    for (const auto& bytes : damaged) {
        // Without this, the built-in tables of the round before would satisfy the check even if
        // the load did nothing.
        FreeTables();
        LoadFileTypeTableFrom(WriteFile(bytes));
        EXPECT_TRUE(HasDefaults()) << bytes.size() << " bytes";
    }
    FreeTables();
    LoadFileTypeTableFrom(TestPath("folder", true));
    EXPECT_TRUE(HasDefaults());

    // Every length short of the whole file is refused when parsed.
    FileTypeGroups groups;
    // The whole file is 2 + 7 * 2 + 5 * 322 = 1626 bytes; lengths 0 to 1625 must fail, even where
    // the cut falls exactly between two groups.
    for (std::size_t length = 0; length < good.size(); ++length)
        EXPECT_FALSE(ParseFileTypeTable(good.data(), length, groups)) << length;
    EXPECT_TRUE(ParseFileTypeTable(good.data(), good.size(), groups));
}

TEST_F(FileTypeTable, BitFlipsNeverReadPastTheFields) {
    std::vector<unsigned char> bytes = TableFile(SmallTable());
    // Fields without their NUL: the texts stop one byte short of the field.
    std::memset(bytes.data() + 4, 'a', kFileTypeEntrySize - 2);
    FileTypeGroups groups;
    ASSERT_TRUE(ParseFileTypeTable(bytes.data(), bytes.size(), groups));
    EXPECT_EQ(groups[0][0].description, std::string(59, 'a'));
    EXPECT_EQ(groups[0][0].patterns, std::string(259, 'a'));
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        // Tries bits 0, 3 and 6 of each byte.
        for (int bit = 0; bit < 8; bit += 3) {
            std::vector<unsigned char> flipped = bytes;
            flipped[at] ^= static_cast<unsigned char>(1 << bit);
            FileTypeGroups parsed;
            // A flipped count can ask for more records than the file holds; refusing it is a valid
            // outcome. Only tables that parse have their text lengths checked.
            if (!ParseFileTypeTable(flipped.data(), flipped.size(), parsed))
                continue;
            for (const FileTypeGroup& group : parsed)
                for (const FileTypeEntry& entry : group)
                    ASSERT_LT(entry.patterns.size(), kFileTypePatternsSize);
        }
    }
    LoadFileTypeTableFrom(WriteFile(bytes));
    EXPECT_EQ(Classify(("/x/" + std::string(259, 'a')).c_str()), 42);
}

TEST(FileTypePatterns, PiecesUpperCasedWithoutEmptyOnes) {
    FileTypeGroups groups;
    // Group 2 is filled before group 0, yet *.Z must come out first: the pieces follow group and
    // entry order, and sorting is a separate step.
    groups[2] = {{"Two", ";*.ab;;*.Cd;", 20}, {"None", "", 21}, {"Off", "*.x", 0}, {"One", "*.one", 22}};
    groups[0] = {{"First", "*.z", 1}};
    std::vector<FileTypePattern> patterns = MakeFileTypePatterns(groups);
    ASSERT_EQ(patterns.size(), 4u);
    EXPECT_EQ(patterns[0].pattern, "*.Z");
    EXPECT_EQ(patterns[1].pattern, "*.AB");
    EXPECT_EQ(patterns[2].pattern, "*.CD");
    EXPECT_EQ(patterns[2].code, 20);
    EXPECT_EQ(patterns[3].pattern, "*.ONE");
}

TEST(FileTypePatterns, MostSpecificFirst) {
    struct Case {
        std::vector<const char*> in;
        std::vector<const char*> sorted;
    };
    const Case cases[] = {
        {{"*.*", "*.TX?", "README.*", "*.CC", "*CXX", "*.TXT", "README.TXT", "*.CAB", "*.C"},
         {"*.C", "*.CAB", "*.CC", "*.TXT", "*.TX?", "*CXX", "README.TXT", "README.*", "*.*"}},
        {{"*.?", "*.Z", "*.A"}, {"*.A", "*.Z", "*.?"}},
        {{"A*.*", "*.B", "?", "*.B?"}, {"*.B", "*.B?", "?", "A*.*"}}, // "?" keys as "y"
        {{"ONE"}, {"ONE"}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        std::vector<FileTypePattern> patterns;
        // All candidates carry the same code, so only the pattern text can decide the order.
        for (const char* p : c.in)
            patterns.push_back({p, 1});
        SortFileTypePatterns(patterns);
        std::vector<std::string> got, want(c.sorted.begin(), c.sorted.end());
        for (const FileTypePattern& p : patterns)
            got.push_back(p.pattern);
        EXPECT_EQ(got, want);
    }
    // Equal patterns keep the first candidate in front.
    std::vector<FileTypePattern> same = {{"*.TXT", 300}, {"*.A", 1}, {"*.TXT", 550}};
    // *.A moves to the front and the two *.TXT keep their order, 300 before 550. The built-in
    // table relies on this for notes.txt, which must open as Document.
    SortFileTypePatterns(same);
    EXPECT_EQ(same[1].code, 300);
}

TEST(FileTypeStrings, SplitKeepsNameAndList) {
    struct Case {
        const char* text;
        const char* name;
        const char* list; // nullptr: the text itself
    };
    const Case cases[] = {
        {"Icon|*.ico|", "Icon", "*.ico"},
        {"C/C++|*.c;*.h|", "C/C++", "*.c;*.h"},
        {"x|y|z|", "x|y", "z"},
        {"Name|", "Name", nullptr},
        {"plain", "plain", nullptr},
        {"", "", nullptr},
    };
    for (const Case& c : cases) {
        // The split cuts the text in place, so it needs a writable copy; a literal can't be
        // passed.
        char buffer[64];
        std::strcpy(buffer, c.text);
        char* list = SplitFileTypeString(buffer);
        EXPECT_STREQ(buffer, c.name) << c.text;
        // Without a list the returned pointer must be the buffer itself, so that branch compares
        // addresses, not texts.
        if (c.list)
            EXPECT_STREQ(list, c.list) << c.text;
        else
            EXPECT_EQ(list, buffer) << c.text;
    }
}

TEST_F(FileTypeTable, InstalledServicesLoadTheTableOfTheSharedFolder) {
    std::string path;
    ASSERT_TRUE(GetFileTypeTablePath(path));
    EXPECT_EQ(path, win::SharedDataFolder() + "/bb2001.obn");
    // Runs before the install on purpose: with no services in place the load must leave the handle
    // null, as SetUp left it.
    LoadFileTypeTable(); // the defaults answer nothing
    EXPECT_EQ(g_hFileTypePatternTable, nullptr);
    InstallFileManager();
    LoadFileTypeTable(); // no table file beside the test: the built-in one
    EXPECT_TRUE(HasDefaults());
    EXPECT_EQ(Classify("a.gif"), 202);
}

} // namespace
