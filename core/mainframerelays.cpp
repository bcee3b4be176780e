// The main frame's side of the engine's messages: each goes on to the
// window that shows it (status bar, queue bar, FTP tree, session logs,
// request dispatcher, document dispatcher), and every payload is freed
// here or by the receiver it is handed to, also when the session logs are
// off. The job-end timer closes a quiet instance after its job.
#include <cstdlib>

#include <QStatusBar>

#include "core/app.h"
#include "core/fileclass.h"
#include "core/mainframe.h"
#include "core/opener.h"
#include "core/options.h"
#include "core/uiresources.h"
#include "shared/filetypes.h"
#include "filemanager/services.h"
#include "ftpclient/services.h"
#include "ftpengine/asyncrequestdata.h"
#include "ftpengine/controlsocket.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/messagepayloads.h"
#include "ftpengine/requestdispatch.h"
#include "shared/ftpmessages.h"

namespace {

using payloads::FreeTwoTexts;
using payloads::FreeWParamText;
using payloads::FreeLParamText;
using payloads::FreeFilesChanged;
using payloads::FreeQueueUpdate;
using payloads::FreeRequest;
using payloads::FreeListing;

std::string TakeText(std::uintptr_t value) {
    char* text = reinterpret_cast<char*>(value);
    std::string copy = text ? text : "";
    std::free(text);
    return copy;
}

void FreeOpenDownloaded(win::WPARAM wParam, win::LPARAM) {
    FreeFetchedFileInfo(reinterpret_cast<FetchedFileInfo*>(wParam));
}

} // namespace

const win::MessageMap* CMainFrame::RelayMap() {
    using F = CMainFrame;
    static const win::MessageMapOf<CMainFrame> map({
        {WM_FTP_OPEN_DOWNLOADED, &F::OnFtpOpenDownloaded, FreeOpenDownloaded},
        {WM_FTP_FILES_CHANGED, &F::OnFtpFilesChanged, FreeFilesChanged},
        {WM_FTP_SAVE_PASSWORD, &F::OnSavePassword, FreeWParamText},
        {WM_FTP_SAVE_PROXY_PASSWORD, &F::OnSaveProxyPassword, FreeWParamText},
        {WM_FTP_THREAD_ENDED, &F::OnConnectionThreadEnded},
        {WM_FTP_QUEUE_UPDATE, &F::OnQueueUpdate, FreeQueueUpdate},
        {WM_FTP_TASK_DONE, &F::OnTaskDone},
        {WM_FTP_TASK_RESULT, &F::OnTaskResult},
        {WM_FTP_ASYNC_REQUEST, &F::OnFtpAsyncRequest, FreeRequest},
        {WM_FTP_LISTING_STATE, &F::OnFtpListingState},
        {WM_FTP_FOLDER_CHANGED, &F::OnFtpFolderChanged, FreeLParamText},
        // In a quiet instance the main window is the notify window of the
        // job's session: what only the FTP tree takes is dropped and freed.
        {WM_FTP_LISTING_WINDOW, nullptr, FreeListing},
        {WM_FTP_LOG_STATUS, &F::OnSessionLogMessage<WM_FTP_LOG_STATUS>, FreeTwoTexts},
        {WM_FTP_LOG_ERROR, &F::OnSessionLogMessage<WM_FTP_LOG_ERROR>, FreeTwoTexts},
        {WM_FTP_LOG_REPLY, &F::OnSessionLogMessage<WM_FTP_LOG_REPLY>, FreeTwoTexts},
        {WM_FTP_LOG_COMMAND, &F::OnSessionLogMessage<WM_FTP_LOG_COMMAND>, FreeTwoTexts},
        {WM_FTP_LOG_LOGGED_ON, &F::OnSessionLogMessage<WM_FTP_LOG_LOGGED_ON>},
        {WM_FTP_LOG_CONNECTING, &F::OnSessionLogMessage<WM_FTP_LOG_CONNECTING>},
        {WM_FTP_LOG_CONNECT_FAILED, &F::OnSessionLogMessage<WM_FTP_LOG_CONNECT_FAILED>},
        {WM_FTP_LOG_STATUS_TRANSFER, &F::OnSessionLogMessage<WM_FTP_LOG_STATUS_TRANSFER>, FreeTwoTexts},
        {WM_FTP_LOG_ERROR_TRANSFER, &F::OnSessionLogMessage<WM_FTP_LOG_ERROR_TRANSFER>, FreeTwoTexts},
        {WM_FTP_LOG_REPLY_TRANSFER, &F::OnSessionLogMessage<WM_FTP_LOG_REPLY_TRANSFER>, FreeTwoTexts},
        {WM_FTP_LOG_COMMAND_TRANSFER, &F::OnSessionLogMessage<WM_FTP_LOG_COMMAND_TRANSFER>, FreeTwoTexts},
        {WM_FTP_LOG_LOGGED_ON_TRANSFER, &F::OnSessionLogMessage<WM_FTP_LOG_LOGGED_ON_TRANSFER>},
        {WM_FTP_LOG_CONNECTING_TRANSFER, &F::OnSessionLogMessage<WM_FTP_LOG_CONNECTING_TRANSFER>},
        {WM_FTP_LOG_CONNECT_FAILED_TRANSFER, &F::OnSessionLogMessage<WM_FTP_LOG_CONNECT_FAILED_TRANSFER>},
    }, CopyDataMap());
    return &map;
}

win::LRESULT CMainFrame::OnFtpOpenDownloaded(win::WPARAM wParam, win::LPARAM) {
    auto* info = reinterpret_cast<FetchedFileInfo*>(wParam);
    if (!info)
        return 1;
    std::string local = info->LocalFile ? info->LocalFile : "";
    std::string remote = info->RemotePath ? info->RemotePath : "";
    if (info->FileTypeCode == filetype::kAssociatedProgram) {
        // Handed to the desktop's program for it, which may keep using the
        // file after we close: not one of our temporary copies.
        OpenDownloadedFile(local, m_hWnd);
        FreeFetchedFileInfo(info);
        return 1;
    }
    g_listTempCopies.push_back(local);
    // Code 0: the list knew no type for it; the name's type decides, as
    // for a file opened from the local list (a picture is no binary blob).
    int type = info->FileTypeCode;
    if (type == 0)
        type = FileTypeOfName(local.c_str());
    auto& open = TheMainFrameLinks().openDocumentByType;
    if (info->AccountItem) {
        std::string display = FtpClient().GetItemDisplayPath(FtpClient().GetAccountItem(info->AccountItem));
        if (open)
            open(local, remote, info->OpenKind, type, display);
    } else if (open) {
        open(local, local, 0, type, std::string());
    }
    FreeFetchedFileInfo(info);
    return 1;
}

win::LRESULT CMainFrame::OnFtpFilesChanged(win::WPARAM, win::LPARAM lParam) {
    if (lParam)
        FreeFolderList(reinterpret_cast<FolderEntry*>(lParam));
    return 1;
}

win::LRESULT CMainFrame::OnSavePassword(win::WPARAM wParam, win::LPARAM lParam) {
    if (!wParam)
        return 1;
    std::string password = TakeText(wParam);
    if (lParam) {
        if (SiteInfo* site = FtpClient().GetSiteRecord(reinterpret_cast<win::HTREEITEM>(lParam))) {
            site->SavePassword = 1;
            site->Password = password;
        }
    }
    return 1;
}

win::LRESULT CMainFrame::OnSaveProxyPassword(win::WPARAM wParam, win::LPARAM lParam) {
    if (!wParam)
        return 1;
    std::string password = TakeText(wParam);
    if (lParam) {
        if (SiteInfo* site = FtpClient().GetSiteRecord(reinterpret_cast<win::HTREEITEM>(lParam))) {
            site->SaveProxyPassword = 1;
            site->ProxyPassword = password;
        }
    }
    return 1;
}

win::LRESULT CMainFrame::OnConnectionThreadEnded(win::WPARAM, win::LPARAM) {
    if (g_bShellUploadJob)
        win::SetTimer(m_hWnd, IDT_JOB_END, 0, nullptr);
    return 1;
}

win::LRESULT CMainFrame::OnQueueUpdate(win::WPARAM wParam, win::LPARAM lParam) {
    // The queue bar takes the record.
    FtpClient().OnTransferStatus(wParam, reinterpret_cast<QueueStatusUpdate*>(lParam));
    return 1;
}

win::LRESULT CMainFrame::OnTaskDone(win::WPARAM wParam, win::LPARAM lParam) {
    FtpClient().OnQueueTaskDone(wParam, lParam);
    return 1;
}

win::LRESULT CMainFrame::OnTaskResult(win::WPARAM wParam, win::LPARAM) {
    if (auto& mail = TheMainFrameLinks().sendJobMail)
        mail(wParam != 0);
    win::SetTimer(m_hWnd, IDT_JOB_END, 0, nullptr);
    return 1;
}

win::LRESULT CMainFrame::OnFtpAsyncRequest(win::WPARAM, win::LPARAM lParam) {
    auto* request = reinterpret_cast<CAsyncRequestData*>(lParam);
    if (g_bShuttingDown) {
        delete request; // not shown, not answered: its engine is being closed
        return 1;
    }
    EngineRequestDispatch(request, 0);
    return 1;
}

win::LRESULT CMainFrame::OnFtpListingState(win::WPARAM wParam, win::LPARAM) {
    if (m_wndStatusBar.GetSafeHwnd()) {
        m_wndStatusBar.SetPaneText(1, UiText(wParam ? 58000 : 58001));
        m_wndStatusBar.Bar()->repaint();
    }
    return 1;
}

win::LRESULT CMainFrame::OnFtpFolderChanged(win::WPARAM wParam, win::LPARAM lParam) {
    // The tree takes the path.
    FtpClient().OnListFolder(wParam, lParam);
    return 1;
}

template <win::UINT Message>
win::LRESULT CMainFrame::OnSessionLogMessage(win::WPARAM wParam, win::LPARAM lParam) {
    return SessionLog(Message, wParam, lParam);
}

win::LRESULT CMainFrame::SessionLog(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    bool transfer = message >= WM_FTP_LOG_STATUS_TRANSFER;
    win::UINT kind = transfer ? message - kFtpTransferLogOffset : message;
    win::HWND view = transfer ? FtpClient().GetTransferSessionView() : FtpClient().GetBrowseSessionView();
    bool texts = kind == WM_FTP_LOG_STATUS || kind == WM_FTP_LOG_ERROR || kind == WM_FTP_LOG_REPLY ||
                 kind == WM_FTP_LOG_COMMAND;
    if (texts) {
        // Copied, then freed, whether or not the logs are on.
        std::string text1 = TakeText(wParam);
        std::string text2 = TakeText(static_cast<std::uintptr_t>(lParam));
        // The tree needs a QUOTE's reply even while the logs are off.
        if (!transfer && (kind == WM_FTP_LOG_REPLY || kind == WM_FTP_LOG_COMMAND))
            FtpClient().OnBrowseSessionLine(kind == WM_FTP_LOG_REPLY, text1, text2);
        if (!g_optFtpStatus)
            return 1;
        switch (kind) {
        case WM_FTP_LOG_STATUS: FtpClient().AddStatusLine(view, text1, text2); break;
        case WM_FTP_LOG_ERROR: FtpClient().AddStatusLine1(view, text1, text2); break;
        case WM_FTP_LOG_REPLY: FtpClient().AddReceiveLines(view, text1, text2); break;
        default: FtpClient().AddSendLine(view, text1, text2); break;
        }
        return 1;
    }
    // The socket rows read the connection while its engine thread waits.
    auto* socket = reinterpret_cast<CControlSocket*>(wParam);
    if (!g_optFtpStatus || !socket)
        return 1;
    switch (kind) {
    case WM_FTP_LOG_LOGGED_ON:
        FtpClient().AddConnectedLine(view, socket->m_strHostText, socket->m_nPort, socket->m_strUser,
                                     socket->m_strLogName);
        break;
    case WM_FTP_LOG_CONNECTING:
        FtpClient().AddConnectingLine(view, socket->m_strHostText, socket->m_nPort, socket->m_strUser,
                                      socket->m_strLogName);
        break;
    default: FtpClient().AddConnectFailLine(view, socket->m_strLogName); break;
    }
    return 1;
}

win::LRESULT CMainFrame::OnTimer(win::WPARAM id, win::LPARAM) {
    if (id != IDT_JOB_END)
        return 0;
    win::KillTimer(m_hWnd, IDT_JOB_END);
    if (g_pJobSite) {
        delete g_pJobSite;
        g_pJobSite = nullptr;
    }
    OnClose();
    return 0;
}
