// The queue's commands that select, delete and unschedule tasks, their
// enabling table, the loading and saving of the queue and the list's
// context menu. Deleting and editing take the task's lock first, so a task
// this or another instance runs is left alone.
#include "ftpclient/queuebar.h"

#include <cstdio>

#include <QGuiApplication>
#include <QMenu>

#include "core/app.h"
#include "core/schedulerlink.h"
#include "ftpclient/accountstree.h"
#include "ftpclient/queuebarrows.h"
#include "ftpclient/queuefile.h"
#include "ftpengine/ftprecords.h"
#include "platform/base/modal.h"
#include "platform/ui/framewnd.h"

namespace {

// Carries out the queue's commands on the rows of the queue list. An id enters through
// OnQueueCommand, which passes it to its handler; OnUpdateQueueCommand answers whether the same id
// is enabled, and ShowContextMenu offers the ids as a menu, so a new command needs an entry in all
// three. A selected sub-row leads through GetTopLevelItem to its task, whose QueueItem carries the
// lock and the schedule fields. An item is freed together with its row, so the deleting loops
// fetch the next row and finish with the item before they delete.
enum : win::UINT {
    kCmdRunSelected = 43884,
    kCmdRunAll = 43863,
    kCmdStop = 43656,
    kCmdResume = 43867,
    kCmdSelectAll = 43890,
    kCmdDeleteSelected = 43887,
    kCmdDeleteFinished = 43888,
    kCmdDeleteAll = 43111,
    kCmdLoadQueue = 43869,
    kCmdSaveQueue = 43868,
    kCmdScheduleSelected = 43889,
    kCmdRemoveSchedule = 43891,
    kCmdRemoveAllSchedules = 43928,
    kCmdProperties = 43885,
};

// An empty TaskName means the item has no scheduler task. SystemSession goes into both calls, so
// the task is deleted from the same place it was looked up in. The item itself stays unchanged;
// ClearSchedule resets its flag.
void RemoveSchedule(QueueItem& item) {
    if (item.TaskName[0] && ScheduleExists(item.TaskName, item.SystemSession != 0))
        DeleteSchedule(item.TaskName, item.SystemSession != 0);
}

} // namespace

// ---- deleting

void CBriskSearchListView::DeleteSelectedItems() {
    // Fetched before the current row is deleted, because a deleted handle can no longer be used to
    // continue the walk.
    win::HTREEITEM next = nullptr;
    for (win::HTREEITEM row = m_queueList.GetNextSelected(win::TVI_ROOT); row; row = next) {
        // The next selected row outside the subtree that goes now.
        next = m_queueList.GetNextSelected(row);
        // With a task, two of its file rows and the following task selected, the two file rows are
        // skipped here: they go with their task, and the walk continues at the following task.
        while (next && IsInSubtree(next, row))
            next = m_queueList.GetNextSelected(next);
        const win::HTREEITEM task = GetTopLevelItem(row);
        QueueItem* taskItem = GetQueueItem(task);
        // The lock belongs to the task even when only a sub-row is to be deleted. It serves as a
        // test that nobody is using the task and is given back before the row goes.
        if (taskItem && !LockQueueItem(taskItem)) {
            if (ShowBusy(task, true) == win::IDCANCEL)
                break;
            continue;
        }
        // Only deleting the task row itself ends the schedule. A sub-row of a scheduled task falls
        // through and is deleted without a question.
        if (row == task && taskItem && taskItem->Scheduled) {
            char text[512];
            // The row text can have any length; snprintf cuts the message to the buffer.
            std::snprintf(text, sizeof text,
                          "Do you want to remove %s item from the FTP Queue? It will also remove the attached "
                          "scheduled task.",
                          m_queueList.GetItemText(task).c_str());
            const int answer = win::AfxMessageBox(text, win::MB_YESNOCANCEL | win::MB_ICONEXCLAMATION);
            if (answer == win::IDYES) {
                // Needs TaskName from the item, so it has to run before DeleteItem frees it; the
                // same holds for the unlock.
                RemoveSchedule(*taskItem);
                UnlockQueueItem(taskItem);
                m_queueList.DeleteItem(task);
            } else {
                // No keeps this task and goes on with the next selected row, Cancel ends the whole
                // command. Rows deleted earlier in the loop stay deleted.
                UnlockQueueItem(taskItem);
                if (answer == win::IDCANCEL)
                    break;
            }
            continue;
        }
        if (taskItem)
            UnlockQueueItem(taskItem);
        m_queueList.DeleteItem(row);
    }
    FocusList();
}

void CBriskSearchListView::DeleteFinishedItems() {
    win::HTREEITEM next = nullptr;
    for (win::HTREEITEM row = m_queueList.GetRootItem(); row; row = next) {
        next = m_queueList.GetNextSiblingItem(row);
        QueueItem* item = GetQueueItem(row);
        // The lock is tried last, so a row that fails one of the other tests is never locked. A
        // done task that cannot be locked is passed over without a message.
        if (!item || !item->Folder || item->State != kQueueDone || !LockQueueItem(item))
            continue;
        UnlockQueueItem(item);
        m_queueList.DeleteItem(row);
    }
    FocusList();
}

void CBriskSearchListView::DeleteAccountItems(win::HTREEITEM account) {
    win::HTREEITEM next = nullptr;
    // The list may have no window yet; the loop then has no first row and nothing happens.
    for (win::HTREEITEM row = m_queueList.GetSafeHwnd() ? m_queueList.GetRootItem() : nullptr; row; row = next) {
        next = m_queueList.GetNextSiblingItem(row);
        QueueItem* item = GetQueueItem(row);
        if (!item || item->AccountItem != account)
            continue;
        // The scheduler task is found by the name stored in the item, so it has to go while the
        // item still exists.
        RemoveSchedule(*item);
        UnlockQueueItem(item);
        m_queueList.DeleteItem(row);
    }
}

// Tests by trying: each task of the account is locked and released again at once, and the first
// failure answers TRUE. Without a list window, or without tasks of the account, the answer is
// FALSE.
win::BOOL CBriskSearchListView::IsAccountBusy(win::HTREEITEM account) {
    for (win::HTREEITEM row = m_queueList.GetSafeHwnd() ? m_queueList.GetRootItem() : nullptr; row;
         row = m_queueList.GetNextSiblingItem(row)) {
        QueueItem* item = GetQueueItem(row);
        if (!item || item->AccountItem != account)
            continue;
        if (!LockQueueItem(item))
            return win::TRUE;
        UnlockQueueItem(item);
    }
    return win::FALSE;
}

// Climbs from row to the top level. A row counts as part of its own subtree, and a null row is in
// none.
bool CBriskSearchListView::IsInSubtree(win::HTREEITEM row, win::HTREEITEM top) {
    for (win::HTREEITEM up = row; up; up = m_queueList.GetParentItem(up))
        if (up == top)
            return true;
    return false;
}

void CBriskSearchListView::FocusList() {
    if (QWidget* list = m_queueList.GetWidget())
        list->setFocus();
}

// ---- selection and schedules

void CBriskSearchListView::SelectAll() {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // A lambda cannot name itself, so it receives itself as the first argument to recurse into the
    // children. A row without children passes null, which ends that branch.
    auto visit = [&](auto& self, win::HTREEITEM first) -> void {
        for (win::HTREEITEM row = first; row; row = m_queueList.GetNextSiblingItem(row)) {
            // The cell selection replaces; the state adds to the selection.
            m_queueList.SetItemState(row, win::TVIS_SELECTED, win::TVIS_SELECTED);
            self(self, m_queueList.GetChildItem(row));
        }
    };
    visit(visit, m_queueList.GetRootItem());
    QGuiApplication::restoreOverrideCursor();
    FocusList();
}

// Removes the scheduler task first, then the flag and the clock cell that show it. TaskName stays
// in the item.
void CBriskSearchListView::ClearSchedule(win::HTREEITEM task) {
    QueueItem* item = GetQueueItem(task);
    if (!item)
        return;
    RemoveSchedule(*item);
    item->Scheduled = win::FALSE;
    SetCellImage(task, kQueueColAccount, kQueueImageEmpty);
}

void CBriskSearchListView::RemoveSelectedSchedules() {
    // Several selected rows of one task lead to the same task row more than once. RemoveSchedule
    // checks that the schedule exists before deleting it, so the repeats do no harm.
    for (win::HTREEITEM row = m_queueList.GetNextSelected(win::TVI_ROOT); row; row = m_queueList.GetNextSelected(row))
        ClearSchedule(GetTopLevelItem(row));
}

void CBriskSearchListView::RemoveAllSchedules() {
    for (win::HTREEITEM row = m_queueList.GetRootItem(); row; row = m_queueList.GetNextSiblingItem(row))
        ClearSchedule(row);
}

// Works on the task of the first selected row, whatever else is selected, and does nothing without
// an item or an accounts tree.
void CBriskSearchListView::EditSchedule(bool scheduleOnly) {
    const win::HTREEITEM selected = m_queueList.GetNextSelected(win::TVI_ROOT);
    const win::HTREEITEM task = selected ? GetTopLevelItem(selected) : nullptr;
    QueueItem* item = task ? GetQueueItem(task) : nullptr;
    RERUTreeView* tree = Tree();
    if (!item || !tree)
        return;
    // Only the full wizard edits the task's options: it holds the task meanwhile.
    if (!scheduleOnly && !LockQueueItem(item)) {
        ShowBusy(task, false);
        return;
    }
    const win::BOOL mirror = item->TaskKind == kQueueTaskMirror ? win::TRUE : win::FALSE;
    // The image is taken from Scheduled after the wizard has run, and only when it reports
    // success; otherwise the cell stays as it was.
    if (tree->RunScheduleWizard(nullptr, item, mirror, scheduleOnly ? win::TRUE : win::FALSE))
        SetCellImage(task, kQueueColAccount, item->Scheduled ? kQueueImageScheduled : kQueueImageEmpty);
    // Mirrors the condition of the lock above and runs for either result of the wizard, so the
    // task does not stay locked after a cancel.
    if (!scheduleOnly)
        UnlockQueueItem(item);
}

// ---- the command table

win::BOOL CBriskSearchListView::OnQueueCommand(win::UINT id) {
    // The log commands come first because they do not depend on the queue list, which the next
    // check requires.
    if (OnLogCommand(id))
        return win::TRUE;
    if (!m_queueList.GetSafeHwnd())
        return win::FALSE;
    // Stands between the queue file functions and the bar; loading takes it for both of its row
    // arguments.
    QueueBarRows rows(*this, Tree());
    switch (id) {
    case kCmdRunSelected: RunSelectedTasks(); break;
    case kCmdRunAll: StartLoadedItems(); break;
    case kCmdStop: OnStop(); break;
    case kCmdResume: ResumeItem(); break;
    case kCmdSelectAll: SelectAll(); break;
    case kCmdDeleteSelected: DeleteSelectedItems(); break;
    case kCmdDeleteFinished: DeleteFinishedItems(); break;
    case kCmdDeleteAll:
        if (win::AfxMessageBox("Do you want to remove all items from the FTP Queue? It will also remove all "
                               "scheduled tasks.",
                               win::MB_OKCANCEL | win::MB_ICONEXCLAMATION) == win::IDOK)
            DeleteAllItems();
        m_queueList.GetWidget()->update();
        break;
    case kCmdLoadQueue: ::OnLoadQueue(rows, rows, g_hMainWnd); break;
    case kCmdSaveQueue: ::OnSaveQueue(rows, g_hMainWnd); break;
    case kCmdRemoveSchedule: RemoveSelectedSchedules(); break;
    case kCmdScheduleSelected: EditSchedule(true); break;
    case kCmdProperties: EditSchedule(false); break;
    case kCmdRemoveAllSchedules: RemoveAllSchedules(); break;
    default: return win::FALSE;
    }
    return win::TRUE;
}

win::BOOL CBriskSearchListView::OnUpdateQueueCommand(win::UINT id, win::BOOL& enabled) {
    // The result says whether the id is known here, while enabled carries the state. An unknown id
    // leaves enabled untouched.
    if (OnUpdateLogCommand(id, enabled))
        return win::TRUE;
    const bool list = m_queueList.GetSafeHwnd() != nullptr;
    const bool hasRows = list && m_queueList.GetCount() > 0;
    const win::HTREEITEM selected = list ? m_queueList.GetNextSelected(win::TVI_ROOT) : nullptr;
    // Looks at the first selected row only. If that is a file row, the schedule commands and
    // Properties are disabled, even with a task row selected further down.
    const bool firstIsTask = selected && !m_queueList.GetParentItem(selected);
    switch (id) {
    case kCmdRunSelected:
    case kCmdDeleteSelected: enabled = selected != nullptr; break;
    case kCmdRunAll:
    case kCmdSelectAll:
    case kCmdDeleteFinished:
    case kCmdDeleteAll:
    case kCmdSaveQueue: enabled = hasRows; break;
    case kCmdStop: enabled = list && IsAnyTaskRunning(); break;
    case kCmdResume: enabled = list && FirstResumableSelection() != nullptr; break;
    case kCmdLoadQueue:
    // Loading must work with an empty queue, so it does not depend on hasRows.
    case kCmdRemoveAllSchedules: enabled = win::TRUE; break;
    case kCmdScheduleSelected:
    case kCmdRemoveSchedule: enabled = firstIsTask; break;
    case kCmdProperties: {
        QueueItem* item = firstIsTask ? GetQueueItem(selected) : nullptr;
        // The full wizard has to lock the task, so it is not offered while the task is already
        // held.
        enabled = item && !item->Held;
        break;
    }
    default: return win::FALSE;
    }
    return win::TRUE;
}

// ---- the context menu

void CBriskSearchListView::ShowContextMenu() {
    auto* frame = dynamic_cast<win::CFrameWnd*>(win::CWnd::FromHandle(g_hMainWnd));
    if (!frame)
        return;
    const std::vector<win::MenuItem> items = {
        {kCmdRunSelected, "&Queue Transfer Selected", {}},
        {kCmdRunAll, "Q&ueue Transfer All", {}},
        {},
        {kCmdSelectAll, "Select &All", {}},
        {},
        {kCmdStop, "&Stop", {}},
        {kCmdResume, "&Resume", {}},
        {},
        {kCmdDeleteSelected, "De&lete Selected", {}},
        {kCmdDeleteFinished, "Delete &Finished", {}},
        {kCmdDeleteAll, "Dele&te All", {}},
        {},
        {kCmdLoadQueue, "L&oad Queue...", {}},
        {kCmdSaveQueue, "Sa&ve Queue...", {}},
        {},
        {kCmdScheduleSelected, "S&chedule Selected...", {}},
        {kCmdRemoveSchedule, "Re&move Schedule Selected", {}},
        {kCmdRemoveAllSchedules, "&Remove All Schedules", {}},
        {},
        {kCmdProperties, "&Properties...", {}},
    };
    // Together with the WM_NULL posted after the menu, this is the usual Win32 sequence that lets
    // a tracked menu close when the user clicks elsewhere.
    frame->SetForegroundWindow();
    QMenu* menu = frame->BuildPopup(items, m_queueList.GetWidget());
    if (!menu)
        return;
    // Qt deletes the menu when it closes, so nothing here frees it and the pointer must not be
    // used after tracking.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    frame->TrackPopupMenu(menu, 0);
    win::PostMessage(g_hMainWnd, win::WM_NULL, 0, 0);
}
