// The folder commands' file operations over the local file operations'
// jobs and clipboard when they are built in, else the core's delete.
#include "filemanager/folderfileops.h"

#include <vector>

#include "core/fileutil.h"

#if __has_include("filemanager/fileopjobs.h") && __has_include("filemanager/fileclipboard.h")
#define HRBL_FOLDER_JOBS 1
#include "filemanager/fileclipboard.h"
#include "filemanager/fileopjobs.h"
#endif

#ifdef HRBL_FOLDER_JOBS
struct CFolderFileOps::Jobs {
    CFileOpJobs jobs;
};
#else
struct CFolderFileOps::Jobs {};
#endif

CFolderFileOps::CFolderFileOps() : m_jobs(std::make_unique<Jobs>()) {}
CFolderFileOps::~CFolderFileOps() = default;

#ifdef HRBL_FOLDER_JOBS

bool CFolderFileOps::HasClipboard() {
    return true;
}

win::BOOL CFolderFileOps::Delete(win::HWND window, const std::string& path, win::BOOL permanent) {
    return StartDeleteJob(m_jobs->jobs, window, {path}, permanent);
}

win::BOOL CFolderFileOps::CopyToClipboard(const std::string& path, win::BOOL cut) {
    return CopyFilesToClipboard({path}, cut);
}

win::BOOL CFolderFileOps::Paste(win::HWND window, const std::string& targetFolder) {
    return PasteFilesFromClipboard(m_jobs->jobs, window, targetFolder);
}

win::BOOL CFolderFileOps::ClipboardHasFiles() {
    std::vector<std::string> paths;
    win::DWORD effect = 0;
    return ReadClipboardFiles(paths, effect);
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

#else

bool CFolderFileOps::HasClipboard() {
    return false;
}

win::BOOL CFolderFileOps::Delete(win::HWND, const std::string& path, win::BOOL permanent) {
    return DeleteFileShell(path, permanent ? win::FALSE : win::TRUE) == 1 ? win::TRUE : win::FALSE;
}

win::BOOL CFolderFileOps::CopyToClipboard(const std::string&, win::BOOL) {
    return win::FALSE;
}

win::BOOL CFolderFileOps::Paste(win::HWND, const std::string&) {
    return win::FALSE;
}

win::BOOL CFolderFileOps::ClipboardHasFiles() {
    return win::FALSE;
}

win::LRESULT CFolderFileOps::OnFileOpDone(win::WPARAM, win::LPARAM) {
    return 1;
}

int CFolderFileOps::RunningCount() const {
    return 0;
}

void CFolderFileOps::WaitForFileOperations() {}

#endif
