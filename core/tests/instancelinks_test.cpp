// Links between instances and programs: the main frame's WM_COPYDATA and
// its connect to the start address, the channel text's form, the instance
// channel written by another process, a second harborftp handing its
// address to the first, "/Quit" ending interactive and quiet instances,
// and two quiet instances side by side.
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <fstream>
#include <sstream>

#include "core/appfolders.h"
#include "core/instancelinks.h"
#include "ftpclient/addressparser.h"
#include "core/tests/mainframetestsupport.h"
#include "ftpengine/ftprecords.h"
#include "platform/base/folders.h"
#include "platform/base/namedobjects.h"
#include "platform/base/process.h"
#include "platform/base/sync.h"
#include "platform/base/xqueue.h"
#include "platform/ui/endpoint.h"
#include "platform/ui/wnd.h"

namespace {

// Keeps what the main frame hands the FTP tree: the account and command.
class CapturingClient : public fakes::FakeFtpClient {
public:
    std::vector<SiteInfo> accounts;
    std::vector<FtpCommand> commands;
    std::vector<SiteInfo> commandSites;
    win::HTREEITEM lastAddedItem = nullptr;
    win::HTREEITEM AddAccount(win::HTREEITEM parent, const SiteInfo& site) override {
        accounts.push_back(site);
        lastAddedItem = fakes::FakeFtpClient::AddAccount(parent, site);
        return lastAddedItem;
    }
    void StartConnection(win::HTREEITEM account, const FtpCommand& command, int connection) override {
        FtpCommand copy;
        copy.SessionKind = command.SessionKind;
        copy.Notify = command.Notify;
        copy.Origin = command.Origin;
        commands.push_back(copy);
        commandSites.push_back(command.Site ? *command.Site : SiteInfo{});
        fakes::FakeFtpClient::StartConnection(account, command, connection);
    }
};
using ScopedCapturingClient =
    fakes::ScopedFake<CapturingClient, FtpClientServices, &FtpClient, &SetFtpClientServices>;

// A started instance that outlives a failed test is stopped by its id, so
// it cannot answer for the name in a later test or hold the output open.
class StopAtEnd {
public:
    explicit StopAtEnd(win::DWORD pid) : m_pid(pid) {}
    ~StopAtEnd() {
        win::DWORD code = 0;
        if (m_pid && win::GetExitCodeProcess(m_pid, &code) && code == win::STILL_ACTIVE) {
            ::kill(static_cast<pid_t>(m_pid), SIGKILL);
            win::WaitForProcess(m_pid, 10000);
        }
    }
    StopAtEnd(const StopAtEnd&) = delete;
    StopAtEnd& operator=(const StopAtEnd&) = delete;

private:
    win::DWORD m_pid;
};

class InstanceLinksTest : public MainFrameTest {
protected:
    void SetUp() override {
        MainFrameTest::SetUp();
        m_oldStart = g_szStartArgument;
        // The started programs' leak checks keep to our code, as the tests'
        // own do: fontconfig keeps its caches until the process ends.
        std::string suppressions = win::TempFolder() + "/lsan.supp";
        std::ofstream(suppressions) << "leak:libfontconfig\n";
        m_oldLsan = std::getenv("LSAN_OPTIONS") ? std::getenv("LSAN_OPTIONS") : "";
        ::setenv("LSAN_OPTIONS", ("suppressions=" + suppressions).c_str(), 1);
    }
    void TearDown() override {
        ::setenv("LSAN_OPTIONS", m_oldLsan.c_str(), 1);
        g_szStartArgument = m_oldStart;
        MainFrameTest::TearDown();
    }

    static win::LRESULT CopyText(CMainFrame& frame, const std::string& text, std::size_t size = 0) {
        std::vector<char> data(text.begin(), text.end());
        data.push_back('\0');
        win::COPYDATASTRUCT record;
        record.cbData = static_cast<win::DWORD>(size ? size : data.size());
        record.lpData = data.data();
        return win::SendMessage(frame.m_hWnd, win::WM_COPYDATA, 0, reinterpret_cast<win::LPARAM>(&record));
    }

    static bool Ended(win::DWORD pid) {
        win::DWORD code = 0;
        return win::GetExitCodeProcess(pid, &code) && code != win::STILL_ACTIVE;
    }

    std::string m_oldStart;
    std::string m_oldLsan;
};

TEST(InstanceLinks, ChannelTextsAreTakenOnlyInTheQueuesForm) {
    struct Row {
        std::string text;
        bool taken;
    };
    const Row rows[] = {
        {"hrbl12 Nightly upload", true},
        {"hrbl-3 a", true},
        {"hrbl9223372036854775807 x", true},
        {"hrbl9223372036854775808 x", false}, // beyond 64 bits
        {"hrbl", false},
        {"hrbl12", false},
        {"hrbl12 ", false},
        {"hrblx name", false},
        {"hrbl 12 name", false},
        {"hrbl12-name", false},
        {"HRBL12 name", false},
        {"hrbl1 " + std::string(591, 'a'), true}, // 598 bytes with the NUL
        {"hrbl1 " + std::string(592, 'a'), false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(IsQueueNoticeText(row.text.c_str(), row.text.size() + 1), row.taken) << row.text;
    // The NUL must lie within the data.
    const char unterminated[] = {'h', 'r', 'b', 'l', '1', ' ', 'a'};
    EXPECT_FALSE(IsQueueNoticeText(unterminated, sizeof unterminated));
    EXPECT_FALSE(IsQueueNoticeText(nullptr, 0));
}

TEST(InstanceLinks, EachStartArgumentFormBecomesADocumentOrAnAccount) {
    const std::string guest = GetDefaultAnonymousPassword();
    using K = StartTarget;
    struct Row {
        const char* argument;
        K::Kind kind;
        const char* host; // the document's path for kDocument
        int port;
        int protocol;
        const char* user;
        const char* password;
        bool anonymous;
        const char* display;
    };
    const Row rows[] = {
        // Local files are documents, whatever their type.
        {"/home/u/file.txt", K::kDocument, "/home/u/file.txt", 0, 0, "", "", false, ""},
        {"/home/u/picture.png", K::kDocument, "/home/u/picture.png", 0, 0, "", "", false, ""},
        {"/home/u/pack.zip", K::kDocument, "/home/u/pack.zip", 0, 0, "", "", false, ""},
        {"/home/u/odd name@host:21", K::kDocument, "/home/u/odd name@host:21", 0, 0, "", "", false, ""},
        {"files.example.org", K::kDocument, "files.example.org", 0, 0, "", "", false, ""},
        // Addresses: port, folder, user and password taken apart.
        {"ftp://user:pass@127.0.0.1:2121/pub", K::kAddress, "127.0.0.1/pub", 2121, 0, "user", "pass", false,
         "ftp://user@127.0.0.1:2121/pub"},
        {"ftp://127.0.0.1/", K::kAddress, "127.0.0.1/", 21, 0, "anonymous", "guest", true,
         "ftp://127.0.0.1/"},
        {"FTP://files.example.org", K::kAddress, "files.example.org", 21, 0, "anonymous", "guest", true,
         "ftp://files.example.org"},
        {"ftp://alice@files.example.org", K::kAddress, "files.example.org", 21, 0, "anonymous", "guest",
         true, "ftp://files.example.org"}, // a user without a password is not used
        {"ftp://bob:p@ss:w@files.example.org/in@box", K::kAddress, "files.example.org/in@box", 21, 0, "bob", "p@ss:w",
         false, "ftp://bob@files.example.org/in@box"},
        {"ftps://h.example.org", K::kAddress, "h.example.org", 990, 1, "anonymous", "guest", true,
         "ftps://h.example.org"},
        {"ftpes://carol:x@h.example.org:2100", K::kAddress, "h.example.org", 2100, 2, "carol", "x", false,
         "ftpes://carol@h.example.org:2100"},
        // Other schemes and broken addresses are refused with the parser's reason.
        {"sftp://h.example.org", K::kBadAddress, "", 0, 0, "", "", false, ""},
        {"ftp://h.example.org:70000", K::kBadAddress, "", 0, 0, "", "", false, ""},
        {"ftp://:21", K::kBadAddress, "", 0, 0, "", "", false, ""},
        {"/Quit", K::kQuit, "", 0, 0, "", "", false, ""},
        {"", K::kNothing, "", 0, 0, "", "", false, ""},
    };
    for (const Row& row : rows) {
        StartTarget t = ResolveStartArgument(row.argument);
        EXPECT_EQ(t.kind, row.kind) << row.argument;
        if (row.kind == K::kDocument) {
            EXPECT_EQ(t.document, row.host) << row.argument;
            continue;
        }
        if (row.kind == K::kBadAddress) {
            EXPECT_FALSE(t.error.empty()) << row.argument;
        }
        if (row.kind != K::kAddress)
            continue;
        EXPECT_EQ(t.host, row.host) << row.argument;
        EXPECT_EQ(t.port, row.port) << row.argument;
        EXPECT_EQ(t.protocol, row.protocol) << row.argument;
        EXPECT_EQ(t.user, row.user) << row.argument;
        EXPECT_EQ(t.password, std::string(row.password) == "guest" ? guest : row.password) << row.argument;
        EXPECT_EQ(t.anonymous, row.anonymous) << row.argument;
        EXPECT_EQ(t.display, row.display) << row.argument;
        EXPECT_EQ(t.address.find('/'), std::string::npos) << row.argument;
    }
}

TEST_F(InstanceLinksTest, ARecordWithoutDataConnectsToTheStartAddress) {
    ScopedCapturingClient client;
    client->uniqueAccountName = "files.example.org";
    client->itemDisplayPath = "files.example.org";
    client->accountItem = reinterpret_cast<win::HTREEITEM>(0x4711);
    auto frame = MakeFrame();
    g_optFtpPassive = 1;
    g_szStartArgument = "ftp://alice:p@ss@files.example.org/pub";
    win::COPYDATASTRUCT empty;
    EXPECT_EQ(win::SendMessage(frame->m_hWnd, win::WM_COPYDATA, 0, reinterpret_cast<win::LPARAM>(&empty)), 1);
    Settle();
    ASSERT_EQ(client->accounts.size(), 1u);
    const SiteInfo& site = client->accounts[0];
    EXPECT_EQ(site.Host, "files.example.org/pub");
    EXPECT_EQ(site.Address, "files.example.org");
    EXPECT_EQ(site.User, "alice");
    EXPECT_EQ(site.Password, "p@ss");
    EXPECT_EQ(site.Anonymous, 0);
    EXPECT_EQ(site.Port, 21);
    EXPECT_EQ(site.Passive, 1);
    EXPECT_EQ(site.SavePassword, 0);
    EXPECT_EQ(site.ItemName, "files.example.org");
    EXPECT_EQ(site.Address.find("p@ss"), std::string::npos); // no password kept in the clear
    EXPECT_EQ(client->quickConnectText, "files.example.org");
    ASSERT_EQ(client->commands.size(), 1u);
    EXPECT_EQ(client->commands[0].SessionKind, kBrowseSession);
    EXPECT_EQ(client->commandSites[0].Password, "p@ss");
    EXPECT_EQ(client->commandSites[0].TreeItem, client->lastAddedItem);
    // A null record does the same; the start argument stays as it was.
    EXPECT_EQ(win::SendMessage(frame->m_hWnd, win::WM_COPYDATA, 0, 0), 1);
    Settle();
    EXPECT_EQ(client->accounts.size(), 2u);
    EXPECT_EQ(g_szStartArgument, "ftp://alice:p@ss@files.example.org/pub");

    // The port stays out of the host.
    g_szStartArgument = "ftp://user:pass@127.0.0.1:2121/pub";
    EXPECT_EQ(win::SendMessage(frame->m_hWnd, win::WM_COPYDATA, 0, 0), 1);
    Settle();
    ASSERT_EQ(client->accounts.size(), 3u);
    EXPECT_EQ(client->accounts[2].Host, "127.0.0.1/pub");
    EXPECT_EQ(client->accounts[2].Port, 2121);

    // A local file is no address: no account is made for it.
    g_szStartArgument = "/nonexistent/report.txt";
    EXPECT_EQ(win::SendMessage(frame->m_hWnd, win::WM_COPYDATA, 0, 0), 1);
    Settle();
    EXPECT_EQ(client->accounts.size(), 3u);
    EXPECT_EQ(client->commands.size(), 3u);
}

TEST_F(InstanceLinksTest, QuitEndsTheInstanceAndOtherTextsAreIgnored) {
    auto frame = MakeFrame();
    win::HWND hwnd = frame->m_hWnd;
    EXPECT_EQ(CopyText(*frame, "/Quitx"), 0);
    EXPECT_EQ(CopyText(*frame, "hello"), 0);
    EXPECT_EQ(CopyText(*frame, "/Quit", 5), 0); // no NUL within the data
    Settle();
    EXPECT_TRUE(win::IsWindow(hwnd));
    EXPECT_FALSE(m_ftp->Called("OnQueueTaskNotify"));
    frame->m_bTrayEnabled = 1; // Exit ends it also with the tray icon on
    EXPECT_EQ(CopyText(*frame, "/Quit"), 0);
    Settle();
    EXPECT_EQ(frame->m_bExitRequested, 1);
    EXPECT_FALSE(win::IsWindow(hwnd));
}

TEST_F(InstanceLinksTest, QueueNoticesReachTheQueueBarInInteractiveModeOnly) {
    auto frame = MakeFrame();
    EXPECT_EQ(CopyText(*frame, "hrbl12 Nightly upload"), 0);
    const fakes::Call* call = m_ftp->Last("OnQueueTaskNotify");
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->args[0], "12 Nightly upload");
    EXPECT_EQ(CopyText(*frame, "hrblx Nightly upload"), 0);
    EXPECT_EQ(m_ftp->Count("OnQueueTaskNotify"), 1);
    g_bQuietMode = 1;
    EXPECT_EQ(CopyText(*frame, "hrbl13 Other"), 0);
    EXPECT_EQ(m_ftp->Count("OnQueueTaskNotify"), 1);
    g_bQuietMode = 0;
}

TEST_F(InstanceLinksTest, ANoticeWrittenToTheChannelByAnotherProcessReachesTheQueueBar) {
    auto frame = ShownFrame();
    StartInstanceLinks(*frame);
    ASSERT_NE(g_pInstanceChannel, nullptr);
    ASSERT_TRUE(g_pInstanceChannel->IsServer());
    for (const char* text : {"hrbl 7 not the form", "hrbl42 Nightly upload"}) {
        win::DWORD pid = win::StartProcess({HRBL_SEND, "channel", "HRBL", text}, std::string(), win::SW_HIDE);
        ASSERT_NE(pid, 0u);
        ASSERT_TRUE(hrbl::testing::PumpGui([&] { return Ended(pid); }, 30000));
        win::DWORD code = 1;
        win::GetExitCodeProcess(pid, &code);
        EXPECT_EQ(code, 0u) << text;
    }
    EXPECT_TRUE(hrbl::testing::PumpGui([&] { return m_ftp->Called("OnQueueTaskNotify"); }, 30000));
    Settle();
    ASSERT_EQ(m_ftp->Count("OnQueueTaskNotify"), 1);
    EXPECT_EQ(m_ftp->Last("OnQueueTaskNotify")->args[0], "42 Nightly upload");
    CloseInstanceChannel();
    EXPECT_EQ(g_pInstanceChannel, nullptr);
    g_bShuttingDown = 0;
}

TEST_F(InstanceLinksTest, ASecondHarborftpHandsItsAddressToTheFirstAndEnds) {
    ScopedCapturingClient client;
    client->uniqueAccountName = "files.example.org";
    // This process is the first instance: its event and its window.
    win::HANDLE event = win::CreateEvent(nullptr, win::FALSE, win::TRUE, "Harborline");
    ASSERT_NE(event, nullptr);
    auto frame = MakeFrame();
    ASSERT_FALSE(frame->IsWindowVisible());
    g_szStartArgument = "ftp://old.example.org";
    // A loopback address: should the hand-over fail, the second instance
    // must not look up or reach another host.
    win::DWORD pid = win::StartProcess({HRBL_HARBORFTP, "ftp://user:p@ss@127.0.0.1:1/pub"}, std::string(),
                                       win::SW_SHOWNORMAL);
    StopAtEnd stopPid(pid);
    ASSERT_NE(pid, 0u);
    ASSERT_TRUE(hrbl::testing::PumpGui([&] { return Ended(pid) && !client->accounts.empty(); }, 60000));
    Settle();
    ASSERT_EQ(client->accounts.size(), 1u);
    EXPECT_EQ(client->accounts[0].Host, "127.0.0.1/pub"); // the new address, not the old one
    EXPECT_EQ(client->accounts[0].Port, 1);
    EXPECT_EQ(client->accounts[0].User, "user");
    EXPECT_EQ(client->accounts[0].Password, "p@ss");
    EXPECT_EQ(client->commands.size(), 1u);
    EXPECT_TRUE(frame->IsWindowVisible()); // shown and brought to the front
    win::DWORD code = 0;
    win::GetExitCodeProcess(pid, &code);
    EXPECT_NE(code, win::STILL_ACTIVE);
    win::CloseHandle(event);
}

// A server that takes connections and never says a word: a quiet job's
// session waits on it, so the instance stays until something ends it.
class SilentServer {
public:
    SilentServer() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_fd, 8);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~SilentServer() {
        for (int c : m_clients)
            ::close(c);
        ::close(m_fd);
    }
    int Port() const { return m_port; }
    // Takes the connections that are waiting; how many there were so far.
    std::size_t Accepted() {
        pollfd p{m_fd, POLLIN, 0};
        while (::poll(&p, 1, 0) > 0) {
            int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0)
                break;
            m_clients.push_back(c);
        }
        return m_clients.size();
    }

private:
    std::vector<int> m_clients;
    int m_fd = -1;
    int m_port = 0;
};

std::vector<win::DWORD> PidsOf(const char* className) {
    std::vector<win::DWORD> pids;
    for (const win::WindowEndpoint& e : win::FindWindowEndpoints(className))
        pids.push_back(e.processId);
    return pids;
}

TEST_F(InstanceLinksTest, TwoQuietInstancesRunSideBySideAndQuitEndsEach) {
    SilentServer server;
    std::string task = win::TempFolder() + "/quiet task.ini";
    std::ofstream(task) << "[Site Info]\nIP=127.0.0.1\nPort=" << server.Port() << "\nName=side job\n[Queue]\nID=7\n";
    std::vector<win::DWORD> pids;
    std::vector<std::unique_ptr<StopAtEnd>> stops;
    for (int i = 0; i < 2; ++i) {
        win::DWORD pid = win::StartProcess({HRBL_HARBORFTP_FAKECLIENT, "/Q", task}, std::string(), win::SW_SHOWNORMAL);
        stops.push_back(std::make_unique<StopAtEnd>(pid));
        ASSERT_NE(pid, 0u);
        pids.push_back(pid);
    }
    std::vector<win::DWORD> found;
    EXPECT_TRUE(hrbl::testing::PumpGui(
        [&] {
            found = PidsOf("HarborlineS");
            return (found.size() >= 2 && server.Accepted() >= 2) || Ended(pids[0]) || Ended(pids[1]);
        },
        60000));
    std::sort(pids.begin(), pids.end());
    EXPECT_EQ(found, pids); // both at once, neither stopped by the other
    EXPECT_EQ(server.Accepted(), 2u); // each job's session is connecting
    EXPECT_TRUE(PidsOf("Harborline").empty());
    for (win::DWORD pid : pids) {
        for (const win::WindowEndpoint& e : win::FindWindowEndpoints("HarborlineS")) {
            if (e.processId != pid)
                continue;
            win::BOOL delivered = win::FALSE;
            win::SendCopyDataText(e, "/Quit", &delivered);
            EXPECT_TRUE(delivered);
        }
        EXPECT_EQ(win::WaitForProcess(pid, 60000), win::WAIT_OBJECT_0);
        win::DWORD code = 99;
        win::GetExitCodeProcess(pid, &code);
        EXPECT_EQ(code, 0u);
    }
}

TEST_F(InstanceLinksTest, AQuietStartInServiceModeRunsItsJobBesideAnInteractiveInstance) {
    SilentServer server;
    std::string task = win::TempFolder() + "/service task.ini";
    std::ofstream(task) << "[Site Info]\nIP=127.0.0.1\nPort=" << server.Port() << "\n[Queue]\nID=9\n";
    // An interactive instance holds the single-instance event: quiet ones pay no heed.
    win::HANDLE event = win::CreateEvent(nullptr, win::FALSE, win::TRUE, "Harborline");
    win::DWORD pid = win::StartProcess({HRBL_HARBORFTP_FAKECLIENT, "/Q", task, "/S"}, std::string(), win::SW_HIDE);
    StopAtEnd stopPid(pid);
    ASSERT_NE(pid, 0u);
    EXPECT_TRUE(hrbl::testing::PumpGui(
        [&] { return (PidsOf("HarborlineS").size() == 1 && server.Accepted() == 1) || Ended(pid); }, 60000));
    ASSERT_EQ(PidsOf("HarborlineS"), std::vector<win::DWORD>{pid});
    win::WindowEndpoint window;
    ASSERT_TRUE(win::FindWindowEndpoint("HarborlineS", &window));
    win::BOOL delivered = win::FALSE;
    win::SendCopyDataText(window, "/Quit", &delivered);
    EXPECT_TRUE(delivered);
    EXPECT_EQ(win::WaitForProcess(pid, 60000), win::WAIT_OBJECT_0);
    win::DWORD code = 99;
    win::GetExitCodeProcess(pid, &code);
    EXPECT_EQ(code, 0u);
    win::CloseHandle(event);
}

// "/Quit" while the job's session is under way: the session is cancelled
// and its thread has done its last work before the process ends, so no
// line of the job comes after the program's log is gone (a sanitizer build
// reports any such write and fails the exit code).
TEST_F(InstanceLinksTest, QuitDuringAQuietJobEndsItsSessionBeforeTheProcess) {
    SilentServer server;
    const std::string logPath = GetProgramLogFolder() + "/ftp.log";
    struct Row {
        const char* when;
        bool afterConnect; // else as soon as the window is there, mid-connect
    };
    const Row rows[] = {{"at once", false}, {"after connect", true}, {"at once", false}, {"after connect", true}};
    int run = 0;
    for (const Row& row : rows) {
        const std::string job = "quit job " + std::to_string(::getpid()) + "-" + std::to_string(++run);
        std::string task = win::TempFolder() + "/quit task.ini";
        std::ofstream(task) << "[Site Info]\nIP=127.0.0.1\nPort=" << server.Port() << "\nName=" << job
                            << "\n[Queue]\nID=3\n";
        auto jobLines = [&] {
            std::ifstream in(logPath, std::ios::binary);
            std::vector<std::string> lines;
            for (std::string line; std::getline(in, line);)
                if (line.find(job + " - ") != std::string::npos)
                    lines.push_back(line);
            return lines;
        };
        auto logged = [&](const char* text) {
            for (const std::string& line : jobLines())
                if (line.find(text) != std::string::npos)
                    return true;
            return false;
        };
        win::DWORD pid = win::StartProcess({HRBL_HARBORFTP_FAKECLIENT, "/Q", task}, std::string(), win::SW_HIDE);
        StopAtEnd stopPid(pid);
        ASSERT_NE(pid, 0u);
        win::WindowEndpoint window;
        bool found = false;
        ASSERT_TRUE(hrbl::testing::PumpGui(
            [&] {
                for (const win::WindowEndpoint& e : win::FindWindowEndpoints("HarborlineS"))
                    if (e.processId == pid) {
                        window = e;
                        found = true;
                    }
                if (found && row.afterConnect)
                    return logged("Waiting for welcome message");
                return found || Ended(pid);
            },
            60000))
            << row.when;
        ASSERT_TRUE(found) << row.when;
        win::BOOL delivered = win::FALSE;
        win::SendCopyDataText(window, "/Quit", &delivered);
        EXPECT_TRUE(delivered) << row.when;
        ASSERT_EQ(win::WaitForProcess(pid, 60000), win::WAIT_OBJECT_0) << row.when;
        win::DWORD code = 99;
        win::GetExitCodeProcess(pid, &code);
        EXPECT_EQ(code, 0u) << row.when;
        if (row.afterConnect) {
            // The cancelled session's own last line is in the log.
            std::vector<std::string> lines = jobLines();
            std::ostringstream all;
            for (const std::string& line : lines)
                all << line << "\n";
            ASSERT_FALSE(lines.empty());
            EXPECT_NE(lines.back().find("Disconnect: "), std::string::npos) << all.str();
        }
    }
}

TEST_F(InstanceLinksTest, QuitOverTheTransportEndsAnInteractiveInstance) {
    win::DWORD pid = win::StartProcess({HRBL_HARBORFTP}, std::string(), win::SW_SHOWNORMAL);
    StopAtEnd stopPid(pid);
    ASSERT_NE(pid, 0u);
    win::WindowEndpoint window;
    ASSERT_TRUE(hrbl::testing::PumpGui(
        [&] {
            for (const win::WindowEndpoint& e : win::FindWindowEndpoints("Harborline"))
                if (e.processId == pid) {
                    window = e;
                    return true;
                }
            return Ended(pid);
        },
        60000));
    ASSERT_FALSE(Ended(pid));
    win::BOOL delivered = win::FALSE;
    win::SendCopyDataText(window, "/Quit", &delivered);
    EXPECT_TRUE(delivered);
    EXPECT_EQ(win::WaitForProcess(pid, 60000), win::WAIT_OBJECT_0);
    win::DWORD code = 99;
    win::GetExitCodeProcess(pid, &code);
    EXPECT_EQ(code, 0u);
}

} // namespace
