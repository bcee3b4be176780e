// parse-listing: runs the engine's listing parser over a listing read from
// standard input and prints one tab-separated row per entry: name, size,
// folder (0/1), link (0/1), link target, date ("YYYY-MM-DD HH:MM", or "-"
// when the line has none). For checking server listings by hand and in
// tests. Input is fed in 16 KiB chunks, as the data connection does.
//
//   parse-listing [--utf8] [--now YYYY-MM-DD] [--server-type N] < listing
//
// --now places dates without a year (default: today); --server-type gives
// the server flags (16 = MVS, 32 = BS-2000). Errors go to standard error.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <unistd.h>

#include "ftpengine/listingparser.h"

namespace {

int Usage(const char* message) {
    std::fprintf(stderr, "parse-listing: %s\nusage: parse-listing [--utf8] [--now YYYY-MM-DD] [--server-type N]\n",
                 message);
    return 2;
}

bool ParseDay(const char* text, std::int64_t& when) {
    int year = 0, month = 0, day = 0;
    char extra = 0;
    if (std::sscanf(text, "%4d-%2d-%2d%c", &year, &month, &day, &extra) != 3 || year < 1900 || month < 1 ||
        month > 12 || day < 1 || day > 31)
        return false;
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 12; // midday: no daylight-saving change moves it to another day
    t.tm_isdst = -1;
    when = static_cast<std::int64_t>(std::mktime(&t));
    return when != -1;
}

} // namespace

int main(int argc, char** argv) {
    bool utf8 = false;
    bool haveNow = false;
    std::int64_t now = 0;
    unsigned long serverType = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--utf8") {
            utf8 = true;
        } else if (arg == "--now") {
            if (++i >= argc || !ParseDay(argv[i], now))
                return Usage("--now needs a date YYYY-MM-DD");
            haveNow = true;
        } else if (arg == "--server-type") {
            char* end = nullptr;
            errno = 0;
            if (++i >= argc || (serverType = std::strtoul(argv[i], &end, 0), errno != 0 || *end != '\0') ||
                serverType > 0xFFFFFFFFul)
                return Usage("--server-type needs a number");
        } else {
            return Usage(("unknown argument " + arg).c_str());
        }
    }

    std::int32_t utf8Seen = utf8 ? 1 : 0;
    FtpListingParser parser(static_cast<std::uint32_t>(serverType), utf8 ? 1 : 0, &utf8Seen);
    if (haveNow)
        parser.SetReferenceTime(now);
    constexpr std::size_t kChunk = 16384;
    for (;;) {
        auto buffer = std::make_unique<char[]>(kChunk);
        const ssize_t got = ::read(STDIN_FILENO, buffer.get(), kChunk);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "parse-listing: reading standard input: %s\n", std::strerror(errno));
            return 1;
        }
        if (got == 0)
            break;
        parser.AddData(std::move(buffer), static_cast<std::size_t>(got));
    }
    parser.Finish();

    for (const ListingEntry& e : parser.Entries()) {
        char date[64] = "-";
        if (e.Date.HasDate) {
            // Years below 1900 count from 1900, as in the entry's time.
            const int year = e.Date.Year >= 1900 ? e.Date.Year : e.Date.Year + 1900;
            std::snprintf(date, sizeof date, "%04d-%02d-%02d %02d:%02d", year, e.Date.Month, e.Date.Day,
                          e.Date.HasTime ? e.Date.Hour : 0, e.Date.HasTime ? e.Date.Minute : 0);
        }
        std::printf("%s\t%lld\t%d\t%d\t%s\t%s\n", e.Name.c_str(), static_cast<long long>(e.Size), e.IsDir ? 1 : 0,
                    e.IsLink ? 1 : 0, e.LinkTarget.c_str(), date);
    }
    if (parser.DroppedNames())
        std::fprintf(stderr, "parse-listing: dropped %zu entries whose names cannot be a file name\n",
                     parser.DroppedNames());
    if (utf8 && !utf8Seen)
        std::fprintf(stderr, "parse-listing: names are not all UTF-8\n");
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "parse-listing: writing standard output: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
