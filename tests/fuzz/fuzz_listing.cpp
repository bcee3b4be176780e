// The FTP listing parser over a LIST reply: as each kind of server, with
// names taken as UTF-8 and not, the bytes received whole and cut in two.
#include <cstring>
#include <memory>

#include "ftpengine/ftprecords.h"
#include "ftpengine/listingparser.h"
#include "tests/fuzz/fuzzentry.h"

HRBL_FUZZ_ENTRY(listing) {
    for (std::uint32_t flags : {0u, kListingVmsSeen, kListingServerMvs, kListingServerBs2000})
        for (std::int32_t utf8 : {0, 1}) {
            std::int32_t utf8Seen = utf8;
            FtpListingParser parser(flags, utf8, &utf8Seen);
            parser.SetReferenceTime(1700000000);
            const std::size_t cut = utf8 ? size / 2 : size;
            for (auto [from, length] : {std::pair{std::size_t(0), cut}, {cut, size - cut}}) {
                std::unique_ptr<char[]> buffer(new char[length ? length : 1]);
                if (length)
                    std::memcpy(buffer.get(), data + from, length);
                parser.AddData(std::move(buffer), length);
            }
            int count = 0;
            FreeFileList(parser.ParseListing(&count, 1, 2));
        }
}
