// Test helper: a thread that runs a message loop until WM_QUIT, with a setup
// step that runs on it first (to make its windows, timers and watches) and a
// way to run code on it. Every wait is bounded, so a fault fails a test
// instead of hanging it.
#pragma once

#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/base/messages.h"
#include "platform/base/sync.h"

namespace hrbl::testing {

// Long enough never to end a wait that works; short enough to fail a fault.
constexpr win::DWORD kPatience = 10000;

class LoopThread {
public:
    // A thread message that runs a std::function<void()>* (lParam) on the loop.
    static constexpr win::UINT kRun = win::WM_USER + 0x3F0;

    explicit LoopThread(std::function<void()> setup = {}) {
        win::HANDLE ready = win::CreateEvent(nullptr, win::TRUE, win::FALSE, nullptr);
        m_ended = win::CreateEvent(nullptr, win::TRUE, win::FALSE, nullptr);
        m_thread = std::thread([this, ready, setup = std::move(setup)] {
            m_id = win::GetCurrentThreadId();
            win::MSG msg;
            // The thread's queue exists from its first look at it.
            win::PeekMessage(&msg, nullptr, 0, 0, win::PM_NOREMOVE);
            if (setup)
                setup();
            win::SetEvent(ready);
            while (win::GetMessage(&msg, nullptr, 0, 0) > 0) {
                if (!msg.hwnd && msg.message == kRun) {
                    auto* job = reinterpret_cast<std::function<void()>*>(msg.lParam);
                    (*job)();
                    delete job;
                    continue;
                }
                win::DispatchMessage(&msg);
            }
            win::SetEvent(m_ended);
        });
        EXPECT_EQ(win::WaitForSingleObject(ready, kPatience), win::WAIT_OBJECT_0);
        win::CloseHandle(ready);
    }

    ~LoopThread() {
        Stop();
        win::CloseHandle(m_ended);
    }

    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    win::DWORD Id() const { return m_id; }

    // Runs job on the thread, after what is queued there already.
    void Post(std::function<void()> job) {
        win::PostThreadMessage(m_id, kRun, 0, reinterpret_cast<win::LPARAM>(new std::function<void()>(std::move(job))));
    }

    // Ends the loop and waits for the thread; a stuck thread is left behind
    // with a failure rather than hanging the test.
    void Stop() {
        if (!m_thread.joinable())
            return;
        win::PostThreadMessage(m_id, win::WM_QUIT, 0, 0);
        if (win::WaitForSingleObject(m_ended, kPatience) == win::WAIT_OBJECT_0) {
            m_thread.join();
        } else {
            ADD_FAILURE() << "loop thread did not end";
            m_thread.detach();
        }
    }

private:
    std::thread m_thread;
    win::DWORD m_id = 0;
    win::HANDLE m_ended = nullptr;
};

} // namespace hrbl::testing
