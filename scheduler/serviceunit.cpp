// The scheduler's service as a systemd user unit (see the header).
#include "scheduler/serviceunit.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/base/folders.h"

// Writes and reads back the text of the systemd user unit, works out its paths from the
// environment, and runs the service tools as child processes with a time limit. ServiceUnitText
// and ServiceUnitProgram belong together: the quoting done by one must be undone by the other,
// since start-up compares the path read back with the scheduler's own to decide whether to
// install. RunServiceTool reports through the exit status, which is all that IsServiceInstalled
// looks at.
extern char** environ;

namespace {

std::string Home() {
    const char* home = std::getenv("HOME");
    return home && *home ? home : "/";
}

std::string ConfigHome() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules ask.
    return config && config[0] == '/' ? config : Home() + "/.config";
}

std::string Tool(const char* variable, const char* standard) {
    const char* overridden = std::getenv(variable);
    // Only an absolute path replaces the standard tool: posix_spawn does not search PATH, so a
    // relative one would depend on the working directory.
    return overridden && overridden[0] == '/' ? overridden : standard;
}

// A word of a unit line: quoted, with the unit file's escapes; "%" and "$"
// doubled so that neither specifiers nor variables expand in it.
std::string QuoteUnitWord(const std::string& word) {
    // For example, the path /opt/a%b"c becomes "/opt/a%%b\"c" with its outer quotes.
    std::string out = "\"";
    for (char c : word) {
        if (c == '"' || c == '\\')
            out += '\\';
        else if (c == '%' || c == '$')
            out += c;
        out += c;
    }
    return out + "\"";
}

} // namespace

std::string ServiceUnitFolder() {
    return ConfigHome() + "/systemd/user";
}

std::string ServiceUnitPath() {
    return ServiceUnitFolder() + "/" + kServiceUnitName;
}

std::string ServiceStatePath() {
    return win::ConfigFolder() + "/hrblntservice.ini";
}

std::string ServiceLogPath() {
    return win::DataFolder() + "/hrblntservice.log";
}

bool ServiceUnitText(const std::string& schedulerPath, std::string& text) {
    text.clear();
    // A line break in the path would end the ExecStart line and turn the rest into another line of
    // the unit.
    if (schedulerPath.empty() || schedulerPath.find_first_of("\r\n") != std::string::npos)
        return false;
    text = "[Unit]\n"
           "Description=Harborline system scheduler\n"
           "\n"
           "[Service]\n"
           "Type=simple\n"
           "ExecStart=" + QuoteUnitWord(schedulerPath) + " -v\n"
           "Environment=QT_QPA_PLATFORM=offscreen\n"
           "\n"
           "[Install]\n"
           "WantedBy=default.target\n";
    return true;
}

std::string ServiceUnitProgram(const std::string& unitPath) {
    std::ifstream in(unitPath);
    std::string line;
    while (std::getline(in, line)) {
        // The first line that begins with "ExecStart=" decides the result; 10 below is the length
        // of that prefix.
        if (line.rfind("ExecStart=", 0) != 0)
            continue;
        std::string rest = line.substr(10);
        std::string word;
        if (rest.empty())
            return std::string();
        // An unquoted program ends at the first space, or at the end of the line when there is
        // none.
        if (rest[0] != '"')
            return rest.substr(0, rest.find(' '));
        // Undoes QuoteUnitWord: a backslash yields the character after it and a doubled "%" or "$"
        // yields one. A single "%" or "$" is kept as it is.
        for (std::size_t i = 1; i < rest.size(); ++i) {
            char c = rest[i];
            if (c == '\\' && i + 1 < rest.size()) {
                word += rest[++i];
            } else if ((c == '%' || c == '$') && i + 1 < rest.size() && rest[i + 1] == c) {
                word += c;
                ++i;
            } else if (c == '"') {
                return word;
            } else {
                word += c;
            }
        }
        // Without a closing quote the word is not trusted, and the unit counts as naming no
        // program.
        return std::string();
    }
    return std::string();
}

std::string SystemctlPath() {
    return Tool("HRBL_SYSTEMCTL", "/usr/bin/systemctl");
}

std::string LoginctlPath() {
    return Tool("HRBL_LOGINCTL", "/usr/bin/loginctl");
}

int RunServiceTool(const std::vector<std::string>& argv, std::string* out) {
    if (argv.empty())
        return -1;
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes as its
    // standard output does not carry the flag.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    // The pointers borrow the strings of argv, which outlive the spawn call.
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    // The parent also gives up its write end here; while it held one, read would never report the
    // end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        return -1;
    }
    // Bounded: a service manager that hangs must not hold the scheduler.
    std::string text;
    struct timespec start {};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    bool timedOut = false;
    for (;;) {
        struct timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        // The nanosecond part may be negative and still comes out right: from 10.9 s to 12.1 s is
        // 2000 - 800 = 1200 ms.
        const long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsed > 60000) {
            timedOut = true;
            break;
        }
        pollfd fd{pipeFds[0], POLLIN, 0};
        // The wait is cut into 200 ms steps so that the time limit is tested even when the child
        // prints nothing.
        if (::poll(&fd, 1, 200) <= 0)
            continue;
        char buffer[4096];
        ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    // The kill has to come before waitpid, which would otherwise block on the hanging child; the
    // wait then collects it, so no zombie is left.
    if (timedOut)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (out)
        *out = text;
    // A child ended by a signal has no exit status, so it is reported as -1 too.
    if (timedOut || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

bool IsServiceInstalled() {
    // A tool that could not be run gives -1, which counts as not installed.
    return RunServiceTool({SystemctlPath(), "--user", "is-enabled", "--quiet", kServiceUnitName}) == 0;
}
