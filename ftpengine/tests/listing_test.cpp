// The browser's folder listing through a real engine session against the
// scripted server: passive and active data connections however the server
// orders its replies and its data (early connects, the final reply before
// the data's end), MODE Z, an empty MVS listing, names that cannot be file
// names, the account's name filter, a listing asked for by command, and
// servers that fall silent.
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>
#include <zlib.h>

#include <gtest/gtest.h>

#include "ftpengine/ftprecords.h"
#include "shared/ftpmessages.h"
#include "tests/support/enginesession.h"
#include "tests/support/mainwindowstandin.h"
#include "tests/support/scriptedftp.h"

using hrbl::testing::EngineSession;
using hrbl::testing::LoopbackSite;
using hrbl::testing::MainWindowStandIn;
using hrbl::testing::ScriptedFtpServer;

namespace {

// Checks what reaches the main window when a session lists a folder: how many listings, under
// which folder name and with which entries. A test scripts the logon, the PWD and TYPE exchange
// and then the data connection, starts the server and the session, and waits for the listing
// message or, with a silent server, for the disconnect. The parameterized groups keep that frame
// and vary one thing, such as the order of replies and data or the name filter. The window, server
// and session live in the Listing fixture.
constexpr const char* kUser = "me";
constexpr const char* kPassword = "pw";

// Layouts of several servers in one listing, with names the engine must
// keep as they are and names it must leave out.
const std::string kListing =
    "total 12\r\n"
    "drwxr-xr-x   2 owner group     4096 Sep 16 18:54 .\r\n"
    "drwxr-xr-x   2 owner group     4096 Sep 16 18:54 ..\r\n"
    "drwxr-xr-x   2 owner group     4096 Sep 16 18:54 src\r\n"
    "-rw-r--r--   1 owner group 5000000000 Jan  5  2001 big file.iso\r\n"
    "-rw-r--r--   1 owner group       12 Mar  1 12:00 caf\xc3\xa9.txt\r\n"
    "lrwxrwxrwx   1 owner group        7 Jan  5  2001 bin -> usr/bin\r\n"
    "-rw-r--r--   1 owner group        1 Jan  5  2001 back\\slash\r\n"
    "09-16-02  06:54PM       <DIR>          pub\r\n"
    "+i8388621.48594,m825718503,r,s280,\tdjb.html\r\n";
// What remains of kListing, in the server's order. The total line and the two dot entries drop
// out, the link keeps just the name before its arrow, and the name with a backslash is refused.
// That refusal is the one left-out name the log reports.
const std::vector<std::string> kNames = {"src", "big file.iso", "caf\xc3\xa9.txt", "bin", "pub", "djb.html"};

// Packs the listing as a zlib stream, the form the test sends in MODE Z. The buffer starts at the
// largest size the result can have, and compress2 then sets size to the bytes it really wrote.
std::string Deflate(const std::string& plain) {
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(plain.data()),
              static_cast<uLong>(plain.size()), 8);
    // Without this cut the unused zero bytes at the end of the buffer would be sent as data too.
    packed.resize(size);
    return packed;
}

// Stops before PWD, so that a test can choose the folder or put the MODE Z commands between PWD
// and TYPE A. With modeZ the server offers that mode in its FEAT reply.
void ScriptLogon(ScriptedFtpServer& server, bool modeZ = false) {
    server.Reply("220 ready");
    server.Expect(std::string("USER ") + kUser).Reply("331 Password required");
    server.Expect(std::string("PASS ") + kPassword).Reply("230 Logged in");
    server.Expect("SYST").Reply("215 UNIX Type: L8");
    server.Expect("REST 0").Reply("350 Restarting at 0");
    server.Expect("FEAT").Reply(modeZ ? "211-Features:\r\n SIZE\r\n MODE Z\r\n211 End"
                                      : "211-Features:\r\n SIZE\r\n211 End");
}

void ScriptPwdAndType(ScriptedFtpServer& server, const std::string& folder = "/home") {
    server.Expect("PWD").Reply("257 \"" + folder + "\" is the current directory");
    server.Expect("TYPE A").Reply("200 Type set to A");
}

class Listing : public ::testing::Test {
protected:
    // Takes the port from the server, so the tests call it after m_server.Start().
    SiteInfo Site() { return LoopbackSite(m_server.Port(), kUser, kPassword); }

    // Waits for the script's end before reading its failures, so that none is missed. The program
    // log is printed just when something failed.
    void ExpectScriptPassed() {
        EXPECT_TRUE(m_window.WaitUntil([&] { return m_server.Finished(); }, 30000));
        EXPECT_TRUE(m_server.WaitFinished());
        for (const std::string& failure : m_server.Failures())
            ADD_FAILURE() << failure;
        if (!m_server.Failures().empty())
            for (const auto& line : m_window.ProgramLog())
                std::cerr << "  log: " << line.text;
    }

    // The listings the notify window got once the script has run.
    std::vector<hrbl::testing::ReceivedMessage> Listings() { return m_window.Received(WM_FTP_LISTING_WINDOW); }

    // Counts exact matches, so a test can tell a message logged once from one that is repeated.
    std::size_t CountLines(win::UINT message, const std::string& line) {
        std::vector<std::string> lines = m_session.Lines(message);
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }

    MainWindowStandIn m_window;
    ScriptedFtpServer m_server;
    EngineSession m_session{m_window};
};

// The script covers just the part from PASV or PORT on, as the logon is the same for these cases.
// Its lambdas capture nothing, which is what lets them be stored as plain function pointers.
struct OrderCase {
    const char* name;
    bool passive;
    void (*script)(ScriptedFtpServer&);
};

void PrintTo(const OrderCase& c, std::ostream* os) {
    *os << c.name;
}

class ListingOrder : public Listing, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(ListingOrder, TheFolderIsDeliveredOnceWithItsNames) {
    ScriptLogon(m_server);
    ScriptPwdAndType(m_server);
    GetParam().script(m_server);
    m_server.Start();
    SiteInfo site = Site();
    // Has to agree with the script: ExpectPasv goes with passive and ExpectPort with active, or
    // the dialogue breaks at the first data command.
    site.Passive = GetParam().passive ? 1 : 0;
    ASSERT_TRUE(m_session.Start(site));
    ASSERT_TRUE(m_window.WaitFor(WM_FTP_LISTING_WINDOW));
    ASSERT_TRUE(m_session.WaitIdle());
    ExpectScriptPassed();
    const auto listings = Listings();
    // Exactly one, since the final reply and the end of the data both take part in finishing a
    // listing and must not deliver it twice.
    ASSERT_EQ(listings.size(), 1u);
    EXPECT_EQ(listings[0].names, kNames);
    EXPECT_EQ(listings[0].text1, "/home");
    EXPECT_EQ(CountLines(WM_FTP_LOG_STATUS,
                         "Left out 1 listed names that cannot be local file names (empty, or with '/', '\\' or NUL)"),
              1u);
    EXPECT_TRUE(m_session.Lines(WM_FTP_LOG_ERROR).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Orders, ListingOrder,
    ::testing::Values(
        OrderCase{"Passive", true,
                  [](ScriptedFtpServer& s) {
                      s.ExpectPasv().Expect("LIST").Reply("150 Here it comes").DataConnect();
                      s.DataSend(kListing).DataClose().Reply("226 Done");
                  }},
        OrderCase{"Active", false,
                  [](ScriptedFtpServer& s) {
                      // In active mode the server opens the data connection to the address it was
                      // given with PORT, here after the 150.
                      s.ExpectPort().Reply("200 PORT ok").Expect("LIST").Reply("150 Here it comes");
                      s.DataConnect().DataSend(kListing).DataClose().Reply("226 Done");
                  }},
        OrderCase{"FinalReplyBeforeTheData", true,
                  [](ScriptedFtpServer& s) {
                      // The 226 comes while data is still on its way, so the engine may not
                      // deliver the listing before the data connection closes. The cut at byte 100
                      // falls inside a line: the first two lines take 10 + 52 = 62 bytes and the
                      // third ends at 115, so the engine must also join a line from two pieces.
                      s.ExpectPasv().Expect("LIST").Reply("150 Here it comes").DataConnect();
                      s.Reply("226 Done").DataSend(kListing.substr(0, 100)).DataSend(kListing.substr(100));
                      s.DataClose();
                  }},
        OrderCase{"PassiveDataBeforeThe150", true,
                  [](ScriptedFtpServer& s) {
                      // The whole listing is sent and its connection closed before the server has
                      // even read LIST. The engine has to keep that data until the replies arrive.
                      s.ExpectPasv().DataConnect().DataSend(kListing).DataClose();
                      s.Expect("LIST").Reply("150 Here it comes").Reply("226 Done");
                  }},
        OrderCase{"ActiveConnectBeforeThePortReply", false,
                  [](ScriptedFtpServer& s) {
                      // The server connects back and sends everything before it confirms PORT, so
                      // the engine must be ready to accept as soon as it has sent the command.
                      s.ExpectPort().DataConnect().DataSend(kListing).DataClose().Reply("200 PORT ok");
                      s.Expect("LIST").Reply("150 Here it comes").Reply("226 Done");
                  }},
        OrderCase{"NoPreliminaryReply", true,
                  [](ScriptedFtpServer& s) {
                      // There is no 150 here, so the engine cannot depend on a preliminary reply
                      // to begin reading.
                      s.ExpectPasv().Expect("LIST").DataConnect().Reply("226 Done");
                      s.DataSend(kListing).DataClose();
                  }}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// Compression needs both sides, the engine's option and the server's offer in FEAT. The same names
// must come out as from the plain listing.
TEST_F(Listing, ModeZListingsAreInflated) {
    EngineOptions options;
    options.Compression = 1;
    // The options are in place before the session starts, since MODE Z is settled during the
    // logon.
    m_window.SetOptions(options);
    ScriptLogon(m_server, true);
    m_server.Expect("PWD").Reply("257 \"/home\"");
    m_server.Expect("MODE Z").Reply("200 MODE Z ok");
    m_server.Expect("OPTS MODE Z LEVEL 8").Reply("200 level ok");
    m_server.Expect("TYPE A").Reply("200 Type set to A");
    m_server.ExpectPasv().Expect("LIST").Reply("150 Here it comes").DataConnect();
    m_server.DataSend(Deflate(kListing)).DataClose().Reply("226 Done");
    m_server.Start();
    ASSERT_TRUE(m_session.Start(Site()));
    ASSERT_TRUE(m_window.WaitFor(WM_FTP_LISTING_WINDOW));
    ExpectScriptPassed();
    ASSERT_EQ(Listings().size(), 1u);
    EXPECT_EQ(Listings()[0].names, kNames);
}

// For such a folder the 550 means that there is nothing to list, so the window still gets its
// message, with no names in it.
TEST_F(Listing, AnEmptyMvsMemberListIsAnEmptyListing) {
    ScriptLogon(m_server);
    ScriptPwdAndType(m_server, "'USER.PDS'");
    m_server.ExpectPasv().Expect("LIST").DataConnect().DataClose().Reply("550 No members found.");
    m_server.Start();
    ASSERT_TRUE(m_session.Start(Site()));
    ASSERT_TRUE(m_window.WaitFor(WM_FTP_LISTING_WINDOW));
    ExpectScriptPassed();
    ASSERT_EQ(Listings().size(), 1u);
    EXPECT_TRUE(Listings()[0].names.empty());
    // The double quotes of the PWD reply are stripped, while the single quotes belong to the
    // folder's name and stay.
    EXPECT_EQ(Listings()[0].text1, "'USER.PDS'");
}

// The three filter fields of the account, and the names that should be left in the listing's
// order.
struct FilterCase {
    const char* name;
    const char* pattern;
    const char* accept;
    const char* reject;
    std::vector<std::string> names;
};

void PrintTo(const FilterCase& c, std::ostream* os) {
    *os << c.name;
}

class ListingFilter : public Listing, public ::testing::WithParamInterface<FilterCase> {};

// The same six entries go through each filter. Index.HTM has capitals in its name to show that
// matching ignores case while the delivered name keeps its spelling.
TEST_P(ListingFilter, TheAccountsNameFilterShapesTheListing) {
    const std::string listing = "drwxr-xr-x 2 o g 4096 Sep 16 18:54 docs\r\n"
                                "-rw-r--r-- 1 o g 10 Sep 16 18:54 notes.txt\r\n"
                                "-rw-r--r-- 1 o g 10 Sep 16 18:54 old.txt\r\n"
                                "-rw-r--r-- 1 o g 10 Sep 16 18:54 image.png\r\n"
                                "-rw-r--r-- 1 o g 10 Sep 16 18:54 Index.HTM\r\n"
                                "-rw-r--r-- 1 o g 10 Sep 16 18:54 pack.zip\r\n";
    ScriptLogon(m_server);
    ScriptPwdAndType(m_server);
    m_server.ExpectPasv().Expect("LIST").Reply("150 ok").DataConnect().DataSend(listing).DataClose().Reply("226 ok");
    m_server.Start();
    SiteInfo site = Site();
    site.Pattern = GetParam().pattern;
    site.Accept = GetParam().accept;
    site.Reject = GetParam().reject;
    ASSERT_TRUE(m_session.Start(site));
    ASSERT_TRUE(m_window.WaitFor(WM_FTP_LISTING_WINDOW));
    ExpectScriptPassed();
    ASSERT_EQ(Listings().size(), 1u);
    EXPECT_EQ(Listings()[0].names, GetParam().names);
}

// In AcceptAndReject, old.txt fits "*.txt" but is taken out by "old*", so rejecting wins. An empty
// accept list lets names through, and ".png" without a star matches as an ending.
INSTANTIATE_TEST_SUITE_P(
    Filters, ListingFilter,
    ::testing::Values(
        // Names are lowered before the test; folders pass the lists.
        FilterCase{"AcceptAndReject", "", "*.txt;*.htm", "old*", {"docs", "notes.txt", "Index.HTM"}},
        FilterCase{"RejectOnlyBySuffix", "", "", ".png", {"docs", "notes.txt", "old.txt", "Index.HTM", "pack.zip"}},
        // The pattern takes folders out as well.
        FilterCase{"Pattern", "*.zip", "", "", {"pack.zip"}},
        FilterCase{"NoFilter", "", "", "", {"docs", "notes.txt", "old.txt", "image.png", "Index.HTM", "pack.zip"}}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

// The server answers "CWD /pub/" with a PWD of "/srv/pub", as it would for a link. The listing
// must carry the server's name for the folder, not the one in the command.
TEST_F(Listing, AListedFolderIsNamedByThePwdReply) {
    ScriptLogon(m_server);
    ScriptPwdAndType(m_server);
    m_server.ExpectPasv().Expect("LIST").Reply("150 ok").DataConnect().DataClose().Reply("226 ok");
    m_server.Expect("CWD /pub/").Reply("250 ok");
    ScriptPwdAndType(m_server, "/srv/pub");
    m_server.ExpectPasv().Expect("LIST").Reply("150 ok").DataConnect();
    m_server.DataSend("-rw-r--r-- 1 o g 10 Sep 16 18:54 readme\r\n").DataClose().Reply("226 ok");
    m_server.Start();
    ASSERT_TRUE(m_session.Start(Site()));
    ASSERT_TRUE(m_window.WaitFor(WM_FTP_LISTING_WINDOW));
    // The first listing may be delivered before the session has finished with it, so the command
    // is posted once the session is idle.
    ASSERT_TRUE(m_session.WaitIdle());
    ASSERT_TRUE(m_session.Post(kFtpCmdListFolder, "/pub"));
    // The count includes the listing from the logon, so the one asked for by command is the
    // second.
    ASSERT_TRUE(m_window.WaitFor(WM_FTP_LISTING_WINDOW, 2));
    ExpectScriptPassed();
    const auto listings = Listings();
    ASSERT_EQ(listings.size(), 2u);
    EXPECT_EQ(listings[1].text1, "/srv/pub");
    EXPECT_EQ(listings[1].names, std::vector<std::string>{"readme"});
}

// Each script ends in silence at a different point, and no final reply to LIST comes.
struct SilenceCase {
    const char* name;
    void (*script)(ScriptedFtpServer&);
};

void PrintTo(const SilenceCase& c, std::ostream* os) {
    *os << c.name;
}

class ListingSilence : public Listing, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(ListingSilence, TheTimeOutEndsTheSession) {
    ScriptLogon(m_server);
    ScriptPwdAndType(m_server);
    GetParam().script(m_server);
    m_server.Start();
    SiteInfo site = Site();
    // Two seconds keep the test short; the wait for the disconnect below allows 20, which leaves
    // room for a slow machine.
    site.Timeout = 2;
    ASSERT_TRUE(m_session.Start(site));
    ASSERT_TRUE(m_session.WaitLineStartingWith(WM_FTP_LOG_ERROR, "Disconnect: ", 20000));
    ExpectScriptPassed();
    // The time-out is reported once, though both a control and a data connection can be waiting.
    EXPECT_EQ(CountLines(WM_FTP_LOG_ERROR, "Timeout detected!"), 1u);
    // An unfinished listing is dropped and not delivered as an empty folder.
    EXPECT_TRUE(Listings().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ListingSilence,
    ::testing::Values(
        // The data connection stays open and quiet after the 150.
        SilenceCase{"SilentDataChannel",
                    [](ScriptedFtpServer& s) {
                        s.ExpectPasv().Expect("LIST").Reply("150 Here it comes").DataConnect().Silence();
                    }},
        // LIST gets no reply at all: the unstarted data connection does not
        // keep the session waiting.
        SilenceCase{"NoReplyToList",
                    [](ScriptedFtpServer& s) { s.ExpectPasv().Expect("LIST").Silence(); }}),
    [](const ::testing::TestParamInfo<SilenceCase>& info) { return std::string(info.param.name); });

} // namespace
