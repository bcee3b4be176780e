// Drags and drops of the local list and the folder tree on the real file
// system: the effect rules by volume and keys, files and our own items
// moved, copied and linked into folders, the right-drag menus, drops onto
// the trash and onto a program, hovering at the edges and over a collapsed
// folder, and remote items handed on for a download. The drops go through
// the views' registered drop targets with the MIME data a drag brings.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QScrollBar>
#include <QSplitter>
#include <QTimer>
#include <QWidget>

#include "core/app.h"
#include "core/options.h"
#include "filemanager/brisktreeview.h"
#include "filemanager/dataobject.h"
#include "filemanager/dragstate.h"
#include "filemanager/fileclipboard.h"
#include "filemanager/filelistdroptarget.h"
#include "filemanager/filelistview.h"
#include "filemanager/foldertreedroptarget.h"
#include "filemanager/foldertreeview.h"
#include "filemanager/ftpdropdownload.h"
#include "filemanager/localbrowser.h"
#include "filemanager/localdroprules.h"
#include "filemanager/shellfunctions.h"
#include "platform/base/clipboard.h"
#include "platform/base/filedropmime.h"
#include "platform/base/fileoperation.h"
#include "platform/base/keystate.h"
#include "platform/base/memory.h"
#include "platform/base/modal.h"
#include "platform/ui/framewnd.h"
#include "platform/ui/oledragdrop.h"
#include "platform/ui/tests/uitestsupport.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"

namespace {

namespace fs = std::filesystem;
using hrbl::testing::EnsureGuiApp;
using hrbl::testing::PumpGui;
using namespace win;

// The place gives a code and the keys then change it: Ctrl makes a copy, Shift a move, both
// together a link. Two codes resist the keys: none stays none and link stays link.
TEST(LocalDropRules, EffectsFollowThePlaceAndTheKeys) {
    const DWORD ctrl = MK_CONTROL, shift = MK_SHIFT;
    const struct {
        int code;
        DWORD keys;
        DROPEFFECT effect;
    } cases[] = {
        {kDropCodeMove, 0, DROPEFFECT_MOVE},           {kDropCodeCopy, 0, DROPEFFECT_COPY},
        {kDropCodeMove, ctrl, DROPEFFECT_COPY},        {kDropCodeCopy, shift, DROPEFFECT_MOVE},
        {kDropCodeCopy, ctrl | shift, DROPEFFECT_LINK}, {kDropCodeMove, ctrl | shift, DROPEFFECT_LINK},
        {kDropCodeNone, ctrl, DROPEFFECT_NONE},        {kDropCodeLink, 0, DROPEFFECT_LINK},
        {kDropCodeLink, ctrl, DROPEFFECT_LINK},
    };
    // The left button's bit is added to every case to show that it does not disturb the key rules.
    for (const auto& c : cases)
        EXPECT_EQ(DropEffectOfCode(c.code, c.keys | MK_LBUTTON), c.effect) << c.code << " " << c.keys;

    // A left-button drop without a plain effect: our own drags move within a
    // volume, other programs' always copy.
    const struct {
        // A copy or move effect decides by itself, even against the volume, and the scroll bit
        // beside it is ignored. Only with no effect do the volume and the source count.
        DROPEFFECT effect;
        bool sameVolume;
        // 1 is a drag from our own views, 0 one from another program, the same values
        // g_dragSourceKind takes.
        int kind;
        UINT operation;
    } operations[] = {
        {DROPEFFECT_COPY, true, 1, FO_COPY},   {DROPEFFECT_MOVE, false, 0, FO_MOVE},
        {DROPEFFECT_MOVE | DROPEFFECT_SCROLL, false, 0, FO_MOVE},
        {DROPEFFECT_NONE, true, 1, FO_MOVE},   {DROPEFFECT_NONE, false, 1, FO_COPY},
        {DROPEFFECT_NONE, true, 0, FO_COPY},
    };
    for (const auto& c : operations)
        EXPECT_EQ(DropOperationOf(c.effect, c.sameVolume, c.kind), c.operation) << c.effect << " " << c.kind;
}

// The helpers behind the drops, tested without a window: comparing volumes, grouping item lists,
// making links and building a program's arguments.
TEST(LocalDropRules, VolumesRunsOfParentsAndShortcuts) {
    const std::string root = hrbl::testing::TestPath("rules");
    fs::create_directories(root + "/a");
    fs::create_directories(root + "/b");
    std::ofstream(root + "/a/x") << "x";
    // One volume: the folder itself, a name not made yet; another: /proc.
    EXPECT_TRUE(IsSameVolume(root + "/a/x", root + "/b"));
    // Neither of the last two levels exists, so the answer cannot come from the path itself, yet
    // it must still match the volume it would be made on.
    EXPECT_TRUE(IsSameVolume(root + "/b/not yet/deeper", root + "/a"));
    EXPECT_FALSE(IsSameVolume(root + "/a", "/proc/self"));
    // An empty path counts as another volume.
    EXPECT_FALSE(IsSameVolume(root + "/a", ""));
    // Between two volumes the default is a copy, so the source stays where it is.
    EXPECT_EQ(DropCodeByVolume("/proc", root), kDropCodeCopy);

    // The common parent changes between the lists ("c" made in it): it is
    // still one parent.
    std::vector<LPITEMIDLIST> lists;
    // The parents in order are a, root, root and a. Making "c" after the second list changes the
    // root folder itself, yet the second and third lists must still count as having one parent.
    for (const char* name : {"/a/x", "/a", "/b", "/a/x"}) {
        lists.push_back(PathToItemIDList((root + name).c_str()));
        if (std::string(name) == "/a")
            fs::create_directories(root + "/c");
    }
    const auto runs = GroupItemListsByParent(lists);
    // Only neighbours are joined: the last "/a/x" has the same parent as the first but forms a run
    // of its own, giving sizes 1, 2 and 1.
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].size(), 1u);
    EXPECT_EQ(runs[1].size(), 2u); // "a" and "b": one parent
    EXPECT_EQ(runs[2].size(), 1u);
    // The lists belong to the test and are freed only after the runs made from them have been
    // checked.
    for (LPITEMIDLIST list : lists)
        ILFree(list);

    // A taken name gets a number; the links point at the dragged paths.
    ASSERT_TRUE(CreateShortcutsHere({root + "/a/x", root + "/a/x", root + "/a"}, root + "/b"));
    // The same file was passed twice: the first link takes the plain name x and the second becomes
    // "x (2)".
    EXPECT_EQ(fs::read_symlink(root + "/b/x"), root + "/a/x");
    EXPECT_EQ(fs::read_symlink(root + "/b/x (2)"), root + "/a/x");
    EXPECT_EQ(fs::read_symlink(root + "/b/a"), root + "/a");
    // The target folder is not created on the way; without it the call fails.
    EXPECT_FALSE(CreateShortcutsHere({root + "/a/x"}, root + "/missing/folder"));

    // The program gets the first file alone, and "/f 1" stays one argument with its blank, without
    // quotes.
    EXPECT_EQ(ProgramDropArguments("/bin/p", {"/f 1", "/f2"}), (std::vector<std::string>{"/bin/p", "/f 1"}));
}

class Frame : public CFrameWnd {};

// Global because the downloader is installed as a plain function pointer, which cannot carry a
// test's own state. TearDown empties it.
std::vector<FtpDropDownload> g_downloads;
// Stands in for the real download and reports success, so a test can see what was handed over.
bool RecordDownload(const FtpDropDownload& drop) {
    g_downloads.push_back(drop);
    return true;
}

// Builds a real browser bar with tree and list over a scratch folder holding "dest" and "src". The
// drops work on real files, so the tests check the disk as well as the returned effects.
class LocalDragDrop : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureGuiApp();
        CBriskBApp& app = TheApp();
        app.SetRegistryKey("Orvane");
        app.m_pszProfileName = "Harborline";
        ResetProgramOptions();
        CFolderTreeView::s_nWatchBudget = 64;
        FillRecycleBinName();
        FillMyComputerName();
        modal_testing::Reset();
        ASSERT_TRUE(m_frame.Create(nullptr, "Harborline"));
        // The main window's handle is global, so it is set only once the frame exists and cleared
        // in TearDown before the frame is destroyed.
        g_hMainWnd = m_frame.GetSafeHwnd();
        m_root = hrbl::testing::TestPath("dnd");
        // The folders are made before the bar and the tree, so that loading the tree finds them.
        fs::create_directories(m_root + "/dest");
        fs::create_directories(m_root + "/src");
        ASSERT_TRUE(CreateLocalBrowserBar(nullptr));
        m_bar = TheLocalBrowserBar();
        ASSERT_NE(m_bar, nullptr);
        m_bar->GetWidget()->resize(900, 500);
        // The views need a size and must be shown, because the tests aim at item rectangles.
        m_bar->GetWidget()->show();
        m_tree = m_bar->Tree();
        m_list = m_bar->List();
        // Deep test folders: room for their labels.
        if (auto* split = qobject_cast<QSplitter*>(m_tree->GetWidget()->parentWidget()))
            split->setSizes({550, 350});
        // Reads the tree anew now that the folders exist and the bar has its final size.
        m_tree->ReloadTree();
        // The drag state is global too. The default is a drag from another program; tests that
        // need one of our own set the kind to 1.
        g_dragSourceKind = 0;
        g_rightButtonDrag = false;
    }
    void TearDown() override {
        // TearDown also runs when SetUp stopped at a failed ASSERT, so the tree may still be null.
        // Running file operations are waited for before the views they belong to go away.
        if (m_tree)
            m_tree->WaitForFileOperations();
        // Deleting the bar comes before destroying the frame; a null pointer is harmless here.
        delete m_bar;
        SetFtpDropDownloader(nullptr);
        g_downloads.clear();
        g_dragSourceKind = 0;
        g_hMainWnd = nullptr;
        m_frame.DestroyWindow();
        modal_testing::Reset();
    }

    std::string Path(const std::string& relative) const { return m_root + "/" + relative; }
    void Write(const std::string& relative, const std::string& bytes = "data") {
        std::ofstream(Path(relative), std::ios::binary) << bytes;
    }
    // Brings both views to the folder: the tree selects it and the list follows. Files written
    // after the last call get their row only through another Show, which is why tests call it
    // again.
    void Show(const std::string& folder) {
        ASSERT_TRUE(m_tree->SelectLocalPath(folder, false));
        m_list->RefreshContents();
        // The condition is never true, so this simply runs the event loop for 50 ms and lets
        // queued updates arrive.
        PumpGui([] { return false; }, 50);
        ASSERT_EQ(m_list->GetFolderPath(), folder);
    }
    // Looks for an exact match in the first column and gives -1 if there is none.
    int Row(const std::string& name) const {
        for (int row = 0; row < m_list->GetItemCount(); ++row)
            if (m_list->GetItemText(row, 0) == name)
                return row;
        return -1;
    }
    // The middle of the row's label, so the drop hits the name and not the empty space beside it.
    // A label from 20 to 80 gives x = 50.
    POINT RowPoint(const std::string& name) {
        const int row = Row(name);
        EXPECT_GE(row, 0) << name;
        RECT r{};
        EXPECT_TRUE(m_list->GetItemRect(row, &r, LVIR_LABEL));
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    POINT ItemPoint(HTREEITEM item) {
        // Scrolling moves the rectangles, so the item is brought into view before its place is
        // read.
        m_tree->EnsureVisible(item);
        RECT r{};
        EXPECT_TRUE(m_tree->GetItemRect(item, &r, TRUE));
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    HTREEITEM TrashItem() {
        // Only the direct children of the root are searched, and the record's flag decides, not
        // the label. The result is null if the tree shows no trash.
        for (HTREEITEM item = m_tree->GetChildItem(m_tree->GetRootItem()); item;
             item = m_tree->GetNextSiblingItem(item))
            if (const FolderTreeItem* record = m_tree->GetRecord(item); record && (record->flags & kFolderRecycleBin))
                return item;
        return nullptr;
    }

    // Enter, hover and drop at the point, as a drag does; the effect the
    // hover answered (the one dropped with).
    DROPEFFECT Drop(COleDropTarget* target, CWnd* wnd, const QMimeData& mime, POINT at, DWORD keys = MK_LBUTTON,
                    BOOL* dropped = nullptr) {
        // The data object only wraps the MIME data, which has to live through the whole drop. The
        // temporaries the tests pass do, since they last until the end of the full expression.
        COleDataObject data(&mime);
        target->OnDragEnter(wnd, &data, keys, at);
        // The drop is given exactly what the hover answered, scroll bit included, as in a real
        // drag.
        const DROPEFFECT effect = target->OnDragOver(wnd, &data, keys, at);
        const BOOL result = target->OnDrop(wnd, &data, effect, at);
        if (dropped)
            *dropped = result;
        // File operations may still be running when OnDrop returns; without the wait the checks on
        // disk would race with them.
        m_tree->WaitForFileOperations();
        // A point near an edge adds the scroll bit, which would spoil a comparison with a plain
        // move, copy or link.
        return effect & ~DROPEFFECT_SCROLL;
    }
    // A drag as another program offers it: just a list of file URIs.
    static std::unique_ptr<QMimeData> Files(const std::vector<std::string>& paths) {
        auto mime = std::make_unique<QMimeData>();
        mime->setData(kMimeUriList, QByteArray::fromStdString(EncodeUriList(paths)));
        return mime;
    }
    // Our own items, as the list's drag renders them.
    static std::unique_ptr<QMimeData> Items(const std::vector<std::string>& paths) {
        // These item lists are ours to free. The second vector holds the same pointers as const
        // and owns nothing.
        std::vector<LPITEMIDLIST> lists;
        for (const std::string& p : paths)
            lists.push_back(PathToItemIDList(p.c_str()));
        std::vector<LPCITEMIDLIST> views(lists.begin(), lists.end());
        CDataObject* object = CDataObject::Create(views.data(), UINT(views.size()));
        std::unique_ptr<QMimeData> mime(MimeDataOfDataObject(object));
        // Our reference to the object is given up as soon as the MIME data has been made; the
        // caller owns only the returned data.
        object->Release();
        for (LPITEMIDLIST list : lists)
            ILFree(list);
        return mime;
    }
    // Runs act on the next popup; its items' texts in order ("" for a
    // separator, grayed ones marked).
    void OnMenu(const std::function<void(QMenu*)>& act) {
        // Shared between the timer's callback and the fixture, so the texts outlive this call and
        // can be compared after the drop.
        auto texts = std::make_shared<std::vector<std::string>>();
        // Has to be set up before the drop: the popup menu blocks in its own event loop, and the
        // timer fires inside that loop. If no menu is open by then, nothing is recorded and the
        // comparison of the texts fails.
        QTimer::singleShot(50, [texts, act] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction* action : menu->actions())
                texts->push_back(action->isSeparator() ? std::string()
                                 : action->text().toStdString() + (action->isEnabled() ? "" : " (grayed)"));
            // The texts are taken first, because the action may close the menu.
            act(menu);
        });
        m_menuTexts = texts;
    }
    static std::function<void(QMenu*)> Choose(const char* text) {
        // Works the menu by keyboard: the entry is made the active one and Return triggers it. The
        // text is compared with its ampersand. Only the pointer is captured, so callers pass
        // string literals.
        return [text](QMenu* menu) {
            for (QAction* action : menu->actions())
                if (action->text() == text)
                    menu->setActiveAction(action);
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(menu, &press);
        };
    }

    Frame m_frame;
    std::string m_root;
    // The bar is deleted in TearDown; the tree and list pointers below are obtained from it and
    // not deleted separately.
    CBriskTreeView* m_bar = nullptr;
    CFolderTreeView* m_tree = nullptr;
    CFileListView* m_list = nullptr;
    std::shared_ptr<std::vector<std::string>> m_menuTexts;
};

// Without keys the files move, since source and target lie on one volume. After each drop the
// source is checked too, as a move and a copy differ only there.
TEST_F(LocalDragDrop, FilesDroppedOnAFolderRowMoveCopyOrLinkByTheKeys) {
    // Quotes, a variable, backticks, a semicolon and a non-ASCII letter: the name would be changed
    // or split if it ever went through a shell unquoted.
    const std::string odd = "it's \"$HOME\" `x`; ü.txt";
    for (const std::string& name : {std::string("plain.txt"), odd, std::string("copied.txt"), std::string("linked.txt")})
        Write("src/" + name, name);
    Show(m_root);
    COleDropTarget* target = m_list->GetDropTarget();
    ASSERT_NE(target, nullptr);

    // One volume: a move, the odd name kept as it is.
    EXPECT_EQ(Drop(target, m_list, *Files({Path("src/plain.txt"), Path("src/" + odd)}), RowPoint("dest")),
              DROPEFFECT_MOVE);
    EXPECT_TRUE(fs::exists(Path("dest/plain.txt")));
    EXPECT_TRUE(fs::exists(Path("dest/" + odd)));
    EXPECT_FALSE(fs::exists(Path("src/" + odd)));
    // -1 means that no row is highlighted; the mark set while hovering must be gone after the
    // drop.
    EXPECT_EQ(g_dropHighlightItem, -1);

    EXPECT_EQ(Drop(target, m_list, *Files({Path("src/copied.txt")}), RowPoint("dest"), MK_LBUTTON | MK_CONTROL),
              DROPEFFECT_COPY);
    EXPECT_TRUE(fs::exists(Path("dest/copied.txt")));
    EXPECT_TRUE(fs::exists(Path("src/copied.txt")));

    EXPECT_EQ(Drop(target, m_list, *Files({Path("src/linked.txt")}), RowPoint("dest"),
                   MK_LBUTTON | MK_CONTROL | MK_SHIFT),
              DROPEFFECT_LINK);
    // The link holds the full path of the source, which stays in place.
    EXPECT_EQ(fs::read_symlink(Path("dest/linked.txt")), Path("src/linked.txt"));

    // Onto the background: the shown folder takes them (here from src).
    Write("src/loose.txt");
    Show(Path("dest"));
    // Near the lower edge of the list, well below the few rows of "dest", so the point hits no
    // item.
    const POINT below{20, m_list->GetWidget()->height() - 40};
    EXPECT_EQ(Drop(target, m_list, *Files({Path("src/loose.txt")}), below), DROPEFFECT_MOVE);
    EXPECT_TRUE(fs::exists(Path("dest/loose.txt")));

    // Onto a plain file: nothing.
    Write("dest/note.txt");
    Show(Path("dest"));
    Write("src/stay.txt");
    // The note is neither a folder nor executable, so it cannot take a drop and the source stays.
    EXPECT_EQ(Drop(target, m_list, *Files({Path("src/stay.txt")}), RowPoint("note.txt")), DROPEFFECT_NONE);
    EXPECT_TRUE(fs::exists(Path("src/stay.txt")));
}

// The same rules for item lists instead of another program's files, first over the tree and then
// over a folder row of the list.
TEST_F(LocalDragDrop, OurOwnItemsMoveOrCopyIntoATreeFolder) {
    fs::create_directories(Path("src/album/inner"));
    Write("src/album/inner/one.txt", "one");
    Write("src/two.txt", "two");
    Show(m_root);
    // The tree has to show the children of the test folder before "dest" can be found and aimed
    // at.
    m_tree->ExpandItem(m_tree->GetCurrentItem());
    m_tree->Expand(m_tree->GetCurrentItem(), TVE_EXPAND);
    HTREEITEM dest = m_tree->FindItemByLocalPath(Path("dest"));
    ASSERT_NE(dest, nullptr);
    COleDropTarget* target = m_tree->GetDropTarget();
    ASSERT_NE(target, nullptr);

    g_dragSourceKind = 1;
    // A folder moves with what is in it, down to the file two levels below.
    EXPECT_EQ(Drop(target, m_tree, *Items({Path("src/album")}), ItemPoint(dest)), DROPEFFECT_MOVE);
    EXPECT_EQ(hrbl::testing::ReadFile(Path("dest/album/inner/one.txt")), "one");
    EXPECT_FALSE(fs::exists(Path("src/album")));

    // The item is looked up again before each drop, because the last one may have changed the tree
    // and with it the handle.
    dest = m_tree->FindItemByLocalPath(Path("dest"));
    EXPECT_EQ(Drop(target, m_tree, *Items({Path("src/two.txt")}), ItemPoint(dest), MK_LBUTTON | MK_CONTROL),
              DROPEFFECT_COPY);
    EXPECT_TRUE(fs::exists(Path("dest/two.txt")));
    EXPECT_TRUE(fs::exists(Path("src/two.txt")));

    // Ctrl+Shift over our own items makes links, not copies.
    dest = m_tree->FindItemByLocalPath(Path("dest"));
    Write("src/four.txt");
    EXPECT_EQ(Drop(target, m_tree, *Items({Path("src/four.txt")}), ItemPoint(dest),
                   MK_LBUTTON | MK_CONTROL | MK_SHIFT),
              DROPEFFECT_LINK);
    EXPECT_EQ(fs::read_symlink(Path("dest/four.txt")), Path("src/four.txt"));

    // Our items dropped on a folder row of the list go the same way.
    Show(m_root);
    Write("src/three.txt");
    EXPECT_EQ(Drop(m_list->GetDropTarget(), m_list, *Items({Path("src/three.txt")}), RowPoint("dest")),
              DROPEFFECT_MOVE);
    EXPECT_TRUE(fs::exists(Path("dest/three.txt")));
    Write("src/five.txt");
    EXPECT_EQ(Drop(m_list->GetDropTarget(), m_list, *Items({Path("src/five.txt")}), RowPoint("dest"),
                   MK_LBUTTON | MK_CONTROL | MK_SHIFT),
              DROPEFFECT_LINK);
    EXPECT_EQ(fs::read_symlink(Path("dest/five.txt")), Path("src/five.txt"));
}

// With the right button the menu decides, not the keys. The checks cover both the entries offered
// and what the chosen one does on disk.
TEST_F(LocalDragDrop, RightDragMenusOfferTheirEntriesAndDoTheChoice) {
    Write("src/a.txt", "a");
    Write("src/b.txt", "b");
    Write("src/c.txt", "c");
    Show(m_root);
    // The list's folder row, our own drag.
    g_dragSourceKind = 1;
    // The menu's answer is prepared before each drop, because Drop does not return while the menu
    // is open.
    OnMenu(Choose("&Copy Here"));
    Drop(m_list->GetDropTarget(), m_list, *Files({Path("src/a.txt")}), RowPoint("dest"), MK_RBUTTON);
    EXPECT_EQ(*m_menuTexts,
              (std::vector<std::string>{"&Move Here", "&Copy Here", "Create &Shortcut(s) Here", "", "Cancel"}));
    EXPECT_TRUE(fs::exists(Path("dest/a.txt")));
    EXPECT_TRUE(fs::exists(Path("src/a.txt")));

    // Cancel leaves everything.
    OnMenu(Choose("Cancel"));
    Drop(m_list->GetDropTarget(), m_list, *Files({Path("src/b.txt")}), RowPoint("dest"), MK_RBUTTON);
    EXPECT_FALSE(fs::exists(Path("dest/b.txt")));

    // Another program's drag onto a tree folder: a synchronous copy.
    g_dragSourceKind = 0;
    // The folder is opened first, so that "dest" has an item in the tree to aim at.
    m_tree->Expand(m_tree->GetCurrentItem(), TVE_EXPAND);
    HTREEITEM dest = m_tree->FindItemByLocalPath(Path("dest"));
    ASSERT_NE(dest, nullptr);
    OnMenu(Choose("Make Sync &Copy"));
    Drop(m_tree->GetDropTarget(), m_tree, *Files({Path("src/b.txt")}), ItemPoint(dest), MK_RBUTTON);
    EXPECT_EQ(*m_menuTexts,
              (std::vector<std::string>{"&Move Here", "Make Sync &Copy", "Create &Shortcut(s) Here", "", "Cancel"}));
    EXPECT_EQ(hrbl::testing::ReadFile(Path("dest/b.txt")), "b");

    dest = m_tree->FindItemByLocalPath(Path("dest"));
    OnMenu(Choose("Create &Shortcut(s) Here"));
    Drop(m_tree->GetDropTarget(), m_tree, *Files({Path("src/c.txt")}), ItemPoint(dest), MK_RBUTTON);
    // Making a link leaves c.txt in "src", where the trash case below still needs it.
    EXPECT_EQ(fs::read_symlink(Path("dest/c.txt")), Path("src/c.txt"));

    // The trash offers Move alone.
    HTREEITEM trash = TrashItem();
    ASSERT_NE(trash, nullptr);
    OnMenu(Choose("&Move Here"));
    Drop(m_tree->GetDropTarget(), m_tree, *Files({Path("src/c.txt")}), ItemPoint(trash), MK_RBUTTON);
    // No copy and no shortcut here: the trash can only take the file away from its place.
    EXPECT_EQ(*m_menuTexts, (std::vector<std::string>{"&Move Here", "", "Cancel"}));
    EXPECT_FALSE(fs::exists(Path("src/c.txt")));
}

// Ctrl would mean a copy and Shift a move elsewhere. Over the trash both must end as a plain drop
// does: gone from the source and found in the trash.
TEST_F(LocalDragDrop, DropsOntoTheTrashGoToTheTrashWhateverTheKeys) {
    // The trash of the desktop standard lies below XDG_DATA_HOME, which has to be set here, since
    // a null result cannot be made into a string.
    const std::string trashFiles = std::string(std::getenv("XDG_DATA_HOME")) + "/Trash/files";
    Write("src/plain.txt");
    Write("src/ctrl.txt");
    Write("src/shift.txt");
    fs::create_directories(Path("src/folder/inner"));
    Write("src/folder/inner/deep.txt");
    Show(m_root);
    HTREEITEM trash = TrashItem();
    ASSERT_NE(trash, nullptr);
    COleDropTarget* target = m_tree->GetDropTarget();
    g_dragSourceKind = 1;
    const struct {
        const char* name;
        DWORD keys;
    } cases[] = {{"plain.txt", 0}, {"ctrl.txt", MK_CONTROL}, {"shift.txt", MK_SHIFT}, {"folder", 0}};
    for (const auto& c : cases) {
        Drop(target, m_tree, *Files({Path(std::string("src/") + c.name)}), ItemPoint(trash), MK_LBUTTON | c.keys);
        EXPECT_FALSE(fs::exists(Path(std::string("src/") + c.name))) << c.name;
        // The names are still free in the trash, so each item keeps its own there.
        EXPECT_TRUE(fs::exists(trashFiles + "/" + c.name)) << c.name;
    }
    // A folder goes to the trash as a whole, with its inner levels.
    EXPECT_TRUE(fs::exists(trashFiles + "/folder/inner/deep.txt"));

    // The desktop's own tool sees them where they came from.
    QProcess gio;
    gio.start("gio", {"trash", "--list"});
    // An extra check only: if the tool is not installed, takes over ten seconds or reports an
    // error, the test passes without it.
    if (gio.waitForFinished(10000) && gio.exitCode() == 0) {
        const QString listed = QString::fromUtf8(gio.readAllStandardOutput());
        for (const auto& c : cases)
            EXPECT_TRUE(listed.contains(QString::fromStdString(Path(std::string("src/") + c.name)))) << c.name;
    }
}

TEST_F(LocalDragDrop, FilesDroppedOnAProgramStartItWithTheFirstFileAsOneArgument) {
    const std::string record = Path("args.txt");
    // The script writes each argument on a line of its own, so the record shows both how many
    // arguments came and where they were divided.
    Write("dest/recorder", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record + "'\n");
    ::chmod(Path("dest/recorder").c_str(), 0755);
    // A legal file name full of shell syntax. Split or expanded by a shell, it would give several
    // lines or a changed one.
    const std::string odd = Path("src/a \"q\" $HOME `id`; rm -rf x");
    std::ofstream(odd) << "x";
    Write("src/second.txt");
    Show(Path("dest"));
    const DROPEFFECT effect =
        Drop(m_list->GetDropTarget(), m_list, *Files({odd, Path("src/second.txt")}), RowPoint("recorder"));
    // The effect is a copy even on one volume, where a folder would answer with a move: the file
    // is only opened and stays where it is.
    EXPECT_EQ(effect, DROPEFFECT_COPY);
    // The program runs on its own after the drop, so the test waits up to five seconds for its
    // first output.
    ASSERT_TRUE(PumpGui([&] { return fs::exists(record) && fs::file_size(record) > 0; }, 5000));
    // A little longer, so that a second argument or a second start would still show up in the
    // record.
    PumpGui([] { return false; }, 100);
    // Exactly one line: the second file was not passed on.
    EXPECT_EQ(hrbl::testing::ReadFile(record), odd + "\n");
}

TEST_F(LocalDragDrop, OurOwnItemsWithoutFileNamesOnAProgramAreCopiedForItsPasteAndStartNothing) {
    const std::string record = Path("ran.txt");
    Write("dest/recorder", "#!/bin/sh\necho ran > '" + record + "'\n");
    ::chmod(Path("dest/recorder").c_str(), 0755);
    Write("dest/picked.txt", "picked");
    Show(Path("dest"));
    // Index -1 addresses every row, so this clears the selection before the one file is picked.
    m_list->SetItemState(-1, 0, LVIS_SELECTED);
    m_list->SetItemState(Row("picked.txt"), LVIS_SELECTED, LVIS_SELECTED);
    // Puts a different file on the clipboard first. If the drop left the clipboard alone, the
    // check below would find "recorder" instead of "picked.txt".
    ASSERT_TRUE(CopyFilesToClipboard({Path("dest/recorder")}, TRUE));

    // Only the item lists, no file names: the program has nothing to open.
    std::unique_ptr<QMimeData> items = Items({Path("dest/picked.txt")});
    QMimeData lists;
    // Keeps every format of our own drag except the file names.
    for (const QString& format : items->formats())
        if (format != QLatin1String(kMimeUriList))
            lists.setData(format, items->data(format));
    // Guards the test itself: with nothing left to offer, the drop would be refused for the wrong
    // reason.
    ASSERT_FALSE(lists.formats().isEmpty());
    // Starts as TRUE, so the FALSE expected below must come from the drop.
    BOOL dropped = TRUE;
    Drop(m_list->GetDropTarget(), m_list, lists, RowPoint("recorder"), MK_LBUTTON, &dropped);
    EXPECT_FALSE(dropped) << "no effect";

    // The list's selection went to the clipboard as a copy for the row's
    // paste; a program has none, so nothing else happened.
    std::vector<std::string> copied;
    DWORD effect = 0;
    ASSERT_TRUE(ReadClipboardFiles(copied, effect));
    EXPECT_EQ(copied, std::vector<std::string>{Path("dest/picked.txt")});
    EXPECT_EQ(effect, kDropEffectCopy);
    // Gives a program started by mistake the time to leave its record before its absence is
    // checked.
    PumpGui([] { return false; }, 300);
    EXPECT_FALSE(fs::exists(record));
    EXPECT_EQ(hrbl::testing::ReadFile(Path("dest/picked.txt")), "picked");
    EXPECT_TRUE(fs::exists(Path("dest/recorder")));
}

// Both targets read the time through a replaceable function, so the delays are tested by moving a
// counter and not by waiting.
TEST_F(LocalDragDrop, HoverScrollsAtTheEdgesAndExpandsAfterTwoSeconds) {
    // Sixty files make the list longer than its window; without a scroll range there would be
    // nothing to test.
    for (int i = 0; i < 60; ++i)
        Write("src/file" + std::to_string(100 + i));
    Show(Path("src"));
    // Static because the lambdas below become plain function pointers and so cannot capture a
    // local. The list and tree parts share this one clock.
    static std::uint64_t now = 1000;
    auto* listTarget = static_cast<CFileListDropTarget*>(m_list->GetDropTarget());
    listTarget->m_pNow = [] { return now; };
    auto* area = qobject_cast<QAbstractScrollArea*>(m_list->GetWidget());
    ASSERT_NE(area, nullptr);
    QScrollBar* bar = area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // Kept in a variable because the data object below refers to it through the whole test, the
    // tree part included.
    auto mime = Files({Path("src/file100")});
    COleDataObject data(mime.get());
    const POINT bottom{60, area->viewport()->height() - 5};
    const POINT middle{60, area->viewport()->height() / 2};
    // The drag enters in the middle, outside the scroll zone, so the delay starts only when it
    // reaches the edge.
    listTarget->OnDragEnter(m_list, &data, MK_LBUTTON, middle);
    // The scroll bit is answered at once, although the list does not move until the delay has
    // passed.
    EXPECT_TRUE(listTarget->OnDragOver(m_list, &data, MK_LBUTTON, bottom) & DROPEFFECT_SCROLL);
    now += 150;
    listTarget->OnDragOver(m_list, &data, MK_LBUTTON, bottom);
    EXPECT_EQ(bar->value(), 0) << "not before 200 ms";
    // 150 + 100 = 250 ms at the edge, past the 200 ms delay, so this hover scrolls.
    now += 100;
    listTarget->OnDragOver(m_list, &data, MK_LBUTTON, bottom);
    const int first = bar->value();
    EXPECT_GT(first, 0);
    // The delay applies only to the start: once scrolling, a mere 10 ms later the list moves on.
    now += 10;
    listTarget->OnDragOver(m_list, &data, MK_LBUTTON, bottom);
    EXPECT_GT(bar->value(), first) << "keeps scrolling while it rests there";
    // Ends the list's drag before the same data goes to the tree's target.
    listTarget->OnDragLeave(m_list);

    // The tree: a collapsed folder with sub-folders opens after 2 s.
    fs::create_directories(Path("dest/sub/deeper"));
    // The sub-folders are new, so the tree is read again; only a folder known to have children can
    // be expanded.
    m_tree->ReloadTree();
    Show(m_root);
    m_tree->Expand(m_tree->GetCurrentItem(), TVE_EXPAND);
    HTREEITEM dest = m_tree->FindItemByLocalPath(Path("dest"));
    ASSERT_NE(dest, nullptr);
    // Makes sure the folder starts closed, whatever the reload left.
    m_tree->Expand(dest, TVE_COLLAPSE);
    auto* treeTarget = static_cast<CFolderTreeDropTarget*>(m_tree->GetDropTarget());
    treeTarget->m_pNow = [] { return now; };
    const POINT at = ItemPoint(dest);
    // Checks the aim first: outside this zone the folder would never open and the test would fail
    // for a reason that has nothing to do with time.
    ASSERT_TRUE(treeTarget->ZoneOf(at) & CFolderTreeDropTarget::kZoneExpand);
    // Enters one pixel lower, so the following hover is a movement to a new point on the same
    // item.
    treeTarget->OnDragEnter(m_tree, &data, MK_LBUTTON, POINT{at.x, at.y + 1});
    treeTarget->OnDragOver(m_tree, &data, MK_LBUTTON, at);
    now += 1900;
    treeTarget->OnDragOver(m_tree, &data, MK_LBUTTON, at);
    EXPECT_FALSE(m_tree->GetItemState(dest, TVIS_EXPANDED) & TVIS_EXPANDED);
    // 1900 + 200 = 2100 ms over the item, just past the limit of 2000; the check before it came
    // 100 ms too early.
    now += 200;
    treeTarget->OnDragOver(m_tree, &data, MK_LBUTTON, at);
    EXPECT_TRUE(m_tree->GetItemState(dest, TVIS_EXPANDED) & TVIS_EXPANDED);
    treeTarget->OnDragLeave(m_tree);
}

// Remote items carry only a reference to their source, so nothing can be copied here: the drop is
// handed to the installed downloader with the local target folder.
TEST_F(LocalDragDrop, RemoteItemsAreHandedOnForADownloadOnlyFromOurOwnViews) {
    SetFtpDropDownloader(&RecordDownload);
    Show(m_root);
    auto mime = std::make_unique<QMimeData>();
    // 4242 is an arbitrary source number; the test only needs to find it again in the recorded
    // download.
    HGLOBAL block = MakeDragSourceBlock(4242);
    {
        const std::size_t size = GlobalSize(block);
        // The format's own MIME type marks this as a drag from the remote tree. The byte array
        // copies the block, so the block can be unlocked and freed straight after.
        mime->setData(QString::fromStdString(ClipboardFormatMimeType(CF_FTPTREEDRAG)),
                      QByteArray(static_cast<const char*>(GlobalLock(block)), int(size)));
        GlobalUnlock(block);
        GlobalFree(block);
    }
    // Not our drag: nothing.
    g_dragSourceKind = 0;
    // The same data from a foreign drag is ignored: the source number means something only inside
    // this program.
    Drop(m_list->GetDropTarget(), m_list, *mime, RowPoint("dest"));
    EXPECT_TRUE(g_downloads.empty());

    g_dragSourceKind = 1;
    BOOL dropped = FALSE;
    Drop(m_list->GetDropTarget(), m_list, *mime, RowPoint("dest"), MK_LBUTTON, &dropped);
    ASSERT_EQ(g_downloads.size(), 1u);
    // The recorder answered true, and the drop passes that on as done.
    EXPECT_TRUE(dropped);
    EXPECT_TRUE(g_downloads[0].treeDrag);
    EXPECT_EQ(g_downloads[0].source, 4242);
    // The folder row under the pointer is the target, not the folder the list shows.
    EXPECT_EQ(g_downloads[0].localFolder, Path("dest"));
    EXPECT_FALSE(g_downloads[0].queue);

    // The right button asks first; the queue choice queues.
    m_tree->Expand(m_tree->GetCurrentItem(), TVE_EXPAND);
    HTREEITEM dest = m_tree->FindItemByLocalPath(Path("dest"));
    OnMenu(Choose("&Add to Download Queue"));
    Drop(m_tree->GetDropTarget(), m_tree, *mime, ItemPoint(dest), MK_RBUTTON);
    EXPECT_EQ(*m_menuTexts, (std::vector<std::string>{"&Download", "&Add to Download Queue", "", "&Cancel"}));
    // Just one more record: the menu's choice replaces the direct download and does not add to it.
    ASSERT_EQ(g_downloads.size(), 2u);
    EXPECT_TRUE(g_downloads[1].queue);
    EXPECT_EQ(g_downloads[1].localFolder, Path("dest"));
}

} // namespace
