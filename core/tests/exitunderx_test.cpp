// Exit of the real program under a real X server with a document window of
// each kind open: the window closes, the program ends in a bounded time and
// the session (placement, queue) is saved.
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include "platform/base/process.h"
#include "platform/base/sync.h"
#include "platform/ui/endpoint.h"
#include "platform/ui/tests/uitestsupport.h"
#include "tests/support/privatexvfb.h"
#include "tests/support/testenv.h"

namespace {

class ExitUnderXTest : public ::testing::Test {
protected:
    void SetUp() override {
        hrbl::testing::EnsureGuiApp();
        for (const char* name : {"DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS", "ASAN_OPTIONS"})
            m_saved.emplace_back(name, std::getenv(name) ? std::getenv(name) : "");
        // The X platform plugin's keymap code hands strndup buffers without
        // a terminator; the program's leaks are the unit tests' concern.
        const std::string asan = m_saved.back().second;
        ::setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "intercept_strndup=0:detect_leaks=0").c_str(), 1);
        if (!hrbl::testing::StartPrivateXvfb("1024x768x24", m_server)) {
            if (hrbl::testing::UnderCi())
                FAIL() << "Xvfb did not start";
            GTEST_SKIP() << "no Xvfb here";
        }
        // A client that stays connected between the programs: a server left
        // without clients resets and turns the next one away meanwhile.
        m_keeper.start("xprop", {"-root", "-spy"});
        m_keeper.waitForStarted(10000);
    }
    void TearDown() override {
        m_keeper.kill();
        m_keeper.waitForFinished(10000);
        hrbl::testing::StopPrivateXvfb(m_server);
        for (const auto& [name, value] : m_saved)
            value.empty() ? ::unsetenv(name.c_str()) : ::setenv(name.c_str(), value.c_str(), 1);
    }
    // The names of the server's windows, one a line.
    static std::string WindowNames() {
        QProcess tree;
        tree.start("xwininfo", {"-root", "-tree"});
        tree.waitForFinished(10000);
        return tree.readAllStandardOutput().toStdString();
    }
    static bool Ended(win::DWORD pid) {
        win::DWORD code = 0;
        return win::GetExitCodeProcess(pid, &code) && code != win::STILL_ACTIVE;
    }

    hrbl::testing::PrivateXvfb m_server;
    QProcess m_keeper;
    std::vector<std::pair<std::string, std::string>> m_saved;
};

TEST_F(ExitUnderXTest, ExitWithADocumentWindowOfEachKindEndsAndSaves) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"notes.txt", "plain words\nGr\xc3\xbc\xc3\x9f" "e\n"},
        {"dot.bmp", std::string("BM\x3a\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\1\0\0\0\1\0\0\0\1\0\x18\0\0\0\0\0\4\0\0\0"
                                "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\xff\0",
                                58)},
        {"blob.dat", std::string("\0\1\2binary", 9)},
    };
    const std::string config = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    ASSERT_FALSE(config.empty());
    for (const Case& c : cases) {
        const std::string path = hrbl::testing::TestPath(c.name);
        std::ofstream(path, std::ios::binary) << c.bytes;
        std::filesystem::remove_all(config + "/harborline");
        const win::DWORD pid = win::StartProcess({HRBL_HARBORFTP, path}, std::string(), win::SW_SHOWNORMAL);
        ASSERT_NE(pid, 0u) << c.name;
        // The document's name in the main window's title: its window is open.
        const std::string shown = std::string("[") + c.name + "]";
        // Asked twice a second: a tighter poll would crowd the server the
        // program draws on.
        const bool open = hrbl::testing::PumpGui(
            [&] {
                if (Ended(pid))
                    return true;
                QThread::msleep(500);
                return WindowNames().find(shown) != std::string::npos;
            },
            60000);
        EXPECT_TRUE(open && !Ended(pid)) << c.name << "\n" << WindowNames();
        win::WindowEndpoint window;
        for (const win::WindowEndpoint& e : win::FindWindowEndpoints("Harborline"))
            if (e.processId == pid)
                window = e;
        win::BOOL delivered = win::FALSE;
        win::SendCopyDataText(window, "/Quit", &delivered);
        EXPECT_TRUE(delivered) << c.name;
        const bool ended = win::WaitForProcess(pid, 90000) == win::WAIT_OBJECT_0;
        EXPECT_TRUE(ended) << c.name << " still runs after Exit";
        if (!ended) {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
            win::WaitForProcess(pid, 10000);
            continue;
        }
        // The placement reached the profile (the hive escapes the blank).
        std::string profile;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(config + "/harborline"))
            if (entry.is_regular_file()) {
                std::ifstream in(entry.path(), std::ios::binary);
                profile.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
        EXPECT_NE(profile.find("Window%20Placement"), std::string::npos) << c.name;
    }
}

} // namespace
