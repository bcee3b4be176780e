// The queue file: the record at its byte offsets, fields too long for the
// file, the member's count against its size, stored states, the archive
// against unzip(1), the merge and removal of a task's run, saving and
// loading through a stand-in of the queue bar's rows, and the named
// mutexes of the file and of a task.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>

#include <gtest/gtest.h>

#include "core/app.h"
#include "core/log.h"
#include "core/options.h"
#include "ftpclient/queuefile.h"
#include "ftpengine/ftprecords.h"
#include "platform/base/commondialogs.h"
#include "platform/base/modal.h"
#include "platform/base/namedobjects.h"
#include "platform/base/sync.h"
#include "platform/ui/tests/uitestsupport.h"
#include "platform/ui/ui.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"

namespace modal = win::modal_testing;
namespace fs = std::filesystem;
using hrbl::testing::RunCommand;
using hrbl::testing::TestPath;

namespace {

// The tests hand this to zip and unzip on the command line, while the queue code is never given
// it. It must therefore match what that code uses itself, or the archive tests fail in both
// directions.
constexpr const char* kPassword = "5907kmvh48";

using hrbl::testing::EnsureGuiApp;

// Makes one shell word of a path that may hold blanks. The text must not contain a single quote,
// which would end the word early.
std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

// Builds the number from its lowest byte upwards, so 04 03 02 01 gives 0x01020304. The size may be
// at most 8, since the shift has to stay below 64 bits. Nothing is sign-extended: a four-byte -3
// reads as 0xFFFFFFFD, and a signed eight-byte value needs a cast by the caller.
std::uint64_t Le(const QueueRecordBytes& bytes, std::size_t offset, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i)
        value |= static_cast<std::uint64_t>(bytes[offset + i]) << (8 * i);
    return value;
}

// Reads up to the first zero byte, so there must be one at or after the offset. Fields that hold
// several texts separated by zeros need memcmp instead.
std::string TextAt(const QueueRecordBytes& bytes, std::size_t offset) {
    return std::string(reinterpret_cast<const char*>(bytes.data() + offset));
}

// Sets values that show a misplaced or shortened field: a negative number, eight-byte times whose
// bytes differ, a size above 32 bits, and the first and last bytes of the trigger block. The
// offset test repeats these values as literals, so a change here needs one there too.
QueueFileRecord FullRecord() {
    QueueFileRecord r;
    r.AccountName = "Work\\Mirror site";
    r.TreePath = "docs\\img";
    r.FolderValue1 = -3;
    r.FolderValue2 = 0x01020304;
    r.StartTime = 0x01D9AABBCCDDEEFFull;
    r.FinishTime = 0x01D9000011112222ull;
    r.State = 4;
    r.Result = 909;
    r.SourcePath = "/pub/docs";
    r.TargetPath = "/home/u/docs";
    r.SourceFolder = "/pub/docs/img";
    r.TargetFolder = "/home/u/docs/img";
    r.Direction = 1;
    r.Subfolder = 1;
    r.WholeFolder = 1;
    r.FileName = "a.txt";
    r.FileValue1 = 11;
    r.FileIsFolder = 0;
    r.FileValue2 = 12;
    r.FileTime = 1700000000;
    r.FileSize = 0x123456789Aull;
    r.RowKind = kQueueRowFolder;
    r.TaskKind = kQueueTaskMirror;
    r.Mirror = {1, 0, 1, 0, 1};
    r.Filter = 1;
    r.Transfer = {2, 3, 1, 0};
    r.Scheduled = 1;
    r.SystemSession = 1;
    r.TaskName = "nightly";
    r.ScheduleStartTime = 0x6000;
    r.ScheduleStartDate = 0x5A21;
    r.HasEnd = 1;
    r.EndDate = 0x5B21;
    r.ScheduleType = 3;
    r.Trigger[0] = 0x30;
    r.Trigger[47] = 0x7F;
    r.TaskFile = "/data/sche/task1.ini";
    // The zeros inside are part of the data, so the length is given by hand: 5 bytes for the first
    // text with its zero, 7 for the second, 1 for an empty third, 3 for "ok" and its zero, and 4
    // for "done", 20 in all. A string copy would stop after the first text.
    std::memcpy(r.SuccessMail.data(), "to@x\0from@x\0\0ok\0done", 20);
    // Marks the last byte of the block, so a copy that stops at the end of the text, or one byte
    // short, is noticed.
    r.FailureMail[1999] = 0x55;
    r.TaskId = -1700000000123ll;
    return r;
}

// Uses EXPECT because ASSERT returns without a value and so cannot stand in a function that
// returns one. After a failure the caller still gets the bytes and its test goes on.
QueueRecordBytes Encoded(const QueueFileRecord& record) {
    QueueRecordBytes bytes{};
    EXPECT_TRUE(EncodeQueueRecord(record, bytes));
    return bytes;
}

// Builds the smallest record the member and merge tests need. A task file also marks the record as
// scheduled; without one it is an unscheduled row, which is how sub-rows are stored in these
// tests. The account is "site", so a load has to be able to find that name.
QueueRecordBytes TaskRecord(std::int64_t id, const std::string& path, const std::string& taskFile = "") {
    QueueFileRecord r;
    r.AccountName = "site";
    r.TreePath = path;
    r.TaskId = id;
    r.RowKind = kQueueRowFolder;
    r.SourcePath = "/" + path;
    r.Scheduled = taskFile.empty() ? 0 : 1;
    r.TaskFile = taskFile;
    return Encoded(r);
}

// Reduces records to their tree paths, so that order and membership can be compared in one line.
// The decoded value is used without a check, so the records passed in must be valid ones.
std::vector<std::string> Paths(const std::vector<QueueRecordBytes>& records) {
    std::vector<std::string> paths;
    for (const QueueRecordBytes& bytes : records)
        paths.push_back(DecodeQueueRecord(bytes)->TreePath);
    return paths;
}

// The queue bar's rows as a plain tree; rows are 1-based indexes.
class FakeRows : public QueueRows {
public:
    // One row of the tree. Links to parent and children are handles, not pointers, because the
    // vector that stores the rows may move them. The last field notes which fill call reached the
    // row, so a test can tell how a load classified it.
    struct Row {
        std::string text;
        win::HTREEITEM parent = nullptr;
        std::vector<win::HTREEITEM> children;
        QueueItem* item = nullptr;
        int image = -1;
        std::string filled;
    };

    // The rows own their items, so these are freed here even when a test returns early from a
    // failed assertion.
    ~FakeRows() override { DeleteAllRows(); }

    // Adds one so that the first row is not the null handle, which means no row: index 0 becomes
    // 1, and At subtracts it again. Handles stay good while rows are added, since rows are
    // appended and never removed singly.
    static win::HTREEITEM Handle(std::size_t index) { return reinterpret_cast<win::HTREEITEM>(index + 1); }
    // The reference points into the vector and is good until the next insertion or clearing. The
    // handle must not be null, as the subtraction would wrap round.
    Row& At(win::HTREEITEM row) { return m_rows[reinterpret_cast<std::uintptr_t>(row) - 1]; }

    win::HTREEITEM GetFirstRow() override { return m_top.empty() ? nullptr : m_top.front(); }
    // Searches the parent's children, or the top list for a row without parent. The bound i + 1 <
    // size leaves the last row unmatched, so it falls through to null, and it also holds for an
    // empty list, where size - 1 would wrap.
    win::HTREEITEM GetNextSibling(win::HTREEITEM row) override {
        const std::vector<win::HTREEITEM>& list = At(row).parent ? At(At(row).parent).children : m_top;
        for (std::size_t i = 0; i + 1 < list.size(); ++i)
            if (list[i] == row)
                return list[i + 1];
        return nullptr;
    }
    win::HTREEITEM GetFirstChild(win::HTREEITEM row) override {
        return At(row).children.empty() ? nullptr : At(row).children.front();
    }
    std::size_t GetRowCount() override { return m_rows.size(); }
    QueueItem* GetQueueItem(win::HTREEITEM row) override { return row ? At(row).item : nullptr; }
    // Climbs to the top row and joins the texts on the way back, giving for example
    // docs\img\a.png. FindRowByStoredPath takes such a path apart again.
    std::string GetItemTreePath(win::HTREEITEM row) override {
        return At(row).parent ? GetItemTreePath(At(row).parent) + "\\" + At(row).text : At(row).text;
    }
    // Matches one path part per level. For docs\img with id 5 it finds a row "docs", then looks
    // among its children for "img" and compares the id there; ids on the way down are not
    // compared. File rows are passed over, as they cannot be parents. When a branch fails, the
    // loop goes on with the next sibling, because two tasks may have the same text.
    win::HTREEITEM FindRowByStoredPath(win::HTREEITEM first, const std::string& path, std::int64_t id) override {
        const std::size_t cut = path.find('\\');
        const std::string head = path.substr(0, cut);
        // The case without a backslash is needed because npos + 1 wraps to 0: the rest would then
        // be the whole path again and the search would never reach its last part.
        const std::string rest = cut == std::string::npos ? std::string() : path.substr(cut + 1);
        for (win::HTREEITEM row = first; row; row = GetNextSibling(row)) {
            QueueItem* item = At(row).item;
            if (!item || item->RowKind == kQueueRowFile || At(row).text != head)
                continue;
            if (!rest.empty()) {
                if (const win::HTREEITEM found = FindRowByStoredPath(GetFirstChild(row), rest, id))
                    return found;
            } else if (item->TaskId == id) {
                return row;
            }
        }
        return nullptr;
    }
    // Takes over the item, which DeleteAllRows later frees. The row is stored before the parent is
    // looked up, since growing the vector may move the rows and leave an earlier reference to the
    // parent dangling.
    win::HTREEITEM InsertRow(win::HTREEITEM parent, const std::string& text, int image, QueueItem* item) override {
        m_rows.push_back(Row{text, parent, {}, item, image, {}});
        const win::HTREEITEM row = Handle(m_rows.size() - 1);
        (parent ? At(parent).children : m_top).push_back(row);
        return row;
    }
    // Frees the file and folder lists before the item that points to them. Numbering starts again
    // afterwards, so a handle kept from before would name a different row.
    void DeleteAllRows() override {
        for (Row& row : m_rows) {
            if (!row.item)
                continue;
            FreeFileList(row.item->File);
            FreeFolderList(row.item->Folder);
            delete row.item;
        }
        m_rows.clear();
        m_top.clear();
    }
    void FillTaskRow(win::HTREEITEM row, bool mirror) override { At(row).filled = mirror ? "mirror task" : "task"; }
    void FillSingleFileRow(win::HTREEITEM row) override { At(row).filled = "single file"; }
    // A file row inside a task has no folder record of its own, so the parent's entry comes in as
    // an argument. Noting its source path lets a test see that the right parent was passed.
    void FillFileRow(win::HTREEITEM row, const FolderEntry& parent) override {
        At(row).filled = "file of " + parent.SourcePath;
    }

    // A row with a new item for the site; its folder record or file by kind.
    win::HTREEITEM Add(win::HTREEITEM parent, const std::string& text, std::int32_t kind, std::int64_t id,
                       SiteInfo* site) {
        // The braces zero the plain members, so state, schedule fields and the folder and file
        // pointers start empty unless set below.
        auto* item = new QueueItem{};
        item->Site = site;
        item->RowKind = kind;
        item->TaskKind = kQueueTaskTransfer;
        item->TaskId = id;
        // The two conditions overlap on purpose: a folder row gets a folder record, a file row
        // gets a file, and a single-file row gets both, because it has no parent row to take its
        // paths from.
        if (kind != kQueueRowFile) {
            item->Folder = new FolderEntry;
            item->Folder->SourcePath = "/remote/" + text;
            item->Folder->TargetPath = "/local/" + text;
            item->Folder->Direction = 1;
        }
        if (kind != kQueueRowFolder) {
            item->File = new FileEntry;
            item->File->Name = text;
            item->File->Size = 42;
        }
        return InsertRow(parent, text, 0, item);
    }

    std::vector<Row> m_rows;
    std::vector<win::HTREEITEM> m_top;
};

// Resolves a stored account name in the two steps of the interface, from name to tree item and
// from tree item to site. Sites therefore need distinct TreeItem values that are not null. The map
// holds plain pointers to sites owned by the test, which have to outlive it.
class FakeAccounts : public QueueAccounts {
public:
    win::HTREEITEM FindItemByDisplayPath(const std::string& path) override {
        const auto found = sites.find(path);
        return found == sites.end() ? nullptr : found->second->TreeItem;
    }
    SiteInfo* GetSiteRecord(win::HTREEITEM item) override {
        for (auto& [name, site] : sites)
            if (site->TreeItem == item)
                return site;
        return nullptr;
    }
    std::map<std::string, SiteInfo*> sites;
};

// Quiet mode, the log option and the application's log are process-wide, so what a test changes is
// put back afterwards. Otherwise a quiet test would alter how later ones wait for locks.
class QueueFile : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureGuiApp();
        m_savedQuiet = g_bQuietMode;
        m_savedLog = g_optFtpLog;
    }
    void TearDown() override {
        g_bQuietMode = m_savedQuiet;
        g_optFtpLog = m_savedLog;
        TheApp().m_pLog.reset();
    }
    static bool HaveZipTools() { return RunCommand("command -v zip >/dev/null && command -v unzip >/dev/null") == 0; }

    int m_savedQuiet = 0;
    int m_savedLog = 0;
};

} // namespace

// ---- Codec

TEST(QueueRecord, FieldsSitAtTheirOffsetsLittleEndian) {
    const QueueRecordBytes bytes = Encoded(FullRecord());
    EXPECT_EQ(TextAt(bytes, 0), "Work\\Mirror site");
    EXPECT_EQ(bytes[16], 0); // terminator, then zero fill
    EXPECT_EQ(bytes[499], 0);
    EXPECT_EQ(TextAt(bytes, 500), "docs\\img");
    EXPECT_EQ(Le(bytes, 1000, 4), 0xFFFFFFFDu);
    EXPECT_EQ(Le(bytes, 1004, 4), 0x01020304u);
    // Checks the byte order without the help of Le: the lowest byte of 0x01020304 has to come
    // first.
    EXPECT_EQ(bytes[1004], 0x04);
    EXPECT_EQ(Le(bytes, 1008, 8), 0x01D9AABBCCDDEEFFull);
    EXPECT_EQ(Le(bytes, 1024, 4), 4u);
    EXPECT_EQ(Le(bytes, 1028, 4), 909u);
    EXPECT_EQ(TextAt(bytes, 2032), "/pub/docs/img");
    EXPECT_EQ(TextAt(bytes, 2532), "/home/u/docs/img");
    EXPECT_EQ(Le(bytes, 3032, 4), 1u);
    EXPECT_EQ(TextAt(bytes, 3044), "a.txt");
    EXPECT_EQ(Le(bytes, 3552, 4), 12u);
    EXPECT_EQ(Le(bytes, 3556, 4), 0u);
    EXPECT_EQ(Le(bytes, 3568, 8), 0x123456789Aull);
    EXPECT_EQ(Le(bytes, 3580, 4), 2u);
    EXPECT_EQ(Le(bytes, 3592, 4), 1u); // third mirror option
    EXPECT_EQ(Le(bytes, 3612, 4), 3u); // download overwrite
    EXPECT_EQ(TextAt(bytes, 3632), "nightly");
    EXPECT_EQ(Le(bytes, 3888, 2), 0x6000u);
    EXPECT_EQ(Le(bytes, 3896, 2), 0x5B21u);
    EXPECT_EQ(bytes[3904], 0x30);
    EXPECT_EQ(bytes[3951], 0x7F);
    EXPECT_EQ(TextAt(bytes, 3952), "/data/sche/task1.ini");
    // Compares 11 bytes across the zero between the two texts, which a string comparison would not
    // get past.
    EXPECT_EQ(std::memcmp(bytes.data() + 4464, "to@x\0from@x", 11), 0);
    // This is offset 8463, the last byte before the task id at 8464, so a block one byte too long
    // or too short shows up here or in the next check.
    EXPECT_EQ(bytes[6464 + 1999], 0x55);
    EXPECT_EQ(static_cast<std::int64_t>(Le(bytes, 8464, 8)), -1700000000123ll);
    // The id ends at 8472 and the remainder of the record must be zero. ASSERT stops at the first
    // bad byte instead of reporting thousands.
    for (std::size_t i = 8472; i < kQueueRecordSize; ++i)
        ASSERT_EQ(bytes[i], 0) << i;

    const std::optional<QueueFileRecord> back = DecodeQueueRecord(bytes);
    ASSERT_TRUE(back.has_value());
    // Encoding the decoded record again covers the fields that have no offset check above: a field
    // that decoding loses would change the bytes.
    EXPECT_EQ(Encoded(*back), bytes);
    EXPECT_EQ(back->TaskId, -1700000000123ll);
    EXPECT_EQ(back->SuccessMail, FullRecord().SuccessMail);
}

TEST(QueueRecord, TextsLongerThanTheirFieldAreRefusedNamed) {
    // A pointer to member lets one loop try fields of different sizes. The longest text is the
    // field's width less one for the terminator: 499 of 500, 255 of 256, 511 of 512. That length
    // must survive a round trip, and one character more must be refused with the field's name.
    struct Case {
        std::string QueueFileRecord::*field;
        std::size_t longest;
        const char* name;
    };
    const Case cases[] = {
        {&QueueFileRecord::AccountName, 499, "account name"}, {&QueueFileRecord::TreePath, 499, "queue-tree path"},
        {&QueueFileRecord::SourcePath, 499, "source path"},   {&QueueFileRecord::TargetFolder, 499, "target folder"},
        {&QueueFileRecord::FileName, 499, "file name"},       {&QueueFileRecord::TaskName, 255, "task name"},
        {&QueueFileRecord::TaskFile, 511, "task file"},
    };
    for (const Case& c : cases) {
        QueueFileRecord record;
        QueueRecordBytes bytes{};
        record.*c.field = std::string(c.longest, 'x');
        EXPECT_TRUE(EncodeQueueRecord(record, bytes)) << c.name;
        EXPECT_EQ(DecodeQueueRecord(bytes).value().*c.field, record.*c.field) << c.name;
        record.*c.field += 'x';
        std::string tooLong;
        EXPECT_FALSE(EncodeQueueRecord(record, bytes, &tooLong)) << c.name;
        EXPECT_EQ(tooLong, c.name);
    }
}

TEST(QueueRecord, AFieldWithoutTerminatorIsNoRecord) {
    for (const std::size_t offset : {std::size_t{0}, std::size_t{3044}, std::size_t{3632}, std::size_t{3952}}) {
        QueueRecordBytes bytes = Encoded(FullRecord());
        // The width has to be the whole field, so that the fill also overwrites its last byte.
        // With one byte less a terminator could remain and the record would be valid.
        const std::size_t size = offset == 3632 ? 256 : offset == 3952 ? 512 : 500;
        std::memset(bytes.data() + offset, 'A', size);
        EXPECT_FALSE(DecodeQueueRecord(bytes).has_value()) << offset;
    }
}

TEST(QueueRecord, ItemsRoundTripAndStoredRunningStatesComeBackFailed) {
    FolderEntry folder;
    folder.SourcePath = "/pub";
    folder.TargetPath = "/home/u";
    folder.RootPath = "/pub/sub";
    folder.LocalPath = "/home/u/sub";
    folder.Direction = 1;
    folder.Recursive = 1;
    folder.NeedsListing = 1;
    folder.Work5 = 77;
    folder.Work6 = 78;
    FileEntry file;
    file.Name = "f.bin";
    // Larger than 32 bits can hold, so a size narrowed anywhere on the way would come back
    // different.
    file.Size = 5000000000ll;
    file.Work1 = 5;
    file.Work2 = 6;
    file.Time = 1600000000;
    QueueItem item{};
    // The source item borrows these two locals and must not free them. The items made by
    // RecordToQueueItem own fresh copies, which is why each round below frees its own.
    item.Folder = &folder;
    item.File = &file;
    item.RowKind = kQueueRowSingleFile;
    item.TaskKind = kQueueTaskMirror;
    item.MirrorRemovePrompt = 1;
    item.DownloadPrompt = 1;
    item.TaskId = 1700000001;
    item.StartedAt = {0x11223344u, 0x01D90000u};
    item.Result = 902;
    // The item is not marked as scheduled, so this name must not reach the record although the
    // buffer is filled.
    std::strcpy(item.TaskName, "not stored unscheduled");

    // Pairs of stored and loaded state. States 1 and 2 come back as 7, since the run they describe
    // did not outlast its process; the others listed stay as they are. The change happens when the
    // record becomes an item: the decoded record still has the stored number.
    const std::pair<std::int32_t, std::int32_t> states[] = {{0, 0}, {1, 7}, {2, 7}, {4, 4}, {5, 5}, {6, 6}, {7, 7}};
    for (const auto& [stored, loaded] : states) {
        item.State = stored;
        QueueFileRecord record;
        QueueItemToRecord(record, item);
        EXPECT_EQ(record.TaskName, "");
        const std::optional<QueueFileRecord> decoded = DecodeQueueRecord(Encoded(record));
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->State, stored);
        QueueItem back{};
        ASSERT_TRUE(RecordToQueueItem(back, *decoded));
        EXPECT_EQ(back.State, loaded) << stored;
        ASSERT_NE(back.Folder, nullptr);
        ASSERT_NE(back.File, nullptr);
        EXPECT_EQ(back.Folder->RootPath, "/pub/sub");
        EXPECT_EQ(back.Folder->LocalPath, "/home/u/sub");
        EXPECT_EQ(back.Folder->Work6, 78);
        EXPECT_EQ(back.Folder->NeedsListing, 1);
        EXPECT_EQ(back.File->Size, 5000000000ll);
        EXPECT_EQ(back.File->Work2, 6);
        EXPECT_EQ(back.StartedAt.dwLowDateTime, 0x11223344u);
        EXPECT_EQ(back.StartedAt.dwHighDateTime, 0x01D90000u);
        EXPECT_EQ(back.MirrorRemovePrompt, 1);
        EXPECT_EQ(back.DownloadPrompt, 1);
        EXPECT_EQ(back.Result, 902);
        EXPECT_EQ(back.TaskId, 1700000001);
        FreeFileList(back.File);
        FreeFolderList(back.Folder);
    }
}

TEST(QueueRecord, ScheduleFieldsTravelOnlyWithScheduledItems) {
    QueueItem item{};
    item.Scheduled = 1;
    item.SystemSession = 1;
    item.Type = 5;
    item.StartDate = 0x5A21;
    std::strcpy(item.TaskName, "weekly");
    std::strcpy(item.TaskFile, "/data/t.ini");
    // The zero in the middle shows that the block is copied by size and not as text; a string copy
    // would lose the "b".
    std::memcpy(item.FailureMail, "a\0b", 3);
    QueueFileRecord record;
    QueueItemToRecord(record, item);
    QueueItem back{};
    ASSERT_TRUE(RecordToQueueItem(back, *DecodeQueueRecord(Encoded(record))));
    EXPECT_STREQ(back.TaskName, "weekly");
    EXPECT_STREQ(back.TaskFile, "/data/t.ini");
    EXPECT_EQ(back.Type, 5u);
    EXPECT_EQ(back.StartDate, 0x5A21);
    EXPECT_EQ(std::memcmp(back.FailureMail, "a\0b", 3), 0);
    // An item saved without folder and file must come back with null pointers, not with empty
    // entries.
    EXPECT_EQ(back.Folder, nullptr);
    EXPECT_EQ(back.File, nullptr);
}

// ---- Member

TEST(QueueMember, TheCountIsBoundedByTheMembersSize) {
    const std::vector<QueueRecordBytes> three = {TaskRecord(1, "a"), TaskRecord(2, "b"), TaskRecord(3, "c")};
    const std::vector<std::uint8_t> member = EncodeQueueMember(three);
    // The header is 12 bytes, an eight-character mark and a four-byte count, and the records
    // follow without gaps.
    ASSERT_EQ(member.size(), 12 + 3 * kQueueRecordSize);
    EXPECT_EQ(std::string(member.begin(), member.begin() + 8), "HRBL0005");
    EXPECT_EQ(member[8], 3);

    struct Case {
        std::uint32_t count;
        std::size_t size;
        std::size_t records;
    };
    const Case cases[] = {
        {3, member.size(), 3},
        {1, member.size(), 1},
        {0xFFFFFFFFu, member.size(), 3},
        {3, member.size() - 1, 2},
        {3, 12 + kQueueRecordSize, 1},
        {3, 12, 0},
    };
    // The result is the smaller of the stored count and the number of whole records that fit. A
    // count of 0xFFFFFFFF with three records present gives 3, a member one byte short gives 2, and
    // a bare header gives an empty list, which is still a valid member.
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes(member.begin(), member.begin() + static_cast<std::ptrdiff_t>(c.size));
        std::memcpy(bytes.data() + 8, &c.count, 4);
        const auto records = DecodeQueueMember(bytes.data(), bytes.size());
        ASSERT_TRUE(records.has_value()) << c.count << " " << c.size;
        EXPECT_EQ(records->size(), c.records) << c.count << " " << c.size;
    }
    // One byte less than the header, so there is no complete count to read.
    EXPECT_FALSE(DecodeQueueMember(member.data(), 11).has_value());
    std::vector<std::uint8_t> other = member;
    other[7] = '4';
    EXPECT_FALSE(DecodeQueueMember(other.data(), other.size()).has_value());
}

TEST(QueueMember, TruncatedAndFlippedMembersReadWithinTheirBytes) {
    const std::vector<std::uint8_t> member = EncodeQueueMember({Encoded(FullRecord()), TaskRecord(2, "b")});
    // Damaged input has no expected content, so the check is that the records returned fit into
    // the bytes given. Decoding them as well runs the text checks on damaged fields; a refusal
    // there is fine.
    const auto readAll = [](const std::vector<std::uint8_t>& bytes) {
        const auto records = DecodeQueueMember(bytes.data(), bytes.size());
        if (!records)
            return;
        EXPECT_LE(records->size() * kQueueRecordSize + kQueueFileHeaderSize, bytes.size());
        for (const QueueRecordBytes& record : *records)
            DecodeQueueRecord(record);
    };
    // Steps of 97 bytes give cuts inside the header and at many places within both records,
    // beginning with an empty member.
    for (std::size_t size = 0; size <= member.size(); size += 97)
        readAll(std::vector<std::uint8_t>(member.begin(), member.begin() + static_cast<std::ptrdiff_t>(size)));
    // The fixed seed makes the flips the same in every run, so a failure can be repeated. Unsigned
    // arithmetic wraps by definition, which the generator relies on.
    std::uint32_t seed = 12345;
    for (int round = 0; round < 300; ++round) {
        std::vector<std::uint8_t> bytes = member;
        for (int flip = 0; flip < 8; ++flip) {
            seed = seed * 1103515245u + 12345u;
            bytes[(seed >> 8) % bytes.size()] ^= static_cast<std::uint8_t>(1u << (seed % 8));
        }
        readAll(bytes);
    }
}

TEST(QueueMember, ATaskRunIsReplacedFromItsFirstRecordWithTheTaskFile) {
    // Tasks 20 and 20 share an id (made in the same second); only the
    // second has this task file.
    const std::vector<QueueRecordBytes> stored = {
        TaskRecord(10, "a"), TaskRecord(20, "b", "/t/one.ini"), TaskRecord(20, "c", "/t/two.ini"),
        TaskRecord(20, "c\\x"), TaskRecord(30, "d")};
    const std::vector<QueueRecordBytes> rows = {TaskRecord(20, "c", "/t/two.ini"), TaskRecord(20, "c\\y"),
                                                TaskRecord(20, "c\\z")};
    // The run starts at the record that has both the id and the task file, compared without regard
    // to case, and includes the following records of the same id. So "c" and "c\x" are replaced in
    // place, while "b" stays: it shares the id but comes before the run and has another file.
    EXPECT_EQ(Paths(SpliceQueueTask(stored, 20, "/T/TWO.ini", rows)),
              (std::vector<std::string>{"a", "b", "c", "c\\y", "c\\z", "d"}));
    // A task that is not stored yet goes to the end, behind the untouched records.
    EXPECT_EQ(Paths(SpliceQueueTask(stored, 40, "", {TaskRecord(40, "e")})),
              (std::vector<std::string>{"a", "b", "c", "c\\x", "d", "e"}));
    // Splicing in no rows is how a task is removed.
    EXPECT_EQ(Paths(SpliceQueueTask(stored, 20, "/t/two.ini", {})), (std::vector<std::string>{"a", "b", "d"}));
}

// ---- The archive

TEST_F(QueueFile, AWrittenFileIsAnArchiveUnzipTestsAndReadsBack) {
    if (!HaveZipTools())
        GTEST_SKIP() << "zip and unzip are not installed (scripts/deps installs them)";
    const std::string path = TestPath("HRBLQueue.dat");
    const std::vector<QueueRecordBytes> records = {Encoded(FullRecord()), TaskRecord(7, "b")};
    ASSERT_TRUE(WriteQueueFile(path, records));

    EXPECT_EQ(RunCommand("unzip -qq -t -P " + Quoted(kPassword) + " " + Quoted(path) + " >/dev/null 2>&1"), 0);
    // A wrong password has to fail, which shows that the member is really encrypted and that the
    // check before it was not passed by a plain archive.
    EXPECT_NE(RunCommand("unzip -qq -t -P wrong " + Quoted(path) + " >/dev/null 2>&1"), 0);
    const std::string names = TestPath("names.txt");
    ASSERT_EQ(RunCommand("unzip -Z1 " + Quoted(path) + " > " + Quoted(names)), 0);
    EXPECT_EQ(hrbl::testing::ReadFile(names), "Queue\n");
    const std::string out = TestPath("member.bin");
    ASSERT_EQ(RunCommand("unzip -p -P " + Quoted(kPassword) + " " + Quoted(path) + " > " + Quoted(out)), 0);
    const std::vector<std::uint8_t> member = EncodeQueueMember(records);
    EXPECT_EQ(hrbl::testing::ReadFile(out), std::string(member.begin(), member.end()));
    // Exactly read and write for the owner, with nothing for group or others. The mask drops the
    // special bits before the comparison.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    const auto back = ReadQueueFile(path);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, records);
}

TEST_F(QueueFile, MissingEmptyForeignAndOtherCodeFilesReadNothing) {
    if (!HaveZipTools())
        GTEST_SKIP() << "zip and unzip are not installed (scripts/deps installs them)";
    const std::string empty = TestPath("empty.dat");
    std::ofstream(empty).close();
    const std::string text = TestPath("text.dat");
    std::ofstream(text) << "not an archive";
    // The name matters: zip -j stores the bare file name, and the archive made at the end must
    // contain a member called Queue.
    const std::string member = TestPath("Queue");
    {
        const std::vector<std::uint8_t> bytes = EncodeQueueMember({TaskRecord(1, "a")});
        // The stream is a temporary, so it is flushed and closed at the end of the statement,
        // before zip reads the file.
        std::ofstream(member, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<std::streamsize>(bytes.size()));
    }
    const std::string otherCode = TestPath("other.dat");
    ASSERT_EQ(RunCommand("zip -q -j -P other " + Quoted(otherCode) + " " + Quoted(member)), 0);
    const std::string unprotected = TestPath("plain.dat");
    ASSERT_EQ(RunCommand("zip -q -j " + Quoted(unprotected) + " " + Quoted(member)), 0);

    for (const std::string& path : {TestPath("missing.dat"), empty, text, otherCode})
        EXPECT_FALSE(ReadQueueFile(path).has_value()) << path;
    // zip's own archive of a member under the code reads like ours.
    const std::string made = TestPath("made.dat");
    ASSERT_EQ(RunCommand("zip -q -j -P " + Quoted(kPassword) + " " + Quoted(made) + " " + Quoted(member)), 0);
    EXPECT_EQ(ReadQueueFile(made).value().size(), 1u);
}

TEST_F(QueueFile, MergeReplacesTheTaskInTheFileAndRemovalDropsIt) {
    const std::string path = TestPath("HRBLQueue.dat");
    ASSERT_TRUE(WriteQueueFile(path, {TaskRecord(1, "a"), TaskRecord(2, "b", "/t/b.ini"), TaskRecord(2, "b\\1"),
                                      TaskRecord(3, "c")}));
    // A quiet instance's list: task 2 now has two sub-rows.
    SiteInfo site;
    site.FullName = "site";
    FakeRows quiet;
    const win::HTREEITEM task = quiet.Add(nullptr, "b", kQueueRowFolder, 2, &site);
    // The merge finds the stored run by id and task file, so the file is set on the task's own
    // row. The sub-rows go without it, as they do in the stored records.
    std::strcpy(quiet.At(task).item->TaskFile, "/t/b.ini");
    quiet.At(task).item->Scheduled = 1;
    quiet.Add(task, "2", kQueueRowFolder, 2, &site);
    quiet.Add(task, "3", kQueueRowFile, 2, &site);
    ASSERT_TRUE(MergeQueueRows(quiet, path));
    // The stored "b\1" is gone because the run is replaced as a whole, not combined row by row,
    // and "c" still follows it.
    EXPECT_EQ(Paths(ReadQueueFile(path).value()), (std::vector<std::string>{"a", "b", "b\\2", "b\\3", "c"}));

    ASSERT_TRUE(RemoveQueueTaskRecords(path, 2, "/t/b.ini"));
    EXPECT_EQ(Paths(ReadQueueFile(path).value()), (std::vector<std::string>{"a", "c"}));
    ASSERT_TRUE(RemoveQueueTaskRecords(path, 1, ""));
    ASSERT_TRUE(RemoveQueueTaskRecords(path, 3, ""));
    EXPECT_FALSE(fs::exists(path)); // an empty queue has no file
    // A merge needs an existing file. It reports failure here and does not start a new one,
    // although the list has rows.
    EXPECT_FALSE(MergeQueueRows(quiet, path));
}

// ---- Saving and loading the list

TEST_F(QueueFile, ASavedListLoadsBackWithItsTreeAndDropsWhatNoLongerFits) {
    SiteInfo one;
    one.FullName = "Group\\one";
    // The tree items are arbitrary distinct numbers, which are compared and never dereferenced.
    one.TreeItem = reinterpret_cast<win::HTREEITEM>(101);
    SiteInfo gone;
    gone.FullName = "gone";
    gone.TreeItem = reinterpret_cast<win::HTREEITEM>(102);
    FakeRows list;
    const win::HTREEITEM task = list.Add(nullptr, "docs", kQueueRowFolder, 5, &one);
    const win::HTREEITEM sub = list.Add(task, "img", kQueueRowFolder, 5, &one);
    list.Add(sub, "a.png", kQueueRowFile, 5, &one);
    list.Add(task, "b.txt", kQueueRowFile, 5, &one);
    list.At(list.Add(nullptr, "x.zip", kQueueRowSingleFile, 6, &one)).item->State = kQueueRunning;
    // This site is left out of the accounts below, so its row is written to the file but dropped
    // when loading.
    list.Add(nullptr, "old", kQueueRowFolder, 7, &gone);
    const std::string path = TestPath("saved.dat");
    ASSERT_TRUE(SaveQueue(list, path));

    FakeAccounts accounts;
    accounts.sites["Group\\one"] = &one;
    FakeRows loaded;
    // A successful load replaces the list, so this row must be missing from the result.
    loaded.Add(nullptr, "replaced", kQueueRowFolder, 1, &one);
    // False does not mean that nothing was loaded: five rows arrive here. In these tests true
    // comes back when a particular task was asked for and found.
    EXPECT_FALSE(LoadQueue(loaded, accounts, path));
    std::vector<std::string> rows;
    // The distance from the first element gives the row's index and so its handle. The rows are in
    // the order of insertion, which is also the order in the file.
    for (const FakeRows::Row& row : loaded.m_rows)
        rows.push_back(loaded.GetItemTreePath(FakeRows::Handle(&row - loaded.m_rows.data())) + " = " + row.filled);
    EXPECT_EQ(rows, (std::vector<std::string>{"docs = task", "docs\\img = task", "docs\\img\\a.png = file of /remote/img",
                                              "docs\\b.txt = file of /remote/docs", "x.zip = single file"}));
    const FakeRows::Row& single = loaded.m_rows[4];
    // It was saved as running, so it comes back as 7, and the image follows the state after that
    // change, not the stored one.
    EXPECT_EQ(single.item->State, 7);
    EXPECT_EQ(single.image, 7);
    EXPECT_EQ(single.item->Site, &one);
    EXPECT_EQ(single.item->AccountItem, one.TreeItem);
    // The file and folder records refer back to their own row, so these handles have to be those
    // of the new list: the fifth row has index 4.
    EXPECT_EQ(single.item->File->Work4, FakeRows::Handle(4));
    EXPECT_EQ(single.item->Folder->QueueRow, FakeRows::Handle(4));

    // A stored sub-row whose parent is not there is dropped.
    ASSERT_TRUE(WriteQueueFile(path, {TaskRecord(9, "lost\\child")}));
    FakeRows orphans;
    // TaskRecord uses this account name. Making it known leaves the missing parent as the one
    // reason for dropping the row.
    accounts.sites["site"] = &one;
    EXPECT_FALSE(LoadQueue(orphans, accounts, path));
    EXPECT_EQ(orphans.GetRowCount(), 0u);
}

TEST_F(QueueFile, EmptyListsDeleteTheFileAndMissingFilesLeaveTheList) {
    const std::string path = TestPath("HRBLQueue.dat");
    ASSERT_TRUE(WriteQueueFile(path, {TaskRecord(1, "a")}));
    FakeRows empty;
    // An empty list is saved by removing the file, so an older queue does not come back at the
    // next load.
    EXPECT_TRUE(SaveQueue(empty, path));
    EXPECT_FALSE(fs::exists(path));

    SiteInfo site;
    FakeAccounts accounts;
    FakeRows list;
    list.Add(nullptr, "kept", kQueueRowFolder, 1, &site);
    // Without a file the list is not cleared, unlike in a load that finds records.
    EXPECT_FALSE(LoadQueue(list, accounts, path));
    EXPECT_EQ(list.GetRowCount(), 1u);
}

TEST_F(QueueFile, AQuietLoadTakesOnlyItsTaskAndChecksTheSitesRights) {
    const std::string path = TestPath("HRBLQueue.dat");
    QueueFileRecord first;
    first.AccountName = "elsewhere";
    first.TreePath = "up";
    first.RowKind = kQueueRowFolder;
    first.SourcePath = "/pub";
    first.Direction = 1;
    first.TaskId = 50;
    first.Scheduled = 1;
    first.TaskName = "night run";
    first.TaskFile = "/t/n.ini";
    QueueFileRecord child = first;
    child.TreePath = "up\\sub";
    // The first record has the same id but another task file, and the last another id. Neither may
    // be loaded, so the run is limited on both sides.
    ASSERT_TRUE(WriteQueueFile(path, {TaskRecord(50, "same second", "/t/other.ini"), Encoded(first), Encoded(child),
                                      TaskRecord(51, "next")}));
    SiteInfo site;
    FakeAccounts accounts;
    // The path differs in case from the stored one and still has to match. The site comes with the
    // request: the accounts are empty, and the stored name "elsewhere" could not be resolved.
    const QueueTaskToLoad task{50, "/T/N.INI", &site};
    FakeRows rows;
    EXPECT_TRUE(LoadQueue(rows, accounts, path, &task));
    EXPECT_EQ(g_strJobName, "night run");
    ASSERT_EQ(rows.GetRowCount(), 2u);
    EXPECT_EQ(rows.GetItemTreePath(FakeRows::Handle(1)), "up\\sub");
    EXPECT_EQ(rows.m_rows[0].item->Site, &site);

    g_bQuietMode = 1;
    g_optFtpLog = 1;
    TheApp().InitLogFile("");
    ASSERT_TRUE(TheApp().m_pLog);
    // The task's direction is 1, a download, so this right refuses it. With quiet mode on, the
    // reason is looked for in the log, and no row may be inserted.
    site.Rights = kRightNoDownload;
    FakeRows refused;
    EXPECT_FALSE(LoadQueue(refused, accounts, path, &task));
    EXPECT_EQ(refused.GetRowCount(), 0u);
    EXPECT_NE(hrbl::testing::ReadFile(TheApp().m_pLog->GetPath()).find("There is no download permission for \"night run\".\r\n"),
              std::string::npos);
}

TEST_F(QueueFile, AListWithATooLongPathIsNotSaved) {
    SiteInfo site;
    FakeRows list;
    const win::HTREEITEM row = list.Add(nullptr, "long", kQueueRowFolder, 1, &site);
    // One character more than the field takes, so encoding the row fails.
    list.At(row).item->Folder->TargetPath = std::string(500, 'p');
    const std::string path = TestPath("HRBLQueue.dat");
    ASSERT_TRUE(WriteQueueFile(path, {TaskRecord(1, "old")}));
    // The answer has to be queued before the call, because the save opens the message box itself.
    modal::Script(win::ModalKind::MessageBox, kQueueSaveFailedText, {win::IDOK, {}});
    EXPECT_FALSE(SaveQueue(list, path));
    EXPECT_EQ(modal::Seen().back().text, kQueueSaveFailedText);
    // The old queue is still complete, so a list that cannot be encoded does not cost the user the
    // previous file.
    EXPECT_EQ(Paths(ReadQueueFile(path).value()), (std::vector<std::string>{"old"}));
}

TEST_F(QueueFile, TheSaveAndLoadCommandsUseTheChosenFileAndRememberIt) {
    TheApp().SetRegistryKey("Orvane");
    SiteInfo site;
    site.FullName = "s";
    site.TreeItem = reinterpret_cast<win::HTREEITEM>(7);
    FakeRows list;
    list.Add(nullptr, "task", kQueueRowFolder, 3, &site);
    const std::string chosen = TestPath("lists", true) + "/mine.dat";
    modal::Script(win::ModalKind::FileDialog, "Get List", {win::IDOK, {chosen, "1"}});
    OnSaveQueue(list, nullptr);
    EXPECT_EQ(ReadQueueFile(chosen).value().size(), 1u);
    EXPECT_EQ(TheApp().GetProfileString("Queue", "List", ""), chosen);
    EXPECT_EQ(TheApp().GetProfileString("Queue", "Dir", ""), TestPath("lists"));

    FakeAccounts accounts;
    accounts.sites["s"] = &site;
    FakeRows other;
    // Both answers are queued in the order in which the load command asks. Answering No goes on to
    // the file dialog without saving.
    modal::Script(win::ModalKind::MessageBox, kQueueSaveBeforeLoadText, {win::IDNO, {}});
    modal::Script(win::ModalKind::FileDialog, "Get List", {win::IDOK, {chosen, "1"}});
    OnLoadQueue(other, accounts, nullptr);
    EXPECT_EQ(other.GetRowCount(), 1u);
    const std::vector<win::ModalRequest> seen = modal::Seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_NE(seen.back().flags & win::OFN_FILEMUSTEXIST, 0u);
    EXPECT_EQ(seen.back().inputs.at(1), TestPath("lists")); // starts in the remembered folder

    // A held row stands for a task in use, so loading has to stop at the busy message and must not
    // replace the list.
    other.m_rows[0].item->Held = win::TRUE;
    modal::Script(win::ModalKind::MessageBox, kQueueBusyText, {win::IDOK, {}});
    OnLoadQueue(other, accounts, nullptr);
    // Nothing may be left over: a queued answer that was not used would mean that an expected
    // dialog did not appear.
    EXPECT_EQ(modal::PendingScripts(), 0u);
    EXPECT_EQ(modal::Seen().back().text, kQueueBusyText);
}

// ---- Named mutexes

TEST_F(QueueFile, FileOperationsWaitForTheQueueFileMutex) {
    const std::string path = TestPath("HRBLQueue.dat");
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    // A Windows mutex belongs to the thread that took it, so a second thread has to hold it and
    // also let it go.
    std::thread owner([&] {
        const win::HANDLE mutex = win::CreateMutex(nullptr, win::FALSE, kQueueFileMutexName);
        EXPECT_EQ(win::WaitForSingleObject(mutex, win::INFINITE), win::WAIT_OBJECT_0);
        held = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        win::ReleaseMutex(mutex);
        win::CloseHandle(mutex);
    });
    // Waits until the mutex is really taken; otherwise the writer could get in first and the test
    // would prove nothing.
    while (!held)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::atomic<bool> written{false};
    std::thread writer([&] {
        EXPECT_TRUE(WriteQueueFile(path, {TaskRecord(1, "a")}));
        written = true;
    });
    // Gives the writer time to finish if it ignores the mutex. A slow machine cannot make the
    // checks below fail, since a late writer has not written either.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(written);
    EXPECT_FALSE(fs::exists(path));
    // Must come before the joins: the writer waits for the mutex, and its owner waits for this
    // flag.
    release = true;
    writer.join();
    owner.join();
    EXPECT_TRUE(written);
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(QueueFile, ATaskLockIsTheMutexNamedByItsIdWaitedForByMode) {
    constexpr std::int64_t kId = 1700000123;
    EXPECT_EQ(QueueTaskMutexName(kId), "1700000123");
    EXPECT_EQ(QueueTaskMutexName(-5), "-5");
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread other([&] {
        // The name is spelled out here instead of calling QueueTaskMutexName, so the test also
        // fixes what another instance has to use.
        const win::HANDLE mutex = win::CreateMutex(nullptr, win::FALSE, "1700000123");
        EXPECT_EQ(win::WaitForSingleObject(mutex, win::INFINITE), win::WAIT_OBJECT_0);
        held = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        win::ReleaseMutex(mutex);
        win::CloseHandle(mutex);
    });
    while (!held)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    QueueItem item{};
    item.TaskId = kId;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(LockQueueItem(&item), 0); // interactive: gives up after its wait
    // The lower bound shows that the call waited and did not give up at once. It is set a little
    // below five seconds to allow for timer differences.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4900));
    EXPECT_FALSE(item.Held);

    g_bQuietMode = 1; // quiet: waits until the other side lets go
    // Has to be started before the lock call, which blocks this thread until the flag is set.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        release = true;
    });
    EXPECT_EQ(LockQueueItem(&item), 1);
    EXPECT_TRUE(item.Held);
    // A second lock on the same item reports failure and leaves the first one in place. Callers
    // therefore cannot nest locks, and one unlock is enough.
    EXPECT_EQ(LockQueueItem(&item), 0); // held already
    releaser.join();
    other.join();
    UnlockQueueItem(&item);
    EXPECT_FALSE(item.Held);
    EXPECT_EQ(item.Mutex, nullptr);
}

namespace {

// A lock whose mutex cannot be made counts as busy, never as held: a task
// another instance may be running is not run or deleted here.
TEST_F(QueueFile, ATaskLockThatCannotBeMadeIsBusy) {
    constexpr std::int64_t kId = 1700000999;
    const std::string path = win::NamedObjectPath(QueueTaskMutexName(kId).c_str(), "mutex");
    ASSERT_FALSE(path.empty());
    // A directory where the lock file should be makes opening it fail, whatever rights the user
    // running the test has.
    fs::create_directories(path); // its lock file cannot be opened
    // Quiet mode is the important half: it otherwise waits without limit, and here there is no
    // owner whose release could end the wait.
    for (int quiet : {0, 1}) {
        g_bQuietMode = quiet;
        QueueItem item{};
        item.TaskId = kId;
        EXPECT_EQ(LockQueueItem(&item), 0) << quiet;
        EXPECT_FALSE(item.Held);
        UnlockQueueItem(&item); // nothing held: nothing happens
    }
    g_bQuietMode = 0;
    fs::remove_all(path);
}

} // namespace

namespace {

// A save killed at any moment (kill -9) leaves the old queue or the new one,
// whole, and the queue-file mutex it held is free for the next instance.
TEST_F(QueueFile, ASaveKilledMidwayLeavesAWholeQueue) {
    const std::string path = TestPath("HRBLQueue.dat");
    // The two queues differ in length, so the record count alone tells which one was found, and a
    // mixture or a cut file matches neither.
    std::vector<QueueRecordBytes> small, large;
    for (int n = 0; n < 200; ++n)
        small.push_back(TaskRecord(n, "row " + std::to_string(n)));
    for (int n = 0; n < 700; ++n)
        large.push_back(TaskRecord(n, "row " + std::to_string(n)));
    ASSERT_TRUE(WriteQueueFile(path, small));
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child never leaves this loop, so it cannot run on into the remaining test code.
        // Alternating the sizes makes each write replace a queue of the other length.
        if (child == 0) {
            for (bool big = true;; big = !big)
                WriteQueueFile(path, big ? large : small);
        }
        // The delays run from 40 to 225 milliseconds, so the kill falls at different points of a
        // write from round to round.
        std::this_thread::sleep_for(std::chrono::milliseconds(40 + 37 * round));
        ::kill(child, SIGKILL);
        // Waiting for the child makes sure it is gone before the file is read, and leaves no
        // zombie behind.
        int status = 0;
        ::waitpid(child, &status, 0);
        // Reading takes the queue-file mutex as well, so this call would hang or fail if the
        // killed child still blocked it.
        const auto records = ReadQueueFile(path);
        ASSERT_TRUE(records.has_value());
        EXPECT_TRUE(records->size() == small.size() || records->size() == large.size()) << records->size();
    }
    EXPECT_TRUE(WriteQueueFile(path, small));
}

} // namespace
