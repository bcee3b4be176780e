// Opening and saving a large text in the syntax editor's buffer, against
// `wc -l` (load) and `cp` (save) on the same file in the same run. The
// file is generated (mixed line lengths, LF and CR LF variants) and read
// once beforehand so every tool reads from the page cache; rounds
// alternate, medians are printed with their ratios, and the peak resident
// memory of the process against the file's size. A save syncs its file
// before the rename, so the save is also set against `cp` followed by
// `sync` on the copy.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/benchsupport.h"
#include "editors/text/textbuffer.h"

namespace {

using bench::CommandSeconds;
using bench::Median;
using bench::NumberOption;
using bench::Option;
using bench::Seconds;

// Lines of 0 to 160 characters, one in 50 up to 4,000, a few tabs and
// non-ASCII bytes; `crlf` picks the line end.
bool MakeText(const std::string& path, std::size_t bytes, bool crlf) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    std::string line;
    std::size_t written = 0;
    while (written < bytes) {
        const std::uint64_t r = next();
        const std::size_t length = r % 50 == 0 ? r % 4000 : r % 161;
        line.clear();
        for (std::size_t i = 0; i < length; ++i) {
            const std::uint64_t c = next() % 100;
            line.push_back(c < 2 ? '\t' : c < 4 ? static_cast<char>(0xE9) : static_cast<char>('a' + c % 26));
        }
        line += crlf ? "\r\n" : "\n";
        written += std::fwrite(line.data(), 1, line.size(), file);
    }
    return std::fclose(file) == 0;
}

long PeakKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv) {
    const std::string folder = Option(argc, argv, "--folder", "/tmp");
    const std::size_t mib = static_cast<std::size_t>(NumberOption(argc, argv, "--size", 100));
    const int rounds = static_cast<int>(NumberOption(argc, argv, "--rounds", 5));
    const long before = PeakKiB();
    for (const bool crlf : {false, true}) {
        const std::string path = folder + (crlf ? "/hrbl-textopen-crlf.txt" : "/hrbl-textopen-lf.txt");
        const std::string saved = folder + "/hrbl-textopen-saved.txt";
        const std::string copied = folder + "/hrbl-textopen-copied.txt";
        if (!MakeText(path, mib << 20, crlf)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        bench::Run("cat '" + path + "' > /dev/null");
        const std::string wc = "wc -l '" + path + "' > /dev/null";
        const std::string cp = "cp '" + path + "' '" + copied + "'";
        const std::string cpSync = cp + " && sync '" + copied + "'";
        std::vector<double> load, save, wcTimes, cpTimes, cpSyncTimes;
        int lines = 0;
        for (int round = 0; round < rounds; ++round) {
            wcTimes.push_back(CommandSeconds(wc));
            auto buffer = std::make_unique<editors::CCrystalTextBuffer>();
            bool ok = true;
            load.push_back(Seconds([&] { ok = buffer->LoadFromFile(path.c_str()); }));
            if (!ok) {
                std::fprintf(stderr, "the buffer did not load %s\n", path.c_str());
                return 1;
            }
            lines = buffer->GetLineCount();
            ::unlink(saved.c_str());
            save.push_back(Seconds([&] { ok = buffer->SaveToFile(saved.c_str()); }));
            if (!ok) {
                std::fprintf(stderr, "the buffer did not save %s\n", saved.c_str());
                return 1;
            }
            buffer.reset();
            ::unlink(copied.c_str());
            cpTimes.push_back(CommandSeconds(cp));
            ::unlink(copied.c_str());
            cpSyncTimes.push_back(CommandSeconds(cpSync));
        }
        if (std::system(("cmp -s '" + path + "' '" + saved + "'").c_str()) != 0) {
            std::fprintf(stderr, "the saved file differs from %s\n", path.c_str());
            return 1;
        }
        const double l = Median(load), s = Median(save), w = Median(wcTimes), c = Median(cpTimes),
                     cs = Median(cpSyncTimes);
        std::printf("%s, %zu MiB, %d lines\n", crlf ? "CR LF" : "LF", mib, lines);
        std::printf("  load %.3f s; wc -l %.3f s; ratio %.2f (target 10: %s)\n", l, w, l / w,
                    l / w <= 10 ? "holds" : "missed");
        std::printf("  save %.3f s; cp %.3f s; ratio %.2f (target 3: %s); cp + sync %.3f s; ratio %.2f\n", s, c,
                    s / c, s / c <= 3 ? "holds" : "missed", cs, s / cs);
        ::unlink(path.c_str());
        ::unlink(saved.c_str());
        ::unlink(copied.c_str());
    }
    const long peak = PeakKiB();
    const double ratio = static_cast<double>(peak - before) / static_cast<double>(mib << 10);
    std::printf("peak memory %.1f MiB over the start's %.1f MiB: %.2f times the file (target below 3: %s)\n",
                static_cast<double>(peak) / 1024, static_cast<double>(before) / 1024, ratio,
                ratio < 3 ? "holds" : "missed");
    return 0;
}
