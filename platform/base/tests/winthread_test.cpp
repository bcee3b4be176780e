// Thread objects: the order of a thread's life, thread messages through its
// map, the thread-handle wait and exit code, auto-deletion, payloads left in
// an ended thread's queue, workers, priorities and idle processing.
#include <atomic>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/sync.h"
#include "platform/base/tests/loopthread.h"
#include "platform/base/winthread.h"

using namespace win;
using hrbl::testing::kPatience;

namespace {

constexpr UINT WM_WORK = WM_USER + 1;   // wParam: a number to record
constexpr UINT WM_OWNED = WM_USER + 2;  // wParam: a heap int the thread owns
constexpr UINT WM_DROPPED = WM_USER + 3; // wParam: a heap int the map drops
constexpr UINT WM_STOP = WM_USER + 4;   // wParam: the exit code

std::atomic<int> g_freed{0};

void FreeInt(WPARAM wParam, LPARAM) {
    delete reinterpret_cast<int*>(wParam);
    ++g_freed;
}

// Records its life; WM_STOP ends it with wParam as the exit code.
class LifeThread : public CWinThread {
public:
    explicit LifeThread(std::vector<std::string>* log, HANDLE deleted = nullptr) : m_log(log), m_deleted(deleted) {}
    ~LifeThread() override {
        m_log->push_back("deleted");
        if (m_deleted)
            SetEvent(m_deleted);
    }
    const MessageMap* GetMessageMap() const override {
        static const MessageMapOf<LifeThread> map{
            {WM_WORK, &LifeThread::OnWork},
            {WM_OWNED, &LifeThread::OnOwned, FreeInt},
            {WM_DROPPED, nullptr, FreeInt},
            {WM_STOP, &LifeThread::OnStop},
        };
        return &map;
    }
    BOOL InitInstance() override {
        m_log->push_back("init");
        m_ranOn = GetCurrentThreadId();
        return m_initResult;
    }
    int ExitInstance() override {
        m_log->push_back("exit");
        return CWinThread::ExitInstance();
    }
    LRESULT OnWork(WPARAM wParam, LPARAM) {
        m_log->push_back("work " + std::to_string(wParam));
        EXPECT_EQ(GetCurrentThreadId(), m_ranOn);
        return 0;
    }
    LRESULT OnOwned(WPARAM wParam, LPARAM) {
        delete reinterpret_cast<int*>(wParam);
        m_log->push_back("owned");
        return 0;
    }
    LRESULT OnStop(WPARAM wParam, LPARAM) {
        PostQuitMessage(static_cast<int>(wParam));
        return 0;
    }

    std::vector<std::string>* m_log;
    HANDLE m_deleted;
    BOOL m_initResult = TRUE;
    DWORD m_ranOn = 0;
};

} // namespace

TEST(WinThread, RunsItsLifeInOrderAndReportsTheExitCodeOnItsHandle) {
    std::vector<std::string> log;
    auto* thread = new LifeThread(&log);
    thread->m_bAutoDelete = FALSE;
    ASSERT_TRUE(thread->CreateThread());
    EXPECT_NE(thread->m_nThreadID, 0u);
    EXPECT_NE(thread->m_nThreadID, GetCurrentThreadId());
    // Posted at once: the queue exists before the thread runs.
    EXPECT_TRUE(thread->PostThreadMessage(WM_WORK, 1, 0));
    EXPECT_TRUE(PostThreadMessage(thread->m_nThreadID, WM_WORK, 2, 0));
    EXPECT_EQ(WaitForSingleObject(thread->m_hThread, 0), WAIT_TIMEOUT);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread->m_hThread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);

    thread->PostThreadMessage(WM_STOP, 5, 0);
    ASSERT_EQ(WaitForSingleObject(*thread, kPatience), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(thread->m_hThread, &code));
    EXPECT_EQ(code, 5u);
    EXPECT_EQ(log, (std::vector<std::string>{"init", "work 1", "work 2", "exit"}));
    delete thread;
    EXPECT_EQ(log.back(), "deleted");
}

TEST(WinThread, AnAutoDeletedThreadIsGoneBeforeItsHandleIsSignalled) {
    std::vector<std::string> log;
    HANDLE deleted = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    auto* thread = new LifeThread(&log, deleted);
    ASSERT_TRUE(thread->CreateThread());
    // Read while the thread still waits for its messages.
    HANDLE handle = thread->m_hThread;
    DWORD id = thread->m_nThreadID;
    PostThreadMessage(id, WM_STOP, 0, 0);
    // The object closes its handle as it goes: a wait that started before
    // ends with the thread, a later one fails; neither reaches freed memory.
    DWORD waited = WaitForSingleObject(handle, kPatience);
    EXPECT_TRUE(waited == WAIT_OBJECT_0 || waited == WAIT_FAILED) << waited;
    EXPECT_EQ(WaitForSingleObject(deleted, kPatience), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_FAILED);
    EXPECT_EQ(log, (std::vector<std::string>{"init", "exit", "deleted"}));
    CloseHandle(deleted);
}

TEST(WinThread, PayloadsOfThreadMessagesAreFreedWhenDroppedOrLeftBehind) {
    std::vector<std::string> log;
    auto* thread = new LifeThread(&log);
    thread->m_bAutoDelete = FALSE;
    int before = g_freed;
    ASSERT_TRUE(thread->CreateThread());
    thread->PostThreadMessage(WM_OWNED, reinterpret_cast<WPARAM>(new int(1)), 0);   // handled: the handler frees
    thread->PostThreadMessage(WM_DROPPED, reinterpret_cast<WPARAM>(new int(2)), 0); // the map drops and frees
    thread->PostThreadMessage(WM_QUIT, 0, 0);
    thread->PostThreadMessage(WM_OWNED, reinterpret_cast<WPARAM>(new int(3)), 0); // behind WM_QUIT: left in the queue
    ASSERT_EQ(WaitForSingleObject(thread->m_hThread, kPatience), WAIT_OBJECT_0);
    EXPECT_EQ(g_freed - before, 2);
    // Posted to the ended thread: refused, and freed all the same.
    EXPECT_FALSE(PostThreadMessage(thread->m_nThreadID, WM_OWNED, reinterpret_cast<WPARAM>(new int(4)), 0));
    EXPECT_EQ(g_freed - before, 3);
    EXPECT_EQ(log, (std::vector<std::string>{"init", "owned", "exit"}));
    delete thread;
}

TEST(WinThread, AFailedInitInstanceSkipsTheLoop) {
    std::vector<std::string> log;
    auto* thread = new LifeThread(&log);
    thread->m_bAutoDelete = FALSE;
    thread->m_initResult = FALSE;
    thread->PostThreadMessage(WM_WORK, 1, 0); // no thread yet: refused
    ASSERT_TRUE(thread->CreateThread());
    thread->PostThreadMessage(WM_WORK, 2, 0);
    ASSERT_EQ(WaitForSingleObject(thread->m_hThread, kPatience), WAIT_OBJECT_0);
    EXPECT_EQ(log, (std::vector<std::string>{"init", "exit"}));
    EXPECT_FALSE(thread->CreateThread()); // started once already
    delete thread;
}

namespace {

struct WorkerState {
    HANDLE go;
    int niceSeen = 0;
};

UINT Worker(LPVOID raw) {
    auto* state = static_cast<WorkerState*>(raw);
    WaitForSingleObject(state->go, kPatience);
    errno = 0;
    state->niceSeen = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
    return 42;
}

} // namespace

TEST(WinThread, WorkersRunAtTheirPriorityAsFarAsTheSystemAllows) {
    int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    struct Row {
        int priority;
        int lowestNice; // raising a thread may be refused; lowering never is
        int highestNice;
    };
    const Row rows[] = {
        {THREAD_PRIORITY_NORMAL, base, base},
        {THREAD_PRIORITY_BELOW_NORMAL, std::min(base + 5, 19), std::min(base + 5, 19)},
        {THREAD_PRIORITY_IDLE, 19, 19},
        {THREAD_PRIORITY_ABOVE_NORMAL, std::max(base - 5, -20), base},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.priority);
        WorkerState state{CreateEvent(nullptr, TRUE, FALSE, nullptr)};
        CWinThread* thread = AfxBeginThread(Worker, &state, row.priority);
        ASSERT_NE(thread, nullptr);
        thread->m_bAutoDelete = FALSE; // set before it can end: it waits for `go`
        EXPECT_EQ(thread->GetThreadPriority(), row.priority);
        SetEvent(state.go);
        ASSERT_EQ(WaitForSingleObject(thread->m_hThread, kPatience), WAIT_OBJECT_0);
        DWORD code = 0;
        GetExitCodeThread(thread->m_hThread, &code);
        EXPECT_EQ(code, 42u);
        EXPECT_GE(state.niceSeen, row.lowestNice);
        EXPECT_LE(state.niceSeen, row.highestNice);
        delete thread;
        CloseHandle(state.go);
    }
}

namespace {

// Counts idle calls: idle processing starts over after every message.
class IdleThread : public CWinThread {
public:
    BOOL InitInstance() override { return TRUE; }
    BOOL OnIdle(LONG count) override {
        m_counts.push_back(count);
        if (m_counts.size() == 2)
            PostThreadMessage(WM_WORK, 0, 0); // wakes the loop, so idle starts over
        if (m_counts.size() == 4)
            PostQuitMessage(0);
        return count == 0; // asks for a second call each time
    }
    std::vector<LONG> m_counts;
};

} // namespace

TEST(WinThread, IdleProcessingRunsWhenTheQueueIsEmpty) {
    auto* thread = new IdleThread;
    thread->m_bAutoDelete = FALSE;
    ASSERT_TRUE(thread->CreateThread());
    ASSERT_EQ(WaitForSingleObject(thread->m_hThread, kPatience), WAIT_OBJECT_0);
    EXPECT_EQ(thread->m_counts, (std::vector<LONG>{0, 1, 0, 1}));
    delete thread;
}
