// The file manager's services: the file-type table, the shell values, the
// first-idle option load, the mark lists, the sounds and the shared dialogs
// answer for themselves; the parts not built yet keep the defaults.
#include "filemanager/managerservices.h"

#include <map>
#include <string>

#include "core/options.h"
#include "filemanager/filelistview.h"
#include "filemanager/fileopquestions.h"
#include "filemanager/filetypetable.h"
#include "filemanager/foldertreeview.h"
#include "filemanager/getnamedlg.h"
#include "filemanager/localbrowser.h"
#include "filemanager/passworddlg.h"
#include "filemanager/printfilesdlg.h"
#include "filemanager/programoptions.h"
#include "filemanager/servicedefaults.h"
#include "filemanager/shellfunctions.h"
#include "filemanager/snagwait.h"
#include "platform/base/memory.h"
#include "filemanager/soundplayer.h"
#include "filemanager/taglists.h"

namespace {

// Answers the core's calls on the file manager, passing most of them straight on to the free
// functions and global lists that do the work. InstallFileManager makes the one object of the
// process and registers it; a service not overridden here keeps the answer of FileManagerDefaults.
// The object's own state is m_printDialogs, which holds a dialog from CreatePrintFilesDialog until
// DeletePrintDlg finds its window gone. A snag wait is not held here: its window handle is the way
// back to it, through DestroySnagWait.
class FileManagerWithFileTypes final : public FileManagerDefaults {
public:
    void LoadFileTypeTable() override {
        std::string path;
        // The path counts only when GetFileTypeTablePath reports success; otherwise the loader
        // gets an empty string, whatever the failed call left in path.
        LoadFileTypeTableFrom(GetFileTypeTablePath(path) ? path : std::string());
    }
    void InitRecycleBinName() override { FillRecycleBinName(); }
    void InitMyComputerName() override { FillMyComputerName(); }
    void InitNetworkNeighborhoodName() override { FillNetworkNeighborhoodName(); }
    void InitWindowsFolderIcons() override { FillWindowsFolderIcons(); }
    void InitSystemImageLists() override { FillSystemImageLists(); }

    // The local browser bar, its folder tree and its file list.
    win::BOOL CreateLocalBar(win::HWND frame) override { return CreateLocalBrowserBar(frame); }
    win::HWND GetLocalBarWindow() override { return GetLocalBrowserBarWindow(); }
    void DestroyLocalBar() override { DestroyLocalBrowserBar(); }
    void ClearLocalAddressHistory() override { ClearLocalFolderHistory(); }
    void LoadFolderHistory() override { LoadLocalFolderHistory(); }
    void RefreshHistoryIcons() override { RefreshLocalHistoryIcons(); }
    win::HWND GetFileListWindow() override { return GetLocalFileListWindow(); }
    win::BOOL OnFileListCommand(win::UINT id) override { return OnLocalFileListCommand(id); }
    win::BOOL OnUpdateFileListCommand(win::UINT id, win::BOOL& enabled) override {
        return OnUpdateLocalFileListCommand(id, enabled);
    }
    void RefreshContents() override { RefreshLocalFileList(); }
    win::HWND GetFolderTreeWindow() override { return GetLocalFolderTreeWindow(); }
    win::BOOL OnFolderTreeCommand(win::UINT id) override { return OnLocalFolderTreeCommand(id); }
    win::BOOL OnUpdateFolderTreeCommand(win::UINT id, win::BOOL& enabled) override {
        return OnUpdateLocalFolderTreeCommand(id, enabled);
    }
    void SaveExpandedState() override { SaveLocalTreeState(); }
    // The list's Properties: the folder it shows, by the tree.
    void ShowLocalFolderProperties() override { OnLocalFolderTreeCommand(kCmdProperties); }
    void SelectFolder(const std::string& path, win::BOOL refresh) override { SelectLocalFolder(path, refresh); }
    int GetRunningFileOperations() override { return GetLocalTreeFileOperations(); }
    void WaitForFileOperations() override { WaitForLocalTreeFileOperations(); }
    bool AutoViewRunning() override { return g_nAutoviewRunning != 0; }
    void RestartAutoView() override { RestartLocalAutoview(); }

    void LoadProgramOptions() override { LoadDefaultSectionOptions(QueryScreenFacts()); }
    void LoadLocalTags() override { LocalTagList().Load(LocalTagFilePath()); }
    void LoadFtpTags() override { FtpTagList().Load(FtpTagFilePath()); }
    void SaveLocalTags() override { LocalTagList().Save(LocalTagFilePath()); }
    void SaveFtpTags() override { FtpTagList().Save(FtpTagFilePath()); }
    std::string GetLocalTagFilePath() override { return LocalTagFilePath(); }
    void ClearLocalTagList() override { LocalTagList().Clear(); }
    void ClearFtpTagList() override { FtpTagList().Clear(); }
    void ClearMarks() override { ClearLocalFileListMarks(); }
    // On the engine's threads: the player never keeps them waiting.
    void PlayConnectSound() override {
        PlayOptionSound(g_optFtpConnectSound, g_optFtpConnectSoundWave, kConnectSoundResource);
    }
    void PlayEndSound() override { PlayOptionSound(g_optFtpEndSound, g_optFtpEndSoundWave, kEndSoundResource); }
    // texts goes both ways: edit fills the field beforehand and is overwritten only on IDOK, so
    // after a cancel the caller still has the text it passed in.
    int RunGetNameDlg(win::HWND parent, GetNameTexts& texts) override {
        CGetNameDlg dialog(parent);
        dialog.m_strText = texts.edit;
        dialog.m_strCaption = texts.title;
        dialog.m_strLabel = texts.prompt;
        const int result = dialog.DoModal();
        if (result == win::IDOK)
            texts.edit = dialog.m_strText;
        return result;
    }
    // The protection password: only the right one answers IDOK.
    int RunPasswordDlg(win::HWND parent) override { return CPasswordDlg(parent).DoModal(); }
    // The object stays on the heap and only its window handle goes out; the caller ends it by
    // giving that handle to DestroySnagWait.
    win::HWND CreateSnagWait(const std::string& text, const std::string& caption, win::HWND owner) override {
        auto* wait = new CSnagWait(text, caption, owner);
        return wait->GetSafeHwnd();
    }
    void DestroySnagWait(win::HWND wait) override {
        // The cast gives null when the window object is of another class, and deleting null does
        // nothing, so only a CSnagWait is deleted here.
        delete dynamic_cast<CSnagWait*>(win::CWnd::FromHandle(wait));
    }
    // Takes over files on every path: a refused kind frees it here, otherwise the CPrintDlg owns
    // it, also when Create fails and the dialog is deleted. The caller must not free it
    // afterwards, even when the result is null.
    win::HWND CreatePrintFilesDialog(win::HWND parent, win::HGLOBAL files, int kind) override {
        if (kind < 1 || kind > 3) {
            win::GlobalFree(files);
            return nullptr;
        }
        auto* dialog = new CPrintDlg(parent, files, kind);
        if (!dialog->Create()) {
            delete dialog;
            return nullptr;
        }
        // Stored only after Create succeeded; a parent may have several dialogs at once, hence the
        // multimap.
        m_printDialogs.emplace(parent, dialog);
        return dialog->GetSafeHwnd();
    }
    // The keeper's dialogs whose windows have closed.
    void DeletePrintDlg(win::HWND keeper) override {
        // Erasing from a multimap leaves the other iterators valid, so end is taken once; erase
        // returns the next entry, which is why at is advanced only for an entry that stays. With
        // one closed and one open dialog, the closed one is deleted and the open one waits for a
        // later call.
        for (auto [at, end] = m_printDialogs.equal_range(keeper); at != end;) {
            if (at->second->GetSafeHwnd()) {
                ++at;
                continue;
            }
            delete at->second;
            at = m_printDialogs.erase(at);
        }
    }

private:
    // Owning pointers by parent window; DeletePrintDlg is the one place that deletes and removes
    // them.
    std::multimap<win::HWND, CPrintDlg*> m_printDialogs;
};

} // namespace

// Call it on the user-interface thread. A second call registers the same object again, since the
// static is built once.
void InstallFileManager() {
    // Never destroyed: the core may ask it until the process ends.
    static auto* manager = new FileManagerWithFileTypes;
    SetFileManagerServices(manager);
    // File operations ask their questions on this (the user-interface) thread.
    InstallFileOperationQuestions();
}
