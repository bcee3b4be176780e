// Named mutexes and events over per-user lock files.
//
// Files live in <runtime folder>/objects/: "<escaped name>.mutex" is the
// ownership lock (exclusive flock while a thread of some process owns the
// mutex; it holds the owner's pid, and "" after a clean release), and
// "<escaped name>.<kind>.open" is the existence lock (a shared flock per
// process that has the object open). Names are escaped byte by byte so any
// name is one file name.
#include "platform/base/namedobjects.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "platform/base/folders.h"
#include "platform/base/kernelobject.h"
#include "platform/base/lasterror.h"
#include "platform/base/messages.h"

namespace win {

std::string NamedObjectPath(const char* name, const char* kind) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string folder = RuntimeFolder();
    if (folder.empty())
        return std::string();
    folder += "/objects";
    std::string file;
    for (const char* p = name; *p; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
            file += static_cast<char>(c);
        } else {
            file += '%';
            file += kHex[c >> 4];
            file += kHex[c & 15];
        }
    }
    return folder + "/" + file + "." + kind;
}

namespace {

int OpenLockFile(const std::string& path) {
    if (path.empty())
        return -1;
    std::string folder = path.substr(0, path.rfind('/'));
    if (!CreateFolderPath(folder, 0700))
        return -1;
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

bool TryFlock(int fd, int operation) {
    for (;;) {
        if (::flock(fd, operation | LOCK_NB) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

// Holds the shared existence lock of a name for as long as the process has
// the object open; tells whether another process had it open first.
class Presence {
public:
    explicit Presence(const std::string& path) : m_fd(OpenLockFile(path)) {
        if (m_fd < 0)
            return;
        // Exclusive succeeds only when no other process holds the name.
        m_others = !TryFlock(m_fd, LOCK_EX);
        while (::flock(m_fd, LOCK_SH) != 0 && errno == EINTR) {
        }
    }
    ~Presence() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Presence(const Presence&) = delete;
    Presence& operator=(const Presence&) = delete;
    bool OthersHadIt() const { return m_others; }

    // Whether any other process has the name open, without opening it.
    static bool Exists(const std::string& path) {
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return false;
        bool held = !TryFlock(fd, LOCK_EX);
        ::close(fd);
        return held;
    }

private:
    int m_fd = -1;
    bool m_others = false;
};

class NamedMutex;

// Mutexes the calling thread owns, abandoned when the thread ends.
struct OwnedMutexes {
    DWORD thread = 0;
    std::vector<std::weak_ptr<NamedMutex>> list;
    ~OwnedMutexes();
};
thread_local OwnedMutexes t_owned;

class NamedMutex final : public detail::KernelObject, public std::enable_shared_from_this<NamedMutex> {
public:
    explicit NamedMutex(const std::string& name)
        : m_presence(NamedObjectPath(name.c_str(), "mutex.open")),
          m_fd(OpenLockFile(NamedObjectPath(name.c_str(), "mutex"))) {}
    ~NamedMutex() override {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool Usable() const { return m_fd >= 0; }
    bool OthersHadIt() const { return m_presence.OthersHadIt(); }

    // Lock held.
    bool IsSignalled() const override {
        if (m_owner == GetCurrentThreadId())
            return true;
        if (m_owner != 0)
            return false;
        if (!m_fileHeld) {
            if (!TryFlock(m_fd, LOCK_EX))
                return false;
            m_fileHeld = true;
        }
        return true;
    }
    bool Take() override {
        DWORD self = GetCurrentThreadId();
        if (m_owner == self) {
            ++m_count;
            return false;
        }
        bool abandoned = m_abandoned || PreviousOwnerDied();
        m_abandoned = false;
        m_owner = self;
        m_count = 1;
        WriteOwner(std::to_string(::getpid()));
        t_owned.thread = self;
        auto& list = t_owned.list;
        list.erase(std::remove_if(list.begin(), list.end(), [](const auto& w) { return w.expired(); }), list.end());
        list.push_back(weak_from_this());
        return abandoned;
    }
    bool NeedsPolling() const override { return true; }
    void WaitEnded() override {
        // A look that was not followed by a take must not keep others out.
        if (m_owner == 0 && m_fileHeld) {
            ::flock(m_fd, LOCK_UN);
            m_fileHeld = false;
        }
    }

    // Lock held.
    bool Release() {
        if (m_owner != GetCurrentThreadId())
            return false;
        if (--m_count == 0)
            Drop(false);
        return true;
    }
    // Lock held: the thread ended; when it still owns the mutex, it is abandoned.
    void Abandon(DWORD thread) {
        if (m_owner == 0 || m_owner != thread)
            return;
        m_abandoned = true;
        Drop(true);
    }

private:
    bool PreviousOwnerDied() const {
        char buffer[32];
        ssize_t got = ::pread(m_fd, buffer, sizeof buffer, 0);
        return got > 0;
    }
    void WriteOwner(const std::string& text) {
        if (::ftruncate(m_fd, 0) != 0)
            return;
        if (!text.empty() && ::pwrite(m_fd, text.data(), text.size(), 0) < 0)
            return;
    }
    void Drop(bool abandoned) {
        // An abandoned mutex keeps a pid in its file, so another process
        // that takes it next also hears that it was abandoned.
        if (!abandoned)
            WriteOwner(std::string());
        m_owner = 0;
        m_count = 0;
        ::flock(m_fd, LOCK_UN);
        m_fileHeld = false;
        WakeWaiters();
    }

    Presence m_presence;
    int m_fd;
    DWORD m_owner = 0;
    unsigned m_count = 0;
    bool m_abandoned = false;
    mutable bool m_fileHeld = false;
};

OwnedMutexes::~OwnedMutexes() {
    std::lock_guard<std::mutex> lock(detail::SyncLock());
    for (auto& weak : list)
        if (auto mutex = weak.lock())
            mutex->Abandon(thread);
}

// The in-process event of a name, and its presence across processes.
class NamedEvent final : public detail::EventObject {
public:
    NamedEvent(const std::string& name, bool manualReset, bool signalled)
        : EventObject(manualReset, signalled), m_presence(NamedObjectPath(name.c_str(), "event.open")) {}
    bool OthersHadIt() const { return m_presence.OthersHadIt(); }

private:
    Presence m_presence;
};

// Objects this process has open, by the file that names them: a name in
// another runtime folder is another object.
struct NameTable {
    std::mutex lock;
    std::map<std::string, std::weak_ptr<NamedMutex>> mutexes;
    std::map<std::string, std::weak_ptr<NamedEvent>> events;
};

NameTable& Names() {
    static NameTable* table = new NameTable;
    return *table;
}

// Without a runtime folder the objects are this process's alone, by name.
std::string TableKey(const char* name, const char* kind) {
    std::string path = NamedObjectPath(name, kind);
    return path.empty() ? std::string(kind) + ":" + name : path;
}

} // namespace

HANDLE CreateMutex(void*, BOOL initialOwner, const char* name) {
    if (!name || !*name) {
        SetLastError(static_cast<DWORD>(ERROR_NOT_SUPPORTED));
        return nullptr;
    }
    NameTable& names = Names();
    std::shared_ptr<NamedMutex> mutex;
    bool existed = false;
    {
        std::lock_guard<std::mutex> guard(names.lock);
        mutex = names.mutexes[TableKey(name, "mutex")].lock();
        existed = mutex != nullptr;
        if (!mutex) {
            mutex = std::make_shared<NamedMutex>(name);
            if (!mutex->Usable()) {
                SetLastError(static_cast<DWORD>(ERROR_ACCESS_DENIED));
                return nullptr;
            }
            names.mutexes[TableKey(name, "mutex")] = mutex;
            existed = mutex->OthersHadIt();
        }
    }
    if (!existed && initialOwner) {
        std::lock_guard<std::mutex> lock(detail::SyncLock());
        if (mutex->IsSignalled())
            mutex->Take();
        else
            mutex->WaitEnded();
    }
    HANDLE handle = detail::NewHandle(mutex);
    SetLastError(existed ? static_cast<DWORD>(ERROR_ALREADY_EXISTS) : 0);
    return handle;
}

HANDLE OpenMutex(DWORD, BOOL, const char* name) {
    if (!name || !*name) {
        SetLastError(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(Names().lock);
        auto it = Names().mutexes.find(TableKey(name, "mutex"));
        if (it != Names().mutexes.end())
            if (auto mutex = it->second.lock())
                return detail::NewHandle(mutex);
    }
    if (!Presence::Exists(NamedObjectPath(name, "mutex.open"))) {
        SetLastError(static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        return nullptr;
    }
    HANDLE handle = CreateMutex(nullptr, FALSE, name);
    if (handle)
        SetLastError(0);
    return handle;
}

BOOL ReleaseMutex(HANDLE handle) {
    std::lock_guard<std::mutex> lock(detail::SyncLock());
    auto* mutex = dynamic_cast<NamedMutex*>(detail::LookupLocked(handle));
    if (!mutex) {
        SetLastError(static_cast<DWORD>(ERROR_INVALID_HANDLE));
        return FALSE;
    }
    if (!mutex->Release()) {
        SetLastError(static_cast<DWORD>(ERROR_NOT_OWNER));
        return FALSE;
    }
    return TRUE;
}

HANDLE CreateNamedEvent(BOOL manualReset, BOOL initialState, const char* name) {
    NameTable& names = Names();
    std::shared_ptr<NamedEvent> event;
    bool existed = false;
    {
        std::lock_guard<std::mutex> guard(names.lock);
        event = names.events[TableKey(name, "event")].lock();
        existed = event != nullptr;
        if (!event) {
            event = std::make_shared<NamedEvent>(name, manualReset != FALSE, initialState != FALSE);
            names.events[TableKey(name, "event")] = event;
            existed = event->OthersHadIt();
        }
    }
    HANDLE handle = detail::NewHandle(event);
    SetLastError(existed ? static_cast<DWORD>(ERROR_ALREADY_EXISTS) : 0);
    return handle;
}

} // namespace win
