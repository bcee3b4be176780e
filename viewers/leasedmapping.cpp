// The lease's break notice arrives as a real-time signal aimed at the
// opening thread; its handler only writes the descriptor's number to a pipe
// that a socket notifier of that thread reads, where the owner is found.
#include "viewers/leasedmapping.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace {

int g_pipe[2] = {-1, -1};
std::map<int, CLeasedMapping*>& Owners() {
    static std::map<int, CLeasedMapping*> owners;
    return owners;
}

int LeaseSignal() {
    return SIGRTMIN + 3;
}

void OnLeaseSignal(int, siginfo_t* info, void*) {
    const int saved = errno;
    const int fd = info ? info->si_fd : -1;
    if (g_pipe[1] >= 0)
        [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &fd, sizeof fd);
    errno = saved;
}

} // namespace

struct CLeasedMapping::Notifier {
    // Made once, on the first opening thread.
    static bool Ensure() {
        static QSocketNotifier* notifier = nullptr;
        if (notifier)
            return true;
        if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return false;
        struct sigaction action {};
        action.sa_sigaction = OnLeaseSignal;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        if (::sigaction(LeaseSignal(), &action, nullptr) != 0)
            return false;
        notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read);
        QObject::connect(notifier, &QSocketNotifier::activated, [] {
            int fd = -1;
            while (::read(g_pipe[0], &fd, sizeof fd) == static_cast<ssize_t>(sizeof fd))
                CLeasedMapping::Dispatch(fd);
        });
        return true;
    }
};

CLeasedMapping::CLeasedMapping() = default;

CLeasedMapping::~CLeasedMapping() {
    Close();
}

void CLeasedMapping::Dispatch(int fd) {
    auto it = Owners().find(fd);
    if (it == Owners().end())
        return;
    CLeasedMapping* owner = it->second;
    if (owner->OnBreak)
        owner->OnBreak(); // may close and delete the mapping
    // Whatever the owner did, the other program may go on now.
    it = Owners().find(fd);
    if (it != Owners().end() && it->second == owner)
        owner->Close();
}

bool CLeasedMapping::Open(const std::string& path, std::uint64_t size) {
    Close();
    if (size == 0 || size > SIZE_MAX || !Notifier::Ensure())
        return false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    f_owner_ex owner{F_OWNER_TID, static_cast<pid_t>(::syscall(SYS_gettid))};
    struct stat st {};
    bool ok = ::fcntl(fd, F_SETSIG, LeaseSignal()) == 0 && ::fcntl(fd, F_SETOWN_EX, &owner) == 0 &&
              ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    // The size is checked again under the lease: it cannot change from here on.
    ok = ok && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == size;
    void* data = ok ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    if (data == MAP_FAILED) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        ::close(fd);
        return false;
    }
    m_nFd = fd;
    m_pData = static_cast<std::uint8_t*>(data);
    m_nSize = static_cast<std::size_t>(size);
    Owners()[fd] = this;
    return true;
}

void CLeasedMapping::Close() {
    if (m_pData)
        ::munmap(m_pData, m_nSize);
    if (m_nFd >= 0) {
        Owners().erase(m_nFd);
        ::fcntl(m_nFd, F_SETLEASE, F_UNLCK);
        ::close(m_nFd);
    }
    m_nFd = -1;
    m_pData = nullptr;
    m_nSize = 0;
}
