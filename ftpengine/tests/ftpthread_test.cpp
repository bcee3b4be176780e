// Engine threads: a session runs on a progress thread and an engine thread;
// commands are copied, held back and refused as the engine's state says;
// the 100 ms thread timer drives reconnects and resumes; the session ends by
// cancel, by used-up retries or with a quiet job's result; what reaches an
// ended thread or a gone window is freed. The control connection is a
// scripted one, the main window the stand-in on the test's thread.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ftpengine/asyncrequestdata.h"
#include "ftpengine/controlsocket.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/ftpthread.h"
#include "ftpengine/progressdlg.h"
#include "ftpengine/progressthread.h"
#include "ftpengine/wintimerthread.h"
#include "platform/base/modal.h"
#include "shared/ftpmessages.h"
#include "tests/support/mainwindowstandin.h"

using hrbl::testing::MainWindowStandIn;
using hrbl::testing::PumpUntil;
using hrbl::testing::WaitForThreadEnd;

namespace {

// What the scripted connections were asked, and how they answer. Calls
// arrive on engine threads; the test reads under the lock.
struct Script {
    // The lock guards the vectors and plain fields below; the atomics are read and written without
    // it. It is mutable so that the const readers CountOf and Calls can take it.
    mutable std::mutex lock;
    std::vector<std::string> calls;
    std::vector<win::DWORD> connectThreads;
    RERUThread* engine = nullptr; // from the last SetCommand
    CProgressThread* progress = nullptr;
    int sessionKind = -1;
    // StartTransfer: the current folder and file it got, and whether the
    // current folder lies in the list it got.
    std::string transferFolder, transferFile;
    bool currentInList = false;
    // Kept only to compare addresses: StartTransfer frees the list before it returns, so this
    // pointer must not be followed.
    const FolderEntry* transferList = nullptr;

    std::atomic<int> connectState{1}; // what Connect leaves (0: the connect fails)
    // Connect copies connectState here, GetOperation reports it, and a test may set it directly,
    // as with 2 for a connection that has logged on.
    std::atomic<int> state{0};        // the live connection's state
    std::atomic<bool> ready{true};
    // The answer of Quit. With 0 a cancel goes on to EndSession; with 1 the session stays up after
    // the cancel.
    std::atomic<int> quitResult{0};
    std::atomic<int> timerWorks{0};
    // How many request ids StartList draws from the engine before it records its call.
    std::atomic<int> requestsOnList{0};
    std::atomic<int> mode{0};
    // Raised by the socket's constructor and lowered by its destructor. TearDown expects 0 after
    // both threads have ended, so a connection left behind fails the test.
    std::atomic<int> alive{0};

    void Add(const std::string& call) {
        std::lock_guard<std::mutex> hold(lock);
        calls.push_back(call);
    }
    // Matches by prefix, so "StartList" counts the listings of every path, while "StartList /pub"
    // also counts paths that merely begin with /pub.
    std::size_t CountOf(const std::string& prefix) const {
        std::lock_guard<std::mutex> hold(lock);
        return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [&](const std::string& call) {
            return call.compare(0, prefix.size(), prefix) == 0;
        }));
    }
    // Returns a copy, so a caller can walk the calls without the lock while an engine thread adds
    // more.
    std::vector<std::string> Calls() const {
        std::lock_guard<std::mutex> hold(lock);
        return calls;
    }
};

// A connection without a network: its overrides record calls in the Script or answer from its
// fields. The engine gets one from the factory set in SetUp. It holds the Script by reference, so
// the Script must outlive the engine thread.
class ScriptedSocket : public CControlSocket {
public:
    explicit ScriptedSocket(Script& script) : m_script(script) { ++m_script.alive; }
    ~ScriptedSocket() override { --m_script.alive; }

    void SetNameFilter(const std::string& pattern, const std::string& include, const std::string& exclude) override {
        m_script.Add("SetNameFilter " + pattern + "|" + include + "|" + exclude);
    }
    // Keeps the engine for StartList and EndSession, which use m_owner without a null check, so
    // this call has to come before them.
    void SetCommand(const FtpCommand& command) override {
        m_owner = command.Engine;
        std::lock_guard<std::mutex> hold(m_script.lock);
        m_script.engine = command.Engine;
        m_script.progress = command.Progress;
        m_script.sessionKind = command.SessionKind;
    }
    win::BOOL Connect(const SiteInfo& site) override {
        {
            std::lock_guard<std::mutex> hold(m_script.lock);
            m_script.connectThreads.push_back(win::GetCurrentThreadId());
        }
        m_script.state = m_script.connectState.load(); // before the test can see the call
        // Tests wait for this entry and may then set the state themselves. The resume test stores
        // 2 after seeing it; if the state were stored after this line, that 2 could be overwritten
        // with 1.
        m_script.Add("Connect " + site.Host);
        return m_script.state != 0;
    }
    int GetOperation() const override { return m_script.state; }
    win::BOOL IsReadyForCommand() override { return m_script.ready; }
    // The ids are drawn before the call is recorded, so a test that has seen "StartList" can read
    // the engine's final request id.
    void StartList(const std::string& path) override {
        for (int i = 0; i < m_script.requestsOnList; ++i)
            m_owner->NextRequestId();
        m_script.Add("StartList " + path);
    }
    void SetOwnJobOptions(const FtpCommand&) override { m_script.Add("SetOwnJobOptions"); }
    void SetProgramJobOptions(const FtpCommand&) override { m_script.Add("SetProgramJobOptions"); }
    // Takes over the folder list. What the tests check is copied out under the lock first, because
    // current normally points into the list and is gone once the list is freed.
    void StartTransfer(FolderEntry* current, FolderEntry* folders) override {
        {
            std::lock_guard<std::mutex> hold(m_script.lock);
            m_script.transferFolder = current ? current->SourcePath : "";
            m_script.transferFile = current && current->CurrentFile ? current->CurrentFile->Name : "";
            m_script.currentInList = false;
            for (FolderEntry* f = folders; f; f = f->Next)
                m_script.currentInList = m_script.currentInList || f == current;
            m_script.transferList = folders;
        }
        m_script.Add("StartTransfer " + (current ? current->SourcePath : std::string()));
        FreeFolderList(folders);
    }
    void RestoreJob(const PendingTransfer& pending) override { m_script.Add("RestoreJob " + pending.StateText1); }
    void SetTransferMode(int mode) override { m_script.mode = mode; }
    int GetTransferMode() const override { return m_script.mode; }
    void OnReplyReady() override { m_script.Add("OnReplyReady"); }
    void OnRequestAnswer(int answer, CAsyncRequestData* request) override {
        m_script.Add("Answer " + std::to_string(answer) + " id " + std::to_string(request->Id));
    }
    void OnTimerWork() override { ++m_script.timerWorks; }
    // Records the reason, so "Quit 1" in the calls is a quit asked for with reason 1, the one the
    // cancel tests look for.
    win::BOOL Quit(int reason) override {
        m_script.Add("Quit " + std::to_string(reason));
        return m_script.quitResult;
    }
    // The end is posted and not called directly, so the engine handles it from its message loop
    // after the current handler has returned. The connected flag is cleared before that message
    // can be seen.
    void EndSession() override {
        m_script.Add("EndSession");
        m_owner->SetConnected(0);
        win::PostMessage(nullptr, WM_FTP_SESSION_DONE, 0, 0); // to this engine thread
    }

private:
    Script& m_script;
    RERUThread* m_owner = nullptr;
};

// A request that counts its deletions.
std::atomic<int> g_requestsDeleted{0};
class CountedRequest : public CAsyncRequestData {
public:
    // The id decides whether the engine passes the answer on: it is compared with the id of the
    // engine's latest request.
    explicit CountedRequest(std::uint64_t id) { Id = id; }
    ~CountedRequest() override { ++g_requestsDeleted; }
};

// Builds one folder on the heap with its files in the given order. CurrentFile points at the first
// entry of the same chain, or is null when no names are given. Whoever gets the folder has to free
// it, in these tests through the command, pending transfer or update it is put into.
FolderEntry* Folder(const std::string& path, std::vector<std::string> files, win::HTREEITEM row = nullptr) {
    auto* folder = new FolderEntry;
    folder->SourcePath = path;
    folder->QueueRow = row;
    // Points at the link to fill next, so the first file and the later ones are appended the same
    // way: {"x", "y", "z"} becomes x, then y, then z.
    FileEntry** tail = &folder->Files;
    for (const std::string& name : files) {
        *tail = new FileEntry;
        (*tail)->Name = name;
        tail = &(*tail)->Next;
    }
    folder->CurrentFile = folder->Files;
    return folder;
}

// Makes a tree handle out of a plain number. No tree item stands behind it; the tests only compare
// it with what comes back in a message.
win::HTREEITEM Handle(std::uintptr_t value) {
    return reinterpret_cast<win::HTREEITEM>(value);
}

// The two handles differ, so a message that carries the queue row in place of the tree item, or
// the reverse, fails its check.
const win::HTREEITEM kTreeItem = Handle(0x5150);
const win::HTREEITEM kQueueRow = Handle(0x7070);

// Runs real progress and engine threads against scripted connections. Start fills in the thread
// ids, handles and objects; TearDown cancels the slot if it may still run and waits for both
// threads, since they work on m_script and m_window, which go away with the fixture.
class EngineThreads : public ::testing::Test {
protected:
    void SetUp() override {
        // The job result is a global that outlives a test, so it is reset here and again in
        // TearDown to keep one test's result out of the next.
        g_nJobResult = kJobResultNone;
        g_requestsDeleted = 0;
        SetControlSocketFactory([this] { return new ScriptedSocket(m_script); });
    }

    void TearDown() override {
        m_script.quitResult = 0; // a cancel then ends the session at once
        // A test that has seen its slot end sets the id to 0, so no cancel is posted to an id that
        // may belong to another thread by then.
        if (m_progressId)
            win::PostThreadMessage(m_progressId, WM_FTP_CANCEL, 0, 0);
        EXPECT_TRUE(WaitForThreadEnd(m_progressHandle));
        EXPECT_TRUE(WaitForThreadEnd(m_engineHandle));
        EXPECT_EQ(m_script.alive, 0);
        // The factory holds this fixture, so it is taken away before the fixture goes, but not
        // until both threads have ended and can no longer ask for a connection.
        SetControlSocketFactory({});
        g_nJobResult = kJobResultNone;
    }

    // The command owns its Site. It ends in one of two ways: posted in a message, which hands it
    // over, or passed to PostCommand, which copies it and leaves the caller to call
    // FreeFtpCommand.
    FtpCommand* NewCommand(int sessionKind, int code = kFtpCmdConnect) {
        auto* command = new FtpCommand;
        InitFtpCommand(command);
        command->Site = new SiteInfo;
        InitSiteInfo(command->Site);
        command->Site->Host = "host.example";
        command->Site->LogName = "Site One";
        command->Site->ItemName = "Site";
        command->Site->TreeItem = kTreeItem;
        // Three reconnects are allowed and a delay of 0 makes each one due at the next timer tick,
        // so the tests need not wait for real delays. Tests that need other values change them
        // before Start.
        command->Site->RetryLimit = 3;
        command->Site->RetryDelay = 0;
        command->SessionKind = sessionKind;
        command->Notify = m_window.Hwnd();
        command->Code = code;
        return command;
    }

    // Starts a connection slot with a session for the command and waits
    // until its engine thread has connected.
    void Start(FtpCommand* command, win::HTREEITEM treeItem = nullptr) {
        auto* progress = new CProgressThread;
        progress->m_hTreeItem = treeItem;
        ASSERT_NE(win::AfxBeginThread(progress), nullptr);
        m_progress = progress;
        // Id and handle are copied out now, because waits and posts after the thread's end must
        // not go through the thread object.
        m_progressId = progress->m_nThreadID;
        m_progressHandle = progress->m_hThread;
        // Counted before the post, so that only a Connect caused by this command ends the wait.
        std::size_t before = m_script.CountOf("Connect");
        // The message hands the command over; callers of Start must not free it or touch it
        // afterwards.
        win::PostThreadMessage(m_progressId, WM_FTP_START_SESSION, reinterpret_cast<win::WPARAM>(command), 0);
        ASSERT_TRUE(m_window.WaitUntil([&] { return m_script.CountOf("Connect") > before; }));
        // The engine is created on the progress thread, so it is read only after its Connect was
        // seen. A failing ASSERT here leaves Start but not the test that called it.
        m_engine = progress->GetFTPThread();
        ASSERT_NE(m_engine, nullptr);
        m_engineId = m_engine->m_nThreadID;
        m_engineHandle = m_engine->m_hThread;
    }

    void PostToEngine(win::UINT message, win::WPARAM wParam = 0, win::LPARAM lParam = 0) {
        win::PostThreadMessage(m_engineId, message, wParam, lParam);
    }

    // Everything posted to the engine before this has been handled.
    void SyncEngine() {
        // Messages are handled in the order they were posted, so once this one has reached the
        // connection, the earlier ones are done. That lets a test check that something did not
        // happen without sleeping. The count is taken first so that an earlier sync cannot satisfy
        // this one.
        std::size_t before = m_script.CountOf("OnReplyReady");
        PostToEngine(WM_FTP_REPLY_READY);
        ASSERT_TRUE(m_window.WaitUntil([&] { return m_script.CountOf("OnReplyReady") > before; }));
    }

    // The count is the total since the test began, not the number of new calls. To wait for one
    // more, take CountOf before the trigger and pass that plus one.
    bool WaitCall(const std::string& prefix, std::size_t count = 1) {
        return m_window.WaitUntil([&] { return m_script.CountOf(prefix) >= count; });
    }

    // Compares whole lines, unlike WaitCall, so the number of retries left in a line has to match
    // as well.
    bool WaitLine(win::UINT message, const std::string& line, std::size_t count = 1) {
        return m_window.WaitUntil([&] {
            auto lines = m_window.LogLines(message);
            return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line)) >= count;
        });
    }

    // Waits for the engine thread only; the progress thread may still be running when this
    // returns.
    bool WaitEnded() { return WaitForThreadEnd(m_engineHandle); }

    Script m_script;
    MainWindowStandIn m_window;
    CProgressThread* m_progress = nullptr;
    RERUThread* m_engine = nullptr;
    win::DWORD m_progressId = 0;
    win::DWORD m_engineId = 0;
    win::HANDLE m_progressHandle = nullptr;
    win::HANDLE m_engineHandle = nullptr;
};

// ---- session start and end

struct KindCase {
    int sessionKind;
    // The lParam expected with WM_FTP_SESSION_CLOSED: 1 for a browse session, 0 for a transfer
    // session.
    win::LPARAM closedParam;
};

class SessionKinds : public EngineThreads, public ::testing::WithParamInterface<KindCase> {};

TEST_P(SessionKinds, StartRunsItsOwnThreadsAndCancelClosesByKind) {
    const KindCase& c = GetParam();
    FtpCommand* command = NewCommand(c.sessionKind);
    command->Caption = "Job A";
    Start(command);

    {
        // Held for this block only. CountOf locks the same mutex, which is not recursive, so
        // calling it while this lock is held would deadlock the test.
        std::lock_guard<std::mutex> hold(m_script.lock);
        ASSERT_EQ(m_script.connectThreads.size(), 1u);
        win::DWORD connectThread = m_script.connectThreads[0];
        EXPECT_NE(connectThread, win::GetCurrentThreadId());
        EXPECT_NE(connectThread, m_progressId);
        EXPECT_EQ(connectThread, m_engineId);
        EXPECT_EQ(m_script.engine, m_engine);
        EXPECT_EQ(m_script.progress, m_progress);
        EXPECT_EQ(m_script.sessionKind, c.sessionKind);
    }
    EXPECT_EQ(m_engine->GetThreadPriority(), win::THREAD_PRIORITY_ABOVE_NORMAL);
    EXPECT_TRUE(IsFTPThreadAlive(m_engine));
    CProgressDlg* dialog = m_progress->GetDialog();
    ASSERT_NE(dialog, nullptr);
    // The dialog's window exists from the start but stays hidden until someone shows it.
    EXPECT_TRUE(win::IsWindow(dialog->GetSafeHwnd()));
    EXPECT_FALSE(dialog->IsWindowVisible());

    // A browse session tells the tree item that it is connected and logs no status line; a
    // transfer session logs its opening under the account's log name and sends no
    // WM_FTP_CONNECTED.
    if (c.sessionKind == kBrowseSession) {
        ASSERT_TRUE(m_window.WaitFor(WM_FTP_CONNECTED));
        EXPECT_EQ(m_window.Received(WM_FTP_CONNECTED)[0].wParam, reinterpret_cast<win::WPARAM>(kTreeItem));
        EXPECT_TRUE(m_window.LogLines(WM_FTP_LOG_STATUS).empty());
    } else {
        // Read without a wait, so the line must have reached the window before the Connect call
        // that Start waited for.
        auto opened = m_window.Received(WM_FTP_LOG_STATUS);
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0].text1, "Site One");
        EXPECT_EQ(opened[0].text2, "Create a new Transfer Session");
        EXPECT_EQ(m_window.Count(WM_FTP_CONNECTED), 0u);
    }

    // Busy with the connect: the cancel asks the connection to quit, which
    // ends the session.
    win::PostThreadMessage(m_progressId, WM_FTP_CANCEL, 0, 0);
    ASSERT_TRUE(m_window.WaitFor(WM_FTP_THREAD_ENDED));
    EXPECT_EQ(m_window.Received(WM_FTP_THREAD_ENDED)[0].wParam, reinterpret_cast<win::WPARAM>(m_progress));
    EXPECT_EQ(m_window.Received(WM_FTP_THREAD_ENDED)[0].lParam, 0); // not a slot of the FTP tree
    EXPECT_TRUE(WaitEnded());
    EXPECT_EQ(m_script.CountOf("Quit 1"), 1u);
    EXPECT_EQ(m_script.CountOf("EndSession"), 1u);
    auto closed = m_window.Received(WM_FTP_SESSION_CLOSED);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].wParam, reinterpret_cast<win::WPARAM>(kTreeItem));
    EXPECT_EQ(closed[0].lParam, c.closedParam);
    EXPECT_FALSE(IsFTPThreadAlive(m_engine));
    // The slot has ended; TearDown then only waits on the handles.
    m_progressId = 0;
}

INSTANTIATE_TEST_SUITE_P(Kinds, SessionKinds,
                         ::testing::Values(KindCase{kBrowseSession, 1}, KindCase{kTransferSession, 0}));

TEST_F(EngineThreads, ConnectThatFailsAtOnceReportsTheQueueRowAndEndsTheSession) {
    m_script.connectState = 0; // the connection fails at once
    FtpCommand* command = NewCommand(kBrowseSession);
    // The row of this folder is the one that the failure update has to name.
    command->Folders = Folder("/up", {"a.txt"}, kQueueRow);
    // Start cannot be used here: it expects the slot to hold an engine after Connect, but this
    // session is over as soon as Connect returns 0.
    auto* progress = new CProgressThread;
    ASSERT_NE(win::AfxBeginThread(progress), nullptr);
    m_progressId = progress->m_nThreadID;
    m_progressHandle = progress->m_hThread;
    win::PostThreadMessage(m_progressId, WM_FTP_START_SESSION, reinterpret_cast<win::WPARAM>(command), 0);

    ASSERT_TRUE(m_window.WaitFor(WM_FTP_SESSION_CLOSED));
    EXPECT_EQ(m_window.LogLines(WM_FTP_LOG_ERROR), std::vector<std::string>{"Failed to connect"});
    auto updates = m_window.Received(WM_FTP_QUEUE_UPDATE);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].wParam, kQueueUpdateFields);
    EXPECT_EQ(updates[0].update.QueueRow, kQueueRow);
    EXPECT_EQ(updates[0].update.State, kQueueStateFailed);
    EXPECT_EQ(updates[0].update.Result, 909);
    EXPECT_EQ(updates[0].update.Mask, 0x3Bu);
    // The high word of a FILETIME turns nonzero about seven minutes after the start of 1601, so
    // this only asks that a time was filled in.
    EXPECT_NE(updates[0].update.StartTime.dwHighDateTime, 0u);
    EXPECT_EQ(m_window.Received(WM_FTP_SESSION_CLOSED)[0].lParam, 1);
    EXPECT_EQ(m_window.Count(WM_FTP_CONNECTED), 0u);
    // Program log: the line with its end, under the account's log name.
    auto log = m_window.ProgramLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].text, "Failed to connect\r\n");
    EXPECT_EQ(log[0].source, "Site One");
    // The slot itself stays for the next session until it is cancelled.
    EXPECT_EQ(progress->GetFTPThread(), nullptr);
}

TEST_F(EngineThreads, CancelOfASlotWhoseEngineEndedWithoutLettingGoEndsTheSlot) {
    auto* progress = new CProgressThread;
    progress->m_hNotify = m_window.Hwnd(); // as the FTP tree makes its slots
    ASSERT_NE(win::AfxBeginThread(progress), nullptr);
    m_progressId = progress->m_nThreadID;
    m_progressHandle = progress->m_hThread;
    // The test starts the engine itself and ties it to the slot with SetFTPThread. No command is
    // posted to it, so there is no session whose normal end would clear the slot's pointer.
    auto* engine = new RERUThread;
    ASSERT_NE(win::AfxBeginThread(engine), nullptr);
    win::DWORD engineId = engine->m_nThreadID;
    win::HANDLE engineHandle = engine->m_hThread;
    progress->SetFTPThread(engine);
    // The engine ends without its session's quit: the slot still names it.
    win::PostThreadMessage(engineId, win::WM_QUIT, 0, 0);
    ASSERT_TRUE(WaitForThreadEnd(engineHandle));
    // The thread's end and the closing of its queue are two steps. Waiting until a post fails
    // makes sure that the cancel below meets an engine that takes no more messages.
    ASSERT_TRUE(PumpUntil([&] { return !win::PostThreadMessage(engineId, win::WM_NULL, 0, 0); }));
    EXPECT_EQ(progress->GetFTPThread(), engine);
    EXPECT_FALSE(IsFTPThreadAlive(engine));

    win::PostThreadMessage(m_progressId, WM_FTP_CANCEL, 0, 0);
    ASSERT_TRUE(m_window.WaitFor(WM_FTP_THREAD_ENDED));
    EXPECT_TRUE(WaitForThreadEnd(m_progressHandle));
    m_progressId = 0;
}

// ---- commands

TEST_F(EngineThreads, PostCommandWorksOnItsOwnCopy) {
    Start(NewCommand(kBrowseSession));
    // The connect leaves the engine busy and the scripted connection does not clear that, so
    // without this line PostCommand would refuse the listing.
    m_engine->SetBusy(0); // logged on and idle
    FtpCommand* list = NewCommand(kBrowseSession, kFtpCmdListFolder);
    list->Arg1 = "/pub";
    EXPECT_TRUE(m_engine->PostCommand(*list));
    // The flag has to be up when PostCommand returns, not only once the engine takes the command;
    // otherwise a second command could get in between.
    EXPECT_TRUE(m_engine->IsBusy());
    // The engine may not have read the command yet. If it shared the string, the call could show
    // up as "StartList /changed"; if it shared the command, it would read freed memory.
    list->Arg1 = "/changed";
    FreeFtpCommand(list); // the caller's own
    ASSERT_TRUE(WaitCall("StartList"));
    EXPECT_EQ(m_script.CountOf("StartList /pub"), 1u);
}

TEST_F(EngineThreads, BusyRefusesUnlessForcedAndTheLastForcedOneWaitsForRunPending) {
    Start(NewCommand(kBrowseSession));
    ASSERT_TRUE(m_engine->IsBusy()); // the connect still runs
    FtpCommand* list = NewCommand(kBrowseSession, kFtpCmdListFolder);
    list->Arg1 = "/refused";
    // A refused command stays with the caller, which is why the same one is changed and posted
    // again below.
    EXPECT_FALSE(m_engine->PostCommand(*list));

    m_script.ready = false; // a keep-alive reply is awaited
    // Force gets past the busy check, but not past a connection that is not ready: the engine
    // takes the command and holds it back.
    list->Force = 1;
    list->Arg1 = "/first";
    EXPECT_TRUE(m_engine->PostCommand(*list));
    // There is room for one held command, so this one replaces /first, which is never listed.
    list->Arg1 = "/second";
    EXPECT_TRUE(m_engine->PostCommand(*list));
    FreeFtpCommand(list);
    // Both commands have to be handled while ready is still false; without this sync the change
    // below could let /first run directly.
    SyncEngine();
    EXPECT_EQ(m_script.CountOf("StartList"), 0u);

    m_script.ready = true;
    PostToEngine(WM_FTP_RUN_PENDING);
    ASSERT_TRUE(WaitCall("StartList"));
    // A held /first that ran after /second would be recorded by now, so the comparison below would
    // catch it.
    SyncEngine();
    std::vector<std::string> lists;
    for (const std::string& call : m_script.Calls())
        if (call.rfind("StartList", 0) == 0)
            lists.push_back(call);
    EXPECT_EQ(lists, std::vector<std::string>{"StartList /second"});
}

TEST_F(EngineThreads, AfterCancelCommandsAreRefusedAndListingsDropped) {
    Start(NewCommand(kBrowseSession));
    // Makes a new pair for each post, the entries in wParam and the record in lParam, because the
    // receiver takes over and frees both.
    auto listing = [](const std::string& path) {
        auto* record = new ListingRecord;
        record->Path = path;
        auto* entry = new FileEntry;
        entry->Name = "readme";
        return std::pair<win::WPARAM, win::LPARAM>(reinterpret_cast<win::WPARAM>(entry),
                                                   reinterpret_cast<win::LPARAM>(record));
    };
    auto before = listing("/pub");
    PostToEngine(WM_FTP_LISTING_THREAD, before.first, before.second);
    ASSERT_TRUE(m_window.WaitFor(WM_FTP_LISTING_WINDOW));
    auto passed = m_window.Received(WM_FTP_LISTING_WINDOW)[0];
    EXPECT_EQ(passed.text1, "/pub");
    EXPECT_EQ(passed.names, std::vector<std::string>{"readme"});

    m_script.quitResult = 1; // the running operation stops at its next step
    PostToEngine(WM_FTP_CANCEL);
    // The cancel has to have reached the connection before the next command is tried; posted
    // messages alone would leave the order between the two threads open.
    ASSERT_TRUE(WaitCall("Quit 1"));
    FtpCommand* list = NewCommand(kBrowseSession, kFtpCmdListFolder);
    // The engine is still busy with the connect and would refuse a plain command for that reason.
    // Force rules this out, so the refusal comes from the cancel.
    list->Force = 1;
    EXPECT_FALSE(m_engine->PostCommand(*list));
    FreeFtpCommand(list);
    auto after = listing("/later");
    PostToEngine(WM_FTP_LISTING_THREAD, after.first, after.second);
    SyncEngine();
    // The one message is /pub from before the cancel. The sync has passed the second listing, so
    // it was dropped and is not just late.
    EXPECT_EQ(m_window.Count(WM_FTP_LISTING_WINDOW), 1u);
    EXPECT_EQ(m_script.CountOf("StartList"), 0u);
}

TEST_F(EngineThreads, TransferWorksOnCopiesPointingAtTheCopiedFolderAndFile) {
    Start(NewCommand(kTransferSession));
    m_engine->SetBusy(0);
    FtpCommand* transfer = NewCommand(kTransferSession, kFtpCmdTransfer);
    // For this value the test expects the connection to be asked for SetOwnJobOptions.
    transfer->OptionSource = 2;
    transfer->Folders = Folder("/a", {"1"});
    transfer->Folders->Next = Folder("/b", {"x", "y", "z"});
    // Neither the current folder nor the current file is the first of its list. A copy that fell
    // back to the heads would show "/a" or "x" in place of "/b" and "y".
    transfer->CurrentFolder = transfer->Folders->Next;
    transfer->CurrentFolder->CurrentFile = transfer->CurrentFolder->Files->Next;
    // Only the address is used after the command is freed. The copy is made while this list still
    // exists, so the two addresses cannot be equal by chance.
    const FolderEntry* original = transfer->Folders;
    EXPECT_TRUE(m_engine->PostCommand(*transfer));
    FreeFtpCommand(transfer);

    ASSERT_TRUE(WaitCall("StartTransfer"));
    // The lock stays held to the end of the test, so the calls are searched directly; CountOf
    // would lock a second time.
    std::lock_guard<std::mutex> hold(m_script.lock);
    EXPECT_EQ(m_script.transferFolder, "/b");
    EXPECT_EQ(m_script.transferFile, "y");
    EXPECT_TRUE(m_script.currentInList);
    EXPECT_NE(m_script.transferList, original);
    EXPECT_NE(std::find(m_script.calls.begin(), m_script.calls.end(), "SetOwnJobOptions"), m_script.calls.end());
}

TEST_F(EngineThreads, TransferModeCommandLeavesTheThreadNotBusy) {
    Start(NewCommand(kBrowseSession));
    m_engine->SetBusy(0);
    FtpCommand* mode = NewCommand(kBrowseSession, kFtpCmdSetTransferMode);
    mode->Value16 = kTransferAscii;
    EXPECT_TRUE(m_engine->PostCommand(*mode));
    FreeFtpCommand(mode);
    ASSERT_TRUE(m_window.WaitUntil([&] { return m_engine->GetTransferMode() == kTransferAscii; }));
    // The new mode can be visible before the engine is done with the command, so the busy flag is
    // read only after the sync.
    SyncEngine();
    EXPECT_FALSE(m_engine->IsBusy());

    FtpCommand* list = NewCommand(kBrowseSession, kFtpCmdListFolder);
    list->Arg1 = "/next";
    EXPECT_TRUE(m_engine->PostCommand(*list));
    FreeFtpCommand(list);
    EXPECT_TRUE(WaitCall("StartList /next"));
}

TEST_F(EngineThreads, AnswerToAnOlderRequestIsDroppedAndEveryRequestFreed) {
    Start(NewCommand(kBrowseSession));
    m_engine->SetBusy(0);
    m_script.requestsOnList = 2; // the listing asks twice: ids 1 and 2
    FtpCommand* list = NewCommand(kBrowseSession, kFtpCmdListFolder);
    EXPECT_TRUE(m_engine->PostCommand(*list));
    FreeFtpCommand(list);
    ASSERT_TRUE(WaitCall("StartList"));
    EXPECT_EQ(m_engine->GetRequestId(), 2u);

    // The listing left the engine at id 2, so the answer for id 1 is out of date and must not
    // reach the connection. It is posted first, so once answer 7 has arrived, answer 6 has already
    // been handled.
    PostToEngine(WM_FTP_REQUEST_ANSWER, 6, reinterpret_cast<win::LPARAM>(new CountedRequest(1)));
    PostToEngine(WM_FTP_REQUEST_ANSWER, 7, reinterpret_cast<win::LPARAM>(new CountedRequest(2)));
    ASSERT_TRUE(WaitCall("Answer"));
    // The request is still in use while its answer is being recorded and is deleted after that, so
    // the count is waited for and not read at once.
    ASSERT_TRUE(m_window.WaitUntil([] { return g_requestsDeleted == 2; }));
    EXPECT_EQ(m_script.CountOf("Answer 6"), 0u);
    EXPECT_EQ(m_script.CountOf("Answer 7 id 2"), 1u);
}

// ---- the timer, reconnects and resumes

struct TimerIds {
    // Written by the timer thread and polled by the test; 0 means that the timer is not set yet.
    std::atomic<win::UINT_PTR> first{0}, second{0};
};

// Sets two timers and ends after a few ticks without killing them.
class TwoTimerThread : public CWinTimerThread {
public:
    explicit TwoTimerThread(TimerIds& ids) : m_ids(ids) {}
    const win::MessageMap* GetMessageMap() const override {
        static const win::MessageMapOf<TwoTimerThread> map{{win::WM_TIMER, &TwoTimerThread::OnTimer}};
        return &map;
    }
    win::BOOL InitInstance() override {
        // The id is kept in the thread as well, since OnTimer has to tell the two timers apart.
        m_first = SetThreadTimer(10);
        m_ids.second = SetThreadTimer(10);
        m_ids.first = m_first;
        return win::TRUE;
    }
    win::LRESULT OnTimer(win::WPARAM id, win::LPARAM) {
        // Ticks of the second timer are ignored. The test for exactly 3 posts the quit once, even
        // if more ticks follow before the loop ends.
        if (id == m_first && ++m_ticks == 3)
            win::PostQuitMessage(0);
        return 0;
    }

private:
    TimerIds& m_ids;
    win::UINT_PTR m_first = 0;
    int m_ticks = 0;
};

TEST(ThreadTimers, TicksReachTheOwnerAndDieWithItsThread) {
    TimerIds ids;
    auto* thread = new TwoTimerThread(ids);
    ASSERT_NE(win::AfxBeginThread(thread), nullptr);
    // From here on the test uses the handle and not the thread object, which may be gone once the
    // thread has ended.
    win::HANDLE handle = thread->m_hThread;
    win::UINT_PTR first = 0, second = 0;
    ASSERT_TRUE(PumpUntil([&] {
        first = ids.first;
        second = ids.second;
        return first && second;
    }));
    EXPECT_NE(first, second);
    ASSERT_TRUE(WaitForThreadEnd(handle)); // ends only once its ticks arrived
    EXPECT_EQ(CWinTimerThread::FindTimerOwner(first), nullptr);
    EXPECT_EQ(CWinTimerThread::FindTimerOwner(second), nullptr);
}

TEST_F(EngineThreads, EngineTimerTicksWhileTheThreadRunsAndIsGoneAfter) {
    Start(NewCommand(kBrowseSession));
    ASSERT_TRUE(m_window.WaitUntil([&] { return m_script.timerWorks >= 3; }));
    // Read while the engine is still there; after the cancel only this copy may be used.
    win::UINT_PTR timer = m_engine->m_nTimerId;
    EXPECT_EQ(CWinTimerThread::FindTimerOwner(timer), m_engine);
    win::PostThreadMessage(m_progressId, WM_FTP_CANCEL, 0, 0);
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(CWinTimerThread::FindTimerOwner(timer), nullptr);
}

TEST_F(EngineThreads, RetriesCountDownAndTheOneTooManyEndsTheSession) {
    Start(NewCommand(kBrowseSession)); // RetryLimit 3, RetryDelay 0
    // With a limit of 3, the losses log 3, 2 and 1 retries left and each brings a new connect. The
    // fourth loss finds none left and ends the session, which makes four connects and four closed
    // messages: three for a retry and a last one with 1.
    for (int left = 3; left >= 1; --left) {
        std::size_t connects = m_script.CountOf("Connect");
        PostToEngine(WM_FTP_CONNECTION_LOST);
        // RetryDelay 0: the next tick connects again.
        ASSERT_TRUE(WaitCall("Connect", connects + 1)) << left;
        EXPECT_TRUE(WaitLine(WM_FTP_LOG_STATUS, "Waiting to retry... (" + std::to_string(left) + " retries left)"));
    }
    PostToEngine(WM_FTP_CONNECTION_LOST);
    ASSERT_TRUE(WaitEnded());
    // The thread's end does not mean that the window has handled its last message, so the final
    // closed message is waited for before the list is read.
    ASSERT_TRUE(m_window.WaitUntil([&] {
        auto closed = m_window.Received(WM_FTP_SESSION_CLOSED);
        return !closed.empty() && closed.back().lParam == 1;
    }));
    auto closed = m_window.Received(WM_FTP_SESSION_CLOSED);
    ASSERT_EQ(closed.size(), 4u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(closed[i].lParam, kSessionClosedForRetry);
    EXPECT_EQ(m_script.CountOf("Connect"), 4u);
    EXPECT_TRUE(m_window.WaitFor(WM_FTP_CONNECTED, 4));
    EXPECT_EQ(m_window.LogLines(WM_FTP_LOG_STATUS),
              (std::vector<std::string>{"Waiting to retry... (3 retries left)", "Waiting to retry... (2 retries left)",
                                        "Waiting to retry... (1 retries left)"}));
}

TEST_F(EngineThreads, LossWithAPendingTransferResumesItWithoutCountingARetry) {
    FtpCommand* start = NewCommand(kTransferSession);
    start->Caption = "Nightly";
    // One retry is allowed but two losses with a transfer follow. If resuming used up retries, the
    // second round would end the session.
    start->Site->RetryLimit = 1;
    Start(start);
    for (int round = 1; round <= 2; ++round) {
        auto* pending = new PendingTransfer;
        pending->Folders = Folder("/left", {"f1"});
        pending->Folders->Next = Folder("/right", {"f2"});
        // The second folder is current, so a resume that started over at the head would report
        // "/left".
        pending->CurrentFolder = pending->Folders->Next;
        pending->StateText1 = "Nightly";
        std::size_t connects = m_script.CountOf("Connect");
        // The engine takes over the pending transfer, so every round builds a new one.
        PostToEngine(WM_FTP_CONNECTION_LOST, reinterpret_cast<win::WPARAM>(pending), 1);
        ASSERT_TRUE(WaitCall("Connect", connects + 1));
        EXPECT_TRUE(WaitLine(WM_FTP_LOG_STATUS_TRANSFER, "Waiting to retry transfer...",
                             static_cast<std::size_t>(round)));
        m_script.state = 2; // logged on: the next tick resumes
        ASSERT_TRUE(WaitCall("StartTransfer", static_cast<std::size_t>(round)));
        // Checked without a wait right after StartTransfer was seen, so the job has to be restored
        // before its transfer starts.
        EXPECT_EQ(m_script.CountOf("RestoreJob Nightly"), static_cast<std::size_t>(round));
        std::lock_guard<std::mutex> hold(m_script.lock);
        EXPECT_EQ(m_script.transferFolder, "/right");
        EXPECT_TRUE(m_script.currentInList);
    }
    // Both losses were free: the one allowed retry is still there.
    std::size_t connects = m_script.CountOf("Connect");
    PostToEngine(WM_FTP_CONNECTION_LOST);
    ASSERT_TRUE(WaitCall("Connect", connects + 1));
    EXPECT_TRUE(WaitLine(WM_FTP_LOG_STATUS_TRANSFER, "Waiting to retry... (1 retries left)"));
}

TEST_F(EngineThreads, CancelInTheShownDialogWhileAReconnectWaitsEndsTheSession) {
    FtpCommand* start = NewCommand(kBrowseSession);
    start->Folders = Folder("/q", {"a"}, kQueueRow);
    start->Site->RetryDelay = 3600; // the reconnect would wait an hour
    Start(start);
    CProgressDlg* dialog = m_progress->GetDialog();
    dialog->ShowWindow(kSwShow);
    ASSERT_TRUE(dialog->IsWindowVisible());
    // SendMessage returns only after the dialog has handled the button, so the cancel is on record
    // before the loss is posted.
    win::SendMessage(dialog->GetSafeHwnd(), kWmCommand, kIdProgressCancel, 0);
    PostToEngine(WM_FTP_CONNECTION_LOST);

    ASSERT_TRUE(WaitEnded());
    EXPECT_TRUE(WaitLine(WM_FTP_LOG_ERROR, "User cancels, stops, or pauses transfer"));
    auto updates = m_window.Received(WM_FTP_QUEUE_UPDATE);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].update.State, kQueueStateFailed);
    EXPECT_EQ(updates[0].update.Result, 901);
    EXPECT_EQ(updates[0].update.Mask, 0x3Au);
    // Only the first connect took place: the cancel ended the session in place of the reconnect.
    EXPECT_EQ(m_script.CountOf("Connect"), 1u);
}

// ---- quiet job results

struct JobCase {
    // When set, the result is shown in a message box; otherwise it goes to the main window as
    // WM_FTP_TASK_DONE and WM_FTP_TASK_RESULT.
    bool shellUpload;
    int result;
    const char* line; // start of the result line
};

class JobResults : public EngineThreads, public ::testing::WithParamInterface<JobCase> {};

TEST_P(JobResults, SessionEndReportsTheResultAndEndsTheSlot) {
    const JobCase& c = GetParam();
    // Set before Start, so that the engine finds the quiet job in place whenever it asks for it.
    m_window.SetQuietJob(true, c.shellUpload, "Backup job");
    if (c.shellUpload)
        win::modal_testing::Script(win::ModalKind::MessageBox, "Upload to Site", win::ModalAnswer{win::IDOK, {}});
    FtpCommand* start = NewCommand(kTransferSession);
    start->ReportResult = 1;
    Start(start);
    // Has to be stored before the message is posted, because the engine reads the result when it
    // handles the end of the session.
    g_nJobResult = c.result;
    PostToEngine(WM_FTP_SESSION_DONE);

    ASSERT_TRUE(m_window.WaitFor(WM_FTP_THREAD_ENDED)); // posted as the slot ends
    ASSERT_TRUE(WaitForThreadEnd(m_progressHandle));
    m_progressId = 0;
    auto ended = m_window.Received(WM_FTP_THREAD_ENDED);
    ASSERT_EQ(ended.size(), 1u);
    // A slot that ends with its job's result sends 0 here, while a cancelled slot sends its own
    // pointer.
    EXPECT_EQ(ended[0].wParam, 0u);
    int success = c.result == kJobResultSuccess ? 1 : 0;
    auto done = m_window.Received(WM_FTP_TASK_DONE);
    auto result = m_window.Received(WM_FTP_TASK_RESULT);
    if (c.shellUpload) {
        EXPECT_TRUE(done.empty());
        EXPECT_TRUE(result.empty());
        auto seen = win::modal_testing::Seen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].text.rfind(c.line, 0), 0u) << seen[0].text;
        // The mask leaves just the icon bits of the message box flags, so the buttons do not
        // matter. The icon is the same for success and failure.
        EXPECT_EQ(seen[0].flags & 0xF0u, win::MB_ICONINFORMATION);
    } else {
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].wParam, static_cast<win::WPARAM>(success));
        ASSERT_EQ(result.size(), 1u);
        EXPECT_EQ(result[0].wParam, static_cast<win::WPARAM>(success));
    }
    auto log = m_window.ProgramLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().text.rfind(c.line, 0), 0u) << log.back().text;
    // The time in the middle varies, so only the start and the end of the line are compared.
    EXPECT_EQ(log.back().text.substr(log.back().text.size() - 3), ".\r\n");
    EXPECT_EQ(log.back().source, "");
}

INSTANTIATE_TEST_SUITE_P(Jobs, JobResults,
                         ::testing::Values(JobCase{false, kJobResultSuccess, "Backup job completes, at "},
                                           JobCase{false, kJobResultFailure, "Backup job fails, at "},
                                           JobCase{true, kJobResultSuccess, "Upload to Site completed, at "},
                                           JobCase{true, kJobResultFailure, "Upload to Site failed, at "}));

// ---- payloads of messages nobody takes

TEST_F(EngineThreads, WhatReachesAnEndedThreadOrAGoneWindowIsFreed) {
    Start(NewCommand(kBrowseSession));
    // Quit, and what is queued behind it: dropped by the ending thread, or
    // by the ended thread's queue, but freed either way.
    PostToEngine(WM_FTP_THREAD_QUIT);
    PostToEngine(WM_FTP_COMMAND, 0, reinterpret_cast<win::LPARAM>(NewCommand(kBrowseSession, kFtpCmdListFolder)));
    PostToEngine(WM_FTP_REQUEST_ANSWER, 1, reinterpret_cast<win::LPARAM>(new CountedRequest(0)));
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(m_script.CountOf("StartList"), 0u);
    // The object is gone; its queue closes right after (WM_NULL probes it).
    ASSERT_TRUE(PumpUntil([&] { return !win::PostThreadMessage(m_engineId, win::WM_NULL, 0, 0); }));

    auto* pending = new PendingTransfer;
    pending->Folders = Folder("/p", {"x"});
    // The post fails but still uses up its payload: the failed message's cleanup frees the pending
    // transfer with its folders. Freeing it here as well would be a double free.
    EXPECT_FALSE(win::PostThreadMessage(m_engineId, WM_FTP_CONNECTION_LOST, reinterpret_cast<win::WPARAM>(pending), 1));
    auto* record = new ListingRecord;
    auto* entry = new FileEntry;
    EXPECT_FALSE(win::PostThreadMessage(m_engineId, WM_FTP_LISTING_THREAD, reinterpret_cast<win::WPARAM>(entry),
                                        reinterpret_cast<win::LPARAM>(record)));
    EXPECT_FALSE(win::PostThreadMessage(m_engineId, WM_FTP_START_SESSION,
                                        reinterpret_cast<win::WPARAM>(NewCommand(kBrowseSession)), 0));
    EXPECT_FALSE(win::PostThreadMessage(m_engineId, WM_FTP_REQUEST_ANSWER, 1,
                                        reinterpret_cast<win::LPARAM>(new CountedRequest(0))));
    // One request was queued behind the quit and one came with the failed post just above. There
    // is no wait, so both must be deleted by now.
    EXPECT_EQ(g_requestsDeleted, 2);

    // The progress thread has ended too after a cancel.
    win::PostThreadMessage(m_progressId, WM_FTP_CANCEL, 0, 0);
    ASSERT_TRUE(WaitForThreadEnd(m_progressHandle));
    // The next post is meant to fail, so the test first waits until this queue no longer takes
    // messages.
    ASSERT_TRUE(PumpUntil([&] { return !win::PostThreadMessage(m_progressId, win::WM_NULL, 0, 0); }));
    EXPECT_FALSE(win::PostThreadMessage(m_progressId, WM_FTP_START_SESSION,
                                        reinterpret_cast<win::WPARAM>(NewCommand(kBrowseSession)), 0));
    m_progressId = 0;

    // A window that is gone: its queued and later messages are freed by it.
    win::HWND gone;
    {
        MainWindowStandIn window;
        gone = window.Hwnd();
        win::PostMessage(gone, WM_FTP_ASYNC_REQUEST, 1, reinterpret_cast<win::LPARAM>(new CountedRequest(0)));
        win::PostMessage(gone, WM_FTP_FOLDER_CHANGED, 0, reinterpret_cast<win::LPARAM>(::strdup("/queued")));
    }
    EXPECT_EQ(&GetEngineHost(), static_cast<EngineHost*>(&m_window));
    EXPECT_EQ(win::SendMessage(gone, WM_FTP_LOG_STATUS, reinterpret_cast<win::WPARAM>(::strdup("name")),
                               reinterpret_cast<win::LPARAM>(::strdup("line"))),
              0);
    auto* update = new QueueStatusUpdate;
    // The update owns the new folders, so freeing the undelivered message has to free this list
    // along with the update.
    update->NewFolders = Folder("/new", {"n"});
    EXPECT_EQ(win::SendMessage(gone, WM_FTP_QUEUE_UPDATE, kQueueAddFolders, reinterpret_cast<win::LPARAM>(update)), 0);
    EXPECT_FALSE(win::PostMessage(gone, WM_FTP_LISTING_WINDOW, reinterpret_cast<win::WPARAM>(new FileEntry),
                                  reinterpret_cast<win::LPARAM>(new ListingRecord)));
    EXPECT_FALSE(win::PostMessage(gone, WM_FTP_ASYNC_REQUEST, 1, reinterpret_cast<win::LPARAM>(new CountedRequest(0))));
    // The two from the threads, the one queued for the window when it went, and the one whose post
    // failed make four.
    EXPECT_EQ(g_requestsDeleted, 4);
}

} // namespace
