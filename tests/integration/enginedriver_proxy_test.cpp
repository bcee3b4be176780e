// The engine-driver tool moving a file up and down, byte for byte, through
// every kind of proxy the engine speaks: dante as SOCKS 5 with a user and
// password, squid as HTTP CONNECT proxy with Basic credentials, the FTP
// proxies that name the server in the user (ftp-proxy's magic user and
// proftpd's mod_proxy), and our logon proxy for each FTP-proxy logon type
// that no real proxy here speaks. The proxies carry the passive data
// connections too; the logon proxy refuses a wrong proxy password.
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/driverrun.h"
#include "tests/support/peers.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"

namespace hrbl::testing {
namespace {

constexpr const char* kFile = "through proxy.bin";

// Bytes of every value, with runs, more than one read's worth.
std::string SampleBytes() {
    std::mt19937 random(7);
    std::string bytes;
    while (bytes.size() < 400000) {
        if ((bytes.size() / 5000) % 3 == 1)
            bytes.append(5000, '\n');
        else
            bytes.push_back(static_cast<char>(random() & 0xff));
    }
    return bytes;
}

struct Route {
    const char* name;
    PeerKind proxy;
    bool auth;      // the SOCKS or HTTP proxy demands credentials
    int logonType;  // the logon proxy's type; 0 for the others
    std::vector<std::string> flags; // "{proxy}" is the proxy's port
    std::string environment;        // the proxy's password, as the flags name its variable
    std::string logon;              // the logon proxy: the line that names the server ("{server}": its port)
    std::string tunnel = {};        // what the SOCKS or HTTP proxy logs of a tunnel to the server
};

void PrintTo(const Route& route, std::ostream* out) {
    *out << route.name;
}

std::string Substitute(std::string text, const std::string& key, int port) {
    for (std::size_t at; (at = text.find(key)) != std::string::npos;)
        text.replace(at, key.size(), std::to_string(port));
    return text;
}

class DriverThroughProxy : public ::testing::TestWithParam<Route> {
protected:
    DriverRun Run(int serverPort, int proxyPort, const std::vector<std::string>& action) const {
        DriverOptions options{GetParam().environment, {"--retries", "1"}};
        for (const std::string& flag : GetParam().flags)
            options.flags.push_back(Substitute(flag, "{proxy}", proxyPort));
        return RunDriver(serverPort, action, options);
    }
};

TEST_P(DriverThroughProxy, MovesAFileUpAndDownByteForByte) {
    const Route& route = GetParam();
    TestPeer server(PeerKind::Pyftpdlib);
    HRBL_REQUIRE_PEER(server.Start());
    PeerOptions options;
    options.auth = route.auth;
    options.logonType = route.logonType;
    // The transparent logon names no server: the proxy knows it.
    if (route.proxy == PeerKind::LogonProxy && route.logonType == 4)
        options.destinationPort = server.Port();
    TestPeer proxy(route.proxy, options);
    HRBL_REQUIRE_PEER(proxy.Start());

    const std::string bytes = SampleBytes();
    const std::string local = TestPath("local", true) + "/" + kFile;
    std::ofstream(local, std::ios::binary) << bytes;
    const DriverRun up = Run(server.Port(), proxy.Port(), {"put", local, "/"});
    ASSERT_EQ(up.status, 0) << Show(up) << proxy.Log() << server.Log();
    const std::string stored = ReadFile(FtpHome() + "/" + kFile);
    EXPECT_EQ(stored.size(), bytes.size());
    EXPECT_TRUE(stored == bytes) << "the upload differs";

    const std::string target = TestPath("down", true);
    const DriverRun down = Run(server.Port(), proxy.Port(), {"get", std::string("/") + kFile, target});
    ASSERT_EQ(down.status, 0) << Show(down) << proxy.Log() << server.Log();
    const std::string fetched = ReadFile(target + "/" + kFile);
    EXPECT_EQ(fetched.size(), bytes.size());
    EXPECT_TRUE(fetched == bytes) << "the download differs";

    // No password of the account or its proxies is shown.
    for (const char* secret : {kFtpPassword, kFtpProxyPassword, kHttpProxyPassword}) {
        EXPECT_EQ(up.out.find(secret), std::string::npos) << secret << " shown\n" << Show(up);
        EXPECT_EQ(down.out.find(secret), std::string::npos) << secret << " shown\n" << Show(down);
    }
    if (!route.tunnel.empty()) {
        const std::string tunnel = Substitute(route.tunnel, "{server}", server.Port());
        EXPECT_NE(proxy.Log().find(tunnel), std::string::npos) << tunnel << "\n" << proxy.Log();
    }
    if (route.proxy == PeerKind::LogonProxy) {
        // The proxy took the type's own logon and carried the data itself.
        const std::vector<std::string> requests = proxy.Requests();
        const std::string logon = "LOGON " + Substitute(route.logon, "{server}", server.Port());
        int named = 0, data = 0;
        for (const std::string& request : requests) {
            named += request == logon;
            data += request.rfind("DATA ", 0) == 0;
            EXPECT_NE(request.rfind("REFUSED", 0), 0u) << request;
        }
        EXPECT_EQ(named, 2) << ::testing::PrintToString(requests);
        EXPECT_GE(data, 2) << ::testing::PrintToString(requests);
    }
}

// The logon proxy takes only its type's sequence with the proxy's own
// credentials, so the routes above prove the engine sent them.
TEST(DriverThroughLogonProxy, RefusesAWrongProxyPassword) {
    TestPeer server(PeerKind::Pyftpdlib);
    HRBL_REQUIRE_PEER(server.Start());
    for (int type : {2, 8}) {
        SCOPED_TRACE(type);
        PeerOptions options;
        options.logonType = type;
        TestPeer proxy(PeerKind::LogonProxy, options);
        HRBL_REQUIRE_PEER(proxy.Start());
        const std::string output = TestPath("refused-" + std::to_string(type) + ".out");
        const int status = RunCommand(
            "HRBL_FTP_PASSWORD=" + Quote(kFtpPassword) + " HRBL_FTP_PROXY_PASSWORD=wrong " + Quote(HRBL_ENGINE_DRIVER) +
            " --port " + std::to_string(server.Port()) + " --user " + kFtpUser + " --retries 0 --ftp-proxy " +
            std::to_string(type) + " --ftp-proxy-port " + std::to_string(proxy.Port()) + " --ftp-proxy-user " +
            kFtpProxyUser + " list / > " + Quote(output) + " 2>&1");
        EXPECT_EQ(status, 1) << ReadFile(output);
        const std::vector<std::string> requests = proxy.Requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back(), "REFUSED not the proxy password") << ::testing::PrintToString(requests);
    }
}

const std::string kSocksPassword = std::string("HRBL_SOCKS_PASSWORD=") + kFtpPassword;
const std::string kHttpPassword = std::string("HRBL_SOCKS_PASSWORD=") + kHttpProxyPassword;
const std::string kProxyPassword = std::string("HRBL_FTP_PROXY_PASSWORD=") + kFtpProxyPassword;

std::vector<std::string> LogonFlags(const char* kind) {
    return {"--ftp-proxy", kind, "--ftp-proxy-port", "{proxy}", "--ftp-proxy-user", kFtpProxyUser};
}

INSTANTIATE_TEST_SUITE_P(
    Proxies, DriverThroughProxy,
    ::testing::Values(
        Route{"dante_socks5_user",
              PeerKind::Dante,
              true,
              0,
              {"--socks", "socks5", "--socks-port", "{proxy}", "--socks-user", kFtpUser},
              kSocksPassword,
              "",
              // dante writes addresses as address.port
              std::string("username%") + kFtpUser + "@"},
        Route{"squid_http_basic",
              PeerKind::Squid,
              true,
              0,
              {"--socks", "http", "--socks-host", "127.0.0.1", "--socks-port", "{proxy}", "--socks-user",
               kHttpProxyUser},
              kHttpPassword,
              "",
              std::string("CONNECT 127.0.0.1:{server} ") + kHttpProxyUser},
        Route{"ftpproxy_user_at_host", PeerKind::FtpProxy, false, 0,
              {"--ftp-proxy", "user-at-host", "--ftp-proxy-host", "127.0.0.1", "--ftp-proxy-port", "{proxy}"}, "",
              ""},
        Route{"proftpd_proxy_user_at_host", PeerKind::ProftpdProxy, false, 0,
              {"--ftp-proxy", "5", "--ftp-proxy-port", "{proxy}"}, "", ""},
        Route{"site", PeerKind::LogonProxy, false, 1, LogonFlags("site"), kProxyPassword,
              "SITE 127.0.0.1:{server}"},
        Route{"user_after_logon", PeerKind::LogonProxy, false, 2, LogonFlags("user-after-logon"), kProxyPassword,
              std::string("USER ") + kFtpUser + "@127.0.0.1:{server}"},
        Route{"open", PeerKind::LogonProxy, false, 3, LogonFlags("open"), "", "Open 127.0.0.1:{server}"},
        Route{"transparent", PeerKind::LogonProxy, false, 4, LogonFlags("transparent"), kProxyPassword,
              std::string("USER ") + kFtpUser},
        Route{"proxyuser_at_host", PeerKind::LogonProxy, false, 6, LogonFlags("proxyuser-at-host"), kProxyPassword,
              std::string("USER ") + kFtpProxyUser + "@127.0.0.1:{server}"},
        Route{"user_at_host_proxyuser", PeerKind::LogonProxy, false, 7, LogonFlags("7"), "",
              std::string("USER ") + kFtpUser + "@127.0.0.1:{server} " + kFtpProxyUser},
        Route{"user_at_proxyuser_at_host", PeerKind::LogonProxy, false, 8, LogonFlags("user-at-proxyuser-at-host"),
              kProxyPassword, std::string("USER ") + kFtpUser + "@" + kFtpProxyUser + "@127.0.0.1:{server}"}),
    [](const ::testing::TestParamInfo<Route>& info) { return std::string(info.param.name); });

} // namespace
} // namespace hrbl::testing
