// The connection options end to end: set on the Default Options sheet as a
// user does, saved, loaded again as by a new start of the program, and then
// taken by the next connection to a real server: passive or active data
// connections, the SOCKS proxy and the FTP proxy through the account a new
// account gets from the options, MODE Z with its level and the download speed limit
// through the program's engine host.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/accountdefaults.h"
#include "core/app.h"
#include "core/connectionpages.h"
#include "core/options.h"
#include "core/optionssheet.h"
#include "core/transferpages.h"
#include "ftpengine/ftprecords.h"
#include "platform/ui/tests/sheetdriver.h"
#include "shared/ftpmessages.h"
#include "shared/viewercontext.h"
#include "tests/fakes/fakes.h"
#include "tests/support/enginesession.h"
#include "tests/support/mainwindowstandin.h"
#include "tests/support/peers.h"
#include "tests/support/testenv.h"

namespace hrbl::testing {
namespace {

struct OptionsCase {
    const char* name;
    PeerKind server;
    bool passive;
    int modeZLevel;   // 0: no compression
    int downloadKBps; // 0: no limit
    bool socks;       // through dante with user and password
    bool ftpProxy;    // through proftpd's mod_proxy, "USER with no logon" (logs on only)
};

void PrintTo(const OptionsCase& c, std::ostream* out) {
    *out << c.name;
}

class OptionsReachTheConnection : public ::testing::TestWithParam<OptionsCase> {
protected:
    void SetUp() override {
        EnsureGuiApp();
        ResetProgramOptions();
        g_bQuietMode = 0;
        g_bServiceMode = 0;
        CBriskBApp& app = TheApp();
        app.SetRegistryKey("Orvane");
        app.m_pszProfileName = "Harborline";
        app.LoadSettings();
    }
    void TearDown() override {
        g_hMainWnd = nullptr;
        ResetProgramOptions();
    }

    template <class Page>
    static Page& Show(win::CTreePropSheet& sheet, const std::string& caption) {
        for (int i = 0; i < sheet.GetPageCount(); ++i)
            if (sheet.GetPage(i)->GetCaption() == caption && sheet.SetActivePage(i))
                return *dynamic_cast<Page*>(sheet.GetPage(i));
        ADD_FAILURE() << "no page " << caption;
        throw std::runtime_error("no page");
    }

    fakes::ScopedFakeFtpClient m_ftp;
    fakes::ScopedFakeFileManager m_files;
    fakes::ScopedFakeEditors m_editors;
};

TEST_P(OptionsReachTheConnection, AfterARestart) {
    const OptionsCase& c = GetParam();
    TestPeer server(c.server);
    HRBL_REQUIRE_PEER(server.Start());
    PeerOptions proxyOptions;
    proxyOptions.auth = true;
    TestPeer proxy(PeerKind::Dante, proxyOptions);
    if (c.socks)
        HRBL_REQUIRE_PEER(proxy.Start());
    TestPeer firewall(PeerKind::ProftpdProxy);
    if (c.ftpProxy)
        HRBL_REQUIRE_PEER(firewall.Start());

    // The user sets the options.
    {
        ScopedSheetDriver driver([&](win::CTreePropSheet& sheet) {
            auto& connection = Show<CScheduleConnectionPage>(sheet, "Connection");
            connection.CheckDlgButton(1339, c.passive);
            auto& socks = Show<CSocksPage>(sheet, "Connection::Socks");
            if (c.socks) {
                socks.ClickDlgItem(1141); // SOCKS 5
                socks.TypeDlgItemText(30052, "127.0.0.1");
                socks.TypeDlgItemText(30034, std::to_string(proxy.Port()));
                socks.CheckDlgButton(1001, win::TRUE);
                socks.TypeDlgItemText(30035, kFtpUser);
                socks.TypeDlgItemText(30038, kFtpPassword);
            } else {
                socks.ClickDlgItem(1138);
            }
            auto& ftpProxy = Show<CProxyPage>(sheet, "Connection::Proxy");
            if (c.ftpProxy) {
                ftpProxy.ClickDlgItem(kProxyLogonTypeButtons[5]);
                ftpProxy.TypeDlgItemText(1051, "127.0.0.1");
                ftpProxy.TypeDlgItemText(1345, std::to_string(firewall.Port()));
            } else {
                ftpProxy.ClickDlgItem(kProxyLogonTypeButtons[0]);
            }
            auto& speed = Show<COptionsSpeedLimitPage>(sheet, "Transfer::Speed Control");
            if (c.downloadKBps) {
                speed.ClickDlgItem(1175);
                speed.TypeDlgItemText(1182, std::to_string(c.downloadKBps));
            } else {
                speed.ClickDlgItem(1177);
            }
            auto& modeZ = Show<COptionsCompressionPage>(sheet, "Transfer::Mode Z");
            if (c.modeZLevel) {
                modeZ.ClickDlgItem(30053);
                modeZ.TypeDlgItemText(101, std::to_string(c.modeZLevel));
            } else {
                modeZ.ClickDlgItem(1307);
            }
            EXPECT_TRUE(sheet.PressOK());
        });
        EXPECT_EQ(RunDefaultOptionsSheet(nullptr), win::IDOK);
        EXPECT_TRUE(driver.messages.empty()) << ::testing::PrintToString(driver.messages);
    }

    // The program starts again with what was saved.
    ResetProgramOptions();
    TheApp().LoadSettings();
    ASSERT_EQ(g_optFtpPassive, c.passive ? 1 : 0);

    MainWindowStandIn window;
    InstallProgramEngineHost(); // the engine reads the program's options
    g_hMainWnd = window.Hwnd();
    // Bytes MODE Z cannot shrink: the limit counts what crosses the wire.
    std::string data(192 * 1024, '\0');
    std::uint32_t state = 12345;
    for (char& byte : data) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    {
        const std::string path = FtpHome() + "/limited.bin";
        std::ofstream(path, std::ios::binary) << data;
        ::chmod(path.c_str(), 0644);
    }
    EngineSession session(window);
    SiteInfo site = LoopbackSite(server.Port(), "unused", "unused");
    ApplyDefaultAccountOptions(site); // what a new account takes from the options
    site.User = kFtpUser;
    site.Password = kFtpPassword;
    site.Timeout = 20;
    site.RetryLimit = 0;
    if (c.ftpProxy) {
        // The proxy is told the server in the user name; a logon is all this checks.
        ASSERT_TRUE(session.Start(site, kTransferSession));
        ASSERT_TRUE(session.WaitEnded()) << firewall.Log() << server.Log();
        const std::string host = "127.0.0.1:" + std::to_string(server.Port());
        EXPECT_TRUE(session.HasLine(WM_FTP_LOG_STATUS, "Connected: " + host))
            << ::testing::PrintToString(session.Lines(WM_FTP_LOG_ERROR)) << firewall.Log();
        const std::vector<std::string> commands = session.Commands();
        EXPECT_EQ(std::count(commands.begin(), commands.end(), std::string("USER ") + kFtpUser + "@" + host), 1)
            << ::testing::PrintToString(commands);
        return;
    }
    ASSERT_TRUE(session.Start(site));
    ASSERT_TRUE(window.WaitFor(WM_FTP_LISTING_WINDOW) && session.WaitIdle())
        << ::testing::PrintToString(session.Commands()) << ::testing::PrintToString(session.Lines(WM_FTP_LOG_ERROR))
        << server.Log() << (c.socks ? proxy.Log() : "");

    const std::vector<std::string> commands = session.Commands();
    auto sent = [&](const std::string& prefix) {
        return std::any_of(commands.begin(), commands.end(),
                           [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    };
    EXPECT_EQ(sent("PASV") || sent("EPSV"), c.passive) << ::testing::PrintToString(commands);
    EXPECT_EQ(sent("PORT") || sent("EPRT"), !c.passive) << ::testing::PrintToString(commands);
    if (c.modeZLevel) {
        EXPECT_TRUE(sent("MODE Z")) << ::testing::PrintToString(commands);
        EXPECT_TRUE(sent("OPTS MODE Z LEVEL " + std::to_string(c.modeZLevel))) << ::testing::PrintToString(commands);
    } else {
        EXPECT_FALSE(sent("MODE Z")) << ::testing::PrintToString(commands);
    }
    if (c.socks) {
        // Dante logged the connection it carried for our user.
        EXPECT_NE(proxy.Log().find("127.0.0.1." + std::to_string(server.Port())), std::string::npos) << proxy.Log();
    }

    // A download under the limit takes at least the seconds the limit gives
    // it (a lower bound only: a busy machine can only make it slower).
    const std::string local = TestPath("down", true);
    FtpCommand command;
    InitFtpCommand(&command);
    command.Code = kFtpCmdTransfer;
    command.Site = new SiteInfo(site);
    auto* folder = new FolderEntry;
    folder->Direction = 1;
    folder->SourcePath = folder->RootPath = "/";
    folder->TargetPath = folder->LocalPath = local;
    auto* file = new FileEntry;
    file->Name = "limited.bin";
    folder->Files = folder->CurrentFile = file;
    command.Folders = command.CurrentFolder = folder;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(session.Post(command));
    FreeFolderList(command.Folders);
    delete command.Site;
    command.Folders = command.CurrentFolder = nullptr;
    command.Site = nullptr;
    ASSERT_TRUE(session.WaitLine(WM_FTP_LOG_STATUS, "Successfully download: " + local + "/limited.bin", 60000))
        << ::testing::PrintToString(session.Commands()) << ::testing::PrintToString(session.Lines(WM_FTP_LOG_ERROR));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::ifstream in(local + "/limited.bin", std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(got == data);
    if (c.downloadKBps) {
        // 192 KB at 64 KB/s: the first second's share at once, then two more seconds.
        EXPECT_GE(seconds, 1.5) << "the limit was not applied";
    }
    session.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Options, OptionsReachTheConnection,
    ::testing::Values(OptionsCase{"PassiveModeZLevel3Limited", PeerKind::Proftpd, true, 3, 64, false, false},
                      OptionsCase{"ActiveNoCompression", PeerKind::Vsftpd, false, 0, 0, false, false},
                      OptionsCase{"PassiveThroughSocks5", PeerKind::Vsftpd, true, 0, 64, true, false},
                      OptionsCase{"ThroughFtpProxy", PeerKind::Pyftpdlib, true, 0, 0, false, true}),
    [](const ::testing::TestParamInfo<OptionsCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace hrbl::testing
