// Drops onto the accounts tree against a real server: local files and a
// folder dropped on a remote folder arrive there (missing paths skipped),
// a remote folder dragged onto another of the same account moves on the
// server, an account without the upload right refuses, and Quick Publish
// sends an editor's file back. The drops go through the tree's registered
// drop target with the MIME data a drag brings.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QTimer>
#include <QProcess>
#include <QScrollBar>
#include <gtest/gtest.h>

#include "core/app.h"
#include "core/mainframe.h"
#include "core/options.h"
#include "filemanager/dragstate.h"
#include "filemanager/ftpdropdownload.h"
#include "ftpclient/accountstree.h"
#include "ftpclient/accountstree_droptarget.h"
#include "ftpclient/clientservices.h"
#include "ftpclient/queuebar.h"
#include "ftpclient/services.h"
#include "ftpclient/zipdlg.h"
#include "ftpclient/zipuploadfolder.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/ftpthread.h"
#include "ftpengine/messagepayloads.h"
#include "platform/base/clipboard.h"
#include "platform/base/filedropmime.h"
#include "platform/base/memory.h"
#include "platform/base/modal.h"
#include "platform/ui/framewnd.h"
#include "platform/ui/oledragdrop.h"
#include "platform/ui/tests/uitestsupport.h"
#include "shared/ftpmessages.h"
#include "tests/integration/ftpclienttest.h"
#include "tests/support/enginesession.h"
#include "tests/support/mainwindowstandin.h"
#include "tests/support/peers.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"

namespace hrbl::testing {
namespace {

using win::modal_testing::Script;
namespace fs = std::filesystem;

// Gives the tests a tree with a client behind it and two folder trees on disk: m_home, which the
// server serves, and m_local, which the drops come from. A test starts a peer, calls Connect,
// drops something through Drop and then looks in m_home on the disk to see what arrived, so the
// result is judged without asking the client. The transfers run beside the test, so it pumps
// events until a file shows up and calls Idle before it gives the connection more work.
class AccountsTreeDropTest : public FtpClientTest<QueueMainWindow> {
protected:
    // The remote folders are made here, before a test starts its server, because Connect waits
    // until both /pub and /old appear in the tree. The 70000-byte file is large enough to be seen
    // half sent, which is why the tests wait for its size and not just its name.
    void SetUp() override {
        MakeWindow();
        InstallClient(true);
        m_tree->GetWidget()->resize(400, 600);
        m_home = FtpHome();
        fs::create_directories(m_home + "/pub");
        fs::create_directories(m_home + "/old/deep");
        std::ofstream(m_home + "/pub/keep.txt") << "k";
        std::ofstream(m_home + "/old/deep/x.txt") << "x";
        m_local = TestPath("local");
        fs::create_directories(m_local + "/album/inner");
        WriteFile(m_local + "/a b.txt", std::string(70000, 'a'));
        WriteFile(m_local + "/album/one.txt", "one");
        WriteFile(m_local + "/album/inner/two.txt", "two");
    }
    // The drag source kind is a global, so a value left at 1 would make the next test's drags look
    // like our own. Message box scripts are cleared last, after the base class has torn down.
    void TearDown() override {
        g_dragSourceKind = 0;
        FtpClientTest::TearDown();
        win::modal_testing::Reset();
    }

    // The path begins with a backslash and uses backslashes throughout: "\pub" becomes "Test
    // Site\<root>\pub". It finds something only if the account was added under the name "Test
    // Site" and the folder is already in the tree; otherwise the result is null, which Connect
    // uses as its sign to keep waiting.
    win::HTREEITEM Item(const std::string& path) {
        return m_tree->FindItemByDisplayPath("Test Site\\<root>" + path);
    }

    // True once the account's engine is connected and not busy at two looks 150 ms apart. It makes
    // up to 50 rounds with a 100 ms pause after each that fails, so giving up takes at least five
    // seconds.
    bool Idle(win::HTREEITEM account) {
        for (int i = 0; i < 50; ++i) {
            RERUThread* engine = m_tree->GetFTPThread(account, 0);
            if (engine && engine->IsConnected() && !engine->IsBusy()) {
                // One quiet look could fall in the gap between two commands of the same job, hence
                // the second. The engine is fetched again because events handled in the meantime
                // may have ended or replaced it, and the old pointer must not be used after that.
                PumpUntil([] { return false; }, 150);
                engine = m_tree->GetFTPThread(account, 0);
                if (engine && engine->IsConnected() && !engine->IsBusy())
                    return true;
            }
            PumpUntil([] { return false; }, 100);
        }
        return false;
    }

    // Rights go into the site record before the account is added, so a test can connect with a
    // restriction such as kRightNoUpload. The checks are EXPECT and not ASSERT because gtest's
    // ASSERT macros need a function returning void; after a failure the account is still returned.
    win::HTREEITEM Connect(TestPeer& server, std::uint32_t rights = 0) {
        SiteInfo site = LoopbackSite(server.Port(), kFtpUser, kFtpPassword);
        site.ItemName = "Test Site";
        site.Rights = rights;
        win::HTREEITEM account = m_tree->AddAccount(site, nullptr);
        m_tree->ConnectAccount(account);
        EXPECT_TRUE(PumpUntil([&] { return Item("\\pub") && Item("\\old"); }));
        EXPECT_TRUE(Idle(account));
        return account;
    }

    // The centre of an item's row, in the tree's coordinates.
    win::POINT PointOf(win::HTREEITEM item) {
        // Scrolling comes before measuring, since it moves the rows and would make a rectangle
        // taken earlier point at another item.
        m_tree->EnsureVisible(item);
        win::RECT r{};
        EXPECT_TRUE(m_tree->GetItemRect(item, &r, win::TRUE));
        return win::POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }

    // Enter, hover and drop on the item, as a drag does.
    bool Drop(const QMimeData& mime, win::HTREEITEM item, win::DWORD keys = win::MK_LBUTTON) {
        win::COleDropTarget* target = m_tree->GetDropTarget();
        if (!target)
            return false;
        // The data object is built on the caller's MIME data, which therefore has to live until
        // the drop returns.
        win::COleDataObject data(&mime);
        const win::POINT at = PointOf(item);
        target->OnDragEnter(m_tree, &data, keys, at);
        const win::DROPEFFECT effect = target->OnDragOver(m_tree, &data, keys, at);
        // True means that the target took the drop, not that anything was transferred: a drag from
        // another program and a refused upload both return true here. Callers have to check the
        // server's folder as well.
        return target->OnDrop(m_tree, &data, effect, at) != win::FALSE;
    }

    // Callers pass *Files(...) straight to Drop. That is sound because the temporary pointer lives
    // until the end of the full expression, and so through the whole call.
    static std::unique_ptr<QMimeData> Files(const std::vector<std::string>& paths) {
        auto mime = std::make_unique<QMimeData>();
        mime->setData(win::kMimeUriList, QByteArray::fromStdString(win::EncodeUriList(paths)));
        return mime;
    }

    std::string m_home, m_local;
};

TEST_F(AccountsTreeDropTest, DroppedFilesAndFoldersArriveInTheFolderUnderThePoint) {
    TestPeer server(PeerKind::Pyftpdlib);
    HRBL_REQUIRE_PEER(server.Start());
    win::HTREEITEM account = Connect(server);
    ASSERT_TRUE(Item("\\pub"));

    // Files only: those that exist go; a folder dropped among files alone
    // goes as its own task.
    ASSERT_TRUE(Drop(*Files({m_local + "/a b.txt", m_local + "/gone.txt"}), Item("\\pub")));
    // The file exists on the server as soon as its upload begins, so the wait also asks for the
    // full 70000 bytes before the content is compared.
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(m_home + "/pub/a b.txt") && fs::file_size(m_home + "/pub/a b.txt") == 70000; }));
    EXPECT_EQ(ReadFile(m_home + "/pub/a b.txt"), std::string(70000, 'a'));
    EXPECT_FALSE(fs::exists(m_home + "/pub/gone.txt"));
    ASSERT_TRUE(Idle(account));

    // One folder: a new folder of its name, everything below it.
    ASSERT_TRUE(Drop(*Files({m_local + "/album"}), Item("\\pub")));
    // The deepest file is the sign to wait for: it can exist only after both album and album/inner
    // have been made on the server.
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(m_home + "/pub/album/inner/two.txt"); }));
    EXPECT_EQ(ReadFile(m_home + "/pub/album/one.txt"), "one");
    ASSERT_TRUE(Idle(account));

    // On the account item: the server's root.
    ASSERT_TRUE(Drop(*Files({m_local + "/album/one.txt"}), account));
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(m_home + "/one.txt"); }));
}

// The local list's Upload (its menu's and the toolbar's) goes into the
// remote folder on screen, and the list stays on that folder.
TEST_F(AccountsTreeDropTest, UploadOfTheLocalSelectionGoesIntoTheFolderShown) {
    TestPeer server(PeerKind::Pyftpdlib);
    HRBL_REQUIRE_PEER(server.Start());
    win::HTREEITEM account = Connect(server);
    m_tree->SelectItem(Item("\\pub"));
    // Selecting an item changes the current path only after the server has answered, and the
    // upload below names no remote folder, so it must not start before the path is /pub.
    ASSERT_TRUE(PumpUntil([&] { return m_tree->GetCurrentPath() == "/pub"; })) << m_tree->GetCurrentPath();
    ASSERT_TRUE(Idle(account));
    FtpClient().UploadLocalFiles({m_local + "/album/one.txt"}, win::FALSE);
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(m_home + "/pub/one.txt"); }));
    EXPECT_EQ(ReadFile(m_home + "/pub/one.txt"), "one");
    EXPECT_FALSE(fs::exists(m_home + "/one.txt"));
    ASSERT_TRUE(Idle(account));
    // Checked after the connection is idle again, so a change of folder made at the end of the
    // upload would show too.
    EXPECT_EQ(m_tree->GetCurrentPath(), "/pub");
}

TEST_F(AccountsTreeDropTest, AFolderDraggedInTheTreeMovesOnTheServerOnlyForOurOwnDrag) {
    TestPeer server(PeerKind::Pyftpdlib);
    HRBL_REQUIRE_PEER(server.Start());
    win::HTREEITEM account = Connect(server);
    QMimeData mime;
    // A drag inside the tree carries the item's handle as a number in a global memory block. The
    // bytes are copied out with their explicit size, because a handle may contain zero bytes, and
    // the copy is made before the block is unlocked and freed.
    win::HGLOBAL block = win::MakeDragSourceBlock(reinterpret_cast<win::LONG_PTR>(Item("\\old")));
    const std::string bytes(static_cast<const char*>(win::GlobalLock(block)), win::GlobalSize(block));
    win::GlobalUnlock(block);
    win::GlobalFree(block);
    mime.setData(QString::fromStdString(win::ClipboardFormatMimeType(win::CF_FTPTREEDRAG)), QByteArray::fromStdString(bytes));

    // Another program's drag names nothing here.
    g_dragSourceKind = 0;
    // The drop is taken but must do nothing. As there is no event to wait for, half a second is
    // allowed for a wrong move to show.
    ASSERT_TRUE(Drop(mime, Item("\\pub")));
    PumpUntil([] { return false; }, 500);
    EXPECT_TRUE(fs::exists(m_home + "/old/deep/x.txt"));

    // The same MIME data and the same target are used again, so the source kind alone decides
    // between nothing and a move.
    g_dragSourceKind = 1;
    ASSERT_TRUE(Drop(mime, Item("\\pub")));
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(m_home + "/pub/old/deep/x.txt"); }));
    EXPECT_FALSE(fs::exists(m_home + "/old"));
    ASSERT_TRUE(Idle(account));
}

TEST_F(AccountsTreeDropTest, WithoutTheUploadRightDropsAndQuickPublishAreRefused) {
    TestPeer server(PeerKind::Pyftpdlib);
    HRBL_REQUIRE_PEER(server.Start());
    Connect(server, kRightNoUpload);
    // The answer has to be queued before the drop, because the message box opens and is answered
    // inside that call. The same holds for the Quick Publish below.
    Script(win::ModalKind::MessageBox, "There is no upload permission.", {win::IDOK, {}});
    ASSERT_TRUE(Drop(*Files({m_local + "/a b.txt"}), Item("\\pub")));
    Script(win::ModalKind::MessageBox, "There is no upload permission.", {win::IDOK, {}});
    EXPECT_FALSE(FtpClient().QuickPublish("Test Site", "/pub/", m_local + "/a b.txt"));
    PumpUntil([] { return false; }, 500);
    // No script left over proves that the box appeared twice, once for the drop and once for Quick
    // Publish.
    EXPECT_EQ(win::modal_testing::PendingScripts(), 0u);
    EXPECT_FALSE(fs::exists(m_home + "/pub/a b.txt"));
}

TEST_F(AccountsTreeDropTest, QuickPublishSendsTheFileBack) {
    TestPeer server(PeerKind::Pyftpdlib);
    HRBL_REQUIRE_PEER(server.Start());
    Connect(server);
    // The length is given because the text starts with a zero byte and would otherwise be cut to
    // nothing: three control bytes and the six letters of "edited" make 9. It also shows that the
    // transfer leaves binary data unchanged.
    WriteFile(m_local + "/edited.bin", std::string("\0\1\2edited", 9));
    ASSERT_TRUE(FtpClient().QuickPublish("Test Site", "/pub/", m_local + "/edited.bin"));
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(m_home + "/pub/edited.bin") && fs::file_size(m_home + "/pub/edited.bin") == 9; }));
    EXPECT_EQ(ReadFile(m_home + "/pub/edited.bin"), std::string("\0\1\2edited", 9));
}

TEST_F(AccountsTreeDropTest, AListHandedToAnAccountUploadsOnceItIsConnected) {
    TestPeer server(PeerKind::Pyftpdlib);
    HRBL_REQUIRE_PEER(server.Start());
    SiteInfo site = LoopbackSite(server.Port(), kFtpUser, kFtpPassword);
    site.ItemName = "Test Site";
    win::HTREEITEM account = m_tree->AddAccount(site, nullptr);
    // What the account chooser's answer leads to: the list waits on the account.
    auto* command = new FtpCommand;
    InitFtpCommand(command);
    command->TreeAction = kPendingUploadNow;
    command->DropData = win::MakeDropFilesBlock({m_local + "/a b.txt"});
    m_tree->AddPendingCommand(account, command);
    // With no connection yet, the list must stay where it is. The 300 ms give an upload that
    // starts too early time to be noticed.
    PumpUntil([] { return false; }, 300);
    EXPECT_FALSE(fs::exists(m_home + "/a b.txt"));
    m_tree->ConnectAccount(account);
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(m_home + "/a b.txt") && fs::file_size(m_home + "/a b.txt") == 70000; }));
    EXPECT_FALSE(m_tree->HasPendingCommands(nullptr));
}

// What `unzip -t` says of an archive (its exit status first).
std::string UnzipTest(const std::string& archive) {
    QProcess unzip;
    // unzip may report trouble on its error channel, so both channels are merged to have the whole
    // report in a failure message.
    unzip.setProcessChannelMode(QProcess::MergedChannels);
    unzip.start("unzip", {"-t", QString::fromStdString(archive)});
    if (!unzip.waitForFinished(10000))
        return "no unzip";
    // The exit status stands alone on the first line, so callers test for "0\n" at position 0. A
    // status of 10 gives "10\n" and does not match, and neither does the "no unzip" returned when
    // the program could not finish in 10 seconds.
    return std::to_string(unzip.exitCode()) + "\n" + unzip.readAll().toStdString();
}

// The private folders zip and upload left behind.
std::vector<std::string> ZipFolders(const std::string& base) {
    std::vector<std::string> left;
    std::error_code error;
    // The error code overload does not throw when the base folder cannot be opened; the loop then
    // has no entries and the result is empty.
    for (const auto& entry : fs::directory_iterator(base, error))
        if (entry.path().filename().string().rfind("zip-", 0) == 0)
            left.push_back(entry.path().string());
    return left;
}

// Null if the dialog has no such control or it is not a button. The callers use the result
// unchecked, so the id must be one that the dialog has.
QAbstractButton* Button(CZipDlg& dialog, int id) {
    return qobject_cast<QAbstractButton*>(dialog.GetDlgItem(id));
}

TEST_F(AccountsTreeDropTest, ZipAndUploadSendsASoundArchiveBuiltAndRemovedInAPrivateFolder) {
    TestPeer server(PeerKind::Pyftpdlib);
    HRBL_REQUIRE_PEER(server.Start());
    // A runtime folder of this test's own lets ZipFolders count just the folders made here. The
    // variable has to be set before the first zip folder is asked for.
    const std::string runtime = TestPath("runtime");
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    ::setenv("HRBL_RUNTIME_DIR", runtime.c_str(), 1);
    Connect(server);

    // The private folder: ours alone, and nothing else is ever removed.
    const std::string folder = MakeZipUploadFolder();
    ASSERT_FALSE(folder.empty());
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // The mask drops the file type bits that stat puts in the same field, leaving the permissions
    // alone to compare.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The local folder was not made by MakeZipUploadFolder, so the call must leave it and its
    // files alone.
    RemoveZipUploadFolder(m_local);
    EXPECT_TRUE(fs::exists(m_local + "/a b.txt"));
    RemoveZipUploadFolder(folder);
    EXPECT_FALSE(fs::exists(folder));

    // Several paths: named after their folder; missing ones left out; one
    // dialog at a time.
    m_tree->ZipAndUpload(Item("\\pub"), {m_local + "/a b.txt", m_local + "/album", m_local + "/gone.txt"});
    CZipDlg* dialog = TheZipDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->ArchiveName(), m_local + "/Files From 'local'.zip");
    // While a dialog is open a second request changes nothing: the same dialog is still there
    // afterwards, and the archive holds the first request's files.
    m_tree->ZipAndUpload(Item("\\pub"), {m_local + "/a b.txt"});
    EXPECT_EQ(TheZipDialog(), dialog);
    Button(*dialog, CZipDlg::kIdRecurse)->setChecked(true);
    Button(*dialog, CZipDlg::kIdStorePath)->setChecked(true);
    Button(*dialog, CZipDlg::kIdRelativePath)->setChecked(true);
    Button(*dialog, CZipDlg::kIdZipAndUpload)->click();
    EXPECT_EQ(TheZipDialog(), nullptr) << "closed after a made archive";
    EXPECT_EQ(ZipFolders(runtime).size(), 1u) << "kept while the upload waits";
    const std::string sent = m_home + "/pub/Files From 'local'.zip";
    // A partly sent archive already exists under its final name, so the wait runs unzip on it
    // until the test passes with status 0.
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(sent) && UnzipTest(sent).rfind("0\n", 0) == 0; }, 20000))
        << UnzipTest(sent);
    const std::string tested = UnzipTest(sent);
    // The member name must follow "testing: " directly, so "album/inner/two.txt" would not match
    // "inner/two.txt". The folder's contents are therefore stored relative to the dropped folder,
    // without its own name.
    for (const char* member : {"a b.txt", "one.txt", "inner/two.txt"})
        EXPECT_NE(tested.find(std::string("testing: ") + member), std::string::npos) << member << "\n" << tested;
    EXPECT_FALSE(fs::exists(m_local + "/Files From 'local'.zip")) << "never next to the user's files";
    // The private folder goes away only after the upload has finished with the archive, which can
    // be a little later than the file's arrival on the server.
    EXPECT_TRUE(PumpUntil([&] { return ZipFolders(runtime).empty(); }, 10000))
        << ::testing::PrintToString(ZipFolders(runtime));
    EXPECT_EQ(TheApp().GetProfileInt(kZipSection, "recurse", 0), 1u);
    ASSERT_TRUE(Idle(m_tree->GetAccountItem(Item("\\pub"))));

    // A zip that fails reports it, stays open and leaves no folder behind.
    m_tree->ZipAndUpload(Item("\\pub"), {m_local + "/album/one.txt"});
    dialog = TheZipDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->ArchiveName(), m_local + "/album/one.txt.zip");
    // Removed after the dialog has taken the path, so the failure comes while zipping and not when
    // the dialog opens.
    fs::remove(m_local + "/album/one.txt");
    Script(win::ModalKind::MessageBox, "Zip error: ", {win::IDOK, {}});
    Button(*dialog, CZipDlg::kIdZipAndUpload)->click();
    EXPECT_EQ(win::modal_testing::PendingScripts(), 0u);
    EXPECT_EQ(TheZipDialog(), dialog);
    EXPECT_TRUE(ZipFolders(runtime).empty()) << ::testing::PrintToString(ZipFolders(runtime));
    Button(*dialog, win::IDCANCEL)->click();
    EXPECT_EQ(TheZipDialog(), nullptr);
    PumpUntil([] { return false; }, 200);
    EXPECT_FALSE(fs::exists(m_home + "/pub/one.txt.zip"));
    ::unsetenv("HRBL_RUNTIME_DIR");
}

// A main window that grays every command it has no answer for, as the
// program's does.
class GrayingFrame : public win::CFrameWnd {
public:
    // Returning TRUE counts the command as answered, and the answer is always "disabled". A menu
    // item whose state is left to the main window therefore shows up with "-" in DropMenuSeen.
    win::BOOL OnUpdateCommand(win::CCmdUI& ui) override {
        ui.Enable(win::FALSE);
        return win::TRUE;
    }
};

// The items of the right-drop menu as the user finds them ("-" for a
// grayed one), the menu then closed with Escape.
std::vector<std::string> DropMenuSeen(RERUTreeView& tree, win::HTREEITEM item, const std::string& path) {
    GrayingFrame frame;
    if (!frame.Create(nullptr, "drop menu"))
        return {"no frame"};
    // The main window is swapped only once the frame exists, so the early return above has nothing
    // to restore. It is put back before the frame is destroyed, so that the global never names a
    // dead window.
    const win::HWND saved = g_hMainWnd;
    g_hMainWnd = frame.GetSafeHwnd();
    std::vector<std::string> seen;
    // The timer is started before OnFileDrop because the menu holds that call until it is closed.
    // The timer fires in the menu's own event loop, reads the items and sends Escape, which lets
    // the call return.
    QTimer::singleShot(300, [&seen] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) {
            seen.push_back("no menu");
            return;
        }
        for (QAction* action : menu->actions())
            if (!action->isSeparator())
                seen.push_back((action->isEnabled() ? "" : "-") + action->text().toStdString());
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(menu, &escape);
    });
    tree.OnFileDrop(item, {path}, true, win::POINT{100, 100});
    g_hMainWnd = saved;
    frame.DestroyWindow();
    return seen;
}

TEST_F(AccountsTreeDropTest, TheRightDropMenuOffersItsAnswersAndZipAndUploadOnlyWhileNoneIsOpen) {
    TestPeer server(PeerKind::Pyftpdlib);
    HRBL_REQUIRE_PEER(server.Start());
    Connect(server);
    const std::string file = m_local + "/a b.txt";
    EXPECT_EQ(DropMenuSeen(*m_tree, Item("\\pub"), file),
              (std::vector<std::string>{"&Upload", "Add to Upload &Queue", "&Zip and Upload...", "&Cancel"}));
    // Opening the zip dialog is the one thing changed between the two looks at the menu, so it
    // accounts for the missing "&Zip and Upload..." entry.
    m_tree->ZipAndUpload(Item("\\pub"), {file});
    CZipDlg* dialog = TheZipDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(DropMenuSeen(*m_tree, Item("\\pub"), file),
              (std::vector<std::string>{"&Upload", "Add to Upload &Queue", "&Cancel"}));
    Button(*dialog, win::IDCANCEL)->click();
    EXPECT_EQ(TheZipDialog(), nullptr);
    PumpUntil([] { return false; }, 300);
    EXPECT_FALSE(fs::exists(m_home + "/pub/a b.txt")) << "Escape answers nothing";
}

// Milliseconds, moved by hand. The drop target reads this in place of the real clock, so the
// limits can be tested to the millisecond without sleeping.
std::uint64_t g_clock = 0;
std::uint64_t SteppedClock() {
    return g_clock;
}

// Needs no server: the accounts are never connected and the remote folder is put into the tree
// directly.
TEST_F(AccountsTreeDropTest, HoveringGivesEffectsByItemAndKeysScrollsAtTheEdgesAndExpands) {
    auto* target = dynamic_cast<CAccountsTreeDropTarget*>(m_tree->GetDropTarget());
    ASSERT_NE(target, nullptr);
    target->m_pNow = &SteppedClock;
    g_clock = 1000;
    SiteInfo site = LoopbackSite(1, kFtpUser, kFtpPassword);
    win::HTREEITEM group = m_tree->AddGroup(m_tree->GetRootFtpItem(), "Group");
    site.ItemName = "Inside";
    m_tree->AddAccount(site, group);
    site.ItemName = "Test Site";
    win::HTREEITEM account = m_tree->AddAccount(site, nullptr);
    win::HTREEITEM folder = m_tree->AddRemoteFolderPath("/pub/", account);
    ASSERT_NE(folder, nullptr);
    // Sixty more rows make the tree far taller than the 200 pixels it is given below, so there is
    // something to scroll.
    for (int i = 0; i < 60; ++i) {
        site.ItemName = "Filler " + std::to_string(i);
        m_tree->AddAccount(site, nullptr);
    }
    m_tree->Expand(m_tree->GetRootFtpItem(), win::TVE_EXPAND);
    m_tree->Expand(account, win::TVE_EXPAND);
    // Collapsed with one account inside, which is the state the hover test at the end needs.
    m_tree->Expand(group, win::TVE_COLLAPSE);
    m_tree->GetWidget()->resize(300, 200);
    m_tree->GetWidget()->show();
    PumpUntil([] { return false; }, 100);
    QMimeData mime;
    mime.setData(win::kMimeUriList, QByteArray::fromStdString(win::EncodeUriList({m_local + "/a b.txt"})));
    win::COleDataObject data(&mime);

    // Without keys a remote folder gives copy but an account gives move. Ctrl turns the account's
    // effect into copy, Shift turns the folder's into move, and both together give link.
    struct Case {
        win::HTREEITEM item;
        win::DWORD keys;
        win::DROPEFFECT effect;
    } cases[] = {
        {folder, 0, win::DROPEFFECT_COPY},
        {account, 0, win::DROPEFFECT_MOVE},
        {account, win::MK_CONTROL, win::DROPEFFECT_COPY},
        {folder, win::MK_SHIFT, win::DROPEFFECT_MOVE},
        {folder, win::MK_SHIFT | win::MK_CONTROL, win::DROPEFFECT_LINK},
    };
    for (const Case& c : cases) {
        m_tree->EnsureVisible(c.item);
        win::RECT r{};
        ASSERT_TRUE(m_tree->GetItemRect(c.item, &r, win::TRUE));
        // Away from the edges: no scroll bit.
        const win::POINT at{std::min<int>(r.left + 5, 150), (r.top + r.bottom) / 2};
        target->OnDragEnter(m_tree, &data, c.keys, at);
        // The scroll bit is masked out, so only the effect chosen by item and keys is compared.
        EXPECT_EQ(target->OnDragOver(m_tree, &data, c.keys, at) & ~win::DROPEFFECT_SCROLL, c.effect)
            << m_tree->GetItemText(c.item) << " " << c.keys;
        EXPECT_EQ(m_tree->GetDropHilightItem(), c.item);
        target->OnDragLeave(m_tree);
        EXPECT_EQ(m_tree->GetDropHilightItem(), nullptr);
    }

    // The bottom edge: scrolls only after 200 ms, then on every drag-over.
    m_tree->EnsureVisible(m_tree->GetRootFtpItem());
    auto* area = qobject_cast<QAbstractScrollArea*>(m_tree->GetWidget());
    ASSERT_NE(area, nullptr);
    const int height = m_tree->GetWidget()->height();
    const win::POINT bottom{100, height - 3};
    target->OnDragEnter(m_tree, &data, 0, bottom);
    const int start = area->verticalScrollBar()->value();
    // The scroll bit is reported from the first hover on, although the view does not move until
    // the delay is over.
    EXPECT_TRUE(target->OnDragOver(m_tree, &data, 0, bottom) & win::DROPEFFECT_SCROLL);
    // Entered at 1000, so at 1199 the view must stand still and at 1200 it must move.
    g_clock += 199;
    target->OnDragOver(m_tree, &data, 0, bottom);
    EXPECT_EQ(area->verticalScrollBar()->value(), start);
    g_clock += 1;
    target->OnDragOver(m_tree, &data, 0, bottom);
    const int once = area->verticalScrollBar()->value();
    EXPECT_GT(once, start);
    // The clock has not moved since the last call, yet the view scrolls again: the delay applies
    // once per stay at the edge, not between steps.
    target->OnDragOver(m_tree, &data, 0, bottom);
    EXPECT_GT(area->verticalScrollBar()->value(), once);
    target->OnDragLeave(m_tree);

    // A collapsed group with children opens after 2000 ms of hovering.
    area->verticalScrollBar()->setValue(0);
    win::RECT r{};
    ASSERT_TRUE(m_tree->GetItemRect(group, &r, win::TRUE));
    const win::POINT over{r.left + 5, (r.top + r.bottom) / 2};
    ASSERT_TRUE(target->ZoneOf(over) & CAccountsTreeDropTarget::kZoneExpand)
        << target->ZoneOf(over) << " at " << over.x << "," << over.y << " children " << m_tree->ItemHasChildren(group)
        << " state " << m_tree->GetItemState(group, win::TVIS_EXPANDED);
    target->OnDragEnter(m_tree, &data, 0, over);
    target->OnDragOver(m_tree, &data, 0, over);
    // The clock stood at 1200 on entering: at 3199 the group is still closed, at 3200 it opens.
    g_clock += 1999;
    target->OnDragOver(m_tree, &data, 0, over);
    EXPECT_FALSE(m_tree->GetItemState(group, win::TVIS_EXPANDED) & win::TVIS_EXPANDED);
    g_clock += 1;
    target->OnDragOver(m_tree, &data, 0, over);
    EXPECT_TRUE(m_tree->GetItemState(group, win::TVIS_EXPANDED) & win::TVIS_EXPANDED);
    target->OnDragLeave(m_tree);
}

TEST_F(AccountsTreeDropTest, ATreeFolderDroppedOnALocalFolderDownloadsWhileTheConnectionIsIdle) {
    TestPeer server(PeerKind::Pyftpdlib);
    HRBL_REQUIRE_PEER(server.Start());
    win::HTREEITEM account = Connect(server);
    ASSERT_TRUE(Idle(account));
    fs::create_directories(m_local + "/into");
    FtpDropDownload drop;
    drop.treeDrag = true;
    drop.source = reinterpret_cast<win::LONG_PTR>(Item("\\old"));
    drop.localFolder = m_local + "/into";
    // Logged on with nothing running: at once, into a folder of its name.
    ASSERT_TRUE(DownloadFtpDrop(drop));
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(m_local + "/into/old/deep/x.txt"); }));
    EXPECT_EQ(ReadFile(m_local + "/into/old/deep/x.txt"), "x");
    ASSERT_TRUE(Idle(account));

    // A handle that is no item of the tree, or a list that is not ours: nothing.
    drop.source = 12345;
    EXPECT_FALSE(DownloadFtpDrop(drop));
    drop.treeDrag = false;
    EXPECT_FALSE(DownloadFtpDrop(drop));
}

} // namespace
} // namespace hrbl::testing
