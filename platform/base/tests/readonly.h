// Test helper: makes a folder unwritable for the running test, also when the
// tests run as root (who ignores mode bits), by setting the immutable flag.
// Undone when the helper goes out of scope, so the test root can be removed.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace hrbl::testing {

class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(std::string path) : m_path(std::move(path)) {
        m_ok = ::chmod(m_path.c_str(), 0500) == 0;
        if (m_ok && ::geteuid() == 0)
            m_ok = m_immutable = SetImmutable(true);
    }
    ~ReadOnlyFolder() {
        if (m_immutable)
            SetImmutable(false);
        ::chmod(m_path.c_str(), 0700);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    // False when this system cannot make the folder read-only for us.
    bool Ok() const { return m_ok; }

private:
    bool SetImmutable(bool on) {
        int fd = ::open(m_path.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    std::string m_path;
    bool m_ok = false;
    bool m_immutable = false;
};

} // namespace hrbl::testing
