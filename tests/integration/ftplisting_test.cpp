// Browsing a folder on the real FTP servers through a real engine session:
// the listing the browser gets matches what the served folder holds (names
// with blanks and UTF-8, a sparse file over 4 GiB, a symbolic link, a
// folder, dates with and without a year), in passive and active mode, with
// MODE Z on proftpd, over TLS (the data connections resume the control
// connection's session where the server insists) and through a SOCKS proxy
// (active mode by the proxy's BIND).
//
// The session's own first listing goes to the main-window stand-in, which
// keeps the names; the listing asked for afterwards goes to a notify
// window of this test, which keeps the whole entries.
#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <ostream>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "ftpengine/asyncrequestdata.h"
#include "ftpengine/controlsocket.h"
#include "ftpengine/enginehost.h"
#include "ftpengine/ftprecords.h"
#include "platform/base/messages.h"
#include "shared/ftpmessages.h"
#include "tests/support/enginesession.h"
#include "tests/support/mainwindowstandin.h"
#include "tests/support/peers.h"
#include "tests/support/testenv.h"

namespace hrbl::testing {
namespace {

// A notify window that keeps the entries of the listings it is sent.
class ListingRecorder : public win::WindowTarget {
public:
    struct Listing {
        std::string path;
        std::vector<FileEntry> entries; // copies, Next cleared
    };

    ListingRecorder() { win::CreateMessageWindow(this); }
    ~ListingRecorder() override {
        if (m_hWnd)
            win::DestroyWindow(m_hWnd);
    }

    const win::MessageMap* GetMessageMap() const override {
        static const win::MessageMapOf<ListingRecorder> map{
            {WM_FTP_LISTING_WINDOW, &ListingRecorder::OnListing, &FreeListing}};
        return &map;
    }

    std::vector<Listing> listings;

private:
    static void FreeListing(win::WPARAM wParam, win::LPARAM lParam) {
        FreeFileList(reinterpret_cast<FileEntry*>(wParam));
        delete reinterpret_cast<ListingRecord*>(lParam);
    }

    win::LRESULT OnListing(win::WPARAM wParam, win::LPARAM lParam) {
        Listing listing;
        if (auto* record = reinterpret_cast<ListingRecord*>(lParam))
            listing.path = record->Path;
        for (auto* entry = reinterpret_cast<FileEntry*>(wParam); entry; entry = entry->Next) {
            listing.entries.push_back(*entry);
            listing.entries.back().Next = nullptr;
        }
        listings.push_back(std::move(listing));
        FreeListing(wParam, lParam);
        return 1;
    }
};

struct ListingCase {
    const char* name;
    PeerKind kind;
    bool passive;
    bool modeZ;
    bool tls = false; // explicit, PROT P; vsftpd and proftpd require session reuse
    bool socks = false; // through dante, SOCKS 5
};

void PrintTo(const ListingCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr std::int64_t kSparseSize = 5LL * 1024 * 1024 * 1024 + 123; // over 4 GiB
const char* const kBlankName = "name with blanks.txt";
const char* const kUtf8Name = "gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac.txt";

class ServerListing : public ::testing::TestWithParam<ListingCase> {
protected:
    // The served folder's contents, owned by the servers' user.
    void FillHome() {
        const std::string home = FtpHome();
        const passwd* user = ::getpwnam(kFtpUser);
        auto own = [&](const std::string& path) {
            if (user) {
                [[maybe_unused]] int failed = ::lchown(path.c_str(), user->pw_uid, user->pw_gid);
            }
        };
        auto put = [&](const std::string& name, const std::string& bytes, std::time_t mtime) {
            const std::string path = home + "/" + name;
            std::ofstream(path, std::ios::binary) << bytes;
            ::chmod(path.c_str(), 0644);
            own(path);
            timeval times[2] = {{mtime, 0}, {mtime, 0}};
            ::utimes(path.c_str(), times);
        };
        const std::time_t now = std::time(nullptr);
        m_recent = now - 86400 - 3600; // within the last half year: listed without a year
        m_old = 978696000;              // 2001-01-05 12:00 UTC: listed with its year
        put(kBlankName, "twelve bytes", m_recent);
        put(kUtf8Name, "seven b", m_recent);
        put("old.txt", "old", m_old);
        put("sparse.bin", "", m_recent);
        ASSERT_EQ(::truncate((home + "/sparse.bin").c_str(), kSparseSize), 0);
        timeval times[2] = {{m_recent, 0}, {m_recent, 0}};
        ::utimes((home + "/sparse.bin").c_str(), times);
        ASSERT_EQ(::mkdir((home + "/sub dir").c_str(), 0755), 0);
        own(home + "/sub dir");
        ASSERT_EQ(::symlink(kBlankName, (home + "/link").c_str()), 0);
        own(home + "/link");
    }

    static const FileEntry* Find(const ListingRecorder::Listing& listing, const std::string& name) {
        for (const FileEntry& entry : listing.entries)
            if (entry.Name == name)
                return &entry;
        return nullptr;
    }

    // Dates of a listing are whole minutes (with a year: whole days).
    static std::string Day(std::int64_t time) {
        std::time_t t = static_cast<std::time_t>(time);
        std::tm utc{};
        ::gmtime_r(&t, &utc);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
        return text;
    }

    std::string Transcript() const {
        return "commands " + ::testing::PrintToString(m_session.Commands()) + "\nreplies " +
               ::testing::PrintToString(m_session.Lines(WM_FTP_LOG_REPLY)) + "\nerrors " +
               ::testing::PrintToString(m_session.Lines(WM_FTP_LOG_ERROR)) + "\n";
    }

    ScopedZone m_zone{"UTC"}; // the servers and the parser read dates alike
    MainWindowStandIn m_window;
    ListingRecorder m_recorder;
    EngineSession m_session{m_window};
    std::time_t m_recent = 0;
    std::time_t m_old = 0;
};

TEST_P(ServerListing, BrowsingAFolderDeliversWhatItHolds) {
    const ListingCase& c = GetParam();
    if (c.modeZ) {
        EngineOptions options;
        options.Compression = 1;
        m_window.SetOptions(options);
    }
    FillHome();
    PeerOptions options;
    if (c.tls) {
        options.tls = PeerTls::Explicit;
        options.requireSessionReuse = c.kind == PeerKind::Vsftpd || c.kind == PeerKind::Proftpd;
    }
    TestPeer peer(c.kind, options);
    HRBL_REQUIRE_PEER(peer.Start());
    TestPeer proxy(PeerKind::Dante);
    if (c.socks) {
        HRBL_REQUIRE_PEER(proxy.Start());
    }
    SiteInfo site = LoopbackSite(peer.Port(), kFtpUser, kFtpPassword);
    site.Passive = c.passive ? 1 : 0;
    site.Utf8 = 1;
    if (c.tls)
        site.Protocol = kProtocolAuthTls;
    if (c.socks) {
        site.SocksType = kSocks5;
        site.SocksHost = "127.0.0.1";
        site.SocksPort = proxy.Port();
    }
    ASSERT_TRUE(m_session.Start(site));
    if (c.tls) {
        // The test's certificate is self-signed: the user trusts it once.
        CAsyncRequestData* request = m_session.WaitRequest();
        ASSERT_NE(request, nullptr) << peer.Log();
        m_session.Answer(request, 1);
    }

    // The session lists its start folder by itself.
    ASSERT_TRUE(m_window.WaitFor(WM_FTP_LISTING_WINDOW)) << Transcript() << peer.Log() << (c.socks ? proxy.Log() : "");
    ASSERT_TRUE(m_session.WaitIdle());
    std::vector<std::string> names = m_window.Received(WM_FTP_LISTING_WINDOW)[0].names;
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {kBlankName, kUtf8Name, "link", "old.txt", "sparse.bin", "sub dir"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected) << peer.Log();

    // A listing asked for by the browser.
    FtpCommand command;
    InitFtpCommand(&command);
    command.Code = kFtpCmdListFolder;
    command.Arg1 = "/";
    command.Notify = m_recorder.GetSafeHwnd();
    command.SessionKind = kBrowseSession;
    ASSERT_TRUE(m_session.Post(command));
    ASSERT_TRUE(m_window.WaitUntil([&] { return !m_recorder.listings.empty(); })) << peer.Log();
    const ListingRecorder::Listing& listing = m_recorder.listings[0];
    EXPECT_EQ(listing.path, "/");
    ASSERT_EQ(listing.entries.size(), expected.size());

    const FileEntry* blank = Find(listing, kBlankName);
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(blank->Size, 12);
    EXPECT_FALSE(blank->IsFolder);
    EXPECT_LT(std::llabs(blank->Time - m_recent), 60) << Day(blank->Time);
    const FileEntry* utf8 = Find(listing, kUtf8Name);
    ASSERT_NE(utf8, nullptr);
    EXPECT_EQ(utf8->Size, 7);
    const FileEntry* sparse = Find(listing, "sparse.bin");
    ASSERT_NE(sparse, nullptr);
    EXPECT_EQ(sparse->Size, kSparseSize);
    const FileEntry* old = Find(listing, "old.txt");
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(Day(old->Time), "2001-01-05");
    const FileEntry* folder = Find(listing, "sub dir");
    ASSERT_NE(folder, nullptr);
    EXPECT_TRUE(folder->IsFolder);
    const FileEntry* link = Find(listing, "link");
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->IsLink);
    EXPECT_EQ(link->LinkTarget, kBlankName);

    const std::vector<std::string> commands = m_session.Commands();
    auto sent = [&](const std::string& word) {
        return std::any_of(commands.begin(), commands.end(),
                           [&](const std::string& line) { return line.rfind(word, 0) == 0; });
    };
    EXPECT_TRUE(sent(c.passive ? "PASV" : "PORT"));
    EXPECT_EQ(sent("MODE Z"), c.modeZ);
    // The level is only set once the server has switched compression on.
    EXPECT_EQ(sent("OPTS MODE Z LEVEL"), c.modeZ);
    if (c.tls) {
        EXPECT_TRUE(sent("PROT P"));
        // Each data connection has said so: the first listing's and this one's.
        const std::vector<std::string> status = m_session.Lines(WM_FTP_LOG_STATUS);
        EXPECT_EQ(std::count(status.begin(), status.end(), "SSL connection established"), 2) << peer.Log();
    }
    EXPECT_TRUE(m_session.Lines(WM_FTP_LOG_ERROR).empty()) << peer.Log() << (c.socks ? proxy.Log() : "");
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ServerListing,
    ::testing::Values(ListingCase{"PyftpdlibPassive", PeerKind::Pyftpdlib, true, false},
                      ListingCase{"PyftpdlibActive", PeerKind::Pyftpdlib, false, false},
                      ListingCase{"VsftpdPassive", PeerKind::Vsftpd, true, false},
                      ListingCase{"VsftpdActive", PeerKind::Vsftpd, false, false},
                      ListingCase{"ProftpdPassive", PeerKind::Proftpd, true, false},
                      ListingCase{"ProftpdActive", PeerKind::Proftpd, false, false},
                      ListingCase{"ProftpdModeZPassive", PeerKind::Proftpd, true, true},
                      ListingCase{"ProftpdModeZActive", PeerKind::Proftpd, false, true},
                      ListingCase{"PureFtpdPassive", PeerKind::PureFtpd, true, false},
                      ListingCase{"PureFtpdActive", PeerKind::PureFtpd, false, false},
                      ListingCase{"PyftpdlibTlsPassive", PeerKind::Pyftpdlib, true, false, true},
                      ListingCase{"PyftpdlibTlsActive", PeerKind::Pyftpdlib, false, false, true},
                      ListingCase{"VsftpdTlsPassive", PeerKind::Vsftpd, true, false, true},
                      ListingCase{"VsftpdTlsActive", PeerKind::Vsftpd, false, false, true},
                      ListingCase{"ProftpdTlsModeZPassive", PeerKind::Proftpd, true, true, true},
                      ListingCase{"ProftpdTlsActive", PeerKind::Proftpd, false, false, true},
                      ListingCase{"PureFtpdTlsPassive", PeerKind::PureFtpd, true, false, true},
                      ListingCase{"Socks5Passive", PeerKind::Vsftpd, true, false, false, true},
                      ListingCase{"Socks5Active", PeerKind::Vsftpd, false, false, false, true}),
    [](const ::testing::TestParamInfo<ListingCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace hrbl::testing
