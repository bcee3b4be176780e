// Helpers of the transport-layer tests: an owner socket that records what
// its layers tell it, reads all that arrives and sends what it is given,
// and plain loopback sockets for the test thread.
//
// Threads: the owner and its layers are made, used and deleted on a loop
// thread (Run); the test thread reads the records (each under the owner's
// lock) and waits on them, bounded.
#pragma once

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "ftpengine/asyncsocketex.h"
#include "ftpengine/asyncsocketexlayer.h"
#include "platform/base/sync.h"
#include "platform/base/tests/loopthread.h"

namespace hrbl::testing {

inline void RunOn(LoopThread& loop, std::function<void()> job) {
    win::HANDLE done = win::CreateEvent(nullptr, win::TRUE, win::FALSE, nullptr);
    loop.Post([&job, done] {
        job();
        win::SetEvent(done);
    });
    EXPECT_EQ(win::WaitForSingleObject(done, kPatience), win::WAIT_OBJECT_0);
    win::CloseHandle(done);
}

// A plain IPv4 loopback socket of the test thread.
class PlainPeer {
public:
    PlainPeer() = default;
    explicit PlainPeer(int fd) : m_fd(fd) {}
    PlainPeer(PlainPeer&& other) noexcept : m_fd(other.m_fd), m_port(other.m_port) { other.m_fd = -1; }
    PlainPeer& operator=(PlainPeer&& other) noexcept {
        std::swap(m_fd, other.m_fd);
        std::swap(m_port, other.m_port);
        return *this;
    }
    ~PlainPeer() {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Bound to a free port; listening unless told otherwise (then it refuses).
    static PlainPeer Listening(bool listen = true) {
        PlainPeer peer(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(peer.m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        if (listen)
            ::listen(peer.m_fd, 8);
        socklen_t length = sizeof address;
        ::getsockname(peer.m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        peer.m_port = ntohs(address.sin_port);
        return peer;
    }
    // Connected to an address and port in network order.
    static PlainPeer ConnectedTo(std::uint32_t address, std::uint16_t port) {
        PlainPeer peer(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = address;
        target.sin_port = port;
        EXPECT_EQ(::connect(peer.m_fd, reinterpret_cast<sockaddr*>(&target), sizeof target), 0);
        return peer;
    }

    unsigned Port() const { return m_port; }

    PlainPeer Accept() const {
        pollfd wait{m_fd, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(kPatience)) != 1) {
            ADD_FAILURE() << "nobody connected";
            return PlainPeer();
        }
        return PlainPeer(::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC));
    }
    void SendAll(const std::string& data) const {
        ASSERT_EQ(::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size()));
    }
    // Reads until `bytes` have come or the peer closed.
    std::string Read(std::size_t bytes) const {
        std::string got;
        char buffer[4096];
        while (got.size() < bytes) {
            pollfd wait{m_fd, POLLIN, 0};
            if (::poll(&wait, 1, static_cast<int>(kPatience)) != 1)
                break;
            ssize_t n = ::recv(m_fd, buffer, std::min(sizeof buffer, bytes - got.size()), 0);
            if (n <= 0)
                break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

private:
    int m_fd = -1;
    unsigned m_port = 0;
};

struct LayerEvent {
    char kind; // C connect, R receive, S send, A accept, X close
    int error;
};

struct LayerNoticeCopy {
    CAsyncSocketExLayer* layer;
    int code; // nParam1 of a layer's own notice
    win::LPARAM param2;
    std::string text;
};

// Records events and the layers' own notices (kind 1), reads everything
// that arrives and sends what Queue gave it as the socket takes it.
class LayerOwner : public CAsyncSocketEx {
public:
    // Run on the socket's thread after each event / for each notice (whose
    // records are valid only then).
    std::function<void(LayerOwner&, char, int)> onEvent;
    std::function<void(LayerOwner&, const LayerNotice&)> onNotice;

    std::vector<LayerEvent> Events() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_events;
    }
    std::vector<LayerNoticeCopy> Notices() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_notices;
    }
    bool HasNotice(int code, win::LPARAM param2) {
        for (const LayerNoticeCopy& n : Notices())
            if (n.code == code && n.param2 == param2)
                return true;
        return false;
    }
    std::string Received() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_received;
    }
    // The last error of a Receive or Send that gave up.
    int ReceiveError() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_receiveError;
    }

    // pred takes the lock itself (through the accessors).
    template <typename Pred>
    bool Wait(Pred pred, win::DWORD timeoutMs = kPatience) {
        std::unique_lock<std::mutex> hold(m_waitLock);
        return m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return pred(*this); });
    }
    bool WaitFor(char kind) {
        return Wait([kind](LayerOwner& o) {
            for (const LayerEvent& e : o.Events())
                if (e.kind == kind)
                    return true;
            return false;
        });
    }
    bool WaitNotice(int code, win::LPARAM param2) {
        return Wait([&](LayerOwner& o) { return o.HasNotice(code, param2); });
    }
    bool WaitReceived(const std::string& text) {
        return Wait([&](LayerOwner& o) { return o.Received() == text; });
    }
    bool WaitReceivedSize(std::size_t size) {
        return Wait([&](LayerOwner& o) { return o.Received().size() >= size; });
    }

    // On the socket's thread: sends data after what is queued.
    void Queue(const std::string& data) {
        m_outgoing += data;
        SendMore();
    }

    void OnConnect(int error) override { Note('C', error); }
    void OnAccept(int error) override { Note('A', error); }
    void OnClose(int error) override { Note('X', error); }
    void OnSend(int error) override {
        SendMore();
        Note('S', error);
    }
    void OnReceive(int error) override {
        char buffer[4096];
        int got;
        while ((got = Receive(buffer, sizeof buffer)) > 0) {
            std::lock_guard<std::mutex> hold(m_lock);
            m_received.append(buffer, static_cast<std::size_t>(got));
        }
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_receiveError = got < 0 ? GetLastSocketError() : 0;
        }
        Note('R', error);
    }
    void OnLayerNotices(std::list<LayerNotice>& notices) override {
        for (const LayerNotice& notice : notices) {
            if (notice.nType != LAYER_NOTICE_LAYER)
                continue;
            {
                std::lock_guard<std::mutex> hold(m_lock);
                m_notices.push_back({notice.pLayer, notice.nParam1, notice.nParam2, notice.str ? notice.str : ""});
            }
            if (onNotice)
                onNotice(*this, notice);
        }
        Changed();
        CAsyncSocketEx::OnLayerNotices(notices);
    }

private:
    void SendMore() {
        while (m_sent < m_outgoing.size()) {
            int sent = Send(m_outgoing.data() + m_sent, static_cast<int>(m_outgoing.size() - m_sent));
            if (sent <= 0)
                return;
            m_sent += static_cast<std::size_t>(sent);
        }
    }
    void Note(char kind, int error) {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_events.push_back({kind, error});
        }
        Changed();
        if (onEvent)
            onEvent(*this, kind, error);
    }
    // Under the wait lock, so that a waiter between two looks cannot miss it.
    void Changed() {
        { std::lock_guard<std::mutex> hold(m_waitLock); }
        m_changed.notify_all();
    }

    std::mutex m_lock;
    std::mutex m_waitLock;
    std::condition_variable m_changed;
    std::vector<LayerEvent> m_events;
    std::vector<LayerNoticeCopy> m_notices;
    std::string m_received;
    int m_receiveError = 0;
    std::string m_outgoing; // the socket thread's own
    std::size_t m_sent = 0;
};

} // namespace hrbl::testing
