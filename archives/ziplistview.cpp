// The archive document's list view; see ziplistview.h.
#include "archives/ziplistview.h"

#include <algorithm>
#include <cstring>

#include <QFontMetrics>
#include <QLabel>
#include <QMainWindow>
#include <QAction>
#include <QMenu>
#include <QStatusBar>

#include "archives/archivelist.h"
#include "archives/unzipdlg.h"
#include "core/app.h"
#include "core/appfolders.h"
#include "core/fileclass.h"
#include "core/options.h"
#include "core/textutil.h"
#include "filemanager/shellfunctions.h"
#include "platform/base/memory.h"
#include "platform/base/messages.h"
#include "platform/ui/docview.h"
#include "platform/ui/framewnd.h"
#include "shared/viewercontext.h"

namespace {

constexpr const char* kViewsSection = "Views";

// Modes 0 to 2 pick icon, small icon and list; 3 and any unknown stored number fall back to the
// report view. ViewModeOf is the inverse, so a saved mode comes back unchanged.
win::DWORD ListStyle(int viewMode) {
    win::DWORD style = win::LVS_SHOWSELALWAYS | win::LVS_SHAREIMAGELISTS;
    switch (viewMode) {
    case 0: return style | win::LVS_ICON | win::LVS_AUTOARRANGE;
    case 1: return style | win::LVS_SMALLICON;
    case 2: return style | win::LVS_LIST;
    default: return style | win::LVS_REPORT;
    }
}

// Masks with LVS_TYPEMASK first, because the style also carries selection, image list and arrange
// bits that would defeat a plain comparison.
int ViewModeOf(win::DWORD style) {
    switch (style & win::LVS_TYPEMASK) {
    case win::LVS_ICON: return 0;
    case win::LVS_SMALLICON: return 1;
    case win::LVS_LIST: return 2;
    default: return 3;
    }
}

// The status pane of the archive's frame, made on first use.
QLabel* StatusPane(win::CMDIChildWnd* frame, int pane) {
    // A view without a live frame gets null, which callers must test before setting text.
    if (!frame || !frame->Inner())
        return nullptr;
    QStatusBar* bar = frame->Inner()->statusBar();
    // The object name is the lookup key, so repeated calls find the same label in this frame's bar
    // instead of adding another. The bar is the label's parent and deletes it.
    const QString name = QString("archive-pane-%1").arg(pane);
    if (auto* label = bar->findChild<QLabel*>(name))
        return label;
    auto* label = new QLabel(bar);
    label->setObjectName(name);
    // Pane 0 takes the stretch and fills the free width; other panes are permanent widgets at the
    // right end.
    if (pane == 0)
        bar->addWidget(label, 1);
    else
        bar->addPermanentWidget(label);
    return label;
}

// A zero total becomes one blank, so an empty archive shows only the dash that UpdateStatusBar
// puts between its two sizes.
std::string SizeText(win::DWORD total) {
    return total == 0 ? std::string(" ") : FormatSizeKB(total);
}

} // namespace

CBriskZIPListView::CBriskZIPListView() = default;

CBriskZIPListView::~CBriskZIPListView() {
    // The dialog can outlive this view, so it is told to drop its pointer before anything here is
    // torn down.
    if (m_pExtractDlg)
        m_pExtractDlg->ForgetView();
    // The window goes while the object is still of this class, so WM_DESTROY can reach WindowProc
    // below and save the view mode. The records are freed after it.
    DestroyWindow();
    FreeBlock();
}

// Returns null when the frame is missing or the window cannot be created. The new view has columns
// but no rows; ShowArchive fills it later.
CBriskZIPListView* CBriskZIPListView::Create(win::CMDIChildWnd* frame) {
    if (!frame || !frame->Inner())
        return nullptr;
    auto* view = new CBriskZIPListView;
    view->m_pFrame = frame;
    const int viewMode = static_cast<int>(TheApp().GetProfileInt(kViewsSection, "View Mode", 3));
    if (!view->CreateView(ListStyle(viewMode), nullptr, kListId)) {
        delete view;
        return nullptr;
    }
    view->SetDocument(frame->GetActiveDocument());
    view->SetExtendedStyle(view->GetExtendedStyle() | win::LVS_EX_HEADERDRAGDROP);
    view->InsertArchiveColumns();
    return view;
}

// Null when the handle belongs to no window object or to one of another class.
CBriskZIPListView* CBriskZIPListView::FromHandle(win::HWND view) {
    return dynamic_cast<CBriskZIPListView*>(win::CWnd::FromHandle(view));
}

int CBriskZIPListView::OnCreate() {
    return CBaseListView::OnCreate();
}

void CBriskZIPListView::InsertArchiveColumns() {
    // Both Create and ShowArchive call this, so existing columns, with any widths or order the
    // user gave them, are left alone.
    if (GetHeaderCtrl() && GetHeaderCtrl()->GetItemCount() > 0)
        return;
    const QFontMetrics metrics = GetWidget() ? GetWidget()->fontMetrics() : QFontMetrics(QFont());
    for (int column = 0; column < kArchiveColumnCount; ++column) {
        const ArchiveColumnInfo& info = kArchiveColumns[static_cast<std::size_t>(column)];
        int width = g_optColumnWidth[static_cast<std::size_t>(column)];
        // The stored widths suit a smaller font than the desktop's: the
        // longest method name is not cut.
        if (column == kColMethod)
            width = std::max(width, metrics.horizontalAdvance(QStringLiteral("Uncompressed")) + 14);
        InsertColumn(column, info.title, info.rightAligned ? win::LVCFMT_RIGHT : win::LVCFMT_LEFT, width);
    }
}

// Safe to repeat: the handle is exchanged for null before it is freed. Path, format and caption
// stay, and Reload depends on that to list the same archive again.
void CBriskZIPListView::FreeBlock() {
    // Nothing may read the records once they go: no rows, no handle.
    if (m_hWnd) {
        DeleteAllItems();
        SetItemCount(0);
    }
    m_source.entries = nullptr;
    m_source.count = 0;
    if (win::HGLOBAL block = std::exchange(m_hEntries, nullptr)) {
        win::GlobalUnlock(block);
        win::GlobalFree(block);
    }
}

// Takes over the block that the lister left in g_archiveState; from here on only FreeBlock
// releases it. Answers FALSE when no block is waiting or this view still holds one, so FreeBlock
// must run before a second archive is shown.
win::BOOL CBriskZIPListView::ShowArchive(const std::string& path, const std::string& caption) {
    if (!g_archiveState.entryBlock || m_hEntries)
        return win::FALSE;
    // Nulling the global in the same step keeps the block from having two owners.
    m_hEntries = std::exchange(g_archiveState.entryBlock, nullptr);
    m_source.entries = static_cast<const ArchiveEntry*>(win::GlobalLock(m_hEntries));
    win::GlobalUnlock(m_hEntries); // the builder's lock stays; this one only found the records
    m_source.count = g_archiveState.entryCount;
    m_source.format = static_cast<int>(g_archiveState.archiveType);
    m_source.path = path;
    m_strCaption = caption;
    m_nNotedItem = -1;
    SetPrintTitle(caption);
    UpdateStatusBar();
    InsertArchiveColumns();
    FillItems();
    return win::TRUE;
}

// The count comes from this view's source but the totals come from the shared g_archiveState, so
// call it while that state still describes this archive, as ShowArchive does.
void CBriskZIPListView::UpdateStatusBar() {
    if (QLabel* files = StatusPane(m_pFrame, 0)) {
        std::string count = std::to_string(m_source.count);
        InsertThousandsSeparators(count);
        files->setText(m_source.count > 0 ? QString::fromStdString(count + " File(s)") : QString(" "));
    }
    if (QLabel* sizes = StatusPane(m_pFrame, 1))
        sizes->setText(QString::fromStdString(SizeText(g_archiveState.totalUncompressed) + " - " +
                                              SizeText(g_archiveState.totalCompressed)));
}

// Adds one row per record in block order, without text or icon: both are callbacks that
// OnGetDispInfo answers when a row is drawn. Redraw is off meanwhile so that a large archive does
// not repaint per row.
void CBriskZIPListView::FillItems() {
    SetRedraw(win::FALSE);
    DeleteAllItems();
    SetItemCount(m_source.count);
    for (int i = 0; i < m_source.count; ++i) {
        win::LVITEM item;
        item.mask = win::LVIF_TEXT | win::LVIF_IMAGE | win::LVIF_PARAM;
        item.iItem = i;
        item.pszText = win::LPSTR_TEXTCALLBACK;
        item.iImage = win::I_IMAGECALLBACK;
        // The record's index travels with the row. After a sort, row 0 may carry 7, and
        // EntryOfItem still finds record 7.
        item.lParam = i;
        const int row = InsertItem(&item);
        for (int column = 1; column < kArchiveColumnCount; ++column)
            SetItemText(row, column, win::LPSTR_TEXTCALLBACK);
    }
    SetRedraw(win::TRUE);
}

// Maps a row to its record through the item data, not the row number. The pointer goes into the
// block and is dead after FreeBlock; callers that keep a record must copy it.
const ArchiveEntry* CBriskZIPListView::EntryOfItem(int item) const {
    if (!m_source.entries || item < 0 || item >= GetItemCount())
        return nullptr;
    const auto position = static_cast<long long>(GetItemData(item));
    return position >= 0 && position < m_source.count ? &m_source.entries[position] : nullptr;
}

void CBriskZIPListView::OnGetDispInfo(win::NMLVDISPINFO& info) {
    const ArchiveEntry* entry = EntryOfItem(info.item.iItem);
    // Rows can be asked for while no records are loaded; the request is then left unanswered.
    if (!entry)
        return;
    if (info.item.mask & win::LVIF_TEXT)
        info.text = ArchiveColumnText(*entry, info.item.iSubItem);
    if (info.item.mask & win::LVIF_IMAGE) {
        // A folder member takes the folder icon.
        const std::string name = EntryName(*entry);
        const win::DWORD folder = !name.empty() && name.back() == '\\' ? 0x10 : 0;
        // 0x27 keeps the read-only, hidden, system and archive bits and drops the library's own
        // ones: an encrypted read-only file with 0x8021 passes 0x21, a read-only folder 0x11.
        info.item.iImage = GetIconIndexByAttributes(EntryFilePart(*entry).c_str(), (entry->attributes & 0x27) | folder);
    }
}

// The arguments are item data, that is record indexes, used without a range check. This holds
// because FillItems stores only 0 to count - 1 and FreeBlock removes the rows along with the
// records.
int CBriskZIPListView::CompareItems(win::LPARAM a, win::LPARAM b, win::LPARAM data) {
    auto* view = reinterpret_cast<CBriskZIPListView*>(data);
    return CompareArchiveEntries(view->m_source.entries[a], view->m_source.entries[b], view->m_nArchiveSortColumn,
                                 view->m_directions);
}

void CBriskZIPListView::OnColumnClick(int column) {
    if (column < 0 || column >= kArchiveColumnCount || !m_source.entries)
        return;
    // Each column keeps its own sign, flipped before sorting: a column at 1 sorts with -1 on this
    // click and with 1 on the next, whatever other columns were clicked between.
    m_directions[static_cast<std::size_t>(column)] = -m_directions[static_cast<std::size_t>(column)];
    m_nArchiveSortColumn = column;
    GetListCtrl().SortItems(&CBriskZIPListView::CompareItems, reinterpret_cast<win::LPARAM>(this));
}

// Extracts the selected member and opens the result under the given type; type 0 means decide by
// file name. Returns 0 when nothing was extracted, 1 once the open was requested.
int CBriskZIPListView::OpenArchiveMember(FileTypeCode type) {
    // Cleared first so that a path from an earlier extraction cannot be mistaken for this one.
    g_archiveState.targetPath.clear();
    if (!ExtractSelectedArchiveEntry(*this, m_source, 1))
        return 0;
    const std::string extracted = g_archiveState.targetPath;
    // The name is also checked for RTF, but there only a type from 300 to 399 overrides the
    // request: found 320 opens as 320, found 550 stays RTF. Other explicit types are kept as
    // asked.
    if (type == 0 || type == filetype::kRtf) {
        ClassifyFileByName(extracted.c_str());
        const FileTypeCode found = g_pViewerContext ? g_pViewerContext->FileType : 0;
        if (type == 0)
            type = found;
        else if (found >= 300 && found <= 399)
            type = found;
    }
    if (g_pViewerContext) {
        // The classification above may have left another type in the context, so the final choice
        // is written back. The path shown is the archive's, not the extracted file's.
        g_pViewerContext->FileType = type;
        SetViewerContextPath(g_pViewerContext->FilePath, m_source.path.c_str());
    }
    TheApp().OpenDocumentByType(extracted, m_source.path, 2, type, 0, "");
    return 1;
}

// Opens the archive file itself, not a member; used when a hex window is asked for with nothing
// selected.
void CBriskZIPListView::OpenArchiveInHexViewer() {
    if (g_pViewerContext)
        SetViewerContextPath(g_pViewerContext->DocumentPath, m_strCaption.c_str());
    TheApp().OpenDocumentByType(m_source.path, m_source.path, 0, filetype::kArchive, 1, "");
}

void CBriskZIPListView::OpenWithAssociatedProgram() {
    g_archiveState.targetPath.clear();
    // Without an extracted path there is nothing to hand to the associated program, so a failure
    // ends here.
    if (!ExtractWholeArchive(*this, m_source, 0))
        return;
    std::string path = g_archiveState.targetPath;
    OpenWithAssociation(path);
}

// The records go at once, but listing waits for a posted command, so the caller's handler finishes
// before the view is refilled.
void CBriskZIPListView::Reload() {
    FreeBlock();
    m_bReloadPending = true;
    win::PostMessage(m_hWnd, win::WM_COMMAND, kReloadCommand, 0);
}

void CBriskZIPListView::OnReloadCommand() {
    // Two reloads in quick succession post two commands; the first clears the flag and lists, the
    // second stops here.
    if (!m_bReloadPending)
        return;
    m_bReloadPending = false;
    DeleteAllItems();
    // If listing fails the view stays empty, but its path and caption remain, so another reload
    // can be tried.
    if (ListArchiveFile(m_source.path, 0))
        ShowArchive(m_source.path, m_strCaption);
}

// One dialog at a time per view; the pointer is cleared by kExtractDialogClosed in WindowProc.
void CBriskZIPListView::OnExtract() {
    if (m_pExtractDlg)
        return;
    std::vector<ArchiveEntry> members;
    for (int item = GetNextItem(-1, win::LVNI_SELECTED); item != -1; item = GetNextItem(item, win::LVNI_SELECTED))
        if (const ArchiveEntry* entry = EntryOfItem(item))
            members.push_back(*entry);
    m_pExtractDlg = CUnzipDlg::Open(this, m_source.path, std::move(members));
}

// Opening a member as a given type needs exactly one selected row. A new hex window is not limited
// this way, since it falls back to the archive itself.
win::BOOL CBriskZIPListView::IsCommandEnabled(win::UINT id) const {
    const bool one = GetSelectedCount() == 1;
    switch (id) {
    case kPreviewAndEdit:
    case kUseActiveMovie:
    case kUseActiveX:
    case kOpenAsText:
    case kOpenAsHtml:
    case kOpenAsResource: return one;
    case kExtract: return m_pExtractDlg == nullptr;
    default: return id >= kOpenAsFirst && id <= kOpenAsLast ? one : win::TRUE;
    }
}

win::BOOL CBriskZIPListView::OnCommand(win::UINT id) {
    if (id == kReloadCommand) {
        OnReloadCommand();
        return win::TRUE;
    }
    // A disabled command counts as handled, so it is not passed on to another target. The ids
    // listed are the ones IsCommandEnabled can refuse; add any new one to both places.
    if (!IsCommandEnabled(id))
        return id == kExtract || (id >= kOpenAsFirst && id <= kOpenAsLast) || id == kPreviewAndEdit ||
               id == kUseActiveMovie || id == kUseActiveX || id == kOpenAsText || id == kOpenAsHtml ||
               id == kOpenAsResource;
    switch (id) {
    case kPreviewAndEdit: OpenArchiveMember(0); return win::TRUE;
    case kUseActiveMovie: OpenArchiveMember(500); return win::TRUE;
    case kUseActiveX: OpenArchiveMember(501); return win::TRUE;
    case kNewHexWindow:
        if (GetSelectedCount() > 0)
            OpenArchiveMember(502);
        else
            OpenArchiveInHexViewer();
        return win::TRUE;
    case kOpenAsText: OpenArchiveMember(550); return win::TRUE;
    case kOpenAsHtml: OpenArchiveMember(557); return win::TRUE;
    case kOpenAsResource: OpenArchiveMember(504); return win::TRUE;
    case kOpenAssociated: OpenWithAssociatedProgram(); return win::TRUE;
    case kExtract: OnExtract(); return win::TRUE;
    case kClickAndOpen:
        // The option is stored negated: 0 means that a click opens the member, and so
        // OnUpdateCommand shows the check mark for 0.
        g_optNoZipPreview = g_optNoZipPreview ? 0 : 1;
        TheApp().WriteProfileInt(DefaultSectionName().c_str(), "no zip preview", g_optNoZipPreview);
        return win::TRUE;
    case kReload: Reload(); return win::TRUE;
    case kPrint: OnFilePrint(); return win::TRUE;
    case kPrintPreview:
    case kPrintPreviewMenu: OnFilePrintPreview(); return win::TRUE;
    default: break;
    }
    if (id >= kOpenAsFirst && id <= kOpenAsLast) {
        // An unmapped command gives 0 and must stop here, as OpenArchiveMember would take 0 as
        // "decide by name" and open the member anyway.
        if (const FileTypeCode type = MapOpenAsCommand(id))
            OpenArchiveMember(type);
        return win::TRUE;
    }
    return win::FALSE;
}

// Answers only for commands whose state this view decides; for others, such as reload and print,
// FALSE leaves the state to the caller.
win::BOOL CBriskZIPListView::OnUpdateCommand(win::CCmdUI& ui) {
    const win::UINT id = ui.m_nID;
    if (id == kClickAndOpen) {
        ui.Enable(win::TRUE);
        ui.SetCheck(g_optNoZipPreview == 0 ? 1 : 0);
        return win::TRUE;
    }
    if (id == kPreviewAndEdit || id == kUseActiveMovie || id == kUseActiveX || id == kNewHexWindow ||
        id == kOpenAsText || id == kOpenAsHtml || id == kOpenAsResource || id == kOpenAssociated ||
        id == kExtract || (id >= kOpenAsFirst && id <= kOpenAsLast)) {
        ui.Enable(IsCommandEnabled(id));
        return win::TRUE;
    }
    return win::FALSE;
}

void CBriskZIPListView::OnClick(const win::NMITEMACTIVATE& info) {
    // Clicks with Ctrl or Shift held are building a selection and start no preview.
    if (info.iItem >= 0 && info.uKeyFlags == 0)
        win::SetTimer(m_hWnd, kClickTimer, 100, nullptr);
}

// Arrows (0x25 to 0x28), digits and letters can move the selection, so they start the same delayed
// preview as a click. Each key sets the same timer again, so holding an arrow down does not open
// every row passed.
void CBriskZIPListView::OnKeyDown(const win::NMLVKEYDOWN& info) {
    const win::WORD key = info.wVKey;
    const bool arrow = key >= 0x25 && key <= 0x28;
    const bool digit = key >= '0' && key <= '9';
    const bool letter = key >= 'A' && key <= 'Z';
    if (key == 0x79 && (info.uKeyFlags & win::LVKF_SHIFT)) { // Shift+F10
        OnContextMenu(win::POINT{-1, -1});
        return;
    }
    if (arrow || digit || letter)
        win::SetTimer(m_hWnd, kClickTimer, 100, nullptr);
}

void CBriskZIPListView::OnClickTimer() {
    // The timer repeats until killed; stopping it before the open makes it fire once per click or
    // key.
    win::KillTimer(m_hWnd, kClickTimer);
    // The selection is read now, not at the click, so the row that ends up selected is the one
    // opened. It is noted even when preview is off.
    m_nNotedItem = GetNextItem(-1, win::LVNI_SELECTED);
    if (g_optNoZipPreview == 0 && m_nNotedItem >= 0)
        OpenArchiveMember(0);
}

// A double click opens the member whatever the preview option says.
void CBriskZIPListView::OnDblClk(const win::NMITEMACTIVATE& info) {
    if (info.iItem >= 0)
        OpenArchiveMember(0);
}

void CBriskZIPListView::OnContextMenu(win::POINT screenPoint) {
    if (!GetWidget())
        return;
    QPoint at(screenPoint.x, screenPoint.y);
    // (-1, -1) means the menu was asked for from the keyboard, as OnKeyDown does for Shift+F10; it
    // then opens near the view's top left corner.
    if (screenPoint.x == -1 && screenPoint.y == -1)
        at = GetWidget()->mapToGlobal(QPoint(5, 5));
    // The view's own popup, its items enabled by the view.
    QMenu menu(GetWidget()->window());
    const std::pair<win::UINT, const char*> items[] = {{kNewHexWindow, "New He&x Window"},
                                                       {kOpenAssociated, "&Open Associated Application"},
                                                       {kExtract, "&Extract..."}};
    for (const auto& [id, text] : items) {
        QAction* action = menu.addAction(QString::fromUtf8(text));
        action->setData(id);
        action->setEnabled(IsCommandEnabled(id) != win::FALSE);
    }
    // A dismissed menu gives null. The choice goes through OnCommand, which tests again whether
    // the command is enabled.
    if (QAction* chosen = menu.exec(at))
        OnCommand(chosen->data().toUInt());
}

win::LRESULT CBriskZIPListView::WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    switch (message) {
    case win::WM_TIMER:
        if (wParam == kClickTimer) {
            OnClickTimer();
            return 0;
        }
        break;
    case win::WM_COMMAND:
        if (win::LOWORD(wParam) == kReloadCommand) {
            OnReloadCommand();
            return 0;
        }
        break;
    // Without this the pointer would refer to a closed dialog and Extract would stay disabled.
    case kExtractDialogClosed: m_pExtractDlg = nullptr; return 0;
    case win::WM_DESTROY:
        // Saved here because the style can still be read; the break lets the base class finish the
        // destruction.
        TheApp().WriteProfileInt(kViewsSection, "View Mode", ViewModeOf(GetStyle()));
        break;
    default: break;
    }
    return CBaseListView::WindowProc(message, wParam, lParam);
}
