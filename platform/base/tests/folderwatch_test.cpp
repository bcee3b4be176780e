// Folder watching over real temporary folders changed by other processes:
// what a folder watch reports and what it leaves out, moving it, the
// folder going away, bursts, lost events; the sub-tree watch's folder-name
// changes at any depth, its budget, folders asked for beyond it, and link
// loops.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/folderwatch.h"
#include "platform/base/process.h"

using namespace win;
namespace fs = std::filesystem;

namespace {

// What a test waits at most for a watcher's report on a busy machine.
constexpr int kBusyBoundMs = 30000;

// Reports as they arrive, with a wait for the next one.
class Reports {
public:
    CFolderWatch::Callback Callback() {
        return [this](unsigned changes) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_changes.push_back(changes);
            m_cv.notify_all();
        };
    }
    // The bits of the reports that arrive within ms; 0 when none did.
    unsigned Next(int ms = 1500) {
        std::unique_lock<std::mutex> guard(m_lock);
        if (!m_cv.wait_for(guard, std::chrono::milliseconds(ms), [this] { return !m_changes.empty(); }))
            return 0;
        unsigned all = 0;
        for (unsigned c : m_changes)
            all |= c;
        m_changes.clear();
        return all;
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_changes.size();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<unsigned> m_changes;
};

// Runs a real tool as another process and waits for it.
void RunTool(const std::vector<std::string>& argv) {
    const DWORD pid = StartProcess(argv, std::string(), 0);
    ASSERT_NE(pid, 0u) << argv[0];
    DWORD code = 1;
    WaitForProcess(pid, 10000);
    ASSERT_TRUE(GetExitCodeProcess(pid, &code));
    ASSERT_EQ(code, 0u) << argv[0] << " " << argv.back();
}

class FolderWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/hrbl-watch-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        m_root = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(m_root, fs::perms::owner_all, ec);
        fs::remove_all(m_root, ec);
    }
    std::string Path(const std::string& relative) const { return m_root + "/" + relative; }

    std::string m_root;
};

TEST_F(FolderWatchTest, FolderReportsItsOwnEntriesOnly) {
    fs::create_directories(Path("sub"));
    RunTool({"touch", Path("kept")});
    Reports reports;
    CFolderWatch watch;
    ASSERT_TRUE(watch.Start(CFolderWatch::Kind::Folder, reports.Callback()));
    ASSERT_TRUE(watch.SetFolder(m_root));

    // Each change another program makes, named oddly on purpose.
    const std::vector<std::vector<std::string>> changes = {
        {"touch", Path("new file ünï")},
        {"mv", Path("kept"), Path("-renamed")},
        {"sh", "-c", "printf more >> \"$1\"", "sh", Path("-renamed")},
        {"mkdir", Path("folder\nwith newline")},
        {"rm", "--", Path("-renamed")},
        {"chmod", "a-w", Path("new file ünï")},
    };
    for (const auto& change : changes) {
        RunTool(change);
        EXPECT_EQ(reports.Next() & FWC_CHANGED, FWC_CHANGED) << change[0] << " " << change.back();
    }
    // Inside a sub-folder is not this folder's business.
    RunTool({"touch", Path("sub/inner")});
    EXPECT_EQ(reports.Next(400), 0u);
}

TEST_F(FolderWatchTest, FolderMovesAndNoticesItsEnd) {
    fs::create_directories(Path("a"));
    fs::create_directories(Path("b"));
    Reports reports;
    CFolderWatch watch;
    ASSERT_TRUE(watch.Start(CFolderWatch::Kind::Folder, reports.Callback()));
    ASSERT_TRUE(watch.SetFolder(Path("a")));
    ASSERT_TRUE(watch.SetFolder(Path("b")));
    RunTool({"touch", Path("a/x")});
    EXPECT_EQ(reports.Next(400), 0u) << "the folder before is no longer watched";
    RunTool({"touch", Path("b/x")});
    EXPECT_TRUE(reports.Next() & FWC_CHANGED);

    // Unreadable and missing folders are refused, never a hang.
    fs::create_directories(Path("closed"));
    fs::permissions(Path("closed"), fs::perms::none);
    if (geteuid() != 0) {
        EXPECT_FALSE(watch.SetFolder(Path("closed")));
    }
    EXPECT_FALSE(watch.SetFolder(Path("missing")));
    EXPECT_FALSE(watch.SetFolder(Path("b/x"))) << "a file is no folder";
    fs::permissions(Path("closed"), fs::perms::owner_all);

    ASSERT_TRUE(watch.SetFolder(Path("b")));
    RunTool({"rm", "-r", Path("b")});
    EXPECT_TRUE(reports.Next() & FWC_GONE);
    watch.Stop();
    EXPECT_FALSE(watch.IsRunning());
}

TEST_F(FolderWatchTest, BurstIsOneReportAndLostEventsAskForAFullReread) {
    Reports reports;
    CFolderWatch watch;
    ASSERT_TRUE(watch.Start(CFolderWatch::Kind::Folder, reports.Callback()));
    ASSERT_TRUE(watch.SetFolder(m_root));
    RunTool({"sh", "-c", "cd \"$1\" && for i in 1 2 3 4 5 6 7 8 9 10; do echo $i > f$i; done", "sh", m_root});
    EXPECT_TRUE(reports.Next(kBusyBoundMs) & FWC_CHANGED);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(reports.Count(), 1u) << "ten quick changes are one or two reports, not ten";
    reports.Next(100);

    // Hold the watcher in its report while more events arrive than the
    // kernel queues.
    std::mutex gate;
    std::atomic<bool> holding{false};
    std::atomic<unsigned> seen{0};
    CFolderWatch held;
    gate.lock();
    ASSERT_TRUE(held.Start(CFolderWatch::Kind::Folder, [&](unsigned changes) {
        seen |= changes;
        if (!holding.exchange(true)) {
            std::lock_guard<std::mutex> wait(gate);
        }
    }));
    fs::create_directories(Path("many"));
    ASSERT_TRUE(held.SetFolder(Path("many")));
    RunTool({"touch", Path("many/first")});
    // A busy machine may be slow to run the watcher: wait on the condition,
    // with a bound of seconds.
    auto waitFor = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyBoundMs);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    };
    ASSERT_TRUE(waitFor([&] { return holding.load(); }));
    std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
    int limit = 16384;
    limitFile >> limit;
    // Well past the kernel's queue even if only the creates counted.
    for (int i = 0; i <= limit + limit / 4; ++i) {
        const std::string name = Path("many/f" + std::to_string(i));
        std::ofstream(name).put('x'); // a create and a modify each
    }
    gate.unlock();
    EXPECT_TRUE(waitFor([&] { return (seen.load() & FWC_OVERFLOW) != 0; }));
}

TEST_F(FolderWatchTest, SubTreeFollowsFolderNamesAtAnyDepth) {
    fs::create_directories(Path("a/b/c"));
    fs::create_directories(Path("loop"));
    fs::create_directory_symlink(m_root, Path("loop/up")); // a loop back to the root
    fs::create_symlink(Path("nowhere"), Path("dangling"));
    Reports reports;
    CFolderWatch watch;
    ASSERT_TRUE(watch.Start(CFolderWatch::Kind::SubTree, reports.Callback(), m_root));
    for (int i = 0; i < 200 && !watch.IsWalkDone(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(watch.IsWalkDone());
    EXPECT_EQ(watch.WatchedCount(), 5u) << "root, a, a/b, a/b/c, loop; the links are not walked";

    RunTool({"mkdir", Path("a/b/c/deep")});
    EXPECT_TRUE(reports.Next() & FWC_CHANGED);
    RunTool({"touch", Path("a/b/file")});
    EXPECT_EQ(reports.Next(400), 0u) << "files do not concern the tree";
    // A folder made now is watched too.
    RunTool({"mkdir", Path("a/b/c/deep/deeper")});
    EXPECT_TRUE(reports.Next() & FWC_CHANGED);
    RunTool({"mv", Path("a/b/c/deep/deeper"), Path("a/b/c/deep/-moved")});
    EXPECT_TRUE(reports.Next() & FWC_CHANGED);
    RunTool({"rmdir", Path("a/b/c/deep/-moved")});
    EXPECT_TRUE(reports.Next() & FWC_CHANGED);
}

TEST_F(FolderWatchTest, SubTreeKeepsItsBudgetAndWatchesWhatItIsAskedFor) {
    for (int i = 0; i < 6; ++i)
        fs::create_directories(Path("f" + std::to_string(i) + "/inner"));
    Reports reports;
    CFolderWatch watch;
    ASSERT_TRUE(watch.Start(CFolderWatch::Kind::SubTree, reports.Callback(), m_root, 4));
    for (int i = 0; i < 200 && !watch.IsWalkDone(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(watch.WatchedCount(), 4u);
    // Breadth first: the deep folders are the ones left out.
    RunTool({"mkdir", Path("f5/inner/x")});
    EXPECT_EQ(reports.Next(400), 0u);
    EXPECT_TRUE(watch.AddFolder(Path("f5/inner")));
    RunTool({"mkdir", Path("f5/inner/y")});
    EXPECT_TRUE(reports.Next() & FWC_CHANGED);
    EXPECT_FALSE(watch.AddFolder("/proc")) << "another volume is another watcher's";
    EXPECT_FALSE(watch.AddFolder(Path("missing")));
}

} // namespace
