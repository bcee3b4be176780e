// The main window's commands: every command of the routing tables reaches
// its receiver, the focused-view routing, the frame's own commands and
// their update handlers, the Edit-menu swap, the open-as ids, the
// protection password, the account-file backup and load, and the status
// pane while a menu is open.
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMainWindow>
#include <QToolBar>

#include "core/appservices.h"
#include "core/docframes.h"
#include "core/mainframe_commands.h"
#include "core/uiresources.h"
#include "core/tests/mainframetestsupport.h"
#include "platform/base/folders.h"
#include "platform/base/memory.h"
#include "shared/viewercontext.h"
#include "tests/support/testenv.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using win::modal_testing::Script;

// Gives each test a shown frame with document templates and empty call logs. Commands go in as
// window messages, update handlers are asked directly, and the fakes inherited from the base
// fixture record what arrives at the other parts of the program.
class CommandsTest : public MainFrameTest {
protected:
    void SetUp() override {
        MainFrameTest::SetUp();
        // These globals outlive a frame. A password already asked for, or an Edit menu kind left
        // by the previous test, would change the outcome of the next one. The kind -1 means that
        // no menu has been swapped in yet.
        g_bPasswordAsked = 0;
        g_nEditMenuKind = -1;
        m_frame = ShownFrame();
        TheApp().CreateDocumentTemplates();
        // Cleared last, so that the logs hold only what the test itself causes.
        m_ftp->ClearCalls();
        m_files->ClearCalls();
    }
    void TearDown() override {
        // The templates go while the frame still exists, then the frame, then the static pointer
        // that would otherwise refer to a destroyed frame. The base fixture comes last.
        TheApp().DeleteDocumentTemplates();
        m_frame.reset();
        win::CMultiDocTemplate::SetMDIFrame(nullptr);
        MainFrameTest::TearDown();
    }
    // SendMessage returns only after the handler has run, so the result can be checked on the next
    // line without pumping events.
    void Command(win::UINT id) { win::SendMessage(m_frame->m_hWnd, win::WM_COMMAND, id, 0); }
    // Runs the update handler for one id on a bare CCmdUI and returns what it set. An id that no
    // handler answers is recorded as a failure, but the test goes on.
    win::CCmdUI Update(win::UINT id) {
        win::CCmdUI ui;
        ui.m_nID = id;
        EXPECT_TRUE(m_frame->OnUpdateCommand(ui)) << id;
        return ui;
    }
    win::CDocument* OpenText(const char* name) {
        std::string path = hrbl::testing::TestPath(name);
        // The stream is a temporary that closes at the end of the statement, so the text is on
        // disk before the document is opened.
        std::ofstream(path) << "text";
        return TheApp().OpenDocumentByType(path, path, 0, 550, 0, "");
    }
    // Collects the last argument of each call with this name, in call order. For the command calls
    // of the fakes that is the command id as text. Calls without arguments are left out.
    std::vector<std::string> Args(const fakes::CallLog& log, const std::string& name) {
        std::vector<std::string> ids;
        for (const fakes::Call& call : log.Calls())
            if (call.name == name && !call.args.empty())
                ids.push_back(call.args.back());
        return ids;
    }

    std::unique_ptr<CMainFrame> m_frame;
};

// Sends every id of three lists and expects each receiver's log to equal its own list. Since whole
// logs are compared, an id that reaches the wrong receiver, arrives twice or arrives out of order
// fails the test.
TEST_F(CommandsTest, HandedOnCommandsReachTheirReceiver) {
    const std::vector<win::UINT> tree = {43886, 43105, 43927, 43851, 43857, 43879, 43871,
                                         43591, 43120, 43705, 43819, 30001, 43862};
    const std::vector<win::UINT> queue = {43884, 43863, 43890, 43111, 43887, 43888, 43885, 43889, 43891,
                                          43928, 43868, 43869, 43656, 43867, 43904, 43905, 43909, 43931};
    const std::vector<win::UINT> local = {43524, 41778, 43543, 43544};
    for (win::UINT id : tree)
        Command(id);
    for (win::UINT id : queue)
        Command(id);
    for (win::UINT id : local)
        Command(id);
    auto text = [](const std::vector<win::UINT>& ids) {
        std::vector<std::string> out;
        for (win::UINT id : ids)
            out.push_back(std::to_string(id));
        return out;
    };
    EXPECT_EQ(Args(m_ftp.fake(), "OnFtpTreeCommand"), text(tree));
    EXPECT_EQ(Args(m_ftp.fake(), "OnQueueCommand"), text(queue));
    EXPECT_EQ(Args(m_files.fake(), "OnFolderTreeCommand"), text(local));

    // Updates are the receiver's, except the always-enabled ones.
    m_ftp->commandEnabled = win::FALSE;
    m_files->commandEnabled = win::FALSE;
    for (win::UINT id : {43886u, 43928u, 43869u, 43909u, 43931u, 41778u, 43543u, 43544u})
        EXPECT_TRUE(Update(id).m_bEnabled) << id;
    for (win::UINT id : {43105u, 43884u, 43656u, 43524u})
        EXPECT_FALSE(Update(id).m_bEnabled) << id;
    m_ftp->commandEnabled = win::TRUE;
    EXPECT_TRUE(Update(43105).m_bEnabled);
}

// With the remote list focused and items selected, two ids are translated on the way: 43107
// arrives as 43691 and 43112 as 43108. The other four arrive unchanged. Without a selection 43107
// goes to the tree under its own id.
TEST_F(CommandsTest, DownloadAndUploadGoToTheRemoteListOnlyWithASelection) {
    win::CWnd remote;
    // A message-only window gives a real handle to compare with, without showing anything on
    // screen.
    ASSERT_TRUE(remote.Attach(new QWidget, win::WindowKind::MessageOnly));
    m_ftp->remoteListWindow = remote.m_hWnd;
    // The probe takes the place of the real keyboard focus, which a test can't rely on when other
    // windows are on the desktop.
    m_frame->m_focusProbe = [&] { return remote.m_hWnd; };
    m_ftp->remoteSelectedCount = 2;
    for (win::UINT id : {43107u, 43112u, 43650u, 43674u, 43106u, 43109u})
        Command(id);
    EXPECT_EQ(Args(m_ftp.fake(), "OnRemoteListCommand"),
              (std::vector<std::string>{"43691", "43108", "43650", "43674", "43106", "43109"}));
    m_ftp->remoteSelectedCount = 0;
    Command(43107);
    // Exactly one entry also proves that none of the six commands sent earlier reached the tree as
    // well.
    EXPECT_EQ(Args(m_ftp.fake(), "OnFtpTreeCommand"), std::vector<std::string>{"43107"});
    remote.DestroyWindow();
}

// The same ids go to different places as the focus moves between the file list, the folder tree
// and the remote list.
TEST_F(CommandsTest, ClipboardCommandsFollowTheFocus) {
    win::CWnd list, tree, remote;
    for (win::CWnd* w : {&list, &tree, &remote})
        ASSERT_TRUE(w->Attach(new QWidget, win::WindowKind::MessageOnly));
    m_files->fileListWindow = list.m_hWnd;
    m_files->folderTreeWindow = tree.m_hWnd;
    m_ftp->remoteListWindow = remote.m_hWnd;
    win::HWND focus = list.m_hWnd;
    // The focus is captured by reference, so assigning to the variable below is all it takes to
    // move it.
    m_frame->m_focusProbe = [&] { return focus; };

    for (win::UINT id : {57642u, 57634u, 57635u, 57637u})
        Command(id);
    EXPECT_EQ(Args(m_files.fake(), "OnFileListCommand"), (std::vector<std::string>{"57642", "57634", "57635", "57637"}));
    Command(43617);
    // For the file list the properties command becomes a direct call. For the folder tree the same
    // id is handed on as a command.
    EXPECT_TRUE(m_files->Called("ShowLocalFolderProperties"));
    EXPECT_TRUE(Update(43617).m_bEnabled);
    focus = tree.m_hWnd;
    Command(57634);
    Command(43617);
    EXPECT_EQ(Args(m_files.fake(), "OnFolderTreeCommand"), (std::vector<std::string>{"57634", "43617"}));
    focus = remote.m_hWnd;
    Command(57642);
    // The remote list gets a call of its own for select all, not a command id as the file list
    // does.
    EXPECT_TRUE(m_ftp->Called("RemoteSelectAll"));
    // Print only for a focused document view.
    EXPECT_FALSE(Update(57607).m_bEnabled);
    focus = nullptr;
    // Without any focused window there is nothing to copy from, so Copy is off.
    EXPECT_FALSE(Update(57634).m_bEnabled);
    for (win::CWnd* w : {&list, &tree, &remote})
        w->DestroyWindow();
}

TEST_F(CommandsTest, DocumentViewsTakeTheirCommandsWhenFocused) {
    win::CDocument* doc = OpenText("focus.txt");
    ASSERT_NE(doc, nullptr);
    win::HWND view = m_frame->GetActiveDocumentView();
    ASSERT_EQ(view, doc->GetFirstView());
    // The variable is captured by reference: when the editor's view is stored in it further down,
    // the probe follows without being set again.
    m_frame->m_focusProbe = [&] { return view; };
    // The stand-in view: select all works, print does not.
    EXPECT_TRUE(Update(57642).m_bEnabled);
    EXPECT_FALSE(Update(57607).m_bEnabled);
    Command(57642);
    // Selecting all must change the view itself. It is also what enables Copy in the next check.
    EXPECT_TRUE(CPlaceholderView::FromHandle(view)->HasSelection());
    EXPECT_TRUE(Update(57634).m_bEnabled);

    // An editor's view, as the editors report it.
    win::CWnd editor;
    ASSERT_TRUE(editor.Attach(new QWidget, win::WindowKind::MessageOnly));
    // From here on the fake editors hand out this window as the view of a new document and report
    // it as rich text.
    m_editors->createdView = editor.m_hWnd;
    m_editors->viewKind = EditorViewKind::RichText;
    std::string path = hrbl::testing::TestPath("rich.rtf");
    std::ofstream(path) << "{\\rtf1}";
    ASSERT_NE(TheApp().OpenDocumentByType(path, path, 0, 306, 0, ""), nullptr);
    view = editor.m_hWnd;
    ASSERT_EQ(m_frame->GetActiveDocumentView(), view);
    for (win::UINT id : {57642u, 57634u, 57635u, 57637u, 43617u, 57607u})
        Command(id);
    // For an editor's view all six ids, properties and print included, go through unchanged in the
    // order they were sent.
    EXPECT_EQ(Args(m_editors.fake(), "OnEditorCommand"),
              (std::vector<std::string>{"57642", "57634", "57635", "57637", "43617", "57607"}));
    EXPECT_TRUE(Update(57607).m_bEnabled);
    // The frame passes the editors' answer on instead of deciding by itself whether Copy is
    // possible.
    m_editors->commandEnabled = win::FALSE;
    EXPECT_FALSE(Update(57634).m_bEnabled);
    m_editors->createdView = nullptr;
    m_editors->viewKind = EditorViewKind::None;
    // Deleting the templates lets go of the document that uses the editor window before that
    // window is destroyed. They are made again so that the fixture's TearDown finds the same state
    // as after SetUp.
    TheApp().DeleteDocumentTemplates();
    TheApp().CreateDocumentTemplates();
    editor.DestroyWindow();
}

TEST_F(CommandsTest, EditMenuFollowsTheActiveView) {
    // Looks the popup up afresh on each call, so it reads whichever Edit menu is in the bar at
    // that moment.
    auto editTexts = [&] {
        QStringList texts;
        for (QAction* action : m_frame->FindMenuBarPopup("&Edit")->actions())
            if (!action->isSeparator())
                texts << action->text();
        return texts;
    };
    QStringList original = editTexts();
    m_frame->OnInitMenu(); // no document: left alone
    EXPECT_EQ(editTexts(), original);
    EXPECT_EQ(g_nEditMenuKind, -1);

    win::CWnd editor;
    ASSERT_TRUE(editor.Attach(new QWidget, win::WindowKind::MessageOnly));
    m_editors->createdView = editor.m_hWnd;
    m_editors->viewKind = EditorViewKind::TextEditor;
    ASSERT_NE(OpenText("swap.txt"), nullptr);
    m_frame->OnInitMenu();
    // The kind records which menu is in place: 0 for the text editor, 1 for rich text, 2 for the
    // hex view. -1 stays until a document is open.
    EXPECT_EQ(g_nEditMenuKind, 0);
    EXPECT_TRUE(editTexts().contains("R&eplace...\tCtrl+H")); // menu 316
    m_editors->viewKind = EditorViewKind::RichText;
    m_frame->OnInitMenu();
    EXPECT_EQ(g_nEditMenuKind, 1);
    EXPECT_TRUE(editTexts().contains("Object P&roperties")); // menu 313
    // The editors have to report no kind here, so that the viewer's answer decides.
    m_editors->viewKind = EditorViewKind::None;
    m_viewers->viewKind = ViewerViewKind::Hex;
    m_frame->OnInitMenu();
    EXPECT_EQ(g_nEditMenuKind, 2);
    EXPECT_FALSE(editTexts().contains("Object P&roperties"));
    // Still one Edit menu, still in its place.
    QStringList titles;
    for (QAction* action : m_frame->MainWindow()->menuBar()->actions())
        titles << action->text();
    // A swap that added the new menu before removing the old one, or put it at the end, would show
    // up here as a second title or a different index.
    EXPECT_EQ(titles.count("&Edit"), 1);
    EXPECT_EQ(titles.indexOf("&Edit"), 1);
    m_editors->createdView = nullptr;
    m_editors->viewKind = EditorViewKind::None;
    TheApp().DeleteDocumentTemplates();
    TheApp().CreateDocumentTemplates();
    editor.DestroyWindow();
}

// Opens menus the way a user would and checks that every item with an image shows it, both in a
// menu swapped into the bar and in a popup built on demand.
TEST_F(CommandsTest, EveryMenuShownHasItsImages) {
    // Items whose command has an image, and how many of them show one.
    auto imaged = [](QMenu* menu) {
        int withImage = 0, shown = 0;
        for (QAction* action : menu->actions())
            if (!action->menu() && !CommandIcon(action->data().toUInt()).isNull()) {
                ++withImage;
                shown += action->icon().isNull() ? 0 : 1;
            }
        return std::make_pair(withImage, shown);
    };
    auto openAndClose = [](QMenu* menu) {
        // popup() emits aboutToShow and returns at once, unlike exec(), so the menu can be hidden
        // again without any user input.
        menu->popup(QPoint(10, 10));
        menu->hide();
    };
    win::CWnd editor;
    ASSERT_TRUE(editor.Attach(new QWidget, win::WindowKind::MessageOnly));
    m_editors->createdView = editor.m_hWnd;
    m_editors->viewKind = EditorViewKind::TextEditor;
    ASSERT_NE(OpenText("images.txt"), nullptr);
    openAndClose(m_frame->FindMenuBarPopup("&File")); // the Edit menu of the document comes in
    ASSERT_EQ(g_nEditMenuKind, 0);
    // Looked up only after the File menu was opened, because that is what swaps the Edit menu. A
    // pointer taken earlier could belong to the old one.
    QMenu* edit = m_frame->FindMenuBarPopup("&Edit");
    openAndClose(edit);
    auto [editImages, editShown] = imaged(edit);
    // Without this lower limit a menu with no images at all would pass as 0 equal to 0.
    EXPECT_GE(editImages, 5); // undo, redo, cut, copy, paste ...
    EXPECT_EQ(editShown, editImages);
    // A popup built later, as a context menu is.
    QMenu* context = m_frame->BuildPopup({{57634, "&Copy", {}}, {0, "", {}}, {43104, "C&onnect", {}}},
                                         m_frame->MainWindow());
    openAndClose(context);
    EXPECT_EQ(imaged(context), std::make_pair(2, 2));
    delete context;
    m_editors->createdView = nullptr;
    m_editors->viewKind = EditorViewKind::None;
    TheApp().DeleteDocumentTemplates();
    TheApp().CreateDocumentTemplates();
    editor.DestroyWindow();
}

// Checks the menu bar's resource data, not the built menus: each command sits at the given path
// and nowhere else in the bar, and no two items of the Tools menu share a letter.
TEST_F(CommandsTest, FtpCommandsAndSessionLogsSitInTheToolsMenuOnce) {
    struct Row {
        std::vector<std::string> path;
        win::UINT id;
    };
    const Row rows[] = {
        {{"Too&ls", "&FTP Commands", "&Move to..."}, 43705},
        {{"Too&ls", "&FTP Commands", "&Change File Permission (CHMOD)..."}, 30001},
        {{"Too&ls", "&FTP Commands", "&QUOTE Command..."}, 43819},
        {{"Too&ls", "&FTP Commands", "&Help Command"}, 43862},
        {{"Too&ls", "&Browse Session Log..."}, 43904},
        {{"Too&ls", "&Transfer Session Log..."}, 43905},
        {{"Too&ls", "User Schedule &Log..."}, 43909},
        {{"Too&ls", "S&ystem Schedule Log..."}, 43931},
        {{"Too&ls", "Default &Options..."}, 41049},
    };
    const std::vector<win::MenuItem> bar = MainMenuResource();
    // Counts an id in the whole tree. Only leaves count, since an item with children is a popup
    // whose own id doesn't matter. It is a std::function because the lambda has to call itself.
    std::function<int(const std::vector<win::MenuItem>&, win::UINT)> count = [&](const auto& items, win::UINT id) {
        int n = 0;
        for (const win::MenuItem& item : items)
            n += item.children.empty() ? (item.id == id ? 1 : 0) : count(item.children, id);
        return n;
    };
    for (const Row& row : rows) {
        const std::vector<win::MenuItem>* items = &bar;
        const win::MenuItem* found = nullptr;
        // Goes down one level per text: "Too&ls", then "&FTP Commands", then "&Move to...", where
        // the id must be 43705. The result is cleared at each level, so a text that isn't found
        // can't pass with the match of the level above.
        for (const std::string& text : row.path) {
            found = nullptr;
            for (const win::MenuItem& item : *items)
                if (item.text == text)
                    found = &item;
            ASSERT_NE(found, nullptr) << text;
            items = &found->children;
        }
        EXPECT_EQ(found->id, row.id) << row.path.back();
        EXPECT_EQ(count(bar, row.id), 1) << row.path.back();
    }
    // Letters inside the Tools menu are its items' own.
    for (const win::MenuItem& top : bar) {
        if (top.text != "Too&ls")
            continue;
        std::vector<char> letters;
        for (const win::MenuItem& item : top.children) {
            const std::size_t amp = item.text.find('&');
            // An entry without an id or children is a separator and has no letter. Popups have
            // children, so their letters are checked too.
            if (!item.id && item.children.empty())
                continue;
            ASSERT_NE(amp, std::string::npos) << item.text;
            // The letter after the ampersand: "User Schedule &Log..." takes l and "S&ystem
            // Schedule Log..." takes y. The cast matters because tolower is undefined for negative
            // values.
            const char letter = char(std::tolower(static_cast<unsigned char>(item.text[amp + 1])));
            EXPECT_EQ(std::count(letters.begin(), letters.end(), letter), 0) << item.text;
            letters.push_back(letter);
        }
    }
}

TEST_F(CommandsTest, TheLocalListsFolderCommandsAndInvertSelectionAreInTheMenus) {
    win::CWnd list;
    ASSERT_TRUE(list.Attach(new QWidget, win::WindowKind::MessageOnly));
    m_files->fileListWindow = list.m_hWnd;
    m_frame->m_focusProbe = [&] { return list.m_hWnd; };
    const struct {
        const char* popup;
        win::UINT id;
    } items[] = {{"Lo&cal", 43597}, {"Lo&cal", 43598}, {"&Edit", 41074}};
    for (const auto& item : items) {
        QMenu* menu = m_frame->FindMenuBarPopup(item.popup);
        ASSERT_NE(menu, nullptr) << item.popup;
        // The popup is prepared as if it were about to open, so the check sees the items a user
        // would see.
        m_frame->OnInitMenuPopup(menu, 0, win::FALSE);
        const QList<QAction*> actions = menu->actions();
        // Each action carries its command id as data, so the search doesn't depend on the item's
        // wording.
        const bool found = std::any_of(actions.begin(), actions.end(),
                                       [&](QAction* a) { return a->data().toUInt() == item.id; });
        EXPECT_TRUE(found) << item.id;
        Command(item.id);
    }
    // The focused list carries them out.
    EXPECT_EQ(Args(m_files.fake(), "OnFileListCommand"), (std::vector<std::string>{"43597", "43598", "41074"}));
    // The probe refers to a local of this test, so it is dropped before that window is destroyed.
    m_frame->m_focusProbe = nullptr;
    list.DestroyWindow();
}

// Steps through no window, one and two, and checks at each step which window commands are on, then
// uses them to move, maximize and close.
TEST_F(CommandsTest, WindowCommandsAreEnabledByTheOpenWindows) {
    for (win::UINT id : {43394u, 43396u, 43547u, 41073u, 41063u, 41062u})
        EXPECT_FALSE(Update(id).m_bEnabled) << id;
    win::CDocument* first = OpenText("w1.txt");
    for (win::UINT id : {43394u, 43396u, 43547u, 41073u})
        EXPECT_TRUE(Update(id).m_bEnabled) << id;
    // One window is open, so there is no other one to go to.
    EXPECT_FALSE(Update(41063).m_bEnabled);
    OpenText("w2.txt");
    // With the second of two windows active, 41063 has somewhere to go and 41062 hasn't. After
    // 41063 has run, 41062 can lead back.
    EXPECT_TRUE(Update(41063).m_bEnabled);
    EXPECT_FALSE(Update(41062).m_bEnabled);
    Command(41063);
    EXPECT_TRUE(Update(41062).m_bEnabled);
    Command(41073);
    ASSERT_NE(m_files->Last("SelectFolder"), nullptr);
    // The folder is passed without a final slash while the test folder's path ends in one, so it
    // is added before comparing.
    EXPECT_EQ(m_files->Last("SelectFolder")->args[0] + "/", hrbl::testing::TestPath(""));
    // While the editor is maximized the close commands are off.
    Command(43547);
    EXPECT_EQ(g_bEditorMaximized, 1);
    EXPECT_FALSE(Update(43394).m_bEnabled);
    EXPECT_EQ(Update(43547).m_nCheck, 1);
    // A second press leaves the maximized state. Without it the close command below would still be
    // off.
    Command(43547);
    Command(43394);
    // 43394 closes one window, from 2 to 1, and 43396 closes whatever is left.
    EXPECT_EQ(g_nOpenDocuments, 1);
    (void)first;
    Command(43396);
    EXPECT_EQ(g_nOpenDocuments, 0);
}

// Runs once with the option for maximized windows on and once with it off. Closing all windows
// must neither change the option nor affect how the next window opens.
TEST_F(CommandsTest, AfterCloseAllANewWindowOpensAsTheLastOneWas) {
    m_frame->MainWindow()->resize(1000, 800);
    m_frame->MainWindow()->show();
    for (int maximized : {1, 0}) {
        g_optFrameMDI = maximized;
        OpenText("c1.txt");
        OpenText("c2.txt");
        // The condition never holds, so events run for the whole timeout. That gives deferred
        // layout work time to finish before the next step.
        hrbl::testing::PumpGui([] { return false; }, 100);
        Command(43396);
        hrbl::testing::PumpGui([] { return false; }, 100);
        ASSERT_EQ(g_nOpenDocuments, 0);
        // The user's choice stays what it was, and the next window is no strip.
        EXPECT_EQ(g_optFrameMDI, maximized);
        OpenText("c3.txt");
        hrbl::testing::PumpGui([] { return false; }, 100);
        // The cast gives null for a missing window as well as for one of another class, and the
        // assertions stop the test before either is used.
        auto* frame = dynamic_cast<win::CMDIChildWnd*>(win::CWnd::FromHandle(g_hLastCreatedFrame));
        ASSERT_NE(frame, nullptr);
        ASSERT_NE(frame->SubWindow(), nullptr);
        EXPECT_EQ(frame->SubWindow()->isMaximized(), maximized == 1);
        // A window opened with next to no height would still count as open, so the height is
        // checked as well.
        EXPECT_GT(frame->SubWindow()->height(), 150) << maximized;
        Command(43396);
    }
}

// The first toggle hides the bars visible at that moment and the second brings back just those.
// The queue bar is hidden beforehand, so it isn't among them.
TEST_F(CommandsTest, EditorMaximizeHidesOnlyDockedVisibleBarsAndShowsThemBack) {
    OpenText("max.txt");
    m_frame->ShowControlBar(&m_frame->m_wndQueueBar, win::FALSE, win::FALSE);
    Command(43547);
    EXPECT_FALSE(m_frame->m_wndFtpBar.IsVisible());
    EXPECT_FALSE(m_frame->m_wndLocalBar.IsVisible());
    // Showing and hiding the queue bar while the editor is maximized must not add it to the bars
    // that come back.
    m_frame->ShowControlBar(&m_frame->m_wndQueueBar, win::TRUE, win::FALSE);
    m_frame->ShowControlBar(&m_frame->m_wndQueueBar, win::FALSE, win::FALSE);
    Command(43547);
    EXPECT_TRUE(m_frame->m_wndFtpBar.IsVisible());
    EXPECT_TRUE(m_frame->m_wndLocalBar.IsVisible());
    EXPECT_FALSE(m_frame->m_wndQueueBar.IsVisible()); // it was hidden before
}

// The check mark follows the bar's real visibility, so it is read before and after the first
// toggle.
TEST_F(CommandsTest, BarCommandsToggleAndCheck) {
    EXPECT_EQ(Update(43848).m_nCheck, 1);
    Command(43848);
    EXPECT_FALSE(m_frame->m_wndFtpBar.IsVisible());
    EXPECT_EQ(Update(43848).m_nCheck, 0);
    Command(43385);
    EXPECT_FALSE(m_frame->m_wndLocalBar.IsVisible());
    Command(10762);
    EXPECT_FALSE(m_frame->m_wndQueueBar.IsVisible());
    Command(41351);
    EXPECT_EQ(g_mainButtons, 0);
    EXPECT_EQ(Update(41351).m_nCheck, 0);
    Command(43608);
    EXPECT_EQ(g_optAPPTextLabelToolbar, 2);
    // The choice is stored right away, not at exit. The default of 9 tells a missing entry from a
    // stored value.
    EXPECT_EQ(TheApp().GetProfileInt("APP", "Text Label Toolbar", 9), 2u);
    EXPECT_EQ(Update(43608).m_nCheck, 1);
    // The two ids are alternatives for one option: with the value 2 the first is checked, so the
    // second must not be.
    EXPECT_EQ(Update(43609).m_nCheck, 0);
}

TEST_F(CommandsTest, TransmissionModeWithoutAConnectionIsOffAndShowsTheOption) {
    g_optFtpTransmission = 1;
    win::CCmdUI ascii = Update(43881);
    EXPECT_FALSE(ascii.m_bEnabled);
    // Being disabled and being checked are independent: the saved option 1 still marks ASCII
    // although no connection can take the command.
    EXPECT_EQ(ascii.m_nCheck, 1);
    EXPECT_EQ(Update(43882).m_nCheck, 0);
    Command(43881); // nothing to reach: nothing happens
}

TEST_F(CommandsTest, ConnectIsPostedToTheFtpTree) {
    struct Recorder : win::CWnd {
        std::vector<win::UINT> got;
        // The id is in the low word of wParam, the part kept here. The message is passed on
        // afterwards, so recording it doesn't change how the window behaves.
        win::LRESULT WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override {
            if (message == win::WM_COMMAND)
                got.push_back(win::LOWORD(wParam));
            return win::CWnd::WindowProc(message, wParam, lParam);
        }
    } tree;
    ASSERT_TRUE(tree.Attach(new QWidget, win::WindowKind::MessageOnly));
    m_ftp->ftpTreeWindow = tree.m_hWnd;
    Command(43104);
    Command(43896);
    EXPECT_TRUE(Update(43104).m_bEnabled);
    // The commands are posted, so they may arrive only after Command() has returned. The wait ends
    // as soon as both are there.
    EXPECT_TRUE(hrbl::testing::PumpGui([&] { return tree.got.size() == 2; }, 10000));
    EXPECT_EQ(tree.got, (std::vector<win::UINT>{43104, 43896}));
    tree.DestroyWindow();
}

// Follows the number of option sheets opened. Cancel keeps it at 0 and the right answer makes it
// 1. While asking once is enough, the next command opens a sheet without a dialog, giving 2. With
// that option off the dialog returns for 3, and with protection off nothing is asked for 4.
TEST_F(CommandsTest, ProtectionPasswordAsksAsTheOptionsSay) {
    g_optPasswordType = 1;
    g_optPasswordCode = "secret";
    g_optPasswordOnce = 1;
    int sheets = 0;
    // A counter takes the place of the real options sheet, so the test sees only whether the
    // command got past the password.
    TheCommandLinks().runOptionsSheet = [&](win::HWND) { ++sheets; };
    Script(win::ModalKind::Dialog, "Enter Password", {win::IDCANCEL, {}});
    Command(41049);
    EXPECT_EQ(sheets, 0);
    Script(win::ModalKind::Dialog, "Enter Password", {win::IDOK, {}});
    Command(41049);
    EXPECT_EQ(sheets, 1);
    Command(41049); // once is enough
    EXPECT_EQ(sheets, 2);
    g_optPasswordOnce = 0;
    Script(win::ModalKind::Dialog, "Enter Password", {win::IDOK, {}});
    Command(41049);
    EXPECT_EQ(sheets, 3);
    // Three dialogs were scripted and all three must have appeared. A command that skipped its
    // question would leave one behind.
    EXPECT_EQ(win::modal_testing::PendingScripts(), 0u);
    g_optPasswordType = 0; // bit 0 clear: nothing asked
    Command(41049);
    EXPECT_EQ(sheets, 4);
    // The hook refers to the local counter, so it is removed before the counter goes out of scope.
    TheCommandLinks() = {};
    g_optPasswordCode.clear();
}

// Backup and load both remember the folder of the chosen file. The load also has to get past
// accounts in use, waiting items and a confirmation before it reaches the file dialog.
TEST_F(CommandsTest, BackupAndLoadOfTheAccountProfile) {
    g_optPasswordType = 2; // bit 1: the backup may keep the protection
    Script(win::ModalKind::MessageBox, "current password", {win::IDYES, {}});
    Script(win::ModalKind::FileDialog, "", {win::IDOK, {"/tmp/sites/backup.osi"}});
    Command(43859);
    ASSERT_NE(m_ftp->Last("BackupSiteFile"), nullptr);
    // The second argument, "1", carries the Yes given to the question about the current password.
    EXPECT_EQ(m_ftp->Last("BackupSiteFile")->args, (std::vector<std::string>{"/tmp/sites/backup.osi", "1"}));
    // Only the folder part of the chosen path is kept: "/tmp/sites/backup.osi" leaves
    // "/tmp/sites".
    EXPECT_EQ(Profile("Site", "File Dir"), "/tmp/sites");
    Script(win::ModalKind::MessageBox, "current password", {win::IDCANCEL, {}});
    Command(43859);
    // The count is still 1, so Cancel at the question ended the second backup before a file was
    // written.
    EXPECT_EQ(m_ftp->Count("BackupSiteFile"), 1);
    g_optPasswordType = 0;

    // Load: refused while accounts are in use.
    m_ftp->anyAccountInUse = win::TRUE;
    Script(win::ModalKind::MessageBox, "Please disconnect all accounts", {win::IDOK, {}});
    Command(43860);
    // The refusal comes before anything is touched, so no load is attempted.
    EXPECT_FALSE(m_ftp->Called("LoadSiteFileFrom"));
    m_ftp->anyAccountInUse = win::FALSE;
    m_ftp->pendingCommands = win::TRUE;
    // No at the waiting items lets the load go on. The confirmation and the file dialog follow.
    Script(win::ModalKind::MessageBox, "items waiting for transfer", {win::IDNO, {}});
    Script(win::ModalKind::MessageBox, "load the new account profile", {win::IDOK, {}});
    Script(win::ModalKind::FileDialog, "", {win::IDOK, {"/tmp/other/new.osi"}});
    Command(43860);
    ASSERT_NE(m_ftp->Last("LoadSiteFileFrom"), nullptr);
    EXPECT_EQ(m_ftp->Last("LoadSiteFileFrom")->args[0], "/tmp/other/new.osi");
    std::vector<win::ModalRequest> seen = win::modal_testing::Seen();
    ASSERT_FALSE(seen.empty());
    ASSERT_EQ(seen.back().kind, win::ModalKind::FileDialog);
    // The start folder is the dialog's second input, so there must be at least two before it is
    // read.
    ASSERT_GE(seen.back().inputs.size(), 2u);
    EXPECT_EQ(seen.back().inputs[1], "/tmp/sites"); // opens where the last profile was
    // The schedules and queue items belong to the accounts being replaced, so a load clears both.
    EXPECT_TRUE(m_ftp->Called("OnRemoveAllSchedules"));
    EXPECT_TRUE(m_ftp->Called("DeleteAllItems"));
    EXPECT_EQ(Profile("Site", "File Dir"), "/tmp/other");
    EXPECT_EQ(win::modal_testing::PendingScripts(), 0u);
}

TEST_F(CommandsTest, OpenAsMenuHasTheGroupIds) {
    // Group 2 with six entries: entry 5 has id 46069.
    std::vector<unsigned char> block(2 + 6 * kFileTypeEntrySize, 0);
    block[0] = 6;
    for (int k = 0; k < 6; ++k)
        std::snprintf(reinterpret_cast<char*>(&block[2 + std::size_t(k) * kFileTypeEntrySize]), 60, "Kind %d", k);
    win::HGLOBAL table = win::GlobalAlloc(win::GMEM_MOVEABLE, block.size());
    // Movable global memory has to be locked to get a pointer to it, and it is unlocked again
    // before the frame's code uses the handle.
    std::memcpy(win::GlobalLock(table), block.data(), block.size());
    win::GlobalUnlock(table);
    g_hFileTypeGroups[2] = table;
    g_szButtonNames[2] = "Programs";
    std::vector<win::MenuItem> menu{{1, "Empty", {}}};
    EXPECT_TRUE(BuildOpenAsMenu(menu));
    // The single starting item is replaced by one entry for each of the seven groups, so index 2
    // in the menu is group 2.
    ASSERT_EQ(menu.size(), 7u);
    EXPECT_EQ(menu[2].text, "Programs");
    ASSERT_EQ(menu[2].children.size(), 6u);
    // The ids of a group run on from its first one: entry 0 has 46064, so entry 5 has 46064 + 5 =
    // 46069.
    EXPECT_EQ(menu[2].children[5].id, 46069u);
    EXPECT_EQ(menu[2].children[5].text, "Kind 5");
    EXPECT_EQ(menu[2].children[0].id, 46064u);
    // A group without a table keeps its place in the menu but has no children.
    EXPECT_TRUE(menu[0].children.empty());
    // The global is cleared before the memory is freed, so it never holds a handle to freed
    // memory.
    g_hFileTypeGroups[2] = nullptr;
    win::GlobalFree(table);
}

// The width of pane 0 is kept in m_nSavedPaneWidth while a menu is open, and -1 there means that
// nothing is kept. Saving starts only when a popup opens after an item was highlighted.
TEST_F(CommandsTest, PaneZeroWidensWhileAMenuIsOpenAndComesBack) {
    win::UINT id = 0, style = 0;
    int width = 0;
    m_frame->m_wndStatusBar.GetPaneInfo(0, id, style, width);
    QMenu* file = m_frame->FindMenuBarPopup("&File");
    ASSERT_NE(file, nullptr);
    m_frame->OnInitMenuPopup(file, 0, win::FALSE); // nothing selected yet
    EXPECT_EQ(m_frame->m_nSavedPaneWidth, -1);
    m_frame->OnMenuSelect(43394, 0, file);
    m_frame->OnInitMenuPopup(file, 0, win::FALSE);
    win::UINT nowId = 0, nowStyle = 0;
    int nowWidth = 0;
    m_frame->m_wndStatusBar.GetPaneInfo(0, nowId, nowStyle, nowWidth);
    // Much wider than any window here, so pane 0 has the whole status bar for the help text.
    EXPECT_EQ(nowWidth, 16384);
    EXPECT_EQ(nowStyle, win::SBPS_STRETCH | win::SBPS_NOBORDERS);
    EXPECT_EQ(m_frame->m_nSavedPaneWidth, width);
    g_szStatusText = "Ready again";
    // Flags of 0xFFFF with no menu are the way Windows reports that the menu was closed. This
    // gives the pane its width, style and text back.
    m_frame->OnMenuSelect(win::kMenuClosedItem, 0xFFFF, nullptr);
    m_frame->m_wndStatusBar.GetPaneInfo(0, nowId, nowStyle, nowWidth);
    EXPECT_EQ(nowWidth, width);
    EXPECT_EQ(nowStyle, style);
    EXPECT_EQ(m_frame->m_wndStatusBar.GetPaneText(0), "Ready again");
    EXPECT_EQ(m_frame->m_nSavedPaneWidth, -1);
}

// The first part checks that opening a popup updates its items. The second walks the whole menu
// resource and compares each command with the frame's handlers while no document window is open.
TEST_F(CommandsTest, MenuUpdateGraysItemsWithoutHandlersAndEmptyPopups) {
    QMenu* view = m_frame->FindMenuBarPopup("&View");
    ASSERT_NE(view, nullptr);
    m_frame->OnInitMenuPopup(view, 2, win::FALSE);
    for (QAction* action : view->actions()) {
        if (action->data().toUInt() == 43848) {
            EXPECT_TRUE(action->isChecked());
            EXPECT_TRUE(action->isEnabled());
        }
        if (action->data().toUInt() == 43547) { // no document window
            EXPECT_FALSE(action->isEnabled());
        }
    }
    // Every command of the menu bar has a handler here.
    // The Image popup holds the image view's commands only.
    bool inImageMenu = false;
    std::function<void(const std::vector<win::MenuItem>&)> walk = [&](const std::vector<win::MenuItem>& items) {
        for (const win::MenuItem& item : items) {
            if (!item.children.empty()) {
                // The flag is put back after each popup, so items behind the Image menu aren't
                // taken for image commands. A popup nested inside it still inherits the flag.
                const bool outer = inImageMenu;
                inImageMenu = outer || item.text == kImageMenuTitle;
                walk(item.children);
                inImageMenu = outer;
            } else if (item.id) {
                // The document windows' own commands need one to be open.
                bool frames = item.id == kEditorStatusCommand || item.id == kTextToolbarCommand ||
                              item.id == kImageToolbarCommand || item.id == kFormatBarCommand ||
                              item.id == kTrackInfoCommand || inImageMenu ||
                              (item.id >= kShowBothViews && item.id <= kTurnSplit);
                // Works both ways: a command of the frame must have a handler, and one that
                // belongs to a document window must have none while no such window is open.
                EXPECT_EQ(m_frame->HasCommandHandler(item.id) != 0, !frames) << item.id << " " << item.text;
            }
        }
    };
    walk(MainMenuResource());
    // The editors' own items (undo, find ...) reach the active view.
    for (win::UINT menu : {313u, 315u, 316u}) {
        for (const win::MenuItem& item : EditMenuResource(menu)) {
            // These ids are left to the active view, so the frame isn't asked about them. 57637
            // lies inside the range from 57636 to 57641 but is one the frame does route.
            bool viewsOwn = item.id == 57643 || item.id == 57644 || (item.id >= 57636 && item.id <= 57641 &&
                                                                    item.id != 57637 && item.id != 57634 &&
                                                                    item.id != 57635);
            if (item.id && !viewsOwn) {
                EXPECT_TRUE(m_frame->HasCommandHandler(item.id)) << item.id;
            }
        }
    }
}

TEST_F(CommandsTest, AcceleratorsRunTheUpdateFirst) {
    // Close Active with no window: the key does nothing.
    EXPECT_FALSE(m_frame->TranslateAccelerator(43394));
    OpenText("acc.txt");
    EXPECT_TRUE(m_frame->TranslateAccelerator(43394));
    // The close may finish after the call returns, so the test waits for the count to reach 0.
    hrbl::testing::PumpGui([] { return g_nOpenDocuments == 0; }, 5000);
    EXPECT_EQ(g_nOpenDocuments, 0);
}

TEST_F(CommandsTest, ToolbarButtonsFollowTheUpdateHandlersOnIdle) {
    m_ftp->commandEnabled = win::FALSE;
    // Nothing tells the toolbar that the receiver's answer has changed. The idle update asks
    // again, which is why it runs after both changes.
    m_frame->OnIdleUpdateCmdUI();
    QAction* disconnect = nullptr;
    for (QAction* action : m_frame->m_wndToolBar.Bar()->actions())
        if (action->data().toUInt() == 43105)
            disconnect = action;
    ASSERT_NE(disconnect, nullptr);
    EXPECT_FALSE(disconnect->isEnabled());
    m_ftp->commandEnabled = win::TRUE;
    m_frame->OnIdleUpdateCmdUI();
    EXPECT_TRUE(disconnect->isEnabled());
}

} // namespace

namespace {

TEST_F(CommandsTest, PaletteMessagesReachTheActiveViewAndPrinterChangesAreTold) {
    struct Recorder : win::CWnd {
        std::vector<std::pair<win::UINT, win::WPARAM>> got;
        win::LRESULT WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override {
            if (message == win::WM_QUERYNEWPALETTE || message == win::WM_PALETTECHANGED) {
                got.push_back({message, wParam});
                // An arbitrary value that isn't zero. Seeing it as the result of a message sent to
                // the frame proves that the view's own answer was passed back.
                return 7;
            }
            return win::CWnd::WindowProc(message, wParam, lParam);
        }
    } view;
    ASSERT_TRUE(view.Attach(new QWidget, win::WindowKind::MessageOnly));
    // No document window: nothing to ask.
    EXPECT_EQ(win::SendMessage(m_frame->m_hWnd, win::WM_QUERYNEWPALETTE, 0, 0), 0);
    // Makes the recorder the view of the document opened next. Until then the frame has no view to
    // ask and answers 0.
    m_editors->createdView = view.m_hWnd;
    ASSERT_NE(OpenText("palette.txt"), nullptr);
    EXPECT_EQ(win::SendMessage(m_frame->m_hWnd, win::WM_QUERYNEWPALETTE, 0, 0), 7);
    win::SendMessage(m_frame->m_hWnd, win::WM_PALETTECHANGED, 0x1234, 0);
    ASSERT_EQ(view.got.size(), 2u);
    // Entry 0 is the earlier palette query. The value 0x1234 shows that wParam reaches the view
    // unchanged.
    EXPECT_EQ(view.got[1], (std::pair<win::UINT, win::WPARAM>{win::WM_PALETTECHANGED, 0x1234}));
    std::vector<bool> told;
    TheCommandLinks().notifyPrinterChanged = [&](bool startUp) { told.push_back(startUp); };
    win::SendMessage(m_frame->m_hWnd, win::WM_DEVMODECHANGE, 0, 0);
    // The argument says whether the notice belongs to start-up, so a change while the program is
    // running has to pass false.
    EXPECT_EQ(told, std::vector<bool>{false});
    // The hook refers to the local vector, so it is removed before the test ends.
    TheCommandLinks() = {};
    m_editors->createdView = nullptr;
    TheApp().DeleteDocumentTemplates();
    TheApp().CreateDocumentTemplates();
    view.DestroyWindow();
}

} // namespace

namespace {

// The real menu loop: opening a popup of the bar runs the swap and the
// update, closing it ends the loop and gives pane 0 back.
TEST_F(CommandsTest, OpeningTheMenuBarRunsTheSwapAndClosingEndsTheLoop) {
    win::CWnd editor;
    ASSERT_TRUE(editor.Attach(new QWidget, win::WindowKind::MessageOnly));
    m_editors->createdView = editor.m_hWnd;
    m_viewers->viewKind = ViewerViewKind::Hex;
    ASSERT_NE(OpenText("loop.txt"), nullptr);
    int width = 0;
    win::UINT id = 0, style = 0;
    m_frame->m_wndStatusBar.GetPaneInfo(0, id, style, width);
    QMenu* file = m_frame->FindMenuBarPopup("&File");
    ASSERT_NE(file, nullptr);
    // The pane is widened only after an item has been highlighted. No mouse is involved here, so
    // the flag is set by hand.
    m_frame->m_bMenuActive = 1; // as after a highlighted item
    // Showing the popup starts the whole chain: the menu loop begins, the Edit menu is swapped for
    // the hex view's, the width of pane 0 is saved and the items are updated.
    file->popup(QPoint(10, 10));
    EXPECT_TRUE(m_frame->InMenuLoop());
    EXPECT_EQ(g_nEditMenuKind, 2);
    EXPECT_EQ(m_frame->m_nSavedPaneWidth, width);
    for (QAction* action : file->actions()) {
        if (action->data().toUInt() == 43394) { // a window is open
            EXPECT_TRUE(action->isEnabled());
        }
    }
    file->hide();
    // The loop ends some time after the popup is hidden, not within hide(), because another popup
    // of the bar might open next.
    EXPECT_TRUE(hrbl::testing::PumpGui([&] { return !m_frame->InMenuLoop(); }, 5000));
    EXPECT_EQ(m_frame->m_nSavedPaneWidth, -1);
    m_editors->createdView = nullptr;
    m_editors->viewKind = EditorViewKind::None;
    TheApp().DeleteDocumentTemplates();
    TheApp().CreateDocumentTemplates();
    editor.DestroyWindow();
}

// A recorder named xdg-open on PATH stands for the desktop's opener.
class OpenerCommandsTest : public CommandsTest {
protected:
    void SetUp() override {
        CommandsTest::SetUp();
        const std::string bin = hrbl::testing::TestPath("bin");
        m_record = hrbl::testing::TestPath("opened.out");
        std::filesystem::create_directories(bin);
        // The script writes to a temporary name and then renames it. The record therefore appears
        // complete, and a reader that waits for the file to exist can't catch it half written.
        std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << m_record << ".tmp\" && mv \""
                                          << m_record << ".tmp\" \"" << m_record << "\"\n";
        ::chmod((bin + "/xdg-open").c_str(), 0755);
        // getenv gives null for an unset variable, from which a std::string must not be built. The
        // old value is also needed to restore PATH afterwards.
        m_oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (bin + ":" + m_oldPath).c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", m_oldPath.c_str(), 1);
        CommandsTest::TearDown();
    }
    // Waits for the record, reads its first word and deletes it, so that the next call waits for a
    // new one. If nothing was opened the result is empty. Reading stops at white space, so a path
    // with spaces would come back cut off.
    std::string Opened() {
        std::string line;
        hrbl::testing::PumpGui([&] { return std::filesystem::exists(m_record); });
        std::ifstream(m_record) >> line;
        std::filesystem::remove(m_record);
        return line;
    }
    std::string m_record, m_oldPath;
};

TEST_F(OpenerCommandsTest, HomePageOpensTheInstalledHelpPages) {
    const std::string index = win::SharedDataFolder() + "/help/index.html";
    // Remembers whether the page was already there. The test creates it only if needed and removes
    // only what it created, so installed help stays as it was.
    const bool made = !std::filesystem::exists(index);
    if (made) {
        std::filesystem::create_directories(std::filesystem::path(index).parent_path());
        std::ofstream(index) << "<html></html>";
    }
    Command(41012);
    EXPECT_EQ(Opened(), index);
    if (made)
        std::filesystem::remove(index);
}

TEST_F(OpenerCommandsTest, AHelpPageThatIsNotInstalledIsSaidSoInAMessageBox) {
    const std::string index = GetHelpIndexPath();
    // The test relies on the help being absent. If it is installed the test stops here, since no
    // message box would appear.
    ASSERT_FALSE(std::filesystem::exists(index));
    for (win::UINT id : {57670u}) {
        Script(win::ModalKind::MessageBox, "is not installed", {win::IDOK, {}});
        Command(id);
        EXPECT_EQ(win::modal_testing::PendingScripts(), 0u) << id;
    }
    // The pages' Help button: the topic of the page's template number.
    Script(win::ModalKind::MessageBox, GetHelpContextPath(30349) + " is not installed", {win::IDOK, {}});
    ShowHelpContext(30349);
    EXPECT_EQ(win::modal_testing::PendingScripts(), 0u);
    // The script runs as a separate process and could finish late, so its absence is checked over
    // a short wait and not just once.
    EXPECT_FALSE(hrbl::testing::PumpGui([&] { return std::filesystem::exists(m_record); }, 300));

    // An installed page goes to the opener as a file.
    const std::string page = hrbl::testing::TestPath("page.html");
    std::ofstream(page) << "<html></html>";
    ShowHelpPage(page);
    EXPECT_EQ(Opened(), page);
}

// The command depends on the path in the viewer context: empty means off, filled means on. The
// test never creates the file, so the path alone decides.
TEST_F(CommandsTest, OpenSelectedFileNeedsASelectedFile) {
    ViewerContext context{};
    ViewerContext* saved = g_pViewerContext;
    g_pViewerContext = &context;
    EXPECT_FALSE(Update(42752).m_bEnabled);
    std::snprintf(context.FilePath, sizeof context.FilePath, "%s", "/tmp/readme.txt");
    EXPECT_TRUE(Update(42752).m_bEnabled);
    // The context is a local variable, so the global pointer is put back before it goes out of
    // scope.
    g_pViewerContext = saved;
}

} // namespace
