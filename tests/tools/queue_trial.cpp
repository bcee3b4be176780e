// Sets up a transfer queue to try by hand: starts the tests' vsftpd on
// loopback with three files of 30 MiB, writes an account database with its
// account "Trial" and a queue file with one download task per file (waiting
// to run) into the program's data folder ($XDG_DATA_HOME), prints the port
// and serves until it is killed.
//
//   queue-trial LOCAL-FOLDER
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/appfolders.h"
#include "core/options.h"
#include "ftpclient/accountstree.h"
#include "ftpclient/queuebar.h"
#include "ftpclient/queuebarrows.h"
#include "ftpclient/queuefile.h"
#include "ftpclient/sitefile.h"
#include "ftpengine/ftprecords.h"
#include "platform/ui/tests/uitestsupport.h"
#include "tests/support/peers.h"

namespace hrbl::testing {
std::string& MutableTestRoot();
}

using namespace hrbl::testing;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: queue-trial LOCAL-FOLDER\n", stderr);
        return 2;
    }
    const std::string local = argv[1];
    char folder[] = "/tmp/hrbl-queue-trial-XXXXXX";
    if (!::mkdtemp(folder))
        return 1;
    MutableTestRoot() = folder;
    EnsureGuiApp();
    CBriskBApp& app = TheApp();
    app.SetRegistryKey("Orvane");
    app.m_pszProfileName = "Harborline";
    ResetProgramOptions();
    g_bQuietMode = 1; // the tree makes no connection threads here

    PeerOptions options;
    options.maxRate = 8 << 20; // slow enough to watch
    TestPeer server(PeerKind::Vsftpd, options);
    if (server.Start().outcome != PeerStart::Started)
        return 1;
    std::mt19937_64 random(5);
    std::vector<char> data(30 << 20);
    for (const char* name : {"alpha.iso", "beta.iso", "gamma.iso"}) {
        for (char& c : data)
            c = static_cast<char>(random());
        std::ofstream(FtpHome() + "/" + name, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    GiveToServer(FtpHome());

    RERUTreeView tree;
    tree.CreateTree(nullptr);
    tree.InsertRootItem();
    SiteInfo site;
    InitSiteInfo(&site);
    site.ItemName = site.FullName = "Trial";
    site.Host = site.Address = "127.0.0.1";
    site.Port = server.Port();
    site.User = kFtpUser;
    site.Password = kFtpPassword;
    site.SavePassword = 1;
    site.Passive = 1;
    win::HTREEITEM account = tree.AddTreePath("Trial", nullptr, &site, win::TRUE);
    tree.BackupSiteFile(GetDefaultSiteFilePath(), win::FALSE);

    CBriskSearchListView bar;
    bar.CreateBar(nullptr);
    int id = 0;
    for (const char* name : {"alpha.iso", "beta.iso", "gamma.iso"}) {
        auto* node = new NameListNode;
        node->Path = "/";
        node->Files = new FileEntry;
        ClearFileEntry(node->Files);
        node->Files->Name = name;
        node->Files->Size = static_cast<std::int64_t>(data.size());
        bar.QueueNameListDownload(node, local, tree.GetSiteRecord(account), win::FALSE);
        win::HTREEITEM last = nullptr;
        for (win::HTREEITEM row = bar.QueueList().GetRootItem(); row; row = bar.QueueList().GetNextSiblingItem(row))
            last = row;
        bar.GetQueueItem(last)->TaskId += id++; // one lock per task
    }
    QueueBarRows rows(bar, &tree);
    if (!SaveQueue(rows, std::string()))
        return 1;
    bar.DestroyWindow();
    std::printf("port %d\n", server.Port());
    std::fflush(stdout);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    int signal = 0;
    sigwait(&set, &signal);
    server.Stop();
    std::filesystem::remove_all(folder);
    return 0;
}
