// Per-thread last error.
#include "platform/base/lasterror.h"

namespace win {
namespace {
thread_local DWORD t_lastError = 0;
}

DWORD GetLastError() {
    return t_lastError;
}

void SetLastError(DWORD error) {
    t_lastError = error;
}

} // namespace win
