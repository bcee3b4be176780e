// The instance channel: order, ids, room, sizes, time-outs, the owner-only
// socket, and a server that died leaving its socket behind.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/base/messages.h"
#include "platform/base/xqueue.h"

namespace {

using namespace win;

// Drives CXQueue from both ends inside one process: a server object calls Create, a client object
// calls Open with the same name and then Write, and the server takes the messages out with Read.
// Apart from the writer thread in the first test, both ends run on one thread, so the checks rely
// on written messages staying queued until they are read. Each test has channel names of its own,
// so a socket file left by one cannot disturb another.
TEST(XQueue, MessagesArriveInOrderWithIdsAndWriterThreads) {
    CXQueue server;
    ASSERT_EQ(server.Create("HRBLT", 1024, 1024), XQUEUE_ERROR_SUCCESS);
    struct stat st{};
    std::string path = CXQueue::ChannelPath("HRBLT");
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(path.substr(0, path.rfind('/')).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    EXPECT_EQ(server.GetUsedBlocks(), 0u);
    EXPECT_EQ(server.WaitForQueueWrite(20), XQUEUE_ERROR_TIMEOUT);
    DWORD writerThread = 0;
    std::thread writer([&] {
        writerThread = GetCurrentThreadId();
        CXQueue client;
        ASSERT_EQ(client.Open("HRBLT"), XQUEUE_ERROR_SUCCESS);
        EXPECT_EQ(client.Write("hrbl12 first", 1000), XQUEUE_ERROR_SUCCESS);
        // 1500 characters and the terminating null make 1501 bytes, just too many for one
        // 1024-byte block.
        EXPECT_EQ(client.Write(std::string(1500, 'b').c_str(), 1000), XQUEUE_ERROR_SUCCESS);
    });
    // Joining first means both messages are queued before the blocks are counted, and makes
    // writerThread safe to compare below.
    writer.join();
    EXPECT_EQ(server.WaitForQueueWrite(1000), XQUEUE_ERROR_SUCCESS);
    EXPECT_EQ(server.GetUsedBlocks(), 3u); // 13 bytes: one block; 1501: two

    std::size_t size = 0;
    // A null buffer asks only for the size of the next message. The message stays queued, so the
    // Read below still gets it.
    ASSERT_EQ(server.Read(nullptr, &size, nullptr, nullptr, 10), XQUEUE_ERROR_SUCCESS);
    EXPECT_EQ(size, 13u);
    char buffer[2000];
    // The size is the buffer's capacity going in and the message's length coming out, so it is set
    // again before a Read that needs the full buffer.
    size = sizeof buffer;
    DWORD id1 = 0, id2 = 0, thread = 0;
    ASSERT_EQ(server.Read(buffer, &size, &id1, &thread, 10), XQUEUE_ERROR_SUCCESS);
    EXPECT_STREQ(buffer, "hrbl12 first");
    EXPECT_EQ(thread, writerThread);
    size = sizeof buffer;
    ASSERT_EQ(server.Read(buffer, &size, &id2, nullptr, 10), XQUEUE_ERROR_SUCCESS);
    EXPECT_EQ(size, 1501u);
    EXPECT_GT(id2, id1);
    EXPECT_EQ(server.GetUsedBlocks(), 0u);
    EXPECT_EQ(server.Read(buffer, &size, nullptr, nullptr, 10), XQUEUE_ERROR_NO_MESSAGE);
}

TEST(XQueue, RoomIsCountedInBlocksAndFreedByReads) {
    CXQueue server;
    // Two blocks of 8 bytes. Seven characters and the null fill one block exactly, so two such
    // writes use all the room and even "x" is refused until a Read frees a block.
    ASSERT_EQ(server.Create("HRBLRoom", 2, 8), XQUEUE_ERROR_SUCCESS);
    CXQueue client;
    ASSERT_EQ(client.Open("HRBLRoom"), XQUEUE_ERROR_SUCCESS);
    EXPECT_EQ(client.Write("1234567", 1000), XQUEUE_ERROR_SUCCESS);
    EXPECT_EQ(client.Write("abcdefg", 1000), XQUEUE_ERROR_SUCCESS);
    EXPECT_EQ(client.Write("x", 1000), XQUEUE_ERROR_QUEUE_FULL);
    char buffer[16];
    std::size_t size = sizeof buffer;
    EXPECT_EQ(server.Read(buffer, &size, nullptr, nullptr, 10), XQUEUE_ERROR_SUCCESS);
    EXPECT_EQ(client.Write("x", 1000), XQUEUE_ERROR_SUCCESS);
}

TEST(XQueue, AMessageLargerThanTheReadersBufferIsDroppedNotStuck) {
    CXQueue server;
    ASSERT_EQ(server.Create("HRBLBig", 16, 1024), XQUEUE_ERROR_SUCCESS);
    CXQueue client;
    ASSERT_EQ(client.Open("HRBLBig"), XQUEUE_ERROR_SUCCESS);
    ASSERT_EQ(client.Write(std::string(700, 'a').c_str(), 1000), XQUEUE_ERROR_SUCCESS);
    ASSERT_EQ(client.Write("hrbl1 next", 1000), XQUEUE_ERROR_SUCCESS);
    char buffer[598];
    std::size_t size = sizeof buffer;
    // The 701-byte message does not fit in 598 bytes. The failed Read still reports the full
    // length and removes the message, so the next Read returns the one behind it.
    EXPECT_EQ(server.Read(buffer, &size, nullptr, nullptr, 10), XQUEUE_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 701u);
    size = sizeof buffer;
    EXPECT_EQ(server.Read(buffer, &size, nullptr, nullptr, 10), XQUEUE_ERROR_SUCCESS);
    EXPECT_STREQ(buffer, "hrbl1 next");
}

TEST(XQueue, OneServerPerNameAndADeadServersSocketIsTakenOver) {
    CXQueue client;
    EXPECT_EQ(client.Open("HRBLNone"), XQUEUE_ERROR_NOT_FOUND);
    // The failed Open left the client without a channel, so Write rejects the call itself instead
    // of waiting.
    EXPECT_EQ(client.Write("x", 10), XQUEUE_ERROR_PARAMETER);
    {
        CXQueue first;
        ASSERT_EQ(first.Create("HRBLOne", 4, 64), XQUEUE_ERROR_SUCCESS);
        CXQueue second;
        EXPECT_EQ(second.Create("HRBLOne", 4, 64), XQUEUE_ERROR_ALREADY_EXISTS);
    }
    // What a killed server leaves: a socket file nobody listens on.
    std::string path = CXQueue::ChannelPath("HRBLOne");
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    // The bind succeeds only if the path is free, so it also shows that the first server removed
    // its socket file when it was destroyed.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    CXQueue again;
    EXPECT_EQ(again.Create("HRBLOne", 4, 64), XQUEUE_ERROR_SUCCESS);
    // Names are plain words: nothing outside the channel folder.
    CXQueue bad;
    EXPECT_EQ(bad.Create("../x", 4, 64), XQUEUE_ERROR_PARAMETER);
    EXPECT_EQ(bad.Open(""), XQUEUE_ERROR_PARAMETER);
}

TEST(XQueue, AServerThatIsGoneRefusesTheWrite) {
    CXQueue client;
    {
        CXQueue server;
        ASSERT_EQ(server.Create("HRBLGone", 4, 64), XQUEUE_ERROR_SUCCESS);
        ASSERT_EQ(client.Open("HRBLGone"), XQUEUE_ERROR_SUCCESS);
    }
    // The client opened the channel while the server still lived, so here it is the Write, not
    // Open, that has to notice the loss.
    EXPECT_EQ(client.Write("hrbl1 x", 100), XQUEUE_ERROR_NOT_FOUND);
}

} // namespace
