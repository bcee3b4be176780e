// The asynchronous socket and its layer chain against real loopback peers:
// connecting by address and by name (with fallback over the address list),
// the events and their order, transfers that fill the socket buffers, the
// peer's close after the data it still holds, accepting, a pass-through
// layer chain with its notices, the slot table, and many sockets on several
// threads coming and going without leaving anything behind.
//
// Sockets live on loop threads; the test thread drives them with jobs and
// reads what they recorded. "Settle" makes the loop collect readiness and
// then runs an empty job, so every event owed at that moment has been
// handled when it returns.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/loopback.h"

#include "ftpengine/asyncsocketex.h"
#include "ftpengine/asyncsocketexhelperwindow.h"
#include "ftpengine/asyncsocketexlayer.h"
#include "platform/base/messages.h"
#include "platform/base/sync.h"
#include "platform/base/tests/loopthread.h"

using hrbl::testing::kPatience;
using hrbl::testing::LoopThread;

namespace {

// ---- loop helpers

void RunOn(LoopThread& loop, std::function<void()> job) {
    // The job is captured by reference, which relies on the wait below: the caller stays here
    // until the loop has run the job and set the event. Calling this from the loop's own thread
    // would stall, since the job cannot run while its thread waits. An ASSERT_ that fails inside a
    // job returns from that job alone; the test body carries on after RunOn.
    win::HANDLE done = win::CreateEvent(nullptr, win::TRUE, win::FALSE, nullptr);
    loop.Post([&job, done] {
        job();
        win::SetEvent(done);
    });
    EXPECT_EQ(win::WaitForSingleObject(done, kPatience), win::WAIT_OBJECT_0);
    win::CloseHandle(done);
}

void Settle(LoopThread& loop) {
    // The peek takes nothing out of the queue, so whatever it turned up is still there, in order,
    // ahead of the second job. That job's completion therefore shows that those messages have been
    // dispatched.
    RunOn(loop, [] {
        win::MSG msg;
        win::PeekMessage(&msg, nullptr, 0, 0, win::PM_NOREMOVE);
    });
    RunOn(loop, [] {});
}

// Polls about once a millisecond on the calling thread, so a condition over state owned by a loop
// has to read an atomic or go through RunOn itself.
bool WaitUntil(const std::function<bool()>& done) {
    // The elapsed time is an unsigned difference, so it stays right when the tick counter wraps
    // between start and now.
    for (win::DWORD start = win::GetTickCount(); win::GetTickCount() - start < kPatience;) {
        if (done())
            return true;
        ::usleep(1000);
    }
    // One last look after the deadline, for a condition that came true during the final sleep.
    return done();
}

// ---- raw peers of the test thread

constexpr auto Loopback = hrbl::testing::LoopbackAddress;

// Owns one blocking descriptor and closes it on destruction. Declaring the move operations removes
// copying, so a descriptor cannot end up closed twice. A negative fd means there is no socket.
struct Peer {
    int fd = -1;
    unsigned port = 0;

    Peer() = default;
    Peer(Peer&& other) noexcept : fd(other.fd), port(other.port) { other.fd = -1; }
    // Swapping hands the old descriptor to the source object, whose destructor then closes it;
    // nothing needs to be closed here.
    Peer& operator=(Peer&& other) noexcept {
        std::swap(fd, other.fd);
        std::swap(port, other.port);
        return *this;
    }
    ~Peer() {
        if (fd >= 0)
            ::close(fd);
    }

    // Bound to a loopback port (0: any free one); listening unless told
    // otherwise (bound only, it refuses connections). fd < 0 when the port
    // is taken.
    static Peer Bound(int family, unsigned port = 0, bool listen = true) {
        Peer peer;
        peer.fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        // Without this an IPv6 socket could also claim the IPv4 side of its port, and the
        // localhost test could not bind one port number once per family.
        if (family == AF_INET6)
            ::setsockopt(peer.fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        int length = 0;
        win::SOCKADDR_STORAGE address = Loopback(family, port, &length);
        if (::bind(peer.fd, reinterpret_cast<sockaddr*>(&address), static_cast<socklen_t>(length)) != 0) {
            ::close(peer.fd);
            peer.fd = -1;
            return peer;
        }
        // A port that is bound but not listening refuses connections and stays reserved, so no
        // other process can start answering on it while a test counts on the refusal.
        if (listen)
            ::listen(peer.fd, 64);
        // With port 0 the kernel picks the number at bind, so it has to be read back before a
        // client can be told where to connect.
        socklen_t got = sizeof address;
        ::getsockname(peer.fd, reinterpret_cast<sockaddr*>(&address), &got);
        peer.port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                            : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
        return peer;
    }

    // Waits with a time limit, so a connection that never comes fails the test instead of hanging
    // it in accept. The returned peer then has fd -1; its port stays 0 in either case.
    Peer Accept() const {
        Peer accepted;
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(kPatience)) == 1)
            accepted.fd = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        EXPECT_GE(accepted.fd, 0) << "nobody connected";
        return accepted;
    }

    int Family() const {
        win::SOCKADDR_STORAGE address{};
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        return address.ss_family;
    }

    // A send may take just part of the data, so the loop goes on from what was accepted.
    // MSG_NOSIGNAL turns a closed peer into an error return that the assertion reports, where the
    // default signal would end the whole test program.
    void SendAll(const std::string& data) const {
        for (std::size_t done = 0; done < data.size();) {
            ssize_t sent = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            ASSERT_GT(sent, 0);
            done += static_cast<std::size_t>(sent);
        }
    }

    // Reads until `bytes` have come or the peer closed.
    std::string Read(std::size_t bytes) const {
        // The result is shorter than asked for when the peer closes, an error occurs or nothing
        // arrives in time; callers notice by comparing the text. Reads are capped at the missing
        // count, so later bytes stay in the kernel for the next call.
        std::string got;
        char buffer[4096];
        while (got.size() < bytes) {
            pollfd wait{fd, POLLIN, 0};
            if (::poll(&wait, 1, static_cast<int>(kPatience)) != 1)
                break;
            ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, bytes - got.size()), 0);
            if (n <= 0)
                break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
};

// Asks the kernel for the connection's state, which lets a test see that the peer's close has
// arrived without reading the socket and so disturbing its events. A failed query leaves the
// zeroed value, which matches no TCP state.
int TcpState(win::SOCKET s) {
    tcp_info info{};
    socklen_t length = sizeof info;
    ::getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &length);
    return info.tcpi_state;
}

// The number of received bytes not yet read; asking does not consume them.
int Waiting(win::SOCKET s) {
    int waiting = 0;
    ::ioctl(s, FIONREAD, &waiting);
    return waiting;
}

// ---- the owner and a pass-through layer

struct Event {
    char kind; // C connect, R receive, S send, A accept, X close
    int error;
    bool operator==(const Event& other) const { return kind == other.kind && error == other.error; }
};

// Lets a failed comparison print events in short form: a successful connect appears as C0, and a
// failed one as C followed by its error number.
std::ostream& operator<<(std::ostream& out, const Event& event) {
    return out << event.kind << event.error;
}

// A notice in a form that outlives the callback: the text is copied into a string of its own. The
// layer pointer serves for comparison and is not dereferenced.
struct NoticeCopy {
    CAsyncSocketExLayer* layer;
    int type;
    int param1;
    win::LPARAM param2;
    std::string text;
};

// Records its events; `onEvent` runs after each one, on the socket's thread.
class TestSocket : public CAsyncSocketEx {
public:
    std::function<void(TestSocket&, char, int)> onEvent;

    // Returns a copy made under the lock, so the test thread can walk it while the loop thread
    // goes on recording.
    std::vector<Event> Events() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_events;
    }
    std::vector<NoticeCopy> Notices() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_notices;
    }
    int Count(char kind) {
        auto events = Events();
        return static_cast<int>(
            std::count_if(events.begin(), events.end(), [kind](const Event& e) { return e.kind == kind; }));
    }
    // Counts from the socket's first event, not from the moment of the call: if an R was recorded
    // earlier, WaitFor('R') returns at once. To wait for a further one, pass a higher count.
    bool WaitFor(char kind, int times = 1) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kPatience), [&] {
            return std::count_if(m_events.begin(), m_events.end(), [kind](const Event& e) { return e.kind == kind; }) >=
                   times;
        });
    }
    // Looks into the context shared by the thread's sockets without a lock, so it must run on the
    // socket's own thread. A socket without a context is in no queue and gives false.
    bool InCloseQueue() const {
        return m_pContext && std::find(m_pContext->closeQueue.begin(), m_pContext->closeQueue.end(), this) !=
                                 m_pContext->closeQueue.end();
    }
    CAsyncSocketExLayer* FirstLayer() const { return m_pFirstLayer; }

    void OnConnect(int error) override { Note('C', error); }
    void OnReceive(int error) override { Note('R', error); }
    void OnSend(int error) override { Note('S', error); }
    void OnAccept(int error) override { Note('A', error); }
    void OnClose(int error) override { Note('X', error); }
    // The notices are copied before the base class gets the list, and the lock is dropped before
    // that call. Each call counts as one batch, however many notices it carries.
    void OnLayerNotices(std::list<LayerNotice>& notices) override {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            for (const LayerNotice& notice : notices)
                m_notices.push_back(NoticeCopy{notice.pLayer, notice.nType, notice.nParam1, notice.nParam2,
                                               notice.str ? notice.str : ""});
            ++m_batches;
        }
        CAsyncSocketEx::OnLayerNotices(notices);
    }
    int NoticeBatches() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_batches;
    }

private:
    // The event is recorded and waiters are woken before the hook runs, so WaitFor can return on
    // the test thread while the hook is still busy. The lock must be free by then: a hook may call
    // Events or Count, which take the same non-recursive mutex.
    void Note(char kind, int error) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_events.push_back(Event{kind, error});
        }
        m_changed.notify_all();
        if (onEvent)
            onEvent(*this, kind, error);
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
    std::vector<NoticeCopy> m_notices;
    int m_batches = 0;
};

// Passes everything; says so with a notice when the connect is through.
class PassLayer : public CAsyncSocketExLayer {
public:
    explicit PassLayer(std::string name) : m_name(std::move(name)) {}
    // Queues its own notice before passing the event up. In a chain the inner layer sees the
    // connect first, so its text precedes the outer layer's. The same path runs for a failed
    // connect, with the error as the notice's first parameter.
    void OnConnect(int error) override {
        QueueLayerNotice(LAYER_NOTICE_LAYER, error, 0, ("connected " + m_name).c_str());
        CAsyncSocketExLayer::OnConnect(error);
    }
    int LayerState() const { return GetLayerState(); }

private:
    std::string m_name;
};

// ---- name lookups of our own, for names this machine does not have

std::mutex g_namesLock;
// Written on the test thread and read by lookups that can run on other threads, hence the lock.
// The port given here replaces the one passed to Connect, which lets two addresses of one name
// lead to different peers.
std::map<std::string, std::vector<std::pair<int, unsigned>>> g_names; // name -> (family, port)...

// Stands in for getaddrinfo with the same signature. A name missing from the table goes to the
// system's lookup, while a name listed with no entries fails as not found; the tests use that
// difference.
int TableResolve(const char* node, const char* service, const win::ADDRINFOA* hints, win::ADDRINFOA** result) {
    *result = nullptr;
    std::vector<std::pair<int, unsigned>> entries;
    {
        std::lock_guard<std::mutex> lock(g_namesLock);
        auto it = g_names.find(node ? node : "");
        if (it == g_names.end())
            return win::getaddrinfo(node, service, hints, result);
        entries = it->second;
    }
    // One real numeric lookup per entry, chained in the table's order.
    win::ADDRINFOA** tail = result;
    for (auto [family, port] : entries) {
        // A caller that asked for one family gets only that family's entries, as from a real
        // lookup. If this leaves nothing, the result is still null and the function ends with the
        // not-found error.
        if (hints && hints->ai_family != AF_UNSPEC && hints->ai_family != family)
            continue;
        win::ADDRINFOA numeric{};
        numeric.ai_flags = AI_NUMERICHOST;
        numeric.ai_socktype = SOCK_STREAM;
        win::ADDRINFOA* one = nullptr;
        std::string text = std::to_string(port);
        if (::getaddrinfo(family == AF_INET ? "127.0.0.1" : "::1", text.c_str(), &numeric, &one) != 0)
            continue;
        *tail = one;
        // Moves on to the null link at the end of what was just added, where the next entry is
        // hung. The caller receives one ordinary list and can free it in a single call.
        while (*tail)
            tail = &(*tail)->ai_next;
    }
    return *result ? 0 : win::WSAHOST_NOT_FOUND;
}

// Installs the table for the life of the object. The table and the binding are global, so two of
// these must not overlap, and a test creates its NameTable before its socket so that the socket is
// gone first.
class NameTable {
public:
    explicit NameTable(std::map<std::string, std::vector<std::pair<int, unsigned>>> names) {
        {
            std::lock_guard<std::mutex> lock(g_namesLock);
            g_names = std::move(names);
        }
        // Bound after the table is filled, and unbound in the destructor before it is cleared, so
        // no lookup through the table finds it half set up.
        asyncsocketex_testing::BindNameLookup(TableResolve, win::freeaddrinfo);
    }
    ~NameTable() {
        asyncsocketex_testing::UseSystemNameLookup();
        std::lock_guard<std::mutex> lock(g_namesLock);
        g_names.clear();
    }
};

// A loop thread with one owner socket on it (made and deleted there).
class OneSocket {
public:
    OneSocket() {
        RunOn(loop, [this] { socket = std::make_unique<TestSocket>(); });
    }
    ~OneSocket() {
        // Both steps run on the loop thread the socket belongs to, and the socket goes first
        // because its chain still points at the layers. The loop member is destroyed after this
        // body, so the thread is still there to run the job.
        RunOn(loop, [this] {
            socket.reset();
            layers.clear();
        });
    }
    TestSocket& operator*() { return *socket; }
    TestSocket* operator->() { return socket.get(); }
    void Run(std::function<void()> job) { RunOn(loop, std::move(job)); }

    LoopThread loop;
    std::unique_ptr<TestSocket> socket;
    std::vector<std::unique_ptr<PassLayer>> layers;
};

// Each byte depends on its absolute position in the stream, so a receiver can check a piece of any
// size knowing only how much came before. With seed 1, position 100 gives 701 & 0xFF = 189. Seeds
// 0 and 1 differ at every position, so a side that got its own data back would notice.
std::string Pattern(std::size_t offset, std::size_t length, int seed) {
    std::string text(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
        text[i] = static_cast<char>(((offset + i) * 7 + static_cast<std::size_t>(seed)) & 0xFF);
    return text;
}

} // namespace

TEST(AsyncSocketEx, ConnectsByAddressInEitherFamily) {
    struct Case {
        int family;      // of Create
        int peerFamily;  // of the listening peer
        const char* host;
        const char* text;
    };
    // In the AF_UNSPEC rows Create leaves the family open, and the socket must end up with the
    // family of the address it connects to. IPv6 addresses are expected written out in full, not
    // in the short form that was passed in.
    const Case cases[] = {
        {AF_INET, AF_INET, "127.0.0.1", "127.0.0.1"},
        {AF_INET6, AF_INET6, "::1", "0000:0000:0000:0000:0000:0000:0000:0001"},
        {AF_UNSPEC, AF_INET6, "::1", "0000:0000:0000:0000:0000:0000:0000:0001"},
        {AF_UNSPEC, AF_INET, "127.0.0.1", "127.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        Peer listener = Peer::Bound(c.peerFamily);
        OneSocket s;
        s.Run([&] {
            ASSERT_TRUE(s->Create(0, SOCK_STREAM, win::FD_ALL_EVENTS, nullptr, c.family));
            EXPECT_EQ(s->GetState(), SOCKET_UNCONNECTED);
            win::BOOL done = s->Connect(c.host, listener.port);
            // A loopback connect may finish immediately or stay pending, and both are accepted. In
            // either case the state must be connecting until the connect event has been handled.
            EXPECT_TRUE(done || CAsyncSocketEx::GetLastSocketError() == win::WSAEWOULDBLOCK);
            EXPECT_EQ(s->GetState(), SOCKET_CONNECTING);
        });
        // Held until the end of the iteration, so the peer does not close while the addresses are
        // being checked.
        Peer server = listener.Accept();
        ASSERT_TRUE(s->WaitFor('C'));
        s.Run([&] {
            EXPECT_EQ(s->Events()[0], (Event{'C', 0}));
            EXPECT_EQ(s->GetState(), SOCKET_CONNECTED);
            EXPECT_EQ(s->GetFamily(), c.peerFamily);
            std::string address;
            win::UINT port = 0;
            ASSERT_TRUE(s->GetPeerAddressText(address, port));
            EXPECT_EQ(address, c.text);
            EXPECT_EQ(port, listener.port);
            ASSERT_TRUE(s->GetLocalAddressText(address, port));
            EXPECT_EQ(address, c.text);
            EXPECT_NE(port, 0u);
        });
    }
}

// Puts a listener on the same port for each family localhost resolves to, so the connect succeeds
// whichever address is tried first. Connect itself must return would-block, because the name is
// not yet known at that point.
TEST(AsyncSocketEx, ConnectsByNameLookingItUpOffThread) {
    // Every address "localhost" has here, on one port.
    win::ADDRINFOA hints{};
    hints.ai_socktype = SOCK_STREAM;
    win::ADDRINFOA* list = nullptr;
    ASSERT_EQ(win::getaddrinfo("localhost", nullptr, &hints, &list), 0);
    std::vector<int> families;
    for (win::ADDRINFOA* entry = list; entry; entry = entry->ai_next) {
        // The lookup may list a family more than once, and a second bind of the same family and
        // port would fail, so each family is kept once.
        if (std::find(families.begin(), families.end(), entry->ai_family) == families.end())
            families.push_back(entry->ai_family);
    }
    win::freeaddrinfo(list);
    std::vector<Peer> listeners;
    // The first bind takes any free port and the others need that same number, which another
    // program may hold in their family. A miss drops the whole set, closing its sockets, and
    // starts again with a new port.
    for (int attempt = 0; attempt < 20 && listeners.size() != families.size(); ++attempt) {
        listeners.clear();
        listeners.push_back(Peer::Bound(families[0]));
        for (std::size_t i = 1; i < families.size(); ++i) {
            Peer other = Peer::Bound(families[i], listeners[0].port);
            if (other.fd < 0)
                break;
            listeners.push_back(std::move(other));
        }
    }
    ASSERT_EQ(listeners.size(), families.size());
    const unsigned port = listeners[0].port;
    bool hasIPv4 = std::find(families.begin(), families.end(), AF_INET) != families.end();

    for (int family : {AF_UNSPEC, AF_INET}) {
        if (family == AF_INET && !hasIPv4)
            continue;
        SCOPED_TRACE(family == AF_INET ? "IPv4 host lookup" : "address lookup");
        OneSocket s;
        s.Run([&] {
            ASSERT_TRUE(s->Create(0, SOCK_STREAM, win::FD_ALL_EVENTS, nullptr, family));
            EXPECT_FALSE(s->Connect("localhost", port));
            EXPECT_EQ(CAsyncSocketEx::GetLastSocketError(), win::WSAEWOULDBLOCK);
            EXPECT_EQ(s->GetState(), SOCKET_CONNECTING);
            if (family == AF_UNSPEC) {
                EXPECT_EQ(s->GetSocketHandle(), win::INVALID_SOCKET); // made once the name is known
            }
        });
        ASSERT_TRUE(s->WaitFor('C'));
        // Gives a second connect event time to show up before the count is checked.
        Settle(s.loop);
        EXPECT_EQ(s->Count('C'), 1);
        EXPECT_EQ(s->Events()[0], (Event{'C', 0}));
        EXPECT_EQ(s->GetState(), SOCKET_CONNECTED);
    }
}

TEST(AsyncSocketEx, FallsBackOverTheAddressListToTheOneThatAnswers) {
    struct Case {
        const char* what;
        int first;     // refuses
        int second;    // listens, unless both refuse
        bool layered;
        bool answers;
    };
    const Case cases[] = {
        {"IPv6 refuses, IPv4 answers", AF_INET6, AF_INET, false, true},
        {"IPv4 refuses, IPv6 answers", AF_INET, AF_INET6, false, true},
        {"through a layer", AF_INET6, AF_INET, true, true},
        {"both refuse", AF_INET, AF_INET6, false, false},
        {"both refuse, through a layer", AF_INET6, AF_INET, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Bound without listening, so this address refuses at once and the socket has to move on
        // to the next entry.
        Peer refusing = Peer::Bound(c.first, 0, false);
        Peer second = Peer::Bound(c.second, 0, c.answers);
        NameTable names({{"dual.test", {{c.first, refusing.port}, {c.second, second.port}}}});
        OneSocket s;
        s.Run([&] {
            if (c.layered) {
                s.layers.push_back(std::make_unique<PassLayer>("only"));
                s->AttachLayer(s.layers.back().get());
            }
            ASSERT_TRUE(s->Create(0, SOCK_STREAM, win::FD_ALL_EVENTS, nullptr, AF_UNSPEC));
            // The table supplies the real ports, so 2121 is never contacted.
            EXPECT_FALSE(s->Connect("dual.test", 2121));
            EXPECT_EQ(CAsyncSocketEx::GetLastSocketError(), win::WSAEWOULDBLOCK);
        });
        Peer server;
        if (c.answers)
            server = second.Accept();
        ASSERT_TRUE(s->WaitFor('C'));
        // Two rounds, so that a further connect event brought about by what the first round
        // handled would be counted too.
        Settle(s.loop);
        Settle(s.loop);
        EXPECT_EQ(s->Count('C'), 1);
        // The owner hears one result for the whole list. A refusal by the first address stays
        // hidden when the second answers; if both refuse, there is a single event with the
        // refusal.
        EXPECT_EQ(s->Events()[0], (Event{'C', c.answers ? 0 : win::WSAECONNREFUSED}));
        if (c.answers) {
            EXPECT_EQ(s->GetFamily(), c.second);
            s.Run([&] { EXPECT_EQ(s->Send("hi", 2), 2); });
            EXPECT_EQ(server.Read(2), "hi");
        }
    }
}

TEST(AsyncSocketEx, ANameThatDoesNotResolveFailsTheConnectWithItsError) {
    NameTable names({{"nowhere.test", std::vector<std::pair<int, unsigned>>{}}}); // known here, with no address
    for (bool layered : {false, true}) {
        SCOPED_TRACE(layered ? "through a layer" : "without layers");
        OneSocket s;
        s.Run([&] {
            if (layered) {
                s.layers.push_back(std::make_unique<PassLayer>("only"));
                s->AttachLayer(s.layers.back().get());
            }
            ASSERT_TRUE(s->Create(0, SOCK_STREAM, win::FD_ALL_EVENTS, nullptr, AF_UNSPEC));
            EXPECT_FALSE(s->Connect("nowhere.test", 21));
            EXPECT_EQ(CAsyncSocketEx::GetLastSocketError(), win::WSAEWOULDBLOCK);
        });
        ASSERT_TRUE(s->WaitFor('C'));
        Settle(s.loop);
        // Compares the whole list, so an extra event after the failure, such as a close, would
        // also fail the test.
        EXPECT_EQ(s->Events(), (std::vector<Event>{{'C', win::WSAHOST_NOT_FOUND}}));
        if (layered) {
            // The layer's notices reach the owner although it never had a handle.
            std::vector<NoticeCopy> notices = s->Notices();
            auto has = [&](int type, int param1) {
                return std::any_of(notices.begin(), notices.end(), [&](const NoticeCopy& notice) {
                    return notice.type == type && notice.param1 == param1;
                });
            };
            EXPECT_TRUE(has(LAYER_NOTICE_STATE, SOCKET_ABORTED));
            EXPECT_TRUE(has(LAYER_NOTICE_LAYER, win::WSAHOST_NOT_FOUND));
        }
    }
}

TEST(AsyncSocketEx, WithoutAddrInfoNamesResolveForIPv4Only) {
    Peer listener = Peer::Bound(AF_INET);
    // With no lookup functions bound the socket acts as on a system that lacks getaddrinfo,
    // leaving the older IPv4 host lookup.
    asyncsocketex_testing::BindNameLookup(nullptr, nullptr);
    {
        // This block ends both sockets before the system lookup is put back below, so neither sees
        // the functions change during its life.
        OneSocket s;
        s.Run([&] {
            ASSERT_TRUE(s->Create());
            EXPECT_FALSE(s->Connect("localhost", listener.port)); // through the host lookup
            EXPECT_EQ(CAsyncSocketEx::GetLastSocketError(), win::WSAEWOULDBLOCK);
        });
        Peer server = listener.Accept();
        ASSERT_TRUE(s->WaitFor('C'));
        EXPECT_EQ(s->Events()[0], (Event{'C', 0}));

        OneSocket deferred;
        deferred.Run([&] {
            // An open family needs the address lookup, so here Connect fails on the spot with its
            // own error, unlike the IPv4 socket above, which starts a lookup and reports later.
            ASSERT_TRUE(deferred->Create(0, SOCK_STREAM, win::FD_ALL_EVENTS, nullptr, AF_UNSPEC));
            EXPECT_FALSE(deferred->Connect("localhost", listener.port));
            EXPECT_EQ(CAsyncSocketEx::GetLastSocketError(), win::WSAEPROTONOSUPPORT);
        });
    }
    asyncsocketex_testing::UseSystemNameLookup();
}

TEST(AsyncSocketEx, EventsWhileConnectingWaitForTheConnect) {
    for (bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "connects" : "refused");
        Peer listener = Peer::Bound(AF_INET, 0, answers);
        OneSocket s;
        s.Run([&] {
            ASSERT_TRUE(s->Create());
            // Connecting and posting share one job, so the loop cannot handle any event in
            // between.
            s->Connect("127.0.0.1", listener.port);
            // Queued before the connect can have been seen.
            s->PostSocketEvent(win::FD_WRITE);
            s->PostSocketEvent(FD_FORCEREAD);
            s->PostSocketEvent(win::FD_READ);
        });
        Peer server;
        if (answers)
            server = listener.Accept();
        ASSERT_TRUE(s->WaitFor('C'));
        Settle(s.loop);
        std::vector<Event> events = s->Events();
        if (answers) {
            // Four events are owed: the connect and the three posted ones. More may follow from
            // the socket's real readiness, so only the first four are compared.
            ASSERT_GE(events.size(), 4u);
            std::vector<Event> first(events.begin(), events.begin() + 4);
            // The write was posted first but comes last: held-back events are delivered with the
            // reads ahead of the send. After a refusal they are dropped and the failed connect
            // stands alone.
            EXPECT_EQ(first, (std::vector<Event>{{'C', 0}, {'R', 0}, {'R', 0}, {'S', 0}}));
        } else {
            EXPECT_EQ(events, (std::vector<Event>{{'C', win::WSAECONNREFUSED}}));
        }
    }
}

TEST(AsyncSocketEx, LargeTransfersBothWaysGetPastWouldBlock) {
    // 4 MiB is 64 chunks of 65536 bytes, far beyond the 32 KB buffers requested in Hook, so a
    // sender whose peer is not reading must run into would-block.
    constexpr std::size_t kBytes = 4 << 20;
    // Each side sends first and reads only once both sides' sends have
    // blocked; with small socket buffers both are sure to block.
    struct Side {
        // One end of the connection. Its plain fields are touched on its own loop thread once the
        // sockets run; just the shared blocked counter and done, which the test thread polls, are
        // used across threads and are atomic.
        TestSocket* socket = nullptr;
        Side* other = nullptr;
        LoopThread* otherLoop = nullptr;
        std::atomic<int>* blocked = nullptr;
        int seed = 0;
        std::size_t sent = 0;
        std::size_t received = 0;
        int wouldBlock = 0;
        bool counted = false;
        bool reading = false;
        bool corrupt = false;
        std::atomic<bool> done{false};

        // Continues from sent, so it can be called again on each send event. If 40000 of the first
        // 65536 bytes are taken, the next chunk is built from offset 40000 and the stream stays
        // unbroken. On would-block it returns and leaves the rest to the next send event.
        void Pump() {
            while (sent < kBytes) {
                std::string chunk = Pattern(sent, std::min<std::size_t>(65536, kBytes - sent), seed);
                int n = socket->Send(chunk.data(), static_cast<int>(chunk.size()));
                if (n == win::SOCKET_ERROR) {
                    EXPECT_EQ(CAsyncSocketEx::GetLastSocketError(), win::WSAEWOULDBLOCK);
                    ++wouldBlock;
                    Blocked();
                    return;
                }
                sent += static_cast<std::size_t>(n);
            }
            // A side that sent everything without blocking still has to be counted, or both sides
            // would wait for the second one forever. Its wouldBlock of 0 then fails the test at
            // the end.
            Blocked();
            Check();
        }
        void Blocked() {
            if (counted)
                return;
            counted = true;
            // The counter is atomic and each side adds to it once, so exactly one side sees it
            // reach 2. That side starts its own reading directly and posts the other's to the
            // other loop, keeping each side's fields on their own thread.
            if (++*blocked == 2) {
                StartReading();
                Side* peer = other;
                otherLoop->Post([peer] { peer->StartReading(); });
            }
        }
        void StartReading() {
            if (reading)
                return;
            reading = true;
            // Receive events that came while reading was off were ignored and need not come again,
            // so the data already waiting must be fetched here.
            Drain();
        }
        void Drain() {
            char buffer[65536];
            for (;;) {
                int n = socket->Receive(buffer, sizeof buffer);
                if (n <= 0)
                    break;
                // The peer's seed is 1 - seed, and received is the position of this piece in the
                // peer's stream. A lost, repeated or reordered byte shows up as a mismatch.
                if (std::string(buffer, static_cast<std::size_t>(n)) !=
                    Pattern(received, static_cast<std::size_t>(n), 1 - seed))
                    corrupt = true;
                received += static_cast<std::size_t>(n);
            }
            Check();
        }
        void Check() {
            if (sent == kBytes && received == kBytes)
                done = true;
        }
        // Needs an existing handle for the socket options, so it runs after Create on the client
        // and after Accept on the server. The client starts sending on its connect event, the
        // server on its first send event.
        void Hook() {
            int small = 32768;
            socket->SetSockOpt(SO_SNDBUF, &small, sizeof small);
            socket->SetSockOpt(SO_RCVBUF, &small, sizeof small);
            socket->onEvent = [this](TestSocket&, char kind, int) {
                if (kind == 'S' || kind == 'C')
                    Pump();
                else if (kind == 'R' && reading)
                    Drain();
            };
        }
    };
    Side client, server;
    std::atomic<int> blocked{0};
    // Declared after the sides and the counter, so the threads are destroyed before the data their
    // jobs refer to.
    LoopThread serverLoop, clientLoop;
    client.seed = 0;
    server.seed = 1;
    client.other = &server;
    server.other = &client;
    client.otherLoop = &serverLoop;
    server.otherLoop = &clientLoop;
    client.blocked = server.blocked = &blocked;
    std::unique_ptr<TestSocket> listening, accepted, connecting;
    unsigned port = 0;
    RunOn(serverLoop, [&] {
        listening = std::make_unique<TestSocket>();
        accepted = std::make_unique<TestSocket>();
        ASSERT_TRUE(listening->Create(0, SOCK_STREAM, win::FD_ALL_EVENTS, "127.0.0.1"));
        ASSERT_TRUE(listening->Listen());
        std::string address;
        listening->GetLocalAddressText(address, port);
        listening->onEvent = [&](TestSocket& self, char kind, int) {
            if (kind != 'A')
                return;
            ASSERT_TRUE(self.Accept(*accepted));
            server.socket = accepted.get();
            server.Hook();
            // Events are selected after the hook is in place, since the first send event is what
            // starts the server's sending.
            accepted->SelectEvents(win::FD_READ | win::FD_WRITE | win::FD_CLOSE);
        };
    });
    RunOn(clientLoop, [&] {
        connecting = std::make_unique<TestSocket>();
        client.socket = connecting.get();
        ASSERT_TRUE(connecting->Create());
        client.Hook();
        connecting->Connect("127.0.0.1", port);
    });
    EXPECT_TRUE(WaitUntil([&] { return client.done.load() && server.done.load(); }));
    // The counters belong to the loop threads, so they are checked there, and the sockets are
    // deleted on the thread that created them.
    RunOn(clientLoop, [&] {
        EXPECT_EQ(client.received, kBytes);
        EXPECT_FALSE(client.corrupt);
        EXPECT_GT(client.wouldBlock, 0);
        connecting.reset();
    });
    RunOn(serverLoop, [&] {
        EXPECT_EQ(server.received, kBytes);
        EXPECT_FALSE(server.corrupt);
        EXPECT_GT(server.wouldBlock, 0);
        accepted.reset();
        listening.reset();
    });
}

TEST(AsyncSocketEx, ThePeersCloseComesAfterTheDataItStillHolds) {
    struct Case {
        const char* what;
        bool layered;
        bool closeEarly; // the owner closes before reading the rest
    };
    const Case cases[] = {
        {"without layers", false, false},
        {"through a layer", true, false},
        {"through a layer, closed early", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Peer listener = Peer::Bound(AF_INET);
        OneSocket s;
        std::size_t got = 0;
        bool reading = false;
        std::atomic<bool> queuedAtClose{false};
        s.Run([&] {
            if (c.layered) {
                s.layers.push_back(std::make_unique<PassLayer>("only"));
                s->AttachLayer(s.layers.back().get());
            }
            ASSERT_TRUE(s->Create());
            s->Connect("127.0.0.1", listener.port);
            s->onEvent = [&](TestSocket& self, char kind, int) {
                // Ignoring the read event while reading is off leaves the socket unread, which is
                // what lets the data and the close pile up behind it.
                if (kind != 'R' || !reading)
                    return;
                // Being in the close queue means the peer's close was seen while data was still
                // unread. That is the moment to close from this side, with the pending close still
                // recorded.
                if (c.closeEarly && self.InCloseQueue()) {
                    queuedAtClose = true;
                    self.Close();
                    return;
                }
                // Deliberately smaller than the data: after the first byte, 4999 remain and take
                // five reads, four of 1000 and one of 999. The close has to be held back through
                // all of them.
                char buffer[1000];
                int n = self.Receive(buffer, sizeof buffer);
                if (n > 0)
                    got += static_cast<std::size_t>(n);
            };
        });
        {
            // The peer closes at the end of this block, right behind its 5000 bytes.
            Peer server = listener.Accept();
            ASSERT_TRUE(s->WaitFor('C'));
            server.SendAll(std::string(5000, 'd'));
        }
        // The first read event is left unanswered, so nothing is re-armed
        // until the whole 5 KB and the peer's close are in.
        ASSERT_TRUE(s->WaitFor('R'));
        win::SOCKET handle = s->GetSocketHandle();
        // CLOSE_WAIT shows that the peer's close has arrived, and the byte count shows that
        // nothing has been read. Without both, the close could come after the reading and the
        // order would not be tested.
        ASSERT_TRUE(WaitUntil([&] { return TcpState(handle) == TCP_CLOSE_WAIT && Waiting(handle) == 5000; }));
        s.Run([&] {
            char byte;
            // Reading one byte makes the socket look for more, and so starts the events that the
            // hook now answers. The byte is counted in got, so the total still comes to 5000.
            ASSERT_EQ(s->Receive(&byte, 1), 1);
            got = 1;
            reading = true;
        });
        if (c.closeEarly) {
            ASSERT_TRUE(WaitUntil([&] { return queuedAtClose.load(); }));
            Settle(s.loop);
            s.Run([&] {
                EXPECT_EQ(s->GetState(), SOCKET_NONE);
                EXPECT_FALSE(s->InCloseQueue()); // so no late close reaches its next connection
            });
            // The close belonged to the connection that the owner gave up, so it must not be
            // reported afterwards.
            EXPECT_EQ(s->Count('X'), 0);
            continue;
        }
        ASSERT_TRUE(s->WaitFor('X'));
        Settle(s.loop);
        std::vector<Event> events = s->Events();
        EXPECT_EQ(got, 5000u);
        EXPECT_EQ(events.back(), (Event{'X', 0}));
        EXPECT_EQ(s->Count('X'), 1);
        if (c.layered) {
            EXPECT_EQ(s.layers[0]->LayerState(), SOCKET_CLOSED);
        } else {
            // The owner was told to read the rest before the close.
            EXPECT_NE(std::find(events.begin(), events.end(), Event{'R', win::WSAESHUTDOWN}), events.end());
            EXPECT_EQ(s->GetState(), SOCKET_CLOSED);
        }
    }
}

TEST(AsyncSocketEx, AcceptsIncomingConnectionsAndHandsThemOn) {
    OneSocket listening;
    std::vector<std::unique_ptr<TestSocket>> accepted;
    std::unique_ptr<TestSocket> attached;
    unsigned port = 0;
    listening.Run([&] {
        ASSERT_TRUE(listening->Create(0, SOCK_STREAM, win::FD_ALL_EVENTS, nullptr, AF_INET6));
        ASSERT_TRUE(listening->Listen());
        EXPECT_EQ(listening->GetState(), SOCKET_LISTENING);
        std::string address;
        listening->GetLocalAddressText(address, port);
        listening->onEvent = [&](TestSocket& self, char kind, int) {
            if (kind != 'A')
                return;
            auto socket = std::make_unique<TestSocket>();
            win::SOCKADDR_STORAGE peer{};
            int length = sizeof peer;
            // The length goes in as the size of the buffer, which is large enough for either
            // family.
            ASSERT_TRUE(self.Accept(*socket, reinterpret_cast<win::SOCKADDR*>(&peer), &length));
            EXPECT_EQ(peer.ss_family, AF_INET6);
            EXPECT_EQ(socket->GetState(), SOCKET_CONNECTED);
            EXPECT_EQ(socket->GetFamily(), AF_INET6);
            accepted.push_back(std::move(socket));
        };
    });
    Peer clients[2];
    // These connects block and run one after the other, so the connections are accepted in the
    // same order and accepted[0] is the other end of clients[0].
    for (Peer& client : clients) {
        client.fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int length = 0;
        win::SOCKADDR_STORAGE address = Loopback(AF_INET6, port, &length);
        ASSERT_EQ(::connect(client.fd, reinterpret_cast<sockaddr*>(&address), static_cast<socklen_t>(length)), 0);
    }
    ASSERT_TRUE(WaitUntil([&] {
        bool both = false;
        // The vector belongs to the loop thread, so each look at its size goes through a job
        // there.
        listening.Run([&] { both = accepted.size() == 2; });
        return both;
    }));
    // Handed to another object, as the data connection takes over its handle.
    listening.Run([&] {
        // Detach gives up the handle without closing the connection; the first object is then
        // empty and the second takes over the same connection.
        win::SOCKET handle = accepted[0]->Detach();
        EXPECT_EQ(accepted[0]->GetState(), SOCKET_NONE);
        attached = std::make_unique<TestSocket>();
        ASSERT_TRUE(attached->Attach(handle, win::FD_READ | win::FD_WRITE | win::FD_CLOSE));
        EXPECT_EQ(attached->GetState(), SOCKET_ATTACHED);
    });
    clients[0].SendAll("ping");
    ASSERT_TRUE(attached->WaitFor('R'));
    listening.Run([&] {
        // An attached handle's real state is not known at first. The first event settles it, so by
        // the time the read has been recorded the socket counts as connected.
        EXPECT_EQ(attached->GetState(), SOCKET_CONNECTED);
        char buffer[8];
        EXPECT_EQ(attached->Receive(buffer, sizeof buffer), 4);
        EXPECT_EQ(attached->Send("pong", 4), 4);
    });
    EXPECT_EQ(clients[0].Read(4), "pong");
    listening.Run([&] {
        attached.reset();
        accepted.clear();
    });
}

TEST(AsyncSocketEx, ALayerChainPassesCallsDownAndEventsAndNoticesUp) {
    Peer listener = Peer::Bound(AF_INET);
    OneSocket s;
    PassLayer* outer = nullptr;
    PassLayer* inner = nullptr;
    s.Run([&] {
        s.layers.push_back(std::make_unique<PassLayer>("outer"));
        s.layers.push_back(std::make_unique<PassLayer>("inner"));
        outer = s.layers[0].get();
        inner = s.layers[1].get();
        ASSERT_TRUE(s->AttachLayer(outer)); // the owner's calls reach this one first
        ASSERT_TRUE(s->AttachLayer(inner));
        ASSERT_TRUE(s->Create());
        s->Connect("127.0.0.1", listener.port);
    });
    Peer server = listener.Accept();
    ASSERT_TRUE(s->WaitFor('C'));
    EXPECT_EQ(s->Events()[0], (Event{'C', 0}));
    s.Run([&] { EXPECT_EQ(s->Send("up", 2), 2); });
    EXPECT_EQ(server.Read(2), "up");
    server.SendAll("down");
    ASSERT_TRUE(s->WaitFor('R'));
    s.Run([&] {
        char buffer[8];
        EXPECT_EQ(s->Receive(buffer, sizeof buffer), 4);
        EXPECT_EQ(std::string(buffer, 4), "down");
    });
    Settle(s.loop);

    // Each layer's states in order, and the layer's own notices with texts,
    // the inner layer's connect reported before the outer's.
    std::vector<NoticeCopy> notices = s->Notices();
    // Each pair is the new state followed by the one before it, so in a complete list each pair's
    // second value equals the first value of the pair above it.
    auto states = [&](CAsyncSocketExLayer* layer) {
        std::vector<std::pair<int, int>> seen;
        for (const NoticeCopy& notice : notices)
            if (notice.layer == layer && notice.type == LAYER_NOTICE_STATE)
                seen.emplace_back(notice.param1, static_cast<int>(notice.param2));
        return seen;
    };
    std::vector<std::pair<int, int>> expected = {{SOCKET_UNCONNECTED, SOCKET_NONE},
                                                 {SOCKET_CONNECTING, SOCKET_UNCONNECTED},
                                                 {SOCKET_CONNECTED, SOCKET_CONNECTING}};
    EXPECT_EQ(states(outer), expected);
    EXPECT_EQ(states(inner), expected);
    std::vector<std::string> texts;
    for (const NoticeCopy& notice : notices)
        if (notice.type == LAYER_NOTICE_LAYER)
            texts.push_back(notice.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"connected inner", "connected outer"}));
    // At least eight notices are expected, three states for each of two layers plus two texts, so
    // fewer calls than notices means that some call carried several.
    EXPECT_LT(s->NoticeBatches(), static_cast<int>(notices.size())); // notices come in batches
}

TEST(AsyncSocketEx, ALayerWithACriticalErrorIgnoresEventsAndFailsItsCalls) {
    Peer refusing = Peer::Bound(AF_INET, 0, false);
    OneSocket s;
    s.Run([&] {
        s.layers.push_back(std::make_unique<PassLayer>("only"));
        s->AttachLayer(s.layers.back().get());
        ASSERT_TRUE(s->Create());
        s->Connect("127.0.0.1", refusing.port);
    });
    ASSERT_TRUE(s->WaitFor('C'));
    EXPECT_EQ(s->Events()[0], (Event{'C', win::WSAECONNREFUSED}));
    // The refused connect left the layer with a critical error. The events are fed straight into
    // the layer and would reach the owner as R and X if it still passed them on; the calls must
    // fail with the original connect error, not a new one.
    s.Run([&] {
        CAsyncSocketExLayer* layer = s->FirstLayer();
        layer->PassEvent(win::FD_READ, 0);
        layer->PassEvent(win::FD_CLOSE, 0);
        char byte;
        EXPECT_EQ(s->Send("x", 1), win::SOCKET_ERROR);
        EXPECT_EQ(CAsyncSocketEx::GetLastSocketError(), win::WSAECONNREFUSED);
        EXPECT_EQ(s->Receive(&byte, 1), win::SOCKET_ERROR);
        EXPECT_EQ(CAsyncSocketEx::GetLastSocketError(), win::WSAECONNREFUSED);
        EXPECT_FALSE(s->ShutDown());
    });
    Settle(s.loop);
    EXPECT_EQ(s->Count('R'), 0);
    EXPECT_EQ(s->Count('X'), 0);
}

TEST(AsyncSocketEx, TheSlotTableGrowsBeforeItFills) {
    // A new thread has a helper and slot table of its own, so the counts below start from zero.
    LoopThread loop;
    std::vector<std::unique_ptr<CAsyncSocketEx>> sockets;
    RunOn(loop, [&] {
        CAsyncSocketExHelperWindow* helper = nullptr;
        for (int i = 0; i < 503; ++i) {
            sockets.push_back(std::make_unique<CAsyncSocketEx>());
            ASSERT_TRUE(sockets.back()->Create());
            if (!helper)
                helper = dynamic_cast<CAsyncSocketExHelperWindow*>(
                    win::GetWindowTarget(sockets.back()->GetHelperWindowHandle()));
            // The first socket's helper serves the whole loop, since all sockets of a thread share
            // one. The pointer is good while sockets remain, so the last use comes before they are
            // cleared.
            ASSERT_NE(helper, nullptr);
            // 502 in use: the next one makes the table grow.
            EXPECT_EQ(helper->GetSlotCount(), i < 502 ? 512 : 1024) << i;
        }
        EXPECT_EQ(helper->GetUsedSlots(), 503);
        sockets.clear();
    });
}

namespace {

// Lists the process's descriptors through /proc. The one opened for the listing is included, but
// equally in each call, so two results can be compared.
int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (dirent* entry = ::readdir(dir))
            count += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return count;
}

} // namespace

TEST(AsyncSocketEx, ManySocketsOnSeveralThreadsComeAndGoLeavingNothing) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 60;
    // This thread's own queue (kept for the thread's life) exists first.
    win::MSG msg;
    // The queue may hold descriptors of its own. Creating it before the baseline is taken keeps
    // them from looking like a leak at the end.
    win::PeekMessage(&msg, nullptr, 0, 0, win::PM_NOREMOVE);
    const int before = OpenDescriptors();
    std::vector<win::HWND> helpers;
    {
        // The server: accepts onto its thread, reads each connection to its
        // close, then deletes it.
        LoopThread serverLoop;
        std::unique_ptr<TestSocket> listening;
        std::vector<std::unique_ptr<TestSocket>> served;
        std::atomic<int> finished{0};
        unsigned ports[2] = {0, 0};
        std::unique_ptr<TestSocket> listening6;
        RunOn(serverLoop, [&] {
            int index = 0;
            // The IPv4 listener comes first, so ports[0] is IPv4 and ports[1] is IPv6; the clients
            // below pick their port by that order.
            for (auto* slot : {&listening, &listening6}) {
                int family = index == 0 ? AF_INET : AF_INET6;
                *slot = std::make_unique<TestSocket>();
                ASSERT_TRUE((*slot)->Create(0, SOCK_STREAM, win::FD_ALL_EVENTS, nullptr, family));
                ASSERT_TRUE((*slot)->Listen(64));
                std::string address;
                (*slot)->GetLocalAddressText(address, ports[index++]);
                (*slot)->onEvent = [&](TestSocket& self, char kind, int) {
                    if (kind != 'A')
                        return;
                    auto socket = std::make_unique<TestSocket>();
                    if (!self.Accept(*socket))
                        return;
                    socket->onEvent = [&](TestSocket& connection, char what, int) {
                        char buffer[256];
                        if (what == 'R')
                            while (connection.Receive(buffer, sizeof buffer) > 0) {
                            }
                        if (what == 'X') {
                            connection.Close();
                            ++finished;
                            // Deleted later, outside its own handler.
                            win::PostThreadMessage(win::GetCurrentThreadId(), LoopThread::kRun, 0,
                                                   reinterpret_cast<win::LPARAM>(new std::function<void()>([&, ptr = &connection] {
                                                       // Found by address: the unique_ptr was moved into
                                                       // the vector, but the socket itself stayed where it
                                                       // was.
                                                       served.erase(std::remove_if(served.begin(), served.end(),
                                                                                   [ptr](auto& p) { return p.get() == ptr; }),
                                                                    served.end());
                                                   })));
                        }
                    };
                    // The hook is set before events are selected, so neither the first data nor an
                    // early close can miss it.
                    socket->SelectEvents(win::FD_READ | win::FD_CLOSE);
                    served.push_back(std::move(socket));
                };
            }
        });

        // Clients: each round makes a socket (by address or by name, with or
        // without a layer), sends a line, shuts down, and deletes it once
        // the server has closed.
        std::vector<std::unique_ptr<LoopThread>> loops;
        std::atomic<int> rounds{0};
        for (int t = 0; t < kThreads; ++t)
            loops.push_back(std::make_unique<LoopThread>());
        // Sized before any client runs. Each thread then writes only its own element, so no lock
        // is needed.
        helpers.resize(kThreads, nullptr);
        // Runs one round on thread t. The next round is posted as a job, not called from the
        // handler, so the stack does not grow and each thread has one client socket at a time.
        std::function<void(int, int)> round = [&](int t, int n) {
            if (n == kRounds)
                return;
            auto* socket = new TestSocket;
            // With the remainders by 2 and 4 below, this mixes the ways of connecting. Round 0 is
            // IPv4 without a layer, 1 is IPv6 with one, 2 goes by name without one, 3 is IPv6
            // without one, 4 is IPv4 with one and 10 goes by name with one.
            auto* layer = n % 3 == 1 ? new PassLayer("stress") : nullptr;
            if (layer)
                socket->AttachLayer(layer);
            socket->onEvent = [&, t, n, layer](TestSocket& self, char kind, int error) {
                if (kind == 'C') {
                    EXPECT_EQ(error, 0);
                    self.Send("hello\n", 6);
                    self.ShutDown();
                } else if (kind == 'X' || (kind == 'R' && error == 0)) {
                    char buffer[16];
                    // The server never sends, so a result of 0 means it has closed. A read event
                    // with any other result is left for a later event, while a close event ends
                    // the round whatever Receive returned.
                    if (self.Receive(buffer, sizeof buffer) != 0 && kind != 'X')
                        return;
                    // Done: delete outside the handler and go on. (Clearing
                    // the handler ends this lambda's captures: copy first.)
                    TestSocket* doomed = &self;
                    PassLayer* doomedLayer = layer;
                    int thread = t;
                    int next = n + 1;
                    loops[thread]->Post([&, doomed, doomedLayer, thread, next] {
                        // The socket goes before its layer, because its chain refers to the layer;
                        // in rounds without a layer the second delete is given null and does
                        // nothing.
                        delete doomed;
                        delete doomedLayer;
                        ++rounds;
                        round(thread, next);
                    });
                    // An end seen on a read event can be followed by a close event before the
                    // posted job runs. With the hook gone, that event cannot post a second delete
                    // of the same socket.
                    doomed->onEvent = nullptr;
                }
            };
            int family = n % 2 ? AF_INET6 : AF_INET;
            ASSERT_TRUE(socket->Create(0, SOCK_STREAM, win::FD_ALL_EVENTS, nullptr, n % 4 == 2 ? AF_UNSPEC : family));
            if (!helpers[t])
                helpers[t] = socket->GetHelperWindowHandle();
            // The name is used with the IPv4 listener's port. If localhost lists its IPv6 address
            // first, the connect has to fall back, so these rounds exercise that path under load
            // too.
            const char* host = n % 4 == 2 ? "localhost" : (family == AF_INET ? "127.0.0.1" : "::1");
            socket->Connect(host, n % 4 == 2 ? ports[0] : ports[family == AF_INET ? 0 : 1]);
        };
        // Posted once all loops are in the vector, because the running rounds read it from several
        // threads.
        for (int t = 0; t < kThreads; ++t)
            loops[t]->Post([&, t] { round(t, 0); });
        // Both sides must reach 4 × 60 = 240: rounds counts clients deleted, finished counts
        // connections the server has seen closed. Waiting for both means no round is still under
        // way when the loops are taken down.
        EXPECT_TRUE(WaitUntil([&] { return rounds.load() == kThreads * kRounds; })) << rounds.load();
        EXPECT_TRUE(WaitUntil([&] { return finished.load() == kThreads * kRounds; })) << finished.load();
        loops.clear();
        RunOn(serverLoop, [&] {
            served.clear();
            listening.reset();
            listening6.reset();
        });
    }
    for (win::HWND helper : helpers)
        EXPECT_FALSE(win::IsWindow(helper)); // each thread's helper went with its last socket
    // Polled, so a descriptor closed a little late does not fail the test, while one that is never
    // closed does.
    EXPECT_TRUE(WaitUntil([&] { return OpenDescriptors() == before; })) << OpenDescriptors() << " vs " << before;
}
