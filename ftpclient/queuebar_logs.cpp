// The bar's log commands: the session and schedule logs shown in "FTP Log",
// and the transfer-log tab's Clear All, Refresh and Save As with its menu.
#include "ftpclient/queuebar.h"

#include <fstream>
#include <iterator>

#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QTreeWidget>

#include "core/app.h"
#include "core/appfolders.h"
#include "core/mainframe_commands.h"
#include "core/options.h"
#include "core/programlog.h"
#include "ftpclient/ftplogdlg.h"
#include "ftpclient/services.h"
#include "platform/base/commondialogs.h"
#include "platform/base/modal.h"

namespace {

// The menu, OnLogCommand and OnUpdateLogCommand share these ids. A new one needs a case in both
// switches, since an id they do not list makes them return FALSE.
enum : win::UINT {
    kCmdClearTransferLog = 43652,
    kCmdRefreshTransferLog = 43974,
    kCmdSaveTransferLogAs = 43979,
    kCmdBrowseSessionLog = 43904,
    kCmdTransferSessionLog = 43905,
    kCmdUserScheduleLog = 43909,
    kCmdSystemScheduleLog = 43931,
};

void ShowMissingFile(const std::string& path) {
    const std::string text = "The file '" + path + "' doesn't exist or could not be opened";
    win::AfxMessageBox(text.c_str(), win::MB_OK | win::MB_ICONSTOP);
}

void RunLogDialog(const std::string& path, std::string text, bool schedule, bool system) {
    RERULog dialog(g_hMainWnd);
    dialog.m_strPath = path;
    dialog.m_strText = std::move(text);
    dialog.m_bScheduleLog = schedule;
    dialog.m_bSystemScheduleLog = system;
    dialog.DoModal();
}

} // namespace

void CBriskSearchListView::ViewSessionLog(CStatusView& view, const std::string& path, bool logOn) {
    if (path.empty())
        return;
    // The view writes to the file before it is read, so the dialog shows those lines too.
    if (logOn)
        view.AppendToLogFile(path);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ShowMissingFile(path);
        return;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An empty log opens no dialog and gives no message, unlike a file that cannot be opened.
    if (text.empty())
        return;
    RunLogDialog(path, std::move(text), false, false);
}

void CBriskSearchListView::ViewScheduleLog(bool system) {
    const std::string path = system ? SystemScheduleLogPath() : UserScheduleLogPath();
    if (path.empty())
        return;
    std::string text;
    // Each of the two logs is read under its own mutex, so path and mutex must be chosen by the
    // same flag. An empty log still opens the dialog here.
    if (!ReadScheduleLog(path, system ? kSystemScheduleLogMutex : kUserScheduleLogMutex, text)) {
        ShowMissingFile(path);
        return;
    }
    RunLogDialog(path, std::move(text), true, system);
}

void CBriskSearchListView::OnClearTransferLog() {
    // The tab is tested first, so the password is not asked for while another tab is in front.
    if (CurrentTab() != kTabTransferLog || !CheckProtectionPassword())
        return;
    m_logFollower.ClearAll(g_strLogPath);
    if (m_pTransferLog)
        m_pTransferLog->repaint();
}

void CBriskSearchListView::OnRefreshTransferLog() {
    if (m_pTransferLog)
        m_pTransferLog->clear();
    // Qt keeps override cursors on a stack, so an early return between these calls would leave the
    // wait cursor showing.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    m_logFollower.Load(g_strLogPath);
    QGuiApplication::restoreOverrideCursor();
}

void CBriskSearchListView::OnSaveTransferLogAs() {
    win::FileDialogSpec spec;
    spec.save = win::TRUE;
    spec.owner = GetSafeHwnd();
    spec.title = "Get File Name";
    spec.filter = "Log (*.LOG)|*.log|All files (*.*)|*.*|";
    spec.defaultExtension = "log";
    spec.flags = win::OFN_EXPLORER | win::OFN_HIDEREADONLY | win::OFN_OVERWRITEPROMPT;
    const std::string& log = g_strLogPath;
    // The dialog starts at the present log: "/var/log/ftp.log" gives the folder "/var/log" and the
    // name "ftp.log". A bare name is paired with the program's log folder.
    const std::size_t cut = log.find_last_of('/');
    if (cut == std::string::npos) {
        spec.initialFolder = GetProgramLogFolder();
        spec.fileName = log;
    } else {
        spec.initialFolder = log.substr(0, cut);
        spec.fileName = log.substr(cut + 1);
    }
    // Cancelling, or leaving the name empty, copies nothing. The dialog has already asked about
    // replacing a file, so the copy may overwrite.
    if (win::RunFileDialog(spec) && !spec.fileName.empty())
        CopyFileOverwrite(log, spec.fileName);
}

void CBriskSearchListView::ShowTransferLogMenu() {
    if (g_strLogPath.empty() || !m_pTransferLog)
        return;
    QMenu menu(m_pTransferLog);
    const std::pair<win::UINT, const char*> items[] = {
        {kCmdClearTransferLog, "&Clear All"}, {kCmdRefreshTransferLog, "&Refresh"}, {kCmdSaveTransferLogAs, "&Save As..."}};
    for (const auto& [id, text] : items) {
        QAction* action = menu.addAction(QString::fromUtf8(text));
        // Starts as enabled, so an id that the update handler does not know stays usable.
        win::BOOL enabled = win::TRUE;
        OnUpdateQueueCommand(id, enabled);
        action->setEnabled(enabled != win::FALSE);
        action->setData(id);
    }
    // A menu closed without a choice gives null. The chosen id travels in the action's data and
    // goes through the general command handler, not straight to the methods above.
    if (QAction* chosen = menu.exec(QCursor::pos()))
        OnQueueCommand(chosen->data().toUInt());
}

win::BOOL CBriskSearchListView::OnLogCommand(win::UINT id) {
    switch (id) {
    case kCmdClearTransferLog: OnClearTransferLog(); break;
    case kCmdRefreshTransferLog: OnRefreshTransferLog(); break;
    case kCmdSaveTransferLogAs: OnSaveTransferLogAs(); break;
    case kCmdBrowseSessionLog: ViewSessionLog(m_browseView, g_strBrowseLogPath, g_optFtpBrowseLog != 0); break;
    case kCmdTransferSessionLog:
        ViewSessionLog(m_transferView, g_strTransferLogPath, g_optFtpTransferLog != 0);
        break;
    case kCmdUserScheduleLog: ViewScheduleLog(false); break;
    case kCmdSystemScheduleLog: ViewScheduleLog(true); break;
    // FALSE tells the caller that the id is not a log command and was not handled.
    default: return win::FALSE;
    }
    return win::TRUE;
}

win::BOOL CBriskSearchListView::OnUpdateLogCommand(win::UINT id, win::BOOL& enabled) {
    // Clearing and saving depend on the rows shown, not on the file: with no rows in the list both
    // are disabled.
    const bool logRows = m_pTransferLog && m_pTransferLog->topLevelItemCount() > 0;
    switch (id) {
    case kCmdClearTransferLog:
    case kCmdSaveTransferLogAs: enabled = logRows; break;
    case kCmdBrowseSessionLog: enabled = g_optFtpBrowseLog != 0; break;
    case kCmdTransferSessionLog: enabled = g_optFtpTransferLog != 0; break;
    case kCmdRefreshTransferLog:
    case kCmdUserScheduleLog:
    case kCmdSystemScheduleLog: enabled = win::TRUE; break;
    // For a foreign id the enabled flag is left as the caller set it.
    default: return win::FALSE;
    }
    return win::TRUE;
}
