// What the file manager answers where a part of it is not built: nothing
// (0/FALSE/empty/Cancel). The installed services derive from it and
// override what exists.
#pragma once

#include <string>

#include "filemanager/services.h"
#include "platform/base/modal.h"

// Gives each pure virtual operation of FileManagerServices a harmless body, so the class can be
// instantiated and a derived service needs to override only what it really provides. It holds no
// state and touches no argument except the enabled flag of the two update handlers. Queries answer
// that there is no window, no worker and no running operation, which agrees with the wait
// functions returning at once.
class FileManagerDefaults : public FileManagerServices {
public:
    void InitRecycleBinName() override {}
    void InitMyComputerName() override {}
    void InitNetworkNeighborhoodName() override {}
    void InitWindowsFolderIcons() override {}
    void InitSystemImageLists() override {}
    void LoadFileTypeTable() override {}
    void LoadLocalTags() override {}
    void LoadFtpTags() override {}
    void SaveLocalTags() override {}
    void SaveFtpTags() override {}
    void LoadProgramOptions() override {}
    std::string GetLocalTagFilePath() override { return {}; }
    void ClearLocalTagList() override {}
    void ClearFtpTagList() override {}
    win::BOOL CreateLocalBar(win::HWND) override { return win::FALSE; }
    void ClearLocalAddressHistory() override {}
    void LoadFolderHistory() override {}
    void RefreshHistoryIcons() override {}
    win::HWND GetFileListWindow() override { return nullptr; }
    win::BOOL OnFileListCommand(win::UINT) override { return win::FALSE; }
    win::BOOL OnUpdateFileListCommand(win::UINT, win::BOOL& enabled) override {
        // The flag is cleared as well as FALSE returned, so a caller that looks only at the flag
        // still sees the command disabled.
        enabled = win::FALSE;
        return win::FALSE;
    }
    void RefreshContents() override {}
    void SetFileListNameFilter(const std::string&) override {}
    void ClearMarks() override {}
    win::BOOL IsFileListWorkerRunning() override { return win::FALSE; }
    void WaitForFileListWorker() override {}
    win::HWND GetFolderTreeWindow() override { return nullptr; }
    win::BOOL OnFolderTreeCommand(win::UINT) override { return win::FALSE; }
    win::BOOL OnUpdateFolderTreeCommand(win::UINT, win::BOOL& enabled) override {
        enabled = win::FALSE;
        return win::FALSE;
    }
    void SaveExpandedState() override {}
    void SelectFolder(const std::string&, win::BOOL) override {}
    int GetRunningFileOperations() override { return 0; }
    void WaitForFileOperations() override {}
    void ShowLocalFolderProperties() override {}
    // Cancel makes the caller take the path of a dismissed dialog; the texts stay as they were
    // passed in.
    int RunGetNameDlg(win::HWND, GetNameTexts&) override { return win::IDCANCEL; }
    int RunPasswordDlg(win::HWND) override { return win::IDCANCEL; }
    // The null handle may come back to DestroySnagWait, which ignores its argument here.
    win::HWND CreateSnagWait(const std::string&, const std::string&, win::HWND) override { return nullptr; }
    void DestroySnagWait(win::HWND) override {}
    void DeletePrintDlg(win::HWND) override {}
    void PlayConnectSound() override {}
    void PlayEndSound() override {}
    // The request is left exactly as the caller set it up.
    void InitUnzipRequest(UnzipRequest&) override {}
};
