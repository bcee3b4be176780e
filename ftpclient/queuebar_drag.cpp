// Reordering tasks by dragging a task row onto another row: the dragged
// task goes to the top level right after the drop row's task.
#include "ftpclient/queuebar.h"

#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>

#include "ftpclient/treelist/treelist.h"
#include "ftpengine/ftprecords.h"
#include "platform/gdi/imagelist.h"
#include "platform/ui/capture.h"

// Moves a task within the queue by dragging, in three phases that share m_hDragRow, which is
// non-null exactly while a drag runs. OnBeginDrag shows the floating picture, takes the mouse
// capture and pushes an override cursor; OnMouseMove moves the picture and marks the drop row;
// OnLButtonUp or OnCancelMode finishes. Both endings go through EndDrag, which must run once per
// drag because it pops that cursor. MoveItemTree then rebuilds the task at its new place and hands
// its items to the new rows.
void CBriskSearchListView::OnBeginDrag(const win::NMTREEVIEWA& view) {
    const win::HTREEITEM row = view.itemNew.hItem;
    QueueItem* item = GetQueueItem(row);
    // Sub-rows and tasks this instance runs stay where they are.
    if (!item || m_queueList.GetParentItem(row) || item->Held || m_hDragRow)
        return;
    QWidget* list = m_queueList.Widget() ? m_queueList.Widget()->viewport() : nullptr;
    if (!list)
        return;
    if (win::HIMAGELIST image = m_queueList.CreateDragImage(row, 0)) {
        // The picture is taken out first, since the image list belongs to the caller and is
        // destroyed right after.
        const QImage picture = win::ImageList_GetImage(image, 0);
        win::ImageList_Destroy(image);
        int cx = 0, cy = 0;
        win::RECT label{};
        m_dragHotSpot = QPoint(8, 8);
        if (!picture.isNull() && m_queueList.GetItemRect(row, &label, win::TRUE)) {
            cx = picture.width();
            cy = picture.height();
            // Puts the picture's lower right corner on the label's upper left one. For a drag at
            // (50, 30), a label at (40, 24) and a 100 by 16 picture, the hot spot is (110, 22), so
            // the picture spans (-60, 8) to (40, 24) and leaves the pointer free.
            m_dragHotSpot = QPoint(view.ptDrag.x - label.left + cx, view.ptDrag.y - label.top + cy);
        }
        m_pDragImage = new QLabel(nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
        // The label follows the pointer and must not take the mouse events the drag depends on.
        m_pDragImage->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_pDragImage->setAttribute(Qt::WA_ShowWithoutActivating);
        m_pDragImage->setPixmap(QPixmap::fromImage(picture));
        m_pDragImage->move(list->mapToGlobal(QPoint(view.ptDrag.x, view.ptDrag.y)) - m_dragHotSpot);
        m_pDragImage->show();
    }
    if (QWidget* bar = GetWidget())
        bar->setFocus();
    win::SetCapture(GetSafeHwnd());
    QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
    m_hDragRow = row;
    list->update();
}

win::LRESULT CBriskSearchListView::OnMouseMove(win::WPARAM, win::LPARAM point) {
    if (!m_hDragRow || !GetWidget())
        return 0;
    // The capture also reports points left of or above the bar. The cast to short keeps them
    // negative: 0xFFFB becomes -5, not 65531.
    const QPoint global = GetWidget()->mapToGlobal(
        QPoint(static_cast<short>(win::LOWORD(point)), static_cast<short>(win::HIWORD(point))));
    if (m_pDragImage)
        m_pDragImage->move(global - m_dragHotSpot);
    QWidget* list = m_queueList.Widget() ? m_queueList.Widget()->viewport() : nullptr;
    const QPoint at = list ? list->mapFromGlobal(global) : QPoint();
    if (list && list->isVisible() && list->rect().contains(at)) {
        QGuiApplication::changeOverrideCursor(Qt::ArrowCursor);
        win::TVHITTESTINFO hit{{at.x(), at.y()}, 0, nullptr};
        // A point that hits no row passes null, which clears the mark, so a release there moves
        // nothing.
        m_queueList.SetDropCell(m_queueList.HitTest(&hit), 0);
    } else {
        QGuiApplication::changeOverrideCursor(Qt::ForbiddenCursor);
    }
    return 0;
}

win::LRESULT CBriskSearchListView::OnLButtonUp(win::WPARAM, win::LPARAM) {
    if (!m_hDragRow)
        return 0;
    DropDraggedTask();
    return 0;
}

win::LRESULT CBriskSearchListView::OnCancelMode(win::WPARAM, win::LPARAM) {
    if (m_hDragRow) {
        m_queueList.SetDropCell(nullptr, 0);
        EndDrag();
    }
    return 0;
}

void CBriskSearchListView::DropDraggedTask() {
    // The marked row is the drop target, so it is read before the mark is cleared; likewise the
    // dragged row is copied before EndDrag resets it.
    const win::HTREEITEM drop = m_queueList.GetDropHilightItem();
    const win::HTREEITEM target = drop ? GetTopLevelItem(drop) : nullptr;
    const win::HTREEITEM dragged = m_hDragRow;
    m_queueList.SetDropCell(nullptr, 0);
    EndDrag();
    // With tasks A, B, C, dropping A on a file row of C gives B, C, A. A drop on the dragged task
    // or its own sub-rows changes nothing.
    if (target && target != dragged)
        MoveItemTree(dragged, win::TVI_ROOT, target, false, nullptr);
    if (m_queueList.Widget())
        m_queueList.Widget()->viewport()->update();
}

void CBriskSearchListView::EndDrag() {
    // Cleared first, so a message arriving while the capture is released finds no drag to end a
    // second time.
    m_hDragRow = nullptr;
    delete m_pDragImage.data();
    if (win::GetCapture() == GetSafeHwnd())
        win::ReleaseCapture();
    QGuiApplication::restoreOverrideCursor();
}

// TVI_ROOT is a marker and not a row, so the climb stops before asking for its parent;
// DropDraggedTask passes it as the new parent.
bool CBriskSearchListView::IsInSubtreeOf(win::HTREEITEM row, win::HTREEITEM top) {
    for (win::HTREEITEM up = row; up && up != win::TVI_ROOT; up = m_queueList.GetParentItem(up))
        if (up == top)
            return true;
    return false;
}

win::HTREEITEM CBriskSearchListView::MoveItemTree(win::HTREEITEM row, win::HTREEITEM parent, win::HTREEITEM after,
                                                   bool copy, QueueItem* (*copyItem)(const QueueItem&)) {
    // Refused before anything is changed: a row cannot follow itself or move below itself.
    if (!row || row == after || IsInSubtreeOf(parent, row))
        return nullptr;
    QueueItem* item = GetQueueItem(row);
    int image = 0, selected = 0;
    m_queueList.GetItemImage(row, image, selected);
    const win::UINT state = m_queueList.GetItemState(row, ~0u);
    // A move passes the same item on to the new row, a copy gives the new row an item of its own.
    QueueItem* moved = copy && item && copyItem ? copyItem(*item) : item;
    const win::HTREEITEM made =
        m_queueList.InsertItem(win::TVIF_TEXT | win::TVIF_IMAGE | win::TVIF_SELECTEDIMAGE | win::TVIF_STATE |
                                   win::TVIF_PARAM,
                               m_queueList.GetItemText(row).c_str(), image, selected, state, ~0u,
                               reinterpret_cast<win::LPARAM>(moved), parent, after);
    if (!made)
        return nullptr;
    if (moved) {
        switch (moved->RowKind) {
        case kQueueRowFolder: FillTaskRow(made, moved->TaskKind == kQueueTaskMirror); break;
        case kQueueRowFile:
            // A file's columns need the folder record of its parent. Children are moved after
            // their parent was inserted, so the new parent already carries its item.
            if (QueueItem* up = GetQueueItem(parent); up && up->Folder)
                FillFileRow(made, *up->Folder);
            break;
        default: FillSingleFileRow(made); break;
        }
        // Reports find their row through these keys, which still hold the old handle until now.
        if (moved->Folder)
            moved->Folder->QueueRow = made;
        if (moved->File)
            moved->File->Work4 = made;
    }
    for (win::HTREEITEM child = m_queueList.GetChildItem(row); child;) {
        // Read before the recursion, which deletes the child when moving. Appending with TVI_LAST
        // keeps the children in order.
        const win::HTREEITEM next = m_queueList.GetNextSiblingItem(child);
        MoveItemTree(child, made, win::TVI_LAST, copy, copyItem);
        child = next;
    }
    if (!copy) {
        // The item lives on in the new row: the old row must not free it.
        m_queueList.SetItemData(row, 0);
        m_queueList.DeleteItem(row);
    }
    return made;
}
