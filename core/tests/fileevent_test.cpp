// The file-change watcher: changes made by another process (a shell) to
// watched files reach the owner with the right flags, within a bounded wait;
// deleted and renamed files are reported once and dropped; folders come and
// go with their files; reports reach a notify window as WM_FILE_EVENT; and
// StopWatching really ends the thread, so the owner can be destroyed while
// files keep changing.
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/fileevent.h"
#include "platform/base/cmdtarget.h"
#include "platform/base/messages.h"
#include "tests/support/testenv.h"

using hrbl::testing::RunCommand;
using hrbl::testing::TestPath;
using Clock = std::chrono::steady_clock;

namespace {

// Long enough for a loaded machine; a report that comes arrives in
// milliseconds.
constexpr auto kPatience = std::chrono::seconds(20);

struct Report {
    win::DWORD flags;
    std::string path;
    Clock::time_point when;
};

class Recorder : public CFileEvent {
public:
    ~Recorder() override { StopWatching(); }

    void OnFileEvent(win::DWORD flags, const char* path) override {
        // The owner's own work first: a test that sees the report sees its effect.
        if (onReport)
            onReport(flags, path);
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_reports.push_back({flags, path, Clock::now()});
        }
        m_changed.notify_all();
    }

    // Waits until a report for the path has come; false after the bound.
    bool WaitFor(const std::string& path, std::size_t count = 1) {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, kPatience, [&] { return CountLocked(path) >= count; });
    }
    std::vector<Report> For(const std::string& path) const {
        std::lock_guard<std::mutex> hold(m_lock);
        std::vector<Report> out;
        for (const Report& r : m_reports)
            if (r.path == path)
                out.push_back(r);
        return out;
    }
    std::size_t Count(const std::string& path) const {
        std::lock_guard<std::mutex> hold(m_lock);
        return CountLocked(path);
    }

    std::function<void(win::DWORD, const std::string&)> onReport;

private:
    std::size_t CountLocked(const std::string& path) const {
        std::size_t n = 0;
        for (const Report& r : m_reports)
            n += r.path == path;
        return n;
    }
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Report> m_reports;
};

std::string Quoted(const std::string& path) {
    return "'" + path + "'";
}

// A file whose write time lies an hour back, so that any later write is newer.
std::string MakeFile(const std::string& relative, const std::string& content) {
    std::string path = TestPath(relative);
    std::ofstream(path, std::ios::binary) << content;
    EXPECT_EQ(RunCommand("touch -d '1 hour ago' " + Quoted(path)), 0);
    return path;
}

// Another process changes the file; returns when it has.
Clock::time_point Shell(const std::string& command) {
    EXPECT_EQ(RunCommand(command), 0) << command;
    return Clock::now();
}

TEST(FileEvent, ChangesByAnotherProcessAreReportedWithTheirFlags) {
    TestPath("w", true);
    std::string appended = MakeFile("w/appended.log", "first line\n");
    std::string rewritten = MakeFile("w/same-size.txt", "abc");
    std::string deleted = MakeFile("w/deleted.txt", "x");
    std::string renamed = MakeFile("w/renamed.txt", "x");
    std::string replaced = MakeFile("w/replaced.txt", "old");
    Recorder watcher;
    for (const std::string& path : {appended, rewritten, deleted, renamed, replaced})
        watcher.AddFile(path.c_str());
    watcher.StartWatching();
    ASSERT_TRUE(watcher.IsWatching());

    struct Case {
        const char* name;
        std::string path;
        std::string command;
        win::DWORD flags;
    };
    const Case cases[] = {
        {"appended", appended, "printf 'more\\n' >> " + Quoted(appended), kFileEventSize | kFileEventNewer},
        {"rewritten in place, same size", rewritten,
         "printf xyz | dd of=" + Quoted(rewritten) + " conv=notrunc status=none", kFileEventNewer},
        {"deleted", deleted, "rm " + Quoted(deleted), kFileEventGone},
        {"renamed away", renamed, "mv " + Quoted(renamed) + " " + Quoted(renamed + ".bak"), kFileEventGone},
        {"replaced by a rename onto it", replaced,
         "printf 'brand new' > " + Quoted(replaced + ".tmp") + " && mv " + Quoted(replaced + ".tmp") + " " +
             Quoted(replaced),
         kFileEventSize | kFileEventNewer},
    };
    std::chrono::milliseconds slowest{0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clock::time_point changed = Shell(c.command);
        ASSERT_TRUE(watcher.WaitFor(c.path));
        Report first = watcher.For(c.path).front();
        EXPECT_EQ(first.flags, c.flags);
        slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(first.when - changed));
    }
    ::testing::Test::RecordProperty("slowest_report_ms", static_cast<int>(slowest.count()));
    std::printf("slowest report after the change: %lld ms\n", static_cast<long long>(slowest.count()));

    // Gone files are no longer watched, and a new file of the same name
    // later says nothing; the next change of a watched file proves that the
    // thread saw the folder change meanwhile.
    EXPECT_EQ(watcher.WatchedFiles(), (std::vector<std::string>{appended, replaced, rewritten}));
    Shell("printf back > " + Quoted(deleted) + " && printf back > " + Quoted(renamed));
    Shell("printf 'again\\n' >> " + Quoted(appended));
    ASSERT_TRUE(watcher.WaitFor(appended, 2));
    EXPECT_EQ(watcher.Count(deleted), 1u);
    EXPECT_EQ(watcher.Count(renamed), 1u);
    watcher.StopWatching();
    EXPECT_FALSE(watcher.IsWatching());
}

TEST(FileEvent, UnwatchedFilesAndCaseTwinsSayNothing) {
    TestPath("c", true);
    std::string lower = MakeFile("c/notes.txt", "a");
    std::string upper = MakeFile("c/NOTES.txt", "a");
    std::string other = MakeFile("c/other.txt", "a");
    Recorder watcher;
    watcher.AddFile(lower.c_str());
    watcher.AddFile(upper.c_str());
    watcher.StartWatching();
    // The unwatched file first, then one twin: only that twin reports.
    Shell("printf b >> " + Quoted(other));
    Shell("printf b >> " + Quoted(upper));
    ASSERT_TRUE(watcher.WaitFor(upper));
    EXPECT_EQ(watcher.Count(lower), 0u);
    EXPECT_EQ(watcher.Count(other), 0u);
    EXPECT_EQ(watcher.WatchedFolders().size(), 1u);
    EXPECT_EQ(watcher.WatchedFolders()[0].Count, 2);
}

TEST(FileEvent, RemovedFileStaysSilentWhileItsNeighbourIsStillWatched) {
    TestPath("r", true);
    std::string kept = MakeFile("r/kept.txt", "a");
    std::string removed = MakeFile("r/removed.txt", "a");
    Recorder watcher;
    watcher.AddFile(kept.c_str());
    watcher.AddFile(removed.c_str());
    watcher.AddFile(kept.c_str()); // again: nothing changes
    ASSERT_EQ(watcher.WatchedFolders().size(), 1u);
    EXPECT_EQ(watcher.WatchedFolders()[0].Count, 2);
    watcher.StartWatching();
    watcher.RemoveFile(removed.c_str());
    watcher.RemoveFile(removed.c_str()); // not watched any more: nothing changes
    ASSERT_EQ(watcher.WatchedFolders().size(), 1u);
    EXPECT_EQ(watcher.WatchedFolders()[0].Count, 1);

    Shell("printf b >> " + Quoted(removed) + " && printf b >> " + Quoted(kept));
    ASSERT_TRUE(watcher.WaitFor(kept));
    EXPECT_EQ(watcher.Count(removed), 0u);

    watcher.RemoveFile(kept.c_str());
    EXPECT_TRUE(watcher.WatchedFolders().empty());
    EXPECT_TRUE(watcher.WatchedFiles().empty());
}

TEST(FileEvent, FileOfANewFolderAddedWhileRunningIsWatchedToo) {
    TestPath("one", true);
    TestPath("two", true);
    std::string first = MakeFile("one/a.txt", "a");
    std::string second = MakeFile("two/b.txt", "b");
    Recorder watcher;
    watcher.AddFile(first.c_str());
    watcher.StartWatching();
    watcher.AddFile(second.c_str());
    EXPECT_EQ(watcher.WatchedFolders().size(), 2u);
    Shell("printf more >> " + Quoted(second));
    ASSERT_TRUE(watcher.WaitFor(second));
    EXPECT_EQ(watcher.For(second).front().flags, kFileEventSize | kFileEventNewer);
    // The first folder is still watched.
    Shell("printf more >> " + Quoted(first));
    ASSERT_TRUE(watcher.WaitFor(first));
}

TEST(FileEvent, FilesAddedBeforeStartAreWatchedFromTheStart) {
    std::string path = MakeFile("late.txt", "a");
    Recorder watcher;
    watcher.AddFile(path.c_str());
    Shell("printf b >> " + Quoted(path)); // not running yet: unseen
    watcher.StartWatching();
    Shell("printf c >> " + Quoted(path));
    ASSERT_TRUE(watcher.WaitFor(path));
    // The size seen at AddFile is what the first report compares with.
    EXPECT_EQ(watcher.For(path).front().flags, kFileEventSize | kFileEventNewer);
}

TEST(FileEvent, GoneFileCanBeWatchedAgainFromItsOwnReport) {
    std::string path = MakeFile("log.txt", "a");
    Recorder watcher;
    watcher.onReport = [&](win::DWORD flags, const std::string& reported) {
        if (flags & kFileEventGone) {
            // What an owner does to go on following a file that is re-made:
            // on the watcher thread itself.
            watcher.AddFile(reported.c_str());
            watcher.StartWatching();
        }
    };
    watcher.AddFile(path.c_str());
    watcher.StartWatching();
    Shell("rm " + Quoted(path));
    ASSERT_TRUE(watcher.WaitFor(path));
    EXPECT_EQ(watcher.For(path).front().flags, kFileEventGone);
    // Re-added while gone: its folder is watched again and the new file
    // reports (size differs from the unset one, time is newer).
    EXPECT_EQ(watcher.WatchedFiles(), std::vector<std::string>{path});
    Shell("printf 'made again' > " + Quoted(path));
    ASSERT_TRUE(watcher.WaitFor(path, 2));
    EXPECT_NE(watcher.For(path)[1].flags & (kFileEventSize | kFileEventNewer), 0u);
}

TEST(FileEvent, StopWaitsForTheThreadSoTheOwnerCanGoWhileFilesChange) {
    TestPath("busy", true);
    std::vector<std::string> paths;
    for (int i = 0; i < 8; ++i)
        paths.push_back(MakeFile("busy/f" + std::to_string(i), "x"));
    // A writer keeps the folder busy the whole time.
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        int n = 0;
        while (writing) {
            std::ofstream(paths[n++ % paths.size()], std::ios::app) << "y";
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 30; ++round) {
        auto watcher = std::make_unique<Recorder>();
        for (const std::string& path : paths)
            watcher->AddFile(path.c_str());
        watcher->StartWatching();
        // Files come and go under the running thread.
        for (int i = 0; i < 4; ++i) {
            watcher->RemoveFile(paths[i].c_str());
            watcher->AddFile(paths[i].c_str());
        }
        if (round % 2) {
            watcher->StopWatching();
            EXPECT_FALSE(watcher->IsWatching());
            std::size_t reports = 0;
            for (const std::string& path : paths)
                reports += watcher->Count(path);
            // Stopped means stopped: nothing more arrives.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::size_t later = 0;
            for (const std::string& path : paths)
                later += watcher->Count(path);
            EXPECT_EQ(later, reports);
        }
        watcher.reset(); // destruction stops a running thread first
    }
    writing = false;
    writer.join();
}

TEST(FileEvent, StartWithoutFilesAndStopTwiceAreHarmless) {
    Recorder watcher;
    watcher.StopWatching();
    watcher.StartWatching();
    watcher.StartWatching();
    EXPECT_TRUE(watcher.IsWatching());
    watcher.StopWatching();
    watcher.StopWatching();
    EXPECT_FALSE(watcher.IsWatching());
    watcher.StartWatching();
    EXPECT_TRUE(watcher.IsWatching());
}

// A window that takes the reports of its own watcher on its own thread.
class NotifiedOwner : public win::WindowTarget, public CFileEvent {
public:
    NotifiedOwner() {
        win::CreateMessageWindow(this);
        SetNotifyWindow(m_hWnd);
    }
    ~NotifiedOwner() override {
        StopWatching();
        if (m_hWnd)
            win::DestroyWindow(m_hWnd);
    }
    void OnFileEvent(win::DWORD flags, const char* path) override {
        reports.push_back({flags, path, Clock::now()});
        threads.push_back(std::this_thread::get_id());
    }
    win::LRESULT OnMessage(win::WPARAM wParam, win::LPARAM lParam) { return OnFileEventMessage(wParam, lParam); }
    const win::MessageMap* GetMessageMap() const override {
        static const win::MessageMapOf<NotifiedOwner> map{
            {WM_FILE_EVENT, &NotifiedOwner::OnMessage, FreeFileEventPayload},
        };
        return &map;
    }

    std::vector<Report> reports;
    std::vector<std::thread::id> threads;
};

bool PumpUntil(const std::function<bool()>& done) {
    auto deadline = Clock::now() + kPatience;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        win::MSG msg;
        while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE))
            win::DispatchMessage(&msg);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST(FileEvent, NotifyWindowGetsTheReportsOnItsOwnThread) {
    std::string path = MakeFile("queue.log", "line\n");
    {
        NotifiedOwner owner;
        owner.AddFile(path.c_str());
        owner.StartWatching();
        Shell("printf 'line two\\n' >> " + Quoted(path));
        ASSERT_TRUE(PumpUntil([&] { return !owner.reports.empty(); }));
        EXPECT_EQ(owner.reports[0].flags, kFileEventSize | kFileEventNewer);
        EXPECT_EQ(owner.reports[0].path, path);
        EXPECT_EQ(owner.threads[0], std::this_thread::get_id());
    }
    // Reports posted to a window that is gone are freed with it (LSan).
    {
        auto owner = std::make_unique<NotifiedOwner>();
        owner->AddFile(path.c_str());
        owner->StartWatching();
        Shell("printf 'line three\\n' >> " + Quoted(path));
        owner->StopWatching();
        owner.reset();
        PumpUntil([] { return true; });
    }
}

} // namespace
