/*
 * Runs the server as a forked Python child and treats a successful loopback connection as the sign
 * that it is ready. A caller takes a port from FreePort, passes it to StartServer and later gives
 * the returned pid to StopServer, which ends and reaps the child.
 */
#include "bench/anonymousserver.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

// The port stays zero in the bind, so the kernel picks an unused one and getsockname writes it
// back into address.
int FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

static bool Accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}


pid_t StartServer(const std::string& folder, int port) {
    static const char* const kScript =
        "import logging, sys\n"
        "from pyftpdlib.authorizers import DummyAuthorizer\n"
        "from pyftpdlib.handlers import FTPHandler\n"
        "from pyftpdlib.servers import FTPServer\n"
        "logging.disable(logging.CRITICAL)\n"
        "a = DummyAuthorizer(); a.add_anonymous(sys.argv[1])\n"
        "FTPHandler.authorizer = a\n"
        "FTPServer(('127.0.0.1', int(sys.argv[2])), FTPHandler).serve_forever()\n";
    const std::string portText = std::to_string(port);
    pid_t pid = ::fork();
    // If exec fails, _exit ends the child without running the exit handlers or flushing the stdio
    // buffers it inherited from the parent.
    if (pid == 0) {
        ::execl("/usr/bin/python3", "python3", "-c", kScript, folder.c_str(), portText.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Up to 200 tries with 25 ms pauses give the server about five seconds; a failed fork skips
    // the loop.
    for (int i = 0; i < 200 && pid > 0; ++i) {
        if (Accepts(port))
            return pid;
        int status = 0;
        // WNOHANG yields 0 while the child runs; a match means it has exited and is already
        // reaped.
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return -1;
        ::usleep(25000);
    }
    return -1;
}

void StopServer(pid_t pid) {
    // StartServer's -1 must not reach kill, where it would signal every process the user may
    // signal.
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

} // namespace bench
