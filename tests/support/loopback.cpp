/*
 * Builds a loopback socket address with the port in network byte order, in storage large enough
 * for either family; any family other than AF_INET is treated as IPv6.
 */
#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>

namespace hrbl::testing {

win::SOCKADDR_STORAGE LoopbackAddress(int family, unsigned port, int* length) {
    // Zeroed so that fields not set below, such as the IPv6 scope, hold no stray values.
    win::SOCKADDR_STORAGE address{};
    if (family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&address);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        in->sin_port = htons(static_cast<std::uint16_t>(port));
        *length = sizeof *in;
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_loopback;
        in6->sin6_port = htons(static_cast<std::uint16_t>(port));
        *length = sizeof *in6;
    }
    return address;
}

} // namespace hrbl::testing
