// The accounts tree with its real connection threads against a real server:
// connecting and reconnecting an account, the waiting jobs spread over the
// transfer connections, jobs dropped when the threads end, and a new number
// of connections per site taking effect once no account is connected.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/app.h"
#include "core/connectionpages.h"
#include "core/instancelinks.h"
#include "core/mainframe.h"
#include "core/options.h"
#include "ftpclient/accountstree.h"
#include "ftpclient/clientservices.h"
#include "ftpclient/services.h"
#include "ftpengine/asyncrequestdata.h"
#include "ftpengine/controlsocket.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/ftpthread.h"
#include "ftpengine/progressthread.h"
#include "platform/base/modal.h"
#include "platform/ui/tests/uitestsupport.h"
#include "shared/ftpmessages.h"
#include "tests/integration/ftpclienttest.h"
#include "tests/support/enginesession.h"
#include "tests/support/mainwindowstandin.h"
#include "tests/support/peers.h"

namespace hrbl::testing {
namespace {

using win::modal_testing::Script;

// The helpers read the tree and the window's log afresh at each call, so the tests put them inside
// PumpUntil predicates, where messages from the connection threads are handled between two looks.
// A helper called once, outside such a wait, shows just the state of that moment.
class AccountsTreeTest : public FtpClientTest<> {
protected:
    void SetUp() override {
        MakeWindow();
        InstallClient(false);
    }

    // The name matters beyond display: the tests build display paths from it, as in "Test
    // Site\<root>\pub". Tests that start no session pass port 21 and need no server.
    SiteInfo Site(int port, const std::string& name = "Test Site") {
        SiteInfo site = LoopbackSite(port, kFtpUser, kFtpPassword);
        site.ItemName = name;
        return site;
    }

    // Engine n of the account must exist, be logged on and have nothing running. The null check
    // comes first, since a slot can be without an engine before the logon and after a disconnect.
    // A session still fetching a listing is busy and counts as not connected, so a wait on this
    // also waits for the running command.
    bool Connected(win::HTREEITEM account, int n = 0) {
        RERUThread* engine = m_tree->GetFTPThread(account, n);
        return engine && engine->IsConnected() && !engine->IsBusy();
    }

    // One entry per slot of the account's table, in slot order, with 0 for an empty slot. The size
    // therefore gives the configured number of connections whether or not threads are there: {0,
    // 0} is two connections without a thread. An item without a site record gives an empty list.
    std::vector<win::DWORD> ThreadIds(win::HTREEITEM account) {
        std::vector<win::DWORD> ids;
        SiteInfo* site = m_tree->GetSiteRecord(account);
        for (int n = 0; site && n < site->ThreadCount; ++n)
            ids.push_back(site->Threads[n] ? site->Threads[n]->m_nThreadID : 0);
        return ids;
    }

    // The command comes from the heap and goes to AddPendingCommand, after which the tests do not
    // delete it. The session kind stays as InitFtpCommand sets it; a test that needs the browsing
    // session kept sets it afterwards.
    static FtpCommand* ListCommand(const std::string& folder) {
        auto* command = new FtpCommand;
        InitFtpCommand(command);
        command->Code = kFtpCmdListFolder;
        command->Arg1 = folder;
        return command;
    }

    // Rows drawn highlighted: the caret row and every row with the
    // highlight state.
    std::vector<win::HTREEITEM> Highlighted() {
        std::vector<win::HTREEITEM> rows;
        // The lambda takes itself as its first argument because it cannot name itself, and needs
        // the written return type because it is called before its own body ends. It goes through
        // siblings in the loop and children by recursion, so rows come out from top to bottom. A
        // null item ends the loop, so an empty tree gives an empty list. A row that is both caret
        // and highlighted is added once, so a size of 1 means that the two agree.
        auto walk = [&](auto& self, win::HTREEITEM item) -> void {
            for (; item; item = m_tree->GetNextSiblingItem(item)) {
                if (item == m_tree->GetSelectedItem() || m_tree->GetItemState(item, win::TVIS_SELECTED))
                    rows.push_back(item);
                self(self, m_tree->GetChildItem(item));
            }
        };
        walk(walk, m_tree->GetRootItem());
        return rows;
    }

    // The account a start address makes, connected as the main window does.
    win::HTREEITEM ConnectStartAddress(const std::string& argument) {
        StartTarget target = ResolveStartArgument(argument);
        EXPECT_EQ(target.kind, StartTarget::kAddress) << argument;
        SiteInfo site;
        FillStartSite(target, site);
        site.ItemName = m_tree->MakeUniqueAccountName(std::string(), target.address, nullptr);
        win::HTREEITEM item = FtpClient().AddAccount(nullptr, site);
        FtpCommand command;
        InitFtpCommand(&command);
        command.Origin = win::AfxGetThread();
        command.SessionKind = kBrowseSession;
        // The command gets its own copy of the site record. This function still owns the copy
        // after StartConnection returns, so it deletes it below and clears the pointer, leaving no
        // dangling one in the command when that goes out of scope.
        command.Site = new SiteInfo(site);
        command.Notify = FtpClient().GetFtpTreeWindow();
        FtpClient().StartConnection(item, command, 0);
        delete command.Site;
        command.Site = nullptr;
        return item;
    }

    // The whole line must match, not just its start. The log belongs to the window and not to one
    // account, so a line sent by an earlier session of the same test counts as well.
    bool Sent(const std::string& line) {
        std::vector<std::string> commands = m_window->LogLines(WM_FTP_LOG_COMMAND);
        return std::find(commands.begin(), commands.end(), line) != commands.end();
    }
};

// Accepts connections and never says a word: a session that stays connecting.
class SilentServer {
public:
    // The port is left 0, so the system picks a free one, and getsockname reads it back in network
    // byte order. If a step fails, m_port stays 0, which the tests check before they go on. There
    // is no call to accept: the system completes the handshakes itself and queues up to the
    // backlog, so a client is connected but gets no greeting. The backlog of 8 leaves room for the
    // four sessions a test opens at once.
    SilentServer() {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(m_fd, 8) == 0 &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    // The server is a local of the test body, so it closes before the fixture's TearDown runs.
    // Connections still in the queue end with it.
    ~SilentServer() { close(m_fd); }
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// The same menu action has three outcomes here: a first connect without a question, a refused
// restart that must change nothing, and an accepted one that must give a new thread.
TEST_F(AccountsTreeTest, ConnectsAnAccountAndAsksBeforeRestartingIt) {
    TestPeer server(PeerKind::Pyftpdlib);
    HRBL_REQUIRE_PEER(server.Start());
    // Set before AddAccount, because the account's table is sized when the account is added: two
    // slots are expected right after, before any connect.
    g_optFtpMaxConn = 2;
    win::HTREEITEM account = m_tree->AddAccount(Site(server.Port()), nullptr);
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(ThreadIds(account).size(), 2u);

    m_tree->ConnectAccount(account);
    ASSERT_TRUE(PumpUntil([&] { return Connected(account) && m_tree->GetLastAccount() == "Test Site"; }));
    int image = 0, selected = 0;
    m_tree->GetItemImage(account, image, selected);
    EXPECT_EQ(image, kImageAccountStarted);
    // The logon's listing is shown: its folder is the current item.
    EXPECT_EQ(m_tree->GetAccountItem(m_tree->GetCurrentItem()), account);
    // The thread id stands for the session. It is kept by value, so it can still be compared once
    // the engine it came from is gone.
    const win::DWORD first = m_tree->GetFTPThread(account, 0)->m_nThreadID;

    // No: the session stays as it is.
    Script(win::ModalKind::MessageBox, "restart current connection", {win::IDNO, {}});
    // The checks follow without pumping: the answer No must leave no reconnect in the waiting list
    // and the same thread in slot 0.
    m_tree->ConnectAccount(account);
    EXPECT_FALSE(m_tree->HasPendingCommands(nullptr));
    EXPECT_EQ(m_tree->GetFTPThread(account, 0)->m_nThreadID, first);

    // Yes: disconnect, and the reconnect waits until connection 0 has ended.
    Script(win::ModalKind::MessageBox, "restart current connection", {win::IDYES, {}});
    m_tree->ConnectAccount(account);
    // Right after Yes the old session may still look connected, so the predicate also wants
    // another thread id. Between the two sessions slot 0 can be empty and the engine pointer null;
    // Connected is tested first and stops the expression before the pointer is used.
    ASSERT_TRUE(PumpUntil([&] {
        RERUThread* engine = m_tree->GetFTPThread(account, 0);
        return Connected(account) && engine->m_nThreadID != first;
    }));
    EXPECT_FALSE(m_tree->HasPendingCommands(nullptr));
}

TEST_F(AccountsTreeTest, AnAccountWithoutItsPasswordAsksForItAtLogon) {
    TestPeer server(PeerKind::Pyftpdlib);
    HRBL_REQUIRE_PEER(server.Start());
    SiteInfo site = Site(server.Port());
    site.Password.clear(); // not saved: gone after a restart
    win::HTREEITEM account = m_tree->AddAccount(site, nullptr);
    m_tree->ConnectAccount(account); // an unexpected "Invalid Account!" fails the test
    CNeedPassRequestData* request = nullptr;
    // Requests of other kinds cast to null, so the wait goes on until the password request is
    // among those taken. The pointer is declared outside the predicate because it is needed after
    // the wait.
    ASSERT_TRUE(PumpUntil([&] {
        for (CAsyncRequestData* r : m_window->TakeRequests())
            request = dynamic_cast<CNeedPassRequestData*>(r);
        return request != nullptr;
    }));
    EXPECT_EQ(request->UserName, kFtpUser);
    request->Password = kFtpPassword;
    // The answer goes to the engine's thread, which waits for it, and not to a window. The
    // password has to be filled in before the post, since the request is in the other thread's
    // hands from then on; the test does not touch it again.
    win::PostThreadMessage(request->Engine->m_nThreadID, WM_FTP_REQUEST_ANSWER, 1,
                           reinterpret_cast<win::LPARAM>(request));
    // The child item shows that the logon's listing has arrived too, and not just that the
    // password was accepted.
    EXPECT_TRUE(PumpUntil([&] { return Connected(account) && m_tree->GetChildItem(account); }));

    // Without a host there is nothing to ask for.
    SiteInfo empty = Site(server.Port(), "No Host");
    empty.Host.clear();
    win::HTREEITEM broken = m_tree->AddAccount(empty, nullptr);
    Script(win::ModalKind::MessageBox, "Invalid Account!", {win::IDOK, {}});
    m_tree->ConnectAccount(broken);
    // Both checks come straight after the call. The message was shown inside ConnectAccount, so
    // its script is used up, and no engine serves connection 0.
    EXPECT_EQ(win::modal_testing::PendingScripts(), 0u);
    EXPECT_EQ(m_tree->GetFTPThread(broken, 0), nullptr);
}

TEST_F(AccountsTreeTest, AStartAddressConnectsToItsPortAndShowsItsFolder) {
    // The subfolder gives the listing of /pub something to show. Its item, looked up below, proves
    // that the folder's contents arrived and not just its path.
    std::filesystem::create_directories(FtpHome() + "/pub/new");
    TestPeer server(PeerKind::Pyftpdlib);
    HRBL_REQUIRE_PEER(server.Start());
    // On port 21 a lost port number would go unnoticed, since that is the default of FTP.
    ASSERT_NE(server.Port(), 21);
    const std::string port = std::to_string(server.Port());
    win::HTREEITEM account =
        ConnectStartAddress(std::string("ftp://") + kFtpUser + ":" + kFtpPassword + "@127.0.0.1:" + port + "/pub");
    // The folder's listing is shown at once: its item is current and selected.
    ASSERT_TRUE(PumpUntil([&] {
        // The current item can be null until the listing is shown, so it is tested before its text
        // is read.
        return Connected(account) && m_tree->GetCurrentItem() &&
               m_tree->GetItemText(m_tree->GetCurrentItem()) == "pub";
    }));
    EXPECT_EQ(m_tree->GetSelectedItem(), m_tree->GetCurrentItem());
    EXPECT_EQ(m_tree->GetCurrentPath(), "/pub");
    EXPECT_NE(m_tree->FindItemByDisplayPath("127_0_0_1\\<root>\\pub\\new"), nullptr);
    // Together with the check that the selected item is the current one, this leaves "pub" as the
    // one highlighted row.
    EXPECT_EQ(Highlighted().size(), 1u);

    // Without a user: the anonymous logon with the configured password.
    TheApp().WriteProfileString("FTP", "Anonymous Password", "guest@example.org");
    // The first account stays connected, so the checks below also show that the current item and
    // the highlight move from its folder to the new account's.
    win::HTREEITEM anonymous = ConnectStartAddress("ftp://127.0.0.1:" + port + "/");
    ASSERT_TRUE(PumpUntil([&] { return Connected(anonymous) && m_tree->GetChildItem(anonymous); }));
    EXPECT_TRUE(Sent("USER anonymous"));
    EXPECT_EQ(m_tree->GetAccountItem(m_tree->GetCurrentItem()), anonymous);
    EXPECT_EQ(Highlighted().size(), 1u);
    // A null value removes the entry, so the password set here does not outlive the test.
    TheApp().WriteProfileString("FTP", "Anonymous Password", nullptr);
}

TEST_F(AccountsTreeTest, AfterADisconnectTheAccountLosesItsTickAndOneRowStaysHighlighted) {
    std::filesystem::create_directories(FtpHome() + "/docs");
    TestPeer server(PeerKind::Pyftpdlib);
    HRBL_REQUIRE_PEER(server.Start());
    win::HTREEITEM account =
        ConnectStartAddress("ftp://" + std::string(kFtpUser) + ":" + kFtpPassword + "@127.0.0.1:" +
                            std::to_string(server.Port()) + "/");
    // This account is added but not connected. It serves as a row outside the connected account
    // that the user can move to.
    win::HTREEITEM other = m_tree->AddAccount(Site(server.Port(), "Other"), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return Connected(account) && m_tree->GetChildItem(account); }));
    int image = 0, selected = 0;
    m_tree->GetItemImage(account, image, selected);
    EXPECT_EQ(image, kImageAccountStarted);
    EXPECT_EQ(m_tree->GetLastAccount(), m_tree->GetItemText(account)); // its connect was noted

    // The user moves to another row: it alone is highlighted.
    ASSERT_TRUE(m_tree->SelectItem(other));
    // The folder shown at logon was highlighted before this step. If its row kept the highlight
    // state, the list would hold two items and the comparison would fail.
    EXPECT_EQ(Highlighted(), std::vector<win::HTREEITEM>{other});

    m_tree->Disconnect(account);
    // The engine leaving its slot and the change of the image are awaited together, as they need
    // not happen in the same message. The lambda writes to the outer variables, so the check of
    // the selected image below uses the values of the last look.
    ASSERT_TRUE(PumpUntil([&] {
        m_tree->GetItemImage(account, image, selected);
        return !m_tree->GetFTPThread(account, 0) && image == kImageAccountIdle;
    }));
    EXPECT_EQ(selected, kImageAccountIdle);
    EXPECT_EQ(Highlighted(), std::vector<win::HTREEITEM>{other});
}

TEST_F(AccountsTreeTest, WaitingJobsRunOnTheTransferConnectionsLeavingTheBrowsingOneFree) {
    // Sessions that stay logging on keep their connections taken.
    SilentServer silent;
    ASSERT_NE(silent.Port(), 0);
    // Five connections are slot 0 for browsing and slots 1 to 4 for transfers. With five jobs and
    // a server that lets no logon finish, four jobs take the transfer slots and one is left over.
    g_optFtpMaxConn = 5;
    win::HTREEITEM account = m_tree->AddAccount(Site(silent.Port()), nullptr);
    for (int i = 0; i < 5; ++i)
        m_tree->AddPendingCommand(account, ListCommand("/"));
    // The loop starts at slot 1 because slot 0 must stay unused; it is checked on its own at the
    // end.
    ASSERT_TRUE(PumpUntil([&] {
        for (int n = 1; n < 5; ++n)
            if (!m_tree->GetFTPThread(account, n))
                return false;
        return true;
    }));
    // Four at once: the fifth waits for a free transfer connection.
    PumpUntil([] { return false; }, 300);
    // The wait above has a predicate that is false throughout, so it pumps messages for its full
    // time and gives a job started by mistake the chance to show. The fifth job must still be
    // waiting, and slot 0 must be empty although it could have taken that job.
    EXPECT_TRUE(m_tree->HasPendingCommands(nullptr));
    EXPECT_EQ(m_tree->GetFTPThread(account, 0), nullptr);
}

TEST_F(AccountsTreeTest, WithOneConnectionWaitingJobsTakeTheBrowsingConnectionInTurn) {
    TestPeer server(PeerKind::Pyftpdlib);
    HRBL_REQUIRE_PEER(server.Start());
    // With one connection there is no transfer slot: slot 0 is both the first and the last, so
    // waiting jobs have to use it.
    g_optFtpMaxConn = 1;
    win::HTREEITEM account = m_tree->AddAccount(Site(server.Port()), nullptr);
    for (int i = 0; i < 2; ++i) {
        FtpCommand* job = ListCommand("/");
        job->SessionKind = kBrowseSession; // the session stays for the next job
        m_tree->AddPendingCommand(account, job);
    }
    // The first connects with its listing as the follow-up; the second
    // goes to the same session once it is idle: one logon for both.
    auto count = [&](const char* word) {
        std::vector<std::string> commands = m_window->LogLines(WM_FTP_LOG_COMMAND);
        return std::count_if(commands.begin(), commands.end(),
                             [&](const std::string& c) { return c.rfind(word, 0) == 0; });
    };
    // An empty waiting list is not enough, because a job leaves it when it is handed over and not
    // when it is done. Two listings in the log show that both jobs ran; LIST and MLSD are added up
    // because either may be used for a listing.
    ASSERT_TRUE(PumpUntil([&] {
        return !m_tree->HasPendingCommands(nullptr) && Connected(account) && count("LIST") + count("MLSD") >= 2;
    }));
    // Pumps for the full time, so that a second logon started late would be in the log before the
    // logons are counted.
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ(count("USER"), 1);
    EXPECT_EQ(ThreadIds(account).size(), 1u);
}

TEST_F(AccountsTreeTest, JobsStillWaitingWhenTheThreadsEndAreDroppedAndTheirRowsFail) {
    SilentServer silent;
    ASSERT_NE(silent.Port(), 0);
    // The single connection is held by a logon that cannot finish, so jobs added after it have
    // nowhere to go and must wait.
    g_optFtpMaxConn = 1;
    win::HTREEITEM account = m_tree->AddAccount(Site(silent.Port(), "Quiet Host"), nullptr);
    m_tree->ConnectAccount(account);
    ASSERT_TRUE(PumpUntil([&] { return m_tree->GetFTPThread(account, 0) != nullptr; }));

    // A queue row's job waits while the browsing connection logs on.
    FtpCommand* job = ListCommand("/");
    // The folder entry carries the queue row and is handed over with the job. The handle is made
    // up: it needs to come back unchanged in the update and is compared by value there.
    job->Folders = new FolderEntry;
    job->Folders->QueueRow = reinterpret_cast<win::HTREEITEM>(0x5150);
    m_tree->AddPendingCommand(account, job);
    m_tree->AddPendingCommand(account, ListCommand("/")); // no row: dropped silently
    PumpUntil([] { return false; }, 300);
    ASSERT_TRUE(m_tree->HasPendingCommands(nullptr));

    // The order matters: the threads are told to end first and waited for next. The waiting list
    // and the messages are looked at after both steps.
    EXPECT_TRUE(FtpClient().CloseAllConnections());
    FtpClient().WaitForConnectionThreads();
    EXPECT_FALSE(m_tree->HasPendingCommands(nullptr));
    std::vector<ReceivedMessage> updates = m_window->Received(WM_FTP_QUEUE_UPDATE);
    // Two jobs were dropped but one update is expected, from the job with a queue row. The check
    // is fatal because the first element is read below.
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].update.QueueRow, reinterpret_cast<win::HTREEITEM>(0x5150));
    EXPECT_EQ(updates[0].update.State, kQueueStateFailed);
    EXPECT_EQ(updates[0].update.Result, kResultRemovedFromQueue);
    // Tested as a bit, since the mask can carry other flags as well.
    EXPECT_TRUE(updates[0].update.Mask & kQueueMaskReleaseMutex); // the task's lock is let go
    std::vector<ProgramLogLine> log = m_window->ProgramLog();
    // The count must be exactly one although two jobs were dropped, so the job without a row
    // leaves no line of this kind. Text and source are compared whole, the line end included.
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const ProgramLogLine& line) {
                                return line.text == "Remove from waiting queue\r\n" && line.source == "Quiet Host";
                            }),
              1);
}

TEST_F(AccountsTreeTest, NewConnectionsPerSiteTakeEffectOnceNoAccountIsConnected) {
    TestPeer server(PeerKind::Pyftpdlib);
    HRBL_REQUIRE_PEER(server.Start());
    g_optFtpMaxConn = 2;
    // One account gets connected and the other does not. The change has to wait for the first and
    // must still reach the second, which had no session to end.
    win::HTREEITEM work = m_tree->AddAccount(Site(server.Port(), "Work"), nullptr);
    win::HTREEITEM idle = m_tree->AddAccount(Site(server.Port(), "Idle"), nullptr);
    m_tree->ConnectAccount(work);
    ASSERT_TRUE(PumpUntil([&] { return Connected(work); }));
    const std::vector<win::DWORD> before = ThreadIds(work);

    // The connection page as the options sheet confirms it.
    Script(win::ModalKind::MessageBox, "Please disconnect all accounts to update account configuration.",
           {win::IDOK, {}});
    // The page is used without a dialog: the field is set as if the user had typed the value, and
    // OnOK carries it into the option.
    CScheduleConnectionPage page;
    page.m_nMaxConn = 3;
    page.OnOK();
    EXPECT_EQ(win::modal_testing::PendingScripts(), 0u);
    // The option holds the new value at once, while the accounts keep their old tables until the
    // last session ends.
    EXPECT_EQ(g_optFtpMaxConn, 3);

    // Nothing changes while the account is connected.
    PumpUntil([] { return false; }, 1200);
    // Comparing the whole list covers both the number of slots and the thread in each one.
    EXPECT_EQ(ThreadIds(work), before);
    EXPECT_TRUE(Connected(work));

    m_tree->Disconnect(work);
    // The restart passes through a shutdown, so the tree must be out of that state and both
    // accounts must have reached three slots, from two before.
    ASSERT_TRUE(PumpUntil([&] {
        return !m_tree->IsShuttingDown() && ThreadIds(work).size() == 3 && ThreadIds(idle).size() == 3;
    }));
    for (win::HTREEITEM account : {work, idle}) {
        std::vector<win::DWORD> ids = ThreadIds(account);
        // A size of 3 can include empty slots, which ThreadIds reports as 0. This check makes sure
        // that a thread is in each slot, and the loop below that none of them is an old one.
        EXPECT_EQ(std::count(ids.begin(), ids.end(), 0u), 0);
        for (win::DWORD id : before)
            EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 0) << "an old thread is still in the table";
    }
    // The new threads carry sessions.
    m_tree->ConnectAccount(idle);
    EXPECT_TRUE(PumpUntil([&] { return Connected(idle); }));
}

TEST_F(AccountsTreeTest, WithNoAccountConnectedTheThreadsRestartWithoutAMessage) {
    g_optFtpMaxConn = 2;
    // Nothing connects in this test, so the port needs no server behind it.
    win::HTREEITEM account = m_tree->AddAccount(Site(21), nullptr);
    CScheduleConnectionPage page;
    page.m_nMaxConn = 4;
    page.OnOK(); // an unexpected message box fails the test
    EXPECT_TRUE(PumpUntil([&] { return !m_tree->IsShuttingDown() && ThreadIds(account).size() == 4; }));
}

TEST_F(AccountsTreeTest, ListingsMirrorTheServersFoldersAndStayCachedOnTheirItems) {
    const std::string home = FtpHome();
    std::filesystem::create_directories(home + "/pub/incoming");
    std::filesystem::create_directories(home + "/docs");
    // A plain file beside the folders, to show below that files get no item in the tree.
    std::ofstream(home + "/readme.txt") << "hello";
    TestPeer server(PeerKind::Pyftpdlib);
    HRBL_REQUIRE_PEER(server.Start());
    win::HTREEITEM account = m_tree->AddAccount(Site(server.Port()), nullptr);
    m_tree->ConnectAccount(account);

    // The logon's listing: "<root>" with one item per folder, none for files.
    win::HTREEITEM root = nullptr;
    // The item "<root>" can be there before its children, so the wait also asks for a first child
    // and an idle session. The lambda stores the item in the outer variable for the selections
    // further down.
    ASSERT_TRUE(PumpUntil([&] {
        root = m_tree->GetChildItem(account);
        return root && m_tree->GetItemText(root) == "<root>" && m_tree->GetChildItem(root) && Connected(account);
    }));
    EXPECT_EQ(m_tree->FindItemByDisplayPath("Test Site\\<root>\\readme.txt"), nullptr);
    win::HTREEITEM pub = m_tree->FindItemByDisplayPath("Test Site\\<root>\\pub");
    ASSERT_NE(pub, nullptr);
    ASSERT_NE(m_tree->FindItemByDisplayPath("Test Site\\<root>\\docs"), nullptr);
    // The two path forms differ: GetRemoteFolderPath ends in a slash, as in "/pub/", while
    // GetCurrentPath gives "/pub" for the same folder. The current path is still "/" here, because
    // finding an item does not select it.
    EXPECT_EQ(m_tree->GetRemoteFolderPath(pub), "/pub/");
    EXPECT_EQ(m_tree->GetCurrentPath(), "/");

    // Counts both listing commands by their start, so the test does not depend on which of them
    // the session uses. The log grows through the test, so the steps below compare differences.
    auto lists = [&] {
        std::vector<std::string> commands = m_window->LogLines(WM_FTP_LOG_COMMAND);
        return std::count_if(commands.begin(), commands.end(), [](const std::string& c) {
            return c.rfind("LIST", 0) == 0 || c.rfind("MLSD", 0) == 0;
        });
    };
    auto states = [&] { return m_window->Received(WM_FTP_LISTING_STATE); };

    // The first selection after start lists nothing; the next ones do.
    TheApp().WriteProfileInt("Directory", "Cache", 1);
    ASSERT_TRUE(m_tree->SelectItem(root));
    // Counted after the first selection, so the difference below belongs to the selection of "pub"
    // alone.
    const auto before = lists();
    ASSERT_TRUE(m_tree->SelectItem(pub));
    ASSERT_TRUE(PumpUntil([&] { return m_tree->FindItemByDisplayPath("Test Site\\<root>\\pub\\incoming"); }));
    EXPECT_EQ(lists(), before + 1);
    EXPECT_EQ(m_tree->GetCurrentPath(), "/pub");
    EXPECT_EQ(m_tree->GetCurrentItem(), pub);
    // The list of states is tested for being empty first, since back() on an empty vector is
    // undefined. The later wait needs no such test, because this one has seen an entry.
    ASSERT_TRUE(PumpUntil([&] { return !states().empty() && states().back().wParam == 0; })); // "Fresh"

    // A cached folder is shown again without a server round trip.
    ASSERT_TRUE(m_tree->SelectItem(root));
    ASSERT_TRUE(PumpUntil([&] { return states().back().wParam == 1; })); // "Cached"
    // Still one listing more than before: the root came from the cache and nothing was sent.
    EXPECT_EQ(lists(), before + 1);
    EXPECT_EQ(m_tree->GetCurrentItem(), root);

    // A folder gone from the server loses its item with the next listing.
    std::filesystem::remove_all(home + "/docs");
    // The message is posted, not sent, so the path has to outlive this statement. A copy from
    // strdup is handed over and the test does not free it.
    win::PostMessage(m_tree->GetSafeHwnd(), WM_FTP_FOLDER_CHANGED, reinterpret_cast<win::WPARAM>(account),
                     reinterpret_cast<win::LPARAM>(strdup("/")));
    ASSERT_TRUE(PumpUntil([&] { return !m_tree->FindItemByDisplayPath("Test Site\\<root>\\docs"); }));
    EXPECT_NE(m_tree->FindItemByDisplayPath("Test Site\\<root>\\pub"), nullptr);

    // With caching off, fetching another folder drops the listing shown before.
    TheApp().WriteProfileInt("Directory", "Cache", 0);
    win::HTREEITEM incoming = m_tree->FindItemByDisplayPath("Test Site\\<root>\\pub\\incoming");
    // The refresh above must be finished before listings are counted, or its command could land in
    // the difference measured next.
    ASSERT_TRUE(PumpUntil([&] { return Connected(account); }));
    const auto beforeIncoming = lists();
    ASSERT_TRUE(m_tree->SelectItem(incoming));
    // With n listings before, selecting "incoming" makes n + 1. Selecting the root then makes n +
    // 2, where the cached case earlier stayed at the same count.
    ASSERT_TRUE(PumpUntil([&] { return lists() == beforeIncoming + 1 && Connected(account); }));
    ASSERT_TRUE(m_tree->SelectItem(root));
    ASSERT_TRUE(PumpUntil([&] { return lists() == beforeIncoming + 2; })) << "the root's listing was dropped";
}

TEST_F(AccountsTreeTest, FtpCommandsOnRemoteFoldersReachTheServer) {
    const std::string home = FtpHome();
    std::filesystem::create_directories(home + "/pub/incoming");
    std::filesystem::create_directories(home + "/docs");
    std::filesystem::create_directories(home + "/old/deep");
    // An empty listing is no listing: files keep these folders in the cache.
    std::ofstream(home + "/docs/readme.txt") << "r";
    std::ofstream(home + "/pub/incoming/note.txt") << "n";
    TestPeer server(PeerKind::Pyftpdlib);
    HRBL_REQUIRE_PEER(server.Start());
    win::HTREEITEM account = m_tree->AddAccount(Site(server.Port()), nullptr);
    m_tree->ConnectAccount(account);
    // Looks the item up anew at each call, because a listing can remove items and leave a kept
    // handle stale. The argument starts with a backslash: "\docs" becomes "Test Site\<root>\docs".
    auto item = [&](const char* path) { return m_tree->FindItemByDisplayPath(std::string("Test Site\\<root>") + path); };
    ASSERT_TRUE(PumpUntil([&] { return item("\\docs") && Connected(account); }));
    // Idle and staying so: a command's own follow-up may start a moment later.
    auto idle = [&] {
        for (int i = 0; i < 50; ++i) {
            if (!PumpUntil([&] { return Connected(account); }))
                return false;
            PumpUntil([] { return false; }, 150);
            if (Connected(account))
                return true;
        }
        return false;
    };
    auto sent = [&](const std::string& line) {
        std::vector<std::string> commands = m_window->LogLines(WM_FTP_LOG_COMMAND);
        return std::find(commands.begin(), commands.end(), line) != commands.end();
    };
    // Joins the command log into one line for failure messages. Text streamed into an assertion is
    // built when that assertion fails, so passing checks do not pay for it.
    auto allSent = [&] {
        std::string all;
        for (const std::string& c : m_window->LogLines(WM_FTP_LOG_COMMAND))
            all += c + " | ";
        return all;
    };

    // New folder: the session moves into the selected folder first. A
    // folder shown again from the cache leaves the session where it stood.
    TheApp().WriteProfileInt("Directory", "Cache", 1);
    // The order docs, pub, docs pulls selection and session apart. The first two selections fetch
    // listings and move the session, ending in /pub; the third comes from the cache, so "docs" is
    // selected while the session stays in /pub.
    ASSERT_TRUE(m_tree->SelectItem(item("\\docs")));
    ASSERT_TRUE(idle());
    ASSERT_TRUE(m_tree->SelectItem(item("\\pub")));
    ASSERT_TRUE(idle());
    ASSERT_TRUE(m_tree->SelectItem(item("\\docs")));
    ASSERT_TRUE(idle());
    ASSERT_EQ(m_tree->GetCurrentPath(), "/pub") << "the session stands elsewhere: " << allSent();
    Script(win::ModalKind::Dialog, "Get Folder Name", {win::IDOK, {"made"}});
    m_tree->OnNewRemoteFolder();
    ASSERT_TRUE(PumpUntil([&] { return std::filesystem::is_directory(home + "/docs/made"); }));
    // This is where the folder would have landed had the command run in the session's folder
    // instead of the selected one.
    EXPECT_FALSE(std::filesystem::exists(home + "/pub/made"));
    ASSERT_TRUE(idle());
    TheApp().WriteProfileInt("Directory", "Cache", 0);

    // Rename by label edit, and Move To with the entered folder and the own name.
    ASSERT_TRUE(m_tree->SelectItem(item("\\pub")));
    ASSERT_TRUE(PumpUntil([&] { return item("\\pub\\incoming") && Connected(account); })) << allSent();
    // The handle is kept across the rename because the item is meant to be renamed, not replaced.
    // The wait below tests IsItem first, since a new listing could have removed the item and its
    // text could not be read then.
    win::HTREEITEM renamed = item("\\pub\\incoming");
    m_tree->RenameRemoteFolder(renamed, "inbox");
    ASSERT_TRUE(PumpUntil([&] { return std::filesystem::is_directory(home + "/pub/inbox"); }));
    // The item takes the new name once the server's listing shows it, and keeps it.
    ASSERT_TRUE(PumpUntil([&] { return m_tree->IsItem(renamed) && m_tree->GetItemText(renamed) == "inbox"; }));
    EXPECT_EQ(item("\\pub\\incoming"), nullptr);
    ASSERT_TRUE(idle());
    // A second listing, to show that the old name does not come back and the new one is not lost.
    m_tree->OnRefresh();
    ASSERT_TRUE(idle());
    EXPECT_NE(item("\\pub\\inbox"), nullptr);
    EXPECT_EQ(item("\\pub\\incoming"), nullptr);
    EXPECT_LE(Highlighted().size(), 1u);
    ASSERT_TRUE(m_tree->SelectItem(item("\\docs")));
    ASSERT_TRUE(idle()); // its listing, fetched again with caching off
    Script(win::ModalKind::Dialog, "Get Folder Name", {win::IDOK, {"/pub"}});
    // The entered "/pub" is the target's parent and the folder's own name is added, so /docs
    // becomes /pub/docs. The folder "made" created earlier moves along, which the wait below uses
    // as its proof.
    m_tree->OnMoveTo();
    ASSERT_TRUE(PumpUntil([&] { return std::filesystem::is_directory(home + "/pub/docs/made"); }));
    ASSERT_TRUE(idle());

    // A raw command runs in the selected folder, wherever the session stands.
    TheApp().WriteProfileInt("Directory", "Cache", 1);
    // The same arrangement as before: inbox, then docs, then inbox from the cache leaves the
    // session in /pub/docs. MKD gets a relative name, so the place where "quoted" appears tells
    // which folder the command ran in.
    ASSERT_TRUE(m_tree->SelectItem(item("\\pub\\inbox")));
    ASSERT_TRUE(idle());
    ASSERT_TRUE(m_tree->SelectItem(item("\\pub\\docs")));
    ASSERT_TRUE(idle());
    m_tree->SelectItem(item("\\pub\\inbox")); // cached: the session stays in /pub/docs
    ASSERT_TRUE(idle());
    Script(win::ModalKind::Dialog, "Enter Command", {win::IDOK, {"MKD quoted"}});
    m_tree->OnQuote();
    ASSERT_TRUE(PumpUntil([&] { return std::filesystem::is_directory(home + "/pub/inbox/quoted"); }))
        << "the command ran elsewhere";
    ASSERT_TRUE(idle());
    // A refusal is told to the user with the server's reply.
    Script(win::ModalKind::Dialog, "Enter Command", {win::IDOK, {"NOSUCHCMD"}});
    Script(win::ModalKind::MessageBox, "NOSUCHCMD: 500", {win::IDOK, {}});
    // Two scripts are queued, for the dialog and for the message after it. The message depends on
    // the server's reply, so its script is awaited and not checked right after the call.
    m_tree->OnQuote();
    ASSERT_TRUE(PumpUntil([&] { return win::modal_testing::PendingScripts() == 0u && Connected(account); }));
    ASSERT_TRUE(idle());
    TheApp().WriteProfileInt("Directory", "Cache", 0);

    // A raw command and HELP.
    Script(win::ModalKind::Dialog, "Enter Command", {win::IDOK, {"NOOP"}});
    m_tree->OnQuote();
    ASSERT_TRUE(PumpUntil([&] { return sent("NOOP") && Connected(account); }));
    m_tree->OnHelpCommand();
    ASSERT_TRUE(PumpUntil([&] { return sent("HELP") && Connected(account); }));

    // Delete asks, then the folder goes with what it holds.
    ASSERT_TRUE(m_tree->SelectItem(item("\\old")));
    ASSERT_TRUE(idle());
    Script(win::ModalKind::MessageBox, "Are you sure you want to remove the folder /old/ and all its contents?",
           {win::IDYES, {}});
    m_tree->OnDelete();
    ASSERT_TRUE(PumpUntil([&] { return !std::filesystem::exists(home + "/old"); }));
    EXPECT_EQ(win::modal_testing::PendingScripts(), 0u);

    // The default folder becomes the next logon's start.
    ASSERT_TRUE(idle());
    ASSERT_TRUE(m_tree->SelectItem(item("\\pub")));
    m_tree->OnSetDefaultFtpFolder();
    EXPECT_EQ(m_tree->GetSiteRecord(account)->RemoteFolder, "/pub/");
    EXPECT_EQ(m_tree->GetSiteRecord(account)->Host, "127.0.0.1/pub/");
}

TEST_F(AccountsTreeTest, CommandsTheAccountsRightsRefuse) {
    SiteInfo site = Site(21);
    // This right is set before the account is added, and the account is not connected. The
    // refusals must therefore come from the record and the kind of item, without any server.
    site.Rights = kRightNoRawCommand;
    win::HTREEITEM account = m_tree->AddAccount(site, nullptr);
    m_tree->SelectItem(account);
    for (int i = 0; i < 3; ++i)
        Script(win::ModalKind::MessageBox, "There is no permission for FTP command.", {win::IDOK, {}});
    m_tree->OnQuote();
    m_tree->OnHelpCommand();
    m_tree->OnDelete(); // an account: not removed
    // Three messages were scripted for three commands. None left over means that each command was
    // refused once.
    EXPECT_EQ(win::modal_testing::PendingScripts(), 0u);
    EXPECT_EQ(m_tree->GetAccountItem(account), account);

    // A group has no account: Delete is refused the same way.
    win::HTREEITEM group = m_tree->AddGroup(nullptr, "Work");
    m_tree->SelectItem(group);
    Script(win::ModalKind::MessageBox, "There is no permission for FTP command.", {win::IDOK, {}});
    m_tree->OnDelete();
    EXPECT_EQ(win::modal_testing::PendingScripts(), 0u);
    EXPECT_TRUE(m_tree->IsItem(group));
}

TEST_F(AccountsTreeTest, DeletingAnAccountAsksAndEndsItsThreads) {
    g_optFtpMaxConn = 2;
    win::HTREEITEM account = m_tree->AddAccount(Site(21, "Gone"), nullptr);
    m_tree->SelectItem(account);
    Script(win::ModalKind::MessageBox, "Are you sure you want to remove the site \"Gone\"?", {win::IDNO, {}});
    m_tree->OnDelete();
    ASSERT_TRUE(m_tree->IsItem(account));
    Script(win::ModalKind::MessageBox, "Are you sure you want to remove the site \"Gone\"?", {win::IDYES, {}});
    m_tree->OnDelete();
    // The item is gone as soon as the call returns; nothing has to be pumped for it.
    EXPECT_FALSE(m_tree->IsItem(account));
    // Its threads were told to quit: nothing is left to wait for.
    EXPECT_FALSE(m_tree->HoldsConnectionThreads(nullptr));

    // New groups get numbered names.
    m_tree->SelectItem(m_tree->GetRootFtpItem());
    m_tree->OnNewGroup();
    // The root is selected again so that the second group is made at the top level too. Inside the
    // first group its display path would have a parent part and the lookup below would miss it.
    // The second name gets the number 2.
    m_tree->SelectItem(m_tree->GetRootFtpItem());
    win::SendMessage(m_tree->GetSafeHwnd(), win::WM_COMMAND, kCmdNewFolder, 0); // as the main window routes it
    EXPECT_NE(m_tree->FindItemByDisplayPath("New Folder"), nullptr);
    EXPECT_NE(m_tree->FindItemByDisplayPath("New Folder 2"), nullptr);
}

} // namespace
// The tree inside the program's own main window, not the stand-in: the
// engine's session lines reach it through the main frame's relays.
class AccountsTreeInMainFrameTest : public ::testing::Test {
protected:
    // Global options and flags are put back first, because earlier tests in the same process may
    // have changed them. The engine host and the client are installed before the frame is loaded,
    // and the tree is asked for after that.
    void SetUp() override {
        EnsureGuiApp();
        CBriskBApp& app = TheApp();
        app.SetRegistryKey("Orvane");
        app.m_pszProfileName = "Harborline";
        ResetProgramOptions();
        g_bQuietMode = 0;
        g_bShuttingDown = 0;
        g_pszMainWindowClass.clear();
        InstallProgramEngineHost();
        InstallFtpClient();
        m_frame = std::make_unique<CMainFrame>();
        ASSERT_TRUE(m_frame->LoadFrame());
        m_tree = TheFtpTree();
        ASSERT_NE(m_tree, nullptr);
        if (!m_tree->GetRootItem())
            m_tree->InsertRootItem();
    }
    // TearDown also runs when an assertion in SetUp failed, so the tree may be null. The
    // connections are closed and their threads waited for while the frame still exists; after the
    // reset the tree pointer must not be used. The globals that refer to the window are cleared
    // last.
    void TearDown() override {
        if (m_tree) {
            m_tree->CloseAllConnections();
            m_tree->WaitForConnectionThreads();
        }
        m_frame.reset();
        FtpClient().DestroyFtpBar();
        SetFtpClientServices(nullptr);
        g_hMainWnd = nullptr;
        g_pszMainWindowClass.clear();
        ResetProgramOptions();
    }

    std::unique_ptr<CMainFrame> m_frame;
    // Borrowed from the installed client, not owned here; the test deletes the frame and not the
    // tree.
    RERUTreeView* m_tree = nullptr;
};

TEST_F(AccountsTreeInMainFrameTest, ARefusedQuoteOnAFolderIsShownToTheUser) {
    std::filesystem::create_directories(FtpHome() + "/docs");
    std::ofstream(FtpHome() + "/docs/readme.txt") << "r"; // keeps the folder listed
    TestPeer server(PeerKind::Pyftpdlib);
    HRBL_REQUIRE_PEER(server.Start());
    struct Row {
        const char* group; // empty: the account sits at the root
        const char* account;
        int sessionLogs;
    };
    // The cases vary what could keep the message from the user: an account at the root, an account
    // inside a group, whose display path is longer, and an account with the session log turned
    // off.
    const Row rows[] = {
        {"", "Top Site", 1},
        {"Work", "Grouped Site", 1},
        {"Work", "Quiet Log Site", 0},
    };
    for (const Row& row : rows) {
        g_optFtpStatus = row.sessionLogs;
        win::HTREEITEM parent = nullptr;
        if (*row.group) {
            // Two rows share the group "Work": the first of them creates it and the next finds it,
            // so there is one group with two accounts.
            parent = m_tree->FindItemByDisplayPath(row.group);
            if (!parent)
                parent = m_tree->AddGroup(nullptr, row.group);
        }
        SiteInfo site = LoopbackSite(server.Port(), kFtpUser, kFtpPassword);
        site.ItemName = row.account;
        win::HTREEITEM account = m_tree->AddAccount(site, parent);
        ASSERT_NE(account, nullptr) << row.account;
        m_tree->ConnectAccount(account);
        // Built from the account's own display path, so the group is included where there is one:
        // "Work\Grouped Site\<root>\docs".
        const std::string docs = m_tree->GetItemDisplayPath(account) + "\\<root>\\docs";
        auto connected = [&] {
            RERUThread* engine = m_tree->GetFTPThread(account, 0);
            return engine && engine->IsConnected() && !engine->IsBusy();
        };
        ASSERT_TRUE(PumpUntil([&] { return m_tree->FindItemByDisplayPath(docs) && connected(); })) << row.account;
        ASSERT_TRUE(m_tree->SelectItem(m_tree->FindItemByDisplayPath(docs)));
        ASSERT_TRUE(PumpUntil(connected)) << row.account;
        Script(win::ModalKind::Dialog, "Enter Command", {win::IDOK, {"NOSUCHCMD"}});
        Script(win::ModalKind::MessageBox, "NOSUCHCMD: 500", {win::IDOK, {}});
        m_tree->OnQuote();
        // The reply comes later, so the wait covers both the used-up scripts and the return to an
        // idle session. The check is not fatal, so the remaining rows run even if one fails.
        EXPECT_TRUE(PumpUntil([&] { return win::modal_testing::PendingScripts() == 0u && connected(); }))
            << row.account << ": no message";
        // Drops scripts that a failed row left behind, which would otherwise answer the dialogs of
        // the next row.
        win::modal_testing::Reset();
    }
}

} // namespace hrbl::testing
