// Message queues and windows: order of sent, posted and timer messages,
// sends across threads, payload ownership of dropped messages, stale
// handles, registered messages and broadcasts, descriptor watches, and the
// queue served from Qt's loop.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include "platform/base/fdwatch.h"
#include "platform/base/messages.h"
#include "platform/base/sync.h"
#include "platform/base/tests/loopthread.h"

using namespace win;
using hrbl::testing::kPatience;
using hrbl::testing::LoopThread;

namespace {

// wParam of WM_OWNED: a heap Payload the receiver owns.
constexpr UINT WM_OWNED = WM_USER + 1;
constexpr UINT WM_PLAIN = WM_USER + 2;

struct Payload {
    int value;
};

std::atomic<int> g_freed{0};

WPARAM NewPayload(int value) {
    return reinterpret_cast<WPARAM>(new Payload{value});
}

void FreeOwned(WPARAM wParam, LPARAM) {
    delete reinterpret_cast<Payload*>(wParam);
    ++g_freed;
}

// Records what reaches it (message and wParam, or the payload's value) and
// the thread it ran on; WM_PLAIN answers wParam * 2.
class Recorder : public WindowTarget {
public:
    const MessageMap* GetMessageMap() const override {
        static const MessageMapOf<Recorder> map{{WM_OWNED, &Recorder::OnOwned, FreeOwned}};
        return &map;
    }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        m_threads.push_back(GetCurrentThreadId());
        if (message == WM_PLAIN || message == WM_TIMER || message >= WM_REGISTERED_FIRST)
            m_seen.push_back({message, wParam});
        if (m_onMessage)
            m_onMessage(message, wParam);
        if (message == WM_PLAIN)
            return static_cast<LRESULT>(wParam * 2);
        return WindowTarget::WindowProc(message, wParam, lParam);
    }
    LRESULT OnOwned(WPARAM wParam, LPARAM) {
        auto* payload = reinterpret_cast<Payload*>(wParam);
        m_seen.push_back({WM_OWNED, static_cast<WPARAM>(payload->value)});
        delete payload;
        return 1;
    }

    std::vector<std::pair<UINT, WPARAM>> m_seen;
    std::vector<DWORD> m_threads;
    std::function<void(UINT, WPARAM)> m_onMessage;
};

using Seen = std::vector<std::pair<UINT, WPARAM>>;

// Dispatches everything queued on this thread now.
void Pump() {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessage(&msg);
}

// Runs job on a fresh thread and waits for it, bounded.
void OnOtherThread(const std::function<void()>& job) {
    HANDLE done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::thread thread([&] {
        job();
        SetEvent(done);
    });
    if (WaitForSingleObject(done, kPatience) == WAIT_OBJECT_0) {
        thread.join();
    } else {
        ADD_FAILURE() << "helper thread is stuck";
        thread.detach();
    }
    CloseHandle(done);
}

} // namespace

TEST(Messages, SentComeFirstThenPostedInOrder) {
    Recorder window;
    HWND hwnd = CreateMessageWindow(&window);
    ASSERT_TRUE(hwnd);
    ASSERT_TRUE(PostMessage(hwnd, WM_PLAIN, 1, 0));
    ASSERT_TRUE(PostMessage(hwnd, WM_PLAIN, 2, 0));
    // Same thread: a direct call, ahead of what is queued.
    EXPECT_EQ(SendMessage(hwnd, WM_PLAIN, 3, 0), 6);
    EXPECT_EQ(window.m_seen, (Seen{{WM_PLAIN, 3}}));

    // A message sent from another thread is served before the posted ones.
    HANDLE sent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::thread sender([&] {
        EXPECT_EQ(SendMessage(hwnd, WM_PLAIN, 4, 0), 8);
        SetEvent(sent);
    });
    ASSERT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, kPatience, QS_SENDMESSAGE), WAIT_OBJECT_0);
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    DispatchMessage(&msg);
    Pump();
    EXPECT_EQ(WaitForSingleObject(sent, kPatience), WAIT_OBJECT_0);
    sender.join();
    CloseHandle(sent);
    EXPECT_EQ(window.m_seen, (Seen{{WM_PLAIN, 3}, {WM_PLAIN, 4}, {WM_PLAIN, 1}, {WM_PLAIN, 2}}));
    DestroyWindow(hwnd);
}

TEST(Messages, QuitComesAfterPostedMessages) {
    Recorder window;
    HWND hwnd = CreateMessageWindow(&window);
    PostMessage(hwnd, WM_PLAIN, 1, 0);
    PostQuitMessage(3);
    PostMessage(hwnd, WM_PLAIN, 2, 0);
    MSG msg;
    std::vector<WPARAM> got;
    while (GetMessage(&msg, nullptr, 0, 0) > 0)
        got.push_back(msg.wParam);
    EXPECT_EQ(got, (std::vector<WPARAM>{1, 2}));
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 3u);
    DestroyWindow(hwnd);
}

TEST(Messages, CrossThreadSendBlocksUntilHandledAndReturnsTheResult) {
    Recorder* window = nullptr;
    HWND hwnd = nullptr;
    std::atomic<bool> senderReturned{false};
    std::atomic<bool> senderWaitedInHandler{false};
    LoopThread worker([&] {
        window = new Recorder;
        window->m_onMessage = [&](UINT message, WPARAM) {
            if (message == WM_PLAIN)
                senderWaitedInHandler = !senderReturned;
        };
        hwnd = CreateMessageWindow(window);
    });
    EXPECT_EQ(SendMessage(hwnd, WM_PLAIN, 21, 0), 42);
    senderReturned = true;
    EXPECT_TRUE(senderWaitedInHandler);
    worker.Post([&] {
        DestroyWindow(hwnd);
        delete window;
    });
    worker.Stop();
}

namespace {

constexpr UINT WM_PING = WM_USER + 10;
constexpr UINT WM_START = WM_USER + 11;

// Sends a ping to its peer on start; a ping of n > 0 is answered by pinging
// back with n - 1, so both threads are inside sends to each other at once.
class Pinger : public WindowTarget {
public:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_PING)
            return wParam == 0 ? 0 : SendMessage(m_peer, WM_PING, wParam - 1, 0) + 1;
        if (message == WM_START) {
            m_result = SendMessage(m_peer, WM_PING, 6, 0);
            SetEvent(m_done);
            return 0;
        }
        return WindowTarget::WindowProc(message, wParam, lParam);
    }
    HWND m_peer = nullptr;
    HANDLE m_done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    LRESULT m_result = -1;
};

} // namespace

TEST(Messages, TwoThreadsSendingToEachOtherDoNotDeadlock) {
    Pinger a, b;
    HWND hwndA = nullptr, hwndB = nullptr;
    LoopThread threadA([&] { hwndA = CreateMessageWindow(&a); });
    LoopThread threadB([&] { hwndB = CreateMessageWindow(&b); });
    a.m_peer = hwndB;
    b.m_peer = hwndA;
    PostMessage(hwndA, WM_START, 0, 0);
    PostMessage(hwndB, WM_START, 0, 0);
    HANDLE both[] = {a.m_done, b.m_done};
    ASSERT_EQ(WaitForMultipleObjects(2, both, TRUE, kPatience), WAIT_OBJECT_0);
    EXPECT_EQ(a.m_result, 6);
    EXPECT_EQ(b.m_result, 6);
    threadA.Post([&] { DestroyWindow(hwndA); });
    threadB.Post([&] { DestroyWindow(hwndB); });
    threadA.Stop();
    threadB.Stop();
    CloseHandle(a.m_done);
    CloseHandle(b.m_done);
}

TEST(Messages, SendToAThreadThatEndsReturnsZeroAndFreesThePayload) {
    int freedBefore = g_freed;
    Recorder* window = new Recorder;
    HWND hwnd = nullptr;
    HANDLE made = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    // The receiver never serves its queue: it sees the send arrive and ends.
    std::thread receiver([&] {
        hwnd = CreateMessageWindow(window);
        SetEvent(made);
        EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, kPatience, QS_SENDMESSAGE), WAIT_OBJECT_0);
    });
    ASSERT_EQ(WaitForSingleObject(made, kPatience), WAIT_OBJECT_0);
    LRESULT result = -1;
    OnOtherThread([&] { result = SendMessage(hwnd, WM_OWNED, NewPayload(5), 0); });
    receiver.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(g_freed - freedBefore, 1);
    EXPECT_TRUE(window->m_seen.empty());
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(window->m_hWnd, nullptr);
    delete window;
    CloseHandle(made);
}

// A send in posted order waits behind what was posted to the thread before
// it, comes before what is posted after it, and lets its receiver send back
// to the waiting sender. A plain send does the same behind its own thread's
// posts, so one thread's messages to another keep the order it issued them.
TEST(Messages, ASendInOrderComesAfterWhatWasPostedBefore) {
    using SendCall = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
    const std::vector<std::pair<const char*, SendCall>> calls = {{"SendMessageInOrder", &SendMessageInOrder},
                                                                 {"SendMessage", &SendMessage}};
    for (const auto& [name, send] : calls) {
        SCOPED_TRACE(name);
        HANDLE gate = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        Recorder* window = nullptr;
        HWND hwnd = nullptr;
        LoopThread worker([&] {
            window = new Recorder;
            hwnd = CreateMessageWindow(window);
        });
        Recorder self;
        HWND selfHwnd = CreateMessageWindow(&self);
        // The receiver is busy until the sender waits: this thread serves the
        // opener's send only from inside its own wait.
        worker.Post([&] { EXPECT_EQ(WaitForSingleObject(gate, kPatience), WAIT_OBJECT_0); });
        self.m_onMessage = [&](UINT message, WPARAM wParam) {
            if (message == WM_PLAIN && wParam == 100)
                SetEvent(gate);
        };
        window->m_onMessage = [&](UINT message, WPARAM wParam) {
            if (message == WM_PLAIN && wParam == 3) {
                EXPECT_EQ(SendMessage(selfHwnd, WM_PLAIN, 7, 0), 14);
            }
        };
        ASSERT_TRUE(PostMessage(hwnd, WM_PLAIN, 1, 0));
        ASSERT_TRUE(PostMessage(hwnd, WM_PLAIN, 2, 0));
        std::thread opener([&] { EXPECT_EQ(SendMessage(selfHwnd, WM_PLAIN, 100, 0), 200); });
        EXPECT_EQ(send(hwnd, WM_PLAIN, 3, 0), 6);
        opener.join();
        ASSERT_TRUE(PostMessage(hwnd, WM_PLAIN, 4, 0));
        EXPECT_EQ(send(hwnd, WM_PLAIN, 5, 0), 10);
        EXPECT_EQ(self.m_seen, (Seen{{WM_PLAIN, 100}, {WM_PLAIN, 7}}));
        Seen seen;
        worker.Post([&] {
            seen = window->m_seen;
            DestroyWindow(hwnd);
            delete window;
        });
        worker.Stop();
        EXPECT_EQ(seen, (Seen{{WM_PLAIN, 1}, {WM_PLAIN, 2}, {WM_PLAIN, 3}, {WM_PLAIN, 4}, {WM_PLAIN, 5}}));
        DestroyWindow(selfHwnd);
        CloseHandle(gate);
    }
}

// On the window's own thread it is a direct call, ahead of what is queued.
TEST(Messages, ASendInOrderToItsOwnThreadIsADirectCall) {
    Recorder window;
    HWND hwnd = CreateMessageWindow(&window);
    ASSERT_TRUE(PostMessage(hwnd, WM_PLAIN, 1, 0));
    EXPECT_EQ(SendMessageInOrder(hwnd, WM_PLAIN, 2, 0), 4);
    EXPECT_EQ(window.m_seen, (Seen{{WM_PLAIN, 2}}));
    Pump();
    EXPECT_EQ(window.m_seen, (Seen{{WM_PLAIN, 2}, {WM_PLAIN, 1}}));
    DestroyWindow(hwnd);
}

// Waiting behind posted messages for a window that goes, or whose thread
// ends: the sender gets 0 and the payload is freed once.
TEST(Messages, ASendInOrderToAWindowThatGoesReturnsZeroAndFreesThePayload) {
    for (const bool threadEnds : {false, true}) {
        SCOPED_TRACE(threadEnds ? "the thread ends" : "the window is destroyed");
        const int freedBefore = g_freed;
        HANDLE gate = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        HANDLE made = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        auto* window = new Recorder;
        HWND hwnd = nullptr;
        std::thread receiver([&] {
            hwnd = CreateMessageWindow(window);
            PostMessage(hwnd, WM_PLAIN, 1, 0); // the send queues behind it
            SetEvent(made);
            EXPECT_EQ(WaitForSingleObject(gate, kPatience), WAIT_OBJECT_0);
            if (!threadEnds)
                DestroyWindow(hwnd);
        });
        ASSERT_EQ(WaitForSingleObject(made, kPatience), WAIT_OBJECT_0);
        Recorder self;
        HWND selfHwnd = CreateMessageWindow(&self);
        self.m_onMessage = [&](UINT, WPARAM wParam) {
            if (wParam == 100)
                SetEvent(gate);
        };
        std::thread opener([&] { SendMessage(selfHwnd, WM_PLAIN, 100, 0); });
        EXPECT_EQ(SendMessageInOrder(hwnd, WM_OWNED, NewPayload(5), 0), 0);
        opener.join();
        receiver.join();
        EXPECT_EQ(g_freed - freedBefore, 1);
        EXPECT_TRUE(window->m_seen.empty());
        delete window;
        DestroyWindow(selfHwnd);
        CloseHandle(gate);
        CloseHandle(made);
    }
}

TEST(Messages, TimersFireAfterPostedMessages) {
    Recorder window;
    HWND hwnd = CreateMessageWindow(&window);
    ASSERT_EQ(SetTimer(hwnd, 7, 10, nullptr), 7u);
    // Wait until the timer is due, then post behind it.
    ASSERT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, kPatience, QS_TIMER), WAIT_OBJECT_0);
    PostMessage(hwnd, WM_PLAIN, 1, 0);
    PostMessage(hwnd, WM_PLAIN, 2, 0);
    MSG msg;
    for (int i = 0; i < 3 && PeekMessage(&msg, hwnd, 0, 0, PM_REMOVE); ++i)
        DispatchMessage(&msg);
    EXPECT_EQ(window.m_seen, (Seen{{WM_PLAIN, 1}, {WM_PLAIN, 2}, {WM_TIMER, 7}}));
    EXPECT_TRUE(KillTimer(hwnd, 7));
    EXPECT_FALSE(KillTimer(hwnd, 7));
    DestroyWindow(hwnd);
}

TEST(Messages, ASlowTimerHandlerSeesOneTickNotABacklog) {
    Recorder window;
    HWND hwnd = CreateMessageWindow(&window);
    bool slept = false;
    window.m_onMessage = [&](UINT message, WPARAM) {
        if (message == WM_TIMER && !slept) {
            slept = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200)); // five periods
        }
    };
    SetTimer(hwnd, 1, 40, nullptr);
    MSG msg;
    ASSERT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, kPatience, QS_TIMER), WAIT_OBJECT_0);
    ASSERT_TRUE(PeekMessage(&msg, hwnd, WM_TIMER, WM_TIMER, PM_REMOVE));
    DispatchMessage(&msg);
    EXPECT_TRUE(PeekMessage(&msg, hwnd, WM_TIMER, WM_TIMER, PM_REMOVE));
    EXPECT_FALSE(PeekMessage(&msg, hwnd, WM_TIMER, WM_TIMER, PM_REMOVE));
    KillTimer(hwnd, 1);
    DestroyWindow(hwnd);
}

namespace {
std::atomic<DWORD> g_procThread{0};
void RecordingTimerProc(HWND, UINT message, UINT_PTR, DWORD) {
    if (message == WM_TIMER)
        g_procThread = GetCurrentThreadId();
}
} // namespace

TEST(Messages, ThreadTimersBelongToTheirThreadAndDieWithIt) {
    UINT_PTR plain = 0, withProc = 0;
    DWORD threadId = 0;
    g_procThread = 0;
    OnOtherThread([&] {
        threadId = GetCurrentThreadId();
        plain = SetTimer(nullptr, 0, 10, nullptr);
        withProc = SetTimer(nullptr, 0, 10, RecordingTimerProc);
        bool sawPlain = false;
        MSG msg;
        while ((!sawPlain || !g_procThread) && GetMessage(&msg, nullptr, 0, 0) > 0) {
            if (msg.message == WM_TIMER && !msg.hwnd && msg.wParam == plain)
                sawPlain = true;
            DispatchMessage(&msg);
        }
    });
    EXPECT_NE(plain, 0u);
    EXPECT_NE(withProc, 0u);
    EXPECT_NE(plain, withProc);
    EXPECT_EQ(g_procThread, threadId);
    // Gone with the thread: nothing left to kill, from here or anywhere.
    EXPECT_FALSE(KillTimer(nullptr, plain));
    EXPECT_FALSE(KillTimer(nullptr, withProc));
}

namespace {

// The same number as WM_OWNED, but carrying a plain value: this target's
// map declares no freer, so a dropped one must not be freed.
class PlainTarget : public WindowTarget {
public:
    const MessageMap* GetMessageMap() const override {
        static const MessageMapOf<PlainTarget> map{{WM_OWNED, &PlainTarget::OnValue}};
        return &map;
    }
    LRESULT OnValue(WPARAM wParam, LPARAM) { return static_cast<LRESULT>(wParam); }
};

constexpr UINT WM_DROPPED = WM_USER + 3;

// A window whose map drops WM_DROPPED, freeing what it carries.
class Dropper : public WindowTarget {
public:
    const MessageMap* GetMessageMap() const override {
        static const MessageMapOf<Dropper> map{{WM_DROPPED, nullptr, FreeOwned}};
        return &map;
    }
};

} // namespace

TEST(Messages, TheReceiverFreesWhatADroppedMessageCarries) {
    struct Case {
        const char* name;
        std::function<void()> drop;
    };
    const std::vector<Case> cases = {
        {"posted, then the window is destroyed",
         [] {
             Recorder window;
             HWND hwnd = CreateMessageWindow(&window);
             EXPECT_TRUE(PostMessage(hwnd, WM_OWNED, NewPayload(1), 0));
             DestroyWindow(hwnd);
             Pump();
             EXPECT_TRUE(window.m_seen.empty());
         }},
        {"posted to a stale handle",
         [] {
             Recorder window;
             HWND hwnd = CreateMessageWindow(&window);
             DestroyWindow(hwnd);
             EXPECT_FALSE(PostMessage(hwnd, WM_OWNED, NewPayload(1), 0));
         }},
        {"sent to a stale handle",
         [] {
             Recorder window;
             HWND hwnd = CreateMessageWindow(&window);
             DestroyWindow(hwnd);
             EXPECT_EQ(SendMessage(hwnd, WM_OWNED, NewPayload(1), 0), 0);
         }},
        {"taken off the queue, then the window is destroyed",
         [] {
             Recorder window;
             HWND hwnd = CreateMessageWindow(&window);
             PostMessage(hwnd, WM_OWNED, NewPayload(1), 0);
             MSG msg;
             EXPECT_TRUE(PeekMessage(&msg, hwnd, 0, 0, PM_REMOVE));
             DestroyWindow(hwnd);
             DispatchMessage(&msg);
         }},
        {"the target object is deleted with the message queued",
         [] {
             auto* window = new Recorder;
             HWND hwnd = CreateMessageWindow(window);
             PostMessage(hwnd, WM_OWNED, NewPayload(1), 0);
             delete window;
             Pump();
         }},
        {"posted, then the window's thread ends",
         [] {
             Recorder window;
             OnOtherThread([&] {
                 HWND hwnd = CreateMessageWindow(&window);
                 PostMessage(hwnd, WM_OWNED, NewPayload(1), 0);
             });
             EXPECT_EQ(window.m_hWnd, nullptr);
         }},
        {"the map drops it",
         [] {
             Dropper window;
             HWND hwnd = CreateMessageWindow(&window);
             PostMessage(hwnd, WM_DROPPED, NewPayload(1), 0);
             Pump();
             DestroyWindow(hwnd);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int before = g_freed;
        c.drop();
        EXPECT_EQ(g_freed - before, 1);
    }

    // The same number to a target whose map owns nothing: not freed (a
    // wrong free of the plain value would crash under the sanitizer).
    PlainTarget plain;
    HWND hwnd = CreateMessageWindow(&plain);
    EXPECT_EQ(SendMessage(hwnd, WM_OWNED, 77, 0), 77);
    DestroyWindow(hwnd);
    int before = g_freed;
    EXPECT_FALSE(PostMessage(hwnd, WM_OWNED, 77, 0));
    EXPECT_EQ(g_freed, before);
}

TEST(Messages, AStaleHandleNeverReachesTheWindowInItsReusedSlot) {
    Recorder first, second;
    HWND old = CreateMessageWindow(&first);
    DestroyWindow(old);
    HWND reused = CreateMessageWindow(&second);
    // The slot sits in the low bits of a handle: the new window took it.
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(old) & 0xFFFFFF, reinterpret_cast<std::uintptr_t>(reused) & 0xFFFFFF);
    EXPECT_NE(old, reused);
    EXPECT_FALSE(IsWindow(old));
    EXPECT_TRUE(IsWindow(reused));
    EXPECT_FALSE(PostMessage(old, WM_PLAIN, 1, 0));
    EXPECT_EQ(SendMessage(old, WM_PLAIN, 2, 0), 0);
    EXPECT_EQ(SetTimer(old, 1, 10, nullptr), 0u);
    EXPECT_EQ(GetWindowThreadProcessId(old, nullptr), 0u);
    MSG msg;
    EXPECT_EQ(GetMessage(&msg, old, 0, 0), -1);
    Pump();
    EXPECT_TRUE(second.m_seen.empty());
    EXPECT_EQ(GetWindowThreadProcessId(reused, nullptr), GetCurrentThreadId());
    DestroyWindow(reused);
}

TEST(Messages, RegisteredMessagesAreUniquePerName) {
    UINT printer = RegisterWindowMessage("HRBLPrinterChanged");
    struct Row {
        const char* name;
        UINT expected;
    };
    const Row same[] = {{"HRBLPrinterChanged", printer}, {"hrblprinterchanged", printer}};
    EXPECT_GE(printer, WM_REGISTERED_FIRST);
    for (const Row& row : same)
        EXPECT_EQ(RegisterWindowMessage(row.name), row.expected) << row.name;
    UINT other = RegisterWindowMessage("HRBLSomethingElse");
    EXPECT_GE(other, WM_REGISTERED_FIRST);
    EXPECT_NE(other, printer);
    EXPECT_EQ(RegisterWindowMessage(""), 0u);
    EXPECT_EQ(RegisterWindowMessage(nullptr), 0u);
}

TEST(Messages, BroadcastReachesTopLevelWindowsOnly) {
    UINT changed = RegisterWindowMessage("HRBLBroadcastTest");
    Recorder here, messageOnly;
    Recorder* there = nullptr;
    HANDLE arrived = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HWND hereHwnd = CreateMessageWindow(&here, WindowKind::TopLevel);
    HWND onlyHwnd = CreateMessageWindow(&messageOnly, WindowKind::MessageOnly);
    HWND thereHwnd = nullptr;
    LoopThread worker([&] {
        there = new Recorder;
        there->m_onMessage = [&](UINT message, WPARAM) {
            if (message == changed)
                SetEvent(arrived);
        };
        thereHwnd = CreateMessageWindow(there, WindowKind::TopLevel);
    });
    EXPECT_TRUE(PostMessage(HWND_BROADCAST, changed, 5, 0));
    EXPECT_EQ(WaitForSingleObject(arrived, kPatience), WAIT_OBJECT_0);
    Pump();
    EXPECT_EQ(here.m_seen, (Seen{{changed, 5}}));
    EXPECT_TRUE(messageOnly.m_seen.empty());
    worker.Post([&] {
        EXPECT_EQ(there->m_seen, (Seen{{changed, 5}}));
        DestroyWindow(thereHwnd);
        delete there;
    });
    worker.Stop();
    DestroyWindow(hereHwnd);
    DestroyWindow(onlyHwnd);
    CloseHandle(arrived);
}

TEST(Messages, QueueStatusTellsWhatIsWaiting) {
    Recorder window;
    HWND hwnd = CreateMessageWindow(&window);
    Pump();
    EXPECT_EQ(GetQueueStatus(QS_ALLINPUT), 0u);
    PostMessage(hwnd, WM_PLAIN, 1, 0);
    DWORD status = GetQueueStatus(QS_ALLINPUT);
    EXPECT_TRUE((status >> 16) & QS_POSTMESSAGE);
    EXPECT_TRUE(status & QS_POSTMESSAGE); // new since the last look
    status = GetQueueStatus(QS_ALLINPUT);
    EXPECT_TRUE((status >> 16) & QS_POSTMESSAGE);
    EXPECT_FALSE(status & QS_POSTMESSAGE);
    Pump();
    EXPECT_EQ(GetQueueStatus(QS_ALLINPUT), 0u);
    DestroyWindow(hwnd);
}

TEST(Messages, RemovingQueuedMessagesKeepsTheOthersInOrder) {
    Recorder window;
    HWND hwnd = CreateMessageWindow(&window);
    for (WPARAM i = 1; i <= 5; ++i)
        PostMessage(hwnd, WM_PLAIN, i, 0);
    std::vector<MSG> taken =
        RemoveQueuedMessages(hwnd, WM_PLAIN, WM_PLAIN, [](const MSG& msg) { return msg.wParam % 2 == 0; });
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].wParam, 2u);
    EXPECT_EQ(taken[1].wParam, 4u);
    Pump();
    EXPECT_EQ(window.m_seen, (Seen{{WM_PLAIN, 1}, {WM_PLAIN, 3}, {WM_PLAIN, 5}}));
    DestroyWindow(hwnd);
}

namespace {
constexpr UINT WM_HOLD = WM_USER + 20;
}

TEST(Messages, DescriptorWatchRunsOnItsThreadInQueueOrder) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    HANDLE go = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE callbackRan = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE lastSeen = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    Recorder* window = nullptr;
    HWND hwnd = nullptr;
    UINT_PTR watch = 0;
    std::atomic<DWORD> callbackThread{0};
    LoopThread worker([&] {
        window = new Recorder;
        window->m_onMessage = [&](UINT message, WPARAM wParam) {
            if (message == WM_HOLD) {
                EXPECT_EQ(WaitForSingleObject(go, kPatience), WAIT_OBJECT_0);
            }
            if (message == WM_PLAIN && wParam == 2)
                SetEvent(lastSeen);
        };
        hwnd = CreateMessageWindow(window);
        watch = WatchFd(pipeEnds[0], FDW_READ, [&](int fd, unsigned ready) {
            callbackThread = GetCurrentThreadId();
            char byte;
            EXPECT_TRUE(ready & FDW_READ);
            EXPECT_EQ(::read(fd, &byte, 1), 1);
            PostMessage(hwnd, WM_PLAIN, 100, 0);
            SetEvent(callbackRan);
        });
    });
    ASSERT_NE(watch, 0u);
    // The loop is held while message 1 is posted and the pipe turns readable.
    PostMessage(hwnd, WM_HOLD, 0, 0);
    PostMessage(hwnd, WM_PLAIN, 1, 0);
    ASSERT_EQ(::write(pipeEnds[1], "x", 1), 1);
    SetEvent(go);
    ASSERT_EQ(WaitForSingleObject(callbackRan, kPatience), WAIT_OBJECT_0);
    PostMessage(hwnd, WM_PLAIN, 2, 0);
    ASSERT_EQ(WaitForSingleObject(lastSeen, kPatience), WAIT_OBJECT_0);
    EXPECT_EQ(callbackThread, worker.Id());
    EXPECT_FALSE(UnwatchFd(watch)); // not this thread's watch
    worker.Post([&] {
        EXPECT_EQ(window->m_seen, (Seen{{WM_PLAIN, 1}, {WM_PLAIN, 100}, {WM_PLAIN, 2}}));
        EXPECT_TRUE(UnwatchFd(watch));
        DestroyWindow(hwnd);
        delete window;
    });
    worker.Stop();
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    for (HANDLE event : {go, callbackRan, lastSeen})
        CloseHandle(event);
}

TEST(Messages, AnIdleWatchIsNotCalled) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    int calls = 0;
    UINT_PTR watch = WatchFd(pipeEnds[0], FDW_READ, [&](int, unsigned) { ++calls; });
    ASSERT_NE(watch, 0u);
    EXPECT_EQ(WatchFd(pipeEnds[0], FDW_READ, [](int, unsigned) {}), 0u); // one watch per descriptor
    ASSERT_TRUE(SetFdWatchEvents(watch, 0));
    ::close(pipeEnds[1]); // hang-up: reported to a watch that asks for something
    MSG msg;
    PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);
    EXPECT_EQ(calls, 0);
    ASSERT_TRUE(SetFdWatchEvents(watch, FDW_READ));
    PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(UnwatchFd(watch));
    ::close(pipeEnds[0]);
}

namespace {

constexpr UINT WM_NEST = WM_USER + 30;
constexpr UINT WM_UNNEST = WM_USER + 31;
constexpr UINT WM_FINISH = WM_USER + 32;

char g_appName[] = "platform_base_tests";

} // namespace

// Qt's loop on this thread serves the queue: posted and sent messages and
// timers, also inside a nested loop (as a modal dialog runs one), and
// PostQuitMessage ends Qt's loop when no loop of ours is left to take it.
TEST(QtLoop, QtLoopServesTheQueueAlsoWhenNested) {
    int argc = 1;
    char* argv[] = {g_appName, nullptr};
    QCoreApplication app(argc, argv);
    Recorder window;
    HWND hwnd = CreateMessageWindow(&window);
    QEventLoop* nested = nullptr;
    HANDLE nestedRunning = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    bool finished = false;
    int ticks = 0;
    std::vector<std::pair<WPARAM, bool>> plain; // value, handled inside the nested loop
    window.m_onMessage = [&](UINT message, WPARAM wParam) {
        if (message == WM_PLAIN)
            plain.push_back({wParam, nested != nullptr});
        if (message == WM_NEST) {
            QEventLoop loop;
            nested = &loop;
            QTimer::singleShot(0, [&] { SetEvent(nestedRunning); });
            loop.exec();
            nested = nullptr;
        } else if (message == WM_UNNEST && nested) {
            nested->quit();
        } else if (message == WM_FINISH) {
            finished = true;
        } else if (message == WM_TIMER && ++ticks && finished) {
            KillTimer(hwnd, 9);
            PostQuitMessage(7);
        }
    };
    SetTimer(hwnd, 9, 10, nullptr);
    std::thread worker([&] {
        PostMessage(hwnd, WM_PLAIN, 1, 0);
        EXPECT_EQ(SendMessage(hwnd, WM_PLAIN, 2, 0), 4);
        PostMessage(hwnd, WM_NEST, 0, 0);
        EXPECT_EQ(WaitForSingleObject(nestedRunning, kPatience), WAIT_OBJECT_0);
        PostMessage(hwnd, WM_PLAIN, 3, 0);
        EXPECT_EQ(SendMessage(hwnd, WM_PLAIN, 4, 0), 8); // served inside the nested loop
        PostMessage(hwnd, WM_UNNEST, 0, 0);
        PostMessage(hwnd, WM_FINISH, 0, 0);
    });
    QTimer::singleShot(kPatience, &app, [] { QCoreApplication::exit(-1); });
    EXPECT_EQ(app.exec(), 7);
    worker.join();
    // A send may overtake a message posted just before it; 3 and 4 were
    // both handled while the nested loop ran (it ends only after them).
    std::sort(plain.begin(), plain.end());
    EXPECT_EQ(plain, (std::vector<std::pair<WPARAM, bool>>{{1, false}, {2, false}, {3, true}, {4, true}}));
    EXPECT_GE(ticks, 1);
    DestroyWindow(hwnd);
    CloseHandle(nestedRunning);
}

// Qt's loop serves a send in posted order in its place among the posted
// messages, and what its handler posts to itself comes after it.
TEST(QtLoop, QtLoopServesASendInOrderInItsPlace) {
    int argc = 1;
    char* argv[] = {g_appName, nullptr};
    QCoreApplication app(argc, argv);
    Recorder window;
    HWND hwnd = CreateMessageWindow(&window);
    window.m_onMessage = [&](UINT message, WPARAM wParam) {
        if (message == WM_PLAIN && wParam == 40)
            PostMessage(hwnd, WM_PLAIN, 42, 0);
        if (message == WM_FINISH)
            PostQuitMessage(7);
    };
    std::thread worker([&] {
        for (WPARAM value = 1; value < 40; ++value)
            PostMessage(hwnd, WM_PLAIN, value, 0);
        EXPECT_EQ(SendMessageInOrder(hwnd, WM_PLAIN, 40, 0), 80);
        EXPECT_EQ(SendMessageInOrder(hwnd, WM_PLAIN, 41, 0), 82);
        PostMessage(hwnd, WM_FINISH, 0, 0);
    });
    QTimer::singleShot(kPatience, &app, [] { QCoreApplication::exit(-1); });
    EXPECT_EQ(app.exec(), 7);
    worker.join();
    Seen expected;
    for (WPARAM value = 1; value <= 40; ++value)
        expected.push_back({WM_PLAIN, value});
    // 41 may overtake 42: both went to the queue after 40 was handled, and
    // 41 is a send to a queue that may be empty of posts by then.
    Seen got = window.m_seen;
    ASSERT_EQ(got.size(), 42u);
    EXPECT_EQ(Seen(got.begin(), got.begin() + 40), expected);
    DestroyWindow(hwnd);
}

// Our own waits on the Qt thread keep Qt's events flowing.
TEST(QtLoop, OurWaitsOnTheQtThreadKeepQtEventsFlowing) {
    int argc = 1;
    char* argv[] = {g_appName, nullptr};
    QCoreApplication app(argc, argv);
    Recorder window;
    HWND hwnd = CreateMessageWindow(&window);
    QTimer::singleShot(1, &app, [&] { PostMessage(hwnd, WM_PLAIN, 1, 0); });
    MSG msg;
    ASSERT_TRUE(GetMessage(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.wParam, 1u);

    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    QTimer::singleShot(1, &app, [&] { SetEvent(event); });
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, kPatience, QS_ALLINPUT), WAIT_OBJECT_0);

    // A send from another thread reaches a thread blocked in GetMessage.
    std::thread sender([&] {
        EXPECT_EQ(SendMessage(hwnd, WM_PLAIN, 5, 0), 10);
        PostMessage(hwnd, WM_PLAIN, 6, 0);
    });
    ASSERT_TRUE(GetMessage(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.wParam, 6u);
    sender.join();
    EXPECT_EQ(window.m_seen, (Seen{{WM_PLAIN, 5}}));
    CloseHandle(event);
    DestroyWindow(hwnd);
}
