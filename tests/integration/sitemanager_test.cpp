// The account manager against real servers: an account made in the manager
// connects when "Connect" closes it (plain FTP to pyftpdlib, explicit TLS to
// vsftpd with its certificate accepted at the question), and an account
// copied from it keeps every field but its name and connects the same way.
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include "core/app.h"
#include "core/options.h"
#include "ftpclient/accountdlg.h"
#include "ftpclient/accountstree.h"
#include "ftpclient/clientservices.h"
#include "ftpclient/enginequestiondialogs.h"
#include "ftpclient/services.h"
#include "ftpclient/sitemanager.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/ftpthread.h"
#include "ftpengine/requestdispatch.h"
#include "platform/base/modal.h"
#include "platform/ui/tests/dialogdriver.h"
#include "tests/integration/ftpclienttest.h"
#include "tests/support/enginesession.h"
#include "tests/support/mainwindowstandin.h"
#include "tests/support/peers.h"

namespace hrbl::testing {
namespace {

using M = CSiteManager;

// tls sets up the server and protocol sets up the account, so the two must agree within a row.
// protocol serves both as the index in the dialog's list and as the value expected in the stored
// record.
struct ManagerCase {
    const char* name;
    PeerKind kind;
    PeerTls tls;
    int protocol;
};

void PrintTo(const ManagerCase& c, std::ostream* os) {
    *os << c.name;
}

// Every field of an account that a copy takes, as one text.
std::string Fields(const SiteInfo& s) {
    // Each value is followed by a bar, so a port of 21 and a passive flag of 1 add "21|1|". The
    // names are left out because a copy must differ there. A field added to SiteInfo is compared
    // only once it is listed here.
    std::string text;
    for (const std::string* field :
         {&s.Host, &s.User, &s.Password, &s.Account, &s.ProxyHost, &s.ProxyUser, &s.ProxyPassword, &s.SocksHost,
          &s.SocksUser, &s.SocksPassword, &s.Address, &s.RemoteFolder, &s.Pattern, &s.Accept, &s.Reject,
          &s.LocalFolder, &s.SyncRemoteFolders, &s.SyncLocalFolders, &s.AsciiExtensions, &s.Comment})
        text += *field + "|";
    // The casts give all the elements one type, which the braced list needs.
    for (std::int64_t value :
         {std::int64_t(s.Port), std::int64_t(s.Passive), std::int64_t(s.ProxyPort), std::int64_t(s.ProxyLogonType),
          std::int64_t(s.SocksPort), std::int64_t(s.SocksType), std::int64_t(s.SocksUseAuth), std::int64_t(s.Protocol),
          std::int64_t(s.Anonymous), std::int64_t(s.SavePassword), std::int64_t(s.SaveProxyPassword),
          std::int64_t(s.SaveSocksPassword), std::int64_t(s.TransferMode), std::int64_t(s.Timeout),
          std::int64_t(s.RetryDelay), std::int64_t(s.RetryLimit), std::int64_t(s.Utf8), std::int64_t(s.Rights)})
        text += std::to_string(value) + "|";
    return text;
}

class SiteManagerPeers : public FtpClientTest<MainWindowStandIn, ::testing::TestWithParam<ManagerCase>> {
protected:
    void SetUp() override {
        // The window has to exist first, as the request handler below is set on it.
        MakeWindow();
        g_optFtpMaxConn = 1;
        InstallEngineQuestionDialogs();
        m_window->SetRequestHandler([](CAsyncRequestData* request) { EngineRequestDispatch(request, 0); });
        InstallClient(false);
    }

    bool LoggedOnWithListing(win::HTREEITEM account) {
        // The account counts as ready only when its engine exists, is connected and idle, and the
        // tree shows at least one child below it. An engine still busy with the listing therefore
        // gives false, and the caller goes on pumping.
        RERUThread* engine = m_tree->GetFTPThread(account, 0);
        return engine && engine->IsConnected() && !engine->IsBusy() && m_tree->GetChildItem(account);
    }

    // Fills the shown account as a user types it.
    void Fill(M& m, int port) {
        const ManagerCase& c = GetParam();
        TypeInto(m, M::kIdAddress, "127.0.0.1");
        // The protocol constant is used directly as the list index, so the order of the entries in
        // the dialog must match the constants.
        Control<QComboBox>(m, M::kIdProtocol)->setCurrentIndex(c.protocol);
        TypeInto(m, M::kIdPort, std::to_string(port));
        // click() flips the box rather than setting it, so this relies on the state a new account
        // starts in. The same goes for the save box below.
        Control<QCheckBox>(m, M::kIdAnonymous)->click();
        TypeInto(m, M::kIdUser, kFtpUser);
        TypeInto(m, M::kIdPassword, kFtpPassword);
        Control<QCheckBox>(m, M::kIdSave)->click();
        TypeInto(m, M::kIdFtpFolder, "/");
    }
};

TEST_P(SiteManagerPeers, AnAccountMadeInTheManagerConnectsAndItsCopyToo) {
    const ManagerCase& c = GetParam();
    PeerOptions options;
    options.tls = c.tls;
    TestPeer server(c.kind, options);
    HRBL_REQUIRE_PEER(server.Start());
    // One answer is queued for the logon of the new account and one for that of its copy. The
    // plain server raises no such question, and an answer queued for it would be left over at the
    // end.
    if (c.tls != PeerTls::None) // the test's own certificate, accepted once each logon
        for (int i = 0; i < 2; ++i)
            win::modal_testing::Script(win::ModalKind::Dialog, "Accept certificate?", {win::IDOK, {}});

    // New, filled in, Connect: the dialog closes and the account logs on.
    bool closed = false;
    {
        // The driver has to be in place before RunAccountManager, which returns only after the
        // dialog closes; the callback does its work while that call is running.
        ScopedDialogDriver driver(M::kCaption, [&](win::CDialog& d) {
            M& m = static_cast<M&>(d);
            // The fields are filled in only once the list shows the new account as its single row.
            PumpUntil([&] { return m.Rows().size() == 1; });
            Fill(m, server.Port());
            Press(m, M::kIdConnect);
            // This is read inside the callback, while the dialog object still exists. closed
            // starts as false, so a callback that never ran also fails the check below.
            closed = !m.Dialog()->isVisible();
        });
        EXPECT_NE(m_tree->RunAccountManager(true, m_tree->GetRootFtpItem()), nullptr);
        EXPECT_TRUE(driver.messages.empty()) << ::testing::PrintToString(driver.messages);
    }
    EXPECT_TRUE(closed);
    // Fill types no name, so the account is found under the one the manager gave it.
    win::HTREEITEM made = m_tree->FindItemByDisplayPath("New Site");
    ASSERT_NE(made, nullptr);
    // The logon goes on after the dialog has closed and needs the event loop, so the wait pumps
    // events. It must succeed before the chooser can be checked against a connected account.
    ASSERT_TRUE(PumpUntil([&] { return LoggedOnWithListing(made); })) << server.Log();
    EXPECT_EQ(m_tree->GetLastAccount(), "New Site");
    // The chooser shows the connected account but does not offer to connect it.
    {
        // Starting from true makes the check below fail if the callback never runs.
        bool connectOffered = true;
        ScopedDialogDriver driver(CAccountDlg::kCaption, [&](win::CDialog& d) {
            connectOffered = d.GetDlgItem(CAccountDlg::kIdConnect)->isEnabled();
            Press(d, win::IDCANCEL);
        });
        EXPECT_EQ(m_tree->ChooseAccountAndConnect(), nullptr);
        EXPECT_FALSE(connectOffered);
    }

    // A second account copies the first and connects with what it took.
    win::modal_testing::Script(win::ModalKind::Dialog, CAddNewSite::kCaption, {win::IDOK, {"New Site"}});
    {
        ScopedDialogDriver driver(M::kCaption, [&](win::CDialog& d) {
            M& m = static_cast<M&>(d);
            PumpUntil([&] { return m.Rows().size() == 2; });
            // The copy asks for its source in a dialog of its own. The answer queued above picks
            // "New Site" and presses OK, so the call returns without waiting for anybody.
            m.OnCopyFrom();
            // The copy takes over the settings but leaves the new account its own name, numbered
            // because "New Site" is taken.
            EXPECT_EQ(Control<QLineEdit>(m, M::kIdName)->text().toStdString(), "New Site 2");
            // Fill is not called this time, so the address, logon and protocol used to connect can
            // come only from the copy.
            Press(m, M::kIdConnect);
        });
        m_tree->RunAccountManager(true, m_tree->GetRootFtpItem());
    }
    win::HTREEITEM copy = m_tree->FindItemByDisplayPath("New Site 2");
    ASSERT_NE(copy, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return LoggedOnWithListing(copy); })) << server.Log();

    const SiteInfo& first = *m_tree->GetSiteRecord(made);
    const SiteInfo& second = *m_tree->GetSiteRecord(copy);
    EXPECT_EQ(second.ItemName, "New Site 2");
    EXPECT_EQ(second.FullName, "New Site 2");
    // Every other field is the first account's.
    EXPECT_EQ(Fields(first), Fields(second));
    // Two equally empty records would pass the comparison above, so a few fields are checked
    // against what was entered. The stored host ends in a slash although the address was typed
    // without one.
    EXPECT_EQ(first.Host, "127.0.0.1/");
    EXPECT_EQ(first.Protocol, c.protocol);
    EXPECT_EQ(first.User, kFtpUser);
    // Nothing may be left in the queue: the copy dialog appeared and, with TLS, the certificate
    // question came up for both logons.
    EXPECT_EQ(win::modal_testing::PendingScripts(), 0u);
}

// The name of each row becomes the end of the test's name, so it must be unique and hold only
// characters GoogleTest allows there.
INSTANTIATE_TEST_SUITE_P(Servers, SiteManagerPeers,
                         ::testing::Values(ManagerCase{"pyftpdlib", PeerKind::Pyftpdlib, PeerTls::None, kProtocolPlain},
                                           ManagerCase{"vsftpdTls", PeerKind::Vsftpd, PeerTls::Explicit,
                                                       kProtocolAuthTls}),
                         [](const ::testing::TestParamInfo<ManagerCase>& info) { return info.param.name; });

} // namespace
} // namespace hrbl::testing
