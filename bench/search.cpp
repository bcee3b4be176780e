// The text search over a large text file against grep and tre-agrep in the
// same run: the exact search through the file-block reader against
// `grep -F -c`, and the approximate search with two errors through the
// line-block reader against `tre-agrep -2 -c`. The term does not occur, so
// every program reads the whole file; the file is read once beforehand so
// all read from the page cache. Medians of the rounds and their ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

#include "bench/benchsupport.h"
#include "lumen/lumen32.h"
#include "lumen/textsearch.h"
#include "shared/viewercontext.h"

namespace {

using bench::NumberOption;
using bench::Option;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Lines of words from a small harbour vocabulary.
bool MakeFile(const std::string& path, std::size_t mib) {
    static const char* kWords[] = {"harbour", "quay", "light", "north", "pier", "vessel", "cargo", "tide",
                                   "anchor", "berth", "crane", "dock", "ferry", "jetty", "mooring", "pilot"};
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::uint32_t seed = 12345;
    std::size_t written = 0;
    std::string line;
    while (written < mib << 20) {
        line.clear();
        for (int w = 0; w < 10; ++w) {
            seed = seed * 1103515245u + 12345u;
            line += kWords[(seed >> 16) % 16];
            line += ' ';
        }
        line.back() = '\n';
        written += std::fwrite(line.data(), 1, line.size(), f);
    }
    return std::fclose(f) == 0;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double TimeCommand(const std::string& command) {
    const auto start = Clock::now();
    if (std::system((command + " >/dev/null").c_str()) < 0)
        return -1;
    return Seconds(start);
}

} // namespace

int main(int argc, char** argv) {
    const std::string folder = Option(argc, argv, "--folder", "/tmp");
    const std::size_t mib = std::size_t(NumberOption(argc, argv, "--size", 200));
    const int rounds = int(NumberOption(argc, argv, "--rounds", 5));
    const std::string path = folder + "/hrbl-search-bench.txt";
    if (!MakeFile(path, mib)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    const std::string term = "xylophone";
    TimeCommand("cat '" + path + "'");

    ViewerContext context{};
    lumen::State().context = &context;
    std::snprintf(context.SearchText, sizeof context.SearchText, "%s", term.c_str());
    lumen::InitFind();
    lumen::InitAFind();

    std::vector<double> exact, grep, approx, agrep;
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        const int found = lumen::IsMatch(path.c_str(), 0, nullptr);
        exact.push_back(Seconds(start));
        grep.push_back(TimeCommand("grep -F -c '" + term + "' '" + path + "'"));
        context.FileType = 0;
        context.SearchErrorLimit = 2;
        std::string p = path;
        start = Clock::now();
        const int near = lumen::IsAMatch(p.data(), 0);
        approx.push_back(Seconds(start));
        agrep.push_back(TimeCommand("tre-agrep -2 -c '" + term + "' '" + path + "'"));
        if (found || near)
            std::fprintf(stderr, "the term was found; the figures are not comparable\n");
    }
    lumen::DestroyFindBuffer();
    std::printf("file %zu MiB, %d rounds\n", mib, rounds);
    std::printf("exact:  IsMatch %.3f s, grep -F -c %.3f s, ratio %.2f\n", Median(exact), Median(grep),
                Median(exact) / Median(grep));
    std::printf("approx: IsAMatch -2 %.3f s, tre-agrep -2 -c %.3f s, ratio %.2f\n", Median(approx), Median(agrep),
                Median(approx) / Median(agrep));
    std::remove(path.c_str());
    return 0;
}
