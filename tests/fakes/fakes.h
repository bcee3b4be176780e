// Test doubles of the neighbouring subsystems' services. Each fake records
// every call it gets (name and arguments as text, in order) and returns
// scripted values: public members a test sets before the code under test
// runs. Defaults answer like an absent neighbour (0, FALSE, empty), except
// that bars are created (TRUE) so a frame can be built. The fakes' modal
// dialogs go through the modal gate (kind Dialog, caption = the dialog's
// title, text = what it names; answer values as noted at each), so a test
// scripts them like any other dialog and strict mode catches one nobody
// expected. Install a
// fake for one test with its Scoped... holder, which puts back whatever was
// installed before when it goes. Single-threaded, like the services.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "archives/services.h"
#include "editors/services.h"
#include "filemanager/services.h"
#include "ftpclient/services.h"
#include "platform/base/modal.h"
#include "scheduler/services.h"
#include "viewers/services.h"

namespace fakes {

struct Call {
    std::string name;
    std::vector<std::string> args;
};

class CallLog {
public:
    const std::vector<Call>& Calls() const { return m_calls; }
    std::vector<std::string> Names() const;
    int Count(const std::string& name) const;
    bool Called(const std::string& name) const { return Count(name) > 0; }
    // The most recent call of that name; nullptr when there was none.
    const Call* Last(const std::string& name) const;
    void ClearCalls() { m_calls.clear(); }

protected:
    template <class... Args>
    void Record(const char* name, const Args&... args) {
        m_calls.push_back({name, {Text(args)...}});
    }

private:
    template <class T>
    static std::string Text(const T& value) {
        if constexpr (std::is_convertible_v<const T&, std::string>) {
            return std::string(value);
        } else if constexpr (std::is_pointer_v<T>) {
            if (!value)
                return "null";
            std::ostringstream out;
            out << static_cast<const void*>(value);
            return out.str();
        } else if constexpr (std::is_enum_v<T>) {
            return std::to_string(static_cast<long long>(value));
        } else {
            return std::to_string(value);
        }
    }

    std::vector<Call> m_calls;
};

// Installs a fake for its lifetime and puts back the previous services.
template <class Fake, class Services, Services& (*Get)(), void (*Set)(Services*)>
class ScopedFake {
public:
    ScopedFake() : m_previous(&Get()) { Set(&m_fake); }
    ~ScopedFake() { Set(m_previous); }
    ScopedFake(const ScopedFake&) = delete;
    ScopedFake& operator=(const ScopedFake&) = delete;

    Fake& fake() { return m_fake; }
    Fake* operator->() { return &m_fake; }

private:
    Fake m_fake;
    Services* m_previous;
};

class FakeFtpClient : public FtpClientServices, public CallLog {
public:
    // Scripted answers.
    SiteInfo* readTaskFileResult = nullptr;
    std::optional<std::string> taskUserName; // copied into the caller's name when set
    int runQueueTaskFileResult = 0;
    win::BOOL createBarResult = win::TRUE;
    win::HWND ftpTreeWindow = nullptr;
    win::HWND remoteListWindow = nullptr;
    win::HWND queueBarWindow = nullptr;
    win::HWND browseSessionView = nullptr;
    win::HWND transferSessionView = nullptr;
    win::BOOL commandHandled = win::FALSE;
    win::BOOL commandEnabled = win::FALSE;
    win::BOOL closeAllConnectionsResult = win::FALSE;
    win::BOOL anyAccountConnected = win::FALSE;
    win::BOOL anyAccountInUse = win::FALSE;
    win::BOOL anyConnectionBusy = win::FALSE;
    win::BOOL pendingCommands = win::FALSE;
    win::HTREEITEM accountItem = nullptr;
    SiteInfo* siteRecord = nullptr;
    RERUThread* ftpThread = nullptr;
    std::string itemDisplayPath;
    std::string uniqueAccountName;
    int remoteSelectedCount = 0;
    QueueItem* firstQueueItem = nullptr;
    win::BOOL loadQueueResult = win::TRUE;
    std::string browseSessionLogPath;
    std::string transferSessionLogPath;
    std::set<std::array<std::uint8_t, 20>> trustedCertificates;
    std::string ftpTagFilePath;
    // Runs inside each of this fake's dialogs while it is open, before the
    // gate answers: what reaches the user-interface thread meanwhile.
    std::function<void()> whileDialogOpen;
    // State the fake keeps.
    std::string quickConnectText;
    int openDialogs = 0;     // this fake's dialogs open now
    int mostOpenDialogs = 0; // the most that were ever open at once

    SiteInfo* ReadTaskFile(const std::string& path) override;
    void ReadTaskUserName(const std::string& path, std::string& name) override;
    int RunQueueTaskFile(const std::string& path) override;
    win::BOOL CreateFtpBar(win::HWND frame) override;
    void DestroyFtpBar() override;
    void ApplyListPaneOption() override;
    void LoadRecentAddresses() override;
    void ClearAddressHistory() override;
    win::HWND GetFtpTreeWindow() override;
    win::BOOL OnFtpTreeCommand(win::UINT id) override;
    win::BOOL OnUpdateFtpTreeCommand(win::UINT id, win::BOOL& enabled) override;
    std::string GetQuickConnectText() override;
    void SetQuickConnectText(const std::string& text) override;
    win::HTREEITEM AddAccount(win::HTREEITEM parent, const SiteInfo& site) override;
    void BackupSiteFile(const std::string& path, win::BOOL keepProtection) override;
    win::BOOL CloseAllConnections() override;
    win::HTREEITEM GetAccountItem(win::HTREEITEM item) override;
    SiteInfo* GetSiteRecord(win::HTREEITEM item) override;
    RERUThread* GetFTPThread(win::HTREEITEM item, int connection) override;
    std::string GetItemDisplayPath(win::HTREEITEM item) override;
    win::BOOL HasPendingCommands(win::HTREEITEM group) override;
    win::BOOL IsAnyAccountConnected() override;
    win::BOOL IsAnyAccountInUse(win::HTREEITEM group) override;
    win::BOOL IsAnyConnectionBusy(win::HTREEITEM group) override;
    void LoadSiteFileFrom(const std::string& path) override;
    std::string MakeUniqueAccountName(const std::string& name, const std::string& host,
                                      win::HTREEITEM parent) override;
    win::LRESULT OnListFolder(win::WPARAM wParam, win::LPARAM lParam) override;
    void SaveState() override;
    void StartConnection(win::HTREEITEM account, const FtpCommand& command, int connection) override;
    win::BOOL WaitForConnectionThreads() override;
    win::HWND GetRemoteListWindow() override;
    void RemoteSelectAll() override;
    int GetRemoteSelectedCount() override;
    void UnmarkSelected() override;
    win::BOOL OnRemoteListCommand(win::UINT id) override;
    win::BOOL OnUpdateRemoteListCommand(win::UINT id, win::BOOL& enabled) override;
    win::BOOL CreateQueueBar(win::HWND frame) override;
    win::HWND GetQueueBarWindow() override;
    win::HWND GetBrowseSessionView() override;
    win::HWND GetTransferSessionView() override;
    win::BOOL OnQueueCommand(win::UINT id) override;
    win::BOOL OnUpdateQueueCommand(win::UINT id, win::BOOL& enabled) override;
    void DeleteAllItems() override;
    QueueItem* GetFirstQueueItem() override;
    win::BOOL LoadQueue(std::int64_t taskId, const std::string* queuePath, SiteInfo* site) override;
    win::LRESULT OnQueueTaskDone(win::WPARAM wParam, win::LPARAM lParam) override;
    win::LRESULT OnQueueTaskNotify(win::WPARAM wParam, win::LPARAM lParam) override;
    void OnRemoveAllSchedules() override;
    win::LRESULT OnTransferStatus(win::WPARAM wParam, QueueStatusUpdate* update) override;
    void SaveQueue(const std::string* path) override;
    void SaveSessionLogs() override;
    void ShowTab(int tab) override;
    std::string GetBrowseSessionLogPath() override;
    std::string GetTransferSessionLogPath() override;
    void AddConnectedLine(win::HWND view, const std::string& host, int port, const std::string& user,
                          const std::string& account) override;
    void AddConnectingLine(win::HWND view, const std::string& host, int port, const std::string& user,
                           const std::string& account) override;
    void AddConnectFailLine(win::HWND view, const std::string& account) override;
    void AddStatusLine(win::HWND view, const std::string& text1, const std::string& text2) override;
    void AddStatusLine1(win::HWND view, const std::string& text1, const std::string& text2) override;
    void AddReceiveLines(win::HWND view, const std::string& text1, const std::string& text2) override;
    void AddSendLine(win::HWND view, const std::string& text1, const std::string& text2) override;
    void OnBrowseSessionLine(bool reply, const std::string& text1, const std::string& text2) override;
    // "Harborline - Confirm File Replace", text the local path.
    int RunConfirmReplaceDlg(win::HWND parent, const std::string& localPath, const FileEntry* remoteFile,
                             win::BOOL offerResume, win::BOOL upload) override;
    // "Confirm File Delete", text the item name.
    int RunDelConfirmDlg(const std::string& itemName, win::HWND parent) override;
    // "Enter Password", text the user; on 1 values are {password, "1" when Save is ticked}.
    int RunUserDlg(win::HWND parent, int flag, UserDlgFields& fields) override;
    // "Accept certificate?"; values {"1"} when "Always trust" is ticked.
    // Accepting with it ticked adds the fingerprint to trustedCertificates,
    // as the real dialog adds it to the trusted-certificates file.
    int RunVerifyCertDlg(win::HWND parent, const CertificateInfo& info, win::BOOL& alwaysTrust) override;
    bool IsCertificateTrusted(const std::array<std::uint8_t, 20>& fingerprint) override;
    win::BOOL quickPublishResult = win::FALSE;
    win::BOOL QuickPublish(const std::string& accountPath, const std::string& remoteFolder,
                           const std::string& localPath) override;
    std::string GetFtpTagFilePath() override;
    void ResetViewStateFlags() override;

private:
    win::ModalAnswer Ask(const char* title, const std::string& text, win::HWND owner);
};

class FakeFileManager : public FileManagerServices, public CallLog {
public:
    std::string localTagFilePath;
    win::BOOL createBarResult = win::TRUE;
    win::HWND fileListWindow = nullptr;
    win::HWND folderTreeWindow = nullptr;
    win::BOOL commandHandled = win::FALSE;
    win::BOOL commandEnabled = win::FALSE;
    win::BOOL fileListWorkerRunning = win::FALSE;
    int runningFileOperations = 0;
    win::HWND snagWait = nullptr;

    void InitRecycleBinName() override;
    void InitMyComputerName() override;
    void InitNetworkNeighborhoodName() override;
    void InitWindowsFolderIcons() override;
    void InitSystemImageLists() override;
    void LoadFileTypeTable() override;
    void LoadLocalTags() override;
    void LoadFtpTags() override;
    void SaveLocalTags() override;
    void SaveFtpTags() override;
    void LoadProgramOptions() override;
    std::string GetLocalTagFilePath() override;
    void ClearLocalTagList() override;
    void ClearFtpTagList() override;
    win::BOOL CreateLocalBar(win::HWND frame) override;
    void ClearLocalAddressHistory() override;
    void LoadFolderHistory() override;
    void RefreshHistoryIcons() override;
    win::HWND GetFileListWindow() override;
    win::BOOL OnFileListCommand(win::UINT id) override;
    win::BOOL OnUpdateFileListCommand(win::UINT id, win::BOOL& enabled) override;
    void RefreshContents() override;
    void SetFileListNameFilter(const std::string& filter) override;
    void ClearMarks() override;
    win::BOOL IsFileListWorkerRunning() override;
    void WaitForFileListWorker() override;
    win::HWND GetFolderTreeWindow() override;
    win::BOOL OnFolderTreeCommand(win::UINT id) override;
    win::BOOL OnUpdateFolderTreeCommand(win::UINT id, win::BOOL& enabled) override;
    void SaveExpandedState() override;
    void SelectFolder(const std::string& path, win::BOOL refresh) override;
    int GetRunningFileOperations() override;
    void WaitForFileOperations() override;
    void ShowLocalFolderProperties() override;
    // "Get Folder Name", text the prompt; on 1 values are {edit text}.
    int RunGetNameDlg(win::HWND parent, GetNameTexts& texts) override;
    // "Enter Password", text empty.
    int RunPasswordDlg(win::HWND parent) override;
    win::HWND CreateSnagWait(const std::string& text, const std::string& caption, win::HWND owner) override;
    void DestroySnagWait(win::HWND wait) override;
    void DeletePrintDlg(win::HWND keeper) override;
    void PlayConnectSound() override;
    void PlayEndSound() override;
    void InitUnzipRequest(UnzipRequest& request) override;
};

class FakeViewers : public ViewerServices, public CallLog {
public:
    win::HWND createdView = nullptr;
    ViewerViewKind viewKind = ViewerViewKind::None;
    win::BOOL previewOpenFileResult = win::FALSE;
    win::BOOL commandHandled = win::FALSE;
    win::BOOL commandEnabled = win::FALSE;
    win::HWND colorPalette = nullptr;
    win::CDocument* createdDocument = nullptr;

    win::CDocument* CreateViewerDocument(ViewerViewKind kind) override;
    win::HWND CreateViewerView(ViewerViewKind kind, win::HWND frame) override;
    ViewerViewKind GetViewerViewKind(win::HWND view) override;
    win::BOOL PreviewOpenFile(win::HWND view, const std::string& path, const std::string& displayPath, int openKind,
                              FileTypeCode type) override;
    win::BOOL OnViewerCommand(win::HWND view, win::UINT id) override;
    win::BOOL OnUpdateViewerCommand(win::HWND view, win::UINT id, win::BOOL& enabled) override;
    win::HWND CreateColorPalette(win::HWND frame) override;
    void CloseAviVideoDevice() override;
    void GdipInitialize() override;
    void GdipDeinitialize() override;
};

class FakeEditors : public EditorServices, public CallLog {
public:
    win::HWND createdView = nullptr;
    EditorViewKind viewKind = EditorViewKind::None;
    win::BOOL commandHandled = win::FALSE;
    win::BOOL commandEnabled = win::FALSE;
    std::string selectedText;
    win::HWND formatBar = nullptr;
    win::HWND rulerBar = nullptr;
    win::BOOL addOptionsPageResult = win::FALSE;
    // State the fake keeps.
    win::LOGFONTA editorFont{};

    void LoadEditorSettings() override;
    void SaveEditorSettings() override;
    win::LOGFONTA GetEditorFont() override;
    void SetEditorFont(const win::LOGFONTA& font) override;
    void ResetEditorStateFlags() override;
    win::HWND CreateEditorView(EditorViewKind kind, win::HWND frame) override;
    EditorViewKind GetEditorViewKind(win::HWND view) override;
    win::BOOL OnEditorCommand(win::HWND view, win::UINT id) override;
    win::BOOL OnUpdateEditorCommand(win::HWND view, win::UINT id, win::BOOL& enabled) override;
    std::string GetSelectedText(win::HWND view) override;
    void SetTextTypeAndRedraw(win::HWND view, int languageIndex) override;
    void OnReload(win::HWND view) override;
    win::HWND CreateFormatBar(win::HWND frame) override;
    win::HWND CreateRulerBar(win::HWND frame) override;
    void RulerBarSysColorChange(win::HWND rulerBar) override;
    void TrackColorMenu(win::HWND owner, int x, int y) override;
    win::BOOL AddEditorOptionsPage(win::HWND sheet) override;
};

class FakeArchives : public ArchiveServices, public CallLog {
public:
    int listArchiveResult = 0;
    win::HWND createdView = nullptr;
    win::BOOL isArchiveListView = win::FALSE;
    win::BOOL showArchiveResult = win::FALSE;
    win::BOOL commandHandled = win::FALSE;
    win::BOOL commandEnabled = win::FALSE;

    int ListArchive(const std::string& path, int format) override;
    void ResetArchiveViewState() override;
    win::HWND CreateArchiveListView(win::HWND frame) override;
    win::BOOL IsArchiveListView(win::HWND view) override;
    win::BOOL ShowArchive(win::HWND view, const std::string& path, const std::string& displayPath) override;
    win::BOOL OnArchiveViewCommand(win::HWND view, win::UINT id) override;
    win::BOOL OnUpdateArchiveViewCommand(win::HWND view, win::UINT id, win::BOOL& enabled) override;
};

// Answers like a scheduler that keeps its schedules in memory: add and edit
// records store (creator, description), delete removes, check answers 1 when
// stored. Records too short to hold their names, and unknown commands,
// answer 0. Text commands are logged as ("text", command).
class FakeScheduler : public SchedulerServices, public CallLog {
public:
    std::set<std::pair<std::string, std::string>> schedules[2]; // [0] user, [1] system

    win::LRESULT OnScheduleCopyData(bool system, win::HWND sender, const void* data, std::size_t size) override;
};

using ScopedFakeFtpClient = ScopedFake<FakeFtpClient, FtpClientServices, &FtpClient, &SetFtpClientServices>;
using ScopedFakeFileManager = ScopedFake<FakeFileManager, FileManagerServices, &FileManager, &SetFileManagerServices>;
using ScopedFakeViewers = ScopedFake<FakeViewers, ViewerServices, &Viewers, &SetViewerServices>;
using ScopedFakeEditors = ScopedFake<FakeEditors, EditorServices, &Editors, &SetEditorServices>;
using ScopedFakeArchives = ScopedFake<FakeArchives, ArchiveServices, &Archives, &SetArchiveServices>;
using ScopedFakeScheduler = ScopedFake<FakeScheduler, SchedulerServices, &Scheduler, &SetSchedulerServices>;

} // namespace fakes
