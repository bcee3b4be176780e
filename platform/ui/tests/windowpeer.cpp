// A second program with a top-level window of a class given on the command
// line, for the endpoint tests: it serves its loop until something shows
// its window through its endpoint (exit 0) or a bound passes (exit 3).
// With "copydata" as second argument it answers WM_COPYDATA instead: the
// data size times 1000 plus the first data byte (-1 for a record-less
// message, -2 for a record without a data pointer), and ends (exit 0) after the text "/Close".
#include <cstdlib>
#include <cstring>

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include "platform/base/messages.h"
#include "platform/ui/endpoint.h"
#include "platform/ui/ui.h"
#include "platform/ui/wnd.h"

namespace {

bool g_closed = false;

class CopyDataWindow : public win::CWnd {
public:
    win::LRESULT WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override {
        if (message != win::WM_COPYDATA)
            return win::CWnd::WindowProc(message, wParam, lParam);
        auto* record = reinterpret_cast<win::COPYDATASTRUCT*>(lParam);
        if (!record)
            return -1;
        const char* data = static_cast<const char*>(record->lpData);
        if (!data)
            return -2;
        if (data && record->cbData == 7 && std::memcmp(data, "/Close", 7) == 0)
            g_closed = true;
        return static_cast<win::LRESULT>(record->cbData) * 1000 + (data && record->cbData ? data[0] : 0);
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    bool copyData = argc > 2 && std::strcmp(argv[2], "copydata") == 0;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int qtArgc = 1;
    win::InitGuiThread(qtArgc, argv);
    CopyDataWindow window;
    if (!window.Attach(new QWidget, win::WindowKind::TopLevel, argv[1]))
        return 2;
    QElapsedTimer timer;
    timer.start();
    while (copyData ? !g_closed : !window.IsWindowVisible()) {
        if (timer.elapsed() > 20000)
            return 3;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        win::MSG msg;
        while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE))
            win::DispatchMessage(&msg);
    }
    return 0;
}
