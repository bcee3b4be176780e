// The mark lists: what a tag file gives back (good, hand-edited, hostile and
// cut-short files), what a save writes and keeps, the file's mode and its
// atomic replacement, the list rules, and the General page's clear buttons
// and the close's save through the installed services.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/generalpages.h"
#include "core/optionssheet.h"
#include "core/options.h"
#include "filemanager/managerservices.h"
#include "ftpclient/clientservices.h"
#include "ftpclient/services.h"
#include "filemanager/services.h"
#include "filemanager/taglists.h"
#include "platform/base/folders.h"
#include "platform/ui/tests/sheetdriver.h"
#include "platform/ui/tests/uitestsupport.h"
#include "shared/viewercontext.h"
#include "tests/fakes/fakes.h"
#include "tests/support/testenv.h"

namespace {

namespace fs = std::filesystem;
using hrbl::testing::TestPath;

using Entries = std::vector<std::string>;
using namespace std::string_literals;

// Binary mode keeps CR, LF and NUL bytes as the cases spell them. The temporary stream is closed
// at the end of the statement, so the whole text is in the file before a caller loads it.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A missing file reads as empty text. Line ends come back untouched, so comparisons with the
// result also check the CRLF pairs.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every call overwrites the same tags.ini and reads it through a new CTagList, so nothing carries
// over from one case to the next. The entries are returned by value because the list dies here.
Entries LoadFrom(const std::string& section, const std::string& text) {
    const std::string path = TestPath("tags.ini");
    WriteText(path, text);
    CTagList list(section);
    list.Load(path);
    return list.Entries();
}

TEST(TagFile, WhatAFileGivesBack) {
    // Longer than kTagEntryMax, so the case that uses it has to come back cut to that length.
    const std::string longEntry(600, 'x');
    struct Case {
        const char* what;
        // A std::string, not a char pointer: the NUL case is an s-literal, and its bytes after the
        // NUL must reach the file for the reader to be tested on them.
        std::string text;
        // Expected in order of key number, not of lines. Count is an upper bound on the key
        // numbers read, not the number of entries: with Count=2147483647 and keys 1 and 7 the
        // result is /a and /g, while with Count=1 key 2 is left out.
        Entries expected;
    } cases[] = {
        {"as saved", "[Tag]\r\nCount=2\r\n1=/home/a b\r\n2=/tmp/c\r\n", {"/home/a b", "/tmp/c"}},
        {"an empty key is skipped", "[Tag]\r\nCount=3\r\n1=/a\r\n2=\r\n3=/c\r\n", {"/a", "/c"}},
        {"Count stops the reader", "[Tag]\r\nCount=1\r\n1=/a\r\n2=/b\r\n", {"/a"}},
        {"keys in any order, read by number", "[Tag]\r\n2=/b\r\nCount=2\r\n1=/a\r\n", {"/a", "/b"}},
        {"a Count beyond the keys", "[Tag]\r\nCount=2147483647\r\n1=/a\r\n7=/g\r\n", {"/a", "/g"}},
        {"a Count that overflows saturates", "[Tag]\r\nCount=99999999999999999999\r\n1=/a\r\n", {"/a"}},
        {"a negative Count", "[Tag]\r\nCount=-3\r\n1=/a\r\n", {}},
        {"a Count that is no number", "[Tag]\r\nCount=many\r\n1=/a\r\n", {}},
        {"no Count", "[Tag]\r\n1=/a\r\n", {}},
        {"Count with blanks and a tail", "[Tag]\r\n  count = 2 entries\r\n1=/a\r\n2=/b\r\n", {"/a", "/b"}},
        {"names without case", "[tAG]\r\nCOUNT=1\r\n1=/a\r\n", {"/a"}},
        {"only plain decimal keys", "[Tag]\r\nCount=3\r\n01=/zero\r\n+2=/plus\r\n3=/c\r\n", {"/c"}},
        {"the first of a key counts", "[Tag]\r\nCount=1\r\n1=/first\r\n1=/second\r\n", {"/first"}},
        {"the first section counts", "[Tag]\r\nCount=1\r\n1=/a\r\n[Tag]\r\nCount=2\r\n1=/x\r\n2=/y\r\n", {"/a"}},
        {"another section is not read", "[FTPTag]\r\nCount=1\r\n1=/a\r\n", {}},
        {"lines end in LF or CR too", "[Tag]\nCount=3\n1=/a\r2=/b\r\n3=/c", {"/a", "/b", "/c"}},
        {"a NUL ends a line", "[Tag]\r\nCount=2\r\n1=/a\0junk\r\n2=/b\r\n"s, {"/a", "/b"}},
        {"blanks in a value stay", "[Tag]\r\nCount=1\r\n1= /lead and trail \r\n", {" /lead and trail "}},
        {"a value with '=' keeps it", "[Tag]\r\nCount=1\r\n1=/a=b\r\n", {"/a=b"}},
        {"comments and junk lines", "; note\r\n[Tag]\r\n;1=/no\r\nCount=1\r\nnot an entry\r\n1=/a\r\n", {"/a"}},
        {"a long entry is cut", "[Tag]\r\nCount=1\r\n1=" + longEntry + "\r\n", {std::string(kTagEntryMax, 'x')}},
        {"an entry twice is taken once", "[Tag]\r\nCount=2\r\n1=/a\r\n2=/a\r\n", {"/a"}},
        {"cut in the last value", "[Tag]\r\nCount=2\r\n1=/a\r\n2=/b/c", {"/a", "/b/c"}},
        {"cut in the header", "[Ta", {}},
        {"cut after the header", "[Tag]\r\nCount=", {}},
        {"cut in a key", "[Tag]\r\nCount=2\r\n1=/a\r\n2", {"/a"}},
        {"empty", "", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LoadFrom("Tag", c.text), c.expected) << c.what;

    // Loading a path that does not exist leaves the list empty, the same result as for an empty
    // file.
    CTagList list("Tag");
    list.Load(TestPath("missing.ini"));
    EXPECT_TRUE(list.IsEmpty());
}

TEST(TagFile, DamagedFilesNeverReadPastTheirText) {
    // Random cuts and bit flips of a good file: whatever comes back is made
    // of whole values of the file (the sanitizers catch any stray read).
    const std::string good = "[Tag]\r\nCount=4\r\n1=/home/ann/a.txt\r\n2=/srv/b c\r\n3=/x\r\n4=/y/z\r\n";
    // The fixed seed gives the same cuts and flips on every run, so a failing round can be
    // repeated.
    std::mt19937 random(18);
    for (int round = 0; round < 300; ++round) {
        // The + 1 lets the cut fall anywhere from 0 up to the full length, so the uncut text can
        // come up too. Odd rounds then flip one bit, and even rounds test the cut alone.
        std::string text = good.substr(0, random() % (good.size() + 1));
        if (round % 2 && !text.empty())
            text[random() % text.size()] ^= static_cast<char>(1u << (random() % 8));
        for (const std::string& entry : LoadFrom("Tag", text)) {
            EXPECT_FALSE(entry.empty());
            EXPECT_LE(entry.size(), kTagEntryMax);
            // The search is in the damaged text, not in the good one, because a flipped bit inside
            // a value rightly shows up in the entry.
            EXPECT_NE(text.find(entry), std::string::npos) << entry;
        }
    }
}

class TagSave : public ::testing::Test {
protected:
    std::string m_path = TestPath("saved/mytag.ini");
};

TEST_F(TagSave, WritesCountAndEntriesAndKeepsStaleKeys) {
    WriteText(TestPath("saved", true) + "/mytag.ini", "[Tag]\r\nCount=3\r\n1=/a\r\n2=\r\n3=/c\r\n[Other]\r\nk=v\r\n");
    CTagList list("Tag");
    list.Load(m_path);
    // The empty key 2 was skipped, so /c now stands second in the list although the file has it
    // under key 3. The save below therefore has to renumber it.
    ASSERT_EQ(list.Entries(), (Entries{"/a", "/c"}));
    ASSERT_TRUE(list.Save(m_path));
    // Count drops from 3 to 2 and /c is written under key 2, which held nothing before. Key 3 is
    // beyond the new count and keeps its old text, and the other section comes through with its
    // key.
    EXPECT_EQ(ReadText(m_path), "[Tag]\r\nCount=2\r\n1=/a\r\n2=/c\r\n3=/c\r\n\r\n[Other]\r\nk=v\r\n");
    // The stale key stays, but the reader stops at the count.
    CTagList again("Tag");
    again.Load(m_path);
    EXPECT_EQ(again.Entries(), (Entries{"/a", "/c"}));
}

TEST_F(TagSave, ANewFileIsOwnerOnlyAndReplacedWhole) {
    CTagList list("FTPTag");
    list.Add("Work\\box\\<root>\\pub\\a.txt");
    list.Add("/with blanks /");
    ASSERT_TRUE(list.Save(m_path));
    // The doubled backslashes are C++ escapes; the file holds single ones. Blanks inside and
    // before the final slash are written without quoting.
    EXPECT_EQ(ReadText(m_path), "[FTPTag]\r\nCount=2\r\n1=Work\\box\\<root>\\pub\\a.txt\r\n2=/with blanks /\r\n");
    struct stat first {};
    ASSERT_EQ(::stat(m_path.c_str(), &first), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for group and others.
    EXPECT_EQ(first.st_mode & 0777, 0600u);

    // A second save puts a new file in place, never rewriting the old one
    // where a reader could see it half written.
    list.Add("/third");
    ASSERT_TRUE(list.Save(m_path));
    struct stat second {};
    ASSERT_EQ(::stat(m_path.c_str(), &second), 0);
    // Rewriting in place would keep the inode number. A different one shows that the path now
    // names another file.
    EXPECT_NE(first.st_ino, second.st_ino);
    EXPECT_EQ(second.st_mode & 0777, 0600u);
    std::vector<std::string> names;
    // The whole folder is listed, so a leftover under any name would appear as a second element
    // and fail the comparison.
    for (const auto& e : fs::directory_iterator(fs::path(m_path).parent_path()))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"mytag.ini"}) << "no temporary file is left";

    CTagList again("FTPTag");
    again.Load(m_path);
    EXPECT_EQ(again.Entries(), (Entries{"Work\\box\\<root>\\pub\\a.txt", "/with blanks /", "/third"}));
}

TEST_F(TagSave, AnEntryNoLineCanHoldIsNotWritten) {
    // A file name may hold a line break; written as it is, its second line
    // would read as entries of its own.
    CTagList list("Tag");
    list.Add("/a");
    // Written raw, this entry would spread over three lines, and the first of them would load as
    // /evil. The expected result has neither that part nor the rest: the entry is dropped whole,
    // and /a and /b are still saved.
    list.Add("/evil\r\n2=/etc/passwd\r\nCount=9");
    list.Add("/b");
    ASSERT_TRUE(list.Save(m_path));
    CTagList again("Tag");
    again.Load(m_path);
    EXPECT_EQ(again.Entries(), (Entries{"/a", "/b"}));
    // Save leaves the unwritable entry out of the file but does not remove it from the list in
    // memory.
    EXPECT_EQ(list.Entries().size(), 3u) << "the mark stays for this run";

    // With no entry that can be written, the save still reports success and leaves no file, just
    // as for an empty list.
    CTagList onlyBad("Tag");
    onlyBad.Add("/x\ny");
    ASSERT_TRUE(onlyBad.Save(m_path));
    EXPECT_FALSE(fs::exists(m_path));
}

TEST_F(TagSave, AnEmptyListDeletesTheFile) {
    CTagList list("Tag");
    list.Add("/a");
    ASSERT_TRUE(list.Save(m_path));
    ASSERT_TRUE(fs::exists(m_path));
    // Removing the last mark does not touch the disk here; the file goes when the empty list is
    // saved.
    list.Remove("/a");
    EXPECT_TRUE(list.Save(m_path));
    EXPECT_FALSE(fs::exists(m_path));
    EXPECT_TRUE(list.Save(m_path)) << "nothing to delete is no failure";
}

TEST(TagListRules, AddRemoveAndMembership) {
    CTagList list("Tag");
    EXPECT_TRUE(list.Add("/a"));
    EXPECT_TRUE(list.Add("/b"));
    // Add returns false for an entry already present and leaves its position alone, as the order
    // checked below shows.
    EXPECT_FALSE(list.Add("/a"));
    EXPECT_TRUE(list.Add("/A")) << "exact comparison";
    EXPECT_EQ(list.Entries(), (Entries{"/a", "/b", "/A"}));
    EXPECT_TRUE(list.Remove("/a"));
    EXPECT_FALSE(list.Remove("/a"));
    EXPECT_FALSE(list.Contains("/a"));
    EXPECT_TRUE(list.Contains("/A"));
    EXPECT_TRUE(list.Add("/a"));
    EXPECT_EQ(list.Entries(), (Entries{"/b", "/A", "/a"})) << "a new mark goes to the end";
    list.Clear();
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_FALSE(list.Contains("/b"));
}

TEST(TagListRules, FtpMarksBelongToTheirFolderPath) {
    // These lists are shared by the whole program, so marks left by an earlier test in the same
    // process have to go first.
    FtpTagList().Clear();
    EXPECT_FALSE(IsFtpPathTagged("Work\\box\\<root>\\pub", "a.txt"));
    AddFtpTag(FtpTagPath("Work\\box\\<root>\\pub", "a.txt"));
    // FtpTagPath joins folder and name with a backslash, and the list holds that one string. The
    // account is its first part, which is why the same folder under Home does not match below.
    EXPECT_EQ(FtpTagList().Entries(), (Entries{"Work\\box\\<root>\\pub\\a.txt"}));
    EXPECT_TRUE(IsFtpPathTagged("Work\\box\\<root>\\pub", "a.txt"));
    EXPECT_FALSE(IsFtpPathTagged("Home\\box\\<root>\\pub", "a.txt")) << "another account";
    RemoveFtpTag("Work\\box\\<root>\\pub\\a.txt");
    EXPECT_FALSE(IsFtpPathTagged("Work\\box\\<root>\\pub", "a.txt"));

    LocalTagList().Clear();
    AddLocalTag("/home/ann/a.txt");
    AddLocalTag("/home/ann/a.txt");
    EXPECT_EQ(LocalTagList().Entries().size(), 1u);
    EXPECT_TRUE(IsLocalItemTagged("/home/ann/a.txt"));
    RemoveLocalTag("/home/ann/a.txt");
    EXPECT_FALSE(IsLocalItemTagged("/home/ann/a.txt"));
}

// The program's own roads: loaded at start-up, saved at close, cleared from
// the General page.
class TagServices : public ::testing::Test {
protected:
    // The shared lists are emptied after the services are installed, so each test begins without
    // marks in memory. The global context pointer only borrows the object; m_context owns it.
    void SetUp() override {
        hrbl::testing::EnsureGuiApp();
        ResetProgramOptions();
        CBriskBApp& app = TheApp();
        app.SetRegistryKey("Orvane");
        app.m_pszProfileName = "Harborline";
        m_context = std::make_unique<ViewerContext>();
        g_pViewerContext = m_context.get();
        InstallFileManager();
        LocalTagList().Clear();
        FtpTagList().Clear();
    }
    void TearDown() override {
        SetFileManagerServices(nullptr);
        LocalTagList().Clear();
        FtpTagList().Clear();
        // Reset here because m_context is destroyed with the fixture after TearDown, and the
        // global would then point to a dead object.
        g_pViewerContext = nullptr;
        ResetProgramOptions();
    }
    std::unique_ptr<ViewerContext> m_context;
};

TEST_F(TagServices, FilesOfTheDataFolderSurviveARestart) {
    EXPECT_EQ(GetLocalTagFilePath(), win::DataFolder() + "/mytag.ini");
    EXPECT_EQ(FtpTagFilePath(), win::DataFolder() + "/myftptag.ini");
    AddLocalTag("/home/ann/a.txt");
    AddFtpTag("Work\\box\\<root>\\a.txt");
    SaveLocalTags();
    SaveFtpTags();
    // Emptying both lists stands for the restart: afterwards the marks can come back only from the
    // two files.
    LocalTagList().Clear();
    FtpTagList().Clear();
    LoadLocalTags();
    LoadFtpTags();
    EXPECT_TRUE(IsLocalItemTagged("/home/ann/a.txt"));
    EXPECT_TRUE(IsFtpPathTagged("Work\\box\\<root>", "a.txt"));

    // The last mark removed, the close deletes the file.
    RemoveLocalTag("/home/ann/a.txt");
    SaveLocalTags();
    EXPECT_FALSE(fs::exists(GetLocalTagFilePath()));
    // Each list has its own file, so deleting the local one leaves the FTP marks on disk.
    EXPECT_TRUE(fs::exists(FtpTagFilePath()));
}

TEST_F(TagServices, ClearLocalMarksDeletesTheFileAndEmptiesTheList) {
    AddLocalTag("/home/ann/a.txt");
    SaveLocalTags();
    ASSERT_TRUE(fs::exists(GetLocalTagFilePath()));
    fakes::ScopedFakeFtpClient ftp;
    // The driver is set up before the sheet is run, because its function does the clicking and
    // closes the sheet.
    hrbl::testing::ScopedSheetDriver driver([](win::CTreePropSheet& sheet) {
        for (int i = 0; i < sheet.GetPageCount(); ++i)
            if (sheet.GetPage(i)->GetCaption() == "General") {
                sheet.SetActivePage(i);
                dynamic_cast<CShowOptions*>(sheet.GetPage(i))->ClickDlgItem(1534);
            }
        // The sheet is cancelled, yet the checks below expect the marks to be gone: the button
        // acts at once and does not wait for the options to be accepted.
        sheet.PressCancel();
    });
    RunDefaultOptionsSheet(nullptr);
    EXPECT_FALSE(fs::exists(GetLocalTagFilePath()));
    EXPECT_TRUE(LocalTagList().IsEmpty());
}

TEST_F(TagServices, ClearFtpMarksDeletesTheFileAndEmptiesTheList) {
    InstallFtpClient();
    AddFtpTag("Work\\box\\<root>\\a.txt");
    AddLocalTag("/home/ann/a.txt");
    SaveFtpTags();
    SaveLocalTags();
    // Makes sure the file was really there, so that its absence later proves the button deleted
    // it.
    ASSERT_TRUE(fs::exists(FtpTagFilePath()));
    hrbl::testing::ScopedSheetDriver driver([](win::CTreePropSheet& sheet) {
        sheet.SetActivePage(0);
        dynamic_cast<CShowOptions*>(sheet.GetPage(0))->ClickDlgItem(1537);
        sheet.PressCancel();
    });
    RunDefaultOptionsSheet(nullptr);
    // Undoes InstallFtpClient from the start of this test, since TearDown resets only the file
    // manager's services.
    SetFtpClientServices(nullptr);
    EXPECT_FALSE(fs::exists(FtpTagFilePath()));
    EXPECT_TRUE(FtpTagList().IsEmpty());
    EXPECT_TRUE(fs::exists(GetLocalTagFilePath())) << "the local marks stay";
    EXPECT_FALSE(LocalTagList().IsEmpty());
}

} // namespace
