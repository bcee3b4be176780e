// Internal to the base library: serves the queue of the thread that owns the
// Qt application object from Qt's event loop, including nested loops (modal
// dialogs), and wakes that loop for timers and waits.
//
// Model: one bridge per Qt thread, a child of the application object (it
// ends with it; the thread then falls back to its own loop). The bridge
// watches the thread's epoll descriptor (the queue's wake-up and every
// descriptor watch) and keeps a precise timer at the nearest deadline.
// Everything runs on the Qt thread.
#pragma once

#include <memory>

#include <QObject>

class QSocketNotifier;
class QTimer;

namespace win::detail {

class ThreadQueue;

class QueueBridge : public QObject {
public:
    QueueBridge(const std::shared_ptr<ThreadQueue>& queue, int epollFd, QObject* parent);
    ~QueueBridge() override;

    static QueueBridge* From(QObject* bridge) { return static_cast<QueueBridge*>(bridge); }
    // Arms the timer for the queue's nearest deadline.
    void RearmDeadline();

private:
    void OnActivity();
    void OnAboutToBlock();

    std::weak_ptr<ThreadQueue> m_queue;
    QSocketNotifier* m_notifier;
    QTimer* m_deadline;
};

} // namespace win::detail
