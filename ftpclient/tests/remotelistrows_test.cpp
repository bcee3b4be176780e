// Row texts, sort order, totals and the saved text of the remote list.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "ftpclient/remotelistrows.h"
#include "ftpengine/ftprecords.h"
#include "tests/support/testenv.h"

namespace hrbl::testing {
namespace {

// Builds remote list entries in memory and checks what the row functions make of them: cell texts,
// compare results and the saved list text. Entry fills a record, and TypeByExtension is handed in
// as the type lookup both to MakeRemoteRowTexts and to CompareRemoteEntries, so the type texts do
// not depend on the machine. Each test stands alone; no state is shared between them.
FileEntry Entry(const std::string& name, bool folder, std::int64_t size = 0, std::int64_t time = 0,
                const std::string& ownerGroup = {}, const std::string& permissions = {}) {
    FileEntry e;
    e.Name = name;
    e.IsFolder = folder ? 1 : 0;
    e.Size = size;
    e.Time = time;
    e.OwnerGroup = ownerGroup;
    e.Permissions = permissions;
    return e;
}

// The length test comes first so that size() - 4 cannot wrap below zero. It also means a bare
// ".txt" gets no type, and other names get an empty text.
std::string TypeByExtension(const std::string& name) {
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0 ? "Text Document" : "";
}

TEST(RemoteListRows, CellTextsOfFilesAndFolders) {
    ScopedZone zone("UTC");
    RemoteTimeFormat format;
    // Five billion does not fit in 32 bits; a size cut to 32 bits would show as 705,032,704.
    const FileEntry big = Entry("big.iso", false, 5'000'000'000LL, 0, "alice staff", "-rw-r--r--");
    RemoteRowTexts row = MakeRemoteRowTexts(big, "File Folder", TypeByExtension, format);
    EXPECT_EQ(row.size, "5,000,000,000");
    EXPECT_EQ(row.type, "");
    EXPECT_EQ(row.modified, ""); // no time, no text
    EXPECT_EQ(row.attributes, "-rw-r--r--");
    EXPECT_EQ(row.owner, "alice");
    EXPECT_EQ(row.group, "staff");

    // The folder has a size of 4096 on purpose: the blank size cell must come from the folder
    // flag, not from a zero. Its owner text has no space, so the whole word is the owner and the
    // group stays empty.
    const FileEntry folder = Entry("docs", true, 4096, 1'700'000'000, "bob", "drwxr-xr-x");
    row = MakeRemoteRowTexts(folder, "File Folder", TypeByExtension, format);
    EXPECT_EQ(row.size, "");
    EXPECT_EQ(row.type, "File Folder");
    EXPECT_FALSE(row.modified.empty());
    EXPECT_EQ(row.modified.find(':') != std::string::npos, true); // hours and minutes
    EXPECT_EQ(row.owner, "bob");
    EXPECT_EQ(row.group, "");

    row = MakeRemoteRowTexts(Entry("a.txt", false, 12), "File Folder", TypeByExtension, format);
    EXPECT_EQ(row.type, "Text Document");
    EXPECT_EQ(row.owner, "");
    EXPECT_EQ(row.group, "");
}

TEST(RemoteListRows, SortPutsFoldersFirstAscendingAndLastDescending) {
    const FileEntry folder = Entry("zeta", true);
    const FileEntry file = Entry("alpha", false, 1);
    // Runs one step past the last column, so the folder rule is also checked for a column number
    // the list does not have. By name alone "alpha" would come before "zeta".
    for (int column = 0; column < kRemoteColumnCount + 1; ++column) {
        EXPECT_EQ(CompareRemoteEntries(folder, file, column, 1, "File Folder", TypeByExtension), -1) << column;
        EXPECT_EQ(CompareRemoteEntries(file, folder, column, 1, "File Folder", TypeByExtension), 1) << column;
        EXPECT_EQ(CompareRemoteEntries(folder, file, column, -1, "File Folder", TypeByExtension), 1) << column;
    }
}

TEST(RemoteListRows, SortKeysByColumn) {
    // Expected values are for ascending order. "Beta" after "alpha" shows that names ignore case,
    // since 'B' (66) is below 'a' (97); owners do compare by case. Two folders tie on size, and
    // the unknown column 9 gives 0.
    const struct {
        FileEntry a, b;
        int column;
        int expected;
    } cases[] = {
        {Entry("Beta", false), Entry("alpha", false), kRemoteColumnName, 1},
        {Entry("ALPHA", false), Entry("alpha", false), kRemoteColumnName, 0},
        {Entry("small", false, 1024), Entry("huge", false, 5'000'000'000LL), kRemoteColumnSize, -1},
        {Entry("d1", true, 10), Entry("d2", true, 99), kRemoteColumnSize, 0},
        {Entry("old", false, 0, 0), Entry("new", false, 0, 1), kRemoteColumnModified, -1},
        {Entry("x", false, 0, 1LL << 40), Entry("y", false, 0, 1), kRemoteColumnModified, 1},
        {Entry("a.txt", false), Entry("b.bin", false), kRemoteColumnType, 1},
        {Entry("a", false, 0, 0, {}, "-RW-"), Entry("b", false, 0, 0, {}, "-rw-"), kRemoteColumnAttributes, 0},
        {Entry("a", false, 0, 0, "ann g2"), Entry("b", false, 0, 0, "ann g1"), kRemoteColumnOwner, 0},
        {Entry("a", false, 0, 0, "ann g2"), Entry("b", false, 0, 0, "ann g1"), kRemoteColumnGroup, 1},
        {Entry("a", false, 0, 0, "Ann"), Entry("b", false, 0, 0, "ann"), kRemoteColumnOwner, -1},
        {Entry("a", false), Entry("b", false), 9, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompareRemoteEntries(c.a, c.b, c.column, 1, "File Folder", TypeByExtension), c.expected)
            << c.a.Name << " " << c.b.Name << " column " << c.column;
        // Descending must be the exact negative, so a tie stays 0.
        EXPECT_EQ(CompareRemoteEntries(c.a, c.b, c.column, -1, "File Folder", TypeByExtension), -c.expected)
            << c.a.Name << " " << c.b.Name << " column " << c.column;
    }
}

TEST(RemoteListRows, SavedListHasTitleTabAndCrLfLines) {
    // Names are written unquoted, with spaces, leading dashes and UTF-8 bytes unchanged.
    EXPECT_EQ(RemoteListText("/pub/", {"a b.txt", "-dash", "\xc3\xa4"}),
              "/pub/\t\r\na b.txt\r\n-dash\r\n\xc3\xa4\r\n");
    EXPECT_EQ(RemoteListText("/", {}), "/\t\r\n");
}

} // namespace
} // namespace hrbl::testing
