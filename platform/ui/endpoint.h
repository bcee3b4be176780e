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
// command. Kind 2 is WM_COPYDATA: flags (32 bits: 1 a record was given,
// 2 it carries data), dwData (64 bits), then the data bytes; the receiver
// sends WM_COPYDATA to the window on its GUI thread (wParam 0: a window
// handle of another process means nothing here) and answers with what the
// window returned. Other kinds go to the request handler a later layer
// installs.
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
constexpr DWORD kEndpointCopyData = 2;
constexpr DWORD kEndpointReplyBit = 0x80000000;
constexpr DWORD kEndpointMaxPayload = 1u << 20;
// An endpoint that does not answer within this time counts as answering 0.
constexpr DWORD kEndpointAnswerTimeout = 30000;

// The record WM_COPYDATA carries (lParam): valid during the call only.
struct COPYDATASTRUCT {
    ULONG_PTR dwData = 0;
    DWORD cbData = 0;
    void* lpData = nullptr;
};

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

// WM_COPYDATA to the endpoint's window as a sent message: the window's
// answer, or 0 when it cannot be reached or does not answer in time (also
// then *delivered is FALSE). record null sends a record-less message.
// Waiting on a thread with a queue serves what other threads send to it.
HRBL_UI_API LRESULT SendCopyData(const WindowEndpoint& endpoint, const COPYDATASTRUCT* record,
                                 BOOL* delivered = nullptr, DWORD timeoutMs = kEndpointAnswerTimeout);
// The first window of the class (by process id) that answers; FALSE when
// there is none: FindWindow followed by SendMessage(WM_COPYDATA) elsewhere.
HRBL_UI_API BOOL FindWindowEndpoint(const std::string& className, WindowEndpoint* endpoint);
// A text command ("/Quit") with its terminating NUL as the data.
HRBL_UI_API LRESULT SendCopyDataText(const WindowEndpoint& endpoint, const std::string& text,
                                     BOOL* delivered = nullptr);

// "Wait for input idle": WAIT_OBJECT_0 once the process has a window
// endpoint that answers, WAIT_TIMEOUT, or WAIT_FAILED when it ended first.
HRBL_UI_API DWORD WaitForInputIdle(DWORD processId, DWORD timeoutMs);

// Serves the kinds other than "show" on the receiving GUI thread; without a
// handler they answer 0.
using EndpointRequestHandler = std::function<LONGLONG(HWND hwnd, DWORD kind, const std::vector<BYTE>& payload)>;
HRBL_UI_API void SetEndpointRequestHandler(EndpointRequestHandler handler);

} // namespace win
