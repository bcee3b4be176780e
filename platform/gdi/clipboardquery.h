// What the desktop's clipboard holds, by our format numbers (each travels
// under its MIME type, platform/base/clipboard.h).
#pragma once

#include "platform/base/types.h"

#ifndef HRBL_GDI_API
#define HRBL_GDI_API __attribute__((visibility("default")))
#endif

namespace win {

// FALSE as well when there is no application object or no clipboard.
HRBL_GDI_API BOOL IsClipboardFormatAvailable(UINT format);

} // namespace win
