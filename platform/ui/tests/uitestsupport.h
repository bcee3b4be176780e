// Helpers of the window tests: one Qt application per test program (the
// offscreen platform unless the caller chose one) and a bounded pump of
// Qt's events and our queue.
#pragma once

#include <cstdlib>
#include <functional>

#include <QApplication>
#include <QElapsedTimer>

#include "platform/base/messages.h"
#include "platform/ui/ui.h"

namespace hrbl::testing {

inline void EnsureGuiApp() {
    if (QApplication::instance())
        return;
    ::setenv("QT_QPA_PLATFORM", std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "offscreen", 1);
    static int argc = 1;
    static char name[] = "platform_ui_tests";
    static char* argv[] = {name, nullptr};
    win::InitGuiThread(argc, argv);
}

// Serves Qt's events and our queue until done() or the bound; done()'s answer.
inline bool PumpGui(const std::function<bool()>& done, int boundMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > boundMs)
            return done();
        QCoreApplication::sendPostedEvents(nullptr, 0);
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        win::MSG msg;
        while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE))
            win::DispatchMessage(&msg);
    }
    return true;
}

} // namespace hrbl::testing
