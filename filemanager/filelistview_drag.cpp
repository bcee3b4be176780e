// The local file list as drag source of its selection and its drop target.
#include "filemanager/dataobject.h"
#include "filemanager/dragstate.h"
#include "filemanager/dropsource.h"
#include "filemanager/filelistdroptarget.h"
#include "filemanager/filelistview.h"
#include "core/app.h"
#include "platform/ui/oledragdrop.h"
#include "shared/viewercontext.h"

// Gives out the list's drop target and runs a drag of the selected rows: their absolute ID lists
// go into one data object, and DoDragDrop holds the call until the drag ends.
win::COleDropTarget* CFileListView::GetDropTarget() const {
    return m_pDropTarget.get();
}

void CFileListView::OnBeginDrag(int, win::POINT, win::BOOL) {
    if (g_pViewerContext)
        g_pViewerContext->DocumentPath[0] = '\0';
    std::vector<win::LPCITEMIDLIST> lists;
    for (int row = GetNextItem(-1, win::LVNI_SELECTED); row >= 0; row = GetNextItem(row, win::LVNI_SELECTED))
        if (const FileListItem* item = GetRowItem(row); item && item->absolute)
            lists.push_back(item->absolute);
    if (lists.empty())
        return;
    CDataObject* data = CDataObject::Create(lists.data(), win::UINT(lists.size()));
    if (!data)
        return;
    auto* source = new CDropSource;
    g_dropHighlightItem = -1;
    // Set to 1 just before DoDragDrop and back to 0 after it, which works because that call
    // returns only when the drag has ended; the early returns come before it and need no reset.
    g_dragSourceKind = 1;
    win::DWORD effect = win::DROPEFFECT_NONE;
    win::DoDragDrop(data, source, win::DROPEFFECT_COPY | win::DROPEFFECT_MOVE | win::DROPEFFECT_LINK | win::DROPEFFECT_SCROLL,
                    &effect);
    g_dragSourceKind = 0;
    source->Release();
    data->Release();
}
