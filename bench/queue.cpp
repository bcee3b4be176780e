// The transfer queue's throughput: a queue of many small files downloaded
// from a local vsftpd over the account's connections ("Queue Transfer All"
// on N tasks, each taking one of the account's N transfer connections),
// timed side by side with `lftp -e 'mirror --parallel=N'` in the same run.
//
//   queue [--files N] [--connections N] [--rounds N]
//
// Rounds alternate which tool goes first; the median files per second of
// each is printed with the ratio ours over lftp's (at least 1: we keep up).
// Every file the queue fetched is compared with the original.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/benchsupport.h"
#include "core/app.h"
#include "core/options.h"
#include "ftpclient/accountstree.h"
#include "ftpclient/clientservices.h"
#include "ftpclient/queuebar.h"
#include "ftpclient/services.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/messagepayloads.h"
#include "platform/ui/tests/uitestsupport.h"
#include "shared/ftpmessages.h"
#include "tests/support/enginesession.h"
#include "tests/support/mainwindowstandin.h"
#include "tests/support/peers.h"
#include "tests/support/testenv.h"

namespace hrbl::testing {
// Returns a reference, so main() can assign this bench's own folder to it before any test peer is
// created.
std::string& MutableTestRoot();
}

namespace {

using bench::MakeTempFolder;
using bench::Median;
using namespace hrbl::testing;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr const char* kUsage = "usage: queue [--files N] [--connections N] [--rounds N]\n";

// The main window's part: the engine's row reports go to the queue bar.
class QueueWindow : public MainWindowStandIn {
public:
    // The map is built once, on the first call, and chains to MainWindowStandIn's map, so the
    // messages the base handles keep working. Only WM_FTP_QUEUE_UPDATE is added.
    const win::MessageMap* GetMessageMap() const override {
        static const win::MessageMapOf<QueueWindow> map(
            {{WM_FTP_QUEUE_UPDATE, &QueueWindow::OnQueueUpdate, payloads::FreeQueueUpdate}},
            MainWindowStandIn::GetMessageMap());
        return &map;
    }
    // lParam carries a pointer to a QueueStatusUpdate; the FTP client's answer goes back to the
    // sender unchanged.
    win::LRESULT OnQueueUpdate(win::WPARAM wParam, win::LPARAM lParam) {
        return FtpClient().OnTransferStatus(wParam, reinterpret_cast<QueueStatusUpdate*>(lParam));
    }
};

// The four-iterator form of std::equal also compares lengths, so a truncated download counts as
// different. A file that cannot be opened on either side does too.
bool SameFile(const std::string& a, const std::string& b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    return x && y && std::equal(std::istreambuf_iterator<char>(x), {}, std::istreambuf_iterator<char>(y), {});
}

// These defaults stand for options that are not given; Parse() lets only positive values replace
// them.
struct Run {
    int files = 2000;
    int connections = 4;
    int rounds = 3;
};

class QueueBench {
public:
    QueueBench(const std::string& root, const Run& run) : m_root(root), m_run(run) {}

    // Returns 1 when setup fails, when either tool has no valid round, or when one of the queue's
    // rounds failed. A ratio below 1 is only printed and does not change the result.
    int Main() {
        EnsureGuiApp();
        CBriskBApp& app = TheApp();
        app.SetRegistryKey("Orvane");
        app.m_pszProfileName = "Harborline";
        ResetProgramOptions();
        g_bQuietMode = 0;
        TestPeer server(PeerKind::Vsftpd);
        const PeerStart start = server.Start();
        if (start.outcome != PeerStart::Started) {
            std::fprintf(stderr, "vsftpd: %s\n", start.message.c_str());
            return 1;
        }
        MakeFiles();
        QueueWindow window;
        g_hMainWnd = window.Hwnd();
        InstallFtpClient();
        if (!FtpClient().CreateFtpBar(nullptr) || !FtpClient().CreateQueueBar(nullptr))
            return 1;
        RERUTreeView* tree = TheFtpTree();
        CBriskSearchListView* bar = TheQueueBar();
        tree->InsertRootItem();
        // Connection 0 browses; the tasks take connections 1 to N.
        g_optFtpMaxConn = m_run.connections + 1;
        // OurRun() reads each task's final state from its row, so finished rows have to stay in
        // the queue.
        g_optFtpRemoveQueue = 0;
        g_optFtpStatus = 0;
        SiteInfo site = LoopbackSite(server.Port(), kFtpUser, kFtpPassword);
        site.ItemName = "Bench";
        win::HTREEITEM account = tree->AddAccount(site, nullptr);

        std::vector<double> ours, theirs;
        int failures = 0;
        for (int round = 0; round < m_run.rounds; ++round) {
            for (int turn = 0; turn < 2; ++turn) {
                // Round 0 runs the queue first and lftp second, round 1 the other way round. With
                // the default three rounds the queue goes first twice.
                const bool oursNow = (round + turn) % 2 == 0;
                const std::string local = m_root + "/got";
                // Both tools start from an empty folder each turn. Files left by the turn before
                // could otherwise pass SameFiles() without having been fetched.
                std::system(("rm -rf " + Quote(local) + "; mkdir -p " + Quote(local)).c_str());
                double seconds = 0;
                if (oursNow) {
                    seconds = OurRun(*tree, *bar, account, local);
                    // The time is already taken here, so the comparison does not count towards it.
                    // A failed turn adds no sample to the median, but it makes the exit code 1.
                    if (seconds <= 0 || !SameFiles(local)) {
                        std::fprintf(stderr, "round %d: the queue's files differ or it failed\n", round);
                        ++failures;
                        continue;
                    }
                    ours.push_back(m_run.files / seconds);
                } else {
                    seconds = LftpRun(server.Port(), local);
                    // A failed lftp turn only loses its sample; it is not added to failures.
                    if (seconds <= 0 || !SameFiles(local)) {
                        std::fprintf(stderr, "round %d: lftp failed\n", round);
                        continue;
                    }
                    theirs.push_back(m_run.files / seconds);
                }
            }
        }
        // Connections are closed and their threads waited for before the bar and the services they
        // belong to go away. The window handle is cleared last, while the window still exists.
        tree->CloseAllConnections();
        tree->WaitForConnectionThreads();
        FtpClient().DestroyFtpBar();
        SetFtpClientServices(nullptr);
        g_hMainWnd = nullptr;
        // Both medians need at least one sample.
        if (ours.empty() || theirs.empty())
            return 1;
        const double a = Median(ours), b = Median(theirs);
        std::printf("queue of %d files of 4 KiB over %d connections, median of %d rounds\n", m_run.files,
                    m_run.connections, m_run.rounds);
        std::printf("  ours %.0f files/s | lftp mirror --parallel=%d %.0f files/s | ratio %.2f (target >= 1)\n", a,
                    m_run.connections, b, a / b);
        return failures ? 1 : 0;
    }

private:
    void MakeFiles() {
        m_remote = FtpHome() + "/flat";
        fs::create_directories(m_remote);
        // A fixed seed gives the files the same contents on every run.
        std::mt19937_64 random(11);
        std::vector<char> data(4096);
        for (int n = 0; n < m_run.files; ++n) {
            for (char& c : data)
                c = static_cast<char>(random());
            m_names.push_back("f" + std::to_string(n) + ".dat");
            // The temporary stream closes at the end of the statement, so each file is complete
            // before GiveToServer() is called.
            std::ofstream(m_remote + "/" + m_names.back(), std::ios::binary)
                .write(data.data(), static_cast<std::streamsize>(data.size()));
        }
        GiveToServer(FtpHome());
    }

    // Stops at the first missing or differing file. Extra files in the local folder go unnoticed,
    // since only m_names is walked.
    bool SameFiles(const std::string& local) {
        for (const std::string& name : m_names)
            if (!SameFile(m_remote + "/" + name, local + "/" + name))
                return false;
        return true;
    }

    // One task per connection, the files dealt out in turn; the seconds
    // from "Queue Transfer All" until every task has ended.
    double OurRun(RERUTreeView& tree, CBriskSearchListView& bar, win::HTREEITEM account, const std::string& local) {
        // Rows of an earlier round would otherwise be counted by ended() below.
        bar.QueueList().DeleteAllItems();
        SiteInfo* site = tree.GetSiteRecord(account);
        for (int task = 0; task < m_run.connections; ++task) {
            auto* node = new NameListNode;
            node->Path = "/flat";
            // tail points at the link to fill next, so entries are appended in order and the first
            // needs no special case.
            FileEntry** tail = &node->Files;
            // With 2000 files and 4 connections, task 1 gets f1, f5, up to f1997, 500 files in
            // all. With more connections than files, the last tasks get no entries.
            for (int n = task; n < m_run.files; n += m_run.connections) {
                auto* file = new FileEntry;
                ClearFileEntry(file);
                file->Name = m_names[static_cast<std::size_t>(n)];
                // Must match the size MakeFiles() writes.
                file->Size = 4096;
                *tail = file;
                tail = &file->Next;
            }
            // The node and its entries are not freed here. LastTask() finds the new task because
            // it is the last root row; four tasks sharing id T end up with T, T+1, T+2 and T+3.
            bar.QueueNameListDownload(node, local, site, win::FALSE);
            // Tasks made in one second share an id and so a lock.
            bar.GetQueueItem(LastTask(bar))->TaskId += task;
        }
        // Building the tasks is left out of the time. lftp's time includes its start, login and
        // listing of the folder.
        const auto begin = Clock::now();
        bar.StartLoadedItems();
        // A task that is held or stops in another state keeps this false, so the round then ends
        // by the time limit.
        auto ended = [&] {
            for (win::HTREEITEM row = bar.QueueList().GetRootItem(); row; row = bar.QueueList().GetNextSiblingItem(row)) {
                QueueItem* item = bar.GetQueueItem(row);
                if (!item || item->Held || item->State != kQueueDone)
                    return false;
            }
            return true;
        };
        // The engine's reports arrive as window messages, so the wait has to keep dispatching
        // them. Running out of time gives -1, which Main() treats as a failed round.
        if (!PumpUntil(ended, 600000))
            return -1;
        return std::chrono::duration<double>(Clock::now() - begin).count();
    }

    // Gives nullptr for an empty queue.
    static win::HTREEITEM LastTask(CBriskSearchListView& bar) {
        win::HTREEITEM last = nullptr;
        for (win::HTREEITEM row = bar.QueueList().GetRootItem(); row; row = bar.QueueList().GetNextSiblingItem(row))
            last = row;
        return last;
    }

    double LftpRun(int port, const std::string& local) {
        // The password reaches lftp through the environment, where --env-password looks for it.
        // Switching ssl-allow off keeps the session on plain FTP.
        const std::string line = "LFTP_PASSWORD=" + std::string(kFtpPassword) +
                                 " lftp -c 'set ftp:ssl-allow no; open --env-password -u " + kFtpUser +
                                 " ftp://127.0.0.1:" + std::to_string(port) + "; mirror --parallel=" +
                                 std::to_string(m_run.connections) + " /flat \"" + local + "\"' > /dev/null 2>&1";
        const auto begin = Clock::now();
        if (RunCommand(line) != 0)
            return -1;
        return std::chrono::duration<double>(Clock::now() - begin).count();
    }

    std::string m_root;
    Run m_run;
    // The served folder as a local path; clients see it as /flat.
    std::string m_remote;
    std::vector<std::string> m_names;
};

// Options come in pairs, so a name without a value is refused. atoi() gives 0 for text that is not
// a number, which is refused like a zero or negative count.
bool Parse(int argc, char** argv, Run& run) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return false;
        const int value = std::atoi(argv[++i]);
        if (value <= 0)
            return false;
        if (arg == "--files")
            run.files = value;
        else if (arg == "--connections")
            run.connections = value;
        else if (arg == "--rounds")
            run.rounds = value;
        else
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    Run run;
    if (!Parse(argc, argv, run)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string root = MakeTempFolder("hrbl-bench-queue");
    if (root.empty())
        return 1;
    ::chmod(root.c_str(), 0755);
    MutableTestRoot() = root; // the peers' folders live below it
    // The program's own folders below the root too.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "HOME"}) {
        // Set before QueueBench first touches the application, so its settings land here. The XDG
        // specification requires mode 0700 for the runtime folder.
        const std::string path = root + "/" + name;
        fs::create_directories(path);
        ::chmod(path.c_str(), 0700);
        ::setenv(name, path.c_str(), 1);
    }
    int result = 1;
    {
        QueueBench bench(root, run);
        result = bench.Main();
    }
    // The server and the window are locals of Main() and are gone by now, so nothing of theirs
    // still uses the folder.
    std::system(("rm -rf " + Quote(root)).c_str());
    return result;
}
