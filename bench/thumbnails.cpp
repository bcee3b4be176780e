// Thumbnails of a folder of 12-Mpx JPEGs made on the local list's pool as
// the list's jobs make them (the reader chosen by type code, the large
// thumbnail written to the desktop's cache, fitted into the 186-pixel box,
// turned into a bitmap), cold (the cache emptied before each round) against
// `gdk-pixbuf-thumbnailer -s 256` (the desktop's large thumbnail) and
// ImageMagick's `convert -thumbnail 182x182`, each run over the same files
// with as many processes at once as the pool has threads, everything held
// to the same cores. Median of three rounds, the tools taking turns;
// printed as ratios (ours / theirs). Then the same folder warm: every
// thumbnail read back from the cache. Then the folder in the local list's
// thumbnail view, cold and warm, every row asked for (as scrolling through
// it would): the time until every row has its thumbnail, and the longest
// the GUI thread was away from its loop meanwhile (one round of messages,
// painting included). The cache is one of the bench's own.
//
//   thumbnails [--files N] [--folder DIR] [--cores N]
#include <sched.h>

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
#include "filemanager/thumbnailcache.h"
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
        win::SIZE fitted{};
        const QImage image = MakeThumbnailImage(path, nullptr, 203, CThumbnailCache(), &fitted);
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

// Holds this process and all it starts to `cores` of the cores it may use
// (the last ones); the number it got.
int HoldToCores(int cores) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return 0;
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    int got = 0;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && got < cores; --cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &chosen);
            ++got;
        }
    return sched_setaffinity(0, sizeof chosen, &chosen) == 0 ? got : 0;
}

int CacheFiles(const std::string& root) {
    std::error_code ec;
    int files = 0;
    for (fs::directory_iterator it(root + "/thumbnails/large", ec), end; !ec && it != end; it.increment(ec))
        ++files;
    return files;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings of the bench's own: the user's are left alone.
    const std::string settings = bench::MakeTempFolder("hrbl-bench-thumbs-settings");
    ::setenv("XDG_CONFIG_HOME", (settings + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (settings + "/data").c_str(), 1);
    const std::string cache = settings + "/cache";
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    const int cores = HoldToCores(int(bench::NumberOption(argc, argv, "--cores", 4)));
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
    std::error_code ec;
    std::vector<double> ours, pixbuf, magick, warm;
    int made = 0, cached = 0, read = 0;
    for (int round = 0; round < 3; ++round) {
        fs::remove_all(cache, ec);
        ours.push_back(Ours(files, threads, &made));
        cached = CacheFiles(cache);
        pixbuf.push_back(bench::CommandSeconds(list + "gdk-pixbuf-thumbnailer -s 256 {} '" + out + "/t.png'"));
        magick.push_back(bench::CommandSeconds(list + "convert {} -thumbnail 182x182 '" + out + "/m.png'"));
    }
    for (int round = 0; round < 3; ++round)
        warm.push_back(Ours(files, threads, &read));
    const double o = bench::Median(ours), p = bench::Median(pixbuf), m = bench::Median(magick);
    std::printf("%d JPEGs of 4000x3000, %d threads / processes at once on %d cores\n", count, threads, cores);
    std::printf("cold: %d thumbnails made, %d written to the cache\n", made, cached);
    std::printf("ours                      %8.2f s\n", o);
    std::printf("gdk-pixbuf-thumbnailer    %8.2f s   ours / it %.2f\n", p, p > 0 ? o / p : -1.0);
    std::printf("convert -thumbnail        %8.2f s   ours / it %.2f\n", m, m > 0 ? o / m : -1.0);
    std::printf("warm, from the cache      %8.2f s   (%d thumbnails)\n", bench::Median(warm), read);
    for (const bool emptied : {true, false}) {
        if (emptied)
            fs::remove_all(cache, ec);
        double stall = 0;
        int rows = 0;
        const double filled = ListFill(folder, &stall, &rows);
        std::printf("thumbnail view of %d rows, %s, filled in %.2f s; longest GUI-thread round %.1f ms\n", rows,
                    emptied ? "cold" : "warm", filled, stall * 1000);
    }
    if (own)
        fs::remove_all(folder, ec);
    fs::remove_all(out, ec);
    fs::remove_all(settings, ec);
    return 0;
}
