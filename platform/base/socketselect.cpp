// The network-event dispatcher: WSAAsyncSelect over the selecting thread's
// descriptor watches. The watch callback only decides, posts and narrows its
// watch; everything else happens in the handlers of what it posts.
#include "platform/base/socketselect.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netinet/tcp.h>
#include <unordered_map>

#include "platform/base/fdwatch.h"
#include "platform/base/messages.h"

namespace win::detail {
namespace {

struct Record {
    bool connectPending = false; // a connect's FD_CONNECT is still to come
    bool connected = false;
    bool listening = false;
    bool sendShut = false;
    bool everConnected = false;
    // The selection (watch 0: none).
    HWND hwnd = nullptr;
    UINT message = 0;
    long mask = 0;
    DWORD thread = 0;
    UINT_PTR watch = 0;
    std::uint64_t serial = 0;
    unsigned armed = 0;
    // Readiness seen while the read watch rests (see Rearm).
    unsigned restingReady = 0;
    // Enabled events; each is cleared when posted and set by its re-enabling call.
    bool readOn = false;
    bool writeOn = false;
    bool acceptOn = false;
    bool closeReported = false;
    // An error condition nothing was posted for: idle until the next call.
    bool quiet = false;
};

struct Table {
    std::mutex lock;
    std::unordered_map<SOCKET, Record> sockets;
    std::uint64_t nextSerial = 1;
};

Table& Sockets() {
    static Table* table = new Table;
    return *table;
}

struct WatchChange {
    UINT_PTR watch = 0;
    unsigned events = 0;
    bool apply = false;
};

unsigned Wanted(const Record& r) {
    if (!r.watch || r.quiet)
        return 0;
    if (r.connectPending)
        return FDW_WRITE;
    if (r.listening)
        return r.acceptOn && (r.mask & FD_ACCEPT) ? FDW_READ : 0;
    if (!r.connected)
        return 0;
    unsigned events = 0;
    if (r.readOn && !r.closeReported && (r.mask & (FD_READ | FD_CLOSE)))
        events |= FDW_READ;
    if (r.writeOn && (r.mask & FD_WRITE))
        events |= FDW_WRITE;
    return events;
}

// The watch still asks for reads that the socket does not want now.
bool Resting(const Record& r, unsigned wanted) {
    return r.connected && !r.connectPending && !r.listening && (r.armed & FDW_READ) && !(wanted & FDW_READ);
}

// Lock held. Only the selecting thread may change its watch; elsewhere the
// change waits for that thread's next event. A read interest that is only
// resting (FD_READ posted, no recv yet) stays in the watch: the handler's
// recv usually re-enables it before the loop looks again, which saves a
// disarm and a re-arm per event. Should readiness come while it rests,
// OnReady narrows the watch then (`exact`).
WatchChange Rearm(Record& r, bool exact = false) {
    WatchChange change;
    unsigned wanted = Wanted(r);
    if (!exact && Resting(r, wanted))
        wanted |= r.armed & FDW_READ;
    else
        r.restingReady = 0;
    if (wanted != r.armed && r.thread == GetCurrentThreadId()) {
        r.armed = wanted;
        change = WatchChange{r.watch, wanted, true};
    }
    return change;
}

void Apply(const WatchChange& change) {
    if (change.apply)
        SetFdWatchEvents(change.watch, change.events);
}

int PendingError(SOCKET s) {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    return WSAErrorFromErrno(error);
}

int Waiting(SOCKET s) {
    int waiting = 0;
    if (::ioctl(s, FIONREAD, &waiting) != 0)
        return 0;
    return waiting;
}

// Whether the peer's FIN (or a reset) has arrived while data is still held.
bool PeerClosed(SOCKET s, int* error) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return false;
    switch (info.tcpi_state) {
    case TCP_CLOSE_WAIT:
    case TCP_LAST_ACK:
    case TCP_CLOSING:
    case TCP_TIME_WAIT:
        *error = 0;
        return true;
    case TCP_CLOSE:
        *error = PendingError(s);
        return true;
    default:
        return false;
    }
}

void OnReady(SOCKET s, std::uint64_t serial, const std::shared_ptr<UINT_PTR>& self, unsigned ready) {
    struct Post {
        long event;
        int error;
    };
    Post posts[4];
    int count = 0;
    HWND hwnd = nullptr;
    UINT message = 0;
    WatchChange change;
    {
        Table& table = Sockets();
        std::unique_lock<std::mutex> lock(table.lock);
        auto it = table.sockets.find(s);
        if (it == table.sockets.end() || it->second.serial != serial) {
            // A selection that has moved on; its watch is ours to drop.
            lock.unlock();
            UnwatchFd(*self);
            return;
        }
        Record& r = it->second;
        hwnd = r.hwnd;
        message = r.message;
        // What the watch would ask for without resting reads: readiness
        // beyond it is not ours to report yet.
        const unsigned wanted = Wanted(r);
        bool narrow = false;
        if (Resting(r, wanted) && (ready & (FDW_READ | FDW_ERROR))) {
            // The loop looks once more before it dispatches what it took;
            // after that the readiness would only spin: narrow the watch.
            narrow = ++r.restingReady > 1;
            ready &= ~FDW_READ;
            if (!wanted)
                ready = 0;
        }
        if (r.connectPending) {
            if (ready & (FDW_WRITE | FDW_ERROR)) {
                int error = PendingError(s);
                r.connectPending = false;
                // A refused or unreachable peer fails the connect; a reset
                // means it was made and lost before we looked.
                bool reset = error == WSAECONNRESET;
                r.connected = error == 0 || reset;
                if (r.mask & FD_CONNECT)
                    posts[count++] = Post{FD_CONNECT, reset ? 0 : error};
                if (reset) {
                    r.closeReported = true;
                    if ((r.mask & FD_READ) && Waiting(s) > 0) {
                        posts[count++] = Post{FD_READ, 0};
                        r.readOn = false;
                    }
                    if (r.mask & FD_CLOSE)
                        posts[count++] = Post{FD_CLOSE, error};
                } else if (r.connected) {
                    r.readOn = true;
                    r.closeReported = false;
                    r.writeOn = true;
                    if ((r.mask & FD_WRITE) && (ready & FDW_WRITE)) {
                        posts[count++] = Post{FD_WRITE, 0};
                        r.writeOn = false;
                    }
                }
            }
        } else if (r.listening) {
            if ((ready & (FDW_READ | FDW_ERROR)) && r.acceptOn && (r.mask & FD_ACCEPT)) {
                posts[count++] = Post{FD_ACCEPT, 0};
                r.acceptOn = false;
            }
        } else if (r.connected) {
            bool closeNow = false;
            int closeError = 0;
            if ((wanted & FDW_READ) && (ready & (FDW_READ | FDW_ERROR))) {
                if (Waiting(s) > 0) {
                    if (r.readOn && (r.mask & FD_READ))
                        posts[count++] = Post{FD_READ, 0};
                    // Reported (or not wanted): rests until recv.
                    r.readOn = false;
                    closeNow = !r.closeReported && PeerClosed(s, &closeError);
                } else {
                    closeError = PendingError(s);
                    closeNow = true;
                }
            } else if ((ready & FDW_ERROR) && !r.closeReported) {
                closeError = PendingError(s);
                closeNow = closeError != 0;
            }
            if ((ready & FDW_WRITE) && r.writeOn && (r.mask & FD_WRITE)) {
                posts[count++] = Post{FD_WRITE, 0};
                r.writeOn = false;
            }
            if (closeNow && !r.closeReported) {
                r.closeReported = true;
                if (r.mask & FD_CLOSE)
                    posts[count++] = Post{FD_CLOSE, closeError};
            }
        }
        if (count == 0 && (ready & FDW_ERROR))
            r.quiet = true;
        change = Rearm(r, narrow);
    }
    Apply(change);
    for (int i = 0; i < count; ++i)
        PostMessage(hwnd, message, static_cast<WPARAM>(s),
                    WSAMAKESELECTREPLY(static_cast<unsigned>(posts[i].event), static_cast<unsigned>(posts[i].error)));
}

// Lock held: what an unselected socket is doing now.
void DeriveState(SOCKET s, Record& r) {
    if (r.connectPending)
        return;
    int accepting = 0;
    socklen_t length = sizeof accepting;
    r.listening = ::getsockopt(s, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &length) == 0 && accepting;
    SOCKADDR_STORAGE peer{};
    socklen_t peerLength = sizeof peer;
    r.connected = !r.listening && ::getpeername(s, reinterpret_cast<SOCKADDR*>(&peer), &peerLength) == 0;
}

// Runs `change` on the socket's record, if it has one, and re-arms.
template <class F>
void Update(SOCKET s, F&& change) {
    WatchChange watch;
    {
        Table& table = Sockets();
        std::lock_guard<std::mutex> lock(table.lock);
        auto it = table.sockets.find(s);
        if (it == table.sockets.end())
            return;
        change(it->second);
        watch = Rearm(it->second);
    }
    Apply(watch);
}

} // namespace

void NoteSocketCreated(SOCKET s) {
    Table& table = Sockets();
    std::lock_guard<std::mutex> lock(table.lock);
    table.sockets[s] = Record{};
}

void NoteSocketClosing(SOCKET s) {
    UINT_PTR watch = 0;
    {
        Table& table = Sockets();
        std::lock_guard<std::mutex> lock(table.lock);
        auto it = table.sockets.find(s);
        if (it == table.sockets.end())
            return;
        watch = it->second.watch;
        table.sockets.erase(it);
    }
    if (watch)
        UnwatchFd(watch);
}

void NoteConnectStarted(SOCKET s, bool blockingDone) {
    Update(s, [blockingDone](Record& r) {
        r.connectPending = !blockingDone;
        r.connected = blockingDone;
        r.everConnected = true;
        r.closeReported = false;
        r.quiet = false;
    });
}

void NoteListening(SOCKET s) {
    Update(s, [](Record& r) {
        r.listening = true;
        r.acceptOn = true;
        r.quiet = false;
    });
}

void NoteReceive(SOCKET s) {
    Update(s, [](Record& r) {
        r.readOn = true;
        r.quiet = false;
    });
}

void NoteSendBlocked(SOCKET s) {
    Update(s, [](Record& r) {
        r.writeOn = true;
        r.quiet = false;
    });
}

void NoteShutdown(SOCKET s, int how) {
    if (how == SD_SEND || how == SD_BOTH)
        Update(s, [](Record& r) { r.sendShut = true; });
}

int BrokenPipeError(SOCKET s) {
    Table& table = Sockets();
    std::lock_guard<std::mutex> lock(table.lock);
    auto it = table.sockets.find(s);
    if (it == table.sockets.end() || it->second.sendShut)
        return WSAESHUTDOWN;
    return it->second.everConnected ? WSAECONNRESET : WSAENOTCONN;
}

void NoteAccept(SOCKET listener, SOCKET accepted) {
    HWND hwnd = nullptr;
    UINT message = 0;
    long mask = 0;
    WatchChange watch;
    {
        Table& table = Sockets();
        std::lock_guard<std::mutex> lock(table.lock);
        auto it = table.sockets.find(listener);
        if (it != table.sockets.end()) {
            Record& r = it->second;
            r.acceptOn = true;
            r.quiet = false;
            watch = Rearm(r);
            if (r.watch && r.thread == GetCurrentThreadId()) {
                hwnd = r.hwnd;
                message = r.message;
                mask = r.mask;
            }
        }
        if (accepted != INVALID_SOCKET) {
            table.sockets[accepted].connected = true;
            table.sockets[accepted].everConnected = true;
        }
    }
    Apply(watch);
    if (accepted != INVALID_SOCKET && mask)
        WSAAsyncSelect(accepted, hwnd, message, mask);
}

bool IsSelected(SOCKET s) {
    Table& table = Sockets();
    std::lock_guard<std::mutex> lock(table.lock);
    auto it = table.sockets.find(s);
    return it != table.sockets.end() && it->second.watch != 0;
}

} // namespace win::detail

namespace win {

using namespace detail;

int WSAAsyncSelect(SOCKET s, HWND hwnd, UINT message, long events) {
    if (s < 0) {
        WSASetLastError(WSAENOTSOCK);
        return SOCKET_ERROR;
    }
    DWORD self = GetCurrentThreadId();
    if (events && GetWindowThreadProcessId(hwnd, nullptr) != self) {
        WSASetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    int flags = ::fcntl(s, F_GETFL);
    if (flags < 0 || ::fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0) {
        WSASetLastError(WSAErrorFromErrno(errno));
        return SOCKET_ERROR;
    }
    Table& table = Sockets();
    UINT_PTR oldWatch = 0;
    bool needWatch = false;
    WatchChange change;
    {
        std::lock_guard<std::mutex> lock(table.lock);
        Record& r = table.sockets[s];
        oldWatch = r.watch;
        if (!events) {
            r.hwnd = nullptr;
            r.message = 0;
            r.mask = 0;
            r.watch = 0;
            r.armed = 0;
        } else {
            DeriveState(s, r);
            r.hwnd = hwnd;
            r.message = message;
            r.mask = events;
            r.readOn = true;
            r.acceptOn = true;
            r.writeOn = r.connected;
            r.closeReported = false;
            r.quiet = false;
            needWatch = !r.watch || r.thread != self;
            if (!needWatch)
                change = Rearm(r);
        }
    }
    if (!events) {
        if (oldWatch)
            UnwatchFd(oldWatch);
        return 0;
    }
    Apply(change);
    if (!needWatch)
        return 0;
    // A watch of another thread drops itself on its next call.
    if (oldWatch)
        UnwatchFd(oldWatch);
    std::uint64_t serial = 0;
    {
        std::lock_guard<std::mutex> lock(table.lock);
        serial = table.nextSerial++;
    }
    auto watchId = std::make_shared<UINT_PTR>(0);
    UINT_PTR watch =
        WatchFd(s, 0, [s, serial, watchId](int, unsigned ready) { OnReady(s, serial, watchId, ready); });
    {
        std::lock_guard<std::mutex> lock(table.lock);
        Record& r = table.sockets[s];
        if (!watch) {
            r.watch = 0;
            r.mask = 0;
            r.hwnd = nullptr;
        } else {
            *watchId = watch;
            r.watch = watch;
            r.serial = serial;
            r.thread = self;
            r.armed = 0;
            change = Rearm(r);
        }
    }
    if (!watch) {
        WSASetLastError(WSAENOBUFS);
        return SOCKET_ERROR;
    }
    Apply(change);
    return 0;
}

} // namespace win
