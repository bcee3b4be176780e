// Endpoints of top-level windows between programs: each top-level window
// with a class name listens on "<class>.<pid>.sock" in the per-user folder
// $XDG_RUNTIME_DIR/harborline/win (0700), so other programs of the user can
// find it by class (several windows of one class may exist, one per
// process), ask it to show and raise itself, and, later, send it data.
//
// Wire format of one request (little-endian): magic "HLBW" (0x57424C48),
// kind (32 bits), payload length (32 bits, at most 1 MiB), payload. The
// answer has the same header with the kind's top bit set and an 8-byte
// signed result as payload. Kind 1 is "show": payload the 32-bit show
// command. Other kinds go to the request handler a later layer installs.
//
// Trust: the folder is the user's own and 0700; both sides check the peer's
// user (SO_PEERCRED) and drop a connection of anyone else.
//
// Threads: endpoints are opened, served and closed on the GUI thread.
// Finding and calling may run on any thread; calling a window of our own
// process from its GUI thread is handled directly.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/ui/ui.h"

namespace win {

constexpr DWORD kEndpointMagic = 0x57424C48;
constexpr DWORD kEndpointShow = 1;
constexpr DWORD kEndpointReplyBit = 0x80000000;
constexpr DWORD kEndpointMaxPayload = 1u << 20;
// An endpoint that does not answer within this time counts as answering 0.
constexpr DWORD kEndpointAnswerTimeout = 30000;

struct WindowEndpoint {
    DWORD processId = 0;
    std::string className;
    std::string path;
};

// The folder of the endpoints, made 0700 on first use; empty when it cannot
// be made or is not ours.
HRBL_UI_API std::string WindowEndpointFolder();
// GUI thread. False when the socket cannot be made (the window then simply
// cannot be found by other programs).
HRBL_UI_API bool OpenWindowEndpoint(HWND hwnd, const std::string& className);
HRBL_UI_API void CloseWindowEndpoint(HWND hwnd);

// The endpoints of a class that answer, ours included, in the order of
// their process ids; endpoints nobody listens on any more are removed.
HRBL_UI_API std::vector<WindowEndpoint> FindWindowEndpoints(const std::string& className);
// One request and its answer; FALSE when the endpoint cannot be reached or
// does not answer in time (result 0).
HRBL_UI_API BOOL CallWindowEndpoint(const WindowEndpoint& endpoint, DWORD kind, const std::vector<BYTE>& payload,
                                    LONGLONG* result, DWORD timeoutMs = kEndpointAnswerTimeout);
// The receiver shows the window with the command and raises it.
HRBL_UI_API BOOL ShowWindowEndpoint(const WindowEndpoint& endpoint, int showCmd);

// Serves the kinds other than "show" on the receiving GUI thread; without a
// handler they answer 0.
using EndpointRequestHandler = std::function<LONGLONG(HWND hwnd, DWORD kind, const std::vector<BYTE>& payload)>;
HRBL_UI_API void SetEndpointRequestHandler(EndpointRequestHandler handler);

} // namespace win
