// Thumbnails of a folder of 12-Mpx JPEGs made on the local list's pool
// (the readers chosen by type code, fitted into the 186-pixel box, turned
// into bitmaps as the list's jobs do) against gdk-pixbuf-thumbnailer and
// ImageMagick's `convert -thumbnail 182x182`, each run over the same files
// with as many processes at once as the pool has threads. Median of three
// rounds, the tools taking turns; printed as ratios (ours / theirs).
// Then the same folder in the local list's thumbnail view, every row asked
// for (as scrolling through it would): the time until every row has its
// thumbnail, and the longest the GUI thread was away from its loop
// meanwhile (one round of messages, painting included).
//
//   thumbnails [--files N] [--folder DIR]
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>
#include <QThread>
#include <QWidget>

#include "bench/benchsupport.h"
#include "core/app.h"
#include "core/options.h"
#include "filemanager/brisktreeview.h"
#include "filemanager/filelistview.h"
#include "filemanager/filetypetable.h"
#include "filemanager/foldertreeview.h"
#include "filemanager/localbrowser.h"
#include "platform/base/messages.h"
#include "filemanager/thumbnails.h"
#include "filemanager/workqueue.h"
#include "platform/gdi/bitmap.h"
#include "platform/gdi/objects.h"

namespace {

namespace fs = std::filesystem;

struct Job : WorkItemBase {
    std::string path;
    std::atomic<int>* done;
    std::atomic<int>* made;
    Job(std::string p, std::atomic<int>* d, std::atomic<int>* m) : path(std::move(p)), done(d), made(m) {}
    void DoWork(void*) override {
        const QImage image = LoadThumbnailBitmap(path.c_str(), nullptr, 203);
        if (!image.isNull()) {
            win::DeleteObject(win::gdi::BitmapFromImage(image));
            ++*made;
        }
        ++*done;
        delete this;
    }
    void Discard() override { delete this; }
};

double Ours(const std::vector<std::string>& files, int threads, int* made) {
    std::atomic<int> done{0}, ok{0};
    const double seconds = bench::Seconds([&] {
        CWorkQueue queue;
        queue.Create(threads);
        for (const std::string& file : files)
            queue.Add(new Job(file, &done, &ok));
        while (done.load() < int(files.size()))
            QThread::msleep(2);
        queue.Destroy();
    });
    *made = ok.load();
    return seconds;
}

void Serve() {
    QApplication::processEvents();
    win::MSG msg;
    while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE))
        if (msg.message != win::WM_QUIT)
            win::DispatchMessage(&msg);
}

// Seconds until every row of the folder has a thumbnail in the list's
// thumbnail view; *stall gets the longest round of the GUI thread's loop.
double ListFill(const std::string& folder, double* stall, int* rows) {
    CBriskBApp& app = TheApp();
    app.SetRegistryKey("Orvane");
    app.m_pszProfileName = "Harborline";
    ResetProgramOptions();
    LoadFileTypeTableFrom(std::string());
    if (!CreateLocalBrowserBar(nullptr))
        return -1;
    CBriskTreeView* bar = TheLocalBrowserBar();
    bar->GetWidget()->resize(1000, 700);
    bar->GetWidget()->show();
    bar->Tree()->ReloadTree();
    CFileListView* list = bar->List();
    list->SetViewMode(kViewThumbnails);
    Serve();
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    bar->Tree()->SelectLocalPath(folder, false);
    *rows = list->GetItemCount();
    for (int row = 0; row < *rows; ++row) {
        win::LVITEM item;
        item.mask = win::LVIF_IMAGE;
        item.iItem = row;
        list->GetItem(&item);
    }
    const double fillOnly = std::chrono::duration<double>(Clock::now() - start).count();
    double longest = 0;
    for (;;) {
        const auto round = Clock::now();
        Serve();
        list->GetWidget()->repaint();
        longest = std::max(longest, std::chrono::duration<double>(Clock::now() - round).count());
        int missing = 0;
        for (int row = 0; row < *rows; ++row)
            if (!list->GetRowItem(row)->thumbnail)
                ++missing;
        if (!missing)
            break;
        QThread::msleep(1);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("list fill (enumerate, sort, insert, ask every row) %.3f s\n", fillOnly);
    *stall = longest;
    delete bar;
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings of the bench's own: the user's are left alone.
    const std::string settings = bench::MakeTempFolder("hrbl-bench-thumbs-settings");
    ::setenv("XDG_CONFIG_HOME", (settings + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (settings + "/data").c_str(), 1);
    QApplication qt(argc, argv);
    const int count = int(bench::NumberOption(argc, argv, "--files", 1000));
    std::string folder = bench::Option(argc, argv, "--folder", "");
    const bool own = folder.empty();
    if (own)
        folder = bench::MakeTempFolder("hrbl-bench-thumbs");
    if (folder.empty())
        return 1;
    const std::string first = folder + "/photo0.jpg";
    if (!fs::exists(first)) {
        // A photograph-like 4000 x 3000 picture, as a camera's JPEG.
        bench::Run("convert -size 4000x3000 plasma:fractal -seed 7 -quality 90 '" + first + "'");
    }
    std::vector<std::string> files{first};
    for (int i = 1; i < count; ++i) {
        const std::string path = folder + "/photo" + std::to_string(i) + ".jpg";
        if (!fs::exists(path))
            fs::copy_file(first, path);
        files.push_back(path);
    }
    const int threads = WorkQueueThreadsFor(count);
    const std::string out = bench::MakeTempFolder("hrbl-bench-thumbs-out");
    const std::string list = "ls '" + folder + "'/*.jpg | xargs -P " + std::to_string(threads) + " -I{} ";
    std::vector<double> ours, pixbuf, magick;
    int made = 0;
    for (int round = 0; round < 3; ++round) {
        ours.push_back(Ours(files, threads, &made));
        pixbuf.push_back(bench::CommandSeconds(list + "gdk-pixbuf-thumbnailer -s 182 {} '" + out + "/t.png'"));
        magick.push_back(bench::CommandSeconds(list + "convert {} -thumbnail 182x182 '" + out + "/m.png'"));
    }
    const double o = bench::Median(ours), p = bench::Median(pixbuf), m = bench::Median(magick);
    std::printf("%d JPEGs of 4000x3000, %d threads / processes at once (%d thumbnails made)\n", count, threads, made);
    std::printf("ours                      %8.2f s\n", o);
    std::printf("gdk-pixbuf-thumbnailer    %8.2f s   ours / it %.2f\n", p, p > 0 ? o / p : -1.0);
    std::printf("convert -thumbnail        %8.2f s   ours / it %.2f\n", m, m > 0 ? o / m : -1.0);
    double stall = 0;
    int rows = 0;
    const double filled = ListFill(folder, &stall, &rows);
    std::printf("thumbnail view of %d rows filled in %.2f s; longest GUI-thread round %.1f ms\n", rows, filled,
                stall * 1000);
    std::error_code ec;
    if (own)
        fs::remove_all(folder, ec);
    fs::remove_all(out, ec);
    fs::remove_all(settings, ec);
    return 0;
}
