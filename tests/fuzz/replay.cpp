// The replay program of the test build: every fuzz entry linked into one
// program that feeds it files, so that seeds and the reproducers of faults
// once found run under the sanitizers with every test run.
//
//   hrbl_fuzz_replay FAMILY PATH...            every file under the paths
//   hrbl_fuzz_replay --by-prefix PATH...       each file to the families its
//                                              name's prefix names (png-...)
//   --skip NAME                                leaves that file name out
//   --max-seconds N                            an input that takes longer fails
//
// A fault stops the program through the sanitizers; an input that takes
// too long, a path that holds no file or a name of no family fails it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fuzz/fuzzentry.h"

namespace {

namespace fs = std::filesystem;

// Name prefixes of the hostile and reproducer files and the families that
// read such files.
constexpr std::pair<const char*, const char*> kPrefixes[] = {
    {"png-", "raster thumbnailer thumbcache"}, {"tiff-", "raster thumbnailer"}, {"gif-", "raster thumbnailer"},
    {"bmp-", "raster thumbnailer"},           {"jpeg-", "raster thumbnailer"}, {"pcx-", "raster thumbnailer"},
    {"tga-", "raster thumbnailer"},           {"pcd-", "raster thumbnailer"},  {"emf-", "metafile"},
    {"wmf-", "metafile"},                     {"cgm-", "cgm"},                 {"wpg-", "wpg"},
    {"eps-", "eps"},                          {"ico-", "icon"},                {"cur-", "icon"},
    {"ani-", "icon"},                         {"font-", "font"},               {"dbf-", "dbase"},
    {"exe-", "program"},                      {"doc-", "document"},            {"avi-", "avi thumbnailer"},
    {"wave-", "wave"},                        {"fli-", "flic"},                {"flc-", "flic"},
};

// The families of a file by its name; none for a name of no known prefix.
std::vector<std::string> FamiliesByName(const std::string& name) {
    std::vector<std::string> families;
    for (auto [prefix, list] : kPrefixes)
        if (name.rfind(prefix, 0) == 0) {
            std::istringstream words(list);
            for (std::string family; words >> family;)
                families.push_back(family);
        }
    return families;
}

std::vector<fs::path> FilesUnder(const std::string& path) {
    std::vector<fs::path> files;
    if (fs::is_regular_file(path)) {
        files.emplace_back(path);
    } else if (fs::is_directory(path)) {
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(path))
            if (e.is_regular_file())
                files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int Usage() {
    std::fprintf(stderr, "usage: hrbl_fuzz_replay [--skip NAME]... [--max-seconds N] FAMILY|--by-prefix PATH...\n"
                         "families:");
    for (const std::string& f : hrbl::fuzz::Families())
        std::fprintf(stderr, " %s", f.c_str());
    std::fprintf(stderr, "\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::set<std::string> skipped;
    double maxSeconds = 30;
    int i = 1;
    for (; i + 1 < argc && std::strncmp(argv[i], "--", 2) == 0 && std::strcmp(argv[i], "--by-prefix") != 0; i += 2) {
        if (std::strcmp(argv[i], "--skip") == 0)
            skipped.insert(argv[i + 1]);
        else if (std::strcmp(argv[i], "--max-seconds") == 0)
            maxSeconds = std::atof(argv[i + 1]);
        else
            return Usage();
    }
    if (i + 1 >= argc)
        return Usage();
    const std::string family = argv[i++];
    const bool byPrefix = family == "--by-prefix";
    if (!byPrefix && !hrbl::fuzz::FindEntry(family))
        return Usage();
    int failures = 0, replayed = 0;
    for (; i < argc; ++i) {
        const std::vector<fs::path> files = FilesUnder(argv[i]);
        if (files.empty()) {
            std::fprintf(stderr, "%s: no files\n", argv[i]);
            ++failures;
        }
        for (const fs::path& file : files) {
            const std::string name = file.filename().string();
            if (skipped.count(name))
                continue;
            const std::vector<std::string> uses = byPrefix ? FamiliesByName(name) : std::vector<std::string>{family};
            if (uses.empty()) {
                std::fprintf(stderr, "%s: its name starts with no family's prefix\n", file.c_str());
                ++failures;
                continue;
            }
            const std::vector<std::uint8_t> bytes = ReadAll(file);
            for (const std::string& use : uses) {
                std::printf("%s %s (%zu bytes)\n", use.c_str(), file.c_str(), bytes.size());
                std::fflush(stdout);
                const auto start = std::chrono::steady_clock::now();
                hrbl::fuzz::FindEntry(use)(bytes.data(), bytes.size());
                const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                if (seconds > maxSeconds) {
                    std::fprintf(stderr, "%s: took %.1f s (at most %.1f)\n", file.c_str(), seconds, maxSeconds);
                    ++failures;
                }
                ++replayed;
            }
        }
    }
    std::printf("%d inputs replayed, %d failures\n", replayed, failures);
    return failures ? 1 : 0;
}
