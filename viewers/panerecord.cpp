/*
 * Ties a preview record to its pane: attaching locks the block and stores its address, and
 * detaching undoes this in reverse.
 */
#include "viewers/panerecord.h"

#include "platform/base/memory.h"
#include "platform/ui/windowdc.h"
#include "shared/previewdata.h"

using namespace win;

PreviewData* AttachPaneRecord(HWND pane, HGLOBAL* handle) {
    *handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(PreviewData));
    auto* record = static_cast<PreviewData*>(*handle ? GlobalLock(*handle) : nullptr);
    if (!record) {
        if (*handle)
            GlobalFree(*handle);
        *handle = nullptr;
        return nullptr;
    }
    SetWindowLongPtrA(pane, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(record));
    return record;
}

void DetachPaneRecord(HWND pane, HGLOBAL* handle, PreviewData** record) {
    if (*handle) {
        // The slot is emptied before the block is unlocked and freed, so the window does not hold
        // a dangling address.
        if (pane)
            SetWindowLongPtrA(pane, GWLP_USERDATA, 0);
        GlobalUnlock(*handle);
        GlobalFree(*handle);
    }
    *handle = nullptr;
    *record = nullptr;
}
