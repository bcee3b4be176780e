// The read-only file view: bytes are handed out only where all of them lie
// inside the file.
#include <fstream>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "platform/base/filemapping.h"

namespace {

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
    const Case cases[] = {
        {0, 6, true}, {5, 1, true}, {6, 0, true}, {6, 1, false}, {2, 5, false},
        {7, 0, false}, {1, std::numeric_limits<std::uint64_t>::max(), false},
        {std::numeric_limits<std::uint64_t>::max(), 2, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(file.At(c.offset, c.length) != nullptr, c.inside) << c.offset << "+" << c.length;
    std::uint16_t w = 1;
    std::uint32_t d = 1;
    EXPECT_TRUE(file.U16(4, &w));
    EXPECT_EQ(w, 0x0605);
    EXPECT_FALSE(file.U16(5, &w));
    EXPECT_EQ(w, 0);
    EXPECT_TRUE(file.U32(2, &d));
    EXPECT_EQ(d, 0x06050403u);
    EXPECT_FALSE(file.U32(3, &d));

    std::ofstream(path, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(file.Open(path)); // an empty file is an empty view
    EXPECT_EQ(file.Size(), 0u);
    EXPECT_EQ(file.At(0, 1), nullptr);
    EXPECT_FALSE(file.Open(::testing::TempDir())); // a folder is no file
    EXPECT_FALSE(file.Open(path + ".missing"));
    EXPECT_FALSE(file.IsOpen());
}

} // namespace
