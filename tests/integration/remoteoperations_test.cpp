// The remote list's and the accounts tree's operations against real
// servers: rename in place, move, permissions, delete with its questions
// and refresh change the server and show in the list and the session log;
// downloads of the list's selection and of a tree folder, now or queued,
// arrive in the chosen folder and nowhere else. Without a server: names
// that cannot be one local path component never reach a download, and the
// rights refuse every command they cover.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QAbstractScrollArea>
#include <QMimeData>
#include <QScrollBar>
#include <QWidget>

#include "core/app.h"
#include "core/mainframe.h"
#include "core/options.h"
#include "filemanager/dragstate.h"
#include "filemanager/ftpdropdownload.h"
#include "filemanager/taglists.h"
#include "filemanager/viewoptions.h"
#include "ftpclient/accountstree.h"
#include "ftpclient/clientservices.h"
#include "ftpclient/ftpbrowserbar.h"
#include "ftpclient/remotelist.h"
#include "ftpclient/remotelist_droptarget.h"
#include "ftpclient/services.h"
#include "ftpclient/statusview.h"
#include "ftpengine/asyncsslsocketlayer.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/ftpthread.h"
#include "ftpengine/messagepayloads.h"
#include "ftpengine/ui/reruchmod.h"
#include "platform/base/clipboard.h"
#include "platform/base/filedropmime.h"
#include "platform/base/memory.h"
#include "platform/base/modal.h"
#include "platform/ui/oledragdrop.h"
#include "platform/ui/tests/uitestsupport.h"
#include "shared/ftpmessages.h"
#include "tests/integration/ftpclienttest.h"
#include "tests/integration/queueprobe.h"
#include "tests/support/enginesession.h"
#include "tests/support/mainwindowstandin.h"
#include "tests/support/peers.h"
#include "tests/support/scriptedftp.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"
#include "tests/support/testpki.h"

namespace hrbl::testing {
namespace {

namespace fs = std::filesystem;
using win::modal_testing::Script;

// Every path below root, relative to it.
std::set<std::string> TreeOf(const std::string& root) {
    // The error_code forms keep a missing or unreadable folder from throwing: the iterator then
    // equals the end iterator and the set stays empty or stops short. Folders are listed as well
    // as files, so "deep" and "deep/three.txt" are two entries.
    std::set<std::string> paths;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator();
         it.increment(error))
        paths.insert(fs::relative(it->path(), root).string());
    return paths;
}

// Base of the tests below. It holds one main window with a client in it and offers helpers that
// pump events until the engine and the list have reached a state. The engine answers while events
// are pumped, so a test waits with PumpUntil before it looks at rows or at files on the server.
class RemoteOperations : public FtpClientTest<QueueMainWindow> {
protected:
    // The window has to exist before the client is installed into it, and the list only exists
    // after that. A fatal failure here keeps the test body from running, so the tests use m_list
    // unchecked.
    void SetUp() override {
        MakeWindow();
        InstallClient(true);
        m_list = TheRemoteList();
        ASSERT_NE(m_list, nullptr);
    }
    // Runs in the reverse sense of the set-up: first the connections go, so that no late listing
    // arrives, then the rows, then the entries the rows were filled from, and the client last. The
    // null check covers a set-up that failed before it found the list.
    void TearDown() override {
        CloseConnections();
        if (m_list)
            m_list->ClearList();
        FreeFileList(m_handListing);
        RemoveClient();
    }

    // The item name is also the first part of the tree's display paths, as in "Ops
    // Site\<root>\keep" further down, so changing it here breaks those lookups.
    SiteInfo Site(int port) {
        SiteInfo site = LoopbackSite(port, kFtpUser, kFtpPassword);
        site.ItemName = "Ops Site";
        return site;
    }
    // False as well while the account has no engine yet, so it can be polled right after
    // ConnectAccount.
    bool Idle(win::HTREEITEM account) {
        RERUThread* engine = m_tree->GetFTPThread(account, 0);
        return engine && engine->IsConnected() && !engine->IsBusy();
    }
    // Idle and staying so for a while: a finished upload's listing that
    // follows it has come and gone.
    bool Settled(win::HTREEITEM account) {
        // Each round waits for idle, then watches one second for new work. A quiet second means
        // settled; new work starts another round, up to 20. If idle is not reached within
        // PumpUntil's own default time, the answer is false at once.
        for (int tries = 0; tries < 20; ++tries) {
            if (!PumpUntil([&] { return Idle(account); }))
                return false;
            if (!PumpUntil([&] { return !Idle(account); }, 1000))
                return true;
        }
        return false;
    }
    std::vector<std::string> RowNames() {
        std::vector<std::string> names;
        for (int row = 0; row < m_list->GetItemCount(); ++row)
            names.push_back(m_list->GetItemText(row, kRemoteColumnName));
        return names;
    }
    // Gives the first row of that name, or -1, which the tests also use to wait for a row to
    // vanish. Look the row up again after each listing, since the indexes change with it.
    int Row(const std::string& name) {
        for (int row = 0; row < m_list->GetItemCount(); ++row)
            if (m_list->GetItemText(row, kRemoteColumnName) == name)
                return row;
        return -1;
    }
    void Select(const std::vector<std::string>& names) {
        // Row -1 addresses all rows: state 0 under the selected mask clears the old selection, so
        // exactly the named rows are selected afterwards.
        m_list->SetItemState(-1, 0, win::LVIS_SELECTED);
        for (const std::string& name : names) {
            // A fatal failure in here leaves only this helper; the calling test goes on, already
            // marked as failed.
            ASSERT_GE(Row(name), 0) << name;
            m_list->SetItemState(Row(name), win::LVIS_SELECTED, win::LVIS_SELECTED);
        }
    }
    win::HTREEITEM ConnectAndShow(const SiteInfo& site) {
        win::HTREEITEM account = m_tree->AddAccount(site, nullptr);
        m_tree->ConnectAccount(account);
        // EXPECT and not ASSERT, because a function that returns a value cannot hold a fatal
        // assertion. After a timeout the account is still returned, and the path shown is part of
        // the failure text.
        EXPECT_TRUE(PumpUntil([&] { return Idle(account) && m_list->GetCurrentRemotePath() == "/"; }))
            << m_list->GetCurrentRemotePath();
        return account;
    }
    // Every text of both session logs, one row a line: the client's rows
    // in the views, the engine's lines as the main window received them.
    std::string SessionLogs() {
        // The text is grouped by where it comes from and not by time: program log, engine lines by
        // message type, then the two views. A search in it can show that a line was logged, not in
        // which order.
        std::string text;
        for (const ProgramLogLine& line : m_window->ProgramLog())
            text += line.text;
        for (win::UINT message : {WM_FTP_LOG_COMMAND, WM_FTP_LOG_REPLY, WM_FTP_LOG_STATUS, WM_FTP_LOG_STATUS_TRANSFER})
            for (const std::string& line : m_window->LogLines(message))
                text += line + "\n";
        for (win::HWND view : {FtpClient().GetBrowseSessionView(), FtpClient().GetTransferSessionView()}) {
            auto* status = dynamic_cast<CStatusView*>(win::CWnd::FromHandle(view));
            // The check for null inside the loop condition skips a view that does not exist or is
            // of another class.
            for (int row = 0; status && row < status->GetRowCount(); ++row)
                text += status->GetCellText(row, 0) + " " + status->GetCellText(row, 3) + "\n";
        }
        return text;
    }
    // Types the name into the open label editor and presses Return.
    void FinishLabelEdit(const std::string& text) {
        // The editor is looked up by its object name among the list's children and exists only
        // while a label is being edited, so the rename command has to come first.
        auto* editor = m_list->GetWidget()->findChild<QLineEdit*>("listctrl-edit");
        ASSERT_NE(editor, nullptr);
        editor->setText(QString::fromStdString(text));
        // The key events are delivered directly and synchronously to the editor, so neither
        // keyboard focus nor an active window is needed. Setting the text alone would leave the
        // edit open.
        for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent key(type, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
            QApplication::sendEvent(editor, &key);
        }
    }
    int QueueRows() { return QueueTaskCount(); }
    bool QueueDone() { return QueueTasksDone(); }

    RERUView* m_list = nullptr;
    // Head of the chain that HandListing::Show builds. The fixture owns it and frees it in
    // TearDown; it stays null in tests that get their listing from a server.
    FileEntry* m_handListing = nullptr;
};

// One server set-up for the parameterized tests. The name becomes the end of the test's name, so
// it has to be unique and made of letters, digits or underscores.
struct OpsCase {
    const char* name;
    PeerKind kind;
    PeerTls tls;
};
// Found by GoogleTest through the argument's namespace. Without it a failing case would be printed
// as raw bytes.
void PrintTo(const OpsCase& c, std::ostream* os) {
    *os << c.name;
}

// Each TEST_P of this fixture runs once for each OpsCase. A test first puts files into the
// server's home, then calls StartServer, and only then asks for ServerSite, which needs the
// running server's port.
class RemoteOperationsServers : public RemoteOperations, public ::testing::WithParamInterface<OpsCase> {
protected:
    // The base closes the connections first; the override of the CA file is taken back after that,
    // and also in the cases without TLS, which never set one.
    void TearDown() override {
        RemoteOperations::TearDown();
        asyncssl_testing::SetCaFileOverride("");
    }
    // The case's server, TLS with a certificate the engine trusts.
    PeerStart StartServer() {
        PeerOptions options;
        options.tls = GetParam().tls;
        if (options.tls != PeerTls::None) {
            m_pki = std::make_unique<TestPki>();
            options.certFile = m_pki->Issue("leaf", "IP:127.0.0.1");
            options.keyFile = m_pki->Key();
            asyncssl_testing::SetCaFileOverride(m_pki->Ca());
        }
        m_server = std::make_unique<TestPeer>(GetParam().kind, options);
        return m_server->Start();
    }
    SiteInfo ServerSite() {
        SiteInfo site = Site(m_server->Port());
        if (GetParam().tls != PeerTls::None)
            site.Protocol = kProtocolAuthTls;
        return site;
    }
    // Declared before the server, so it is destroyed after it: the certificate and key stay
    // available for as long as the server object exists.
    std::unique_ptr<TestPki> m_pki;
    std::unique_ptr<TestPeer> m_server;
};

// One long session on one connection. The steps build on each other: renamed.txt, c.txt and dest
// are used again by later steps, so their order matters.
TEST_P(RemoteOperationsServers, ServerCommandsOfTheListChangeTheServerAndShowInTheListAndTheLog) {
    const std::string home = FtpHome();
    // Each file holds its own name. The files are made before connecting, so the first listing
    // already shows them.
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"})
        std::ofstream(home + "/" + name) << name;
    fs::create_directories(home + "/dest");
    GiveToServer(home);
    HRBL_REQUIRE_PEER(StartServer());
    win::HTREEITEM account = ConnectAndShow(ServerSite());

    // Rename in place: the next listing shows the new name.
    Select({"a.txt"});
    // The command only opens the label editor; the rename goes to the server when FinishLabelEdit
    // presses Return.
    ASSERT_TRUE(m_list->OnListCommand(kCmdRename));
    FinishLabelEdit("renamed.txt");
    // The file on disk can be renamed before the list knows it, so the wait is for the rows: the
    // new name there and the old one gone, which takes a fresh listing.
    EXPECT_TRUE(PumpUntil([&] { return Idle(account) && Row("renamed.txt") >= 0 && Row("a.txt") < 0; }))
        << ::testing::PrintToString(RowNames());
    EXPECT_TRUE(fs::exists(home + "/renamed.txt"));

    // Move to a typed folder.
    Select({"b.txt"});
    // The answer has to be queued before the command, because the dialog opens and closes within
    // OnListCommand. The script names the kind of dialog and its title, then the button and the
    // values typed.
    Script(win::ModalKind::Dialog, "Get Folder Name", {win::IDOK, {"/dest"}});
    ASSERT_TRUE(m_list->OnListCommand(kCmdMoveTo));
    EXPECT_TRUE(PumpUntil([&] { return Idle(account) && fs::exists(home + "/dest/b.txt") && Row("b.txt") < 0; }))
        << ::testing::PrintToString(RowNames());

    // Delete asks with the name; No keeps the file, Yes for two rows deletes both.
    Select({"c.txt"});
    Script(win::ModalKind::MessageBox, "Are you sure you want to delete c.txt?", {win::IDNO, {}});
    ASSERT_TRUE(m_list->OnListCommand(kCmdDelete));
    // No script left over means that the question was really asked with exactly this text. Without
    // this check a command that never asked would pass.
    EXPECT_EQ(win::modal_testing::PendingScripts(), 0u);
    Select({"d.txt", "e.txt"});
    Script(win::ModalKind::MessageBox, "Are you sure you want to delete these 2 items?", {win::IDYES, {}});
    ASSERT_TRUE(m_list->OnListCommand(kCmdDelete));
    EXPECT_TRUE(PumpUntil([&] { return Idle(account) && Row("d.txt") < 0 && Row("e.txt") < 0; }))
        << ::testing::PrintToString(RowNames());
    EXPECT_FALSE(fs::exists(home + "/d.txt"));
    EXPECT_FALSE(fs::exists(home + "/e.txt"));
    // Looked at only after the other delete has made its way to the server and back, so a delete
    // wrongly sent for the refused question would have had time to show.
    EXPECT_TRUE(fs::exists(home + "/c.txt"));

    // Permissions of the first selected row only.
    Select({"c.txt", "renamed.txt"});
    ::chmod((home + "/c.txt").c_str(), 0644);
    ::chmod((home + "/renamed.txt").c_str(), 0644);
    // The dialog starts at the row's mode as listed, not at the boxes last
    // left (here owner everything): OK without a look keeps 644.
    const int boxes[9] = {1, 1, 1, 0, 0, 0, 0, 0, 0};
    // Saved boxes of 1,1,1,0,0,0,0,0,0 stand for mode 0700. If the dialog started from them, the
    // stat below would give 0700 instead of 0644.
    for (std::size_t i = 0; i < 9; ++i)
        TheApp().WriteProfileInt(REruChmod::kSection, REruChmod::kKeys[i], boxes[i]);
    Script(win::ModalKind::Dialog, "Change File Permission", {win::IDOK, {}});
    ASSERT_TRUE(m_list->OnListCommand(kCmdChmod));
    ASSERT_TRUE(PumpUntil([&] { return Idle(account); }));
    struct stat info {};
    ASSERT_EQ(::stat((home + "/c.txt").c_str(), &info), 0);
    // The mask leaves the nine permission bits and drops the file type that st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    // A typed value goes as typed.
    Script(win::ModalKind::Dialog, "Change File Permission", {win::IDOK, {"600"}});
    ASSERT_TRUE(m_list->OnListCommand(kCmdChmod));
    ASSERT_TRUE(PumpUntil([&] { return Idle(account); }));
    ASSERT_EQ(::stat((home + "/c.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // renamed.txt was selected too. It still has 0644 after c.txt went to 0600, which shows that
    // the second selected row is left alone.
    ASSERT_EQ(::stat((home + "/renamed.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    // A folder goes with its contents.
    Select({"dest"});
    Script(win::ModalKind::MessageBox, "Are you sure you want to remove the folder dest and all its contents?",
           {win::IDYES, {}});
    ASSERT_TRUE(m_list->OnListCommand(kCmdDelete));
    EXPECT_TRUE(PumpUntil([&] { return Idle(account) && Row("dest") < 0; })) << ::testing::PrintToString(RowNames());
    EXPECT_FALSE(fs::exists(home + "/dest"));

    // Refresh shows what changed behind the list's back.
    std::ofstream(home + "/outside.txt") << "x";
    // The new file needs the same hand-over as the first ones, before the listing is asked for.
    GiveToServer(home);
    ASSERT_TRUE(m_list->OnListCommand(kCmdRefresh));
    EXPECT_TRUE(PumpUntil([&] { return Idle(account) && Row("outside.txt") >= 0; }))
        << ::testing::PrintToString(RowNames());

    // A local folder uploaded at once from the tree, below the selected folder.
    const std::string upload = TestRoot() + "/upload/stack";
    fs::create_directories(upload + "/inner");
    std::ofstream(upload + "/inner/u.txt") << "up";
    win::HTREEITEM serverRoot = m_tree->GetChildItem(account);
    ASSERT_NE(serverRoot, nullptr);
    // Tree commands act on the drop target while one is set, and on the selected item otherwise.
    // Setting it picks the folder without changing the selection. It is cleared again after the
    // command, or later tree commands would still go to this folder.
    m_tree->SelectDropTarget(serverRoot);
    Script(win::ModalKind::Dialog, "", {win::IDOK, {upload}});
    ASSERT_TRUE(m_tree->OnTreeCommand(kCmdUploadFolder));
    m_tree->SelectDropTarget(nullptr);
    EXPECT_EQ(win::modal_testing::PendingScripts(), 0u);
    // Waits for the content and not for the file's existence, as a file can be there before its
    // bytes have arrived. The longer limit of 20 seconds leaves room for the whole folder.
    EXPECT_TRUE(PumpUntil([&] { return ReadFile(home + "/stack/inner/u.txt") == "up"; }, 20000)) << SessionLogs();

    // Chosen files uploaded at once: from the tree into its folder, and from
    // the list into the folder row selected there.
    const std::string files = TestRoot() + "/upload/files";
    fs::create_directories(files);
    std::ofstream(files + "/f1.txt") << "file one";
    std::ofstream(files + "/f2.txt") << "file two";
    m_tree->SelectDropTarget(serverRoot);
    // As a user would: once the command is enabled and the browsing connection free.
    ASSERT_TRUE(PumpUntil([&] {
        // Starts at false, so the wait ends only when the update handler both knows the command
        // and has switched it on.
        win::BOOL enabled = win::FALSE;
        return Settled(account) && m_tree->OnUpdateTreeCommand(kCmdUploadFiles, enabled) && enabled;
    }));
    Script(win::ModalKind::FileDialog, "", {win::IDOK, {files + "/f1.txt", "1", files + "/f2.txt"}});
    ASSERT_TRUE(m_tree->OnTreeCommand(kCmdUploadFiles));
    m_tree->SelectDropTarget(nullptr);
    EXPECT_EQ(win::modal_testing::PendingScripts(), 0u);
    EXPECT_TRUE(PumpUntil([&] { return ReadFile(home + "/f1.txt") == "file one" && ReadFile(home + "/f2.txt") == "file two"; },
                          20000))
        << SessionLogs();
    ASSERT_TRUE(PumpUntil([&] { return Idle(account); }));
    // An upload lists its target folder on the browsing connection, so the list is brought back to
    // the root before the refresh that has to show the "stack" row.
    m_tree->SelectItem(serverRoot);
    ASSERT_TRUE(PumpUntil([&] { return Idle(account); }));
    ASSERT_TRUE(m_list->OnListCommand(kCmdRefresh));
    ASSERT_TRUE(PumpUntil([&] { return Idle(account) && Row("stack") >= 0; })) << ::testing::PrintToString(RowNames());
    Select({"stack"});
    ASSERT_TRUE(PumpUntil([&] {
        win::BOOL enabled = win::FALSE;
        int check = 0;
        return Settled(account) && m_list->OnUpdateListCommand(kCmdUploadFiles, enabled, check) && enabled;
    }));
    Script(win::ModalKind::FileDialog, "", {win::IDOK, {files + "/f1.txt"}});
    ASSERT_TRUE(m_list->OnListCommand(kCmdUploadFiles));
    EXPECT_EQ(win::modal_testing::PendingScripts(), 0u);
    // The file lands in stack and not in the folder shown, because a folder row was selected when
    // the list's command ran.
    EXPECT_TRUE(PumpUntil([&] { return ReadFile(home + "/stack/f1.txt") == "file one"; }, 20000)) << SessionLogs();

    // The session log shows the commands sent.
    const std::string log = SessionLogs();
    // Rename and move leave RNFR and RNTO, the deletes DELE. The last text proves that the typed
    // 600 was sent as typed, for the first selected row.
    for (const char* verb : {"RNFR", "RNTO", "DELE", "SITE chmod 600 c.txt"})
        EXPECT_NE(log.find(verb), std::string::npos) << verb << "\n" << log;
}

// What a drag of files from anywhere brings.
std::unique_ptr<QMimeData> LocalFiles(const std::vector<std::string>& paths) {
    // The caller owns the result. The tests pass it as a temporary, which lives until the end of
    // the whole statement, long enough for enter, hover and drop.
    auto mime = std::make_unique<QMimeData>();
    mime->setData(win::kMimeUriList, QByteArray::fromStdString(win::EncodeUriList(paths)));
    return mime;
}

// What a drag of one of our FTP views brings: the block naming its source.
std::unique_ptr<QMimeData> OurFtpDrag(win::UINT format, win::LONG_PTR source) {
    // The block is a global memory handle, while Qt wants bytes: the content is copied into a
    // string under the lock, and only then is the block unlocked and freed.
    win::HGLOBAL block = win::MakeDragSourceBlock(source);
    const std::string bytes(static_cast<const char*>(win::GlobalLock(block)), win::GlobalSize(block));
    win::GlobalUnlock(block);
    win::GlobalFree(block);
    auto mime = std::make_unique<QMimeData>();
    mime->setData(QString::fromStdString(win::ClipboardFormatMimeType(format)), QByteArray::fromStdString(bytes));
    return mime;
}

// Enter, hover and drop at a point of a view, as a drag does.
bool DropAt(win::COleDropTarget* target, win::CWnd* view, const QMimeData& mime, win::POINT at,
            win::DWORD keys = win::MK_LBUTTON) {
    // A view without a drop target counts as a refused drop, so the tests can use the result
    // directly.
    if (!target)
        return false;
    win::COleDataObject data(&mime);
    target->OnDragEnter(view, &data, keys, at);
    // The effect of the hover is handed on to the drop, as a real drag does. OnDrop is called
    // whatever that effect was, so a refusal has to show in OnDrop's own result.
    const win::DROPEFFECT effect = target->OnDragOver(view, &data, keys, at);
    return target->OnDrop(view, &data, effect, at) != win::FALSE;
}

// Local files are dropped first and the list's own rows after that. l2.txt, which arrives by the
// first drop, is one of the rows moved later.
TEST_P(RemoteOperationsServers, DropsOnTheListUploadThereAndOurOwnRowsMoveOnTheServer) {
    const std::string home = FtpHome();
    fs::create_directories(home + "/dest");
    fs::create_directories(home + "/keep");
    for (const char* name : {"r1.txt", "r2.txt", "r3.txt"})
        std::ofstream(home + "/" + name) << name;
    GiveToServer(home);
    const std::string local = TestRoot() + "/drops";
    fs::create_directories(local + "/album/inner");
    // Each file holds "local " and its path, for example "local album/inner/deep.txt", so the
    // content found on the server tells which file arrived.
    for (const char* name : {"l1.txt", "l2.txt", "album/inner/deep.txt"})
        std::ofstream(local + "/" + name) << "local " << name;
    HRBL_REQUIRE_PEER(StartServer());
    // Fixed sizes make the points below meaningful: 250,380 in a list of 500 by 400 lies under its
    // few rows, on empty ground.
    m_list->GetWidget()->resize(500, 400);
    m_tree->GetWidget()->resize(300, 400);
    win::HTREEITEM account = ConnectAndShow(ServerSite());
    ASSERT_TRUE(PumpUntil([&] { return Row("dest") >= 0 && Row("r3.txt") >= 0; })) << ::testing::PrintToString(RowNames());
    win::COleDropTarget* listTarget = m_list->GetDropTarget();
    ASSERT_NE(listTarget, nullptr);
    // Computed anew for each drop, since rows move when the listing changes. The point is 10
    // pixels in from the row's left edge and halfway down.
    auto rowPoint = [&](const std::string& name) {
        win::RECT r{};
        EXPECT_TRUE(m_list->GetItemRect(Row(name), &r, win::LVIR_BOUNDS));
        return win::POINT{r.left + 10, (r.top + r.bottom) / 2};
    };
    // The upload's own listing afterwards is the browsing connection's too.
    auto settled = [&] {
        // PumpUntil with a condition that stays false is a plain pause that keeps events running.
        // Idle and usable must still hold after 300 ms, else the round is repeated after 100 ms
        // more. 60 rounds of at most 400 ms give up after about 24 seconds.
        for (int i = 0; i < 60; ++i) {
            if (Idle(account) && m_list->IsConnectionUsable()) {
                PumpUntil([] { return false; }, 300);
                if (Idle(account) && m_list->IsConnectionUsable())
                    return true;
            }
            PumpUntil([] { return false; }, 100);
        }
        return false;
    };

    // An upload on the browsing connection lists its target folder there.
    win::HTREEITEM serverRoot = m_tree->GetChildItem(account);
    ASSERT_NE(serverRoot, nullptr);
    auto showRoot = [&] {
        // Going by way of the account makes the next call a real change of selection, even when
        // "<root>" was selected already.
        m_tree->SelectItem(account);
        m_tree->SelectItem(serverRoot);
        // The "keep" row exists only in the root's listing, so waiting for it keeps a listing of
        // an upload's target folder from being taken for the root.
        const bool shown =
            PumpUntil([&] { return Idle(account) && m_list->GetCurrentRemotePath() == "/" && Row("keep") >= 0; });
        EXPECT_TRUE(shown) << m_list->GetCurrentRemotePath() << " " << ::testing::PrintToString(RowNames());
        return shown;
    };

    // Local files: below the rows into the shown folder, on a folder row
    // into that folder; one folder alone becomes a folder there.
    ASSERT_TRUE(DropAt(listTarget, m_list, *LocalFiles({local + "/l2.txt"}), win::POINT{250, 380}));
    EXPECT_TRUE(PumpUntil([&] { return ReadFile(home + "/l2.txt") == "local l2.txt"; }, 20000)) << SessionLogs();
    ASSERT_TRUE(settled());
    ASSERT_TRUE(showRoot());
    ASSERT_TRUE(DropAt(listTarget, m_list, *LocalFiles({local + "/l1.txt"}), rowPoint("dest")));
    EXPECT_TRUE(PumpUntil([&] { return ReadFile(home + "/dest/l1.txt") == "local l1.txt"; }, 20000)) << SessionLogs();
    ASSERT_TRUE(settled());
    ASSERT_TRUE(showRoot());
    // The dropped folder keeps its own name on the server: album goes to keep/album with
    // everything below it.
    ASSERT_TRUE(DropAt(listTarget, m_list, *LocalFiles({local + "/album"}), rowPoint("keep")));
    EXPECT_TRUE(PumpUntil([&] { return ReadFile(home + "/keep/album/inner/deep.txt") == "local album/inner/deep.txt"; },
                          20000))
        << SessionLogs();
    ASSERT_TRUE(settled());
    ASSERT_TRUE(showRoot());
    // The row of l2.txt is needed for the moves below, so the list is made to show it first.
    ASSERT_TRUE(m_list->OnListCommand(kCmdRefresh));
    ASSERT_TRUE(PumpUntil([&] { return Idle(account) && Row("l2.txt") >= 0; }));

    // Our own rows: onto a folder row of the list, onto a tree folder; onto
    // one of themselves nothing moves.
    g_dragSourceKind = 1;
    // One drag object serves all the following drops. It carries just the list's window handle;
    // the rows to move are those selected in the list when the drop happens.
    const auto listDrag = OurFtpDrag(win::CF_FTPLISTDRAG, reinterpret_cast<win::LONG_PTR>(m_list->GetSafeHwnd()));
    Select({"r1.txt"});
    ASSERT_TRUE(DropAt(listTarget, m_list, *listDrag, rowPoint("dest")));
    EXPECT_TRUE(PumpUntil([&] { return Idle(account) && fs::exists(home + "/dest/r1.txt") && Row("r1.txt") < 0; }))
        << ::testing::PrintToString(RowNames());
    Select({"r2.txt", "l2.txt"});
    win::HTREEITEM keep = m_tree->FindItemByDisplayPath("Ops Site\\<root>\\keep");
    ASSERT_NE(keep, nullptr);
    // The item has to be in view, otherwise it has no rectangle to drop on.
    m_tree->EnsureVisible(keep);
    win::RECT keepRect{};
    // The last argument asks for the rectangle of the label alone, so its centre lies on the text
    // and not in the empty part of the line.
    ASSERT_TRUE(m_tree->GetItemRect(keep, &keepRect, win::TRUE));
    ASSERT_TRUE(DropAt(m_tree->GetDropTarget(), m_tree, *listDrag,
                       win::POINT{(keepRect.left + keepRect.right) / 2, (keepRect.top + keepRect.bottom) / 2}));
    EXPECT_TRUE(PumpUntil([&] {
        return Idle(account) && fs::exists(home + "/keep/r2.txt") && fs::exists(home + "/keep/l2.txt") && Row("r2.txt") < 0;
    })) << ::testing::PrintToString(RowNames());
    Select({"dest", "r3.txt"});
    // Both selected rows are tried as the target, the folder and the file. Onto itself a folder
    // would have to move below its own path.
    EXPECT_FALSE(DropAt(listTarget, m_list, *listDrag, rowPoint("dest")));
    EXPECT_FALSE(DropAt(listTarget, m_list, *listDrag, rowPoint("r3.txt")));
    // Gives a wrongly sent move half a second to show on the server before the two files are
    // checked.
    PumpUntil([] { return false; }, 500);
    EXPECT_TRUE(fs::exists(home + "/dest/l1.txt"));
    EXPECT_TRUE(fs::exists(home + "/r3.txt"));
    // The drag source is a global, so it is set back for the tests that follow in the same
    // process.
    g_dragSourceKind = 0;
}

// Four downloads into four folders, each compared with the full set of paths expected there. The
// number of queue tasks keeps growing through the test, so each wait names the total so far: 2, 3,
// 4 and 5.
TEST_P(RemoteOperationsServers, DownloadsOfTheListAndTheTreeArriveInTheChosenFolderOnly) {
    const std::string home = FtpHome();
    fs::create_directories(home + "/deep/deeper");
    std::ofstream(home + "/one.txt") << "first";
    std::ofstream(home + "/two.txt") << "second";
    std::ofstream(home + "/deep/three.txt") << "third";
    std::ofstream(home + "/deep/deeper/four.txt") << "fourth";
    // A legal name on the server that would be a path below another folder here.
    std::ofstream(home + "/deep/up\\..\\..\\x.txt") << "hostile";
    GiveToServer(home);
    HRBL_REQUIRE_PEER(StartServer());
    g_optFtpMaxConn = 1;
    win::HTREEITEM account = ConnectAndShow(ServerSite());
    const std::string root = TestRoot() + "/downloads";

    // The list: two files and a folder, started now.
    const std::string fromList = root + "/list";
    fs::create_directories(fromList);
    Select({"one.txt", "two.txt", "deep"});
    m_list->DownloadSelection(fromList, false);
    // Two tasks for three selected rows: the two files share one and the folder gets its own.
    // BuildDownloadFolders makes the same split further down.
    ASSERT_TRUE(PumpUntil([&] { return QueueRows() == 2 && QueueDone(); }, 20000)) << SessionLogs();
    // The exact set also catches strays. Read as a path from list/deep, the bad name goes to
    // deep/up, back to deep, back to list, and would leave an x.txt in list.
    EXPECT_EQ(TreeOf(fromList), (std::set<std::string>{"one.txt", "two.txt", "deep", "deep/three.txt", "deep/deeper",
                                                       "deep/deeper/four.txt"}));
    EXPECT_EQ(ReadFile(fromList + "/deep/deeper/four.txt"), "fourth");
    EXPECT_NE(SessionLogs().find("cannot be local file names"), std::string::npos) << SessionLogs();

    // The tree's "Select Download to..." on "<root>": into the chosen folder itself.
    ASSERT_TRUE(PumpUntil([&] { return Idle(account); }));
    const std::string fromTree = root + "/tree";
    fs::create_directories(fromTree);
    win::HTREEITEM serverRoot = m_tree->GetChildItem(account);
    ASSERT_NE(serverRoot, nullptr);
    // Here the folder is the tree's selected item and no drop target is set. Its contents then go
    // straight into the chosen folder.
    m_tree->SelectItem(serverRoot);
    Script(win::ModalKind::Dialog, "", {win::IDOK, {fromTree}});
    ASSERT_TRUE(m_tree->OnTreeCommand(kCmdDownloadTo));
    EXPECT_EQ(win::modal_testing::PendingScripts(), 0u);
    ASSERT_TRUE(PumpUntil([&] { return QueueRows() == 3 && QueueDone(); }, 20000)) << SessionLogs();
    EXPECT_EQ(TreeOf(fromTree), (std::set<std::string>{"one.txt", "two.txt", "deep", "deep/three.txt", "deep/deeper",
                                                       "deep/deeper/four.txt"}));
    // The chosen folder is remembered in the settings under "Download dir".
    EXPECT_EQ(TheApp().GetProfileString("APP", "Download dir", ""), fromTree);
    // Nothing landed beside the chosen folders.
    EXPECT_EQ(TreeOf(root).count("x.txt"), 0u);
    EXPECT_EQ(fs::exists(TestRoot() + "/x.txt"), false);

    // At once on a folder below: into a sub-folder of its name.
    const std::string intoSub = root + "/sub";
    fs::create_directories(intoSub);
    win::HTREEITEM deep = m_tree->FindItemByDisplayPath(m_tree->GetItemDisplayPath(serverRoot) + "\\deep");
    ASSERT_NE(deep, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return Idle(account); }));
    // The selected item is still "<root>" while "deep" is the drop target, so the result also
    // shows that the drop target comes first. Downloaded this way, the folder keeps its name below
    // the chosen one.
    m_tree->SelectDropTarget(deep);
    Script(win::ModalKind::Dialog, "", {win::IDOK, {intoSub}});
    ASSERT_TRUE(m_tree->OnTreeCommand(kCmdDownloadTo));
    m_tree->SelectDropTarget(nullptr);
    ASSERT_TRUE(PumpUntil([&] { return QueueRows() == 4 && QueueDone(); }, 20000)) << SessionLogs();
    EXPECT_EQ(TreeOf(intoSub), (std::set<std::string>{"deep", "deep/three.txt", "deep/deeper", "deep/deeper/four.txt"}));

    // Queued from the tree: a waiting row, nothing fetched yet.
    const std::string queued = root + "/queued";
    m_tree->SelectItem(m_tree->FindItemByDisplayPath(m_tree->GetItemDisplayPath(serverRoot) + "\\deep"));
    // Makes sure the selection has really moved on to "deep"; otherwise the command below would
    // queue the root.
    ASSERT_NE(m_tree->GetSelectedItem(), serverRoot);
    Script(win::ModalKind::Dialog, "", {win::IDOK, {queued}});
    ASSERT_TRUE(m_tree->OnTreeCommand(kCmdQueueDownloadTo));
    // Checked without pumping: the task is in the queue as soon as the command returns.
    EXPECT_EQ(QueueRows(), 5);
    int state = -1;
    std::string target;
    ASSERT_TRUE(LastQueueTask(state, target));
    EXPECT_NE(state, kQueueDone);
    EXPECT_EQ(target, queued); // the chosen folder itself
    // The target folder was never made by the test, and queueing must not fetch into it either.
    EXPECT_FALSE(fs::exists(queued + "/three.txt"));
}

// Covers the drop on a folder outside the client's own views. The request names the source list by
// its window handle and the local folder; which files are meant comes from the list's selection.
TEST_P(RemoteOperationsServers, ListItemsDroppedOnALocalFolderDownloadIntoIt) {
    const std::string home = FtpHome();
    std::ofstream(home + "/one.txt") << "first";
    std::ofstream(home + "/two.txt") << "second";
    GiveToServer(home);
    HRBL_REQUIRE_PEER(StartServer());
    g_optFtpMaxConn = 1;
    ConnectAndShow(ServerSite());
    const std::string into = TestRoot() + "/dropped";
    fs::create_directories(into);
    Select({"two.txt"});
    FtpDropDownload drop;
    drop.source = reinterpret_cast<win::LONG_PTR>(m_list->GetSafeHwnd());
    drop.localFolder = into;
    // True only says that the download was accepted. The files arrive later through the queue,
    // hence the wait.
    ASSERT_TRUE(DownloadFtpDrop(drop));
    ASSERT_TRUE(PumpUntil([&] { return QueueRows() == 1 && QueueDone(); }, 20000)) << SessionLogs();
    EXPECT_EQ(TreeOf(into), (std::set<std::string>{"two.txt"}));
    EXPECT_EQ(ReadFile(into + "/two.txt"), "second");
    // Another window's handle names no list of ours.
    drop.source += 1;
    EXPECT_FALSE(DownloadFtpDrop(drop));
}

// One of the three servers runs with explicit TLS, the other two without. The last argument turns
// each case's name into the end of the test's name.
INSTANTIATE_TEST_SUITE_P(Servers, RemoteOperationsServers,
                         ::testing::Values(OpsCase{"Pyftpdlib", PeerKind::Pyftpdlib, PeerTls::None},
                                           OpsCase{"VsftpdTls", PeerKind::Vsftpd, PeerTls::Explicit},
                                           OpsCase{"Proftpd", PeerKind::Proftpd, PeerTls::None}),
                         [](const ::testing::TestParamInfo<OpsCase>& info) { return std::string(info.param.name); });

// A listing of the list's own, without a server: what the list shows from
// any listing (the engine's parser drops such names before they get here).
class HandListing : public RemoteOperations {
protected:
    // Call it once in a test: a second call would start again at the head and lose the first
    // chain. It leaves all rows selected, so tests that need another selection clear it first. The
    // account is never connected.
    void Show(const std::vector<std::pair<std::string, bool>>& entries) {
        SiteInfo site = LoopbackSite(1, kFtpUser, kFtpPassword);
        site.ItemName = "Hand Site";
        m_account = m_tree->AddAccount(site, nullptr);
        m_folder = m_tree->AddRemoteFolderPath("/pub", m_account);
        ASSERT_NE(m_folder, nullptr);
        // The tail points at the place where the next entry has to be hooked in, which keeps the
        // given order without a special case for the first. Entries belong to the fixture from the
        // moment they are linked.
        FileEntry** tail = &m_handListing;
        for (const auto& [name, folder] : entries) {
            auto* entry = new FileEntry;
            // Must come before the fields are set, as it resets the entry.
            ClearFileEntry(entry);
            entry->Name = name;
            entry->IsFolder = folder ? 1 : 0;
            entry->Size = 7;
            *tail = entry;
            tail = &entry->Next;
        }
        auto* record = new ListingRecord;
        // The path ends in a slash, and names are simply added to it: "/pub/" and "sub" give the
        // "/pub/sub" that the tests expect.
        record->Path = "/pub/";
        record->TreeItem = m_folder;
        m_tree->ShowFolderListing(m_folder, m_handListing, record);
        // A missing row here would make the tests below prove nothing, so the rows are counted:
        // names unfit for local use are still shown.
        ASSERT_EQ(m_list->GetItemCount(), static_cast<int>(entries.size()));
        m_list->SetItemState(-1, win::LVIS_SELECTED, win::LVIS_SELECTED);
    }
    win::HTREEITEM m_account = nullptr;
    win::HTREEITEM m_folder = nullptr;
};

// The drop target takes its clock as a plain function pointer, which cannot carry state, so the
// time lives in a global that the test moves by hand.
std::uint64_t g_listClock = 0;
std::uint64_t ListClock() {
    return g_listClock;
}

TEST_F(HandListing, HoveringHighlightsTheRowAndScrollsAtTheEdgesAfterTheDelay) {
    std::vector<std::pair<std::string, bool>> entries;
    // 80 rows are far more than fit into a height of 200, so there is something to scroll.
    // Starting at 100 gives names of equal length, which sort in number order.
    for (int i = 0; i < 80; ++i)
        entries.push_back({"file" + std::to_string(100 + i) + ".txt", false});
    Show(entries);
    m_list->SetViewMode(1);
    m_list->GetWidget()->resize(400, 200);
    m_list->SetItemState(-1, 0, win::LVIS_SELECTED);
    auto* target = dynamic_cast<CRemoteListDropTarget*>(m_list->GetDropTarget());
    ASSERT_NE(target, nullptr);
    // Set before the first drag event, so that no time of the real clock gets into the delay.
    target->m_pNow = &ListClock;
    g_listClock = 1000;
    QWidget* widget = m_list->GetWidget();
    const int w = widget->width(), h = widget->height();
    auto* area = qobject_cast<QAbstractScrollArea*>(widget);
    ASSERT_NE(area, nullptr);

    // Points near an edge carry the inside bit plus one bit for the edge, a corner carries two
    // edge bits, and points outside carry none. With a view of 400 by 200, 397,197 is right and
    // bottom.
    struct Zone {
        win::POINT at;
        win::DWORD zone;
    } zones[] = {
        {{w / 2, h / 2}, CRemoteListDropTarget::kZoneInside},
        {{3, h / 2}, CRemoteListDropTarget::kZoneInside | CRemoteListDropTarget::kZoneLeft},
        {{w - 3, h / 2}, CRemoteListDropTarget::kZoneInside | CRemoteListDropTarget::kZoneRight},
        {{w / 2, 2}, CRemoteListDropTarget::kZoneInside | CRemoteListDropTarget::kZoneTop},
        {{w - 3, h - 3},
         CRemoteListDropTarget::kZoneInside | CRemoteListDropTarget::kZoneRight | CRemoteListDropTarget::kZoneBottom},
        {{-4, 20}, 0},
        {{w + 5, h / 2}, 0},
    };
    for (const Zone& z : zones)
        EXPECT_EQ(target->ZoneOf(z.at), z.zone) << z.at.x << "," << z.at.y;

    QMimeData mime;
    mime.setData(win::kMimeUriList, QByteArray("file:///tmp/x\r\n"));
    win::COleDataObject data(&mime);
    const win::POINT middle{w / 2, h / 2};
    EXPECT_EQ(target->OnDragEnter(m_list, &data, win::MK_LBUTTON, middle), win::DROPEFFECT_COPY);
    // The row under the pointer is asked of the list itself, so the check does not depend on the
    // row height.
    const int row = m_list->HitTest(middle);
    ASSERT_GE(row, 0);
    EXPECT_EQ(target->GetDropRow(), row);
    EXPECT_TRUE(m_list->GetItemState(row, win::LVIS_DROPHILITED) & win::LVIS_DROPHILITED);

    // The bottom edge: the scroll bit at once, a line per drag-over only
    // after 200 ms.
    const win::POINT bottom{w / 2, h - 3};
    QScrollBar* bar = area->verticalScrollBar();
    const int start = bar->value();
    // This first hover at the edge starts the delay, at clock 1000.
    EXPECT_EQ(target->OnDragOver(m_list, &data, win::MK_LBUTTON, bottom), win::DROPEFFECT_COPY | win::DROPEFFECT_SCROLL);
    // Clock 1150: 150 ms at the edge, still below the 200.
    g_listClock += 150;
    target->OnDragOver(m_list, &data, win::MK_LBUTTON, bottom);
    EXPECT_EQ(bar->value(), start) << "not before the delay";
    // Clock 1250: 250 ms at the edge, so the next hover scrolls.
    g_listClock += 100;
    target->OnDragOver(m_list, &data, win::MK_LBUTTON, bottom);
    const int once = bar->value();
    EXPECT_GT(once, start);
    // The clock has not moved since the last hover, yet the list scrolls again: the delay is
    // waited for once per stay at the edge and not before each line.
    target->OnDragOver(m_list, &data, win::MK_LBUTTON, bottom);
    EXPECT_GT(bar->value(), once) << "on every further drag-over";
    // Away from the edge it stops; leaving clears the highlight.
    const int stopped = bar->value();
    // Far more than the delay passes, so a scroll still pending from the edge would show in the
    // two hovers that follow.
    g_listClock += 500;
    target->OnDragOver(m_list, &data, win::MK_LBUTTON, middle);
    target->OnDragOver(m_list, &data, win::MK_LBUTTON, win::POINT{middle.x + 1, middle.y});
    EXPECT_EQ(bar->value(), stopped);
    // Kept before leaving, because afterwards the target answers -1 and the row whose highlight
    // must be gone would be unknown.
    const int highlighted = target->GetDropRow();
    ASSERT_GE(highlighted, 0);
    target->OnDragLeave(m_list);
    EXPECT_EQ(target->GetDropRow(), -1);
    EXPECT_FALSE(m_list->GetItemState(highlighted, win::LVIS_DROPHILITED) & win::LVIS_DROPHILITED);
}

TEST_F(HandListing, UnsafeNamesAreLoggedAndNeverBecomeDownloadRecords) {
    // Four names that cannot be used here, as files and as folders and with both kinds of slash,
    // mixed with three good ones.
    Show({{"../x", false}, {"a/b", false}, {"..", true}, {"a\\b", true}, {"ok.txt", false}, {"two.txt", false},
          {"sub", true}});
    // Only builds records for the queue; nothing is fetched. The caller owns the chain and frees
    // it with FreeFolderList.
    FolderEntry* records = m_list->BuildDownloadFolders("/dl");
    ASSERT_NE(records, nullptr);
    // The files first, in one record; then the folder.
    EXPECT_EQ(records->Direction, 1);
    EXPECT_EQ(records->Recursive, 0);
    EXPECT_EQ(records->SourcePath, "/pub/");
    EXPECT_EQ(records->TargetPath, "/dl");
    std::vector<std::string> files;
    for (FileEntry* file = records->Files; file; file = file->Next)
        files.push_back(file->Name);
    EXPECT_EQ(files, (std::vector<std::string>{"ok.txt", "two.txt"}));
    ASSERT_NE(records->Next, nullptr);
    // A folder's contents are not known yet, so its record asks for a listing first and goes down
    // into sub-folders. The record for the files has its names already and does not recurse.
    EXPECT_EQ(records->Next->Recursive, 1);
    EXPECT_EQ(records->Next->NeedsListing, 1);
    // The source already ends in a slash and the target does not: "/pub/" gives "/pub/sub" and
    // "/dl" gives "/dl/sub", neither with a double or a missing slash.
    EXPECT_EQ(records->Next->SourcePath, "/pub/sub");
    EXPECT_EQ(records->Next->TargetPath, "/dl/sub");
    EXPECT_EQ(records->Next->Next, nullptr);
    FreeFolderList(records);
    const std::string log = SessionLogs();
    // The line break belongs to the search: without it the line for "../x" would also satisfy the
    // search for "..".
    for (const char* name : {"../x", "a/b", "..", "a\\b"})
        EXPECT_NE(log.find("skipped: " + std::string(name) + "\n"), std::string::npos) << name << "\n" << log;

    // Nothing but unsafe names: no record at all.
    m_list->SetItemState(-1, 0, win::LVIS_SELECTED);
    m_list->SetItemState(Row("../x"), win::LVIS_SELECTED, win::LVIS_SELECTED);
    // Null and not an empty record, so a caller has to expect it when nothing usable is selected.
    EXPECT_EQ(m_list->BuildDownloadFolders("/dl"), nullptr);
}

TEST_F(HandListing, ATreeFolderWhoseNameIsALocalPathIsNotDownloaded) {
    Show({{"ok.txt", false}});
    win::HTREEITEM up = m_tree->AddRemoteFolderPath("/pub/..\\..\\x", m_account);
    ASSERT_NE(up, nullptr);
    // On the server only the slash separates folders, so the backslashes stay part of one name.
    // This makes sure that the tree really holds that name before the commands are tried.
    ASSERT_EQ(m_tree->GetItemText(up), "..\\..\\x");
    m_tree->SelectDropTarget(up);
    g_optDownloadType = 2;
    g_optDownloadFolder = TestRoot() + "/dl";
    m_tree->OnTreeCommand(kCmdDownload);
    m_tree->OnTreeCommand(kCmdQueueDownload);
    // Neither the immediate nor the queued command may leave a task. The log line checked next
    // shows that the folder was skipped and not just overlooked.
    EXPECT_EQ(QueueRows(), 0);
    EXPECT_NE(SessionLogs().find("skipped: ..\\..\\x\n"), std::string::npos) << SessionLogs();
    EXPECT_FALSE(fs::exists(TestRoot() + "/x"));
}

TEST_F(HandListing, RightsRefuseEveryCommandTheyCover) {
    Show({{"ok.txt", false}, {"sub", true}});
    g_optDownloadType = 2;
    g_optDownloadFolder = TestRoot() + "/dl";
    // This is the tree's own record, so the rights set through it count at once. The account is
    // not connected, so the refusals below come from these rights and not from a server.
    SiteInfo* site = m_tree->GetSiteRecord(m_account);
    site->Rights = kRightNoDownload | kRightNoRawCommand;
    struct Case {
        const char* where;
        win::UINT id;
        const char* message;
    };
    const Case cases[] = {
        {"list", kCmdDownload, "There is no download permission."},
        {"list", kCmdQueueDownload, "There is no download permission."},
        {"list", kCmdDelete, "There is no permission for FTP command."},
        {"list", kCmdMoveTo, "There is no permission for FTP command."},
        {"list", kCmdChmod, "There is no permission for FTP command."},
        {"tree", kCmdDownload, "There is no download permission."},
        {"tree", kCmdQueueDownload, "There is no download permission."},
        {"tree", kCmdDownloadTo, "There is no download permission."},
        {"tree", kCmdQueueDownloadTo, "There is no download permission."},
        {"tree", kCmdNewRemoteFolder, "There is no permission for FTP command."},
        {"tree", kCmdDelete, "There is no permission for FTP command."},
    };
    // The tree's cases act on this drop target and the list's cases on the selection below. Both
    // must be there, or a command could stop for want of something to work on.
    m_tree->SelectDropTarget(m_folder);
    m_list->SetItemState(-1, win::LVIS_SELECTED, win::LVIS_SELECTED);
    for (const Case& c : cases) {
        Script(win::ModalKind::MessageBox, c.message, {win::IDOK, {}});
        if (std::string(c.where) == "list")
            m_list->OnListCommand(c.id);
        else
            m_tree->OnTreeCommand(c.id);
        // The refusal was shown with exactly this text if the script has been used up.
        EXPECT_EQ(win::modal_testing::PendingScripts(), 0u) << c.where << " " << c.id;
        // Drops an answer that was not used, so that one failing case does not spoil the next.
        win::modal_testing::Reset();
    }
    EXPECT_EQ(QueueRows(), 0);
}

TEST_F(HandListing, MarksFollowTheTagListAndSelectMarkedSelectsExactlyThem) {
    Show({{"a", false}, {"b", false}, {"c", false}});
    m_list->SetItemState(-1, 0, win::LVIS_SELECTED);
    m_list->SetItemState(Row("a"), win::LVIS_SELECTED, win::LVIS_SELECTED);
    m_list->SetItemState(Row("c"), win::LVIS_SELECTED, win::LVIS_SELECTED);
    ASSERT_TRUE(m_list->OnListCommand(kCmdMark));
    // Tags are kept by the display path in the tree, which includes the account's name, and not by
    // the path on the server.
    const std::string folder = m_tree->GetItemDisplayPath(m_folder);
    EXPECT_TRUE(IsFtpPathTagged(folder, "a"));
    EXPECT_FALSE(IsFtpPathTagged(folder, "b"));
    EXPECT_TRUE(IsFtpPathTagged(folder, "c"));

    m_list->SetItemState(-1, 0, win::LVIS_SELECTED);
    ASSERT_TRUE(m_list->OnListCommand(kCmdSelectMarked));
    EXPECT_EQ(m_list->GetSelectedCount(), 2u);
    EXPECT_EQ(m_list->GetItemState(Row("b"), win::LVIS_SELECTED), 0u);

    // Toggle on a fully marked selection unmarks it; Clear All Marks leaves the tag list.
    m_list->SetItemState(Row("a"), 0, win::LVIS_SELECTED);
    // Only "c" is left selected, and it is marked, so the toggle takes its mark away. "a" is no
    // longer selected and keeps its own.
    ASSERT_TRUE(m_list->OnListCommand(kCmdToggleMark));
    EXPECT_FALSE(IsFtpPathTagged(folder, "c"));
    EXPECT_TRUE(IsFtpPathTagged(folder, "a"));
    // The options page's Clear FTP Marks, through the client's services:
    // no row shows a mark any more.
    FtpClient().UnmarkSelected();
    // The mark on the row and the tag in the list are two separate states: the first is cleared
    // here while the second stays.
    EXPECT_FALSE(m_list->GetRowEntry(Row("a"))->Marked);
    EXPECT_TRUE(IsFtpPathTagged(folder, "a"));
    // All rows are selected first, so the command also has to take a selection away: with no row
    // marked, none may be left.
    m_list->SetItemState(-1, win::LVIS_SELECTED, win::LVIS_SELECTED);
    ASSERT_TRUE(m_list->OnListCommand(kCmdSelectMarked));
    EXPECT_EQ(m_list->GetSelectedCount(), 0u);
    // The tag on "a" is the last one standing; it is taken out so that it does not reach other
    // tests.
    RemoveFtpTag(FtpTagPath(folder, "a"));
}

TEST_F(HandListing, TheAccountsDefaultAndSynchronizedFoldersComeFromTheListAndTheTree) {
    Show({{"file.txt", false}, {"sub", true}});
    SiteInfo* site = m_tree->GetSiteRecord(m_account);
    // Starts at true, so the false expected below has to come from the update handler.
    win::BOOL enabled = win::TRUE;
    int check = -1;
    Select({"file.txt"});
    ASSERT_TRUE(m_list->OnUpdateListCommand(kCmdSetDefaultFtpFolder, enabled, check));
    EXPECT_FALSE(enabled); // a file is no folder to start in
    // The command is sent although it is disabled: it must refuse a file by itself and leave the
    // site as it was.
    m_list->OnListCommand(kCmdSetDefaultFtpFolder);
    EXPECT_EQ(site->RemoteFolder, "");

    Select({"sub"});
    ASSERT_TRUE(m_list->OnListCommand(kCmdSetDefaultFtpFolder));
    EXPECT_EQ(site->RemoteFolder, "/pub/sub");
    EXPECT_EQ(site->Host, "127.0.0.1/pub/sub");

    // Pairs are appended each time, even when the folder is listed already.
    m_tree->SelectDropTarget(m_folder);
    ASSERT_TRUE(m_tree->OnTreeCommand(kCmdSetSyncFolders));
    ASSERT_TRUE(m_tree->OnTreeCommand(kCmdSetSyncFolders));
    // Each entry is closed by a bar, so two runs give two entries. The local list gets one entry
    // for each remote one, which keeps the two in step.
    EXPECT_EQ(site->SyncRemoteFolders, "/pub/|/pub/|");
    EXPECT_EQ(std::count(site->SyncLocalFolders.begin(), site->SyncLocalFolders.end(), '|'), 2);
    m_tree->SelectDropTarget(nullptr);
}

// A server that lists names which would be paths here.
class HostileListing : public RemoteOperations {};

// Works through the engine's real parser, unlike the hand-made listings above. The server is a
// script: the steps up to the listing are written down in the order in which the engine sends its
// commands at login.
TEST_F(HostileListing, NamesThatArePathsHereReachNoDownload) {
    ScriptedFtpServer server;
    server.Reply("220 ready");
    server.ExpectVerb("USER").Reply("331 Password required");
    server.ExpectVerb("PASS").Reply("230 Logged in");
    server.ExpectVerb("SYST").Reply("215 UNIX Type: L8");
    server.ExpectVerb("REST").Reply("350 Restarting at 0");
    server.ExpectVerb("FEAT").Reply("211-Features:\r\n SIZE\r\n211 End");
    server.ExpectVerb("PWD").Reply("257 \"/\" is the current directory");
    server.ExpectVerb("TYPE").Reply("200 Type set");
    server.ExpectPasv().ExpectVerb("LIST").Reply("150 Here it comes").DataConnect();
    // Six entries: "ok.txt" and "sub" are usable, "../x", "a/b" and "../up" are not, and ".." is
    // the usual entry for the parent folder.
    server.DataSend("-rw-r--r--   1 o g   5 Jan  5  2001 ../x\r\n"
                    "-rw-r--r--   1 o g   5 Jan  5  2001 a/b\r\n"
                    "drwxr-xr-x   2 o g   5 Jan  5  2001 ..\r\n"
                    "drwxr-xr-x   2 o g   5 Jan  5  2001 ../up\r\n"
                    "-rw-r--r--   1 o g   5 Jan  5  2001 ok.txt\r\n"
                    "drwxr-xr-x   2 o g   5 Jan  5  2001 sub\r\n");
    server.DataClose().Reply("226 Done");
    server.Silence();
    server.Start();
    SiteInfo site = LoopbackSite(server.Port(), "me", "pw");
    site.ItemName = "Hostile";
    win::HTREEITEM account = m_tree->AddAccount(site, nullptr);
    m_tree->ConnectAccount(account);
    ASSERT_TRUE(PumpUntil([&] { return Idle(account) && Row("ok.txt") >= 0; }));
    // Of the six entries two are shown. The log counts three left out and not four, because ".."
    // is dropped without being counted.
    EXPECT_EQ(RowNames().size(), 2u) << ::testing::PrintToString(RowNames());
    EXPECT_NE(SessionLogs().find("Left out 3 listed names"), std::string::npos) << SessionLogs();

    // Everything the list shows, queued: only the safe names are in the tasks.
    const std::string local = TestRoot() + "/hostile";
    m_list->SetItemState(-1, win::LVIS_SELECTED, win::LVIS_SELECTED);
    m_list->DownloadSelection(local, true);
    // One task for the file and one for the folder, in this order, so the last task is the one for
    // "sub".
    EXPECT_EQ(QueueRows(), 2);
    int state = -1;
    std::string target;
    ASSERT_TRUE(LastQueueTask(state, target));
    EXPECT_EQ(target, local + "/sub");
    // Queued tasks have not started, so not even the target folder is made.
    EXPECT_FALSE(fs::exists(local));
    // Looks at all commands the server received, from login on: no name with ".." may come back to
    // it in a command.
    for (const std::string& command : server.Commands())
        EXPECT_EQ(command.find(".."), std::string::npos) << command;
}

} // namespace
} // namespace hrbl::testing
