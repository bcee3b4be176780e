// The command helpers and short operations of the control connection: MDTM
// texts under several time zones, the ASCII-extension test, MVS empty-listing
// texts, local file times, PORT/EPRT texts and passive replies on real
// connected loopback sockets (IPv4 and IPv6), the MODE Z level and TYPE step,
// and the short operations (raw command, SITE chmod, HELP, MKD, renames,
// moves, the start of a listing) in real engine sessions against the
// scripted server, including arguments that try to smuggle a second command.
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <memory>
#include <netinet/in.h>
#include <ostream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "ftpengine/commandhelpers.h"
#include "ftpengine/controlsocket.h"
#include "ftpengine/enginehost.h"
#include "ftpengine/ftprecords.h"
#include "shared/ftpmessages.h"
#include "tests/support/enginesession.h"
#include "tests/support/loopback.h"
#include "tests/support/mainwindowstandin.h"
#include "tests/support/scriptedftp.h"
#include "tests/support/testenv.h"

using hrbl::testing::EngineSession;
using hrbl::testing::LoopbackSite;
using hrbl::testing::MainWindowStandIn;
using hrbl::testing::ScopedZone;
using hrbl::testing::ScriptedFtpServer;

namespace {

// Zones with daylight saving on either side of the equator and a half-hour
// offset; written as rules so that no zone database is needed.
const char* const kZones[] = {"UTC0", "EST5EDT,M3.2.0,M11.1.0", "ACST-9:30ACDT,M10.1.0,M4.1.0"};

// ---- MDTM texts

struct MdtmCase {
    // A text as a server would send it after the 213 code. The expected value is in seconds since
    // 1970 UTC, and -1 stands for a text that can't be read, because 0 is itself a valid time, as
    // the 19700101000000 row shows.
    const char* text;
    std::int64_t expected;
};

TEST(MdtmTime, TextsReadAsUtcInEveryZone) {
    // The plain form is 14 digits, YYYYMMDDhhmmss: 20200102030405 is 1577923200 for the start of 2
    // January plus 11045 seconds for 03:04:05, giving 1577934245. A fraction after the digits is
    // dropped. A 15-digit text starting with 191 holds 1900 plus a year count: 19100 is 1900 + 100
    // = 2000. Texts that are short, empty or not numeric give -1.
    const MdtmCase cases[] = {
        {"20200102030405", 1577934245},
        {"20200701120000", 1593604800}, // summer in the north
        {"20200102030405.123", 1577934245},
        {"19700101000000", 0},
        {"19991231235959", 946684799},
        {"191000102030405", 946782245}, // the year 2000 written as 19100
        {"191010615120000", 992606400}, // 2001 as 19101
        {"2020010203", -1},
        {"2020", -1},
        {"", -1},
        {"abcd0102030405", -1},
    };
    // Running the same table under each zone shows that the parser doesn't go through local time.
    // If it did, the January and July rows would shift by different amounts in the zones with
    // daylight saving.
    for (const char* zone : kZones) {
        ScopedZone scoped(zone);
        for (const MdtmCase& c : cases)
            EXPECT_EQ(ParseMdtmTime(c.text), c.expected) << c.text << " in " << zone;
    }
    EXPECT_EQ(ParseMdtmTime(nullptr), -1);
}

// The fields follow the std::tm rules: years count from 1900 and months from 0, so 120 and 6 mean
// July 2020. The result is 2020-07-01 12:00:00 UTC, the same value as the summer row of the parser
// test.
TEST(MdtmTime, UtcFromTmIgnoresTheLocalZone) {
    std::tm t{};
    t.tm_year = 120;
    t.tm_mon = 6;
    t.tm_mday = 1;
    t.tm_hour = 12;
    t.tm_isdst = 1; // a caller's flag must not shift the result
    for (const char* zone : kZones) {
        ScopedZone scoped(zone);
        EXPECT_EQ(UtcFromTm(t), 1593604800) << zone;
    }
}

TEST(MdtmTime, LocalFileTimeInMdtmForm) {
    const std::string path = hrbl::testing::TestPath("stamped.txt");
    // The file has to exist and be closed before it is stamped below, since creating or truncating
    // it sets its modification time to the present.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // utimensat takes the access time first and the modification time second. Both are set to the
    // same second with no nanoseconds, so the expected text doesn't depend on which of the two is
    // read or on rounding.
    const timespec times[2] = {{1614834367, 0}, {1614834367, 0}}; // 2021-03-04 05:06:07 UTC
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    // This socket is never connected, since the file time is read from the local disk and needs no
    // session.
    CControlSocket socket;
    for (const char* zone : kZones) {
        ScopedZone scoped(zone);
        EXPECT_EQ(socket.GetFileTimeText(path), "20210304050607") << zone;
        // The text made from the file goes back through the parser and must give the second that
        // was stamped. A zone error made in one direction only would show up here.
        EXPECT_EQ(ParseMdtmTime(socket.GetFileTimeText(path).c_str()), 1614834367) << zone;
    }
    // A file that can't be found gives an empty text, which ParseMdtmTime in turn reads as -1.
    EXPECT_EQ(socket.GetFileTimeText(hrbl::testing::TestPath("missing.txt")), "");
}

// ---- names and texts

TEST(AsciiExtension, MatchesByTheLastDotIgnoringCase) {
    // The list holds extensions separated by semicolons, each with its dot; the name is the file
    // to be classified.
    struct Case {
        const char* list;
        const char* name;
        bool expected;
    };
    // The part of the name from its last dot is compared as a whole: code.tar.c counts as .c,
    // while code.cp isn't accepted on the strength of its first letter. A name without a dot has
    // no extension and doesn't match, and empty entries such as those in ";;" match nothing.
    const Case cases[] = {
        {kDefaultAsciiExtensions, "readme.TXT", true},
        {kDefaultAsciiExtensions, "archive.zip", false},
        {kDefaultAsciiExtensions, "Makefile", false},
        {kDefaultAsciiExtensions, "style.Css", true},
        {kDefaultAsciiExtensions, "code.tar.c", true},
        {kDefaultAsciiExtensions, "code.cp", false},
        {kDefaultAsciiExtensions, ".bashrc", false},
        {"txt;.md", "notes.txt", false}, // an entry without a dot never matches
        {"txt;.md", "notes.MD", true},
        {"backup.txt", "notes.txt", true}, // entries count from their last dot too
        {".txt", "notes.txt", true},      // no closing ';'
        {"", "notes.txt", false},
        {";;", "notes.txt", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchAsciiExtension(c.list, c.name) != 0, c.expected) << c.list << " / " << c.name;
    // A null list or a null name counts as no match, so a caller needs no check of its own.
    EXPECT_FALSE(MatchAsciiExtension(nullptr, "a.txt"));
    EXPECT_FALSE(MatchAsciiExtension(".txt", nullptr));
}

// The list built here is 12894 characters long, so a fixed buffer of a few thousand would cut it.
// The entry .md stands at the very end, and .x1999 just before it, so both are found only if the
// whole list is read. The name data.x2000 must fail although .x200 is an entry, which rules out a
// match by prefix.
TEST(AsciiExtension, ListsOfAnyLength) {
    std::string list;
    for (int i = 0; i < 2000; ++i)
        list += ".x" + std::to_string(i) + ";";
    list += ".md;";
    ASSERT_GT(list.size(), 10000u);
    EXPECT_TRUE(MatchAsciiExtension(list.c_str(), "README.md"));
    EXPECT_TRUE(MatchAsciiExtension(list.c_str(), "data.X1999"));
    EXPECT_FALSE(MatchAsciiExtension(list.c_str(), "data.x2000"));
}

// The whole text has to match apart from case. Leaving out the final full stop or adding a leading
// space is enough to make it an ordinary message.
TEST(EmptyListing, OnlyTheMvsTexts) {
    struct Case {
        const char* text;
        bool expected;
    };
    const Case cases[] = {
        {"No members found.", true}, {"no MEMBERS found.", true}, {"No data sets found.", true},
        {"No files found.", true},   {"No files found", false},   {" No files found.", false},
        {"No such file.", false},    {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CControlSocket::IsEmptyListingText(c.text) != 0, c.expected) << c.text;
}

TEST(FileTime, FirstEntryOfTheExactName) {
    FileEntry* list = nullptr;
    // tail points at the link to be filled next, first the head and then the Next field of the
    // newest entry. Appending this way keeps the order of the array, which the duplicate b.txt
    // relies on.
    FileEntry** tail = &list;
    const std::pair<const char*, std::int64_t> entries[] = {{"a.txt", 100}, {"B.txt", 200}, {"b.txt", 300},
                                                            {"b.txt", 400}};
    for (const auto& [name, time] : entries) {
        *tail = new FileEntry;
        (*tail)->Name = name;
        (*tail)->Time = time;
        tail = &(*tail)->Next;
    }
    // Names are compared with case, so B.txt and b.txt are different files, and of the two b.txt
    // entries the earlier one with 300 wins. A missing name or an empty list gives 0.
    EXPECT_EQ(FindFileTime("a.txt", list), 100);
    EXPECT_EQ(FindFileTime("b.txt", list), 300);
    EXPECT_EQ(FindFileTime("B.txt", list), 200);
    EXPECT_EQ(FindFileTime("c.txt", list), 0);
    EXPECT_EQ(FindFileTime("a.txt", nullptr), 0);
    FreeFileList(list);
}

// ---- a control connection on a real connected loopback socket

// A CControlSocket holding the client end of a loopback connection (no
// events selected: the test drives it), and the server end as a plain fd.
class AttachedSocket {
public:
    // Binds to port 0 so that the system picks a free port, then reads that port back with
    // getsockname before connecting. One thread can do both ends because the kernel completes the
    // connection through the listen queue before accept is called. Any failure leaves the object
    // unready instead of throwing, so a test has to check Ready() first.
    explicit AttachedSocket(int family) {
        int length = 0;
        win::SOCKADDR_STORAGE address = hrbl::testing::LoopbackAddress(family, 0, &length);
        int listener = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0)
            return;
        socklen_t size = static_cast<socklen_t>(length);
        int client = -1;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(listener, 1) == 0 &&
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            client = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (client >= 0 && ::connect(client, reinterpret_cast<sockaddr*>(&address), size) == 0)
                m_server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        }
        ::close(listener);
        // No accepted connection means that one of the steps above failed. The client descriptor
        // still belongs to this constructor then, and has to be closed here.
        if (m_server < 0) {
            if (client >= 0)
                ::close(client);
            return;
        }
        m_socket = std::make_unique<CControlSocket>();
        // The family has to be known to build an address command: PORT for IPv4, EPRT for IPv6.
        // Without one, BuildPortCommand fails.
        m_socket->SetFamily(family);
        // Once Attach succeeds the control socket owns the descriptor. If it fails, ownership
        // stays here, and Ready() then finds no valid handle.
        if (!m_socket->Attach(client, 0))
            ::close(client);
    }
    // The client end goes first and the server end second. Both steps also work after a failed
    // constructor, when m_socket is null and m_server is -1.
    ~AttachedSocket() {
        m_socket.reset();
        if (m_server >= 0)
            ::close(m_server);
    }

    // Socket() dereferences the pointer without a check, so it may be called only after this has
    // returned true.
    bool Ready() const { return m_server >= 0 && m_socket && m_socket->GetSocketHandle() != win::INVALID_SOCKET; }
    CControlSocket& Socket() { return *m_socket; }

    // What the connection sent since the last call: up to a line end, or all
    // until it closed.
    std::string Sent() {
        std::string bytes;
        // A line can arrive in several pieces, so reading goes on until a CRLF has been seen, with
        // up to five seconds for each wait. On a timeout the bytes so far are returned, perhaps
        // none. Bytes that came along after the CRLF stay in the result, so an exact comparison
        // also notices a second command.
        while (bytes.find("\r\n") == std::string::npos) {
            pollfd p{m_server, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0)
                break;
            char buffer[512];
            ssize_t n = ::recv(m_server, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        return bytes;
    }
    // True when the connection closed without sending anything more.
    bool ClosedSilently() {
        // A closed connection makes the descriptor readable and recv return 0. A return of 1 means
        // that something was still sent, and a timeout means that the connection is still open;
        // both give false.
        pollfd p{m_server, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            return false;
        char byte;
        return ::recv(m_server, &byte, 1, 0) == 0;
    }

private:
    // Stays -1 until a connection has been accepted; Ready() and the destructor both test for
    // that.
    int m_server = -1;
    std::unique_ptr<CControlSocket> m_socket;
};

TEST(PortCommand, Ipv4FromTheOptionOrTheSocketsOwnAddress) {
    struct Case {
        const char* portIp;
        win::UINT port;
        const char* expected;
    };
    const Case cases[] = {
        {"", 5001, "PORT 127,0,0,1,19,137"},
        {"192.168.1.5", 5001, "PORT 192,168,1,5,19,137"},
        {"localhost", 5001, "PORT 127,0,0,1,19,137"},
        // A name that does not resolve announces our own address instead.
        {"no-such-host.invalid", 5001, "PORT 127,0,0,1,19,137"},
        {"", 0, "PORT 127,0,0,1,0,0"},
        {"", 65535, "PORT 127,0,0,1,255,255"},
    };
    AttachedSocket attached(AF_INET);
    ASSERT_TRUE(attached.Ready());
    for (const Case& c : cases) {
        attached.Socket().m_strPortIp = c.portIp;
        std::string command;
        EXPECT_TRUE(attached.Socket().BuildPortCommand(command, c.port)) << c.portIp;
        EXPECT_EQ(command, c.expected) << c.portIp;
    }
}

// The 2 in the first field is the protocol number for IPv6, and the port is written as one decimal
// number. The socket's own address comes out as eight full groups, while an address set in
// m_strPortIp is used as it was written.
TEST(PortCommand, Ipv6AnnouncesEprt) {
    AttachedSocket attached(AF_INET6);
    // A machine without an IPv6 loopback is no fault of the engine, so the test is skipped there
    // instead of failing.
    if (!attached.Ready())
        GTEST_SKIP() << "no IPv6 loopback here";
    std::string command;
    EXPECT_TRUE(attached.Socket().BuildPortCommand(command, 5001));
    EXPECT_EQ(command, "EPRT |2|0000:0000:0000:0000:0000:0000:0000:0001|5001|");
    attached.Socket().m_strPortIp = "::1";
    EXPECT_TRUE(attached.Socket().BuildPortCommand(command, 40000));
    EXPECT_EQ(command, "EPRT |2|::1|40000|");
}

// With no family set there is no address form to choose. The call reports failure and leaves the
// caller's string as it was.
TEST(PortCommand, NoFamilyNoCommand) {
    CControlSocket socket;
    std::string command = "unchanged";
    EXPECT_FALSE(socket.BuildPortCommand(command, 5001));
    EXPECT_EQ(command, "unchanged");
}

// The port matters only where ok is true; the rows that fail carry 0 as a filler.
struct PassiveCase {
    const char* reply;
    bool ok;
    int port;
};

TEST(PassiveReply, Ipv4GoesToTheServerWeTalkTo) {
    // The last two numbers form the port: 195 * 256 + 80 = 50000, and 0,21 is 21. A reply is
    // refused unless it has exactly six numbers from 0 to 255 inside a pair of parentheses and a
    // port other than 0. The address part has to be well formed too, even though it is then
    // replaced, so a leading 300 fails.
    const PassiveCase cases[] = {
        {"227 Entering Passive Mode (127,0,0,1,195,80)", true, 50000},
        // Another host named in the reply is replaced by the server's address.
        {"227 Entering Passive Mode (10,0,0,7,195,80)", true, 50000},
        {"227 Entering Passive Mode (1,2,3,4,0,21).", true, 21},
        {"227 (1,2,3)", false, 0},
        {"227 (1,2,3,4,5)", false, 0},
        {"227 Entering Passive Mode 127,0,0,1,195,80", false, 0},
        {"227 Entering Passive Mode (127,0,0,1,195,80", false, 0},
        {"227 x) (127,0,0,1,195,80)", false, 0},
        {"227 (127,0,0,1,1,2,3)", false, 0},
        {"227 (127,0,0,1,300,1)", false, 0},
        {"227 (127,0,0,1,x,1)", false, 0},
        {"227 (127,0,0,1,,1)", false, 0},
        {"227 Entering Passive Mode (300,0,0,1,195,80)", false, 0},
        {"227 Entering Passive Mode (127,0,0,1,0,0)", false, 0},
        {"227 Entering Passive Mode ()", false, 0},
        {"227 Entering Passive Mode (,,,,,)", false, 0},
        {"229 Entering Extended Passive Mode (|||50000|)", false, 0},
    };
    AttachedSocket attached(AF_INET);
    ASSERT_TRUE(attached.Ready());
    for (const PassiveCase& c : cases) {
        int port = -1;
        // Both outputs start with values that no good reply yields, so a successful call has to
        // write them. What they hold after a refusal is not checked.
        std::string host = "untouched";
        EXPECT_EQ(attached.Socket().ParsePassiveReply(c.reply, &port, &host) != 0, c.ok) << c.reply;
        if (c.ok) {
            EXPECT_EQ(port, c.port) << c.reply;
            EXPECT_EQ(host, "127.0.0.1") << c.reply;
        }
    }
}

TEST(PassiveReply, Ipv6ExtendedFormWithThePeerAddress) {
    // The extended form carries only a port between the delimiters, so the host has to come from
    // the connection itself. Ports 1 and 65535 are the accepted limits; 0, 65536 and longer
    // numbers are refused, as is a missing closing delimiter. An IPv4 style 227 reply isn't
    // accepted on an IPv6 connection.
    const PassiveCase cases[] = {
        {"229 Entering Extended Passive Mode (|||50000|)", true, 50000},
        {"229 (|||1|)", true, 1},
        {"229 (|||65535|)", true, 65535},
        {"229 (|||65536|)", false, 0},
        {"229 (|||0|)", false, 0},
        {"229 (|||123456789|)", false, 0},
        {"229 (|||abc|)", false, 0},
        {"229 (|||50000)", false, 0},
        {"229 (||||)", false, 0},
        {"229 (||)", false, 0},
        {"229 ()", false, 0},
        {"227 Entering Passive Mode (127,0,0,1,195,80)", false, 0},
    };
    AttachedSocket attached(AF_INET6);
    if (!attached.Ready())
        GTEST_SKIP() << "no IPv6 loopback here";
    for (const PassiveCase& c : cases) {
        int port = -1;
        std::string host;
        EXPECT_EQ(attached.Socket().ParsePassiveReply(c.reply, &port, &host) != 0, c.ok) << c.reply;
        if (c.ok) {
            EXPECT_EQ(port, c.port) << c.reply;
            EXPECT_EQ(host, "0000:0000:0000:0000:0000:0000:0000:0001") << c.reply;
        }
    }
}

TEST(ModeZ, WhenToToggleAndWhenToSetTheLevel) {
    struct Case {
        bool on, wanted, server;
        int levelSet, level;
        bool toggle, setLevel;
    };
    // A toggle is due when the present state differs from the wanted one and the server offers the
    // mode. The level is due when the mode is on and the level last set differs from the
    // configured one. In the first row the level differs as well, 0 against 8, but the mode is
    // still off, so the toggle comes first and the level waits.
    const Case cases[] = {
        {false, true, true, 0, 8, true, false},  {false, true, false, 0, 8, false, false},
        {false, false, true, 0, 8, false, false}, {true, false, true, 8, 8, true, false},
        {true, true, true, 8, 8, false, false},  {true, true, true, 0, 8, false, true},
        {true, true, false, 6, 8, false, true},
    };
    CControlSocket socket;
    for (const Case& c : cases) {
        socket.m_bModeZOn = c.on;
        socket.m_bModeZWanted = c.wanted;
        socket.m_bServerModeZ = c.server;
        socket.m_nModeZLevelSet = c.levelSet;
        socket.m_nModeZLevel = c.level;
        EXPECT_EQ(socket.NeedModeZToggle() != 0, c.toggle) << c.on << c.wanted << c.server;
        EXPECT_EQ(socket.NeedModeZLevel() != 0, c.setLevel) << c.on << c.levelSet << c.level;
    }
}

// ---- operation 32: MODE Z level, then TYPE and the operation that follows

struct TypeCase {
    const char* name;
    // These values go straight into the FolderEntry. A direction of 1 leads to the download
    // operations and 0 to the upload ones; work1 set to 1 selects the delete listing.
    int needsListing, subfolder, work1, direction; // the current folder
    // A transferMode of 0 is binary, 1 is ASCII and 2 decides by file, using asciiFile, which is
    // stored in the file's Work3. A mirror listing needs optionSource 2 and mirrorScan 1 together.
    int optionSource, mirrorScan, transferMode, asciiFile;
    int operation; // after the step, or 0 for a reset that sends nothing
    const char* command;
};

void PrintTo(const TypeCase& c, std::ostream* os) {
    *os << c.name;
}

class TypeStep : public ::testing::TestWithParam<TypeCase> {};

// Sets up one folder with one file by hand, runs the step as if no MODE command had been needed,
// and reads from the server end what was sent. The next operation has to stand at state 0 with its
// TYPE command already on the wire.
TEST_P(TypeStep, ChoosesTheNextOperationAndType) {
    const TypeCase& c = GetParam();
    AttachedSocket attached(AF_INET);
    ASSERT_TRUE(attached.Ready());
    CControlSocket& socket = attached.Socket();
    FolderEntry folder;
    FileEntry file;
    file.Name = "file.bin";
    file.Work3 = c.asciiFile;
    folder.NeedsListing = c.needsListing;
    folder.Subfolder = c.subfolder;
    folder.Work1 = c.work1;
    folder.Direction = c.direction;
    folder.Files = folder.CurrentFile = &file;
    socket.m_pCurFolder = &folder;
    socket.m_nOptionSource = c.optionSource;
    socket.m_bMirrorScan = c.mirrorScan;
    socket.m_nTransferMode = c.transferMode;
    socket.SetOperation(kOpModeType);
    // Code 0: go on without a reply (no MODE command was needed).
    socket.OnTypeReply("", 0);
    if (c.operation) {
        EXPECT_EQ(socket.m_nOperation, c.operation);
        EXPECT_EQ(socket.m_nOpState, 0);
        EXPECT_EQ(attached.Sent(), std::string(c.command) + "\r\n");
    } else {
        EXPECT_TRUE(attached.ClosedSilently());
    }
    // The socket was declared before the folder and so outlives it; without this it would keep a
    // pointer to a dead object while being destroyed. The file is on the stack as well and must
    // not stay linked as if it were a list entry made with new.
    socket.m_pCurFolder = nullptr;
    folder.Files = folder.CurrentFile = nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Folders, TypeStep,
    ::testing::Values(TypeCase{"Subfolder", 1, 1, 0, 1, 0, 0, 0, 0, kOpWalkList, "TYPE A"},
                      TypeCase{"MirrorUpload", 1, 0, 0, 0, 2, 1, 0, 0, kOpMirrorListUpload, "TYPE A"},
                      TypeCase{"MirrorDownload", 1, 0, 0, 1, 2, 1, 0, 0, kOpMirrorListDownload, "TYPE A"},
                      TypeCase{"MirrorOutsideItsScan", 1, 0, 0, 1, 2, 0, 0, 0, kOpJobList, "TYPE A"},
                      TypeCase{"Delete", 1, 0, 1, 0, 0, 0, 0, 0, kOpDeleteList, "TYPE A"},
                      TypeCase{"DownloadListing", 1, 0, 0, 1, 0, 0, 0, 0, kOpJobList, "TYPE A"},
                      TypeCase{"UploadListing", 1, 0, 0, 0, 0, 0, 0, 0, 0, ""},
                      TypeCase{"DownloadBinary", 0, 0, 0, 1, 0, 0, 0, 1, kOpDownload, "TYPE I"},
                      TypeCase{"DownloadAscii", 0, 0, 0, 1, 0, 0, 1, 0, kOpDownload, "TYPE A"},
                      TypeCase{"DownloadAutoAscii", 0, 0, 0, 1, 0, 0, 2, 1, kOpDownload, "TYPE A"},
                      TypeCase{"DownloadAutoBinary", 0, 0, 0, 1, 0, 0, 2, 0, kOpDownload, "TYPE I"},
                      TypeCase{"Upload", 0, 0, 0, 0, 0, 0, 0, 0, kOpUpload, "TYPE I"}),
    [](const ::testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.name); });

// The step runs twice within the same operation. The first reply switches the mode on and leads to
// the OPTS command in state 1; the second records the level and moves on to TYPE. Sending TYPE
// first would start the next operation with the level still unset.
TEST(TypeStepLevel, ModeZOnSetsTheLevelBeforeType) {
    AttachedSocket attached(AF_INET);
    ASSERT_TRUE(attached.Ready());
    CControlSocket& socket = attached.Socket();
    FolderEntry folder;
    folder.Direction = 1;
    socket.m_pCurFolder = &folder;
    socket.m_nModeZLevel = 6;
    socket.SetOperation(kOpModeType);

    socket.OnTypeReply("MODE Z ok", 200); // MODE Z accepted: on, level not yet set
    EXPECT_TRUE(socket.m_bModeZOn);
    EXPECT_EQ(socket.m_nOpState, 1);
    EXPECT_EQ(attached.Sent(), "OPTS MODE Z LEVEL 6\r\n");

    socket.m_bAwaitingReply = false; // the OPTS reply has been taken
    socket.OnTypeReply("ok", 200);
    EXPECT_EQ(socket.m_nModeZLevelSet, 6);
    // The folder has no file and needs no listing, so its direction of 1 alone leads to the
    // download, in binary.
    EXPECT_EQ(socket.m_nOperation, kOpDownload);
    EXPECT_EQ(attached.Sent(), "TYPE I\r\n");
    socket.m_pCurFolder = nullptr;
}

// A refusal of MODE isn't an error for the job: the flag stays off and the operation goes on
// uncompressed. The folder keeps its default values, which lead to an upload.
TEST(TypeStepLevel, RefusedModeLeavesCompressionOff) {
    AttachedSocket attached(AF_INET);
    ASSERT_TRUE(attached.Ready());
    CControlSocket& socket = attached.Socket();
    FolderEntry folder;
    socket.m_pCurFolder = &folder;
    socket.SetOperation(kOpModeType);
    socket.OnTypeReply("not now", 504);
    EXPECT_FALSE(socket.m_bModeZOn);
    EXPECT_EQ(socket.m_nOperation, kOpUpload);
    // The upload's existence check by SIZE runs in binary.
    EXPECT_EQ(attached.Sent(), "TYPE I\r\n");
    socket.m_pCurFolder = nullptr;
}

// ---- the short operations in a real session

constexpr const char* kUser = "me";
constexpr const char* kPassword = "pw-secret";
// This is a tag, not a real address, and must not be dereferenced. It goes into the site, and the
// folder messages have to bring it back unchanged.
const win::HTREEITEM kAccountItem = reinterpret_cast<win::HTREEITEM>(0x5150);

// Greeting, logon, capabilities, and the browse session's first listing
// stopped before its data connection, so that the session is idle in "/home".
void ScriptIdleSession(ScriptedFtpServer& server) {
    // The steps have to be in the order in which the engine sends its logon commands. The refused
    // TYPE A ends the first listing, so no passive reply or data connection has to be scripted.
    // The /home from the PWD reply is the folder that later change reports name.
    server.Reply("220 ready");
    server.Expect(std::string("USER ") + kUser).Reply("331 Password required");
    server.Expect(std::string("PASS ") + kPassword).Reply("230 Logged in");
    server.Expect("SYST").Reply("215 UNIX Type: L8");
    server.Expect("REST 0").Reply("350 Restarting at 0");
    server.Expect("FEAT").Reply("211-Features:\r\n SIZE\r\n211 End");
    server.Expect("PWD").Reply("257 \"/home\" is the current directory");
    server.Expect("TYPE A").Reply("504 Not now");
}

class Commands : public ::testing::Test {
protected:
    // The logon steps are queued before the test body runs, so whatever a test adds comes after
    // them. The server isn't started until Begin(), so a test has to finish its script before
    // calling that.
    Commands() { ScriptIdleSession(m_server); }

    // Starts the server with the steps the test added and the session, and
    // waits until the session is idle.
    void Begin() {
        m_server.Start();
        SiteInfo site = LoopbackSite(m_server.Port(), kUser, kPassword);
        site.TreeItem = kAccountItem;
        ASSERT_TRUE(m_session.Start(site));
        // This line comes from the refused TYPE A, the last step of the logon script. Waiting for
        // it first keeps WaitIdle from being satisfied by a moment before the logon was through. A
        // failed ASSERT here leaves Begin() but not the test that called it.
        ASSERT_TRUE(m_session.WaitLine(WM_FTP_LOG_STATUS, "Fail FTP Command: Not now"));
        ASSERT_TRUE(m_session.WaitIdle());
    }

    // The last step of every script: a HELP that must be the next command
    // the server sees, so that nothing slipped out before it.
    void ScriptProbe() { m_server.Expect("HELP").Reply("214 Probe answered"); }
    // Waits for the session to finish the operation under test, then posts HELP. If that operation
    // sent an extra command, the server meets it where HELP was expected and the script fails.
    void RunProbe() {
        ASSERT_TRUE(m_session.WaitIdle());
        ASSERT_TRUE(m_session.Post(kFtpCmdHelp));
        EXPECT_TRUE(m_session.WaitLine(WM_FTP_LOG_REPLY, "Probe answered"));
        EXPECT_TRUE(m_session.WaitIdle());
    }

    // The meaning of the arguments depends on the code: chmod takes the file name and then the
    // mode, a rename takes the old name and then the new one, and making a folder uses arg2 with
    // arg1 left empty.
    bool Post(int code, const std::string& arg1, const std::string& arg2) {
        return m_session.Post(code, arg1, arg2);
    }
    // Takes ownership of names, which has to come from new, and deletes it whether or not the post
    // succeeded. The caller must not use the vector afterwards.
    bool PostMove(std::vector<std::string>* names, const std::string& target) {
        FtpCommand command;
        InitFtpCommand(&command);
        command.Code = kFtpCmdMoveFiles;
        command.NameList = names; // the engine takes a copy
        command.Arg2 = target;
        command.Notify = m_window.Hwnd();
        command.SessionKind = kBrowseSession;
        bool posted = m_session.Post(command);
        delete command.NameList;
        return posted;
    }

    // Returns the reported folders in the order received, and checks on the way that each message
    // carries the tag of this account.
    std::vector<std::string> FolderChanges() {
        std::vector<std::string> folders;
        for (const auto& received : m_window.Received(WM_FTP_FOLDER_CHANGED)) {
            EXPECT_EQ(received.wParam, reinterpret_cast<win::WPARAM>(kAccountItem));
            folders.push_back(received.text1);
        }
        return folders;
    }

    // Collects the failure lines of one log level. The "Not now" line is left out because Begin()
    // causes it in every session; a script that uses that text for its own refusal would go
    // unnoticed.
    std::vector<std::string> FailLines(win::UINT message) {
        std::vector<std::string> lines;
        for (const std::string& line : m_session.Lines(message))
            if (line.rfind("Fail FTP Command: ", 0) == 0 && line != "Fail FTP Command: Not now")
                lines.push_back(line);
        return lines;
    }

    // Waits for the script to end before asking for failures, then reports each one separately, so
    // the output names the step that went wrong.
    void ExpectScriptPassed() {
        EXPECT_TRUE(m_server.WaitFinished());
        for (const std::string& failure : m_server.Failures())
            ADD_FAILURE() << failure;
    }

    // Members are destroyed in reverse order, so the session ends while the window it was built
    // with and the server it talks to still exist. Moving m_session up would break that, and its
    // initializer needs m_window to be built first.
    MainWindowStandIn m_window;
    ScriptedFtpServer m_server;
    EngineSession m_session{m_window};
};

// ---- one command, one reply

struct SimpleCase {
    const char* name;
    int code;
    const char* arg1;
    const char* arg2;
    // Given without the line end. Comparing the whole line also checks the order of the arguments,
    // for example the mode before the name in SITE chmod.
    const char* line; // what the server must see
    const char* reply;
    const char* error;   // the error line, or null
    const char* changed; // the folder reported changed, or null
};

void PrintTo(const SimpleCase& c, std::ostream* os) {
    *os << c.name;
}

class SimpleCommand : public Commands, public ::testing::WithParamInterface<SimpleCase> {};

TEST_P(SimpleCommand, SendsTheLineAndReportsTheOutcome) {
    const SimpleCase& c = GetParam();
    m_server.Expect(c.line).Reply(c.reply);
    ScriptProbe();
    Begin();
    ASSERT_TRUE(Post(c.code, c.arg1, c.arg2));
    RunProbe();
    std::vector<std::string> expectedErrors;
    if (c.error)
        expectedErrors.push_back(c.error);
    // The complete list is compared, so a second error line fails the test as well. These commands
    // report a refusal at the error level, and the status level has to stay empty.
    EXPECT_EQ(FailLines(WM_FTP_LOG_ERROR), expectedErrors);
    EXPECT_TRUE(FailLines(WM_FTP_LOG_STATUS).empty());
    std::vector<std::string> expectedChanges;
    if (c.changed)
        expectedChanges.push_back(c.changed);
    EXPECT_EQ(FolderChanges(), expectedChanges);
    ExpectScriptPassed();
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SimpleCommand,
    ::testing::Values(
        SimpleCase{"MkdMade", kFtpCmdMakeFolder, "", "/home/new", "MKD /home/new", "257 \"/home/new\" created",
                   nullptr, "/home"},
        SimpleCase{"MkdMadeWith250", kFtpCmdMakeFolder, "", "new", "MKD new", "250 ok", nullptr, "/home"},
        SimpleCase{"MkdRefused", kFtpCmdMakeFolder, "", "/home/new", "MKD /home/new", "550 Permission denied",
                   "Fail FTP Command: MKD", nullptr},
        SimpleCase{"HelpRefused", kFtpCmdHelp, "", "", "HELP", "502 Not implemented", "Fail FTP Command: QUOTE",
                   nullptr},
        SimpleCase{"Chmod", kFtpCmdChmod, "file.txt", "644", "SITE chmod 644 file.txt", "200 SITE CHMOD ok",
                   nullptr, nullptr},
        SimpleCase{"ChmodRefused", kFtpCmdChmod, "file.txt", "644", "SITE chmod 644 file.txt", "550 Not allowed",
                   "Fail FTP Command: QUOTE", nullptr},
        SimpleCase{"Raw", kFtpCmdRaw, "NOOP", "", "NOOP", "200 NOOP ok", nullptr, nullptr},
        SimpleCase{"RawRefused", kFtpCmdRaw, "STAT nothing", "", "STAT nothing", "500 Unknown",
                   "Fail FTP Command: QUOTE", nullptr},
        SimpleCase{"RawWithContinuation", kFtpCmdRaw, "STAT", "", "STAT", "211-Status:\r\n connected\r\n211 End",
                   nullptr, nullptr}),
    [](const ::testing::TestParamInfo<SimpleCase>& info) { return std::string(info.param.name); });

// ---- RNFR and RNTO

struct RenameCase {
    const char* name;
    int code;
    const char* from;
    const char* to;
    const char* rnfrReply;
    const char* rntoReply; // null: no RNTO may be sent
    const char* status;    // the status line, or null
    const char* changed;   // the folder reported changed, or null
};

void PrintTo(const RenameCase& c, std::ostream* os) {
    *os << c.name;
}

class RenameCommand : public Commands, public ::testing::WithParamInterface<RenameCase> {};

// A null rntoReply adds no RNTO step, so HELP is the next command the server expects and a stray
// RNTO would fail the script. Unlike the simple commands, a refused rename is reported at the
// status level, and the error level stays empty.
TEST_P(RenameCommand, RnfrThenRnto) {
    const RenameCase& c = GetParam();
    m_server.Expect(std::string("RNFR ") + c.from).Reply(c.rnfrReply);
    if (c.rntoReply)
        m_server.Expect(std::string("RNTO ") + c.to).Reply(c.rntoReply);
    ScriptProbe();
    Begin();
    ASSERT_TRUE(Post(c.code, c.from, c.to));
    RunProbe();
    std::vector<std::string> expectedStatus;
    if (c.status)
        expectedStatus.push_back(c.status);
    EXPECT_EQ(FailLines(WM_FTP_LOG_STATUS), expectedStatus);
    EXPECT_TRUE(FailLines(WM_FTP_LOG_ERROR).empty());
    std::vector<std::string> expectedChanges;
    if (c.changed)
        expectedChanges.push_back(c.changed);
    EXPECT_EQ(FolderChanges(), expectedChanges);
    ExpectScriptPassed();
}

// A moved folder reports the parent of its new path: "/home/sub/a" gives "/home/sub" and "/a"
// gives "/". The relative name "b" has no parent in its text, so nothing is reported. A renamed
// file reports the session's current folder instead, "/home". A refusal gives the same line
// whether it came at RNFR or at RNTO.
INSTANTIATE_TEST_SUITE_P(
    Replies, RenameCommand,
    ::testing::Values(
        RenameCase{"RefusedAtRnfr", kFtpCmdRename, "old.txt", "new.txt", "550 No such file", nullptr,
                   "Fail FTP Command: RENAME", nullptr},
        RenameCase{"Renamed", kFtpCmdRename, "old.txt", "new.txt", "350 Ready", "250 Renamed", nullptr, "/home"},
        RenameCase{"RefusedAtRnto", kFtpCmdRename, "old.txt", "new.txt", "350 Ready", "553 Not allowed",
                   "Fail FTP Command: RENAME", nullptr},
        RenameCase{"FolderMoved", kFtpCmdMoveFolder, "/home/a", "/home/sub/a", "350 Ready", "250 Moved", nullptr,
                   "/home/sub"},
        RenameCase{"FolderMovedToTheTop", kFtpCmdMoveFolder, "/home/a", "/a", "350 Ready", "250 Moved", nullptr,
                   "/"},
        RenameCase{"FolderRenamedInPlace", kFtpCmdMoveFolder, "a", "b", "350 Ready", "250 Moved", nullptr,
                   nullptr},
        RenameCase{"FolderRefusedAtRnfr", kFtpCmdMoveFolder, "/home/a", "/home/b", "550 No such folder", nullptr,
                   "Fail FTP Command: RENAMEDIR", nullptr},
        RenameCase{"FolderRefusedAtRnto", kFtpCmdMoveFolder, "/home/a", "/home/b", "350 Ready", "550 Exists",
                   "Fail FTP Command: RENAMEDIR", nullptr}),
    [](const ::testing::TestParamInfo<RenameCase>& info) { return std::string(info.param.name); });

// ---- arguments that would end the command line early

struct UnsafeCase {
    const char* name;
    int code;
    // These are std::string and not plain pointers because one row has a zero byte in the middle,
    // where a C string would end.
    std::string arg1, arg2;
    // The command word that the error line has to name.
    const char* word;
};

void PrintTo(const UnsafeCase& c, std::ostream* os) {
    *os << c.name;
}

class UnsafeArgument : public Commands, public ::testing::WithParamInterface<UnsafeCase> {};

// Only the probe is scripted, so the refusal has to happen before anything is sent. Waiting for
// the error line first proves that the command was handled and turned down, not merely left in a
// queue.
TEST_P(UnsafeArgument, IsRefusedAndNeverReachesTheServer) {
    const UnsafeCase& c = GetParam();
    ScriptProbe();
    Begin();
    ASSERT_TRUE(Post(c.code, c.arg1, c.arg2));
    ASSERT_TRUE(m_session.WaitLine(WM_FTP_LOG_ERROR,
                                   std::string("Fail FTP Command: ") + c.word + " (line break in the argument)"));
    RunProbe(); // the session goes on
    ExpectScriptPassed();
    for (const std::string& line : m_server.Commands())
        EXPECT_EQ(line.find("DELE"), std::string::npos) << line;
}

// A carriage return alone, a newline alone, the pair of them and a zero byte are each refused, in
// either argument. The length 8 in RenameTo counts "b", the zero byte and the six characters of
// "DELE x"; without it the string would stop after the "b". A listing is refused under the name
// CWD, the first command it would send.
INSTANTIATE_TEST_SUITE_P(
    Texts, UnsafeArgument,
    ::testing::Values(UnsafeCase{"Raw", kFtpCmdRaw, "NOOP\r\nDELE x", "", "QUOTE"},
                      UnsafeCase{"RawNewlineOnly", kFtpCmdRaw, "NOOP\nDELE x", "", "QUOTE"},
                      UnsafeCase{"ChmodName", kFtpCmdChmod, "a\r\nDELE x", "644", "QUOTE"},
                      UnsafeCase{"ChmodValue", kFtpCmdChmod, "a", "644\rDELE x", "QUOTE"},
                      UnsafeCase{"Mkd", kFtpCmdMakeFolder, "", "new\r\nDELE x", "MKD"},
                      UnsafeCase{"RenameFrom", kFtpCmdRename, "a\r\nDELE x", "b", "RENAME"},
                      UnsafeCase{"RenameTo", kFtpCmdRename, "a", std::string("b\0DELE x", 8), "RENAME"},
                      UnsafeCase{"MoveFolder", kFtpCmdMoveFolder, "a", "b\nDELE x", "RENAMEDIR"},
                      UnsafeCase{"List", kFtpCmdListFolder, "/pub\r\nDELE x", "", "CWD"}),
    [](const ::testing::TestParamInfo<UnsafeCase>& info) { return std::string(info.param.name); });

// ---- the start of a listing

TEST_F(Commands, ListingStartsWithCwdOfTheFolderWithASlash) {
    // A slash is added only where it is missing, so both spellings lead to the same CWD line and
    // "/pub/" doesn't end up with two.
    const std::pair<const char*, const char*> folders[] = {{"/pub", "CWD /pub/"}, {"/pub/", "CWD /pub/"}};
    for (const auto& [folder, line] : folders)
        m_server.Expect(line).Reply("550 No such folder");
    ScriptProbe();
    Begin();
    for (const auto& folder : folders) {
        // Each listing has to be over before the next is posted, because the server expects the
        // commands strictly in turn.
        ASSERT_TRUE(m_session.WaitIdle());
        ASSERT_TRUE(Post(kFtpCmdListFolder, folder.first, ""));
    }
    RunProbe();
    // A refused CWD is reported with the server's own text at the status level, not with the name
    // of the command.
    EXPECT_EQ(FailLines(WM_FTP_LOG_STATUS),
              (std::vector<std::string>{"Fail FTP Command: No such folder", "Fail FTP Command: No such folder"}));
    ExpectScriptPassed();
}

TEST_F(Commands, AListingWhosePassiveReplyIsGarbageFailsSayingSoAndTheSessionGoesOn) {
    // In order: a port byte over 255, an address byte over 255, empty parentheses, five numbers
    // instead of six, no parentheses, and port 0. None of them gives an address to connect to, so
    // each listing has to end at PASV.
    const char* const replies[] = {
        "Entering Passive Mode (127,0,0,1,300,1)", "Entering Passive Mode (127,0,0,999,4,1)",
        "Entering Passive Mode ()",                "Entering Passive Mode (127,0,0,1,4)",
        "Entering Passive Mode",                   "Entering Passive Mode (127,0,0,1,0,0)",
    };
    for (const char* reply : replies) {
        // These four steps are scripted once for each reply, since every listing goes through CWD,
        // PWD and TYPE again before it reaches PASV.
        m_server.Expect("CWD /pub/").Reply("250 ok");
        m_server.Expect("PWD").Reply("257 \"/pub\" is the current directory");
        m_server.Expect("TYPE A").Reply("200 Type A");
        m_server.Expect("PASV").Reply(std::string("227 ") + reply);
    }
    ScriptProbe();
    Begin();
    for (const char* reply : replies) {
        ASSERT_TRUE(m_session.WaitIdle());
        ASSERT_TRUE(Post(kFtpCmdListFolder, "/pub", ""));
        // The error line quotes the reply without its 227 code. As the six texts differ, each wait
        // can be satisfied only by its own listing.
        EXPECT_TRUE(m_session.WaitLine(WM_FTP_LOG_ERROR, std::string("Unusable passive mode reply: ") + reply));
    }
    RunProbe();
    // Besides the error line, each failed listing leaves exactly one failure line at the status
    // level.
    EXPECT_EQ(FailLines(WM_FTP_LOG_STATUS).size(), std::size(replies));
    ExpectScriptPassed();
}

// ---- moving files

using MoveFiles = Commands;

// The new path is the target folder, a slash and the last part of the old name: "/home/a.txt"
// becomes "/home/target/a.txt". Each pair has to be answered before the next begins, and the
// single change message names the folder the files came from.
TEST_F(MoveFiles, RnfrAndRntoForEachNameInOrderThenOneFolderChange) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        m_server.Expect(std::string("RNFR /home/") + name).Reply("350 Ready");
        m_server.Expect(std::string("RNTO /home/target/") + name).Reply("250 Moved");
    }
    ScriptProbe();
    Begin();
    ASSERT_TRUE(PostMove(new std::vector<std::string>{"/home/a.txt", "/home/b.txt", "/home/c.txt"}, "/home/target"));
    RunProbe();
    EXPECT_EQ(FolderChanges(), std::vector<std::string>{"/home"});
    ExpectScriptPassed();
}

// After the refusal of b.txt the script expects the probe at once, so c.txt must not be tried and
// a.txt must not be moved back. The failure line says RNTO although it was the RNFR that was
// refused, because that is the word used for the whole move.
TEST_F(MoveFiles, ARefusedRnfrEndsTheMoveAndKeepsWhatMoved) {
    m_server.Expect("RNFR a.txt").Reply("350 Ready");
    m_server.Expect("RNTO /home/target/a.txt").Reply("250 Moved");
    m_server.Expect("RNFR b.txt").Reply("550 No such file");
    ScriptProbe();
    Begin();
    ASSERT_TRUE(PostMove(new std::vector<std::string>{"a.txt", "b.txt", "c.txt"}, "/home/target"));
    RunProbe();
    EXPECT_EQ(FailLines(WM_FTP_LOG_STATUS), std::vector<std::string>{"Fail FTP Command: RNTO"});
    EXPECT_TRUE(FolderChanges().empty());
    ExpectScriptPassed();
}

// With no names there is nothing to send and no reply to wait for, so the engine has to release
// the session by itself. If it stayed busy, the wait at the start of RunProbe() would fail.
TEST_F(MoveFiles, AnEmptyListLeavesTheSessionFree) {
    ScriptProbe();
    Begin();
    ASSERT_TRUE(PostMove(new std::vector<std::string>, "/home/target"));
    RunProbe();
    EXPECT_TRUE(FolderChanges().empty());
    ExpectScriptPassed();
}

// The first name is harmless, yet no RNFR may be sent for it: the names have to be checked
// together before the first command goes out, or the move would stop halfway.
TEST_F(MoveFiles, ANameWithALineBreakRefusesTheWholeMove) {
    ScriptProbe();
    Begin();
    ASSERT_TRUE(PostMove(new std::vector<std::string>{"a.txt", "b.txt\r\nDELE x"}, "/home/target"));
    ASSERT_TRUE(m_session.WaitLine(WM_FTP_LOG_ERROR, "Fail FTP Command: RNTO (line break in the argument)"));
    RunProbe();
    ExpectScriptPassed();
    EXPECT_TRUE(FolderChanges().empty());
}

} // namespace
