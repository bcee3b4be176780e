// Small pieces every benchmark program uses: timing, medians, whole-file
// reads and writes, and the folder of many files the list benchmarks show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// The middle value (the mean of the two middle ones for an even count); -1 when empty.
double Median(std::vector<double> values);
// Wall seconds of a job.
double Seconds(const std::function<void()>& job);
// Runs a shell command, saying so on standard error when it fails.
void Run(const std::string& command);
// Wall seconds of a shell command, -1 when it fails.
double CommandSeconds(const std::string& command);

std::vector<std::uint8_t> ReadAll(const std::string& path);
// Writes the first block then the second (either may be empty).
void WriteAll(const std::string& path, const void* a, std::size_t an, const void* b = nullptr, std::size_t bn = 0);

// The value after `name` on the command line, or the fallback.
std::string Option(int argc, char** argv, const char* name, const std::string& fallback);
// The same read as a whole number, at least `least`.
long NumberOption(int argc, char** argv, const char* name, long fallback, long least = 1);

// A new folder under /tmp named from the prefix; empty, with a message,
// when it cannot be made.
std::string MakeTempFolder(const std::string& prefix);

// A new folder under /tmp named from the prefix holding `files` files named
// "file <i> of the bench folder.dat" with the given contents, and settings of
// the bench's own beside it (XDG_CONFIG_HOME and XDG_DATA_HOME), so that the
// user's are left alone. Empty when the folder cannot be made.
std::string MakeListFolder(const std::string& prefix, int files, const std::string& contents);

} // namespace bench
