// CFileEvent over inotify (see the header for the model).
#include "core/fileevent.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/localpath.h"
#include "platform/base/messages.h"

namespace {

// Name changes, size changes and write-time changes of the folder's files,
// and the folder itself going away.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                     IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

// What one look at a file found; the watcher compares it with the values kept in CFileInfo1.
struct Seen {
    std::int64_t lastWrite = 0;
    std::uint64_t size = 0;
};

// Opens the file for reading as the check that it is still there for us.
bool ReadFileState(const std::string& path, Seen& seen) {
    // O_NONBLOCK keeps a FIFO without a writer from blocking the watcher. A file that exists but
    // may not be read fails here too and so counts as gone.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!ok)
        return false;
    seen.lastWrite = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    seen.size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

} // namespace

// One run of the watcher thread. A restart makes a new run, so a stop asked
// of the old thread can never be taken back by the new one.
struct CFileEvent::Run {
    Run() : wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Run() {
        if (wakeFd >= 0)
            ::close(wakeFd);
    }
    // Adds 1 to the eventfd's counter. The counter stays readable until the thread reads it, so a
    // wake sent before the thread reaches poll is not lost.
    void Wake() const {
        if (wakeFd >= 0) {
            std::uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
        }
    }

    int wakeFd;
    // Set under lock so that a waiter on changed cannot miss it; the thread itself reads it
    // without the lock.
    std::atomic<bool> stop{false};
    // Written by the thread before its first pass; WakeWatcher compares it to find out whether it
    // was called from inside a report.
    std::thread::id threadId;
    // The folder list's version asked for and the one the thread watches.
    std::mutex lock;
    std::condition_variable changed;
    // Starts one ahead of watching, so that StartWatching has a first pass to wait for.
    std::uint64_t wanted = 1;
    std::uint64_t watching = 0;
};

CFileEvent::CFileEvent() = default;

CFileEvent::~CFileEvent() {
    // Joins the thread unless this runs on the watcher thread itself; that case leaves m_thread
    // joinable for the detach below.
    StopWatching();
    std::lock_guard<std::mutex> guard(m_threadLock);
    // Only when the owner is destroyed from its own report: that thread
    // ends without touching the object again.
    if (m_thread.joinable())
        m_thread.detach();
}

void CFileEvent::SetNotifyWindow(win::HWND window) {
    m_pNotifyWnd = window;
}

void CFileEvent::AddFile(const char* path) {
    if (!path)
        return;
    bool newFolder = false;
    {
        // The lock must be released before WakeWatcher: that call waits for a pass of the thread,
        // and the pass takes m_lock.
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_files.count(path))
            return;
        auto info = std::make_unique<CFileInfo1>();
        info->Path = path;
        PathSplitFolderName(&info->Folder, nullptr, path);
        Seen seen;
        // A file that cannot be read now keeps 0 for both values. The next event in its folder
        // then reports it as gone or, if it has become readable, compares it with those zeros.
        if (ReadFileState(info->Path, seen)) {
            info->LastWrite = seen.lastWrite;
            info->Size = seen.size;
        }
        std::string folder = info->Folder;
        m_files.emplace(info->Path, std::move(info));
        auto it = std::find_if(m_folders.begin(), m_folders.end(),
                               [&](const std::unique_ptr<CFilePath>& f) { return f->Folder == folder; });
        if (it != m_folders.end()) {
            ++(*it)->Count;
        } else {
            auto entry = std::make_unique<CFilePath>();
            entry->Folder = folder;
            entry->Count = 1;
            m_folders.push_back(std::move(entry));
            // Another file of a folder already listed needs no wake: the comparison reads m_files
            // afresh at each event.
            newFolder = true;
        }
    }
    if (newFolder)
        WakeWatcher();
}

void CFileEvent::RemoveFileLocked(const std::string& path) {
    auto found = m_files.find(path);
    if (found == m_files.end())
        return;
    // This refers into the map's entry, so the entry has to be erased last.
    const std::string& folder = found->second->Folder;
    auto it = std::find_if(m_folders.begin(), m_folders.end(),
                           [&](const std::unique_ptr<CFilePath>& f) { return f->Folder == folder; });
    if (it != m_folders.end()) {
        // The last file takes its folder off the list. The thread is not woken for this; its watch
        // goes on the next pass, and events until then match no file.
        if ((*it)->Count <= 1)
            m_folders.erase(it);
        else
            --(*it)->Count;
    }
    m_files.erase(found);
}

void CFileEvent::RemoveFile(const char* path) {
    if (!path)
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    // A report collected before this call may still be delivered after it, as reports are sent
    // without m_lock.
    RemoveFileLocked(path);
}

std::vector<std::string> CFileEvent::WatchedFiles() const {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::string> out;
    for (const auto& [path, info] : m_files)
        out.push_back(path);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<CFilePath> CFileEvent::WatchedFolders() const {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<CFilePath> out;
    for (const auto& folder : m_folders)
        out.push_back(*folder);
    return out;
}

// The running thread takes the new folder list; the caller goes on once it
// is watched (unless the caller is the watcher itself, inside a report).
void CFileEvent::WakeWatcher() {
    std::shared_ptr<Run> run;
    {
        // Held just long enough to copy the pointer; the copy keeps the run alive even if another
        // thread stops or replaces it during the wait.
        std::lock_guard<std::mutex> guard(m_threadLock);
        if (!m_bRunning)
            return;
        run = m_run;
    }
    if (!run)
        return;
    std::unique_lock<std::mutex> hold(run->lock);
    // The thread reads wanted before it copies the folder list. Once watching reaches this number,
    // the list it took included the caller's folder.
    std::uint64_t version = ++run->wanted;
    run->Wake();
    // The watcher would be waiting for itself; it takes the new list on the pass that follows its
    // reports.
    if (std::this_thread::get_id() == run->threadId)
        return;
    run->changed.wait(hold, [&] { return run->watching >= version || run->stop; });
}

void CFileEvent::StartWatching() {
    std::shared_ptr<Run> run;
    {
        std::unique_lock<std::mutex> guard(m_threadLock);
        if (m_bRunning)
            return;
        // Not running but still joinable: the watching was stopped from inside a report, where the
        // thread could not join itself.
        if (m_thread.joinable()) {
            if (m_thread.get_id() == std::this_thread::get_id()) {
                // Stopped and started again from its own report: the thread
                // is still here and simply carries on.
                m_run->stop = false;
                m_bRunning = true;
                return;
            }
            std::thread old = std::move(m_thread);
            // The old thread may still be in a report that calls StartWatching or StopWatching,
            // which need this lock; joining with it held would deadlock.
            guard.unlock();
            old.join();
            guard.lock();
            if (m_bRunning || m_thread.joinable())
                return; // another caller started it meanwhile
        }
        run = std::make_shared<Run>();
        // Without the eventfd the thread could not be woken from its endless poll, so none is
        // started.
        if (run->wakeFd < 0)
            return;
        try {
            // The thread holds its own reference to the run, which therefore outlives a later
            // change of m_run.
            m_thread = std::thread(&CFileEvent::WatchThreadProc, this, run);
        } catch (const std::system_error&) {
            return; // running stays false
        }
        m_run = run;
        m_bRunning = true;
    }
    // Changes made once this returns are seen.
    std::unique_lock<std::mutex> hold(run->lock);
    run->changed.wait(hold, [&] { return run->watching >= 1 || run->stop; });
}

void CFileEvent::StopWatching() {
    std::thread ending;
    {
        std::lock_guard<std::mutex> guard(m_threadLock);
        if (!m_bRunning)
            return;
        m_bRunning = false;
        if (m_run) {
            {
                // Taking the run's lock closes the gap between a waiter's test of stop and its
                // sleep; otherwise the notification could fall in between.
                std::lock_guard<std::mutex> hold(m_run->lock);
                m_run->stop = true;
            }
            m_run->changed.notify_all();
            m_run->Wake();
        }
        // A thread cannot join itself. Left in m_thread, it is joined by the next StartWatching or
        // detached by the destructor.
        if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
            ending = std::move(m_thread);
    }
    // Joined outside m_threadLock, because a report in progress may still need that lock to
    // finish.
    if (ending.joinable())
        ending.join();
}

void CFileEvent::Deliver(win::DWORD flags, const std::string& path) {
    win::HWND window = m_pNotifyWnd.load();
    if (window) {
        // The message outlives this call, so it carries its own copy, which the receiver owns. If
        // the copy cannot be made, the report is dropped.
        char* copy = ::strdup(path.c_str());
        if (copy)
            win::PostMessage(window, WM_FILE_EVENT, flags, reinterpret_cast<win::LPARAM>(copy));
        return;
    }
    OnFileEvent(flags, path.c_str());
}

win::LRESULT CFileEvent::OnFileEventMessage(win::WPARAM wParam, win::LPARAM lParam) {
    char* block = reinterpret_cast<char*>(lParam);
    std::string path = block ? block : "";
    // Freed before the owner is called, so the path handed on is the local copy; a null block
    // becomes an empty path.
    std::free(block);
    OnFileEvent(static_cast<win::DWORD>(wParam), path.c_str());
    return 1;
}

void FreeFileEventPayload(win::WPARAM, win::LPARAM lParam) {
    // OnFileEventMessage frees the block itself, so a message it has handled must not come here as
    // well.
    std::free(reinterpret_cast<void*>(lParam));
}

void CFileEvent::WatchThreadProc(std::shared_ptr<Run> run) {
    {
        std::lock_guard<std::mutex> hold(run->lock);
        run->threadId = std::this_thread::get_id();
    }
    int notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // inotify gives one descriptor per folder on disk, so two spellings of a folder ("a/" and
    // "./a/") share an entry and both must be found from its events.
    std::map<int, std::vector<std::string>> watches; // descriptor -> folders
    while (!run->stop) {
        // Watch every folder of the list afresh: one that cannot be watched
        // now (gone, unreadable) is tried again on the next pass.
        std::uint64_t version;
        std::vector<std::string> folders;
        {
            std::lock_guard<std::mutex> hold(run->lock);
            // Read before the folder list is copied: in the other order, a folder added in between
            // could be announced as watched when it is not.
            version = run->wanted;
        }
        {
            std::lock_guard<std::mutex> guard(m_lock);
            for (const auto& folder : m_folders)
                folders.push_back(folder->Folder);
        }
        std::map<int, std::vector<std::string>> now;
        if (notify >= 0) {
            for (const std::string& folder : folders) {
                // Adding a folder that is already watched returns its existing descriptor, so a
                // repeated pass leaves that watch in place. The empty folder of a bare name stands
                // for the current directory.
                int wd = ::inotify_add_watch(notify, folder.empty() ? "." : folder.c_str(), kWatchMask);
                if (wd >= 0)
                    now[wd].push_back(folder);
            }
            // Descriptors that no listed folder led to on this pass are given up.
            for (const auto& [wd, names] : watches)
                if (!now.count(wd))
                    ::inotify_rm_watch(notify, wd);
        }
        watches = std::move(now);
        {
            std::lock_guard<std::mutex> hold(run->lock);
            run->watching = std::max(run->watching, version);
        }
        run->changed.notify_all();

        pollfd fds[2] = {{run->wakeFd, POLLIN, 0}, {notify, POLLIN, 0}};
        // Without inotify the thread waits on the wake descriptor alone, so it can still be
        // stopped.
        int ready = ::poll(fds, notify >= 0 ? 2 : 1, -1);
        if (run->stop)
            break;
        if (ready < 0)
            continue; // EINTR
        if (fds[0].revents & POLLIN) {
            std::uint64_t count;
            // Resets the counter to 0; left unread, it would make every later poll return at once.
            [[maybe_unused]] ssize_t n = ::read(run->wakeFd, &count, sizeof count);
        }
        // Collects each folder once, however many events it had, so its files are compared once
        // per round.
        std::set<std::string> fired;
        if (notify >= 0 && (fds[1].revents & POLLIN)) {
            alignas(inotify_event) char buffer[16384];
            for (;;) {
                // The descriptor is non-blocking: reading until it fails empties the queue before
                // the files are compared.
                ssize_t got = ::read(notify, buffer, sizeof buffer);
                if (got <= 0)
                    break;
                for (ssize_t at = 0; at < got;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    // Records vary in length: the fixed part plus len bytes of name. The step is
                    // taken before the overflow branch, whose continue would otherwise read the
                    // same record forever.
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                    // Events were lost and the record names no folder, so every watched folder is
                    // compared.
                    if (event->mask & IN_Q_OVERFLOW) {
                        for (const auto& [wd, names] : watches)
                            fired.insert(names.begin(), names.end());
                        continue;
                    }
                    // Events still queued for a descriptor given up earlier find no entry and are
                    // dropped.
                    auto it = watches.find(event->wd);
                    if (it != watches.end())
                        fired.insert(it->second.begin(), it->second.end());
                }
            }
        }
        if (fired.empty())
            continue;

        // Compare every watched file of the folders that changed.
        std::vector<std::pair<win::DWORD, std::string>> reports;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Removing a file inside the loop would invalidate its iterator, so the paths are
            // collected and removed afterwards.
            std::vector<std::string> gone;
            for (auto& [path, info] : m_files) {
                if (!fired.count(info->Folder))
                    continue;
                Seen seen;
                if (!ReadFileState(info->Path, seen)) {
                    reports.emplace_back(kFileEventGone, info->Path);
                    gone.push_back(info->Path);
                    continue;
                }
                win::DWORD flags = 0;
                // A time that went back is ignored and not kept.
                if (info->LastWrite < seen.lastWrite) {
                    info->LastWrite = seen.lastWrite;
                    flags |= kFileEventNewer;
                }
                // Any difference counts, growth or shrinkage. A file cut from 100 to 80 bytes with
                // a later time gives 4 | 2 = 6 in one report.
                if (info->Size != seen.size) {
                    info->Size = seen.size;
                    flags |= kFileEventSize;
                }
                // Events that changed neither value, such as new permissions, end here without a
                // report.
                if (flags)
                    reports.emplace_back(flags, info->Path);
            }
            for (const std::string& path : gone)
                RemoveFileLocked(path);
        }
        for (const auto& [flags, path] : reports) {
            // Tested before each report, so a StopWatching called from within one holds back the
            // rest.
            if (run->stop)
                break;
            Deliver(flags, path);
        }
    }
    if (notify >= 0)
        ::close(notify);
    {
        std::lock_guard<std::mutex> hold(run->lock);
        // The highest number satisfies every version a caller may be waiting for, so no waiter is
        // left behind when the thread ends.
        run->watching = ~std::uint64_t{0};
    }
    run->changed.notify_all();
}
