// Each run writes its output to a file of its own below the test root,
// kept there with the test's other files.
#include "tests/support/driverrun.h"

#include <algorithm>
#include <sstream>

#include "tests/support/peers.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"

namespace hrbl::testing {

// The words go into one shell line in a fixed order: variables, program, standard flags,
// options.flags, then args.
DriverRun RunDriver(int port, const std::vector<std::string>& args, const DriverOptions& options) {
    static int run = 0;
    // The counter is static, so runs in one process write driver-1.out, driver-2.out and so on,
    // and a later run leaves an earlier run's output in place.
    const std::string output = TestPath("driver-" + std::to_string(++run) + ".out");
    std::string line = "HRBL_FTP_PASSWORD=" + Quote(kFtpPassword) + " ";
    // Added unquoted, since it is already shell words; it has to stand before the program name for
    // the shell to read it as assignments.
    if (!options.environment.empty())
        line += options.environment + " ";
    line += Quote(HRBL_ENGINE_DRIVER) + " --port " + std::to_string(port) + " --user " + kFtpUser +
            " --timeout 20 --retry-delay 1";
    for (const std::string& flag : options.flags)
        line += " " + Quote(flag);
    for (const std::string& arg : args)
        line += " " + Quote(arg);
    DriverRun result;
    // stdout is redirected first, so that 2>&1 sends stderr to the same file.
    result.status = RunCommand(line + " > " + Quote(output) + " 2>&1");
    result.out = ReadFile(output);
    return result;
}

std::vector<std::string> LinesStarting(const DriverRun& run, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream lines(run.out);
    for (std::string each; std::getline(lines, each);)
        if (each.rfind(prefix, 0) == 0)
            found.push_back(each);
    return found;
}

bool HasLine(const DriverRun& run, const std::string& line) {
    // Lines that merely begin with the text are dropped by the full comparison: asking for "done"
    // does not accept "done 3".
    const std::vector<std::string> found = LinesStarting(run, line);
    return std::find(found.begin(), found.end(), line) != found.end();
}

bool HasLineStarting(const DriverRun& run, const std::string& prefix) {
    return !LinesStarting(run, prefix).empty();
}

std::string Show(const DriverRun& run) {
    return "exit " + std::to_string(run.status) + "\n" + run.out;
}

} // namespace hrbl::testing
