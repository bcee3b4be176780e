// The file operation over real folders: odd names and links copied and
// moved whole, the overwrite answers, new names on collision, failures that
// leave everything else as it was, deletes to the trash read back by
// `gio trash --list`, and the MIME forms of files on the clipboard.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/fileoperation.h"
#include "platform/base/filedropmime.h"
#include "platform/base/memory.h"
#include "platform/base/movetotrash.h"
#include "tests/support/unreadable.h"
#include "platform/base/trashfolder.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"

using namespace win;
using hrbl::testing::ReadFile;
using hrbl::testing::Tree;
using hrbl::testing::TestPath;
using hrbl::testing::WriteFile;

namespace {

// Answers from a script and keeps what was asked.
class ScriptedQuestions : public FileOperationQuestions {
public:
    // Answers used up from the front, one per question; in the cases below 6 is yes, 7 is no and 2
    // is cancel.
    std::deque<int> overwrite;
    BOOL deleteAnswer = TRUE;
    int cancelAfterProgress = -1; // cancel at that call of Progress
    std::vector<std::string> asked, failures;
    int progressCalls = 0;
    int finished = 0;

    int AskOverwrite(HWND, const std::string& target) override {
        asked.push_back(target);
        // A question the script did not foresee is answered with cancel, so it stops the operation
        // instead of quietly replacing a file.
        if (overwrite.empty())
            return 2;
        int answer = overwrite.front();
        overwrite.pop_front();
        return answer;
    }
    BOOL AskDelete(HWND, const std::string& path, std::size_t, BOOL) override {
        asked.push_back(path);
        return deleteAnswer;
    }
    void ReportFailure(HWND, const std::string& text) override { failures.push_back(text); }
    BOOL Progress(HWND, UINT, std::uint64_t, std::uint64_t, const std::string&) override {
        if (pauseFirstProgress && progressCalls == 0)
            ::usleep(150000); // so the next tick falls inside the file's copy
        // Compares the count before raising it: 0 cancels at the first call, 1 at the second, and
        // -1 matches none.
        return progressCalls++ == cancelAfterProgress ? FALSE : TRUE;
    }
    bool pauseFirstProgress = false;
    void Finished(HWND) override { ++finished; }
};

class FileOperationTest : public ::testing::Test {
protected:
    // The operation is given a pointer to a member of this fixture, so TearDown has to withdraw it
    // before the fixture dies.
    void SetUp() override { SetFileOperationQuestions(&questions); }
    void TearDown() override { SetFileOperationQuestions(nullptr); }

    int Run(UINT func, const std::vector<std::string>& from, const std::vector<std::string>& to,
            FILEOP_FLAGS flags = 0) {
        // These must be named locals, because op keeps raw pointers into them. After Run returns,
        // only the result fields of op may be read, not pFrom or pTo.
        const std::string fromList = MakeFileNameList(from), toList = MakeFileNameList(to);
        // Clears what the last call left, such as fAnyOperationsAborted, so that each Run reports
        // only its own outcome.
        op = SHFILEOPSTRUCT{};
        op.wFunc = func;
        op.pFrom = fromList.c_str();
        op.pTo = toList.c_str();
        op.fFlags = flags;
        return SHFileOperation(&op);
    }

    ScriptedQuestions questions;
    SHFILEOPSTRUCT op;
};

// A failed ASSERT returns from this helper only; the calling test is marked as failed but runs on.
void Link(const std::string& target, const std::string& at) {
    ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
}

// A folder of the names that break naive code, with links of every kind.
std::string MakeOddFolder(const std::string& root) {
    const std::string src = TestPath(root + "/src dir", true);
    // Covers bytes outside ASCII, a line break, a name that looks like an option, a hidden file
    // and a backslash, which is an ordinary character here.
    for (const char* name : {"Grüße ✓.txt", "with blank", "new\nline", "-leading-dash", ".hidden", "a\\b"})
        WriteFile(src + "/" + name, std::string("bytes of ") + name);
    WriteFile(src + "/sub/deeper/file", std::string(300000, 'x'));
    Link("Grüße ✓.txt", src + "/link to file");
    Link("nowhere", src + "/dangling");
    // The two links point at each other, so any attempt to follow them fails. Copying them works
    // only if they are recreated as links.
    Link("loop b", src + "/loop a");
    Link("loop a", src + "/loop b");
    Link("..", src + "/sub/up"); // a folder link back up: a loop when followed
    return src;
}

// Copies a folder and then moves the copy, comparing a Tree snapshot of the source with each
// result. The targets start out empty, which is why no question may be asked.
TEST_F(FileOperationTest, CopyAndMoveTakeOddNamesAndLinksWhole) {
    const std::string src = MakeOddFolder("odd");
    const auto before = Tree(src);
    const std::string copies = TestPath("odd/copies", true), moved = TestPath("odd/moved", true);

    ASSERT_EQ(Run(FO_COPY, {src}, {copies}), 0) << (questions.failures.empty() ? "" : questions.failures[0]);
    EXPECT_EQ(Tree(copies + "/src dir"), before);
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and report the folder above.
    ASSERT_EQ(::lstat((copies + "/src dir/sub/up").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "links stay links";

    ASSERT_EQ(Run(FO_MOVE, {copies + "/src dir"}, {moved}), 0);
    EXPECT_EQ(Tree(moved + "/src dir"), before);
    EXPECT_NE(::access((copies + "/src dir").c_str(), F_OK), 0);
    EXPECT_TRUE(questions.failures.empty());
    EXPECT_TRUE(questions.asked.empty());
    // Finished is called once per operation, here for the copy and for the move.
    EXPECT_EQ(questions.finished, 2);
    EXPECT_GT(questions.progressCalls, 0);
}

// Copies a, b and c into a folder that already has a and b, so two questions at most are due and c
// is never in dispute.
TEST_F(FileOperationTest, OverwriteAnswersDecidePerFile) {
    struct Case {
        const char* name;
        std::vector<int> answers;
        std::map<std::string, std::string> expected; // of the target afterwards
        int result;
        BOOL aborted;
    };
    // A "no" skips that file and sets the aborted flag, yet the result stays 0. Only cancel
    // returns ECANCELED: with answers 6 and 2, a is replaced, b stays old and c is not reached, so
    // it is missing from the expected tree.
    const std::vector<Case> cases = {
        {"yes each", {6, 6}, {{"a", "new a"}, {"b", "new b"}, {"c", "new c"}}, 0, FALSE},
        {"no then yes", {7, 6}, {{"a", "old a"}, {"b", "new b"}, {"c", "new c"}}, 0, TRUE},
        {"yes to all", {FileOperationQuestions::kYesToAll}, {{"a", "new a"}, {"b", "new b"}, {"c", "new c"}}, 0, FALSE},
        {"no to all", {FileOperationQuestions::kNoToAll}, {{"a", "old a"}, {"b", "old b"}, {"c", "new c"}}, 0, TRUE},
        {"cancel", {6, 2}, {{"a", "new a"}, {"b", "old b"}}, ECANCELED, TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = TestPath(std::string("ovr/") + c.name, true);
        for (const char* n : {"a", "b", "c"})
            WriteFile(root + "/src/" + n, std::string("new ") + n);
        WriteFile(root + "/dst/a", "old a");
        WriteFile(root + "/dst/b", "old b");
        questions.overwrite.assign(c.answers.begin(), c.answers.end());
        questions.asked.clear();
        EXPECT_EQ(Run(FO_COPY, {root + "/src/a", root + "/src/b", root + "/src/c"}, {root + "/dst"}), c.result);
        EXPECT_EQ(op.fAnyOperationsAborted, c.aborted);
        EXPECT_EQ(Tree(root + "/dst"), c.expected);
        // Leftover answers mean too few questions. Too many would show above, as an empty script
        // answers cancel, so together the checks fix how often the user is asked.
        EXPECT_TRUE(questions.overwrite.empty()) << "every scripted answer was asked for";
    }
}

TEST_F(FileOperationTest, CopyIntoItsOwnFolderTakesANewName) {
    const std::string root = TestPath("own", true);
    WriteFile(root + "/report.txt", "r");
    // Takes the first free-looking number, so the copy of report.txt has to go on to (3).
    WriteFile(root + "/report (2).txt", "taken");
    TestPath("own/folder.d", true);

    ASSERT_EQ(Run(FO_COPY, {root + "/report.txt", root + "/folder.d"}, {root}, FOF_RENAMEONCOLLISION), 0);
    EXPECT_EQ(ReadFile(root + "/report (3).txt"), "r");
    // The number goes before a file's extension but after a folder's full name: folder.d becomes
    // "folder.d (2)", not "folder (2).d".
    EXPECT_EQ(::access((root + "/folder.d (2)").c_str(), F_OK), 0) << "a folder keeps its whole name";
    EXPECT_TRUE(questions.asked.empty());

    // Without the flag it is a failure that says so, and nothing changes.
    const auto before = Tree(root);
    // The message must name the file, and the unchanged tree shows that the source was not
    // truncated or replaced by itself.
    EXPECT_NE(Run(FO_COPY, {root + "/report.txt"}, {root}), 0);
    ASSERT_EQ(questions.failures.size(), 1u);
    EXPECT_NE(questions.failures[0].find("report.txt"), std::string::npos);
    EXPECT_EQ(Tree(root), before);
    // A move onto where it lies is nothing to do.
    EXPECT_EQ(Run(FO_MOVE, {root + "/report.txt"}, {root}), 0);
    EXPECT_EQ(Tree(root), before);

    // A link is an item of its own: two links to one file are no clash of a
    // file with itself.
    Link(root + "/report.txt", TestPath("own/links", true) + "/alias");
    // Both aliases lead to report.txt. A comparison that followed them would see one file as
    // source and target and refuse the copy.
    Link(root + "/report.txt", root + "/alias");
    questions.failures.clear();
    EXPECT_EQ(Run(FO_COPY, {root + "/alias"}, {root + "/links"}, FOF_NOCONFIRMATION), 0);
    EXPECT_TRUE(questions.failures.empty());
}

// Copies three items whose second holds an unreadable folder, so the order in the list decides
// what is done, undone and never started. A rename inside the volume is then tried both ways, and
// the source must end as it began.
TEST_F(FileOperationTest, FailuresStopAndLeaveTheRestAsItWas) {
    const std::string root = TestPath("fail", true);
    WriteFile(root + "/src/1 first", "one");
    WriteFile(root + "/src/2 tree/ok", "fine");
    WriteFile(root + "/src/2 tree/locked/secret", "s");
    WriteFile(root + "/src/3 last", "three");
    WriteFile(root + "/dst/kept", "k");
    const auto sourceBefore = Tree(root + "/src");
    {
        // The scope closes before the last Tree call, which has to read inside this folder again.
        hrbl::testing::UnreadableFolder locked(root + "/src/2 tree/locked");
        // Permission bits do not hold back a privileged user, and then there is no failure to
        // test.
        if (!locked.Ok())
            GTEST_SKIP() << "this system lets the test read any folder";
        const std::vector<std::string> from = {root + "/src/1 first", root + "/src/2 tree", root + "/src/3 last"};

        // The system's error code is the return value, while the text for the user names the
        // folder that stopped the copy.
        EXPECT_EQ(Run(FO_COPY, from, {root + "/dst"}), EACCES);
        ASSERT_EQ(questions.failures.size(), 1u);
        EXPECT_NE(questions.failures[0].find("locked"), std::string::npos) << questions.failures[0];
        EXPECT_NE(questions.failures[0].find("Permission denied"), std::string::npos);
        // The first item is done, the failed one left no half copy, the
        // last one was not reached.
        const std::map<std::string, std::string> expected = {{"kept", "k"}, {"1 first", "one"}};
        EXPECT_EQ(Tree(root + "/dst"), expected);

        // A move within the volume renames whole items: the tree goes at once.
        EXPECT_EQ(Run(FO_MOVE, {root + "/src/3 last"}, {root + "/dst"}), 0);
        EXPECT_EQ(ReadFile(root + "/dst/3 last"), "three");
        // Moved back so that the source can be compared with its first snapshot.
        EXPECT_EQ(Run(FO_MOVE, {root + "/dst/3 last"}, {root + "/src"}), 0);
    }
    EXPECT_EQ(Tree(root + "/src"), sourceBefore);
}

TEST_F(FileOperationTest, VanishedAndUnwritableItemsSayWhatFailed) {
    const std::string root = TestPath("gone", true);
    WriteFile(root + "/here", "h");
    struct Case {
        UINT func;
        std::vector<std::string> from;
        std::string to;
        const char* says;
    };
    // Besides missing sources, this has a folder copied into itself, which would go on copying its
    // own output, and a plain file given as the target folder.
    const std::vector<Case> cases = {
        {FO_COPY, {root + "/missing"}, root + "/dst", "No such file"},
        {FO_MOVE, {root + "/missing"}, root + "/dst", "No such file"},
        {FO_DELETE, {root + "/missing"}, "", "No such file"},
        {FO_COPY, {root}, root + "/inner", "inside the source folder"},
        {FO_COPY, {root + "/here"}, root + "/here", "Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from[0] + " -> " + c.to);
        questions.failures.clear();
        // For the delete case c.to is empty; MakeFileNameList drops empty names, so the target
        // list holds none.
        EXPECT_NE(Run(c.func, c.from, {c.to}, FOF_NOCONFIRMATION), 0);
        ASSERT_EQ(questions.failures.size(), 1u);
        EXPECT_NE(questions.failures[0].find(c.says), std::string::npos) << questions.failures[0];
    }
    EXPECT_EQ(ReadFile(root + "/here"), "h");
    // FOF_NOERRORUI keeps it quiet.
    questions.failures.clear();
    // The flag silences the report only; the caller still gets the error code.
    EXPECT_EQ(Run(FO_DELETE, {root + "/missing"}, {}, FOF_NOCONFIRMATION | FOF_NOERRORUI), ENOENT);
    EXPECT_TRUE(questions.failures.empty());
}

TEST_F(FileOperationTest, CancelledCopyLeavesNoHalfFile) {
    const std::string root = TestPath("cancel", true);
    // 8 MiB, so that the copy is not over before a progress call can fall inside it.
    WriteFile(root + "/big", std::string(8 << 20, 'b'));
    WriteFile(root + "/dst/old", "o");
    // Call 0 sleeps 150 ms and lets the copy go on; call 1 then comes due while the file is being
    // written and is the one that cancels. Both settings are needed to hit that moment.
    questions.pauseFirstProgress = true;
    questions.cancelAfterProgress = 1; // the first tick inside the file's copy
    EXPECT_EQ(Run(FO_COPY, {root + "/big"}, {root + "/dst"}), ECANCELED);
    EXPECT_TRUE(op.fAnyOperationsAborted);
    const std::map<std::string, std::string> expected = {{"old", "o"}};
    // Neither a partial "big" nor a temporary file may remain beside the old one.
    EXPECT_EQ(Tree(root + "/dst"), expected);
    EXPECT_TRUE(questions.failures.empty()) << "a cancel is no failure to report";
}

// Without FOF_ALLOWUNDO the items are removed for good: first refused, which must change nothing,
// then agreed to.
TEST_F(FileOperationTest, DeleteAsksAndGoesForGoodWithoutUndo) {
    const std::string root = TestPath("del", true);
    WriteFile(root + "/a", "a");
    WriteFile(root + "/tree/b", "b");
    // The delete has to remove this link and not walk through it into the root folder.
    Link("/", root + "/tree/root link");
    questions.deleteAnswer = FALSE;
    EXPECT_EQ(Run(FO_DELETE, {root + "/a", root + "/tree"}, {}), ECANCELED);
    EXPECT_EQ(questions.asked.size(), 1u) << "one question for the whole selection";
    EXPECT_EQ(ReadFile(root + "/a"), "a");
    questions.deleteAnswer = TRUE;
    EXPECT_EQ(Run(FO_DELETE, {root + "/a", root + "/tree"}, {}), 0);
    EXPECT_TRUE(Tree(root).empty());
    EXPECT_EQ(::access("/", F_OK), 0);
    // The trash stays empty, which shows that the items were deleted and not moved there.
    EXPECT_TRUE(ReadTrashEntries(UserTrashFolder()).empty());
}

// `gio trash --list` of the test's own data folder, one "name\toriginal"
// line per entry; empty when gio cannot list the trash here.
std::string GioTrashList() {
    const std::string out = TestPath("gio-list.txt");
    // Runs inside the test root on a session bus of its own. The timeout keeps a hanging bus or
    // gio from blocking the test, and errors are dropped because a failed command simply gives an
    // empty list.
    const std::string command = "cd " + hrbl::testing::Quote(hrbl::testing::TestRoot()) +
                                " && timeout 20 dbus-run-session -- gio trash --list > " + hrbl::testing::Quote(out) +
                                " 2>/dev/null";
    if (hrbl::testing::RunCommand(command) != 0)
        return {};
    // gio shows bytes outside printable ASCII as "\xNN".
    const std::string raw = ReadFile(out);
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // The bounds check lets a "\x" at the very end of the output pass through as plain text.
        auto hex = [&](std::size_t at) { return at < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[at])); };
        // Turns an escape such as "\x0a" back into its single byte. The step of 3 and the loop's
        // own increment skip all four characters, and with both digits checked stoi cannot throw.
        if (raw.compare(i, 2, "\\x") == 0 && hex(i + 2) && hex(i + 3)) {
            text += char(std::stoi(raw.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            text += raw[i];
        }
    }
    return text;
}

// Sends nine items to the trash and reads them back twice, through ReadTrashEntries and through
// gio as an independent reader. Then deletes one of them inside the trash, which must be final.
TEST_F(FileOperationTest, DeleteToTheTrashAsGioDoes) {
    const std::string root = TestPath("totrash", true);
    const std::vector<std::string> names = {"notes.txt", "notes.txt", "two words", "new\nline", "-dash",
                                            "Grüße ✓", "100%"};
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Two items of the same name, from two folders.
        const std::string folder = root + (i == 1 ? "/other" : "");
        WriteFile(folder + "/" + names[i], "content " + std::to_string(i));
        paths.push_back(folder + "/" + names[i]);
    }
    WriteFile(root + "/a folder/inside", "i");
    paths.push_back(root + "/a folder");
    Link("nowhere", root + "/dangling");
    paths.push_back(root + "/dangling");

    ASSERT_EQ(Run(FO_DELETE, paths, {}, FOF_ALLOWUNDO | FOF_NOCONFIRMATION), 0)
        << (questions.failures.empty() ? "" : questions.failures[0]);
    for (const std::string& path : paths) {
        // lstat again, because the dangling link would look absent to a check that follows links
        // even if it were still there.
        struct stat st {};
        EXPECT_NE(::lstat(path.c_str(), &st), 0) << path;
    }
    const std::string trash = UserTrashFolder();
    // "content 1" is the second notes.txt, so the first one kept the plain name and the later one
    // was renamed.
    EXPECT_EQ(ReadFile(trash + "/files/notes.2.txt"), "content 1") << "a taken name gets its number before the dot";
    std::map<std::string, std::string> originals;
    for (const TrashEntry& entry : ReadTrashEntries(trash))
        originals[entry.originalPath] = entry.key;
    // Keyed by original path, so two entries with the same path would shrink the map and show up
    // here.
    EXPECT_EQ(originals.size(), paths.size());
    for (const std::string& path : paths)
        EXPECT_EQ(originals.count(path), 1u) << path;

    const std::string listed = GioTrashList();
    // An empty list is excused on a developer's machine only; under CI the test goes on and the
    // searches below fail.
    if (listed.empty() && !hrbl::testing::UnderCi())
        GTEST_SKIP() << "gio cannot list the trash here (gvfs, dbus-run-session)";
    // The tab and the line break pin the whole field, so a path that is merely part of a longer
    // one does not count.
    for (const std::string& path : paths)
        EXPECT_NE(listed.find("\t" + path + "\n"), std::string::npos) << path << " in\n" << listed;

    // Deleting a trashed item there is for good, info file and all.
    std::string info;
    // The info file's path is fetched first, since the item has to be there for the lookup.
    ASSERT_TRUE(IsTrashedItemPath(trash + "/files/notes.2.txt", &info));
    EXPECT_EQ(Run(FO_DELETE, {trash + "/files/notes.2.txt"}, {}, FOF_ALLOWUNDO | FOF_NOCONFIRMATION), 0);
    EXPECT_NE(::access(info.c_str(), F_OK), 0);
    EXPECT_EQ(ReadTrashEntries(trash).size(), paths.size() - 1);
}

// A folder on another volume than the test root (tmpfs /dev/shm), removed
// with what was made there; empty when there is none.
class OtherVolume {
public:
    OtherVolume() {
        struct stat shm {}, root {};
        char pattern[] = "/dev/shm/hrbl-fileop-XXXXXX";
        // The order matters: mkdtemp runs last, so no folder is made when /dev/shm is missing or
        // is the same device as the test root. On any of these m_path stays empty and the tests
        // skip.
        if (::stat("/dev/shm", &shm) != 0 || ::stat(hrbl::testing::TestRoot().c_str(), &root) != 0 ||
            shm.st_dev == root.st_dev || !::mkdtemp(pattern))
            return;
        m_path = pattern;
        // Remembers whether the volume already had a trash folder; the destructor removes it only
        // if it did not, so that a user's own trash survives the test.
        m_hadTrash = ::access(m_trash.c_str(), F_OK) == 0;
    }
    ~OtherVolume() {
        if (m_path.empty())
            return;
        hrbl::testing::RunCommand("rm -rf " + hrbl::testing::Quote(m_path));
        if (!m_hadTrash)
            hrbl::testing::RunCommand("rm -rf " + hrbl::testing::Quote(m_trash));
    }
    const std::string& path() const { return m_path; }
    const std::string& trash() const { return m_trash; }

private:
    std::string m_path;
    // The per-user trash at the top of a volume, for user id 1000 /dev/shm/.Trash-1000. Member
    // initializers run before the constructor body, which already uses this.
    std::string m_trash = "/dev/shm/.Trash-" + std::to_string(::getuid());
    bool m_hadTrash = false;
};

// A rename cannot cross volumes, so the move has to copy everything and only then remove the
// source. The test checks a full move, one that fails half-way, and the trash of the other volume.
TEST_F(FileOperationTest, MovesAcrossVolumesCopyWholeThenRemove) {
    OtherVolume other;
    if (other.path().empty())
        GTEST_SKIP() << "no second volume here";
    const std::string src = MakeOddFolder("across");
    const auto before = Tree(src);
    ASSERT_EQ(Run(FO_MOVE, {src}, {other.path()}), 0) << (questions.failures.empty() ? "" : questions.failures[0]);
    EXPECT_EQ(Tree(other.path() + "/src dir"), before);
    EXPECT_NE(::access(src.c_str(), F_OK), 0);

    // A failure on the way leaves the source whole and no half copy there.
    ASSERT_EQ(Run(FO_MOVE, {other.path() + "/src dir"}, {TestPath("across")}), 0);
    {
        // The locked folder lies deep in the tree, so the failure comes when the copy is already
        // under way and its beginnings have to be cleaned up.
        hrbl::testing::UnreadableFolder locked(src + "/sub/deeper");
        if (!locked.Ok())
            GTEST_SKIP() << "this system lets the test read any folder";
        EXPECT_EQ(Run(FO_MOVE, {src}, {other.path()}), EACCES);
    }
    // Compared after the guard's scope, as Tree must read the locked folder too.
    EXPECT_EQ(Tree(src), before);
    EXPECT_TRUE(Tree(other.path()).empty());

    // The volume's own trash takes its items, with paths relative to it.
    // A name of this run's own, as the volume's trash may be shared.
    const std::string name = "to trash " + other.path().substr(other.path().rfind('-') + 1);
    // The name ends in the random part of the temporary folder, so an entry left by another run
    // cannot be mistaken for this one.
    WriteFile(other.path() + "/" + name, "t");
    ASSERT_EQ(Run(FO_DELETE, {other.path() + "/" + name}, {}, FOF_ALLOWUNDO | FOF_NOCONFIRMATION), 0)
        << (questions.failures.empty() ? "" : questions.failures[0]);
    // (The Recycle Bin folder reads the home trash only, so the files are read here.)
    EXPECT_EQ(ReadFile(other.trash() + "/files/" + name), "t");
    const std::string info = ReadFile(other.trash() + "/info/" + name + ".trashinfo");
    // Cuts the mount point and its slash, which leaves "hrbl-fileop-" with its random ending, a
    // slash and the name.
    const std::string relative = other.path().substr(std::strlen("/dev/shm/")) + "/" + name;
    // Matches the complete Path line, so an absolute path or an unescaped blank would not pass.
    const bool found = info.find("\nPath=" + EscapeTrashPath(relative) + "\n") != std::string::npos;
    EXPECT_TRUE(found) << info;
}

TEST(TrashPathTest, EscapesAsTheDesktopDoes) {
    // Escaping works on UTF-8 bytes, so "ü" becomes %C3%BC. Slashes, letters, digits and -._~ stay
    // as they are, while quotes, brackets and the exclamation mark are escaped.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/home/u/a b.txt", "/home/u/a%20b.txt"},
        {"/x/100%", "/x/100%25"},
        {"/x/new\nline", "/x/new%0Aline"},
        {"/x/Grüße", "/x/Gr%C3%BC%C3%9Fe"},
        {"/x/it's (1)!", "/x/it%27s%20%281%29%21"},
        {"/x/-._~", "/x/-._~"},
    };
    for (const auto& [path, escaped] : cases) {
        EXPECT_EQ(EscapeTrashPath(path), escaped);
        std::string decoded, date;
        // The way back: parsing a whole info file has to return the path before escaping.
        ASSERT_TRUE(ParseTrashInfo("[Trash Info]\nPath=" + escaped + "\nDeletionDate=2026-01-01T00:00:00\n", decoded,
                                   date));
        EXPECT_EQ(decoded, path);
    }
}

TEST(FileDropMimeTest, FilesRoundTripThroughEveryForm) {
    // Names that clash with the formats' own syntax: line breaks, percent, # and ?. The last is
    // 4095 bytes long, the most that fits PATH_MAX with its NUL.
    const std::vector<std::string> paths = {"/tmp/a b", "/tmp/Grüße ✓", "/tmp/new\nline", "/tmp/100%#?",
                                            "/" + std::string(4094, 'p')};
    EXPECT_EQ(DecodeUriList(EncodeUriList(paths)), paths);
    std::vector<std::string> back;
    bool cut = false;
    ASSERT_TRUE(DecodeGnomeCopiedFiles(EncodeGnomeCopiedFiles(paths, true), back, cut));
    EXPECT_TRUE(cut);
    EXPECT_EQ(back, paths);
    // cut is still true from the call before, so this also shows that decoding a plain copy clears
    // it.
    ASSERT_TRUE(DecodeGnomeCopiedFiles(EncodeGnomeCopiedFiles(paths, false), back, cut));
    EXPECT_FALSE(cut);
    EXPECT_TRUE(DecodeKdeCutSelection(EncodeKdeCutSelection(true)));
    EXPECT_FALSE(DecodeKdeCutSelection(EncodeKdeCutSelection(false)));

    // The CF_HDROP block is as long as its paths, whatever their length.
    HGLOBAL block = MakeDropFilesBlock(paths);
    ASSERT_NE(block, nullptr);
    // A 20-byte header and the NUL that ends the list; each path then adds its bytes and a NUL of
    // its own.
    std::size_t bytes = 20 + 1;
    for (const std::string& p : paths)
        bytes += p.size() + 1;
    EXPECT_EQ(GlobalSize(block), bytes);
    EXPECT_EQ(ReadDropFilesBlock(block), paths);
    GlobalFree(block);
    EXPECT_EQ(MakeDropFilesBlock({}), nullptr);
}

TEST(FileDropMimeTest, ForeignUriListsTakeOnlyLocalFiles) {
    struct Case {
        const char* text;
        std::vector<std::string> paths;
    };
    // Local means an empty host or localhost. Other hosts and schemes, comments, broken escapes,
    // an encoded NUL and relative paths are skipped one by one, without losing the good entries
    // after them; the last line needs no line break.
    const std::vector<Case> cases = {
        {"file:///a/b\r\nfile:///c%20d\r\n", {"/a/b", "/c d"}},
        {"# comment\nfile://localhost/x\nhttp://host/y\nfile://otherhost/z\n", {"/x"}},
        {"FILE:///upper\n", {"/upper"}},
        {"file:///bad%zz\nfile:///nul%00x\nfile:relative\nfile:///ok", {"/ok"}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeUriList(c.text), c.paths) << c.text;
    std::vector<std::string> paths;
    // Starts as true so that the false expected below must come from the decoder. The first text
    // is refused because it lacks the leading "copy" or "cut" line.
    bool cut = true;
    EXPECT_FALSE(DecodeGnomeCopiedFiles("file:///a\n", paths, cut));
    ASSERT_TRUE(DecodeGnomeCopiedFiles("copy\nfile:///a\nfile:///b\n", paths, cut));
    EXPECT_FALSE(cut);
    EXPECT_EQ(paths, (std::vector<std::string>{"/a", "/b"}));
}

TEST(FileNameListTest, SplitsAtMostTheGivenBytes) {
    // The empty name is left out, as an empty string marks the end of the list and would hide "/b
    // c".
    const std::string list = MakeFileNameList({"/a", "", "/b c"});
    // 2 + 1 + 4 + 1 bytes for the names with their NULs, and 1 for the closing NUL. The length is
    // given because the string constructor would otherwise stop at the first NUL.
    EXPECT_EQ(list, std::string("/a\0/b c\0\0", 9));
    EXPECT_EQ(SplitFileNameList(list.c_str()), (std::vector<std::string>{"/a", "/b c"}));
    // Has no final NUL at all, so only the given size keeps the reader inside the array; the
    // unfinished last name still counts.
    const char cutShort[] = {'/', 'x', '\0', '/', 'y', 'y'};
    EXPECT_EQ(SplitFileNameList(cutShort, sizeof cutShort), (std::vector<std::string>{"/x", "/yy"}));
}

} // namespace

namespace {

TEST(FileDropMimeTest, DragQueryFileCountsMeasuresAndCuts) {
    HGLOBAL block = MakeDropFilesBlock({"/tmp/a b.txt", "/srv/x"});
    ASSERT_NE(block, nullptr);
    // Index 0xFFFFFFFF asks for the number of files. A null buffer asks for a name's length
    // without its NUL, 12 for "/tmp/a b.txt".
    EXPECT_EQ(DragQueryFileA(block, 0xFFFFFFFFu, nullptr, 0), 2u);
    EXPECT_EQ(DragQueryFileA(block, 0, nullptr, 0), 12u);
    // size includes the NUL and copied does not: 7 is just enough for the six bytes of "/srv/x",
    // while 4 leaves room for "/sr".
    struct Case {
        UINT index;
        UINT size;
        UINT copied;
        const char* text;
    } cases[] = {
        {0, 64, 12, "/tmp/a b.txt"},
        {1, 7, 6, "/srv/x"},
        {1, 4, 3, "/sr"}, // cut to the buffer, still NUL-ended
        {2, 64, 0, ""},   // past the list
    };
    for (const Case& c : cases) {
        char out[64];
        // The filler would expose a missing NUL in the comparison. The first byte is cleared for
        // the index past the list, where the buffer may be left untouched.
        std::memset(out, '#', sizeof out);
        out[0] = '\0';
        EXPECT_EQ(DragQueryFileA(block, c.index, out, c.size), c.copied) << c.index << " " << c.size;
        EXPECT_STREQ(out, c.text);
    }
    char untouched = 'z';
    // A real buffer of size 0 is not a request for the length: it returns 0 and not even a NUL is
    // written.
    EXPECT_EQ(DragQueryFileA(block, 0, &untouched, 0), 0u);
    EXPECT_EQ(untouched, 'z');
    GlobalFree(block);
    EXPECT_EQ(DragQueryFileA(nullptr, 0xFFFFFFFFu, nullptr, 0), 0u);
}

} // namespace
