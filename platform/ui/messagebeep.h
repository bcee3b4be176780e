// MessageBeep: the desktop's bell for the message-box kinds (MB_OK and the
// MB_ICON* values all ring the same bell here).
//
// Threads: GUI thread.
#pragma once

#include "platform/base/types.h"
#include "platform/ui/ui.h"

namespace win {

HRBL_UI_API BOOL MessageBeep(UINT type);
// Beeps rung so far and the kind of the last one (for tests).
HRBL_UI_API int MessageBeepCount();
HRBL_UI_API UINT LastMessageBeep();

} // namespace win
