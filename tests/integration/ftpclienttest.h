// The FTP client installed as the program installs it, under a main-window
// stand-in: the fixture the client's integration tests stand on.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "core/app.h"
#include "core/mainframe.h"
#include "core/options.h"
#include "ftpclient/accountstree.h"
#include "ftpclient/clientservices.h"
#include "ftpclient/services.h"
#include "ftpengine/messagepayloads.h"
#include "platform/ui/tests/uitestsupport.h"
#include "shared/ftpmessages.h"
#include "tests/support/mainwindowstandin.h"

namespace hrbl::testing {

// The engine's row reports reach the queue bar, as in the program.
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

template <class Window = MainWindowStandIn, class Base = ::testing::Test>
class FtpClientTest : public Base {
protected:
    // The program's keys and default options, and the main window.
    void MakeWindow() {
        EnsureGuiApp();
        CBriskBApp& app = TheApp();
        app.SetRegistryKey("Orvane");
        app.m_pszProfileName = "Harborline";
        ResetProgramOptions();
        g_bQuietMode = 0;
        g_bShuttingDown = 0;
        m_window = std::make_unique<Window>();
        g_hMainWnd = m_window->Hwnd();
    }
    // The client with its FTP bar (and the queue bar when asked), the
    // accounts tree's root inserted.
    void InstallClient(bool queueBar) {
        InstallFtpClient();
        ASSERT_TRUE(FtpClient().CreateFtpBar(nullptr));
        if (queueBar) {
            ASSERT_TRUE(FtpClient().CreateQueueBar(nullptr));
        }
        m_tree = TheFtpTree();
        ASSERT_NE(m_tree, nullptr);
        m_tree->InsertRootItem();
    }
    void TearDown() override {
        CloseConnections();
        RemoveClient();
    }
    void CloseConnections() {
        if (m_tree) {
            m_tree->CloseAllConnections();
            m_tree->WaitForConnectionThreads();
        }
    }
    void RemoveClient() {
        FtpClient().DestroyFtpBar();
        SetFtpClientServices(nullptr);
        g_hMainWnd = nullptr;
        m_window.reset();
        ResetProgramOptions();
    }

    std::unique_ptr<Window> m_window;
    RERUTreeView* m_tree = nullptr;
};

} // namespace hrbl::testing
