// Quiet runs of the real program: harborftp started with "/Q" and a task
// file that carries its own site runs the job against a real server, logs
// the report and the result, and ends by itself.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "core/app.h"
#include "core/appfolders.h"
#include "core/options.h"
#include "ftpclient/accountstree.h"
#include "ftpclient/sitefile.h"
#include "ftpengine/ftprecords.h"
#include "platform/ui/tests/uitestsupport.h"
#include "tests/support/peers.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"

namespace hrbl::testing {
namespace {

namespace fs = std::filesystem;

// Longer than any job here needs; the run is killed after it.
constexpr int kRunLimitSeconds = 90;

std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random() & 0xff);
    return bytes;
}

class QuietRun : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureGuiApp();
        CBriskBApp& app = TheApp();
        app.SetRegistryKey("Orvane");
        app.m_pszProfileName = "Harborline";
        ResetProgramOptions();
        // A quiet run needs an account database, even when its site is in
        // the task file; the program finds it in the same data folder.
        RERUTreeView maker;
        ASSERT_TRUE(maker.CreateTree(nullptr));
        maker.InsertRootItem();
        SiteInfo shop;
        InitSiteInfo(&shop);
        shop.ItemName = "Shop";
        shop.Host = shop.Address = "127.0.0.1";
        maker.AddTreePath("Shop", nullptr, &shop, win::TRUE);
        maker.BackupSiteFile(GetDefaultSiteFilePath(), win::FALSE);
        ASSERT_TRUE(fs::exists(GetDefaultSiteFilePath()));
    }

    std::string SiteKeys(int port) {
        return "[Site Info]\r\nIP=127.0.0.1\r\nPort=" + std::to_string(port) + "\r\nUser Name=" + kFtpUser +
               "\r\nSkip Encrypt=1\r\nPassword=" + kFtpPassword + "\r\nPassive=1\r\n";
    }

    // Runs the program on the task file; its exit status (124: killed at the limit).
    int Run(const std::string& task) {
        const std::string output = TestPath("harborftp.out");
        // fontconfig's caches live until the process ends (as in the test programs).
        const std::string suppressions = TestPath("lsan.supp");
        WriteFile(suppressions, "leak:libfontconfig.so\n");
        const std::string line = "QT_QPA_PLATFORM=offscreen LSAN_OPTIONS=suppressions=" + Quote(suppressions) +
                                 " timeout -k 5 " + std::to_string(kRunLimitSeconds) + " " + Quote(HRBL_HARBORFTP) +
                                 " /Q " + Quote(task) + " > " + Quote(output) + " 2>&1";
        const int status = RunCommand(line);
        m_output = ReadFile(output);
        return status;
    }

    std::string ProgramLog() { return ReadFile(GetProgramLogFolder() + "/ftp.log"); }
    std::string Show() { return "program output:\n" + m_output + "\nprogram log:\n" + ProgramLog(); }

    std::string m_output;
};

TEST_F(QuietRun, ATaskWithItsOwnSiteDownloadsAFileAndEnds) {
    TestPeer peer(PeerKind::Pyftpdlib);
    HRBL_REQUIRE_PEER(peer.Start());
    const std::string bytes = RandomBytes(300000, 5);
    WriteFile(FtpHome() + "/pub/data.bin", bytes);
    WriteFile(FtpHome() + "/pub/other.bin", "not asked for");
    GiveToServer(FtpHome(), 0777, 0644);
    const std::string local = TestPath("in", true);
    const std::string task = TestPath("fetch.ini");
    WriteFile(task, SiteKeys(peer.Port()) + "[Task]\r\nName=fetch\r\n[1]\r\nDownload=1\r\nDirectory=0\r\n"
                                            "From Path=/pub\r\nTo Path=" + local +
                        "\r\nFilename=data.bin\r\nSize=300000\r\n");

    ASSERT_EQ(Run(task), 0) << Show() << peer.Log();
    EXPECT_TRUE(ReadFile(local + "/data.bin") == bytes) << Show();
    EXPECT_FALSE(fs::exists(local + "/other.bin"));
    const std::string log = ProgramLog();
    EXPECT_NE(log.find("fetch - Report for fetch, at "), std::string::npos) << Show();
    EXPECT_NE(log.find("fetch - fetch completes, at "), std::string::npos) << Show();
    EXPECT_EQ(log.find(kFtpPassword), std::string::npos) << "the password was logged";
}

TEST_F(QuietRun, AMirrorTaskUploadsAFolderTree) {
    TestPeer peer(PeerKind::Pyftpdlib);
    HRBL_REQUIRE_PEER(peer.Start());
    fs::create_directories(FtpHome() + "/site");
    GiveToServer(FtpHome(), 0777, 0644);
    const std::string local = TestPath("site", true);
    const std::string top = RandomBytes(70000, 6), below = RandomBytes(1234, 7);
    WriteFile(local + "/top.bin", top);
    WriteFile(local + "/sub/below.bin", below);
    const std::string task = TestPath("mirror.ini");
    WriteFile(task, SiteKeys(peer.Port()) + "[Task]\r\nName=Mirror\r\n[Mirror]\r\nNew=1\r\nReplace=1\r\n"
                                            "[1]\r\nDownload=0\r\nInclude subdir=1\r\nFrom Path=" + local +
                        "\r\nTo Path=/site\r\n");

    ASSERT_EQ(Run(task), 0) << Show() << peer.Log();
    EXPECT_TRUE(ReadFile(FtpHome() + "/site/top.bin") == top) << Show() << peer.Log();
    EXPECT_TRUE(ReadFile(FtpHome() + "/site/sub/below.bin") == below) << Show() << peer.Log();
    EXPECT_NE(ProgramLog().find("Mirror 127.0.0.1 completes, at "), std::string::npos) << Show();
}

TEST_F(QuietRun, AScheduledQueueTaskFailsAfterItsReportLine) {
    // The account is found; its queue task cannot be loaded from here.
    const std::string task = TestPath("queued.ini");
    WriteFile(task, "[Site Info]\r\nFullname=Shop\r\n[Queue]\r\nID=1700000000\r\n[User]\r\nName=someone\r\n");
    ASSERT_EQ(Run(task), 0) << Show();
    const std::string log = ProgramLog();
    const std::size_t report = log.find("Shop - Report for Shop, at ");
    ASSERT_NE(report, std::string::npos) << Show();
    EXPECT_NE(log.find("Shop - Fail Connect: Script Error \r\n", report), std::string::npos) << Show();
}

} // namespace
} // namespace hrbl::testing
