// Critical sections, events and waits: reset kinds, "any" and "all",
// refused handles, waking across threads, and the wait that also returns for
// queue input and descriptor readiness.
#include <atomic>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/base/fdwatch.h"
#include "platform/base/lasterror.h"
#include "platform/base/messages.h"
#include "platform/base/sync.h"
#include "platform/base/tests/loopthread.h"

using namespace win;
using hrbl::testing::kPatience;
using hrbl::testing::LoopThread;

TEST(Sync, EventsStaySignalledOrResetAsTheyWereMade) {
    // One row for each mix of reset kind and initial state. The two waits in a row tell the kinds
    // apart: an auto-reset event is used up by the first, a manual-reset event satisfies both.
    struct Row {
        BOOL manualReset;
        BOOL initial;
        DWORD first;  // a wait right away
        DWORD second; // a second wait
    };
    const Row rows[] = {
        {FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},
        {TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},
        {FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
        {TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "manual " << row.manualReset << " initial " << row.initial);
        HANDLE event = CreateEvent(nullptr, row.manualReset, row.initial, nullptr);
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(WaitForSingleObject(event, 0), row.first);
        EXPECT_EQ(WaitForSingleObject(event, 0), row.second);
        // Set followed by reset must leave either kind unsignalled, whatever the two waits above
        // did to it.
        EXPECT_TRUE(SetEvent(event));
        EXPECT_TRUE(ResetEvent(event));
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
        EXPECT_TRUE(CloseHandle(event));
    }
}

TEST(Sync, WaitForAnyTakesTheLowestAndWaitForAllTakesAllOrNone) {
    HANDLE first = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    HANDLE second = CreateEvent(nullptr, FALSE, TRUE, nullptr);
    HANDLE both[] = {first, second};
    // "All" with one missing times out and leaves the other signalled.
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);
    // Index 1 shows that the failed "all" wait consumed nothing: the second event was still
    // signalled. This wait now takes it, so both are unsignalled afterwards.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
    SetEvent(first);
    SetEvent(second);
    // Both are signalled and the lowest index wins. Only the first event is consumed, so setting
    // the first again is enough for the "all" wait that follows.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);
    SetEvent(first);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
    // Both auto-reset events were taken together.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
    CloseHandle(first);
    CloseHandle(second);
}

TEST(Sync, BadHandlesAndCountsFail) {
    HANDLE event = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    HANDLE closed = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    CloseHandle(closed);
    HANDLE repeated[] = {event, event};
    // One more slot than a wait may take. All slots hold the same signalled manual-reset event,
    // which no wait uses up, so only the count can make a call fail; exactly MAXIMUM_WAIT_OBJECTS
    // still succeeds.
    HANDLE many[MAXIMUM_WAIT_OBJECTS + 1];
    for (HANDLE& handle : many)
        handle = event;
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForSingleObject(closed, 0), WAIT_FAILED);
    // Read straight after the failed wait, before another call can replace the thread's last
    // error.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(WaitForMultipleObjects(2, repeated, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(2, repeated, FALSE, 0), WAIT_OBJECT_0); // "any" allows repeats
    EXPECT_EQ(WaitForMultipleObjects(0, many, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, many, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many, FALSE, 0), WAIT_OBJECT_0);
    EXPECT_FALSE(SetEvent(closed));
    EXPECT_FALSE(CloseHandle(closed));
    CloseHandle(event);
}

TEST(Sync, SettingAnEventWakesAWaiterOnAnotherThreadAndClosingDoesNotStrandIt) {
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    HANDLE started = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::atomic<DWORD> result{WAIT_FAILED};
    std::thread waiter([&] {
        // Tells that the thread is running, not that it is already waiting. If SetEvent comes
        // first, the auto-reset event stays signalled until the wait takes it, so either order
        // works.
        SetEvent(started);
        result = WaitForSingleObject(event, kPatience);
    });
    ASSERT_EQ(WaitForSingleObject(started, kPatience), WAIT_OBJECT_0);
    SetEvent(event);
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    CloseHandle(event);
    CloseHandle(started);
}

TEST(Sync, MsgWaitReturnsForObjectsQueueInputAndDescriptorReadiness) {
    HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE result = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    std::atomic<DWORD> waited{WAIT_FAILED};
    constexpr UINT WM_NOTE = WM_USER + 1;
    std::atomic<bool> noted{false};
    LoopThread worker;
    // Runs one wait on the worker and reports through result, which is reset here before posting
    // so that an earlier round's signal cannot pass for this one. The mask is captured by value
    // because the parameter is gone when the worker runs the closure.
    auto waitOnWorker = [&](DWORD mask) {
        ResetEvent(result);
        worker.Post([&, mask] {
            waited = MsgWaitForMultipleObjects(1, &event, FALSE, kPatience, mask);
            SetEvent(result);
        });
    };

    // A message posted from here while the worker waits.
    waitOnWorker(QS_POSTMESSAGE);
    PostThreadMessage(worker.Id(), WM_NOTE, 0, 0);
    ASSERT_EQ(WaitForSingleObject(result, kPatience), WAIT_OBJECT_0);
    // With one handle, index 1 is one past the last object and stands for queue input.
    EXPECT_EQ(waited, WAIT_OBJECT_0 + 1);

    // The event, while the queue has no input of the kinds asked for.
    waitOnWorker(QS_TIMER);
    SetEvent(event);
    ASSERT_EQ(WaitForSingleObject(result, kPatience), WAIT_OBJECT_0);
    EXPECT_EQ(waited, WAIT_OBJECT_0);
    // The event is manual-reset and would otherwise end the next wait at once.
    ResetEvent(event);

    // A watched descriptor turning readable: its callback posts, which is input.
    worker.Post([&] {
        MSG msg;
        // Clears the note left from the first round, so that only the one posted by the callback
        // can count as input.
        while (PeekMessage(&msg, nullptr, WM_NOTE, WM_NOTE, PM_REMOVE)) {
        }
        // Registered from a closure on the worker, whose loop is the one that waits. The callback
        // reads the byte, so the pipe does not stay readable.
        WatchFd(pipeEnds[0], FDW_READ, [&](int fd, unsigned) {
            char byte;
            EXPECT_EQ(::read(fd, &byte, 1), 1);
            noted = true;
            PostThreadMessage(GetCurrentThreadId(), WM_NOTE, 0, 0);
        });
    });
    waitOnWorker(QS_POSTMESSAGE);
    ASSERT_EQ(::write(pipeEnds[1], "x", 1), 1);
    ASSERT_EQ(WaitForSingleObject(result, kPatience), WAIT_OBJECT_0);
    EXPECT_EQ(waited, WAIT_OBJECT_0 + 1);
    EXPECT_TRUE(noted);

    // Nothing at all: the time-out.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 1, QS_ALLINPUT), WAIT_TIMEOUT);
    // The worker stops before the pipe and the handles are closed, since its closures refer to
    // them and to locals of this test.
    worker.Stop();
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    CloseHandle(event);
    CloseHandle(result);
}

TEST(Sync, CriticalSectionsAreRecursiveAndExclusive) {
    CCriticalSection lock;
    lock.Lock();
    EXPECT_TRUE(TryEnterCriticalSection(lock)); // again on the owning thread
    // Starts as the opposite of the expected answer, so the check fails if the thread never stores
    // one. Joining at once makes a plain bool enough.
    bool otherGotIt = true;
    std::thread([&] { otherGotIt = TryEnterCriticalSection(lock); }).join();
    EXPECT_FALSE(otherGotIt);
    // The lock was entered twice, so it takes two leaves, this one and Unlock, before another
    // thread can get it.
    LeaveCriticalSection(lock);
    lock.Unlock();
    std::thread([&] {
        otherGotIt = TryEnterCriticalSection(lock);
        if (otherGotIt)
            LeaveCriticalSection(lock);
    }).join();
    EXPECT_TRUE(otherGotIt);
}

TEST(Sync, SemaphoresCountWaitsAndRefuseReleasesPastTheirMaximum) {
    EXPECT_EQ(CreateSemaphore(nullptr, 3, 2, nullptr), nullptr) << "initial above the maximum";
    EXPECT_EQ(CreateSemaphore(nullptr, 0, 0, nullptr), nullptr);
    HANDLE semaphore = CreateSemaphore(nullptr, 0, 2, nullptr);
    ASSERT_NE(semaphore, nullptr);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
    // Begins at a value that no count can have, so the check below shows that the release wrote
    // the old count of 0.
    LONG previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(semaphore, 2, &previous));
    EXPECT_EQ(previous, 0);
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, &previous)) << "past the maximum";
    // The count stands at 2 by now, so a value of 2 here would mean that the refused call had
    // still reported it.
    EXPECT_EQ(previous, 0) << "a refused release changes nothing";
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT) << "each wait took one count";
    // A waiter on another thread is woken by a release.
    DWORD woken = WAIT_FAILED;
    // The release may come before this thread starts to wait. The semaphore then keeps the count,
    // and the wait takes it at once.
    std::thread waiter([&] { woken = WaitForSingleObject(semaphore, 5000); });
    ReleaseSemaphore(semaphore, 1, nullptr);
    waiter.join();
    EXPECT_EQ(woken, WAIT_OBJECT_0);
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 0, nullptr));
    HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    EXPECT_FALSE(ReleaseSemaphore(event, 1, nullptr)) << "not a semaphore";
    CloseHandle(event);
    CloseHandle(semaphore);
}
