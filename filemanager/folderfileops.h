// The file operations the local views' commands start (delete to the
// trash or for good, clipboard copy, cut and paste of a folder), in one
// place: the local file operations' jobs and file clipboard, run on worker
// threads with their questions on this thread.
//
// Threads: user-interface thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/base/types.h"

class CFolderFileOps {
public:
    CFolderFileOps();
    ~CFolderFileOps();

    // FALSE when nothing started.
    win::BOOL Delete(win::HWND window, const std::string& path, win::BOOL permanent);
    // Several paths in one operation (one job, one progress).
    win::BOOL Delete(win::HWND window, const std::vector<std::string>& paths, win::BOOL permanent);
    // Copies (move FALSE) or moves the paths into the folder.
    win::BOOL CopyOrMove(win::HWND window, const std::vector<std::string>& paths, const std::string& folder,
                         win::BOOL move);
    win::BOOL CopyToClipboard(const std::string& path, win::BOOL cut);
    win::BOOL Paste(win::HWND window, const std::string& targetFolder);
    // A drop's copy, move (kind 1 or 2) or delete to the trash.
    win::BOOL StartJob(win::HWND window, win::DWORD kind, const std::vector<std::string>& sources,
                       const std::string& target, win::UINT operation);
    // Whether the clipboard offers files to paste (its formats only).
    static win::BOOL ClipboardHasFiles();
    // WM_FILEOP_DONE of the window that started a job: 1.
    win::LRESULT OnFileOpDone(win::WPARAM wParam, win::LPARAM lParam);
    int RunningCount() const;
    void WaitForFileOperations();

private:
    struct Jobs;
    std::unique_ptr<Jobs> m_jobs;
};
