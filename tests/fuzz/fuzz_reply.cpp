// The control connection's reply reader: the server's bytes received in one
// block and in blocks of seven, every reply taken as the engine takes them.
#include <algorithm>

#include "ftpengine/replyreader.h"
#include "tests/fuzz/fuzzentry.h"

HRBL_FUZZ_ENTRY(reply) {
    const auto* text = reinterpret_cast<const char*>(data);
    for (std::size_t block : {size, std::size_t(7)}) {
        FtpReplyReader reader;
        std::string line;
        for (std::size_t at = 0; at < size; at += std::max<std::size_t>(block, 1)) {
            reader.Add(text + at, std::min(block, size - at));
            while (reader.Next(line)) {
            }
        }
    }
}
