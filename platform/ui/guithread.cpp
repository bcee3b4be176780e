// The GUI thread's work queue for other threads: Qt's queued invocation on
// the application object, and a wait that keeps the caller's own queue
// served.
#include "platform/ui/guithread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include "platform/base/messages.h"
#include "platform/base/sync.h"

namespace win {

bool IsGuiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void PostToGuiThread(std::function<void()> work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !work)
        return;
    if (IsGuiThread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

bool RunOnGuiThread(const std::function<void()>& work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !work)
        return false;
    if (IsGuiThread()) {
        work();
        return true;
    }
    HANDLE done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    if (!done)
        return false;
    // The event is closed only after the GUI thread has signalled it.
    QMetaObject::invokeMethod(
        app,
        [&work, done] {
            work();
            SetEvent(done);
        },
        Qt::QueuedConnection);
    for (;;) {
        DWORD r = MsgWaitForMultipleObjects(1, &done, FALSE, INFINITE, QS_SENDMESSAGE);
        if (r == WAIT_OBJECT_0 || r == WAIT_FAILED)
            break;
        MSG msg;
        PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE); // serves what was sent to us
    }
    CloseHandle(done);
    return true;
}

} // namespace win
