// Window messages and per-thread message queues.
//
// Model:
// - Every thread that uses a queue has one (made on first use; a CWinThread
//   gets its queue before its thread starts, so messages posted right after
//   CreateThread are kept). The queue dies with its thread: what it still
//   holds is dropped and freed, senders waiting on it get 0, its windows and
//   timers go with it.
// - A window handle is an id in one process-wide table: slot, generation and
//   the id of its class's message map. A stale handle never matches a reused
//   slot, and still names the map, so a message posted to a window that is
//   gone is freed as that window would have freed it.
// - Ownership: a pointer carried in a posted or sent message belongs to the
//   receiver from the call on, also when the call fails because the target is
//   gone (the payload is then freed by the freer the target's map declares
//   for that number). A sender never frees after posting. Broadcasts carry no
//   owned payload.
// - Order on a thread: messages sent from other threads first, then posted
//   messages in the order they were posted (descriptor-watch callbacks post
//   into the same order, see fdwatch.h), then WM_QUIT, then WM_TIMER of due
//   timers. A timer is either due or not: it never piles up ticks.
// - SendMessage on the window's own thread calls the window procedure
//   directly; from another thread it queues the call and blocks, serving
//   messages sent to its own thread meanwhile, so two threads sending to each
//   other do not deadlock. No lock is held while any handler runs.
// - SendMessageInOrder is that send with the order of a post: from another
//   thread it waits behind every message already posted to the receiving
//   thread (those the caller posted among them) and is served before what
//   is posted after it, so a sender that posts some messages and then sends
//   one is handled in the order it sent them. A plain SendMessage from
//   another thread does the same while that thread's own earlier posts to
//   the receiving thread are still queued: a thread's messages to another
//   thread are handled in the order it issued them.
// - The thread that owns the Qt application object runs Qt's event loop; its
//   queue is served from there, also inside nested Qt loops (modal dialogs),
//   and GetMessage on that thread keeps Qt's events flowing while it waits.
#pragma once

#include <functional>
#include <vector>

#include "platform/base/cmdtarget.h"
#include "platform/base/export.h"
#include "platform/base/types.h"

namespace win {

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};

using TIMERPROC = void (*)(HWND hwnd, UINT message, UINT_PTR id, DWORD time);

// System message numbers used here.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_COMMAND = 0x0111; // wParam: command or control id in the low word
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;
// Registered messages: RegisterWindowMessage hands out numbers from here.
constexpr UINT WM_REGISTERED_FIRST = 0xC000;

// Show commands (ShowWindow and window placements).
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWMINNOACTIVE = 7;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;

inline const HWND HWND_BROADCAST = reinterpret_cast<HWND>(std::uintptr_t{0xFFFF});
inline const HWND HWND_MESSAGE = reinterpret_cast<HWND>(~std::uintptr_t{2}); // (HWND)-3

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
constexpr UINT PM_NOYIELD = 0x0002;

// Queue status bits (GetQueueStatus, MsgWaitForMultipleObjects).
constexpr UINT QS_KEY = 0x0001;
constexpr UINT QS_MOUSEMOVE = 0x0002;
constexpr UINT QS_MOUSEBUTTON = 0x0004;
constexpr UINT QS_POSTMESSAGE = 0x0008;
constexpr UINT QS_TIMER = 0x0010;
constexpr UINT QS_PAINT = 0x0020;
constexpr UINT QS_SENDMESSAGE = 0x0040;
constexpr UINT QS_HOTKEY = 0x0080;
constexpr UINT QS_ALLPOSTMESSAGE = 0x0100;
constexpr UINT QS_INPUT = QS_KEY | QS_MOUSEMOVE | QS_MOUSEBUTTON;
constexpr UINT QS_ALLEVENTS = QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY;
constexpr UINT QS_ALLINPUT = QS_ALLEVENTS | QS_SENDMESSAGE;

constexpr UINT USER_TIMER_MINIMUM = 10;
constexpr UINT USER_TIMER_MAXIMUM = 0x7FFFFFFF;

// What a window handle stands for. Its window procedure runs on the thread
// that created the handle. The windowing layer derives its windows from it;
// a plain WindowTarget with CreateMessageWindow is a message-only window.
class HRBL_BASE_API WindowTarget : public CCmdTarget {
public:
    WindowTarget() = default;
    // Drops the handle (without WM_DESTROY) when it is still registered.
    ~WindowTarget() override;

    // The default runs the message map, then DefWindowProc.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    HWND GetSafeHwnd() const { return m_hWnd; }

    HWND m_hWnd = nullptr;
};

enum class WindowKind {
    MessageOnly, // never reached by broadcasts
    TopLevel,    // reached by HWND_BROADCAST
};

// Registers the target on the calling thread and returns its handle (also
// stored in target->m_hWnd); null when the target already has one or the
// table is full. The target's message map is read here, once. No WM_CREATE
// is sent: the creator sets the target up before registering it.
HRBL_BASE_API HWND CreateMessageWindow(WindowTarget* target, WindowKind kind = WindowKind::MessageOnly);
// On the owning thread only: WM_DESTROY, then the handle becomes stale (its
// queued and pending sent messages are dropped and freed, its timers die),
// then WM_NCDESTROY, after which the target may delete itself.
HRBL_BASE_API BOOL DestroyWindow(HWND hwnd);
HRBL_BASE_API BOOL IsWindow(HWND hwnd);
// The owning thread's id (0 for a stale handle); *processId gets our pid.
HRBL_BASE_API DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId);
// The target behind a live handle; meant for the owning thread.
HRBL_BASE_API WindowTarget* GetWindowTarget(HWND hwnd);
HRBL_BASE_API LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Null hwnd posts a thread message to the calling thread. FALSE (payload
// freed) when the window or its thread is gone.
HRBL_BASE_API BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// 0 (payload freed) when the thread is gone or has never had a queue.
HRBL_BASE_API BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// 0 when the window is gone, or is destroyed or its thread ends before the
// message is handled (the payload is then freed).
HRBL_BASE_API LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// SendMessage, queued in posted order (see the model above): the caller
// blocks, serving messages sent to its own thread, until the receiver has
// handled everything posted to its thread before and then this message. On
// the window's own thread a direct call, as SendMessage. No broadcast.
HRBL_BASE_API LRESULT SendMessageInOrder(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Filters: hwnd null takes any message of the thread, (HWND)-1 only thread
// messages, else that window's; first == last == 0 takes every number.
// GetMessage blocks; it returns 0 for WM_QUIT, -1 for a bad filter window.
HRBL_BASE_API BOOL GetMessage(MSG* msg, HWND hwnd, UINT first, UINT last);
HRBL_BASE_API BOOL PeekMessage(MSG* msg, HWND hwnd, UINT first, UINT last, UINT flags);
// Keyboard messages come from the windowing layer already translated.
HRBL_BASE_API BOOL TranslateMessage(const MSG* msg);
// Calls the window procedure (or the TimerProc of a WM_TIMER). A message for
// a window that is gone, and a thread message nobody handled, is dropped and
// its payload freed.
HRBL_BASE_API LRESULT DispatchMessage(const MSG* msg);
HRBL_BASE_API void PostQuitMessage(int exitCode);
// High word: kinds waiting now; low word: kinds added since the last
// GetQueueStatus, GetMessage or PeekMessage; both masked by flags.
HRBL_BASE_API DWORD GetQueueStatus(UINT flags);

// Takes the calling thread's queued messages for hwnd within [first, last]
// that `match` accepts, keeping the others in order. The caller becomes the
// receiver of what it takes. `match` runs without any lock held.
HRBL_BASE_API std::vector<MSG> RemoveQueuedMessages(HWND hwnd, UINT first, UINT last,
                                                    const std::function<bool(const MSG&)>& match);

// Window timers (hwnd set: id chosen by the caller, the window must belong
// to the calling thread) and thread timers (hwnd null: WM_TIMER with a null
// hwnd to the calling thread, id chosen here and unique in the process). With
// a TimerProc, DispatchMessage calls it instead of the window procedure.
// Elapse is clamped to USER_TIMER_MINIMUM..USER_TIMER_MAXIMUM.
HRBL_BASE_API UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc);
// On the thread that set the timer; a timer of an ended thread is gone.
HRBL_BASE_API BOOL KillTimer(HWND hwnd, UINT_PTR id);

// One number from 0xC000 per name (names compare without regard to case),
// for the life of the process; 0 for an empty name or a full table.
HRBL_BASE_API UINT RegisterWindowMessage(const char* name);

// Waits up to timeoutMs for fd to become ready for events (poll bits),
// serving messages other threads send to the calling thread meanwhile, as
// a send to another program does. Returns poll's revents, 0 on time-out.
HRBL_BASE_API short WaitForDescriptorServingSent(int fd, short events, DWORD timeoutMs);

// Ours, never reused within the process; never 0.
HRBL_BASE_API DWORD GetCurrentThreadId();
HRBL_BASE_API DWORD GetCurrentProcessId();
// Milliseconds of a monotonic clock, wrapping at 2^32.
HRBL_BASE_API DWORD GetTickCount();

} // namespace win
