// Loopback socket addresses for tests that talk to peers of their own.
#pragma once

#include "platform/base/winsock.h"

namespace hrbl::testing {

// 127.0.0.1 (AF_INET) or ::1 (AF_INET6) with the port; *length gets the
// address's size.
win::SOCKADDR_STORAGE LoopbackAddress(int family, unsigned port, int* length);

} // namespace hrbl::testing
