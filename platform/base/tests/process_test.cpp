// Starting programs: arguments passed one by one, the working folder, the
// show command, exit codes, a program that does not exist.
#include <fstream>
#include <sstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/base/folders.h"
#include "platform/base/process.h"
#include "platform/base/sync.h"
#include "tests/support/testfiles.h"

namespace {

using namespace win;

TEST(Process, ArgumentsArriveOneByOneAndTheExitCodeIsKept) {
    std::string folder = TempFolder();
    // Follows the script in the argument list, so sh takes it as $0 and "$@" holds just the three
    // arguments under test.
    std::string out = folder + "/args.txt";
    // Blanks, quotes and shell characters stay inside their argument.
    DWORD pid = StartProcess({"/bin/sh", "-c", "printf '%s|' \"$@\" > \"$0\"; pwd >> \"$0\"; exit 3", out,
                              "a b", "\"quoted\"", "$(x);y"},
                             "/", 5);
    ASSERT_NE(pid, 0u);
    ASSERT_EQ(WaitForProcess(pid, 20000), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(pid, &code));
    EXPECT_EQ(code, 3u);
    // printf repeats its format for each argument, so three arguments give three bars; pwd then
    // adds the working folder and a newline.
    EXPECT_EQ(hrbl::testing::ReadFile(out), "a b|\"quoted\"|$(x);y|/\n");
}

TEST(Process, TheShowCommandReachesTheProgram) {
    std::string out = TempFolder() + "/show.txt";
    DWORD pid = StartProcess({"sh", "-c", "printf %s \"$HRBL_SHOW_COMMAND\" > \"$0\"", out}, std::string(), 0);
    ASSERT_NE(pid, 0u);
    ASSERT_EQ(WaitForProcess(pid, 20000), WAIT_OBJECT_0);
    EXPECT_EQ(hrbl::testing::ReadFile(out), "0");
    // Starts at 99 so that the 0 checked below must come from the call.
    DWORD code = 99;
    GetExitCodeProcess(pid, &code);
    EXPECT_EQ(code, 0u);
}

TEST(Process, ARunningProgramIsStillActiveAndAMissingOneDoesNotStart) {
    DWORD pid = StartProcess({"/bin/sleep", "0.3"}, std::string(), 1);
    ASSERT_NE(pid, 0u);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(pid, &code));
    // The sleep of 0.3 seconds is still running when this query is made, right after the start.
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForProcess(pid, 20000), WAIT_OBJECT_0);
    EXPECT_EQ(StartProcess({"/nonexistent/program"}, std::string(), 1), 0u);
    EXPECT_EQ(StartProcess({}, std::string(), 1), 0u);
    // Process 1 was not started by StartProcess, so there is no exit code to hand out.
    EXPECT_FALSE(GetExitCodeProcess(1, &code));
}

} // namespace
