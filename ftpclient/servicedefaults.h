// What the FTP client answers where a part of it is not built: nothing
// (0/FALSE/empty/Cancel), freeing what messages hand over; the engine's
// certificate and password questions and the trusted-certificates file are
// real. The installed services derive from it and override what exists.
#pragma once

#include <cstdlib>

#include "ftpclient/ftpdialogs.h"
#include "ftpclient/services.h"
#include "ftpclient/trustedcerts.h"
#include "ftpengine/ftprecords.h"
#include "platform/base/modal.h"

// Heap texts that messages carry belong to the receiver; dropping the
// message must still free them.
inline win::LRESULT DropMessageText(void* text) {
    // The texts come from malloc, so free is the matching release and delete would not be. A
    // message carrying 0 is harmless, since free does nothing for a null pointer.
    std::free(text);
    return 0;
}

// Holds no data of its own, so one shared instance can serve as the fallback that
// SetFtpClientServices(nullptr) puts back. A derived class that overrides a message handler
// replaces the whole body, including the freeing, and must then release the text or update itself.
// Each pure virtual added to FtpClientServices needs a body here too, or this class becomes
// abstract and the built-in instance no longer compiles.
class FtpClientDefaults : public FtpClientServices {
public:
    // Not built yet: nothing is uploaded.
    win::BOOL QuickPublish(const std::string&, const std::string&, const std::string&) override {
        return win::FALSE;
    }
    // The null result means no job: the job globals that a real reader prepares stay untouched.
    SiteInfo* ReadTaskFile(const std::string&) override { return nullptr; }
    // Leaving name alone is the agreed answer for a file without a user name, so the caller keeps
    // what it had put there.
    void ReadTaskUserName(const std::string&, std::string&) override {}
    int RunQueueTaskFile(const std::string&) override { return 0; }

    win::BOOL CreateFtpBar(win::HWND) override { return win::FALSE; }
    void DestroyFtpBar() override {}
    void ApplyListPaneOption() override {}
    void LoadRecentAddresses() override {}
    void ClearAddressHistory() override {}

    // The base class's GetFtpBarWindow forwards to this, so it answers null as well until a
    // derived class overrides one of the two.
    win::HWND GetFtpTreeWindow() override { return nullptr; }
    win::BOOL OnFtpTreeCommand(win::UINT) override { return win::FALSE; }
    win::BOOL OnUpdateFtpTreeCommand(win::UINT, win::BOOL& enabled) override {
        // The flag is written besides returning FALSE, so a caller that looks only at enabled
        // still sees the command as disabled.
        enabled = win::FALSE;
        return win::FALSE;
    }
    std::string GetQuickConnectText() override { return {}; }
    void SetQuickConnectText(const std::string&) override {}
    win::HTREEITEM AddAccount(win::HTREEITEM, const SiteInfo&) override { return nullptr; }
    void BackupSiteFile(const std::string&, win::BOOL) override {}
    win::BOOL CloseAllConnections() override { return win::FALSE; }
    win::HTREEITEM GetAccountItem(win::HTREEITEM) override { return nullptr; }
    SiteInfo* GetSiteRecord(win::HTREEITEM) override { return nullptr; }
    RERUThread* GetFTPThread(win::HTREEITEM, int) override { return nullptr; }
    std::string GetItemDisplayPath(win::HTREEITEM) override { return {}; }
    win::BOOL HasPendingCommands(win::HTREEITEM) override { return win::FALSE; }
    win::BOOL IsAnyAccountConnected() override { return win::FALSE; }
    win::BOOL IsAnyAccountInUse(win::HTREEITEM) override { return win::FALSE; }
    win::BOOL IsAnyConnectionBusy(win::HTREEITEM) override { return win::FALSE; }
    void LoadSiteFileFrom(const std::string&) override {}
    std::string MakeUniqueAccountName(const std::string&, const std::string&, win::HTREEITEM) override {
        return {};
    }
    // Here the text travels in lParam, while OnQueueTaskNotify gets its text in wParam; freeing
    // the wrong parameter would pass a non-pointer to free.
    win::LRESULT OnListFolder(win::WPARAM, win::LPARAM lParam) override {
        return DropMessageText(reinterpret_cast<void*>(lParam));
    }
    void SaveState() override {}
    void StartConnection(win::HTREEITEM, const FtpCommand&, int) override {}
    // TRUE, unlike the FALSE of the other defaults: FALSE would report a thread that outlived the
    // wait, and here no connection thread is ever started.
    win::BOOL WaitForConnectionThreads() override { return win::TRUE; }

    win::HWND GetRemoteListWindow() override { return nullptr; }
    void RemoteSelectAll() override {}
    int GetRemoteSelectedCount() override { return 0; }
    void UnmarkSelected() override {}
    win::BOOL OnRemoteListCommand(win::UINT) override { return win::FALSE; }
    win::BOOL OnUpdateRemoteListCommand(win::UINT, win::BOOL& enabled) override {
        enabled = win::FALSE;
        return win::FALSE;
    }

    win::BOOL CreateQueueBar(win::HWND) override { return win::FALSE; }
    win::HWND GetQueueBarWindow() override { return nullptr; }
    win::HWND GetBrowseSessionView() override { return nullptr; }
    win::HWND GetTransferSessionView() override { return nullptr; }
    win::BOOL OnQueueCommand(win::UINT) override { return win::FALSE; }
    win::BOOL OnUpdateQueueCommand(win::UINT, win::BOOL& enabled) override {
        enabled = win::FALSE;
        return win::FALSE;
    }
    void DeleteAllItems() override {}
    QueueItem* GetFirstQueueItem() override { return nullptr; }
    // The site is neither kept nor freed here.
    win::BOOL LoadQueue(std::int64_t, const std::string*, SiteInfo*) override { return win::FALSE; }
    win::LRESULT OnQueueTaskDone(win::WPARAM, win::LPARAM) override { return 0; }
    win::LRESULT OnQueueTaskNotify(win::WPARAM wParam, win::LPARAM) override {
        return DropMessageText(reinterpret_cast<void*>(wParam));
    }
    void OnRemoveAllSchedules() override {}
    // Without a queue the update and the folders it hands over go nowhere.
    win::LRESULT OnTransferStatus(win::WPARAM kind, QueueStatusUpdate* update) override {
        if (update) {
            // The kind decides whether the two folder members are released; for any other kind
            // they are left alone. This has to come before the delete, because the pointers are
            // read from the update.
            if (kind == kQueueAddFolders)
                FreeHandedFolders(update->ParentFolder, update->NewFolders);
            // The update belongs to this call whatever its kind, so it must come from new and the
            // sender must not touch it afterwards.
            delete update;
        }
        return 0;
    }
    void SaveQueue(const std::string*) override {}
    void SaveSessionLogs() override {}
    void ShowTab(int) override {}
    std::string GetBrowseSessionLogPath() override { return {}; }
    std::string GetTransferSessionLogPath() override { return {}; }

    void AddConnectedLine(win::HWND, const std::string&, int, const std::string&, const std::string&) override {}
    void AddConnectingLine(win::HWND, const std::string&, int, const std::string&, const std::string&) override {}
    void AddConnectFailLine(win::HWND, const std::string&) override {}
    void AddStatusLine(win::HWND, const std::string&, const std::string&) override {}
    void AddStatusLine1(win::HWND, const std::string&, const std::string&) override {}
    void AddReceiveLines(win::HWND, const std::string&, const std::string&) override {}
    void AddSendLine(win::HWND, const std::string&, const std::string&) override {}
    void OnBrowseSessionLine(bool, const std::string&, const std::string&) override {}

    int RunConfirmReplaceDlg(win::HWND, const std::string&, const FileEntry*, win::BOOL, win::BOOL) override {
        return win::IDCANCEL;
    }
    // Cancel has its own code, 2; a plain 0 would match none of the confirmation's end codes.
    int RunDelConfirmDlg(const std::string&, win::HWND) override { return kDelConfirmCancel; }
    // The engine's questions are built: their dialogs and the trusted file.
    int RunUserDlg(win::HWND parent, int flag, UserDlgFields& fields) override {
        CUserDlg dialog(flag);
        // Only the user name and the box go in. A password already in fields is not shown, and the
        // name is not copied back.
        dialog.m_strUser = fields.user;
        dialog.m_bSave = fields.save != win::FALSE;
        const int result = dialog.DoModal(parent);
        // Any result but OK leaves fields as the caller filled it, so an abandoned dialog changes
        // neither the password nor the save choice.
        if (result == win::IDOK) {
            fields.password = dialog.m_strPassword;
            fields.save = dialog.m_bSave ? win::TRUE : win::FALSE;
        }
        return result;
    }
    int RunVerifyCertDlg(win::HWND parent, const CertificateInfo& info, win::BOOL& alwaysTrust) override {
        CVerifyCertDlg dialog;
        dialog.m_info = info;
        const int result = dialog.DoModal(parent);
        // Written on every path, so an earlier TRUE in the caller's variable cannot survive. The
        // box counts only together with OK: ticked and then cancelled gives FALSE here and
        // kVerifyCertReject below, as does any other end code.
        alwaysTrust = result == win::IDOK && dialog.m_bAlwaysTrust ? win::TRUE : win::FALSE;
        return result == win::IDOK ? kVerifyCertAccept : kVerifyCertReject;
    }

    bool IsCertificateTrusted(const std::array<std::uint8_t, 20>& fingerprint) override {
        // Nothing is cached in this class: each question goes to the trusted-certificates code
        // again. Keep it free of members and windows, because engine threads may call it.
        return TrustedCertsFileHolds(fingerprint);
    }
    std::string GetFtpTagFilePath() override { return {}; }
    void ResetViewStateFlags() override {}
};

