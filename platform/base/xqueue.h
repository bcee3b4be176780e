// CXQueue: a named message channel between the user's processes. One
// process creates it as the server with a number of blocks of a block size
// (the room it holds); any number of clients open it by name and write
// messages, which the server reads in the order they arrived.
//
// Model: the server listens on the Unix-domain socket
// "XQueue_<name>.sock" in the per-user folder $XDG_RUNTIME_DIR/harborline/
// xqueue (0700, socket 0600); both sides check the peer's user
// (SO_PEERCRED), so no other user can write to or answer for a channel. A
// write is one packet (the writer's thread id, then the message) on a
// connection of its own; the server answers with one byte once the message
// is queued (or refused because the room is used up), so a writer knows
// within its time-out whether its message was taken. A service thread of
// the server takes messages in while its owner is busy; a message takes
// ceil(size / block size) blocks until it is read.
//
// Threads: a server's reads may run on any one thread (the channel's reader
// thread); Create, Open, Close and the destructor on the owner's.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/export.h"
#include "platform/base/types.h"

namespace win {

// Results of the channel calls: 0 is success.
constexpr LONG XQUEUE_ERROR_SUCCESS = 0;
constexpr LONG XQUEUE_ERROR_PARAMETER = 1;       // bad name, size or state
constexpr LONG XQUEUE_ERROR_CREATE_FAILED = 2;   // socket or folder could not be made
constexpr LONG XQUEUE_ERROR_ALREADY_EXISTS = 3;  // another server runs under the name
constexpr LONG XQUEUE_ERROR_NOT_FOUND = 4;       // no server under the name
constexpr LONG XQUEUE_ERROR_TIMEOUT = 5;         // nothing within the time-out
constexpr LONG XQUEUE_ERROR_QUEUE_FULL = 6;      // the server's room is used up
constexpr LONG XQUEUE_ERROR_NO_MESSAGE = 7;      // nothing to read
constexpr LONG XQUEUE_ERROR_BUFFER_TOO_SMALL = 8; // the message was dropped: it did not fit

// The largest message a channel carries, whatever its room.
constexpr std::size_t kXQueueMaxMessage = 64 * 1024;

class HRBL_BASE_API CXQueue {
public:
    CXQueue();
    // Closes the channel.
    ~CXQueue();
    CXQueue(const CXQueue&) = delete;
    CXQueue& operator=(const CXQueue&) = delete;

    // Server: makes the channel with room for blocks × blockSize bytes.
    LONG Create(const char* name, std::size_t blocks, std::size_t blockSize);
    // Client: checks that a server runs under the name.
    LONG Open(const char* name);
    // Stops serving (a server's unread messages are dropped) or forgets the
    // name (client).
    void Close();
    bool IsOpen() const { return m_bOpen; }
    bool IsServer() const { return m_bServer; }

    // Client: one message; 0 once the server has queued it.
    LONG Write(const void* data, std::size_t size, DWORD timeoutMs);
    // Client: a NUL-terminated text with its NUL.
    LONG Write(const char* text, DWORD timeoutMs);

    // Server: 0 as soon as a message waits (at once when one does).
    LONG WaitForQueueWrite(DWORD timeoutMs);
    // Server: blocks held by unread messages.
    std::size_t GetUsedBlocks();
    // Server: with buffer null, *size gets the size of the next message.
    // Otherwise *size is the buffer's capacity on entry and the message's
    // size on return; a message larger than the capacity is dropped
    // (XQUEUE_ERROR_BUFFER_TOO_SMALL), so it cannot stop the channel.
    // messageId and threadId may be null.
    LONG Read(void* buffer, std::size_t* size, DWORD* messageId, DWORD* threadId, DWORD timeoutMs);

    // The window told about the channel (kept for its owner).
    void SetNotificationWindow(HWND hwnd) { m_hNotify = hwnd; }
    HWND GetNotificationWindow() const { return m_hNotify; }

    // The socket path behind a channel name (empty for a bad name).
    static std::string ChannelPath(const char* name);

private:
    struct Message {
        std::vector<BYTE> data;
        DWORD id = 0;
        DWORD threadId = 0;
        std::size_t blocks = 0;
    };

    void Serve();
    void TakeMessage(int fd);
    // Waits for a message; lock held. False on time-out.
    bool WaitLocked(std::unique_lock<std::mutex>& lock, DWORD timeoutMs);

    bool m_bOpen = false;
    bool m_bServer = false;
    std::string m_strPath;
    HWND m_hNotify = nullptr;
    int m_listenFd = -1;
    int m_wakeFds[2] = {-1, -1};
    std::size_t m_nBlocks = 0;
    std::size_t m_nBlockSize = 0;
    std::thread m_serviceThread;

    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::deque<Message> m_messages; // m_lock
    std::size_t m_nUsedBlocks = 0;  // m_lock
    DWORD m_nNextId = 1;            // m_lock
};

} // namespace win
