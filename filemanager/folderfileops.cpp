// The folder commands' file operations over the local file operations'
// jobs and file clipboard.
#include "filemanager/folderfileops.h"

#include "filemanager/fileclipboard.h"
#include "filemanager/fileopjobs.h"

// Forwards the folder commands to one CFileOpJobs object, the state that deleting, copying, moving
// and pasting share, while the clipboard copy needs no jobs. Its holder is defined here, so the
// header need not know the job classes. Deletes all end in StartDeleteJob, and completion messages
// go back to the same object that started the work.
struct CFolderFileOps::Jobs {
    CFileOpJobs jobs;
};

CFolderFileOps::CFolderFileOps() : m_jobs(std::make_unique<Jobs>()) {}
// Defined here because unique_ptr can destroy Jobs only where the type is complete.
CFolderFileOps::~CFolderFileOps() = default;

win::BOOL CFolderFileOps::Delete(win::HWND window, const std::string& path, win::BOOL permanent) {
    return StartDeleteJob(m_jobs->jobs, window, {path}, permanent);
}

win::BOOL CFolderFileOps::Delete(win::HWND window, const std::vector<std::string>& paths, win::BOOL permanent) {
    return StartDeleteJob(m_jobs->jobs, window, paths, permanent);
}

win::BOOL CFolderFileOps::CopyOrMove(win::HWND window, const std::vector<std::string>& paths,
                                     const std::string& folder, win::BOOL move) {
    // Without sources or a target folder no job is started, and the caller gets FALSE.
    if (paths.empty() || folder.empty())
        return win::FALSE;
    return m_jobs->jobs.StartJob(window, kFileOpPlain, paths, folder, move ? win::FO_MOVE : win::FO_COPY);
}

win::BOOL CFolderFileOps::CopyToClipboard(const std::string& path, win::BOOL cut) {
    return CopyFilesToClipboard({path}, cut);
}

win::BOOL CFolderFileOps::Paste(win::HWND window, const std::string& targetFolder) {
    return PasteFilesFromClipboard(m_jobs->jobs, window, targetFolder);
}

// For a delete, kind and target are ignored; other operations pass through unchanged.
win::BOOL CFolderFileOps::StartJob(win::HWND window, win::DWORD kind, const std::vector<std::string>& sources,
                                   const std::string& target, win::UINT operation) {
    // A delete of a drop always goes to the trash.
    if (operation == win::FO_DELETE)
        return StartDeleteJob(m_jobs->jobs, window, sources, win::FALSE);
    return m_jobs->jobs.StartJob(window, kind, sources, target, operation);
}

win::BOOL CFolderFileOps::ClipboardHasFiles() {
    return ClipboardHoldsFiles();
}

win::LRESULT CFolderFileOps::OnFileOpDone(win::WPARAM wParam, win::LPARAM lParam) {
    return m_jobs->jobs.OnFileOpDone(wParam, lParam);
}

int CFolderFileOps::RunningCount() const {
    return m_jobs->jobs.RunningCount();
}

void CFolderFileOps::WaitForFileOperations() {
    m_jobs->jobs.WaitForFileOperations();
}
