// Listing archives into member records: recognition by name and by the ZIP
// test, forced codes, the records of real archives against python's
// zipfile reading of the same files, the name rules (folder part, long
// names, names too long for a record), totals, and listing damaged copies.
// Also the shared pieces under every extraction: the progress texts and
// the member writer over hostile names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "archives/archivecolumns.h"
#include "archives/archivelist.h"
#include "archives/extractwriter.h"
#include "archives/progresstext.h"
#include <QString>
#include "platform/base/memory.h"
#include "tests/support/mutation.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"

namespace {

using hrbl::testing::Fixture;
using hrbl::testing::TestPath;

// Path of a fixture below archives/, both for the archives themselves and for their lists of
// expected values.
std::string Archive(const char* name) {
    return Fixture(std::string("archives/") + name);
}

// The listing's records; the block freed.
std::vector<ArchiveEntry> TakeEntries() {
    std::vector<ArchiveEntry> entries;
    if (!g_archiveState.entryBlock)
        return entries;
    const auto* records = static_cast<const ArchiveEntry*>(win::GlobalLock(g_archiveState.entryBlock));
    // Copied while the block is locked; the records pointer is of no use once the block is freed.
    entries.assign(records, records + g_archiveState.entryCount);
    win::GlobalUnlock(g_archiveState.entryBlock);
    // The second unlock answers the lock that the listing itself leaves on the block; the first
    // one answered the GlobalLock above.
    win::GlobalUnlock(g_archiveState.entryBlock);
    win::GlobalFree(g_archiveState.entryBlock);
    // A later call then returns no entries instead of freeing the block twice. The counters are
    // left alone, so tests can still check them afterwards.
    g_archiveState.entryBlock = nullptr;
    return entries;
}

struct Expected {
    std::string name;
    unsigned size, compressed, method;
    unsigned long crc;
    std::string date;
};

// What python's zipfile read from the same archive (made with it by the fixture script).
std::vector<Expected> ReadExpected(const char* name) {
    // A missing file gives no rows, which shows up later as a difference in size.
    std::ifstream in(Archive(name));
    std::vector<Expected> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Expected row;
        // Only a tab ends the name, so names with blanks are read whole.
        std::getline(fields, row.name, '\t');
        fields >> row.size >> row.compressed >> row.method >> row.crc;
        // Skips the tab before the date, which is then read to the end of the line because it may
        // hold a blank.
        fields.ignore(1);
        std::getline(fields, row.date);
        rows.push_back(row);
    }
    return rows;
}

TEST(ArchiveListTest, RecognitionGoesByNameThenTheZipTest) {
    // A ZIP under a name without extension: only the test of its content can recognise it.
    const std::string zip = TestPath("copy");
    hrbl::testing::WriteFile(zip, hrbl::testing::ReadFile(Archive("plain.zip")));
    const std::string empty = TestPath("nothing.bin");
    hrbl::testing::WriteFile(empty, "");
    // The paths under /x rest on their names alone, with upper and lower case mixed to show that
    // case is ignored. "report.uu" shows that a near miss of ".uue" is not enough.
    struct Case {
        std::string path;
        int code;
    } cases[] = {
        {"/x/Report.UUE", kArchiveUue}, {"/x/mail.eml", kArchiveMime}, {"/x/a.B64", kArchiveMime},
        {"/x/a.tgz", kArchiveGzip},     {"/x/a.Z", kArchiveGzip},      {"/x/a.tar", kArchiveTar},
        {"/x/mac.hqx", kArchiveBinHex}, {"/x/set.CAB", kArchiveCab},  {"/x/old.arj", kArchiveArj},
        {"/x/old.lzh", kArchiveLha},
        // Not by name: only a ZIP (or an empty file) passes the test at the end.
        {"/x/report.uu", 0},            {Archive("notzip.zip"), 0},    {zip, kArchiveZip},
        {empty, kArchiveZip},           {Archive("truncated.zip"), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RecogniseArchive(c.path), c.code) << c.path;
}

// Each case gives a path, a code and the expected result. 0x30001 has 1 in its low 16 bits and
// therefore lists as ZIP, while 6 and 11 name no format.
TEST(ArchiveListTest, ForcedCodesAndFailuresLeaveTheStateCleared) {
    const std::string empty = TestPath("empty.zip");
    hrbl::testing::WriteFile(empty, "");
    struct Case {
        std::string path;
        int code;
        int listed;
    } cases[] = {
        {Archive("data.tar"), 0, 0},          // a ZIP named .tar goes to the TAR reader
        {Archive("data.tar"), 1, 1},          // forced ZIP lists it
        {Archive("data.tar"), 0x30001, 1},    // only the low word counts
        {Archive("plain.zip"), 6, 0},         // no format
        {Archive("plain.zip"), 11, 0},
        {Archive("notzip.zip"), 0, 0},
        {Archive("truncated.zip"), 1, 0},
        {empty, 0, 0},                        // recognised, but nothing to list
        {"", 0, 0},
        {TestPath("missing.zip"), 1, 0},
    };
    for (const Case& c : cases) {
        // Stale values are planted before each call, so a failed listing passes only if it really
        // clears the state, not because the state was empty already.
        g_archiveState.listPath = "stale";
        g_archiveState.entryCount = 99;
        EXPECT_EQ(ListArchiveFile(c.path, c.code), c.listed) << c.path << " code " << c.code;
        if (c.listed) {
            EXPECT_EQ(g_archiveState.listPath, c.path);
            EXPECT_NE(g_archiveState.entryBlock, nullptr);
            // A ZIP listing leaves 0 here, not the format code 1 that was asked for.
            EXPECT_EQ(g_archiveState.archiveType, 0u);
        } else if (!c.path.empty()) {
            // The empty path is left out of these checks: for it only the return value is tested.
            EXPECT_EQ(g_archiveState.listPath, "");
            EXPECT_EQ(g_archiveState.entryCount, 0);
            EXPECT_EQ(g_archiveState.entryBlock, nullptr);
        }
        // Frees the block of a successful case before the next one starts; after a failure there
        // is nothing to free.
        TakeEntries();
    }
}

TEST(ArchiveListTest, RecordsMatchWhatZipfileReads) {
    // Each name stands for a pair of fixtures, the archive and the list of what it should hold.
    for (const char* name : {"plain", "dosnames"}) {
        ASSERT_EQ(ListArchiveFile(Archive((std::string(name) + ".zip").c_str()), 0), 1) << name;
        const std::uint32_t totalSize = g_archiveState.totalUncompressed;
        const std::uint32_t totalCompressed = g_archiveState.totalCompressed;
        const std::vector<ArchiveEntry> entries = TakeEntries();
        const std::vector<Expected> expected = ReadExpected((std::string(name) + ".expected").c_str());
        // Must stop the test on a difference, because the loop below uses one index for both
        // lists.
        ASSERT_EQ(entries.size(), expected.size()) << name;
        std::uint32_t size = 0, compressed = 0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const ArchiveEntry& e = entries[i];
            std::string stored = expected[i].name;
            // Records separate folders with a backslash while the expected names use '/', so the
            // expected name is converted before the comparison.
            for (char& c : stored)
                c = c == '/' ? '\\' : c;
            // The unary plus hands the macro a plain value instead of a reference to the record's
            // field.
            EXPECT_EQ(+e.index, i);
            EXPECT_EQ(EntryName(e), stored) << "names keep their stored case";
            EXPECT_EQ(+e.uncompressedSize, expected[i].size) << stored;
            EXPECT_EQ(+e.compressedSize, expected[i].compressed) << stored;
            EXPECT_EQ(+e.method, expected[i].method) << stored;
            EXPECT_EQ(+e.crc, expected[i].crc) << stored;
            EXPECT_EQ(std::string(e.date), expected[i].date) << stored;
            const std::size_t slash = stored.rfind('\\');
            // The separator itself is not counted: "Docs\Readme.TXT" gives 4, and a name without a
            // folder gives 0.
            EXPECT_EQ(+e.folderLength, slash == std::string::npos ? 0u : slash) << stored;
            size += e.uncompressedSize;
            compressed += e.compressedSize;
        }
        // Both sides are 32-bit sums, so they would wrap in the same way.
        EXPECT_EQ(totalSize, size);
        EXPECT_EQ(totalCompressed, compressed);
    }
}

// The record keeps the stored spelling and only the column texts are lower-cased, so both are
// checked for each row.
TEST(ArchiveListTest, DosNamesKeepTheirAttributesAndShowLowerCased) {
    ASSERT_EQ(ListArchiveFile(Archive("dosnames.zip"), 0), 1);
    const std::vector<ArchiveEntry> entries = TakeEntries();
    ASSERT_EQ(entries.size(), 7u);
    // The low bits are DOS attributes: 0x21 is archive plus read-only, 0x22 archive plus hidden,
    // 0x24 archive plus system. The long-name bit is not stored in the archive's own attributes
    // here but expected on top for names that do not fit 8.3.
    struct Row {
        const char* stored;
        std::uint32_t attributes;
        const char* nameColumn;
        const char* folderColumn;
    } rows[] = {
        {"README.TXT", 0x21, "readme.txt", ""},
        {"Docs\\Readme.TXT", 0x20, "readme.txt", "docs"},
        {"elevenchars", 0x22, "elevenchars", ""},
        {"readme.text", 0x24 | kArchiveAttrLongName, "readme.text", ""},
        {"a.b.c", 0x20 | kArchiveAttrLongName, "a.b.c", ""},
        {"verylongname", 0x20 | kArchiveAttrLongName, "verylongname", ""},
        {"Other\\Readme.TXT", 0x20, "readme.txt", "other"},
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(EntryName(entries[i]), rows[i].stored);
        EXPECT_EQ(+entries[i].attributes, rows[i].attributes) << rows[i].stored;
        EXPECT_EQ(ArchiveColumnText(entries[i], kColName), rows[i].nameColumn);
        EXPECT_EQ(ArchiveColumnText(entries[i], kColFolder), rows[i].folderColumn);
    }
}

// Runs the two name helpers on bare records, without an archive.
TEST(ArchiveListTest, NamesRulesOfTheOtherReaders) {
    struct Case {
        const char* name;
        std::uint16_t folderLength;
        // The file part alone decides: "x\y\verylongname.c" is long because of its last part,
        // "deep\er\a.b" is not, although the whole name has eleven characters. Without a dot,
        // eleven characters still pass and twelve do not; a four-letter extension or a second dot
        // makes a name long.
        bool isLong;
    } cases[] = {
        {"Docs\\Readme.txt", 4, false}, {"Readme.txt", 0, false}, {"README.TXT", 0, false},
        {"elevenchars", 0, false},      {"readme.text", 0, true}, {"a.b.c", 0, true},
        {"verylongname", 0, true},      {"x\\y\\verylongname.c", 3, true}, {"deep\\er\\a.b", 7, false},
    };
    for (const Case& c : cases) {
        // Zero-filled, so that the long-name bit found afterwards can only come from
        // MarkLongFileName.
        ArchiveEntry entry{};
        std::snprintf(entry.name, sizeof entry.name, "%s", c.name);
        SetFolderPartLength(entry);
        // Called after SetFolderPartLength, so folderLength is already set when the file part is
        // judged.
        MarkLongFileName(entry);
        EXPECT_EQ(+entry.folderLength, c.folderLength) << c.name;
        EXPECT_EQ((+entry.attributes & kArchiveAttrLongName) != 0, c.isLong) << c.name;
    }
}

TEST(ArchiveListTest, NamesTooLongForTheRecordAreCutWhereACharacterBegins) {
    ASSERT_EQ(ListArchiveFile(Archive("longname.zip"), 0), 1);
    const std::vector<ArchiveEntry> entries = TakeEntries();
    ASSERT_EQ(entries.size(), 2u);
    const std::string accented = EntryName(entries[0]);
    // 122 + 68 * 2 is 258; one more character would need 260 bytes, but a name holds at most 259,
    // as the next record shows.
    EXPECT_EQ(accented.size(), 258u); // 122 bytes of folder, 68 two-byte characters: the 69th would not fit
    // Half a character at the end would come back from QString as a replacement character, and the
    // two strings would differ.
    EXPECT_TRUE(QString::fromUtf8(accented.c_str()).toUtf8().toStdString() == accented);
    EXPECT_EQ(EntryName(entries[1]), std::string(259, 'x'));
    // The cut of the first name must not disturb the record that follows it.
    EXPECT_EQ(+entries[1].index, 1);
}

// A damaged archive may list or fail; what counts is that the records of a listing stay within
// their bounds and that a failure leaves no entries counted.
TEST(ArchiveListTest, DamagedCopiesListOrFailCleanly) {
    for (const char* name : {"plain.zip", "zipcrypto.zip"}) {
        const std::string good = hrbl::testing::ReadFile(Archive(name));
        const std::string path = TestPath("damaged.zip");
        hrbl::testing::ForEachMutation(
            std::vector<std::uint8_t>(good.begin(), good.end()),
            [&](const hrbl::testing::Mutation& mutation) {
                hrbl::testing::WriteFile(path, std::string(mutation.bytes.begin(), mutation.bytes.end()));
                // ZIP is forced, so a copy whose damage would defeat recognition still reaches the
                // ZIP reader.
                const int listed = ListArchiveFile(path, 1);
                const std::vector<ArchiveEntry> entries = TakeEntries();
                if (listed) {
                    for (const ArchiveEntry& entry : entries) {
                        // The name must end with its zero inside the field, since the checks and
                        // column texts after this read it as a C string.
                        EXPECT_LT(std::strlen(entry.name), sizeof entry.name) << mutation.what;
                        // A folder part longer than the name would make the column texts read past
                        // its end.
                        EXPECT_LE(+entry.folderLength, std::strlen(entry.name)) << mutation.what;
                        // The texts are not compared, because damage may change them; building
                        // each one only has to work.
                        for (int column = 0; column < kArchiveColumnCount; ++column)
                            ArchiveColumnText(entry, column);
                    }
                } else {
                    // TakeEntries does not reset entryCount, so this is still the value the
                    // listing left.
                    EXPECT_EQ(g_archiveState.entryCount, 0) << mutation.what;
                }
            },
            120);
    }
}

// One record filled by hand so that every column has a text to show.
TEST(ArchiveColumnsTest, TextsOfOneRecord) {
    ArchiveEntry entry{};
    std::snprintf(entry.name, sizeof entry.name, "%s", "Docs\\Sub\\Report.TXT");
    SetFolderPartLength(entry);
    // The compressed size is a tenth of this, so the ratio column shows 90%: the share saved, not
    // the share left.
    entry.uncompressedSize = 104857600;
    entry.compressedSize = 10485760;
    entry.method = 8;
    // Above 2147483647, so the text comes out right only when the value is printed as unsigned.
    entry.crc = 4023233417u;
    // 0x1, 0x2, 0x4 and 0x20 are read-only, hidden, system and archive, expected as r, h, s and a
    // in columns of their own.
    entry.attributes = 0x1 | 0x2 | 0x4 | 0x20 | kArchiveAttrEncrypted | kArchiveAttrLongName;
    std::snprintf(entry.date, sizeof entry.date, "%s", "03/15/105 14:30");
    // In column order, one text for each column. The file name is expected in lower case, the
    // folder here as it was stored.
    const char* texts[kArchiveColumnCount] = {
        "report.txt", "txt", "104,857,600", "10,485,760", "03/15/105 14:30", "90%", "Deflated", "r", "h", "s",
        "a", "en", "lfn", "p", "4023233417", "Docs\\Sub"};
    for (int column = 0; column < kArchiveColumnCount; ++column)
        EXPECT_EQ(ArchiveColumnText(entry, column), texts[column]) << kArchiveColumns[column].title;

    // Saved share in whole percent with at least two digits. 95 of 100 gives 05%, and 899 of 1000
    // saves 10.1% and shows 10%. An empty member must not divide by zero, and one that grew, 20
    // from 10, shows 00% instead of a negative number.
    struct Ratio {
        std::uint32_t size, compressed;
        const char* text;
    } ratios[] = {{100, 95, "05%"}, {0, 0, "00%"}, {10, 20, "00%"}, {100, 0, "100%"}, {1000, 899, "10%"}};
    for (const Ratio& r : ratios)
        EXPECT_EQ(RatioText(r.size, r.compressed), r.text);
    // Codes 12 and 99 are expected to read like code 0.
    const std::pair<int, const char*> methods[] = {{0, "Uncompressed"}, {1, "Shrunk"}, {3, "Reduced"},
                                                   {6, "Imploded"},     {7, "Tokenized"}, {8, "Deflated"},
                                                   {12, "Uncompressed"}, {99, "Uncompressed"}};
    for (const auto& [method, text] : methods)
        EXPECT_EQ(MethodText(static_cast<std::uint16_t>(method)), text);
}

TEST(ProgressTextTest, TheSecondAndFourthWords) {
    // The first case shows that the rest keeps its own blanks. "Item" as second word and "Please"
    // as fourth turn counting off although four words are there; "Extracting 2 of 9" is counted
    // with nothing after it.
    struct Case {
        const char* text;
        bool counted;
        int item, total;
        const char* rest;
    } cases[] = {
        {"Extracting 3 of 40 docs/a b.txt", true, 3, 40, "docs/a b.txt"},
        {"Adding 1 of 2 x", true, 1, 2, "x"},
        {"Extracting Item 1 of", false, 0, 0, ""},
        {"Insert disk 2 Please", false, 0, 0, ""},
        {"Extracting 2 of 9", true, 2, 9, ""},
        {"short", false, 0, 0, ""},
        {nullptr, false, 0, 0, ""},
    };
    for (const Case& c : cases) {
        const ProgressText progress = ParseProgressText(c.text);
        // The message is chosen so that a null text is never streamed as a string.
        EXPECT_EQ(progress.counted, c.counted) << (c.text ? c.text : "null");
        EXPECT_EQ(progress.item, c.item);
        EXPECT_EQ(progress.total, c.total);
        // For uncounted texts the rest is left unchecked.
        if (c.counted) {
            EXPECT_EQ(progress.rest, c.rest);
        }
    }
}

TEST(ExtractWriterTest, HostileNamesStayBelowTheTargetAndLinksAreReplaced) {
    const std::string target = TestPath("target", true);
    const std::string outside = TestPath("outside", true);
    // A link planted where a member goes, and one on the way to another.
    ASSERT_EQ(::symlink((outside + "/victim").c_str(), (target + "/planted").c_str()), 0);
    // This link stands for a folder, so it tests the walk over the levels, while the planted one
    // tests the creation of the file itself.
    ASSERT_EQ(::symlink(outside.c_str(), (target + "/dir").c_str()), 0);
    UniqueFd fd = OpenTargetFolder(target);
    ASSERT_TRUE(fd.IsOpen());
    // The third field is the path expected below the target. ".." leaves no component at all, and
    // "dir/escape" fails because dir is a link that is not followed.
    struct Case {
        const char* name;
        bool written;
        const char* below;
    } cases[] = {
        {"../x", true, "x"},          {"/etc/passwd", true, "etc/passwd"}, {"a\\..\\..\\y", true, "a/y"},
        {"C:\\z", true, "z"},         {"..", false, ""},                   {"planted", true, "planted"},
        {"dir/escape", false, ""},    {"ok/inner.txt", true, "ok/inner.txt"},
    };
    for (const Case& c : cases) {
        std::string written;
        // A modification time of 0 leaves the time the file got when it was written.
        EXPECT_EQ(WriteMemberFile(fd.Get(), c.name, false, "data", 4, 0, &written), c.written) << c.name;
        if (c.written) {
            EXPECT_EQ(written, c.below) << c.name;
        }
    }
    std::string flat;
    // With flat set only the last component is used, so neither deep nor er is needed as a folder.
    EXPECT_TRUE(WriteMemberFile(fd.Get(), "deep/er/flat.txt", true, "f", 1, 0, &flat));
    EXPECT_EQ(flat, "flat.txt");
    // Nothing was written through either link, although both lead to this folder.
    EXPECT_TRUE(hrbl::testing::Tree(outside).empty());
    struct stat info {};
    // lstat looks at the entry itself; stat would follow a link and could not tell whether it was
    // replaced.
    ASSERT_EQ(::lstat((target + "/planted").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << "the planted link is replaced by the file";
}

TEST(ExtractWriterTest, ThePrivateRootAndTheTargetsOfTheModes) {
    const std::string root = ExtractionRoot();
    ASSERT_FALSE(root.empty());
    struct stat info {};
    ASSERT_EQ(::stat(root.c_str(), &info), 0);
    // Only the permission bits are compared, as st_mode also holds the file type.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(ExtractionTarget(0, "/in/docs.zip"), root);
    EXPECT_EQ(ExtractionTarget(1, "/in/docs.zip"), root + "/Harborline/docs.zip");
    // The path ends in a slash, so there is no archive name to make a folder from.
    EXPECT_EQ(ExtractionTarget(1, "/in/"), "");
    // A widened root is narrowed again.
    ::chmod(root.c_str(), 0755);
    // The same path comes back, and the check of the mode below shows that the call repaired the
    // existing folder.
    EXPECT_EQ(ExtractionRoot(), root);
    ASSERT_EQ(::stat(root.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

} // namespace
