// The socket calls and the error table. Each call maps errno once, through
// WSAErrorFromErrno, and tells the event dispatcher what it re-enables.
#include "platform/base/winsock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "platform/base/lasterror.h"
#include "platform/base/socketselect.h"

namespace win {
namespace {

// Only WSAStartup and WSACleanup use this count; no socket call consults it.
std::atomic<int> g_startups{0};

// Returns SOCKET_ERROR so that a caller can record the error and return in one statement.
int Fail(int error) {
    WSASetLastError(error);
    return SOCKET_ERROR;
}

// Reads errno at once, so it must directly follow the failed call. Where another call comes
// between, the callers save errno and use Fail instead.
int FailErrno() {
    return Fail(WSAErrorFromErrno(errno));
}

// A null, zero or negative length becomes 0, which keeps a negative int from turning into a huge
// unsigned socklen_t.
socklen_t LengthIn(const int* length) {
    return length && *length > 0 ? static_cast<socklen_t>(*length) : 0;
}

} // namespace

// Scans the table for the first matching row. Several errno values may share one result: EBADF and
// ENOTSOCK both give WSAENOTSOCK (10038), since a SOCKET is a plain descriptor.
int WSAErrorFromErrno(int errnum) {
    struct Row {
        int errnum;
        int error;
    };
    static const Row table[] = {
        {EINTR, WSAEINTR},
        {EBADF, WSAENOTSOCK},
        {ENOTSOCK, WSAENOTSOCK},
        {EACCES, WSAEACCES},
        {EPERM, WSAEACCES},
        {EFAULT, WSAEFAULT},
        {EINVAL, WSAEINVAL},
        {EMFILE, WSAEMFILE},
        {ENFILE, WSAEMFILE},
        {EAGAIN, WSAEWOULDBLOCK},
        {EINPROGRESS, WSAEINPROGRESS},
        {EALREADY, WSAEALREADY},
        {EDESTADDRREQ, WSAEDESTADDRREQ},
        {EMSGSIZE, WSAEMSGSIZE},
        {EPROTOTYPE, WSAEPROTOTYPE},
        {ENOPROTOOPT, WSAENOPROTOOPT},
        {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
        {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
        {EOPNOTSUPP, WSAEOPNOTSUPP},
        {EPFNOSUPPORT, WSAEPFNOSUPPORT},
        {EAFNOSUPPORT, WSAEAFNOSUPPORT},
        {EADDRINUSE, WSAEADDRINUSE},
        {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
        {ENETDOWN, WSAENETDOWN},
        {ENETUNREACH, WSAENETUNREACH},
        {ENETRESET, WSAENETRESET},
        {ECONNABORTED, WSAECONNABORTED},
        {ECONNRESET, WSAECONNRESET},
        {ENOBUFS, WSAENOBUFS},
        {ENOMEM, WSAENOBUFS},
        {EISCONN, WSAEISCONN},
        {ENOTCONN, WSAENOTCONN},
        {ESHUTDOWN, WSAESHUTDOWN},
        {EPIPE, WSAESHUTDOWN},
        {ETOOMANYREFS, WSAETOOMANYREFS},
        {ETIMEDOUT, WSAETIMEDOUT},
        {ECONNREFUSED, WSAECONNREFUSED},
        {ELOOP, WSAELOOP},
        {ENAMETOOLONG, WSAENAMETOOLONG},
        {EHOSTDOWN, WSAEHOSTDOWN},
        {EHOSTUNREACH, WSAEHOSTUNREACH},
    };
    if (errnum == 0)
        return 0;
    // EAGAIN has its row in the table; this test covers systems where EWOULDBLOCK is a different
    // number.
    if (errnum == EWOULDBLOCK)
        return WSAEWOULDBLOCK;
    for (const Row& row : table) {
        if (row.errnum == errnum)
            return row.error;
    }
    return WSASYSCALLFAILURE;
}

// Must be called right after the lookup, because EAI_SYSTEM means that the real cause is still in
// errno. Results without a case of their own become WSANO_RECOVERY.
int WSAErrorFromAddrInfo(int result) {
    switch (result) {
    case 0:
        return 0;
    case EAI_NONAME:
        return WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
        return WSATRY_AGAIN;
    case EAI_FAIL:
        return WSANO_RECOVERY;
#ifdef EAI_NODATA
    case EAI_NODATA:
        return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
        return WSANO_DATA;
#endif
    case EAI_FAMILY:
        return WSAEAFNOSUPPORT;
    case EAI_SOCKTYPE:
        return WSAESOCKTNOSUPPORT;
    case EAI_SERVICE:
        return WSATYPE_NOT_FOUND;
    case EAI_MEMORY:
        return WSA_NOT_ENOUGH_MEMORY;
    case EAI_BADFLAGS:
        return WSAEINVAL;
    case EAI_SYSTEM:
        return WSAErrorFromErrno(errno);
    default:
        return WSANO_RECOVERY;
    }
}

// Failure is returned directly and does not touch the last error. The requested version is echoed
// back without a check, and fields not set here stay zero.
int WSAStartup(WORD versionRequested, WSADATA* data) {
    if (!data)
        return WSAEFAULT;
    std::memset(data, 0, sizeof *data);
    data->wVersion = versionRequested;
    data->wHighVersion = 0x0202;
    std::strcpy(data->szDescription, "BSD sockets");
    std::strcpy(data->szSystemStatus, "Running");
    ++g_startups;
    return 0;
}

int WSACleanup() {
    // A failed exchange reloads count, so the loop retries with the current value and the total
    // never drops below zero. After a successful exchange count keeps the old value: from 1 the
    // total becomes 0 and the call returns 0, while the next call finds 0 and fails with
    // WSANOTINITIALISED.
    int count = g_startups.load();
    while (count > 0 && !g_startups.compare_exchange_weak(count, count - 1)) {
    }
    return count > 0 ? 0 : Fail(WSANOTINITIALISED);
}

int WSAGetLastError() {
    return static_cast<int>(GetLastError());
}

void WSASetLastError(int error) {
    SetLastError(static_cast<DWORD>(error));
}

SOCKET socket(int af, int type, int protocol) {
    // SOCK_CLOEXEC keeps the descriptor from leaking into programs started through exec.
    int fd = ::socket(af, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        FailErrno();
        return INVALID_SOCKET;
    }
    if (af == AF_INET6) {
        int only = 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    }
    detail::NoteSocketCreated(fd);
    return fd;
}

int bind(SOCKET s, const SOCKADDR* name, int namelen) {
    if (::bind(s, name, static_cast<socklen_t>(namelen)) != 0)
        return FailErrno();
    return 0;
}

int listen(SOCKET s, int backlog) {
    if (::listen(s, backlog) != 0)
        return FailErrno();
    detail::NoteListening(s);
    return 0;
}

SOCKET accept(SOCKET s, SOCKADDR* addr, int* addrlen) {
    // On Linux an accepted socket does not inherit O_NONBLOCK, so the listener's mode is read here
    // and passed to accept4.
    int flags = ::fcntl(s, F_GETFL);
    // The peer address lands in a local buffer large enough for any family, so a small or absent
    // caller buffer does not affect the accept itself.
    SOCKADDR_STORAGE peer{};
    socklen_t length = sizeof peer;
    int fd = ::accept4(s, reinterpret_cast<SOCKADDR*>(&peer), &length,
                       SOCK_CLOEXEC | (flags >= 0 && (flags & O_NONBLOCK) ? SOCK_NONBLOCK : 0));
    // Saved now because the Note calls below may change errno.
    int saved = errno;
    if (fd >= 0) {
        detail::NoteSocketCreated(fd);
        if (addr && addrlen) {
            socklen_t room = LengthIn(addrlen);
            // Copies what fits but reports the full length: with room for 8 bytes and a 16-byte
            // IPv4 address, 8 are copied and *addrlen becomes 16.
            std::memcpy(addr, &peer, std::min(room, length));
            *addrlen = static_cast<int>(length);
        }
    }
    // Runs after a failed accept as well, since any accept call re-enables FD_ACCEPT.
    detail::NoteAccept(s, fd >= 0 ? fd : INVALID_SOCKET);
    if (fd < 0) {
        Fail(WSAErrorFromErrno(saved));
        return INVALID_SOCKET;
    }
    return fd;
}

int connect(SOCKET s, const SOCKADDR* name, int namelen) {
    int result = ::connect(s, name, static_cast<socklen_t>(namelen));
    int saved = errno;
    // Only a connect that succeeded or is under way is reported to the dispatcher. The flag passed
    // on is true just for one that completed on a blocking socket; errno was saved first because
    // fcntl may change it.
    if (result == 0 || saved == EINPROGRESS) {
        int flags = ::fcntl(s, F_GETFL);
        detail::NoteConnectStarted(s, result == 0 && flags >= 0 && !(flags & O_NONBLOCK));
    }
    if (result == 0)
        return 0;
    // Under way on a non-blocking socket: Windows calls that "would block".
    return Fail(saved == EINPROGRESS ? WSAEWOULDBLOCK : WSAErrorFromErrno(saved));
}

int send(SOCKET s, const void* buf, int len, int flags) {
    if (len < 0)
        return Fail(WSAEINVAL);
    // MSG_NOSIGNAL turns the signal for a closed connection into a plain EPIPE, handled below.
    ssize_t sent = ::send(s, buf, static_cast<size_t>(len), flags | MSG_NOSIGNAL);
    if (sent >= 0)
        return static_cast<int>(sent);
    int saved = errno;
    // A full send buffer is what arms the next FD_WRITE, so other failures are not noted.
    if (saved == EAGAIN || saved == EWOULDBLOCK)
        detail::NoteSendBlocked(s);
    // EPIPE alone does not say how the connection ended, so the dispatcher picks the error for
    // this socket.
    if (saved == EPIPE)
        return Fail(detail::BrokenPipeError(s));
    return Fail(WSAErrorFromErrno(saved));
}

int recv(SOCKET s, void* buf, int len, int flags) {
    if (len < 0)
        return Fail(WSAEINVAL);
    ssize_t got = ::recv(s, buf, static_cast<size_t>(len), flags);
    int saved = errno;
    // Noted whatever the outcome, because FD_READ rests until recv is called, even if that call
    // finds nothing. errno is saved beforehand for the mapping below.
    detail::NoteReceive(s);
    if (got >= 0)
        return static_cast<int>(got);
    return Fail(WSAErrorFromErrno(saved));
}

int closesocket(SOCKET s) {
    if (s < 0)
        return Fail(WSAENOTSOCK);
    // Must come before close: once closed, the number can be given to a new socket, and the note
    // would then hit the wrong one.
    detail::NoteSocketClosing(s);
    if (::close(s) != 0)
        return FailErrno();
    return 0;
}

int shutdown(SOCKET s, int how) {
    if (::shutdown(s, how) != 0)
        return FailErrno();
    // Noted only after success, so the dispatcher does not record a shutdown that never took
    // place.
    detail::NoteShutdown(s, how);
    return 0;
}

int getsockname(SOCKET s, SOCKADDR* name, int* namelen) {
    if (!name || !namelen)
        return Fail(WSAEFAULT);
    // The length goes in as the buffer's size and comes back as the address's real size, which can
    // be larger than the buffer if the address was cut.
    socklen_t length = LengthIn(namelen);
    if (::getsockname(s, name, &length) != 0)
        return FailErrno();
    *namelen = static_cast<int>(length);
    return 0;
}

int getpeername(SOCKET s, SOCKADDR* name, int* namelen) {
    if (!name || !namelen)
        return Fail(WSAEFAULT);
    socklen_t length = LengthIn(namelen);
    if (::getpeername(s, name, &length) != 0)
        return FailErrno();
    *namelen = static_cast<int>(length);
    return 0;
}

int setsockopt(SOCKET s, int level, int optname, const void* optval, int optlen) {
    if (::setsockopt(s, level, optname, optval, static_cast<socklen_t>(optlen)) != 0)
        return FailErrno();
    return 0;
}

int getsockopt(SOCKET s, int level, int optname, void* optval, int* optlen) {
    if (!optval || !optlen)
        return Fail(WSAEFAULT);
    // LengthIn gives the room in optval; *optlen is overwritten only on success.
    socklen_t length = LengthIn(optlen);
    if (::getsockopt(s, level, optname, optval, &length) != 0)
        return FailErrno();
    *optlen = static_cast<int>(length);
    return 0;
}

int ioctlsocket(SOCKET s, long cmd, u_long* argp) {
    if (!argp)
        return Fail(WSAEFAULT);
    // The commands are unsigned constants on some systems, so both are cast to long to match cmd.
    if (cmd == static_cast<long>(FIONREAD)) {
        int waiting = 0;
        if (::ioctl(s, FIONREAD, &waiting) != 0)
            return FailErrno();
        *argp = static_cast<u_long>(waiting < 0 ? 0 : waiting);
        return 0;
    }
    if (cmd == static_cast<long>(FIONBIO)) {
        int flags = ::fcntl(s, F_GETFL);
        if (flags < 0)
            return FailErrno();
        // Refused before any flag changes, so a selected socket keeps its mode.
        if (!*argp && detail::IsSelected(s))
            return Fail(WSAEINVAL); // events need a non-blocking socket
        // Only O_NONBLOCK changes; the other status flags are written back as read.
        flags = *argp ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
        if (::fcntl(s, F_SETFL, flags) != 0)
            return FailErrno();
        return 0;
    }
    return Fail(WSAEINVAL);
}

// Unlike the socket calls, this returns the error number itself rather than SOCKET_ERROR. The
// mapping wraps the lookup directly so that errno is still fresh for EAI_SYSTEM.
int getaddrinfo(const char* node, const char* service, const ADDRINFOA* hints, ADDRINFOA** result) {
    if (!result) {
        WSASetLastError(WSAEFAULT);
        return WSAEFAULT;
    }
    *result = nullptr;
    int error = WSAErrorFromAddrInfo(::getaddrinfo(node, service, hints, result));
    // A failed lookup may leave the pointer undefined, so it is reset and the caller can pass it
    // to freeaddrinfo either way.
    if (error) {
        *result = nullptr;
        WSASetLastError(error);
    }
    return error;
}

void freeaddrinfo(ADDRINFOA* list) {
    // The system's freeaddrinfo is not required to accept null, so null is filtered out here.
    if (list)
        ::freeaddrinfo(list);
}

} // namespace win
