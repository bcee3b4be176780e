// Files going down and up through a real engine session against the real
// FTP servers: byte-identical in binary mode, passive and active, with
// MODE Z downloads on proftpd; downloads written under their temporary name
// and renamed over an older target, uploads stored under a temporary name
// and renamed on the server; an ASCII upload whose line ends the server
// stores in its own form.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <ostream>
#include <pwd.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "ftpengine/enginehost.h"
#include "ftpengine/ftprecords.h"
#include "shared/ftpmessages.h"
#include "tests/support/enginesession.h"
#include "tests/support/mainwindowstandin.h"
#include "tests/support/peers.h"
#include "tests/support/testenv.h"

namespace hrbl::testing {
namespace {

struct TransferCase {
    const char* name;
    PeerKind kind;
    bool passive;
    bool modeZ; // downloads only: proftpd's compressed uploads are unreliable
};

void PrintTo(const TransferCase& c, std::ostream* os) {
    *os << c.name;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bytes of every value, with runs that compress and runs that do not.
std::string MixedBytes(std::size_t size) {
    std::mt19937 random(7);
    std::string bytes;
    bytes.reserve(size);
    while (bytes.size() < size) {
        if ((bytes.size() / 4096) % 2)
            bytes.append(std::min<std::size_t>(4096, size - bytes.size()), 'z');
        else
            bytes.push_back(static_cast<char>(random() & 0xff));
    }
    return bytes;
}

class ServerTransfer : public ::testing::TestWithParam<TransferCase> {
protected:
    void SetUp() override { m_local = TestPath("local", true); }

    // A file in the served folder, owned by the servers' user.
    static void Serve(const std::string& name, const std::string& bytes) {
        const std::string path = FtpHome() + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        ::chmod(path.c_str(), 0644);
        if (const passwd* user = ::getpwnam(kFtpUser)) {
            [[maybe_unused]] int failed = ::chown(path.c_str(), user->pw_uid, user->pw_gid);
        }
    }

    bool StartSession(TestPeer& peer, const TransferCase& c) {
        SiteInfo site = LoopbackSite(peer.Port(), kFtpUser, kFtpPassword);
        site.Passive = c.passive ? 1 : 0;
        site.Timeout = 20;
        return m_session.Start(site) && m_window.WaitFor(WM_FTP_LISTING_WINDOW) && m_session.WaitIdle();
    }

    // One job of one file between the served folder's top and the local folder.
    bool RunJob(bool download, const std::string& name, std::int64_t size, const std::string& doneLine) {
        FtpCommand command;
        InitFtpCommand(&command);
        command.Code = kFtpCmdTransfer;
        auto* folder = new FolderEntry;
        folder->Direction = download ? 1 : 0;
        folder->SourcePath = folder->RootPath = download ? "/" : m_local;
        folder->TargetPath = download ? m_local : "/";
        folder->LocalPath = m_local;
        auto* file = new FileEntry;
        file->Name = name;
        file->Size = size;
        folder->Files = folder->CurrentFile = file;
        command.Folders = command.CurrentFolder = folder;
        const bool posted = m_session.Post(command);
        FreeFolderList(command.Folders);
        command.Folders = command.CurrentFolder = nullptr;
        return posted && m_session.WaitLine(WM_FTP_LOG_STATUS, doneLine, 60000) && m_session.WaitIdle(60000);
    }

    std::string Transcript() const {
        return "commands " + ::testing::PrintToString(m_session.Commands()) + "\nreplies " +
               ::testing::PrintToString(m_session.Lines(WM_FTP_LOG_REPLY)) + "\nerrors " +
               ::testing::PrintToString(m_session.Lines(WM_FTP_LOG_ERROR)) + "\n";
    }

    std::string m_local;
    MainWindowStandIn m_window;
    EngineSession m_session{m_window};
};

TEST_P(ServerTransfer, FilesGoDownAndUpByteIdentical) {
    const TransferCase& c = GetParam();
    EngineOptions options;
    options.Compression = c.modeZ ? 1 : 0;
    m_window.SetOptions(options);
    const std::string down = MixedBytes(700000);
    Serve("down.bin", down);
    // An older, longer target: the finished download replaces it whole.
    std::ofstream(m_local + "/down.bin", std::ios::binary) << std::string(900000, 'o');
    TestPeer peer(c.kind);
    HRBL_REQUIRE_PEER(peer.Start());
    ASSERT_TRUE(StartSession(peer, c)) << Transcript() << peer.Log();

    ASSERT_TRUE(RunJob(true, "down.bin", 0, "Successfully download: " + m_local + "/down.bin"))
        << Transcript() << peer.Log();
    EXPECT_TRUE(ReadFile(m_local + "/down.bin") == down) << "the downloaded bytes differ";
    struct stat info {};
    EXPECT_NE(::stat((m_local + "/down.bin.harborline").c_str(), &info), 0);

    const std::vector<std::string> commands = m_session.Commands();
    auto sent = [&](const std::string& line) {
        return std::find(commands.begin(), commands.end(), line) != commands.end();
    };
    EXPECT_EQ(sent("MODE Z"), c.modeZ);
    EXPECT_TRUE(sent(c.passive ? "PASV" : "RETR down.bin") && sent("RETR down.bin"));
    if (c.modeZ) {
        // Compressed uploads are checked against our own server elsewhere.
        options.Compression = 0;
        m_window.SetOptions(options);
        return;
    }
    const std::string up = MixedBytes(500000);
    std::ofstream(m_local + "/up.bin", std::ios::binary) << up;
    ASSERT_TRUE(RunJob(false, "up.bin", static_cast<std::int64_t>(up.size()),
                       "Successfully upload: " + m_local + "/up.bin"))
        << Transcript() << peer.Log();
    EXPECT_TRUE(ReadFile(FtpHome() + "/up.bin") == up) << "the uploaded bytes differ";
    EXPECT_NE(::stat((FtpHome() + "/up.bin.harborline").c_str(), &info), 0);
    const std::vector<std::string> all = m_session.Commands();
    EXPECT_NE(std::find(all.begin(), all.end(), "STOR up.bin.harborline"), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), "RNTO up.bin"), all.end());
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ServerTransfer,
    ::testing::Values(TransferCase{"PyftpdlibPassive", PeerKind::Pyftpdlib, true, false},
                      TransferCase{"PyftpdlibActive", PeerKind::Pyftpdlib, false, false},
                      TransferCase{"VsftpdPassive", PeerKind::Vsftpd, true, false},
                      TransferCase{"VsftpdActive", PeerKind::Vsftpd, false, false},
                      TransferCase{"ProftpdPassive", PeerKind::Proftpd, true, false},
                      TransferCase{"ProftpdModeZ", PeerKind::Proftpd, true, true},
                      TransferCase{"PureFtpdPassive", PeerKind::PureFtpd, true, false}),
    [](const ::testing::TestParamInfo<TransferCase>& info) { return std::string(info.param.name); });

// The children of a process: vsftpd's sessions are its listener's.
std::vector<pid_t> SessionProcesses(pid_t listener) {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return found;
    while (dirent* entry = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string text;
        try {
            text.assign(std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>());
        } catch (const std::ios_base::failure&) {
            continue; // the process ended between the listing and the read (ESRCH)
        }
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == listener)
            found.push_back(pid);
    }
    ::closedir(proc);
    return found;
}

// The server's session dies in the middle of a download: the engine thread
// reconnects and the download goes on from the temporary file's end.
TEST(ServerCutTransfer, ACutDownloadResumesAfterTheReconnectAndEndsIdentical) {
    MainWindowStandIn window;
    EngineSession session{window};
    const std::string local = TestPath("cut", true);
    EngineOptions options;
    // More than the loopback socket buffers hold, read slowly enough to be
    // cut while the server still has most of it to send.
    options.DownloadSpeed = 8192; // KB/s
    window.SetOptions(options);
    const std::string data = MixedBytes(32 * 1024 * 1024);
    {
        const std::string path = FtpHome() + "/cut.bin";
        std::ofstream(path, std::ios::binary) << data;
        ::chmod(path.c_str(), 0644);
    }
    TestPeer peer(PeerKind::Vsftpd);
    HRBL_REQUIRE_PEER(peer.Start());
    SiteInfo site = LoopbackSite(peer.Port(), kFtpUser, kFtpPassword);
    site.RetryLimit = 3;
    site.Timeout = 20;
    ASSERT_TRUE(session.Start(site) && window.WaitFor(WM_FTP_LISTING_WINDOW) && session.WaitIdle());
    FtpCommand command;
    InitFtpCommand(&command);
    command.Code = kFtpCmdTransfer;
    command.Site = new SiteInfo(site); // the reconnect logs on with it
    auto* folder = new FolderEntry;
    folder->Direction = 1;
    folder->SourcePath = folder->RootPath = "/";
    folder->TargetPath = folder->LocalPath = local;
    auto* file = new FileEntry;
    file->Name = "cut.bin";
    folder->Files = folder->CurrentFile = file;
    command.Folders = command.CurrentFolder = folder;
    ASSERT_TRUE(session.Post(command));
    FreeFolderList(command.Folders);
    delete command.Site;
    command.Folders = command.CurrentFolder = nullptr;
    command.Site = nullptr;

    const std::string temp = local + "/cut.bin.harborline";
    auto size = [](const std::string& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
    };
    ASSERT_TRUE(window.WaitUntil([&] { return size(temp) > 1024 * 1024; }, 60000)) << peer.Log();
    // A session is a process and its unprivileged child: both go.
    std::vector<pid_t> sessions = SessionProcesses(peer.Pid());
    ASSERT_FALSE(sessions.empty());
    for (std::size_t i = 0; i < sessions.size(); ++i)
        for (pid_t child : SessionProcesses(sessions[i]))
            sessions.push_back(child);
    for (pid_t pid : sessions)
        ::kill(pid, SIGKILL);
    ASSERT_TRUE(session.WaitLine(WM_FTP_LOG_STATUS, "Successfully download: " + local + "/cut.bin", 120000))
        << ::testing::PrintToString(session.Commands()) << "\n"
        << ::testing::PrintToString(session.Lines(WM_FTP_LOG_STATUS)) << "\n"
        << ::testing::PrintToString(session.Lines(WM_FTP_LOG_ERROR)) << "\n"
        << ::testing::PrintToString(session.Lines(WM_FTP_LOG_REPLY));
    EXPECT_TRUE(ReadFile(local + "/cut.bin") == data) << "the resumed file differs";
    const std::vector<std::string> commands = session.Commands();
    EXPECT_TRUE(std::any_of(commands.begin(), commands.end(),
                            [](const std::string& line) { return line.rfind("REST ", 0) == 0 && line != "REST 0"; }))
        << ::testing::PrintToString(commands);
    EXPECT_EQ(size(temp), -1);
}

// pyftpdlib stores an ASCII upload with its own (LF) line ends: the bytes
// on the wire were CR LF, and the stored file equals the local one.
TEST(ServerAsciiTransfer, AnAsciiUploadArrivesWithTheServersLineEnds) {
    MainWindowStandIn window;
    EngineSession session{window};
    const std::string local = TestPath("ascii", true);
    const std::string text = "first line\nsecond line\n\nlast line without end";
    std::ofstream(local + "/notes.txt", std::ios::binary) << text;
    TestPeer peer(PeerKind::Pyftpdlib);
    HRBL_REQUIRE_PEER(peer.Start());
    SiteInfo site = LoopbackSite(peer.Port(), kFtpUser, kFtpPassword);
    site.TransferMode = kTransferAscii;
    ASSERT_TRUE(session.Start(site) && window.WaitFor(WM_FTP_LISTING_WINDOW) && session.WaitIdle());
    FtpCommand command;
    InitFtpCommand(&command);
    command.Code = kFtpCmdTransfer;
    auto* folder = new FolderEntry;
    folder->SourcePath = folder->RootPath = folder->LocalPath = local;
    folder->TargetPath = "/";
    auto* file = new FileEntry;
    file->Name = "notes.txt";
    folder->Files = folder->CurrentFile = file;
    command.Folders = command.CurrentFolder = folder;
    ASSERT_TRUE(session.Post(command));
    FreeFolderList(command.Folders);
    command.Folders = command.CurrentFolder = nullptr;
    ASSERT_TRUE(session.WaitLine(WM_FTP_LOG_STATUS, "Successfully upload: " + local + "/notes.txt", 60000))
        << ::testing::PrintToString(session.Commands()) << peer.Log();
    EXPECT_EQ(ReadFile(FtpHome() + "/notes.txt"), text);
    const std::vector<std::string> commands = session.Commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "TYPE A"), commands.end());
}

} // namespace
} // namespace hrbl::testing
