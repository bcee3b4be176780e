// The task launcher with real children: /bin/sh scripts the test writes,
// which record their arguments and folder, end with chosen codes, sleep,
// ignore SIGTERM or end by a signal.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "platform/base/process.h"
#include "platform/base/sync.h"
#include "scheduler/tasklauncher.h"
#include "schedulertestsupport.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"

using hrbl::testing::ReadFile;
using hrbl::testing::TestPath;

namespace {

// Writing the same name again replaces the script, so a test that reuses a name waits for the
// earlier child first.
std::string Script(const std::string& name, const std::string& body) {
    const std::string path = TestPath("bin/" + name);
    hrbl::testing::WriteFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0700);
    return path;
}

// A failed start is reported with its error code but does not stop the test.
win::DWORD Launch(const std::string& command, const std::string& parameters, const std::string& folder = "") {
    win::DWORD error = 0, pid = 0;
    EXPECT_TRUE(LaunchTask(command, parameters, folder, &error, &pid)) << command << " error " << error;
    return pid;
}

// The wait has to come first, as a child that still runs has no exit code yet and reads as
// kTaskStillActive. The limit is 20 seconds.
win::DWORD ExitOf(win::DWORD pid) {
    EXPECT_EQ(win::WaitForProcess(pid, 20000), win::WAIT_OBJECT_0);
    return GetTaskExitCode(pid);
}

} // namespace

TEST(TaskLauncher, ParametersSplitAsTheMainProgramQuotesThem) {
    struct Case {
        const char* text;
        std::vector<std::string> args;
    };
    // Backslashes count only in front of a quote: each pair there becomes one, and an odd one left
    // over makes the quote literal. So a\\b keeps both, a\\"b c" gives a\b c, and a\\\"b gives
    // a\"b. A doubled quote inside quotes gives one quote, an empty pair gives an empty argument,
    // and an unclosed quote runs to the end. Shell characters stay plain text.
    const Case cases[] = {
        {"", {}},
        {"   ", {}},
        {"/Q \"/home/ann/My Tasks/job 1.ini\"", {"/Q", "/home/ann/My Tasks/job 1.ini"}},
        {"/Q \"/tmp/job.ini\" /S", {"/Q", "/tmp/job.ini", "/S"}},
        {"a\tb  c", {"a", "b", "c"}},
        {"\"\"", {""}},
        {"x\"y z\"w", {"xy zw"}},
        {"a\\\\b", {"a\\\\b"}},
        {"\"a\\\"b\"", {"a\"b"}},
        {"a\\\\\"b c\"", {"a\\b c"}},
        {"a\\\\\\\"b", {"a\\\"b"}},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"\"unclosed text", {"unclosed text"}},
        {"$(rm -rf x) ; `id` | >f", {"$(rm", "-rf", "x)", ";", "`id`", "|", ">f"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitTaskParameters(c.text), c.args) << c.text;
}

TEST(TaskLauncher, ChildrenGetTheirArgumentsFolderAndExitCodes) {
    const std::string out = TestPath("args.out");
    // The script's own name holds blanks and quotes, so it starts only if the command is taken as
    // one path. Its first line replaces the old output, so each launch leaves just its own folder
    // and arguments.
    const std::string record = Script("with blanks and \"quotes\"",
                                      "pwd > '" + out + "'\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\" >> '" + out +
                                          "'; done\n");
    const std::string folder = TestPath("work dir", true);
    EXPECT_EQ(ExitOf(Launch(record, "/Q \"/tmp/a b.ini\" /S", folder)), 0u);
    EXPECT_EQ(ReadFile(out), folder + "\n[/Q]\n[/tmp/a b.ini]\n[/S]\n");
    // An empty folder is ".": ours.
    EXPECT_EQ(ExitOf(Launch(record, "")), 0u);
    // The child's folder is compared with the test's own current one; with no parameters the
    // output is that single line.
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    EXPECT_EQ(ReadFile(out), std::string(here) + "\n");

    struct Case {
        const char* body;
        win::DWORD code;
    };
    // Codes cover the whole range of an exit status. In the last case the shell kills itself, and
    // signal 9 reads as 137.
    const Case cases[] = {{"exit 0\n", 0}, {"exit 1\n", 1}, {"exit 2\n", 2}, {"exit 255\n", 255},
                          {"kill -KILL $$\n", 128 + 9}};
    for (const Case& c : cases)
        EXPECT_EQ(ExitOf(Launch(Script("code", c.body), "")), c.code) << c.body;

    win::DWORD error = 0, pid = 0;
    EXPECT_FALSE(LaunchTask(TestPath("bin/missing"), "", "", &error, &pid));
    EXPECT_EQ(error, 2u);
    EXPECT_EQ(FormatSystemMessage(error), "The system cannot find the file specified.");
    // Parameters as long as the limit are already refused, so the longest text accepted is shorter
    // than kTaskTextLimit.
    EXPECT_FALSE(LaunchTask(record, std::string(kTaskTextLimit, 'x'), "", &error, &pid));
    // An id that belongs to no child of the launcher must not read as still active, or a caller
    // would go on waiting for it.
    EXPECT_EQ(GetTaskExitCode(0x7FFFFFF0u), 6u);
}

TEST(TaskLauncher, AnOverdueTaskIsAskedToCloseOnlyWhileItIsOurs) {
    // The sleep runs in the background, so there are two processes: a signal to the shell alone
    // would leave the sleep behind.
    const win::DWORD sleeper = Launch(Script("sleeper", "sleep 60 &\nwait\n"), "");
    const std::string ready = TestPath("ignoring.ready");
    // The file is touched only after the trap is set. A SIGTERM sent before that would end the
    // shell, so the test waits for the file.
    const win::DWORD stubborn =
        Launch(Script("stubborn", "trap '' TERM\ntouch '" + ready + "'\nwhile :; do sleep 0.2; done\n"), "");
    ASSERT_TRUE(schedtest::WaitFor([&] { return std::ifstream(ready).good(); }));
    EXPECT_EQ(GetTaskExitCode(sleeper), kTaskStillActive);

    // The whole group gets it: the shell and its sleep both end.
    EXPECT_TRUE(CloseTaskWindow(sleeper));
    EXPECT_EQ(ExitOf(sleeper), 128u + 15u);
    // One that ignores it keeps running; it is never forced.
    EXPECT_TRUE(CloseTaskWindow(stubborn));
    // Half a second without an end shows that the request was ignored and that no harder signal
    // followed it.
    EXPECT_EQ(win::WaitForProcess(stubborn, 500), win::WAIT_TIMEOUT);
    EXPECT_EQ(GetTaskExitCode(stubborn), kTaskStillActive);
    // Ended and reaped: its id may be another process's now, never signalled.
    EXPECT_FALSE(CloseTaskWindow(sleeper));
    ::kill(-static_cast<pid_t>(stubborn), SIGKILL); // the test's own clean-up
    // The negative id above reaches the whole group, including the short sleep of the loop;
    // SIGKILL cannot be ignored and reads as 137.
    EXPECT_EQ(ExitOf(stubborn), 128u + 9u);
}
