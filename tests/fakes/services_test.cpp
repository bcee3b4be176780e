// The neighbour helpers that are plain code rather than forwarders: path
// and number text, the file-type pattern block, the recent list, the
// queue's result texts.
#include <cstring>
#include <fstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "filemanager/services.h"
#include "ftpclient/services.h"
#include "platform/base/memory.h"
#include "platform/base/winapp.h"
#include "tests/support/testenv.h"

// The join leaves one slash at the seam: "/a/" with "/b" loses one, "/a" with "b" gains one. An
// empty name still gets its slash, so "/a" becomes "/a/".
TEST(PathHelpers, JoinAndStrip) {
    const struct {
        const char* folder;
        const char* name;
        const char* joined;
    } joins[] = {
        {"/a", "b", "/a/b"},   {"/a/", "b", "/a/b"}, {"/a", "/b", "/a/b"},
        {"/a/", "/b", "/a/b"}, {"/", "b", "/b"},     {"/a", "", "/a/"},
        {"/a b", "c d", "/a b/c d"},
    };
    for (const auto& j : joins) {
        EXPECT_EQ(JoinPath(j.folder, j.name), j.joined) << j.folder << " + " << j.name;
        std::string path = j.folder;
        // The append edits the path in place and returns its new length, so both are checked
        // against the same joined text.
        EXPECT_EQ(AppendPathName(path, j.name), std::strlen(j.joined));
        EXPECT_EQ(path, j.joined);
    }

    // The strip cuts at the last slash and reports whether there was one. "/a/b/" therefore loses
    // only its trailing slash, "/a" becomes empty, and a name without a slash stays whole with
    // FALSE.
    const struct {
        const char* path;
        win::BOOL found;
        const char* after;
    } strips[] = {{"/a/b", win::TRUE, "/a"}, {"/a/b/", win::TRUE, "/a/b"}, {"/a", win::TRUE, ""},
                  {"name", win::FALSE, "name"}, {"", win::FALSE, ""}};
    for (const auto& s : strips) {
        std::string path = s.path;
        EXPECT_EQ(StripLastPathComponent(path), s.found) << s.path;
        EXPECT_EQ(path, s.after) << s.path;
    }
}

TEST(PathHelpers, PathTypeAndCreatingFolders) {
    std::string root = hrbl::testing::TestPath("work", true);
    std::string file = root + "/file";
    std::ofstream(file) << "x";

    // 2 is a folder, 1 a file and 0 nothing there; an empty path counts as nothing.
    EXPECT_EQ(GetPathType(root), 2);
    EXPECT_EQ(GetPathType(file), 1);
    EXPECT_EQ(GetPathType(root + "/missing"), 0);
    EXPECT_EQ(GetPathType(""), 0);

    // Two levels are missing besides the first, and the doubled and trailing slashes must not
    // count as levels of their own.
    std::string deep = root + "/one/two//three/";
    EXPECT_TRUE(CreateDirectoryPath(deep));
    EXPECT_EQ(GetPathType(root + "/one/two/three"), 2);
    EXPECT_TRUE(CreateDirectoryPath(root + "/one")); // already there
    // A file where a level should be cannot become a folder.
    EXPECT_FALSE(CreateDirectoryPath(file + "/sub"));
    // The refused call must leave the file in place, not swap it for a folder.
    EXPECT_EQ(GetPathType(file), 1);
    EXPECT_FALSE(CreateDirectoryPath(""));
}

TEST(NumberText, DecimalsAndGrouping) {
    // Commas count digits of the whole part only: the sign of -999 does not make a fourth place,
    // and 123456 with two decimals groups as 123,456 before the point. Decimals round, so 1234.567
    // gives 1234.57. The last row is the largest unsigned 32-bit value, which a signed 32-bit step
    // would spoil.
    const struct {
        double value;
        int decimals;
        win::BOOL group;
        const char* text;
    } cases[] = {
        {0, 0, win::TRUE, "0"},
        {999, 0, win::TRUE, "999"},
        {1000, 0, win::TRUE, "1,000"},
        {1234567, 0, win::TRUE, "1,234,567"},
        {123456, 2, win::TRUE, "123,456.00"},
        {-999, 0, win::TRUE, "-999"},
        {-1234.5, 1, win::TRUE, "-1,234.5"},
        {1234.567, 2, win::FALSE, "1234.57"},
        {4294967295.0, 0, win::TRUE, "4,294,967,295"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatNumberText(c.value, c.decimals, c.group), c.text) << c.value;
}

TEST(FileTypePatternTable, BlockLayoutRoundTripAndRefusals) {
    // 259 characters is the longest pattern that fits, since the 260-byte field also holds the
    // terminator.
    std::vector<FileTypePattern> patterns = {{"*.TXT", 550}, {"*.GIF", 202}, {std::string(259, 'A'), 6}};
    win::HGLOBAL block = MakeFileTypePatternTable(patterns);
    ASSERT_NE(block, nullptr);
    // The size is exact: a two-byte count, then the records with no padding between them.
    ASSERT_EQ(win::GlobalSize(block), 2 + 3 * kFileTypePatternRecordSize);
    {
        auto* bytes = static_cast<const unsigned char*>(win::GlobalLock(block));
        EXPECT_EQ(bytes[0], 3);
        EXPECT_EQ(bytes[1], 0);
        EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 2), "*.TXT");
        // The code follows the pattern field, low byte first: 550 is 0x226, so 0x26 stands at
        // offset 260 of the record and 0x02 at 261.
        EXPECT_EQ(bytes[2 + 260], 550 & 0xFF);
        EXPECT_EQ(bytes[2 + 261], 550 >> 8);
        win::GlobalUnlock(block);
    }
    // Reading leaves the block with its owner, which frees it below.
    std::vector<FileTypePattern> back = ReadFileTypePatternTable(block);
    ASSERT_EQ(back.size(), 3u);
    for (std::size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(back[i].pattern, patterns[i].pattern);
        EXPECT_EQ(back[i].code, patterns[i].code);
    }
    win::GlobalFree(block);

    // A pattern that does not fit its field is refused, not cut.
    EXPECT_EQ(MakeFileTypePatternTable({{std::string(260, 'A'), 8}}), nullptr);

    // A count larger than the block holds reads only the records present;
    // a block too small for a count reads as empty.
    win::HGLOBAL lying = win::GlobalAlloc(win::GHND, 2 + kFileTypePatternRecordSize + 100);
    auto* bytes = static_cast<unsigned char*>(win::GlobalLock(lying));
    // The count claims 65535 records, but the block has room for one and 100 bytes of a second;
    // the partial one must not be read.
    bytes[0] = 0xFF;
    bytes[1] = 0xFF;
    std::memset(bytes + 2, 'B', kFileTypePatternSize); // no terminator either
    win::GlobalUnlock(lying);
    back = ReadFileTypePatternTable(lying);
    ASSERT_EQ(back.size(), 1u);
    // With no terminator the pattern ends with its field, giving 260 characters, one more than the
    // writer accepts.
    EXPECT_EQ(back[0].pattern, std::string(kFileTypePatternSize, 'B'));
    win::GlobalFree(lying);
    // One byte cannot hold the two-byte count.
    win::HGLOBAL tiny = win::GlobalAlloc(win::GHND, 1);
    EXPECT_TRUE(ReadFileTypePatternTable(tiny).empty());
    win::GlobalFree(tiny);
    EXPECT_TRUE(ReadFileTypePatternTable(nullptr).empty());
}

TEST(RecentList, NewestFirstWithoutDuplicatesAndStoredInTheProfile) {
    win::CWinApp app("Harborline");
    app.SetRegistryKey("Orvane");

    // The arguments are the profile section, the key pattern and the capacity. Keys are numbered
    // from 1, so the newest entry is stored as Find1.
    CRecentList list("Recent Find List", "Find%d", 3);
    list.ReadList();
    EXPECT_EQ(list.GetCount(), 0);
    for (const char* text : {"a", "b", "c", "d"})
        list.Add(text);
    // After four additions the list holds d, c, b, as a fell off the end. Adding b again moves it
    // to the front, giving b, d, c, and the empty text changes nothing.
    list.Add("b");
    list.Add("");
    ASSERT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list[0], "b");
    EXPECT_EQ(list[1], "d");
    EXPECT_EQ(list[2], "c");
    list.WriteList();
    EXPECT_EQ(app.GetProfileString("Recent Find List", "Find1", ""), "b");

    // This list never reads the stored entries, so its write puts one entry where three were.
    CRecentList shorter("Recent Find List", "Find%d", 3);
    shorter.Add("x");
    shorter.WriteList();
    // Entries beyond the new end are gone, so they cannot come back.
    CRecentList again("Recent Find List", "Find%d", 3);
    again.ReadList();
    ASSERT_EQ(again.GetCount(), 1);
    EXPECT_EQ(again[0], "x");

    // An empty entry ends the list.
    app.WriteProfileString("Recent Find List", "Find1", "p");
    app.WriteProfileString("Recent Find List", "Find2", "");
    app.WriteProfileString("Recent Find List", "Find3", "q");
    // The read replaces the x already held instead of adding to it, and q behind the empty second
    // entry is not reached.
    again.ReadList();
    ASSERT_EQ(again.GetCount(), 1);
    EXPECT_EQ(again[0], "p");
}

TEST(TransferErrorText, SharedTextsAndUnknownCodes) {
    // The trailing space is part of the text.
    EXPECT_EQ(GetTransferErrorText(1), "Fail to create or change directory ");
    EXPECT_EQ(GetTransferErrorText(6), GetTransferErrorText(1));
    EXPECT_EQ(GetTransferErrorText(7), GetTransferErrorText(1));
    EXPECT_EQ(GetTransferErrorText(909), "Failed to connect");
    // Codes without a text, zero and negative ones included, share one fallback.
    for (int code : {0, 11, 13, 899, 911, -1})
        EXPECT_EQ(GetTransferErrorText(code), "Unknown Error") << code;
}
