// The schedule wizard of the accounts tree: a property sheet in wizard mode
// that sets up a mirror task of an account, edits the options of a queued
// task, or schedules queued tasks as they stand; on Finish the queue item
// takes the pages' values, a background task gets its task file (owner
// only) and goes to the scheduler, a new task to the queue bar.
//
// Model: the sheet and pages live for one call; the item is the queue's
// (an edited one stays its row's, a new one passes to the bar). GUI thread.
#include "ftpclient/accountstree.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

#include "core/app.h"
#include "core/inifile.h"
#include "core/mainframe.h"
#include "core/options.h"
#include "core/schedulerlink.h"
#include "ftpclient/mirrorpage.h"
#include "ftpclient/notificationpage.h"
#include "ftpclient/queuebar.h"
#include "ftpclient/queuebarrows.h"
#include "ftpclient/queuefile.h"
#include "ftpclient/queuetransferpage.h"
#include "ftpclient/schedulepage.h"
#include "ftpclient/taskfile.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/ftpthread.h"
#include "shared/queueitem.h"

namespace {

// The stored item fills the wizard pages, the pages run as one modal sheet, and on Finish their
// values go back into the item. Until then the item is only read, so cancelling needs no undo. The
// choice between background and foreground is applied first, as it settles the task file, schedule
// and mail blocks; the transfer options follow unless only the schedule was asked for. An existing
// item's background task is saved in the queue before it is submitted, and saved again if the
// scheduler refuses it. A new item is created only after Finish.
std::string FixedText(const char* text, std::size_t size) {
    // strnlen stops at the field's end, so a full field without a closing zero is not read past
    // its size.
    return std::string(text, strnlen(text, size));
}

// Cuts the text so that a closing zero always remains: an 8-byte field keeps 7 bytes of a longer
// text. The size must be at least 1, or size - 1 would wrap around.
void SetFixedText(char* field, std::size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

// Looks at top-level rows only. Without a queue window no id counts as taken, and only lastIssued
// keeps the results of NewTaskId apart.
bool IdTaken(CBriskSearchListView* bar, std::int64_t id) {
    if (!bar || !bar->QueueList().GetSafeHwnd())
        return false;
    for (win::HTREEITEM row = bar->QueueList().GetRootItem(); row; row = bar->QueueList().GetNextSiblingItem(row))
        if (const QueueItem* item = bar->GetQueueItem(row); item && item->TaskId == id)
            return true;
    return false;
}

// The current second, or the next one no task has: the queue file keeps a
// task's rows under its id, so two tasks made in one second must not share it.
std::int64_t NewTaskId() {
    static std::int64_t lastIssued = 0;
    std::int64_t id = static_cast<std::int64_t>(std::time(nullptr));
    CBriskSearchListView* bar = TheQueueBar();
    // If the clock says 1000, 1000 was issued last and a row holds 1001, the result is 1002.
    // lastIssued also covers an item that has its id but no row yet.
    while (id <= lastIssued || IdTaken(bar, id))
        ++id;
    lastIssued = id;
    return id;
}

void SaveQueueToDefault(RERUTreeView* tree) {
    CBriskSearchListView* bar = TheQueueBar();
    if (!bar || !bar->QueueList().GetSafeHwnd())
        return;
    QueueBarRows rows(*bar, tree);
    SaveQueue(rows, std::string());
}

// A task the scheduler never got is not scheduled: its row must not say so.
void SubmitOrUnschedule(RERUTreeView* tree, QueueItem& item) {
    if (SubmitSchedule(item, item.SystemSession != 0))
        return;
    // The callers saved the queue with the flag still set, so it must be saved again once the flag
    // is cleared.
    item.Scheduled = win::FALSE;
    SaveQueueToDefault(tree);
}

// The task file: made afresh, readable by its owner alone (it names the
// account and the user), with the three keys of a scheduled queue task.
void WriteQueueTaskFile(const std::string& path, const SiteInfo& site, std::int64_t taskId) {
    CIniFile ini;
    ini.SetPath(path);
    // Created before any key is added, so that the owner-only mode is in place when WriteBack
    // stores them.
    ini.CreateFile();
    ::chmod(path.c_str(), 0600);
    WriteTaskSiteName(ini, site);
    ini.AddValue("Queue", "ID", std::to_string(taskId));
    ini.AddValue("User", "Name", g_szUserName);
    ini.WriteBack();
}

} // namespace

void RERUTreeView::FillMirrorDefaults(const SiteInfo& site, CMirrorPage& page) {
    page.m_strSiteCaption = "Mirror Site: " + site.LogName;
    // An open browsing connection supplies the folder it is in as the remote side; otherwise the
    // page keeps its own default.
    RERUThread* browse = site.TreeItem ? GetFTPThread(site.TreeItem, 0) : nullptr;
    if (browse && browse->IsConnected()) {
        page.m_strRemote = browse->GetCurrentPath();
        if (page.m_strRemote.empty())
            page.m_strRemote = "/";
    }
    if (!site.LocalFolder.empty())
        page.m_strLocal = site.LocalFolder;
}

win::BOOL RERUTreeView::RunScheduleWizard(SiteInfo* site, QueueItem* item, win::BOOL mirror, win::BOOL scheduleOnly) {
    // A queued item brings its own site, which replaces the argument, so a caller with an item may
    // pass null.
    if (item)
        site = item->Site;
    if (!site)
        return win::FALSE;
    FolderEntry* entry = item ? item->Folder : nullptr;
    // Direction 0 is an upload, any other value a download; without an entry the wizard assumes a
    // download.
    const bool download = entry ? entry->Direction != 0 : true;

    CMirrorPage mirrorPage;
    CQueueTransfer transferPage(download ? win::TRUE : win::FALSE, download ? win::FALSE : win::TRUE);
    CNotificationPage notificationPage(mirror);
    CSchedulePage schedulePage(mirror, item ? item->Scheduled : win::FALSE, scheduleOnly);
    // After the pages, so that it goes first and lets go of them.
    win::CTreePropSheet sheet(mirror ? "Mirror Wizard" : "Schedule Wizard", GetSafeHwnd());
    mirrorPage.m_bNoUpload = (site->Rights & kRightNoUpload) ? win::TRUE : win::FALSE;
    mirrorPage.m_bNoDownload = (site->Rights & kRightNoDownload) ? win::TRUE : win::FALSE;
    // Defaults come first: the folders of a stored mirror entry overwrite them below.
    FillMirrorDefaults(*site, mirrorPage);

    if (item) {
        if (mirror) {
            mirrorPage.m_bFoldersLocked = win::TRUE;
            mirrorPage.m_nUpload = entry && entry->Direction == 0 ? 1 : 0;
            if (entry) {
                const bool up = entry->Direction == 0;
                // The entry stores source and target, the page remote and local: for an upload the
                // target is the remote side, for a download the source is.
                mirrorPage.m_strRemote = up ? entry->TargetPath : entry->SourcePath;
                mirrorPage.m_strLocal = up ? entry->SourcePath : entry->TargetPath;
                mirrorPage.m_bIncludeSubdir = entry->Recursive;
            }
            mirrorPage.m_bRemove = item->MirrorRemove;
            mirrorPage.m_bRemovePrompt = item->MirrorRemovePrompt;
            mirrorPage.m_bOverwritePrompt = item->MirrorOverwritePrompt;
            mirrorPage.m_bNew = item->MirrorAddNew;
            mirrorPage.m_bReplace = item->MirrorReplace;
            mirrorPage.m_bFilter = item->UseFilter;
            mirrorPage.m_bSilent = item->Scheduled ? 1 : 0;
        } else {
            transferPage.m_nDownloadOverwrite = item->DownloadOverwrite;
            transferPage.m_nUploadOverwrite = item->UploadOverwrite;
            transferPage.m_bDownloadPrompt = item->DownloadPrompt;
            transferPage.m_bUploadPrompt = item->UploadPrompt;
            transferPage.m_bFilter = item->UseFilter;
            transferPage.m_bSilent = item->Scheduled ? 1 : 0;
            transferPage.m_bEditing = win::TRUE;
        }
        if (item->Scheduled) {
            schedulePage.m_bHasEnd = item->HasEnd ? 1 : 0;
            schedulePage.m_tEndDate = TimeOfDosDate(item->EndDate);
            schedulePage.m_tStartDate = TimeOfDosDate(item->StartDate);
            schedulePage.m_tStartTime = TimeOfDosDateTime(item->StartDate, item->StartTime);
            schedulePage.m_nType = item->Type;
            schedulePage.m_trigger = ScheduleTriggerFromBytes(item->Trigger);
            schedulePage.m_bSystemSession = item->SystemSession ? 1 : 0;
        }
        // A mail block counts as filled when its first byte is not zero; one filled block is
        // enough to switch notification on.
        if (item->SuccessMail[0] || item->FailureMail[0]) {
            mirrorPage.m_bNotification = 1;
            transferPage.m_bNotification = 1;
        }
        notificationPage.TakeStored(ReadMailBlock(item->SuccessMail, sizeof item->SuccessMail),
                                    ReadMailBlock(item->FailureMail, sizeof item->FailureMail));
    }

    // Pages are added in the order the wizard walks through them. With scheduleOnly just the
    // schedule page is shown, so the values of the others must not be written back after Finish.
    if (!scheduleOnly) {
        if (mirror)
            sheet.AddPage(&mirrorPage);
        else
            sheet.AddPage(&transferPage);
        sheet.AddPage(&notificationPage);
    }
    sheet.AddPage(&schedulePage);
    sheet.SetWizardMode();
    schedulePage.m_strTaskName = item ? FixedText(item->TaskName, sizeof item->TaskName) : std::string();
    if (schedulePage.m_strTaskName.empty())
        schedulePage.m_strTaskName = MakeDefaultTaskName();
    g_bScheduleNotification = 0;

    if (sheet.DoModal() != win::ID_WIZFINISH)
        return win::FALSE;

    const bool isNew = item == nullptr;
    if (isNew) {
        auto* folder = new FolderEntry;
        ClearFolderEntry(folder);
        item = new QueueItem{};
        item->AccountItem = site->TreeItem;
        item->Site = site;
        item->TaskId = NewTaskId();
        item->Folder = folder;
        entry = folder;
    }
    // Just one of the two option pages was in the sheet, so the flags are taken from that one.
    const bool firstNotification = mirror ? mirrorPage.m_bNotification != 0 : transferPage.m_bNotification != 0;
    const bool background =
        scheduleOnly || (mirror ? mirrorPage.m_bSilent != 0 : transferPage.m_bSilent != 0);
    // An item stored without an id needs one now, because the task file written below refers to
    // the queue by it.
    if (item->TaskId == 0)
        item->TaskId = NewTaskId();

    if (background) {
        std::string taskFile = FixedText(item->TaskFile, sizeof item->TaskFile);
        // An edited task keeps its file name, and the file is written anew under it.
        if (taskFile.empty()) {
            taskFile = MakeTaskFileName();
            SetFixedText(item->TaskFile, sizeof item->TaskFile, taskFile);
        }
        // The notification page is not shown with scheduleOnly, so the stored mail blocks stay as
        // they are.
        if (!scheduleOnly) {
            if (firstNotification) {
                FillMailBlock(item->SuccessMail, sizeof item->SuccessMail, notificationPage.m_success);
                FillMailBlock(item->FailureMail, sizeof item->FailureMail, notificationPage.m_failure);
            } else {
                std::memset(item->SuccessMail, 0, sizeof item->SuccessMail);
                std::memset(item->FailureMail, 0, sizeof item->FailureMail);
            }
        }
        item->Scheduled = win::TRUE;
        SetFixedText(item->TaskName, sizeof item->TaskName, schedulePage.m_strTaskName);
        item->EndDate = schedulePage.m_bHasEnd ? DosDateOf(schedulePage.m_tEndDate) : 0;
        item->StartDate = DosDateOf(schedulePage.m_tStartDate);
        item->StartTime = DosTimeOf(schedulePage.m_tStartTime);
        item->HasEnd = schedulePage.m_bHasEnd ? 1 : 0;
        item->Type = schedulePage.m_nType;
        ScheduleTriggerToBytes(schedulePage.m_trigger, item->Trigger);
        item->SystemSession = schedulePage.m_bSystemSession ? win::TRUE : win::FALSE;
        SaveSettings();
        WriteQueueTaskFile(taskFile, *site, item->TaskId);
    } else {
        std::memset(item->SuccessMail, 0, sizeof item->SuccessMail);
        std::memset(item->FailureMail, 0, sizeof item->FailureMail);
        // The task leaves the background. Its name is read before the field is cleared, as the
        // scheduler's entry is looked up by name and session kind.
        const std::string name = FixedText(item->TaskName, sizeof item->TaskName);
        if (!name.empty() && ScheduleExists(name, item->SystemSession != 0))
            DeleteSchedule(name, item->SystemSession != 0);
        item->Scheduled = win::FALSE;
        SetFixedText(item->TaskFile, sizeof item->TaskFile, std::string());
        SetFixedText(item->TaskName, sizeof item->TaskName, std::string());
    }

    // The transfer options stay untouched here. The queue file holds the task before the scheduler
    // gets it, since the task file points to it by id.
    if (scheduleOnly) {
        SaveQueueToDefault(this);
        SubmitOrUnschedule(this, *item);
        return win::TRUE;
    }
    if (mirror && entry) {
        // Reverses the mapping that filled the page: m_nUpload 1 becomes Direction 0, with the
        // local folder as source and the remote one as target.
        entry->Direction = mirrorPage.m_nUpload == 1 ? 0 : 1;
        const bool up = entry->Direction == 0;
        entry->SourcePath = up ? mirrorPage.m_strLocal : mirrorPage.m_strRemote;
        entry->TargetPath = up ? mirrorPage.m_strRemote : mirrorPage.m_strLocal;
        entry->RootPath = entry->SourcePath;
        entry->LocalPath = entry->TargetPath;
        entry->Recursive = mirrorPage.m_bIncludeSubdir;
        item->MirrorRemove = mirrorPage.m_bRemove;
        item->MirrorAddNew = mirrorPage.m_bNew;
        item->MirrorReplace = mirrorPage.m_bReplace;
        item->MirrorOverwritePrompt = mirrorPage.m_bOverwritePrompt;
        item->MirrorRemovePrompt = mirrorPage.m_bRemovePrompt;
        item->UseFilter = mirrorPage.m_bFilter;
        // The mirror page has a single replace choice, so both directions get the same value.
        item->UploadOverwrite = item->DownloadOverwrite = mirrorPage.m_bReplace ? 2 : 0;
        item->UploadPrompt = item->DownloadPrompt = mirrorPage.m_bOverwritePrompt;
    } else if (!mirror) {
        item->UseFilter = transferPage.m_bFilter;
        item->DownloadOverwrite = transferPage.m_nDownloadOverwrite;
        item->UploadOverwrite = transferPage.m_nUploadOverwrite;
        item->DownloadPrompt = transferPage.m_bDownloadPrompt;
        item->UploadPrompt = transferPage.m_bUploadPrompt;
    }
    // The queue row already holds an edited item, so nothing is added; only a background task is
    // saved and submitted here.
    if (!isNew) {
        if (background) {
            SaveQueueToDefault(this);
            SubmitOrUnschedule(this, *item);
        }
        return win::TRUE;
    }
    if (g_pMainFrame)
        g_pMainFrame->ShowTransferStatus();
    CBriskSearchListView* bar = TheQueueBar();
    // With no bar to take the new item over, it is freed here, its folder entry first because it
    // is reached through the item.
    if (!bar) {
        FreeFolderList(item->Folder);
        delete item;
        return win::TRUE;
    }
    // The bar takes the item over, so it must not be freed here. The third argument is TRUE for a
    // foreground task.
    bar->AddTaskItem(item, site, background ? win::FALSE : win::TRUE, item->TaskId);
    return win::TRUE;
}
