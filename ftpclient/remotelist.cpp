// The remote file list: rows of a listing, their icons and marks, the sort,
// the status-bar totals, opening a remote file, clicks, keys and timers, the
// context menus, the view styles and the saved list.
#include "ftpclient/remotelist.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>

#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QStyle>
#include <QWidget>

#include "core/app.h"
#include "core/appfolders.h"
#include "core/fileclass.h"
#include "core/mainframe.h"
#include "core/options.h"
#include "core/textutil.h"
#include "filemanager/shellfunctions.h"
#include "filemanager/viewoptions.h"
#include "ftpclient/accountstree.h"
#include "ftpclient/opendownloadfolder.h"
#include "ftpclient/remotelist_droptarget.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/ftpthread.h"
#include "platform/base/commondialogs.h"
#include "platform/base/messages.h"
#include "platform/base/modal.h"
#include "platform/base/shellitemid.h"
#include "platform/gdi/sysimagelist.h"
#include "platform/ui/controlbars.h"
#include "shared/filetypes.h"
#include "shared/viewercontext.h"

namespace {

// Set by CreateList once the view exists and cleared by the destructor, so TheRemoteList gives
// null outside that time and callers have to test it.
RERUView* g_pRemoteList = nullptr;

constexpr win::UINT kListWindowId = 0xE900;
constexpr int kDefaultWidths[8] = {135, 75, 125, 125, 65, 65, 65, 0};

// View modes (the member) and the control's style bits.
win::DWORD ModeStyle(int mode) {
    // Mode 1 has no case of its own: it is the details view and shares the default with values out
    // of range.
    switch (mode) {
    case 0: return win::LVS_ICON;
    case 2: return win::LVS_SMALLICON;
    case 3: return win::LVS_LIST;
    default: return win::LVS_REPORT;
    }
}

// The shell's type name of a file name, by its extension; "" when none.
std::string TypeNameOfFile(const std::string& name) {
    // The cache key is the text from the last dot on, so "a.tar.gz" is looked up as ".gz" and
    // names without a dot share the empty key. The key keeps its case: ".TXT" and ".txt" are two
    // entries.
    static std::map<std::string, std::string> byExtension;
    const std::size_t dot = name.rfind('.');
    const std::string key = dot == std::string::npos ? std::string() : name.substr(dot);
    auto found = byExtension.find(key);
    if (found != byExtension.end())
        return found->second;
    win::SHFILEINFO info;
    // The file exists only on the server. SHGFI_USEFILEATTRIBUTES makes the shell answer from the
    // name and the given attributes without looking for it on disk.
    std::string text;
    if (win::SHGetFileInfo(name.c_str(), win::FILE_ATTRIBUTE_NORMAL, &info, sizeof info,
                           win::SHGFI_TYPENAME | win::SHGFI_USEFILEATTRIBUTES))
        text = info.szTypeName;
    // An empty answer is stored too, so an extension the shell cannot name is not asked for again
    // on each row or comparison.
    byExtension.emplace(key, text);
    return text;
}

// Icon indexes by extension: the shell is asked once per kind of name.
int IconOfFile(const std::string& name) {
    static std::map<std::string, int> byExtension;
    // Uses the same key as the type names: the last dot and what follows, or an empty key for a
    // name without one.
    const std::size_t dot = name.rfind('.');
    const std::string key = dot == std::string::npos ? std::string() : name.substr(dot);
    auto found = byExtension.find(key);
    if (found != byExtension.end())
        return found->second;
    const int index = GetIconIndexByAttributes(name.c_str(), win::FILE_ATTRIBUTE_NORMAL);
    byExtension.emplace(key, index);
    return index;
}

// One line of a context menu. With children it is a submenu and its id is not used; without
// children an id of 0 makes a separator, and another id is the command to run. A tab in the text
// parts the label from the shortcut.
struct MenuEntry {
    win::UINT id;
    const char* text;
    std::vector<MenuEntry> children;
};
MenuEntry Sep() {
    return {0, "", {}};
}

// Builds the menu for what was clicked: 10174 for a file, 10183 for a folder, 10184 for the column
// header, and the default for the empty part of the list, for which OnContextMenu passes 10175. A
// new menu number needs its own case, or it shows the default menu.
std::vector<MenuEntry> MenuOf(win::UINT menu) {
    const std::vector<MenuEntry> ftpCommands = {{43705, "&Move to...", {}},
                                                {43819, "&QUOTE Command...", {}},
                                                {30001, "&Change File Permission (CHMOD)...", {}},
                                                {43862, "&Help Command", {}}};
    switch (menu) {
    case 10174:
        return {{kCmdPreview, "&Preview", {}},
                {kCmdOpen, "&Open", {}},
                Sep(),
                {43895, "Do&wnload", {}},
                {43691, "Select Down&load to...", {}},
                Sep(),
                {43916, "&Add to Download Queue", {}},
                {43108, "Select Local Folder and Add to Download &Queue...", {}},
                Sep(),
                {43024, "Rena&me", {}},
                {41350, "&Delete\tDel", {}},
                Sep(),
                {0, "&FTP Commands", ftpCommands}};
    case 10183:
        return {{43895, "&Download", {}},
                {0, "Manual &Transfer",
                 {{43691, "Select Down&load to...", {}}, Sep(), {43106, "Select U&pload Files...", {}},
                  {43650, "Select &Upload Folders...", {}}}},
                Sep(),
                {43916, "&Add to Download Queue", {}},
                {0, "Manual Add to &Queue",
                 {{43108, "Select Download &to...", {}}, Sep(), {43109, "Select Uplo&ad Files...", {}},
                  {43674, "Select Upload Folders...", {}}}},
                Sep(),
                {43024, "Rena&me", {}},
                {41350, "&Delete\tDel", {}},
                Sep(),
                {43850, "Set Default &FTP Folder", {}},
                Sep(),
                {0, "&FTP Commands", ftpCommands}};
    case 10184:
        return {{ID_COLUMN_NAME, "&Name", {}},           {ID_COLUMN_TYPE, "&Type", {}},
                {ID_COLUMN_SIZE, "&Size", {}},           {ID_COLUMN_MODIFIED, "&Modified Date", {}},
                {ID_COLUMN_ATTRIBUTES, "&Attributes", {}}, {ID_COLUMN_OWNER, "&Owner", {}},
                {ID_COLUMN_GROUP, "&Group", {}},         Sep(),
                {ID_COLUMN_DEFAULT, "Default", {}}};
    default:
        return {{0, "&View",
                 {{kCmdLargeIcons, "Lar&ge Icons", {}},
                  {kCmdSmallIcons, "S&mall Icons", {}},
                  {kCmdListMode, "&List", {}},
                  {kCmdDetails, "&Details", {}}}},
                Sep(),
                {0, "Arrange &Icons",
                 {{kCmdSortByName, "by &Name", {}},
                  {kCmdSortByType, "by &Type", {}},
                  {kCmdSortBySize, "by Si&ze", {}},
                  {kCmdSortByDate, "by &Date", {}},
                  {kCmdSortByAttributes, "by &Attributes", {}},
                  {kCmdSortByOwner, "by &Owner", {}},
                  {kCmdSortByGroup, "by &Group", {}},
                  {kCmdSortReverse, "&Reverse", {}}}},
                Sep(),
                {kCmdPrintPreview, "Print &File List Preview", {}},
                {kCmdPrintList, "Print File &List...", {}},
                {kCmdSaveFileList, "&Save File List...", {}},
                Sep(),
                {43654, "New &Folder...", {}},
                Sep(),
                {43104, "Co&nnect", {}},
                {43105, "&Disconnect", {}},
                Sep(),
                {0, "Manual &Transfer",
                 {{43650, "Select &Upload Folders...", {}}, {43106, "Select U&pload Files...", {}}}},
                {0, "Manual &Add to Queue",
                 {{43674, "Select Upload Fold&ers...", {}}, {43109, "Select Uplo&ad Files...", {}}}},
                Sep(),
                {kCmdRefresh, "&Refresh", {}}};
    }
}

} // namespace

const std::string& RemoteFolderTypeText() {
    // Asked once and kept for the life of the program. The sort compares with this same text, so
    // the fallback also keeps folders from having an empty type when the shell gives no name.
    static const std::string text = [] {
        win::SHFILEINFO info;
        if (win::SHGetFileInfo("folder", win::FILE_ATTRIBUTE_DIRECTORY, &info, sizeof info,
                               win::SHGFI_TYPENAME | win::SHGFI_USEFILEATTRIBUTES) &&
            info.szTypeName[0])
            return std::string(info.szTypeName);
        return std::string("File Folder");
    }();
    return text;
}

RERUView* TheRemoteList() {
    return g_pRemoteList;
}

RERUView::RERUView() {
    SetMode(kListModeFtp);
    CBriskBApp& app = TheApp();
    const std::string d = DefaultSectionName();
    m_nViewMode = static_cast<int>(app.GetProfileInt(d.c_str(), "ftp list type", 1));
    // The profile may hold any number, so a mode outside 0 to 3 becomes details. SaveLayout writes
    // the corrected value back.
    if (m_nViewMode < 0 || m_nViewMode > 3)
        m_nViewMode = 1;
    for (int i = 0; i < kListColumnSlots; ++i) {
        // The keys carry the list number and the column: for list 1, column 2 they are "ftp tab 1
        // 2" for the width and "ftp array 1 2" for the order. SaveLayout builds the same strings,
        // so a change here must be made there too.
        char key[64];
        std::snprintf(key, sizeof key, "ftp tab %u %u", m_nListNumber, i);
        // Slots past the remote columns get width 0 without a look at the profile or the default
        // table. The order below defaults to each column's own index, which is the natural order.
        m_nColumnWidths[i] =
            i < kRemoteColumnCount ? static_cast<int>(app.GetProfileInt(d.c_str(), key, kDefaultWidths[i])) : 0;
        std::snprintf(key, sizeof key, "ftp array %u %u", m_nListNumber, i);
        m_nColumnOrder[i] = static_cast<int>(app.GetProfileInt(d.c_str(), key, i));
    }
    char key[64];
    std::snprintf(key, sizeof key, "ftp sort %u", m_nListNumber);
    const int sort = static_cast<int>(app.GetProfileInt(d.c_str(), key, 0));
    // Checked as a signed int before it is narrowed: cast first, a saved -1 would turn into 65535.
    m_nSortColumn = static_cast<std::uint16_t>(sort >= 0 && sort < kRemoteColumnCount ? sort : 0);
    // The two toggles are saved but never handed back; their saved values start the list.
    m_bGrid = static_cast<int>(app.GetProfileInt(d.c_str(), "list grid", 0));
    m_bFullRow = static_cast<int>(app.GetProfileInt(d.c_str(), "full row", 1));
    m_nFolderIcon = GetIconIndexByAttributes("folder", win::FILE_ATTRIBUTE_DIRECTORY);
}

RERUView::~RERUView() {
    // The window must go while this is still a RERUView. In the base destructor a virtual call no
    // longer reaches this class's DestroyWindow, so the timers, drop target and rows would not be
    // taken down in order.
    if (GetSafeHwnd())
        DestroyWindow();
    SaveLayout();
    // Set only when this list made the arrow images itself; a list that found them already made
    // leaves the handle null and destroys nothing.
    if (m_hArrowImages)
        win::ImageList_Destroy(m_hArrowImages);
    if (g_pRemoteList == this)
        g_pRemoteList = nullptr;
}

// Writes the members and does not ask the control, which is why the destructor can call it after
// the window is gone. The two style toggles are not here because their commands save them at once.
void RERUView::SaveLayout() {
    CBriskBApp& app = TheApp();
    const std::string d = DefaultSectionName();
    app.WriteProfileInt(d.c_str(), "ftp list type", m_nViewMode);
    for (int i = 0; i < kListColumnSlots; ++i) {
        char key[64];
        std::snprintf(key, sizeof key, "ftp tab %u %u", m_nListNumber, i);
        app.WriteProfileInt(d.c_str(), key, m_nColumnWidths[i]);
        std::snprintf(key, sizeof key, "ftp array %u %u", m_nListNumber, i);
        app.WriteProfileInt(d.c_str(), key, m_nColumnOrder[i]);
    }
    char key[64];
    std::snprintf(key, sizeof key, "ftp sort %u", m_nListNumber);
    app.WriteProfileInt(d.c_str(), key, m_nSortColumn);
}

win::BOOL RERUView::CreateList(QWidget* parent) {
    // LVS_SHAREIMAGELISTS matters: the lists set below are the system's, and without this bit the
    // control would destroy them along with itself.
    const win::DWORD style = ModeStyle(m_nViewMode) | win::LVS_EDITLABELS | win::LVS_AUTOARRANGE |
                             win::LVS_SHAREIMAGELISTS | win::LVS_SHOWSELALWAYS;
    if (!CreateView(style, nullptr, kListWindowId))
        return win::FALSE;
    if (parent && GetWidget())
        GetWidget()->setParent(parent);
    g_pRemoteList = this;
    SetImageList(win::GetSystemImageList(win::FALSE), win::LVSIL_SMALL);
    SetImageList(win::GetSystemImageList(win::TRUE), win::LVSIL_NORMAL);
    // Hands the overlay bits to OnGetDispInfo, which reads the entry's Marked flag each time. The
    // control keeps no copy of the mark, so after a change of the flag a redraw is enough.
    SetCallbackMask(win::LVIS_OVERLAYMASK);
    if (!g_sortArrowImages) {
        m_hArrowImages = CreateSortArrowImages();
        GetHeaderCtrl()->SetImageList(m_hArrowImages);
    }
    OnInitialUpdate();
    ApplyListStyles();
    auto target = std::make_shared<CRemoteListDropTarget>(*this);
    // Kept only when registration worked, so a non-null m_pDropTarget means there is something for
    // DestroyWindow to revoke.
    if (target->Register(this))
        m_pDropTarget = target;
    return win::TRUE;
}

win::BOOL RERUView::DestroyWindow() {
    // Stays set for good, unlike in ClearList: display requests, selection counts and opens that
    // still arrive during the teardown return early and do not touch rows that are going away.
    m_bBusy = 1;
    StopTimer(kSelectionStatusTimer);
    StopTimer(kPreviewTimer);
    if (m_pDropTarget) {
        // Revoked while the window still exists, because the registration is tied to its handle.
        m_pDropTarget->Revoke();
        m_pDropTarget.reset();
    }
    // Items go before m_rows, since each item's data is the address of a Row. The file entries are
    // not freed here; only the pointer to the listing is dropped.
    if (GetSafeHwnd())
        DeleteAllItems();
    m_rows.clear();
    m_pListing = nullptr;
    m_hShownItem = nullptr;
    return CBaseListView::DestroyWindow();
}

const win::MessageMap* RERUView::GetMessageMap() const {
    using F = RERUView;
    // Built on first use and shared by all instances. Messages not named here go on to the base
    // class's map.
    static const win::MessageMapOf<RERUView> map(
        {
            {WM_FTP_SHOW_LISTING, &F::OnShowListingMessage},
            {win::WM_TIMER, &F::OnTimer},
            {win::WM_COMMAND, &F::OnCommandMessage},
        },
        CBaseListView::GetMessageMap());
    return &map;
}

// ---- listings

win::LRESULT RERUView::OnShowListingMessage(win::WPARAM list, win::LPARAM record) {
    return OnShowListing(reinterpret_cast<FileEntry*>(list), reinterpret_cast<ListingRecord*>(record));
}

// Shows a listing that the tree hands over. The record is consumed: its path and tree item are
// copied and then it is deleted. The entries are not copied; the rows point into the list, so it
// has to outlive them or be replaced through here or ClearList.
int RERUView::OnShowListing(FileEntry* list, ListingRecord* record) {
    m_pListing = list;
    if (!record)
        return 1;
    m_strCurrentPath = record->Path;
    m_hShownItem = record->TreeItem;
    RERUTreeView* tree = TheFtpTree();
    // An account stands for its start folder: its first child.
    if (tree && m_hShownItem && tree->GetAccountItem(m_hShownItem) == m_hShownItem)
        m_hShownItem = tree->GetChildItem(m_hShownItem);
    m_strPrintTitle = m_strCurrentPath;
    delete record;

    // While busy, OnGetDispInfo returns at once, so no display request can follow an item's data
    // into a Row that is being removed. The items go first and the rows after them.
    m_bBusy = 1;
    DeleteAllItems();
    m_rows.clear();
    // Row numbers of the old listing mean nothing in the new one, and the arrow keys start from
    // this number.
    m_nLastClicked = -1;
    m_bBusy = 0;
    // The number of entries only lets the control reserve room for them before the inserts.
    std::size_t count = 0;
    for (const FileEntry* e = list; e; e = e->Next)
        ++count;
    SetItemCount(static_cast<int>(count));
    SetRedraw(win::FALSE);
    const RemoteTimeFormat format;
    const std::string& folderType = RemoteFolderTypeText();
    for (FileEntry* entry = list; entry; entry = entry->Next) {
        m_rows.push_back(Row{entry, MakeRemoteRowTexts(*entry, folderType, TypeNameOfFile, format)});
        win::LVITEM item;
        item.mask = win::LVIF_TEXT | win::LVIF_IMAGE | win::LVIF_PARAM;
        // Each entry is inserted at the top, which is why the cell texts below are set on row 0.
        // Entries A, B, C stand as C, B, A until SortByColumn at the end puts them in order.
        item.iItem = 0;
        item.pszText = entry->Name.c_str();
        // The icon is asked for when the row is drawn, so a long listing does not wait for a
        // lookup per file here.
        item.iImage = win::I_IMAGECALLBACK;
        // The control keeps this address until the item is deleted, so m_rows must be a container
        // that does not move its elements when it grows.
        item.lParam = reinterpret_cast<win::LPARAM>(&m_rows.back());
        InsertItem(&item);
        // The other cells are the row record's texts, asked for when shown.
        for (int column = 1; column < kRemoteColumnCount; ++column)
            SetItemText(0, column, win::LPSTR_TEXTCALLBACK);
    }
    SetRedraw(win::TRUE);
    ShowTotals();
    SortByColumn(m_nSortColumn);
    return 1;
}

// Empties the list and forgets the folder it showed. With m_hShownItem null, IsConnectionUsable
// gives false and the open functions return early, so no command goes to the former folder.
void RERUView::ClearList() {
    m_bBusy = 1;
    DeleteAllItems();
    m_rows.clear();
    m_pListing = nullptr;
    m_hShownItem = nullptr;
    m_strPrintTitle.clear();
    m_strCurrentPath.clear();
    m_nLastClicked = -1;
    m_bBusy = 0;
}

const FileEntry* RERUView::GetRowEntry(int row) const {
    auto* record = reinterpret_cast<const Row*>(GetItemData(row));
    return record ? record->entry : nullptr;
}

void RERUView::OnGetDispInfo(win::NMLVDISPINFO& info) {
    if (m_bBusy)
        return;
    // Takes the row address from the request when it is there and otherwise asks the control for
    // the item's data.
    auto* row = reinterpret_cast<Row*>(info.item.lParam ? info.item.lParam : GetItemData(info.item.iItem));
    if (!row || !row->entry)
        return;
    if (info.item.mask & win::LVIF_TEXT) {
        const RemoteRowTexts& t = row->texts;
        switch (info.item.iSubItem) {
        // The name is read from the entry itself, the other cells from texts made when the row was
        // added. After a change to the entry's size or date those texts have to be made again, or
        // the old ones stay on screen.
        case kRemoteColumnName: info.text = row->entry->Name; break;
        case kRemoteColumnType: info.text = t.type; break;
        case kRemoteColumnSize: info.text = t.size; break;
        case kRemoteColumnModified: info.text = t.modified; break;
        case kRemoteColumnAttributes: info.text = t.attributes; break;
        case kRemoteColumnOwner: info.text = t.owner; break;
        case kRemoteColumnGroup: info.text = t.group; break;
        default: break;
        }
    }
    if (info.item.mask & win::LVIF_IMAGE)
        info.item.iImage = IconFor(*row->entry);
    if (info.item.mask & win::LVIF_STATE) {
        // The overlay bits are cleared first, so an entry that is no longer marked loses its sign
        // and the other state bits stay as they were.
        info.item.state &= ~win::LVIS_OVERLAYMASK;
        if (row->entry->Marked)
            info.item.state |= win::INDEXTOOVERLAYMASK(win::kSysOverlayMark);
    }
}

int RERUView::IconFor(const FileEntry& entry) {
    return entry.IsFolder ? m_nFolderIcon : IconOfFile(entry.Name);
}

// ---- sorting

int RERUView::CompareItems(const FileEntry* a, const FileEntry* b, int column) {
    if (!a || !b)
        return 0;
    // A column outside the slots sorts with direction 1 and does not read past the direction
    // table.
    const int direction = column >= 0 && column < kListColumnSlots ? g_sortDirections[column] : 1;
    return CompareRemoteEntries(*a, *b, column, direction, RemoteFolderTypeText(), TypeNameOfFile);
}

// The control passes the two items' data, which are Row addresses, and the column as the third
// value. A missing row becomes a null entry, which CompareItems treats as equal.
int RERUView::CALLBACK_CompareItems(win::LPARAM a, win::LPARAM b, win::LPARAM column) {
    auto* ra = reinterpret_cast<const Row*>(a);
    auto* rb = reinterpret_cast<const Row*>(b);
    return CompareItems(ra ? ra->entry : nullptr, rb ? rb->entry : nullptr, static_cast<int>(column));
}

// ---- status bar

win::CStatusBar* RERUView::StatusBar() {
    return dynamic_cast<win::CStatusBar*>(win::CWnd::FromHandle(g_hStatusBar));
}

void RERUView::ShowTotals() {
    RemoteTotals totals;
    for (const Row& row : m_rows) {
        ++totals.count;
        // A negative size counts as 0; cast directly, -1 would become a huge unsigned number.
        // Sizes 100, -1 and 50 give a count of 3 and a total of 150.
        totals.size += static_cast<std::uint64_t>(row.entry->Size < 0 ? 0 : row.entry->Size);
    }
    m_totals = totals;
    ShowListStatus(StatusBar(), totals.count, totals.size, kStatusTotal);
}

int RERUView::ShowSelectionStatus() {
    if (m_bBusy)
        return 0;
    int count = 0;
    std::uint64_t size = 0;
    // Starting from -1 includes row 0; each further call looks behind the row just found, and -1
    // ends the loop.
    for (int row = GetNextItem(-1, win::LVNI_SELECTED); row >= 0; row = GetNextItem(row, win::LVNI_SELECTED)) {
        ++count;
        const FileEntry* entry = GetRowEntry(row);
        if (entry && !entry->IsFolder && entry->Size > 0)
            size += static_cast<std::uint64_t>(entry->Size);
    }
    // With nothing selected the bar keeps the text it has, and the caller sees this from the
    // returned 0.
    if (count > 0)
        ShowListStatus(StatusBar(), static_cast<win::DWORD>(count), size, kStatusSelected);
    return count;
}

void RERUView::OnItemChanged(int, win::UINT newState, win::UINT oldState, win::UINT) {
    // The exclusive-or leaves the bit set only when the selection really changed. Each change
    // starts the same timer again, so selecting 500 rows leads to one count, 100 ms after the last
    // of them.
    if ((newState ^ oldState) & win::LVIS_SELECTED)
        StartTimer(kSelectionStatusTimer, 100);
}

// ---- the connection test and the command rule

bool RERUView::IsConnectionUsable() {
    RERUTreeView* tree = TheFtpTree();
    if (!tree || !m_hShownItem)
        return false;
    if (RERUThread* engine = tree->GetFTPThread(m_hShownItem, 0))
        return engine->IsConnected() && !engine->IsBusy();
    // No engine yet is still usable when a path is known, because SendCommand then connects first
    // and lets the command follow.
    return !m_strCurrentPath.empty();
}

// Sends a command for the shown folder and takes it over in every case: it is freed here or passed
// to StartConnection, so the caller must not touch it afterwards. There are three ways: an idle
// connected engine gets it at once, a busy or disconnected engine drops it, and without an engine
// a connection is started for it.
void RERUView::SendCommand(FtpCommand* command, int code) {
    RERUTreeView* tree = TheFtpTree();
    SiteInfo* site = tree && m_hShownItem ? tree->GetSiteRecord(m_hShownItem) : nullptr;
    if (!site) {
        FreeFtpCommand(command);
        return;
    }
    command->Notify = tree->GetSafeHwnd();
    command->OptionSource = 1;
    command->Origin = win::AfxGetThread();
    command->SessionKind = kBrowseSession;
    if (!command->Site) {
        // The command gets its own copy of the account. The copy's thread list is emptied because
        // the copied pointer still refers to the list of the tree's record.
        command->Site = new SiteInfo(*site);
        command->Site->Threads = nullptr;
        command->Site->ThreadCount = 0;
    }
    if (RERUThread* engine = tree->GetFTPThread(m_hShownItem, 0)) {
        if (engine->IsConnected() && !engine->IsBusy()) {
            command->Code = code;
            engine->PostCommand(*command);
        }
        // Reached after posting and also when the engine could not take the command; in the second
        // case it is dropped without a message.
        FreeFtpCommand(command);
        return;
    }
    if (m_strCurrentPath.empty()) {
        FreeFtpCommand(command);
        return;
    }
    // The connection is told to start in the shown folder, and the wanted code waits in FollowUp.
    // For a file to open, Code is kFtpCmdConnect and FollowUp is kFtpCmdDownloadForOpen.
    command->Site->Host = HostWithFolder(*site, m_strCurrentPath);
    command->FollowUp = code;
    command->Code = kFtpCmdConnect;
    tree->StartConnection(tree->GetAccountItem(m_hShownItem), command, 0);
}

// ---- opening

void RERUView::OpenRemoteFile(int row, int code) {
    // Callers pass FirstSelected directly, so -1 for "nothing selected" is a normal argument and
    // ends here quietly.
    if (!m_hShownItem || m_bBusy || row < 0)
        return;
    const FileEntry* entry = GetRowEntry(row);
    if (!entry || entry->IsFolder || entry->Size == 0)
        return;
    ClassifyFileByName(entry->Name.c_str());
    // With the limit option on, a larger file is skipped without a message, since this also runs
    // for plain clicks and the preview timer.
    if (g_optViewLimit && entry->Size > g_viewOpenSizeLimit)
        return;
    RERUTreeView* tree = TheFtpTree();
    if (!tree || !tree->IsDownloadAllowed(m_hShownItem)) {
        win::AfxMessageBox("There is no download permission.", win::MB_ICONERROR);
        return;
    }
    // The copy goes into the private folder, never next to other users'
    // files; a name that is not one safe component opens nothing.
    OpenDownloadTarget target;
    if (!PrepareOpenDownload(m_strCurrentPath, entry->Name, target))
        return;
    m_strOpenDownloadPath = target.path;

    // The command carries its own copy of the name, size and time, because the listing may be
    // replaced while the download is still waiting or running.
    auto* copy = new FileEntry;
    copy->Name = entry->Name;
    copy->Size = entry->Size;
    copy->Time = entry->Time;
    auto* node = new NameListNode;
    node->Path = m_strCurrentPath;
    node->Files = copy;

    auto* command = new FtpCommand;
    InitFtpCommand(command);
    command->Names = node;
    command->OpenKind = 1;
    // Tells which viewer was asked for once the file has arrived: kOpenByType for a preview, or a
    // fixed code such as 550 for "as text".
    command->Value16 = static_cast<std::uint16_t>(code);
    command->Arg2 = target.folder;
    SendCommand(command, kFtpCmdDownloadForOpen);
}

void RERUView::OpenItem(int row) {
    if (!m_hShownItem || m_bBusy)
        return;
    const FileEntry* entry = GetRowEntry(row);
    if (!entry)
        return;
    if (!entry->IsFolder) {
        OpenRemoteFile(row, kOpenByType);
        return;
    }
    // Folders are opened through the tree, by the shown folder's display path, a backslash and the
    // name: "docs" below a path P becomes "P\docs".
    if (RERUTreeView* tree = TheFtpTree())
        tree->OpenRemotePath(tree->GetItemDisplayPath(m_hShownItem) + "\\" + entry->Name);
}

// ---- clicks, keys, timers

bool RERUView::NoFtpPreview() const {
    return g_optViewNoFtpPreview != 0;
}

void RERUView::StartTimer(win::UINT_PTR id, win::UINT ms) {
    // Starting a timer whose id is already running replaces it, so repeated calls push the moment
    // back and do not add timers.
    if (GetSafeHwnd())
        win::SetTimer(GetSafeHwnd(), id, ms, nullptr);
}

void RERUView::StopTimer(win::UINT_PTR id) {
    if (GetSafeHwnd())
        win::KillTimer(GetSafeHwnd(), id);
}

void RERUView::OnClick(const win::NMITEMACTIVATE& info) {
    if (info.iItem < 0)
        return;
    // A click shows the selection at once, so the pending delayed update would only repeat it.
    StopTimer(kSelectionStatusTimer);
    ShowSelectionStatus();
    m_nLastClicked = info.iItem;
    // Clicks with Shift, Ctrl or Alt serve the selection and must not start a download. A plain
    // click on a folder does nothing more, since OpenRemoteFile ignores folders; a double click
    // opens them.
    if (!(info.uKeyFlags & (win::LVKF_SHIFT | win::LVKF_CONTROL | win::LVKF_ALT)) && !NoFtpPreview())
        OpenRemoteFile(info.iItem, kOpenByType);
}

void RERUView::OnDblClk(const win::NMITEMACTIVATE& info) {
    if (info.uKeyFlags & (win::LVKF_SHIFT | win::LVKF_CONTROL))
        return;
    if (info.iItem >= 0)
        OpenItem(info.iItem);
}

int RERUView::FirstSelected() const {
    return GetNextItem(-1, win::LVNI_SELECTED);
}

void RERUView::OnKeyDown(const win::NMLVKEYDOWN& info) {
    if (info.uKeyFlags & win::LVKF_ALT)
        return;
    StartTimer(kSelectionStatusTimer, 100);
    switch (info.wVKey) {
    case 0x0D: // Enter
        OpenRemoteFile(FirstSelected(), kOpenByType);
        break;
    case 0x21: case 0x22: case 0x23: case 0x24: // Page Up, Page Down, End, Home
        // The key is reported before the control has moved the selection, so the preview waits 100
        // ms and then reads the new one.
        StartTimer(kPreviewTimer, 100);
        break;
    case 0x25: case 0x26: case 0x27: case 0x28: { // Left, Up, Right, Down
        static const win::UINT directions[] = {win::LVNI_TOLEFT, win::LVNI_ABOVE, win::LVNI_TORIGHT,
                                               win::LVNI_BELOW};
        // The table follows the key codes from 0x25 on: Up is 0x26, index 1, and so LVNI_ABOVE.
        // Without a last clicked row there is no starting point and nothing opens.
        int next = m_nLastClicked >= 0 ? GetNextItem(m_nLastClicked, directions[info.wVKey - 0x25]) : -1;
        if (next >= 0 && !NoFtpPreview())
            OpenRemoteFile(next, kOpenByType);
        break;
    }
    case 0x2E: // Delete
        if (!(info.uKeyFlags & win::LVKF_SHIFT))
            win::PostMessage(GetSafeHwnd(), win::WM_COMMAND, kCmdDelete, 0);
        break;
    // Other keys, such as letters typed to find a name, wait 500 ms. Each key starts the wait
    // again, so the preview comes when the typing pauses.
    default: StartTimer(kPreviewTimer, 500); break;
    }
}

win::LRESULT RERUView::OnTimer(win::WPARAM id, win::LPARAM) {
    if (id == kSelectionStatusTimer) {
        // A window timer repeats until it is killed, so each is stopped first and fires once for
        // each start.
        StopTimer(kSelectionStatusTimer);
        ShowSelectionStatus();
    } else if (id == kPreviewTimer) {
        StopTimer(kPreviewTimer);
        if (!NoFtpPreview())
            OpenRemoteFile(FirstSelected(), kOpenByType);
    }
    return 0;
}

// ---- context menus

void RERUView::OnContextMenu(win::POINT at) {
    QWidget* widget = GetWidget();
    if (!widget)
        return;
    const QPoint cursor = QCursor::pos();
    // Both coordinates are -1 when the menu was called from the keyboard; it then opens 5 pixels
    // inside the list's corner. A mouse request is ignored when the cursor is outside the list.
    if (at.x == -1 && at.y == -1) {
        const QPoint corner = widget->mapToGlobal(QPoint(5, 5));
        at = {corner.x(), corner.y()};
    } else if (!widget->rect().contains(widget->mapFromGlobal(cursor))) {
        return;
    }
    win::RECT header{};
    GetHeaderCtrl()->GetWindowRect(&header);
    // Only the details view shows a header. The right and bottom edges are not part of the
    // rectangle, hence the plain less-than.
    if (m_nViewMode == 1 && cursor.x() >= header.left && cursor.x() < header.right && cursor.y() >= header.top &&
        cursor.y() < header.bottom) {
        ShowMenu(10184, at);
        return;
    }
    const QPoint local = widget->mapFromGlobal(QPoint(at.x, at.y));
    const int row = HitTest(win::POINT{local.x(), local.y()});
    const FileEntry* entry = row >= 0 ? GetRowEntry(row) : nullptr;
    ShowMenu(entry ? (entry->IsFolder ? 10183 : 10174) : 10175, at);
}

void RERUView::ShowMenu(win::UINT resource, win::POINT at) {
    QMenu menu(GetWidget());
    // The lambda receives itself as its first argument, because it has to call itself for submenus
    // and cannot name itself inside its own body.
    auto fill = [this](auto& self, QMenu* into, const std::vector<MenuEntry>& items) -> void {
        for (const MenuEntry& item : items) {
            if (!item.children.empty()) {
                self(self, into->addMenu(QString::fromUtf8(item.text).replace('&', "&")), item.children);
                continue;
            }
            if (!item.id) {
                into->addSeparator();
                continue;
            }
            std::string text = item.text;
            std::string shortcut;
            // "&Delete\tDel" becomes the label "&Delete" and the shortcut "Del".
            if (std::size_t tab = text.find('\t'); tab != std::string::npos) {
                shortcut = text.substr(tab + 1);
                text.resize(tab);
            }
            QAction* action = into->addAction(QString::fromUtf8(text));
            if (!shortcut.empty())
                action->setShortcut(QKeySequence(QString::fromUtf8(shortcut)));
            action->setData(item.id);
            win::BOOL enabled = win::TRUE;
            int check = -1;
            // The list is asked first and the main frame only for commands the list does not know,
            // the same order in which the chosen command is carried out below. A check of -1 means
            // the entry has no check mark at all.
            if (OnUpdateListCommand(item.id, enabled, check)) {
                action->setEnabled(enabled);
                if (check >= 0) {
                    action->setCheckable(true);
                    action->setChecked(check != 0);
                }
            } else if (g_pMainFrame) {
                win::CCmdUI ui;
                ui.m_nID = item.id;
                if (g_pMainFrame->OnUpdateCommand(ui))
                    action->setEnabled(ui.m_bEnabled);
            }
        }
    };
    fill(fill, &menu, MenuOf(resource));
    // Runs until the menu closes and gives null when it was dismissed. The command id comes back
    // through the data stored with the action.
    QAction* chosen = menu.exec(QPoint(at.x, at.y));
    if (!chosen)
        return;
    const win::UINT id = chosen->data().toUInt();
    if (!OnListCommand(id) && g_hMainWnd)
        win::PostMessage(g_hMainWnd, win::WM_COMMAND, id, 0);
}

// ---- view styles

void RERUView::SetViewMode(int mode) {
    if (mode < 0 || mode > 3)
        return;
    // The style is changed only when the type bits differ, which saves the control a new layout
    // when the mode is chosen again.
    if ((GetStyle() & win::LVS_TYPEMASK) != ModeStyle(mode))
        ModifyStyle(win::LVS_TYPEMASK, ModeStyle(mode));
    m_nViewMode = mode;
}

void RERUView::ApplyListStyles() {
    win::DWORD style = GetExtendedStyle() | win::LVS_EX_HEADERDRAGDROP;
    // Each flag sets or clears its own bit only, so the other extended styles survive.
    style = m_bGrid ? style | win::LVS_EX_GRIDLINES : style & ~win::LVS_EX_GRIDLINES;
    style = m_bFullRow ? style | win::LVS_EX_FULLROWSELECT : style & ~win::LVS_EX_FULLROWSELECT;
    SetExtendedStyle(style);
}

void RERUView::SelectAll() {
    if (QWidget* widget = GetWidget())
        widget->setFocus();
    SetItemState(-1, win::LVIS_SELECTED, ~0u);
}

// ---- the saved list

void RERUView::OnSaveFileList() {
    CBriskBApp& app = TheApp();
    win::FileDialogSpec spec;
    spec.save = win::TRUE;
    spec.owner = g_hMainWnd;
    spec.title = "Get List";
    spec.filter = "List (*.LST)|*.lst|All files (*.*)|*.*|";
    spec.fileName = app.GetProfileString("List", "Name", "MyList.txt");
    spec.initialFolder = app.GetProfileString("List", "Dir", GetListsFolder().c_str());
    spec.defaultExtension = "txt";
    spec.flags = win::OFN_OVERWRITEPROMPT | win::OFN_HIDEREADONLY | win::OFN_EXPLORER | win::OFN_NODEREFERENCELINKS;
    if (!win::RunFileDialog(spec))
        return;
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(GetItemCount()));
    for (int row = 0; row < GetItemCount(); ++row)
        names.push_back(GetItemText(row, 0));
    const std::string text = RemoteListText(m_strPrintTitle, names);
    std::ofstream out(spec.fileName, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closed before the test because buffered text may reach the disk only now; a full disk would
    // otherwise go unseen. A file that could not be opened fails the same test.
    out.close();
    if (!out) {
        win::AfxMessageBox(("The list could not be written to " + spec.fileName + ".").c_str(), win::MB_ICONEXCLAMATION);
        return;
    }
    // Remembered only after a successful write. "/home/a.txt" gives the name "a.txt" and the
    // folder "/home"; "/a.txt" has its slash at 0 and keeps "/" as the folder; without a slash the
    // folder is empty.
    const std::size_t slash = spec.fileName.rfind('/');
    app.WriteProfileString("List", "Name", spec.fileName.substr(slash == std::string::npos ? 0 : slash + 1).c_str());
    app.WriteProfileString("List", "Dir",
                           slash == std::string::npos ? "" : spec.fileName.substr(0, slash == 0 ? 1 : slash).c_str());
}

// ---- commands

bool RERUView::OpenTest() {
    return TheFtpTree() && m_hShownItem && IsConnectionUsable() && GetSelectedCount() > 0;
}

win::LRESULT RERUView::OnCommandMessage(win::WPARAM id, win::LPARAM) {
    if (!OnListCommand(static_cast<win::UINT>(id)) && g_hMainWnd)
        win::PostMessage(g_hMainWnd, win::WM_COMMAND, id, 0);
    return 0;
}

// Carries out a command and tells whether it was handled here. The list's own commands come first,
// then the file operations, the "open as" range and the base class; on FALSE, ShowMenu and
// OnCommandMessage post the id to the main window.
win::BOOL RERUView::OnListCommand(win::UINT id) {
    auto open = [this](int code) { OpenRemoteFile(FirstSelected(), code); };
    switch (id) {
    case kCmdPreview:
    case kCmdPreviewAlt: open(kOpenByType); return win::TRUE;
    case kCmdOpen: open(kOpenAssociated); return win::TRUE;
    case kCmdUseActiveMovie: open(500); return win::TRUE;
    case kCmdUseActiveX: open(501); return win::TRUE;
    case kCmdOpenAsImage: open(201); return win::TRUE;
    case kCmdOpenAsRtf: open(306); return win::TRUE;
    case kCmdOpenAsText: open(550); return win::TRUE;
    case kCmdNewHexWindow: open(502); return win::TRUE;
    case kCmdOpenAsHtml: open(557); return win::TRUE;
    case kCmdOpenAsResource: open(504); return win::TRUE;
    case kCmdLargeIcons: SetViewMode(0); return win::TRUE;
    case kCmdSmallIcons: SetViewMode(2); return win::TRUE;
    case kCmdListMode: SetViewMode(3); return win::TRUE;
    case kCmdDetails: SetViewMode(1); return win::TRUE;
    case kCmdShowGrid:
        // Saved at the moment of the change, since SaveLayout does not write the toggles.
        m_bGrid = !m_bGrid;
        TheApp().WriteProfileInt(DefaultSectionName().c_str(), "list grid", m_bGrid);
        ApplyListStyles();
        return win::TRUE;
    case kCmdFullRow:
        m_bFullRow = !m_bFullRow;
        TheApp().WriteProfileInt(DefaultSectionName().c_str(), "full row", m_bFullRow);
        ApplyListStyles();
        return win::TRUE;
    case kCmdSaveFileList: OnSaveFileList(); return win::TRUE;
    case kCmdClearSelection:
        if (QWidget* widget = GetWidget())
            widget->setFocus();
        // State 0 with only the selection bit in the mask clears the selection on all rows and
        // leaves the focus mark alone.
        SetItemState(-1, 0, win::LVIS_SELECTED);
        ShowSelectionStatus();
        return win::TRUE;
    case kCmdUpOneLevel:
        // The tree's commands act on the folder the list shows.
        if (RERUTreeView* tree = TheFtpTree())
            return tree->OnTreeCommand(id);
        return win::FALSE;
    default: break;
    }
    if (OnOperationCommand(id))
        return win::TRUE;
    // The range covers all groups of "open as" commands and its end is not included.
    // OnUpdateListCommand repeats this test, so both must change together.
    if (id >= kOpenAsFirstCommand && id < kOpenAsFirstCommand + kOpenAsGroupCount * kOpenAsGroupSize) {
        open(MapOpenAsCommand(id));
        return win::TRUE;
    }
    return CBaseListView::OnCommand(id);
}

// The counterpart of OnListCommand for menus: sets whether the command is enabled and whether it
// is checked. FALSE means the command is unknown here and the caller should ask elsewhere; check
// stays -1 for commands without a mark.
win::BOOL RERUView::OnUpdateListCommand(win::UINT id, win::BOOL& enabled, int& check) {
    check = -1;
    switch (id) {
    case kCmdPreview:
    case kCmdPreviewAlt:
    case kCmdOpen:
    case kCmdUseActiveMovie:
    case kCmdUseActiveX:
    case kCmdOpenAsImage:
    case kCmdOpenAsRtf:
    case kCmdOpenAsText:
    case kCmdOpenAsHtml:
    case kCmdOpenAsResource: enabled = OpenTest(); return win::TRUE;
    case kCmdNewHexWindow: enabled = win::TRUE; return win::TRUE;
    // The mode numbers are those of SetViewMode, so just one of these four entries is checked at a
    // time.
    case kCmdLargeIcons: enabled = win::TRUE; check = m_nViewMode == 0; return win::TRUE;
    case kCmdSmallIcons: enabled = win::TRUE; check = m_nViewMode == 2; return win::TRUE;
    case kCmdListMode: enabled = win::TRUE; check = m_nViewMode == 3; return win::TRUE;
    case kCmdDetails: enabled = win::TRUE; check = m_nViewMode == 1; return win::TRUE;
    case kCmdShowGrid: enabled = win::TRUE; check = m_bGrid != 0; return win::TRUE;
    case kCmdFullRow: enabled = win::TRUE; check = m_bFullRow != 0; return win::TRUE;
    case kCmdSaveFileList: enabled = GetItemCount() > 0; return win::TRUE;
    case kCmdClearSelection: enabled = GetSelectedCount() > 0; return win::TRUE;
    default: break;
    }
    if (OnUpdateOperationCommand(id, enabled))
        return win::TRUE;
    if (id >= kOpenAsFirstCommand && id < kOpenAsFirstCommand + kOpenAsGroupCount * kOpenAsGroupSize) {
        enabled = OpenTest();
        return win::TRUE;
    }
    win::CCmdUI ui;
    ui.m_nID = id;
    if (!CBaseListView::OnUpdateCommand(ui))
        return win::FALSE;
    enabled = ui.m_bEnabled;
    // From the base class's answer only the column commands take a check mark; for its other
    // commands check stays -1 and the menu shows them as plain entries.
    if (id >= ID_COLUMN_NAME && id <= ID_COLUMN_GROUP)
        check = ui.m_nCheck;
    return win::TRUE;
}

win::BOOL RERUView::OnCommand(win::UINT id) {
    return OnListCommand(id);
}
