// The accounts tree's own commands: connecting, groups, the FTP commands on
// remote folders (new folder, rename, move, permissions, raw command,
// HELP, delete), refreshing, caching, the account's default folder and
// moving about the tree. Transfers started from the tree come with the
// queue.
#include "ftpclient/accountstree.h"

#include <QApplication>

#include "core/app.h"
#include "core/mainframe_commands.h"
#include "filemanager/getnamedlg.h"
#include "ftpclient/ftpbrowserbar.h"
#include "ftpclient/zipdlg.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/ftpthread.h"
#include "ftpengine/pathtext.h"
#include "ftpengine/progressthread.h"
#include "ftpengine/ui/reruchmod.h"
#include "platform/base/modal.h"
#include "shared/ftpmessages.h"

namespace {

constexpr const char* kNoCommandRight = "There is no permission for FTP command.";
constexpr const char* kNewGroupName = "New Folder";

// Takes off one slash at most, so "/pub/" and "/pub" compare equal. "/" becomes the empty string,
// which is why both sides of each comparison in this file go through here.
std::string WithoutTrailingSlash(std::string path) {
    if (!path.empty() && path.back() == '/')
        path.pop_back();
    return path;
}

// Asks for one line; empty when cancelled.
bool AskLine(win::HWND parent, std::string& text, const std::string& caption = {}, const std::string& label = {}) {
    CGetNameDlg dialog(parent);
    // The text is both the prefill and the result. On cancel it stays as the caller set it, so
    // only the return value tells whether the user agreed.
    dialog.m_strText = text;
    dialog.m_strCaption = caption;
    dialog.m_strLabel = label;
    if (dialog.DoModal() != win::IDOK)
        return false;
    text = dialog.m_strText;
    return true;
}

} // namespace

// With an engine in slot 0 it has to be logged on and idle. With none, a remembered path is
// enough, because RunOnBrowseConnection can then open a new session in that folder. The path is
// the tree's single current one, not the item's own.
bool RERUTreeView::IsBrowseConnectionUsable(win::HTREEITEM item) {
    if (!GetAccountItem(item))
        return false;
    RERUThread* engine = GetFTPThread(item, 0);
    return engine ? IsLoggedOnAndIdle(engine) : !m_strCurrentPath.empty();
}

// True means refused, with the message already shown, so callers simply return.
bool RERUTreeView::RefuseWithoutCommandRight(win::HTREEITEM item) {
    if (IsCommandAllowed(item))
        return false;
    win::AfxMessageBox(kNoCommandRight, win::MB_ICONSTOP);
    return true;
}

// A job for the account of the item, by the rule of the browsing connection.
void RERUTreeView::SendTreeJob(win::HTREEITEM item, int code, const std::string& first, const std::string& second) {
    SiteInfo* site = GetSiteRecord(item);
    if (!site)
        return;
    // The command is handed over with the call below: RunOnBrowseConnection frees it or passes it
    // on, whichever way it goes, so it must not be touched afterwards.
    FtpCommand* command = NewSessionCommand(*site, code);
    command->Arg1 = first;
    command->Arg2 = second;
    RunOnBrowseConnection(item, command);
}

void RERUTreeView::OnNewGroup() {
    win::HTREEITEM parent = GetActiveItem();
    std::uint16_t kind = GetItemKind(parent);
    if (kind != kFtpRootKind && kind != kFtpGroupKind)
        return;
    std::string name = kNewGroupName;
    // Looks for the first free name: with "New Folder" and "New Folder 2" taken, the loop ends at
    // "New Folder 3".
    for (int n = 2; FindChildByText(parent, name, true); ++n)
        name = std::string(kNewGroupName) + " " + std::to_string(n);
    if (!CheckProtectionPassword())
        return;
    if (win::HTREEITEM group = AddGroup(parent, name))
        EnsureVisible(group);
}

// Builds one command and shapes it by the state of slot 0: posted to an idle session, turned into
// a connect when there is no session but a remembered path, or freed. Each branch has to free the
// command or hand it over exactly once.
void RERUTreeView::OnNewRemoteFolder() {
    win::HTREEITEM item = GetActiveItem();
    SiteInfo* site = GetSiteRecord(item);
    // The kind is tested before the right, so the refusal message appears for remote folders only.
    if (!site || GetItemKind(item) != kFtpFolderKind || RefuseWithoutCommandRight(item))
        return;
    std::string name;
    if (!AskLine(GetSafeHwnd(), name) || name.empty())
        return;
    const std::string path = GetRemoteFolderPath(item);
    RERUThread* engine = GetFTPThread(item, 0);
    FtpCommand* command = NewSessionCommand(*site, kFtpCmdMakeFolder);
    command->Arg1 = path;
    command->Arg2 = name;
    if (engine && IsLoggedOnAndIdle(engine)) {
        // Into the selected folder first when the session stands elsewhere.
        if (WithoutTrailingSlash(path) != WithoutTrailingSlash(m_strCurrentPath)) {
            // Arg1 serves both steps: it is the folder to list and the parent of the new one. The
            // name in Arg2 waits for the follow-up.
            command->Code = kFtpCmdListFolder;
            command->FollowUp = kFtpCmdMakeFolder;
        }
        engine->PostCommand(*command);
        // PostCommand leaves the command with the caller, so it is freed here; StartConnection in
        // the next branch takes it over instead.
        FreeFtpCommand(command);
    } else if (!engine && !m_strCurrentPath.empty()) {
        // The host carries the selected folder, so the new session starts there and the follow-up
        // needs no change of folder.
        command->Site->Host = HostWithFolder(*site, path);
        command->Code = kFtpCmdConnect;
        command->FollowUp = kFtpCmdMakeFolder;
        StartConnection(GetAccountItem(item), command, 0);
    } else {
        FreeFtpCommand(command);
        // Only an engine that is not ready is reported. With neither an engine nor a remembered
        // path the command is dropped silently.
        if (engine)
            win::AfxMessageBox("Access denied.  The connection is busy. Please retry later.", win::MB_ICONEXCLAMATION);
    }
}

// A rename is sent as a move within the same parent. For "/pub/old/" the trimmed path is
// "/pub/old", the cut is at 4 and the parent is "/pub", to which the new name is joined.
void RERUTreeView::RenameRemoteFolder(win::HTREEITEM folder, const std::string& name) {
    if (RefuseWithoutCommandRight(folder))
        return;
    const std::string oldPath = GetRemoteFolderPath(folder);
    const std::string trimmed = WithoutTrailingSlash(oldPath);
    const std::size_t cut = trimmed.find_last_of("\\/");
    // The path "/" is trimmed to nothing and has no separator left, so the server's top folder is
    // never renamed.
    if (cut == std::string::npos)
        return;
    // For "/old" the cut is 0 and the part before it would be empty, so the parent is written out
    // as "/".
    const std::string parent = cut == 0 ? "/" : trimmed.substr(0, cut);
    // The item with its old and new text is noted before the job goes out, as the job itself
    // carries only the two paths.
    m_hRenamedItem = folder;
    m_strRenamedFrom = GetItemText(folder);
    m_strRenamedTo = name;
    SendTreeJob(folder, kFtpCmdMoveFolder, oldPath, JoinPathParts(parent, name, '/'));
}

void RERUTreeView::OnMoveTo() {
    win::HTREEITEM item = GetActiveItem();
    if (!GetSiteRecord(item) || RefuseWithoutCommandRight(item))
        return;
    std::string target = "/";
    // The kind is looked at after the dialog closes: an account item or the server root ends here
    // with nothing sent.
    if (!AskLine(GetSafeHwnd(), target) || GetItemKind(item) != kFtpFolderKind || IsServerRoot(item))
        return;
    // What was typed is the new parent, not the new path: the folder keeps its own name, which is
    // joined to the target.
    SendTreeJob(item, kFtpCmdMoveFolder, GetRemoteFolderPath(item), JoinPathParts(target, GetItemText(item), '/'));
}

void RERUTreeView::OnChmod() {
    win::HTREEITEM item = GetActiveItem();
    if (!GetSiteRecord(item) || RefuseWithoutCommandRight(item))
        return;
    REruChmod dialog(GetSafeHwnd());
    if (dialog.DoModal() != win::IDOK || GetItemKind(item) != kFtpFolderKind || IsServerRoot(item))
        return;
    // The path is the job's first text and the permission, just as the dialog holds it, the
    // second.
    SendTreeJob(item, kFtpCmdChmod, GetRemoteFolderPath(item), dialog.Permission);
}

// Sends a typed command by one of three ways: after a change of folder in the running session, as
// the follow-up of a new connect, or directly. The m_strQuote and m_bQuote members are set before
// any of them starts, so that OnSessionLogLine can match the log lines that come back.
void RERUTreeView::OnQuote() {
    win::HTREEITEM item = GetActiveItem();
    if (!GetSiteRecord(item) || RefuseWithoutCommandRight(item))
        return;
    std::string line;
    if (!AskLine(GetSafeHwnd(), line, "Enter Command", "Enter Command") || line.empty())
        return;
    // From here on the account is used, since session and site record belong to it. An account
    // item leaves the folder empty, and the command then runs wherever the session stands.
    win::HTREEITEM account = GetAccountItem(item);
    SiteInfo* site = GetSiteRecord(account);
    if (!site)
        return;
    // The command runs in the selected folder, not where the session stands.
    const std::string folder = GetItemKind(item) == kFtpFolderKind ? GetRemoteFolderPath(item) : std::string();
    FtpCommand* command = NewSessionCommand(*site, kFtpCmdRaw);
    command->Arg1 = line;
    // One raw command waits at a time. The tree owns the waiting one, so a newer command frees and
    // replaces it.
    FreeFtpCommand(m_pQuoteAfterChange);
    m_pQuoteAfterChange = nullptr;
    m_hQuoteAccount = account;
    // The engine names its session's lines by the account's full name.
    m_strQuoteSession = site->FullName;
    m_bQuoteAwaited = true;
    m_strQuoteLine = line;
    // Cleared for each new command: replies count only after this command's own line has been seen
    // going out.
    m_bQuoteSent = false;
    RERUThread* engine = GetFTPThread(account, 0);
    // IsLoggedOnAndIdle is false for a null engine, so GetCurrentPath is reached only with a real
    // one. The engine's own path is compared here rather than the tree's m_strCurrentPath.
    if (!folder.empty() && IsLoggedOnAndIdle(engine) &&
        WithoutTrailingSlash(folder) != WithoutTrailingSlash(engine->GetCurrentPath())) {
        FtpCommand* change = NewSessionCommand(*site, kFtpCmdListFolder);
        change->Arg1 = folder;
        engine->PostCommand(*change);
        FreeFtpCommand(change);
        // The listing is posted but not finished yet, so the raw command stays with the tree.
        // RunWaitingQuote sends it from a later timer tick, once the session is idle and has
        // reached m_strQuoteFolder.
        m_pQuoteAfterChange = command;
        m_strQuoteFolder = folder;
        return;
    }
    if (!folder.empty() && !engine && !m_strCurrentPath.empty()) {
        // A new session starts in the folder, the command follows its logon.
        command->Site->Host = HostWithFolder(*site, folder);
        command->Code = kFtpCmdConnect;
        command->FollowUp = kFtpCmdRaw;
        StartConnection(account, command, 0);
        return;
    }
    // Reached when no change of folder is needed, and also when the engine is not ready;
    // RunOnBrowseConnection then deals with the busy case and frees the command.
    RunOnBrowseConnection(account, command);
}

// Called on each tick of the pending timer. It ends the wait that OnQuote began in one of three
// ways: the session is gone, the folder was reached, or it was not.
void RERUTreeView::RunWaitingQuote() {
    if (!m_pQuoteAfterChange)
        return;
    // The account may have been removed from the tree since OnQuote, so its handle is checked
    // before it is used.
    RERUThread* engine = IsItem(m_hQuoteAccount) ? GetFTPThread(m_hQuoteAccount, 0) : nullptr;
    if (!engine) {
        FreeFtpCommand(m_pQuoteAfterChange); // the session ended meanwhile
        m_pQuoteAfterChange = nullptr;
        return;
    }
    // The listing still runs; the command stays for the next tick.
    if (!IsLoggedOnAndIdle(engine))
        return;
    FtpCommand* command = m_pQuoteAfterChange;
    // Cleared before the command is used: a tick that arrives while the message box is open then
    // finds nothing waiting and cannot send or free it a second time.
    m_pQuoteAfterChange = nullptr;
    // A listing that failed leaves the session in another folder, where the typed command could
    // hit the wrong files. It is sent only if the paths agree.
    if (WithoutTrailingSlash(engine->GetCurrentPath()) == WithoutTrailingSlash(m_strQuoteFolder))
        engine->PostCommand(*command);
    else
        win::AfxMessageBox(("The folder " + m_strQuoteFolder + " could not be opened; the command was not sent.").c_str(),
                           win::MB_ICONEXCLAMATION);
    FreeFtpCommand(command);
}

// Follows the log in two steps: first the typed line must be seen going out, then the first final
// reply after it is taken as its answer. Anything outside the awaited session is ignored.
void RERUTreeView::OnSessionLogLine(bool reply, const std::string& key, const std::string& text) {
    if (!m_bQuoteAwaited)
        return;
    // "word;name": matched from the end, since the command's word (the
    // typed line) and the name may both hold a ';'.
    const std::string suffix = ";" + m_strQuoteSession;
    // The length is tested first, as the subtraction would wrap round for a key shorter than the
    // suffix.
    if (key.size() < suffix.size() || key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0)
        return;
    // With the session "Site A" the suffix has 7 characters. The key "226;Site A" has 10, so the
    // semicolon is at 3 and the code before it is "226".
    const std::size_t semicolon = key.size() - suffix.size();
    if (!reply) {
        // Other lines, such as those of the listing sent ahead, do not match the typed text and
        // leave the flag alone.
        if (text == m_strQuoteLine)
            m_bQuoteSent = true;
        return;
    }
    const std::string code = key.substr(0, semicolon);
    // A reply seen before the typed line belongs to an earlier command, and a word that is not
    // three characters long is no reply code.
    if (!m_bQuoteSent || code.size() != 3 || code[0] == '1')
        return; // a preliminary reply: the final one follows
    // The wait is over before the box opens, so lines logged while it is on screen are not taken
    // for a second answer.
    m_strQuoteSession.clear();
    m_bQuoteAwaited = false;
    m_bQuoteSent = false;
    // In FTP, codes starting with 4 or 5 are failures. Others end the wait without a message.
    if (code[0] == '4' || code[0] == '5')
        win::AfxMessageBox((m_strQuoteLine + ": " + code + " " + text).c_str(), win::MB_ICONEXCLAMATION);
}

void RERUTreeView::OnHelpCommand() {
    win::HTREEITEM item = GetActiveItem();
    if (GetSiteRecord(item) && !RefuseWithoutCommandRight(item))
        SendTreeJob(item, kFtpCmdHelp, {}, {});
}

void RERUTreeView::OnRefresh() {
    // Goes by m_hCurrentItem, not by the active item as the folder commands do, to match
    // m_strCurrentPath below.
    win::HTREEITEM account = GetAccountItem(m_hCurrentItem);
    SiteInfo* site = GetSiteRecord(account);
    if (!site)
        return;
    RERUThread* engine = GetFTPThread(account, 0);
    if (engine) {
        if (IsLoggedOnAndIdle(engine)) { // busy: dropped without a word
            FtpCommand* command = NewSessionCommand(*site, kFtpCmdListFolder);
            command->Arg1 = m_strCurrentPath;
            engine->PostCommand(*command);
            FreeFtpCommand(command);
        }
        return;
    }
    // Without a session and without a remembered path there is nothing to reopen.
    if (m_strCurrentPath.empty())
        return;
    FtpCommand* command = NewSessionCommand(*site, kFtpCmdConnect);
    // The host has to be built before StartConnection, which clears m_strCurrentPath for slot 0.
    command->Site->Host = HostWithFolder(*site, m_strCurrentPath);
    StartConnection(account, command, 0);
}

// Flips the stored setting. A value other than 1, or none at all, counts as off and becomes 1.
// Switching off also drops the account's listings cached so far.
void RERUTreeView::OnCaching() {
    const bool on = TheApp().GetProfileInt("Directory", "Cache", 0) == 1;
    TheApp().WriteProfileInt("Directory", "Cache", on ? 0 : 1);
    if (on)
        DropCachedListings(GetAccountItem(nullptr));
}

void RERUTreeView::OnDelete() {
    win::HTREEITEM item = GetActiveItem();
    if (!item || RefuseWithoutCommandRight(item))
        return;
    // Accounts have their own questions in DeleteAccount; groups fall through the next test and
    // are left alone here.
    if (GetItemKind(item) == kFtpAccountKind) {
        DeleteAccount(item);
        return;
    }
    if (GetItemKind(item) != kFtpFolderKind)
        return;
    const std::string path = GetRemoteFolderPath(item);
    const std::string question = "Are you sure you want to remove the folder " + path + " and all its contents?";
    if (win::AfxMessageBox(question.c_str(), win::MB_YESNO) == win::IDYES)
        SendTreeJob(item, kFtpCmdRemoveFolder, path, {});
}

// Tells each thread of the account to quit without waiting for it. The slots are emptied at once,
// unlike in QuitConnectionThreads, because the account is about to leave the tree.
void RERUTreeView::QuitAccountThreads(win::HTREEITEM account) {
    SiteInfo* site = Data(account)->site;
    for (int n = 0; site && n < site->ThreadCount; ++n) {
        if (site->Threads[n])
            win::PostThreadMessage(site->Threads[n]->m_nThreadID, WM_FTP_CANCEL, 0, 0);
        site->Threads[n] = nullptr;
    }
}

// Removes an account or a whole group without asking; questions are up to the caller. The threads
// are told first, since their slots are found through the item's data.
void RERUTreeView::RemoveAccountItem(win::HTREEITEM item) {
    // The lambda gets itself as an argument because it cannot call itself by name. It walks down
    // through groups to the accounts in them.
    auto quitBelow = [this](auto& self, win::HTREEITEM at) -> void {
        if (GetItemKind(at) == kFtpAccountKind && Data(at)->site)
            QuitAccountThreads(at);
        for (win::HTREEITEM child = GetChildItem(at); child; child = GetNextSiblingItem(child))
            self(self, child);
    };
    quitBelow(quitBelow, item);
    // Compared while the item still exists, as its display path is read from the tree. Clearing
    // the text keeps SaveState from storing a removed account for quick connect.
    if (GetItemKind(item) == kFtpAccountKind && m_strLastAccount == GetItemDisplayPath(item))
        m_strLastAccount.clear();
    DeleteItem(item);
}

// Asks in steps: waiting transfers first, where Yes keeps the account; then a refusal while it is
// in use; then the confirmation itself.
void RERUTreeView::DeleteAccount(win::HTREEITEM item) {
    if (GetItemKind(item) != kFtpAccountKind || !Data(item)->site)
        return;
    if (AccountHasPending(item) &&
        win::AfxMessageBox("There are items waiting for transfer.  Do you want to transfer them before deleting the site?",
                           win::MB_YESNO) == win::IDYES)
        return;
    if (AccountInUse(item)) {
        win::AfxMessageBox(
            "Please disconnect first and make sure there are no transfers to the site either online or in the background.",
            win::MB_ICONINFORMATION);
        return;
    }
    const std::string question = "Are you sure you want to remove the site \"" + GetItemDisplayPath(item) + "\"?";
    if (win::AfxMessageBox(question.c_str(), win::MB_YESNO | win::MB_ICONINFORMATION) == win::IDNO)
        return;
    // The recent address is found by the display path, so it goes before the item does.
    if (CBriskFTPTreeView* bar = TheFtpBrowserBar())
        bar->RemoveRecentAddress(GetItemDisplayPath(item));
    RemoveAccountItem(item);
}

// Remote folders still pass OnDelete with its right check and question. Groups and accounts are
// removed at once.
void RERUTreeView::OnRemoveNow() {
    win::HTREEITEM item = GetActiveItem();
    std::uint16_t kind = GetItemKind(item);
    if (kind == kFtpFolderKind)
        OnDelete();
    else if (kind == kFtpGroupKind || kind == kFtpAccountKind)
        RemoveAccountItem(item);
}

void RERUTreeView::OnSetDefaultFtpFolder() {
    win::HTREEITEM item = GetActiveItem();
    // The password comes last, so it is asked for only when there is a folder to set.
    if (!GetSiteRecord(item) || GetItemKind(item) != kFtpFolderKind || !CheckProtectionPassword())
        return;
    SetDefaultFtpFolder(item, GetRemoteFolderPath(item));
}

void RERUTreeView::SetDefaultFtpFolder(win::HTREEITEM item, const std::string& path) {
    SiteInfo* site = GetSiteRecord(item);
    if (!site)
        return;
    site->RemoteFolder = path;
    // The next logon starts there: address without one trailing slash,
    // path without one leading slash ("<root>" gives a host ending in "/").
    std::string address = WithoutTrailingSlash(site->Address.empty() ? site->Host : site->Address);
    // Address "host/" with path "/pub/docs" gives "host/pub/docs", and path "/" gives "host/". The
    // first character is read only when the path is not empty.
    site->Host = address + "/" + (path.empty() || path[0] != '/' ? path : path.substr(1));
}

void RERUTreeView::OnUpOneLevel() {
    win::HTREEITEM item = GetSelectedItem();
    if (!item)
        item = m_hCurrentItem;
    win::HTREEITEM parent = item ? GetParentItem(item) : nullptr;
    if (parent)
        SelectItem(parent);
    else
        QApplication::beep(); // nothing above
}

void RERUTreeView::ExpandBelow(win::HTREEITEM item) {
    Expand(item, win::TVE_EXPAND);
    for (win::HTREEITEM child = GetChildItem(item); child; child = GetNextSiblingItem(child))
        ExpandBelow(child);
}

// The folder item directly under an account. It stands for the server's top folder, so moving and
// permissions leave it out, and a download takes no sub-folder name from it.
bool RERUTreeView::IsServerRoot(win::HTREEITEM item) const {
    return GetItemKind(item) == kFtpFolderKind && GetItemKind(GetParentItem(item)) == kFtpAccountKind;
}

// ---- routing

win::BOOL RERUTreeView::OnTreeCommand(win::UINT id) {
    switch (id) {
    case kCmdLoadTree: OnLoadTree(); break;
    case kCmdConnect: OnConnect(); break;
    case kCmdAccountManager: RunAccountManager(false, GetActiveItem()); break;
    case kCmdNewAccount: RunAccountManager(true, ActiveGroup()); break;
    case kCmdDisconnect: Disconnect(nullptr); break;
    case kCmdNewFolder:
        // One command with two meanings: a folder on the server when a remote folder is active,
        // otherwise a group in the tree.
        if (GetItemKind(GetActiveItem()) == kFtpFolderKind)
            OnNewRemoteFolder();
        else
            OnNewGroup();
        break;
    case kCmdNewRemoteFolder: OnNewRemoteFolder(); break;
    case kCmdRename:
        if (win::HTREEITEM item = GetActiveItem())
            EditLabel(item);
        break;
    case kCmdDelete: OnDelete(); break;
    case kCmdRemoveNow: OnRemoveNow(); break;
    case kCmdMoveTo: OnMoveTo(); break;
    case kCmdChmod: OnChmod(); break;
    case kCmdQuote: OnQuote(); break;
    case kCmdHelp: OnHelpCommand(); break;
    case kCmdRefresh:
    case kCmdViewRefresh: OnRefresh(); break;
    case kCmdCaching: OnCaching(); break;
    case kCmdMirrorWizard:
        RunScheduleWizard(GetSiteRecord(GetAccountItem(GetActiveItem())), nullptr, win::TRUE, win::FALSE);
        break;
    case kCmdSetDefaultFtpFolder: OnSetDefaultFtpFolder(); break;
    case kCmdSetDefaultLocalFolder: OnSetDefaultLocalFolder(); break;
    case kCmdSetBothFolders:
        // An account item has no remote path of its own, so only the local folder is set for it.
        if (GetItemKind(GetActiveItem()) == kFtpFolderKind)
            OnSetDefaultFtpFolder();
        OnSetDefaultLocalFolder();
        break;
    case kCmdSetSyncFolders: OnSetSyncFolders(); break;
    case kCmdDownload:
    case kCmdQueueDownload:
    case kCmdDownloadTo:
    case kCmdQueueDownloadTo: OnDownloadCommand(id); break;
    case kCmdUploadFolder:
    case kCmdQueueUploadFolder: OnUploadFolderCommand(id, GetSelectedRemotePath()); break;
    case kCmdUploadFiles:
    case kCmdQueueUploadFiles:
    case kCmdZipAndUpload: OnUploadFilesCommand(id, GetActiveItem()); break;
    case kCmdUpOneLevel: OnUpOneLevel(); break;
    case kCmdExpand:
        if (win::HTREEITEM item = GetSelectedItem())
            Expand(item, win::TVE_EXPAND);
        break;
    case kCmdCollapse:
        if (win::HTREEITEM item = GetSelectedItem())
            Expand(item, win::TVE_COLLAPSE);
        break;
    case kCmdExpandAll:
        if (win::HTREEITEM item = GetSelectedItem())
            ExpandBelow(item);
        break;
    default: return win::FALSE;
    }
    return win::TRUE;
}

// For an id not listed here enabled stays untouched and FALSE is returned. Commands that are
// always enabled rely on their handlers to check the item.
win::BOOL RERUTreeView::OnUpdateTreeCommand(win::UINT id, win::BOOL& enabled) {
    win::HTREEITEM active = GetActiveItem();
    const std::uint16_t kind = GetItemKind(active);
    const bool folder = kind == kFtpFolderKind;
    switch (id) {
    case kCmdConnect:
    case kCmdDelete:
    case kCmdUpOneLevel:
    case kCmdExpand:
    case kCmdCollapse:
    case kCmdExpandAll:
    case kCmdAccountManager: enabled = win::TRUE; break;
    case kCmdNewAccount: enabled = !active || kind == kFtpRootKind || kind == kFtpGroupKind; break;
    case kCmdDisconnect: enabled = IsConnected(nullptr); break;
    case kCmdNewFolder:
        enabled = kind == kFtpRootKind || kind == kFtpGroupKind || kind == kFtpAccountKind ||
                  (folder && IsBrowseConnectionUsable(active));
        break;
    case kCmdNewRemoteFolder: enabled = folder && IsBrowseConnectionUsable(active); break;
    case kCmdRename:
        enabled = kind == kFtpGroupKind || kind == kFtpAccountKind || (folder && IsBrowseConnectionUsable(active));
        break;
    case kCmdRemoveNow: enabled = kind == kFtpGroupKind || kind == kFtpAccountKind || folder; break;
    case kCmdMoveTo:
    case kCmdChmod:
    case kCmdQuote:
    case kCmdHelp: enabled = active && IsBrowseConnectionUsable(active); break;
    // Tests m_hCurrentItem, the same item that OnRefresh works on.
    case kCmdRefresh: enabled = IsBrowseConnectionUsable(m_hCurrentItem); break;
    case kCmdViewRefresh: enabled = win::TRUE; break;
    case kCmdCaching: enabled = win::TRUE; break; // checked state: "Directory"/"Cache"
    case kCmdMirrorWizard: enabled = kind == kFtpAccountKind || folder; break;
    case kCmdSetDefaultFtpFolder: enabled = folder; break;
    case kCmdSetDefaultLocalFolder:
    case kCmdSetBothFolders:
    case kCmdSetSyncFolders: enabled = kind == kFtpAccountKind || folder; break;
    case kCmdDownload:
    case kCmdQueueDownload:
    case kCmdDownloadTo:
    case kCmdQueueDownloadTo:
    case kCmdUploadFolder:
    case kCmdQueueUploadFolder:
    case kCmdUploadFiles:
    case kCmdQueueUploadFiles: enabled = folder && IsBrowseConnectionUsable(active); break;
    // Stays disabled while a zip dialog exists, so a second one is not started beside it.
    case kCmdZipAndUpload: enabled = folder && IsBrowseConnectionUsable(active) && !TheZipDialog(); break;
    default: return win::FALSE;
    }
    return win::TRUE;
}
