// bench/locallist: a folder of 100,000 files is shown in the local browser
// bar's file list the way a user sees it: the folder tree selects it, the
// list enumerates it, sorts it by name, inserts every row and paints its
// first page. The same folder is listed by `ls -l` (stat of every entry,
// owners and dates formatted). Best of three each, taking turns after one
// warming `ls -l`; the list's time is printed as a ratio of ls's, and the
// memory the shown folder costs (resident set growth of the first fill
// over an empty list) in total and per row.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <QApplication>
#include <QWidget>

#include "bench/benchsupport.h"
#include "core/app.h"
#include "core/options.h"
#include "filemanager/brisktreeview.h"
#include "filemanager/filelistview.h"
#include "filemanager/foldertreeview.h"
#include "filemanager/localbrowser.h"
#include "platform/base/messages.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFiles = 100000;

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

void Serve() {
    QApplication::processEvents();
    win::MSG msg;
    while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE))
        if (msg.message != win::WM_QUIT)
            win::DispatchMessage(&msg);
}

// Shows the folder: seconds until every row is in and the first page painted.
double ProgramList(const std::string& folder, int& rows) {
    CFolderTreeView* tree = TheLocalBrowserBar()->Tree();
    CFileListView* list = TheLocalBrowserBar()->List();
    tree->SelectItem(tree->GetRootItem()); // another folder first
    Serve();
    const auto start = Clock::now();
    tree->SelectLocalPath(folder, false);
    list->GetWidget()->repaint();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    rows = list->GetItemCount();
    return seconds;
}

double LsList(const std::string& folder) {
    return bench::CommandSeconds("ls -l '" + folder + "' > /dev/null");
}

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication qt(argc, argv);
    // Settings of their own beside the folder: the bench leaves the user's alone.
    const std::string folder = bench::MakeListFolder("hrbl-bench-locallist", kFiles, "x");
    if (folder.empty())
        return 1;
    CBriskBApp& app = TheApp();
    app.SetRegistryKey("Orvane");
    app.m_pszProfileName = "Harborline";
    ResetProgramOptions();
    CFolderTreeView::s_nWatchBudget = 256;
    int result = 0;
    if (!CreateLocalBrowserBar(nullptr)) {
        std::fprintf(stderr, "locallist: the bar was not made\n");
        result = 1;
    } else {
        QWidget* bar = TheLocalBrowserBar()->GetWidget();
        bar->resize(1000, 700);
        bar->show();
        TheLocalBrowserBar()->Tree()->ReloadTree();
        Serve();
        LsList(folder); // both read a warm folder
        auto keepBest = [](double& best, double value) {
            if (value > 0 && (best < 0 || value < best))
                best = value;
        };
        double bestProgram = -1, bestLs = -1;
        int rows = 0;
        long empty = 0, shown = 0;
        for (int run = 0; run < 3; ++run) {
            TheLocalBrowserBar()->Tree()->SelectItem(TheLocalBrowserBar()->Tree()->GetRootItem());
            Serve();
            // The first fill grows the process; later ones reuse what it freed.
            const long before = ResidentKiB();
            keepBest(bestProgram, ProgramList(folder, rows));
            if (run == 0) {
                empty = before;
                shown = ResidentKiB();
            }
            keepBest(bestLs, LsList(folder));
        }
        if (rows != kFiles) {
            std::fprintf(stderr, "locallist: the list shows %d of %d files\n", rows, kFiles);
            result = 1;
        } else {
            const double ratio = bestLs > 0 ? bestProgram / bestLs : 0;
            std::printf("local list: %d files enumerated, sorted, inserted and painted in %.3f s; ls -l %.3f s; "
                        "ratio %.2f (at most 2)\n",
                        kFiles, bestProgram, bestLs, ratio);
            std::printf("local list memory: %.1f MiB for the shown folder, %.0f bytes a row\n",
                        double(shown - empty) / 1024.0, double(shown - empty) * 1024.0 / kFiles);
            if (bestLs > 0 && ratio > 2)
                result = 2;
        }
        delete TheLocalBrowserBar();
    }
    std::system(("rm -rf '" + folder + "' '" + folder + ".config'").c_str());
    return result;
}
