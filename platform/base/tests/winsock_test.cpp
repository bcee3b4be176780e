// Windows Sockets over BSD sockets, against real loopback peers: error
// numbers of failing calls, network events and their re-arm rules as they
// arrive at a window of a looping thread, and lookups posted to a window.
//
// Absence of an event is checked with a marker: the loop collects readiness
// (PeekMessage) and then posts the marker, so every event the dispatcher
// owes at that moment is queued before it.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/loopback.h"

#include "platform/base/lasterror.h"
#include "platform/base/messages.h"
#include "platform/base/sync.h"
#include "platform/base/tests/loopthread.h"
#include "platform/base/winsock.h"

using namespace win;
// The Windows Sockets calls are named win::... here: the system's have the same names.
using hrbl::testing::kPatience;
using hrbl::testing::LoopThread;

namespace {

// The three numbers lie in the private range from WM_USER up and differ from one another, so a
// recorded entry can be sorted by its message alone.
constexpr UINT WM_SOCKET = WM_USER + 10;
constexpr UINT WM_LOOKUP = WM_USER + 11;
constexpr UINT WM_MARKER = WM_USER + 12;

// One window message as it arrived; socket events and lookup answers are both unpacked later from
// wParam and lParam.
struct Entry {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// A window that records what reaches it, readable from the test thread.
class Recorder : public WindowTarget {
public:
    // Runs on the loop thread while the test thread reads. The lock is dropped before the notify,
    // so a woken waiter does not run straight into a held mutex.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_entries.push_back(Entry{message, wParam, lParam});
        }
        m_changed.notify_all();
        return 0;
    }

    // Returns a copy, so the caller can walk it without the lock while the loop thread goes on
    // appending.
    std::vector<Entry> Entries() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_entries;
    }

    // The predicate runs under m_lock, once at the start and again after each wake-up, so an entry
    // recorded before the call counts too. It must work on the vector it is given: calling
    // Entries() from inside it would lock the same mutex twice. The result is false when kPatience
    // milliseconds pass first.
    bool WaitFor(const std::function<bool(const std::vector<Entry>&)>& done) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kPatience), [&] { return done(m_entries); });
    }

    // Socket events of s, as (event, error), up to the last marker so far.
    std::vector<std::pair<unsigned, unsigned>> EventsOf(SOCKET s) {
        std::vector<std::pair<unsigned, unsigned>> events;
        for (const Entry& entry : Entries()) {
            // A socket message carries the socket in wParam, and the event and its error packed
            // together in lParam. A refused connect thus comes out as the pair (FD_CONNECT,
            // WSAECONNREFUSED).
            if (entry.message == WM_SOCKET && static_cast<SOCKET>(entry.wParam) == s)
                events.emplace_back(WSAGETSELECTEVENT(entry.lParam), WSAGETSELECTERROR(entry.lParam));
        }
        return events;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Entry> m_entries;
};

// Runs job on the loop thread and waits for it.
void RunOn(LoopThread& loop, std::function<void()> job) {
    // A manual-reset event, unsignalled at first. The job is captured by reference, which relies
    // on the wait below keeping this frame alive while it runs; for the same reason callers can
    // let their jobs write to local variables and read them right after.
    HANDLE done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    loop.Post([&job, done] {
        job();
        SetEvent(done);
    });
    EXPECT_EQ(WaitForSingleObject(done, kPatience), WAIT_OBJECT_0);
    CloseHandle(done);
}

// The FD_ constants are passed as long while the recorded events are unsigned, hence the cast
// before comparing.
int Count(const std::vector<std::pair<unsigned, unsigned>>& events, long event) {
    return static_cast<int>(std::count_if(events.begin(), events.end(), [event](const auto& e) {
        return e.first == static_cast<unsigned>(event);
    }));
}

// The loop thread with a recorder window on it.
class LoopWithWindow {
public:
    // The window is created on the loop thread because messages posted to a window go to the queue
    // of the thread that created it.
    LoopWithWindow() {
        RunOn(m_loop, [this] { CreateMessageWindow(&m_recorder); });
    }
    // Sockets are closed before their window is destroyed, and both on the loop thread. The window
    // has to be gone when this body ends, since m_recorder is destroyed right after it.
    ~LoopWithWindow() {
        RunOn(m_loop, [this] {
            for (SOCKET s : m_sockets)
                win::closesocket(s);
            DestroyWindow(m_recorder.m_hWnd);
        });
    }

    // Every event owed now is recorded before this returns.
    void Settle() {
        RunOn(m_loop, [&] {
            MSG msg;
            // PM_NOREMOVE leaves messages in the queue; the call is made for the readiness it
            // collects, and msg is not looked at.
            PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);
            PostMessage(m_recorder.m_hWnd, WM_MARKER, 0, 0);
        });
        // Markers stay in the record, so each call has to wait for one more than the last: the
        // third Settle() is satisfied by three markers, not by the two that are already there.
        ++m_markers;
        EXPECT_TRUE(m_recorder.WaitFor([&](const std::vector<Entry>& entries) {
            return std::count_if(entries.begin(), entries.end(),
                                 [](const Entry& e) { return e.message == WM_MARKER; }) >= m_markers;
        }));
    }

    // Counts from the creation of the window, not from this call. To wait for a new event of a
    // kind seen before, pass the earlier count plus one.
    bool WaitForEvent(SOCKET s, long event, int times = 1) {
        return m_recorder.WaitFor([&](const std::vector<Entry>& entries) {
            // Each entry adds the value of the whole condition, 0 or 1.
            int seen = 0;
            for (const Entry& entry : entries)
                seen += entry.message == WM_SOCKET && static_cast<SOCKET>(entry.wParam) == s &&
                        WSAGETSELECTEVENT(entry.lParam) == static_cast<unsigned>(event);
            return seen >= times;
        });
    }

    // A socket of the loop thread, selected for every event.
    SOCKET Selected(int family) {
        // Selecting before any connect or bind means no event can slip by unrecorded.
        // WSAAsyncSelect also makes the socket non-blocking, which is why tests accept
        // WSAEWOULDBLOCK from connect.
        SOCKET s = INVALID_SOCKET;
        RunOn(m_loop, [&] {
            s = win::socket(family, SOCK_STREAM, 0);
            EXPECT_NE(s, INVALID_SOCKET);
            EXPECT_EQ(WSAAsyncSelect(s, m_recorder.m_hWnd, WM_SOCKET, FD_ALL_EVENTS), 0);
            m_sockets.push_back(s);
        });
        return s;
    }

    LoopThread& Loop() { return m_loop; }
    Recorder& Window() { return m_recorder; }
    void Forget(SOCKET s) { m_sockets.erase(std::remove(m_sockets.begin(), m_sockets.end(), s), m_sockets.end()); }
    // Hands a socket made elsewhere, such as one from accept, to the destructor for closing. Call
    // it from a job on the loop thread, because m_sockets has no lock.
    void Own(SOCKET s) { m_sockets.push_back(s); }

private:
    // Declared first and so destroyed last: the loop outlives the recorder and the socket list
    // that its jobs use.
    LoopThread m_loop;
    Recorder m_recorder;
    std::vector<SOCKET> m_sockets;
    int m_markers = 0;
};

constexpr auto Loopback = hrbl::testing::LoopbackAddress;

// A plain blocking peer socket of the test thread.
struct Peer {
    // -1 means no socket is held, and the destructor then closes nothing.
    int fd = -1;
    unsigned port = 0;

    ~Peer() {
        if (fd >= 0)
            ::close(fd);
    }

    // Bound to a free loopback port; listening unless told otherwise.
    static Peer Listening(int family, bool listen = true) {
        Peer peer;
        peer.fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int length = 0;
        // Port 0 lets the system choose a free port, so tests running side by side do not collide;
        // the choice is read back with getsockname below.
        SOCKADDR_STORAGE address = Loopback(family, 0, &length);
        EXPECT_EQ(::bind(peer.fd, reinterpret_cast<sockaddr*>(&address), static_cast<socklen_t>(length)), 0);
        if (listen) {
            EXPECT_EQ(::listen(peer.fd, 8), 0);
        }
        // In and out: the room available going in, the size of the address coming out.
        socklen_t got = sizeof address;
        ::getsockname(peer.fd, reinterpret_cast<sockaddr*>(&address), &got);
        // The port sits at a family-specific place in the address and in network byte order; it is
        // kept in host order.
        peer.port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                            : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
        return peer;
    }

    // Ownership moves with the descriptor. Without resetting the source, both destructors would
    // close the same number, and the second could hit a descriptor opened in between.
    Peer(Peer&& other) noexcept : fd(other.fd), port(other.port) { other.fd = -1; }
    // Has to be spelled out, because declaring the move constructor suppresses the implicit
    // default one. Copying is ruled out by the same declaration.
    Peer() = default;

    Peer Accept() const {
        Peer accepted;
        // Polling first bounds the wait: if no client comes, accept is skipped, fd stays -1 and
        // the check below fails instead of the test hanging.
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(kPatience)) == 1)
            accepted.fd = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        EXPECT_GE(accepted.fd, 0);
        return accepted;
    }

    void SendAll(const std::string& data) const {
        std::size_t done = 0;
        // send may take only part of the data, so the loop carries on from the first unsent byte.
        // MSG_NOSIGNAL turns a write to a closed connection into an error, where SIGPIPE would end
        // the test process.
        while (done < data.size()) {
            ssize_t sent = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            ASSERT_GT(sent, 0);
            done += static_cast<std::size_t>(sent);
        }
    }
};

// Waits until s holds `bytes` unread bytes (seen from any thread).
bool WaitUntilWaiting(SOCKET s, int bytes) {
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 0x20, which is 32 ms.
    for (DWORD start = GetTickCount(); GetTickCount() - start < kPatience;) {
        // Remains 0 if the ioctl fails, so a failure looks like no data and ends in the timeout.
        // Passing s straight to the system call needs SOCKET values to be plain descriptors.
        int waiting = 0;
        ::ioctl(s, FIONREAD, &waiting);
        if (waiting >= bytes)
            return true;
        ::usleep(1000);
    }
    return false;
}

} // namespace

// Each row of the table provokes one failure and names the error it must leave. The setups matter
// as much as the calls: each is arranged so that only the intended reason for failing applies.
TEST(Winsock, FailingCallsLeaveTheWindowsSocketsError) {
    Peer refusing = Peer::Listening(AF_INET, false); // bound, not listening: refuses
    // Nobody accepts on this socket. The system completes connections into the backlog of 8, which
    // is ample for the three rows that connect here.
    Peer listening = Peer::Listening(AF_INET);
    // A pipe end is an open descriptor that is not a socket, which tests a different path from a
    // descriptor that is not open at all.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    struct Case {
        const char* what;
        // Stored as a function so that sockets are made and calls run when the row is reached, not
        // while the table is being built.
        std::function<int()> call; // SOCKET_ERROR expected
        int error;
    };
    std::vector<SOCKET> made;
    // Gives each row a socket of its own, so no state carries over from one row to the next, and
    // notes it in made for closing at the end.
    auto fresh = [&](bool nonBlocking = false) {
        SOCKET s = win::socket(AF_INET, SOCK_STREAM, 0);
        win::u_long on = 1;
        if (nonBlocking)
            win::ioctlsocket(s, FIONBIO, &on);
        made.push_back(s);
        return s;
    };
    auto connectTo = [](SOCKET s, unsigned port) {
        int length = 0;
        SOCKADDR_STORAGE address = Loopback(AF_INET, port, &length);
        return win::connect(s, reinterpret_cast<SOCKADDR*>(&address), length);
    };
    const Case cases[] = {
        {"refused connect", [&] { return connectTo(fresh(), refusing.port); }, WSAECONNREFUSED},
        {"non-blocking connect under way", [&] { return connectTo(fresh(true), listening.port); }, WSAEWOULDBLOCK},
        {"port in use",
         [&] {
             int length = 0;
             SOCKADDR_STORAGE address = Loopback(AF_INET, listening.port, &length);
             return win::bind(fresh(), reinterpret_cast<SOCKADDR*>(&address), length);
         },
         WSAEADDRINUSE},
        {"address not local",
         [&] {
             // The address comes from a block reserved for documentation, so no interface is
             // expected to own it.
             SOCKADDR_IN in{};
             in.sin_family = AF_INET;
             ::inet_pton(AF_INET, "192.0.2.1", &in.sin_addr);
             return win::bind(fresh(), reinterpret_cast<SOCKADDR*>(&in), sizeof in);
         },
         WSAEADDRNOTAVAIL},
        {"send unconnected", [&] { return win::send(fresh(), "x", 1, 0); }, WSAENOTCONN},
        {"not a socket", [&] { return win::recv(pipeEnds[0], nullptr, 0, 0); }, WSAENOTSOCK},
        {"closed handle", [&] { return win::closesocket(INVALID_SOCKET); }, WSAENOTSOCK},
        {"nothing to read yet",
         [&] {
             // The connect runs while the socket still blocks, so the connection is complete
             // before the switch to non-blocking. The recv then fails for want of data and not for
             // want of a connection.
             SOCKET s = fresh();
             connectTo(s, listening.port);
             win::u_long on = 1;
             win::ioctlsocket(s, FIONBIO, &on);
             char byte;
             return win::recv(s, &byte, 1, 0);
         },
         WSAEWOULDBLOCK},
        {"send after own shut-down",
         [&] {
             // The other end is still open here, so the error stems from this side's own shutdown.
             SOCKET s = fresh();
             connectTo(s, listening.port);
             win::shutdown(s, SD_SEND);
             return win::send(s, "x", 1, 0);
         },
         WSAESHUTDOWN},
    };
    for (const Case& c : cases) {
        // Clears what the previous row left, so a call that fails without setting an error cannot
        // pass on an old number.
        WSASetLastError(0);
        EXPECT_EQ(c.call(), SOCKET_ERROR) << c.what;
        EXPECT_EQ(WSAGetLastError(), c.error) << c.what;
        // The same number has to be visible through the general last-error call as well.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error)) << c.what;
    }
    EXPECT_EQ(WSAErrorFromErrno(EIO), WSASYSCALLFAILURE);
    for (SOCKET s : made)
        win::closesocket(s);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

// A successful connect yields exactly two events, FD_CONNECT and then FD_WRITE, both with error 0,
// over IPv4 and IPv6 alike.
TEST(WinsockEvents, ConnectIsReportedThenWrite) {
    for (int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
        Peer listener = Peer::Listening(family);
        LoopWithWindow loop;
        SOCKET s = loop.Selected(family);
        RunOn(loop.Loop(), [&] {
            int length = 0;
            SOCKADDR_STORAGE address = Loopback(family, listener.port, &length);
            int result = win::connect(s, reinterpret_cast<SOCKADDR*>(&address), length);
            // A loopback connect may finish at once or still be under way; the events that follow
            // must be the same either way.
            EXPECT_TRUE(result == 0 || WSAGetLastError() == WSAEWOULDBLOCK);
        });
        ASSERT_TRUE(loop.WaitForEvent(s, FD_WRITE));
        // FD_WRITE is the last event expected, so settling after it brings out any surplus one
        // before the count is checked.
        loop.Settle();
        auto events = loop.Window().EventsOf(s);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0], std::make_pair(unsigned(FD_CONNECT), 0u));
        EXPECT_EQ(events[1], std::make_pair(unsigned(FD_WRITE), 0u));
    }
}

TEST(WinsockEvents, ARefusedConnectCarriesItsErrorAndNothingFollows) {
    Peer refusing = Peer::Listening(AF_INET6, false);
    LoopWithWindow loop;
    SOCKET s = loop.Selected(AF_INET6);
    RunOn(loop.Loop(), [&] {
        int length = 0;
        SOCKADDR_STORAGE address = Loopback(AF_INET6, refusing.port, &length);
        win::connect(s, reinterpret_cast<SOCKADDR*>(&address), length);
    });
    ASSERT_TRUE(loop.WaitForEvent(s, FD_CONNECT));
    loop.Settle();
    auto events = loop.Window().EventsOf(s);
    // A single entry shows that neither FD_WRITE nor FD_CLOSE follows a connect that failed.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], std::make_pair(unsigned(FD_CONNECT), unsigned(WSAECONNREFUSED)));
}

TEST(WinsockEvents, ReadRestsUntilRecvAndComesBackWhileDataRemains) {
    Peer listener = Peer::Listening(AF_INET);
    LoopWithWindow loop;
    SOCKET s = loop.Selected(AF_INET);
    RunOn(loop.Loop(), [&] {
        int length = 0;
        SOCKADDR_STORAGE address = Loopback(AF_INET, listener.port, &length);
        win::connect(s, reinterpret_cast<SOCKADDR*>(&address), length);
    });
    Peer server = listener.Accept();
    ASSERT_TRUE(loop.WaitForEvent(s, FD_WRITE));
    server.SendAll("first");
    ASSERT_TRUE(loop.WaitForEvent(s, FD_READ));
    server.SendAll("second");
    // 5 bytes of "first" plus 6 of "second". Until they have all arrived, the absence of another
    // FD_READ would prove nothing.
    ASSERT_TRUE(WaitUntilWaiting(s, 11));
    loop.Settle();
    EXPECT_EQ(Count(loop.Window().EventsOf(s), FD_READ), 1); // not re-armed without recv

    std::string got;
    // Reads at most bytes, which must not exceed the 64 of the buffer, and joins the pieces in got
    // so that the content can be checked at the end. Here receive(3) takes "fir" and leaves 8
    // bytes, so FD_READ comes a second time; receive(64) takes those 8 and the count stays at 2.
    auto receive = [&](int bytes) {
        RunOn(loop.Loop(), [&] {
            char buffer[64];
            int n = win::recv(s, buffer, bytes, 0);
            ASSERT_GT(n, 0);
            got.append(buffer, static_cast<std::size_t>(n));
        });
    };
    receive(3); // leaves data: FD_READ again
    loop.Settle();
    EXPECT_EQ(Count(loop.Window().EventsOf(s), FD_READ), 2);
    receive(64); // takes the rest: nothing more
    loop.Settle();
    EXPECT_EQ(Count(loop.Window().EventsOf(s), FD_READ), 2);
    EXPECT_EQ(got, "firstsecond");
    // The server socket is still open, so no close may have been reported.
    EXPECT_EQ(Count(loop.Window().EventsOf(s), FD_CLOSE), 0);
}

TEST(WinsockEvents, WriteComesBackAfterASendThatWouldBlock) {
    Peer listener = Peer::Listening(AF_INET);
    LoopWithWindow loop;
    SOCKET s = loop.Selected(AF_INET);
    RunOn(loop.Loop(), [&] {
        int length = 0;
        SOCKADDR_STORAGE address = Loopback(AF_INET, listener.port, &length);
        win::connect(s, reinterpret_cast<SOCKADDR*>(&address), length);
    });
    Peer server = listener.Accept();
    ASSERT_TRUE(loop.WaitForEvent(s, FD_WRITE));
    std::size_t sent = 0;
    RunOn(loop.Loop(), [&] {
        // The peer does not read yet, so repeated blocks fill the buffers on both sides until send
        // reports that it would block. That failure is what entitles the socket to another
        // FD_WRITE.
        std::vector<char> block(65536, 'x');
        for (;;) {
            int n = win::send(s, block.data(), static_cast<int>(block.size()), 0);
            if (n == SOCKET_ERROR) {
                EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
                break;
            }
            // A send may be cut short when little room is left, so the returned count is added and
            // not the block size.
            sent += static_cast<std::size_t>(n);
        }
    });
    // Taken before the peer starts to read. If the connect gave one FD_WRITE, the wait below asks
    // for a second.
    int writesBefore = Count(loop.Window().EventsOf(s), FD_WRITE);
    // The peer drains everything; the socket can send again and says so.
    std::size_t drained = 0;
    std::vector<char> sink(65536);
    // Stops at exactly the number of bytes sent; this recv blocks, and one more call would wait
    // for data that never comes.
    while (drained < sent) {
        ssize_t n = ::recv(server.fd, sink.data(), sink.size(), 0);
        ASSERT_GT(n, 0);
        drained += static_cast<std::size_t>(n);
    }
    ASSERT_TRUE(loop.WaitForEvent(s, FD_WRITE, writesBefore + 1));
    RunOn(loop.Loop(), [&] { EXPECT_EQ(win::send(s, "y", 1, 0), 1); });
}

// Two clients wait in the backlog while the window has been told of only one. Each accept may then
// bring at most one further FD_ACCEPT, and only if a connection is still waiting.
TEST(WinsockEvents, AcceptRestsUntilAcceptAndTheNewSocketInheritsTheSelection) {
    LoopWithWindow loop;
    SOCKET listening = loop.Selected(AF_INET);
    unsigned port = 0;
    RunOn(loop.Loop(), [&] {
        int length = 0;
        SOCKADDR_STORAGE address = Loopback(AF_INET, 0, &length);
        ASSERT_EQ(win::bind(listening, reinterpret_cast<SOCKADDR*>(&address), length), 0);
        ASSERT_EQ(win::listen(listening, 5), 0);
        SOCKADDR_IN bound{};
        int size = sizeof bound;
        // The bind used port 0, so the clients learn the real port from here.
        win::getsockname(listening, reinterpret_cast<SOCKADDR*>(&bound), &size);
        port = ntohs(bound.sin_port);
    });
    Peer clients[2];
    for (Peer& client : clients) {
        client.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int length = 0;
        SOCKADDR_STORAGE address = Loopback(AF_INET, port, &length);
        // Succeeds before any accept, since the system completes the handshake into the backlog.
        ASSERT_EQ(::connect(client.fd, reinterpret_cast<sockaddr*>(&address), static_cast<socklen_t>(length)), 0);
    }
    ASSERT_TRUE(loop.WaitForEvent(listening, FD_ACCEPT));
    loop.Settle();
    // Two connections are pending but only one event has come: FD_ACCEPT rests until accept is
    // called.
    EXPECT_EQ(Count(loop.Window().EventsOf(listening), FD_ACCEPT), 1);

    SOCKET accepted[2] = {INVALID_SOCKET, INVALID_SOCKET};
    for (int i = 0; i < 2; ++i) {
        RunOn(loop.Loop(), [&] {
            SOCKADDR_STORAGE peer{};
            // Holds the room for the address going in and the size of the IPv4 address coming out.
            int length = sizeof peer;
            accepted[i] = win::accept(listening, reinterpret_cast<SOCKADDR*>(&peer), &length);
            ASSERT_NE(accepted[i], INVALID_SOCKET);
            EXPECT_EQ(length, static_cast<int>(sizeof(sockaddr_in)));
            loop.Own(accepted[i]);
            char byte;
            EXPECT_EQ(win::recv(accepted[i], &byte, 1, 0), SOCKET_ERROR); // non-blocking, as the listener
            EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
        });
        loop.Settle();
        // The same number is right in both rounds. The first accept leaves one client waiting,
        // which re-arms the event and makes 2; the second empties the backlog, so nothing is
        // added.
        EXPECT_EQ(Count(loop.Window().EventsOf(listening), FD_ACCEPT), 2);
    }
    // Each accepted socket reports to the same window and message.
    for (SOCKET s : accepted)
        EXPECT_TRUE(loop.WaitForEvent(s, FD_WRITE));
    // The clients connected one after the other and are accepted in that order, so clients[0] is
    // the far end of accepted[0].
    clients[0].SendAll("z");
    EXPECT_TRUE(loop.WaitForEvent(accepted[0], FD_READ));
}

TEST(WinsockEvents, ThePeersCloseComesOnceAfterTheReadForItsData) {
    Peer listener = Peer::Listening(AF_INET);
    LoopWithWindow loop;
    SOCKET s = loop.Selected(AF_INET);
    RunOn(loop.Loop(), [&] {
        int length = 0;
        SOCKADDR_STORAGE address = Loopback(AF_INET, listener.port, &length);
        win::connect(s, reinterpret_cast<SOCKADDR*>(&address), length);
    });
    {
        // The data is sent and the socket closed at the end of the block, so both the 5000 bytes
        // and the end of the stream may be waiting before the first read.
        Peer server = listener.Accept();
        server.SendAll(std::string(5000, 'd'));
    } // closed
    ASSERT_TRUE(loop.WaitForEvent(s, FD_READ));
    // Read a little at a time: the close is seen while data is still held.
    std::size_t got = 0;
    while (true) {
        bool more = false;
        RunOn(loop.Loop(), [&] {
            char buffer[700];
            // Full reads would take the 5000 bytes as seven of 700 and one of 100. A result of 0
            // or SOCKET_ERROR leaves more false and ends the loop.
            int n = win::recv(s, buffer, sizeof buffer, 0);
            if (n > 0) {
                got += static_cast<std::size_t>(n);
                more = true;
            }
        });
        if (!more)
            break;
        // Gives the dispatcher a turn between reads, so an FD_CLOSE sent too early or twice would
        // show up in the record.
        loop.Settle();
    }
    ASSERT_TRUE(loop.WaitForEvent(s, FD_CLOSE));
    loop.Settle();
    auto events = loop.Window().EventsOf(s);
    EXPECT_EQ(got, 5000u);
    EXPECT_EQ(Count(events, FD_CLOSE), 1);
    auto firstRead = std::find_if(events.begin(), events.end(), [](auto& e) { return e.first == FD_READ; });
    auto close = std::find_if(events.begin(), events.end(), [](auto& e) { return e.first == FD_CLOSE; });
    // Positions in the record are compared, so the first FD_READ must have reached the window
    // before FD_CLOSE.
    EXPECT_LT(firstRead - events.begin(), close - events.begin());
    // The iterator can be dereferenced because the wait above has already seen an FD_CLOSE. Error
    // 0 marks an orderly close.
    EXPECT_EQ(close->second, 0u);
}

TEST(WinsockEvents, AResetGivesCloseWithItsError) {
    Peer listener = Peer::Listening(AF_INET);
    LoopWithWindow loop;
    SOCKET s = loop.Selected(AF_INET);
    RunOn(loop.Loop(), [&] {
        int length = 0;
        SOCKADDR_STORAGE address = Loopback(AF_INET, listener.port, &length);
        win::connect(s, reinterpret_cast<SOCKADDR*>(&address), length);
    });
    {
        Peer server = listener.Accept();
        // Lingering on with a time of zero makes close abort the connection with a reset instead
        // of ending it in order.
        linger hard{1, 0};
        ::setsockopt(server.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    ASSERT_TRUE(loop.WaitForEvent(s, FD_CLOSE));
    auto events = loop.Window().EventsOf(s);
    auto close = std::find_if(events.begin(), events.end(), [](auto& e) { return e.first == FD_CLOSE; });
    EXPECT_EQ(close->second, unsigned(WSAECONNRESET));
}

TEST(WinsockLookup, HostLookupBuildsAHostentInTheCallersBuffer) {
    LoopWithWindow loop;
    // Static, because the answer is written after the call has returned and a failed assertion may
    // leave the test early. The alignment is needed since the bytes are read as a HOSTENT.
    alignas(HOSTENT) static char buffer[MAXGETHOSTSTRUCT];
    // Room for the structure alone, with none for the names and addresses it points to, so this
    // lookup has to fail for lack of space.
    alignas(HOSTENT) static char tiny[sizeof(HOSTENT)];
    HANDLE request = nullptr;
    HANDLE shortRequest = nullptr;
    RunOn(loop.Loop(), [&] {
        request = WSAAsyncGetHostByName(loop.Window().m_hWnd, WM_LOOKUP, "localhost", buffer, sizeof buffer);
        shortRequest = WSAAsyncGetHostByName(loop.Window().m_hWnd, WM_LOOKUP, "127.0.0.1", tiny, sizeof tiny);
    });
    ASSERT_NE(request, nullptr);
    // The two answers may arrive in either order, so the test waits for both and then tells them
    // apart by the request handle in wParam.
    ASSERT_TRUE(loop.Window().WaitFor([](const std::vector<Entry>& entries) {
        return std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return e.message == WM_LOOKUP; }) ==
               2;
    }));
    for (const Entry& entry : loop.Window().Entries()) {
        if (entry.message != WM_LOOKUP)
            continue;
        if (reinterpret_cast<HANDLE>(entry.wParam) == request) {
            ASSERT_EQ(WSAGETASYNCERROR(entry.lParam), 0u);
            EXPECT_LE(WSAGETASYNCBUFLEN(entry.lParam), sizeof buffer);
            const auto* host = reinterpret_cast<const HOSTENT*>(buffer);
            EXPECT_EQ(host->h_addrtype, AF_INET);
            ASSERT_NE(host->h_addr_list[0], nullptr);
            in_addr first;
            // Copied out because the list holds char pointers, which promise no alignment for an
            // in_addr.
            std::memcpy(&first, host->h_addr_list[0], sizeof first);
            EXPECT_EQ(ntohl(first.s_addr), INADDR_LOOPBACK);
        } else {
            EXPECT_EQ(reinterpret_cast<HANDLE>(entry.wParam), shortRequest);
            EXPECT_EQ(WSAGETASYNCERROR(entry.lParam), unsigned(WSAENOBUFS));
            // With WSAENOBUFS the length field tells how much room would have been needed, so it
            // must exceed what was offered.
            EXPECT_GT(WSAGETASYNCBUFLEN(entry.lParam), sizeof tiny);
        }
    }
    EXPECT_EQ(WSACancelAsyncRequest(request), SOCKET_ERROR); // done already
    EXPECT_EQ(WSAGetLastError(), WSAEALREADY);
    // All bits set except the top one, a value no request is expected to have. An unknown handle
    // gives WSAEINVAL, unlike the finished request above, which gives WSAEALREADY.
    EXPECT_EQ(WSACancelAsyncRequest(reinterpret_cast<HANDLE>(~std::uintptr_t{0} >> 1)), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

namespace {

// Manual-reset, so a single SetEvent lets go every resolver waiting on it.
HANDLE g_release = nullptr;
// Atomic because CountingFree may run on a lookup's thread while the test thread polls the value.
std::atomic<int> g_freed{0};

// A resolver that waits to be released, then answers with the IPv6 loopback.
int SlowResolve(const char*, const char* service, const ADDRINFOA*, ADDRINFOA** result) {
    WaitForSingleObject(g_release, kPatience);
    ADDRINFOA hints{};
    // With a numeric host no name service is asked, so the answer does not depend on the machine's
    // configuration. The host name and hints passed in are ignored; the service is handed on and
    // sets the port.
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_STREAM;
    return win::getaddrinfo("::1", service, &hints, result);
}

void CountingFree(ADDRINFOA* list) {
    ++g_freed;
    win::freeaddrinfo(list);
}

} // namespace

TEST(WinsockLookup, AddressLookupHandsOverItsListOrNothingWhenCancelled) {
    LoopWithWindow loop;
    // Created before the requests, because the resolver waits on it as soon as it runs.
    g_release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    g_freed = 0;
    ADDRINFOA* kept = nullptr;
    ADDRINFOA* dropped = nullptr;
    HANDLE keptRequest = nullptr;
    RunOn(loop.Loop(), [&] {
        ADDRINFOA hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        keptRequest =
            WSAAsyncGetAddrInfo(loop.Window().m_hWnd, WM_LOOKUP, "x", "2121", &hints, &kept, SlowResolve, CountingFree);
        HANDLE droppedRequest = WSAAsyncGetAddrInfo(loop.Window().m_hWnd, WM_LOOKUP, "y", "2121", &hints, &dropped,
                                                    SlowResolve, CountingFree);
        // Nothing has been released yet, so the cancel is sure to come before the answer, and 0
        // reports that it took effect.
        EXPECT_EQ(WSACancelAsyncRequest(droppedRequest), 0); // both still wait for the resolver
    });
    SetEvent(g_release);
    ASSERT_TRUE(loop.Window().WaitFor(
        [](const std::vector<Entry>& entries) { return !entries.empty() && entries.back().message == WM_LOOKUP; }));
    // The cancelled lookup ends on its own and posts nothing, so its end can only be seen through
    // the counter. It may come after the answer of the kept one.
    for (DWORD start = GetTickCount(); g_freed.load() == 0 && GetTickCount() - start < kPatience;)
        ::usleep(1000);
    EXPECT_EQ(g_freed.load(), 1); // the cancelled one's list, by its own thread
    // Lets a wrongly posted second answer reach the record before the lookups are counted.
    loop.Settle();
    auto entries = loop.Window().Entries();
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return e.message == WM_LOOKUP; }),
              1);
    // The kept answer was recorded before the marker from Settle(), so it is the first entry.
    EXPECT_EQ(reinterpret_cast<HANDLE>(entries[0].wParam), keptRequest);
    EXPECT_EQ(WSAGETASYNCERROR(entries[0].lParam), 0u);
    // A cancelled request leaves the caller's pointer untouched.
    EXPECT_EQ(dropped, nullptr);
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(kept->ai_family, AF_INET6);
    EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in6*>(kept->ai_addr)->sin6_port), 2121);
    // With the answer the list belongs to the caller, who frees it directly. It does not go
    // through CountingFree, so g_freed stands for the cancelled list alone.
    win::freeaddrinfo(kept);
    CloseHandle(g_release);
}
