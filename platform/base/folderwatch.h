// Folder watching over inotify, one thread per watcher.
//
// A watcher of kind Folder follows one folder (not its sub-folders) for
// names coming and going, sizes and write times; SetFolder moves it to
// another folder. A watcher of kind SubTree follows the folder names of a
// whole volume below its root: the root's folders are walked breadth-first
// on the watcher thread, without following links and without crossing into
// other volumes, up to a budget of watched folders (the kernel's watches
// are a per-user resource); AddFolder watches a folder beyond the budget
// (the tree asks for those it shows), and folders made later are taken in.
//
// Reports: the callback runs on the watcher thread with FWC_* bits, once
// per burst of events (a burst ends after a quiet spell, at the latest half
// a second after it began), so a burst of writes costs one report. When
// the kernel dropped events (its queue overflowed) the report carries
// FWC_OVERFLOW: the owner must re-read everything it shows.
//
// Threads: Start, SetFolder, AddFolder and Stop on one owner thread;
// SetFolder returns once the new folder is armed, so a change made right
// after is seen. Stop (and the destructor) returns when the thread ended;
// the callback must not call Stop.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/base/export.h"

namespace win {

constexpr unsigned FWC_CHANGED = 0x1;  // something in a watched folder changed
constexpr unsigned FWC_OVERFLOW = 0x2; // events were lost: re-read everything
constexpr unsigned FWC_GONE = 0x4;     // the watched folder itself went away

class HRBL_BASE_API CFolderWatch {
public:
    enum class Kind { Folder, SubTree };
    using Callback = std::function<void(unsigned changes)>;

    CFolderWatch();
    ~CFolderWatch();
    CFolderWatch(const CFolderWatch&) = delete;
    CFolderWatch& operator=(const CFolderWatch&) = delete;

    // Starts the thread (at idle priority). SubTree: root is walked at once
    // on the thread, up to budget folders. False when inotify is not had.
    bool Start(Kind kind, Callback callback, const std::string& root = std::string(),
               std::size_t budget = 4096);
    // Folder kind: watches path instead of the folder before (empty: none).
    // False when the folder cannot be watched (it is then unwatched).
    bool SetFolder(const std::string& path);
    // SubTree kind: makes sure path is watched; true when it is.
    bool AddFolder(const std::string& path);
    void Stop();

    bool IsRunning() const;
    // Folders watched now (the walk of a SubTree may still be adding).
    std::size_t WatchedCount() const;
    // SubTree: true once the first walk has ended.
    bool IsWalkDone() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace win
