// A second program with a top-level window of a class given on the command
// line, for the endpoint tests: it serves its loop until something shows
// its window through its endpoint (exit 0) or a bound passes (exit 3).
#include <cstdlib>
#include <cstring>

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include "platform/base/messages.h"
#include "platform/ui/ui.h"
#include "platform/ui/wnd.h"

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int qtArgc = 1;
    win::InitGuiThread(qtArgc, argv);
    win::CWnd window;
    if (!window.Attach(new QWidget, win::WindowKind::TopLevel, argv[1]))
        return 2;
    QElapsedTimer timer;
    timer.start();
    while (!window.IsWindowVisible()) {
        if (timer.elapsed() > 20000)
            return 3;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        win::MSG msg;
        while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE))
            win::DispatchMessage(&msg);
    }
    return 0;
}
