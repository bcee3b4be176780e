// A local pyftpdlib serving one folder to anonymous, read only, for the
// benchmarks that list a large folder. A child process stopped by its id.
#pragma once

#include <string>
#include <sys/types.h>

namespace bench {

// A loopback port nothing listens on now.
int FreePort();
// The server's pid once it accepts, -1 when it does not come up.
pid_t StartServer(const std::string& folder, int port);
void StopServer(pid_t pid);

} // namespace bench
