// Folder watching: an inotify descriptor and a wake-up eventfd polled by one
// thread. The map of watch descriptors to folders is shared with the owner
// (SetFolder, AddFolder) under a lock; the thread never reports under it.
#include "platform/base/folderwatch.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace win {

namespace {

// Turns raw inotify events into merged reports to one callback. Start fills a State and launches
// Run on its own thread. Run first walks the tree for a SubTree watcher, then loops: poll waits,
// Drain maps events to folders and FWC_* bits, and the bits pile up until the burst ends.
// SetFolder and AddFolder arm watches straight from the owner's thread, and the descriptor map
// under State::lock ties both sides together. Stop must join the thread before the State goes,
// since Run works on a bare pointer to it.
constexpr std::uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                      IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Without IN_MODIFY and IN_ATTRIB, writes to existing files below a tree do not wake the thread.
// IN_ONLYDIR makes adding a watch fail on anything but a directory.
constexpr std::uint32_t kTreeMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr int kQuietMs = 80;
constexpr int kBurstMaxMs = 500;

std::string Join(const std::string& folder, const char* name) {
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + '/' + name;
}

} // namespace

struct CFolderWatch::State {
    Kind kind = Kind::Folder;
    Callback callback;
    int inotifyFd = -1;
    int wakeFd = -1;
    std::thread thread;
    std::atomic<bool> quit{false};
    std::atomic<bool> walkDone{false};
    mutable std::mutex lock;
    // The kernel returns the same descriptor when a folder is watched twice, so walking it again
    // replaces its entry and uses up no more of the budget.
    std::unordered_map<int, std::string> folders; // watch descriptor -> folder
    int folderWd = -1;                            // the Folder kind's one watch
    std::string root;
    dev_t rootDevice = 0;
    std::size_t budget = 0;

    ~State() {
        if (inotifyFd >= 0)
            close(inotifyFd);
        if (wakeFd >= 0)
            close(wakeFd);
    }

    // The caller holds lock across both steps: Drain looks events up under the same lock and so
    // cannot meet a new descriptor that has no entry yet.
    int AddWatchLocked(const std::string& path) {
        const int wd = inotify_add_watch(inotifyFd, path.c_str(), kind == Kind::Folder ? kFolderMask : kTreeMask);
        if (wd >= 0)
            folders[wd] = path;
        return wd;
    }

    // Breadth-first below start, while the budget lasts; the shallow levels
    // the user sees first are watched first.
    void Walk(const std::string& start) {
        // The lock is taken per folder and not for the whole walk, so the owner can call AddFolder
        // or WatchedCount meanwhile. quit is tested per folder so that Stop need not wait for a
        // large tree.
        std::deque<std::string> pending{start};
        while (!pending.empty() && !quit.load()) {
            const std::string folder = std::move(pending.front());
            pending.pop_front();
            {
                std::lock_guard<std::mutex> guard(lock);
                if (folders.size() >= budget)
                    return;
                if (AddWatchLocked(folder) < 0)
                    continue;
            }
            // Listing comes after arming the watch: a sub-folder made in between is then found
            // here or reported as an event. The other order could miss it.
            DIR* dir = opendir(folder.c_str());
            if (!dir)
                continue;
            while (dirent* entry = readdir(dir)) {
                const char* name = entry->d_name;
                if (name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2])))
                    continue;
                if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)
                    continue; // links (DT_LNK) are never followed: no loops
                const std::string child = Join(folder, name);
                struct stat st {};
                // lstat does not follow links, so a link to a directory fails S_ISDIR. A different
                // st_dev marks the mount point of another volume.
                if (lstat(child.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != rootDevice)
                    continue;
                pending.push_back(child);
            }
            closedir(dir);
        }
    }

    // Reads what is waiting; returns the FWC_* bits it stands for.
    unsigned Drain(std::deque<std::string>& newFolders) {
        alignas(inotify_event) char buffer[16384];
        unsigned changes = 0;
        for (;;) {
            const ssize_t got = read(inotifyFd, buffer, sizeof buffer);
            if (got <= 0)
                break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Records vary in length: a 16-byte header plus len bytes of padded name, so a
                // first record with len 16 puts the next at 32. Advancing before the tests lets
                // each continue below move on.
                at += ssize_t(sizeof(inotify_event) + event->len);
                // The overflow record belongs to no watch (its descriptor is -1), so it must be
                // caught before the lookup drops it.
                if (event->mask & IN_Q_OVERFLOW) {
                    changes |= FWC_OVERFLOW;
                    continue;
                }
                std::lock_guard<std::mutex> guard(lock);
                auto it = folders.find(event->wd);
                if (it == folders.end())
                    continue; // a folder watched before SetFolder moved on
                if (event->mask & IN_IGNORED) {
                    if (event->wd == folderWd)
                        folderWd = -1;
                    folders.erase(it);
                    continue;
                }
                // A vanished sub-folder is not FWC_GONE: its parent's watch reports it as
                // IN_DELETE or IN_MOVED_FROM. Only the root's own loss counts for a SubTree
                // watcher.
                if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                    if (kind == Kind::Folder || it->second == root)
                        changes |= FWC_GONE;
                    continue;
                }
                if (kind == Kind::SubTree) {
                    if (!(event->mask & IN_ISDIR))
                        continue; // the tree shows folder names only
                    // Collected for Run to walk later: Walk takes lock, which is held here and is
                    // not recursive, so calling it now would deadlock.
                    if ((event->mask & (IN_CREATE | IN_MOVED_TO)) && event->len)
                        newFolders.push_back(Join(it->second, event->name));
                }
                changes |= FWC_CHANGED;
            }
        }
        return changes;
    }

    void Run() {
        // Watching is background work: the lowest priority of the thread.
        setpriority(PRIO_PROCESS, 0, 19);
        if (kind == Kind::SubTree) {
            Walk(root);
            walkDone.store(true);
        }
        pollfd fds[2] = {{inotifyFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        unsigned pending = 0;
        auto burstStart = std::chrono::steady_clock::now();
        while (!quit.load()) {
            int timeout = -1;
            if (pending) {
                const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - burstStart)
                                       .count();
                // The wait is the quiet time, cut to what is left of the burst: 450 ms in, it is
                // min(80, 50) = 50, and past 500 ms it is 0, which makes poll return at once.
                timeout = int(std::max<long long>(0, std::min<long long>(kQuietMs, kBurstMaxMs - spent)));
            }
            const int ready = poll(fds, 2, timeout);
            if (ready < 0 && errno != EINTR)
                break;
            if (quit.load())
                break;
            if (ready > 0 && (fds[1].revents & POLLIN)) {
                std::uint64_t value = 0;
                (void)!read(wakeFd, &value, sizeof value);
            }
            if (ready > 0 && (fds[0].revents & POLLIN)) {
                std::deque<std::string> made;
                const unsigned changes = Drain(made);
                for (const std::string& folder : made)
                    Walk(folder); // a folder moved in may bring its own sub-folders
                // Lost events may have hidden folders made meanwhile.
                if ((changes & FWC_OVERFLOW) && kind == Kind::SubTree)
                    Walk(root);
                // Only the first change of a burst sets its start; moving it with later events
                // would let a steady stream of writes put the report off for ever.
                if (changes && !pending)
                    burstStart = std::chrono::steady_clock::now();
                pending |= changes;
            }
            // A quiet spell (the poll timed out) or a long burst ends it.
            if (pending && (ready == 0 || std::chrono::steady_clock::now() - burstStart >=
                                              std::chrono::milliseconds(kBurstMaxMs))) {
                const unsigned report = pending;
                pending = 0;
                if (callback)
                    callback(report);
            }
        }
    }
};

CFolderWatch::CFolderWatch() = default;

CFolderWatch::~CFolderWatch() {
    Stop();
}

bool CFolderWatch::Start(Kind kind, Callback callback, const std::string& root, std::size_t budget) {
    if (m_state)
        return false;
    auto state = std::make_unique<State>();
    state->kind = kind;
    state->callback = std::move(callback);
    // Drain reads until nothing is left and relies on IN_NONBLOCK for that: a blocking read would
    // hang the thread where wakeFd cannot reach it.
    state->inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    state->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (state->inotifyFd < 0 || state->wakeFd < 0)
        return false;
    if (kind == Kind::SubTree) {
        struct stat st {};
        if (root.empty() || stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
        state->root = root.size() > 1 && root.back() == '/' ? root.substr(0, root.size() - 1) : root;
        state->rootDevice = st.st_dev;
        state->budget = budget ? budget : 1;
    } else {
        state->walkDone.store(true);
    }
    // The heap address stays the same when state is moved into m_state, so the thread can keep it.
    // What Start sets must be in place before the thread begins, since Run reads it without the
    // lock.
    State* raw = state.get();
    state->thread = std::thread([raw] { raw->Run(); });
    m_state = std::move(state);
    return true;
}

// Changes of the old folder that Run has already gathered are still reported after the move, so a
// report can arrive that is not about the new folder.
bool CFolderWatch::SetFolder(const std::string& path) {
    if (!m_state || m_state->kind != Kind::Folder)
        return false;
    std::lock_guard<std::mutex> guard(m_state->lock);
    if (m_state->folderWd >= 0) {
        inotify_rm_watch(m_state->inotifyFd, m_state->folderWd);
        m_state->folders.erase(m_state->folderWd);
        m_state->folderWd = -1;
    }
    if (path.empty())
        return false;
    m_state->folderWd = m_state->AddWatchLocked(path);
    return m_state->folderWd >= 0;
}

bool CFolderWatch::AddFolder(const std::string& path) {
    if (!m_state || m_state->kind != Kind::SubTree || path.empty())
        return false;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != m_state->rootDevice)
        return false;
    std::lock_guard<std::mutex> guard(m_state->lock);
    for (const auto& [wd, folder] : m_state->folders)
        if (folder == path)
            return true;
    return m_state->AddWatchLocked(path) >= 0;
}

void CFolderWatch::Stop() {
    if (!m_state)
        return;
    // quit is set before the write: the woken thread tests it straight after poll, and finding it
    // false would put it back to sleep.
    m_state->quit.store(true);
    const std::uint64_t one = 1;
    (void)!write(m_state->wakeFd, &one, sizeof one);
    if (m_state->thread.joinable())
        m_state->thread.join();
    m_state.reset();
}

bool CFolderWatch::IsRunning() const {
    return m_state != nullptr;
}

std::size_t CFolderWatch::WatchedCount() const {
    if (!m_state)
        return 0;
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->folders.size();
}

bool CFolderWatch::IsWalkDone() const {
    return m_state && m_state->walkDone.load();
}

} // namespace win
