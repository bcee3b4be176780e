// A thread's wake-up under posts from many threads at once: every post must
// reach the loop, however the posts and the loop's draining interleave. The
// loop has a descriptor watch (as a socket thread has), so it drains its
// wake-up only when epoll reports it.
#include <atomic>
#include <unistd.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/fdwatch.h"
#include "platform/base/messages.h"
#include "platform/base/sync.h"
#include "platform/base/tests/loopthread.h"

using hrbl::testing::kPatience;
using hrbl::testing::LoopThread;

namespace {

class Counter : public win::WindowTarget {
public:
    win::LRESULT WindowProc(win::UINT, win::WPARAM, win::LPARAM) override {
        ++m_count;
        return 0;
    }
    std::atomic<int> m_count{0};
};

} // namespace

TEST(QueueWakeUp, PostsFromManyThreadsAllArrive) {
    constexpr int kPosters = 4;
    constexpr int kEach = 20000;
    Counter counter;
    int idle[2];
    ASSERT_EQ(::pipe(idle), 0);
    win::UINT_PTR watch = 0;
    LoopThread loop([&] {
        win::CreateMessageWindow(&counter);
        watch = win::WatchFd(idle[0], win::FDW_READ, [](int, unsigned) {}); // never ready
    });
    std::vector<std::thread> posters;
    for (int i = 0; i < kPosters; ++i)
        posters.emplace_back([&] {
            for (int n = 0; n < kEach; ++n)
                win::PostMessage(counter.m_hWnd, win::WM_USER + 1, 0, 0);
        });
    for (std::thread& poster : posters)
        poster.join();
    // A lost wake-up leaves the loop asleep with posts still queued.
    win::DWORD start = win::GetTickCount();
    while (counter.m_count.load() < kPosters * kEach && win::GetTickCount() - start < kPatience)
        std::this_thread::yield();
    EXPECT_EQ(counter.m_count.load(), kPosters * kEach);
    win::HANDLE done = win::CreateEvent(nullptr, win::TRUE, win::FALSE, nullptr);
    loop.Post([&] {
        win::UnwatchFd(watch);
        win::DestroyWindow(counter.m_hWnd);
        win::SetEvent(done);
    });
    EXPECT_EQ(win::WaitForSingleObject(done, kPatience), win::WAIT_OBJECT_0);
    win::CloseHandle(done);
    ::close(idle[0]);
    ::close(idle[1]);
}
