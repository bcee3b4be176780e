// Helpers of the scheduler's tests (see the header).
#include "schedulertestsupport.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/ui/endpoint.h"
#include "scheduler/serviceunit.h"
#include "shared/schedulerfiles.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"

extern char** environ;

namespace schedtest {

// Polls every 20 ms, so the condition runs many times and may do work itself, such as reaping a
// child or running an engine pass. It runs at least once, even with a bound of zero.
bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        // The steady clock keeps the bound right when the system time is changed. One last call
        // after the deadline catches a condition that became true during the final sleep.
        if (std::chrono::steady_clock::now() > end)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Derives the values from the seed, so that a mixed-up field or script shows in a comparison. Seed
// 5 gives base 1000005000, times ending in 5001 to 5006, type 5 and trigger Data1 16; seed 6
// starts its times 1000 later.
std::unique_ptr<CSvScript> SampleScript(int seed, int tasks) {
    auto s = std::make_unique<CSvScript>();
    const std::uint32_t base = 1000000000u + static_cast<std::uint32_t>(seed) * 1000u;
    s->m_strDescription = "Backup " + std::to_string(seed);
    s->m_strCreator = seed % 2 ? "Harborlinealice" : "";
    s->m_bPrompt = seed % 2;
    s->m_bNotify = (seed + 1) % 2;
    s->m_bRunLogon = seed % 3 == 0;
    s->m_tStartTime = base + 1;
    s->m_tStartDate = base + 2;
    s->m_bEnd = 1;
    s->m_tEndDate = base + 3;
    s->m_tLastRun = base + 4;
    s->m_tCheck = base + 5;
    s->m_tPromptCheck = base + 6;
    s->m_nType = seed % 9;
    s->m_trigger.Data1 = 11u + static_cast<std::uint32_t>(seed);
    // The largest 32-bit value, which a narrower or signed conversion on the way to the file and
    // back would change.
    s->m_trigger.Data2 = 0xFFFFFFFFu;
    s->m_trigger.Data3 = 3;
    s->m_trigger.Data4 = 4;
    s->m_trigger.Data5 = 5;
    for (int j = 0; j < tasks; ++j) {
        auto t = std::make_unique<CSvTask>();
        t->m_strDescription = "Task " + std::to_string(j);
        t->m_strCommand = "/nonexistent/harborftp"; // never a real program: engines may run it
        // Blanks, quotes and a percent sign in one value: each must come back from the file
        // unchanged.
        t->m_strParameters = "/Q \"/tmp/job " + std::to_string(j) + ".ini\" 100%";
        t->m_strFolder = j % 2 ? "" : "/tmp";
        t->m_nWindowStyle = 3;
        t->m_bWait = j % 2;
        t->m_bEndTask = 1;
        t->m_nEndTaskHrs = 2;
        t->m_nEndTaskMins = 30;
        t->m_bCancel = 1;
        t->m_bDelete = 0;
        t->m_strStatus = j % 3 ? "" : "Done";
        s->InsertTask(std::move(t));
    }
    return s;
}

// With -c, Python puts the first of args at sys.argv[1].
int RunPython(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/python3", "-c", program};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv);
}

// Lets Python parse the file and write a flat listing, then builds the view from that.
// Interpolation is off because values may hold a bare "%", strict mode refuses repeated sections
// or keys, and latin-1 maps each byte to one character both ways. The error text is set only on
// failure.
bool ReadWithConfigparser(const std::string& path, IniView& view, std::string* error) {
    const std::string out = hrbl::testing::TestPath("configparser.out");
    // One line per value: section, key, value, tab-separated (none holds a tab).
    const char* program = R"(import configparser, sys
p = configparser.ConfigParser(interpolation=None, strict=True)
p.read(sys.argv[1], encoding='latin-1')
with open(sys.argv[2], 'w', encoding='latin-1') as o:
    for s in p.sections():
        o.write(s + '\n')
        for k, v in p.items(s):
            o.write(s + '\t' + k + '\t' + v + '\n')
)";
    if (RunPython(program, {path, out}) != 0) {
        if (error)
            *error = "configparser refused the file";
        return false;
    }
    view.clear();
    std::ifstream in(out, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        std::size_t a = line.find('\t');
        if (a == std::string::npos) {
            // A line without a tab is a section's name, written ahead of its values, so a section
            // with no keys still appears in the view.
            view[line];
            continue;
        }
        // For "General<tab>count<tab>2" a is 7 and b is 13, which gives "General", "count" and
        // "2".
        std::size_t b = line.find('\t', a + 1);
        view[line.substr(0, a)][line.substr(a + 1, b - a - 1)] = line.substr(b + 1);
    }
    return true;
}

// The first element must be a path, as posix_spawn does not search PATH, and argv must not be
// empty. The pointers refer to the caller's strings, which outlive the call. After a failed start
// m_pid is -1, so Running answers false and Wait -1.
Process::Process(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (::posix_spawn(&m_pid, argv[0].c_str(), nullptr, nullptr, args.data(), environ) != 0)
        m_pid = -1;
}

// Ends a child that still runs, so no test leaves one behind: SIGTERM first, then SIGKILL after
// five seconds. Running comes first because it reaps a child that has already ended, whose id must
// not be signalled any more.
Process::~Process() {
    if (m_pid > 0 && Running()) {
        ::kill(m_pid, SIGTERM);
        if (Wait(std::chrono::seconds(5)) < 0 && m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            Wait();
        }
    }
}

bool Process::Running() {
    if (m_pid <= 0)
        return false;
    int status = 0;
    // WNOHANG returns 0 while the child runs and its id once, when it has ended; that call also
    // reaps it, so the status has to be kept here.
    pid_t got = ::waitpid(m_pid, &status, WNOHANG);
    if (got == m_pid) {
        // A child ended by a signal gets the shell's form of status: SIGTERM, 15, gives 143.
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // The id is dropped once reaped, since the system may give it to another process. Pid
        // returns -1 from here on.
        m_pid = -1;
        return false;
    }
    return got == 0;
}

int Process::Wait(std::chrono::seconds bound) {
    if (m_pid > 0)
        WaitFor([&] { return !Running(); }, bound);
    // A child already reaped gives its stored status again on later calls; one still running after
    // the bound gives -1 and stays alive.
    return m_pid > 0 ? -1 : m_status;
}

// A program still running after 60 seconds gives -1, and the destructor of p then ends it.
int Run(const std::vector<std::string>& argv) {
    Process p(argv);
    return p.Wait(std::chrono::seconds(60));
}

std::string SchedulerProgram() {
    return HRBL_SCHEDULER_PROGRAM;
}

std::string ServiceProgram() {
    return HRBL_SERVICE_PROGRAM;
}

// Sends the request and returns without waiting for the processes to end; a test that needs them
// gone can poll EndpointProcesses.
void QuitSchedulers(const char* windowClass) {
    for (const win::WindowEndpoint& e : win::FindWindowEndpoints(windowClass))
        win::SendCopyDataText(e, "/Quit");
}

std::vector<unsigned> EndpointProcesses(const char* windowClass) {
    std::vector<unsigned> pids;
    for (const win::WindowEndpoint& e : win::FindWindowEndpoints(windowClass))
        pids.push_back(e.processId);
    return pids;
}

namespace {

// The fakes are started as programs through their "#!" line, so they need the execute bit.
void WriteScript(const std::string& path, const std::string& text) {
    hrbl::testing::WriteFile(path, text);
    ::chmod(path.c_str(), 0700);
}

} // namespace

// State is kept as marker files beside the scripts: after "enable --now" the file "enabled" exists
// and is-enabled exits 0, and "disable --now" removes it so that the query exits 1 again.
std::string InstallServiceFakes(bool lingerOn) {
    const std::string folder = hrbl::testing::TestPath("fakes", true);
    const std::string log = folder + "/calls.log";
    ::setenv("FAKE_LOG", log.c_str(), 1);
    ::setenv("FAKE_STATE", folder.c_str(), 1);
    WriteScript(folder + "/systemctl", R"(#!/bin/sh
echo "systemctl $*" >> "$FAKE_LOG"
case "$*" in
  *is-enabled*) [ -f "$FAKE_STATE/enabled" ] && exit 0; exit 1 ;;
  *"enable --now"*) touch "$FAKE_STATE/enabled" ;;
  *"disable --now"*) rm -f "$FAKE_STATE/enabled" ;;
esac
exit 0
)");
    WriteScript(folder + "/loginctl", R"(#!/bin/sh
echo "loginctl $*" >> "$FAKE_LOG"
case "$1" in
  show-user) if [ -f "$FAKE_STATE/linger" ]; then echo Linger=yes; else echo Linger=no; fi ;;
  enable-linger) touch "$FAKE_STATE/linger" ;;
  disable-linger) rm -f "$FAKE_STATE/linger" ;;
esac
exit 0
)");
    // An empty file is enough, since show-user tests only that it exists before it prints
    // Linger=yes.
    if (lingerOn)
        hrbl::testing::WriteFile(folder + "/linger", "");
    ::setenv("HRBL_SYSTEMCTL", (folder + "/systemctl").c_str(), 1);
    // The scheduler the service starts and start-up compares with: this one.
    ::setenv("HRBL_SCHEDULER_PATH", SchedulerProgram().c_str(), 1);
    ::setenv("HRBL_LOGINCTL", (folder + "/loginctl").c_str(), 1);
    return log;
}

std::vector<std::string> FakeCalls() {
    std::vector<std::string> calls;
    // This path has to match the log that InstallServiceFakes hands to the scripts.
    std::istringstream in(hrbl::testing::ReadFile(hrbl::testing::TestPath("fakes/calls.log")));
    std::string line;
    while (std::getline(in, line))
        calls.push_back(line);
    return calls;
}

std::string LogText(bool system) {
    return hrbl::testing::ReadFile(ScheduleLogPath(system));
}

int LogCount(bool system, const std::string& text) {
    const std::string log = LogText(system);
    int n = 0;
    // Moves on by one character after a hit, so overlapping hits count too: "aa" occurs twice in
    // "aaa".
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        ++n;
    return n;
}

} // namespace schedtest
