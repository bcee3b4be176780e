// The drag an FTP view starts: a CImpIDataObject that names the source (the
// remote list's window handle or the dragged tree item's handle) in one of
// the two private formats, a CImpIDropSource, copy only, with the drag kind
// set to 1 for the time of the drag.
//
// Threads: user-interface thread only (the drag loop nests in it).
#pragma once

#include "platform/base/dataobject.h"

// The effect the target chose (DROPEFFECT_NONE when cancelled or failed).
win::DROPEFFECT StartFtpViewDrag(win::UINT format, win::LONG_PTR sourceValue);
