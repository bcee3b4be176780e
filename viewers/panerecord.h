// The PreviewData of a preview pane: allocated zero-filled as a locked
// movable block, its address kept in the pane window's user-data slot,
// where the viewer library looks for it.
#pragma once

#include "platform/base/types.h"

struct PreviewData;

// A new record for `pane`; null (nothing kept) when it cannot be allocated.
PreviewData* AttachPaneRecord(win::HWND pane, win::HGLOBAL* handle);
// Clears the slot (when the window is still there) and frees the record.
void DetachPaneRecord(win::HWND pane, win::HGLOBAL* handle, PreviewData** record);
