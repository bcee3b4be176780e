// The engine-driver tool run as a program by the integration tests: one
// command line to a loopback server as the servers' user, its exit status
// and everything it printed, and the questions the tests ask of the output.
#pragma once

#include <string>
#include <vector>

namespace hrbl::testing {

struct DriverRun {
    int status = -1;
    std::string out; // stdout and stderr as they came
};

// What a test adds to the standard command line.
struct DriverOptions {
    std::string environment;        // more variables for the tool, as shell words ("NAME=value")
    std::vector<std::string> flags; // after the standard flags, before the test's arguments
};

// Runs the tool with the password in HRBL_FTP_PASSWORD, --port, --user, a
// 20 s reply time-out and a retry delay of one second, then args.
DriverRun RunDriver(int port, const std::vector<std::string>& args, const DriverOptions& options = {});

bool HasLine(const DriverRun& run, const std::string& line);
bool HasLineStarting(const DriverRun& run, const std::string& prefix);
std::vector<std::string> LinesStarting(const DriverRun& run, const std::string& prefix);
// The exit status and the output, for a failed expectation.
std::string Show(const DriverRun& run);

} // namespace hrbl::testing
