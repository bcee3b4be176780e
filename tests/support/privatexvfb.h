// A private Xvfb for the tests that need a real X server, on a display no
// other server uses. It dies with the test process and never holds the
// test's output open, so a test that dies cannot keep its runner waiting.
#pragma once

#include <string>
#include <sys/types.h>

namespace hrbl::testing {

struct PrivateXvfb {
    pid_t pid = 0;
    std::string display; // ":N"
};

// Starts the server with the screen ("800x400x24") and points DISPLAY, the
// Qt platform (xcb) and the session bus (none) at it; false when it cannot start.
bool StartPrivateXvfb(const char* screen, PrivateXvfb& server);
void StopPrivateXvfb(PrivateXvfb& server);

} // namespace hrbl::testing
