// The data connection driven directly, with plain loopback sockets as the
// server's side: events that come before the go, the active-mode accept
// (only from the control connection's peer, only once), listings and
// downloads with and without MODE Z, ASCII and compressed uploads, the data
// time-out, a cancel, the local port range, and two connections sharing a
// download limit.
//
// The control connection owning the data connection is connected to a
// listener of the test (so that it has a peer) but runs no operation. The
// test thread is their engine thread: Pump serves its queue and keeps the
// status words the data connection posts to it.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include <gtest/gtest.h>

#include "ftpengine/certificateinfo.h"
#include "ftpengine/controlsocket.h"
#include "ftpengine/listingparser.h"
#include "ftpengine/progressdlg.h"
#include "ftpengine/socketlayers.h"
#include "ftpengine/transfersocket.h"
#include "platform/base/messages.h"
#include "platform/base/sync.h"
#include "platform/base/tests/loopthread.h"
#include "shared/ftpmessages.h"
#include "tests/support/mainwindowstandin.h"
#include "tests/support/peers.h"
#include "tests/support/testenv.h"

using hrbl::testing::LoopThread;
using hrbl::testing::MainWindowStandIn;
using hrbl::testing::TestPath;

namespace {

// Upper bound for a single wait. A missing event makes a test fail after ten seconds instead of
// hanging; a passing test leaves the wait as soon as the event is there.
constexpr int kWaitMs = 10000;

// ---- the server's side: plain blocking sockets with bounded waits

struct Fd {
    // Owns one descriptor, -1 for none. The move operations rule out copies, so a descriptor has
    // one owner and is closed once.
    int fd = -1;
    Fd() = default;
    explicit Fd(int value) : fd(value) {}
    // The source is left at -1, so its destructor closes nothing.
    Fd(Fd&& other) noexcept : fd(other.fd) { other.fd = -1; }
    // Swapping hands the old descriptor to the source, which closes it when it goes. With a
    // temporary on the right that is at the end of the statement.
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }
    ~Fd() { Reset(); }
    // Closing is also how the tests signal the end of the server's data. Setting -1 afterwards
    // makes a second call, or the destructor, do nothing.
    void Reset() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

// Takes a dotted IPv4 address; port 0 leaves the choice of the port to the kernel. htons is needed
// because the structure holds the port in network byte order.
sockaddr_in Address(const char* ip, unsigned port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, ip, &address.sin_addr);
    return address;
}

// Gives the port the kernel picked for a socket bound to port 0, which is known only after the
// bind.
unsigned PortOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Each call gets its own free loopback port, so tests running at the same time do not collide.
// Callers read the port with PortOf.
Fd Listener() {
    Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = Address("127.0.0.1", 0);
    ::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener.fd, 8);
    return listener;
}

// An end of stream or an error also counts as readable. The recv after it then returns at once
// instead of blocking.
bool Readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
}

Fd AcceptOn(int listener) {
    // Waiting first keeps accept from blocking for ever when nobody connects; the caller sees a
    // descriptor of -1 instead.
    if (!Readable(listener, kWaitMs))
        return Fd();
    return Fd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
}

// A connection to 127.0.0.1:port made from the source address.
Fd ConnectFrom(const char* source, unsigned port) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in from = Address(source, 0);
    sockaddr_in to = Address("127.0.0.1", port);
    if (::bind(fd.fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        fd.Reset();
    return fd;
}

// send may take only part of the bytes, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a closed peer into an error; otherwise SIGPIPE would end the test program. The endless
// senders below rely on the false they get then.
bool SendAll(int fd, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        ssize_t sent = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        at += static_cast<std::size_t>(sent);
    }
    return true;
}

// Everything until the peer's end (an empty text after a wait without data).
std::string ReadToEnd(int fd) {
    std::string all;
    char buffer[65536];
    // A pause longer than kWaitMs ends the reading too, and so does a reset connection; what came
    // before that is returned.
    while (Readable(fd, kWaitMs)) {
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        all.append(buffer, static_cast<std::size_t>(got));
    }
    return all;
}

std::string Deflate(const std::string& plain) {
    // compressBound gives the largest size the packed data can take. compress2 then overwrites
    // size with the real length, and the resize cuts the string to it.
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(plain.data()),
              static_cast<uLong>(plain.size()), 6);
    packed.resize(size);
    return packed;
}

// The inflated stream, and whether it ended properly.
std::string Inflate(const std::string& packed, bool& ended) {
    // Zeroing the structure selects zlib's own memory functions and starts with no input.
    z_stream z{};
    inflateInit(&z);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    std::string plain;
    int result = Z_OK;
    // A whole stream leaves the loop with Z_STREAM_END. A cut one runs out of input, inflate can
    // make no progress and reports an error, and ended becomes false while the text so far is
    // still returned.
    while (result == Z_OK) {
        char out[65536];
        z.next_out = reinterpret_cast<Bytef*>(out);
        z.avail_out = sizeof out;
        result = inflate(&z, Z_NO_FLUSH);
        // avail_out is what was left free, so the difference is what this round produced.
        plain.append(out, sizeof out - z.avail_out);
    }
    ended = result == Z_STREAM_END;
    inflateEnd(&z);
    return plain;
}

// Numbered lines, so a block that is lost, doubled or moved changes the text. It compresses well,
// and the last line is cut to reach the exact size.
std::string Pattern(std::size_t size) {
    std::string text;
    text.reserve(size);
    for (std::size_t i = 0; text.size() < size; ++i)
        text += "line " + std::to_string(i) + " of the test data\n";
    text.resize(size);
    return text;
}

// A xorshift generator with a fixed start, so each run gets the same bytes. They hardly compress,
// which keeps the MODE Z streams large. The start must not be zero, since the shifts would then
// give zeros only.
std::string Noise(std::size_t size) {
    std::string text(size, '\0');
    std::uint32_t x = 2463534242u;
    for (char& c : text) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return text;
}

// A file that cannot be opened gives an empty text, so only a comparison with non-empty data
// proves that it exists.
std::string FileText(const std::string& path) {
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, got);
        std::fclose(f);
    }
    return text;
}

void WriteText(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // The fatal check leaves this function only; the test that called it goes on.
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// ---- the fixture

class DataConnection : public ::testing::Test {
protected:
    // Gives the control connection a real peer, because the active-mode test compares the address
    // of an incoming connection with it. The peer's descriptor is kept in the fixture, so the
    // connection stays open for the whole test.
    void SetUp() override {
        m_control = std::make_unique<CControlSocket>();
        m_controlPeerListener = Listener();
        ASSERT_TRUE(m_control->Create());
        // The qualified name calls the plain socket connect of the base class, so no logon is
        // started.
        m_control->CAsyncSocketEx::Connect("127.0.0.1", PortOf(m_controlPeerListener.fd));
        m_controlPeer = AcceptOn(m_controlPeerListener.fd);
        ASSERT_GE(m_controlPeer.fd, 0);
        // The connect completes while the queue is served, so the peer's address is polled for
        // instead of read once.
        ASSERT_TRUE(Pump([&] {
            std::string address;
            win::UINT port = 0;
            return m_control->GetPeerAddressText(address, port) != 0;
        }));
    }

    void TearDown() override {
        // The data connection holds a pointer to the control connection and has to go first.
        m_data.reset();
        m_control.reset();
    }

    // Serves the test thread's queue until done() or the time is up, keeping
    // the data connection's status words.
    bool Pump(const std::function<bool()>& done, int timeoutMs = kWaitMs) {
        // The condition is tested after each message and once more per round, so it also holds for
        // conditions that another thread fulfils without posting anything. Messages behind the one
        // that fulfilled it stay in the queue.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            win::MSG msg;
            while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
                // The status is posted to the thread and not to a window, so DispatchMessage would
                // have no receiver for it. It is kept here for the test instead.
                if (!msg.hwnd && msg.message == WM_FTP_TRANSFER_STATUS)
                    m_statuses.push_back(static_cast<int>(msg.wParam));
                else if (msg.message != win::WM_QUIT)
                    win::DispatchMessage(&msg);
                if (done())
                    return true;
            }
            if (done())
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            // Sleeps at most 5 ms and wakes early for a new message, so the loop neither spins nor
            // misses the deadline by much.
            win::MsgWaitForMultipleObjects(0, nullptr, win::FALSE, 5, win::QS_ALLINPUT);
        }
    }

    // Serves the queue until it has stayed empty for a few looks (or a few
    // hundred messages went by): whatever the sockets owed is handled.
    void Settle() {
        // Three empty looks in a row, each after a wait of up to 5 ms, count as settled, and every
        // message starts the count again. The limit of 300 ends the loop when messages never stop.
        // Tests use it before they claim that something did not happen.
        int handled = 0;
        for (int quiet = 0; quiet < 3 && handled < 300;) {
            win::MSG msg;
            if (!win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
                ++quiet;
                win::MsgWaitForMultipleObjects(0, nullptr, win::FALSE, 5, win::QS_ALLINPUT);
                continue;
            }
            quiet = 0;
            ++handled;
            if (!msg.hwnd && msg.message == WM_FTP_TRANSFER_STATUS)
                m_statuses.push_back(static_cast<int>(msg.wParam));
            else if (msg.message != win::WM_QUIT)
                win::DispatchMessage(&msg);
        }
    }

    bool WaitStatus() {
        // Satisfied by the first status. The list is not cleared, so a test with a second
        // connection has to empty it in between.
        return Pump([&] { return !m_statuses.empty(); });
    }

    // A passive data connection to a listener of the test, accepted there.
    Fd ConnectPassive(int status, const std::function<void(CTransferSocket&)>& prepare = {}, bool tls = false) {
        // Leaves the data connection connected but without its go; the test calls StartTransfer
        // when it wants it. An empty Fd comes back if no connection arrived, so callers check it.
        m_data = std::make_unique<CTransferSocket>(m_control.get(), status);
        // File, ASCII and MODE Z settings are made before the socket exists, so no event can come
        // in between.
        if (prepare)
            prepare(*m_data);
        Fd listener = Listener();
        // EXPECT is used because a fatal assertion may stand only in a function that returns
        // nothing. The last three arguments are the switch for the port range and its two ends.
        EXPECT_TRUE(m_data->Create(tls, false, 0, 0));
        m_data->Connect("127.0.0.1", PortOf(listener.fd));
        return AcceptOn(listener.fd);
    }

    std::vector<std::string> ErrorLines() { return m_window.LogLines(WM_FTP_LOG_ERROR); }

    std::vector<std::string> ListedNames() {
        std::vector<std::string> names;
        // The entries handed back belong to the caller: the names are copied out before the list
        // is freed.
        FileEntry* list = m_data->ListingParser()->ParseListing(nullptr, 0, 0);
        for (FileEntry* entry = list; entry; entry = entry->Next)
            names.push_back(entry->Name);
        FreeFileList(list);
        return names;
    }

    MainWindowStandIn m_window;
    std::unique_ptr<CControlSocket> m_control;
    Fd m_controlPeerListener;
    Fd m_controlPeer;
    // Declared after m_control and so destroyed before it, even if TearDown did not do it.
    std::unique_ptr<CTransferSocket> m_data;
    // Every status word in the order of its arrival. Comparing the whole list also shows a status
    // that was reported twice.
    std::vector<int> m_statuses;
};

// One entry dates with a time, the other with a year and has blanks in its name, so a parser that
// splits at blanks would return "with" instead of "with blank.txt".
const std::string kListing =
    "drwxr-xr-x 2 owner group 4096 Sep 16 18:54 src\r\n"
    "-rw-r--r-- 1 owner group 1234 Jan  5  2001 with blank.txt\r\n";

// The close of the server is the only event after the go. It must give the plain listing status
// without a failure bit, since an empty folder is a valid answer.
TEST_F(DataConnection, AListingOfNoBytesEndsWithTheCloseAndStatusFour) {
    Fd server = ConnectPassive(kTransferListing);
    ASSERT_GE(server.fd, 0);
    m_data->StartTransfer();
    server.Reset();
    ASSERT_TRUE(WaitStatus());
    EXPECT_EQ(m_statuses, std::vector<int>{kTransferListing});
    EXPECT_TRUE(ListedNames().empty());
    EXPECT_TRUE(ErrorLines().empty());
}

// The server sends everything and closes before the go. Nothing may be reported by then, but
// nothing may be lost either: StartTransfer has to work off both the data and the close, although
// no new event comes from the network.
TEST_F(DataConnection, EventsBeforeTheGoWaitAndAreReplayedByIt) {
    Fd server = ConnectPassive(kTransferListing);
    ASSERT_GE(server.fd, 0);
    ASSERT_TRUE(SendAll(server.fd, kListing));
    server.Reset();
    Settle();
    EXPECT_TRUE(m_statuses.empty()) << "reported before the go";
    // The state shows that the events were only held back; the transfer itself has not begun.
    EXPECT_EQ(m_data->TransferState(), kTransferCreated);
    m_data->StartTransfer();
    ASSERT_TRUE(WaitStatus());
    EXPECT_EQ(m_statuses, std::vector<int>{kTransferListing});
    EXPECT_EQ(m_data->TotalSize(), static_cast<std::int64_t>(kListing.size()));
    EXPECT_EQ(ListedNames(), (std::vector<std::string>{"src", "with blank.txt"}));
}

TEST_F(DataConnection, ActiveModeTakesOneConnectionAndOnlyFromTheControlPeer) {
    m_data = std::make_unique<CTransferSocket>(m_control.get(), kTransferListing);
    ASSERT_TRUE(m_data->Create(false, false, 0, 0));
    ASSERT_TRUE(m_data->ListenForServer());
    std::string address;
    win::UINT port = 0;
    // The server would learn this port from the PORT command; the test reads it directly.
    ASSERT_TRUE(m_data->GetLocalAddressText(address, port));

    // Another host's connection is dropped and the wait goes on.
    Fd stranger = ConnectFrom("127.0.0.2", port);
    ASSERT_GE(stranger.fd, 0);
    ASSERT_TRUE(Pump([&] { return !ErrorLines().empty(); }));
    EXPECT_EQ(ErrorLines(), std::vector<std::string>{"Refused a data connection from 127.0.0.2"});
    // The refused side reads an end without any data.
    EXPECT_EQ(ReadToEnd(stranger.fd), "");

    // The server connects twice before the go: the first carries the data.
    Fd first = ConnectFrom("127.0.0.1", port);
    // The kernel completes both connects on its own, so both may be waiting when the engine gets
    // to accept.
    Fd second = ConnectFrom("127.0.0.1", port);
    ASSERT_GE(first.fd, 0);
    ASSERT_GE(second.fd, 0);
    ASSERT_TRUE(SendAll(first.fd, kListing));
    // Data and close of the first connection are also in before the go, so this covers the replay
    // for active mode.
    first.Reset();
    Settle();
    EXPECT_TRUE(m_statuses.empty());
    m_data->StartTransfer();
    ASSERT_TRUE(WaitStatus());
    EXPECT_EQ(m_statuses, std::vector<int>{kTransferListing});
    EXPECT_EQ(ListedNames(), (std::vector<std::string>{"src", "with blank.txt"}));
    EXPECT_EQ(ReadToEnd(second.fd), "") << "the second connection was served";
}

// ---- a TLS layer that only pretends: data passes in the clear

struct FakeTlsRecord {
    // Kept outside the layer because the layer belongs to its connection; the test can read the
    // record after the layer is gone.
    int starts = 0;
    bool client = false;
    // The layer whose session the new one was told to share, null if none.
    CAsyncSslSocketLayer* shared = nullptr;
    // -1 here and in counter means that no answer was given, which differs from the answer 0.
    int trust = -1;
    int counter = -1;
};

// Stands in for the TLS layer and leaves the bytes alone, so a test can send plain text through a
// connection made with TLS. It records what it was asked and answers from fixed values.
class FakeTls : public CAsyncSslSocketLayer {
public:
    // The answer to a certificate request has to bring this number back; it ties the answer to its
    // question.
    static constexpr int kCounter = 5;

    // One byte is enough to tell two certificates apart, since it is repeated over the whole
    // fingerprint. With readable false, reading the certificate fails.
    FakeTls(FakeTlsRecord* record, std::uint8_t fingerprint, bool readable = true)
        : m_record(record), m_fingerprint(fingerprint), m_readable(readable) {}
    void SetCaFile(const std::string&) override {}
    int StartTls(bool client, CAsyncSslSocketLayer* shared) override {
        ++m_record->starts;
        m_record->client = client;
        m_record->shared = shared;
        // The notice that the handshake is complete is queued at once, since no handshake takes
        // place.
        QueueLayerNotice(LAYER_NOTICE_LAYER, kSslNoticeInfo, kSslInfoEstablished, nullptr);
        return kStartTlsOk;
    }
    bool ReadPeerCertificate(CertificateInfo& info) override {
        std::memset(&info, 0, sizeof info);
        // The fields are filled even when the return value says failure. A caller that ignored the
        // result would find a matching fingerprint and accept it.
        std::memset(info.Fingerprint, m_fingerprint, sizeof info.Fingerprint);
        info.RequestCounter = kCounter;
        return m_readable;
    }
    void AnswerCertificateRequest(int counter, int, int trust) override {
        m_record->counter = counter;
        m_record->trust = trust;
    }

private:
    FakeTlsRecord* m_record;
    std::uint8_t m_fingerprint;
    bool m_readable;
};

// The data connections made meanwhile get a FakeTls with this fingerprint.
class TlsLayers {
public:
    explicit TlsLayers(std::uint8_t fingerprint, bool readable = true) {
        // The factory captures this object, so connections that need the fake have to be made
        // while it lives. The destructor puts the default back for the tests that follow.
        SetSocketLayerFactory({[this, fingerprint, readable] {
                                   last = new FakeTls(&record, fingerprint, readable);
                                   return last;
                               },
                               {}});
    }
    ~TlsLayers() { SetSocketLayerFactory({}); }
    FakeTlsRecord record;
    CAsyncSslSocketLayer* last = nullptr; // owned by its data connection
};

// The trust answer for a certificate accepted for this session.
constexpr int kTrustThisSession = 1;

// Two points are checked. StartTls must not run before StartTransfer, even after the queue has
// settled. And it must be given the control connection's layer, so that the data connection can
// resume that session.
TEST_F(DataConnection, TlsBeginsAtTheGoAndResumesTheControlSession) {
    TlsLayers layers(0xAB);
    // The control layer gets a record of its own, so layers.record counts the data connection
    // alone.
    FakeTlsRecord controlRecord;
    m_control->m_pSslLayer = new FakeTls(&controlRecord, 0xAB); // the control connection's, unattached
    // The last argument asks for TLS, which makes the connection take its layer from the factory.
    Fd server = ConnectPassive(kTransferListing, {}, true);
    ASSERT_GE(server.fd, 0);
    Settle();
    // Some servers reset a data connection whose handshake comes before the command.
    EXPECT_EQ(layers.record.starts, 0);
    m_data->StartTransfer();
    EXPECT_EQ(layers.record.starts, 1);
    EXPECT_TRUE(layers.record.client);
    EXPECT_EQ(layers.record.shared, m_control->m_pSslLayer);
    ASSERT_TRUE(SendAll(server.fd, kListing));
    server.Reset();
    ASSERT_TRUE(WaitStatus());
    EXPECT_EQ(m_statuses, std::vector<int>{kTransferListing});
    EXPECT_EQ(ListedNames(), (std::vector<std::string>{"src", "with blank.txt"}));
    EXPECT_TRUE(m_window.LogLines(WM_FTP_LOG_STATUS).back() == "SSL connection established");
}

struct CertificateCase {
    const char* name;
    std::uint8_t data;      // the data connection's certificate
    bool dataReadable;
    std::uint8_t control;   // the one accepted for the control connection
    bool controlReadable;
    int trust;              // the answer, -1 for none
    // Empty where the transfer is still open after the answer; the fake does not act on a refusal.
    std::vector<int> statuses;
};

void PrintTo(const CertificateCase& c, std::ostream* os) {
    *os << c.name;
}

class DataCertificate : public DataConnection, public ::testing::WithParamInterface<CertificateCase> {};

// The data connection must not ask the user again. It compares its certificate with the one of the
// control connection, and only a match of two readable certificates gets the trusting answer.
TEST_P(DataCertificate, OnlyTheControlConnectionsCertificateIsTrusted) {
    const CertificateCase& c = GetParam();
    TlsLayers layers(c.data, c.dataReadable);
    FakeTlsRecord controlRecord;
    m_control->m_pSslLayer = new FakeTls(&controlRecord, c.control, c.controlReadable);
    Fd server = ConnectPassive(kTransferListing, {}, true);
    ASSERT_GE(server.fd, 0);
    m_data->StartTransfer();
    Settle();
    ASSERT_EQ(layers.record.starts, 1);
    // The layer's question, as it hands it over.
    std::list<LayerNotice> notices;
    // The notice is built by hand and passed in directly, because the fake layer never asks on its
    // own.
    notices.push_back({layers.last, LAYER_NOTICE_LAYER, kSslNoticeVerifyCert, 0, nullptr});
    m_data->OnLayerNotices(notices);
    Settle();
    EXPECT_EQ(layers.record.trust, c.trust);
    // Without an answer there is no counter to compare.
    if (c.trust >= 0) {
        EXPECT_EQ(layers.record.counter, FakeTls::kCounter);
    }
    EXPECT_EQ(m_statuses, c.statuses);
}

// 0xAB on both sides gives trust 1. 0xCD against 0xAB gives 0, and so does a control certificate
// that cannot be read, even though its bytes are equal. If the data certificate itself cannot be
// read, no answer goes out and the transfer ends with the failure bit.
INSTANTIATE_TEST_SUITE_P(
    Certificates, DataCertificate,
    ::testing::Values(CertificateCase{"Same", 0xAB, true, 0xAB, true, kTrustThisSession, {}},
                      CertificateCase{"Other", 0xCD, true, 0xAB, true, 0, {}},
                      CertificateCase{"ControlUnreadable", 0xAB, true, 0xAB, false, 0, {}},
                      CertificateCase{"DataUnreadable", 0xAB, false, 0xAB, true, -1,
                                      {kTransferListing | kTransferFailed}}),
    [](const ::testing::TestParamInfo<CertificateCase>& info) { return std::string(info.param.name); });

TEST_F(DataConnection, NoActivityForTheTimeOutEndsWithStatus0x80) {
    Fd server = ConnectPassive(kTransferListing);
    ASSERT_GE(server.fd, 0);
    // CheckTimeout returns 1 while all is well and 2 when it ends the transfer. With a limit of 0
    // seconds any idle time is too long, so the test need not wait.
    EXPECT_EQ(m_data->CheckTimeout(0), 1) << "a transfer not yet begun cannot time out";
    m_data->StartTransfer();
    // The limit counts only for a running transfer, so the state must be reached before the next
    // checks.
    ASSERT_TRUE(Pump([&] { return m_data->TransferState() == kTransferRunning; }));
    EXPECT_EQ(m_data->CheckTimeout(3600), 1);
    EXPECT_EQ(m_data->CheckTimeout(0), 2);
    EXPECT_EQ(m_data->CheckTimeout(0), 1) << "reported once";
    ASSERT_TRUE(WaitStatus());
    Settle();
    // The time-out bit is added to the kind of transfer, and the list must hold that one word,
    // even after settling.
    EXPECT_EQ(m_statuses, std::vector<int>{kTransferListing | kTransferTimedOut});
    EXPECT_EQ(ErrorLines(), std::vector<std::string>{"Timeout detected!"});
}

struct DownloadCase {
    const char* name;
    bool modeZ;
    bool ascii;
    std::string sent;     // what the server sends (before MODE Z)
    std::string file;     // what the file must hold
    std::size_t split{0}; // the server pauses after this many bytes (0: none)
};

void PrintTo(const DownloadCase& c, std::ostream* os) {
    *os << c.name;
}

class Download : public DataConnection, public ::testing::WithParamInterface<DownloadCase> {};

// The file must match although the bytes pass through inflating, line-end conversion or both, in
// whatever pieces they arrive.
TEST_P(Download, TheFileGetsTheBytesTheServerMeant) {
    const DownloadCase& c = GetParam();
    const std::string path = TestPath("download.bin");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    Fd server = ConnectPassive(kTransferDownload, [&](CTransferSocket& data) {
        if (c.modeZ) {
            ASSERT_TRUE(data.InitModeZ(8));
        }
        data.SetAscii(c.ascii);
        // The size is that of the data before compression and before any CR is removed, which is
        // also what BytesLeft counts down from.
        data.SetFile(file, static_cast<std::int64_t>(c.sent.size()));
    });
    ASSERT_GE(server.fd, 0);
    m_data->StartTransfer();
    // Sending blocks once the socket buffers are full, and 700,000 bytes can do that. It needs its
    // own thread, since this one has to serve the queue for the receiver.
    std::thread sender([&] {
        const std::string bytes = c.modeZ ? Deflate(c.sent) : c.sent;
        if (c.split) {
            // The first piece is read on its own: its last byte ends a read.
            SendAll(server.fd, bytes.substr(0, c.split));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        // Without a split this sends everything, as substr(0) is the whole text. The close after
        // it marks the end of the file.
        SendAll(server.fd, bytes.substr(c.split));
        server.Reset();
    });
    ASSERT_TRUE(WaitStatus());
    sender.join();
    EXPECT_EQ(m_statuses, std::vector<int>{kTransferDownload});
    EXPECT_EQ(m_data->BytesLeft(), 0) << "the server's bytes count, not the converted ones";
    // The connection goes before the file is closed, because it was given the FILE pointer. The
    // test opened the file and closes it.
    m_data.reset();
    std::fclose(file);
    const std::string got = FileText(path);
    // Comparing inside EXPECT_TRUE keeps a failure from printing 700,000 bytes; the two sizes are
    // reported instead.
    EXPECT_TRUE(got == c.file) << "the file differs: " << got.size() << " bytes, expected " << c.file.size();
}

// One half compresses well and the other hardly at all, so a MODE Z stream has both kinds, and the
// whole is many times larger than one read.
const std::string kMixedBytes = Pattern(350000) + Noise(350000);
// Holds a CR LF pair, a CR alone, an LF alone and an end without a line break. Only the pair may
// change in ASCII mode.
const std::string kLineEnds = "crlf\r\nlone cr\rlf\nend";

// A split of 4 cuts "one\r\n" after the CR. It must wait for the next read: an LF there drops it,
// the "t" of "two" brings it back. In "\r\r\n" only the second CR belongs to the pair, leaving
// "\r\n". A CR as the very last byte has to be written at the close. The empty MODE Z file still
// sends a short stream.
INSTANTIATE_TEST_SUITE_P(
    Modes, Download,
    ::testing::Values(DownloadCase{"Plain", false, false, kMixedBytes, kMixedBytes},
                      DownloadCase{"ModeZ", true, false, kMixedBytes, kMixedBytes},
                      DownloadCase{"EmptyModeZ", true, false, "", ""},
                      DownloadCase{"BinaryKeepsCrLf", false, false, kLineEnds, kLineEnds},
                      DownloadCase{"AsciiCrLfBecomesLf", false, true, kLineEnds, "crlf\nlone cr\rlf\nend"},
                      DownloadCase{"AsciiCrLfAcrossReads", false, true, "one\r\ntwo\r\n", "one\ntwo\n", 4},
                      DownloadCase{"AsciiLoneCrEndsARead", false, true, "one\rtwo\r\r\n", "one\rtwo\r\n", 4},
                      DownloadCase{"AsciiCrAtTheEnd", false, true, "last\r\nline\r", "last\nline\r"},
                      DownloadCase{"AsciiModeZ", true, true, kLineEnds, "crlf\nlone cr\rlf\nend"}),
    [](const ::testing::TestParamInfo<DownloadCase>& info) { return std::string(info.param.name); });

// The file is announced with 100 bytes, 10 are sent and the server stays open. Neither the size
// nor a close can therefore end the transfer, only the abort flag, which takes effect when data
// comes in.
TEST_F(DataConnection, ACancelledDownloadEndsAsAFailure) {
    const std::string path = TestPath("cancelled.bin");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    Fd server = ConnectPassive(kTransferDownload, [&](CTransferSocket& data) { data.SetFile(file, 100); });
    ASSERT_GE(server.fd, 0);
    m_data->StartTransfer();
    m_control->m_bAbort = 1; // what the progress dialog's cancel leads to
    ASSERT_TRUE(SendAll(server.fd, "some bytes"));
    ASSERT_TRUE(WaitStatus());
    EXPECT_EQ(m_statuses, std::vector<int>{kTransferDownload | kTransferFailed});
    m_data.reset();
    std::fclose(file);
}

// Serves this thread's messages until done() or the bound: the transfer's
// statuses go to statuses, the dialog's positions to percents; turn() runs
// once a round.
bool ServeDialog(CProgressDlg& dialog, std::vector<int>& statuses, std::vector<int>& percents,
                 const std::function<bool()>& done, const std::function<void()>& turn = {}) {
    // Works like Pump, with two differences. The dialog's position messages are collected instead
    // of delivered, and done is asked once per round, after the whole queue is empty, so positions
    // queued next to the final status are still counted.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        win::MSG msg;
        while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
            if (!msg.hwnd && msg.message == WM_FTP_TRANSFER_STATUS)
                statuses.push_back(static_cast<int>(msg.wParam));
            else if (msg.hwnd == dialog.GetSafeHwnd() && msg.message == WM_PROGRESS_SETPOS)
                percents.push_back(static_cast<int>(msg.wParam));
            else if (msg.message != win::WM_QUIT)
                win::DispatchMessage(&msg);
        }
        if (turn)
            turn();
        win::MsgWaitForMultipleObjects(0, nullptr, win::FALSE, 5, win::QS_ALLINPUT);
    }
    // Asked once more because the loop also ends at the deadline.
    return done();
}

// A resumed download's file bar counts the whole file: its first report
// starts from what the file held before, not from naught.
TEST_F(DataConnection, AResumedDownloadsProgressCountsWhatTheFileHeldBefore) {
    CProgressDlg dialog;
    ASSERT_TRUE(dialog.Create(nullptr, kProgressDownload));
    // The data connection reports to the dialog it finds through its control connection.
    m_control->m_pProgressDlg = &dialog;
    constexpr std::int64_t kWhole = 100000, kHeld = 60000;
    const std::string path = TestPath("resumed.bin");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    // The total for the percentage is the whole file, not the part still to come.
    m_control->m_nProgressTotal = kWhole;
    // 40,000 bytes are still to come and 60,000 are held. Counted from nothing, the first report
    // could be at most 4 percent. The file itself may start empty, as only the numbers matter
    // here.
    Fd server = ConnectPassive(kTransferDownload,
                               [&](CTransferSocket& data) { data.SetFile(file, kWhole - kHeld, kHeld); });
    ASSERT_GE(server.fd, 0);
    m_data->StartTransfer();
    // A tenth of the rest, then a pause long enough for a report.
    SendAll(server.fd, std::string(4000, 'r'));
    std::vector<int> percents;
    bool sentRest = false;
    // The rest goes out only after a first position has been seen, so that position cannot include
    // it. sentRest keeps it to one time.
    ServeDialog(dialog, m_statuses, percents, [&] { return !m_statuses.empty(); }, [&] {
        if (!percents.empty() && !sentRest) {
            SendAll(server.fd, std::string(static_cast<std::size_t>(kWhole - kHeld - 4000), 'r'));
            server.Reset();
            sentRest = true;
        }
    });
    ASSERT_FALSE(percents.empty());
    // 60,000 held and up to 4,000 new of 100,000 (the first read may take
    // less than the whole piece).
    EXPECT_GE(percents.front(), 60);
    EXPECT_LE(percents.front(), 64);
    // 60,000 held, 4,000 first and 36,000 after that make the full 100,000.
    EXPECT_EQ(percents.back(), 100);
    m_data.reset();
    std::fclose(file);
}

// The dialog hears a running download at most every 100 ms and once at its
// end, however many pieces come; its Cancel ends the download.
TEST_F(DataConnection, ProgressReachesTheDialogAtItsRateAndCancelFromItEndsTheDownload) {
    CProgressDlg dialog;
    ASSERT_TRUE(dialog.Create(nullptr, kProgressDownload));
    m_control->m_pProgressDlg = &dialog;
    // 80 pieces of 32,768 bytes are 2,621,440 bytes. With 5 ms between them the download takes at
    // least 400 ms, which spans several report intervals.
    constexpr std::size_t kPiece = 32768;
    constexpr int kPieces = 80;
    const std::string path = TestPath("progress.bin");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    m_control->m_nProgressTotal = kPiece * kPieces;
    Fd server = ConnectPassive(kTransferDownload, [&](CTransferSocket& data) { data.SetFile(file, kPiece * kPieces); });
    ASSERT_GE(server.fd, 0);
    const auto start = std::chrono::steady_clock::now();
    m_data->StartTransfer();
    // The sender pauses between pieces, so it runs beside the thread that serves the queue.
    std::thread sender([&] {
        for (int i = 0; i < kPieces; ++i) {
            SendAll(server.fd, std::string(kPiece, static_cast<char>('a' + i % 26)));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        server.Reset();
    });
    std::vector<int> percents;
    auto serve = [&](const std::function<bool()>& done) { return ServeDialog(dialog, m_statuses, percents, done); };
    ASSERT_TRUE(serve([&] { return !m_statuses.empty(); }));
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    sender.join();
    EXPECT_EQ(m_statuses, std::vector<int>{kTransferDownload});
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100) << "the end is always reported";
    // The division gives the full intervals that fit; two more are allowed for the first report
    // and the one at the end. After 450 ms at 100 ms each that is 4 + 2 = 6, far below the 80
    // pieces.
    EXPECT_LE(percents.size(), static_cast<std::size_t>(elapsed.count() / kProgressIntervalMs + 2))
        << "after " << elapsed.count() << " ms";
    EXPECT_GE(percents.size(), 2u) << "a download of " << elapsed.count() << " ms reports on the way";
    m_data.reset();

    // Cancel in the dialog while the server keeps sending.
    m_statuses.clear();
    // The dialog lives on this thread: the click is served below.
    ASSERT_TRUE(win::PostMessage(dialog.GetSafeHwnd(), kWmCommand, kIdProgressCancel, 0));
    // One GiB is announced, so the second download cannot finish on its own before the cancel is
    // handled.
    Fd again = ConnectPassive(kTransferDownload, [&](CTransferSocket& data) { data.SetFile(file, 1 << 30); });
    ASSERT_GE(again.fd, 0);
    m_data->StartTransfer();
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        const std::string piece(kPiece, 'z');
        // Ends when the flag is set or when the cancelled connection makes the send fail.
        while (!stop && SendAll(again.fd, piece)) {
        }
    });
    EXPECT_TRUE(serve([&] { return !m_statuses.empty(); }));
    // The flag alone does not help a sender blocked in send; the shutdown after it makes that call
    // return, and only then can the join succeed.
    stop = true;
    ::shutdown(again.fd, SHUT_RDWR);
    flood.join();
    EXPECT_EQ(m_statuses, std::vector<int>{kTransferDownload | kTransferFailed});
    EXPECT_TRUE(dialog.IsCancelled());
    m_data.reset();
    // The dialog is a local of this test and goes before TearDown deletes the control connection,
    // so the pointer is taken back first.
    m_control->m_pProgressDlg = nullptr;
    std::fclose(file);
}

struct UploadCase {
    const char* name;
    bool ascii;
    bool modeZ;
    std::string file;
    // For ASCII this differs from the file by the added CRs.
    std::string sent; // what the server must read (inflated with MODE Z)
};

void PrintTo(const UploadCase& c, std::ostream* os) {
    *os << c.name;
}

class Upload : public DataConnection, public ::testing::WithParamInterface<UploadCase> {};

// Without MODE Z, the close of the connection is the only sign that the file is complete. The
// server side therefore reads to the end, and the data must be whole when it gets there.
TEST_P(Upload, TheServerReadsTheFileAndThenTheEnd) {
    const UploadCase& c = GetParam();
    const std::string path = TestPath("upload.bin");
    WriteText(path, c.file);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    Fd server = ConnectPassive(kTransferUpload, [&](CTransferSocket& data) {
        if (c.modeZ) {
            ASSERT_TRUE(data.InitModeZ(6));
        }
        data.SetAscii(c.ascii);
        // The size is that of the file on disk, not counting the CRs the conversion adds.
        data.SetFile(file, static_cast<std::int64_t>(c.file.size()));
    });
    ASSERT_GE(server.fd, 0);
    std::string received;
    // Someone has to read while the engine sends, or a large file would fill the socket buffers
    // and stop.
    std::thread reader([&] { received = ReadToEnd(server.fd); });
    m_data->StartTransfer();
    ASSERT_TRUE(WaitStatus());
    // received is written by the other thread and may be read only after the join.
    reader.join();
    EXPECT_EQ(m_statuses, std::vector<int>{kTransferUpload});
    if (c.modeZ) {
        bool ended = false;
        EXPECT_TRUE(Inflate(received, ended) == c.sent) << "the inflated bytes differ";
        // All bytes may be there although the compressed stream was never finished; a server would
        // take that for a cut file.
        EXPECT_TRUE(ended) << "the compressed stream has no end";
    } else {
        EXPECT_TRUE(received == c.sent) << "sent " << received.size() << " bytes, expected " << c.sent.size();
    }
    m_data.reset();
    std::fclose(file);
}

// The expected ASCII form, made over the whole text at once and so independent of buffer borders.
// A CR is added only where none stands before the LF: "a\nb\r\n" becomes "a\r\nb\r\n".
std::string CrLf(const std::string& text) {
    std::string out;
    char last = 0;
    for (char ch : text) {
        if (ch == '\n' && last != '\r')
            out += '\r';
        out += ch;
        last = ch;
    }
    return out;
}

// The empty line puts two LFs next to each other; the second follows an LF, not a CR, and needs a
// CR of its own.
const std::string kBareLf = "one\ntwo\n\nthree";
const std::string kMixed = "crlf\r\nbare\nend\r\n";
// A bare LF right at the end of the first buffer: its CR fills that piece.
const std::string kAtChunkEnd = std::string(kTransferBufferSize - 1, 'x') + "\nrest\n";
// 600,000 bytes, half text and half noise, so the file takes many buffers both plain and
// compressed.
const std::string kBig = Pattern(300000) + Noise(300000);

// In AsciiLfAtChunkEnd the LF is the last byte of the first buffer, so its added CR makes the
// output longer than the input piece. The two empty files differ in what is sent: Empty sends
// nothing but the close, while ModeZEmpty must still send a stream that ends properly.
INSTANTIATE_TEST_SUITE_P(
    Files, Upload,
    ::testing::Values(UploadCase{"AsciiBareLf", true, false, kBareLf, "one\r\ntwo\r\n\r\nthree"},
                      UploadCase{"AsciiCrLfUnchanged", true, false, kMixed, "crlf\r\nbare\r\nend\r\n"},
                      UploadCase{"AsciiLfAtChunkEnd", true, false, kAtChunkEnd, CrLf(kAtChunkEnd)},
                      UploadCase{"Binary", false, false, kBig, kBig},
                      UploadCase{"Empty", false, false, "", ""},
                      UploadCase{"ModeZ", false, true, kBig, kBig},
                      UploadCase{"ModeZAscii", true, true, kBareLf, "one\r\ntwo\r\n\r\nthree"},
                      UploadCase{"ModeZEmpty", false, true, "", ""}),
    [](const ::testing::TestParamInfo<UploadCase>& info) { return std::string(info.param.name); });

TEST_F(DataConnection, TheLocalPortComesFromTheRange) {
    m_data = std::make_unique<CTransferSocket>(m_control.get(), kTransferListing);
    // A range with equal ends is refused, and the user gets an error line.
    EXPECT_FALSE(m_data->Create(false, true, 50000, 50000));
    EXPECT_EQ(ErrorLines(), std::vector<std::string>{"Fail to create socket in the specified port range"});

    // One port of a range taken: the others serve. The range starts at a
    // port that was free a moment ago, so other tests' sockets stay out of it.
    Fd taken(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int low = 0;
    for (int attempt = 0; attempt < 20 && low == 0; ++attempt) {
        int candidate = hrbl::testing::FreeLoopbackPort();
        // Occupies the middle of the three ports: with low at 40000, port 40001 is taken and 40000
        // and 40002 are left.
        sockaddr_in address = Address("0.0.0.0", static_cast<std::uint16_t>(candidate + 1));
        // The limits are checked before the bind, so low + 2 stays a valid port number. If the
        // bind fails, low stays 0 and the next candidate is tried with the same socket.
        if (candidate > 0 && candidate < 65000 &&
            ::bind(taken.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            low = candidate;
    }
    ASSERT_NE(low, 0);
    // Repeated because either free port may be picked. Each socket is destroyed at the end of its
    // round and gives its port back.
    for (int i = 0; i < 6; ++i) {
        CTransferSocket data(m_control.get(), kTransferListing);
        ASSERT_TRUE(data.Create(false, true, low, low + 2));
        std::string text;
        win::UINT port = 0;
        ASSERT_TRUE(data.GetLocalAddressText(text, port));
        EXPECT_TRUE(static_cast<int>(port) == low || static_cast<int>(port) == low + 2) << port;
    }
}

// ---- two connections sharing one download limit, each on its own engine thread

TEST(SharedSpeedLimit, TwoDownloadsTogetherKeepToTheLimit) {
    MainWindowStandIn window;
    constexpr int kLimitKb = 200;
    constexpr std::int64_t kLimit = kLimitKb * 1024;
    Fd listener = Listener();
    const unsigned port = PortOf(listener.fd);
    std::atomic<bool> stop{false};

    // The server sends as fast as each connection takes it.
    std::vector<std::thread> senders;
    // Only this thread adds to senders until it is joined. The lambda of each sender takes over
    // the accepted descriptor and closes it when it is done.
    std::thread acceptor([&] {
        for (int i = 0; i < 2; ++i) {
            Fd client = AcceptOn(listener.fd);
            if (client.fd < 0)
                return;
            senders.emplace_back([&stop, fd = std::move(client)]() mutable {
                // One piece is made per connection and sent over and over, so the server side is
                // never what slows a download down.
                const std::string chunk = Noise(65536);
                while (!stop && SendAll(fd.fd, chunk)) {
                }
            });
        }
    });

    struct Session {
        std::unique_ptr<LoopThread> thread;
        CControlSocket* control = nullptr;
        CTransferSocket* data = nullptr;
        std::FILE* file = nullptr;
        std::string path;
    };
    Session sessions[2];
    for (int i = 0; i < 2; ++i) {
        Session& s = sessions[i];
        s.path = TestPath("limited" + std::to_string(i) + ".bin");
        s.file = std::fopen(s.path.c_str(), "wb");
        ASSERT_NE(s.file, nullptr);
        std::setvbuf(s.file, nullptr, _IONBF, 0); // its size is what was written
        s.thread = std::make_unique<LoopThread>();
        win::HANDLE ready = win::CreateEvent(nullptr, win::TRUE, win::FALSE, nullptr);
        // The sockets are made on the thread whose queue will carry their events, so everything
        // from the constructor to the go runs there.
        s.thread->Post([&s, port, ready] {
            s.control = new CControlSocket;
            s.control->m_nDownloadSpeed = kLimitKb;
            s.data = new CTransferSocket(s.control, kTransferDownload);
            // The announced size of 1 TiB cannot be reached, so neither download ends during the
            // measurement.
            s.data->SetFile(s.file, 1LL << 40);
            s.data->Create(false, false, 0, 0);
            s.data->Connect("127.0.0.1", port);
            s.data->StartTransfer();
            win::SetEvent(ready);
        });
        // After this wait the pointers in s are set and the event is no longer used by the other
        // thread, so it may be closed.
        ASSERT_EQ(win::WaitForSingleObject(ready, kWaitMs), win::WAIT_OBJECT_0);
        win::CloseHandle(ready);
    }
    // Adds up both file sizes on disk, which needs no access to the objects of the other threads.
    auto written = [&] {
        std::int64_t total = 0;
        for (const Session& s : sessions) {
            struct stat info {};
            if (::stat(s.path.c_str(), &info) == 0)
                total += info.st_size;
        }
        return total;
    };
    using Clock = std::chrono::system_clock;
    auto waitUntil = [&](Clock::time_point when) {
        window.WaitUntil([&] { return Clock::now() >= when; }, 20000);
    };
    // Each second's shares are taken in a burst right after the second
    // begins: windows from half past one second to half past another hold
    // exactly their seconds' shares.
    ASSERT_TRUE(window.WaitUntil([&] { return written() > 0; }));
    // Cut to the whole second. If the first bytes are seen at 12.3 s, the window runs from 14.5 to
    // 17.5 s and holds the shares of seconds 15, 16 and 17: three times 204,800, or 614,400 bytes.
    const auto whole = std::chrono::time_point_cast<std::chrono::seconds>(Clock::now());
    const auto from = whole + std::chrono::milliseconds(2500);
    constexpr int kSeconds = 3;
    waitUntil(from);
    const std::int64_t before = written();
    waitUntil(from + std::chrono::seconds(kSeconds));
    const std::int64_t moved = written() - before;

    stop = true;
    for (Session& s : sessions) {
        win::HANDLE done = win::CreateEvent(nullptr, win::TRUE, win::FALSE, nullptr);
        // Both objects are deleted on the thread that made them, the data connection first because
        // it points to its control connection. Its end also makes a blocked sender return.
        s.thread->Post([&s, done] {
            delete s.data;
            delete s.control;
            win::SetEvent(done);
        });
        window.WaitUntil([&] { return win::WaitForSingleObject(done, 0) == win::WAIT_OBJECT_0; });
        win::CloseHandle(done);
        // The thread stops only after the deletion ran on it, and the file is closed once nothing
        // can write to it any more.
        s.thread->Stop();
        std::fclose(s.file);
    }
    // The acceptor must be finished before senders is walked, since it is the one that adds to it.
    acceptor.join();
    for (std::thread& sender : senders)
        sender.join();

    const double ratio = static_cast<double>(moved) / static_cast<double>(kLimit * kSeconds);
    std::cout << "moved " << moved << " bytes in " << kSeconds << " s: " << ratio << " of the limit\n";
    // Of the 614,400 bytes allowed in three seconds, at most 675,840 and at least 460,800 may
    // arrive. The upper bound catches a limit that is not shared, the lower one a limit that holds
    // the downloads back too far.
    EXPECT_LE(ratio, 1.10) << moved << " bytes in " << kSeconds << " s";
    EXPECT_GE(ratio, 0.75) << moved << " bytes in " << kSeconds << " s";
}

} // namespace
