// The Qt side of the Qt thread's queue.
//
// Whether Qt's loop dispatches our messages depends on who runs the
// innermost loop: when it is our own wait (GetMessage or
// MsgWaitForMultipleObjects processing Qt events while it waits), that wait
// takes the messages itself and the bridge only serves sent messages; in any
// other loop (QCoreApplication::exec, a modal dialog's nested loop) the
// bridge dispatches what is queued.
#include "platform/base/queuebridge.h"

#include <algorithm>
#include <chrono>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include "platform/base/threadqueue.h"

namespace win::detail {

QueueBridge::QueueBridge(const std::shared_ptr<ThreadQueue>& queue, int epollFd, QObject* parent)
    : QObject(parent), m_queue(queue) {
    m_notifier = new QSocketNotifier(epollFd, QSocketNotifier::Read, this);
    QObject::connect(m_notifier, &QSocketNotifier::activated, this, [this] { OnActivity(); });
    m_deadline = new QTimer(this);
    m_deadline->setSingleShot(true);
    m_deadline->setTimerType(Qt::PreciseTimer);
    QObject::connect(m_deadline, &QTimer::timeout, this, [this] { OnActivity(); });
    if (QAbstractEventDispatcher* dispatcher = QThread::currentThread()->eventDispatcher())
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { OnAboutToBlock(); });
}

QueueBridge::~QueueBridge() = default;

void QueueBridge::RearmDeadline() {
    std::shared_ptr<ThreadQueue> queue = m_queue.lock();
    if (!queue)
        return;
    Clock::time_point deadline = queue->QtDeadline();
    if (deadline == Clock::time_point::max()) {
        m_deadline->stop();
        return;
    }
    auto now = Clock::now();
    long long ms = deadline <= now ? 0
                                   : std::chrono::duration_cast<std::chrono::milliseconds>(
                                         deadline - now + std::chrono::microseconds(999))
                                         .count();
    m_deadline->start(static_cast<int>(std::min<long long>(ms, 0x7FFFFFFF)));
}

void QueueBridge::OnActivity() {
    std::shared_ptr<ThreadQueue> queue = m_queue.lock();
    if (!queue)
        return;
    queue->CollectReadiness(0);
    queue->ServeSent();
    if (!queue->InnermostWaitIsOurs())
        queue->Pump();
    RearmDeadline();
}

void QueueBridge::OnAboutToBlock() {
    std::shared_ptr<ThreadQueue> queue = m_queue.lock();
    if (!queue)
        return;
    // Something was taken off the wake-up by a wait or a peek and is still
    // queued: wake Qt's loop again so that it is dispatched.
    if (!queue->InnermostWaitIsOurs() && queue->HasWorkForPump())
        queue->Wake();
    RearmDeadline();
}

} // namespace win::detail
