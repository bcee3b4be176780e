// The local file operations as the views use them, over real folders: jobs
// on worker threads whose questions wait for the user-interface thread,
// the completion message and the wait that serves messages, the flags a
// job runs with, deletes to the trash and for good, a file that vanishes
// mid-job, the shell folder operations with their change notices, and the
// file clipboard in this process.
#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <QApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include "filemanager/delconfirmdlg.h"
#include "filemanager/fileclipboard.h"
#include "filemanager/fileopjobs.h"
#include "filemanager/fileopquestions.h"
#include "filemanager/shellfolder.h"
#include "platform/base/changenotify.h"
#include "platform/base/filedropmime.h"
#include "platform/base/memory.h"
#include "platform/base/messages.h"
#include "platform/base/modal.h"
#include "platform/base/sync.h"
#include "platform/base/trashfolder.h"
#include "platform/ui/tests/uitestsupport.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"

namespace modal = win::modal_testing;
using hrbl::testing::ReadFile;
using hrbl::testing::TestPath;
using hrbl::testing::Tree;
using hrbl::testing::WriteFile;
using win::ModalKind;

namespace {

// 0x0400 is WM_USER, where the message numbers a window may define for itself begin. Both numbers
// must differ from each other and from WM_FILEOP_DONE, because a single map dispatches all three.
constexpr win::UINT WM_TEST_PING = 0x0400 + 7;
constexpr win::UINT WM_TEST_NOTICE = 0x0400 + 8;

// Stands in for a local view: receives WM_FILEOP_DONE and change notices.
class ViewStandIn : public win::WindowTarget {
public:
    // The third entry in two of the rows is the function that frees what lParam points to when a
    // message never reaches its handler. A message that carries a heap object needs one, or a
    // window destroyed early leaks the object. The ping carries nothing and has none.
    const win::MessageMap* GetMessageMap() const override {
        static const win::MessageMapOf<ViewStandIn> map{
            {WM_FILEOP_DONE, &ViewStandIn::OnDone, FreeFileOpJob},
            {WM_TEST_PING, &ViewStandIn::OnPing},
            {WM_TEST_NOTICE, &ViewStandIn::OnNotice, win::FreeShellChangeNotice},
        };
        return &map;
    }
    // Records the outcome for the test, then passes the message on to the job list that started
    // the job, as a view has to. A nonzero wParam means the job succeeded. Tests read successes in
    // the order in which completions were served, not the order in which jobs were started.
    win::LRESULT OnDone(win::WPARAM wParam, win::LPARAM lParam) {
        int result = 0;
        successes.push_back(wParam != 0);
        win::LRESULT r = jobs.OnFileOpDone(wParam, lParam, &result);
        results.push_back(result);
        return r;
    }
    win::LRESULT OnPing(win::WPARAM, win::LPARAM) {
        ++pings;
        return 0;
    }
    // The handler owns the notice once it is delivered and must delete it. The text is built
    // first, as the event number, a space and the first path, which is the form the expected lists
    // in the tests are written in.
    win::LRESULT OnNotice(win::WPARAM, win::LPARAM lParam) {
        auto* notice = reinterpret_cast<win::ShellChangeNotice*>(lParam);
        notices.push_back(std::to_string(notice->event) + " " + notice->path1);
        delete notice;
        return 0;
    }

    // The job list belongs to the view, so it must outlive any wait on it and goes when the view
    // is deleted.
    CFileOpJobs jobs;
    std::vector<bool> successes;
    std::vector<int> results;
    std::vector<std::string> notices;
    int pings = 0;
};

// Gives each test a new view with its own message window, so completions, notices and counts start
// from nothing. The view is made before the window that delivers to it and deleted after it.
class FileOps : public ::testing::Test {
protected:
    void SetUp() override {
        hrbl::testing::EnsureGuiApp();
        InstallFileOperationQuestions();
        view = new ViewStandIn;
        hwnd = win::CreateMessageWindow(view);
        ASSERT_NE(hwnd, nullptr);
    }
    void TearDown() override {
        // The order matters: running jobs may still need this thread to answer a question or take
        // a completion, so they are waited for while the window, the view and the installed
        // questions all exist. Only then is the window destroyed, and after it the view it
        // delivers to.
        view->jobs.WaitForFileOperations();
        win::DestroyWindow(hwnd);
        delete view;
        RemoveFileOperationQuestions();
    }
    // Serves messages for a while, as the program's loop would.
    static void Serve(int milliseconds) {
        // Each round serves both the window messages and Qt's events, then sleeps 10 ms, so
        // Serve(50) makes 5 rounds. The division drops the remainder, and a value under 10 would
        // serve nothing.
        for (int i = 0; i < milliseconds / 10; ++i) {
            PumpPendingMessages();
            QCoreApplication::processEvents();
            ::usleep(10000);
        }
    }

    ViewStandIn* view = nullptr;
    win::HWND hwnd = nullptr;
};

TEST_F(FileOps, QuestionsWaitForTheUserInterfaceThread) {
    const std::string root = TestPath("ask", true);
    WriteFile(root + "/src/a", "new a");
    WriteFile(root + "/src/b", "new b");
    WriteFile(root + "/dst/a", "old a");
    // One answer is enough for two files: only a exists in the target folder, so b is copied
    // without a question.
    modal::Script(ModalKind::Dialog, CDelConfirmDlg::kCaption, {CDelConfirmDlg::kYes, {}});

    const std::string list = win::MakeFileNameList({root + "/src/a", root + "/src/b"});
    const std::string target = root + "/dst";
    // The target's length counts its terminating NUL, hence the + 1; the source list is passed
    // with the full size that MakeFileNameList gave it.
    ASSERT_TRUE(view->jobs.StartFileOpJob(hwnd, list.data(), list.size(), target.c_str(), target.size() + 1,
                                          win::FO_COPY));
    EXPECT_EQ(view->jobs.RunningCount(), 1);
    // A timeout of 0 only polls the event. WAIT_TIMEOUT means it is clear, which is its state
    // while a job runs.
    EXPECT_EQ(win::WaitForSingleObject(view->jobs.OperationEvent(), 0), win::WAIT_TIMEOUT);
    // Not served, the question waits, and so does the job.
    ::usleep(300000);
    // This thread slept without serving messages, so the old content and the unused answer show
    // that the worker neither asked on its own thread nor went ahead without an answer.
    EXPECT_EQ(ReadFile(target + "/a"), "old a");
    EXPECT_EQ(modal::PendingScripts(), 1u);

    // The ping is already queued when the wait begins, so it can be counted only if the wait
    // dispatches messages itself. The same dispatching lets the overwrite question appear; a wait
    // that merely blocked would never end, since the job waits for this thread.
    win::PostMessage(hwnd, WM_TEST_PING, 0, 0);
    view->jobs.WaitForFileOperations();
    EXPECT_EQ(view->pings, 1) << "the window kept answering while it waited";
    EXPECT_EQ(modal::PendingScripts(), 0u);
    EXPECT_EQ(ReadFile(target + "/a"), "new a");
    EXPECT_EQ(ReadFile(target + "/b"), "new b");
    EXPECT_EQ(view->jobs.RunningCount(), 0);
    EXPECT_EQ(win::WaitForSingleObject(view->jobs.OperationEvent(), 0), win::WAIT_OBJECT_0);
    EXPECT_EQ(view->successes, std::vector<bool>{true});
    const auto seen = modal::Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].caption, CDelConfirmDlg::kCaption);
}

TEST_F(FileOps, TwoJobsSignalOnlyAfterBoth) {
    const std::string root = TestPath("two", true);
    // 4 << 20 is 4,194,304 bytes for each file, which gives the jobs some length, so that their
    // completions have a chance of being seen apart.
    WriteFile(root + "/one/big", std::string(4 << 20, '1'));
    WriteFile(root + "/two/big", std::string(4 << 20, '2'));
    ASSERT_TRUE(view->jobs.StartJob(hwnd, kFileOpPlain, {root + "/one/big"}, root + "/dst1", win::FO_COPY));
    ASSERT_TRUE(view->jobs.StartJob(hwnd, kFileOpPlain, {root + "/two/big"}, root + "/dst2", win::FO_MOVE));
    EXPECT_EQ(view->jobs.RunningCount(), 2);
    // The first completion alone leaves the event clear.
    while (view->successes.empty())
        Serve(10);
    // Both completions can arrive within the same Serve round. Then successes already holds two
    // entries and the state in between can no longer be observed, so the event is checked only
    // when exactly one has come.
    if (view->successes.size() == 1) {
        EXPECT_EQ(win::WaitForSingleObject(view->jobs.OperationEvent(), 0), win::WAIT_TIMEOUT);
    }
    view->jobs.WaitForFileOperations();
    EXPECT_EQ(view->successes, (std::vector<bool>{true, true}));
    EXPECT_EQ(win::WaitForSingleObject(view->jobs.OperationEvent(), 0), win::WAIT_OBJECT_0);
    EXPECT_EQ(ReadFile(root + "/dst1/big").size(), std::size_t(4 << 20));
    EXPECT_EQ(ReadFile(root + "/dst2/big"), std::string(4 << 20, '2'));
    EXPECT_NE(::access((root + "/two/big").c_str(), F_OK), 0);
}

TEST_F(FileOps, AQuitDuringTheWaitIsKeptForTheLoop) {
    const std::string root = TestPath("quit", true);
    WriteFile(root + "/big", std::string(4 << 20, 'q'));
    ASSERT_TRUE(view->jobs.StartJob(hwnd, kFileOpPlain, {root + "/big"}, root + "/dst", win::FO_COPY));
    // The quit is pending before the wait starts. A wait that took it as its own end would return
    // with the job still counted, and one that swallowed it would leave the program's loop
    // running.
    win::PostQuitMessage(0);
    view->jobs.WaitForFileOperations();
    EXPECT_EQ(view->jobs.RunningCount(), 0) << "the wait lasts until the job has ended";
    EXPECT_EQ(view->successes, std::vector<bool>{true});
    win::MSG msg{};
    // The null window and the 0, 0 range accept any message, so the first call must find the quit
    // and the second must find the queue empty.
    ASSERT_TRUE(win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE));
    EXPECT_EQ(msg.message, win::WM_QUIT);
    EXPECT_FALSE(win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) << "one quit, not one per round";
}

// No job is started here: a record is filled by hand and FileOpJobFlags is asked what it would run
// with. FOF_ALLOWUNDO is in each row; the rename flag joins it only for a copy of the copy-move
// kind whose target is the source's own folder.
TEST_F(FileOps, TheKindDecidesTheFlags) {
    struct Case {
        win::DWORD kind;
        win::UINT operation;
        const char* source;
        const char* target;
        win::FILEOP_FLAGS flags;
    };
    const win::FILEOP_FLAGS undo = win::FOF_ALLOWUNDO, rename = win::FOF_RENAMEONCOLLISION;
    // The source /d/a.txt lies in /d, so the targets /d and /d/ both count as its own folder and a
    // trailing slash makes no difference. /D and /e are other folders, and a plain copy into /d
    // gets no rename flag either.
    const std::vector<Case> cases = {
        {kFileOpCopyMove, win::FO_COPY, "/d/a.txt", "/d", win::FILEOP_FLAGS(undo | rename)},
        {kFileOpCopyMove, win::FO_COPY, "/d/a.txt", "/d/", win::FILEOP_FLAGS(undo | rename)},
        {kFileOpCopyMove, win::FO_COPY, "/d/a.txt", "/D", undo}, // names differ by case here
        {kFileOpCopyMove, win::FO_COPY, "/d/a.txt", "/e", undo},
        {kFileOpCopyMove, win::FO_MOVE, "/d/a.txt", "/d", undo}, // a move decides the clash itself
        {kFileOpPlain, win::FO_COPY, "/d/a.txt", "/d", undo},
        {kFileOpPlain, win::FO_DELETE, "/d/a.txt", "", undo},
    };
    for (const Case& c : cases) {
        FileOpJob job;
        job.kind = c.kind;
        job.operation = c.operation;
        const std::string list = win::MakeFileNameList({c.source});
        job.sourceList.assign(list.begin(), list.end());
        // The target is stored with its terminating NUL, so "/d" becomes 3 bytes and the delete's
        // empty target becomes a single NUL.
        job.target.assign(c.target, c.target + std::strlen(c.target) + 1);
        EXPECT_EQ(FileOpJobFlags(job), c.flags) << c.kind << " " << c.operation << " " << c.target;
    }
}

TEST_F(FileOps, CopyHereIntoItsOwnFolderMakesACopy) {
    const std::string root = TestPath("here", true);
    WriteFile(root + "/photo.jpg", "p");
    const std::string list = win::MakeFileNameList({root + "/photo.jpg"});
    // A target length of 0 is accepted here for a NUL-terminated path, unlike the explicit length
    // that the first test passes to StartFileOpJob.
    ASSERT_TRUE(view->jobs.StartCopyMoveJob(hwnd, list.data(), list.size(), root.c_str(), 0, win::FO_COPY));
    ASSERT_TRUE(view->jobs.StartCopyMoveJob(hwnd, list.data(), list.size(), root.c_str(), 0, win::FO_MOVE));
    view->jobs.WaitForFileOperations();
    // The copy adds "photo (2).jpg" beside the original. The move onto the file's own place
    // changes nothing and still reports success, so exactly two files remain.
    const std::map<std::string, std::string> expected = {{"photo.jpg", "p"}, {"photo (2).jpg", "p"}};
    EXPECT_EQ(Tree(root), expected);
    EXPECT_EQ(view->successes, (std::vector<bool>{true, true}));
}

TEST_F(FileOps, DeletesGoToTheTrashOrForGood) {
    const std::string root = TestPath("del", true);
    WriteFile(root + "/to trash", "t");
    WriteFile(root + "/for good/inside", "g");
    ASSERT_TRUE(StartDeleteJob(view->jobs, hwnd, {root + "/to trash"}, win::FALSE));
    // The last argument chooses: FALSE sends the paths to the trash, TRUE deletes them for good,
    // here a folder with its contents.
    ASSERT_TRUE(StartDeleteJob(view->jobs, hwnd, {root + "/for good"}, win::TRUE));
    view->jobs.WaitForFileOperations();
    EXPECT_TRUE(Tree(root).empty());
    const auto entries = win::ReadTrashEntries(win::UserTrashFolder());
    // One entry shows two things at once: the first path reached the trash and the second did not.
    // The count relies on the trash being empty when the test starts.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].originalPath, root + "/to trash");
    EXPECT_EQ(ReadFile(entries[0].filesPath), "t");
    EXPECT_EQ(modal::Seen().size(), 0u) << "the views asked their own question before";
}

TEST_F(FileOps, AFileThatVanishesMidJobIsReportedAndTheRestStays) {
    const std::string root = TestPath("vanish", true);
    for (const char* n : {"1", "2", "3"})
        WriteFile(root + "/src/" + n, n);
    WriteFile(root + "/dst/2", "old");
    // While the overwrite question for 2 is open, 3 goes away.
    modal::SetStrict(false);
    // A scripted answer could not remove a file while the question is open, so a presenter takes
    // its place. It agrees to the overwrite and answers OK to whatever else appears, here the
    // error message. It holds root by reference and therefore has to be unset before the test
    // returns.
    win::SetModalPresenter([&](const win::ModalRequest& request) {
        win::ModalAnswer answer;
        if (request.caption == CDelConfirmDlg::kCaption) {
            ::unlink((root + "/src/3").c_str());
            answer.result = CDelConfirmDlg::kYes;
        } else {
            answer.result = win::IDOK;
        }
        return answer;
    });
    ASSERT_TRUE(view->jobs.StartJob(hwnd, kFileOpCopyMove, {root + "/src/1", root + "/src/2", root + "/src/3"},
                                    root + "/dst", win::FO_COPY));
    view->jobs.WaitForFileOperations();
    win::SetModalPresenter(nullptr);

    // One missing file makes the whole job a failure, although 1 and 2 were copied and are kept.
    EXPECT_EQ(view->successes, std::vector<bool>{false});
    const auto seen = modal::Seen();
    // The first request is the overwrite question for 2, the second the error for 3, which must
    // name the path and the reason.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].kind, ModalKind::MessageBox);
    EXPECT_NE(seen[1].text.find(root + "/src/3"), std::string::npos) << seen[1].text;
    EXPECT_NE(seen[1].text.find("No such file"), std::string::npos) << seen[1].text;
    const std::map<std::string, std::string> expected = {{"1", "1"}, {"2", "2"}};
    EXPECT_EQ(Tree(root + "/dst"), expected);
}

TEST_F(FileOps, AJobThatEndsAfterItsViewIsFreed) {
    const std::string root = TestPath("late", true);
    WriteFile(root + "/f", std::string(1 << 20, 'f'));
    // This view is separate from the fixture's, whose window must survive until TearDown. Its
    // window is destroyed while the copy may still be running, so the completion has no handler to
    // go to; the test therefore serves messages for a fixed time instead of calling
    // WaitForFileOperations.
    auto* gone = new ViewStandIn;
    win::HWND goneHwnd = win::CreateMessageWindow(gone);
    ASSERT_TRUE(gone->jobs.StartJob(goneHwnd, kFileOpPlain, {root + "/f"}, root + "/dst", win::FO_COPY));
    win::DestroyWindow(goneHwnd);
    // The job's record goes with the message (the sanitizer's leak check
    // sees it otherwise); its count goes with the view.
    Serve(300);
    delete gone;
    EXPECT_EQ(ReadFile(root + "/dst/f").size(), std::size_t(1 << 20));
}

// Frees an item list at the end of the scope. The tests declare these before the CShellFolder
// objects built from them, so the lists are destroyed last.
struct List {
    win::LPITEMIDLIST p = nullptr;
    ~List() { win::ILFree(p); }
};

List Parse(const std::string& path) {
    List list;
    // A gtest ASSERT needs a function that returns void, so a path that fails to parse is reported
    // here and the caller carries on.
    EXPECT_EQ(win::SHParseDisplayName(path.c_str(), &list.p, nullptr), win::S_OK) << path;
    return list;
}

TEST_F(FileOps, UniqueNamesForNewFoldersAndItems) {
    struct Case {
        std::vector<std::string> present;
        win::BOOL folder;
        const char* name;
    };
    // The rule behind the rows: names compare without regard to case, the plain name is taken if
    // free, and otherwise the lowest free number from 1. With "NEW FOLDER" and "New Folder 2"
    // present, the plain name is taken and 1 is free, giving "New Folder 1". ".New Item" is a
    // different name and blocks nothing.
    const std::vector<Case> cases = {
        {{}, win::TRUE, "New Folder"},
        {{}, win::FALSE, "New Item"},
        {{"New Folder", "new folder 1"}, win::TRUE, "New Folder 2"},
        {{"NEW FOLDER", "New Folder 2"}, win::TRUE, "New Folder 1"},
        {{".New Item", "New Item 1"}, win::FALSE, "New Item"},
        {{"new item", "New Item 1", "New Item 2"}, win::FALSE, "New Item 3"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own folder, so names from one cannot block another. The names present
        // are written as files even where a folder name is wanted: a file blocks it too.
        const std::string folder = TestPath("unique/" + std::to_string(n++), true);
        for (const std::string& name : c.present)
            WriteFile(folder + "/" + name, "");
        List list = Parse(folder);
        CShellFolder shell(list.p);
        ASSERT_TRUE(shell.IsUsable());
        // The starting text would show up in the comparison if the call reported success without
        // writing a name.
        char buffer[260] = "unchanged";
        EXPECT_EQ(shell.MakeUniqueName(c.folder, buffer, sizeof buffer), win::S_OK);
        EXPECT_STREQ(buffer, c.name);
    }
}

TEST_F(FileOps, CopyItemsFromAnnouncesOnlyWhatIsThere) {
    const std::string root = TestPath("shell", true);
    WriteFile(root + "/from/one", "1");
    WriteFile(root + "/from/two words", "2");
    WriteFile(root + "/from/sub/inner", "i");
    TestPath("shell/to", true);
    // Registration comes before the first copy, so that no notice is missed. Notices arrive as
    // posted messages, which is why Serve has to run before the list is compared.
    const win::ULONG registration = win::SHChangeNotifyRegister(hwnd, WM_TEST_NOTICE);
    List fromList = Parse(root + "/from"), toList = Parse(root + "/to");
    CShellFolder from(fromList.p), to(toList.p);
    List one = Parse(root + "/from/one"), two = Parse(root + "/from/two words"), sub = Parse(root + "/from/sub");

    win::LPCITEMIDLIST files[] = {one.p, two.p};
    EXPECT_EQ(to.CopyItemsFrom(&from, files, 2, win::FALSE), win::S_OK);
    win::LPCITEMIDLIST folders[] = {sub.p};
    // TRUE moves the items: the folder is announced as made in the target and then as removed from
    // the source. The files above were passed with FALSE and bring only their creation.
    EXPECT_EQ(to.CopyItemsFrom(&from, folders, 1, win::TRUE), win::S_OK);
    Serve(50);
    const std::vector<std::string> expected = {
        std::to_string(win::SHCNE_CREATE) + " " + root + "/to/one",
        std::to_string(win::SHCNE_CREATE) + " " + root + "/to/two words",
        std::to_string(win::SHCNE_MKDIR) + " " + root + "/to/sub",
        std::to_string(win::SHCNE_RMDIR) + " " + root + "/from/sub",
    };
    EXPECT_EQ(view->notices, expected);
    EXPECT_EQ(ReadFile(root + "/to/sub/inner"), "i");

    // A copy that fails says so, and announces nothing it did not make.
    view->notices.clear();
    ::unlink((root + "/from/one").c_str());
    modal::Script(ModalKind::MessageBox, "No such file", {win::IDOK, {}});
    EXPECT_EQ(to.CopyItemsFrom(&from, files, 2, win::FALSE), win::E_FAIL);
    // A refused overwrite is no success either.
    modal::Script(ModalKind::Dialog, CDelConfirmDlg::kCaption, {CDelConfirmDlg::kNo, {}});
    win::LPCITEMIDLIST second[] = {two.p};
    // A refusal gives S_FALSE, not E_FAIL. As S_FALSE passes the usual SUCCEEDED test, a caller
    // who needs to know that the item was skipped must compare with S_OK.
    EXPECT_EQ(to.CopyItemsFrom(&from, second, 1, win::FALSE), win::S_FALSE);
    Serve(50);
    EXPECT_TRUE(view->notices.empty());
    EXPECT_EQ(modal::PendingScripts(), 0u);
    // The registration names the fixture's window, so it ends before TearDown destroys that
    // window.
    win::SHChangeNotifyDeregister(registration);
}

// The overwrite question's all-remaining answers hold for the rest of the
// copy: one question for three existing targets.
TEST_F(FileOps, YesToAllAndNoToAllAnswerEveryRemainingOverwrite) {
    struct Case {
        int answer;
        const char* kept; // what each target holds afterwards
        win::HRESULT result;
    };
    // Yes to all replaces the three targets and the call returns S_OK; No to all leaves the three
    // as "old" and returns S_FALSE, as a single refusal does.
    const Case cases[] = {{CDelConfirmDlg::kYesToAll, "new", win::S_OK},
                          {CDelConfirmDlg::kNoToAll, "old", win::S_FALSE}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        const std::string root = TestPath("all/" + std::to_string(n++), true);
        const char* names[] = {"a", "b", "c"};
        for (const char* name : names) {
            WriteFile(root + "/from/" + name, "new");
            WriteFile(root + "/to/" + name, "old");
        }
        List fromList = Parse(root + "/from"), toList = Parse(root + "/to");
        CShellFolder from(fromList.p), to(toList.p);
        List a = Parse(root + "/from/a"), b = Parse(root + "/from/b"), cc = Parse(root + "/from/c");
        win::LPCITEMIDLIST files[] = {a.p, b.p, cc.p};
        // The record of questions keeps growing across both cases, so the check is on the increase
        // and not on the total.
        const std::size_t asked = modal::Seen().size();
        modal::Script(ModalKind::Dialog, CDelConfirmDlg::kCaption, {c.answer, {}});
        EXPECT_EQ(to.CopyItemsFrom(&from, files, 3, win::FALSE), c.result);
        EXPECT_EQ(modal::PendingScripts(), 0u);
        EXPECT_EQ(modal::Seen().size(), asked + 1) << "one question for the three";
        for (const char* name : names)
            EXPECT_EQ(ReadFile(root + "/to/" + name), c.kept) << name;
    }
}

TEST_F(FileOps, DropFilesTakesPathsOfAnyLength) {
    const std::string root = TestPath("drop", true);
    // A file whose path is as long as a path can be (4,095 bytes).
    std::string longest = root + "/x";
    // A single name may have at most 255 bytes, so 201-byte pieces are added until the rest fits
    // into one name. A rest of 256 drops to 55 after one more piece, so once the loop has run the
    // last name has 55 to 255 bytes.
    while (4095 - longest.size() - 1 > 255)
        longest += "/" + std::string(200, 'x');
    longest += "/" + std::string(4095 - longest.size() - 1, 'f');
    ASSERT_EQ(longest.size(), 4095u);
    WriteFile(longest, "longest");
    // A folder holding a path of about 3,000 bytes.
    std::string deep = root + "/" + std::string(240, 'a');
    // Eleven more names, of the letters b to l, follow the one of a's. Twelve names of 240 bytes
    // with their slashes make 2,892 bytes below root.
    for (int i = 1; i < 12; ++i)
        deep += "/" + std::string(240, char('a' + i));
    WriteFile(deep + "/file", "deep");
    TestPath("drop/to", true);
    List toList = Parse(root + "/to");
    CShellFolder to(toList.p);
    // The block names the long file and only the top folder of the deep path, so the file inside
    // must arrive through the copy of the whole tree. DropFiles does not take the block over; the
    // caller frees it.
    win::HGLOBAL drop = win::MakeDropFilesBlock({longest, root + "/" + std::string(240, 'a')});
    EXPECT_EQ(to.DropFiles(drop, win::FALSE), win::S_OK);
    win::GlobalFree(drop);
    EXPECT_EQ(ReadFile(root + "/to/" + std::string(4095 - longest.rfind('/') - 1, 'f')), "longest");
    EXPECT_EQ(ReadFile(root + "/to" + deep.substr(root.size()) + "/file"), "deep");
    // GHND gives zeroed memory. The 20 written into the first byte is the offset at which the
    // names begin, just past the 20-byte DROPFILES header, and the two zero bytes left there form
    // a list without names. DropFiles answers that with E_OUTOFMEMORY.
    win::HGLOBAL empty = win::GlobalAlloc(win::GHND, 22);
    static_cast<unsigned char*>(win::GlobalLock(empty))[0] = 20;
    win::GlobalUnlock(empty);
    EXPECT_EQ(to.DropFiles(empty, win::FALSE), win::E_OUTOFMEMORY);
    win::GlobalFree(empty);
}

TEST_F(FileOps, ClipboardCopyAndCutPasteIntoAFolder) {
    const std::string root = TestPath("clip", true);
    WriteFile(root + "/a b", "ab");
    // A newline is legal in a file name. It would split the path in two if the clipboard's form
    // separated paths by unescaped line ends.
    WriteFile(root + "/new\nline", "nl");
    TestPath("clip/to", true);
    const std::vector<std::string> paths = {root + "/a b", root + "/new\nline"};

    ASSERT_TRUE(CopyFilesToClipboard(paths, win::FALSE));
    std::vector<std::string> read;
    win::DWORD effect = 0;
    ASSERT_TRUE(ReadClipboardFiles(read, effect));
    EXPECT_EQ(read, paths);
    EXPECT_EQ(effect, kDropEffectCopy);
    EXPECT_TRUE(ClipboardHoldsFiles());
    EXPECT_FALSE(IsPathCutOnClipboard(paths[0]));
    // Pasted back into its own folder it makes copies; elsewhere plain ones.
    ASSERT_TRUE(PasteFilesFromClipboard(view->jobs, hwnd, root));
    // A copy stays on the clipboard after the first paste, so the same two paths can be pasted
    // again into another folder.
    ASSERT_TRUE(PasteFilesFromClipboard(view->jobs, hwnd, root + "/to"));
    view->jobs.WaitForFileOperations();
    EXPECT_EQ(ReadFile(root + "/a b (2)"), "ab");
    EXPECT_EQ(ReadFile(root + "/to/new\nline"), "nl");

    ASSERT_TRUE(CopyFilesToClipboard({root + "/a b"}, win::TRUE));
    EXPECT_TRUE(IsPathCutOnClipboard(root + "/a b"));
    EXPECT_FALSE(IsPathCutOnClipboard(root + "/new\nline"));
    modal::Script(ModalKind::Dialog, CDelConfirmDlg::kCaption, {CDelConfirmDlg::kYes, {}});
    // The earlier paste left "ab" in this target. Writing "older" over it means that the final
    // "ab" can only have come from the move, and that the scripted overwrite question is really
    // asked.
    WriteFile(root + "/to/a b", "older");
    ASSERT_TRUE(PasteFilesFromClipboard(view->jobs, hwnd, root + "/to"));
    view->jobs.WaitForFileOperations();
    EXPECT_EQ(ReadFile(root + "/to/a b"), "ab");
    EXPECT_NE(::access((root + "/a b").c_str(), F_OK), 0);
    EXPECT_FALSE(ReadClipboardFiles(read, effect)) << "a cut is pasted once";
    EXPECT_FALSE(ClipboardHoldsFiles());
    EXPECT_FALSE(IsPathCutOnClipboard(root + "/a b"));
    // An empty list of paths is refused.
    EXPECT_FALSE(CopyFilesToClipboard({}, win::FALSE));
}

} // namespace
