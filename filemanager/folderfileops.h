// The file operations the folder tree's commands start (delete to the
// trash or for good, clipboard copy, cut and paste of a folder), in one
// place: they are the local file operations' jobs and file clipboard, run
// on worker threads with their questions on this thread. Where those are
// not part of the build, the clipboard commands are unavailable and a
// delete runs the core's delete.
//
// Threads: user-interface thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/base/types.h"

class CFolderFileOps {
public:
    CFolderFileOps();
    ~CFolderFileOps();

    // Whether copy, cut and paste of folders are available at all.
    static bool HasClipboard();
    // FALSE when nothing started (or, without jobs, when it failed).
    win::BOOL Delete(win::HWND window, const std::string& path, win::BOOL permanent);
    win::BOOL CopyToClipboard(const std::string& path, win::BOOL cut);
    win::BOOL Paste(win::HWND window, const std::string& targetFolder);
    // Whether the clipboard holds files to paste.
    static win::BOOL ClipboardHasFiles();
    // WM_FILEOP_DONE of the window that started a job: 1.
    win::LRESULT OnFileOpDone(win::WPARAM wParam, win::LPARAM lParam);
    int RunningCount() const;
    void WaitForFileOperations();

private:
    struct Jobs;
    std::unique_ptr<Jobs> m_jobs;
};
