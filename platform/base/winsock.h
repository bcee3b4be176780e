// Windows Sockets 2 over BSD sockets, IPv4 and IPv6: handles, calls and
// error numbers, network events posted to a window (WSAAsyncSelect) and name
// lookups that run off-thread and post their result to a window.
//
// Model:
// - A SOCKET is the descriptor itself. Sockets start blocking, as on
//   Windows; WSAAsyncSelect makes a socket non-blocking for good. Address
//   families, socket types, option levels and names, and the FIONREAD /
//   FIONBIO commands are the system's own values. IPv6 sockets are made
//   IPv6-only, so that one port can be bound once per family.
// - Errors: a failing call leaves a Windows Sockets error number (10035
//   WSAEWOULDBLOCK ...) as the calling thread's last error (the same value
//   GetLastError reads), mapped from errno in one table (WSAErrorFromErrno).
//   A non-blocking connect under way is WSAEWOULDBLOCK, as on Windows.
// - Network events: WSAAsyncSelect(s, hwnd, message, events) is served by
//   the calling thread's loop, which must own hwnd. Readiness becomes the
//   event codes below, posted as (message, wParam = s, lParam = event |
//   error << 16) into the thread's one ordered queue. Each event is posted
//   once and then rests until its re-enabling call: FD_READ until recv,
//   FD_ACCEPT until accept, FD_WRITE until a send fails with WSAEWOULDBLOCK
//   (and once after a connect completes, an accept, or a WSAAsyncSelect of a
//   connected socket), FD_CONNECT once per connect (its error in the high
//   word), FD_CLOSE once. FD_CLOSE of a peer's close comes after the FD_READ
//   for the data still held, never before it; the data may still be unread
//   then. A reset gives FD_CLOSE with its error. Selecting again replaces
//   the earlier selection and re-examines every event.
// - A selected socket is used and closed on its selecting thread: that is
//   where its watch lives (re-enabling calls made elsewhere take effect with
//   the next event of that thread).
// - Lookups: WSAAsyncGetHostByName (IPv4, a HOSTENT built in the caller's
//   buffer) and WSAAsyncGetAddrInfo (any family, an address list handed to
//   the caller) run on a thread of their own and post (message, wParam =
//   the request handle, lParam = buffer length | error << 16). Until the
//   message is posted WSACancelAsyncRequest stops the request, after which
//   the caller's buffer or result pointer is never touched again.
#pragma once

#include <cstdint>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "platform/base/export.h"
#include "platform/base/types.h"

namespace win {

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;
using u_long = std::uint32_t;

using SOCKADDR = ::sockaddr;
using SOCKADDR_IN = ::sockaddr_in;
using SOCKADDR_IN6 = ::sockaddr_in6;
using SOCKADDR_STORAGE = ::sockaddr_storage;
using ADDRINFOA = ::addrinfo;
using HOSTENT = ::hostent;

constexpr int SD_RECEIVE = 0;
constexpr int SD_SEND = 1;
constexpr int SD_BOTH = 2;

// Network events.
constexpr long FD_READ = 0x01;
constexpr long FD_WRITE = 0x02;
constexpr long FD_OOB = 0x04; // accepted in a mask, never reported
constexpr long FD_ACCEPT = 0x08;
constexpr long FD_CONNECT = 0x10;
constexpr long FD_CLOSE = 0x20;
constexpr long FD_ALL_EVENTS = 0x3F;

// Windows Sockets error numbers.
constexpr int WSA_NOT_ENOUGH_MEMORY = 8;
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEPFNOSUPPORT = 10046;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETOOMANYREFS = 10059;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAELOOP = 10062;
constexpr int WSAENAMETOOLONG = 10063;
constexpr int WSAEHOSTDOWN = 10064;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSASYSCALLFAILURE = 10107;
constexpr int WSATYPE_NOT_FOUND = 10109;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

// The buffer size that always holds a looked-up host.
constexpr int MAXGETHOSTSTRUCT = 1024;

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
};

constexpr LPARAM WSAMAKESELECTREPLY(unsigned event, unsigned error) {
    return static_cast<LPARAM>((event & 0xFFFF) | ((error & 0xFFFF) << 16));
}
constexpr unsigned WSAGETSELECTEVENT(LPARAM lParam) {
    return static_cast<unsigned>(lParam) & 0xFFFF;
}
constexpr unsigned WSAGETSELECTERROR(LPARAM lParam) {
    return (static_cast<unsigned>(lParam) >> 16) & 0xFFFF;
}
constexpr LPARAM WSAMAKEASYNCREPLY(unsigned buflen, unsigned error) {
    return WSAMAKESELECTREPLY(buflen, error);
}
constexpr unsigned WSAGETASYNCBUFLEN(LPARAM lParam) {
    return WSAGETSELECTEVENT(lParam);
}
constexpr unsigned WSAGETASYNCERROR(LPARAM lParam) {
    return WSAGETSELECTERROR(lParam);
}

// Counted for form's sake: sockets work without it.
HRBL_BASE_API int WSAStartup(WORD versionRequested, WSADATA* data);
HRBL_BASE_API int WSACleanup();
HRBL_BASE_API int WSAGetLastError();
HRBL_BASE_API void WSASetLastError(int error);
// The one errno -> Windows Sockets table; WSASYSCALLFAILURE for the rest.
HRBL_BASE_API int WSAErrorFromErrno(int errnum);
// getaddrinfo's EAI_* results as Windows Sockets errors.
HRBL_BASE_API int WSAErrorFromAddrInfo(int result);

HRBL_BASE_API SOCKET socket(int af, int type, int protocol);
HRBL_BASE_API int bind(SOCKET s, const SOCKADDR* name, int namelen);
HRBL_BASE_API int listen(SOCKET s, int backlog);
// The new socket takes the listening socket's blocking mode and selection.
HRBL_BASE_API SOCKET accept(SOCKET s, SOCKADDR* addr, int* addrlen);
HRBL_BASE_API int connect(SOCKET s, const SOCKADDR* name, int namelen);
// Never raises SIGPIPE.
HRBL_BASE_API int send(SOCKET s, const void* buf, int len, int flags);
HRBL_BASE_API int recv(SOCKET s, void* buf, int len, int flags);
HRBL_BASE_API int closesocket(SOCKET s);
HRBL_BASE_API int shutdown(SOCKET s, int how);
HRBL_BASE_API int getsockname(SOCKET s, SOCKADDR* name, int* namelen);
HRBL_BASE_API int getpeername(SOCKET s, SOCKADDR* name, int* namelen);
HRBL_BASE_API int setsockopt(SOCKET s, int level, int optname, const void* optval, int optlen);
HRBL_BASE_API int getsockopt(SOCKET s, int level, int optname, void* optval, int* optlen);
// FIONBIO (non-zero: non-blocking; a selected socket cannot go back) and
// FIONREAD (bytes waiting).
HRBL_BASE_API int ioctlsocket(SOCKET s, long cmd, u_long* argp);
// 0 or a Windows Sockets error (also left as the last error).
HRBL_BASE_API int getaddrinfo(const char* node, const char* service, const ADDRINFOA* hints, ADDRINFOA** result);
HRBL_BASE_API void freeaddrinfo(ADDRINFOA* list);

// 0 or SOCKET_ERROR. events 0 ends the selection (the socket stays
// non-blocking).
HRBL_BASE_API int WSAAsyncSelect(SOCKET s, HWND hwnd, UINT message, long events);

using GetAddrInfoProc = int (*)(const char* node, const char* service, const ADDRINFOA* hints, ADDRINFOA** result);
using FreeAddrInfoProc = void (*)(ADDRINFOA* list);

// The request handle, or null (last error set). On success the message's
// low word is the length of the HOSTENT built in buf; WSAENOBUFS gives the
// length needed.
HRBL_BASE_API HANDLE WSAAsyncGetHostByName(HWND hwnd, UINT message, const char* name, char* buf, int buflen);
// As above for getaddrinfo: on success *result gets the list (the caller's
// to free with `release`) before the message is posted. The lookup runs
// through `resolve`/`release` when given (a resolver bound at run time),
// else through getaddrinfo/freeaddrinfo above.
HRBL_BASE_API HANDLE WSAAsyncGetAddrInfo(HWND hwnd, UINT message, const char* node, const char* service,
                                         const ADDRINFOA* hints, ADDRINFOA** result,
                                         GetAddrInfoProc resolve = nullptr, FreeAddrInfoProc release = nullptr);
// 0 when the request was stopped in time; SOCKET_ERROR with WSAEALREADY
// when it has completed (its message is posted or on its way), WSAEINVAL
// for a handle never issued.
HRBL_BASE_API int WSACancelAsyncRequest(HANDLE request);

} // namespace win
