// Closing the main window: to the tray, the questions about unfinished
// transfers, the wait for busy work (serving messages meanwhile), then the
// saves in their order, the temporary copies, and the window's end.
#include <filesystem>

#include <QMdiArea>
#include <QMdiSubWindow>

#include "core/app.h"
#include "core/mainframe.h"
#include "core/options.h"
#include "core/uiresources.h"
#include "filemanager/services.h"
#include "filemanager/viewoptions.h"
#include "ftpclient/services.h"
#include "platform/base/modal.h"
#include "platform/base/winapp.h"
#include "platform/ui/docview.h"
#include "shared/viewercontext.h"
#include "viewers/services.h"

int g_bShuttingDown = 0;
int g_bSessionEnding = 0;
win::HWND g_pShutdownWait = nullptr;
int g_bEditorMaximized = 0;

namespace {

// How long a quiet close waits for the cancelled job's thread; a session
// that ignores the cancel must not keep the instance for ever.
constexpr win::DWORD kJobThreadEndBound = 10000;

// The frame close of the class library: every document window is asked;
// one that refuses stops the close unless the session is ending. A frame
// answers its close by destroying itself (the toolkit's close request is
// turned down), so whether it went is read from its window, not from the
// toolkit's answer.
bool CloseDocumentWindows(QMdiArea* area) {
    if (!area)
        return true;
    for (QMdiSubWindow* child : area->subWindowList(QMdiArea::StackingOrder)) {
        win::CMDIChildWnd* frame = win::ChildFrameOf(child);
        if (!frame) {
            child->close();
            continue;
        }
        const win::HWND window = frame->m_hWnd;
        win::SendMessage(window, win::WM_CLOSE, 0, 0);
        if (!win::IsWindow(window))
            continue;
        if (!g_bSessionEnding)
            return false;
        frame->DestroyWindow();
    }
    return true;
}

} // namespace

void CMainFrame::OnClose() {
    // 1-2: to the tray, or straight to the end of a quiet instance.
    bool quietEnd = false;
    if (m_bTrayEnabled && !m_bExitRequested) {
        if (!g_bQuietMode) {
            if (TrayInUse()) {
                ShowMainWindow(win::FALSE);
                return;
            }
            // No notification area to come back from: close as Exit does.
        } else {
            quietEnd = true;
        }
    }
    if (g_bQuietMode)
        quietEnd = true;
    if (quietEnd) {
        // A close that comes while the job's end is awaited is ignored.
        if (g_pShutdownWait)
            return;
        g_bShuttingDown = 1;
        // The job's threads log and report to this window: the process must
        // not end under them.
        g_pShutdownWait = m_hWnd;
        TheApp().EndJobThread(kJobThreadEndBound);
        g_pShutdownWait = nullptr;
    } else {
        // 3: unfinished transfers.
        if (FtpClient().HasPendingCommands(nullptr)) {
            if (win::AfxMessageBox(UiText(65230).c_str(), win::MB_YESNO) == win::IDYES)
                return;
        } else if (FtpClient().IsAnyConnectionBusy(nullptr)) {
            if (win::AfxMessageBox(UiText(50236).c_str(), win::MB_YESNO) == win::IDNO)
                return;
        }
        // 4 (print preview) comes with the document frames.
        // 5-6: a close during the wait is ignored; busy work is waited for.
        if (g_pShutdownWait)
            return;
        if (IsBusyForClose()) {
            g_pShutdownWait = FileManager().CreateSnagWait(UiText(65219), UiText(65221), m_hWnd);
            if (!g_pShutdownWait)
                g_pShutdownWait = m_hWnd; // still marks the wait
            StopWorkForClose();
            if (g_pShutdownWait != m_hWnd)
                FileManager().DestroySnagWait(g_pShutdownWait);
            g_pShutdownWait = nullptr;
        }
        // 7-8.
        SaveLocalTags();
        SaveFtpTags();
        if (!CloseDocumentWindows(MDIClient()))
            return;
    }

    // 10: placement and bars of an interactive instance that is not minimized.
    if (!g_bQuietMode && !IsIconic()) {
        win::WINDOWPLACEMENT placement{};
        if (win::GetWindowPlacement(m_hWnd, &placement)) {
            placement.flags = 0;
            WriteWindowPlacement(&placement, "Frame", "Window Placement");
        }
        if (!g_bEditorMaximized) {
            const std::string d = DefaultSectionName();
            TheApp().WriteProfileInt(d.c_str(), "toolbar type", m_nToolbarType);
            TheApp().WriteProfileInt(d.c_str(), "Output Bar", m_wndQueueBar.IsVisible() ? 1 : 0);
            win::CSizingControlBar::GlobalSaveState(this, "DockBars");
            SaveBarState("DockBars");
        }
    }
    // 11-12.
    FtpClient().SaveSessionLogs();
    if (!g_bQuietMode) {
        // "Clear recent history when exit": the two address boxes forget
        // what was typed and shown, as their Clear buttons do.
        if (g_optClearHistory) {
            FileManager().ClearLocalAddressHistory();
            FtpClient().ClearAddressHistory();
        }
        FileManager().SaveExpandedState();
        FtpClient().SaveState();
        g_optAPPTrayIcon = m_bTrayEnabled;
        SaveSettings();
        TheApp().CleanUpOnClose();
        FtpClient().SaveQueue(nullptr);
    }
    // 13-15.
    DeleteTempCopies();
    delete g_himlSmallIcons;
    g_himlSmallIcons = nullptr;
    DestroyWindow();
}

win::BOOL CMainFrame::IsBusyForClose() {
    if (FileManager().GetRunningFileOperations() > 0 || FileManager().IsFileListWorkerRunning())
        return win::TRUE;
    g_bShuttingDown = 1;
    return FtpClient().CloseAllConnections();
}

void CMainFrame::StopWorkForClose() {
    if (FileManager().GetRunningFileOperations() > 0)
        FileManager().WaitForFileOperations();
    // The wait is bounded: a connection that never ends must not keep the
    // program; the process then ends without destroying what it still uses.
    if (!FtpClient().WaitForConnectionThreads())
        TheApp().m_bConnectionsOutlivedClose = true;
    if (FileManager().IsFileListWorkerRunning())
        FileManager().WaitForFileListWorker();
}

void CMainFrame::OnEndSession(win::BOOL ending) {
    if (!ending)
        return;
    g_bSessionEnding = 1;
    m_bExitRequested = 1;
    OnClose();
}

win::BOOL CMainFrame::DestroyWindow() {
    // The frame's process-wide resources, unless the session is ending.
    if (!g_bSessionEnding) {
        g_hUserCommandMenu = nullptr;
        g_hStandardMenu = nullptr;
        if (g_pViewerContext) {
            for (win::HGLOBAL* block : {&g_pViewerContext->DevNames, &g_pViewerContext->DevMode}) {
                if (*block) {
                    win::GlobalUnlock(*block);
                    win::GlobalFree(*block);
                    *block = nullptr;
                }
            }
        }
        CloseAviVideoDevice();
    }
    m_trayIcon.SetIconFromResource(0);
    return CMDIFrameWnd::DestroyWindow();
}

void DeleteTempCopies() {
    for (auto it = g_listTempCopies.rbegin(); it != g_listTempCopies.rend(); ++it) {
        if (it->empty())
            continue;
        std::error_code ignored;
        std::filesystem::remove_all(*it, ignored);
    }
}

win::LRESULT CMainFrame::OnCloseMessage(win::WPARAM, win::LPARAM) {
    OnClose();
    return 0;
}
