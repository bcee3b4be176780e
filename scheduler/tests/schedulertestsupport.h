// Helpers of the scheduler's tests: schedules built in code, the file read
// back by Python's configparser, and real scheduler processes started,
// waited for and ended by process id.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "scheduler/svdoc.h"

namespace schedtest {

// Waits for the condition with a bound of seconds; its last answer.
bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds bound = std::chrono::seconds(20));

// A script with every field set apart from the others, and n tasks.
std::unique_ptr<CSvScript> SampleScript(int seed, int tasks);

// configparser's view of an INI file: section -> key (lower case) -> value.
using IniView = std::map<std::string, std::map<std::string, std::string>>;
bool ReadWithConfigparser(const std::string& path, IniView& view, std::string* error = nullptr);
// Runs a Python program with the arguments; its exit status.
int RunPython(const std::string& program, const std::vector<std::string>& args);

// A program started in the background with the test's environment.
class Process {
public:
    Process() = default;
    Process(const std::vector<std::string>& argv);
    ~Process();
    Process(Process&& other) noexcept : m_pid(other.m_pid) { other.m_pid = -1; }
    Process& operator=(Process&&) = delete;
    pid_t Pid() const { return m_pid; }
    // The exit status once it ended within the bound, else -1.
    int Wait(std::chrono::seconds bound = std::chrono::seconds(20));
    bool Running();

private:
    pid_t m_pid = -1;
    int m_status = -1;
};

// Runs and waits for a program; its exit status, -1 when it hung.
int Run(const std::vector<std::string>& argv);

std::string SchedulerProgram();
std::string ServiceProgram();
// Sends "/Quit" to every window of the class that answers.
void QuitSchedulers(const char* windowClass);
// The processes that have an endpoint of the class now.
std::vector<unsigned> EndpointProcesses(const char* windowClass);

// Fakes of systemctl and loginctl that record their argv, one line a call,
// in the returned file; "enable --now" and "enable-linger" leave marks the
// fakes' queries answer from. Sets HRBL_SYSTEMCTL and HRBL_LOGINCTL.
std::string InstallServiceFakes(bool lingerOn = false);
// The fakes' calls so far.
std::vector<std::string> FakeCalls();
// The scheduler log of the user or system modes.
std::string LogText(bool system);
// How often the text occurs in the log.
int LogCount(bool system, const std::string& text);

} // namespace schedtest
