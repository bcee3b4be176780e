// CFileEvent: tells its owner when a file it has open is changed, grows,
// shrinks or vanishes outside the program. Owners (the editors' and viewers'
// documents, the queue bar following the program log) derive from it and
// implement OnFileEvent.
//
// Model: one watcher thread per object waits on inotify for the folders
// that hold the watched files (names, sizes and write times; not their
// subfolders) and, when a folder changes, compares each of its watched
// files' write time and size with what it saw last. The map of files and
// the list of folders are guarded by one lock, which is never held while
// the owner is told. StopWatching returns only once the thread has ended
// (when called from the watcher thread itself, inside OnFileEvent, the
// thread ends as soon as that call returns). Adding a file of a new folder
// while the thread runs makes the thread watch that folder too.
//
// Reports: directly on the watcher thread, or, when a notify window is set,
// as WM_FILE_EVENT posted to it (wParam the flags, lParam a malloc'ed copy
// of the path that the receiver frees; see OnFileEventMessage and
// FreeFileEventPayload for the receiver's message map). An OnFileEvent that
// runs on the watcher thread must not wait for the owner's thread: the
// owner may be waiting in StopWatching. An owner calls StopWatching in its
// own destructor: this base's destructor runs when the owner's part is gone.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/base/types.h"

inline constexpr win::UINT WM_FILE_EVENT = 0x49D;

// Change flags of OnFileEvent; 2 and 4 may come together, 8 comes alone.
inline constexpr win::DWORD kFileEventSize = 2;    // the size differs from the one last seen
inline constexpr win::DWORD kFileEventNewer = 4;   // the write time is later than the one last seen
inline constexpr win::DWORD kFileEventGone = 8;    // cannot be opened for reading; no longer watched

// One watched file.
struct CFileInfo1 {
    std::string Path;   // as given to AddFile
    std::string Folder; // the folder part with its trailing '/' ("" for a bare name)
    std::int64_t LastWrite = 0; // nanoseconds since 1970 when last seen
    std::uint64_t Size = 0;     // when last seen
};

// One watched folder and the number of watched files in it (at least 1).
struct CFilePath {
    std::string Folder;
    int Count = 0;
};

class CFileEvent {
public:
    CFileEvent();
    virtual ~CFileEvent();
    CFileEvent(const CFileEvent&) = delete;
    CFileEvent& operator=(const CFileEvent&) = delete;

    // Starts watching one file (a path already watched changes nothing).
    void AddFile(const char* path);
    // Stops watching one file (a path not watched changes nothing).
    void RemoveFile(const char* path);
    // Starts the watcher thread unless it runs.
    void StartWatching();
    // Ends the watcher thread and waits for it (see the top of the file).
    void StopWatching();
    // Reports go to this window as WM_FILE_EVENT instead of a direct call;
    // nullptr for direct calls. Set it before StartWatching.
    void SetNotifyWindow(win::HWND window);

    // The owner's part: flags and the watched path.
    virtual void OnFileEvent(win::DWORD flags, const char* path) = 0;

    // For the notify window's WM_FILE_EVENT handler: copies the path, frees
    // the block, calls OnFileEvent and returns 1.
    win::LRESULT OnFileEventMessage(win::WPARAM wParam, win::LPARAM lParam);

    bool IsWatching() const { return m_bRunning.load(); }
    // What is watched now, for the owner and for tests.
    std::vector<std::string> WatchedFiles() const;
    std::vector<CFilePath> WatchedFolders() const;

private:
    struct Run;
    void WatchThreadProc(std::shared_ptr<Run> run);
    // Called with m_lock held.
    void RemoveFileLocked(const std::string& path);
    void WakeWatcher();
    void Deliver(win::DWORD flags, const std::string& path);

    mutable std::mutex m_lock; // the files and the folders
    std::unordered_map<std::string, std::unique_ptr<CFileInfo1>> m_files;
    std::vector<std::unique_ptr<CFilePath>> m_folders; // in the order first used

    std::mutex m_threadLock; // the thread and its run
    std::thread m_thread;
    std::shared_ptr<Run> m_run;
    std::atomic<bool> m_bRunning{false};
    std::atomic<win::HWND> m_pNotifyWnd{nullptr};
};

// The freer of WM_FILE_EVENT for a notify window's message map.
void FreeFileEventPayload(win::WPARAM wParam, win::LPARAM lParam);
