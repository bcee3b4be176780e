// The reply reader over blocks as a server's bytes arrive: where lines are
// cut, how multi-line replies join, and the bounds.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ftpengine/replyreader.h"

namespace {

using namespace std::string_literals;

// Feeds the blocks to one reader and takes out all complete replies after each block. A line cut
// by a block's end can therefore come out whole only if the reader keeps the first part between
// calls.
std::vector<std::string> Replies(const std::vector<std::string>& blocks) {
    FtpReplyReader reader;
    std::vector<std::string> out;
    for (const std::string& block : blocks) {
        EXPECT_EQ(reader.Add(block.data(), block.size()), FtpReplyReader::Added::Ok);
        std::string line;
        while (reader.Next(line))
            out.push_back(line);
    }
    return out;
}

TEST(ReplyReader, LinesAndRepliesFromBlocks) {
    struct Case {
        const char* what;
        std::vector<std::string> blocks;
        std::vector<std::string> replies;
    };
    // In the NUL case the s suffix keeps the zero byte in the string. The rest of that block is
    // lost with its CRLF, so "200 x" stays open and the next block completes it to "200 xy". A
    // joined reply keeps the code once, at its start.
    const Case cases[] = {
        {"two in one block", {"220 ready\r\n331 more\r\n"}, {"220 ready", "331 more"}},
        {"CR and LF in two blocks", {"220 ready\r", "\n331 more\r\n"}, {"220 ready", "331 more"}},
        {"a line over three blocks", {"22", "0 rea", "dy\r\n"}, {"220 ready"}},
        {"a lone LF is no line end", {"220 a\nb\r\n"}, {"220 a\nb"}},
        {"a NUL ends the block", {"200 ok\r\n200 x\0 lost\r\n"s, "y\r\n"}, {"200 ok", "200 xy"}},
        {"multi-line joined", {"211-Features:\r\n MDTM\r\n SIZE\r\n211 End\r\n"}, {"211 Features:\nMDTM\nSIZE\nEnd"}},
        {"the closing code in any case", {"2a1-x\r\n2A1 y\r\n"}, {"2a1 x\ny"}},
        {"another code ends the reply", {"220-Welcome\r\n230 in\r\n"}, {"230 in"}},
        {"lines inside the reply", {"220-a\r\ntext 220 not\r\n220 end\r\n"}, {"220 a\ntext 220 not\nend"}},
        {"nothing complete", {"220 no end"}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Replies(c.blocks), c.replies) << c.what;
}

TEST(ReplyReader, AnEndlessLineOrReplyIsRefusedAndDropped) {
    FtpReplyReader line;
    // One character over the limit and no line end. After the refusal these characters must be
    // gone, or the next line would not read as just "200 ok".
    const std::string endless(kMaxReplyLine + 1, 'x');
    EXPECT_EQ(line.Add(endless.data(), endless.size()), FtpReplyReader::Added::LineTooLong);
    EXPECT_EQ(line.Add("200 ok\r\n", 8), FtpReplyReader::Added::Ok);
    std::string text;
    ASSERT_TRUE(line.Next(text));
    EXPECT_EQ(text, "200 ok");

    FtpReplyReader reply;
    const std::string part = "220-" + std::string(1000, 'g') + "\r\n";
    FtpReplyReader::Added added = FtpReplyReader::Added::Ok;
    // Each part is a complete line of 1006 bytes with the same code and a dash, so the reply grows
    // without closing. The bound of twice the limit ends the loop even if the reader never
    // refuses.
    for (std::size_t sent = 0; sent <= 2 * kMaxReplySize && added == FtpReplyReader::Added::Ok; sent += part.size())
        added = reply.Add(part.data(), part.size());
    EXPECT_EQ(added, FtpReplyReader::Added::ReplyTooLong);
    // The refused reply must not be handed out in part either.
    EXPECT_EQ(reply.Waiting(), 0u);
}

} // namespace
