// Default column widths were made for a font whose 52 letters take 286
// pixels (5.5 a letter); a wider desktop font widens them alike, so the
// texts they were made for still fit.
#pragma once

#include "platform/ui/ui.h"

namespace win {

// The width itself without an application or for a narrower font.
HRBL_UI_API int WidenForDesktopFont(int width);

} // namespace win
