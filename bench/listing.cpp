// bench/listing: how fast the listing parser takes a long listing. It
// generates one million lines of mixed Unix layouts (numeric and named
// owners, with and without group, times and years, links, device files,
// ISO dates, human-readable sizes, names with blanks and UTF-8), feeds them
// in 16 KiB chunks as the data connection does, and prints lines per second
// parsed and including the conversion to the FileEntry list (best of three).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "ftpengine/listingparser.h"

namespace {

std::string MakeListing(int lines) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::string text;
    text.reserve(static_cast<std::size_t>(lines) * 64);
    text += "total 123456\r\n";
    char line[256];
    for (int i = 0; i < lines; ++i) {
        const char* month = kMonths[i % 12];
        const int day = 1 + i % 28;
        switch (i % 8) {
        case 0: // vsftpd
            std::snprintf(line, sizeof line, "-rw-r--r--    1 1000     1000     %12d %s %02d %02d:%02d file%07d.dat\r\n",
                          i * 37, month, day, i % 24, i % 60, i);
            break;
        case 1: // proftpd, a folder with a year
            std::snprintf(line, sizeof line, "drwxr-xr-x   2 ftpuser  ftpgroup     4096 %s %2d  %d dir %d\r\n", month,
                          day, 1995 + i % 30, i);
            break;
        case 2: // ls -l without a group, a large file
            std::snprintf(line, sizeof line, "-rw-r--r-- 1 owner %lld %s %2d %02d:%02d big%d.iso\r\n",
                          5000000000LL + i, month, day, i % 24, i % 60, i);
            break;
        case 3: // a link
            std::snprintf(line, sizeof line, "lrwxrwxrwx 1 root root 7 %s %2d  2001 link%d -> ../target/%d\r\n", month,
                          day, i, i);
            break;
        case 4: // long-iso
            std::snprintf(line, sizeof line, "-rw-rw-r-- 1 user staff %d 2023-%02d-%02d %02d:%02d caf\xc3\xa9 %d.txt\r\n",
                          i, 1 + i % 12, day, i % 24, i % 60, i);
            break;
        case 5: // device file
            std::snprintf(line, sizeof line, "crw-rw---- 1 root tty 4, %d %s %2d %02d:%02d tty%d\r\n", i % 64, month, day,
                          i % 24, i % 60, i);
            break;
        case 6: // human-readable size, group with a blank
            std::snprintf(line, sizeof line, "-rw-r--r-- 1 owner Domain Users %d.%dM %s %2d %02d:%02d report %d.doc\r\n",
                          1 + i % 900, i % 10, month, day, i % 24, i % 60, i);
            break;
        default: // numeric ids, ls -n
            std::snprintf(line, sizeof line, "-rwxr-xr-x 1 0 0 %d %s %2d  2019 run%d.sh\r\n", i % 100000, month, day, i);
            break;
        }
        text += line;
    }
    return text;
}

} // namespace

int main() {
    constexpr int kLines = 1000000;
    const std::string listing = MakeListing(kLines);
    constexpr std::size_t kChunk = 16384;
    double bestParse = 0, bestTotal = 0;
    int entries = 0;
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        FtpListingParser parser(0, 1, nullptr);
        for (std::size_t at = 0; at < listing.size(); at += kChunk) {
            const std::size_t n = std::min(kChunk, listing.size() - at);
            auto chunk = std::make_unique<char[]>(n);
            std::memcpy(chunk.get(), listing.data() + at, n);
            parser.AddData(std::move(chunk), n);
        }
        parser.Finish();
        const auto parsed = std::chrono::steady_clock::now();
        FileEntry* list = parser.ParseListing(&entries, 0, 0);
        const auto end = std::chrono::steady_clock::now();
        FreeFileList(list);
        const double parse = std::chrono::duration<double>(parsed - start).count();
        const double total = std::chrono::duration<double>(end - start).count();
        bestParse = run == 0 ? parse : std::min(bestParse, parse);
        bestTotal = run == 0 ? total : std::min(bestTotal, total);
    }
    if (entries != kLines) {
        std::fprintf(stderr, "listing: parsed %d entries of %d lines\n", entries, kLines);
        return 1;
    }
    std::printf("listing parser: %d lines (%.1f MB): %.0f lines/s parsed, %.0f lines/s with the FileEntry list "
                "(%.3f s)\n",
                kLines, listing.size() / 1e6, kLines / bestParse, kLines / bestTotal, bestTotal);
    return 0;
}
