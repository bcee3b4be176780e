// The engine's messages at the main window: each reaches its receiver and
// every payload is freed (the sanitizers' leak check sees the rest), with
// the session logs on and off; the job-end timer closes a quiet instance.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/fileclass.h"
#include "core/mainframe.h"
#include "filemanager/services.h"
#include "core/tests/mainframetestsupport.h"
#include "tests/support/testenv.h"
#include "ftpengine/asyncrequestdata.h"
#include "ftpengine/controlsocket.h"
#include "ftpengine/ftprecords.h"
#include "shared/filetypes.h"
#include "shared/ftpmessages.h"

namespace {

// The copy comes from strdup, so whoever takes the payload must release it with free, not delete.
// A literal could not be given away like this.
char* Dup(const char* text) {
    return ::strdup(text);
}

// Each call makes a new block, so the expression has to be written out again for each message.
// Sending one stored value twice would hand the same block to two receivers.
win::WPARAM W(const char* text) {
    return reinterpret_cast<win::WPARAM>(Dup(text));
}

win::LPARAM L(const char* text) {
    return reinterpret_cast<win::LPARAM>(Dup(text));
}

// Two nodes, not one: a receiver that frees just the head would leave the second for the leak
// check to find.
FolderEntry* TwoFolders() {
    auto* first = new FolderEntry;
    first->Next = new FolderEntry;
    return first;
}

// One text message and the view method expected to be called for it. The transfer flag marks the
// transfer session's variant, whose lines are not expected in the tree.
struct LogCase {
    win::UINT message;
    const char* call;
    bool transfer;
};

// The four method names come twice, once per session, so the name alone does not tell the sessions
// apart.
const LogCase kTextLogs[] = {
    {WM_FTP_LOG_STATUS, "AddStatusLine", false},
    {WM_FTP_LOG_ERROR, "AddStatusLine1", false},
    {WM_FTP_LOG_REPLY, "AddReceiveLines", false},
    {WM_FTP_LOG_COMMAND, "AddSendLine", false},
    {WM_FTP_LOG_STATUS_TRANSFER, "AddStatusLine", true},
    {WM_FTP_LOG_ERROR_TRANSFER, "AddStatusLine1", true},
    {WM_FTP_LOG_REPLY_TRANSFER, "AddReceiveLines", true},
    {WM_FTP_LOG_COMMAND_TRANSFER, "AddSendLine", true},
};

TEST_F(MainFrameTest, SessionLogTextsReachTheirViewAndAreFreedAlsoWhenOff) {
    auto frame = MakeFrame();
    // Two distinct non-null values standing for the session views. The test creates no window for
    // them.
    auto browse = reinterpret_cast<win::HWND>(std::uintptr_t{0x1234});
    auto transfer = reinterpret_cast<win::HWND>(std::uintptr_t{0x5678});
    m_ftp->browseSessionView = browse;
    m_ftp->transferSessionView = transfer;
    // The round with the logs on proves the texts arrive. The round with them off sends the same
    // messages, whose copies must still be freed although no row is added.
    for (int on : {1, 0}) {
        g_optFtpStatus = on;
        for (const LogCase& c : kTextLogs) {
            // The total number of calls is checked below, so each case has to start from an empty
            // record.
            m_ftp->ClearCalls();
            // Sent from an engine thread, as the engine does.
            std::atomic<bool> sent{false};
            // SendMessage to a window of another thread waits until that thread has handled it.
            // The flag is therefore set only after the frame's handler has returned, and the
            // recorded calls are complete by then.
            std::thread engine([&] {
                win::SendMessage(frame->m_hWnd, c.message, W(";site"), L("226 Transfer complete"));
                sent = true;
            });
            // Pump first, join second: joining at once would block the GUI thread that the sender
            // is waiting for. The join also has to come before the flag goes out of scope, as the
            // thread holds a reference to it.
            ASSERT_TRUE(hrbl::testing::PumpGui([&] { return sent.load(); }));
            engine.join();
            if (on) {
                const fakes::Call* call = m_ftp->Last(c.call);
                ASSERT_NE(call, nullptr);
                EXPECT_EQ(call->args.at(1), ";site");
                EXPECT_EQ(call->args.at(2), "226 Transfer complete");
            }
            // The browsing session's commands and replies reach the tree, logs on or off.
            const bool watched = !c.transfer && (c.message == WM_FTP_LOG_REPLY || c.message == WM_FTP_LOG_COMMAND);
            // Worked through: a browsing reply makes three calls with the logs on and two with
            // them off. A status text makes two and one, since the tree gets no copy of it.
            EXPECT_EQ(m_ftp->Count("OnBrowseSessionLine"), watched ? 1 : 0) << c.message;
            // The view lookup, the row, the tree's copy.
            EXPECT_EQ(m_ftp->Calls().size(), (on ? 2u : 1u) + (watched ? 1u : 0u)) << c.message;
        }
    }
    // A flood with the logs off adds nothing and leaks nothing.
    g_optFtpStatus = 0;
    // These messages are sent from the GUI thread itself, so the handler runs inside each
    // SendMessage and no pumping is needed before the counts are read.
    m_ftp->ClearCalls();
    for (int i = 0; i < 500; ++i)
        win::SendMessage(frame->m_hWnd, WM_FTP_LOG_REPLY, W(";site"), L("150 Opening"));
    EXPECT_EQ(m_ftp->Count("AddReceiveLines"), 0);
    EXPECT_EQ(m_ftp->Count("OnBrowseSessionLine"), 500);
}

TEST_F(MainFrameTest, SocketLogRowsReadTheConnection) {
    auto frame = MakeFrame();
    g_optFtpStatus = 1;
    // The connection lives on the stack and its address is sent again and again, so the handler
    // may only read it and must not free it, unlike the text payloads.
    CControlSocket socket;
    socket.m_strHostText = "ftp.example.net";
    socket.m_nPort = 2121;
    socket.m_strUser = "anna";
    socket.m_strLogName = "Site";
    const std::pair<win::UINT, const char*> cases[] = {
        {WM_FTP_LOG_LOGGED_ON, "AddConnectedLine"},
        {WM_FTP_LOG_CONNECTING, "AddConnectingLine"},
        {WM_FTP_LOG_CONNECT_FAILED, "AddConnectFailLine"},
        {WM_FTP_LOG_LOGGED_ON_TRANSFER, "AddConnectedLine"},
        {WM_FTP_LOG_CONNECTING_TRANSFER, "AddConnectingLine"},
        {WM_FTP_LOG_CONNECT_FAILED_TRANSFER, "AddConnectFailLine"},
    };
    for (auto [message, call] : cases) {
        m_ftp->ClearCalls();
        EXPECT_EQ(win::SendMessage(frame->m_hWnd, message, reinterpret_cast<win::WPARAM>(&socket), 0), 1);
        ASSERT_EQ(m_ftp->Count(call), 1) << message;
        // The log name is looked up as the last argument, so the check does not depend on how many
        // arguments come before it.
        EXPECT_EQ(m_ftp->Last(call)->args.back(), "Site");
        if (std::string(call) != "AddConnectFailLine") {
            EXPECT_EQ(m_ftp->Last(call)->args.at(1), "ftp.example.net");
        }
        // Without a connection, or with the logs off: nothing.
        win::SendMessage(frame->m_hWnd, message, 0, 0);
        g_optFtpStatus = 0;
        win::SendMessage(frame->m_hWnd, message, reinterpret_cast<win::WPARAM>(&socket), 0);
        g_optFtpStatus = 1;
        // Three messages were sent in this round, but the count stays at 1: the null connection
        // and the one sent with the logs off add no row.
        EXPECT_EQ(m_ftp->Count(call), 1);
    }
}

// One frame serves all steps, and the later ones build on state set earlier, such as the account
// item and the site record given to the fake.
TEST_F(MainFrameTest, RelaysReachTheirReceivers) {
    auto frame = MakeFrame();
    win::HWND hwnd = frame->m_hWnd;

    // Listing state: status pane 1.
    win::SendMessage(hwnd, WM_FTP_LISTING_STATE, 1, 0);
    EXPECT_EQ(frame->m_wndStatusBar.GetPaneText(1), "Cached");
    win::SendMessage(hwnd, WM_FTP_LISTING_STATE, 0, 0);
    EXPECT_EQ(frame->m_wndStatusBar.GetPaneText(1), "Fresh");

    // Queue: the queue bar takes the record (the fake leaves it to us).
    auto* update = new QueueStatusUpdate;
    EXPECT_EQ(win::SendMessage(hwnd, WM_FTP_QUEUE_UPDATE, kQueueUpdateFields, reinterpret_cast<win::LPARAM>(update)),
              1);
    ASSERT_EQ(m_ftp->Count("OnTransferStatus"), 1);
    delete update;
    win::SendMessage(hwnd, WM_FTP_TASK_DONE, 1, 0);
    EXPECT_EQ(m_ftp->Count("OnQueueTaskDone"), 1);

    // Folder changed: the FTP tree takes the path.
    win::SendMessage(hwnd, WM_FTP_FOLDER_CHANGED, 7, L("/pub/new"));
    ASSERT_EQ(m_ftp->Count("OnListFolder"), 1);

    // Files changed: the list in lParam is freed, the look-only wParam is not.
    FolderEntry lookOnly;
    win::SendMessage(hwnd, WM_FTP_FILES_CHANGED, reinterpret_cast<win::WPARAM>(&lookOnly),
                     reinterpret_cast<win::LPARAM>(TwoFolders()));
    // The same look-only record with no list at all: a null lParam has to be accepted.
    win::SendMessage(hwnd, WM_FTP_FILES_CHANGED, reinterpret_cast<win::WPARAM>(&lookOnly), 0);

    // Passwords: saved into the account, freed in every case.
    SiteInfo site;
    // The fake answers with this record, so the test can read straight from it what the handler
    // stored.
    m_ftp->siteRecord = &site;
    auto item = reinterpret_cast<win::HTREEITEM>(std::uintptr_t{0x42});
    win::SendMessage(hwnd, WM_FTP_SAVE_PASSWORD, W("secret"), reinterpret_cast<win::LPARAM>(item));
    win::SendMessage(hwnd, WM_FTP_SAVE_PROXY_PASSWORD, W("proxypw"), reinterpret_cast<win::LPARAM>(item));
    EXPECT_EQ(site.SavePassword, 1);
    EXPECT_EQ(site.Password, "secret");
    EXPECT_EQ(site.SaveProxyPassword, 1);
    EXPECT_EQ(site.ProxyPassword, "proxypw");
    m_ftp->siteRecord = nullptr; // an item that no longer is an account
    // There is no record to store this text in, so the account keeps "secret", yet the copy still
    // has to be freed.
    win::SendMessage(hwnd, WM_FTP_SAVE_PASSWORD, W("other"), reinterpret_cast<win::LPARAM>(item));
    EXPECT_EQ(site.Password, "secret");
    // A null password together with a missing account: neither pointer may be followed.
    win::SendMessage(hwnd, WM_FTP_SAVE_PASSWORD, 0, reinterpret_cast<win::LPARAM>(item));

    // A downloaded file to open: a temporary copy, opened with the account's path.
    std::vector<std::string> opened;
    // The five arguments are turned into strings so that a single comparison covers them and their
    // order.
    TheMainFrameLinks().openDocumentByType = [&](const std::string& path, const std::string& display, int kind,
                                                 int type, const std::string& text) {
        opened = {path, display, std::to_string(kind), std::to_string(type), text};
    };
    // The record below carries the same item, and the display path set here is what must come out
    // as the opener's last argument.
    m_ftp->accountItem = item;
    m_ftp->itemDisplayPath = "Sites/Example";
    auto* info = new FetchedFileInfo;
    info->LocalFile = Dup("/tmp/x/readme.txt");
    info->RemotePath = Dup("/pub/readme.txt");
    info->OpenKind = 2;
    info->FileTypeCode = 9;
    info->AccountItem = item;
    // Posted, not sent: the call returns before the file is opened, so the result has to be pumped
    // for. The record belongs to the message from here on and is not touched again.
    win::PostMessage(hwnd, WM_FTP_OPEN_DOWNLOADED, reinterpret_cast<win::WPARAM>(info), 0);
    ASSERT_TRUE(hrbl::testing::PumpGui([&] { return !opened.empty(); }));
    EXPECT_EQ(opened, (std::vector<std::string>{"/tmp/x/readme.txt", "/pub/readme.txt", "2", "9", "Sites/Example"}));
    EXPECT_EQ(g_listTempCopies, std::vector<std::string>{"/tmp/x/readme.txt"});
    g_listTempCopies.clear(); // not ours to delete in this test
}

// A download opened from the FTP list comes with code 0 when the list had
// no type for it: the local copy's name decides, as a local file's would.
TEST_F(MainFrameTest, ADownloadWithoutATypeIsOpenedByItsName) {
    auto frame = MakeFrame();
    // The pattern table is global, so the old handle is kept and put back at the end for the tests
    // that follow.
    const win::HGLOBAL saved = g_hFileTypePatternTable;
    g_hFileTypePatternTable = MakeFileTypePatternTable({{"*.BMP", 201}, {"*.TXT", 550}});
    std::vector<int> types;
    TheMainFrameLinks().openDocumentByType = [&](const std::string&, const std::string&, int, int type,
                                                 const std::string&) { types.push_back(type); };
    // The given code and the one expected at the opener. With code 0, harbour.bmp matches "*.BMP"
    // despite the case and becomes 201. With 502 the given code wins over the name. blob.xyz
    // matches no pattern and stays 0.
    struct Case {
        const char* local;
        std::uint16_t given;
        int opened;
    } cases[] = {{"/tmp/x/harbour.bmp", 0, 201}, {"/tmp/x/Notes.TXT", 0, 550}, {"/tmp/x/harbour.bmp", 502, 502},
                 {"/tmp/x/blob.xyz", 0, 0}};
    // All records are posted before any is handled. Posted messages keep their order, so the types
    // can be compared with the cases position by position.
    for (const Case& c : cases) {
        auto* info = new FetchedFileInfo;
        info->LocalFile = Dup(c.local);
        info->RemotePath = Dup("/pub/file");
        info->OpenKind = 4;
        info->FileTypeCode = c.given;
        win::PostMessage(frame->m_hWnd, WM_FTP_OPEN_DOWNLOADED, reinterpret_cast<win::WPARAM>(info), 0);
    }
    // EXPECT and not ASSERT: a failed wait must still reach the lines below that restore the
    // global table.
    EXPECT_TRUE(hrbl::testing::PumpGui([&] { return types.size() == std::size(cases); }));
    std::vector<int> expected;
    for (const Case& c : cases)
        expected.push_back(c.opened);
    EXPECT_EQ(types, expected);
    win::GlobalFree(g_hFileTypePatternTable);
    g_hFileTypePatternTable = saved;
    g_listTempCopies.clear(); // not ours to delete in this test
}

// A download made for the desktop's own program goes to the opener (a
// recorder on PATH here) on the GUI thread; it is no temporary copy of ours.
TEST_F(MainFrameTest, ADownloadForTheAssociatedProgramGoesToTheOpener) {
    auto frame = MakeFrame();
    const std::string bin = hrbl::testing::TestPath("bin");
    const std::string record = hrbl::testing::TestPath("opened.out");
    std::filesystem::create_directories(bin);
    // The script writes its arguments to a temporary name and then renames it, so the polling test
    // finds either no record or a whole one. Arguments go one to a line, which makes the first
    // line the opened path.
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << record << ".tmp\" && mv \""
                                      << record << ".tmp\" \"" << record << "\"\n";
    ::chmod((bin + "/xdg-open").c_str(), 0755);
    // Copied into a string because setenv may invalidate the pointer from getenv. The old value
    // stays behind the new directory, as the script still needs mv from it.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
    bool documentOpened = false;
    TheMainFrameLinks().openDocumentByType = [&](const std::string&, const std::string&, int, int,
                                                 const std::string&) { documentOpened = true; };
    const std::string local = hrbl::testing::TestPath("report.txt");
    std::ofstream(local) << "text";
    auto* info = new FetchedFileInfo;
    info->LocalFile = Dup(local.c_str());
    info->RemotePath = Dup("/pub/report.txt");
    info->OpenKind = 4;
    info->FileTypeCode = filetype::kAssociatedProgram;
    win::PostMessage(frame->m_hWnd, WM_FTP_OPEN_DOWNLOADED, reinterpret_cast<win::WPARAM>(info), 0);
    std::string seen;
    // The opener is a separate process, so its record file is tried again on each turn until a
    // line can be read. The long limit leaves time for a shell to start.
    EXPECT_TRUE(hrbl::testing::PumpGui([&] {
        std::ifstream in(record);
        return in && std::getline(in, seen);
    }, 20000));
    ::setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(seen, local);
    EXPECT_FALSE(documentOpened);
    EXPECT_TRUE(g_listTempCopies.empty());
}

TEST_F(MainFrameTest, MessagesToAGoneFrameAreFreedByItsMap) {
    auto frame = MakeFrame();
    // The handle is kept from before the window is destroyed, as the messages below must be
    // addressed to the old window.
    win::HWND hwnd = frame->m_hWnd;
    frame->DestroyWindow();
    auto* info = new FetchedFileInfo;
    // Only one of the strings is set, so the cleanup also has to cope with a partly filled record.
    info->LocalFile = Dup("a");
    EXPECT_FALSE(win::PostMessage(hwnd, WM_FTP_OPEN_DOWNLOADED, reinterpret_cast<win::WPARAM>(info), 0));
    // Both parameters own a string here, so both must be released although the post fails.
    EXPECT_FALSE(win::PostMessage(hwnd, WM_FTP_LOG_STATUS, W("a"), L("b")));
    EXPECT_FALSE(win::PostMessage(hwnd, WM_FTP_FILES_CHANGED, 0, reinterpret_cast<win::LPARAM>(TwoFolders())));
    EXPECT_FALSE(win::PostMessage(hwnd, WM_FTP_ASYNC_REQUEST, 1, reinterpret_cast<win::LPARAM>(new CAsyncRequestData)));
    EXPECT_FALSE(win::PostMessage(hwnd, WM_FTP_FOLDER_CHANGED, 0, L("/x")));
    EXPECT_EQ(win::SendMessage(hwnd, WM_FTP_SAVE_PASSWORD, W("pw"), 0), 0);
}

TEST_F(MainFrameTest, QuestionsWhileShuttingDownAreDropped) {
    auto frame = MakeFrame();
    g_bShuttingDown = 1;
    auto* request = new CAsyncRequestData;
    // The request counts as handled, with result 1, but no dialog is shown. The test does not
    // delete it, so that is left to the frame.
    EXPECT_EQ(win::SendMessage(frame->m_hWnd, WM_FTP_ASYNC_REQUEST, 1, reinterpret_cast<win::LPARAM>(request)), 1);
    EXPECT_TRUE(win::modal_testing::Seen().empty());
    g_bShuttingDown = 0;
}

TEST_F(MainFrameTest, QuietJobEndsOnTheJobEndTimer) {
    g_bQuietMode = 1;
    // A fresh frame for each outcome, success first and then failure. Apart from the value mailed,
    // both must end in the same way.
    for (int success : {1, 0}) {
        // Emptied so that the class name checked below comes from this round's frame and not from
        // the one before.
        g_pszMainWindowClass.clear();
        m_ftp->ClearCalls();
        m_files->ClearCalls();
        auto frame = MakeFrame();
        EXPECT_EQ(frame->GetClassName(), "HarborlineS");
        EXPECT_FALSE(frame->m_wndLocalBar.GetSafeHwnd());
        EXPECT_TRUE(frame->m_wndFtpBar.GetSafeHwnd() && frame->m_wndQueueBar.GetSafeHwnd());
        std::vector<bool> mails;
        TheMainFrameLinks().sendJobMail = [&](bool ok) { mails.push_back(ok); };
        // Handed over to the frame: the test never deletes it and expects the pointer to be null
        // once the window has closed.
        g_pJobSite = new SiteInfo;
        win::HWND hwnd = frame->m_hWnd;
        win::SendMessage(hwnd, WM_FTP_TASK_DONE, static_cast<win::WPARAM>(success), 0);
        win::PostMessage(hwnd, WM_FTP_TASK_RESULT, static_cast<win::WPARAM>(success), 0);
        // No close message is sent here. The window has to go away by itself while the queue and
        // its timers are pumped.
        ASSERT_TRUE(hrbl::testing::PumpGui([&] { return !win::IsWindow(hwnd); }));
        // Exactly one mail with the job's outcome: {true} for success 1, {false} for 0. A second
        // mail would make the vectors differ.
        EXPECT_EQ(mails, std::vector<bool>{success == 1});
        EXPECT_EQ(g_pJobSite, nullptr);
        EXPECT_FALSE(frame->MainWindow());
        // Quietly: the session logs, nothing of the user interface.
        EXPECT_EQ(m_ftp->Count("SaveSessionLogs"), 1);
        EXPECT_EQ(m_ftp->Count("SaveQueue"), 0);
        EXPECT_EQ(m_ftp->Count("SaveState"), 0);
        EXPECT_TRUE(Profile("Frame", "Window Placement").empty());
        EXPECT_TRUE(win::modal_testing::Seen().empty());
    }
}

TEST_F(MainFrameTest, ShellUploadEndsWhenItsThreadEnds) {
    g_bQuietMode = 1;
    auto frame = MakeFrame();
    win::HWND hwnd = frame->m_hWnd;
    // Sent first without the upload flag, to show that the end of a thread alone does not close a
    // quiet frame.
    win::SendMessage(hwnd, WM_FTP_THREAD_ENDED, 0, 0);
    // The condition is never true, so this pumps for the full 50 and gives a wrongly started timer
    // the chance to fire. The result is ignored because running out of time is expected.
    hrbl::testing::PumpGui([] { return false; }, 50);
    EXPECT_TRUE(win::IsWindow(hwnd)); // not a shell upload: no timer
    g_bShellUploadJob = 1;
    win::PostMessage(hwnd, WM_FTP_THREAD_ENDED, 0, 0);
    EXPECT_TRUE(hrbl::testing::PumpGui([&] { return !win::IsWindow(hwnd); }));
}

} // namespace
