/*
 * Builds Unix socket addresses and opens connections, handing out a descriptor only after the
 * kernel's peer credentials match this process's effective user.
 */
#include "platform/base/unixsocket.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace win {

bool MakeUnixAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The terminating NUL needs room too: with Linux's 108-byte sun_path, 107 characters fit and
    // 108 do not.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool PeerIsSameUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

int ConnectUnixSocket(const std::string& path, int type) {
    sockaddr_un address;
    if (!MakeUnixAddress(path, address)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // close can overwrite errno, so connect's own error is carried across it.
        int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    if (!PeerIsSameUser(fd)) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

} // namespace win
