// The service program against recording fakes of systemctl and loginctl:
// the unit it writes (checked by systemd-analyze), what it runs, lingering
// undone only when it turned it on, and the scheduler's start-up
// installing the service once.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "platform/base/localtime.h"
#include "scheduler/serviceunit.h"
#include "schedulertestsupport.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"

using namespace schedtest;
using hrbl::testing::ReadFile;
namespace fs = std::filesystem;

namespace {

// Runs the service program and the scheduler against fake service tools and compares the recorded
// calls, the unit file and the logs with what is expected. InstallServiceFakes comes first in the
// tests that install or remove the service, and its argument says whether lingering is already on.
// FakeCalls then returns the commands in the order they were run, and Lines builds the list to
// compare them with. One test leaves the fakes aside and has systemd-analyze verify a generated
// unit.
std::vector<std::string> Lines(std::initializer_list<std::string> lines) {
    return std::vector<std::string>(lines);
}

} // namespace

TEST(HrblntService, InstallWritesTheUnitEnablesItAndTurnsLingeringOnOnlyWhenOff) {
    InstallServiceFakes(false);
    const std::string user = win::GetUserName();
    ASSERT_EQ(schedtest::Run({ServiceProgram(), "-i"}), 0);
    const std::string unit = ServiceUnitPath();
    EXPECT_EQ(unit, std::string(std::getenv("XDG_CONFIG_HOME")) + "/systemd/user/HRBLNTService.service");
    EXPECT_EQ(ReadFile(unit), "[Unit]\nDescription=Harborline system scheduler\n\n[Service]\nType=simple\n"
                              "ExecStart=\"" + SchedulerProgram() + "\" -v\n"
                              "Environment=QT_QPA_PLATFORM=offscreen\n\n[Install]\nWantedBy=default.target\n");
    EXPECT_EQ(ServiceUnitProgram(unit), SchedulerProgram());
    // The order matters: the manager must reload before it can enable a unit file that was just
    // written, and lingering is queried before it is turned on.
    EXPECT_EQ(FakeCalls(), Lines({"systemctl --user daemon-reload", "systemctl --user enable --now HRBLNTService.service",
                                  "loginctl show-user " + user + " --property=Linger",
                                  "loginctl enable-linger " + user}));
    EXPECT_TRUE(IsServiceInstalled());

    // Clears the record, so the next comparison sees the calls of the removal alone.
    fs::remove(hrbl::testing::TestPath("fakes/calls.log"));
    ASSERT_EQ(schedtest::Run({ServiceProgram(), "-u"}), 0);
    EXPECT_FALSE(fs::exists(unit));
    // The service is disabled first, while its unit is still known, and the manager reloads
    // afterwards. Lingering is turned off here because the install above turned it on.
    EXPECT_EQ(FakeCalls(), Lines({"systemctl --user disable --now HRBLNTService.service",
                                  "systemctl --user daemon-reload", "loginctl disable-linger " + user}));
    EXPECT_FALSE(IsServiceInstalled());
}

TEST(HrblntService, LingeringThatWasOnStaysOnAndFailuresAreReported) {
    InstallServiceFakes(true);
    const std::string user = win::GetUserName();
    ASSERT_EQ(schedtest::Run({ServiceProgram(), "-i"}), 0);
    ASSERT_EQ(schedtest::Run({ServiceProgram(), "-u"}), 0);
    // Matches both "enable-linger" and "disable-linger" followed by the user. The query doesn't
    // match, because there the user name comes before "Linger".
    for (const std::string& call : FakeCalls())
        EXPECT_EQ(call.find("linger " + user), std::string::npos) << call;
    EXPECT_TRUE(fs::exists(hrbl::testing::TestPath("fakes/linger")));

    // A service manager that refuses: exit 1, and a line in the log.
    ::setenv("HRBL_SYSTEMCTL", "/bin/false", 1);
    EXPECT_EQ(schedtest::Run({ServiceProgram(), "-i"}), 1);
    // The reload is the first command of an install, so it is the one that fails and is logged
    // with its exit code.
    EXPECT_NE(ReadFile(ServiceLogPath()).find("/bin/false --user daemon-reload: exit 1"), std::string::npos);
    // An unknown switch has an exit code of its own, distinct from the 1 of a failed install.
    EXPECT_EQ(schedtest::Run({ServiceProgram(), "-x"}), 2);
}

TEST(HrblntService, TheUnitPassesSystemdAnalyzeAndOddPathsStayOneWord) {
    std::string text;
    const std::string odd = hrbl::testing::TestPath("a dir/100%$HOME \"q\"/hrblsche");
    ASSERT_TRUE(ServiceUnitText(odd, text));
    // In a unit file % and $ have a meaning of their own and are doubled to stand for themselves;
    // a quote inside the quoted word gets a backslash.
    EXPECT_NE(text.find("ExecStart=\"" + hrbl::testing::TestPath("a dir/100%%$$HOME \\\"q\\\"/hrblsche") + "\" -v\n"),
              std::string::npos);
    const std::string unit = hrbl::testing::TestPath("units/HRBLNTService.service");
    hrbl::testing::WriteFile(unit, text);
    // Reading the unit back must undo the escaping, or the installed program would never compare
    // equal to the scheduler's own path.
    EXPECT_EQ(ServiceUnitProgram(unit), odd);
    // A line break would end the ExecStart line in the middle of the path, so such a path is
    // refused.
    EXPECT_FALSE(ServiceUnitText("/tmp/two\nlines", text));

    // The real program's unit, verified by systemd itself.
    ASSERT_TRUE(ServiceUnitText(SchedulerProgram(), text));
    hrbl::testing::WriteFile(unit, text);
    const std::string out = hrbl::testing::TestPath("verify.out");
    // Both output streams go to a file, so a failed check can show what systemd-analyze complained
    // about.
    const int rc = hrbl::testing::RunCommand("/usr/bin/systemd-analyze --user verify " + hrbl::testing::Quote(unit) +
                                             " > " + hrbl::testing::Quote(out) + " 2>&1");
    EXPECT_EQ(rc, 0) << ReadFile(out);
}

TEST(HrblntService, AutoSchedulerInstallsTheServiceOnceAndWritesTheSessionStart) {
    InstallServiceFakes(false);
    // The first run finds no service and installs it; the second must find it and leave it alone.
    for (int run = 0; run < 2; ++run) {
        Process p({SchedulerProgram(), "-s"});
        // The log is kept between the runs, so the second run waits for a count of 2.
        ASSERT_TRUE(WaitFor([&] { return LogCount(false, "Load Schedule") == run + 1; }));
        // An install with lingering off makes four calls, and quitting earlier could cut it short.
        // The second run has none to wait for.
        ASSERT_TRUE(WaitFor([&] { return run > 0 || FakeCalls().size() >= 4; }));
        QuitSchedulers("HRBLScheduler");
        EXPECT_EQ(p.Wait(), 0);
    }
    int enables = 0;
    // The comparison adds 1 for a matching call and 0 for others.
    for (const std::string& call : FakeCalls())
        enables += call == "systemctl --user enable --now HRBLNTService.service";
    EXPECT_EQ(enables, 1);
    EXPECT_TRUE(fs::exists(std::string(std::getenv("XDG_CONFIG_HOME")) + "/autostart/harborline-scheduler.desktop"));

    // A unit that names another program is replaced.
    hrbl::testing::WriteFile(ServiceUnitPath(), "[Service]\nExecStart=\"/opt/other/hrblsche\" -v\n");
    Process p({SchedulerProgram(), "-s"});
    ASSERT_TRUE(WaitFor([&] { return ServiceUnitProgram(ServiceUnitPath()) == SchedulerProgram(); }));
    QuitSchedulers("HRBLScheduler");
    EXPECT_EQ(p.Wait(), 0);

    // A service program that fails is logged.
    ::setenv("HRBL_SYSTEMCTL", "/bin/false", 1);
    // With the unit gone the next start has to try the install again, this time with a service
    // manager that fails.
    fs::remove(ServiceUnitPath());
    Process failing({SchedulerProgram(), "-s"});
    EXPECT_TRUE(WaitFor([&] { return LogCount(false, "Service install failed") == 1; })) << LogText(false);
    QuitSchedulers("HRBLScheduler");
    // The scheduler itself still ends with 0; a failed install is logged and doesn't stop it.
    EXPECT_EQ(failing.Wait(), 0);
}
