// Test helper: makes a folder unreadable for the running test, also when the
// tests run as root (who reads past mode bits), by dropping the calling
// thread's capabilities to override them for the helper's scope. Threads
// started meanwhile inherit that, so a worker is refused as well. Another
// mode (0555: readable, not writable) limits the folder the same way.
#pragma once

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

namespace hrbl::testing {

class UnreadableFolder {
public:
    explicit UnreadableFolder(std::string path, mode_t mode = 0) : m_path(std::move(path)) {
        ::chmod(m_path.c_str(), mode);
        if (::geteuid() == 0 && ::syscall(SYS_capget, &m_header, m_saved) == 0) {
            __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
            lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
            m_lowered = ::syscall(SYS_capset, &m_header, lowered) == 0;
        }
    }
    ~UnreadableFolder() {
        if (m_lowered)
            ::syscall(SYS_capset, &m_header, m_saved);
        ::chmod(m_path.c_str(), 0700);
    }
    UnreadableFolder(const UnreadableFolder&) = delete;
    UnreadableFolder& operator=(const UnreadableFolder&) = delete;
    // False when the folder still reads (a root without the capability calls).
    bool Ok() const {
        int fd = ::open(m_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
        return fd < 0;
    }

private:
    std::string m_path;
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
    bool m_lowered = false;
};

} // namespace hrbl::testing
