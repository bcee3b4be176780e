// Local sockets between the user's own programs (window endpoints, the
// instance channel): addresses that are never cut short, and connections
// that count only when the other side runs as the same user.
#pragma once

#include <string>
#include <sys/un.h>

#include "platform/base/export.h"

namespace win {

// FALSE when the path does not fit: a cut path could name another socket.
HRBL_BASE_API bool MakeUnixAddress(const std::string& path, sockaddr_un& address);
// TRUE when the peer of a connected socket runs as our effective user.
HRBL_BASE_API bool PeerIsSameUser(int fd);
// A connected socket of the type (SOCK_STREAM, SOCK_SEQPACKET) to the one
// listening at path, or -1 with errno set (ENAMETOOLONG for a path that
// does not fit, EPERM for a peer of another user).
HRBL_BASE_API int ConnectUnixSocket(const std::string& path, int type);

} // namespace win
