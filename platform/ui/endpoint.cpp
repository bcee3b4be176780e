// Window endpoints over Unix-domain stream sockets. The listening socket and
// its connections are descriptor watches of the GUI thread, so requests are
// served by the loop that runs the window's messages; a connection answers
// once and is closed.
#include "platform/ui/endpoint.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <map>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/base/fdwatch.h"
#include "platform/base/folders.h"
#include "platform/base/messages.h"
#include "platform/base/process.h"
#include "platform/base/sync.h"
#include "platform/base/unixsocket.h"
#include "platform/ui/guithread.h"
#include "platform/ui/wnd.h"

namespace win {
namespace {

// Lets other processes show a window, send it WM_COPYDATA or pass it custom requests through a
// socket file named after window class and process id. A request is a 12-byte header (magic, kind,
// payload length) plus payload; the reply has the same header and an 8-byte result. On the serving
// side a listener accepts connections, OnConnectionReady gathers a whole request and Serve carries
// it out. Callers find an endpoint by class name and pass it to CallWindowEndpoint, which goes
// straight to Serve when the endpoint belongs to its own GUI thread. The listener map and the
// request handler have no lock.
struct Connection {
    int fd = -1;
    UINT_PTR watch = 0;
    std::vector<BYTE> buffer;
};

// Watch callbacks hold only the window handle and look the listener up again, so one that arrives
// after closing finds nothing. Connections are keyed by their descriptor.
struct Listener {
    HWND hwnd = nullptr;
    int fd = -1;
    UINT_PTR watch = 0;
    std::string path;
    std::map<int, std::unique_ptr<Connection>> connections;
};

// GUI thread only.
std::map<HWND, std::unique_ptr<Listener>>& Listeners() {
    // Never deleted, so the map stays usable while other statics are destroyed at exit.
    static auto* listeners = new std::map<HWND, std::unique_ptr<Listener>>;
    return *listeners;
}

EndpointRequestHandler& Handler() {
    static auto* handler = new EndpointRequestHandler;
    return *handler;
}

// Lowest byte first on any machine: 0x12345678 is stored as 78 56 34 12.
void Put32(std::vector<BYTE>& out, DWORD v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

// The caller guarantees four readable bytes. The casts come before the shifts because a byte
// promoted to int could overflow at << 24.
DWORD Get32(const BYTE* p) {
    return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}

// Kind lies at offset 4, length at 8 and the payload at 12, so a 4-byte payload makes a 16-byte
// frame.
std::vector<BYTE> Frame(DWORD kind, const std::vector<BYTE>& payload) {
    std::vector<BYTE> out;
    Put32(out, kEndpointMagic);
    Put32(out, kind);
    Put32(out, static_cast<DWORD>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Malformed payloads answer 0, the same value a window may return itself. The two built-in kinds
// never reach the request handler.
LONGLONG Serve(HWND hwnd, DWORD kind, const std::vector<BYTE>& payload) {
    if (kind == kEndpointShow) {
        if (payload.size() != 4)
            return 0;
        int cmd = static_cast<int>(Get32(payload.data()));
        ShowWindow(hwnd, cmd);
        SetForegroundWindow(hwnd);
        return 1;
    }
    if (kind == kEndpointCopyData) {
        if (payload.size() < 12)
            return 0;
        // The payload starts with flags and the two halves of dwData, 12 bytes in all; a 17-byte
        // payload therefore carries 5 bytes of data.
        DWORD flags = Get32(payload.data());
        ULONG_PTR dwData = ULONG_PTR(Get32(payload.data() + 4)) | ULONG_PTR(Get32(payload.data() + 8)) << 32;
        const std::size_t size = payload.size() - 12;
        // At least one byte, so that a record with empty data still points at storage.
        std::vector<BYTE> data(std::max<std::size_t>(size, 1), 0);
        std::copy(payload.begin() + 12, payload.end(), data.begin());
        COPYDATASTRUCT record;
        record.dwData = dwData;
        record.cbData = static_cast<DWORD>(size);
        // Bit 1 tells a null data pointer from empty data, and bit 0 tells a null record from an
        // empty one. The data lives only until SendMessage returns, so the receiver must copy what
        // it keeps.
        record.lpData = (flags & 2) ? data.data() : nullptr;
        return SendMessage(hwnd, WM_COPYDATA, 0, (flags & 1) ? reinterpret_cast<LPARAM>(&record) : 0);
    }
    // Called through a copy, so a handler may replace itself with SetEndpointRequestHandler while
    // it runs.
    EndpointRequestHandler handler = Handler();
    return handler ? handler(hwnd, kind, payload) : 0;
}

// The watch goes before the descriptor: once closed, the number can be given to another file,
// which would then be watched by mistake. References to the Connection are dead afterwards.
void CloseConnection(Listener& listener, int fd) {
    auto it = listener.connections.find(fd);
    if (it == listener.connections.end())
        return;
    UnwatchFd(it->second->watch);
    ::close(fd);
    listener.connections.erase(it);
}

// Reads one chunk per wake-up and returns until the request is complete. With a 5000-byte payload
// the frame has 5012 bytes, so at least two reads are needed: 4096 and then 916.
void OnConnectionReady(HWND hwnd, int fd) {
    auto found = Listeners().find(hwnd);
    if (found == Listeners().end())
        return;
    Listener& listener = *found->second;
    auto it = listener.connections.find(fd);
    if (it == listener.connections.end())
        return;
    Connection& c = *it->second;
    BYTE chunk[4096];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    // Zero means the peer hung up, as FindWindowEndpoints does after its probe. EAGAIN and EINTR
    // leave the connection waiting.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        CloseConnection(listener, fd);
        return;
    }
    if (n < 0)
        return;
    c.buffer.insert(c.buffer.end(), chunk, chunk + n);
    if (c.buffer.size() < 12)
        return;
    DWORD length = Get32(c.buffer.data() + 8);
    // Checked as soon as the header is in, so an oversized length is refused before its payload is
    // collected.
    if (Get32(c.buffer.data()) != kEndpointMagic || length > kEndpointMaxPayload) {
        CloseConnection(listener, fd);
        return;
    }
    // Widened before adding, so the sum cannot wrap at 32 bits.
    if (c.buffer.size() < 12 + std::size_t(length))
        return;
    DWORD kind = Get32(c.buffer.data() + 4);
    std::vector<BYTE> payload(c.buffer.begin() + 12, c.buffer.begin() + 12 + length);
    // The handler may close this endpoint: keep nothing of it across the call.
    LONGLONG result = Serve(hwnd, kind, payload);
    std::vector<BYTE> answer;
    for (int i = 0; i < 8; ++i)
        answer.push_back(static_cast<BYTE>(static_cast<unsigned long long>(result) >> (8 * i)));
    std::vector<BYTE> reply = Frame(kind | kEndpointReplyBit, answer);
    ::send(fd, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    found = Listeners().find(hwnd);
    if (found != Listeners().end())
        CloseConnection(*found->second, fd);
    else
        ::close(fd);
}

// Takes all pending connections in one wake-up. The listening socket must be non-blocking, or the
// accept after the last one would stall the GUI thread.
void OnListenerReady(HWND hwnd) {
    auto found = Listeners().find(hwnd);
    if (found == Listeners().end())
        return;
    Listener& listener = *found->second;
    for (;;) {
        int fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        // A peer that fails the check is dropped before anything is read from it.
        if (!PeerIsSameUser(fd)) {
            ::close(fd);
            continue;
        }
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->watch = WatchFd(fd, FDW_READ, [hwnd](int ready, unsigned) { OnConnectionReady(hwnd, ready); });
        if (!c->watch) {
            ::close(fd);
            continue;
        }
        listener.connections.emplace(fd, std::move(c));
    }
}

// "<class>.<pid>.sock" → pid; 0 when the name is not of the class.
DWORD PidOfName(const std::string& name, const std::string& className) {
    // For class "Main", "Main.1234.sock" gives 1234, while "Main.Sub.12.sock" leaves "Sub.12" as
    // the number part and gives 0.
    const std::string suffix = ".sock";
    if (name.size() <= className.size() + 1 + suffix.size() || name.compare(0, className.size(), className) != 0 ||
        name[className.size()] != '.' || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return 0;
    std::string digits = name.substr(className.size() + 1, name.size() - className.size() - 1 - suffix.size());
    // Ten digits are the length of the largest 32-bit value, 4294967295. Testing for digits first
    // keeps std::stoul from throwing on other text.
    if (digits.empty() || digits.size() > 10 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    return static_cast<DWORD>(std::stoul(digits));
}

// The name becomes part of a file name, and a slash would move the socket to another directory.
bool ValidClassName(const std::string& className) {
    return !className.empty() && className.find('/') == std::string::npos && className != "." && className != "..";
}

} // namespace

std::string WindowEndpointFolder() {
    return PrivateRuntimeFolder("win");
}

// A window has at most one endpoint; a second call for the same handle fails.
bool OpenWindowEndpoint(HWND hwnd, const std::string& className) {
    if (!hwnd || !ValidClassName(className) || Listeners().count(hwnd))
        return false;
    std::string folder = WindowEndpointFolder();
    if (folder.empty())
        return false;
    std::string path = folder + "/" + className + "." + std::to_string(::getpid()) + ".sock";
    sockaddr_un address;
    if (!MakeUnixAddress(path, address))
        return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Bound and listening under a name no finder looks at, then renamed into
    // place: a finder that met the socket between bind and listen would take
    // its refused connect for a dead program and delete the live endpoint.
    std::string pending = folder + "/." + className + "." + std::to_string(::getpid()) + ".new";
    sockaddr_un pendingAddress;
    if (!MakeUnixAddress(pending, pendingAddress)) {
        ::close(fd);
        return false;
    }
    ::unlink(pending.c_str());
    // A leftover pending file is removed first because bind fails on an existing name. The mode is
    // set before the rename, so finders meet the socket with its final permissions, and the rename
    // replaces an old file at the path in one step.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&pendingAddress), sizeof pendingAddress) != 0 ||
        ::listen(fd, 16) != 0 || ::chmod(pending.c_str(), 0600) != 0 || ::rename(pending.c_str(), path.c_str()) != 0) {
        ::unlink(pending.c_str());
        ::close(fd);
        return false;
    }
    auto listener = std::make_unique<Listener>();
    listener->hwnd = hwnd;
    listener->fd = fd;
    listener->path = path;
    listener->watch = WatchFd(fd, FDW_READ, [hwnd](int, unsigned) { OnListenerReady(hwnd); });
    // The socket is already in place under its public name, so failure has to remove that file as
    // well.
    if (!listener->watch) {
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    Listeners().emplace(hwnd, std::move(listener));
    return true;
}

// The listener leaves the map first, so lookups no longer find it while its descriptors are
// closed. Each watch is removed before its descriptor. An unknown handle is ignored.
void CloseWindowEndpoint(HWND hwnd) {
    auto it = Listeners().find(hwnd);
    if (it == Listeners().end())
        return;
    std::unique_ptr<Listener> listener = std::move(it->second);
    Listeners().erase(it);
    for (auto& [fd, c] : listener->connections) {
        UnwatchFd(c->watch);
        ::close(fd);
    }
    UnwatchFd(listener->watch);
    ::close(listener->fd);
    ::unlink(listener->path.c_str());
}

// Returns live endpoints in ascending order of process id, and deletes socket files that nobody
// serves. Names are collected before the directory is closed, so the deletions do not disturb the
// listing.
std::vector<WindowEndpoint> FindWindowEndpoints(const std::string& className) {
    std::vector<WindowEndpoint> found;
    if (!ValidClassName(className))
        return found;
    std::string folder = WindowEndpointFolder();
    if (folder.empty())
        return found;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return found;
    std::vector<std::pair<DWORD, std::string>> names;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (DWORD pid = PidOfName(name, className))
            names.emplace_back(pid, folder + "/" + name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (auto& [pid, path] : names) {
        if (pid == static_cast<DWORD>(::getpid()) && IsGuiThread()) {
            // Ours, on the thread that serves it: a connection would wait on
            // ourselves, and the listeners say whether it is live.
            const std::string& ours = path; // clang 14 cannot capture a structured binding
            bool live = std::any_of(Listeners().begin(), Listeners().end(),
                                    [&](const auto& l) { return l.second->path == ours; });
            // Such a file can remain from an earlier process that had the same id.
            if (!live) {
                ::unlink(path.c_str());
                continue;
            }
            found.push_back({pid, className, path});
            continue;
        }
        // Connecting is only a test for life; nothing is sent.
        int fd = ConnectUnixSocket(path, SOCK_STREAM);
        if (fd < 0) {
            // Only these two errors show that no listener is there. After another error the
            // endpoint is left out of the result, but its file stays.
            if (errno == ECONNREFUSED || errno == ENOENT)
                ::unlink(path.c_str()); // nobody listens any more
            continue;
        }
        ::close(fd);
        found.push_back({pid, className, path});
    }
    return found;
}

// TRUE means that an answer arrived, even if the result is 0. On FALSE the result is 0. The
// timeout covers the wait for the answer, counted from the end of sending; a direct call on the
// GUI thread does not use it.
BOOL CallWindowEndpoint(const WindowEndpoint& endpoint, DWORD kind, const std::vector<BYTE>& payload,
                        LONGLONG* result, DWORD timeoutMs) {
    if (result)
        *result = 0;
    if (payload.size() > kEndpointMaxPayload)
        return FALSE;
    if (endpoint.processId == static_cast<DWORD>(::getpid()) && IsGuiThread()) {
        // A window of our own GUI thread: a connection would wait on ourselves.
        for (auto& [hwnd, listener] : Listeners()) {
            if (listener->path == endpoint.path) {
                // The loop must end right after this call, since the handler may close the
                // endpoint and so invalidate the iteration.
                LONGLONG r = Serve(hwnd, kind, payload);
                if (result)
                    *result = r;
                return TRUE;
            }
        }
        return FALSE;
    }
    int fd = ConnectUnixSocket(endpoint.path, SOCK_STREAM);
    if (fd < 0)
        return FALSE;
    std::vector<BYTE> request = Frame(kind, payload);
    std::size_t sent = 0;
    // A send may take only part of the request. MSG_NOSIGNAL turns a vanished peer into an error
    // instead of a SIGPIPE that could end the process.
    while (sent < request.size()) {
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            return FALSE;
        }
        sent += std::size_t(n);
    }
    std::vector<BYTE> answer;
    DWORD start = GetTickCount();
    // Twenty bytes are the 12-byte header and the 8-byte result.
    while (answer.size() < 20) {
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it
        // gives 32. The test below keeps the remaining time from going below zero.
        DWORD elapsed = GetTickCount() - start;
        if (elapsed >= timeoutMs)
            break;
        // Like a send to another thread: what other threads send to us is
        // served meanwhile, so engines are not held up by a slow peer.
        short ready = WaitForDescriptorServingSent(fd, POLLIN, timeoutMs - elapsed);
        if (ready == 0)
            break;
        BYTE chunk[64];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        answer.insert(answer.end(), chunk, chunk + n);
    }
    ::close(fd);
    // The reply must repeat the request's kind with the reply bit set and announce exactly eight
    // bytes.
    if (answer.size() < 20 || Get32(answer.data()) != kEndpointMagic ||
        Get32(answer.data() + 4) != (kind | kEndpointReplyBit) || Get32(answer.data() + 8) != 8)
        return FALSE;
    unsigned long long value = 0;
    for (int i = 0; i < 8; ++i)
        value |= static_cast<unsigned long long>(answer[12 + i]) << (8 * i);
    if (result)
        *result = static_cast<LONGLONG>(value);
    return TRUE;
}

// Serve answers 1 after showing the window, so FALSE covers both a failed call and a refused
// request.
BOOL ShowWindowEndpoint(const WindowEndpoint& endpoint, int showCmd) {
    std::vector<BYTE> payload;
    Put32(payload, static_cast<DWORD>(showCmd));
    LONGLONG result = 0;
    return CallWindowEndpoint(endpoint, kEndpointShow, payload, &result) && result != 0;
}

// A return of 0 may be the window's own answer or a failed call; only delivered tells them apart.
// The 12-byte prefix counts towards the payload limit, so the data may have at most
// kEndpointMaxPayload - 12 bytes.
LRESULT SendCopyData(const WindowEndpoint& endpoint, const COPYDATASTRUCT* record, BOOL* delivered,
                     DWORD timeoutMs) {
    std::vector<BYTE> payload;
    DWORD flags = 0;
    if (record)
        flags |= 1;
    if (record && record->lpData)
        flags |= 2;
    ULONG_PTR dwData = record ? record->dwData : 0;
    Put32(payload, flags);
    Put32(payload, static_cast<DWORD>(static_cast<unsigned long long>(dwData)));
    Put32(payload, static_cast<DWORD>(static_cast<unsigned long long>(dwData) >> 32));
    if (flags & 2) {
        const BYTE* data = static_cast<const BYTE*>(record->lpData);
        payload.insert(payload.end(), data, data + record->cbData);
    }
    LONGLONG result = 0;
    BOOL ok = CallWindowEndpoint(endpoint, kEndpointCopyData, payload, &result, timeoutMs);
    if (delivered)
        *delivered = ok;
    return ok ? static_cast<LRESULT>(result) : 0;
}

// Picks the endpoint with the lowest process id when several programs serve the class. On FALSE
// the output is left unchanged.
BOOL FindWindowEndpoint(const std::string& className, WindowEndpoint* endpoint) {
    std::vector<WindowEndpoint> found = FindWindowEndpoints(className);
    if (found.empty())
        return FALSE;
    if (endpoint)
        *endpoint = found.front();
    return TRUE;
}

// The terminating zero is sent too: "abc" arrives with cbData 4.
LRESULT SendCopyDataText(const WindowEndpoint& endpoint, const std::string& text, BOOL* delivered) {
    std::vector<char> data(text.begin(), text.end());
    data.push_back('\0');
    COPYDATASTRUCT record;
    record.cbData = static_cast<DWORD>(data.size());
    record.lpData = data.data();
    return SendCopyData(endpoint, &record, delivered);
}

// A process counts as ready when one of its endpoints, of any class, accepts a connection. Each
// pass checks endpoints, then the process's end, then the time, so a timeout of 0 still makes one
// full check. Passes are 20 ms apart.
DWORD WaitForInputIdle(DWORD processId, DWORD timeoutMs) {
    // The leading dot keeps process 234 from matching "Main.1234.sock".
    const std::string suffix = "." + std::to_string(processId) + ".sock";
    const DWORD start = GetTickCount();
    for (;;) {
        std::string folder = WindowEndpointFolder();
        if (DIR* dir = folder.empty() ? nullptr : ::opendir(folder.c_str())) {
            std::vector<std::string> paths;
            while (dirent* entry = ::readdir(dir)) {
                std::string name = entry->d_name;
                if (name.size() > suffix.size() && name[0] != '.' &&
                    name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                    paths.push_back(folder + "/" + name);
            }
            ::closedir(dir);
            // Sockets that refuse are passed over here, not deleted as in FindWindowEndpoints.
            for (const std::string& path : paths) {
                int fd = ConnectUnixSocket(path, SOCK_STREAM);
                if (fd >= 0) {
                    ::close(fd);
                    return WAIT_OBJECT_0;
                }
            }
        }
        DWORD code = 0;
        // If the exit code cannot be read, waiting goes on until the timeout.
        if (GetExitCodeProcess(processId, &code) && code != STILL_ACTIVE)
            return WAIT_FAILED;
        if (GetTickCount() - start >= timeoutMs)
            return WAIT_TIMEOUT;
        ::usleep(20 * 1000);
    }
}

// Replaces the previous handler. With an empty one, kinds other than show and copy-data are
// answered with 0.
void SetEndpointRequestHandler(EndpointRequestHandler handler) {
    Handler() = std::move(handler);
}

} // namespace win
