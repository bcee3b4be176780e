// The FTP browser bar and the remote file list against real servers: a
// folder's listing shown with its texts, sorted with folders first and
// browsed two levels down; a file opened into the private folder; the
// shown folder listed again after a change made from the tree; the address
// box connecting to a typed address and keeping its history; and, against
// scripted servers, sizes above 4 GiB and a hostile listing that must not
// reach anything outside the private folder.
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>

#include "core/app.h"
#include "core/mainframe.h"
#include "core/options.h"
#include "filemanager/viewoptions.h"
#include "ftpclient/accountstree.h"
#include "ftpclient/clientservices.h"
#include "ftpclient/ftpbrowserbar.h"
#include "ftpclient/opendownloadfolder.h"
#include "ftpclient/remotelist.h"
#include "ftpclient/services.h"
#include "ftpengine/asyncrequestdata.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/ftpthread.h"
#include "ftpengine/progressdlg.h"
#include "ftpengine/progressthread.h"
#include "platform/base/commondialogs.h"
#include "platform/base/modal.h"
#include "platform/ui/tests/uitestsupport.h"
#include "shared/ftpmessages.h"
#include "tests/support/enginesession.h"
#include "tests/support/mainwindowstandin.h"
#include "tests/support/peers.h"
#include "tests/support/scriptedftp.h"

namespace hrbl::testing {
namespace {

namespace fs = std::filesystem;
using win::modal_testing::Script;

class RemoteBrowsing : public ::testing::Test {
protected:
    // The order matters: options and the two global flags are reset before the bar is built, so
    // nothing left by an earlier test shapes it, and g_hMainWnd is set before the client is
    // installed.
    void SetUp() override {
        // Qt widgets cannot be created without an application object, so this comes before the
        // window and the bar.
        EnsureGuiApp();
        CBriskBApp& app = TheApp();
        app.SetRegistryKey("Orvane");
        app.m_pszProfileName = "Harborline";
        ResetProgramOptions();
        g_bQuietMode = 0;
        g_bShuttingDown = 0;
        m_window = std::make_unique<MainWindowStandIn>();
        g_hMainWnd = m_window->Hwnd();
        InstallFtpClient();
        MakeBar();
    }
    // Takes down in reverse order. The bar goes while the services and main window still exist,
    // and g_hMainWnd is cleared before the window it names is destroyed.
    void TearDown() override {
        CloseBar();
        SetFtpClientServices(nullptr);
        g_hMainWnd = nullptr;
        m_window.reset();
        ResetProgramOptions();
    }
    // An ASSERT that fails here leaves only this method, but googletest skips the test body after
    // a fatal failure in SetUp, so no test starts with null pointers.
    void MakeBar() {
        ASSERT_TRUE(FtpClient().CreateFtpBar(nullptr));
        m_bar = TheFtpBrowserBar();
        ASSERT_NE(m_bar, nullptr);
        m_tree = m_bar->Tree();
        m_list = m_bar->List();
        // Accounts are added as children of this root, so it has to be there before a test calls
        // AddAccount.
        m_tree->InsertRootItem();
        FtpClient().LoadRecentAddresses();
    }
    // Can be called twice: the restart test calls it itself and TearDown calls it again. The
    // pointers are nulled for that reason, and m_tree is tested because MakeBar may have failed
    // before setting it.
    void CloseBar() {
        if (m_tree) {
            // Closing comes first and waiting second, both before the bar is destroyed, so that no
            // connection thread is left running when the tree goes.
            m_tree->CloseAllConnections();
            m_tree->WaitForConnectionThreads();
        }
        FtpClient().DestroyFtpBar();
        m_bar = nullptr;
        m_tree = nullptr;
        m_list = nullptr;
    }

    SiteInfo Site(int port, const std::string& user = kFtpUser, const std::string& password = kFtpPassword) {
        SiteInfo site = LoopbackSite(port, user, password);
        site.ItemName = "Test Site";
        return site;
    }
    // Looks at the account's first connection, number 0. It is false while there is no engine yet,
    // so it can be polled right after ConnectAccount. Being idle does not prove that a listing was
    // shown, so waits that need one also test the path or the rows.
    bool Idle(win::HTREEITEM account) {
        RERUThread* engine = m_tree->GetFTPThread(account, 0);
        return engine && engine->IsConnected() && !engine->IsBusy();
    }
    // Names come in display order, so comparing the whole vector checks the sorting as well as the
    // contents.
    std::vector<std::string> RowNames() {
        std::vector<std::string> names;
        for (int row = 0; row < m_list->GetItemCount(); ++row)
            names.push_back(m_list->GetItemText(row, kRemoteColumnName));
        return names;
    }
    // The match is exact, including case, and -1 means no such row. A row number holds only until
    // the next sort or listing, so look it up again after either.
    int Row(const std::string& name) {
        for (int row = 0; row < m_list->GetItemCount(); ++row)
            if (m_list->GetItemText(row, kRemoteColumnName) == name)
                return row;
        return -1;
    }
    // Connected and showing the folder at path.
    win::HTREEITEM ConnectAndShow(const SiteInfo& site, const std::string& path = "/") {
        win::HTREEITEM account = m_tree->AddAccount(site, nullptr);
        m_tree->ConnectAccount(account);
        // EXPECT is used because googletest's ASSERT macros need a function that returns void.
        // After a timeout the account is still returned and the test goes on.
        EXPECT_TRUE(PumpUntil([&] { return Idle(account) && m_list->GetCurrentRemotePath() == path; }))
            << m_list->GetCurrentRemotePath();
        return account;
    }

    // Owned here, and has to outlive the bar; TearDown resets it last of the two.
    std::unique_ptr<MainWindowStandIn> m_window;
    CBriskFTPTreeView* m_bar = nullptr;
    RERUTreeView* m_tree = nullptr;
    RERUView* m_list = nullptr;
};

// Folders of odd names, a link, sub-folders two levels deep and a text file.
void ServeOddTree() {
    const std::string home = FtpHome();
    fs::create_directories(home + "/docs/inner");
    fs::create_directories(home + "/with blank");
    // A leading dash is a name that a listing command could mistake for an option.
    fs::create_directories(home + "/-dash");
    // The two escapes are the UTF-8 bytes of one letter. A hex escape takes every hex digit that
    // follows, and it ends here because r is not one; a name going on with a to f would need a
    // split literal.
    fs::create_directories(home + "/\xc3\xa4rger");
    // 21 characters and the newline make the 22 bytes that the size column is checked against.
    std::ofstream(home + "/readme.txt") << "hello from the server\n";
    std::ofstream(home + "/docs/inner/deep.txt") << "two levels down\n";
    // The unnamed stream is closed at the end of the statement, so the file is complete before it
    // is handed to the server.
    std::ofstream(home + "/Zebra.bin") << std::string(3000, 'z');
    // The target is relative, so the link resolves beside itself whatever directory the server
    // presents as its root.
    fs::create_symlink("readme.txt", home + "/link.txt");
    // Comes last so that everything created above is already there when the tree is handed over.
    GiveToServer(home);
}

// Adds the server kind as a parameter, so each TEST_P below runs once for every server in the
// instantiation.
class RemoteBrowsingServers : public RemoteBrowsing, public ::testing::WithParamInterface<ServerCase> {};

TEST_P(RemoteBrowsingServers, AFolderShowsItsEntriesSortsFoldersFirstAndBrowsesTwoLevels) {
    ServeOddTree();
    TestPeer server(GetParam().kind);
    HRBL_REQUIRE_PEER(server.Start());
    win::HTREEITEM account = ConnectAndShow(Site(server.Port()));

    std::vector<std::string> names = RowNames();
    // Four folders, two files and the link make seven. Stopping here keeps the test from using row
    // -1 when the listing is short; surplus rows fail the exact comparison further down.
    ASSERT_GE(names.size(), 7u) << ::testing::PrintToString(names);
    // Name ascending: the folders first, each part in name order (a link
    // counts as the engine takes it).
    const bool linkIsFolder = m_list->GetRowEntry(Row("link.txt"))->IsFolder != 0;
    std::vector<std::string> folders = {"-dash", "docs", "with blank", "\xc3\xa4rger"};
    std::vector<std::string> files = {"readme.txt", "Zebra.bin"};
    (linkIsFolder ? folders : files).push_back("link.txt");
    // Letter case is ignored. The dash (0x2D) sorts before the letters and the byte 0xC3 after
    // them, which gives -dash, docs, with blank and then the UTF-8 name, with link.txt after docs
    // if it counts as a folder.
    std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
        return ::strcasecmp(a.c_str(), b.c_str()) < 0;
    });
    // Ignoring case puts readme.txt before Zebra.bin; a plain byte comparison would put the
    // capital Z (0x5A) before r (0x72).
    std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
        return ::strcasecmp(a.c_str(), b.c_str()) < 0;
    });
    std::vector<std::string> expected = folders;
    expected.insert(expected.end(), files.begin(), files.end());
    EXPECT_EQ(names, expected);

    const int readme = Row("readme.txt");
    EXPECT_EQ(m_list->GetItemText(readme, kRemoteColumnSize), "22");
    // Only the type character is compared, because the permission letters may differ between
    // servers.
    EXPECT_EQ(m_list->GetItemText(readme, kRemoteColumnAttributes).substr(0, 1), "-");
    EXPECT_FALSE(m_list->GetItemText(readme, kRemoteColumnModified).empty());
    EXPECT_FALSE(m_list->GetItemText(readme, kRemoteColumnOwner).empty());
    EXPECT_FALSE(m_list->GetItemText(readme, kRemoteColumnType).empty());
    const int docs = Row("docs");
    // A folder's size cell is blank even when the server lists a size for it; that size still
    // counts in the totals, as the 4 GiB test shows.
    EXPECT_EQ(m_list->GetItemText(docs, kRemoteColumnSize), "");
    EXPECT_EQ(m_list->GetItemText(docs, kRemoteColumnType), RemoteFolderTypeText());
    EXPECT_EQ(m_list->GetItemText(docs, kRemoteColumnAttributes).substr(0, 1), "d");
    EXPECT_EQ(m_list->GetTotals().count, names.size());

    // Reversed: the folders come last.
    m_list->OnListCommand(kCmdSortReverse);
    names = RowNames();
    // Reversing flips the whole order and not just each part, so the last row is the folder that
    // came first before.
    EXPECT_EQ(names.back(), folders.front());
    // The command is a toggle: this second call restores the ascending order before the sort by
    // size.
    m_list->OnListCommand(kCmdSortReverse);
    // By size: the 3000-byte file after the 22-byte one.
    m_list->SortByColumn(kRemoteColumnSize);
    EXPECT_LT(Row("readme.txt"), Row("Zebra.bin"));
    m_list->SortByColumn(kRemoteColumnName);

    // The caption and the address history follow the shown folder.
    EXPECT_NE(m_bar->GetCaptionText().find(" FTP Browser - "), std::string::npos);
    EXPECT_EQ(m_bar->AddressBox().GetItemText(0), m_tree->GetItemDisplayPath(account));

    // Two levels down by double-clicking folder rows.
    m_list->OpenItem(Row("docs"));
    ASSERT_TRUE(PumpUntil([&] { return Idle(account) && m_list->GetCurrentRemotePath() == "/docs"; }))
        << m_list->GetCurrentRemotePath();
    // The exact comparison also shows that the rows of the parent folder are gone and that no dot
    // entries are listed.
    EXPECT_EQ(RowNames(), std::vector<std::string>{"inner"});
    m_list->OpenItem(Row("inner"));
    ASSERT_TRUE(PumpUntil([&] { return Idle(account) && m_list->GetCurrentRemotePath() == "/docs/inner"; }));
    EXPECT_EQ(RowNames(), std::vector<std::string>{"deep.txt"});
    // Up one level from the toolbar: the folder above, from the cache.
    win::SendMessage(m_bar->GetSafeHwnd(), win::WM_COMMAND, kCmdUpOneLevel, 0);
    // Idle is not part of this wait, since a folder shown from the cache needs no answer from the
    // server.
    ASSERT_TRUE(PumpUntil([&] { return m_list->GetCurrentRemotePath() == "/docs"; }));
    // A listing tells "Fresh" before the list shows it: told later, it would
    // cover the totals the list puts into the same status pane.
    auto* entry = new FileEntry;
    // A listing made by hand, for a file the server does not have. Entry and record are allocated
    // here but not deleted: they are handed over with the message, so the test must not use them
    // afterwards.
    entry->Name = "late.txt";
    entry->Size = 5;
    auto* record = new ListingRecord;
    record->Path = "/docs/inner";
    record->TreeItem = account;
    // The window keeps the messages of the real listings too, so the count is taken right before
    // and exactly one more is expected.
    const std::size_t states = m_window->Received(WM_FTP_LISTING_STATE).size();
    // SendMessage returns after the tree has handled the message, so the checks below need no
    // pumping.
    win::SendMessage(m_tree->GetSafeHwnd(), WM_FTP_LISTING, reinterpret_cast<win::WPARAM>(entry),
                     reinterpret_cast<win::LPARAM>(record));
    const auto after = m_window->Received(WM_FTP_LISTING_STATE);
    ASSERT_EQ(after.size(), states + 1);
    EXPECT_EQ(after.back().wParam, 0u);
    // The list was at /docs, so the new listing both moved it and replaced the deep.txt shown for
    // this folder earlier.
    EXPECT_EQ(m_list->GetCurrentRemotePath(), "/docs/inner");
    EXPECT_EQ(RowNames(), std::vector<std::string>{"late.txt"});
}

TEST_P(RemoteBrowsingServers, AFolderOfTwentyThousandEntriesIsShownWhole) {
    const std::string home = FtpHome() + "/many";
    fs::create_directories(home);
    // The numbers 100000 to 119999 all have six digits, so name order equals number order, and the
    // first and last rows can be checked by name.
    for (int i = 0; i < 20000; ++i)
        std::ofstream(home + "/f" + std::to_string(100000 + i) + ".dat");
    GiveToServer(FtpHome());
    TestPeer server(GetParam().kind);
    HRBL_REQUIRE_PEER(server.Start());
    SiteInfo site = Site(server.Port());
    // The start folder is given by appending its path to the host.
    site.Host += "/many";
    win::HTREEITEM account = m_tree->AddAccount(site, nullptr);
    m_tree->ConnectAccount(account);
    // Waits for the full count under a longer limit than the default one, which is why
    // ConnectAndShow is not used here.
    ASSERT_TRUE(PumpUntil([&] { return Idle(account) && m_list->GetItemCount() == 20000; }, 60000))
        << m_list->GetItemCount();
    EXPECT_EQ(m_list->GetItemText(0, kRemoteColumnName), "f100000.dat");
    EXPECT_EQ(m_list->GetItemText(19999, kRemoteColumnName), "f119999.dat");
    EXPECT_EQ(m_list->GetTotals().count, 20000u);
}

TEST_P(RemoteBrowsingServers, AnOpenedFileIsDownloadedIntoThePrivateFolderAndReplacedWhenOpenedAgain) {
    ServeOddTree();
    TestPeer server(GetParam().kind);
    HRBL_REQUIRE_PEER(server.Start());
    win::HTREEITEM account = ConnectAndShow(Site(server.Port()));
    const std::string base = OpenDownloadBase();
    ASSERT_FALSE(base.empty());

    // Folders and empty files are never opened.
    m_list->OpenRemoteFile(Row("docs"), kOpenByType);
    // Nothing has been opened before this point, so an empty path shows that the call for the
    // folder started no download.
    EXPECT_EQ(m_list->GetOpenDownloadPath(), "");

    // The preview command works on the selected row. The selection is made once and serves the two
    // later previews as well.
    m_list->SetItemState(Row("readme.txt"), win::LVIS_SELECTED, win::LVIS_SELECTED);
    ASSERT_TRUE(m_list->OnListCommand(kCmdPreview));
    ASSERT_TRUE(m_window->WaitFor(WM_FTP_OPEN_DOWNLOADED));
    const std::string local = m_window->Received(WM_FTP_OPEN_DOWNLOADED).back().text1;
    EXPECT_EQ(local, base + "/readme.txt");
    EXPECT_EQ(m_list->GetOpenDownloadPath(), local);
    std::ifstream in(local);
    // The empty braces stand for a default iterator, which marks the end of the stream.
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "hello from the server\n");
    struct stat info {};
    ASSERT_EQ(::stat(base.c_str(), &info), 0);
    // The mask drops the file type bits. 0700 leaves the folder to its owner, with no access for
    // group or others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The session stays; the download's progress dialog goes when it is done.
    ASSERT_TRUE(PumpUntil([&] { return Idle(account); }));
    // The connection keeps its dialog object after the download; it is hidden, not destroyed, so
    // the pointer must still be there.
    const CProgressDlg* dialog = m_tree->GetConnection(account, 0)->GetDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->IsWindowVisible());

    // Again: the earlier copy goes first, the new one comes down.
    std::ofstream(local) << "stale";
    m_list->OnListCommand(kCmdPreview);
    // The message of the first download is still recorded, so this waits for two in all.
    ASSERT_TRUE(m_window->WaitFor(WM_FTP_OPEN_DOWNLOADED, 2));
    // Read under the same path as before, which shows that the new copy took the old name and not
    // a numbered one.
    std::ifstream again(local);
    std::string second((std::istreambuf_iterator<char>(again)), {});
    EXPECT_EQ(second, "hello from the server\n");

    // No download right: the user is told, nothing is fetched.
    m_tree->GetSiteRecord(account)->Rights |= kRightNoDownload;
    ASSERT_TRUE(PumpUntil([&] { return Idle(account); }));
    // Answers are queued before the command, because a modal box would otherwise wait for a user.
    Script(win::ModalKind::MessageBox, "There is no download permission.", {win::IDOK, {}});
    m_list->OnListCommand(kCmdPreview);
    // No script left means that the box was shown and took its answer; without this check a
    // missing message would pass unnoticed.
    EXPECT_EQ(win::modal_testing::PendingScripts(), 0u);
}

TEST_P(RemoteBrowsingServers, AChangeMadeFromTheTreeListsTheShownFolderAgain) {
    ServeOddTree();
    TestPeer server(GetParam().kind);
    HRBL_REQUIRE_PEER(server.Start());
    win::HTREEITEM account = ConnectAndShow(Site(server.Port()));
    ASSERT_GE(Row("docs"), 0);

    // A new folder made from the tree appears in the list by itself.
    win::HTREEITEM root = m_tree->GetChildItem(account);
    ASSERT_NE(root, nullptr);
    // The new folder is created below the selected item, here the account's root folder.
    m_tree->SelectItem(root);
    Script(win::ModalKind::Dialog, "Get Folder Name", {win::IDOK, {"made here"}});
    m_tree->OnTreeCommand(kCmdNewRemoteFolder);
    // The row can appear only when the folder has been listed again, since nothing in the test
    // refreshes the list.
    ASSERT_TRUE(PumpUntil([&] { return Idle(account) && Row("made here") >= 0; })) << ::testing::PrintToString(RowNames());

    // Renamed from the tree: the list shows the new name.
    win::HTREEITEM made = m_tree->FindItemByDisplayPath(m_tree->GetItemDisplayPath(root) + "\\made here");
    // Items are found by display path, whose levels are joined with backslashes, while the list
    // reports remote paths with slashes.
    ASSERT_NE(made, nullptr);
    m_tree->RenameRemoteFolder(made, "renamed");
    // Both names are tested, so a list that shows the old and the new one together does not pass.
    ASSERT_TRUE(PumpUntil([&] { return Idle(account) && Row("renamed") >= 0 && Row("made here") < 0; }))
        << ::testing::PrintToString(RowNames());

    // Deleted from the tree: gone from the list.
    made = m_tree->FindItemByDisplayPath(m_tree->GetItemDisplayPath(root) + "\\renamed");
    ASSERT_NE(made, nullptr);
    // The delete command acts on the highlighted drop target, not on the selected item. The
    // highlight is removed afterwards so that it does not steer later commands.
    m_tree->SelectDropTarget(made);
    Script(win::ModalKind::MessageBox, "Are you sure you want to remove the folder", {win::IDYES, {}});
    m_tree->OnTreeCommand(kCmdDelete);
    m_tree->SelectDropTarget(nullptr);
    // The docs row has to be there too, because a list that was merely emptied would also lack the
    // renamed folder.
    EXPECT_TRUE(PumpUntil([&] { return Idle(account) && Row("renamed") < 0 && Row("docs") >= 0; }))
        << ::testing::PrintToString(RowNames());
}

// Only the TEST_P cases run against all three servers; the TEST_F cases below run once, with the
// server each sets up.
INSTANTIATE_TEST_SUITE_P(Servers, RemoteBrowsingServers,
                         ::testing::Values(ServerCase{"Pyftpdlib", PeerKind::Pyftpdlib},
                                           ServerCase{"Vsftpd", PeerKind::Vsftpd},
                                           ServerCase{"Proftpd", PeerKind::Proftpd}),
                         ServerCaseName);

// Return goes where the keyboard would send it: to the end of the edit
// field's focus proxies.
void PressReturnInAddressBox(CBriskFTPTreeView* bar) {
    QWidget* target = bar->AddressBox().Combo()->lineEdit();
    // sendEvent delivers to exactly the widget it is given and does not follow focus proxies, so
    // the chain is walked here.
    while (target->focusProxy())
        target = target->focusProxy();
    // sendEvent is synchronous and does not take ownership, so an event on the stack is fine.
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent key(type, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QApplication::sendEvent(target, &key);
    }
}

// F5 and View > Refresh reach the remote list: the shown folder is listed
// again, and a file that arrived on the server meanwhile is a row.
TEST_F(RemoteBrowsing, ViewRefreshListsTheShownFolderAgain) {
    TestPeer server(PeerKind::Pyftpdlib);
    ServeOddTree();
    HRBL_REQUIRE_PEER(server.Start());
    win::HTREEITEM account = ConnectAndShow(Site(server.Port()));
    ASSERT_EQ(Row("late.txt"), -1);
    std::ofstream(FtpHome() + "/late.txt") << "arrived later\n";
    // The file was created by the test's own user after the tree was handed over, so it has to be
    // handed over separately.
    GiveToServer(FtpHome() + "/late.txt");
    FtpClient().OnFtpTreeCommand(40998);
    // The row is awaited before idleness: the session may still look idle just after the command,
    // before the new listing has begun.
    EXPECT_TRUE(PumpUntil([&] { return Row("late.txt") >= 0; })) << ::testing::PrintToString(RowNames());
    EXPECT_TRUE(PumpUntil([&] { return Idle(account); }));
    EXPECT_EQ(m_list->GetCurrentRemotePath(), "/");
}

TEST_F(RemoteBrowsing, TheAddressBoxConnectsToATypedAddressAndKeepsItsHistory) {
    fs::create_directories(FtpHome() + "/pub/sub");
    GiveToServer(FtpHome());
    TestPeer server(PeerKind::Pyftpdlib);
    HRBL_REQUIRE_PEER(server.Start());
    // The password is not in the address: the logon asks for it.
    m_window->SetRequestHandler([](CAsyncRequestData* r) {
        if (auto* request = dynamic_cast<CNeedPassRequestData*>(r)) {
            request->Password = kFtpPassword;
            // The answer is posted to the engine's own thread, with 1 for acceptance and the
            // request itself as the payload.
            win::PostThreadMessage(request->Engine->m_nThreadID, WM_FTP_REQUEST_ANSWER, 1,
                                   reinterpret_cast<win::LPARAM>(request));
            // Returning here skips the delete below: the request now belongs to the message, and
            // deleting it would leave the engine with a dangling pointer.
            return;
        }
        // Requests of other kinds are freed here without an answer.
        delete r;
    });
    const std::string typed =
        std::string("ftp://") + kFtpUser + "@127.0.0.1:" + std::to_string(server.Port()) + "/pub";
    m_bar->AddressBox().SetWindowText(typed);
    PressReturnInAddressBox(m_bar);
    ASSERT_TRUE(PumpUntil([&] { return m_list->GetCurrentRemotePath() == "/pub" && Row("sub") >= 0; }))
        << m_list->GetCurrentRemotePath();
    const std::string shown = m_bar->AddressBox().GetItemText(0);
    // The address box created the account, so the test has no handle to it and finds it by
    // climbing from the shown folder.
    win::HTREEITEM account = m_tree->GetAccountItem(m_list->GetShownFolderItem());
    EXPECT_EQ(shown, m_tree->GetItemDisplayPath(account));
    EXPECT_EQ(m_tree->GetSiteRecord(account)->User, kFtpUser);

    // An account path in the box lists that folder on the same session.
    ASSERT_TRUE(PumpUntil([&] { return Idle(account); }));
    // This is the display form: the account's path, the root item's text, then the folders, all
    // joined with backslashes.
    m_bar->AddressBox().SetWindowText(shown + "\\<root>\\pub\\sub");
    // Sends the go command directly, where the first address was entered with the Return key.
    win::SendMessage(m_bar->GetSafeHwnd(), win::WM_COMMAND, kCmdAddressGo, 0);
    ASSERT_TRUE(PumpUntil([&] { return m_list->GetCurrentRemotePath() == "/pub/sub"; }));

    // Restarted: the history is back.
    m_window->SetRequestHandler({});
    // A restart within one process: the bar and the services are built anew, but the options are
    // not reset as TearDown would do, so the history can come back only from what was stored.
    CloseBar();
    InstallFtpClient();
    MakeBar();
    ASSERT_GE(m_bar->AddressBox().GetCount(), 1);
    EXPECT_EQ(m_bar->AddressBox().GetItemText(0), shown);
}

TEST_F(RemoteBrowsing, ATypedAddressUsesTheSavedTlsAccountOfThatServer) {
    fs::create_directories(FtpHome() + "/pub/sub");
    GiveToServer(FtpHome());
    PeerOptions options;
    options.tls = PeerTls::Explicit;
    TestPeer server(PeerKind::Pyftpdlib, options);
    HRBL_REQUIRE_PEER(server.Start());
    SiteInfo site = Site(server.Port());
    // The saved account asks for explicit TLS, while the address typed below starts with plain ftp
    // and says nothing of it.
    site.Protocol = kProtocolAuthTls;
    // Added but not connected, so the session seen later was started by the address box.
    win::HTREEITEM saved = m_tree->AddAccount(site, nullptr);
    // The test's certificate is accepted for the session.
    m_window->SetRequestHandler([](CAsyncRequestData* r) {
        if (r->Type == kRequestCertificate) {
            win::PostThreadMessage(r->Engine->m_nThreadID, WM_FTP_REQUEST_ANSWER, 1, reinterpret_cast<win::LPARAM>(r));
            return;
        }
        // A password request would end here unanswered, and the typed address carries no password.
        // Reaching the folder therefore shows that the saved account's logon data was used.
        delete r;
    });
    m_bar->AddressBox().SetWindowText(std::string("ftp://") + kFtpUser + "@127.0.0.1:" +
                                      std::to_string(server.Port()) + "/pub");
    PressReturnInAddressBox(m_bar);
    ASSERT_TRUE(PumpUntil([&] { return m_list->GetCurrentRemotePath() == "/pub" && Row("sub") >= 0; }))
        << m_list->GetCurrentRemotePath();
    EXPECT_EQ(m_tree->GetAccountItem(m_list->GetShownFolderItem()), saved);
    // No second account for the same server.
    int accounts = 0;
    // Counts the accounts directly below the FTP root. The fixture starts with none, so the saved
    // one must be the only child.
    for (win::HTREEITEM child = m_tree->GetChildItem(m_tree->GetRootFtpItem()); child;
         child = m_tree->GetNextSiblingItem(child))
        ++accounts;
    EXPECT_EQ(accounts, 1);
    m_window->SetRequestHandler({});
}

// The entries of a scripted server's listing reach the list as they are.
class ScriptedListing : public RemoteBrowsing {
protected:
    // Scripts a whole logon and one listing in the order the client must send its commands; a
    // change in the client's logon sequence has to be repeated here. Call it before using the
    // server's port, because it also starts the server.
    void ScriptSession(const std::string& listing) {
        m_server.Reply("220 ready");
        m_server.ExpectVerb("USER").Reply("331 Password required");
        m_server.ExpectVerb("PASS").Reply("230 Logged in");
        m_server.ExpectVerb("SYST").Reply("215 UNIX Type: L8");
        m_server.ExpectVerb("REST").Reply("350 Restarting at 0");
        // A reply of several lines opens with the code and a dash and closes with the code and a
        // space. Only SIZE is offered, and the script then expects a plain LIST, whose lines the
        // tests write themselves.
        m_server.ExpectVerb("FEAT").Reply("211-Features:\r\n SIZE\r\n211 End");
        m_server.ExpectVerb("PWD").Reply("257 \"/\" is the current directory");
        m_server.ExpectVerb("TYPE").Reply("200 Type set");
        m_server.ExpectPasv().ExpectVerb("LIST").Reply("150 Here it comes").DataConnect();
        // The data connection is closed before the 226 reply, since in a stream transfer the close
        // marks the end of the listing.
        m_server.DataSend(listing).DataClose().Reply("226 Done");
        // After the first listing the script answers nothing more, so these tests can check only
        // what the client does by itself.
        m_server.Silence();
        m_server.Start();
    }
    ScriptedFtpServer m_server;
};

TEST_F(ScriptedListing, FilesAboveFourGibibytesKeepTheirSizesInRowsSortAndTotals) {
    // 4294967296 is 2 to the power of 32. Cut to 32 bits, edge.bin would become 0 and big.iso
    // 705032704, which would spoil the texts, the order and the total alike.
    ScriptSession("-rw-r--r--   1 owner group 5000000000 Jan  5  2001 big.iso\r\n"
                  "-rw-r--r--   1 owner group       1024 Jan  5  2001 small.txt\r\n"
                  "-rw-r--r--   1 owner group 4294967296 Jan  5  2001 edge.bin\r\n"
                  "drwxr-xr-x   2 owner group       4096 Jan  5  2001 folder\r\n");
    win::HTREEITEM account = m_tree->AddAccount(Site(m_server.Port(), "me", "pw"), nullptr);
    m_tree->ConnectAccount(account);
    ASSERT_TRUE(PumpUntil([&] { return m_list->GetItemCount() == 4; })) << m_list->GetItemCount();
    EXPECT_EQ(m_list->GetItemText(Row("big.iso"), kRemoteColumnSize), "5,000,000,000");
    EXPECT_EQ(m_list->GetItemText(Row("edge.bin"), kRemoteColumnSize), "4,294,967,296");
    EXPECT_EQ(m_list->GetItemText(Row("big.iso"), kRemoteColumnOwner), "owner");
    EXPECT_EQ(m_list->GetItemText(Row("big.iso"), kRemoteColumnGroup), "group");
    m_list->SortByColumn(kRemoteColumnSize);
    // The folder stays first although its listed 4096 is more than the 1024 of small.txt: size
    // orders the entries within each part.
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"folder", "small.txt", "edge.bin", "big.iso"}));
    // The folder's 4096 is included, which gives 9294972416. The ull suffix keeps the sum in 64
    // bits.
    EXPECT_EQ(m_list->GetTotals().size, 5000000000ull + 4294967296ull + 1024 + 4096);
    // Both big files selected: the selection's size is 64-bit too.
    m_list->SetItemState(Row("big.iso"), win::LVIS_SELECTED, win::LVIS_SELECTED);
    m_list->SetItemState(Row("edge.bin"), win::LVIS_SELECTED, win::LVIS_SELECTED);
    // The return value is the number of selected rows, not their size.
    EXPECT_EQ(m_list->ShowSelectionStatus(), 2);
}

// Every file below root, with its bytes: what a test compares before and after.
std::map<std::string, std::string> Snapshot(const std::string& root, const std::string& skip) {
    std::map<std::string, std::string> files;
    std::error_code error;
    // The walk uses the error code form here and in increment, so an entry that cannot be read
    // does not throw.
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        const std::string path = it->path().string();
        if (path.rfind(skip, 0) == 0)
            continue;
        std::string bytes;
        // Folders and other entries are recorded with empty contents, so one that is added or
        // removed shows up in the comparison too.
        if (it->is_regular_file()) {
            std::ifstream in(path, std::ios::binary);
            bytes.assign((std::istreambuf_iterator<char>(in)), {});
        }
        files[path] = bytes;
    }
    return files;
}

TEST_F(ScriptedListing, AHostileListingWritesAndDeletesNothingOutsideThePrivateFolder) {
    // Decoys where an unchecked name would lead.
    const std::string root = TestRoot();
    fs::create_directories(root + "/etc");
    std::ofstream(root + "/x") << "keep";
    std::ofstream(root + "/etc/x") << "keep";
    // Fetched before the snapshot, so that setting up the private folder cannot count as a change;
    // the snapshots leave out what lies below it.
    const std::string base = OpenDownloadBase();
    ASSERT_FALSE(base.empty());
    const std::map<std::string, std::string> before = Snapshot(root, base);

    // The names try a parent folder with a slash, one with a backslash, an absolute path and a
    // line break inside a name; ok.txt is the harmless one. The sizes are not zero because empty
    // files are never opened and would test nothing.
    ScriptSession("-rw-r--r--   1 o g   5 Jan  5  2001 ../x\r\n"
                  "-rw-r--r--   1 o g   5 Jan  5  2001 ..\\x\r\n"
                  "-rw-r--r--   1 o g   5 Jan  5  2001 /etc/x\r\n"
                  "-rw-r--r--   1 o g   5 Jan  5  2001 line\r\n"
                  "break.txt\r\n"
                  "-rw-r--r--   1 o g   5 Jan  5  2001 ok.txt\r\n");
    win::HTREEITEM account = m_tree->AddAccount(Site(m_server.Port(), "me", "pw"), nullptr);
    m_tree->ConnectAccount(account);
    // ok.txt is the last line sent, so once its row is there the lines before it have been dealt
    // with.
    ASSERT_TRUE(PumpUntil([&] { return Row("ok.txt") >= 0 && Idle(account); }));
    for (const std::string& name : RowNames()) {
        // Whether a bad name is dropped or reduced is left open; what counts is that no row keeps
        // a separator or is the parent folder.
        EXPECT_EQ(name.find('/'), std::string::npos) << name;
        EXPECT_EQ(name.find('\\'), std::string::npos) << name;
        EXPECT_NE(name, "..");
    }
    // Opening every row that is left asks the server for files in the
    // private folder only (the script answers nothing more).
    for (int row = 0; row < m_list->GetItemCount(); ++row)
        m_list->OpenRemoteFile(row, kOpenByType);
    // The condition is never true, so this simply pumps for the whole time and lets the effects of
    // the opens happen before the comparison.
    PumpUntil([] { return false; }, 500);
    EXPECT_EQ(Snapshot(root, base), before);
    // The path may be empty if no open got that far, so it is checked only when set.
    if (!m_list->GetOpenDownloadPath().empty()) {
        EXPECT_TRUE(IsPathInsideFolder(base, m_list->GetOpenDownloadPath())) << m_list->GetOpenDownloadPath();
    }
    // The names must not travel back to the server either, for instance in a request to fetch
    // ../x.
    for (const std::string& command : m_server.Commands())
        EXPECT_EQ(command.find(".."), std::string::npos) << command;
}

TEST_F(ScriptedListing, TheListIsSavedAsNamesWithCrLfLinesAndPrinted) {
    // The file is sent before the folder, so the saved text, which has the folder first, shows
    // that the sorted order is written and not the server's.
    ScriptSession("-rw-r--r--   1 o g   5 Jan  5  2001 b name.txt\r\n"
                  "drwxr-xr-x   2 o g   4 Jan  5  2001 a folder\r\n");
    win::HTREEITEM account = m_tree->AddAccount(Site(m_server.Port(), "me", "pw"), nullptr);
    m_tree->ConnectAccount(account);
    ASSERT_TRUE(PumpUntil([&] { return m_list->GetItemCount() == 2; }));
    const std::string path = TestPath("lists", true) + "/saved.txt";
    Script(win::ModalKind::FileDialog, "Get List", {win::IDOK, {path, "1"}});
    ASSERT_TRUE(m_list->OnListCommand(kCmdSaveFileList));
    // Binary mode keeps the line ends as they are in the file.
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The first line is the folder's path followed by a tab; then comes one name per line, blanks
    // kept.
    EXPECT_EQ(text, "/\t\r\na folder\r\nb name.txt\r\n");
    // The chosen path is remembered in two parts, file name and folder.
    EXPECT_EQ(TheApp().GetProfileString("List", "Name", ""), "saved.txt");
    EXPECT_EQ(TheApp().GetProfileString("List", "Dir", ""), TestPath("lists"));
    // Cancelled: nothing written, the profile as it was.
    fs::remove(path);
    Script(win::ModalKind::FileDialog, "Get List", {win::IDCANCEL, {}});
    m_list->OnListCommand(kCmdSaveFileList);
    // The earlier file was removed first, so any file found here would have been written by the
    // cancelled command.
    EXPECT_FALSE(fs::exists(path));

    // Printed (to a PDF): the folder as the title, then the rows.
    const std::string pdf = TestPath("lists") + "/printed.pdf";
    Script(win::ModalKind::PrintDialog, "Print", {win::IDOK, {pdf}});
    ASSERT_TRUE(m_list->OnListCommand(kCmdPrintList));
    ASSERT_TRUE(fs::exists(pdf));
    std::string printed;
    // pdftotext writes to standard output because of the lone dash. If the tool is not installed
    // the text stays empty and the checks below fail.
    if (FILE* pipe = ::popen(("pdftotext -layout '" + pdf + "' - 2>/dev/null").c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            printed.append(buffer, n);
        ::pclose(pipe);
    }
    // Only fragments are searched for, since the spacing of the extracted text depends on the page
    // layout.
    EXPECT_NE(printed.find("a folder"), std::string::npos) << printed;
    EXPECT_NE(printed.find("b name.txt"), std::string::npos) << printed;
    // Both entries belong to an owner called o, so this word can come only from the column
    // headings.
    EXPECT_NE(printed.find("Owner"), std::string::npos) << printed;
}

} // namespace
} // namespace hrbl::testing
