// The transfer queue against a real server: a download handed to the queue
// to start now runs on the account's browsing connection, the engine's
// reports (relayed by the main window as the program does) move its row to
// done, and the file is on disk.
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/app.h"
#include "core/options.h"
#include "ftpclient/accountstree.h"
#include "ftpclient/clientservices.h"
#include "ftpclient/queuebar.h"
#include "ftpclient/services.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/ftpthread.h"
#include "ftpengine/messagepayloads.h"
#include "platform/ui/tests/uitestsupport.h"
#include "shared/ftpmessages.h"
#include "tests/support/enginesession.h"
#include "tests/support/mainwindowstandin.h"
#include "tests/support/peers.h"

namespace hrbl::testing {
namespace {

// The main window's part in the queue: the engine's row reports go to the
// queue bar; everything else is recorded as the stand-in does.
class QueueMainWindow : public MainWindowStandIn {
public:
    const win::MessageMap* GetMessageMap() const override {
        static const win::MessageMapOf<QueueMainWindow> map(
            {{WM_FTP_QUEUE_UPDATE, &QueueMainWindow::OnQueueUpdate, payloads::FreeQueueUpdate}},
            MainWindowStandIn::GetMessageMap());
        return &map;
    }
    win::LRESULT OnQueueUpdate(win::WPARAM wParam, win::LPARAM lParam) {
        return FtpClient().OnTransferStatus(wParam, reinterpret_cast<QueueStatusUpdate*>(lParam));
    }
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class QueueBarServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureGuiApp();
        CBriskBApp& app = TheApp();
        app.SetRegistryKey("Orvane");
        app.m_pszProfileName = "Harborline";
        ResetProgramOptions();
        g_bQuietMode = 0;
        m_window = std::make_unique<QueueMainWindow>();
        g_hMainWnd = m_window->Hwnd();
        InstallFtpClient();
        ASSERT_TRUE(FtpClient().CreateFtpBar(nullptr));
        ASSERT_TRUE(FtpClient().CreateQueueBar(nullptr));
        m_tree = TheFtpTree();
        m_bar = TheQueueBar();
        ASSERT_NE(m_tree, nullptr);
        ASSERT_NE(m_bar, nullptr);
        m_tree->InsertRootItem();
    }
    void TearDown() override {
        if (m_tree) {
            m_tree->CloseAllConnections();
            m_tree->WaitForConnectionThreads();
        }
        FtpClient().DestroyFtpBar();
        SetFtpClientServices(nullptr);
        g_hMainWnd = nullptr;
        m_window.reset();
        ResetProgramOptions();
    }

    std::unique_ptr<QueueMainWindow> m_window;
    RERUTreeView* m_tree = nullptr;
    CBriskSearchListView* m_bar = nullptr;
};

TEST_F(QueueBarServerTest, ADownloadStartedNowRunsOnTheBrowsingConnectionAndItsRowEndsDone) {
    TestPeer server(PeerKind::Pyftpdlib);
    HRBL_REQUIRE_PEER(server.Start());
    const std::string bytes(300000, 'q');
    std::ofstream(FtpHome() + "/report.bin", std::ios::binary) << bytes;
    const std::string local = TestRoot() + "/downloads";
    std::filesystem::create_directories(local);

    g_optFtpMaxConn = 1;
    g_optFtpRemoveQueue = 0;
    SiteInfo account = LoopbackSite(server.Port(), kFtpUser, kFtpPassword);
    account.ItemName = "Queue Site";
    win::HTREEITEM item = m_tree->AddAccount(account, nullptr);
    ASSERT_NE(item, nullptr);
    m_tree->ConnectAccount(item);
    ASSERT_TRUE(PumpUntil([&] {
        RERUThread* engine = m_tree->GetFTPThread(item, 0);
        return engine && engine->IsConnected() && !engine->IsBusy();
    }));

    auto* node = new NameListNode;
    node->Path = "/";
    node->Files = new FileEntry;
    ClearFileEntry(node->Files);
    node->Files->Name = "report.bin";
    node->Files->Size = static_cast<std::int64_t>(bytes.size());
    ASSERT_TRUE(m_bar->QueueNameListDownload(node, local, m_tree->GetSiteRecord(item), win::TRUE));

    win::HTREEITEM row = m_bar->QueueList().GetRootItem();
    ASSERT_NE(row, nullptr);
    QueueItem* task = m_bar->GetQueueItem(row);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->RowKind, kQueueRowSingleFile);
    EXPECT_TRUE(task->Held); // until the engine lets the task go
    ASSERT_TRUE(PumpUntil([&] { return task->State == kQueueDone && !task->Held; }));

    EXPECT_EQ(ReadAll(local + "/report.bin"), bytes);
    int image = -1, selected = -1;
    m_bar->QueueList().GetItemImage(row, image, selected);
    EXPECT_EQ(image, kQueueDone);
    EXPECT_NE(m_bar->QueueList().GetItemText(row, kQueueColStart), "");
    EXPECT_NE(m_bar->QueueList().GetItemText(row, kQueueColFinish), "");
    EXPECT_EQ(m_bar->QueueList().GetItemText(row, kQueueColStatus), "");
    EXPECT_EQ(m_bar->QueueList().GetItemText(row, kQueueColSize), "300,000");
}

} // namespace
} // namespace hrbl::testing
