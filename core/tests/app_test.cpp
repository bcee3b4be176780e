/*
 * Checks how the program starts, idles and closes, by driving the app object and then reading the
 * process-wide globals, the registry and the log. Arguments go in through m_argv, InitInstance
 * parses them and sets up options and the shared viewer context, and ExitInstance gives that
 * context back. InitInstance is expected to return false wherever it is called here, yet it leaves
 * state behind, so ExitInstance is still due afterwards. The StartUp fixture resets the globals
 * before its tests; the engine tests at the end have no fixture and do their own reset.
 */
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/app.h"
#include "core/options.h"
#include "ftpengine/enginehost.h"
#include "ftpengine/ftprecords.h"
#include "core/appfolders.h"
#include "platform/base/memory.h"
#include "platform/base/registry.h"
#include "shared/viewercontext.h"
#include "tests/support/testenv.h"

namespace {

// One row of the parser table. args leaves out the program name, which m_argv does carry as its
// first element.
struct CommandLineCase {
    std::vector<std::string> args;
    bool quiet;
    bool service;
    std::string startArgument;
};

TEST(StartCommandLine, ModesAndStartArgument) {
    // The rows fix what makes a switch: it must stand at the start of an argument, so "/home/u/my
    // /Q notes.txt" stays a plain path, and /Q counts only when a task path follows. Order matters
    // too: /S after the task path is still seen, but /S in front ends the parsing, which leaves
    // quiet false and the start argument empty.
    const CommandLineCase cases[] = {
        {{}, false, false, ""},
        {{"/Q", "/jobs/up.ini"}, true, false, "/jobs/up.ini"},
        {{"/q", "/jobs/up.ini"}, true, false, "/jobs/up.ini"},
        {{"/Q", "\"C:\\jobs\\up.ini\""}, true, false, "C:\\jobs\\up.ini"},  // quotes kept by a caller
        {{"/Q \"/jobs/up.ini\""}, true, false, "/jobs/up.ini"},             // joined after a blank
        {{"/Q", "/jobs/up.ini", "/S"}, true, true, "/jobs/up.ini"},
        {{"/S", "/Q", "/jobs/up.ini"}, false, true, ""},                     // nothing after /S is seen
        {{"/Qjobs.ini"}, false, false, ""},                                 // a switch, not a task
        {{"ftp://user:pw@host.example"}, false, false, "ftp://user:pw@host.example"},
        {{"/home/u/my /Q notes.txt"}, false, false, "/home/u/my /Q notes.txt"},
        {{"/home/u/a /S b.txt"}, false, false, "/home/u/a /S b.txt"},
        {{"/home/u/doc.txt", "/home/u/second.txt"}, false, false, "/home/u/doc.txt"},
        {{"-x", "/home/u/doc.txt"}, false, false, "/home/u/doc.txt"},
        {{"/Q"}, false, false, ""},                                         // no task path follows
        {{"/s", "/home/u/doc.txt"}, false, false, "/home/u/doc.txt"},       // only capital S is service
    };
    for (const auto& c : cases) {
        // Brackets keep the argument borders visible in a failure: two arguments print as
        // [/Q][/jobs/up.ini], a joined one as a single bracket.
        std::string label;
        for (const auto& a : c.args)
            label += "[" + a + "]";
        StartCommand cmd = ParseStartCommandLine(c.args);
        EXPECT_EQ(cmd.quiet, c.quiet) << label;
        EXPECT_EQ(cmd.service, c.service) << label;
        EXPECT_EQ(cmd.startArgument, c.startArgument) << label;
    }
}

TEST(StartCommandLine, LongPathIsNotCut) {
    // 6 + 5000 + 4 = 5010 characters, so a fixed-size path buffer in the parser would show up as a
    // shortened result.
    std::string path = "/jobs/" + std::string(5000, 'x') + ".ini";
    StartCommand cmd = ParseStartCommandLine({"/Q", path});
    EXPECT_EQ(cmd.startArgument, path);
}

// A key that cannot be opened counts as a missing value, so false does not tell the two apart.
bool MachineValueExists(const char* name) {
    win::HKEY key = nullptr;
    if (win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane\\Harborline", 0, win::KEY_READ, &key) !=
        win::ERROR_SUCCESS)
        return false;
    win::DWORD type = 0, size = 0;
    // With no data buffer the query only reports type and size, which is enough to learn whether
    // the value exists.
    bool found = win::RegQueryValueEx(key, name, nullptr, &type, nullptr, &size) == win::ERROR_SUCCESS;
    win::RegCloseKey(key);
    return found;
}

class StartUp : public ::testing::Test {
protected:
    void SetUp() override {
        ResetProgramOptions();
        // Preset to 1 so that a failed write probe is visible as a change to 0.
        g_bMachineKeyWritable = 1;
        g_bProgramOptionsPending = 1;
        g_bQuietMode = g_bServiceMode = 0;
        g_szStartArgument.clear();
        g_szUserName.clear();
    }
    // The handle tells whether a start is still open: ExitInstance sets it to null, so a test that
    // has already called it is not shut down twice, and one that never started is left alone.
    void TearDown() override {
        if (g_hViewerContext)
            app.ExitInstance();
    }
    CBriskBApp app;
};

TEST_F(StartUp, InteractiveStartStopsBeforeTheMainWindowAndCleansUp) {
    app.m_argv = {"harborftp", "/home/u/report.txt"};
    EXPECT_FALSE(app.InitInstance());
    EXPECT_FALSE(app.m_strStopReason.empty());
    EXPECT_EQ(g_szStartArgument, "/home/u/report.txt");
    EXPECT_EQ(g_bMachineKeyWritable, 1);
    EXPECT_FALSE(MachineValueExists("test")); // the probe value is gone again
    // The context block exists, holds the program's instance and is locked by
    // the program and by the viewer library.
    ASSERT_NE(g_hViewerContext, nullptr);
    EXPECT_EQ(g_pViewerContext->HostInstance, app.m_hInstance);
    EXPECT_EQ(win::GlobalLockCount(g_hViewerContext), 2u);
    EXPECT_EQ(app.m_rectPrintMargin.left, 1800);
    EXPECT_EQ(app.m_rectPrintMargin.top, 1440);
    // Counted just before the exit, so the difference of one is the context block, whatever else
    // is still allocated.
    std::size_t blocks = win::GlobalBlockCount();
    app.ExitInstance();
    EXPECT_EQ(g_hViewerContext, nullptr);
    EXPECT_EQ(win::GlobalBlockCount(), blocks - 1);
}

TEST_F(StartUp, ProbeFailsWhenTheMachineRootCannotBeWritten) {
    // A plain file where the machine root's folder would be: not writable even for root.
    std::string blocker = hrbl::testing::TestPath("blocker");
    // The temporary stream closes at the end of this statement, so the file is on disk before the
    // machine root is pointed below it.
    std::ofstream(blocker) << "x";
    ::setenv("HRBL_REGISTRY_MACHINE", (blocker + "/machine").c_str(), 1);
    app.m_argv = {"harborftp"};
    // EXPECT lets the test run on to the unsetenv after a failure; an ASSERT would leave the
    // redirected root to later tests.
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(g_bMachineKeyWritable, 0);
    ::unsetenv("HRBL_REGISTRY_MACHINE");
}

TEST_F(StartUp, QuietStartReadsOnlyTheFirstGroup) {
    app.m_argv = {"harborftp", "/Q", hrbl::testing::TestPath("task.ini")};
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(g_bQuietMode, 1);
    EXPECT_EQ(g_optTransferRetry, 60); // group 2 is skipped: initial values stay
    EXPECT_EQ(g_optConnectionRetry, 7);
}

TEST_F(StartUp, FirstIdleRunsTheDeferredOptionLoadOnce) {
    EXPECT_EQ(g_bProgramOptionsPending, 1);
    // SetUp has set the pending flag, so the deferred load can be tested without InitInstance.
    app.OnIdle(0);
    EXPECT_EQ(g_bProgramOptionsPending, 0);
    win::MSG mouse{nullptr, 0x200, 0, 0, 0, {}};
    win::MSG ncMouse{nullptr, 0xA0, 0, 0, 0, {}};
    win::MSG key{nullptr, 0x100, 0, 0, 0, {}};
    EXPECT_FALSE(app.IsIdleMessage(&mouse));
    EXPECT_FALSE(app.IsIdleMessage(&ncMouse));
    EXPECT_TRUE(app.IsIdleMessage(&key));
}

// Returns void because ASSERT needs it; a failed ASSERT leaves only this helper, not the calling
// test.
void FillRemembered(int count) {
    win::HKEY key = nullptr;
    ASSERT_EQ(win::RegCreateKeyEx(win::HKEY_CURRENT_USER, "Software\\Orvane\\Harborline\\syntax editor\\Remembered",
                                  0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr, &key, nullptr),
              win::ERROR_SUCCESS);
    // Entry 0 gets time 1000000 and entry 100 gets 1001000, so the number in the name also gives
    // the order of age.
    for (int i = 0; i < count; ++i) {
        // 12 bytes: a time first; the oldest entries have the smallest times.
        std::uint32_t data[3] = {static_cast<std::uint32_t>(1000000 + i * 10), 0, 0};
        std::string name = "/home/u/file" + std::to_string(i) + ".txt";
        win::RegSetValueEx(key, name.c_str(), 0, win::REG_BINARY, reinterpret_cast<win::BYTE*>(data), sizeof data);
    }
    win::RegCloseKey(key);
}

win::DWORD RememberedCount() {
    win::HKEY key = nullptr;
    if (win::RegOpenKeyEx(win::HKEY_CURRENT_USER, "Software\\Orvane\\Harborline\\syntax editor\\Remembered", 0,
                          win::KEY_READ, &key) != win::ERROR_SUCCESS)
        return 0;
    win::DWORD values = 0;
    win::RegQueryInfoKey(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                         nullptr, nullptr);
    win::RegCloseKey(key);
    return values;
}

TEST_F(StartUp, CloseTrimsRememberedPositionsOnlyAboveOneHundred) {
    FillRemembered(100);
    app.CleanUpOnClose();
    EXPECT_EQ(RememberedCount(), 100u);

    // Writes the same names again and adds file100, giving 101 entries; the trim then takes ten at
    // once, down to 91, not just the one above the limit.
    FillRemembered(101);
    app.CleanUpOnClose();
    EXPECT_EQ(RememberedCount(), 91u);
    // The ten oldest went.
    win::HKEY key = nullptr;
    ASSERT_EQ(win::RegOpenKeyEx(win::HKEY_CURRENT_USER, "Software\\Orvane\\Harborline\\syntax editor\\Remembered", 0,
                                win::KEY_READ, &key),
              win::ERROR_SUCCESS);
    // file0 to file9 carry the smallest times, 1000000 to 1000090, and must be the missing ones.
    for (int i = 0; i < 101; ++i) {
        std::string name = "/home/u/file" + std::to_string(i) + ".txt";
        win::DWORD size = 0;
        bool present = win::RegQueryValueEx(key, name.c_str(), nullptr, nullptr, nullptr, &size) == win::ERROR_SUCCESS;
        EXPECT_EQ(present, i >= 10) << name;
    }
    win::RegCloseKey(key);
}

} // namespace

namespace {
TEST(EngineRecords, NewRecordsStartFromTheProgramsTransferOptions) {
    CBriskBApp app;
    ResetProgramOptions();
    // 12 differs from the 60 that a reset leaves, so a record filled with initial values would
    // fail.
    g_optTransferRetry = 12;
    g_optFtpExtension = ".txt;";
    RecordOptions o = ReadRecordOptions();
    EXPECT_EQ(o.TransferRetry, 12u);
    EXPECT_EQ(o.FtpExtension, ".txt;");
    // The options are globals and no fixture restores them for the next test.
    ResetProgramOptions();
}
} // namespace

namespace {
TEST(EngineHostOfTheProgram, EngineLogLinesReachTheProgramLogWithTheirSource) {
    CBriskBApp app;
    ResetProgramOptions();
    app.m_argv = {"harborftp"};
    ASSERT_FALSE(app.InitInstance()); // options loaded, program log open
    g_strJobName.clear();
    GetEngineHost().WriteLog("Connected\r\n", "my site");
    EXPECT_EQ(GetEngineHost().MainWindow(), g_hMainWnd);
    EXPECT_FALSE(GetEngineHost().QuietMode());
    // The log is read while the program still has it open, so the line must have reached the file
    // when WriteLog returns. Binary mode keeps the \r\n.
    std::ifstream log(GetProgramLogFolder() + "/ftp.log", std::ios::binary);
    // The extra parentheses around the first iterator stop this from being parsed as a function
    // declaration.
    std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("my site - Connected\r\n"), std::string::npos) << all;
    app.ExitInstance();
}
} // namespace
