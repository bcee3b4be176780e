// bench/remotelist: a folder of 100,000 files served by a local pyftpdlib
// is browsed the way a user sees it: the FTP browser bar's accounts tree
// connects, the engine lists and parses the folder, the tree keeps the
// listing and the remote list inserts every row and paints its first page.
// The same folder is fetched and printed by `lftp -c 'open ...; ls'`. Best
// of three each; the program's time is printed as a ratio of lftp's.
//
// The bar's window is shown (offscreen unless a display is set); the server
// is a child process stopped by its id; the folder is removed afterwards.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QWidget>

#include "bench/benchsupport.h"
#include "core/app.h"
#include "core/options.h"
#include "ftpclient/accountstree.h"
#include "ftpclient/clientservices.h"
#include "ftpclient/ftpbrowserbar.h"
#include "ftpclient/remotelist.h"
#include "ftpclient/services.h"
#include "bench/anonymousserver.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/ftpthread.h"
#include "platform/base/messages.h"
#include "platform/base/sync.h"

namespace {

using bench::FreePort;
using bench::StartServer;
using bench::StopServer;

using Clock = std::chrono::steady_clock;
constexpr int kFiles = 100000;

template <class Done>
bool Serve(Done done, int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        QApplication::processEvents();
        win::MSG msg;
        while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE))
            if (msg.message != win::WM_QUIT)
                win::DispatchMessage(&msg);
        win::MsgWaitForMultipleObjects(0, nullptr, win::FALSE, 1, win::QS_ALLINPUT);
    }
    return true;
}

// Connect, list, insert all rows and paint: seconds, negative on failure.
double ProgramBrowse(int port, int& rows) {
    RERUTreeView* tree = TheFtpBrowserBar()->Tree();
    RERUView* list = TheFtpBrowserBar()->List();
    SiteInfo site;
    InitSiteInfo(&site);
    site.Host = "127.0.0.1";
    site.Port = port;
    site.User = "anonymous";
    site.Password = "bench@example.org";
    site.Anonymous = 1;
    site.Passive = 1;
    site.ItemName = "bench " + std::to_string(port) + " " + std::to_string(rows);
    win::HTREEITEM account = tree->AddAccount(site, nullptr);
    list->ClearList(); // the run before left its rows
    const auto start = Clock::now();
    tree->ConnectAccount(account);
    const bool listed = Serve([&] { return list->GetItemCount() == kFiles; }, 120);
    list->GetWidget()->repaint(); // the first page, painted now
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    rows = list->GetItemCount();
    tree->Disconnect(account);
    Serve([&] { return !tree->GetFTPThread(account, 0); }, 30);
    return listed ? seconds : -1;
}

double LftpBrowse(int port) {
    return bench::CommandSeconds("lftp -c 'open -u anonymous,bench@example.org ftp://127.0.0.1:" + std::to_string(port) +
                                 "; ls' > /dev/null 2>&1");
}

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication qt(argc, argv);
    // Settings of their own beside the folder: the bench leaves the user's alone.
    const std::string folder = bench::MakeListFolder("hrbl-bench-remotelist", kFiles, "");
    if (folder.empty())
        return 1;
    CBriskBApp& app = TheApp();
    app.SetRegistryKey("Orvane");
    app.m_pszProfileName = "Harborline";
    ResetProgramOptions();
    g_optFtpMaxConn = 1;
    InstallFtpClient();
    int result = 0;
    const int port = FreePort();
    const pid_t server = StartServer(folder, port);
    if (server < 0 || !FtpClient().CreateFtpBar(nullptr)) {
        std::fprintf(stderr, "remotelist: pyftpdlib (/usr/bin/python3) did not start\n");
        result = 1;
    } else {
        TheFtpBrowserBar()->Tree()->InsertRootItem();
        QWidget* bar = TheFtpBrowserBar()->GetWidget();
        bar->resize(1000, 700);
        bar->show();
        auto keepBest = [](double& best, double value) {
            if (value > 0 && (best < 0 || value < best))
                best = value;
        };
        double bestProgram = -1, bestLftp = -1;
        int rows = 0;
        for (int run = 0; run < 3; ++run) {
            keepBest(bestProgram, ProgramBrowse(port, rows));
            keepBest(bestLftp, LftpBrowse(port));
        }
        if (bestProgram < 0 || rows != kFiles) {
            std::fprintf(stderr, "remotelist: the list shows %d of %d files\n", rows, kFiles);
            result = 1;
        } else if (bestLftp < 0) {
            std::printf("remote list: %d files in %.3f s (lftp failed: no ratio)\n", kFiles, bestProgram);
        } else {
            std::printf("remote list: %d files from a local pyftpdlib listed, parsed, inserted and painted in "
                        "%.3f s; lftp ls %.3f s; ratio %.2f (at most 1.5)\n",
                        kFiles, bestProgram, bestLftp, bestProgram / bestLftp);
            if (bestProgram / bestLftp > 1.5)
                result = 2;
        }
        TheFtpBrowserBar()->Tree()->CloseAllConnections();
        TheFtpBrowserBar()->Tree()->WaitForConnectionThreads();
        FtpClient().DestroyFtpBar();
    }
    StopServer(server);
    std::system(("rm -rf '" + folder + "' '" + folder + ".config'").c_str());
    return result;
}
