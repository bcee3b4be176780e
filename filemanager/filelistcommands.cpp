// The local file list's commands, menus, keys and mouse actions: opening
// and previewing (with a forced type), the autoview, the shell context
// menu and the background menu, delete to the trash or for good, rename in
// place, shortcuts, mail, marks, copy and move to a chosen folder, the
// saved list, upload of the selection and the clipboard. Copies, moves and
// deletes run as jobs (the list's CFolderFileOps) on worker threads.
#include <cstdio>
#include <fstream>

#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QWidget>

#include "core/app.h"
#include "core/appfolders.h"
#include "core/fileclass.h"
#include "core/jobmail.h"
#include "core/mainframe_commands.h"
#include "filemanager/browsefolderdlg.h"
#include "filemanager/brisktreeview.h"
#include "filemanager/fileclipboard.h"
#include "filemanager/filelistview.h"
#include "filemanager/foldertreeview.h"
#include "filemanager/propertiesdlg.h"
#include "filemanager/shellcontextmenu.h"
#include "filemanager/taglists.h"
#include "filemanager/viewoptions.h"
#include "ftpclient/services.h"
#include "platform/base/commondialogs.h"
#include "platform/base/mapi.h"
#include "platform/base/messages.h"
#include "platform/base/modal.h"
#include "platform/ui/messagebeep.h"
#include "shared/viewercontext.h"

// Nonzero from StartAutoview until StopAutoview or until AutoviewStep runs out of rows. While it
// is set, SelectRow starts no preview and ShowPreview steps the show on instead of showing its own
// file.
int g_nAutoviewRunning = 0;
// Set once AutoviewStep has armed the wait for the next file, and cleared when that step begins or
// the show stops. It stays 0 while a multimedia file is shown, since no timer runs then.
int g_nAutoviewTimerArmed = 0;

namespace {

constexpr win::UINT kCmdOpenContextFilePreview = 42752;
constexpr win::UINT kFirstMultimediaType = 100;
constexpr win::UINT kLastMultimediaType = 199;
constexpr win::DWORD kBrowseFileSystemOnly = 0x0001;

// Cuts the text to size - 1 characters and always ends it with a zero. Callers pass sizeof of the
// field, so the field has to be a real array, not a pointer.
void PutText(char* field, std::size_t size, const std::string& text) {
    std::snprintf(field, size, "%s", text.c_str());
}

std::string FolderPart(const std::string& path) {
    // "/a/b.txt" gives "/a", "/b.txt" gives "/" because the slash at position 0 is the root
    // itself, and a name with no slash gives an empty string.
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

Qt::KeyboardModifiers Modifiers() {
    return QApplication::keyboardModifiers();
}

} // namespace

// ---- rows and selection

int CFileListView::GetFirstSelectedRow() const {
    return GetNextItem(-1, win::LVNI_SELECTED);
}

// Rows without a path are left out, so the result can be shorter than the selection, or empty
// while rows are selected. Callers test the list itself, not the selected count.
std::vector<std::string> CFileListView::GetSelectedPaths() const {
    std::vector<std::string> paths;
    for (int row = GetNextItem(-1, win::LVNI_SELECTED); row >= 0; row = GetNextItem(row, win::LVNI_SELECTED))
        if (std::string path = GetRowPath(row); !path.empty())
            paths.push_back(path);
    return paths;
}

bool CFileListView::RowIsFile(int row, std::string& path, std::string& name) {
    auto* item = reinterpret_cast<FileListItem*>(GetItemData(row));
    if (!item)
        return false;
    // The attributes are read on demand, and the folder test below needs them. Path and name are
    // filled in before the verdict, so a folder row returns false with both of them set; only a
    // row without an item leaves them untouched.
    ReadAttributes(item);
    path = GetRowPath(row);
    name = GetItemText(row, 0);
    return !path.empty() && !IsFolderAttributes(item->shellAttributes);
}

// ---- marks

void CFileListView::ToggleMarks() {
    // One unmarked row is enough to mark the whole selection; only a fully marked one is unmarked.
    // With three rows selected and two marked, the first call marks all three and the next call
    // unmarks all three.
    bool anyUnmarked = false;
    for (int row = GetNextItem(-1, win::LVNI_SELECTED); row >= 0; row = GetNextItem(row, win::LVNI_SELECTED))
        if (const FileListItem* item = GetRowItem(row); item && !item->marked)
            anyUnmarked = true;
    MarkSelection(anyUnmarked ? win::TRUE : win::FALSE);
}

// Keeps the row's flag and the local tag list in step, so both change here together. A row without
// a path has nothing to enter in the tag list and gets the flag alone.
void CFileListView::MarkSelection(win::BOOL mark) {
    for (int row = GetNextItem(-1, win::LVNI_SELECTED); row >= 0; row = GetNextItem(row, win::LVNI_SELECTED)) {
        auto* item = reinterpret_cast<FileListItem*>(GetItemData(row));
        if (!item)
            continue;
        item->marked = mark != 0;
        if (const std::string path = GetRowPath(row); !path.empty()) {
            if (mark)
                AddLocalTag(path);
            else
                RemoveLocalTag(path);
        }
        RedrawItems(row, row);
    }
}

// Clears only the flags of the rows and redraws those that change; the tag list is not touched
// here.
void CFileListView::ClearMarks() {
    for (int row = 0; row < GetItemCount(); ++row) {
        auto* item = reinterpret_cast<FileListItem*>(GetItemData(row));
        if (item && item->marked) {
            item->marked = false;
            RedrawItems(row, row);
        }
    }
}

void CFileListView::SelectMarked() {
    // Row -1 stands for all rows. The old selection goes first, so it is lost even when no row is
    // marked.
    SetItemState(-1, 0, win::LVIS_SELECTED);
    bool any = false;
    // A first pass only asks whether there is any mark, so the wait cursor and the focus change
    // happen only when there are rows to select.
    for (int row = 0; row < GetItemCount() && !any; ++row)
        any = GetRowItem(row) && GetRowItem(row)->marked;
    if (!any)
        return;
    // Qt stacks override cursors, so each one set needs its own restore. Keep this stretch free of
    // early returns, or the wait cursor stays.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (GetWidget())
        GetWidget()->setFocus();
    for (int row = 0; row < GetItemCount(); ++row)
        if (const FileListItem* item = GetRowItem(row); item && item->marked)
            SetItemState(row, win::LVIS_SELECTED, win::LVIS_SELECTED);
    ShowSelectionStatus();
    QApplication::restoreOverrideCursor();
}

// ---- opening and previewing

void CFileListView::OpenItemAs(int code) {
    // Only the first selected row is opened, and folders are refused by RowIsFile. The file type,
    // path and name are put into the shared viewer context, from which OpenContextFile works.
    const int row = GetFirstSelectedRow();
    ViewerContext* context = g_pViewerContext;
    std::string path, name;
    if (row < 0 || !context || !RowIsFile(row, path, name))
        return;
    if (code == 0) {
        ClassifyFileByName(path.c_str());
    } else if (code == 306) {
        // A word-processor document keeps its own code; the rest reads as RTF.
        ClassifyFileByName(path.c_str());
        // Codes 300 to 399 are kept: a file classified as 310 opens as 310, while one classified
        // as 550 is forced to 306.
        if (context->FileType < 300 || context->FileType > 399)
            context->FileType = 306;
    } else {
        context->FileType = static_cast<std::uint16_t>(code);
    }
    PutText(context->FilePath, sizeof context->FilePath, path);
    PutText(context->DocumentPath, sizeof context->DocumentPath, name);
    OpenContextFile(win::TRUE, 0);
}

void CFileListView::ShowPreview(const std::string& path, const std::string& text) {
    // During an autoview a request for a preview means going on to the next file, so the path and
    // text passed in are not used.
    if (g_nAutoviewRunning) {
        AutoviewStep();
        return;
    }
    ViewerContext* context = g_pViewerContext;
    if (!context)
        return;
    PutText(context->FilePath, sizeof context->FilePath, path);
    PutText(context->DocumentPath, sizeof context->DocumentPath, text);
    // Sent rather than posted, so the main window has handled the command before the focus is
    // taken back to the list below; the arrow keys then keep moving through the rows.
    if (g_hMainWnd)
        win::SendMessage(g_hMainWnd, win::WM_COMMAND, kCmdOpenContextFilePreview, 0);
    if (GetWidget())
        GetWidget()->setFocus();
}

void CFileListView::PreviewRow(int row, win::BOOL forced) {
    // Remembered even when no preview follows: the arrow keys look for their next row from here,
    // and the selection menu uses it to decide whether Rename is offered.
    m_nLastClicked = row;
    if (row < 0 || GetSelectedCount() != 1)
        return;
    std::string path, name;
    if (!RowIsFile(row, path, name))
        return;
    // The no-preview option holds back previews from clicks and keys. A forced one, as from
    // SelectRow, is shown regardless.
    if (forced || g_optViewNoPreview == 0)
        ShowPreview(path, name);
}

void CFileListView::SelectRow(int row) {
    if (row < 0 || row >= GetItemCount())
        return;
    // Everything is deselected first, so that exactly this row is selected afterwards; PreviewRow
    // shows nothing unless the selected count is 1.
    SetItemState(-1, 0, win::LVIS_SELECTED | win::LVIS_FOCUSED);
    SetItemState(row, win::LVIS_SELECTED | win::LVIS_FOCUSED, win::LVIS_SELECTED | win::LVIS_FOCUSED);
    EnsureVisible(row, win::FALSE);
    ShowSelectionStatus();
    // AutoviewStep calls SelectRow itself. A preview from here would go through ShowPreview back
    // into AutoviewStep and step again in the middle of the current step.
    if (!g_nAutoviewRunning)
        PreviewRow(row, win::TRUE);
}

void CFileListView::OpenRow(int row) {
    auto* item = reinterpret_cast<FileListItem*>(GetItemData(row));
    if (!item)
        return;
    // The folder and link tests below read the shell attributes, which are filled in only on
    // demand.
    ReadAttributes(item);
    const std::string name = GetItemText(row, 0);
    CFolderTreeView* tree = TheFolderTree();
    if (IsFolderAttributes(item->shellAttributes)) {
        // A folder opens in the tree, which fills the list again.
        if (!tree)
            return;
        // The item's absolute id list is tried first, as it finds a node the tree already holds.
        // Only when there is none does the tree go by path, and an item without a path then opens
        // nothing.
        if (win::HTREEITEM found = tree->FindItemByItemIDList(tree->GetRootItem(), item->absolute)) {
            tree->SelectItem(found);
            tree->EnsureVisible(found);
        } else if (const std::string path = GetRowPath(row); !path.empty()) {
            tree->SelectLocalPath(path, false);
        }
        return;
    }
    const std::string path = GetRowPath(row);
    if (path.empty())
        return;
    // With automatic previews turned off, opening a file is what shows its preview, so the file is
    // not handed to its default program here.
    if (g_optViewNoPreview) {
        ShowPreview(path, name);
        return;
    }
    if (item->shellAttributes & win::SFGAO_LINK) {
        std::string target;
        // Zero means the link was resolved. The command then runs on the target instead of the
        // link, and a target that answers with kShellExplore is selected in the tree. A link that
        // cannot be resolved falls through and is opened like any other file.
        if (ResolveShortcut(GetSafeHwnd(), path, target) == 0 && !target.empty()) {
            CShellContextMenu menu;
            menu.SetObjects({target});
            menu.SetFileOps(&m_fileOps);
            if (menu.TrackAndInvoke(GetSafeHwnd(), 0, 0, kShellCmdDefault, win::TRUE, win::FALSE, win::TRUE) ==
                    kShellExplore &&
                tree)
                tree->SelectLocalPath(target, false);
            return;
        }
    }
    InvokeSelectionCommand(row, nullptr, kShellCmdDefault);
}

int CFileListView::InvokeRowCommand(int row, const win::POINT* point, int code) {
    const FileListItem* item = GetRowItem(row);
    if (!item)
        return kShellNothingRun;
    const win::POINT at = point ? *point : win::POINT{0, 0};
    CShellContextMenu menu;
    // The menu's copies, moves and deletes go through the list's own file operations, so they run
    // as this list's jobs.
    menu.SetFileOps(&m_fileOps);
    menu.SetObject(item->parent, item->relative);
    // With kShellCmdMenu as code the menu is shown at the point; with another code the command
    // runs directly, and callers pass no point, which becomes 0, 0. Renaming and opening folders
    // come back as results, because the list itself has to do them.
    const int result = menu.TrackAndInvoke(GetSafeHwnd(), at.x, at.y, code, win::TRUE, win::FALSE, win::TRUE);
    if (result == kShellRename) {
        EditLabel(row);
    } else if (result == kShellExplore) {
        // For a folder, OpenRow selects it in the tree, which fills this list again. The row
        // numbers may mean other items afterwards, so nothing is redrawn on this path.
        OpenRow(row);
    } else if (result != kShellNothingRun && row < GetItemCount()) {
        // The command may have taken rows away, so the row is checked against the current count
        // before it is redrawn.
        RedrawItems(row, row);
    }
    return result;
}

int CFileListView::InvokeSelectionCommand(int row, const win::POINT* point, int code) {
    const int count = static_cast<int>(GetSelectedCount());
    if (count == 0)
        return kShellNothingRun;
    const int first = GetFirstSelectedRow();
    // A single row goes by its parent folder and relative id, so it does not need a file system
    // path. Several rows are passed as paths below.
    if (count == 1)
        return InvokeRowCommand(first, point, code);
    const win::POINT at = point ? *point : win::POINT{0, 0};
    CShellContextMenu menu;
    menu.SetFileOps(&m_fileOps);
    std::vector<std::string> paths;
    bool lastClickedSelected = false;
    for (int r = GetNextItem(-1, win::LVNI_SELECTED); r >= 0; r = GetNextItem(r, win::LVNI_SELECTED)) {
        const std::string path = GetRowPath(r);
        // One row without a path gives up the whole command, so that it never runs on only a part
        // of what the user selected.
        if (path.empty())
            return kShellNothingRun;
        paths.push_back(path);
        lastClickedSelected = lastClickedSelected || r == m_nLastClicked;
    }
    win::BOOL canRename = win::FALSE;
    // Rename is offered for several rows only when the row last clicked belongs to the selection
    // and its attributes allow a new name.
    if (lastClickedSelected) {
        if (auto* clicked = reinterpret_cast<FileListItem*>(GetItemData(m_nLastClicked))) {
            ReadAttributes(clicked);
            canRename = (clicked->shellAttributes & win::SFGAO_CANRENAME) ? win::TRUE : win::FALSE;
        }
    }
    (void)row;
    menu.SetObjects(paths);
    const int result = menu.TrackAndInvoke(GetSafeHwnd(), at.x, at.y, code, win::FALSE, win::TRUE, canRename);
    if (result == kShellRename)
        EditLabel(first);
    // The selection is walked again rather than reusing the earlier rows, since the command may
    // have changed the list.
    for (int r = GetNextItem(-1, win::LVNI_SELECTED); r >= 0; r = GetNextItem(r, win::LVNI_SELECTED))
        RedrawItems(r, r);
    return result;
}

// ---- autoview

void CFileListView::StartAutoview() {
    g_nAutoviewRunning = 1;
    const int first = GetFirstSelectedRow();
    // Starts at the first selected row, or at the top when nothing is selected. That row is itself
    // shown first, after one full wait.
    m_nAutoviewPosition = first < 0 ? 0 : first;
    // The speed option counts tenths of a second: a value of 30 gives 30 * 100 = 3000
    // milliseconds.
    win::SetTimer(GetSafeHwnd(), kAutoviewTimer, static_cast<win::UINT>(g_optViewSpeed) * 100, nullptr);
}

void CFileListView::StopAutoview() {
    win::KillTimer(GetSafeHwnd(), kAutoviewTimer);
    g_nAutoviewTimerArmed = 0;
    g_nAutoviewRunning = 0;
}

void CFileListView::AutoviewStep() {
    // The timer would keep firing by itself. It is stopped first and set again only after a file
    // has opened, so the time taken to open a file is not counted against its showing time.
    win::KillTimer(GetSafeHwnd(), kAutoviewTimer);
    g_nAutoviewTimerArmed = 0;
    ViewerContext* context = g_pViewerContext;
    while (context && m_nAutoviewPosition < GetItemCount()) {
        // The position moves on before any test, so each continue below goes to the next row and a
        // folder or a file that will not open cannot hold up the loop.
        const int row = m_nAutoviewPosition++;
        std::string path, name;
        if (!RowIsFile(row, path, name))
            continue;
        // Shows the user which row is on display. The running flag is still set, so this starts no
        // preview of its own.
        SelectRow(row);
        PutText(context->FilePath, sizeof context->FilePath, path);
        PutText(context->DocumentPath, sizeof context->DocumentPath, name);
        if (!OpenContextFile(win::FALSE, 0))
            continue;
        // The media pane goes on when its playback ends.
        if (context->FileType >= kFirstMultimediaType && context->FileType <= kLastMultimediaType)
            return;
        win::SetTimer(GetSafeHwnd(), kAutoviewTimer, static_cast<win::UINT>(g_optViewSpeed) * 100, nullptr);
        g_nAutoviewTimerArmed = 1;
        return;
    }
    // Reached when the rows are used up or there is no viewer context. No timer is pending at this
    // point, so clearing the flag ends the show.
    g_nAutoviewRunning = 0;
}

win::LRESULT CFileListView::OnTimerMessage(win::WPARAM id, win::LPARAM) {
    if (id == kKeyPreviewTimer) {
        // Makes the timer fire once. The row is looked up now and not when the key went down, so
        // the preview is of the row where the selection came to rest.
        win::KillTimer(GetSafeHwnd(), kKeyPreviewTimer);
        if (const int row = GetFirstSelectedRow(); row >= 0) {
            ShowSelectionStatus();
            PreviewRow(row, win::FALSE);
        }
    } else if (id == kAutoviewTimer) {
        AutoviewStep();
    }
    return 0;
}

// ---- clipboard, delete, shortcuts, copy and move

void CFileListView::OnEditCopy() {
    CopyFilesToClipboard(GetSelectedPaths(), win::FALSE);
}

void CFileListView::OnEditCut() {
    // With no paths or no clipboard nothing was cut, so the rows keep their look.
    if (!CopyFilesToClipboard(GetSelectedPaths(), win::TRUE))
        return;
    // The rows are asked again for their cut (ghosted) state.
    for (int row = GetNextItem(-1, win::LVNI_SELECTED); row >= 0; row = GetNextItem(row, win::LVNI_SELECTED))
        RedrawItems(row, row);
}

void CFileListView::OnEditPaste() {
    // One selected row takes the paste itself through its shell command. With none or several
    // selected there is no single target, and the command goes to the folder tree.
    if (GetSelectedCount() == 1) {
        InvokeSelectionCommand(GetFirstSelectedRow(), nullptr, kShellCmdPaste);
        return;
    }
    if (CFolderTreeView* tree = TheFolderTree())
        tree->OnTreeCommand(kCmdEditPaste);
}

void CFileListView::DeleteSelection(win::BOOL permanent) {
    const std::vector<std::string> paths = GetSelectedPaths();
    if (paths.empty())
        return;
    // Both kinds of delete ask first, each with its own question; answering no leaves the files
    // and the refresh flag as they were.
    const win::BOOL yes = permanent ? ConfirmPermanentDelete(GetSafeHwnd(), paths) : ConfirmTrashDelete(GetSafeHwnd(), paths);
    if (!yes)
        return;
    // The watcher's refresh shows the rows leave.
    m_bRefreshAllowed = true;
    m_fileOps.Delete(GetSafeHwnd(), paths, permanent);
}

void CFileListView::CreateShortcuts() {
    for (int row = GetNextItem(-1, win::LVNI_SELECTED); row >= 0; row = GetNextItem(row, win::LVNI_SELECTED)) {
        const std::string path = GetRowPath(row);
        if (path.empty())
            continue;
        std::string link;
        // The link is made in the folder of the file it points to. A failure is reported for that
        // file alone, and the loop goes on with the other rows.
        if (CreateShortcutToFile(FolderPart(path), path, link) != 0) {
            const std::string text = "A shortcut to " + path + " cannot be made in its folder.";
            win::MessageBox(GetSafeHwnd(), text.c_str(), "Create Shortcut", win::MB_OK | win::MB_ICONEXCLAMATION);
        }
        RedrawItems(row, row);
    }
}

void CFileListView::CopyOrMoveToFolder(win::BOOL move) {
    const int first = GetFirstSelectedRow();
    if (first < 0 || GetRowPath(first).empty()) {
        win::MessageBeep(win::MB_OK);
        return;
    }
    // Taken before the dialog opens, so the job works on the rows selected when the command was
    // given, even if the list changes meanwhile.
    const std::vector<std::string> paths = GetSelectedPaths();
    CBriskBApp& app = TheApp();
    const std::string start = app.GetProfileString("Copy", "Dir", "");
    const std::string chosen = BrowseForFolderFrom(GetSafeHwnd(), kSelectFolderCaption, start, kBrowseFileSystemOnly);
    if (chosen.empty())
        return;
    // The folder is remembered for the next copy or move only after one was chosen; a cancelled
    // dialog keeps the old one.
    app.WriteProfileString("Copy", "Dir", chosen.c_str());
    m_fileOps.CopyOrMove(GetSafeHwnd(), paths, chosen, move);
}

win::BOOL CFileListView::WriteFileList(const std::string& path) const {
    // Opened as binary, so the "\r\n" line ends are written as they stand. An existing file is
    // emptied first.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return win::FALSE;
    // The first line is the print title followed by a tab; after it comes one line for each row,
    // with the text of column 0 only.
    out << m_strPrintTitle << "\t\r\n";
    for (int row = 0; row < GetItemCount(); ++row)
        out << GetItemText(row, 0) << "\r\n";
    return out.good() ? win::TRUE : win::FALSE;
}

win::BOOL CFileListView::SaveFileList() {
    CBriskBApp& app = TheApp();
    win::FileDialogSpec spec;
    spec.save = win::TRUE;
    spec.owner = GetSafeHwnd();
    spec.title = "Get List";
    spec.filter = "List (*.LST)|*.lst|All files (*.*)|*.*|";
    spec.fileName = app.GetProfileString("List", "Name", "MyList.lst");
    // The lists folder is only the starting value; once a list has been saved, its own folder is
    // offered the next time.
    spec.initialFolder = app.GetProfileString("List", "Dir", GetListsFolder().c_str());
    spec.defaultExtension = "lst";
    spec.flags = win::OFN_HIDEREADONLY | win::OFN_OVERWRITEPROMPT | win::OFN_EXPLORER | win::OFN_NODEREFERENCELINKS;
    if (!win::RunFileDialog(spec) || spec.fileName.empty())
        return win::FALSE;
    if (!WriteFileList(spec.fileName)) {
        const std::string text = "The list cannot be written to " + spec.fileName + ".";
        win::MessageBox(GetSafeHwnd(), text.c_str(), "Save File List", win::MB_OK | win::MB_ICONEXCLAMATION);
        return win::FALSE;
    }
    const auto slash = spec.fileName.find_last_of('/');
    // "/home/a/x.lst" is stored as name "x.lst" and folder "/home/a". Without a slash the search
    // gives npos, and npos + 1 wraps to 0, so the whole text is the name.
    app.WriteProfileString("List", "Name", spec.fileName.substr(slash + 1).c_str());
    app.WriteProfileString("List", "Dir", FolderPart(spec.fileName).c_str());
    return win::TRUE;
}

void CFileListView::UploadSelection(win::BOOL queue) {
    const std::vector<std::string> paths = GetSelectedPaths();
    if (!paths.empty())
        FtpClient().UploadLocalFiles(paths, queue);
}

// ---- command routing

win::BOOL CFileListView::OnListCommand(win::UINT id) {
    // The open-as commands form one run of ids, so they are tested as a range before the switch
    // and mapped to a type code in one place.
    if (id >= kOpenAsFirstCommand && id <= kCmdOpenAsLast) {
        OpenItemAs(MapOpenAsCommand(id));
        return win::TRUE;
    }
    CFolderTreeView* tree = TheFolderTree();
    // Looked up once for all the cases; -1 means that nothing is selected, and the cases that use
    // the row check it themselves or pass it to a method that checks the selection.
    const int first = GetFirstSelectedRow();
    switch (id) {
    case kCmdViewLargeIcons: SetViewMode(kViewLargeIcons); return win::TRUE;
    case kCmdViewSmallIcons: SetViewMode(kViewSmallIcons); return win::TRUE;
    case kCmdViewList: SetViewMode(kViewList); return win::TRUE;
    case kCmdViewDetails: SetViewMode(kViewDetails); return win::TRUE;
    case kCmdViewThumbnails: SetViewMode(kViewThumbnails); return win::TRUE;
    case kCmdViewCycle: SetViewMode(NextViewMode(m_nViewMode)); return win::TRUE;
    case kCmdToggleMarks: ToggleMarks(); return win::TRUE;
    case kCmdPreviewEdit:
    case kCmdPreviewKey: {
        std::string path, name;
        // OpenItemAs would return without a sign for a folder or an empty selection, so the test
        // is made here first to give the user a beep.
        if (first < 0 || !RowIsFile(first, path, name)) {
            win::MessageBeep(win::MB_OK);
            return win::TRUE;
        }
        OpenItemAs(0);
        return win::TRUE;
    }
    case kCmdFileOpen: InvokeSelectionCommand(first, nullptr, kShellCmdDefault); return win::TRUE;
    case kCmdOpenAsText: OpenItemAs(550); return win::TRUE;
    case kCmdOpenAsRtf: OpenItemAs(306); return win::TRUE;
    case kCmdOpenAsImage: OpenItemAs(201); return win::TRUE;
    case kCmdUseActiveMovie: OpenItemAs(500); return win::TRUE;
    case kCmdUseActiveX: OpenItemAs(501); return win::TRUE;
    case kCmdNewHexWindow: OpenItemAs(502); return win::TRUE;
    case kCmdOpenAsHtml: OpenItemAs(557); return win::TRUE;
    case kCmdOpenAsResource: OpenItemAs(504); return win::TRUE;
    case kCmdAutoview:
        // The same command starts and stops the show, depending on whether it is running.
        if (g_nAutoviewRunning)
            StopAutoview();
        else
            StartAutoview();
        return win::TRUE;
    case kCmdStopAutoview: StopAutoview(); return win::TRUE;
    case kCmdDelete: DeleteSelection(win::FALSE); return win::TRUE;
    case kCmdDeletePermanent: DeleteSelection(win::TRUE); return win::TRUE;
    case kCmdRename:
        // With a row selected its label is edited here; without one the command is meant for the
        // folder in the tree.
        if (first >= 0)
            EditLabel(first);
        else if (tree)
            tree->OnTreeCommand(kCmdRename);
        return win::TRUE;
    case kCmdListContextMenu: {
        win::RECT rect{};
        if (first < 0 || !GetItemRect(first, &rect, win::LVIR_BOUNDS) || !GetWidget())
            return win::TRUE;
        // The menu opens 10 pixels inside the corner of the first selected row: a row at left 0,
        // top 40 gives the point 10, 50 in the widget, which is then turned into screen
        // coordinates.
        const QPoint at = GetWidget()->mapToGlobal(QPoint(rect.left + 10, rect.top + 10));
        const win::POINT point{at.x(), at.y()};
        InvokeSelectionCommand(first, &point, kShellCmdMenu);
        return win::TRUE;
    }
    case kCmdCreateShortcut: CreateShortcuts(); return win::TRUE;
    case kCmdSendMail: SendFilesByMail(GetSelectedPaths()); return win::TRUE;
    case kCmdCopyToFolder: CopyOrMoveToFolder(win::FALSE); return win::TRUE;
    case kCmdMoveToFolder: CopyOrMoveToFolder(win::TRUE); return win::TRUE;
    case kCmdSaveFileList: SaveFileList(); return win::TRUE;
    case kCmdMark: MarkSelection(win::TRUE); return win::TRUE;
    case kCmdUnmark: MarkSelection(win::FALSE); return win::TRUE;
    case kCmdSelectMarked: SelectMarked(); return win::TRUE;
    case kCmdClearSelection:
        // Reaching all rows may take a while in a long list, hence the wait cursor; the restore
        // below has to match it.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        if (GetWidget())
            GetWidget()->setFocus();
        SetItemState(-1, 0, win::LVIS_SELECTED);
        ShowSelectionStatus();
        QApplication::restoreOverrideCursor();
        return win::TRUE;
    case ID_INVERT_SELECTION:
        // The base class turns the selection round; the status is refreshed here because the
        // selected count has changed.
        OnInvertSelection();
        ShowSelectionStatus();
        return win::TRUE;
    case kCmdSelectAll:
        QApplication::setOverrideCursor(Qt::WaitCursor);
        SetItemState(-1, win::LVIS_SELECTED, win::LVIS_SELECTED);
        ShowSelectionStatus();
        QApplication::restoreOverrideCursor();
        return win::TRUE;
    case kCmdNewFolder:
        if (tree)
            tree->OnTreeCommand(kCmdNewFolder);
        return win::TRUE;
    case kCmdUpload: UploadSelection(win::FALSE); return win::TRUE;
    case kCmdAddToUploadQueue: UploadSelection(win::TRUE); return win::TRUE;
    case kCmdEditCopy: OnEditCopy(); return win::TRUE;
    case kCmdEditCut: OnEditCut(); return win::TRUE;
    case kCmdEditPaste: OnEditPaste(); return win::TRUE;
    // No network folders to map here: the commands stay disabled.
    case kCmdMapNetworkDrive:
    case kCmdDisconnectNetworkDrive: return win::TRUE;
    // Ids this list does not know, such as the sort and column commands, go on to the base class,
    // and its answer is returned.
    default: return CBaseListView::OnCommand(id);
    }
}

win::BOOL CFileListView::OnUpdateListCommand(win::UINT id, win::BOOL& enabled, int& check) {
    // Enabled is the starting value, so a case that returns at once leaves its command available.
    // Check is written only by the view mode cases; callers have to give it a value of their own
    // beforehand.
    enabled = win::TRUE;
    if (id >= kOpenAsFirstCommand && id <= kCmdOpenAsLast)
        return win::TRUE;
    const int first = GetFirstSelectedRow();
    const bool selected = first >= 0;
    const bool hasRows = GetItemCount() > 0;
    auto* item = selected ? reinterpret_cast<FileListItem*>(GetItemData(first)) : nullptr;
    if (item)
        ReadAttributes(item);
    // Comes from the first selected row alone, so with several rows that one decides for Delete
    // and Rename. With no item it is 0, which disables the commands that test a bit of it.
    const win::ULONG attributes = item ? item->shellAttributes : 0;
    CFolderTreeView* tree = TheFolderTree();
    switch (id) {
    case kCmdViewLargeIcons: check = m_nViewMode == kViewLargeIcons; return win::TRUE;
    case kCmdViewSmallIcons: check = m_nViewMode == kViewSmallIcons; return win::TRUE;
    case kCmdViewList: check = m_nViewMode == kViewList; return win::TRUE;
    case kCmdViewDetails: check = m_nViewMode == kViewDetails; return win::TRUE;
    case kCmdViewThumbnails: check = m_nViewMode == kViewThumbnails; return win::TRUE;
    case kCmdViewCycle:
    case kCmdPreviewEdit:
    case kCmdPreviewKey:
    case kCmdFileOpen:
    case kCmdOpenAsText:
    case kCmdOpenAsRtf:
    case kCmdOpenAsImage:
    case kCmdUseActiveMovie:
    case kCmdUseActiveX:
    case kCmdNewHexWindow:
    case kCmdOpenAsHtml:
    case kCmdOpenAsResource:
    case kCmdCreateShortcut:
    case kCmdCopyToFolder:
    case kCmdMoveToFolder: return win::TRUE;
    case kCmdAutoview: enabled = hasRows; return win::TRUE;
    case kCmdStopAutoview: enabled = g_nAutoviewRunning != 0; return win::TRUE;
    case kCmdDelete:
    case kCmdDeletePermanent: enabled = (attributes & win::SFGAO_CANDELETE) != 0; return win::TRUE;
    case kCmdRename:
        if (selected) {
            enabled = (attributes & win::SFGAO_CANRENAME) != 0;
        } else {
            // The tree gives the answer when no row is selected, matching OnListCommand, which
            // sends Rename there in that case. Without a tree the command stays disabled.
            enabled = win::FALSE;
            if (tree)
                tree->OnUpdateTreeCommand(kCmdRename, enabled);
        }
        return win::TRUE;
    case kCmdListContextMenu:
    case kCmdToggleMarks:
    case kCmdMark:
    case kCmdUnmark:
    case kCmdClearSelection:
    case kCmdUpload:
    case kCmdAddToUploadQueue: enabled = selected; return win::TRUE;
    case kCmdSendMail:
        // Mail needs a first selected row that is a file with a path, and a mail composer to hand
        // it to.
        enabled = item && !GetRowPath(first).empty() && !IsFolderAttributes(attributes) &&
                  !win::MailComposerPath().empty();
        return win::TRUE;
    case kCmdSaveFileList:
    case ID_INVERT_SELECTION:
    case kCmdSelectAll: enabled = hasRows; return win::TRUE;
    case kCmdSelectMarked: return win::TRUE;
    case kCmdNewFolder:
        enabled = win::FALSE;
        if (tree)
            tree->OnUpdateTreeCommand(kCmdNewFolder, enabled);
        return win::TRUE;
    case kCmdEditCopy:
    case kCmdEditCut: enabled = selected; return win::TRUE;
    // Asks only for the offered formats, which is cheap enough for a state that is asked often.
    // The paste itself can still find no local file.
    case kCmdEditPaste: enabled = ClipboardHoldsFiles(); return win::TRUE;
    case kCmdMapNetworkDrive:
    case kCmdDisconnectNetworkDrive: enabled = win::FALSE; return win::TRUE;
    // FALSE tells the caller that the id is not ours and that the enabled value means nothing.
    default: return win::FALSE;
    }
}

win::BOOL CFileListView::OnCommand(win::UINT id) {
    return OnListCommand(id);
}

// ---- mouse and keys

void CFileListView::OnClick(const win::NMITEMACTIVATE& info) {
    ShowSelectionStatus();
    m_nLastClicked = info.iItem;
    // A click with Shift, Ctrl or Alt is taken as building a selection, so it updates the status
    // and the last clicked row but shows no preview.
    if (info.iItem >= 0 && !(Modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)))
        PreviewRow(info.iItem, win::FALSE);
}

void CFileListView::OnDblClk(const win::NMITEMACTIVATE& info) {
    const Qt::KeyboardModifiers modifiers = Modifiers();
    if (modifiers & Qt::AltModifier) {
        // Alt with a double click opens the properties of the whole selection, not only of the row
        // under the cursor.
        m_nLastClicked = GetFirstSelectedRow();
        if (const std::vector<std::string> paths = GetSelectedPaths(); !paths.empty())
            CPropertiesDlg(paths, GetSafeHwnd()).DoModal();
        return;
    }
    // Ctrl and Shift change the selection, so a quick second click with them must not open
    // anything.
    if (modifiers & (Qt::ControlModifier | Qt::ShiftModifier))
        return;
    if (info.iItem >= 0)
        OpenRow(info.iItem);
}

void CFileListView::OnKeyDown(const win::NMLVKEYDOWN& info) {
    if (info.uKeyFlags & win::LVKF_ALT)
        return;
    const win::HWND self = GetSafeHwnd();
    switch (info.wVKey) {
    case 0x0D: // Enter
        if (const int row = GetFirstSelectedRow(); row >= 0)
            OpenRow(row);
        return;
    case 0x21: // Page Up, Page Down, End, Home
    case 0x22:
    case 0x23:
    // The timer leaves the list time to move its selection; OnTimerMessage then previews the row
    // that is selected 100 milliseconds later.
    case 0x24: win::SetTimer(self, kKeyPreviewTimer, 100, nullptr); return;
    case 0x25:
    case 0x26:
    case 0x27:
    case 0x28: {
        const win::UINT direction = info.wVKey == 0x25   ? win::LVNI_TOLEFT
                                    : info.wVKey == 0x26 ? win::LVNI_ABOVE
                                    : info.wVKey == 0x27 ? win::LVNI_TORIGHT
                                                         : win::LVNI_BELOW;
        // The neighbour is worked out from the last clicked row, so it does not depend on the
        // selection having moved yet. PreviewRow stores it as the new last clicked row, from which
        // the next arrow key goes on. At the edge of the list there is no neighbour and nothing
        // happens.
        const int next = m_nLastClicked >= 0 ? GetNextItem(m_nLastClicked, direction) : -1;
        if (next >= 0) {
            ShowSelectionStatus();
            PreviewRow(next, win::FALSE);
        }
        return;
    }
    case 0x71: { // F2: Rename, when the row allows it
        win::BOOL enabled = win::FALSE;
        int check = 0;
        // Uses the same rule as the menus, so F2 also reaches the tree's folder when no row is
        // selected and the tree allows renaming.
        OnUpdateListCommand(kCmdRename, enabled, check);
        if (enabled)
            win::PostMessage(self, win::WM_COMMAND, kCmdRename, 0);
        return;
    }
    case 0x2E: // Delete
        // Posted, not called, so the confirmation dialog opens only after this key handler has
        // returned.
        win::PostMessage(self, win::WM_COMMAND, (info.uKeyFlags & win::LVKF_SHIFT) ? kCmdDeletePermanent : kCmdDelete,
                         0);
        return;
    // Other keys, such as letters typed to find a name, get a longer wait of 500 milliseconds, so
    // that a preview does not start between two letters.
    default: win::SetTimer(self, kKeyPreviewTimer, 500, nullptr); return;
    }
}

// ---- menus

void CFileListView::OnContextMenu(win::POINT screenPoint) {
    QWidget* widget = GetWidget();
    if (!widget)
        return;
    // A point of -1, -1 marks a menu asked for from the keyboard, which has no mouse position. The
    // places used instead are the first selected row or 5 pixels inside the list's corner.
    if (screenPoint.x == -1 && screenPoint.y == -1) {
        // From the keyboard: the selection's menu, else the background's.
        if (GetFirstSelectedRow() >= 0) {
            OnListCommand(kCmdListContextMenu);
            return;
        }
        const QPoint at = widget->mapToGlobal(QPoint(5, 5));
        ShowBackgroundMenu(win::POINT{at.x(), at.y()});
        return;
    }
    const QPoint local = widget->mapFromGlobal(QPoint(screenPoint.x, screenPoint.y));
    // A point outside the list shows no menu.
    if (!widget->rect().contains(local))
        return;
    // Over the header in details view: which columns show.
    for (QWidget* at = widget->childAt(local); at && at != widget; at = at->parentWidget()) {
        if (qobject_cast<QHeaderView*>(at)) {
            if (m_nViewMode == kViewDetails)
                ShowColumnMenu(screenPoint);
            return;
        }
    }
    win::LVHITTESTINFO hit{};
    hit.pt = win::POINT{local.x(), local.y()};
    const int row = HitTest(&hit);
    if (row >= 0) {
        // The row under the cursor joins the selection the menu is for.
        if (!(GetItemState(row, win::LVIS_SELECTED) & win::LVIS_SELECTED)) {
            SetItemState(-1, 0, win::LVIS_SELECTED);
            SetItemState(row, win::LVIS_SELECTED | win::LVIS_FOCUSED, win::LVIS_SELECTED | win::LVIS_FOCUSED);
            ShowSelectionStatus();
        }
        // Has to be set before the menu is built: InvokeSelectionCommand offers Rename for several
        // rows only when this row is among them.
        m_nLastClicked = row;
        InvokeSelectionCommand(row, &screenPoint, kShellCmdMenu);
        return;
    }
    ShowBackgroundMenu(screenPoint);
}

void CFileListView::ShowColumnMenu(win::POINT screenPoint) {
    QMenu menu(GetWidget());
    const struct {
        win::UINT id;
        const char* text;
        int column;
    } columns[] = {{ID_COLUMN_NAME, "&Name", 0},
                   {ID_COLUMN_TYPE, "&Type", 1},
                   {ID_COLUMN_SIZE, "&Size", 2},
                   {ID_COLUMN_MODIFIED, "&Modified Date", 3},
                   {ID_COLUMN_ATTRIBUTES, "&Attributes", 4}};
    for (const auto& column : columns) {
        QAction* action = menu.addAction(column.text);
        action->setData(column.id);
        action->setCheckable(true);
        // A width of 0 means the column is hidden, so the check mark is read from the list and no
        // separate state is kept.
        action->setChecked(GetColumnWidth(column.column) > 0);
        // The name always shows.
        action->setEnabled(column.column != 0);
    }
    menu.addSeparator();
    menu.addAction("Default")->setData(ID_COLUMN_DEFAULT);
    // The menu returns null when it is closed without a choice. The id goes straight to the base
    // class, which handles the column commands.
    if (QAction* chosen = menu.exec(QPoint(screenPoint.x, screenPoint.y)))
        CBaseListView::OnCommand(chosen->data().toUInt());
}

void CFileListView::ShowBackgroundMenu(win::POINT screenPoint) {
    QWidget* widget = GetWidget();
    QMenu menu(widget);
    QMenu* view = menu.addMenu("&View");
    const struct {
        win::UINT id;
        const char* text;
        int mode;
    } modes[] = {{kCmdViewLargeIcons, "Lar&ge Icons", kViewLargeIcons},
                 {kCmdViewSmallIcons, "S&mall Icons", kViewSmallIcons},
                 {kCmdViewList, "&List", kViewList},
                 {kCmdViewDetails, "&Details", kViewDetails},
                 {kCmdViewThumbnails, "&Thumbnails", kViewThumbnails}};
    for (const auto& mode : modes) {
        QAction* action = view->addAction(mode.text);
        action->setData(mode.id);
        action->setCheckable(true);
        // At most one entry is checked, the one whose mode the list is in.
        action->setChecked(m_nViewMode == mode.mode);
    }
    QMenu* arrange = menu.addMenu("Arrange &Icons");
    const struct {
        win::UINT id;
        const char* text;
    } sorts[] = {{ID_SORT_BY_NAME, "by &Name"},
                 {ID_SORT_BY_TYPE, "by &Type"},
                 {ID_SORT_BY_SIZE, "by &Size"},
                 {ID_SORT_BY_DATE, "by &Date"},
                 {ID_SORT_BY_ATTRIBUTES, "by &Attributes"}};
    for (const auto& sort : sorts)
        arrange->addAction(sort.text)->setData(sort.id);
    menu.addSeparator();
    // Takes the enabled state from OnUpdateListCommand, so this menu and the other menus follow
    // one rule. The check value is required by the call but not used for these entries.
    auto add = [&](const char* text, win::UINT id) {
        QAction* action = menu.addAction(text);
        action->setData(id);
        win::BOOL enabled = win::TRUE;
        int check = -1;
        if (OnUpdateListCommand(id, enabled, check))
            action->setEnabled(enabled != 0);
        return action;
    };
    add("New &Folder", kCmdNewFolder);
    menu.addSeparator();
    add("Select &All", kCmdSelectAll);
    add("&Invert Selection", ID_INVERT_SELECTION);
    menu.addSeparator();
    add("&Paste", kCmdEditPaste);
    menu.addSeparator();
    QAction* preview = menu.addAction("Print File List Pre&view");
    preview->setData(ID_PRINT_FILE_LIST_PREVIEW);
    QAction* print = menu.addAction("&Print File List...");
    print->setData(ID_PRINT_FILE_LIST);
    // The two print commands are not known to OnUpdateListCommand, so their state is set by hand:
    // there must be at least one row.
    preview->setEnabled(GetItemCount() > 0);
    print->setEnabled(GetItemCount() > 0);
    add("&Save File List...", kCmdSaveFileList);
    menu.addSeparator();
    menu.addAction("&Refresh")->setData(kCmdRefresh);
    QAction* properties = menu.addAction("P&roperties...");
    properties->setData(kCmdProperties);
    // Without a folder path there is nothing to show the properties of.
    properties->setEnabled(!m_strFolderPath.empty());
    QAction* chosen = menu.exec(QPoint(screenPoint.x, screenPoint.y));
    if (!chosen)
        return;
    // The menu only returns the choice, so nothing has run yet. Refresh, Properties and Paste mean
    // the folder shown and are handled here; the rest goes to OnListCommand, from where the sort
    // commands reach the base class.
    const win::UINT id = chosen->data().toUInt();
    if (id == kCmdRefresh) {
        RefreshContents();
    } else if (id == kCmdProperties) {
        CPropertiesDlg({m_strFolderPath}, GetSafeHwnd()).DoModal();
    } else if (id == kCmdEditPaste) {
        // The background's Paste is into the folder shown.
        m_fileOps.Paste(GetSafeHwnd(), m_strFolderPath);
    } else {
        OnListCommand(id);
    }
}

// ---- rename in place

win::BOOL CFileListView::OnBeginLabelEdit(int index) {
    auto* item = reinterpret_cast<FileListItem*>(GetItemData(index));
    if (!item)
        return win::TRUE;
    ReadAttributes(item);
    // The answer is turned round: TRUE refuses the edit, FALSE lets it begin. That is also why a
    // row without an item returns TRUE above.
    return (item->shellAttributes & win::SFGAO_CANRENAME) ? win::FALSE : win::TRUE;
}

win::BOOL CFileListView::OnEndLabelEdit(int index, const std::string* text) {
    auto* item = reinterpret_cast<FileListItem*>(GetItemData(index));
    // A null text means the edit was cancelled. An empty name is treated the same way, and the row
    // keeps its old name.
    if (!item || !text || text->empty() || !item->parent)
        return win::FALSE;
    std::string current;
    // Compared with the name as the row shows it, since that is the text the user was editing; an
    // edit closed without a change then leaves the file alone.
    GetItemDisplayName(item->parent, item->relative, win::SHGDN_INFOLDER, current);
    if (*text == VisibleName(current))
        return win::FALSE; // left as it was: nothing to rename
    // The watcher sees the rename: that one change is ours.
    m_bRefreshAllowed = false;
    win::LPITEMIDLIST renamed = nullptr;
    const win::HRESULT hr = item->parent->SetNameOf(GetSafeHwnd(), item->relative, text->c_str(), 0, &renamed);
    if (win::FAILED(hr) || !renamed) {
        // No change of ours will come after a failure, so refreshes are allowed again at once.
        m_bRefreshAllowed = true;
        const std::string message = "\"" + *text + "\" cannot be the new name: " +
                                    (hr == win::HRESULT(0x800700B7u) ? "an item of that name is there already."
                                                                     : "the name is not allowed or the item cannot be renamed.");
        win::MessageBox(GetSafeHwnd(), message.c_str(), "Rename", win::MB_OK | win::MB_ICONEXCLAMATION);
        return win::FALSE;
    }
    // The old id lists are freed only now that the rename has worked; until here the item still
    // needed them. The item becomes the owner of the new relative list, and its absolute one is
    // built again from the folder's list and the new one.
    win::ILFree(item->relative);
    win::ILFree(item->absolute);
    item->relative = renamed;
    item->absolute = win::ILCombine(m_pFolderList, renamed);
    // What was read under the old name is dropped: a new extension can change the type, the
    // attributes and the icon. With the flags false and the icons at -1, they are read again when
    // next needed.
    item->detailsRead = item->attributesRead = false;
    item->smallIcon = item->largeIcon = -1;
    RedrawItems(index, index);
    // The renamed item may be a folder that the tree shows under its old name.
    if (CFolderTreeView* tree = TheFolderTree())
        tree->RefreshTree(win::FALSE);
    // FALSE even after success: the control must not store the typed text itself, as the row's
    // name comes from the new id list.
    return win::FALSE;
}
