// The read-only file view: bytes are handed out only where all of them lie
// inside the file.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "platform/base/compoundfile.h"
#include "platform/base/filemapping.h"
#include "platform/base/regularfile.h"
#include "tests/support/testenv.h"

namespace {

// Checks that a file view gives out no byte beyond its file, and that the document openers accept
// only regular files. The first test probes ranges around a six-byte file, then reuses the same
// view for an empty file and for paths that cannot be opened. The second runs each opener over a
// pipe, a bound socket, a link to a device, a folder and a missing name, and then reads a real
// file through the returned descriptor.
TEST(FileMapping, HandsOutOnlyBytesInsideTheFile) {
    const std::string path = ::testing::TempDir() + "/mapping.bin";
    std::ofstream(path, std::ios::binary) << std::string("\x01\x02\x03\x04\x05\x06", 6);
    win::FileMapping file;
    ASSERT_TRUE(file.Open(path));
    EXPECT_EQ(file.Size(), 6u);
    struct Case {
        std::uint64_t offset, length;
        bool inside;
    };
    // An empty range may start at the end (6+0) but not past it (7+0). The last two wrap around in
    // 64 bits, 1 + max to 0 and max + 2 to 1, so a check that simply adds would let them in.
    const Case cases[] = {
        {0, 6, true}, {5, 1, true}, {6, 0, true}, {6, 1, false}, {2, 5, false},
        {7, 0, false}, {1, std::numeric_limits<std::uint64_t>::max(), false},
        {std::numeric_limits<std::uint64_t>::max(), 2, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(file.At(c.offset, c.length) != nullptr, c.inside) << c.offset << "+" << c.length;
    std::uint16_t w = 1;
    std::uint32_t d = 1;
    // Bytes 05 06 at offset 4 read as little-endian 0x0605. Offset 5 has just one byte left, and
    // the failed read sets the output to 0.
    EXPECT_TRUE(file.U16(4, &w));
    EXPECT_EQ(w, 0x0605);
    EXPECT_FALSE(file.U16(5, &w));
    EXPECT_EQ(w, 0);
    EXPECT_TRUE(file.U32(2, &d));
    EXPECT_EQ(d, 0x06050403u);
    EXPECT_FALSE(file.U32(3, &d));

    // The temporary stream truncates the file and closes it within this statement, before Open
    // looks at it.
    std::ofstream(path, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(file.Open(path)); // an empty file is an empty view
    EXPECT_EQ(file.Size(), 0u);
    EXPECT_EQ(file.At(0, 1), nullptr);
    EXPECT_FALSE(file.Open(::testing::TempDir())); // a folder is no file
    EXPECT_FALSE(file.Open(path + ".missing"));
    // The view was open on the empty file, so this shows that a failed Open leaves it closed.
    EXPECT_FALSE(file.IsOpen());
}

// A pipe, a socket and a device named like documents are refused at once:
// a blocking open of the pipe would wait for a writer for good.
TEST(RegularFile, OnlyRegularFilesOpenAndNothingWaits) {
    using hrbl::testing::TestPath;
    const std::string regular = TestPath("file.doc"), pipe = TestPath("pipe.doc"), socket = TestPath("socket.doc"),
                      device = TestPath("device.doc"), folder = TestPath("folder.doc", true);
    std::ofstream(regular, std::ios::binary) << "bytes";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The link's own name and type say nothing of the device; the openers have to judge what it
    // leads to.
    ASSERT_EQ(::symlink("/dev/zero", device.c_str()), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, so the zeroed address still ends the path with a NUL.
    ASSERT_LT(socket.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket.c_str(), socket.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    for (const std::string& path : {pipe, socket, device, folder, TestPath("missing.doc")}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(win::IsRegularFile(path.c_str()));
        EXPECT_EQ(win::OpenRegularFile(path.c_str()), -1);
        EXPECT_EQ(win::OpenRegularStream(path.c_str()), nullptr);
        win::FileMapping mapping;
        EXPECT_FALSE(mapping.Open(path));
        EXPECT_FALSE(win::CompoundFile::IsStorageFile(path));
        win::CompoundFile storage;
        EXPECT_FALSE(storage.Open(path));
    }
    std::uint64_t size = 0;
    const int fd = win::OpenRegularFile(regular.c_str(), &size);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(size, 5u);
    char text[8] = {};
    EXPECT_EQ(::read(fd, text, sizeof text), 5) << "the descriptor reads as a blocking one";
    ::close(fd);
    ::close(listener);
}

} // namespace
