// The accounts tree's connections: thread tables, sessions, the pending
// queues, the engine's state messages and the tree's timers.
#include "ftpclient/accountstree.h"

#include "core/app.h"
#include "core/mainframe.h"
#include "core/options.h"
#include "filemanager/services.h"
#include "ftpengine/controlsocket.h"
#include "ftpengine/enginehost.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/ftpthread.h"
#include "ftpengine/messagepayloads.h"
#include "ftpengine/pathtext.h"
#include "ftpengine/progressthread.h"
#include "ftpclient/addressparser.h"
#include "ftpclient/services.h"
#include "platform/base/messages.h"
#include "platform/base/modal.h"
#include "platform/base/sync.h"
#include "shared/ftpmessages.h"

namespace {

// Session records carry copies of the account; the thread table stays with
// the tree.
SiteInfo* CopySite(const SiteInfo& site) {
    auto* copy = new SiteInfo(site);
    // StartAccountThreads allocates and deletes this array for the tree's record. A copy holding
    // the pointer would outlive it, so the copy starts without a table.
    copy->Threads = nullptr;
    copy->ThreadCount = 0;
    // An anonymous logon names itself; the engine sends what it is given.
    if (copy->Anonymous) {
        if (copy->User.empty())
            copy->User = "anonymous";
        if (copy->Password.empty())
            copy->Password = GetDefaultAnonymousPassword();
    }
    return copy;
}

// Gives a job the account as it is now. Settings may have changed while it waited, and the record
// it was made with is deleted.
void ReplaceSite(FtpCommand* command, const SiteInfo& site) {
    delete command->Site;
    command->Site = CopySite(site);
}

// The connect that a job's session starts with; the job follows the logon.
void MakeConnectWithFollowUp(FtpCommand* command) {
    // A transfer becomes a connect with the transfer as its follow-up. A command that is a connect
    // already is left alone, so the follow-up it may carry is not overwritten.
    if (command->Code != kFtpCmdConnect) {
        command->FollowUp = command->Code;
        command->Code = kFtpCmdConnect;
    }
}

// A password that was not saved is asked for at logon (the engine's
// password question), so a user without one is enough.
bool IsValidAccount(const SiteInfo* site) {
    return site && !site->Host.empty() && (site->Anonymous || !site->User.empty());
}

} // namespace

// Accepts a null engine and answers false, which callers use to skip a test of their own.
bool IsLoggedOnAndIdle(RERUThread* engine) {
    return engine && engine->IsConnected() && !engine->IsBusy();
}

// Address "host" and folder "/pub" are joined to one text naming both. An empty folder returns
// Host unchanged, including a default folder that SetDefaultFtpFolder put there.
std::string HostWithFolder(const SiteInfo& site, const std::string& folder) {
    const std::string& address = site.Address.empty() ? site.Host : site.Address;
    return folder.empty() ? site.Host : JoinPathParts(address, folder, '/');
}

const win::MessageMap* RERUTreeView::GetMessageMap() const {
    using F = RERUTreeView;
    // Built once and shared by all trees. The two entries with a third part carry heap data in
    // their message, and that part names the function that frees it.
    static const win::MessageMapOf<RERUTreeView> map(
        {
            {WM_FTP_CONNECTED, &F::OnConnected},
            {WM_FTP_SESSION_CLOSED, &F::OnSessionClosed},
            {WM_FTP_THREAD_ENDED, &F::OnThreadEnded},
            {WM_FTP_TASK_RESULT, &F::OnTaskResult},
            {WM_FTPTREE_RESTART_THREADS, &F::OnRestartThreadsMessage},
            {win::WM_TIMER, &F::OnTimer},
            {win::WM_COMMAND, &F::OnCommandMessage},
            {WM_FTP_LISTING, &F::OnListing, payloads::FreeListing},
            {WM_FTP_FOLDER_CHANGED, &F::OnFolderChanged, payloads::FreeLParamText},
        },
        CTreeCtrl::GetMessageMap());
    return &map;
}

// ---- thread tables

void RERUTreeView::StartAccountThreads(win::HTREEITEM account) {
    SiteInfo* site = Data(account)->site;
    // There is at least one slot, even with a setting of 0. Slot 0 is for browsing; with 4 slots,
    // 1 to 3 are left for transfers.
    const int count = g_optFtpMaxConn < 1 ? 1 : g_optFtpMaxConn;
    // Deletes the table only, not the thread objects it points to. The old threads therefore have
    // to be finished before this is called.
    delete[] site->Threads;
    // The empty parentheses set all slots to null, so a thread that fails to start leaves a slot
    // that reads as unused.
    site->Threads = new CProgressThread*[count]();
    site->ThreadCount = count;
    for (int n = 0; n < count; ++n) {
        auto* thread = new CProgressThread;
        // The account and the window to notify are set before the thread begins, as it may run at
        // once.
        thread->m_hTreeItem = account;
        thread->m_hNotify = GetSafeHwnd();
        if (win::AfxBeginThread(thread, win::THREAD_PRIORITY_ABOVE_NORMAL))
            site->Threads[n] = thread;
    }
}

// Null stands for the whole tree. Groups are walked recursively, and accounts without a site
// record get no threads.
void RERUTreeView::StartConnectionThreads(win::HTREEITEM group) {
    if (!group)
        group = m_hRoot;
    for (win::HTREEITEM child = GetChildItem(group); child; child = GetNextSiblingItem(child)) {
        std::uint16_t kind = GetItemKind(child);
        if (kind == kFtpAccountKind && Data(child)->site)
            StartAccountThreads(child);
        else if (kind == kFtpGroupKind)
            StartConnectionThreads(child);
    }
}

// Only posts the request to quit. The slots keep their pointers until OnThreadEnded clears them
// one by one, so the table shows which threads are still to come.
void RERUTreeView::QuitConnectionThreads() {
    auto quit = [this](auto& self, win::HTREEITEM group) -> void {
        for (win::HTREEITEM child = GetChildItem(group); child; child = GetNextSiblingItem(child)) {
            std::uint16_t kind = GetItemKind(child);
            if (kind == kFtpGroupKind) {
                self(self, child);
                continue;
            }
            SiteInfo* site = kind == kFtpAccountKind ? Data(child)->site : nullptr;
            for (int n = 0; site && n < site->ThreadCount; ++n) {
                if (site->Threads[n])
                    win::PostThreadMessage(site->Threads[n]->m_nThreadID, WM_FTP_CANCEL, 0, 0);
            }
        }
    };
    if (m_hRoot)
        quit(quit, m_hRoot);
}

void RERUTreeView::CloseAllConnections() {
    // Set before the threads are told to quit, because RunPendingCommands stops on this flag and
    // so gives no new job to a thread that is about to go.
    m_bShuttingDown = win::TRUE;
    QuitConnectionThreads();
}

// Waits for the event that OnTimer sets, and meanwhile dispatches messages. Without that neither
// the timer nor the threads' own end messages would be handled, and the wait could not succeed.
// True means the event was signalled.
bool RERUTreeView::WaitForThreadsEnded(win::DWORD bound) {
    const win::DWORD start = win::GetTickCount();
    for (;;) {
        win::DWORD wait = win::INFINITE;
        if (bound != win::INFINITE) {
            // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to
            // 0x10 it gives 0x20, that is 32 ms.
            const win::DWORD spent = win::GetTickCount() - start;
            if (spent >= bound)
                return false;
            // The bound covers the whole wait, not each round: of 5000 ms with 1200 spent, 3800
            // remain, however many messages come in.
            wait = bound - spent;
        }
        win::DWORD r = win::MsgWaitForMultipleObjects(1, &m_hThreadsEnded, win::FALSE, wait, win::QS_ALLINPUT);
        if (r == win::WAIT_TIMEOUT)
            return false;
        // The event is index 0 and new input comes one after it. Any other result, a failure
        // included, ends the wait as not finished.
        if (r != win::WAIT_OBJECT_0 + 1)
            return r == win::WAIT_OBJECT_0;
        win::MSG msg;
        // The queue is emptied completely before waiting again, since the wait reports only input
        // that is new since the last look.
        while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
            if (msg.message == win::WM_QUIT) {
                // The message was taken from the queue here, so it is posted again or the outer
                // loop would never see it.
                win::PostQuitMessage(static_cast<int>(msg.wParam)); // for the outer loop
                return false;
            }
            win::DispatchMessage(&msg);
        }
    }
}

win::BOOL RERUTreeView::WaitForConnectionThreads() {
    // Timer 0 also signals once the main window closes; this one serves a
    // tree without it (quiet runs).
    win::SetTimer(GetSafeHwnd(), kThreadsEndedTimer, 100, nullptr);
    const bool ended = WaitForThreadsEnded(m_dwThreadsEndBound);
    // After a timeout the timer is still running and is stopped here; its own handler stops it
    // only once the threads are gone.
    if (!ended)
        win::KillTimer(GetSafeHwnd(), kThreadsEndedTimer);
    return ended ? win::TRUE : win::FALSE;
}

// Ends all threads, waits without a bound and builds new tables. The order matters:
// StartAccountThreads replaces the tables that OnThreadEnded searches, so each old thread must
// have reported first.
void RERUTreeView::RestartConnectionThreads() {
    m_bShuttingDown = win::TRUE;
    QuitConnectionThreads();
    win::SetTimer(GetSafeHwnd(), kThreadsEndedTimer, 100, nullptr);
    WaitForThreadsEnded(win::INFINITE);
    // The event is put back, so that a later wait does not end on this restart's signal.
    win::ResetEvent(m_hThreadsEnded);
    StartConnectionThreads(nullptr);
    // Cleared last: pending jobs may start again only when the new slots are filled.
    m_bShuttingDown = win::FALSE;
}

// ---- sessions

void RERUTreeView::StartConnection(win::HTREEITEM item, FtpCommand* command, int n) {
    // Owns the command from here on: it goes to the slot's thread or is freed. A site's host that
    // depends on m_strCurrentPath must be built by the caller beforehand, as slot 0 clears the
    // path.
    win::HTREEITEM account = GetAccountItem(item);
    if (!account || !command) {
        FreeFtpCommand(command);
        return;
    }
    // The engine's messages name the account by the item in the session's record.
    if (command->Site)
        command->Site->TreeItem = account;
    if (n == 0) {
        // A new browsing session mirrors the server anew; transfer sessions
        // leave what is shown alone.
        m_bMovingCaret = true;
        // Deleting items moves the selection. With m_bMovingCaret set those changes are not taken
        // as the user's choice of a folder.
        while (win::HTREEITEM child = GetChildItem(account))
            DeleteItem(child);
        m_bMovingCaret = false;
        m_strCurrentPath.clear();
        SetCurrentAccount(account);
    }
    CProgressThread* connection = GetConnection(account, n);
    // Only a successful post passes the command to the thread; if it fails, nobody else would free
    // it.
    if (!connection ||
        !win::PostThreadMessage(connection->m_nThreadID, WM_FTP_START_SESSION, reinterpret_cast<win::WPARAM>(command), 0))
        FreeFtpCommand(command); // the slot's thread was told to quit
    SetItemImage(account, kImageAccountStarted, kImageAccountStarted);
}

// Only posts the request, so the session is still there on return. ConnectAccount queues its
// reconnect for that reason. An engine without a live thread gives the id 0 and nothing is sent.
void RERUTreeView::Disconnect(win::HTREEITEM item) {
    if (win::DWORD id = RERUThread::LiveThreadId(GetFTPThread(item, 0)))
        win::PostThreadMessage(id, WM_FTP_DISCONNECT, 0, 0);
}

// Takes over the command and appends it to the account's queue, which is created on first use.
// Without an account or site the command is freed.
void RERUTreeView::AddPendingCommand(win::HTREEITEM item, FtpCommand* command) {
    FtpTreeItemData* data = Data(GetAccountItem(item));
    if (!data || !data->site) {
        FreeFtpCommand(command);
        return;
    }
    if (!data->pending)
        data->pending = new std::deque<FtpCommand*>;
    data->pending->push_back(command);
}

// Makes a browsing command with its own copy of the account, so later edits do not reach it. The
// caller owns the result and must free it or hand it to a method that takes it over.
FtpCommand* RERUTreeView::NewSessionCommand(const SiteInfo& site, int code) {
    auto* command = new FtpCommand;
    InitFtpCommand(command);
    command->Site = CopySite(site);
    command->Origin = win::AfxGetThread();
    command->SessionKind = kBrowseSession;
    command->Notify = GetSafeHwnd();
    command->Code = code;
    return command;
}

bool RERUTreeView::ConnectAccount(win::HTREEITEM item) {
    SiteInfo* site = GetSiteRecord(item);
    win::HTREEITEM account = GetAccountItem(item);
    // A null site counts as invalid too, so the dereferences further down are covered by this
    // test.
    if (!IsValidAccount(site)) {
        win::AfxMessageBox("Invalid Account!", win::MB_ICONSTOP);
        return false;
    }
    if (!GetFTPThread(account, 0)) {
        StartConnection(account, NewSessionCommand(*site, kFtpCmdConnect), 0);
        return true;
    }
    if (win::AfxMessageBox("Do you want to restart current connection now? ", win::MB_YESNO | win::MB_ICONQUESTION) !=
        win::IDYES)
        return false;
    // The old session ends some time later. The reconnect waits in the queue until RunFirstPending
    // finds slot 0 without an engine.
    Disconnect(account);
    FtpCommand* reconnect = NewSessionCommand(*site, kFtpCmdConnect);
    reconnect->TreeAction = kPendingReconnect;
    reconnect->TreeItemRef = account;
    AddPendingCommand(account, reconnect);
    return true;
}

void RERUTreeView::OnConnect() {
    win::HTREEITEM account = GetAccountItem(nullptr);
    // The active account comes first, then the default account from the options; only if both are
    // missing is the user asked to choose.
    if (!account && !m_strDefaultAccount.empty()) {
        std::string remote;
        account = FindAccountByPath(m_strDefaultAccount, remote);
    }
    if (account && GetItemKind(account) == kFtpAccountKind)
        ConnectAccount(account);
    else if (!account)
        ChooseAccountAndConnect(); // nothing to connect yet: the user picks
}

void RERUTreeView::OnItemDblClk(win::HTREEITEM item, win::UINT hitFlags) {
    if ((hitFlags & (win::TVHT_ONITEM | win::TVHT_ONITEMBUTTON)) && GetItemKind(item) == kFtpAccountKind)
        ConnectAccount(item);
}

// Takes over the command in every case. An idle session gets it at once, and a busy one refuses it
// with a message. With no session but a remembered path, a new connect carries it as follow-up. In
// the remaining cases it is dropped without a word.
void RERUTreeView::RunOnBrowseConnection(win::HTREEITEM item, FtpCommand* command) {
    win::HTREEITEM account = GetAccountItem(item);
    SiteInfo* site = GetSiteRecord(account);
    if (!site || !command) {
        FreeFtpCommand(command);
        return;
    }
    if (RERUThread* engine = GetFTPThread(account, 0)) {
        if (IsLoggedOnAndIdle(engine)) {
            if (!command->Site)
                command->Site = CopySite(*site);
            engine->PostCommand(*command);
        } else if (engine->IsBusy()) {
            win::AfxMessageBox("Access denied.  The connection is busy. Please retry later.", win::MB_ICONEXCLAMATION);
        }
        // Freed whether it was posted or not, since PostCommand does not take it over.
        FreeFtpCommand(command);
        return;
    }
    if (m_strCurrentPath.empty()) {
        FreeFtpCommand(command);
        return;
    }
    // Reconnect in the folder last listed, with the job as its follow-up.
    ReplaceSite(command, *site);
    // Built before StartConnection, which clears m_strCurrentPath for slot 0.
    command->Site->Host = HostWithFolder(*site, m_strCurrentPath);
    command->SessionKind = kBrowseSession;
    command->Notify = GetSafeHwnd();
    command->FollowUp = command->Code;
    command->Code = kFtpCmdConnect;
    StartConnection(account, command, 0);
}

// With an idle session the folder's item is selected if it is in the tree; without a session one
// is opened in that folder. A busy session is left alone. The result is the item found for the
// path, even when nothing was started.
win::HTREEITEM RERUTreeView::OpenRemotePath(const std::string& path) {
    std::string remote;
    win::HTREEITEM account = FindAccountByPath(path, remote);
    SiteInfo* site = GetSiteRecord(account);
    if (!site || GetItemKind(account) != kFtpAccountKind)
        return account;
    RERUThread* engine = GetFTPThread(account, 0);
    if (IsLoggedOnAndIdle(engine)) {
        win::HTREEITEM folder = FindItemByDisplayPath(path);
        // Skipped when the folder is the current item already.
        if (folder && folder != m_hCurrentItem)
            SelectItem(folder);
    } else if (!engine) {
        FtpCommand* command = NewSessionCommand(*site, kFtpCmdConnect);
        command->Site->Host = HostWithFolder(*site, remote);
        StartConnection(account, command, 0);
    }
    return account;
}

// ---- pending jobs

FtpCommand* RERUTreeView::TakeFirstPending(win::HTREEITEM account) {
    // The queue must exist and hold a command, which the callers check. The command leaves the
    // queue and belongs to the caller from then on.
    std::deque<FtpCommand*>& pending = *Data(account)->pending;
    FtpCommand* command = pending.front();
    pending.pop_front();
    return command;
}

// Looks at the head of the queue only, so an account's jobs start in the order they were added and
// a blocked one holds up those behind it. True tells RunPendingCommands to start nothing more in
// this group on this tick.
bool RERUTreeView::RunFirstPending(win::HTREEITEM account) {
    FtpTreeItemData* data = Data(account);
    if (!data->site || !data->pending || data->pending->empty())
        return false;
    SiteInfo& site = *data->site;
    FtpCommand* first = data->pending->front();
    RERUThread* browse = GetFTPThread(account, 0);

    switch (first->TreeAction) {
    case kPendingReconnect: {
        // The old session still occupies slot 0; the job stays at the head and is tried on the
        // next tick.
        if (browse)
            return false;
        FtpCommand* command = TakeFirstPending(account);
        ReplaceSite(command, site);
        command->Notify = GetSafeHwnd();
        command->Code = kFtpCmdConnect;
        StartConnection(account, command, 0);
        return false;
    }
    case kPendingCommand:
        break;
    case kPendingUploadNow:
    case kPendingQueueDrop:
        return RunPendingDrop(account);
    default:
        return false;
    }

    // With a single slot browsing and transfers share it, so a job goes into the running session
    // or, if there is none, starts one in slot 0.
    if (site.ThreadCount == 1) {
        if (IsLoggedOnAndIdle(browse)) {
            FtpCommand* command = TakeFirstPending(account);
            command->Notify = GetSafeHwnd();
            // A job without a code is a transfer.
            if (command->Code == 0)
                command->Code = kFtpCmdTransfer;
            ReplaceSite(command, site);
            browse->PostCommand(*command);
            FreeFtpCommand(command);
            return true;
        }
        if (browse)
            return false; // busy or still logging on
        FtpCommand* command = TakeFirstPending(account);
        ReplaceSite(command, site);
        command->Notify = GetSafeHwnd();
        command->Origin = win::AfxGetThread();
        MakeConnectWithFollowUp(command);
        StartConnection(account, command, 0);
        return true;
    }
    // Slots emptied by a thread's end are not offered: a job given to one
    // would be dropped.
    for (int n = 1; n < site.ThreadCount; ++n) {
        if (!site.Threads[n] || site.Threads[n]->GetFTPThread())
            continue;
        FtpCommand* command = TakeFirstPending(account);
        ReplaceSite(command, site);
        command->Notify = GetSafeHwnd();
        command->Origin = win::AfxGetThread();
        MakeConnectWithFollowUp(command);
        StartConnection(account, command, n);
        return true;
    }
    return false;
}

// Goes through a group in two passes, first its accounts and then its sub-groups. A start in one
// sub-group does not stop its neighbours, so one tick can start a job in several of them.
void RERUTreeView::RunPendingCommands(win::HTREEITEM group) {
    if (m_bShuttingDown)
        return;
    if (!group)
        group = m_hRoot;
    for (win::HTREEITEM child = GetChildItem(group); child; child = GetNextSiblingItem(child)) {
        if (GetItemKind(child) == kFtpAccountKind && RunFirstPending(child))
            return; // one start per group and tick; its sub-groups wait too
    }
    for (win::HTREEITEM child = GetChildItem(group); child; child = GetNextSiblingItem(child)) {
        if (GetItemKind(child) == kFtpGroupKind)
            RunPendingCommands(child);
    }
}

// Empties the queue of an account whose thread has ended. Jobs that came from a row of the queue
// view are reported there as failed first, while the row can still be reached through the command.
void RERUTreeView::DropPendingCommands(win::HTREEITEM account) {
    FtpTreeItemData* data = Data(account);
    if (!data->pending)
        return;
    while (!data->pending->empty()) {
        FtpCommand* command = TakeFirstPending(account);
        if (command->Folders && command->Folders->QueueRow) {
            win::FILETIME now = LocalFileTimeNow();
            // The row's task lock goes with it: nothing else would release it.
            SendQueueStatus(0, kQueueStateFailed, kResultRemovedFromQueue, 0, now, now, command->Folders->QueueRow,
                            kQueueMaskStartTime | kQueueMaskEndTime | kQueueMaskState | kQueueMaskResult |
                                kQueueMaskReleaseMutex);
            GetEngineHost().WriteLog("Remove from waiting queue\r\n", data->site->LogName);
        }
        FreeFtpCommand(command);
    }
}

// ---- the engine's messages

win::LRESULT RERUTreeView::OnConnected(win::WPARAM wParam, win::LPARAM) {
    auto item = reinterpret_cast<win::HTREEITEM>(wParam);
    // The message may arrive after the item was removed, so IsItem has to come first; the later
    // tests read the item and its data.
    SiteInfo* site = IsItem(item) && GetItemKind(item) == kFtpAccountKind ? Data(item)->site : nullptr;
    if (!site)
        return 0;
    // Kept for SaveState, which stores it as the quick connect text.
    m_strLastAccount = GetItemDisplayPath(item);
    FtpClient().SetQuickConnectText(m_strLastAccount);
    if (!site->LocalFolder.empty())
        FileManager().SelectFolder(site->LocalFolder, win::FALSE);
    return 0;
}

win::LRESULT RERUTreeView::OnSessionClosed(win::WPARAM wParam, win::LPARAM lParam) {
    auto item = reinterpret_cast<win::HTREEITEM>(wParam);
    if (!IsItem(item) || GetItemKind(item) != kFtpAccountKind || !Data(item)->site)
        return 1;
    // The account may have other sessions running; the idle image is shown only when the last one
    // is gone.
    if (!AccountHasEngineThread(item))
        SetItemImage(item, kImageAccountIdle, kImageAccountIdle);
    // The low word tells whether it was the browsing session, the high word whether it was lost:
    // 0x00010001 means both.
    const bool browse = win::LOWORD(lParam) != 0, lost = win::HIWORD(lParam) != 0;
    // What is shown is cleared only for a lost browsing session, and only if the current item is
    // this account or lies below it. After an ordinary disconnect the folders and the path stay,
    // and RunOnBrowseConnection uses that path to reconnect.
    if (browse && lost && m_hCurrentItem &&
        (m_hCurrentItem == item || GetAccountItemUnguarded(m_hCurrentItem) == item)) {
        // Called before the children are deleted, since m_hCurrentItem may be one of them.
        ForgetShownAccount(m_hCurrentItem);
        while (win::HTREEITEM child = GetChildItem(item))
            DeleteItem(child);
    }
    return 1;
}

win::LRESULT RERUTreeView::OnThreadEnded(win::WPARAM wParam, win::LPARAM lParam) {
    auto* thread = reinterpret_cast<CProgressThread*>(wParam);
    auto item = reinterpret_cast<win::HTREEITEM>(lParam);
    if (!thread || !IsItem(item) || GetItemKind(item) != kFtpAccountKind || !Data(item)->site)
        return 0;
    SiteInfo* site = Data(item)->site;
    for (int n = 0; n < site->ThreadCount; ++n) {
        // The pointer is only compared, not followed, as the thread object may not be usable any
        // more.
        if (site->Threads[n] != thread)
            continue;
        // The end of any one of its threads drops all jobs waiting for the account. Emptying the
        // slot then keeps RunFirstPending from offering it.
        DropPendingCommands(item);
        site->Threads[n] = nullptr;
        break;
    }
    return 0;
}

win::LRESULT RERUTreeView::OnCommandMessage(win::WPARAM wParam, win::LPARAM) {
    return OnTreeCommand(win::LOWORD(wParam)) ? 1 : 0;
}

win::LRESULT RERUTreeView::OnTaskResult(win::WPARAM wParam, win::LPARAM lParam) {
    // Passed on to the main window synchronously, so its answer becomes the answer to the sender.
    return win::SendMessage(g_hMainWnd, WM_FTP_TASK_RESULT, wParam, lParam);
}

win::LRESULT RERUTreeView::OnRestartThreadsMessage(win::WPARAM, win::LPARAM) {
    RestartConnectionThreads();
    return 0;
}

win::LRESULT RERUTreeView::OnTimer(win::WPARAM id, win::LPARAM) {
    switch (id) {
    case kPendingTimer:
        // Until shutdown this tick drives the waiting raw command and then the pending jobs.
        // Afterwards it only watches for the last thread to end and sets the event that
        // WaitForThreadsEnded waits for.
        if (!g_bShuttingDown) {
            RunWaitingQuote();
            RunPendingCommands(nullptr);
        } else if (!HoldsConnectionThreads(nullptr)) {
            win::SetEvent(m_hThreadsEnded);
            win::KillTimer(GetSafeHwnd(), kPendingTimer);
        }
        break;
    case kThreadsEndedTimer:
        if (!HoldsConnectionThreads(nullptr)) {
            win::SetEvent(m_hThreadsEnded);
            win::KillTimer(GetSafeHwnd(), kThreadsEndedTimer);
        }
        break;
    case kRestartConnectionThreadsTimer:
        // The restart is held back until no session is left. The timer is stopped before the
        // message is posted, so only one restart follows.
        if (!HasEngineThread(nullptr)) {
            win::KillTimer(GetSafeHwnd(), kRestartConnectionThreadsTimer);
            // Posted rather than called: RestartConnectionThreads waits and dispatches messages
            // itself, and this way it does so outside the timer handler.
            win::PostMessage(GetSafeHwnd(), WM_FTPTREE_RESTART_THREADS, 0, 0);
        }
        break;
    default:
        break;
    }
    return 0;
}

// ---- start-up and exit

void RERUTreeView::OnLoadTree() {
    InsertRootItem();
    LoadDefaultSiteFile();
    // Reopening the last folder is left out in quiet mode. A path that no longer leads to a valid
    // account falls through to showing the root.
    if (!g_bQuietMode && g_optFtpOpenPrevious) {
        std::string path = TheApp().GetProfileString(DefaultSectionName().c_str(), "ftp dir", "");
        std::string remote;
        win::HTREEITEM account = path.empty() ? nullptr : FindAccountByPath(path, remote);
        SiteInfo* site = GetSiteRecord(account);
        if (site && GetItemKind(account) == kFtpAccountKind && IsValidAccount(site)) {
            // The session opens the remembered folder.
            FtpCommand* command = NewSessionCommand(*site, kFtpCmdConnect);
            command->Site->Host = HostWithFolder(*site, remote);
            StartConnection(account, command, 0);
            return;
        }
    }
    EnsureVisible(m_hRoot);
    if (GetChildItem(m_hRoot))
        SetItemHasChildren(m_hRoot, win::TRUE);
}

void RERUTreeView::SaveState() {
    const std::string section = DefaultSectionName();
    TheApp().WriteProfileString(section.c_str(), "quick connect", m_strLastAccount.c_str());
    SaveSiteFileToDefault();
    // The connections are closing by now, so the shutdown guard of the
    // lookups does not apply to what is remembered.
    win::HTREEITEM active = GetHighlightedItem();
    // Without a highlighted item the one last listed is remembered.
    if (!active)
        active = m_hCurrentItem;
    if (!active || !IsItem(active))
        return;
    TheApp().WriteProfileString(section.c_str(), "ftp dir", GetItemDisplayPath(active).c_str());
    win::HTREEITEM account = GetAccountItemUnguarded(active);
    SiteInfo* site = account ? Data(account)->site : nullptr;
    // An account without a local folder leaves the entry stored earlier as it is.
    if (site && !site->LocalFolder.empty())
        TheApp().WriteProfileString(section.c_str(), "dir", site->LocalFolder.c_str());
}
