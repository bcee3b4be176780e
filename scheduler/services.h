// What the main program relies on of the scheduler program hrblsche: the
// window classes it listens under, the text commands and start switches it
// understands, and its answers to what it is sent by WM_COPYDATA. The
// scheduler is another program; SchedulerServices is the answering side,
// for whatever plays a scheduler window inside a process (the scheduler
// itself later, stand-ins in tests). The installed default answers 0 to
// everything, as an absent scheduler would.
#pragma once

#include <cstddef>

#include "platform/base/types.h"

// Main windows: the user scheduler and the service's (system) scheduler.
inline constexpr char kSchedulerWindowClass[] = "HRBLScheduler";
inline constexpr char kSystemSchedulerWindowClass[] = "HRBLSchedulerS";
// Windows of the edit-mode instances (the schedule window).
inline constexpr char kSchedulerEditWindowClass[] = "HRBLScheduler1";
inline constexpr char kSystemSchedulerEditWindowClass[] = "HRBLSchedulerS1";
// Windows of the hidden set-mode instances.
inline constexpr char kSchedulerHelperWindowClass[] = "HRBLScheduler2";
inline constexpr char kSystemSchedulerHelperWindowClass[] = "HRBLSchedulerS2";

// Text commands, told from records by their first byte '/'.
inline constexpr char kSchedulerQuit[] = "/Quit";   // ends the scheduler (removing its service)
inline constexpr char kSchedulerTray[] = "/Tray";   // toggles its tray icon
inline constexpr char kSchedulerClose[] = "/Close"; // ends a set-mode instance

// Start switches, appended to the program path: set mode (hidden helper
// window, ends on "/Close") and edit mode (the schedule window, ends when
// the user closes it).
inline constexpr char kSchedulerSetModeUser[] = " /c";
inline constexpr char kSchedulerSetModeSystem[] = " /d";
inline constexpr char kSchedulerEditModeUser[] = " /a";
inline constexpr char kSchedulerEditModeSystem[] = " /b";

inline const char* SchedulerWindowClass(bool system) {
    return system ? kSystemSchedulerWindowClass : kSchedulerWindowClass;
}
inline const char* SchedulerHelperWindowClass(bool system) {
    return system ? kSystemSchedulerHelperWindowClass : kSchedulerHelperWindowClass;
}
inline const char* SchedulerSetModeSwitch(bool system) {
    return system ? kSchedulerSetModeSystem : kSchedulerSetModeUser;
}
inline const char* SchedulerEditModeSwitch(bool system) {
    return system ? kSchedulerEditModeSystem : kSchedulerEditModeUser;
}

// True when the data of a WM_COPYDATA to the scheduler is a text command.
bool IsSchedulerTextCommand(const void* data, std::size_t size);

class SchedulerServices {
public:
    virtual ~SchedulerServices();

    // CMainFrame::OnScheduleCopyData of the scheduler: a schedule record or
    // a text command. For a check record the answer is non-zero when a
    // schedule with the same creator and description exists.
    virtual win::LRESULT OnScheduleCopyData(bool system, win::HWND sender, const void* data, std::size_t size) = 0;
};

// Process-wide accessor; never null. nullptr restores the built-in one.
SchedulerServices& Scheduler();
void SetSchedulerServices(SchedulerServices* services);
