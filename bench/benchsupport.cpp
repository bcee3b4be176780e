/*
 * Times jobs and shell commands, reduces the samples to a median, and handles the files, options
 * and temporary folders around them. CommandSeconds is built on Seconds, NumberOption on Option
 * and MakeListFolder on MakeTempFolder. Where a result is returned, failure shows as -1 or as an
 * empty value.
 */
#include "bench/benchsupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace bench {

// Taken by value, so sorting leaves the caller's samples in order. For 3, 1, 10, 2 the sorted
// middle pair is 2 and 3, giving 2.5.
double Median(std::vector<double> values) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Seconds(const std::function<void()>& job) {
    // The steady clock is unaffected by changes to the system time.
    const auto start = std::chrono::steady_clock::now();
    job();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Run(const std::string& command) {
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "failed: %s\n", command.c_str());
}

double CommandSeconds(const std::string& command) {
    int status = 0;
    const double seconds = Seconds([&] { status = std::system(command.c_str()); });
    return status == 0 ? seconds : -1;
}

std::vector<std::uint8_t> ReadAll(const std::string& path) {
    std::vector<std::uint8_t> out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return out;
    std::fseek(f, 0, SEEK_END);
    out.resize(static_cast<std::size_t>(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    // A short read returns nothing rather than partial data, so an empty result can mean a
    // missing, unreadable or empty file.
    if (std::fread(out.data(), 1, out.size(), f) != out.size())
        out.clear();
    std::fclose(f);
    return out;
}

void WriteAll(const std::string& path, const void* a, std::size_t an, const void* b, std::size_t bn) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return;
    if (an)
        std::fwrite(a, 1, an, f);
    if (bn)
        std::fwrite(b, 1, bn, f);
    std::fclose(f);
}

std::string Option(int argc, char** argv, const char* name, const std::string& fallback) {
    // The bound leaves room for a value: a name given as the last argument yields the fallback.
    // The first match wins.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return argv[i + 1];
    return fallback;
}

long NumberOption(int argc, char** argv, const char* name, long fallback, long least) {
    const std::string value = Option(argc, argv, name, "");
    // Text that is not a number parses as 0 and is raised to least, so "--rounds x" gives 1 by
    // default; the fallback is not clamped.
    return value.empty() ? fallback : std::max(least, std::strtol(value.c_str(), nullptr, 10));
}

std::string MakeTempFolder(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern then holds the real path.
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return {};
    }
    return pattern;
}

std::string MakeListFolder(const std::string& prefix, int files, const std::string& contents) {
    const std::string folder = MakeTempFolder(prefix);
    if (folder.empty())
        return {};
    for (int i = 0; i < files; ++i) {
        const std::string path = folder + "/file " + std::to_string(i) + " of the bench folder.dat";
        if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fputs(contents.c_str(), f);
            std::fclose(f);
        }
    }
    // Appending to the name puts the settings beside the folder, keeping them out of the listing
    // being measured.
    const std::string config = folder + ".config";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("XDG_DATA_HOME", config.c_str(), 1);
    return folder;
}

} // namespace bench
