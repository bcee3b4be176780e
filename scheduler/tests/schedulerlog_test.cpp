// The scheduler log: entries byte for byte, the trim at start-up, and the
// folders and paths of each mode.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <clocale>
#include <ctime>
#include <filesystem>

#include "core/localpath.h"
#include "platform/base/folders.h"
#include "platform/base/registry.h"
#include "scheduler/schedulerfolders.h"
#include "scheduler/schedulerlog.h"
#include "scheduler/schedulermode.h"
#include "shared/schedulerfiles.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"

using hrbl::testing::ReadFile;
using hrbl::testing::TestPath;
using hrbl::testing::WriteFile;
namespace fs = std::filesystem;

namespace {

// Tests set the run mode and then check what follows from it: the prefix and place of a log entry,
// and which schedule file is opened or saved. The mode is shared by the whole process and has to
// be set before a path is asked for, so the fixture puts it back to User after each test. Further
// tests cover the size limit of the log and how arguments are turned into a mode. Files and
// registry values are made step by step, and later checks rely on what earlier steps left.
class SchedulerLog : public ::testing::Test {
protected:
    void TearDown() override { SetSchedulerMode(SchedulerRunMode::User); }
};

void WriteRegistryString(const char* key, const char* name, const std::string& value) {
    win::HKEY handle = nullptr;
    ASSERT_EQ(win::RegCreateKeyEx(win::HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, win::KEY_WRITE, nullptr, &handle,
                                  nullptr),
              win::ERROR_SUCCESS);
    // The size counts the terminating zero, as a REG_SZ value is stored with it.
    win::RegSetValueEx(handle, name, 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(value.c_str()),
                       static_cast<win::DWORD>(value.size() + 1));
    win::RegCloseKey(handle);
}

} // namespace

TEST_F(SchedulerLog, EntriesAreTwoAppendsOfTimeAndPrefixedText) {
    hrbl::testing::ScopedZone zone("UTC");
    // Day and month names follow the locale, and the expected text is in English.
    std::setlocale(LC_ALL, "C");
    // The time part opens with a line end of its own, which sets each entry apart from the one
    // before.
    EXPECT_EQ(FormatSchedulerLogTime(1071454538), "\r\nMonday, December 15, 2003 02:15:38\r\n");
    struct Case {
        SchedulerRunMode mode;
        const char* prefix;
        bool system;
    };
    const Case cases[] = {
        {SchedulerRunMode::User, "User Scheduler - ", false},
        {SchedulerRunMode::Service, "System Scheduler - ", true},
        {SchedulerRunMode::ShowSystem, "Show System Scheduler - ", true},
        {SchedulerRunMode::SetUser, "Set User Scheduler - ", false},
    };
    for (const Case& c : cases) {
        SetSchedulerMode(c.mode);
        const std::string path = GetSchedulerLogPath();
        EXPECT_EQ(path, c.system ? win::DataFolder() + "/hrblsches.log" : win::DataFolder() + "/Log/hrblsche.log");
        // User and SetUser share one log, as do Service and ShowSystem. Without the removal the
        // later mode would find the earlier entry in front of its own, and the comparison with the
        // whole text would fail.
        std::remove(path.c_str());
        const std::time_t before = std::time(nullptr);
        WriteSchedulerLog("Save Schedule");
        const std::time_t after = std::time(nullptr);
        const std::string text = ReadFile(path);
        bool matched = false;
        // The clock may move on between the call and the check, so the text may carry any second
        // from before to after.
        for (std::time_t t = before; t <= after; ++t)
            matched = matched || text == FormatSchedulerLogTime(t) + c.prefix + "Save Schedule\r\n";
        EXPECT_TRUE(matched) << text;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // Creating the log also has to leave its folder open to the owner only. In the system
        // modes that folder is the data folder itself.
        ASSERT_EQ(::stat(fs::path(path).parent_path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
}

TEST_F(SchedulerLog, ALogAboveTheLimitIsDeletedAtTheNextStartAndOneAtItStays) {
    const std::string path = TestPath("hrblsche.log");
    // The limit itself is still allowed and one byte more is not. The log is then deleted whole,
    // not shortened, so the file's existence is the opposite of the answer.
    for (std::uint64_t size : {kSchedulerLogLimit, kSchedulerLogLimit + 1}) {
        WriteFile(path, std::string(size, 'x'));
        const bool trimmed = TrimSchedulerLog(path, kUserScheduleLogMutex);
        EXPECT_EQ(trimmed, size > kSchedulerLogLimit) << size;
        EXPECT_EQ(fs::exists(path), size <= kSchedulerLogLimit) << size;
    }
}

TEST_F(SchedulerLog, TheOpenPathFallsBackToTheOlderReleaseAndSystemModesStayOffTheUserFiles) {
    // The places are filled from the last choice to the first, so each step shows the new one
    // taking over: the documents folder, "Data Path", "Installed Path", and at the end this file.
    const std::string user = win::DataFolder() + "/main3.osl";
    const std::string installed = TestPath("installed", true);
    const std::string data = TestPath("data-path", true);
    const std::string documents = TestPath("home/Documents", true);
    ::setenv("XDG_DOCUMENTS_DIR", documents.c_str(), 1);

    // Nothing anywhere: empty, and the older release's folder made.
    EXPECT_EQ(GetScheduleOpenPath(false), "");
    EXPECT_TRUE(fs::is_directory(documents + "/Orvane Scheduler"));
    WriteFile(documents + "/Orvane Scheduler/main.osl", "x");
    EXPECT_EQ(GetScheduleOpenPath(false), documents + "/Orvane Scheduler/main.osl");
    // "Data Path" is taken without looking.
    WriteRegistryString(kOldSchedulerKey, "Data Path", data);
    // The folder has no main.osl in it, but the path is returned all the same. A caller can't take
    // a path from here as proof that the file exists.
    EXPECT_EQ(GetScheduleOpenPath(false), data + "/main.osl");
    // "Installed Path" only when its file is there.
    WriteRegistryString(kOldSchedulerKey, "Installed Path", installed);
    // Still the "Data Path" answer, because the installed folder is empty. The file written next
    // is what changes it.
    EXPECT_EQ(GetScheduleOpenPath(false), data + "/main.osl");
    WriteFile(installed + "/main.osl", "x");
    EXPECT_EQ(GetScheduleOpenPath(false), installed + "/main.osl");
    // The current file first; saves always go to it.
    WriteFile(user, "x");
    EXPECT_EQ(GetScheduleOpenPath(false), user);
    EXPECT_EQ(GetScheduleSavePath(false), user);
    ::unsetenv("XDG_DOCUMENTS_DIR");

    // The system modes never look at or make the user's files.
    fs::remove(user);
    fs::remove_all(win::DataFolder() + "/Log");
    for (SchedulerRunMode mode : {SchedulerRunMode::Service, SchedulerRunMode::ShowSystem, SchedulerRunMode::SetSystem}) {
        SetSchedulerMode(mode);
        EXPECT_EQ(GetScheduleOpenPath(true), win::DataFolder() + "/main3s.osl");
        EXPECT_EQ(GetScheduleSavePath(true), win::DataFolder() + "/main3s.osl");
        // Writing an entry is what would create a log folder, so the loop does it in each mode and
        // doesn't just ask for paths.
        WriteSchedulerLog("x");
        EXPECT_EQ(GetLogFolder(), win::DataFolder());
    }
    EXPECT_FALSE(fs::exists(user));
    EXPECT_FALSE(fs::exists(win::DataFolder() + "/Log"));
}

TEST(SchedulerModes, OnlyTheFirstArgumentInLowerCaseChoosesTheMode) {
    struct Case {
        std::vector<std::string> args;
        SchedulerRunMode mode;
    };
    // Dash and slash are equal, and capitals count as lower case, so "-V" is Service. The whole
    // argument has to match: "-vv" falls back to User, as does an "-v" that comes second.
    const Case cases[] = {
        {{}, SchedulerRunMode::User},
        {{"-x"}, SchedulerRunMode::User},
        {{"-s"}, SchedulerRunMode::Auto},
        {{"/s"}, SchedulerRunMode::Auto},
        {{"-V"}, SchedulerRunMode::Service},
        {{"-v", "extra"}, SchedulerRunMode::Service},
        {{"extra", "-v"}, SchedulerRunMode::User},
        {{"-vv"}, SchedulerRunMode::User},
        {{"/A"}, SchedulerRunMode::ShowUser},
        {{"-b"}, SchedulerRunMode::ShowSystem},
        {{"/c"}, SchedulerRunMode::SetUser},
        {{"-D"}, SchedulerRunMode::SetSystem},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseSchedulerMode(c.args), c.mode) << (c.args.empty() ? "" : c.args.front());
}
