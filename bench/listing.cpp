// bench/listing: how fast the listing parser takes a long listing. It
// generates one million lines of mixed Unix layouts (numeric and named
// owners, with and without group, times and years, links, device files,
// ISO dates, human-readable sizes, names with blanks and UTF-8), feeds them
// in 16 KiB chunks as the data connection does, and prints lines per second
// parsed and including the conversion to the FileEntry list (best of three).
//
// Then a folder of 20,000 files served by a local pyftpdlib is browsed by a
// running engine session (connect, logon, LIST, parse, delivery to the
// browser's window) and by lftp over LIST, once printing the raw listing
// (`ls`) and once parsed (`cls -l`), best of three each, and the engine's
// time is printed as a ratio of each. The server is a child process
// stopped by its id; the folder is removed afterwards.
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/anonymousserver.h"
#include "bench/benchsupport.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/ftpthread.h"
#include "ftpengine/listingparser.h"
#include "ftpengine/progressthread.h"
#include "platform/base/messages.h"
#include "platform/base/sync.h"
#include "platform/base/winthread.h"
#include "shared/ftpmessages.h"

namespace {

using bench::FreePort;
using bench::StartServer;
using bench::StopServer;

std::string MakeListing(int lines) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::string text;
    text.reserve(static_cast<std::size_t>(lines) * 64);
    text += "total 123456\r\n";
    char line[256];
    for (int i = 0; i < lines; ++i) {
        const char* month = kMonths[i % 12];
        const int day = 1 + i % 28;
        switch (i % 8) {
        case 0: // vsftpd
            std::snprintf(line, sizeof line, "-rw-r--r--    1 1000     1000     %12d %s %02d %02d:%02d file%07d.dat\r\n",
                          i * 37, month, day, i % 24, i % 60, i);
            break;
        case 1: // proftpd, a folder with a year
            std::snprintf(line, sizeof line, "drwxr-xr-x   2 ftpuser  ftpgroup     4096 %s %2d  %d dir %d\r\n", month,
                          day, 1995 + i % 30, i);
            break;
        case 2: // ls -l without a group, a large file
            std::snprintf(line, sizeof line, "-rw-r--r-- 1 owner %lld %s %2d %02d:%02d big%d.iso\r\n",
                          5000000000LL + i, month, day, i % 24, i % 60, i);
            break;
        case 3: // a link
            std::snprintf(line, sizeof line, "lrwxrwxrwx 1 root root 7 %s %2d  2001 link%d -> ../target/%d\r\n", month,
                          day, i, i);
            break;
        case 4: // long-iso
            std::snprintf(line, sizeof line, "-rw-rw-r-- 1 user staff %d 2023-%02d-%02d %02d:%02d caf\xc3\xa9 %d.txt\r\n",
                          i, 1 + i % 12, day, i % 24, i % 60, i);
            break;
        case 5: // device file
            std::snprintf(line, sizeof line, "crw-rw---- 1 root tty 4, %d %s %2d %02d:%02d tty%d\r\n", i % 64, month, day,
                          i % 24, i % 60, i);
            break;
        case 6: // human-readable size, group with a blank
            std::snprintf(line, sizeof line, "-rw-r--r-- 1 owner Domain Users %d.%dM %s %2d %02d:%02d report %d.doc\r\n",
                          1 + i % 900, i % 10, month, day, i % 24, i % 60, i);
            break;
        default: // numeric ids, ls -n
            std::snprintf(line, sizeof line, "-rwxr-xr-x 1 0 0 %d %s %2d  2019 run%d.sh\r\n", i % 100000, month, day, i);
            break;
        }
        text += line;
    }
    return text;
}

// ---- the engine against a local server

using Clock = std::chrono::steady_clock;

constexpr int kFolderFiles = 20000;

// The browser's window: counts the entries of the listing it is sent.
class ListingWindow : public win::WindowTarget {
public:
    ListingWindow() { win::CreateMessageWindow(this); }
    ~ListingWindow() override {
        if (m_hWnd)
            win::DestroyWindow(m_hWnd);
    }
    const win::MessageMap* GetMessageMap() const override {
        static const win::MessageMapOf<ListingWindow> map{
            {WM_FTP_LISTING_WINDOW, &ListingWindow::OnListing, &Free}};
        return &map;
    }
    int entries = -1;

private:
    static void Free(win::WPARAM wParam, win::LPARAM lParam) {
        FreeFileList(reinterpret_cast<FileEntry*>(wParam));
        delete reinterpret_cast<ListingRecord*>(lParam);
    }
    win::LRESULT OnListing(win::WPARAM wParam, win::LPARAM lParam) {
        int count = 0;
        for (auto* entry = reinterpret_cast<FileEntry*>(wParam); entry; entry = entry->Next)
            ++count;
        entries = count;
        Free(wParam, lParam);
        return 1;
    }
};

// Serves this thread's queue until done() or the seconds are up.
template <class Done>
bool Serve(Done done, int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        win::MSG msg;
        while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE))
            if (msg.message != win::WM_QUIT)
                win::DispatchMessage(&msg);
        win::MsgWaitForMultipleObjects(0, nullptr, win::FALSE, 2, win::QS_ALLINPUT);
    }
    return true;
}

// One browse session from its start to the start folder's listing; the
// seconds it took, or a negative value when it failed.
double EngineBrowse(int port, int& entries) {
    ListingWindow window;
    auto* progress = new CProgressThread;
    if (!win::AfxBeginThread(progress))
        return -1;
    const win::DWORD progressId = progress->m_nThreadID;
    const win::HANDLE progressHandle = progress->m_hThread;
    auto* site = new SiteInfo;
    InitSiteInfo(site);
    site->Host = "127.0.0.1";
    site->Port = port;
    site->User = "anonymous";
    site->Password = "bench@example.org";
    site->Passive = 1;
    site->FullName = site->LogName = site->ItemName = "bench";
    auto* command = new FtpCommand;
    InitFtpCommand(command);
    command->Site = site;
    command->SessionKind = kBrowseSession;
    command->Notify = window.m_hWnd;
    command->Code = kFtpCmdConnect;
    const auto start = Clock::now();
    win::PostThreadMessage(progressId, WM_FTP_START_SESSION, reinterpret_cast<win::WPARAM>(command), 0);
    const bool listed = Serve([&] { return window.entries >= 0; }, 120);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    entries = window.entries;
    win::PostThreadMessage(progressId, WM_FTP_CANCEL, 0, 0);
    Serve([&] {
        win::DWORD got = win::WaitForSingleObject(progressHandle, 0);
        return got == win::WAIT_OBJECT_0 || got == win::WAIT_FAILED;
    }, 30);
    // The engine thread ends right after its progress thread has let go.
    Serve([] { return false; }, 1);
    return listed ? seconds : -1;
}

double LftpBrowse(int port, const char* listCommand) {
    const std::string command = "lftp -c 'set ftp:use-mlsd no; open -u anonymous,bench@example.org ftp://127.0.0.1:" +
                                std::to_string(port) + "; " + listCommand + "' > /dev/null 2>&1";
    return bench::CommandSeconds(command);
}

int EngineFigure() {
    const std::string folder = bench::MakeTempFolder("hrbl-bench-listing");
    if (folder.empty())
        return 1;
    for (int i = 0; i < kFolderFiles; ++i) {
        const std::string path = folder + "/file " + std::to_string(i) + " of the benchmark folder.dat";
        if (std::FILE* f = std::fopen(path.c_str(), "wb"))
            std::fclose(f);
    }
    const int port = FreePort();
    const pid_t server = StartServer(folder, port);
    int result = 0;
    if (server < 0) {
        std::fprintf(stderr, "listing: pyftpdlib (/usr/bin/python3) did not start; no engine figure\n");
        result = 1;
    } else {
        auto keepBest = [](double& best, double value) {
            if (value > 0 && (best < 0 || value < best))
                best = value;
        };
        double bestEngine = -1, bestLs = -1, bestCls = -1;
        int entries = 0;
        for (int run = 0; run < 3; ++run) {
            keepBest(bestEngine, EngineBrowse(port, entries));
            keepBest(bestLs, LftpBrowse(port, "ls"));
            keepBest(bestCls, LftpBrowse(port, "cls -l"));
        }
        if (bestEngine < 0 || entries != kFolderFiles) {
            std::fprintf(stderr, "listing: the engine listed %d of %d files\n", entries, kFolderFiles);
            result = 1;
        } else if (bestLs < 0 || bestCls < 0) {
            std::printf("engine listing: %d files in %.3f s (lftp failed: no ratio)\n", kFolderFiles, bestEngine);
        } else {
            std::printf("engine listing: %d files from a local pyftpdlib in %.3f s; lftp ls %.3f s (ratio %.2f), "
                        "lftp cls -l %.3f s (ratio %.2f)\n",
                        kFolderFiles, bestEngine, bestLs, bestEngine / bestLs, bestCls, bestEngine / bestCls);
        }
    }
    StopServer(server);
    std::system(("rm -rf '" + folder + "'").c_str());
    return result;
}

} // namespace

int main() {
    constexpr int kLines = 1000000;
    const std::string listing = MakeListing(kLines);
    constexpr std::size_t kChunk = 16384;
    double bestParse = 0, bestTotal = 0;
    int entries = 0;
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        FtpListingParser parser(0, 1, nullptr);
        for (std::size_t at = 0; at < listing.size(); at += kChunk) {
            const std::size_t n = std::min(kChunk, listing.size() - at);
            auto chunk = std::make_unique<char[]>(n);
            std::memcpy(chunk.get(), listing.data() + at, n);
            parser.AddData(std::move(chunk), n);
        }
        parser.Finish();
        const auto parsed = std::chrono::steady_clock::now();
        FileEntry* list = parser.ParseListing(&entries, 0, 0);
        const auto end = std::chrono::steady_clock::now();
        FreeFileList(list);
        const double parse = std::chrono::duration<double>(parsed - start).count();
        const double total = std::chrono::duration<double>(end - start).count();
        bestParse = run == 0 ? parse : std::min(bestParse, parse);
        bestTotal = run == 0 ? total : std::min(bestTotal, total);
    }
    if (entries != kLines) {
        std::fprintf(stderr, "listing: parsed %d entries of %d lines\n", entries, kLines);
        return 1;
    }
    std::printf("listing parser: %d lines (%.1f MB): %.0f lines/s parsed, %.0f lines/s with the FileEntry list "
                "(%.3f s)\n",
                kLines, listing.size() / 1e6, kLines / bestParse, kLines / bestTotal, bestTotal);
    return EngineFigure();
}
