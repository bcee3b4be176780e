// The local file list: settings, filling a folder, cell texts and icons,
// view modes, totals, the folder watcher and the merging refresh.
#include "filemanager/filelistview.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <unordered_map>

#include <QApplication>
#include <QMenu>
#include <QTimer>
#include <QWidget>

#include "core/app.h"
#include "core/mainframe.h"
#include "core/options.h"
#include "filemanager/brisktreeview.h"
#include "filemanager/filelistdroptarget.h"
#include "filemanager/fileopjobs.h"
#include "filemanager/foldertreeview.h"
#include "filemanager/pathfunctions.h"
#include "filemanager/taglists.h"
#include "platform/base/localtime.h"
#include "platform/base/messages.h"
#include "platform/base/modal.h"
#include "platform/base/shellitemid.h"
#include "platform/gdi/objects.h"
#include "platform/gdi/sysimagelist.h"
#include "platform/ui/controlbars.h"

namespace {

// Shows one local folder as list rows and keeps them in step with the disk. ShowFolder binds and
// enumerates the folder, makes a FileListItem record for each shell item, sorts the records and
// inserts them as rows whose texts and icons OnGetDispInfo supplies on demand. Size totals and
// thumbnails come from a work queue as messages carrying a generation number, which StopWork
// raises so that late results are dropped. The folder watcher posts a message too, and
// RefreshContents then merges a new enumeration into the rows. m_bBusy keeps display requests and
// refreshes out while rows are being changed.
CFileListView* g_pFileList = nullptr;

constexpr win::UINT kListWindowId = 0xE901;
// Widths for the column slots from five up, indexed by slot minus 5. Raising kListColumnSlots past
// 8 needs more entries here, or the constructor reads beyond the table.
constexpr int kLaterWidths[3] = {65, 65, 0};
constexpr int kThumbnailMargin = 32;
constexpr win::ULONG SFGAO_GHOSTED = 0x00008000;
constexpr const char* kUnreadableText =
    "This folder cannot be read: it is not there any more, or you may not open it.";

// The list's column in the shell folder's detail numbering.
int DetailColumn(int column) {
    // Type and size stand in the opposite order in the shell's numbering, hence the crossed 1 and
    // 2. A column outside the five gives -1, which CALLBACK_CompareItems treats as "all equal".
    switch (column) {
    case 0: return 0;
    case 1: return 2;
    case 2: return 1;
    case 3: return 3;
    case 4: return 4;
    default: return -1;
    }
}

// Fits the message map's two-argument form; the allocated result travels in the second argument
// alone.
void FreeThumbnailPayload(win::WPARAM, win::LPARAM result) {
    FreeThumbnailResult(result);
}

void FreeSizeTotalPayload(win::WPARAM, win::LPARAM result) {
    FreeSizeTotalResult(result);
}

// Builds profile value names: "tab %u %u" with 1 and 3 gives "tab 1 3". The constructor and
// SaveSettings must use the same formats, or saved columns are not found again.
std::string Key(const char* format, win::UINT a, int b) {
    char key[64];
    std::snprintf(key, sizeof key, format, a, b);
    return key;
}

// What makes two rows the same item: the kind and the texts of the last
// item (IsEqualItemIDList's rule), as one hashable key.
std::string IdentityOf(win::LPCITEMIDLIST relative) {
    win::LPCITEMIDLIST last = relative ? win::ILFindLastID(relative) : nullptr;
    win::ShellItemFields fields;
    // An item whose fields cannot be read is identified by its raw bytes behind a \x01 byte. Any
    // change in those bytes then makes it a different item, so a refresh replaces its row instead
    // of updating it.
    if (!last || !win::ReadShellItem(last, fields)) {
        const win::UINT size = last ? win::ILGetSize(last) : 0;
        return std::string("\x01", 1) + std::string(reinterpret_cast<const char*>(last), size);
    }
    std::string key(reinterpret_cast<const char*>(&fields.kind), sizeof fields.kind);
    // The closing zero keeps neighbouring texts apart: without it "ab" + "c" and "a" + "bc" would
    // give the same key.
    for (const std::string& text : fields.texts) {
        key += text;
        key += '\0';
    }
    return key;
}

// The sizes are compared first, so memcmp does not read past the end of the shorter list.
bool SameBytes(win::LPCITEMIDLIST a, win::LPCITEMIDLIST b) {
    const win::UINT size = win::ILGetSize(a);
    return size == win::ILGetSize(b) && std::memcmp(a, b, size) == 0;
}

} // namespace

// Steps through the five modes in a ring; thumbnails and any unknown value lead back to large
// icons.
int NextViewMode(int mode) {
    switch (mode) {
    case kViewLargeIcons: return kViewSmallIcons;
    case kViewSmallIcons: return kViewList;
    case kViewList: return kViewDetails;
    case kViewDetails: return kViewThumbnails;
    default: return kViewLargeIcons;
    }
}

// A stored value outside 0 to 4 falls back to details, so a damaged setting cannot select a mode
// that does not exist.
int ValidViewMode(long stored) {
    return stored >= 0 && stored <= 4 ? int(stored) : kViewDetails;
}

std::string LocalSizeText(win::ULONGLONG bytes) {
    // Kilobytes rounded up, without overflow at the top of the range.
    const win::ULONGLONG kb = bytes / 1024 + (bytes % 1024 ? 1 : 0);
    std::string digits = std::to_string(kb);
    std::string text;
    const std::size_t n = digits.size();
    for (std::size_t i = 0; i < n; ++i) {
        // A comma goes in wherever a multiple of three digits is left: 1,234,567 bytes round up to
        // 1206 KB, and at i = 1 three digits remain, giving "1,206 KB". Testing i keeps a comma
        // from leading the text.
        if (i && (n - i) % 3 == 0)
            text += ',';
        text += digits[i];
    }
    return text + " KB";
}

std::string LocalTimeText(const win::FILETIME& local) {
    // A time of zero means none is known and leaves the cell blank instead of showing a date at
    // the start of the calendar.
    if (!local.dwLowDateTime && !local.dwHighDateTime)
        return std::string();
    // The time is local already: split it without another zone shift.
    const std::time_t seconds = std::time_t(win::FileTimeToUnixTime(local));
    std::tm parts{};
    if (!gmtime_r(&seconds, &parts))
        return std::string();
    win::SYSTEMTIME time{};
    // std::tm counts years from 1900 and months from 0, SYSTEMTIME uses the full year and months
    // from 1. Seconds stay zero because the text leaves them out.
    time.wYear = win::WORD(parts.tm_year + 1900);
    time.wMonth = win::WORD(parts.tm_mon + 1);
    time.wDay = win::WORD(parts.tm_mday);
    time.wDayOfWeek = win::WORD(parts.tm_wday);
    time.wHour = win::WORD(parts.tm_hour);
    time.wMinute = win::WORD(parts.tm_min);
    return win::FormatLocalDate(&time, win::DATE_SHORTDATE | win::LOCALE_NOUSEROVERRIDE_FLAG) + " " +
           win::FormatLocalTime(&time, win::TIME_NOSECONDS | win::LOCALE_NOUSEROVERRIDE_FLAG);
}

// The letters come in the fixed order R, H, S, A: a read-only file with the archive bit gives
// "RA", a file with none of the four an empty text.
std::string LocalAttributesText(win::DWORD attributes) {
    std::string text;
    if (attributes & win::FILE_ATTRIBUTE_READONLY)
        text += 'R';
    if (attributes & win::FILE_ATTRIBUTE_HIDDEN)
        text += 'H';
    if (attributes & win::FILE_ATTRIBUTE_SYSTEM)
        text += 'S';
    if (attributes & win::FILE_ATTRIBUTE_ARCHIVE)
        text += 'A';
    return text;
}

// For display alone: a control character in a name would break the cell's single line, so it is
// swapped for a visible sign. Paths are built from the ID lists and keep the real name. The
// unsigned cast matters, since where char is signed the bytes of a UTF-8 character would be
// negative and count as control characters.
std::string VisibleName(std::string name) {
    std::string shown;
    for (char c : name) {
        if (c == '\n')
            shown += "\u21B5";
        else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            shown += "\uFFFD";
        else
            shown += c;
    }
    return shown;
}

CFileListView* TheFileList() {
    return g_pFileList;
}

// ---- life

CFileListView::CFileListView(CBriskTreeView* bar) : m_pBar(bar) {
    SetMode(kListModeLocal);
    CBriskBApp& app = TheApp();
    const std::string d = DefaultSectionName();
    m_nViewMode = ValidViewMode(long(app.GetProfileInt(d.c_str(), "list type", kViewDetails)));
    // Thumbnails is not kept as the mode to return to, so a list that starts in thumbnails goes
    // back to details.
    m_nPreviousListMode = m_nViewMode == kViewThumbnails ? kViewDetails : m_nViewMode;
    const int sort = static_cast<int>(app.GetProfileInt(d.c_str(), "sort", 0));
    m_nSortColumn = static_cast<std::uint16_t>(sort >= 0 && sort < 5 ? sort : 0);
    for (int i = 0; i < kListColumnSlots; ++i) {
        // The first five widths come from the profile, the later slots from the fixed table. The
        // order below is read for every slot and defaults to the slot's own number, which is the
        // unchanged order.
        m_nColumnWidths[i] =
            i < 5 ? static_cast<int>(
                        app.GetProfileInt(d.c_str(), Key("tab %u %u", m_nListNumber, i).c_str(), DefaultColumnWidth(i)))
                  : kLaterWidths[i - 5];
        m_nColumnOrder[i] =
            static_cast<int>(app.GetProfileInt(d.c_str(), Key("array %u %u", m_nListNumber, i).c_str(), i));
    }
}

CFileListView::~CFileListView() {
    // The window must go while this class's DestroyWindow can still be reached: it waits for the
    // jobs and frees the rows' records, which the base destructor could no longer do.
    if (GetSafeHwnd())
        DestroyWindow();
    SaveSettings();
    if (m_hThumbnailImages)
        win::ImageList_Destroy(m_hThumbnailImages);
    // The global is cleared just when it still names this list, so a list created later stays
    // registered.
    if (g_pFileList == this)
        g_pFileList = nullptr;
}

void CFileListView::SaveSettings() {
    CBriskBApp& app = TheApp();
    const std::string d = DefaultSectionName();
    app.WriteProfileInt(d.c_str(), "list type", m_nViewMode);
    for (int i = 0; i < kListColumnSlots; ++i) {
        app.WriteProfileInt(d.c_str(), Key("tab %u %u", m_nListNumber, i).c_str(), m_nColumnWidths[i]);
        app.WriteProfileInt(d.c_str(), Key("array %u %u", m_nListNumber, i).c_str(), m_nColumnOrder[i]);
    }
}

win::BOOL CFileListView::CreateList(QWidget* parent) {
    // The view mode's number is used directly as the list style's type bits, so the kView
    // constants must keep matching the LVS_ types. Thumbnails has no type of its own and is built
    // on large icons.
    const int listMode = m_nViewMode == kViewThumbnails ? kViewLargeIcons : m_nViewMode;
    win::DWORD style = win::DWORD(listMode) | win::LVS_EDITLABELS | win::LVS_SHAREIMAGELISTS |
                       win::LVS_SHOWSELALWAYS;
    // LayoutThumbnails places each thumbnail itself; with automatic arranging the control would
    // move them again.
    if (m_nViewMode != kViewThumbnails)
        style |= win::LVS_AUTOARRANGE;
    if (!CreateView(style, nullptr, kListWindowId))
        return win::FALSE;
    if (parent && GetWidget())
        GetWidget()->setParent(parent);
    g_pFileList = this;
    OnInitialUpdate();
    SetExtendedStyle(GetExtendedStyle() | win::LVS_EX_HEADERDRAGDROP | win::LVS_EX_FULLROWSELECT);
    m_pDropTarget = std::make_unique<CFileListDropTarget>(*this);
    m_pDropTarget->Register(this);
    return win::TRUE;
}

int CFileListView::OnCreate() {
    if (CBaseListView::OnCreate() != 0)
        return -1;
    // The control does not store these two states but asks for them, so OnGetDispInfo has to
    // supply overlay and cut each time.
    SetCallbackMask(win::LVIS_OVERLAYMASK | win::LVIS_CUT);
    return 0;
}

win::BOOL CFileListView::DestroyWindow() {
    // The drop target goes first, so that no drop can start a new job while the running ones are
    // waited for.
    if (m_pDropTarget)
        m_pDropTarget->Revoke();
    // The jobs report to this window: none may outlive it.
    m_fileOps.WaitForFileOperations();
    // The watcher's callback holds this object's address, so it has to end before the object does.
    // The work stops before the rows are emptied, because thumbnail jobs carry pointers to the
    // rows' records.
    StopWatcher();
    StopWork();
    if (GetSafeHwnd())
        EmptyList();
    if (m_pFolder)
        m_pFolder->Release();
    // Clearing both pointers leaves nothing to release twice if this runs again.
    m_pFolder = nullptr;
    win::ILFree(m_pFolderList);
    m_pFolderList = nullptr;
    return CBaseListView::DestroyWindow();
}

const win::MessageMap* CFileListView::GetMessageMap() const {
    using F = CFileListView;
    static const win::MessageMapOf<CFileListView> map(
        {
            {WM_LIST_FOLDERCHANGED, &F::OnFolderChanged},
            {WM_LIST_SELECTITEM, &F::OnSelectItemMessage},
            {WM_SIZETOTAL_READY, &F::OnSizeTotalReady, FreeSizeTotalPayload},
            {WM_THUMBNAIL_READY, &F::OnThumbnailReady, FreeThumbnailPayload},
            {WM_FILEOP_DONE, &F::OnFileOpDone, FreeFileOpJob},
            {win::WM_TIMER, &F::OnTimerMessage},
        },
        CBaseListView::GetMessageMap());
    return &map;
}

win::CStatusBar* CFileListView::StatusBar() {
    // The cast gives null when the handle belongs to no status bar object, so the result must be
    // tested before use.
    return dynamic_cast<win::CStatusBar*>(win::CWnd::FromHandle(g_hStatusBar));
}

void CFileListView::StopWork() {
    // Running jobs see the flag at their next check; queued ones are
    // discarded unrun, and results already posted carry an old generation.
    m_pRun->store(0);
    m_workQueue.Destroy();
    // Old jobs share the old flag, which stays at 0. Setting that one back to 1 would let them
    // carry on, so the new work gets a flag of its own.
    m_pRun = std::make_shared<std::atomic<int>>(1);
    ++m_nGeneration;
    // Changes noted for the abandoned count belong to the old rows and must not be added to the
    // next total.
    m_bTotalsPending = false;
    m_nPendingBytes = 0;
    m_nPendingCount = 0;
}

// With no items, or when the pool cannot be created, no count is pending, and ShowFolder shows the
// totals at once.
void CFileListView::StartWork(const std::vector<FileListItem*>& items) {
    if (items.empty() || !m_workQueue.Create(WorkQueueThreadsFor(int(items.size()))))
        return;
    // The size-total job counts its own copies of the ID lists: a refresh
    // may replace a record's lists while it runs.
    std::vector<ShellListItem> snapshot;
    snapshot.reserve(items.size());
    for (const FileListItem* item : items) {
        ShellListItem copy;
        copy.relative = win::ILClone(item->relative);
        snapshot.push_back(copy);
    }
    auto* job = new ThumbnailWorkItem(GetSafeHwnd(), std::move(snapshot), m_pRun, m_nGeneration);
    // A job that the queue refuses still belongs to this method and must be discarded, or it and
    // its ID lists would leak.
    if (m_workQueue.Add(job))
        m_bTotalsPending = true;
    else
        job->Discard();
}

void CFileListView::QueueThumbnail(int row, FileListItem* item) {
    // The mark is set before anything can fail, so a failure is not tried again at each repaint;
    // RefreshContents clears it when the file changes.
    item->thumbnailRequested = true;
    // A folder that was empty when shown gets its pool with its first rows.
    if (!m_workQueue.IsCreated() && !m_workQueue.Create(WorkQueueThreadsFor(GetItemCount())))
        return;
    std::string path;
    win::SHGetPathFromIDList(item->absolute, path);
    // The row number is just a hint for the way back. The job also takes the record and the path,
    // by which OnThumbnailReady checks that the picture still fits.
    auto* job = new ThumbnailWorkItem(GetSafeHwnd(), row, item, std::move(path), m_pRun, m_nGeneration);
    if (!m_workQueue.Add(job))
        job->Discard();
}

// While the background count runs, changes are collected apart and OnSizeTotalReady adds them.
// Otherwise they apply at once and stop at zero: taking 150 from a total of 100 leaves 0, where
// unsigned arithmetic would wrap to a huge number.
void CFileListView::AdjustTotals(long long bytes, int count) {
    if (m_bTotalsPending) {
        m_nPendingBytes += bytes;
        m_nPendingCount += count;
        return;
    }
    if (bytes < 0)
        m_totalSize -= std::min<win::ULONGLONG>(m_totalSize, win::ULONGLONG(-bytes));
    else
        m_totalSize += win::ULONGLONG(bytes);
    if (count < 0)
        m_nFileCount -= std::min<win::DWORD>(m_nFileCount, win::DWORD(-count));
    else
        m_nFileCount += win::DWORD(count);
}

// ---- watcher

void CFileListView::StartWatcher() {
    if (m_bWatching)
        return;
    // The callback does no refreshing itself; it posts to the window, so the rows are changed in
    // the window's own message handling.
    const win::HWND self = GetSafeHwnd();
    m_bWatching = m_watch.Start(win::CFolderWatch::Kind::Folder, [this, self](unsigned) {
        ++m_nWatchReports;
        // A change the list made itself was announced by clearing the
        // flag: it is only noted, and the next one refreshes.
        if (!m_bRefreshAllowed.exchange(true))
            return;
        win::PostMessage(self, WM_LIST_FOLDERCHANGED, 0, 0);
    });
}

void CFileListView::StopWatcher() {
    m_watch.Stop();
    m_bWatching = false;
}

win::LRESULT CFileListView::OnFolderChanged(win::WPARAM, win::LPARAM) {
    // The flag is down during a merge, or after the list has announced a change of its own; the
    // message is dropped then.
    if (!m_bRefreshAllowed.load())
        return 0;
    // A name being edited would lose its editor: the refresh waits for it.
    if (IsEditingLabel()) {
        const win::HWND self = GetSafeHwnd();
        // The repeated message comes through here again, so the wait renews itself every 300 ms
        // until editing ends. With the widget as context, Qt drops the timer if the widget goes
        // first.
        QTimer::singleShot(300, GetWidget(), [self] { win::PostMessage(self, WM_LIST_FOLDERCHANGED, 0, 0); });
        return 0;
    }
    RefreshContents();
    return 0;
}

// ---- records

FileListItem* CFileListView::MakeItem(win::LPITEMIDLIST relative) {
    // The record takes over relative and makes its own absolute and parent lists. It also holds a
    // reference to the folder, so it stays usable after m_pFolder has been released; FreeItem
    // undoes all of this.
    auto* item = new FileListItem;
    item->parent = m_pFolder;
    if (m_pFolder)
        m_pFolder->AddRef();
    item->relative = relative;
    item->parentList = m_pFolderList ? win::ILClone(m_pFolderList) : nullptr;
    item->absolute = win::ILCombine(m_pFolderList, relative);
    return item;
}

void CFileListView::FreeItem(FileListItem* item) {
    if (!item)
        return;
    if (item->parent)
        item->parent->Release();
    win::ILFree(item->relative);
    win::ILFree(item->absolute);
    win::ILFree(item->parentList);
    if (item->thumbnail)
        win::DeleteObject(item->thumbnail);
    delete item;
}

// A row owns its record, so deleting the row is enough to free it. Nothing may use the record
// after DeleteItem or DeleteAllItems.
void CFileListView::OnDeleteItem(int, win::LPARAM data) {
    FreeItem(reinterpret_cast<FileListItem*>(data));
}

const FileListItem* CFileListView::GetRowItem(int row) const {
    return reinterpret_cast<const FileListItem*>(GetItemData(row));
}

// The path is empty for a row without a record and for an item that has no place in the file
// system; callers have to expect that.
std::string CFileListView::GetRowPath(int row) const {
    std::string path;
    if (const FileListItem* item = GetRowItem(row))
        win::SHGetPathFromIDList(item->absolute, path);
    return path;
}

void CFileListView::ReadAttributes(FileListItem* item) {
    if (item->attributesRead)
        return;
    // Set before the question is asked, so a folder that fails to answer is not asked again at
    // each repaint. RefreshContents resets it when the item's bytes change.
    item->attributesRead = true;
    // Goes in as the attributes wanted and comes back as those the item has; it is stored just on
    // success.
    win::ULONG asked = win::SFGAO_LINK | win::SFGAO_SHARE | win::SFGAO_HIDDEN | SFGAO_GHOSTED | win::SFGAO_FOLDER |
                       win::SFGAO_BROWSABLE | win::SFGAO_CANDELETE | win::SFGAO_CANRENAME;
    win::LPCITEMIDLIST relative = item->relative;
    if (item->parent && win::SUCCEEDED(item->parent->GetAttributesOf(1, &relative, &asked)))
        item->shellAttributes = asked;
}

// ---- filling

void CFileListView::EmptyList() {
    // Deleting rows may make the control ask for texts; the flag turns OnGetDispInfo away while
    // records are being freed.
    m_bBusy = 1;
    DeleteAllItems();
    m_bBusy = 0;
    m_nLastClicked = -1;
    m_nFileCount = 0;
    m_totalSize = 0;
}

void CFileListView::ClearFolder() {
    // Thumbnail jobs carry record pointers, so the work has to stop before EmptyList frees the
    // records.
    StopWork();
    EmptyList();
    if (m_pFolder)
        m_pFolder->Release();
    m_pFolder = nullptr;
    win::ILFree(m_pFolderList);
    m_pFolderList = nullptr;
    m_strFolderPath.clear();
    m_nFolderFlags = 0;
    m_bDesktop = 0;
    // The watcher itself keeps running, now without a folder, and ShowFolder can point it at the
    // next one.
    if (m_bWatching)
        m_watch.SetFolder(std::string());
    SetEmptyNotice(kEmptyListText);
}

void CFileListView::SetEmptyNotice(const std::string& text) {
    m_strEmptyNotice = text;
    SetEmptyText(text);
}

// False means that the folder could not be read, true with no items that it is empty; ShowFolder
// chooses its notice by this. The caller owns the records added to items.
bool CFileListView::Enumerate(std::vector<FileListItem*>& items) {
    if (!m_pFolder)
        return false;
    win::IEnumIDList* list = nullptr;
    const win::HWND owner = m_pBar ? m_pBar->GetSafeHwnd() : GetSafeHwnd();
    if (win::FAILED(m_pFolder->EnumObjects(owner,
                                           win::SHCONTF_FOLDERS | win::SHCONTF_NONFOLDERS |
                                               win::SHCONTF_INCLUDEHIDDEN,
                                           &list)) ||
        !list)
        return false;
    items.reserve(2000);
    for (;;) {
        win::LPITEMIDLIST relative = nullptr;
        win::ULONG fetched = 0;
        if (list->Next(1, &relative, &fetched) != win::S_OK || fetched != 1)
            break;
        // Room grows in steps of at least 1000 after the first 2000, which limits how often the
        // pointers are moved in a large folder.
        if (items.size() == items.capacity())
            items.reserve(items.size() + 1000);
        items.push_back(MakeItem(relative));
    }
    list->Release();
    return true;
}

// A null folder shows the desktop. A folder without relative binds nothing and ends with the
// notice for an unreadable folder; without absolute the path stays empty. The result is FALSE when
// the folder could not be read, and the list is then left empty.
win::BOOL CFileListView::ShowFolder(const std::string& text, win::IShellFolder* folder,
                                    win::LPCITEMIDLIST relative, win::LPCITEMIDLIST absolute, win::WORD flags) {
    StartWatcher();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    StopWork();
    m_strPrintTitle = text;
    m_nAutoviewPosition = 0;
    m_strFolderPath.clear();
    if (absolute)
        win::SHGetPathFromIDList(absolute, m_strFolderPath);

    // Painting stays off until the rows are complete. Each path through the method has to reach
    // the matching SetRedraw(TRUE) and restore the cursor.
    SetRedraw(win::FALSE);
    EmptyList();
    if (m_nViewMode == kViewThumbnails && m_nThumbnailStyle)
        RebuildThumbnailImages();
    if (m_pFolder)
        m_pFolder->Release();
    m_pFolder = nullptr;
    win::ILFree(m_pFolderList);
    // This copy must be in place before the enumeration, since MakeItem joins it with each
    // relative list to get the absolute one.
    m_pFolderList = absolute ? win::ILClone(absolute) : nullptr;

    m_nFolderFlags = flags;
    // Read before SetMode replaces the old mode, as the comparison below needs both.
    const bool wasComputer = GetMode() == kListModeComputer;
    if (flags & kFolderDesktopRoot) {
        m_bDesktop = 1;
        SetMode(kListModeLocal);
    } else {
        m_bDesktop = 0;
        SetMode(flags & kFolderComputer ? kListModeComputer : kListModeLocal);
    }
    if (wasComputer != (GetMode() == kListModeComputer) && (GetStyle() & win::LVS_TYPEMASK) == win::LVS_REPORT)
        SaveColumnLayout();

    // Bind the folder: the desktop itself for the root.
    win::HRESULT bound = win::E_FAIL;
    if (!folder) {
        bound = win::SHGetDesktopFolder(&m_pFolder);
    } else if (relative) {
        bound = folder->BindToObject(relative, &m_pFolder);
    }
    m_bBusy = 1;
    std::vector<FileListItem*> items;
    const bool enumerated = win::SUCCEEDED(bound) && m_pFolder && Enumerate(items);

    if (m_nViewMode == kViewThumbnails) {
        ModifyStyle(win::LVS_TYPEMASK | win::LVS_AUTOARRANGE, win::LVS_ICON);
    } else {
        ModifyStyle(win::LVS_TYPEMASK, win::DWORD(m_nViewMode) | win::LVS_AUTOARRANGE);
        ApplyColumnLayout(win::FALSE);
    }
    SetEmptyNotice(enumerated ? kEmptyListText : kUnreadableText);

    if (enumerated && !items.empty()) {
        SetSortArrow(m_nSortColumn);
        const int column = m_nSortColumn;
        // Sorting comes before inserting: InsertRow appends, so the rows arrive in their final
        // order. The stable sort leaves items that compare equal, or that the shell cannot
        // compare, as the folder listed them.
        std::stable_sort(items.begin(), items.end(), [column](const FileListItem* a, const FileListItem* b) {
            return CALLBACK_CompareItems(reinterpret_cast<win::LPARAM>(a), reinterpret_cast<win::LPARAM>(b),
                                         column) < 0;
        });
        SetItemCount(int(items.size()));
        std::vector<FileListItem*> inserted;
        inserted.reserve(items.size());
        for (FileListItem* item : items) {
            // InsertRow frees a record it cannot place, so just the inserted ones may be handed to
            // StartWork.
            if (InsertRow(item) >= 0)
                inserted.push_back(item);
        }
        if (m_nViewMode == kViewThumbnails)
            LayoutThumbnails();
        StartWork(inserted);
    } else {
        for (FileListItem* item : items)
            FreeItem(item);
    }
    m_bBusy = 0;
    SetRedraw(win::TRUE);
    ShowWindow(win::SW_SHOW);
    QApplication::restoreOverrideCursor();
    // With the size-total job under way its message shows the totals.
    if (!m_bTotalsPending)
        ShowTotals();
    if (m_bWatching)
        m_watch.SetFolder(m_strFolderPath);
    return enumerated ? win::TRUE : win::FALSE;
}

// Takes over the record: it belongs to the new row, or is freed and -1 returned. The tag lookup is
// skipped for an empty tag list, which saves building a path for each row.
int CFileListView::InsertRow(FileListItem* item) {
    const CTagList& tags = LocalTagList();
    if (!tags.IsEmpty()) {
        std::string path;
        item->marked = win::SHGetPathFromIDList(item->absolute, path) && tags.Contains(path);
    }
    win::LVITEM row;
    row.mask = win::LVIF_TEXT | win::LVIF_IMAGE | win::LVIF_PARAM;
    // New rows go at the end. RefreshContents depends on this, since it uses the old rows' indexes
    // while adding new ones.
    row.iItem = GetItemCount();
    row.pszText = win::LPSTR_TEXTCALLBACK;
    row.iImage = win::I_IMAGECALLBACK;
    row.lParam = reinterpret_cast<win::LPARAM>(item);
    const int index = InsertItem(&row);
    if (index < 0) {
        FreeItem(item);
        return -1;
    }
    for (int column = 1; column < 5; ++column)
        SetItemText(index, column, win::LPSTR_TEXTCALLBACK);
    return index;
}

// ---- texts and icons

void CFileListView::OnGetDispInfo(win::NMLVDISPINFO& info) {
    // During a fill or a merge a record may be half replaced, so no answer is given until the rows
    // are complete.
    if (m_bBusy)
        return;
    // The request may come without the record's pointer; it is then looked up by row.
    auto* item = reinterpret_cast<FileListItem*>(info.item.lParam ? info.item.lParam : GetItemData(info.item.iItem));
    if (!item)
        return;
    if (m_nViewMode == kViewThumbnails && m_nThumbnailStyle && (info.item.mask & (win::LVIF_IMAGE | win::LVIF_STATE))) {
        ReadAttributes(item);
        info.item.mask |= win::LVIF_STATE;
        info.item.stateMask |= win::LVIS_OVERLAYMASK | win::LVIS_CUT;
        info.item.state &= ~(win::LVIS_OVERLAYMASK | win::LVIS_CUT);
        if (item->shellAttributes & (SFGAO_GHOSTED | win::SFGAO_HIDDEN))
            info.item.state |= win::LVIS_CUT;
        if (info.item.mask & win::LVIF_IMAGE) {
            // Image 1 stands for a finished picture, 0 for the placeholder. A picture is queued
            // when its row is first asked for, so rows that are not shown cost no work.
            info.item.iImage = item->thumbnail ? 1 : 0;
            if (!item->thumbnail && !item->thumbnailRequested && m_pRun->load())
                QueueThumbnail(info.item.iItem, item);
        }
    } else if (info.item.mask & (win::LVIF_IMAGE | win::LVIF_STATE)) {
        ReadAttributes(item);
        const bool large = (GetStyle() & win::LVS_TYPEMASK) == win::LVS_ICON;
        int& icon = large ? item->largeIcon : item->smallIcon;
        // Below zero means not looked up yet. Large and small indexes are kept apart, so switching
        // views does not lose the other one.
        if (icon < 0)
            icon = GetShellIconIndex(item->absolute, large ? win::SHGFI_LARGEICON : win::SHGFI_SMALLICON);
        if (info.item.mask & win::LVIF_IMAGE)
            info.item.iImage = icon;
        // A tagged item shows the mark alone. Otherwise share counts 1 and link 2, so a shared
        // link gets overlay 3.
        win::UINT overlay = 0;
        if (item->marked)
            overlay = win::kSysOverlayMark;
        else
            overlay = ((item->shellAttributes & win::SFGAO_SHARE) ? 1 : 0) +
                      ((item->shellAttributes & win::SFGAO_LINK) ? 2 : 0);
        info.item.mask |= win::LVIF_STATE;
        info.item.stateMask |= win::LVIS_OVERLAYMASK | win::LVIS_CUT;
        info.item.state &= ~(win::LVIS_OVERLAYMASK | win::LVIS_CUT);
        info.item.state |= win::INDEXTOOVERLAYMASK(overlay);
        if (item->shellAttributes & (SFGAO_GHOSTED | win::SFGAO_HIDDEN))
            info.item.state |= win::LVIS_CUT;
    }
    if (!(info.item.mask & win::LVIF_TEXT))
        return;
    if (GetMode() == kListModeComputer) {
        ShellTreeItem drive{item->parent, item->relative, item->absolute};
        GetDriveColumnText(info.item.iSubItem, &drive, info.text);
        return;
    }
    switch (info.item.iSubItem) {
    case 0:
        GetItemDisplayName(item->parent, item->relative, win::SHGDN_INFOLDER, info.text);
        info.text = VisibleName(std::move(info.text));
        break;
    case 1: {
        char type[260];
        if (GetItemTypeText(item->absolute, type))
            info.text = type;
        break;
    }
    case 2:
        ReadAttributes(item);
        // A folder's size cell stays blank, and so does that of an item whose file data cannot be
        // read.
        if (ReadItemFileData(item) && !IsFolderAttributes(item->shellAttributes))
            info.text = LocalSizeText(item->size);
        break;
    case 3:
        if (ReadItemFileData(item))
            info.text = LocalTimeText(item->modified);
        break;
    case 4:
        if (ReadItemFileData(item))
            info.text = LocalAttributesText(item->attributes);
        break;
    default: break;
    }
}

// ---- sorting

int CFileListView::CALLBACK_CompareItems(win::LPARAM a, win::LPARAM b, win::LPARAM column) {
    const auto* x = reinterpret_cast<const FileListItem*>(a);
    const auto* y = reinterpret_cast<const FileListItem*>(b);
    const int detail = DetailColumn(int(column));
    if (!x || !y || !x->parent || detail < 0)
        return 0;
    // The shell returns the order in the low 16 bits of a successful result, as a signed number:
    // 0xFFFF means -1, a before b.
    const win::HRESULT hr = x->parent->CompareIDs(detail, x->relative, y->relative);
    if (win::FAILED(hr))
        return 0;
    // A column with no direction stored yet sorts ascending.
    const int direction = column >= 0 && column < kListColumnSlots && g_sortDirections[column] ? g_sortDirections[column] : 1;
    return win::HRESULT_CODE_SHORT(hr) * direction;
}

void CFileListView::OnColumnClick(int column) {
    CBaseListView::OnColumnClick(column);
}

// ---- the merging refresh

void CFileListView::RefreshContents() {
    // The merge keeps existing rows, with their selection and marks, and works in three steps:
    // note the old rows by identity, go through the folder's present items to match, update or
    // add, then delete the rows that were not met.
    if (m_bBusy || !m_pFolder)
        return;
    m_bBusy = 1;
    // While this is down, the first watcher report merely raises it again instead of posting
    // another refresh.
    m_bRefreshAllowed = false;
    struct Old {
        FileListItem* item;
        bool seen;
    };
    std::vector<Old> old;
    old.reserve(std::size_t(GetItemCount()));
    std::unordered_map<std::string, std::size_t> byIdentity;
    for (int row = 0; row < GetItemCount(); ++row) {
        auto* item = reinterpret_cast<FileListItem*>(GetItemData(row));
        // A row without a record cannot be matched, so the refresh is given up before anything has
        // changed, and both flags are put back.
        if (!item) {
            m_bBusy = 0;
            m_bRefreshAllowed = true;
            return;
        }
        // With equal identities the first row is the one kept in the map. A further equal item is
        // added as a new row, and the old duplicate, not met, is deleted at the end.
        byIdentity.emplace(IdentityOf(item->relative), old.size());
        old.push_back({item, false});
    }

    win::IEnumIDList* list = nullptr;
    // If the folder cannot be read, the loop below is skipped, no row is met, and all rows are
    // removed under the notice for an unreadable folder.
    const bool readable = win::SUCCEEDED(m_pFolder->EnumObjects(
                              GetSafeHwnd(), win::SHCONTF_FOLDERS | win::SHCONTF_NONFOLDERS | win::SHCONTF_INCLUDEHIDDEN,
                              &list)) &&
                          list;
    SetRedraw(win::FALSE);
    for (; readable;) {
        win::LPITEMIDLIST relative = nullptr;
        win::ULONG fetched = 0;
        if (list->Next(1, &relative, &fetched) != win::S_OK || fetched != 1)
            break;
        auto found = byIdentity.find(IdentityOf(relative));
        if (found != byIdentity.end() && !old[found->second].seen) {
            Old& row = old[found->second];
            row.seen = true;
            // The same item; when its size or time changed, its record takes
            // the new bytes and shows them, keeping mark and selection.
            if (!SameBytes(row.item->relative, relative)) {
                FileListItem* item = row.item;
                // The old size as the total counted it, from the old bytes.
                long long delta = ReadItemFileData(item) ? -(long long)item->size : 0;
                win::ILFree(item->relative);
                win::ILFree(item->absolute);
                // The record now owns the new list, so this path must not reach the
                // ILFree(relative) further down.
                item->relative = relative;
                item->absolute = win::ILCombine(m_pFolderList, relative);
                // Both marks have to be cleared before the next ReadItemFileData, or the old size
                // would be read again. A file that grows from 100 to 250 bytes gives a delta of
                // -100 + 250 = 150.
                item->detailsRead = false;
                item->attributesRead = false;
                item->smallIcon = item->largeIcon = -1;
                if (ReadItemFileData(item))
                    delta += (long long)item->size;
                AdjustTotals(delta, 0);
                // The picture of the old bytes is stale: made again when shown.
                const int index = int(found->second);
                // The position in old is still the row's index, because new rows are appended and
                // deletions wait until later.
                if (item->thumbnail) {
                    win::DeleteObject(item->thumbnail);
                    item->thumbnail = nullptr;
                    item->thumbnailWidth = item->thumbnailHeight = 0;
                    win::LVITEM image;
                    image.mask = win::LVIF_IMAGE;
                    image.iItem = index;
                    image.iImage = win::I_IMAGECALLBACK;
                    SetItem(&image);
                }
                item->thumbnailRequested = false;
                RedrawItems(index, index);
                continue;
            }
            win::ILFree(relative);
            continue;
        }
        FileListItem* item = MakeItem(relative);
        // The size is read before InsertRow, which frees the record when it fails.
        const long long bytes = ReadItemFileData(item) ? (long long)item->size : 0;
        if (InsertRow(item) >= 0)
            AdjustTotals(bytes, 1);
    }
    if (list)
        list->Release();
    // Gone rows, from the end so the earlier indexes stay.
    for (std::size_t i = old.size(); i-- > 0;) {
        if (old[i].seen)
            continue;
        // The size has to be taken off before DeleteItem, which frees the record it is read from.
        AdjustTotals(ReadItemFileData(old[i].item) ? -(long long)old[i].item->size : 0, -1);
        DeleteItem(int(i));
    }
    SetEmptyNotice(readable ? kEmptyListText : kUnreadableText);
    if (m_nViewMode == kViewThumbnails)
        LayoutThumbnails();
    SetRedraw(win::TRUE);
    SortItems(m_nSortColumn);
    m_bBusy = 0;
    m_bRefreshAllowed = true;
    // With a count still pending, the totals are shown by OnSizeTotalReady, which includes the
    // changes made here.
    if (!m_bTotalsPending)
        ShowTotals();
}

// ---- status

void CFileListView::ShowTotals() {
    win::CStatusBar* bar = StatusBar();
    win::ULONGLONG free = 0;
    // The free space is shown just when there is a path and its drive answers; otherwise the plain
    // total goes through ShowListStatus.
    if (!m_strFolderPath.empty() && GetPathDriveFreeSpace(m_strFolderPath.c_str(), &free)) {
        char pane0[64];
        std::snprintf(pane0, sizeof pane0, "%lu object(s) ", static_cast<unsigned long>(m_nFileCount));
        const std::string pane1 = FormatSizeAuto(m_totalSize) + " (Disk free space: " + FormatSizeAuto(free) + ")";
        g_strListStatusText = pane0;
        if (bar) {
            bar->SetPaneText(0, pane0);
            bar->SetPaneText(1, pane1);
        }
        return;
    }
    ShowListStatus(bar, m_nFileCount, m_totalSize, kStatusTotal);
}

int CFileListView::ShowSelectionStatus() {
    int count = 0;
    win::ULONGLONG size = 0;
    // The search starts at -1, before the first row, and goes on from each hit until no selected
    // row is left. With nothing selected the status text is left as it is and 0 is returned.
    for (int row = GetNextItem(-1, win::LVNI_SELECTED); row >= 0; row = GetNextItem(row, win::LVNI_SELECTED)) {
        ++count;
        auto* item = reinterpret_cast<FileListItem*>(GetItemData(row));
        if (item && ReadItemFileData(item))
            size += item->size;
    }
    if (count > 0)
        ShowListStatus(StatusBar(), win::DWORD(count), size, kStatusSelected);
    return count;
}

win::LRESULT CFileListView::OnSizeTotalReady(win::WPARAM, win::LPARAM result) {
    // The message hands over the result, and the pointer frees it on every way out, the early
    // return for an outdated count included.
    std::unique_ptr<SizeTotalResult> totals(reinterpret_cast<SizeTotalResult*>(result));
    if (!totals || totals->generation != m_nGeneration || !m_bTotalsPending)
        return 0;
    // What refreshes changed meanwhile is added to the counted snapshot.
    m_bTotalsPending = false;
    // Signed arithmetic lets the pending changes be negative: 10 files counted and 3 removed
    // meanwhile give 7. A sum below zero is shown as 0.
    const long long bytes = (long long)totals->total + m_nPendingBytes;
    const long long count = (long long)totals->count + m_nPendingCount;
    m_totalSize = win::ULONGLONG(std::max(0LL, bytes));
    m_nFileCount = win::DWORD(std::max(0LL, count));
    m_nPendingBytes = 0;
    m_nPendingCount = 0;
    ShowTotals();
    return 0;
}

win::LRESULT CFileListView::OnThumbnailReady(win::WPARAM wParam, win::LPARAM lParam) {
    std::unique_ptr<ThumbnailResult, void (*)(ThumbnailResult*)> result(
        reinterpret_cast<ThumbnailResult*>(lParam),
        [](ThumbnailResult* r) { FreeThumbnailResult(reinterpret_cast<win::LPARAM>(r)); });
    // A result from before the last StopWork may name a record that has been freed, so it is
    // dropped before the record is looked at.
    if (!result || result->generation != m_nGeneration)
        return 0;
    // The row may have moved (a sort) or gone (a refresh): find the record,
    // and make sure it is still the file the picture was made of.
    int row = int(wParam);
    // The record's address is just compared, not followed, until a present row is found to hold
    // it.
    if (row < 0 || row >= GetItemCount() || GetItemData(row) != reinterpret_cast<win::LPARAM>(result->record)) {
        row = -1;
        for (int i = 0; i < GetItemCount(); ++i) {
            if (GetItemData(i) == reinterpret_cast<win::LPARAM>(result->record)) {
                row = i;
                break;
            }
        }
    }
    // The path is compared because the record may have taken on another item's bytes since the job
    // was queued.
    if (row < 0 || GetRowPath(row) != result->path)
        return 0;
    auto* item = reinterpret_cast<FileListItem*>(GetItemData(row));
    if (item->thumbnail)
        return 0;
    if (result->bitmap) {
        item->thumbnail = result->bitmap;
        item->thumbnailWidth = result->width;
        item->thumbnailHeight = result->height;
        // The bitmap now belongs to the record. Without clearing it here, freeing the result would
        // destroy the picture on show.
        result->bitmap = nullptr;
    } else {
        // No picture could be made, so the file's icon stands in.
        item->thumbnail = MakeIconThumbnail(item, &item->thumbnailWidth, &item->thumbnailHeight);
    }
    win::LVITEM image;
    image.mask = win::LVIF_IMAGE;
    image.iItem = row;
    image.iImage = item->thumbnail ? 1 : 0;
    SetItem(&image);
    RedrawItems(row, row);
    return 0;
}

win::LRESULT CFileListView::OnFileOpDone(win::WPARAM success, win::LPARAM job) {
    return m_fileOps.OnFileOpDone(success, job);
}

// ---- selecting by path

int CFileListView::SelectItemByPath(const std::string& path) {
    // The result tells whether there were rows to search, not whether one matched: 0 for an empty
    // list, otherwise 1.
    if (GetItemCount() == 0)
        return 0;
    int match = -1;
    const QString wanted = QString::fromStdString(path);
    // The exact name first: two names that differ only in case are two files here.
    for (int pass = 0; pass < 2 && match < 0; ++pass) {
        for (int row = 0; row < GetItemCount(); ++row) {
            const std::string own = GetRowPath(row);
            if (pass == 0 ? own == path
                          : QString::fromStdString(own).compare(wanted, Qt::CaseInsensitive) == 0) {
                match = row;
                break;
            }
        }
    }
    if (match < 0)
        return 1;
    // Index -1 addresses all rows, so the old selection is cleared before the match is selected.
    SetItemState(-1, 0, win::LVIS_SELECTED | win::LVIS_FOCUSED);
    SetItemState(match, win::LVIS_SELECTED | win::LVIS_FOCUSED, win::LVIS_SELECTED | win::LVIS_FOCUSED);
    EnsureVisible(match, win::FALSE);
    m_nLastClicked = match;
    ShowSelectionStatus();
    return 1;
}

win::LRESULT CFileListView::OnSelectItemMessage(win::WPARAM, win::LPARAM path) {
    const char* text = reinterpret_cast<const char*>(path);
    return text ? SelectItemByPath(text) : 0;
}

// ---- view modes

void CFileListView::SetViewMode(int mode) {
    if (mode < 0 || mode > 4 || !GetSafeHwnd())
        return;
    // The columns have to be saved while the old style still shows them.
    SaveColumnLayout();
    const int before = m_nViewMode;
    // Remembers the mode to return to; picking thumbnails twice must not overwrite it with
    // thumbnails.
    if (mode == kViewThumbnails && before != kViewThumbnails)
        m_nPreviousListMode = before;
    m_nViewMode = mode;
    if (mode != kViewThumbnails && before != kViewThumbnails) {
        ModifyStyle(win::LVS_TYPEMASK, win::DWORD(mode));
        ApplyColumnLayout(win::FALSE);
        return;
    }
    if (mode == before)
        return;
    // Into or out of thumbnails: the bar switches image lists and styles.
    if (m_pBar && m_pBar->GetSafeHwnd())
        win::SendMessage(m_pBar->GetSafeHwnd(), WM_LIST_VIEWMODE, win::WPARAM(mode), 0);
    else
        ModifyStyle(win::LVS_TYPEMASK | win::LVS_AUTOARRANGE,
                    mode == kViewThumbnails ? win::LVS_ICON : win::DWORD(mode) | win::LVS_AUTOARRANGE);
    if (mode != kViewThumbnails)
        ApplyColumnLayout(win::FALSE);
}

// An icon view has no top index, so the rows are tried in turn for the first whose upper left
// corner is in view. One that is cut off at the top or left does not count; -1 means that none was
// found.
int CFileListView::FindFirstVisibleRow() const {
    if ((GetStyle() & win::LVS_TYPEMASK) != win::LVS_ICON)
        return GetTopIndex();
    for (int row = 0; row < GetItemCount(); ++row) {
        win::RECT rect{};
        if (GetItemRect(row, &rect, win::LVIR_BOUNDS) && rect.left >= 0 && rect.top >= 0)
            return row;
    }
    return -1;
}

void CFileListView::LayoutThumbnails() {
    if (!GetWidget())
        return;
    const int cellWidth = m_pBar ? m_pBar->ThumbnailWidth() : 88;
    const int cellHeight = m_pBar ? m_pBar->ThumbnailHeight() : 88;
    const int spaceX = m_pBar ? m_pBar->ThumbnailSpacingX() : 35;
    const int spaceY = m_pBar ? m_pBar->ThumbnailSpacingY() : 51;
    const int width = GetWidget()->width();
    const int columns = std::max(1, (width - kThumbnailMargin) / (cellWidth + spaceX));
    for (int row = 0; row < GetItemCount(); ++row) {
        const win::POINT at{(row % columns) * (cellWidth + spaceX) + kThumbnailMargin,
                            (row / columns) * (cellHeight + spaceY) + kThumbnailMargin};
        SetItemPosition(row, at);
    }
}

