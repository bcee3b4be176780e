// Loading and saving a schedule of 2,000 scripts with 10 tasks each
// (22,001 sections) through the scheduler's schedule file access, against
// Python's configparser reading the same file and writing it back; and
// 1,000 tasks of /bin/true started and reaped one after the other through
// the task launcher, against `xargs -n1 -P1 /bin/true` over the same list.
// Same run; rounds alternate; medians are printed with their ratios (ours
// over theirs; below 1.0 is faster).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/benchsupport.h"
#include "platform/base/process.h"
#include "scheduler/svdoc.h"
#include "scheduler/tasklauncher.h"

namespace {

using bench::Median;
using bench::NumberOption;
using bench::Option;

void Fill(CSvDoc& doc, int scripts, int tasks) {
    for (int i = 0; i < scripts; ++i) {
        auto s = std::make_unique<CSvScript>();
        s->m_strDescription = "Nightly upload " + std::to_string(i);
        s->m_strCreator = "Harborlinebench";
        s->m_tStartTime = 1000000000u + static_cast<unsigned>(i);
        s->m_nType = i % 9;
        for (int j = 0; j < tasks; ++j) {
            auto t = std::make_unique<CSvTask>();
            t->m_strDescription = "Task " + std::to_string(j);
            t->m_strCommand = "/usr/bin/harborftp";
            t->m_strParameters = "/Q \"/srv/jobs/job" + std::to_string(i) + "-" + std::to_string(j) + ".ini\"";
            t->m_strFolder = "/srv/jobs";
            t->m_bWait = 1;
            s->InsertTask(std::move(t));
        }
        doc.InsertScript(std::move(s));
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::string folder = bench::MakeTempFolder(Option(argc, argv, "--folder", "hrbl-schedule"));
    const int scripts = int(NumberOption(argc, argv, "--scripts", 2000));
    const int tasks = int(NumberOption(argc, argv, "--tasks", 10));
    const int rounds = int(NumberOption(argc, argv, "--rounds", 5));
    if (folder.empty())
        return 1;
    const std::string ours = folder + "/main3.osl";
    const std::string theirs = folder + "/python.osl";
    const std::string script = folder + "/roundtrip.py";
    {
        CSvDoc doc;
        Fill(doc, scripts, tasks);
        if (!doc.AccessScheduleFile(ours, SCHEDULE_FILE_SAVE)) {
            std::fprintf(stderr, "the schedule could not be written\n");
            return 1;
        }
    }
    // configparser with the options a schedule needs: names as they are, no
    // interpolation of "%" in parameters.
    FILE* py = std::fopen(script.c_str(), "w");
    std::fputs("import configparser, sys\n"
               "p = configparser.ConfigParser(interpolation=None)\n"
               "p.optionxform = str\n"
               "p.read(sys.argv[1])\n"
               "with open(sys.argv[2], 'w') as f:\n"
               "    p.write(f)\n",
               py);
    std::fclose(py);
    const std::string command = "/usr/bin/python3 " + script + " " + ours + " " + theirs;
    // Python's own start, timed alone, so that its share is shown.
    std::vector<double> ourTimes, pythonTimes, startTimes;
    for (int r = 0; r < rounds; ++r) {
        std::remove(theirs.c_str());
        ourTimes.push_back(bench::Seconds([&] {
            CSvDoc doc;
            doc.AccessScheduleFile(ours, SCHEDULE_FILE_LOAD);
            std::remove((folder + "/copy.osl").c_str());
            doc.AccessScheduleFile(folder + "/copy.osl", SCHEDULE_FILE_SAVE);
        }));
        pythonTimes.push_back(bench::CommandSeconds(command));
        startTimes.push_back(bench::CommandSeconds("/usr/bin/python3 -c 'import configparser'"));
    }
    const double a = Median(ourTimes), b = Median(pythonTimes);
    std::printf("schedule: %d scripts, %d tasks each, %d rounds\n", scripts, tasks, rounds);
    std::printf("load + save (ours)           %.3f s\n", a);
    std::printf("configparser read + write    %.3f s (python start alone %.3f s)\n", b, Median(startTimes));
    std::printf("ratio ours / configparser    %.2f\n", b > 0 ? a / b : -1.0);

    // The launcher: each task started, then waited for, as a script's
    // waiting tasks run.
    const int launches = int(NumberOption(argc, argv, "--tasks-run", 1000));
    const std::string list = folder + "/list.txt";
    {
        FILE* f = std::fopen(list.c_str(), "w");
        for (int i = 0; i < launches; ++i)
            std::fprintf(f, "a%d\n", i);
        std::fclose(f);
    }
    std::vector<double> launcherTimes, xargsTimes;
    int failed = 0;
    for (int r = 0; r < rounds; ++r) {
        launcherTimes.push_back(bench::Seconds([&] {
            for (int i = 0; i < launches; ++i) {
                win::DWORD error = 0, pid = 0;
                if (!LaunchTask("/bin/true", "a" + std::to_string(i), folder, &error, &pid) ||
                    win::WaitForProcess(pid, 10000) != 0 || GetTaskExitCode(pid) != 0)
                    ++failed;
            }
        }));
        xargsTimes.push_back(bench::CommandSeconds("xargs -n1 -P1 /bin/true < " + list));
    }
    const double c = Median(launcherTimes), d = Median(xargsTimes);
    std::printf("%d tasks through the launcher %.3f s (%d failed)\n", launches, c, failed);
    std::printf("xargs -n1 -P1 /bin/true      %.3f s\n", d);
    std::printf("ratio launcher / xargs       %.2f\n", d > 0 ? c / d : -1.0);
    bench::Run("rm -rf " + folder);
    return 0;
}
