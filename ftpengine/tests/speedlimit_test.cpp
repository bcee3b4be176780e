// The speed-limit registry with a clock the test drives: the share
// arithmetic (also above 2 GB/s), the sharing between two connections of
// one limit, the carry-over of unused bytes, the wait for the next second
// and releases during a wait. No real sleeps: a pause advances the test
// clock by 100 ms.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "ftpengine/speedlimit.h"

namespace {

class TestClock : public SpeedLimitClock {
public:
    std::int64_t CurrentSecond() override { return m_tenths / 10; }
    void Pause() override {
        ++m_pauses;
        m_tenths += 1;
        if (m_onPause)
            m_onPause(m_pauses);
    }
    void NextSecond() { m_tenths = (m_tenths / 10 + 1) * 10; }

    std::int64_t m_tenths = 1000000 * 10LL;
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
    // One connection alone: the whole limit.
    EXPECT_EQ(f.registry.GetTransferAllowance(&f.a, kSpeedDownload, limit, nullptr, 200000), 102400);
    // A second one in the same second gets half at once.
    EXPECT_EQ(f.registry.GetTransferAllowance(&f.b, kSpeedDownload, limit, nullptr, 200000), 51200);
    EXPECT_EQ(f.registry.Allowance(&f.a, kSpeedDownload), 102400);
    // From the next second each gets half; both are shared by one request.
    f.clock->NextSecond();
    EXPECT_EQ(f.registry.GetTransferAllowance(&f.a, kSpeedDownload, limit, nullptr, 200000), 51200);
    EXPECT_EQ(f.registry.Allowance(&f.b, kSpeedDownload), 51200);

    // b spends all; a uses only 10,000, leaving 41,200 that go to the busy b.
    EXPECT_TRUE(f.registry.ConsumeTransferAllowance(&f.b, kSpeedDownload, 51200));
    EXPECT_TRUE(f.registry.ConsumeTransferAllowance(&f.a, kSpeedDownload, 10000));
    f.clock->NextSecond();
    EXPECT_EQ(f.registry.GetTransferAllowance(&f.b, kSpeedDownload, limit, nullptr, 200000), 51200 + 41200);
    EXPECT_EQ(f.registry.Allowance(&f.a, kSpeedDownload), 51200);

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

TEST(SpeedLimit, SpentAllowanceWaitsForTheNextSecond) {
    Fixture f;
    f.clock->m_tenths += 3; // 0.3 s into the second
    EXPECT_EQ(f.registry.GetTransferAllowance(&f.a, kSpeedDownload, 1000, nullptr, 0), 1000);
    f.registry.ConsumeTransferAllowance(&f.a, kSpeedDownload, 1000);
    win::BOOL waited = win::FALSE;
    EXPECT_EQ(f.registry.GetTransferAllowance(&f.a, kSpeedDownload, 1000, &waited, 0), 1000);
    EXPECT_TRUE(waited);
    EXPECT_EQ(f.clock->m_pauses, 7); // 100 ms steps up to the next second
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
    EXPECT_EQ(f.registry.GetTransferAllowance(&f.a, kSpeedDownload, limit, &waited, 0), limit);
    EXPECT_TRUE(waited);
    EXPECT_EQ(f.clock->m_pauses, 10);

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

TEST(SpeedLimit, ProcessRegistryIsOne) {
    EXPECT_EQ(&SpeedLimitRegistry::Process(), &SpeedLimitRegistry::Process());
}

} // namespace
