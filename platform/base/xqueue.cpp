// CXQueue over a Unix-domain packet socket: the server's service thread
// accepts writers, checks their user, queues each message while there is
// room and answers one byte; reads take from that queue.
#include "platform/base/xqueue.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/base/folders.h"
#include "platform/base/messages.h"
#include "platform/base/unixsocket.h"

namespace win {
namespace {

// Carries messages from client processes to one server over a Unix-domain packet socket. A
// client's Write opens a connection, sends one packet and waits for a one-byte answer; the
// server's service thread runs Serve, which accepts connections and hands readable ones to
// TakeMessage. That method charges the message's blocks against the room and queues it, and Read
// later takes it out and gives the blocks back. The queue, its block count and the next id are
// shared by the service and reader threads under m_lock, with m_arrived waking a waiting reader.
constexpr BYTE kAccepted = 0;
constexpr BYTE kRefusedFull = 1;
constexpr std::size_t kHeader = 4; // writer's thread id

// The name becomes part of a file name. Excluding slashes and dots keeps the path inside the
// channel folder, and the 64-character limit keeps it short, as socket addresses hold only short
// paths.
bool ValidName(const char* name) {
    if (!name || !*name || std::strlen(name) > 64)
        return false;
    for (const char* p = name; *p; ++p) {
        char c = *p;
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    }
    return true;
}

std::string ChannelFolder() {
    return PrivateRuntimeFolder("xqueue");
}

// Reads the low byte first, the reverse of the loop in Write: bytes 78 56 34 12 give 0x12345678.
DWORD Get32(const BYTE* p) {
    return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}

} // namespace

CXQueue::CXQueue() = default;

CXQueue::~CXQueue() {
    Close();
}

// An empty result means either a bad name or no folder; Create calls ValidName again to tell the
// two apart.
std::string CXQueue::ChannelPath(const char* name) {
    if (!ValidName(name))
        return {};
    std::string folder = ChannelFolder();
    if (folder.empty())
        return {};
    return folder + "/XQueue_" + name + ".sock";
}

LONG CXQueue::Create(const char* name, std::size_t blocks, std::size_t blockSize) {
    if (m_bOpen || blocks == 0 || blockSize == 0 || blocks > (1u << 20) || blockSize > kXQueueMaxMessage)
        return XQUEUE_ERROR_PARAMETER;
    std::string path = ChannelPath(name);
    if (path.empty())
        return ValidName(name) ? XQUEUE_ERROR_CREATE_FAILED : XQUEUE_ERROR_PARAMETER;
    // A successful connection proves that a server is listening. That server sees a connection
    // closed without a packet, which its TakeMessage discards.
    int probe = ConnectUnixSocket(path, SOCK_SEQPACKET);
    if (probe >= 0) {
        ::close(probe);
        return XQUEUE_ERROR_ALREADY_EXISTS;
    }
    // A refused connection means that the socket file exists but nobody listens on it. After other
    // errors the file stays and bind decides.
    if (errno == ECONNREFUSED)
        ::unlink(path.c_str()); // left behind by a server that died
    sockaddr_un address;
    if (!MakeUnixAddress(path, address))
        return XQUEUE_ERROR_CREATE_FAILED;
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return XQUEUE_ERROR_CREATE_FAILED;
    // The socket gets its mode before anyone can reach it.
    mode_t old = ::umask(0177);
    // The mask 0177 leaves mode 0600. It applies to the whole process, so it is restored
    // immediately after bind.
    int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::umask(old);
    if (bound != 0) {
        // Saved first because close may overwrite errno. EADDRINUSE here means the path was still
        // taken, for example by a server that bound it after the probe.
        int error = errno;
        ::close(fd);
        return error == EADDRINUSE ? XQUEUE_ERROR_ALREADY_EXISTS : XQUEUE_ERROR_CREATE_FAILED;
    }
    if (::listen(fd, 32) != 0 || ::pipe2(m_wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(fd);
        ::unlink(path.c_str());
        return XQUEUE_ERROR_CREATE_FAILED;
    }
    m_listenFd = fd;
    m_strPath = path;
    m_nBlocks = blocks;
    m_nBlockSize = blockSize;
    m_bOpen = true;
    m_bServer = true;
    // Started last: the service thread reads the descriptors and block limits without a lock, so
    // they must be set before it exists and stay unchanged until Close has joined it.
    m_serviceThread = std::thread([this] { Serve(); });
    return XQUEUE_ERROR_SUCCESS;
}

LONG CXQueue::Open(const char* name) {
    if (m_bOpen)
        return XQUEUE_ERROR_PARAMETER;
    std::string path = ChannelPath(name);
    if (path.empty())
        return XQUEUE_ERROR_PARAMETER;
    // The connection is only a test. Each Write connects anew, so an open client holds no
    // descriptor between messages.
    int fd = ConnectUnixSocket(path, SOCK_SEQPACKET);
    if (fd < 0)
        return XQUEUE_ERROR_NOT_FOUND;
    ::close(fd);
    m_strPath = path;
    m_bOpen = true;
    m_bServer = false;
    return XQUEUE_ERROR_SUCCESS;
}

void CXQueue::Close() {
    if (!m_bOpen)
        return;
    if (m_bServer) {
        // One byte makes the pipe readable, which ends the endless poll in Serve. Nobody needs to
        // read it, as the pipe is closed below.
        BYTE b = 1;
        (void)!::write(m_wakeFds[1], &b, 1);
        // The join comes before the closes, so the service thread cannot poll a closed descriptor,
        // or one whose number has been reused.
        if (m_serviceThread.joinable())
            m_serviceThread.join();
        ::close(m_listenFd);
        ::close(m_wakeFds[0]);
        ::close(m_wakeFds[1]);
        m_listenFd = m_wakeFds[0] = m_wakeFds[1] = -1;
        ::unlink(m_strPath.c_str());
        std::lock_guard<std::mutex> lock(m_lock);
        m_messages.clear();
        m_nUsedBlocks = 0;
    }
    m_bOpen = false;
    m_bServer = false;
    m_strPath.clear();
}

LONG CXQueue::Write(const void* data, std::size_t size, DWORD timeoutMs) {
    if (!m_bOpen || m_bServer || !data || size == 0 || size > kXQueueMaxMessage)
        return XQUEUE_ERROR_PARAMETER;
    int fd = ConnectUnixSocket(m_strPath, SOCK_SEQPACKET);
    if (fd < 0)
        return XQUEUE_ERROR_NOT_FOUND;
    // One packet holds four bytes of thread id, low byte first, and then the message; a 10-byte
    // message makes a 14-byte packet.
    std::vector<BYTE> packet(kHeader + size);
    DWORD thread = GetCurrentThreadId();
    for (int i = 0; i < 4; ++i)
        packet[std::size_t(i)] = static_cast<BYTE>(thread >> (8 * i));
    std::memcpy(packet.data() + kHeader, data, size);
    if (::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(packet.size())) {
        ::close(fd);
        return XQUEUE_ERROR_NOT_FOUND;
    }
    pollfd p{fd, POLLIN, 0};
    int r;
    // Capping the time-out keeps the cast from going negative, which poll would take as waiting
    // forever: 0xFFFFFFFF becomes 0x7FFFFFFF, about 24 days.
    do
        r = ::poll(&p, 1, static_cast<int>(std::min<DWORD>(timeoutMs, 0x7FFFFFFF)));
    while (r < 0 && errno == EINTR);
    LONG result = XQUEUE_ERROR_TIMEOUT;
    if (r > 0) {
        BYTE answer = 0xFF;
        ssize_t n = ::recv(fd, &answer, 1, 0);
        // No byte means the server closed the connection without answering, as when it shuts down,
        // and this is reported like a missing server.
        if (n == 1)
            result = answer == kAccepted ? XQUEUE_ERROR_SUCCESS : XQUEUE_ERROR_QUEUE_FULL;
        else
            result = XQUEUE_ERROR_NOT_FOUND;
    }
    ::close(fd);
    return result;
}

LONG CXQueue::Write(const char* text, DWORD timeoutMs) {
    if (!text)
        return XQUEUE_ERROR_PARAMETER;
    // Counts the terminating NUL, so "abc" is sent as 4 bytes and even an empty text is a valid
    // message.
    return Write(text, std::strlen(text) + 1, timeoutMs);
}

void CXQueue::Serve() {
    std::vector<int> clients;
    for (;;) {
        std::vector<pollfd> fds;
        // The poll list is rebuilt each round in fixed order: wake pipe, listening socket, then
        // the clients from index 2.
        fds.push_back({m_wakeFds[0], POLLIN, 0});
        fds.push_back({m_listenFd, POLLIN, 0});
        for (int c : clients)
            fds.push_back({c, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents)
            break;
        std::vector<int> keep;
        for (std::size_t i = 2; i < fds.size(); ++i) {
            // POLLIN is tested first, so a packet from a writer that has already hung up is still
            // read. TakeMessage closes the descriptor, so it must not go into keep.
            if (fds[i].revents & POLLIN)
                TakeMessage(fds[i].fd); // answers and is done with it
            else if (fds[i].revents)
                ::close(fds[i].fd);
            else {
                keep.push_back(fds[i].fd);
                continue;
            }
        }
        clients = std::move(keep);
        if (fds[1].revents & POLLIN) {
            for (;;) {
                // The listening socket does not block, so the loop drains all pending connections
                // and stops when accept4 fails.
                int c = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (c < 0)
                    break;
                // Turns away other users before any data is read, and limits how many silent
                // connections can be held open at once.
                if (!PeerIsSameUser(c) || clients.size() >= 256) {
                    ::close(c);
                    continue;
                }
                clients.push_back(c);
            }
        }
    }
    for (int c : clients)
        ::close(c);
}

void CXQueue::TakeMessage(int fd) {
    // The extra byte exposes oversized packets: recv cuts a packet to the buffer, so one above the
    // limit fills that byte and fails the size test instead of passing as a shortened message.
    std::vector<BYTE> packet(kHeader + kXQueueMaxMessage + 1);
    ssize_t n = ::recv(fd, packet.data(), packet.size(), 0);
    if (n <= static_cast<ssize_t>(kHeader) || static_cast<std::size_t>(n) > kHeader + kXQueueMaxMessage) {
        ::close(fd); // not a message of ours, or a probe that only connected
        return;
    }
    Message m;
    m.threadId = Get32(packet.data());
    m.data.assign(packet.begin() + kHeader, packet.begin() + n);
    // Rounds up: with 64-byte blocks, 100 bytes take (100 + 63) / 64 = 2 blocks.
    m.blocks = (m.data.size() + m_nBlockSize - 1) / m_nBlockSize;
    BYTE answer = kRefusedFull;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // With 4 blocks and 3 in use, a 2-block message is refused but a 1-block one fits. A
        // message needing more than m_nBlocks is refused even when the queue is empty.
        if (m_nUsedBlocks + m.blocks <= m_nBlocks) {
            m.id = m_nNextId++;
            m_nUsedBlocks += m.blocks;
            m_messages.push_back(std::move(m));
            answer = kAccepted;
        }
    }
    if (answer == kAccepted)
        m_arrived.notify_all();
    ::send(fd, &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
}

bool CXQueue::WaitLocked(std::unique_lock<std::mutex>& lock, DWORD timeoutMs) {
    // The wait releases the lock, so TakeMessage can queue meanwhile. The predicate returns at
    // once if a message is already there and ignores spurious wake-ups.
    return m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !m_messages.empty(); });
}

LONG CXQueue::WaitForQueueWrite(DWORD timeoutMs) {
    if (!m_bOpen || !m_bServer)
        return XQUEUE_ERROR_PARAMETER;
    std::unique_lock<std::mutex> lock(m_lock);
    // Only reports that a message waits; it stays queued for Read.
    return WaitLocked(lock, timeoutMs) ? XQUEUE_ERROR_SUCCESS : XQUEUE_ERROR_TIMEOUT;
}

std::size_t CXQueue::GetUsedBlocks() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_nUsedBlocks;
}

LONG CXQueue::Read(void* buffer, std::size_t* size, DWORD* messageId, DWORD* threadId, DWORD timeoutMs) {
    if (!m_bOpen || !m_bServer || !size)
        return XQUEUE_ERROR_PARAMETER;
    std::unique_lock<std::mutex> lock(m_lock);
    if (!WaitLocked(lock, timeoutMs))
        return XQUEUE_ERROR_NO_MESSAGE;
    Message& next = m_messages.front();
    // A size query removes nothing, so the caller can allocate a buffer and call again for the
    // same message.
    if (!buffer) {
        *size = next.data.size();
        return XQUEUE_ERROR_SUCCESS;
    }
    // The capacity is saved before *size is overwritten, so the caller learns the real size even
    // when the message does not fit.
    std::size_t capacity = *size;
    *size = next.data.size();
    LONG result = XQUEUE_ERROR_SUCCESS;
    if (next.data.size() > capacity)
        result = XQUEUE_ERROR_BUFFER_TOO_SMALL;
    else
        std::memcpy(buffer, next.data.data(), next.data.size());
    if (messageId)
        *messageId = next.id;
    if (threadId)
        *threadId = next.threadId;
    // Reached for a message that was too large as well: it leaves the queue and its blocks are
    // free for new writes.
    m_nUsedBlocks -= next.blocks;
    m_messages.pop_front();
    return result;
}

} // namespace win
