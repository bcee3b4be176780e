// Call logging and the scripted answers of the neighbour fakes.
#include "tests/fakes/fakes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ftpengine/certificateinfo.h"
#include "platform/base/modal.h"

namespace fakes {

namespace {

// Turns a dialog into a ModalRequest and returns whatever answer RunModal gives. The FTP client's
// dialogs come here through Ask, which counts the open ones; the file manager's dialogs call it
// directly and are not counted.
win::ModalAnswer AskDialog(const char* title, const std::string& text, win::HWND owner) {
    win::ModalRequest request;
    request.kind = win::ModalKind::Dialog;
    request.caption = title;
    request.text = text;
    request.owner = owner;
    return win::RunModal(request);
}

// A null pointer is logged as the word "null", which keeps it apart from an empty path, logged as
// an empty string.
std::string PathOrNull(const std::string* path) {
    return path ? *path : std::string("null");
}

// Heap texts that messages hand over belong to the receiver.
std::string TakeText(void* text) {
    // The text is copied before the block is freed. A null pointer is not read but gives "null",
    // so a message without text can still be logged.
    std::string copy = text ? static_cast<const char*>(text) : "null";
    // The sender must have allocated the text with malloc or a relative of it and must not touch
    // it after the call. Freeing null does nothing.
    std::free(text);
    return copy;
}

} // namespace

// Gives the names in the log's own order with repeats kept, so a test can compare a whole sequence
// of calls, not just their presence.
std::vector<std::string> CallLog::Names() const {
    std::vector<std::string> names;
    for (const Call& call : m_calls)
        names.push_back(call.name);
    return names;
}

// Names must match in full: counting "AddStatusLine" does not take in the calls logged as
// "AddStatusLine1".
int CallLog::Count(const std::string& name) const {
    return int(std::count_if(m_calls.begin(), m_calls.end(), [&](const Call& c) { return c.name == name; }));
}

// Searches from the newest call backwards, so earlier calls of the same name are passed over. The
// pointer refers to the entry in the log itself, not to a copy, and should not be kept while
// further calls are logged. Null means that no call has that name.
const Call* CallLog::Last(const std::string& name) const {
    for (auto it = m_calls.rbegin(); it != m_calls.rend(); ++it)
        if (it->name == name)
            return &*it;
    return nullptr;
}

// FTP client.

SiteInfo* FakeFtpClient::ReadTaskFile(const std::string& path) {
    // The call is logged first and the answer is then read from a field that the test can set. The
    // path reaches the log only: no file is opened, and the same result comes back whichever path
    // is given.
    Record("ReadTaskFile", path);
    return readTaskFileResult;
}
void FakeFtpClient::ReadTaskUserName(const std::string& path, std::string& name) {
    Record("ReadTaskUserName", path);
    // The caller's name is overwritten only when a user name is set and is not empty; otherwise
    // the text it passed in stays as it was.
    if (taskUserName && !taskUserName->empty())
        name = *taskUserName;
}
int FakeFtpClient::RunQueueTaskFile(const std::string& path) {
    Record("RunQueueTaskFile", path);
    return runQueueTaskFileResult;
}
// The same createBarResult also answers CreateQueueBar, so a test that makes one bar fail makes
// the other fail too unless it changes the field between the calls.
win::BOOL FakeFtpClient::CreateFtpBar(win::HWND frame) {
    Record("CreateFtpBar", frame);
    return createBarResult;
}
// Logging is the whole effect. No window goes away, and GetFtpTreeWindow still answers with
// ftpTreeWindow afterwards.
void FakeFtpClient::DestroyFtpBar() { Record("DestroyFtpBar"); }
void FakeFtpClient::ApplyListPaneOption() { Record("ApplyListPaneOption"); }
void FakeFtpClient::LoadRecentAddresses() { Record("LoadRecentAddresses"); }
void FakeFtpClient::ClearAddressHistory() { Record("ClearAddressHistory"); }
win::HWND FakeFtpClient::GetFtpTreeWindow() {
    Record("GetFtpTreeWindow");
    return ftpTreeWindow;
}
// The one commandHandled field answers for the tree, the remote list and the queue alike, whatever
// the command id. The log tells which of them was asked.
win::BOOL FakeFtpClient::OnFtpTreeCommand(win::UINT id) {
    Record("OnFtpTreeCommand", id);
    return commandHandled;
}
win::BOOL FakeFtpClient::OnUpdateFtpTreeCommand(win::UINT id, win::BOOL& enabled) {
    Record("OnUpdateFtpTreeCommand", id);
    // The enabled state is written even when commandHandled is false, so a caller that ignores the
    // return value still sees commandEnabled.
    enabled = commandEnabled;
    return commandHandled;
}
std::string FakeFtpClient::GetQuickConnectText() {
    Record("GetQuickConnectText");
    return quickConnectText;
}
void FakeFtpClient::SetQuickConnectText(const std::string& text) {
    Record("SetQuickConnectText", text);
    // The text is kept, so the next GetQuickConnectText returns it. Most setters in this fake only
    // log, but this one changes a later answer.
    quickConnectText = text;
}
win::HTREEITEM FakeFtpClient::AddAccount(win::HTREEITEM parent, const SiteInfo& site) {
    // The log gets the site's address, not its fields. A test that wants the contents must look at
    // the record while it still exists.
    Record("AddAccount", parent, &site);
    // GetAccountItem returns this same field, so an account just added and the account looked up
    // for some item are one handle.
    return accountItem;
}
void FakeFtpClient::BackupSiteFile(const std::string& path, win::BOOL keepProtection) {
    Record("BackupSiteFile", path, keepProtection);
}
// Closing changes no other state: IsAnyAccountConnected and IsAnyConnectionBusy keep their set
// answers until the test changes them, even when this call reports success.
win::BOOL FakeFtpClient::CloseAllConnections() {
    Record("CloseAllConnections");
    return closeAllConnectionsResult;
}
win::HTREEITEM FakeFtpClient::GetAccountItem(win::HTREEITEM item) {
    Record("GetAccountItem", item);
    return accountItem;
}
SiteInfo* FakeFtpClient::GetSiteRecord(win::HTREEITEM item) {
    Record("GetSiteRecord", item);
    return siteRecord;
}
RERUThread* FakeFtpClient::GetFTPThread(win::HTREEITEM item, int connection) {
    Record("GetFTPThread", item, connection);
    return ftpThread;
}
std::string FakeFtpClient::GetItemDisplayPath(win::HTREEITEM item) {
    Record("GetItemDisplayPath", item);
    return itemDisplayPath;
}
// The group is logged but does not affect the answer; one flag stands for every group, as it does
// in IsAnyAccountInUse and IsAnyConnectionBusy.
win::BOOL FakeFtpClient::HasPendingCommands(win::HTREEITEM group) {
    Record("HasPendingCommands", group);
    return pendingCommands;
}
win::BOOL FakeFtpClient::IsAnyAccountConnected() {
    Record("IsAnyAccountConnected");
    return anyAccountConnected;
}
win::BOOL FakeFtpClient::IsAnyAccountInUse(win::HTREEITEM group) {
    Record("IsAnyAccountInUse", group);
    return anyAccountInUse;
}
win::BOOL FakeFtpClient::IsAnyConnectionBusy(win::HTREEITEM group) {
    Record("IsAnyConnectionBusy", group);
    return anyConnectionBusy;
}
void FakeFtpClient::LoadSiteFileFrom(const std::string& path) { Record("LoadSiteFileFrom", path); }
std::string FakeFtpClient::MakeUniqueAccountName(const std::string& name, const std::string& host,
                                                 win::HTREEITEM parent) {
    Record("MakeUniqueAccountName", name, host, parent);
    return uniqueAccountName;
}
win::LRESULT FakeFtpClient::OnListFolder(win::WPARAM wParam, win::LPARAM lParam) {
    // lParam carries a heap text that this handler takes over: TakeText copies it for the log and
    // frees it, so the sender must not use the pointer again.
    Record("OnListFolder", wParam, TakeText(reinterpret_cast<void*>(lParam)));
    return 0;
}
void FakeFtpClient::SaveState() { Record("SaveState"); }
void FakeFtpClient::StartConnection(win::HTREEITEM account, const FtpCommand& command, int connection) {
    // The command is passed to the log by address, and no thread is started. GetFTPThread goes on
    // returning ftpThread, whether or not a connection was asked for.
    Record("StartConnection", account, &command, connection);
}
// Reports success at once and clears no flag, unlike the file manager's two wait methods, which
// reset the state they wait for.
win::BOOL FakeFtpClient::WaitForConnectionThreads() {
    Record("WaitForConnectionThreads");
    return win::TRUE;
}
win::HWND FakeFtpClient::GetRemoteListWindow() {
    Record("GetRemoteListWindow");
    return remoteListWindow;
}
// Selecting all leaves remoteSelectedCount alone, and so does UnmarkSelected; a test that needs a
// new count must set it.
void FakeFtpClient::RemoteSelectAll() { Record("RemoteSelectAll"); }
int FakeFtpClient::GetRemoteSelectedCount() {
    Record("GetRemoteSelectedCount");
    return remoteSelectedCount;
}
void FakeFtpClient::UnmarkSelected() { Record("UnmarkSelected"); }
win::BOOL FakeFtpClient::OnRemoteListCommand(win::UINT id) {
    Record("OnRemoteListCommand", id);
    return commandHandled;
}
win::BOOL FakeFtpClient::OnUpdateRemoteListCommand(win::UINT id, win::BOOL& enabled) {
    Record("OnUpdateRemoteListCommand", id);
    enabled = commandEnabled;
    return commandHandled;
}
win::BOOL FakeFtpClient::CreateQueueBar(win::HWND frame) {
    Record("CreateQueueBar", frame);
    return createBarResult;
}
win::HWND FakeFtpClient::GetQueueBarWindow() {
    Record("GetQueueBarWindow");
    return queueBarWindow;
}
win::HWND FakeFtpClient::GetBrowseSessionView() {
    Record("GetBrowseSessionView");
    return browseSessionView;
}
win::HWND FakeFtpClient::GetTransferSessionView() {
    Record("GetTransferSessionView");
    return transferSessionView;
}
win::BOOL FakeFtpClient::OnQueueCommand(win::UINT id) {
    Record("OnQueueCommand", id);
    return commandHandled;
}
win::BOOL FakeFtpClient::OnUpdateQueueCommand(win::UINT id, win::BOOL& enabled) {
    Record("OnUpdateQueueCommand", id);
    enabled = commandEnabled;
    return commandHandled;
}
// firstQueueItem is left as it is, so GetFirstQueueItem still returns the same item after the
// queue has been emptied.
void FakeFtpClient::DeleteAllItems() { Record("DeleteAllItems"); }
QueueItem* FakeFtpClient::GetFirstQueueItem() {
    Record("GetFirstQueueItem");
    return firstQueueItem;
}
win::BOOL FakeFtpClient::LoadQueue(std::int64_t taskId, const std::string* queuePath, SiteInfo* site) {
    // PathOrNull lets a test tell a load with no path given from one with an empty path. The queue
    // itself is not filled, and site goes to the log as a pointer.
    Record("LoadQueue", taskId, PathOrNull(queuePath), site);
    return loadQueueResult;
}
win::LRESULT FakeFtpClient::OnQueueTaskDone(win::WPARAM wParam, win::LPARAM lParam) {
    Record("OnQueueTaskDone", wParam, lParam);
    return 1;
}
win::LRESULT FakeFtpClient::OnQueueTaskNotify(win::WPARAM wParam, win::LPARAM lParam) {
    // Here the heap text comes in wParam, not in lParam as for OnListFolder. It is freed in the
    // same way, while lParam is logged as a plain number.
    Record("OnQueueTaskNotify", TakeText(reinterpret_cast<void*>(wParam)), lParam);
    return 1;
}
void FakeFtpClient::OnRemoveAllSchedules() { Record("OnRemoveAllSchedules"); }
win::LRESULT FakeFtpClient::OnTransferStatus(win::WPARAM wParam, QueueStatusUpdate* update) {
    // The test that sends one owns the record's type and frees it.
    Record("OnTransferStatus", wParam, update);
    return 1;
}
// Nothing is written to disk; a null path shows up in the log as "null".
void FakeFtpClient::SaveQueue(const std::string* path) { Record("SaveQueue", PathOrNull(path)); }
void FakeFtpClient::SaveSessionLogs() { Record("SaveSessionLogs"); }
void FakeFtpClient::ShowTab(int tab) { Record("ShowTab", tab); }
std::string FakeFtpClient::GetBrowseSessionLogPath() {
    Record("GetBrowseSessionLogPath");
    return browseSessionLogPath;
}
std::string FakeFtpClient::GetTransferSessionLogPath() {
    Record("GetTransferSessionLogPath");
    return transferSessionLogPath;
}
void FakeFtpClient::AddConnectedLine(win::HWND view, const std::string& host, int port, const std::string& user,
                                     const std::string& account) {
    Record("AddConnectedLine", view, host, port, user, account);
}
void FakeFtpClient::AddConnectingLine(win::HWND view, const std::string& host, int port, const std::string& user,
                                      const std::string& account) {
    Record("AddConnectingLine", view, host, port, user, account);
}
void FakeFtpClient::AddConnectFailLine(win::HWND view, const std::string& account) {
    Record("AddConnectFailLine", view, account);
}
void FakeFtpClient::AddStatusLine(win::HWND view, const std::string& text1, const std::string& text2) {
    Record("AddStatusLine", view, text1, text2);
}
void FakeFtpClient::AddStatusLine1(win::HWND view, const std::string& text1, const std::string& text2) {
    Record("AddStatusLine1", view, text1, text2);
}
void FakeFtpClient::AddReceiveLines(win::HWND view, const std::string& text1, const std::string& text2) {
    Record("AddReceiveLines", view, text1, text2);
}
void FakeFtpClient::AddSendLine(win::HWND view, const std::string& text1, const std::string& text2) {
    Record("AddSendLine", view, text1, text2);
}
void FakeFtpClient::OnBrowseSessionLine(bool reply, const std::string& text1, const std::string& text2) {
    // The flag is logged as a word, so a test reads the direction of the line as "reply" or
    // "command" and need not compare a truth value.
    Record("OnBrowseSessionLine", reply ? "reply" : "command", text1, text2);
}
// Runs one dialog for the FTP client and keeps count of those open at the same time. The count
// rises before whileDialogOpen runs and falls after the answer is in, so a dialog opened from that
// hook is nested: openDialogs goes 1, 2, 1, 0 and mostOpenDialogs ends at 2 or more.
win::ModalAnswer FakeFtpClient::Ask(const char* title, const std::string& text, win::HWND owner) {
    mostOpenDialogs = std::max(mostOpenDialogs, ++openDialogs);
    // The hook runs before the answer is fetched, which lets a test act as if the user had not yet
    // replied. A hook that itself leads to Ask is called again from there, so it must limit its
    // own nesting.
    if (whileDialogOpen)
        whileDialogOpen();
    win::ModalAnswer answer = AskDialog(title, text, owner);
    --openDialogs;
    return answer;
}
int FakeFtpClient::RunConfirmReplaceDlg(win::HWND parent, const std::string& localPath, const FileEntry* remoteFile,
                                        win::BOOL offerResume, win::BOOL upload) {
    // Logged before the dialog opens, so calls made from whileDialogOpen stand after this one in
    // the log.
    Record("RunConfirmReplaceDlg", parent, localPath, remoteFile, offerResume, upload);
    // The dialog request carries only the title, the local path and the parent. The remote entry
    // and the two flags can be checked through the log alone.
    return Ask("Harborline - Confirm File Replace", localPath, parent).result;
}
int FakeFtpClient::RunDelConfirmDlg(const std::string& itemName, win::HWND parent) {
    Record("RunDelConfirmDlg", itemName, parent);
    return Ask("Confirm File Delete", itemName, parent).result;
}
// The fields work in both directions: user and save are logged as the caller set them, and
// password and save are then replaced when the answer's result is 1. With another result both keep
// their old values.
int FakeFtpClient::RunUserDlg(win::HWND parent, int flag, UserDlgFields& fields) {
    Record("RunUserDlg", parent, flag, fields.user, fields.save);
    win::ModalAnswer answer = Ask("Enter Password", fields.user, parent);
    if (answer.result == 1) {
        // The first answer value is the password and the second the save box, on only for exactly
        // "1". Values left out count as an empty password and an unticked box: the answer {"abc"}
        // gives password "abc" and save off.
        fields.password = answer.values.size() > 0 ? answer.values[0] : std::string();
        fields.save = answer.values.size() > 1 && answer.values[1] == "1";
    }
    return answer.result;
}
int FakeFtpClient::RunVerifyCertDlg(win::HWND parent, const CertificateInfo& info, win::BOOL& alwaysTrust) {
    Record("RunVerifyCertDlg", parent, &info);
    win::ModalAnswer answer = Ask("Accept certificate?", "", parent);
    // Written whatever the result, so after a refusal alwaysTrust may still be true; callers have
    // to look at the returned result as well.
    alwaysTrust = !answer.values.empty() && answer.values[0] == "1";
    // A certificate is remembered only when it was both accepted and marked for lasting trust.
    // Accepting it just once leaves the set unchanged, and IsCertificateTrusted goes on saying no.
    if (answer.result == kVerifyCertAccept && alwaysTrust) {
        std::array<std::uint8_t, 20> fingerprint;
        // The fingerprint is copied into a std::array because the set holds that type and
        // IsCertificateTrusted looks up by it.
        std::copy(std::begin(info.Fingerprint), std::end(info.Fingerprint), fingerprint.begin());
        trustedCertificates.insert(fingerprint);
    }
    return answer.result;
}
bool FakeFtpClient::IsCertificateTrusted(const std::array<std::uint8_t, 20>& fingerprint) {
    // The fingerprint is not part of the log entry. The answer comes from trustedCertificates,
    // which RunVerifyCertDlg adds to, so an earlier dialog in the same test can change it.
    Record("IsCertificateTrusted");
    return trustedCertificates.count(fingerprint) != 0;
}
win::BOOL FakeFtpClient::QuickPublish(const std::string& accountPath, const std::string& remoteFolder,
                                     const std::string& localPath) {
    Record("QuickPublish", accountPath, remoteFolder, localPath);
    return quickPublishResult;
}
std::string FakeFtpClient::GetFtpTagFilePath() {
    Record("GetFtpTagFilePath");
    return ftpTagFilePath;
}
void FakeFtpClient::ResetViewStateFlags() { Record("ResetViewStateFlags"); }

// File manager.

void FakeFileManager::InitRecycleBinName() { Record("InitRecycleBinName"); }
// The start-up, tag and settings calls around here have no effect beyond their log entry. Their
// order can be checked with CallLog::Names.
void FakeFileManager::InitMyComputerName() { Record("InitMyComputerName"); }
void FakeFileManager::InitNetworkNeighborhoodName() { Record("InitNetworkNeighborhoodName"); }
void FakeFileManager::InitWindowsFolderIcons() { Record("InitWindowsFolderIcons"); }
void FakeFileManager::InitSystemImageLists() { Record("InitSystemImageLists"); }
void FakeFileManager::LoadFileTypeTable() { Record("LoadFileTypeTable"); }
void FakeFileManager::LoadLocalTags() { Record("LoadLocalTags"); }
void FakeFileManager::LoadFtpTags() { Record("LoadFtpTags"); }
void FakeFileManager::SaveLocalTags() { Record("SaveLocalTags"); }
void FakeFileManager::SaveFtpTags() { Record("SaveFtpTags"); }
void FakeFileManager::LoadProgramOptions() { Record("LoadProgramOptions"); }
std::string FakeFileManager::GetLocalTagFilePath() {
    Record("GetLocalTagFilePath");
    return localTagFilePath;
}
// Clearing the list does not change the path that GetLocalTagFilePath returns, and no tags are
// held here.
void FakeFileManager::ClearLocalTagList() { Record("ClearLocalTagList"); }
void FakeFileManager::ClearFtpTagList() { Record("ClearFtpTagList"); }
win::BOOL FakeFileManager::CreateLocalBar(win::HWND frame) {
    Record("CreateLocalBar", frame);
    return createBarResult;
}
void FakeFileManager::ClearLocalAddressHistory() { Record("ClearLocalAddressHistory"); }
void FakeFileManager::LoadFolderHistory() { Record("LoadFolderHistory"); }
void FakeFileManager::RefreshHistoryIcons() { Record("RefreshHistoryIcons"); }
win::HWND FakeFileManager::GetFileListWindow() {
    Record("GetFileListWindow");
    return fileListWindow;
}
win::BOOL FakeFileManager::OnFileListCommand(win::UINT id) {
    Record("OnFileListCommand", id);
    return commandHandled;
}
// As in the FTP client, commandHandled and commandEnabled are shared, here between the file list
// and the folder tree.
win::BOOL FakeFileManager::OnUpdateFileListCommand(win::UINT id, win::BOOL& enabled) {
    Record("OnUpdateFileListCommand", id);
    enabled = commandEnabled;
    return commandHandled;
}
void FakeFileManager::RefreshContents() { Record("RefreshContents"); }
void FakeFileManager::SetFileListNameFilter(const std::string& filter) { Record("SetFileListNameFilter", filter); }
void FakeFileManager::ClearMarks() { Record("ClearMarks"); }
win::BOOL FakeFileManager::IsFileListWorkerRunning() {
    Record("IsFileListWorkerRunning");
    return fileListWorkerRunning;
}
void FakeFileManager::WaitForFileListWorker() {
    Record("WaitForFileListWorker");
    // The wait ends the pretended worker by clearing the flag, so code that checks
    // IsFileListWorkerRunning again after waiting sees it stopped.
    fileListWorkerRunning = win::FALSE;
}
win::HWND FakeFileManager::GetFolderTreeWindow() {
    Record("GetFolderTreeWindow");
    return folderTreeWindow;
}
win::BOOL FakeFileManager::OnFolderTreeCommand(win::UINT id) {
    Record("OnFolderTreeCommand", id);
    return commandHandled;
}
win::BOOL FakeFileManager::OnUpdateFolderTreeCommand(win::UINT id, win::BOOL& enabled) {
    Record("OnUpdateFolderTreeCommand", id);
    enabled = commandEnabled;
    return commandHandled;
}
void FakeFileManager::SaveExpandedState() { Record("SaveExpandedState"); }
void FakeFileManager::SelectFolder(const std::string& path, win::BOOL refresh) {
    Record("SelectFolder", path, refresh);
}
int FakeFileManager::GetRunningFileOperations() {
    Record("GetRunningFileOperations");
    return runningFileOperations;
}
void FakeFileManager::WaitForFileOperations() {
    Record("WaitForFileOperations");
    // Drops the count to 0 in one step, however many operations were set. With 3 running, the next
    // GetRunningFileOperations returns 0.
    runningFileOperations = 0;
}
void FakeFileManager::ShowLocalFolderProperties() { Record("ShowLocalFolderProperties"); }
int FakeFileManager::RunGetNameDlg(win::HWND parent, GetNameTexts& texts) {
    // The three texts are logged before the answer can replace the edit text, so the entry shows
    // what the caller proposed.
    Record("RunGetNameDlg", parent, texts.title, texts.prompt, texts.edit);
    win::ModalAnswer answer = AskDialog("Get Folder Name", texts.prompt, parent);
    // The proposed name is replaced only when the result is 1 and a value came with it. An answer
    // of 1 without values accepts the caller's own text; with another result the text also stays.
    if (answer.result == 1 && !answer.values.empty())
        texts.edit = answer.values[0];
    return answer.result;
}
int FakeFileManager::RunPasswordDlg(win::HWND parent) {
    Record("RunPasswordDlg", parent);
    // Only the result is passed on. Values in the answer are dropped, since this method has no way
    // to return a typed password.
    return AskDialog("Enter Password", "", parent).result;
}
win::HWND FakeFileManager::CreateSnagWait(const std::string& text, const std::string& caption, win::HWND owner) {
    Record("CreateSnagWait", text, caption, owner);
    // The same handle comes back for each wait window until the test changes snagWait, and
    // DestroySnagWait does not reset it.
    return snagWait;
}
void FakeFileManager::DestroySnagWait(win::HWND wait) { Record("DestroySnagWait", wait); }
void FakeFileManager::DeletePrintDlg(win::HWND keeper) { Record("DeletePrintDlg", keeper); }
void FakeFileManager::PlayConnectSound() { Record("PlayConnectSound"); }
void FakeFileManager::PlayEndSound() { Record("PlayEndSound"); }
// The request is logged by address and its fields are not filled in, so the caller gets it back
// just as it passed it.
void FakeFileManager::InitUnzipRequest(UnzipRequest& request) { Record("InitUnzipRequest", &request); }

// Viewers.

win::CDocument* FakeViewers::CreateViewerDocument(ViewerViewKind kind) {
    Record("CreateViewerDocument", kind);
    // No document is made here. The test supplies the pointer and has to see to its lifetime; the
    // kind asked for does not change it.
    return createdDocument;
}
win::HWND FakeViewers::CreateViewerView(ViewerViewKind kind, win::HWND frame) {
    Record("CreateViewerView", kind, frame);
    return createdView;
}
ViewerViewKind FakeViewers::GetViewerViewKind(win::HWND view) {
    // The answer is viewKind, not the kind last passed to CreateViewerView. A test that depends on
    // the two agreeing must set the field to match.
    Record("GetViewerViewKind", view);
    return viewKind;
}
win::BOOL FakeViewers::PreviewOpenFile(win::HWND view, const std::string& path, const std::string& displayPath,
                                       int openKind, FileTypeCode type) {
    Record("PreviewOpenFile", view, path, displayPath, openKind, type);
    // The file is not opened or looked at; path, kind and type serve the log, and the result is
    // the one set beforehand.
    return previewOpenFileResult;
}
win::BOOL FakeViewers::OnViewerCommand(win::HWND view, win::UINT id) {
    Record("OnViewerCommand", view, id);
    return commandHandled;
}
win::BOOL FakeViewers::OnUpdateViewerCommand(win::HWND view, win::UINT id, win::BOOL& enabled) {
    Record("OnUpdateViewerCommand", view, id);
    enabled = commandEnabled;
    return commandHandled;
}
win::HWND FakeViewers::CreateColorPalette(win::HWND frame) {
    Record("CreateColorPalette", frame);
    return colorPalette;
}
void FakeViewers::CloseAviVideoDevice() { Record("CloseAviVideoDevice"); }
void FakeViewers::GdipInitialize() { Record("GdipInitialize"); }
void FakeViewers::GdipDeinitialize() { Record("GdipDeinitialize"); }

// Editors.

void FakeEditors::LoadEditorSettings() { Record("LoadEditorSettings"); }
void FakeEditors::SaveEditorSettings() { Record("SaveEditorSettings"); }
win::LOGFONTA FakeEditors::GetEditorFont() {
    Record("GetEditorFont");
    return editorFont;
}
void FakeEditors::SetEditorFont(const win::LOGFONTA& font) {
    // The log gets just the face name. Its length is bounded by the size of the array, so a name
    // that fills the array with no terminating zero is not read past its end.
    Record("SetEditorFont", std::string(font.lfFaceName, strnlen(font.lfFaceName, sizeof font.lfFaceName)));
    // The whole font is kept, not only the logged name, and GetEditorFont returns it from then on.
    editorFont = font;
}
void FakeEditors::ResetEditorStateFlags() { Record("ResetEditorStateFlags"); }
win::HWND FakeEditors::CreateEditorView(EditorViewKind kind, win::HWND frame) {
    Record("CreateEditorView", kind, frame);
    return createdView;
}
EditorViewKind FakeEditors::GetEditorViewKind(win::HWND view) {
    // Independent of the kind given to CreateEditorView, in the same way as for the viewers.
    Record("GetEditorViewKind", view);
    return viewKind;
}
win::BOOL FakeEditors::OnEditorCommand(win::HWND view, win::UINT id) {
    Record("OnEditorCommand", view, id);
    return commandHandled;
}
win::BOOL FakeEditors::OnUpdateEditorCommand(win::HWND view, win::UINT id, win::BOOL& enabled) {
    Record("OnUpdateEditorCommand", view, id);
    enabled = commandEnabled;
    return commandHandled;
}
std::string FakeEditors::GetSelectedText(win::HWND view) {
    Record("GetSelectedText", view);
    // One text answers for whichever view is asked; the view handle can be checked in the log.
    return selectedText;
}
void FakeEditors::SetTextTypeAndRedraw(win::HWND view, int languageIndex) {
    Record("SetTextTypeAndRedraw", view, languageIndex);
}
void FakeEditors::OnReload(win::HWND view) { Record("OnReload", view); }
win::HWND FakeEditors::CreateFormatBar(win::HWND frame) {
    Record("CreateFormatBar", frame);
    return formatBar;
}
win::HWND FakeEditors::CreateRulerBar(win::HWND frame) {
    Record("CreateRulerBar", frame);
    return rulerBar;
}
void FakeEditors::RulerBarSysColorChange(win::HWND rulerBar) { Record("RulerBarSysColorChange", rulerBar); }
void FakeEditors::TrackColorMenu(win::HWND owner, int x, int y) { Record("TrackColorMenu", owner, x, y); }
win::BOOL FakeEditors::AddEditorOptionsPage(win::HWND sheet) {
    Record("AddEditorOptionsPage", sheet);
    return addOptionsPageResult;
}

// Archives.

int FakeArchives::ListArchive(const std::string& path, int format) {
    Record("ListArchive", path, format);
    // The archive is not read, so the result does not depend on the path or the format.
    return listArchiveResult;
}
void FakeArchives::ResetArchiveViewState() { Record("ResetArchiveViewState"); }
win::HWND FakeArchives::CreateArchiveListView(win::HWND frame) {
    Record("CreateArchiveListView", frame);
    return createdView;
}
win::BOOL FakeArchives::IsArchiveListView(win::HWND view) {
    Record("IsArchiveListView", view);
    // One answer covers all handles: even the view returned by CreateArchiveListView counts as an
    // archive list only if this field says so.
    return isArchiveListView;
}
win::BOOL FakeArchives::ShowArchive(win::HWND view, const std::string& path, const std::string& displayPath) {
    Record("ShowArchive", view, path, displayPath);
    return showArchiveResult;
}
win::BOOL FakeArchives::OnArchiveViewCommand(win::HWND view, win::UINT id) {
    Record("OnArchiveViewCommand", view, id);
    return commandHandled;
}
win::BOOL FakeArchives::OnUpdateArchiveViewCommand(win::HWND view, win::UINT id, win::BOOL& enabled) {
    Record("OnUpdateArchiveViewCommand", view, id);
    enabled = commandEnabled;
    return commandHandled;
}

// Scheduler.

namespace {

// Offsets of the schedule record's command and names (little-endian, 256-byte texts).
constexpr std::size_t kCommandOffset = 0;
// The creator's 256 bytes start after the 4-byte command and end at 260, exactly where the
// description begins.
constexpr std::size_t kCreatorOffset = 4;
constexpr std::size_t kDescriptionOffset = 260;
constexpr std::size_t kNameSize = 256;
// The smallest size of a full record: 260 + 256 = 516 bytes.
constexpr std::size_t kNamesEnd = kDescriptionOffset + kNameSize;

// Reads a fixed text field up to its first zero, or all 256 bytes when it has none. The caller
// must already have checked that the whole field lies inside the data.
std::string FieldText(const unsigned char* at) {
    const char* text = reinterpret_cast<const char*>(at);
    return std::string(text, strnlen(text, kNameSize));
}

} // namespace

// Stands in for the receiver of schedule messages. A text command is logged and answered with 1;
// anything else must be a record of at least 516 bytes, whose command then works on the stored
// pairs of creator and description. The return value is what the sender sees as success or
// failure.
win::LRESULT FakeScheduler::OnScheduleCopyData(bool system, win::HWND sender, const void* data, std::size_t size) {
    // Tested before the record size, because a text command may well be shorter than 516 bytes and
    // would otherwise be logged as a short record.
    if (IsSchedulerTextCommand(data, size)) {
        const char* text = static_cast<const char*>(data);
        // Bounded by the size of the data, so a text sent without its terminating zero is still
        // read correctly.
        Record("text", std::string(text, strnlen(text, size)), system, sender);
        return 1;
    }
    // Checked before any field is read. Data of 515 bytes is logged with its size and answered
    // with 0; 516 bytes pass, and anything beyond them is ignored.
    if (!data || size < kNamesEnd) {
        Record("short record", size, system, sender);
        return 0;
    }
    auto* bytes = static_cast<const unsigned char*>(data);
    const unsigned char* c = bytes + kCommandOffset;
    // Built byte by byte, so the data needs no alignment and the result is the same on any byte
    // order. Each byte is widened before its shift, which keeps a high top byte out of the sign
    // bit of an int. The bytes 2, 0, 0, 0 give 2, a delete.
    win::DWORD command = win::DWORD(c[0]) | win::DWORD(c[1]) << 8 | win::DWORD(c[2]) << 16 | win::DWORD(c[3]) << 24;
    // Creator and description together identify a schedule; two schedules with equal descriptions
    // but different creators are separate entries.
    std::pair<std::string, std::string> key{FieldText(bytes + kCreatorOffset), FieldText(bytes + kDescriptionOffset)};
    Record("record", command, key.first, key.second, system, sender);
    // System schedules and the others are kept apart. A pair added with system true is not found
    // by a check with system false.
    auto& stored = schedules[system ? 1 : 0];
    switch (command) {
    case 0: // add
    case 1: // edit
        // Edit is treated like add: it answers 1 whether or not the pair was there before. Only
        // the two names are stored, none of the record's other data.
        stored.insert(key);
        return 1;
    case 2: // delete
        // The number of entries removed decides the answer, so deleting a pair a second time gives
        // 0.
        return stored.erase(key) ? 1 : 0;
    case 3: // check
        return stored.count(key) ? 1 : 0;
    // An unknown command has already been logged above; it changes nothing and is answered as a
    // failure.
    default: return 0;
    }
}

} // namespace fakes
