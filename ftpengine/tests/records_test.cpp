// The FTP records: init defaults, clones with their two flags (and how they
// re-point the current folder and file), ownership on free (ASan and LSan
// see every leak and double free), and the path-text routines.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Included together so that the client's forward declarations and the
// message checks are compiled against the real records.
#include "ftpclient/services.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/messagepayloads.h"
#include "ftpengine/pathtext.h"
#include "platform/base/memory.h"
#include "shared/ftpmessages.h"

namespace {

// Files named by the letters of a text ("abc" -> a, b, c), sizes 100 up;
// *current (when given) = the file at index `at`.
FileEntry* MakeFiles(const std::string& names, int at = -1, FileEntry** current = nullptr) {
    FileEntry* head = nullptr;
    // link is the address of the pointer to fill next, at first head and then the last entry's
    // Next. The list keeps the order of the letters without a special case for the first one.
    FileEntry** link = &head;
    int index = 0;
    for (char name : names) {
        auto* e = new FileEntry;
        e->Name = std::string(1, name);
        e->Size = 100 + index;
        // With the default of -1 no index matches, and *current keeps the value it had, as it does
        // when the index is past the end.
        if (current && index == at)
            *current = e;
        ++index;
        *link = e;
        link = &e->Next;
    }
    return head;
}

// One folder per text, each with those files and CurrentFile = file `current`.
FolderEntry* MakeFolders(const std::vector<std::string>& folders, int current) {
    FolderEntry* head = nullptr;
    FolderEntry** link = &head;
    for (const std::string& files : folders) {
        auto* f = new FolderEntry;
        f->SourcePath = "/src/" + files;
        // The number only has to differ from zero, so that a clone which dropped the field would
        // show.
        f->State = 226;
        // CurrentFile points into this folder's own Files and owns nothing. FreeFolderList on the
        // head is enough to release all of it.
        f->Files = MakeFiles(files, current, &f->CurrentFile);
        *link = f;
        link = &f->Next;
    }
    return head;
}

// Works for any record with a Next pointer, so files, folders and name nodes share it. A null list
// counts as 0.
template <typename T>
int Count(const T* first) {
    int n = 0;
    for (; first; first = first->Next)
        ++n;
    return n;
}

// Index 0 is the first element. The walk does not look for the end, so the index must lie within
// the list.
template <typename T>
T* At(T* first, int index) {
    while (index-- > 0)
        first = first->Next;
    return first;
}

// True when no element of copy is an element of source.
bool SharesNothing(const FolderEntry* copy, const FolderEntry* source) {
    // Compares addresses, not contents, each copied entry against each source entry. It looks at
    // the lists alone; where CurrentFile points is left to PointsInto.
    for (const FolderEntry* c = copy; c; c = c->Next)
        for (const FolderEntry* s = source; s; s = s->Next) {
            if (c == s)
                return false;
            for (const FileEntry* cf = c->Files; cf; cf = cf->Next)
                for (const FileEntry* sf = s->Files; sf; sf = sf->Next)
                    if (cf == sf)
                        return false;
        }
    return true;
}

// Also by address: an equal file in another list does not count, and a null e gives false.
bool PointsInto(const FileEntry* e, const FileEntry* list) {
    for (; list; list = list->Next)
        if (list == e)
            return true;
    return false;
}

class Records : public ::testing::Test {
protected:
    // The reader is shared by the whole process. Without this reset the next test would see the
    // options of the last one, and the checks of the built-in defaults would depend on the order
    // of the tests.
    void TearDown() override { SetRecordOptionsReader(nullptr); }
};

// ---- init

TEST_F(Records, InitSiteInfoSetsDefaultsAndTakesTheTransferOptions) {
    SiteInfo site;
    site.Host = "ftp.example.org";
    site.Password = "secret";
    // The fields get values other than their defaults first, so a field that init leaves alone can
    // be told from one that it resets.
    site.Passive = 1;
    site.Anonymous = 1;
    site.Rights = kRightDefaultAccount;
    site.SocksType = kSocks5;
    site.Utf8 = 1;
    site.ThreadCount = 4;
    InitSiteInfo(&site);
    EXPECT_EQ(site.Port, 21);
    EXPECT_EQ(site.ProxyPort, 2121);
    EXPECT_EQ(site.SocksPort, 1080);
    EXPECT_EQ(site.Rights, 0u);
    EXPECT_EQ(site.SocksType, 0);
    EXPECT_EQ(site.Utf8, 0);
    EXPECT_EQ(site.ThreadCount, 0);
    // The option variables' values before any load.
    EXPECT_EQ(site.RetryLimit, 60u);
    EXPECT_EQ(site.RetryDelay, 10);
    EXPECT_EQ(site.Timeout, 30);
    EXPECT_EQ(site.AsciiExtensions, "");
    // Left to the caller.
    EXPECT_EQ(site.Passive, 1);
    EXPECT_EQ(site.Anonymous, 1);
    EXPECT_EQ(site.Host, "ftp.example.org");
    EXPECT_EQ(site.Password, "secret");

    // The same record is initialised a second time, so 60, 10, 30 and the empty text must give way
    // to what the reader returns: the reader is asked on each call, not once.
    SetRecordOptionsReader([] {
        RecordOptions o;
        o.TransferRetry = 30;
        o.TransferWait = 5;
        o.TransferTimeout = 60;
        o.FtpExtension = ".txt;.htm;";
        return o;
    });
    InitSiteInfo(&site);
    EXPECT_EQ(site.RetryLimit, 30u);
    EXPECT_EQ(site.RetryDelay, 5);
    EXPECT_EQ(site.Timeout, 60);
    EXPECT_EQ(site.AsciiExtensions, ".txt;.htm;");
}

TEST_F(Records, InitFtpCommandZeroesNumbersAndPointersKeepsTextsTakesOptions) {
    SetRecordOptionsReader([] {
        RecordOptions o;
        // Upload and download get different numbers, so a mix-up of the two fields would show.
        o.UploadOverwrite = 2;
        o.DownloadOverwrite = 3;
        o.UploadPrompt = 1;
        o.DownloadPrompt = 1;
        return o;
    });
    FtpCommand cmd;
    // Stale values that init must clear without touching what they point at.
    int dummy = 0;
    cmd.Site = reinterpret_cast<SiteInfo*>(&dummy);
    cmd.Folders = reinterpret_cast<FolderEntry*>(&dummy);
    cmd.DropData = reinterpret_cast<win::HGLOBAL>(&dummy);
    cmd.Code = 4;
    cmd.FollowUp = 4;
    cmd.OptionFlags = {1, 1, 1, 1, 1};
    cmd.Value16 = 2;
    cmd.Force = 1;
    cmd.Caption = "Transfer 1";
    cmd.Arg1 = "/pub";
    InitFtpCommand(&cmd);
    EXPECT_EQ(cmd.Site, nullptr);
    EXPECT_EQ(cmd.Folders, nullptr);
    EXPECT_EQ(cmd.DropData, nullptr);
    EXPECT_EQ(cmd.Code, 0);
    EXPECT_EQ(cmd.FollowUp, 0);
    EXPECT_EQ(cmd.OptionFlags, (std::array<std::int32_t, 5>{}));
    EXPECT_EQ(cmd.Value16, 0);
    EXPECT_EQ(cmd.Force, 0);
    // Init clears numbers and pointers but not texts, so a command that is used again still
    // carries its old caption and arguments until the caller sets them.
    EXPECT_EQ(cmd.Caption, "Transfer 1");
    EXPECT_EQ(cmd.Arg1, "/pub");
    EXPECT_EQ(cmd.UploadOverwrite, 2);
    EXPECT_EQ(cmd.DownloadOverwrite, 3);
    EXPECT_EQ(cmd.UploadPrompt, 1);
    EXPECT_EQ(cmd.DownloadPrompt, 1);
}

TEST_F(Records, ClearEntriesZeroEveryNonTextFieldAndKeepTexts) {
    FileEntry file;
    // A new entry starts with both tags at zero even before it is cleared.
    EXPECT_EQ(file.ListingTag1, 0);
    EXPECT_EQ(file.ListingTag2, 0);
    FileEntry other;
    file.Name = "a.txt";
    file.LinkTarget = "b.txt";
    file.Size = 5;
    file.Time = 7;
    file.Work5 = 9;
    file.IsLink = 1;
    file.ListingTag2 = 3;
    file.Work8 = 1;
    // The neighbour lives on the stack, so a clear that tried to delete it would be caught.
    // Clearing only drops the link, and the caller has to release a real list beforehand.
    file.Next = &other;
    ClearFileEntry(&file);
    EXPECT_EQ(file.Name, "a.txt");
    EXPECT_EQ(file.LinkTarget, "b.txt");
    EXPECT_EQ(file.Size, 0);
    EXPECT_EQ(file.Time, 0);
    EXPECT_EQ(file.Work5, 0);
    EXPECT_EQ(file.IsLink, 0);
    EXPECT_EQ(file.ListingTag2, 0);
    EXPECT_EQ(file.Work8, 0);
    EXPECT_EQ(file.Next, nullptr);

    FolderEntry folder;
    folder.RootPath = "/pub";
    folder.Work4 = 12;
    // Bit 40 lies in the upper half of the 64-bit field, so clearing only the lower 32 bits would
    // leave it standing.
    folder.Work8 = 1LL << 40;
    folder.State = 901;
    // Both pointers lead to the same stack entry; they are to be set to null, not followed or
    // freed.
    folder.Files = &other;
    folder.CurrentFile = &other;
    ClearFolderEntry(&folder);
    EXPECT_EQ(folder.RootPath, "/pub");
    EXPECT_EQ(folder.Work4, 0);
    EXPECT_EQ(folder.Work8, 0);
    EXPECT_EQ(folder.State, 0);
    EXPECT_EQ(folder.Files, nullptr);
    EXPECT_EQ(folder.CurrentFile, nullptr);
}

// ---- clones

// Under the leak checker: a dropped report of found folders frees the
// running chain and the new folders once, whether or not they are its tail.
TEST_F(Records, ADroppedFolderReportFreesWhatItHandsOverOnce) {
    for (bool tail : {true, false}) {
        auto* running = new FolderEntry;
        running->Next = new FolderEntry;
        auto* update = new QueueStatusUpdate;
        update->ParentFolder = running;
        // With tail set, the second folder can be reached in two ways, through ParentFolder and
        // through NewFolders, and must still be freed once. Otherwise NewFolders is a folder of
        // its own that nothing else would free.
        update->NewFolders = tail ? running->Next : new FolderEntry;
        // The record goes in as a message parameter, and the call takes over the update and its
        // folders. Nothing is expected in code: the leak checker gives the verdict.
        payloads::FreeQueueUpdate(kQueueAddFolders, reinterpret_cast<win::LPARAM>(update));
    }
}

TEST_F(Records, CloneFolderListFollowsBothFlagsAndRepointsCurrentFile) {
    struct Case {
        bool allFolders;
        bool allFiles;
        int folders;
        int filesEach;
        const char* current; // copy's CurrentFile in every folder
    };
    const Case cases[] = {
        {true, true, 3, 3, "b"},
        {false, true, 1, 3, "b"},
        {true, false, 3, 1, "a"}, // b was not copied: the first copied file
        {false, false, 1, 1, "a"},
    };
    // Index 1 makes "b" the current file of each folder, a file that is copied only when all files
    // are.
    FolderEntry* source = MakeFolders({"abc", "abc", "abc"}, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.allFolders << c.allFiles);
        FolderEntry* copy = CloneFolderList(source, c.allFolders, c.allFiles);
        ASSERT_EQ(Count(copy), c.folders);
        EXPECT_TRUE(SharesNothing(copy, source));
        for (FolderEntry* f = copy; f; f = f->Next) {
            EXPECT_EQ(f->SourcePath, "/src/abc");
            EXPECT_EQ(f->State, 226);
            EXPECT_EQ(Count(f->Files), c.filesEach);
            // The pointer must lead into the copy's own list; one into the source would dangle
            // once the source is freed. The assert also guards the next line, which reads through
            // it.
            ASSERT_TRUE(PointsInto(f->CurrentFile, f->Files));
            EXPECT_EQ(f->CurrentFile->Name, c.current);
        }
        // Each copy is freed while the source is still in use for the next case, so an entry
        // shared between them would be reported.
        FreeFolderList(copy);
    }
    FreeFolderList(source);
}

TEST_F(Records, CloneFolderListAtReturnsTheCopyOfTheMarkOrTheHead) {
    FolderEntry* source = MakeFolders({"a", "b", "c"}, 0);
    FolderEntry* out = nullptr;

    // The mark is a folder of the source, and out receives the folder at the same place in the
    // copy, here the third.
    FolderEntry* copy = CloneFolderListAt(source, At(source, 2), &out, true, true);
    EXPECT_EQ(out, At(copy, 2));
    FreeFolderList(copy);

    copy = CloneFolderListAt(source, At(source, 2), &out, false, true); // mark not copied
    EXPECT_EQ(out, copy);
    FreeFolderList(copy);

    // No mark at all is treated like a mark that was not copied: out is the head of the copy.
    copy = CloneFolderListAt(source, nullptr, &out, true, true);
    EXPECT_EQ(out, copy);
    FreeFolderList(copy);

    EXPECT_EQ(CloneFolderListAt(nullptr, nullptr, &out, true, true), nullptr);
    // out still held the freed head of the previous copy, so null shows that it is written even
    // when there is nothing to clone.
    EXPECT_EQ(out, nullptr);
    FreeFolderList(source);
}

TEST_F(Records, CloneFolderEntryTakesNoLists) {
    FolderEntry* source = MakeFolders({"ab", "cd"}, 1);
    // The handle is made up and is not followed; it only has to reappear unchanged in the copy.
    source->QueueRow = reinterpret_cast<win::HTREEITEM>(source);
    FolderEntry* copy = CloneFolderEntry(source);
    EXPECT_EQ(copy->SourcePath, "/src/ab");
    EXPECT_EQ(copy->QueueRow, source->QueueRow);
    // The copy is a single folder on its own. CurrentFile must be null as well, because it would
    // otherwise point into the source's files.
    EXPECT_EQ(copy->Files, nullptr);
    EXPECT_EQ(copy->CurrentFile, nullptr);
    EXPECT_EQ(copy->Next, nullptr);
    EXPECT_EQ(CloneFolderEntry(nullptr), nullptr);
    FreeFolderList(copy);
    FreeFolderList(source);
}

TEST_F(Records, CloneFtpCommandIsDeepAndRepointsCurrentFolderAndFile) {
    // This array stands on the stack and is only borrowed by the site. The clones carry the same
    // pointer, and freeing a command must leave it alone.
    CProgressThread* slots[2] = {};
    auto* cmd = new FtpCommand;
    cmd->Site = new SiteInfo;
    cmd->Site->Host = "ftp.example.org";
    cmd->Site->Password = "secret";
    cmd->Site->Threads = slots;
    // Index 2 makes c, f and i the current files, so with the second folder as the current one the
    // file to find again is "f".
    cmd->Folders = MakeFolders({"abc", "def", "ghi"}, 2);
    cmd->CurrentFolder = At(cmd->Folders, 1);
    cmd->Names = new NameListNode{"/pub", MakeFiles("pq"), nullptr};
    cmd->Names->Next = new NameListNode{"/etc", nullptr, nullptr};
    cmd->NameList = new std::vector<std::string>{"x", "y"};
    cmd->DropData = win::GlobalAlloc(win::GHND, 16);
    cmd->Code = kFtpCmdTransfer;
    cmd->Caption = "job";

    FtpCommand* copy = CloneFtpCommand(cmd, true, true);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Code, kFtpCmdTransfer);
    EXPECT_EQ(copy->Caption, "job");
    ASSERT_NE(copy->Site, cmd->Site);
    EXPECT_EQ(copy->Site->Password, "secret");
    EXPECT_EQ(copy->Site->Threads, slots);
    // The drop block stays with the source. If the clone carried the same handle, both commands
    // would free it.
    EXPECT_EQ(copy->DropData, nullptr);
    ASSERT_NE(copy->NameList, nullptr);
    // The vector is a new one with equal contents, so each command can delete its own.
    EXPECT_NE(copy->NameList, cmd->NameList);
    EXPECT_EQ(*copy->NameList, *cmd->NameList);
    EXPECT_TRUE(SharesNothing(copy->Folders, cmd->Folders));
    ASSERT_EQ(Count(copy->Folders), 3);
    // The pointers are moved over by position: second folder, then third file, both inside the
    // copy.
    EXPECT_EQ(copy->CurrentFolder, At(copy->Folders, 1));
    EXPECT_EQ(copy->CurrentFolder->CurrentFile, At(copy->CurrentFolder->Files, 2));
    EXPECT_EQ(copy->CurrentFolder->CurrentFile->Name, "f");
    ASSERT_EQ(Count(copy->Names), 2);
    EXPECT_NE(copy->Names, cmd->Names);
    EXPECT_NE(copy->Names->Files, cmd->Names->Files);
    EXPECT_EQ(Count(copy->Names->Files), 2);
    EXPECT_EQ(copy->Names->Next->Path, "/etc");

    // One folder, one file each: the current folder falls back to the head.
    FtpCommand* first = CloneFtpCommand(cmd, false, false);
    ASSERT_EQ(Count(first->Folders), 1);
    EXPECT_EQ(first->CurrentFolder, first->Folders);
    // The third file was not copied either, so the current file falls back to the first one, as
    // the folder does.
    EXPECT_EQ(first->CurrentFolder->CurrentFile, first->Folders->Files);
    // The two flags hold for the name list as well: one node of two, and in it one file of p and
    // q.
    EXPECT_EQ(Count(first->Names), 1);
    EXPECT_EQ(Count(first->Names->Files), 1);

    // The clones own everything they hold: freeing them first leaves the
    // source whole, and the source's own free then releases the rest.
    FreeFtpCommand(copy);
    FreeFtpCommand(first);
    // Reading through the source's pointers after both clones are gone would be reported if
    // anything had been shared.
    EXPECT_EQ(cmd->CurrentFolder->CurrentFile->Name, "f");
    EXPECT_EQ(cmd->Site->Host, "ftp.example.org");
    // Counted after the clones were freed, so the drop of one is the source's own drop block.
    const std::size_t blocks = win::GlobalBlockCount();
    FreeFtpCommand(cmd);
    EXPECT_EQ(win::GlobalBlockCount(), blocks - 1);
}

TEST_F(Records, ShallowCloneCopiesTheSiteAndNoLists) {
    FtpCommand cmd;
    cmd.Site = new SiteInfo;
    cmd.Site->User = "anonymous";
    cmd.Folders = MakeFolders({"a"}, 0);
    // Without a copied list this pointer has nothing to refer to in the clone, so it must come out
    // null rather than point at the source's folder.
    cmd.CurrentFolder = cmd.Folders;
    cmd.Names = new NameListNode{"/pub", nullptr, nullptr};
    cmd.DropData = win::GlobalAlloc(win::GHND, 4);
    cmd.DropEffect = 1;
    cmd.FollowUp = kFtpCmdTransfer;

    FtpCommand* copy = CloneFtpCommandShallow(&cmd);
    ASSERT_NE(copy->Site, cmd.Site);
    EXPECT_EQ(copy->Site->User, "anonymous");
    EXPECT_EQ(copy->Folders, nullptr);
    EXPECT_EQ(copy->CurrentFolder, nullptr);
    EXPECT_EQ(copy->Names, nullptr);
    EXPECT_EQ(copy->DropData, nullptr);
    // Plain values are still copied, even the one that describes the drop whose block is left out.
    EXPECT_EQ(copy->DropEffect, 1);
    EXPECT_EQ(copy->FollowUp, kFtpCmdTransfer);
    FreeFtpCommand(copy);

    FtpCommand bare; // no site: the clone has none either
    copy = CloneFtpCommandShallow(&bare);
    EXPECT_EQ(copy->Site, nullptr);
    FreeFtpCommand(copy);

    EXPECT_EQ(CloneFtpCommandShallow(nullptr), nullptr);
    EXPECT_EQ(CloneFtpCommand(nullptr, true, true), nullptr);

    // The command is a local variable, which FreeFtpCommand would try to delete, so its parts are
    // released one by one.
    delete cmd.Site;
    FreeFolderList(cmd.Folders);
    FreeNameList(cmd.Names);
    win::GlobalFree(cmd.DropData);
}

// ---- free

TEST_F(Records, FreeRoutinesTakeNullAndReleaseWhatTheyOwn) {
    // Each free routine must accept null, so that callers need not test a member that was never
    // filled.
    FreeFtpCommand(nullptr);
    FreeFileList(nullptr);
    FreeFolderList(nullptr);
    FreeNameList(nullptr);
    FreeNameListNodes(nullptr);
    FreePendingTransfer(nullptr);

    // A bare command: only the command and its texts.
    auto* bare = new FtpCommand;
    // A hundred characters do not fit inside the string object, so the text has its own heap block
    // and a missed destructor shows up as a leak.
    bare->Caption = std::string(100, 'c');
    FreeFtpCommand(bare);

    // A locked drop block is unlocked and freed with the command.
    const std::size_t blocks = win::GlobalBlockCount();
    auto* dropped = new FtpCommand;
    dropped->DropData = win::GlobalAlloc(win::GHND, 32);
    ASSERT_NE(win::GlobalLock(dropped->DropData), nullptr);
    FreeFtpCommand(dropped);
    // The count is back to what it was before the allocation, so the block went although it was
    // still locked.
    EXPECT_EQ(win::GlobalBlockCount(), blocks);

    // A pending transfer frees its folder list (LSan checks the rest).
    auto* pending = new PendingTransfer;
    pending->Folders = MakeFolders({"ab", "c"}, 0);
    // CurrentFolder points into Folders and must not be freed a second time.
    pending->CurrentFolder = pending->Folders->Next;
    pending->StateText2 = "secret";
    FreePendingTransfer(pending);
}

TEST_F(Records, FreeNameListNodesLeavesTheFileListsToTheirNewOwner) {
    auto* names = new NameListNode{"/one", MakeFiles("ab"), nullptr};
    names->Next = new NameListNode{"/two", MakeFiles("cd"), nullptr};
    // The file lists are noted before the nodes go, since the nodes hold the only other pointers
    // to them.
    FileEntry* taken1 = names->Files;
    FileEntry* taken2 = names->Next->Files;

    // With both flags false the copy is one node with one file, and that file is a new one.
    NameListNode* copy = CloneNameList(names, false, false);
    ASSERT_EQ(Count(copy), 1);
    EXPECT_EQ(copy->Path, "/one");
    EXPECT_EQ(Count(copy->Files), 1);
    EXPECT_NE(copy->Files, taken1);
    // Unlike FreeNameListNodes below, this releases the files together with the nodes, which is
    // right for a copy that owns them.
    FreeNameList(copy);

    FreeNameListNodes(names);
    EXPECT_EQ(taken1->Name, "a"); // still alive
    EXPECT_EQ(taken2->Next->Name, "d");
    FreeFileList(taken1);
    FreeFileList(taken2);
}

TEST_F(Records, CloneFileListCopiesAllOrTheFirst) {
    FileEntry* source = MakeFiles("abc");
    FileEntry* all = CloneFileList(source, true);
    // Starts in the middle of the list: the entry passed in counts as the first, so "b" is copied
    // and "c" is not.
    FileEntry* one = CloneFileList(source->Next, false);
    ASSERT_EQ(Count(all), 3);
    // The sizes count up from 100, so the third file's 102 shows that its fields were copied along
    // with its name.
    EXPECT_EQ(At(all, 2)->Size, 102);
    EXPECT_FALSE(PointsInto(At(all, 1), source));
    ASSERT_EQ(Count(one), 1);
    EXPECT_EQ(one->Name, "b");
    EXPECT_EQ(CloneFileList(nullptr, true), nullptr);
    FreeFileList(all);
    FreeFileList(one);
    FreeFileList(source);
}

TEST_F(Records, ClearQueueItemFillsZeroBytes) {
    QueueItem item;
    // Fills every byte, padding included, so that whatever the clear leaves out stays visible as
    // 0xAB.
    std::memset(static_cast<void*>(&item), 0xAB, sizeof item);
    ClearQueueItem(&item);
    // Looks at raw bytes instead of fields, because a comparison of fields would miss the padding.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&item);
    for (std::size_t i = 0; i < sizeof item; ++i)
        ASSERT_EQ(bytes[i], 0) << i;
}

// ---- path and text routines

TEST(PathText, JoinAppendAndSingleChar) {
    struct Join {
        const char* first;
        const char* second;
        char sep;
        const char* result;
    };
    // The join leaves exactly one separator at the seam, whether neither part, one part or both
    // bring one. A second part that is empty or only a separator adds nothing, so "/pub" and "/"
    // stay "/pub".
    const Join joins[] = {
        {"/pub/", "/x", '/', "/pub/x"},
        {"/pub", "x", '/', "/pub/x"},
        {"/pub", "/", '/', "/pub"},
        {"/pub", "", '/', "/pub"},
        {"/pub", "/x", '/', "/pub/x"},
        {"/pub/", "x", '/', "/pub/x"},
        {"ftp.example.org", "/pub", '/', "ftp.example.org/pub"},
        {"/home/u", "a\\b", kLocalPathSeparator, "/home/u/a\\b"}, // '\' is a name byte
        {"C:", "x", '\\', "C:\\x"},
    };
    for (const Join& j : joins)
        EXPECT_EQ(JoinPathParts(j.first, j.second, j.sep), j.result) << j.first << " + " << j.second;

    // An empty text stays empty; a separator added to it would turn "no path" into the root
    // folder.
    EXPECT_EQ(AppendSeparator("", '/'), "");
    EXPECT_EQ(AppendSeparator("a", '/'), "a/");
    EXPECT_EQ(AppendSeparator("a/", '/'), "a/");

    EXPECT_TRUE(IsSingleChar("/", '/'));
    // The text must be exactly that one character: neither a longer run of it nor the empty text
    // will do.
    EXPECT_FALSE(IsSingleChar("//", '/'));
    EXPECT_FALSE(IsSingleChar("", '/'));
    EXPECT_FALSE(IsSingleChar("\\", '/'));
}

TEST(PathText, CommonPrefixLength) {
    struct Case {
        const char* a;
        const char* b;
        // Signed, because -1 is the result when either text is empty.
        std::ptrdiff_t result;
    };
    // The result is the last index compared, not a count: the first difference, or the end of the
    // shorter text if there is none. "/pa" and "/pb" differ at 2, while "/pub" runs out at 3 with
    // all four characters equal. So 0 for "a" and "b" means that nothing matched.
    const Case cases[] = {
        {"/pub", "/pub/dir", 3}, {"/pub", "/pub", 3}, {"/pa", "/pb", 2},
        {"", "/x", -1},          {"", "", -1},        {"/pub/dir", "/pub", 3},
        {"/x", "", -1},          {"a", "b", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CommonPrefixLength(c.a, c.b), c.result) << '"' << c.a << "\" \"" << c.b << '"';
}

TEST(PathText, ConvertSlashesNeverTurnsNameBytesIntoSeparators) {
    // Neither direction may change the text. A backslash is an ordinary byte of a file name here,
    // and turning it into a slash would name a file "name" in a folder "odd" instead.
    for (bool toSlash : {true, false}) {
        std::string path = "/home/u/odd\\name/sub";
        ConvertSlashes(path, toSlash);
        EXPECT_EQ(path, "/home/u/odd\\name/sub");
        // The copying variant must follow the same rule as the one that works in place.
        EXPECT_EQ(ConvertSlashesCopy("pub/a\\b", toSlash), "pub/a\\b");
    }
}

} // namespace
