/*
 * Starts an X server as a child process, reads the display number it picked from a pipe, and
 * exports the environment that sends later clients there. The stop call signals and reaps that
 * child, then zeroes the pid, so a second stop does nothing.
 */
#include "tests/support/privatexvfb.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hrbl::testing {

bool StartPrivateXvfb(const char* screen, PrivateXvfb& server) {
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no signal would come; the changed parent
        // pid shows it.
        if (::getppid() != parent)
            ::_exit(127);
        ::close(fds[0]);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        const std::string fd = std::to_string(fds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    // Reading ends at the newline, or at end of file if the exec fails, because the parent closed
    // its write end. "99" becomes ":99".
    std::string display;
    char c;
    while (pid > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
        display += c;
    ::close(fds[0]);
    if (pid <= 0)
        return false;
    server.pid = pid;
    if (display.empty()) {
        StopPrivateXvfb(server);
        return false;
    }
    server.display = ":" + display;
    ::setenv("DISPLAY", server.display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // No session bus: the desktop's services have no part in these tests.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    return true;
}

void StopPrivateXvfb(PrivateXvfb& server) {
    if (server.pid <= 0)
        return;
    ::kill(server.pid, SIGTERM);
    ::waitpid(server.pid, nullptr, 0);
    server.pid = 0;
}

} // namespace hrbl::testing
