// The speed-limit registry with a clock the test drives: the share
// arithmetic (also above 2 GB/s), the sharing between two connections of
// one limit, the carry-over of unused bytes, the wait for the next tenth or
// second, releases during a wait, and the rate a transfer keeps over many
// seconds. No real sleeps: a pause advances the test clock by the pause.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ftpengine/speedlimit.h"

namespace {

class TestClock : public SpeedLimitClock {
public:
    std::int64_t CurrentMillisecond() override { return m_ms; }
    void Pause(int milliseconds) override {
        ++m_pauses;
        EXPECT_GT(milliseconds, 0);
        EXPECT_LE(milliseconds, 100);
        m_ms += milliseconds;
        if (m_onPause)
            m_onPause(m_pauses);
    }
    void NextSecond() { m_ms = (m_ms / 1000 + 1) * 1000; }

    std::int64_t m_ms = 1000000 * 1000LL;
    int m_pauses = 0;
    std::function<void(int)> m_onPause;
};

struct Fixture {
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    SpeedLimitRegistry registry{clock};
    int a = 0, b = 0; // two control connections
};

TEST(SpeedLimit, OptionValuesInBytes) {
    EXPECT_EQ(SpeedLimitBytes(0), kSpeedUnlimited);
    EXPECT_EQ(SpeedLimitBytes(100), 102400);
    // 3 GB/s and the largest option value: 64-bit, no wrap into a negative limit.
    EXPECT_EQ(SpeedLimitBytes(3 * 1024 * 1024), 3221225472LL);
    EXPECT_EQ(SpeedLimitBytes(2147483647), 2147483647LL * 1024);
}

TEST(SpeedLimit, UnlimitedIsCappedOnlyByTheRequest) {
    Fixture f;
    win::BOOL waited = win::TRUE;
    EXPECT_EQ(f.registry.GetTransferAllowance(&f.a, kSpeedDownload, SpeedLimitBytes(0), &waited, 0), 16384);
    EXPECT_FALSE(waited);
    EXPECT_EQ(f.registry.GetTransferAllowance(&f.a, kSpeedDownload, SpeedLimitBytes(0), &waited, 4096), 4096);
    EXPECT_EQ(f.registry.GetTransferAllowance(&f.a, kSpeedUpload, SpeedLimitBytes(0), &waited, 1 << 30), 1 << 30);
    EXPECT_EQ(f.registry.Allowance(&f.a, kSpeedDownload), kSpeedUnlimited);
}

TEST(SpeedLimit, LimitsAboveTwoGigabytesPerSecondKeepMoving) {
    Fixture f;
    const std::int64_t limit = SpeedLimitBytes(4 * 1024 * 1024); // 4 GB/s
    ASSERT_GT(limit, 0);
    for (int second = 0; second < 3; ++second) {
        win::BOOL waited = win::TRUE;
        EXPECT_EQ(f.registry.GetTransferAllowance(&f.a, kSpeedDownload, limit, &waited, 65536), 65536);
        EXPECT_FALSE(waited);
        EXPECT_TRUE(f.registry.ConsumeTransferAllowance(&f.a, kSpeedDownload, 65536));
        EXPECT_GT(f.registry.Allowance(&f.a, kSpeedDownload), 4LL * 1024 * 1024 * 1024 - 65536 * 2);
        f.clock->NextSecond();
    }
    // Two connections split it exactly.
    f.registry.GetTransferAllowance(&f.b, kSpeedDownload, limit, nullptr, 0);
    f.clock->NextSecond();
    f.registry.GetTransferAllowance(&f.a, kSpeedDownload, limit, nullptr, 0);
    EXPECT_EQ(f.registry.Allowance(&f.a, kSpeedDownload), limit / 2);
    EXPECT_EQ(f.registry.Allowance(&f.b, kSpeedDownload), limit / 2);
    EXPECT_EQ(f.clock->m_pauses, 0);
}

TEST(SpeedLimit, TwoConnectionsShareOneLimit) {
    Fixture f;
    const std::int64_t limit = SpeedLimitBytes(100);
    // One connection alone: the whole limit, handed out a tenth at a time.
    EXPECT_EQ(f.registry.GetTransferAllowance(&f.a, kSpeedDownload, limit, nullptr, 200000), 10240);
    EXPECT_EQ(f.registry.Allowance(&f.a, kSpeedDownload), 102400);
    // A second one in the same second gets half at once.
    EXPECT_EQ(f.registry.GetTransferAllowance(&f.b, kSpeedDownload, limit, nullptr, 200000), 5120);
    EXPECT_EQ(f.registry.Allowance(&f.b, kSpeedDownload), 51200);
    EXPECT_EQ(f.registry.Allowance(&f.a, kSpeedDownload), 102400);
    // From the next second each gets half; both are shared by one request.
    f.clock->NextSecond();
    EXPECT_EQ(f.registry.GetTransferAllowance(&f.a, kSpeedDownload, limit, nullptr, 200000), 5120);
    EXPECT_EQ(f.registry.Allowance(&f.a, kSpeedDownload), 51200);
    EXPECT_EQ(f.registry.Allowance(&f.b, kSpeedDownload), 51200);

    // b spends all; a uses only 10,000, leaving 41,200 that go to the busy b.
    EXPECT_TRUE(f.registry.ConsumeTransferAllowance(&f.b, kSpeedDownload, 51200));
    EXPECT_TRUE(f.registry.ConsumeTransferAllowance(&f.a, kSpeedDownload, 10000));
    f.clock->NextSecond();
    EXPECT_EQ(f.registry.GetTransferAllowance(&f.b, kSpeedDownload, limit, nullptr, 200000), (51200 + 41200) / 10);
    EXPECT_EQ(f.registry.Allowance(&f.b, kSpeedDownload), 51200 + 41200);
    EXPECT_EQ(f.registry.Allowance(&f.a, kSpeedDownload), 51200);
    // Late in the second the rest of this second's share is handed out.
    f.clock->m_ms += 950;
    EXPECT_EQ(f.registry.GetTransferAllowance(&f.b, kSpeedDownload, limit, nullptr, 200000), 51200 + 41200);

    // Uploads are a separate list.
    EXPECT_EQ(f.registry.EntryCount(kSpeedUpload), 0u);
    EXPECT_EQ(f.registry.Allowance(&f.a, kSpeedUpload), -1);

    EXPECT_TRUE(f.registry.Release(&f.a));
    EXPECT_FALSE(f.registry.Release(&f.a));
    EXPECT_EQ(f.registry.EntryCount(kSpeedDownload), 1u);
    EXPECT_FALSE(f.registry.ConsumeTransferAllowance(&f.a, kSpeedDownload, 1));
    EXPECT_EQ(f.clock->m_pauses, 0);
}

TEST(SpeedLimit, ConsumingNeverGoesBelowZero) {
    Fixture f;
    f.registry.GetTransferAllowance(&f.a, kSpeedUpload, 1000, nullptr, 0);
    EXPECT_TRUE(f.registry.ConsumeTransferAllowance(&f.a, kSpeedUpload, 400));
    EXPECT_EQ(f.registry.Allowance(&f.a, kSpeedUpload), 600);
    EXPECT_TRUE(f.registry.ConsumeTransferAllowance(&f.a, kSpeedUpload, 600));
    EXPECT_EQ(f.registry.Allowance(&f.a, kSpeedUpload), 0);
    EXPECT_TRUE(f.registry.ConsumeTransferAllowance(&f.a, kSpeedUpload, 5000));
    EXPECT_EQ(f.registry.Allowance(&f.a, kSpeedUpload), 0);
}

TEST(SpeedLimit, SpentAllowanceWaitsForTheNextTenthOrSecond) {
    Fixture f;
    f.clock->m_ms += 330; // a third into the second: seven tenths of the share are left
    EXPECT_EQ(f.registry.GetTransferAllowance(&f.a, kSpeedDownload, 1000, nullptr, 0), 100);
    EXPECT_EQ(f.registry.Allowance(&f.a, kSpeedDownload), 700);
    f.registry.ConsumeTransferAllowance(&f.a, kSpeedDownload, 100);
    // The next tenth: 70 ms on.
    win::BOOL waited = win::FALSE;
    EXPECT_EQ(f.registry.GetTransferAllowance(&f.a, kSpeedDownload, 1000, &waited, 0), 100);
    EXPECT_TRUE(waited);
    EXPECT_EQ(f.clock->m_pauses, 1);
    EXPECT_EQ(f.clock->m_ms % 1000, 400);
    // All of the second spent: 100 ms steps up to the next second.
    f.registry.ConsumeTransferAllowance(&f.a, kSpeedDownload, 600);
    f.clock->m_pauses = 0;
    EXPECT_EQ(f.registry.GetTransferAllowance(&f.a, kSpeedDownload, 1000, &waited, 0), 100);
    EXPECT_TRUE(waited);
    EXPECT_EQ(f.clock->m_pauses, 6);
    EXPECT_EQ(f.registry.Allowance(&f.a, kSpeedDownload), 1000);
}

TEST(SpeedLimit, ReleasedWhileWaiting) {
    Fixture f;
    const std::int64_t limit = 2000;
    f.registry.GetTransferAllowance(&f.a, kSpeedDownload, limit, nullptr, 0);
    f.registry.GetTransferAllowance(&f.b, kSpeedDownload, limit, nullptr, 0);
    f.registry.ConsumeTransferAllowance(&f.a, kSpeedDownload, 5000);

    // Another connection released during a's wait does not disturb it: the
    // pause runs with the lock released, so the release gets through.
    f.clock->m_onPause = [&](int pause) {
        if (pause == 2) {
            EXPECT_TRUE(f.registry.Release(&f.b));
        }
    };
    win::BOOL waited = win::FALSE;
    EXPECT_EQ(f.registry.GetTransferAllowance(&f.a, kSpeedDownload, limit, &waited, 0), limit / kSpeedSlices);
    EXPECT_TRUE(waited);
    EXPECT_EQ(f.clock->m_pauses, 10);
    EXPECT_EQ(f.registry.Allowance(&f.a, kSpeedDownload), limit);

    // The waiting connection itself released: 0, and the share second stays.
    f.registry.ConsumeTransferAllowance(&f.a, kSpeedDownload, limit);
    f.clock->m_pauses = 0;
    f.clock->m_onPause = [&](int) { f.registry.Release(&f.a); };
    EXPECT_EQ(f.registry.GetTransferAllowance(&f.a, kSpeedDownload, limit, &waited, 0), 0);
    EXPECT_EQ(f.clock->m_pauses, 1);
    EXPECT_EQ(f.registry.EntryCount(kSpeedDownload), 0u);
}

TEST(SpeedLimit, ReleaseFromAnotherThreadEndsAWait) {
    // The waiting thread pauses until the other thread has released its
    // entry; the handshake needs no timing.
    auto clock = std::make_shared<TestClock>();
    SpeedLimitRegistry registry(clock);
    int a = 0;
    registry.GetTransferAllowance(&a, kSpeedUpload, 100, nullptr, 0);
    registry.ConsumeTransferAllowance(&a, kSpeedUpload, 100);

    std::mutex m;
    std::condition_variable cv;
    bool paused = false, released = false;
    clock->m_onPause = [&](int) {
        std::unique_lock<std::mutex> lock(m);
        paused = true;
        cv.notify_all();
        cv.wait(lock, [&] { return released; });
    };
    std::int64_t result = -1;
    std::thread waiter([&] { result = registry.GetTransferAllowance(&a, kSpeedUpload, 100, nullptr, 0); });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return paused; });
    }
    EXPECT_TRUE(registry.Release(&a));
    {
        std::lock_guard<std::mutex> lock(m);
        released = true;
    }
    cv.notify_all();
    waiter.join();
    EXPECT_EQ(result, 0);
}

// A data path that is always ready: each connection in turn asks for a
// chunk and moves all it is granted, until each has moved `bytes`. Time
// passes only in the registry's pauses. Per connection: the millisecond its
// last byte was granted, and the most it ran ahead of its rate.
struct PacedRun {
    std::vector<std::int64_t> endMs;
    std::int64_t mostAhead = 0;
};

PacedRun Transfer(Fixture& f, int dir, std::int64_t limit, std::int64_t bytes, int connections) {
    std::vector<int> keys(static_cast<std::size_t>(connections));
    std::vector<std::int64_t> moved(keys.size(), 0);
    PacedRun run;
    run.endMs.assign(keys.size(), -1);
    const std::int64_t start = f.clock->m_ms;
    std::int64_t total = 0;
    for (bool busy = true; busy;) {
        busy = false;
        for (std::size_t k = 0; k < keys.size(); ++k) {
            if (moved[k] >= bytes)
                continue;
            busy = true;
            const std::int64_t granted = f.registry.GetTransferAllowance(&keys[k], dir, limit, nullptr, 16384);
            const std::int64_t step = std::min(granted, bytes - moved[k]);
            f.registry.ConsumeTransferAllowance(&keys[k], dir, step);
            moved[k] += step;
            total += step;
            if (moved[k] >= bytes)
                run.endMs[k] = f.clock->m_ms - start;
            run.mostAhead = std::max(run.mostAhead, total - limit * (f.clock->m_ms - start) / 1000);
        }
    }
    return run;
}

TEST(SpeedLimit, LongTransferKeepsTheRate) {
    // Twenty seconds' worth at 8,000 KB/s took about 18 s when a transfer
    // that began late in a second got that second's whole share at once and
    // the last second's share went in a moment: 8 % to 11 % too fast.
    const std::int64_t limit = SpeedLimitBytes(8000);
    for (int startMs : {0, 350, 900, 999}) {
        for (int dir : {kSpeedDownload, kSpeedUpload}) {
            SCOPED_TRACE(testing::Message() << "start " << startMs << " ms into a second, dir " << dir);
            Fixture f;
            f.clock->m_ms += startMs;
            const PacedRun run = Transfer(f, dir, limit, 20 * limit, 1);
            EXPECT_GE(run.endMs[0], 19800);
            EXPECT_LE(run.endMs[0], 20100);
            // Tenths run on the clock's grid: a start inside one may be up to
            // two tenths (and a chunk) ahead, never a second.
            EXPECT_LE(run.mostAhead, limit / 5 + 16384);
        }
    }
}

TEST(SpeedLimit, ConnectionsSharingALimitKeepItTogether) {
    // Three connections from one start: together they keep the limit, each
    // at a third of it, and none is starved.
    const std::int64_t limit = SpeedLimitBytes(3000);
    Fixture f;
    f.clock->m_ms += 420;
    const PacedRun run = Transfer(f, kSpeedDownload, limit, 5 * limit / 3, 3);
    for (std::int64_t end : run.endMs) {
        // The first connection had the whole limit for its first part second.
        EXPECT_GE(end, 4300);
        EXPECT_LE(end, 5100);
    }
    EXPECT_LE(run.mostAhead, limit / 2 + 3 * 16384);
}

TEST(SpeedLimit, ProcessRegistryIsOne) {
    EXPECT_EQ(&SpeedLimitRegistry::Process(), &SpeedLimitRegistry::Process());
}

} // namespace
