// The calling thread's last error, as the system keeps it: functions that
// fail set it, callers read it right after the failing call. One value per
// thread; nothing else ever reads another thread's value.
#pragma once

#include "platform/base/export.h"
#include "platform/base/types.h"

namespace win {

HRBL_BASE_API DWORD GetLastError();
HRBL_BASE_API void SetLastError(DWORD error);

// Error numbers of the message, thread and wait functions.
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
constexpr DWORD ERROR_TIMEOUT = 1460;
constexpr DWORD ERROR_NO_SYSTEM_RESOURCES = 1450;

} // namespace win
