// The account manager driven as a user drives it: New and Cancel, the field
// checks in their order (the dialog stays open on the field at fault), the
// host rule, the protocol's port, row changes refused on a bad account,
// renames, the grid's cells and heading boxes, Copy from, and OK saving a
// database that loads back with every field. Also the account choosers and
// the FTP log dialog.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>

#include "core/app.h"
#include "core/options.h"
#include "filemanager/services.h"
#include "ftpclient/accountdlg.h"
#include "ftpclient/accountstree.h"
#include "ftpclient/addressparser.h"
#include "ftpclient/ftplogdlg.h"
#include "ftpclient/sitefile.h"
#include "ftpclient/sitemanager.h"
#include "ftpengine/ftprecords.h"
#include "platform/base/modal.h"
#include "platform/ui/tests/dialogdriver.h"
#include "platform/ui/tests/uitestsupport.h"
#include "platform/ui/xlistctrl.h"
#include "tests/support/testenv.h"

namespace {

using hrbl::testing::Control;
using hrbl::testing::Press;
using hrbl::testing::ScopedDialogDriver;
using hrbl::testing::TypeInto;
using M = CSiteManager;

TEST(SiteManagerRules, HostFromAddressAndFolder) {
    struct Case {
        const char* address;
        const char* folder;
        const char* host;
    };
    const Case cases[] = {
        {"ftp.example.com", "", "ftp.example.com"},
        {"ftp.example.com/", "/pub/", "ftp.example.com/pub/"},
        {"ftp.example.com//", "//pub/in", "ftp.example.com/pub/in"},
        {"127.0.0.1", "incoming", "127.0.0.1/incoming"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HostFromAddressAndFolder(c.address, c.folder), c.host) << c.address << " + " << c.folder;
}

// The two lists are matched by position. "/a|/b||/d|" reads as "/a", "/b", "", "/d" and
// "/la|||/ld|" as "/la", "", "", "/ld". Splitting keeps the half-empty pairs in place so that
// later pairs still line up; joining then drops the second and third pair from both lists
// together.
TEST(SiteManagerRules, SyncFolderPairsDropPairsWithAnEmptySide) {
    SiteInfo site;
    site.SyncRemoteFolders = "/a|/b||/d|";
    site.SyncLocalFolders = "/la|||/ld|";
    const auto pairs = SplitSyncFolders(site);
    // Four and not five: the bar at the end closes the last entry and does not open another.
    ASSERT_EQ(pairs.size(), 4u);
    EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"/b", ""}));
    JoinSyncFolders(site, pairs);
    EXPECT_EQ(site.SyncRemoteFolders, "/a|/d|");
    EXPECT_EQ(site.SyncLocalFolders, "/la|/ld|");
}

// Gives each test a fresh tree and reset options, then lets Run open the manager on that tree. A
// test fills the tree with Add, drives the dialog in Run, and afterwards reads the tree's records,
// m_messages and m_connect to see what the dialog left behind.
class SiteManager : public ::testing::Test {
protected:
    void SetUp() override {
        hrbl::testing::EnsureGuiApp();
        ResetProgramOptions();
        // These globals belong to the whole process, so what is set here lasts beyond the test
        // until TearDown puts it back.
        g_bQuietMode = 1;
        g_optFtpMaxConn = 1;
        CBriskBApp& app = TheApp();
        app.SetRegistryKey("Orvane");
        app.m_pszProfileName = "Harborline";
        // The manager stores its last view in the profile, and a test that ends in the grid view
        // leaves 1 there. Without this reset the next test would open in the grid, and its first
        // ToggleView would lead to the tab view instead.
        app.WriteProfileInt("QConnect", "Global View", 0);
        m_tree = std::make_unique<RERUTreeView>();
        ASSERT_TRUE(m_tree->CreateTree(nullptr));
        m_tree->InsertRootItem();
    }
    void TearDown() override {
        m_tree.reset();
        g_bQuietMode = 0;
        ResetProgramOptions();
    }

    // Builds an account that OK accepts as it stands, so a test has to change only the field it is
    // about. InitSiteInfo comes first because the lines after it set just some of the fields.
    static SiteInfo Site(const std::string& name, const std::string& host = "ftp.example.com") {
        SiteInfo site;
        InitSiteInfo(&site);
        site.ItemName = name;
        // Host and address are equal here, which is what the host rule gives when there is no
        // folder.
        site.Host = site.Address = host;
        site.Port = 21;
        site.User = "user";
        site.Password = "pw";
        site.SavePassword = 1;
        return site;
    }
    // The path takes "/" between group and account, as in "Work/Shop", while lookups by display
    // path use a backslash, "Work\Shop". The handle returned stays the way to the record even
    // after the account is renamed.
    win::HTREEITEM Add(const std::string& path, const SiteInfo& site) {
        return m_tree->AddTreePath(path, nullptr, &site, win::TRUE);
    }

    // Runs the manager with the drive function inside its loop.
    int Run(const std::function<void(M&)>& drive, win::HTREEITEM select = nullptr, bool startWithNew = false) {
        // The driver has to be in place before DoModal, which does not return until the dialog has
        // ended. The drive function therefore runs inside that call. The cast relies on the
        // caption belonging to the manager's own dialog.
        ScopedDialogDriver driver(M::kCaption, [&](win::CDialog& d) { drive(static_cast<M&>(d)); });
        M manager(*m_tree);
        manager.m_hSelectItem = select;
        manager.m_bStartWithNew = startWithNew;
        const int result = manager.DoModal();
        // The driver and the manager are gone when Run returns, so what tests look at later is
        // copied out here. A second Run in the same test overwrites both values.
        m_messages = driver.messages;
        // Stays null unless the dialog ended through Connect, so a plain OK cannot be taken for a
        // wish to connect.
        m_connect = manager.m_bConnect ? manager.m_hConnectItem : nullptr;
        return result;
    }

    // Asks the dialog for its own focus widget, which Qt remembers even when the window is not the
    // active one. Gives "none" without a focus widget, and "0" for a widget that has no control
    // id. Must be called while the dialog still exists.
    static std::string FocusId(M& m) {
        QWidget* focus = m.Dialog()->focusWidget();
        return focus ? std::to_string(focus->property("hrblCtrlId").toInt()) : "none";
    }
    // Clicks instead of calling setChecked, so the clicked signal goes out as it does for a user.
    // A box already in the wanted state is left alone, since a click would turn it over. An id
    // with no control behind it is passed over silently.
    static void Check(M& m, int id, bool on) {
        auto* box = Control<QAbstractButton>(m, id);
        if (box && box->isChecked() != on)
            box->click();
    }

    std::unique_ptr<RERUTreeView> m_tree;
    // Texts of the message boxes shown during the latest Run, in the order they came up.
    std::vector<std::string> m_messages;
    win::HTREEITEM m_connect = nullptr;
};

// OnNew puts its account into the tree at once, so Cancel has real work to do: it must take out
// the accounts made in this session and leave those that were there before.
TEST_F(SiteManager, NewThenCancelLeavesNoAccount) {
    Add("Old", Site("Old"));
    const int result = Run([&](M& m) {
        // The second call finds "New Site" already in the tree and so has to number its own
        // account "New Site 2".
        m.OnNew();
        m.OnNew();
        // A failed ASSERT inside the lambda leaves only the lambda; the checks after Run are still
        // carried out.
        ASSERT_EQ(m.Rows().size(), 3u);
        // The new accounts are in the tree while the dialog runs, with unique names.
        EXPECT_NE(m_tree->FindItemByDisplayPath("New Site"), nullptr);
        EXPECT_NE(m_tree->FindItemByDisplayPath("New Site 2"), nullptr);
        EXPECT_EQ(Control<QLineEdit>(m, M::kIdName)->text().toStdString(), "New Site 2");
        // A new account starts as anonymous, and that is why its user field is disabled.
        EXPECT_TRUE(Control<QCheckBox>(m, M::kIdAnonymous)->isChecked());
        EXPECT_FALSE(Control<QLineEdit>(m, M::kIdUser)->isEnabled());
        EXPECT_EQ(Control<QLineEdit>(m, M::kIdPort)->text(), "21");
        Press(m, win::IDCANCEL);
    });
    EXPECT_EQ(result, win::IDCANCEL);
    EXPECT_EQ(m_tree->FindItemByDisplayPath("New Site"), nullptr);
    EXPECT_EQ(m_tree->FindItemByDisplayPath("New Site 2"), nullptr);
    EXPECT_NE(m_tree->FindItemByDisplayPath("Old"), nullptr);
}

// OnNew fills the proxy fields and the passive box from the global options, so these are set
// before Run. TearDown resets them, which keeps them out of the tests that follow.
TEST_F(SiteManager, ANewAccountStartsWithTheProxiesOfOptions) {
    g_optSocksType = kSocks5;
    g_optSocksHost = "127.0.0.1";
    g_optSocksPort = 1081;
    g_optSocksUse = 1;
    g_optSocksName = "sock";
    g_optProxyLogonType = 1;
    g_optProxyHost = "fw.local";
    g_optProxyPort = 2122;
    g_optFtpPassive = 0;
    Run([&](M& m) {
        m.OnNew();
        // The type buttons have consecutive ids in the order of the stored values: first id plus
        // type is the button for that type. The FTP proxy buttons below follow the same rule, so
        // logon type 1 is the first id plus 1. Renumbering the ids or the constants breaks this
        // sum.
        EXPECT_TRUE(Control<QRadioButton>(m, M::kIdSocksTypeFirst + kSocks5)->isChecked());
        EXPECT_EQ(Control<QLineEdit>(m, M::kIdSocksHost)->text(), "127.0.0.1");
        EXPECT_EQ(Control<QLineEdit>(m, M::kIdSocksPort)->text(), "1081");
        EXPECT_EQ(Control<QLineEdit>(m, M::kIdSocksUser)->text(), "sock");
        EXPECT_TRUE(Control<QCheckBox>(m, M::kIdSocksAuth)->isChecked());
        EXPECT_TRUE(Control<QRadioButton>(m, M::kIdProxyTypeFirst + 1)->isChecked());
        EXPECT_EQ(Control<QLineEdit>(m, M::kIdProxyHost)->text(), "fw.local");
        EXPECT_EQ(Control<QLineEdit>(m, M::kIdProxyPort)->text(), "2122");
        EXPECT_FALSE(Control<QCheckBox>(m, M::kIdPassive)->isChecked());
        EXPECT_EQ(Control<QLineEdit>(m, M::kIdPort)->text(), "21");
        Press(m, win::IDCANCEL);
    });
}

// The port follows the protocol only while it is the usual one: 21 becomes 990 for implicit TLS
// and goes back to 21 for plain. Once 2121 is typed, the same change to implicit TLS leaves it
// alone.
TEST_F(SiteManager, ProtocolMovesTheUsualPortAndKeepsATypedOne) {
    win::HTREEITEM item = Add("A", Site("A"));
    Run([&](M& m) {
        auto* protocol = Control<QComboBox>(m, M::kIdProtocol);
        protocol->setCurrentIndex(kProtocolImplicitTls);
        EXPECT_EQ(Control<QLineEdit>(m, M::kIdPort)->text(), "990");
        protocol->setCurrentIndex(kProtocolPlain);
        EXPECT_EQ(Control<QLineEdit>(m, M::kIdPort)->text(), "21");
        // A server on a port of its own keeps it whatever the protocol.
        TypeInto(m, M::kIdPort, "2121");
        protocol->setCurrentIndex(kProtocolAuthTls);
        EXPECT_EQ(Control<QLineEdit>(m, M::kIdPort)->text(), "2121");
        protocol->setCurrentIndex(kProtocolImplicitTls);
        EXPECT_EQ(Control<QLineEdit>(m, M::kIdPort)->text(), "2121");
        // Ends on a protocol other than the one the account began with, so the record read after
        // OK shows that the choice was saved together with the typed port.
        protocol->setCurrentIndex(kProtocolAuthTls);
        Press(m, win::IDOK);
    }, item);
    EXPECT_EQ(m_tree->GetSiteRecord(item)->Protocol, kProtocolAuthTls);
    EXPECT_EQ(m_tree->GetSiteRecord(item)->Port, 2121);
}

// Each case takes a valid account, spoils it with its set function and presses OK. A refusal must
// show exactly one message, leave the dialog open and put the focus on the field at fault.
TEST_F(SiteManager, ChecksRunInOrderAndStayOnTheFieldAtFault) {
    struct Case {
        const char* what;
        std::function<void(M&)> set;
        const char* message; // empty: accepted
        // Id of the control that must have the focus after the refusal; not looked at when the
        // case is accepted.
        int field;
    };
    // Host and port are filled with valid values, so only the logon can be at fault. The inner
    // lambda captures by value because it is called long after this one has returned; the text
    // pointers stay good since the callers pass literals.
    auto socks = [](int type, bool auth, const char* user, const char* password) {
        return [=](M& m) {
            Press(m, M::kIdSocksTypeFirst + type);
            TypeInto(m, M::kIdSocksHost, "127.0.0.1");
            TypeInto(m, M::kIdSocksPort, "1080");
            Check(m, M::kIdSocksAuth, auth);
            TypeInto(m, M::kIdSocksUser, user);
            TypeInto(m, M::kIdSocksPassword, password);
        };
    };
    // The first case spoils both address and port and expects only the address message, which pins
    // the order of the two checks. A message of "*" means that some message must come but its text
    // is not compared.
    const std::vector<Case> cases = {
        {"empty address", [](M& m) { TypeInto(m, M::kIdAddress, ""); TypeInto(m, M::kIdPort, "0"); },
         "Please enter FTP address.", M::kIdAddress},
        {"port 0", [](M& m) { TypeInto(m, M::kIdPort, "0"); }, "Please enter a valid port for the server!", M::kIdPort},
        {"proxy without host",
         [](M& m) {
             Press(m, M::kIdProxyTypeFirst + 3);
             TypeInto(m, M::kIdProxyHost, "");
         },
         "Please enter FTP Proxy information.", M::kIdProxyHost},
        {"socks without host",
         [](M& m) {
             Press(m, M::kIdSocksTypeFirst + 1);
             TypeInto(m, M::kIdSocksHost, "");
         },
         "Please enter the proxy host!", M::kIdSocksHost},
        {"socks port 0",
         [](M& m) {
             Press(m, M::kIdSocksTypeFirst + 2);
             TypeInto(m, M::kIdSocksHost, "127.0.0.1");
             TypeInto(m, M::kIdSocksPort, "0");
         },
         "Please enter a valid port for the proxy!", M::kIdSocksPort},
        {"socks5 without user", socks(kSocks5, true, "", "p"), "Please enter the username for the proxy server!",
         M::kIdSocksUser},
        {"http without password", socks(kSocksHttpConnect, true, "u", ""),
         "Please enter the password for the proxy server!", M::kIdSocksPassword},
        {"socks4 ignores the logon", socks(kSocks4, true, "", ""), "", 0},
        {"bad address form", [](M& m) { TypeInto(m, M::kIdAddress, "gopher://host"); }, "*", M::kIdAddress},
    };
    // The tree is rebuilt for each case because an accepted one writes its changes into the
    // record, and the next case needs an unspoiled account. The item handle is new each time as
    // well.
    for (const Case& c : cases) {
        m_tree->DeleteAllItems();
        m_tree->InsertRootItem();
        win::HTREEITEM item = Add("A", Site("A"));
        std::string focus;
        bool stillOpen = false;
        const int result = Run([&](M& m) {
            c.set(m);
            Press(m, win::IDOK);
            // Visibility tells a refusal from an acceptance. Both it and the focus are read before
            // Cancel closes the dialog, and Cancel is pressed only if OK did not already end it.
            stillOpen = m.Dialog()->isVisible();
            focus = FocusId(m);
            if (stillOpen)
                Press(m, win::IDCANCEL);
        }, item);
        // This is the SOCKS4 case: the logon box is ticked and user and password are empty, yet OK
        // goes through, while SOCKS5 and HTTP refuse an empty logon field.
        if (std::string(c.message).empty()) {
            EXPECT_EQ(result, win::IDOK) << c.what;
            EXPECT_TRUE(m_messages.empty()) << c.what;
            continue;
        }
        EXPECT_TRUE(stillOpen) << c.what;
        // One message even where two fields are wrong: the checks stop at the first fault.
        ASSERT_EQ(m_messages.size(), 1u) << c.what;
        if (std::string(c.message) != "*") {
            EXPECT_EQ(m_messages[0], c.message) << c.what;
        }
        EXPECT_EQ(focus, std::to_string(c.field)) << c.what;
        // Cancel kept the tree's record as it was.
        EXPECT_EQ(m_tree->GetSiteRecord(item)->Address, "ftp.example.com") << c.what;
    }
}

// Leaving a row runs the check on the account being left. A refusal must also move the list's
// selection back, or the list would mark B while the fields still show A.
TEST_F(SiteManager, ARowChangeIsRefusedWhileTheAccountLacksAnAddress) {
    Add("A", Site("A"));
    Add("B", Site("B", "b.example"));
    Run([&](M& m) {
        ASSERT_EQ(m.CurrentRow(), 0);
        TypeInto(m, M::kIdAddress, "");
        Control<QListWidget>(m, M::kIdAccountList)->setCurrentRow(1);
        // The manager's own row and the list widget's row are separate values, so both are
        // compared.
        EXPECT_EQ(m.CurrentRow(), 0);
        EXPECT_EQ(Control<QListWidget>(m, M::kIdAccountList)->currentRow(), 0);
        TypeInto(m, M::kIdAddress, "a.example");
        Control<QListWidget>(m, M::kIdAccountList)->setCurrentRow(1);
        EXPECT_EQ(m.CurrentRow(), 1);
        EXPECT_EQ(Control<QLineEdit>(m, M::kIdAddress)->text(), "b.example");
        Press(m, win::IDCANCEL);
    });
    // Just one message for two attempts: the second change, made with an address filled in, went
    // through without a word.
    EXPECT_EQ(m_messages, (std::vector<std::string>{"Please enter FTP address."}));
}

// Fills the tab view's fields, saves with OK, writes the database and reads it into a second tree.
// Neighbouring fields get different values, such as 7, 8 and 99 for the three spin boxes, so a
// value stored in the wrong field would show.
TEST_F(SiteManager, OkWritesTheFieldsAndTheDatabaseLoadsThemBack) {
    g_optViewFtpSave = 1;
    win::HTREEITEM item = Add("Work/Shop", Site("Shop"));
    // Names the account by its old path, so the check after OK can tell whether a rename carries
    // the last account along from "Work\Shop" to "Work\Store".
    m_tree->SetLastAccount("Work\\Shop");
    const int result = Run([&](M& m) {
        TypeInto(m, M::kIdName, "Store");
        Check(m, M::kIdNoUpload, true);
        Check(m, M::kIdDefault, true);
        Control<QPlainTextEdit>(m, M::kIdComment)->setPlainText("the shop");
        TypeInto(m, M::kIdAddress, "127.0.0.1/");
        TypeInto(m, M::kIdPort, "2121");
        Control<QComboBox>(m, M::kIdProtocol)->setCurrentIndex(kProtocolAuthTls);
        // Typed again after the protocol was chosen, so the port saved does not depend on whether
        // that choice moved it.
        TypeInto(m, M::kIdPort, "2121");
        Check(m, M::kIdPassive, true);
        Check(m, M::kIdUtf8, true);
        TypeInto(m, M::kIdUser, "alice");
        TypeInto(m, M::kIdPassword, "s3cret");
        Check(m, M::kIdSave, true);
        TypeInto(m, M::kIdAccount, "acct");
        Press(m, M::kIdProxyTypeFirst + 4);
        TypeInto(m, M::kIdProxyHost, "127.0.0.2");
        TypeInto(m, M::kIdProxyPort, "8021");
        TypeInto(m, M::kIdProxyUser, "fw");
        TypeInto(m, M::kIdProxyPassword, "fwpw");
        Check(m, M::kIdProxySave, true);
        Press(m, M::kIdSocksTypeFirst + kSocks5);
        TypeInto(m, M::kIdSocksHost, "127.0.0.3");
        TypeInto(m, M::kIdSocksPort, "1080");
        Check(m, M::kIdSocksAuth, true);
        TypeInto(m, M::kIdSocksUser, "sk");
        TypeInto(m, M::kIdSocksPassword, "skpw");
        Check(m, M::kIdSocksSave, true);
        Press(m, M::kIdTransferFirst + kTransferAuto);
        TypeInto(m, M::kIdExtension, ".txt;");
        Control<QSpinBox>(m, M::kIdRetries)->setValue(7);
        Control<QSpinBox>(m, M::kIdDelay)->setValue(8);
        Control<QSpinBox>(m, M::kIdTimeout)->setValue(99);
        TypeInto(m, M::kIdFtpFolder, "/pub/");
        TypeInto(m, M::kIdLocalFolder, "/tmp/mirror");
        Control<QComboBox>(m, M::kIdPattern)->setCurrentText("*.zip");
        Control<QComboBox>(m, M::kIdAccept)->setCurrentText("zip");
        Control<QComboBox>(m, M::kIdReject)->setCurrentText("tmp");
        Press(m, win::IDOK);
    }, item);
    ASSERT_EQ(result, win::IDOK);
    EXPECT_TRUE(m_messages.empty());
    EXPECT_EQ(m_tree->GetItemText(item), "Store");
    EXPECT_EQ(m_tree->GetLastAccount(), "Work\\Store");
    EXPECT_EQ(m_tree->GetSiteRecord(item)->FullName, "Work\\Store");
    // The recent filter lists have the texts at their front.
    EXPECT_EQ(SiteManagerRecentList(0)[0], "*.zip");

    // As after a restart: a new tree reads the saved database.
    m_tree->SaveSiteFileToDefault();
    // A separate tree, so the comparisons below see what came from the file and not what the first
    // tree still holds in memory.
    RERUTreeView other;
    ASSERT_TRUE(other.CreateTree(nullptr));
    other.InsertRootItem();
    other.LoadDefaultSiteFile();
    win::HTREEITEM loaded = other.FindItemByDisplayPath("Work\\Store");
    ASSERT_NE(loaded, nullptr);
    const SiteInfo& s = *other.GetSiteRecord(loaded);
    // Rights is a set of bits: the two boxes ticked above each add theirs, and an exact comparison
    // also shows that no other right got in.
    EXPECT_EQ(s.Rights, kRightNoUpload | kRightDefaultAccount);
    EXPECT_EQ(s.Comment, "the shop");
    // The address is taken apart when the dialog closes.
    EXPECT_EQ(s.Address, "127.0.0.1");
    EXPECT_EQ(s.Host, "127.0.0.1/pub/");
    EXPECT_EQ(s.Port, 2121);
    EXPECT_EQ(s.Protocol, kProtocolAuthTls);
    EXPECT_TRUE(s.Passive && s.Utf8 && !s.Anonymous);
    EXPECT_EQ(s.User, "alice");
    EXPECT_EQ(s.Password, "s3cret");
    EXPECT_EQ(s.Account, "acct");
    EXPECT_EQ(s.ProxyLogonType, 4);
    EXPECT_EQ(s.ProxyHost + ":" + std::to_string(s.ProxyPort), "127.0.0.2:8021");
    EXPECT_EQ(s.ProxyUser + "/" + s.ProxyPassword, "fw/fwpw");
    EXPECT_EQ(s.SocksType, kSocks5);
    EXPECT_EQ(s.SocksHost + ":" + std::to_string(s.SocksPort), "127.0.0.3:1080");
    EXPECT_EQ(s.SocksUser + "/" + s.SocksPassword, "sk/skpw");
    EXPECT_TRUE(s.SocksUseAuth && s.SaveSocksPassword && s.SaveProxyPassword && s.SavePassword);
    EXPECT_EQ(s.TransferMode, kTransferAuto);
    EXPECT_EQ(s.AsciiExtensions, ".txt;");
    EXPECT_EQ(s.RetryLimit, 7u);
    EXPECT_EQ(s.RetryDelay, 8);
    EXPECT_EQ(s.Timeout, 99);
    EXPECT_EQ(s.RemoteFolder, "/pub/");
    EXPECT_EQ(s.LocalFolder, "/tmp/mirror");
    EXPECT_EQ(s.Pattern + "|" + s.Accept + "|" + s.Reject, "*.zip|zip|tmp");
    other.DestroyWindow();
}

// The first account has a password and a proxy password in its record, both marked as not saved.
// Their fields must come up empty although the texts are there.
TEST_F(SiteManager, PasswordsAreMaskedAndShownOnlyWhenSaved) {
    SiteInfo unsaved = Site("Unsaved");
    unsaved.SavePassword = 0;
    unsaved.ProxyPassword = "proxypw";
    unsaved.SaveProxyPassword = 0;
    win::HTREEITEM item = Add("Unsaved", unsaved);
    Add("Saved", Site("Saved"));
    Run([&](M& m) {
        EXPECT_EQ(Control<QLineEdit>(m, M::kIdPassword)->text(), "");
        EXPECT_EQ(Control<QLineEdit>(m, M::kIdProxyPassword)->text(), "");
        for (int id : {M::kIdPassword, M::kIdProxyPassword, M::kIdSocksPassword})
            EXPECT_EQ(Control<QLineEdit>(m, id)->echoMode(), QLineEdit::Password) << id;
        m.ToggleView();
        win::CXListCtrl* grid = m.Grid();
        ASSERT_EQ(grid->GetItemCount(), 2);
        // A password cell may show nothing or the fixed mask. The accounts' password "pw" has two
        // characters and the mask four, so the cell does not give away the length either.
        for (int row = 0; row < 2; ++row)
            for (int column : {14, 21, 27}) {
                const std::string shown = grid->GetDisplayText(row, column);
                EXPECT_TRUE(shown.empty() || shown == "xxxx") << row << " " << column << " " << shown;
            }
        EXPECT_EQ(grid->GetDisplayText(0, 14), "xxxx");
        Press(m, win::IDCANCEL);
    }, item);
}

// Cells are addressed by row and column number, with columns running from 0 to 39, so inserting a
// column shifts the numbers used here. The first lines check the count, both end headings and
// which headings carry a box.
TEST_F(SiteManager, TheGridEditsEveryRowAndItsHeadingBoxesSetAColumn) {
    win::HTREEITEM a = Add("A", Site("A"));
    win::HTREEITEM b = Add("B", Site("B", "b.example"));
    const int result = Run([&](M& m) {
        m.ToggleView();
        win::CXListCtrl* grid = m.Grid();
        ASSERT_EQ(grid->GetColumnCount(), 40);
        EXPECT_EQ(grid->GetColumnHeading(0), "Account Name");
        EXPECT_EQ(grid->GetColumnHeading(39), "Reject Extensions");
        EXPECT_TRUE(grid->HasHeaderCheckbox(28));
        EXPECT_FALSE(grid->HasHeaderCheckbox(5));
        grid->ClickHeaderCheckbox(28); // SOCKS "Save" for every account
        // The two slashes are meant to shrink to one, giving the host "b.example/pub".
        grid->EndEdit(1, 35, "//pub");  // FTP folder: the host follows
        // The port is set before the protocol. Implicit TLS then meets a port of the account's own
        // and must leave it at 2121 and not move it to 990.
        grid->EndEdit(1, 9, "2121");
        grid->EndCombo(1, 8, kProtocolImplicitTls);
        grid->EndEdit(0, 14, "");       // an emptied password is cleared
        // Column 1 is the box for the no-upload right, as the check of the first account's Rights
        // below shows.
        grid->ClickCheckbox(0, 1);
        // A refusal in the grid view puts the cell at fault current.
        grid->SetCurSel(1);
        // Emptying the address cell brings no message by itself; the check comes with OK.
        grid->EndEdit(1, 7, "");
        Press(m, win::IDOK);
        EXPECT_TRUE(m.Dialog()->isVisible());
        EXPECT_EQ(grid->Table()->currentRow(), 1);
        EXPECT_EQ(grid->Table()->currentColumn(), 7);
        grid->EndEdit(1, 7, "b.example");
        Press(m, win::IDOK);
    });
    // One message from the first OK and none from the second, which came after the address was
    // filled in again.
    EXPECT_EQ(m_messages, (std::vector<std::string>{"Please enter FTP address."}));
    ASSERT_EQ(result, win::IDOK);
    EXPECT_TRUE(m_tree->GetSiteRecord(a)->SaveSocksPassword);
    EXPECT_TRUE(m_tree->GetSiteRecord(b)->SaveSocksPassword);
    EXPECT_EQ(m_tree->GetSiteRecord(b)->Host, "b.example/pub");
    EXPECT_EQ(m_tree->GetSiteRecord(b)->Port, 2121);
    EXPECT_EQ(m_tree->GetSiteRecord(b)->Protocol, kProtocolImplicitTls);
    EXPECT_EQ(m_tree->GetSiteRecord(a)->Password, "");
    EXPECT_EQ(m_tree->GetSiteRecord(a)->Rights, kRightNoUpload);
    // The view is kept for the next opening.
    EXPECT_EQ(TheApp().GetProfileInt("QConnect", "Global View", 0), 1u);
    // A second manager on the same tree starts in the grid because of the stored value alone;
    // nothing toggles the view here. The grid view has its own help context.
    Run([&](M& m) {
        EXPECT_TRUE(m.IsGridView());
        EXPECT_EQ(m.HelpContext(), 3);
        Press(m, win::IDCANCEL);
    });
}

TEST_F(SiteManager, TickingAnonymousInTheGridFillsTheAnonymousLogon) {
    win::HTREEITEM a = Add("A", Site("A"));
    win::HTREEITEM b = Add("B", Site("B", "b.example"));
    const int result = Run([&](M& m) {
        m.ToggleView();
        win::CXListCtrl* grid = m.Grid();
        // Makes sure column 12 is the anonymous box before the test clicks it, since the clicks go
        // by number.
        ASSERT_NE(grid->GetColumnHeading(12).find("Anonymous"), std::string::npos);
        // One tick changes three cells of its row: the box, the user and the password. The other
        // row must keep "user".
        grid->ClickCheckbox(0, 12);
        EXPECT_EQ(grid->GetDisplayText(0, 13), "anonymous");
        EXPECT_EQ(grid->GetDisplayText(0, 14), "xxxx");
        EXPECT_EQ(grid->GetDisplayText(1, 13), "user");
        // A named user typed under the ticked box does not stay.
        grid->EndEdit(0, 13, "bob");
        EXPECT_EQ(grid->GetDisplayText(0, 13), "anonymous");
        // The heading's box ticks every row with the same rule.
        grid->ClickHeaderCheckbox(12);
        EXPECT_EQ(grid->GetDisplayText(1, 13), "anonymous");
        Press(m, win::IDOK);
    });
    ASSERT_EQ(result, win::IDOK);
    // The first account was ticked by its cell and the second by the heading's box, and both must
    // end with the same record. The password is compared here because the grid shows only its
    // mask.
    for (win::HTREEITEM item : {a, b}) {
        const SiteInfo* site = m_tree->GetSiteRecord(item);
        EXPECT_TRUE(site->Anonymous);
        EXPECT_EQ(site->User, "anonymous");
        EXPECT_EQ(site->Password, GetDefaultAnonymousPassword());
    }
}

// Two sizes are involved: the tab view has a fixed one, and the grid has one that the user sets
// and the profile keeps. Moving between the views must not let either replace the other.
TEST_F(SiteManager, TheGridViewKeepsItsSizeAndOnlyItIsSizedByTheUser) {
    Add("A", Site("A"));
    // Kept outside the lambdas because the second Run compares its tab view with the size seen in
    // the first.
    QSize tabSize;
    Run([&](M& m) {
        tabSize = m.Dialog()->size();
        EXPECT_EQ(m.Dialog()->minimumSize(), m.Dialog()->maximumSize()); // the tab view is fixed
        m.ToggleView();
        EXPECT_LT(m.Dialog()->minimumWidth(), m.Dialog()->maximumWidth());
        m.Dialog()->resize(1111, 555);
        // The condition is never true, so this runs the event loop for the whole 50 ms and gives
        // the resize time to be handled before OK closes the dialog.
        hrbl::testing::PumpGui([] { return false; }, 50);
        Press(m, win::IDOK);
    });
    QSize gridSize;
    Run([&](M& m) {
        EXPECT_TRUE(m.IsGridView());
        // Read before the toggle, which changes the dialog's size.
        gridSize = m.Dialog()->size();
        m.ToggleView(); // back to the tab view: its own size again
        EXPECT_EQ(m.Dialog()->size(), tabSize);
        Press(m, win::IDCANCEL);
    });
    EXPECT_EQ(gridSize, QSize(1111, 555));
    EXPECT_FALSE(TheApp().GetProfileString("Account Manager", "List Size", "").empty());
}

// The source differs from the target in address, port, protocol, folder, comment and SOCKS
// settings, so a field left out of the copy keeps the target's value and shows up below.
TEST_F(SiteManager, CopyFromKeepsEveryFieldButTheName) {
    SiteInfo source = Site("Source", "src.example");
    source.Port = 2121;
    source.Protocol = kProtocolAuthTls;
    source.RemoteFolder = "/in";
    // Set by hand to what the host rule makes of the address and the folder, so that the source is
    // consistent in itself.
    source.Host = "src.example/in";
    source.Comment = "copied";
    source.SocksType = kSocks4;
    source.SocksHost = "127.0.0.9";
    source.SocksPort = 1080;
    Add("Source", source);
    win::HTREEITEM target = Add("Target", Site("Target"));
    // The answer is queued before Run because OnCopyFrom opens the chooser as a second modal
    // dialog and waits for it: the script picks "Source" and ends it with IDOK.
    win::modal_testing::Script(win::ModalKind::Dialog, CAddNewSite::kCaption, {win::IDOK, {"Source"}});
    Run([&](M& m) {
        m.OnCopyFrom();
        EXPECT_EQ(Control<QLineEdit>(m, M::kIdName)->text(), "Target");
        EXPECT_EQ(Control<QLineEdit>(m, M::kIdAddress)->text(), "src.example");
        Press(m, win::IDOK);
    }, target);
    const SiteInfo& t = *m_tree->GetSiteRecord(target);
    EXPECT_EQ(t.ItemName, "Target");
    // The full name must stay the target's too; taking it from the source would leave two accounts
    // with one path.
    EXPECT_EQ(t.FullName, "Target");
    EXPECT_EQ(t.Host, "src.example/in");
    EXPECT_EQ(t.Port, 2121);
    EXPECT_EQ(t.Protocol, kProtocolAuthTls);
    EXPECT_EQ(t.Comment, "copied");
    EXPECT_EQ(t.SocksHost, "127.0.0.9");
    EXPECT_EQ(t.User, "user");
}

// Names are compared without regard to case among accounts of the same group, and the comparison
// must allow for names that are changed in the same session.
TEST_F(SiteManager, NamesStayUniqueAndConnectNamesTheAccount) {
    win::HTREEITEM a = Add("Alpha", Site("Alpha"));
    win::HTREEITEM b = Add("Beta", Site("Beta"));
    // A name another sibling has, in another case, is refused on the name field.
    Run([&](M& m) {
        // "BETA" differs from the sibling's "Beta" only in case and is still a duplicate.
        TypeInto(m, M::kIdName, "BETA");
        Press(m, win::IDOK);
        EXPECT_TRUE(m.Dialog()->isVisible());
        EXPECT_EQ(FocusId(m), std::to_string(M::kIdName));
        // Two accounts swapping their names is fine.
        TypeInto(m, M::kIdName, "Beta");
        // At this moment both rows are called "Beta", so a row change must not be refused for a
        // duplicate name. Only the names as they stand at the end count, and by then the second
        // row is "Alpha".
        Control<QListWidget>(m, M::kIdAccountList)->setCurrentRow(1);
        TypeInto(m, M::kIdName, "Alpha");
        Press(m, M::kIdConnect);
    }, a);
    // The one message belongs to "BETA"; the swap brought none.
    EXPECT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_tree->GetItemText(a), "Beta");
    EXPECT_EQ(m_tree->GetItemText(b), "Alpha");
    // Handles stay with their accounts through the swap: b is now named "Alpha", and the last
    // account is recorded under that new name.
    EXPECT_EQ(m_connect, b);
    EXPECT_EQ(m_tree->GetLastAccount(), "Alpha");
}

// The selected item is a group here and not an account, and the new account has to go into that
// group instead of the root.
TEST_F(SiteManager, StartWithNewAddsToTheCallersGroup) {
    win::HTREEITEM group = m_tree->AddGroup(nullptr, "Work");
    Run([&](M& m) {
        // The new account need not be there yet when the drive function starts, so the loop runs
        // until the row appears, for two seconds at most. The ASSERT after it is needed because
        // the wait can also end by running out of time.
        hrbl::testing::PumpGui([&] { return m.Rows().size() == 1; }, 2000);
        ASSERT_EQ(m.Rows().size(), 1u);
        TypeInto(m, M::kIdAddress, "127.0.0.1");
        Press(m, win::IDOK);
    }, group, true);
    // Found under the group with its default name, since only the address was typed.
    win::HTREEITEM added = m_tree->FindItemByDisplayPath("Work\\New Site");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(m_tree->GetSiteRecord(added)->Host, "127.0.0.1");
    EXPECT_TRUE(m_tree->GetSiteRecord(added)->Anonymous);
}

// ---- the account choosers and the log dialog

TEST_F(SiteManager, AccountsAndSitesPicksARow) {
    Add("A", Site("A"));
    win::HTREEITEM b = Add("Work/B", Site("B"));
    CAccountDlg chooser(*m_tree, nullptr);
    // Rows in tree order: groups come first.
    win::modal_testing::Script(win::ModalKind::Dialog, CAccountDlg::kCaption, {win::IDOK, {"0"}});
    // Row 0 is "Work/B" although "A" was added first, because the group is listed ahead of it.
    ASSERT_EQ(chooser.DoModal(), win::IDOK);
    EXPECT_TRUE(chooser.m_bChosen);
    EXPECT_EQ(chooser.m_hChosenItem, b);

    // With no account: Connect chooses nothing and still ends with IDOK.
    m_tree->DeleteAllItems();
    m_tree->InsertRootItem();
    CAccountDlg empty(*m_tree, nullptr);
    win::modal_testing::Script(win::ModalKind::Dialog, CAccountDlg::kCaption, {win::IDOK, {}});
    ASSERT_EQ(empty.DoModal(), win::IDOK);
    // IDOK alone does not mean that an account was chosen; a caller has to look at the handle as
    // well.
    EXPECT_EQ(empty.m_hChosenItem, nullptr);
}

// Save As and Clear are used on one open dialog: the first must leave it open, the second deletes
// the log file and ends it with IDOK.
TEST_F(SiteManager, FtpLogClearsAndSaves) {
    const std::string log = hrbl::testing::TestPath("ftp.log");
    // The stream is a temporary and closes at the end of the statement, so the text is in the file
    // before the dialog uses it.
    std::ofstream(log) << "line one\r\n";
    const std::string copy = hrbl::testing::TestPath("copy.log");
    std::ofstream(copy) << "old";
    // Owner read is the only permission left, so simply opening the copy for writing would be
    // refused to an ordinary user.
    std::filesystem::permissions(copy, std::filesystem::perms::owner_read);

    // "Save As..." onto a read-only file replaces it and keeps the dialog open.
    win::modal_testing::Script(win::ModalKind::FileDialog, "Get File Name", {win::IDOK, {copy, "1"}});
    ScopedDialogDriver driver(RERULog::kCaption, [&](win::CDialog& d) {
        // The edit field shows the line end as a bare "\n", while the saved copy must still have
        // "\r\n" as in the log.
        EXPECT_EQ(Control<QPlainTextEdit>(d, RERULog::kIdText)->toPlainText().toStdString(), "line one\n");
        Press(d, RERULog::kIdSaveAs);
        EXPECT_TRUE(d.Dialog()->isVisible());
        Press(d, win::IDOK); // Clear
    });
    RERULog dialog;
    // The text shown and the file cleared are set apart from each other: the dialog displays
    // m_strText, and Clear deletes the file at m_strPath.
    dialog.m_strText = "line one\r\n";
    dialog.m_strPath = log;
    EXPECT_EQ(dialog.DoModal(), win::IDOK);
    std::ifstream in(copy);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "line one\r\n");
    EXPECT_FALSE(std::filesystem::exists(log));
}

// With a protection password set and none given, Clear must neither delete the file nor close the
// dialog.
TEST_F(SiteManager, FtpLogClearRefusedByTheProtectionPasswordKeepsTheFile) {
    const std::string log = hrbl::testing::TestPath("hrblsche.log");
    std::ofstream(log) << "x";
    g_optPasswordCode = "guard";
    g_optPasswordType = 1;
    bool open = false;
    ScopedDialogDriver driver(RERULog::kCaption, [&](win::CDialog& d) {
        Press(d, win::IDOK);
        open = d.Dialog()->isVisible();
    });
    RERULog dialog;
    dialog.m_strPath = log;
    dialog.m_bScheduleLog = true;
    // The drive function presses only Clear, so IDCANCEL here is the result of a dialog that was
    // still open when that function was done.
    EXPECT_EQ(dialog.DoModal(), win::IDCANCEL);
    EXPECT_TRUE(open);
    EXPECT_TRUE(std::filesystem::exists(log));
}

TEST_F(SiteManager, FtpLogClearThatCannotDeleteAScheduleLogSaysSoAndStaysOpen) {
    // A folder with content cannot be removed as a file would be.
    const std::string log = hrbl::testing::TestPath("stuck/hrblsche.log", true);
    // Puts a file into the folder that stands at the log's path, which is what makes the deletion
    // fail.
    std::ofstream(log + "/inside") << "x";
    bool open = false;
    ScopedDialogDriver driver(RERULog::kCaption, [&](win::CDialog& d) {
        Press(d, win::IDOK);
        open = d.Dialog()->isVisible();
    });
    RERULog dialog;
    dialog.m_strPath = log;
    dialog.m_bScheduleLog = true;
    dialog.m_bSystemScheduleLog = true;
    EXPECT_EQ(dialog.DoModal(), win::IDCANCEL);
    EXPECT_TRUE(open);
    // Exactly one message, and it names the full path of the file that is still there.
    EXPECT_EQ(driver.messages, std::vector<std::string>{"The file '" + log + "' could not be deleted"});
}

} // namespace
