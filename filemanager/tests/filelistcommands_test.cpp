// The local file list's commands over real temporary folders: delete to
// the trash and for good as jobs, the shell menu of rows (Open with the
// type's program, Rename in place), marks that outlast the folder shown,
// copy and move to a chosen folder, and the saved list; the folder tree's
// item menu and the commands it runs by code through the same shell menu.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QKeyEvent>
#include <QSplitter>
#include <gtest/gtest.h>

#include "core/app.h"
#include "core/options.h"
#include "filemanager/browsefolderdlg.h"
#include "filemanager/brisktreeview.h"
#include "filemanager/fileclipboard.h"
#include "filemanager/filelistview.h"
#include "filemanager/fileopquestions.h"
#include "filemanager/foldertreeview.h"
#include "filemanager/localbrowser.h"
#include "filemanager/managerservices.h"
#include "filemanager/services.h"
#include "filemanager/programoptions.h"
#include "filemanager/shellcontextmenu.h"
#include "filemanager/taglists.h"
#include "filemanager/viewoptions.h"
#include "platform/base/modal.h"
#include "ftpclient/services.h"
#include "platform/ui/tests/uitestsupport.h"
#include "tests/fakes/fakes.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"

namespace {

namespace fs = std::filesystem;
namespace modal = win::modal_testing;
using hrbl::testing::PumpGui;
using hrbl::testing::ReadFile;
using hrbl::testing::TestPath;
using hrbl::testing::WriteFile;

class ListCommands : public ::testing::Test {
protected:
    void SetUp() override {
        hrbl::testing::EnsureGuiApp();
        CBriskBApp& app = TheApp();
        app.SetRegistryKey("Orvane");
        app.m_pszProfileName = "Harborline";
        ResetProgramOptions();
        InstallFileOperationQuestions();
        const std::string data = TestPath("sysdata", true);
        ASSERT_EQ(::symlink("/usr/share/mime", (data + "/mime").c_str()), 0);
        ::setenv("XDG_DATA_DIRS", data.c_str(), 1);
        m_root = TestPath("work", true);
        modal::Reset();
        modal::SetStrict(true, [](const win::ModalRequest& r) { ADD_FAILURE() << "unexpected " << r.caption << ": " << r.text; });
        ASSERT_TRUE(CreateLocalBrowserBar(nullptr));
        m_bar = TheLocalBrowserBar();
        m_bar->GetWidget()->resize(900, 500);
        m_bar->GetWidget()->show();
        m_tree = m_bar->Tree();
        m_list = m_bar->List();
        m_tree->ReloadTree();
    }
    void TearDown() override {
        CShellContextMenu::SetChooserForTest({});
        delete m_bar;
        modal::SetStrict(false);
        modal::Reset();
        RemoveFileOperationQuestions();
        ::unsetenv("XDG_DATA_DIRS");
    }
    std::string Path(const std::string& name) const { return m_root + "/" + name; }
    void Show(const std::string& folder) {
        ASSERT_TRUE(m_tree->SelectLocalPath(folder, false));
        PumpGui([] { return false; }, 50);
        ASSERT_EQ(m_list->GetFolderPath(), folder);
    }
    int Row(const std::string& name) const {
        for (int row = 0; row < m_list->GetItemCount(); ++row)
            if (m_list->GetItemText(row, 0) == name)
                return row;
        return -1;
    }
    void Select(const std::vector<std::string>& names) {
        m_list->SetItemState(-1, 0, win::LVIS_SELECTED);
        for (const std::string& name : names) {
            ASSERT_GE(Row(name), 0) << name;
            m_list->SetItemState(Row(name), win::LVIS_SELECTED, win::LVIS_SELECTED);
        }
    }
    // A key as the user presses it in the list.
    void PressKey(Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(m_list->GetWidget(), &press);
        PumpGui([] { return false; }, 50);
    }
    void WaitForJobs() {
        m_list->FileOps().WaitForFileOperations();
        PumpGui([] { return false; }, 50);
    }

    std::string m_root;
    CBriskTreeView* m_bar = nullptr;
    CFolderTreeView* m_tree = nullptr;
    CFileListView* m_list = nullptr;
};

TEST_F(ListCommands, DeleteAsksOnceAndTrashesInOneJobShiftDeleteIsForGood) {
    for (const char* name : {"a.txt", "b.txt", "c.txt", "keep.txt", "gone.txt"})
        WriteFile(Path(name), name);
    Show(m_root);
    Select({"a.txt", "b.txt", "c.txt"});
    modal::Script(win::ModalKind::MessageBox, "these 3 items to the Recycle Bin", {win::IDYES, {}});
    ASSERT_TRUE(m_list->OnListCommand(kCmdDelete));
    WaitForJobs();
    EXPECT_EQ(modal::PendingScripts(), 0u);
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        EXPECT_FALSE(fs::exists(Path(name))) << name;
        EXPECT_EQ(ReadFile(TestPath(std::string("data/Trash/files/") + name)), name);
    }

    // Refused: nothing changes.
    Show(m_root);
    Select({"keep.txt"});
    modal::Script(win::ModalKind::MessageBox, "send '" + Path("keep.txt") + "' to the Recycle Bin", {win::IDNO, {}});
    PressKey(Qt::Key_Delete, Qt::NoModifier);
    WaitForJobs();
    EXPECT_EQ(modal::PendingScripts(), 0u) << "the Delete key asks";
    EXPECT_TRUE(fs::exists(Path("keep.txt")));

    // Shift+Delete: its own question, and no copy in the trash.
    Select({"gone.txt"});
    modal::Script(win::ModalKind::MessageBox, "Are you sure you want to delete " + Path("gone.txt") + "?",
                  {win::IDYES, {}});
    PressKey(Qt::Key_Delete, Qt::ShiftModifier);
    WaitForJobs();
    EXPECT_FALSE(fs::exists(Path("gone.txt")));
    EXPECT_FALSE(fs::exists(TestPath("data/Trash/files/gone.txt")));
}

// F2 renames the selected row in place, as the File menu's Rename does.
// The folder tree's Upload and Add to Upload Queue hand the folder to the
// FTP side (the local list's do the same with its selection).
class UploadRecorder : public fakes::FakeFtpClient {
public:
    std::vector<std::pair<std::vector<std::string>, win::BOOL>> uploads;
    void UploadLocalFiles(const std::vector<std::string>& paths, win::BOOL queue) override {
        uploads.emplace_back(paths, queue);
    }
};

TEST_F(ListCommands, TheFolderTreesUploadsHandItsFolderToTheFtpSide) {
    fakes::ScopedFake<UploadRecorder, FtpClientServices, &FtpClient, &SetFtpClientServices> ftp;
    fs::create_directories(Path("album"));
    m_tree->ReloadTree();
    Show(m_root);
    ASSERT_TRUE(m_tree->SelectLocalPath(Path("album"), false));
    PumpGui([] { return false; }, 50);
    for (win::UINT id : {kCmdUpload, kCmdAddToUploadQueue}) {
        win::BOOL enabled = win::FALSE;
        ASSERT_TRUE(m_tree->OnUpdateTreeCommand(id, enabled));
        EXPECT_TRUE(enabled) << id;
        EXPECT_TRUE(m_tree->OnTreeCommand(id));
    }
    ASSERT_EQ(ftp->uploads.size(), 2u);
    EXPECT_EQ(ftp->uploads[0].first, std::vector<std::string>{Path("album")});
    EXPECT_EQ(ftp->uploads[0].second, win::FALSE);
    EXPECT_EQ(ftp->uploads[1].second, win::TRUE);
}

TEST_F(ListCommands, F2StartsTheRenameOfTheSelectedRow) {
    WriteFile(Path("name.txt"), "n");
    Show(m_root);
    Select({"name.txt"});
    PressKey(Qt::Key_F2, Qt::NoModifier);
    EXPECT_TRUE(hrbl::testing::PumpGui([&] { return m_list->IsEditingLabel() != 0; }, 5000));
    m_list->CancelEditLabel();
}

TEST_F(ListCommands, RowMenuOpensWithTheTypesProgramAndStartsRename) {
    const std::string out = TestPath("out", true) + "/args";
    WriteFile(TestPath("data/applications/rec.desktop"),
              "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + std::string(HRBL_ARGV_RECORDER) + " " + out +
                  " %f\nMimeType=text/plain;\n");
    WriteFile(TestPath("config/mimeapps.list"), "[Default Applications]\ntext/plain=rec.desktop\n");
    const std::string odd = "it's \"$(id)\"; `x`.txt";
    WriteFile(Path(odd), "text");
    Show(m_root);
    Select({odd});

    // Open (the default item) with "no preview" off runs the type's program.
    g_optViewNoPreview = 0;
    EXPECT_TRUE(m_list->OnListCommand(kCmdFileOpen));
    for (int i = 0; i < 500 && !fs::exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string recorded = ReadFile(out);
    EXPECT_EQ(recorded, Path(odd) + std::string(1, '\0'));

    // The menu's Rename is the list's own in-place edit.
    CShellContextMenu::SetChooserForTest([](const ShellMenu& menu) { return FindShellMenuId(menu, "Rename"); });
    const win::POINT at{10, 10};
    EXPECT_EQ(m_list->InvokeSelectionCommand(Row(odd), &at, kShellCmdMenu), kShellRename);
    EXPECT_TRUE(m_list->IsEditingLabel());
    m_list->CancelEditLabel();

    // Several rows: the menu acts on their paths as they are spelt (the
    // test folder's name has capitals).
    WriteFile(Path("Second.TXT"), "2");
    m_list->RefreshContents();
    Select({odd, "Second.TXT"});
    CShellContextMenu::SetChooserForTest([](const ShellMenu& menu) { return FindShellMenuId(menu, "Copy"); });
    EXPECT_EQ(m_list->InvokeSelectionCommand(Row(odd), &at, kShellCmdMenu), kShellCommandRan);
    std::vector<std::string> copied;
    win::DWORD effect = 0;
    ASSERT_TRUE(ReadClipboardFiles(copied, effect));
    std::sort(copied.begin(), copied.end());
    EXPECT_EQ(copied, (std::vector<std::string>{Path("Second.TXT"), Path(odd)}));
    EXPECT_EQ(effect, kDropEffectCopy);
}

// The options page's Clear marks: the list drops every mark it shows.
TEST_F(ListCommands, ClearMarksUnmarksEveryRowShown) {
    for (const char* name : {"one", "two"})
        WriteFile(Path(name), name);
    Show(m_root);
    Select({"one", "two"});
    m_list->OnListCommand(kCmdMark);
    ASSERT_TRUE(m_list->GetRowItem(Row("one"))->marked);
    LocalTagList().Clear();
    // As the page calls it: through the program's file-manager services.
    InstallFileManager();
    FileManager().ClearMarks();
    SetFileManagerServices(nullptr);
    EXPECT_FALSE(m_list->GetRowItem(Row("one"))->marked);
    EXPECT_FALSE(m_list->GetRowItem(Row("two"))->marked);
}

TEST_F(ListCommands, MarksAndTheViewModeOutlastTheFolderAndTheBar) {
    for (const char* name : {"one", "two", "three"})
        WriteFile(Path(name), name);
    fs::create_directories(Path("elsewhere"));
    Show(m_root);
    Select({"one", "three"});
    m_list->OnListCommand(kCmdMark);
    EXPECT_TRUE(LocalTagList().Contains(Path("one")));
    EXPECT_TRUE(LocalTagList().Contains(Path("three")));

    Show(Path("elsewhere"));
    Show(m_root);
    EXPECT_TRUE(m_list->GetRowItem(Row("one"))->marked);
    EXPECT_FALSE(m_list->GetRowItem(Row("two"))->marked);
    Select({"two"});
    m_list->OnListCommand(kCmdSelectMarked);
    std::vector<std::string> selected;
    for (int row = m_list->GetNextItem(-1, win::LVNI_SELECTED); row >= 0;
         row = m_list->GetNextItem(row, win::LVNI_SELECTED))
        selected.push_back(m_list->GetItemText(row, 0));
    std::sort(selected.begin(), selected.end());
    EXPECT_EQ(selected, (std::vector<std::string>{"one", "three"}));

    Select({"one"});
    m_list->OnListCommand(kCmdUnmark);
    EXPECT_FALSE(LocalTagList().Contains(Path("one")));
    EXPECT_FALSE(m_list->GetRowItem(Row("one"))->marked);

    // A new bar (the next start) shows the list as it was left.
    m_list->OnListCommand(kCmdViewSmallIcons);
    delete m_bar;
    ASSERT_TRUE(CreateLocalBrowserBar(nullptr));
    m_bar = TheLocalBrowserBar();
    m_tree = m_bar->Tree();
    m_list = m_bar->List();
    m_tree->ReloadTree();
    EXPECT_EQ(m_list->GetViewMode(), kViewSmallIcons);
    Show(m_root);
    EXPECT_TRUE(m_list->GetRowItem(Row("three"))->marked);
    EXPECT_FALSE(m_list->GetRowItem(Row("one"))->marked);
}

TEST_F(ListCommands, CopyAndMoveToAChosenFolderAndTheSavedList) {
    WriteFile(Path("x.bin"), "xx");
    WriteFile(Path("y.bin"), "yyy");
    const std::string target = TestPath("target", true);
    Show(m_root);
    Select({"x.bin"});
    modal::Script(win::ModalKind::Dialog, kSelectFolderCaption, {win::IDOK, {target}});
    m_list->OnListCommand(kCmdCopyToFolder);
    WaitForJobs();
    EXPECT_EQ(ReadFile(target + "/x.bin"), "xx");
    EXPECT_TRUE(fs::exists(Path("x.bin")));
    // The folder chosen is where the next choice starts.
    EXPECT_EQ(TheApp().GetProfileString("Copy", "Dir", ""), target);

    Select({"y.bin"});
    modal::Script(win::ModalKind::Dialog, kSelectFolderCaption, {win::IDOK, {target}});
    m_list->OnListCommand(kCmdMoveToFolder);
    WaitForJobs();
    EXPECT_EQ(ReadFile(target + "/y.bin"), "yyy");
    EXPECT_FALSE(fs::exists(Path("y.bin")));

    // A cancelled choice copies nothing.
    Show(m_root);
    Select({"x.bin"});
    modal::Script(win::ModalKind::Dialog, kSelectFolderCaption, {win::IDCANCEL, {}});
    m_list->OnListCommand(kCmdCopyToFolder);
    WaitForJobs();

    // The saved list: the folder's text and a tab, then a line per row, CR LF.
    Show(target);
    const std::string saved = TestPath("lists", true) + "/Mine.lst";
    modal::Script(win::ModalKind::FileDialog, "Get List", {win::IDOK, {saved, "1"}});
    ASSERT_TRUE(m_list->SaveFileList());
    const std::string text = ReadFile(saved);
    EXPECT_EQ(text, m_list->GetPrintTitle() + "\t\r\n" + m_list->GetItemText(0, 0) + "\r\n" +
                        m_list->GetItemText(1, 0) + "\r\n");
    EXPECT_EQ(TheApp().GetProfileString("List", "Name", ""), "Mine.lst");
    EXPECT_EQ(TheApp().GetProfileString("List", "Dir", ""), TestPath("lists"));
}

// The folder tree's items get the shell's own menu, as the list's rows do.
class TreeMenu : public ListCommands {
protected:
    void SetUp() override {
        ListCommands::SetUp();
        // Deep temporary folders: room for their rows.
        m_bar->GetWidget()->resize(1000, 1000);
        if (auto* splitter = m_bar->GetWidget()->findChild<QSplitter*>("LocalSplitter"))
            splitter->setSizes({600, 400});
    }
    win::HTREEITEM Item(const std::string& name) {
        win::HTREEITEM item = m_tree->FindItemByLocalPath(Path(name));
        EXPECT_NE(item, nullptr) << name;
        if (item)
            m_tree->EnsureVisible(item);
        return item;
    }
    // A right-click on the item, as the bar receives it.
    void RightClick(win::HTREEITEM item) {
        m_tree->EnsureVisible(item);
        PumpGui([] { return false; }, 20);
        win::RECT rect{};
        ASSERT_TRUE(m_tree->GetItemRect(item, &rect, win::TRUE));
        // A scroll area reports the point in its viewport.
        auto* area = qobject_cast<QAbstractScrollArea*>(m_tree->GetWidget());
        ASSERT_NE(area, nullptr);
        const QPoint client((rect.left + rect.right) / 2, rect.top);
        emit area->customContextMenuRequested(area->viewport()->mapFrom(area, client));
        PumpGui([] { return false; }, 50);
    }
    // The next menus answer with the entry of that text; each one's entries
    // and the tree's target while it is open are kept.
    void Answer(const std::string& text) {
        CShellContextMenu::SetChooserForTest([this, text](const ShellMenu& menu) {
            m_menus.push_back(menu);
            m_targets.push_back(m_tree->GetTargetItem());
            return text.empty() ? win::UINT(0) : FindShellMenuId(menu, text);
        });
    }
    static std::vector<std::string> Texts(const ShellMenu& menu) {
        std::vector<std::string> texts;
        for (const ShellMenuItem& item : menu)
            if (item.kind != ShellMenuItem::Separator)
                texts.push_back(item.text);
        return texts;
    }
    std::vector<ShellMenu> m_menus;
    std::vector<win::HTREEITEM> m_targets;
};

TEST_F(TreeMenu, RightClickShowsTheShellMenuWhoseExploreRenameAndDeleteActOnTheItem) {
    fs::create_directories(Path("box/inner"));
    fs::create_directories(Path("box/doomed"));
    Show(Path("box"));
    m_tree->Expand(m_tree->GetCurrentItem(), win::TVE_EXPAND);
    win::HTREEITEM inner = Item("box/inner");
    ASSERT_NE(inner, nullptr);

    // Explore: the item is the target while the menu is open, and is then
    // selected; the list shows it.
    Answer("Explore");
    RightClick(inner);
    ASSERT_EQ(m_menus.size(), 1u);
    const std::vector<std::string> texts = Texts(m_menus[0]);
    for (const char* shell : {"&Explore", "&Open", kOpenWithText, kSendToText, "Cu&t", "&Copy", "Create &Link",
                              "&Delete", "Rena&me", "P&roperties"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), shell), texts.end()) << shell;
    for (const char* own : {"E&xpand", "&Collapse", "New &Folder", "&Refresh"})
        EXPECT_EQ(std::find(texts.begin(), texts.end(), own), texts.end()) << own;
    EXPECT_EQ(m_targets[0], inner);
    EXPECT_EQ(m_tree->GetDropHilightItem(), nullptr) << "the highlight goes with the menu";
    EXPECT_TRUE(PumpGui([&] { return m_list->GetFolderPath() == Path("box/inner"); }, 2000));
    EXPECT_EQ(m_tree->GetSelectedItem(), Item("box/inner"));

    // Rename: the tree's own label edit, on that item.
    Answer("Rename");
    RightClick(Item("box/inner"));
    EXPECT_TRUE(m_tree->IsEditingLabel());
    m_tree->EndEditLabelNow(win::TRUE);
    EXPECT_TRUE(fs::is_directory(Path("box/inner")));

    // Delete: the trash question, then the folder is in the trash.
    modal::Script(win::ModalKind::MessageBox, "send the folder " + Path("box/doomed"), {win::IDYES, {}});
    Answer("Delete");
    RightClick(Item("box/doomed"));
    m_tree->WaitForFileOperations();
    EXPECT_EQ(modal::PendingScripts(), 0u);
    EXPECT_FALSE(fs::exists(Path("box/doomed")));
    EXPECT_TRUE(fs::is_directory(TestPath("data/Trash/files/doomed")));
    EXPECT_TRUE(PumpGui([&] { return m_tree->FindItemByLocalPath(Path("box/doomed")) == nullptr; }, 3000));

    // The context-menu key: the selected item's menu.
    m_menus.clear();
    Answer("");
    m_tree->SelectItem(Item("box/inner"));
    QKeyEvent menuKey(QEvent::KeyPress, Qt::Key_Menu, Qt::NoModifier);
    QApplication::sendEvent(m_tree->GetWidget(), &menuKey);
    PumpGui([&] { return !m_menus.empty(); }, 1000);
    ASSERT_EQ(m_menus.size(), 1u);
    EXPECT_EQ(m_targets.back(), Item("box/inner"));

    // The computer (and the trash, when there is one) is no folder on disk:
    // no menu.
    m_menus.clear();
    int virtualFolders = 0;
    for (win::HTREEITEM top = m_tree->GetChildItem(m_tree->GetRootItem()); top; top = m_tree->GetNextSiblingItem(top)) {
        std::string path;
        if (const FolderTreeItem* record = m_tree->GetRecord(top); record && !win::SHGetPathFromIDList(record->absolute, path)) {
            ++virtualFolders;
            EXPECT_EQ(m_tree->InvokeItemCommand(top, nullptr, kShellCmdMenu), kShellNothingRun);
        }
    }
    EXPECT_GE(virtualFolders, 1);
    EXPECT_TRUE(m_menus.empty());
}

TEST_F(TreeMenu, PastePropertiesAndShortcutsRunAsTheItemsShellCommands) {
    fs::create_directories(Path("box/into"));
    WriteFile(Path("loose.txt"), "loose");
    const std::string desktop = TestPath("home/Desktop", true);
    Show(Path("box"));
    m_tree->Expand(m_tree->GetCurrentItem(), win::TVE_EXPAND);

    // Paste into the selected folder; on the root, into the desktop folder.
    const struct {
        std::function<win::HTREEITEM()> item;
        std::string into;
    } pastes[] = {
        {[&] { return Item("box/into"); }, Path("box/into")},
        {[&] { return m_tree->GetRootItem(); }, desktop},
    };
    for (const auto& paste : pastes) {
        ASSERT_TRUE(CopyFilesToClipboard({Path("loose.txt")}, win::FALSE));
        m_tree->SelectItem(paste.item());
        win::BOOL enabled = win::FALSE;
        ASSERT_TRUE(m_tree->OnUpdateTreeCommand(kCmdEditPaste, enabled));
        EXPECT_TRUE(enabled);
        ASSERT_TRUE(m_tree->OnTreeCommand(kCmdEditPaste));
        m_tree->WaitForFileOperations();
        EXPECT_EQ(ReadFile(paste.into + "/loose.txt"), "loose") << paste.into;
        EXPECT_EQ(ReadFile(Path("loose.txt")), "loose") << "a copy, not a move";
    }

    // Create Shortcut: a link beside the folder; not on the root.
    m_tree->SelectItem(Item("box/into"));
    ASSERT_TRUE(m_tree->OnTreeCommand(kCmdCreateShortcut));
    EXPECT_EQ(fs::read_symlink(Path("box/into.LNK")), Path("box/into"));
    m_tree->SelectItem(m_tree->GetRootItem());
    win::BOOL enabled = win::TRUE;
    ASSERT_TRUE(m_tree->OnUpdateTreeCommand(kCmdCreateShortcut, enabled));
    EXPECT_FALSE(enabled);

    // Properties: of the folder the list shows, from the tree and from the
    // list (the main window's Properties while the list has the focus).
    Show(Path("box"));
    modal::Script(win::ModalKind::Dialog, "box Properties", {win::IDOK, {}});
    ASSERT_TRUE(m_tree->OnTreeCommand(kCmdProperties));
    EXPECT_EQ(modal::PendingScripts(), 0u);
    InstallFileManager();
    modal::Script(win::ModalKind::Dialog, "box Properties", {win::IDOK, {}});
    ShowLocalFolderProperties();
    EXPECT_EQ(modal::PendingScripts(), 0u);
    SetFileManagerServices(nullptr);
}

} // namespace
